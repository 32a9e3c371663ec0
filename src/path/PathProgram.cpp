#include "path/PathProgram.h"

#include <ClpDualRowDantzig.hpp>
#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#include <CoinFinite.hpp>
#include <CoinPackedMatrix.hpp>
#include <algorithm>
#include <cmath>

namespace {

// Weights of the first, second and third differences. The second difference is the shake a
// viewer sees, so it weighs most: the path then spends the crop window's room on changing its
// velocity as little and as seldom as it can. The third keeps those changes gradual; the first,
// smaller, still makes the path constant wherever the camera is still. (The paper's 10, 1, 100
// follow an intentional motion's curve closely and leave twice the residual shake.)
constexpr double kFirstDifferenceWeight = 3;
constexpr double kSecondDifferenceWeight = 100;
constexpr double kThirdDifferenceWeight = 100;
constexpr std::array<std::array<double, 4>, 3> kDifferenceCoefficients = {
    {{-1, 1, 0, 0}, {1, -2, 1, 0}, {-1, 3, -3, 1}}};

// Proximity bounds on the update's linear part [[a, b], [c, d]]: zoom and rotation within about
// 10%, little skew and anisotropy, so that the output never turns into a distorted close-up.
constexpr double kZoomBound = 0.1;
constexpr double kRotationBound = 0.1;
constexpr double kSkewBound = 0.05;
constexpr double kAnisotropyBound = 0.1;

// The corners keep this much room (pixels, near the centre) inside the sampleable area, so that
// the solver's own tolerance never lets a corner out.
constexpr double kCornerSafety = 1e-3;

// Weight of |path - camera path| on a frame that follows the camera: above the sum of the
// differences' weights on it, so that no smoothing pays for leaving the camera path there.
constexpr double kFollowDataWeight = 1e4;

// Coefficients this small are rounding residue of exact zeros.
constexpr double kNegligible = 1e-12;

}  // namespace

// Rows and columns of a linear program in the form CLP loads: row bounds, column bounds, costs
// and the nonzero elements as (row, column, value) triplets.
class PathProgram::Builder {
 public:
  int addColumn(double lower, double upper, double cost) {
    columnLower_.push_back(lower);
    columnUpper_.push_back(upper);
    costs_.push_back(cost);
    return static_cast<int>(costs_.size()) - 1;
  }

  int addRow(double lower, double upper) {
    rowLower_.push_back(lower);
    rowUpper_.push_back(upper);
    return static_cast<int>(rowLower_.size()) - 1;
  }

  void addElement(int row, int column, double value) {
    if (std::fabs(value) <= kNegligible) return;
    rows_.push_back(row);
    columns_.push_back(column);
    values_.push_back(value);
  }

  // weight * |sum of value * column - target| through two nonnegative slack columns:
  // sum - positive + negative = target.
  void addAbsoluteValue(const int* columns, const double* values, int terms, double target,
                        double weight) {
    const int row = addRow(target, target);
    for (int i = 0; i < terms; i++) addElement(row, columns[i], values[i]);
    addElement(row, addColumn(0, COIN_DBL_MAX, weight), -1);
    addElement(row, addColumn(0, COIN_DBL_MAX, weight), 1);
  }

  void fixColumn(int column, double value) {
    columnLower_[column] = value;
    columnUpper_[column] = value;
  }

  // Returns false unless the solver proves an optimum.
  bool solve(std::vector<double>& solution) const {
    CoinPackedMatrix matrix(true, rows_.data(), columns_.data(), values_.data(),
                            static_cast<CoinBigIndex>(values_.size()));
    matrix.setDimensions(static_cast<int>(rowLower_.size()), static_cast<int>(costs_.size()));
    ClpSimplex model;
    model.setLogLevel(0);
    model.loadProblem(matrix, columnLower_.data(), columnUpper_.data(), costs_.data(),
                      rowLower_.data(), rowUpper_.data());
    // Feasibility to 1e-9 on the scaled rows keeps the corners well inside their safety room;
    // at the default 1e-7 rows were seen to slip past their bounds by 3e-4.
    model.setPrimalTolerance(1e-9);
    // Dantzig's rule (largest infeasibility) takes a few times fewer iterations than steepest
    // edge on these banded programs; presolve removes a fifth of the time more.
    ClpDualRowDantzig dantzig;
    model.setDualRowPivotAlgorithm(dantzig);
    // Equilibrium scaling: the automatic choice (geometric) needs several times the iterations
    // once a projective camera path makes the corner rows pairs of near-opposites.
    model.scaling(1);
    ClpSolve options;
    options.setSolveType(ClpSolve::useDual);
    options.setPresolveType(ClpSolve::presolveOn);
    // The dual simplex usually needs fewer iterations than the program has rows, but on some
    // paths (a zoom with roll) it stalls for several times that many: past that budget the
    // primal simplex, steadier on these programs, solves it again from the start.
    model.setMaximumIterations(model.numberRows());
    model.initialSolve(options);
    model.setMaximumIterations(COIN_INT_MAX);
    if (model.status() == 3) {  // stopped by the budget
      model.allSlackBasis(true);
      options.setSolveType(ClpSolve::usePrimal);
      model.initialSolve(options);
    }
    // The dual simplex may stop short of an optimum, or even report a feasible program
    // infeasible on numerical trouble: the primal simplex goes on from where it stopped.
    if (!model.isProvenOptimal()) model.primal();
    if (!model.isProvenOptimal()) return false;
    const double* values = model.getColSolution();
    solution.assign(values, values + costs_.size());
    return true;
  }

