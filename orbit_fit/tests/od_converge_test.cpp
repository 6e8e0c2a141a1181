// Tests of the convergence control: the stopping decisions, partial steps
// and angle normalisation as pure functions; the iteration table's layout;
// whole fits on observations simulated from a known orbit (fit_fixture.hpp):
// convergence from perturbed elements (cometary and Cartesian), partial
// steps that scale every correction, a consider parameter, an a-priori
// sigma, undetermined parameters, and a Monte Carlo of noisy data sets.
#include "od_converge_mod.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fit_fixture.hpp"
#include "sri_util.hpp"
#include "textfmt.hpp"

namespace {

using namespace fit_test;

// ---------------------------------------------------------------------------
// Decisions of one iteration.

TEST(OdConvergeDecision, SequencesOfIterations) {
  // One call's inputs (the correction norm dq, the RMS and whether residual changes can be
  // compared) and what od_converge_test must return for it: the convergence flag, the status and
  // the exact remark, empty when nothing is remarked.
  struct Iter {
    double dq, rms;
    bool change;
    bool converged;
    int status;
    const char* remark;
  };
  // One run of iterations fed in order through the same counters, so later rows check what earlier
  // rows left behind; full_conv says whether partial convergence may end the run.
  struct Case {
    const char* name;
    bool full_conv;
    std::vector<Iter> iters;
  };
  // Worked traces: in "RMS 1.0, 0.95, 0.95" the second row only remarks on the drop and the third,
  // equal to its predecessor, converges by RMS. With 20 percent growth the status turns -1 at the
  // fifth row, the fourth "diverging" remark; with the slow fall it turns 1 at the sixth row, the
  // fifth "paralyzed" remark. A single RMS of 2e5 fails with -2 at once.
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
  // Default-constructed settings, so the thresholds behind the case names are their defaults;
  // changing a default can move a row across a boundary.
  const OdConvergeSettings set;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both counters are passed by reference and updated by od_converge_test, so they are declared
    // per case: each case starts from zero and its rows share them.
    int n_p = 0, n_d = 0;
    // prev is the RMS of the row before; it starts at 0, and the case with RMS 0 shows that
    // matching this start does not converge while change is false.
    double prev = 0;
    int k = 0;
    for (const Iter& it : c.iters) {
      ++k;
      SCOPED_TRACE("iteration " + std::to_string(k));
      // k counts from 1, the iteration number the function receives.
      const OdConvTest t = od_converge_test(set, k, it.dq, it.rms, prev, it.change, c.full_conv, n_p, n_d);
      EXPECT_EQ(t.converged, it.converged);
      EXPECT_EQ(t.status, it.status);
      EXPECT_EQ(t.remark, it.remark);
      // Updated only after the checks, so each call compares with the row before it.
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
  // Each expected scale brings the offending element halfway to its limit. For e = 0.05, de =
  // -0.2, scale 0.125 leaves e at 0.025; for q = 0.1, dq = -0.3, scale 0.5 × 0.1 / 0.3 leaves q at
  // 0.05; for the asteroid, 0.5 × (1 − 0.9) / 0.3 stops e at 0.95. With both limits hit, e's
  // factor 0.125 is below q's 0.333, so the smaller wins while the status, -4, comes from the q
  // check.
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
    // od_partial_step receives two elements and two corrections, e first and q second.
    const double el[2] = {c.e, c.q}, corr[2] = {c.de, c.dq};
    const OdPartialStep p = od_partial_step(c.asteroid, el, corr);
    EXPECT_EQ(p.taken, c.taken);
    // Tolerance at rounding level, since the expected scales are the same closed formulas.
    EXPECT_NEAR(p.scale, c.scale, 1e-15);
    EXPECT_EQ(p.status, c.status);
  }
  EXPECT_NEAR(0.05 + 0.125 * -0.2, 0.025, 1e-15) << "e after the partial step";

  struct Angles {
    double in[3], out[3];  // OM, W, IN
  };
  // Worked: inclination -2 becomes 2 with OM and W each moved by 180 (100 to 280, 200 to 380 and
  // so 20); inclination 185 becomes 360 − 185 = 175 with the same 180-degree shift; 720.5 reduces
  // to 0.5 and -725 to 355, while IN = 180 is kept.
  const Angles a[] = {
      {{100, 200, -2}, {280, 20, 2}},
      {{370, -10, 30}, {10, 350, 30}},
      {{200, 90, 185}, {20, 270, 175}},
      {{720.5, -725, 180}, {0.5, 355, 180}},
  };
  for (const Angles& c : a) {
    // The first three entries only fill the vector and are not checked.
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
  // Each row gives k, dq, RMS, the change flag, the RMS difference and the largest residual
  // change, then the expected text; with change false the last two fields read N/A. Among the wide
  // values 12.5 prints as 12.500 and 123456 switches to 1.23E5, while 1.5 and 123 print as 1.500
  // and 123.0.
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
    // Tracing by the expected line names the failing case in the output.
    EXPECT_EQ(od_converge_row(c.k, c.dq, c.rms, c.change, c.drms, c.maxc), c.line);
  }
}

// ---------------------------------------------------------------------------
// Whole fits.

constexpr double kEpoch = 2455800.5;
// Cometary elements in the order the tests index them: e, q, TP, then OM, W and IN in degrees (the
// Monte Carlo test converts indices 3 to 5 from degrees).
constexpr double kEl[6] = {0.15, 1.9, -210.0, 80.0, 150.0, 12.0};

// Three clusters centred on 5800 and 520 before and after, per_cluster observations each from
// three sites; their symmetry about the middle cluster is what the first whole fit relies on when
// it expects the initial epoch to equal kEpoch.
std::vector<ObsPlan> three_oppositions(int per_cluster = 8) {
  return clusters({5800.0 - 520.0, 5800.0, 5800.0 + 520.0}, per_cluster, 6.0, {"568", "691", "G96"});
}

class OdConverge : public FitFixture {
 protected:
  // One finished call: status starts at -99, so a run that never happened or never set it fails
  // any status check; out holds the captured standard output, and el, final_corr and src are the
  // vectors after the call.
  struct Run {
    int status = -99;
    std::string out;
    std::vector<double> el, final_corr, src;
  };
  // Sizes the correction and square-root covariance buffers from the current fit parameters, so
  // prepare (with any EST or CON keywords) must come first; el is corrected in place and returned
  // in the Run, and stdout is captured so the iteration table can be inspected.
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
    // Uses the parameter counts in force, so it must be called while the fixture still holds the
    // settings of the run that produced src; the packed covariance is filled but not returned.
    const FitParams& fp = fit_params();
    std::vector<double> sig(std::size_t(fp.n_par)), cov(std::size_t(fp.n_tri));
    ri2cov(src, fp.n_par, sig, cov, 0, 0);
    return sig;
  }
};

