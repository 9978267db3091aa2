/*
 * Turns stored vocabulary entries into a text corrector and a keyword list for the controller, and
 * keeps one editing window over the same store. Loading and editing both end in
 * vocabulary_state(): load() converts what the store read, and the window's callback converts the
 * edited entries before passing them to the listener. The window is built on the first open that
 * finds a toolkit and is then reused.
 */
#include "app/dictation_app_vocabulary.h"

#include <utility>

#include "common/errors.h"
#include "text/vocabulary_matcher.h"
#include "text/vocabulary_store.h"

namespace sonavel {

namespace {

class MatcherCorrector : public VocabularyCorrector {
 public:
  explicit MatcherCorrector(const std::vector<VocabularyEntry>& entries) : matcher_(entries) {}
  std::string apply(const std::string& text) const override { return matcher_.apply(text); }

 private:
  VocabularyMatcher matcher_;
};

class FileVocabulary : public VocabularyBook {
 public:
  FileVocabulary(std::filesystem::path file, VocabularyToolkitSource toolkit)
      : store_(std::move(file)), toolkit_(std::move(toolkit)) {}
  VocabularyState load() override { return vocabulary_state(store_.load()); }

  void open_window(std::function<void(VocabularyState)> on_change) override {
    // Replaced even when no window opens. The window's callback reads on_change_ through this, so
    // a window kept from an earlier call reports to the newest listener.
    on_change_ = std::move(on_change);
    if (!window_) {
      std::shared_ptr<VocabularyWindowToolkit> toolkit = toolkit_ ? toolkit_() : nullptr;
      // window_ stays null here, so the next call asks the source again.
      if (!toolkit) return;
      window_ = std::make_unique<VocabularyWindowController>(
          store_,
          [this](const std::vector<VocabularyEntry>& entries) {
            // An edit brings no load warnings, so the only warning possible here is a matcher that
            // could not be built.
            if (on_change_) on_change_(vocabulary_state(VocabularySnapshot{entries, {}}));
          },
          std::move(toolkit));
    }
    window_->show();
  }

  void close_window() override {
    if (window_) window_->close();
  }

 private:
  VocabularyStore store_;
  VocabularyToolkitSource toolkit_;
  std::function<void(VocabularyState)> on_change_;
  // Declared last so that it is destroyed first, while the store and the listener its callback
  // reads still exist.
  std::unique_ptr<VocabularyWindowController> window_;
};

}  // namespace

VocabularyState vocabulary_state(const VocabularySnapshot& snapshot) {
  VocabularyState state;
  state.warnings = snapshot.warnings;
  try {
    if (!snapshot.entries.empty())
      state.corrector = std::make_shared<MatcherCorrector>(snapshot.entries);
  } catch (const std::exception& error) {
    state.warnings.push_back(friendly_exception(error));
  }
  // The entries are copied into the closure because the snapshot may be a temporary, as it is
  // after an edit.
  state.merge_keywords = [entries = snapshot.entries](const std::vector<std::string>& base) {
    return vocabulary_keywords(base, entries);
  };
  return state;
}

std::shared_ptr<VocabularyBook> make_file_vocabulary(std::filesystem::path file,
                                                     VocabularyToolkitSource toolkit) {
  return std::make_shared<FileVocabulary>(std::move(file), std::move(toolkit));
}

}  // namespace sonavel
