#include "common/escaped_errors.h"

#include <chrono>

#include "common/errors.h"
#include "common/log.h"

namespace sonavel {

EscapedErrorLog::EscapedErrorLog(Sink sink, Clock clock, Limits limits)
    : sink_(std::move(sink)), clock_(std::move(clock)), limits_(limits) {}

void EscapedErrorLog::report(std::string_view place, std::string_view message) {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    const double now = clock_();
    // Forgetting what is older than the repeat interval keeps the map to the lines of the
    // last few seconds, however many different messages come by.
    std::erase_if(last_written_,
                  [&](const auto& entry) { return now - entry.second >= limits_.repeat_seconds; });
    std::string key = std::string(place) + '\n' + std::string(message);
    if (last_written_.contains(key)) {
      ++held_back_;
      return;
    }
    if (!window_start_ || now - *window_start_ >= limits_.window_seconds) {
      window_start_ = now;
      written_in_window_ = 0;
    }
    if (written_in_window_ >= limits_.lines_per_window) {
      ++held_back_;
      return;
    }
    ++written_in_window_;
    last_written_.emplace(std::move(key), now);
    line = std::string(place) + " failed: " + std::string(message);
    if (held_back_ > 0) line += " (" + std::to_string(held_back_) + " more error lines not logged)";
    held_back_ = 0;
  }
  sink_(line);
}

EscapedErrorLog& escaped_error_log() {
  // Never destroyed: threads still ending at exit may report through it.
  static auto* log = new EscapedErrorLog(
      [](std::string_view line) { log_stage(line); },
      [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      });
  return *log;
}

void log_escaped_error(std::string_view place) noexcept {
  try {
    escaped_error_log().report(place, friendly_current_exception());
  } catch (...) {
    // Out of memory while logging: there is nowhere left to say so.
  }
}

}  // namespace sonavel
