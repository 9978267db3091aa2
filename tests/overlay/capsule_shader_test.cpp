/*
 * Covers the parts of the shader path that run without a graphics device: packing the uniform
 * block, mapping state words to codes, the window and text arithmetic, and loading the shader
 * source. The packed bytes are decoded again independently of the packer. The last test reads the
 * shipped shader as text and compares its struct with UNIFORM_MEMBERS, because the packer and the
 * shader agree only by position: a member moved on one side alone would shift the values read for
 * others.
 */
#include "overlay/capsule_shader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "support/temp_dir.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Rebuilds a float from its four bytes, last byte first, so the result does not depend on the
// host's byte order. The bits are copied with memcpy because reading them through a cast pointer
// would break the aliasing rules.
float float_at(const std::array<std::uint8_t, UNIFORM_BYTES>& bytes, int index) {
  std::uint32_t bits = 0;
  for (int b = 3; b >= 0; --b) bits = (bits << 8) | bytes[index * 4 + b];
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(CapsuleUniformsTest, ThirteenLittleEndianFloatsInMemberOrder) {
  CapsuleUniforms u{184, 128, 12.5, 0.25, 0.5, 0.75, 1, 0.2, 3, 6, 56, 0.125, 0.0625};
  auto bytes = pack_capsule_uniforms(u);
  // Thirteen floats of four bytes each, with no padding between or after them.
  static_assert(std::tuple_size_v<decltype(bytes)> == 52);
  const float expected[] = {184, 128, 12.5, 0.25, 0.5, 0.75, 1, 0.2f, 3, 6, 56, 0.125, 0.0625};
  for (int i = 0; i < UNIFORM_FLOATS; ++i) EXPECT_EQ(float_at(bytes, i), expected[i]) << i;
  // 184.0f is 0x43380000: the lowest byte comes first whatever the host.
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[2], 0x38);
  EXPECT_EQ(bytes[3], 0x43);

  // listen and process default to 0; a double is narrowed to the nearest float.
  CapsuleUniforms plain;
  // Floats near 1e9 are 64 apart, so the added 0.3 is lost and the value packs as 1e9.
  plain.time = 1e9 + 0.3;
  auto defaults = pack_capsule_uniforms(plain);
  EXPECT_EQ(float_at(defaults, 2), static_cast<float>(1e9 + 0.3));
  EXPECT_EQ(float_at(defaults, 11), 0.0f);
  EXPECT_EQ(float_at(defaults, 12), 0.0f);
}

TEST(CapsuleUniformsTest, StateCodes) {
  const std::pair<const char*, int> cases[] = {
      {"ready", 0},   {"listening", 1}, {"finishing", 2}, {"connecting", 3}, {"busy", 4},
      {"warning", 5}, {"error", 6},     {"sleeping", 6},  {"", 6},           {"Ready", 6}};
  // Matching is exact and case-sensitive. A word that is not known, including an empty one, gets
  // the same code as error.
  for (const auto& [word, code] : cases) EXPECT_EQ(capsule_state_code(word), code) << word;
}

TEST(CapsuleUniformsTest, AlertTextFrameAndWindowArithmetic) {
  // Text starts at x 40 and leaves 16 on the right, so 230 gives a width of 174. One line is 18
  // high and is centred: (36 - 18) / 2 = 9.
  EXPECT_EQ(alert_text_frame(230, 36, "Microphone unavailable"), (TextFrame{40, 9, 174, 18}));
  // Two lines would need 36, but the pill allows 44 - 12 = 32. A line break at the very end, as in
  // the next case, does not add a line.
  EXPECT_EQ(alert_text_frame(408, 44, "First line\nsecond line"), (TextFrame{40, 6, 352, 32}));
  EXPECT_EQ(alert_text_frame(408, 44, "one line\n"), (TextFrame{40, 13, 352, 18}));
  // More lines than fit: no taller than the pill minus its padding; narrow pills keep 48.
  EXPECT_EQ(alert_text_frame(60, 36, "a\nb\nc\nd"), (TextFrame{40, 6, 48, 24}));
  // An empty message still gets one line of 18, even though 20 - 12 leaves only 8.
  EXPECT_EQ(alert_text_frame(36, 20, ""), (TextFrame{40, 1, 48, 18}));

  // The same limit of 132 decides whether the painter draws its alert text. An empty message stays
  // hidden at any width.
  EXPECT_FALSE(alert_text_visible(131, "Preparing transcription…"));
  EXPECT_TRUE(alert_text_visible(132, "Preparing transcription…"));
  EXPECT_FALSE(alert_text_visible(400, ""));

  EXPECT_EQ(capsule_window_size(36, 36), (WindowSize{92, 92}));
  EXPECT_EQ(capsule_drawable_size(92, 92, 2), (WindowSize{184, 184}));
  // A drawable never shrinks below one pixel a side, even for an empty window.
  EXPECT_EQ(capsule_drawable_size(0, 0.2, 1), (WindowSize{1, 1}));
  EXPECT_EQ(BLOOM_PAD * 2, 56);  // the inset member at backing scale 2
}

