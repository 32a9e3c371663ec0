/*
 * Solves square linear systems, computes singular value decompositions and fits nonlinear models
 * by damped least squares. solveLU() scales, factors and substitutes on its own copy of the
 * matrix. The SVD constructor reduces its matrix to bidiagonal form, builds V and then U from the
 * reflectors left in m_U, iterates to a diagonal and sorts. MinLM::minimize() gets its steps from
 * solveLU(), with compress() and uncompress() dropping and restoring parameters whose diagonal
 * entry is negligible.
 */
#include "libNumerics/numerics.h"

#include <algorithm>
#include <cmath>

namespace libNumerics {

double ABS(double x) { return x >= 0 ? x : -x; }

namespace {

// Reciprocal of the largest absolute value of each row; false on a zero row.
bool rowScales(const matrix<double>& A, vector<double>& scale) {
  const int n = A.nrow();
  for (int i = 0; i < n; i++) {
    double largest = 0;
    for (int j = 0; j < n; j++) {
      const double a = ABS(A(i, j));
      if (a > largest) largest = a;
    }
    // A zero row makes the system singular and would have no finite reciprocal.
    if (largest == 0) return false;
    scale(i) = 1 / largest;
  }
  return true;
}

// In-place LU factorisation with implicit scaled partial pivoting; the
// multipliers are stored below the diagonal and pivot(k) names the row
// exchanged with row k.
bool factorLU(matrix<double>& A, vector<double>& scale, std::vector<int>& pivot) {
  const int n = A.nrow();
  for (int k = 0; k < n; k++) {
    int p = k;
    // Candidates are compared relative to the size of their row. For rows (1, 1000) and (1, 1) the
    // scales are 0.001 and 1, so the second row becomes the pivot although both first entries are
    // 1.
    double best = scale(k) * ABS(A(k, k));
    for (int i = k + 1; i < n; i++) {
      const double candidate = scale(i) * ABS(A(i, k));
      if (candidate > best) {  // ties keep the upper row
        best = candidate;
        p = i;
      }
    }
    if (best == 0) return false;
    if (p != k) {
      A.swapRows(k, p);
      // Row k's scale moves down with its row; scale(k) is not read again, so a full exchange is
      // unnecessary.
      scale(p) = scale(k);
    }
    pivot[k] = p;
    const double r = 1 / A(k, k);
    for (int i = k + 1; i < n; i++) {
      A(i, k) *= r;
      const double factor = A(i, k);
      for (int j = k + 1; j < n; j++) A(i, j) -= A(k, j) * factor;
    }
  }
  return true;
}

void substituteLU(const matrix<double>& A, const std::vector<int>& pivot, vector<double>& B) {
  const int n = A.nrow();
  for (int i = 0; i < n; i++) {
    // Replays the exchanges of factorLU() during forward substitution. With pivot = {1, 1} and B =
    // (5, 7), step 0 takes 7 and moves 5 to B(1), where step 1 picks it up.
    double s = B(pivot[i]);
    B(pivot[i]) = B(i);
    for (int j = 0; j < i; j++) s -= A(i, j) * B(j);
    B(i) = s;
  }
  // The lower factor has an implied unit diagonal, so only this backward pass divides.
  for (int i = n - 1; i >= 0; i--) {
    double s = B(i);
    for (int j = i + 1; j < n; j++) s -= A(i, j) * B(j);
    B(i) = s / A(i, i);
  }
}

}  // namespace

// A is taken by value because the factorisation overwrites it. B changes only once the
// factorisation has succeeded.
bool solveLU(matrix<double> A, vector<double>& B) {
  LIBNUMERICS_ASSERT(A.nrow() == A.ncol());
  const int n = A.nrow();
  vector<double> scale(n);
  if (!rowScales(A, scale)) return false;
  std::vector<int> pivot(n, 0);
  if (!factorLU(A, scale, pivot)) return false;
  substituteLU(A, pivot, B);
  return true;
}

bool solveLU(const matrix<double>& A, const vector<double>& B, vector<double>& X) {
  // On failure X still holds B, and minimize() then uses that as its step.
  X = B;
  return solveLU(A, X);
}

// ---------------------------------------------------------------- SVD

namespace {

// Singular values below this fraction of the matrix norm count as zero.
const double kMachineEpsilon = 2.220446049250313e-16;
// Counted afresh for each singular value: the 30th test without convergence throws, so one value
// gets at most 29 sweeps.
const int kMaxConvergenceTests = 30;

}  // namespace

SVD::SVD(const matrix<double>& A) : m_U(A), m_V(A.ncol(), A.ncol()), m_W(A.ncol()) {
  compute();
  sort();
}

matrix<double> SVD::compose() const { return (m_U * m_W.diag()) * m_V.t(); }

double SVD::withSignOf(double a, double b) { return b >= 0 ? ABS(a) : -ABS(a); }

double SVD::hypot(double a, double b) {
  a = ABS(a);
  b = ABS(b);
  // Dividing by the larger magnitude keeps the square from overflowing: 3 and 4 give r = 0.75 and
  // 4 * 1.25 = 5.
  if (a > b) {
    const double r = b / a;
    return a * std::sqrt(1 + r * r);
  }
  if (b != 0) {
    const double r = a / b;
    return b * std::sqrt(1 + r * r);
  }
  return 0;
}

void SVD::rotate(double& x, double& y, double c, double s) {
  const double x0 = x;
  const double y0 = y;
  x = y0 * s + x0 * c;
  y = y0 * c - x0 * s;
}

void SVD::compute() {
  vector<double> e(m_U.ncol());  // superdiagonal of the bidiagonal form
  double norm = 0;
  householderBidiagonal(e, norm);
  accumulateRight(e);
  accumulateLeft();
  diagonalize(e, norm);
}

// Householder reduction of m_U to upper bidiagonal form: diagonal in m_W,
// superdiagonal in e (e(0) = 0). The reflectors stay in m_U for the
// accumulation steps. norm receives max |w(i)| + |e(i)|.
void SVD::householderBidiagonal(vector<double>& e, double& norm) {
  matrix<double>& a = m_U;
  const int m = a.nrow();
  const int n = a.ncol();
  double g = 0;
  double scale = 0;
  norm = 0;
  for (int i = 0; i < n; i++) {
    const int l = i + 1;
    // scale and g still come from the row step of the previous turn, so this is the entry above
    // w(i).
    e(i) = scale * g;
    g = 0;
    scale = 0;
    if (i < m) {
      for (int k = i; k < m; k++) scale += ABS(a(k, i));
      if (scale != 0) {
        double s = 0;
        for (int k = i; k < m; k++) {
          a(k, i) /= scale;
          s += a(k, i) * a(k, i);
        }
        const double f = a(i, i);
        // g takes the sign opposite to f, so f - g adds magnitudes without cancellation and f * g
        // - s is below zero. A column (3, 4) has scale 7 and g = -5/7, giving w(i) = -5;
        // diagonalize() makes the values non-negative later.
        g = -withSignOf(std::sqrt(s), f);
        const double hInv = 1 / (f * g - s);
        a(i, i) = f - g;
        for (int j = l; j < n; j++) {
          double sum = 0;
          for (int k = i; k < m; k++) sum += a(k, i) * a(k, j);
          const double factor = sum * hInv;
          for (int k = i; k < m; k++) a(k, j) += factor * a(k, i);
        }
        for (int k = i; k < m; k++) a(k, i) *= scale;
      }
    }
    m_W(i) = scale * g;
    g = 0;
    scale = 0;
    if (i < m && i != n - 1) {
      for (int k = l; k < n; k++) scale += ABS(a(i, k));
      if (scale != 0) {
        double s = 0;
        for (int k = l; k < n; k++) {
          a(i, k) /= scale;
          s += a(i, k) * a(i, k);
        }
        const double f = a(i, l);
        g = -withSignOf(std::sqrt(s), f);
        const double hInv = 1 / (f * g - s);
        a(i, l) = f - g;
        // The tail of e serves as scratch space here; later turns overwrite it with the true
        // superdiagonal.
        for (int k = l; k < n; k++) e(k) = a(i, k) * hInv;
        for (int j = l; j < m; j++) {
          double sum = 0;
          for (int k = l; k < n; k++) sum += a(j, k) * a(i, k);
          for (int k = l; k < n; k++) a(j, k) += sum * e(k);
        }
        for (int k = l; k < n; k++) a(i, k) *= scale;
      }
    }
    norm = std::max(norm, ABS(m_W(i)) + ABS(e(i)));
  }
}

// Builds V from the right-hand reflectors stored in the rows of m_U.
void SVD::accumulateRight(const vector<double>& e) {
  const matrix<double>& a = m_U;
  matrix<double>& v = m_V;
  const int n = a.ncol();
  double g = 0;
  int l = n;
  for (int i = n - 1; i >= 0; i--) {
    if (i < n - 1) {
      if (g != 0) {
        // a(i, l) * g equals scale^2 (f g - s) from the reduction, so the reflector is applied
        // again without its factor having been stored.
        const double r = 1 / (a(i, l) * g);
        for (int j = l; j < n; j++) v(j, i) = a(i, j) * r;
        for (int j = l; j < n; j++) {
          double s = 0;
          for (int k = l; k < n; k++) s += a(i, k) * v(k, j);
          for (int k = l; k < n; k++) v(k, j) += s * v(k, i);
        }
      }
      // Column i held the scaled reflector for the loop above; now it and row i become those of
      // the identity.
      for (int j = l; j < n; j++) {
        v(i, j) = 0;
        v(j, i) = 0;
      }
    }
    v(i, i) = 1;
    g = e(i);
    l = i;
  }
}

// Turns the left-hand reflectors stored in the columns of m_U into U.
void SVD::accumulateLeft() {
  matrix<double>& a = m_U;
  const int m = a.nrow();
  const int n = a.ncol();
  for (int i = std::min(m, n) - 1; i >= 0; i--) {
    const int l = i + 1;
    double g = m_W(i);
    // This erases the right-hand reflector kept in row i, so accumulateRight() must already have
    // run.
    for (int j = l; j < n; j++) a(i, j) = 0;
    if (g != 0) {
      g = 1 / g;
      const double diagInv = 1 / a(i, i);
      for (int j = l; j < n; j++) {
        double s = 0;
        // The sum can start at l because a(i, j) has just been set to 0.
        for (int k = l; k < m; k++) s += a(k, i) * a(k, j);
        const double f = s * diagInv * g;
        for (int k = i; k < m; k++) a(k, j) += f * a(k, i);
      }
      for (int j = i; j < m; j++) a(j, i) *= g;
    } else {
      // No reflector to apply: with the 1 added below, column i becomes a unit vector.
      for (int j = i; j < m; j++) a(j, i) = 0;
    }
    a(i, i) += 1;
  }
}

// Implicit-shift QR sweeps on the bidiagonal form, last singular value first.
void SVD::diagonalize(vector<double>& e, double norm) {
  matrix<double>& u = m_U;
  matrix<double>& v = m_V;
  vector<double>& w = m_W;
  const int m = u.nrow();
  const int n = u.ncol();
  const double negligible = kMachineEpsilon * norm;
  for (int k = n - 1; k >= 0; k--) {
    for (int test = 1;; test++) {
      // Split search: e(l) negligible ends it; w(l-1) negligible first calls
      // for cancelling e(l) before the split.
      int l = k;
      bool cancel = true;
      for (; l >= 0; l--) {
        // Testing l == 0 first ends the search before w(l - 1) could be read at index -1.
        if (l == 0 || ABS(e(l)) <= negligible) {
          cancel = false;
          break;
        }
        if (ABS(w(l - 1)) <= negligible) break;
      }
      if (cancel) {
        const int nm = l - 1;
        // Starting with c = 0 and s = 1 moves all of e(l) into f and clears it. The rotations then
        // push the remainder along the row until it is negligible, with U's columns following.
        double c = 0;
        double s = 1;
        for (int i = l; i <= k; i++) {
          const double f = s * e(i);
          e(i) = c * e(i);
          if (ABS(f) <= negligible) break;
          const double g = w(i);
          const double h = hypot(f, g);
          w(i) = h;
          c = g / h;
          s = -f / h;
          for (int j = 0; j < m; j++) rotate(u(j, nm), u(j, i), c, s);
        }
      }
      const double z = w(k);
      if (l == k) {
        if (z < 0) {
          // Negating the column of V along with the value leaves the product U W V^T unchanged.
          w(k) = -z;
          for (int j = 0; j < n; j++) v(j, k) = -v(j, k);
        }
        break;
      }
      if (test == kMaxConvergenceTests) throw SvdConvergenceError();

      // Shift from the trailing 2x2 block.
      double x = w(l);
      double y = w(k - 1);
      double g = e(k - 1);
      double h = e(k);
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
      g = hypot(f, 1);
      f = ((x - z) * (x + z) + h * (y / (f + withSignOf(g, f)) - h)) / x;

      // QR sweep chasing the bulge from l to k.
      double c = 1;
      double s = 1;
      for (int j = l; j < k; j++) {
        const int i = j + 1;
        g = e(i);
        y = w(i);
        h = s * g;
        g = c * g;
        double zz = hypot(f, h);
        e(j) = zz;
        c = f / zz;
        s = h / zz;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int jj = 0; jj < n; jj++) rotate(v(jj, j), v(jj, i), c, s);
        zz = hypot(f, h);
        w(j) = zz;
        // A zero length defines no rotation, so c and s of the preceding one are kept instead of
        // dividing by zero.
        if (zz != 0) {
          c = f / zz;
          s = h / zz;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int jj = 0; jj < m; jj++) rotate(u(jj, j), u(jj, i), c, s);
      }
      // The first step wrote its length into e(l), which lies outside the block, so it is cleared;
      // the last f and x belong at position k.
      e(l) = 0;
      e(k) = f;
      w(k) = x;
    }
  }
}

