#pragma once
// The macOS route: one Quartz event tap (filtering or listen-only, whichever the system
// allows first), the AppKit global and local monitors beside it, and the HID Fn element when
// Fn is a trigger. The system calls sit behind QuartzPort and HidPort; the macOS adapter
// implements them, tests use fakes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hotkey/hid_fn_monitor.h"
#include "hotkey/input_permissions.h"
#include "hotkey/keyboard_listener.h"
#include "hotkey/quartz_event_translator.h"
#include "hotkey/quartz_key_events.h"

namespace sonavel {

enum class TapLocation { hid, session };
enum class TapOption { listen_only, default_option };

// Contract: every call comes from the main thread, and every handler the port is given runs
// on that thread's run loop. resolve() binds the Quartz entry points and throws Error with a
// reason when it cannot; the other calls may throw on failure, which the tap ignores or logs.
class QuartzPort {
 public:
  // Returns true to pass the event on, false to swallow it (filtering taps only).
  using TapHandler = std::function<bool(std::int64_t event_type, const KeyboardEvent& event)>;
  using MonitorHandler = std::function<void(const KeyboardEvent& event)>;
  using Handle = std::uintptr_t;  // 0 means none

  virtual ~QuartzPort() = default;
  virtual void resolve() = 0;
  // CGEventTapCreate at the head of `location` for `mask`; 0 when the system refuses.
  virtual Handle create_tap(TapLocation location, TapOption option, std::uint64_t mask,
                            TapHandler handler) = 0;
  // CFMachPortCreateRunLoopSource, added to the current run loop in the common modes.
  virtual Handle add_run_loop_source(Handle tap) = 0;
  virtual void remove_run_loop_source(Handle source) = 0;
  virtual void enable_tap(Handle tap, bool enable) = 0;
  // False when AppKit is not loaded in this process.
  virtual bool appkit_available() = 0;
  // The global and local NSEvent monitors for key down, key up, flags changed and
  // system-defined events; true when either was created. Throws when creation fails.
  virtual bool add_event_monitors(MonitorHandler handler) = 0;
  virtual void remove_event_monitors() = 0;
};

class QuartzKeyboardTap final : public KeyboardListener {
 public:
  static constexpr std::uint64_t EVENT_MASK = 0x5C00;  // key down, key up, flags, system-defined
  static constexpr int TRACE_BUDGET = 16;

  // `hid` may be null (no HID Fn monitor); both ports must outlive the tap.
  QuartzKeyboardTap(KeyboardListenerCallbacks callbacks, QuartzPort& quartz, HidPort* hid,
                    InputPermissionPort& permissions = input_permission_port());
  ~QuartzKeyboardTap() override;

  void start() override;
  void wait() override;
  void stop() override;
  bool retry_install() override;
  bool created() const override { return created_; }
  std::string backend_name() const override;

 private:
  struct Strategy {
    const char* label;
    TapLocation location;
    TapOption option;
  };

  bool resolve_quartz();
  void install();
  bool add_tap(const Strategy& strategy);
  void add_backend(const std::string& label);
  bool handle(std::int64_t event_type, const KeyboardEvent& event);
  void dispatch_key_event(const KeyboardEvent& event);
  bool report(std::int64_t event_type, std::int64_t key_code, std::uint64_t flags,
              const KeyboardEvent& event);
  void trace_event(std::int64_t event_type, std::int64_t key_code, std::uint64_t flags);
  void set_ready();

  KeyboardListenerCallbacks callbacks_;
  QuartzPort& quartz_;
  HidPort* hid_port_;
  InputPermissionPort& permissions_;
  QuartzEventTranslator translator_{callbacks_};

  bool resolved_ = false;
  bool running_ = false;
  std::vector<QuartzPort::Handle> taps_;
  std::vector<QuartzPort::Handle> sources_;
  bool monitors_installed_ = false;
  std::unique_ptr<HidFnMonitor> hid_monitor_;
  std::atomic<bool> created_{false};
  mutable std::mutex backend_mutex_;
  std::string backend_;
  int trace_budget_ = TRACE_BUDGET;

  std::mutex ready_mutex_;
  std::condition_variable ready_signal_;
  bool ready_ = false;
};

}  // namespace sonavel
