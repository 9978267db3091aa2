#pragma once
// Conversion of captured 16-bit mono audio to the provider's rate, and the capture
// parameters that go with it. Runs on the audio callback thread: the `out` forms do not
// allocate when `out` already has room for `max_converted_samples` samples.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "session/audio_input.h"

namespace sonavel {

// Linear-interpolation state carried between blocks of one turn; absent at a turn's start.
struct ResamplerState {
  std::int32_t previous = 0;  // the last two input samples, scaled by 2^16
  std::int32_t current = 0;
  std::int64_t phase = 0;
  bool operator==(const ResamplerState&) const = default;
};

struct CaptureParams {
  int sample_rate = 24000;  // frames per second captured from the device
  int block_size = 960;     // frames per callback
  bool operator==(const CaptureParams&) const = default;
};

// Capture at the device's own rate (as a whole number) when known and positive, else at
// `api_rate`; a block is `block_ms` of that, rounded down, at least one frame.
CaptureParams input_capture_params(std::optional<double> device_rate, int api_rate, int block_ms);
CaptureParams input_capture_params(AudioInput& input, const InputDevice& device, int api_rate,
                                   int block_ms);

// Every `step`-th sample, starting with the first.
void stride_pcm16_mono(std::span<const std::int16_t> block, int step,
                       std::vector<std::int16_t>& out);
std::vector<std::int16_t> stride_pcm16_mono(std::span<const std::int16_t> block, int step);

// Upper bound of the samples one block of `input_samples` converts to.
std::size_t max_converted_samples(std::size_t input_samples, int input_rate, int output_rate);

// Converts one block from `input_rate` to `output_rate` into `out` (replacing its content).
// Same rates pass through; whole multiples keep every n-th sample; any other ratio
// interpolates linearly with `state` carried across blocks, so the output over a turn does
// not depend on where blocks split.
void resample_pcm16_mono(std::span<const std::int16_t> block, int input_rate, int output_rate,
                         std::optional<ResamplerState>& state, std::vector<std::int16_t>& out);
std::vector<std::int16_t> resample_pcm16_mono(std::span<const std::int16_t> block, int input_rate,
                                              int output_rate,
                                              std::optional<ResamplerState>& state);

}  // namespace sonavel
