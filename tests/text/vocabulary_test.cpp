/*
 * Checks how vocabulary entries are cleaned, compared and tested against each other, mostly
 * through tables of inputs paired with exact error texts. An entry first normalises its own
 * fields; a list of entries is then compared by a folded key, with preferred forms settled before
 * spoken forms. The rules are offered both as a check of a whole list and as a check of one entry
 * at a time, and a pool of entries holds the two to identical messages. A changed wording
 * therefore fails a test even when the decision is right.
 */
#include "text/vocabulary.h"

#include <gtest/gtest.h>

#include <regex>

namespace sonavel {
namespace {

using nlohmann::ordered_json;
using Forms = std::vector<std::string>;

// Catches the base VocabularyError, so conflicts come back as text too, while an exception of
// another type escapes and fails the test. The fixed text for success lets two outcomes be
// compared as plain strings.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const VocabularyError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(VocabularyEntry, NormalisesFields) {
  // Of six spoken forms two remain: the blanks go, and later spellings that fold to the key of
  // "Mick Allister" are dropped in favour of the first. The preferred form loses its outer white
  // space but keeps the double space inside.
  VocabularyEntry entry(
      " id-1 ", "  Mc  Allister \t",
      {"Mick Allister", "mick  allister", "  ", "", " MICK ALLISTER ", "mac allister "});
  EXPECT_EQ(entry.id(), "id-1");
  EXPECT_EQ(entry.preferred(), "Mc  Allister");
  EXPECT_EQ(entry.spoken_forms(), (Forms{"Mick Allister", "mac allister"}));
}

TEST(VocabularyEntry, RejectsTheFirstProblemInFieldOrder) {
  // The ideographic space in blank requires trimming to cover Unicode white space, and none is a
  // JSON null.
  const ordered_json text = "ok", blank = " \u3000 ", number = 3, none;
  struct Case {
    ordered_json id, preferred, forms;
    const char* message;
  } cases[] = {
      {number, number, "x", "Entry identifier must be text."},
      {blank, number, none, "Entry identifier cannot be empty."},
      {text, none, "x", "Preferred form must be text."},
      {text, "\t", ordered_json::array(), "Preferred form cannot be empty."},
      {text, text, "mick allister", "Spoken forms must be provided as separate values."},
      {text, text, ordered_json::object(), "Spoken forms must be provided as separate values."},
      {text, text, ordered_json::array({"a", 5}), "Spoken forms must be text."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { VocabularyEntry::from_values(c.id, c.preferred, c.forms); }),
              c.message);
  }
  // Null spoken forms count as an empty list, whereas null in the preferred field is an error
  // above.
  EXPECT_EQ(VocabularyEntry::from_values(text, text, none).spoken_forms(), Forms{});
}

TEST(VocabularyEntry, CreateAndEdited) {
  const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  VocabularyEntry a = VocabularyEntry::create("OpenAI", {"open a i"});
  VocabularyEntry b = VocabularyEntry::create("OpenAI", {"open a i"});
  EXPECT_TRUE(std::regex_match(a.id(), uuid4)) << a.id();
  EXPECT_NE(a.id(), b.id());
  EXPECT_NE(a, b);

  VocabularyEntry edited = a.edited(" Open AI ", {"open eye"});
  EXPECT_EQ(edited.id(), a.id());
  EXPECT_EQ(edited.preferred(), "Open AI");
  EXPECT_EQ(edited, VocabularyEntry(a.id(), "Open AI", {"open eye"}));
}

TEST(VocabularyEntry, IllFormedUtf8BecomesReplacementCharacters) {
  VocabularyEntry entry("id", "Caf\xC3", {"x\xFFy"});
  EXPECT_EQ(entry.preferred(), "Caf\uFFFD");
  EXPECT_EQ(entry.spoken_forms(), Forms{"x\uFFFDy"});
}

TEST(ComparisonKey, CollapsesNormalisesAndFolds) {
  struct Case {
    const char* a;
    const char* b;
  } equal[] = {
      {"  Straße ", "STRASSE"},
      {"Ｍｃ Allister", "mc allister"},             // full-width letters
      {"mick \u00A0\n allister", "Mick Allister"},  // any white-space run
      {"\uFB01le", "FILE"},                         // ligature, NFKC
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},                       // final sigma folds like sigma
  };
  for (const auto& c : equal)
    EXPECT_EQ(detail::comparison_key(c.a), detail::comparison_key(c.b)) << c.a;
  EXPECT_EQ(detail::comparison_key("  Mick\t\tALLISTER  "), "mick allister");
  // White space is reduced to one space and not removed, so a split word stays distinct from a
  // joined one.
  EXPECT_NE(detail::comparison_key("mickallister"), detail::comparison_key("mick allister"));
}

