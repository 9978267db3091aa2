// One capsule frame as the Tk surface makes it: the painter records the shapes, Cairo
// rasterises them, then either the shape is cut from the coverage (no compositing manager)
// or the glow is added in the transparent margin (with one). At 30 frames a second, 1 ms
// per frame is 3 % of one core.
#include <benchmark/benchmark.h>

#include <string>

#include "overlay/argb_image.h"
#include "overlay/bloom.h"
#include "overlay/cairo/cairo_capsule_raster.h"
#include "overlay/capsule_frame.h"
#include "overlay/capsule_model.h"
#include "overlay/capsule_painter.h"
#include "overlay/coverage_mask.h"

namespace {

constexpr double kFrameSeconds = 0.033;
const sonavel::ListeningLook kLooks[] = {
    sonavel::ListeningLook::classic, sonavel::ListeningLook::glow,
    sonavel::ListeningLook::anamorphic, sonavel::ListeningLook::alien};
const sonavel::StatusState kStates[] = {
    sonavel::StatusState::ready, sonavel::StatusState::listening, sonavel::StatusState::finishing};

// A capsule settled in `state`, speaking at half level when listening.
sonavel::CapsuleModel settled(sonavel::ListeningLook look, sonavel::StatusState state) {
  sonavel::CapsuleModel model;
  model.listening_style = look;
  model.set_status(state, "");
  model.set_target_level(state == sonavel::StatusState::listening ? 0.5 : 0.0);
  for (int i = 0; i < 90; ++i) model.step(kFrameSeconds);
  return model;
}

void BM_CapsuleFrame(benchmark::State& state) {
  const sonavel::ListeningLook look = kLooks[state.range(0)];
  sonavel::CapsuleModel model = settled(look, kStates[state.range(1)]);
  const bool blending = state.range(2) != 0;
  const int margin = blending ? sonavel::BLOOM_PAD : 0;
  sonavel::CapsuleFrame frame;
  sonavel::ArgbImage image;
  for (auto _ : state) {
    model.step(kFrameSeconds);
    auto size = sonavel::capsule_canvas_size(model);
    frame.reset(size.width, size.height);
    sonavel::paint_capsule(model, frame);
    sonavel::rasterize_capsule(frame, margin, image);
    if (blending) {
      benchmark::DoNotOptimize(sonavel::covered_spans(image));
      sonavel::add_bloom(image, margin, sonavel::BLOOM_STRENGTH);
    } else {
      sonavel::flatten_to_coverage(image);
      benchmark::DoNotOptimize(sonavel::covered_spans(image));
    }
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.SetLabel(std::string(sonavel::listening_look_name(look)) +
                 (state.range(1) == 0   ? " ready"
                  : state.range(1) == 1 ? " listening"
                                        : " finishing") +
                 (blending ? ", glow margin" : ", shaped"));
}
BENCHMARK(BM_CapsuleFrame)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}, {0, 1}});

}  // namespace
