/*
 * Checks two kinds of dictation settings: a config that is a plain value, changed by copying, and
 * two switches (polish mode and clean language) that are shared by the whole process. Text for a
 * mode goes through either a strict parse, which may give nothing, or a normalizer, which falls
 * back to standard. The setters install a value for the readers and, unless told not to save, hand
 * it to a writer the test has installed. Tests that touch the shared switches use the fixture, so
 * one test's values do not leak into the next.
 */
#include "common/dictation_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace sonavel {
namespace {

// Process-wide state: every test restores the defaults without saving.
class PolishStateTest : public ::testing::Test {
 protected:
  // Runs after the test body, when the vectors captured by reference in the writers are already
  // gone. The writers are therefore cleared first, and both resets pass false so that they save
  // nothing.
  void TearDown() override {
    install_polish_preference_writers({});
    set_polish_mode(PolishMode::standard, false);
    set_clean_language(true, false);
  }
};

TEST(DictationConfigTest, DefaultsAndCopyWithChanges) {
  const DictationConfig config;
  EXPECT_EQ(config.model, "gpt-transcribe");
  EXPECT_EQ(config.delay, "minimal");
  EXPECT_EQ(config.sample_rate, 24000);
  EXPECT_EQ(config.block_ms, 40);
  EXPECT_EQ(config.polish_mode, PolishMode::standard);
  EXPECT_TRUE(config.clean_language);
  EXPECT_EQ(config.polish_model, "gpt-5.6-luna");
  EXPECT_EQ(config.polish_reasoning_effort, "low");
  EXPECT_EQ(config.polish_timeout, 20.0);
  EXPECT_EQ(config.final_timeout, 15.0);
  EXPECT_EQ(config.keywords,
            (std::vector<std::string>{"Brimble", "OpenAI", "Python", "API", "GitHub"}));
  EXPECT_EQ(config.languages, std::vector<std::string>{"en"});

  // The edit function works on a copy, so the source keeps its model. Changing the copy's model
  // back makes the two compare equal, which shows that equality goes by field values and that no
  // other field was disturbed.
  const DictationConfig changed = config.with([](DictationConfig& c) { c.model = "x"; });
  EXPECT_EQ(changed.model, "x");
  EXPECT_EQ(config.model, "gpt-transcribe");
  EXPECT_EQ(changed.with([](DictationConfig& c) { c.model = "gpt-transcribe"; }), config);
}

TEST(DictationConfigTest, PolishModelSettings) {
  const DictationConfig config = DictationConfig{}.with([](DictationConfig& c) {
    c.polish_model = "other-model";
    c.polish_reasoning_effort = "high";
  });
  using Settings = std::pair<std::string, std::string>;
  // Contextual and off both give the configured model and effort. Standard has its own fixed pair
  // and ignores both overrides, so "other-model" and "high" do not reach it.
  EXPECT_EQ(config.polish_model_settings(PolishMode::contextual), Settings("other-model", "high"));
  EXPECT_EQ(config.polish_model_settings(PolishMode::off), Settings("other-model", "high"));
  EXPECT_EQ(config.polish_model_settings(PolishMode::standard), Settings("gpt-5.6-luna", "none"));
}

TEST(PolishModeTest, NamesAndParseRoundTrip) {
  const struct {
    PolishMode mode;
    const char* name;
  } cases[] = {{PolishMode::off, "off"},
               {PolishMode::standard, "standard"},
               {PolishMode::contextual, "contextual"}};
  for (const auto& c : cases) {
    EXPECT_EQ(polish_mode_name(c.mode), c.name);
    EXPECT_EQ(parse_polish_mode(c.name), c.mode) << c.name;
  }
  // The titles and POLISH_MODES are parallel lists: entry i of one must name the same mode as
  // entry i of the other. Reordering or inserting in one list alone fails here.
  for (size_t i = 0; i < POLISH_MODE_TITLES.size(); ++i)
    EXPECT_EQ(polish_mode_name(POLISH_MODE_TITLES[i].first), POLISH_MODES[i]);
  // Parsing wants a whole name and gives no fallback: empty text, an inner space or an extra word
  // yields nullopt, where normalizing would yield standard.
  for (const char* word : {"", "loud", "fast", "o ff", "standard polish", "O\uFB00"})
    EXPECT_EQ(parse_polish_mode(word), std::nullopt) << word;
}

TEST(PolishModeTest, Normalize) {
  struct Case {
    nlohmann::json value;
    PolishMode expected;
  };
  // Outer whitespace and letter case are forgiven, so " OFF " becomes off. Unknown words and
  // values that are not strings become standard instead of raising an error.
  const Case cases[] = {
      {"off", PolishMode::off},
      {" OFF ", PolishMode::off},
      {"Contextual", PolishMode::contextual},
      {"\tstandard\n", PolishMode::standard},
      {"loud", PolishMode::standard},
      {"", PolishMode::standard},
      {3, PolishMode::standard},
      {nullptr, PolishMode::standard},
      {true, PolishMode::standard},
      // Lower-cased, not case-folded: folding would make this "off".
      {"O\uFB00", PolishMode::standard},
      {"CONTEXTUAL", PolishMode::contextual},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_polish_mode(c.value), c.expected) << c.value.dump();
    // Text can arrive as JSON or as a plain string, and both overloads must agree. The check on
    // the type is needed because get<std::string>() throws for the number, null and boolean cases.
    if (c.value.is_string()) {
      EXPECT_EQ(normalize_polish_mode(c.value.get<std::string>()), c.expected);
    }
  }
}

