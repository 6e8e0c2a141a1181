// Whole-program tests of how the programs and tools treat their outputs: a
// report that cannot be written fails the run, an output that is another
// name of an input is refused before anything is written, every tool
// answers --help and refuses unknown options, and inputs that cannot give a
// finite result are refused with the input named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"
#include "output_e2e_support.hpp"

namespace {

using fite2e::slurp;
using testsupport::ChildResult;
using testsupport::TempDir;

using testsupport::entries;
using namespace outpute2e;

const std::string kFullMessage = "write error on standard output: ";

// A program of the build with its standard output on /dev/full, which
// refuses every write.
ChildResult run_to_full(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd) {
  return run_redirected(program, args, cwd, "> /dev/full");
}

class OutputSafety : public SimulatedObservations {};

// Every end of the fit programs (normal end, the fit's own statuses, an
// abort) checks the report: with standard output full the status is 255
// and standard error says why. Each case also runs with a working standard
// output, to show that it takes the exit path named.
TEST_F(OutputSafety, FitReportThatCannotBeWrittenFailsEveryExit) {
  const struct {
    const char* name;
    const char* program;
    const char* inp;  // nullptr: no "test.inp" (an abort)
    int status;       // with a working standard output
  } cases[] = {
      {"nv_od normal end", "nv_od", kGoodInp, 0},
      {"nv_od_car normal end", "nv_od_car", kGoodInp, 0},
      {"nv_od fit not converged", "nv_od", kFarInp, 3},
      {"nv_od abort", "nv_od", nullptr, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write("test.obs", observations());
    if (c.inp != nullptr) d.write("test.inp", c.inp);
    const ChildResult ok = fite2e::run(c.program, {}, d.path());
    ASSERT_EQ(ok.status, c.status) << ok.err;
    EXPECT_EQ(ok.err.find(kFullMessage), std::string::npos);
    const ChildResult full = run_to_full(c.program, {}, d.path());
    EXPECT_EQ(full.signal, 0);
    EXPECT_EQ(full.status, 255);
    EXPECT_NE(full.err.find(kFullMessage + "No space left on device\n"), std::string::npos) << full.err;
  }
}

TEST_F(OutputSafety, PredictionThatCannotBeWrittenFailsTheRun) {
  const struct {
    const char* name;
    const char* inp;  // nullptr: no "test.inp" (an abort)
    int status;
  } cases[] = {
      {"normal end",
       "EPOCH\n2453200.5\nELEMENTS\n0.19 0.75 2453000.5\n204.4 126.4 3.33\nSRC\n0 0 0\n0 0 0\n0 0 0\n"
       "0 0 0\n0 0 0\n0 0 0 0 0 0\nOBSCODE\n568\nTIME\n2453442.75\n",
       0},
      {"abort", nullptr, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    if (c.inp != nullptr) d.write("test.inp", c.inp);
    const ChildResult ok = fite2e::run("nv_eph", {}, d.path());
    ASSERT_EQ(ok.status, c.status) << ok.out << ok.err;
    const ChildResult full = run_to_full("nv_eph", {}, d.path());
    EXPECT_EQ(full.status, 255);
    EXPECT_NE(full.err.find(kFullMessage + "No space left on device\n"), std::string::npos) << full.err;
  }
}

// "test.obs.out" that is another name of "test.obs" or "test.inp" is
// refused before anything is written; the inputs stay as they were.
TEST_F(OutputSafety, FitOutputThatIsAnInputIsRefused) {
  const struct {
    const char* name;
    const char* input;
    bool symbolic;
  } cases[] = {
      {"hard link to test.obs", "test.obs", false},
      {"symbolic link to test.obs", "test.obs", true},
      {"symbolic link to test.inp", "test.inp", true},
  };
  for (const char* program : {"nv_od", "nv_od_car"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program) + ": " + c.name);
      TempDir d;
      const std::string obs = observations();
      d.write("test.obs", obs);
      d.write("test.inp", kGoodInp);
      const std::string out = d.path() + "/test.obs.out";
      ASSERT_EQ(c.symbolic ? ::symlink(c.input, out.c_str()) : ::link((d.path() + "/" + c.input).c_str(), out.c_str()), 0);
      const ChildResult r = fite2e::run(program, {}, d.path());
      EXPECT_EQ(r.status, 255);
      EXPECT_NE(r.out.find(" output 'test.obs.out' is the same file as input '" + std::string(c.input) +
                           "'\n *** ABORT ***  Called by: nv_od 1.0"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(slurp(d.path() + "/test.obs"), obs);
      EXPECT_EQ(slurp(d.path() + "/test.inp"), kGoodInp);
      EXPECT_EQ(entries(d.path()), (std::vector<std::string>{"test.inp", "test.obs", "test.obs.out"}));
    }
  }
}

// A symbolic link as "test.obs.out" that names another file: that file
// gets the observations and the link stays.
TEST_F(OutputSafety, FitOutputThroughALinkReplacesTheFileLinkedTo) {
  TempDir d;
  d.write("test.obs", observations());
  d.write("test.inp", kGoodInp);
  d.write("kept.obs", "old\n");
  ASSERT_EQ(::symlink("kept.obs", (d.path() + "/test.obs.out").c_str()), 0);
  const ChildResult r = fite2e::run("nv_od", {}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat sb {};
  ASSERT_EQ(::lstat((d.path() + "/test.obs.out").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISLNK(sb.st_mode));
  EXPECT_EQ(slurp(d.path() + "/kept.obs").rfind("$ VERSION = 1.1\n", 0), 0u);
  EXPECT_EQ(entries(d.path()), (std::vector<std::string>{"kept.obs", "test.inp", "test.obs", "test.obs.out"}));
}

// A copy of the data directory that a run may damage: the files it holds are
// compared with the originals afterwards. An ordinary user reads the copy
// wherever the build lies.
const char* const kDataFiles[] = {"obscode.mpc", "obscode.kvr", "eop.dat", "etmut.dat", "pleph.zqh", "sbeph.zqh"};

void copy_data(const TempDir& to) {
  for (const char* f : kDataFiles) to.copy(fite2e::kData + "/" + f, f);
}

// A program of the build in cwd with the data directory data; with
// ordinary_user as an ordinary user (testsupport::become_ordinary_user).
ChildResult run_on(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& data, bool ordinary_user = false) {
  return testsupport::run_program(fite2e::kBin + "/" + program, args, cwd, {"QIRD_DATA=" + data}, "",
                                  ordinary_user);
}

// An output that is another name of a data file the run reads (the
// observatory lists, the ephemerides, the EOP and ET-UT files) is refused
// before anything is written, even when the file is read only after the
// output is written; the data file stays as it was.
TEST_F(OutputSafety, OutputThatIsADataFileOfTheRunIsRefused) {
  const std::string keys = std::string(kTruthKeys) + "OBS_LIST= 'sim.list'\n";
  const struct {
    const char* program;
    const char* data_file;
    std::vector<std::string> args;
    const char* output;
    int status;
    const char* tag;  // caller tag of the abort; nullptr: a tool's own message on standard error
  } cases[] = {
      {"nv_od", "obscode.mpc", {}, "test.obs.out", 255, "nv_od 1.0"},
      {"nv_od", "etmut.dat", {}, "test.obs.out", 255, "nv_od 1.0"},
      {"nv_od", "eop.dat", {}, "test.obs.out", 255, "nv_od 1.0"},
      {"nv_od", "pleph.zqh", {}, "test.obs.out", 255, "nv_od 1.0"},
      {"nv_od", "sbeph.zqh", {}, "test.obs.out", 255, "nv_od 1.0"},
      {"nv_od_car", "obscode.kvr", {}, "test.obs.out", 255, "nv_od 1.0"},
      {"simulate_obs", "etmut.dat", {"k.key", "sim.obs"}, "sim.obs", 1, nullptr},
      {"simulate_obs", "obscode.mpc", {"k.key", "sim.obs"}, "sim.obs", 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ": " + c.data_file);
    TempDir data(0755);
    copy_data(data);
    const std::string file = data.path() + "/" + c.data_file;
    TempDir d;
    d.write("test.obs", observations());
    d.write("test.inp", kGoodInp);
    d.write("sim.list", obs_list());
    d.write("k.key", keys);
    ASSERT_EQ(::symlink(file.c_str(), (d.path() + "/" + c.output).c_str()), 0);
    const ChildResult r = run_on(c.program, c.args, d.path(), data.path());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string same = "output '" + std::string(c.output) + "' is the same file as input '" + file + "'";
    if (c.tag != nullptr) {
      EXPECT_NE(r.out.find(" " + same + "\n *** ABORT ***  Called by: " + c.tag), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.err.find(same), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(file), slurp(fite2e::kData + "/" + c.data_file));
    std::vector<std::string> names{"k.key", c.output, "sim.list", "test.inp", "test.obs"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entries(d.path()), names);
  }
}

// An existing output that an ordinary user may not write (mode 444, owned
// by someone else), or the file a link as output names, is refused with the
// system's reason, as writing in place would be: the run fails and the file
// is kept, in a folder anyone may write. Without it the same run succeeds.
TEST_F(OutputSafety, OutputTheUserMayNotWriteIsRefused) {
  const struct {
    const char* name;
    const char* link;    // nullptr: the output itself is the protected file
    int status;
    std::string message;  // "<T>": the file refused
  } cases[] = {
      {"no old output", nullptr, 0, ""},
      {"mode 444", nullptr, 255, "obs_write (5): iostat=13 Could not open file 'test.obs.out'.\n cannot open '<T>' for writing: Permission denied"},
      {"link to a mode-444 file", "kept.obs", 255, "obs_write (5): iostat=13 Could not open file 'test.obs.out'.\n cannot open '<T>' for writing: Permission denied"},
  };
  TempDir data(0755);
  copy_data(data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d(0777);
    d.write("test.obs", observations());
    d.write("test.inp", kGoodInp);
    std::string locked;
    if (c.status != 0) {
      locked = d.write(c.link ? c.link : "test.obs.out", "old\n");
      ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
      if (c.link) {
        ASSERT_EQ(::symlink(c.link, (d.path() + "/test.obs.out").c_str()), 0);
      }
    }
    const ChildResult r = run_on("nv_od", {}, d.path(), data.path(), true);
    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 0) continue;
    std::string want = c.message;
    want.replace(want.find("<T>"), 3, c.link ? locked : std::string("test.obs.out"));
    EXPECT_NE(r.err.find(want + "\n*** ABORT ***  Called by: nv_od 1.0"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(locked), "old\n");
    struct stat sb {};
    ASSERT_EQ(::stat(locked.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, ::geteuid());
    EXPECT_EQ(sb.st_mode & 07777, 0444u);
  }
}

// A data file that cannot be read, and an output the disk cannot take, are
// reported with the system's reason in words after the message.
TEST_F(OutputSafety, FilesThatCannotBeReadOrWrittenSayWhy) {
  const struct {
    const char* name;
    const char* data_file;  // replaced by a folder, or (ordinary user) made unreadable
    bool unreadable;
    int status;
    std::string message;  // "<D>": the data folder; on standard output
  } cases[] = {
      {"eop.dat a folder", "eop.dat", false, 255,
       "iostat= 21 Read error on EOP file '<D>/eop.dat' at record 1\n <D>/eop.dat: Is a directory"},
      {"eop.dat unreadable", "eop.dat", true, 255,
       "iostat= 13 Read error on EOP file '<D>/eop.dat' at record 0\n <D>/eop.dat: Permission denied"},
      {"obscode.mpc a folder", "obscode.mpc", false, 255,
       "obscode_ini( 1 ): iostat= 21 Could not open file '<D>/obscode.mpc'.\n <D>/obscode.mpc: Is a directory"},
      {"etmut.dat a folder", "etmut.dat", false, 255,
       " Error reading ET-UT file: IOSTAT=       21\n <D>/etmut.dat: Is a directory\n *** ABORT ***  Called by: ETMINI"},
      {"etmut.dat unreadable", "etmut.dat", true, 255,
       " Cannot open ET-UT file \"<D>/etmut.dat\"\n <D>/etmut.dat: Permission denied\n *** ABORT ***  Called by: OPNETM"},
      {"pleph.zqh a folder", "pleph.zqh", false, 1, "KESTO I/O error: cannot read file \"<D>/pleph.zqh\": Is a directory"},
      {"test.obs.out on a full disk", nullptr, false, 255,
       "obs_write (6): iostat=28 Could not write on file 'test.obs.out'.\n test.obs.out: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data(0755);
    copy_data(data);
    if (c.data_file != nullptr) {
      const std::string file = data.path() + "/" + c.data_file;
      if (c.unreadable) {
        ASSERT_EQ(::chmod(file.c_str(), 0), 0);
      } else {
        ASSERT_TRUE(std::filesystem::remove(file));
        ASSERT_TRUE(std::filesystem::create_directory(file));
      }
    }
    TempDir d(0777);
    d.write("test.obs", observations());
    d.write("test.inp", kGoodInp);
    if (c.data_file == nullptr) {
      ASSERT_EQ(::symlink("/dev/full", (d.path() + "/test.obs.out").c_str()), 0);
    }
    const ChildResult r = run_on("nv_od", {}, d.path(), data.path(), c.unreadable);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::string want = c.message;
    for (std::size_t k = 0; (k = want.find("<D>", k)) != std::string::npos; k += data.path().size())
      want.replace(k, 3, data.path());
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
  }
}

// An observatory list that cannot be opened says where it was looked for
// and, without QIRD_DATA, what to set it to.
TEST_F(OutputSafety, MissingDataFileSaysWhereItWasLookedFor) {
  TempDir empty;
  TempDir d;
  d.write("test.obs", observations());
  d.write("test.inp", kGoodInp);
  d.write("p.key", "EPOCH= 2451545.0\nSTATE= 1 0 0 0 0.0172 0\nTIMES= 2451645.0\n");
  const std::string remedy =
      " QIRD_DATA is not set: set it to the data folder that scripts/make-data.sh fills (build/data by default).";
  const std::vector<std::string> unset{"-u", "QIRD_DATA", "-u", "OBSDIR", "-u", "PEFILE"};
  const struct {
    const char* name;
    std::vector<std::string> env;  // settings before the program; "-u NAME" unsets
    std::vector<std::string> program;
    int status;
    std::string message;  // the end of standard error
  } cases[] = {
      {"nv_od, QIRD_DATA not set", unset, {"nv_od"}, 255,
       "obscode_ini( 1 ): iostat= 2 Could not open file 'obscode.mpc'.\n obscode.mpc: No such file or directory\n"
       " Looked for in the current folder " + d.path() + "." + remedy + "\n*** ABORT ***  Called by: nv_od 1.0\n"},
      {"nv_od, QIRD_DATA an empty folder", {"QIRD_DATA=" + empty.path()}, {"nv_od"}, 255,
       "obscode_ini( 1 ): iostat= 2 Could not open file '" + empty.path() + "/obscode.mpc'.\n " + empty.path() +
           "/obscode.mpc: No such file or directory\n Looked for in the folder " + empty.path() +
           ".\n*** ABORT ***  Called by: nv_od 1.0\n"},
      {"nv_eph, QIRD_DATA not set", unset, {"nv_eph"}, 255,
       "PEFILE file \"pleph.zqh\" does not exist\n Looked for in the current folder " + d.path() + "." + remedy +
           "\n*** ABORT ***  Called by: open_eph\n"},
      {"propagate, QIRD_DATA not set", unset, {"propagate", "p.key"}, 1,
       "propagate: PEFILE file \"pleph.zqh\" does not exist\n Looked for in the current folder " + d.path() + "." +
           remedy + "\n"},
      {"propagate, QIRD_DATA an empty folder", {"QIRD_DATA=" + empty.path()}, {"propagate", "p.key"}, 1,
       "propagate: PEFILE file \"" + empty.path() + "/pleph.zqh\" does not exist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.env;
    args.push_back(fite2e::kBin + "/" + c.program[0]);
    args.insert(args.end(), c.program.begin() + 1, c.program.end());
    const ChildResult r = testsupport::run_program("/usr/bin/env", args, d.path());
    EXPECT_EQ(r.status, c.status);
    ASSERT_GE(r.err.size(), c.message.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.message.size()), c.message) << r.err;
  }
}

// A program whose output files may not grow beyond 512 bytes (the writes
// past that fail with EFBIG): the failing write ends the run, the old
// output is untouched and no temporary file is left.
ChildResult run_with_small_files(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& cwd) {
  return run_redirected(program, args, cwd, "2>&1", {}, "trap '' XFSZ; ulimit -f 1;");
}

TEST_F(OutputSafety, FailedWriteKeepsTheOldOutputAndLeavesNoTemporary) {
  const struct {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* output;
    int status;
    const char* message;  // a part of the message, on standard error (here: standard output)
  } cases[] = {
      {"nv_od", "nv_od", {}, "test.obs.out", 255, "obs_write (6): iostat=27 Could not write on file 'test.obs.out'."},
      {"simulate_obs", "simulate_obs", {"k.key", "sim.obs"}, "sim.obs", 1,
       "obs_write (6): iostat=27 Could not write on file 'sim.obs'."},
      {"make_pleph", "make_pleph", {fite2e::kData + "/de405.bin", "pl.zqh"}, "pl.zqh", 1,
       "make_pleph: cannot write 'pl.zqh': File too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool kesto = std::string(c.program) == "make_pleph";  // it refuses an existing output
    if (kesto && !fite2e::exists(c.args[0])) continue;  // de405.bin is made with the data on request
    TempDir d;
    d.write("test.obs", observations());
    d.write("test.inp", kGoodInp);
    d.write("sim.list", obs_list());
    d.write("k.key", std::string(kTruthKeys) + "OBS_LIST= 'sim.list'\n");
    if (!kesto) d.write(c.output, "old\n");
    const std::vector<std::string> before = entries(d.path());
    const ChildResult r = run_with_small_files(c.program, c.args, d.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (!kesto) {
      EXPECT_EQ(slurp(d.path() + "/" + c.output), "old\n");
    }
    EXPECT_EQ(entries(d.path()), before);
  }
}

const char* const kTools[] = {"obs80_to_obs", "simulate_obs", "make_obscode", "make_pleph",
                              "make_sbeph",   "propagate",    "kesto_dump"};

// --help prints the usage and ends with 0; an unknown option is refused
// with the usage on standard error, and nothing is created.
TEST(ToolOptions, HelpAndUnknownOptions) {
  for (const char* tool : kTools) {
    TempDir d;
    const ChildResult help = fite2e::run(tool, {"--help"}, d.path());
    {
      SCOPED_TRACE(std::string(tool) + " --help");
      EXPECT_EQ(help.status, 0);
      EXPECT_EQ(help.out.rfind(std::string("usage: ") + tool + " ", 0), 0u) << help.out;
      EXPECT_EQ(help.err, "");
    }
    for (const char* opt : {"--version", "--no-such-option", "-x"}) {
      SCOPED_TRACE(std::string(tool) + " " + opt);
      const ChildResult r = fite2e::run(tool, {opt, "a", "b", "c"}, d.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string(tool) + ": unknown option '" + opt + "'\n" + help.out);
      EXPECT_TRUE(entries(d.path()).empty());
    }
    const ChildResult full = run_to_full(tool, {"--help"}, d.path());
    SCOPED_TRACE(std::string(tool) + " --help > /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find(kFullMessage), std::string::npos) << full.err;
  }
}

// One optical observation in the 80-column format.
std::string obs80_line() {
  std::string l(80, ' ');
  auto at = [&l](int col, const std::string& t) { l.replace(std::size_t(col - 1), t.size(), t); };
  at(1, "     K04M04N");
  at(15, "C");
  at(16, "2004 03 15.12345");
  at(33, "12 34 56.789");
  at(45, "+12 34 56.78");
  at(78, "568");
  return l + "\n";
}

// An output that is another name of an input is refused: the input keeps
// its contents and no file is left behind.
TEST_F(OutputSafety, ToolOutputThatIsAnInputIsRefused) {
  const std::string list = "<pre>\n000   0.0000 0.62411 +0.77873 Greenwich\n</pre>\n";
  const std::string keys = std::string(kTruthKeys) + "OBS_LIST= 'sim.list'\n";
  const struct {
    const char* name;
    const char* tool;
    std::vector<std::string> args;
    const char* link;     // made before the run: a hard ("=") or symbolic ("@") link "name=input"
    std::string input;    // file named like the input, and its text
    std::string text;
    std::string same;     // the output and input names of the message
  } cases[] = {
      {"obs80_to_obs same name", "obs80_to_obs", {"--sigma=1", "--mag-sigma=.5", "a.obs80", "a.obs80"}, "",
       "a.obs80", obs80_line(), "'a.obs80' is the same file as input 'a.obs80'"},
      {"obs80_to_obs hard link", "obs80_to_obs", {"--sigma=1", "--mag-sigma=.5", "a.obs80", "h.obs"},
       "h.obs=a.obs80", "a.obs80", obs80_line(), "'h.obs' is the same file as input 'a.obs80'"},
      {"obs80_to_obs symbolic link", "obs80_to_obs", {"--sigma=1", "--mag-sigma=.5", "a.obs80", "s.obs"},
       "s.obs@a.obs80", "a.obs80", obs80_line(), "'s.obs' is the same file as input 'a.obs80'"},
      {"simulate_obs key file", "simulate_obs", {"k.key", "k.key"}, "", "k.key", keys,
       "'k.key' is the same file as input 'k.key'"},
      {"simulate_obs observation list", "simulate_obs", {"k.key", "sim.list"}, "", "k.key", keys,
       "'sim.list' is the same file as input 'sim.list'"},
      {"make_obscode same name", "make_obscode", {"list.html", "list.html"}, "", "list.html", list,
       "'list.html' is the same file as input 'list.html'"},
      {"make_obscode symbolic link", "make_obscode", {"l.mpc", "list.html"}, "l.mpc@list.html", "list.html",
       list, "'l.mpc' is the same file as input 'list.html'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write(c.input, c.text);
    d.write("sim.list", obs_list());
    const std::string link = c.link;
    if (!link.empty()) {
      const std::size_t k = link.find_first_of("=@");
      const std::string name = d.path() + "/" + link.substr(0, k), target = link.substr(k + 1);
      ASSERT_EQ(link[k] == '@' ? ::symlink(target.c_str(), name.c_str())
                               : ::link((d.path() + "/" + target).c_str(), name.c_str()),
                0);
    }
    const std::vector<std::string> before = entries(d.path());
    const ChildResult r = fite2e::run(c.tool, c.args, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.tool) + ": output " + c.same + "\n");
    EXPECT_EQ(slurp(d.path() + "/" + c.input), c.text);
    EXPECT_EQ(slurp(d.path() + "/sim.list"), obs_list());
    EXPECT_EQ(entries(d.path()), before);
  }
}

// The tools' reports on standard output are checked before they end.
TEST_F(OutputSafety, ToolOutputOnFullStandardOutputFails) {
  TempDir d;
  d.write("a.obs80", obs80_line());
  d.write("sim.list", obs_list());
  d.write("k.key", std::string(kTruthKeys) + "OBS_LIST= 'sim.list'\n");
  d.write("p.key", "EPOCH= 2453000.5\nSTATE= 1 0 0 0 0.0172 0\nTIMES= 2453010.5\n");
  const struct {
    const char* tool;
    std::vector<std::string> args;
  } cases[] = {
      {"obs80_to_obs", {"--sigma=1", "--mag-sigma=.5", "a.obs80", "a.obs"}},
      {"simulate_obs", {"k.key", "sim.obs"}},
      {"propagate", {"p.key"}},
      {"kesto_dump", {fite2e::kData + "/pleph.zqh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const ChildResult ok = fite2e::run(c.tool, c.args, d.path());
    ASSERT_EQ(ok.status, 0) << ok.err;
    ASSERT_FALSE(ok.out.empty());
    const ChildResult full = run_to_full(c.tool, c.args, d.path());
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, std::string(c.tool) + ": " + kFullMessage + "No space left on device\n");
  }
}

// States that the equations of motion cannot take are refused with the
// input named, and no number of them is printed.
TEST_F(OutputSafety, PropagateRefusesStatesItCannotIntegrate) {
  const struct {
    const char* state;
    const char* message;
  } cases[] = {
      {"1e308 0 0 0 0 0",
       "propagate: p.key line 2: STATE= 1e+308 0 0 0 0 0: the distance from the Sun 1e+308 au is beyond "
       "5.643803094e+102 au (its cube overflows)\n"},
      {"0 0 0 0 0.0172 0",
       "propagate: p.key line 2: STATE= 0 0 0 0 0.0172 0: the distance from the Sun 0 au is not beyond the "
       "Sun's radius 0.00465 au\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    TempDir d;
    d.write("p.key", std::string("EPOCH= 2451545.0\nSTATE= ") + c.state + "\nTIMES= 2451600.5\n");
    const ChildResult r = fite2e::run("propagate", {"p.key"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

// Elements that are no asteroid's orbit are refused before any integration,
// with the line named; no output appears.
TEST(MakeSbeph, ElementsAreCheckedBeforeIntegrating) {
  if (!fite2e::exists(fite2e::kData + "/pleph.zqh")) GTEST_SKIP() << "needs " << fite2e::kData << "/pleph.zqh";
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"1 Ceres 2452000.5 0.07 0.001 10 80 73 334 469",
       "el.txt line 2: q 0.001 au is not beyond the Sun's radius 0.00465 au"},
      {"1 Ceres 2452000.5 0.07 0 10 80 73 334 469", "el.txt line 2: q 0 au is not beyond the Sun's radius 0.00465 au"},
      {"1 Ceres 2452000.5 1.2 2.5 10 80 73 334 469", "el.txt line 2: not an ellipse: e 1.2 is not in [0, 1)"},
      {"1 Ceres 2452000.5 -0.1 2.5 10 80 73 334 469", "el.txt line 2: not an ellipse: e -0.1 is not in [0, 1)"},
      {"6 Hebe 2452000.5 0.2 1.9 514.738 138 239 12 92.6",
       "el.txt line 2: inclination 514.738 degrees is not in [0, 180]"},
      {"6 Hebe 2452000.5 0.2 1.9 180.5 138 239 12 92.6", "el.txt line 2: inclination 180.5 degrees is not in [0, 180]"},
      {"6 Hebe 2452000.5 0.2 1.9 -0.5 138 239 12 92.6", "el.txt line 2: inclination -0.5 degrees is not in [0, 180]"},
      {"6 Hebe 2452000.5 0.2 1.9 14.7 138 239 12 -92.6", "el.txt line 2: radius -92.6 km is negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir d;
    d.write("el.txt", std::string("# number name epoch e q i node peri M radius\n") + c.line + "\n");
    const ChildResult r = fite2e::run("make_sbeph", {fite2e::kData + "/pleph.zqh", "el.txt", "sb.zqh"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("make_sbeph: ") + c.message + "\n");
    EXPECT_EQ(entries(d.path()), std::vector<std::string>{"el.txt"});
  }
}

// A mass the planetary file gives an asteroid (MA0001, au^3/day^2) that is
// no mass (subnormal, not positive, not a number, heavier than the Sun) is
// refused by the planetary reader before any integration, naming the file,
// the constant and the value; no output appears. Unrefused, a subnormal one
// became a normal GM once converted to km^3/s^2 and make_sbeph wrote a file
// of a Ceres without mass.
TEST(MakeSbeph, MassesTheReaderRefusesAreNotWritten) {
  if (!fite2e::exists(fite2e::kData + "/pleph.zqh")) GTEST_SKIP() << "needs " << fite2e::kData << "/pleph.zqh";
  const std::string ceres = "1 Ceres 2452000.5 0.0786 2.549 10.587 80.27 73.53 334.33 469.7";
  const double ma0001 = 1.390787378942278e-13;  // DE405's, au^3/day^2
  const struct {
    const char* name;
    double value;      // MA0001
    const char* text;  // the value as the message writes it
  } cases[] = {
      {"subnormal", 1e-320, "1.0E-320"},
      {"heavier than the Sun", 1e-3, "0.001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    ASSERT_EQ(testsupport::patch_double(d.copy(fite2e::kData + "/pleph.zqh", "pl.zqh"), ma0001, c.value), 1);
    d.write("el.txt", "# number name epoch e q i node peri M radius\n" + ceres + "\n");
    const ChildResult r = fite2e::run("make_sbeph", {"pl.zqh", "el.txt", "sb.zqh"}, d.path());
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.err, std::string("\nPlanetary ephemeris pl.zqh: constant MA0001 is ") + c.text +
                         ", expected a mass above the subnormal numbers and no greater than the Sun's, at most "
                         "0.0002959125041977994 au^3/day^2\n*** ABORT ***  Called by: PECON\n");
    EXPECT_EQ(entries(d.path()), (std::vector<std::string>{"el.txt", "pl.zqh"}));
  }
}

// A JPL header whose pointer table points past any record a file could hold
// (found by fuzzing: the end of the block overflowed an int) is refused as
// a damaged table, naming the body; no output appears.
TEST(MakePleph, PointerTableBeyondAnyRecordIsRefused) {
  const struct {
    const char* name;
    std::int32_t ptr, ncoeff, sets;  // body 1: first coefficient, per component, sub-intervals
  } cases[] = {
      {"sub-intervals", 3, 32, 30000000},
      {"first coefficient", 2147483600, 32, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Header record in the machine's byte order: 400 constants, a span of
    // two 32-day records, AU and EMRAT of DE405, body 1 only.
    std::string head(2856, '\0');
    auto put = [&](std::size_t at, const auto v) { std::memcpy(head.data() + at, &v, sizeof v); };
    put(2652, 2451536.5);
    put(2660, 2451600.5);
    put(2668, 32.0);
    put(2676, std::int32_t{400});
    put(2680, 149597870.691);
    put(2688, 81.30056);
    put(2696, c.ptr);
    put(2700, c.ncoeff);
    put(2704, c.sets);
    put(2840, std::int32_t{405});
    TempDir d;
    d.write("de.bin", head + std::string(4 * 8144, '\0'));
    const ChildResult r = fite2e::run("make_pleph", {"de.bin", "pl.zqh"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "make_pleph: pointer table invalid at body 1\n");
    EXPECT_EQ(entries(d.path()), std::vector<std::string>{"de.bin"});
  }
}

}  // namespace
