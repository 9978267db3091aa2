/*
 * Turns words into listening looks and computes the colours and breathing values used to draw
 * them. Look names go through one alias table, and the strict and lenient readers differ only in
 * what they do when it has no match. The colour functions parse hex text to channels, calculate in
 * doubles and format back through format_hex, which does the rounding and limiting.
 */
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
  ListeningLook look;
};

using enum ListeningLook;
// Keys must be lower case with hyphens, because parse_listening_look normalizes the word before
// comparing; a key with an underscore or a capital could not match.
constexpr Alias kAliases[] = {
    {"classic", classic},
    {"classic-wave", classic},
    {"wave", classic},
    {"glow", glow},
    {"cool", glow},
    {"cool-breath", glow},
    {"siri", glow},
    {"sci-fi", glow},
    {"sci-fi-glow", glow},
    {"scifi", glow},
    {"glass", glow},
    {"liquid-glass", glow},
    {"liquid", glow},
    {"tahoe", glow},
    {"iridescent", glow},
    {"iridescence", glow},
    {"thin-film", glow},
    {"thinfilm", glow},
    {"anamorphic", anamorphic},
    {"anamorphism", anamorphic},
    {"cinema", anamorphic},
    {"lens", anamorphic},
    {"alien", alien},
    {"organism", alien},
    {"orb", alien},
    {"spore", alien},
    {"bioluminescent", alien},
};

// The enum value doubles as the index into the looks, names and labels arrays, so all of them must
// keep the enum's order.
size_t index_of(ListeningLook look) {
  return static_cast<size_t>(look);
}

std::string format_hex(const std::array<double, 3>& channels) {
  // Room for "#", six digits and the terminating zero; the clamp to 0…255 keeps each channel at
  // two digits.
  char buf[8];
  auto channel = [](double v) { return std::clamp(static_cast<int>(std::nearbyint(v)), 0, 255); };
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", channel(channels[0]), channel(channels[1]),
                channel(channels[2]));
  return buf;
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
      // Shifts the first digit up by one hex place: "7a" gives 7 * 16 + 10 = 122.
      value = value * 16 + (std::isdigit(static_cast<unsigned char>(c))
                                ? c - '0'
                                : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    channels[i] = value;
  }
  return channels;
}

std::optional<ListeningLook> parse_listening_look(std::string_view word) {
  // Trimming and replacing make " Sci_Fi " into "sci-fi", so the table needs no entries for such
  // spellings.
  std::string key = replace_all(to_lower_ascii(trim(word)), "_", "-");
  for (const auto& alias : kAliases)
    if (alias.word == key) return alias.look;
  return std::nullopt;
}

std::string_view listening_look_name(ListeningLook look) {
  return LISTENING_STYLES[index_of(look)];
}

ListeningLook normalize_listening_style(const std::optional<std::string>& value) {
  if (!value) return DEFAULT_LISTENING_STYLE;
  if (auto look = parse_listening_look(*value)) return *look;
  throw ListeningStyleError(
      "Listening style must be classic or glow or anamorphic or alien, not '" + *value + "'.");
}

ListeningLook coerce_listening_style(const nlohmann::json& value) {
  if (!value.is_string()) return DEFAULT_LISTENING_STYLE;
  return parse_listening_look(value.get_ref<const std::string&>())
      .value_or(DEFAULT_LISTENING_STYLE);
}

ListeningLook next_listening_style(ListeningLook look) {
  // The modulo wraps the last look to the first: alien is 3, and (3 + 1) % 4 = 0 is classic.
  return LISTENING_LOOKS[(index_of(look) + 1) % LISTENING_LOOKS.size()];
}

int listening_style_code(ListeningLook look) {
  return static_cast<int>(index_of(look));
}

std::string listening_style_label(ListeningLook look) {
  return std::string(LISTENING_STYLE_LABELS[index_of(look)]);
}

std::string blend_hex(std::string_view start, std::string_view end, double amount) {
  auto a = parse_hex(start);
  auto b = parse_hex(end);
  // If either colour is malformed, the start comes back as written, so the result is not
  // necessarily a hex colour.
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
  // Opacity is not clamped here; above 1 it brightens until format_hex stops the channel at 255,
  // as with 200 * 1.5 = 300.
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
  // Energy lifts both ends of the breathing range: silence swings between 0.42 and 0.64, full
  // energy between 0.68 and 0.92.
  double low = 0.42 + 0.26 * e;
  double high = 0.64 + 0.28 * e;
  return low + (high - low) * b;
}

double breath_triangle(double phase) {
  // Keeps the fractional part, also for negative phases, so one breath lasts 1.0 of phase: 0 gives
  // 0, 0.5 gives the peak 1, and 1.25 gives 0.5.
  double p = phase - std::floor(phase);
  return 1.0 - std::abs(2.0 * p - 1.0);
}

}  // namespace sonavel
