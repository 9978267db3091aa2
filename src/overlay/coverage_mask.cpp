/*
 * Reduces an anti-aliased image to hard edges, either as row spans or by rewriting its pixels,
 * with one alpha threshold for both.
 */
#include "overlay/coverage_mask.h"

namespace sonavel {

std::vector<PixelSpan> covered_spans(const ArgbImage& image) {
  std::vector<PixelSpan> spans;
  for (int y = 0; y < image.height; ++y) {
    int start = -1;
    // The extra step at x == width counts as uncovered, which closes a run that touches the right
    // edge.
    for (int x = 0; x <= image.width; ++x) {
      bool covered = x < image.width && ArgbImage::alpha(image.at(x, y)) >= COVERED_ALPHA;
      if (covered && start < 0) start = x;
      if (!covered && start >= 0) {
        spans.push_back({start, y, x - start});
        start = -1;
      }
    }
  }
  return spans;
}

void flatten_to_coverage(ArgbImage& image) {
  for (uint32_t& pixel : image.pixels) {
    uint32_t a = ArgbImage::alpha(pixel);
    if (a < COVERED_ALPHA) {
      pixel = 0;
      continue;
    }
    auto channel = [&](int shift) {
      uint32_t c = (pixel >> shift) & 0xff;
      // Rounds to nearest: 64 at alpha 128 becomes (16320 + 64) / 128 = 128. The threshold above
      // keeps a from being zero.
      uint32_t straight = (c * 255 + a / 2) / a;
      return (straight > 255 ? 255u : straight) << shift;
    };
    pixel = 0xff000000u | channel(16) | channel(8) | channel(0);
  }
}

}  // namespace sonavel
