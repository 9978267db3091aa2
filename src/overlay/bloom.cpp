#include "overlay/bloom.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sonavel {
namespace {

using Pixel = std::array<float, 4>;  // premultiplied a, r, g, b

// One box-blur pass along a row or column of `count` pixels `stride` apart; outside is
// transparent.
void box_pass(Pixel* data, int count, int stride, int radius, std::vector<Pixel>& line) {
  line.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) line[static_cast<size_t>(i)] = data[i * stride];
  Pixel sum{};
  for (int i = 0; i < std::min(radius, count); ++i)
    for (int c = 0; c < 4; ++c) sum[c] += line[static_cast<size_t>(i)][c];
  const float scale = 1.0f / static_cast<float>(2 * radius + 1);
  for (int i = 0; i < count; ++i) {
    int enter = i + radius, leave = i - radius - 1;
    for (int c = 0; c < 4; ++c) {
      if (enter < count) sum[c] += line[static_cast<size_t>(enter)][c];
      if (leave >= 0) sum[c] -= line[static_cast<size_t>(leave)][c];
      data[i * stride][c] = std::max(0.0f, sum[c] * scale);
    }
  }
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
      float a = static_cast<float>(p >> 24);
      if (a == 0) continue;
      float r = static_cast<float>((p >> 16) & 0xff), g = static_cast<float>((p >> 8) & 0xff),
            b = static_cast<float>(p & 0xff);
      // Brightness of the straight colour: dark panels cast little glow, lit marks much.
      float weight = (0.2126f * r + 0.7152f * g + 0.0722f * b) / a / 4;
      Pixel& cell = light[static_cast<size_t>(y / 2) * hw + static_cast<size_t>(x / 2)];
      cell[0] += a * weight, cell[1] += r * weight, cell[2] += g * weight, cell[3] += b * weight;
    }
  // Three box passes approach a Gaussian whose reach is three radii (in half-size pixels).
  const int radius = reach / 6;
  std::vector<Pixel> line;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < hh; ++y) box_pass(&light[static_cast<size_t>(y) * hw], hw, 1, radius, line);
    for (int x = 0; x < hw; ++x) box_pass(&light[static_cast<size_t>(x)], hh, hw, radius, line);
  }
  const float s = static_cast<float>(strength);
  auto cell = [&](int x, int y) -> const Pixel& {
    return light[static_cast<size_t>(std::clamp(y, 0, hh - 1)) * hw +
                 static_cast<size_t>(std::clamp(x, 0, hw - 1))];
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t& p = image.at(x, y);
      float under = 1.0f - static_cast<float>(p >> 24) / 255.0f;
      if (under <= 0) continue;
      // Bilinear between the four nearest half-size cells.
      float fx = (static_cast<float>(x) - 0.5f) / 2, fy = (static_cast<float>(y) - 0.5f) / 2;
      int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
      float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
      const Pixel &p00 = cell(x0, y0), &p10 = cell(x0 + 1, y0), &p01 = cell(x0, y0 + 1),
                  &p11 = cell(x0 + 1, y0 + 1);
      uint32_t out = 0;
      for (int c = 0; c < 4; ++c) {
        float glow =
            (p00[c] * (1 - tx) + p10[c] * tx) * (1 - ty) + (p01[c] * (1 - tx) + p11[c] * tx) * ty;
        int shift = 24 - 8 * c;
        float value = static_cast<float>((p >> shift) & 0xff) + glow * s * under;
        out |= static_cast<uint32_t>(std::min(255.0f, std::nearbyint(value))) << shift;
      }
      p = out;
    }
}

}  // namespace sonavel
