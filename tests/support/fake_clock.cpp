/*
 * Keeps a virtual time and a map of armed callbacks ordered by due time, both behind one mutex.
 * advance_to takes the earliest entry again and again, moving the time to its due point before it
 * runs.
 */
#include "support/fake_clock.h"

#include <cmath>

namespace sonavel {

ManualClock::ManualClock(double start_seconds) : now_ns_(to_nanos(start_seconds)) {}

std::int64_t ManualClock::to_nanos(double seconds) {
  return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

double ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return static_cast<double>(now_ns_) / 1e9;
}

void ManualClock::call_after(double delay_seconds, std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  // A zero or negative delay is due at the present time, so the callback waits for the next
  // advance and never runs inside call_after.
  std::int64_t due = now_ns_ + (delay_seconds > 0 ? to_nanos(delay_seconds) : 0);
  timers_.emplace(std::make_pair(due, next_sequence_++), std::move(callback));
}

void ManualClock::advance_to(double seconds) {
  const std::int64_t target = to_nanos(seconds);
  for (;;) {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      auto first = timers_.begin();
      if (first == timers_.end() || first->first.first > target) {
        if (target > now_ns_) now_ns_ = target;
        return;
      }
      if (first->first.first > now_ns_) now_ns_ = first->first.first;
      callback = std::move(first->second);
      timers_.erase(first);
    }
    // Called with the mutex released, since the callback may itself call now() or call_after().
    callback();
  }
}

void ManualClock::advance(double seconds) {
  advance_to(now() + seconds);
}

std::size_t ManualClock::pending() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace sonavel
