/*
 * Timers wait as ids sorted by due time, posted work waits in a locked queue, and both are called
 * on the loop's own thread. One turn, run_once, fires the due timers, sleeps until there is work,
 * a next timer, the deadline or a quit, then runs the work. The public run functions differ only
 * in the deadline they pass and whether they repeat the turn. Cancel handles and schedule_soon,
 * defined here too, work with any MainLoop.
 */
#include "runtime/plain_main_loop.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/escaped_errors.h"

namespace sonavel {

ScheduledCall::ScheduledCall(std::function<void()> cancel_action)
    : state_(std::make_shared<State>()) {
  state_->cancel = std::move(cancel_action);
}

void ScheduledCall::cancel() {
  if (!state_) return;
  std::function<void()> taken;
  {
    // The action is taken out under the lock but called after it, so only one of several copies
    // cancelling at once runs it, and it is free to take locks of its own.
    std::lock_guard lock(state_->mutex);
    taken = std::exchange(state_->cancel, nullptr);
  }
  if (!taken) return;
  try {
    taken();
  } catch (...) {
    // Cancelling never fails.
  }
}

void schedule_soon(MainLoop& loop, std::function<void()> callback) {
  try {
    // Off the main thread this waits, up to the default 5 seconds, for the timer to be set, not
    // for the callback to run.
    run_on_main_thread(
        loop, [&loop, cb = std::move(callback)]() mutable { loop.schedule(0, std::move(cb)); });
  } catch (const MainThreadTimeout&) {
    // The hand-off is still queued: it schedules the callback once the main thread is free.
  } catch (...) {
    log_escaped_error("scheduling on the main loop");
  }
}

PlainMainLoop::PlainMainLoop() : main_thread_(std::this_thread::get_id()) {}

PlainMainLoop::~PlainMainLoop() {
  alive_->store(false);
}

ScheduledCall PlainMainLoop::schedule(double delay_seconds, std::function<void()> callback,
                                      bool repeats) {
  auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::max(0.0, delay_seconds)));
  uint64_t id = next_id_++;
  timers_[id] = Timer{std::move(callback), interval, repeats};
  // Cancelling erases only the timers_ entry; the id left in due_ is skipped when its time comes.
  due_.emplace(Clock::now() + interval, id);
  return ScheduledCall([this, id, alive = alive_] {
    if (!alive->load()) return;
    if (is_main_thread())
      timers_.erase(id);
    else
      post([this, id] { timers_.erase(id); });
  });
}

void PlainMainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  wake_.notify_one();
}

bool PlainMainLoop::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

void PlainMainLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

bool PlainMainLoop::run_once(Clock::time_point deadline) {
  // Fire the timers due now. A repeating timer is re-armed for a later turn, so one with a
  // zero interval cannot starve posted work.
  auto now = Clock::now();
  std::vector<uint64_t> due_now;
  while (!due_.empty() && due_.begin()->first <= now) {
    due_now.push_back(due_.begin()->second);
    due_.erase(due_.begin());
  }
  for (uint64_t id : due_now) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled
    // A copy, because the callback may cancel its own timer and so erase the entry holding the
    // original.
    std::function<void()> callback = it->second.callback;
    if (it->second.repeats)
      due_.emplace(now + std::max(it->second.interval, std::chrono::nanoseconds(1)), id);
    else
      timers_.erase(it);
    run_guarded("timer callback", callback);
  }
  // Wait for posted work, the next timer, the deadline or quit.
  std::deque<std::function<void()>> work;
  {
    std::unique_lock lock(mutex_);
    auto until = deadline;
    if (!due_.empty()) until = std::min(until, due_.begin()->first);
    wake_.wait_until(lock, until, [&] { return quit_ || !posted_.empty(); });
    work.swap(posted_);
    // Quit stops the loop only on a turn that finds no posted work: with two tasks already queued,
    // this turn runs both and the next one stops. Clearing quit_ lets the loop be run again.
    if (quit_ && work.empty()) {
      quit_ = false;
      return false;
    }
  }
  for (auto& w : work) run_guarded("main loop task", w);
  return true;
}

void PlainMainLoop::run() {
  while (run_once(Clock::now() + std::chrono::hours(24))) {
  }
}

void PlainMainLoop::run_for(std::chrono::milliseconds duration) {
  auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline && run_once(deadline)) {
  }
}

void PlainMainLoop::run_pending() {
  run_once(Clock::now());
}

}  // namespace sonavel
