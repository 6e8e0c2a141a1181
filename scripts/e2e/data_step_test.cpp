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
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "child_process.hpp"
#include "temp_files.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::ScopedEnv;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
    for (const char* d : {"scripts", "tools", "data"}) fs::create_directory_symlink(fs::path(NV_SOURCE_DIR) / d, root_ / d);
    fs::create_directory_symlink(fs::path(NV_BIN_DIR).parent_path(), root_ / "build");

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
    write_file(client_ / "sudo", "#!/bin/sh\nexec \"$@\"\n", true);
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
    return testsupport::run_program("/bin/bash", args, "", vars);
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
  EXPECT_NE(said.find("tools of " + (root_ / "build" / "bin").string()), std::string::npos) << said;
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

// The data step leaves no temporary behind: a run removes those of earlier runs that were
// killed (regular files named de405.bin, pleph.zqh, sbeph.zqh or sbeph-v1.zqh followed by
// .tmpPID whose process is gone, and no other file), and a DE405 write that fails (here
// the file-size limit standing for a full disk) removes its own.
TEST_F(DataStep, TemporariesOfKilledRunsAreRemoved) {
  // Over the largest process number Linux gives (2^22): never a running process.
  const std::vector<std::string> stale_names = {"de405.bin", "pleph.zqh", "sbeph.zqh", "sbeph-v1.zqh"};
  const fs::path running = data_ / ("de405.bin.tmp" + std::to_string(getpid()));
  const std::vector<fs::path> kept = {running, data_ / "de405.bin.tmpx", data_ / "de405.bin.tmp04194305",
                                      data_ / "eop.dat.tmp4194305", data_ / "de405.bin.tmp4194306"};
  for (const std::string& name : stale_names) write_file(data_ / (name + ".tmp4194305"), "partial");
  for (const fs::path& p : kept)
    if (p != data_ / "de405.bin.tmp4194306") write_file(p, "other");
  write_file(dir_.path() + "/elsewhere/linked", "linked");
  fs::create_symlink(dir_.path() + "/elsewhere/linked", data_ / "de405.bin.tmp4194306");

  auto r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  for (const std::string& name : stale_names) {
    const fs::path stale = data_ / (name + ".tmp4194305");
    EXPECT_FALSE(fs::exists(stale)) << stale;
    EXPECT_NE(r.out.find(name + ": removed " + stale.string() + ", left by an earlier run that stopped"),
              std::string::npos)
        << r.out;
  }
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  EXPECT_EQ(slurp(dir_.path() + "/elsewhere/linked"), "linked");

  // The folder fills while DE405 is written: the step stops, naming the file and the
  // reason, and leaves no temporary.
  fs::remove(data_ / "de405.bin");
  limits_ = "ulimit -f 4096";
  r = run(kInstalled, kInstalled, 365);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("could not write " + (data_ / "de405.bin").string() + ": File too large"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(data_ / "de405.bin"));
  for (const auto& e : fs::directory_iterator(data_)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("de405.bin.tmp", 0) == 0) {
      EXPECT_TRUE(std::find(kept.begin(), kept.end(), e.path()) != kept.end()) << name << " left behind";
    }
  }
}

