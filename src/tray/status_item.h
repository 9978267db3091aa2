#pragma once
// The port of a status item in the desktop's tray (the menu bar extra elsewhere): an icon,
// a tooltip and a menu, shown by whatever tray host the desktop runs.
//
// Threads: show/update/hide on the main thread. The adapter may serve the host from a
// thread of its own; its events then arrive on that thread, and the caller moves them to
// the main thread before touching anything.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "overlay/capsule_menu.h"

namespace sonavel {

// One icon size, ARGB32 with each pixel's bytes in network order (A, R, G, B).
struct StatusIconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

struct StatusItemContent {
  std::string title;
  std::string tooltip;
  std::vector<StatusIconPixmap> icon;
  // Items get ids in depth-first order from 1 (see `menu_entry_by_id`); actions are not
  // called by the adapter.
  std::vector<MenuEntry> menu;
};

struct StatusItemEvents {
  std::function<void(int item_id)> menu_clicked;
  std::function<void()> activated;  // the icon's primary click
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // False when no tray host takes the item (the adapter has said why in the log).
  virtual bool show(const StatusItemContent& content, StatusItemEvents events) = 0;
  virtual void update(const StatusItemContent& content) = 0;
  // Takes the item away and stops serving; no event arrives after it returns.
  virtual void hide() = 0;
};

// The entry with that id (depth-first from 1, separators and submenus counted), or null.
const MenuEntry* menu_entry_by_id(const std::vector<MenuEntry>& menu, int id);

}  // namespace sonavel
