#pragma once

#include <string>

#include "image/CImageNdg.h"
#include "libNumerics/transformModel.h"

// Inclusive limits of the keypoint count the detector threshold is tuned to reach on the
// reference frame.
struct CountBand {
  int lowest;
  int highest;
};

// The two choices of the parameter file, parsed.
struct RunParameters {
  CountBand countBand{300, 500};
  libNumerics::TransformModel model = libNumerics::TransformModel::Projective;
};

// The parameter file's values: band 0: 300-500, 1: 1000-2000, 2: 3000-5000 keypoints (the
// argument must be one of these); transform 1: similarity, any other: projective.
CountBand countBandLimits(int band);
libNumerics::TransformModel transformModelOf(int transformChoice);

// Reads the parameter file: a label line, the count band, a label line, the transform choice.
RunParameters readParameters(const std::string& path);

// Builds the full-resolution mask of the given size from whitespace-separated (row, column)
// pairs: 127 everywhere (allowed) except the listed pixels, which are 0 (excluded).
CImageNdg readMask(const std::string& path, int height, int width);
