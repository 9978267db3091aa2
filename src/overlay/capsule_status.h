#pragma once
// What each status looks like on the capsule, and how big the capsule is for it.
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/strings.h"
#include "overlay/glow.h"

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
  StatusState state;
  std::string_view accent;
  std::string_view panel;  // empty for the alert pills
  double panel_opacity;
  double mark_opacity;
};

// The state shown for a status word: the one it names, anything else an error.
StatusState displayed_state(std::string_view word);
const StatusLook& status_look(StatusState state);
bool is_alert_state(StatusState state);       // connecting, warning, error
bool is_transient_state(StatusState state);   // warning, error
bool is_processing_state(StatusState state);  // finishing, busy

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
CapsuleSize content_size(StatusState state, ListeningLook look, std::string_view message);

}  // namespace sonavel
