// Integrator driver and propagation: two-body motion against Kepler's
// equation, forward-back round trips under the full DE405 model, partial
// columns against central differences, an independent force model and
// integrator on de405.bin (pluto-jpl-eph), interpolation inside the last
// step, the velocity change, the trajectory file, the summary lines and the
// aborts.
#include "integrator.hpp"

#include <gtest/gtest.h>
#include <pluto/jpleph.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "child_process.hpp"
#include "conic.hpp"
#include "constants.hpp"
#include "dates.hpp"
#include "header.hpp"
#include "textfmt.hpp"
#include "propagation_support.hpp"

namespace {

using proptest::Synthetic;

class Integrator : public ::testing::Test {
 protected:
  void SetUp() override {
    proptest::reset_all();
    // Each test leaves free-function settings behind, such as force_settings, fit_params, impulse
    // settings and tolerances, so the fixture calls proptest::reset_all before and after each one.
    // It also sets all eleven synthetic masses, indices 0 through 10, to zero.
    for (int b = 0; b <= 10; ++b) Synthetic::gm()[b] = 0;
  }
  void TearDown() override { proptest::reset_all(); }
};

// Computed once and passed to every cetpv call in this file together with kGmSun.
const double kCe = std::cos(kObliquityJ2000), kSe = std::sin(kObliquityJ2000);
// A near-Earth asteroid's elements: e, q, TP, node, peri, incl.
const double kNea[6] = {0.35, 0.82, -40.0, 120.0, 60.0, 12.0};
// intini takes this as its epoch, and the times given to intgrt and intint are day offsets from
// it. For example, kEpoch + 3.0 is the JED of the first record in the trajectory test.
constexpr double kEpoch = 2451545.0;  // JED of the tests' base epoch

// Reads only the first three values, so norm3(p) is a position length and norm3(p + 3) is a
// velocity length.
double norm3(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// Compares only the first three values, the position part when given state arrays.
double dist3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return norm3(d);
}

TEST_F(Integrator, TwoBodyFollowsKeplersEquation) {
  // With only the Sun acting, the integrated orbit must stay on the conic that cetpv builds from
  // the same elements.
  force_settings().two_body = true;
  const double el[6] = {0.3, 1.2, -100.0, 80.0, 40.0, 25.0};
  double pv0[6];
  // cetpv returns 0 on success. Passing false gives the six state values only, while true also
  // fills six partial columns (42 values in all).
  ASSERT_EQ(cetpv(el, kGmSun, kCe, kSe, false, pv0), 0);
  // Specific orbital energy, v²/2 − GM/r, is constant on a two-body orbit. The check divides by
  // the starting value, so it is a relative error.
  auto energy = [](const double* p) { return 0.5 * (p[3] * p[3] + p[4] * p[4] + p[5] * p[5]) - kGmSun / norm3(p); };
  // h = r × v is constant under a central force, so any drift reflects integration error alone.
  auto momentum = [](const double* p, double h[3]) {
    h[0] = p[1] * p[5] - p[2] * p[4];
    h[1] = p[2] * p[3] - p[0] * p[5];
    h[2] = p[0] * p[4] - p[1] * p[3];
  };
  double h0[3];
  momentum(pv0, h0);
  // The default position tolerance, 1e-13 au per step, gives about 1e-12 au
  // after one year and 4e-10 au after ten; these limits ask for 1e-15, which
  // round-off of a 1-au position does not allow: the first step raises it
  // to 1.8e-14 (reported) and the noise thresholds with it, and the limits
  // after ten years follow the raised tolerance.
  inttol({1e-15, 1e-8, 1e-6});
  // The far end time lets intgrt step freely, and each intgrt call below stops at or past its own
  // target. One column means the state only, with no partials.
  intini(0.0, 9.9e9, kEpoch, pv0, 1, false, false, false);
  struct Case {
    double years, tol, energy_tol;
  };
  // Worked example: the ten-year case integrates to t = 10 × 365.25 = 3652.5 days. Its position
  // limit is looser than the one-year case because error grows with the number of steps.
  for (const Case& c : {Case{1, 1e-12, 1e-12}, Case{10, 2e-10, 5e-12}}) {
    SCOPED_TRACE(c.years);
    const double t = c.years * 365.25;
    double tt, st[6], out[6];
    int found;
    // intgrt may end on a step past t, as the next test shows. intint then evaluates the state at
    // exactly t from inside that last step.
    intgrt(t, false, tt, st, found);
    intint(t, 1, out);
    // Index 2 is TP. Moving the perihelion time back by t gives the elements whose state at time 0
    // is the Kepler solution at time t.
    double elt[6] = {el[0], el[1], el[2] - t, el[3], el[4], el[5]}, want[6];
    ASSERT_EQ(cetpv(elt, kGmSun, kCe, kSe, false, want), 0);
    EXPECT_LT(dist3(out, want), c.tol) << "au";
    EXPECT_NEAR(energy(out) / energy(pv0), 1.0, c.energy_tol) << "energy";
    double h[3];
    momentum(out, h);
    EXPECT_LT(dist3(h, h0) / norm3(h0), 1e-12) << "angular momentum";
  }
}

TEST_F(Integrator, IntintInsideTheLastStepMatchesAnIntegrationThereAndDisturbsNothing) {
  force_settings().two_body = true;
  double pv0[6];
  ASSERT_EQ(cetpv(kNea, kGmSun, kCe, kSe, false, pv0), 0);
  // Runs the same integration twice, once with intint calls between the two intgrt calls and once
  // without. Each run writes the final state and the reached time into seven values.
  auto run = [&](bool interpolate, double* mid, double* end) {
    intini(0.0, 9.9e9, kEpoch, pv0, 1, false, false, false);
    double tt, st[6];
    int found;
    intgrt(100.0, false, tt, st, found);
    if (interpolate) {
      intint(100.0, 1, std::span<double>(mid, 6));
      // tt − 0.3(tt − 100) lies between 100 and tt. For example, tt = 104 gives 102.8, which is
      // inside the step that crossed 100.
      intint(tt - 0.3 * (tt - 100.0), 1, std::span<double>(mid + 6, 6));
    }
    intgrt(300.0, false, tt, end, found);
    // Keeping the reached time lets the comparison catch a change in the step sequence as well as
    // in the state.
    end[6] = tt;
  };
  double mid[12], end_a[7], end_b[7];
  run(true, mid, end_a);
  // Without interpolation nothing is written into mid, so mid + 6 only fills the argument.
  run(false, mid + 6, end_b);
  // Exact equality: intint must read the last step without altering anything that later steps use.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(end_a[i], end_b[i]) << "bit for bit, value " << i;
  // The same time reached as the end of an integration.
  intini(0.0, 100.0, kEpoch, pv0, 1, false, false, false);
  double tt, direct[6];
  int found;
  intgrt(100.0, false, tt, direct, found);
  EXPECT_EQ(tt, 100.0) << "the end time is a stop point";
  // mid holds the state interpolated at t = 100 in the first run.
  EXPECT_LT(dist3(mid, direct), 1e-12) << "au";
  EXPECT_LT(dist3(mid + 3, direct + 3), 1e-14) << "au/day";
}

TEST_F(Integrator, StepModesAndCounts) {
  force_settings().two_body = true;
  double pv0[6];
  ASSERT_EQ(cetpv(kNea, kGmSun, kCe, kSe, false, pv0), 0);
  // A negative end time makes the run backward, and intssz then reports the starting step as −1
  // day.
  intini(0.0, -9.9e9, kEpoch, pv0, 1, false, false, false);
  double h;
  intssz(h);
  EXPECT_EQ(h, -1.0) << "backward start";
  double tt, st[6];
  int found, steps, records;
  // In single-step mode intgrt takes one step even though −1000 is far off. Going backward, it
  // therefore stops above −1000.
  intgrt(-1000.0, true, tt, st, found);
  intsta(steps, records);
  EXPECT_EQ(steps, 1) << "single step";
  EXPECT_GT(tt, -1000.0);
  const double t1 = tt;
  // The target equals the current time, yet intgrt still advances by one step, further back than
  // t1.
  intgrt(t1, false, tt, st, found);  // already reached: one more step
  intsta(steps, records);
  EXPECT_EQ(steps, 2);
  EXPECT_LT(tt, t1);
  // After intfin, intsta reports −1 steps, meaning no integration is active.
  intfin();
  intsta(steps, records);
  EXPECT_EQ(steps, -1);
}

TEST_F(Integrator, ImpulsiveVelocityChangeAtAForwardStartFromItsTime) {
  force_settings().two_body = true;
  FitParams& fp = fit_params();
  // Eight columns: the state, six element partials from cetpv, and one column for the velocity
  // change.
  fp.n_col = 8;
  fp[ParCode::DVY] = ParRecord{true, 8, 7, 1.0};
  // The velocity change is 1e-4 in vy at time 5.0. It is applied only on a forward start at
  // exactly that time, as the three cases check.
  impulse_settings() = ImpulseSettings{0.0, 1e-4, 0.0, 5.0};
  std::vector<double> s0(48, 0.0);
  ASSERT_EQ(cetpv(kNea, kGmSun, kCe, kSe, true, s0.data()), 0);  // state and six columns
  std::vector<double> st(48, 0.0);
  // Copies the first seven columns (42 values) and leaves the eighth column at zero, so a nonzero
  // value there can come only from the impulse.
  for (int i = 0; i < 42; ++i) st[static_cast<std::size_t>(i)] = s0[static_cast<std::size_t>(i)];
  struct Case {
    const char* name;
    double t0, tend;
    bool applied;
  };
  for (const Case& c : {Case{"forward from DVT", 5.0, 9.9e9, true}, Case{"backward", 5.0, -9.9e9, false},
                        Case{"other start", 5.5, 9.9e9, false}}) {
    SCOPED_TRACE(c.name);
    intini(c.t0, c.tend, kEpoch, st, 8, false, false, false);
    const IntegratorState& is = integrator_state();
    // Read against st, is.y[1] corresponds to vx and is.y[3] to vy of column 1, and the eighth
    // column begins at 42.
    EXPECT_EQ(is.y[3], st[4] + (c.applied ? 1e-4 : 0.0)) << "vy of column 1";
    EXPECT_EQ(is.y[42 + 3], c.applied ? 1.0 : 0.0) << "vy of the DVY column";
    EXPECT_EQ(is.y[1], st[3]) << "vx untouched";
  }
}

TEST_F(Integrator, AbortsWithClearMessages) {
  force_settings().two_body = true;
  double pv0[6];
  ASSERT_EQ(cetpv(kNea, kGmSun, kCe, kSe, false, pv0), 0);
  // Sized for 22 columns, so even the rejected counts never read past the array.
  std::vector<double> big(6 * 22, 0.0);
  for (int i = 0; i < 6; ++i) big[static_cast<std::size_t>(i)] = pv0[i];
  struct Case {
    const char* name;
    std::function<void()> fn;
    const char* text;
    const char* tag;
  };
  // Every abort case starts with the same state, taken from big.
  auto start = [&](int n) { intini(0.0, 9.9e9, kEpoch, big, n, false, false, false); };
  const Case cases[] = {
      {"2 columns", [&] { start(2); }, "Number of integration columns must be 1 or 7 to 21, not 2", "INTINI"},
      {"22 columns", [&] { start(22); }, "Number of integration columns must be 1 or 7 to 21, not 22", "INTINI"},
      {"T=TEND", [&] { intini(3.0, 3.0, kEpoch, big, 1, false, false, false); }, "T=TEND", "INTINI"},
      {"file 10 spacing 0",
       [&] {
         // File 10 output is requested through intini's sixth argument, so the step size and span
         // from intf10 are checked there.
         intf10(0.0, {kEpoch, kEpoch + 10});
         intini(0.0, 9.9e9, kEpoch, big, 1, true, false, false);
       },
       "File 10 step size = 0", "INTINI"},
      {"file 10 span", [&] {
         intf10(1.0, {0.0, kEpoch + 10});
         intini(0.0, 9.9e9, kEpoch, big, 1, true, false, false);
       },
       "Invalid file 10 time span", "INTINI"},
      {"intgrt idle", [] {
         double t, s[6];
         int f;
         intgrt(1.0, false, t, s, f);
       },
       "INTINI not called first", "INTGRT"},
      {"intint idle", [] {
         double s[6];
         intint(1.0, 1, s);
       },
       "INTINI not called first", "INTINT"},
      {"intfin idle", [] { intfin(); }, "INTINI not called first", "INTFIN"},
      {"intint m = 0", [&] {
         force_settings().two_body = true;
         start(1);
         double s[6];
         // The allowed range of requested columns runs from 1 to the column count that intini was
         // given, so m = 0 is out of range.
         intint(0.0, 0, s);
       },
       "Columns asked for must be 1 to 1, not 0", "INTINT"},
      {"intint m > n", [&] {
         force_settings().two_body = true;
         start(7);
         double s[48];
         intint(0.0, 8, s);
       },
       "Columns asked for must be 1 to 7, not 8", "INTINT"},
  };
  // An abort ends the process, so each case runs in a child. The child must exit with status 255,
  // print the message on its own line after a space, and name the calling routine.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testsupport::run_in_child(c.fn);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(std::string(" ") + c.text + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("*** ABORT ***  Called by: ") + c.tag), std::string::npos) << r.out;
  }
}

