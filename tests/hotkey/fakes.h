#pragma once
// Test doubles for the hotkey subsystem: an OS route that hands its callbacks to the test,
// and a keyboard event with scripted readers.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "hotkey/macos/keyboard_events.h"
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
    if (ready_now) state_->make_ready();
  }
  void wait() override {
    std::unique_lock lock(state_->mutex);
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
  std::string backend() const override { return created() ? "fake" : ""; }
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

// Readers throw when the matching `*_fails` flag is set, as AppKit and Quartz calls can.
struct FakeKeyboardEvent final : KeyboardEvent {
  bool appkit = false;
  std::int64_t event_type = EVENT_KEY_DOWN;
  std::int64_t code = 0;
  std::uint64_t modifier_flags = 0;
  std::int64_t event_subtype = 0;
  std::int64_t event_data1 = 0;
  bool key_code_fails = false;
  bool flags_fail = false;
  bool subtype_fails = false;

  bool is_appkit_event() const override { return appkit; }
  std::int64_t type() const override { return event_type; }
  std::int64_t key_code() const override {
    if (key_code_fails) throw std::runtime_error("no key code");
    return code;
  }
  std::uint64_t flags() const override {
    if (flags_fail) throw std::runtime_error("no flags");
    return modifier_flags;
  }
  std::int64_t subtype() const override {
    if (subtype_fails) throw std::runtime_error("no subtype");
    return event_subtype;
  }
  std::int64_t data1() const override { return event_data1; }
};

}  // namespace sonavel::testing
