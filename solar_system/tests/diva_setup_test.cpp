// Integrator set-up: the driver's option lists, option effects, malformed
// option lists and the set-up diagnostics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amach.hpp"
#include "child_process.hpp"
#include "diva.hpp"
#include "diva_harness.hpp"
#include "mess.hpp"

using divatest::Integration;
using testsupport::run_in_child;

namespace {

// Expected output pieces: the separator line, the fatal-stop line and the text that ends a run
// stopped in MESS.
const std::string kSep = " " + std::string(71, '$') + "\n";
const std::string kFatal = " Fatal error -- Program stopped. " + std::string(39, '$') + "\n";
const std::string kStop = "Stopped in MESS.\n";
// After a fatal set-up error, the next divaa call reports error 23 and stops.
const std::string kFatal23 =
    " DIVAA reports error: Stop level = 9, Print level = 9, Error index = 23\n"
    " A previously reported error was fatal.\n";

class DivaSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    diva_reset();
    mess_reset();
  }
};

// A circular orbit of 1 au with identity partials in columns 2..7 and zero
// parameter partials after them.
std::vector<double> orbit_columns(int ncol) {
  // A circular orbit: x = 1 au, and vy = sqrt(GM), the circular speed at r = 1. Columns 1..6 get
  // the identity as in the unit placement 6c+c-1, and later columns stay zero.
  std::vector<double> s(static_cast<size_t>(6 * ncol), 0.0);
  s[0] = 1.0;
  s[4] = std::sqrt(divatest::kGm);
  for (int c = 1; c < ncol && c <= 6; ++c) s[static_cast<size_t>(6 * c + c - 1)] = 1.0;
  return s;
}

const double kTol[3] = {1e-13, 1e-8, 1e-6};

}  // namespace

TEST_F(DivaSetup, DriverOptionListsAreAccepted) {
  struct Case {
    int ncol;
    double tfinal;
    int numdt;  // difference columns the 945 (or more) free places of F give
  } cases[] = {{1, 9.9e9, 20}, {1, -9.9e9, 20}, {7, 9.9e9, 20}, {7, -9.9e9, 20}, {14, 30, 20},
               {21, 9.9e9, 15}, {21, -9e99, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ncol << " columns toward " << c.tfinal);
    // Each case runs in its own child, so a failing set-up cannot end the test process and no
    // global state carries over.
    const auto r = run_in_child([&] {
      diva_reset();
      mess_reset();
      Integration run;
      run.rhs = [&](double, const double* y, double* f, int kind) { divatest::two_body(c.ncol, y, f, kind); };
      const std::vector<double> s = orbit_columns(c.ncol);
      run.driver_setup(c.ncol, s.data(), 0.0, c.tfinal, kTol);
      const DivaState& st = diva_state();
      // First line: KORD(1), KORD(2), numdt, dstart and the error-group count right after set-up.
      // Second line: diagnostics and steps after 30 days.
      std::printf("%d %d %d %d %zu\n", run.kord[0], run.kord[1], st.numdt, st.dstart, st.err_groups.size());
      run.run_to(c.tfinal > 0 ? 30.0 : -30.0);
      std::printf("%ld %ld\n", run.diags, st.kstep);
    });
    EXPECT_EQ(r.status, 0);
    char want[80];
    // The driver's groups end at KORD(67) = 3, KORD(68) = 21 and KORD(69) = NTE, and a group
    // ending at NTE closes the list. For 1 column, NTE = 3 gives one group. For 7 columns, NTE =
    // 21 gives two. For 14 or 21 columns there are three.
    const int groups = c.ncol == 1 ? 1 : (c.ncol == 7 ? 2 : 3);
    // With 7 columns toward 9.9e9, for example, the expected line is "0 -1 20 21 2".
    std::snprintf(want, sizeof want, "0 -1 %d %d %d\n", c.numdt, 3 * c.ncol, groups);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), want) << r.out;
    // The second line starts with diags, so "\n0 " means stepping raised no diagnostic.
    EXPECT_NE(r.out.find("\n0 "), std::string::npos) << "no diagnostic while stepping: " << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(DivaSetup, DriverListWithSevenColumnsBuildsItsGroups) {
  Integration run;
  const std::vector<double> s = orbit_columns(7);
  run.driver_setup(7, s.data(), 0.0, 100.0, kTol);
  const DivaState& st = diva_state();
  // The state's indices are 0-based: last 2 is the third equation (KORD(67) = 3), and fa 1008 is
  // F(1009).
  ASSERT_EQ(st.err_groups.size(), 2u) << "KORD(68) = 21 = NTE ends the list";
  EXPECT_EQ(st.err_groups[0].last, 2);
  EXPECT_EQ(st.err_groups[0].fa, 1008);
  EXPECT_EQ(st.err_groups[1].last, 20);
  EXPECT_EQ(st.err_groups[1].fa, 1009);
  EXPECT_EQ(st.var_ends, (std::vector<int>{2, 20}));
  ASSERT_EQ(st.ord_groups.size(), 2u);
  EXPECT_EQ(st.ord_groups[0].code, -1);
  EXPECT_EQ(st.ord_groups[0].last, 2);
  EXPECT_EQ(st.ord_groups[1].code, 1);
  EXPECT_EQ(st.nyny, 42);
  EXPECT_EQ(st.uniform_order, 2);
  // After set-up, KORD(4) through KORD(24), one entry for each of the 21 equations, hold 1.
  for (int i = 0; i < 21; ++i) EXPECT_EQ(run.kord[static_cast<size_t>(3 + i)], 1);
}

