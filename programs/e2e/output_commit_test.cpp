// Whole-program tests of when outputs take their names and where standard
// output may go: "test.obs.out" replaces the file of an earlier run only when
// the run ends well, a standard output that is one of the run's inputs or
// its output is refused before anything reaches it, an interrupted or
// killed run leaves nothing, a run removes nothing it did not make, and make_obscode writes through the same safe-output routine as the
// other tools.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

// No elements: "Bogus input file." after "test.obs.out" was written.
const char* const kEpochOnlyInp = "EPOCH\n2453000.5\n";
// A propagation the tool can do.
const char* const kPropagateKeys = "EPOCH= 2453000.5\nSTATE= 1 0 0 0 0.0172 0\nTIMES= 2453010.5\n";
const std::string kVersionLine = "$ VERSION = 1.1\n";

std::string obs80_line() {
  std::string l = "     K20A00A  C2020 01 01.00000 01 00 00.00 +10 00 00.0          18.0 V      568";
  l.resize(80, ' ');
  return l + "\n";
}

class OutputCommit : public SimulatedObservations {};

// "test.obs.out" of an earlier run is replaced by a run whose report is
// whole (converged or not), and kept by one that aborts or whose report
// cannot be written; no temporary stays either way.
TEST_F(OutputCommit, FitOutputTakesItsNameOnlyWhenTheRunEndsWell) {
  const struct {
    const char* name;
    const char* program;
    const char* inp;
    const char* redirect;
    int status;
    bool replaced;
  } cases[] = {
      {"nv_od converged", "nv_od", kGoodInp, "", 0, true},
      {"nv_od_car converged", "nv_od_car", kGoodInp, "", 0, true},
      {"nv_od not converged", "nv_od", kFarInp, "", 3, true},
      {"nv_od bogus test.inp", "nv_od", kEpochOnlyInp, "", 255, false},
      {"nv_od_car bogus test.inp", "nv_od_car", kEpochOnlyInp, "", 255, false},
      {"nv_od report on a full device", "nv_od", kGoodInp, "> /dev/full", 255, false},
      {"nv_od_car report on a full device", "nv_od_car", kGoodInp, "> /dev/full", 255, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write("test.obs", observations());
    d.write("test.inp", c.inp);
    d.write("test.obs.out", "old\n");
    const ChildResult r = run_redirected(c.program, {}, d.path(), c.redirect);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string out = slurp(d.path() + "/test.obs.out");
    if (c.replaced) {
      EXPECT_EQ(out.rfind(kVersionLine, 0), 0u) << out.substr(0, 100);
      EXPECT_EQ(fite2e::optical_records(out).size(), fite2e::optical_records(observations()).size());
    } else {
      EXPECT_EQ(out, "old\n");
    }
    EXPECT_EQ(entries(d.path()), (std::vector<std::string>{"test.inp", "test.obs", "test.obs.out"}));
  }
}

// A report larger than the stream's buffer, on a full device: every failed
// write is said with the system's reason, however the writes were flushed.
TEST_F(OutputCommit, FullDeviceGivesTheReason) {
  TempDir d;
  ASSERT_NO_FATAL_FAILURE(prepare_example(d));
  for (const char* program : {"nv_od", "nv_od_car"}) {
    SCOPED_TRACE(program);
    const ChildResult r = run_redirected(program, {}, d.path(), "> /dev/full");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("write error on standard output: No space left on device\n"), std::string::npos) << r.err;
  }
}

