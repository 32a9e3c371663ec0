/*
 * Converts between a path's parameter array and its matrix, building the linear part as a weighted
 * sum of basis matrices so that it stays linear in the parameters, as the linear program's rows
 * need.
 */
#include "path/PathModel.h"

int parameterCount(PathModel model) { return model == PathModel::Similarity ? 4 : 6; }

Eigen::Matrix2d linearBasis(PathModel model, int i) {
  Eigen::Matrix2d basis = Eigen::Matrix2d::Zero();
  if (model == PathModel::Similarity) {
    if (i == 0) return Eigen::Matrix2d::Identity();
    basis(0, 1) = -1;
    basis(1, 0) = 1;
    return basis;
  }
  // Elements go row by row, so i = 2 sets (1, 0); nearestParameters must write the same order.
  basis(i / 2, i % 2) = 1;
  return basis;
}

Eigen::Matrix3d pathMatrix(PathModel model, const double* params) {
  Eigen::Matrix3d map = Eigen::Matrix3d::Identity();
  map(0, 2) = params[0];
  map(1, 2) = params[1];
  Eigen::Matrix2d linear = Eigen::Matrix2d::Zero();
  for (int i = 0; i + 2 < parameterCount(model); i++)
    linear += params[i + 2] * linearBasis(model, i);
  map.topLeftCorner<2, 2>() = linear;
  return map;
}

void nearestParameters(PathModel model, const LocalAffine& affine, double* params) {
  params[0] = affine.shift.x();
  params[1] = affine.shift.y();
  const Eigen::Matrix2d& m = affine.linear;
  if (model == PathModel::Similarity) {
    // Least-squares fit over the four elements: [[1.2, -0.1], [0.3, 1]] gives a = 1.1, b = 0.2.
    params[2] = 0.5 * (m(0, 0) + m(1, 1));
    params[3] = 0.5 * (m(1, 0) - m(0, 1));
    return;
  }
  params[2] = m(0, 0);
  params[3] = m(0, 1);
  params[4] = m(1, 0);
  params[5] = m(1, 1);
}