// Reads the unformatted records of a trajectory file.
std::vector<std::vector<unsigned char>> read_records(const std::string& path) {
  // Each record is framed by a 4-byte length before and after it, read in host byte order. Reading
  // stops at a short read or a mismatched trailer, so only whole records are returned.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::vector<unsigned char>> recs;
  std::uint32_t len = 0, tail = 0;
  while (in.read(reinterpret_cast<char*>(&len), 4)) {
    std::vector<unsigned char> r(len);
    in.read(reinterpret_cast<char*>(r.data()), len);
    in.read(reinterpret_cast<char*>(&tail), 4);
    if (!in || tail != len) break;
    recs.push_back(r);
  }
  return recs;
}

TEST_F(Integrator, TrajectoryFileAndSummaryLines) {
  force_settings().two_body = true;
  double pv0[6];
  ASSERT_EQ(cetpv(kNea, kGmSun, kCe, kSe, false, pv0), 0);
  const testsupport::TempDir tmp;
  const std::string dir = tmp.path();
  auto r = testsupport::run_in_child([&] {
    // Changing into the temporary directory makes fort.10 and first.10 land where the parent looks
    // for them.
    if (chdir(dir.c_str()) != 0) std::exit(3);
    // Records every 2 days across the span. The data records fall at 3, 5, 7 and 9 days, since 11
    // would pass the later end at 10.
    intf10(2.0, {kEpoch + 10.0, kEpoch + 3.0});  // swapped ends are put in order
    // intini must not reorder the saved span in place, or the second pass would run with different
    // settings. The printed tspan confirms the span is still 10 then 3.
    for (int pass = 0; pass < 2; ++pass) {  // the second pass must see the same span
      intini(0.0, 9.9e9, kEpoch, pv0, 1, true, true, false);
      double tt, st[6];
      int found;
      intgrt(20.0, false, tt, st, found);
      intfin();
      // Renaming the first file lets the second pass write a new fort.10 instead of appending to
      // or replacing the first.
      if (pass == 0) std::rename("fort.10", "first.10");
    }
    std::printf("tspan %.1f %.1f\n", integrator_state().tspan[0], integrator_state().tspan[1]);
  });
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("0Initial coordinates to integrator at T= 2451545.00000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0Final coordinates from integrator at T="), std::string::npos);
  EXPECT_NE(r.out.find("0Number of integration steps:"), std::string::npos);
  EXPECT_NE(r.out.find(" Max step size:"), std::string::npos);
  EXPECT_NE(r.out.find(" Number of records in file 10:       4\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tspan 2451555.0 2451548.0"), std::string::npos) << "saved span unchanged";
  for (const char* name : {"first.10", "fort.10"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    const auto recs = read_records(path);
    ASSERT_EQ(recs.size(), 7u) << "head, 4 data records (3, 5, 7, 9 days), end, trailer";
    std::int32_t head[5];
    // Only the first five 32-bit integers of the header record are checked.
    std::memcpy(head, recs[0].data(), 20);
    EXPECT_EQ(head[0], 15);
    EXPECT_EQ(head[3], 106);
    for (int k = 0; k < 4; ++k) {
      // Each data record is 60 bytes, with the JED stored as a double at byte offset 4.
      ASSERT_EQ(recs[static_cast<std::size_t>(1 + k)].size(), 60u);
      double jed;
      std::memcpy(&jed, recs[static_cast<std::size_t>(1 + k)].data() + 4, 8);
      EXPECT_EQ(jed, kEpoch + 3.0 + 2.0 * k);
    }
  }
}

