#pragma once

#include "libNumerics/transformModel.h"

// Inclusive limits of the keypoint count the detector threshold is tuned to reach on the
// reference frame.
struct CountBand {
  int lowest;
  int highest;
};

// The two choices of a run: the keypoint band on the reference and the transform model.
struct RunParameters {
  CountBand countBand{300, 500};
  libNumerics::TransformModel model = libNumerics::TransformModel::Projective;
};

// Band 0: 300-500, 1: 1000-2000, 2: 3000-5000 keypoints (the argument must be one of these).
CountBand countBandLimits(int band);
// Transform choice 1: similarity, any other: projective.
libNumerics::TransformModel transformModelOf(int transformChoice);
