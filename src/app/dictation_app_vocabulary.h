#pragma once
// The controller's view of the vocabulary file: the matcher and keyword hints built from
// what the store loads, and the window that edits it.
#include <filesystem>
#include <functional>
#include <memory>

#include "app/ports/text_pipeline.h"
#include "text/vocabulary.h"
#include "text/vocabulary_window.h"

namespace sonavel {

// A vocabulary that cannot build a matcher (entries in conflict) keeps its keyword hints and
// reports the problem as a warning.
VocabularyState vocabulary_state(const VocabularySnapshot& snapshot);

// The window system for the vocabulary window, asked when it is first opened; null (or no
// source) when there is none, and opening it then does nothing.
using VocabularyToolkitSource = std::function<std::shared_ptr<VocabularyWindowToolkit>()>;

std::shared_ptr<VocabularyBook> make_file_vocabulary(std::filesystem::path file,
                                                     VocabularyToolkitSource toolkit = {});

}  // namespace sonavel
