// The gesture machine on a manual clock: each case is a script of key reports at fixed
// milliseconds and the actions it must produce, stamped with the millisecond they ran in.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hotkey/fakes.h"
#include "hotkey/global_hotkey_listener.h"
#include "support/fake_clock.h"

namespace sonavel {
namespace {

using testing::FakeRouteState;

enum class Input {
  press,
  release,
  fn_key,
  fn_changed,
  fn_element,
  function_key,
  media_key,
  cancel
};

// key matters only for press and release, pressed only for fn_key and fn_element; the small
// builders below fill in what their kind needs.
struct Step {
  int at_ms;
  Input input;
  std::string key = {};
  bool pressed = false;
};

Step down(int ms, std::string key) {
  return {ms, Input::press, std::move(key)};
}
Step up(int ms, std::string key) {
  return {ms, Input::release, std::move(key)};
}
// Fn from a key event with a known direction, and one that only says Fn changed.
Step fn_key(int ms, bool pressed) {
  return {ms, Input::fn_key, {}, pressed};
}
Step fn_changed(int ms) {
  return {ms, Input::fn_changed};
}
// A function-row key event is asked the swallow question after its notice; a media key is not.
Step function_key(int ms) {
  return {ms, Input::function_key};
}
Step media_key(int ms) {
  return {ms, Input::media_key};
}
Step hid(int ms, bool pressed) {
  return {ms, Input::fn_element, {}, pressed};
}
Step cancel(int ms) {
  return {ms, Input::cancel};
}

// Runs the listener on a manual clock, one millisecond at a time; due timers fire before the
// reports of the same millisecond, and queued actions run before time moves on.
class GestureHarness {
 public:
  explicit GestureHarness(const std::string& hotkey)
      : route_(std::make_shared<FakeRouteState>()),
        listener_(
            hotkey, [this] { record("start"); }, [this] { record("stop"); },
            [this] { record("return"); }, true, testing::fake_route_factory(route_), &clock_) {
    // A timeout of 0 does not wait for readiness; the fake route's callbacks are already stored
    // when this returns.
    listener_.start(0);
  }

  // The clock moves in 1 ms steps so that each action is stamped with its own time. Both waits
  // matter: the first lets actions from due timers finish before new reports can change the chord,
  // the second lets actions from those reports finish before the clock moves. A step that is out
  // of order or later than until_ms is not reached, which the final check reports.
  void run(const std::vector<Step>& steps, int until_ms) {
    std::size_t next = 0;
    for (int ms = 0; ms <= until_ms; ++ms) {
      clock_.advance_to(ms / 1000.0);
      listener_.wait_for_actions();
      for (; next < steps.size() && steps[next].at_ms == ms; ++next) apply(steps[next]);
      listener_.wait_for_actions();
    }
    ASSERT_EQ(next, steps.size()) << "steps must be in time order";
  }

  // Plays one report the way a route would, straight into the callbacks the listener registered.
  // An ASSERT_ here leaves only apply; the failure is recorded and the run goes on.
  void apply(const Step& step) {
    const KeyboardListenerCallbacks& route = route_->callbacks;
    switch (step.input) {
      case Input::press:
        route.on_press(step.key);
        route.should_swallow();
        break;
      case Input::release:
        route.on_release(step.key);
        route.should_swallow();
        break;
      case Input::fn_key:
      case Input::fn_changed: {
        ASSERT_TRUE(route.on_fn_key) << "this hotkey reads no Fn key events";
        // Stays empty for fn_changed, which means that the direction is unknown rather than up.
        std::optional<bool> pressed;
        if (step.input == Input::fn_key) pressed = step.pressed;
        route.on_fn_key(pressed, {});
        break;
      }
      case Input::function_key:
      case Input::media_key:
        ASSERT_TRUE(route.on_function_key) << "this hotkey ignores the function row";
        route.on_function_key();
        if (step.input == Input::function_key) route.should_swallow();
        break;
      case Input::fn_element:
        ASSERT_TRUE(route.on_fn_element) << "this hotkey reads no HID Fn element";
        route.on_fn_element(step.pressed);
        break;
      case Input::cancel:
        listener_.cancel_active_listen();
        break;
    }
  }

