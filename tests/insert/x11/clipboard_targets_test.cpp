/*
 * Checks the data offered for a transcript, the sorting of target names into text and meta
 * targets, and the comparison that tells whether two X resources belong to one client.
 */
#include "insert/x11/clipboard_targets.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

TEST(ClipboardTargetsTest, TheTranscriptOfferCarriesEveryTextTargetAndTheConcealedMarker) {
  const PasteboardItem item = transcript_offer("café ✓");
  std::vector<std::string> types;
  for (const auto& value : item.values) types.push_back(value.type);
  EXPECT_EQ(types, (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                             "TEXT", "x-kde-passwordManagerHint"}));
  EXPECT_EQ(item.values[0].data, "café ✓");
  // The é becomes the single byte e9, and the check mark, which Latin-1 lacks, becomes a question
  // mark.
  EXPECT_EQ(item.values[2].data, "caf\xe9 ?");  // Latin-1
  // TEXT lets the owner pick the encoding, so the reply has to name the real one.
  EXPECT_EQ(item.values[3].encoding, "UTF8_STRING");
  EXPECT_EQ(item.values[4].data, "secret");
}

TEST(ClipboardTargetsTest, TextAndMetaTargets) {
  for (const char* target : {"UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"}) {
    EXPECT_TRUE(is_text_target(target)) << target;
    EXPECT_FALSE(is_meta_target(target)) << target;
  }
  for (const char* target : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"}) {
    EXPECT_TRUE(is_meta_target(target)) << target;
    EXPECT_FALSE(is_text_target(target)) << target;
  }
  // The marker is neither text nor meta.
  EXPECT_FALSE(is_text_target("x-kde-passwordManagerHint"));
  EXPECT_FALSE(is_meta_target("image/png"));
}

TEST(ClipboardTargetsTest, SameClientComparesTheBitsAboveTheResourceMask) {
  // The mask covers the low 21 bits. Without them 00a00007 and 00a1ffff both leave 00a00000, while
  // 00c00007 leaves 00c00000, another client.
  const std::uint64_t mask = 0x001fffff;
  EXPECT_TRUE(same_x_client(0x00a00007, 0x00a1ffff, mask));
  EXPECT_FALSE(same_x_client(0x00a00007, 0x00c00007, mask));
  // Zero means no window, so it matches no client.
  EXPECT_FALSE(same_x_client(0, 0x00a00007, mask));
}

}  // namespace
}  // namespace sonavel
