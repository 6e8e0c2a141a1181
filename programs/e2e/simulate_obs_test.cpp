// Whole-program tests of the observation simulator: directions against an
// independent two-body computation, reproducible noise, the schedule, and
// refusals of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"

namespace {

using fite2e::optical_records;
using fite2e::OptRec;
using testsupport::TempDir;

const std::string kElements = "ELEMENTS= 0.2 1.3 2452950.5 80.3 73.1 10.6\n";

// The independent two-body reference's "ra dec" lines for its arguments
// (blank-separated words), started without a shell.
std::string reference_out(const std::string& words) {
  std::vector<std::string> args{"-I", NV_SOURCE_DIR "/programs/e2e/twobody_radec.py"};
  std::istringstream in(words);
  for (std::string w; in >> w;) args.push_back(w);
  const testsupport::ChildResult r = testsupport::run_program("/usr/bin/python3", args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Each record's direction against the reference's "ra dec" lines (degrees),
// in the same order, to 0.02 arcsec.
void expect_reference_directions(const std::vector<OptRec>& recs, const std::string& ref) {
  std::istringstream in(ref);
  for (const OptRec& rec : recs) {
    double ra = 0, dec = 0;
    ASSERT_TRUE(in >> ra >> dec) << "reference output: " << ref;
    SCOPED_TRACE(rec.time);
    EXPECT_NEAR((rec.ra_deg - ra) * 3600 * std::cos(dec * M_PI / 180), 0.0, 0.02) << "ra cos dec, arcsec";
    EXPECT_NEAR((rec.dec_deg - dec) * 3600, 0.0, 0.02) << "dec, arcsec";
  }
}

class SimulateObs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  }
  testsupport::ChildResult simulate(const std::string& keys, const std::string& out = "sim.obs") {
    dir.write("sim.key", keys);
    return fite2e::run("simulate_obs", {"sim.key", out}, dir.path());
  }
  TempDir dir;
};

// Sun-only dynamics seen from the geocentre: the light-time corrected
// direction must agree with an independent Kepler solution, erfa's Earth and
// erfa's UTC -> TT to a few milliarcseconds (epv00 is good to a few km).
TEST_F(SimulateObs, TwoBodyDirectionsMatchIndependentComputation) {
  dir.write("list", "2452980.25 500 0.3\n! comment\n\n2453010.75 500\n2453100.5 500 1.0 A\n");
  const auto r = simulate("EPOCH= 2453000.5\n" + kElements + "TWO_BODY= T\nOBS_LIST= 'list'\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<OptRec> recs = optical_records(fite2e::slurp(dir.path() + "/sim.obs"));
  ASSERT_EQ(recs.size(), 3u);
  // The file is ordered latest first.
  EXPECT_EQ(recs[0].type, 'A');
  EXPECT_EQ(recs[0].time, "20040405.0000000000");
  EXPECT_EQ(recs[2].time, "20031206.7500000000");
  const std::string ref =
      reference_out("2453000.5 0.2 1.3 2452950.5 80.3 73.1 10.6 2453100.5 2453010.75 2452980.25");
  expect_reference_directions(recs, ref);
}

// The light of an observation at the epoch, or up to a light time after it,
// left the object before the epoch: such times are simulated like any other
// (they stopped the integrator), near and far objects alike.
TEST_F(SimulateObs, TimesWithinALightTimeAfterTheEpochAreSimulated) {
  struct Case {
    const char* name;
    std::string elements;  // EC QR TP OM W IN, as ELEMENTS takes them
    std::vector<std::string> times;  // UTC Julian dates; the epoch is 2453000.5
  };
  const std::vector<Case> cases = {
      // About 2 au from the Earth: a light time of 0.01 day.
      {"main-belt orbit", "0.2 1.3 2452950.5 80.3 73.1 10.6",
       {"2453000.5", "2453000.4992", "2453000.503", "2453000.515"}},
      // About 40 au: a light time of 0.23 day.
      {"orbit at 40 au", "0.05 40.0 2440000.5 100 50 5", {"2453000.5", "2453000.6", "2453000.72"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list, args;
    for (const std::string& t : c.times) list += t + " 500\n";
    dir.write("list", list);
    const auto r =
        simulate("EPOCH= 2453000.5\nELEMENTS= " + c.elements + "\nTWO_BODY= T\nOBS_LIST= 'list'\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<OptRec> recs = optical_records(fite2e::slurp(dir.path() + "/sim.obs"));
    ASSERT_EQ(recs.size(), c.times.size());
    // The file is latest first; the reference follows the list.
    std::sort(recs.begin(), recs.end(), [](const OptRec& a, const OptRec& b) { return a.time < b.time; });
    std::vector<std::string> sorted = c.times;
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return std::stod(a) < std::stod(b); });
    for (const std::string& t : sorted) args += " " + t;
    const std::string ref = reference_out("2453000.5 " + c.elements + args);
    expect_reference_directions(recs, ref);
  }
}

// A seed gives the same file; the noise has about the sigma asked for.
TEST_F(SimulateObs, SeededNoiseIsReproducibleAndOfTheGivenSize) {
  const std::string keys = "EPOCH= 2453000.5\n" + kElements +
                           "SCHED_START= 2452700.5\nSCHED_STOP= 2453400.5\n"
                           "SCHED_STATIONS= '568' '691'\nSCHED_NIGHTS= 6\nSIGMA= 0.8\n";
  ASSERT_EQ(simulate(keys, "clean.obs").status, 0);
  ASSERT_EQ(simulate(keys + "NOISE= T\nSEED= 7\n", "a.obs").status, 0);
  ASSERT_EQ(simulate(keys + "NOISE= T\nSEED= 7\n", "b.obs").status, 0);
  ASSERT_EQ(simulate(keys + "NOISE= T\nSEED= 8\n", "c.obs").status, 0);
  const std::string a = fite2e::slurp(dir.path() + "/a.obs");
  EXPECT_EQ(a, fite2e::slurp(dir.path() + "/b.obs"));
  EXPECT_NE(a, fite2e::slurp(dir.path() + "/c.obs"));
  const auto clean = optical_records(fite2e::slurp(dir.path() + "/clean.obs"));
  const auto noisy = optical_records(a);
  ASSERT_EQ(clean.size(), noisy.size());
  ASSERT_EQ(clean.size(), 36u) << "one opposition: 6 nights, 2 stations, 3 a night";
  double sum = 0;
  for (std::size_t k = 0; k < clean.size(); ++k) {
    ASSERT_EQ(clean[k].time, noisy[k].time);
    const double d = (noisy[k].dec_deg - clean[k].dec_deg) * 3600;
    const double r = (noisy[k].ra_deg - clean[k].ra_deg) * 3600 * std::cos(clean[k].dec_deg * M_PI / 180);
    sum += d * d + r * r;
  }
  const double rms = std::sqrt(sum / (2.0 * double(clean.size())));
  EXPECT_GT(rms, 0.6) << "arcsec";
  EXPECT_LT(rms, 1.0) << "arcsec";
}

// The schedule observes near opposition, at local night, with magnitudes
// when H is given.
TEST_F(SimulateObs, ScheduleNightsAndMagnitudes) {
  const auto r = simulate("EPOCH= 2453000.5\n" + kElements +
                          "SCHED_START= 2452500.5\nSCHED_STOP= 2453700.5\nSCHED_STATIONS= '568'\n"
                          "SCHED_NIGHTS= 3\nSCHED_PER_NIGHT= 2\nH= 15.0\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = fite2e::slurp(dir.path() + "/sim.obs");
  const auto recs = optical_records(text);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.size() % 6, 0u) << "whole oppositions of 3 nights x 2 observations";
  for (const OptRec& rec : recs) {
    SCOPED_TRACE(rec.time);
    // Mauna Kea (155.5 W): local midnight is near 10.4 h UTC.
    const double frac = std::stod(rec.time.substr(8));
    EXPECT_NEAR(frac, 0.43, 0.02) << "day fraction";
  }
  for (const std::string& l : fite2e::lines_of(text)) {
    if (l.empty() || l[0] == '!' || l[0] == '$') continue;
    EXPECT_NE(l.find("V0.3"), std::string::npos) << l;
  }
}

// A key number beyond a double was dropped: SIGMA= 1e400 ran with the
// default sigma, H= 1e400 gave H= -99. It is refused as text that is no
// number is: the store's report names the keyword and the text, and the
// tool the file and the line.
TEST_F(SimulateObs, RefusesKeyNumbersBeyondADouble) {
  dir.write("list", "2453010.75 568\n");
  struct Case {
    std::string keys;
    int line;
    const char* detail;
  };
  const Case cases[] = {
      {"EPOCH= 2453000.5\n" + kElements + "OBS_LIST= 'list'\nSIGMA= 1e400\n", 4,
       "SIGMA: \"1e400\" does not fit a double (number out of range)"},
      {"EPOCH= 2453000.5\n" + kElements + "OBS_LIST= 'list'\nH= 1e400\n", 4,
       "H: \"1e400\" does not fit a double (number out of range)"},
      {"EPOCH= 1e400\n" + kElements + "OBS_LIST= 'list'\n", 1,
       "EPOCH: \"1e400\" does not fit a double (number out of range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    const auto r = simulate(c.keys);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE((r.out + r.err).find(c.detail), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("sim.key line " + std::to_string(c.line) + ": "), std::string::npos) << r.err;
    EXPECT_FALSE(fite2e::exists(dir.path() + "/sim.obs"));
  }
}

TEST_F(SimulateObs, RefusesBadInput) {
  dir.write("badcode", "2453010.75 XYZ\n");
  dir.write("badline", "2453010.75\n");
  dir.write("space", "2453010.75 568\n! Hubble\n2453011.75 250\n");
  dir.write("early", "2453010.75 568\n2400000.5 568\n");
  // The first day of the ephemerides: the light left the object before it.
  dir.write("first", "2436912.5 G96\n2436923.0 G96\n");
  std::string many;
  for (int k = 0; k <= 20000; ++k) many += "2453010.75 568\n";
  dir.write("many", many);
  const std::string span_start = "JED 2436912.500000 to ";
  const std::string sched = "EPOCH= 2453000.5\n" + kElements + "SCHED_START= 2452700.5\nSCHED_STOP= 2453400.5\n";
  struct Case {
    const char* name;
    std::string keys;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no epoch", kElements + "OBS_LIST= 'badcode'\n", "EPOCH not given"},
      {"no elements", "EPOCH= 2453000.5\nOBS_LIST= 'badcode'\n", "ELEMENTS not given"},
      {"unknown code", "EPOCH= 2453000.5\n" + kElements + "OBS_LIST= 'badcode'\n",
       "observatory code \"XYZ\" is not in the observatory table"},
      {"short line", "EPOCH= 2453000.5\n" + kElements + "OBS_LIST= 'badline'\n",
       "badline line 1: expected"},
      {"missing list", "EPOCH= 2453000.5\n" + kElements + "OBS_LIST= 'none'\n",
       "cannot open OBS_LIST file none"},
      {"no schedule", "EPOCH= 2453000.5\n" + kElements, "give OBS_LIST, or SCHED_START"},
      {"hyperbolic asteroid", "EPOCH= 2453000.5\nELEMENTS= -1 1 2453000.5 0 0 0\nOBS_LIST= 'badcode'\n",
       "ELEMENTS:"},
      // The line named is the one whose value the store keeps: the first
      // ELEMENTS=, not a later line that mentions the word or sets it again.
      {"refused elements named at their line",
       "EPOCH = 2453000.5\nELEMENTS = 0.2 1e-12 2452950.5 80.3 73.1 10.6\nTITLE= 'ELEMENTS test'\n"
       "ELEMENTS= 0.2 1.3 2452950.5 80.3 73.1 10.6\nOBS_LIST= 'badcode'\n",
       "simulate_obs: sim.key line 2: ELEMENTS: q 1e-12 au is not beyond the Sun's radius"},
      // Codes without a position (space-based, roving) were taken as the
      // geocentre.
      {"listed code without a position", "EPOCH= 2453000.5\n" + kElements + "OBS_LIST= 'space'\n",
       "simulate_obs: space line 3: observatory code \"250\" (Hubble Space Telescope) has no position in the "
       "observatory table\n"},
      {"scheduled code without a position", sched + "SCHED_STATIONS= '568' '247'\n",
       "simulate_obs: SCHED_STATIONS: observatory code \"247\" (Roving Observer) has no position in the "
       "observatory table\n"},
      // Magnitudes beyond the field the fit programs read (-9.99 to 99.99).
      {"H above the field", sched + "H= 100\n",
       "simulate_obs: sim.key: H= 100: expecting an absolute magnitude from -9.99 to 99.99\n"},
      {"H below the field", sched + "H= -10\n",
       "simulate_obs: sim.key: H= -10: expecting an absolute magnitude from -9.99 to 99.99\n"},
      // Times that cannot be simulated, and more observations than the fit
      // programs take (a schedule to 1e308 grew until memory ran out).
      {"SCHED_STOP beyond the ephemerides",
       "EPOCH= 2453000.5\n" + kElements + "SCHED_START= 2452700.5\nSCHED_STOP= 1e308\n",
       "simulate_obs: sim.key line 4: SCHED_STOP= 1e+308: outside the ephemeris span (" + span_start},
      {"SCHED_START before the ephemerides",
       "EPOCH= 2453000.5\n" + kElements + "SCHED_START= -1e308\nSCHED_STOP= 2453400.5\n",
       "simulate_obs: sim.key line 3: SCHED_START= -1e+308: outside the ephemeris span (" + span_start},
      {"EPOCH outside the ephemerides", "EPOCH= 2400000.5\n" + kElements + "OBS_LIST= 'early'\n",
       "simulate_obs: sim.key line 1: EPOCH= 2400000.500000: outside the ephemeris span (" + span_start},
      {"listed time outside the ephemerides", "EPOCH= 2453000.5\n" + kElements + "OBS_LIST= 'early'\n",
       "simulate_obs: early line 2: time 2400000.500000 outside the ephemerides (" + span_start},
      {"light that left before the ephemerides",
       "EPOCH= 2436930.5\nELEMENTS= 0.2 1.3 2436950.5 80.3 73.1 10.6\nOBS_LIST= 'first'\n",
       "simulate_obs: first line 1: the light of the observation of JD 2436912.500000 from G96 left the object at "
       "JED 2436912.4"},
      {"more listed than the fit programs take", "EPOCH= 2453000.5\n" + kElements + "OBS_LIST= 'many'\n",
       "simulate_obs: many line 20001: more than 20000 observations, the most the fit programs take\n"},
      {"more a night than the fit programs take", sched + "SCHED_PER_NIGHT= 2000000000\n",
       "simulate_obs: sim.key line 5: SCHED_PER_NIGHT= 2000000000: more observations than the fit programs take "
       "(20000)\n"},
      {"a schedule of more than the fit programs take",
       sched + "SCHED_STATIONS= '568' '691'\nSCHED_NIGHTS= 1000\nSCHED_PER_NIGHT= 20000\n",
       "simulate_obs: sim.key: the schedule gives more than 20000 observations, the most the fit programs take"},
      {"magnitudes above the field", sched + "SCHED_STATIONS= '568'\nH= 99.5\n",
       "simulate_obs: the magnitude 101.9 (H= 99.5) of the observation of JD 2453145.917978 from 568: expecting a "
       "value from -9.99 to 99.99\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = simulate(c.keys);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fite2e::exists(dir.path() + "/sim.obs"));
  }
}

}  // namespace
