// Tests of tarniv's astronomical utilities against liberfa and the documented values.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "astro.hpp"

using namespace tarniv;

namespace {

// Arcseconds per radian (180 × 3600 / π), used to bring liberfa's radian nutation values to the
// arcseconds tarniv returns.
constexpr double kArcsecPerRad = 206264.80624709636;

// Test dates (TT Julian dates) across and beyond the DE405 span, both ends included.
std::vector<double> test_dates() {
  std::vector<double> d;
  // The step is about 1351.5 days, roughly 55 dates over two centuries; the added 0.123 makes the
  // day fraction drift from date to date, so not every sample falls on the same time of day.
  for (double jd = 2415020.5; jd <= 2488070.5; jd += 365.25 * 3.7 + 0.123) d.push_back(jd);
  // J2000.0, where the century count t is exactly 0.
  d.push_back(2451545.0);
  d.push_back(2436912.5);   // first date of the DE405 file
  d.push_back(2473488.5);   // last date of the DE405 file
  return d;
}

}  // namespace

TEST(TarnivAstro, EdgeValues) {
  struct Case {
    const char* name;
    double got, want, tol;
  };
  // Zero tolerances demand exact results. Example: 1e6 = 2777 × 360 + 280, so 1e6 + 0.25 maps to
  // 280.25. anglerange180 keeps both 180 and -180 as given. The "cosine past 1" case expects 0
  // rather than NaN when rounding pushes the cosine above 1.
  const Case cases[] = {
      {"anglerange(-30)", anglerange(-30.0), 330.0, 0.0},
      {"anglerange(720)", anglerange(720.0), 0.0, 0.0},
      {"anglerange(360)", anglerange(360.0), 0.0, 0.0},
      {"anglerange(-720.5)", anglerange(-720.5), 359.5, 0.0},
      {"anglerange(-1e-20) stays below 360", anglerange(-1e-20), 0.0, 0.0},
      {"anglerange(1e6+0.25)", anglerange(1e6 + 0.25), 280.25, 0.0},
      {"anglerange180(190)", anglerange180(190.0), -170.0, 0.0},
      {"anglerange180(-190)", anglerange180(-190.0), 170.0, 0.0},
      {"anglerange180(180)", anglerange180(180.0), 180.0, 0.0},
      {"anglerange180(-180)", anglerange180(-180.0), -180.0, 0.0},
      {"anglerange180(540)", anglerange180(540.0), 180.0, 0.0},
      {"quadrant(-1, 0)", quadrant(-1.0, 0.0), 270.0, 1e-12},
      {"quadrant(1, -1)", quadrant(1.0, -1.0), 135.0, 1e-12},
      {"quadrant(-1, -1)", quadrant(-1.0, -1.0), 225.0, 1e-12},
      {"rad(180)", rad(180.0), 3.141592653589793, 0.0},
      {"deg(pi/2)", deg(3.141592653589793 / 2.0), 90.0, 0.0},
      {"separation equal directions", separation(123.456789, -33.3333333, 123.456789, -33.3333333), 0.0, 0.0},
      {"separation equal, cosine past 1", separation(0.1, 89.9999999, 0.1, 89.9999999), 0.0, 0.0},
      {"separation poles", separation(10.0, 90.0, 250.0, -90.0), 180.0, 1e-12},
      {"separation along equator", separation(350.0, 0.0, 20.0, 0.0), 30.0, 1e-12},
      {"gmst(2451545.0)", gmst(2451545.0), 280.46061837504, 1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.got, c.want, c.tol) << "degrees";
  }
  // Adding 360 to -1e-20 rounds to exactly 360.0, so the result must be reduced again to stay in
  // [0, 360).
  EXPECT_LT(anglerange(-1e-20), 360.0);

  int y = 0, m = 0;
  double d = 0.0;
  // JD 2451545.0 is noon of 2000 January 1, so the day comes out as 1.5.
  calendar(2451545.0, y, m, d);
  EXPECT_EQ(y, 2000);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 1.5);
  // Julian calendar before the Gregorian reform: 1582 October 4 precedes October 15.
  calendar(2299160.5, y, m, d);
  EXPECT_EQ(y, 1582);
  EXPECT_EQ(m, 10);
  EXPECT_EQ(d, 15.0);
  calendar(2299159.5, y, m, d);
  EXPECT_EQ(m, 10);
  EXPECT_EQ(d, 4.0);

  double dpsi = 0.0, deps = 0.0;
  nutation_values(0.0, dpsi, deps);
  EXPECT_NEAR(dpsi, -13.9, 0.05) << "arcsec";
  EXPECT_NEAR(deps, -5.8, 0.05) << "arcsec";
}

