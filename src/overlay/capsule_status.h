#pragma once
// What each status word looks like on the capsule, and how big the capsule is for it.
#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"

namespace sonavel {

inline constexpr double COMPACT_WIDTH = 36;
inline constexpr double COMPACT_HEIGHT = 36;
inline constexpr double ALERT_HEIGHT = 36;
inline constexpr double ALERT_MIN_WIDTH = 176;
inline constexpr double ALERT_MAX_WIDTH = 430;
inline constexpr double ALERT_TEXT_LEADING = 40;
inline constexpr double ALERT_TEXT_TRAILING = 18;
inline constexpr double ALERT_CHAR_PX = 7.15;
inline constexpr size_t ALERT_LINE_CHARACTER_LIMIT = 52;
inline constexpr double ALERT_LINE_HEIGHT = 16;
inline constexpr double ALERT_VERTICAL_PADDING = 12;
inline constexpr int FRAME_MS = 33;
inline constexpr double KEEP_ON_TOP_SECONDS = 2.0;
inline constexpr int TRANSIENT_ALERT_CLEAR_MS = 5000;
inline constexpr double ALERT_ALPHA = 0.92;
inline constexpr std::string_view CONNECTING_TEXT = "Preparing transcription…";

struct StatusLook {
  std::string_view state;
  std::string_view accent;
  std::string_view panel;  // empty for the alert pills
  double panel_opacity;
  double mark_opacity;
};

// The state word shown for `state`: one of the seven, anything else "error".
std::string_view displayed_state(std::string_view state);
const StatusLook& status_look(std::string_view state);
bool is_alert_state(std::string_view state);       // connecting, warning, error
bool is_transient_state(std::string_view state);   // warning, error
bool is_processing_state(std::string_view state);  // finishing, busy

// Greedy wrap at blanks into lines of at most 52 characters; long words stand alone.
std::vector<std::string> alert_lines(std::string_view message);
std::string alert_text(std::string_view message);

struct CapsuleSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const CapsuleSize&, const CapsuleSize&) = default;
};
CapsuleSize alert_content_size(std::string_view message);
// No look changes the capsule's size: every non-alert state is compact.
inline constexpr CapsuleSize listening_content_size() {
  return {COMPACT_WIDTH, COMPACT_HEIGHT};
}
CapsuleSize content_size(std::string_view state, std::string_view look, std::string_view message);

}  // namespace sonavel
