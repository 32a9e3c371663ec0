#pragma once

#include <string>

#include "image/CImageNdg.h"

// The two choices of the parameter file.
struct RunParameters {
  int countBand = 0;        // 0: 300-500, 1: 1000-2000, 2: 3000-5000 reference keypoints
  int transformChoice = 0;  // 1: similarity, 0: projective
};

// Reads the parameter file: a label line, the count band, a label line, the transform choice.
RunParameters readParameters(const std::string& path);

// Builds the full-resolution mask of the given size from whitespace-separated (row, column)
// pairs: 127 everywhere (allowed) except the listed pixels, which are 0 (excluded).
CImageNdg readMask(const std::string& path, int height, int width);
