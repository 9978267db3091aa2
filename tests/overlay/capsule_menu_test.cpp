/*
 * Builds the capsule's menu as plain MenuEntry trees and checks it without showing a window. The
 * polish choices are first turned into menu items, which build_capsule_menu then combines with the
 * look and a set of callbacks; a callback left unset removes its entry, so the positions of later
 * entries shift. One group of tests compares the tree flattened to text, the other calls the
 * entries' actions by index and looks at what the callbacks recorded. The recent dictations
 * submenu is built separately from a list of texts and one copy callback.
 */
#include "overlay/capsule_menu.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

using Kind = MenuEntry::Kind;

// Flattens a menu to one line so that a whole layout compares as a single string. Submenus recurse
// inside brackets and checked marks become (*) or [x]. The enabled flag and the actions do not
// appear in the result, so they need checks of their own.
std::string describe(const std::vector<MenuEntry>& menu) {
  std::string out;
  for (const auto& e : menu) {
    if (!out.empty()) out += " | ";
    switch (e.kind) {
      case Kind::separator:
        out += "---";
        break;
      case Kind::submenu:
        out += e.title + " [" + describe(e.children) + "]";
        break;
      case Kind::radio:
        out += std::string(e.checked ? "(*) " : "( ) ") + e.title;
        break;
      case Kind::check:
        out += std::string(e.checked ? "[x] " : "[ ] ") + e.title;
        break;
      case Kind::command:
        out += e.title;
        break;
    }
  }
  return out;
}

TEST(PolishSettingsMenu, ItemsFollowTheChoice) {
  PolishSettingsMenuItems items = polish_settings_menu_items(PolishMode::contextual, false);
  ASSERT_EQ(items.mode_items.size(), 3u);
  const PolishMode modes[] = {PolishMode::off, PolishMode::standard, PolishMode::contextual};
  const char* names[] = {"off", "standard", "contextual"};
  const char* titles[] = {"Off", "Standard polish", "Contextual polish"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items.mode_items[i].first, modes[i]);
    // Only index 2, contextual, equals the mode passed in, so it alone may be checked.
    EXPECT_EQ(items.mode_items[i].second, (PolishMenuItem{titles[i], names[i], i == 2}));
  }
  EXPECT_EQ(items.clean_language_item, (PolishMenuItem{"Clean language", "", false}));
  // The clean language mark follows its own argument and stays checked even with polishing off.
  EXPECT_TRUE(polish_settings_menu_items(PolishMode::off, true).clean_language_item.checked);
}

TEST(CapsuleMenu, LayoutAndChecks) {
  struct Case {
    bool listen;
    ListeningLook look;
    PolishMode mode;
    bool clean;
    const char* layout;
  } cases[] = {
      {true, ListeningLook::glow, PolishMode::standard, true,
       "Listen | Look [( ) Classic wave | (*) Luminous glow | ( ) Anamorphic | ( ) Alien orb] | "
       "Polish [( ) Off | (*) Standard polish | ( ) Contextual polish | --- | [x] Clean language] "
       "| "
       "--- | Quit Sonavel"},
      {false, ListeningLook::alien, PolishMode::off, false,
       "Look [( ) Classic wave | ( ) Luminous glow | ( ) Anamorphic | (*) Alien orb] | "
       "Polish [(*) Off | ( ) Standard polish | ( ) Contextual polish | --- | [ ] Clean language] "
       "| "
       "--- | Quit Sonavel"},
  };
  for (const auto& c : cases) {
    CapsuleMenuActions actions;
    // Even an empty lambda counts as a set callback, which is enough to make the Listen entry
    // appear. The second case leaves it unset and its menu starts at Look.
    if (c.listen) actions.toggle_listen = [] {};
    auto menu = build_capsule_menu(c.look, polish_settings_menu_items(c.mode, c.clean), actions);
    EXPECT_EQ(describe(menu), c.layout);
  }
}

TEST(CapsuleMenu, ItemsCallTheirActions) {
  std::vector<std::string> calls;
  CapsuleMenuActions actions;
  actions.toggle_listen = [&] { calls.push_back("listen"); };
  actions.choose_style = [&](ListeningLook look) {
    calls.push_back("style " + std::string(listening_look_name(look)));
  };
  actions.choose_polish_mode = [&](PolishMode mode) {
    calls.push_back("polish " + std::string(polish_mode_name(mode)));
  };
  actions.toggle_clean_language = [&] { calls.push_back("clean"); };
  actions.quit = [&] { calls.push_back("quit"); };
  auto menu = build_capsule_menu(ListeningLook::alien,
                                 polish_settings_menu_items(PolishMode::standard, true), actions);
  // With Listen present the top level is Listen 0, Look 1, Polish 2, separator 3, Quit 4. Inside
  // Polish the three modes take 0 to 2 and a separator takes 3, so Clean language is child 4.
  menu[0].action();
  menu[1].children[2].action();
  menu[2].children[2].action();
  menu[2].children[4].action();
  menu[4].action();
  EXPECT_EQ(calls, (std::vector<std::string>{"listen", "style anamorphic", "polish contextual",
                                             "clean", "quit"}));
}

TEST(CapsuleMenu, VocabularyItemSitsAboveQuitWhenOffered) {
  int opened = 0;
  CapsuleMenuActions actions;
  actions.open_vocabulary = [&] { ++opened; };
  // No listen callback is set here, so Look and Polish move up to 0 and 1, which puts the
  // vocabulary entry at 2 and Quit at 4.
  auto menu = build_capsule_menu(ListeningLook::alien,
                                 polish_settings_menu_items(PolishMode::off, false), actions);
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_EQ(menu[2].title, "Vocabulary…");
  EXPECT_EQ(menu[3].kind, MenuEntry::Kind::separator);
  menu[2].action();
  EXPECT_EQ(opened, 1);
}

}  // namespace
// An item is named by the transcript's first line, cut at 40 characters (not bytes); the
// whole text is what gets copied.
TEST(RecentDictationsMenuTest, ItemsAreNamedByTheirStartAndCopyTheWholeText) {
  std::vector<std::string> copied;
  // The é is character 40 but takes bytes 40 and 41 in UTF-8, so a cut at 40 bytes would split it.
  const std::string long_line = std::string(39, 'a') + "éèê tail";
  MenuEntry menu =
      build_recent_dictations_submenu({"short", "first line\nsecond line", long_line},
                                      [&](const std::string& text) { copied.push_back(text); });
  EXPECT_EQ(menu.title, "Recent dictations");
  ASSERT_EQ(menu.children.size(), 3u);
  EXPECT_EQ(menu.children[0].title, "short");
  // Text dropped after a line break is marked by a space and an ellipsis, while a cut inside a
  // line gets the ellipsis alone.
  EXPECT_EQ(menu.children[1].title, "first line …");
  EXPECT_EQ(menu.children[2].title, std::string(39, 'a') + "é…");
  menu.children[1].action();
  EXPECT_EQ(copied, std::vector<std::string>{"first line\nsecond line"});

  // An empty list still gives one entry, disabled, so the submenu is not blank. No copy callback
  // is needed in that case.
  MenuEntry none = build_recent_dictations_submenu({}, nullptr);
  ASSERT_EQ(none.children.size(), 1u);
  EXPECT_EQ(none.children[0].title, "None yet");
  EXPECT_FALSE(none.children[0].enabled);
}

}  // namespace sonavel
