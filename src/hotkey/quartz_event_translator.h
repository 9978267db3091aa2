#pragma once
// Turns the key events of the macOS route (Quartz tap and AppKit monitors alike) into the
// listener's neutral reports: key names, Fn with its echo filter, function-row notices and
// the swallow answer. Nothing past this class knows Quartz numbers or key codes.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>

#include "hotkey/keyboard_listener.h"
#include "hotkey/quartz_key_events.h"

namespace sonavel {

class QuartzEventTranslator {
 public:
  // Taps and monitors both see one key press: the second Fn event within this is an echo.
  static constexpr double FN_ECHO_SECONDS = 0.05;
  static constexpr int FN_EVENTS_LOG_CAP = 12;

  // `callbacks` must outlive the translator. `now` gives monotonic seconds (empty: the
  // steady clock).
  explicit QuartzEventTranslator(const KeyboardListenerCallbacks& callbacks,
                                 std::function<double()> now = {});

  // One event, already read as type, key code and flags; false asks to swallow it. Called on
  // the route's event thread.
  bool translate(std::int64_t event_type, std::int64_t key_code, std::uint64_t flags,
                 const KeyboardEvent& event);

 private:
  void report_name(std::int64_t event_type, std::int64_t key_code, std::uint64_t flags);
  bool is_fn_echo(std::int64_t event_type, std::int64_t key_code, std::uint64_t flags);
  void report_fn(FnSignal signal, std::int64_t event_type, std::int64_t key_code,
                 std::uint64_t flags);
  void function_key();

  const KeyboardListenerCallbacks& callbacks_;
  std::function<double()> now_;

  std::mutex mutex_;
  std::optional<std::tuple<std::int64_t, std::int64_t, std::uint64_t>> fn_last_signature_;
  double fn_last_at_ = 0;
  int fn_events_logged_ = 0;
};

}  // namespace sonavel
