#pragma once
// The main thread's loop and the two primitives every interface path uses on it:
// `schedule` (timers on the main thread) and `run_on_main_thread` (hand work to it).
//
// Implementations: PlainMainLoop (headless runs and tests) and the Tk-driven loop of
// the capsule. Contract for implementers:
//  - schedule_timer() is called on the main thread; callbacks run there, one at a time.
//  - post() may be called from any thread and never blocks; work runs on the main thread
//    in the order posted.
//  - An error thrown by a callback or posted work never propagates into the loop: the loop
//    logs it through run_guarded (common/escaped_errors.h, rate-limited) and goes on with
//    the next timer or task.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/errors.h"

namespace sonavel {

// Handle of a scheduled callback. cancel() stops it; later calls do nothing.
class ScheduledCall {
 public:
  ScheduledCall() = default;
  explicit ScheduledCall(std::function<void()> cancel_action);
  void cancel();

 private:
  struct State {
    std::mutex mutex;
    std::function<void()> cancel;
  };
  std::shared_ptr<State> state_;
};

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Main thread only. A negative delay counts as 0.
  virtual ScheduledCall schedule(double delay_seconds, std::function<void()> callback,
                                 bool repeats = false) = 0;
  // Any thread; never blocks.
  virtual void post(std::function<void()> work) = 0;
  virtual bool is_main_thread() const = 0;
};

class MainThreadTimeout : public Error {
 public:
  MainThreadTimeout() : Error("timed out waiting for the main thread") {}
  const char* kind() const noexcept override { return "TimeoutError"; }
};

namespace detail {
// Shared between the waiting caller and the posted invoker, which may outlive the wait.
template <typename R>
struct MainThreadCall {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
};
}  // namespace detail

// Runs `func` on the main thread and returns its result (or rethrows its error) in the
// caller. On the main thread it runs inline. After `timeout_seconds` without an answer it
// throws MainThreadTimeout; the queued call still runs later and its result is dropped.
template <typename F>
auto run_on_main_thread(MainLoop& loop, F func, double timeout_seconds = 5.0)
    -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (loop.is_main_thread()) return func();
  auto call = std::make_shared<detail::MainThreadCall<R>>();
  loop.post([call, func = std::move(func)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        func();
        std::lock_guard lock(call->mutex);
        call->result.emplace(true);
      } else {
        R value = func();
        std::lock_guard lock(call->mutex);
        call->result.emplace(std::move(value));
      }
    } catch (...) {
      std::lock_guard lock(call->mutex);
      call->error = std::current_exception();
    }
    {
      std::lock_guard lock(call->mutex);
      call->done = true;
    }
    call->done_signal.notify_all();
  });
  std::unique_lock lock(call->mutex);
  auto limit = std::chrono::duration<double>(timeout_seconds < 0 ? 0 : timeout_seconds);
  if (!call->done_signal.wait_for(lock, limit, [&] { return call->done; }))
    throw MainThreadTimeout();
  // Take the outcome out of the shared box, so the error or value is released on this thread
  // rather than by whichever thread drops the box last.
  std::exception_ptr error = std::exchange(call->error, nullptr);
  if constexpr (std::is_void_v<R>) {
    lock.unlock();
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<R> result = std::exchange(call->result, std::nullopt);
    lock.unlock();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

// Queues `callback` on the main loop's next turn without waiting for it to run. Never
// throws: a hand-off that times out still goes through later, other hand-off errors are
// logged. Usable from any thread.
void schedule_soon(MainLoop& loop, std::function<void()> callback);

}  // namespace sonavel
