#pragma once
// A manual clock and timer queue for tests: time moves only when the test says so, and due
// timers fire on the thread that moves it, in due order (ties in arming order). Times are
// kept in whole nanoseconds so sums such as 0.1 + 0.08 land exactly where a test expects.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "common/timer_source.h"

namespace sonavel {

class ManualClock final : public TimerSource {
 public:
  explicit ManualClock(double start_seconds = 0.0);

  double now() const override;
  void call_after(double delay_seconds, std::function<void()> callback) override;

  // Moves time forward to `seconds` (never backward), firing every timer due by then,
  // including timers armed by those callbacks. Each callback sees now() at its due time.
  void advance_to(double seconds);
  void advance(double seconds);
  // Timers armed and not yet fired.
  std::size_t pending() const;

 private:
  static std::int64_t to_nanos(double seconds);

  mutable std::mutex mutex_;
  std::int64_t now_ns_;
  std::uint64_t next_sequence_ = 0;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> timers_;
};

}  // namespace sonavel
