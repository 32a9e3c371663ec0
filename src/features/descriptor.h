#pragma once

#include <vector>

#include "features/image.h"
#include "features/keyPoint.h"

// One new descriptor per keypoint, in the order of `points`; then deletes the integral image I.
// The caller owns the returned vector and its descriptors; `points` is left unchanged.
std::vector<descriptor*>* getDescriptor(imageIntegral* I, std::vector<keyPoint*>* points);

// The same descriptors without taking the table, for a table that serves several detections.
std::vector<descriptor*>* makeDescriptors(const imageIntegral* I,
                                          const std::vector<keyPoint*>* points);

// The 64 values of keypoint p: Haar responses of lobe fround(scale) on a 20 x 20 grid spaced
// `scale` pixels apart and turned by the orientation, Gaussian weighted (sigma 3.3 samples),
// summed over 4 x 4 sub-regions and scaled to unit norm (all zero when the norm is 0). The
// descriptor owns a copy of p. Box corners beyond the padded table are clamped into it, so
// samples past the padding read the table's edge, whatever the position. Scale and orientation
// must be finite, the scale far below 2^30.
descriptor* makeDescriptor(const imageIntegral* I, const keyPoint* p);
