// moid_mod.cpp - minimum orbit intersection distance and the MOID report.
#include "moid_mod.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "conic.hpp"
#include "constants.hpp"
#include "errmsg.hpp"
#include "textfmt.hpp"

namespace {

MoidState s;

// Estimates allowed to one regula-falsi refinement.
constexpr int kFalsiEstimates = 31;
// Convergence of the refinement, au along orbit 1.
constexpr double kFalsiTolAu = 1.0e-10;
// Start value of "previous estimate" (no estimate yet).
constexpr double kNoEstimate = 9.9e9;

constexpr std::string_view kFalsiWarning = "WARNING: falsi failed in comp_moid";
constexpr std::string_view kTableWarning =
    "WARNING: more than 20 critical points in comp_moid; the tables keep the first 20.";
constexpr std::string_view kOrbitWarning =
    "WARNING: comp_moid needs two ellipses (0 <= e < 1, q > 0) and at least one scan step.";
constexpr std::string_view kExtremaWarning =
    "**** WARNING ****: Arguments to get_extrema are improperly dimensioned. Results may be "
    "unreliable.";

using Vec3 = std::array<double, 3>;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Euclidean length of a 3-vector.
double vec_mag(const Vec3& v) { return std::sqrt(dot(v, v)); }

// Position on an orbit at true anomaly nu: rho (cos nu P + sin nu Q).
Vec3 position(double p, double e, const Vec3& pp, const Vec3& qq, double nu, double& rho) {
  const double c = std::cos(nu), sn = std::sin(nu);
  rho = p / (1 + e * c);
  return {rho * (c * pp[0] + sn * qq[0]), rho * (c * pp[1] + sn * qq[1]),
          rho * (c * pp[2] + sn * qq[2])};
}

// u = -rho sin nu P + rho (e + cos nu) Q, so that dr/dnu = (rho / p) u.
Vec3 tangent(double rho, double e, const Vec3& pp, const Vec3& qq, double nu) {
  const double a = -rho * std::sin(nu), b = rho * (e + std::cos(nu));
  return {a * pp[0] + b * qq[0], a * pp[1] + b * qq[1], a * pp[2] + b * qq[2]};
}

bool is_ellipse(const double el[6]) {
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(el[i])) return false;
  return el[0] >= 0 && el[0] < 1 && el[1] > 0;
}

// Orbit geometry of a pair, orbit 1's node on the x axis.
void set_geometry(const double el1[6], const double el2[6]) {
  s.e1 = el1[0];
  s.p1 = el1[1] * (1 + el1[0]);
  s.e2 = el2[0];
  s.p2 = el2[1] * (1 + el2[0]);
  const double w1 = el1[4] * kDegToRad, i1 = el1[5] * kDegToRad;
  const double dn = (el2[3] - el1[3]) * kDegToRad, w2 = el2[4] * kDegToRad, i2 = el2[5] * kDegToRad;
  const double cw1 = std::cos(w1), sw1 = std::sin(w1), ci1 = std::cos(i1), si1 = std::sin(i1);
  s.pp1 = {cw1, ci1 * sw1, si1 * sw1};
  s.qq1 = {-sw1, ci1 * cw1, si1 * cw1};
  const double cn = std::cos(dn), sn = std::sin(dn), cw2 = std::cos(w2), sw2 = std::sin(w2),
               ci2 = std::cos(i2), si2 = std::sin(i2);
  s.pp2 = {cn * cw2 - sn * sw2 * ci2, sn * cw2 + cn * sw2 * ci2, si2 * sw2};
  s.qq2 = {-cn * sw2 - sn * cw2 * ci2, cn * cw2 * ci2 - sn * sw2, si2 * cw2};
  s.p2p1 = dot(s.pp2, s.pp1);
  s.p2q1 = dot(s.pp2, s.qq1);
  s.q2p1 = dot(s.qq2, s.pp1);
  s.q2q1 = dot(s.qq2, s.qq1);
}

// g on one branch at nu1: true and (nu2, g) when the branch exists there.
bool branch_g(char branch, double nu1, double& nu2, double& g) {
  if (branch == 'a') return solve_v2(nu1, &nu2, &g) == 0;
  return solve_v2(nu1, nullptr, nullptr, &nu2, &g) == 0;
}

