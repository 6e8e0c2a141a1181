// data_step_fixture.hpp - what the whole-script tests of the data step share: the fixture
// DataStep (a project of this build, a data folder outside it, a stand-in package client whose
// sources cannot be reached: apt-get, apt-cache, dpkg-query, sudo, and date for the clock)
// and small helpers. The project folder holds copies of the scripts, the tools and the sources
// the steps compile, and a link to this build's bin folder in its build folder, so the step
// finds the tools in the project's build/bin. The expensive files (DE405 and the keyed
// ephemerides) are copied from the generated data directory, newer than their inputs, so
// the step keeps them; eop.dat, etmut.dat and the observatory codes are really made.
#pragma once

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

#include "acl.hpp"
#include "child_process.hpp"
#include "folder_swap.hpp"
#include "script_files.hpp"
#include "temp_files.hpp"
#include "test_folders.hpp"

namespace fs = std::filesystem;

namespace datastep {


using testsupport::ScopedEnv;

using testsupport::slurp;

using e2e::make_dirs;

// Writes text to p, of mode 0644 (0755 when executable) whatever the umask.
inline void write_file(const fs::path& p, const std::string& text, bool executable = false) {
  if (executable) return testsupport::write_script(p, text);
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, static_cast<fs::perms>(0644));
}

// The test's PATH, or /usr/bin:/bin where it has none.
inline std::string test_path() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/bin:/bin";
}

// The real program name: /usr/bin/NAME, or /bin/NAME where /usr/bin has none.
inline std::string real_program(const std::string& name) {
  return fs::exists("/usr/bin/" + name) ? "/usr/bin/" + name : "/bin/" + name;
}

// Expiry of the installed leap-second list ("#@", NTP seconds) as Unix seconds.
inline long long leap_expiry_unix() {
  std::ifstream in("/usr/share/zoneinfo/leap-seconds.list");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("#@", 0) == 0) return std::stoll(line.substr(2)) - 2208988800LL;
  return 0;
}

