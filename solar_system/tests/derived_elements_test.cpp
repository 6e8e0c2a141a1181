// Derived elements, the element block and the uncertainty parameter:
// Kepler's third law and finite-difference sigmas for astelt, golden lines
// of every layout of prtels, U at its class boundaries.
#include "derived_elements.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "constants.hpp"

namespace {

// Initial value of GM_KM_TO_AU (km^3/s^2 to au^3/day^2).
constexpr double kGmKmToAu = 2.229724720949182e-15;

// The four derived elements with no reductions, for finite differences:
// A, P (days), W~ (deg), MA (deg) of e, q, TP, node (rad), peri (rad).
std::array<double, 4> derived_raw(const std::array<double, 6>& x) {
  const double a = x[1] / (1 - x[0]);
  const double n = kGaussK / std::pow(a, 1.5);
  return {a, kTwoPi / n, (x[3] + x[4]) * kRadToDeg, -n * x[2] * kRadToDeg};
}

TEST(Astelt, SemimajorAxisAndPeriodFollowKeplersThirdLaw) {
  struct Case {
    double e, q, a;
  };
  const Case cases[] = {{0.0, 1.0, 1.0}, {0.5, 1.0, 2.0}, {0.9, 0.25, 2.5}, {0.1, 5.0, 5.0 / 0.9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "e " << c.e << " q " << c.q);
    const std::vector<double> el = {c.e, c.q, 0.0, 10.0, 20.0, 5.0};
    const std::vector<double> s(21, 0.0);
    double d[4], sg[4];
    astelt(el, s, 6, d, sg);
    EXPECT_NEAR(d[0], c.a, 1e-15 * c.a) << "A, au";
    // The Gaussian year: 2 pi / k days for A = 1 au.
    EXPECT_NEAR(d[1], 365.2568983263281 * std::pow(c.a, 1.5), 1e-12 * d[1]) << "P, days";
    EXPECT_DOUBLE_EQ(d[2], 30.0) << "W~, deg";
    EXPECT_EQ(d[3], 0.0) << "MA at perihelion, deg";
    for (double v : sg) EXPECT_EQ(v, 0.0) << "no covariance, no sigma";
  }
}

TEST(Astelt, AnglesAreReducedIntoOneRevolution) {
  // Period 365.2568983263281 d for q = 1, e = 0: 360 deg per period.
  const double per = 365.2568983263281;
  struct Case {
    const char* name;
    double tp, node, peri, lper, ma;
  };
  const Case cases[] = {
      {"10 days before perihelion", 10.0, 100.0, 200.0, 300.0, 360.0 - 10.0 * 360.0 / per},
      {"a quarter period after", -per / 4, 200.0, 250.0, 90.0, 90.0},
      {"many periods before", 1000.25 * per, 10.0, 20.0, 30.0, 270.0},
      {"many periods after", -(3000.125 * per), 359.0, 359.0, 358.0, 45.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> el = {0.0, 1.0, c.tp, c.node, c.peri, 0.0};
    const std::vector<double> s(21, 0.0);
    double d[4], sg[4];
    astelt(el, s, 6, d, sg);
    EXPECT_NEAR(d[2], c.lper, 1e-12) << "W~, deg";
    EXPECT_GE(d[3], 0.0);
    EXPECT_LT(d[3], 360.0);
    EXPECT_NEAR(d[3], c.ma, 1e-7) << "MA, deg";
  }
}

TEST(Astelt, SigmasMatchFiniteDifferencesThroughTheCovariance) {
  // Seven parameters: the six elements and one model parameter.
  const int n = 7;
  const std::array<double, 6> x0 = {0.35, 1.4, -37.5, 80.0 * kDegToRad, 150.0 * kDegToRad, 0.2};
  std::vector<double> el = {x0[0], x0[1], x0[2], 80.0, 150.0, 0.2 * kRadToDeg, 1e-9};
  // An upper-triangular square-root covariance with every entry set.
  std::vector<double> s(static_cast<std::size_t>(n * (n + 1) / 2));
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i)
      s[static_cast<std::size_t>(j * (j - 1) / 2 + i - 1)] =
          (i == j ? 1.0 : 0.3) * 1e-5 * std::sin(1.0 + i + 2.0 * j);
  auto sij = [&](int i, int j) { return i <= j ? s[static_cast<std::size_t>(j * (j - 1) / 2 + i - 1)] : 0.0; };
  // Jacobian by central differences.
  double jac[4][6] = {};
  for (int k = 0; k < 5; ++k) {
    const double h = 1e-6 * std::max(1.0, std::fabs(x0[static_cast<std::size_t>(k)]));
    auto xp = x0, xm = x0;
    xp[static_cast<std::size_t>(k)] += h;
    xm[static_cast<std::size_t>(k)] -= h;
    const auto fp = derived_raw(xp), fm = derived_raw(xm);
    for (int r = 0; r < 4; ++r) jac[r][k] = (fp[static_cast<std::size_t>(r)] - fm[static_cast<std::size_t>(r)]) / (2 * h);
  }
  double d[4], sg[4];
  astelt(el, s, n, d, sg);
  for (int r = 0; r < 4; ++r) {
    // sigma^2 = J S S^T J^T.
    double var = 0;
    for (int col = 1; col <= n; ++col) {
      double t = 0;
      for (int k = 0; k < 6; ++k) t += jac[r][k] * sij(k + 1, col);
      var += t * t;
    }
    EXPECT_NEAR(sg[r], std::sqrt(var), 1e-7 * std::sqrt(var)) << "derived element " << r;
  }
}

TEST(Astelt, TooFewParametersGiveNaN) {
  const std::vector<double> el = {0.1, 1.0, 0.0, 0.0};
  const std::vector<double> s(10, 0.0);
  double d[4], sg[4];
  astelt(el, s, 4, d, sg);
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(std::isnan(d[k]));
    EXPECT_TRUE(std::isnan(sg[k]));
  }
}

