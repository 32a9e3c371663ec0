#pragma once

#include "libNumerics/cubicKernel.h"
#include "libNumerics/homography.h"
#include "stack/Frame.h"

// What a warped frame holds where the frame gives no sample.
enum class Border {
  Black,  // 0
  Nan,    // NaN, for float frames only: a later mean or median can leave such pixels out
};

// The full-depth counterpart of the stabilizer's 8-bit warp, with its geometry: pixel centres at
// whole coordinates, (0, 0) the top-left pixel's centre, x the column. Output pixel (x', y') is
// the frame sampled at outputToFrame(x', y') by Catmull-Rom interpolation (Keys' cubic, a = -0.5)
// over the 4 x 4 neighbourhood, rows first, in double precision. A position is covered only
// strictly inside the margin the 4 x 4 neighbourhood needs: 1 < x < width - 2 and
// 1 < y < height - 2; other pixels get the border value. Integer frames are rounded half away
// from zero and clamped to their range once, at the end, so values near 65535 never wrap; float
// frames are not clamped. The output has the frame's size and type. Throws "ERROR : warp: ..."
// for the NaN border on an integer frame, or samples that do not match the frame's size.
Frame warpFrame(const Frame& frame, const libNumerics::Homography& outputToFrame, Border border);

// Whether a frame position can be sampled: the open band above.
inline bool isSampleable(double x, double y, int width, int height) {
  return libNumerics::insideCubicBand(x, y, width, height);
}
