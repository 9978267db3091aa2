/*
 * Checks the names of the listening looks and the colour and breathing arithmetic behind them.
 * Three entry points read a look and differ on bad input: parse_listening_look returns nullopt,
 * normalize_listening_style throws, and coerce_listening_style falls back to alien. The remaining
 * tests pin exact colours and opacities, including rounding and out-of-range input.
 */
#include "overlay/glow.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

using enum ListeningLook;

TEST(Glow, NamesAndParseRoundTrip) {
  const struct {
    ListeningLook look;
    const char* name;
  } cases[] = {{classic, "classic"}, {glow, "glow"}, {anamorphic, "anamorphic"}, {alien, "alien"}};
  for (const auto& c : cases) {
    EXPECT_EQ(listening_look_name(c.look), c.name);
    EXPECT_EQ(parse_listening_look(c.name), c.look) << c.name;
  }
  // The two lists are matched by index, so a look added to one needs its name at the same place in
  // the other.
  for (size_t i = 0; i < LISTENING_LOOKS.size(); ++i)
    EXPECT_EQ(listening_look_name(LISTENING_LOOKS[i]), LISTENING_STYLES[i]);
  // Near misses must fail: "classicwave" lacks the separator that "classic-wave" has, and "thin
  // film" has a blank where "thin_film" has an underscore.
  for (const char* word : {"", "thin film", "neon", "classicwave", "glow!"})
    EXPECT_EQ(parse_listening_look(word), std::nullopt) << word;
}

// Case and surrounding blanks do not matter, and the parser must accept the same aliases as the
// normalizer.
TEST(Glow, NormalizeAcceptsAliases) {
  struct Case {
    const char* input;
    ListeningLook look;
  } cases[] = {
      {"Sci_Fi", glow},       {"  WAVE ", classic},   {"classic-wave", classic},
      {"thin_film", glow},    {"lens", anamorphic},   {"Bioluminescent", alien},
      {"liquid-glass", glow}, {"cinema", anamorphic},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_listening_style(std::string(c.input)), c.look) << c.input;
    EXPECT_EQ(parse_listening_look(c.input), c.look) << c.input;
  }
  // A missing value is no error and gives the default, unlike an unknown word.
  EXPECT_EQ(normalize_listening_style(std::nullopt), alien);
}

TEST(Glow, NormalizeRejectsUnknownWords) {
  try {
    normalize_listening_style(std::string("thin film"));
    FAIL() << "accepted";
  } catch (const ListeningStyleError& e) {
    EXPECT_STREQ(
        e.what(),
        "Listening style must be classic or glow or anamorphic or alien, not 'thin film'.");
  }
}

// Values come as JSON, so null and numbers must also end in alien rather than an exception.
TEST(Glow, CoerceFallsBackToAlien) {
  struct Case {
    nlohmann::json value;
    ListeningLook look;
  } cases[] = {
      {"thin film", alien}, {"Sci_Fi", glow}, {nullptr, alien}, {42, alien}, {"lens", anamorphic}};
  for (const auto& c : cases) EXPECT_EQ(coerce_listening_style(c.value), c.look) << c.value;
}

// Codes run 0 to 3 in cycling order, and the step after alien wraps to classic.
TEST(Glow, CyclingAndCodes) {
  struct Case {
    ListeningLook look;
    ListeningLook next;
    int code;
    const char* label;
  } cases[] = {
      {classic, glow, 0, "Classic wave"},
      {glow, anamorphic, 1, "Luminous glow"},
      {anamorphic, alien, 2, "Anamorphic"},
      {alien, classic, 3, "Alien orb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(next_listening_style(c.look), c.next);
    EXPECT_EQ(listening_style_code(c.look), c.code);
    EXPECT_EQ(listening_style_label(c.look), c.label);
  }
}

// Amounts outside 0 to 1 are clamped, and each channel is blended separately. In the fourth row
// green goes from 179 and 107 to 143 (8f), and blue from 71 and 157 to 114 (72).
TEST(Glow, BlendHex) {
  struct Case {
    const char* from;
    const char* to;
    double amount;
    const char* expected;
  } cases[] = {
      {"#000000", "#ffffff", 2, "#ffffff"},
      {"#000000", "#ffffff", -1, "#000000"},
      {"#000000", "#ffffff", 0.5, "#808080"},  // 127.5 rounds to even 128
      {"#FFB347", "#ff6b9d", 0.5, "#ff8f72"},
      {"#000000", "#030303", 0.5, "#020202"},  // 1.5 rounds to 2
      {"#000000", "#050505", 0.5, "#020202"},  // 2.5 rounds to 2
  };
  for (const auto& c : cases) EXPECT_EQ(blend_hex(c.from, c.to, c.amount), c.expected);
}

TEST(Glow, ColorWithOpacityDarkensAndKeepsMalformedColours) {
  // Each channel is scaled towards black: 36, 39 and 48 times 0.8 round to 29, 31 and 38.
  EXPECT_EQ(color_with_opacity("#242730", 0.8), "#1d1f26");
  EXPECT_EQ(color_with_opacity("#ffffff", 0.5), "#808080");
  EXPECT_EQ(color_with_opacity("#fff", 0.5), "#fff");
  EXPECT_EQ(color_with_opacity("#gggggg", 0.5), "#gggggg");
}

TEST(Glow, CoolBreath) {
  EXPECT_EQ(cool_breath_colors(0), (std::pair<std::string, std::string>{"#b8d4e8", "#6a7a8c"}));
  EXPECT_EQ(cool_breath_colors(3), (std::pair<std::string, std::string>{"#7af0ff", "#9b7dff"}));
  // Breath lifts alpha from 0.42 to 0.64 at zero energy and from 0.68 to 0.92 at full energy. The
  // row with 5 and -1 is clamped to 1 and 0, hence 0.68.
  struct Case {
    double energy, breath, alpha;
  } cases[] = {{0, 0, 0.42}, {0, 1, 0.64},  {1, 0, 0.68},
               {1, 1, 0.92}, {5, -1, 0.68}, {0, 0.5, 0.53}};
  for (const auto& c : cases)
    EXPECT_NEAR(cool_breath_window_alpha(c.energy, c.breath), c.alpha, 1e-12);
}

// The value climbs to 1 at half a cycle and falls back to 0. Whole cycles drop out, so 1.25 reads
// like 0.25.
TEST(Glow, BreathTriangle) {
  struct Case {
    double phase, value;
  } cases[] = {{0, 0}, {0.25, 0.5}, {0.5, 1}, {1.25, 0.5}, {1, 0}, {0.75, 0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(breath_triangle(c.phase), c.value) << c.phase;
}

}  // namespace
}  // namespace sonavel
