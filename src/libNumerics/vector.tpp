// Bodies of libNumerics::vector, included by matrix.h.

namespace libNumerics {

template <typename T>
vector<T>::vector(int m) : matrix<T>(m, 1) {}

template <typename T>
vector<T>::vector(const vector<T>& v) : matrix<T>(v) {}

template <typename T>
vector<T>::~vector() {}

template <typename T>
vector<T>& vector<T>::operator=(const vector<T>& v) {
  matrix<T>::operator=(v);
  return *this;
}

template <typename T>
vector<T>& vector<T>::operator=(T a) {
  matrix<T>::operator=(a);
  return *this;
}

template <typename T>
vector<T> vector<T>::operator+(const vector<T>& v) const {
  LIBNUMERICS_ASSERT(this->m_rows == v.m_rows);
  vector<T> out(this->m_rows);
  for (int i = 0; i < this->m_rows; i++) out.m_data[i] = this->m_data[i] + v.m_data[i];
  return out;
}

template <typename T>
vector<T> vector<T>::operator-(const vector<T>& v) const {
  LIBNUMERICS_ASSERT(this->m_rows == v.m_rows);
  vector<T> out(this->m_rows);
  for (int i = 0; i < this->m_rows; i++) out.m_data[i] = this->m_data[i] - v.m_data[i];
  return out;
}

template <typename T>
T vector<T>::qnorm() const {
  T sum = T(0);
  for (int i = 0; i < this->m_rows; i++) sum += this->m_data[i] * this->m_data[i];
  return sum;
}

template <typename T>
matrix<T> vector<T>::diag() const {
  const int n = this->m_rows;
  matrix<T> out(n, n);
  out = T(0);
  for (int i = 0; i < n; i++) out(i, i) = this->m_data[i];
  return out;
}

}  // namespace libNumerics
