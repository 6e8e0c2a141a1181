// Whole-program tests of the tools that read elements or a state
// (propagate, simulate_obs): what is no orbit is refused before any
// integration, with the file, the line and the value named; a time outside
// the ephemerides is said on standard error; and when the integrator stops
// anyway, the tool's last words name the input it was integrating.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fit_e2e_support.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

class ToolOrbitCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  }
};

// Input that no integration can carry, or times the ephemerides do not
// cover: exit status 1, the reason on standard error, nothing on standard
// output.
TEST_F(ToolOrbitCheck, PropagateRefusesWhatItCannotIntegrate) {
  const struct {
    const char* name;
    const char* orbit;  // the second line of the keyword file
    const char* times;
    const char* message;
  } cases[] = {
      {"perihelion of 1e-12 au (ran for ever)", "ELEMENTS= 0.5 1e-12 10 0 0 0", "2451645.0",
       "propagate: p.key line 2: ELEMENTS= 0.5 1e-12 10 0 0 0: q 1e-12 au is not beyond the Sun's radius "
       "0.00465 au\n"},
      {"state inside the Sun (17.7 million steps)", "STATE= 0.001 0 0 0 0 0", "2451645.0",
       "propagate: p.key line 2: STATE= 0.001 0 0 0 0 0: the distance from the Sun 0.001 au is not beyond the "
       "Sun's radius 0.00465 au\n"},
      {"perihelion at JED 1e15", "ELEMENTS= 0.5 1 1e15 0 0 0", "2451645.0",
       "propagate: p.key line 2: ELEMENTS= 0.5 1 1000000000000000 0 0 0: time of perihelion JED 1.000000002e+15 is not "
       "within +-45035996.27 days: a Julian date that large is not held to 1e-8 day\n"},
      {"inclination of -5 degrees", "ELEMENTS= 0.5 1 10 0 0 -5", "2451645.0",
       "propagate: p.key line 2: ELEMENTS= 0.5 1 10 0 0 -5: inclination -5 degrees is not in [0, 180]\n"},
      {"a time before the ephemerides", "STATE= 1 0 0 0 0.0172 0", "2451645.0 2436000.5",
       "propagate: p.key line 3: TIMES= 2436000.500000: outside the planetary ephemeris span JED "
       "2436912.500000 to 2473488.500000\n"},
      {"a time after the ephemerides", "STATE= 1 0 0 0 0.0172 0", "2475000.5",
       "propagate: p.key line 3: TIMES= 2475000.500000: outside the planetary ephemeris span JED "
       "2436912.500000 to 2473488.500000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write("p.key", std::string("EPOCH= 2451545.0\n") + c.orbit + "\nTIMES= " + c.times + "\n");
    const ChildResult r = fite2e::run("propagate", {"p.key"}, d.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

// Far times, as EPOCH or among the TIMES, are refused before any
// integration with the value written whole (exponent form where six
// decimals would be a long run of digits); texts that are no finite number
// are refused by the keyword store with their line.
TEST_F(ToolOrbitCheck, PropagateRefusesFarTimesNamingThem) {
  const std::string span = ": outside the planetary ephemeris span JED 2436912.500000 to 2473488.500000\n";
  const struct {
    const char* value;
    const char* shown;
  } cases[] = {
      {"-1e300", "-1.000000e+300"}, {"-1e20", "-1.000000e+20"},   {"-1e12", "-1.000000e+12"},
      {"-7.9e11", "-7.900000e+11"}, {"1e20", "1.000000e+20"},     {"1e300", "1.000000e+300"},
      {"2436912.4", "2436912.400000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir d;
    d.write("p.key", std::string("EPOCH= 2451545.0\nSTATE= 1 0 0 0 0.0172 0\nTIMES= 2451645.0 ") + c.value + "\n");
    ChildResult r = fite2e::run("propagate", {"p.key"}, d.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "propagate: p.key line 3: TIMES= " + std::string(c.shown) + span);
    EXPECT_EQ(r.out, "");
    d.write("p.key", std::string("EPOCH= ") + c.value + "\nSTATE= 1 0 0 0 0.0172 0\nTIMES= 2451645.0\n");
    r = fite2e::run("propagate", {"p.key"}, d.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "propagate: p.key line 1: EPOCH= " + std::string(c.shown) + span);
    EXPECT_EQ(r.out, "");
  }
  for (const char* text : {"NaN", "inf", "1e400"}) {
    SCOPED_TRACE(text);
    TempDir d;
    d.write("p.key", std::string("EPOCH= 2451545.0\nSTATE= 1 0 0 0 0.0172 0\nTIMES= ") + text + "\n");
    const ChildResult r = fite2e::run("propagate", {"p.key"}, d.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("propagate: p.key line 3: bad keyword line: TIMES= " + std::string(text) + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("initial"), std::string::npos) << r.out;
  }
}

// The integrator's messages (here that a hyperbolic orbit through 0.01 au
// needs a finer tolerance) go to standard error: standard output holds the
// data lines only, one per time.
TEST_F(ToolOrbitCheck, PropagateWritesMessagesToStandardError) {
  TempDir d;
  d.write("p.key", "EPOCH= 2451545.0\nELEMENTS= 1.5 0.01 2451546 0 0 0\nTIMES= 2451540 2451560 2451600\n");
  const ChildResult r = fite2e::run("propagate", {"p.key"}, d.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find(" DIVAA reports error: "), std::string::npos) << r.err;
  const std::vector<std::string> lines = fite2e::lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0].rfind("initial ", 0), 0u) << r.out;
  const char* heads[] = {"2451560.000000 ", "2451600.000000 ", "2451540.000000 "};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(lines[std::size_t(k + 1)].rfind(heads[k], 0), 0u) << r.out;
}

// A key number beyond a double was dropped (TIMES= 1e400 read as no time):
// the store's report names the keyword and the text, the tool its file and
// line.
TEST_F(ToolOrbitCheck, PropagateRefusesKeyNumbersBeyondADouble) {
  TempDir d;
  d.write("p.key", "EPOCH= 2451545.0\nSTATE= 1 0 0 0 0.0172 0\nTIMES= 2451645.0 1e400\n");
  const ChildResult r = fite2e::run("propagate", {"p.key"}, d.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("TIMES: \"1e400\" does not fit a double (number out of range)\n"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.err.find("propagate: p.key line 3: bad keyword line: TIMES= 2451645.0 1e400\n"), std::string::npos)
      << r.err;
}

// A fatal stop of the integrator (here a zero tolerance) keeps the
// processor's own lines and adds one naming the initial values, their line
// and the epoch, as the last line. propagate's standard output carries its
// data lines only: the processor's lines and the stop go to standard error.
TEST_F(ToolOrbitCheck, FatalStopNamesTheInputBeingIntegrated) {
  TempDir d;
  d.write("p.key", "EPOCH= 2451545.0\nSTATE= 1 0 0 0 0.0172 0\nTIMES= 2451645.0\nTOL= 0 0 0\n");
  const ChildResult p = fite2e::run("propagate", {"p.key"}, d.path());
  const std::string named =
      "propagate: stopped while integrating STATE= 1 0 0 0 0.0172 0 at EPOCH= 2451545.000000 (p.key line 2)\n";
  EXPECT_EQ(p.status, 2) << p.out << p.err;
  EXPECT_EQ(p.err.rfind(" DIVAA reports error: Stop level = 3,", 0), 0u) << p.err;
  ASSERT_GE(p.err.size(), named.size() + 17);
  EXPECT_EQ(p.err.substr(p.err.size() - named.size() - 17), "Stopped in MESS.\n" + named);
  EXPECT_EQ(p.err.find("Stopped in MESS."), p.err.rfind("Stopped in MESS.")) << "said once";
  EXPECT_EQ(p.out.rfind("initial ", 0), 0u) << p.out;
  EXPECT_EQ(fite2e::lines_of(p.out).size(), 1u) << p.out;

  d.write("sim.list", "2451600.5 568 0.5\n");
  d.write("k.key", "EPOCH= 2451545.0\nTOL= 0 0 0\nELEMENTS= 0.0911 2.5426 2451500.5 80.3 73.1 10.6\n"
                   "OBS_LIST= 'sim.list'\n");
  const ChildResult s = fite2e::run("simulate_obs", {"k.key", "sim.obs"}, d.path());
  EXPECT_EQ(s.status, 2) << s.out << s.err;
  EXPECT_EQ(s.err, "Stopped in MESS.\nsimulate_obs: stopped while integrating the ELEMENTS of k.key line 3\n");
  EXPECT_FALSE(fite2e::exists(d.path() + "/sim.obs")) << "nothing half-written";
}

// simulate_obs reads elements the way test.inp gives them (TP a full
// Julian date) and refuses the same orbits, naming the line of ELEMENTS.
TEST_F(ToolOrbitCheck, SimulateObsRefusesWhatIsNoOrbit) {
  const struct {
    const char* name;
    const char* elements;
    const char* message;
  } cases[] = {
      {"perihelion of 1e-12 au", "0.5 1e-12 2451500.5 80.3 73.1 10.6",
       "simulate_obs: k.key line 3: ELEMENTS: q 1e-12 au is not beyond the Sun's radius 0.00465 au\n"},
      {"perihelion at JED 1e15", "0.5 1 1e15 80.3 73.1 10.6",
       "simulate_obs: k.key line 3: ELEMENTS: time of perihelion JED 1e+15 is not within +-45035996.27 days: a "
       "Julian date that large is not held to 1e-8 day\n"},
      {"inclination of 181 degrees", "0.5 1 2451500.5 80.3 73.1 181",
       "simulate_obs: k.key line 3: ELEMENTS: inclination 181 degrees is not in [0, 180]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write("sim.list", "2451600.5 568 0.5\n");
    d.write("k.key", std::string("EPOCH= 2451545.0\n! the orbit\nELEMENTS= ") + c.elements +
                         "\nOBS_LIST= 'sim.list'\n");
    const ChildResult r = fite2e::run("simulate_obs", {"k.key", "sim.obs"}, d.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(fite2e::exists(d.path() + "/sim.obs"));
  }
}

}  // namespace
