// Cost of the transform fit and of point mapping, the two numerics calls on
// the per-frame path: add() per match, compute() once, the inverse mapping
// once per output pixel.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "libNumerics/computeH.h"
#include "libNumerics/homography.h"
#include "libNumerics/numerics.h"

namespace {

using libNumerics::ComputeH;
using libNumerics::Homography;

// One match: (x1, y1) in the first image goes to (x2, y2) in the second, up to noise.
struct Pair {
  float x1, y1, x2, y2;
};

// The fixed seed gives every call the same sequence, so makePairs(200) returns the first 200 pairs
// of makePairs(1000). The true map is a rotation with a scale of about 0.991 and a shift of (3,
// -2): (100, 200) goes to (112, 191) before the noise.
std::vector<Pair> makePairs(int count) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> coordinate(0, 640);
  std::normal_distribution<float> noise(0, 0.5f);
  std::vector<Pair> pairs;
  for (int i = 0; i < count; i++) {
    const float x = coordinate(rng), y = coordinate(rng);
    // The noise (sigma 0.5) is added to the second point alone. A braced list is evaluated left to
    // right, so the two draws keep their order with every compiler.
    pairs.push_back(
        {x, y, 0.99f * x + 0.05f * y + 3 + noise(rng), -0.05f * x + 0.99f * y - 2 + noise(rng)});
  }
  return pairs;
}

// The estimator is built inside the loop so that each iteration starts from an empty fit. Its
// construction is timed too, but spread over 1000 add() calls.
void BM_ComputeH_add(benchmark::State& state) {
  const auto type = static_cast<ComputeH::Type>(state.range(0));
  const std::vector<Pair> pairs = makePairs(1000);
  for (auto _ : state) {
    ComputeH estimator(type);
    for (const Pair& p : pairs) estimator.add(p.x1, p.y1, p.x2, p.y2, 1);
    benchmark::DoNotOptimize(estimator.weight());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}
BENCHMARK(BM_ComputeH_add)->Arg(ComputeH::Similarity)->Arg(ComputeH::Projective);

// The matches are added before the loop, so compute() is timed alone, on the same 200 matches each
// time.
void BM_ComputeH_compute(benchmark::State& state) {
  ComputeH estimator(static_cast<ComputeH::Type>(state.range(0)));
  for (const Pair& p : makePairs(200)) estimator.add(p.x1, p.y1, p.x2, p.y2, 1);
  Homography H;
  for (auto _ : state) benchmark::DoNotOptimize(estimator.compute(H));
}
BENCHMARK(BM_ComputeH_compute)
    ->Arg(ComputeH::Euclidean)
    ->Arg(ComputeH::Similarity)
    ->Arg(ComputeH::Projective);

// One 640x480 frame's worth of inverse mappings.
void BM_Homography_mapFrame(benchmark::State& state) {
  ComputeH estimator(ComputeH::Projective);
  for (const Pair& p : makePairs(200)) estimator.add(p.x1, p.y1, p.x2, p.y2, 1);
  Homography frameToRef;
  estimator.compute(frameToRef);
  // Inverted once, outside the timed loop, as a frame needs a single inverse for all its pixels.
  const Homography refToFrame = frameToRef.inverse();
  for (auto _ : state) {
    double sum = 0;
    for (int row = 0; row < 480; row++)
      for (int col = 0; col < 640; col++) {
        // The mapping overwrites its arguments, so each pixel hands over copies and the loop
        // counters stay intact.
        double x = col, y = row;
        refToFrame(x, y);
        sum += x + y;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_Homography_mapFrame)->Unit(benchmark::kMillisecond);

// Decomposes one random matrix with twice as many rows as columns; n = 9 gives 18 x 9, or 162
// values.
void BM_SVD(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-1, 1);
  libNumerics::matrix<double> A(2 * n, n);
  for (int i = 0; i < A.nElements(); i++) A(i) = value(rng);
  for (auto _ : state) {
    libNumerics::SVD svd(A);
    benchmark::DoNotOptimize(svd.W()(0));
  }
}
BENCHMARK(BM_SVD)->Arg(3)->Arg(9)->Arg(32);

}  // namespace
