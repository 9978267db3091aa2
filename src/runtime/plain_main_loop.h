#pragma once
// A main loop without any toolkit: a timer queue plus a cross-thread work queue, run on
// the thread that created it. Serves headless runs and tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/toolkit_loop.h"

namespace sonavel {

class PlainMainLoop : public ToolkitLoop {
 public:
  PlainMainLoop();
  ~PlainMainLoop() override;

  ScheduledCall schedule(double delay_seconds, std::function<void()> callback,
                         bool repeats = false) override;
  void post(std::function<void()> work) override;
  bool is_main_thread() const override;

  // Runs until quit() is called (from any thread).
  void run();
  // Runs due work for at most `duration`, then returns (tests).
  void run_for(std::chrono::milliseconds duration);
  // Runs what is due now without waiting.
  void run_pending();
  void quit() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    std::function<void()> callback;
    std::chrono::nanoseconds interval;
    bool repeats;
  };
  // Returns false when the loop should stop.
  bool run_once(Clock::time_point deadline);

  std::thread::id main_thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
  std::multimap<Clock::time_point, uint64_t> due_;  // main thread only
  std::map<uint64_t, Timer> timers_;                // main thread only
  uint64_t next_id_ = 1;
  bool quit_ = false;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace sonavel
