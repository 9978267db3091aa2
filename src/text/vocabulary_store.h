#pragma once
// The vocabulary file: reading it leniently, rewriting it atomically, export and import.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "text/vocabulary.h"

namespace sonavel {

// Holds only the file's path: every operation reads the file afresh, so edits made by hand
// between operations are picked up. Not synchronised; callers serialise their edits.
// Operating-system errors while writing reach the caller as std::system_error.
class VocabularyStore {
 public:
  explicit VocabularyStore(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // Never fails: problems become warnings and the file is left alone.
  VocabularySnapshot load() const;
  VocabularySnapshot save(const std::vector<VocabularyEntry>& entries) const;
  VocabularySnapshot add(std::string_view preferred,
                         const std::vector<std::string>& spoken_forms) const;
  VocabularySnapshot update(std::string_view entry_id, std::string_view preferred,
                            const std::vector<std::string>& spoken_forms) const;
  VocabularySnapshot delete_entry(std::string_view entry_id) const;
  VocabularySnapshot export_to(const std::filesystem::path& destination) const;
  VocabularyImportResult import_from(const std::filesystem::path& source,
                                     bool replace = false) const;

 private:
  VocabularySnapshot load_for_update() const;

  std::filesystem::path path_;
};

namespace detail {

// The document text of a vocabulary file: live form with identifiers, export form without.
std::string vocabulary_file_text(const std::vector<VocabularyEntry>& entries, bool with_ids);

// Reads a vocabulary file; with generate_ids every entry gets a fresh identifier.
VocabularySnapshot read_vocabulary_file(const std::filesystem::path& path, bool generate_ids);

// The common atomic replacement (common/atomic_file.h), kept here for the vocabulary's callers.
inline void atomic_write(
    const std::filesystem::path& destination, std::string_view body,
    const std::function<void(const std::filesystem::path& temp)>& before_rename = {}) {
  write_file_atomically(destination, body, before_rename);
}

}  // namespace detail
}  // namespace sonavel
