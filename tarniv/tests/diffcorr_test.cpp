// Tests of the observation model and the differential correction: noise-free
// observations of known orbits (DE405 Earth, fixed site, exact two-body motion and
// light time) recovered from perturbed elements; the small least-squares solver on
// hand-checkable systems; and the failures a correction must report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "astro.hpp"
#include "child_process.hpp"
#include "diffcorr.hpp"
#include "obs_details.hpp"
#include "simulate.hpp"

using namespace tarniv;
using tarniv_test::load_object;
using tarniv_test::spread_times;

namespace {

struct Truth {
  const char* name;
  Elements el;
  double h;             // absolute magnitude
  double t0, days;      // first observation (TT) and arc, days
};

const Truth kMainBelt{"main belt", {2460100.3, 150.0, 80.0, 8.0, 2.1, 0.15}, 15.2, 2460200.5, 40.0};
const Truth kNearEarth{"near-Earth", {2460150.0, 300.0, 200.0, 25.0, 0.9, 0.45}, 19.5, 2460120.5, 30.0};
const Truth kTrojan{"Jupiter Trojan", {2455000.0, 10.0, 330.0, 20.0, 4.8, 0.08}, 11.8, 2460200.5, 60.0};
const Truth kTno{"trans-Neptunian", {2470000.0, 100.0, 30.0, 5.0, 38.0, 0.12}, 6.5, 2460200.5, 60.0};
const Truth kComet{"near-parabolic comet", {2460300.0, 40.0, 120.0, 120.0, 1.5, 0.999}, 9.0, 2460240.5, 40.0};
const Truth kHyperbolic{"hyperbolic", {2460280.0, 200.0, 300.0, 60.0, 2.0, 1.3}, 12.0, 2460250.5, 40.0};

class TarnivDiffCorr : public ::testing::Test {
 protected:
  void SetUp() override {
    obs_details_reset();
    if (!tarniv_test::open_de405()) GTEST_SKIP() << "needs " << tarniv_test::kDe405 << " (scripts/make-data.sh)";
  }
  void TearDown() override { kvrde_reset(); }

  static void load(const Truth& t, int n = 12) { load_object(t.el, t.h, spread_times(t.t0, t.days, n)); }
};

double angle_diff(double a, double b) { return std::fabs(anglerange180(a - b)); }

}  // namespace

TEST_F(TarnivDiffCorr, CalcrmsOfTheTruthIsBelowOneMilliarcsecond) {
  for (const Truth* t : {&kMainBelt, &kNearEarth, &kTrojan, &kTno, &kComet, &kHyperbolic}) {
    SCOPED_TRACE(t->name);
    load(*t);
    double rms = -1.0, h = 0.0;
    ASSERT_EQ(calcrms(t->el, rms, h), DcStatus::ok);
    EXPECT_LT(rms, 0.001) << "arcsec";
    EXPECT_GT(rms, 0.0) << "a zero RMS means nothing was computed";
    EXPECT_NEAR(h, t->h, 1e-6) << "mag";
  }
}

