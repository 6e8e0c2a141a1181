// Tests of Kepler's equation and the orbital-plane states against an independent
// universal-variable propagation of two-body motion from perihelion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "astro.hpp"
#include "conic.hpp"
#include "constants.hpp"
#include "twobody_reference.hpp"

using namespace tarniv;
using tarniv_test::universal;

namespace {

// Dispatch of the two-body state: elliptic/hyperbolic solver below 0.97 and above
// 1.05, near-parabolic series between (mean motion 0 for e = 1).
ConicStatus plane(double q, double e, double dt, PlaneState& ps) {
  double a = 0.0, n = 0.0;
  if (e != 1.0) {
    a = q / (1.0 - e);
    n = kGauss / std::pow(std::fabs(a), 1.5);
  }
  const double m = n * dt;
  double anomaly = 0.0;
  if (e < 0.97 || e > 1.05) return orvane_elliphyp(a, n, m, e, anomaly, ps);
  return orvane_nearpar(kGauss, q, dt, e, m, anomaly, ps);
}

double dist(const PlaneState& a, const PlaneState& b) { return std::hypot(a.x - b.x, a.y - b.y); }
double vdist(const PlaneState& a, const PlaneState& b) { return std::hypot(a.xdot - b.xdot, a.ydot - b.ydot); }

}  // namespace

TEST(TarnivConic, KeplerEquationSolved) {
  // Residual of E - e sin E = M over the whole range, including the special starter.
  for (double e : {0.0, 0.1, 0.5, 0.9, 0.93999, 0.94, 0.95, 0.97, 0.99, 0.999, 0.99999}) {
    for (double m = -359.0; m <= 359.0; m += 0.73) {
      SCOPED_TRACE("e " + std::to_string(e) + " M " + std::to_string(m));
      const double ea = kepler(m, e);
      ASSERT_TRUE(std::isfinite(ea));
      EXPECT_GE(ea, -180.0);
      EXPECT_LE(ea, 180.0);
      const double resid = anglerange180(ea - deg(e * std::sin(rad(ea))) - m);
      EXPECT_NEAR(resid, 0.0, 1e-9) << "degrees";
    }
  }
  struct Case {
    const char* name;
    double m, e;
  };
  const Case bad[] = {{"M not a number", std::nan(""), 0.5}, {"M infinite", INFINITY, 0.5},
                      {"e = 1", 10.0, 1.0},                 {"e negative", 10.0, -0.1}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(std::isnan(kepler(c.m, c.e)));
  }
  EXPECT_NEAR(kepler(0.0, 0.95), 0.0, 1e-20);
  EXPECT_EQ(kepler(0.0, 0.5), 0.0);
  EXPECT_LT(kepler(-10.0, 0.5), 0.0) << "negative M gives a negative anomaly";
}

TEST(TarnivConic, StatesAgainstUniversalVariables) {
  const double es[] = {0.0, 0.5, 0.94, 0.96999, 0.97, 0.99, 1.0, 1.01, 1.05, 1.05001, 3.0};
  const double dts[] = {0.0, 0.5, 3.0, 20.0, 75.0, 300.0, 1000.0, 4000.0};
  for (double q : {0.3, 1.3, 5.0}) {
    for (double e : es) {
      for (double dt0 : dts) {
        for (double sign : {1.0, -1.0}) {
          const double dt = sign * dt0;
          SCOPED_TRACE("q " + std::to_string(q) + " e " + std::to_string(e) + " t-T " + std::to_string(dt));
          PlaneState got, want = universal(q, e, dt);
          ASSERT_EQ(plane(q, e, dt, got), ConicStatus::ok) << conic_failure_detail();
          const double r = std::hypot(want.x, want.y), v = std::hypot(want.xdot, want.ydot);
          EXPECT_LT(dist(got, want), 1e-10 * r) << "position, au";
          EXPECT_LT(vdist(got, want), 1e-10 * v) << "velocity, au/day";
          if (dt < 0 && (e >= 1.0 || std::fabs(dt) * kGauss * std::pow(std::fabs((1 - e) / q), 1.5) < 3.14)) {
            EXPECT_LT(got.y, 1e-15) << "within half a revolution before perihelion y is negative";
          }
        }
      }
    }
  }
}

