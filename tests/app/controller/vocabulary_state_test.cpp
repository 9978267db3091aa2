// The vocabulary file as the controller uses it: corrections and keyword hints.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "app/dictation_app_vocabulary.h"
#include "text/vocabulary_store.h"

namespace sonavel {
namespace {

class VocabularyStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sonavel-vocabulary-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file() const { return dir_ / "vocabulary.json"; }
  std::filesystem::path dir_;
};

TEST_F(VocabularyStateTest, SavedEntriesCorrectTextAndAddKeywordHintsOnce) {
  VocabularyStore(file()).save({VocabularyEntry::create("Sonavel", {"so navel"}),
                                VocabularyEntry::create("Kubernetes", {"cooper netties"})});
  VocabularyState state = make_file_vocabulary(file())->load();
  ASSERT_TRUE(state.corrector);
  EXPECT_EQ(state.corrector->apply("deploy so navel on cooper netties"),
            "deploy Sonavel on Kubernetes");
  EXPECT_TRUE(state.warnings.empty());
  EXPECT_EQ(state.merge_keywords({"API", "sonavel"}),
            (std::vector<std::string>{"API", "sonavel", "Kubernetes"}));
}

TEST_F(VocabularyStateTest, MissingFileChangesNothing) {
  VocabularyState state = make_file_vocabulary(file())->load();
  EXPECT_FALSE(state.corrector);
  EXPECT_TRUE(state.warnings.empty());
  EXPECT_EQ(state.merge_keywords({"API"}), std::vector<std::string>{"API"});
}

TEST_F(VocabularyStateTest, EntriesInConflictGiveAWarningInsteadOfAMatcher) {
  VocabularySnapshot snapshot;
  snapshot.entries = {VocabularyEntry::create("Sonavel", {"so navel"}),
                      VocabularyEntry::create("Sonavel", {"sonar vell"})};
  VocabularyState state = vocabulary_state(snapshot);
  EXPECT_FALSE(state.corrector);
  ASSERT_EQ(state.warnings.size(), 1u);
  EXPECT_FALSE(state.warnings[0].empty());
}

}  // namespace
}  // namespace sonavel