TEST_F(TarnivDiffCorr, CorrectionRecoversTheOrbitForEachSubset) {
  struct Case {
    const Truth* truth;
    const char* subset;
    int iterations;
    double d[6];  // perturbation of T (day), w, node, incl (deg), q (au), e
  };
  const Case cases[] = {
      {&kMainBelt, "TPNQIE", 6, {0.8, 0.4, -0.3, 0.2, 0.003, 0.004}},
      {&kMainBelt, "TPNI  ", 6, {0.8, 0.4, -0.3, 0.2, 0, 0}},
      {&kMainBelt, "PNQIE ", 6, {0, 0.4, -0.3, 0.2, 0.003, 0.004}},
      {&kMainBelt, "PNQI  ", 6, {0, 0.4, -0.3, 0.2, 0.003, 0}},
      {&kMainBelt, "  Q   ", 4, {0, 0, 0, 0, 0.003, 0}},
      {&kNearEarth, "TPNQIE", 6, {0.3, 0.2, -0.2, 0.1, 0.001, 0.002}},
      {&kTrojan, "PNQIE ", 6, {0, 0.2, 0.1, -0.1, 0.01, 0.002}},
      {&kTno, "PNQI  ", 6, {0, 0.05, 0.05, -0.02, 0.05, 0}},
      {&kComet, "PNQI  ", 6, {0, 0.1, -0.1, 0.1, 0.001, 0}},
      {&kHyperbolic, "TPNI  ", 6, {0.2, 0.1, -0.1, 0.1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.truth->name) + " [" + c.subset + "]");
    load(*c.truth);
    Elements el = c.truth->el;
    for (int k = 0; k < 6; ++k) element(el, k) += c.d[k];
    const Elements start = el;
    obs_details().nelements = 0;
    double h = 0.0, rms = 0.0, spread = -1.0;
    ASSERT_EQ(differentialcorrection(el, c.subset, c.iterations, h, rms, spread), DcStatus::ok);
    EXPECT_LT(rms, 0.001) << "arcsec";
    EXPECT_NEAR(h, c.truth->h, 1e-5) << "mag";
    EXPECT_LT(spread, 1e-5) << "mag";
    const Elements& w = c.truth->el;
    EXPECT_NEAR(el.t_peri, w.t_peri, 1e-4) << "T, days";
    EXPECT_LT(angle_diff(el.w, w.w), 1e-5) << "w, degrees";
    EXPECT_LT(angle_diff(el.node, w.node), 1e-5) << "node, degrees";
    EXPECT_NEAR(el.incl, w.incl, 1e-5) << "i, degrees";
    EXPECT_NEAR(el.q, w.q, 1e-7 * w.q) << "q, au";
    EXPECT_NEAR(el.e, w.e, 1e-6) << "e";
    // Elements outside the subset are never touched.
    Elements s = start, got = el;
    int letters = 0;
    for (int k = 0; k < 6; ++k) {
      if (std::string(c.subset).find(kSubsetLetters[k]) != std::string::npos) {
        ++letters;
        continue;
      }
      EXPECT_EQ(element(got, k), element(s, k)) << "element " << kSubsetLetters[k];
    }
    EXPECT_EQ(obs_details().nelements, letters);
  }
}

TEST_F(TarnivDiffCorr, ManyObservationsAllTakePart) {
  // 150 observations (300 rows): far more than the 50 of fixed-size arrays, and the
  // later ones must count: they are the only ones that see the second half of the arc.
  load(kNearEarth, 150);
  Elements el = kNearEarth.el;
  el.w += 0.2;
  el.q += 0.001;
  double h = 0.0, rms = 0.0, spread = 0.0;
  ASSERT_EQ(differentialcorrection(el, "TPNQIE", 6, h, rms, spread), DcStatus::ok);
  EXPECT_LT(rms, 0.001);
  EXPECT_NEAR(el.q, kNearEarth.el.q, 1e-7);
  // A residual planted in the last observation shows in the RMS.
  double clean = 0.0, hh = 0.0;
  ASSERT_EQ(calcrms(kNearEarth.el, clean, hh), DcStatus::ok);
  obs_details().obs_decl.back() += 10.0 / 3600.0;
  double dirty = 0.0;
  ASSERT_EQ(calcrms(kNearEarth.el, dirty, hh), DcStatus::ok);
  EXPECT_NEAR(dirty, std::sqrt(100.0 / 300.0), 1e-3) << "10 arcsec in one of 300 rows";
}

TEST_F(TarnivDiffCorr, SingularSystemIsAFailedCorrection) {
  // Three observations, two of them the same: six rows for six unknowns of which
  // only four are independent. The old solver kept a partial solution and moved
  // the elements by it; now nothing moves and the RMS stays 0.
  load(kMainBelt, 3);
  ObsDetails& od = obs_details();
  od.obs_jd[2] = od.obs_jd[0];
  od.obs_ra[2] = od.obs_ra[0];
  od.obs_decl[2] = od.obs_decl[0];
  od.obs_sx[2] = od.obs_sx[0];
  od.obs_sy[2] = od.obs_sy[0];
  od.obs_sz[2] = od.obs_sz[0];
  Elements el = kMainBelt.el;
  el.w += 0.3;
  const Elements start = el;
  double h = 7.0, rms = 5.0, spread = 3.0;
  EXPECT_EQ(differentialcorrection(el, "TPNQIE", 4, h, rms, spread), DcStatus::singular);
  EXPECT_EQ(rms, 0.0);
  EXPECT_EQ(el.w, start.w);
  EXPECT_EQ(el.q, start.q);
  EXPECT_EQ(el.t_peri, start.t_peri);
  EXPECT_EQ(h, 7.0) << "no statistics on failure";
  EXPECT_EQ(spread, 3.0);
}