// Splits captured text at newlines; a final newline adds no empty element, so back() is the last
// printed line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST_F(OdConverge, NoiseFreeCometaryFitUndoesThePerturbation) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}));
  // Noise-free observations simulated from kEl; no random generator is passed when loading.
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, three_oppositions());
  double epoch = 0;
  ASSERT_TRUE(load_and_init(obs, nullptr, &epoch));
  EXPECT_EQ(epoch, kEpoch) << "weighted mean time of symmetric clusters";
  // Offsets on all six elements; on noise-free data the fit must remove them completely.
  const double pert[6] = {2e-4, -3e-5, 0.05, 0.02, -0.03, 0.01};
  std::vector<double> start(6);
  for (int k = 0; k < 6; ++k) start[std::size_t(k)] = kEl[k] + pert[k];
  const Run r = converge(start);
  EXPECT_EQ(r.status, 0) << od_converge_msg() << "\n" << r.out;
  const std::vector<std::string> l = lines(r.out);
  // Three heading lines, at least one iteration row and the closing message.
  ASSERT_GE(l.size(), 5u) << r.out;
  EXPECT_EQ(l[0], "0 Iter    Norm of     RMS       Delta    Max Res ");
  EXPECT_EQ(l[1], "   #    Correction   Resids      RMS      Diff");
  EXPECT_EQ(l[2], "  ----------------------------------------------");
  // First row: no earlier statistics to compare with.
  EXPECT_EQ(l[3].substr(0, 9), "    1    ");
  // Columns 31 to 45 of the first row hold the Delta RMS and Max Res Diff fields, which read N/A
  // on the first iteration.
  EXPECT_EQ(l[3].substr(30, 15), "   N/A      N/A") << l[3];
  // 22 is the length of the message, so this checks how the last printed line ends.
  EXPECT_EQ(l.back().substr(l.back().size() - 22), "Full convergence (DQ).") << r.out;
  EXPECT_EQ(od_converge_msg(), "Full convergence (DQ).");
  // The total correction is judged relative to each offset, one part in a million, so the fit
  // returns to the simulated elements.
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(r.el[std::size_t(k)] - start[std::size_t(k)], -pert[k], 1e-6 * std::fabs(pert[k]))
        << "total correction of element " << k + 1;
}

