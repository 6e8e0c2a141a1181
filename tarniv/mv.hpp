// mv.hpp - the distance and radial-rate scan: orbits through the first and last
// observation of the object, over a grid of topocentric distances at the last
// observation and of line-of-sight velocities there, each bound state corrected
// against all observations and stored with method "M".
//
// Units inside the scan: distances au, time tau = k dt (k = 0.01720209895, so
// GM = 1), velocities au per unit of tau. The scan frame has rows e1 = L1,
// e2 = e3 x e1, e3 = L1 x L2 / |L1 x L2| (L1, L2 the unit directions of the first
// and last observation, J2000 equator).
#pragma once

#include "diffcorr.hpp"
#include "vec3.hpp"

namespace tarniv {

// vmo - unit vector of a x b.
inline Vec3 vmo(const Vec3& a, const Vec3& b) {
  const Vec3 c = cross(a, b);
  const double n = norm(c);
  return {c[0] / n, c[1] / n, c[2] / n};
}
// dmo - M v (M by rows); dmoinv - M^T v.
inline Vec3 dmo(const Mat3& m, const Vec3& v) { return mul(m, v); }
inline Vec3 dmoinv(const Mat3& m, const Vec3& v) { return mul_t(m, v); }

// xdot - elements of a heliocentric state given in the frame m.
// Given:     m        frame (rows), J2000 equator
//            r, v     position (au) and velocity (au per unit of tau) in the frame
//            t_state  time of the state, Julian date TT
// Returned:  el       elements (angles referred to the ecliptic of J2000)
// Status:    0 elliptic state, el set; 1 not elliptic (1/a <= 0) or not finite, el untouched.
int xdot(const Mat3& m, const Vec3& r, const Vec3& v, double t_state, Elements& el);

struct MvResult {
  bool found = false;  // at least one orbit stored
  Elements last{};     // elements of the last grid state tried (after its corrections)
  int distances = 0;   // grid distances visited
  int states = 0;      // elliptic states corrected
  int stored = 0;      // orbits stored
};

// mv - the scan.
// Given:     centre, half_width, step  distance grid: centre - half_width, then
//                     int((2 half_width + step) / step) values adding step each time, au
//            rate_divisor, rate_steps  line-of-sight velocities j vmax / rate_divisor
//                     for j = -rate_steps to rate_steps, vmax 0.95 of the largest
//                     bound speed left by the other two components
// Returned:  the outcome; counter raised by one.
// Notes:     loads observation 0 and the last one into entries 0 and 1 of the triple
//            arrays, whose Sun vectors then hold the frame's components. Each
//            elliptic state is corrected with "PNQIE " (2 iterations) then "PNQI  "
//            (2 iterations) and stored when the last RMS is at most max_mv_res.
MvResult mv(double centre, double half_width, double step, double rate_divisor, int rate_steps, int& counter);

}  // namespace tarniv
