// Integrator interpolation: step ends, inner points against direct
// integration, invariance of the integration, range check and misuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "diva.hpp"
#include "diva_harness.hpp"
#include "mess.hpp"

using divatest::Integration;
using testsupport::run_in_child;

namespace {

// Calls diva_reset and mess_reset before each test, so no test starts with integrator or message
// state left by an earlier one.
class DivaInterp : public ::testing::Test {
 protected:
  void SetUp() override {
    diva_reset();
    mess_reset();
  }
};

// driver_setup copies these into F(1009..1011): the first is the tolerance of the orbit group, the
// others belong to the later error groups.
const double kTol[3] = {1e-13, 1e-8, 1e-6};

// A 1 au orbit of eccentricity 0.3 with n columns (partials start as the identity).
void orbit(Integration& run, int ncol, double tfinal) {
  // Column 0 holds the Kepler state at t = 0. For c = 1..6, index 6c+c-1 gets a 1, so column c has
  // a unit in component c-1 of the x, y, z, vx, vy, vz order (c = 1 gives index 6, x; c = 4 gives
  // index 27, vx). Columns past the seventh stay zero.
  std::vector<double> s(static_cast<size_t>(6 * ncol), 0.0);
  divatest::kepler(1.0, 0.3, 0, s.data());
  for (int c = 1; c < ncol && c <= 6; ++c) s[static_cast<size_t>(6 * c + c - 1)] = 1.0;
  // ncol is captured by value because rhs is called long after orbit returns.
  run.rhs = [ncol](double, const double* y, double* f, int kind) { divatest::two_body(ncol, y, f, kind); };
  run.driver_setup(ncol, s.data(), 0, tfinal, kTol);
}

// Interpolates the whole state at t; returns Y(1:NYNY).
std::vector<double> interp(Integration& run, double t) {
  // divain takes the interpolation time from TS(1). The step end is put back afterwards, so
  // stepping resumes from it.
  const double keep = run.ts[0];
  run.ts[0] = t;
  divain(run.ts, run.y, run.f, run.kord);
  run.ts[0] = keep;
  // A copy of Y(1:NYNY): later steps overwrite run.y, and the copy keeps the interpolated values.
  return std::vector<double>(run.y.begin(), run.y.begin() + diva_state().nyny);
}

// Largest absolute element difference; b must be at least as long as a.
double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

}  // namespace

TEST_F(DivaInterp, StepEndsReproduceTheStepValues) {
  Integration run;
  orbit(run, 1, 1e4);
  std::vector<double> previous;
  double previous_t = 0;
  for (int k = 0; k < 60; ++k) {
    // With tout far behind the forward direction, (tout - ts[0])·dir is negative at the first step
    // end, so run_to returns after exactly one step.
    run.run_to(-1e300);  // one step
    const std::vector<double> at_step(run.y.begin(), run.y.begin() + 6);
    const double tn = run.ts[0];
    // At TN: exactly the values of the step.
    EXPECT_EQ(interp(run, tn), at_step) << "step " << k;
    // One step back: the previous step end, to the accuracy of the steps.
    if (!previous.empty() && diva_state().lsc <= 0) {
      // xi[0] is the span back to the previous step end, so tn - xi[0] must land on it before that
      // point is interpolated.
      ASSERT_NEAR(tn - diva_state().xi[0], previous_t, 1e-12);
      EXPECT_LT(max_diff(interp(run, previous_t), previous), 2e-13) << "step " << k;
    }
    previous = at_step;
    previous_t = tn;
  }
}