TEST_F(PolishStateTest, SetPolishModeInstallsAndPersistsOnlyWhenAsked) {
  std::vector<PolishMode> saved;
  // The pair holds the mode writer first and the clean-language writer second. The second is left
  // null because this test does not set that switch.
  install_polish_preference_writers(
      {[&saved](PolishMode mode) { saved.push_back(mode); }, nullptr});

  EXPECT_EQ(set_polish_mode(normalize_polish_mode(" OFF ")), PolishMode::off);
  EXPECT_EQ(current_polish_mode(), PolishMode::off);
  EXPECT_FALSE(polish_is_enabled());
  EXPECT_EQ(set_polish_mode(normalize_polish_mode("loud")), PolishMode::standard);
  EXPECT_TRUE(polish_is_enabled());
  // The 7 normalizes to standard, which is already the current mode, yet it is saved again: a save
  // follows the request, not a change of value.
  EXPECT_EQ(set_polish_mode(normalize_polish_mode(nlohmann::json(7))), PolishMode::standard);
  EXPECT_EQ(set_polish_mode(PolishMode::contextual, false), PolishMode::contextual);
  EXPECT_EQ(current_polish_mode(), PolishMode::contextual);
  // Four sets give three saves: off, standard for "loud", and standard for 7. Contextual was set
  // with false, so it became current without being written.
  EXPECT_EQ(saved,
            (std::vector<PolishMode>{PolishMode::off, PolishMode::standard, PolishMode::standard}));
}

TEST_F(PolishStateTest, SetCleanLanguage) {
  std::vector<bool> saved;
  install_polish_preference_writers({nullptr, [&saved](bool value) { saved.push_back(value); }});

  EXPECT_FALSE(set_clean_language(false));
  EXPECT_FALSE(clean_language_is_enabled());
  // The string is not read as a word, so even "false" turns the switch on. The value saved is the
  // resulting true, not the text passed in.
  EXPECT_TRUE(set_clean_language(nlohmann::json("false")));  // not a boolean: on
  EXPECT_TRUE(clean_language_is_enabled());
  EXPECT_FALSE(set_clean_language(nlohmann::json(false), false));
  EXPECT_FALSE(clean_language_is_enabled());
  EXPECT_EQ(saved, (std::vector<bool>{false, true}));
}

TEST_F(PolishStateTest, ReadersSeeWholeValuesWhileMenusWrite) {
  std::atomic<bool> stop{false};
  std::thread writer([&stop] {
    // Even turns write off with true and odd turns write contextual with false, none of them
    // saved, until the reader raises the flag.
    for (int i = 0; !stop.load(); ++i) {
      set_polish_mode(i % 2 ? PolishMode::contextual : PolishMode::off, false);
      set_clean_language(i % 2 == 0, false);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    PolishMode mode = current_polish_mode();
    // Standard is accepted because the first reads may come before the writer's first turn. Any
    // other value would mean a read caught something that was not stored whole.
    ASSERT_TRUE(mode == PolishMode::off || mode == PolishMode::contextual ||
                mode == PolishMode::standard)
        << static_cast<int>(mode);
    // Both booleans are valid at any moment, so the result is not checked; the call is here to
    // overlap with the writes.
    clean_language_is_enabled();
  }
  stop = true;
  // The writer must have ended before the fixture restores the defaults, or a late turn could
  // overwrite them. It also uses the local flag by reference.
  writer.join();
}

// Every argument is split on its own and the pieces are joined in order: "en, de" and "fr" give
// en, de, fr. Pieces that are empty after trimming vanish, so " , ," and "" together give an empty
// list.
TEST(CommaSeparatedTest, SplitsTrimsAndDropsEmptyPieces) {
  EXPECT_EQ(comma_separated({"a, b", ",c,"}), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(comma_separated({" , ,", ""}), std::vector<std::string>{});
  EXPECT_EQ(comma_separated({"en, de", "fr"}), (std::vector<std::string>{"en", "de", "fr"}));
}

}  // namespace
}  // namespace sonavel
