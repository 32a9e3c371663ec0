#pragma once

#include "features/image.h"

// Number of angular sectors of the orientation histogram; the detector always uses it.
constexpr int NUMBER_SECTOR = 20;
// Largest sector count getOrientation accepts.
constexpr int MAX_SECTORS = 360;

// Dominant orientation, in radians in [-pi, pi] and rounded to single precision, of the keypoint
// at integer position (x, y) with the given scale: Haar responses of lobe fround(2 * scale) on a
// disc of 113 samples spaced `scale` pixels apart, Gaussian weighted (sigma 2 samples), summed per
// sector and over windows of three neighbouring sectors; the strongest window wins, the lowest
// index on ties. The reach (up to 6 * scale + fround(2 * scale) + 1 pixels) must lie in the table.
// A sector count outside 1 .. MAX_SECTORS gives 0.
float getOrientation(const imageIntegral* I, int x, int y, int sectors, double scale);

// The sector of the gradient (gx, gy): static_cast<int>(sectors * atan2(gy, gx) / (2 pi)),
// plus sectors when that is negative.
int orientationSector(double gx, double gy, int sectors);