TEST(ValidateEntries, ReportsTheFirstConflict) {
  struct Case {
    std::vector<VocabularyEntry> entries;
    const char* message;
  } cases[] = {
      {{{"a", "One", {}}, {"a", "Two", {}}}, "Entry identifier 'a' is already in use."},
      {{{"a", "McAllister", {}}, {"b", "  mcallister ", {}}},
       "Preferred form “mcallister” duplicates “McAllister”."},
      {{{"a", "Mc  Allister", {}}, {"b", "MC ALLISTER", {}}},
       "Preferred form “MC ALLISTER” duplicates “Mc  Allister”."},
      // A spoken form may not be another entry's preferred form, in either order.
      {{{"a", "API", {"a p i"}}, {"b", "OpenAI", {"api"}}},
       "Spoken form “api” conflicts with preferred form “API”."},
      {{{"a", "OpenAI", {"api"}}, {"b", "API", {}}},
       "Spoken form “api” conflicts with preferred form “API”."},
      {{{"a", "McAllister", {"mick allister"}}, {"b", "Mick", {"Mick  Allister"}}},
       "Spoken form “Mick  Allister” is already assigned to “McAllister”."},
      // The first pass finishes before any spoken form is looked at.
      {{{"a", "X", {"y"}}, {"b", "Y", {}}, {"c", "x", {}}}, "Preferred form “x” duplicates “X”."},
  };
  for (const auto& c : cases) {
    // Catching the conflict type itself checks more than the text: a plain VocabularyError would
    // escape and fail the test.
    try {
      validate_entries(c.entries);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const VocabularyConflictError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ValidateEntries, AcceptsOwnPreferredFormAndNormalises) {
  // The form "api" folds to the key of its own entry's "API", which is allowed; the same form on
  // another entry would be a conflict.
  std::vector<VocabularyEntry> entries = {{"a", "API", {"api", "a p i"}},
                                          {"b", "OpenAI", {"open a i"}}};
  EXPECT_EQ(validate_entries(entries), entries);
}

// Reading a file checks each element against those accepted before it; the outcome must be
// the one a full validation of the accepted list plus that element gives.
TEST(IncrementalValidator, AgreesWithFullValidation) {
  const std::vector<VocabularyEntry> pool = {
      {"a", "McAllister", {"mick allister", "mac allister"}},
      {"b", "Mick", {"mick allister"}},
      {"c", "mac allister", {}},
      {"a", "Other", {}},
      {"d", "mcallister", {}},
      {"e", "API", {"api", "a p i"}},
      {"f", "OpenAI", {"api"}},
      {"g", "Open AI", {"open ai", "mcallister"}},
      {"h", "Straße", {"strasse"}},
      {"i", "STRASSE", {}},
      {"j", "Street", {"straße"}},
  };
  detail::IncrementalVocabularyValidator incremental;
  std::vector<VocabularyEntry> accepted;
  int rejected = 0;
  for (const auto& entry : pool) {
    std::vector<VocabularyEntry> candidate = accepted;
    candidate.push_back(entry);
    std::string full = error_of([&] { validate_entries(candidate); });
    // A refused entry must leave no trace in the validator, or its keys would reject later entries
    // that the full check accepts.
    std::string step = error_of([&] { incremental.accept(entry); });
    EXPECT_EQ(step, full) << entry.preferred();
    if (full == "(no error)")
      accepted = candidate;
    else
      ++rejected;
    EXPECT_EQ(incremental.entries(), accepted);
  }
  // McAllister, API and Straße are kept; the other eight each collide with one of them.
  EXPECT_EQ(rejected, 8);
}

TEST(VocabularyKeywords, KeepsTheFirstOfEachKey) {
  std::vector<VocabularyEntry> entries = {
      {"a", "api", {}}, {"b", "McAllister", {"mick allister"}}, {"c", "Ｏｐｅｎ AI", {}}};
  // "open  ai" differs from "OpenAI" by its space and is kept as written, then shuts out the
  // full-width entry with the same key. Spoken forms add nothing.
  EXPECT_EQ(vocabulary_keywords({"OpenAI", "API", "open  ai"}, entries),
            (Forms{"OpenAI", "API", "open  ai", "McAllister"}));
  EXPECT_EQ(vocabulary_keywords({}, {}), Forms{});
}

TEST(LiteralText, RendersValuesForMessages) {
  // Text takes single quotes, switches to double quotes when it holds a single quote and no double
  // one, and escapes the single quote when it holds both.
  struct Case {
    ordered_json value;
    const char* text;
  } cases[] = {
      {2, "2"},
      {2.0, "2.0"},
      {-1.5, "-1.5"},
      {"2", "'2'"},
      {"it's", "\"it's\""},
      {"a'b\"c\\\n", "'a\\'b\"c\\\\\\n'"},
      {"é\x01", "'é\\x01'"},
      {true, "True"},
      {nullptr, "None"},
      {ordered_json::parse(R"([1, "x", {"k": null}])"), "[1, 'x', {'k': None}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::literal_text(c.value), c.text);
}

}  // namespace
}  // namespace sonavel
