/*
 * Checks that JSON from files and from peers is read under fixed limits and that bad input comes
 * back as a state or an empty result, not as an exception. Text is parsed in memory first, then
 * real files in a temporary directory add the states for missing and unreadable paths. One test
 * sends parsed values on through the JSON writer to show that huge integers survive the round
 * trip.
 */
#include "common/json_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/json_writer.h"
#include "support/hostile_json.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;

// Builds arrays inside one another to an exact depth: nested(2) is "[[]]".
std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

TEST(JsonFile, HostileTextIsInvalidNeverAThrowOrACrash) {
  for (const auto& value : testing::hostile_json_values()) {
    SCOPED_TRACE(value.name);
    JsonFileRead read;
    // The sample becomes a member of an object, as in a real data file. The error text must be
    // empty exactly when the value is kept.
    EXPECT_NO_THROW(read = parse_json_text(R"({"a": )" + value.text + "}"));
    EXPECT_EQ(read.state, value.kept ? JsonFileState::ok : JsonFileState::invalid);
    EXPECT_EQ(read.error.empty(), value.kept) << read.error;
  }
  // The limit is inclusive: kMaxJsonDepth levels pass and one more is invalid.
  EXPECT_EQ(parse_json_text(nested(kMaxJsonDepth)).state, JsonFileState::ok);
  EXPECT_EQ(parse_json_text(nested(kMaxJsonDepth + 1)).state, JsonFileState::invalid);
}

// A peer's message is held to the same limits as the files.
TEST(JsonFile, MessagesFromPeersHaveTheSameLimits) {
  EXPECT_EQ(parse_json_message(R"({"type":"session.updated"})")->at("type"), "session.updated");
  EXPECT_TRUE(parse_json_message(nested(kMaxJsonDepth)));
  // Refused in turn: one level too deep, far too deep, cut off, a byte that is not UTF-8, and
  // empty text.
  for (const std::string& text : {nested(kMaxJsonDepth + 1), nested(100000), std::string("{\"a\":"),
                                  std::string("\"\xff\""), std::string()})
    EXPECT_FALSE(parse_json_message(text)) << text.substr(0, 20);
}

TEST(JsonFile, IntegersBeyondSixtyFourBitsAreWrittenBackAsWritten) {
  const std::string text =
      R"({"big":123456789012345678901234567890,"neg":-98765432109876543210987,)"
      R"("u":18446744073709551615})";
  JsonFileRead read = parse_json_text(text);
  ASSERT_EQ(read.state, JsonFileState::ok);
  // Too large for 64 bits, so it is not held as a number, where it would lose digits; the writer
  // must still put it out without quotes. The largest unsigned value, 18446744073709551615, just
  // fits and stays a number.
  EXPECT_FALSE(read.value["big"].is_number());
  EXPECT_TRUE(read.value["u"].is_number_unsigned());
  EXPECT_EQ(write_json(read.value, kCompactAscii), text);
}

TEST(JsonFile, FileStates) {
  testing::TempDir dir;
  testing::write_file(dir / "good.json", "[1]");
  testing::write_file(dir / "bad.json", "[1");
  fs::create_directories(dir / "folder.json");
  EXPECT_EQ(read_json_file(dir / "good.json").state, JsonFileState::ok);
  EXPECT_EQ(read_json_file(dir / "bad.json").state, JsonFileState::invalid);
  EXPECT_EQ(read_json_file(dir / "none.json").state, JsonFileState::missing);
  // A path that runs through a regular file counts as missing, like a plain absent name. The
  // folder below does exist, so it is unreadable instead.
  EXPECT_EQ(read_json_file(dir / "good.json" / "x").state, JsonFileState::missing);
  EXPECT_EQ(read_json_file(dir / "folder.json").state, JsonFileState::unreadable);
}

// What is not a regular file of a sane size is unreadable at once: a FIFO no one writes to
// (which would block a plain open), an endless device behind a link, a huge file.
TEST(JsonFile, SpecialFilesAreRefusedWithoutWaitingOrFillingMemory) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.json");
  { std::ofstream(dir / "huge.json") << "[1]"; }
  // One byte past the limit. The stream is closed by its block before this, so the text is already
  // on disk when the file grows.
  fs::resize_file(dir / "huge.json", kMaxDataFileBytes + 1);  // sparse: no real disk used
  for (const char* name : {"fifo.json", "zero.json", "huge.json"}) {
    JsonFileRead read = read_json_file(dir / name);
    EXPECT_EQ(read.state, JsonFileState::unreadable) << name;
    EXPECT_FALSE(read.error.empty()) << name;
  }
}

}  // namespace
}  // namespace sonavel