TEST_F(DivaSetup, MalformedOptionListsStopTheRun) {
  struct Case {
    const char* name;
    std::vector<int> iopt;
    std::string list;  // the option list line as printed
  } cases[] = {
      {"option number above 20", {25, 0}, "  25\n"},
      {"option 4 with 0", {3, 1, 4, 0, 0}, "  3 1 4 0\n"},
      {"option 4 with -1", {4, -1, 0}, "   4 -1\n"},
      {"option 6 above 500", {6, 501, 0}, "    6 501\n"},
      {"option 3 with -2", {3, -2, 0}, "   3 -2\n"},
      {"option 16 with F index 0", {16, 67, 0, 0}, "  16 67  0\n"},
      {"option 10 with a negative list index", {10, 5, -1, 0}, "  10  5 -1\n"},
      {"option 18 with 0", {17, 2, 18, 0, 0}, "  17  2 18  0\n"},
      {"option 2 beyond F", {2, 3, 2000, 0}, "     2    3 2000\n"},
      {"no terminating 0", {1, 8}, "  1 8\n"},
  };
  // Every malformed list gets the same DIVAOP report, error index 24 at stop level 8. It echoes
  // the list up to, but not including, its terminating 0 (for {3, 1, 4, 0, 0} the echo is "3 1 4
  // 0"). The list with no 0 at all is echoed whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_in_child([&] {
      diva_reset();
      mess_reset();
      Integration run;
      run.nte = 3;
      run.iopt = c.iopt;
      diva(run.ts, run.y, run.f, run.kord, 3, nullptr, nullptr, run.iopt);
    });
    // Status 2 is the exit of a run stopped in MESS; the same text appears on stderr.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out,
              " DIVAOP reports error: Stop level = 8, Print level = 8, Error index = 24\n"
              " Error in IOPT() specifications: IOPT =\n" +
                  c.list + kFatal + kStop);
    EXPECT_EQ(r.err, kStop);
  }
}

