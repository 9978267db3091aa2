#pragma once
// An address lookup that hangs until the test lets it go, as a stalled system resolver does.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonavel::testing {

class StalledLookup {
 public:
  ~StalledLookup() { release(); }

  // For WebSocketOptions::resolve; once released it fails.
  std::function<std::vector<std::string>(const std::string&, const std::string&)> resolver() {
    return [state = state_](const std::string&, const std::string&) -> std::vector<std::string> {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->started = true;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
      throw std::runtime_error("lookup released by the test");
    };
  }
  bool started() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->started;
  }
  void release() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace sonavel::testing
