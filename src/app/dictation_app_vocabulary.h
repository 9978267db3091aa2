#pragma once
// The controller's view of the vocabulary file: the matcher and keyword hints built from
// what the store loads. The window that edits the file needs the card toolkit; until it
// exists here, opening it does nothing.
#include <filesystem>
#include <memory>

#include "app/ports/text_pipeline.h"
#include "text/vocabulary.h"

namespace sonavel {

// A vocabulary that cannot build a matcher (entries in conflict) keeps its keyword hints and
// reports the problem as a warning.
VocabularyState vocabulary_state(const VocabularySnapshot& snapshot);

std::shared_ptr<VocabularyBook> make_file_vocabulary(std::filesystem::path file);

}  // namespace sonavel