void clear_tables() {
  s.root_count = 0;
  s.dist.fill(0.0);
  s.nu1.fill(0.0);
  s.nu2.fill(0.0);
  s.type.fill("UNK");
}

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

const MoidState& moid_state() { return s; }

void moid_reset() { s = MoidState{}; }

int solve_v2(double nu1, double* nu2a, double* ga, double* nu2b, double* gb) {
  const double c1 = std::cos(nu1), s1 = std::sin(nu1);
  const double rho1 = s.p1 / (1 + s.e1 * c1);
  const double x = rho1 * c1, y = rho1 * s1;
  // r1 and the tangent t of orbit 1 projected on orbit 2's axes.
  const double r1p2 = x * s.p2p1 + y * s.p2q1, r1q2 = x * s.q2p1 + y * s.q2q1;
  const double tw = rho1 * (s.e1 + c1);
  const double tp2 = -y * s.p2p1 + tw * s.p2q1, tq2 = -y * s.q2p1 + tw * s.q2q1;
  // Points of orbit 2 in the plane through r1 normal to t: A cos nu2 + B sin nu2 = C.
  const double cc = rho1 * s.e1 * y / s.p2;
  const double aa = tp2 - s.e2 * cc, bb = tq2;
  const double ss = aa * aa + bb * bb;
  const double disc = ss - cc * cc;
  // No intersection; also none to single out when orbit 2's plane is normal
  // to t and contains r1 (A = B = C = 0: every point qualifies).
  if (disc < 0 || !(ss > 0)) return 1;
  const double root = std::sqrt(disc);
  auto g_at = [&](double cv, double sv) {
    const double rho2 = s.p2 / (1 + s.e2 * cv);
    return rho2 * (sv * (r1p2 + s.e2 * rho2) - (s.e2 + cv) * r1q2);
  };
  if (nu2a != nullptr || ga != nullptr) {
    const double cv = (aa * cc + bb * root) / ss, sv = (bb * cc - aa * root) / ss;
    if (nu2a != nullptr) *nu2a = std::atan2(sv, cv);
    if (ga != nullptr) *ga = g_at(cv, sv);
  }
  if (nu2b != nullptr || gb != nullptr) {
    const double cv = (aa * cc - bb * root) / ss, sv = (bb * cc + aa * root) / ss;
    if (nu2b != nullptr) *nu2b = std::atan2(sv, cv);
    if (gb != nullptr) *gb = g_at(cv, sv);
  }
  return 0;
}

bool falsi(char branch, double x0, double g0, double x1, double g1, double& nu1, double& nu2) {
  double a = x0, b = x1, ga = g0, gb = g1;
  const double tol = kFalsiTolAu * (1 + s.e1 * std::cos(a)) / s.p1;
  double prev_x = kNoEstimate, prev_g = 0.0;
  double x = a, gx = 0.0, v2 = 0.0;
  for (int k = 1; k <= kFalsiEstimates; ++k) {
    x = a - (a - b) * ga / (ga - gb);
    if (!branch_g(branch, x, v2, gx)) {
      // The branch vanished inside the bracket: keep the end nearer to a zero.
      x = std::fabs(ga) <= std::fabs(gb) ? a : b;
      double gdummy = 0.0;
      if (!branch_g(branch, x, v2, gdummy)) v2 = 0.0;
      nu1 = x;
      nu2 = v2;
      errmsg(kFalsiWarning);
      return false;
    }
    if (std::fabs(x - prev_x) < tol) {
      nu1 = x;
      nu2 = v2;
      return true;
    }
    // Illinois step: when the same end is kept twice, halve the other's g.
    if (ga * gx >= 0) {
      a = x;
      ga = gx;
      if (gx * prev_g > 0) gb /= 2;
    } else {
      b = x;
      gb = gx;
      if (gx * prev_g > 0) ga /= 2;
    }
    prev_x = x;
    prev_g = gx;
  }
  errmsg(kFalsiWarning);
  nu1 = x;
  nu2 = v2;
  return false;
}

