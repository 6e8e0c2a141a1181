// Whole-program tests of propagate: states at many close times against
// analytic two-body motion, and the keyword store's reports and the force
// model's warnings kept off the data on standard output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

class Propagate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  }
  ChildResult propagate(const std::string& keys) {
    dir.write("p.key", keys);
    return fite2e::run("propagate", {"p.key"}, dir.path());
  }
  TempDir dir;
};

// Times closer together than the integrator's step: each call took a step
// beyond the last, so the next time lay behind the step and the run stopped
// in the message processor (status 2) without it. Every time is given, in
// both directions, on a circular orbit of 1 au under the Sun alone (speed
// k au/day): the place is at angle k t.
TEST_F(Propagate, TimesInsideOneStepAreInterpolated) {
  const double k = 0.01720209895;  // Gaussian gravitational constant, rad/day at 1 au
  const double epoch = 2453000.5;
  std::vector<double> offsets;  // days from the epoch
  for (int i = 1; i <= 40; ++i) offsets.push_back(0.25 * i);
  for (int i = 1; i <= 20; ++i) offsets.push_back(-0.5 * i);
  offsets.push_back(0.0);
  std::string times = "TIMES=";
  for (const double dt : offsets) {
    char b[32];
    std::snprintf(b, sizeof b, " %.2f", epoch + dt);
    times += b;
  }
  const ChildResult r = propagate("EPOCH= 2453000.5\nSTATE= 1 0 0 0 0.01720209895 0\nTWO_BODY= T\n" + times + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t rows = 0;
  for (const std::string& l : fite2e::lines_of(r.out)) {
    std::istringstream in(l);
    double jd = 0, x[6];
    if (!(in >> jd) || !(in >> x[0] >> x[1] >> x[2] >> x[3] >> x[4] >> x[5])) continue;
    ++rows;
    SCOPED_TRACE(l);
    const double a = k * (jd - epoch);
    EXPECT_NEAR(x[0], std::cos(a), 1e-11) << "x, au";
    EXPECT_NEAR(x[1], std::sin(a), 1e-11) << "y, au";
    EXPECT_NEAR(x[2], 0.0, 1e-15) << "z, au";
    EXPECT_NEAR(x[3], -k * std::sin(a), 1e-13) << "vx, au/day";
    EXPECT_NEAR(x[4], k * std::cos(a), 1e-13) << "vy, au/day";
  }
  EXPECT_EQ(rows, offsets.size()) << r.out;
}

// The keyword store's report on a line it refuses went to standard output,
// among the data: it goes to standard error, before the tool's line naming
// the file and the line.
TEST_F(Propagate, KeywordStoreReportsGoToStandardError) {
  const struct {
    const char* line;
    const char* report;
  } cases[] = {
      {"TIMES= 1e-320", "TIMES: \"1e-320\" does not fit a double"},
      {"TIMES= 2453010.5x", "^  Invalid constant"},
      {"NO_SUCH_KEY= 3", "^  Unrecognized variable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ChildResult r = propagate(std::string("EPOCH= 2453000.5\nSTATE= 1 0 0 0 0.0172 0\n") + c.line + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::size_t report = r.err.find(c.report);
    const std::size_t named = r.err.find(std::string("propagate: p.key line 3: bad keyword line: ") + c.line + "\n");
    EXPECT_NE(report, std::string::npos) << r.err;
    EXPECT_NE(named, std::string::npos) << r.err;
    EXPECT_LT(report, named) << r.err;
  }
}

// A line of propagate's data: its head ("initial", the JED of a time, or
// "d/dpK" of a partial column) and six finite numbers, nothing else.
bool data_line(const std::string& line, std::string& head) {
  std::istringstream in(line);
  in.imbue(std::locale::classic());
  if (!(in >> head)) return false;
  for (int i = 0; i < 6; ++i) {
    double v = 0;
    if (!(in >> v) || !std::isfinite(v)) return false;
  }
  std::string rest;
  return !(in >> rest);
}

// The warning blocks of the force model (TWO_BODY= T, RELATIVITY= F) went
// to standard output before the data, so that a reader of the data met
// three lines of stars: they go to standard error only, and standard
// output holds the data lines, in their number, and nothing else.
TEST_F(Propagate, ForceModelWarningsGoToStandardError) {
  const std::string two_body =
      " ****************** WARNING *********************\n"
      " **** Propagator is using two-body dynamics. ****\n"
      " ****************** WARNING *********************\n";
  const std::string no_relativity =
      " ****************** WARNING *********************\n"
      " ****** Propagator is not using relativity. *****\n"
      " ****************** WARNING *********************\n";
  const struct {
    const char* name;
    const char* keys;  // besides EPOCH, STATE and TIMES
    std::string warning;
    bool partials;
  } cases[] = {
      {"two-body dynamics", "TWO_BODY= T\n", two_body, false},
      {"no relativity", "RELATIVITY= F\n", no_relativity, false},
      {"no relativity, with partials", "RELATIVITY= F\nPARTIALS= T\n", no_relativity, true},
      {"two-body dynamics, relativity not read", "TWO_BODY= T\nRELATIVITY= F\n", two_body, false},
  };
  const std::vector<std::string> times = {"2453010.500000", "2452990.500000"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = propagate(std::string("EPOCH= 2453000.5\nSTATE= 1 0 0 0 0.0172 0\n") +
                                    "TIMES= 2453010.5 2452990.5\n" + c.keys);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.warning);
    // The initial values, then each time with its partial columns.
    std::vector<std::string> want = {"initial"};
    for (const std::string& t : times) {
      want.push_back(t);
      for (int k = 1; c.partials && k <= 6; ++k) want.push_back("d/dp" + std::to_string(k));
    }
    std::vector<std::string> heads;
    for (const std::string& l : fite2e::lines_of(r.out)) {
      std::string head;
      EXPECT_TRUE(data_line(l, head)) << "not a data line: \"" << l << "\"";
      heads.push_back(head);
    }
    EXPECT_EQ(heads, want) << r.out;
  }
}


// propagate reads both ephemerides through the readers' checks: a constant
// no ephemeris has (an AU that is none among them) ends the run naming the
// file before any state is divided by it, and a small-body file on
// another equinox than the planetary one is refused, naming both files and
// both values. Unrefused, each ran to exit status 0 (the small bodies'
// positions of one frame added to the planets' of the other).
TEST_F(Propagate, EphemerisConstantsAndEquinoxesAreTheReadersChecks) {
  struct Case {
    const char* name;
    const char* file;  // the file changed
    double was, value;
    std::string text;  // the abort text, "{D}" the data copy
    const char* tag;
  };
  const Case cases[] = {
      {"planetary file on B1950, small-body on J2000", "pleph.zqh", 2451545.0, 2433282.5,
       "Equinox of planetary/small-body ephemerides differ: planetary {D}/pleph.zqh 2433282.5, small-body "
       "{D}/sbeph.zqh 2451545.0",
       "propagate"},
      {"AU in metres", "pleph.zqh", 149597870.691, 149597870691.0,
       "Planetary ephemeris {D}/pleph.zqh: constant AU is 149597870691.0, expected an astronomical unit of "
       "149000000.0 to 150000000.0 km",
       "PECON"},
      {"EMRAT subnormal", "pleph.zqh", 81.30056, 5e-324,
       "Planetary ephemeris {D}/pleph.zqh: constant EMRAT is 5.0E-324, expected an Earth/Moon mass ratio of 70.0 to "
       "90.0",
       "PECON"},
      {"Ceres' GM 1e300", "sbeph.zqh", 62.374846808453874, 1e300,
       "Small body ephemeris {D}/sbeph.zqh: GM of Ceres is 1.0E+300 km^3/s^2, expected a mass above the subnormal "
       "numbers and no greater than the Sun's, at most 132712572730.44 km^3/s^2",
       "SBOPEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    for (const char* f : {"pleph.zqh", "sbeph.zqh"}) {
      const std::string to = data.copy(fite2e::kData + "/" + f, f);
      if (f == std::string(c.file)) {
        ASSERT_EQ(testsupport::patch_double(to, c.was, c.value), 1) << "the bytes of " << c.was << " once in " << f;
      }
    }
    dir.write("p.key", "EPOCH= 2453000.5\nSTATE= 1 0 0 0 0.0172 0\nTIMES= 2453010.5\nSBPERT= T\n");
    const ChildResult r =
        testsupport::run_program(fite2e::kBin + "/propagate", {"p.key"}, dir.path(), {"QIRD_DATA=" + data.path()});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    std::string text = c.text;
    for (auto at = text.find("{D}"); at != std::string::npos; at = text.find("{D}")) text.replace(at, 3, data.path());
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find(text + "\n"), std::string::npos) << all;
    EXPECT_NE(all.find(std::string("*** ABORT ***  Called by: ") + c.tag), std::string::npos) << all;
  }
}

}  // namespace
