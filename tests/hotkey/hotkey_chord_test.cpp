/*
 * Pins down how hotkey text becomes a set of plain key names and how a chord of them tracks
 * presses. Names are first cleaned of case, spaces, a Key. prefix and left or right variants, so
 * aliases meet in one name. The chord then returns true only from the press that completes it and
 * the release that breaks it. Labels for display are made separately and keep the written side.
 */
#include "hotkey/hotkey_chord.h"

#include <gtest/gtest.h>

#include <string>

namespace sonavel {
namespace {

TEST(HotkeyTest, NormalizeKeyName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Key.cmd", "cmd"},     {" Alt_GR ", "option"},
      {"option_r", "option"}, {"CONTROL_L", "ctrl"},
      {"Command", "cmd"},     {"key.ctrl_r", "ctrl"},
      {"fn", "fn"},           {"F13", "f13"},
      {"option", "option"},   {"Key.Key.space", "space"},
  };
  for (const auto& [written, expected] : cases) {
    EXPECT_EQ(normalize_key_name(written), expected) << written;
  }
}

TEST(HotkeyTest, ParseHotkey) {
  EXPECT_EQ(parse_hotkey("ctrl+Option_R+ space"),
            (std::set<std::string>{"ctrl", "option", "space"}));
  EXPECT_EQ(parse_hotkey("fn"), std::set<std::string>{"fn"});
  // The empty part between the two plus signs is dropped, and the repeated cmd collapses in the
  // set.
  EXPECT_EQ(parse_hotkey("cmd++ Key.cmd"), std::set<std::string>{"cmd"});
  for (const char* bad : {"", "+", " + ", "   "}) {
    try {
      parse_hotkey(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const HotkeyError& error) {
      EXPECT_STREQ(error.what(), "The hotkey must contain at least one key.");
    }
  }
}

TEST(HotkeyTest, ChordPressAndRelease) {
  HotkeyChord chord = HotkeyChord::from_string("ctrl+space");
  EXPECT_FALSE(chord.press("ctrl"));
  EXPECT_TRUE(chord.press("space"));
  EXPECT_TRUE(chord.active());
  EXPECT_FALSE(chord.press("space"));
  EXPECT_FALSE(chord.release("shift"));
  EXPECT_TRUE(chord.release("Control_L"));  // alias of ctrl
  EXPECT_FALSE(chord.active());
  // The ctrl release already ended the chord, so this one has no change to report.
  EXPECT_FALSE(chord.release("space"));
  EXPECT_TRUE(chord.pressed().empty());
  // The chord starts again once every key is down again.
  EXPECT_FALSE(chord.press("space"));
  EXPECT_TRUE(chord.press("ctrl_r"));
}

TEST(HotkeyLabel, SplitsTrimsAndCapitalisesEachPart) {
  struct Case {
    const char* hotkey;
    const char* label;
  } cases[] = {
      {"fn", "Fn"},
      {"FN", "Fn"},
      {"f13", "F13"},
      {"ctrl+option+space", "Ctrl + Option + Space"},
      {" ctrl + SHIFT ", "Ctrl + Shift"},
      {"right_alt", "Right_Alt"},
  };
  for (const auto& c : cases) EXPECT_EQ(hotkey_label(c.hotkey), c.label) << c.hotkey;
}

}  // namespace
}  // namespace sonavel
