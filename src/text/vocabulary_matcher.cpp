/*
 * Swaps spoken forms in a text for their preferred forms, leaving technical stretches as they are.
 * The constructor validates the entries, ranks their spoken forms and folds them into a trie whose
 * edges sit in one hash table. apply() decodes bytes to code points, folds those, scans left to
 * right with match_at(), and works out the protected ranges only once something has matched.
 * Positions therefore come in three kinds, namely bytes, input code points and folded code points,
 * and byte_start and origin lead back from the later kinds to the earlier. Protected ranges come
 * from regular expressions plus two hand-written scans, merged before use.
 */
#include "text/vocabulary_matcher.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "common/strings.h"

namespace sonavel {
namespace {

// Stands for both "no child" and "no candidate". As the largest uint32_t it ranks behind every
// real candidate index, which match_at() relies on when it compares against best.
constexpr uint32_t kNone = UINT32_MAX;
// Edge label for "one or more white-space characters"; above every code point.
constexpr char32_t kSeparator = 0x110000;

constexpr uint64_t kEmptyEdge = UINT64_MAX;  // no node has index UINT32_MAX

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Node in the high half, label in the low half: node 2 with label 'a' (0x61) gives
// 0x0000000200000061.
uint64_t edge_key(uint32_t node, char32_t label) {
  return (uint64_t{node} << 32) | label;
}

struct DecodedText {
  std::u32string cps;
  std::vector<size_t> byte_start;  // one per code point, plus the end
};

// An ill-formed sequence becomes U+FFFD in cps only; byte_start still points at the original
// bytes, so apply() can copy them through unchanged. The bytes C3 A9 21 ("é!") give two code
// points and byte_start {0, 2, 3}.
DecodedText decode(std::string_view text) {
  DecodedText out;
  out.cps.reserve(text.size());
  out.byte_start.reserve(text.size() + 1);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    out.byte_start.push_back(static_cast<size_t>(i));
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.cps.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  out.byte_start.push_back(text.size());
  return out;
}

// White space and word characters as the rules see them: the same sets the matcher uses.
#define SONAVEL_SPACE_SET \
  R"(\t\n\x{0B}\f\r\x{1C}-\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})"
// Both macros hold bare class contents without brackets, so a rule can splice them into a larger
// or negated class.
#define SONAVEL_WORD_SET R"(\p{L}\p{N}_)"

// These strings are initialised from top to bottom, and later ones read earlier ones, so S and W
// have to stay above the constants built from them.
const std::string S = "[" SONAVEL_SPACE_SET "]";
const std::string NS = "[^" SONAVEL_SPACE_SET "]";
const std::string W = "[" SONAVEL_WORD_SET "]";
// A negative lookaround consumes nothing and also succeeds at the edge of the text, so rules need
// no special case for the first or last character.
const std::string NOT_AFTER_WORD = "(?<!" + W + ")";
const std::string NOT_BEFORE_WORD = "(?!" + W + ")";
const std::string BOUNDARY = "(?:(?<!" + W + ")(?=" + W + ")|(?<=" + W + ")(?!" + W + "))";
const std::string RUN_NO_SPACE_OR_BRACKETS = "[^" SONAVEL_SPACE_SET "<>()]+";
// A comma or semicolon ends the path but a full stop does not: in "see ./a/b, then" the path rule
// matches "./a/b".
const std::string RUN_PATH = "[^" SONAVEL_SPACE_SET ",;!?]+";

struct Rule {
  std::string pattern;
  uint32_t flags;
};

// With these flags ^ and $ work at each line and only \n ends a line, so ".*$" stops at the end of
// its own line. S does include \n, so a lead may begin on blank lines above the command.
constexpr uint32_t kLines = UREGEX_MULTILINE | UREGEX_UNIX_LINES;
constexpr uint32_t kAnyCase = UREGEX_CASE_INSENSITIVE;

// Order does not matter here, because the ranges of all rules are merged. The line rules look only
// at how a line begins and protect it to its end: "Import the list" is covered whole, since case
// is ignored and the first word decides.
std::vector<Rule> protection_rules() {
  const std::string lead = "^" + S + "*";
  // Joins two whole words on one line: "select a from b" fits, "selection from b" does not. The
  // check after the second word is left to the caller, so that several pairs can share it.
  auto word_pair = [&](const char* first, const char* second) {
    return std::string(first) + NOT_BEFORE_WORD + ".*" + NOT_AFTER_WORD + second;
  };
  return {
      // Fenced code.
      {"```.*?```", UREGEX_DOTALL},
      // Inline code.
      {"`[^`\\n]+`", 0},
      // Indented code.
      {R"(^(?: {4}|\t).+$)", kLines},
      // Shell commands, optionally asked for politely.
      {lead + R"((?:[\$>%])" + S + "|(?:(?:please" + S + "+)?(?:run|execute)" + S +
           "+)?(?:sudo|git|python3|python|pip|npm|yarn|pnpm|cargo|go|make|docker|kubectl|ssh|"
           "curl|brew|cd|ls|echo|grep|rg|cat|mv|cp|chmod)" +
           S + ").*$",
       kLines | kAnyCase},
      // A command followed by an option.
      {lead + "[" SONAVEL_WORD_SET R"(./\-]+)" + S + "+-{1,2}[" SONAVEL_WORD_SET R"(\-]+(?:$|)" +
           S + ".*$)",
       kLines},
      // Declarations.
      {lead + "(?:const|let|var|def|class|func|function|import|return)" + NOT_BEFORE_WORD + ".*$",
       kLines | kAnyCase},
      // from … import.
      {lead + word_pair("from", "import") + NOT_BEFORE_WORD + ".*$", kLines | kAnyCase},
      // Database statements.
      {lead + "(?:" + word_pair("select", "from") + "|" + word_pair("insert", "into") + "|" +
           word_pair("update", "set") + "|" + word_pair("delete", "from") + "|" +
           word_pair("create", "table") + ")" + NOT_BEFORE_WORD + ".*$",
       kLines | kAnyCase},
      // Assignments.
      {lead + "[A-Za-z_]" + W + "*" + S + "*=.*$", kLines},
      // Walrus and arrow definitions.
      {"^.*(?::=|=>).*$", kLines},
      // Web addresses.
      {NOT_AFTER_WORD + "(?:https?|ftp)://" + RUN_NO_SPACE_OR_BRACKETS, kAnyCase},
      {NOT_AFTER_WORD + R"(www\.)" + RUN_NO_SPACE_OR_BRACKETS, kAnyCase},
      // E-mail-like text: email_like_ranges below.
      // Handles.
      {NOT_AFTER_WORD + "@[" SONAVEL_WORD_SET R"(.\-]+)", 0},
      // Relative and home paths.
      {NOT_AFTER_WORD + R"(~?\.{1,2}/)" + RUN_PATH, 0},
      // Drive paths.
      {NOT_AFTER_WORD + R"([A-Za-z]:\\)" + RUN_PATH, 0},
      // Whole tokens that look technical.
      {"(?<!" + NS + ")(?=" + NS + R"(*(?:[/\\_@=]|--|\.[)" SONAVEL_WORD_SET R"(\-]|)" + W + "-" +
           W + "|" + W + R"(\()" + "))" + NS + "+",
       0},
      // Call-like names, up to the parenthesis: call_like_ranges below.
  };
}

// The local static is built once, even when several threads arrive together. After that the
// patterns are only read, and each search keeps its state in a matcher of its own.
const std::vector<std::unique_ptr<icu::RegexPattern>>& compiled_rules() {
  static const std::vector<std::unique_ptr<icu::RegexPattern>> compiled = [] {
    std::vector<std::unique_ptr<icu::RegexPattern>> out;
    for (const Rule& rule : protection_rules()) {
      UParseError parse_error;
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
          icu::UnicodeString::fromUTF8(rule.pattern), rule.flags, parse_error, status));
      // Throwing out of the initialiser leaves the static unset, so a later call compiles the
      // rules again and fails the same way.
      if (U_FAILURE(status))
        throw std::logic_error("protection rule does not compile: " + rule.pattern);
      out.push_back(std::move(pattern));
    }
    return out;
  }();
  return compiled;
}

