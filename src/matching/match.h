#pragma once

#include <vector>

#include "features/keyPoint.h"

// One correspondence: (x1, y1) in the first descriptor set's image, (x2, y2) in the second's.
// x is the column and y the row, in pixels of the image the features were extracted from.
struct Match {
  float x1;
  float y1;
  float x2;
  float y2;
};

// Squared Euclidean distance between the 64 values of a and b (no square root). Each sub-region's
// four squared differences are summed in double and added to a single-precision running total.
float euclideanDistance(descriptor* a, descriptor* b);

// Nearest-neighbour ratio test: every descriptor of the first set is paired with its nearest
// same-Laplacian-sign descriptor of the second set when best < 0.36f * second-best (squared
// distances, both starting at 3.0f). Matches follow the order of the first set. The caller owns
// the returned list.
std::vector<Match>* matchDescriptorP(std::vector<descriptor*>* descriptors1,
                                     std::vector<descriptor*>* descriptors2);
std::vector<Match> matchDescriptor(std::vector<descriptor*>* descriptors1,
                                   std::vector<descriptor*>* descriptors2);

// Removes, in place and keeping the survivors' order, every pair of matches i < j where the
// pixel of i's first point (integer parts of x1, y1) is the pixel of j's second point (integer
// parts of x2, y2): such a pixel is used as a source by one match and a target by another.
void cleanMatch(std::vector<Match>* matches);
