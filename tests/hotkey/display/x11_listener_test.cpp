// The real X11 listener and the XTest Return on the test's own X server, driven by xdotool.
// Everything waits on conditions with generous deadlines; nothing depends on a short sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/subprocess.h"
#include "hotkey/global_hotkey_listener.h"
#include "hotkey/x11/x11_keyboard_listener.h"

// Xlib last: its macros (None, Bool, Status) break gtest headers included after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace sonavel {
namespace {

// Upper bound for waits that are expected to succeed. They return as soon as their condition
// holds, so a passing run rarely spends it.
constexpr auto kDeadline = std::chrono::seconds(10);

// ASSERT_ returns from this helper only. Called from a test body, a failing tool is recorded as
// fatal, but the test itself goes on to its next line.
void run_tool(const std::vector<std::string>& argv) {
  ProcessResult result = run_process(argv);
  ASSERT_TRUE(result.started) << result.error;
  ASSERT_EQ(result.exit_status, 0) << argv[0] << ": " << result.standard_error;
}

// A small window of the test's own that keeps keyboard focus and records Return presses.
class FocusWindow {
 public:
  // When the server can't be reached, display_ stays null and open() is false. Tests assert open()
  // before any other call, because the Xlib calls below need a real connection.
  FocusWindow() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 10, 10, 200, 100, 0,
                                  BlackPixel(display_, screen), WhitePixel(display_, screen));
    // The masks are chosen before mapping. Without StructureNotifyMask already in place the
    // MapNotify would not be delivered and the loop below would block for good.
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    do {
      XNextEvent(display_, &event);
    } while (event.type != MapNotify);
    // Focus can only go to a viewable window, otherwise the server answers BadMatch, hence the
    // wait for MapNotify. The XSync then holds until the server has handled the request, so keys
    // sent later by a separate xdotool process find the focus here.
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~FocusWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // Drains the events queued so far without blocking and adds to both running totals, so
  // hotkey_presses_ is only as fresh as the last call here.
  int returns_seen() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != KeyPress) continue;
      // Index 0 is the unshifted symbol of the key, so held modifiers or Num Lock do not change
      // what is counted.
      const KeySym sym = XLookupKeysym(&event.xkey, 0);
      if (sym == XK_Return) ++returns_;
      if (sym == XK_F13 || sym == XK_space) ++hotkey_presses_;
    }
    return returns_;
  }
  // Presses of F13 or Space that reached the window.
  int hotkey_presses_seen() {
    returns_seen();
    return hotkey_presses_;
  }
  Display* display() const { return display_; }

  bool wait_for_returns(int count) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (returns_seen() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return returns_seen() >= count;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  int returns_ = 0;
  int hotkey_presses_ = 0;
};

// Ordered record of callback results, filled on other threads and read on the test thread, so
// access goes through the mutex.
class ActionLog {
 public:
  void add(const std::string& action) {
    {
      std::lock_guard lock(mutex_);
      actions_.push_back(action);
    }
    signal_.notify_all();
  }
  // Returns true as soon as at least count actions exist, counted from the start of the log, and
  // false at the limit. Tests also expect false with a short limit to show that nothing further
  // happened.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds limit = kDeadline) {
    std::unique_lock lock(mutex_);
    return signal_.wait_for(lock, limit, [&] { return actions_.size() >= count; });
  }
  std::vector<std::string> actions() {
    std::lock_guard lock(mutex_);
    return actions_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  std::vector<std::string> actions_;
};

