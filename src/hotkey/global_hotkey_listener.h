#pragma once
// Turns key reports into three actions for the dictation controller: start a listen, stop
// it, and type Return. Gestures: hold to talk; two quick taps of a single-key hotkey lock
// listening until the next tap; with Fn or F13 as hotkey, a lone short F13 tap types Return
// once the double-tap window has passed. Chords of several keys only hold to talk.
//
// Threads: key reports arrive on the route's event thread (the main thread on macOS), gesture
// timers fire on threads of their own, and on_start/on_stop/on_return run one at a time on
// the action thread "dictation-hotkey-actions", in the order queued. Every report, timer
// firing, cancel_active_listen() and stop() is one atomic transition under the gesture mutex.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "common/timer_source.h"
#include "hotkey/hotkey_chord.h"
#include "hotkey/hotkey_listener.h"
#include "hotkey/keyboard_listener.h"

namespace sonavel {

namespace detail {
inline constexpr double FN_PRESS_CONFIRM_SECONDS = 0.08;
inline constexpr double FN_MAX_TAP_SECONDS = 0.28;
inline constexpr double FN_RELEASE_DEBOUNCE_SECONDS = 0.2;
inline constexpr double FN_DOUBLE_TAP_SECONDS = 0.45;
inline constexpr double FN_LOCK_SETTLE_SECONDS = 0.35;
inline constexpr double HOTKEY_READY_WAIT_SECONDS = 1.5;
}  // namespace detail

// Fn and F13 have gestures of their own (Fn's raw and HID routes, the F13 tap that types
// Return, each standing in for the other); any other key is just a key.
enum class GestureKey { fn, f13, other };

// The kind of a normalised key name: "fn", "f13", or any other.
GestureKey parse_gesture_key(std::string_view key_name);
// "fn" or "f13"; other has no name of its own and gives "".
std::string_view gesture_key_name(GestureKey key);

class GlobalHotkeyListener final : public HotkeyListener {
 public:
  using Callback = std::function<void()>;

  // Throws HotkeyError for a hotkey without keys. Starts the action thread at once.
  // `on_return` types Return (empty: nothing); `listener_factory` makes the system's route
  // (empty: there is none, start() returns false);
  // `timers` defaults to real timer threads (an injected source must outlive this object).
  GlobalHotkeyListener(std::string_view hotkey, Callback on_start, Callback on_stop,
                       Callback on_return = {}, bool request_permissions = true,
                       KeyboardListenerFactory listener_factory = {},
                       TimerSource* timers = nullptr);
  ~GlobalHotkeyListener() override;
  GlobalHotkeyListener(const GlobalHotkeyListener&) = delete;
  GlobalHotkeyListener& operator=(const GlobalHotkeyListener&) = delete;

  // Creates and starts the OS route, then waits up to `ready_timeout` for it to report ready
  // (not at all at 0 or below). `on_ready` runs on the thread "dictation-hotkey-ready" once
  // the route is ready, even after start() has returned.
  // Told (on the route's thread) when the route cannot keep the hotkey from applications;
  // set before start().
  void set_on_hotkey_shared(std::function<void(const std::string& why)> on_shared) {
    on_hotkey_shared_ = std::move(on_shared);
  }
  bool start(double ready_timeout = detail::HOTKEY_READY_WAIT_SECONDS,
             std::function<void()> on_ready = {}) override;
  // Resets the gestures, ends the action thread after the actions already queued, and
  // removes the OS route.
  void stop() override;
  bool is_live() const override;
  bool retry_os_listener() override;
  // Labels of the OS route's installed parts, or "".
  std::string backend_name() const override;
  bool is_locked_listen() const override;
  bool is_chord_held() const override;
  // Forgets every press, lock and counted tap without queuing any action.
  void cancel_active_listen() override;
  std::vector<std::string> missing_keys() const override;
  // Blocks until every action queued so far has run (or the action thread has ended).
  void wait_for_actions();

