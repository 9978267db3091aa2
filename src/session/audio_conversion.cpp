/*
 * Chooses capture settings and converts captured blocks, the rate ratio deciding the path a block
 * takes. Equal or non-positive rates copy it, a whole-number reduction strides over it, and other
 * ratios interpolate. Interpolation alone touches the caller's state, which has to come back with
 * the next block in capture order.
 */
#include "session/audio_conversion.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sonavel {

CaptureParams input_capture_params(std::optional<double> device_rate, int api_rate, int block_ms) {
  int rate = api_rate;
  // Casting NaN or an out-of-range double to int is undefined, and a rate below 1 would truncate
  // to 0.
  if (device_rate && std::isfinite(*device_rate) && *device_rate >= 1.0 && *device_rate < 1e9) {
    rate = static_cast<int>(*device_rate);
  }
  // Multiplied in 64 bits because a large rate times the milliseconds can overflow int. At 11025
  // Hz, 20 ms is 220.5 frames, so 220.
  int block = static_cast<int>(static_cast<std::int64_t>(rate) * block_ms / 1000);
  return {rate, std::max(block, 1)};
}

CaptureParams input_capture_params(AudioInput& input, const InputDevice& device, int api_rate,
                                   int block_ms) {
  std::optional<double> rate;
  try {
    rate = input.default_sample_rate(device);
  } catch (...) {
    // Unknown native rate: capture at the API rate.
  }
  return input_capture_params(rate, api_rate, block_ms);
}

void stride_pcm16_mono(std::span<const std::int16_t> block, int step,
                       std::vector<std::int16_t>& out) {
  out.clear();
  // A step of 0 would never advance the loop.
  if (step < 1) step = 1;
  for (std::size_t i = 0; i < block.size(); i += static_cast<std::size_t>(step)) {
    out.push_back(block[i]);
  }
}

std::vector<std::int16_t> stride_pcm16_mono(std::span<const std::int16_t> block, int step) {
  std::vector<std::int16_t> out;
  stride_pcm16_mono(block, step, out);
  return out;
}

// For 960 samples from 44100 to 24000, 522.4 rounds up to 523, plus 1 gives 524.
std::size_t max_converted_samples(std::size_t input_samples, int input_rate, int output_rate) {
  if (input_rate <= 0 || output_rate <= 0 || input_rate == output_rate) return input_samples;
  // Interpolation emits at most ceil(n * out / in) + 1 samples for n inputs.
  return static_cast<std::size_t>(
             (static_cast<std::uint64_t>(input_samples) * static_cast<std::uint64_t>(output_rate) +
              static_cast<std::uint64_t>(input_rate) - 1) /
             static_cast<std::uint64_t>(input_rate)) +
         1;
}

void resample_pcm16_mono(std::span<const std::int16_t> block, int input_rate, int output_rate,
                         std::optional<ResamplerState>& state, std::vector<std::int16_t>& out) {
  out.clear();
  if (input_rate == output_rate || block.empty() || input_rate <= 0 || output_rate <= 0) {
    out.assign(block.begin(), block.end());
    return;
  }
  if (input_rate % output_rate == 0) {
    stride_pcm16_mono(block, input_rate / output_rate, out);
    return;
  }
  // Reduced terms keep the phase small: 44100 to 24000 has divisor 300, so in is 147 and out_rate
  // 80.
  const int divisor = std::gcd(input_rate, output_rate);
  const std::int64_t in = input_rate / divisor;
  const std::int64_t out_rate = output_rate / divisor;
  // Starting at -out_rate makes the first input raise the phase to 0, so it is output unchanged.
  ResamplerState s = state.value_or(ResamplerState{0, 0, -out_rate});

  std::size_t next = 0;
  for (;;) {
    while (s.phase < 0) {
      if (next == block.size()) {
        // The negative phase says how much input is still owed; the next block continues from
        // there.
        state = s;
        return;
      }
      s.previous = s.current;
      s.current = static_cast<std::int32_t>(static_cast<std::uint32_t>(block[next++]) << 16);
      s.phase += out_rate;
    }
    // With 147 to 80, phase 0 drops to -147 and two inputs raise it to 13, weighting previous by
    // 13/80 and current by 67/80. When upsampling, one input can yield several outputs.
    while (s.phase >= 0) {
      // Exact in 64 bits; '/' truncates toward zero, '>>' then rounds down.
      std::int64_t value = (static_cast<std::int64_t>(s.previous) * s.phase +
                            static_cast<std::int64_t>(s.current) * (out_rate - s.phase)) /
                           out_rate;
      out.push_back(static_cast<std::int16_t>(value >> 16));
      s.phase -= in;
    }
  }
}

std::vector<std::int16_t> resample_pcm16_mono(std::span<const std::int16_t> block, int input_rate,
                                              int output_rate,
                                              std::optional<ResamplerState>& state) {
  std::vector<std::int16_t> out;
  out.reserve(max_converted_samples(block.size(), input_rate, output_rate));
  resample_pcm16_mono(block, input_rate, output_rate, state, out);
  return out;
}

}  // namespace sonavel
