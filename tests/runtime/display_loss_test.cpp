#include "runtime/display_loss.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace sonavel {
namespace {

TEST(DisplayLoss, IsLoggedOnceAndRemembered) {
  reset_display_loss();
  ::testing::internal::CaptureStderr();
  note_display_lost("capsule");
  note_display_lost("hotkey listener");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[brimble-dictate] lost the X display (capsule); closing\n");
  EXPECT_TRUE(display_was_lost());
  reset_display_loss();
  EXPECT_FALSE(display_was_lost());
}

// Where the window system cannot be returned into, the close steps run once and the process
// ends with status 1.
TEST(DisplayLossDeathTest, CloseStepsRunOnceThenStatusOne) {
  EXPECT_EXIT(
      {
        int runs = 0;
        set_display_loss_close([&runs] {
          ++runs;
          std::fprintf(stderr, "closed %d\n", runs);
        });
        close_after_display_loss();
      },
      ::testing::ExitedWithCode(1), "closed 1");
}

}  // namespace
}  // namespace sonavel