void eval_root(double nu1, double nu2, double& dist, std::string& type, int mode) {
  double rho1 = 0, rho2 = 0;
  const Vec3 r1 = position(s.p1, s.e1, s.pp1, s.qq1, nu1, rho1);
  const Vec3 r2 = position(s.p2, s.e2, s.pp2, s.qq2, nu2, rho2);
  dist = vec_mag({r1[0] - r2[0], r1[1] - r2[1], r1[2] - r2[2]});
  // Second derivatives of half the squared distance at a critical point.
  const Vec3 u1 = tangent(rho1, s.e1, s.pp1, s.qq1, nu1);
  const Vec3 u2 = tangent(rho2, s.e2, s.pp2, s.qq2, nu2);
  const double r12 = dot(r1, r2);
  const double h11 = rho1 / s.p1 * (r12 + s.e1 * rho1 * rho1 * rho1 * (s.e1 + std::cos(nu1)) / s.p1);
  const double h22 = rho2 / s.p2 * (r12 + s.e2 * rho2 * rho2 * rho2 * (s.e2 + std::cos(nu2)) / s.p2);
  const double h12 = rho1 * rho2 / (s.p1 * s.p2) * dot(u1, u2);
  if (mode != 0) {
    const double det = h11 * h22 - h12 * h12;
    if (det > 0)
      type = h22 > 0 ? "MIN" : "MAX";
    else
      type = "SAD";
  } else {
    type = h11 > 0 ? "MIN" : (h11 == 0 ? "SAD" : "MAX");
  }
}

