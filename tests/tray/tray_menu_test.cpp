#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include "common/dictation_config.h"
#include "desktop/listen_cues.h"
#include "support/stepped_main_loop.h"

namespace sonavel {
namespace {

// The host side of a status item: records what it was shown and lets the test click.
struct FakeStatusItem : StatusItem {
  bool accept = true;
  int shows = 0, updates = 0, hides = 0;
  StatusItemContent content;
  StatusItemEvents events;
  bool show(const StatusItemContent& c, StatusItemEvents e) override {
    ++shows;
    content = c;
    events = std::move(e);
    return accept;
  }
  void update(const StatusItemContent& c) override {
    ++updates;
    content = c;
  }
  void hide() override { ++hides; }
};

struct FakeLoginItems : LoginItems {
  bool installed = false, enabled = false, refuse = false;
  bool is_installed_application() override { return installed; }
  std::optional<std::string> bundle_path() override { return std::nullopt; }
  bool adopt_modern_login_item() override { return false; }
  bool set_open_at_login(bool on) override {
    if (refuse) return false;
    enabled = on;
    return true;
  }
  bool open_at_login_enabled() override { return enabled; }
};

std::vector<std::string> titles(const std::vector<MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const MenuEntry& entry : menu) {
    out.push_back(entry.kind == MenuEntry::Kind::separator ? "—" : entry.title);
    for (const std::string& child : titles(entry.children)) out.push_back("  " + child);
  }
  return out;
}

int id_of(const std::vector<MenuEntry>& menu, const std::string& title) {
  for (int id = 1; const MenuEntry* entry = menu_entry_by_id(menu, id); ++id)
    if (entry->title == title) return id;
  return 0;
}

class TrayMenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_polish_mode("standard", false);
    set_clean_language(false, false);
    detail::reset_listen_cue_settings();
  }
  std::unique_ptr<TrayMenuBar> make(MenuBarRequest request) {
    auto item = std::make_unique<FakeStatusItem>();
    item_ = item.get();
    TrayMenuBarParts parts;
    parts.main_loop = &loop_;
    parts.status_item = std::move(item);
    parts.login_items = login_;
    parts.confirm_uninstall = [this] {
      ++confirmations_;
      return confirm_;
    };
    parts.after_uninstall = [this](const UninstallResult& result) { results_.push_back(result); };
    parts.remove_data = [this] { return data_removed_; };
    return std::make_unique<TrayMenuBar>(std::move(request), std::move(parts));
  }
  // A click as the host sends it: on the bus thread, by id, run at the next loop turn.
  void click(const std::string& title) {
    int id = id_of(item_->content.menu, title);
    ASSERT_NE(id, 0) << title;
    item_->events.menu_clicked(id);
    loop_.advance(0);
  }
  SteppedMainLoop loop_;
  FakeStatusItem* item_ = nullptr;
  std::shared_ptr<FakeLoginItems> login_ = std::make_shared<FakeLoginItems>();
  bool confirm_ = false, data_removed_ = true;
  int confirmations_ = 0;
  std::vector<UninstallResult> results_;
};

TEST_F(TrayMenuBarTest, ItemsTitlesOrderAndMarks) {
  login_->installed = true;
  login_->enabled = true;
  MenuBarRequest request;
  request.on_open_activation = [] {};
  request.on_manage_permissions = [] {};
  auto bar = make(std::move(request));
  ASSERT_TRUE(bar->attach());
  const std::vector<std::string> expected = {
      "Sonavel",  "Listen",          "Finish Setup…",     "—",
      "Settings", "  OpenAI API Key…", "  Vocabulary…",   "  Permissions…",
      "  —",      "  Sound on Fn",   "  Polish",          "    Off",
      "    Standard polish", "    Contextual polish", "    —", "    Clean language",
      "  Open at Login", "—",         "Uninstall Sonavel…", "—",
      "Quit Sonavel"};
  EXPECT_EQ(titles(item_->content.menu), expected);
  const auto& menu = item_->content.menu;
  EXPECT_FALSE(menu_entry_by_id(menu, 1)->enabled);
  EXPECT_TRUE(menu_entry_by_id(menu, id_of(menu, "Standard polish"))->checked);
  EXPECT_FALSE(menu_entry_by_id(menu, id_of(menu, "Off"))->checked);
  EXPECT_TRUE(menu_entry_by_id(menu, id_of(menu, "Sound on Fn"))->checked);
  EXPECT_TRUE(menu_entry_by_id(menu, id_of(menu, "Open at Login"))->checked);

  bar->refresh_activation_status(true);
  login_->installed = false;
  bar->refresh_login_state();
  auto after = titles(item_->content.menu);
  EXPECT_EQ(std::count(after.begin(), after.end(), "Finish Setup…"), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), "Uninstall Sonavel…"), 0);
}

