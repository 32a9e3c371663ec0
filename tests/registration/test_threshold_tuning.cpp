#include <gtest/gtest.h>

#include <utility>

#include "registration/Reference.h"
#include "support/FeatureEquality.h"
#include "support/SyntheticImages.h"

namespace {

// A seeded texture as an 8-bit frame, with a closed block in the mask.
struct TexturedReference {
  CImageNdg frame;
  CImageNdg mask;

  TexturedReference(int height, int width, unsigned seed)
      : frame(height, width, 0), mask(height, width, 127) {
    const auto texture = synthetic::texture(width, height, seed);
    for (int i = 0; i < height; ++i)
      for (int j = 0; j < width; ++j) {
        frame(i, j) = static_cast<unsigned char>((*texture)(j, i));
        if (i < height / 4 && j < width / 3) mask(i, j) = 0;
      }
  }
};

struct Tuned {
  float threshold;
  FeatureSet features;
  bool inBand;
};

// Tuning as a plain loop that runs the whole detector again for every threshold.
Tuned tuneByRedetection(const CImageNdg& frame, const CImageNdg& mask, int countBand) {
  const int level = workingLevel(frame.lireLargeur());
  const auto working = workingImage(pyramidLevel(frame, level));
  const CImageNdg levelMask = pyramidLevel(mask, level);
  const CountBand band = countBandLimits(countBand);
  const auto inBand = [&band](int n) { return n >= band.lowest && n <= band.highest; };
  float threshold = 10000.0f;
  FeatureSet features = FeatureSet::detect(*working, threshold, levelMask);
  for (int j = 0; !inBand(features.size()) && j < 50; ++j) {
    threshold = retunedThreshold(threshold, features.size(), band);
    features = FeatureSet::detect(*working, threshold, levelMask);
  }
  const bool ended = inBand(features.size());
  return {threshold, std::move(features), ended};
}

void expectSameFeatures(const FeatureSet& got, const FeatureSet& want) {
  ASSERT_EQ(got.size(), want.size());
  for (int k = 0; k < want.size(); ++k) {
    const descriptor& a = *(*got.descriptors())[static_cast<size_t>(k)];
    const descriptor& b = *(*want.descriptors())[static_cast<size_t>(k)];
    SCOPED_TRACE("descriptor " + std::to_string(k));
    expectSameKeyPoint(*a.point, *b.point);
    expectSameDescriptorValues(a, b);
  }
}

// Counting on responses computed once must walk through the same thresholds as re-detecting,
// and end with the same keypoints and descriptors, whether the count enters the band or not.
TEST(ThresholdTuningTest, EqualsRedetectingForEveryBand) {
  const TexturedReference reference(300, 400, 77);
  struct Case {
    int countBand;
    bool reachesBand;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, false}}) {
    const ReferenceState state =
        prepareReference(reference.frame, reference.mask, countBandLimits(c.countBand));
    const Tuned expected = tuneByRedetection(reference.frame, reference.mask, c.countBand);
    EXPECT_EQ(expected.inBand, c.reachesBand) << "band " << c.countBand;
    EXPECT_EQ(state.threshold, expected.threshold) << "band " << c.countBand;
    expectSameFeatures(state.features, expected.features);
  }
}

bool inBand(const FeatureSet& features, const CountBand& band) {
  return features.size() >= band.lowest && features.size() <= band.highest;
}

// Where the retuning reaches the band, the bisection changes nothing; where it ends outside, the
// bisection brings the count into the band, or keeps every keypoint (threshold 0) when even that
// is too few.
TEST(ThresholdTuningTest, BisectionSettlesWhatTheRetuningLeavesOutsideTheBand) {
  struct Case {
    int height, width;
    unsigned seed;
    int countBand;
    bool retuningReaches, bandReachable;
  };
  for (const Case& c : {Case{300, 400, 77, 0, true, true}, Case{500, 666, 2, 1, false, true},
                        Case{300, 400, 77, 1, false, false}}) {
    SCOPED_TRACE("band " + std::to_string(c.countBand) + ", seed " + std::to_string(c.seed));
    const TexturedReference reference(c.height, c.width, c.seed);
    const CountBand band = countBandLimits(c.countBand);
    const ReferenceState retuned = prepareReference(reference.frame, reference.mask, band);
    const ReferenceState settled =
        prepareReference(reference.frame, reference.mask, band, ThresholdTuning::RetuneThenBisect);
    ASSERT_EQ(inBand(retuned.features, band), c.retuningReaches);
    EXPECT_EQ(inBand(settled.features, band), c.bandReachable);
    if (c.retuningReaches) {
      EXPECT_EQ(settled.threshold, retuned.threshold);
    }
    if (!c.bandReachable) {
      EXPECT_EQ(settled.threshold, 0.0f);
      EXPECT_LT(settled.features.size(), band.lowest);
    }
  }
}

}  // namespace
