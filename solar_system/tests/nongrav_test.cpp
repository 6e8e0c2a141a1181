// Nongravitational law, delayed distance and comet jets: values of the law,
// partials against central differences, the delayed distance against a
// numerically integrated two-body orbit, the jet direction against a direct
// average over the nucleus's rotation, and the secular change of the
// semi-major axis under a transverse force.
#include "nongrav.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "constants.hpp"

namespace {

using testsupport::run_in_child;

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm3(const double a[3]) { return std::sqrt(dot3(a, a)); }

// Fixed-step RK4 of a heliocentric state under the Sun's point mass plus an
// extra acceleration.
using Extra = std::function<void(const double r[3], const double v[3], double a[3])>;
void rk4(double y[6], double h, int steps, double mu, const Extra& extra) {
  auto deriv = [&](const double s[6], double d[6]) {
    const double r3 = std::pow(norm3(s), 3);
    double a[3] = {0, 0, 0};
    if (extra) extra(s, s + 3, a);
    for (int i = 0; i < 3; ++i) {
      d[i] = s[3 + i];
      d[3 + i] = -mu * s[i] / r3 + a[i];
    }
  };
  for (int n = 0; n < steps; ++n) {
    double k1[6], k2[6], k3[6], k4[6], t[6];
    deriv(y, k1);
    for (int i = 0; i < 6; ++i) t[i] = y[i] + 0.5 * h * k1[i];
    deriv(t, k2);
    for (int i = 0; i < 6; ++i) t[i] = y[i] + 0.5 * h * k2[i];
    deriv(t, k3);
    for (int i = 0; i < 6; ++i) t[i] = y[i] + h * k3[i];
    deriv(t, k4);
    for (int i = 0; i < 6; ++i) y[i] += h / 6.0 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
  }
}

// Semi-major axis of a heliocentric state (vis-viva), au.
double semi_major_axis(const double y[6], double mu) {
  return 1.0 / (2.0 / norm3(y) - dot3(y + 3, y + 3) / mu);
}

// ---------------------------------------------------------------------------
// The law g(r)
// ---------------------------------------------------------------------------

TEST(NongravLaw, ValuesAndDerivative) {
  const NongravLaw law;
  // At r = R0: x = 1, g = ALN / 2^NK.
  EXPECT_NEAR(nongrav_g(2.808, law), 0.1112620426 / std::pow(2.0, 4.6142), 1e-16);
  // The normalisation makes g close to 1 at 1 au.
  EXPECT_NEAR(nongrav_g(1.0, law), 1.0, 0.01);
  for (double r : {0.3, 1.0, 2.808, 5.2}) {
    SCOPED_TRACE(r);
    double dg = 0;
    const double g = nongrav_g(r, law, &dg);
    const double h = 1e-5 * r;
    const double num = (nongrav_g(r + h, law) - nongrav_g(r - h, law)) / (2 * h);
    // Beyond R0 g falls as r^-(NM + NN NK): the difference's truncation is about 1e-8.
    EXPECT_NEAR(dg, num, 1e-7 * std::abs(num)) << "dg/dr, per au";
    EXPECT_GT(g, 0);
  }
}

// ---------------------------------------------------------------------------
// mradv
// ---------------------------------------------------------------------------

struct Orbit {
  const char* name;
  double r[3], v[3];
  double dt;
};

const std::vector<Orbit> kOrbits = {
    {"moderate e, delay 25 d", {1.2, -0.7, 0.4}, {0.004, 0.012, -0.003}, -25.0},
    {"moderate e, ahead 40 d", {1.2, -0.7, 0.4}, {0.004, 0.012, -0.003}, 40.0},
    {"high e near perihelion", {0.3, 0.1, -0.05}, {-0.01, 0.029, 0.006}, -3.0},
    {"high e, beyond a period", {0.3, 0.1, -0.05}, {-0.01, 0.029, 0.006}, -900.0},
    {"outbound at 4 au", {-3.1, 2.4, 0.9}, {-0.004, -0.003, 0.001}, -60.0},
};

TEST(Mradv, DistanceAgreesWithIntegratedOrbit) {
  for (const Orbit& o : kOrbits) {
    SCOPED_TRACE(o.name);
    double rp = 0, part[7];
    ASSERT_EQ(mradv(o.r, o.v, kGmSun, o.dt, false, rp, part), kMradvOk);
    double y[6] = {o.r[0], o.r[1], o.r[2], o.v[0], o.v[1], o.v[2]};
    const int steps = static_cast<int>(std::ceil(std::abs(o.dt) / 0.002));
    rk4(y, o.dt / steps, steps, kGmSun, nullptr);
    EXPECT_NEAR(rp, norm3(y), 1e-10) << "delayed distance, au";
  }
}

TEST(Mradv, PartialsAgainstCentralDifferences) {
  for (const Orbit& o : kOrbits) {
    SCOPED_TRACE(o.name);
    double rp = 0, part[7];
    ASSERT_EQ(mradv(o.r, o.v, kGmSun, o.dt, true, rp, part), kMradvOk);
    auto eval = [&](int k, double h, double dtt) {
      double r[3] = {o.r[0], o.r[1], o.r[2]}, v[3] = {o.v[0], o.v[1], o.v[2]};
      if (k < 3) r[k] += h;
      else if (k < 6) v[k - 3] += h;
      double x = 0, unused[7];
      EXPECT_EQ(mradv(r, v, kGmSun, dtt, false, x, unused), kMradvOk);
      return x;
    };
    for (int k = 0; k < 7; ++k) {
      double num = 0;
      if (k < 3) num = (eval(k, 1e-6, o.dt) - eval(k, -1e-6, o.dt)) / 2e-6;
      else if (k < 6) num = (eval(k, 1e-8, o.dt) - eval(k, -1e-8, o.dt)) / 2e-8;
      else num = (eval(7, 0, o.dt + 1e-3) - eval(7, 0, o.dt - 1e-3)) / 2e-3;
      const double tol = 2e-6 * std::max(1.0, std::abs(num)) * (k >= 3 && k < 6 ? 100.0 : 1.0);
      EXPECT_NEAR(part[k], num, tol) << "partial " << k;
    }
  }
}

TEST(Mradv, NoDelayGivesPresentDistance) {
  const Orbit& o = kOrbits[0];
  double rp = 0, part[7];
  ASSERT_EQ(mradv(o.r, o.v, kGmSun, 0.0, true, rp, part), kMradvOk);
  EXPECT_NEAR(rp, norm3(o.r), 1e-14) << "au";
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(part[k], o.r[k] / norm3(o.r), 1e-12) << "dr'/dr = R";
    EXPECT_NEAR(part[3 + k], 0.0, 1e-9) << "dr'/dv = 0, day";
  }
  EXPECT_NEAR(part[6], dot3(o.r, o.v) / norm3(o.r), 1e-14) << "radial velocity, au/day";
}

