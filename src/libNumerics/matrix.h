#pragma once

// Dense matrices and vectors of any element type, with the arithmetic the estimators need;
// indices are zero-based, (row, column).

#include <cstddef>

#include "libNumerics/assertion.h"

namespace libNumerics {

template <typename T>
class vector;

// Dense row-major matrix: element (i, j) is stored at index i * ncol() + j.
// Construction leaves the elements unset; fill them before reading. Copies are
// deep. Shape and index preconditions abort the process (LIBNUMERICS_ASSERT).
template <typename T>
class matrix {
 public:
  matrix(int m, int n);
  matrix(const matrix<T>& m);
  virtual ~matrix();

  // Reuses the array when the element count is unchanged, so the target may
  // take a new shape (2x3 <- 3x2) without reallocating.
  matrix<T>& operator=(const matrix<T>& m);
  matrix<T>& operator=(T a);  // every element set to a

  static matrix<T> eye(int n);

  // Copies nElements() values from v, in storage order; v must hold that many.
  template <typename U>
  void read(const U* v);

  int nrow() const { return m_rows; }
  int ncol() const { return m_cols; }
  int nElements() const { return m_rows * m_cols; }

  T operator()(int i, int j) const;
  T& operator()(int i, int j);
  T operator()(int i) const;  // element i in storage order
  T& operator()(int i);

  void symUpper();  // lower triangle takes the values of the upper one
  matrix<T> t() const;
  vector<T> col(int j) const;
  void paste(int i0, int j0, const matrix<T>& m);
  // Writes into out, which must already be (nrow()-1) x (ncol()-1), the minor
  // without row i0 and column j0. Nothing is checked.
  matrix<T>& sub(matrix<T>& out, int i0, int j0) const;
  void swapRows(int i0, int i1);

  matrix<T> operator*(const matrix<T>& m) const;
  vector<T> operator*(const vector<T>& m) const;
  matrix<T>& operator*=(T a);
  matrix<T>& operator/=(T a);  // multiplies by 1/a, computed once

  T det() const;          // Laplace expansion along row 0: meant for small orders
  matrix<T> inv() const;  // adjugate / det, with no singularity test

  void free();  // releases the array, leaving m_data null

  template <typename U>
  friend void swap(matrix<U>& A, matrix<U>& B);

 protected:
  void alloc(int m, int n);

  int m_rows;
  int m_cols;
  T* m_data;
};

// Column vector: an m x 1 matrix addressed with the one-index operator().
template <typename T>
class vector : public matrix<T> {
 public:
  explicit vector(int m);
  vector(const vector<T>& v);
  virtual ~vector();

  vector<T>& operator=(const vector<T>& v);
  vector<T>& operator=(T a);

  vector<T> operator+(const vector<T>& v) const;
  vector<T> operator-(const vector<T>& v) const;
  T qnorm() const;  // sum of squares, no square root
  matrix<T> diag() const;
};

// Exchanges shapes and arrays without copying any element.
template <typename T>
void swap(matrix<T>& A, matrix<T>& B);

}  // namespace libNumerics

#include "libNumerics/matrix.tpp"
#include "libNumerics/vector.tpp"
