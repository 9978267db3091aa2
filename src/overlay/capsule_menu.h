#pragma once
// The capsule's context menu as data: the toolkit adapter turns it into a real menu.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/glow.h"
#include "overlay/polish_settings_menu.h"

namespace sonavel {

inline constexpr std::string_view LOOK_MENU_TITLE = "Look";
inline constexpr std::string_view LISTEN_MENU_TITLE = "Listen";
inline constexpr std::string_view QUIT_MENU_TITLE = "Quit Sonavel";
inline constexpr std::string_view VOCABULARY_MENU_TITLE = "Vocabulary…";
inline constexpr std::string_view RECENT_DICTATIONS_MENU_TITLE = "Recent dictations";
// How much of a transcript names its item.
inline constexpr std::size_t RECENT_DICTATION_TITLE_CHARACTERS = 40;

struct MenuEntry {
  enum class Kind { command, submenu, radio, check, separator };
  Kind kind = Kind::command;
  std::string title;
  // Radio items of one submenu form one group; `value` names the item within it.
  std::string value;
  bool checked = false;
  std::vector<MenuEntry> children;  // submenu only
  std::function<void()> action;     // command, radio, check
  bool enabled = true;
};

struct CapsuleMenuActions {
  std::function<void()> toggle_listen;  // absent: no "Listen" item
  std::function<void(ListeningLook look)> choose_style;
  std::function<void(PolishMode mode)> choose_polish_mode;
  std::function<void()> toggle_clean_language;
  std::function<void()> open_vocabulary;  // absent: no "Vocabulary…" item
  std::function<void()> quit;
};

// The "Polish" submenu both menus share: the three mode radios, a separator, "Clean
// language".
MenuEntry build_polish_submenu(const PolishSettingsMenuItems& polish,
                               std::function<void(PolishMode mode)> choose_polish_mode,
                               std::function<void()> toggle_clean_language);

// "Recent dictations": one item per transcript, newest first, named by its first line cut to
// RECENT_DICTATION_TITLE_CHARACTERS characters; choosing one hands the whole text to `copy`.
// With none yet, a single disabled "None yet".
MenuEntry build_recent_dictations_submenu(const std::vector<std::string>& newest_first,
                                          std::function<void(const std::string& text)> copy);

// "Listen" (when offered), "Look", "Polish", "Vocabulary…" (when offered), a separator,
// "Quit Sonavel".
std::vector<MenuEntry> build_capsule_menu(ListeningLook current_look,
                                          const PolishSettingsMenuItems& polish,
                                          const CapsuleMenuActions& actions);

}  // namespace sonavel
