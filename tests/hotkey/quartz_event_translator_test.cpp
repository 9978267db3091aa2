// Quartz and AppKit events into the listener's neutral reports, against a recording listener
// that keeps its own Fn state the way the gesture machine does.
#include "hotkey/quartz_event_translator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hotkey/quartz_fakes.h"

namespace sonavel {
namespace {

using testing::FakeKeyboardEvent;

// The helpers below fill these fields by position, so a new field belongs at the end. With
// media_key_type left at -1, send() leaves subtype and data1 at zero.
struct Event {
  int at_ms;
  std::int64_t type;
  std::int64_t code = 0;
  std::uint64_t flags = 0;
  std::int64_t media_key_type = -1;  // system-defined events only
};

Event flags_changed(int ms, std::uint64_t flags, std::int64_t code = 63) {
  return {ms, EVENT_FLAGS_CHANGED, code, flags};
}
Event key(int ms, std::int64_t type, std::int64_t code) {
  return {ms, type, code};
}
Event media(int ms, std::int64_t key_type) {
  return {ms, EVENT_SYSTEM_DEFINED, 0, 0, key_type};
}

// Every question is answered "swallow", so "pass" marks an event that was never asked.
class Recorder {
 public:
  // Without an Fn trigger the two Fn callbacks stay empty, which puts the translator in its other
  // mode: no event is singled out as Fn or function row, and each one is asked.
  explicit Recorder(bool fn_trigger) {
    callbacks_.on_press = [this](const std::string& k) { journal.push_back("+" + k); };
    callbacks_.on_release = [this](const std::string& k) { journal.push_back("-" + k); };
    callbacks_.should_swallow = [this] {
      journal.push_back("?");
      return true;
    };
    if (!fn_trigger) return;
    callbacks_.on_fn_key = [this](std::optional<bool> pressed,
                                  const std::function<void(bool)>& settled) {
      journal.push_back(!pressed ? "fn~" : *pressed ? "fn+" : "fn-");
      // No value means the key changed without saying which way, so the stored state flips. The
      // new state goes back through settled, which is how the raw Fn log line learns what to print
      // as pressed.
      fn_down_ = pressed.value_or(!fn_down_);
      if (settled) settled(fn_down_);
    };
    callbacks_.on_function_key = [this] { journal.push_back("row"); };
  }

  void send(const Event& e) {
    // The clock lambda reads now_ms_, so it must be set before translate() is called.
    now_ms_ = e.at_ms;
    FakeKeyboardEvent event;
    event.event_type = e.type;
    event.code = e.code;
    event.modifier_flags = e.flags;
    if (e.media_key_type >= 0) {
      event.event_subtype = 8;
      event.event_data1 = e.media_key_type << 16;
    }
    if (translator_.translate(e.type, e.code, e.flags, event)) journal.push_back("pass");
  }

  std::vector<std::string> journal;

 private:
  // Declared before translator_, which is built from it. The constructor body assigns the
  // callbacks after that, so the translator has to see later changes to this object.
  KeyboardListenerCallbacks callbacks_;
  bool fn_down_ = false;
  int now_ms_ = 0;
  QuartzEventTranslator translator_{callbacks_, [this] { return now_ms_ / 1000.0; }};
};

TEST(QuartzEventTranslator, EventsBecomeNeutralReports) {
  struct Case {
    const char* name;
    bool fn_trigger;
    std::vector<Event> events;
    std::vector<std::string> expected;
  };
  // In the echo row the event at 0 reports, 50 is dropped but restarts the window, 100 is again 50
  // ms after the last event, and 151 is 51 ms after it and reports. Dropped echoes still pass.
  const Case cases[] = {
      {"EchoWithin50msIsDroppedAndRestartsTheWindow",
       true,
       {flags_changed(0, 0), flags_changed(50, 0), flags_changed(100, 0), flags_changed(151, 0)},
       {"fn~", "pass", "pass", "pass", "fn~", "pass"}},
      {"FnFlagIsDownAndKeyUpIsUp",
       true,
       {flags_changed(0, FLAG_SECONDARY_FN), key(10, EVENT_KEY_UP, 63),
        key(20, EVENT_KEY_DOWN, 63)},
       {"fn+", "pass", "fn-", "pass", "fn+", "pass"}},
      {"FunctionRowIsNoticedThenAskedButF13IsNot",
       true,
       {key(0, EVENT_KEY_DOWN, 122), key(10, EVENT_KEY_UP, 122), key(20, EVENT_KEY_DOWN, 105),
        key(30, EVENT_KEY_DOWN, 0)},
       {"+f1", "row", "?", "-f1", "row", "?", "+f13", "?", "+a", "?"}},
      {"MediaKeysAreNoticedAndNeverAsked",
       true,
       {media(0, 7), media(10, 4)},
       {"row", "pass", "pass"}},
      {"ModifiersAreNamed", true, {flags_changed(0, FLAG_SHIFT, 56)}, {"+shift", "?"}},
      {"WithoutAnFnTriggerEveryEventIsAsked",
       false,
       {flags_changed(0, 0), flags_changed(10, 0), key(20, EVENT_KEY_DOWN, 122), media(30, 7)},
       {"?", "?", "+f1", "?", "?"}},
  };
  for (const auto& c : cases) {
    Recorder recorder(c.fn_trigger);
    ::testing::internal::CaptureStderr();
    for (const auto& e : c.events) recorder.send(e);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder.journal, c.expected) << c.name;
  }
}

TEST(QuartzEventTranslator, RawFnLinesNameTheSettledStateAndStopAtTwelve) {
  Recorder recorder(true);
  ::testing::internal::CaptureStderr();
  recorder.send(flags_changed(0, FLAG_SECONDARY_FN | 0x100));
  // Steps of 100 ms stay clear of the 50 ms echo window, so all 14 events are reported and the log
  // stops on its own limit.
  for (int i = 1; i < 14; ++i) recorder.send(flags_changed(i * 100, 0));
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::string expected =
      "[brimble-dictate] raw Fn event type=12 code=63 flags=0x800100 pressed=True\n";
  for (int i = 1; i < 12; ++i) {
    // The first event settled on down and a zero flag word only toggles, so odd steps print False
    // and even ones True.
    expected += std::string("[brimble-dictate] raw Fn event type=12 code=63 flags=0x0 pressed=") +
                (i % 2 == 1 ? "False" : "True") + "\n";
  }
  EXPECT_EQ(log, expected);
  // Each event adds an Fn entry and a pass: 14 times 2.
  EXPECT_EQ(recorder.journal.size(), 28u);  // every event still reported
}

}  // namespace
}  // namespace sonavel
