// Cometary elements and heliocentric states: round trips over every conic,
// partials against central differences, two-body invariants, statuses.
#include "conic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "constants.hpp"

namespace {

const double kCe = std::cos(kObliquityJ2000);
const double kSe = std::sin(kObliquityJ2000);

// Angle difference folded into [-180, 180), degrees.
double angle_diff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d >= 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

// Time unit of a conic: its period for an ellipse not too close to a
// parabola; for the rest the period of a circle at |a| or, near e = 1, at q.
double time_unit(double e, double q) {
  if (std::fabs(1 - e) < 1e-6) return kTwoPi * std::sqrt(q * q * q / kGmSun);
  const double a = std::fabs(q / (1 - e));
  return kTwoPi * std::sqrt(a * a * a / kGmSun);
}

// The eccentricities every conic test runs over: circle, ellipses, both
// sides of the parabolic band and just outside it, hyperbolas.
constexpr double kEccentricities[] = {0.0,          0.3,          0.999,  1 - 5e-13, 1 + 5e-13,
                                      1 - 2e-12,    1 + 2e-12,    1.5,    5.0};

// Times from perihelion in time units, up to ten either side.
constexpr double kTimes[] = {-10.0, -3.7, -1.0, -0.49, -0.013, 0.0, 0.0021, 0.25, 0.5, 1.0, 6.3, 10.0};

struct Orientation {
  double node, peri, incl;  // degrees
};
constexpr Orientation kOrientations[] = {{80.3, 250.7, 12.9}, {312.5, 17.25, 163.4}};

TEST(Conic, ElementsSurviveTheRoundTrip) {
  for (double e : kEccentricities) {
    for (double q : {0.35, 2.7}) {
      const double unit = time_unit(e, q);
      const bool ellipse = 1 - e > 1e-6;
      for (const Orientation& o : kOrientations) {
        for (double tu : kTimes) {
          const double tp = -tu * unit;
          SCOPED_TRACE(testing::Message() << "e " << e << " q " << q << " dt/unit " << tu
                                          << " incl " << o.incl);
          const double el[6] = {e, q, tp, o.node, o.peri, o.incl};
          double pv[6], back[6];
          ASSERT_EQ(cetpv(el, kGmSun, kCe, kSe, false, pv), kCetpvOk);
          ASSERT_EQ(pvtce(pv, kGmSun, kCe, kSe, back), kPvtceOk);
          EXPECT_NEAR(back[1], q, 1e-12 * q) << "q, au";
          EXPECT_NEAR(back[5], o.incl, 1e-10) << "incl, deg";
          EXPECT_NEAR(angle_diff(back[3], o.node), 0, 1e-10) << "node, deg";
          EXPECT_GE(back[3], 0.0);
          EXPECT_LT(back[3], 360.0);
          EXPECT_GE(back[4], 0.0);
          EXPECT_LT(back[4], 360.0);
          if (e == 0) {
            // Perihelion is undefined: compare the mean argument of latitude.
            EXPECT_LT(back[0], 1e-12) << "e";
            const double lat_in = o.peri - 360 * tp / unit;
            const double lat_out = back[4] - 360 * back[2] / unit;
            EXPECT_NEAR(angle_diff(lat_out, lat_in), 0, 1e-10) << "peri + mean anomaly, deg";
            continue;
          }
          EXPECT_NEAR(back[0], e, 1e-12 * e) << "e";
          EXPECT_NEAR(angle_diff(back[4], o.peri), 0, 1e-10) << "peri, deg";
          // An ellipse gives the nearest perihelion passage.
          double dtp = back[2] - tp;
          if (ellipse) dtp -= unit * std::round(dtp / unit);
          const double scale = std::max(std::fabs(tp), std::sqrt(q * q * q / kGmSun));
          EXPECT_NEAR(dtp, 0, 1e-12 * scale) << "TP, days";
          if (ellipse) {
            EXPECT_LE(std::fabs(back[2]), 0.5 * unit * (1 + 1e-12));
          }
        }
      }
    }
  }
}

// Two-body invariants of a state: |h| = sqrt(mu q (1 + e)) and the energy
// v^2/2 - mu/r = -mu (1 - e)/(2q), checked in forms that stay exact at e = 1.
TEST(Conic, StatesKeepTheTwoBodyInvariants) {
  for (double e : kEccentricities) {
    const double q = 1.3;
    for (double tu : kTimes) {
      SCOPED_TRACE(testing::Message() << "e " << e << " dt/unit " << tu);
      const double el[6] = {e, q, -tu * time_unit(e, q), 10, 20, 30};
      double pv[6];
      ASSERT_EQ(cetpv(el, kGmSun, kCe, kSe, false, pv), kCetpvOk);
      const double r = std::hypot(pv[0], pv[1], pv[2]);
      const double v2 = pv[3] * pv[3] + pv[4] * pv[4] + pv[5] * pv[5];
      const double hx = pv[1] * pv[5] - pv[2] * pv[4];
      const double hy = pv[2] * pv[3] - pv[0] * pv[5];
      const double hz = pv[0] * pv[4] - pv[1] * pv[3];
      const double h2 = hx * hx + hy * hy + hz * hz;
      // Parabolic band: the state is that of e = 1 exactly.
      const double e_used = std::fabs(1 - e) <= 1e-12 ? 1.0 : e;
      EXPECT_NEAR(h2, kGmSun * q * (1 + e_used), 1e-13 * kGmSun * q) << "h^2";
      // 2 r (v^2/2 - mu/r) / mu = r v^2/mu - 2, compared with -r (1 - e)/q.
      EXPECT_NEAR(r * v2 / kGmSun - 2, -r * (1 - e_used) / q, 1e-13 * (1 + r * v2 / kGmSun))
          << "energy";
    }
  }
}

TEST(Conic, PartialsMatchCentralDifferences) {
  struct Case {
    double e, q, h_e;  // h_e: step in e for the differences
  };
  // Steps in e keep the phase change over ten periods small; near e = 1 the
  // differences straddle the parabola, where the state is smooth in e.
  const Case cases[] = {{0.3, 0.9, 1e-7},       {0.999, 1.7, 1e-9},     {1 - 5e-13, 1.1, 1e-6},
                        {1 + 5e-13, 1.1, 1e-6}, {1 - 2e-12, 0.6, 1e-6}, {1 + 2e-12, 0.6, 1e-6},
                        {1.5, 2.2, 1e-6},       {5.0, 0.4, 1e-6},       {0.02, 3.0, 1e-7}};
  // Times in time units. Many periods away and near perihelion at once, a
  // step in e or q moves the state through the sharp perihelion passage and
  // differences cannot resolve it; such times are left out here.
  const double times[] = {-10.3, -3.7, -0.49, -0.013, 0.0, 0.0021, 0.25, 0.5, 1.2, 6.3, 9.6};
  const char* names[6] = {"e", "q", "TP", "node", "peri", "incl"};
  for (const Case& c : cases) {
    const double unit = time_unit(c.e, c.q);
    const double tq = std::sqrt(c.q * c.q * c.q / kGmSun);  // days: time scale at perihelion
    for (double tu : times) {
      for (const Orientation& o : kOrientations) {
        const double el[6] = {c.e, c.q, -tu * unit, o.node, o.peri, o.incl};
        double full[42];
        ASSERT_EQ(cetpv(el, kGmSun, kCe, kSe, true, full), kCetpvOk);
        // The step in TP grows with TP, so that rounding of the mean anomaly
        // stays small beside the change.
        const double steps[6] = {c.h_e, 1e-7 * c.q, std::max(1e-5 * tq, 1e-7 * std::fabs(el[2])),
                                 1e-5, 1e-5, 1e-5};
        for (int j = 0; j < 6; ++j) {
          SCOPED_TRACE(testing::Message() << "e " << c.e << " dt/unit " << tu << " d/d"
                                          << names[j] << " incl " << o.incl);
          double ep[6], em[6], sp[6], sm[6];
          std::copy(el, el + 6, ep);
          std::copy(el, el + 6, em);
          ep[j] += steps[j];
          em[j] -= steps[j];
          ASSERT_EQ(cetpv(ep, kGmSun, kCe, kSe, false, sp), kCetpvOk);
          ASSERT_EQ(cetpv(em, kGmSun, kCe, kSe, false, sm), kCetpvOk);
          // The step actually taken; angle partials are per radian.
          const double span = (ep[j] - em[j]) * ((j >= 3) ? kDegToRad : 1.0);
          const double* col = full + 6 + 6 * j;
          double fd[6];
          for (int k = 0; k < 6; ++k) fd[k] = (sp[k] - sm[k]) / span;
          // Relative to the size of the column as a phase-space vector, the
          // velocity half scaled by the perihelion time scale.
          const double np = std::hypot(fd[0], fd[1], fd[2]);
          const double nv = std::hypot(fd[3], fd[4], fd[5]);
          const double size_p = np + nv * tq;
          for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(col[k], fd[k], 1e-6 * (k < 3 ? size_p : size_p / tq)) << "component " << k;
        }
        // The state part of the 42 is the state alone.
        double pv[6];
        ASSERT_EQ(cetpv(el, kGmSun, kCe, kSe, false, pv), kCetpvOk);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(full[k], pv[k]);
      }
    }
  }
}

TEST(Conic, ParabolicBandChoosesTheBranch) {
  // Inside the band the state is the parabola's bit for bit; just outside
  // it is an ellipse or hyperbola, differing from the parabola only by about
  // 1e-12 of the state.
  const double base[6] = {1.0, 0.8, -41.5, 33, 44, 55};
  double para[6];
  ASSERT_EQ(cetpv(base, kGmSun, kCe, kSe, false, para), kCetpvOk);
  struct Case {
    double e;
    bool parabola;
  };
  const Case cases[] = {{1 - 5e-13, true}, {1 + 5e-13, true}, {1 - 2e-12, false}, {1 + 2e-12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "e " << c.e);
    double el[6], pv[6];
    std::copy(base, base + 6, el);
    el[0] = c.e;
    ASSERT_EQ(cetpv(el, kGmSun, kCe, kSe, false, pv), kCetpvOk);
    bool same = true;
    const double np = std::hypot(para[0], para[1], para[2]);
    const double nv = std::hypot(para[3], para[4], para[5]);
    for (int k = 0; k < 6; ++k) {
      same = same && pv[k] == para[k];
      EXPECT_NEAR(pv[k], para[k], 1e-11 * (k < 3 ? np : nv)) << "component " << k;
    }
    EXPECT_EQ(same, c.parabola);
  }
}

TEST(Conic, PerihelionConvergesAtOnce) {
  // At perihelion the mean anomaly is 0: tolerance 0 and residual 0.
  for (double e : {0.0, 0.5, 0.9999, 1.0, 1.0001, 3.0}) {
    SCOPED_TRACE(testing::Message() << "e " << e);
    const double el[6] = {e, 1.25, 0.0, 0, 0, 0};
    double pv[6];
    ASSERT_EQ(cetpv(el, kGmSun, 1.0, 0.0, false, pv), kCetpvOk);
    EXPECT_DOUBLE_EQ(pv[0], 1.25);
    EXPECT_EQ(pv[1], 0.0);
    EXPECT_EQ(pv[3], 0.0);
    EXPECT_DOUBLE_EQ(pv[4], std::sqrt(kGmSun * (1 + e) / 1.25));
  }
}

TEST(Conic, KeplerSolvedEverywhere) {
  // A dense sweep of eccentricities and mean anomalies: every one solves,
  // and the time since perihelion comes back.
  for (double e : {1e-9, 0.1, 0.59, 0.61, 0.8, 0.95, 0.99, 0.9999, 0.999999, 1 - 1e-9, 1 + 1e-9,
                   1.000001, 1.01, 1.2, 2.0, 10.0, 100.0}) {
    const double q = 1.0;
    const double unit = time_unit(e, q);
    for (int i = -200; i <= 200; ++i) {
      const double tu = (i / 40.0) * (i / 40.0) * (i / 40.0) / 10.0;  // to +-100 units
      SCOPED_TRACE(testing::Message() << "e " << e << " dt/unit " << tu);
      const double el[6] = {e, q, -tu * unit, 0, 0, 0};
      double pv[6], back[6];
      ASSERT_EQ(cetpv(el, kGmSun, 1.0, 0.0, false, pv), kCetpvOk);
      ASSERT_EQ(pvtce(pv, kGmSun, 1.0, 0.0, back), kPvtceOk);
      double dtp = back[2] - el[2];
      if (1 - e > 1e-6) {
        // Perihelion is ill-defined on a nearly circular orbit: the argument
        // of perihelion plus the mean anomaly is what the state fixes.
        const double lat = angle_diff(back[4] - 360 * back[2] / unit, -360 * el[2] / unit);
        EXPECT_NEAR(lat, 0, 1e-9) << "peri + mean anomaly, deg";
        if (e < 1e-3) continue;
        dtp -= unit * std::round(dtp / unit);
      }
      EXPECT_NEAR(dtp, 0, 1e-11 * std::max(std::fabs(el[2]), 1.0 / kGaussK)) << "TP, days";
    }
  }
}

TEST(Conic, CircularStateGivesZeroEccentricity) {
  // r = 1.25, v^2 = mu/r and r.v = 0 exactly in binary: e is exactly 0, TP
  // is 0 and perihelion is put at the current position.
  const double mu = 0.48828125;
  struct Case {
    const char* name;
    double pv[6];
    double node, peri, incl;
  };
  const Case cases[] = {
      {"in the ecliptic", {0.75, 1.0, 0, -0.5, 0.375, 0}, 0, std::atan2(1.0, 0.75) * kRadToDeg, 0},
      {"polar", {0.75, 0, 1.0, -0.5, 0, 0.375}, 0, std::atan2(1.0, 0.75) * kRadToDeg, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double el[6];
    ASSERT_EQ(pvtce(c.pv, mu, 1.0, 0.0, el), kPvtceOk);
    EXPECT_EQ(el[0], 0.0);
    EXPECT_DOUBLE_EQ(el[1], 1.25);
    EXPECT_EQ(el[2], 0.0);
    EXPECT_NEAR(el[3], c.node, 1e-12);
    EXPECT_NEAR(el[4], c.peri, 1e-12);
    EXPECT_NEAR(el[5], c.incl, 1e-12);
  }
}

TEST(Conic, OrbitInTheEclipticHasNodeZero) {
  // Prograde: node + peri is the longitude of perihelion. Retrograde (180
  // degrees): peri - node.
  struct Case {
    double node, peri, incl, want_peri, want_incl;
  };
  const Case cases[] = {{40, 30, 0, 70, 0}, {0, 30, 180, 30, 180}, {40, 30, 180, 350, 180}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << c.node << " incl " << c.incl);
    const double el[6] = {0.3, 1.1, -57.0, c.node, c.peri, c.incl};
    double pv[6], back[6];
    ASSERT_EQ(cetpv(el, kGmSun, 1.0, 0.0, false, pv), kCetpvOk);
    pv[2] = pv[5] = 0;  // exactly in the plane
    ASSERT_EQ(pvtce(pv, kGmSun, 1.0, 0.0, back), kPvtceOk);
    EXPECT_EQ(back[3], 0.0);
    EXPECT_NEAR(back[4], c.want_peri, 1e-10);
    EXPECT_NEAR(back[5], c.want_incl, 1e-12);
    EXPECT_NEAR(back[2], -57.0, 1e-11);
  }
}

TEST(Conic, StatusesAndTexts) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Case {
    const char* name;
    double el[6];
    double mu;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"mu zero", {0.3, 1, 0, 0, 0, 0}, 0.0, 1, "MU not positive"},
      {"mu negative", {0.3, 1, 0, 0, 0, 0}, -kGmSun, 1, "MU not positive"},
      {"mu NaN", {0.3, 1, 0, 0, 0, 0}, nan, 1, "MU not positive"},
      {"e negative", {-0.1, 1, 0, 0, 0, 0}, kGmSun, 2, "e negative"},
      {"e NaN", {nan, 1, 0, 0, 0, 0}, kGmSun, 2, "e negative"},
      {"q zero", {0.3, 0, 0, 0, 0, 0}, kGmSun, 3, "q negative"},
      {"q negative", {0.3, -2, 0, 0, 0, 0}, kGmSun, 3, "q negative"},
      {"q NaN", {0.3, nan, 0, 0, 0, 0}, kGmSun, 3, "q negative"},
      {"mu checked first", {-1, -1, 0, 0, 0, 0}, 0.0, 1, "MU not positive"},
      {"e before q", {-1, -1, 0, 0, 0, 0}, kGmSun, 2, "e negative"},
      {"TP NaN, parabola", {1.0, 1, nan, 0, 0, 0}, kGmSun, 5, "Elements or state not finite"},
      {"TP NaN, ellipse", {0.3, 1, nan, 0, 0, 0}, kGmSun, 5, "Elements or state not finite"},
      {"node infinite", {0.3, 1, 0, inf, 0, 0}, kGmSun, 5, "Elements or state not finite"},
      {"e infinite", {inf, 1, 0, 0, 0, 0}, kGmSun, 5, "Elements or state not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool partials : {false, true}) {
      double out[42];
      std::fill(out, out + 42, 7.0);
      EXPECT_EQ(cetpv(c.el, c.mu, kCe, kSe, partials, out), c.status);
      EXPECT_EQ(std::string(cetmsg(c.status)), c.text);
      EXPECT_TRUE(std::all_of(out, out + 42, [](double v) { return v == 7.0; })) << "untouched";
    }
  }
  EXPECT_EQ(std::string(cetmsg(0)), "Unknown error");
  EXPECT_EQ(std::string(cetmsg(-1)), "Unknown error");
  EXPECT_EQ(std::string(cetmsg(99)), "Unknown error");
}

