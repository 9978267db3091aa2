#pragma once
// The menu bar extra's menu as data, and the extra itself over a tray status item: items,
// titles, order, enablement, check marks, refreshes and the actions behind them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/login_items.h"
#include "overlay/capsule_menu.h"
#include "runtime/main_loop.h"
#include "tray/menu_bar.h"
#include "tray/status_item.h"

namespace sonavel {

inline constexpr std::string_view API_KEY_MENU_TITLE = "OpenAI API Key…";
inline constexpr std::string_view PERMISSIONS_MENU_TITLE = "Permissions…";
inline constexpr std::string_view SOUND_MENU_TITLE = "Sound on Fn";
inline constexpr std::string_view SETTINGS_MENU_TITLE = "Settings";
inline constexpr std::string_view UNINSTALL_MENU_TITLE = "Uninstall Sonavel…";
inline constexpr std::string_view FINISH_SETUP_MENU_TITLE = "Finish Setup…";
inline constexpr std::string_view OPEN_AT_LOGIN_MENU_TITLE = "Open at Login";
inline constexpr std::string_view HELP_MENU_TITLE = "Help";
inline constexpr std::string_view UPDATE_AVAILABLE_TOOLTIP = "Sonavel — update available";

struct TrayMenuState {
  bool setup_pending = false;  // "Finish Setup…" shown
  bool offer_uninstall = false;
  bool sound_on = true;
  bool open_at_login = false;
  PolishSettingsMenuItems polish;
  std::string update_title;  // shown only with a `check_for_updates` action
  bool update_enabled = true;
  // "Recent dictations", when the controller keeps them.
  std::optional<MenuEntry> recent_dictations;
};

struct TrayMenuActions {
  std::function<void()> toggle_listen;
  std::function<void()> open_activation;
  std::function<void()> edit_api_key;
  std::function<void()> open_vocabulary;
  std::function<void()> manage_permissions;  // absent: no "Permissions…"
  std::function<void()> toggle_sound;
  std::function<void(PolishMode mode)> choose_polish_mode;
  std::function<void()> toggle_clean_language;
  std::function<void()> toggle_login;
  std::function<void(const std::string& guide_name)> open_guide;
  std::function<void()> uninstall;
  std::function<void()> check_for_updates;  // absent: no update item
  std::function<void()> quit;
};

// "Sonavel" (disabled header), "Listen", "Finish Setup…" while setup is pending, a
// separator, "Settings" (API key, vocabulary, permissions, separator, "Sound on Fn",
// "Polish", "Open at Login"), "Help" (one item per guide), a separator, "Uninstall
// Sonavel…" and a separator when offered, the update item, and "Quit Sonavel".
std::vector<MenuEntry> build_tray_menu(const TrayMenuState& state, const TrayMenuActions& actions);

// The entries of the tray menu that the capsule's own menu lacks (setup, settings, help,
// updates, uninstall), for the capsule to carry when no tray shows the tray menu.
std::vector<MenuEntry> entries_for_capsule_menu(const std::vector<MenuEntry>& tray_menu);

// The update item as the updates part has it. Main thread.
struct TrayUpdateSource {
  std::function<std::string()> title;
  std::function<bool()> enabled;
  std::function<bool()> update_known;
  std::function<void()> activate;
  // Sets the one listener told when the title, enablement or known update changes; an empty
  // function removes it.
  std::function<void(std::function<void()>)> watch;
};

// What the extra needs beyond the controller's request.
struct TrayMenuBarParts {
  MainLoop* main_loop = nullptr;
  std::unique_ptr<StatusItem> status_item;
  std::shared_ptr<LoginItems> login_items;
  std::function<bool()> confirm_uninstall;
  std::function<void(const UninstallResult&)> after_uninstall;
  std::function<DataRemoval()> remove_data;
  std::vector<StatusIconPixmap> icon;
  std::vector<StatusIconPixmap> listening_icon;  // while the capsule listens; `icon` if empty
  std::function<void(const std::string& guide_name)> open_guide;
  TrayUpdateSource updates;  // no update item without `title`
};

// The menu bar extra on a tray status item. Main thread only; host events are moved there.
class TrayMenuBar final : public MenuBarExtra {
 public:
  TrayMenuBar(MenuBarRequest request, TrayMenuBarParts parts);
  ~TrayMenuBar() override;

  bool attach() override;
  void stop() override;
  void refresh_polish_state() override;
  void refresh_activation_status(bool completed) override;
  void refresh_login_state() { publish(); }
  void refresh_sound_state() { publish(); }
  void show_listening(bool listening) override;

  // The menu as it is now (tests, and what the host is served).
  std::vector<MenuEntry> menu() const;
  std::vector<MenuEntry> capsule_menu_entries() const override {
    return entries_for_capsule_menu(menu());
  }

 private:
  void publish();
  StatusItemContent content() const;
  void on_host_click(int id);
  void choose_polish_mode(PolishMode mode);
  void toggle_clean_language();
  void toggle_login();
  void uninstall();

  MenuBarRequest request_;
  TrayMenuBarParts parts_;
  bool attached_ = false;
  bool setup_completed_ = false;
  bool listening_ = false;
  // Host events check it on the main thread, so a click queued before stop() does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sonavel
