// Whole-script tests of the data step, scripts/make-data.sh, as a user runs it: on a data
// folder outside the project, with a stand-in package client whose sources cannot be
// reached (first on PATH: apt-get, apt-cache, dpkg-query, sudo, and date for the clock).
// The project folder is made of links to this source tree and to this build, so the step
// finds the tools in the project's build/bin. The expensive files (DE405 and the keyed
// ephemerides) are copied from the generated data directory, newer than their inputs, so
// the step keeps them; eop.dat, etmut.dat and the observatory codes are really made.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "child_process.hpp"
#include "folder_swap.hpp"
#include "temp_files.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::ScopedEnv;

using testsupport::slurp;

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
  std::ofstream(p, std::ios::binary) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
}

// Expiry of the installed leap-second list ("#@", NTP seconds) as Unix seconds.
long long leap_expiry_unix() {
  std::ifstream in("/usr/share/zoneinfo/leap-seconds.list");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("#@", 0) == 0) return std::stoll(line.substr(2)) - 2208988800LL;
  return 0;
}

std::string iso_date(long long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The value of a header key of eop.dat, between its apostrophes.
std::string header(const std::string& eop, const std::string& key) {
  std::istringstream in(eop);
  for (std::string line; std::getline(in, line) && line != "EOP=";)
    if (line.rfind(key + " = '", 0) == 0) return line.substr(key.size() + 4, line.size() - key.size() - 5);
  return "";
}

constexpr const char* kInstalled = "2026f-0+deb12u1";

class DataStep : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path made = NV_DATA_DIR;
    for (const char* f : kCopied)
      if (!fs::is_regular_file(made / f)) GTEST_SKIP() << "needs " << (made / f) << " (scripts/make-data.sh)";
    expiry_ = leap_expiry_unix();
    ASSERT_GT(expiry_, 0) << "tzdata's leap-second list";

    // A project folder whose build is this build, named as a user's clone may be: blanks,
    // an apostrophe, letters outside ASCII.
    const fs::path tmp = dir_.path();
    root_ = tmp / "Ana's \xc3\x98rbits (v2)";
    fs::create_directories(root_);
    for (const char* d : {"scripts", "tools", "data", "foundation"})
      fs::create_directory_symlink(fs::path(NV_SOURCE_DIR) / d, root_ / d);
    // Its build folder is the test's own, its bin folder this build's: what a step makes in
    // the build folder is seen by this test alone, while tests run side by side.
    fs::create_directory(root_ / "build");
    fs::create_directory_symlink(NV_BIN_DIR, root_ / "build" / "bin");

    // The data folder lies elsewhere; the expensive files are there, newer than their inputs.
    data_ = tmp / "elsewhere" / "Ana's data (\xc3\xb8)";
    fs::create_directories(data_);
    auto when = fs::file_time_type::clock::now() + std::chrono::seconds(60);
    for (const char* f : kCopied) {
      fs::copy_file(made / f, data_ / f);
      when += std::chrono::seconds(1);
      fs::last_write_time(data_ / f, when);
    }

    // The stand-in package client: its sources cannot be reached. It answers in German
    // unless the C locale is asked for, as a German machine's does. Another package run
    // holds its lock for the first FAKE_LOCKED calls of update and of install ("always":
    // for ever), or of those named in FAKE_LOCKED_CMDS.
    client_ = tmp / "client";
    log_ = tmp / "client.log";
    fs::create_directories(client_);
    const std::string german =
        "german() {\n"
        "  case \"${LC_ALL:-${LC_MESSAGES:-$LANG}}\" in C|C.*|POSIX) return 1;; esac\n"
        "}\n";
    write_file(client_ / "apt-get",
               "#!/bin/sh\n" + german +
                   "echo \"apt-get $*\" >> \"$FAKE_LOG\"\n"
                   "case \" $* \" in *\" update \"*) cmd=update;; *) cmd=install;; esac\n"
                   "calls=$(($(cat \"$FAKE_LOG.$cmd\" 2>/dev/null || echo 0) + 1))\n"
                   "echo $calls > \"$FAKE_LOG.$cmd\"\n"
                   "locked=0\n"
                   "case \" ${FAKE_LOCKED_CMDS:-update install} \" in *\" $cmd \"*)\n"
                   "  if [ \"$FAKE_LOCKED\" = always ] || [ \"$calls\" -le \"${FAKE_LOCKED:-0}\" ]; then locked=1; fi;;\n"
                   "esac\n"
                   "if [ $locked = 1 ]; then\n"
                   "  lock=/var/lib/dpkg/lock-frontend\n"
                   "  [ $cmd = update ] && lock=/var/lib/apt/lists/lock\n"
                   "  if german; then\n"
                   "    echo \"E: Sperre $lock konnte nicht erlangt werden. Sie wird von Prozess 1234 "
                   "(unattended-upgr) gehalten.\" >&2\n"
                   "  else\n"
                   "    echo \"E: Could not get lock $lock. It is held by process 1234 (unattended-upgr)\" >&2\n"
                   "    echo \"N: Be aware that removing the lock file is not a solution and may break your "
                   "system.\" >&2\n"
                   "  fi\n"
                   "  exit 100\n"
                   "fi\n"
                   "case \" $* \" in\n"
                   "  *\" update \"*)\n"
                   "    if german; then\n"
                   "      echo \"W: Fehlschlag beim Holen von http://deb.debian.org/debian/dists/bookworm/InRelease  "
                   "Temporärer Fehlschlag beim Auflösen von »deb.debian.org«\" >&2\n"
                   "      echo \"W: Einige Indexdateien konnten nicht heruntergeladen werden. Sie wurden "
                   "ignoriert oder alte an ihrer Stelle benutzt.\" >&2\n"
                   "    else\n"
                   "      echo \"W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  "
                   "Temporary failure resolving 'deb.debian.org'\" >&2\n"
                   "      echo \"W: Some index files failed to download. They have been ignored, or old ones "
                   "used instead.\" >&2\n"
                   "    fi\n"
                   "    exit 0;;\n"
                   "  *\" install \"*)\n"
                   "    [ -n \"$FAKE_INSTALL_OK\" ] && exit 0\n"
                   "    if german; then\n"
                   "      echo \"E: Fehlschlag beim Holen von http://deb.debian.org/debian/pool/main/t/tzdata/"
                   "tzdata_${FAKE_CANDIDATE}_all.deb  Temporärer Fehlschlag beim Auflösen von »deb.debian.org«\" >&2\n"
                   "    else\n"
                   "      echo \"E: Failed to fetch http://deb.debian.org/debian/pool/main/t/tzdata/"
                   "tzdata_${FAKE_CANDIDATE}_all.deb  Temporary failure resolving 'deb.debian.org'\" >&2\n"
                   "      echo \"E: Unable to fetch some archives, maybe run apt-get update or try with "
                   "--fix-missing?\" >&2\n"
                   "    fi\n"
                   "    exit 100;;\n"
                   "esac\n",
               true);
    write_file(client_ / "apt-cache",
               "#!/bin/sh\n" + german +
                   "echo \"apt-cache $*\" >> \"$FAKE_LOG\"\n"
                   "if german; then\n"
                   "  printf 'tzdata:\\n  Installiert:           %s\\n  Installationskandidat: %s\\n"
                   "  Versionstabelle:\\n' \"$FAKE_INSTALLED\" \"$FAKE_CANDIDATE\"\n"
                   "else\n"
                   "  printf 'tzdata:\\n  Installed: %s\\n  Candidate: %s\\n  Version table:\\n' "
                   "\"$FAKE_INSTALLED\" \"$FAKE_CANDIDATE\"\n"
                   "fi\n",
               true);
    // Every package is installed but FAKE_MISSING; tzdata in the version FAKE_INSTALLED.
    write_file(client_ / "dpkg-query",
               "#!/bin/sh\n"
               "eval last=\\${$#}\n"
               "case \"$*\" in\n"
               "  *Version*) printf '%s' \"$FAKE_INSTALLED\";;\n"
               "  *Status*) [ \"$last\" = \"$FAKE_MISSING\" ] && exit 1; printf 'install ok installed';;\n"
               "esac\n",
               true);
    // Waiting takes no time: each wait is written to the log.
    write_file(client_ / "sleep", "#!/bin/sh\necho \"sleep $*\" >> \"$FAKE_LOG\"\n", true);
    write_file(client_ / "sudo", "#!/bin/sh\n[ \"$1\" != -n ] || shift\nexec \"$@\"\n", true);
    // The clock: FAKE_NOW for "date -u +%s", the real date otherwise.
    const std::string real_date = fs::exists("/usr/bin/date") ? "/usr/bin/date" : "/bin/date";
    write_file(client_ / "date",
               "#!/bin/sh\n"
               "if [ \"$*\" = \"-u +%s\" ]; then echo \"$FAKE_NOW\"; else exec " + real_date +
                   " \"$@\"; fi\n",
               true);
  }

  // Runs the data step on the data folder; now: days before the list's expiry.
  testsupport::ChildResult run(const std::string& installed, const std::string& candidate,
                               int days_before_expiry, const std::vector<std::string>& more = {}) {
    // limits: shell commands run before the step (ulimit), in the step's shell.
    return run_bash({"-c", limits_ + "\nexec /bin/bash \"$0\" \"$1\"", (root_ / "scripts" / "make-data.sh").string(),
                     data_.string()},
                    installed, candidate, days_before_expiry, more);
  }
  // Runs bash with these arguments beside the stand-in client, as run() does.
  testsupport::ChildResult run_bash(const std::vector<std::string>& args, const std::string& installed,
                                    const std::string& candidate, int days_before_expiry,
                                    const std::vector<std::string>& more) {
    std::remove(log_.c_str());
    for (const char* cmd : {".update", ".install"}) std::remove((log_.string() + cmd).c_str());
    ScopedEnv env;
    env.set("NV_BIN_DIR", std::nullopt).set("QIRD_EOP_SERIES", std::nullopt).set("OBSCODE_LIST", std::nullopt);
    // A German user's machine, unless a case says otherwise.
    env.set("LC_ALL", std::nullopt).set("LC_MESSAGES", std::nullopt).set("LANG", "de_DE.UTF-8");
    env.set("LANGUAGE", "de_DE:de").set("NV_APT_LOCK_WAIT", std::nullopt).set("FAKE_LOCKED", std::nullopt);
    env.set("FAKE_MISSING", std::nullopt).set("FAKE_INSTALL_OK", std::nullopt).set("FAKE_LOCKED_CMDS", std::nullopt);
    std::vector<std::string> vars = {
        "PATH=" + client_.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "FAKE_LOG=" + log_.string(), "FAKE_INSTALLED=" + installed, "FAKE_CANDIDATE=" + candidate,
        "FAKE_NOW=" + std::to_string(expiry_ - 86400LL * days_before_expiry)};
    vars.insert(vars.end(), more.begin(), more.end());
    return testsupport::run_program("/bin/bash", args, cwd_, vars);
  }
  // Runs one step of the data step, scripts/data/STEP, alone on the data folder.
  testsupport::ChildResult run_step(const std::string& step, const std::vector<std::string>& more) {
    return run_bash({"-c", limits_ + "\nexec /bin/bash \"$0\" \"$1\" \"$2\"",
                     (root_ / "scripts" / "data" / step).string(), data_.string(), root_.string()},
                    kInstalled, kInstalled, 365, more);
  }
  // How many lines of the client's log begin with this text.
  int logged(const std::string& start) const {
    std::istringstream in(client_log());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(start, 0) == 0 ? 1 : 0;
    return n;
  }
  std::string client_log() const { return slurp(log_); }
  void expect_all_files() {
    for (const char* f : {"de405.bin", "pleph.zqh", "sbeph.zqh", "sbeph-v1.zqh", "eop.dat", "etmut.dat",
                          "obscode.mpc", "obscode.kvr"})
      EXPECT_TRUE(fs::exists(data_ / f)) << f;
  }
  std::string list_said() const { return "valid to " + iso_date(expiry_); }

  static constexpr const char* kCopied[5] = {"de405.bin", "pleph.zqh", "sbeph_elements.txt", "sbeph.zqh",
                                             "sbeph-v1.zqh"};
  testsupport::TempDir dir_;
  std::string limits_ = ":";
  std::string cwd_;  // the folder the step runs in ("": this one)
  fs::path root_, data_, client_, log_;
  long long expiry_ = 0;
};

