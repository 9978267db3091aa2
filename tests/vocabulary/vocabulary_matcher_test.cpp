/*
 * Checks how VocabularyMatcher replaces spoken forms with preferred spellings and which stretches
 * of text it leaves untouched. Replacement tests build a matcher from a small vocabulary and pass
 * input and expected pairs through one shared helper. Other tests look at the candidate list, the
 * constructor's refusal of a vocabulary, and the protected ranges themselves.
 */
#include "text/vocabulary_matcher.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

using Ranges = std::vector<std::pair<size_t, size_t>>;

struct Case {
  const char* text;
  const char* expected;
};

// EXPECT_EQ does not stop at a failure, so later rows still run, and the streamed input text
// identifies the row that failed.
void expect_all(const VocabularyMatcher& matcher, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(matcher.apply(c.text), c.expected) << c.text;
}

TEST(VocabularyMatcher, ReplacesSpokenFormsOnWordBoundaries) {
  VocabularyMatcher matcher({{"1", "McAllister", {"mick allister", "mac allister"}},
                             {"2", "Wow", {"wow!"}},
                             {"3", "C++", {"c plus plus"}}});
  // One space in a form matches a run of whitespace, including a no-break space, tab or newline.
  // An underscore counts as a word character. The boundary check depends on the form's own edge:
  // "wow!" ends in punctuation, so "great" may follow directly, while the "a" in "awow!" blocks
  // the match. Invalid bytes pass through unchanged.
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
  // Keys have whitespace runs collapsed: "open  ai" counts as 7, behind "open a i" with 8. The
  // next three keys all have length 4; "ab  c" leads because it is 5 long as written, and "zz c"
  // stays ahead of "ww c" by vocabulary order, not alphabetically. Hint has no spoken form and
  // yields no candidate.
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
  // Trying "a i" first would turn "open a i" into "open AI".
  expect_all(matcher, {{"use open a i now, a i too", "use OpenAI now, AI too"}});
}

TEST(VocabularyMatcher, FirstCandidateWinsEvenWhenALaterOneMatchesMore) {
  // Same key length; the first is longer as written, so it is tried first and takes the
  // shorter span, leaving the combining accent behind.
  VocabularyMatcher matcher({{"1", "XE", {"x   e"}}, {"2", "XÉ", {"x e\u0301"}}});
  // The keys tie at 3 only because e plus its accent counts as one key character; otherwise the
  // second form would be longer and win.
  expect_all(matcher, {{"x e\u0301", "XE\u0301"}, {"x  e", "XE"}});
}

TEST(VocabularyMatcher, MapsFoldedMatchesBackToTheInput) {
  VocabularyMatcher matcher({{"1", "McAllister", {"mick allister"}},
                             {"2", "Straße", {"strasse"}},
                             {"3", "Iota", {"ι"}},
                             {"4", "Marks", {"\u0308\u0301"}}});
  // Folding can lengthen text, so match positions must be mapped back. The two ß before "mick
  // allister" each become "ss", moving the match from offset 13 in the input to 15 in the folded
  // text.
  expect_all(matcher, {
                          {"Große Grüße: mick allister", "Große Grüße: McAllister"},
                          {"STRASSE und STRAẞE und straße", "Straße und Straße und Straße"},
                          {"Maßstab mick allister", "Maßstab McAllister"},
                          // ΐ folds to three characters; a second match inside it is dropped.
                          {" \u0390 x", " Iota x"},
                      });
}

TEST(VocabularyMatcher, LeavesTechnicalTextAlone) {
  // The replacement differs only in its capital, so each "mick" in an expected string marks a
  // protected spot.
  VocabularyMatcher matcher({{"1", "Mick", {"mick"}}});
  // Protection can cover a whole line, as with prompts, indentation and assignments, or just one
  // token, as with URLs and paths. An unclosed fence protects nothing. Command words also catch
  // prose such as "Go to mick now", but only as whole words, so "letter" is not "let". A command
  // ending its line extends protection over the next one, as after "run cargo".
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

TEST(VocabularyMatcher, ReturnsTheTextUnchangedWithoutAMatch) {
  VocabularyMatcher matcher({{"1", "McAllister", {"mick allister"}}});
  VocabularyMatcher hints_only(std::vector<VocabularyEntry>{{"1", "McAllister", {}}});
  VocabularyMatcher empty(std::vector<VocabularyEntry>{});
  for (const char* text : {"", "nothing to see", "mick", "  \n"}) {
    EXPECT_EQ(matcher.apply(text), text);
    // An entry without spoken forms gives apply nothing to search for, so even its own preferred
    // text plays no part.
    EXPECT_EQ(hints_only.apply(text), text);
    EXPECT_EQ(empty.apply(text), text);
  }
  EXPECT_TRUE(hints_only.candidates().empty());
  EXPECT_EQ(apply_vocabulary("mick allister", {{"1", "McAllister", {"mick allister"}}}),
            "McAllister");
}

TEST(VocabularyMatcher, RefusesAnInconsistentVocabulary) {
  // The form "api" equals the other entry's preferred "API" once case is ignored, so accepting
  // both would let a correct "API" be rewritten as "X".
  EXPECT_THROW(VocabularyMatcher({{"1", "API", {}}, {"2", "X", {"api"}}}), VocabularyConflictError);
}

TEST(ProtectedRanges, AreCodePointRangesSortedAndMerged) {
  struct RangeCase {
    const char* text;
    Ranges expected;
  } cases[] = {
      {"plain words only", {}},      {"`a` `b`", {{0, 3}, {4, 7}}}, {"`a``b`", {{0, 6}}},
      {"é `x`", {{2, 5}}},           {"😀 `x` 😀", {{2, 5}}},         {"a\n\n  let x\nb", {{2, 10}}},
      {"go\nnext\nafter", {{0, 7}}}, {"see f (x)", {{4, 6}}},
  };
  // Ranges are half-open: "`a``b`" gives touching ranges 0-3 and 3-6, merged into 0-6. Counting
  // bytes would shift the range after "é" to 3-6. The "let" range starts at 2 because it includes
  // the blank line before it, and "f (x)" is covered only up to the parenthesis.
  for (const auto& c : cases) EXPECT_EQ(detail::protected_ranges(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace sonavel