TEST_F(OdConverge, NoiseFreeCartesianFitUndoesThePerturbation) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}, true));
  double x[6];
  // Converts the cometary elements to a Cartesian state with the obliquity of the constants
  // module; 0 is success, and this state both generates the data and is the answer the fit must
  // reach.
  ASSERT_EQ(cetpv(kEl, kGm, constants_mod().cos_obliquity, constants_mod().sin_obliquity, false, x), 0);
  const std::vector<SimObs> obs = simulate_state(x, kEpoch, three_oppositions());
  ASSERT_TRUE(load_and_init(obs));
  // About 1e-5 on the first three components and 1e-7 on the last three; the expected total
  // correction is their negative.
  const double pert[6] = {1e-5, -2e-5, 1.5e-5, 2e-7, -1e-7, 1e-7};
  std::vector<double> start(6);
  for (int k = 0; k < 6; ++k) start[std::size_t(k)] = x[k] + pert[k];
  OdConvergeOptions opt;
  // Tells od_converge that the vector holds a Cartesian state, not cometary elements.
  opt.element_type = "CAR";
  const Run r = converge(start, opt);
  EXPECT_EQ(r.status, 0) << od_converge_msg() << "\n" << r.out;
  EXPECT_EQ(od_converge_msg(), "Full convergence (DQ).") << r.out;
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(r.el[std::size_t(k)] - start[std::size_t(k)], -pert[k], 1e-6 * std::fabs(pert[k]))
        << "total correction of component " << k + 1;
}

