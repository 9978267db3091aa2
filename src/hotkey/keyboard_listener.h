#pragma once
// The OS route that reports keys system-wide to the hotkey listener: the Quartz tap on
// macOS, an XInput2 listener on X11. Adapters live in x11/ and macos/; each turns its
// system's events into the neutral reports below, so the listener never sees them.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sonavel {

struct KeyboardListenerCallbacks {
  // A key went down or up, by key name. Called on the route's event thread, one at a time.
  std::function<void(const std::string& key)> on_press;
  std::function<void(const std::string& key)> on_release;
  // Fn as key events report it: true down, false up, nullopt when the event only says Fn
  // changed (Globe keys send that) and the listener flips its own Fn state. `settled`, when
  // set, hears the state the listener goes with, before it acts on it. Empty when Fn is not
  // a trigger; on_function_key comes and goes with it.
  std::function<void(std::optional<bool> pressed, const std::function<void(bool)>& settled)>
      on_fn_key;
  // The physical Fn element went down or up. Empty when Fn is not a trigger.
  std::function<void(bool pressed)> on_fn_element;
  // A function-row or media key went down or up (F13 aside): Fn held for it is a modifier,
  // not a hotkey press.
  std::function<void()> on_function_key;
  // Asked once after an event's reports: true swallows it. Asking uses the answer up, so a
  // route that cannot filter still asks. May be empty.
  std::function<bool()> should_swallow;
  // Try routes that may swallow events before listen-only ones.
  bool prefer_filtering = false;
  // The hotkey as chords of key names, any one of which is the hotkey (Fn and its F13
  // stand-in). A route that can keep a chord's last key from the focused application (on X11
  // a passive grab) does so, modifiers and all; a chord of modifiers alone is never taken.
  std::vector<std::set<std::string>> hotkey_chords;
  // The route could not keep the hotkey from applications (another program holds it): why,
  // in words for the log and the capsule. Called on the route's event thread.
  std::function<void(const std::string& why)> on_hotkey_shared;
  // May ask the system for input permissions while installing.
  bool request_permissions = true;
};

// Contract: the hotkey listener calls start(), retry_install() and stop() from one thread
// (the main thread on macOS, where start() installs synchronously on its run loop). An
// adapter with an event thread of its own may return from start() before it is ready.
// Callbacks must stop before stop() returns; stop() may be called more than once.
class KeyboardListener {
 public:
  virtual ~KeyboardListener() = default;
  virtual void start() = 0;
  // Blocks until start() has finished, with or without a route, or stop() was called.
  virtual void wait() = 0;
  virtual void stop() = 0;
  // At least one route is installed.
  virtual bool created() const = 0;
  // Labels of the installed routes joined with "+", or "".
  virtual std::string backend_name() const { return {}; }
  // Tries again to install after a failure; returns created().
  virtual bool retry_install() { return created(); }
  // The key names the keyboard can produce, once ready; nothing when the route cannot tell
  // (then every configured key is taken to exist).
  virtual std::optional<std::set<std::string>> key_names() const { return std::nullopt; }
};

using KeyboardListenerFactory =
    std::function<std::unique_ptr<KeyboardListener>(KeyboardListenerCallbacks callbacks)>;

}  // namespace sonavel
