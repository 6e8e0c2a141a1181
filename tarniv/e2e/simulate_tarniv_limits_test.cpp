// Whole-program tests of simulate_tarniv at the edges of its noise: noise that
// would carry a place off the sky is refused before any line is written, and
// what it writes with accepted noise tarniv reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_files.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

const std::string kTarniv = NV_BIN_DIR "/tarniv";
const std::string kSimulate = NV_BIN_DIR "/simulate_tarniv";
const std::string kDe405 = NV_DATA_DIR "/de405.bin";

// (106) Hekate, and a circular orbit at 1000 au whose place lies within 0.06
// degree of the north celestial pole (ecliptic longitude 90, latitude 90 -
// obliquity).
const char* const kMainBelt =
    "106 2.673500875864 0.159369638315 4.575816348 61.997053296 331.397785208 2459386.27350525 7.65\n";
const char* const kPolar = "P1 1000 0.0 66.5607 0 90 2460400.5 0.0\n";

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

using testsupport::slurp;

class SimulateTarnivLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!exists(kSimulate) || !exists(kTarniv)) GTEST_SKIP() << "needs " << kSimulate << " and " << kTarniv;
    if (!exists(kDe405)) GTEST_SKIP() << "needs " << kDe405 << " (scripts/make-data.sh)";
  }
  ChildResult simulate(const std::string& truths, const std::vector<std::string>& flags) {
    std::vector<std::string> args{kDe405, dir.write("t.txt", truths)};
    args.insert(args.end(), flags.begin(), flags.end());
    return testsupport::run_program(kSimulate, args, dir.path());
  }
  TempDir dir;
};

// --noise=1e6 wrote declinations of 266 degrees, --noise=1e308 three lines
// before it stopped. Noise above 3600 arcsec is refused, naming the flag, with
// nothing written.
TEST_F(SimulateTarnivLimits, RefusesNoiseThatLeavesTheSky) {
  for (const char* noise : {"1e6", "1e308", "3600.001"}) {
    SCOPED_TRACE(noise);
    const ChildResult r = simulate(kMainBelt, {std::string("--noise=") + noise});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("simulate_tarniv: --noise=") + noise + ": expecting a noise from 0 to 3600 arcsec\n");
    EXPECT_EQ(r.out, "");
  }
}

