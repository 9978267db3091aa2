#pragma once
// The hotkey listener as the controller uses it; GlobalHotkeyListener implements it.
//
// Contract: created, started, retried and stopped on the main thread. `on_start`/`on_stop`
// arrive on the listener's action thread, one at a time. `on_ready` of `start` runs on a
// background thread and may come after `start` returned. The queries are safe from any
// thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonavel {

class HotkeyListener {
 public:
  virtual ~HotkeyListener() = default;
  // With `ready_timeout` <= 0 returns false at once; `on_ready` still follows later.
  virtual bool start(double ready_timeout, std::function<void()> on_ready) = 0;
  virtual void stop() = 0;
  virtual bool is_live() const = 0;
  virtual bool retry_os_listener() = 0;
  virtual bool is_locked_listen() const = 0;
  virtual bool is_chord_held() const = 0;
  virtual void cancel_active_listen() = 0;
  // The name of the system listener in use ("" when it has none).
  virtual std::string backend_name() const = 0;
  // Keys of the hotkey that the keyboard cannot produce, known once the listener is ready.
  virtual std::vector<std::string> missing_keys() const { return {}; }
};

struct HotkeyRequest {
  std::string hotkey;
  std::function<void()> on_start;
  std::function<void()> on_stop;
  bool request_permissions = true;
  // The route could not keep the hotkey from applications: why. Any thread.
  std::function<void(const std::string& why)> on_hotkey_shared = nullptr;
};

// Throws when the hotkey text cannot be parsed.
using HotkeyFactory = std::function<std::unique_ptr<HotkeyListener>(HotkeyRequest request)>;

}  // namespace sonavel
