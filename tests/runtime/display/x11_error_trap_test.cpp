// The X error trap on connections of the test's own (needs a display; skipped without one).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/x11/x11_error_trap.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace sonavel {
namespace {

Display* open_display() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  return XOpenDisplay(nullptr);
}

// The id of a window that existed on `display` and is gone: every request on it fails.
Window vanished_window(Display* display) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, window);
  XSync(display, False);
  return window;
}

class X11ErrorTrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = open_display();
    second_ = open_display();
    if (first_ == nullptr || second_ == nullptr) GTEST_SKIP() << "no display";
  }
  void TearDown() override {
    if (first_ != nullptr) XCloseDisplay(first_);
    if (second_ != nullptr) XCloseDisplay(second_);
  }

  Display* first_ = nullptr;
  Display* second_ = nullptr;
};

TEST_F(X11ErrorTrapTest, CatchesAFailedRequestOnItsDisplayOnly) {
  X11ErrorTrap first(first_);
  X11ErrorTrap second(second_);
  const Window gone = vanished_window(first_);
  EXPECT_FALSE(first.error());

  XMapWindow(first_, gone);
  EXPECT_FALSE(first.error()) << "the answer is still on its way";
  XSync(first_, False);
  XSync(second_, False);

  auto error = first.error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_code, BadWindow);
  EXPECT_EQ(error->request_code, X_MapWindow);
  EXPECT_EQ(error->resource_id, gone);
  EXPECT_EQ(first.count(), 1);
  EXPECT_FALSE(second.error());
  EXPECT_EQ(second.count(), 0);
}

TEST_F(X11ErrorTrapTest, TakeSyncsKeepsTheFirstErrorAndStartsTheNextBatchClean) {
  X11ErrorTrap trap(first_);
  const Window gone = vanished_window(first_);
  XMapWindow(first_, gone);
  XUnmapWindow(first_, gone);
  EXPECT_EQ(trap.take()->request_code, X_MapWindow);
  EXPECT_FALSE(trap.error());
  EXPECT_EQ(trap.count(), 0);

  XSelectInput(first_, DefaultRootWindow(first_), NoEventMask);  // succeeds
  EXPECT_FALSE(trap.take());
  XRaiseWindow(first_, gone);
  XSync(first_, False);
  EXPECT_EQ(trap.count(), 1);
  EXPECT_EQ(trap.error()->request_code, X_ConfigureWindow);
}

TEST_F(X11ErrorTrapTest, TheTrapSetLastOnADisplayCatchesUntilItIsRemoved) {
  X11ErrorTrap outer(first_);
  const Window gone = vanished_window(first_);
  {
    X11ErrorTrap inner(first_);
    XMapWindow(first_, gone);
    XSync(first_, False);
    EXPECT_EQ(inner.count(), 1);
    EXPECT_EQ(outer.count(), 0);
  }
  XMapWindow(first_, gone);
  XSync(first_, False);
  EXPECT_EQ(outer.count(), 1);
}

// Each thread drives its own connection with its own trap, as the adapters do; every error
// must land on the trap of the thread that caused it.
TEST_F(X11ErrorTrapTest, ThreadsTrappingOnTwoDisplaysAtOnceEachSeeTheirOwnErrors) {
  constexpr int kRounds = 200;
  struct Outcome {
    int count = 0;
    bool all_ours = true;
  };
  auto run = [](Display* display, int failures_per_round, Outcome& outcome) {
    const Window gone = vanished_window(display);
    for (int round = 0; round < kRounds; ++round) {
      X11ErrorTrap trap(display);
      for (int i = 0; i < failures_per_round; ++i) XMapWindow(display, gone);
      XSync(display, False);
      auto error = trap.error();
      outcome.all_ours = outcome.all_ours && error && error->resource_id == gone;
      outcome.count += trap.count();
    }
  };
  Outcome first, second;
  std::thread a(run, first_, 1, std::ref(first));
  std::thread b(run, second_, 3, std::ref(second));
  a.join();
  b.join();
  EXPECT_EQ(first.count, kRounds);
  EXPECT_EQ(second.count, 3 * kRounds);
  EXPECT_TRUE(first.all_ours);
  EXPECT_TRUE(second.all_ours);
}

int exit_from_previous_handler(Display*, XErrorEvent* event) {
  std::fprintf(stderr, "previous handler: error %d\n", event->error_code);
  std::fflush(stderr);
  std::_Exit(42);
}

// A failed request on a display without a trap while another display has one.
void fail_beside_a_trap(bool own_handler_first) {
  if (own_handler_first) XSetErrorHandler(exit_from_previous_handler);
  Display* trapped = open_display();
  Display* untrapped = open_display();
  X11ErrorTrap trap(trapped);
  XMapWindow(trapped, vanished_window(trapped));
  XSync(trapped, False);
  if (trap.count() != 1) std::_Exit(2);
  XMapWindow(untrapped, vanished_window(untrapped));
  XSync(untrapped, False);
  std::_Exit(0);
}

// The trap's handler goes in once per process; each case runs in a process of its own, so
// that the handler before it is known.
TEST(X11ErrorTrapDeathTest, ErrorsOfDisplaysNobodyTrapsGoToTheHandlerBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Display* probe = open_display();
  if (probe == nullptr) GTEST_SKIP() << "no display";
  XCloseDisplay(probe);
  EXPECT_EXIT(fail_beside_a_trap(true), ::testing::ExitedWithCode(42), "previous handler: error 3");
  // Xlib's own prints the error and ends the process, as it would without any trap.
  EXPECT_EXIT(fail_beside_a_trap(false), ::testing::ExitedWithCode(1), "BadWindow");
}

}  // namespace
}  // namespace sonavel