TEST_F(TrayMenuBarTest, ClicksRunOnTheMainLoopAndMarksFollowTheSystem) {
  int listens = 0, polish_changes = 0, quits = 0;
  MenuBarRequest request;
  request.on_toggle_listen = [&] { ++listens; };
  request.on_polish_settings_changed = [&] { ++polish_changes; };
  request.on_quit = [&] { ++quits; };
  auto bar = make(std::move(request));
  ASSERT_TRUE(bar->attach());

  item_->events.activated();
  EXPECT_EQ(listens, 0) << "ran on the host's thread";
  loop_.advance(0);
  EXPECT_EQ(listens, 1);
  click("Listen");
  EXPECT_EQ(listens, 2);
  click("Sonavel");  // the disabled header does nothing

  click("Contextual polish");
  EXPECT_EQ(current_polish_mode(), "contextual");
  click("Clean language");
  EXPECT_TRUE(clean_language_is_enabled());
  EXPECT_EQ(polish_changes, 2);
  EXPECT_TRUE(menu_entry_by_id(item_->content.menu, id_of(item_->content.menu, "Clean language"))
                  ->checked);

  click("Sound on Fn");
  EXPECT_FALSE(listen_cues_enabled());

  click("Open at Login");
  EXPECT_TRUE(login_->enabled);
  login_->refuse = true;
  click("Open at Login");
  // The change was refused: the mark shows the real, unchanged state.
  EXPECT_TRUE(menu_entry_by_id(item_->content.menu, id_of(item_->content.menu, "Open at Login"))
                  ->checked);

  click("Quit Sonavel");
  EXPECT_EQ(quits, 1);
  bar->stop();
  EXPECT_EQ(item_->hides, 1);
  // A click queued after stop does nothing.
  item_->events.menu_clicked(id_of(item_->content.menu, "Listen"));
  loop_.advance(0);
  EXPECT_EQ(listens, 2);
}

TEST_F(TrayMenuBarTest, UninstallAsksFirstAndAlwaysQuitsOnceConfirmed) {
  login_->installed = true;
  login_->enabled = true;
  int quits = 0;
  MenuBarRequest request;
  request.on_quit = [&] { ++quits; };
  auto bar = make(std::move(request));
  ASSERT_TRUE(bar->attach());

  click("Uninstall Sonavel…");
  EXPECT_EQ(confirmations_, 1);
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(login_->enabled);
  EXPECT_EQ(quits, 0);

  confirm_ = true;
  data_removed_ = false;
  click("Uninstall Sonavel…");
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_FALSE(login_->enabled);
  EXPECT_EQ(results_[0].errors, std::vector<std::string>{"saved settings"});
  EXPECT_EQ(quits, 1);
}

TEST_F(TrayMenuBarTest, WithoutATrayHostAttachIsFalse) {
  auto bar = make({});
  item_->accept = false;
  EXPECT_FALSE(bar->attach());
  bar->refresh_polish_state();
  EXPECT_EQ(item_->updates, 0);
  bar->stop();
  EXPECT_EQ(item_->hides, 0);
}

}  // namespace
}  // namespace sonavel
