#pragma once

#include <string>

#include "image/CImageNdg.h"
#include "registration/RunParameters.h"

// Reads the parameter file: a label line, the count band, a label line, the transform choice.
RunParameters readParameters(const std::string& path);

// Builds the full-resolution mask of the given size from whitespace-separated (row, column)
// pairs: 127 everywhere (allowed) except the listed pixels, which are 0 (excluded).
CImageNdg readMask(const std::string& path, int height, int width);