TEST_F(OdConverge, IterationControlsAndFailures) {
  FIT_NEED_DATA();
  // MAX_ITER= 1 reaches the convergence settings through od_converge_par, whose result is checked
  // at the end.
  ASSERT_TRUE(prepare({"MAX_ITER= 1"}));
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, three_oppositions(3));
  ASSERT_TRUE(load_and_init(obs));
  std::vector<double> start(kEl, kEl + 6);
  // Only q is offset, by 1e-4, so the one-correction run can be judged on q alone.
  start[1] += 1e-4;

  // One step: the solution and its tests, nothing applied.
  OdConvergeOptions one;
  one.one_step = true;
  // rms and small start at values the call must overwrite, -1 and true, so the checks prove the
  // outputs were written.
  double rms = -1;
  bool small = true;
  one.rms = &rms;
  one.dq_small = &small;
  Run r = converge(start, one);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.el, start);
  // The offset start gives an RMS above 1 and a correction that is not small.
  EXPECT_GT(rms, 1.0);
  EXPECT_FALSE(small);

  // With VERBOSE the solution is printed before the table row.
  od_converge_reset();
  od_converge_par(true);
  r = converge(start, one);
  EXPECT_EQ(r.status, 2);
  const std::vector<std::string> v = lines(r.out);
  // The begin banner is expected on the second line and the iteration header on the fifth.
  ASSERT_GE(v.size(), 6u);
  EXPECT_EQ(v[1], " ***** BEGIN VERBOSE OUTPUT FROM OD_CONVERGE *****");
  EXPECT_EQ(v[4], "0Iteration   1");
  EXPECT_NE(r.out.find(" *****  END VERBOSE OUTPUT FROM OD_CONVERGE  *****\n"
                       " *************************************************\n0 Iter"), std::string::npos)
      << r.out;

  // No iteration: one correction applied, status 2. (RMS_prev carries over
  // between calls: without the reset the same RMS would count as converged.)
  od_converge_reset();
  OdConvergeOptions once;
  once.iterate = false;
  r = converge(start, once);
  EXPECT_EQ(r.status, 2);
  // One correction on noise-free data restores q to within 1e-6 of the simulated value, the
  // applied correction being close to -1e-4.
  EXPECT_NEAR(r.el[1], kEl[1], 1e-6) << "q after one correction, au";
  EXPECT_NEAR(r.final_corr[1], -1e-4, 1e-6);

  // The keywords take effect through od_converge_par: one iteration allowed.
  od_converge_par(false);
  // max_iter now holds the keyword's value.
  EXPECT_EQ(od_converge_state().set.max_iter, 1);
  // Reset, then the settings are read again, so the run starts without a previous RMS but with
  // max_iter = 1.
  od_converge_reset();
  od_converge_par(false);
  r = converge(start);
  // -6 reports running out of iterations, and the message quotes the limit.
  EXPECT_EQ(r.status, -6);
  EXPECT_EQ(od_converge_msg(), "Exceeded 1 iteration steps.");
}

TEST(OdConvergeFailure, SolutionStepFailureEndsTheIteration) {
  // Every module involved is reset and nothing is loaded, so the first pass fails inside od_pass.
  od_reset();
  od_converge_reset();
  fit_params_reset();
  // 28 is 21 + 6 + 1, the n_sri that six parameters give; corr holds six corrections.
  std::vector<double> el(kEl, kEl + 6), src(28), corr(6);
  int st = 0;
  testing::internal::CaptureStdout();
  od_converge(true, kEpoch, el, src, corr, st);
  // Captured only to keep the output off the test log.
  testing::internal::GetCapturedStdout();
  // -7 wraps the failure of the solution step; the message nests each level's status, outermost
  // first.
  EXPECT_EQ(st, -7);
  EXPECT_EQ(od_converge_msg(),
            "od_converge error (-7): od_solve error (1): od_pass error (1): od_mod has not been "
            "initialized.");
}

// A slightly hyperbolic asteroid fitted from an elliptic start: every
// correction would make the orbit hyperbolic.
constexpr double kHyp[6] = {1.05, 1.5, -30.0, 80.0, 150.0, 12.0};

// Three clusters 60 apart around 5800, six observations each from three sites.
std::vector<ObsPlan> near_perihelion() {
  return clusters({5800.0 - 60.0, 5800.0, 5800.0 + 60.0}, 6, 4.0, {"568", "691", "G96"});
}

TEST_F(OdConverge, PartialStepsAreCountedAndEndTheFit) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}));
  const std::vector<SimObs> obs = simulate(kHyp, kEpoch, near_perihelion());
  ASSERT_TRUE(load_and_init(obs));
  std::vector<double> start(kHyp, kHyp + 6);
  // An elliptic start, e = 0.98, for the hyperbolic truth, so each full correction would take e
  // past 1.
  start[0] = 0.98;
  const Run r = converge(start);
  // -5 ends the fit after too many consecutive partial steps.
  EXPECT_EQ(r.status, -5) << r.out;
  EXPECT_EQ(od_converge_msg(), "Hyperbolic asteroid. Too many consecutive partial steps.");
  // Three partial steps, each halving the distance of e to 1.
  EXPECT_NEAR(r.el[0], 1.0 - 0.02 / 8, 1e-12);
  // Counts only the printed notices that also carry the warning about unreliable residual
  // differences.
  int reduced = 0;
  for (const std::string& l : lines(r.out))
    if (l.find(" Corrections reduced by scale factor = ") == 0 &&
        l.find("Residual differences for this iteration will be unreliable.") != std::string::npos)
      ++reduced;
  EXPECT_EQ(reduced, 3) << r.out;
  // Three scaled steps are printed and applied while the counter reads 4, so the step that ends
  // the fit is counted but neither reported nor applied.
  EXPECT_EQ(od_converge_state().n_part_step, 4);
}

