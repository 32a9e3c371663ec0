// Detection with descriptors on textured working images, the feature extractor's hot path.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "features/fastHessian.h"
#include "synthetic.h"

namespace {

void detectOnce(const image* img, float threshold, const CImageNdg* mask, size_t& count) {
  std::vector<keyPoint*> points;
  std::unique_ptr<std::vector<descriptor*>> descriptors(
      mask ? getKeyPoints(img, &points, threshold, *mask) : getKeyPoints(img, &points, threshold));
  count = descriptors->size();
  for (descriptor* d : *descriptors) delete d;
  for (keyPoint* p : points) delete p;
}

// Args: width, height, threshold (chosen for about 1000 keypoints), masked (mask open
// everywhere).
void BM_GetKeyPoints(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const float threshold = static_cast<float>(state.range(2));
  auto img = synthetic::texture(width, height, 2024);
  img->normalizeImage();
  const CImageNdg mask(height, width, 255);
  const CImageNdg* maskUsed = state.range(3) ? &mask : nullptr;
  size_t count = 0;
  for (auto _ : state) {
    detectOnce(img.get(), threshold, maskUsed, count);
    benchmark::DoNotOptimize(count);
  }
  state.counters["keypoints"] = static_cast<double>(count);
}

BENCHMARK(BM_GetKeyPoints)
    ->Args({640, 480, 100, 0})
    ->Args({640, 480, 100, 1})
    ->Args({960, 540, 15000, 0})
    ->Unit(benchmark::kMillisecond);

// Threshold tuning as the driver runs it on the reference frame: responses once, 50 counts at
// thresholds that fall from 10000 to the final one, then keypoints and descriptors at the final
// one. Args: width, height, final threshold (as for BM_GetKeyPoints), masked.
void BM_TuneOnResponses(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const float finalThreshold = static_cast<float>(state.range(2));
  auto img = synthetic::texture(width, height, 2024);
  img->normalizeImage();
  const CImageNdg mask(height, width, 255);
  const CImageNdg* maskUsed = state.range(3) ? &mask : nullptr;
  size_t count = 0;
  for (auto _ : state) {
    const fastHessian responses(img.get(), maskUsed, 0.0f);
    for (int j = 0; j < 50; ++j)
      count += static_cast<size_t>(
          responses.countKeyPoints(10000.0f + (finalThreshold - 10000.0f) * j / 49));
    std::vector<keyPoint*> points;
    std::unique_ptr<std::vector<descriptor*>> descriptors(
        responses.getKeyPoints(&points, finalThreshold));
    count = descriptors->size();
    for (descriptor* d : *descriptors) delete d;
    for (keyPoint* p : points) delete p;
    benchmark::DoNotOptimize(count);
  }
  state.counters["keypoints"] = static_cast<double>(count);
}

BENCHMARK(BM_TuneOnResponses)
    ->Args({640, 480, 100, 1})
    ->Args({960, 540, 15000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