TEST_F(DivaInterp, InnerPointsAgreeWithIntegratingThere) {
  for (double target : {3.3, 17.77, 52.0, 100.001}) {
    SCOPED_TRACE(target);
    // The integrator's state is global; each Integration holds only the arrays, so every
    // integration needs its own reset.
    diva_reset();
    Integration through;
    orbit(through, 7, 1e4);
    through.run_to(target);
    // The step must pass the target, so the value comes from inside a step and not from its end.
    ASSERT_GT(through.ts[0], target) << "the step passes the point";
    const std::vector<double> got = interp(through, target);
    diva_reset();
    Integration direct;
    orbit(direct, 7, target);  // the target is a stop point: a step ends on it
    direct.run_to(target);
    ASSERT_EQ(direct.ts[0], target);
    const std::vector<double> want(direct.y.begin(), direct.y.begin() + 42);
    // Orbit (au, au/day) to 1e-12; partials to the looser tolerance of their group.
    EXPECT_LT(max_diff(std::vector<double>(got.begin(), got.begin() + 6),
                       std::vector<double>(want.begin(), want.begin() + 6)),
              1e-12);
    // All 42 entries, 6 per column for 7 columns, compared at the partials' looser bound.
    EXPECT_LT(max_diff(got, want), 1e-7);
  }
  // The oscillator against cos t inside steps, with its second derivative in F.
  diva_reset();
  Integration osc;
  osc.rhs = [](double, const double* y, double* f, int) { f[0] = -y[0]; };
  // Option 16 in the list below is {16, 5, 40}: KORD(5) = 1 ends the single error group, and F(40)
  // holds its tolerance.
  osc.kord[4] = 1;
  osc.f[39] = 1e-12;
  // Y(1) is the position and Y(2) the velocity. Starting at 1 and 0 under y'' = -y, the exact
  // solution is cos t.
  osc.y[0] = 1;
  osc.ts[1] = 0.1;
  osc.ts[2] = 1e10;
  osc.ts[3] = 100;
  osc.iopt = {3, 1, 4, 1, 16, 5, 40, 17, 2, 14, 13, 0};
  diva(osc.ts, osc.y, osc.f, osc.kord, 1, nullptr, nullptr, osc.iopt);
  osc.run_to(30.0);
  const double tn = osc.ts[0], h = diva_state().xi[0];
  // theta = -1 is the previous step end and 0 the current one, so every point lies inside the last
  // step.
  for (double theta : {-1.0, -0.75, -0.5, -0.1, 0.0}) {
    const double t = tn + theta * h;
    interp(osc, t);
    EXPECT_NEAR(osc.y[0], std::cos(t), 5e-12) << theta;
    EXPECT_NEAR(osc.y[1], -std::sin(t), 5e-12) << theta;
    // After divain, F(1) holds the interpolated second derivative, -cos t.
    EXPECT_NEAR(osc.f[0], -std::cos(t), 5e-12) << theta;
  }
}

TEST_F(DivaInterp, InterpolationLeavesTheIntegrationUntouched) {
  // Three runs of the same 7-column integration: plain; with interpolations
  // after every step (whole state, then the first column alone); and with
  // the driver's save-and-restore pattern around a lowered equation count.
  struct Record {
    std::vector<double> y, f;
    std::vector<int> kord;
    double tn, h;
    long kstep;
  };
  // Mode 0 only steps. Mode 1 interpolates at four points, then for the first three equations
  // alone. Mode 2 interpolates with NTE lowered to 3 in the cells and restores Y, F and the cells.
  auto run_case = [](int mode) {
    diva_reset();
    Integration run;
    orbit(run, 7, 1e4);
    std::vector<Record> rec;
    for (int k = 0; k < 80; ++k) {
      run.run_to(-1e300);
      rec.push_back({run.y, run.f, run.kord, diva_state().tn, diva_state().h, diva_state().kstep});
      const double tn = run.ts[0], back = diva_state().xi[0];
      if (mode == 1) {
        for (double th : {-0.9, -0.3, 0.0, 0.4}) interp(run, tn + th * back);
        run.ts[0] = tn - 0.5 * back;
        // A count of 3 interpolates only the orbit column, Y(1..6).
        divain(run.ts, run.y, run.f, run.kord, 3);
      } else if (mode == 2) {
        const std::vector<double> y = run.y, f = run.f;
        const DivaCells cells = diva_cells();
        DivaCells low = cells;
        low.nte = 3;
        diva_set_cells(low);
        run.ts[0] = tn - 0.25 * back;
        divain(run.ts, run.y, run.f, run.kord);
        run.y = y;
        run.f = f;
        // Every change is undone before the next step; the comparison demands the steps stay bit
        // for bit the same.
        diva_set_cells(cells);
      }
      run.ts[0] = tn;
    }
    return rec;
  };
  const std::vector<Record> plain = run_case(0);
  for (int mode : {1, 2}) {
    const std::vector<Record> other = run_case(mode);
    ASSERT_EQ(other.size(), plain.size());
    for (size_t k = 0; k < plain.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", step " << k);
      // memcmp rather than ==, because F can hold the NaNs two_body writes into unfilled places,
      // and a NaN never compares equal.
      ASSERT_EQ(std::memcmp(other[k].y.data(), plain[k].y.data(), plain[k].y.size() * sizeof(double)), 0);
      ASSERT_EQ(std::memcmp(other[k].f.data(), plain[k].f.data(), plain[k].f.size() * sizeof(double)), 0);
      ASSERT_EQ(other[k].kord, plain[k].kord);
      ASSERT_EQ(other[k].tn, plain[k].tn);
      ASSERT_EQ(other[k].h, plain[k].h);
      ASSERT_EQ(other[k].kstep, plain[k].kstep);
    }
  }
}

