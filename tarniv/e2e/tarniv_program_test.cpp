// Whole-program tests of tarniv: orbits of simulated observations of real asteroid
// and comet orbits, grouping and per-run files, stops and their exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "folder_swap.hpp"
#include "temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildResult;
using testsupport::shell_quote;
using testsupport::TempDir;

const std::string kTarniv = NV_BIN_DIR "/tarniv";
const std::string kSimulate = NV_BIN_DIR "/simulate_tarniv";
const std::string kDe405 = NV_DATA_DIR "/de405.bin";
const std::string kData = NV_SOURCE_DIR "/tarniv/e2e/data";

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

using testsupport::slurp;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

// Runs a shell command line (for redirections and limits) in cwd; each path in it
// goes through shell_quote.
ChildResult shell(const std::string& command, const std::string& cwd, const std::string& input = "",
                  const std::vector<std::string>& env = {"TARNIV_DATA=" + kDe405}) {
  return testsupport::run_program("/bin/sh", {"-c", command}, cwd, env, input);
}

using testsupport::entries;

ChildResult tarniv(const std::vector<std::string>& args, const std::string& input, const std::string& cwd,
                   const std::vector<std::string>& env = {"TARNIV_DATA=" + kDe405}) {
  return testsupport::run_program(kTarniv, args, cwd, env, input);
}

const char* const kOneTruth =
    "106 2.673500875864 0.159369638315 4.575816348 61.997053296 331.397785208 2459386.27350525 7.65\n";

struct Truth {
  double q, e, i, node, w, tp, h;
};

std::map<std::string, Truth> read_truths(const std::string& path) {
  std::map<std::string, Truth> m;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string des;
    Truth t{};
    ls >> des >> t.q >> t.e >> t.i >> t.node >> t.w >> t.tp >> t.h;
    m[des] = t;
  }
  return m;
}

// One raw solution line (columns as the raw record lays them out).
struct RawOrbit {
  std::string des;
  double q, e, i, node, w, h, rms;
};

double col(const std::string& l, int first, int last) {
  return std::atof(l.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1)).c_str());
}

std::map<std::string, RawOrbit> read_raw(const std::string& out) {
  std::map<std::string, RawOrbit> m;
  for (const std::string& l : lines_of(out)) {
    if (l.size() < 129) continue;
    RawOrbit o;
    o.des = l.substr(0, 12);
    o.des.erase(o.des.find_last_not_of(' ') + 1);
    o.q = col(l, 24, 38);
    o.e = col(l, 39, 53);
    o.i = col(l, 54, 65);
    o.node = col(l, 66, 77);
    o.w = col(l, 78, 89);
    o.h = col(l, 108, 114);
    o.rms = col(l, 123, 129);
    m[o.des] = o;
  }
  return m;
}

double angle_diff(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

std::string simulate(const std::string& truths, const std::vector<std::string>& opts) {
  std::vector<std::string> args{kDe405, truths};
  args.insert(args.end(), opts.begin(), opts.end());
  const ChildResult r = testsupport::run_program(kSimulate, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

class TarnivProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!exists(kTarniv)) GTEST_SKIP() << "needs " << kTarniv;
  }
};

class TarnivWithData : public TarnivProgram {
 protected:
  void SetUp() override {
    TarnivProgram::SetUp();
    if (IsSkipped()) return;
    if (!exists(kDe405)) GTEST_SKIP() << "needs " << kDe405 << " (scripts/make-data.sh)";
    if (!exists(kSimulate)) GTEST_SKIP() << "needs " << kSimulate;
  }
};