namespace {

// A root on the turn where branches a and b meet. x_in has matching points
// with g values g_in (branch a, b), x_out has none. When g_a and g_b differ
// in sign at x_in, g changes sign on the path a -> fold -> b: the fold is
// found by bisection and the root refined on the branch whose g changes sign
// between the fold and x_in. True and the root's anomalies when there is one.
bool fold_root(double x_in, const double g_in[2], double x_out, double& nu1, double& nu2) {
  if (!(g_in[0] * g_in[1] < 0)) return false;
  double lo = x_in, hi = x_out, v2 = 0, ga_f = 0, gb_f = 0, w2 = 0;
  const double tol = kFalsiTolAu * (1 + s.e1 * std::cos(x_in)) / s.p1;
  for (int k = 0; k < 200 && std::fabs(hi - lo) > tol; ++k) {
    const double mid = 0.5 * (lo + hi);
    if (solve_v2(mid) == 0)
      lo = mid;
    else
      hi = mid;
  }
  solve_v2(lo, &v2, &ga_f, &w2, &gb_f);
  if (ga_f == 0) {
    nu1 = lo;
    nu2 = v2;
    return true;
  }
  if (g_in[0] * ga_f < 0) {
    falsi('a', lo, ga_f, x_in, g_in[0], nu1, nu2);
  } else if (g_in[1] * gb_f < 0) {
    falsi('b', lo, gb_f, x_in, g_in[1], nu1, nu2);
  } else {
    // Both branches keep their sign up to the fold: the change is at it.
    nu1 = lo;
    nu2 = std::fabs(ga_f) <= std::fabs(gb_f) ? v2 : w2;
  }
  return true;
}

// Orbits whose planes are closer than this (sine of the mutual inclination)
// are handled as coplanar: there g is nearly zero all along the curve of
// matching points and its sign changes come out of rounding.
constexpr double kCoplanarSin = 1.0e-3;

// Sine of the angle between the two orbit planes.
double mutual_sin() {
  auto cross = [](const Vec3& a, const Vec3& b) -> Vec3 {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  return vec_mag(cross(cross(s.pp1, s.qq1), cross(s.pp2, s.qq2)));
}

// Squared distance on one branch of matching points at nu1; +inf where the
// branch does not exist.
double branch_dist2(int br, double nu1, double& nu2) {
  double v2[2] = {0, 0};
  if (solve_v2(nu1, &v2[0], nullptr, &v2[1], nullptr) != 0)
    return std::numeric_limits<double>::infinity();
  nu2 = v2[br];
  double rho1 = 0, rho2 = 0;
  const Vec3 r1 = position(s.p1, s.e1, s.pp1, s.qq1, nu1, rho1);
  const Vec3 r2 = position(s.p2, s.e2, s.pp2, s.qq2, nu2, rho2);
  const Vec3 d = {r1[0] - r2[0], r1[1] - r2[1], r1[2] - r2[2]};
  return dot(d, d);
}

// Closest approach of two (nearly) coplanar orbits. The nearest pair of
// points lies on the curve of matching points (the distance is stationary
// in nu1 there), so the distance is minimised along both branches of that
// curve: the scan keeps every local minimum of the grid, and golden-section
// search refines it to 1e-12 rad; the distance itself is then good to
// rounding. The result does not depend on where rounding puts sign changes
// of g. One root, the closest approach, type "MIN".
void closest_approach(int nsteps, double& best, double& best1, double& best2) {
  const double h = kTwoPi / nsteps;
  const double inf = std::numeric_limits<double>::infinity();
  constexpr double kGolden = 0.3819660112501051;  // (3 - sqrt 5) / 2
  double best_d2 = inf;
  for (int br = 0; br < 2; ++br) {
    std::vector<double> f(static_cast<std::size_t>(nsteps));
    double v2 = 0;
    for (int k = 0; k < nsteps; ++k) f[std::size_t(k)] = branch_dist2(br, k * h, v2);
    for (int k = 0; k < nsteps; ++k) {
      const double fk = f[std::size_t(k)];
      const double fl = f[std::size_t((k + nsteps - 1) % nsteps)];
      const double fr = f[std::size_t((k + 1) % nsteps)];
      if (!(fk < inf) || fk > fl || fk > fr) continue;
      // Golden-section search on [nu1 - h, nu1 + h] around the grid minimum.
      double a = (k - 1) * h, b = (k + 1) * h;
      double x1 = a + kGolden * (b - a), x2 = b - kGolden * (b - a);
      double w1 = 0, w2 = 0;
      double f1 = branch_dist2(br, x1, w1), f2 = branch_dist2(br, x2, w2);
      for (int it = 0; it < 100 && b - a > 1e-12; ++it) {
        if (f1 <= f2) {
          b = x2;
          x2 = x1;
          f2 = f1;
          w2 = w1;
          x1 = a + kGolden * (b - a);
          f1 = branch_dist2(br, x1, w1);
        } else {
          a = x1;
          x1 = x2;
          f1 = f2;
          w1 = w2;
          x2 = b - kGolden * (b - a);
          f2 = branch_dist2(br, x2, w2);
        }
      }
      double x = k * h, w = 0, fx = branch_dist2(br, x, w);
      if (f1 < fx) {
        x = x1;
        fx = f1;
        w = w1;
      }
      if (f2 < fx) {
        x = x2;
        fx = f2;
        w = w2;
      }
      if (fx < best_d2) {
        best_d2 = fx;
        best1 = x;
        best2 = w;
      }
    }
  }
  if (!(best_d2 < inf)) return;
  best = std::sqrt(best_d2);
  s.root_count = 1;
  s.dist[0] = best;
  s.nu1[0] = best1;
  s.nu2[0] = best2;
  s.type[0] = "MIN";
}

}  // namespace

void comp_moid(const double el1[6], const double el2[6], double* moid, double* nu1_deg,
               double* nu2_deg, int* nroots, int nsteps) {
  clear_tables();
  double best = kMoidNone, best1 = 0.0, best2 = 0.0;
  bool told = false;
  // Distance and type of a refined root, into the tables and the MOID.
  auto record = [&](double r1, double r2) {
    double d = 0;
    std::string type;
    eval_root(r1, r2, d, type);
    const int j = s.root_count++;
    if (j < kMoidMaxRoots) {
      s.dist[j] = d;
      s.nu1[j] = r1;
      s.nu2[j] = r2;
      s.type[j] = type;
    } else if (!told) {
      errmsg(kTableWarning);
      told = true;
    }
    if (d < best) {
      best = d;
      best1 = r1;
      best2 = r2;
    }
  };
  const bool scannable = is_ellipse(el1) && is_ellipse(el2) && nsteps >= 1;
  if (scannable) set_geometry(el1, el2);
  if (!scannable) {
    errmsg(kOrbitWarning);
  } else if (mutual_sin() < kCoplanarSin) {
    closest_approach(nsteps, best, best1, best2);
  } else {
    const double h = kTwoPi / nsteps;
    double prev[2] = {0.0, 0.0};    // g at the last scan point where it was not zero
    double prev_x[2] = {0.0, 0.0};  // that scan point, rad
    bool prev_ok = false;
    for (int k = 0; k <= nsteps; ++k) {
      const double nu1 = (k - 1) * h;
      double cur[2], v2[2];
      const bool ok = solve_v2(nu1, &v2[0], &cur[0], &v2[1], &cur[1]) == 0;
      // Branches a and b meet where the matching points appear or vanish
      // inside this step: a root on the turn from one branch to the other
      // brackets no sign change along either branch.
      if (k > 0 && ok != prev_ok) {
        double r1 = 0, r2 = 0;
        if (ok ? fold_root(nu1, cur, (k - 2) * h, r1, r2) : fold_root((k - 2) * h, prev, nu1, r1, r2))
          record(r1, r2);
      }
      prev_ok = ok;
      if (!ok) {
        prev[0] = prev[1] = 0.0;
        continue;
      }
      for (int br = 0; br < 2; ++br) {
        // A g of exactly zero (a root on the scan point itself, common in
        // symmetric set-ups) brackets nothing: the bracket reaches back to
        // the last point where g was not zero.
        if (cur[br] == 0 && prev[br] != 0) continue;
        if (prev[br] * cur[br] < 0) {
          double r1 = 0, r2 = 0;
          falsi(br == 0 ? 'a' : 'b', prev_x[br], prev[br], nu1, cur[br], r1, r2);
          record(r1, r2);
        }
        prev[br] = cur[br];
        prev_x[br] = nu1;
      }
    }
  }
  if (nroots != nullptr) *nroots = s.root_count;
  if (moid != nullptr) *moid = best;
  if (nu1_deg != nullptr) *nu1_deg = best1 * kRadToDeg;
  if (nu2_deg != nullptr) *nu2_deg = best2 * kRadToDeg;
}

void get_extrema(std::span<std::string> types, std::span<double> dist, std::span<double> nu1_deg,
                 std::span<double> nu2_deg) {
  const std::size_t n = static_cast<std::size_t>(s.root_count);
  if (types.size() != n || dist.size() != n || nu1_deg.size() != n || nu2_deg.size() != n)
    errmsg(kExtremaWarning);
  const std::size_t cap = kMoidMaxRoots;
  for (std::size_t i = 0; i < types.size(); ++i) types[i] = i < cap ? s.type[i] : "UNK";
  for (std::size_t i = 0; i < dist.size(); ++i) dist[i] = i < cap ? s.dist[i] : 0.0;
  for (std::size_t i = 0; i < nu1_deg.size(); ++i) nu1_deg[i] = i < cap ? s.nu1[i] * kRadToDeg : 0.0;
  for (std::size_t i = 0; i < nu2_deg.size(); ++i) nu2_deg[i] = i < cap ? s.nu2[i] * kRadToDeg : 0.0;
}

// ---------------------------------------------------------------------------
// MOID report
// ---------------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 9> kPlanetNames{
    "Mercury", "Venus", "Earth", "Mars", "Jupiter", "Saturn", "Uranus", "Neptune", "Pluto"};
