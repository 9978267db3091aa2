#include "overlay/glow.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/strings.h"

namespace sonavel {
namespace {

struct Alias {
  std::string_view word;
  std::string_view style;
};

constexpr Alias kAliases[] = {
    {"classic", "classic"},
    {"classic-wave", "classic"},
    {"wave", "classic"},
    {"glow", "glow"},
    {"cool", "glow"},
    {"cool-breath", "glow"},
    {"siri", "glow"},
    {"sci-fi", "glow"},
    {"sci-fi-glow", "glow"},
    {"scifi", "glow"},
    {"glass", "glow"},
    {"liquid-glass", "glow"},
    {"liquid", "glow"},
    {"tahoe", "glow"},
    {"iridescent", "glow"},
    {"iridescence", "glow"},
    {"thin-film", "glow"},
    {"thinfilm", "glow"},
    {"anamorphic", "anamorphic"},
    {"anamorphism", "anamorphic"},
    {"cinema", "anamorphic"},
    {"lens", "anamorphic"},
    {"alien", "alien"},
    {"organism", "alien"},
    {"orb", "alien"},
    {"spore", "alien"},
    {"bioluminescent", "alien"},
};

std::optional<std::string> lookup(std::string_view value) {
  std::string key = replace_all(to_lower_ascii(trim(value)), "_", "-");
  for (const auto& alias : kAliases)
    if (alias.word == key) return std::string(alias.style);
  return std::nullopt;
}

std::string format_hex(const std::array<double, 3>& channels) {
  char buf[8];
  auto channel = [](double v) { return std::clamp(static_cast<int>(std::nearbyint(v)), 0, 255); };
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", channel(channels[0]), channel(channels[1]),
                channel(channels[2]));
  return buf;
}

size_t style_index(std::string_view style) {
  std::string coerced = coerce_listening_style(style);
  for (size_t i = 0; i < LISTENING_STYLES.size(); ++i)
    if (LISTENING_STYLES[i] == coerced) return i;
  return LISTENING_STYLES.size() - 1;
}

}  // namespace

std::optional<std::array<int, 3>> parse_hex(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return std::nullopt;
  std::array<int, 3> channels{};
  for (int i = 0; i < 3; ++i) {
    int value = 0;
    for (int k = 0; k < 2; ++k) {
      char c = color[1 + 2 * i + k];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 16 + (std::isdigit(static_cast<unsigned char>(c))
                                ? c - '0'
                                : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    channels[i] = value;
  }
  return channels;
}

std::string normalize_listening_style(const std::optional<std::string>& value) {
  if (!value) return std::string(DEFAULT_LISTENING_STYLE);
  if (auto style = lookup(*value)) return *style;
  throw ListeningStyleError(
      "Listening style must be classic or glow or anamorphic or alien, not '" + *value + "'.");
}

std::string coerce_listening_style(std::string_view value) {
  return lookup(value).value_or(std::string(DEFAULT_LISTENING_STYLE));
}

std::string coerce_listening_style(const std::string& value) {
  return coerce_listening_style(std::string_view(value));
}

std::string coerce_listening_style(const char* value) {
  return coerce_listening_style(std::string_view(value ? value : ""));
}

std::string coerce_listening_style(const nlohmann::json& value) {
  if (!value.is_string()) return std::string(DEFAULT_LISTENING_STYLE);
  return coerce_listening_style(std::string_view(value.get_ref<const std::string&>()));
}

std::string next_listening_style(std::string_view style) {
  return std::string(LISTENING_STYLES[(style_index(style) + 1) % LISTENING_STYLES.size()]);
}

int listening_style_code(std::string_view style) {
  return static_cast<int>(style_index(style));
}

std::string listening_style_label(std::string_view style) {
  return std::string(LISTENING_STYLE_LABELS[style_index(style)]);
}

std::string blend_hex(std::string_view start, std::string_view end, double amount) {
  auto a = parse_hex(start);
  auto b = parse_hex(end);
  if (!a || !b) return std::string(start);
  double t = std::clamp(amount, 0.0, 1.0);
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = (*a)[i] + ((*b)[i] - (*a)[i]) * t;
  return format_hex(out);
}

std::string color_with_opacity(std::string_view color, double opacity) {
  auto c = parse_hex(color);
  if (!c) return std::string(color);
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = (*c)[i] * opacity;
  return format_hex(out);
}

std::pair<std::string, std::string> cool_breath_colors(double energy) {
  double e = std::clamp(energy, 0.0, 1.0);
  return {blend_hex(COOL_QUIET.first, COOL_SPEAK.first, e),
          blend_hex(COOL_QUIET.second, COOL_SPEAK.second, e)};
}

double cool_breath_window_alpha(double energy, double breath) {
  double e = std::clamp(energy, 0.0, 1.0);
  double b = std::clamp(breath, 0.0, 1.0);
  double low = 0.42 + 0.26 * e;
  double high = 0.64 + 0.28 * e;
  return low + (high - low) * b;
}

double breath_triangle(double phase) {
  double p = phase - std::floor(phase);
  return 1.0 - std::abs(2.0 * p - 1.0);
}

}  // namespace sonavel
