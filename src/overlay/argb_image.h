#pragma once
// A small pixel buffer: premultiplied 0xAARRGGBB words, row after row (the layout Cairo's
// ARGB32 images and 32-bit X visuals share).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sonavel {

struct ArgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  // Resizes and clears to transparent.
  void reset(int w, int h) {
    width = w < 0 ? 0 : w;
    height = h < 0 ? 0 : h;
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  }
  uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  static uint8_t alpha(uint32_t pixel) { return static_cast<uint8_t>(pixel >> 24); }
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The smallest rectangle holding every pixel that differs between two images; nothing when
// they are the same, the whole of `after` when their sizes differ.
std::optional<PixelRect> changed_area(const ArgbImage& before, const ArgbImage& after);

}  // namespace sonavel
