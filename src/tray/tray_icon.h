#pragma once
// The tray icon: the ready orb (a green sphere lit from the upper left), and while
// listening the same orb ringed in white, as ARGB32 pixmaps for the host to pick a size.
#include <vector>

#include "tray/status_item.h"

namespace sonavel {

// 22 and 44 pixels square.
std::vector<StatusIconPixmap> ready_orb_icon(bool listening = false);

}  // namespace sonavel
