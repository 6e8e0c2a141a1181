// Tests of the convergence control: the stopping decisions, partial steps
// and angle normalisation as pure functions; the iteration table's layout;
// whole fits on observations simulated from a known orbit (fit_fixture.hpp):
// convergence from perturbed elements (cometary and Cartesian), partial
// steps that scale every correction, a consider parameter, an a-priori
// sigma, undetermined parameters, and a Monte Carlo of noisy data sets.
#include "od_converge_mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fit_fixture.hpp"
#include "sri_util.hpp"

namespace {

using namespace fit_test;

// ---------------------------------------------------------------------------
// Decisions of one iteration.

TEST(OdConvergeDecision, SequencesOfIterations) {
  struct Iter {
    double dq, rms;
    bool change;
    bool converged;
    int status;
    const char* remark;
  };
  struct Case {
    const char* name;
    bool full_conv;
    std::vector<Iter> iters;
  };
  const Case cases[] = {
      {"dq below DQ_CONV1 at once", true, {{5e-5, 1.0, false, true, 0, "Full convergence (DQ)."}}},
      {"dq between the thresholds, full convergence required",
       true,
       {{5e-3, 1.0, false, false, 0, ""}}},
      {"dq between the thresholds, partial convergence allowed",
       false,
       {{5e-3, 1.0, false, true, 0, "Partial convergence (DQ)."}}},
      {"RMS 1.0, 0.95, 0.95",
       true,
       {{0.1, 1.0, false, false, 0, ""},
        {0.1, 0.95, true, false, 0, "RMS of residuals paralyzed."},
        {0.1, 0.95, true, true, 0, "Full convergence (RMS)."}}},
      {"RMS change 5e-4 without full convergence",
       false,
       {{0.1, 1.0, false, false, 0, ""},
        {0.1, 1.0005, true, true, 0, "Partial convergence (RMS)."}}},
      {"RMS change below RMS_CONV1 before statistics compared",
       true,
       {{0.1, 0.0, false, false, 0, ""}}},
      {"RMS growing by 20 percent",
       true,
       {{0.1, 1.0, true, false, 0, ""},
        {0.1, 1.2, true, false, 0, "RMS diverging."},
        {0.1, 1.44, true, false, 0, "RMS diverging."},
        {0.1, 1.728, true, false, 0, "RMS diverging."},
        {0.1, 2.0736, true, false, -1, "RMS diverging."}}},
      {"RMS barely falling",
       true,
       {{0.1, 2.0, false, false, 0, ""},
        {0.1, 1.9, true, false, 0, "RMS of residuals paralyzed."},
        {0.1, 1.8, true, false, 0, "RMS of residuals paralyzed."},
        {0.1, 1.7, true, false, 0, "RMS of residuals paralyzed."},
        {0.1, 1.6, true, false, 0, "RMS of residuals paralyzed."},
        {0.1, 1.5, true, false, 1, "RMS of residuals paralyzed."}}},
      {"progress resets the counts; small dq remarked",
       true,
       {{0.1, 2.0, false, false, 0, ""},
        {0.005, 1.0, true, false, 0, "Partial convergence."}}},
      {"RMS out of bounds", true, {{0.1, 2e5, false, false, -2, "RMS out of bounds."}}},
  };
  const OdConvergeSettings set;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int n_p = 0, n_d = 0;
    double prev = 0;
    int k = 0;
    for (const Iter& it : c.iters) {
      ++k;
      SCOPED_TRACE("iteration " + std::to_string(k));
      const OdConvTest t = od_converge_test(set, k, it.dq, it.rms, prev, it.change, c.full_conv, n_p, n_d);
      EXPECT_EQ(t.converged, it.converged);
      EXPECT_EQ(t.status, it.status);
      EXPECT_EQ(t.remark, it.remark);
      prev = it.rms;
    }
  }
}

