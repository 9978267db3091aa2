#pragma once
// What the GPU-drawn capsule and its shader file `capsule.metal` agree on: the 52-byte
// uniform block handed to the fragment function every frame, the state codes, the glow
// margin around the pill and where the alert text label sits. Plain arithmetic, so the
// macOS renderer and the tests here share it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "overlay/bloom.h"  // BLOOM_PAD, the glow margin the shader draws into

namespace sonavel {

inline constexpr int UNIFORM_FLOATS = 13;
inline constexpr int UNIFORM_BYTES = UNIFORM_FLOATS * 4;

// The shader's uniform record, member for member (each a 32-bit float, little-endian).
inline constexpr std::array<std::string_view, UNIFORM_FLOATS> UNIFORM_MEMBERS{
    "drawable_width", "drawable_height", "time",  "energy", "level",  "phase",  "breath",
    "idle",           "style",           "state", "inset",  "listen", "process"};

struct CapsuleUniforms {
  double drawable_width = 0;  // pixels
  double drawable_height = 0;
  double time = 0;  // seconds, arbitrary origin
  double energy = 0;
  double level = 0;
  double phase = 0;
  double breath = 0;
  double idle = 0;
  double style = 0;  // look code 0…3
  double state = 0;  // capsule_state_code
  double inset = 0;  // BLOOM_PAD × backing scale, pixels
  double listen = 0;
  double process = 0;
};

// The 52 bytes: thirteen IEEE-754 single floats in member order, little-endian, no gaps.
std::array<std::uint8_t, UNIFORM_BYTES> pack_capsule_uniforms(const CapsuleUniforms& uniforms);

inline constexpr int STATE_READY = 0;
inline constexpr int STATE_LISTENING = 1;
inline constexpr int STATE_FINISHING = 2;
inline constexpr int STATE_CONNECTING = 3;
inline constexpr int STATE_BUSY = 4;
inline constexpr int STATE_WARNING = 5;
inline constexpr int STATE_ERROR = 6;

// The code of a state word; any other word draws as an error.
int capsule_state_code(std::string_view state);

// The alert label's frame inside the capsule, in points from its top-left corner.
inline constexpr int ALERT_TEXT_LEADING = 40;
inline constexpr int ALERT_TEXT_TRAILING = 16;
inline constexpr int ALERT_TEXT_MIN_WIDTH = 48;
inline constexpr int ALERT_TEXT_MIN_HEIGHT = 18;
inline constexpr int ALERT_TEXT_LINE_HEIGHT = 16;
inline constexpr int ALERT_TEXT_VERTICAL_PADDING = 12;
// Narrower than this, the pill is still widening and its label stays hidden.
inline constexpr int ALERT_TEXT_MIN_CAPSULE_WIDTH = 132;

struct TextFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const TextFrame&, const TextFrame&) = default;
};

// Left-aligned 40 points into the pill, vertically centred, as many lines as the message has
// (at least one) but no taller than the pill allows.
TextFrame alert_text_frame(double capsule_width, double capsule_height,
                           std::string_view message = "");
bool alert_text_visible(double capsule_width, std::string_view message);

// The window around a capsule of that size: the capsule plus the margin on every side.
struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
WindowSize capsule_window_size(double capsule_width, double capsule_height);
// The drawable in pixels for a window of that size in points.
WindowSize capsule_drawable_size(double window_width, double window_height, double backing_scale);

// The shader file could not be read.
class CapsuleShaderError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "CapsuleShaderError"; }
};

inline constexpr std::string_view CAPSULE_SHADER_FILE = "capsule.metal";

// The text of `capsule.metal` in the data folder (by default the package's). Throws
// CapsuleShaderError naming the file when it is missing, unreadable or not UTF-8.
std::string load_capsule_shader_source(const std::filesystem::path& data_dir);
std::string load_capsule_shader_source();

}  // namespace sonavel