  std::vector<std::string> actions() {
    std::lock_guard lock(mutex_);
    return actions_;
  }
  GlobalHotkeyListener& listener() { return listener_; }

 private:
  void record(const std::string& what) {
    std::lock_guard lock(mutex_);
    // Rounds because seconds held in a double can land just under the whole millisecond, and
    // truncating would stamp the action one too low.
    actions_.push_back(what + "@" + std::to_string(std::lround(clock_.now() * 1000)));
  }

  ManualClock clock_;
  std::shared_ptr<FakeRouteState> route_;
  std::mutex mutex_;
  std::vector<std::string> actions_;
  // Declared last so it is destroyed first, while the clock, mutex and log its callbacks use still
  // exist.
  GlobalHotkeyListener listener_;
};

// locked_at_end and held_at_end are read 1500 ms after the last step. A lock counts as held too,
// so locked cases set both.
struct GestureCase {
  const char* name;
  const char* hotkey;
  std::vector<Step> steps;
  std::vector<std::string> expected;
  bool locked_at_end = false;
  bool held_at_end = false;
};

// For Fn, a press is confirmed after 80 ms and the stop comes 200 ms after release, so down at 0
// and up at 500 give start@80 and stop@700. A second press inside those 200 ms keeps the listen
// going: up 300, down 450, up 1000 stops at 1200. A press released before 80 ms is a tap. Two
// close taps lock on the second release (300 to 350 gives start@350), or at 380 if that press is
// held. Chords skip these delays, starting when complete and stopping at the first release.
std::vector<GestureCase> gesture_cases() {
  // F13 works with longer times: a hold is confirmed after 280 ms, and a tap types Return 450 ms
  // after its release if no second press comes, so up at 100 gives return@550. During a lock, a
  // tap too soon after locking is ignored (530 to 550, locked at 350), a later tap stops on
  // release (850), and a hold stops 200 ms after release (1300 gives 1500). Once the HID element
  // has reported Fn, key events for Fn no longer change it: the change at 20 does not end the
  // press.
  return {
      {"FnTapOf79msStartsNothing", "fn", {down(0, "fn"), up(79, "fn")}, {}},
      {"FnHoldStartsAt80AndStops200AfterRelease",
       "fn",
       {down(0, "fn"), up(500, "fn")},
       {"start@80", "stop@700"}},
      {"FnHeldStillHeldAtEnd", "fn", {down(0, "fn")}, {"start@80"}, false, true},
      {"RepressWithin200msKeepsListening",
       "fn",
       {down(0, "fn"), up(300, "fn"), down(450, "fn"), up(1000, "fn")},
       {"start@80", "stop@1200"}},
      {"TapAt79msThenSecondTapLocks",
       "fn",
       {down(0, "fn"), up(79, "fn"), down(300, "fn"), up(350, "fn")},
       {"start@350"},
       true,
       true},
      {"SecondPressConfirmedInsideWindowLocksAndItsReleaseIsIgnored",
       "fn",
       {down(0, "fn"), up(50, "fn"), down(300, "fn"), up(1000, "fn")},
       {"start@380"},
       true,
       true},
      {"TapsTooFarApartDoNotLock",
       "fn",
       {down(0, "fn"), up(50, "fn"), down(600, "fn"), up(650, "fn")},
       {}},
      {"TapDuringLockSettleIsIgnoredLaterTapUnlocks",
       "fn",
       {down(0, "fn"), up(50, "fn"), down(300, "fn"), up(350, "fn"), down(530, "fn"), up(550, "fn"),
        down(820, "fn"), up(850, "fn")},
       {"start@350", "stop@850"}},
      {"HoldDuringLockStops200AfterRelease",
       "fn",
       {down(0, "fn"), up(50, "fn"), down(300, "fn"), up(350, "fn"), down(900, "fn"),
        up(1300, "fn")},
       {"start@350", "stop@1500"}},
      {"FnPressUsedForFunctionKeyDuringLockIsIgnored",
       "fn",
       {down(0, "fn"), up(50, "fn"), down(300, "fn"), up(350, "fn"), down(900, "fn"),
        function_key(920), up(1000, "fn")},
       {"start@350"},
       true,
       true},
      {"FunctionKeyInsideFirst80msMeansNoListenAndNoTap",
       "fn",
       {down(0, "fn"), function_key(30), up(200, "fn"), down(300, "fn"), up(330, "fn")},
       {}},
      {"MediaKeyInsideFirst80msMeansNoListen",
       "fn",
       {down(0, "fn"), media_key(40), up(400, "fn")},
       {}},
      {"FunctionKeyAfterConfirmationChangesNothing",
       "fn",
       {down(0, "fn"), function_key(120), up(400, "fn")},
       {"start@80", "stop@600"}},
      {"FnChangedTwiceIsAHold", "fn", {fn_changed(0), fn_changed(500)}, {"start@80", "stop@700"}},
      {"FnChangedFlipsTheFnState",
       "fn",
       {fn_changed(0), fn_changed(60), fn_changed(300), fn_changed(360)},
       {"start@360"},
       true,
       true},
      {"FnKeyDownIsAPress", "fn", {fn_key(0, true), fn_key(400, false)}, {"start@80", "stop@600"}},
      {"HidElementOutranksTapEchoes",
       "fn",
       {hid(0, true), fn_changed(20), fn_key(200, true), hid(500, false)},
       {"start@80", "stop@700"}},
      {"F13StaysIndependentOfHid",
       "fn",
       {hid(0, true), hid(40, false), down(200, "f13"), up(300, "f13")},
       {"return@750"}},
      {"LoneF13TapTypesReturnOnce", "fn", {down(0, "f13"), up(100, "f13")}, {"return@550"}},
      {"LoneF13TapWithF13Hotkey", "f13", {down(0, "f13"), up(100, "f13")}, {"return@550"}},
      {"TwoF13TapsLockWithoutReturn",
       "fn",
       {down(0, "f13"), up(100, "f13"), down(300, "f13"), up(400, "f13")},
       {"start@400"},
       true,
       true},
      {"F13TapThenHeldPressIsAHold",
       "fn",
       {down(0, "f13"), up(100, "f13"), down(300, "f13"), up(1000, "f13")},
       {"start@580", "stop@1200"}},
      {"F13HeldStartsAt280", "fn", {down(0, "f13"), up(500, "f13")}, {"start@280", "stop@700"}},
      {"F13TapsFarApartEachTypeReturn",
       "fn",
       {down(0, "f13"), up(100, "f13"), down(700, "f13"), up(790, "f13")},
       {"return@550", "return@1240"}},
      {"OtherTriggerKeyCannotEndThePress",
       "fn",
       {down(0, "fn"), up(30, "f13"), up(400, "fn")},
       {"start@80", "stop@600"}},
      {"CancelDuringLockQueuesNoStopAndNextHoldStartsFresh",
       "fn",
       {down(0, "fn"), up(50, "fn"), down(300, "fn"), up(350, "fn"), cancel(500), down(1000, "fn"),
        up(1500, "fn")},
       {"start@350", "start@1080", "stop@1700"}},
      {"SingleOtherKeyFollowsFnRules",
       "f19",
       {down(0, "f19"), up(50, "f19"), down(300, "f19"), up(350, "f19"), down(900, "f19"),
        up(950, "f19")},
       {"start@350", "stop@950"}},
      {"SingleOtherKeyIgnoresF13", "f19", {down(0, "f13"), up(100, "f13")}, {}},
      {"RightOptionCountsAsOptionHotkey",
       "option",
       {down(0, "option_r"), up(300, "option_r")},
       {"start@80", "stop@500"}},
      {"ChordStartsWhenComplete",
       "ctrl+option",
       {down(0, "ctrl"), down(50, "option"), up(300, "ctrl"), up(310, "option")},
       {"start@50", "stop@300"}},
      {"ChordIgnoresDoubleTaps",
       "ctrl+option",
       {down(0, "ctrl"), up(20, "ctrl"), down(100, "ctrl"), up(120, "ctrl"), down(200, "option"),
        up(220, "option"), down(300, "option"), up(320, "option")},
       {}},
      {"ChordHeldAtEnd",
       "ctrl+option",
       {down(0, "option_r"), down(5, "ctrl_r")},
       {"start@5"},
       false,
       true},
  };
}

// GoogleTest finds this by argument-dependent lookup; without it a failing case would print the
// struct as raw bytes.
void PrintTo(const GestureCase& c, std::ostream* out) {
  *out << c.name;
}

class GestureTable : public ::testing::TestWithParam<GestureCase> {};

TEST_P(GestureTable, ProducesExpectedActions) {
  const GestureCase& c = GetParam();
  GestureHarness harness(c.hotkey);
  const int last = c.steps.empty() ? 0 : c.steps.back().at_ms;
  // The extra 1500 ms outlasts the delays in the table, such as the Return 450 ms after a tap, so
  // late or unwanted actions show up too.
  harness.run(c.steps, last + 1500);
  EXPECT_EQ(harness.actions(), c.expected);
  EXPECT_EQ(harness.listener().is_locked_listen(), c.locked_at_end);
  EXPECT_EQ(harness.listener().is_chord_held(), c.held_at_end);
}

// Case names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Gestures, GestureTable, ::testing::ValuesIn(gesture_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Fn and F13 are the keys with gestures of their own; every other name is a plain key.
TEST(GestureKeys, NamesAndParseRoundTrip) {
  for (GestureKey key : {GestureKey::fn, GestureKey::f13})
    EXPECT_EQ(parse_gesture_key(gesture_key_name(key)), key) << gesture_key_name(key);
  EXPECT_EQ(gesture_key_name(GestureKey::fn), "fn");
  EXPECT_EQ(gesture_key_name(GestureKey::f13), "f13");
  EXPECT_EQ(gesture_key_name(GestureKey::other), "");
  // Near misses such as f1 and f130 show that the whole name has to match, not a prefix.
  for (const char* name : {"", "f12", "f1", "f130", "ctrl_r", "function", "space"})
    EXPECT_EQ(parse_gesture_key(name), GestureKey::other) << name;
}

// The action thread re-checks the chord: a start whose key is already up is dropped, while
// its stop still runs.
TEST(GestureActions, StartIsDroppedWhenChordNoLongerHeld) {
  ManualClock clock;
  auto route = std::make_shared<FakeRouteState>();
  std::mutex mutex;
  std::condition_variable signal;
  bool gate_open = false;
  std::vector<std::string> calls;
  GlobalHotkeyListener listener(
      "ctrl+option",
      [&] {
        // A unique_lock is needed because the wait gives up the mutex while the callback is
        // blocked; the test thread can then read calls and open the gate.
        std::unique_lock lock(mutex);
        calls.push_back("start");
        signal.notify_all();
        signal.wait(lock, [&] { return gate_open; });  // hold the action thread
      },
      [&] {
        std::lock_guard lock(mutex);
        calls.push_back("stop");
      },
      [] {}, true, testing::fake_route_factory(route), &clock);
  listener.start(0);
  auto& cb = route->callbacks;
  cb.on_press("ctrl");
  cb.on_press("option");  // start #1: runs and blocks
  {
    // Start #1 must be inside its callback before ctrl goes up, or the re-check would drop it as
    // well.
    std::unique_lock lock(mutex);
    signal.wait_for(lock, std::chrono::seconds(10), [&] { return !calls.empty(); });
  }
  cb.on_release("ctrl");  // stop #1
  cb.on_press("ctrl");    // start #2, queued behind the blocked one
  cb.on_release("ctrl");  // stop #2: the key is gone before start #2 runs
  {
    std::lock_guard lock(mutex);
    gate_open = true;
  }
  signal.notify_all();
  listener.wait_for_actions();
  std::lock_guard lock(mutex);
  // Behind the blocked start the queue holds stop #1, start #2 and stop #2. When the gate opens
  // ctrl is up, so only start #2 is dropped.
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop", "stop"}));
}

}  // namespace
}  // namespace sonavel
