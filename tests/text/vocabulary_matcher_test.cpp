/*
 * Tests the replacement of spoken forms by preferred ones, first with fixed cases for word
 * boundaries, candidate order, folded matching and the protected ranges in which text stays as it
 * is. Randomised tests then use ICU regular expressions as an independent second answer.
 * apply_with_alternation builds one pattern from the matcher's own candidate list, runs it on the
 * folded text and maps the matches back to the input; its result must equal that of apply.
 * ranges_by_pattern does the like for the e-mail and call scans. Positions are half-open ranges of
 * code points, so ICU's UTF-16 offsets can be compared only after a mapping, or where no character
 * needs two units.
 */
#include "text/vocabulary_matcher.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <cstdio>
#include <memory>
#include <random>

#include "common/strings.h"

namespace sonavel {
namespace {

using Ranges = std::vector<std::pair<size_t, size_t>>;

struct Case {
  const char* text;
  const char* expected;
};

// The input is streamed into the failure message, since one call covers many cases and the line
// number alone would not tell which one failed.
void expect_all(const VocabularyMatcher& matcher, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(matcher.apply(c.text), c.expected) << c.text;
}

TEST(VocabularyMatcher, ReplacesSpokenFormsOnWordBoundaries) {
  // The boundary is checked only at an end of the form that is itself a word character. "wow!"
  // ends in a mark, so "wow!great" still matches, but its first letter keeps "awow!" from
  // matching.
  VocabularyMatcher matcher({{"1", "McAllister", {"mick allister", "mac allister"}},
                             {"2", "Wow", {"wow!"}},
                             {"3", "C++", {"c plus plus"}}});
  // A space in a form stands for any run of whitespace, here also a newline or a no-break space
  // followed by a tab. Bytes that are not valid UTF-8 must come out as they went in.
  expect_all(matcher, {
                          {"Email mick   Allister today", "Email McAllister today"},
                          {"MICK\u00A0\tALLISTER, MAC ALLISTER.", "McAllister, McAllister."},
                          {"mick\nallister", "McAllister"},
                          {"mick allisters", "mick allisters"},
                          {"xmick allister", "xmick allister"},
                          {"mick_allister", "mick_allister"},
                          {"wow!great", "Wowgreat"},
                          {"awow!", "awow!"},
                          {"I like c plus plus.", "I like C++."},
                          {"\xFF mick allister \xFE", "\xFF McAllister \xFE"},
                      });
}

TEST(VocabularyMatcher, CandidateOrderIsLongestKeyThenLongestFormThenVocabularyOrder) {
  // Key length counts a whitespace run as one character: "open a i" has 8 and goes before "open
  // ai" with 7. The three forms with 4 are ordered by their length as written, so "ab  c" leads,
  // and "zz c" and "ww c" keep vocabulary order. An entry without spoken forms adds no candidate.
  VocabularyMatcher matcher({{"1", "AI", {"a i"}},
                             {"2", "OpenAI", {"open a i", "open  ai"}},
                             {"3", "X", {"ab  c"}},
                             {"4", "Z", {"zz c"}},
                             {"5", "W", {"ww c"}},
                             {"6", "Hint", {}}});
  std::vector<std::string> order;
  for (const auto& c : matcher.candidates()) order.push_back(c.spoken + "=" + c.preferred);
  EXPECT_EQ(order, (std::vector<std::string>{"open a i=OpenAI", "open  ai=OpenAI", "ab  c=X",
                                             "zz c=Z", "ww c=W", "a i=AI"}));
  expect_all(matcher, {{"use open a i now, a i too", "use OpenAI now, AI too"}});
}

TEST(VocabularyMatcher, FirstCandidateWinsEvenWhenALaterOneMatchesMore) {
  // Same key length; the first is longer as written, so it is tried first and takes the
  // shorter span, leaving the combining accent behind.
  VocabularyMatcher matcher({{"1", "XE", {"x   e"}}, {"2", "XÉ", {"x e\u0301"}}});
  // The accent is neither a letter nor a number, so the boundary after the plain e holds and the
  // first form can match there. The second case shows that three spaces in a form also match two
  // in the text.
  expect_all(matcher, {{"x e\u0301", "XE\u0301"}, {"x  e", "XE"}});
}

TEST(VocabularyMatcher, MapsFoldedMatchesBackToTheInput) {
  // Folding can lengthen text, as ß and ẞ become "ss". In the first case two of them precede the
  // name, so it starts two positions later in the folded text than in the input, and using the
  // folded offset directly would cut the wrong span.
  VocabularyMatcher matcher({{"1", "McAllister", {"mick allister"}},
                             {"2", "Straße", {"strasse"}},
                             {"3", "Iota", {"ι"}},
                             {"4", "Marks", {"\u0308\u0301"}}});
  expect_all(matcher, {
                          {"Große Grüße: mick allister", "Große Grüße: McAllister"},
                          {"STRASSE und STRAẞE und straße", "Straße und Straße und Straße"},
                          {"Maßstab mick allister", "Maßstab McAllister"},
                          // ΐ folds to three characters; a second match inside it is dropped.
                          {" \u0390 x", " Iota x"},
                      });
}

TEST(VocabularyMatcher, LeavesTechnicalTextAlone) {
  // Many cases hold the word twice, once in technical text and once in plain text. The first must
  // stay and the second must change, so a range that is too wide fails the test just as one that
  // is too narrow does.
  VocabularyMatcher matcher({{"1", "Mick", {"mick"}}});
  // Near misses limit the rules: an unclosed fence protects nothing, "letter" is not the keyword
  // "let", and "from" or "select" needs its partner word, "import" or "from". A command's range
  // can run over a line break, so in the cargo case the second line stays and the third changes.
  expect_all(
      matcher,
      {
          {"see mick/notes and mick", "see mick/notes and Mick"},
          {"```\nmick\n```\nmick", "```\nmick\n```\nMick"},
          {"```mick", "```Mick"},
          {"say `mick` to mick", "say `mick` to Mick"},
          {"    mick code\nmick", "    mick code\nMick"},
          {"\tmick\n    \nmick", "\tmick\n    \nMick"},
          {"$ mick run\n> mick\n% mick\nmick", "$ mick run\n> mick\n% mick\nMick"},
          {"Go to mick now\nmick", "Go to mick now\nMick"},
          {"Let me ask mick\nmick", "Let me ask mick\nMick"},
          {"letter to mick", "letter to Mick"},
          {"please run cargo\nmick\nmick", "please run cargo\nmick\nMick"},
          {"Execute docker mick", "Execute docker mick"},
          {"\n\n  sudo mick\nmick", "\n\n  sudo mick\nMick"},
          {"mick --verbose\nmick", "mick --verbose\nMick"},
          {"ls -la mick", "ls -la mick"},
          {"return mick\nmick", "return mick\nMick"},
          {"From mick we import it\nfrom mick to you", "From mick we import it\nfrom Mick to you"},
          {"select mick from t\nupdate mick set a\nselect mick please",
           "select mick from t\nupdate mick set a\nselect Mick please"},
          {"delete mick from x; create mick table", "delete mick from x; create mick table"},
          {"mick_x = mick\nmick", "mick_x = mick\nMick"},
          {"ask mick := go\nx => mick\nmick", "ask mick := go\nx => mick\nMick"},
          {"see https://mick.io/mick, mick", "see https://mick.io/mick, Mick"},
          {"www.mick.com mick", "www.mick.com Mick"},
          {"mail mick@mick.com or mick", "mail mick@mick.com or Mick"},
          {"@mick.dev said mick", "@mick.dev said Mick"},
          {"open ../mick and ~/mick; mick", "open ../mick and ~/mick; Mick"},
          {"C:\\mick\\x mick", "C:\\mick\\x Mick"},
          {"mick_name mick.py mick--x mick-allister ask(mick) mick",
           "mick_name mick.py mick--x mick-allister ask(mick) Mick"},
          {"mick (x) but mick, (mick)", "mick (x) but Mick, (Mick)"},
      });
}

// A form must match in full, so "mick" alone leaves the text as it is. A matcher without
// candidates must cope with the same inputs, the empty string included.
TEST(VocabularyMatcher, ReturnsTheTextUnchangedWithoutAMatch) {
  VocabularyMatcher matcher({{"1", "McAllister", {"mick allister"}}});
  VocabularyMatcher hints_only(std::vector<VocabularyEntry>{{"1", "McAllister", {}}});
  VocabularyMatcher empty(std::vector<VocabularyEntry>{});
  for (const char* text : {"", "nothing to see", "mick", "  \n"}) {
    EXPECT_EQ(matcher.apply(text), text);
    EXPECT_EQ(hints_only.apply(text), text);
    EXPECT_EQ(empty.apply(text), text);
  }
  EXPECT_TRUE(hints_only.candidates().empty());
  EXPECT_EQ(apply_vocabulary("mick allister", {{"1", "McAllister", {"mick allister"}}}),
            "McAllister");
}

TEST(VocabularyMatcher, RefusesAnInconsistentVocabulary) {
  // The constructor checks the entries itself. "api" folds to the same key as the preferred form
  // "API" of another entry, so the vocabulary would contradict itself.
  EXPECT_THROW(VocabularyMatcher({{"1", "API", {}}, {"2", "X", {"api"}}}), VocabularyConflictError);
}

// Offsets count code points, not bytes or UTF-16 units: é and 😀 each move the span by one.
// Touching spans merge, so 0 to 3 and 3 to 6 become 0 to 6, while one plain space between them
// keeps them apart. In "see f (x)" the range covers the name and the gap but stops before the
// parenthesis.
TEST(ProtectedRanges, AreCodePointRangesSortedAndMerged) {
  struct RangeCase {
    const char* text;
    Ranges expected;
  } cases[] = {
      {"plain words only", {}},      {"`a` `b`", {{0, 3}, {4, 7}}}, {"`a``b`", {{0, 6}}},
      {"é `x`", {{2, 5}}},           {"😀 `x` 😀", {{2, 5}}},         {"a\n\n  let x\nb", {{2, 10}}},
      {"go\nnext\nafter", {{0, 7}}}, {"see f (x)", {{4, 6}}},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::protected_ranges(c.text), c.expected) << c.text;
}

// The trie must pick exactly what one alternation of the candidates' patterns, tried in
// candidate order at each position of the folded text, would pick.
std::string apply_with_alternation(const VocabularyMatcher& matcher, const std::string& text) {
  const std::string word = R"([\p{L}\p{N}_])";
  // Written out by code point because ICU's \s leaves out some of these, such as U+001C. The set
  // has to agree with is_unicode_space, which decides below where a form has a gap.
  const std::string space =
      R"([\t\n\x{0B}\f\r\x{1C}-\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
  // Folds the text and, if asked, records for each folded character the index of the input
  // character it came from. "aß" becomes "ass" with origins 0, 1, 1.
  auto fold = [](std::u32string_view in, std::vector<size_t>* origin) {
    std::u32string out;
    char32_t buf[3];
    for (size_t i = 0; i < in.size(); ++i) {
      int n = detail::fold_code_point(in[i], buf);
      for (int k = 0; k < n; ++k) {
        out.push_back(buf[k]);
        if (origin) origin->push_back(i);
      }
    }
    return out;
  };
  std::string alternation;
  for (const auto& candidate : matcher.candidates()) {
    std::u32string folded = fold(utf8_to_u32(candidate.spoken), nullptr);
    std::string pattern;
    bool gap = false;
    for (char32_t cp : folded) {
      if (is_unicode_space(cp)) {
        // A gap is only noted here and written once another character follows. Leading whitespace
        // is ignored because the pattern is still empty, and trailing whitespace is never written.
        gap = !pattern.empty();
        continue;
      }
      if (gap) pattern += space + "+";
      gap = false;
      char buf[16];
      // Hex escapes take away the special meaning that characters such as + or ! could have in a
      // pattern.
      std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(cp));
      pattern += buf;
    }
    char32_t first = folded.front(), last = folded.back();
    if (detail::is_word_char(first)) pattern = "(?<!" + word + ")" + pattern;
    if (detail::is_word_char(last)) pattern += "(?!" + word + ")";
    // Every candidate gets one capturing group and its own pattern adds none, so group c + 1
    // belongs to candidate c. ICU tries alternatives from left to right, which gives the earlier
    // candidate priority at the same position.
    alternation += (alternation.empty() ? "(" : "|(") + pattern + ")";
  }
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  std::unique_ptr<icu::RegexPattern> regex(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(alternation), 0, parse_error, status));
  // This text cannot equal a real result, so a broken pattern shows up as a failed comparison in
  // the caller.
  if (U_FAILURE(status)) return "(pattern does not compile)";

