#pragma once
// The menu bar extra as the controller uses it: TrayMenuBar over a status item (tray_menu.h).
//
// Threads: main thread only.
#include <functional>
#include <memory>
#include <vector>

#include "distribution/update_gate.h"
#include "overlay/capsule_menu.h"

namespace sonavel {

class MenuBarExtra {
 public:
  virtual ~MenuBarExtra() = default;
  // False when there is no menu bar to attach to.
  virtual bool attach() = 0;
  virtual void stop() = 0;
  virtual void refresh_polish_state() = 0;
  virtual void refresh_activation_status(bool completed) = 0;
  // The capsule started or stopped listening. Main thread.
  virtual void show_listening(bool /*listening*/) {}
  // What this menu offers that the capsule's menu lacks, as it would show now: the capsule
  // carries these when this menu has no place on screen.
  virtual std::vector<MenuEntry> capsule_menu_entries() const = 0;
};

struct MenuBarRequest {
  std::function<void()> on_edit_api_key;
  std::function<void()> on_open_vocabulary;
  std::function<void()> on_quit;
  std::function<void()> on_toggle_listen;
  std::function<void()> on_manage_permissions;
  std::function<void()> on_open_activation;  // empty unless first-run setup is pending
  std::function<void(const RequiredRelease&)> on_update_required;
  std::function<void()> on_polish_settings_changed;
  // The "Recent dictations" submenu as it stands now; empty: none.
  std::function<MenuEntry()> recent_dictations = nullptr;
};

using MenuBarFactory = std::function<std::unique_ptr<MenuBarExtra>(MenuBarRequest request)>;

}  // namespace sonavel