TEST_F(Integrator, SettingsReachTheDriverThroughTheirLinks) {
  IntparLinks links;
  intpar_driver_links(links);
  // The links forward to the same settings as the free functions, so the values appear directly in
  // integrator_state.
  links.inttol({1e-12, 1e-9, 1e-7});
  links.intf10(0.5, {kEpoch, kEpoch + 3});
  links.intdin(25);
  const IntegratorState& s = integrator_state();
  EXPECT_EQ(s.tol[0], 1e-12);
  EXPECT_EQ(s.tol[2], 1e-7);
  EXPECT_EQ(s.cstep, 0.5);
  EXPECT_EQ(s.tspan[1], kEpoch + 3);
  EXPECT_EQ(s.nstep, 25);
  // The tolerances go to the integrator at the next start.
  force_settings().two_body = true;
  double pv0[6];
  ASSERT_EQ(cetpv(kNea, kGmSun, kCe, kSe, false, pv0), 0);
  intdin(0);
  intini(0.0, 9.9e9, kEpoch, pv0, 1, false, false, false);
  // The tolerances are copied into the integrator's work array at f[1008] and f[1010] only when
  // intini runs, not when inttol is called.
  EXPECT_EQ(s.f[1008], 1e-12);
  EXPECT_EQ(s.f[1010], 1e-7);
}

