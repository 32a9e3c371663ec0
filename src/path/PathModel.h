#pragma once

#include <Eigen/Core>

#include "path/FrameGeometry.h"

// The family of transforms the smoothed path is made of. Its parameters, in centred coordinates,
// are the shift (tx, ty) of the centre followed by those of the 2x2 linear part:
//   Similarity: (a, b) with linear part [[a, -b], [b, a]]   (4 parameters)
//   Affine:     (a, b, c, d) with linear part [[a, b], [c, d]]   (6 parameters)
enum class PathModel { Similarity, Affine };

int parameterCount(PathModel model);

// Linear part per unit of linear parameter i (0-based, after the shift).
Eigen::Matrix2d linearBasis(PathModel model, int i);

// The centred map of the parameters params[0 .. parameterCount).
Eigen::Matrix3d pathMatrix(PathModel model, const double* params);

// The parameters of the model nearest to an affine map: the shift, and for a similarity the
// rotation-and-zoom part of the linear part (the mean of its diagonal, half the difference of its
// off-diagonal elements).
void nearestParameters(PathModel model, const LocalAffine& affine, double* params);
