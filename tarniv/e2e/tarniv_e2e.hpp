// tarniv_e2e.hpp - what tarniv's whole-program tests share: the programs and data
// they run, the runs themselves, the fixtures, and views of a run's folder.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_files.hpp"

namespace tarniv_e2e {

namespace fs = std::filesystem;
using testsupport::ChildResult;
using testsupport::shell_quote;
using testsupport::TempDir;

inline const std::string kTarniv = NV_BIN_DIR "/tarniv";
inline const std::string kSimulate = NV_BIN_DIR "/simulate_tarniv";
inline const std::string kDe405 = NV_DATA_DIR "/de405.bin";
inline const std::string kData = NV_SOURCE_DIR "/tarniv/e2e/data";

using testsupport::exists;

using testsupport::slurp;

using testsupport::lines_of;

// Runs a shell command line (for redirections and limits) in cwd; each path in it
// goes through shell_quote.
inline ChildResult shell(const std::string& command, const std::string& cwd, const std::string& input = "",
                  const std::vector<std::string>& env = {"TARNIV_DATA=" + kDe405}) {
  return testsupport::run_program("/bin/sh", {"-c", command}, cwd, env, input);
}

using testsupport::entries;

inline ChildResult tarniv(const std::vector<std::string>& args, const std::string& input, const std::string& cwd,
                   const std::vector<std::string>& env = {"TARNIV_DATA=" + kDe405}) {
  return testsupport::run_program(kTarniv, args, cwd, env, input);
}

inline const char* const kOneTruth =
    "106 2.673500875864 0.159369638315 4.575816348 61.997053296 331.397785208 2459386.27350525 7.65\n";

struct Truth {
  double q, e, i, node, w, tp, h;
};

inline std::map<std::string, Truth> read_truths(const std::string& path) {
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

inline double col(const std::string& l, int first, int last) {
  return std::atof(l.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1)).c_str());
}

inline std::map<std::string, RawOrbit> read_raw(const std::string& out) {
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

inline double angle_diff(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

inline std::string simulate(const std::string& truths, const std::vector<std::string>& opts) {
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

// What a folder holds: each name with its inode and its text (a link: "-> " and
// where it points), so that a file replaced by an identical one is seen too.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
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

inline const std::string kAllRunFiles = "-logfile -statfiles -badh -done -running";

// A shell function ready: true once the run $a of the name run has made its
// running marker and opened its four run files (BadH, LogFile, MSolution,
// ZeroSol): four files of the run's folder, other than the marker and the
// redirections "in", "a.out" and "a.err", that /proc shows open in the process.
// Unnamed temporaries count as /proc names them ("DIR/#INODE (deleted)"), and so
// does any file the run opens there, so that a run that writes its files another
// way is seen ready too, rather than waited for without end.
inline std::string run_files_open(const std::string& run) {
  return "ready() { [ -e running." + run + " ] || return 1; d=$(pwd -P); "
         "n=$(for l in /proc/$a/fd/*; do readlink \"$l\"; done | grep -F \"$d/\" | "
         "grep -v -x -F -e \"$d/running." + run + "\" -e \"$d/in\" -e \"$d/a.out\" -e \"$d/a.err\" | "
         "LC_ALL=C sort -u | wc -l); [ $n -ge 4 ]; }; ";
}

// Shell commands name the program "$PROG": no path is quoted into them.
inline ChildResult prog_shell(const std::string& command, const std::string& cwd, const std::string& input = "") {
  return shell(command, cwd, input, {"TARNIV_DATA=" + kDe405, "PROG=" + kTarniv});
}

// n observation lines of one object in layout A, a day apart, that -nocalc accepts.
inline std::string nocalc_object(const std::string& des, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += des + " " + des + " " + std::to_string(60000 + i) + ".1 C 10.0 5.0 20.0 V 568 x\n";
  return s;
}

// The id of a process that has ended (a child, waited for).
inline long ended_pid() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return static_cast<long>(p);
}

// What a folder holds, through its subfolders: each path with its type, its
// permissions, its inode and its text (a link: where it points).
inline std::map<std::string, std::string> tree(const std::string& dir) {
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

// The files of a run folder (but the preloaded library's count of calls): each name
// with its number of names, its inode and its text, so that a file put back (the
// same inode) is told from a copy, and a second name left behind is seen.
inline std::map<std::string, std::string> run_set(const std::string& dir) {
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
inline std::string without_cpu_time(const std::string& text) {
  std::string out;
  for (const std::string& l : lines_of(text))
    if (l.rfind("CPU time = ", 0) != 0) out += l + "\n";
  return out;
}

// The environment of a run with the failure library shim preloaded (see
// fail_calls.c): the calls that count, those that fail ("3", "3:ENOSPC,5"), the
// file that logs the calls counted, and settings of its own ("NAME=value").
inline std::vector<std::string> fail_calls_env(const std::string& shim, const std::string& calls,
                                               const std::string& at, const std::string& log,
                                               const std::vector<std::string>& more = {}) {
  // A sanitizer build's programs accept a library loaded before their runtime.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const bool set = asan != nullptr && *asan != '\0';
  std::vector<std::string> env = {"TARNIV_DATA=" + kDe405,
                                  "LD_PRELOAD=" + shim,
                                  "ASAN_OPTIONS=" + std::string(set ? asan : "") + (set ? ":" : "") +
                                      "verify_asan_link_order=0",
                                  "NV_FAIL_CALLS=" + calls,
                                  "NV_FAIL_AT=" + at,
                                  "NV_FAIL_LOG=" + log};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// The hidden entries of a run folder: the marked folders a run left.
inline std::vector<std::string> hidden_entries(const std::string& dir) {
  std::vector<std::string> v;
  for (const std::string& n : entries(dir))
    if (!n.empty() && n[0] == '.') v.push_back(n);
  return v;
}

}  // namespace tarniv_e2e