// Orders the singular values decreasingly, moving the columns of U and V with
// them. Each permutation cycle is followed once, from the last position down.
void SVD::sort() {
  const int n = m_W.nrow();
  std::vector<SVDElement> order;
  order.reserve(n);
  for (int i = 0; i < n; i++) order.emplace_back(m_W, i);
  std::sort(order.begin(), order.end());

  std::vector<bool> placed(n, false);
  for (int start = n - 1; start >= 0; start--) {
    if (placed[start]) continue;
    const vector<double> uStart = m_U.col(start);
    const vector<double> vStart = m_V.col(start);
    const double wStart = m_W(start);
    int j = start;
    // Each position takes the column that belongs there, and the saved start column closes the
    // cycle. For W = (1, 3, 2) the order is 1, 2, 0: from start 2, W(2) takes 1, W(0) takes 3 and
    // W(1) gets the saved 2, giving (3, 2, 1).
    for (int from = order[j].column; from != start; from = order[j].column) {
      m_U.paste(0, j, m_U.col(from));
      m_V.paste(0, j, m_V.col(from));
      m_W(j) = m_W(from);
      placed[j] = true;
      j = from;
    }
    m_U.paste(0, j, uStart);
    m_V.paste(0, j, vStart);
    m_W(j) = wStart;
    placed[j] = true;
  }
}