Ranges merge(Ranges ranges) {
  std::sort(ranges.begin(), ranges.end());
  Ranges merged;
  for (const auto& range : ranges) {
    // Touching ranges join too: {5,9}, {0,3}, {3,6} become {0,9}. The max is needed because a
    // range can lie wholly inside the one before it.
    if (!merged.empty() && range.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, range.second);
    else
      merged.push_back(range);
  }
  return merged;
}

// ICU matches on UTF-16, so cp_at translates its offsets back to code points. A code point above
// U+FFFF fills two units that share one index: U+1F600 followed by "a" gives {0, 0, 1, 2}.
Ranges protected_ranges_of(const std::u32string& cps) {
  icu::UnicodeString text;
  std::vector<size_t> cp_at;  // UTF-16 index -> code point index
  cp_at.reserve(cps.size() + 1);
  for (size_t i = 0; i < cps.size(); ++i) {
    text.append(static_cast<UChar32>(cps[i]));
    while (cp_at.size() < static_cast<size_t>(text.length())) cp_at.push_back(i);
  }
  // A match may end at the very end of the text, so that offset needs an entry as well.
  cp_at.push_back(cps.size());

  Ranges ranges = detail::email_like_ranges(cps);
  for (const auto& range : detail::call_like_ranges(cps)) ranges.push_back(range);
  for (const auto& pattern : compiled_rules()) {
    // The status starts afresh for each rule, so a failure ends only that rule's search and keeps
    // the ranges already found.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) continue;
    while (matcher->find(status) && U_SUCCESS(status)) {
      int32_t start = matcher->start(status);
      int32_t end = matcher->end(status);
      if (U_FAILURE(status)) break;
      ranges.emplace_back(cp_at[static_cast<size_t>(start)], cp_at[static_cast<size_t>(end)]);
    }
  }
  return merge(std::move(ranges));
}