// Offline with the installed tzdata current: every file is made with the installed list,
// the step says it could not update and which list it used, and exits 0. A second run
// with every file up to date asks the package sources nothing; near the list's expiry it
// asks again, and still goes on offline.
TEST_F(DataStep, OfflineWithTheInstalledVersionCurrent) {
  auto r = run(kInstalled, kInstalled, 365);
  const std::string said = r.out + r.err;
  ASSERT_EQ(r.status, 0) << said;
  expect_all_files();
  // The project's build/bin, by the real path its check walked (here, this build's bin folder).
  EXPECT_NE(said.find("tools of " + fs::canonical(root_ / "build" / "bin").string() + "\n"), std::string::npos)
      << said;
  EXPECT_NE(said.find("could not update: the package sources cannot be reached"), std::string::npos) << said;
  EXPECT_NE(said.find(std::string("leap-second list of tzdata ") + kInstalled), std::string::npos) << said;
  EXPECT_NE(said.find(list_said()), std::string::npos) << said;
  EXPECT_NE(client_log().find("apt-get update"), std::string::npos) << "the files were to be made";
  EXPECT_EQ(client_log().find("apt-get install"), std::string::npos) << client_log();
  const std::string eop = slurp(data_ / "eop.dat");

  r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_EQ(client_log(), "") << "every file up to date, the list far from its expiry";
  EXPECT_NE(r.out.find("eop.dat, etmut.dat: up to date"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("from the bundled series"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(list_said()), std::string::npos) << r.out;

  r = run(kInstalled, kInstalled, 10);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(client_log().find("apt-get update"), std::string::npos) << "the list expires within 30 days";
  EXPECT_NE((r.out + r.err).find("could not update"), std::string::npos) << r.out + r.err;
  EXPECT_NE(r.out.find("eop.dat, etmut.dat: up to date"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(data_ / "eop.dat"), eop);
}

// Offline while the package lists offer a newer tzdata than the installed one: the install
// fails, and the step makes every file with the installed list, says so, and exits 0.
TEST_F(DataStep, OfflineWithANewerVersionOffered) {
  auto r = run("2024a-0+deb12u1", kInstalled, 365);
  const std::string said = r.out + r.err;
  ASSERT_EQ(r.status, 0) << said;
  expect_all_files();
  EXPECT_NE(client_log().find("apt-get install"), std::string::npos) << client_log();
  EXPECT_NE(said.find(std::string("could not update: tzdata ") + kInstalled + " could not be installed"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("tzdata 2024a-0+deb12u1 -> "), std::string::npos) << "not installed: " << said;
  EXPECT_NE(said.find("leap-second list of tzdata 2024a-0+deb12u1"), std::string::npos) << said;
  EXPECT_NE(said.find(list_said()), std::string::npos) << said;
  EXPECT_NE(header(slurp(data_ / "eop.dat"), "EOPLBL").find("extrapolated to " + iso_date(expiry_)),
            std::string::npos);
}

// A user's series is kept by later runs without the variable until another is named or
// the bundled one is asked for; each run says which series it used.
TEST_F(DataStep, RemembersTheUsersSeries) {
  // Ten days of an EOP 14 C04 series from 2022-11-20 (MJD 59903), past the bundled end.
  std::string text = "      Date      MJD      x          y        UT1-UTC\n\n";
  for (int i = 0; i < 10; ++i) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%4d%4d%4d%7d%11.6f%11.6f%12.7f%12.7f\n", 2022, 11, 20 + i, 59903 + i, 0.15 + 0.001 * i, 0.19, -0.019 - 0.0001 * i, 0.0);
    text += buf;
  }
  const fs::path series = dir_.path() + "/series.txt";
  write_file(series, text);
  const std::string fng_series = "series.txt 2022-11-20 to 2022-11-29";

  auto r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(r.out.find("from the series " + series.string()), std::string::npos) << r.out;
  EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   " + fng_series + "\n"), std::string::npos);

  // Without the variable: the same series, up to date.
  r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(r.out.find("up to date"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("from the series " + series.string()), std::string::npos) << r.out;
  EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   " + fng_series + "\n"), std::string::npos);

  // A changed series is read again, still without the variable.
  fs::last_write_time(series, fs::file_time_type::clock::now() + std::chrono::seconds(120));
  r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(r.out.find("eop.dat, etmut.dat: written"), std::string::npos) << r.out;
  EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   " + fng_series + "\n"), std::string::npos);

  // Asked back to the bundled series, and kept there.
  for (const std::vector<std::string>& vars : {std::vector<std::string>{"QIRD_EOP_SERIES=bundled"},
                                               std::vector<std::string>{}}) {
    r = run(kInstalled, kInstalled, 365, vars);
    ASSERT_EQ(r.status, 0) << r.out + r.err;
    EXPECT_NE(r.out.find("from the bundled series"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(data_ / "eop.dat").find("series.txt"), std::string::npos);
  }

  // A remembered series that is gone stops the step, saying how to go on.
  r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  fs::remove(series);
  r = run(kInstalled, kInstalled, 365);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(series.string() + ", the series this folder was made with"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("QIRD_EOP_SERIES=bundled"), std::string::npos) << r.err;
}

// The newer tzdata is said to be installed once the install has succeeded, whatever the
// language of the user's machine: the package tools' answers are read in the C locale.
TEST_F(DataStep, NewerVersionSaidAfterItsInstall) {
  const struct {
    const char* name;
    std::vector<std::string> vars;
  } cases[] = {
      {"English", {"LANG=C.UTF-8", "LANGUAGE="}},
      {"German through LANG and LANGUAGE", {}},
      {"German through LC_ALL", {"LANG=C.UTF-8", "LC_ALL=de_DE.UTF-8"}},
      {"German through LC_MESSAGES", {"LANG=C.UTF-8", "LC_MESSAGES=de_DE.UTF-8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> vars = c.vars;
    vars.push_back("FAKE_INSTALL_OK=1");
    auto r = run("2024a-0+deb12u1", kInstalled, 365, vars);
    const std::string said = r.out + r.err;
    ASSERT_EQ(r.status, 0) << said;
    EXPECT_NE(client_log().find("apt-get install"), std::string::npos) << client_log();
    EXPECT_NE(said.find(std::string("30-eop: tzdata 2024a-0+deb12u1 -> ") + kInstalled + " (leap-second list)"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("could not be installed"), std::string::npos) << said;
    fs::remove(data_ / "eop.dat");
  }
}

// While another package run holds the package lock, the tzdata update waits for it, says
// so, and goes on once it is free; a lock that is never freed is given up after
// NV_APT_LOCK_WAIT seconds (tries every 10 s), and the step goes on with the installed list.
TEST_F(DataStep, TzdataUpdateWaitsForThePackageLock) {
  const std::string waiting = "apt-get: another package run holds the package lock (E: Could not get lock ";
  {
    SCOPED_TRACE("freed after two tries of update and of install");
    auto r = run("2024a-0+deb12u1", kInstalled, 365, {"FAKE_LOCKED=2", "FAKE_INSTALL_OK=1", "NV_APT_LOCK_WAIT=25"});
    const std::string said = r.out + r.err;
    ASSERT_EQ(r.status, 0) << said;
    EXPECT_EQ(logged("apt-get update"), 3) << client_log();
    EXPECT_EQ(logged("apt-get install"), 3) << client_log();
    EXPECT_EQ(logged("sleep 10"), 4) << client_log();
    EXPECT_NE(said.find(waiting + "/var/lib/apt/lists/lock"), std::string::npos) << said;
    EXPECT_NE(said.find(waiting + "/var/lib/dpkg/lock-frontend"), std::string::npos) << said;
    EXPECT_NE(said.find("waiting for it, at most 25 s (NV_APT_LOCK_WAIT)"), std::string::npos) << said;
    EXPECT_NE(said.find("apt-get: the package lock was freed after 20 s"), std::string::npos) << said;
    EXPECT_NE(said.find(std::string("30-eop: tzdata 2024a-0+deb12u1 -> ") + kInstalled), std::string::npos) << said;
  }
  const struct {
    const char* name;
    const char* wait;   // NV_APT_LOCK_WAIT
    const char* held;   // the commands the lock holds up
    int updates, installs;
    std::vector<const char*> sleeps;
    std::string said;
  } never[] = {
      {"never freed", "25", "update install", 4, 0, {"sleep 10", "sleep 10", "sleep 5"},
       "apt-get: the package lock is still held after 25 s (NV_APT_LOCK_WAIT=25): giving up (E: Could not get lock "
       "/var/lib/apt/lists/lock. It is held by process 1234 (unattended-upgr))\n30-eop: could not update: another "
       "package run still holds the package lock (E: Could not get lock /var/lib/apt/lists/lock."},
      {"never freed, no wait", "0", "update install", 1, 0, {},
       "apt-get: the package lock is still held after 0 s (NV_APT_LOCK_WAIT=0): giving up"},
      {"never freed for the install", "25", "install", 1, 4, {"sleep 10", "sleep 10", "sleep 5"},
       std::string("30-eop: could not update: tzdata ") + kInstalled +
           " could not be installed: another package run still holds the package lock (E: Could not get lock "
           "/var/lib/dpkg/lock-frontend."},
  };
  for (const auto& c : never) {
    SCOPED_TRACE(c.name);
    fs::remove(data_ / "eop.dat");
    auto r = run("2024a-0+deb12u1", kInstalled, 365,
                 {"FAKE_LOCKED=always", std::string("FAKE_LOCKED_CMDS=") + c.held,
                  std::string("NV_APT_LOCK_WAIT=") + c.wait});
    const std::string said = r.out + r.err;
    ASSERT_EQ(r.status, 0) << said;
    expect_all_files();
    EXPECT_EQ(logged("apt-get update"), c.updates) << client_log();
    EXPECT_EQ(logged("apt-get install"), c.installs) << client_log();
    std::string sleeps;
    for (const char* s : c.sleeps) sleeps += std::string(s) + "\n";
    std::string got;
    std::istringstream in(client_log());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("sleep", 0) == 0) got += line + "\n";
    EXPECT_EQ(got, sleeps);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find("leap-second list of tzdata 2024a-0+deb12u1"), std::string::npos) << said;
    EXPECT_EQ(said.find("tzdata 2024a-0+deb12u1 -> "), std::string::npos) << said;
  }
}

// The set-up's package installs (ensure_packages) wait for the package lock in the same
// way, and fail plainly when it is never freed or the wait is no number of seconds.
TEST_F(DataStep, PackageInstallWaitsForThePackageLock) {
  const std::string deps = (root_ / "scripts" / "deps.sh").string();
  const struct {
    const char* name;
    std::vector<std::string> vars;
    int status;
    int updates, installs;
    const char* said;
  } cases[] = {
      {"freed after two tries", {"FAKE_LOCKED=2", "NV_APT_LOCK_WAIT=25"}, 0, 3, 3,
       "apt-get: the package lock was freed after 20 s"},
      {"never freed", {"FAKE_LOCKED=always", "NV_APT_LOCK_WAIT=25"}, 1, 4, 0,
       "apt-get: the package lock is still held after 25 s (NV_APT_LOCK_WAIT=25): giving up (E: Could not get lock "
       "/var/lib/apt/lists/lock. It is held by process 1234 (unattended-upgr))"},
      {"the wait no number", {"FAKE_LOCKED=2", "NV_APT_LOCK_WAIT=10m"}, 1, 0, 0,
       "NV_APT_LOCK_WAIT=10m: not a whole number of seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> vars = c.vars;
    vars.insert(vars.end(), {"FAKE_MISSING=kstars-data", "FAKE_INSTALL_OK=1"});
    const auto r = run_bash({"-c", "set -euo pipefail; . \"$0\"; ensure_packages tzdata kstars-data", deps},
                            kInstalled, kInstalled, 365, vars);
    EXPECT_EQ(r.status, c.status) << r.out + r.err;
    EXPECT_EQ(logged("apt-get update"), c.updates) << client_log();
    EXPECT_EQ(logged("apt-get install -y -qq kstars-data"), c.installs) << client_log();
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

// An installed list that has already expired, with no newer one to be had: the step says
// plainly that it has expired and that later times will be refused, whether it makes the
// files or keeps them, and still makes them (exit 0).
TEST_F(DataStep, ExpiredListSaidPlainly) {
  const std::string expired = "the leap-second list has expired: it was valid to " + iso_date(expiry_) +
                              "; the programs will refuse later times";
  for (const char* pass : {"files made", "files kept"}) {
    SCOPED_TRACE(pass);
    auto r = run(kInstalled, kInstalled, -10);
    const std::string said = r.out + r.err;
    ASSERT_EQ(r.status, 0) << said;
    expect_all_files();
    EXPECT_NE(said.find(list_said() + ", has expired: looking for a newer one"), std::string::npos) << said;
    EXPECT_NE(r.err.find(expired), std::string::npos) << said;
  }
  // Not yet expired: nothing said of it.
  auto r = run(kInstalled, kInstalled, 10);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_EQ((r.out + r.err).find("expired"), std::string::npos) << r.out + r.err;
}

// A series named through a symbolic link is followed: a new file behind the link is
// read, not taken as up to date by the link's own size and time.
TEST_F(DataStep, SeriesBehindALinkIsFollowed) {
  auto series = [](int days) {
    std::string text = "      Date      MJD      x          y        UT1-UTC\n\n";
    for (int i = 0; i < days; ++i) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "%4d%4d%4d%7d%11.6f%11.6f%12.7f%12.7f\n", 2022, 11, 20 + i, 59903 + i,
                    0.15, 0.19, -0.019 - 0.0001 * i, 0.0);
      text += buf;
    }
    return text;
  };
  const fs::path target = dir_.path() + "/downloads/eopc04.txt";
  const fs::path link = dir_.path() + "/series";
  fs::create_directories(target.parent_path());
  write_file(target, series(5));
  fs::create_symlink(target, link);
  auto r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + link.string()});
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   series 2022-11-20 to 2022-11-24\n"), std::string::npos);

  // A newer download in place of the file the link names.
  write_file(target, series(9));
  fs::last_write_time(target, fs::file_time_type::clock::now() + std::chrono::seconds(120));
  r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(r.out.find("eop.dat, etmut.dat: written"), std::string::npos) << r.out;
  EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   series 2022-11-20 to 2022-11-28\n"), std::string::npos);
}

// A program removes only what a run of its own made and can prove so. A run in which the
// DE405 and Earth-orientation converters write keeps byte for byte the user's files and
// folders whose names merely look like temporaries: NAME.tmpPID whatever the PID, folders
// of the marked shape .NAME.XXXXXX that are no mark of an ended run (empty, holding
// something else, another text or a link in place of "owner", a link in place of the
// folder, a name of another shape), and a marked folder whose run lives (its lock held).
// A DE405 write that fails (the file-size limit standing for a full disk) leaves nothing.
TEST_F(DataStep, UsersFilesWithTemporaryNamesAreKept) {
  const std::string dead = "4194305";  // over the largest process number Linux gives (2^22)
  const std::string mark = "de405_from_casacore.py process " + dead + "\n";
  const fs::path away = dir_.path() + "/elsewhere/away";
  fs::create_directories(away / "marked");
  write_file(away / "owner", mark);
  write_file(away / "marked" / "owner", mark);
  write_file(away / "marked" / "partial", "away");
  const struct {
    std::string path;  // in the data folder
    char kind;         // 'f' a file, 'd' a folder, 'l' a symbolic link
    std::string text;  // a file's text, a link's target
  } items[] = {
      {"pleph.zqh.tmp5", 'f', "user's 1"},
      {"de405.bin.tmp" + dead, 'f', "user's 2"},
      {"sbeph.zqh.tmp" + dead, 'f', "user's 3"},
      {"eop.dat.tmp", 'f', "user's 4"},
      {".pleph.zqh.tmp" + dead + ".Ydt4gd/pleph.zqh.tmp" + dead, 'f', "user's 5"},
      {".pleph.zqh.Ab12Cd/notes.txt", 'f', "user's 6"},
      {".de405.bin.Ab12Cd", 'd', ""},
      {".eop.dat.Zz9Zz9/owner", 'f', "my notes\n"},
      {".eop.dat.Zz9Zz9/partial", 'f', "user's 7"},
      {".etmut.dat.Nl0Nl0/owner", 'f', "eop_from_astropy.py process " + dead},
      {".de405.bin.More01/owner", 'f', mark},
      {".de405.bin.More01/partial", 'f', "user's 8"},
      {".de405.bin.More01/notes.txt", 'f', "user's 9"},
      {".de405.bin.Fold01/owner", 'f', mark},
      {".de405.bin.Fold01/partial/notes.txt", 'f', "user's 10"},
      {".de405.bin.Lnk001/owner", 'l', (away / "owner").string()},
      {".de405.bin.Lnk002", 'l', (away / "marked").string()},
      {".de405.bin.Short/owner", 'f', mark},
      {".de405.bin.Live01/owner", 'f', "de405_from_casacore.py process " + std::to_string(getpid()) + "\n"},
      {".de405.bin.Live01/partial", 'f', "user's 11"},
  };
  std::vector<std::string> tops;
  for (const auto& item : items) {
    const fs::path p = data_ / item.path;
    fs::create_directories(p.parent_path());
    if (item.kind == 'f') write_file(p, item.text);
    if (item.kind == 'd') fs::create_directory(p);
    if (item.kind == 'l') fs::create_symlink(item.text, p);
    tops.push_back(fs::path(item.path).begin()->string());
  }
  // Every file, link and folder of the items, with what it holds.
  auto snapshot = [&] {
    std::map<std::string, std::string> got;
    auto note = [&](const fs::path& p) {
      const auto st = fs::symlink_status(p);
      std::string& what = got[p.lexically_relative(data_).string()];
      if (fs::is_symlink(st)) what = "link to " + fs::read_symlink(p).string();
      else if (fs::is_directory(st)) what = "folder";
      else if (fs::is_regular_file(st)) what = "file " + slurp(p);
      else what = fs::exists(st) ? "other" : "missing";
    };
    for (const std::string& top : tops) {
      note(data_ / top);
      if (fs::is_directory(fs::symlink_status(data_ / top)))
        for (const auto& e : fs::recursive_directory_iterator(data_ / top)) note(e.path());
    }
    return got;
  };
  const auto before = snapshot();
  // The run that made .de405.bin.Live01 lives: this process holds its lock.
  const int live = open((data_ / ".de405.bin.Live01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);

  // An older DE405 file: the converter replaces it.
  fs::last_write_time(data_ / "de405.bin", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
  auto r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(r.out.find("de405.bin: 1143 data records"), std::string::npos) << "the converter ran: " << r.out;
  EXPECT_NE(r.out.find("eop.dat, etmut.dat: written"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(data_ / "de405.bin"), slurp(fs::path(NV_DATA_DIR) / "de405.bin"));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(r.out.find("removed"), std::string::npos) << r.out;

  // The folder fills while DE405 is written: the step stops, naming the file and the
  // reason, and leaves nothing.
  fs::remove(data_ / "de405.bin");
  const auto entries_before = testsupport::entries(data_.string());
  limits_ = "ulimit -f 4096";
  r = run(kInstalled, kInstalled, 365);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("could not write " + (data_ / "de405.bin").string() + ": File too large"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(testsupport::entries(data_.string()), entries_before);
  EXPECT_EQ(snapshot(), before);
  close(live);
  EXPECT_EQ(slurp(away / "owner"), mark);
  EXPECT_EQ(slurp(away / "marked" / "partial"), "away");
}

// A marked folder that a converter killed by SIGKILL leaves (as it leaves it: "owner"
// naming the program and its process, the partial file or not yet, the lock free since
// the run has ended) is removed by the next run that writes that file, which says so.
TEST_F(DataStep, MarkedFoldersOfEndedRunsAreRemoved) {
  const struct {
    const char* folder;
    const char* file;
    const char* program;
    bool partial;
  } cases[] = {
      {".de405.bin.Ab3De5", "de405.bin", "de405_from_casacore.py", true},
      {".eop.dat.q1W2e3", "eop.dat", "eop_from_astropy.py", true},
      {".etmut.dat.000000", "etmut.dat", "eop_from_astropy.py", false},
  };
  for (const auto& c : cases) {
    fs::create_directory(data_ / c.folder);
    fs::permissions(data_ / c.folder, fs::perms::owner_all);
    write_file(data_ / c.folder / "owner", std::string(c.program) + " process 4194305\n");
    if (c.partial) write_file(data_ / c.folder / "partial", std::string(5000, 'p'));
  }
  fs::last_write_time(data_ / "de405.bin", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
  const auto r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / c.folder)));
    EXPECT_NE(r.out.find(std::string(c.file) + ": removed the temporary folder '" + (data_ / c.folder).string() +
                         "' of " + c.program + " process 4194305, left by an earlier run that stopped\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(slurp(data_ / "de405.bin"), slurp(fs::path(NV_DATA_DIR) / "de405.bin"));
}

// The DE405 converter, run on the real table, killed by SIGKILL: while it writes, it leaves
// nothing in the data folder (the file it writes has no name; an earlier file stays as it
// was); while it puts the complete file in place of an earlier one, it leaves its marked
// folder, which the next run of the data step removes, saying so. A harness stops the
// converter (SIGSTOP) at that point, so that the kill does not depend on speed.
TEST_F(DataStep, KilledConverterLeavesNothingUnproven) {
  // Runs TOOL ARGS... as its own main; stops the process after its first write to a file
  // of FOLDER ("write"), or as it then calls os.replace ("replace"). The file is known by
  // its descriptor: the writer opens it relative to the folder's descriptor, or unnamed.
  static const char* const kHarness = R"PY(
import os, runpy, signal, sys
tool, folder, stop_at = sys.argv[1:4]
sys.argv = [tool] + sys.argv[4:]
sys.path.insert(0, os.path.dirname(tool))
armed = False
real_write, real_replace = os.write, os.replace
def write(fd, data):
    global armed
    done = real_write(fd, data)
    if not armed and os.readlink("/proc/self/fd/%d" % fd).startswith(folder + os.sep):
        armed = True
        if stop_at == "write":
            os.kill(os.getpid(), signal.SIGSTOP)
    return done
def replace(*args, **named):
    if armed and stop_at == "replace":
        os.kill(os.getpid(), signal.SIGSTOP)
    return real_replace(*args, **named)
os.write, os.replace = write, replace
runpy.run_path(tool, run_name="__main__")
)PY";
  const std::string tool = (root_ / "tools" / "de405_from_casacore.py").string();
  const std::string table = "/usr/share/casacore/data/ephemerides/DE405";
  const std::string made = slurp(fs::path(NV_DATA_DIR) / "de405.bin");
  const fs::path out = data_ / "de405.bin";
  const std::string log = dir_.path() + "/converter.err";
  const struct {
    const char* name;
    const char* stop_at;
    bool earlier;        // an earlier de405.bin is there
    bool leaves_folder;  // the kill leaves the converter's marked folder
  } cases[] = {
      {"killed while writing, no earlier file", "write", false, false},
      {"killed while writing over an earlier file", "write", true, false},
      {"killed while putting the file in place of an earlier one", "replace", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out);
    if (c.earlier) {
      write_file(out, "an earlier file");
      fs::last_write_time(out, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
    }
    const auto before = testsupport::entries(data_.string());
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fe = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int fo = open("/dev/null", O_WRONLY);
      dup2(fo, 1);
      dup2(fe, 2);
      execl("/usr/bin/python3", "python3", "-I", "-c", kHarness, tool.c_str(), data_.c_str(), c.stop_at, table.c_str(),
            out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, WUNTRACED), pid);
    const bool stopped = WIFSTOPPED(st);
    // Its descriptors that lead into the data folder: the file it writes, its folder.
    std::vector<std::string> into;
    if (stopped) {
      for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(data_.string() + "/", 0) == 0) into.push_back(target);
      }
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
    ASSERT_TRUE(stopped) << "the converter ended before the harness stopped it: " << slurp(log);
    EXPECT_FALSE(into.empty()) << "stopped while it writes into the data folder";

    std::vector<std::string> left = testsupport::entries(data_.string());
    if (c.earlier) {
      EXPECT_EQ(slurp(out), "an earlier file");
    }
    if (!c.leaves_folder) {
      EXPECT_EQ(left, before) << "left behind";
      continue;
    }
    std::vector<std::string> added;
    std::set_difference(left.begin(), left.end(), before.begin(), before.end(), std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u) << testing::PrintToString(left);
    const fs::path folder = data_ / added[0];
    EXPECT_TRUE(std::regex_match(added[0], std::regex(R"(\.de405\.bin\.[A-Za-z0-9]{6})"))) << added[0];
    EXPECT_EQ(testsupport::entries(folder.string()), (std::vector<std::string>{"owner", "partial"}));
    EXPECT_EQ(slurp(folder / "owner"), "de405_from_casacore.py process " + std::to_string(pid) + "\n");
    EXPECT_EQ(slurp(folder / "partial"), made) << "the complete file";

    const auto r = run(kInstalled, kInstalled, 365);
    ASSERT_EQ(r.status, 0) << r.out + r.err;
    EXPECT_NE(r.out.find("de405.bin: removed the temporary folder '" + folder.string() +
                         "' of de405_from_casacore.py process " + std::to_string(pid) +
                         ", left by an earlier run that stopped\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(slurp(out), made);
  }
}

// A write of the Earth-orientation files that fails (the file-size limit standing for a
// full disk) stops the step naming the file and the reason, leaves no temporary and keeps
// the files made earlier; with room again the next run makes them.
TEST_F(DataStep, EopWriteFailureLeavesNoTemporary) {
  auto r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  const std::string eop = slurp(data_ / "eop.dat");
  const std::string etmut = slurp(data_ / "etmut.dat");

  // A user's series changes the inputs: the files are to be made again.
  std::string text = "      Date      MJD      x          y        UT1-UTC\n\n";
  for (int i = 0; i < 5; ++i) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%4d%4d%4d%7d%11.6f%11.6f%12.7f%12.7f\n", 2022, 11, 20 + i, 59903 + i, 0.15,
                  0.19, -0.019 - 0.0001 * i, 0.0);
    text += buf;
  }
  const fs::path series = dir_.path() + "/series.txt";
  write_file(series, text);
  const auto before = testsupport::entries(data_.string());
  limits_ = "ulimit -f 512";
  r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("eop_from_astropy: could not write " + (data_ / "eop.dat").string() + ": File too large"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
  EXPECT_EQ(testsupport::entries(data_.string()), before) << "left behind";
  EXPECT_EQ(slurp(data_ / "eop.dat"), eop);
  EXPECT_EQ(slurp(data_ / "etmut.dat"), etmut);

  limits_ = ":";
  r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   series.txt 2022-11-20 to 2022-11-24\n"), std::string::npos);
}

// make_pleph and make_sbeph refuse an existing file and make theirs whole, so the step
// removes the stale file it made earlier, and only that one, and has the tool write
// straight onto its name: a tool that fails or a step stopped by a signal leaves no file,
// and the next run makes it. (Stand-in tools that refuse an existing file as the real
// ones do, then fail, stop the step or write the file.)
TEST_F(DataStep, StaleKeyedFileRemovedBeforeItIsMadeAnew) {
  const fs::path bin = dir_.path() + "/fakebin";
  fs::create_directories(bin);
  const struct {
    const char* step;
    const char* tool;
    const char* file;
    int argument;  // the output's place among the tool's arguments
  } steps[] = {
      {"20-pleph.sh", "make_pleph", "pleph.zqh", 2},
      {"30-sbeph.sh", "make_sbeph", "sbeph.zqh", 3},
  };
  const struct {
    const char* name;
    const char* ending;  // what the stand-in does once it has checked its output
    int status;          // of the step; -1 stopped by a signal
    bool made;
  } endings[] = {
      {"the tool fails", "exit 1", 1, false},
      {"the step is stopped", "kill -TERM $PPID; exit 1", -1, false},
      {"the next run", "echo made > \"$out\"", 0, true},
  };
  for (const auto& s : steps) {
    const fs::path file = data_ / s.file;
    for (const auto& e : endings) {
      SCOPED_TRACE(std::string(s.step) + ": " + e.name);
      write_file(bin / s.tool,
                 "#!/bin/sh\nout=$" + std::to_string(s.argument) +
                     "\nif [ -e \"$out\" ] || [ -L \"$out\" ]; then echo \"$out exists\" >&2; exit 2; fi\n" + e.ending +
                     "\n",
                 true);
      // Newer than the file: the step makes it again.
      if (fs::exists(file)) fs::last_write_time(bin / s.tool, fs::last_write_time(file) + std::chrono::seconds(60));
      std::vector<std::string> others = testsupport::entries(data_.string());
      others.erase(std::remove(others.begin(), others.end(), s.file), others.end());
      const auto r = testsupport::run_program(
          "/bin/bash", {(root_ / "scripts" / "data" / s.step).string(), data_.string(), root_.string()}, "",
          {"NV_BIN_DIR=" + bin.string()});
      EXPECT_EQ(r.status, e.status) << r.out + r.err;
      EXPECT_EQ(r.err.find("exists"), std::string::npos) << r.err;
      EXPECT_EQ(fs::exists(fs::symlink_status(file)), e.made);
      if (e.made) {
        EXPECT_EQ(slurp(file), "made\n");
      }
      std::vector<std::string> now = testsupport::entries(data_.string());
      now.erase(std::remove(now.begin(), now.end(), s.file), now.end());
      EXPECT_EQ(now, others) << "only the stale file goes";
    }
  }
}

// The user "nobody" and the group "nogroup": another user, and a group that holds one.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A stand-in program that notes in proof that it ran, and as whom.
std::string proof_program(const fs::path& proof) {
  return "#!/bin/sh\necho \"ran as uid $(id -u)\" >> " + testsupport::shell_quote(proof.string()) + "\nexit 0\n";
}

// Gives p (not followed if a link) to uid and gid, with mode (unless a link).
::testing::AssertionResult give(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  if (::lchown(p.c_str(), uid, gid) != 0) return ::testing::AssertionFailure() << "chown " << p;
  if (!fs::is_symlink(fs::symlink_status(p)) && ::chmod(p.c_str(), mode) != 0)
    return ::testing::AssertionFailure() << "chmod " << p;
  return ::testing::AssertionSuccess();
}

// Sets an ACL on p as setfacl would (written as the attribute itself): user::rwx,
// user:nobody:rwx, group::r-x, mask::rwx, other::r-x; the access ACL, or the default ACL that
// what is made in the folder p inherits.
::testing::AssertionResult set_nobody_acl(const fs::path& p, bool default_acl) {
  const std::uint32_t version = 2, none = 0xffffffffu;
  const std::uint16_t tags[] = {1, 2, 4, 0x10, 0x20}, perms[] = {7, 7, 5, 7, 5};
  const std::uint32_t ids[] = {none, kNobody, none, none, none};
  std::string raw(reinterpret_cast<const char*>(&version), 4);
  for (int k = 0; k < 5; ++k) {
    raw.append(reinterpret_cast<const char*>(&tags[k]), 2);
    raw.append(reinterpret_cast<const char*>(&perms[k]), 2);
    raw.append(reinterpret_cast<const char*>(&ids[k]), 4);
  }
  const char* name = default_acl ? "system.posix_acl_default" : "system.posix_acl_access";
  if (::setxattr(p.c_str(), name, raw.data(), raw.size(), 0) != 0)
    return ::testing::AssertionFailure() << "cannot set " << name << " on " << p << ": " << std::strerror(errno);
  return ::testing::AssertionSuccess();
}

// Whether no user but its owner may write the file p: no write bit for the group or others
// (with an ACL the group's bits are its mask, which bounds every named entry), and no ACL.
::testing::AssertionResult owners_alone(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return ::testing::AssertionFailure() << p << " is missing";
  if (!S_ISREG(st.st_mode)) return ::testing::AssertionFailure() << p << " is no regular file";
  if (st.st_mode & 022) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    return ::testing::AssertionFailure() << p << ": mode " << mode;
  }
  if (::lgetxattr(p.c_str(), "system.posix_acl_access", nullptr, 0) >= 0)
    return ::testing::AssertionFailure() << p << " has an ACL";
  return ::testing::AssertionSuccess();
}

// Some days of an EOP 14 C04 series from 2022-11-20 (MJD 59903), past the bundled end.
std::string c04_series(int days) {
  std::string text = "      Date      MJD      x          y        UT1-UTC\n\n";
  for (int i = 0; i < days; ++i) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%4d%4d%4d%7d%11.6f%11.6f%12.7f%12.7f\n", 2022, 11, 20 + i, 59903 + i, 0.15,
                  0.19, -0.019 - 0.0001 * i, 0.0);
    text += buf;
  }
  return text;
}

// Whether a line of text holds start and, after it, end: a message whose middle names
// what the machine has (the members of a group).
bool has_line(const std::string& text, const std::string& start, const std::string& end) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(start);
    if (at != std::string::npos && line.find(end, at + start.size()) != std::string::npos) return true;
  }
  return false;
}

// Years after now: newer than anything the step or the build made.
fs::file_time_type years_ahead() { return fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 4); }

// The data folder may be written by other users: nothing there is compiled into or run. A
// program put in DIR/.tools, newer than make_obscode's sources, is not run, a link put
// there in place of that folder leads no file elsewhere, and the step, whose build has no
// make_obscode, compiles its own in a private folder in the project's build folder (the
// data folder is not the user's own) that it removes at its end, and makes obscode.mpc.
// DIR/.tools is left as it was.
TEST_F(DataStep, ProgramPutInTheDataFolderIsNotRun) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the data folder to another user (chown) needs root";
  const fs::path proof = dir_.path() + "/PROOF", elsewhere = dir_.path() + "/nobody's folder";
  const fs::path tmp = dir_.path() + "/tmp";
  ASSERT_TRUE(give(data_, kNobody, kNogroup, 0755));
  const std::string planted = proof_program(proof);
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? ".tools a link to another user's folder" : "a program in .tools");
    for (const fs::path& p :
         {data_ / ".tools", elsewhere, tmp, data_ / "obscode.mpc", data_ / ".obscode.source", proof})
      fs::remove_all(p);
    fs::create_directories(tmp);
    const fs::path tools = link ? elsewhere : data_ / ".tools";
    fs::create_directories(tools);
    ASSERT_TRUE(give(tools, kNobody, kNogroup, 0755));
    if (link) {
      fs::create_directory_symlink(elsewhere, data_ / ".tools");
      ASSERT_TRUE(give(data_ / ".tools", kNobody, kNogroup, 0777));
    } else {
      write_file(tools / "make_obscode", planted, true);
      fs::last_write_time(tools / "make_obscode", years_ahead());
      ASSERT_TRUE(give(tools / "make_obscode", kNobody, kNogroup, 0755));
    }
    const auto r = run_step("40-obscode.sh", {"NV_BIN_DIR=/nonexistent", "TMPDIR=" + tmp.string()});
    EXPECT_EQ(r.status, 0) << r.out + r.err;
    EXPECT_FALSE(fs::exists(proof)) << slurp(proof);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data_ / "obscode.mpc")));
    EXPECT_TRUE(slurp(data_ / "obscode.mpc") == slurp(fs::path(NV_DATA_DIR) / "obscode.mpc"));
    if (link) {
      EXPECT_EQ(fs::read_symlink(data_ / ".tools"), elsewhere);
      EXPECT_EQ(testsupport::entries(elsewhere.string()), std::vector<std::string>{});
    } else {
      EXPECT_EQ(testsupport::entries(tools.string()), std::vector<std::string>{"make_obscode"});
      EXPECT_EQ(slurp(tools / "make_obscode"), planted);
    }
    EXPECT_EQ(testsupport::entries(tmp.string()), std::vector<std::string>{});
    for (const auto& e : testsupport::entries((root_ / "build").string()))
      EXPECT_EQ(e.find(".obscode-run."), std::string::npos) << e << ": the private folder is removed";
  }
}

