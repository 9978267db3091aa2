#pragma once
// A main loop whose time moves only when the test says so: timers fire in due order (ties in
// arming order) on the thread that advances it, posted work runs at the next advance.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "common/escaped_errors.h"
#include "runtime/main_loop.h"

namespace sonavel {

class SteppedMainLoop final : public MainLoop {
 public:
  ScheduledCall schedule(double delay_seconds, std::function<void()> callback,
                         bool repeats = false) override {
    const std::int64_t delay = to_nanos(delay_seconds < 0 ? 0 : delay_seconds);
    const std::uint64_t id = next_id_++;
    timers_[id] = Timer{std::move(callback), delay, repeats};
    due_.emplace(std::make_pair(now_ns_ + delay, id), id);
    auto timers = timers_alive_;
    return ScheduledCall([this, id, timers] {
      if (*timers) timers_.erase(id);
    });
  }
  void post(std::function<void()> work) override { posted_.push_back(std::move(work)); }
  bool is_main_thread() const override { return true; }

  double now() const { return static_cast<double>(now_ns_) / 1e9; }
  // Moves time forward by `seconds`, running posted work and every timer due by then.
  void advance(double seconds) {
    const std::int64_t target = now_ns_ + to_nanos(seconds);
    run_posted();
    while (!due_.empty() && due_.begin()->first.first <= target) {
      auto [key, id] = *due_.begin();
      due_.erase(due_.begin());
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      now_ns_ = key.first;
      std::function<void()> callback = it->second.callback;
      if (it->second.repeats)
        due_.emplace(std::make_pair(now_ns_ + it->second.interval, id), id);
      else
        timers_.erase(it);
      run_guarded("timer callback", callback);
      run_posted();
    }
    now_ns_ = target;
  }
  // Timers armed and not yet fired or cancelled.
  std::size_t pending() const { return timers_.size(); }

  ~SteppedMainLoop() override { *timers_alive_ = false; }

 private:
  struct Timer {
    std::function<void()> callback;
    std::int64_t interval;
    bool repeats;
  };
  static std::int64_t to_nanos(double seconds) {
    return static_cast<std::int64_t>(seconds * 1e9 + 0.5);
  }
  void run_posted() {
    while (!posted_.empty()) {
      auto work = std::move(posted_.front());
      posted_.pop_front();
      run_guarded("main loop task", work);
    }
  }

  std::int64_t now_ns_ = 0;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Timer> timers_;
  std::multimap<std::pair<std::int64_t, std::uint64_t>, std::uint64_t> due_;
  std::deque<std::function<void()>> posted_;
  std::shared_ptr<bool> timers_alive_ = std::make_shared<bool>(true);
};

}  // namespace sonavel
