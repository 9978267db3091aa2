/*
 * Checks the choice of capture parameters and the conversion of 16-bit mono samples between rates.
 * Whole-number ratios simply keep every nth sample, while other ratios interpolate and carry a
 * ResamplerState from block to block. The caller owns that state and passes the same object for
 * each block of one stream, which makes the joined output independent of how the input was cut.
 */
#include "session/audio_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sonavel {
namespace {

using Samples = std::vector<std::int16_t>;

// Deterministic full-range test signal.
Samples noise(std::size_t count) {
  // The fixed seed and wrapping unsigned arithmetic give the same samples on each run; the upper
  // 16 bits of each step become the sample.
  Samples out(count);
  std::uint32_t x = 12345;
  for (auto& sample : out) {
    x = x * 1664525u + 1013904223u;
    sample = static_cast<std::int16_t>(x >> 16);
  }
  return out;
}

TEST(CaptureParamsTest, RateAndBlockSize) {
  struct Case {
    std::optional<double> device_rate;
    CaptureParams expected;
  };
  // The block holds 40 ms at the chosen rate: 48000 * 40 / 1000 = 1920. A missing, zero or
  // negative device rate falls back to 24000, a fraction is cut off (44100.9 gives 44100), and 10
  // Hz would give 0.4 frames, so it is raised to 1.
  const Case cases[] = {
      {48000.0, {48000, 1920}},     {44100.0, {44100, 1764}}, {24000.0, {24000, 960}},
      {std::nullopt, {24000, 960}}, {0.0, {24000, 960}},      {-1.0, {24000, 960}},
      {44100.9, {44100, 1764}},     {10.0, {10, 1}},  // at least one frame
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input_capture_params(c.device_rate, 24000, 40), c.expected)
        << c.device_rate.value_or(-99);
  }
}

TEST(ResampleTest, SameRateAndEmptyBlocksPassThrough) {
  // Filled beforehand to show that neither call touches or clears the state.
  std::optional<ResamplerState> state = ResamplerState{1, 2, -3};
  const Samples block = {1, -2, 3};
  EXPECT_EQ(resample_pcm16_mono(block, 24000, 24000, state), block);
  EXPECT_EQ(resample_pcm16_mono(Samples{}, 44100, 24000, state), Samples{});
  EXPECT_EQ(state, (ResamplerState{1, 2, -3}));
}

TEST(ResampleTest, WholeMultiplesKeepEveryNthSample) {
  const Samples block = noise(1920);
  std::optional<ResamplerState> state;
  Samples out = resample_pcm16_mono(block, 48000, 24000, state);
  ASSERT_EQ(out.size(), 960u);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], block[2 * i]);
  EXPECT_FALSE(state.has_value());

  // 96000 / 24000 is 4, so indexes 0 and 4 are kept; a stride of 3 keeps 0, 3 and 6.
  EXPECT_EQ(resample_pcm16_mono(Samples{5, 6, 7, 8, 9}, 96000, 24000, state), (Samples{5, 9}));
  EXPECT_EQ(stride_pcm16_mono(Samples{1, 2, 3, 4, 5, 6, 7}, 3), (Samples{1, 4, 7}));
}

TEST(ResampleTest, InterpolationArithmetic) {
  struct Case {
    Samples input;
    int input_rate;
    int output_rate;
    Samples expected;
    ResamplerState state;
  };
  // The first two state fields hold the last two input samples scaled by 65536; the third carries
  // the position between them into the next block.
  const Case cases[] = {
      // 3 -> 2: the first output is the first sample; then the mean of the next two.
      {{100, 200, 300}, 3, 2, {100, 250}, {200 << 16, 300 << 16, -2}},
      // Scaled arithmetic rounds down when shifting back: (-1 + 0) / 2 stores -1.
      {{7, -1, 0}, 3, 2, {7, -1}, {-1 * 65536, 0, -2}},
      // 2 -> 3: (1 * a + 2 * b) / 3.
      {{300, 600}, 2, 3, {300, 500}, {300 << 16, 600 << 16, -1}},
      // Rates are reduced first: 6000 -> 4000 behaves as 3 -> 2.
      {{100, 200, 300}, 6000, 4000, {100, 250}, {200 << 16, 300 << 16, -2}},
  };
  for (const Case& c : cases) {
    std::optional<ResamplerState> state;
    EXPECT_EQ(resample_pcm16_mono(c.input, c.input_rate, c.output_rate, state), c.expected);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, c.state);
  }
}

TEST(ResampleTest, ExtremesDoNotOverflow) {
  std::optional<ResamplerState> state;
  // Neighbouring samples lie as far apart as 16 bits allow. 44100 to 24000 reduces to 147 to 80,
  // so 441 samples give 240.
  Samples input(441, INT16_MIN);
  for (std::size_t i = 1; i < input.size(); i += 2) input[i] = INT16_MAX;
  Samples out = resample_pcm16_mono(input, 44100, 24000, state);
  EXPECT_EQ(out.size(), 240u);
  for (std::int16_t sample : out) {
    EXPECT_GE(sample, INT16_MIN);
    EXPECT_LE(sample, INT16_MAX);
  }
  EXPECT_EQ(out.front(), INT16_MIN);
}

TEST(ResampleTest, From44100OutputDoesNotDependOnBlockBoundaries) {
  const Samples input = noise(147 * 60);
  std::optional<ResamplerState> whole_state;
  const Samples whole = resample_pcm16_mono(input, 44100, 24000, whole_state);
  ASSERT_EQ(whole.size(), 80u * 60);

  const std::size_t block_sizes[] = {1, 2, 7, 80, 146, 147, 148, 1000, 1764};
  for (std::size_t size : block_sizes) {
    std::optional<ResamplerState> state;
    Samples joined;
    std::vector<std::int16_t> out;
    // Reserved once per block size; the overload that fills a given buffer must stay within this
    // bound and replace the old contents, since each block's output is appended to `joined`.
    out.reserve(max_converted_samples(size, 44100, 24000));
    for (std::size_t start = 0; start < input.size(); start += size) {
      std::size_t count = std::min(size, input.size() - start);
      const auto capacity = out.capacity();
      resample_pcm16_mono(std::span(input).subspan(start, count), 44100, 24000, state, out);
      EXPECT_EQ(out.capacity(), capacity) << "reallocated for blocks of " << size;
      joined.insert(joined.end(), out.begin(), out.end());
    }
    EXPECT_EQ(joined, whole) << "blocks of " << size;
    EXPECT_EQ(state, whole_state);
  }
  // Irregular splits too.
  std::optional<ResamplerState> state;
  Samples joined;
  std::size_t start = 0;
  // Steps run 1, 8, 57, 89 and so on, between 1 and 311.
  for (std::size_t step = 1; start < input.size(); step = step * 7 % 311 + 1) {
    std::size_t count = std::min(step, input.size() - start);
    Samples part = resample_pcm16_mono(std::span(input).subspan(start, count), 44100, 24000, state);
    joined.insert(joined.end(), part.begin(), part.end());
    start += count;
  }
  EXPECT_EQ(joined, whole);
}

}  // namespace
}  // namespace sonavel
