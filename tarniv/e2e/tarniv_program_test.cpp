// Whole-program tests of tarniv: orbits of simulated observations of real asteroid
// and comet orbits, the run name, stops and their exit statuses, the configuration
// file, the help file, the DE405 file's constants, memory that runs out, and the
// simulator that makes the observations.
#include <gtest/gtest.h>

#include "tarniv_e2e.hpp"

namespace {

using namespace tarniv_e2e;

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

}  // namespace

namespace {

using namespace tarniv_e2e;

// The help file that ships: tarniv -help with TARNIV_HELP (or -helpfile=) naming
// it copies it, each line without its trailing blanks as a free-format line
// (after one blank), and stops with status 0.
TEST_F(TarnivProgram, ShippedHelpFileIsCopied) {
  const std::string help = NV_SOURCE_DIR "/tarniv/tarniv-help.txt";
  ASSERT_TRUE(exists(help));
  std::string want;
  for (std::string l : lines_of(slurp(help))) {
    l.erase(l.find_last_not_of(' ') + 1);
    want += " " + l + "\n";
  }
  TempDir dir;
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {"TARNIV_HELP", {"-help"}, {"TARNIV_HELP=" + help}},
      {"-helpfile=", {"-helpfile=" + help, "-help"}, {"TARNIV_HELP="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = testsupport::run_program(kTarniv, c.args, dir.path(), c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "Quitting...\n");
  }
}

// A DE405 file whose Earth-Moon mass ratio no real ephemeris has (a subnormal
// 5e-324, 1e300, 69: every DE series has about 81.3) is refused with the file
// named and status 1, before any orbit is written; 81.3 in its place is used.
// (A copy of the real file, its header's ratio patched.)
TEST_F(TarnivWithData, ImpossibleEarthMoonMassRatioIsRefused) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  constexpr long kEmratOffset = 2688;  // bytes: the ratio in the header record, a big-endian double
  const struct {
    const char* name;
    double emrat;
    std::string shown;  // as the message gives it; "" when accepted
  } cases[] = {
      {"subnormal", 5e-324, "5e-324"},
      {"1e300", 1e300, "1e+300"},
      {"69", 69.0, "69"},
      {"81.3", 81.3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string de = dir.copy(kDe405, "de405.bin");
    {
      unsigned char bytes[8];
      std::uint64_t u = 0;
      std::memcpy(&u, &c.emrat, 8);
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(u >> (56 - 8 * i));
      std::fstream f(de, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(kEmratOffset);
      f.write(reinterpret_cast<const char*>(bytes), 8);
      ASSERT_TRUE(f.good());
    }
    const ChildResult r = tarniv({"-logfile", "-runname=e"}, obs, dir.path(), {"TARNIV_DATA=" + de});
    if (c.shown.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(lines_of(r.out).size(), 1u) << "the orbit line";
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DE405 file " + de + ": Earth-Moon mass ratio " + c.shown +
                         " is not plausible (expected 70 to 90; every DE series has about 81.3)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(dir.path() + "/LogFile.e")) << "no run file";
  }
}

}  // namespace
