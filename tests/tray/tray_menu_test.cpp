/*
 * Exercises the tray menu through a fake status item that stores the menu it is given and the
 * handlers it may call. A test fills a request, builds a menu bar with make(), attaches it and
 * then clicks by title; the click travels by identifier through the host's handler and takes
 * effect when the stepped main loop advances. Polish, clean language and listen cues are settings
 * outside the menu bar, so they are reset before each test. When the host refuses the item, a
 * shorter list of entries is handed out for the capsule's own menu.
 */
#include "tray/tray_menu.h"

#include <gtest/gtest.h>

#include "common/dictation_config.h"
#include "desktop/listen_cues.h"
#include "support/stepped_main_loop.h"
#include "tray/tray_icon.h"

namespace sonavel {
namespace {

// The host side of a status item: records what it was shown and lets the test click.
struct FakeStatusItem : StatusItem {
  // The return value of show(): false plays a desktop without a tray host.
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

// The end of the menu of an installed copy with an update source, above Quit.
const std::vector<std::string> kHelpAndAfter = {"Help",
                                                "  How to get an API key",
                                                "  How to enable Fn",
                                                "  How to enable the microphone",
                                                "  How to enable Accessibility",
                                                "  How to install",
                                                "  All guides",
                                                "—",
                                                "Uninstall Sonavel…",
                                                "—",
                                                "Check for Updates…"};

// Flattens the tree depth first. Each level adds two spaces to what the level below returned, so
// "Off" under Polish under Settings comes out with four.
std::vector<std::string> titles(const std::vector<MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const MenuEntry& entry : menu) {
    out.push_back(entry.kind == MenuEntry::Kind::separator ? "—" : entry.title);
    for (const std::string& child : titles(entry.children)) out.push_back("  " + child);
  }
  return out;
}

// Tries identifiers from 1 until the lookup returns null, so it relies on their being numbered
// without gaps. Zero means not found, and of equal titles the first wins.
int id_of(const std::vector<MenuEntry>& menu, const std::string& title) {
  for (int id = 1; const MenuEntry* entry = menu_entry_by_id(menu, id); ++id)
    if (entry->title == title) return id;
  return 0;
}

class TrayMenuBarTest : public ::testing::Test {
 protected:
  // The settings are held outside the fixture, so a test that switches to contextual polish or
  // mutes the cue would otherwise change the marks the next one expects.
  void SetUp() override {
    set_polish_mode(PolishMode::standard, false);
    set_clean_language(false, false);
    detail::reset_listen_cue_settings();
  }
  std::unique_ptr<TrayMenuBar> make(MenuBarRequest request) {
    auto item = std::make_unique<FakeStatusItem>();
    // Ownership moves into the menu bar below. The raw pointer is for looking in from outside and
    // is good only while that bar exists.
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
    parts.remove_data = [this] { return DataRemoval{data_removed_, {}}; };
    parts.icon = ready_orb_icon();
    parts.listening_icon = ready_orb_icon(true);
    parts.open_guide = [this](const std::string& name) { guides_opened_.push_back(name); };
    // Left unset, the update functions are empty and the menu has no update item.
    if (with_updates_) {
      parts.updates.title = [this] { return update_title_; };
      parts.updates.enabled = [this] { return update_enabled_; };
      parts.updates.update_known = [this] { return update_known_; };
      parts.updates.activate = [this] { ++update_clicks_; };
      // The one place that assigns update_listener_. Calling the stored function is how a test
      // announces a changed state, and finding it empty after stop() shows that the menu bar has
      // let go.
      parts.updates.watch = [this](std::function<void()> listener) {
        update_listener_ = std::move(listener);
      };
    }
    return std::make_unique<TrayMenuBar>(std::move(request), std::move(parts));
  }
  // A click as the host sends it: on the bus thread, by id, run at the next loop turn.
  void click(const std::string& title) {
    // Looked up in the newest content, because a rebuilt menu may number its entries differently.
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
  std::vector<std::string> guides_opened_;
  bool with_updates_ = true;
  std::string update_title_ = "Check for Updates…";
  bool update_enabled_ = true, update_known_ = false;
  int update_clicks_ = 0;
  std::function<void()> update_listener_;
};

TEST_F(TrayMenuBarTest, ItemsTitlesOrderAndMarks) {
  login_->installed = true;
  login_->enabled = true;
  MenuBarRequest request;
  // Setting this handler is what makes setup count as pending and adds "Finish Setup…".
  request.on_open_activation = [] {};
  request.on_manage_permissions = [] {};
  auto bar = make(std::move(request));
  ASSERT_TRUE(bar->attach());
  std::vector<std::string> expected = {"Sonavel",
                                       "Listen",
                                       "Finish Setup…",
                                       "—",
                                       "Settings",
                                       "  OpenAI API Key…",
                                       "  Vocabulary…",
                                       "  Permissions…",
                                       "  —",
                                       "  Sound on Fn",
                                       "  Polish",
                                       "    Off",
                                       "    Standard polish",
                                       "    Contextual polish",
                                       "    —",
                                       "    Clean language",
                                       "  Open at Login"};
  expected.insert(expected.end(), kHelpAndAfter.begin(), kHelpAndAfter.end());
  expected.push_back("Quit Sonavel");
  EXPECT_EQ(titles(item_->content.menu), expected);
  const auto& menu = item_->content.menu;
  // Identifier 1 is the "Sonavel" header, a label that cannot be clicked.
  EXPECT_FALSE(menu_entry_by_id(menu, 1)->enabled);
  EXPECT_TRUE(menu_entry_by_id(menu, id_of(menu, "Standard polish"))->checked);
  EXPECT_FALSE(menu_entry_by_id(menu, id_of(menu, "Off"))->checked);
  EXPECT_TRUE(menu_entry_by_id(menu, id_of(menu, "Sound on Fn"))->checked);
  EXPECT_TRUE(menu_entry_by_id(menu, id_of(menu, "Open at Login"))->checked);

  bar->refresh_activation_status(true);
  // Changing the fake alone alters nothing; refresh_login_state() makes the menu ask again, and a
  // copy that is not installed gets no uninstall entry.
  login_->installed = false;
  bar->refresh_login_state();
  auto after = titles(item_->content.menu);
  EXPECT_EQ(std::count(after.begin(), after.end(), "Finish Setup…"), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), "Uninstall Sonavel…"), 0);
}

// Unlike titles(), leaves out the children, so these cases do not depend on what the submenus
// hold.
std::vector<std::string> top_level(const std::vector<MenuEntry>& menu) {
  std::vector<std::string> out;
  for (const MenuEntry& entry : menu)
    out.push_back(entry.kind == MenuEntry::Kind::separator ? "—" : entry.title);
  return out;
}

TEST_F(TrayMenuBarTest, TopLevelOrderFollowsSetupUninstallAndUpdates) {
  struct Case {
    const char* name;
    bool setup_pending, installed, updates;
    std::vector<std::string> expected;
  };
  // The uninstall entry brings a separator with it: when it is absent, a single line stands
  // between Help and the update item, so two separators do not end up side by side. Without
  // updates, Quit follows the second line directly.
  const std::vector<Case> cases = {
      {"everything",
       true,
       true,
       true,
       {"Sonavel", "Listen", "Finish Setup…", "—", "Settings", "Help", "—", "Uninstall Sonavel…",
        "—", "Check for Updates…", "Quit Sonavel"}},
      {"setup done, not installed",
       false,
       false,
       true,
       {"Sonavel", "Listen", "—", "Settings", "Help", "—", "Check for Updates…", "Quit Sonavel"}},
      {"no updates part",
       false,
       true,
       false,
       {"Sonavel", "Listen", "—", "Settings", "Help", "—", "Uninstall Sonavel…", "—",
        "Quit Sonavel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    login_->installed = c.installed;
    with_updates_ = c.updates;
    MenuBarRequest request;
    if (c.setup_pending) request.on_open_activation = [] {};
    auto bar = make(std::move(request));
    ASSERT_TRUE(bar->attach());
    EXPECT_EQ(top_level(item_->content.menu), c.expected);
  }
}

TEST_F(TrayMenuBarTest, HelpItemsOpenTheirGuides) {
  auto bar = make({});
  ASSERT_TRUE(bar->attach());
  click("How to enable the microphone");
  click("All guides");
  click("How to get an API key");
  EXPECT_EQ(guides_opened_, (std::vector<std::string>{"microphone", "help", "key"}));
}

TEST_F(TrayMenuBarTest, UpdateItemFollowsItsSourceAndMarksTheIcon) {
  auto bar = make({});
  ASSERT_TRUE(bar->attach());
  ASSERT_TRUE(update_listener_);
  EXPECT_EQ(item_->content.tooltip, "Sonavel");
  const std::vector<StatusIconPixmap> plain = item_->content.icon;
  click("Check for Updates…");
  EXPECT_EQ(update_clicks_, 1);

  // Busy: the new title, disabled, and a click does nothing.
  update_title_ = "Checking…";
  update_enabled_ = false;
  int updates_before = item_->updates;
  // The menu bar reads title and state through the functions given in make() when the listener is
  // called, so the fields have to be set first.
  update_listener_();
  EXPECT_GT(item_->updates, updates_before) << "the host was not told";
  const auto& menu = item_->content.menu;
  ASSERT_NE(id_of(menu, "Checking…"), 0);
  EXPECT_FALSE(menu_entry_by_id(menu, id_of(menu, "Checking…"))->enabled);
  // The fake sends the identifier even for a disabled entry, so it is the menu bar that has to
  // ignore it.
  click("Checking…");
  EXPECT_EQ(update_clicks_, 1);

  update_title_ = "Update Available…";
  update_enabled_ = true;
  update_known_ = true;
  update_listener_();
  EXPECT_EQ(item_->content.tooltip, "Sonavel — update available");
  ASSERT_EQ(item_->content.icon.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    const StatusIconPixmap& dotted = item_->content.icon[i];
    // The top-right corner's dot is opaque black; the bottom-left corner is untouched.
    const int size = dotted.width, x = size * 14 / 18, y = size * 3 / 18;
    // Four bytes a pixel, alpha first. At a width of 36 the spot is x 28, y 6, at offset (6 * 36 +
    // 28) * 4 = 976.
    const std::uint8_t* p = &dotted.argb[static_cast<size_t>((y * size + x) * 4)];
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 0, 0, 0})) << size;
    // First pixel of the last row of a square icon; for a width of 36 that is 35 * 36 * 4 = 5040.
    size_t corner = static_cast<size_t>(((size - 1) * size) * 4);
    EXPECT_EQ(dotted.argb[corner], plain[i].argb[corner]);
  }
  click("Update Available…");
  EXPECT_EQ(update_clicks_, 2);

