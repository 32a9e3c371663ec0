#pragma once

#include <memory>
#include <vector>

#include "features/fastHessian.h"
#include "features/image.h"
#include "features/keyPoint.h"
#include "image/CImageNdg.h"

// Keypoints and descriptors of one detection, released together.
class FeatureSet {
 public:
  FeatureSet() = default;
  FeatureSet(FeatureSet&& other) noexcept;
  FeatureSet& operator=(FeatureSet&& other) noexcept;
  FeatureSet(const FeatureSet&) = delete;
  FeatureSet& operator=(const FeatureSet&) = delete;
  ~FeatureSet();

  // Detects on a normalized working image with its own copy of the level mask.
  static FeatureSet detect(const image& working, float threshold, const CImageNdg& levelMask);
  // The same detection from responses already computed for the working image and level mask.
  static FeatureSet detect(const fastHessian& responses, float threshold);

  int size() const { return descriptors_ ? static_cast<int>(descriptors_->size()) : 0; }
  std::vector<descriptor*>* descriptors() const { return descriptors_; }

 private:
  void release();

  std::vector<keyPoint*> keypoints_;
  std::vector<descriptor*>* descriptors_ = nullptr;
};

// The pyramid level `level` of a frame (or mask) as 8-bit pixels: the frame cast to doubles,
// reduced by a 3-level Gaussian pyramid (5 taps, sigma 1) and truncated back into 0..255.
CImageNdg pyramidLevel(const CImageNdg& frame, int level);

// The working image of a level image, stretched to 0..255.
std::unique_ptr<image> workingImage(const CImageNdg& levelImage);
