/*
 * Checks how an insertion's outcome reaches the caller: through the return value if it is known by
 * then, otherwise through the callback, and never through both. Also checks the text replacement
 * that predicts a field's new value.
 */
#include "insert/insertion_resolution.h"

#include <gtest/gtest.h>

#include <vector>

#include "insert/focused_field.h"

namespace sonavel {
namespace {

TEST(InsertionResolutionTest, ResolvedBeforeReturningAnswersThroughTheReturnValueOnly) {
  std::vector<bool> calls;
  InsertionResolution resolution([&](bool inserted) { calls.push_back(inserted); });
  resolution.finish(true);
  EXPECT_EQ(resolution.return_result(), std::optional<bool>(true));
  // The first outcome was already handed over by return_result, so this one is dropped and calls
  // stays empty.
  resolution.finish(false);
  EXPECT_TRUE(calls.empty());
}

TEST(InsertionResolutionTest, ResolvedAfterReturningCallsBackExactlyOnce) {
  std::vector<bool> calls;
  InsertionResolution resolution([&](bool inserted) { calls.push_back(inserted); });
  // An empty result tells the caller to wait for the callback, which the first finish then
  // triggers.
  EXPECT_EQ(resolution.return_result(), std::nullopt);
  resolution.finish(false);
  resolution.finish(true);
  EXPECT_EQ(calls, std::vector<bool>{false});
}

TEST(InsertionUpdatedValueTest, ReplacesTheRangeInUtf16Units) {
  struct Case {
    std::string value;
    std::int64_t location, length;
    std::string text, expected;
  };
  // In the first case units 6 to 10, "world", give way to "there". In the last, length 99 runs
  // past the end and is cut to what follows unit 1, giving "aZ".
  const Case cases[] = {
      {"Hello world", 6, 5, "there", "Hello there"},
      {"abc", 3, 0, "d", "abcd"},
      {"😀x", 2, 1, "y", "😀y"},  // the emoji is two units
      {"abc", 1, 99, "Z", "aZ"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(insertion_updated_value(c.value, c.location, c.length, c.text), c.expected)
        << c.value;
}

}  // namespace
}  // namespace sonavel
