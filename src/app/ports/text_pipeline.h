#pragma once
// The transcript's way from recognised words to text at the cursor: vocabulary here, the
// polisher's and the destination's ports in text/, the paster's in insert/.
//
// Threads: the polisher and the vocabulary matcher are used on the polish-and-paste worker;
// the destination port and the paster only on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "destination/destination_context.h"
#include "destination/destination_reader.h"
#include "insert/text_paster.h"
#include "text/text_polisher.h"

namespace sonavel {

// Corrects a text against one loaded vocabulary. Immutable once built; any thread.
class VocabularyCorrector {
 public:
  virtual ~VocabularyCorrector() = default;
  virtual std::string apply(const std::string& text) const = 0;
};

// A loaded or edited vocabulary: what the controller keeps of it.
struct VocabularyState {
  std::shared_ptr<const VocabularyCorrector> corrector;
  std::vector<std::string> warnings;
  // The base keywords merged with the entries' preferred forms.
  std::function<std::vector<std::string>(const std::vector<std::string>& base)> merge_keywords;
};

// The vocabulary file and its window. Main thread, except `load` at construction.
class VocabularyBook {
 public:
  virtual ~VocabularyBook() = default;
  virtual VocabularyState load() = 0;
  // Shows the window (created on first use); each saved edit arrives through `on_change`.
  virtual void open_window(std::function<void(VocabularyState)> on_change) = 0;
  virtual void close_window() = 0;
};

}  // namespace sonavel