TEST(CapsuleShaderSourceTest, ReadsTheDataFileOrNamesTheProblem) {
  TempDir dir;
  write_file(dir / "capsule.metal", "// café\n");
  EXPECT_EQ(load_capsule_shader_source(dir.path()), "// café\n");

  const std::string file = (dir / "missing" / "capsule.metal").string();
  try {
    load_capsule_shader_source(dir / "missing");
    // Reached only if loading returned normally, which would otherwise let the test pass without
    // checking the message.
    ADD_FAILURE() << "no error";
  } catch (const CapsuleShaderError& e) {
    EXPECT_EQ(std::string(e.what()), "No such file or directory: '" + file + "'");
  }

  // A lone 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence that never follows
  // here.
  write_file(dir / "bad" / "capsule.metal", "caf\xe9");
  try {
    load_capsule_shader_source(dir / "bad");
    ADD_FAILURE() << "no error";
  } catch (const CapsuleShaderError& e) {
    EXPECT_EQ(std::string(e.what()),
              "'" + (dir / "bad" / "capsule.metal").string() + "' is not UTF-8 text");
  }

  // A directory in the file's place has to raise the same error type; its wording is not compared.
  fs::create_directories(dir / "folder" / "capsule.metal");
  EXPECT_THROW(load_capsule_shader_source(dir / "folder"), CapsuleShaderError);
}

// Apple's compiler is not here; what can be checked is the contract with the packing above.
TEST(CapsuleShaderSourceTest, ShippedShaderMatchesTheUniformContract) {
  const std::string source = load_capsule_shader_source(fs::path(SONAVEL_SOURCE_DIR) / "resources");

  std::smatch record;
  ASSERT_TRUE(
      std::regex_search(source, record, std::regex(R"(struct\s+CapsuleUniforms\s*\{([^}]*)\};)")));
  std::string body = record[1];
  // Comments are removed first, since words before a semicolon inside one could be taken for a
  // member.
  body = std::regex_replace(body, std::regex(R"(//[^\n]*)"), "");
  std::vector<std::string> members;
  const std::regex member(R"((\w+)\s+(\w+)\s*;)");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1], "float") << (*it)[2];
    members.push_back((*it)[2]);
  }
  // Comparing the lists in order catches swapped members as well as missing or extra ones.
  EXPECT_EQ(members, std::vector<std::string>(UNIFORM_MEMBERS.begin(), UNIFORM_MEMBERS.end()));

  EXPECT_TRUE(std::regex_search(
      source,
      std::regex(R"(vertex\s+\w+\s+vertex_main\s*\(\s*uint\s+\w+\s*\[\[vertex_id\]\]\s*\))")))
      << "vertex_main takes only the vertex id";
  // Other parameters may come before the uniform block, but none containing a closing parenthesis,
  // because the pattern stops at the first one.
  EXPECT_TRUE(std::regex_search(
      source,
      std::regex(
          R"(fragment\s+float4\s+fragment_main\s*\([^)]*constant\s+CapsuleUniforms\s*&\s*\w+\s*\[\[buffer\(0\)\]\])")))
      << "fragment_main reads the uniform block at buffer 0";
}

}  // namespace
}  // namespace sonavel
