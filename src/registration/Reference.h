#pragma once

#include "image/CImageNdg.h"
#include "registration/FeatureSet.h"
#include "registration/RunParameters.h"

// Pyramid level on which features are extracted, from the reference frame's width:
// 0 up to 1600 pixels, 1 up to 3200, 2 beyond.
int workingLevel(int width);

// The detector threshold after a detection that found n keypoints outside [lowest, highest]:
// lowered to t * n / lowest when too few, raised by t / relative excess when too many.
float retunedThreshold(float threshold, int n, const CountBand& band);

// Everything later frames are registered against; read-only once the frame loop starts.
struct ReferenceState {
  int level = 0;
  float threshold = 0.0f;
  FeatureSet features;  // of the last detection on the reference frame
  CImageNdg levelMask;  // the mask reduced to the working level
};

// How the threshold is tuned: by the retuning alone, or, where that ends outside the band (a
// detection that finds nothing lowers the threshold to 0, which no retuning raises again), by a
// bisection on the threshold after it.
enum class ThresholdTuning { Retune, RetuneThenBisect };

// Chooses the working level (up to coarserLevels above the one for the frame's width, while the
// level's image stays at least 320 x 180 pixels, and at most level 2), reduces the mask to it and
// tunes the threshold on the reference frame until its keypoint count lies in the band (at most
// 50 re-detections).
ReferenceState prepareReference(const CImageNdg& reference, const CImageNdg& mask,
                                const CountBand& band,
                                ThresholdTuning tuning = ThresholdTuning::Retune,
                                int coarserLevels = 0);