// Each set-up fault follows one sequence: diva reports and leaves KORD(1) = 24, the next divaa
// returns KORD(2) = -1 with KORD(1) = 24, and the call after that reports fatal error 23 and
// stops.
TEST_F(DivaSetup, SetupFaultsReturn24ThenEndTheRun) {
  struct Case {
    const char* name;
    int nte;
    std::vector<int> iopt;
    std::vector<std::pair<int, int>> kord;  // (1-based index, value)
    std::vector<std::pair<int, double>> f;  // (1-based index, value)
    std::vector<std::string> lines;         // lines the report must hold
  } cases[] = {
      {"NTE = 0", 0, {14, 13, 0}, {}, {},
       {" DIVA reports error: Stop level = 3, Print level = 8, Error index = 24\n",
        " The interval [1, 10**6], bounds the allowed values for NTE=0.\n", " IOPT()=  14 13  0\n"}},
      {"NTE = 1000001", 1000001, {14, 13, 0}, {}, {},
       {" The interval [1, 10**6], bounds the allowed values for NTE=1000001.\n"}},
      {"option 16 missing", 3, {17, 2, 14, 13, 0}, {}, {}, {" Option 16 must be used for error control.\n"}},
      {"skipped group needs -1.0", 2, {16, 10, 20, 17, 2, 14, 13, 0}, {{10, 0}, {11, 2}}, {{20, 0.5}},
       {" F(20) = 0.5000000000000000, but it must be -1.0 when skipping the error check.\n"}},
      {"equation order 3", 3, {17, 3, 16, 67, 1009, 14, 13, 0}, {{67, 3}}, {{1009, 1e-10}},
       {" For option 17, the interval [1, 2], bounds the allowed values for the\n",
        " integration order which is set to 3.\n"}},
      {"per-equation order outside [1, 2]", 3, {17, -30, 16, 67, 1009, 14, 13, 0},
       {{30, 2}, {31, 0}, {32, 1}, {67, 3}}, {{1009, 1e-10}},
       {" For option 17, the interval [1, 2] bounds the allowed values for KORD(31)=0,\n",
        " which is used to specify an order for a differential equation.\n",
        " KORD values for this option starting at KORD(30) are: 2 0 1 0\n"}},
      {"driver list with 2 columns", 6, divatest::driver_options(),
       {{67, 3}, {68, 21}, {69, 6}, {70, 3}, {71, 6}, {72, -1}, {73, 3}, {74, 6}}, {{1009, 1e-13}},
       {" For option 16, the interval [4, 6] bounds the allowed values for KORD(68)=21,\n",
        " which is used to specify an equation group for error control.\n",
        " KORD values for this option starting at KORD(67) are:  3 21  6  3\n"}},
      {"variational groups not increasing", 6, {17, 2, 16, 67, 1009, 18, 70, 14, 13, 0},
       {{67, 6}, {70, 3}, {71, 2}}, {{1009, 1e-13}},
       {" For option 18, the interval [4, 6] bounds the allowed values for KORD(71)=2,\n",
        " which is used to specify an equation group for variational equations.\n"}},
      {"order code below -30", 6, {17, 2, 16, 67, 1009, 19, 70, 14, 13, 0}, {{67, 6}, {70, -31}, {71, 6}},
       {{1009, 1e-13}},
       {" For option 19, the interval [-30, 6] bounds the allowed values for\n",
        " KORD(70)=-31, which is used to specify an equation group for integration order\n"}},
      {"driver list with 22 columns", 66, divatest::driver_options(),
       {{67, 3}, {68, 21}, {69, 66}, {70, 3}, {71, 66}, {72, -1}, {73, 3}, {74, 66}}, {{1009, 1e-13}},
       {" OPTCHK reports error: Stop level = 1, Print level = 7, Error index = 24\n",
        " Space avail. = 74; all options must have first loc. > 69\n",
        "        16         67       -69\n", " From subprogram/argument: DIVA / KORD\n",
        " Space avail. = 252; all options must have first loc. > 264\n", " From subprogram/argument: DIVA / Y\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_in_child([&] {
      diva_reset();
      mess_reset();
      Integration run;
      // The cases give 1-based KORD and F indices, as in the reports; k - 1 turns each into a
      // vector index.
      for (auto [k, v] : c.kord) run.kord[static_cast<size_t>(k - 1)] = v;
      for (auto [k, v] : c.f) run.f[static_cast<size_t>(k - 1)] = v;
      run.ts[1] = 1;
      run.ts[2] = 1e10;
      run.ts[3] = 10;
      diva(run.ts, run.y, run.f, run.kord, c.nte, nullptr, nullptr, c.iopt);
      std::printf("after set-up %d\n", run.kord[0]);
      divaa(run.ts, run.y, run.f, run.kord, nullptr, nullptr);
      std::printf("returned %d %d\n", run.kord[1], run.kord[0]);
      divaa(run.ts, run.y, run.f, run.kord, nullptr, nullptr);
      std::printf("not reached\n");
    });
    EXPECT_EQ(r.status, 2);
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // The separator is printed right before "after set-up 24", so the set-up report is complete by
    // then. The first divaa return prints nothing of its own before error 23.
    EXPECT_NE(r.out.find(kSep + "after set-up 24\nreturned -1 24\n" + kFatal23), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kFatal + kStop), std::string::npos);
    EXPECT_EQ(r.out.find("not reached"), std::string::npos);
    EXPECT_EQ(r.err, kStop);
  }
}

