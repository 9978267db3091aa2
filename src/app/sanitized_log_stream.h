#pragma once
// A packaged build's output: standard output and standard error both go, redacted, to the end
// of dictation.log. Everything written to descriptors 1 and 2 (by this program or by any
// library) passes through a pipe to a reader thread that redacts it line by line and appends
// it to the file. When the process ends abnormally (exit() from a library, abort(), a crash),
// the dying thread hands the pipe's rest to the reader and waits, briefly, until it is written.
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace sonavel {

// Whether a run's output belongs in the log: a packaged build started without a terminal
// (desktop, login) has no one to read it otherwise; started from one, it prints there as a
// development run does. `error_fd` is the standard error to look at.
bool output_belongs_in_log(bool packaged, int error_fd);

// Lets the active stream write what is still in its pipe before the process ends (an exit()
// or a fatal signal): only atomics, dup2 and nanosleep, so a signal handler may call it.
void drain_log_before_the_end();

// Past this size the log's content moves to "<log>.1" (replacing an older one) and the log
// starts empty: a program gone wrong cannot fill the disk with it.
inline constexpr std::uintmax_t MAX_LOG_BYTES = 10u << 20;

class SanitizedLogStream {
 public:
  // Opens `file` for appending (creating it) and takes over descriptors 1 and 2. Throws
  // std::system_error when the file cannot be opened. A line still unfinished after
  // `idle_flush` without new output is written as it is.
  explicit SanitizedLogStream(const std::filesystem::path& file,
                              std::chrono::milliseconds idle_flush = std::chrono::milliseconds(100),
                              std::uintmax_t max_bytes = MAX_LOG_BYTES);
  // Drains what was written so far, stops the reader and leaves 1 and 2 appending to the
  // file directly.
  ~SanitizedLogStream();
  SanitizedLogStream(const SanitizedLogStream&) = delete;
  SanitizedLogStream& operator=(const SanitizedLogStream&) = delete;

 private:
  friend void drain_log_before_the_end();
  void pump();
  // Sends 1 and 2 to the file, lets the reader finish the pipe and waits up to `limit`.
  void finish_reading(std::chrono::milliseconds limit);

  // Before a write that would take the file past max_bytes_: its content to "<file>.1".
  void rotate_if_full(std::size_t incoming);

  std::filesystem::path file_;
  std::uintmax_t max_bytes_;
  int file_fd_ = -1;
  int read_fd_ = -1;
  std::chrono::milliseconds idle_flush_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> finished_{false};
  std::thread reader_;
  std::array<struct sigaction, 5> earlier_handlers_{};
};

}  // namespace sonavel
