#pragma once
// The tray icon: the ready orb (a green sphere lit from the upper left), and while
// listening the same orb ringed in white, as ARGB32 pixmaps for the host to pick a size.
#include <vector>

#include "tray/status_item.h"

namespace sonavel {

// 22 and 44 pixels square.
std::vector<StatusIconPixmap> ready_orb_icon(bool listening = false);

// The same pixmaps with the update dot in the top-right corner: black, rimmed in white so it
// shows on light and dark panels alike, a quarter of the icon across.
std::vector<StatusIconPixmap> with_update_dot(std::vector<StatusIconPixmap> icon);

}  // namespace sonavel
