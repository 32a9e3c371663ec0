#pragma once

#include <vector>

#include "libNumerics/homography.h"
#include "path/PathModel.h"

// L1-optimal camera path (after Grundmann, Kwatra and Essa, CVPR 2011): turns a shaky camera
// path into a smooth one made of constant pieces, straight lines (pans) and parabolic blends, and
// gives the warp that renders each stabilized frame.
//
// Conventions: a Homography maps (x = column, y = row) with pixel centres at whole numbers, (0, 0)
// the centre of the top-left pixel. The stabilized frame is a canvas of the input's size; its
// crop window is the centred rectangle of cropRatio times that size, and the output frame shows
// that window at the input's size (zoom 1 / cropRatio about the centre).
//
// Method. The path P_t (stabilized canvas to frame 0) is a similarity or an affine map, found by
// linear programming: minimise over the path's parameters (centre shift in pixels, linear part
// weighted by the frame's half-diagonal, so every term is in pixels at the corners)
//     3 |D P|_1 + 100 |D^2 P|_1 + 100 |D^3 P|_1 + (w / smoothness) |P - C|_1,
// D the difference between consecutive frames, C the nearest model to the camera path at the
// frame centre and w its weight (0.3 for the shift, 1 for the linear part), subject to, for
// every frame t,
//   - corners: the crop window's corners, carried by the update B_t = C_t^-1 P_t (stabilized
//     canvas to frame t), lie in frame t's sampleable area. These constraints are exact for a
//     projective camera path too: after multiplying by the positive denominator they are linear.
//   - proximity: B_t's linear part [[a, b], [c, d]] (at the centre) keeps a and d within
//     [0.9, 1.1], b and c within +-0.1, b + c within +-0.05 and a - d within +-0.1. The update may
//     so zoom in up to a tenth beyond the crop window: where the shake is larger than the window
//     allows, the program takes that room before the path follows the shake. The cropping
//     measure of the rendered frames shows the zoom actually applied.
// The last term pulls the window towards the frame centre where the constraints leave room, so
// the zoom actually needed (leastCoveringZoom) is often below the crop window's. A still camera
// (shake below the window's room) gives one constant path: the output is locked.
//
// A projective camera path is smoothed in its similarity (or affine) part: the path P_t is of the
// model, while B_t = C_t^-1 P_t is a homography, so the output keeps frame 0's plane: the
// perspective part of the motion is removed entirely, not smoothed. Over a long walk that part
// can grow until no similarity fits the crop window into a frame, and such frames are relaxed
// (below).
//
// Long videos are solved in overlapping windows of windowFrames frames, each one's first three
// frames fixed to the previous window's path so that the first, second and third differences
// carry across the join; the cost grows linearly with the length. The result depends on the
// input alone (one thread, a deterministic simplex), byte for byte.
struct PathOptions {
  PathModel model = PathModel::Similarity;
  // Crop window size over frame size, in (0, 1]; 0.8 is a zoom of 1.25.
  double cropRatio = 0.8;
  // Positive. Divides the pull of the path towards the camera path: larger values let the
  // window wander further from the centre for a smoother path (longer still pieces and blends);
  // smaller ones follow slow camera motion sooner. The crop window bounds it either way.
  double smoothness = 1;
  // Pixels along each frame edge that no output pixel may sample from: the bicubic warp needs
  // one on each side.
  double borderMargin = 1;
  // Frames per window (at least 8) and frames shared by consecutive windows (at least 4, below
  // windowFrames): each window's path is kept up to overlapFrames - 3 frames before its end.
  int windowFrames = 150;
  int overlapFrames = 50;
};

struct SmoothedPath {
  // Per frame t: the smoothed path, stabilized canvas to frame 0's coordinates.
  std::vector<libNumerics::Homography> stabilizedToFirst;
  // The update, stabilized canvas to frame t's coordinates: frameToFirst[t]^-1
  // stabilizedToFirst[t].
  std::vector<libNumerics::Homography> stabilizedToFrame;
  // The warp that renders output frame t: an output pixel to the frame t position it samples.
  std::vector<libNumerics::Homography> outputToFrame;
  // Frames, ascending, whose output is not covered: some output pixel falls outside the
  // sampleable area under outputToFrame, because no path could meet the frame's constraints (a
  // motion larger than the crop window allows; they were dropped for that frame) or the solver
  // failed on the frame's window (whose path then follows the camera path). Also every frame
  // whose transform was unusable (singular, non-finite, sending the centre to infinity, or moving
  // by more than 1e9 pixels): it is replaced by the previous usable frame's (else the next one's,
  // else the identity) in the program and in the warps.
  std::vector<int> relaxedFrames;
};

// frameToFirst[t] maps frame t's pixels onto frame 0's (frame 0's is the identity); frames are
// width x height pixels. Frames t with followCamera[t] set (a list of another length sets none)
// keep the path on the camera path, their update the identity, the path smooth into and out of
// them where the crop window allows: for motion not trusted enough to be undone. Throws a
// std::string naming the bad argument when width or height is below 3, the margin leaves no
// sampleable area, or an option is out of its range. An empty path gives an empty result.
SmoothedPath smoothCameraPath(const std::vector<libNumerics::Homography>& frameToFirst, int width,
                              int height, const PathOptions& options = PathOptions(),
                              const std::vector<bool>& followCamera = {});