  std::u32string input = utf8_to_u32(text);
  std::vector<size_t> origin;
  std::u32string folded = fold(input, &origin);
  icu::UnicodeString folded16;
  // Maps each UTF-16 unit to its folded code point. A character outside the BMP takes two units,
  // so "a😀" gives 0, 1, 1 and then the closing 2 added after the loop, which lets a match that
  // ends at the end of the text be looked up.
  std::vector<size_t> cp_at;
  for (size_t i = 0; i < folded.size(); ++i) {
    folded16.append(static_cast<UChar32>(folded[i]));
    while (cp_at.size() < static_cast<size_t>(folded16.length())) cp_at.push_back(i);
  }
  cp_at.push_back(folded.size());

  const Ranges protected_spans = detail::protected_ranges(text);
  std::unique_ptr<icu::RegexMatcher> found(regex->matcher(folded16, status));
  std::u32string out;
  size_t copied = 0;
  while (found->find(status)) {
    size_t start = origin[cp_at[found->start(status)]];
    // The end comes from the last matched character, plus one, so a match that stops inside an
    // expanded character still covers all of it. For " ΐ x" the origins are 0, 1, 1, 1, 2, 3; a
    // match on ι alone gives 1 to 2, and one on the two marks starts at 1 again and is dropped
    // below.
    size_t end = origin[cp_at[found->end(status)] - 1] + 1;
    if (start < copied) continue;
    out += input.substr(copied, start - copied);
    // Protected ranges refer to the unfolded input, as start and end now do. A guarded match is
    // copied as it stands but still uses up its span.
    bool guarded = false;
    for (const auto& [a, b] : protected_spans) guarded = guarded || (start < b && end > a);
    // The alternative that matched is the one whose group took part.
    std::string preferred;
    for (size_t c = 0; c < matcher.candidates().size(); ++c) {
      // ICU reports -1 as the start of a group that took no part in the match.
      if (found->start(static_cast<int32_t>(c + 1), status) >= 0) {
        preferred = matcher.candidates()[c].preferred;
        break;
      }
    }
    out += guarded ? input.substr(start, end - start) : utf8_to_u32(preferred);
    copied = end;
  }
  out += input.substr(copied);
  return u32_to_utf8(out);
}

