#pragma once
// The polish settings items shared by the capsule's menu and the menu bar's: three mode
// radios and the "Clean language" check item, with their titles, order and check states.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dictation_config.h"

namespace sonavel {

inline constexpr std::string_view CLEAN_LANGUAGE_MENU_TITLE = "Clean language";
inline constexpr std::string_view POLISH_MENU_ACTION = "choosePolishMode:";
inline constexpr std::string_view CLEAN_LANGUAGE_MENU_ACTION = "toggleCleanLanguage:";

struct PolishMenuItem {
  std::string title;
  std::string represented_object;  // the mode name for a radio; empty for the check item
  bool checked = false;
  friend bool operator==(const PolishMenuItem&, const PolishMenuItem&) = default;
};

struct PolishSettingsMenuItems {
  // (mode, item) in the order off, standard, contextual.
  std::vector<std::pair<PolishMode, PolishMenuItem>> mode_items;
  // Follows the radios after a separator.
  PolishMenuItem clean_language_item;
};

PolishSettingsMenuItems polish_settings_menu_items(PolishMode current_mode, bool clean_language);
// The same for the process-wide polish choice.
PolishSettingsMenuItems current_polish_settings_menu_items();

}  // namespace sonavel