TEST_F(OdConverge, PartialStepScalesEveryCorrectionAndAConvergedStepReturnsZero) {
  FIT_NEED_DATA();
  // Convergence by dq at the first iteration, whatever the correction.
  ASSERT_TRUE(prepare({"EST= A2", "DQ_CONV1= 1e30"}));
  // EST= A2 makes A2 a seventh solve-for parameter; od_converge_par must read DQ_CONV1 before the
  // fit.
  od_converge_par(false);
  // The data are simulated with A2 = 2e-9 and the fit starts from A2 = 0, so the solution carries
  // a nonzero A2 correction.
  force_settings().a2 = 2e-9;
  const std::vector<SimObs> obs = simulate(kHyp, kEpoch, near_perihelion());
  ASSERT_TRUE(load_and_init(obs));
  force_settings().a2 = 0;
  std::vector<double> start(kHyp, kHyp + 6);
  start[0] = 0.98;
  // The seventh entry is A2's starting value.
  start.push_back(0.0);
  // The unscaled corrections of the first iteration.
  const FitParams& fp = fit_params();
  std::vector<double> corr(std::size_t(fp.n_solve)), src(std::size_t(fp.n_sri));
  double dq = 0;
  int st = -1;
  // The same solution step od_converge takes first, from the same start, gives the unscaled
  // corrections.
  od_solve(kEpoch, start, corr, src, dq, st);
  ASSERT_EQ(st, 0) << od_msg();
  ASSERT_GT(start[0] + corr[0], 1.0) << "the full step would be hyperbolic";
  // Halfway from e to 1: with e = 0.98 the scaled step leaves e at 0.98 + 0.5 × 0.02 = 0.99, as
  // checked below.
  const double scale = 0.5 * (1 - start[0]) / corr[0];

  const Run r = converge(start);
  EXPECT_EQ(r.status, 0) << "converged, though with a partial step: " << od_converge_msg();
  EXPECT_EQ(od_converge_msg(), "Full convergence (DQ).");
  // Every correction, A2's included, carries the same factor.
  for (int j = 0; j < fp.n_solve; ++j)
    EXPECT_NEAR(r.final_corr[std::size_t(j)], scale * corr[std::size_t(j)],
                1e-12 * std::fabs(corr[std::size_t(j)]))
        << "correction " << j + 1 << " scaled like the others";
  EXPECT_NEAR(r.el[0], 0.99, 1e-12);
  // A2 started at 0, so its new setting must equal its scaled correction exactly.
  EXPECT_EQ(force_settings().a2, r.final_corr[6]) << "A2 setting corrected by the scaled step";
  EXPECT_EQ(r.el[6], force_settings().a2) << "solve-for vector holds the new setting";
}

TEST_F(OdConverge, UndeterminedParameterGivesADistinctStatus) {
  FIT_NEED_DATA();
  // S0 acts only from TCL on, after every observation: the data cannot see it.
  ASSERT_TRUE(prepare({"EST= S0", "TCL= 2460000.5"}));
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, three_oppositions(3));
  ASSERT_TRUE(load_and_init(obs));
  std::vector<double> start(kEl, kEl + 6);
  // e offset by 1e-4 while S0 starts at 0.
  start[0] += 1e-4;
  start.push_back(0.0);
  const Run r = converge(start);
  // Status 3 marks convergence with a parameter left undetermined; the message carries the
  // convergence remark and the parameter's name and 1-based number.
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_TRUE(od_converge_state().rank_deficient);
  EXPECT_NE(od_converge_msg().find("Full convergence (DQ)."), std::string::npos) << od_converge_msg();
  EXPECT_NE(od_converge_msg().find("not determined: S0 (7)"), std::string::npos) << od_converge_msg();
  EXPECT_NEAR(r.el[0], kEl[0], 1e-9) << "the determined elements are solved";
  EXPECT_EQ(r.el[6], 0.0) << "S0 held";
  EXPECT_EQ(r.final_corr[6], 0.0);
}

