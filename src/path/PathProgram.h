#pragma once

#include <Eigen/Core>
#include <array>
#include <vector>

#include "path/FrameGeometry.h"
#include "path/PathModel.h"

// What the linear program knows of one frame t, in centred coordinates.
struct FrameTerms {
  // Inverse of the camera path: maps frame 0's coordinates onto frame t's, with a positive
  // denominator over frame t's area.
  Eigen::Matrix3d firstToFrame = Eigen::Matrix3d::Identity();
  // The update (stabilized to frame t) has the linear part pathToUpdate * (the path's linear part)
  // at the centre: the inverse of the camera path's derivative there.
  Eigen::Matrix2d pathToUpdate = Eigen::Matrix2d::Identity();
  // The model's parameters nearest to the camera path at the centre: where the path would sit
  // if the crop window stayed centred in the frame.
  std::array<double, 6> cameraParameters{};
  // Corner and proximity constraints apply; cleared for a frame that cannot meet them.
  bool constrained = true;
  // The path keeps to the camera path here (the update is the identity): the frame's motion is
  // not trusted enough to be undone.
  bool followCamera = false;
};

struct ProgramSettings {
  PathModel model = PathModel::Similarity;
  double cropRatio = 0.8;
  // Weights of |path - camera path| per frame, next to the differences' 3, 100, 100: for the
  // shift, and for the linear part (zoom and rotation).
  double shiftDataWeight = 0.05;
  double linearDataWeight = 1;
};

// The L1 program of one window of frames: minimise the weighted L1 norms of the first, second and
// third differences of the path's parameters, plus the data term, subject to the crop window's
// corners staying inside every constrained frame and the update staying near a similarity.
class PathProgram {
 public:
  PathProgram(const ProgramSettings& settings, const FrameGeometry& geometry);

  // Solves for frames[0 .. count). The first fixedStart.size() / parameterCount frames keep the
  // parameters given there (the previous window's path), so that the windows join smoothly.
  // On success fills path with count * parameterCount values, frame after frame, and returns true;
  // returns false when the solver proves no optimum (an infeasible window) or gives up.
  bool solve(const FrameTerms* frames, int count, const std::vector<double>& fixedStart,
             std::vector<double>& path) const;

  // Whether some path transform meets this frame's corner and proximity constraints.
  bool feasible(const FrameTerms& frame) const;

 private:
  class Builder;
  void addFrameConstraints(Builder& builder, const FrameTerms& frame, int firstColumn) const;

  ProgramSettings settings_;
  FrameGeometry geometry_;
  int parameters_;
  // A column holds its parameter times this: 1 for the shift, the frame's half-diagonal for the
  // linear part, so that every column is in pixels at the frame's corners and the program is
  // well scaled.
  std::array<double, 6> columnScales_{};
};
