/*
 * Stands in for the operating system's keyboard route so tests can feed key reports by hand. The
 * factory stores the listener's callbacks in a shared state and hands out a route over that same
 * state. The test keeps its own pointer to it, sets flags before start, calls the callbacks
 * directly and reads the results afterwards. The fake's methods take one mutex around the state,
 * and one signal wakes wait() on readiness or stop.
 */
#pragma once
// Test doubles for the hotkey subsystem: an OS route that hands its callbacks to the test.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "hotkey/keyboard_listener.h"

namespace sonavel::testing {

struct FakeRouteState {
  std::mutex mutex;
  std::condition_variable signal;
  KeyboardListenerCallbacks callbacks;
  bool ready = false;
  bool ready_on_start = true;
  bool created = true;
  bool stopped = false;
  int starts = 0;
  int retries = 0;
  bool created_after_retry = true;
  std::optional<std::set<std::string>> key_names;  // what the keyboard has; nothing: unknown

  void make_ready() {
    {
      std::lock_guard lock(mutex);
      ready = true;
    }
    signal.notify_all();
  }
};

class FakeKeyboardListener final : public KeyboardListener {
 public:
  explicit FakeKeyboardListener(std::shared_ptr<FakeRouteState> state) : state_(std::move(state)) {}
  void start() override {
    bool ready_now = false;
    {
      std::lock_guard lock(state_->mutex);
      ++state_->starts;
      ready_now = state_->ready_on_start;
    }
    // make_ready takes the same non-recursive mutex, so the call waits until the lock above is
    // released.
    if (ready_now) state_->make_ready();
  }
  void wait() override {
    std::unique_lock lock(state_->mutex);
    // stopped ends the wait too, so a thread waiting on a route that is never ready can still be
    // joined.
    state_->signal.wait(lock, [this] { return state_->ready || state_->stopped; });
  }
  void stop() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopped = true;
      state_->created = false;
    }
    state_->signal.notify_all();
  }
  bool created() const override {
    std::lock_guard lock(state_->mutex);
    return state_->created;
  }
  std::string backend_name() const override { return created() ? "fake" : ""; }
  std::optional<std::set<std::string>> key_names() const override {
    std::lock_guard lock(state_->mutex);
    return state_->key_names;
  }
  bool retry_install() override {
    std::lock_guard lock(state_->mutex);
    ++state_->retries;
    state_->created = state_->created_after_retry;
    return state_->created;
  }

 private:
  std::shared_ptr<FakeRouteState> state_;
};

inline KeyboardListenerFactory fake_route_factory(std::shared_ptr<FakeRouteState> state) {
  return [state](KeyboardListenerCallbacks callbacks) {
    {
      std::lock_guard lock(state->mutex);
      state->callbacks = std::move(callbacks);
    }
    return std::make_unique<FakeKeyboardListener>(state);
  };
}

}  // namespace sonavel::testing
