/*
 * Turns the two numeric choices of a run into a keypoint count band and a transform model.
 */
#include "registration/RunParameters.h"

CountBand countBandLimits(int band) {
  static const CountBand kBands[3] = {{300, 500}, {1000, 2000}, {3000, 5000}};
  return kBands[band];
}

libNumerics::TransformModel transformModelOf(int transformChoice) {
  return transformChoice == 1 ? libNumerics::TransformModel::Similarity
                              : libNumerics::TransformModel::Projective;
}