// One night of ten observations fitted for the Cartesian state from a
// rounded start: the corrections of the ill-determined state grow until
// the state leaves for distances whose light time cannot be solved or
// reaches before the ephemerides. The call ends with -7, but on the state
// of the last iteration that passed the observations: the fit module's
// residuals and statistics are those of the state returned.
TEST_F(OdConverge, FailedPassUndoesTheLastCorrection) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}, true));
  std::vector<ObsPlan> night;
  // Ten observations from one site, 0.0083 apart from 5800.3, each plan with 0.3 as its third
  // field.
  for (int k = 0; k < 10; ++k) night.push_back({5800.3 + 0.0083 * k, "G96", 0.3});
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, night);
  // Elements near kEl, offset in every element, converted below to the Cartesian start.
  const double rounded[6] = {0.1503, 1.9003, -209.9, 80.01, 150.01, 12.01};
  double x[6];
  ASSERT_EQ(cetpv(rounded, kGm, constants_mod().cos_obliquity, constants_mod().sin_obliquity, false, x), 0);
  // Noise sets (fixed seeds) whose fits run away in their fourth iteration.
  for (int seed : {3, 6}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A fresh fixture per seed, so the second run inherits no module state from the first.
    TearDown();
    SetUp();
    ASSERT_TRUE(prepare({}, true));
    std::mt19937_64 rng{std::uint64_t(seed)};
    // The generator adds noise to the simulated observations; the seed picks the noise set.
    ASSERT_TRUE(load_and_init(obs, &rng));
    OdConvergeOptions opt;
    opt.element_type = "CAR";
    const Run r = converge(std::vector<double>(x, x + 6), opt);
    // Asserted so the later checks, which assume an undone correction, run only for this outcome.
    ASSERT_EQ(r.status, -7) << od_converge_msg() << "\n" << r.out;
    const int k = od_converge_state().iterations;
    // The undone correction is that of iteration k − 1, so at least two iterations must have been
    // counted.
    ASSERT_GE(k, 2);
    EXPECT_NE(std::string(od_converge_msg()).find("outside the ephemerides"), std::string::npos)
        << od_converge_msg();
    EXPECT_NE(r.out.find(" The correction of iteration " + std::to_string(k - 1) +
                         " is undone: the observations cannot be computed from the state it gave. "
                         "The results are those of the state that iteration started from.\n"),
              std::string::npos)
        << r.out;
    // The statistics are current and belong to the returned state: the same
    // RMS as the last row of the table, and as a new pass of that state.
    const OdState& s = od_state();
    ASSERT_TRUE(s.od_stat_flag);
    const double rms = s.nrms_all;
    const std::vector<std::string> l = lines(r.out);
    std::string last_row;
    // Rows begin with two spaces and the iteration number in three columns; the last row numbered
    // k − 1 is kept.
    for (const std::string& row : l)
      if (row.rfind(std::string(2, ' ') + put_int(3, k - 1), 0) == 0) last_row = row;
    ASSERT_FALSE(last_row.empty()) << r.out;
    // Columns 22 to 27 hold the row's RMS field, printed to four decimals, hence the relative
    // tolerance 1e-4.
    EXPECT_NEAR(std::stod(last_row.substr(21, 6)), rms, 1e-4 * rms) << last_row;
    int n_o = 0, n_r = 0, n_p = 0, st = -1;
    std::array<double, 8> stats{};
    // The eighth summary value is the overall RMS and must match exactly; n_o counts all ten
    // observations.
    od_stat_summ(n_o, n_r, n_p, stats, st);
    ASSERT_EQ(st, 0) << od_msg();
    EXPECT_EQ(n_o, 10);
    EXPECT_EQ(stats[7], rms);
    std::vector<double> corr(6), src(r.src.size());
    double dq = 0, again = 0, change = 0;
    bool flag = false;
    // A new solution step and statistics from the returned state reproduce the same RMS, so state
    // and statistics belong together.
    od_solve(kEpoch, r.el, corr, src, dq, st, false, "CAR");
    ASSERT_EQ(st, 0) << od_msg();
    od_statistics(corr, again, change, flag, st);
    ASSERT_EQ(st, 0) << od_msg();
    EXPECT_NEAR(again, rms, 1e-9 * rms);
  }
}

