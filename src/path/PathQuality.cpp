#include "path/PathQuality.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

#include "path/FrameGeometry.h"
#include "path/PathModel.h"

namespace {

// The derivative at the frame centre, or false when the map sends the centre to infinity.
bool derivativeAtCentre(const libNumerics::Homography& map, const FrameGeometry& geometry,
                        LocalAffine& local) {
  Eigen::Matrix3d centred = geometry.centred(map);
  if (!normalizeAtCentre(centred)) return false;
  local = affineAtCentre(centred);
  return local.linear.allFinite() && local.shift.allFinite();
}

// Ratio smaller / larger of the singular values of a 2x2 matrix: with E = (a + d) / 2,
// F = (a - d) / 2, G = (c + b) / 2, H = (c - b) / 2, they are Q + R and |Q - R| for
// Q = hypot(E, H) and R = hypot(F, G).
double singularValueRatio(const Eigen::Matrix2d& m) {
  const double q = std::hypot(0.5 * (m(0, 0) + m(1, 1)), 0.5 * (m(1, 0) - m(0, 1)));
  const double r = std::hypot(0.5 * (m(0, 0) - m(1, 1)), 0.5 * (m(1, 0) + m(0, 1)));
  return q + r > 0 ? std::fabs(q - r) / (q + r) : 0;
}

// Energies |X_k|^2 of the discrete Fourier transform at k = 1 .. n / 2, added into energy; the
// twiddles come from one table indexed by k t mod n, so each is exact to the last bit.
void addSpectrum(const std::vector<double>& series, std::vector<double>& energy) {
  const std::size_t n = series.size();
  std::vector<std::complex<double>> twiddles(n);
  for (std::size_t m = 0; m < n; m++) twiddles[m] = std::polar(1.0, -2 * M_PI * m / n);
  for (std::size_t k = 1; k <= n / 2; k++) {
    std::complex<double> sum = 0;
    for (std::size_t t = 0; t < n; t++) sum += series[t] * twiddles[(k * t) % n];
    energy[k - 1] += std::norm(sum);
  }
}

// Share of the lowest five frequencies; 1 for series that (all) move less than 1e-9.
double lowFrequencyShare(const std::vector<std::vector<double>>& series) {
  const std::size_t n = series.front().size();
  if (n < 2) return 1;
  std::vector<double> energy(n / 2, 0.0);
  for (const std::vector<double>& s : series) addSpectrum(s, energy);
  double low = 0;
  double total = 0;
  for (std::size_t k = 0; k < energy.size(); k++) {
    total += energy[k];
    if (k < 5) low += energy[k];
  }
  const double stillEnergy = 1e-18 * static_cast<double>(n) * static_cast<double>(n);
  return total <= stillEnergy ? 1 : low / total;
}

}  // namespace

double croppingRatio(const std::vector<libNumerics::Homography>& frameToOutput, int width,
                     int height) {
  if (frameToOutput.empty()) return 1;
  const FrameGeometry geometry(width, height, 0);
  double sum = 0;
  for (const libNumerics::Homography& map : frameToOutput) {
    LocalAffine local;
    if (!derivativeAtCentre(map, geometry, local)) continue;
    const double scale = std::sqrt(std::fabs(local.linear.determinant()));
    if (scale > 0) sum += 1 / scale;
  }
  return sum / static_cast<double>(frameToOutput.size());
}

double distortionRatio(const std::vector<libNumerics::Homography>& frameToOutput, int width,
                       int height) {
  const FrameGeometry geometry(width, height, 0);
  double worst = 1;
  for (const libNumerics::Homography& map : frameToOutput) {
    LocalAffine local;
    worst = std::min(
        worst, derivativeAtCentre(map, geometry, local) ? singularValueRatio(local.linear) : 0.0);
  }
  return worst;
}

std::vector<OutputPathSample> chainOutputPath(
    const std::vector<libNumerics::Homography>& outputToFirst, int width, int height) {
  const FrameGeometry geometry(width, height, 0);
  std::vector<OutputPathSample> path;
  if (outputToFirst.empty()) return path;
  path.emplace_back();
  // The chained similarity x -> zoomRotation * x + shift (complex numbers, centred coordinates)
  // maps output frame t onto output frame 0.
  std::complex<double> zoomRotation = 1;
  std::complex<double> shift = 0;
  double angle = 0;
  for (std::size_t t = 0; t + 1 < outputToFirst.size(); t++) {
    const libNumerics::Homography nextToThis = outputToFirst[t].inverse() * outputToFirst[t + 1];
    LocalAffine local;
    if (derivativeAtCentre(nextToThis, geometry, local)) {
      double step[4];
      nearestParameters(PathModel::Similarity, local, step);
      const std::complex<double> stepZoomRotation(step[2], step[3]);
      if (std::abs(stepZoomRotation) > 0) {
        shift += zoomRotation * std::complex<double>(step[0], step[1]);
        zoomRotation *= stepZoomRotation;
        angle += std::arg(stepZoomRotation);
      }
    }
    path.push_back({shift.real(), shift.imag(), angle});
  }
  return path;
}

double stabilityScore(const std::vector<OutputPathSample>& path) {
  if (path.empty()) return 1;
  std::vector<double> x, y, angle;
  for (const OutputPathSample& sample : path) {
    x.push_back(sample.x);
    y.push_back(sample.y);
    angle.push_back(sample.angle);
  }
  return 0.5 * (lowFrequencyShare({x, y}) + lowFrequencyShare({angle}));
}

double roughness(const std::vector<OutputPathSample>& path, int first, int last) {
  const int from = std::max(first, 1);
  const int to = std::min(last, static_cast<int>(path.size()) - 2);
  if (from > to) return 0;
  double sum = 0;
  for (int t = from; t <= to; t++) {
    const auto at = static_cast<std::size_t>(t);
    const OutputPathSample& before = path[at - 1];
    const OutputPathSample& here = path[at];
    const OutputPathSample& after = path[at + 1];
    sum += std::hypot(after.x - 2 * here.x + before.x, after.y - 2 * here.y + before.y);
  }
  return sum / (to - from + 1);
}

double roughness(const std::vector<OutputPathSample>& path) {
  return roughness(path, 0, static_cast<int>(path.size()) - 1);
}

PathQuality measurePathQuality(const std::vector<libNumerics::Homography>& frameToFirst,
                               const std::vector<libNumerics::Homography>& outputToFrame, int width,
                               int height) {
  if (frameToFirst.size() != outputToFrame.size())
    throw std::string("ERROR : path quality: " + std::to_string(frameToFirst.size()) +
                      " camera transforms for " + std::to_string(outputToFrame.size()) +
                      " output warps");
  std::vector<libNumerics::Homography> frameToOutput, outputToFirst;
  for (std::size_t t = 0; t < frameToFirst.size(); t++) {
    frameToOutput.push_back(outputToFrame[t].inverse());
    outputToFirst.push_back(frameToFirst[t] * outputToFrame[t]);
  }
  const std::vector<OutputPathSample> path = chainOutputPath(outputToFirst, width, height);
  PathQuality quality;
  quality.cropping = croppingRatio(frameToOutput, width, height);
  quality.distortion = distortionRatio(frameToOutput, width, height);
  quality.stability = stabilityScore(path);
  quality.roughness = roughness(path);
  return quality;
}
