/*
 * Fits a plane transform by least squares from running sums instead of stored pairs. add() folds
 * weighted pairs into Ann, Bn and En; compute() works on copies of these, so adding can go on
 * afterwards. The Euclidean model is solved in closed form by compute_rotation(), the others by
 * solveLU(), with normalize() before it and de_normalize() after it for the projective one. wrap()
 * and unwrap() convert between parameter vector and 3x3 matrix, and q_error() evaluates a
 * candidate from the same sums.
 */
#include "libNumerics/computeH.h"

#include <cmath>

#include "libNumerics/numerics.h"

namespace libNumerics {

namespace {

// Degeneracy threshold of the rigid and projective solvers: the float
// constant 0.001 widened to double.
const double kDegenerate = static_cast<double>(0.001f);

}  // namespace

ComputeH::ComputeH(Type type) : type(type), n(size(type)) {
  En = 0;
  clear();
}

int ComputeH::size(Type type) {
  switch (type) {
    case Translation:
      return 2;
    case Euclidean:
      return 4;
    case Zoom:
      return 3;
    case ZoomXY:
    case Similarity:
      return 4;
    case Affine:
      return 6;
    case Projective:
      return 8;
  }
  return 8;
}

// Translation restricts to itself, so a loop stepping down must stop there: Projective, Affine,
// Similarity, Zoom, Translation.
ComputeH::Type ComputeH::restrict(Type type) {
  switch (type) {
    case Translation:
    case Euclidean:
    case Zoom:
      return Translation;
    case ZoomXY:
    case Similarity:
      return Zoom;
    case Affine:
      return Similarity;
    case Projective:
      return Affine;
  }
  return Affine;
}

void ComputeH::clear() {
  for (int i = 0; i < n * n; i++) Ann[i] = 0;
  for (int i = 0; i < n; i++) Bn[i] = 0;
  En = 0;
}

// Products of floats below are single precision; a double factor (wd) or an
// explicit cast widens the rest of the term.
void ComputeH::add(float x1, float y1, float x2, float y2, float w) {
  if (type != Affine && type != Projective) {
    add_4parameters(x1, y1, x2, y2, w);
    return;
  }
  const float x = x1, y = y1, X = x2, Y = y2;
  const double wd = w;

  const float xx = x * x, xy = x * y, yy = y * y;
  const float wx = w * x, wy = w * y;
  // Each pair gives X = h00 x + h01 y + h02 and Y = h10 x + h11 y + h12. The first touches
  // parameters 0, 1, 4 and the second 2, 3, 5, so both blocks receive the same terms.
  ann(0, 0) += wd * xx;
  ann(2, 2) += wd * xx;
  ann(0, 1) += wd * xy;
  ann(2, 3) += wd * xy;
  ann(1, 1) += wd * yy;
  ann(3, 3) += wd * yy;
  ann(0, 4) += wx;
  ann(2, 5) += wx;
  ann(1, 4) += wy;
  ann(3, 5) += wy;
  ann(4, 4) += wd;
  ann(5, 5) += wd;
  Bn[0] += w * x * X;
  Bn[1] += w * y * X;
  Bn[2] += w * x * Y;
  Bn[3] += w * y * Y;
  Bn[4] += w * X;
  Bn[5] += w * Y;

  if (type == Projective) {
    const double xX = x * X, yX = y * X, xY = x * Y, yY = y * Y;
    const double wxd = wx, wyd = wy;
    // Multiplying by the denominator keeps the equations linear: h00 x + h01 y + h02 - h20 xX -
    // h21 yX = X. Hence the minus signs, and a residual that is algebraic, not the distance
    // between points.
    ann(0, 6) -= wxd * xX;
    ann(0, 7) -= wxd * yX;
    ann(1, 6) -= wyd * xX;
    ann(1, 7) -= wyd * yX;
    ann(2, 6) -= wxd * xY;
    ann(2, 7) -= wxd * yY;
    ann(3, 6) -= wyd * xY;
    ann(3, 7) -= wyd * yY;
    ann(4, 6) -= wd * xX;
    ann(4, 7) -= wd * yX;
    ann(5, 6) -= wd * xY;
    ann(5, 7) -= wd * yY;
    ann(6, 6) += (xY * xY + xX * xX) * wd;
    ann(6, 7) += (xY * yY + xX * yX) * wd;
    ann(7, 7) += (yY * yY + yX * yX) * wd;
    Bn[6] -= (static_cast<double>(Y) * xY + static_cast<double>(X) * xX) * wd;
    Bn[7] -= (static_cast<double>(Y) * yY + static_cast<double>(X) * yX) * wd;
  }
  En += (Y * Y + X * X) * w;
}

void ComputeH::add_4parameters(float x1, float y1, float x2, float y2, float w) {
  const float x = x1, y = y1, X = x2, Y = y2;
  const double wd = w;
  switch (type) {
    case Translation:
      ann(0, 0) += wd;
      ann(1, 1) += wd;
      // The right-hand side is the displacement, so En holds squared displacements here and not
      // squared second points.
      Bn[0] += (X - x) * w;
      Bn[1] += (Y - y) * w;
      En += ((Y - y) * (Y - y) + (X - x) * (X - x)) * w;
      break;
    case Euclidean:
    case Similarity:
      En += (Y * Y + X * X) * w;
      ann(0, 0) += (y * y + x * x) * w;
      ann(1, 1) += (y * y + x * x) * w;
      // The columns of a and b are (x, y) and (y, -x), orthogonal for each pair, so ann(0, 1)
      // stays 0 and is not updated.
      ann(0, 2) += w * x;
      ann(0, 3) += w * y;
      Bn[0] += (y * Y + x * X) * w;
      ann(1, 2) += w * y;
      ann(1, 3) -= w * x;
      Bn[1] += (y * X - x * Y) * w;
      ann(2, 2) += wd;
      ann(3, 3) += wd;
      Bn[2] += w * X;
      Bn[3] += w * Y;
      break;
    case Zoom:
      En += (Y * Y + X * X) * w;
      ann(0, 0) += (y * y + x * x) * w;
      ann(0, 1) += w * x;
      ann(0, 2) += w * y;
      Bn[0] += (y * Y + x * X) * w;
      ann(1, 1) += wd;
      ann(2, 2) += wd;
      Bn[1] += w * X;
      Bn[2] += w * Y;
      break;
    case ZoomXY:
      En += (Y * Y + X * X) * w;
      ann(0, 0) += w * x * x;
      ann(0, 2) += w * x;
      Bn[0] += w * x * X;
      ann(1, 1) += w * y * y;
      ann(1, 3) += w * y;
      Bn[1] += w * y * Y;
      ann(2, 2) += wd;
      ann(3, 3) += wd;
      Bn[2] += w * X;
      Bn[3] += w * Y;
      break;
    case Affine:
    case Projective:
      break;
  }
}

float ComputeH::compute(Homography& H) const {
  vector<double> p(n);
  p.read(Bn);
  if (type == Euclidean) {
    if (!compute_rotation(p)) return 0;
  } else {
    matrix<double> A(n, n);
    A.read(Ann);
    Normalization Nt, Ns;
    if (type == Projective && !normalize(Nt, A, p, Ns)) return 0;
    // solveLU() reads the full matrix, but only the upper triangle has been accumulated or
    // rewritten, so this has to follow normalize().
    A.symUpper();
    if (!solveLU(A, p)) return 0;
    if (type == Projective && !de_normalize(Nt, p, Ns)) return 0;
  }
  wrap(H, p);
  return weight();
}

float ComputeH::weight() const {
  // The diagonal entry of ty is the plain sum of weights. ty is the last parameter except in
  // Projective, where h20 and h21 follow it, hence entry (5, 5).
  const int k = type == Projective ? 6 : n;
  return static_cast<float>(ann(k - 1, k - 1));
}

float ComputeH::q_error(const vector<double>& p) const {
  // Off-diagonal terms count twice because only the upper triangle is stored. For Translation with
  // the pair (0, 0) -> (3, 4) of weight 1 and p = (3, 4): 25 + 16 + 9 - 32 - 18 = 0.
  double E = En;
  for (int i = n - 1; i >= 0; i--) E += p(i) * (p(i) * ann(i, i));
  for (int i = n - 1; i >= 0; i--) {
    E -= Bn[i] * 2 * p(i);
    for (int j = n - 1; j > i; j--) E += p(j) * (ann(i, j) * 2 * p(i));
  }
  return static_cast<float>(E);
}

float ComputeH::q_error(const Homography& H) const {
  vector<double> p(n);
  unwrap(H, p);
  return q_error(p);
}

int ComputeH::translationIndex() const {
  switch (type) {
    case Translation:
      return 0;
    case Zoom:
      return 1;
    case Euclidean:
    case ZoomXY:
    case Similarity:
      return 2;
    case Affine:
    case Projective:
      return 4;
  }
  return 4;
}

void ComputeH::wrap(Homography& H, const vector<double>& p) const {
  matrix<double>& h = H.mat();
  h(0, 0) = type == Translation ? 1 : p(0);
  const bool hasRotation =
      type == Euclidean || type == Similarity || type == Affine || type == Projective;
  h(0, 1) = hasRotation ? p(1) : 0;
  // Models with up to four parameters have opposite off-diagonal entries, zero without rotation,
  // and equal diagonal entries except in ZoomXY.
  if (n < 6) {
    h(1, 0) = -h(0, 1);
    h(1, 1) = type == ZoomXY ? p(1) : h(0, 0);
  } else {
    h(1, 0) = p(2);
    h(1, 1) = p(3);
  }
  const int t = translationIndex();
  h(0, 2) = p(t);
  h(1, 2) = p(t + 1);
  h(2, 0) = type == Projective ? p(6) : 0;
  h(2, 1) = type == Projective ? p(7) : 0;
  h(2, 2) = 1;
}

void ComputeH::unwrap(const Homography& H, vector<double>& p) const {
  // Only the entries the model owns are read, so H must already have the model's form and H(2, 2)
  // = 1.
  const matrix<double>& h = H.mat();
  switch (type) {
    case Translation:
      break;
    case Zoom:
      p(0) = h(0, 0);
      break;
    case ZoomXY:
      p(0) = h(0, 0);
      p(1) = h(1, 1);
      break;
    case Euclidean:
    case Similarity:
      p(0) = h(0, 0);
      p(1) = h(0, 1);
      break;
    case Affine:
    case Projective:
      p(0) = h(0, 0);
      p(1) = h(0, 1);
      p(2) = h(1, 0);
      p(3) = h(1, 1);
      break;
  }
  const int t = translationIndex();
  p(t) = h(0, 2);
  p(t + 1) = h(1, 2);
  if (type == Projective) {
    p(6) = h(2, 0);
    p(7) = h(2, 1);
  }
}

bool ComputeH::compute_rotation(vector<double>& p) const {
  const double W = ann(3, 3);
  const double Sx = ann(0, 2), Sy = ann(0, 3);
  const double SX = Bn[2], SY = Bn[3];
  const double C = Bn[0], S = Bn[1];
  if (W <= 0) return false;
  // u and v are W times the correlation sums about the centroids. Under a^2 + b^2 = 1 the error is
  // least where a u + b v is greatest, at (u, v) / e. The pairs (1, 0) -> (0, -1) and (-1, 0) ->
  // (0, 1) give u = 0, v = 4, so a = 0, b = 1.
  const double u = C * W - SX * Sx - Sy * SY;
  const double v = S * W - SX * Sy + Sx * SY;
  const double e = std::sqrt(v * v + u * u);
  if (e < kDegenerate) return false;

  vector<double> best(4);
  const double kPlus = (Sy * Sy + Sx * Sx + e) / W;
  best(0) = u / e;
  best(1) = v / e;
  // This is (SX - a Sx - b Sy) / W multiplied out: the translation that takes one centroid onto
  // the other.
  best(2) = (C * (-Sx) - S * Sy + SX * kPlus) / e;
  best(3) = (-Sy * C + S * Sx + SY * kPlus) / e;
  const float E1 = q_error(best);

  // The opposite rotation, kept only if rounding made it the better one.
  vector<double> opposite(4);
  // Replacing e by -e in the formulas above gives the other stationary point.
  const double kMinus = (Sy * Sy + Sx * Sx - e) / W;
  opposite(0) = -best(0);
  opposite(1) = -best(1);
  opposite(2) = -(SX * kMinus + (C * (-Sx) - S * Sy)) / e;
  opposite(3) = -(SY * kMinus + (-Sy * C + S * Sx)) / e;
  const float E2 = q_error(opposite);

  p = E2 < E1 ? opposite : best;
  return true;
}

bool ComputeH::normalize(Normalization& Nt, matrix<double>& A, vector<double>& p,
                         Normalization& Ns) const {
  const double W = A(5, 5);
  if (W < kDegenerate) return false;
  const double r = 1 / W;

  // D1 is the weighted squared spread of the first points about their centroid, near zero when
  // they coincide. s1 makes their mean squared distance 2: for (0, 0) and (4, 0) with weight 1, D1
  // = 16 - 16 / 2 = 8, s1 = 0.707 and the points land at -1.414 and 1.414.
  const double D1 = (A(1, 1) + A(0, 0)) - (A(1, 4) * A(1, 4) + A(0, 4) * A(0, 4)) * r;
  if (D1 < kDegenerate) return false;
  const double s1 = std::sqrt((W + W) / D1);
  Ns.tx = -r * s1 * A(0, 4);
  Ns.ty = -r * s1 * A(1, 4);
  Ns.s = s1;

  const double D2 = En - (p(5) * p(5) + p(4) * p(4)) * r;
  if (D2 < kDegenerate) return false;
  const double s2 = std::sqrt((W + W) / D2);
  Nt.tx = -r * s2 * p(4);
  Nt.ty = -r * s2 * p(5);
  Nt.s = s2;

  // Values before the rewrite.
  const double p0 = p(0), p1 = p(1), p2 = p(2), p3 = p(3), p6 = p(6), p7 = p(7);
  // The new A(0, 6) needs the old A(0, 0), which is overwritten before it, so the old entries are
  // copied first.
  const double A00 = A(0, 0), A01 = A(0, 1), A11 = A(1, 1);
  const double A06 = A(0, 6), A07 = A(0, 7), A17 = A(1, 7);
  const double A26 = A(2, 6), A27 = A(2, 7), A37 = A(3, 7);
  const double A66 = A(6, 6), A67 = A(6, 7), A77 = A(7, 7);

  const double t1x = Ns.tx, t1y = Ns.ty, t2x = Nt.tx, t2y = Nt.ty;
  const double K = s1 * s2;
  const double T = t2x * t2x + t2y * t2y;
  const double s1Sq = s1 * s1, s2Sq = s2 * s2;

  // Expanding the sum of w x' X' with x' = s1 x + t1x and X' = s2 X + t2x leaves just these two
  // terms, since s1 times the sum of w x is -t1x W and s2 times the sum of w X is -t2x W.
  const double q0 = p0 * K - t1x * W * t2x;
  const double q1 = p1 * K - t1y * W * t2x;
  const double q2 = p2 * K - t1x * W * t2y;
  const double q3 = p3 * K - t1y * W * t2y;
  // The 2 in T - 2 is the mean squared distance that s2 gives the second points; it changes if the
  // choice of s2 does.
  const double q6 = (s2 * p6 - 2 * (t2y * p2 + t2x * p0)) * K + t1x * W * (T - 2);
  const double q7 = (s2 * p7 - 2 * (t2y * p3 + t2x * p1)) * K + t1y * W * (T - 2);
  p(0) = q0;
  p(1) = q1;
  p(2) = q2;
  p(3) = q3;
  // Both centroids are now at the origin, so sums of a single coordinate vanish, here and in A(0,
  // 4), A(1, 4), A(2, 5) and A(3, 5). A(4, 4) and A(5, 5) keep W.
  p(4) = 0;
  p(5) = 0;
  p(6) = q6;
  p(7) = q7;

  A(0, 0) = A00 * s1Sq - t1x * W * t1x;
  A(0, 1) = A01 * s1Sq - t1x * W * t1y;
  A(0, 4) = 0;
  A(0, 6) = s1 * (A06 * K - t2x * s1 * A00 - t1x * s2 * p0) + t1x * (t1x * W * t2x) - q0 * t1x;
  A(0, 7) = s1 * (A07 * K - t2x * s1 * A01 - t1x * s2 * p1) + t1y * (t1x * W * t2x) - q0 * t1y;
  A(1, 1) = A11 * s1Sq - t1y * W * t1y;
  A(1, 4) = 0;
  A(1, 6) = A(0, 7);
  A(1, 7) = s1 * (A17 * K - t2x * s1 * A11 - t1y * s2 * p1) + t1y * (t1y * W * t2x) - q1 * t1y;
  A(2, 2) = A(0, 0);
  A(2, 3) = A(0, 1);
  A(2, 5) = 0;
  A(2, 6) = s1 * (A26 * K - t2y * s1 * A00 - t1x * s2 * p2) + t1x * (t1x * W * t2y) - q2 * t1x;
  A(2, 7) = s1 * (A27 * K - t2y * s1 * A01 - t1x * s2 * p3) + t1y * (t1x * W * t2y) - q2 * t1y;
  A(3, 3) = A(1, 1);
  A(3, 5) = 0;
  A(3, 6) = A(2, 7);
  A(3, 7) = s1 * (A37 * K - t2y * s1 * A11 - t1y * s2 * p3) + t1y * (t1y * W * t2y) - q3 * t1y;
  A(4, 6) = -q0;
  A(4, 7) = -q1;
  A(5, 6) = -q2;
  A(5, 7) = -q3;
  A(6, 6) = (A00 * T + (A66 * s2Sq - (t2y * A26 + t2x * A06) * (2 * s2))) * s1Sq -
            2 * t1x * (t1x * W + q6);
  A(6, 7) = (A01 * T + (A67 * s2Sq - (t2y * A27 + t2x * A07) * (2 * s2))) * s1Sq - q7 * t1x -
            q6 * t1y - 2 * W * t1x * t1y;
  A(7, 7) = (A11 * T + (A77 * s2Sq - (t2y * A37 + t2x * A17) * (2 * s2))) * s1Sq -
            2 * t1y * (t1y * W + q7);
  return true;
}

bool ComputeH::de_normalize(const Normalization& Nt, vector<double>& p, const Normalization& Ns) {
  const double t1x = Ns.tx, t1y = Ns.ty, s1 = Ns.s;
  const double t2x = Nt.tx, t2y = Nt.ty, s2 = Nt.s;

  // H'.Ns, column by column.
  p(4) += p(1) * t1y + p(0) * t1x;
  // The third column above needs p(0) and p(1) unscaled, so the scaling comes after it; p(2), p(3)
  // and, for m, p(6) and p(7) follow the same order.
  p(0) *= s1;
  p(1) *= s1;
  p(5) += p(3) * t1y + p(2) * t1x;
  p(2) *= s1;
  p(3) *= s1;
  const double m = p(6) * t1x + p(7) * t1y + 1;
  // m is element (2, 2) of the product; near zero it cannot be rescaled to 1.
  if (-kDegenerate < m && m < kDegenerate) return false;
  p(6) *= s1;
  p(7) *= s1;

  // Nt^-1 on the left, then rescaling to H(2,2) = 1.
  const double u = 1 / (s2 * m);
  // Nt^-1 takes X' to (X' - t2x) / s2, so t2x times the third row is subtracted. That row must
  // still be undivided here, which is why p(6) and p(7) are divided by m last.
  p(0) = (p(0) - p(6) * t2x) * u;
  p(1) = (p(1) - p(7) * t2x) * u;
  p(4) = (p(4) - t2x * m) * u;
  p(2) = (p(2) - p(6) * t2y) * u;
  p(3) = (p(3) - p(7) * t2y) * u;
  p(5) = (p(5) - t2y * m) * u;
  p(6) /= m;
  p(7) /= m;
  return true;
}

}  // namespace libNumerics
