/*
 * Lets tests of the hotkey code run without the real system calls: answers are set in public
 * fields beforehand, and what the code under test asked for is read back from counters and vectors
 * afterwards. Handlers passed to the ports are kept, so a test can call them with an event of its
 * own, as the system would. Where a call is both recorded and scripted to throw, the record comes
 * first, so failed attempts show up too. Stored handlers stay in place after a stop.
 */
#pragma once
// Fake Quartz, HID and permission ports that record every call, and a keyboard event with
// scripted readers.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "hotkey/input_permissions.h"
#include "hotkey/quartz_key_events.h"
#include "hotkey/quartz_keyboard_tap.h"

namespace sonavel::testing {

// The labels tie working_strategies, attempts and the backend name together: hid with listen_only
// gives hid-listen, session with the other option gives session-default.
inline std::string strategy_label(TapLocation location, TapOption option) {
  return std::string(location == TapLocation::hid ? "hid" : "session") +
         (option == TapOption::listen_only ? "-listen" : "-default");
}

class FakeQuartzPort final : public QuartzPort {
 public:
  std::optional<std::string> resolve_error;
  std::set<std::string> working_strategies;  // labels whose tap creation succeeds
  bool appkit = true;
  bool monitors_created = true;
  std::optional<std::string> monitor_error;

  int resolves = 0;
  std::vector<std::string> attempts;
  std::vector<std::uint64_t> masks;
  // Entries are not erased when a tap is stopped, so the size is the number of taps ever created.
  std::map<Handle, TapHandler> taps;
  std::vector<Handle> sources;
  std::map<Handle, int> enables, disables;
  std::vector<Handle> removed_sources;
  MonitorHandler monitor;
  int monitor_removals = 0;

  void resolve() override {
    ++resolves;
    if (resolve_error) throw std::runtime_error(*resolve_error);
  }
  Handle create_tap(TapLocation location, TapOption option, std::uint64_t mask,
                    TapHandler handler) override {
    const std::string label = strategy_label(location, option);
    attempts.push_back(label);
    masks.push_back(mask);
    // Zero is the no-tap answer; the attempt and its mask are already recorded by then.
    if (working_strategies.count(label) == 0) return 0;
    // Handles start at 100 and grow with the map, so a second install gets 101 and none of them is
    // zero.
    Handle tap = 100 + taps.size();
    taps[tap] = std::move(handler);
    return tap;
  }
  Handle add_run_loop_source(Handle tap) override {
    // The fixed offset shows which tap a source came from: tap 100 gives 1100.
    sources.push_back(tap + 1000);
    return tap + 1000;
  }
  void remove_run_loop_source(Handle source) override { removed_sources.push_back(source); }
  // The conditional picks one of the two maps, and a handle seen for the first time starts from
  // zero.
  void enable_tap(Handle tap, bool enable) override { ++(enable ? enables : disables)[tap]; }
  bool appkit_available() override { return appkit; }
  bool add_event_monitors(MonitorHandler handler) override {
    if (monitor_error) throw std::runtime_error(*monitor_error);
    // A refusal drops the handler, so monitor stays empty.
    if (monitors_created) monitor = std::move(handler);
    return monitors_created;
  }
  void remove_event_monitors() override { ++monitor_removals; }
};

class FakeHidPort final : public HidPort {
 public:
  std::optional<std::string> bind_error;
  bool manager = true;
  // Zero means the manager opened; the refusal test uses 5.
  int open_result = 0;

  std::vector<HidDeviceMatch> matching;
  InputValueCallback callback;
  std::vector<std::string> calls;

  void bind() override {
    calls.push_back("bind");
    if (bind_error) throw std::runtime_error(*bind_error);
  }
  bool create_manager() override {
    calls.push_back("create");
    return manager;
  }
  void set_device_matching(const std::vector<HidDeviceMatch>& groups) override {
    calls.push_back("match");
    matching = groups;
  }
  void register_input_value_callback(InputValueCallback cb) override {
    calls.push_back("register");
    callback = std::move(cb);
  }
  void schedule() override { calls.push_back("schedule"); }
  int open() override {
    calls.push_back("open");
    return open_result;
  }
  void unschedule() override { calls.push_back("unschedule"); }
  void close() override { calls.push_back("close"); }
};

// Each answer: nullopt = call not available; "throw" is modelled by the *_fails flags.
class FakePermissionPort final : public InputPermissionPort {
 public:
  // Left unset, these report each call as missing, which the permission code treats differently
  // from a plain no.
  std::optional<bool> listen_preflight, listen_request, post_preflight, post_request, trusted,
      trusted_prompt;
  bool listen_fails = false, post_fails = false, trusted_fails = false;
  std::vector<std::string> calls;

  std::optional<bool> preflight_listen_event_access() override {
    calls.push_back("preflight-listen");
    if (listen_fails) throw std::runtime_error("listen");
    return listen_preflight;
  }
  std::optional<bool> request_listen_event_access() override {
    calls.push_back("request-listen");
    if (listen_fails) throw std::runtime_error("listen");
    return listen_request;
  }
  std::optional<bool> preflight_post_event_access() override {
    calls.push_back("preflight-post");
    if (post_fails) throw std::runtime_error("post");
    return post_preflight;
  }
  std::optional<bool> request_post_event_access() override {
    calls.push_back("request-post");
    if (post_fails) throw std::runtime_error("post");
    return post_request;
  }
  std::optional<bool> accessibility_trusted() override {
    calls.push_back("trusted");
    if (trusted_fails) throw std::runtime_error("ax");
    return trusted;
  }
  std::optional<bool> accessibility_trusted_with_prompt() override {
    calls.push_back("prompt");
    if (trusted_fails) throw std::runtime_error("ax");
    return trusted_prompt;
  }
};

// Readers throw when the matching `*_fails` flag is set, as AppKit and Quartz calls can.
struct FakeKeyboardEvent final : KeyboardEvent {
  bool appkit = false;
  // With code 0 the default event is a press of the a key.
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
