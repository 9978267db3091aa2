// Start, readiness, retry, route configuration and event suppression of the hotkey listener,
// against a fake OS route.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hotkey/fakes.h"
#include "hotkey/global_hotkey_listener.h"
#include "support/fake_clock.h"

namespace sonavel {
namespace {

using testing::FakeRouteState;

// Collects what callbacks did on other threads, under its mutex. The closures from record() hold a
// pointer to the recorder, so tests declare it before the listener and it outlives the listener.
struct Recorder {
  std::mutex mutex;
  std::condition_variable signal;
  std::vector<std::string> calls;
  std::thread::id ready_thread;
  bool ready_called = false;

  GlobalHotkeyListener::Callback record(std::string what) {
    return [this, what] {
      std::lock_guard lock(mutex);
      calls.push_back(what);
    };
  }
};

// Trimming leaves no key in this text, so the constructor itself throws and nothing is ever
// started.
TEST(HotkeyListenerLifecycle, EmptyHotkeyIsRefused) {
  EXPECT_THROW(GlobalHotkeyListener(" + ", {}, {}, [] {}), HotkeyError);
}

TEST(HotkeyListenerLifecycle, StartWithoutWaitingReportsReadyLaterOnItsOwnThread) {
  ManualClock clock;
  auto route = std::make_shared<FakeRouteState>();
  Recorder recorder;
  GlobalHotkeyListener listener(
      "fn", {}, {}, [] {}, true, testing::fake_route_factory(route), &clock);
  bool live_at_ready = false;
  // A timeout of 0 returns false even though the fake is ready at once: the result says only
  // whether readiness was seen within the wait.
  EXPECT_FALSE(listener.start(0, [&] {
    std::lock_guard lock(recorder.mutex);
    recorder.ready_called = true;
    recorder.ready_thread = std::this_thread::get_id();
    live_at_ready = listener.is_live();
    recorder.signal.notify_all();
  }));
  // Holding this lock also makes it valid to read ready_thread and live_at_ready, which the
  // callback wrote under the same mutex.
  std::unique_lock lock(recorder.mutex);
  ASSERT_TRUE(recorder.signal.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return recorder.ready_called; }));
  EXPECT_NE(recorder.ready_thread, std::this_thread::get_id());
  EXPECT_TRUE(live_at_ready);
  EXPECT_EQ(listener.backend_name(), "fake");
}

TEST(HotkeyListenerLifecycle, StartWaitsForReadyWithinTheTimeout) {
  ManualClock clock;
  auto route = std::make_shared<FakeRouteState>();
  GlobalHotkeyListener listener(
      "fn", {}, {}, [] {}, true, testing::fake_route_factory(route), &clock);
  EXPECT_TRUE(listener.start(10.0));
}

TEST(HotkeyListenerLifecycle, RouteThatNeverReadiesTimesOutAndStopStillReturns) {
  ManualClock clock;
  auto route = std::make_shared<FakeRouteState>();
  // The fake's wait() now blocks until stop() sets stopped.
  route->ready_on_start = false;
  GlobalHotkeyListener listener(
      "fn", {}, {}, [] {}, true, testing::fake_route_factory(route), &clock);
  EXPECT_FALSE(listener.start(0.02));
  listener.stop();  // joins the ready waiter, which the stopped route releases
  EXPECT_FALSE(listener.is_live());
}

TEST(HotkeyListenerLifecycle, NoRouteMeansNotLiveAndNoRetry) {
  ManualClock clock;
  // The factory gives a null route. Retry has to cope with that both before and after start, and
  // start has to return.
  GlobalHotkeyListener listener(
      "fn", {}, {}, [] {}, true, [](KeyboardListenerCallbacks) { return nullptr; }, &clock);
  EXPECT_FALSE(listener.retry_os_listener());
  EXPECT_FALSE(listener.start(0));
  EXPECT_FALSE(listener.is_live());
  EXPECT_FALSE(listener.retry_os_listener());
}

TEST(HotkeyListenerLifecycle, RetryAsksTheRouteToInstallAgain) {
  ManualClock clock;
  auto route = std::make_shared<FakeRouteState>();
  // The route becomes ready but is not installed, so being ready and being live are separate
  // things. The retry sets created from created_after_retry, true by default; the count of 1 shows
  // that start does not retry by itself.
  route->created = false;
  GlobalHotkeyListener listener(
      "fn", {}, {}, [] {}, true, testing::fake_route_factory(route), &clock);
  listener.start(0);
  EXPECT_FALSE(listener.is_live());
  EXPECT_TRUE(listener.retry_os_listener());
  EXPECT_TRUE(listener.is_live());
  EXPECT_EQ(route->retries, 1);
}

