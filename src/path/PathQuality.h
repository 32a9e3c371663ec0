#pragma once

#include <vector>

#include "libNumerics/homography.h"

// Quality measures of a stabilized video, after Liu, Yuan, Tan and Sun (SIGGRAPH 2013), plus a
// roughness. Transforms map pixel coordinates (x = column, y = row); frames are width x height.
// Each transform is read at the frame centre: its derivative there and the nearest similarity
// about the centre, so homographies are measured like the similarities they are near.

struct PathQuality {
  double cropping = 1;    // 1: nothing cropped; 0.8: the output shows 0.8 of the frame's width
  double distortion = 1;  // 1: no frame is stretched more one way than the other
  double stability = 1;   // 1: all the output path's motion is slow
  double roughness = 0;   // pixels per frame squared; 0 for a path of constant velocity
};

// Mean over frames of 1 / scale, the scale of frameToOutput[t] (input frame t to output frame t)
// being the square root of its derivative's determinant at the frame centre. 1 for an empty list.
double croppingRatio(const std::vector<libNumerics::Homography>& frameToOutput, int width,
                     int height);

// The least over frames of the ratio smaller / larger of the singular values of frameToOutput's
// derivative at the frame centre: 1 for a similarity, 1 / 1.2 for a zoom of 1.2 along one axis
// only. Singular values rather than eigenvalues, since a rotation's eigenvalues are complex:
// for a symmetric positive derivative the two agree. 1 for an empty list.
double distortionRatio(const std::vector<libNumerics::Homography>& frameToOutput, int width,
                       int height);

// The output path: the similarities between consecutive output frames (nearest to
// outputToFirst[t]^-1 outputToFirst[t + 1] about the centre) chained from output frame 0, each
// sample holding the shift of the output centre (pixels) and the rotation (radians, summed step
// by step so it never wraps).
struct OutputPathSample {
  double x = 0;
  double y = 0;
  double angle = 0;
};
std::vector<OutputPathSample> chainOutputPath(
    const std::vector<libNumerics::Homography>& outputToFirst, int width, int height);

// Share of the energy at frequencies 1 to 5 (cycles over the clip) among all frequencies from 1
// to n / 2, DC left out, for the shift (x and y energies summed) and for the rotation; the mean of
// the two. A series that moves less than 1e-9 counts as still and scores 1.
double stabilityScore(const std::vector<OutputPathSample>& path);

// Mean over frames of the length of the shift's second difference, pixels; 0 below 3 frames.
double roughness(const std::vector<OutputPathSample>& path);
// The same over the second differences centred on frames first..last (0-based; those with a
// neighbour on each side count); 0 when there is none.
double roughness(const std::vector<OutputPathSample>& path, int first, int last);

// All four measures of a rendered path: frameToFirst[t] (input frame t to frame 0) and
// outputToFrame[t] (output pixel to input frame t). Throws a std::string when the lists differ
// in length. A frame whose transform sends the centre to infinity or is singular counts as
// cropping 0 and distortion 0, and as a still step of the output path.
PathQuality measurePathQuality(const std::vector<libNumerics::Homography>& frameToFirst,
                               const std::vector<libNumerics::Homography>& outputToFrame, int width,
                               int height);
