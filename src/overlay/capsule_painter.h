#pragma once
// Draws one frame of the capsule with simple shapes: the four looks, the status marks and
// the alert pill.
#include <string>

#include "overlay/capsule_canvas.h"
#include "overlay/capsule_model.h"

namespace sonavel {

inline constexpr double WAVE_HORIZONTAL_INSET = 25.0;
inline constexpr double WAVE_MIN_SPAN = 28.0;
inline constexpr double WAVE_AMPLITUDE_SCALE = 0.82;
inline constexpr double WAVE_LINE_WIDTH_SCALE = 0.15;
inline constexpr double WAVE_WAVELENGTH_DIVISOR = 2.35;
inline constexpr double WAVE_OPACITY = 0.8;
inline constexpr const char* LISTENING_WAVE_GRADIENT[2] = {"#ffb347", "#ff6b9d"};
inline constexpr double IDLE_DOT_DIAMETER = 4.0;
inline constexpr const char* IDLE_DOT_COLOR = "#ff3b30";
inline constexpr const char* ALERT_FONT_FAMILY = "Helvetica Neue";
inline constexpr int ALERT_FONT_SIZE = 12;

// The canvas size of a frame: the eased capsule size rounded half to even.
struct CanvasSize {
  int width = 0;
  int height = 0;
};
CanvasSize capsule_canvas_size(const CapsuleModel& model);

// The state's accent scaled by its mark opacity (alerts: 0.92) times `opacity_scale`.
std::string accent_color(const CapsuleModel& model, std::string_view accent,
                         double opacity_scale = 1.0);
// The state's panel colour at its panel opacity.
std::string panel_color(const CapsuleModel& model, std::string_view panel);

// Draws the frame on a canvas already cleared and sized to capsule_canvas_size(model).
void paint_capsule(const CapsuleModel& model, CapsuleCanvas& canvas);

}  // namespace sonavel