// Noise-free observations over 30 days of every class: the printed orbit is the truth.
TEST_F(TarnivWithData, NoiseFreeOrbitsOfEveryClass) {
  const std::string truths = kData + "/truths_classes.txt";
  const auto want = read_truths(truths);
  ASSERT_GE(want.size(), 14u);
  const std::string stream = simulate(truths, {"--nights=0,1,15,30", "--per-night=3"});
  TempDir dir;
  const ChildResult r = tarniv({"-oformat=raw"}, stream, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto got = read_raw(r.out);
  for (const auto& [des, t] : want) {
    SCOPED_TRACE(des);
    const auto it = got.find(des);
    ASSERT_NE(it, got.end()) << "no orbit written";
    const RawOrbit& o = it->second;
    EXPECT_LE(o.rms, 0.01) << "RMS, arcsec";
    EXPECT_NEAR(o.h, t.h, 0.02) << "H, mag";
    EXPECT_NEAR(o.q, t.q, 1e-3 * t.q) << "q, au";
    EXPECT_NEAR(o.e, t.e, 1e-3 * t.e) << "e";
    EXPECT_LE(angle_diff(o.i, t.i), 0.05) << "inclination, degrees";
    EXPECT_LE(angle_diff(o.node, t.node), 0.05) << "node, degrees";
    EXPECT_LE(angle_diff(o.w, t.w), 0.05) << "argument of perihelion, degrees";
  }
}

// 0.1 arcsec of noise: residuals of the noise's size, orbits for nearly every object.
TEST_F(TarnivWithData, MainBeltWithNoise) {
  const std::string truths = kData + "/truths_mainbelt.txt";
  const auto want = read_truths(truths);
  ASSERT_EQ(want.size(), 20u);
  const std::string stream = simulate(truths, {"--nights=0,1,15,30", "--per-night=3", "--noise=0.1", "--seed=7"});
  TempDir dir;
  const ChildResult r = tarniv({"-oformat=raw"}, stream, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto got = read_raw(r.out);
  int found = 0;
  for (const auto& [des, t] : want) {
    SCOPED_TRACE(des);
    const auto it = got.find(des);
    if (it == got.end()) continue;
    ++found;
    EXPECT_GE(it->second.rms, 0.05) << "RMS, arcsec";
    EXPECT_LE(it->second.rms, 0.2) << "RMS, arcsec";
    EXPECT_NEAR(it->second.q, t.q, 0.01 * t.q) << "q, au";
  }
  EXPECT_GE(found, 18) << "orbits for at least 90% of the objects";
}

// The fixed-column orbit line of one object in layout B input, and its rank.
TEST_F(TarnivWithData, OrbitLineFromLayoutB) {
  TempDir dir;
  const std::string truths = dir.write("t.txt", "106 2.673500875864 0.159369638315 4.575816348 61.997053296 "
                                                "331.397785208 2459386.27350525 7.65\n");
  const std::string stream = simulate(truths, {"--layout=B", "--nights=0,1,15,30", "--per-night=3"});
  const ChildResult r = tarniv({}, stream, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  const std::string& l = out[0];
  //         1234567890123456789012345678901234567890
  EXPECT_EQ(l.substr(0, 17), "106          COM ");
  EXPECT_NEAR(col(l, 18, 32), 2.6735009, 1e-5) << "q, au";
  EXPECT_EQ(l.substr(115, 7), "      1") << "rank";
  EXPECT_EQ(l.substr(122), " 6 -1 TAR-NIV");
}

// Grouping: a two-line object, comments and a blank line inside an object, a
// repeated designation and an object within half a day; counts and files.
TEST_F(TarnivWithData, GroupingCountsAndRunFiles) {
  const std::string stream =
      "AA1 AA1 60000.1 C 10.0 5.0 20.0 V 568 x\n"
      "AA1 AA1 60001.1 C 10.1 5.0 20.0 V 568 x\n"
      "BB2 BB2 60000.1 C 20.0 5.0 20.0 V 568 x\n"
      "! a comment inside an object\n"
      "BB2 BB2 60001.1 C 20.1 5.0 20.0 V 568 x\n"
      "\n"
      "BB2\tBB2 60002.1 C 20.2 5.0 20.0 V 568 x\n"
      "BB2 BB2 60003.1 C 20.3 5.0 20.0 V 568 x\n"
      "CC3 CC3 60000.1 C 30.0 5.0 20.0 V 568 x\n"
      "CC3 CC3 60002.1 C 30.1 5.0 20.0 V 568 x\n"
      "CC3 CC3 60004.1 C 30.2 5.0 20.0 V 568 x\n"
      "BB2 BB2 60010.1 C 21.0 5.0 20.0 V 568 x\n"
      "BB2 BB2 60011.1 C 21.1 5.0 20.0 V 568 x\n"
      "BB2 BB2 60012.1 C 21.2 5.0 20.0 V 568 x\n"
      "DD4 DD4 60000.1 C 40.0 5.0 20.0 V 568 x\n"
      "DD4 DD4 60000.2 C 40.1 5.0 20.0 V 568 x\n"
      "DD4 DD4 60000.3 C 40.2 5.0 20.0 V 568 x\n";
  TempDir dir;
  const ChildResult r = tarniv({"-nocalc", "-statfiles", "-running", "-done", "-runname=NAME"}, stream, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string dropped = "2 observation lines of 1 object with fewer than 3 lines were dropped unexamined; "
                              "the first: standard input line 1: \"AA1 AA1 60000.1 C 10.0 5.0 20.0 V 568 x\"";
  EXPECT_EQ(r.err, dropped + "\n");
  const auto log = lines_of(slurp(dir.path() + "/LogFile.NAME"));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "Number of objects examined  =         4");
  EXPECT_EQ(log[1], "Number of insuff-obs objs   =         1");
  EXPECT_EQ(log[2].substr(0, 11), "CPU time = ");
  EXPECT_EQ(log[3], dropped);
  EXPECT_FALSE(exists(dir.path() + "/running.NAME")) << "running marker removed";
  EXPECT_TRUE(exists(dir.path() + "/done.NAME"));
  EXPECT_EQ(slurp(dir.path() + "/done.NAME"), "");
  EXPECT_EQ(slurp(dir.path() + "/ZeroSol.NAME"), "");
  EXPECT_EQ(slurp(dir.path() + "/MSolution.NAME"), "");
  EXPECT_FALSE(exists(dir.path() + "/BadH.NAME"));
  EXPECT_FALSE(exists(dir.path() + "/LogFile.txt"));

  // The bad-H file stays, the running marker goes.
  const ChildResult b = tarniv({"-nocalc", "-running", "-badh"}, stream, dir.path());
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(exists(dir.path() + "/BadH.txt"));
  EXPECT_FALSE(exists(dir.path() + "/running.txt"));
}

// Objects of fewer than 3 lines are dropped, never without a word: the count of
// their lines and of the objects, and the first line, on standard error and (when a
// log is asked for) in the log, also when no object is left to examine.
TEST_F(TarnivWithData, ShortObjectsDroppedAreReported) {
  TempDir dir;
  const std::string truths = dir.write("t.txt", "105 1.950734997508 0.178173887206 21.454965575 188.221134657 "
                                                "57.193165775 2459319.57687675 8.81\n" + std::string(kOneTruth));
  const std::string stream = simulate(truths, {"--nights=0,1,15,30", "--per-night=3"});
  const auto lines = lines_of(stream);
  ASSERT_EQ(lines.size(), 24u);
  // The two objects' lines taken in turn: 24 objects of one line each.
  std::string interleaved;
  for (std::size_t i = 0; i < 12; ++i) interleaved += lines[i] + "\n" + lines[i + 12] + "\n";
  const std::string all_dropped = "24 observation lines of 24 objects with fewer than 3 lines were dropped "
                                  "unexamined; the first: standard input line 1: \"" + lines[0] + "\"";
  // One line of an object before the other's whole run of lines, two after it (a
  // comment line between the two), then one more of the other.
  std::string mixed = lines[12] + "\n";
  for (std::size_t i = 0; i < 12; ++i) mixed += lines[i] + "\n";
  mixed += lines[13] + "\n! comment\n" + lines[14] + "\n" + lines[0] + "\n";
  const std::string some_dropped = "4 observation lines of 3 objects with fewer than 3 lines were dropped "
                                   "unexamined; the first: standard input line 1: \"" + lines[12] + "\"";
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string input;
    std::string err;        // the whole of standard error
    std::size_t orbits;     // orbit lines written
    const char* examined;   // first line of the log, or "" for no log
  } cases[] = {
      {"interleaved, with a log", {"-logfile", "-runname=a"}, interleaved, all_dropped, 0,
       "Number of objects examined  =         0"},
      {"interleaved, without a log", {"-runname=b"}, interleaved, all_dropped, 0, ""},
      {"short objects around a whole one", {"-logfile", "-runname=c"}, mixed, some_dropped, 1,
       "Number of objects examined  =         1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = tarniv(c.flags, c.input, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(lines_of(r.out).size(), c.orbits) << r.out;
    const std::string log = dir.path() + "/LogFile." + c.flags.back().substr(9);
    if (*c.examined == '\0') {
      EXPECT_FALSE(exists(log));
      continue;
    }
    const auto l = lines_of(slurp(log));
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l.front(), c.examined);
    EXPECT_EQ(l.back(), c.err) << "the log's last line";
  }
}

// A run name longer than the per-run file names hold is refused before any file is
// made or touched; a name of 32 characters is used whole.
TEST_F(TarnivWithData, LongRunNameIsRefused) {
  TempDir dir;
  const std::string obs = dir.write("obs.txt", simulate(dir.write("t.txt", kOneTruth), {}));
  const std::string name = "survey_2026_12_14_field_north_A1";
  const ChildResult first = shell("exec " + shell_quote(kTarniv) + " -logfile -statfiles -done -runname=" + name + " < obs.txt",
                                  dir.path());
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string log = slurp(dir.path() + "/LogFile." + name);
  EXPECT_EQ(lines_of(log).at(0), "Number of objects examined  =         1");
  const auto before = entries(dir.path());
  for (const std::string& flags : {std::string("-logfile -statfiles -badh -done -running"), std::string("-help")}) {
    SCOPED_TRACE(flags);
    const ChildResult retry =
        shell("exec " + shell_quote(kTarniv) + " " + flags + " -runname=" + name + "_retry < /dev/null", dir.path());
    EXPECT_EQ(retry.status, 1);
    EXPECT_EQ(retry.out, "");
    EXPECT_EQ(retry.err, "Run name too long: -runname=" + name +
                             "_retry has 38 characters, at most 32 are allowed (it names the per-run files)\n");
    EXPECT_EQ(entries(dir.path()), before) << "no file made or removed";
    EXPECT_EQ(slurp(dir.path() + "/LogFile." + name), log) << "the other run's log untouched";
  }
}

// -oneobject groups every line; -quitnum stops after that many objects examined.
TEST_F(TarnivWithData, OneObjectAndQuitNumber) {
  const std::string stream =
      "AA1 AA1 60000.1 C 10.0 5.0 20.0 V 568 x\n"
      "BB2 BB2 60001.1 C 10.1 5.0 20.0 V 568 x\n"
      "CC3 CC3 60002.1 C 10.2 5.0 20.0 V 568 x\n"
      "DD4 DD4 60000.1 C 10.0 5.0 20.0 V 568 x\n"
      "DD4 DD4 60001.1 C 10.1 5.0 20.0 V 568 x\n"
      "DD4 DD4 60002.1 C 10.2 5.0 20.0 V 568 x\n";
  TempDir dir;
  const std::vector<std::string> env{"TARNIV_DATA=" + kDe405};
  struct Case {
    std::vector<std::string> flags;
    const char* examined;
  } cases[] = {{{"-nocalc"}, "Number of objects examined  =         1"},
               {{"-nocalc", "-oneobj"}, "Number of objects examined  =         1"},
               {{"-nocalc", "-quitnum=0"}, "Number of objects examined  =         1"},
               {{"-nocalc", "-quitnum=x"}, "Number of objects examined  =         1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.back());
    const ChildResult r = tarniv(c.flags, stream, dir.path(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), c.examined);
  }
  // Two objects of three lines: -quitnum=1 examines only the first.
  const std::string two = stream.substr(stream.find("DD4")) + "EE5 EE5 60000.1 C 10.0 5.0 20.0 V 568 x\n"
                          "EE5 EE5 60001.1 C 10.1 5.0 20.0 V 568 x\nEE5 EE5 60002.1 C 10.2 5.0 20.0 V 568 x\n";
  ChildResult r = tarniv({"-nocalc"}, two, dir.path(), env);
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         2");
  r = tarniv({"-nocalc", "-quitnum=1"}, two, dir.path(), env);
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         1");
}

// Every stop: its message, its exit status, and no running marker left behind.
TEST_F(TarnivProgram, StopsAndExitStatuses) {
  TempDir dir;
  const std::string de = dir.write("de.bin", "x");
  const std::string help = dir.write("help.txt", "tarniv help   \nsecond line\n");
  const std::string config = dir.write("bad.cfg", "MAXRMS=abc\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string input;
    int status;
    std::string out, err;
  } cases[] = {
      {"version", {"-version", "-running"}, {}, "", 0, "", "tarniv Version 17.5 (Compiled 2008 Oct. 17, QX)\n"},
      {"help", {"-running", "-help", "-helpfile=" + help}, {}, "", 0, " tarniv help\n second line\n", "Quitting...\n"},
      // No help to give: an error stop, its file named after the stop message.
      {"help file missing",
       {"-running", "-help", "-helpfile=" + dir.path() + "/none"},
       {},
       "",
       1,
       " Help file not found.\n Define TARNIV_HELP environment variable or use -helpfile flag\n",
       "Quitting...\nHelp file " + dir.path() + "/none cannot be read: No such file or directory\n"},
      {"help file a folder",
       {"-running", "-help", "-helpfile=" + dir.path()},
       {},
       "",
       1,
       "",
       "Quitting...\nHelp file " + dir.path() + " cannot be read: Is a directory\n"},
      {"help file not named",
       {"-help"},
       {"TARNIV_HELP="},
       "",
       1,
       " Help file not found.\n Define TARNIV_HELP environment variable or use -helpfile flag\n",
       "Quitting...\nNo help file named (TARNIV_HELP, -helpfile= or HELPFILE)\n"},
      {"run name too long", {"-running", "-runname=abcdefghijabcdefghijabcdefghijabc"}, {}, "", 1, "",
       "Run name too long: -runname=abcdefghijabcdefghijabcdefghijabc has 33 characters, at most 32 are allowed "
       "(it names the per-run files)\n"},
      {"unknown flag", {"-running", "-oformat"}, {}, "", 1, " Unrecognized flag -oformat\n", "Quitting\n"},
      {"unknown keyed flag", {"-colour=red"}, {}, "", 1, " Unrecognized flag -colour=\n", "Quitting\n"},
      {"contradictory", {"-running", "-all", "-onesol"}, {"TARNIV_DATA=" + de}, "", 1, "",
       "Quitting - Contradictory flags: -all -onesol\n"},
      {"no ephemeris", {"-running"}, {"TARNIV_DATA="}, "", 1, "",
       "Environment variable TARNIV_DATA (pointer to DE405 file) not set!\n"},
      {"missing ephemeris", {"-running"}, {"TARNIV_DATA=" + dir.path() + "/none"}, "", 1, "",
       "Pointer to DE405 file (TARNIV_DATA or -defile) points to non-existant file!\n"},
      {"damaged ephemeris", {"-running"}, {"TARNIV_DATA=" + de}, "", 1, "",
       "DE405 file " + de + ": shorter than its two header records\n"},
      {"missing configuration", {"-running", "-config=" + dir.path() + "/none"}, {"TARNIV_DATA=" + de}, "", 1, "",
       "Specified configuration does not exist!\n"},
      {"configuration number", {"-config=" + config}, {"TARNIV_DATA=" + de}, "", 1, "",
       "Configuration file " + config + " line 1: \"abc\" is not a number\n"},
      {"unknown layout", {"-running", "-nocalc"}, {"TARNIV_DATA=" + kDe405},
       "X1 abc 10 5 20 V 568 n\nX1 abc 10 5 20 V 568 n\nX1 abc 10 5 20 V 568 n\n", 1, "",
       "Don't recognize observation format!\n"
       "standard input line 1: \"X1 abc 10 5 20 V 568 n\": layout A: 8 fields where 9 are needed; "
       "layout B: field 2 (modified Julian date) \"abc\" is not a number\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env.size() == 1 && c.env[0] == "TARNIV_DATA=" + kDe405 && !exists(kDe405)) continue;
    const ChildResult r = testsupport::run_program(kTarniv, c.args, dir.path(), c.env, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists(dir.path() + "/running.txt")) << "running marker left behind";
  }
}

// An observation outside the ephemeris file's span: the object is skipped with a
// message, and the run goes on with the next object. Blank lines and objects of
// more than 100 lines do no harm.
TEST_F(TarnivWithData, OutsideEphemerisLongObjectsAndBlankLines) {
  TempDir dir;
  const std::string truths = dir.write("t.txt", "106 2.673500875864 0.159369638315 4.575816348 61.997053296 "
                                                "331.397785208 2459386.27350525 7.65\n");
  const std::string good = simulate(truths, {"--nights=0,1,15,30", "--per-night=3"});
  const std::string old =
      "OLD OLD 30000.1 C 10.0 5.0 20.0 V 568 x\nOLD OLD 30001.1 C 10.1 5.0 20.0 V 568 x\n"
      "OLD OLD 30002.1 C 10.2 5.0 20.0 V 568 x\n";
  const ChildResult r = tarniv({"-logfile"}, old + "\n   \n" + good, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("OLD: observation at JD 2430000.6"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("object skipped"), std::string::npos) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
  EXPECT_EQ(r.out.substr(0, 3), "106");

  // 120 lines of one object: the first 100 are kept, the rest reported.
  const std::string many = simulate(truths, {"--nights=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,"
                                             "24,25,26,27,28,29",
                                             "--per-night=4"});
  ASSERT_EQ(lines_of(many).size(), 120u);
  const ChildResult l = tarniv({"-oformat=raw"}, many, dir.path());
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.err.find("106: 20 observation lines beyond the first 100 ignored"), std::string::npos) << l.err;
  const auto got = read_raw(l.out);
  ASSERT_EQ(got.count("106"), 1u) << l.out;
  EXPECT_LE(got.at("106").rms, 0.01);
  EXPECT_EQ(lines_of(l.out).at(0).substr(129, 4), " 100") << "observations used";
}

// What the simulator cannot do is refused before any line is written, with
// the flag or the truth's line and the value: values that are not numbers,
// negative noise, gaps or windows, unknown layouts, more observations of an
// object than the fit programs take, and dates outside the DE405 file (a
// window of 1e308 days searched for ever).
TEST_F(TarnivWithData, SimulatorRefusesWhatItCannotDo) {
  TempDir dir;
  dir.write("t.txt", kOneTruth);
  const std::string run = shell_quote(kSimulate) + " " + shell_quote(kDe405) + " t.txt ";
  struct Case {
    const char* name;
    std::string flags;
    std::string err_start;  // the whole message when it ends with a newline
  };
  const std::string truth = "simulate_tarniv: t.txt line 1 (106): ";
  const Case cases[] = {
      {"window of 1e308 days", "--window=1e308",
       truth + "--window=1e+308 around JD 2460400.50000 reaches JD -5e+307 to 5e+307, outside the span of " + kDe405},
      {"window beyond the file", "--window=80000",
       truth + "--window=80000 around JD 2460400.50000 reaches JD 2420400.50000 to 2500400.50000, outside the "
               "span of " + kDe405},
      {"observations beyond the file", "--lead=1e6", truth + "observations from JD "},
      {"negative window", "--window=-1", "simulate_tarniv: --window=-1: expecting a number not below 0\n"},
      {"unknown layout", "--layout=C", "simulate_tarniv: --layout=C: expecting the layout A or B\n"},
      {"negative noise", "--noise=-1", "simulate_tarniv: --noise=-1: expecting a number not below 0\n"},
      {"negative gap", "--gap=-5", "simulate_tarniv: --gap=-5: expecting a number not below 0\n"},
      {"gap not a number", "--gap=abc", "simulate_tarniv: --gap=abc: expecting a number not below 0\n"},
      {"noise that overflows", "--noise=1e400", "simulate_tarniv: --noise=1e400: expecting a number not below 0\n"},
      {"night not a number", "--nights=0,x",
       "simulate_tarniv: --nights=0,x: \"x\" is not a finite number (expecting numbers separated by commas)\n"},
      {"negative seed", "--seed=-1", "simulate_tarniv: --seed=-1: expecting a whole number from 0 to "},
      {"more a night than the fit programs take", "--per-night=20001",
       "simulate_tarniv: --per-night=20001: expecting a whole number from 1 to 20000\n"},
      {"more in all than the fit programs take", "--nights=0,1,2 --per-night=8000",
       "simulate_tarniv: --nights and --per-night=8000 ask 24000 observations of each object, more than the 20000 "
       "the fit programs take\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = shell(run + c.flags, dir.path(), "", {});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.err_start.empty() && c.err_start.back() == '\n') {
      EXPECT_EQ(r.err, c.err_start);
    } else {
      EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
    }
  }
}

}  // namespace

namespace {

// A failed write ends the run with a message and status 1; the done marker is made
// only when everything else was written, and no output file replaces an older one
// with a part of itself.
TEST_F(TarnivWithData, FailedWritesEndTheRun) {
  TempDir dir;
  const std::string obs = dir.write("obs.txt", simulate(dir.write("t.txt", kOneTruth), {}));
  const std::string help = dir.write("help.txt", "tarniv help\n");
  const std::string t = shell_quote(kTarniv);
  struct Case {
    const char* name;
    std::string command;
    std::string err;   // the message
    const char* kept;  // file that must keep its old text, or ""
  } cases[] = {
      {"orbit lines to a full device", "exec " + t + " -done < obs.txt > /dev/full",
       "Cannot write standard output: No space left on device\n", ""},
      // A file may not grow past 512 bytes: the log is written in part.
      {"log on a full disk", "trap '' XFSZ; ulimit -f 1; exec " + t + " -logfile -done < obs.txt",
       "Cannot write LogFile.txt: File too large\n", "LogFile.txt"},
      {"help to a full device", "exec " + t + " -help -helpfile=help.txt > /dev/full",
       "Quitting...\nCannot write standard output: No space left on device\n", ""},
      {"version to a full device", "exec " + t + " -version 2> /dev/full", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.kept) dir.write(c.kept, "old text\n");
    const auto before = entries(dir.path());
    const ChildResult r = shell(c.command, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(entries(dir.path()), before) << "no done marker, no file left behind";
    if (*c.kept) {
      EXPECT_EQ(slurp(dir.path() + "/" + c.kept), "old text\n");
    }
  }
}

// An output of the run that is one of its inputs (by another name too) is refused
// before anything is written.
TEST_F(TarnivWithData, OutputsNeverOverwriteAnInput) {
  TempDir dir;
  const std::string text = simulate(dir.write("t.txt", kOneTruth), {});
  const std::string t = shell_quote(kTarniv);
  struct Case {
    const char* name;
    std::string setup;    // shell commands before the run
    std::string command;
    const char* input;    // the input file, unchanged afterwards
    std::string err;
  } cases[] = {
      {"log is the observations", "cp obs.txt LogFile.txt", t + " -logfile < LogFile.txt", "LogFile.txt",
       "Output file LogFile.txt is the input standard input (the same file): an input is never overwritten\n"},
      {"bad-H file is a link to the observations", "ln obs.txt BadH.w", t + " -badh -runname=w < obs.txt",
       "obs.txt",
       "Output file BadH.w is the input standard input (the same file): an input is never overwritten\n"},
      {"running marker is the observations", "cp obs.txt running.txt", t + " -running < running.txt",
       "running.txt",
       "Output file running.txt is the input standard input (the same file): an input is never overwritten\n"},
      // (The ephemeris is a stand-in of the run's folder: the outputs are refused before it is read.)
      {"done marker is a link to the ephemeris", "echo x > de.bin; ln -s de.bin done.txt",
       t + " -done -defile=de.bin < obs.txt", "de.bin",
       "Output file done.txt is the input de.bin (the same file): an input is never overwritten\n"},
      {"orbit lines appended to the observations", "", t + " < obs.txt >> obs.txt", "obs.txt",
       "Standard output is the input standard input (the same file): an input is never overwritten\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run;
    run.write("obs.txt", text);
    ASSERT_EQ(shell(c.setup, run.path()).status, 0);
    const ChildResult r = shell(c.command, run.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(slurp(run.path() + "/" + c.input), c.input == std::string("de.bin") ? "x\n" : text)
        << "the input is untouched";
  }
}

// Lines that cannot be observations are never passed over without a word: out of
// range values stop the run like malformed ones, with the line number, the text and
// the field; a line of an object too short to examine is reported and dropped; a
// line longer than the record length stops the run; a read failure is an error.
TEST_F(TarnivWithData, InputLinesThatAreNotObservations) {
  TempDir dir;
  const std::string a = "AA1 AA1 60000.1 C 10.0 5.0 20.0 V 568 x\nAA1 AA1 60001.1 C 10.1 5.0 20.0 V 568 x\n";
  struct Case {
    const char* name;
    std::string bad;  // third line of the object AA1 (line 3 of the input)
    std::string why;
  } cases[] = {
      {"right ascension of 400", "AA1 AA1 60002.1 C 400 5.0 20.0 V 568 x",
       "layout A: field 5 (right ascension) \"400\" is outside [0, 360) degrees"},
      {"right ascension of 360", "AA1 AA1 60002.1 C 360.0 5.0 20.0 V 568 x",
       "layout A: field 5 (right ascension) \"360.0\" is outside [0, 360) degrees"},
      {"negative right ascension", "AA1 AA1 60002.1 C -0.5 5.0 20.0 V 568 x",
       "layout A: field 5 (right ascension) \"-0.5\" is outside [0, 360) degrees"},
      {"declination of 95", "AA1 AA1 60002.1 C 10.2 95 20.0 V 568 x",
       "layout A: field 6 (declination) \"95\" is outside [-90, 90] degrees"},
      {"declination of -90.5", "AA1 AA1 60002.1 C 10.2 -90.5 20.0 V 568 x",
       "layout A: field 6 (declination) \"-90.5\" is outside [-90, 90] degrees"},
      {"date before year 0", "AA1 AA1 -700000 C 10.2 5.0 20.0 V 568 x",
       "layout A: field 3 (modified Julian date) \"-700000\" is before year 0 (MJD -678941)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = tarniv({"-nocalc"}, a + c.bad + "\n", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string head = "Don't recognize observation format!\nstandard input line 3: \"" + c.bad + "\": ";
    EXPECT_EQ(r.err.substr(0, std::min(r.err.size(), head.size())), head) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }

  // The limits themselves read.
  const ChildResult edge =
      tarniv({"-nocalc", "-logfile"}, a + "AA1 AA1 -678941 C 359.999 -90 20.0 V 568 x\n", dir.path());
  EXPECT_EQ(edge.status, 0) << edge.err;
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         1");

  // Short objects with lines that are not observations (binary bytes among them):
  // the first is reported, the others counted; the run goes on.
  const std::string b = "BB2 BB2 60000.1 C 10.0 5.0 20.0 V 568 x\nBB2 BB2 60001.1 C 10.1 5.0 20.0 V 568 x\n"
                        "BB2 BB2 60002.1 C 10.2 5.0 20.0 V 568 x\n";
  const ChildResult junk = tarniv({"-nocalc", "-logfile"},
                                  std::string("\x7f" "ELF\x02\x01 x\n", 10) + std::string("q\0r 1 2\n", 8) + b +
                                      "CC3 CC3 60000.1 C 10.0 95 20.0 V 568 x\n",
                                  dir.path());
  EXPECT_EQ(junk.status, 0) << junk.err;
  EXPECT_EQ(junk.err,
            "standard input line 1: \"\\x7FELF\\x02\\x01 x\": not an observation, dropped with its object of 1 line: "
            "layout A: 2 fields where 9 are needed; layout B: 2 fields where 7 are needed\n"
            "3 input lines were not observations; each was dropped with its object of fewer than 3 lines\n"
            "3 observation lines of 3 objects with fewer than 3 lines were dropped unexamined; the first: "
            "standard input line 1: \"\\x7FELF\\x02\\x01 x\"\n");
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         1");

  // A 300 MB line between two objects, under a memory limit of 200 MB: the run stops
  // at it with its line number and its first 255 characters. (The sanitizers'
  // runtime needs more address space than any limit leaves: there the line is
  // shorter and unlimited.)
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "", length = "30000000";
#else
  const std::string limit = "ulimit -v 200000; ", length = "300000000";
#endif
  const ChildResult longline =
      shell(limit + "{ printf '" + b + "'; head -c " + length + " /dev/zero | tr '\\000' x; echo; printf '" + a +
                "AA1 AA1 60002.1 C 10.2 5.0 20.0 V 568 x\\n'; } | " + shell_quote(kTarniv) + " -nocalc -logfile",
            dir.path());
  EXPECT_EQ(longline.status, 1) << longline.err.substr(0, 300);
  EXPECT_EQ(longline.err, "Observation line longer than the record length of 255 characters\n"
                          "standard input line 4: \"" + std::string(255, 'x') + "\"\n");

  // A sorted line without its trailing name, and a read failure.
  const ChildResult noname =
      tarniv({"-nocalc"}, "DD4 DD4 60002.1 C 10.0 5.0 20.0 V 568\n"
                              "DD4 DD4 60001.1 C 10.1 5.0 20.0 V 568 x\nDD4 DD4 60000.1 C 10.2 5.0 20.0 V 568 x\n",
             dir.path());
  EXPECT_EQ(noname.status, 1);
  EXPECT_EQ(noname.err, "Observation line does not read in the layout of the run (layout A, with the trailing name)\n"
                        "standard input line 1: \"DD4 DD4 60002.1 C 10.0 5.0 20.0 V 568\": 9 fields where 10 are "
                        "needed\n");
  const ChildResult dirin = shell("exec " + shell_quote(kTarniv) + " -nocalc < .", dir.path());
  EXPECT_EQ(dirin.status, 1);
  EXPECT_EQ(dirin.err, "Cannot read the observations: standard input after line 0: Is a directory\n");
}

// The simulator: its usage, unknown options refused as every tool refuses
// them (its name, the option, then the usage on standard error), no
// non-finite place written, and a failed write is a failed run.
TEST_F(TarnivWithData, SimulatorUsageAndFailures) {
  TempDir dir;
  const std::string truths = dir.write("t.txt", kOneTruth);
  const std::string bad = dir.write("bad.txt", "# q below zero\n106 -1 0.1 4.5 61.9 331.3 2459386.27 7.65\n");
  dir.write("inside.txt", "107 0.001 0.1 4.5 61.9 331.3 2459386.27 7.65\n");
  dir.write("steep.txt", "108 1.5 0.1 200 61.9 331.3 2459386.27 7.65\n");
  const std::string sim = shell_quote(kSimulate);
  const ChildResult help = shell(sim + " --help", dir.path(), "", {});
  const auto unknown = [&help](const std::string& option) {
    return "simulate_tarniv: unknown option '" + option + "'\n" + help.out;
  };
  struct Case {
    const char* name;
    std::string command;
    int status;
    std::string out_start, err;
  } cases[] = {
      {"help", sim + " --help", 0, "Usage: simulate_tarniv DE405FILE TRUTHS", ""},
      {"misspelt option", sim + " " + shell_quote(kDe405) + " t.txt --nigths=0,1", 1, "", unknown("--nigths=0,1")},
      {"unknown option first", sim + " --bogus-opt " + shell_quote(kDe405) + " t.txt", 1, "", unknown("--bogus-opt")},
      {"unknown option alone", sim + " --bogus-opt", 1, "", unknown("--bogus-opt")},
      {"unknown short option", sim + " -x " + shell_quote(kDe405) + " t.txt", 1, "", unknown("-x")},
      {"unknown option before --help", sim + " --version --help", 1, "", unknown("--version")},
      {"negative perihelion distance", sim + " " + shell_quote(kDe405) + " bad.txt", 1, "",
       "simulate_tarniv: bad.txt line 2 (106): q -1 au is not beyond the Sun's radius 0.00465 au\n"},
      {"perihelion inside the Sun", sim + " " + shell_quote(kDe405) + " inside.txt", 1, "",
       "simulate_tarniv: inside.txt line 1 (107): q 0.001 au is not beyond the Sun's radius 0.00465 au\n"},
      {"inclination of 200 degrees", sim + " " + shell_quote(kDe405) + " steep.txt", 1, "",
       "simulate_tarniv: steep.txt line 1 (108): inclination 200 degrees is not in [0, 180]\n"},
      {"full device", "exec " + sim + " " + shell_quote(kDe405) + " t.txt > /dev/full", 1, "",
       "simulate_tarniv: cannot write standard output: No space left on device\n"},
      {"output is the truths", "exec " + sim + " " + shell_quote(kDe405) + " t.txt >> t.txt", 1, "",
       "simulate_tarniv: standard output is the input t.txt (the same file): an input is never overwritten\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = shell(c.command, dir.path(), "", {});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
    if (c.out_start.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(slurp(truths), kOneTruth);
}

}  // namespace

namespace {

// What a folder holds: each name with its inode and its text (a link: "-> " and
// where it points), so that a file replaced by an identical one is seen too.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const std::string& n : entries(dir)) {
    const std::string p = dir + "/" + n;
    struct stat st {};
    ::lstat(p.c_str(), &st);
    m[n] = S_ISLNK(st.st_mode) ? "-> " + fs::read_symlink(p).string()
                               : std::to_string(st.st_ino) + ": " + slurp(p);
  }
  return m;
}

const std::string kAllRunFiles = "-logfile -statfiles -badh -done -running";

// A shell function ready: true once the run $a of the name run has made its
// running marker and opened its four run files (BadH, LogFile, MSolution,
// ZeroSol): four files of the run's folder, other than the marker and the
// redirections "in", "a.out" and "a.err", that /proc shows open in the process.
// Unnamed temporaries count as /proc names them ("DIR/#INODE (deleted)"), and so
// does any file the run opens there, so that a run that writes its files another
// way is seen ready too, rather than waited for without end.
std::string run_files_open(const std::string& run) {
  return "ready() { [ -e running." + run + " ] || return 1; d=$(pwd -P); "
         "n=$(for l in /proc/$a/fd/*; do readlink \"$l\"; done | grep -F \"$d/\" | "
         "grep -v -x -F -e \"$d/running." + run + "\" -e \"$d/in\" -e \"$d/a.out\" -e \"$d/a.err\" | "
         "LC_ALL=C sort -u | wc -l); [ $n -ge 4 ]; }; ";
}

// A run that stops leaves the files of the earlier run of its name as they were,
// except the earlier run's done marker, which goes when the new run starts; the
// next good run makes it again.
TEST_F(TarnivWithData, StoppedRunLeavesTheEarlierRunsFiles) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  const std::string unknown = "X1 abc 10 5 20 V 568 n\nX1 abc 10 5 20 V 568 n\nX1 abc 10 5 20 V 568 n\n";
  const std::string t = "exec " + shell_quote(kTarniv) + " " + kAllRunFiles + " -runname=k";
  struct Case {
    const char* name;
    std::string command;
    std::string err_start;
  } cases[] = {
      {"observation that reads in no layout", t + " < bad.txt", "Don't recognize observation format!\n"},
      {"unreadable observations", t + " < .", "Cannot read the observations: standard input after line 0"},
      {"damaged ephemeris", t + " -defile=de.bin < obs.txt", "DE405 file de.bin: shorter than its two header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("obs.txt", obs);
    dir.write("bad.txt", obs + unknown);
    dir.write("de.bin", "x");
    const ChildResult good = shell(t + " < obs.txt", dir.path());
    ASSERT_EQ(good.status, 0) << good.err;
    auto before = snapshot(dir.path());
    ASSERT_EQ(before.count("done.k"), 1u);
    ASSERT_NE(before.at("LogFile.k").find("Number of objects examined  =         1"), std::string::npos);

    const ChildResult r = shell(c.command, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
    before.erase("done.k");
    EXPECT_EQ(snapshot(dir.path()), before) << "the earlier run's files kept, its done marker gone";

    const ChildResult again = shell(t + " < obs.txt", dir.path());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(slurp(dir.path() + "/done.k"), "");
    EXPECT_FALSE(exists(dir.path() + "/running.k"));
  }
}

// An existing run file that the user may not write (another user's, mode 444, in a
// folder anyone may write), or the file a link as run file names, is refused
// before anything is written and kept; without one the same run succeeds.
TEST_F(TarnivWithData, RunFilesTheUserMayNotWriteAreKept) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  // The ordinary user reads a copy of the DE405 file: the build's may lie where it cannot
  // reach (a checkout under /root).
  TempDir data(0755);
  const std::string de405 = data.copy(kDe405, "de405.bin");
  const struct {
    const char* name;
    const char* file;    // nullptr: no protected file
    const char* link;    // the link to it as run file, or nullptr
    bool ordinary_user;
    int status;
  } cases[] = {
      {"no protected file", nullptr, nullptr, true, 0},
      {"log", "LogFile.r", nullptr, true, 1},
      {"zero-solution file", "ZeroSol.r", nullptr, true, 1},
      {"multiple-solution file", "MSolution.r", nullptr, true, 1},
      {"bad-H file", "BadH.r", nullptr, true, 1},
      {"done marker", "done.r", nullptr, true, 1},
      {"log a link to a protected file", "kept.txt", "LogFile.r", true, 1},
      {"done marker a link to a protected file", "kept.txt", "done.r", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    std::string locked;
    if (c.file) {
      locked = dir.write(c.file, "old\n");
      ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    }
    if (c.link) {
      ASSERT_EQ(::symlink(c.file, (dir.path() + "/" + c.link).c_str()), 0);
    }
    const auto before = entries(dir.path());
    const ChildResult r = testsupport::run_program(
        kTarniv, {"-logfile", "-statfiles", "-badh", "-done", "-running", "-runname=r"}, dir.path(),
        {"TARNIV_DATA=" + de405}, obs, c.ordinary_user);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.r")).at(0), "Number of objects examined  =         1");
      EXPECT_TRUE(exists(dir.path() + "/done.r"));
      continue;
    }
    const std::string named = c.link ? std::string(c.link) + " (the file " + locked + " it names)" : c.file;
    EXPECT_EQ(r.err, "Output file " + named + " cannot be written: Permission denied; it is kept as it was\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(dir.path()), before) << "nothing made, nothing removed";
    EXPECT_EQ(slurp(locked), "old\n");
    struct stat st {};
    ASSERT_EQ(::stat(locked.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
}

// Root may replace a run file of mode 444.
TEST_F(TarnivWithData, RootMayReplaceARunFileOfMode444) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: replacing a run file of mode 444";
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  TempDir dir;
  ASSERT_EQ(::chmod(dir.write("LogFile.r", "old\n").c_str(), 0444), 0);
  const ChildResult r = tarniv({"-logfile", "-statfiles", "-badh", "-done", "-running", "-runname=r"}, obs,
                               dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.r")).at(0), "Number of objects examined  =         1");
  EXPECT_TRUE(exists(dir.path() + "/done.r"));
}

// A run file that is a symbolic link to a file writes that file and stays a link,
// except the done marker: the earlier run's goes by its name (the link), and the
// file it named stays. A running marker that exists, a link among others, is never
// written through.
TEST_F(TarnivWithData, RunFileLinksWriteTheFilesTheyName) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  TempDir dir;
  dir.write("obs.txt", obs);
  ASSERT_TRUE(fs::create_directory(dir.path() + "/keep"));
  const char* const links[][2] = {{"LogFile.k", "keep/log.txt"},
                                  {"ZeroSol.k", "keep/zero.txt"},
                                  {"MSolution.k", "keep/mult.txt"},
                                  {"BadH.k", "keep/badh.txt"},
                                  {"done.k", "keep/done.txt"}};
  for (const auto& l : links) {
    dir.write(l[1], "old\n");
    ASSERT_EQ(::symlink(l[1], (dir.path() + "/" + l[0]).c_str()), 0);
  }
  const ChildResult r = shell("exec " + shell_quote(kTarniv) + " " + kAllRunFiles + " -runname=k < obs.txt", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& l : links) {
    SCOPED_TRACE(l[0]);
    const bool done = std::string(l[0]) == "done.k";
    struct stat st {};
    ASSERT_EQ(::lstat((dir.path() + "/" + l[0]).c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), !done) << "still a link, but the done marker";
    if (done) {
      EXPECT_EQ(slurp(dir.path() + "/" + l[1]), "old\n") << "the file the done marker named kept";
    } else {
      EXPECT_NE(slurp(dir.path() + "/" + l[1]), "old\n") << "the file it names written";
    }
  }
  EXPECT_EQ(lines_of(slurp(dir.path() + "/keep/log.txt")).at(0), "Number of objects examined  =         1");
  EXPECT_EQ(entries(dir.path() + "/keep"),
            (std::vector<std::string>{"badh.txt", "done.txt", "log.txt", "mult.txt", "zero.txt"}));

  // The running marker a link to a file, or a link to nothing: the run is refused,
  // the file untouched and nothing made through the link.
  for (const char* to : {"keep/log.txt", "keep/new.txt"}) {
    SCOPED_TRACE(to);
    ASSERT_EQ(::symlink(to, (dir.path() + "/running.v").c_str()), 0);
    const std::string log = slurp(dir.path() + "/keep/log.txt");
    const ChildResult v = shell("exec " + shell_quote(kTarniv) + " -running -runname=v < obs.txt", dir.path());
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err, "The running marker running.v exists: another run of this name is going, or one ended without "
                     "removing it. If no run of this name is going, remove running.v\n");
    EXPECT_EQ(slurp(dir.path() + "/keep/log.txt"), log);
    EXPECT_FALSE(exists(dir.path() + "/keep/new.txt"));
    ::unlink((dir.path() + "/running.v").c_str());
  }
}

// While a run goes on (it waits for its observations on a pipe), another run of
// its name that would write files of that name is refused and the earlier run's
// done marker is already gone; a run that writes no file of the name goes on. A
// signal ends the run with its temporary files and its own running marker removed,
// never another run's marker of the same name, and the earlier files kept.
TEST_F(TarnivWithData, RunningMarkerGuardsTheRunName) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  const std::string t = shell_quote(kTarniv);
  // Starts a run of the name s reading the pipe "in", and waits until it has made
  // its marker and opened its run files (or has ended).
  const std::string start =
      "mkfifo in; " + t + " " + kAllRunFiles + " -runname=s < in > a.out 2> a.err & a=$!; exec 3> in; " +
      run_files_open("s") + "while kill -0 $a 2> /dev/null && ! ready; do sleep 0.01; done; ";
  TempDir dir;
  dir.write("obs.txt", obs);
  dir.write("done.s", "");
  const ChildResult r = shell(
      start +
          "[ -e done.s ] && echo 'earlier done marker kept'; "
          "for f in '-logfile' '-running' '-done' '-statfiles' '-badh'; do " + t +
          " $f -runname=s < obs.txt > b.out 2> b.err; echo \"$f: $?\"; cat b.out b.err; done; " + t +
          " -runname=s < obs.txt > /dev/null; echo \"no run file: $?\"; "
          "cat obs.txt >&3; exec 3>&-; wait $a; echo \"first run: $?\"; rm in",
      dir.path());
  const std::string refused = "The running marker running.s exists: another run of this name is going, or one ended "
                              "without removing it. If no run of this name is going, remove running.s\n";
  EXPECT_EQ(r.out, "-logfile: 1\n" + refused + "-running: 1\n" + refused + "-done: 1\n" + refused +
                       "-statfiles: 1\n" + refused + "-badh: 1\n" + refused + "no run file: 0\nfirst run: 0\n")
      << r.err;
  // (Listed here, in byte order: a shell's listing follows the language setting.)
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"BadH.s", "LogFile.s", "MSolution.s", "ZeroSol.s", "a.err",
                                                           "a.out", "b.err", "b.out", "done.s", "obs.txt"}));
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.s")).at(0), "Number of objects examined  =         1");

  // (An interrupt is not sent: a job the shell starts in the background ignores it,
  // and the run keeps it ignored; SignalsEndTheRunCleanly sends it.)
  for (const char* sig : {"TERM"}) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(std::string(sig) + (replaced ? ", marker replaced by another run's" : ""));
      const auto kept = snapshot(dir.path());
      const ChildResult k =
          shell(start + (replaced ? "rm running.s; echo other > running.s; " : "") + "kill -" + sig +
                    " $a; wait $a; echo \"status $?\"; exec 3>&-; rm in",
                dir.path());
      EXPECT_EQ(k.out, std::string("status ") + (sig == std::string("TERM") ? "143" : "130") + "\n") << k.err;
      auto want = kept;
      want.erase("done.s");
      want.erase("a.err");
      want.erase("a.out");
      auto got = snapshot(dir.path());
      EXPECT_EQ(got.count("a.out"), 1u);
      got.erase("a.err");
      got.erase("a.out");
      if (replaced) {
        ASSERT_EQ(got.count("running.s"), 1u) << "another run's marker stays";
        EXPECT_EQ(got.at("running.s").substr(got.at("running.s").find(':')), ": other\n");
        got.erase("running.s");
        ::unlink((dir.path() + "/running.s").c_str());
      }
      EXPECT_EQ(got, want) << "no temporary file, no marker; the earlier files kept";
    }
  }
}

}  // namespace

namespace {

// Shell commands name the program "$PROG": no path is quoted into them.
ChildResult prog_shell(const std::string& command, const std::string& cwd, const std::string& input = "") {
  return shell(command, cwd, input, {"TARNIV_DATA=" + kDe405, "PROG=" + kTarniv});
}

// n observation lines of one object in layout A, a day apart, that -nocalc accepts.
std::string nocalc_object(const std::string& des, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += des + " " + des + " " + std::to_string(60000 + i) + ".1 C 10.0 5.0 20.0 V 568 x\n";
  return s;
}

// An object's identifier is its first word, ended by a blank or a comma, and is
// compared whole: commas between the fields, and identifiers that agree in their
// first 16 characters, give the orbits of the same observations written with
// short names and blanks (the designation field aside).
TEST_F(TarnivWithData, ObjectIdentifiersEndAtBlankOrCommaAndCompareWhole) {
  TempDir dir;
  const std::string truths[2] = {
      "104 2.638147191059 0.161527300028 2.789832317 41.659590425 31.661149971 2459062.13507695 8.52\n",
      "106 2.673500875864 0.159369638315 4.575816348 61.997053296 331.397785208 2459386.27350525 7.65\n"};
  // The two objects named n1 and n2, in the layout asked for.
  const auto stream = [&](const std::string& n1, const std::string& n2, const std::string& layout) {
    const std::string one = simulate(dir.write("t1.txt", n1 + truths[0].substr(3)), {"--layout=" + layout});
    const std::string two = simulate(dir.write("t2.txt", n2 + truths[1].substr(3)), {"--layout=" + layout});
    return one + two;
  };
  const auto commas = [](std::string s) {
    std::replace(s.begin(), s.end(), ' ', ',');
    return s;
  };
  const ChildResult ref = tarniv({}, stream("A1", "A2", "A"), dir.path());
  ASSERT_EQ(ref.status, 0) << ref.err;
  const auto want = lines_of(ref.out);
  ASSERT_EQ(want.size(), 2u) << ref.out;
  const std::string long1 = "ABCDEFGHIJKLMNOP1", long2 = "ABCDEFGHIJKLMNOP2";
  struct Case {
    const char* name;
    std::string input;
    bool long_ids;  // the designation field of both orbit lines is "ABCDEFGHIJKL"
  } cases[] = {
      {"commas, layout A", commas(stream("A1", "A2", "A")), false},
      {"commas, layout B", commas(stream("A1", "A2", "B")), false},
      {"identifiers alike in 16 characters", stream(long1, long2, "A"), true},
      {"identifiers alike in 16 characters, commas", commas(stream(long1, long2, "B")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = tarniv({"-logfile"}, c.input, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         2");
    const auto got = lines_of(r.out);
    ASSERT_EQ(got.size(), 2u) << r.out;
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(got[k].substr(0, 12), c.long_ids ? "ABCDEFGHIJKL" : want[k].substr(0, 12));
      EXPECT_EQ(got[k].substr(12), want[k].substr(12)) << "the same orbit";
    }
  }
}

// Standard output that is one of the files the run writes (by its name, a symbolic
// or a hard link) is refused before anything is written; a run file the run does
// not write may take the orbit lines.
TEST_F(TarnivWithData, StandardOutputIsNeverARunFile) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  struct Case {
    const char* name;
    std::string setup;    // shell commands before the run
    std::string command;  // the run, its standard output included
    std::string file;     // the run file named in the refusal, "" when the run goes on
  } cases[] = {
      {"log", "", "\"$PROG\" -logfile -runname=so < obs.txt > LogFile.so", "LogFile.so"},
      {"done marker", "", "\"$PROG\" -done -runname=so2 < obs.txt > done.so2", "done.so2"},
      {"running marker", "", "\"$PROG\" -running -runname=r < obs.txt > running.r", "running.r"},
      {"multiple-solution file", "", "\"$PROG\" -statfiles=mult < obs.txt > MSolution.txt", "MSolution.txt"},
      {"bad-H file", "", "\"$PROG\" -badh < obs.txt > BadH.txt", "BadH.txt"},
      {"zero-solution file by a symbolic link", "ln -s out.txt ZeroSol.z; ",
       "\"$PROG\" -statfiles=zero -runname=z < obs.txt > out.txt", "ZeroSol.z"},
      {"log by a hard link", ": > out.txt; ln out.txt LogFile.h; ", "\"$PROG\" -logfile -runname=h < obs.txt > out.txt",
       "LogFile.h"},
      {"log not written by the run", "", "\"$PROG\" -runname=so < obs.txt > LogFile.so", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("obs.txt", obs);
    // (The folder is listed here, in byte order: a shell's listing follows the
    // language setting.)
    ASSERT_EQ(prog_shell(c.setup + ":", dir.path()).status, 0);
    const std::vector<std::string> before = entries(dir.path());
    const ChildResult r = prog_shell(c.command + "; echo \"status $?\"", dir.path());
    const std::vector<std::string> after = entries(dir.path());
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out << r.err;
    const auto status = lines.begin();
    const std::string out_file = c.command.substr(c.command.rfind("> ") + 2);
    if (c.file.empty()) {
      EXPECT_EQ(*status, "status 0") << r.err;
      EXPECT_EQ(lines_of(slurp(dir.path() + "/" + out_file)).size(), 1u) << "the orbit line";
      continue;
    }
    EXPECT_EQ(*status, "status 1");
    EXPECT_EQ(r.err, "Standard output is the run file " + c.file +
                         " (the same file): the run would write over its own output\n");
    auto want = before;
    if (std::find(want.begin(), want.end(), out_file) == want.end()) want.push_back(out_file);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(after, want) << "no file made, none removed";
    EXPECT_EQ(slurp(dir.path() + "/" + out_file), "");
  }
}

// A signal that ends a run takes the running marker and the temporary run files
// with it, the run ends by that signal, and the next run of the name goes. An
// ignored signal stays ignored and the run completes: a hangup under nohup, an
// interrupt to a job the shell started in the background. The run waits for its
// observations on a pipe once it has made its marker and opened its four run
// files.
TEST_F(TarnivWithData, SignalsEndTheRunCleanly) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  const auto start = [](const std::string& launcher) {
    return "ulimit -c 0; mkfifo in; " + launcher + "\"$PROG\" " + kAllRunFiles +
           " -runname=r < in > a.out 2> a.err & a=$!; exec 3> in; " + run_files_open("r") +
           "while kill -0 $a 2> /dev/null && ! ready; do sleep 0.01; done; ";
  };
  const std::string goes_on = "cat obs.txt >&3; exec 3>&-; wait $a; echo \"status $?\"; rm in; ";
  const std::string ended = "wait $a; echo \"status $?\"; exec 3>&-; rm in; ";
  struct Case {
    const char* name;
    std::string command;
    const char* status;  // of the run
    bool completes;      // its orbit line and its files made
  } cases[] = {
      {"hangup ignored (nohup)", "trap '' HUP; " + start("") + "kill -HUP $a; " + goes_on, "status 0", true},
      {"interrupt ignored (a background job)", start("") + "kill -INT $a; " + goes_on, "status 0", true},
      {"interrupt", start("env --default-signal=INT ") + "kill -INT $a; " + ended, "status 130", false},
      {"CPU-time limit", start("") + "kill -XCPU $a; " + ended, "status 152", false},
      {"file-size limit", "ulimit -c 0; (ulimit -f 1; exec \"$PROG\" -debug -running -runname=r < obs.txt > a.out "
                          "2> a.err); echo \"status $?\"; ",
       "status 153", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("obs.txt", obs);
    const ChildResult r = prog_shell(c.command, dir.path());
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out << r.err;
    EXPECT_EQ(out[0], c.status) << r.err << slurp(dir.path() + "/a.err");
    // (Listed here, in byte order: a shell's listing follows the language setting.)
    const std::vector<std::string> files = entries(dir.path());
    if (c.completes) {
      EXPECT_EQ(files, (std::vector<std::string>{"BadH.r", "LogFile.r", "MSolution.r", "ZeroSol.r", "a.err", "a.out",
                                                 "done.r", "obs.txt"}));
      EXPECT_EQ(lines_of(slurp(dir.path() + "/a.out")).size(), 1u) << "the orbit line";
    } else {
      EXPECT_EQ(files, (std::vector<std::string>{"a.err", "a.out", "obs.txt"})) << "no marker, no temporary";
    }
    const ChildResult next = prog_shell("exec \"$PROG\" " + kAllRunFiles + " -runname=r < obs.txt", dir.path());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(lines_of(next.out).size(), 1u) << "the next run of the name goes";
  }
}

// Every line of an object is read for its layout, beyond the 100th too; only the
// first 100 are used, and the count of the others reaches the log.
TEST_F(TarnivWithData, LinesBeyondTheHundredthAreRead) {
  TempDir dir;
  const std::string bad = "OBJ OBJ 60049.1 C 400 5.0 20.0 V 568 x";
  struct Case {
    const char* name;
    int bad_line;  // line of the object that reads in no layout, 0 for none
  } cases[] = {{"all good", 0}, {"line 50 bad", 50}, {"line 150 bad", 150}, {"line 101 bad", 101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = lines_of(nocalc_object("OBJ", 160));
    if (c.bad_line > 0) lines[static_cast<std::size_t>(c.bad_line - 1)] = bad;
    std::string input;
    for (const std::string& l : lines) input += l + "\n";
    const ChildResult r = tarniv({"-nocalc", "-logfile"}, input, dir.path());
    if (c.bad_line > 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.substr(0, r.err.find(": layout")),
                "Don't recognize observation format!\nstandard input line " + std::to_string(c.bad_line) + ": \"" +
                    bad + "\"");
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "OBJ: 60 observation lines beyond the first 100 ignored\n");
    const auto log = lines_of(slurp(dir.path() + "/LogFile.txt"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front(), "Number of objects examined  =         1");
    EXPECT_EQ(log.back(), "60 observation lines beyond the first 100 of 1 object ignored; the first object: OBJ");
  }
}

// An observation line longer than the record length is refused with its line
// number, never cut; a line of the record length (with or without a carriage
// return) reads, and a comment may be longer.
TEST_F(TarnivWithData, ObservationLinesAtTheRecordLength) {
  TempDir dir;
  const std::string head = nocalc_object("R", 2);
  // The third line of the object, n characters: blanks before its trailing name.
  const auto third = [](std::size_t n) {
    const std::string l = "R R 60002.1 C 10.0 5.0 20.5 V 568";
    return l + std::string(n - l.size() - 4, ' ') + "name";
  };
  ASSERT_EQ(third(255).size(), 255u);
  struct Case {
    const char* name;
    std::string line;
    bool read;
  } cases[] = {
      {"255 characters", third(255), true},
      {"255 characters and a carriage return", third(255) + "\r", true},
      {"256 characters", third(256), false},
      {"a comment of 400 characters", "!" + std::string(399, 'c'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = tarniv({"-nocalc", "-logfile"}, head + c.line + "\n" + nocalc_object("R", 1), dir.path());
    if (c.read) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         1");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Observation line longer than the record length of 255 characters\nstandard input line 3: \"" +
                         c.line.substr(0, 255) + "\"\n");
  }
}

// The zero-solution file holds every object examined that got no orbit, whether
// given up after a pass, of too short a time spread or left without an orbit by
// every pass, each once; as many as the log's count of no-solution objects.
TEST_F(TarnivWithData, ZeroSolutionFileHoldsEveryObjectWithoutOrbit) {
  TempDir dir;
  const std::string good = simulate(dir.write("t.txt", kOneTruth), {});
  // Directions that no orbit fits, and three observations within half a day.
  const std::string input = "GARB GARB 60000.10 C 10.0 5.0 20.0 V 568 x\n"
                            "GARB GARB 60001.10 C 40.0 -20.0 20.0 V 568 x\n"
                            "GARB GARB 60005.10 C 15.0 30.0 20.0 V 568 x\n"
                            "GARB GARB 60010.10 C 70.0 0.0 20.0 V 568 x\n" +
                            good +
                            "SHORT SHORT 60000.1 C 40.0 5.0 20.0 V 568 x\n"
                            "SHORT SHORT 60000.2 C 40.1 5.0 20.0 V 568 x\n"
                            "SHORT SHORT 60000.3 C 40.2 5.0 20.0 V 568 x\n";
  for (const char* flag : {"-quitpass=9", "-quitpass=1", "-quitpass=4"}) {
    SCOPED_TRACE(flag);
    const ChildResult r = tarniv({"-statfiles", "-logfile", flag}, input, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_EQ(slurp(dir.path() + "/ZeroSol.txt"), "GARB        \nSHORT       \n");
    EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(2), "Number of no-soln objects   =         2");
  }
}

// Nothing reaches standard output before it is checked: a refused run (standard
// output one of the run files the command line names, or one of its inputs:
// the observations, the configuration file, the DE405 file, the help file, by
// the command line, the environment or the configuration file, whatever else it
// holds) leaves that file as it was, whatever it would have written first: the
// -debug line, the unrecognized-flag line (the arguments after it and the
// configuration count too), the help, the orbit lines.
TEST_F(TarnivWithData, StandardOutputIsCheckedBeforeItsFirstByte) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  const std::string run_file = "Standard output is the run file LogFile.so (the same file): the run would write over "
                               "its own output\n";
  const auto input = [](const std::string& name) {
    return "Standard output is the input " + name + " (the same file): an input is never overwritten\n";
  };
  struct Case {
    const char* name;
    std::string command;
    const char* file;  // standard output, unchanged by the run
    std::string err;
  } cases[] = {
      {"-debug onto the log", "\"$PROG\" -debug -logfile -runname=so < obs.txt >> LogFile.so", "LogFile.so", run_file},
      {"-debug onto the observations", "\"$PROG\" -debug < obs.txt >> obs.txt", "obs.txt", input("standard input")},
      {"-debug onto the configuration file", "\"$PROG\" -debug -config=c.cfg < obs.txt >> c.cfg", "c.cfg",
       input("c.cfg")},
      {"-debug onto the DE405 file", "\"$PROG\" -debug -defile=de.bin < obs.txt >> de.bin", "de.bin", input("de.bin")},
      {"-debug onto the DE405 file of TARNIV_DATA", "TARNIV_DATA=de.bin \"$PROG\" -debug < obs.txt >> de.bin",
       "de.bin", input("de.bin")},
      {"unrecognized flag onto the log", "\"$PROG\" -logfile -colour=red -runname=so < obs.txt >> LogFile.so",
       "LogFile.so", run_file},
      {"help onto the log", "\"$PROG\" -help -helpfile=h.txt -logfile -runname=so >> LogFile.so", "LogFile.so",
       run_file},
      {"help onto the help file", "\"$PROG\" -help -helpfile=h.txt >> h.txt", "h.txt", input("h.txt")},
      // The configuration names inputs too: it is read before the unrecognized-flag
      // line, wherever -config= stands.
      {"unrecognized flag onto the DEFILE of the configuration",
       "TARNIV_DATA= \"$PROG\" -config=cd.cfg -bogus < obs.txt >> de.bin", "de.bin", input("de.bin")},
      {"unrecognized flag onto the HELPFILE of the configuration", "\"$PROG\" -help -config=ch.cfg -bogus >> h.txt",
       "h.txt", input("h.txt")},
      {"unrecognized flag onto the DEFILE the configuration names by a link",
       "\"$PROG\" -bogus -config=cl.cfg < obs.txt >> de.bin", "de.bin", input("de.lnk")},
      // A value that is not a number before DEFILE: the quiet reading goes on to
      // the end; without the unrecognized flag the run stops at the value.
      {"unrecognized flag onto the DEFILE after a value that is not a number",
       "\"$PROG\" -config=cb.cfg -bogus < obs.txt >> de.bin", "de.bin", input("de.bin")},
      {"unrecognized flag over the first bytes of that DEFILE", "\"$PROG\" -config=cb.cfg -bogus < obs.txt 1<> de.bin",
       "de.bin", input("de.bin")},
      {"a value that is not a number stops the run", "\"$PROG\" -config=cb.cfg < obs.txt >> de.bin", "de.bin",
       "Configuration file cb.cfg line 1: \"abc\" is not a number\n"},
      // A named help file is an input without -help too.
      {"orbit lines onto the HELPFILE of the configuration", "\"$PROG\" -config=ch.cfg < obs.txt >> h.txt", "h.txt",
       input("h.txt")},
      {"orbit lines onto the help file of -helpfile=", "\"$PROG\" -helpfile=h.txt < obs.txt >> h.txt", "h.txt",
       input("h.txt")},
      {"orbit lines onto the help file of TARNIV_HELP", "TARNIV_HELP=h.txt \"$PROG\" < obs.txt >> h.txt", "h.txt",
       input("h.txt")},
      {"-debug onto the help file", "\"$PROG\" -debug -helpfile=h.txt < obs.txt >> h.txt", "h.txt", input("h.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("obs.txt", obs);
    dir.write("LogFile.so", "an earlier run's log\n");
    dir.write("c.cfg", "MAXRMS=0.1\n");
    dir.write("de.bin", "x\n");
    dir.write("h.txt", "help\n");
    dir.write("cd.cfg", "DEFILE=de.bin\n");
    dir.write("ch.cfg", "HELPFILE=h.txt\n");
    dir.write("cl.cfg", "DEFILE=de.lnk\n");
    dir.write("cb.cfg", "MAXRMS=abc\nDEFILE=de.bin\n");
    ASSERT_EQ(::symlink("de.bin", (dir.path() + "/de.lnk").c_str()), 0);
    const std::string before = slurp(dir.path() + "/" + c.file);
    const ChildResult r = prog_shell(c.command, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(slurp(dir.path() + "/" + c.file), before) << "not a byte written";
  }
  // Without standard output among them the same lines are written.
  TempDir dir;
  const ChildResult r = prog_shell("\"$PROG\" -logfile -colour=red -runname=so > out.txt", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(dir.path() + "/out.txt"), " Unrecognized flag -colour=\n");
}

// Only the files a run writes are its outputs: a run file the run does not write
// may be its input.
TEST_F(TarnivWithData, RunFileNotWrittenMayBeTheInput) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  TempDir dir;
  dir.write("LogFile.w", obs);
  const ChildResult r = prog_shell("exec \"$PROG\" -runname=w < LogFile.w", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(r.out).size(), 1u) << "the orbit line";
  EXPECT_EQ(slurp(dir.path() + "/LogFile.w"), obs);
}

// A line of the configuration file that sets nothing is named on standard error
// with its reason, and the run goes on: a blank line ends the reading before a
// setting, a key with a blank before it, a misspelt key.
TEST_F(TarnivWithData, ConfigurationLinesNotUsedAreNamedOnStandardError) {
  TempDir dir;
  dir.write("obs.txt", simulate(dir.write("t.txt", kOneTruth), {}));
  dir.write("c.cfg", "MAXDHV=1\n MAXMVRMS=0.1\nMAXRSM=0.5\n\nMAXRMS=0.0001\n");
  const ChildResult r = prog_shell("exec \"$PROG\" -config=c.cfg < obs.txt", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string known = " (known: MAXDHV, MAXRMS, MAXMVRMS, SUPPRMS, UNUSUALRMS, MAXTNOMOTION, DEFILE, HELPFILE";
  EXPECT_EQ(r.err, "Configuration file c.cfg line 2: \" MAXMVRMS=0.1\" not used: unknown key \" MAXMVRMS\"" + known +
                       "; a blank before a key is part of it)\n"
                       "Configuration file c.cfg line 3: \"MAXRSM=0.5\" not used: unknown key \"MAXRSM\"" + known +
                       ")\n"
                       "Configuration file c.cfg line 4: \"\" has no \"=\": it ends the reading of the file, the lines "
                       "after it are not read\n"
                       "Configuration file c.cfg line 5: \"MAXRMS=0.0001\" not read: the reading ended at line 4\n");
  EXPECT_EQ(lines_of(r.out).size(), 1u) << "the orbit line: MAXRMS keeps its default";
}

// The id of a process that has ended (a child, waited for).
long ended_pid() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return static_cast<long>(p);
}

// What a folder holds, through its subfolders: each path with its type, its
// permissions, its inode and its text (a link: where it points).
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string p = e.path().string();
    struct stat st {};
    ::lstat(p.c_str(), &st);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode));
    m[p.substr(dir.size() + 1)] = std::string(mode) + " " + std::to_string(st.st_ino) + ": " +
                                  (S_ISLNK(st.st_mode) ? "-> " + fs::read_symlink(p).string()
                                   : S_ISREG(st.st_mode) ? slurp(p)
                                                         : "");
  }
  return m;
}

// A run removes only what a run of its own made: a file whose name merely looks
// like a temporary's is the user's. A run of the name k leaves the log of the run
// named k.tmpPID-abcdef (PID a process that has ended) as it was, and every file
// and folder of a temporary-like shape beside its run files: of an older tarniv's
// temporary names, a hidden backup, folders of a marked folder's name without the
// mark or holding a user's file, a file of mode 000, a hard link.
TEST_F(TarnivWithData, RunRemovesOnlyWhatARunOfItsOwnMade) {
  const std::string dead = std::to_string(ended_pid());
  {
    SCOPED_TRACE("a run named like a temporary of k");
    TempDir dir;
    const std::string first = "k.tmp" + dead + "-abcdef";
    ASSERT_EQ(tarniv({"-logfile", "-runname=" + first}, "", dir.path()).status, 0);
    const auto made = snapshot(dir.path());
    ASSERT_EQ(made.count("LogFile." + first), 1u);
    const ChildResult r = tarniv({"-logfile", "-runname=k"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto after = snapshot(dir.path());
    EXPECT_EQ(after.erase("LogFile.k"), 1u);
    EXPECT_EQ(after, made) << "the first run's log byte-identical, the same file";
  }
  TempDir dir;
  dir.write("mine.txt", "the user's\n");
  const std::string owner = "tarniv process " + dead + "\n";
  const struct {
    std::string name;
    const char* kind;  // "file", "folder" (with the user's notes.txt), "empty folder", "link" (hard, to mine.txt)
    std::string text;  // of a file
  } cases[] = {
      {"LogFile.k.tmp" + dead + "-abcdef", "file", "the user's log\n"},
      {".LogFile.k.backup", "file", "a backup\n"},
      {".LogFile.k.tarniv-abcdef", "folder", ""},
      {".ZeroSol.k.tarniv-abc123", "empty folder", ""},
      {".done.k.tarniv-abc123", "file", owner},
      {"MSolution.k.tmp" + dead + "-abcdef", "folder", ""},
      {"ZeroSol.k.tmp" + dead + "-abcdef", "file", "mode 000\n"},
      {"BadH.k.tmp" + dead + "-abcdef", "link", ""},
      {"done.k.tmp" + dead + "-abcdef", "file", ""},
      {"running.k.tmp" + dead + "-abcdef", "file", owner},
  };
  for (const auto& c : cases) {
    const std::string p = dir.path() + "/" + c.name;
    const std::string kind = c.kind;
    if (kind == "file") dir.write(c.name, c.text);
    if (kind == "folder" || kind == "empty folder") {
      ASSERT_TRUE(fs::create_directory(p));
    }
    if (kind == "folder") dir.write(c.name + "/notes.txt", "mine\n");
    if (kind == "link") {
      ASSERT_EQ(::link((dir.path() + "/mine.txt").c_str(), p.c_str()), 0);
    }
  }
  ASSERT_EQ(::chmod((dir.path() + "/ZeroSol.k.tmp" + dead + "-abcdef").c_str(), 0), 0);
  // A folder marked as an ended run's, but holding a user's file besides.
  ASSERT_TRUE(fs::create_directory(dir.path() + "/.BadH.k.tarniv-abc123"));
  dir.write(".BadH.k.tarniv-abc123/owner", owner);
  dir.write(".BadH.k.tarniv-abc123/partial", "");
  dir.write(".BadH.k.tarniv-abc123/notes.txt", "mine\n");
  const auto before = tree(dir.path());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "replacing its files");
    const ChildResult r = prog_shell("exec \"$PROG\" " + kAllRunFiles + " -runname=k < /dev/null", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto after = tree(dir.path());
    for (const char* f : {"BadH.k", "LogFile.k", "MSolution.k", "ZeroSol.k", "done.k"})
      EXPECT_EQ(after.erase(f), 1u) << f;
    EXPECT_EQ(after, before) << "every file and folder of the user's kept as it was";
  }
}

// A run ended by SIGKILL (a hard CPU-time limit, the out-of-memory killer) removes
// nothing, and leaves nothing but its running marker: its run files were unnamed
// temporaries. The next run of the name, with the marker or without, removes the
// marker, says so, keeps every other file and goes on.
TEST_F(TarnivWithData, LeftoversOfARunEndedBySigkillAreRemoved) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  const std::string dead = std::to_string(ended_pid());
  struct Case {
    const char* name;
    std::string flags;                // of the next run
    std::vector<std::string> files;   // the run files it leaves
  } cases[] = {
      {"next run with the marker", kAllRunFiles, {"BadH.r", "LogFile.r", "MSolution.r", "ZeroSol.r", "done.r"}},
      {"next run without the marker", "-logfile", {"LogFile.r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("obs.txt", obs);
    // A user's file named as an older tarniv named its temporaries.
    const std::string user = "LogFile.r.tmp" + dead + "-abcdef";
    dir.write(user, "the user's\n");
    // The run waits for its observations on a pipe once it has made its marker and
    // opened its four run files, and is killed there.
    const ChildResult k = prog_shell(
        "ulimit -c 0; mkfifo in; \"$PROG\" " + kAllRunFiles + " -runname=r < in > a.out 2> a.err & a=$!; exec 3> in; " +
            run_files_open("r") + "while kill -0 $a 2> /dev/null && ! ready; do sleep 0.01; done; "
            "kill -KILL $a; wait $a; echo \"$? $a\"; exec 3>&-; rm in a.out a.err",
        dir.path());
    std::istringstream got(k.out);
    int status = 0;
    std::string pid;
    got >> status >> pid;
    ASSERT_EQ(status, 137) << k.out << k.err;
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{user, "obs.txt", "running.r"}))
        << "nothing but the marker left";
    EXPECT_EQ(slurp(dir.path() + "/running.r"), "tarniv process " + pid + "\n");

    const ChildResult next = prog_shell("exec \"$PROG\" " + c.flags + " -runname=r < obs.txt", dir.path());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(lines_of(next.out).size(), 1u) << "the orbit line";
    EXPECT_EQ(next.err, "Removed running.r: the running marker of tarniv process " + pid +
                            ", which ended without removing it\n");
    std::vector<std::string> want = c.files;
    want.insert(want.end(), {user, "obs.txt"});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(entries(dir.path()), want) << "no marker; the user's file kept";
    EXPECT_EQ(slurp(dir.path() + "/" + user), "the user's\n");
    EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.r")).at(0), "Number of objects examined  =         1");
  }
}

// Another user who may write the run's folder swaps each new marked folder of the
// log for a link to the folder V (of root's, holding an owner file and a partial
// file) the moment it appears, while root runs tarniv -logfile -runname=k over an
// existing log, again and again: V keeps its files, and LogFile.k is a whole log
// every time, the earlier one or the new one. A run that finds its folder replaced
// when it opens it stops with a message naming the folder, status 1.
TEST_F(TarnivWithData, SwappedMarkedFolderSteersNothing) {
  TempDir dir;
  TempDir side;
  const std::string v = side.path() + "/V";
  ASSERT_TRUE(fs::create_directory(v));
  ASSERT_TRUE(fs::create_directory(side.path() + "/moved"));
  side.write("V/owner", "tarniv process " + std::to_string(ended_pid()) + "\n");
  side.write("V/partial", "V's partial\n");
  const auto v_before = snapshot(v);
  ASSERT_EQ(tarniv({"-logfile", "-runname=k"}, "", dir.path()).status, 0);
  // A whole log: every line of the first run's but the CPU time, then that.
  auto whole = lines_of(slurp(dir.path() + "/LogFile.k"));
  ASSERT_GE(whole.size(), 2u);
  whole.pop_back();
  const auto is_whole = [&](const std::string& text) {
    auto l = lines_of(text);
    if (l.size() != whole.size() + 1 || l.back().rfind("CPU time =", 0) != 0) return false;
    l.pop_back();
    return l == whole && text.back() == '\n';
  };
  const std::string head = ".LogFile.k.tarniv-";
  testsupport::FolderSwapper swapper(
      dir.path(), [&](const std::string& n) { return n.rfind(head, 0) == 0; }, v, side.path() + "/moved");
  ASSERT_TRUE(swapper.watching());
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const ChildResult r = tarniv({"-logfile", "-runname=k"}, "", dir.path());
    if (r.status != 0) {
      EXPECT_EQ(r.status, 1);
      const std::string start = "Cannot put LogFile.k in place: the temporary folder " + head;
      const std::string end = " was replaced or moved while the run used it\n";
      EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
      EXPECT_EQ(r.err.size(), start.size() + 6 + end.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() < end.size() ? 0 : r.err.size() - end.size()), end) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(snapshot(v), v_before) << "V untouched";
    EXPECT_TRUE(is_whole(slurp(dir.path() + "/LogFile.k"))) << slurp(dir.path() + "/LogFile.k");
  }
  // The runs' own folders, wherever the other user put them, hold nothing.
  for (const std::string& n : entries(side.path() + "/moved")) {
    SCOPED_TRACE(n);
    EXPECT_EQ(entries(side.path() + "/moved/" + n), std::vector<std::string>{});
  }
  std::printf("%zu of 40 runs' folders swapped\n", swapper.swapped().size());
}

// A run removes nothing it cannot tell is its own: another user's marked folder or
// running marker (holding an ended run's text), or one whose process id has a
// leading zero (a run writes none). A marker kept refuses the run; a folder kept
// lets it go on. (Files of user 65534 are made by root only.)
TEST_F(TarnivWithData, MarkersItCannotTellAreItsOwnAreKept) {
  const std::string dead = std::to_string(ended_pid());
  const std::string refused = "The running marker running.k exists: another run of this name is going, or one ended "
                              "without removing it. If no run of this name is going, remove running.k\n";
  const struct {
    const char* name;
    bool root;               // needs root (chown)
    bool marker;             // running.k, else the folder .LogFile.k.tarniv-AAAAA1 with a partial file
    std::string text;        // of the marker or the owner file
    const char* flags;
    int status;
    std::string err;
  } cases[] = {
      {"another user's marked folder", true, false, "tarniv process " + dead + "\n", "-logfile", 0, ""},
      {"another user's running marker, -running", true, true, "tarniv process " + dead + "\n", "-running", 1, refused},
      {"another user's running marker, -logfile", true, true, "tarniv process " + dead + "\n", "-logfile", 1, refused},
      {"owner file with a leading zero", false, false, "tarniv process 0" + dead + "\n", "-logfile", 0, ""},
      {"running marker with a leading zero", false, true, "tarniv process 0" + dead + "\n", "-running", 1, refused},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    if (c.root && !root) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    std::vector<std::string> planted;
    if (c.marker) {
      planted = {"running.k"};
      dir.write("running.k", c.text);
    } else {
      planted = {".LogFile.k.tarniv-AAAAA1", ".LogFile.k.tarniv-AAAAA1/owner", ".LogFile.k.tarniv-AAAAA1/partial"};
      ASSERT_TRUE(fs::create_directory(dir.path() + "/" + planted[0]));
      dir.write(planted[1], c.text);
      dir.write(planted[2], "partial\n");
    }
    if (c.root) {
      for (const std::string& p : planted) ASSERT_EQ(::chown((dir.path() + "/" + p).c_str(), 65534, 65534), 0);
    }
    const auto before = tree(dir.path());
    const ChildResult r = prog_shell(std::string("exec \"$PROG\" ") + c.flags + " -runname=k < /dev/null", dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    auto after = tree(dir.path());
    EXPECT_EQ(after.erase("LogFile.k"), c.status == 0 ? 1u : 0u);
    EXPECT_EQ(after, before) << "what the run cannot tell is its own kept as it was";
  }
  if (!root) GTEST_SKIP() << "the rows of another user's files need root; the others passed";
}

// A run with -done removes the earlier run's marker by its name: a link done.k to
// a user's file goes, never that file, also when the run then stops (an
// observation line longer than the record length, status 1); the next run makes
// its marker as a new file of the name. A link to a device stays and is written
// in place.
TEST_F(TarnivWithData, DoneMarkerLinkNeverRemovesTheFileItNames) {
  const struct {
    const char* name;
    const char* to;  // what done.k links to
    bool link_kept;
  } cases[] = {
      {"a link to a user's file", "other/userfile", false},
      {"a link to a device", "/dev/null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(fs::create_directory(dir.path() + "/other"));
    dir.write("other/userfile", "the user's\n");
    dir.write("long.txt", std::string(300, '0') + "\n");
    ASSERT_EQ(::symlink(c.to, (dir.path() + "/done.k").c_str()), 0);
    const auto is_link = [&] {
      struct stat st {};
      return ::lstat((dir.path() + "/done.k").c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    const ChildResult stopped = prog_shell("exec \"$PROG\" -done -runname=k < long.txt", dir.path());
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err.substr(0, stopped.err.find('\n')),
              "Observation line longer than the record length of 255 characters");
    EXPECT_EQ(slurp(dir.path() + "/other/userfile"), "the user's\n");
    EXPECT_EQ(is_link(), c.link_kept);
    if (!c.link_kept) {
      EXPECT_FALSE(exists(dir.path() + "/done.k"));
    }
    const ChildResult next = prog_shell("exec \"$PROG\" -done -runname=k < /dev/null", dir.path());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(is_link(), c.link_kept);
    EXPECT_TRUE(exists(dir.path() + "/done.k"));
    EXPECT_EQ(slurp(dir.path() + "/other/userfile"), "the user's\n");
    EXPECT_EQ(entries(dir.path() + "/other"), std::vector<std::string>{"userfile"});
  }
}

// A done marker that is a folder, or a link to one, cannot be made: the run stops
// with status 1 before it computes anything or puts any file in place, and the
// earlier run's files stay as they were.
TEST_F(TarnivWithData, DoneMarkerThatIsAFolderStopsTheRunBeforeAnyFileIsReplaced) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  const std::string run = "exec \"$PROG\" -done -logfile -statfiles -badh -runname=k < obs.txt";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to a folder" : "a folder");
    TempDir dir;
    dir.write("obs.txt", obs);
    ASSERT_TRUE(fs::create_directory(dir.path() + "/sub"));
    const ChildResult good = prog_shell(run, dir.path());
    ASSERT_EQ(good.status, 0) << good.err;
    ASSERT_EQ(::unlink((dir.path() + "/done.k").c_str()), 0);
    if (link) {
      ASSERT_EQ(::symlink("sub", (dir.path() + "/done.k").c_str()), 0);
    } else {
      ASSERT_TRUE(fs::create_directory(dir.path() + "/done.k"));
    }
    const auto before = tree(dir.path());
    const ChildResult r = prog_shell(run, dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string named = link ? "done.k (the file " + fs::canonical(dir.path() + "/sub").string() + " it names)"
                                   : "done.k";
    EXPECT_EQ(r.err, "Cannot create the file " + named + ": Is a directory\n");
    EXPECT_EQ(r.out, "") << "stopped before the first object";
    EXPECT_EQ(tree(dir.path()), before) << "the earlier run's files kept as they were";
  }
}

// Under a umask that takes bits of the owner's own (0177, 0377, and even the
// owner's read and search bits: 0477, 0577, 0777; set in the run's shell), an
// ordinary user's run replaces its log and statistics (through marked folders,
// given mode 0700 whatever the umask) with status 0, all of them, and leaves no
// folder behind; a running marker left by a run killed under that umask has its
// owner's read and write bits, so that the next run (umask 022) removes it and
// goes on.
TEST_F(TarnivWithData, RunFilesReplacedUnderAUmaskThatTakesTheOwnersBits) {
  // The ordinary user runs copies: the build's may lie where it cannot reach.
  TempDir bin(0755);
  const std::string de405 = bin.copy(kDe405, "de405.bin");
  const std::string prog = bin.copy(kTarniv, "tarniv");
  ASSERT_EQ(::chmod(prog.c_str(), 0755), 0);
  const std::vector<std::string> files = {"LogFile.k", "MSolution.k", "ZeroSol.k"};
  for (const char* mask : {"0177", "0377", "0477", "0577", "0777"}) {
    SCOPED_TRACE(std::string("umask ") + mask);
    TempDir dir(0777);
    const auto run = [&](const std::string& umask, const std::string& command) {
      return testsupport::run_program("/bin/sh", {"-c", "umask " + umask + "; " + command}, dir.path(),
                                      {"TARNIV_DATA=" + de405, "PROG=" + prog}, "", true);
    };
    const std::string flags = "\"$PROG\" -logfile -statfiles -runname=k";
    const ChildResult first = run("022", "exec " + flags);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(entries(dir.path()), files);
    for (const std::string& f : files) std::ofstream(dir.path() + "/" + f, std::ios::app) << "earlier\n";
    const ChildResult r = run(mask, "exec " + flags);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(dir.path()), files) << "no folder left";
    for (const std::string& f : files)
      EXPECT_EQ(slurp(dir.path() + "/" + f).find("earlier"), std::string::npos) << f << " replaced";
    EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.k")).at(0), "Number of objects examined  =         0");

    // Killed while it waits for its observations on a pipe, once its marker names it.
    const ChildResult k =
        run(mask, "ulimit -c 0; mkfifo -m 600 in; " + flags + " -running < in > /dev/null 2>&1 & a=$!; exec 3> in; "
                  "while kill -0 $a 2> /dev/null && ! [ -s running.k ]; do sleep 0.01; done; "
                  "kill -KILL $a; wait $a; echo \"$? $a\"; exec 3>&-; rm in");
    std::istringstream got(k.out);
    int status = 0;
    std::string pid;
    got >> status >> pid;
    ASSERT_EQ(status, 137) << k.out << k.err;
    struct stat sb {};
    ASSERT_EQ(::stat((dir.path() + "/running.k").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0600, 0600u) << "the marker's owner may read and write it";
    const ChildResult next = run("022", "exec " + flags + " -running");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "Removed running.k: the running marker of tarniv process " + pid +
                            ", which ended without removing it\n");
    EXPECT_EQ(entries(dir.path()), files) << "no marker left";
  }
}

// Memory that runs out (ulimit -v, in the child only) ends the run with the step
// named (reading, examining an object), status 1, never in std::terminate: the
// orbit and diagnostic lines written so far are kept, the earlier run's files stay
// as they were, and no marker or temporary file is left. The limits are swept
// downwards from the least one under which the run completes (found by halving) to
// where the program can no longer start.
TEST_F(TarnivWithData, OutOfMemoryEndsTheRunCleanly) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoMemoryLimitUnderSanitizer;
  TempDir dir;
  // One object of 2,000 lines: it is read whole, then examined.
  dir.write("obs.txt", nocalc_object("X", 2000));
  const std::string flags = "-debug -nocalc -logfile -statfiles -running";
  ASSERT_EQ(prog_shell("exec \"$PROG\" " + flags + " < obs.txt > /dev/null 2>&1", dir.path()).status, 0);
  // The run files of the last run that completed (inode and text); the observations
  // are left out.
  const auto run_files = [&] {
    auto m = snapshot(dir.path());
    m.erase("obs.txt");
    return m;
  };
  auto before = run_files();
  ASSERT_EQ(before.count("LogFile.txt"), 1u);
  ASSERT_EQ(before.count("running.txt"), 0u);
  const auto run = [&](int kb) {
    return prog_shell("ulimit -c 0; ulimit -v " + std::to_string(kb) + "; exec \"$PROG\" " + flags + " < obs.txt",
                      dir.path());
  };
  // Below what the dynamic loader and the C++ run-time need, the program never
  // reaches its own code.
  const auto never_started = [](const ChildResult& r) {
    return (r.status == 127 && r.err.find("while loading shared libraries") != std::string::npos) ||
           (r.status == 127 && r.err.find("cannot allocate TLS") != std::string::npos) ||
           (r.signal == SIGABRT && r.out.empty() && r.err == "terminate called without an active exception\n");
  };
  int lo = 1000, hi = 256000;  // KB: the run does not complete, completes
  ASSERT_EQ(run(hi).status, 0);
  while (hi - lo > 4) {
    const int mid = (lo + hi) / 2;
    (run(mid).status == 0 ? hi : lo) = mid;
  }
  ASSERT_EQ(run(hi).status, 0);
  before = run_files();
  int out_of_memory = 0;
  for (int kb = hi - 4; kb > hi - 4000; kb -= 4) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kb));
    const ChildResult r = run(kb);
    if (never_started(r)) break;
    if (r.status == 0) {
      before = run_files();
      continue;
    }
    ++out_of_memory;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string head = "Memory allocation error while ";
    const std::string last = lines_of(r.err).empty() ? "" : lines_of(r.err).back();
    EXPECT_EQ(last.substr(0, head.size()), head) << r.err;
    EXPECT_EQ(last.back(), '.') << r.err;
    if (last == head + "examining the object X (standard input lines 1 to 100).") {
      EXPECT_GE(lines_of(r.out).size(), 2001u) << "the diagnostic lines written before kept";
    }
    EXPECT_EQ(run_files(), before) << "the earlier files kept; no marker, no temporary";
  }
  EXPECT_GT(out_of_memory, 0) << "the sweep reaches runs that run out of memory";
}

// The files of a run folder (but the preloaded library's count of calls): each name
// with its number of names, its inode and its text, so that a file put back (the
// same inode) is told from a copy, and a second name left behind is seen.
std::map<std::string, std::string> run_set(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const std::string& n : entries(dir)) {
    if (n == "calls") continue;
    struct stat st {};
    ::lstat((dir + "/" + n).c_str(), &st);
    m[n] = std::to_string(st.st_nlink) + " " + std::to_string(st.st_ino) + ": " + slurp(dir + "/" + n);
  }
  return m;
}

// A text without its CPU-time line, the one line that differs between two runs.
std::string without_cpu_time(const std::string& text) {
  std::string out;
  for (const std::string& l : lines_of(text))
    if (l.rfind("CPU time = ", 0) != 0) out += l + "\n";
  return out;
}

// A rename, then a rename or a link, that fails while the run puts its files in
// place (the Nth of the run, each N in turn, through a library preloaded into the
// real program that makes it fail with EIO): the run stops with status 1, says
// which file it could not put in place and what it put back, and the run's files
// are the earlier run's whole, the same files byte for byte, with no second name or
// marked folder left; its done marker is gone, as after any stop. Without a failure
// they are the new run's whole. In one earlier run no log was written: the new log,
// in place before the failure, is then removed.
TEST_F(TarnivWithData, FailureWhilePuttingTheFilesInPlaceLeavesOneRunsWholeSet) {
  TempDir src;
  const std::string earlier_obs = simulate(src.write("t.txt", kOneTruth), {});
  // One more object, without an orbit: the new log and ZeroSol.u differ from the earlier ones.
  const std::vector<std::string> obs_lines = lines_of(earlier_obs);
  ASSERT_GE(obs_lines.size(), 3u);
  std::string new_obs = earlier_obs;
  for (std::size_t i = 0; i < 3; ++i) new_obs += "ZZ9" + obs_lines[i].substr(3) + "\n";
  // The library is loaded from a folder of the test's own: a build folder whose
  // name holds blanks or colons cannot be named in LD_PRELOAD.
  TempDir lib;
  const std::string shim = lib.copy(NV_FAIL_CALLS_LIB, "fail_calls.so");
  // A sanitizer build's programs accept a library loaded before their runtime.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = "ASAN_OPTIONS=" + std::string(asan != nullptr && *asan != '\0' ? asan : "") +
                                   (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0";
  const std::vector<std::string> files = {"-logfile", "-statfiles", "-badh", "-done", "-runname=u"};
  struct Case {
    const char* name;
    std::vector<std::string> earlier;  // the earlier run's flags
    const char* calls;                 // the calls that count
    std::vector<std::string> errs;     // for each N, what the run says (renames only)
  } cases[] = {
      {"every rename",
       files,
       "rename",
       {"Cannot put LogFile.u in place: Input/output error\n",
        "Cannot put MSolution.u in place: Input/output error\n"
        "Put back LogFile.u as it was before the run\n",
        "Cannot put ZeroSol.u in place: Input/output error\n"
        "Put back LogFile.u as it was before the run\nPut back MSolution.u as it was before the run\n",
        "Cannot put BadH.u in place: Input/output error\n"
        "Put back LogFile.u as it was before the run\nPut back MSolution.u as it was before the run\n"
        "Put back ZeroSol.u as it was before the run\n"}},
      {"every rename, the log new",
       {"-statfiles", "-badh", "-done", "-runname=u"},
       "rename",
       {"Cannot put MSolution.u in place: Input/output error\n"
        "Removed LogFile.u, which did not exist before the run\n",
        "Cannot put ZeroSol.u in place: Input/output error\n"
        "Removed LogFile.u, which did not exist before the run\nPut back MSolution.u as it was before the run\n",
        "Cannot put BadH.u in place: Input/output error\n"
        "Removed LogFile.u, which did not exist before the run\nPut back MSolution.u as it was before the run\n"
        "Put back ZeroSol.u as it was before the run\n"}},
      {"every rename and link", files, "rename,link", {}},
      {"every rename and link, the log new", {"-statfiles", "-badh", "-done", "-runname=u"}, "rename,link", {}},
  };
  // A folder holding a copy of the earlier run's files.
  const auto copy_files = [](const TempDir& from, const TempDir& to) {
    for (const std::string& n : entries(from.path())) fs::copy_file(from.path() + "/" + n, to.path() + "/" + n);
  };
  // The new run with the library, the Nth counted call failing (0: none).
  const auto new_run = [&](const TempDir& dir, const char* calls, long n) {
    return tarniv(files, new_obs, dir.path(),
                  {"TARNIV_DATA=" + kDe405, "LD_PRELOAD=" + shim, asan_options, std::string("NV_FAIL_CALLS=") + calls,
                   "NV_FAIL_AT=" + std::to_string(n), "NV_FAIL_LOG=" + dir.path() + "/calls"});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir earlier;
    const ChildResult e = tarniv(c.earlier, earlier_obs, earlier.path());
    ASSERT_EQ(e.status, 0) << e.err;
    // The new run's whole, as a run without the library writes it.
    TempDir ref;
    copy_files(earlier, ref);
    const std::string earlier_zerosol = slurp(ref.path() + "/ZeroSol.u");
    const ChildResult good = tarniv(files, new_obs, ref.path());
    ASSERT_EQ(good.status, 0) << good.err;
    std::map<std::string, std::string> new_texts;
    for (const std::string& n : entries(ref.path())) new_texts[n] = without_cpu_time(slurp(ref.path() + "/" + n));
    ASSERT_EQ(new_texts.size(), 5u) << "log, statistics, bad-H file, done marker";
    ASSERT_NE(new_texts.at("ZeroSol.u"), earlier_zerosol) << "the new run's differs from the earlier run's";

    // The new run with the library and no failure: how many calls count, and the
    // new run's whole.
    long count = 0;
    {
      TempDir dir;
      copy_files(earlier, dir);
      const auto before = run_set(dir.path());
      const ChildResult r = new_run(dir, c.calls, 0);
      ASSERT_EQ(r.status, 0) << r.err;
      count = static_cast<long>(lines_of(slurp(dir.path() + "/calls")).size());
      const auto after = run_set(dir.path());
      ASSERT_EQ(after.size(), new_texts.size()) << "nothing else left";
      for (const auto& [n, text] : new_texts) {
        SCOPED_TRACE(n);
        ASSERT_EQ(after.count(n), 1u);
        EXPECT_EQ(without_cpu_time(slurp(dir.path() + "/" + n)), text);
        EXPECT_EQ(after.at(n).substr(0, 2), "1 ") << "one name";
        // (The done marker is new whatever its inode: the earlier one went first.)
        if (n != "done.u") {
          EXPECT_TRUE(before.count(n) == 0 || before.at(n) != after.at(n)) << "a new file";
        }
      }
    }
    ASSERT_GE(count, 3) << "the calls that put the files in place were counted";
    if (!c.errs.empty()) {
      EXPECT_EQ(count, static_cast<long>(c.errs.size()));
    }

    // Each of them failing in turn.
    for (long n = 1; n <= count; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(count) + " fails");
      TempDir dir;
      copy_files(earlier, dir);
      auto before = run_set(dir.path());
      ASSERT_EQ(before.count("done.u"), 1u);
      const ChildResult r = new_run(dir, c.calls, n);
      EXPECT_EQ(r.status, 1);
      const auto said = lines_of(r.err);
      ASSERT_FALSE(said.empty());
      if (static_cast<std::size_t>(n) <= c.errs.size()) {
        EXPECT_EQ(r.err, c.errs[static_cast<std::size_t>(n - 1)]);
      } else {
        EXPECT_EQ(said[0].rfind("Cannot put ", 0), 0u) << r.err;
        EXPECT_NE(said[0].find(" in place: Input/output error"), std::string::npos) << r.err;
        for (std::size_t i = 1; i < said.size(); ++i)
          EXPECT_TRUE(said[i] == "Removed LogFile.u, which did not exist before the run" ||
                      (said[i].rfind("Put back ", 0) == 0 && said[i].find(" as it was before the run") != std::string::npos))
              << r.err;
      }
      before.erase("done.u");
      EXPECT_EQ(run_set(dir.path()), before) << "the earlier run's files, each one the same file, nothing else";
    }
  }
}

}  // namespace

