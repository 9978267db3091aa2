// Throughput of the 44.1 kHz -> 24 kHz conversion in 40 ms blocks, as the audio callback
// runs it. The "x_realtime" counter is seconds of audio converted per second of CPU.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "session/audio_conversion.h"

namespace {

void BM_Resample44100To24000(benchmark::State& state) {
  constexpr int kRate = 44100;
  constexpr std::size_t kBlock = 1764;  // 40 ms
  std::vector<std::int16_t> input(kBlock * 25);
  std::uint32_t x = 1;
  for (auto& sample : input) {
    x = x * 1664525u + 1013904223u;
    sample = static_cast<std::int16_t>(x >> 16);
  }
  std::vector<std::int16_t> out;
  out.reserve(sonavel::max_converted_samples(kBlock, kRate, 24000));
  std::optional<sonavel::ResamplerState> resampler;
  std::size_t offset = 0;
  for (auto _ : state) {
    sonavel::resample_pcm16_mono(std::span(input).subspan(offset, kBlock), kRate, 24000, resampler,
                                 out);
    benchmark::DoNotOptimize(out.data());
    offset = (offset + kBlock) % input.size();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBlock));
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.040,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample44100To24000);

}  // namespace