 private:
  std::vector<double> columnLower_, columnUpper_, costs_, rowLower_, rowUpper_, values_;
  std::vector<int> rows_, columns_;
};

PathProgram::PathProgram(const ProgramSettings& settings, const FrameGeometry& geometry)
    : settings_(settings), geometry_(geometry), parameters_(parameterCount(settings.model)) {
  // A unit change of a linear parameter moves the frame's corners by about the half-diagonal.
  const double halfDiagonal = std::hypot(geometry.centreX, geometry.centreY);
  for (int j = 0; j < parameters_; j++) columnScales_[j] = j < 2 ? 1 : halfDiagonal;
}

namespace {

// A constraint on one frame's columns: lower <= coefficients . columns <= upper.
struct FrameRow {
  std::array<double, 6> coefficients{};
  double lower = -COIN_DBL_MAX;
  double upper = COIN_DBL_MAX;
};

// +1 when a and b are the same row, -1 when one is the other negated, 0 otherwise.
int sameRow(const FrameRow& a, const FrameRow& b, int parameters) {
  double largest = 0;
  double sumGap = 0;
  double differenceGap = 0;
  for (int j = 0; j < parameters; j++) {
    largest = std::max({largest, std::fabs(a.coefficients[j]), std::fabs(b.coefficients[j])});
    differenceGap = std::max(differenceGap, std::fabs(a.coefficients[j] - b.coefficients[j]));
    sumGap = std::max(sumGap, std::fabs(a.coefficients[j] + b.coefficients[j]));
  }
  const double tolerance = kNegligible * largest;
  if (differenceGap <= tolerance) return 1;
  if (sumGap <= tolerance) return -1;
  return 0;
}

// Rows with the same or opposite coefficients (the two sides of a corner's coordinate under an
// affine camera path, the update's diagonal under a similarity) become one ranged row: fewer
// rows make a faster simplex.
std::vector<FrameRow> mergedRows(const std::vector<FrameRow>& rows, int parameters) {
  std::vector<FrameRow> merged;
  for (const FrameRow& row : rows) {
    bool found = false;
    for (FrameRow& kept : merged) {
      const int sign = sameRow(kept, row, parameters);
      if (sign == 0) continue;
      kept.lower = std::max(kept.lower, sign > 0 ? row.lower : -row.upper);
      kept.upper = std::min(kept.upper, sign > 0 ? row.upper : -row.lower);
      found = true;
      break;
    }
    if (!found) merged.push_back(row);
  }
  return merged;
}

}  // namespace

