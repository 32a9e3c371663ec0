#include "registration/Reference.h"

namespace {

constexpr float kInitialThreshold = 10000.0f;
constexpr int kMaxRedetections = 50;
// Matches are scaled to full resolution by 2 x level, the true factor up to level 2 only.
constexpr int kCoarsestLevel = 2;
// A coarser working level is taken only while its image stays at least this size: smaller ones
// leave the detector's larger octaves too little room to find keypoints.
constexpr int kLeastCoarseWidth = 320;
constexpr int kLeastCoarseHeight = 180;
// Retuning scales a non-negative threshold by non-negative factors, so it never drops below 0.
constexpr float kLowestTunedThreshold = 0.0f;

bool inBand(int n, const CountBand& band) { return n >= band.lowest && n <= band.highest; }

// The count falls as the threshold rises: the band lies between a threshold that gives too many
// keypoints and one that gives too few. Where no threshold gives a count in the band (equal
// responses), the one with the fewest keypoints above the band is kept, so that there are
// keypoints to match.
float bisectedThreshold(const fastHessian& responses, const CountBand& band) {
  constexpr int kMostSteps = 64;
  float tooMany = kLowestTunedThreshold;
  if (responses.countKeyPoints(tooMany) <= band.highest) return tooMany;
  float tooFew = kInitialThreshold;
  for (int step = 0; step < kMostSteps; ++step) {
    const int n = responses.countKeyPoints(tooFew);
    if (inBand(n, band)) return tooFew;
    if (n < band.lowest) break;
    tooMany = tooFew;
    tooFew *= 2;
  }
  for (int step = 0; step < kMostSteps; ++step) {
    const float middle = tooMany + (tooFew - tooMany) / 2;
    if (middle <= tooMany || middle >= tooFew) break;
    const int n = responses.countKeyPoints(middle);
    if (inBand(n, band)) return middle;
    (n > band.highest ? tooMany : tooFew) = middle;
  }
  return tooMany;
}

// The level for the width, made up to `coarser` levels coarser within the limits above.
int coarsenedLevel(int width, int height, int coarser) {
  int level = workingLevel(width);
  for (; coarser > 0 && level < kCoarsestLevel; --coarser) {
    if ((width >> (level + 1)) < kLeastCoarseWidth || (height >> (level + 1)) < kLeastCoarseHeight)
      break;
    ++level;
  }
  return level;
}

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
                                const CountBand& band, ThresholdTuning tuning, int coarserLevels) {
  ReferenceState state;
  state.level = coarsenedLevel(reference.lireLargeur(), reference.lireHauteur(), coarserLevels);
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
  if (!inBand(n, band) && tuning == ThresholdTuning::RetuneThenBisect)
    state.threshold = bisectedThreshold(responses, band);
  state.features = FeatureSet::detect(responses, state.threshold);
  return state;
}
