// Detection with descriptors on textured working images, the feature extractor's hot path.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "features/fastHessian.h"
#include "features/image.h"
#include "support/SyntheticImages.h"

namespace {

// Releases one detection's results and returns how many keypoints it had.
size_t release(std::vector<keyPoint*>& points, std::vector<descriptor*>* descriptors) {
  const size_t count = descriptors->size();
  for (descriptor* d : *descriptors) delete d;
  delete descriptors;
  for (keyPoint* p : points) delete p;
  return count;
}

void detectOnce(const image* img, float threshold, const CImageNdg* mask, size_t& count) {
  std::vector<keyPoint*> points;
  count = release(points, mask ? getKeyPoints(img, &points, threshold, *mask)
                               : getKeyPoints(img, &points, threshold));
}

// A normalized texture and a mask open everywhere; Args: width, height, threshold, masked.
struct Input {
  explicit Input(const benchmark::State& state)
      : width(static_cast<int>(state.range(0))),
        height(static_cast<int>(state.range(1))),
        threshold(static_cast<float>(state.range(2))),
        img(synthetic::texture(width, height, 2024)),
        mask(height, width, 255),
        maskUsed(state.range(3) ? &mask : nullptr) {
    img->normalizeImage();
  }
  int width;
  int height;
  float threshold;
  std::unique_ptr<image> img;
  CImageNdg mask;
  const CImageNdg* maskUsed;
};

// Args: width, height, threshold (chosen for about 1000 keypoints), masked (mask open
// everywhere).
void BM_GetKeyPoints(benchmark::State& state) {
  const Input in(state);
  size_t count = 0;
  for (auto _ : state) {
    detectOnce(in.img.get(), in.threshold, in.maskUsed, count);
    benchmark::DoNotOptimize(count);
  }
  state.counters["keypoints"] = static_cast<double>(count);
}

BENCHMARK(BM_GetKeyPoints)
    ->Args({640, 480, 100, 0})
    ->Args({640, 480, 100, 1})
    ->Args({960, 540, 15000, 0})
    ->Unit(benchmark::kMillisecond);

// The padded prefix-sum table of a working image. Args: width, height.
void BM_IntegralTable(benchmark::State& state) {
  const std::unique_ptr<image> img(
      synthetic::texture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 2024));
  for (auto _ : state) {
    const imageIntegral table(img.get());
    benchmark::DoNotOptimize(table.data());
  }
}

BENCHMARK(BM_IntegralTable)->Args({320, 180})->Args({960, 540})->Unit(benchmark::kMillisecond);

// Threshold tuning as the driver runs it on the reference frame: responses once, 50 counts at
// thresholds that fall from 10000 to the final one, then keypoints and descriptors at the final
// one. Args: width, height, final threshold (as for BM_GetKeyPoints), masked.
void BM_TuneOnResponses(benchmark::State& state) {
  const Input in(state);
  size_t count = 0;
  for (auto _ : state) {
    const fastHessian responses(in.img.get(), in.maskUsed, 0.0f);
    for (int j = 0; j < 50; ++j)
      count += static_cast<size_t>(
          responses.countKeyPoints(10000.0f + (in.threshold - 10000.0f) * j / 49));
    std::vector<keyPoint*> points;
    count = release(points, responses.getKeyPoints(&points, in.threshold));
    benchmark::DoNotOptimize(count);
  }
  state.counters["keypoints"] = static_cast<double>(count);
}

BENCHMARK(BM_TuneOnResponses)
    ->Args({640, 480, 100, 1})
    ->Args({960, 540, 15000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