TEST(Conic, PvtceStatusesAndTexts) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    double pv[6];
    double mu;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"mu zero", {1, 0, 0, 0, 0.017, 0}, 0.0, 1, "MU not positive"},
      {"mu negative", {1, 0, 0, 0, 0.017, 0}, -1.0, 1, "MU not positive"},
      {"mu NaN", {1, 0, 0, 0, 0.017, 0}, nan, 1, "MU not positive"},
      {"radial motion", {1, 2, 3, 0.5, 1, 1.5}, kGmSun, 2, "Rectilinear orbit"},
      {"at rest", {1, 2, 3, 0, 0, 0}, kGmSun, 2, "Rectilinear orbit"},
      {"at the origin", {0, 0, 0, 0.01, 0, 0}, kGmSun, 2, "Rectilinear orbit"},
      {"position NaN", {nan, 0, 0, 0, 0.017, 0}, kGmSun, 3, "State or elements not finite"},
      {"velocity infinite", {1, 0, 0, 0, INFINITY, 0}, kGmSun, 3, "State or elements not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The equator is the ecliptic here, so that h is exactly zero in binary.
    double el[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(pvtce(c.pv, c.mu, 1.0, 0.0, el), c.status);
    EXPECT_EQ(std::string(pvtmsg(c.status)), c.text);
    EXPECT_TRUE(std::all_of(el, el + 6, [](double v) { return v == 7.0; })) << "untouched";
  }
  EXPECT_EQ(std::string(pvtmsg(0)), "Unknown error");
  EXPECT_EQ(std::string(pvtmsg(4)), "Unknown error");
}