// Standard output appended to a file the run reads (named by the program,
// by a keyword or a variable, through the data folder, or standard input)
// is refused with the file named before anything reaches it: every input
// keeps its bytes and no output is made. A standard output that is another
// file or a device is written.
TEST_F(OutputCommit, StandardOutputThatIsAnInputIsRefused) {
  TempDir data;
  for (const char* f : {"obscode.mpc", "obscode.kvr", "eop.dat", "etmut.dat", "pleph.zqh", "sbeph.zqh"})
    std::filesystem::copy_file(fite2e::kData + "/" + f, data.path() + "/" + f);
  const std::string copy_eop = data.path() + "/eop.dat", copy_codes = data.path() + "/obscode.mpc";
  const struct {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string redirect;
    std::string input;  // the input standard output is ("" : none)
    std::string named;  // as the message names it ("standard input" for standard input)
    int status;
  } cases[] = {
      {"nv_od, EOP file by variable", "nv_od", {}, {"EOPFILE=eopc.dat"}, ">> eopc.dat", "eopc.dat", "eopc.dat", 255},
      {"nv_od, test.obs", "nv_od", {}, {}, ">> test.obs", "test.obs", "test.obs", 255},
      {"nv_od_car, test.inp", "nv_od_car", {}, {}, ">> test.inp", "test.inp", "test.inp", 255},
      {"nv_od_car, observatory list of the data folder", "nv_od_car", {}, {"QIRD_DATA=" + data.path()},
       ">> " + copy_codes, copy_codes, copy_codes, 255},
      {"nv_eph, EOP file of the data folder", "nv_eph", {}, {"QIRD_DATA=" + data.path()}, ">> " + copy_eop,
       copy_eop, copy_eop, 255},
      {"propagate, ephemeris by variable", "propagate", {"p.key"}, {"PEFILE=plc.zqh"}, ">> plc.zqh", "plc.zqh",
       "plc.zqh", 1},
      {"propagate, keyword file", "propagate", {"p.key"}, {}, ">> p.key", "p.key", "p.key", 1},
      {"propagate, keywords on standard input", "propagate", {}, {}, "< p.key >> p.key", "p.key",
       "standard input", 1},
      {"simulate_obs, keyword file", "simulate_obs", {"k.key", "sim.obs"}, {}, ">> k.key", "k.key", "k.key", 1},
      {"simulate_obs, observation list", "simulate_obs", {"k.key", "sim.obs"}, {}, ">> sim.list", "sim.list",
       "sim.list", 1},
      {"kesto_dump", "kesto_dump", {"plc.zqh"}, {}, ">> plc.zqh", "plc.zqh", "plc.zqh", 1},
      {"obs80_to_obs", "obs80_to_obs", {"--sigma=1", "--mag-sigma=.5", "a.obs80", "a.obs"}, {}, ">> a.obs80",
       "a.obs80", "a.obs80", 1},
      {"make_pleph", "make_pleph", {"jpl.bin", "pl.zqh"}, {}, ">> jpl.bin", "jpl.bin", "jpl.bin", 1},
      {"make_sbeph", "make_sbeph", {"plc.zqh", "el.txt", "sb.zqh"}, {}, ">> el.txt", "el.txt", "el.txt", 1},
      {"nv_od, another file", "nv_od", {}, {}, ">> report.txt", "", "", 0},
      {"propagate, /dev/null", "propagate", {"p.key"}, {}, ">> /dev/null", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write("test.obs", observations());
    d.write("test.inp", kGoodInp);
    d.write("report.txt", "");
    d.write("p.key", kPropagateKeys);
    d.write("k.key", std::string(kTruthKeys) + "OBS_LIST= 'sim.list'\n");
    d.write("sim.list", obs_list());
    d.write("a.obs80", obs80_line());
    d.write("jpl.bin", "not read\n");
    d.write("el.txt", "not read\n");
    std::filesystem::copy_file(fite2e::kData + "/eop.dat", d.path() + "/eopc.dat");
    std::filesystem::copy_file(fite2e::kData + "/pleph.zqh", d.path() + "/plc.zqh");
    const std::string input = c.input.empty() || c.input[0] == '/' ? c.input : d.path() + "/" + c.input;
    const std::string before = input.empty() ? "" : slurp(input);
    const std::vector<std::string> names = entries(d.path());
    const ChildResult r = run_redirected(c.program, c.args, d.path(), c.redirect, c.env);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) continue;
    const std::string message =
        "standard output is the input " + c.named + " (the same file): an input is never overwritten\n";
    if (c.status == 255)
      EXPECT_NE(r.err.find(message + "*** ABORT ***  Called by: "), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, std::string(c.program) + ": " + message);
    EXPECT_TRUE(slurp(input) == before) << input << " was changed";
    EXPECT_EQ(entries(d.path()), names);
  }
}