TEST_F(DivaInterp, LeadingEquationsOnly) {
  Integration run;
  orbit(run, 7, 1e4);
  run.run_to(20.0);
  const std::vector<double> whole = interp(run, run.ts[0] - 1.0);
  std::vector<double> y = run.y;
  // -7 marks entries that interpolating only the first 3 equations must leave alone.
  std::fill(y.begin(), y.begin() + 42, -7.0);
  std::vector<double> ts = run.ts;
  ts[0] = run.ts[0] - 1.0;
  divain(ts, y, run.f, run.kord, 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(y[static_cast<size_t>(i)], whole[static_cast<size_t>(i)]);
  for (int i = 6; i < 42; ++i) EXPECT_EQ(y[static_cast<size_t>(i)], -7.0) << "untouched";
  EXPECT_EQ(diva_state().nte, 21) << "the count of the integration is kept";
}

TEST_F(DivaInterp, RangeCheck) {
  // run_in_child returns the child's exit status, output and error text, so the reports divain
  // prints can be checked.
  const auto r = run_in_child([] {
    diva_reset();
    mess_reset();
    Integration run;
    orbit(run, 1, 1e4);
    run.run_to(40.0);
    const double tn = run.ts[0], h = diva_state().xi[0];
    run.ts[1] = 0;  // no extra backward reach
    // xi of -1 and 2 both lie inside the allowed range; the test requires that nothing is printed
    // before "inside".
    for (double xi : {-1.0, 2.0}) {
      run.ts[0] = tn + xi * h;
      divain(run.ts, run.y, run.f, run.kord);
    }
    std::printf("inside\n");
    // Beyond the range: divain reports at stop level 2, the run goes on, and Y still gets finite
    // values.
    run.ts[0] = tn + 2.5 * h;
    divain(run.ts, run.y, run.f, run.kord);
    std::printf("beyond %d\n", std::isfinite(run.y[0]) ? 1 : 0);
    run.ts[1] = 3 * h;  // a backward reach of three steps
    run.ts[0] = tn - 2.5 * h;
    divain(run.ts, run.y, run.f, run.kord);
    std::printf("back %d\n", std::isfinite(run.y[0]) ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("inside\n"), 0u) << r.out;
  EXPECT_NE(r.out.find("inside\n DIVAIN reports error: Stop level = 2, Print level = 8, Error index = 1\n"
                       " Interpolating at T(1)="),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" T(1) must be in ["), std::string::npos);
  // The two prints are adjacent, so the call at -2.5h with a reach of three steps made no report.
  EXPECT_NE(r.out.find("beyond 1\nback 1\n"), std::string::npos) << "served all the same; reach allows the last";
}

TEST_F(DivaInterp, NotAllowedWhileAStepIsInProgress) {
  const auto r = run_in_child([] {
    diva_reset();
    mess_reset();
    Integration run;
    orbit(run, 1, 100);
    run.run_to(5.0);
    Integration* self = &run;
    // The derivative routine calls divain during a step, on copies of TS, Y and F, so only the
    // call itself is tested. The report has stop level 6, so the child ends with status 2.
    run.rhs = [self](double, const double* y, double* f, int kind) {
      divatest::two_body(1, y, f, kind);
      std::vector<double> ts = self->ts;
      std::vector<double> yy = self->y, ff = self->f;
      divain(ts, yy, ff, self->kord);
    };
    run.run_to(10.0);
    std::printf("not reached\n");
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find(" DIVAIN reports error: Stop level = 6, Print level = 8, Error index = 2\n"
                       " internal variable LDT = -3.  Interpolation not allowed now.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("not reached"), std::string::npos);
  EXPECT_EQ(r.err, "Stopped in MESS.\n");
}
