/*
 * Paints models onto a canvas that records each operation instead of drawing it, then checks the
 * kinds, colours and coordinates in the order they were issued. That order matters because later
 * shapes cover earlier ones, and the tests index into it: a compact pill takes six operations
 * before its mark, and a listening rim takes eight more. Models start at their settled size, and a
 * test then overrides the phase, energy or width it is about. Colours are compared as final hex
 * strings, so blending is checked along with the palette.
 */
#include "overlay/capsule_painter.h"

#include <gtest/gtest.h>

#include "overlay/fakes.h"
#include "overlay/glow.h"

namespace sonavel {
namespace {

using testing_support::CanvasOp;
using testing_support::RecordingCanvas;

// Takes the size directly from content_size, so the painter sees the capsule at rest instead of
// one still easing from its default size. The message is read back from the model because
// set_status may have rewritten it.
CapsuleModel model(const char* look, const char* state, const char* message = "") {
  CapsuleModel m;
  m.listening_style = parse_listening_look(look).value();
  m.set_status(state, message);
  CapsuleSize size = content_size(m.state, m.listening_style, m.message);
  m.width = size.width;
  m.height = size.height;
  return m;
}

// Keeps one letter per operation in drawing order, so both a missing shape and a swapped pair
// change the string.
std::string kinds(const RecordingCanvas& canvas) {
  std::string out;
  for (const auto& op : canvas.ops) {
    if (!out.empty()) out += ' ';
    out += op.kind[0];  // r(ectangle) o(val) l(ine) a(rc) t(ext)
  }
  return out;
}

TEST(CapsulePainter, DrawingPerLookAndState) {
  struct Case {
    const char* look;
    const char* state;
    double wave_energy;
    const char* shapes;
  } cases[] = {
      // Compact pill: 2 rectangles + 4 corner circles, then the mark.
      {"classic", "ready", 0, "r r o o o o l l l"},
      {"glow", "ready", 0, "r r o o o o o"},
      {"classic", "finishing", 0, "r r o o o o"},
      {"glow", "finishing", 0, "r r o o o o"},
      {"classic", "busy", 0, "r r o o o o l o"},
      // Listening rim (4 lines + 4 arcs); no wave below an energy of 0.03.
      {"classic", "listening", 0.02, "r r o o o o l l l l a a a a"},
      {"alien", "ready", 0, "o o o"},
      {"alien", "listening", 0, "o o o"},
      {"alien", "busy", 0, "o o o"},
      {"anamorphic", "ready", 0, "o"},
      {"anamorphic", "listening", 0, "o o o"},
  };
  for (const auto& c : cases) {
    CapsuleModel m = model(c.look, c.state);
    // Set after the status, since entering ready clears the energy. The classic listening row uses
    // 0.02, just under the drawing threshold, so only the pill and its rim appear.
    m.wave_energy = c.wave_energy;
    RecordingCanvas canvas;
    paint_capsule(m, canvas);
    EXPECT_EQ(kinds(canvas), c.shapes) << c.look << " " << c.state;
  }
}

TEST(CapsulePainter, ClassicWaveIsSixtyTwoGradientSegments) {
  CapsuleModel m = model("classic", "listening");
  m.wave_energy = 0.5;
  RecordingCanvas canvas;
  paint_capsule(m, canvas);
  // Skips the 2 rectangles and 4 circles of the pill and the 4 lines and 4 arcs of the rim, 14
  // operations in all.
  std::vector<CanvasOp> segments(canvas.ops.begin() + 14, canvas.ops.end());
  ASSERT_EQ(segments.size(), 62u);
  // This is 13.53, the height of the wave above the centre line at full energy. The line width is
  // 0.15 of it, about 2.03.
  double max_amplitude = 33.0 / 2 * 0.82;
  EXPECT_DOUBLE_EQ(segments[0].coords[0], 18 - 14);  // span 28 centred
  EXPECT_DOUBLE_EQ(segments.back().coords[2], 18 + 14);
  EXPECT_DOUBLE_EQ(segments[0].width, 0.15 * max_amplitude);
  // The opacity factors multiply out to about 0.8. The ends of the wave carry the two end colours
  // of the gradient.
  EXPECT_EQ(segments[0].color, color_with_opacity("#ffb347", 0.82 * (0.8 / 0.82)));
  EXPECT_EQ(segments.back().color, color_with_opacity("#ff6b9d", 0.82 * (0.8 / 0.82)));
  double lowest = 18;
  // y grows downwards, so the smallest start y is the crest. At energy 0.5 it should lie near 18 -
  // 6.77 = 11.23; the tolerance allows for the crest falling between two sampled points.
  for (const auto& s : segments) lowest = std::min(lowest, s.coords[1]);
  EXPECT_NEAR(lowest, 18 - max_amplitude * 0.5, 0.2);
}

TEST(CapsulePainter, ReadyMarksBlendIntoThePanel) {
  CapsuleModel m = model("classic", "ready");
  m.idle_pulse_phase = 0.5;  // brightest
  RecordingCanvas canvas;
  paint_capsule(m, canvas);
  std::string panel = color_with_opacity("#242730", 0.8);
  EXPECT_EQ(canvas.ops[0].color, panel);
  // The first six operations are the pill, so the bars are 6, 7 and 8. At the brightest point the
  // idle opacity is 0.7, which makes the blend 0.82 × 0.7 = 0.574 from the panel towards the
  // accent.
  EXPECT_EQ(canvas.ops[6].color, blend_hex(panel, "#ffb347", 0.82 * 0.7));
  EXPECT_EQ(canvas.ops[8].color, blend_hex(panel, "#ff6b9d", 0.82 * 0.7));
  EXPECT_DOUBLE_EQ(canvas.ops[7].coords[1], 16);  // the middle bar is the tallest
  EXPECT_DOUBLE_EQ(canvas.ops[7].width, 1.25);
}

// The disc is three ovals painted from the outside in. Finishing and busy share their inner and
// core colours, while the outer red depends on the breath: dark at 0 and bright at 0.5.
TEST(CapsulePainter, AlienDiscColours) {
  struct Case {
    const char* state;
    double breath;
    const char* mid;
    const char* inner;
    const char* core;
  } cases[] = {
      {"ready", 0, "#0ec85a", "#b8ffc8", "#f7fff8"},
      {"listening", 0, "#1096d8", "#c4f2ff", "#f2fbff"},
      {"finishing", 0.5, "#eb4a32", "#ffb08a", "#ffe8d2"},
      {"busy", 0, "#6b1410", "#ffb08a", "#ffe8d2"},
  };
  for (const auto& c : cases) {
    CapsuleModel m = model("alien", c.state);
    // Overrides the breath after the status change, because entering processing resets it to zero.
    m.breath_phase = c.breath;
    RecordingCanvas canvas;
    paint_capsule(m, canvas);
    ASSERT_EQ(canvas.ops.size(), 3u);
    EXPECT_EQ(canvas.ops[0].color, c.mid) << c.state;
    EXPECT_EQ(canvas.ops[1].color, c.inner) << c.state;
    EXPECT_EQ(canvas.ops[2].color, c.core) << c.state;
  }
  CapsuleModel ready = model("alien", "ready");
  RecordingCanvas canvas;
  paint_capsule(ready, canvas);
  // The radius is 18.72 and the outer oval takes 0.92 of it, so its width is about 34.44.
  double r = 18 * 1.04;
  EXPECT_DOUBLE_EQ(canvas.ops[0].coords[2] - canvas.ops[0].coords[0], 2 * 0.92 * r);
}

TEST(CapsulePainter, GlowFillIsStripsAndASheen) {
  CapsuleModel m = model("glow", "listening");
  m.wave_energy = 0;
  RecordingCanvas canvas;
  paint_capsule(m, canvas);
  // The gradient is made of 36 strips, each coloured for its own middle, so the first one sits at
  // 0.5 / 36 and not at 0.
  ASSERT_EQ(canvas.count("rectangle"), 36u);
  EXPECT_EQ(canvas.count("oval"), 1u);
  EXPECT_EQ(canvas.ops[0].color, blend_hex("#b8d4e8", "#6a7a8c", 0.5 / 36));
  // The sheen comes last, on top of the strips. Its colour starts from the gradient at 0.35 and
  // moves 28% towards the highlight.
  EXPECT_EQ(canvas.ops.back().color,
            blend_hex(blend_hex("#b8d4e8", "#6a7a8c", 0.35), "#e8f7ff", 0.28));
}

TEST(CapsulePainter, AnamorphicFinishingBeadGrowsAndFades) {
  struct Case {
    double phase;
    // The dark lens is drawn first and counts as one shape; the second is the bead, which is gone
    // by phase 0.97.
    size_t shapes;
  } cases[] = {{0.2, 2}, {0.6, 2}, {0.97, 1}};
  for (const auto& c : cases) {
    CapsuleModel m = model("anamorphic", "finishing");
    m.phase = c.phase;
    RecordingCanvas canvas;
    paint_capsule(m, canvas);
    EXPECT_EQ(canvas.ops.size(), c.shapes) << c.phase;
    EXPECT_EQ(canvas.ops[0].color, "#10141c");
  }
}

TEST(CapsulePainter, AlertPillTextOnlyOnceWideEnough) {
  struct Case {
    const char* state;
    double width;
    bool text;
    const char* body;
    const char* text_color;
  } cases[] = {
      {"warning", 176, true, "#170e06", "#f6eedc"},
      {"connecting", 131, false, "#170e06", "#f6eedc"},
      {"error", 132, true, "#17080d", "#f6ecee"},
  };
  for (const auto& c : cases) {
    CapsuleModel m = model("classic", c.state, "Cannot  reach\nthe provider");
    // Narrows or widens the pill after the model has settled, as happens while its size eases.
    // Text appears from a width of 132, so the row at 131 has the body but no text.
    m.width = c.width;
    RecordingCanvas canvas;
    paint_capsule(m, canvas);
    EXPECT_EQ(canvas.ops[0].color, c.body) << c.state;
    EXPECT_EQ(canvas.count("text"), c.text ? 1u : 0u) << c.state;
    if (c.text) {
      const CanvasOp& text = canvas.ops.back();
      EXPECT_EQ(text.color, c.text_color);
      EXPECT_DOUBLE_EQ(text.coords[0], 40);
      EXPECT_DOUBLE_EQ(text.coords[1], 18);
      // The recorder joins the text and its font family with a bar. The double space and the line
      // break of the message have each become one space.
      EXPECT_EQ(text.text, std::string(c.state) == "connecting"
                               ? "Preparing transcription…|Helvetica Neue"
                               : "Cannot reach the provider|Helvetica Neue");
    }
  }
}

}  // namespace
}  // namespace sonavel