TEST(VocabularyMatcher, AgreesWithAnAlternationOfPatterns) {
  // The pieces include pairs that meet after folding, such as ß and ss, the two sigmas, and the
  // ligature and fi. Others join into longer words or lack a word boundary.
  const char* const pieces[] = {"a", "ab",      "b", "ß", "ss", "s", "x!", "!",
                                "é", "e\u0301", "1", "Σ", "ς",  "ﬁ", "fi"};
  const char* const gaps[] = {" ", "  ", "\n", "\u00A0", ", "};
  std::mt19937 rng(20240611);
  auto pick = [&](auto& list) { return std::string(list[rng() % std::size(list)]); };
  int replaced_somewhere = 0;
  for (int round = 0; round < 100; ++round) {
    std::vector<VocabularyEntry> entries;
    for (int e = 0; e < 6; ++e) {
      std::vector<std::string> forms;
      for (int f = 1 + static_cast<int>(rng() % 3); f > 0; --f) {
        std::string form = pick(pieces);
        for (int w = static_cast<int>(rng() % 3); w > 0; --w)
          form += (rng() % 2 ? " " : "  ") + pick(pieces) + (rng() % 3 ? "" : pick(pieces));
        forms.push_back(form);
      }
      // The new entry is tried on a copy. If it conflicts with what is already there, entries
      // stays as it was and the round goes on with fewer than six.
      std::vector<VocabularyEntry> grown = entries;
      grown.emplace_back(std::to_string(e), "P" + std::to_string(e), forms);
      try {
        validate_entries(grown);
        entries = grown;
      } catch (const VocabularyConflictError&) {
      }
    }
    std::string text;
    for (int t = 0; t < 14; ++t) text += pick(pieces) + (rng() % 2 ? pick(gaps) : "");
    VocabularyMatcher matcher(entries);
    std::string got = matcher.apply(text);
    EXPECT_EQ(got, apply_with_alternation(matcher, text)) << "round " << round << ": " << text;
    if (got != text) ++replaced_somewhere;
  }
  EXPECT_GT(replaced_somewhere, 50);  // the comparison exercised real replacements
}

}  // namespace
}  // namespace sonavel