// Standard output onto "test.obs.out" itself, or onto the file it links
// to, is refused before anything is written: the observations would
// otherwise replace the report. The file keeps what it held (nothing after
// ">", the old lines after ">>") and no temporary stays.
TEST_F(OutputCommit, StandardOutputThatIsTheFitOutputIsRefused) {
  const struct {
    const char* name;
    const char* program;
    const char* link;  // test.obs.out a link to this file (nullptr: none)
    bool hard;         // a hard link rather than a symbolic one
    std::string redirect;
    std::string file;   // the file standard output goes to
    std::string kept;   // what it holds afterwards
  } cases[] = {
      {"nv_od, truncated", "nv_od", nullptr, false, "> test.obs.out", "test.obs.out", ""},
      {"nv_od_car, truncated", "nv_od_car", nullptr, false, "> test.obs.out", "test.obs.out", ""},
      {"nv_od, appended", "nv_od", nullptr, false, ">> test.obs.out", "test.obs.out", "old\n"},
      {"nv_od_car, appended", "nv_od_car", nullptr, false, ">> test.obs.out", "test.obs.out", "old\n"},
      {"nv_od, through a symbolic link", "nv_od", "report.txt", false, ">> report.txt", "report.txt", "old\n"},
      {"nv_od_car, through a hard link", "nv_od_car", "report.txt", true, ">> report.txt", "report.txt",
       "old\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write("test.obs", observations());
    d.write("test.inp", kGoodInp);
    const std::string out = d.path() + "/test.obs.out";
    if (c.link != nullptr) {
      const std::string target = d.write(c.link, "old\n");
      ASSERT_EQ(c.hard ? ::link(target.c_str(), out.c_str()) : ::symlink(c.link, out.c_str()), 0);
    } else {
      d.write("test.obs.out", "old\n");
    }
    const std::vector<std::string> names = entries(d.path());
    const ChildResult r = run_redirected(c.program, {}, d.path(), c.redirect);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("standard output is the output test.obs.out (the same file): the output would "
                         "replace the report\n*** ABORT ***  Called by: nv_od 1.0"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(d.path() + "/" + c.file), c.kept);
    EXPECT_EQ(entries(d.path()), names);
  }
}

// Whether process pid holds an unnamed file of folder dir open (an output
// waiting, with no name, for the end of its run).
bool holds_unnamed_file(pid_t pid, const std::string& dir) {
  const std::string folder = std::filesystem::canonical(dir).string() + "/#";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(folder, 0) == 0 && target.find(" (deleted)") != std::string::npos) return true;
  }
  return false;
}

// Starts nv_od in d with its standard output on a one-page pipe and reads
// the report as far as the line written after the observations; the rest
// (over 20 kB) can no longer pass the pipe and the stream's buffer, so the
// run waits there, its output not yet in place, for the signal sig.
// Returns the status the signal gave.
int run_held_and_signalled(const TempDir& d, const std::string& program, int sig) {
  int fds[2];
  if (::pipe(fds) != 0 || ::fcntl(fds[1], F_SETPIPE_SZ, 4096) <= 0) return -1;
  const std::string path = fite2e::kBin + "/" + program;
  const pid_t pid = fork();
  if (pid == 0) {
    if (::chdir(d.path().c_str()) != 0) _exit(120);
    ::setenv("QIRD_DATA", fite2e::kData.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(fds[1], 1);
    ::dup2(null, 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  ::close(fds[1]);
  std::string head;
  char buf[512];
  while (head.find("DIFFERENTIAL CORRECTIONS") == std::string::npos) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, std::size_t(n));
  }
  EXPECT_NE(head.find("DIFFERENTIAL CORRECTIONS"), std::string::npos) << head;
  // The output waits with no name in the folder.
  EXPECT_TRUE(holds_unnamed_file(pid, d.path())) << "no output waits for the end of the run";
  EXPECT_EQ(entries(d.path()), (std::vector<std::string>{"test.inp", "test.obs", "test.obs.out"}));
  ::kill(pid, sig);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) status = -1;
  ::close(fds[0]);
  return status;
}

