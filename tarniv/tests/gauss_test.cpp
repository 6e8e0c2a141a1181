// Tests of the Gauss method: its building blocks against exact two-body values, and
// recovery of known orbits from three exact observations made from the fixed site.
#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "astro.hpp"
#include "constants.hpp"
#include "gauss.hpp"
#include "twobody_reference.hpp"

using namespace tarniv;

namespace {

struct Truth {
  const char* name;
  double t_peri, w, node, incl, q, e;
  double t1, t2, t3;  // observation times, TT Julian dates (any order)
  // Allowed errors with the exact middle distance: q and e relative, angles degrees.
  double exact_rel, exact_ang;
  // Allowed errors of the scan's orbit (grid distance): q relative, e, i and node
  // degrees, w degrees, T days.
  double scan_q, scan_e, scan_ang, scan_w, scan_t;
};

// Heliocentric position at TT t, J2000 equator.
Vec3 helio(const Truth& o, double t) {
  const PlaneState ps = tarniv_test::universal(o.q, o.e, t - o.t_peri);
  Vec3 p{}, q{};
  vector(o.w, o.node, o.incl, p, q);
  return {ps.x * p[0] + ps.y * q[0], ps.x * p[1] + ps.y * q[1], ps.x * p[2] + ps.y * q[2]};
}

// The Sun seen from the fixed site (east longitude 204.52779166666667, latitude
// 19.82611111111111, height 4205 m), J2000 equator, au: the Earth from liberfa's
// eraEpv00 and the site turned by sidereal time, IAU 1980 nutation and IAU 1976
// precession (liberfa).
Vec3 sun_from_site(double tt) {
  double pvh[2][3], pvb[2][3];
  eraEpv00(tt, 0.0, pvh, pvb);
  const double lon = 204.52779166666667 * ERFA_DD2R, lat = 19.82611111111111 * ERFA_DD2R, h = 4205.0;
  const double a = 6378140.0, e2 = 0.006694384999587948;
  const double nn = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
  double site[3] = {(nn + h) * std::cos(lat) * std::cos(lon), (nn + h) * std::cos(lat) * std::sin(lon),
                    (nn * (1.0 - e2) + h) * std::sin(lat)};
  const double utc = tt - 65.184 / 86400.0;
  double rot[3][3], rn[3][3], rp[3][3], dpsi, deps;
  eraNut80(tt, 0.0, &dpsi, &deps);
  const double epsa = eraObl80(tt, 0.0);
  eraNumat(epsa, dpsi, deps, rn);
  eraPmat76(tt, 0.0, rp);
  eraIr(rot);
  eraRz(-(eraGmst82(utc, 0.0) + eraEqeq94(tt, 0.0)), rot);  // earth-fixed to true of date
  double t1[3], t2[3], t3[3];
  eraRxp(rot, site, t1);
  eraTrxp(rn, t1, t2);
  eraTrxp(rp, t2, t3);
  const double au_m = 149597870691.0;
  return {-(pvh[0][0] + t3[0] / au_m), -(pvh[0][1] + t3[1] / au_m), -(pvh[0][2] + t3[2] / au_m)};
}

// Exact observation at TT t with the light time of the method (0.0057786 day per au).
void observe(const Truth& o, double t, double& ra, double& dec, Vec3& sun, double& rho) {
  sun = sun_from_site(t);
  rho = 0.0;
  Vec3 v{};
  for (int it = 0; it < 50; ++it) {
    const Vec3 r = helio(o, t - kLightTime * rho);
    v = {r[0] + sun[0], r[1] + sun[1], r[2] + sun[2]};
    const double next = norm(v);
    if (std::fabs(next - rho) < 1e-15) break;
    rho = next;
  }
  ra = std::atan2(v[1], v[0]);
  if (ra < 0) ra += 2.0 * kPi;
  dec = std::asin(v[2] / norm(v));
}

GaussTriple make_triple(const Truth& o, double rho[3]) {
  GaussTriple g;
  const double ts[3] = {o.t1, o.t2, o.t3};
  for (int i = 0; i < 3; ++i) {
    g.jd[i] = ts[i];
    observe(o, ts[i], g.ra[i], g.decl[i], g.sun[i], rho[i]);
  }
  return g;
}

double angle_diff(double a, double b) { return std::fabs(anglerange180(a - b)); }

const Truth kTruths[] = {
    {"main belt", 2460100.3, 150.0, 80.0, 8.0, 2.1, 0.15, 2460200.5, 2460210.5, 2460221.5,
     1e-7, 1e-5, 0.002, 0.002, 0.02, 0.5, 1.0},
    {"near-Earth", 2460150.0, 300.0, 200.0, 25.0, 0.9, 0.45, 2460120.5, 2460128.5, 2460136.5,
     1e-7, 1e-5, 0.005, 0.01, 0.05, 0.5, 0.5},
    {"near-parabolic comet", 2460300.0, 40.0, 120.0, 120.0, 1.5, 0.999, 2460240.5, 2460255.5, 2460270.5,
     1e-7, 1e-5, 0.01, 0.06, 0.3, 0.1, 0.5},
    {"near-parabolic, hyperbolic side", 2460230.0, 300.0, 45.0, 70.0, 0.8, 1.003, 2460180.5, 2460190.5,
     2460200.5, 1e-7, 1e-5, 0.01, 0.06, 0.3, 0.3, 0.5},
    {"hyperbolic", 2460280.0, 200.0, 300.0, 60.0, 2.0, 1.3, 2460250.5, 2460270.5, 2460290.5,
     1e-7, 1e-5, 0.001, 0.005, 0.02, 0.02, 0.1},
    {"Jupiter Trojan", 2455000.0, 10.0, 330.0, 20.0, 4.8, 0.08, 2460200.5, 2460220.5, 2460240.5,
     1e-6, 1e-4, 0.001, 0.001, 0.05, 0.1, 2.0},
    {"trans-Neptunian", 2470000.0, 100.0, 30.0, 5.0, 38.0, 0.12, 2460200.5, 2460240.5, 2460280.5,
     1e-3, 0.01, 0.05, 0.05, 0.1, 20.0, 5000.0},
    {"reversed triple (tau2 < 0)", 2460100.3, 150.0, 80.0, 8.0, 2.1, 0.15, 2460221.5, 2460210.5, 2460200.5,
     1e-7, 1e-5, 0.002, 0.002, 0.02, 0.5, 1.0},
};

// Time of perihelion as the method gives it: referred to the uncorrected time of
// observation 1, so later than the truth by the light time at observation 1; for an
// ellipse the passage nearest to the given one.
double expected_t_peri(const Truth& o, double got, double rho1) {
  double want = o.t_peri + kLightTime * rho1;
  if (o.e < 1.0) {
    const double period = 2.0 * kPi / (kGauss * std::pow(o.q / (1.0 - o.e), -1.5));
    want += period * std::round((got - want) / period);
  }
  return want;
}

void expect_elements(const Truth& o, const GaussOrbit& g, double rho1, double q_rel, double e_abs, double ang,
                     double w_ang, double days) {
  EXPECT_NEAR(g.q, o.q, q_rel * o.q) << "q, au";
  EXPECT_NEAR(g.e, o.e, e_abs) << "e";
  EXPECT_LT(angle_diff(g.incl, o.incl), ang) << "i, degrees: " << g.incl;
  EXPECT_LT(angle_diff(g.node, o.node), ang) << "node, degrees: " << g.node;
  EXPECT_LT(angle_diff(g.w, o.w), w_ang) << "w, degrees: " << g.w;
  EXPECT_NEAR(g.t_peri, expected_t_peri(o, g.t_peri, rho1), days) << "T, days";
}

}  // namespace

