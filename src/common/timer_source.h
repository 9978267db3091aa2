#pragma once
// Monotonic time and one-shot timers behind one small interface, so timing logic can run on
// a manual clock in tests (tests/support/fake_clock.h) and on real threads otherwise.
//
// Contract: now() and call_after() are safe from any thread. A callback runs at most once,
// never inside call_after() itself, and never with a lock of the source held, so it may arm
// further timers. Timers cannot be cancelled: callers that need to forget a timer carry a
// generation token and let the stale callback do nothing.
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace sonavel {

class TimerSource {
 public:
  virtual ~TimerSource() = default;
  // Monotonic seconds from an arbitrary origin.
  virtual double now() const = 0;
  // Runs `callback` once, `delay_seconds` from now (negative counts as 0).
  virtual void call_after(double delay_seconds, std::function<void()> callback) = 0;
};

// The real source: std::chrono::steady_clock, and one short-lived thread per timer, named
// `thread_name`. shutdown() (also run by the destructor) wakes every waiting timer, drops
// its callback and joins all timer threads; later call_after() calls are ignored.
class ThreadTimerSource final : public TimerSource {
 public:
  explicit ThreadTimerSource(std::string thread_name = "dictation-timer");
  ~ThreadTimerSource() override;
  ThreadTimerSource(const ThreadTimerSource&) = delete;
  ThreadTimerSource& operator=(const ThreadTimerSource&) = delete;

  double now() const override;
  void call_after(double delay_seconds, std::function<void()> callback) override;
  void shutdown();

 private:
  struct Timer {
    std::thread thread;
    bool finished = false;
  };
  void reap_finished_locked(std::list<Timer>& finished);

  std::string thread_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool shut_down_ = false;
  std::list<Timer> timers_;
};

}  // namespace sonavel
