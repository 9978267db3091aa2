// The vocabulary file as the controller uses it: corrections and keyword hints.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "app/dictation_app_vocabulary.h"
#include "text/vocabulary_store.h"

namespace sonavel {
namespace {

// Each test gets a folder of its own, named from the process id and the test name, so tests run at
// the same time do not share a vocabulary file. file() only builds a path: the file does not exist
// until something saves it, and the missing-file test depends on that.
class VocabularyStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sonavel-vocabulary-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short can leave a folder behind, and process ids are reused. Clearing it
    // first makes sure no old vocabulary is loaded.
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
  // An assertion that ends the test, because the next check calls through the corrector.
  ASSERT_TRUE(state.corrector);
  EXPECT_EQ(state.corrector->apply("deploy so navel on cooper netties"),
            "deploy Sonavel on Kubernetes");
  EXPECT_TRUE(state.warnings.empty());
  // Keywords are compared without regard to case. The caller's "sonavel" already covers the entry
  // "Sonavel", so it keeps its spelling and place and only "Kubernetes" is appended.
  EXPECT_EQ(state.merge_keywords({"API", "sonavel"}),
            (std::vector<std::string>{"API", "sonavel", "Kubernetes"}));
}

TEST_F(VocabularyStateTest, MissingFileChangesNothing) {
  VocabularyState state = make_file_vocabulary(file())->load();
  // A missing file is an ordinary first start: there is no corrector, no warning, and the caller's
  // keywords come back as they were.
  EXPECT_FALSE(state.corrector);
  EXPECT_TRUE(state.warnings.empty());
  EXPECT_EQ(state.merge_keywords({"API"}), std::vector<std::string>{"API"});
}

TEST_F(VocabularyStateTest, EntriesInConflictGiveAWarningInsteadOfAMatcher) {
  VocabularySnapshot snapshot;
  // Both entries have the same written form, "Sonavel", under different spoken forms. The snapshot
  // is built by hand and passed straight to vocabulary_state, so no store takes part in this
  // check.
  snapshot.entries = {VocabularyEntry::create("Sonavel", {"so navel"}),
                      VocabularyEntry::create("Sonavel", {"sonar vell"})};
  VocabularyState state = vocabulary_state(snapshot);
  EXPECT_FALSE(state.corrector);
  ASSERT_EQ(state.warnings.size(), 1u);
  EXPECT_FALSE(state.warnings[0].empty());
}

// A window system whose editor saves one entry as soon as it opens.
class SavingToolkit : public VocabularyWindowToolkit {
 public:
  struct Window : VocabularyWindowView {
    void show_listing(const VocabularyListing&) override {}
    void clear_search_field() override {}
    void bring_to_front() override {}
    void hide() override {}
    void destroy() override {}
  };
  struct Editor : VocabularyEditorView {
    explicit Editor(VocabularyEditorEvents e) : events(std::move(e)) {}
    void show_error(const std::string&) override {}
    void hide_error() override {}
    // Stands in for the editor's event loop, but makes a single pass: unless the editor is already
    // finished, it submits one entry and returns. The save event runs inside this call, so its
    // effects are in place when control returns to whoever opened the editor.
    void run_until(const std::function<bool()>& finished) override {
      if (!finished()) events.save("McAllister", "mick allister");
    }
    void close() override {}
    VocabularyEditorEvents events;
  };
  std::unique_ptr<VocabularyWindowView> make_window(VocabularyWindowEvents events) override {
    // Kept so that a test can play the user's part and fire the window's events itself.
    window_events = std::move(events);
    ++windows;
    return std::make_unique<Window>();
  }
  std::unique_ptr<VocabularyEditorView> make_editor(const VocabularyEditorForm&,
                                                    VocabularyEditorEvents events) override {
    return std::make_unique<Editor>(std::move(events));
  }
  // Answers a card with its own dismiss id, as if the user had closed it.
  CardResult run_card(const CardSpec& card) override { return {card.dismiss_id}; }
  // An empty result stands for a file chooser closed without a choice.
  std::optional<std::filesystem::path> choose_import_file() override { return {}; }
  std::optional<std::filesystem::path> choose_export_file() override { return {}; }

  VocabularyWindowEvents window_events;
  int windows = 0;
};

TEST_F(VocabularyStateTest, WindowEditsReachTheDictationAsANewState) {
  auto toolkit = std::make_shared<SavingToolkit>();
  int asked = 0;
  // The toolkit comes from a callback, so the test can count how often it is asked for as well as
  // how many windows are made.
  auto book = make_file_vocabulary(file(), [&]() -> std::shared_ptr<VocabularyWindowToolkit> {
    ++asked;
    return toolkit;
  });
  std::vector<VocabularyState> changes;
  book->open_window([&](VocabularyState state) { changes.push_back(std::move(state)); });
  book->open_window([&](VocabularyState state) { changes.push_back(std::move(state)); });
  EXPECT_EQ(asked, 1);  // one window for the run, shown again
  EXPECT_EQ(toolkit->windows, 1);

  // Adding an entry opens the editor, which saves at once, so the new state has arrived when this
  // call returns. Both open_window calls gave a callback that appends to the same list, yet one
  // edit must give one change.
  toolkit->window_events.add_requested();
  ASSERT_EQ(changes.size(), 1u);
  ASSERT_TRUE(changes[0].corrector);
  EXPECT_EQ(changes[0].corrector->apply("call mick allister"), "call McAllister");
  EXPECT_EQ(changes[0].merge_keywords({"API"}), (std::vector<std::string>{"API", "McAllister"}));
  // A fresh store reads the file again, which shows that the edit reached the disk and not just
  // the state in memory.
  EXPECT_EQ(VocabularyStore(file()).load().entries.size(), 1u);
}

TEST_F(VocabularyStateTest, WithoutAWindowSystemOpeningDoesNothing) {
  // The callback is present here but returns no toolkit; further down the vocabulary is made
  // without a callback. Both must leave the change callback uncalled, and closing a window that
  // was never opened must do no harm.
  auto book =
      make_file_vocabulary(file(), [] { return std::shared_ptr<VocabularyWindowToolkit>(); });
  bool changed = false;
  book->open_window([&](VocabularyState) { changed = true; });
  book->close_window();
  make_file_vocabulary(file())->open_window([&](VocabularyState) { changed = true; });
  EXPECT_FALSE(changed);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace sonavel
