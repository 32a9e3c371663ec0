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
// single-precision position rounds onto the last sampleable row or column, and positions in
// 0 .. width - 1 and 0 .. height - 1 outside that margin see the image's edge repeated.
unsigned char InterpolateBicubic(const CImageNdg* img, const double* y, const double* x);

// One output row of the warp: for every l < n whose position lies strictly inside the margin
// (1 < xs[l] < width - 2 and 1 < ys[l] < height - 2, compared in double precision),
// out[l] = InterpolateBicubic(img, &ys[l], &xs[l]); other entries are left as they are. Runs of
// eight inside positions are sampled together with the same single-precision arithmetic.
void InterpolateBicubicRow(const CImageNdg& img, const double* ys, const double* xs, int n,
                           unsigned char* out);

// The entries of one output row that InterpolateBicubicRow leaves although their positions fall
// on the image (within half a pixel of its outermost pixel centres): each is sampled at its
// position moved onto those centres, the neighbourhood clamped into the image (its edge
// repeated). Only the ends of the row are visited, up to its first and last position inside the
// margin (the whole row when none is): the positions of a row run along a line, so the band
// between the margin and the image's edge lies at its ends.
void InterpolateBicubicRowEdges(const CImageNdg& img, const double* ys, const double* xs, int n,
                                unsigned char* out);
