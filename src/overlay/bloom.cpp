#include "overlay/bloom.h"

#include <algorithm>
#include <vector>

namespace sonavel {
namespace {

// Premultiplied a, r, g, b of one pixel, worked on four at a time: the glow is redone for
// every changed frame of a blending window, so this is the capsule's busiest loop.
typedef float Pixel __attribute__((vector_size(16)));
typedef int PixelInts __attribute__((vector_size(16)));

Pixel unpack(uint32_t p) {
  return Pixel{static_cast<float>(p >> 24), static_cast<float>((p >> 16) & 0xff),
               static_cast<float>((p >> 8) & 0xff), static_cast<float>(p & 0xff)};
}

// Rounded to the nearest whole value and packed; values are never negative.
uint32_t pack(Pixel value) {
  Pixel limited = value + 0.5f;
  limited = limited < 255.0f ? limited : 255.0f;
  PixelInts v = __builtin_convertvector(limited, PixelInts);
  return static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 |
         static_cast<uint32_t>(v[2]) << 8 | static_cast<uint32_t>(v[3]);
}

// One box-blur pass along a row or column of `count` pixels `stride` apart; outside is
// transparent.
void box_pass(Pixel* data, int count, int stride, int radius, std::vector<Pixel>& line) {
  line.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) line[static_cast<size_t>(i)] = data[i * stride];
  Pixel sum{};
  for (int i = 0; i < std::min(radius, count); ++i) sum += line[static_cast<size_t>(i)];
  const float scale = 1.0f / static_cast<float>(2 * radius + 1);
  for (int i = 0; i < count; ++i) {
    int enter = i + radius, leave = i - radius - 1;
    if (enter < count) sum += line[static_cast<size_t>(enter)];
    if (leave >= 0) sum -= line[static_cast<size_t>(leave)];
    // Sums of positive numbers drift below zero only by rounding.
    Pixel value = sum * scale;
    data[i * stride] = value > 0.0f ? value : 0.0f;
  }
}

// Pixel x of the full-size image lies between half-size cells (x - 1) / 2 and the next,
// three quarters towards the nearer one: floor((x - 0.5) / 2) without a libm call.
int lower_cell(int x) {
  return (x - 1) >> 1;
}
float upper_weight(int x) {
  return (x & 1) ? 0.25f : 0.75f;
}

}  // namespace

void add_bloom(ArgbImage& image, int reach, double strength) {
  const int w = image.width, h = image.height;
  if (w == 0 || h == 0 || reach < 6 || strength <= 0) return;
  // The glow is soft, so it is worked out at half the size: a quarter of the pixels.
  const int hw = (w + 1) / 2, hh = (h + 1) / 2;
  std::vector<Pixel> light(static_cast<size_t>(hw) * static_cast<size_t>(hh));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t p = image.at(x, y);
      if ((p >> 24) == 0) continue;
      Pixel c = unpack(p);
      // Brightness of the straight colour: dark panels cast little glow, lit marks much.
      float weight = (0.2126f * c[1] + 0.7152f * c[2] + 0.0722f * c[3]) / c[0] / 4;
      light[static_cast<size_t>(y / 2) * hw + static_cast<size_t>(x / 2)] += c * weight;
    }
  // Three box passes approach a Gaussian whose reach is three radii (in half-size pixels).
  const int radius = reach / 6;
  std::vector<Pixel> line;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < hh; ++y) box_pass(&light[static_cast<size_t>(y) * hw], hw, 1, radius, line);
    for (int x = 0; x < hw; ++x) box_pass(&light[static_cast<size_t>(x)], hh, hw, radius, line);
  }
  // Back to full size, bilinear between the four nearest cells: first every cell row
  // widened, then each image row mixed from two widened rows.
  std::vector<Pixel> wide(static_cast<size_t>(hh) * static_cast<size_t>(w));
  for (int cy = 0; cy < hh; ++cy) {
    const Pixel* cells = &light[static_cast<size_t>(cy) * hw];
    Pixel* row = &wide[static_cast<size_t>(cy) * w];
    for (int x = 0; x < w; ++x) {
      int x0 = lower_cell(x);
      float t = upper_weight(x);
      row[x] =
          cells[std::clamp(x0, 0, hw - 1)] * (1 - t) + cells[std::clamp(x0 + 1, 0, hw - 1)] * t;
    }
  }
  const float s = static_cast<float>(strength);
  for (int y = 0; y < h; ++y) {
    int y0 = lower_cell(y);
    const Pixel* above = &wide[static_cast<size_t>(std::clamp(y0, 0, hh - 1)) * w];
    const Pixel* below = &wide[static_cast<size_t>(std::clamp(y0 + 1, 0, hh - 1)) * w];
    const float t = upper_weight(y);
    uint32_t* pixels = &image.at(0, y);
    for (int x = 0; x < w; ++x) {
      uint32_t p = pixels[x];
      if ((p >> 24) == 255) continue;  // nothing shows under an opaque pixel
      float under = 1.0f - static_cast<float>(p >> 24) / 255.0f;
      Pixel glow = above[x] * (1 - t) + below[x] * t;
      pixels[x] = pack(unpack(p) + glow * (s * under));
    }
  }
}

}  // namespace sonavel