// A flag's value is taken as written or refused, naming the flag and the
// value, with nothing written: --filter=XYZ used X and --filter= used V,
// and --nights=1, was taken as --nights=1. An accepted spelling writes what
// its plain spelling writes.
TEST_F(SimulateTarnivLimits, FlagValuesAreTakenAsWritten) {
  const std::string kNightsList = "\" is not a finite number (expecting numbers separated by commas)\n";
  struct Case {
    std::string flag;
    std::string refusal;  // standard error; empty: accepted
    std::vector<std::string> plain;  // flags writing the same lines (none: the defaults)
  } cases[] = {
      {"--filter=XYZ", "simulate_tarniv: --filter=XYZ: expecting one letter\n", {}},
      {"--filter=", "simulate_tarniv: --filter=: expecting one letter\n", {}},
      {"--filter", "simulate_tarniv: --filter: expecting one letter\n", {}},
      {"--filter=VV", "simulate_tarniv: --filter=VV: expecting one letter\n", {}},
      {"--filter=V ", "simulate_tarniv: --filter=V : expecting one letter\n", {}},
      {"--filter= V", "simulate_tarniv: --filter= V: expecting one letter\n", {}},
      {"--filter=1", "simulate_tarniv: --filter=1: expecting one letter\n", {}},
      {"--filter=#", "simulate_tarniv: --filter=#: expecting one letter\n", {}},
      {"--nights=1,", "simulate_tarniv: --nights=1,: \"" + kNightsList, {}},
      {"--nights=0,1,15,30,", "simulate_tarniv: --nights=0,1,15,30,: \"" + kNightsList, {}},
      {"--nights=,", "simulate_tarniv: --nights=,: \"" + kNightsList, {}},
      {"--nights=,1", "simulate_tarniv: --nights=,1: \"" + kNightsList, {}},
      {"--nights=1,,2", "simulate_tarniv: --nights=1,,2: \"" + kNightsList, {}},
      {"--nights=1 5", "simulate_tarniv: --nights=1 5: \"1 5" + kNightsList, {}},
      {"--nights=1,x", "simulate_tarniv: --nights=1,x: \"x" + kNightsList, {}},
      // Neighbours among the other flags: a blank, a comma or letters after
      // the number.
      {"--per-night=3,", "simulate_tarniv: --per-night=3,: expecting a whole number from 1 to 20000\n", {}},
      {"--seed=1 2", "simulate_tarniv: --seed=1 2: expecting a whole number from 0 to " + std::to_string(~0UL) + "\n",
       {}},
      {"--noise=1 0", "simulate_tarniv: --noise=1 0: expecting a number not below 0\n", {}},
      {"--gap=0.02x", "simulate_tarniv: --gap=0.02x: expecting a number not below 0\n", {}},
      {"--lead=15,", "simulate_tarniv: --lead=15,: expecting a finite number\n", {}},
      {"--window=365 ", "simulate_tarniv: --window=365 : expecting a number not below 0\n", {}},
      // One decimal number: no hexadecimal (--gap=0x10 was 16 days), no blank
      // before it either, no inf or nan, nothing beyond a double.
      {"--gap=0x10", "simulate_tarniv: --gap=0x10: expecting a number not below 0\n", {}},
      {"--noise=0x1p-1", "simulate_tarniv: --noise=0x1p-1: expecting a number not below 0\n", {}},
      {"--window= 1", "simulate_tarniv: --window= 1: expecting a number not below 0\n", {}},
      {"--lead=\t15", "simulate_tarniv: --lead=\t15: expecting a finite number\n", {}},
      {"--lead=inf", "simulate_tarniv: --lead=inf: expecting a finite number\n", {}},
      {"--lead=nan", "simulate_tarniv: --lead=nan: expecting a finite number\n", {}},
      {"--lead=1e400", "simulate_tarniv: --lead=1e400: expecting a finite number\n", {}},
      {"--lead=1.5.0", "simulate_tarniv: --lead=1.5.0: expecting a finite number\n", {}},
      {"--lead=.", "simulate_tarniv: --lead=.: expecting a finite number\n", {}},
      {"--lead=1e", "simulate_tarniv: --lead=1e: expecting a finite number\n", {}},
      {"--lead=--1", "simulate_tarniv: --lead=--1: expecting a finite number\n", {}},
      {"--nights=0x1", "simulate_tarniv: --nights=0x1: \"0x1" + kNightsList, {}},
      {"--nights=0, 1", "simulate_tarniv: --nights=0, 1: \" 1" + kNightsList, {}},
      {"--nights=0,infinity", "simulate_tarniv: --nights=0,infinity: \"infinity" + kNightsList, {}},
      // Accepted, as written.
      {"--filter=V", "", {}},
      {"--filter=R", "", {"--filter=R"}},
      {"--filter=z", "", {"--filter=z"}},
      {"--nights=0,1,15,30", "", {}},
      {"--nights=1", "", {"--nights=1.0"}},
      {"--nights=1e0,15", "", {"--nights=1,15"}},
      {"--noise=1e-1", "", {"--noise=0.1"}},
      {"--per-night=03", "", {"--per-night=3"}},
      {"--lead=+15", "", {}},
      {"--lead=15.", "", {}},
      {"--lead=1.5E1", "", {}},
      {"--lead=1.5d1", "", {}},
      {"--lead=-1", "", {"--lead=-1.0"}},
      {"--gap=.02", "", {}},
      {"--gap=2e-2", "", {}},
      {"--nights=+0,1.,1.5e+1,30", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.flag + "'");
    const ChildResult r = simulate(kMainBelt, {c.flag});
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.refusal);
      EXPECT_EQ(r.out, "");
      continue;
    }
    const ChildResult p = simulate(kMainBelt, c.plain);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, p.out);
    if (c.flag.rfind("--filter=", 0) == 0) {
      EXPECT_NE(r.out.find(" " + c.flag.substr(9) + " 568 sim\n"), std::string::npos) << r.out;
    }
  }
}

// What is accepted tarniv reads: no noise and the largest, in both layouts,
// and the largest at the pole, where noise carries places past it (they lie
// beyond it, twelve hours round; before, right ascensions beyond 360 degrees
// were written).
TEST_F(SimulateTarnivLimits, AcceptedNoiseIsReadByTarniv) {
  struct Case {
    const char* name;
    const char* truths;
    std::vector<std::string> flags;
  } cases[] = {
      {"no noise", kMainBelt, {"--noise=0"}},
      {"largest noise", kMainBelt, {"--noise=3600"}},
      {"largest noise, layout B", kMainBelt, {"--noise=3600", "--layout=B"}},
      {"pole without noise", kPolar, {}},
      {"largest noise at the pole", kPolar, {"--noise=3600"}},
      {"largest noise at the pole, another seed", kPolar, {"--noise=3600", "--seed=5", "--per-night=10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult s = simulate(c.truths, c.flags);
    ASSERT_EQ(s.status, 0) << s.err;
    std::istringstream lines(s.out);
    std::string l;
    const bool layout_b = c.flags.size() > 1 && c.flags[1] == "--layout=B";
    while (std::getline(lines, l)) {
      std::istringstream f(l);
      std::string des, des2, kind;
      double mjd = 0, ra = -1, dec = -99;
      if (layout_b)
        f >> des >> mjd >> ra >> dec;
      else
        f >> des >> des2 >> mjd >> kind >> ra >> dec;
      EXPECT_GE(ra, 0.0) << l;
      EXPECT_LT(ra, 360.0) << l;
      EXPECT_LE(std::fabs(dec), 90.0) << l;
    }
    const ChildResult t =
        testsupport::run_program(kTarniv, {"-nocalc", "-logfile"}, dir.path(), {"TARNIV_DATA=" + kDe405}, s.out);
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, "");
    const std::string log = slurp(dir.path() + "/LogFile.txt");
    EXPECT_EQ(log.substr(0, log.find('\n')), "Number of objects examined  =         1");
  }
}

}  // namespace
