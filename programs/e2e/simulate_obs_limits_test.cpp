// Whole-program tests of what simulate_obs writes at the edges of what it
// takes: sigmas the records cannot hold and noise that would carry a place
// off the sky are refused before anything is written; what it accepts, the
// fit programs read.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"

namespace {

using fite2e::optical_records;
using fite2e::OptRec;
using testsupport::ChildResult;
using testsupport::TempDir;

const std::string kOrbit = "EPOCH= 2453000.5\nELEMENTS= 0.2 1.3 2452950.5 80.3 73.1 10.6\n";
const std::string kInp = "EPOCH\n2453000.5\nELEMENTS\n0.2 1.3 2452950.5\n80.3 73.1 10.6\n";
// Five years of Catalina's nights, with noise: 36 observations.
const std::string kSchedule =
    "SCHED_START= 2458100.5\nSCHED_STOP= 2459900.5\nNOISE= T\nSCHED_STATIONS= 'G96'\n";
// A circular orbit at 1000 au whose place is within 0.07 degree of the
// north celestial pole (ecliptic longitude 90, latitude 90 - obliquity).
const std::string kPolar = "EPOCH= 2453000.5\nELEMENTS= 0.0 1000 2453000.5 0 90 66.5607\nTWO_BODY= T\n";
const std::string kPolarInp = "EPOCH\n2453000.5\nELEMENTS\n0.0 1000 2453000.5\n0 90 66.5607\n";

class SimulateObsLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  }
  ChildResult simulate(const std::string& keys) {
    dir.write("sim.key", keys);
    return fite2e::run("simulate_obs", {"sim.key", "test.obs"}, dir.path());
  }
  TempDir dir;
};

// SIGMA= 1e6 wrote declinations such as -2224222.622 (refused by nv_od),
// 1e308 a field of asterisks, 1e-300 a sigma of 0.000 (refused as not
// positive); a listed sigma that is no number ("inf", "abc", "1e400") was
// replaced by SIGMA without a word. Each is refused naming the file, the
// line and the value, with nothing on standard output and the old output
// untouched.
TEST_F(SimulateObsLimits, RefusesSigmasTheRecordsCannotHold) {
  dir.write("list", "2458150.75 G96\n2458151.75 G96 1e6\n");
  dir.write("tiny", "2458150.75 G96 1e-300\n");
  const std::string no_number[] = {"inf", "nan", "+inf", "-inf", "1e400", "abc", "0.5x", "0x1p-2"};
  for (const std::string& text : no_number) dir.write("list." + text, "2458150.75 G96\n2458151.75 G96 " + text + " C\n");
  struct Case {
    const char* name;
    std::string keys;
    std::string message;  // the whole of standard error
  };
  const std::vector<Case> cases = {
      {"a million arcsec", kOrbit + kSchedule + "SIGMA= 1e6\n",
       "simulate_obs: sim.key line 7: SIGMA= 1000000: expecting a sigma from 0.001 to 3600 arcsec\n"},
      {"1e308 arcsec", kOrbit + kSchedule + "SIGMA= 1e308\n",
       "simulate_obs: sim.key line 7: SIGMA= 1e+308: expecting a sigma from 0.001 to 3600 arcsec\n"},
      {"just above the bound", kOrbit + kSchedule + "SIGMA= 3600.001\n",
       "simulate_obs: sim.key line 7: SIGMA= 3600.001: expecting a sigma from 0.001 to 3600 arcsec\n"},
      {"1e-300 arcsec", kOrbit + kSchedule + "SIGMA= 1e-300\n",
       "simulate_obs: sim.key line 7: SIGMA= 1e-300: expecting a sigma from 0.001 to 3600 arcsec\n"},
      {"below three decimals", kOrbit + kSchedule + "SIGMA= 0.0009\n",
       "simulate_obs: sim.key line 7: SIGMA= 0.0009: expecting a sigma from 0.001 to 3600 arcsec\n"},
      {"negative", kOrbit + kSchedule + "SIGMA= -1\n",
       "simulate_obs: sim.key line 7: SIGMA= -1: expecting a sigma from 0.001 to 3600 arcsec\n"},
      {"without noise too", kOrbit + "SCHED_START= 2458100.5\nSCHED_STOP= 2459900.5\nSIGMA= 1e6\n",
       "simulate_obs: sim.key line 5: SIGMA= 1000000: expecting a sigma from 0.001 to 3600 arcsec\n"},
      {"a listed sigma", kOrbit + "OBS_LIST= 'list'\nNOISE= T\n",
       "simulate_obs: list line 2: sigma 1000000: expecting a sigma from 0.001 to 3600 arcsec\n"},
      {"a listed sigma that rounds to zero", kOrbit + "OBS_LIST= 'tiny'\n",
       "simulate_obs: tiny line 1: sigma 1e-300: expecting a sigma from 0.001 to 3600 arcsec\n"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const std::string& text : no_number)
    all.push_back({"a listed sigma that is no number", kOrbit + "OBS_LIST= 'list." + text + "'\n",
                   "simulate_obs: list." + text + " line 2: sigma \"" + text +
                       "\": expecting a sigma from 0.001 to 3600 arcsec\n"});
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    dir.write("test.obs", "old\n");
    const ChildResult r = simulate(c.keys);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fite2e::slurp(dir.path() + "/test.obs"), "old\n");
  }
}