  bar->stop();
  EXPECT_FALSE(update_listener_) << "stop leaves a listener behind";
}

TEST_F(TrayMenuBarTest, IconRingsWhileListening) {
  auto bar = make({});
  ASSERT_TRUE(bar->attach());
  EXPECT_EQ(item_->content.icon[0].argb, ready_orb_icon()[0].argb);
  bar->show_listening(true);
  EXPECT_EQ(item_->content.icon[0].argb, ready_orb_icon(true)[0].argb);
  // Without this check the comparisons around it would hold even if both icons were the same.
  EXPECT_NE(ready_orb_icon(true)[0].argb, ready_orb_icon()[0].argb);
  int updates = item_->updates;
  bar->show_listening(true);
  EXPECT_EQ(item_->updates, updates) << "an unchanged state was published again";
  bar->show_listening(false);
  EXPECT_EQ(item_->content.icon[0].argb, ready_orb_icon()[0].argb);
}

TEST_F(TrayMenuBarTest, ClicksRunOnTheMainLoopAndMarksFollowTheSystem) {
  int listens = 0, polish_changes = 0, quits = 0;
  MenuBarRequest request;
  request.on_toggle_listen = [&] { ++listens; };
  request.on_polish_settings_changed = [&] { ++polish_changes; };
  request.on_quit = [&] { ++quits; };
  auto bar = make(std::move(request));
  ASSERT_TRUE(bar->attach());

  // The handler just queues the work. Nothing may happen until the loop advances, which keeps the
  // request's callbacks off the host's thread.
  item_->events.activated();
  EXPECT_EQ(listens, 0) << "ran on the host's thread";
  loop_.advance(0);
  EXPECT_EQ(listens, 1);
  click("Listen");
  EXPECT_EQ(listens, 2);
  click("Sonavel");  // the disabled header does nothing

  click("Contextual polish");
  EXPECT_EQ(current_polish_mode(), PolishMode::contextual);
  click("Clean language");
  EXPECT_TRUE(clean_language_is_enabled());
  EXPECT_EQ(polish_changes, 2);
  EXPECT_TRUE(
      menu_entry_by_id(item_->content.menu, id_of(item_->content.menu, "Clean language"))->checked);

  click("Sound on Fn");
  EXPECT_FALSE(listen_cues_enabled());

  click("Open at Login");
  EXPECT_TRUE(login_->enabled);
  // The item is on at this point, so the next click asks to turn it off and is refused.
  login_->refuse = true;
  click("Open at Login");
  // The change was refused: the mark shows the real, unchanged state.
  EXPECT_TRUE(
      menu_entry_by_id(item_->content.menu, id_of(item_->content.menu, "Open at Login"))->checked);

  click("Quit Sonavel");
  EXPECT_EQ(quits, 1);
  // stop() hides the item but leaves the object alive, so its stored handlers can still be called
  // afterwards and have to do nothing.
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

  // confirm_ is still false here, so the question is asked and nothing is removed: no result, the
  // login item still on, no quit.
  click("Uninstall Sonavel…");
  EXPECT_EQ(confirmations_, 1);
  EXPECT_TRUE(results_.empty());
  EXPECT_TRUE(login_->enabled);
  EXPECT_EQ(quits, 0);

  confirm_ = true;
  // Failed removal of the data is listed in the result as "saved settings" and does not hold up
  // the rest: the login item is turned off and the application quits once.
  data_removed_ = false;
  click("Uninstall Sonavel…");
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_FALSE(login_->enabled);
  EXPECT_EQ(results_[0].errors, std::vector<std::string>{"saved settings"});
  EXPECT_EQ(quits, 1);
}

