// Sidereal time, obliquity, nutation and precession against liberfa (IAU
// 1976/1980/1982 models), rates against central differences.
#include "earth_frame.hpp"

#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "constants.hpp"

namespace {

// Julian dates across two centuries, both ends of the DE405 span included.
constexpr double kDates[] = {2415020.5,  2421000.25, 2433282.42345905, 2436912.5, 2444239.5,
                             2450000.5,  2451545.0,  2455197.75,       2460000.3, 2469807.5,
                             2488069.5};

// Base epochs: the programs' reference date (fraction 0.5), J2000.0, and an
// odd one whose fraction is neither.
constexpr double kBases[] = {2450000.5, 2451545.0, 2444239.8125};

double wrap_pi(double a) { return std::remainder(a, kTwoPi); }

class EarthFrame : public ::testing::Test {
 protected:
  void SetUp() override { earth_frame_reset(); }
};

// Matrix of a rotation routine: its images of the three unit vectors.
template <class F>
void matrix_of(F rotate, double m[3][3]) {
  for (int j = 0; j < 3; ++j) {
    double e[3] = {0, 0, 0};
    e[j] = 1;
    double out[3];
    rotate(e, out);
    for (int i = 0; i < 3; ++i) m[i][j] = out[i];
  }
}

TEST_F(EarthFrame, MeanSiderealTimeMatchesGmst82) {
  for (double t0 : kBases) {
    sdtsys(true, t0);
    for (double jd : kDates) {
      for (double frac : {0.0, 0.123456789, 0.5, 0.999}) {
        const double t = (jd - t0) + frac;
        SCOPED_TRACE(testing::Message() << "T0 " << t0 << " t " << t);
        const double want = eraGmst82(t0, t);
        EXPECT_NEAR(wrap_pi(sdtime(t) - want), 0.0, 1e-12) << "gmst, rad";
      }
    }
  }
}

TEST_F(EarthFrame, SiderealTimeAtJ2000AndItsRange) {
  sdtsys(true, 2451545.0);
  // 18h41m50.54841s at 2000 January 1.5 UT1.
  EXPECT_NEAR(sdtime(0.0), kTwoPi * 0.779057273263889, 1e-15) << "rad";
  // The result is not reduced to [0, 2 pi): times before T0 give negative values.
  sdtsys(true, 2450000.5);
  const double th = sdtime(-10000.3);
  EXPECT_LT(th, 0.0);
  EXPECT_GT(th, -kTwoPi);
}

TEST_F(EarthFrame, SiderealRateMatchesCentralDifferences) {
  for (bool j2000 : {true, false}) {
    sdtsys(j2000, 2450000.5);
    for (double jd : kDates) {
      const double t = jd - 2450000.5 + 0.3;
      const double h = 0.125;  // days: t +- h is exact
      const double dp = wrap_pi(sdtime(t + h) - sdtime(t));
      const double dm = wrap_pi(sdtime(t) - sdtime(t - h));
      sdtime(t);
      EXPECT_NEAR(sdtimd(), (dp + dm) / (2 * h), 1e-11) << "rad/day, jd " << jd;
    }
  }
}

TEST_F(EarthFrame, B1950SiderealTimeDiffersByTheFk4EquinoxCorrection) {
  // The older formula gives FK4 sidereal time: behind the IAU 1982 value by
  // the equinox correction 0.035 s + 0.085 s per century from B1950.0
  // (Fricke 1982); the T^2 terms of the two formulas (0.0929 s and
  // 0.093104 s) leave up to 4e-4 s over two centuries.
  sdtsys(false, 2450000.5);
  for (double jd : kDates) {
    const double t = jd - 2450000.5;
    const double T = (jd - 2433282.423) / 36525.0;
    const double corr_s = 0.035 + 0.085 * T;
    const double diff_s = wrap_pi(eraGmst82(2450000.5, t) - sdtime(t)) / kTwoPi * 86400.0;
    EXPECT_NEAR(diff_s, corr_s, 4e-4) << "seconds of time, jd " << jd;
  }
}

TEST_F(EarthFrame, ApparentSiderealTimeMatchesGst94) {
  // Apparent sidereal time as the station reduction forms it: GMST plus
  // dpsi cos(eps + deps). eraGst94 uses the mean obliquity and adds the
  // complementary terms 0.00264" sin(Om) + 0.000063" sin(2 Om): together
  // below 1.5e-8 rad; without the complementary terms below 2e-9 rad.
  sdtsys(true, 2450000.5);
  oblsys(true, 2450000.5);
  for (double jd : kDates) {
    const double t = jd - 2450000.5;
    double nut[4], eps[2];
    nutang(jd, nut);
    obliqm(t, eps);
    const double ours = sdtime(t) + nut[0] * std::cos(eps[0] + nut[1]);
    const double want = eraGst94(2450000.5, t);
    const double om = eraFaom03((jd - 2451545.0) / 36525.0);
    const double comp = (0.00264 * std::sin(om) + 0.000063 * std::sin(2 * om)) * kArcsecToRad;
    EXPECT_NEAR(wrap_pi(ours - want), 0.0, 1.5e-8) << "rad, jd " << jd;
    EXPECT_NEAR(wrap_pi(ours + comp - want), 0.0, 2e-9) << "rad, jd " << jd;
  }
}

TEST_F(EarthFrame, MeanObliquityMatchesObl80) {
  for (double t0 : kBases) {
    oblsys(true, t0);
    for (double jd : kDates) {
      double eps[2];
      obliqm(jd - t0, eps);
      EXPECT_NEAR(eps[0], eraObl80(jd, 0.0), 1e-14) << "rad, jd " << jd;
    }
  }
  oblsys(true, 2451545.0);
  double eps[2];
  obliqm(0.0, eps);
  EXPECT_EQ(eps[0], kObliquityJ2000) << "reference epoch";
}

TEST_F(EarthFrame, B1950ObliquityStaysCloseToIau1976) {
  // The FK4 expression departs from IAU 1976 by less than 0.1" over two
  // centuries (0.019" at B1950.0, growing 0.038" per century).
  oblsys(false, 2450000.5);
  for (double jd : kDates) {
    double eps[2];
    obliqm(jd - 2450000.5, eps);
    EXPECT_NEAR(eps[0], eraObl80(jd, 0.0), 0.1 * kArcsecToRad) << "rad, jd " << jd;
  }
  // At B1950.0 the polynomial gives its constant term.
  oblsys(false, 2433282.42345905);
  double eps[2];
  obliqm(0.0, eps);
  EXPECT_EQ(eps[0], 0.40920619341569414);
}

TEST_F(EarthFrame, ObliquityRateMatchesCentralDifferences) {
  for (bool j2000 : {true, false}) {
    oblsys(j2000, 2450000.5);
    for (double jd : kDates) {
      const double t = jd - 2450000.5, h = 100.0;  // days
      double ep[2], em[2], e0[2];
      obliqm(t + h, ep);
      obliqm(t - h, em);
      obliqm(t, e0);
      EXPECT_NEAR(e0[1], (ep[0] - em[0]) / (2 * h), 1e-17) << "rad/day, jd " << jd;
    }
  }
}

TEST_F(EarthFrame, NutationAnglesMatchNut80) {
  for (double jd : kDates) {
    for (double frac : {0.0, 0.37}) {
      double nut[4], dpsi, deps;
      nutang(jd + frac, nut);
      eraNut80(jd, frac, &dpsi, &deps);
      EXPECT_NEAR(nut[0], dpsi, 1e-13) << "dpsi, rad, jd " << jd + frac;
      EXPECT_NEAR(nut[1], deps, 1e-13) << "deps, rad, jd " << jd + frac;
    }
  }
}

TEST_F(EarthFrame, NutationRatesMatchCentralDifferences) {
  // The rates differentiate the sines and cosines only, not the slow terms
  // A' t and B' t of the coefficients: that leaves at most
  // sum|A'| / 365250 days (about 2.4e-12 rad/day) in dpsi and
  // sum|B'| / 365250 days (about 2e-13 rad/day) in deps.
  for (double jd : kDates) {
    const double h = 1e-3;  // days
    double np[4], nm[4], n0[4];
    nutang(jd + h, np);
    nutang(jd - h, nm);
    nutang(jd, n0);
    EXPECT_NEAR(n0[2], (np[0] - nm[0]) / (2 * h), 3e-12) << "dpsi rate, rad/day, jd " << jd;
    EXPECT_NEAR(n0[3], (np[1] - nm[1]) / (2 * h), 3e-13) << "deps rate, rad/day, jd " << jd;
    EXPECT_GT(std::fabs(n0[2]), 1e-9) << "the rate is not trivially zero";
  }
}

TEST_F(EarthFrame, NutationRotationsMatchNumatAndInvertEachOther) {
  for (double jd : kDates) {
    double dpsi, deps;
    eraNut80(jd, 0.0, &dpsi, &deps);
    const double eps = eraObl80(jd, 0.0);
    const double dnut[2] = {dpsi, deps};
    double want[3][3], got[3][3], back[3][3];
    eraNumat(eps, dpsi, deps, want);
    matrix_of([&](const double* in, double* out) { nutatd(eps, dnut, in, out); }, got);
    matrix_of(
        [&](const double* in, double* out) {
          double tmp[3];
          nutatd(eps, dnut, in, tmp);
          nutamd(eps, dnut, tmp, out);
        },
        back);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(got[i][j], want[i][j], 1e-15) << "nutatd vs eraNumat " << i << j;
        EXPECT_NEAR(back[i][j], i == j ? 1.0 : 0.0, 1e-15) << "nutamd after nutatd " << i << j;
      }
  }
}

