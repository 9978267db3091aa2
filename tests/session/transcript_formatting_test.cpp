/*
 * Runs format_transcript over a table of transcripts and compares the exact output. The first test
 * checks each row against its expected text, building that text itself where the row holds a null.
 * The second formats each result again and expects no further change. Both loop over the same
 * table, so a new row is covered by both.
 */
#include "session/transcript_formatting.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

struct FormatCase {
  const char* transcript;
  const char* expected;  // nullptr: the trimmed transcript comes back unchanged
};

const FormatCase kCases[] = {
    {"My shopping list number one apples number two pears",
     "My shopping list:\n\n1. Apples.\n2. Pears."},
    {"First, buy milk. Second, call the bank.", "1. Buy milk.\n2. Call the bank."},
    {"The plan: first draft second review", "The plan:\n\n1. Draft.\n2. Review."},
    {"I came first and second", nullptr},
    {"Number two milk number three eggs", nullptr},
    {"Number one milk number three eggs", nullptr},
    {"Number one, number two milk", nullptr},
    {"Number 1 milk number 2 eggs", "1. Milk.\n2. Eggs."},
    {"number 123 milk number 2 eggs", nullptr},
    {"number one x", nullptr},
    // Beyond the obvious: mixed markers, separators, prefixes and item endings.
    {"  number one milk  ", nullptr},
    {"To do; number one: ship it! number two - test?", "To do;:\n\n1. Ship it!\n2. Test?"},
    {"Steps. NUMBER ONE \xE2\x80\x94 \xC3\xA9t\xC3\xA9 second 42 cats",
     "Steps.\n\n1. \xC3\x89t\xC3\xA9.\n2. 42 Cats."},
    {"number one a number two", nullptr},       // the last word has no separator
    {"first milk second", nullptr},             // so only one marker is found
    {"number twelve a number one b", nullptr},  // values must run 1, 2, ...
    {"number one a; number two b;", "1. A;\n2. B;"},
    {"Notes:\n first) eggs second] flour", "Notes:\n\n1. Eggs.\n2. Flour."},
    {"firstly second", nullptr},  // no word boundary after "first"
};

TEST(FormatTranscriptTest, Table) {
  for (const FormatCase& c : kCases) {
    std::string expected = c.expected ? c.expected : "";
    if (!c.expected) {
      std::string t = c.transcript;
      // For "  number one milk  ", a is 2 and b is 16, so substr(2, 15) gives "number one milk".
      size_t a = t.find_first_not_of(" \t\n");
      size_t b = t.find_last_not_of(" \t\n");
      // Text with nothing but blanks has no first character to keep; passing npos to substr would
      // throw.
      expected = a == std::string::npos ? "" : t.substr(a, b - a + 1);
    }
    EXPECT_EQ(format_transcript(c.transcript), expected) << c.transcript;
  }
}

TEST(FormatTranscriptTest, Idempotent) {
  for (const FormatCase& c : kCases) {
    std::string once = format_transcript(c.transcript);
    // Results such as "2. 42 Cats." still hold digits and words, which a second pass must not
    // renumber.
    EXPECT_EQ(format_transcript(once), once) << c.transcript;
  }
}

}  // namespace
}  // namespace sonavel