TEST(Mradv, Statuses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double r[3], v[3], mu, dt;
    int status;
  };
  const double vesc = std::sqrt(2 * kGmSun);
  const Case cases[] = {
      {"radial motion", {1, 0, 0}, {0.01, 0, 0}, kGmSun, -5, kMradvZeroMomentum},
      {"at rest", {1, 0, 0}, {0, 0, 0}, kGmSun, -5, kMradvZeroMomentum},
      {"hyperbolic", {1, 0, 0}, {0, 0.03, 0.001}, kGmSun, -5, kMradvNotElliptic},
      {"parabolic", {1, 0, 0}, {0, vesc, 0}, kGmSun, -5, kMradvNotElliptic},
      {"exactly circular", {1, 0, 0}, {0, 1, 0}, 1.0, -5, kMradvNotElliptic},
      {"mean anomaly beyond 1e10", {1.2, -0.7, 0.4}, {0.004, 0.012, -0.003}, kGmSun, 1e15,
       kMradvKeplerFailed},
      {"NaN delay", {1.2, -0.7, 0.4}, {0.004, 0.012, -0.003}, kGmSun, nan, kMradvKeplerFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double rp = -1, part[7] = {-1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(mradv(c.r, c.v, c.mu, c.dt, true, rp, part), c.status);
    EXPECT_EQ(rp, -1) << "untouched";
    EXPECT_EQ(part[0], -1) << "untouched";
  }
}

// ---------------------------------------------------------------------------
// jet
// ---------------------------------------------------------------------------

class Jet : public ::testing::Test {
 protected:
  void SetUp() override { jet_reset(); }
};

// Reaction of a jet averaged over one turn of the nucleus, by direct
// quadrature: at rotation phase phi the jet points along
// cos ET P + sin ET (cos(phi + lag) W + sin(phi + lag) U) and pushes with the
// cosine of the Sun's zenith distance while the Sun is up.
void jet_by_quadrature(const double r[3], double alf, double del, double et, double dth,
                       double j[3]) {
  const double p[3] = {std::cos(alf) * std::cos(del), std::sin(alf) * std::cos(del), std::sin(del)};
  const double rr = norm3(r);
  const double sun[3] = {-r[0] / rr, -r[1] / rr, -r[2] / rr};  // direction to the Sun
  // U, W: orthonormal pair normal to P, W toward the Sun's side.
  double w[3];
  const double sp = dot3(sun, p);
  for (int i = 0; i < 3; ++i) w[i] = sun[i] - sp * p[i];
  const double wn = norm3(w);
  for (double& x : w) x /= wn;
  const double u[3] = {p[1] * w[2] - p[2] * w[1], p[2] * w[0] - p[0] * w[2], p[0] * w[1] - p[1] * w[0]};
  const int n = 400000;
  double sum[3] = {0, 0, 0};
  for (int k = 0; k < n; ++k) {
    const double phi = kTwoPi * (k + 0.5) / n;
    double d0[3], d1[3];
    for (int i = 0; i < 3; ++i) {
      d0[i] = std::cos(et) * p[i] + std::sin(et) * (std::cos(phi) * w[i] + std::sin(phi) * u[i]);
      d1[i] = std::cos(et) * p[i] +
              std::sin(et) * (std::cos(phi + dth) * w[i] + std::sin(phi + dth) * u[i]);
    }
    const double lit = std::max(0.0, dot3(d0, sun));
    for (int i = 0; i < 3; ++i) sum[i] -= lit * d1[i];
  }
  for (int i = 0; i < 3; ++i) j[i] = sum[i] / n;
}

TEST_F(Jet, DirectionAgreesWithRotationAverage) {
  struct Case {
    const char* name;
    double alf, del, et, dth;
  };
  const double r[3] = {1.2, -0.7, 0.4};
  const Case cases[] = {
      {"partly lit, no lag", 0.7, 0.3, 0.9, 0.0},
      {"partly lit, lag", 0.7, 0.3, 0.9, 0.35},
      {"always lit", 2.4, -0.2, 0.15, 0.1},
      {"never lit", 2.4, -0.2, kPi - 0.15, 0.1},
      {"southern jet", 4.0, 0.8, 2.1, -0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double j[3], q[3];
    jet(r, c.alf, c.del, c.et, c.dth, j);
    jet_by_quadrature(r, c.alf, c.del, c.et, c.dth, q);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(j[i], q[i], 1e-9) << "component " << i;
  }
}

TEST_F(Jet, JetOnThePole) {
  // ET = 0: the jet sits on the pole; lit all the time when the Sun is on
  // the pole's side, never otherwise.
  const double alf = 0.7, del = 0.3;
  const double p[3] = {std::cos(alf) * std::cos(del), std::sin(alf) * std::cos(del), std::sin(del)};
  const double sunward[3] = {-1.0, 0.2, 0.1};   // r with -R.P > 0
  const double away[3] = {1.0, 0.2, 0.1};       // r with -R.P < 0
  double j[3];
  jet(sunward, alf, del, 0.0, 0.0, j);
  const double cos_t = -dot3(sunward, p) / norm3(sunward);
  ASSERT_GT(cos_t, 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(j[i], -cos_t * p[i], 1e-15);
  jet(away, alf, del, 0.0, 0.0, j);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(j[i], 0.0);
}

TEST_F(Jet, SunAlongThePoleGivesFiniteDirection) {
  // R exactly along -P (and P): U is undefined, and rounding may make
  // cos^2 exceed 1. Search pole angles where -R.P rounds above 1.
  bool found_excess = false;
  for (int k = 0; k < 2000; ++k) {
    const double alf = 0.001 + 0.00313 * k, del = -1.2 + 0.00121 * k;
    const double p[3] = {std::cos(alf) * std::cos(del), std::sin(alf) * std::cos(del), std::sin(del)};
    for (double sign : {-1.0, 1.0}) {
      const double r[3] = {sign * 2.5 * p[0], sign * 2.5 * p[1], sign * 2.5 * p[2]};
      const double rr = norm3(r);
      const double rh[3] = {r[0] / rr, r[1] / rr, r[2] / rr};
      if (std::abs(dot3(rh, p)) > 1.0) found_excess = true;
      for (double et : {0.0, 0.6, 2.0}) {
        double j[3];
        jet(r, alf, del, et, 0.3, j);
        for (double x : j) ASSERT_TRUE(std::isfinite(x)) << "alf " << alf << " del " << del;
        // The Sun on the pole: the jet pushes along the pole, but for the
        // sine of the angle, which sqrt(1 - cos^2) gives only to 1e-8.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(j[i], dot3(j, p) * p[i], 1e-7);
      }
    }
  }
  EXPECT_TRUE(found_excess) << "no case with |R.P| > 1 after rounding was met";
}

TEST_F(Jet, CacheRecomputesOnlyWhatChanged) {
  const double r[3] = {1.2, -0.7, 0.4};
  double j1[3], j2[3], j3[3], fresh[3];
  jet(r, 0.7, 0.3, 0.9, 0.2, j1);
  const long builds = jet_state().frame_builds;
  jet(r, 0.7, 0.3, 0.9, 0.2, j2);
  EXPECT_EQ(jet_state().frame_builds, builds) << "same arguments: no new frame";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(j1[i], j2[i]);
  // A new co-latitude or lag reuses the frame and gives the fresh result.
  jet(r, 0.7, 0.3, 1.4, 0.5, j3);
  EXPECT_EQ(jet_state().frame_builds, builds);
  jet_reset();
  jet(r, 0.7, 0.3, 1.4, 0.5, fresh);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(j3[i], fresh[i]);
  // A moved position or pole builds the frame again.
  const double r2[3] = {1.2, -0.7, 0.41};
  const long b0 = jet_state().frame_builds;
  jet(r2, 0.7, 0.3, 1.4, 0.5, j3);
  jet(r2, 0.71, 0.3, 1.4, 0.5, j3);
  EXPECT_EQ(jet_state().frame_builds, b0 + 2);
}

TEST(JetPartP, BadSelectorEndsTheRun) {
  for (int i : {0, 5, -1}) {
    SCOPED_TRACE(i);
    const auto res = run_in_child([i] {
      const double r[3] = {1, 0, 0};
      double d[3];
      jet_part_p(r, 0.1, 0.2, 0.3, 0.0, i, d);
    });
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.out, " Illegal value of i_param.\n *** ABORT ***  Called by: jet_part_p\n");
  }
}

// ---------------------------------------------------------------------------
// nongrav_accel: partials against central differences
// ---------------------------------------------------------------------------

struct AccelCase {
  const char* name;
  NongravParams p;
  double r[3], v[3];
};

NongravParams law(double a1, double a2, double a3, double dt) {
  NongravParams p;
  p.a1 = a1;
  p.a2 = a2;
  p.a3 = a3;
  p.dt = dt;
  p.law_on = true;
  return p;
}

NongravParams jets(NongravParams p, double aj1, double aj2, double dt) {
  p.aj1 = aj1;
  p.aj2 = aj2;
  p.alf = 0.7;
  p.del = 0.3;
  p.et1 = 0.9;
  p.et2 = 2.0;
  p.dth = 0.2;
  p.dt = dt;
  p.jet1_on = aj1 != 0;
  p.jet2_on = aj2 != 0;
  return p;
}

const std::vector<AccelCase> kAccelCases = {
    {"law, no delay", law(2e-8, -4e-9, 1.5e-9, 0), {1.2, -0.7, 0.4}, {0.004, 0.012, -0.003}},
    {"law, delay 25 d", law(2e-8, -4e-9, 1.5e-9, 25), {1.2, -0.7, 0.4}, {0.004, 0.012, -0.003}},
    {"law, negative delay", law(2e-8, 4e-9, 0, -12), {0.3, 0.1, -0.05}, {-0.01, 0.029, 0.006}},
    {"jet 1 only, no delay", jets(NongravParams{}, 3e-9, 0, 0), {1.2, -0.7, 0.4},
     {0.004, 0.012, -0.003}},
    {"jet 1 only, delay 30 d", jets(NongravParams{}, 3e-9, 0, 30), {1.2, -0.7, 0.4},
     {0.004, 0.012, -0.003}},
    {"both jets, delay 30 d", jets(NongravParams{}, 3e-9, -2e-9, 30), {0.3, 0.1, -0.05},
     {-0.01, 0.029, 0.006}},
    {"law and jets, delay 15 d", jets(law(2e-8, -4e-9, 1.5e-9, 0), 3e-9, 2e-9, 15),
     {1.2, -0.7, 0.4}, {0.004, 0.012, -0.003}},
};

double* param_field(NongravParams& p, int k) {
  double* f[kNgCount] = {&p.a1, &p.a2, &p.a3, &p.dt, &p.aj1, &p.aj2,
                         &p.alf, &p.del, &p.et1, &p.et2, &p.dth};
  return f[k];
}

class NongravAccel : public ::testing::Test {
 protected:
  void SetUp() override { jet_reset(); }
};

TEST_F(NongravAccel, PartialsAgainstCentralDifferences) {
  const char* names[kNgCount] = {"A1", "A2", "A3", "DT", "AJ1", "AJ2", "ALF", "DEL", "ET1", "ET2", "DTH"};
  for (const AccelCase& c : kAccelCases) {
    SCOPED_TRACE(c.name);
    double acc[3];
    NongravPartials q;
    ASSERT_EQ(nongrav_accel(c.r, c.v, c.p, acc, &q), 0);
    const double scale = norm3(acc);
    ASSERT_GT(scale, 0);

    auto accel = [&](const double r[3], const double v[3], const NongravParams& p, double a[3]) {
      ASSERT_EQ(nongrav_accel(r, v, p, a), 0);
    };
    // Position and velocity matrices.
    for (int k = 0; k < 6; ++k) {
      const double h = k < 3 ? 1e-6 : 1e-8;
      double rp[3] = {c.r[0], c.r[1], c.r[2]}, rm[3] = {c.r[0], c.r[1], c.r[2]};
      double vp[3] = {c.v[0], c.v[1], c.v[2]}, vm[3] = {c.v[0], c.v[1], c.v[2]};
      if (k < 3) {
        rp[k] += h;
        rm[k] -= h;
      } else {
        vp[k - 3] += h;
        vm[k - 3] -= h;
      }
      double ap[3], am[3];
      accel(rp, vp, c.p, ap);
      accel(rm, vm, c.p, am);
      for (int i = 0; i < 3; ++i) {
        const double num = (ap[i] - am[i]) / (2 * h);
        const double got = k < 3 ? q.pos[i][k] : (q.vel_on ? q.vel[i][k - 3] : 0.0);
        // Relative to the size of the acceleration per unit of the variable.
        const double tol = k < 3 ? 2e-7 * scale : 2e-5 * scale / 0.01;
        EXPECT_NEAR(got, num, tol) << (k < 3 ? "da/dr" : "da/dv") << " row " << i << " col " << k % 3;
      }
    }
    // Parameter partials.
    // A parameter counts when its term is switched on (the force model
    // switches on every term whose parameter is estimated).
    const bool on[kNgCount] = {c.p.law_on,  c.p.law_on,  c.p.law_on,  true,
                               c.p.jet1_on, c.p.jet2_on, true,        true,
                               c.p.jet1_on, c.p.jet2_on, true};
    for (int k = 0; k < kNgCount; ++k) {
      if (!on[k]) continue;
      NongravParams pp = c.p, pm = c.p;
      const double h = k == kNgDT ? 1e-3 : (k >= kNgALF ? 1e-5 : 1e-9);
      *param_field(pp, k) += h;
      *param_field(pm, k) -= h;
      double ap[3], am[3];
      accel(c.r, c.v, pp, ap);
      accel(c.r, c.v, pm, am);
      for (int i = 0; i < 3; ++i) {
        const double num = (ap[i] - am[i]) / (2 * h);
        const double tol = k < kNgALF ? 1e-8 * std::max(std::abs(num), scale) : 1e-6 * scale;
        EXPECT_NEAR(q.param[k][i], num, tol) << "d/d" << names[k] << " component " << i;
      }
    }
  }
}

TEST_F(NongravAccel, VelocityMatrixOnWhenDelayed) {
  // Jets alone: the acceleration depends on the velocity only through the
  // delayed distance.
  struct Case {
    const char* name;
    NongravParams p;
    bool vel_on;
  };
  const Case cases[] = {
      {"jets, no delay", jets(NongravParams{}, 3e-9, 0, 0), false},
      {"jets, delay", jets(NongravParams{}, 3e-9, 0, 30), true},
      {"law, no delay", law(2e-8, 0, 0, 0), true},
      {"nothing on", NongravParams{}, false},
  };
  const double r[3] = {1.2, -0.7, 0.4}, v[3] = {0.004, 0.012, -0.003};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double acc[3];
    NongravPartials q;
    ASSERT_EQ(nongrav_accel(r, v, c.p, acc, &q), 0);
    EXPECT_EQ(q.vel_on, c.vel_on);
  }
}

TEST_F(NongravAccel, DelayFailureLeavesOutputsUntouched) {
  NongravParams p = law(1e-8, 0, 0, 10);
  const double r[3] = {1, 0, 0}, v[3] = {0, 0.03, 0.001};  // hyperbolic
  double acc[3] = {7, 7, 7};
  NongravPartials q;
  q.pos[0][0] = 7;
  EXPECT_EQ(nongrav_accel(r, v, p, acc, &q), kMradvNotElliptic);
  EXPECT_EQ(acc[0], 7);
  EXPECT_EQ(q.pos[0][0], 7);
  // Without a delay the same state is fine.
  p.dt = 0;
  EXPECT_EQ(nongrav_accel(r, v, p, acc, &q), 0);
}

// ---------------------------------------------------------------------------
// Secular effect: a transverse force on a circular orbit
// ---------------------------------------------------------------------------

TEST_F(NongravAccel, TransverseForceChangesSemiMajorAxisAsGaussPredicts) {
  // Gauss's equation on a circular orbit: da/dt = 2 T / n, T = A2 g(a); a
  // radial force leaves a unchanged over a turn.
  struct Case {
    const char* name;
    double a1, a2, dt;
  };
  const Case cases[] = {
      {"A2 > 0", 0, 1e-9, 0},
      {"A2 < 0, delayed", 0, -1e-9, 20},
      {"A1 only", 1e-9, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double a0 = 1.0;
    const double n = std::sqrt(kGmSun / (a0 * a0 * a0));
    const double inc = 0.3;
    double y[6] = {a0, 0, 0, 0, a0 * n * std::cos(inc), a0 * n * std::sin(inc)};
    NongravParams p = law(c.a1, c.a2, 0, c.dt);
    const Extra extra = [&p](const double r[3], const double v[3], double acc[3]) {
      ASSERT_EQ(nongrav_accel(r, v, p, acc), 0);
    };
    const int steps = 2000;
    const double period = kTwoPi / n;
    rk4(y, period / steps, steps, kGmSun, extra);
    const double da = semi_major_axis(y, kGmSun) - a0;
    const double want = 2.0 * c.a2 * nongrav_g(a0, p.law) / n * period;
    // First order in the perturbation: relative error of the order of
    // A2 / (n^2 a) ~ 3e-6, plus the integrator's 1e-10 au.
    EXPECT_NEAR(da, want, 1e-4 * std::abs(want) + 1e-10) << "change of a over one turn, au";
  }
}

}  // namespace