// 10**6 is inside the NTE range. Only the space check complains about KORD, and the run still
// exits with status 0.
TEST_F(DivaSetup, NteOfOneMillionPassesTheRangeCheck) {
  const auto r = run_in_child([] {
    diva_reset();
    mess_reset();
    Integration run;
    const std::vector<int> iopt{14, 13, 0};
    diva(run.ts, run.y, run.f, run.kord, 1000000, nullptr, nullptr, iopt);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("bounds the allowed values for NTE"), std::string::npos);
  EXPECT_NE(r.out.find(" From subprogram/argument: DIVA / KORD\n"), std::string::npos) << "arrays far too short";
}

TEST_F(DivaSetup, FirstSetupWithoutOptionsLacksErrorControl) {
  const auto r = run_in_child([] {
    diva_reset();
    mess_reset();
    Integration run;
    const std::vector<int> iopt{0};
    // No option list with error control: set-up reports that option 16 is missing.
    run.ts[1] = 1;
    diva(run.ts, run.y, run.f, run.kord, 1, nullptr, nullptr, iopt);
    std::printf("%d %d\n", run.kord[1], run.kord[0]);
  });
  // Without options 13 to 15 set-up goes on into divaa, which returns (-1, 24).
  EXPECT_EQ(r.out,
            " DIVA reports error: Stop level = 3, Print level = 8, Error index = 24\n"
            " Option 16 must be used for error control.\n"
            " IOPT()=  0\n" +
                kSep + "-1 24\n");
}

TEST_F(DivaSetup, OptionsPersistUntilChanged) {
  Integration run;
  run.nte = 1;
  // {16, 5, 40} in the list below takes its group end from KORD(5) and its tolerance from F(40).
  run.kord[4] = 1;
  run.f[39] = 1e-10;
  run.f[49] = 10.0;  // growth factor: clamped to 4
  run.f[50] = 0.1;   // shrink factor: clamped to 0.25
  run.ts[1] = 0.1;
  // Option 4 with 7 sets the output interval. Option 12 with 50 reads F(50) and F(51) as the
  // growth and shrink factors.
  std::vector<int> iopt{4, 7, 16, 5, 40, 17, 2, 12, 50, 14, 13, 0};
  diva(run.ts, run.y, run.f, run.kord, 1, nullptr, nullptr, iopt);
  const DivaState& st = diva_state();
  EXPECT_EQ(st.opt.out_every, 7);
  EXPECT_EQ(st.grow, 4.0);
  EXPECT_EQ(st.shrink, 0.25);
  EXPECT_EQ(st.hmin, 10 / d1mach(2));
  EXPECT_FALSE(st.setup_failed);
  // An empty list keeps every option, including the step control of option 12.
  run.kord[0] = 0;
  std::vector<int> none{0};
  diva(run.ts, run.y, run.f, run.kord, 1, nullptr, nullptr, none);
  EXPECT_EQ(st.opt.out_every, 7);
  EXPECT_EQ(st.grow, 4.0);
  EXPECT_TRUE(st.opt.deriv_return);
  // -4 and -12 restore their defaults; F entries of 0 keep a default.
  run.kord[0] = 0;
  // F(50) = 0 brings back the default growth of 2; F(51) = 0.5 is taken as given.
  run.f[49] = 0;
  run.f[50] = 0.5;
  std::vector<int> back{-4, -12, 12, 50, 0};
  diva(run.ts, run.y, run.f, run.kord, 1, nullptr, nullptr, back);
  EXPECT_EQ(st.opt.out_every, 500000);
  EXPECT_EQ(st.grow, 2.0);
  EXPECT_EQ(st.shrink, 0.5);
  // -2 restores options 3 to 20 (13, 14 and 16 among them).
  run.kord[0] = 0;
  std::vector<int> reset{-2, 15, 0};
  // The report of the missing option 16 is checked in the child's output.
  const auto r = run_in_child([&] { diva(run.ts, run.y, run.f, run.kord, 1, nullptr, nullptr, reset); });
  EXPECT_NE(r.out.find(" Option 16 must be used for error control.\n"), std::string::npos);
  // After -2, only 15 and 16 are set: deriv_return falls back to false, setup_only turns on, step
  // control is 0 and the output interval is the default again.
  diva(run.ts, run.y, run.f, run.kord, 1, nullptr, nullptr, std::vector<int>{-2, 15, 16, 5, 40, 0});
  EXPECT_FALSE(st.opt.deriv_return);
  EXPECT_TRUE(st.opt.setup_only);
  EXPECT_EQ(st.opt.step_ctl, 0);
  EXPECT_EQ(st.opt.out_every, 500000);
}

TEST_F(DivaSetup, CallWithNonzeroKordDoesNoSetup) {
  Integration run;
  run.rhs = [](double, const double* y, double* f, int) { f[0] = -y[0]; };
  run.nte = 1;
  run.kord[4] = 1;
  run.f[39] = 1e-10;
  run.y[0] = 1;
  run.ts[1] = 0.1;
  run.ts[2] = 1e10;
  run.ts[3] = 100;
  run.iopt = {4, 1, 16, 5, 40, 17, 2, 14, 13, 0};
  diva(run.ts, run.y, run.f, run.kord, 1, nullptr, nullptr, run.iopt);
  run.run_to(1.0);
  const long kstep = diva_state().kstep;
  const double tn = diva_state().tn;
  // KORD(1) is 4 after a step end: diva only continues.
  std::vector<int> other{4, 3, 0};
  // A different output interval here would show up as out_every changing; it stays at 1.
  diva(run.ts, run.y, run.f, run.kord, 1, nullptr, nullptr, other);
  // diva may stop at a derivative request; it is answered once. The checks below only require that
  // kstep and tn do not go back.
  if (run.kord[1] == 0) run.rhs(run.ts[0], run.y.data(), run.f.data(), run.kord[0]);
  EXPECT_EQ(diva_state().opt.out_every, 1) << "the option list was not read";
  EXPECT_GE(diva_state().kstep, kstep);
  EXPECT_GE(diva_state().tn, tn);
}

TEST_F(DivaSetup, OptionFourGivesAnOutputAfterEveryStep) {
  Integration run;
  run.rhs = [](double, const double* y, double* f, int) { f[0] = -y[0]; };
  run.kord[4] = 1;
  run.f[39] = 1e-9;
  run.y[0] = 1;
  run.ts[1] = 0.1;
  run.ts[2] = 1e10;
  // With tfinal at 1e10, no final-point output mixes with the step-end outputs.
  run.ts[3] = 1e10;
  run.iopt = {4, 1, 16, 5, 40, 17, 2, 14, 13, 0};
  diva(run.ts, run.y, run.f, run.kord, 1, nullptr, nullptr, run.iopt);
  long outputs4 = 0;
  while (diva_state().kstep < 40) {
    run.advance();
    if (run.kord[1] == 1 && run.kord[0] == 4) {
      ++outputs4;
      // Option 4 with 1 gives a KORD(1) = 4 output after every step, so the count equals kstep,
      // and TS(1) is the step end tn.
      EXPECT_EQ(outputs4, diva_state().kstep);
      EXPECT_EQ(run.ts[0], diva_state().tn);
    }
  }
  EXPECT_EQ(outputs4, 40);
}
