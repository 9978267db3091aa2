/*
 * Prepares what the GPU renderer needs from the CPU side: the uniform bytes, the state codes, the
 * label and window geometry, and the shader text. The functions keep no state between calls. Sizes
 * pass from capsule to window to drawable, each rounded to whole numbers and kept at 1 or more.
 * Loading reads the file whole and checks it before returning, so a caller gets complete text or a
 * CapsuleShaderError.
 */
#include "overlay/capsule_shader.h"

#include <fcntl.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "common/package_files.h"
#include "common/status.h"

namespace sonavel {
namespace {

bool is_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int64_t>(text.size());
  // U8_NEXT moves `i` past one character itself and sets `c` negative for a malformed sequence.
  // Empty text passes.
  for (int64_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Lines as a text editor counts them: a final line break does not start another line.
int line_count(std::string_view text) {
  int lines = 0;
  bool open_line = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      // A CR LF pair is one break, so "a\r\nb" has two lines. "a\n" has one and empty text has
      // none.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++lines;
      open_line = false;
    } else {
      open_line = true;
    }
  }
  return lines + (open_line ? 1 : 0);
}

}  // namespace

std::array<std::uint8_t, UNIFORM_BYTES> pack_capsule_uniforms(const CapsuleUniforms& u) {
  // The order must match UNIFORM_MEMBERS and the shader's record. A value left out of this list
  // would be filled with zero without a compile error.
  const double values[UNIFORM_FLOATS] = {
      u.drawable_width, u.drawable_height, u.time,  u.energy, u.level,  u.phase,  u.breath,
      u.idle,           u.style,           u.state, u.inset,  u.listen, u.process};
  std::array<std::uint8_t, UNIFORM_BYTES> out{};
  for (int i = 0; i < UNIFORM_FLOATS; ++i) {
    auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(values[i]));
    // Shifting puts the low byte first on any host: 1.0 becomes 00 00 80 3F.
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return out;
}

int capsule_state_code(std::string_view state) {
  std::optional<StatusState> known = status_from_word(state);
  if (!known) return STATE_ERROR;
  // Codes are assigned by name, so reordering the enum cannot change what the shader receives.
  switch (*known) {
    case StatusState::ready:
      return STATE_READY;
    case StatusState::listening:
      return STATE_LISTENING;
    case StatusState::finishing:
      return STATE_FINISHING;
    case StatusState::connecting:
      return STATE_CONNECTING;
    case StatusState::busy:
      return STATE_BUSY;
    case StatusState::warning:
      return STATE_WARNING;
    case StatusState::error:
      return STATE_ERROR;
  }
  return STATE_ERROR;
}

TextFrame alert_text_frame(double capsule_width, double capsule_height, std::string_view message) {
  // Two lines in a pill 56 high need 32 of the 44 available, so the label starts at y = 12. In a
  // pill 28 high the minimum of 18 wins and y is 5.
  const double lines = std::max(1, line_count(message));
  const double natural = std::max<double>(ALERT_TEXT_MIN_HEIGHT, lines * ALERT_TEXT_LINE_HEIGHT);
  const double available =
      std::max<double>(ALERT_TEXT_MIN_HEIGHT, capsule_height - ALERT_TEXT_VERTICAL_PADDING);
  const double height = std::min(natural, available);
  return {ALERT_TEXT_LEADING, std::max(0.0, (capsule_height - height) / 2),
          std::max<double>(ALERT_TEXT_MIN_WIDTH,
                           capsule_width - ALERT_TEXT_LEADING - ALERT_TEXT_TRAILING),
          height};
}

bool alert_text_visible(double capsule_width, std::string_view message) {
  return !message.empty() && capsule_width >= ALERT_TEXT_MIN_CAPSULE_WIDTH;
}

WindowSize capsule_window_size(double capsule_width, double capsule_height) {
  return {static_cast<int>(std::max(1.0, std::round(capsule_width + 2 * BLOOM_PAD))),
          static_cast<int>(std::max(1.0, std::round(capsule_height + 2 * BLOOM_PAD)))};
}

WindowSize capsule_drawable_size(double window_width, double window_height, double backing_scale) {
  // Rounds after scaling: a window 151 wide at scale 1.5 gives 227 pixels.
  return {static_cast<int>(std::max(1.0, std::round(window_width * backing_scale))),
          static_cast<int>(std::max(1.0, std::round(window_height * backing_scale)))};
}

std::string load_capsule_shader_source(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / CAPSULE_SHADER_FILE;
  // Always throws; the string return type just lets callers write `return fail(...)`.
  auto fail = [&](int err) -> std::string {
    throw CapsuleShaderError(std::generic_category().message(err) + ": '" + path.string() + "'");
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string text;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt a read before any data arrives, which is not a failure, so the read
    // is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, since a character of several bytes may be split between two reads.
  if (!is_utf8(text)) throw CapsuleShaderError("'" + path.string() + "' is not UTF-8 text");
  return text;
}

std::string load_capsule_shader_source() {
  return load_capsule_shader_source(package_dir());
}

}  // namespace sonavel
