#pragma once

#include "image/CImageNdg.h"
#include "stack/Frame.h"

// The 8-bit image registration works on, made from a full-depth frame by stretching the frame's
// own range of finite samples onto 0 .. 255: v -> round(255 (v - min) / (max - min)), halves up
// (away from zero). Detector thresholds then behave as on 8-bit frames whatever the depth or the
// exposure. NaN and -infinity count as the minimum (0), +infinity as the maximum (255); a frame
// without two distinct finite values gives an image of zeros. Throws "ERROR : working image: ..."
// for samples that do not match the frame's size.
CImageNdg makeWorkingImage(const Frame& frame);