TEST_F(TarnivDiffCorr, BadlyConditionedButSolvableIsNotSingular) {
  // All six elements of a distant object from a 60-day arc: the normal matrix is
  // nearly singular (its condition far beyond 1e15), yet the noise-free data fix
  // the orbit. Only an exactly singular matrix may fail the correction.
  Truth t = kTno;
  t.days = 60.0;
  load(t, 12);
  Elements el = t.el;
  el.t_peri += 0.8;
  el.w += 0.4;
  el.node -= 0.3;
  el.incl += 0.2;
  el.q += 0.003;
  el.e += 0.004;
  double h = 0.0, rms = 0.0, spread = 0.0;
  ASSERT_EQ(differentialcorrection(el, "TPNQIE", 4, h, rms, spread), DcStatus::ok);
  EXPECT_LT(rms, 1e-4) << "arcsec";
  EXPECT_NEAR(el.q, t.el.q, 1e-5 * t.el.q) << "q, au";
  EXPECT_NEAR(el.e, t.el.e, 1e-5) << "e";
  EXPECT_NEAR(el.t_peri, t.el.t_peri, 0.2) << "T, days";
}

TEST_F(TarnivDiffCorr, NonFiniteElementsAreAFailedCorrection) {
  load(kMainBelt, 6);
  for (int k = 0; k < 6; ++k) {
    for (double bad : {std::nan(""), double(INFINITY)}) {
      SCOPED_TRACE(std::string("element ") + kSubsetLetters[k] + " = " + std::to_string(bad));
      Elements el = kMainBelt.el;
      element(el, k) = bad;
      double h = 1.0, rms = 9.0, spread = 2.0;
      EXPECT_EQ(differentialcorrection(el, "TPNQIE", 2, h, rms, spread), DcStatus::not_finite);
      EXPECT_EQ(rms, 0.0);
      EXPECT_TRUE(std::isnan(element(el, k)) || std::isinf(element(el, k))) << "left as given";
      double r = 9.0, hh = 1.0;
      EXPECT_EQ(calcrms(el, r, hh), DcStatus::not_finite);
      EXPECT_EQ(r, 0.0);
    }
  }
  // The two-body state refuses a non-finite eccentricity instead of leaving the
  // position as it was.
  Vec3 p{1, 0, 0}, q{0, 1, 0}, pos{7, 7, 7}, vel{7, 7, 7};
  EXPECT_EQ(pv(p, q, 1.0, std::nan(""), 10.0, pos, vel), ConicStatus::not_finite);
  EXPECT_EQ(pos[0], 7.0);
}

TEST_F(TarnivDiffCorr, BlankSubsetCorrectsNothingButGivesStatistics) {
  load(kMainBelt, 8);
  Elements el = kMainBelt.el;
  el.node += 0.01;
  const Elements start = el;
  double h = 0.0, rms = 0.0, spread = 0.0;
  ASSERT_EQ(differentialcorrection(el, "      ", 3, h, rms, spread), DcStatus::ok);
  EXPECT_EQ(el.node, start.node);
  double want = 0.0, hh = 0.0;
  ASSERT_EQ(calcrms(start, want, hh), DcStatus::ok);
  EXPECT_DOUBLE_EQ(rms, want);
  EXPECT_GT(rms, 1.0) << "0.01 degree off in the node shows";
}

TEST_F(TarnivDiffCorr, NegativeInclinationIsReflected) {
  // Start from the mirror image of a nearly plane orbit (node and w turned by 180
  // degrees): the truth there has i = -0.05, so the correction goes through i < 0
  // and must come back as i >= 0 with the node and w turned back.
  Truth t = kMainBelt;
  t.el.incl = 0.05;
  load(t);
  Elements el = t.el;
  el.incl = 0.02;
  el.node = anglerange(el.node + 180.0);
  el.w = anglerange(el.w + 180.0);
  double h = 0.0, rms = 0.0, spread = 0.0;
  ASSERT_EQ(differentialcorrection(el, "PNI   ", 6, h, rms, spread), DcStatus::ok);
  EXPECT_GE(el.incl, 0.0);
  EXPECT_NEAR(el.incl, 0.05, 1e-5);
  EXPECT_LT(angle_diff(el.node, t.el.node), 1e-3);
  EXPECT_LT(angle_diff(el.w, t.el.w), 1e-3);
  EXPECT_LT(rms, 0.001);
}

