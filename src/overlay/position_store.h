#pragma once
// position.json: where the capsule was left and which look it wears.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "overlay/glow.h"
#include "overlay/screen_geometry.h"

namespace sonavel {

struct LoadedPosition {
  CenterPoint center;
  ListeningLook listening_style = DEFAULT_LISTENING_STYLE;
};

// Reads the file over the given defaults. Older files hold `x_ratio`/`y_ratio` instead of a
// centre; `screen_size` (width, height) is asked only for those. Never throws.
LoadedPosition load_position(const std::filesystem::path& file, CenterPoint default_center,
                             ListeningLook default_style,
                             const std::function<std::pair<int, int>()>& screen_size);

// The file's exact text: one line, no final line end, centre rounded to 2 places.
std::string position_json(CenterPoint center, ListeningLook listening_style);
// Writes the file; false when that failed (callers carry on with the position in memory).
bool save_position(const std::filesystem::path& file, CenterPoint center,
                   ListeningLook listening_style);

}  // namespace sonavel
