#pragma once
// The user's custom vocabulary: entries, their validation rules and the keyword hints they add.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace sonavel {

inline constexpr int VOCABULARY_VERSION = 1;

// A validation error the user can correct.
class VocabularyError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "VocabularyError"; }
};

// Two entries claim the same preferred or spoken form.
class VocabularyConflictError : public VocabularyError {
 public:
  using VocabularyError::VocabularyError;
  const char* kind() const noexcept override { return "VocabularyConflictError"; }
};

// The file involved cannot be changed or used safely.
class VocabularyFileError : public VocabularyError {
 public:
  using VocabularyError::VocabularyError;
  const char* kind() const noexcept override { return "VocabularyFileError"; }
};

// One preferred written form and the ways the user says it aloud. Immutable; every
// constructor normalises (trims, drops blank and duplicate spoken forms) or throws
// VocabularyError on the first problem, checking id, then preferred, then spoken forms.
class VocabularyEntry {
 public:
  VocabularyEntry(std::string_view id, std::string_view preferred,
                  const std::vector<std::string>& spoken_forms);

  // For loosely typed input such as a parsed file: any field may have the wrong type.
  // A null spoken_forms means none.
  static VocabularyEntry from_values(const nlohmann::ordered_json& id,
                                     const nlohmann::ordered_json& preferred,
                                     const nlohmann::ordered_json& spoken_forms);

  // A new entry with a fresh random identifier.
  static VocabularyEntry create(std::string_view preferred,
                                const std::vector<std::string>& spoken_forms);
  // The same identifier with new forms.
  VocabularyEntry edited(std::string_view preferred,
                         const std::vector<std::string>& spoken_forms) const;

  const std::string& id() const { return id_; }
  const std::string& preferred() const { return preferred_; }
  const std::vector<std::string>& spoken_forms() const { return spoken_forms_; }

  bool operator==(const VocabularyEntry&) const = default;

 private:
  VocabularyEntry() = default;

  std::string id_;
  std::string preferred_;
  std::vector<std::string> spoken_forms_;
};

struct VocabularySnapshot {
  std::vector<VocabularyEntry> entries;
  std::vector<std::string> warnings;

  bool is_healthy() const { return warnings.empty(); }
};

struct VocabularyImportResult {
  VocabularySnapshot snapshot;
  int imported_count = 0;
  int skipped_count = 0;
};

// The normalised entries, or VocabularyConflictError for duplicate identifiers, preferred
// forms that collide, or spoken forms claimed twice or equal to another entry's preferred form.
std::vector<VocabularyEntry> validate_entries(const std::vector<VocabularyEntry>& entries);

// Base keywords, then every preferred form, each kept only the first time its comparison key
// appears.
std::vector<std::string> vocabulary_keywords(const std::vector<std::string>& base_keywords,
                                             const std::vector<VocabularyEntry>& entries);

namespace detail {

// White-space runs collapsed to single spaces (ends dropped), NFKC, full case folding.
std::string comparison_key(std::string_view text);

// Full case folding of one code point (at most three code points come out); returns the count.
int fold_code_point(char32_t cp, char32_t out[3]);

// A letter or number in Unicode terms, or the underscore.
bool is_word_char(char32_t cp);

// A printable single-line rendering of a value: strings in single quotes with escapes,
// numbers as digits, lists and objects element by element.
std::string literal_text(const nlohmann::ordered_json& value);

// A fresh random version-4 UUID, lower-case hyphenated.
std::string new_entry_id();

// Checks entries one at a time against those accepted before, with the same outcome and
// message that validate_entries would give for the accepted list plus the new entry. Used
// when reading a file so each element costs O(its forms) rather than a full re-validation.
class IncrementalVocabularyValidator {
 public:
  // Throws VocabularyConflictError and leaves the accepted set unchanged on conflict.
  void accept(const VocabularyEntry& entry);
  const std::vector<VocabularyEntry>& entries() const { return entries_; }

 private:
  std::vector<VocabularyEntry> entries_;
  std::unordered_map<std::string, size_t> ids_;
  std::unordered_map<std::string, size_t> preferred_by_key_;
  // key -> (entry index, form index)
  std::unordered_map<std::string, std::pair<size_t, size_t>> spoken_by_key_;
};

}  // namespace detail
}  // namespace sonavel