// make_pleph and make_sbeph write through a private folder beside their output,
// .NAME.tmpPID.XXXXXX holding NAME.tmpPID, which a converter killed by SIGKILL leaves
// behind. A run removes such a folder when its process is gone and it holds nothing but
// that partial file; one of a running process, one holding anything else, a link and a
// folder of another name are kept.
TEST_F(DataStep, ConverterFoldersOfKilledRunsAreRemoved) {
  const std::string dead = "4194305";  // over the largest process number Linux gives (2^22)
  const std::string live = std::to_string(getpid());
  const struct {
    std::string folder;    // in the data folder
    std::string partial;   // the file in it ("" none)
    bool removed;
  } cases[] = {
      {".pleph.zqh.tmp" + dead + ".Ydt4gd", "pleph.zqh.tmp" + dead, true},
      {".sbeph.zqh.tmp" + dead + ".a1B2c3", "sbeph.zqh.tmp" + dead, true},
      {".sbeph-v1.zqh.tmp" + dead + ".ZZZZZZ", "", true},
      {".pleph.zqh.tmp" + live + ".Ydt4gd", "pleph.zqh.tmp" + live, false},
      {".pleph.zqh.tmp" + dead + ".Short", "pleph.zqh.tmp" + dead, false},
      {".pleph.zqh.tmp" + dead + ".Other1", "notes.txt", false},
      {".eop.dat.tmp" + dead + ".Ydt4gd", "eop.dat.tmp" + dead, false},
      {".pleph.zqh.tmpx.Ydt4gd", "pleph.zqh.tmpx", false},
  };
  for (const auto& c : cases) {
    fs::create_directory(data_ / c.folder);
    if (!c.partial.empty()) write_file(data_ / c.folder / c.partial, std::string(1000, 'k'));
  }
  // A partial file beside something else; a link in place of the partial file; a link in
  // place of the folder.
  const fs::path crowded = data_ / (".sbeph.zqh.tmp" + dead + ".Crowd1");
  fs::create_directory(crowded);
  write_file(crowded / ("sbeph.zqh.tmp" + dead), "partial");
  write_file(crowded / "more", "more");
  const fs::path linked_file = data_ / (".pleph.zqh.tmp" + dead + ".Link01");
  fs::create_directory(linked_file);
  write_file(dir_.path() + "/elsewhere/kept", "kept");
  fs::create_symlink(dir_.path() + "/elsewhere/kept", linked_file / ("pleph.zqh.tmp" + dead));
  const fs::path linked_folder = data_ / (".pleph.zqh.tmp" + dead + ".Link02");
  fs::create_directory(dir_.path() + "/elsewhere/folder");
  write_file(dir_.path() + "/elsewhere/folder/pleph.zqh.tmp" + dead, "kept");
  fs::create_directory_symlink(dir_.path() + "/elsewhere/folder", linked_folder);

  auto r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(fs::exists(data_ / c.folder), !c.removed);
    if (!c.removed && !c.partial.empty()) {
      EXPECT_TRUE(fs::exists(data_ / c.folder / c.partial));
    }
  }
  EXPECT_NE(r.out.find("pleph.zqh: removed " + (data_ / cases[0].folder).string() + " and its partial " +
                       cases[0].partial + ", left by an earlier run that stopped"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(crowded / ("sbeph.zqh.tmp" + dead)));
  EXPECT_TRUE(fs::exists(crowded / "more"));
  EXPECT_NE(r.err.find("sbeph.zqh: kept " + crowded.string() + ", left by an earlier run that stopped: it holds "
                       "something other than the partial sbeph.zqh.tmp" + dead),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_symlink(linked_file / ("pleph.zqh.tmp" + dead)));
  EXPECT_TRUE(fs::is_symlink(linked_folder));
  EXPECT_EQ(slurp(dir_.path() + "/elsewhere/kept"), "kept");
  EXPECT_EQ(slurp(dir_.path() + "/elsewhere/folder/pleph.zqh.tmp" + dead), "kept");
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
  limits_ = "ulimit -f 512";
  r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("eop_from_astropy: could not write " + (data_ / "eop.dat").string() + ": File too large"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
  for (const auto& e : fs::directory_iterator(data_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path() << " left behind";
  EXPECT_EQ(slurp(data_ / "eop.dat"), eop);
  EXPECT_EQ(slurp(data_ / "etmut.dat"), etmut);

  limits_ = ":";
  r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   series.txt 2022-11-20 to 2022-11-24\n"), std::string::npos);
}

// The small-body step leaves no temporary behind when its writer fails or the step is
// stopped by a signal while the writer runs (a stand-in make_sbeph that writes part of
// its file, then fails or has the step terminated); the earlier file stays as it was.
TEST_F(DataStep, SbephTemporaryNotLeftBehind) {
  const fs::path bin = dir_.path() + "/fakebin";
  fs::create_directories(bin);
  const std::string sbeph = slurp(data_ / "sbeph.zqh");
  const struct {
    const char* name;
    const char* ending;  // what the stand-in does after writing part of its file
    int status;          // of the step; -1 killed by a signal
  } cases[] = {
      {"writer fails", "exit 1", 1},
      {"step terminated", "kill -TERM $PPID", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Newer than the file: the step makes it again.
    write_file(bin / "make_sbeph", std::string("#!/bin/sh\necho partial > \"$3\"\n") + c.ending + "\n", true);
    fs::last_write_time(bin / "make_sbeph", fs::last_write_time(data_ / "sbeph.zqh") + std::chrono::seconds(60));
    const auto r = testsupport::run_program(
        "/bin/bash", {(root_ / "scripts" / "data" / "30-sbeph.sh").string(), data_.string(), root_.string()}, "",
        {"NV_BIN_DIR=" + bin.string()});
    EXPECT_EQ(r.status, c.status) << r.out + r.err;
    for (const auto& e : fs::directory_iterator(data_))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path() << " left behind";
    EXPECT_EQ(slurp(data_ / "sbeph.zqh"), sbeph);
  }
}

}  // namespace
