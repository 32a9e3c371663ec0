#pragma once

#include <string>
#include <vector>

#include "image/CImageNdg.h"
#include "libNumerics/homography.h"
#include "libNumerics/transformModel.h"

// Photometric refinement of a frame's transform: starting from a keypoint-based estimate, the
// transform is adjusted directly on the pixels so that the frame, warped onto the reference,
// matches it as closely as the grey levels allow.
//
// Method: inverse-compositional Gauss-Newton over a pyramid of 2 x 2 averages, coarse to fine,
// on a subset of strong-gradient reference pixels whose gradients and Jacobians are computed once.
// A gain and an offset between the frames are estimated jointly with the transform, and the
// residuals are reweighted with Tukey's biweight so that moving objects and occlusions do not
// pull the result. The frame is sampled with Catmull-Rom bicubic interpolation in double
// precision.
//
// Conventions: a Homography maps (x = column, y = row) with pixel centres at integer coordinates;
// frameToReference carries frame pixels onto reference pixels.

using RefineModel = libNumerics::TransformModel;

struct RefinementLevel;  // one pyramid level: size, mask, selected pixels and their Jacobians

struct RefinementSettings {
  // Reference pixels used at full resolution and on each coarser level: the strongest gradients,
  // spread over the image (at most a few per block).
  int fineSamples = 20000;
  int coarseSamples = 5000;
  // Gauss-Newton iterations per level; full-resolution iterations are the expensive ones.
  int fineIterations = 3;
  int coarseIterations = 8;
  // A level's iterations stop once an update moves no image corner by more than this (pixels of
  // that level): coarse levels only have to bring the next level within its reach.
  double fineTolerance = 1e-3;
  double coarseTolerance = 0.02;
  // The coarsest level is the last one at least this wide (and this high, over two).
  int coarsestWidth = 150;
  // A refinement that moves a corner of the image farther than this (full-resolution pixels)
  // from the estimate is not trusted.
  double maxShift = 3.0;
  // Share of the reference samples that must land inside the frame.
  double minOverlap = 0.25;
  // A refinement is used when its error is below the estimate's times 1 + this: 0 asks for a
  // lower error; a start that is already as good as the pixels tell (a precise shift of a frame
  // that barely turned) may leave the refinement only within noise of it.
  double errorTolerance = 0;
};

// Everything the refinement needs from the reference, computed once per run. Immutable after
// construction, so worker threads may share one instance.
class RefinementReference {
 public:
  // mask: same size as reference; 0 excludes a pixel (from the reference and from the frames),
  // any other value allows it.
  RefinementReference(const CImageNdg& reference, const CImageNdg& mask, RefineModel model,
                      const RefinementSettings& settings = RefinementSettings());
  ~RefinementReference();
  RefinementReference(const RefinementReference&) = delete;
  RefinementReference& operator=(const RefinementReference&) = delete;

  RefineModel model() const { return model_; }
  int height() const { return height_; }
  int width() const { return width_; }
  const RefinementSettings& settings() const { return settings_; }
  int levelCount() const;
  int sampleCount(int level) const;  // reference pixels used on a level (0 = full resolution)

 private:
  friend struct RefinementAccess;

  RefineModel model_;
  RefinementSettings settings_;
  int height_;
  int width_;
  std::vector<RefinementLevel> levels_;  // levels_[0] is full resolution
};

struct RefinementResult {
  bool accepted = false;                     // refined transform used
  libNumerics::Homography frameToReference;  // refined when accepted, else the estimate
  // Robust photometric error (grey levels) of the estimate and of the refinement, each with its
  // own best gain and offset, over the reference samples both map inside the frame.
  double errorBefore = 0, errorAfter = 0;
  double shift = 0;    // largest corner displacement (px) between estimate and refinement
  std::string reason;  // why the refinement was rejected; empty when accepted
};

// Refines frameToReferenceEstimate for frame, which must have the reference's size. The result
// keeps the model of the reference: similarity [[a, b, tx], [-b, a, ty], [0, 0, 1]] or a
// projective matrix with H(2,2) = 1.
RefinementResult refineFrameToReference(const RefinementReference& reference,
                                        const CImageNdg& frame,
                                        const libNumerics::Homography& frameToReferenceEstimate);

// How far (px) the frame's content in each cell of a 3 x 3 grid over the reference would move
// on its own from `frameToReference`: the largest of the cells' translation steps, one
// least-squares step each on the full-resolution samples. Near zero where one rigid surface
// fills the view and the fit is right; tenths of a pixel or more where part of the view moves
// otherwise, or a fit settled between two surfaces. 0 when no cell has the samples to tell.
double largestLocalShift(const RefinementReference& reference, const CImageNdg& frame,
                         const libNumerics::Homography& frameToReference);

// Which of two registrations of a frame holds over more of the view: on a 4 x 4 grid over the
// reference, the cells whose full-resolution samples correlate clearly better with the frame
// under the one than under the other. Each cell with the samples to tell counts once, whatever
// its texture, so a small surface rich in detail does not outvote the rest of the view.
struct CellVotes {
  int first = 0;
  int second = 0;
};
CellVotes cellsMatchedBetter(const RefinementReference& reference, const CImageNdg& frame,
                             const libNumerics::Homography& firstFrameToReference,
                             const libNumerics::Homography& secondFrameToReference);

// Largest displacement between the images of the four corners of a width x height image under
// two transforms; the distance between transforms used for shifts and corner errors.
double cornerDistance(const libNumerics::Homography& a, const libNumerics::Homography& b, int width,
                      int height);
