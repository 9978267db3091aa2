/*
 * Builds the polish choices as plain menu data, with check marks worked out from the mode and
 * switch passed in or from the current settings.
 */
#include "overlay/polish_settings_menu.h"

#include "common/dictation_config.h"

namespace sonavel {

PolishSettingsMenuItems polish_settings_menu_items(PolishMode current_mode, bool clean_language) {
  PolishSettingsMenuItems items;
  // The table's order becomes the order of the radios.
  for (const auto& [mode, title] : POLISH_MODE_TITLES)
    items.mode_items.emplace_back(
        mode, PolishMenuItem{std::string(title), std::string(polish_mode_name(mode)),
                             mode == current_mode});
  items.clean_language_item = {std::string(CLEAN_LANGUAGE_MENU_TITLE), "", clean_language};
  return items;
}

PolishSettingsMenuItems current_polish_settings_menu_items() {
  return polish_settings_menu_items(current_polish_mode(), clean_language_is_enabled());
}

}  // namespace sonavel
