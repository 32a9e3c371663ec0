// The full-resolution warp of one frame, the share of the run that grows with the frame size:
// a similarity (the common case) and a projective transform, at HD and 4K.
#include <benchmark/benchmark.h>

#include <cmath>

#include "image/CImageNdg.h"
#include "libNumerics/homography.h"
#include "registration/Registration.h"
#include "support/RandomFrame.h"

namespace {

// Rotation by 2 degrees, zoom 1.02 and a shift of (30, -20) pixels; with `perspective` the
// bottom row also gains a small projective term.
libNumerics::Homography shake(bool perspective) {
  libNumerics::Homography h;
  const double angle = 2.0 * M_PI / 180.0;
  h.mat()(0, 0) = 1.02 * std::cos(angle);
  h.mat()(0, 1) = -1.02 * std::sin(angle);
  h.mat()(0, 2) = 30.0;
  h.mat()(1, 0) = 1.02 * std::sin(angle);
  h.mat()(1, 1) = 1.02 * std::cos(angle);
  h.mat()(1, 2) = -20.0;
  if (perspective) {
    h.mat()(2, 0) = 1e-5;
    h.mat()(2, 1) = -2e-5;
  }
  return h;
}

void BM_WarpFrame(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const bool perspective = state.range(2) != 0;
  const CImageNdg frame = randomFrame(height, width);
  const libNumerics::Homography referenceToFrame = shake(perspective);
  for (auto _ : state) {
    CImageNdg output = warpFrame(frame, referenceToFrame);
    benchmark::DoNotOptimize(output.lireData());
  }
  state.SetItemsProcessed(state.iterations() * height * width);
}
BENCHMARK(BM_WarpFrame)
    ->ArgNames({"height", "width", "projective"})
    ->Args({1080, 1920, 0})
    ->Args({1080, 1920, 1})
    ->Args({2160, 3840, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