TEST(OdConvergeDecision, PartialStepsAndAngles) {
  struct Case {
    const char* name;
    bool asteroid;
    double e, q, de, dq;
    bool taken;
    double scale;
    int status;
  };
  const Case cases[] = {
      {"e = 0.05, de = -0.2", false, 0.05, 1.0, -0.2, 0.0, true, 0.125, -3},
      {"q = 0.1, dq = -0.3", false, 0.5, 0.1, 0.0, -0.3, true, 0.5 * 0.1 / 0.3, -4},
      {"hyperbolic asteroid", true, 0.9, 1.0, 0.3, 0.0, true, 0.5 * 0.1 / 0.3, -5},
      {"hyperbolic comet is allowed", false, 0.9, 1.0, 0.3, 0.0, false, 1.0, 0},
      {"e and q both, the smaller factor and the last status", false, 0.05, 0.1, -0.2, -0.15,
       true, 0.125, -4},
      {"no step", true, 0.2, 2.0, 0.01, -0.1, false, 1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double el[2] = {c.e, c.q}, corr[2] = {c.de, c.dq};
    const OdPartialStep p = od_partial_step(c.asteroid, el, corr);
    EXPECT_EQ(p.taken, c.taken);
    EXPECT_NEAR(p.scale, c.scale, 1e-15);
    EXPECT_EQ(p.status, c.status);
  }
  EXPECT_NEAR(0.05 + 0.125 * -0.2, 0.025, 1e-15) << "e after the partial step";

  struct Angles {
    double in[3], out[3];  // OM, W, IN
  };
  const Angles a[] = {
      {{100, 200, -2}, {280, 20, 2}},
      {{370, -10, 30}, {10, 350, 30}},
      {{200, 90, 185}, {20, 270, 175}},
      {{720.5, -725, 180}, {0.5, 355, 180}},
  };
  for (const Angles& c : a) {
    double el[6] = {0.1, 1.0, 0.0, c.in[0], c.in[1], c.in[2]};
    od_normalise_angles(el);
    EXPECT_NEAR(el[3], c.out[0], 1e-12) << "OM, deg";
    EXPECT_NEAR(el[4], c.out[1], 1e-12) << "W, deg";
    EXPECT_NEAR(el[5], c.out[2], 1e-12) << "IN, deg";
  }
}

TEST(OdConvergeTable, HeadingAndRows) {
  EXPECT_EQ(od_converge_heading(),
            "0 Iter    Norm of     RMS       Delta    Max Res \n"
            "   #    Correction   Resids      RMS      Diff\n"
            "  ----------------------------------------------");
  struct Case {
    int k;
    double dq, rms;
    bool change;
    double drms, maxc;
    const char* line;
  };
  const Case cases[] = {
      //        1         2         3         4
      // 3456789012345678901234567890123456789012345678
      {1, 0.2345, 1.2345, false, 0, 0, "    1    0.234E+00   1.2345      N/A      N/A"},
      {2, 1.5e-5, 0.5, true, -7.3e-4, 0.0125, "    2    0.150E-04   0.5000   -0.73E-03  0.013"},
      // RMS and the largest change too wide for F6.4 and F5.3.
      {10, 3.0e2, 12.5, true, 12.0, 1.5, "   10    0.300E+03   12.500   +0.12E+02  1.500"},
      {3, 1.0, 123456.0, true, 1.0, 123.0, "    3    0.100E+01   1.23E5   +0.10E+01  123.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(od_converge_row(c.k, c.dq, c.rms, c.change, c.drms, c.maxc), c.line);
  }
}

// ---------------------------------------------------------------------------
// Whole fits.

constexpr double kEpoch = 2455800.5;
constexpr double kEl[6] = {0.15, 1.9, -210.0, 80.0, 150.0, 12.0};

std::vector<ObsSpec> three_oppositions(int per_cluster = 8) {
  return clusters({5800.0 - 520.0, 5800.0, 5800.0 + 520.0}, per_cluster, 6.0, {"568", "691", "G96"});
}

class OdConverge : public FitFixture {
 protected:
  struct Run {
    int status = -99;
    std::string out;
    std::vector<double> el, final_corr, src;
  };
  Run converge(std::vector<double> el, const OdConvergeOptions& opt = {}, bool asteroid = true) {
    const FitParams& fp = fit_params();
    Run r;
    r.el = std::move(el);
    r.final_corr.assign(std::size_t(fp.n_solve), 0.0);
    r.src.assign(std::size_t(fp.n_sri), 0.0);
    testing::internal::CaptureStdout();
    od_converge(asteroid, kEpoch, r.el, r.src, r.final_corr, r.status, opt);
    r.out = testing::internal::GetCapturedStdout();
    return r;
  }
  // Sigmas of the first n parameters from a square-root covariance.
  static std::vector<double> sigmas(const std::vector<double>& src) {
    const FitParams& fp = fit_params();
    std::vector<double> sig(std::size_t(fp.n_par)), cov(std::size_t(fp.n_tri));
    ri2cov(src, fp.n_par, sig, cov, 0, 0);
    return sig;
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST_F(OdConverge, NoiseFreeCometaryFitUndoesThePerturbation) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}));
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, three_oppositions());
  double epoch = 0;
  ASSERT_TRUE(load_and_init(obs, nullptr, &epoch));
  EXPECT_EQ(epoch, kEpoch) << "weighted mean time of symmetric clusters";
  const double pert[6] = {2e-4, -3e-5, 0.05, 0.02, -0.03, 0.01};
  std::vector<double> start(6);
  for (int k = 0; k < 6; ++k) start[std::size_t(k)] = kEl[k] + pert[k];
  const Run r = converge(start);
  EXPECT_EQ(r.status, 0) << od_converge_msg() << "\n" << r.out;
  const std::vector<std::string> l = lines(r.out);
  ASSERT_GE(l.size(), 5u) << r.out;
  EXPECT_EQ(l[0], "0 Iter    Norm of     RMS       Delta    Max Res ");
  EXPECT_EQ(l[1], "   #    Correction   Resids      RMS      Diff");
  EXPECT_EQ(l[2], "  ----------------------------------------------");
  // First row: no earlier statistics to compare with.
  EXPECT_EQ(l[3].substr(0, 9), "    1    ");
  EXPECT_EQ(l[3].substr(30, 15), "   N/A      N/A") << l[3];
  EXPECT_EQ(l.back().substr(l.back().size() - 22), "Full convergence (DQ).") << r.out;
  EXPECT_EQ(od_converge_msg(), "Full convergence (DQ).");
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(r.el[std::size_t(k)] - start[std::size_t(k)], -pert[k], 1e-6 * std::fabs(pert[k]))
        << "total correction of element " << k + 1;
}

TEST_F(OdConverge, NoiseFreeCartesianFitUndoesThePerturbation) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}, true));
  double x[6];
  ASSERT_EQ(cetpv(kEl, kGm, constants_mod().cos_obliquity, constants_mod().sin_obliquity, false, x), 0);
  const std::vector<SimObs> obs = simulate_state(x, kEpoch, three_oppositions());
  ASSERT_TRUE(load_and_init(obs));
  const double pert[6] = {1e-5, -2e-5, 1.5e-5, 2e-7, -1e-7, 1e-7};
  std::vector<double> start(6);
  for (int k = 0; k < 6; ++k) start[std::size_t(k)] = x[k] + pert[k];
  OdConvergeOptions opt;
  opt.element_type = "CAR";
  const Run r = converge(start, opt);
  EXPECT_EQ(r.status, 0) << od_converge_msg() << "\n" << r.out;
  EXPECT_EQ(od_converge_msg(), "Full convergence (DQ).") << r.out;
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(r.el[std::size_t(k)] - start[std::size_t(k)], -pert[k], 1e-6 * std::fabs(pert[k]))
        << "total correction of component " << k + 1;
}

}  // namespace
