#include "path/CameraPath.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <string>

#include "path/CropZoom.h"
#include "path/FrameGeometry.h"
#include "path/PathProgram.h"

namespace {

// Weights of |path - camera path| at smoothness 1, next to the second difference's 100. The
// shift's makes a slow deliberate pan cost more to freeze inside the crop window than to follow
// (against the first difference's 3, which alone would hold the path still across it): the path
// keeps the pan and spends the window's room on the shake alone, so that the least covering zoom
// is what the shake needs. It is far too little to follow shake, and a still camera is still
// locked on its median view. The linear part's is enough to follow an intentional zoom or roll,
// which is smooth, and far too little to follow shake.
constexpr double kShiftDataWeight = 0.3;
constexpr double kLinearDataWeight = 1;
// Frames at the start of a window that keep the previous window's path: as many as the third
// difference reaches back.
constexpr int kTiedFrames = 3;
// A transform moving anything by more than this (pixels) is beyond what the program can handle
// in double precision next to sub-pixel terms.
constexpr double kLargestElement = 1e9;

std::string badOption(const std::string& what) { return "ERROR : camera path: " + what; }

void checkArguments(int width, int height, const PathOptions& options) {
  if (width < 3 || height < 3)
    throw badOption("frame size " + std::to_string(width) + " x " + std::to_string(height) +
                    " is below 3 x 3");
  if (!(options.cropRatio > 0 && options.cropRatio <= 1))
    throw badOption("crop ratio " + std::to_string(options.cropRatio) + " is outside (0, 1]");
  if (!(options.smoothness > 0 && std::isfinite(options.smoothness)))
    throw badOption("smoothness " + std::to_string(options.smoothness) +
                    " is not a positive number");
  if (!(options.borderMargin >= 0 && 2 * options.borderMargin < std::min(width, height) - 1))
    throw badOption("border margin " + std::to_string(options.borderMargin) +
                    " leaves no sampleable area");
  if (options.windowFrames < 8 || options.overlapFrames < kTiedFrames + 1 ||
      options.overlapFrames >= options.windowFrames)
    throw badOption("window of " + std::to_string(options.windowFrames) +
                    " frames overlapping by " + std::to_string(options.overlapFrames) +
                    " (need at least 8, and 4 to the window's length less one)");
}

// The camera path of frame t in centred coordinates, normalized at the centre, with its inverse.
struct CameraFrame {
  Eigen::Matrix3d frameToFirst;
  Eigen::Matrix3d firstToFrame;
};

bool usableCamera(const libNumerics::Homography& frameToFirst, const FrameGeometry& geometry,
                  CameraFrame& camera) {
  camera.frameToFirst = geometry.centred(frameToFirst);
  if (!normalizeAtCentre(camera.frameToFirst)) return false;
  const Eigen::Matrix2d derivative = affineAtCentre(camera.frameToFirst).linear;
  if (!(std::fabs(derivative.determinant()) > 1e-12)) return false;
  // The exact inverse keeps the denominator positive over frame t: firstToFrame applied to
  // frameToFirst . (x, 1) gives back (x, 1) itself.
  camera.firstToFrame = camera.frameToFirst.inverse();
  return camera.firstToFrame.allFinite() &&
         camera.frameToFirst.cwiseAbs().maxCoeff() <= kLargestElement &&
         camera.firstToFrame.cwiseAbs().maxCoeff() <= kLargestElement;
}

// Every frame's camera, unusable ones replaced by the previous usable frame's (else the next
// one's, else the identity) and marked in `unusable`.
std::vector<CameraFrame> cameraFrames(const std::vector<libNumerics::Homography>& frameToFirst,
                                      const FrameGeometry& geometry, std::vector<bool>& unusable) {
  const int n = static_cast<int>(frameToFirst.size());
  std::vector<CameraFrame> cameras(n);
  unusable.assign(n, false);
  int lastUsable = -1;
  for (int t = 0; t < n; t++) {
    unusable[t] = !usableCamera(frameToFirst[t], geometry, cameras[t]);
    if (!unusable[t]) {
      lastUsable = t;
    } else if (lastUsable >= 0) {
      cameras[t] = cameras[lastUsable];
    }
  }
  const auto firstUsable = std::find(unusable.begin(), unusable.end(), false);
  const CameraFrame fallback =
      firstUsable == unusable.end()
          ? CameraFrame{Eigen::Matrix3d::Identity(), Eigen::Matrix3d::Identity()}
          : cameras[firstUsable - unusable.begin()];
  for (int t = 0; t < n && unusable[t]; t++) cameras[t] = fallback;
  return cameras;
}

FrameTerms frameTerms(const CameraFrame& camera, PathModel model) {
  FrameTerms terms;
  terms.firstToFrame = camera.firstToFrame;
  const LocalAffine cameraAtCentre = affineAtCentre(camera.frameToFirst);
  terms.pathToUpdate = cameraAtCentre.linear.inverse();
  nearestParameters(model, cameraAtCentre, terms.cameraParameters.data());
  return terms;
}

// One window's path. A window the solver finds infeasible loses the constraints of the frames
// that cannot meet theirs on their own; if the solver still fails, the free frames follow the
// camera path.
std::vector<double> solveWindow(const PathProgram& program, std::vector<FrameTerms>& terms,
                                int start, int count, const std::vector<double>& fixedStart,
                                int parameters) {
  std::vector<double> path;
  if (program.solve(&terms[start], count, fixedStart, path)) return path;
  const int fixedFrames = static_cast<int>(fixedStart.size()) / parameters;
  for (int t = start + fixedFrames; t < start + count; t++)
    if (terms[t].constrained && !program.feasible(terms[t])) terms[t].constrained = false;
  if (program.solve(&terms[start], count, fixedStart, path)) return path;
  path = fixedStart;
  for (int t = start + fixedFrames; t < start + count; t++)
    path.insert(path.end(), terms[t].cameraParameters.begin(),
                terms[t].cameraParameters.begin() + parameters);
  return path;
}

// The path's parameters for all frames, frame after frame, window after window.
std::vector<double> solvePath(const PathProgram& program, std::vector<FrameTerms>& terms,
                              const PathOptions& options) {
  const int k = parameterCount(options.model);
  const int n = static_cast<int>(terms.size());
  std::vector<double> path(static_cast<std::size_t>(n) * k);
  std::vector<double> fixedStart;
  for (int start = 0;; start += options.windowFrames - options.overlapFrames) {
    const int count = std::min(options.windowFrames, n - start);
    const std::vector<double> window = solveWindow(program, terms, start, count, fixedStart, k);
    std::copy(window.begin(), window.end(), path.begin() + static_cast<std::ptrdiff_t>(start) * k);
    if (start + count == n) return path;
    const int next = start + options.windowFrames - options.overlapFrames;
    fixedStart.assign(path.begin() + static_cast<std::ptrdiff_t>(next) * k,
                      path.begin() + static_cast<std::ptrdiff_t>(next + kTiedFrames) * k);
  }
}

// Whether the output corners, at the crop window's zoom, land in the sampleable area.
bool outputCovered(const Eigen::Matrix3d& stabilizedToFrame, const FrameGeometry& geometry,
                   double cropRatio) {
  const Eigen::Matrix<double, 4, 3> planes = insideHalfPlanes(stabilizedToFrame, geometry);
  for (const double x : {-cropRatio * geometry.centreX, cropRatio * geometry.centreX})
    for (const double y : {-cropRatio * geometry.centreY, cropRatio * geometry.centreY})
      if (!((planes * Eigen::Vector3d(x, y, 1)).minCoeff() >= 0)) return false;
  return true;
}

}  // namespace

