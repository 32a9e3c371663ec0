// Cost of the L1 camera path per video length: a walk of pans and holds with hand-held shake at
// 640 x 480, similarity and projective camera paths, and the quality measures of the result.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "path/CameraPath.h"
#include "path/CropZoom.h"
#include "path/PathQuality.h"
#include "support/SyntheticCameraPath.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Holds and pans in turn every 150 frames, with a slow roll: the program sees every kind of
// piece in every window.
CameraPose walk(int t) {
  double travel = 0;
  for (int u = 0; u < t; u++) travel += (u / 150) % 2 == 1 ? 1.5 * smoothStep(u % 150, 0, 30) : 0;
  return {travel, 0.2 * t, 0.05 * std::sin(t / 90.0), 1};
}

std::vector<libNumerics::Homography> shakyWalk(int frames, double perspectiveShake) {
  ShakyPath path = shakyPath(walk, frames, 8, 0.004, 1, kWidth, kHeight);
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> tilt(-perspectiveShake, perspectiveShake);
  for (std::size_t t = 1; t < path.frameToFirst.size() && perspectiveShake > 0; t++) {
    libNumerics::Homography tiltMap;
    tiltMap.mat()(2, 0) = tilt(rng);
    tiltMap.mat()(2, 1) = tilt(rng);
    path.frameToFirst[t] = path.frameToFirst[t] * tiltMap;
  }
  return path.frameToFirst;
}

void run(benchmark::State& state, double perspectiveShake) {
  const int frames = static_cast<int>(state.range(0));
  const std::vector<libNumerics::Homography> frameToFirst = shakyWalk(frames, perspectiveShake);
  std::size_t relaxed = 0;
  for (auto _ : state) {
    const SmoothedPath result = smoothCameraPath(frameToFirst, kWidth, kHeight);
    relaxed = result.relaxedFrames.size();
    benchmark::DoNotOptimize(result.outputToFrame.data());
  }
  state.counters["relaxed"] = static_cast<double>(relaxed);
  state.counters["per_frame"] = benchmark::Counter(
      frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SimilarityPath(benchmark::State& state) { run(state, 0); }
BENCHMARK(BM_SimilarityPath)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_ProjectivePath(benchmark::State& state) { run(state, 1e-5); }
BENCHMARK(BM_ProjectivePath)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ZoomAndQuality(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const std::vector<libNumerics::Homography> frameToFirst = shakyWalk(frames, 0);
  const SmoothedPath result = smoothCameraPath(frameToFirst, kWidth, kHeight);
  for (auto _ : state) {
    benchmark::DoNotOptimize(leastCoveringZoom(result.stabilizedToFrame, kWidth, kHeight, 1, 1.25));
    benchmark::DoNotOptimize(
        measurePathQuality(frameToFirst, result.outputToFrame, kWidth, kHeight));
  }
}
BENCHMARK(BM_ZoomAndQuality)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
