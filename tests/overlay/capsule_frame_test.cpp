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
  ready.listening_style = ListeningLook::classic;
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

// A colour step nobody sees is not worth a redraw; anything else is.
TEST(CapsuleFrame, LooksLikeAFrameOnlyColoursApart) {
  auto frame = [](std::string_view color, double x = 2) {
    CapsuleFrame f;
    f.reset(36, 36);
    f.oval(x, 2, 10, 10, color);
    return f;
  };
  const CapsuleFrame on_screen = frame("#405060");
  struct Case {
    CapsuleFrame next;
    bool alike;
  } cases[] = {
      {frame("#405060"), true},      // the same
      {frame("#425062"), true},      // two levels off in two channels
      {frame("#3f5162"), true},      // down and up
      {frame("#435060"), false},     // three levels off
      {frame("#405060", 3), false},  // moved
      {frame("red"), false},         // not a level apart: another colour
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.next.looks_like(on_screen, 2), c.alike) << c.next.shapes()[0].color;
  CapsuleFrame named = frame("red");
  EXPECT_TRUE(named.looks_like(frame("red"), 2));
  CapsuleFrame wider;
  wider.reset(40, 36);
  wider.oval(2, 2, 10, 10, "#405060");
  EXPECT_FALSE(wider.looks_like(on_screen, 2));
}

}  // namespace
}  // namespace sonavel
