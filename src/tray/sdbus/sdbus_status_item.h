#pragma once
// The status item as a freedesktop StatusNotifierItem with a com.canonical.dbusmenu menu on
// the session bus (sdbus-c++). The bus is served on a thread of its own
// ("dictation-tray-bus"); host events leave through StatusItemEvents on that thread.
#include <memory>

#include "tray/status_item.h"

namespace sonavel {

// Null when there is no session bus. The item registers with the StatusNotifierWatcher
// when shown, and again whenever a watcher (re)appears.
std::unique_ptr<StatusItem> make_sdbus_status_item();

}  // namespace sonavel
