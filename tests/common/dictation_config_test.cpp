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
  void TearDown() override {
    install_polish_preference_writers({});
    set_polish_mode("standard", false);
    set_clean_language(true, false);
  }
};

TEST(DictationConfigTest, DefaultsAndCopyWithChanges) {
  const DictationConfig config;
  EXPECT_EQ(config.model, "gpt-transcribe");
  EXPECT_EQ(config.delay, "minimal");
  EXPECT_EQ(config.sample_rate, 24000);
  EXPECT_EQ(config.block_ms, 40);
  EXPECT_EQ(config.polish_mode, "standard");
  EXPECT_TRUE(config.clean_language);
  EXPECT_EQ(config.polish_model, "gpt-5.6-luna");
  EXPECT_EQ(config.polish_reasoning_effort, "low");
  EXPECT_EQ(config.polish_timeout, 20.0);
  EXPECT_EQ(config.final_timeout, 15.0);
  EXPECT_EQ(config.keywords,
            (std::vector<std::string>{"Brimble", "OpenAI", "Python", "API", "GitHub"}));
  EXPECT_EQ(config.languages, std::vector<std::string>{"en"});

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
  EXPECT_EQ(config.polish_model_settings("contextual"), Settings("other-model", "high"));
  EXPECT_EQ(config.polish_model_settings("off"), Settings("other-model", "high"));
  EXPECT_EQ(config.polish_model_settings("standard"), Settings("gpt-5.6-luna", "none"));
  // Unknown modes normalise to standard.
  EXPECT_EQ(config.polish_model_settings(" Loud "), Settings("gpt-5.6-luna", "none"));
}

TEST(PolishModeTest, Normalize) {
  struct Case {
    nlohmann::json value;
    const char* expected;
  };
  const Case cases[] = {
      {"off", "off"},
      {" OFF ", "off"},
      {"Contextual", "contextual"},
      {"\tstandard\n", "standard"},
      {"loud", "standard"},
      {"", "standard"},
      {3, "standard"},
      {nullptr, "standard"},
      {true, "standard"},
      // Lower-cased, not case-folded: folding would make this "off".
      {"O\uFB00", "standard"},
      {"CONTEXTUAL", "contextual"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_polish_mode(c.value), c.expected) << c.value.dump();
    if (c.value.is_string()) {
      EXPECT_EQ(normalize_polish_mode(c.value.get<std::string>()), c.expected);
    }
  }
}

TEST_F(PolishStateTest, SetPolishModeInstallsAndPersistsOnlyWhenAsked) {
  std::vector<std::string> saved;
  install_polish_preference_writers(
      {[&saved](const std::string& mode) { saved.push_back(mode); }, nullptr});

  EXPECT_EQ(set_polish_mode(" OFF "), "off");
  EXPECT_EQ(current_polish_mode(), "off");
  EXPECT_FALSE(polish_is_enabled());
  EXPECT_EQ(set_polish_mode("loud"), "standard");
  EXPECT_TRUE(polish_is_enabled());
  EXPECT_EQ(set_polish_mode(nlohmann::json(7)), "standard");
  EXPECT_EQ(set_polish_mode("contextual", false), "contextual");
  EXPECT_EQ(current_polish_mode(), "contextual");
  EXPECT_EQ(saved, (std::vector<std::string>{"off", "standard", "standard"}));
}

TEST_F(PolishStateTest, SetCleanLanguage) {
  std::vector<bool> saved;
  install_polish_preference_writers({nullptr, [&saved](bool value) { saved.push_back(value); }});

  EXPECT_FALSE(set_clean_language(false));
  EXPECT_FALSE(clean_language_is_enabled());
  EXPECT_TRUE(set_clean_language(nlohmann::json("false")));  // not a boolean: on
  EXPECT_TRUE(clean_language_is_enabled());
  EXPECT_FALSE(set_clean_language(nlohmann::json(false), false));
  EXPECT_FALSE(clean_language_is_enabled());
  EXPECT_EQ(saved, (std::vector<bool>{false, true}));
}

TEST_F(PolishStateTest, ReadersSeeWholeValuesWhileMenusWrite) {
  std::atomic<bool> stop{false};
  std::thread writer([&stop] {
    for (int i = 0; !stop.load(); ++i) {
      set_polish_mode(i % 2 ? "contextual" : "off", false);
      set_clean_language(i % 2 == 0, false);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    std::string mode = current_polish_mode();
    ASSERT_TRUE(mode == "off" || mode == "contextual" || mode == "standard") << mode;
    clean_language_is_enabled();
  }
  stop = true;
  writer.join();
}

TEST(CommaSeparatedTest, SplitsTrimsAndDropsEmptyPieces) {
  EXPECT_EQ(comma_separated({"a, b", ",c,"}), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(comma_separated({" , ,", ""}), std::vector<std::string>{});
  EXPECT_EQ(comma_separated({"en, de", "fr"}), (std::vector<std::string>{"en", "de", "fr"}));
}

}  // namespace
}  // namespace sonavel