namespace sonavel {
namespace {

// The e-mail and call-like rules scan in one pass; each must find exactly what its former
// pattern found.
std::vector<std::pair<size_t, size_t>> ranges_by_pattern(const std::string& pattern,
                                                         const std::u32string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  std::unique_ptr<icu::RegexPattern> regex(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parse_error, status));
  EXPECT_TRUE(U_SUCCESS(status)) << pattern;
  icu::UnicodeString text16;
  for (char32_t cp : text) text16.append(static_cast<UChar32>(cp));  // all in the BMP here
  std::unique_ptr<icu::RegexMatcher> found(regex->matcher(text16, status));
  std::vector<std::pair<size_t, size_t>> ranges;
  // No character here needs two UTF-16 units, so ICU's offsets are already code point indexes and
  // need no map.
  while (found->find(status))
    ranges.emplace_back(static_cast<size_t>(found->start(status)),
                        static_cast<size_t>(found->end(status)));
  return ranges;
}

TEST(ProtectedRanges, OnePassRulesAgreeWithTheirPatterns) {
  const std::string space =
      R"([\t\n\x{0B}\f\r\x{1C}-\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
  const std::string word = R"([\p{L}\p{N}_])";
  // The outer brackets are cut off so that the same characters, together with @, can go into a
  // negated class.
  const std::string run = "[^" + space.substr(1, space.size() - 2) + "@]+";
  const std::string email = "(?<!" + word + ")" + run + "@" + run + R"(\.)" + run;
  // The first group is a word boundary written out, so that a word character here means a letter,
  // a number or an underscore. The run must start at such a boundary: "..a(" gives 2 to 3 and
  // "-.(" gives nothing. The parenthesis is only looked at and stays outside the range.
  const std::string call = "(?:(?<!" + word + ")(?=" + word + ")|(?<=" + word + ")(?!" + word +
                           R"())[\p{L}\p{N}_.:\-]+)" + space + R"(*(?=\())";

  std::vector<std::u32string> texts = {
      U"mail ops@example.com now",
      U"a@b.c@d.e",
      U"@x.y",
      U"x@.y",
      U"x@y.",
      U"x@y..",
      U"é@ü.ö and ann@x.y.z,",
      U"a@b@c.d",
      U"a@@b.c",
      U"x\u00A0y@z.w",
      U"a.b@c.d@e.f@g",
      U"print(x) and os.path.join (a)",
      U"..a(",
      U"-.(",
      U"a.-b  (",
      U"f\n(x)",
      U"é:(",
  };
  std::mt19937 random(7);
  // The small alphabet is mostly separators and marks, so that short random texts often come close
  // to matching.
  const char32_t alphabet[] = {U'a', U'.', U'@', U' ', U'-', U'\u00E9', U'\n', U'_', U'(', U':'};
  for (int n = 0; n < 4000; ++n) {
    std::u32string text;
    for (size_t length = random() % 24; length > 0; --length)
      text += alphabet[random() % std::size(alphabet)];
    texts.push_back(text);
  }
  for (const auto& text : texts) {
    EXPECT_EQ(detail::email_like_ranges(text), ranges_by_pattern(email, text)) << u32_to_utf8(text);
    EXPECT_EQ(detail::call_like_ranges(text), ranges_by_pattern(call, text)) << u32_to_utf8(text);
  }
}

}  // namespace
}  // namespace sonavel
