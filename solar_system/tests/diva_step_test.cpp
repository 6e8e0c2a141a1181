// Integrator stepping: accuracy against exact solutions, backward
// integration, variational equations, stop points, outputs, restarts and
// the stepping diagnostics.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "diva.hpp"
#include "diva_harness.hpp"
#include "mess.hpp"

using divatest::Integration;
using testsupport::run_in_child;

namespace {

const std::string kFatal = " Fatal error -- Program stopped. " + std::string(39, '$') + "\n";
const std::string kStop = "Stopped in MESS.\n";

class DivaStep : public ::testing::Test {
 protected:
  void SetUp() override {
    diva_reset();
    mess_reset();
  }
};

// y'' = -y as one second-order equation, y(0) = 1, y'(0) = 0, toward tfinal.
// extra options come before the closing 0; tolerance in F(40), list in KORD(5).
void oscillator(Integration& run, double tol, double tfinal, std::vector<int> extra = {}, double h0 = 0.1) {
  run.nte = 1;
  run.rhs = [](double, const double* y, double* f, int) { f[0] = -y[0]; };
  run.kord[4] = 1;
  run.f[39] = tol;
  run.y[0] = 1;
  run.y[1] = 0;
  const double dir = tfinal < 0 ? -1 : 1;
  run.ts[0] = 0;
  run.ts[1] = dir * h0;
  run.ts[2] = dir * 1e10;
  run.ts[3] = tfinal;
  run.iopt = {3, 1, 4, 1, 16, 5, 40, 17, 2, 14, 13};
  run.iopt.insert(run.iopt.end(), extra.begin(), extra.end());
  run.iopt.push_back(0);
  diva(run.ts, run.y, run.f, run.kord, 1, nullptr, nullptr, run.iopt);
}

// Error of the oscillator at t against cos t, in the value and its derivative.
double oscillator_error(const Integration& run, double t) {
  return std::max(std::fabs(run.y[0] - std::cos(t)), std::fabs(run.y[1] + std::sin(t)));
}

// Position error of a Keplerian orbit (driver layout, one column) after
// integrating from perihelion to tfinal.
double kepler_error(double a, double e, double tfinal, double tol, long* steps = nullptr, long* derivs = nullptr) {
  diva_reset();
  Integration run;
  double s[6];
  divatest::kepler(a, e, 0, s);
  run.rhs = [](double, const double* y, double* f, int kind) { divatest::two_body(1, y, f, kind); };
  const double tols[3] = {tol, 1e-8, 1e-6};
  run.driver_setup(1, s, 0, tfinal, tols);
  run.run_to(tfinal);
  double got[6], want[6];
  run.state(0, got);
  divatest::kepler(a, e, run.ts[0], want);
  if (steps) *steps = run.steps;
  if (derivs) *derivs = run.derivs;
  return divatest::dist3(got, want);
}

}  // namespace

TEST_F(DivaStep, OscillatorErrorFallsWithTheTolerance) {
  for (double periods : {10.0, 100.0}) {
    double previous = 1;
    for (double tol : {1e-6, 1e-8, 1e-10, 1e-12}) {
      SCOPED_TRACE(testing::Message() << periods << " periods, tolerance " << tol);
      diva_reset();
      Integration run;
      const double t = 2 * M_PI * periods;
      oscillator(run, tol, t);
      run.run_to(t);
      ASSERT_EQ(run.ts[0], t) << "the last step ends on TFINAL";
      const double err = oscillator_error(run, t);
      EXPECT_LT(err, previous);
      EXPECT_LT(err, 10 * periods * tol);
      EXPECT_EQ(run.diags, 0);
      previous = err;
    }
  }
}

TEST_F(DivaStep, KeplerErrorFallsWithTheTolerance) {
  struct Case {
    double e;
    double periods;
  } cases[] = {{0.0, 10}, {0.0, 100}, {0.5, 10}, {0.5, 100}};
  for (const Case& c : cases) {
    double previous = 1;
    for (double tol : {1e-7, 1e-9, 1e-11}) {
      SCOPED_TRACE(testing::Message() << "e = " << c.e << ", " << c.periods << " periods, tolerance " << tol);
      const double period = 2 * M_PI / std::sqrt(divatest::kGm);
      const double err = kepler_error(1.0, c.e, c.periods * period, tol);
      EXPECT_LT(err, previous) << "au";
      previous = err;
    }
  }
}

