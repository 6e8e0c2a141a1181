// twobody_reference.hpp - test support: an independent two-body propagation from
// perihelion by the universal variable, in long double, for every eccentricity.
#pragma once

#include <cmath>

#include "conic.hpp"
#include "constants.hpp"

namespace tarniv_test {

using tarniv::PlaneState;
using tarniv::kGauss;

using ld = long double;

// Stumpff functions C(z), S(z); series near z = 0.
inline ld stumpff_c(ld z) {
  if (std::fabs(z) < 1e-3L) return 0.5L - z / 24.0L + z * z / 720.0L - z * z * z / 40320.0L;
  if (z > 0) return (1.0L - std::cos(std::sqrt(z))) / z;
  return (std::cosh(std::sqrt(-z)) - 1.0L) / (-z);
}
inline ld stumpff_s(ld z) {
  if (std::fabs(z) < 1e-3L) return 1.0L / 6.0L - z / 120.0L + z * z / 5040.0L - z * z * z / 362880.0L;
  if (z > 0) {
    const ld r = std::sqrt(z);
    return (r - std::sin(r)) / (r * r * r);
  }
  const ld r = std::sqrt(-z);
  return (std::sinh(r) - r) / (r * r * r);
}

// State at t - T = dt of the orbit with perihelion distance q and eccentricity e,
// by the universal variable chi: sqrt(mu) dt = (1 - alpha q) chi^3 S + q chi.
inline PlaneState universal(double q_, double e_, double dt_) {
  const ld k = kGauss, mu = k * k, q = q_, e = e_, dt = dt_;
  const ld v0 = std::sqrt(mu * (1.0L + e) / q);
  const ld alpha = (1.0L - e) / q;
  auto kep = [&](ld chi) {
    const ld z = alpha * chi * chi;
    return (1.0L - alpha * q) * chi * chi * chi * stumpff_s(z) + q * chi - std::sqrt(mu) * dt;
  };
  // Bracket, then bisect: the function increases with chi.
  ld lo = 0, hi = 0, step = std::sqrt(mu) * std::fabs(dt) / q + 1e-3L;
  if (dt >= 0) {
    hi = step;
    while (kep(hi) < 0) hi *= 2;
  } else {
    lo = -step;
    while (kep(lo) > 0) lo *= 2;
  }
  for (int i = 0; i < 400 && hi - lo > 0; ++i) {
    const ld mid = (lo + hi) / 2;
    if (mid == lo || mid == hi) break;
    (kep(mid) < 0 ? lo : hi) = mid;
  }
  const ld chi = (lo + hi) / 2, z = alpha * chi * chi;
  const ld c = stumpff_c(z), s = stumpff_s(z);
  const ld f = 1 - chi * chi * c / q, g = dt - chi * chi * chi * s / std::sqrt(mu);
  const ld x = f * q, y = g * v0;
  const ld r = std::sqrt(x * x + y * y);
  const ld fdot = std::sqrt(mu) / (r * q) * (alpha * chi * chi * chi * s - chi);
  const ld gdot = 1 - chi * chi * c / r;
  return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(fdot * q),
          static_cast<double>(gdot * v0)};
}

}  // namespace tarniv_test
