#pragma once

#include "libNumerics/homography.h"

// Checks of transforms read from a file, before any frame is warped by them.

// Far from singular: the determinant against the product of the rows' lengths (which bounds
// it) rules out a matrix whose inverse would be made of rounding errors.
bool invertibleTransform(const libNumerics::Homography& h);

// Whether the frame's image under the transform lies wholly outside the frame's own bounds, so
// that nothing of it would be seen: the bounding box of its four corners misses them.
bool movesFrameOutOfView(const libNumerics::Homography& frameToReference, int width, int height);