TEST_F(EarthFrame, PrecessionMatchesPmat76) {
  for (double t0 : kBases) {
    presys(true, t0);
    for (double jd : kDates) {
      const double t = jd - t0;
      double want[3][3], got[3][3], inv[3][3];
      eraPmat76(jd, 0.0, want);
      matrix_of([&](const double* in, double* out) { precmd(t, in, out); }, got);
      matrix_of([&](const double* in, double* out) { precin(t, in, out); }, inv);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          EXPECT_NEAR(got[i][j], want[i][j], 1e-14) << "precmd " << i << j << " jd " << jd;
          EXPECT_NEAR(inv[i][j], want[j][i], 1e-14) << "precin " << i << j << " jd " << jd;
        }
    }
  }
}

TEST_F(EarthFrame, B1950PrecessionRoundTripAndReferenceEpoch) {
  // Mean of date and back again, and the identity at B1950.0 itself.
  presys(false, 2450000.5);
  const double v[3] = {0.3, -0.8, 0.52};
  for (double jd : kDates) {
    double m[3], b[3];
    precmd(jd - 2450000.5, v, m);
    precin(jd - 2450000.5, m, b);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], v[i], 1e-15) << "jd " << jd;
  }
  presys(false, 2433282.42345905);
  double m[3];
  precmd(0.0, v, m);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m[i], v[i]);
  // The Newcomb angles from B1950.0 stay within 2" of the IAU 1976 ones
  // over a century either side.
  presys(false, 2450000.5);
  for (double jd : {2415020.5, 2451545.0, 2469807.5}) {
    double zeta, z, theta, want[3][3], got[3][3];
    eraPrec76(2433282.42345905, 0.0, jd, 0.0, &zeta, &z, &theta);
    double r[3][3];
    eraIr(r);
    eraRz(-zeta, r);
    eraRy(theta, r);
    eraRz(-z, r);
    eraCr(r, want);
    matrix_of([&](const double* in, double* out) { precmd(jd - 2450000.5, in, out); }, got);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], want[i][j], 2 * kArcsecToRad);
  }
}

