#pragma once
// Rewrites spoken forms in a transcript to their preferred written forms, leaving code,
// commands, paths, addresses and other technical text alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/vocabulary.h"

namespace sonavel {

// Built once per vocabulary and then only read, so one matcher may serve several threads.
class VocabularyMatcher {
 public:
  struct Candidate {
    std::string spoken;
    std::string preferred;
  };

  // Throws VocabularyConflictError for an inconsistent vocabulary.
  explicit VocabularyMatcher(const std::vector<VocabularyEntry>& entries);

  // The text with every unprotected spoken form replaced; the text itself when nothing matched.
  std::string apply(std::string text) const;

  // Candidates in the order they are tried at each position.
  const std::vector<Candidate>& candidates() const { return candidates_; }

 private:
  struct Match {
    size_t start;  // folded code point indices
    size_t end;
    uint32_t candidate;
  };

  // Candidate tried first among those whose pattern matches at folded index `at`, or none.
  bool match_at(const std::u32string& folded, size_t at, Match& match) const;

  uint32_t child(uint32_t node, char32_t cp) const;
  size_t edge_slot(uint64_t key) const;
  void resize_edges(size_t capacity);  // a power of two

  std::vector<Candidate> candidates_;
  // A trie over the folded spoken forms, where one separator edge stands for a run of white
  // space. Each node keeps the first candidate (in candidate order) whose pattern ends there.
  std::vector<uint32_t> node_candidate_;
  // Edges (node, label) -> child in one open-addressing table: no allocation per edge, which
  // keeps building a ten-thousand-entry vocabulary quick.
  std::vector<uint64_t> edge_keys_;
  std::vector<uint32_t> edge_children_;
  size_t edge_mask_ = 0;
};

std::string apply_vocabulary(std::string text, const std::vector<VocabularyEntry>& entries);

namespace detail {

// Code point ranges [start, end) of the text that must not be rewritten, sorted and merged.
std::vector<std::pair<size_t, size_t>> protected_ranges(std::string_view text);
// The e-mail-like rule's ranges, found in one pass (a pattern backtracks quadratically here).
std::vector<std::pair<size_t, size_t>> email_like_ranges(std::u32string_view cps);
// The call-like rule's ranges (a name, white space, up to a "(") in one pass, likewise.
std::vector<std::pair<size_t, size_t>> call_like_ranges(std::u32string_view cps);

}  // namespace detail
}  // namespace sonavel
