// Cost of the two matching stages of a frame: ratio-test matching of two descriptor sets, and the
// ORSA filter on homography matches with 30% outliers.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "matching/match.h"
#include "matching/orsa.h"
#include "matching/transferSelection.h"
#include "support/SyntheticMatches.h"

namespace {

// A set of random descriptors of unit length in the form the matcher takes, a vector of raw
// pointers. owned_ holds the descriptors and list_ points at them, so the pointers from list() are
// good only while this object lives. Growth of owned_ moves the smart pointers, not the
// descriptors, which keeps list_ valid.
class RandomDescriptors {
 public:
  RandomDescriptors(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> value(0.0, 1.0);
    std::uniform_real_distribution<double> position(0.0, 640.0);
    std::bernoulli_distribution sign(0.5);
    for (int i = 0; i < count; ++i) {
      owned_.push_back(std::make_unique<descriptor>());
      descriptor* d = owned_.back().get();
      d->point = new keyPoint(position(rng), position(rng), 2.0, 0.0, sign(rng));
      double norm = 0.0;
      for (int r = 0; r < 16; ++r) {
        // The last two components stand for sums of absolute values, so their draws are made
        // non-negative.
        d->regions[r] = {value(rng), value(rng), std::abs(value(rng)), std::abs(value(rng))};
        const vectorDescriptor& v = d->regions[r];
        norm += v.sumDx * v.sumDx + v.sumDy * v.sumDy + v.sumAbsDx * v.sumAbsDx +
                v.sumAbsDy * v.sumAbsDy;
      }
      // Brings the 64 values (16 regions of 4) to unit length together, not region by region. The
      // sum of 64 squared normal draws is about 64, so the scale is typically near 1/8.
      const double scale = 1.0 / std::sqrt(norm);
      for (int r = 0; r < 16; ++r) {
        vectorDescriptor& v = d->regions[r];
        v = {v.sumDx * scale, v.sumDy * scale, v.sumAbsDx * scale, v.sumAbsDy * scale};
      }
      list_.push_back(d);
    }
  }
  std::vector<descriptor*>* list() { return &list_; }

 private:
  std::vector<std::unique_ptr<descriptor>> owned_;
  std::vector<descriptor*> list_;
};

// The two seeds give unrelated sets, so there are no true pairs to find. With a count of 1000
// there are a million possible pairs.
void BM_matchDescriptorP(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  RandomDescriptors first(count, 1), second(count, 2);
  for (auto _ : state) {
    // The caller owns the returned vector; the smart pointer frees it in every iteration, inside
    // the timed part.
    std::unique_ptr<std::vector<Match>> matches(matchDescriptorP(first.list(), second.list()));
    benchmark::DoNotOptimize(matches->data());
  }
}
BENCHMARK(BM_matchDescriptorP)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_cleanMatchORSA(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Multiplying before dividing matters in integers, where 3 / 10 would be 0. For n = 50 this
  // gives 15 outliers, which leaves 35 inliers and keeps the total at n.
  const int outliers = 3 * n / 10;
  const std::vector<Match> matches = homographyMatches(n - outliers, outliers, 7).matches;
  for (auto _ : state) {
    std::vector<Match> kept = cleanMatchORSA(matches);
    benchmark::DoNotOptimize(kept.data());
  }
}
BENCHMARK(BM_cleanMatchORSA)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

// The a contrario selection under the applied model on the same matches. Args: matches, model
// (0 projective, 1 similarity).
void BM_selectTransferInliers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int outliers = 3 * n / 10;
  // Same counts and seed as in BM_cleanMatchORSA, so for an equal n the two timings are for the
  // same input.
  const std::vector<Match> matches = homographyMatches(n - outliers, outliers, 7).matches;
  const TransferModel model =
      state.range(1) ? TransferModel::Similarity : TransferModel::Projective;
  for (auto _ : state) {
    // Made anew in every iteration, so each selection starts from the same state and repeats the
    // same work instead of continuing the previous sequence.
    RandomDraws draws(1);
    const TransferSelection selection = selectTransferInliers(matches, 640, 480, model, draws);
    benchmark::DoNotOptimize(selection.inliers.data());
  }
}
BENCHMARK(BM_selectTransferInliers)
    ->Args({200, 1})
    ->Args({800, 1})
    ->Args({800, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