// A fit program ended by SIGINT, SIGTERM or SIGXCPU (the processor-time
// limit), or by SIGKILL, which no program can catch, while its output
// waits for the end of the run: the old output stays and nothing else is
// left, since the output being written has no name until it is complete.
TEST_F(OutputCommit, InterruptedOrKilledRunLeavesNothing) {
  TempDir d;
  ASSERT_NO_FATAL_FAILURE(prepare_example(d));
  for (const char* program : {"nv_od", "nv_od_car"}) {
    for (const int sig : {SIGINT, SIGTERM, SIGXCPU, SIGKILL}) {
      SCOPED_TRACE(std::string(program) + " " + strsignal(sig));
      d.write("test.obs.out", "old\n");
      const int status = run_held_and_signalled(d, program, sig);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(slurp(d.path() + "/test.obs.out"), "old\n");
      EXPECT_EQ(entries(d.path()), (std::vector<std::string>{"test.inp", "test.obs", "test.obs.out"}));
    }
  }
}

// A run removes only what a run of its own made: the user's files and
// folders named like a temporary of the output (".test.obs.out." and six
// letters or digits, unreadable, a hard link, a folder holding the user's
// own "test.obs.out") all stay as they were. What a run killed where no
// unnamed file could be made leaves, a private folder marked as the
// program's ("owner": "PROGRAM process PID", "partial"), goes with the
// next run of the same output once its run has ended, saying so.
TEST_F(OutputCommit, RunRemovesOnlyMarkedFoldersOfEndedRuns) {
  TempDir d;
  ASSERT_NO_FATAL_FAILURE(prepare_example(d));
  const std::vector<std::string> user_files = {".test.obs.out.backup", ".test.obs.out.2024ab",
                                               ".test.obs.out.BACKUP", ".test.obs.out.Mode00"};
  for (const std::string& n : user_files) d.write(n, "the user's " + n + "\n");
  ::chmod((d.path() + "/.test.obs.out.Mode00").c_str(), 0);
  d.write("notes", "linked\n");
  ASSERT_EQ(::link((d.path() + "/notes").c_str(), (d.path() + "/.test.obs.out.Hard01").c_str()), 0);
  ASSERT_EQ(::mkdir((d.path() + "/.test.obs.out.dirabc").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d.path() + "/.test.obs.out.dirdef").c_str(), 0755), 0);
  d.write(".test.obs.out.dirdef/test.obs.out", "the user's output\n");
  const std::string ended = ".test.obs.out.Ab12Cd";
  ASSERT_EQ(::mkdir((d.path() + "/" + ended).c_str(), 0700), 0);
  d.write(ended + "/owner", "nv_od process 4194305\n");
  d.write(ended + "/partial", "partial\n");

  const ChildResult first = run_redirected("nv_od", {}, d.path(), "> /dev/null");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "removed the temporary folder './" + ended +
                           "' of nv_od process 4194305, left by an earlier run that stopped\n");
  std::vector<std::string> want = {"test.inp", "test.obs", "test.obs.out", "notes", ".test.obs.out.Hard01",
                                   ".test.obs.out.dirabc", ".test.obs.out.dirdef"};
  want.insert(want.end(), user_files.begin(), user_files.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entries(d.path()), want);
  const ChildResult second = run_redirected("nv_od_car", {}, d.path(), "> /dev/null");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(entries(d.path()), want);
  ::chmod((d.path() + "/.test.obs.out.Mode00").c_str(), 0600);
  for (const std::string& n : user_files) EXPECT_EQ(slurp(d.path() + "/" + n), "the user's " + n + "\n") << n;
  EXPECT_EQ(slurp(d.path() + "/.test.obs.out.Hard01"), "linked\n");
  EXPECT_EQ(slurp(d.path() + "/.test.obs.out.dirdef/test.obs.out"), "the user's output\n");
  EXPECT_EQ(entries(d.path() + "/.test.obs.out.dirabc"), std::vector<std::string>{});
}