// make_obscode writes its file in the step's private folder, which the step removes however
// it ends; obscode.mpc is put in place only once the tool has made it. A tool that ends well
// without making it fails the step, saying so; a tool that fails, or a step stopped by a
// signal, keeps the earlier file. (Stand-ins for a current make_obscode of the build.)
TEST_F(DataStep, ObscodeFileIsPutInPlaceOnlyOnceMade) {
  const fs::path bin = dir_.path() + "/fakebin", tmp = dir_.path() + "/tmp";
  fs::create_directories(bin);
  const std::string tool = (bin / "make_obscode").string();
  const struct {
    const char* name;
    const char* ending;  // what the stand-in does with its output, $1
    int status;          // of the step; -1 stopped by a signal
    std::string said;
    std::string file;    // obscode.mpc afterwards
  } endings[] = {
      {"the tool ends well without the file", "exit 0", 1, "40-obscode: " + tool + " ended without making obscode.mpc",
       "earlier\n"},
      {"the tool fails", "printf 'part' > \"$1\"; echo 'make_obscode: refused' >&2; exit 1", 1,
       "make_obscode: refused", "earlier\n"},
      {"the step is stopped", "printf 'part' > \"$1\"; kill -TERM $PPID; exit 0", -1, "", "earlier\n"},
      {"the tool makes the file", "printf '500 Geocentric\\n' > \"$1\"", 0, "obscode.mpc: 1 codes read from ",
       "500 Geocentric\n"},
  };
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    write_file(data_ / "obscode.mpc", "earlier\n");
    fs::remove(data_ / ".obscode.source");
    write_file(tool, std::string("#!/bin/sh\n") + e.ending + "\n", true);
    fs::last_write_time(tool, years_ahead());
    const auto r = run_step("40-obscode.sh", {"NV_BIN_DIR=" + bin.string(), "TMPDIR=" + tmp.string()});
    EXPECT_EQ(r.status, e.status) << r.out + r.err;
    EXPECT_EQ(r.signal, e.status == -1 ? SIGTERM : 0);
    EXPECT_NE((r.out + r.err).find(e.said), std::string::npos) << r.out + r.err;
    EXPECT_EQ(slurp(data_ / "obscode.mpc"), e.file);
    EXPECT_EQ(testsupport::entries(tmp.string()), std::vector<std::string>{});
    for (const auto& f : testsupport::entries(data_.string()))
      EXPECT_EQ(f.find(".obscode-run."), std::string::npos) << f << ": the private folder is removed";
  }
}