TEST_F(DivaStep, LowDegreePolynomialsAreIntegratedExactly) {
  // y' = t and y'' = t: every step, the low-order ones of the start included,
  // must be exact up to round-off (an order-1 correction that dropped the
  // first difference lost H^2 f'/2 here).
  // Option 19 with code 0 holds the integration order at 1 for every step.
  struct Case {
    int order;
    bool held;
  } cases[] = {{1, false}, {2, false}, {1, true}, {2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "equation order " << c.order << (c.held ? ", integration order held at 1" : ""));
    diva_reset();
    Integration run;
    run.kord[9] = 0;  // KORD(10..11): code 0, group end 1 = NTE
    run.kord[10] = 1;
    std::vector<int> extra{17, c.order};
    if (c.held) extra.insert(extra.end(), {19, 10});
    oscillator(run, 1e-6, 8.0, extra, 0.01);
    run.rhs = [](double t, const double*, double* f, int) { f[0] = t; };
    run.y[0] = run.y[1] = 0;
    for (int k = 0; k < 40 && run.ts[0] < 8.0; ++k) {
      run.run_to(-1e300);
      const double t = run.ts[0];
      if (c.held) {
        ASSERT_EQ(run.kord[3], 1);
      }
      if (c.order == 1) {
        EXPECT_NEAR(run.y[0], t * t / 2, 1e-14 * (1 + t * t)) << "t = " << t;
      } else {
        EXPECT_NEAR(run.y[0], t * t * t / 6, 1e-14 * (1 + t * t * t)) << "t = " << t;
        EXPECT_NEAR(run.y[1], t * t / 2, 1e-14 * (1 + t * t)) << "t = " << t;
      }
    }
  }
}

TEST_F(DivaStep, OneYearOrbitOfOneAuAtTheDriverTolerances) {
  long steps = 0, derivs = 0;
  const double err = kepler_error(1.0, 0.0, 365.25, 1e-13, &steps, &derivs);
  EXPECT_LT(err, 1e-12) << "au after " << steps << " steps";
  EXPECT_LT(steps, 100);
  EXPECT_LT(derivs, 2 * steps + 20);
  EXPECT_LT(kepler_error(1.0, 0.0, 365.25, 1e-14), 1e-12) << "au at a tighter tolerance";
}

TEST_F(DivaStep, BackwardIntegrationMirrorsForwardAndReturnsToTheStart) {
  Integration fwd, bwd;
  oscillator(fwd, 1e-10, 20.0);
  fwd.run_to(20.0);
  diva_reset();
  oscillator(bwd, 1e-10, -20.0);
  bwd.run_to(-20.0);
  EXPECT_EQ(bwd.ts[0], -20.0);
  EXPECT_EQ(bwd.steps, fwd.steps);
  EXPECT_EQ(bwd.y[0], fwd.y[0]) << "cos is even: the same values";
  EXPECT_EQ(bwd.y[1], -fwd.y[1]);
  // An eccentric orbit out over one period and back to its start.
  const double period = 2 * M_PI / std::sqrt(divatest::kGm * 8);  // a = 0.5 au
  double s0[6];
  divatest::kepler(0.5, 0.6, 0, s0);
  const double tols[3] = {1e-13, 1e-8, 1e-6};
  diva_reset();
  Integration out;
  out.rhs = [](double, const double* y, double* f, int kind) { divatest::two_body(1, y, f, kind); };
  out.driver_setup(1, s0, 0, period, tols);
  out.run_to(period);
  double s1[6];
  out.state(0, s1);
  diva_reset();
  Integration back;
  back.rhs = out.rhs;
  back.driver_setup(1, s1, period, 0.0, tols);
  back.run_to(0.0);
  EXPECT_EQ(back.ts[0], 0.0);
  double s2[6];
  back.state(0, s2);
  EXPECT_LT(divatest::dist3(s2, s0), 1e-10) << "au after the round trip";
  EXPECT_LT(divatest::dist3(s2 + 3, s0 + 3), 2e-11) << "au/day";
}

