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

std::string slurp(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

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