TEST_F(TarnivDiffCorr, RightAscensionResidualTakesTheShortWay) {
  load(kMainBelt, 3);
  Residual base;
  const Vec3 sun = tarniv_test::sun_from_site(kMainBelt.t0);
  ASSERT_EQ(rer(kMainBelt.t0, kMainBelt.el, sun, 0.0, 0.0, base), ConicStatus::ok);
  // Observed place 1e-6 rad east of the computed one, written across 0 and 2 pi.
  const double want = 3600.0 * deg(1e-6) * std::cos(base.decl);
  for (double shift : {0.0, 2.0 * kPi, -2.0 * kPi}) {
    SCOPED_TRACE(shift);
    Residual r;
    ASSERT_EQ(rer(kMainBelt.t0, kMainBelt.el, sun, base.ra + 1e-6 + shift, base.decl, r), ConicStatus::ok);
    EXPECT_NEAR(r.dra, want, 1e-6) << "arcsec";
    EXPECT_NEAR(r.ddec, 0.0, 1e-9) << "arcsec";
  }
}

TEST(TarnivMagnitude, FilterShiftAndPhaseLaw) {
  // H = m' - 5 log10(r delta) + 2.5 log10(0.85 phi1 + 0.15 phi2); at zero phase both
  // phi are 1, so H = m' - 5 log10(r delta).
  struct Case {
    char filter;
    double shift;
  };
  const Case cases[] = {{'V', 0.0}, {'g', 0.0}, {' ', 0.0}, {'z', -0.7}, {'r', -0.23}, {'R', -0.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_NEAR(abs_magnitude(18.0, c.filter, 2.0, 1.5, 0.0), 18.0 + c.shift - 5.0 * std::log10(3.0), 1e-12);
  }
  // 20 degrees of phase: phi1 = exp(-3.33 tan(10 deg)^0.63), phi2 = exp(-1.87 tan(10 deg)^1.22).
  const double tb = std::tan(10.0 * kPi / 180.0);
  const double want = 18.0 - 5.0 * std::log10(3.0) +
                      2.5 * std::log10(0.85 * std::exp(-3.33 * std::pow(tb, 0.63)) + 0.15 * std::exp(-1.87 * std::pow(tb, 1.22)));
  EXPECT_NEAR(abs_magnitude(18.0, 'V', 2.0, 1.5, rad(20.0)), want, 1e-12);
  EXPECT_LT(abs_magnitude(18.0, 'V', 2.0, 1.5, rad(20.0)), abs_magnitude(18.0, 'V', 2.0, 1.5, 0.0))
      << "an object seen at phase is brighter at opposition";
}

TEST(TarnivMagnitude, SpreadIsTheSampleDeviationAndNeverNaN) {
  // 1, 2, 3, 4: sample standard deviation sqrt(5/3).
  EXPECT_NEAR(h_spread(4, 10.0, 30.0), std::sqrt(5.0 / 3.0), 1e-15);
  EXPECT_EQ(h_spread(1, 17.0, 289.0), 0.0) << "one value has no spread";
  // Seven equal H values whose sums round so that n sum2 - sum^2 < 0: the plain
  // formula takes the root of a negative number.
  const double hv = 17.31;
  double sum = 0.0, sum2 = 0.0;
  for (int i = 0; i < 7; ++i) {
    sum += hv;
    sum2 += hv * hv;
  }
  ASSERT_LT(7.0 * sum2 - sum * sum, 0.0) << "fixture: the rounding must make the plain formula negative";
  EXPECT_EQ(h_spread(7, sum, sum2), 0.0);
}

TEST(TarnivLeastSquares, HandCheckedSystems) {
  // Straight line c = a0 + a1 x through (0, 1), (1, 3), (2, 4), (3, 7): normal
  // equations [[4, 6], [6, 14]] (a0, a1) = (15, 35), solution (0.9, 1.9); residuals
  // (0.1, 0.2, -0.7, 0.4), SS = 0.7; inverse [[0.7, -0.3], [-0.3, 0.2]], so
  // sigma = sqrt(0.7 * 0.7 / 2), sqrt(0.7 * 0.2 / 2).
  std::vector<double> a{1, 0, 1, 1, 1, 2, 1, 3}, c{1, 3, 4, 7}, d, sigma;
  ASSERT_EQ(ls(4, 2, c, a, d, sigma), DcStatus::ok);
  EXPECT_NEAR(d[0], 0.9, 1e-14);
  EXPECT_NEAR(d[1], 1.9, 1e-14);
  const double res[4] = {0.1, 0.2, -0.7, 0.4};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[static_cast<std::size_t>(i)], res[i], 1e-14);
  EXPECT_NEAR(sigma[0], std::sqrt(0.7 * 0.7 / 2.0), 1e-14);
  EXPECT_NEAR(sigma[1], std::sqrt(0.7 * 0.2 / 2.0), 1e-14);

  // Square system (m = n) is solved as it stands and gives no sigmas.
  std::vector<double> a2{2, 1, 1, 3}, c2{3, 5}, d2, s2;
  ASSERT_EQ(ls(2, 2, c2, a2, d2, s2), DcStatus::ok);
  EXPECT_NEAR(d2[0], 0.8, 1e-15);
  EXPECT_NEAR(d2[1], 1.4, 1e-15);
  EXPECT_EQ(s2[0], 0.0);

  // Fewer rows than unknowns cannot be solved.
  std::vector<double> a3{1, 2}, c3{1}, d3, s3;
  EXPECT_EQ(ls(1, 2, c3, a3, d3, s3), DcStatus::singular);
}