// Fits the noise-free three-opposition data from a perturbed start with the
// given keywords; returns the run (sigmas from its square-root covariance).
class OdConvergeModels : public OdConverge {
 protected:
  // Rebuilds the fixture per fit so one keyword set's settings do not reach the next; if prepare
  // or loading fails it returns the default Run, whose status -99 fails the caller's checks. extra
  // holds starting values of parameters beyond the six elements.
  Run fit(const std::vector<std::string>& keywords, std::vector<double> extra = {}) {
    TearDown();
    SetUp();
    Run r;
    if (!prepare(keywords)) return r;
    const std::vector<SimObs> obs = simulate(kEl, kEpoch, three_oppositions(4));
    if (!load_and_init(obs)) return r;
    std::vector<double> start(kEl, kEl + 6);
    // e and TP are offset from the simulated values.
    start[0] += 2e-4;
    start[2] += 0.05;
    start.insert(start.end(), extra.begin(), extra.end());
    return converge(start);
  }
};

TEST_F(OdConvergeModels, ConsiderParameterAndAprioriSigma) {
  FIT_NEED_DATA();
  const Run plain = fit({});
  ASSERT_EQ(plain.status, 0) << plain.out;
  const std::vector<double> sig0 = sigmas(plain.src);

  // CON= A2 with a-priori sigma 1e-9 makes A2 a consider parameter: counted in n_par, giving
  // seven, but not corrected.
  const Run con = fit({"CON= A2", "APR_CON_SIGS= 1e-9"});
  ASSERT_EQ(con.status, 0) << con.out;
  EXPECT_EQ(fit_params().n_par, 7);
  // The consider parameter's entry in the last column is zero.
  EXPECT_EQ(con.src[vsmat_index(6, 7)], 0.0) << "no solution for the consider parameter";
  EXPECT_EQ(force_settings().a2, 0.0) << "consider parameter not corrected";
  const std::vector<double> sig1 = sigmas(con.src);
  // Including A2's uncertainty makes every element sigma larger than in the plain fit.
  for (int k = 0; k < 6; ++k) EXPECT_GT(sig1[std::size_t(k)], sig0[std::size_t(k)]) << "sigma " << k + 1;
  EXPECT_NEAR(sig1[6], 1e-9, 1e-15) << "the consider parameter keeps its a-priori sigma";
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(con.el[std::size_t(k)], kEl[k], 1e-6 * std::fabs(kEl[k]) + 1e-9);

  // An a-priori sigma on EC without a value: EC stays at its starting value.
  const Run apr = fit({"APR_ELE_SIGS= 1e-9, -1, -1, -1, -1, -1"});
  EXPECT_GE(apr.status, 0) << apr.out;
  // EC started 2e-4 off; with no a-priori value its start serves as one, so EC stays there within
  // 1e-8.
  EXPECT_NEAR(apr.el[0], kEl[0] + 2e-4, 1e-8) << "EC held at its start";
  const std::vector<double> sig2 = sigmas(apr.src);
  EXPECT_LT(sig2[0], 1e-9 * (1 + 1e-9)) << "EC sigma at most the a-priori one";
  // TP, offset by 0.05, must still move by more than 1e-3.
  EXPECT_GT(std::fabs(apr.el[2] - (kEl[2] + 0.05)), 1e-3) << "TP still corrected";
}

