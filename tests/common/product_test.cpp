#include "common/product.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

TEST(ProductTest, GuidePagesAndFeedLiveOnTheSite) {
  const std::string origin(site_origin());
  ASSERT_FALSE(origin.empty());
  struct Case {
    const char* guide;
    const char* path;
  };
  for (Case c : {Case{"help", "/docs"}, Case{"install", "/docs/install"}, Case{"key", "/docs/key"},
                 Case{"fn", "/docs/fn"}, Case{"microphone", "/docs/microphone"},
                 Case{"accessibility", "/docs/accessibility"}, Case{"unknown", "/docs"}}) {
    EXPECT_EQ(guide_url(c.guide), origin + c.path) << c.guide;
  }
  EXPECT_EQ(GUIDE_URLS.size(), 6u);
  EXPECT_EQ(update_feed_url(), origin + "/latest.json");
  // Every Help menu entry names a guide page.
  for (const auto& entry : HELP_MENU_GUIDES) EXPECT_TRUE(GUIDE_URLS.contains(entry.guide_name));
}

}  // namespace
}  // namespace sonavel