TEST(TarnivLeastSquares, GaussJordanInverseAndSingularMatrices) {
  // A 4 x 4 matrix that needs row and column exchanges (zero diagonal).
  std::vector<double> b{0, 2, 0, 1, 3, 0, 1, 0, 0, 1, 0, 4, 1, 0, 5, 0};
  const std::vector<double> b0 = b;
  std::vector<double> d{1, 2, 3, 4};
  obs_details_reset();
  ASSERT_EQ(mtv(b, 4, d), 0);
  for (int i = 0; i < 4; ++i) {
    double bx = 0.0;
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += b0[static_cast<std::size_t>(i * 4 + k)] * b[static_cast<std::size_t>(k * 4 + j)];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14) << "B inv(B) at " << i << "," << j;
      bx += b0[static_cast<std::size_t>(i * 4 + j)] * d[static_cast<std::size_t>(j)];
    }
    EXPECT_NEAR(bx, i + 1.0, 1e-13) << "B x = d, row " << i;
  }
  struct Case {
    const char* name;
    std::vector<double> b;
  };
  const Case singular[] = {
      {"zero column", {1, 0, 2, 0}},
      {"equal rows", {1, 2, 1, 2}},
      {"rank 2 of 3", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"not-a-number", {1, std::nan(""), 0, 1}},
  };
  for (const Case& c : singular) {
    SCOPED_TRACE(c.name);
    std::vector<double> m = c.b, rhs(c.b.size() == 9 ? 3 : 2, 1.0);
    EXPECT_EQ(mtv(m, c.b.size() == 9 ? 3 : 2, rhs), 1);
  }
}

TEST(TarnivDiffCorrNoData, NoObservationsIsAFailure) {
  obs_details_reset();
  Elements el = kMainBelt.el;
  double h = 0.0, rms = 1.0, spread = 0.0;
  EXPECT_EQ(differentialcorrection(el, "TPNQIE", 1, h, rms, spread), DcStatus::no_observations);
  EXPECT_EQ(rms, 0.0);
  EXPECT_EQ(calcrms(el, rms, h), DcStatus::no_observations);
}

TEST(TarnivDiffCorrNoData, ConicSolverThatGivesUpIsReportedAndTheCandidateDropped) {
  // q = 1e300 with e = 2: the mean motion underflows to 0 and the hyperbolic solver
  // gives up. The run goes on; the report goes to standard error, where it does not
  // mix with the orbit lines.
  const testsupport::ChildResult r = testsupport::run_in_child([] {
    obs_details_reset();
    obs_set_count(2);
    ObsDetails& od = obs_details();
    od.pdes = "K24A00B";
    od.obs_jd = {2460000.5, 2460010.5};
    od.obs_sx = {1.0, 1.0};
    Elements el{2460000.5, 10.0, 20.0, 30.0, 1e300, 2.0};
    double rms = 1.0, h = 0.0, spread = 0.0;
    const DcStatus a = calcrms(el, rms, h);
    const DcStatus b = differentialcorrection(el, "PNQI", 2, h, rms, spread);
    std::fprintf(stdout, "%d %d %ld %g\n", static_cast<int>(a), static_cast<int>(b), od.conic_failures, rms);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "4 4 2 0\n");
  EXPECT_NE(r.err.find(" M = "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" PDES = [K24A00B]\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Failure in ORVANE_ELLIPHYP; candidate dropped\n"), std::string::npos) << r.err;
}
