/*
 * Turns raw Quartz events into the neutral keyboard callbacks and answers whether the event may go
 * on: true passes it, false swallows it. Each event is first reported by key name; with Fn as a
 * trigger it is then sorted into echo, Fn signal, media key or function-row key. What remains is
 * put to should_swallow. The mutex guards only the echo memory and the log count and is free
 * whenever a callback is called, so a callback may lead back into code that takes it.
 */
#include "hotkey/quartz_event_translator.h"

#include <chrono>
#include <sstream>
#include <utility>

#include "common/log.h"

namespace sonavel {

QuartzEventTranslator::QuartzEventTranslator(const KeyboardListenerCallbacks& callbacks,
                                             std::function<double()> now)
    : callbacks_(callbacks), now_(std::move(now)) {
  if (!now_) {
    // A steady clock keeps changes of the system time from stretching or cutting the echo window.
    now_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
}

bool QuartzEventTranslator::translate(std::int64_t event_type, std::int64_t key_code,
                                      std::uint64_t flags, const KeyboardEvent& event) {
  report_name(event_type, key_code, flags);
  // Fn and the function row only matter when Fn is a trigger. Fn, echo and media events pass
  // without asking, so the swallow answer waits for the next event.
  if (callbacks_.on_fn_key) {
    // The key code is tested first, so events of other keys do not overwrite the remembered Fn
    // signature.
    if (key_code == FN_KEY_CODE && is_fn_echo(event_type, key_code, flags)) return true;
    const FnSignal signal = fn_signal_from_event(event_type, key_code, flags);
    if (signal != FnSignal::none) {
      report_fn(signal, event_type, key_code, flags);
      return true;
    }
    if (event_type == EVENT_SYSTEM_DEFINED) {
      if (system_defined_is_function_family(event)) function_key();
      return true;
    }
    // Unlike the cases above this one does not return: the key has been reported by name and may
    // have to be swallowed.
    if ((event_type == EVENT_KEY_DOWN || event_type == EVENT_KEY_UP) &&
        is_function_row_key_code(key_code)) {
      function_key();
    }
  }
  return !(callbacks_.should_swallow && callbacks_.should_swallow());
}

void QuartzEventTranslator::report_name(std::int64_t event_type, std::int64_t key_code,
                                        std::uint64_t flags) {
  const auto named = interpret_quartz_event(event_type, key_code, flags);
  if (!named) return;
  const auto& callback = named->pressed ? callbacks_.on_press : callbacks_.on_release;
  if (callback) callback(named->name);
}

bool QuartzEventTranslator::is_fn_echo(std::int64_t event_type, std::int64_t key_code,
                                       std::uint64_t flags) {
  const double now = now_();
  const auto signature = std::make_tuple(event_type, key_code, flags);
  std::lock_guard lock(mutex_);
  // An echo matches in type, code and flags and comes within the window, its end included. The
  // time is refreshed for echoes too: repeats at 0, 0.8 and 1.6 windows are all dropped after the
  // first, since each is measured from the one before.
  const bool echo = fn_last_signature_ == signature && now - fn_last_at_ <= FN_ECHO_SECONDS;
  fn_last_signature_ = signature;
  fn_last_at_ = now;
  return echo;
}

void QuartzEventTranslator::report_fn(FnSignal signal, std::int64_t event_type,
                                      std::int64_t key_code, std::uint64_t flags) {
  std::optional<bool> pressed;
  // For a bare change pressed stays empty, which tells the listener to flip its own Fn state.
  if (signal != FnSignal::changed) pressed = signal == FnSignal::down;
  // The line names the state the listener goes with, so it is written from inside its turn.
  callbacks_.on_fn_key(pressed, [&](bool down) {
    {
      std::lock_guard lock(mutex_);
      if (fn_events_logged_ >= FN_EVENTS_LOG_CAP) return;
      ++fn_events_logged_;
    }
    std::ostringstream line;
    line << "raw Fn event type=" << event_type << " code=" << key_code << " flags=0x" << std::hex
         << flags << " pressed=" << (down ? "True" : "False");
    log_stage(line.str());
  });
}

void QuartzEventTranslator::function_key() {
  if (callbacks_.on_function_key) callbacks_.on_function_key();
}

}  // namespace sonavel