// prtels output captured from a child process.
struct Block {
  std::string system = "J2000";
  std::string ref = std::string(20, ' ');
  double epoch = 2453000.5;
  std::vector<double> values, sigmas;
  std::vector<std::string> names;
  int m = 0;
  double derived[4] = {1.3125, 549.25, 123.25, 45.5};
  double dsig[4] = {1e-8, 0.0125, 0.5, 0.03125};
};

std::string run_prtels(const Block& b) {
  auto r = testsupport::run_in_child([&] {
    prtels(b.system, b.ref, b.epoch, b.values, b.sigmas, b.names, static_cast<int>(b.names.size()),
           "Post-Fit Std.Dev.", b.m, b.derived, b.dsig, kGmKmToAu);
  });
  EXPECT_EQ(r.status, 0);
  return r.out;
}

TEST(Prtels, EveryLayoutByParameterName) {
  Block b;
  b.names = {"EC ", "QR ", "TP ", "OM ", "W  ", "IN ", "M01", "A1 ", " X "};
  b.values = {0.1875, 1.0625, -12.25, 123.5, 359.75, 7.125, 62.5, 1.5e-9, -1.25};
  b.sigmas = {2.5e-8, 3.0e-9, 0.00125, 1e-6, 2e-6, 5e-7, 1e-14, 2.5e-10, 1e-8};
  b.m = 4;
  const std::string want =
      //        1         2         3         4         5         6         7         8         9
      // 3456789012345678901234567890123456789012345678901234567890123456789012345678901234567890
      "0 ---- Corrected Elements (J2000) ----\n"
      "    Epoch  2453000.50000 = 2003 Dec 27.00000\n"
      "                           Post-Fit Std.Dev.\n"
      "  EC   0.1875000000000000    0.0000000250\n"
      "  QR   1.0625000000000000    0.0000000030 au\n"
      "  TP   2452988.2500000000    0.0012500000 d    2003 Dec 14.75000\n"
      "  OM   123.50000000000000    0.0000572958 deg\n"
      "  W    359.75000000000000    0.0001145916 deg\n"
      "  IN     7.12500000000000    0.0000286479 deg\n"
      "  M01    62.5000000000000    4.4848585595 km^3/s^2  ( 4.7094 +/- 0.3379 * 10^-10 GM_SUN)\n"
      "  A1     1.50000000000E-9     2.50000E-10\n"
      "   X    -1.25000000000000     1.00000E-08\n"
      "0 A     1.312500000000000    0.0000000100 au\n"
      "  P     549.2500000000000      0.01250000 d    1.50373819596316 yr\n"
      "  W~   123.25000000000000    0.5000000000 deg\n"
      "  MA    45.50000000000000    0.0312500000 deg\n";
  EXPECT_EQ(run_prtels(b), want);
}