SVDElement::SVDElement(const vector<double>& W, int i) : singularValue(W(i)), column(i) {}

// The larger value compares as smaller, so std::sort() puts it first.
bool SVDElement::operator<(const SVDElement& other) const {
  return singularValue > other.singularValue;
}

// ---------------------------------------------------------------- MinLM

MinLM::MinLM()
    : iterations(0),
      relativeTol(DEFAULT_RELATIVE_TOL),
      lambdaInit(DEFAULT_LAMBDA_INIT),
      lambdaFact(DEFAULT_LAMBDA_FACT) {}

void MinLM::compress(matrix<double>& A, vector<double>& B) {
  const int n = A.nrow();
  double largest = 0;
  for (int i = 0; i < n; i++)
    if (A(i, i) > largest) largest = A(i, i);
  const double threshold = EPSILON_KERNEL * largest;

  nullCols.clear();
  for (int i = 0; i < n; i++)
    if (A(i, i) <= threshold) nullCols.push_back(i);
  if (nullCols.empty()) return;
  // Dropping every column would leave an empty system, so A and B stay whole, and the cleared list
  // makes uncompress() do nothing as well.
  if (static_cast<int>(nullCols.size()) == n) {
    nullCols.clear();
    return;
  }

  std::vector<int> kept;
  for (int i = 0, d = 0; i < n; i++) {
    if (d < static_cast<int>(nullCols.size()) && nullCols[d] == i)
      d++;
    else
      kept.push_back(i);
  }
  const int k = static_cast<int>(kept.size());
  matrix<double> Ak(k, k);
  vector<double> Bk(k);
  for (int i = 0; i < k; i++) {
    for (int j = 0; j < k; j++) Ak(i, j) = A(kept[i], kept[j]);
    Bk(i) = B(kept[i]);
  }
  // The caller's A and B take the reduced shape here, so the step solved from them needs
  // uncompress() before it is added to the parameters.
  swap(A, Ak);
  swap(B, Bk);
}