TEST(TarnivAstro, NutationAgainstLiberfa) {
  for (double jd : test_dates()) {
    SCOPED_TRACE(std::to_string(jd));
    const double t = (jd - 2451545.0) / 36525.0;
    double dpsi = 0.0, deps = 0.0, edpsi = 0.0, edeps = 0.0;
    nutation_values(t, dpsi, deps);
    // The date is passed in two parts, J2000 plus days, so that eraNut80 sees the same t.
    eraNut80(2451545.0, t * 36525.0, &edpsi, &edeps);
    EXPECT_NEAR(dpsi, edpsi * kArcsecPerRad, 1e-9) << "dpsi, arcsec";
    EXPECT_NEAR(deps, edeps * kArcsecPerRad, 1e-9) << "deps, arcsec";
  }
}

TEST(TarnivAstro, SiderealTimeAgainstLiberfa) {
  // The 0 h form with a constant sidereal rate differs from the expanded IAU 1982
  // polynomial by a few microseconds of time at most over 1900-2100.
  for (double jd : test_dates()) {
    // The fractions 0.4999999 and 0.5 sit on either side of the day boundary of the 0 h form.
    for (double frac : {0.0, 0.1234567, 0.4999999, 0.5, 0.75, 0.9999}) {
      const double t = jd + frac;
      SCOPED_TRACE(std::to_string(t));
      // eraGmst82 reads its argument as UT1; the TT date is passed unchanged, so both sides see
      // the same number.
      double diff = gmst(t) - deg(eraGmst82(t, 0.0));
      // The difference is wrapped into [-180, 180], so values on either side of 0/360 compare as
      // close. The 2e-7 degree tolerance is 48 microseconds of time.
      diff -= 360.0 * std::round(diff / 360.0);
      EXPECT_NEAR(diff, 0.0, 2e-7) << "gmst, degrees";
      EXPECT_GE(gmst(t), 0.0);
      EXPECT_LT(gmst(t), 360.0);
    }
  }
}

TEST(TarnivAstro, CalendarAgainstLiberfa) {
  // The run starts one day after the reform, so both codes use the Gregorian calendar. The inner
  // loop also checks 0 h of the civil day and an instant just before it.
  for (double jd = 2299161.5; jd < 2488070.5; jd += 97.318) {
    for (double t : {jd, std::floor(jd) + 0.5, std::floor(jd) + 0.49999}) {
      SCOPED_TRACE(std::to_string(t));
      int y = 0, m = 0, iy = 0, im = 0, id = 0;
      double d = 0.0, fd = 0.0;
      calendar(t, y, m, d);
      // eraJd2cal returns 0 on success.
      ASSERT_EQ(eraJd2cal(t, 0.0, &iy, &im, &id, &fd), 0);
      EXPECT_EQ(y, iy);
      EXPECT_EQ(m, im);
      EXPECT_NEAR(d, id + fd, 1e-9) << "day";
    }
  }
}

