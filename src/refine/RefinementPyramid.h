#pragma once

// The pyramid the refinement works on, and the reference pixels it samples on each level.
//
// Level l is the image reduced l times by 2 x 2 averages (an odd last row or column dropped), so
// its pixel (x, y) covers full-resolution pixels 2^l x .. 2^l x + 2^l - 1. On each level a few
// thousand strong-gradient reference pixels are chosen once, with the derivative of their grey
// level with respect to each warp parameter; a frame is only ever read at the positions where a
// transform carries them.

#include <limits>
#include <vector>

#include "image/CImageNdg.h"
#include "libNumerics/mat3.h"
#include "libNumerics/transformModel.h"

using RefineModel = libNumerics::TransformModel;

struct RefinementLevel {
  int height = 0;
  int width = 0;
  bool maskAllowsAll = true;
  std::vector<unsigned char> allowed;  // 1 where the mask allows the pixel
  // Normalised coordinates u = (x - centreX) / scale keep the projective Jacobian well scaled.
  double centreX = 0, centreY = 0, scale = 1;
  // Selected reference pixels: position, grey level, and the derivative of the reference's grey
  // level at the pixel with respect to each warp parameter (row-major, parameterCount per pixel).
  std::vector<double> x, y, value, steepest;
};

// Warp parameters of the model: 4 for a similarity, 8 for a homography.
int parameterCount(RefineModel model);

// The levels of the reference: full resolution first, then each reduced level at least
// coarsestWidth wide and coarsestWidth / 2 high, with fineSamples samples chosen at full
// resolution and coarseSamples on the others. mask has the reference's size; 0 excludes a pixel.
std::vector<RefinementLevel> referenceLevels(const CImageNdg& reference, const CImageNdg& mask,
                                             RefineModel model, int coarsestWidth, int fineSamples,
                                             int coarseSamples);

// The frame reduced like the reference for each of the levels; entry 0 is left empty, since full
// resolution is the frame's own pixels.
std::vector<std::vector<double>> framePyramid(const CImageNdg& frame,
                                              const std::vector<RefinementLevel>& levels);

// Maps level-l pixels to full-resolution pixels: a level pixel's centre lies at the centre of
// the 2^l x 2^l block it covers.
libNumerics::Mat3 levelToFull(int level);

// The warp increment of the parameters delta, in level pixels.
libNumerics::Mat3 incrementMatrix(const RefinementLevel& level, RefineModel model,
                                  const double* delta);

// A sample of the frame that is not there: outside it, or on a masked pixel.
constexpr double kNotSampled = std::numeric_limits<double>::quiet_NaN();

// The frame's grey level (Catmull-Rom bicubic, the warp's kernel) at refToFrame of every sample
// of a level, into out; NaN where the position leaves the bicubic support or falls on a masked
// pixel. Returns the number of samples inside. Pixel is unsigned char (full resolution) or
// double (a reduced level).
template <typename Pixel>
int sampleFrame(const RefinementLevel& level, const Pixel* frame,
                const libNumerics::Mat3& refToFrame, std::vector<double>& out);