TEST(TarnivGauss, CubicRoots) {
  struct Case {
    const char* name;
    double a[3];  // a0, a1, a2
    int real_roots;
  };
  const Case cases[] = {{"(z-1)(z-2)(z-3)", {-6, 11, -6}, 3},
                        {"(z-2)(z^2+1)", {-2, 1, -2}, 1},
                        {"z^3 - z^2 - h z - h/9, h = 0.01", {-0.01 / 9, -0.01, -1}, 1},
                        {"triple root (z+1)^3", {1, 3, 3}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double re[3], im[3];
    cubic(c.a, re, im);
    int real = 0;
    for (int k = 0; k < 3; ++k) {
      // Residual of the polynomial at the root, complex arithmetic.
      const double x = re[k], y = im[k];
      const double x2 = x * x - y * y, y2 = 2 * x * y;
      const double x3 = x2 * x - y2 * y, y3 = x2 * y + y2 * x;
      EXPECT_NEAR(x3 + c.a[2] * x2 + c.a[1] * x + c.a[0], 0.0, 1e-12);
      EXPECT_NEAR(y3 + c.a[2] * y2 + c.a[1] * y, 0.0, 1e-12);
      if (im[k] == 0.0) ++real;
    }
    EXPECT_EQ(real, c.real_roots);
    EXPECT_EQ(im[0], 0.0) << "root 1 is real";
  }
}

TEST(TarnivGauss, XiFunctionContinuousAcrossItsSeries) {
  // The nested series (|u| < 0.001) and the closed forms meet.
  for (double x : {0.001, -0.001}) {
    const double below = hyp(std::nextafter(x, 0.0)), above = hyp(x);
    EXPECT_NEAR(below, above, 2e-12) << x;
  }
  EXPECT_NEAR(hyp(0.0), 0.0, 1e-15);
  EXPECT_NEAR(hyp(0.0005), 2.0 / 35.0 * 0.0005 * 0.0005, 1e-11) << "xi ~ 2/35 x^2";
  EXPECT_EQ(hyp(1.0), 1.0 / 6.0);
}

TEST(TarnivGauss, SectorTriangleRatiosAgainstTwoBody) {
  // For two positions of an exact two-body arc the ratio is y = sqrt(p) tau / (r_a r_b sin W).
  struct Case {
    const char* name;
    double q, e, dt1, dt2;
  };
  const Case cases[] = {{"ellipse", 1.2, 0.3, -20.0, 15.0},     {"ellipse, long arc", 2.5, 0.1, 0.0, 150.0},
                        {"hyperbola", 1.0, 1.5, -30.0, 10.0},    {"parabola", 0.7, 1.0, 5.0, 45.0},
                        {"near-circular", 3.0, 0.001, 10.0, 60.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlaneState a = tarniv_test::universal(c.q, c.e, c.dt1), b = tarniv_test::universal(c.q, c.e, c.dt2);
    const Vec3 r[3] = {{1.0, 0.0, 0.0}, {a.x, a.y, 0.0}, {b.x, b.y, 0.0}};  // pair (2,3) is the arc
    const double tau[3] = {kGauss * (c.dt2 - c.dt1), 1.0, 1.0};
    const bool lw[3] = {false, false, false};
    double rr[3], y[3], w[3];
    ASSERT_EQ(ulca(lw, tau, r, rr, y, w), GaussStatus::ok);
    const double p = c.q * (1.0 + c.e);
    const double want = std::sqrt(p) * tau[0] / (rr[1] * rr[2] * std::sin(w[0]));
    EXPECT_NEAR(y[0], want, 1e-10 * want);
  }
}

TEST(TarnivGauss, ExactMiddleDistanceRecoversTheOrbit) {
  for (const Truth& o : kTruths) {
    SCOPED_TRACE(o.name);
    double rho[3];
    gauss_reset();
    gauss_setup(make_triple(o, rho));
    GaussOrbit g;
    ASSERT_EQ(gauss_solve_root(rho[1], g), GaussStatus::ok);
    EXPECT_TRUE(g.converged);
    expect_elements(o, g, rho[0], o.exact_rel, o.exact_rel, o.exact_ang, o.exact_ang, 100.0 * o.exact_ang);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(gauss_state().rho[i], rho[i], o.exact_rel * rho[i]) << "distance " << i;
  }
}

TEST(TarnivGauss, ScanFindsTheTrueRoot) {
  for (const Truth& o : kTruths) {
    SCOPED_TRACE(o.name);
    double rho[3];
    gauss_reset();
    gauss_setup(make_triple(o, rho));
    std::vector<GaussOrbit> found;
    const int n = gauss_scan([&](GaussStatus st, const GaussOrbit& g) {
      if (st == GaussStatus::ok) found.push_back(g);
    });
    ASSERT_GE(n, 1);
    // The scan's equation is the truncated series of Gauss, so its root lies a few
    // grid steps from the true distance; the root nearest to it is the orbit.
    const GaussOrbit* best = nullptr;
    for (const GaussOrbit& g : found)
      if (!best || std::fabs(g.rho2 - rho[1]) < std::fabs(best->rho2 - rho[1])) best = &g;
    ASSERT_NE(best, nullptr);
    EXPECT_LT(std::fabs(best->rho2 - rho[1]), 0.01 * rho[1]) << "root " << best->rho2 << ", true " << rho[1];
    expect_elements(o, *best, rho[0], o.scan_q, o.scan_e, o.scan_ang, o.scan_w, o.scan_t);
  }
}

TEST(TarnivGauss, ScanRootsAreTheSignChangesOfF) {
  const Truth& o = kTruths[1];
  double rho[3];
  gauss_reset();
  gauss_setup(make_triple(o, rho));
  // Independent walk over the grid.
  std::vector<double> want;
  double prev = 0.0;
  bool first = true;
  auto visit = [&](long c) {
    const double f = gauss_f(c * 0.001);
    if (!first && ((f < 0) != (prev < 0))) want.push_back(c * 0.001);
    prev = f;
    first = false;
  };
  for (long c = 0; c < 5000; ++c) visit(c);
  for (long c = 5000; c < 10000; c += 5) visit(c);
  for (long c = 10000; c < 100000; c += 10) visit(c);
  for (long c = 100000; c < 1000000; c += 100) visit(c);
  for (long c = 1000000; c <= 10000000; c += 500) visit(c);
  std::vector<double> got;
  gauss_scan([&](GaussStatus, const GaussOrbit& g) { got.push_back(g.rho2); });
  EXPECT_EQ(got, want);
}

TEST(TarnivGauss, DegenerateInputIsAFailureNotAnOrbit) {
  // Two equal outer directions leave no frame; a zero interval no ratios.
  struct Case {
    const char* name;
    std::function<void(GaussTriple&)> damage;
  };
  const Case cases[] = {
      {"first and last directions equal", [](GaussTriple& g) { g.ra[2] = g.ra[0]; g.decl[2] = g.decl[0]; }},
      {"all times equal", [](GaussTriple& g) { g.jd[1] = g.jd[0]; g.jd[2] = g.jd[0]; }},
      {"not-a-number direction", [](GaussTriple& g) { g.ra[1] = std::nan(""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double rho[3];
    GaussTriple g = make_triple(kTruths[0], rho);
    c.damage(g);
    gauss_reset();
    gauss_setup(g);
    GaussOrbit orbit;
    EXPECT_EQ(gauss_solve_root(rho[1], orbit), GaussStatus::not_finite);
    int ok = 0;
    gauss_scan([&](GaussStatus st, const GaussOrbit& o) {
      if (st == GaussStatus::ok) {
        ++ok;
        EXPECT_TRUE(std::isfinite(o.q) && std::isfinite(o.e) && std::isfinite(o.t_peri));
      }
    });
    EXPECT_EQ(ok, 0);
  }
  double x = 0.0, y = 0.0;
  EXPECT_EQ(xxy(std::nan(""), 0.01, x, y), 2);
  EXPECT_EQ(xxy(0.001, 1e-4, x, y), 0);
}