TEST(TarnivAstro, PrecessionMatrixAgainstLiberfa) {
  for (double jd : test_dates()) {
    SCOPED_TRACE(std::to_string(jd));
    const double t = (jd - 2451545.0) / 36525.0;
    double rb[3][3], rp[3][3], rbp[3][3];
    // eraBp00 also returns the frame bias and the combined matrix; only the precession matrix rp
    // is compared.
    eraBp00(2451545.0, jd - 2451545.0, rb, rp, rbp);
    const Mat3 p = precession_matrix(t);
    // The single-precision coefficient of t^2 in psi differs from 1.07259 by 6.5e-9
    // arcsec: that known offset is allowed on top of 1e-14.
    const double offset = std::fabs((1.07259 - static_cast<double>(1.07259f)) * t * t) / kArcsecPerRad;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(p[i][j], rp[i][j], 1e-14 + offset) << i << j;
  }
}

TEST(TarnivAstro, NutationMatrixAgainstLiberfa) {
  for (double jd : test_dates()) {
    SCOPED_TRACE(std::to_string(jd));
    const double t = (jd - 2451545.0) / 36525.0;
    // Mean obliquity in degrees, linear in t. The same value goes to both codes, so only the
    // matrix construction is compared.
    const double epsa = 23.43929111 - 0.01301118 * t;
    double dpsi = 0.0, deps = 0.0;
    nutation_values(t, dpsi, deps);
    double rn[3][3];
    eraNumat(rad(epsa), dpsi / kArcsecPerRad, deps / kArcsecPerRad, rn);
    const Mat3 n = nutation_matrix(epsa, dpsi, deps);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(n[i][j], rn[i][j], 1e-14) << i << j;
  }
}

TEST(TarnivAstro, OrbitalPlaneVectorsAgainstLiberfaRotations) {
  struct Case {
    double w, om, incl;
  };
  const Case cases[] = {{0, 0, 0}, {30, 60, 10}, {250.5, 359.9, 179.0}, {90, 180, 90}, {12.3, 200.7, 45.6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " " + std::to_string(c.om) + " " + std::to_string(c.incl));
    Vec3 p{}, q{};
    vector(c.w, c.om, c.incl, p, q);
    // Orbital plane to equator: R1(-eps0) R3(-om) R1(-i) R3(-w).
    double r[3][3];
    // Each ERFA rotation premultiplies r, so after these five calls r equals the product named
    // above. Its columns 0 and 1 are the images of the x and y axes, which p and q must match.
    eraIr(r);
    eraRz(-rad(c.w), r);
    eraRx(-rad(c.incl), r);
    eraRz(-rad(c.om), r);
    // 23.43929111… degrees is the J2000 mean obliquity, 84381.448 arcseconds.
    eraRx(-rad(23.43929111111111), r);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(p[k], r[k][0], 1e-15);
      EXPECT_NEAR(q[k], r[k][1], 1e-15);
    }
  }
}

TEST(TarnivAstro, AxisRotations) {
  struct Case {
    const char* name;
    char axis;
    double angle;
    Vec3 in, want;
    bool rotated;
  };
  const Case cases[] = {
      {"Z +90", 'Z', 90.0, {1, 0, 0}, {0, 1, 0}, true},
      {"X +90", 'X', 90.0, {0, 1, 0}, {0, 0, 1}, true},
      {"Y +90", 'Y', 90.0, {0, 0, 1}, {1, 0, 0}, true},
      {"Z -30", 'Z', -30.0, {0, 2, 5}, {1, std::sqrt(3.0), 5}, true},
      {"unknown axis", 'Q', 90.0, {1, 2, 3}, {1, 2, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 v = c.in;
    EXPECT_EQ(rotatematrix1d3(v, c.axis, c.angle, 'd'), c.rotated);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], c.want[k], 1e-15);
  }
  // The rotation about Z by theta matches the frame matrix R3(-theta).
  Vec3 v{0.3, -0.7, 0.2};
  // r3 is a frame rotation, so r3(-θ) applied to v equals turning v by +θ. The upper-case 'D' is
  // tested against it.
  const Vec3 ref = mul(r3(-37.5), v);
  rotatematrix1d3(v, 'Z', 37.5, 'D');
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], ref[k], 1e-16);
}
