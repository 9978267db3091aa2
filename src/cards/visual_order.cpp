#include "cards/visual_order.h"

#include <fribidi.h>

#include <vector>

namespace sonavel {
namespace {

// Every right-to-left script and bidi control sits at U+0590 or above: a line of lower
// code points (Latin, Greek, Cyrillic…) keeps its order and is not worth converting.
bool may_hold_right_to_left(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0xD6) continue;  // below the lead byte of U+0580..U+05BF
    if (byte >= 0xE0) return true;
    if (byte > 0xD6) return true;
    if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x90) return true;
  }
  return false;
}

std::string visual_line(std::string_view line) {
  if (!may_hold_right_to_left(line)) return std::string(line);
  std::vector<FriBidiChar> logical(line.size() + 1);
  FriBidiStrIndex length =
      fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, line.data(),
                                 static_cast<FriBidiStrIndex>(line.size()), logical.data());
  if (length <= 0) return std::string(line);
  std::vector<FriBidiChar> visual(static_cast<std::size_t>(length) + 1);
  FriBidiParType direction = FRIBIDI_PAR_ON;
  if (!fribidi_log2vis(logical.data(), length, &direction, visual.data(), nullptr, nullptr,
                       nullptr))
    return std::string(line);
  // A ligature leaves a fill character where its second letter was; Tk would draw it.
  visual.resize(static_cast<std::size_t>(length));
  std::erase(visual, FRIBIDI_CHAR_FILL);
  std::string out(visual.size() * 4 + 1, '\0');
  FriBidiStrIndex bytes =
      fribidi_unicode_to_charset(FRIBIDI_CHAR_SET_UTF8, visual.data(),
                                 static_cast<FriBidiStrIndex>(visual.size()), out.data());
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

}  // namespace

std::string visual_order(std::string_view logical) {
  std::string out;
  out.reserve(logical.size());
  std::size_t start = 0;
  while (true) {
    std::size_t end = logical.find('\n', start);
    out += visual_line(logical.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace sonavel