TEST_F(DivaStep, GrowthIsBoundedPerStep) {
  Integration run;
  double s[6];
  divatest::kepler(1.0, 0.9, 0, s);
  run.rhs = [](double, const double* y, double* f, int kind) { divatest::two_body(1, y, f, kind); };
  const double tols[3] = {1e-13, 1e-8, 1e-6};
  run.driver_setup(1, s, 0, 1000, tols);
  double previous = 0, worst = 0;
  for (int k = 0; k < 400; ++k) {
    run.run_to(-1e300);  // one step
    const double h = diva_state().hold;
    if (previous != 0) worst = std::max(worst, std::fabs(h / previous));
    previous = h;
    if (diva_state().grow_switched) {
      EXPECT_LE(std::fabs(h / previous), 2.0);
    }
  }
  EXPECT_LE(worst, std::pow(1.125, 6) * (1 + 1e-12)) << "1.125^6 during the start, 2 after it";
  EXPECT_TRUE(diva_state().grow_switched);
}

TEST_F(DivaStep, VariationalEquationsMatchFiniteDifferences) {
  // Seven columns: the orbit and its partials with respect to the initial
  // state, integrated as two groups with the driver's options.
  constexpr int kCols = 7;
  double s[6 * kCols] = {};
  divatest::kepler(1.2, 0.3, 0, s);
  for (int c = 1; c < kCols; ++c) s[6 * c + c - 1] = 1.0;
  const double tols[3] = {1e-13, 1e-10, 1e-6};
  const double tend = 150;
  Integration run;
  std::vector<int> kinds;
  run.rhs = [&](double, const double* y, double* f, int kind) {
    kinds.push_back(kind);
    divatest::two_body(kCols, y, f, kind);
  };
  run.driver_setup(kCols, s, 0, tend, tols);
  run.run_to(tend);
  ASSERT_EQ(run.ts[0], tend);
  EXPECT_EQ(run.diags, 0);
  // Requests: the initial point asks for the orbit, then the partials
  // (KORD(3) = 2); every later step predicts the orbit (1), the partials
  // after the orbit's correction (3) and, once the start is over, ends with
  // the final evaluation (2).
  ASSERT_GE(kinds.size(), 5u);
  EXPECT_EQ(kinds[0], 1);
  EXPECT_EQ(kinds[1], 3);
  EXPECT_EQ(std::vector<int>(kinds.end() - 3, kinds.end()), (std::vector<int>{1, 3, 2}));
  double got[kCols][6];
  for (int c = 0; c < kCols; ++c) run.state(c, got[c]);
  // Central differences of the orbit alone.
  auto propagate = [&](int comp, double delta, double out[6]) {
    diva_reset();
    Integration p;
    double s1[6];
    for (int j = 0; j < 6; ++j) s1[j] = s[j];
    s1[comp] += delta;
    p.rhs = [](double, const double* y, double* f, int kind) { divatest::two_body(1, y, f, kind); };
    const double t1[3] = {1e-15, 1e-8, 1e-6};
    p.driver_setup(1, s1, 0, tend, t1);
    p.run_to(tend);
    p.state(0, out);
  };
  for (int comp = 0; comp < 6; ++comp) {
    const double delta = comp < 3 ? 1e-5 : 1e-7;
    double plus[6], minus[6];
    propagate(comp, delta, plus);
    propagate(comp, -delta, minus);
    for (int j = 0; j < 6; ++j) {
      const double fd = (plus[j] - minus[j]) / (2 * delta);
      EXPECT_NEAR(got[comp + 1][j], fd, 1e-5 * (1 + std::fabs(fd))) << "d state(" << j << ") / d s0(" << comp << ")";
    }
  }
}