TEST(HotkeyListenerLifecycle, RouteIsConfiguredFromTheHotkey) {
  struct Case {
    const char* hotkey;
    bool request_permissions;
    bool prefer_filtering;
    bool reads_fn;
  };
  // Only a hotkey that is Fn or F13 alone reads the Fn sources and prefers filtering. fn+space
  // contains Fn but is a chord, so it gets neither. F13 in capitals shows that the name is
  // normalised before the choice.
  const Case cases[] = {
      {"fn", true, true, true},         {"F13", false, true, true},
      {"f19", true, false, false},      {"ctrl+option", true, false, false},
      {"fn+space", true, false, false},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    auto route = std::make_shared<FakeRouteState>();
    GlobalHotkeyListener listener(
        c.hotkey, {}, {}, [] {}, c.request_permissions, testing::fake_route_factory(route), &clock);
    listener.start(0);
    EXPECT_EQ(route->callbacks.prefer_filtering, c.prefer_filtering) << c.hotkey;
    EXPECT_EQ(route->callbacks.request_permissions, c.request_permissions) << c.hotkey;
    // An unset callback is how the listener says it has no use for that kind of report.
    EXPECT_EQ(static_cast<bool>(route->callbacks.on_fn_element), c.reads_fn) << c.hotkey;
    EXPECT_EQ(static_cast<bool>(route->callbacks.on_fn_key), c.reads_fn) << c.hotkey;
    EXPECT_EQ(static_cast<bool>(route->callbacks.on_function_key), c.reads_fn) << c.hotkey;
    EXPECT_TRUE(route->callbacks.should_swallow) << c.hotkey;
  }
}

// Each named report is followed by the swallow question for the same event.
TEST(HotkeyListenerSuppression, TriggerAndChordKeysAreSwallowed) {
  struct Report {
    bool pressed;
    const char* key;
    bool passes;
  };
  struct Case {
    const char* hotkey;
    std::vector<Report> reports;
  };
  // In the chord, ctrl passes because the chord is not complete yet, and option is swallowed
  // because it completes it. Each release follows its own press, so the option release is
  // swallowed and the ctrl release passes; an application that saw a key go down also sees it come
  // up. The unrelated a passes even while the chord is held.
  const Case cases[] = {
      {"fn", {{true, "f13", false}, {false, "f13", false}, {true, "a", true}, {false, "a", true}}},
      {"f19", {{true, "f19", false}, {true, "f13", true}}},
      {"ctrl+option",
       {{true, "ctrl", true},
        {true, "option", false},
        {true, "a", true},
        {false, "a", true},
        {false, "option", false},
        {false, "ctrl", true}}},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    auto route = std::make_shared<FakeRouteState>();
    GlobalHotkeyListener listener(
        c.hotkey, {}, {}, [] {}, true, testing::fake_route_factory(route), &clock);
    listener.start(0);
    for (const auto& r : c.reports) {
      if (r.pressed) {
        route->callbacks.on_press(r.key);
      } else {
        route->callbacks.on_release(r.key);
      }
      // Asked right after the report, because the answer belongs to the latest one.
      EXPECT_EQ(route->callbacks.should_swallow(), !r.passes)
          << c.hotkey << " " << (r.pressed ? "down " : "up ") << r.key;
    }
  }
}

