// mv.cpp - the distance and radial-rate scan.
#include "mv.hpp"

#include <cmath>
#include <cstdio>

#include "astro.hpp"
#include "constants.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"
#include "textfmt.hpp"

namespace tarniv {

namespace {

// Right ascension and declination in radians give the unit vector (cos ra cos dec, sin ra cos dec,
// sin dec).
Vec3 unit_direction(double ra, double dec) {
  return {std::cos(ra) * std::cos(dec), std::sin(ra) * std::cos(dec), std::sin(dec)};
}

Vec3 combine(double a, const Vec3& x, double b, const Vec3& y) {
  return {a * x[0] + b * y[0], a * x[1] + b * y[1], a * x[2] + b * y[2]};
}

}  // namespace

int xdot(const Mat3& m, const Vec3& r, const Vec3& v, double t_state, Elements& el) {
  const double rr = norm(r), v2 = dot(v, v);
  // Vis-viva with GM = 1: 1/a = 2/r - v^2. For example r = 1 au and v^2 = 1 give a = 1 au.
  const double inv_a = 2.0 / rr - v2;
  // The negated test also rejects NaN, so parabolic, hyperbolic and non-finite states all leave el
  // untouched.
  if (!(inv_a > 0.0)) return 1;
  const double a = 1.0 / inv_a;
  const double rv = dot(r, v);
  // |r x v|^2 found through the identity r^2 v^2 - (r.v)^2, so no cross product is needed.
  const double h2 = rr * rr * v2 - rv * rv, h = std::sqrt(h2);
  // Uses p = h^2 = a(1 - e^2); fabs absorbs a slightly negative rounding when the orbit is nearly
  // circular.
  const double e = std::sqrt(std::fabs(1.0 - h2 / a));
  const double q = a * (1.0 - e);
  // e sin nu = h (r.v)/r and e cos nu = h^2/r - 1, so atan2 gives nu without dividing by e.
  const double nu = std::atan2(rv * h / rr, h2 / rr - 1.0);
  const double ea = 2.0 * std::atan(std::sqrt((1.0 - e) / (1.0 + e)) * std::tan(nu / 2.0));
  // Kepler's equation M = E - e sin E, divided by the mean motion k a^-1.5 per day, steps back
  // from t_state to perihelion.
  const double t_peri = t_state - (ea - e * std::sin(ea)) / (kGauss * std::pow(a, -1.5));

  // Orbital-plane vectors from the state: r = x P + y Q, v = xd P + yd Q.
  const double ce = std::cos(ea), se = std::sin(ea), b = a * std::sqrt(1.0 - e * e);
  // dE/dtau = 1/(sqrt(a) r) with GM = 1, which gives the in-plane velocity components on the next
  // line.
  const double edot = 1.0 / (std::sqrt(a) * rr);
  const double x = a * (ce - e), y = b * se, xd = -a * edot * se, yd = b * edot * ce;
  // Solving the 2x2 system r = xP + yQ, v = xd P + yd Q for P and Q; M^T then brings them back to
  // the equator.
  const double det = x * yd - y * xd;
  const Vec3 p = dmoinv(m, combine(yd / det, r, -y / det, v));
  const Vec3 qv = dmoinv(m, combine(-xd / det, r, x / det, v));

  // Angles referred to the ecliptic; cos i from the orbit normal P x Q.
  const double sn = std::sin(rad(kObliquityJ2000)), cs = std::cos(rad(kObliquityJ2000));
  // Ecliptic z component: a rotation about x by the obliquity, -y sin eps + z cos eps.
  const double pz = -p[1] * sn + p[2] * cs, qz = -qv[1] * sn + qv[2] * cs;
  const Vec3 wn = cross(p, qv);
  const double wz = -wn[1] * sn + wn[2] * cs;
  // Pz = sin w sin i and Qz = cos w sin i, so atan2 gives w whatever the sign of sin i.
  const double om = std::atan2(pz, qz);
  // P cos w - Q sin w points to the ascending node; its equatorial y equals sin(node) cos eps,
  // hence the division by cs.
  const double node = std::atan2((p[1] * std::cos(om) - qv[1] * std::sin(om)) / cs, p[0] * std::cos(om) - qv[0] * std::sin(om));
  // sqrt(Pz^2 + Qz^2) is sin i, so atan2 keeps i in [0, 180] degrees.
  const double incl = std::atan2(std::sqrt(pz * pz + qz * qz), wz);
  const Elements out{t_peri, anglerange(deg(om)), anglerange(deg(node)), deg(incl), q, e};
  if (!elements_finite(out)) return 1;
  el = out;
  return 0;
}

MvResult mv(double centre, double half_width, double step, double rate_divisor, int rate_steps, int& counter) {
  ObsDetails& od = obs_details();
  const bool debug = od.debug;
  MvResult res;
  // Counted before any early return, so a degenerate frame still counts as a call.
  ++counter;
  load_triple_entry(0, 0);
  load_triple_entry(1, od.nobs - 1);
  const Vec3 l1 = unit_direction(od.ra[0], od.decl[0]), l2 = unit_direction(od.ra[1], od.decl[1]);
  // Interval from the last observation back to the first, in units of tau.
  const double tau = kGauss * (od.jd[0] - od.jd[1]);

  Mat3 m{};
  m[0] = l1;
  // vmo divides by |L1 x L2|; parallel directions give NaN rows, which the check below rejects.
  m[2] = vmo(l1, l2);
  m[1] = cross(m[2], m[0]);
  // L2 is perpendicular to e3, so its third frame component is zero.
  const Vec3 l2f = dmo(m, l2);
  const Vec3 s1 = dmo(m, Vec3{od.sx[0], od.sy[0], od.sz[0]});
  const Vec3 s2 = dmo(m, Vec3{od.sx[1], od.sy[1], od.sz[1]});
  od.sx[0] = s1[0]; od.sy[0] = s1[1]; od.sz[0] = s1[2];
  od.sx[1] = s2[0]; od.sy[1] = s2[1]; od.sz[1] = s2[2];
  if (debug) {
    std::fputs(free_line({"YL = ", m[0][0], m[0][1], m[0][2]}).c_str(), stdout);
    std::fputs(free_line({"YM = ", m[1][0], m[1][1], m[1][2]}).c_str(), stdout);
    std::fputs(free_line({"YN = ", m[2][0], m[2][1], m[2][2]}).c_str(), stdout);
    std::fputs(free_line({"SX = ", s1[0], s2[0]}).c_str(), stdout);
    std::fputs(free_line({"SY = ", s1[1], s2[1]}).c_str(), stdout);
    std::fputs(free_line({"SZ = ", s1[2], s2[2]}).c_str(), stdout);
  }
  // A bad frame returns the default result, with distances 0 and found false.
  if (!all_finite(m[0]) || !all_finite(m[1]) || !all_finite(m[2]) || !std::isfinite(tau)) return res;

  const double t2 = od.jd[1];
  // Example: half_width 1 and step 0.5 give (2 + 0.5)/0.5 = 5 distances, centre-1 through
  // centre+1.
  const int count = static_cast<int>((2.0 * half_width + step) / step);
  double rho = centre - half_width;
  for (int it = 0; it < count; ++it, rho += step) {
    ++res.distances;
    // Position at the last observation, then the velocity components across the
    // first line of sight that bring the f and g series onto it.
    const Vec3 r = combine(rho, l2f, -1.0, s2);
    const double rr = norm(r), r3 = rr * rr * rr;
    const double f = 1.0 - tau * tau / (2.0 * r3), g = tau * (1.0 - tau * tau / (6.0 * r3));
    // r1 = f r + g v must equal rho1 e1 - s1, so its e2 and e3 parts fix v2 and v3.
    const double v2 = -(f * r[1] + s1[1]) / g, v3 = -(f * r[2] + s1[2]) / g;
    const double u = 2.0 / rr - v2 * v2 - v3 * v3;
    // The remaining energy bounds v1^2; a negative or NaN value, for example from g = 0 with equal
    // times, skips this distance.
    if (!(u >= 0.0)) continue;
    // The factor 0.95 keeps even the end values of v1 strictly bound.
    const double vmax = 0.95 * std::sqrt(u);
    const double t_state = t2 - kLightTime * rho;
    for (int j = -rate_steps; j <= rate_steps; ++j) {
      // Example: rate_steps 2 and rate_divisor 2 give v1 = -vmax, -vmax/2, 0, vmax/2, vmax.
      const double v1 = j * vmax / rate_divisor;
      Elements el;
      if (xdot(m, r, Vec3{v1, v2, v3}, t_state, el) != 0) continue;
      ++res.states;
      double h = 0.0, rms = 0.0, spread = 0.0;
      differentialcorrection(el, "PNQIE ", 2, h, rms, spread);
      differentialcorrection(el, "PNQI  ", 2, h, rms, spread);
      res.last = el;
      // storeels runs only when the RMS passes, because && short-circuits.
      if (rms <= od.max_mv_res && storeels(el, 0, 1, h, spread, 0.15, rms, 'M')) {
        ++res.stored;
        res.found = true;
        if (debug) std::fputs(free_line({"MV ", rho, v1}).c_str(), stdout);
      }
    }
  }
  return res;
}

}  // namespace tarniv