TEST_F(DivaStep, StopPointsAndOutputPoints) {
  // Option 3 > 0: the last step ends exactly on TFINAL; its output is the
  // step end (no separate option-4 output for that step).
  {
    diva_reset();
    Integration run;
    oscillator(run, 1e-10, 7.3);
    std::vector<int> outs;
    for (;;) {
      run.advance();
      if (run.kord[1] == 1) outs.push_back(run.kord[0]);
      if (run.kord[1] == 1 && run.kord[0] == 3) break;
    }
    EXPECT_EQ(run.ts[0], 7.3);
    EXPECT_EQ(diva_state().tn, 7.3);
    EXPECT_EQ(outs.back(), 3);
    EXPECT_EQ(outs[outs.size() - 2], 4) << "the previous step's own output";
    EXPECT_LT(oscillator_error(run, 7.3), 1e-9);
  }
  // Option 3 < 0: no step ends on TFINAL; its output comes by interpolation.
  {
    diva_reset();
    Integration run;
    oscillator(run, 1e-10, 7.3, {3, -1});
    do run.advance();
    while (!(run.kord[1] == 1 && run.kord[0] == 3));
    EXPECT_EQ(run.ts[0], 7.3);
    EXPECT_NE(diva_state().tn, 7.3);
    EXPECT_LT(diva_state().tn, 7.3);
    EXPECT_LT(oscillator_error(run, 7.3), 1e-9);
  }
  // Option 5 > 4: TSPECS(5:6) are output points of types 5 and 6; print
  // points every DELT; all served in time order by interpolation.
  {
    diva_reset();
    Integration run;
    run.ts.resize(6);
    oscillator(run, 1e-10, 10.0, {5, 6});
    run.ts[2] = 2.5;  // DELT
    run.ts[4] = 3.3;
    run.ts[5] = 1.1;
    std::vector<std::pair<int, double>> got;
    for (;;) {
      run.advance();
      if (run.kord[1] != 1) continue;
      if (run.kord[0] == 2 || run.kord[0] == 5 || run.kord[0] == 1) {
        got.push_back({run.kord[2], run.ts[0]});
        EXPECT_LT(oscillator_error(run, run.ts[0]), 1e-9) << "at " << run.ts[0];
      }
      if (run.kord[0] == 3) break;
    }
    const std::vector<std::pair<int, double>> want{{1, 0.0}, {6, 1.1}, {2, 2.5},  {5, 3.3},
                                                   {2, 5.0}, {2, 7.5}, {2, 10.0}};
    EXPECT_EQ(got, want);
  }
  // Option 5 < 0: a triple with a stop flag makes TSPECS(5) a stop point.
  {
    diva_reset();
    Integration run;
    run.ts.resize(6);
    run.kord.resize(30);
    run.kord[19] = 5;  // KORD(20..23): TSPECS(5:5), stop flag 1, end
    run.kord[20] = 5;
    run.kord[21] = 1;
    run.kord[22] = 0;
    oscillator(run, 1e-10, 10.0, {5, -20});
    run.ts[4] = 4.2;
    do run.advance();
    while (!(run.kord[1] == 1 && run.kord[0] == 5));
    EXPECT_EQ(run.kord[2], 5);
    EXPECT_EQ(run.ts[0], 4.2);
    EXPECT_EQ(diva_state().tn, 4.2) << "a step ended on the stop point";
  }
}

TEST_F(DivaStep, OptionTwoSetsTheFirstOutputPoint) {
  // Option 2: F(L) becomes the next output point, here in place of the
  // initial output.
  Integration run;
  run.f[59] = 0.7;
  oscillator(run, 1e-10, 10.0, {2, 2, 60});
  do run.advance();
  while (!(run.kord[1] == 1 && run.kord[0] != 4));  // step ends pass by first
  EXPECT_EQ(run.kord[0], 2);
  EXPECT_EQ(run.ts[0], 0.7);
  EXPECT_LT(oscillator_error(run, 0.7), 1e-9);
}

TEST_F(DivaStep, OutputsEveryStepAndBeforeEveryStep) {
  // Option 6: an output after every accepted step; option 8: a return before
  // every step, where the caller may change H.
  Integration run;
  oscillator(run, 1e-8, 100.0, {6, 1, 8});
  int before = 0, after = 0;
  while (diva_state().kstep < 30) {
    run.advance();
    if (run.kord[1] != 1) continue;
    if (run.kord[0] == 8) {
      ++before;
      if (diva_state().kstep == 20) run.ts[1] = 0.01;  // the caller shortens one step
    }
    if (run.kord[0] == 6) ++after;
  }
  EXPECT_EQ(before, 30);
  EXPECT_GE(after, 29);
  // Option 12 < 0: the caller controls the step; the component keeps it.
  diva_reset();
  Integration fixed;
  oscillator(fixed, 1e-8, 10.0, {12, -1}, 0.05);
  for (int k = 0; k < 40; ++k) {
    fixed.advance();
    if (fixed.kord[1] == 1 && fixed.kord[0] == 4) {
      EXPECT_NEAR(diva_state().hold, 0.05, 1e-12);
    }
  }
}

