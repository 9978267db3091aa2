// The recovery panel's Tk window under an X server: placement, rows, Copy through the
// clipboard (read back with xclip) without moving the keyboard focus, Keep, scrolling and
// the close button, driven with xdotool.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "recovery/insertion_recovery.h"
#include "recovery/tk/tk_recovery_window.h"
#include "runtime/tk/tk_main_loop.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;

// The controller and the lifetime test read this same steady clock, so their times can be compared
// and a change of wall-clock time cannot shift a deadline.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class TkRecoveryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    loop_ = TkMainLoop::create();
    if (!loop_) GTEST_SKIP() << "Tk cannot start";
    // The controller works through the loop's interpreter and timers, so the loop has to exist
    // first and outlive it.
    controller_ = std::make_unique<InsertionRecoveryController>(
        tk_recovery_view_factory(loop_->interp()), tk_clipboard_writer(loop_->interp()),
        [this](double delay, std::function<void()> callback) {
          return loop_->schedule(delay, std::move(callback));
        },
        monotonic_seconds);
  }
  // Runs after a skipped SetUp as well, so it must cope with null members. The controller goes
  // before the loop it uses, and the X connection is closed only if a test opened one.
  void TearDown() override {
    controller_.reset();
    if (focus_window_) {
      XDestroyWindow(display_, focus_window_);
      XCloseDisplay(display_);
    }
    loop_.reset();
  }

  // Serves the loop in 20 ms slices and checks after each one, so the condition is first read once
  // the loop has run. Returns false when the limit passes.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      loop_->run_for(20ms);
      if (done()) return true;
    }
    return false;
  }
  // Runs an X client on a worker while the loop keeps serving (the clipboard among others).
  std::string client(const std::string& command) {
    // Written by the worker and polled by the main thread; the output string is read only after
    // the join.
    std::atomic<bool> finished{false};
    std::string out;
    std::thread worker([&] {
      // If the command cannot be started, the output stays empty and the caller's comparison
      // fails.
      if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 256> buf{};
        size_t n = 0;
        while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
        pclose(pipe);
      }
      finished = true;
    });
    run_until([&] { return finished.load(); }, 5000ms);
    worker.join();
    // Gives Tk time to handle the events the client has just caused, such as a click.
    loop_->run_for(60ms);
    return out;
  }
  int tk_int(const std::string& script) { return std::stoi(loop_->eval(script)); }
  // Returns the path of the last matching child of the root window, or an empty string if there is
  // no panel. A new panel gets a new path, so callers look it up again or keep the old one on
  // purpose.
  std::string panel() {
    return loop_->eval("lindex [lsearch -all -inline [winfo children .] .sonavel_recovery*] end");
  }
  // Clicks the middle of a button of the row, found by its canvas tag.
  void click(const std::string& tag, bool press = true) {
    std::string list = panel() + ".list";
    std::string box = loop_->eval(list + " bbox " + tag);
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // A tag that matches nothing has an empty box and fails here. The assertion leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(std::sscanf(box.c_str(), "%d %d %d %d", &x1, &y1, &x2, &y2), 4) << tag;
    // Canvas coordinates become screen coordinates by taking off the scroll offset. With the list
    // at screen y 100 and scrolled by 64, top is 36, and an item at canvas y 80 is found at 116.
    int top = tk_int("winfo rooty " + list) - tk_int("expr {int([" + list + " canvasy 0])}");
    int x = tk_int("winfo rootx " + list) + (x1 + x2) / 2;
    int y = top + (y1 + y2) / 2;
    client("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
           (press ? " click 1" : ""));
  }
  // A plain X window of another client that holds the keyboard focus, as the user's editor.
  unsigned long focus_elsewhere() {
    // A connection of its own makes this window belong to a different X client than Tk.
    display_ = XOpenDisplay(nullptr);
    focus_window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 40, 300, 200, 100, 0,
                                        0, 0xffffff);
    XMapRaised(display_, focus_window_);
    XSync(display_, False);
    // X refuses focus for a window that is not viewable, so the mapping gets time to take effect
    // before the focus is set.
    loop_->run_for(100ms);
    XSetInputFocus(display_, focus_window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    return focus_window_;
  }
  unsigned long focused_window() { return std::stoul(client("xdotool getwindowfocus")); }

  std::unique_ptr<TkMainLoop> loop_;
  std::unique_ptr<InsertionRecoveryController> controller_;
  Display* display_ = nullptr;
  Window focus_window_ = 0;
};