// Without a tray host the capsule's menu carries what only this menu has; its entries still
// work from there.
TEST_F(TrayMenuBarTest, WithoutATrayHostAttachIsFalseAndTheCapsuleGetsTheRest) {
  login_->installed = true;
  int setups = 0;
  MenuBarRequest request;
  request.on_open_activation = [&setups] { ++setups; };
  request.on_manage_permissions = [] {};
  auto bar = make(std::move(request));
  // Set before attach(), which calls show() and returns false when the host refuses.
  item_->accept = false;
  EXPECT_FALSE(bar->attach());
  const std::vector<MenuEntry> entries = bar->capsule_menu_entries();
  // Compared with the tray menu, the header, Listen, Vocabulary…, Polish and Quit are missing, and
  // the separators fall around what remains.
  std::vector<std::string> expected = {
      "Finish Setup…",  "—",   "Settings",      "  OpenAI API Key…",
      "  Permissions…", "  —", "  Sound on Fn", "  Open at Login"};
  expected.insert(expected.end(), kHelpAndAfter.begin(), kHelpAndAfter.end());
  EXPECT_EQ(titles(entries), expected);
  // Called directly, without the loop: the entry's action works though the host did not accept the
  // menu.
  entries.front().action();
  EXPECT_EQ(setups, 1);
  // The host refused the item, so later refreshes and stop() have nothing to update or hide.
  bar->refresh_polish_state();
  EXPECT_EQ(item_->updates, 0);
  bar->stop();
  EXPECT_EQ(item_->hides, 0);
}

}  // namespace
}  // namespace sonavel