TEST_F(DivaStep, RestartsAtAnOutput) {
  // KORD(1) = 0 at an output starts afresh from TSPECS(1) and Y.
  {
    Integration run;
    oscillator(run, 1e-10, 20.0);
    run.run_to(5.0);
    const long steps = diva_state().kstep;
    run.kord[0] = 0;
    run.run_to(20.0);
    EXPECT_GT(diva_state().kstep, steps);
    EXPECT_LT(oscillator_error(run, 20.0), 1e-9);
  }
  // KORD(2) = 2 keeps the tables; KORD(2) = 3 adds a change in Y at TN.
  {
    diva_reset();
    Integration run;
    oscillator(run, 1e-10, 20.0);
    run.run_to(5.0);
    run.kord[0] = 0;
    run.kord[1] = 2;
    run.run_to(20.0);
    EXPECT_LT(oscillator_error(run, 20.0), 1e-8);
  }
  // With KORD(2) = 3, changes in Y at an output point inside the last step
  // are carried to TN and added to the saved values; zero changes continue
  // exactly as KORD(2) = 2 does.
  {
    diva_reset();
    Integration run;
    run.ts.resize(5);
    oscillator(run, 1e-10, 20.0, {5, 5});
    run.ts[4] = 4.9;
    do run.advance();
    while (!(run.kord[1] == 1 && run.kord[0] == 5));
    const double tn = diva_state().tn;
    ASSERT_GT(tn, 4.9);
    const double y_tn = run.y[2], v_tn = run.y[3];  // saved values at TN
    run.y[0] = 0.5;   // change in y at 4.9
    run.y[1] = 0.25;  // change in y'
    run.kord[0] = 0;
    run.kord[1] = 3;
    divaa(run.ts, run.y, run.f, run.kord, nullptr, nullptr);  // the next step's first request
    ASSERT_EQ(run.kord[1], 0);
    EXPECT_DOUBLE_EQ(run.y[2] - y_tn, 0.5 + (tn - 4.9) * 0.25);
    EXPECT_DOUBLE_EQ(run.y[3] - v_tn, 0.25);
  }
  {
    auto finish = [](int how) {
      diva_reset();
      Integration run;
      oscillator(run, 1e-10, 20.0);
      run.run_to(5.0);
      if (how != 0) {
        run.y[0] = run.y[1] = 0;
        run.kord[0] = 0;
        run.kord[1] = how;
      }
      run.run_to(20.0);
      return std::vector<double>(run.y.begin(), run.y.begin() + 4);
    };
    EXPECT_EQ(finish(2), finish(3));
  }
  // A negative KORD(1) stops: every later call returns at once.
  {
    diva_reset();
    Integration run;
    oscillator(run, 1e-10, 20.0);
    run.run_to(5.0);
    run.kord[0] = -1;
    run.advance();
    EXPECT_EQ(run.kord[1], -1);
    run.advance();
    EXPECT_EQ(run.kord[1], -1);
    EXPECT_EQ(diva_state().phase, DivaPhase::stopped);
  }
}

// After "Error tolerance too small." the tolerance is raised by 32 |EMAX| and
// the noise thresholds are set again with their round-off floor raised by
// the same factor; a new start from the caller drops the raise.
TEST_F(DivaStep, RaisedToleranceRescalesTheNoiseThresholds) {
  // T(k) by its definition, with the round-off floor scaled.
  auto thresholds = [](double scale) {
    std::vector<double> t(kDivaMaxCols + 2, 0.0);
    t[1] = 1.0;
    t[2] = 0.1;
    for (int k = 3; k <= kDivaMaxCols + 1; ++k)
      t[k] = std::max(0.421875 * std::pow(0.5625, k - 3) * t[k - 1],
                      16.0 * DBL_EPSILON * scale * std::pow(2.0, k - 2));
    return t;
  };
  auto worst = [](const std::vector<double>& want) {
    double w = 0;
    for (int k = 1; k <= kDivaMaxCols + 1; ++k)
      w = std::max(w, std::fabs(diva_state().tnoise[k] / want[k] - 1));
    return w;
  };
  const auto r = run_in_child([&] {
    Integration run;
    oscillator(run, 1e-17, 10.0);
    run.advance();  // the initial output: the start has set the thresholds
    std::printf("start %.3g\n", worst(thresholds(1.0)));
    for (int calls = 0; run.diags == 0 && calls < 100000; ++calls) run.advance();
    if (run.diags == 0 || run.diag_codes[0] != 2) std::exit(3);
    const double before = run.f[39];
    run.advance();  // the call after the diagnostic raises the tolerance
    const double factor = run.f[39] / before;
    std::printf("raised %d %.3g\n", factor > 9, worst(thresholds(factor)));
    Integration again;
    oscillator(again, 1e-10, 10.0);
    again.advance();
    std::printf("new start %.3g\n", worst(thresholds(1.0)));
  });
  ASSERT_EQ(r.status, 0) << r.out;
  const auto pick = [&](const char* key) {
    const std::size_t at = r.out.find(key);
    return at == std::string::npos ? std::string("missing") : r.out.substr(at, r.out.find('\n', at) - at);
  };
  // Relative agreement of every T(k) within 1e-15.
  for (const char* key : {"start ", "raised 1 ", "new start "}) {
    SCOPED_TRACE(key);
    const std::string line = pick(key);
    ASSERT_NE(line, "missing") << r.out;
    EXPECT_LE(std::stod(line.substr(std::string(key).size())), 1e-15) << line;
  }
}