// A sigma with more decimals than the record holds (0.0014 is written
// 0.001, 1000.4 is written 1000.) had its noise drawn with the value given:
// the file then held noise of another sigma than the one it gives. Drawn
// with the value written, a run gives the file of a run with that value.
TEST_F(SimulateObsLimits, NoiseIsDrawnWithTheSigmaWritten) {
  struct Case {
    const char* name;
    std::string given, written;  // the same text in both runs but for the sigma
  };
  const std::vector<std::string> sigmas = {"0.0014", "0.001", "1000.4", "1000", "12.3456", "12.35"};
  for (const std::string& v : sigmas)
    dir.write("list." + v, "2458150.75 G96 " + v + "\n2458151.75 G96\n2458152.75 G96 " + v + " A\n");
  const std::string noise = "NOISE= T\nSEED= 5\n";
  const Case cases[] = {
      {"SIGMA 0.0014", kOrbit + kSchedule + "SIGMA= 0.0014\nSEED= 5\n", kOrbit + kSchedule + "SIGMA= 0.001\nSEED= 5\n"},
      {"SIGMA 1000.4", kOrbit + kSchedule + "SIGMA= 1000.4\nSEED= 5\n", kOrbit + kSchedule + "SIGMA= 1000\nSEED= 5\n"},
      {"listed 0.0014", kOrbit + noise + "OBS_LIST= 'list.0.0014'\n", kOrbit + noise + "OBS_LIST= 'list.0.001'\n"},
      {"listed 1000.4", kOrbit + noise + "OBS_LIST= 'list.1000.4'\n", kOrbit + noise + "OBS_LIST= 'list.1000'\n"},
      {"listed 12.3456", kOrbit + noise + "OBS_LIST= 'list.12.3456'\nSIGMA= 12.3456\n",
       kOrbit + noise + "OBS_LIST= 'list.12.35'\nSIGMA= 12.35\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = simulate(c.given);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string given = fite2e::slurp(dir.path() + "/test.obs");
    r = simulate(c.written);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(given, fite2e::slurp(dir.path() + "/test.obs"));
  }
}

// A keyword line the store refuses was shown on standard output only (by
// the store's report): the message on standard error names it too.
TEST_F(SimulateObsLimits, BadKeywordLineIsNamedOnStandardError) {
  struct Case {
    const char* name;
    std::string line;
    std::string shown;  // as standard error shows it
  } cases[] = {
      {"number beyond a double", "SIGMA= 1e400x", "SIGMA= 1e400x"},
      {"control character", std::string("SEED= 1\x01"), "SEED= 1\\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = simulate(kOrbit + c.line + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("simulate_obs: sim.key line 3: bad keyword line: " + c.shown + "\n"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fite2e::exists(dir.path() + "/test.obs"));
  }
}

// What is accepted is read: files made at both ends of the sigmas, and with
// noise of the largest sigma on a place at the pole (noise past the pole
// puts it beyond, twelve hours round; a declination beyond 90 degrees, or a
// right ascension beyond 24 hours, was written before), are read by nv_od,
// which fits them (status 0, 3 or 4) rather than abort on a record.
TEST_F(SimulateObsLimits, AcceptedEdgesAreReadByTheFit) {
  std::string polar_list, polar_sigmas;
  for (int d = 0; d < 200; d += 10) {
    polar_list += std::to_string(2453000 + d) + ".5 500\n";
    polar_sigmas += std::to_string(2453000 + d) + ".5 500 3600\n";
  }
  dir.write("polar.list", polar_list);
  dir.write("polar.sigmas", polar_sigmas);
  struct Case {
    const char* name;
    std::string keys, inp;
    std::size_t count;
    const char* sigma_text;  // the sigma columns of every record
  } cases[] = {
      {"smallest sigma", kOrbit + kSchedule + "SIGMA= 0.001\n", kInp, 36, "0.001 0.001"},
      {"largest sigma", kOrbit + kSchedule + "SIGMA= 3600\n", kInp, 36, "3600. 3600."},
      {"largest sigma at the pole", kPolar + "OBS_LIST= 'polar.list'\nSIGMA= 3600\nNOISE= T\n", kPolarInp, 20,
       "3600. 3600."},
      {"largest listed sigma at the pole", kPolar + "OBS_LIST= 'polar.sigmas'\nNOISE= T\nSEED= 3\n", kPolarInp,
       20, "3600. 3600."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = simulate(c.keys);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = fite2e::slurp(dir.path() + "/test.obs");
    const std::vector<OptRec> recs = optical_records(text);
    ASSERT_EQ(recs.size(), c.count);
    for (const OptRec& rec : recs) {
      SCOPED_TRACE(rec.time);
      EXPECT_GE(rec.ra_deg, 0.0);
      EXPECT_LT(rec.ra_deg, 360.0);
      EXPECT_LE(std::fabs(rec.dec_deg), 90.0);
    }
    for (const std::string& l : fite2e::lines_of(text)) {
      if (!l.empty() && l[0] != '!' && l[0] != '$') {
        EXPECT_EQ(l.substr(52, 11), c.sigma_text) << l;
      }
    }
    dir.write("test.inp", c.inp);
    r = fite2e::run("nv_od", {}, dir.path());
    EXPECT_TRUE(r.status == 0 || r.status == 3 || r.status == 4) << r.status << "\n" << r.err;
    EXPECT_EQ(r.err.find("ABORT"), std::string::npos) << r.err;
    // Every observation read and used.
    const std::size_t at = r.out.find("No. optical observations:");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream used(r.out.substr(at + 25));
    std::size_t n = 0;
    used >> n;
    EXPECT_EQ(n, c.count) << r.out.substr(at, 60);
  }
}

}  // namespace