// Monte Carlo: 50 data sets of 0.5 arcsec Gaussian noise (fixed seeds) on a
// two-month arc. The fitted chi-square per degree of freedom averages 1 and
// the errors of the fitted elements, in units of their formal sigmas, have
// mean near 0 and spread near 1.
TEST_F(OdConverge, MonteCarloStatisticsMatchTheNoise) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}));
  // One cluster of 20 observations from two sites.
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, clusters({5800.0}, 20, 3.0, {"568", "G96"}));
  // rng0 only supplies the noise at loading; each set below draws new noise with renoise.
  std::mt19937_64 rng0(7);
  ASSERT_TRUE(load_and_init(obs, &rng0));
  const int n_sets = 50;
  // Two residuals, RA and Dec, per observation, minus the six fitted elements.
  const double dof = 2.0 * double(obs.size()) - 6.0;
  double chi2_sum = 0;
  std::vector<std::vector<double>> z(6);
  for (int set = 0; set < n_sets; ++set) {
    SCOPED_TRACE("set " + std::to_string(set));
    // Seeds 1000 to 1049 make the 50 noise sets reproducible.
    std::mt19937_64 rng(1000 + std::uint64_t(set));
    renoise(obs, &rng);
    // Reset so the previous set's RMS is not compared with this one.
    od_converge_reset();
    // Every set starts at the true elements.
    Run r = converge(std::vector<double>(kEl, kEl + 6));
    ASSERT_EQ(r.status, 0) << od_converge_msg() << "\n" << r.out;
    // Chi-square of the converged residuals.
    int st = -1;
    std::vector<double> corr(6), src(std::size_t(fit_params().n_sri));
    double dq = 0;
    // One more solution step at the converged elements refreshes the residuals in od_state and
    // yields the square-root covariance for the sigmas.
    od_solve(kEpoch, r.el, corr, src, dq, st);
    ASSERT_EQ(st, 0) << od_msg();
    const OdState& s = od_state();
    double chi2 = 0;
    for (int i = 0; i < s.n_fit_obs; ++i) {
      const auto u = std::size_t(i);
      // Residual over its sigma, squared, for both coordinates of every fitted observation.
      chi2 += std::pow(s.ra_res[u] / s.ra_sig[u], 2) + std::pow(s.dec_res[u] / s.dec_sig[u], 2);
    }
    chi2_sum += chi2 / dof;
    const std::vector<double> sig = sigmas(src);
    for (int k = 0; k < 6; ++k) {
      double err = r.el[std::size_t(k)] - kEl[k];
      if (k >= 3) err *= kRadPerDeg;  // angles: degrees in the vector, radians in the sigmas
      z[std::size_t(k)].push_back(err / sig[std::size_t(k)]);
    }
  }
  // The mean of 50 reduced chi-squares must lie within 0.1 of 1.
  EXPECT_NEAR(chi2_sum / n_sets, 1.0, 0.1) << "mean chi-square per degree of freedom";
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE("element " + std::to_string(k + 1));
    double m = 0, v = 0;
    for (double x : z[std::size_t(k)]) m += x;
    m /= n_sets;
    for (double x : z[std::size_t(k)]) v += (x - m) * (x - m);
    // Sample standard deviation, dividing by n − 1.
    const double sd = std::sqrt(v / (n_sets - 1));
    // 3 / sqrt(50) ≈ 0.42, three standard errors of a mean of 50 unit-variance values.
    EXPECT_LT(std::fabs(m), 3.0 / std::sqrt(double(n_sets))) << "mean of (fitted - true)/sigma";
    EXPECT_GT(sd, 0.75) << "spread of (fitted - true)/sigma";
    EXPECT_LT(sd, 1.25) << "spread of (fitted - true)/sigma";
  }
}

}  // namespace
