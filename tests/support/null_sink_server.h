#pragma once
// A private PulseAudio server with a 48 kHz mono null sink ("nullsink"), the default sink,
// whose monitor is the default source: PortAudio's ALSA "default" devices then play into
// and capture from it. Points XDG_RUNTIME_DIR at its own folder for the test's lifetime.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sonavel::testing {

class NullSinkServer {
 public:
  NullSinkServer();
  ~NullSinkServer();
  NullSinkServer(const NullSinkServer&) = delete;
  NullSinkServer& operator=(const NullSinkServer&) = delete;

  bool ready() const { return ready_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Whether pulseaudio and pactl are installed.
  static bool available();

 private:
  std::filesystem::path dir_;
  std::optional<ScopedEnv> env_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

// A program running in the background until stopped (SIGTERM, then waited for).
class BackgroundProcess {
 public:
  // Standard output goes to `output` when given.
  explicit BackgroundProcess(std::vector<std::string> args,
                             const std::optional<std::filesystem::path>& output = std::nullopt);
  ~BackgroundProcess() { stop(); }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  bool started() const { return pid_ > 0; }
  void stop();

 private:
  pid_t pid_ = 0;
};

}  // namespace sonavel::testing