 private:
  enum class Action { start, stop, type_return, end };

  void on_press(const std::string& key);
  void on_release(const std::string& key);
  void on_fn_key(std::optional<bool> pressed, const std::function<void(bool)>& settled);
  void on_fn_element(bool pressed);
  void on_function_key();
  bool should_swallow();
  // Once the route is ready: the hotkey's keys that its keyboard lacks, and the right-Ctrl
  // stand-in for a missing Fn.
  void check_keymap(const KeyboardListener& listener);

  // All below run with gesture_mutex_ held.
  void handle_named_key(const std::string& key, bool pressed);
  void update_fn_state(bool pressed, bool from_hid, std::optional<GestureKey> source);
  void handle_press(GestureKey source);
  void handle_release(GestureKey source);
  void confirm_press(std::uint64_t token);
  void confirm_release(std::uint64_t token);
  void resolve_single_tap(std::uint64_t token);
  void note_function_family_key();
  void register_fn_tap(GestureKey source);
  void register_counted_tap();
  void reset_counted_taps();
  // Locks, taps, the active key and pending timers; the held keys stay.
  void forget_gestures();
  void start_locked_listen();
  void stop_locked_listen();
  bool chord_held_locked() const;
  bool within(const std::optional<double>& since, double seconds) const;

  void queue_action(Action action);
  void run_actions();

  // Configuration.
  HotkeyChord chord_;
  Callback on_start_, on_stop_, on_return_;
  std::function<void(const std::string&)> on_hotkey_shared_;
  bool request_permissions_;
  KeyboardListenerFactory listener_factory_;
  std::optional<std::string> gesture_key_;
  GestureKey gesture_kind_ = GestureKey::other;  // of gesture_key_
  std::set<std::string> accepted_gesture_keys_;
  bool accept_fn_input_ = false;
  bool accept_f13_input_ = false;
  bool fn_double_tap_enabled_ = false;

  std::unique_ptr<ThreadTimerSource> own_timers_;
  TimerSource* timers_;

  // Gesture state.
  mutable std::mutex gesture_mutex_;
  bool fn_hardware_down_ = false;
  bool fn_pressed_ = false;
  bool fn_function_key_ = false;
  // Which trigger owns the current press. Within one listener `other` is a single key: the
  // gesture key itself, or the right-Ctrl stand-in for a missing Fn.
  std::optional<GestureKey> active_gesture_key_;
  std::optional<double> fn_press_started_at_;
  std::uint64_t fn_press_token_ = 0;
  std::uint64_t fn_release_token_ = 0;
  bool fn_latched_ = false;
  std::optional<double> fn_last_tap_at_;
  bool fn_lock_ignore_release_ = false;
  double fn_lock_settle_until_ = 0;
  bool fn_hid_seen_ = false;
  std::vector<std::string> missing_keys_;
  std::optional<std::string> stand_in_key_;  // a raw key name that acts as the gesture key
  bool fn_hid_down_ = false;
  bool suppress_current_event_ = false;

  // Counted F13 taps; re-entrant because clearing them takes the lock again from inside.
  std::recursive_mutex tap_mutex_;
  int tap_count_ = 0;
  bool counted_followup_press_ = false;
  std::optional<double> counted_last_tap_at_;
  std::uint64_t tap_resolution_token_ = 0;

  // OS route and its ready waiter.
  mutable std::mutex listener_mutex_;
  std::shared_ptr<KeyboardListener> os_listener_;
  std::thread ready_thread_;
  std::mutex ready_mutex_;
  std::condition_variable ready_signal_;
  bool ready_ = false;

  // Action queue.
  std::mutex action_mutex_;
  std::condition_variable action_signal_;
  std::deque<Action> actions_;
  bool action_running_ = false;
  bool actions_ended_ = false;
  bool end_queued_ = false;
  std::thread action_thread_;
};

}  // namespace sonavel