void MinLM::uncompress(vector<double>& X) {
  if (nullCols.empty()) return;
  const int size = X.nrow() + static_cast<int>(nullCols.size());
  vector<double> full(size);
  for (int i = 0, d = 0, src = 0; i < size; i++) {
    if (d < static_cast<int>(nullCols.size()) && nullCols[d] == i) {
      // A dropped parameter gets a zero step and keeps its value: with nullCols = {1}, (5, 7)
      // becomes (5, 0, 7).
      full(i) = 0;
      d++;
    } else {
      full(i) = X(src++);
    }
  }
  swap(X, full);
}

double MinLM::minimize(vector<double>& P, const vector<double>& yData, double targetRMSE,
                       int maxIters) {
  const int m = yData.nrow();
  // err is a sum of squares, so the target is converted to one: an RMSE of 0.1 over 100 values
  // gives 1.
  const double target = targetRMSE * targetRMSE * m;

  vector<double> ymodel(m);
  modelData(P, ymodel);
  vector<double> E = yData - ymodel;
  double err = E.qnorm();

  matrix<double> J(m, P.nrow());
  modelJacobian(P, J);
  matrix<double> alpha = J.t() * J;
  vector<double> beta = J.t() * E;
  compress(alpha, beta);

  double lambda = lambdaInit;
  iterations = 0;
  while (iterations < maxIters && err > target) {
    // Damping is applied to a copy, because alpha is needed undamped if the trial is rejected and
    // lambda changes.
    matrix<double> damped(alpha);
    for (int i = 0; i < damped.nrow(); i++) damped(i, i) *= 1 + lambda;
    vector<double> delta(beta.nrow());
    solveLU(damped, beta, delta);  // a singular system leaves delta = beta
    uncompress(delta);

    const vector<double> trial = P + delta;
    modelData(trial, ymodel);
    E = yData - ymodel;
    const double trialErr = E.qnorm();
    // When the error barely changes the loop ends and the trial is dropped, even if it was
    // slightly better.
    if (ABS(trialErr - err) <= relativeTol * err) break;

    if (trialErr > err) {
      // P, alpha and beta stay as they are after a worse trial, so the next one differs only in
      // lambda.
      lambda *= lambdaFact;
    } else {
      lambda /= lambdaFact;
      err = trialErr;
      P = trial;
      modelJacobian(P, J);
      alpha = J.t() * J;
      // E already holds the residual of the accepted trial, so beta matches the new P and J.
      beta = J.t() * E;
      compress(alpha, beta);
    }
    iterations++;
  }
  return std::sqrt(err / m);
}

}  // namespace libNumerics