inline std::string iso_date(long long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The value of a header key of eop.dat, between its apostrophes.
inline std::string header(const std::string& eop, const std::string& key) {
  std::istringstream in(eop);
  for (std::string line; std::getline(in, line) && line != "EOP=";)
    if (line.rfind(key + " = '", 0) == 0) return line.substr(key.size() + 4, line.size() - key.size() - 5);
  return "";
}

inline constexpr const char* kInstalled = "2026f-0+deb12u1";

class DataStep : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path made = NV_DATA_DIR;
    for (const char* f : kCopied)
      if (!fs::is_regular_file(made / f)) GTEST_SKIP() << "needs " << (made / f) << " (scripts/make-data.sh)";
    expiry_ = leap_expiry_unix();
    ASSERT_GT(expiry_, 0) << "tzdata's leap-second list";

    // A project folder whose build is this build, named as a user's clone may be: blanks,
    // an apostrophe, letters outside ASCII. Its scripts, tools and the sources the steps
    // compile are copies of this source tree's. Each folder made here
    // is of mode 0755, each file 0644 or 0755, whatever the umask.
    const fs::path tmp = dir_.path();
    root_ = tmp / "Ana's \xc3\x98rbits (v2)";
    make_dirs(root_ / "scripts" / "data");
    for (const char* d : {"scripts", "scripts/data"}) {
      for (const auto& e : fs::directory_iterator(fs::path(NV_SOURCE_DIR) / d)) {
        if (!e.is_regular_file() || e.path().extension() != ".sh") continue;
        fs::copy_file(e.path(), root_ / d / e.path().filename());
        fs::permissions(root_ / d / e.path().filename(), static_cast<fs::perms>(0755));
      }
    }
    // Copies, not links (a link in a clone must lead inside it), with the times of the
    // originals: this build's tools stay newer than their sources.
    for (const char* d : {"tools", "data", "foundation", "orbit_fit"}) {
      const fs::path from = fs::path(NV_SOURCE_DIR) / d;
      fs::copy(from, root_ / d, fs::copy_options::recursive);
      for (const auto& e : fs::recursive_directory_iterator(root_ / d)) {
        const bool run = e.is_directory() || (fs::status(e).permissions() & fs::perms::owner_exec) != fs::perms::none;
        fs::permissions(e.path(), static_cast<fs::perms>(run ? 0755 : 0644));
        if (e.is_regular_file()) fs::last_write_time(e.path(), fs::last_write_time(from / e.path().lexically_relative(root_ / d)));
      }
      fs::permissions(root_ / d, static_cast<fs::perms>(0755));
    }
    // Its build folder is the test's own, its bin folder this build's: what a step makes in
    // the build folder is seen by this test alone, while tests run side by side.
    make_dirs(root_ / "build");
    fs::create_directory_symlink(NV_BIN_DIR, root_ / "build" / "bin");

    // The data folder lies elsewhere; the expensive files are there, newer than their inputs.
    data_ = tmp / "elsewhere" / "Ana's data (\xc3\xb8)";
    make_dirs(data_);
    auto when = fs::file_time_type::clock::now() + std::chrono::seconds(60);
    for (const char* f : kCopied) {
      fs::copy_file(made / f, data_ / f);
      fs::permissions(data_ / f, static_cast<fs::perms>(0644));
      when += std::chrono::seconds(1);
      fs::last_write_time(data_ / f, when);
    }

    // The stand-in package client: its sources cannot be reached. It answers in German
    // unless the C locale is asked for, as a German machine's does. Another package run
    // holds its lock for the first FAKE_LOCKED calls of update and of install ("always":
    // for ever), or of those named in FAKE_LOCKED_CMDS.
    client_ = tmp / "client";
    log_ = tmp / "client.log";
    make_dirs(client_);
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
    write_file(client_ / "date",
               "#!/bin/sh\n"
               "if [ \"$*\" = \"-u +%s\" ]; then echo \"$FAKE_NOW\"; else exec " + real_program("date") +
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
        "PATH=" + client_.string() + ":" + test_path(),
        "FAKE_LOG=" + log_.string(), "FAKE_INSTALLED=" + installed, "FAKE_CANDIDATE=" + candidate,
        "FAKE_NOW=" + std::to_string(expiry_ - 86400LL * days_before_expiry)};
    vars.insert(vars.end(), more.begin(), more.end());
    return testsupport::run_program("/bin/bash", args, cwd_, vars);
  }
  // Runs one step of the data step, scripts/data/STEP, alone on the data folder, or on the
  // folder data.
  testsupport::ChildResult run_step(const std::string& step, const std::vector<std::string>& more) {
    return run_step(step, more, data_);
  }
  testsupport::ChildResult run_step(const std::string& step, const std::vector<std::string>& more,
                                    const fs::path& data) {
    return run_bash({"-c", limits_ + "\nexec /bin/bash \"$0\" \"$1\" \"$2\"",
                     (root_ / "scripts" / "data" / step).string(), data.string(), root_.string()},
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
  // Expects no private folder of the observatory-code step (.obscode-run.*) left in dir.
  static void expect_no_private_folder(const fs::path& dir) {
    for (const auto& e : testsupport::entries(dir.string()))
      EXPECT_EQ(e.find(".obscode-run."), std::string::npos) << dir / e << ": the private folder is left behind";
  }

  static constexpr const char* kCopied[5] = {"de405.bin", "pleph.zqh", "sbeph_elements.txt", "sbeph.zqh",
                                             "sbeph-v1.zqh"};
  testsupport::TempDir dir_;
  std::string limits_ = ":";
  std::string cwd_;  // the folder the step runs in ("": this one)
  fs::path root_, data_, client_, log_;
  long long expiry_ = 0;
};

// The user "nobody" and the group "nogroup": another user, and a group that holds one.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// A stand-in program that notes in proof that it ran, and as whom.
inline std::string proof_program(const fs::path& proof) {
  return "#!/bin/sh\necho \"ran as uid $(id -u)\" >> " + testsupport::shell_quote(proof.string()) + "\nexit 0\n";
}

// Gives p (not followed if a link) to uid and gid, with mode (unless a link).
inline ::testing::AssertionResult give(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  if (::lchown(p.c_str(), uid, gid) != 0) return ::testing::AssertionFailure() << "chown " << p;
  if (!fs::is_symlink(fs::symlink_status(p)) && ::chmod(p.c_str(), mode) != 0)
    return ::testing::AssertionFailure() << "chmod " << p;
  return ::testing::AssertionSuccess();
}

// An ACL on p that lets nobody write it: the access ACL, or the default ACL of folder p.
using testsupport::set_nobody_acl;

// Whether no user but its owner may write the file p: no write bit for the group or others
// (with an ACL the group's bits are its mask, which bounds every named entry), and no ACL.
inline ::testing::AssertionResult owners_alone(const fs::path& p) {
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
inline std::string c04_series(int days) {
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
inline bool has_line(const std::string& text, const std::string& start, const std::string& end) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(start);
    if (at != std::string::npos && line.find(end, at + start.size()) != std::string::npos) return true;
  }
  return false;
}

// Years after now: newer than anything the step or the build made.
inline fs::file_time_type years_ahead() { return fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 4); }

}  // namespace datastep
