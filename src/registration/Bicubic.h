#pragma once

#include "image/CImageNdg.h"

// Catmull-Rom interpolation between B (t = 0) and C (t = 1) with outer neighbours A and D, in
// single precision; the curve may overshoot the range of its inputs. As a convolution kernel this
// is Keys' cubic with parameter a = -0.5, the one value that reproduces quadratics; other
// libraries default to a = -0.75 or -1 (sharper), which would change every output byte.
float CubicHermite(float A, float B, float C, float D, float t);

// Gray value of img at row *y and column *x (row first) from the 4 x 4 neighbourhood, rows
// interpolated first, rounded half away from zero and clamped to 0..255. Meant for
// 1 < *x < width - 2 and 1 < *y < height - 2; reads never leave the image even where the
// single-precision position rounds onto the last sampleable row or column.
unsigned char InterpolateBicubic(const CImageNdg* img, const double* y, const double* x);

// One output row of the warp: for every l < n whose position lies strictly inside the margin
// (1 < xs[l] < width - 2 and 1 < ys[l] < height - 2, compared in double precision),
// out[l] = InterpolateBicubic(img, &ys[l], &xs[l]); other entries are left as they are. Runs of
// eight inside positions are sampled together with the same single-precision arithmetic.
void InterpolateBicubicRow(const CImageNdg& img, const double* ys, const double* xs, int n,
                           unsigned char* out);
