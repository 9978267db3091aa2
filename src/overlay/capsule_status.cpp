/*
 * Maps a status to its colours and works out how big the capsule is for it. A state selects a row
 * of the look table and one of two sizes: compact for ordinary states, fitted to the message for
 * alerts. The joined alert text and the measured box both come from alert_lines, so they agree on
 * where lines break.
 */
#include "overlay/capsule_status.h"

#include <algorithm>
#include <cmath>

#include "common/strings.h"

namespace sonavel {
namespace {

// The alert states leave the panel colour empty. The error row must stay at index 6, where
// status_look falls back.
constexpr StatusLook kLooks[] = {
    {StatusState::ready, "#949dac", "#242730", 0.8, 0.76},
    {StatusState::listening, "#6ba7ff", "#1d2e47", 0.94, 0.82},
    {StatusState::finishing, "#aa8dff", "#2b2342", 0.88, 0.72},
    {StatusState::busy, "#f2bd60", "#342b1d", 0.92, 0.92},
    {StatusState::connecting, "#f2bd60", "", 1.0, ALERT_ALPHA},
    {StatusState::warning, "#f2bd60", "", 1.0, ALERT_ALPHA},
    {StatusState::error, "#ff7185", "", 1.0, ALERT_ALPHA},
};

}  // namespace

StatusState displayed_state(std::string_view word) {
  return status_from_word(word).value_or(StatusState::error);
}

const StatusLook& status_look(StatusState state) {
  for (const auto& look : kLooks)
    if (look.state == state) return look;
  return kLooks[6];
}

bool is_alert_state(StatusState state) {
  return state == StatusState::connecting || state == StatusState::warning ||
         state == StatusState::error;
}

bool is_transient_state(StatusState state) {
  return state == StatusState::warning || state == StatusState::error;
}

bool is_processing_state(StatusState state) {
  return state == StatusState::finishing || state == StatusState::busy;
}

std::vector<std::string> alert_lines(std::string_view message) {
  std::string collapsed = collapse_whitespace(message);
  std::vector<std::string> lines;
  if (collapsed.empty()) return lines;
  std::string line;
  size_t line_length = 0;
  size_t start = 0;
  // After the last word, end is the text's size and start passes it, which ends the loop. A
  // 40-character line still takes an 11-character word (40 + 1 + 11 = 52); a 12-character one
  // opens a new line.
  while (start <= collapsed.size()) {
    size_t end = collapsed.find(' ', start);
    if (end == std::string::npos) end = collapsed.size();
    std::string word = collapsed.substr(start, end - start);
    size_t word_length = utf8_length(word);
    if (line.empty()) {
      line = word;
      line_length = word_length;
    } else if (line_length + 1 + word_length <= ALERT_LINE_CHARACTER_LIMIT) {
      line += ' ' + word;
      line_length += 1 + word_length;
    } else {
      lines.push_back(line);
      line = word;
      line_length = word_length;
    }
    start = end + 1;
  }
  lines.push_back(line);
  return lines;
}

std::string alert_text(std::string_view message) {
  std::string text;
  for (const auto& line : alert_lines(message)) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

CapsuleSize alert_content_size(std::string_view message) {
  auto lines = alert_lines(message);
  if (lines.empty()) return {ALERT_MIN_WIDTH, ALERT_HEIGHT};
  size_t longest = 0;
  for (const auto& line : lines) longest = std::max(longest, utf8_length(line));
  // Twenty characters give 40 + 143 + 18 = 201 wide; a full line of 52 gives 40 + 372 + 18 = 430,
  // exactly the maximum. Two lines are 12 + 32 = 44 high; one would be 28 and is raised to 36.
  double width = ALERT_TEXT_LEADING + std::nearbyint(longest * ALERT_CHAR_PX) + ALERT_TEXT_TRAILING;
  double height = ALERT_VERTICAL_PADDING + lines.size() * ALERT_LINE_HEIGHT;
  return {std::clamp(width, ALERT_MIN_WIDTH, ALERT_MAX_WIDTH), std::max(ALERT_HEIGHT, height)};
}

CapsuleSize content_size(StatusState state, ListeningLook /*look*/, std::string_view message) {
  if (is_alert_state(state)) return alert_content_size(message);
  return listening_content_size();
}

}  // namespace sonavel