TEST(Prtels, HeadingAndDerivedLinesFollowTheirOptions) {
  Block b;
  b.names = {"EC "};
  b.values = {0.5};
  b.sigmas = {0.0};
  struct Case {
    const char* name;
    std::string ref;
    int m;
    std::string want;
  };
  const Case cases[] = {
      {"reference solution, three derived", "JPL 42              ", 3,
       //        1         2         3         4         5         6         7
       // 3456789012345678901234567890123456789012345678901234567890123456789012
       "0 ---- Corrected Elements (J2000):  Solution JPL 42              \n"
       "    Epoch  2453000.50000 = 2003 Dec 27.00000\n"
       "                           Post-Fit Std.Dev.\n"
       "  EC   0.5000000000000000    0.0000000000\n"
       "0 A     1.312500000000000    0.0000000100 au\n"
       "  P     549.2500000000000      0.01250000 d    1.50373819596316 yr\n"
       "  W~   123.25000000000000    0.5000000000 deg\n"},
      {"no derived elements", std::string(20, ' '), 0,
       "0 ---- Corrected Elements (J2000) ----\n"
       "    Epoch  2453000.50000 = 2003 Dec 27.00000\n"
       "                           Post-Fit Std.Dev.\n"
       "  EC   0.5000000000000000    0.0000000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.ref = c.ref;
    b.m = c.m;
    EXPECT_EQ(run_prtels(b), c.want);
  }
}

// A value too wide for its field keeps its value in the same width (fewer
// decimals, right-aligned); a sigma that would fill its field, or not fit,
// is kept apart from the value before it.
TEST(Prtels, ValuesTooWideKeepTheirValueSigmasStayApart) {
  Block b;
  b.names = {"EC ", "QR ", "IN ", "M02"};
  b.values = {1234.5, 1.0, -10000.0, 1e6};
  b.sigmas = {0.0, 1234567.0, 0.0, 1e-14};
  b.m = 4;
  b.derived[2] = 1e6;
  b.dsig[3] = 1e7;
  const std::string want =
      //        1         2         3         4         5         6         7         8         9
      // 3456789012345678901234567890123456789012345678901234567890123456789012345678901234567890
      "0 ---- Corrected Elements (J2000) ----\n"
      "    Epoch  2453000.50000 = 2003 Dec 27.00000\n"
      "                           Post-Fit Std.Dev.\n"
      "  EC    1234.500000000000    0.0000000000\n"
      "  QR   1.0000000000000000 1234567.0000000 au\n"
      "  IN   -10000.00000000000    0.0000000000 deg\n"
      "  M02    1000000.00000000    4.4848585595 km^3/s^2  (75350.9 +/- 0.3379 * 10^-10 GM_SUN)\n"
      "0 A     1.312500000000000    0.0000000100 au\n"
      "  P     549.2500000000000      0.01250000 d    1.50373819596316 yr\n"
      "  W~    1000000.000000000    0.5000000000 deg\n"
      "  MA    45.50000000000000 10000000.000000 deg\n";
  EXPECT_EQ(run_prtels(b), want);
}

// The sigmas of a poor fit fill their fields: one blank stays between each
// value and its sigma, whose columns do not move.
TEST(Prtels, WideSigmasDoNotRunIntoTheirValues) {
  Block b;
  b.names = {"TP ", "EC ", "OM "};
  b.values = {-2681.8214269243777, 0.5, 10.0};
  b.sigmas = {23586.7836957392, 123456.0, 1e20 / 57.29577951308232};
  b.m = 2;
  b.dsig[0] = 12345.678;
  b.dsig[1] = 123456789.5;
  const std::string want =
      //        1         2         3         4         5         6         7         8         9
      // 3456789012345678901234567890123456789012345678901234567890123456789012345678901234567890
      "0 ---- Corrected Elements (J2000) ----\n"
      "    Epoch  2453000.50000 = 2003 Dec 27.00000\n"
      "                           Post-Fit Std.Dev.\n"
      "  TP   2450318.6785730756 23586.783695739 d    1996 Aug 23.17857\n"
      "  EC   0.5000000000000000 123456.00000000\n"
      "  OM    10.00000000000000 1.0000000000E20 deg\n"
      "0 A     1.312500000000000 12345.678000000 au\n"
      "  P     549.2500000000000 123456789.50000 d    1.50373819596316 yr\n"
      "  W~   123.25000000000000    0.5000000000 deg\n";
  EXPECT_EQ(run_prtels(b), want);
}

// A time of perihelion far from the present keeps its calendar date and
// its Julian date in their columns: a year of five or more digits takes its
// extra columns from the day's decimals, a Julian date of more than seven
// digits from its own; a year too wide for a month and day stands alone.
// The expected dates come from the 400-year cycle of 146097 days (2000 Jan
// 1.25 is 2451544.75).
TEST(Prtels, FarTimeOfPerihelionKeepsItsDates) {
  const struct {
    const char* name;
    double tp;  // full Julian date
    const char* want;
  } cases[] = {
      //        1         2         3         4         5         6         7
      // 345678901234567890123456789012345678901234567890123456789012345678
      {"year 12000: 2000 Jan 1.25 + 25 cycles", 2451544.75 + 25 * 146097.0,
       "  TP   6103969.7500000000    0.0012500000 d    12000 Jan  1.2500"},
      {"year -2000: 2000 Mar 1.5 - 10 cycles", 2451605.0 - 10 * 146097.0,
       "  TP    990635.0000000000    0.0012500000 d    -2000 Mar  1.5000"},
      {"year 32000: eight-digit Julian date", 2451544.75 + 75 * 146097.0,
       "  TP   13408819.750000000    0.0012500000 d    32000 Jan  1.2500"},
      // 2003 Dec 27.0 + 1e13 days: 68447675 cycles and 25525 days, 2073 Nov
      // 14 of the cycle: the year 2073 + 400 * 68447675.
      {"1e13 days after the epoch", 2453000.5 + 1e13,
       "  TP   10000002453000.500    0.0012500000 d          27379072073"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block b;
    b.names = {"TP "};
    b.values = {c.tp - b.epoch};
    b.sigmas = {0.00125};
    const std::string out = run_prtels(b);
    const std::size_t at = out.find("  TP ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at, out.find('\n', at) - at), c.want);
  }
}

TEST(Orbunc, RunoffOfAWorkedCase) {
  // (3652.5 * 0.1 / 1000 + 0.2 * 0.5) * 3887926.5703320415 / 1000
  double runoff = 0;
  int u = -1;
  EXPECT_EQ(orbunc(1000.0, 0.5, 0.1, 0.2, runoff, u), kOrbuncOk);
  EXPECT_NEAR(runoff, 1808.8578368469825, 1e-9) << "arcsec/decade";
  EXPECT_EQ(u, 6);
}

TEST(Orbunc, UChangesClassAtEachBoundary) {
  // With P = 3887926.5703320415 d, e = 1 and sigma P = 0 the runoff equals
  // sigma TP.
  const double p = 3887926.5703320415;
  for (int k = 0; k <= 8; ++k) {
    const double edge = std::pow(648000.0, k / 9.0);
    SCOPED_TRACE(testing::Message() << "boundary 648000^(" << k << "/9) = " << edge);
    double runoff = 0;
    int u = -1;
    orbunc(p, 1.0, 0.0, edge * (1 - 1e-9), runoff, u);
    EXPECT_NEAR(runoff, edge * (1 - 1e-9), 1e-12 * edge);
    EXPECT_EQ(u, k) << "just below";
    orbunc(p, 1.0, 0.0, edge * (1 + 1e-9), runoff, u);
    EXPECT_EQ(u, k + 1) << "just above";
  }
  struct Case {
    double sig_tp;
    int u;
  };
  const Case ends[] = {{0.0, 0}, {1e-300, 0}, {0.5, 0}, {648000.0, 9}, {1e12, 9}, {1e300, 9}};
  for (const Case& c : ends) {
    double runoff = 0;
    int u = -1;
    EXPECT_EQ(orbunc(p, 1.0, 0.0, c.sig_tp, runoff, u), kOrbuncOk);
    EXPECT_EQ(u, c.u) << "runoff " << c.sig_tp;
  }
}

TEST(Orbunc, PeriodOrRunoffThatIsNoNumberIsReported) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double p, sig_p, sig_tp;
    int status;
  };
  const Case cases[] = {
      {"zero period", 0.0, 1.0, 1.0, kOrbuncBadPeriod},
      {"negative period", -400.0, 1.0, 1.0, kOrbuncBadPeriod},
      {"period NaN", nan, 1.0, 1.0, kOrbuncBadPeriod},
      {"period infinite", inf, 1.0, 1.0, kOrbuncBadPeriod},
      {"sigma NaN", 400.0, nan, 1.0, kOrbuncNotFinite},
      {"sigma infinite", 400.0, 1.0, inf, kOrbuncNotFinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double runoff = 0;
    int u = -1;
    EXPECT_EQ(orbunc(c.p, 0.5, c.sig_p, c.sig_tp, runoff, u), c.status);
    EXPECT_EQ(u, 9);
    EXPECT_FALSE(std::isfinite(runoff));
  }
}

}  // namespace
