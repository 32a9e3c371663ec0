/*
 * Owns the heap-allocated keypoints and descriptors that a detector fills in, and prepares images
 * at a chosen pyramid level. Both detect calls build a local set and return it by value; moving
 * transfers the pointers and empties the source, so release deletes each object once. pyramidLevel
 * reduces a frame, and workingImage builds a normalised image from its pixels.
 */
#include "registration/FeatureSet.h"

#include <memory>
#include <utility>

#include "image/CImageDouble.h"

FeatureSet::FeatureSet(FeatureSet&& other) noexcept
    : keypoints_(std::move(other.keypoints_)), descriptors_(other.descriptors_) {
  other.keypoints_.clear();
  other.descriptors_ = nullptr;
}

FeatureSet& FeatureSet::operator=(FeatureSet&& other) noexcept {
  if (this != &other) {
    // What this set already holds must be freed before its pointers are overwritten.
    release();
    keypoints_ = std::move(other.keypoints_);
    descriptors_ = other.descriptors_;
    other.keypoints_.clear();
    other.descriptors_ = nullptr;
  }
  return *this;
}

FeatureSet::~FeatureSet() { release(); }

void FeatureSet::release() {
  for (keyPoint* point : keypoints_) delete point;
  keypoints_.clear();
  // descriptors_ is null in a moved-from set; resetting it below lets release run again without a
  // second delete.
  if (descriptors_) {
    for (descriptor* d : *descriptors_) delete d;
    delete descriptors_;
    descriptors_ = nullptr;
  }
}

FeatureSet FeatureSet::detect(const image& working, float threshold, const CImageNdg& levelMask) {
  FeatureSet features;
  features.descriptors_ = getKeyPoints(&working, &features.keypoints_, threshold, levelMask);
  return features;
}

FeatureSet FeatureSet::detect(const fastHessian& responses, float threshold) {
  FeatureSet features;
  features.descriptors_ = responses.getKeyPoints(&features.keypoints_, threshold);
  return features;
}

CImageNdg pyramidLevel(const CImageNdg& frame, int level) {
  // Level 0 is the cast image itself, and truncating whole numbers 0..255 gives the bytes back.
  if (level == 0) return frame;
  return CImageDouble::niveauPyramide(frame, level, 5, 1.0).toNdg("defaut");
}

std::unique_ptr<image> workingImage(const CImageNdg& levelImage) {
  auto working = std::make_unique<image>(levelImage.lireLargeur(), levelImage.lireHauteur(),
                                         levelImage.lireData());
  working->normalizeImage();
  return working;
}