// Once ready, the hotkey is checked against the keys the keyboard has. A default Fn without
// Fn or F13 gains right Ctrl as its hold key; any other missing key is reported.
TEST(HotkeyListenerKeymap, MissingKeysAreReportedAndFnFallsBackToRightCtrl) {
  struct Case {
    const char* hotkey;
    std::optional<std::set<std::string>> keyboard;
    std::vector<std::string> missing;
    bool right_ctrl_holds;
  };
  // Has right Ctrl but neither Fn nor F13, which is what brings in the fallback.
  const std::set<std::string> plain = {"a", "ctrl", "ctrl_r", "space", "shift"};
  const Case cases[] = {
      {"fn", plain, {}, true},          {"fn", std::set<std::string>{"ctrl_r", "f13"}, {}, false},
      {"fn", std::nullopt, {}, false},  // a route that cannot tell changes nothing
      {"f13", plain, {"f13"}, false},   {"ctrl+f19+space", plain, {"f19"}, false},
      {"ctrl+space", plain, {}, false},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    auto route = std::make_shared<FakeRouteState>();
    route->key_names = c.keyboard;
    Recorder recorder;
    GlobalHotkeyListener listener(
        c.hotkey, recorder.record("start"), recorder.record("stop"), [] {}, true,
        testing::fake_route_factory(route), &clock);
    // The keymap check happens once the route is ready, so the test has to wait; with a timeout of
    // 0 missing_keys could be read too early.
    ASSERT_TRUE(listener.start(5.0)) << c.hotkey;
    EXPECT_EQ(listener.missing_keys(), c.missing) << c.hotkey;

    route->callbacks.on_press("ctrl_r");
    // 200 ms is past the confirmation time of the fallback hold key. For ctrl+space the same press
    // counts as ctrl, but the chord still lacks space.
    clock.advance(0.2);
    EXPECT_EQ(listener.is_chord_held(), c.right_ctrl_holds) << c.hotkey;
    // Lets the start run while the key is down; the action thread drops a start whose chord is
    // already released.
    listener.wait_for_actions();
    route->callbacks.on_release("ctrl_r");
    // Goes past the 200 ms between the release and its stop.
    clock.advance(0.5);
    listener.wait_for_actions();
    const std::vector<std::string> expected =
        c.right_ctrl_holds ? std::vector<std::string>{"start", "stop"} : std::vector<std::string>{};
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.calls, expected) << c.hotkey;
  }
}

// An Fn event without a direction flips the listener's own Fn state; `settled` hears the
// state it goes with.
TEST(HotkeyListenerFnKey, SettledStateFollowsTheListenersFnState) {
  ManualClock clock;
  auto route = std::make_shared<FakeRouteState>();
  GlobalHotkeyListener listener(
      "fn", {}, {}, [] {}, true, testing::fake_route_factory(route), &clock);
  listener.start(0);
  // Starting from up, the six reports give: flip to down, flip to up, down, still down, up, flip
  // to down.
  const std::optional<bool> reports[] = {std::nullopt, std::nullopt, true,
                                         true,         false,        std::nullopt};
  std::vector<bool> settled;
  for (const auto& pressed : reports) {
    route->callbacks.on_fn_key(pressed, [&](bool down) { settled.push_back(down); });
  }
  EXPECT_EQ(settled, (std::vector<bool>{true, false, true, true, false, true}));
}

TEST(HotkeyListenerStop, QueuedActionsRunButNothingAfterStop) {
  ManualClock clock;
  auto route = std::make_shared<FakeRouteState>();
  Recorder recorder;
  GlobalHotkeyListener listener(
      "ctrl+option", recorder.record("start"), recorder.record("stop"), [] {}, true,
      testing::fake_route_factory(route), &clock);
  listener.start(0);
  route->callbacks.on_press("ctrl");
  route->callbacks.on_press("option");
  listener.wait_for_actions();  // start runs while the chord is still held
  route->callbacks.on_release("ctrl");
  // The stop action from the release above may still be queued; stop() has to let it run, and the
  // late press below must then add nothing.
  listener.stop();
  route->callbacks.on_press("ctrl");  // a late report from a route that is going away
  listener.wait_for_actions();
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"start", "stop"}));
  EXPECT_TRUE(route->stopped);
}

TEST(HotkeyListenerStop, StopClearsALock) {
  ManualClock clock;
  auto route = std::make_shared<FakeRouteState>();
  GlobalHotkeyListener listener(
      "fn", {}, {}, [] {}, true, testing::fake_route_factory(route), &clock);
  listener.start(0);
  // Taps at 0 to 50 ms and 300 to 350 ms are close enough to lock on the second release.
  for (double at : {0.0, 0.3}) {
    clock.advance_to(at);
    route->callbacks.on_press("fn");
    clock.advance_to(at + 0.05);
    route->callbacks.on_release("fn");
  }
  ASSERT_TRUE(listener.is_locked_listen());
  listener.stop();
  EXPECT_FALSE(listener.is_locked_listen());
}

}  // namespace
}  // namespace sonavel