// Velocity of a rotated vector, by central differences of the position.
// rotate(t, in, out) applies the time-dependent rotation; p moves with v.
template <class F>
void rotated_velocity(F rotate, double t, const double p[3], const double v[3], double h,
                      double out[3]) {
  double pp[3], pm[3], rp[3], rm[3];
  for (int i = 0; i < 3; ++i) {
    pp[i] = p[i] + v[i] * h;
    pm[i] = p[i] - v[i] * h;
  }
  rotate(t + h, pp, rp);
  rotate(t - h, pm, rm);
  for (int i = 0; i < 3; ++i) out[i] = (rp[i] - rm[i]) / (2 * h);
}

TEST_F(EarthFrame, PrecessionVelocityMatchesCentralDifferences) {
  const double p[3] = {0.61, -0.43, 0.27}, v[3] = {0.013, 0.007, -0.004};
  for (bool j2000 : {true, false}) {
    presys(j2000, 2450000.5);
    for (double jd : kDates) {
      const double t = jd - 2450000.5;
      double want[3], pos[3], got[3];
      rotated_velocity([](double tt, const double* in, double* out) { precin(tt, in, out); }, t,
                       p, v, 0.25, want);
      precin(t, p, pos);
      previn(pos, v, got);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << "au/day, jd " << jd;
    }
  }
}