// Finds the first range ending after start, then asks whether it begins before end. With {2,5} and
// {8,12}, the span [5,8) touches neither, while [4,6) overlaps the first.
bool overlaps_any(const Ranges& merged, size_t start, size_t end) {
  // Merged ranges are disjoint and sorted, so their ends increase too.
  auto it = std::upper_bound(merged.begin(), merged.end(), start,
                             [](size_t value, const auto& range) { return value < range.second; });
  return it != merged.end() && it->first < end;
}

// Folding can lengthen the text, so origin records the input index behind each output code point:
// "aß" becomes "ass" with origin {0, 1, 1}. Callers that need no way back pass null.
std::u32string fold(std::u32string_view text, std::vector<size_t>* origin) {
  std::u32string out;
  out.reserve(text.size());
  if (origin) origin->reserve(text.size());
  char32_t buf[3];
  for (size_t i = 0; i < text.size(); ++i) {
    int n = detail::fold_code_point(text[i], buf);
    for (int k = 0; k < n; ++k) {
      out.push_back(buf[k]);
      if (origin) origin->push_back(i);
    }
  }
  return out;
}

}  // namespace

// Validation comes first, so a conflicting vocabulary throws before anything is built. An index in
// candidates_ is also a rank: the lower one wins.
VocabularyMatcher::VocabularyMatcher(const std::vector<VocabularyEntry>& entries) {
  struct Keyed {
    Candidate candidate;
    size_t key_length;
    size_t length;
  };
  std::vector<Keyed> keyed;
  for (const auto& entry : validate_entries(entries)) {
    for (const auto& form : entry.spoken_forms()) {
      keyed.push_back({{form, entry.preferred()},
                       utf8_length(detail::comparison_key(form)),
                       utf8_length(form)});
    }
  }
  // Longer keys go first, so "new york city" outranks "new york". Ties fall to the longer
  // spelling, and the stable sort then keeps vocabulary order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key_length != b.key_length) return a.key_length > b.key_length;
    return a.length > b.length;
  });

  // The byte length of a form is at least its number of code points, so the sum is a good first
  // guess at the edges. 20 bytes give a capacity of 64, the first doubling of 16 that reaches 40.
  size_t expected_edges = 0;
  for (const auto& item : keyed) expected_edges += item.candidate.spoken.size();
  size_t capacity = 16;
  while (capacity < 2 * expected_edges) capacity *= 2;
  resize_edges(capacity);
  // Node 0 is the root. Every later node arrives with exactly one edge, so the size of
  // node_candidate_ also tells how full the table is.
  node_candidate_.push_back(kNone);
  for (const auto& item : keyed) {
    const uint32_t index = static_cast<uint32_t>(candidates_.size());
    candidates_.push_back(item.candidate);

    // Words of the folded form, each matched literally, joined by white-space runs.
    std::vector<std::u32string> words(1);
    for (char32_t cp : fold(utf8_to_u32(item.candidate.spoken), nullptr)) {
      if (!is_unicode_space(cp))
        words.back().push_back(cp);
      else if (!words.back().empty())
        words.emplace_back();
    }
    // Trailing white space leaves one empty word open. Without this the pattern would end in a
    // separator edge that match_at() never accepts as an end.
    if (words.back().empty()) words.pop_back();
    if (words.empty()) continue;  // nothing to match, never an empty match

    uint32_t node = 0;
    // Follows the edge for this label, or adds it with a new node. Linear probing is sure to stop
    // because the table keeps empty slots.
    auto step = [&](char32_t label) {
      const uint64_t key = edge_key(node, label);
      size_t slot = edge_slot(key);
      while (edge_keys_[slot] != kEmptyEdge && edge_keys_[slot] != key)
        slot = (slot + 1) & edge_mask_;
      if (edge_keys_[slot] == kEmptyEdge) {
        // Folding may add characters; keep the table at most half full.
        if (2 * node_candidate_.size() > edge_keys_.size()) {
          resize_edges(2 * edge_keys_.size());
          // Growing moves the slots, so the one found above is stale. The key is known to be
          // absent, so the first empty slot will do.
          slot = edge_slot(key);
          while (edge_keys_[slot] != kEmptyEdge) slot = (slot + 1) & edge_mask_;
        }
        edge_keys_[slot] = key;
        // The child's index is the position the push_back below fills, so the size must be read
        // before it.
        edge_children_[slot] = static_cast<uint32_t>(node_candidate_.size());
        node_candidate_.push_back(kNone);
      }
      node = edge_children_[slot];
    };
    for (size_t w = 0; w < words.size(); ++w) {
      if (w) step(kSeparator);
      for (char32_t cp : words[w]) step(cp);
    }
    // Different spoken forms can fold to the same path; the first to arrive has the better rank
    // and keeps the node.
    if (node_candidate_[node] == kNone) node_candidate_[node] = index;
  }
}