TEST(TarnivConic, FarFromPerihelionAndSungrazers) {
  // Near-parabolic orbits far out: the Barker equation s + s^3/3 = A with A above 1e4.
  struct Case {
    double q, e, dt;
  };
  const Case cases[] = {{0.005, 1.0, 2000.0},  {0.005, 1.0, -2000.0}, {0.0055, 0.9999, 700.0},
                        {0.1, 1.0, 40000.0},   {1.0, 1.0, 365250.0},  {0.005, 1.0001, -5000.0},
                        {0.02, 0.97, 30000.0}, {0.3, 1.05, -20000.0}, {2.0, 3.0, 1e6}};
  for (const Case& c : cases) {
    SCOPED_TRACE("q " + std::to_string(c.q) + " e " + std::to_string(c.e) + " t-T " + std::to_string(c.dt));
    PlaneState got, want = universal(c.q, c.e, c.dt);
    ASSERT_EQ(plane(c.q, c.e, c.dt, got), ConicStatus::ok) << conic_failure_detail();
    EXPECT_LT(dist(got, want), 1e-10 * std::hypot(want.x, want.y)) << "position, au";
    EXPECT_LT(vdist(got, want), 1e-10 * std::hypot(want.xdot, want.ydot)) << "velocity, au/day";
  }
}

TEST(TarnivConic, ContinuityWhereSolversHandOver) {
  // Across e = 0.97 and e = 1.05 (ellipse/hyperbola solver to series and back) the
  // state changes only as much as the orbit does.
  for (double eb : {0.97, 1.05}) {
    for (double dt : {-400.0, -30.0, 2.0, 60.0, 900.0}) {
      SCOPED_TRACE("e " + std::to_string(eb) + " t-T " + std::to_string(dt));
      PlaneState below, at;
      ASSERT_EQ(plane(0.8, std::nextafter(eb, 0.0), dt, below), ConicStatus::ok);
      ASSERT_EQ(plane(0.8, eb, dt, at), ConicStatus::ok);
      const PlaneState ref = universal(0.8, eb, dt);
      EXPECT_LT(dist(below, at), 1e-10 * std::hypot(ref.x, ref.y));
      EXPECT_LT(vdist(below, at), 1e-10 * std::hypot(ref.xdot, ref.ydot));
    }
  }
  // Across |w| = 0.2, where the series hands the orbit to the ellipse or hyperbola
  // solver: a fine sweep of t - T through the hand-over stays on the true orbit.
  for (double e : {0.99, 0.97, 1.01, 1.05}) {
    const double q = 0.8, g = 9 * e + 1, lambda = std::fabs(5 * (1 - e) / g);
    const double s = std::sqrt(0.2 / lambda), big_a = s + s * s * s / 3;
    const double n0 = kGauss * std::sqrt(0.5 / (q * q * q));
    const double dt_star = big_a / (std::sqrt(g / 10) * n0);
    for (int i = -100; i <= 100; ++i) {
      const double dt = dt_star * (1.0 + 0.0005 * i);
      SCOPED_TRACE("e " + std::to_string(e) + " t-T " + std::to_string(dt));
      PlaneState got, want = universal(q, e, dt);
      ASSERT_EQ(plane(q, e, dt, got), ConicStatus::ok);
      EXPECT_LT(dist(got, want), 1e-10 * std::hypot(want.x, want.y));
      EXPECT_LT(vdist(got, want), 1e-10 * std::hypot(want.xdot, want.ydot));
    }
  }
}

TEST(TarnivConic, PerihelionAndFailures) {
  // M = 0: at perihelion for every e.
  for (double e : {0.0, 0.5, 0.95, 0.99, 1.0, 1.02, 1.2}) {
    SCOPED_TRACE(std::to_string(e));
    PlaneState ps;
    ASSERT_EQ(plane(1.7, e, 0.0, ps), ConicStatus::ok);
    EXPECT_NEAR(ps.x, 1.7, 1e-15);
    EXPECT_NEAR(ps.y, 0.0, 1e-30);
  }
  // Mean motion 0 and non-finite input are failures with the program's value line;
  // the state is left as it was.
  PlaneState ps{9, 9, 9, 9};
  double an = 0.0;
  EXPECT_EQ(orvane_elliphyp(2.0, 0.0, 0.0, 0.5, an, ps), ConicStatus::zero_motion);
  EXPECT_EQ(conic_failure_detail(), " M =   0.0000000000 e =     0.500000000");
  EXPECT_EQ(ps.x, 9.0);
  EXPECT_EQ(orvane_elliphyp(2.0, 0.1, std::nan(""), 0.5, an, ps), ConicStatus::not_finite);
  EXPECT_EQ(orvane_elliphyp(-2.0, 0.1, std::nan(""), 1.5, an, ps), ConicStatus::not_finite);
  EXPECT_EQ(orvane_nearpar(kGauss, 1.0, std::nan(""), 1.0, 0.0, an, ps), ConicStatus::not_finite);
  EXPECT_EQ(orvane_nearpar(kGauss, 0.0, 10.0, 1.0, 0.0, an, ps), ConicStatus::not_finite);
  EXPECT_EQ(ps.x, 9.0);
}
