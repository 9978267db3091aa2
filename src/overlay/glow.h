#pragma once
// The listening looks of the capsule and the small colour and breathing functions their
// drawings share.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/errors.h"

namespace sonavel {

// The four looks, in menu and cycling order; the number of each is its renderer style code.
enum class ListeningLook { classic, glow, anamorphic, alien };

inline constexpr std::array<ListeningLook, 4> LISTENING_LOOKS = {
    ListeningLook::classic, ListeningLook::glow, ListeningLook::anamorphic, ListeningLook::alien};
// Their names as the command line, position.json and the menus write them, in the same order.
inline constexpr std::array<std::string_view, 4> LISTENING_STYLES = {"classic", "glow",
                                                                     "anamorphic", "alien"};
inline constexpr std::array<std::string_view, 4> LISTENING_STYLE_LABELS = {
    "Classic wave", "Luminous glow", "Anamorphic", "Alien orb"};
inline constexpr ListeningLook DEFAULT_LISTENING_STYLE = ListeningLook::alien;

inline constexpr std::pair<std::string_view, std::string_view> COOL_QUIET = {"#b8d4e8", "#6a7a8c"};
inline constexpr std::pair<std::string_view, std::string_view> COOL_SPEAK = {"#7af0ff", "#9b7dff"};
inline constexpr std::string_view COOL_SHEEN = "#e8f7ff";

inline constexpr double BREATH_HALF_SECONDS = 1.6;
inline constexpr double ALIEN_BREATH_HALF_SECONDS = 1.8;
inline constexpr double ALERT_BREATH_HALF_SECONDS = 1.35;
inline constexpr double IDLE_DOT_PULSE_HALF_SECONDS = 2.5;

class ListeningStyleError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "ValueError"; }
};

// The look a word names, aliases included ("lens", "Sci_Fi"): trimmed, lower-cased, "_" read
// as "-". Nothing for any other word.
std::optional<ListeningLook> parse_listening_look(std::string_view word);
std::string_view listening_look_name(ListeningLook look);

// Strict: absent gives the default; an unknown word throws ListeningStyleError.
ListeningLook normalize_listening_style(const std::optional<std::string>& value);
// Lenient: anything that is not a word naming a look gives the default.
ListeningLook coerce_listening_style(const nlohmann::json& value);
ListeningLook next_listening_style(ListeningLook look);
int listening_style_code(ListeningLook look);
// The menu label of a look ("Alien orb").
std::string listening_style_label(ListeningLook look);

// The red, green and blue of a "#rrggbb" colour; nothing when it is written otherwise.
std::optional<std::array<int, 3>> parse_hex(std::string_view color);
// Both colours "#rrggbb"; amount clamped to 0…1; channels rounded half to even.
std::string blend_hex(std::string_view start, std::string_view end, double amount);
// Each channel scaled by `opacity` (a darkening toward black); malformed colours unchanged.
std::string color_with_opacity(std::string_view color, double opacity);
std::pair<std::string, std::string> cool_breath_colors(double energy);
double cool_breath_window_alpha(double energy, double breath);
double breath_triangle(double phase);

}  // namespace sonavel
