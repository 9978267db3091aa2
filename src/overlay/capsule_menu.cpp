/*
 * Builds the capsule's menus as trees of MenuEntry values, each entry carrying its title, its
 * state and the action to run. build_capsule_menu assembles the main menu and takes its polish
 * part from build_polish_submenu; build_recent_dictations_submenu makes a submenu of its own that
 * the main menu does not include. The lambdas capture callbacks and values by copy, so they stay
 * usable after the builder's arguments are gone.
 */
#include "overlay/capsule_menu.h"

#include <unicode/unistr.h>

#include "common/dictation_config.h"
#include "overlay/glow.h"

namespace sonavel {
namespace {

MenuEntry separator() {
  return MenuEntry{MenuEntry::Kind::separator, "", "", false, {}, {}};
}

}  // namespace

MenuEntry build_recent_dictations_submenu(const std::vector<std::string>& newest_first,
                                          std::function<void(const std::string& text)> copy) {
  MenuEntry recent{
      MenuEntry::Kind::submenu, std::string(RECENT_DICTATIONS_MENU_TITLE), "", false, {}, {}};
  for (const std::string& text : newest_first) {
    // Without a newline, find returns npos and substr keeps the whole text.
    std::string line = text.substr(0, text.find('\n'));
    icu::UnicodeString characters = icu::UnicodeString::fromUTF8(line);
    std::string title;
    if (characters.countChar32() > static_cast<int32_t>(RECENT_DICTATION_TITLE_CHARACTERS)) {
      // The limit counts code points but truncate takes UTF-16 units, so moveIndex32 converts one
      // to the other. An emoji outside the basic plane fills two units; cutting at the plain
      // number could split it or shorten the title too much.
      characters.truncate(
          characters.moveIndex32(0, static_cast<int32_t>(RECENT_DICTATION_TITLE_CHARACTERS)));
      characters.toUTF8String(title);
      title += "…";
    } else {
      // A short first line still gets the ellipsis when more lines follow: "one\ntwo" is titled
      // "one …".
      title = line == text ? line : line + " …";
    }
    // The action holds the full text, not the shortened title, so choosing the entry copies every
    // line of the dictation.
    MenuEntry item{MenuEntry::Kind::command, title, "", false, {}, [copy, text] {
                     if (copy) copy(text);
                   }};
    recent.children.push_back(std::move(item));
  }
  // With no dictations, one entry without an action keeps the submenu from being empty.
  if (recent.children.empty())
    recent.children.push_back({MenuEntry::Kind::command, "None yet", "", false, {}, {}, false});
  return recent;
}

MenuEntry build_polish_submenu(const PolishSettingsMenuItems& polish,
                               std::function<void(PolishMode mode)> choose_polish_mode,
                               std::function<void()> toggle_clean_language) {
  MenuEntry polish_menu{
      MenuEntry::Kind::submenu, std::string(POLISH_MENU_TITLE), "", false, {}, {}};
  for (const auto& [mode, item] : polish.mode_items)
    polish_menu.children.push_back({MenuEntry::Kind::radio,
                                    item.title,
                                    item.represented_object,
                                    item.checked,
                                    {},
                                    // An init-capture: clang before 16 cannot capture a
                                    // structured binding by name.
                                    [choose = choose_polish_mode, mode = mode] {
                                      // The callback is tested when the entry is chosen, so an
                                      // empty one leaves the entry in the menu but doing nothing.
                                      if (choose) choose(mode);
                                    }});
  polish_menu.children.push_back(separator());
  polish_menu.children.push_back({MenuEntry::Kind::check,
                                  polish.clean_language_item.title,
                                  "",
                                  polish.clean_language_item.checked,
                                  {},
                                  std::move(toggle_clean_language)});
  return polish_menu;
}

std::vector<MenuEntry> build_capsule_menu(ListeningLook current_look,
                                          const PolishSettingsMenuItems& polish,
                                          const CapsuleMenuActions& actions) {
  std::vector<MenuEntry> menu;
  // Left out altogether when there is no callback, as is the vocabulary entry below, whereas the
  // look, polish and quit entries are added regardless.
  if (actions.toggle_listen)
    menu.push_back({MenuEntry::Kind::command,
                    std::string(LISTEN_MENU_TITLE),
                    "",
                    false,
                    {},
                    actions.toggle_listen});

  MenuEntry look{MenuEntry::Kind::submenu, std::string(LOOK_MENU_TITLE), "", false, {}, {}};
  for (ListeningLook each : LISTENING_LOOKS) {
    // Exactly the entry equal to current_look is checked. The loop variable is captured by value,
    // so each entry keeps its own look.
    look.children.push_back({MenuEntry::Kind::radio,
                             listening_style_label(each),
                             std::string(listening_look_name(each)),
                             each == current_look,
                             {},
                             [choose = actions.choose_style, each] {
                               if (choose) choose(each);
                             }});
  }
  menu.push_back(std::move(look));

  menu.push_back(
      build_polish_submenu(polish, actions.choose_polish_mode, actions.toggle_clean_language));
  if (actions.open_vocabulary)
    menu.push_back({MenuEntry::Kind::command,
                    std::string(VOCABULARY_MENU_TITLE),
                    "",
                    false,
                    {},
                    actions.open_vocabulary});

  menu.push_back(separator());
  menu.push_back(
      {MenuEntry::Kind::command, std::string(QUIT_MENU_TITLE), "", false, {}, actions.quit});
  return menu;
}

}  // namespace sonavel
