/*
 * Turns key events from a platform route into start, stop and Return actions. A one-key hotkey
 * goes through a timed gesture machine that tells holds, taps and double taps apart; a longer
 * chord starts and stops straight from chord_. Route events and timer callbacks change state under
 * gesture_mutex_ and queue actions, which a separate thread runs in order with no lock held. Locks
 * nest as gesture_mutex_, then tap_mutex_, then action_mutex_. Gesture timers are not cancelled:
 * each carries a token, and bumping the matching counter makes it a no-op.
 */
#include "hotkey/global_hotkey_listener.h"

#include <chrono>
#include <exception>
#include <utility>

#include "common/errors.h"
#include "common/log.h"
#include "common/threads.h"

namespace sonavel {

GestureKey parse_gesture_key(std::string_view key_name) {
  if (key_name == "fn") return GestureKey::fn;
  if (key_name == "f13") return GestureKey::f13;
  return GestureKey::other;
}

std::string_view gesture_key_name(GestureKey key) {
  switch (key) {
    case GestureKey::fn:
      return "fn";
    case GestureKey::f13:
      return "f13";
    case GestureKey::other:
      break;
  }
  // Only `other` gets here; it has no single name, and the callers in this file ask for fn and f13
  // alone.
  return "";
}

GlobalHotkeyListener::GlobalHotkeyListener(std::string_view hotkey, Callback on_start,
                                           Callback on_stop, Callback on_return,
                                           bool request_permissions,
                                           KeyboardListenerFactory listener_factory,
                                           TimerSource* timers)
    : chord_(HotkeyChord::from_string(hotkey)),
      on_start_(std::move(on_start)),
      on_stop_(std::move(on_stop)),
      on_return_(std::move(on_return)),
      request_permissions_(request_permissions),
      listener_factory_(std::move(listener_factory)),
      timers_(timers) {
  // A hotkey of one key becomes a gesture key; with two or more, gesture_key_ stays empty and
  // chord_ alone decides. Configuring either "fn" or "f13" accepts both keys, while a key such as
  // "f5" accepts just itself.
  if (chord_.required().size() == 1) gesture_key_ = *chord_.required().begin();
  if (gesture_key_) {
    gesture_kind_ = parse_gesture_key(*gesture_key_);
    if (gesture_kind_ == GestureKey::other) {
      accepted_gesture_keys_ = {*gesture_key_};
    } else {
      accepted_gesture_keys_ = {std::string(gesture_key_name(GestureKey::fn)),
                                std::string(gesture_key_name(GestureKey::f13))};
      accept_fn_input_ = true;
      accept_f13_input_ = true;
    }
  }
  fn_double_tap_enabled_ = gesture_key_.has_value();
  if (timers_ == nullptr) {
    own_timers_ = std::make_unique<ThreadTimerSource>("dictation-hotkey-timer");
    timers_ = own_timers_.get();
  }
  // Started last, because run_actions() uses the members set up before it.
  action_thread_ = std::thread([this] { run_actions(); });
}

GlobalHotkeyListener::~GlobalHotkeyListener() {
  // Without the Action::end that stop() queues, run_actions() would never return and the join
  // below would hang.
  stop();
  if (own_timers_) own_timers_->shutdown();
  if (action_thread_.joinable()) action_thread_.join();
}

// ---- Lifecycle --------------------------------------------------------------------------

bool GlobalHotkeyListener::start(double ready_timeout, std::function<void()> on_ready) {
  KeyboardListenerCallbacks callbacks;
  callbacks.on_press = [this](const std::string& key) { on_press(key); };
  callbacks.on_release = [this](const std::string& key) { on_release(key); };
  callbacks.should_swallow = [this] { return should_swallow(); };
  if (accept_fn_input_) {
    callbacks.on_fn_key = [this](std::optional<bool> pressed,
                                 const std::function<void(bool)>& settled) {
      on_fn_key(pressed, settled);
    };
    callbacks.on_fn_element = [this](bool pressed) { on_fn_element(pressed); };
    callbacks.on_function_key = [this] { on_function_key(); };
  }
  callbacks.prefer_filtering = accept_f13_input_;
  callbacks.request_permissions = request_permissions_;
  // Fn and F13 are two alternative chords of one key each, not one chord of two keys.
  if (accept_f13_input_) {
    for (GestureKey key : {GestureKey::fn, GestureKey::f13})
      callbacks.hotkey_chords.push_back({std::string(gesture_key_name(key))});
  } else {
    callbacks.hotkey_chords.push_back(chord_.required());
  }
  // Copied here, so a handler set after start() reaches only the next start.
  callbacks.on_hotkey_shared = on_hotkey_shared_;

  // A second start replaces the first route.
  std::shared_ptr<KeyboardListener> previous;
  std::thread previous_waiter;
  {
    std::lock_guard lock(listener_mutex_);
    previous = std::move(os_listener_);
    previous_waiter = std::move(ready_thread_);
  }
  // Both steps run outside listener_mutex_: the old waiter may still be in on_ready, and if that
  // asks is_live() it needs the mutex, so joining under it would deadlock. The old route ends
  // before the factory is called, so a null from the factory leaves no listener at all.
  if (previous) previous->stop();
  if (previous_waiter.joinable()) previous_waiter.join();

  std::shared_ptr<KeyboardListener> listener;
  if (listener_factory_) listener = listener_factory_(std::move(callbacks));
  if (!listener) return false;
  {
    std::lock_guard lock(ready_mutex_);
    ready_ = false;
  }
  {
    std::lock_guard lock(listener_mutex_);
    os_listener_ = listener;
  }
  listener->start();
  // The lambda holds its own reference, so the listener outlives a replacement while wait() runs.
  // on_ready runs on this thread, which start() and stop() join, so it must not call either.
  std::thread waiter([this, listener, on_ready = std::move(on_ready)] {
    set_current_thread_name("dictation-hotkey-ready");
    listener->wait();
    // Done before ready_ is set, so a caller whose start() returned true can already read
    // missing_keys().
    check_keymap(*listener);
    {
      std::lock_guard lock(ready_mutex_);
      ready_ = true;
    }
    ready_signal_.notify_all();
    if (!on_ready) return;
    try {
      on_ready();
    } catch (const std::exception& error) {
      log_stage("hotkey ready callback failed: " + friendly_exception(error));
    }
  });
  {
    std::lock_guard lock(listener_mutex_);
    ready_thread_ = std::move(waiter);
  }
  // With no time-out the caller does not wait, and false only means "not known yet"; the listener
  // runs on. A true result below means that wait() returned in time, not that the route works:
  // is_live() asks the listener for that.
  if (ready_timeout <= 0) return false;
  std::unique_lock lock(ready_mutex_);
  return ready_signal_.wait_for(lock, std::chrono::duration<double>(ready_timeout),
                                [this] { return ready_; });
}

void GlobalHotkeyListener::stop() {
  {
    // Action::end goes in behind whatever is queued, so earlier actions still run, but no
    // Action::stop is added for a listen under way.
    std::lock_guard lock(gesture_mutex_);
    forget_gestures();
    fn_hid_seen_ = false;
    queue_action(Action::end);
  }
  std::shared_ptr<KeyboardListener> listener;
  std::thread waiter;
  {
    std::lock_guard lock(listener_mutex_);
    // Copied, not moved, so is_live() and backend_name() still have a listener to ask afterwards.
    // The waiter is moved, so a second stop() has nothing to join.
    listener = os_listener_;
    waiter = std::move(ready_thread_);
  }
  if (listener) listener->stop();
  if (waiter.joinable()) waiter.join();
}

void GlobalHotkeyListener::check_keymap(const KeyboardListener& listener) {
  const std::optional<std::set<std::string>> names = listener.key_names();
  if (!names) return;
  std::vector<std::string> missing;
  {
    std::lock_guard lock(gesture_mutex_);
    // The default Fn, with neither Fn nor F13 on this keyboard: right Ctrl, which every
    // keyboard has and which is rarely pressed alone, holds to talk as well.
    const bool has_fn = names->count(std::string(gesture_key_name(GestureKey::fn))) > 0;
    const bool has_f13 = names->count(std::string(gesture_key_name(GestureKey::f13))) > 0;
    if (gesture_kind_ == GestureKey::fn && !has_fn && !has_f13) {
      stand_in_key_ = "ctrl_r";
      log_stage("this keyboard has no Fn or F13 key; right Ctrl (ctrl_r) holds to talk instead");
    } else if (gesture_key_) {
      // A hotkey of "fn" is also met by F13, but not the reverse: on a keyboard with Fn and no
      // F13, "f13" is listed as missing.
      if (names->count(*gesture_key_) == 0 && !(gesture_kind_ == GestureKey::fn && has_f13))
        missing.push_back(*gesture_key_);
    } else {
      for (const std::string& key : chord_.required())
        if (names->count(key) == 0) missing.push_back(key);
    }
    missing_keys_ = missing;
  }
  for (const std::string& key : missing)
    log_stage("hotkey key '" + key + "' is not on this keyboard; choose another with --hotkey");
}

std::vector<std::string> GlobalHotkeyListener::missing_keys() const {
  std::lock_guard lock(gesture_mutex_);
  return missing_keys_;
}

bool GlobalHotkeyListener::is_live() const {
  std::lock_guard lock(listener_mutex_);
  return os_listener_ && os_listener_->created();
}

bool GlobalHotkeyListener::retry_os_listener() {
  std::shared_ptr<KeyboardListener> listener;
  {
    std::lock_guard lock(listener_mutex_);
    // Copied so that retry_install() runs without listener_mutex_ and cannot hold up is_live().
    listener = os_listener_;
  }
  if (!listener) return false;
  return listener->retry_install();
}

std::string GlobalHotkeyListener::backend_name() const {
  std::lock_guard lock(listener_mutex_);
  return os_listener_ ? os_listener_->backend_name() : std::string();
}

bool GlobalHotkeyListener::is_locked_listen() const {
  std::lock_guard lock(gesture_mutex_);
  return fn_latched_;
}

bool GlobalHotkeyListener::is_chord_held() const {
  std::lock_guard lock(gesture_mutex_);
  return chord_held_locked();
}

bool GlobalHotkeyListener::chord_held_locked() const {
  // The latch comes first because a locked listen goes on with the key up, when fn_pressed_ is
  // false. fn_pressed_ means a confirmed press, and it stays true through the release debounce.
  if (fn_latched_) return true;
  if (gesture_key_) return fn_pressed_;
  return chord_.active();
}

void GlobalHotkeyListener::cancel_active_listen() {
  // Queues no Action::stop, so on_stop_ is not called for the dropped listen; an Action::start
  // still waiting is discarded by the is_chord_held() check. With the down flags clear,
  // handle_release() ignores the later release of a gesture key that is still held.
  std::lock_guard lock(gesture_mutex_);
  forget_gestures();
  fn_pressed_ = false;
  fn_hardware_down_ = false;
  fn_function_key_ = false;
  fn_press_started_at_.reset();
  fn_hid_down_ = false;
  chord_ = HotkeyChord(chord_.required());
}

void GlobalHotkeyListener::forget_gestures() {
  // New tokens make every pending confirmation and release timer a no-op.
  ++fn_press_token_;
  ++fn_release_token_;
  fn_latched_ = false;
  fn_last_tap_at_.reset();
  fn_lock_ignore_release_ = false;
  fn_lock_settle_until_ = 0;
  active_gesture_key_.reset();
  reset_counted_taps();
}

// ---- Action thread ----------------------------------------------------------------------

void GlobalHotkeyListener::queue_action(Action action) {
  {
    std::lock_guard lock(action_mutex_);
    // The end entry is the last one: later actions are dropped, and nothing here clears
    // end_queued_, so no action runs after stop() has been worked through.
    if (end_queued_) return;
    if (action == Action::end) end_queued_ = true;
    actions_.push_back(action);
  }
  action_signal_.notify_all();
}

void GlobalHotkeyListener::wait_for_actions() {
  // Waits for the running action too, so calling this from an action callback would block:
  // action_running_ stays true until that callback returns.
  std::unique_lock lock(action_mutex_);
  action_signal_.wait(lock,
                      [this] { return actions_ended_ || (actions_.empty() && !action_running_); });
}

void GlobalHotkeyListener::run_actions() {
  set_current_thread_name("dictation-hotkey-actions");
  for (;;) {
    Action action;
    {
      std::unique_lock lock(action_mutex_);
      action_signal_.wait(lock, [this] { return !actions_.empty(); });
      action = actions_.front();
      actions_.pop_front();
      if (action == Action::end) {
        actions_ended_ = true;
        action_signal_.notify_all();
        return;
      }
      // Set under the same lock as the pop, so wait_for_actions() cannot see an empty queue while
      // an action is about to run.
      action_running_ = true;
    }
    // action_mutex_ must be free here: is_chord_held() takes gesture_mutex_, and the key handlers
    // queue actions while holding that one, so the opposite order could deadlock. A start dropped
    // for a released key does not remove its Action::stop, so on_stop_ can be called without an
    // on_start_ before it.
    try {
      switch (action) {
        case Action::start:
          // The key may have been let go before this thread got here.
          if (is_chord_held() && on_start_) on_start_();
          break;
        case Action::stop:
          if (on_stop_) on_stop_();
          break;
        case Action::type_return:
          if (on_return_) on_return_();
          break;
        case Action::end:
          break;
      }
    } catch (const std::exception& error) {
      log_stage("hotkey action failed: " + friendly_exception(error));
    } catch (...) {
      log_stage("hotkey action failed");
    }
    {
      std::lock_guard lock(action_mutex_);
      action_running_ = false;
    }
    action_signal_.notify_all();
  }
}

// ---- Inputs from the route --------------------------------------------------------------

void GlobalHotkeyListener::on_press(const std::string& key) {
  std::lock_guard lock(gesture_mutex_);
  handle_named_key(key, true);
}

void GlobalHotkeyListener::on_release(const std::string& key) {
  std::lock_guard lock(gesture_mutex_);
  handle_named_key(key, false);
}

void GlobalHotkeyListener::on_fn_element(bool pressed) {
  std::lock_guard lock(gesture_mutex_);
  update_fn_state(pressed, true, std::nullopt);
}

void GlobalHotkeyListener::on_fn_key(std::optional<bool> pressed,
                                     const std::function<void(bool)>& settled) {
  std::lock_guard lock(gesture_mutex_);
  // Globe keys only say that Fn changed: flip what we hold, so a hold still starts.
  const bool down = pressed.value_or(!fn_hardware_down_);
  // Called with gesture_mutex_ held, so it must not call back into methods that take it. It is
  // told the state even when update_fn_state() then drops the event.
  if (settled) settled(down);
  update_fn_state(down, false, GestureKey::fn);
}

void GlobalHotkeyListener::on_function_key() {
  std::lock_guard lock(gesture_mutex_);
  note_function_family_key();
}

bool GlobalHotkeyListener::should_swallow() {
  std::lock_guard lock(gesture_mutex_);
  // Read and cleared in one step, so the answer serves one event; the route has to ask after
  // on_press or on_release and before the next key.
  return std::exchange(suppress_current_event_, false);
}

void GlobalHotkeyListener::handle_named_key(const std::string& key, bool pressed) {
  // Matched before names are normalised: right Ctrl alone, not either Ctrl.
  if (stand_in_key_ && key == *stand_in_key_) {
    suppress_current_event_ = true;
    update_fn_state(pressed, false, GestureKey::other);
    return;
  }
  std::string name = normalize_key_name(key);
  if (accepted_gesture_keys_.count(name) > 0) {
    suppress_current_event_ = true;
    update_fn_state(pressed, false, parse_gesture_key(name));
    return;
  }
  const bool required = chord_.required().count(name) > 0;
  if (pressed) {
    const bool started = chord_.press(name);
    // Required keys pressed before chord_ becomes active reach the application; the one that makes
    // it active is swallowed. The release branch reads the state before release(), so the key that
    // ends the chord is swallowed as well.
    suppress_current_event_ = chord_.active() && required;
    if (started) queue_action(Action::start);
  } else {
    const bool was_active = chord_.active();
    const bool stopped = chord_.release(name);
    suppress_current_event_ = was_active && required;
    if (stopped) queue_action(Action::stop);
  }
}

// ---- Gesture machine (gesture_mutex_ held) ------------------------------------------------

bool GlobalHotkeyListener::within(const std::optional<double>& since, double seconds) const {
  // False when there is no earlier time; a gap of exactly `seconds` still counts.
  return since && timers_->now() - *since <= seconds;
}

void GlobalHotkeyListener::note_function_family_key() {
  // Fn used to reach another key is neither a hold nor a tap. The new token stops confirm_press(),
  // the flag keeps the release from counting as a tap, and clearing the last tap stops an earlier
  // one from pairing with a later one. A hold already confirmed is left alone.
  if (fn_hardware_down_ && !fn_pressed_ && active_gesture_key_ == GestureKey::fn) {
    fn_function_key_ = true;
    ++fn_press_token_;
    fn_last_tap_at_.reset();
  }
}

void GlobalHotkeyListener::update_fn_state(bool pressed, bool from_hid,
                                           std::optional<GestureKey> source) {
  if (from_hid) {
    source = GestureKey::fn;
    fn_hid_seen_ = true;
    fn_hid_down_ = pressed;
  }
  if (!source) source = gesture_key_ ? gesture_kind_ : GestureKey::fn;
  // Once the physical element speaks, tap echoes of Fn can neither start nor unlock.
  if (fn_hid_seen_ && !from_hid && *source != GestureKey::f13) return;
  if (pressed) {
    handle_press(*source);
  } else {
    handle_release(*source);
  }
}

void GlobalHotkeyListener::handle_press(GestureKey source) {
  ++fn_release_token_;  // a quick re-press keeps a hold alive
  // Repeated presses without a release end here, so they cannot restart the clock or replace the
  // active key.
  if (fn_hardware_down_) return;
  // A second F13 press in time voids the pending Return at once; waiting for its release would let
  // resolve_single_tap() fire in between.
  if (source == GestureKey::f13 && tap_count_ == 1) {
    std::lock_guard tap_lock(tap_mutex_);
    if (within(counted_last_tap_at_, detail::FN_DOUBLE_TAP_SECONDS)) {
      counted_followup_press_ = true;
      ++tap_resolution_token_;
    } else {
      reset_counted_taps();
    }
  }
  active_gesture_key_ = source;
  fn_hardware_down_ = true;
  fn_function_key_ = false;
  fn_press_started_at_ = timers_->now();
  const std::uint64_t token = ++fn_press_token_;
  // F13 waits out the whole tap length, so a tap of it never starts a listen and can mean Return
  // instead. Other keys use the press-confirm delay.
  const double delay =
      source == GestureKey::f13 ? detail::FN_MAX_TAP_SECONDS : detail::FN_PRESS_CONFIRM_SECONDS;
  timers_->call_after(delay, [this, token] {
    std::lock_guard lock(gesture_mutex_);
    confirm_press(token);
  });
}

void GlobalHotkeyListener::handle_release(GestureKey reported_source) {
  if (!fn_hardware_down_ && !fn_pressed_) return;
  // With Fn and F13 both accepted, the release of one must not end a press begun by the other.
  if (active_gesture_key_ && *active_gesture_key_ != reported_source) return;
  const GestureKey source = active_gesture_key_.value_or(reported_source);
  fn_hardware_down_ = false;
  const bool function_press = std::exchange(fn_function_key_, false);
  // Voids the pending confirm_press(), so a key let go before its delay does not become a hold.
  ++fn_press_token_;
  const bool ignore_release = std::exchange(fn_lock_ignore_release_, false);
  const bool had_press = fn_press_started_at_.has_value() || fn_pressed_;
  const double now = timers_->now();

  auto arm_release_confirmation = [this] {
    const std::uint64_t token = ++fn_release_token_;
    timers_->call_after(detail::FN_RELEASE_DEBOUNCE_SECONDS, [this, token] {
      std::lock_guard lock(gesture_mutex_);
      confirm_release(token);
    });
  };

  if (fn_latched_) {
    // The press that completed the double tap may still be down when the lock begins; its release,
    // or one within the settle time, must not unlock.
    if (ignore_release || now < fn_lock_settle_until_) {
      if (fn_pressed_) {
        ++fn_release_token_;
        fn_pressed_ = false;
      }
      fn_press_started_at_.reset();
      active_gesture_key_.reset();
      return;
    }
    if (function_press) {
      fn_press_started_at_.reset();
      active_gesture_key_.reset();
      return;
    }
    // An unconfirmed press is a quick tap and unlocks at once; a confirmed one goes through the
    // debounce, and confirm_release() unlocks.
    if (!fn_pressed_) {
      if (had_press) {
        fn_press_started_at_.reset();
        active_gesture_key_.reset();
        stop_locked_listen();
      }
      return;
    }
    arm_release_confirmation();
    return;
  }
  if (!fn_pressed_) {
    if (!function_press && had_press) {
      // The confirming timer can run late, leaving fn_pressed_ false after the tap limit.
      // Measuring the press here keeps it from typing Return or counting towards a lock.
      const bool long_f13 = source == GestureKey::f13 && fn_press_started_at_ &&
                            now - *fn_press_started_at_ > detail::FN_MAX_TAP_SECONDS;
      if (long_f13) {
        reset_counted_taps();
      } else {
        register_fn_tap(source);
      }
    }
    fn_press_started_at_.reset();
    active_gesture_key_.reset();
    return;
  }
  // fn_pressed_ stays true until the timer fires, so a key that bounces keeps its listen: the new
  // press bumps fn_release_token_ and confirm_release() returns early.
  arm_release_confirmation();
}

void GlobalHotkeyListener::confirm_press(std::uint64_t token) {
  if (token != fn_press_token_ || !fn_hardware_down_) return;
  if (fn_function_key_ || fn_pressed_) return;
  fn_pressed_ = true;
  // While locked, the press is only recorded, so that handle_release() can tell it from a quick
  // tap.
  if (fn_latched_) return;
  if (active_gesture_key_ == GestureKey::f13) {
    reset_counted_taps();  // a held F13 is a hold, not a tap
  } else if (fn_double_tap_enabled_ && within(fn_last_tap_at_, detail::FN_DOUBLE_TAP_SECONDS)) {
    // A second press held past the confirm delay locks here, before its release; a quicker one
    // locks in register_fn_tap().
    start_locked_listen();
    return;
  }
  // chord_ knows only the configured name, so an F13 press under a hotkey of "fn" is entered as
  // "fn".
  const std::string key = gesture_key_.value_or("fn");
  if (chord_.press(key)) {
    log_stage(key + " hold confirmed — starting listen");
    queue_action(Action::start);
  }
}

void GlobalHotkeyListener::confirm_release(std::uint64_t token) {
  if (token != fn_release_token_ || !fn_pressed_) return;
  fn_pressed_ = false;
  const double now = timers_->now();
  if (fn_latched_) {
    if (fn_lock_ignore_release_ || now < fn_lock_settle_until_) {
      fn_lock_ignore_release_ = false;
      active_gesture_key_.reset();
    } else {
      stop_locked_listen();
    }
    return;
  }
  // Read after the debounce, so the hold includes that wait.
  const double hold = fn_press_started_at_ ? now - *fn_press_started_at_ : 0.0;
  fn_press_started_at_.reset();
  const std::string key = gesture_key_.value_or("fn");
  if (chord_.release(key)) {
    log_stage(key + " released — stopping listen");
    queue_action(Action::stop);
  }
  // A short confirmed hold has already started and stopped a listen, yet still counts as a tap, so
  // the next one can lock.
  if (fn_double_tap_enabled_ && hold <= detail::FN_MAX_TAP_SECONDS) {
    register_fn_tap(active_gesture_key_.value_or(gesture_key_ ? gesture_kind_ : GestureKey::fn));
  }
  active_gesture_key_.reset();
}

void GlobalHotkeyListener::register_fn_tap(GestureKey source) {
  if (!fn_double_tap_enabled_) return;
  // The two kinds of tap do not mix: each clears the other's record, so one Fn tap and one F13 tap
  // make no double tap.
  if (source == GestureKey::f13) {
    fn_last_tap_at_.reset();
    register_counted_tap();
    return;
  }
  reset_counted_taps();
  if (within(fn_last_tap_at_, detail::FN_DOUBLE_TAP_SECONDS)) {
    start_locked_listen();
  } else {
    fn_last_tap_at_ = timers_->now();
  }
}

void GlobalHotkeyListener::register_counted_tap() {
  bool lock_listening = false;
  {
    std::lock_guard tap_lock(tap_mutex_);
    const double now = timers_->now();
    // The follow-up press was found in time when it went down, so its release may come after the
    // window. Were the window 0.4 s, a tap at 10.0 followed by a press at 10.3 and release at 10.5
    // would still give 2.
    if (counted_followup_press_) {
      tap_count_ = 2;
    } else if (!within(counted_last_tap_at_, detail::FN_DOUBLE_TAP_SECONDS)) {
      tap_count_ = 1;
    } else {
      ++tap_count_;
    }
    counted_followup_press_ = false;
    counted_last_tap_at_ = now;
    const std::uint64_t token = ++tap_resolution_token_;
    if (tap_count_ >= 2) {
      reset_counted_taps();
      lock_listening = true;
    } else {
      // One tap cannot be told from the first of two until the window has passed, so Return waits
      // that long.
      timers_->call_after(detail::FN_DOUBLE_TAP_SECONDS, [this, token] {
        std::lock_guard lock(gesture_mutex_);
        resolve_single_tap(token);
      });
    }
  }
  if (lock_listening) start_locked_listen();
}

void GlobalHotkeyListener::resolve_single_tap(std::uint64_t token) {
  std::lock_guard tap_lock(tap_mutex_);
  // A follow-up press, another tap or a reset has changed the token by now if this tap no longer
  // stands alone.
  if (token != tap_resolution_token_ || tap_count_ != 1) return;
  reset_counted_taps();
  queue_action(Action::type_return);
}

void GlobalHotkeyListener::reset_counted_taps() {
  std::lock_guard tap_lock(tap_mutex_);
  tap_count_ = 0;
  counted_followup_press_ = false;
  counted_last_tap_at_.reset();
  // Voids a resolve_single_tap() already scheduled, so no Return follows a reset.
  ++tap_resolution_token_;
}

void GlobalHotkeyListener::start_locked_listen() {
  if (!gesture_key_) return;
  const bool was_active = chord_.active();
  fn_latched_ = true;
  fn_last_tap_at_.reset();
  // True when the lock begins with the key still down, so that key's release is skipped. After a
  // quick second tap the key is already up, and the settle time alone guards the lock.
  fn_lock_ignore_release_ = fn_hardware_down_;
  fn_lock_settle_until_ = timers_->now() + detail::FN_LOCK_SETTLE_SECONDS;
  if (was_active) return;  // the running listen simply becomes locked
  if (chord_.press(*gesture_key_)) {
    log_stage(*gesture_key_ + " double-tap — locked listen");
    queue_action(Action::start);
  }
}

void GlobalHotkeyListener::stop_locked_listen() {
  fn_latched_ = false;
  fn_last_tap_at_.reset();
  fn_lock_ignore_release_ = false;
  fn_lock_settle_until_ = 0;
  // With the latch cleared too, is_chord_held() turns false, so a start still in the queue is
  // dropped.
  fn_pressed_ = false;
  active_gesture_key_.reset();
  const std::string key = gesture_key_.value_or("fn");
  chord_.release(key);
  log_stage(key + " tap — unlocking listen");
  // Queued whatever chord_.release() returned, unlike in confirm_release(), so unlocking always
  // asks for a stop.
  queue_action(Action::stop);
}

}  // namespace sonavel