// Margins of the reach tests, au: inner planets, outer planets, small bodies.
constexpr double kMarginInner = 0.3;
constexpr double kMarginOuter = 1.0;
constexpr double kMarginSmall = 0.1;

// Aphelion distance; 0 for an orbit that has none (e >= 1).
double aphelion(const double el[6]) { return el[0] < 1 ? el[1] * (1 + el[0]) / (1 - el[0]) : 0.0; }

// km and km/s to au and au/day.
void to_au(const double km[6], double au_km, double pv[6]) {
  for (int i = 0; i < 3; ++i) {
    pv[i] = km[i] / au_km;
    pv[i + 3] = km[i + 3] * 86400.0 / au_km;
  }
}

// Cometary elements of a body's state, or the end of the run.
void body_elements(const double pv[6], const MoidEphemeris& eph, std::string_view tag,
                   std::string_view lead, double el[6]) {
  const int st = pvtce(pv, kGmSun, eph.cos_eps, eph.sin_eps, el);
  if (st != 0) errabt(tag, std::string(lead) + std::string(pvtmsg(st)));
}

// One row of the table: name, MOID, the object's true anomaly and its
// ecliptic longitude at the MOID.
void moid_row(std::string_view name, const double obj[6], const double body[6]) {
  double moid = 0, nu = 0;
  comp_moid(obj, body, &moid, &nu);
  double lon = nu + obj[3] + obj[4];
  for (int k = 0; k < 2 && lon > 360.0; ++k) lon -= 360.0;
  // A12 of a blank-padded 12-character name: left-aligned.
  std::string label(name.substr(0, 12));
  label.resize(12, ' ');
  // A value too wide for its field keeps it in the same width.
  Rec r;
  r.x(1).a(12, label).fk(9, 6, moid).x(3).fk(6, 2, nu).x(3).fk(6, 2, lon);
  write_line(r.str());
}

}  // namespace