// The one check of elements and states that every reader of elements uses:
// each refusal names the value, and the edges are accepted.
TEST(Conic, OrbitChecksRefuseWhatIsNoOrbit) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    const char* name;
    double el[6];
    double epoch;
    int status;
    const char* what;
  };
  const Case cases[] = {
      {"ellipse", {0.5, 1, -10, 0, 0, 0}, 2451545, kOrbitOk, ""},
      {"hyperbola at 180 degrees", {3, 2, 1e5, 359, 10, 180}, 2451545, kOrbitOk, ""},
      {"q just beyond the Sun", {0.99, kSunRadiusAu * (1 + 1e-15), 0, 0, 0, 0}, 0, kOrbitOk, ""},
      {"perihelion at the bound", {0.5, 1, kMaxPerihelionJd, 0, 0, 0}, 0, kOrbitOk, ""},
      {"e not a number", {nan, 1, 0, 0, 0, 0}, 0, kOrbitNotFinite, "e nan is not a finite number"},
      {"infinite node", {0.5, 1, 0, inf, 0, 0}, 0, kOrbitNotFinite, "node inf is not a finite number"},
      {"epoch not finite", {0.5, 1, 3, 0, 0, 0}, inf, kOrbitNotFinite,
       "the time of perihelion (epoch inf + TP 3) is not a finite number"},
      {"negative e", {-1e-9, 1, 0, 0, 0, 0}, 0, kOrbitENegative,
       "e -1e-09 is negative: an eccentricity is 0 or more"},
      {"q of 1e-12 au", {0.5, 1e-12, 10, 0, 0, 0}, 2451545, kOrbitInsideSun,
       "q 1e-12 au is not beyond the Sun's radius 0.00465 au"},
      {"q at the Sun's radius", {0.5, kSunRadiusAu, 0, 0, 0, 0}, 0, kOrbitInsideSun,
       "q 0.004650467261 au is not beyond the Sun's radius 0.00465 au"},
      {"inclination below 0", {0.5, 1, 0, 0, 0, -0.001}, 0, kOrbitInclination,
       "inclination -0.001 degrees is not in [0, 180]"},
      {"inclination above 180", {0.5, 1, 0, 0, 0, 190}, 0, kOrbitInclination,
       "inclination 190 degrees is not in [0, 180]"},
      {"perihelion JED 1e15", {0.5, 1, 1e15, 0, 0, 0}, 0, kOrbitPerihelionTime,
       "time of perihelion JED 1e+15 is not within +-45035996.27 days: a Julian date that large "
       "is not held to 1e-8 day"},
      {"TP from the epoch past the bound", {0.5, 1, -4.8e7, 0, 0, 0}, 2451545, kOrbitPerihelionTime,
       "time of perihelion JED -45548455 is not within +-45035996.27 days: a Julian date that "
       "large is not held to 1e-8 day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string what = "left over";
    EXPECT_EQ(orbit_elements_check(c.el, c.epoch, what), c.status);
    EXPECT_EQ(what, c.what);
  }
  // The bound: a double holds a date of that size to 1e-8 day.
  EXPECT_LE(kMaxPerihelionJd - std::nextafter(kMaxPerihelionJd, 0.0), 1e-8) << "days";

  const Case states[] = {
      {"one au", {1, 0, 0, 0, 0.017, 0}, 0, kOrbitOk, ""},
      {"vz not finite", {1, 0, 0, 0, 0, nan}, 0, kOrbitNotFinite, "vz nan is not a finite number"},
      {"inside the Sun", {0.001, 0, 0, 0, 0, 0}, 0, kOrbitInsideSun,
       "the distance from the Sun 0.001 au is not beyond the Sun's radius 0.00465 au"},
      {"at the centre", {0, 0, 0, 0, 0.1, 0}, 0, kOrbitInsideSun,
       "the distance from the Sun 0 au is not beyond the Sun's radius 0.00465 au"},
      {"cube overflows", {1e103, 0, 0, 0, 0, 0}, 0, kOrbitTooFar,
       "the distance from the Sun 1e+103 au is beyond 5.643803094e+102 au (its cube overflows)"},
  };
  for (const Case& c : states) {
    SCOPED_TRACE(c.name);
    std::string what = "left over";
    EXPECT_EQ(orbit_state_check(c.el, what), c.status);
    EXPECT_EQ(what, c.what);
  }
}

}  // namespace
