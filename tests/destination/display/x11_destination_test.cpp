// The X11 destination adapter against windows of the test's own (needs a display; skipped
// without one).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "destination/destination_reader.h"
#include "destination/x11/x11_destination_platform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sonavel {
namespace {

// A plain top-level window with a WM_CLASS and a _NET_WM_PID, on the test's own connection.
class ProbeWindow {
 public:
  // For a property of format 32 Xlib reads an array of long, even where long has 64 bits, so the
  // pid must be a long and not an int.
  ProbeWindow(Display* display, const char* app_class, long pid) : display_(display) {
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 80, 40, 0, 0, 0);
    // The instance name differs from the class, so a test expecting the class would notice if the
    // adapter reported the instance.
    std::string name = std::string(app_class) + "-instance";
    XClassHint hint{name.data(), const_cast<char*>(app_class)};
    XSetClassHint(display, window_, &hint);
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    XChangeProperty(display, window_, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(display, window_);
    // The adapter has its own connection, and requests on two connections have no fixed order.
    // Waiting here makes sure the server has handled the window's properties before the adapter
    // looks.
    XSync(display, False);
  }
  ~ProbeWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  Window id() const { return window_; }

 private:
  Display* display_;
  Window window_;
};

class X11DestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no DISPLAY";
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) GTEST_SKIP() << "display cannot be opened";
    platform_ = X11DestinationPlatform::open();
    // Past the two skips a display is known to work, so a null adapter here is a failure and not a
    // reason to skip.
    ASSERT_NE(platform_, nullptr);
  }
  void TearDown() override {
    platform_.reset();
    // TearDown also runs after a skip in SetUp, when no display was opened. Probe windows are
    // locals of the test body, so they are destroyed before this closes their connection.
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  void focus(const ProbeWindow& window) {
    // X refuses focus to a window that is not viewable, so the window must be mapped first, which
    // its constructor requests.
    XSetInputFocus(display_, window.id(), RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // Asks the server directly, so the focus checks do not rely on the adapter under test.
  Window focused_window() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

  Display* display_ = nullptr;
  std::shared_ptr<X11DestinationPlatform> platform_;
};

TEST_F(X11DestinationTest, ReadsTheFocusedApplication) {
  ProbeWindow chat(display_, "SonavelProbeChat", 424242);
  // Created last but never focused: picking the newest window instead of the focused one would
  // fail the test.
  ProbeWindow notes(display_, "SonavelProbeNotes", 434343);
  focus(chat);

  const DestinationContext context = DestinationContextReader(platform_).read();
  EXPECT_EQ(context.app_name, "SonavelProbeChat");
  EXPECT_EQ(context.bundle_id, std::nullopt);
  EXPECT_EQ(context.text_before_cursor, "");
  EXPECT_EQ(context.selected_text, "");
  EXPECT_EQ(context.text_after_cursor, "");

  auto front = platform_->frontmost_application();
  ASSERT_TRUE(front.has_value());
  // The number comes from the window's property and need not belong to a running process.
  EXPECT_EQ(front->process_id, 424242);
  EXPECT_TRUE(front->active);
  EXPECT_EQ(destination_process_id(platform_.get(), context), 424242);
}

TEST_F(X11DestinationTest, ActivatesTheRecordedDestination) {
  ProbeWindow chat(display_, "SonavelProbeChat", 424242);
  ProbeWindow notes(display_, "SonavelProbeNotes", 434343);
  focus(chat);
  const DestinationContext recorded = DestinationContextReader(platform_).read();
  ASSERT_EQ(recorded.app_name, "SonavelProbeChat");

  // The user clicks elsewhere while speaking; the text still goes where the turn began.
  focus(notes);
  ASSERT_EQ(focused_window(), notes.id());
  // Focus is read right after the call, so the change must have reached the server by the time it
  // returns.
  EXPECT_TRUE(activate_destination(platform_.get(), recorded));
  EXPECT_EQ(focused_window(), chat.id());
  // Already in front: left alone, still reported active.
  EXPECT_TRUE(activate_destination(platform_.get(), recorded));
  EXPECT_EQ(focused_window(), chat.id());
}

TEST_F(X11DestinationTest, NeverActivatesItselfOrSomethingGone) {
  // Carries the real process id of the test, so the name matches and only the own-process rule can
  // prevent activation.
  ProbeWindow own(display_, "SonavelProbeSelf", static_cast<long>(::getpid()));
  ProbeWindow other(display_, "SonavelProbeOther", 454545);
  focus(other);
  DestinationContext self;
  self.app_name = "SonavelProbeSelf";
  EXPECT_FALSE(activate_destination(platform_.get(), self));
  DestinationContext gone;
  gone.app_name = "SonavelProbeNeverStarted";
  EXPECT_FALSE(activate_destination(platform_.get(), gone));
  // Neither refused attempt may have moved the focus.
  EXPECT_EQ(focused_window(), other.id());
}

TEST(X11DestinationPlatform, NoDisplayReportsNothing) {
  EXPECT_EQ(X11DestinationPlatform::open(":987654"), nullptr);
  // The null result goes straight into the reader, which must accept it. No fixture is used, so
  // this runs without a display too.
  EXPECT_EQ(DestinationContextReader(X11DestinationPlatform::open(":987654")).read(),
            DestinationContext{});
}

}  // namespace
}  // namespace sonavel
