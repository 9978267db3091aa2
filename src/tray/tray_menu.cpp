/*
 * Builds the tray menu from the current state and runs what the user picks in it.
 * TrayMenuBar::menu gathers settings and wraps callbacks, build_tray_menu arranges the rows, and
 * content adds the icon and tooltip. A click comes from the host as an id on another thread;
 * attach posts it to the main loop, where on_host_click rebuilds the menu and runs the entry with
 * that id. State changes reach the host through publish, which sends the full content again.
 */
#include "tray/tray_menu.h"

#include "common/dictation_config.h"
#include "common/log.h"
#include "common/product.h"
#include "desktop/listen_cues.h"
#include "tray/tray_icon.h"

namespace sonavel {
namespace {

MenuEntry command(std::string_view title, std::function<void()> action, bool enabled = true) {
  MenuEntry entry{MenuEntry::Kind::command, std::string(title), "", false, {}, std::move(action)};
  entry.enabled = enabled;
  return entry;
}

MenuEntry check(std::string_view title, bool checked, std::function<void()> action) {
  return {MenuEntry::Kind::check, std::string(title), "", checked, {}, std::move(action)};
}

MenuEntry separator() {
  return {MenuEntry::Kind::separator, "", "", false, {}, {}};
}

// next is shared through the recursion, so ids run on across levels: for A, B holding C, and D, a
// search for 4 passes A as 1, B as 2 and C as 3, then stops at D. An id below 1 or past the end
// gives null.
const MenuEntry* find_entry(const std::vector<MenuEntry>& menu, int id, int& next) {
  for (const MenuEntry& entry : menu) {
    if (next++ == id) return &entry;
    if (const MenuEntry* found = find_entry(entry.children, id, next)) return found;
  }
  return nullptr;
}

}  // namespace

const MenuEntry* menu_entry_by_id(const std::vector<MenuEntry>& menu, int id) {
  int next = 1;
  return find_entry(menu, id, next);
}

// Optional rows shift the ids after them. Without setup and recent dictations the Settings submenu
// is 4 and its API key row 5; a pending setup makes them 5 and 6.
std::vector<MenuEntry> build_tray_menu(const TrayMenuState& state, const TrayMenuActions& actions) {
  std::vector<MenuEntry> menu;
  menu.push_back(command(APP_NAME, {}, false));
  menu.push_back(command(LISTEN_MENU_TITLE, actions.toggle_listen));
  if (state.setup_pending)
    menu.push_back(command(FINISH_SETUP_MENU_TITLE, actions.open_activation));
  if (state.recent_dictations) menu.push_back(*state.recent_dictations);
  menu.push_back(separator());

  MenuEntry settings{MenuEntry::Kind::submenu, std::string(SETTINGS_MENU_TITLE), "", false, {}, {}};
  settings.children.push_back(command(API_KEY_MENU_TITLE, actions.edit_api_key));
  settings.children.push_back(command(VOCABULARY_MENU_TITLE, actions.open_vocabulary));
  // An empty action removes this row, which is why menu leaves it unset instead of wrapping it.
  if (actions.manage_permissions)
    settings.children.push_back(command(PERMISSIONS_MENU_TITLE, actions.manage_permissions));
  settings.children.push_back(separator());
  settings.children.push_back(check(SOUND_MENU_TITLE, state.sound_on, actions.toggle_sound));
  settings.children.push_back(build_polish_submenu(state.polish, actions.choose_polish_mode,
                                                   actions.toggle_clean_language));
  settings.children.push_back(
      check(OPEN_AT_LOGIN_MENU_TITLE, state.open_at_login, actions.toggle_login));
  menu.push_back(std::move(settings));

  MenuEntry help{MenuEntry::Kind::submenu, std::string(HELP_MENU_TITLE), "", false, {}, {}};
  for (const HelpMenuGuide& guide : HELP_MENU_GUIDES) {
    // The row keeps its own copies of the callback and the name, since actions may be gone by the
    // time it is clicked.
    help.children.push_back(
        command(guide.title, [open = actions.open_guide, name = std::string(guide.guide_name)] {
          if (open) open(name);
        }));
  }
  menu.push_back(std::move(help));
  menu.push_back(separator());

  if (state.offer_uninstall) {
    menu.push_back(command(UNINSTALL_MENU_TITLE, actions.uninstall));
    menu.push_back(separator());
  }
  if (actions.check_for_updates)
    menu.push_back(command(state.update_title, actions.check_for_updates, state.update_enabled));
  menu.push_back(command(QUIT_MENU_TITLE, actions.quit));
  return menu;
}

// Works on copies, so the tray menu itself is left alone, and filters direct children too:
// Settings loses its vocabulary and polish rows. With no uninstall or update rows, Help is
// followed by a separator and Quit; Quit is dropped, and the separator, now last, is popped at the
// end.
std::vector<MenuEntry> entries_for_capsule_menu(const std::vector<MenuEntry>& tray_menu) {
  // What the capsule's menu already has, by title; the title row has no action.
  auto capsule_has = [](const MenuEntry& entry) {
    return entry.title == LISTEN_MENU_TITLE || entry.title == VOCABULARY_MENU_TITLE ||
           entry.title == POLISH_MENU_TITLE || entry.title == QUIT_MENU_TITLE ||
           entry.title == RECENT_DICTATIONS_MENU_TITLE ||
           (entry.kind == MenuEntry::Kind::command && !entry.action);
  };
  std::vector<MenuEntry> entries;
  for (MenuEntry entry : tray_menu) {
    if (capsule_has(entry)) continue;
    std::erase_if(entry.children, capsule_has);
    const bool separator = entry.kind == MenuEntry::Kind::separator;
    // No separator first, last or twice in a row.
    if (separator && (entries.empty() || entries.back().kind == MenuEntry::Kind::separator))
      continue;
    entries.push_back(std::move(entry));
  }
  if (!entries.empty() && entries.back().kind == MenuEntry::Kind::separator) entries.pop_back();
  return entries;
}

TrayMenuBar::TrayMenuBar(MenuBarRequest request, TrayMenuBarParts parts)
    : request_(std::move(request)), parts_(std::move(parts)) {}

TrayMenuBar::~TrayMenuBar() {
  stop();
}

std::vector<MenuEntry> TrayMenuBar::menu() const {
  TrayMenuState state;
  state.setup_pending = static_cast<bool>(request_.on_open_activation) && !setup_completed_;
  auto login = parts_.login_items;
  state.offer_uninstall = login && login->is_installed_application();
  state.sound_on = listen_cues_enabled();
  state.open_at_login = login && login->open_at_login_enabled();
  state.polish = current_polish_settings_menu_items();
  if (request_.recent_dictations) state.recent_dictations = request_.recent_dictations();
  const TrayUpdateSource& updates = parts_.updates;
  if (updates.title) {
    state.update_title = updates.title();
    state.update_enabled = !updates.enabled || updates.enabled();
  }

  TrayMenuActions actions;
  // The wrapper is set even when f is empty, so its row stays and a click does nothing. Callbacks
  // whose absence should hide a row are therefore assigned under a condition.
  auto call = [](const std::function<void()>& f) {
    return [f] {
      if (f) f();
    };
  };
  // The actions change this object later, though menu itself is const. They hold a plain pointer,
  // so they must not run after this object is gone.
  auto self = const_cast<TrayMenuBar*>(this);
  actions.toggle_listen = call(request_.on_toggle_listen);
  actions.open_activation = call(request_.on_open_activation);
  actions.edit_api_key = call(request_.on_edit_api_key);
  actions.open_vocabulary = call(request_.on_open_vocabulary);
  if (request_.on_manage_permissions) actions.manage_permissions = request_.on_manage_permissions;
  actions.toggle_sound = [self] {
    set_listen_cues_enabled(!listen_cues_enabled());
    self->refresh_sound_state();
  };
  actions.choose_polish_mode = [self](PolishMode mode) { self->choose_polish_mode(mode); };
  actions.toggle_clean_language = [self] { self->toggle_clean_language(); };
  actions.toggle_login = [self] { self->toggle_login(); };
  actions.open_guide = parts_.open_guide;
  actions.uninstall = [self] { self->uninstall(); };
  if (updates.title) actions.check_for_updates = call(updates.activate);
  actions.quit = call(request_.on_quit);
  return build_tray_menu(state, actions);
}

// A second call returns true without showing again; a missing status item or main loop gives
// false. Posted work checks alive_ before it touches this object: the weak pointer is expired once
// the object is destroyed, and the flag is false after stop. Both stop and the posted work belong
// on the main thread, so the answer still holds when the action is called.
bool TrayMenuBar::attach() {
  if (attached_ || !parts_.status_item || !parts_.main_loop) return attached_;
  StatusItemEvents events;
  MainLoop* loop = parts_.main_loop;
  std::weak_ptr<bool> alive = alive_;
  // Host events arrive on the adapter's thread: every action runs on the main thread.
  events.menu_clicked = [this, loop, alive](int id) {
    loop->post([this, alive, id] {
      if (auto live = alive.lock(); live && *live) on_host_click(id);
    });
  };
  events.activated = [this, loop, alive] {
    loop->post([this, alive] {
      auto live = alive.lock();
      if (live && *live && request_.on_toggle_listen) request_.on_toggle_listen();
    });
  };
  attached_ = parts_.status_item->show(content(), std::move(events));
  if (attached_ && parts_.updates.watch) {
    parts_.updates.watch([this, alive] {
      if (auto live = alive.lock(); live && *live) publish();
    });
  }
  return attached_;
}

StatusItemContent TrayMenuBar::content() const {
  const bool update_known = parts_.updates.update_known && parts_.updates.update_known();
  std::vector<StatusIconPixmap> icon =
      listening_ && !parts_.listening_icon.empty() ? parts_.listening_icon : parts_.icon;
  if (update_known) icon = with_update_dot(std::move(icon));
  return {std::string(APP_NAME), std::string(update_known ? UPDATE_AVAILABLE_TOOLTIP : APP_NAME),
          std::move(icon), menu()};
}

// Does nothing until attach succeeds; state changed before then is not lost, because show gets the
// full content.
void TrayMenuBar::publish() {
  if (!attached_) return;
  parts_.status_item->update(content());
}

void TrayMenuBar::show_listening(bool listening) {
  if (listening_ == listening) return;
  listening_ = listening;
  publish();
}

// The flag goes false first, so clicks already queued on the main loop are dropped. The destructor
// calls this too, so an exception from hide must not get out.
void TrayMenuBar::stop() {
  *alive_ = false;
  if (!attached_) return;
  if (parts_.updates.watch) parts_.updates.watch({});
  attached_ = false;
  try {
    parts_.status_item->hide();
  } catch (...) {
    // The host is gone with the bus; nothing is left to take down.
  }
}

void TrayMenuBar::refresh_polish_state() {
  publish();
}

void TrayMenuBar::refresh_activation_status(bool completed) {
  setup_completed_ = completed;
  publish();
}

// Separators and submenus have no action to run, and a disabled row is refused even if the host
// sends a click for it.
void TrayMenuBar::on_host_click(int id) {
  // The ids are those of the menu last served, which is this one until something changes.
  std::vector<MenuEntry> current = menu();
  const MenuEntry* entry = menu_entry_by_id(current, id);
  if (!entry || !entry->enabled || !entry->action) return;
  std::function<void()> action = entry->action;
  action();
}

// The mode is stored before publish, because the menu reads the settings back when it is built.
void TrayMenuBar::choose_polish_mode(PolishMode mode) {
  set_polish_mode(mode);
  publish();
  if (request_.on_polish_settings_changed) request_.on_polish_settings_changed();
}

void TrayMenuBar::toggle_clean_language() {
  set_clean_language(!clean_language_is_enabled());
  publish();
  if (request_.on_polish_settings_changed) request_.on_polish_settings_changed();
}

void TrayMenuBar::toggle_login() {
  auto login = parts_.login_items;
  if (!login) return;
  bool ok = login->set_open_at_login(!login->open_at_login_enabled());
  if (!ok) log_stage("Open at Login could not be changed");
  // The mark shows what the system says now, not what was asked for.
  refresh_login_state();
}

// Without a way to ask, nothing is removed. A missing remove_data is replaced by one that returns
// a default DataRemoval. The result is handed over before on_quit, while the application still
// runs.
void TrayMenuBar::uninstall() {
  if (!parts_.login_items || !parts_.confirm_uninstall || !parts_.confirm_uninstall()) return;
  UninstallResult result = uninstall_application(
      *parts_.login_items, parts_.remove_data ? parts_.remove_data : [] { return DataRemoval{}; });
  if (parts_.after_uninstall) parts_.after_uninstall(result);
  if (request_.on_quit) request_.on_quit();
}

}  // namespace sonavel
