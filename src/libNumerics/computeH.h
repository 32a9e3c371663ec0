#pragma once

#include "libNumerics/homography.h"
#include "libNumerics/matrix.h"

namespace libNumerics {

// Least-squares fit of a planar transform that maps the first point (x1, y1)
// of each added pair onto the second (x2, y2). Pairs are folded into the
// normal equations as they come and never stored, so add() is constant time
// and allocation-free and compute() costs the same for any number of pairs.
class ComputeH {
 public:
  // Parameter vectors, in order:
  //   Translation (tx, ty)             Euclidean, Similarity (a, b, tx, ty)
  //   Zoom (s, tx, ty)                 ZoomXY (sx, sy, tx, ty)
  //   Affine (h00, h01, h10, h11, h02, h12)
  //   Projective: Affine's, then (h20, h21); h22 is 1.
  // Euclidean and Similarity map to [[a, b, tx], [-b, a, ty], [0, 0, 1]],
  // Euclidean with a^2 + b^2 = 1.
  enum Type { Translation, Euclidean, Zoom, ZoomXY, Similarity, Affine, Projective };

  // Similarity normalisation p -> s.p + (tx, ty) of one point set.
  struct Normalization {
    double tx;
    double ty;
    double s;
  };

  explicit ComputeH(Type type);
  ~ComputeH() = default;

  static int size(Type type);       // number of parameters
  static Type restrict(Type type);  // the next simpler model

  void clear();

  // Folds one correspondence (x1, y1) -> (x2, y2) with weight w into the sums.
  // The float arguments enter some terms in single precision on purpose:
  // results depend on it.
  void add(float x1, float y1, float x2, float y2, float w);
  // The accumulation of the models with at most four parameters (Translation
  // to Similarity); for Affine and Projective it adds nothing.
  void add_4parameters(float x1, float y1, float x2, float y2, float w);

  // Writes the least-squares transform into H and returns the total weight;
  // returns 0 and leaves H untouched when the system cannot be solved. The
  // sums are not changed, so more pairs may be added afterwards.
  float compute(Homography& H) const;

  float weight() const;  // sum of the weights added
  // Weighted squared residual of the parameter vector p (or of H's).
  float q_error(const vector<double>& p) const;
  float q_error(const Homography& H) const;

  void wrap(Homography& H, const vector<double>& p) const;
  void unwrap(const Homography& H, vector<double>& p) const;

  // Euclidean: best rotation under a^2 + b^2 = 1, in closed form.
  bool compute_rotation(vector<double>& p) const;
  // Projective: rewrites the work copies A (upper triangle) and p of the
  // normal equations for the normalised pairs; Nt gets the normalisation of
  // the second points, Ns that of the first.
  bool normalize(Normalization& Nt, matrix<double>& A, vector<double>& p, Normalization& Ns) const;
  // Projective: turns the solution on normalised points back into the
  // transform between the points as added, with H(2,2) = 1.
  static bool de_normalize(const Normalization& Nt, vector<double>& p, const Normalization& Ns);

  // Read access to the normal equations E(p) = En + p^T.Ann.p - 2.Bn^T.p:
  // Ann is n x n with row stride n, upper triangle only.
  const double* normalMatrix() const { return Ann; }
  const double* rightHandSide() const { return Bn; }
  double constantTerm() const { return En; }

 private:
  double& ann(int i, int j) { return Ann[i * n + j]; }
  double ann(int i, int j) const { return Ann[i * n + j]; }
  int translationIndex() const;  // position of tx in the parameter vector

  Type type;
  int n;
  double Ann[64] = {};
  double Bn[8] = {};
  double En = 0;
};

}  // namespace libNumerics
