#pragma once
// A stand-in for the main loop that does not exist yet.
#include <atomic>
#include <functional>
#include <thread>

#include "common/errors.h"
#include "runtime/main_loop.h"

namespace sonavel {

// The capsule's loop only exists once the overlay is created (after the key is known, so a
// missing key is reported before any window system is touched). Until then hand-offs to the
// main thread fail at once instead of waiting for a loop that is not there. Constructed on
// the main thread.
class LateMainLoop : public MainLoop {
 public:
  void set_target(MainLoop* loop) { target_.store(loop); }
  ScheduledCall schedule(double delay_seconds, std::function<void()> callback,
                         bool repeats) override {
    return target().schedule(delay_seconds, std::move(callback), repeats);
  }
  void post(std::function<void()> work) override { target().post(std::move(work)); }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

 private:
  MainLoop& target() const {
    MainLoop* loop = target_.load();
    if (!loop) throw Error("the main loop is not running yet");
    return *loop;
  }
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::atomic<MainLoop*> target_{nullptr};
};

}  // namespace sonavel
