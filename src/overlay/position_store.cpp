/*
 * Reads and writes the capsule's centre and look as a small JSON object. Loading starts from the
 * caller's defaults and replaces what the file can supply, preferring a stored centre over ratios.
 * Saving looks at the existing file first, so that content it cannot use is set aside before being
 * replaced. No state is kept between calls.
 */
#include "overlay/position_store.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/escaped_errors.h"
#include "common/json_file.h"
#include "common/json_writer.h"
#include "common/strings.h"
#include "overlay/glow.h"

namespace sonavel {
namespace {

// Numbers, booleans and numeric texts convert; anything else, and values that are not
// finite (which would poison every later placement), do not.
std::optional<double> to_number(const nlohmann::ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) {
    double d = value.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  std::string text = trim(value.get_ref<const std::string&>());
  // strtod also reads hexadecimal, so a text with an x in it is refused beforehand.
  if (text.empty() || text.find_first_of("xX") != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "12px" fails; "inf" and "nan" do parse and are stopped by
  // the finite check.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(d))
    return std::nullopt;
  return d;
}

double round2(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return std::strtod(buf, nullptr);
}

}  // namespace

LoadedPosition load_position(const std::filesystem::path& file, CenterPoint default_center,
                             ListeningLook default_style,
                             const std::function<std::pair<int, int>()>& screen_size) {
  LoadedPosition result{default_center, default_style};
  JsonFileRead read = read_json_file(file);
  if (read.state != JsonFileState::ok || !read.value.is_object()) return result;
  const nlohmann::ordered_json& data = read.value;

  auto style = data.find("listening_style");
  // Once the file holds an object, default_style no longer counts: a missing or non-text style is
  // passed on as null and the coerced answer is taken.
  result.listening_style = coerce_listening_style(
      style != data.end() && style->is_string() ? nlohmann::json(*style) : nlohmann::json());

  if (data.contains("center_x") && data.contains("center_y")) {
    // A bad x leaves the whole default centre, while a bad y keeps the stored x with the default
    // y; the ratios are tried in neither case.
    auto x = to_number(data["center_x"]);
    if (!x) return result;
    result.center.x = *x;
    auto y = to_number(data["center_y"]);
    if (y) result.center.y = *y;
    return result;
  }

  auto rx = data.contains("x_ratio") ? to_number(data["x_ratio"]) : std::nullopt;
  auto ry = data.contains("y_ratio") ? to_number(data["y_ratio"]) : std::nullopt;
  if (!rx || !ry || !screen_size) return result;
  auto [width, height] = screen_size();
  // Ratios outside 0 to 1 land on the screen edge: with a width of 1440, 0.25 gives 360 and 1.2
  // gives 1440.
  result.center = {width * std::clamp(*rx, 0.0, 1.0), height * std::clamp(*ry, 0.0, 1.0)};
  return result;
}

std::string position_json(CenterPoint center, ListeningLook listening_style) {
  nlohmann::ordered_json doc;
  doc["center_x"] = round2(center.x);
  doc["center_y"] = round2(center.y);
  doc["listening_style"] = std::string(listening_look_name(listening_style));
  return write_json(doc, kSpacedAscii);
}

bool save_position(const std::filesystem::path& file, CenterPoint center,
                   ListeningLook listening_style) {
  try {
    JsonFileRead current = read_json_file(file);
    bool usable = current.state == JsonFileState::missing ||
                  (current.state == JsonFileState::ok && current.value.is_object());
    // Valid JSON that is not an object counts as unusable too. If no copy can be kept, nothing is
    // written.
    if (!usable && !keep_unreadable_copy(file)) return false;
    // Replaced in one step, so a full disk leaves the last position rather than half a file.
    replace_data_file(file, position_json(center, listening_style));
    return true;
  } catch (const std::system_error&) {
    return false;  // the file as it was; the capsule keeps its place for this run
  } catch (...) {
    log_escaped_error("saving the capsule position");
    return false;
  }
}

}  // namespace sonavel