// The tools that write through the same routine keep the user's files of
// a temporary's shape too, and remove a marked folder of an ended run of
// their output, their name first on the line.
TEST(ToolOutputs, OnlyMarkedFoldersOfEndedRunsAreRemoved) {
  TempDir d;
  d.write("list.html", "<pre>\n000   0.0000 0.62411 +0.77873 Greenwich\n</pre>\n");
  d.write("in.obs80", obs80_line());
  d.write(".codes.mpc.notes1", "the user's notes\n");
  d.write(".test.obs.backup", "the user's backup\n");
  ASSERT_EQ(::mkdir((d.path() + "/.test.obs.folder").c_str(), 0755), 0);
  d.write(".test.obs.folder/test.obs", "the user's observations\n");
  ASSERT_EQ(::mkdir((d.path() + "/.codes.mpc.Dead01").c_str(), 0700), 0);
  d.write(".codes.mpc.Dead01/owner", "make_obscode process 4194305\n");
  d.write(".codes.mpc.Dead01/partial", "partial\n");
  const ChildResult r = testsupport::run_program(fite2e::kBin + "/make_obscode", {"codes.mpc", "list.html"}, d.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "make_obscode: removed the temporary folder './.codes.mpc.Dead01' of make_obscode process 4194305, left "
            "by an earlier run that stopped\n"
            "codes.mpc: 1 codes (list.html)\n");
  const ChildResult c =
      testsupport::run_program(fite2e::kBin + "/obs80_to_obs", {"--sigma=1.0", "--mag-sigma=0.5", "in.obs80", "test.obs"}, d.path());
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(entries(d.path()), (std::vector<std::string>{".codes.mpc.notes1", ".test.obs.backup", ".test.obs.folder",
                                                          "codes.mpc", "in.obs80", "list.html", "test.obs"}));
  EXPECT_EQ(slurp(d.path() + "/.codes.mpc.notes1"), "the user's notes\n");
  EXPECT_EQ(slurp(d.path() + "/.test.obs.backup"), "the user's backup\n");
  EXPECT_EQ(slurp(d.path() + "/.test.obs.folder/test.obs"), "the user's observations\n");
}

