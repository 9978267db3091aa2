/*
 * Checks how the saved choices are read from and written to one JSON file. The readers fall back
 * by rules that differ from key to key, and a writer changes its own key while keeping the others
 * in place. Most tests pass the file's path directly; the last one goes through the data folder
 * named in the environment. Several tests cover files that cannot be parsed and writes that cannot
 * finish, where what the user had saved must not be lost.
 */
#include "app/preferences.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/file_size_limit.h"
#include "support/hostile_json.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

class PreferencesTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // This is only a path, so a test has no preferences file until it writes one. dir_ must be
  // declared first because the path is built from it.
  fs::path file_ = dir_ / "preferences.json";
};

TEST_F(PreferencesTest, ReadersFallBackAsEachOneSays) {
  struct Case {
    std::optional<std::string> content;  // nullopt: no file
    std::optional<PolishMode> polish_mode;
    std::optional<bool> clean_language;
    std::optional<bool> listen_cue;
    bool ready_guide_hidden;
  };
  // A missing file leaves everything unset, but one that is not a JSON object reads as standard
  // polish and clean language on, with the cue still unset. In a valid object a bad value affects
  // only its own key: "fast" or 3 gives standard polish, and the text "false" gives clean language
  // on. Mode names ignore case and outer blanks, as in " Contextual ". The number 1 does not count
  // as true for ready_guide_hidden.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"[1, 2]", PolishMode::standard, true, std::nullopt, false},
      {"{not json", PolishMode::standard, true, std::nullopt, false},
      {"", PolishMode::standard, true, std::nullopt, false},
      {"{}", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"polish_mode": " Contextual "})", PolishMode::contextual, std::nullopt, std::nullopt,
       false},
      {R"({"polish_mode": "fast"})", PolishMode::standard, std::nullopt, std::nullopt, false},
      {R"({"polish_mode": 3})", PolishMode::standard, std::nullopt, std::nullopt, false},
      {R"({"polish_mode": "OFF", "clean_language": false})", PolishMode::off, false, std::nullopt,
       false},
      {R"({"clean_language": "false"})", std::nullopt, true, std::nullopt, false},
      {R"({"listen_cue": false})", std::nullopt, std::nullopt, false, false},
      {R"({"listen_cue": "no"})", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"ready_guide_hidden": 1})", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"ready_guide_hidden": true})", std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    // Removing a file that is not there is no error, so the first case passes through here as
    // well.
    fs::remove(file_);
    if (c.content) write_file(file_, *c.content);
    SCOPED_TRACE(c.content.value_or("(no file)"));
    EXPECT_EQ(load_polish_mode_preference(file_), c.polish_mode);
    EXPECT_EQ(load_clean_language_preference(file_), c.clean_language);
    EXPECT_EQ(load_listen_cue_preference(file_), c.listen_cue);
    EXPECT_EQ(ready_guide_is_suppressed(file_), c.ready_guide_hidden);
  }
}

TEST_F(PreferencesTest, UnreadableFileReadsAsUnset) {
  // Something exists at the path but cannot be read as a file. That counts as unset, unlike
  // unparsable text, which would give standard polish and clean language on.
  fs::create_directories(file_);  // a folder where the file should be
  EXPECT_EQ(load_polish_mode_preference(file_), std::nullopt);
  EXPECT_EQ(load_clean_language_preference(file_), std::nullopt);
}

TEST_F(PreferencesTest, WritesAreByteExact) {
  struct Case {
    std::optional<std::string> before;
    std::string expected;
  };
  const Case cases[] = {
      // New keys go last, in the order written.
      {std::nullopt, "{\n  \"polish_mode\": \"contextual\",\n  \"listen_cue\": false\n}\n"},
      // Existing keys keep their place, unknown ones survive, non-ASCII is escaped.
      {R"({"listen_cue": true, "note": "café ☕ 😀", "polish_mode": "off", "n": [1, 2.5, {}]})",
       "{\n  \"listen_cue\": false,\n  \"note\": \"caf\\u00e9 \\u2615 \\ud83d\\ude00\",\n"
       "  \"polish_mode\": \"contextual\",\n  \"n\": [\n    1,\n    2.5,\n    {}\n  ]\n}\n"},
      // Anything but an object is replaced by one.
      {"[1, 2]", "{\n  \"polish_mode\": \"contextual\",\n  \"listen_cue\": false\n}\n"},
      {"{broken", "{\n  \"polish_mode\": \"contextual\",\n  \"listen_cue\": false\n}\n"},
  };
  for (const Case& c : cases) {
    fs::remove(file_);
    if (c.before) write_file(file_, *c.before);
    save_polish_mode_preference(file_, PolishMode::contextual);
    save_listen_cue_preference(file_, false);
    EXPECT_EQ(read_file(file_), c.expected) << c.before.value_or("(no file)");
  }
}

TEST_F(PreferencesTest, EachWriterSetsItsOwnKey) {
  save_clean_language_preference(file_, false);
  set_ready_guide_suppressed(file_, true);
  save_polish_mode_preference(file_, PolishMode::standard);
  // The keys stand in the order of the three calls, not sorted, and no save dropped what an
  // earlier one wrote.
  EXPECT_EQ(read_file(file_),
            "{\n  \"clean_language\": false,\n  \"ready_guide_hidden\": true,\n"
            "  \"polish_mode\": \"standard\"\n}\n");
  EXPECT_EQ(load_clean_language_preference(file_), false);
  EXPECT_TRUE(ready_guide_is_suppressed(file_));
}