// Rehashes every edge into a fresh table. edge_mask_ must change before the loop, since
// edge_slot() uses it to place keys in the new arrays.
void VocabularyMatcher::resize_edges(size_t capacity) {
  std::vector<uint64_t> keys(capacity, kEmptyEdge);
  std::vector<uint32_t> children(capacity, kNone);
  edge_mask_ = capacity - 1;
  for (size_t i = 0; i < edge_keys_.size(); ++i) {
    if (edge_keys_[i] == kEmptyEdge) continue;
    size_t slot = edge_slot(edge_keys_[i]);
    while (keys[slot] != kEmptyEdge) slot = (slot + 1) & edge_mask_;
    keys[slot] = edge_keys_[i];
    children[slot] = edge_children_[i];
  }
  edge_keys_ = std::move(keys);
  edge_children_ = std::move(children);
}

size_t VocabularyMatcher::edge_slot(uint64_t key) const {
  // splitmix64 finaliser, so node and label bits both reach the low bits.
  key = (key ^ (key >> 30)) * 0xbf58476d1ce4e5b9ULL;
  key = (key ^ (key >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<size_t>(key ^ (key >> 31)) & edge_mask_;
}

// The loop needs no bound: the table is at most half full, so probing meets the key or an empty
// slot.
uint32_t VocabularyMatcher::child(uint32_t node, char32_t cp) const {
  if (edge_keys_.empty()) return kNone;
  const uint64_t key = edge_key(node, cp);
  for (size_t slot = edge_slot(key);; slot = (slot + 1) & edge_mask_) {
    if (edge_keys_[slot] == key) return edge_children_[slot];
    if (edge_keys_[slot] == kEmptyEdge) return kNone;
  }
}

// One walk down the trie meets every pattern that starts here, and the lowest candidate index
// wins. The walk goes on after a hit because a longer pattern may rank better. The caller has
// already checked the left word boundary.
bool VocabularyMatcher::match_at(const std::u32string& folded, size_t at, Match& match) const {
  const size_t n = folded.size();
  uint32_t node = 0;
  uint32_t best = kNone;
  size_t best_end = 0;
  for (size_t pos = at; pos < n;) {
    char32_t cp = folded[pos];
    if (is_unicode_space(cp)) {
      // One separator edge takes the whole run, so "new   york" matches the form "new york".
      node = child(node, kSeparator);
      if (node == kNone) break;
      while (pos < n && is_unicode_space(folded[pos])) ++pos;
      continue;
    }
    node = child(node, cp);
    if (node == kNone) break;
    ++pos;
    uint32_t candidate = node_candidate_[node];
    if (candidate == kNone || candidate > best) continue;
    // The right word boundary: "cat" is not accepted inside "cats". A form ending in a symbol
    // needs no such check, so "c+" matches in "c+x".
    if (detail::is_word_char(cp) && pos < n && detail::is_word_char(folded[pos])) continue;
    best = candidate;
    best_end = pos;
  }
  if (best == kNone) return false;
  match = Match{at, best_end, best};
  return true;
}

// Matches are picked before protection is looked at, so a protected match still uses up its text
// and no other form is tried inside it.
std::string VocabularyMatcher::apply(std::string text) const {
  if (text.empty() || candidates_.empty()) return text;

  DecodedText input = decode(text);
  std::vector<size_t> origin;
  std::u32string folded = fold(input.cps, &origin);

  std::vector<Match> matches;
  for (size_t i = 0; i < folded.size();) {
    char32_t cp = folded[i];
    // No pattern starts with white space, and one that starts with a word character needs
    // a non-word character before it.
    bool word = detail::is_word_char(cp);
    if (is_unicode_space(cp) || (word && i > 0 && detail::is_word_char(folded[i - 1]))) {
      ++i;
      continue;
    }
    Match match;
    if (match_at(folded, i, match)) {
      matches.push_back(match);
      // Resuming at the end keeps matches ordered and disjoint; a match is at least one code point
      // long, so the scan always advances.
      i = match.end;
    } else {
      ++i;
    }
  }
  if (matches.empty()) return text;

  // The rules run on the unfolded input, so their indices are of the same kind as those taken from
  // origin.
  const Ranges protected_spans = protected_ranges_of(input.cps);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // input code point index
  // Copies the original bytes rather than encoding cps again, so whatever is not replaced stays
  // byte for byte the same.
  auto copy_to = [&](size_t end) {
    out.append(text, input.byte_start[copied], input.byte_start[end] - input.byte_start[copied]);
    copied = end;
  };
  for (const Match& match : matches) {
    size_t start = origin[match.start];
    // Goes through the last matched code point, because match.end may lie one past the end of
    // origin. With origin {0, 1, 1} and match.end 3 this gives 2, taking in the whole "ß".
    size_t end = origin[match.end - 1] + 1;
    // Two matches inside one input character that folded to several.
    if (start < copied) continue;
    copy_to(start);
    if (overlaps_any(protected_spans, start, end)) {
      copy_to(end);
    } else {
      out += candidates_[match.candidate].preferred;
      // Moving copied forward without appending is what drops the spoken form.
      copied = end;
    }
  }
  copy_to(input.cps.size());
  return out;
}

// Builds the whole trie for a single text; for many texts, keep one VocabularyMatcher and call
// apply() on it.
std::string apply_vocabulary(std::string text, const std::vector<VocabularyEntry>& entries) {
  return VocabularyMatcher(entries).apply(std::move(text));
}

namespace detail {

std::vector<std::pair<size_t, size_t>> email_like_ranges(std::u32string_view cps) {
  std::vector<std::pair<size_t, size_t>> ranges;
  // Within each run without white space, the pieces between "@" signs: a piece that is not
  // empty, an "@" and a piece with a dot that is neither its first nor its last character.
  auto has_inner_dot = [&](size_t start, size_t end) {
    for (size_t i = start + 1; i + 1 < end; ++i)
      if (cps[i] == U'.') return true;
    return false;
  };
  std::vector<std::pair<size_t, size_t>> pieces;
  for (size_t i = 0; i < cps.size();) {
    if (is_unicode_space(cps[i])) {
      ++i;
      continue;
    }
    pieces.clear();
    size_t start = i;
    for (; i < cps.size() && !is_unicode_space(cps[i]); ++i) {
      if (cps[i] != U'@') continue;
      pieces.emplace_back(start, i);
      start = i + 1;
    }
    // Closes the piece after the last "@". A run without "@" ends up with one piece, so no pair is
    // tested.
    pieces.emplace_back(start, i);
    for (size_t k = 0; k + 1 < pieces.size();) {
      auto [user_start, user_end] = pieces[k];
      auto [host_start, host_end] = pieces[k + 1];
      if (user_start < user_end && has_inner_dot(host_start, host_end)) {
        ranges.emplace_back(user_start, host_end);
        k += 2;  // the next address starts after this one's host
      } else {
        ++k;
      }
    }
  }
  return ranges;
}

std::vector<std::pair<size_t, size_t>> call_like_ranges(std::u32string_view cps) {
  std::vector<std::pair<size_t, size_t>> ranges;
  auto in_name = [](char32_t cp) {
    return is_word_char(cp) || cp == U'.' || cp == U':' || cp == U'-';
  };
  // A name is a whole run of name characters (a shorter one would be followed by another name
  // character, not by white space or the parenthesis), so each run is looked at once: it
  // counts when white space and then "(" follow, from its first word boundary on.
  for (size_t i = 0; i < cps.size();) {
    if (!in_name(cps[i])) {
      ++i;
      continue;
    }
    size_t run_start = i;
    while (i < cps.size() && in_name(cps[i])) ++i;
    size_t end = i;
    while (end < cps.size() && is_unicode_space(cps[end])) ++end;
    // The range leaves out the parenthesis: in "foo bar (x)" the name "bar" gives [4, 8), while
    // "foo" is followed by "b" and gives nothing.
    if (end == cps.size() || cps[end] != U'(') continue;
    bool word_before = false;  // what precedes a run is never a word character
    for (size_t p = run_start; p < i; ++p) {
      bool word = is_word_char(cps[p]);
      // Skips leading punctuation, so "--foo (" is protected from the "f"; a run with no word
      // character adds no range.
      if (word != word_before) {
        ranges.emplace_back(p, end);
        break;
      }
      word_before = word;
    }
  }
  return ranges;
}

// The indices count decoded code points, not bytes.
std::vector<std::pair<size_t, size_t>> protected_ranges(std::string_view text) {
  return protected_ranges_of(decode(text).cps);
}

}  // namespace detail
}  // namespace sonavel