SmoothedPath smoothCameraPath(const std::vector<libNumerics::Homography>& frameToFirst, int width,
                              int height, const PathOptions& options,
                              const std::vector<bool>& followCamera) {
  checkArguments(width, height, options);
  SmoothedPath result;
  if (frameToFirst.empty()) return result;
  const FrameGeometry geometry(width, height, options.borderMargin);
  std::vector<bool> unusable;
  const std::vector<CameraFrame> cameras = cameraFrames(frameToFirst, geometry, unusable);
  std::vector<FrameTerms> terms;
  terms.reserve(cameras.size());
  for (const CameraFrame& camera : cameras) terms.push_back(frameTerms(camera, options.model));
  for (std::size_t t = 0; t < terms.size(); t++) {
    terms[t].constrained = !unusable[t];
    terms[t].followCamera = followCamera.size() == terms.size() && followCamera[t];
  }

  ProgramSettings settings;
  settings.model = options.model;
  settings.cropRatio = options.cropRatio;
  settings.shiftDataWeight = kShiftDataWeight / options.smoothness;
  settings.linearDataWeight = kLinearDataWeight / options.smoothness;
  const PathProgram program(settings, geometry);
  const std::vector<double> path = solvePath(program, terms, options);

  const int k = parameterCount(options.model);
  for (std::size_t t = 0; t < cameras.size(); t++) {
    const Eigen::Matrix3d stabilizedToFirst = pathMatrix(options.model, &path[t * k]);
    const Eigen::Matrix3d stabilizedToFrame = cameras[t].firstToFrame * stabilizedToFirst;
    result.stabilizedToFirst.push_back(geometry.pixel(stabilizedToFirst));
    result.stabilizedToFrame.push_back(geometry.pixel(stabilizedToFrame));
    result.stabilizedToFrame.back().normalize();
    result.outputToFrame.push_back(
        outputToFrameAtZoom(result.stabilizedToFrame.back(), width, height, 1 / options.cropRatio));
    if (unusable[t] || !outputCovered(stabilizedToFrame, geometry, options.cropRatio))
      result.relaxedFrames.push_back(static_cast<int>(t));
  }
  return result;
}