// The progress display: title, then every NSTEP steps the JED, the calendar
// date over columns 15 to 29 and the step, rewritten in place.
TEST_F(Integrator, ProgressLinesEveryNstepSteps) {
  force_settings().two_body = true;
  double pv0[6];
  ASSERT_EQ(cetpv(kNea, kGmSun, kCe, kSe, false, pv0), 0);
  const testsupport::TempDir tmp;
  // header_set_terminal below sends the progress display into this empty file, which the parent
  // reads back afterwards.
  const std::string name = tmp.write("tty", "");
  auto r = testsupport::run_in_child([&] {
    header_set_terminal(name);
    intdin(10);
    intdhd("Forward pass");
    intini(0.0, 9.9e9, kEpoch, pv0, 1, false, false, false);
    double tt, st[6];
    int found;
    // Target 0 is already reached, so each call takes exactly one step. With NSTEP 10, 21 steps
    // give progress lines at steps 1, 11 and 21.
    for (int k = 0; k < 21; ++k) intgrt(0.0, true, tt, st, found);
    // Prints the JED and tspecs[1] of the last step, from which the parent rebuilds the final
    // progress line.
    std::printf("%.6f %.6f\n", kEpoch + tt, integrator_state().tspecs[1]);
    // A heading beginning with "^" shows no title.
    intdhd("^quiet");
    intini(0.0, 9.9e9, kEpoch, pv0, 1, false, false, false);
  });
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream f(name, std::ios::binary);
  const std::string tty((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(tty.find("Forward pass"), std::string::npos) << tty;
  EXPECT_EQ(tty.find("quiet"), std::string::npos) << tty;
  // Lines at steps 1, 11 and 21: the last one shown ends the text.
  double jed = 0, h = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf", &jed, &h), 2) << r.out;
  // A 12-wide JED, 17 spaces and a 10-wide step make 12 + 17 + 10 = 39 characters. The calendar
  // date then overwrites the 15 characters starting at index 14.
  std::string want = put_fixed(12, 3, jed) + std::string(17, ' ') + put_fixed(10, 5, h);
  want.replace(14, 15, jdcds(jed, 15));
  ASSERT_EQ(want.size(), 39u);
  EXPECT_NE(tty.find(want), std::string::npos) << tty;
  std::size_t count = 0;
  // Each progress line holds this date text, so three lines give three matches.
  for (std::size_t p = tty.find("2000 Jan"); p != std::string::npos; p = tty.find("2000 Jan", p + 1)) ++count;
  EXPECT_EQ(count, 3u) << tty;
}

// ---------------------------------------------------------------------------
// The full model on the real ephemerides

TEST_F(Integrator, FullModelForwardAndBackReturnsToTheStart) {
  // Passing true also loads the small-body ephemeris, which the nbody check below relies on.
  if (!proptest::open_real(true)) GTEST_SKIP() << "needs pleph.zqh and sbeph.zqh (scripts/make-data.sh)";
  double pv0[6];
  ASSERT_EQ(cetpv(kNea, kGmSun, kCe, kSe, false, pv0), 0);
  // Forward and back the integrator alone (two-body) returns within about
  // 1e-11 to 4e-11 au at this tolerance. With the full model the return is
  // set by rounding: 2e-11 to 1.04e-10 au for tolerances 1e-13 to 1e-16,
  // with or without the small bodies, varying with the perturbers' series.
  inttol({1e-14, 1e-8, 1e-6});
  double far[6], back[6];
  // Out 2000 days and back again to the start. The difference then measures the round trip alone,
  // with no reference orbit involved.
  proptest::propagate(kEpoch, 0.0, 2000.0, pv0, 1, far);
  EXPECT_GT(derivs_state().nbody, 10) << "small bodies perturb";
  proptest::propagate(kEpoch, 2000.0, 0.0, far, 1, back);
  EXPECT_LT(dist3(back, pv0), 2e-10) << "au";
}

TEST_F(Integrator, ElementPartialsMatchCentralDifferences) {
  if (!proptest::open_real(false)) GTEST_SKIP() << "needs pleph.zqh (scripts/make-data.sh)";
  std::vector<double> s0(42, 0.0);
  ASSERT_EQ(cetpv(kNea, kGmSun, kCe, kSe, true, s0.data()), 0);
  // Tighter than the defaults (1e-13, 1e-8), which agree to about 1e-5.
  inttol({1e-15, 1e-11, 1e-6});
  const double t = 365.25;
  std::vector<double> out(42);
  proptest::propagate(kEpoch, 0.0, t, s0.data(), 7, out.data());
  // Steps: e, q (au), TP (days), angles (radians, the columns' unit).
  const double step[6] = {1e-4, 1e-4, 1e-2, 1e-4, 1e-4, 1e-4};
  const double unit[6] = {1, 1, 1, kRadToDeg, kRadToDeg, kRadToDeg};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    double ep[6], em[6], pp[6], pm[6], sp[6], sm[6];
    for (int i = 0; i < 6; ++i) ep[i] = em[i] = kNea[i];
    ep[k] += step[k] * unit[k];
    em[k] -= step[k] * unit[k];
    ASSERT_EQ(cetpv(ep, kGmSun, kCe, kSe, false, pp), 0);
    ASSERT_EQ(cetpv(em, kGmSun, kCe, kSe, false, pm), 0);
    proptest::propagate(kEpoch, 0.0, t, pp, 1, sp);
    proptest::propagate(kEpoch, 0.0, t, pm, 1, sm);
    double num[6], diff[6];
    for (int i = 0; i < 6; ++i) {
      num[i] = (sp[i] - sm[i]) / (2 * step[k]);
      // Column k + 1 begins at 6(k + 1), after the six state values of column 0.
      diff[i] = out[static_cast<std::size_t>(6 * (k + 1) + i)] - num[i];
    }
    EXPECT_LT(norm3(diff) / norm3(num), 1e-6) << "position partial";
    EXPECT_LT(norm3(diff + 3) / norm3(num + 3), 1e-6) << "velocity partial";
  }
}

TEST_F(Integrator, PlanetMassPartialMatchesCentralDifferences) {
  if (!proptest::open_real(false)) GTEST_SKIP() << "needs pleph.zqh (scripts/make-data.sh)";
  inttol({1e-15, 1e-11, 1e-8});
  // Earth's mass as a consider parameter: the orbit passes near the Earth.
  FitParams& fp = fit_params();
  fp.n_col = 8;
  fp.pl_mass = {{7, 8, 3}};
  std::vector<double> s0(48, 0.0);
  ASSERT_EQ(cetpv(kNea, kGmSun, kCe, kSe, true, s0.data()), 0);
  const double t = 365.25;
  std::vector<double> out(48);
  proptest::propagate(kEpoch, 0.0, t, s0.data(), 8, out.data());
  // Earth's GM as the model used it, read after the propagation so that it is the value actually
  // applied.
  const double gm = derivs_state().gm[3];
  // Steps of ±1 % of GM. The central difference divides by 2h.
  const double h = 1e-2 * gm;
  double sp[6], sm[6];
  // The two difference runs integrate the state alone, without the mass column.
  fit_params_reset();
  // Overrides count from the first start of a run: start afresh for each.
  derivs_reset();
  force_settings().pl_mass[2] = gm + h;
  proptest::propagate(kEpoch, 0.0, t, s0.data(), 1, sp);
  derivs_reset();
  force_settings().pl_mass[2] = gm - h;
  proptest::propagate(kEpoch, 0.0, t, s0.data(), 1, sm);
  double num[6], diff[6];
  for (int i = 0; i < 6; ++i) {
    num[i] = (sp[i] - sm[i]) / (2 * h);
    // The mass column is the eighth, beginning at 42.
    diff[i] = out[static_cast<std::size_t>(42 + i)] - num[i];
  }
  EXPECT_LT(norm3(diff) / norm3(num), 1e-5) << "d(position)/d(GM Earth)";
}

// An independent force model: the same physics written again with the
// planets from pluto-jpl-eph on de405.bin, integrated by a fixed-step
// classical Runge-Kutta method.
struct Reference {
  // Ephemeris handle from jpl_init_ephemeris, closed by the destructor when it is not null.
  void* eph = nullptr;
  double gm[11] = {};   // 0 Sun, 1..9 planets with 3 the Earth, 10 the Moon
  // Speed of light squared in au²/day², used by the relativistic term in accel.
  double c2 = 0;
  double body[11][3] = {};
  // Time of the body positions held in body, so repeated calls at one time skip the ephemeris
  // lookups.
  double last_t = -1;

  // Constant names come back padded with spaces, so the padding is cut before each name is
  // compared. Only GM1 to GM9 and CLIGHT are taken.
  bool open() {
    eph = jpl_init_ephemeris(proptest::kDe405.c_str(), nullptr, nullptr);
    if (eph == nullptr) return false;
    const char* names[9] = {"GM1", "GM2", "GMB", "GM4", "GM5", "GM6", "GM7", "GM8", "GM9"};
    const int nc = static_cast<int>(jpl_get_long(eph, JPL_EPHEM_N_CONSTANTS));
    for (int i = 0; i < nc; ++i) {
      char name[16] = {};
      const double v = jpl_get_constant(i, eph, name);
      for (char& ch : name)
        if (ch == ' ') ch = '\0';
      for (int b = 0; b < 9; ++b)
        if (std::string(name) == names[b]) gm[b + 1] = v;
      if (std::string(name) == "CLIGHT") {
        const double au = jpl_get_double(eph, JPL_EPHEM_AU_IN_KM);
        // CLIGHT in km/s, multiplied by 86400 and divided by the au in km, gives au/day.
        c2 = std::pow(v * 86400.0 / au, 2);
      }
    }
    const double emrat = jpl_get_double(eph, JPL_EPHEM_EARTH_MOON_RATIO);
    // GMB is the Earth-Moon pair. The ratio splits it so that Earth gets emrat/(1+emrat) and the
    // Moon 1/(1+emrat). For example, emrat = 80 gives Earth 80/81 of the pair.
    gm[10] = gm[3] / (1 + emrat);
    gm[3] = gm[3] * emrat / (1 + emrat);
    // Opening succeeds only if at least GM5 and CLIGHT were found.
    return gm[5] > 0 && c2 > 0;
  }
  ~Reference() {
    if (eph != nullptr) jpl_close_ephemeris(eph);
  }
  void bodies(double jd) {
    // RK4 asks for the same midpoint time twice per step, and this exact comparison skips the
    // second lookup.
    if (jd == last_t) return;
    last_t = jd;
    // Heliocentric positions: planets, Earth (target 3), Moon (target 10).
    for (int b = 1; b <= 10; ++b) {
      double rrd[6];
      // Center 11 is the Sun and the velocity flag is 0, so only the first three values of rrd are
      // filled and used.
      jpl_pleph(eph, jd, b, 11, rrd, 0);
      for (int i = 0; i < 3; ++i) body[b][i] = rrd[i];
    }
  }
  void accel(double jd, const double* y, double* a) {
    bodies(jd);
    const double* r = y;
    const double* v = y + 3;
    const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2], rr = std::sqrt(r2);
    const double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const double rv = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
    const double mu = kGmSun;
    for (int i = 0; i < 3; ++i)
      a[i] = -mu * r[i] / (r2 * rr) + mu / (c2 * r2 * rr) * ((4 * mu / rr - v2) * r[i] + 4 * rv * v[i]);
    for (int b = 1; b <= 10; ++b) {
      const double* p = body[b];
      const double d[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
      const double dd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const double pp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      // The frame is centered on the Sun. Each body therefore adds a direct pull toward itself and
      // subtracts the pull it exerts on the Sun, p/|p|³.
      for (int i = 0; i < 3; ++i) a[i] -= gm[b] * (d[i] / (dd * dd * dd) + p[i] / (pp * pp * pp));
    }
  }
  // RK4 over [jd0, jd0 + days] with steps of h days.
  void integrate(double jd0, double days, double h, double y[6]) {
    // Rounded step count. Worked example: 365.25 days at 1/32 day gives exactly 11688 steps.
    const long n = std::lround(days / h);
    for (long k = 0; k < n; ++k) {
      // Each step's time is computed from k rather than summed, so rounding does not build up
      // across steps.
      const double t = jd0 + k * h;
      double k1[6], k2[6], k3[6], k4[6], tmp[6];
      auto f = [&](double tt, const double* yy, double* out) {
        out[0] = yy[3];
        out[1] = yy[4];
        out[2] = yy[5];
        accel(tt, yy, out + 3);
      };
      f(t, y, k1);
      for (int i = 0; i < 6; ++i) tmp[i] = y[i] + 0.5 * h * k1[i];
      f(t + 0.5 * h, tmp, k2);
      for (int i = 0; i < 6; ++i) tmp[i] = y[i] + 0.5 * h * k2[i];
      f(t + 0.5 * h, tmp, k3);
      for (int i = 0; i < 6; ++i) tmp[i] = y[i] + h * k3[i];
      f(t + h, tmp, k4);
      for (int i = 0; i < 6; ++i) y[i] += h / 6.0 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    }
  }
};

TEST_F(Integrator, AgreesWithAnIndependentForceModelOverOneYear) {
  if (!proptest::open_real(false)) GTEST_SKIP() << "needs pleph.zqh (scripts/make-data.sh)";
  Reference ref;
  if (!proptest::exists(proptest::kDe405) || !ref.open()) GTEST_SKIP() << "needs de405.bin";
  double pv0[6];
  ASSERT_EQ(cetpv(kNea, kGmSun, kCe, kSe, false, pv0), 0);
  const double days = 365.25;
  double ours[6];
  proptest::propagate(kEpoch, 0.0, days, pv0, 1, ours);
  double theirs[6];
  for (int i = 0; i < 6; ++i) theirs[i] = pv0[i];
  // A fixed step of 1/32 day, with no step control, over the same year as the driver.
  ref.integrate(kEpoch, days, 1.0 / 32.0, theirs);
  {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", dist3(ours, theirs));
    // Records the measured difference as a property in the test report, so it can be followed over
    // runs.
    RecordProperty("position_difference_au", text);
  }
  EXPECT_LT(dist3(ours, theirs), 1e-9) << "au";
  EXPECT_LT(dist3(ours + 3, theirs + 3), 1e-11) << "au/day";
}

TEST_F(Integrator, PropagationToolPrintsStatesAndPartials) {
  if (!proptest::exists(proptest::kPleph)) GTEST_SKIP() << "needs pleph.zqh (scripts/make-data.sh)";
  const std::string input =
      "EPOCH= 2451545.0\nELEMENTS= 0.35 0.82 -40 120 60 12\nTIMES= 2451910.25 2451545.0\n"
      "PARTIALS= T\nTWO_BODY= T\n";
  // The input goes to the tool on standard input, selected by "-". The data directory comes from
  // QIRD_DATA.
  auto r = testsupport::run_program(NV_BIN_DIR "/propagate", {"-"}, "", {"QIRD_DATA=" NV_DATA_DIR}, input);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Two-body: the state at the later time is Kepler's.
  const std::size_t at = r.out.find("\n2451910.250000 ");
  ASSERT_NE(at, std::string::npos) << r.out;
  double got[6];
  ASSERT_EQ(std::sscanf(r.out.c_str() + at + 16, "%lf %lf %lf %lf %lf %lf", got, got + 1, got + 2, got + 3,
                        got + 4, got + 5),
            6);
  // The same TP shift as in the first test, for one year.
  const double el[6] = {kNea[0], kNea[1], kNea[2] - 365.25, kNea[3], kNea[4], kNea[5]};
  double want[6];
  ASSERT_EQ(cetpv(el, kGmSun, kCe, kSe, false, want), 0);
  EXPECT_LT(dist3(got, want), 1e-11) << "au";
  EXPECT_NE(r.out.find("  d/dp6 "), std::string::npos);
  // The input lacks TIMES and no data directory is given. The tool must fail and name the missing
  // key.
  auto bad = testsupport::run_program(NV_BIN_DIR "/propagate", {"-"}, "", {}, "EPOCH= 2451545.0\n");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("TIMES not given"), std::string::npos) << bad.err;
}

}  // namespace