// Python never searches the folder the step runs in: modules of the names the converters
// and the step import, put there, are not imported, and every file is made.
TEST_F(DataStep, ModulesInTheCurrentFolderAreNotImported) {
  const fs::path cwd = dir_.path() + "/where the user stands", proof = dir_.path() + "/PROOF";
  fs::create_directories(cwd);
  for (const char* module : {"astropy", "erfa", "numpy", "casacore", "whole_file"})
    write_file(cwd / (std::string(module) + ".py"),
               "open('" + proof.string() + "', 'a').write('" + module + " imported\\n')\n");
  cwd_ = cwd.string();
  // The DE405 converter and the elements' script run too; sbeph.zqh stays newer than the
  // elements made now, and is kept.
  fs::last_write_time(data_ / "de405.bin", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
  fs::remove(data_ / "sbeph_elements.txt");
  const auto r = run(kInstalled, kInstalled, 365);
  EXPECT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_FALSE(fs::exists(proof)) << slurp(proof);
  expect_all_files();
  EXPECT_NE(r.out.find("de405.bin: 1143 data records"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("eop.dat, etmut.dat: written"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(data_ / "sbeph_elements.txt"), slurp(fs::path(NV_DATA_DIR) / "sbeph_elements.txt"));
}

// Links put under the names of the step's own files (.eop-inputs, .eop-series,
// .obscode.source, obscode.mpc, obscode.kvr), to a file of root's elsewhere or to a name
// that leads nowhere, are replaced by the files the step makes: nothing is written through
// them, and no file appears where they led. Two are left: .eop-series in a folder not the
// user's own, which the step neither reads nor writes there, and in a folder of the user's
// own a link obscode.kvr to a file, the user's codes.
TEST_F(DataStep, LinksUnderTheStepsFileNamesAreReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the data folder to another user (chown) needs root";
  const fs::path series = dir_.path() + "/series.txt", elsewhere = dir_.path() + "/root's only";
  write_file(series, c04_series(5));
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  const std::string list = (root_ / "data" / "obscodes" / "ObsCodes.htm").string();
  const struct {
    const char* name;
    std::string text;  // what the step writes there
  } files[] = {
      {".eop-inputs", ""},  // not compared: sizes and times
      {".eop-series", series.string() + "\n"},
      {".obscode.source", list + "\n"},
      {"obscode.mpc", slurp(fs::path(NV_DATA_DIR) / "obscode.mpc")},
      {"obscode.kvr", ""},
  };
  for (const bool own : {true, false}) {
    for (const bool to_file : {true, false}) {
      SCOPED_TRACE(std::string(own ? "the user's own folder" : "another user's folder") +
                   (to_file ? ", links to files" : ", links leading nowhere"));
      ASSERT_TRUE(give(data_, own ? 0 : kNobody, own ? 0 : kNogroup, 0755));
      for (const auto& f : files) {
        const fs::path target = elsewhere / f.name;
        fs::remove(target);
        if (to_file) {
          write_file(target, std::string("root's ") + f.name + "\n");
          fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        }
        fs::remove(data_ / f.name);
        fs::create_symlink(target, data_ / f.name);
      }
      const auto r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
      ASSERT_EQ(r.status, 0) << r.out + r.err;
      for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const fs::path at = data_ / f.name, target = elsewhere / f.name;
        const bool left = (std::string(f.name) == ".eop-series" && !own) ||
                          (std::string(f.name) == "obscode.kvr" && own && to_file);
        const auto st = fs::symlink_status(at);
        EXPECT_EQ(fs::is_symlink(st), left);
        EXPECT_EQ(fs::is_regular_file(st), !left);
        if (fs::is_symlink(st)) {
          EXPECT_EQ(fs::read_symlink(at), target);
        } else if (std::string(f.name) != ".eop-inputs") {
          EXPECT_TRUE(slurp(at) == f.text) << slurp(at).substr(0, 200);
        }
        if (to_file) {
          EXPECT_EQ(slurp(target), std::string("root's ") + f.name + "\n");
          EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        } else {
          EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        }
      }
    }
  }
}

// The series remembered in .eop-series is taken only from a data folder of the user's own.
// One that a private group may write (a umask of 002) is one: a series named is remembered
// and used by later runs as everywhere. From a folder of another user, or one another user
// may write, .eop-series is ignored, saying why, and the bundled series used; a series named
// is used and not remembered, saying so, and .eop-series is left as it was.
TEST_F(DataStep, RememberedSeriesIsTakenOnlyFromAFolderOfTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the data folder to another user (chown) needs root";
  const fs::path series = dir_.path() + "/series.txt", planted = dir_.path() + "/planted.txt";
  write_file(series, c04_series(5));
  write_file(planted, c04_series(7));
  const fs::path remembered = data_ / ".eop-series";
  const struct {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const char* why;  // why it is not the user's own (the group's members aside); nullptr: it is
  } folders[] = {
      {"the user's own, group-writable with the user's private group", 0, 0, 0775, nullptr},
      {"of another user", kNobody, kNogroup, 0755, "it belongs to user nobody, not to root"},
      {"writable by any user", 0, 0, 0777, "any user may write it (mode 777)"},
      {"writable by a group that holds another user", 0, kNogroup, 0775,
       "its group nogroup may write it and holds other users ("},
  };
  for (const auto& f : folders) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(give(data_, f.uid, f.gid, f.mode));
    for (const char* made : {"eop.dat", ".eop-inputs", ".eop-series"}) fs::remove(data_ / made);
    if (f.why == nullptr) {
      limits_ = "umask 002";
      auto r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
      ASSERT_EQ(r.status, 0) << r.out + r.err;
      EXPECT_EQ(slurp(remembered), series.string() + "\n");
      r = run(kInstalled, kInstalled, 365);
      ASSERT_EQ(r.status, 0) << r.out + r.err;
      EXPECT_NE(r.out.find("eop.dat, etmut.dat: up to date"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("from the series " + series.string()), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find("not the user's own"), std::string::npos) << r.err;
      EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   series.txt 2022-11-20 to 2022-11-24\n"), std::string::npos);
      limits_ = ":";
      continue;
    }
    write_file(remembered, planted.string() + "\n");
    auto r = run(kInstalled, kInstalled, 365);
    ASSERT_EQ(r.status, 0) << r.out + r.err;
    EXPECT_TRUE(has_line(r.err,
                         "30-eop: " + remembered.string() + " is ignored: the data folder is not the user's own (" +
                             f.why,
                         "); using the bundled series (QIRD_EOP_SERIES=FILE names another)"))
        << r.err;
    EXPECT_NE(r.out.find("eop.dat: from the bundled series"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(data_ / "eop.dat").find("planted.txt"), std::string::npos);

    r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
    ASSERT_EQ(r.status, 0) << r.out + r.err;
    EXPECT_TRUE(has_line(r.err,
                         std::string("30-eop: the series is not remembered: the data folder is not the user's own (") +
                             f.why,
                         "); later runs use the bundled series unless QIRD_EOP_SERIES names it again"))
        << r.err;
    EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   series.txt 2022-11-20 to 2022-11-24\n"), std::string::npos);
    EXPECT_EQ(slurp(remembered), planted.string() + "\n");
  }
}

// The tools are run only from a bin folder of the user's own. The build beside the data
// folder is taken when it is the user's own (group-writable with a private group too), and
// otherwise passed over for the project's build/bin, saying why; a bin folder named by
// NV_BIN_DIR, or the project's build/bin, that is not the user's own is refused, naming it,
// the reason and what to do, before anything is made. Stand-in tools there, newer than
// everything, note in PROOF that they ran.
TEST_F(DataStep, ToolsAreRunOnlyFromABinFolderOfTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user (chown) needs root";
  const fs::path proof = dir_.path() + "/PROOF", beside = data_.parent_path() / "bin";
  const fs::path named = dir_.path() + "/their bin", project = root_ / "build" / "bin";
  const char* const tools[] = {"make_pleph", "make_sbeph", "make_obscode"};
  // Stand-ins, or links to the build's tools, in a folder of this owner and mode.
  auto make_bin = [&](const fs::path& bin, bool stand_ins, uid_t uid, gid_t gid, mode_t mode) {
    fs::create_directories(bin);
    for (const char* t : tools) {
      if (stand_ins) {
        write_file(bin / t, proof_program(proof), true);
        fs::last_write_time(bin / t, years_ahead());
      } else {
        fs::create_symlink(fs::path(NV_BIN_DIR) / t, bin / t);
      }
    }
    return give(bin, uid, gid, mode);
  };
  const std::string rule = ". A program is run only from a folder of the user's own that no other user may write: "
                           "make it so (chown, chmod go-w), or name the bin folder of such a build with NV_BIN_DIR "
                           "(see docs/folders.md)";
  const struct {
    const char* name;
    fs::path bin;
    bool stand_ins;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    int status;
    std::string said, said_end;  // a line holding said, then said_end
  } cases[] = {
      {"beside the data folder, the user's own, group-writable with a private group", beside, false, 0, 0, 0775, 0,
       "Data directory " + data_.string() + ", tools of " + beside.string(), ""},
      {"beside the data folder, of another user", beside, true, kNobody, kNogroup, 0755, 0,
       "make-data: not taking the tools of " + beside.string() +
           " beside the data folder: it belongs to user nobody, not to root; taking those of " + project.string(),
       ""},
      {"named by NV_BIN_DIR, writable by any user", named, true, 0, 0, 0777, 1,
       "make-data: not running the tools of " + named.string() + ": any user may write it (mode 777)" + rule, ""},
      {"named by NV_BIN_DIR, of another user", named, true, kNobody, kNogroup, 0755, 1,
       "make-data: not running the tools of " + named.string() + ": it belongs to user nobody, not to root" + rule,
       ""},
      // Last: the project's build/bin becomes a folder of its own.
      {"the project's build/bin, writable by a group that holds another user", project, true, 0, kNogroup, 0775, 1,
       "make-data: not running the tools of " + project.string() +
           ": its group nogroup may write it and holds other users (",
       ")" + rule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(beside);
    fs::remove_all(named);
    fs::remove(proof);
    fs::remove(data_ / "eop.dat");
    if (c.bin == project) fs::remove(project);
    ASSERT_TRUE(make_bin(c.bin, c.stand_ins, c.uid, c.gid, c.mode));
    std::vector<std::string> vars;
    if (c.bin == named) vars.push_back("NV_BIN_DIR=" + named.string());
    const auto r = run(kInstalled, kInstalled, 365, vars);
    EXPECT_EQ(r.status, c.status) << r.out + r.err;
    EXPECT_TRUE(has_line(r.out + r.err, c.said, c.said_end)) << r.out + r.err;
    EXPECT_FALSE(fs::exists(proof)) << slurp(proof);
    if (c.status == 0) {
      expect_all_files();
    } else {
      EXPECT_FALSE(fs::exists(data_ / "eop.dat")) << "refused before anything is made";
    }
  }
}

// Each step that runs a tool of the build refuses, run alone, a tool that is not the user's
// own to run, naming the tool, the folder or the file at fault, the reason and what to do:
// one in a bin folder of another user's, and, in a bin folder of the user's own, one that any
// user, a group holding another user, or another user named in its ACL may write.
TEST_F(DataStep, StepsAloneRefuseAToolNotTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user (chown) needs root";
  const fs::path proof = dir_.path() + "/PROOF", bin = dir_.path() + "/their bin";
  const struct {
    const char* name;
    uid_t folder_uid;
    mode_t tool_mode;
    gid_t tool_gid;
    bool acl;  // user:nobody:rwx on the tool
    std::string why;
  } cases[] = {
      {"a bin folder of another user", kNobody, 0755, 0, false,
       "on its path, " + bin.string() + ": it belongs to user nobody, not to root"},
      {"a tool any user may write", 0, 0777, 0, false, "any user may write it (mode 777)"},
      {"a tool its group holding another user may write", 0, 0775, kNogroup, false,
       "its group nogroup may write it and holds other users ("},
      {"a tool another user's ACL entry lets write", 0, 0755, 0, true,
       "its ACL lets user nobody write it (user:nobody:rwx)"},
  };
  fs::remove(data_ / "obscode.mpc");
  for (const auto& c : cases) {
    fs::remove_all(bin);
    fs::create_directories(bin);
    for (const char* t : {"make_pleph", "make_sbeph", "make_obscode"}) {
      write_file(bin / t, proof_program(proof), true);
      fs::last_write_time(bin / t, years_ahead());
      ASSERT_TRUE(give(bin / t, 0, c.tool_gid, c.tool_mode));
      if (c.acl) {
        // version 2; user::rwx user:nobody:rwx group::r-x mask::rwx other::r-x
        const std::uint32_t v = 2, none = 0xffffffffu;
        const std::uint32_t ids[] = {none, kNobody, none, none, none};
        const std::uint16_t tags[] = {1, 2, 4, 0x10, 0x20}, perms[] = {7, 7, 5, 7, 5};
        std::string raw(reinterpret_cast<const char*>(&v), 4);
        for (int k = 0; k < 5; ++k) {
          raw.append(reinterpret_cast<const char*>(&tags[k]), 2);
          raw.append(reinterpret_cast<const char*>(&perms[k]), 2);
          raw.append(reinterpret_cast<const char*>(&ids[k]), 4);
        }
        ASSERT_EQ(::setxattr((bin / t).c_str(), "system.posix_acl_access", raw.data(), raw.size(), 0), 0)
            << std::strerror(errno);
      }
    }
    ASSERT_TRUE(give(bin, c.folder_uid, c.folder_uid ? kNogroup : 0, 0755));
    for (const auto& [step, tool] : {std::pair{"20-pleph.sh", "make_pleph"}, std::pair{"30-sbeph.sh", "make_sbeph"},
                                     std::pair{"40-obscode.sh", "make_obscode"}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + step);
      const auto r = run_step(step, {"NV_BIN_DIR=" + bin.string()});
      EXPECT_EQ(r.status, 1) << r.out + r.err;
      EXPECT_TRUE(has_line(r.err,
                           std::string(step).substr(0, std::string(step).size() - 3) + ": not running " +
                               (bin / tool).string() + ": " + c.why,
                           ". A program is run only when it is a file of the user's or root's that no other user "
                           "may write, in a folder of the user's own: make it so (chown, chmod go-w, setfacl -b), "
                           "or name the bin folder of such a build with NV_BIN_DIR (see docs/folders.md)"))
          << r.err;
      EXPECT_FALSE(fs::exists(proof)) << slurp(proof);
    }
  }
}


// The data folder may be a team's shared folder, but it is never reached through another
// user's link, and a folder above it that another user may write is refused (unless named
// trusted in NV_TRUSTED_FOLDERS): each step run alone, and the data step, stop before they
// write anything, naming the folder, the reason and the setting; the data step makes a
// missing data folder only once its checks passed.
TEST_F(DataStep, DataFolderReachedOnlyThroughFoldersOfTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user (chown) needs root";
  const fs::path share = dir_.path() + "/share", dlink = share / "dlink", open = dir_.path() + "/open";
  fs::create_directories(share);
  fs::create_directory_symlink(data_, dlink);
  ASSERT_TRUE(give(dlink, kNobody, kNogroup, 0));
  fs::create_directories(open / "data");
  ASSERT_TRUE(give(open, 0, 0, 0777));
  const std::vector<std::string> before = testsupport::entries(data_.string());
  const std::string what = "; use a data folder that no other user's link leads to and under folders no other "
                           "user may write, or name a folder you trust, and the folders below it, in "
                           "NV_TRUSTED_FOLDERS (see docs/folders.md)\n";
  const struct {
    const char* name;
    fs::path dir;
    std::string why;
  } folders[] = {
      {"another user's link to a folder of the user's", dlink, "it is a link of user nobody"},
      {"a folder under one any user may write", open / "data",
       "on its path, " + open.string() + ": any user may write it (mode 777)"},
      {"a missing folder under one any user may write", open / "new",
       "on its path, " + open.string() + ": any user may write it (mode 777)"},
  };
  for (const auto& f : folders) {
    for (const char* step : {"10-de405.sh", "20-pleph.sh", "30-eop.sh", "30-sbeph.sh", "40-obscode.sh", ""}) {
      SCOPED_TRACE(std::string(f.name) + ", " + (*step ? step : "make-data.sh"));
      const std::string script = *step ? (root_ / "scripts" / "data" / step).string()
                                       : (root_ / "scripts" / "make-data.sh").string();
      const std::string name = *step ? std::string(step).substr(0, std::string(step).size() - 3) : "make-data";
      const auto r = run_bash({"-c", "exec /bin/bash \"$0\" \"$1\" \"$2\"", script, f.dir.string(), root_.string()},
                              kInstalled, kInstalled, 365, {});
      EXPECT_EQ(r.status, 1) << r.out + r.err;
      EXPECT_NE(r.err.find(name + ": will not use the data folder " + f.dir.string() + ": " + f.why + what),
                std::string::npos)
          << r.err;
      EXPECT_EQ(testsupport::entries(data_.string()), before);
      EXPECT_FALSE(fs::exists(open / "new"));
    }
  }
  // The data step checks its bin folder, too, before it makes anything.
  fs::create_directories(dir_.path() + "/their bin");
  ASSERT_TRUE(give(dir_.path() + "/their bin", kNobody, kNogroup, 0755));
  fs::path mine = dir_.path() + "/mine";
  auto r = run_bash({"-c", "exec /bin/bash \"$0\" \"$1\"", (root_ / "scripts" / "make-data.sh").string(),
                     (mine / "data").string()},
                    kInstalled, kInstalled, 365, {"NV_BIN_DIR=" + dir_.path() + "/their bin"});
  EXPECT_EQ(r.status, 1) << r.out + r.err;
  EXPECT_FALSE(fs::exists(mine)) << "nothing is made before the checks";
  // Named trusted, the team's folder is used: the step makes its files there.
  r = run_bash({"-c", "exec /bin/bash \"$0\" \"$1\" \"$2\"", (root_ / "scripts" / "data" / "30-eop.sh").string(),
                (open / "data").string(), root_.string()},
               kInstalled, kInstalled, 365, {"NV_TRUSTED_FOLDERS=" + open.string()});
  EXPECT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_TRUE(fs::is_regular_file(open / "data" / "eop.dat"));
}

// A folder under the name of a file a step makes is no file of the step's, and never up to
// date: the step stops, naming it, and makes nothing.
TEST_F(DataStep, FolderUnderAStepsFileNameStopsTheStep) {
  const struct {
    const char* step;
    const char* file;
  } cases[] = {{"10-de405.sh", "de405.bin"}, {"20-pleph.sh", "pleph.zqh"}, {"30-sbeph.sh", "sbeph.zqh"},
               {"30-sbeph.sh", "sbeph-v1.zqh"}, {"30-eop.sh", "eop.dat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path at = data_ / c.file, kept = dir_.path() + std::string("/kept");
    if (fs::exists(at)) fs::rename(at, kept);
    fs::create_directories(at / "inside");
    const auto r = run_step(c.step, {});
    EXPECT_EQ(r.status, 1) << r.out + r.err;
    EXPECT_NE(r.err.find(std::string(c.step).substr(0, std::string(c.step).size() - 3) + ": " + at.string() +
                         " is a folder, not the file the step makes: move it away, or use another data folder"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("up to date"), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::entries(at.string()), std::vector<std::string>{"inside"});
    fs::remove_all(at);
    if (fs::exists(kept)) fs::rename(kept, at);
  }
}

// The obscode step compiles its own make_obscode where programs may run: not in TMPDIR, which
// may be mounted noexec, but in a private folder of the user's own data folder, which it
// removes. When that folder's disk is full, the step says which folder is full.
TEST_F(DataStep, ObscodeToolCompiledWhereProgramsMayRun) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path noexec = dir_.path() + "/noexec", full = dir_.path() + "/full data";
  fs::create_directories(noexec);
  fs::create_directories(full);
  if (::mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=8m,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } u1{noexec};
  fs::remove(data_ / "obscode.mpc");
  auto r = run_step("40-obscode.sh", {"NV_BIN_DIR=/nonexistent", "TMPDIR=" + noexec.string()});
  EXPECT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_TRUE(slurp(data_ / "obscode.mpc") == slurp(fs::path(NV_DATA_DIR) / "obscode.mpc"));
  for (const auto& e : testsupport::entries(data_.string()))
    EXPECT_EQ(e.find(".obscode-run."), std::string::npos) << e << ": the private folder is removed";

  // A data folder on a full disk: the built tool writes obscode.mpc in the private folder there.
  ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k,mode=0755"), 0) << std::strerror(errno);
  Unmount u2{full};
  {
    std::ofstream fill(full / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int k = 0; k < 1000 && fill; ++k) fill << block << std::flush;
  }
  r = run_bash({"-c", "exec /bin/bash \"$0\" \"$1\" \"$2\"", (root_ / "scripts" / "data" / "40-obscode.sh").string(),
                full.string(), root_.string()},
               kInstalled, kInstalled, 365, {});
  EXPECT_NE(r.status, 0) << r.out + r.err;
  EXPECT_TRUE(has_line(r.err, "40-obscode: the disk of " + full.string() + " is full: no room for the private folder " +
                                  full.string() + "/.obscode-run.",
                       " where obscode.mpc is made; make room there"))
      << r.err;
  EXPECT_FALSE(fs::exists(full / "obscode.mpc"));
  EXPECT_EQ(testsupport::entries(full.string()), std::vector<std::string>{"filler"});
}

// The obscode step compiles its make_obscode, and runs it, only in a folder of the user's own
// without any trust: in the data folder when that is so, by its real path; a team's data
// folder named in NV_TRUSTED_FOLDERS takes the step's files, but the private folder is made in
// the project's build folder, not in it. (A stand-in g++ notes where it compiles to, then
// compiles.)
TEST_F(DataStep, ObscodeToolCompiledOnlyInAFolderOfTheUsersOwnWithoutTrust) {
  const std::string gxx = fs::exists("/usr/bin/g++") ? "/usr/bin/g++" : "/bin/g++";
  write_file(client_ / "g++",
             "#!/bin/sh\no=\nprev=\nfor a; do [ \"$prev\" = -o ] && o=$a; prev=$a; done\n"
             "echo \"compiled in $(readlink -f \"$(dirname \"$o\")\")\" >> \"$FAKE_LOG\"\n"
             "exec " + gxx + " \"$@\"\n",
             true);
  const fs::path open = dir_.path() + "/team", team = open / "team data", link = dir_.path() + "/my link";
  fs::create_directories(team);
  fs::permissions(team, static_cast<fs::perms>(0755));
  fs::permissions(open, static_cast<fs::perms>(0777));
  fs::create_directory_symlink(data_, link);
  const struct {
    const char* name;
    fs::path dir;                  // handed to the step
    fs::path real;                 // the data folder it leads to
    std::vector<std::string> vars;
    fs::path compiled_in;          // where the private folder lies
  } cases[] = {
      {"the user's own data folder", data_, data_, {}, data_},
      {"the user's own link to the user's own data folder", link, data_, {}, data_},
      {"a team's data folder named trusted", team, team, {"NV_TRUSTED_FOLDERS=" + open.string()}, root_ / "build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(c.real / "obscode.mpc");
    std::vector<std::string> vars = c.vars;
    vars.push_back("NV_BIN_DIR=/nonexistent");
    const auto r = run_bash({"-c", "exec /bin/bash \"$0\" \"$1\" \"$2\"",
                             (root_ / "scripts" / "data" / "40-obscode.sh").string(), c.dir.string(), root_.string()},
                            kInstalled, kInstalled, 365, vars);
    EXPECT_EQ(r.status, 0) << r.out + r.err;
    EXPECT_TRUE(has_line(client_log(), "compiled in " + c.compiled_in.string() + "/.obscode-run.", ""))
        << client_log();
    EXPECT_TRUE(slurp(c.real / "obscode.mpc") == slurp(fs::path(NV_DATA_DIR) / "obscode.mpc"));
    for (const fs::path& d : {c.real, root_ / "build"})
      for (const auto& e : testsupport::entries(d.string()))
        EXPECT_EQ(e.find(".obscode-run."), std::string::npos) << d << "/" << e << ": the private folder is removed";
  }
}

// When its private folder vanishes (another of the user's own runs, or the user, removed it)
// the obscode step stops with its own message, not the shell's, keeps the earlier
// obscode.mpc and leaves nothing behind: as soon as the folder was made, while make_obscode
// is compiled there, and while it runs there. (Stand-ins for mktemp, g++ and a current
// make_obscode of the build remove it.)
TEST_F(DataStep, ObscodeStepStopsWhenItsPrivateFolderVanishes) {
  const std::string gxx = fs::exists("/usr/bin/g++") ? "/usr/bin/g++" : "/bin/g++";
  const std::string real_mktemp = fs::exists("/usr/bin/mktemp") ? "/usr/bin/mktemp" : "/bin/mktemp";
  const fs::path bin = dir_.path() + "/fakebin";
  fs::create_directories(bin);
  write_file(bin / "make_obscode", "#!/bin/sh\nrmdir \"$(pwd -P)\"\nexit 0\n", true);
  fs::last_write_time(bin / "make_obscode", years_ahead());
  const struct {
    const char* name;
    const char* program;  // the stand-in put on PATH
    std::string text;
    std::string bin_dir;  // NV_BIN_DIR
    const char* when;
  } cases[] = {
      {"as soon as it was made", "mktemp",
       "#!/bin/sh\nmade=$(" + real_mktemp + " \"$@\") || exit $?\n"
       "case $made in */.obscode-run.*) rmdir \"$made\";; esac\necho \"$made\"\n",
       "/nonexistent", "before the run could open it"},
      {"while make_obscode is compiled", "g++",
       "#!/bin/sh\no=\nprev=\nfor a; do [ \"$prev\" = -o ] && o=$a; prev=$a; done\n"
       "rmdir \"$(readlink -f \"$(dirname \"$o\")\")\"\nexec " + gxx + " \"$@\"\n",
       "/nonexistent", "while make_obscode was compiled"},
      {"while make_obscode runs", nullptr, "", bin.string(), "while make_obscode ran"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* p : {"mktemp", "g++"}) fs::remove(client_ / p);
    if (c.program) write_file(client_ / c.program, c.text, true);
    write_file(data_ / "obscode.mpc", "earlier\n");
    fs::remove(data_ / ".obscode.source");
    const auto r = run_step("40-obscode.sh", {"NV_BIN_DIR=" + c.bin_dir});
    EXPECT_EQ(r.status, 1) << r.out + r.err;
    EXPECT_TRUE(has_line(r.err, "40-obscode: the private folder " + data_.string() + "/.obscode-run.",
                         " where obscode.mpc is made is gone " + std::string(c.when) +
                             " (removed or moved while the run used it): stopped, leaving it alone"))
        << r.err;
    // Nothing said by the shell itself (its messages begin with the script's name).
    EXPECT_EQ(r.err.find("40-obscode.sh: "), std::string::npos) << r.err;
    EXPECT_EQ(slurp(data_ / "obscode.mpc"), "earlier\n");
    for (const auto& e : testsupport::entries(data_.string()))
      EXPECT_EQ(e.find(".obscode-run."), std::string::npos) << e;
  }
}

// The steps' own files (.eop-series, .eop-inputs, .obscode.source) are made writable by no
// other user whatever the umask (000 here) and the data folder's default ACL (one that lets
// another user write what is made in it), while the data files a team shares stay readable
// by all as before.
TEST_F(DataStep, StepsOwnFilesAreWritableByNoOtherUser) {
  const fs::path series = dir_.path() + "/series.txt";
  write_file(series, c04_series(5));
  const struct {
    const char* name;
    bool default_acl;
    const char* umask;
  } cases[] = {
      {"umask 000", false, "umask 000"},
      {"a default ACL letting another user write, umask 022", true, "umask 022"},
      {"both", true, "umask 000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {".eop-series", ".eop-inputs", ".obscode.source", "obscode.mpc", "eop.dat"})
      fs::remove(data_ / f);
    if (c.default_acl) {
      ASSERT_TRUE(set_nobody_acl(data_, true));
    } else {
      ::removexattr(data_.c_str(), "system.posix_acl_default");
    }
    limits_ = c.umask;
    const auto r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
    limits_ = ":";
    ASSERT_EQ(r.status, 0) << r.out + r.err;
    for (const char* f : {".eop-series", ".eop-inputs", ".obscode.source"}) EXPECT_TRUE(owners_alone(data_ / f));
    EXPECT_EQ(slurp(data_ / ".eop-series"), series.string() + "\n");
    for (const char* f : {"obscode.mpc", "eop.dat"})
      EXPECT_EQ(fs::status(data_ / f).permissions() & fs::perms::others_read, fs::perms::others_read) << f;
  }
}

// A step's own file is read back only while it is a regular file of the user's that no other
// user may write (mode bits or ACL alike): otherwise what it says is not believed. A stamp
// (.eop-inputs, .obscode.source) that others may write makes the step make its files anew,
// and the stamp is made the user's alone; a .eop-series that others may write is not taken
// (the step says so and why, uses the bundled series, and leaves the file as it is).
TEST_F(DataStep, StepsOwnFilesOthersMayWriteAreNotBelieved) {
  const bool root = geteuid() == 0;
  const struct {
    const char* name;
    mode_t mode;
    bool acl;     // user:nobody:rwx
    bool nobody;  // the file given to nobody
    std::string why;
  } writers[] = {
      {"any user may write it", 0666, false, false, "any user may write it (mode 666)"},
      {"its ACL lets another user write it", 0644, true, false, "its ACL lets user nobody write it (mode 775)"},
      {"another user's", 0644, false, true, "it belongs to user nobody, not to root"},
  };
  const struct {
    const char* file;
    const char* step;
    const char* kept;  // said when the stamp is believed
    const char* made;  // said when the files are made anew
  } stamps[] = {
      {".eop-inputs", "30-eop.sh", "eop.dat, etmut.dat: up to date", "eop.dat, etmut.dat: written"},
      {".obscode.source", "40-obscode.sh", "obscode.mpc: up to date", "codes read from"},
  };
  // Makes the file p writable by others as w says.
  const auto open_up = [](const fs::path& p, const auto& w) {
    ::chmod(p.c_str(), w.mode);
    if (w.acl) return set_nobody_acl(p, false);
    if (w.nobody) return give(p, kNobody, kNogroup, w.mode);
    return ::testing::AssertionSuccess();
  };
  for (const auto& w : writers) {
    if (w.nobody && !root) continue;  // giving a file to another user needs root
    for (const auto& s : stamps) {
      SCOPED_TRACE(std::string(s.file) + ", " + w.name);
      auto r = run_step(s.step, {});
      ASSERT_EQ(r.status, 0) << r.out + r.err;
      r = run_step(s.step, {});
      ASSERT_EQ(r.status, 0) << r.out + r.err;
      EXPECT_NE(r.out.find(s.kept), std::string::npos) << r.out;
      ASSERT_TRUE(open_up(data_ / s.file, w));
      r = run_step(s.step, {});
      ASSERT_EQ(r.status, 0) << r.out + r.err;
      EXPECT_NE(r.out.find(s.made), std::string::npos) << "the stamp was believed: " << r.out;
      EXPECT_TRUE(owners_alone(data_ / s.file));
      struct stat st {};
      ::lstat((data_ / s.file).c_str(), &st);
      EXPECT_EQ(st.st_uid, geteuid());
    }
    SCOPED_TRACE(std::string(".eop-series, ") + w.name);
    const fs::path planted = dir_.path() + "/planted.txt", remembered = data_ / ".eop-series";
    write_file(planted, c04_series(7));
    fs::remove(remembered);
    write_file(remembered, planted.string() + "\n");
    ASSERT_TRUE(open_up(remembered, w));
    struct stat before {};
    ::lstat(remembered.c_str(), &before);
    const auto r = run_step("30-eop.sh", {});
    ASSERT_EQ(r.status, 0) << r.out + r.err;
    EXPECT_NE(r.err.find("30-eop: " + remembered.string() + " is not believed: " + w.why +
                         "; using the bundled series (QIRD_EOP_SERIES=FILE names another, and is remembered in its "
                         "place)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("eop.dat: from the bundled series"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(data_ / "eop.dat").find("planted.txt"), std::string::npos);
    struct stat after {};
    ::lstat(remembered.c_str(), &after);
    EXPECT_EQ(slurp(remembered), planted.string() + "\n");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// write_whole.py --own, which writes the steps' own files, makes the file writable by its
// owner alone on both of the writer's roads (an unnamed file, or one in a marked private
// folder where the file system has no unnamed files), new or replacing a file others could
// write, under a umask of 000 in a folder whose default ACL lets another user write what is
// made in it; and leaves nothing else behind.
TEST(DataStepOwnFiles, WrittenWritableByTheOwnerAloneOnBothRoads) {
  static const char* const kHarness = R"PY(
import os, sys
road, out, tools = sys.argv[1:4]
sys.path.insert(0, tools)
import whole_file, write_whole
if road == "marked":
    real = whole_file.write_whole
    whole_file.write_whole = lambda path, chunks, program=None, tmpfile=True, private=False: real(
        path, chunks, program, False, private)
os.umask(0)
write_whole.write_own(out, b"own text\n")
)PY";
  const std::string tools = std::string(NV_SOURCE_DIR) + "/tools";
  for (const char* road : {"unnamed", "marked"}) {
    for (const char* earlier : {"none", "mode 666", "an ACL letting another user write"}) {
      SCOPED_TRACE(std::string(road) + ", earlier file: " + earlier);
      testsupport::TempDir top;
      const fs::path dir = top.path() + "/data", out = dir / ".eop-inputs";
      fs::create_directories(dir);
      fs::permissions(dir, static_cast<fs::perms>(0755));
      ASSERT_TRUE(set_nobody_acl(dir, true));
      if (std::string(earlier) != "none") {
        write_file(out, "earlier\n");
        ::chmod(out.c_str(), 0666);
        if (std::string(earlier) != "mode 666") {
          ASSERT_TRUE(set_nobody_acl(out, false));
        }
      }
      const auto r = testsupport::run_program("/usr/bin/python3", {"-I", "-c", kHarness, road, out.string(), tools});
      EXPECT_EQ(r.status, 0) << r.out + r.err;
      EXPECT_TRUE(owners_alone(out));
      EXPECT_EQ(slurp(out), "own text\n");
      EXPECT_EQ(testsupport::entries(dir.string()), std::vector<std::string>{".eop-inputs"});
    }
  }
}

// The asteroid elements are written whole (whole_file): a user's file named as the old
// fixed temporary, sbeph_elements.txt.tmp, a plain file or a link to a file elsewhere, is
// kept byte for byte and nothing is written through it.
TEST(DataStepSbephElements, WrittenWholeKeepingUsersTemporaryNamedFile) {
  const std::string script = std::string(NV_SOURCE_DIR) + "/tools/sbeph_elements.py";
  // The shape of kstars-data's asteroids.dat: columns by name, values as text.
  const std::string table =
      R"J({"signature":{"source":"Test SBDB","version":"1.0"},)J"
      R"J("fields":["full_name","H","diameter","epoch_mjd","e","q","i","om","w","ma"],"data":[)J"
      R"J(["     1 Ceres (A801 AA)","3.33","939.4","59800",".0785","2.55","10.5","80.25","73.5","334.25"],)J"
      R"J(["     2 Pallas (A802 FA)","4.12","","59800","0.25","2.125","34.5","173","310","150.5"]]})J";
  const std::string want =
      "# Osculating elements from Test SBDB (kstars-data)\n"
      "# number name epoch e q i node peri M radius\n"
      "2 Pallas 2459800.5 0.25 2.125 34.5 173.0 310.0 150.5 0.0\n"
      "1 Ceres 2459800.5 0.0785 2.55 10.5 80.25 73.5 334.25 469.7\n";
  for (const bool is_link : {false, true}) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(is_link ? "a link" : "a file") + (earlier ? ", replacing the elements" : ""));
      testsupport::TempDir top;
      const fs::path dir = top.path() + "/data", precious = top.path() + "/precious.txt";
      fs::create_directories(dir);
      const std::string src = top.write("asteroids.dat", table);
      const fs::path out = dir / "sbeph_elements.txt", tmp = dir / "sbeph_elements.txt.tmp";
      write_file(precious, "user's precious text\n");
      if (is_link) {
        fs::create_symlink(precious, tmp);
      } else {
        write_file(tmp, "user's notes\n");
      }
      if (earlier) write_file(out, "earlier elements\n");
      const auto r =
          testsupport::run_program("/usr/bin/python3", {script, src, out.string(), "2", "1"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
      EXPECT_EQ(slurp(out), want);
      EXPECT_EQ(testsupport::entries(dir.string()),
                (std::vector<std::string>{"sbeph_elements.txt", "sbeph_elements.txt.tmp"}));
      if (is_link) {
        ASSERT_TRUE(fs::is_symlink(tmp));
        EXPECT_EQ(fs::read_symlink(tmp), precious);
      } else {
        EXPECT_EQ(slurp(tmp), "user's notes\n");
      }
      EXPECT_EQ(slurp(precious), "user's precious text\n");
    }
  }
}

}  // namespace