TEST_F(TkRecoveryWindowTest, CopyFillsTheClipboardWithoutTakingTheFocus) {
  unsigned long editor = focus_elsewhere();
  const std::string text = "Exact transcript,\nwith “quotes” and two lines";
  controller_->present(text);
  ASSERT_TRUE(run_until([&] { return tk_int("winfo ismapped " + panel()) == 1; }));
  std::string p = panel();
  EXPECT_EQ(loop_->eval("wm overrideredirect " + p), "1");
  // The panel's left edge sits 380 pixels in from the right of the screen: a width of 1280 gives
  // 900.
  EXPECT_EQ(tk_int("winfo rootx " + p), tk_int("winfo screenwidth .") - 360 - 20);
  EXPECT_EQ(tk_int("winfo rooty " + p), 20);
  EXPECT_EQ(tk_int("winfo height " + p), 158);
  // One line, cut to the text column with an ellipsis.
  std::string preview = loop_->eval(p + ".list itemcget preview1 -text");
  ASSERT_GT(preview.size(), 3u);
  // The ellipsis takes three bytes in UTF-8, hence the size check above and the cut of three here.
  EXPECT_EQ(preview.substr(preview.size() - 3), "…");
  // What precedes the ellipsis must be the start of the folded one-line preview, not of the raw
  // text with its line break.
  EXPECT_EQ(failure_preview(text).rfind(preview.substr(0, preview.size() - 3), 0), 0u);
  ASSERT_EQ(focused_window(), editor);

  click("copy1");
  ASSERT_TRUE(run_until([&] { return controller_->items().at(0).copy_count == 1; }));
  EXPECT_EQ(focused_window(), editor);
  // The panel's process owns the clipboard, so xclip gets an answer only while the loop is being
  // served, which client() takes care of.
  EXPECT_EQ(client("xclip -o -selection clipboard"), text);
  // Only the start is compared, because the seconds after it depend on how long the clicks took.
  EXPECT_EQ(loop_->eval(p + ".list itemcget count1 -text").rfind("Copied · ", 0), 0u);

  click("keep1");
  ASSERT_TRUE(run_until([&] { return controller_->items().at(0).kept; }));
  EXPECT_EQ(focused_window(), editor);
  // A kept row has no countdown, so the full text can be compared.
  EXPECT_EQ(loop_->eval(p + ".list itemcget count1 -text"), "Kept · copied 1×");

  // Pointing at the preview shows the whole text, lines and all.
  click("preview1", false);
  ASSERT_TRUE(run_until([&] { return loop_->eval("winfo exists " + p + ".tip") == "1"; }));
  EXPECT_EQ(loop_->eval(p + ".tip.text cget -text"), text);
  EXPECT_EQ(focused_window(), editor);
}

TEST_F(TkRecoveryWindowTest, RowGoesWithThePanelAfterItsLifetime) {
  // Taken before the row exists, so the measured time cannot come out shorter than the lifetime.
  double start = monotonic_seconds();
  controller_->present("short lived");
  ASSERT_TRUE(run_until([&] { return controller_->has_view(); }));
  std::string p = panel();
  ASSERT_TRUE(run_until([&] { return controller_->pending_count() == 0; }, 15000ms));
  EXPECT_GE(monotonic_seconds() - start, INSERTION_FAILURE_LIFETIME_SECONDS);
  loop_->run_for(50ms);
  EXPECT_EQ(loop_->eval("winfo exists " + p), "0");
}

TEST_F(TkRecoveryWindowTest, FiveRowsScrollAndCloseDiscardsThemAll) {
  for (int i = 1; i <= 5; ++i) controller_->present("row " + std::to_string(i));
  std::string p = panel();
  ASSERT_TRUE(run_until([&] { return tk_int("winfo ismapped " + p + ".scroll") == 1; }));
  EXPECT_EQ(tk_int("winfo height " + p), 350);
  // The newest row, at the bottom, is in view.
  EXPECT_DOUBLE_EQ(std::stod(loop_->eval("lindex [" + p + ".list yview] 1")), 1.0);
  // Moved away from the default place so that the panel made after the close can be seen to start
  // there again.
  loop_->eval("wm geometry " + p + " +300+200");  // as if dragged
  loop_->run_for(50ms);

  std::string head = p + ".head";
  // The box is added to the header's own screen position with no scroll correction, unlike in
  // click().
  std::string box = loop_->eval(head + " bbox close");
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  ASSERT_EQ(std::sscanf(box.c_str(), "%d %d %d %d", &x1, &y1, &x2, &y2), 4);
  client("xdotool mousemove " + std::to_string(tk_int("winfo rootx " + head) + (x1 + x2) / 2) +
         " " + std::to_string(tk_int("winfo rooty " + head) + (y1 + y2) / 2) + " click 1");
  ASSERT_TRUE(run_until([&] { return controller_->pending_count() == 0; }));
  EXPECT_EQ(loop_->eval("winfo exists " + p), "0");

  controller_->present("after the close");
  ASSERT_TRUE(run_until([&] { return tk_int("winfo ismapped " + panel()) == 1; }));
  // A different path shows that a new window was built, and id 6 below that numbering went on past
  // the five discarded rows.
  EXPECT_NE(panel(), p);
  EXPECT_EQ(tk_int("winfo rootx " + panel()), tk_int("winfo screenwidth .") - 360 - 20);
  EXPECT_EQ(tk_int("winfo rooty " + panel()), 20);
  EXPECT_EQ(controller_->items().at(0).id, 6);
}

}  // namespace
}  // namespace sonavel
