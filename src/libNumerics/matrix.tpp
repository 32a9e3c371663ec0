// Bodies of libNumerics::matrix, included by matrix.h.

namespace libNumerics {

template <typename T>
void matrix<T>::alloc(int m, int n) {
  LIBNUMERICS_ASSERT(m > 0 && n > 0);
  m_rows = m;
  m_cols = n;
  m_data = new T[static_cast<std::size_t>(m) * static_cast<std::size_t>(n)];
}

template <typename T>
void matrix<T>::free() {
  delete[] m_data;
  m_data = nullptr;
}

template <typename T>
matrix<T>::matrix(int m, int n) {
  alloc(m, n);
}

template <typename T>
matrix<T>::matrix(const matrix<T>& m) {
  alloc(m.m_rows, m.m_cols);
  for (int i = 0; i < nElements(); i++) m_data[i] = m.m_data[i];
}

template <typename T>
matrix<T>::~matrix() {
  free();
}

template <typename T>
matrix<T>& matrix<T>::operator=(const matrix<T>& m) {
  if (&m == this) return *this;
  if (nElements() == m.nElements()) {
    m_rows = m.m_rows;
    m_cols = m.m_cols;
  } else {
    free();
    alloc(m.m_rows, m.m_cols);
  }
  for (int i = 0; i < nElements(); i++) m_data[i] = m.m_data[i];
  return *this;
}

template <typename T>
matrix<T>& matrix<T>::operator=(T a) {
  for (int i = 0; i < nElements(); i++) m_data[i] = a;
  return *this;
}

template <typename T>
matrix<T> matrix<T>::eye(int n) {
  matrix<T> I(n, n);
  I = T(0);
  for (int i = 0; i < n; i++) I.m_data[i * n + i] = T(1);
  return I;
}

template <typename T>
template <typename U>
void matrix<T>::read(const U* v) {
  for (int i = 0; i < nElements(); i++) m_data[i] = static_cast<T>(v[i]);
}

template <typename T>
T matrix<T>::operator()(int i, int j) const {
  LIBNUMERICS_ASSERT(i >= 0 && i < m_rows && j >= 0 && j < m_cols);
  return m_data[i * m_cols + j];
}

template <typename T>
T& matrix<T>::operator()(int i, int j) {
  LIBNUMERICS_ASSERT(i >= 0 && i < m_rows && j >= 0 && j < m_cols);
  return m_data[i * m_cols + j];
}

template <typename T>
T matrix<T>::operator()(int i) const {
  LIBNUMERICS_ASSERT(i >= 0 && i < nElements());
  return m_data[i];
}

template <typename T>
T& matrix<T>::operator()(int i) {
  LIBNUMERICS_ASSERT(i >= 0 && i < nElements());
  return m_data[i];
}

template <typename T>
void matrix<T>::symUpper() {
  LIBNUMERICS_ASSERT(m_rows == m_cols);
  for (int i = 1; i < m_rows; i++)
    for (int j = 0; j < i; j++) m_data[i * m_cols + j] = m_data[j * m_cols + i];
}

template <typename T>
matrix<T> matrix<T>::t() const {
  matrix<T> out(m_cols, m_rows);
  for (int i = 0; i < m_rows; i++)
    for (int j = 0; j < m_cols; j++) out.m_data[j * m_rows + i] = m_data[i * m_cols + j];
  return out;
}

template <typename T>
vector<T> matrix<T>::col(int j) const {
  LIBNUMERICS_ASSERT(j >= 0 && j < m_cols);
  vector<T> out(m_rows);
  for (int i = 0; i < m_rows; i++) out.m_data[i] = m_data[i * m_cols + j];
  return out;
}

template <typename T>
void matrix<T>::paste(int i0, int j0, const matrix<T>& m) {
  // The diagnostic quotes the expression as written.
  // clang-format off
  LIBNUMERICS_ASSERT(i0 >= 0 && i0+m.m_rows <= m_rows && j0 >= 0 && j0+m.m_cols <= m_cols);
  // clang-format on
  for (int i = 0; i < m.m_rows; i++)
    for (int j = 0; j < m.m_cols; j++)
      m_data[(i0 + i) * m_cols + j0 + j] = m.m_data[i * m.m_cols + j];
}

template <typename T>
matrix<T>& matrix<T>::sub(matrix<T>& out, int i0, int j0) const {
  T* dst = out.m_data;
  for (int i = 0; i < m_rows; i++) {
    if (i == i0) continue;
    for (int j = 0; j < m_cols; j++)
      if (j != j0) *dst++ = m_data[i * m_cols + j];
  }
  return out;
}

template <typename T>
void matrix<T>::swapRows(int i0, int i1) {
  LIBNUMERICS_ASSERT(0 <= i0 && i0 < m_rows && 0 <= i1 && i1 < m_rows);
  T* r0 = m_data + i0 * m_cols;
  T* r1 = m_data + i1 * m_cols;
  for (int j = 0; j < m_cols; j++) {
    const T tmp = r0[j];
    r0[j] = r1[j];
    r1[j] = tmp;
  }
}

template <typename T>
matrix<T> matrix<T>::operator*(const matrix<T>& m) const {
  LIBNUMERICS_ASSERT(m_cols == m.m_rows);
  matrix<T> out(m_rows, m.m_cols);
  for (int i = 0; i < m_rows; i++)
    for (int j = 0; j < m.m_cols; j++) {
      T sum = T(0);
      for (int k = 0; k < m_cols; k++) sum += m_data[i * m_cols + k] * m.m_data[k * m.m_cols + j];
      out.m_data[i * m.m_cols + j] = sum;
    }
  return out;
}

template <typename T>
vector<T> matrix<T>::operator*(const vector<T>& m) const {
  LIBNUMERICS_ASSERT(m_cols == m.m_rows);
  vector<T> out(m_rows);
  for (int i = 0; i < m_rows; i++) {
    T sum = T(0);
    for (int j = 0; j < m_cols; j++) sum += m_data[i * m_cols + j] * m.m_data[j];
    out.m_data[i] = sum;
  }
  return out;
}

template <typename T>
matrix<T>& matrix<T>::operator*=(T a) {
  for (int i = 0; i < nElements(); i++) m_data[i] *= a;
  return *this;
}

template <typename T>
matrix<T>& matrix<T>::operator/=(T a) {
  return *this *= T(1) / a;
}

template <typename T>
T matrix<T>::det() const {
  LIBNUMERICS_ASSERT(m_rows == m_cols);
  if (m_rows == 1) return m_data[0];
  if (m_rows == 2) return m_data[0] * m_data[3] - m_data[2] * m_data[1];
  matrix<T> minor(m_rows - 1, m_cols - 1);
  T sum = T(0);
  T sign = T(1);
  for (int j = 0; j < m_cols; j++) {
    sum += sign * m_data[j] * sub(minor, 0, j).det();
    sign = -sign;
  }
  return sum;
}

template <typename T>
matrix<T> matrix<T>::inv() const {
  LIBNUMERICS_ASSERT(m_rows == m_cols);
  matrix<T> out(m_rows, m_cols);
  if (m_rows == 1) {
    out.m_data[0] = T(1) / m_data[0];
    return out;
  }
  const T d = T(1) / det();
  matrix<T> minor(m_rows - 1, m_cols - 1);
  T rowSign = T(1);
  for (int i = 0; i < m_rows; i++) {
    T sign = rowSign;
    for (int j = 0; j < m_cols; j++) {
      // Adjugate: cofactor of the transposed position.
      out.m_data[i * m_cols + j] = sub(minor, j, i).det() * (sign * d);
      sign = -sign;
    }
    rowSign = -rowSign;
  }
  return out;
}

template <typename T>
void swap(matrix<T>& A, matrix<T>& B) {
  const int rows = A.m_rows;
  const int cols = A.m_cols;
  T* data = A.m_data;
  A.m_rows = B.m_rows;
  A.m_cols = B.m_cols;
  A.m_data = B.m_data;
  B.m_rows = rows;
  B.m_cols = cols;
  B.m_data = data;
}

}  // namespace libNumerics