void PathProgram::addFrameConstraints(Builder& builder, const FrameTerms& frame,
                                      int firstColumn) const {
  std::vector<FrameRow> rows;
  // Corners: each corner w of the crop window goes to q = L w + t in frame 0 (L, t the path's
  // linear part and shift), then through firstToFrame into frame t, which must hold it.
  const Eigen::Matrix<double, 4, 3> planes = insideHalfPlanes(frame.firstToFrame, geometry_);
  const double halfWidth = settings_.cropRatio * geometry_.centreX;
  const double halfHeight = settings_.cropRatio * geometry_.centreY;
  for (const double cornerX : {-halfWidth, halfWidth}) {
    for (const double cornerY : {-halfHeight, halfHeight}) {
      const Eigen::Vector2d corner(cornerX, cornerY);
      for (int p = 0; p < 4; p++) {
        FrameRow row;
        row.lower = kCornerSafety - planes(p, 2);
        row.coefficients[0] = planes(p, 0);
        row.coefficients[1] = planes(p, 1);
        for (int j = 2; j < parameters_; j++) {
          const Eigen::Vector2d moved = linearBasis(settings_.model, j - 2) * corner;
          row.coefficients[j] = planes.row(p).head<2>().dot(moved) / columnScales_[j];
        }
        rows.push_back(row);
      }
    }
  }
  // Proximity: bounds on the update's linear part pathToUpdate * L, linear in L's parameters;
  // each row is scaled by the columns' scale, like them.
  const double scale = columnScales_[2];
  struct Bound {
    double a, b, c, d;  // weights of the update's elements in the row
    double limit;       // the row lies within centre +- limit
    double centre;
  };
  static constexpr std::array<Bound, 6> kBounds = {{{1, 0, 0, 0, kZoomBound, 1},
                                                    {0, 0, 0, 1, kZoomBound, 1},
                                                    {0, 1, 0, 0, kRotationBound, 0},
                                                    {0, 0, 1, 0, kRotationBound, 0},
                                                    {0, 1, 1, 0, kSkewBound, 0},
                                                    {1, 0, 0, -1, kAnisotropyBound, 0}}};
  for (const Bound& bound : kBounds) {
    FrameRow row;
    row.lower = scale * (bound.centre - bound.limit);
    row.upper = scale * (bound.centre + bound.limit);
    bool empty = true;
    for (int j = 2; j < parameters_; j++) {
      const Eigen::Matrix2d update = frame.pathToUpdate * linearBasis(settings_.model, j - 2);
      row.coefficients[j] = bound.a * update(0, 0) + bound.b * update(0, 1) +
                            bound.c * update(1, 0) + bound.d * update(1, 1);
      empty = empty && std::fabs(row.coefficients[j]) <= kNegligible;
    }
    // Under a similarity the skew and anisotropy of the update are zero whatever the path.
    if (!(empty && row.lower <= 0 && row.upper >= 0)) rows.push_back(row);
  }
  for (const FrameRow& row : mergedRows(rows, parameters_)) {
    const int index = builder.addRow(row.lower, row.upper);
    for (int j = 0; j < parameters_; j++)
      builder.addElement(index, firstColumn + j, row.coefficients[j]);
  }
}

bool PathProgram::solve(const FrameTerms* frames, int count, const std::vector<double>& fixedStart,
                        std::vector<double>& path) const {
  const int k = parameters_;
  const int fixedFrames = static_cast<int>(fixedStart.size()) / k;
  Builder builder;
  for (int column = 0; column < count * k; column++)
    builder.addColumn(-COIN_DBL_MAX, COIN_DBL_MAX, 0);
  for (int column = 0; column < fixedFrames * k; column++)
    builder.fixColumn(column, fixedStart[column] * columnScales_[column % k]);

  const std::array<double, 3> orderWeights = {kFirstDifferenceWeight, kSecondDifferenceWeight,
                                              kThirdDifferenceWeight};
  for (int order = 1; order <= 3; order++) {
    for (int t = 0; t + order < count; t++) {
      for (int j = 0; j < k; j++) {
        std::array<int, 4> columns{};
        for (int m = 0; m <= order; m++) columns[m] = (t + m) * k + j;
        builder.addAbsoluteValue(columns.data(), kDifferenceCoefficients[order - 1].data(),
                                 order + 1, 0, orderWeights[order - 1]);
      }
    }
  }
  for (int t = fixedFrames; t < count; t++) {
    for (int j = 0; j < k; j++) {
      const int column = t * k + j;
      const double one = 1;
      const double weight = frames[t].followCamera ? kFollowDataWeight
                            : j < 2                ? settings_.shiftDataWeight
                                                   : settings_.linearDataWeight;
      builder.addAbsoluteValue(&column, &one, 1, frames[t].cameraParameters[j] * columnScales_[j],
                               weight);
    }
    if (frames[t].constrained) addFrameConstraints(builder, frames[t], t * k);
  }

  std::vector<double> solution;
  if (!builder.solve(solution)) return false;
  path.resize(static_cast<std::size_t>(count) * k);
  for (int column = 0; column < count * k; column++)
    path[column] = solution[column] / columnScales_[column % k];
  return true;
}

bool PathProgram::feasible(const FrameTerms& frame) const {
  Builder builder;
  for (int j = 0; j < parameters_; j++) builder.addColumn(-COIN_DBL_MAX, COIN_DBL_MAX, 0);
  addFrameConstraints(builder, frame, 0);
  std::vector<double> unused;
  return builder.solve(unused);
}