TEST_F(DivaStep, DiagnosticsThatLetTheIntegrationGoOn) {
  // Round-off-limited tolerance: reported, raised, and the integration goes on.
  {
    const auto r = run_in_child([] {
      diva_reset();
      mess_reset();
      Integration run;
      oscillator(run, 1e-17, 10.0);
      run.run_to(10.0);
      std::printf("end %g %ld\n", run.ts[0], run.diags);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(" DIVAA reports error: Stop level = 2, Print level = 5, Error index = 2\n"
                         " Error tolerance too small.\n At: TN="),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\n (Estimated Error) / (Requested Error) for equation 1 is -"), std::string::npos);
    EXPECT_NE(r.out.find("\n Tolerance 1 is F(40) = 1.000000000000000E-17.\n   Replacing F(40) with "),
              std::string::npos);
    EXPECT_NE(r.out.find("end 10 "), std::string::npos);
  }
  // A jump in the derivative: the step shrinks too fast and the integration
  // restarts, then passes the jump.
  {
    const auto r = run_in_child([] {
      diva_reset();
      mess_reset();
      Integration run;
      oscillator(run, 1e-9, 3.0, {17, 1}, 0.05);
      run.rhs = [](double t, const double*, double* f, int) { f[0] = t < 1.0 ? 0.0 : 1.0; };
      run.y[0] = run.y[2] = 0;
      run.run_to(3.0);
      std::printf("end %.12f\n", run.y[0]);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" DIVAA reports error: Stop level = 1, Print level = 4, Error index = 3\n"
                         " Step size reduced too fast, doing a restart.\n At: TN="),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n (Estimated Error) / (Requested Error) for equation 1 is "), std::string::npos);
    const size_t at = r.out.find("end ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(r.out.substr(at + 4)), 2.0, 1e-7) << "y(3) = 2";
  }
  // The smallest step is larger than the error allows.
  {
    const auto r = run_in_child([] {
      diva_reset();
      mess_reset();
      Integration run;
      run.f[59] = 0;
      run.f[60] = 0;
      run.f[61] = 0.5;  // HMIN
      run.f[62] = 0;
      oscillator(run, 1e-12, 10.0, {12, 60}, 1.0);
      run.run_to(10.0);
      std::printf("end %g\n", run.ts[0]);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" DIVAA reports error: Stop level = 3, Print level = 8, Error index = 12\n"
                         " Error estimates require a stepsize < HMIN=0.5000000000000000,\n At: TN=0.0,"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("end 10\n"), std::string::npos);
  }
  // The start ends with a step below HMIN (y' = 0: the steps only grow).
  {
    const auto r = run_in_child([] {
      diva_reset();
      mess_reset();
      Integration run;
      run.f[59] = 0;
      run.f[60] = 0;
      run.f[61] = 100.0;  // HMIN
      run.f[62] = 0;
      oscillator(run, 1e-10, 1000.0, {12, 60, 17, 1}, 1e-9);
      run.rhs = [](double, const double*, double* f, int) { f[0] = 0; };
      for (int k = 0; k < 40 && run.diag_codes.empty(); ++k) run.advance();
      std::printf("codes");
      for (int c : run.diag_codes) std::printf(" %d", c);
      std::printf("\n");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" DIVAA reports error: Stop level = 3, Print level = 8, Error index = 11\n"
                         " Step size at end of start < HMIN=100.0000000000000,\n At: TN="),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("codes 11\n"), std::string::npos);
  }
}

TEST_F(DivaStep, DiagnosticsThatEndTheRun) {
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string head;  // the diagnostic's first two lines
  } cases[] = {
      {"misordered print points",
       [] {
         Integration run;
         oscillator(run, 1e-10, -10.0);
         run.ts[2] = 1e10;  // print increment of the wrong sign
         run.run_to(-10.0);
         run.advance();
       },
       " DIVAA reports error: Stop level = 3, Print level = 8, Error index = 13\n"
       " Print points not properly ordered: TSPEC(3)=1.000000000000000E+10\n"},
      {"H too small for TN",
       [] {
         Integration run;
         oscillator(run, 1e-10, 2e20);
         run.ts[0] = 1e20;
         run.kord[0] = 0;
         diva(run.ts, run.y, run.f, run.kord, 1, nullptr, nullptr, std::vector<int>{0});
         run.run_to(2e20);
         run.advance();
       },
       " DIVAA reports error: Stop level = 3, Print level = 8, Error index = 21\n"
       " H is so small that TN + H = TN.\n"},
      {"zero tolerance",
       [] {
         Integration run;
         oscillator(run, 0.0, 10.0);
         run.run_to(10.0);
         run.advance();
       },
       " DIVAA reports error: Stop level = 3, Print level = 8, Error index = 22\n"
       " An error tolerance of 0 requires setting special flags.\n"},
      {"non-finite derivative",
       [] {
         Integration run;
         oscillator(run, 1e-10, 10.0);
         run.rhs = [](double t, const double* y, double* f, int) { f[0] = t > 2 ? std::nan("") : -y[0]; };
         run.run_to(10.0);
       },
       " DIVAA reports error: Stop level = 8, Print level = 8, Error index = 25\n"
       " Error estimate is not finite (NaN or Inf) for equation 1.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_in_child([&] {
      diva_reset();
      mess_reset();
      c.run();
      std::printf("not reached\n");
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(c.head), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kFatal + kStop), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not reached"), std::string::npos);
    EXPECT_EQ(r.err, kStop);
  }
}

TEST_F(DivaStep, DiagnosticPrintOfOptionTen) {
  const auto r = run_in_child([] {
    diva_reset();
    mess_reset();
    Integration run;
    oscillator(run, 1e-8, 10.0, {10, 5, 0});
    run.run_to(10.0);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" OPTCHK: Print level = 7, Index = 24\n"), std::string::npos) << "tables are printed";
  // SIGMA(2) = 2! 1.125 on the first step of a start.
  EXPECT_NE(r.out.find("\n KSTEP=     1 T= 0.00000000E+00 H= 1.00000E-01 LSC=  8 EIMIN=3.00E-01 EAVE=10 KSC= 1 "
                       "SIGMA( 2)=2.25 RQ=1.30000E+00\n"),
            std::string::npos)
      << r.out;
  //  ruler:           12345678901234567890123456789012345678901234567890123456789012345678901234567890
  EXPECT_NE(r.out.find("\n    I KQ LI       E      EI     EPS              F            HIGH ORDER PREDICTED "
                       "DIFFERENCES   RNOISE     STIFF        BETA\n"),
            std::string::npos)
      << r.out;
  size_t lines = 0;
  for (size_t p = r.out.find("\n KSTEP="); p != std::string::npos; p = r.out.find("\n KSTEP=", p + 1)) ++lines;
  EXPECT_EQ(lines, 5u) << "five steps (retries included) are printed";
}

TEST_F(DivaStep, DivacoReportsTheLastStep) {
  Integration run;
  oscillator(run, 1e-10, 10.0);
  run.run_to(3.0);
  int id[3];
  double rd[1];
  divaco(id, rd);
  EXPECT_EQ(id[0], 1);
  EXPECT_EQ(id[1], diva_state().kstep);
  EXPECT_EQ(id[2], 20);
  EXPECT_EQ(rd[0], diva_state().emax);
  EXPECT_LE(std::fabs(rd[0]), 0.3);
}