class X11ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no DISPLAY";
    // F13 is absent from the default keymap.
    run_tool({"xmodmap", "-e", "keycode 191 = F13"});
  }

  // Waits up to ten seconds for the route to be ready. The callbacks point into this fixture, so
  // the returned listener must be destroyed before it, as a local in the test body is. EXPECT_ is
  // used because ASSERT_ cannot return from a non-void function.
  std::unique_ptr<GlobalHotkeyListener> make_listener(const std::string& hotkey) {
    auto listener = std::make_unique<GlobalHotkeyListener>(
        hotkey, [this] { log_.add("start"); }, [this] { log_.add("stop"); },
        [] { post_return_key_x11(); }, true,
        [](KeyboardListenerCallbacks callbacks) {
          return make_x11_keyboard_listener(std::move(callbacks));
        });
    EXPECT_TRUE(listener->start(10.0));
    EXPECT_TRUE(listener->is_live());
    EXPECT_EQ(listener->backend_name(), "xinput2");
    return listener;
  }

  // Shared by all listeners of one test, so counts carry on from one listener to the next.
  ActionLog log_;
};

TEST_F(X11ListenerTest, HoldingF13StartsThenStops) {
  auto listener = make_listener("fn");
  run_tool({"xdotool", "keydown", "F13"});
  ASSERT_TRUE(log_.wait_for_count(1));
  EXPECT_TRUE(listener->is_chord_held());
  EXPECT_FALSE(log_.wait_for_count(2, std::chrono::milliseconds(600)));
  EXPECT_TRUE(listener->is_chord_held());
  run_tool({"xdotool", "keyup", "F13"});
  ASSERT_TRUE(log_.wait_for_count(2));
  EXPECT_EQ(log_.actions(), (std::vector<std::string>{"start", "stop"}));
}

// The server hands out doubled raw presses and releases (auto-repeat, or a client pressing a
// key that is already down): the route reports each key going down and up once.
TEST_F(X11ListenerTest, DoubledRawPressesAndReleasesReportOnce) {
  ActionLog keys;
  KeyboardListenerCallbacks callbacks;
  callbacks.on_press = [&](const std::string& key) { keys.add("down " + key); };
  callbacks.on_release = [&](const std::string& key) { keys.add("up " + key); };
  auto route = make_x11_keyboard_listener(std::move(callbacks));
  route->start();
  route->wait();
  ASSERT_TRUE(route->created());
  run_tool({"xdotool", "keydown", "F13", "keydown", "F13", "keyup", "F13", "keyup", "F13"});
  ASSERT_TRUE(keys.wait_for_count(2));
  EXPECT_FALSE(keys.wait_for_count(3, std::chrono::milliseconds(400)));
  EXPECT_EQ(keys.actions(), (std::vector<std::string>{"down f13", "up f13"}));
  route->stop();
}

TEST_F(X11ListenerTest, TwoQuickTapsLockAndALaterTapUnlocks) {
  auto listener = make_listener("fn");
  run_tool({"xdotool", "key", "--delay", "40", "F13", "F13"});
  ASSERT_TRUE(log_.wait_for_count(1));
  EXPECT_TRUE(listener->is_locked_listen());
  EXPECT_TRUE(listener->is_chord_held());
  // Taps inside the settle time after locking are ignored, so tap until the lock lets go.
  for (int attempt = 0; attempt < 10 && log_.actions().size() < 2; ++attempt) {
    run_tool({"xdotool", "key", "F13"});
    log_.wait_for_count(2, std::chrono::milliseconds(1000));
  }
  EXPECT_EQ(log_.actions(), (std::vector<std::string>{"start", "stop"}));
  EXPECT_FALSE(listener->is_locked_listen());
}

TEST_F(X11ListenerTest, LoneF13TapTypesReturnIntoTheFocusedWindow) {
  FocusWindow window;
  ASSERT_TRUE(window.open());
  auto listener = make_listener("fn");
  run_tool({"xdotool", "key", "F13"});
  // Return is posted only after the double-tap window has passed without a second tap, so it has
  // to be waited for.
  EXPECT_TRUE(window.wait_for_returns(1));
  EXPECT_TRUE(log_.actions().empty());
}

