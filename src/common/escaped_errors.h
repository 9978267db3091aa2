#pragma once
// Errors with no caller left to take them: work posted to the main loop, timer callbacks,
// interface callbacks and shutdown steps. Such an error becomes one log line and the caller
// goes on. The lines are rate-limited, so a 33 ms timer that throws on every tick cannot
// flood the log.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sonavel {

// Writes "{place} failed: {message}" through `sink`. The same place and message is written
// at most once per `repeat_seconds`, and at most `lines_per_window` lines per `window_seconds`;
// the next line written after some were held back ends with " ({n} more error lines not
// logged)". Safe from any thread.
class EscapedErrorLog {
 public:
  using Sink = std::function<void(std::string_view line)>;
  using Clock = std::function<double()>;  // monotonic seconds
  struct Limits {
    double repeat_seconds = 10.0;
    double window_seconds = 60.0;
    std::size_t lines_per_window = 20;
  };

  EscapedErrorLog(Sink sink, Clock clock, Limits limits);
  EscapedErrorLog(Sink sink, Clock clock)
      : EscapedErrorLog(std::move(sink), std::move(clock), {}) {}

  void report(std::string_view place, std::string_view message);

 private:
  Sink sink_;
  Clock clock_;
  Limits limits_;
  std::mutex mutex_;
  std::map<std::string, double> last_written_;  // place + '\n' + message -> when
  std::optional<double> window_start_;
  std::size_t written_in_window_ = 0;
  std::size_t held_back_ = 0;
};

// The process's log: log_stage (redacted) on the steady clock.
EscapedErrorLog& escaped_error_log();

// Inside a catch block: reports the error being handled, in its friendly form, at `place`.
void log_escaped_error(std::string_view place) noexcept;

// Runs `work`; an error escaping it is reported at `place` and goes no further. True when
// `work` finished without one.
template <typename F>
bool run_guarded(std::string_view place, F&& work) noexcept {
  try {
    std::forward<F>(work)();
    return true;
  } catch (...) {
    log_escaped_error(place);
    return false;
  }
}

}  // namespace sonavel
