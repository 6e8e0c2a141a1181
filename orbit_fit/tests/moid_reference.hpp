// moid_reference.hpp - test support: an independent MOID by brute force.
//
// Both orbits are placed in space with their own node (rotation
// R3(node) R1(incl) R3(peri)), the squared distance is sampled on a dense
// grid of the two true anomalies, and every local minimum of the grid is
// polished by Newton's method on the analytic gradient and Hessian with a
// backtracking line search. The smallest polished distance is the MOID.
#pragma once

#include <array>
#include <cmath>
#include <vector>

namespace moidref {

struct Conic {
  double p = 0, e = 0;
  std::array<double, 3> pp{}, qq{};  // perihelion direction, in-plane normal to it
};

inline Conic conic(const double el[6]) {
  const double d = 3.141592653589793 / 180;
  const double n = el[3] * d, w = el[4] * d, i = el[5] * d;
  const double cn = std::cos(n), sn = std::sin(n), cw = std::cos(w), sw = std::sin(w),
               ci = std::cos(i), si = std::sin(i);
  Conic c;
  c.p = el[1] * (1 + el[0]);
  c.e = el[0];
  c.pp = {cn * cw - sn * sw * ci, sn * cw + cn * sw * ci, sw * si};
  c.qq = {-cn * sw - sn * cw * ci, -sn * sw + cn * cw * ci, cw * si};
  return c;
}

// Position and its first two derivatives with respect to the true anomaly.
inline void point(const Conic& c, double nu, double r[3], double r1[3], double r2[3]) {
  const double cs = std::cos(nu), sn = std::sin(nu);
  const double rho = c.p / (1 + c.e * cs);
  const double drho = rho * rho * c.e * sn / c.p;
  const double d2rho = 2 * rho * drho * c.e * sn / c.p + rho * rho * c.e * cs / c.p;
  for (int k = 0; k < 3; ++k) {
    const double u = cs * c.pp[k] + sn * c.qq[k], v = -sn * c.pp[k] + cs * c.qq[k];
    r[k] = rho * u;
    r1[k] = drho * u + rho * v;
    r2[k] = d2rho * u + 2 * drho * v - rho * u;
  }
}

inline double dist2(const Conic& a, const Conic& b, double x, double y) {
  double ra[3], ra1[3], ra2[3], rb[3], rb1[3], rb2[3];
  point(a, x, ra, ra1, ra2);
  point(b, y, rb, rb1, rb2);
  double s = 0;
  for (int k = 0; k < 3; ++k) s += (ra[k] - rb[k]) * (ra[k] - rb[k]);
  return s;
}

// Newton on f = |ra - rb|^2 / 2 from (x, y); returns the polished distance
// and leaves (x, y) at the minimum.
inline double polish(const Conic& a, const Conic& b, double& x, double& y) {
  double f = 0.5 * dist2(a, b, x, y);
  for (int it = 0; it < 200; ++it) {
    double ra[3], ra1[3], ra2[3], rb[3], rb1[3], rb2[3];
    point(a, x, ra, ra1, ra2);
    point(b, y, rb, rb1, rb2);
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = ra[k] - rb[k];
    auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const double gx = dot(d, ra1), gy = -dot(d, rb1);
    const double hxx = dot(ra1, ra1) + dot(d, ra2), hyy = dot(rb1, rb1) - dot(d, rb2),
                 hxy = -dot(ra1, rb1);
    const double det = hxx * hyy - hxy * hxy;
    double sx, sy;
    if (hxx > 0 && det > 0) {
      sx = -(hyy * gx - hxy * gy) / det;
      sy = -(-hxy * gx + hxx * gy) / det;
    } else {
      sx = -gx;
      sy = -gy;
    }
    double t = 1;
    double fn = 0.5 * dist2(a, b, x + sx, y + sy);
    while (fn > f && t > 1e-12) {
      t /= 2;
      fn = 0.5 * dist2(a, b, x + t * sx, y + t * sy);
    }
    if (fn > f) break;
    x += t * sx;
    y += t * sy;
    const double step = std::hypot(t * sx, t * sy);
    f = fn;
    if (step < 1e-14) break;
  }
  return std::sqrt(2 * f);
}

// The MOID of two ellipses (cometary elements as comp_moid takes them), au.
// moid_at - the MOID and the true anomalies (rad) where it occurs.
inline double moid_at(const double el1[6], const double el2[6], int grid, double& nu1, double& nu2) {
  const Conic a = conic(el1), b = conic(el2);
  const double h = 2 * 3.141592653589793 / grid;
  std::vector<std::array<double, 3>> pa(grid), pb(grid);
  for (int i = 0; i < grid; ++i) {
    double r1[3], r2[3];
    point(a, i * h, pa[i].data(), r1, r2);
    point(b, i * h, pb[i].data(), r1, r2);
  }
  std::vector<double> f(static_cast<std::size_t>(grid) * grid);
  auto at = [&](int i, int j) -> double& {
    return f[static_cast<std::size_t>((i + grid) % grid) * grid + (j + grid) % grid];
  };
  for (int i = 0; i < grid; ++i)
    for (int j = 0; j < grid; ++j) {
      const double dx = pa[i][0] - pb[j][0], dy = pa[i][1] - pb[j][1], dz = pa[i][2] - pb[j][2];
      at(i, j) = dx * dx + dy * dy + dz * dz;
    }
  double best = 1e300;
  for (int i = 0; i < grid; ++i)
    for (int j = 0; j < grid; ++j) {
      const double v = at(i, j);
      bool local = true;
      for (int di = -1; di <= 1 && local; ++di)
        for (int dj = -1; dj <= 1; ++dj)
          if ((di != 0 || dj != 0) && at(i + di, j + dj) < v) {
            local = false;
            break;
          }
      if (local) {
        double x = i * h, y = j * h;
        const double d = polish(a, b, x, y);
        if (d < best) {
          best = d;
          nu1 = x;
          nu2 = y;
        }
      }
    }
  return best;
}

inline double moid(const double el1[6], const double el2[6], int grid = 720) {
  double nu1 = 0, nu2 = 0;
  return moid_at(el1, el2, grid, nu1, nu2);
}

}  // namespace moidref
