// The paste key per application: never Control+V where it does harm, the key that produced a
// receipt remembered in the data folder, a key that missed not tried first again, and the
// user's own choice kept.
#include "insert/paste_keys.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/json_file.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

using K = PasteKey;

// Matching ignores case, as xterm and XTerm show, but it is not a plain search for "terminal":
// terminal-notes must not count.
TEST(PasteKeysTest, TerminalsByEitherHalfOfTheirClass) {
  for (const char* name : {"xterm", "XTerm", "Xfce4-terminal", "gnome-terminal-server", "kitty",
                           "Alacritty", "URxvt", "st-256color", "foot", "mate-terminal"})
    EXPECT_TRUE(is_terminal_class(name)) << name;
  for (const char* name : {"", "Wish", "firefox", "Gedit", "terminal-notes"})
    EXPECT_FALSE(is_terminal_class(name)) << name;
}

// Candidates are listed in the order they are tried. An unknown, empty class is treated like an
// ordinary application and starts with Control+V.
TEST(PasteKeysTest, ControlVIsNeverAChoiceWhereItDoesHarm) {
  struct Case {
    const char* window_class;
    std::vector<K> candidates;
  } cases[] = {
      {"XTerm", {K::shift_insert, K::control_shift_v}},
      {"URxvt", {K::shift_insert, K::control_shift_v}},
      {"Gvim", {K::shift_insert}},
      {"Emacs", {K::shift_insert}},
      {"Gedit", {K::control_v, K::shift_insert}},
      {"", {K::control_v, K::shift_insert}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paste_key_candidates(c.window_class), c.candidates) << c.window_class;
    // Ties the two functions together: Control+V is the first candidate exactly where it does no
    // harm, so Gvim reports harm and Gedit does not.
    EXPECT_EQ(control_v_does_harm(c.window_class), c.candidates.front() != K::control_v)
        << c.window_class;
  }
  EXPECT_TRUE(paste_key_reads_primary(K::shift_insert));
  EXPECT_FALSE(paste_key_reads_primary(K::control_v));
  // Names are what the key file stores, so each key must survive the trip to its name and back.
  for (K key : {K::control_v, K::shift_insert, K::control_shift_v})
    EXPECT_EQ(paste_key_from_name(paste_key_name(key)), key);
  // Parsing tolerates surrounding spaces and capitals, while an unknown name gives no key instead
  // of a default.
  EXPECT_EQ(paste_key_from_name(" Shift+Insert "), K::shift_insert);
  EXPECT_EQ(paste_key_from_name("alt+v"), std::nullopt);
}

TEST(PasteKeysTest, AMissedKeyMakesWayAndAReceiptIsRememberedAcrossRuns) {
  testing::TempDir dir;
  const auto file = dir.path() / "paste-keys.json";
  {
    PasteKeyBook book(file);
    EXPECT_EQ(book.choose("Qutebrowser"), K::control_v);
    // The miss moves the choice to the next candidate, and the receipt below then makes that one
    // the remembered key for this class.
    book.missed("Qutebrowser", K::control_v);
    EXPECT_EQ(book.choose("Qutebrowser"), K::shift_insert);
    book.landed("Qutebrowser", K::shift_insert);
    EXPECT_EQ(book.choose("Gedit"), K::control_v);  // others are not affected
  }
  // A second book on the same path sees only what the first one wrote to disk, which shows that
  // landed saves without a separate call.
  PasteKeyBook next_run(file);
  EXPECT_EQ(next_run.choose("Qutebrowser"), K::shift_insert);
  JsonFileRead saved = read_json_file(file);
  ASSERT_EQ(saved.state, JsonFileState::ok);
  EXPECT_EQ(saved.value["keys"]["Qutebrowser"]["key"], "shift+insert");
  EXPECT_EQ(saved.value["keys"]["Qutebrowser"]["set_by"], "learnt");

  // Every candidate missed: start over instead of sending nothing.
  PasteKeyBook book(file);
  // Gvim has a single candidate, so this one miss uses up its whole list.
  book.missed("Gvim", K::shift_insert);
  EXPECT_EQ(book.choose("Gvim"), K::shift_insert);
}

TEST(PasteKeysTest, TheUsersChoiceStaysAndALearntHarmfulKeyIsIgnored) {
  testing::TempDir dir;
  const auto file = dir.path() / "paste-keys.json";
  // One entry for each rule: a user's choice, a learnt key that does harm, the same harmful key
  // set by the user, and a key of the wrong type.
  std::ofstream(file) << R"({"version": 1, "keys": {
      "Gedit": {"key": "shift+insert", "set_by": "user"},
      "XTerm": {"key": "ctrl+v", "set_by": "learnt"},
      "URxvt": {"key": "ctrl+v", "set_by": "user"},
      "Broken": {"key": 7}}})";
  PasteKeyBook book(file);
  EXPECT_EQ(book.choose("Gedit"), K::shift_insert);
  // Neither a miss nor a receipt for another key may displace an entry set by the user.
  book.missed("Gedit", K::shift_insert);
  book.landed("Gedit", K::control_v);
  EXPECT_EQ(book.choose("Gedit"), K::shift_insert);
  // The learnt Control+V is passed over for a terminal, so the first candidate, Shift+Insert, is
  // used.
  EXPECT_EQ(book.choose("XTerm"), K::shift_insert);
  EXPECT_EQ(book.choose("URxvt"), K::control_v);  // the user said so
  // A number instead of a name counts as no entry, and the other entries in the file still load.
  EXPECT_EQ(book.choose("Broken"), K::control_v);

  // A file that is not JSON is kept beside the new one, not lost.
  std::ofstream(file) << "{not json";
  // Opening the book on unreadable content must not fail; it starts without entries and can still
  // learn and save.
  PasteKeyBook fresh(file);
  fresh.landed("Kate", K::shift_insert);
  EXPECT_TRUE(std::filesystem::exists(unreadable_copy_path(file)));
  EXPECT_EQ(read_json_file(file).value["keys"]["Kate"]["key"], "shift+insert");
}

}  // namespace
}  // namespace sonavel
