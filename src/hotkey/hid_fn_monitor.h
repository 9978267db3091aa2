#pragma once
// The physical Fn/Globe element read through the IOKit HID manager, for keyboards whose Fn
// reaches the event tap unreliably or not at all.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonavel {

// A device group the manager matches: usage page, and usage (or any when absent).
struct HidDeviceMatch {
  int usage_page = 0;
  std::optional<int> usage;
  bool operator==(const HidDeviceMatch&) const = default;
};

// Contract: one HidFnMonitor drives one port from the main thread; the input-value callback
// runs on that thread's run loop. bind() resolves the IOKit and CoreFoundation functions
// (throwing Error with a reason when they cannot be loaded) and is cached by the port.
class HidPort {
 public:
  using InputValueCallback = std::function<void(int usage_page, int usage, std::int64_t value)>;
  virtual ~HidPort() = default;
  virtual void bind() = 0;
  // IOHIDManagerCreate with options 0; false when none was made.
  virtual bool create_manager() = 0;
  virtual void set_device_matching(const std::vector<HidDeviceMatch>& groups) = 0;
  // Values without an element never reach the callback.
  virtual void register_input_value_callback(InputValueCallback callback) = 0;
  // On the current run loop in the common modes.
  virtual void schedule() = 0;
  virtual int open() = 0;  // IOHIDManagerOpen's result, 0 on success
  virtual void unschedule() = 0;
  virtual void close() = 0;
};

class HidFnMonitor {
 public:
  HidFnMonitor(std::function<void(bool pressed)> on_fn, HidPort& port);
  bool start();
  void stop();
  bool created() const { return created_; }

 private:
  void on_value(int usage_page, int usage, std::int64_t value);

  std::function<void(bool)> on_fn_;
  HidPort& port_;
  std::atomic<bool> created_{false};
  bool has_manager_ = false;
  int reports_logged_ = 0;
};

}  // namespace sonavel
