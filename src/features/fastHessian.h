#pragma once

#include <memory>
#include <vector>

#include "features/image.h"
#include "features/keyPoint.h"
#include "image/CImageNdg.h"

// Fast-Hessian detector. Finds blob keypoints of the working image over four octaves of box-filter
// Hessian responses, refines them to sub-pixel position and scale, orients them, appends them to
// `points` (the caller owns them) in the order octave, interval, row, column, and returns a new
// vector with one new descriptor per element of `points`, in that order (the caller owns both).
// Keypoint positions are in working-image pixels, x the column and y the row.
//
// Masked variant: a sample position whose mask pixel (row, column) is 0 keeps response 0 and
// sign 0 at every interval; mask pixels outside the mask's own size count as 0.
std::vector<descriptor*>* getKeyPoints(const image* img, std::vector<keyPoint*>* points,
                                       float threshold, CImageNdg mask);
std::vector<descriptor*>* getKeyPoints(const image* img, std::vector<keyPoint*>* points,
                                       float threshold);

// The threshold-free part of a detection on one working image, done once: the integral table
// and every response maximum of the four octaves that survives sub-pixel refinement, with its
// response. A threshold only decides which of these become keypoints (response above it), so
// one object answers any number of thresholds without filtering the image again.
class fastHessian {
 public:
  // Keeps the maxima whose response exceeds lowestThreshold; queries must use a threshold at
  // least as high. mask as for getKeyPoints, or nullptr; it is read here only.
  fastHessian(const image* img, const CImageNdg* mask, float lowestThreshold);

  // Number of keypoints getKeyPoints finds at this threshold, without orienting or describing.
  int countKeyPoints(float threshold) const;

  // Exactly what the free getKeyPoints gives for the same image, mask and threshold.
  std::vector<descriptor*>* getKeyPoints(std::vector<keyPoint*>* points, float threshold) const;

 private:
  struct candidate {
    double x;  // refined position and scale, as the keypoint gets them
    double y;
    double scale;
    double response;  // of the unrefined maximum, compared with the threshold
    bool laplacianSign;
  };

  void findCandidates(const image* img, const CImageNdg* mask, float lowestThreshold);

  std::unique_ptr<imageIntegral> table;
  std::vector<candidate> candidates;  // in detection order: octave, interval, row, column
};

// True when response map i at (x, y) exceeds the threshold and all 26 neighbours in maps
// i - 1, i and i + 1 strictly.
bool isMaximum(image** maps, int x, int y, int i, float threshold);

// Fits a quadratic to the 3 x 3 x 3 neighbourhood of (x, y) in map i and, when the extremum lies
// less than one sample away in x, y and scale, writes its working-image position (half a pixel
// added to the box centre) and scale 0.4 * interpolated lobe length. s is the octave's sampling
// step and step its interval step.
bool interpolationScaleSpace(image** maps, int x, int y, int i, double& px, double& py,
                             double& pscale, int s, int step);

// Orients the keypoint at (x, y) and appends it to points.
void addKeyPoint(const imageIntegral* I, double x, double y, bool laplacianSign, double scale,
                 std::vector<keyPoint*>* points);