void moid_rep(double epoch, const double elements[6], std::span<const std::string> names, int n,
              const MoidEphemeris& eph) {
  // Planet states at the epoch: bodies 1, 2, 4 to 9 from pstath, the Earth
  // from earth.
  int codes[10] = {2, 2, 0, 2, 2, 2, 2, 2, 2, 0};
  double km[60] = {};
  eph.pstath(epoch, 0.0, codes, km);
  double pv[9][6];
  for (int b = 0; b < 9; ++b)
    if (b != 2) to_au(&km[6 * b], eph.au_km, pv[b]);
  eph.earth(epoch, 0.0, pv[2]);

  const bool closed = elements[0] < 1;
  const double q = elements[1], big_q = aphelion(elements);
  {
    Rec r;
    r.a(" Perihelion distance (AU) : ").fk(10, 5, q);
    write_line(r.str());
  }
  if (!closed) {
    write_line(" Aphelion distance (AU)  : N/A");
  } else {
    Rec r;
    r.a(" Aphelion distance (AU)   : ").fk(10, 5, big_q);
    write_line(r.str());
  }
  write_line("0Planet         MOID   True_anom E_long. ");
  write_line("                (AU)     (deg)    (deg) ");
  write_line(" ---------------------------------------");

  for (int b = 0; b < 9; ++b) {
    double el[6];
    body_elements(pv[b], eph, "moid_rep", "", el);
    const double m = b < 4 ? kMarginInner : kMarginOuter;
    if (q > aphelion(el) + m) continue;
    if (big_q + m < el[1]) break;
    // Only two ellipses can be scanned.
    if (!closed || el[0] >= 1) continue;
    moid_row(kPlanetNames[static_cast<std::size_t>(b)], elements, el);
  }

  if (n <= 0) return;
  const std::size_t used = std::min(static_cast<std::size_t>(n), names.size());
  const std::span<const std::string> list = names.first(used);
  const int nsb = eph.sbsize();
  std::vector<int> flags(static_cast<std::size_t>(std::max(nsb, 0)), 0);
  eph.sbfind(list, flags);
  std::vector<int> sb_codes(flags.size(), 0);
  for (std::size_t k = 0; k < flags.size(); ++k) sb_codes[k] = flags[k] != 0 ? 2 : 0;
  std::vector<double> states(6 * flags.size(), 0.0);
  eph.sbhpv(epoch, 0.0, sb_codes, states);
  std::size_t j = 0;  // next name of the list
  for (std::size_t k = 0; k < flags.size() && j < used; ++k) {
    if (flags[k] == 0) continue;
    const std::string& name = list[j++];
    double sbpv[6], el[6];
    to_au(&states[6 * k], eph.au_km, sbpv);
    body_elements(sbpv, eph, "moid_rep", "", el);
    // Out of reach either way: skip the body; the file is not ordered by
    // distance, so later bodies may still come close.
    if (q > aphelion(el) + kMarginSmall) continue;
    if (big_q + kMarginSmall < el[1]) continue;
    if (!closed || el[0] >= 1) continue;
    moid_row(name, elements, el);
  }
}

double moid_planet(double epoch, const double elements[6], int body, const MoidEphemeris& eph) {
  if (body < 1 || body > 10)
    errabt("moid_planet", "Cannot compute MOID for planet number" + free_line(body));
  double pv[6];
  if (body == 3) {
    eph.earth(epoch, 0.0, pv);
  } else {
    int codes[10] = {};
    codes[body - 1] = 2;
    double km[60] = {};
    eph.pstath(epoch, 0.0, codes, km);
    to_au(&km[6 * (body - 1)], eph.au_km, pv);
  }
  double el[6];
  body_elements(pv, eph, "moid_planet", "PVTCE ERROR: ", el);
  double moid = kMoidNone;
  comp_moid(elements, el, &moid);
  return moid;
}
