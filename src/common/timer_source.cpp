/*
 * Gives each timer a thread of its own, which sleeps on a shared condition variable until its
 * deadline or shutdown. call_after lists the thread under mutex_, the thread marks its entry
 * finished, and a later call_after or shutdown joins it. The mutex also guards shut_down_, which
 * decides whether a callback runs.
 */
#include "common/timer_source.h"

#include <chrono>

#include "common/threads.h"

namespace sonavel {

ThreadTimerSource::ThreadTimerSource(std::string thread_name)
    : thread_name_(std::move(thread_name)) {}

ThreadTimerSource::~ThreadTimerSource() {
  shutdown();
}

double ThreadTimerSource::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Needs mutex_ held. Splicing moves the list node itself, so the Timer pointer held by the thread
// stays valid.
void ThreadTimerSource::reap_finished_locked(std::list<Timer>& finished) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->finished) {
      finished.splice(finished.end(), timers_, it++);
    } else {
      ++it;
    }
  }
}

void ThreadTimerSource::call_after(double delay_seconds, std::function<void()> callback) {
  if (delay_seconds < 0) delay_seconds = 0;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(delay_seconds));
  std::list<Timer> finished;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    reap_finished_locked(finished);
    timers_.emplace_back();
    Timer* timer = &timers_.back();
    timer->thread = std::thread([this, timer, deadline, callback = std::move(callback)] {
      set_current_thread_name(thread_name_);
      bool fire = false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, deadline, [this] { return shut_down_; });
        // wait_until may wake a hair early on some clocks; the predicate covers shutdown.
        fire = !shut_down_;
      }
      if (fire) callback();
      // Marked after the callback returns, so a callback that arms another timer cannot reap and
      // join its own thread.
      std::lock_guard lock(mutex_);
      timer->finished = true;
    });
  }
  // Joined outside the lock: those threads only need the lock to mark themselves finished.
  for (auto& t : finished) t.thread.join();
}

void ThreadTimerSource::shutdown() {
  std::list<Timer> all;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    // Moved out so the joins run unlocked: waking threads need the mutex.
    all.splice(all.end(), timers_);
  }
  wake_.notify_all();
  for (auto& t : all) {
    if (t.thread.joinable()) t.thread.join();
  }
}

}  // namespace sonavel
