// The update cards drawn by Tk: each comes up with its title; Return chooses the primary
// action of a question, Escape closes a notice (its OK is also its dismiss action). With
// SONAVEL_SCREENSHOT_DIR set, each card is also saved there as a picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "cards/tk/tk_card_view.h"
#include "distribution/update_cards.h"
#include "runtime/tk/tk_main_loop.h"

namespace sonavel {
namespace {

class UpdateCardsDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    loop_ = TkMainLoop::create();
    if (!loop_) GTEST_SKIP() << "Tk cannot start";
    forget_window_centers();
  }

  // Waits for the card titled `title`, keeps a picture if asked, then presses `key`.
  std::thread press_on(const std::string& title, const std::string& picture,
                       const std::string& key) {
    std::string script =
        "xdotool search --sync --onlyvisible --name '^" + title + "$' >/dev/null; sleep 0.3; ";
    if (const char* dir = std::getenv("SONAVEL_SCREENSHOT_DIR"))
      script += "import -window root '" + std::string(dir) + "/" + picture + ".png'; ";
    script += "xdotool key " + key;
    return std::thread([script] { std::system(script.c_str()); });
  }

  UpdateCards cards(UpdateTexts texts = {}) {
    return UpdateCards(
        [this](const CardSpec& card_spec) -> std::optional<CardResult> {
          ++shown_;
          return run_onboarding_card(loop_->interp(), card_spec);
        },
        "1.2.0", std::move(texts));
  }

  std::unique_ptr<TkMainLoop> loop_;
  int shown_ = 0;
};

TEST_F(UpdateCardsDisplayTest, EachCardComesUpAndAnswersTheKeyboard) {
  const LatestRelease release{"1.3", "https://sonavel.app/Sonavel-1.3.dmg", "1.0"};
  {
    std::thread user = press_on("Sonavel 1.3 is available", "update-available", "Return");
    EXPECT_TRUE(cards(browser_update_texts()).confirm_update(release));
    user.join();
  }
  {
    std::thread user = press_on("Sonavel must be updated", "update-required", "Return");
    EXPECT_TRUE(cards().confirm_required_update(release));
    user.join();
  }
  struct Notice {
    const char* title;
    const char* picture;
    std::function<void(const UpdateCards&)> show;
  } notices[] = {
      {"Sonavel is up to date", "update-up-to-date",
       [](const UpdateCards& c) { c.show_up_to_date(); }},
      {"Installer is open", "update-ready", [](const UpdateCards& c) { c.show_update_ready(); }},
      {"Could not update", "update-failed",
       [](const UpdateCards& c) { c.show_update_failed("Could not check for updates."); }},
  };
  for (const Notice& notice : notices) {
    std::thread user = press_on(notice.title, notice.picture, "Escape");
    notice.show(cards(browser_update_texts()));
    user.join();
  }
  EXPECT_EQ(shown_, 5);
}

}  // namespace
}  // namespace sonavel