// The hotkey is heard but kept from the window in front: held F13 with its auto-repeats, and
// the last key of a chord, with Num Lock on too.
TEST_F(X11ListenerTest, TheHotkeyNeverReachesTheFocusedWindow) {
  FocusWindow window;
  ASSERT_TRUE(window.open());
  {
    auto listener = make_listener("fn");
    run_tool({"xdotool", "keydown", "F13"});
    ASSERT_TRUE(log_.wait_for_count(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // auto-repeat begins
    run_tool({"xdotool", "keyup", "F13"});
    ASSERT_TRUE(log_.wait_for_count(2));
  }
  {
    auto listener = make_listener("ctrl+space");
    // The second Num_Lock press puts the lock state back. The log already holds two actions from
    // the first block, so this chord is complete at four.
    run_tool({"xdotool", "key", "--delay", "200", "Num_Lock", "ctrl+space", "Num_Lock"});
    ASSERT_TRUE(log_.wait_for_count(4));
  }
  EXPECT_EQ(log_.actions(), (std::vector<std::string>{"start", "stop", "start", "stop"}));
  EXPECT_EQ(window.hotkey_presses_seen(), 0);
}

// A key another program has grabbed cannot be kept: the route says so instead of ignoring it.
TEST_F(X11ListenerTest, AHotkeyAnotherProgramHoldsIsReported) {
  FocusWindow other;
  ASSERT_TRUE(other.open());
  run_tool({"xmodmap", "-e", "keycode 192 = F14"});
  const KeyCode f14 = XKeysymToKeycode(other.display(), XK_F14);
  // Zero means no key carries F14, and zero is also AnyKey, which would turn the grab below into
  // one for the whole keyboard.
  ASSERT_NE(f14, 0);
  XGrabKey(other.display(), f14, 0, DefaultRootWindow(other.display()), False, GrabModeAsync,
           GrabModeAsync);
  // The grab must be in force at the server before the route connects and asks for the same key,
  // or the route could win it.
  XSync(other.display(), False);
  ActionLog shared;
  KeyboardListenerCallbacks callbacks;
  callbacks.hotkey_chords = {{"f14"}};
  callbacks.on_hotkey_shared = [&](const std::string& why) { shared.add(why); };
  auto route = make_x11_keyboard_listener(std::move(callbacks));
  route->start();
  route->wait();
  ASSERT_TRUE(shared.wait_for_count(1));
  EXPECT_EQ(shared.actions().front(),
            "another program holds f14, so it also reaches the application in front");
  route->stop();
}

TEST_F(X11ListenerTest, ChordOfCtrlAndAltStartsAndStops) {
  auto listener = make_listener("ctrl+option");
  run_tool({"xdotool", "keydown", "ctrl", "keydown", "alt"});
  ASSERT_TRUE(log_.wait_for_count(1));
  run_tool({"xdotool", "keyup", "alt", "keyup", "ctrl"});
  ASSERT_TRUE(log_.wait_for_count(2));
  EXPECT_EQ(log_.actions(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(X11ListenerTest, KeymapChangedAfterStartIsFollowed) {
  // Takes F14 off keycode 192 first, in case an earlier test on the same server left it there; the
  // listener then starts before that mapping exists.
  run_tool({"xmodmap", "-e", "keycode 192 ="});
  auto listener = make_listener("f14");
  run_tool({"xmodmap", "-e", "keycode 192 = F14"});
  run_tool({"xdotool", "keydown", "F14"});
  ASSERT_TRUE(log_.wait_for_count(1));
  run_tool({"xdotool", "keyup", "F14"});
  ASSERT_TRUE(log_.wait_for_count(2));
  EXPECT_EQ(log_.actions(), (std::vector<std::string>{"start", "stop"}));
}

// A plain TEST instead of the fixture, so it runs without DISPLAY as well. wait() must return even
// though no connection can be made, and the Return helper reports failure through its result.
TEST(X11ListenerWithoutDisplay, ComesUpReadyButNotLive) {
  auto listener = make_x11_keyboard_listener({}, "127.0.0.1:987");
  listener->start();
  listener->wait();
  EXPECT_FALSE(listener->created());
  EXPECT_EQ(listener->backend_name(), "");
  listener->stop();
  EXPECT_FALSE(post_return_key_x11("127.0.0.1:987"));
}

}  // namespace
}  // namespace sonavel
