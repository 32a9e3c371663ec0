/*
 * Detects the reference frame's features at a working resolution, adjusting the detection
 * threshold until their number falls within the requested band. The mask is reduced to the same
 * pyramid level as the image so that the two line up.
 */
#include "driver/Reference.h"

namespace {

constexpr float kInitialThreshold = 10000.0f;
constexpr int kMaxRedetections = 50;

bool inBand(int n, const CountBand& band) { return n >= band.lowest && n <= band.highest; }

}  // namespace

CountBand countBandLimits(int band) {
  static const CountBand kBands[3] = {{300, 500}, {1000, 2000}, {3000, 5000}};
  // The index is not checked: band must be 0, 1 or 2.
  return kBands[band];
}

int workingLevel(int width) {
  if (width <= 1600) return 0;
  return width <= 3200 ? 1 : 2;
}

// Call only with a count outside the band, since n equal to band.highest would divide by zero. For
// the band 300 to 500, a count of 150 is a shortfall of 0.5 and lowers 10000 to 5000.
float retunedThreshold(float threshold, int n, const CountBand& band) {
  const float previous = threshold;
  if (n < band.lowest) {
    const float shortfall = static_cast<float>(band.lowest - n) / static_cast<float>(band.lowest);
    return threshold - previous * shortfall;
  }
  const float excess = static_cast<float>(n - band.highest) / static_cast<float>(band.highest);
  return previous / excess + threshold;
}

ReferenceState prepareReference(const CImageNdg& reference, const CImageNdg& mask, int countBand) {
  ReferenceState state;
  state.level = workingLevel(reference.lireLargeur());
  const CImageNdg levelImage = pyramidLevel(reference, state.level);
  state.levelMask = pyramidLevel(mask, state.level);
  const std::unique_ptr<image> working = workingImage(levelImage);

  const CountBand band = countBandLimits(countBand);
  state.threshold = kInitialThreshold;
  state.features = FeatureSet::detect(*working, state.threshold, state.levelMask);
  // After kMaxRedetections attempts the latest detection is kept, so the returned count may still
  // lie outside the band.
  for (int j = 0; !inBand(state.features.size(), band) && j < kMaxRedetections; ++j) {
    state.threshold = retunedThreshold(state.threshold, state.features.size(), band);
    state.features = FeatureSet();  // release the previous detection before the next one
    state.features = FeatureSet::detect(*working, state.threshold, state.levelMask);
  }
  return state;
}
