/*
 * Installs the macOS key sources and funnels their events into one translator. Starting binds
 * Quartz, asks for permissions if wanted, then installs at most one event tap, the AppKit monitors
 * and the HID Fn monitor, each of which may fail without undoing the others. Tap events enter
 * through handle and monitor events through dispatch_key_event; both meet in report, whose answer
 * matters just for the tap. One working source is enough to count as created, and waiters are
 * released whether or not that happened.
 */
#include "hotkey/quartz_keyboard_tap.h"

#include <exception>
#include <sstream>

#include "common/errors.h"
#include "common/escaped_errors.h"
#include "common/log.h"

namespace sonavel {

QuartzKeyboardTap::QuartzKeyboardTap(KeyboardListenerCallbacks callbacks, QuartzPort& quartz,
                                     HidPort* hid, InputPermissionPort& permissions)
    : callbacks_(std::move(callbacks)),
      quartz_(quartz),
      hid_port_(hid),
      permissions_(permissions) {}

// The ports are held by reference and are used here, so they must still be alive.
QuartzKeyboardTap::~QuartzKeyboardTap() {
  stop();
}

// A one-way latch: ready_ is not cleared again, so once start or stop has run, a further start
// returns at once and retry_install is the way to install anew.
void QuartzKeyboardTap::set_ready() {
  {
    std::lock_guard lock(ready_mutex_);
    ready_ = true;
  }
  ready_signal_.notify_all();
}

void QuartzKeyboardTap::wait() {
  std::unique_lock lock(ready_mutex_);
  ready_signal_.wait(lock, [this] { return ready_; });
}

bool QuartzKeyboardTap::resolve_quartz() {
  try {
    quartz_.resolve();
    resolved_ = true;
  } catch (const std::exception& error) {
    resolved_ = false;
    log_stage("Quartz hotkey tap unavailable: " + friendly_exception(error));
  }
  return resolved_;
}

void QuartzKeyboardTap::start() {
  {
    std::lock_guard lock(ready_mutex_);
    if (ready_) return;
  }
  // Without Quartz nothing can be installed, yet waiters must still wake; they then find created()
  // false.
  if (!resolved_ && !resolve_quartz()) {
    set_ready();
    return;
  }
  // Asked before install, since macOS can refuse a tap to a process that lacks the permission.
  if (callbacks_.request_permissions) request_input_permissions(permissions_);
  install();
  set_ready();
}

bool QuartzKeyboardTap::retry_install() {
  if (created_) return true;
  // Clears what an earlier attempt left behind before Quartz is bound again. It also sets the
  // ready latch, so waiters do not wait for the outcome of the retry.
  stop();
  if (!resolve_quartz()) return false;
  if (callbacks_.request_permissions) request_input_permissions(permissions_);
  install();
  return created_;
}

void QuartzKeyboardTap::stop() {
  running_ = false;
  std::vector<QuartzPort::Handle> taps;
  std::vector<QuartzPort::Handle> sources;
  // The members are emptied before the port is called, so a repeated stop finds no handle to tear
  // down twice.
  taps.swap(taps_);
  sources.swap(sources_);
  created_ = false;
  {
    std::lock_guard lock(backend_mutex_);
    backend_.clear();
  }
  if (hid_monitor_) {
    hid_monitor_->stop();
    hid_monitor_.reset();
  }
  if (monitors_installed_) {
    monitors_installed_ = false;
    try {
      quartz_.remove_event_monitors();
    } catch (...) {
      // Teardown: the monitors' handler is forgotten either way.
    }
  }
  // Without a successful resolve the Quartz entry points are not bound, so the tap calls are
  // skipped. Each handle has its own try, so one failure does not keep the rest from being
  // released.
  if (resolved_) {
    for (auto tap : taps) {
      try {
        quartz_.enable_tap(tap, false);
      } catch (...) {
        // Teardown: its run-loop source is removed next.
      }
    }
    for (auto source : sources) {
      try {
        quartz_.remove_run_loop_source(source);
      } catch (...) {
        // Teardown: nothing uses the source any more.
      }
    }
  }
  // A waiter must not hang on a tap that is going away.
  set_ready();
}

std::string QuartzKeyboardTap::backend_name() const {
  std::lock_guard lock(backend_mutex_);
  return backend_;
}

void QuartzKeyboardTap::add_backend(const std::string& label) {
  std::lock_guard lock(backend_mutex_);
  if (backend_.empty()) {
    backend_ = label;
    return;
  }
  // Labels appear once each, in the order installed.
  std::string joined = "+" + backend_ + "+";
  // The added plus signs make this a whole-label match: with "hid-listen+nsevent" installed,
  // "+hid-fn+" is not found and is appended, while "+nsevent+" is found and dropped.
  if (joined.find("+" + label + "+") != std::string::npos) return;
  backend_ += "+" + label;
}

void QuartzKeyboardTap::install() {
  static const std::vector<Strategy> listen_group = {
      {"hid-listen", TapLocation::hid, TapOption::listen_only},
      {"session-listen", TapLocation::session, TapOption::listen_only}};
  static const std::vector<Strategy> default_group = {
      {"hid-default", TapLocation::hid, TapOption::default_option},
      {"session-default", TapLocation::session, TapOption::default_option}};
  const auto& first = callbacks_.prefer_filtering ? default_group : listen_group;
  const auto& second = callbacks_.prefer_filtering ? listen_group : default_group;
  // The first tap that works ends the search. With prefer_filtering the order is hid-default,
  // session-default, hid-listen, session-listen, so a listen-only tap is the fallback when both
  // filtering ones are refused.
  for (const auto* group : {&first, &second}) {
    bool made = false;
    for (const auto& strategy : *group) {
      if (add_tap(strategy)) {
        made = true;
        break;
      }
    }
    if (made) break;
  }

  // Tried even when a tap is live, so one key press can reach report by both ways. A failure here
  // is logged and leaves the tap in place.
  if (quartz_.appkit_available()) {
    try {
      if (quartz_.add_event_monitors(
              [this](const KeyboardEvent& event) { dispatch_key_event(event); })) {
        monitors_installed_ = true;
        running_ = true;
        created_ = true;
        add_backend("nsevent");
      }
    } catch (const std::exception& error) {
      log_stage("NSEvent monitor unavailable: " + friendly_exception(error));
    }
  }

  if (callbacks_.on_fn_element && hid_port_ != nullptr) {
    // Kept local until it has started, so a non-null hid_monitor_ means a monitor that stop has to
    // stop.
    auto monitor = std::make_unique<HidFnMonitor>(callbacks_.on_fn_element, *hid_port_);
    if (monitor->start()) {
      hid_monitor_ = std::move(monitor);
      created_ = true;
      add_backend("hid-fn");
    }
  }

  if (created_) {
    log_stage("keyboard tap is live (" + backend_name() + ")");
  } else {
    log_stage("keyboard tap was not created; use Listen in the menu bar. Fn needs a working tap.");
  }
}

bool QuartzKeyboardTap::add_tap(const Strategy& strategy) {
  QuartzPort::Handle tap = 0;
  try {
    tap = quartz_.create_tap(
        strategy.location, strategy.option, EVENT_MASK,
        [this](std::int64_t type, const KeyboardEvent& event) { return handle(type, event); });
  } catch (...) {
    log_escaped_error(std::string("keyboard tap ") + strategy.label);
    tap = 0;
  }
  // A refusal (0) and a throw are treated alike: install moves on to the next strategy.
  if (tap == 0) return false;
  try {
    QuartzPort::Handle source = quartz_.add_run_loop_source(tap);
    quartz_.enable_tap(tap, true);
    taps_.push_back(tap);
    sources_.push_back(source);
  } catch (...) {
    log_escaped_error(std::string("keyboard tap ") + strategy.label + " start");
    return false;
  }
  running_ = true;
  created_ = true;
  add_backend(strategy.label);
  return true;
}

void QuartzKeyboardTap::trace_event(std::int64_t event_type, std::int64_t key_code,
                                    std::uint64_t flags) {
  // Limited to the Fn key and to the first 16 such events in this object's life, because this runs
  // for each key event.
  if (key_code != FN_KEY_CODE || trace_budget_ <= 0) return;
  --trace_budget_;
  std::ostringstream line;
  line << "key event type=" << event_type << " code=" << key_code << " flags=0x" << std::hex
       << flags;
  log_stage(line.str());
}

bool QuartzKeyboardTap::report(std::int64_t event_type, std::int64_t key_code, std::uint64_t flags,
                               const KeyboardEvent& event) {
  trace_event(event_type, key_code, flags);
  return translator_.translate(event_type, key_code, flags, event);
}

bool QuartzKeyboardTap::handle(std::int64_t event_type, const KeyboardEvent& event) {
  // Checked before the key code is read: these two types are notices about the tap, not key
  // events.
  if (event_type == EVENT_TAP_DISABLED_BY_TIMEOUT ||
      event_type == EVENT_TAP_DISABLED_BY_USER_INPUT) {
    // The system switches a slow or interrupted tap off; switching it back on is how it lives.
    for (auto tap : taps_) {
      try {
        quartz_.enable_tap(tap, true);
      } catch (...) {
        log_escaped_error("keyboard tap re-enable");
      }
    }
    return true;
  }
  try {
    return report(event_type, event.key_code(), event.flags(), event);
  } catch (const std::exception& error) {
    log_stage("hotkey tap error: " + friendly_exception(error));
    // True lets the event through, so an error in translating does not swallow the user's key.
    return true;
  }
}

void QuartzKeyboardTap::dispatch_key_event(const KeyboardEvent& event) {
  try {
    const std::int64_t event_type = event.type();
    // Monitors also deliver system-defined events, whose key code AppKit refuses to give; this
    // reader turns that into code 0 where a direct read would throw.
    const KeyCodeAndFlags read = event_key_code_and_flags(event);
    // Monitors cannot swallow events: the answer is not used.
    report(event_type, read.key_code, read.flags, event);
  } catch (const std::exception& error) {
    log_stage("hotkey monitor error: " + friendly_exception(error));
  }
}

}  // namespace sonavel
