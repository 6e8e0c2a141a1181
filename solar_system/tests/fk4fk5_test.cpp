// FK4/FK5 conversions against liberfa's eraFk45z, round trips, and the
// fixed B1950-to-J2000 rotation against the FK4 matrix at B1950.0.
#include "fk4fk5.hpp"

#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "constants.hpp"

namespace {

struct Direction {
  double ra, dec;  // rad
};

// A grid over the sphere, poles and the RA = 0/2 pi seam included.
std::vector<Direction> sky() {
  std::vector<Direction> d;
  for (int i = 0; i < 12; ++i)
    for (double dec_deg : {-89.9, -60.0, -23.4, 0.0, 5.7, 45.0, 75.0, 89.99})
      d.push_back({(i * 30.0 + 0.7) * kDegToRad, dec_deg * kDegToRad});
  d.push_back({0.0, 0.0});
  d.push_back({kTwoPi - 1e-9, 0.3});
  return d;
}

// Dates of observation, Julian dates, 1900 to 2100.
constexpr double kDates[] = {2415020.5, 2433282.423, 2440000.5, 2451545.0, 2460000.5, 2488069.5};

void unit(double ra, double dec, double r[3]) { eraS2c(ra, dec, r); }

double separation(double ra1, double dec1, double ra2, double dec2) {
  double a[3], b[3];
  unit(ra1, dec1, a);
  unit(ra2, dec2, b);
  return eraSepp(a, b);
}

TEST(Fk4Fk5, ObsToJ2000MatchesFk45zWithETermsKept) {
  // eraFk45z removes the E-terms of aberration from the FK4 place; the
  // conversion here keeps them, so they are added to the place handed to
  // eraFk45z. What remains is about 0.02".
  double eterms[3] = {-1.62557e-6, -0.31919e-6, -0.13843e-6};
  for (double t : kDates) {
    const double bepoch = eraEpb(t, 0.0);
    for (const Direction& d : sky()) {
      SCOPED_TRACE(testing::Message() << "t " << t << " ra " << d.ra << " dec " << d.dec);
      double r[3];
      unit(d.ra, d.dec, r);
      const double w = eraPdp(r, eterms);
      double with_e[3];
      for (int k = 0; k < 3; ++k) with_e[k] = r[k] + eterms[k] - w * r[k];
      double ra_e, dec_e, ra_want, dec_want, ra_got, dec_got;
      eraC2s(with_e, &ra_e, &dec_e);
      eraFk45z(ra_e, dec_e, bepoch, &ra_want, &dec_want);
      obstj2(t, d.ra, d.dec, ra_got, dec_got);
      EXPECT_LT(separation(ra_got, dec_got, ra_want, dec_want), 0.025 * kArcsecToRad) << "rad";
      EXPECT_GE(ra_got, -kPi);
      EXPECT_LE(ra_got, kPi);
    }
  }
}

TEST(Fk4Fk5, BothRoundTripsGiveTheIdentity) {
  for (double t : kDates) {
    for (const Direction& d : sky()) {
      SCOPED_TRACE(testing::Message() << "t " << t << " ra " << d.ra << " dec " << d.dec);
      double ra1, dec1, ra2, dec2;
      obstj2(t, d.ra, d.dec, ra1, dec1);
      obst50(t, ra1, dec1, ra2, dec2);
      EXPECT_LT(separation(ra2, dec2, d.ra, d.dec), 1e-14) << "FK4 -> FK5 -> FK4, rad";
      obst50(t, d.ra, d.dec, ra1, dec1);
      obstj2(t, ra1, dec1, ra2, dec2);
      EXPECT_LT(separation(ra2, dec2, d.ra, d.dec), 1e-14) << "FK5 -> FK4 -> FK5, rad";
    }
  }
}

TEST(Fk4Fk5, RightAscensionsMayComeBackNegative) {
  // Just past RA 0 in FK4 lies just before it in FK5 (the equinoxes differ
  // by about 0.64 degrees); the result is not reduced to [0, 2 pi).
  double ra, dec;
  obstj2(2451545.0, 359.9 * kDegToRad, 0.0, ra, dec);
  EXPECT_GT(ra, 0.0);
  obstj2(2451545.0, 359.0 * kDegToRad, 0.0, ra, dec);
  EXPECT_LT(ra, 0.0);
  EXPECT_NEAR(ra, -0.36 * kDegToRad, 0.02 * kDegToRad);
}

TEST(Fk4Fk5, MeanSystemRotationsInvertEachOther) {
  const double vecs[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3, -2.7, 1.9}, {-4e-5, 1e-5, 3e-5}};
  for (const auto& v : vecs) {
    double a[3], b[3];
    rottj2(v, a);
    rott50(a, b);
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], v[k], 1e-15 * n);
    rott50(v, a);
    rottj2(a, b);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], v[k], 1e-15 * n);
    // In place.
    double c[3] = {v[0], v[1], v[2]};
    rottj2(c, c);
    rottj2(v, a);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c[k], a[k]);
  }
}

TEST(Fk4Fk5, MeanSystemRotationIsTheFk4MatrixAtB1950) {
  // At B1950.0 only the constant part of the FK4 matrix acts, and that part
  // is the rotation between the two mean systems: the two routes agree to
  // 0.001".
  for (const Direction& d : sky()) {
    double r[3], out[3], ra, dec, ra2, dec2;
    unit(d.ra, d.dec, r);
    rottj2(r, out);
    eraC2s(out, &ra, &dec);
    obstj2(kB1950, d.ra, d.dec, ra2, dec2);
    EXPECT_LT(separation(ra, dec, ra2, dec2), 0.001 * kArcsecToRad)
        << "ra " << d.ra << " dec " << d.dec;
  }
}

}  // namespace
