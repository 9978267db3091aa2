#include "overlay/capsule_frame.h"

#include <gtest/gtest.h>

#include "overlay/capsule_painter.h"

namespace sonavel {
namespace {

CapsuleFrame painted(const CapsuleModel& model) {
  CapsuleFrame frame;
  CanvasSize size = capsule_canvas_size(model);
  frame.reset(size.width, size.height);
  paint_capsule(model, frame);
  return frame;
}

// Only a frame that looks different is drawn again.
TEST(CapsuleFrame, RecognisesAnUnchangedFrame) {
  CapsuleModel ready;
  ready.listening_style = "classic";
  CapsuleFrame first = painted(ready);
  EXPECT_FALSE(first.shapes().empty());
  EXPECT_EQ(painted(ready), first);

  CapsuleModel clock_moved = ready;
  clock_moved.phase += 0.5;  // classic at rest does not draw its clock
  EXPECT_EQ(painted(clock_moved), first);

  CapsuleModel pulsed = ready;
  pulsed.idle_pulse_phase = 0.25;  // the bars brighten
  EXPECT_NE(painted(pulsed), first);

  CapsuleModel noise = ready;
  noise.width += 1e-9;
  EXPECT_EQ(painted(noise), first);

  CapsuleModel wider = ready;
  wider.width = 40;
  EXPECT_NE(painted(wider), first);
}

}  // namespace
}  // namespace sonavel
