#pragma once

#include <cstdint>
#include <vector>

#include "libNumerics/homography.h"

// Zoom of the output about the frame centre. An output frame has the input's size; at zoom z its
// pixel u (x = column, y = row, pixel centres at whole numbers) shows the stabilized point
// c + (u - c) / z, c = ((width - 1) / 2, (height - 1) / 2): zoom 1.25 shows the centred window of
// 0.8 times the frame's size. An input frame's sampleable area is
// [borderMargin, width - 1 - borderMargin] x [borderMargin, height - 1 - borderMargin], edges
// included.

// outputToFrame = stabilizedToFrame after the zoom: maps an output pixel to the input frame
// position it is sampled from.
libNumerics::Homography outputToFrameAtZoom(const libNumerics::Homography& stabilizedToFrame,
                                            int width, int height, double zoom);

// Output pixels (of width x height) that outputToFrame sends outside the sampleable area, or
// across the line at infinity from the output centre. A map with a non-finite element, or one
// that sends the output centre to infinity, leaves every pixel uncovered.
std::uint64_t uncoveredPixels(const libNumerics::Homography& outputToFrame, int width, int height,
                              double borderMargin);

struct ZoomCoverage {
  double zoom = 1;                    // in [1, maxZoom]
  std::uint64_t uncoveredPixels = 0;  // over all frames at that zoom; 0 unless capped
};

// The least zoom >= 1 at which every output pixel of every frame samples its input frame's
// sampleable area, given each frame's update stabilizedToFrame (stabilized coordinates to the
// frame's). Past maxZoom (>= 1) the zoom is maxZoom and the uncovered pixels at it are counted.
// Only the four corners of each frame decide, as a frame's covered part of the output is convex.
// The zoom is raised by one part in 1e9 above the exact bound, so that rounding in the warp
// never puts a pixel on the edge of the covered area a hair outside it.
//
// For an automatic zoom: smooth the path with the crop window of the largest zoom allowed
// (cropRatio = 1 / maxZoom), then render at the zoom this returns for the updates, which is at
// most that and often less, since the path keeps the window near the centre where it can (or,
// frame by frame, at easedZoom of leastZoomOfFrames, below).
ZoomCoverage leastCoveringZoom(const std::vector<libNumerics::Homography>& stabilizedToFrame,
                               int width, int height, double borderMargin, double maxZoom);

// Each frame's least zoom >= 1 as above (infinity for a frame that no zoom covers).
std::vector<double> leastZoomOfFrames(const std::vector<libNumerics::Homography>& stabilizedToFrame,
                                      int width, int height, double borderMargin);

// A zoom per frame at least least[t] everywhere, that changes smoothly: least dilated over
// 2 * easeFrames frames on each side, then averaged twice over easeFrames on each side (the
// averages of a dilation never fall below what they dilate). A constant list is kept as it is;
// where the least zoom falls for long enough (frames that follow the camera and need none), the
// zoom eases down to it and back up over about 4 * easeFrames frames. easeFrames >= 0.
std::vector<double> easedZoom(const std::vector<double>& least, int easeFrames);
