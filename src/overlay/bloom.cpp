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
  if (w == 0 || h == 0 || reach < 3 || strength <= 0) return;
  std::vector<Pixel> light(image.pixels.size());
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    uint32_t p = image.pixels[i];
    float a = static_cast<float>(p >> 24);
    if (a == 0) continue;
    float r = static_cast<float>((p >> 16) & 0xff), g = static_cast<float>((p >> 8) & 0xff),
          b = static_cast<float>(p & 0xff);
    // Brightness of the straight colour: dark panels cast little glow, lit marks much.
    float brightness = (0.2126f * r + 0.7152f * g + 0.0722f * b) / a;
    light[i] = {a * brightness, r * brightness, g * brightness, b * brightness};
  }
  // Three box passes approach a Gaussian whose reach is three radii.
  const int radius = reach / 3;
  std::vector<Pixel> line;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) box_pass(&light[static_cast<size_t>(y) * w], w, 1, radius, line);
    for (int x = 0; x < w; ++x) box_pass(&light[static_cast<size_t>(x)], h, w, radius, line);
  }
  const float s = static_cast<float>(strength);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    uint32_t p = image.pixels[i];
    float under = 1.0f - static_cast<float>(p >> 24) / 255.0f;
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      int shift = 24 - 8 * c;
      float value = static_cast<float>((p >> shift) & 0xff) + light[i][c] * s * under;
      out |= static_cast<uint32_t>(std::min(255.0f, std::nearbyint(value))) << shift;
    }
    image.pixels[i] = out;
  }
}

}  // namespace sonavel