// make_obscode: a device or FIFO is written in place and stays what it was
// (a full device is an error with its reason), a link to standard output
// writes there and stays a link, and a file that fills up gives the
// system's reason. With devices, the null and full devices are device nodes
// of the test's own, else links to the system's.
void expect_non_regular_outputs_written_in_place(const bool devices) {
  const std::string code = "000   0.0000 0.62411 +0.77873 Greenwich";
  TempDir d;
  d.write("list.html", "<pre>\n" + code + "\n</pre>\n");
  const std::string tool = fite2e::kBin + "/make_obscode";
  const std::string null = d.path() + "/null", full = d.path() + "/full";
  if (devices) {
    ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  } else {
    ASSERT_EQ(::symlink("/dev/null", null.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
  }
  ASSERT_EQ(::mkfifo((d.path() + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/proc/self/fd/1", (d.path() + "/stdout.lnk").c_str()), 0);
  const struct {
    const char* name;
    std::string script;  // $0: make_obscode
    int status;
    std::string out, err;
  } cases[] = {
      {"null device", "\"$0\" null list.html", 0, "", "null: 1 codes (list.html)\n"},
      {"full device", "\"$0\" full list.html", 1, "",
       "make_obscode: cannot write '" + std::string(devices ? "full" : "/dev/full") + "': No space left on device\n"},
      // The shell holds the FIFO open both ways, so that nothing waits for a
      // reader or a writer, and ends what it reads back with a line of its own.
      {"FIFO",
       "exec 3<>fifo; \"$0\" fifo list.html; s=$?; echo end >&3; "
       "while read -r l <&3 && [ \"$l\" != end ]; do echo \"$l\"; done; exit $s",
       0, code + "\n", "fifo: 1 codes (list.html)\n"},
      {"link to standard output, a pipe", "\"$0\" stdout.lnk list.html | cat", 0, code + "\n",
       "stdout.lnk: 1 codes (list.html)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = testsupport::run_program("/bin/sh", {"-c", c.script, tool}, d.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  struct stat sb {};
  ASSERT_EQ(::lstat(null.c_str(), &sb), 0);
  EXPECT_TRUE(devices ? S_ISCHR(sb.st_mode) : S_ISLNK(sb.st_mode));
  ASSERT_EQ(::lstat(full.c_str(), &sb), 0);
  EXPECT_TRUE(devices ? S_ISCHR(sb.st_mode) : S_ISLNK(sb.st_mode));
  ASSERT_EQ(::lstat((d.path() + "/fifo").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISFIFO(sb.st_mode));
  ASSERT_EQ(::lstat((d.path() + "/stdout.lnk").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISLNK(sb.st_mode));
  EXPECT_EQ(entries(d.path()), (std::vector<std::string>{"fifo", "full", "list.html", "null", "stdout.lnk"}));
}

TEST(MakeObscodeOutput, NonRegularOutputsAreWrittenInPlace) { expect_non_regular_outputs_written_in_place(false); }

TEST(MakeObscodeOutput, DeviceNodesAreWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: making device nodes";
  expect_non_regular_outputs_written_in_place(true);
}

// An output that fills up (file size limit) while its buffer is written
// out, and again at the last flush, names the system's reason; the old file
// stays.
TEST(MakeObscodeOutput, FailedWriteGivesTheSystemsReason) {
  TempDir d;
  std::string list = "<pre>\n";
  for (int k = 0; k < 300; ++k) {
    char line[64];
    std::snprintf(line, sizeof line, "%03d   0.0000 0.62411 +0.77873 Station %d\n", k, k);
    list += line;
  }
  d.write("list.html", list + "</pre>\n");
  d.write("out.mpc", "old\n");
  const ChildResult r =
      run_redirected("make_obscode", {"out.mpc", "list.html"}, d.path(), "", {}, "trap '' XFSZ; ulimit -f 1;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "make_obscode: cannot write 'out.mpc': File too large\n");
  EXPECT_EQ(slurp(d.path() + "/out.mpc"), "old\n");
  EXPECT_EQ(entries(d.path()), (std::vector<std::string>{"list.html", "out.mpc"}));
}

// A list that cannot be read is named with the system's reason; nothing is written.
TEST(MakeObscodeOutput, ListThatCannotBeReadGivesTheReason) {
  TempDir d;
  ASSERT_TRUE(std::filesystem::create_directory(d.path() + "/folder"));
  const struct {
    const char* list;
    const char* reason;
  } cases[] = {{"missing.html", "No such file or directory"}, {"folder", "Is a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const ChildResult r = testsupport::run_program(fite2e::kBin + "/make_obscode", {"out.mpc", c.list}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("make_obscode: cannot open ") + c.list + ": " + c.reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(d.path() + "/out.mpc"));
  }
}

// Another user's file that the user may not write, in a folder anyone may
// write, directly or through a link: refused with the reason, not replaced.
TEST(MakeObscodeOutput, OutputTheUserMayNotWriteIsRefused) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "through a link" : "directly");
    TempDir d;
    ASSERT_EQ(::chmod(d.path().c_str(), 0777), 0);
    const std::string list = d.write("list.html", "<pre>\n000   0.0000 0.62411 +0.77873 Greenwich\n</pre>\n");
    ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
    const std::string locked = d.write("kept.mpc", "old\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    std::string out = "kept.mpc";
    if (link) {
      out = "out.mpc";
      ASSERT_EQ(::symlink("kept.mpc", (d.path() + "/out.mpc").c_str()), 0);
    }
    const ChildResult r =
        testsupport::run_program(fite2e::kBin + "/make_obscode", {out, "list.html"}, d.path(), {}, "", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "make_obscode: cannot open '" + (link ? locked : out) + "' for writing: Permission denied\n");
    EXPECT_EQ(slurp(locked), "old\n");
    struct stat sb {};
    ASSERT_EQ(::stat(locked.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, ::geteuid());
    EXPECT_EQ(sb.st_mode & 07777, 0444u);
  }
}

}  // namespace
