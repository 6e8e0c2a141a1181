// vec3.hpp - three-vectors and 3x3 matrices of tarniv (row-major, m[row][col]).
#pragma once

#include <array>
#include <cmath>

namespace tarniv {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The product is right-handed: the x and y unit vectors give {0,0,1}.
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Euclidean length, e.g. {3,4,0} gives 5.
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// m v
inline Vec3 mul(const Mat3& m, const Vec3& v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v)}; }

// m^T v
inline Vec3 mul_t(const Mat3& m, const Vec3& v) {
  // Reads m column by column to form the transpose product without building the transpose; for a
  // rotation matrix this undoes the rotation.
  return {m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2],
          m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
          m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
}

// a b
inline Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return c;
}

// One NaN or infinite component is enough to fail, since dot and norm would carry it through.
inline bool all_finite(const Vec3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace tarniv
