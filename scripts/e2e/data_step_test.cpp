// Whole-script tests of the data step, scripts/make-data.sh, as a user runs it: the folders
// it takes its tools from and writes into, and the modules Python may import
// (data_step_fixture.hpp).
#include "data_step_fixture.hpp"

namespace datastep {
namespace {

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
           ": its group nogroup may write it and it is not your private group (",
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
       "its group nogroup may write it and it is not your private group ("},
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
        ASSERT_TRUE(set_nobody_acl(bin / t, false));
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
      // The obscode step's private folder, made before the tool was judged, goes too.
      for (const auto& e : testsupport::entries(data_.string()))
        EXPECT_EQ(e.find(".obscode-run."), std::string::npos) << e << ": left behind";
    }
  }
}

// The data folder may be a team's shared folder, named directly, but it is never reached
// through another user's link, and a folder above it that another user may write is refused,
// trusted or not (NV_TRUSTED_FOLDERS names a team's clone alone): each step run alone, and the
// data step, stop before they write anything, naming the folder, the reason and what to do;
// the data step makes a missing data folder only once its checks passed.
TEST_F(DataStep, DataFolderReachedOnlyThroughFoldersOfTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user (chown) needs root";
  const fs::path share = dir_.path() + "/share", dlink = share / "dlink", open = dir_.path() + "/open";
  make_dirs(share);
  fs::create_directory_symlink(data_, dlink);
  ASSERT_TRUE(give(dlink, kNobody, kNogroup, 0));
  make_dirs(open / "data");
  ASSERT_TRUE(give(open, 0, 0, 0777));
  const std::vector<std::string> before = testsupport::entries(data_.string());
  const std::string what = "; use a data folder in a folder of your own (a team's shared data folder may be named "
                           "directly) (see docs/folders.md)\n";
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
    for (const bool trusted : {false, true})
    for (const char* step : {"10-de405.sh", "20-pleph.sh", "30-eop.sh", "30-sbeph.sh", "40-obscode.sh", ""}) {
      SCOPED_TRACE(std::string(f.name) + ", " + (*step ? step : "make-data.sh") + (trusted ? ", trusted" : ""));
      const std::string script = *step ? (root_ / "scripts" / "data" / step).string()
                                       : (root_ / "scripts" / "make-data.sh").string();
      const std::string name = *step ? std::string(step).substr(0, std::string(step).size() - 3) : "make-data";
      const auto r = run_bash({"-c", "exec /bin/bash \"$0\" \"$1\" \"$2\"", script, f.dir.string(), root_.string()},
                              kInstalled, kInstalled, 365,
                              trusted ? std::vector<std::string>{"NV_TRUSTED_FOLDERS=" + dir_.path()}
                                      : std::vector<std::string>{});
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
  // Named directly, the team's shared folder is used: the step makes its files there.
  r = run_bash({"-c", "exec /bin/bash \"$0\" \"$1\" \"$2\"", (root_ / "scripts" / "data" / "30-eop.sh").string(),
                open.string(), root_.string()},
               kInstalled, kInstalled, 365, {});
  EXPECT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_TRUE(fs::is_regular_file(open / "eop.dat"));
}

// A file the user names by a relative name (OBSCODE_LIST, QIRD_EOP_SERIES) is taken from the
// real current folder alone: the caller's CDPATH is never searched, and no name is built from
// what a "cd" prints. Another folder holds a "lists" folder of its own and a folder whose name
// is two lines, as a "cd" through CDPATH would print them, holding a list and a series of its
// own: neither is read.
TEST_F(DataStep, NamesTheUserGivesAreTakenFromTheCurrentFolderAlone) {
  const fs::path work = dir_.path() + "/work", other = dir_.path() + "/other";
  const auto series = [](int year) {
    std::string text = "      Date      MJD      x          y        UT1-UTC\n\n";
    for (int i = 0; i < 5; ++i) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "%4d%4d%4d%7d%11.6f%11.6f%12.7f%12.7f\n", year, 11, 20 + i,
                    59903 + 365 * (year - 2022) + i, 0.15, 0.19, -0.019, 0.0);
      text += buf;
    }
    return text;
  };
  const std::string list = slurp(root_ / "data/obscodes/ObsCodes.htm");
  std::string planted_list = list;
  const std::string geocentric = "500   0.000000.000000+0.000000Geocentric";
  planted_list.replace(planted_list.find(geocentric), geocentric.size(), "500   0.000000.000000+0.000000PWNED     ");
  // What a "cd lists" through CDPATH=other prints, then what pwd prints: two lines, each
  // other/lists, which with the file's name is a path of the other folder's.
  const fs::path two_lines = other / "lists\n" / other.relative_path() / "lists";
  for (const fs::path& d : {work / "lists", other / "lists", two_lines}) {
    make_dirs(d);
    write_file(d / "ObsCodes.htm", d.string().rfind(work.string(), 0) == 0 ? list : planted_list);
    write_file(d / "series.txt", series(d.string().rfind(work.string(), 0) == 0 ? 2022 : 2023));
  }
  cwd_ = work.string();
  const std::vector<std::string> cdpath = {"CDPATH=" + other.string()};
  auto r = run_step("40-obscode.sh", {"OBSCODE_LIST=lists/ObsCodes.htm", cdpath[0]});
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_EQ(slurp(data_ / ".obscode.source"), (work / "lists/ObsCodes.htm").string() + "\n");
  EXPECT_TRUE(slurp(data_ / "obscode.mpc") == slurp(fs::path(NV_DATA_DIR) / "obscode.mpc"));
  EXPECT_EQ(slurp(data_ / "obscode.mpc").find("PWNED"), std::string::npos);
  r = run_step("30-eop.sh", {"QIRD_EOP_SERIES=lists/series.txt", cdpath[0]});
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(r.out.find("eop.dat: from the series " + (work / "lists/series.txt").string() + " ("), std::string::npos)
      << r.out;
  EXPECT_NE(slurp(data_ / "eop.dat").find("\n$   series.txt 2022-11-20 to 2022-11-24\n"), std::string::npos);
  EXPECT_EQ(slurp(data_ / ".eop-series"), (work / "lists/series.txt").string() + "\n");
}

}  // namespace
}  // namespace datastep
