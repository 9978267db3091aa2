/*
 * Checks how a status name becomes a word, colours, opacities and a capsule size. Names pass
 * through displayed_state first, and its result feeds status_look, status_word and the two
 * predicates. Alert messages are tested apart from that: alert_lines for wrapping,
 * alert_content_size for the resulting size, and content_size for the choice between a compact
 * capsule and a wide one.
 */
#include "overlay/capsule_status.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

// The last row passes a name that is no known status: "exploded" must come out as error in word,
// look and predicates. Connecting counts as an alert without being transient, while warning and
// error are both.
TEST(CapsuleStatus, StatusTable) {
  struct Case {
    const char* state;
    const char* shown;
    const char* accent;
    const char* panel;
    double panel_opacity, mark_opacity;
    bool alert, transient;
  } cases[] = {
      {"ready", "ready", "#949dac", "#242730", 0.8, 0.76, false, false},
      {"listening", "listening", "#6ba7ff", "#1d2e47", 0.94, 0.82, false, false},
      {"finishing", "finishing", "#aa8dff", "#2b2342", 0.88, 0.72, false, false},
      {"busy", "busy", "#f2bd60", "#342b1d", 0.92, 0.92, false, false},
      {"connecting", "connecting", "#f2bd60", "", 1.0, 0.92, true, false},
      {"warning", "warning", "#f2bd60", "", 1.0, 0.92, true, true},
      {"error", "error", "#ff7185", "", 1.0, 0.92, true, true},
      {"exploded", "error", "#ff7185", "", 1.0, 0.92, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const StatusLook& look = status_look(displayed_state(c.state));
    EXPECT_EQ(status_word(displayed_state(c.state)), c.shown);
    EXPECT_EQ(look.accent, c.accent);
    EXPECT_EQ(look.panel, c.panel);
    EXPECT_DOUBLE_EQ(look.panel_opacity, c.panel_opacity);
    EXPECT_DOUBLE_EQ(look.mark_opacity, c.mark_opacity);
    EXPECT_EQ(is_alert_state(displayed_state(c.state)), c.alert);
    EXPECT_EQ(is_transient_state(displayed_state(c.state)), c.transient);
  }
}

TEST(CapsuleStatus, AlertLinesWrapAtBlanksOnly) {
  std::string word60(60, 'x');
  struct Case {
    std::string message;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"  Cannot \n connect\u00a0 now ", {"Cannot connect now"}},
      {word60 + " tail", {word60, "tail"}},
      {"Microphone access is blocked — open System Settings, Privacy & Security, Microphone",
       {"Microphone access is blocked — open System Settings,", "Privacy & Security, Microphone"}},
      {"well-known-hyphenated-words-are-never-split-even-when-they-run-long here",
       {"well-known-hyphenated-words-are-never-split-even-when-they-run-long", "here"}},
  };
  for (const auto& c : cases) EXPECT_EQ(alert_lines(c.message), c.lines) << c.message;
  EXPECT_EQ(alert_text("a  b"), "a b");
}

// Expected heights fit 16 per line plus 12, with 36 as the floor: two lines give 44 and four give
// 76.
TEST(CapsuleStatus, AlertContentSize) {
  std::string two_lines = std::string(49, 'a') + " " + std::string(24, 'b');  // 74 characters
  std::string four_lines;
  // Each word ends in a blank, so the last blank must not add a fifth line.
  for (int i = 0; i < 4; ++i) four_lines += std::string(50, 'w') + " ";
  struct Case {
    std::string message;
    CapsuleSize size;
  } cases[] = {
      {"Preparing transcription…", {230, 36}},
      {"Cannot connect to the transcription provider.", {380, 36}},
      {two_lines, {408, 44}},
      {"", {176, 36}},
      {"Hi", {176, 36}},
      {four_lines, {416, 76}},
      {std::string(60, 'z'), {430, 36}},
  };
  for (const auto& c : cases) EXPECT_EQ(alert_content_size(c.message), c.size) << c.message;
}

TEST(CapsuleStatus, ContentSizeIsCompactOutsideAlerts) {
  for (ListeningLook look : LISTENING_LOOKS) {
    // These states ignore the message, however long, whatever the look.
    for (StatusState state :
         {StatusState::ready, StatusState::listening, StatusState::finishing, StatusState::busy})
      EXPECT_EQ(content_size(state, look, "a long message that would wrap"), (CapsuleSize{36, 36}));
    EXPECT_EQ(content_size(StatusState::connecting, look, CONNECTING_TEXT), (CapsuleSize{230, 36}));
  }
}

}  // namespace
}  // namespace sonavel