TEST_F(EarthFrame, NutationVelocityMatchesCentralDifferences) {
  // Angles moving linearly and fast, so that every rate term matters.
  struct Angles {
    double eps0, eps_rate, dpsi0, dpsi_rate, deps0, deps_rate;
  };
  const Angles cases[] = {
      {0.409, -6.2e-9, -6.7e-5, 2.2e-7, -2.8e-5, -1.1e-7},  // realistic sizes
      {0.409, 0.03, 0.02, -0.05, 0.01, 0.04},              // exaggerated rates
  };
  const double p[3] = {0.61, -0.43, 0.27}, v[3] = {0.013, 0.007, -0.004};
  for (const Angles& a : cases) {
    auto rotate = [&](double tt, const double* in, double* out) {
      const double dnut[2] = {a.dpsi0 + a.dpsi_rate * tt, a.deps0 + a.deps_rate * tt};
      nutamd(a.eps0 + a.eps_rate * tt, dnut, in, out);
    };
    double want[3], pos[3], got[3];
    rotated_velocity(rotate, 0.0, p, v, 1e-4, want);
    rotate(0.0, p, pos);
    const double rates[2] = {a.dpsi_rate, a.deps_rate};
    nutvmd(a.eps_rate, rates, pos, v, got);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-11) << "au/day, axis " << i;
  }
}

TEST_F(EarthFrame, RotationsWorkInPlace) {
  presys(true, 2450000.5);
  const double eps = 0.4091, dnut[2] = {-6.7e-5, -2.8e-5}, rates[2] = {2.2e-7, -1.1e-7};
  const double p[3] = {0.61, -0.43, 0.27}, v[3] = {0.013, 0.007, -0.004};
  double sep[3], same[3] = {p[0], p[1], p[2]};
  precmd(3000.0, p, sep);
  precmd(3000.0, same, same);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(same[i], sep[i]) << "precmd";
  double pos[3], vsep[3], vsame[3] = {v[0], v[1], v[2]};
  precin(3000.0, p, pos);
  previn(pos, v, vsep);
  previn(pos, vsame, vsame);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vsame[i], vsep[i]) << "previn";
  for (int i = 0; i < 3; ++i) same[i] = p[i];
  nutamd(eps, dnut, p, sep);
  nutamd(eps, dnut, same, same);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(same[i], sep[i]) << "nutamd";
  for (int i = 0; i < 3; ++i) vsame[i] = v[i];
  nutvmd(-6.2e-9, rates, sep, v, vsep);
  nutvmd(-6.2e-9, rates, sep, vsame, vsame);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vsame[i], vsep[i]) << "nutvmd";
  for (int i = 0; i < 3; ++i) same[i] = p[i];
  nutatd(eps, dnut, p, sep);
  nutatd(eps, dnut, same, same);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(same[i], sep[i]) << "nutatd";
}

TEST_F(EarthFrame, ReferenceEpochGivesIdentityPrecession) {
  presys(true, 2451545.0);
  const double v[3] = {0.3, -0.8, 0.52};
  double a[3], b[3];
  precmd(0.0, v, a);
  precin(0.0, v, b);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i], v[i]);
    EXPECT_EQ(b[i], v[i]);
  }
}

TEST_F(EarthFrame, CallsBeforeSetUpGiveNaN) {
  // Before the set-up routines, and before the partner of a rate routine,
  // every result is NaN rather than a value computed from zeros.
  const double v[3] = {1, 0, 0};
  double out[3], eps[2];
  EXPECT_TRUE(std::isnan(sdtime(0.0)));
  EXPECT_TRUE(std::isnan(sdtimd()));
  obliqm(0.0, eps);
  EXPECT_TRUE(std::isnan(eps[0]) && std::isnan(eps[1]));
  precmd(0.0, v, out);
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]) && std::isnan(out[2]));
  precin(0.0, v, out);
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]) && std::isnan(out[2]));
  const double rates[2] = {0, 0};
  nutvmd(0.0, rates, v, v, out);
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]) && std::isnan(out[2]));
  sdtsys(true, 2451545.0);
  EXPECT_TRUE(std::isnan(sdtimd())) << "rate before any sdtime";
  presys(true, 2451545.0);
  previn(v, v, out);
  EXPECT_TRUE(std::isnan(out[0])) << "previn before any precin";
  // A reset forgets the set-up again.
  earth_frame_reset();
  EXPECT_TRUE(std::isnan(sdtime(0.0)));
  EXPECT_FALSE(earth_frame_state().pre_ready);
}

}  // namespace