TEST_F(PreferencesTest, WriteFailureIsIgnored) {
  // The parent folder is absent and is not created for a path passed in, so the write has nowhere
  // to go. The caller sees no exception.
  fs::path missing = dir_ / "no-such-folder" / "preferences.json";
  EXPECT_NO_THROW(save_polish_mode_preference(missing, PolishMode::off));
  EXPECT_FALSE(fs::exists(missing));
}

// A disk with no room left: the write fails and every choice saved before is still there.
TEST_F(PreferencesTest, AFullDiskKeepsTheSavedFile) {
  save_listen_cue_preference(file_, true);
  save_clean_language_preference(file_, false);
  const std::string before = read_file(file_);
  {
    // The limit is confined to this block, so the checks below run without it.
    testing::FileSizeLimit full(8);
    EXPECT_NO_THROW(save_polish_mode_preference(file_, PolishMode::off));
  }
  EXPECT_EQ(read_file(file_), before);
  EXPECT_EQ(load_clean_language_preference(file_), false);
  // A writer that fills a temporary file first has to remove it when the write fails, so
  // preferences.json must be the only entry.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename(), "preferences.json") << "left behind";
}

// Whatever the file holds, readers fall back, and the first write keeps the old bytes beside
// the file (or, for the one value kept as written, keeps every key).
TEST_F(PreferencesTest, HostileFilesFallBackAndSurviveTheNextWrite) {
  const fs::path copy = dir_ / "preferences.json.unreadable";
  for (const auto& value : testing::hostile_json_values()) {
    SCOPED_TRACE(value.name);
    fs::remove(file_);
    // A copy left by the previous value would make the checks on the copy below meaningless.
    fs::remove(copy);
    // The tested value sits beside an ordinary key, so "note" shows whether the user's own data
    // survived.
    const std::string before = R"({"note": "mine", "extra": )" + value.text + "}";
    write_file(file_, before);
    EXPECT_EQ(load_listen_cue_preference(file_), std::nullopt);
    EXPECT_FALSE(ready_guide_is_suppressed(file_));
    // A kept value leaves a valid object without a polish_mode key, so the mode is unset. With the
    // others the whole file counts as unparsable and the fallbacks apply.
    if (value.kept) {
      EXPECT_EQ(load_polish_mode_preference(file_), std::nullopt);
    } else {
      EXPECT_EQ(load_polish_mode_preference(file_), PolishMode::standard);
      EXPECT_EQ(load_clean_language_preference(file_), true);
    }

    save_listen_cue_preference(file_, false);
    if (value.kept) {
      // The value comes back character for character. Parsing it into a number or string and
      // printing it again could change its spelling.
      EXPECT_EQ(read_file(file_), "{\n  \"note\": \"mine\",\n  \"extra\": " + value.text +
                                      ",\n  \"listen_cue\": false\n}\n");
      EXPECT_FALSE(fs::exists(copy));
    } else {
      // The copy holds the old bytes untouched, while the file itself starts over with only the
      // new key.
      EXPECT_EQ(read_file(copy), before);
      EXPECT_EQ(read_file(file_), "{\n  \"listen_cue\": false\n}\n");
    }
    EXPECT_EQ(load_listen_cue_preference(file_), false);
  }
}

TEST_F(PreferencesTest, UnreadableFileIsLeftAloneWhenNoCopyCanBeKept) {
  write_file(file_, "{broken");
  write_file(dir_ / "preferences.json.unreadable", "an older copy");  // replaced
  save_clean_language_preference(file_, false);
  EXPECT_EQ(read_file(dir_ / "preferences.json.unreadable"), "{broken");

  // A folder in the copy's place makes the copy fail, as a read-only data folder would.
  write_file(file_, "{broken again");
  fs::remove(dir_ / "preferences.json.unreadable");
  // The entry inside makes the folder non-empty, so a plain remove cannot clear the way for the
  // copy either.
  fs::create_directories(dir_ / "preferences.json.unreadable" / "x");
  save_clean_language_preference(file_, false);
  // Without a copy the save is given up: the new choice is lost, but the old bytes stay.
  EXPECT_EQ(read_file(file_), "{broken again");
}

TEST_F(PreferencesTest, ASymlinkedFileIsReadAndWrittenThroughTheLink) {
  const fs::path target = dir_ / "real.json";
  write_file(target, R"({"listen_cue": true, "other": 1})");
  fs::create_symlink(target, file_);
  EXPECT_EQ(load_listen_cue_preference(file_), true);
  save_listen_cue_preference(file_, false);
  // Renaming a new file over the path would replace the link with a regular file and leave the
  // real one unchanged, so both the link and the target are checked.
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(read_file(target), "{\n  \"listen_cue\": false,\n  \"other\": 1\n}\n");
}

TEST_F(PreferencesTest, DefaultFileLivesInTheDataFolder) {
  ScopedEnv data("BRIMBLE_DICTATION_DATA", (dir_ / "data").string());
  // The data folder does not exist yet: reading copes with that, and the save after it has to
  // create the folder.
  EXPECT_EQ(load_listen_cue_preference(), std::nullopt);
  save_listen_cue_preference(true);
  EXPECT_EQ(read_file(dir_ / "data" / "preferences.json"), "{\n  \"listen_cue\": true\n}\n");
  EXPECT_EQ(load_listen_cue_preference(), true);
}

}  // namespace
}  // namespace sonavel
