#include "app/sanitized_log_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include "common/log.h"
#include "common/threads.h"

namespace sonavel {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The signals that end a process with a core: the output written before them still counts.
constexpr std::array<int, 5> kFatalSignals = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

std::atomic<SanitizedLogStream*> active_stream{nullptr};

void on_fatal_signal(int signal_number) {
  drain_log_before_the_end();
  // The handler was reset on entry: the signal now ends the process as it would have.
  ::raise(signal_number);
}

}  // namespace

void drain_log_before_the_end() {
  if (SanitizedLogStream* stream = active_stream.exchange(nullptr))
    stream->finish_reading(std::chrono::seconds(2));
}

bool output_belongs_in_log(bool packaged, int error_fd) {
  return packaged && ::isatty(error_fd) == 0;
}

SanitizedLogStream::SanitizedLogStream(const std::filesystem::path& file,
                                       std::chrono::milliseconds idle_flush,
                                       std::uintmax_t max_bytes)
    : file_(file), max_bytes_(max_bytes), idle_flush_(idle_flush) {
  file_fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (file_fd_ < 0) throw_errno("cannot open the log file");
  ::fchmod(file_fd_, 0600);  // a log from before this rule was readable by everyone
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    int saved = errno;
    ::close(file_fd_);
    errno = saved;
    throw_errno("cannot redirect output");
  }
  read_fd_ = fds[0];
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(fds[1], STDOUT_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  reader_ = std::thread([this] { pump(); });

  active_stream = this;
  // Redaction's own statics must outlive the exit handler that still uses them: made before
  // it is registered, they are destroyed after it has run.
  (void)sanitize_log_message("");
  static const bool at_exit = std::atexit(drain_log_before_the_end) == 0;
  (void)at_exit;
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (size_t i = 0; i < kFatalSignals.size(); ++i)
    ::sigaction(kFatalSignals[i], &action, &earlier_handlers_[i]);
}

void SanitizedLogStream::finish_reading(std::chrono::milliseconds limit) {
  // Closing our write ends lets the reader see the end once it has drained the pipe; a child
  // process still holding them is not waited for beyond the reader's idle timeout.
  ::dup2(file_fd_, STDOUT_FILENO);
  ::dup2(file_fd_, STDERR_FILENO);
  closing_ = true;
  const timespec pause{0, 5'000'000};
  for (auto waited = std::chrono::milliseconds(0); !finished_ && waited < limit;
       waited += std::chrono::milliseconds(5))
    ::nanosleep(&pause, nullptr);
}

SanitizedLogStream::~SanitizedLogStream() {
  SanitizedLogStream* self = this;
  active_stream.compare_exchange_strong(self, nullptr);
  for (size_t i = 0; i < kFatalSignals.size(); ++i)
    ::sigaction(kFatalSignals[i], &earlier_handlers_[i], nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(file_fd_, STDOUT_FILENO);
  ::dup2(file_fd_, STDERR_FILENO);
  closing_ = true;
  reader_.join();
  ::close(read_fd_);
  ::close(file_fd_);
}

void SanitizedLogStream::rotate_if_full(std::size_t incoming) {
  struct stat st;
  if (::fstat(file_fd_, &st) != 0) return;
  if (static_cast<std::uintmax_t>(st.st_size) + incoming <= max_bytes_ || st.st_size == 0) return;
  // The descriptor stays the same (1 and 2 may be pointed at it at the end): the content is
  // copied aside and the file emptied; appends then start again at its beginning.
  std::filesystem::path older = file_;
  older += ".1";
  std::error_code error;
  std::filesystem::copy_file(file_, older, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (!error) ::chmod(older.c_str(), 0600);
  // Without the copy the log is emptied all the same: a bounded log beats a full disk. One
  // that cannot be emptied has nowhere to say so.
  if (::ftruncate(file_fd_, 0) != 0) errno = 0;
}

void SanitizedLogStream::pump() {
  set_current_thread_name("dictation-log");
  std::string pending;
  char buffer[4096];
  // A key split over two writes is still caught: lines are redacted whole, and a partial
  // line is only written once nothing more has arrived for a moment.
  auto flush_lines = [&](bool everything) {
    size_t end = everything ? pending.size() : pending.rfind('\n');
    if (end == std::string::npos || (everything && end == 0)) return;
    if (!everything) ++end;
    std::string text = sanitize_log_message(std::string_view(pending).substr(0, end));
    rotate_if_full(text.size());
    write_all(file_fd_, text);
    pending.erase(0, end);
  };
  auto last_output = std::chrono::steady_clock::now();
  while (true) {
    pollfd p{read_fd_, POLLIN, 0};
    // Wakes regularly to notice closing; once closing, only what is in the pipe is read.
    int ready = ::poll(&p, 1, closing_ ? 0 : 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (closing_) {
        flush_lines(true);
        finished_ = true;
        return;
      }
      if (std::chrono::steady_clock::now() - last_output >= idle_flush_) flush_lines(true);
      continue;
    }
    ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      flush_lines(true);
      finished_ = true;
      return;
    }
    last_output = std::chrono::steady_clock::now();
    pending.append(buffer, static_cast<size_t>(n));
    flush_lines(false);
  }
}

}  // namespace sonavel
