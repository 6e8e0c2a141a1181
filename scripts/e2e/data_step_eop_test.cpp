// Whole-script tests of the data step's EOP step (scripts/data/30-eop.sh), run through
// make-data.sh or alone: the series it uses and remembers, the leap-second list and the
// package sources, the package lock (data_step_fixture.hpp).
#include "data_step_fixture.hpp"

namespace datastep {
namespace {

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

// A series named through a symbolic link is followed: it is read by its real path (the file
// eop.dat names), and a new file behind the link is read, not taken as up to date by the
// link's own size and time.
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
  EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   eopc04.txt 2022-11-20 to 2022-11-24\n"), std::string::npos);

  // A newer download in place of the file the link names.
  write_file(target, series(9));
  fs::last_write_time(target, fs::file_time_type::clock::now() + std::chrono::seconds(120));
  r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(r.out.find("eop.dat, etmut.dat: written"), std::string::npos) << r.out;
  EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   eopc04.txt 2022-11-20 to 2022-11-28\n"), std::string::npos);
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
       "its group nogroup may write it and it is not your private group ("},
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

}  // namespace
}  // namespace datastep
