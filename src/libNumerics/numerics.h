#pragma once

// Linear algebra on libNumerics matrices: LU solve, SVD, and Levenberg-Marquardt minimization.

#include <vector>

#include "libNumerics/matrix.h"

namespace libNumerics {

double ABS(double x);

// Solves A.X = B by LU decomposition with implicit scaled partial pivoting and
// writes X over B. A is taken by value and decomposed in place. Returns false,
// leaving B as it was, when A has an all-zero row or a zero pivot; there is no
// tolerance, so a nearly singular system is solved.
bool solveLU(matrix<double> A, vector<double>& B);
// Same, with X set to B first.
bool solveLU(const matrix<double>& A, const vector<double>& B, vector<double>& X);

class NumericsException {};
class SvdConvergenceError : public NumericsException {};

// Singular value decomposition A = U.diag(W).V^T of an m x n matrix (Golub-
// Reinsch). U is m x n, V is n x n (not transposed), W holds the n singular
// values, non-negative and in decreasing order.
class SVD {
 public:
  // Throws SvdConvergenceError when a singular value does not converge.
  explicit SVD(const matrix<double>& A);

  const matrix<double>& U() const { return m_U; }
  const matrix<double>& V() const { return m_V; }
  const vector<double>& W() const { return m_W; }

  matrix<double> compose() const;  // U.diag(W).V^T

  static double withSignOf(double a, double b);  // |a| with the sign of b
  static double hypot(double a, double b);       // sqrt(a^2 + b^2) without overflow
  // Plane rotation: (x, y) <- (y.s + x.c, y.c - x.s).
  static void rotate(double& x, double& y, double c, double s);

 private:
  void compute();
  void sort();
  void householderBidiagonal(vector<double>& e, double& norm);
  void accumulateRight(const vector<double>& e);
  void accumulateLeft();
  void diagonalize(vector<double>& e, double norm);

  matrix<double> m_U;
  matrix<double> m_V;
  vector<double> m_W;
};

// One singular value and the column it came from. Orders by decreasing value,
// so that an ascending sort yields decreasing singular values.
class SVDElement {
 public:
  SVDElement(const vector<double>& W, int i);
  bool operator<(const SVDElement& other) const;

  double singularValue;
  int column;
};

// Levenberg-Marquardt least-squares minimizer. A derived class gives the
// model's prediction and its Jacobian; minimize() fits the parameters to data.
class MinLM {
 public:
  static constexpr double DEFAULT_RELATIVE_TOL = 0.001;
  static constexpr double DEFAULT_LAMBDA_INIT = 0.001;
  static constexpr double DEFAULT_LAMBDA_FACT = 10.0;
  static constexpr double EPSILON_KERNEL = 1e-9;

  MinLM();

  // Writes the prediction for parameters P into ymodel (one entry per datum).
  virtual void modelData(const vector<double>& P, vector<double>& ymodel) = 0;
  // Writes the Jacobian of the prediction at P (rows: data, columns: P).
  virtual void modelJacobian(const vector<double>& P, matrix<double>& J) = 0;

  // Improves P in place and returns the root-mean-square residual reached.
  // Stops after maxIters steps, at targetRMSE, or on a relative change of the
  // squared error not above relativeTol.
  double minimize(vector<double>& P, const vector<double>& yData, double targetRMSE, int maxIters);

  // Drops from the system A.x = B the unknowns whose diagonal entry of A is
  // at most EPSILON_KERNEL times the largest one; their indices go to
  // nullCols. When every unknown qualifies nothing is dropped, since an empty
  // system cannot be formed.
  void compress(matrix<double>& A, vector<double>& B);
  // Puts zeros back at the positions dropped by the last compress.
  void uncompress(vector<double>& X);

  int iterations;
  double relativeTol;
  double lambdaInit;
  double lambdaFact;
  std::vector<int> nullCols;

 protected:
  ~MinLM() = default;  // not deleted through the base
};

}  // namespace libNumerics
