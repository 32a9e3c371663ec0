#include "registration/Reference.h"

namespace {

constexpr float kInitialThreshold = 10000.0f;
constexpr int kMaxRedetections = 50;
// Retuning scales a non-negative threshold by non-negative factors, so it never drops below 0.
constexpr float kLowestTunedThreshold = 0.0f;

bool inBand(int n, const CountBand& band) { return n >= band.lowest && n <= band.highest; }

}  // namespace

int workingLevel(int width) {
  if (width <= 1600) return 0;
  return width <= 3200 ? 1 : 2;
}

float retunedThreshold(float threshold, int n, const CountBand& band) {
  const float previous = threshold;
  if (n < band.lowest) {
    const float shortfall = static_cast<float>(band.lowest - n) / static_cast<float>(band.lowest);
    return threshold - previous * shortfall;
  }
  const float excess = static_cast<float>(n - band.highest) / static_cast<float>(band.highest);
  return previous / excess + threshold;
}

ReferenceState prepareReference(const CImageNdg& reference, const CImageNdg& mask,
                                const CountBand& band) {
  ReferenceState state;
  state.level = workingLevel(reference.lireLargeur());
  const CImageNdg levelImage = pyramidLevel(reference, state.level);
  state.levelMask = pyramidLevel(mask, state.level);
  const std::unique_ptr<image> working = workingImage(levelImage);

  // Only the count depends on the threshold during tuning, so the image is filtered once and each
  // re-detection only counts; orientations and descriptors are made for the final threshold.
  const fastHessian responses(working.get(), &state.levelMask, kLowestTunedThreshold);
  state.threshold = kInitialThreshold;
  int n = responses.countKeyPoints(state.threshold);
  for (int j = 0; !inBand(n, band) && j < kMaxRedetections; ++j) {
    state.threshold = retunedThreshold(state.threshold, n, band);
    n = responses.countKeyPoints(state.threshold);
  }
  state.features = FeatureSet::detect(responses, state.threshold);
  return state;
}
