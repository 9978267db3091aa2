/*
 * Checks how the capsule's centre and look are read from and written to a small JSON file. Loading
 * always yields a usable position, falling back to the given defaults for what it cannot use,
 * while saving reports failure through its result. The two are linked: an unreadable file loads as
 * defaults, and the next save sets its content aside before replacing it. Each test works in its
 * own directory, and load() counts how often the screen size is asked for.
 */
#include "overlay/position_store.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/file_size_limit.h"
#include "support/hostile_json.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

class PositionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sonavel-position-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "position.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Loads with a default centre of 720, 828 and the alien look. The callback stands for a 2000 by
  // 1000 screen, which turns ratios into points.
  LoadedPosition load() {
    ++load_count_;
    return load_position(file_, {720, 828}, ListeningLook::alien, [this] {
      ++screen_asks_;
      return std::pair{2000, 1000};
    });
  }

  std::filesystem::path dir_, file_;
  int load_count_ = 0;
  int screen_asks_ = 0;
};

// The centre is used when both keys are present, otherwise the ratios: 0.25 of 2000 and 0.5 of
// 1000 give 500, 500. Ratios are clamped to 0..1, so 1.5 and -2 give 2000 and 0. Values are read x
// first, and a bad one stops the reading: a bad y keeps x at 33, while a bad x leaves y at its
// default too. Numeric strings and true count as numbers, but "nan" does not.
TEST_F(PositionStoreTest, LoadCases) {
  struct Case {
    const char* text;  // nullptr: no file
    double x, y;
    ListeningLook look;
  } cases[] = {
      {nullptr, 720, 828, ListeningLook::alien},
      {"not json", 720, 828, ListeningLook::alien},
      {"[1, 2]", 720, 828, ListeningLook::alien},
      {R"({"center_x": 10.5, "center_y": -20, "listening_style": "classic"})", 10.5, -20,
       ListeningLook::classic},
      {R"({"listening_style": "lens"})", 720, 828, ListeningLook::anamorphic},
      {R"({"center_x": 10, "listening_style": 7})", 720, 828, ListeningLook::alien},
      {R"({"center_x": 10, "x_ratio": 0.25, "y_ratio": 0.5})", 500, 500, ListeningLook::alien},
      {R"({"x_ratio": 1.5, "y_ratio": -2, "listening_style": "Sci_Fi"})", 2000, 0,
       ListeningLook::glow},
      {R"({"x_ratio": "half", "y_ratio": 0.5})", 720, 828, ListeningLook::alien},
      {R"({"center_x": 33, "center_y": "bad"})", 33, 828, ListeningLook::alien},
      {R"({"center_x": null, "center_y": 5})", 720, 828, ListeningLook::alien},
      {R"({"center_x": "12.5", "center_y": true})", 12.5, 1, ListeningLook::alien},
      {R"({"center_x": "nan", "center_y": 5})", 720, 828, ListeningLook::alien},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file_);
    if (c.text) write(c.text);
    LoadedPosition p = load();
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    EXPECT_DOUBLE_EQ(p.center.x, c.x);
    EXPECT_DOUBLE_EQ(p.center.y, c.y);
    EXPECT_EQ(p.listening_style, c.look);
  }
  // The size is asked for only when needed; the "half" ratio fails before that.
  EXPECT_EQ(screen_asks_, 2);  // only the two files with usable ratio keys
}

// Coordinates are rounded to two decimals, keep at least one and never use an exponent. 0.125 is
// an exact tie and goes to the even digit, 0.12.
TEST_F(PositionStoreTest, SavedTextIsExact) {
  struct Case {
    CenterPoint center;
    ListeningLook look;
    const char* text;
  } cases[] = {
      {{720, 828},
       ListeningLook::alien,
       R"({"center_x": 720.0, "center_y": 828.0, "listening_style": "alien"})"},
      {{-640.456, 12.345678},
       ListeningLook::glow,
       R"({"center_x": -640.46, "center_y": 12.35, "listening_style": "glow"})"},
      {{0.125, 1e6},
       ListeningLook::classic,
       R"({"center_x": 0.12, "center_y": 1000000.0, "listening_style": "classic"})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(save_position(file_, c.center, c.look));
    EXPECT_EQ(read(), c.text);
    LoadedPosition back = load();
    // Only the look is compared, since rounding may have changed the centre.
    EXPECT_EQ(back.listening_style, c.look);
  }
}

TEST_F(PositionStoreTest, HostileFilesGiveTheDefaultsAndSurviveTheNextSave) {
  const auto copy = dir_ / "position.json.unreadable";
  for (const auto& value : testing::hostile_json_values()) {
    SCOPED_TRACE(value.name);
    // A copy left by the previous value would hide whether this round made one.
    std::filesystem::remove(copy);
    const std::string before =
        R"({"center_x": )" + value.text + R"(, "center_y": 5, "listening_style": "glow"})";
    write(before);
    LoadedPosition loaded = load();
    EXPECT_EQ(loaded.center.x, 720);
    EXPECT_EQ(loaded.center.y, 828);
    // kept marks values that spoil only the centre, so the look beside them is still read.
    // Otherwise the whole file is unreadable and the look falls back as well.
    EXPECT_EQ(loaded.listening_style, value.kept ? ListeningLook::glow : ListeningLook::alien);

    EXPECT_TRUE(save_position(file_, {1, 2}, ListeningLook::glow));
    EXPECT_EQ(read(), position_json({1, 2}, ListeningLook::glow));
    // Only a file that could not be read is worth keeping; ours hold nothing else.
    if (value.kept) {
      EXPECT_FALSE(std::filesystem::exists(copy));
    } else {
      std::ifstream in(copy, std::ios::binary);
      std::stringstream kept;
      kept << in.rdbuf();
      EXPECT_EQ(kept.str(), before);
    }
  }
}

TEST_F(PositionStoreTest, SaveFailureIsReported) {
  EXPECT_FALSE(save_position(dir_ / "missing" / "position.json", {1, 2}, ListeningLook::alien));
  // Saving does not create the missing directory either.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// A disk with no room left: the save fails and the last position is still there, whole.
TEST_F(PositionStoreTest, AFullDiskKeepsTheLastPosition) {
  ASSERT_TRUE(save_position(file_, {640.5, 300.25}, ListeningLook::glow));
  const std::string before = testing::read_file(file_);
  {
    // The JSON text is far longer than this limit, so the write cannot finish. Overwriting the
    // file in place would already have destroyed the old position. The block lifts the limit
    // before the file is compared.
    testing::FileSizeLimit full(8);
    EXPECT_FALSE(save_position(file_, {10, 20}, ListeningLook::alien));
  }
  EXPECT_EQ(testing::read_file(file_), before);
}

}  // namespace
}  // namespace sonavel
