// Accuracy of the photometric refinement on a real photograph seen through known transforms.
//
//   refine_accuracy PHOTO.pgm similarity|projective [frames] [noise] [gain] [occluder 0|1]
//                   [start error scale] [width height]
//
// The photograph is enlarged by bicubic interpolation (1.5 times, or more for large frames) into a
// "world" image; the reference is the window of the frame size (640x480 by default) at its centre
// and frame k samples the world bicubically at the reference position frameToReference_k(p), then
// gets a gain and an offset, Gaussian noise, optionally a moving textured occluder, and is rounded
// to bytes. The estimate handed to the refinement is the truth with every corner moved by 0.3 to 1
// px (times the scale), as keypoint errors do. Prints the corner error (largest corner displacement
// from the truth, px) of the estimate and of the result for every frame, then the medians and the
// largest values.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "libNumerics/computeH.h"
#include "refine/PhotometricRefinement.h"

namespace {

using libNumerics::Homography;

int frameWidth = 640;
int frameHeight = 480;

double cubic(double a, double b, double c, double d, double t) {
  return b + 0.5 * t * (c - a + t * (2 * a - 5 * b + 4 * c - d + t * (3 * (b - c) + d - a)));
}

struct Plane {
  int height = 0, width = 0;
  std::vector<double> v;
  double at(int i, int j) const {
    i = std::clamp(i, 0, height - 1);
    j = std::clamp(j, 0, width - 1);
    return v[static_cast<size_t>(i) * width + j];
  }
  double bicubic(double x, double y) const {
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    const double tx = x - xi, ty = y - yi;
    double rows[4];
    for (int r = 0; r < 4; ++r)
      rows[r] = cubic(at(yi - 1 + r, xi - 1), at(yi - 1 + r, xi), at(yi - 1 + r, xi + 1),
                      at(yi - 1 + r, xi + 2), tx);
    return cubic(rows[0], rows[1], rows[2], rows[3], ty);
  }
};

Homography fromArray(const double m[9]) {
  Homography h;
  h.mat().read(m);
  return h;
}

Homography aboutCentre(double degrees, double zoom, double tx, double ty) {
  const double t = degrees * std::acos(-1.0) / 180;
  const double a = zoom * std::cos(t), b = zoom * std::sin(t);
  const double cx = 0.5 * (frameWidth - 1), cy = 0.5 * (frameHeight - 1);
  const double m[9] = {a, b, cx + tx - a * cx - b * cy, -b, a, cy + ty + b * cx - a * cy, 0, 0, 1};
  return fromArray(m);
}

// Fits the model to the four corners mapped by `truth` and then moved by 0.3 to 1 px each.
Homography perturbed(const Homography& truth, bool projective, double scale,
                     std::mt19937& generator) {
  std::uniform_real_distribution<double> unit(0, 1);
  libNumerics::ComputeH fit(projective ? libNumerics::ComputeH::Projective
                                       : libNumerics::ComputeH::Similarity);
  for (double cx : {0.0, frameWidth - 1.0})
    for (double cy : {0.0, frameHeight - 1.0}) {
      double x = cx, y = cy;
      truth(x, y);
      const double length = scale * (0.3 + 0.7 * unit(generator)), angle = 6.2832 * unit(generator);
      fit.add(static_cast<float>(cx), static_cast<float>(cy),
              static_cast<float>(x + length * std::cos(angle)),
              static_cast<float>(y + length * std::sin(angle)), 1.0f);
    }
  Homography estimate;
  fit.compute(estimate);
  return estimate;
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: %s PHOTO.pgm similarity|projective [frames] [noise] [gain] [occluder] [scale]\n",
        argv[0]);
    return 1;
  }
  const bool projective = std::string(argv[2]) == "projective";
  const int frames = argc > 3 ? std::atoi(argv[3]) : 30;
  const double noise = argc > 4 ? std::atof(argv[4]) : 0;
  const double gainRange = argc > 5 ? std::atof(argv[5]) : 0;
  const bool occluder = argc > 6 && std::atoi(argv[6]) != 0;
  const double startScale = argc > 7 ? std::atof(argv[7]) : 1;
  if (argc > 9) {
    frameWidth = std::atoi(argv[8]);
    frameHeight = std::atoi(argv[9]);
  }

  try {
    const CImageNdg photo(argv[1], "pgm");
    Plane source{photo.lireHauteur(), photo.lireLargeur(), {}};
    for (int k = 0; k < photo.lireNbPixels(); ++k) source.v.push_back(photo(k));
    const double scale =
        std::max({1.5, (frameWidth + 120.0) / source.width, (frameHeight + 120.0) / source.height});
    Plane world{
        static_cast<int>(source.height * scale), static_cast<int>(source.width * scale), {}};
    for (int i = 0; i < world.height; ++i)
      for (int j = 0; j < world.width; ++j)
        world.v.push_back(source.bicubic((j + 0.5) / scale - 0.5, (i + 0.5) / scale - 0.5));
    const int offsetX = (world.width - frameWidth) / 2, offsetY = (world.height - frameHeight) / 2;
    if (offsetX < 40 || offsetY < 40) throw std::string("photo too small for the frame size");

    std::mt19937 generator(1);
    std::uniform_real_distribution<double> symmetric(-1, 1);
    std::normal_distribution<double> gaussian(0, 1);
    auto render = [&](const Homography& frameToReference, double gain, double offset, int occluderX,
                      int occluderY) {
      CImageNdg frame(frameHeight, frameWidth, -1);
      for (int i = 0; i < frameHeight; ++i)
        for (int j = 0; j < frameWidth; ++j) {
          double x = j, y = i;
          frameToReference(x, y);
          double v = world.bicubic(x + offsetX, y + offsetY);
          if (occluderX >= 0 && i >= occluderY && i < occluderY + 140 && j >= occluderX &&
              j < occluderX + 160)
            v = source.at(i - occluderY + 20, j - occluderX + 20);  // another part of the photo
          v = gain * v + offset + noise * gaussian(generator);
          frame(i, j) = static_cast<unsigned char>(std::clamp(std::round(v), 1.0, 255.0));
        }
      return frame;
    };

    const CImageNdg reference = render(Homography(), 1, 0, -1, -1);
    const RefinementReference prepared(
        reference, CImageNdg(frameHeight, frameWidth, 127),
        projective ? RefineModel::Projective : RefineModel::Similarity);
    std::vector<double> startErrors, refinedErrors, times;
    int accepted = 0, worse = 0;
    std::printf("frame  start_px  refined_px  accepted  ms  reason\n");
    for (int k = 0; k < frames; ++k) {
      Homography truth = aboutCentre(3 * symmetric(generator), 1 + 0.03 * symmetric(generator),
                                     20 * symmetric(generator), 20 * symmetric(generator));
      if (projective) {
        const double p[9] = {
            1, 0, 0, 0, 1, 0, 3e-5 * symmetric(generator), 3e-5 * symmetric(generator), 1};
        const double cx = 0.5 * (frameWidth - 1), cy = 0.5 * (frameHeight - 1);
        const double toCentre[9] = {1, 0, -cx, 0, 1, -cy, 0, 0, 1};
        const double back[9] = {1, 0, cx, 0, 1, cy, 0, 0, 1};
        truth = truth * fromArray(back) * fromArray(p) * fromArray(toCentre);
      }
      const double gain = 1 + gainRange * symmetric(generator);
      const double offset = gainRange * 100 * symmetric(generator);
      const int ox = occluder ? 60 + 14 * k % 400 : -1, oy = occluder ? 40 + 9 * k % 280 : -1;
      const CImageNdg frame = render(truth, gain, offset, ox, oy);
      const Homography estimate = perturbed(truth, projective, startScale, generator);

      const auto start = std::chrono::steady_clock::now();
      const RefinementResult result = refineFrameToReference(prepared, frame, estimate);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      const double before = cornerDistance(estimate, truth, frameWidth, frameHeight);
      const double after = cornerDistance(result.frameToReference, truth, frameWidth, frameHeight);
      startErrors.push_back(before);
      refinedErrors.push_back(after);
      times.push_back(ms);
      accepted += result.accepted;
      worse += after > before;
      std::printf("%5d  %8.4f  %10.4f  %8d  %5.1f  %s\n", k + 2, before, after, result.accepted, ms,
                  result.reason.c_str());
    }
    std::printf(
        "median start %.4f px (worst %.4f); median refined %.4f px (worst %.4f); accepted %d/%d; "
        "worse %d; median %.1f ms\n",
        median(startErrors), *std::max_element(startErrors.begin(), startErrors.end()),
        median(refinedErrors), *std::max_element(refinedErrors.begin(), refinedErrors.end()),
        accepted, frames, worse, median(times));
  } catch (const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  return 0;
}
