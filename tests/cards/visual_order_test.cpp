#include "cards/visual_order.h"

#include <gtest/gtest.h>

#include <string>

namespace sonavel {
namespace {

struct OrderCase {
  const char* logical;
  const char* visual;
};

class VisualOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VisualOrderTest, DrawsRightToLeftRunsInScreenOrder) {
  EXPECT_EQ(visual_order(GetParam().logical), GetParam().visual);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, VisualOrderTest,
    ::testing::Values(
        // Left-to-right text, accents and other scripts below Hebrew are left alone.
        OrderCase{"McAllister, mick allister", "McAllister, mick allister"},
        OrderCase{"Ærøskøbing Ελλάδα Москва", "Ærøskøbing Ελλάδα Москва"}, OrderCase{"", ""},
        // A Hebrew word reads from the right: its first letter is drawn last.
        OrderCase{"שלום", "םולש"},
        // A Hebrew run inside an English line turns alone; the line keeps its direction.
        OrderCase{"say שלום now", "say םולש now"},
        // A Hebrew line with a number: the line runs right to left, the digits left to right.
        OrderCase{"שלום 123", "123 םולש"},
        // Each line of several finds its own direction.
        OrderCase{"abc\nשלום", "abc\nםולש"}));

// Arabic letters are joined into their positional forms, then reversed: in "سلام" (seen,
// lam, alef, meem) the seen joins the lam, lam and alef make one final ligature, and the
// meem stands alone because alef never joins forward.
TEST(VisualOrderTest, JoinsArabicLetters) {
  EXPECT_EQ(visual_order("سلام"), "\uFEE1\uFEFC\uFEB3");
}

}  // namespace
}  // namespace sonavel
