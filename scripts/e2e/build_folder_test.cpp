// Whole-script tests of the folders the scripts build in, run programs from and write into:
// one that is not the user's own (another user's, one any user may write, one whose group
// holds other users, another user's link) is refused, named with the reason, before anything
// runs; a missing one is made; the user's own is used, group-writable too where no other
// user is in the group (a private group per user and a umask of 002), and by the real path
// its check walked. The project's own folder is checked the same way. Stand-ins on PATH keep
// every run short: nothing is installed, and a cmake that notes its build folder (taking
// ".." in it as text, as cmake does), runs the compiler launcher that folder's cache names
// (as a configure would) and ends well, then fails to build, so that no build runs.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acl.hpp"
#include "child_process.hpp"
#include "script_files.hpp"
#include "temp_files.hpp"
#include "test_user.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::file_text;
using testsupport::write_script;
using testsupport::ChildResult;
using testsupport::TempDir;

constexpr uid_t kOther = 65534;  // nobody, nogroup

// The trees these tests make, and the scripts they start, see one umask whatever the test
// command's: folders and files of mode 0755 and 0644 unless a case sets its own (a case that
// wants another umask, such as 002, sets it in its child).
const mode_t kCallersUmask = ::umask(022);

std::string user_name(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* gr = getgrgid(gid);
  return gr ? gr->gr_name : std::to_string(gid);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The test's own private folder (mkdtemp: 0700) with the stand-ins, and the log every
// program that runs writes a line to.
struct Sandbox {
  TempDir top;
  fs::path stubs = fs::path(top.path()) / "stubs";
  fs::path log = fs::path(top.path()) / "ran.log";
  Sandbox() {
    const std::string to_log = " >> " + testsupport::shell_quote(log.string()) + "\n";
    write_script(stubs / "dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n");
    write_script(stubs / "locale", "#!/bin/sh\nprintf 'C\\nC.utf8\\nPOSIX\\nde_DE.utf8\\nen_US.utf8\\n'\n");
    write_script(stubs / "apt-get", "#!/bin/sh\necho \"apt-get $*\"" + to_log + "exit 1\n");
    write_script(stubs / "cmake",
                 "#!/bin/sh\nb=\nbuild=\nsrc=\n"
                 "while [ $# -gt 0 ]; do\n"
                 "  case $1 in -S) src=$2; shift;; -B) b=$2; shift;; --build) b=$2; build=1; shift;; esac\n"
                 "  shift\n"
                 "done\n"
                 "[ -z \"$src\" ] || echo \"cmake -S $src\"" + to_log +
                 // cmake takes the build folder's name as text: ".." drops the name before it.
                 "[ -z \"$b\" ] || b=$(realpath -s -m -- \"$b\")\n"
                 "echo \"cmake -B $b\"" + to_log + "echo \"TMPDIR=${TMPDIR-unset}\"" + to_log +
                 "[ -z \"$build\" ] || exit 3\n"
                 // What a configure makes, under the umask it runs with.
                 "[ -z \"$b\" ] || { mkdir -p \"$b/made\" && : > \"$b/made/file\"; }\n" +
                 "l=$(sed -n 's/^CMAKE_CXX_COMPILER_LAUNCHER:[A-Z]*=//p' \"$b/CMakeCache.txt\" 2>/dev/null)\n"
                 "[ -z \"$l\" ] || \"$l\"\n"
                 "exit 0\n");
    // What a folder of another user may hold: a cache naming a launcher, and programs.
    write_script(planted(), "#!/bin/sh\necho \"ran $0\"" + to_log + "exit 5\n");
  }
  fs::path planted() const { return fs::path(top.path()) / "planted"; }
  // Fills a build folder as another user could: a cache whose compiler launcher runs, and
  // the programs the demos run.
  void plant_build(const fs::path& d) const {
    fs::create_directories(d / "bin");
    std::ofstream(d / "CMakeCache.txt") << "CMAKE_CXX_COMPILER_LAUNCHER:FILEPATH=" << planted().string() << "\n";
    for (const char* p : {"simulate_obs", "nv_od", "simulate_tarniv", "tarniv"})
      fs::copy_file(planted(), d / "bin" / p);
  }
  ChildResult run(const std::string& script, const std::vector<std::string>& args,
                  std::vector<std::string> vars) const {
    const char* path = std::getenv("PATH");
    vars.push_back("PATH=" + stubs.string() + ":" + (path ? path : "/usr/bin:/bin"));
    vars.push_back("NV_CMAKE_ARGS=");
    std::vector<std::string> argv{std::string(NV_SOURCE_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    // Under a umask of 0, so that a folder a script makes shows whether it set its mode.
    const mode_t old = ::umask(0);
    ChildResult r = testsupport::run_program("/bin/bash", argv, top.path(), vars);
    ::umask(old);
    return r;
  }
  std::string ran() const { return file_text(log); }
};

// A build folder as a case has it, and the reason it is refused for (empty: used).
enum class Kind {
  missing,
  own,
  own_group_root,
  anyone_writes,
  of_other,
  group_with_others,
  link_of_other,
  acl_of_other,
  under_team_folder,
  under_trusted_team_folder,
  missing_under_default_acl,
  default_acl_of_other
};

// An ACL that lets nobody (kOther) write: the access ACL, or the default ACL of a folder.
using testsupport::set_nobody_acl;

std::string make_folder(const Sandbox& s, const fs::path& d, Kind k) {
  if (k == Kind::missing) return "";
  if (k == Kind::missing_under_default_acl) {
    fs::create_directories(d.parent_path());
    return set_nobody_acl(d.parent_path(), true) ? "" : "(cannot set an ACL)";
  }
  fs::path real = d;
  if (k == Kind::link_of_other) real = d.string() + " (real)";
  fs::create_directories(real);
  s.plant_build(real);
  switch (k) {
    case Kind::own:
      ::chmod(real.c_str(), 0755);
      return "";
    case Kind::own_group_root:
      // No user but root is in group root: a private group's write bit.
      ::chown(real.c_str(), 0, 0);
      ::chmod(real.c_str(), 0775);
      return "";
    case Kind::anyone_writes:
      ::chmod(real.c_str(), 0777);
      return "any user may write it (mode 777)";
    case Kind::of_other:
      ::chmod(real.c_str(), 0755);
      ::chown(real.c_str(), kOther, kOther);
      return "it belongs to user " + user_name(kOther) + ", not to " + user_name(geteuid());
    case Kind::group_with_others:
      ::chown(real.c_str(), 0, kOther);
      ::chmod(real.c_str(), 0775);
      return "its group " + group_name(kOther) + " may write it and it is not your private group (";
    case Kind::link_of_other:
      ::chmod(real.c_str(), 0755);
      fs::create_directory_symlink(real, d);
      ::lchown(d.c_str(), kOther, kOther);
      return "it is a link of user " + user_name(kOther);
    case Kind::acl_of_other:
      ::chmod(real.c_str(), 0755);
      return set_nobody_acl(real, false) ? "its ACL lets user " + user_name(kOther) + " write it (user:" +
                                               user_name(kOther) + ":rwx)"
                                         : "(cannot set an ACL)";
    case Kind::default_acl_of_other:
      ::chmod(real.c_str(), 0755);
      return set_nobody_acl(real, true) ? "its default ACL gives what is made in it: its ACL lets user " +
                                              user_name(kOther) + " write it (user:" + user_name(kOther) + ":rwx)"
                                        : "(cannot set an ACL)";
    case Kind::under_team_folder:
      // A set-group-id team folder above, its group holding another user.
      ::chmod(real.c_str(), 0755);
      ::chown(d.parent_path().c_str(), 0, kOther);
      ::chmod(d.parent_path().c_str(), 02775);
      return "on its path, " + d.parent_path().string() + ": its group " + group_name(kOther) +
             " may write it and it is not your private group (";
    case Kind::under_trusted_team_folder:
      // Trust widens where data may be written, never where a program is compiled or run.
      ::chmod(real.c_str(), 0755);
      ::chown(d.parent_path().c_str(), kOther, kOther);
      ::chmod(d.parent_path().c_str(), 02775);
      return "on its path, " + d.parent_path().string() + ": it belongs to user " + user_name(kOther) +
             ", not to " + user_name(geteuid());
    case Kind::missing:
    case Kind::missing_under_default_acl:
      break;
  }
  return "";
}

// make_clone - a clone of the project at d for a script to start from: the scripts, the tools
// they run and a CMakeLists.txt of a project that compiles nothing, every mode set explicitly
// (folders 0755, scripts 0755, other files 0644: the owner's alone, whatever the umask).
void make_clone(const fs::path& d) {
  const fs::path src = NV_SOURCE_DIR;
  fs::create_directories(d);
  fs::permissions(d, static_cast<fs::perms>(0755));
  const auto place = [&](const fs::path& from, const fs::path& to) {
    for (fs::path p = to.parent_path(); p != d; p = p.parent_path()) {
      if (fs::exists(p)) break;
      fs::create_directories(p);
    }
    for (fs::path p = to.parent_path(); p != d; p = p.parent_path()) fs::permissions(p, static_cast<fs::perms>(0755));
    fs::copy_file(from, to);
    fs::permissions(to, static_cast<fs::perms>(to.extension() == ".sh" ? 0755 : 0644));
  };
  for (const auto& e : fs::recursive_directory_iterator(src / "scripts"))
    if (e.is_regular_file() && (e.path().extension() == ".sh" || e.path().extension() == ".py"))
      place(e.path(), d / "scripts" / e.path().lexically_relative(src / "scripts"));
  for (const char* f : {"tools/own_path.py", "tools/write_whole.py", "tools/whole_file.py", "tools/fuzz/build.sh"})
    place(src / f, d / f);
  std::ofstream(d / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\nproject(probe NONE)\n";
  fs::permissions(d / "CMakeLists.txt", static_cast<fs::perms>(0644));
}

class BuildFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: folders of user " << kOther << " are made";
    if (getpwuid(kOther) == nullptr) GTEST_SKIP() << "needs the user " << kOther;
  }
};

// Every script that builds in, runs from or writes into a build folder: refused ones before
// anything ran (the cache's launcher and the folder's programs included), with the folder
// named, the reason and what to do; accepted ones go on to the build (or, for the nv_od
// demo, to its programs). A folder made is writable by its owner alone.
TEST_F(BuildFolders, UsedOnlyWhenTheUsersOwn) {
  const struct {
    const char* kind_name;
    Kind kind;
  } kinds[] = {
      {"missing", Kind::missing},
      {"own, 0755", Kind::own},
      {"own, 0775 with group root", Kind::own_group_root},
      {"any user may write it", Kind::anyone_writes},
      {"of another user", Kind::of_other},
      {"0775 with a group holding other users", Kind::group_with_others},
      {"another user's link to an own folder", Kind::link_of_other},
      {"own, 0755, with an ACL entry letting another user write", Kind::acl_of_other},
      {"own, 0755, with a default ACL letting another user write what is made in it",
       Kind::default_acl_of_other},
      {"own, under a set-group-id team folder whose group holds another user", Kind::under_team_folder},
      {"own, under a team folder of another user's, named trusted", Kind::under_trusted_team_folder},
      {"missing, under a folder with a default ACL letting another user write", Kind::missing_under_default_acl},
  };
  const struct {
    const char* script;
    std::vector<std::string> args;  // "@" stands for the folder
    const char* variable;           // names the folder, when not an argument
    bool made;                      // a missing folder is made (else: must exist)
    const char* passed;             // logged once the check let the folder pass, before the folder
  } scripts[] = {
      {"scripts/build.sh", {"@"}, nullptr, true, "cmake -B "},
      {"tools/fuzz/build.sh", {"@"}, nullptr, true, "cmake -B "},
      {"scripts/fuzz.sh", {"60", "vladd"}, "NV_FUZZ_DIR", true, "cmake -B "},
      {"scripts/demo.sh", {}, "BUILD_DIR", true, "cmake -B "},
      {"scripts/demo-tarniv.sh", {"@"}, nullptr, true, "cmake -B "},
      {"scripts/demo-nv_od.sh", {"@"}, nullptr, false, "ran "},
      {"scripts/test.sh", {}, "BUILD_DIR", true, "cmake -B "},
  };
  for (const auto& sc : scripts) {
    for (const auto& k : kinds) {
      const bool missing = k.kind == Kind::missing || k.kind == Kind::missing_under_default_acl;
      if (missing && !sc.made) continue;
      // The nv_od demo only reads its build folder: what would be made in it is not its care.
      if (k.kind == Kind::default_acl_of_other && !sc.made) continue;
      SCOPED_TRACE(std::string(sc.script) + ", a folder " + k.kind_name);
      const Sandbox s;
      const fs::path d = fs::path(s.top.path()) / "new" / "b";
      const std::string reason = make_folder(s, d, k.kind);
      // The nv_od demo checks its data before it runs anything: data it finds.
      const fs::path data = fs::path(s.top.path()) / "data";
      fs::create_directories(data);
      for (const char* f : {"pleph.zqh", "sbeph.zqh", "eop.dat", "etmut.dat", "obscode.mpc"})
        std::ofstream(data / f) << "x\n";
      std::vector<std::string> args, vars{"QIRD_DATA=" + data.string(),
                                           "ASAN_BUILD_DIR=" + s.top.path() + "/asan"};
      for (const auto& a : sc.args) args.push_back(a == "@" ? d.string() : a);
      if (sc.variable) vars.push_back(std::string(sc.variable) + "=" + d.string());
      if (k.kind == Kind::under_trusted_team_folder) vars.push_back("NV_TRUSTED_FOLDERS=" + d.parent_path().string());
      const ChildResult r = s.run(sc.script, args, vars);
      if (!reason.empty()) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("will not use"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(d.string() + ": " + reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; use a folder of your own that no other user may write ("), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(") (see docs/folders.md)\n"), std::string::npos) << r.err;
        EXPECT_EQ(s.ran(), "");
        continue;
      }
      EXPECT_NE(r.status, 1) << r.out << r.err;
      EXPECT_NE(s.ran().find(sc.passed + d.string()), std::string::npos) << s.ran() << r.err;
      EXPECT_EQ(s.ran().find("apt-get"), std::string::npos) << s.ran();
      // What the project's build makes is writable by no other user, though run under umask 0.
      EXPECT_EQ(mode_of(d / "made") & 022, 0u) << std::oct << mode_of(d / "made");
      EXPECT_EQ(mode_of(d / "made/file") & 022, 0u) << std::oct << mode_of(d / "made/file");
      if (missing) {
        EXPECT_TRUE(fs::is_directory(d));
        EXPECT_EQ(mode_of(d) & 022, 0u) << std::oct << mode_of(d);
        // The folder above too, where the script made it.
        if (k.kind == Kind::missing) {
          EXPECT_EQ(mode_of(d.parent_path()) & 022, 0u) << std::oct << mode_of(d.parent_path());
        }
        for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"})
          EXPECT_FALSE(testsupport::has_acl(d, acl)) << acl << ": inherited by the folder made";
      }
    }
  }
}

// A build folder is judged whole before anything is configured, built or run in it (ctest
// runs what its files say): what the user's own earlier build left writable by others is made
// the owner's alone and the build goes on; an entry of another user's, anywhere inside, or a
// link that leads out of the folder, refuses the build, naming the entry and how to start
// afresh, with nothing run.
TEST_F(BuildFolders, TheBuildFolderIsJudgedWhole) {
  const std::string nobody = user_name(kOther), me = user_name(geteuid());
  const struct {
    const char* name;
    void (*make)(const fs::path& d);
    std::string refused;  // "{d}" stands for the folder; empty: built
  } cases[] = {
      {"another user's test file",
       [](const fs::path& d) {
         std::ofstream(d / "e2e_acl_test[1]_tests.cmake") << "execute_process(COMMAND id)\n";
         ::chown((d / "e2e_acl_test[1]_tests.cmake").c_str(), kOther, kOther);
       },
       "inside it, {d}/e2e_acl_test[1]_tests.cmake: it belongs to user " + nobody + ", not to " + me},
      {"another user's folder deep inside",
       [](const fs::path& d) {
         fs::create_directories(d / "x/y");
         ::chown((d / "x/y").c_str(), kOther, kOther);
       },
       "inside it, {d}/x/y: it belongs to user " + nobody + ", not to " + me},
      {"another user's link inside",
       [](const fs::path& d) {
         fs::create_directory_symlink(d / "bin", d / "l");
         ::lchown((d / "l").c_str(), kOther, kOther);
       },
       "inside it, {d}/l: it belongs to user " + nobody + ", not to " + me},
      {"another user's folder holding a hard link to a file of the user's that others may write",
       [](const fs::path& d) {
         std::ofstream(d.parent_path() / "shared.txt") << "x\n";
         ::chmod((d.parent_path() / "shared.txt").c_str(), 0666);
         fs::create_directories(d / "theirs");
         fs::create_hard_link(d.parent_path() / "shared.txt", d / "theirs/h");
         ::chown((d / "theirs").c_str(), kOther, kOther);
       },
       "inside it, {d}/theirs: it belongs to user " + nobody + ", not to " + me},
      {"the user's folder with a default ACL that lets another user write what is made in it",
       [](const fs::path& d) {
         fs::create_directories(d / "sub");
         ASSERT_TRUE(set_nobody_acl(d / "sub", true));
       },
       "inside it, {d}/sub: its default ACL gives what is made in it: its ACL lets user " + nobody + " write it (user:" +
           nobody + ":rwx)"},
      {"the user's link that leads out of it",
       [](const fs::path& d) { fs::create_directory_symlink(d.parent_path(), d / "up"); },
       "inside it, {d}/up: it leads to " + std::string("{p}") + ", out of {d}"},
      {"the user's own entries others may write, and a link inside it",
       [](const fs::path& d) {
         fs::create_directories(d / "x");
         std::ofstream(d / "x/f") << "x\n";
         ::chmod((d / "x").c_str(), 0777);
         ::chmod((d / "x/f").c_str(), 0666);
         fs::create_directory_symlink("x", d / "l");
       },
       ""},
  };
  for (const char* script : {"scripts/build.sh", "tools/fuzz/build.sh"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(script) + ": " + c.name);
      const Sandbox s;
      const fs::path d = fs::path(s.top.path()) / "new" / "b";
      fs::create_directories(d / "bin");
      for (const fs::path& f : {d.parent_path(), d, d / "bin"}) ::chmod(f.c_str(), 0755);
      c.make(d);
      const ChildResult r = s.run(script, {d.string()}, {});
      // What the build folder's judge repairs is inside it alone.
      if (fs::exists(d.parent_path() / "shared.txt")) {
        EXPECT_EQ(mode_of(d.parent_path() / "shared.txt"), 0666u);
      }
      if (c.refused.empty()) {
        EXPECT_NE(s.ran().find("cmake -B " + d.string()), std::string::npos) << s.ran() << r.err;
        EXPECT_EQ(mode_of(d / "x") & 022, 0u) << std::oct << mode_of(d / "x");
        EXPECT_EQ(mode_of(d / "x/f") & 022, 0u) << std::oct << mode_of(d / "x/f");
        continue;
      }
      std::string want = "build.sh: will not build in {d}: " + c.refused +
                         "; what another user may have put there could run as you: remove the build folder"
                         " (rm -rf) and build afresh (see docs/folders.md)\n";
      for (const auto& [k, v] : {std::pair<std::string, std::string>{"{d}", d.string()},
                                 std::pair<std::string, std::string>{"{p}", d.parent_path().string()}})
        for (std::size_t at; (at = want.find(k)) != std::string::npos;) want.replace(at, k.size(), v);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
      EXPECT_EQ(s.ran(), "") << "ran before the refusal";
    }
  }
}

// The build's temporary files go where no other user can exchange them: a TMPDIR of the
// user's own, or a sticky one of root's, is kept, by its real path; one that another user may
// write, or that another user's link leads to, is not used, saying so, and /tmp is taken
// instead.
TEST_F(BuildFolders, TemporaryFilesOnlyWhereNoOtherUserCanExchangeThem) {
  const struct {
    const char* name;
    mode_t mode;
    const char* link;  // "": TMPDIR names the folder; "own", "other": a link of that user's to it
    std::string why;   // empty: kept
  } cases[] = {
      {"the user's own", 0700, "", ""},
      {"sticky, root's", 01777, "", ""},
      {"the user's own link to a folder of the user's own", 0700, "own", ""},
      {"any user may write it", 0777, "", "any user may write it (mode 777)"},
      {"another user's link to a folder of the user's own", 0700, "other", "it is a link of user " + user_name(kOther)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sandbox s;
    const std::string link = c.link;
    const fs::path real = fs::path(s.top.path()) / "tmp", tmp = link.empty() ? real : fs::path(real.string() + " link");
    fs::create_directories(real);
    ::chmod(real.c_str(), c.mode);
    if (!link.empty()) {
      fs::create_directory_symlink(real, tmp);
      if (link == "other") ::lchown(tmp.c_str(), kOther, kOther);
    }
    const fs::path build = fs::path(s.top.path()) / "b";
    const ChildResult r = s.run("scripts/build.sh", {build.string()}, {"TMPDIR=" + tmp.string()});
    EXPECT_NE(s.ran().find("cmake -B " + build.string()), std::string::npos) << s.ran() << r.err;
    if (c.why.empty()) {
      EXPECT_NE(s.ran().find("TMPDIR=" + real.string() + "\n"), std::string::npos) << s.ran();
      EXPECT_EQ(r.err.find("TMPDIR"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(s.ran().find("TMPDIR=" + fs::canonical("/tmp").string() + "\n"), std::string::npos) << s.ran();
      EXPECT_NE(r.err.find("build.sh: TMPDIR=" + tmp.string() + " is not used: " + c.why +
                           "; temporary files go to /tmp (see docs/folders.md)\n"),
                std::string::npos)
          << r.err;
    }
  }
}

// The demos run their build's programs only when each is the user's own: a regular file of
// the user's or root's that no other user may write (mode bits or ACL), checked before any of
// them runs. demo-tarniv takes its build folder as a relative name too, from the folder it is
// started in. (A project of the demo, deps.sh and the check, with stand-ins for the build and
// data steps, whose build folder holds stand-in programs.)
TEST_F(BuildFolders, DemoProgramsAreRunOnlyWhenTheUsersOwn) {
  const struct {
    const char* script;
    const char* program;  // made writable by others; nullptr: none
    const char* how;      // "mode", "acl"
  } cases[] = {
      {"demo-tarniv.sh", nullptr, ""}, {"demo-tarniv.sh", "tarniv", "mode"},
      {"demo-tarniv.sh", "simulate_tarniv", "acl"}, {"demo-nv_od.sh", nullptr, ""},
      {"demo-nv_od.sh", "nv_od", "mode"}, {"demo-nv_od.sh", "simulate_obs", "acl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + ", " + (c.program ? c.program : "all the user's own") + " " + c.how);
    const Sandbox s;
    const fs::path project = fs::path(s.top.path()) / "Ana's project";
    for (const std::string& f : std::vector<std::string>{"scripts/deps.sh", "tools/own_path.py", std::string("scripts/") + c.script}) {
      fs::create_directories((project / f).parent_path());
      fs::copy_file(fs::path(NV_SOURCE_DIR) / f, project / f);
    }
    for (const char* f : {"examples/nv_od/test.inp", "examples/nv_od/simulate.key", "tarniv/e2e/data/truths_classes.txt"}) {
      fs::create_directories((project / f).parent_path());
      std::ofstream(project / f) << "x\n";
    }
    write_script(project / "scripts/build.sh", "#!/bin/sh\nmkdir -p \"$1\"\n");
    write_script(project / "scripts/make-data.sh", "#!/bin/sh\nmkdir -p \"$1\"\n");
    const fs::path build = project / "build";
    const std::string to_log = " >> " + testsupport::shell_quote(s.log.string()) + "\n";
    for (const char* p : {"simulate_tarniv", "simulate_obs"})
      write_script(build / "bin" / p, std::string("#!/bin/sh\necho \"ran ") + p + "\"" + to_log + "echo 'A 1 2'\n");
    write_script(build / "bin/tarniv", "#!/bin/sh\necho \"ran tarniv\"" + to_log + "echo summary > LogFile.demo\n");
    write_script(build / "bin/nv_od", "#!/bin/sh\necho \"ran nv_od\"" + to_log);
    const fs::path data = build / "data";
    fs::create_directories(data);
    for (const char* f : {"pleph.zqh", "sbeph.zqh", "eop.dat", "etmut.dat", "obscode.mpc"}) std::ofstream(data / f) << "x\n";
    std::string why;
    if (c.program) {
      const fs::path p = build / "bin" / c.program;
      if (std::string(c.how) == "mode") {
        ::chmod(p.c_str(), 0777);
        why = "any user may write it (mode 777)";
      } else {
        ASSERT_TRUE(set_nobody_acl(p, false));
        why = "its ACL lets user " + user_name(kOther) + " write it (user:" + user_name(kOther) + ":rwx)";
      }
    }
    const char* path = std::getenv("PATH");
    const ChildResult r = testsupport::run_program(
        "/bin/bash", {(project / "scripts" / c.script).string(), "build"}, project.string(),
        {"PATH=" + s.stubs.string() + ":" + (path ? path : "/usr/bin:/bin"), "QIRD_DATA=" + data.string()});
    if (c.program == nullptr) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const std::string last = std::string(c.script) == "demo-tarniv.sh" ? "ran tarniv" : "ran nv_od";
      EXPECT_NE(s.ran().find(last), std::string::npos) << s.ran() << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string name = std::string(c.script).substr(0, std::string(c.script).size() - 3);
    EXPECT_NE(r.err.find(name + ": not running " + (build / "bin" / c.program).string() + ": " + why +
                         ". A program is run only when it is a file of the user's or root's that no other user may "
                         "write"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(s.ran(), "") << "no program runs";
  }
}

// test.sh's sanitizer build: its folders under ASAN_BUILD_DIR as the build folder above, and
// its two links beside its build folder, clone (to the project) and data: only a link of the
// user's own is replaced, and an earlier run's link build/data, which would lead out of the
// build folder, is removed; a planted folder in a link's place is refused and not entered (ln would have put
// its link in it, and the sanitizer build run its scripts/build.sh), another user's link is
// refused. All checked before the first build; the user's own are used, made where missing.
TEST_F(BuildFolders, SanitizerBuildOfTheTestScript) {
  const std::string kOdd = "Ana's \xc3\x98rbits (v2)";
  struct Paths {
    fs::path top, odd, asan;
  };
  const std::string nobody = user_name(kOther);
  const struct {
    const char* name;
    void (*make)(const Paths&, const fs::path& elsewhere);
    const char* refused_path;  // "top", "odd", "asan", "clone", "data", "old data"; empty: accepted
    std::string reason;
  } cases[] = {
      {"all missing", [](const Paths&, const fs::path&) {}, "", ""},
      {"all own, 0775 with group root, old links of the user's own",
       [](const Paths& p, const fs::path& elsewhere) {
         fs::create_directories(p.asan);
         for (const fs::path& d : {p.top, p.odd, p.asan}) ::chmod(d.c_str(), 0775);
         fs::create_directory_symlink(elsewhere, p.odd / "clone");
         fs::create_directory_symlink(elsewhere, p.odd / "data");
         fs::create_directory_symlink(elsewhere, p.asan / "data");
       },
       "", ""},
      {"a folder named clone with a build script",
       [](const Paths& p, const fs::path&) { fs::create_directories(p.odd / "clone" / "scripts"); },
       "clone", "it is not a link"},
      {"clone, another user's link",
       [](const Paths& p, const fs::path& elsewhere) {
         fs::create_directories(p.odd);
         fs::create_directory_symlink(elsewhere, p.odd / "clone");
         ::lchown((p.odd / "clone").c_str(), kOther, kOther);
       },
       "clone", "it is a link of user " + nobody},
      {"a folder named data beside the build",
       [](const Paths& p, const fs::path&) { fs::create_directories(p.odd / "data"); }, "data", "it is not a link"},
      {"a folder named data in the build, where an earlier run put its link",
       [](const Paths& p, const fs::path&) { fs::create_directories(p.asan / "data"); }, "old data",
       "it is not a link"},
      {"ASAN_BUILD_DIR of another user",
       [](const Paths& p, const fs::path&) {
         fs::create_directories(p.top);
         ::chown(p.top.c_str(), kOther, kOther);
       },
       "top", "it belongs to user " + nobody},
      {"the odd folder any user may write",
       [](const Paths& p, const fs::path&) {
         fs::create_directories(p.odd);
         ::chmod(p.odd.c_str(), 0777);
       },
       "odd", "any user may write it (mode 777)"},
      {"its build folder with a group holding other users",
       [](const Paths& p, const fs::path&) {
         fs::create_directories(p.asan);
         ::chown(p.asan.c_str(), 0, kOther);
         ::chmod(p.asan.c_str(), 0775);
       },
       "asan", "its group " + group_name(kOther) + " may write it and it is not your private group ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sandbox s;
    const fs::path build = fs::path(s.top.path()) / "build";
    Paths p;
    p.top = fs::path(s.top.path()) / "asan top";
    p.odd = p.top / kOdd;
    p.asan = p.odd / "build";
    // Where old links pointed, and what a planted clone would run.
    const fs::path elsewhere = fs::path(s.top.path()) / "elsewhere";
    fs::create_directories(elsewhere / "scripts");
    fs::copy_file(s.planted(), elsewhere / "scripts" / "build.sh");
    c.make(p, elsewhere);
    if (fs::is_directory(p.odd / "clone") && !fs::is_symlink(p.odd / "clone"))
      fs::copy_file(elsewhere / "scripts" / "build.sh", p.odd / "clone" / "scripts" / "build.sh");
    const ChildResult r =
        s.run("scripts/test.sh", {}, {"BUILD_DIR=" + build.string(), "ASAN_BUILD_DIR=" + p.top.string()});
    const std::string refused = c.refused_path;
    if (!refused.empty()) {
      const fs::path named = refused == "top"     ? p.top
                             : refused == "odd"   ? p.odd
                             : refused == "asan"  ? p.asan
                             : refused == "clone" ? p.odd / "clone"
                             : refused == "data"  ? p.odd / "data"
                                                  : p.asan / "data";
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find(named.string() + ": " + c.reason), std::string::npos) << r.err;
      EXPECT_EQ(s.ran(), "");
      // Refused before any link was made.
      if (refused == "data" || refused == "old data") {
        EXPECT_FALSE(fs::is_symlink(p.odd / "clone"));
      }
      if (refused == "clone" && !fs::is_symlink(p.odd / "clone")) {
        EXPECT_EQ(testsupport::entries((p.odd / "clone").string()), std::vector<std::string>{"scripts"});
        EXPECT_EQ(testsupport::entries((p.odd / "clone" / "scripts").string()),
                  std::vector<std::string>{"build.sh"});
      }
      continue;
    }
    EXPECT_NE(r.status, 1) << r.out << r.err;
    EXPECT_NE(s.ran().find("cmake -B " + build.string()), std::string::npos) << s.ran() << r.err;
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(p.odd / "clone", ec), fs::path(NV_SOURCE_DIR));
    EXPECT_EQ(fs::read_symlink(p.odd / "data", ec), build / "data");
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.asan / "data")));
    for (const fs::path& d : {p.top, p.odd, p.asan}) EXPECT_EQ(mode_of(d) & 002, 0u) << d;
  }
}

// The build folder is used by the real path its check walked, never by the name given. In a
// sticky folder S that any user may write (as /tmp), holding another user's build cache and a
// file of the user's that others may write: "S/.", "S/x/.." and the user's link to "S/." name
// S itself, which is refused before anything runs, and nothing in S is touched (the build's
// "chmod go-w" included). "S/vlink/../build", where vlink is the user's link to S/mine/inner,
// is checked as S/mine/build, the folder of the user's own it leads to, and that is the
// folder configured and built: not S/build, another user's, which ".." taken as text names.
TEST_F(BuildFolders, TheRealPathCheckedIsTheOneUsed) {
  const struct {
    const char* name;
    const char* given;     // under S
    const char* used;      // the real folder built in, under S; nullptr: refused
  } cases[] = {
      {"a last \".\"", "S/.", nullptr},
      {"a trailing \"/.\"", "S/./", nullptr},
      {"a last \"..\"", "S/x/..", nullptr},
      {"the user's link to S/.", "tolink", nullptr},
      {"\"..\" after the user's link", "S/vlink/../build", "S/mine/build"},
  };
  const char* const scripts[] = {"scripts/build.sh", "tools/fuzz/build.sh"};
  for (const char* script : scripts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(script) + ", " + c.name + ": " + c.given);
      const Sandbox s;
      const fs::path top = s.top.path(), S = top / "S";
      // S: sticky, any user may write it; another user's build folder and cache in it, as the
      // cache of S itself.
      fs::create_directories(S / "x");
      fs::create_directories(S / "mine" / "inner");
      ::chmod((S / "x").c_str(), 0755);
      ::chmod((S / "mine").c_str(), 0755);
      ::chmod((S / "mine" / "inner").c_str(), 0755);
      fs::create_directory_symlink(S / "mine" / "inner", S / "vlink");
      fs::create_symlink(S.string() + "/.", top / "tolink");
      for (const fs::path& d : {S, S / "build"}) {
        fs::create_directories(d);
        std::ofstream(d / "CMakeCache.txt") << "CMAKE_CXX_COMPILER_LAUNCHER:FILEPATH=" << s.planted().string() << "\n";
        ::chmod((d / "CMakeCache.txt").c_str(), 0644);
        // A file of the user's that others may write: a chmod over the folder would change it.
        std::ofstream(d / "users.txt") << "x\n";
        ::chmod((d / "users.txt").c_str(), 0666);
      }
      ::chown((S / "build").c_str(), kOther, kOther);
      ::chmod((S / "build").c_str(), 0755);
      ::lchown((S / "build" / "CMakeCache.txt").c_str(), kOther, kOther);
      ::chmod(S.c_str(), 01777);
      const ChildResult r = s.run(script, {(top / c.given).string()}, {});
      EXPECT_EQ(s.ran().find("ran "), std::string::npos) << "the other user's launcher ran: " << s.ran();
      for (const fs::path& d : {S, S / "build"}) {
        EXPECT_EQ(mode_of(d / "users.txt"), 0666u) << d << ": touched";
        EXPECT_FALSE(fs::exists(d / "made")) << d << ": configured";
      }
      EXPECT_EQ(mode_of(S), 01777u);
      if (c.used == nullptr) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("will not use the " + std::string(script == scripts[0] ? "" : "fuzz ") + "build folder " +
                             (top / c.given).string() + ": any user may write it (mode 1777)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(s.ran(), "");
        continue;
      }
      const fs::path used = top / c.used;
      EXPECT_NE(s.ran().find("cmake -B " + used.string() + "\n"), std::string::npos) << s.ran() << r.err;
      EXPECT_EQ(s.ran().find("cmake -B " + (S / "build").string() + "\n"), std::string::npos) << s.ran();
      EXPECT_TRUE(fs::exists(used / "made" / "file"));
    }
  }
}

// The project's own folder (the clone the script lies in) is checked before anything is built
// or run from it, by every script that starts from it and by each data step (which is handed
// it): a clone that another user may write is refused, naming it, the reason and the way out,
// with nothing run; named trusted in NV_TRUSTED_FOLDERS (a team's clone), it is used, and
// each script goes on to its next check or to the build.
TEST_F(BuildFolders, TheProjectFolderIsTheUsersOwnOrNamedTrusted) {
  const Sandbox s;
  const fs::path top = s.top.path(), clone = top / "team's clone";
  const fs::path src = NV_SOURCE_DIR;
  make_clone(clone);
  fs::permissions(clone, static_cast<fs::perms>(0777));
  // Where the scripts go on once the clone passed: folders of the user's own, and a data
  // folder and a bin folder under a folder any user may write, refused by the next check.
  const fs::path build = top / "b", open = top / "open", data = open / "data", bin = open / "bin";
  fs::create_directories(data);
  fs::create_directories(bin);
  fs::create_directories(top / "no data");
  fs::create_directories(build);
  ::chmod(build.c_str(), 0755);
  ::chmod(open.c_str(), 0777);
  const std::string b = build.string();
  const struct {
    const char* script;  // under the clone
    const char* name;    // the name its messages begin with
    std::vector<std::string> args;
    std::vector<std::string> vars;
    std::string next;  // in the log, or on standard error, once the clone passed
  } cases[] = {
      {"scripts/build.sh", "build.sh", {b}, {}, "cmake -B " + b},
      {"tools/fuzz/build.sh", "build.sh", {b}, {}, "cmake -B " + b},
      {"scripts/test.sh", "test.sh", {}, {"BUILD_DIR=" + b, "ASAN_BUILD_DIR=" + (top / "asan").string()}, "cmake -B " + b},
      {"scripts/demo.sh", "demo.sh", {}, {"BUILD_DIR=" + b}, "cmake -B " + b},
      {"scripts/demo-tarniv.sh", "demo-tarniv", {b}, {}, "cmake -B " + b},
      {"scripts/demo-nv_od.sh", "demo-nv_od", {b}, {"QIRD_DATA=" + (top / "no data").string()},
       "demo-nv_od: " + (top / "no data").string() + "/pleph.zqh not found"},
      {"scripts/fuzz.sh", "fuzz.sh", {"60", "vladd"}, {"NV_FUZZ_DIR=" + b}, "cmake -B " + b},
      {"scripts/make-data.sh", "make-data", {(top / "d").string()}, {"NV_BIN_DIR=" + bin.string()},
       "make-data: not running the tools of " + bin.string()},
      {"scripts/data/10-de405.sh", "10-de405", {data.string(), clone.string()}, {},
       "10-de405: will not use the data folder " + data.string()},
      {"scripts/data/20-pleph.sh", "20-pleph", {data.string(), clone.string()}, {"NV_BIN_DIR=/nonexistent"},
       "20-pleph: /nonexistent/make_pleph not found"},
      {"scripts/data/30-eop.sh", "30-eop", {data.string(), clone.string()}, {},
       "30-eop: will not use the data folder " + data.string()},
      {"scripts/data/30-sbeph.sh", "30-sbeph", {data.string(), clone.string()}, {"NV_BIN_DIR=/nonexistent"},
       "30-sbeph: /nonexistent/make_sbeph not found"},
      {"scripts/data/40-obscode.sh", "40-obscode", {data.string(), clone.string()},
       {"OBSCODE_LIST=" + (src / "data/obscodes/ObsCodes.htm").string()},
       "40-obscode: will not use the data folder " + data.string()},
  };
  for (const auto& c : cases) {
    for (const bool trusted : {false, true}) {
      SCOPED_TRACE(std::string(c.script) + (trusted ? ", the clone named trusted" : ""));
      fs::remove(s.log);
      std::vector<std::string> vars = c.vars;
      if (trusted) vars.push_back("NV_TRUSTED_FOLDERS=" + clone.string());
      std::vector<std::string> argv{(clone / c.script).string()};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const char* path = std::getenv("PATH");
      vars.push_back("PATH=" + s.stubs.string() + ":" + (path ? path : "/usr/bin:/bin"));
      vars.push_back("NV_CMAKE_ARGS=");
      const ChildResult r = testsupport::run_program("/bin/bash", argv, top.string(), vars);
      // The clone's top folder lies on the path of the check itself: the shell refuses it
      // before the check runs.
      const std::string refusal =
          std::string(c.name) + ": will not build or run anything from the project folder " + clone.string() +
          ": the project's check " + (clone / "tools/own_path.py").string() + " cannot be trusted: on its path, " +
          clone.string() + ": any user may write it (mode 777); ";
      const std::string hint = "make the clone yours alone (chown -R, chmod -R go-w, setfacl -R -b), or, for a "
                               "team's clone you trust, name it in NV_TRUSTED_FOLDERS (see docs/folders.md)\n";
      if (!trusted) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(hint), std::string::npos) << r.err;
        EXPECT_EQ(s.ran(), "");
        continue;
      }
      EXPECT_EQ(r.err.find("will not build or run anything from the project folder"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("cannot be trusted"), std::string::npos) << r.err;
      EXPECT_NE((s.ran() + r.err).find(c.next), std::string::npos) << s.ran() << r.err;
      EXPECT_EQ(s.ran().find("apt-get"), std::string::npos) << s.ran();
    }
  }
}

// cmake takes the name in PWD for the real path it is given whenever the current folder is
// reached through a link, and keeps that name in its cache: a name no check walked, which
// another user may point elsewhere between two runs. build.sh, started from a folder reached
// through a link (or with PWD set by the caller to one), has the real cmake record the real
// paths: CMAKE_HOME_DIRECTORY the clone's, CMAKE_CACHEFILE_DIR the build folder's.
TEST(BuildScript, CMakeRecordsTheRealPathsThoughStartedThroughALink) {
  const Sandbox s;
  fs::remove(s.stubs / "cmake");  // the real one
  const fs::path top = s.top.path(), clone = top / "Ana's \xc3\x98rbits", link = top / "link to it";
  make_clone(clone);
  fs::create_directory_symlink(clone, link);
  fs::create_directory_symlink(clone / "scripts", top / "scripts link");
  const struct {
    const char* name;
    fs::path cwd;
    std::string script;
    std::vector<std::string> vars;
  } cases[] = {
      {"started in the user's link to the clone", link, "scripts/build.sh", {}},
      {"started in the clone, PWD set to the user's link to it", clone, "./scripts/build.sh",
       {"PWD=" + link.string()}},
      {"started in the user's link to the scripts folder", top / "scripts link", "build.sh", {}},
      {"the script through the link, started in it", link, (link / "scripts/build.sh").string(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(clone / "build");
    std::vector<std::string> vars = c.vars;
    const char* path = std::getenv("PATH");
    vars.push_back("PATH=" + s.stubs.string() + ":" + (path ? path : "/usr/bin:/bin"));
    vars.push_back("NV_CMAKE_ARGS=");
    const ChildResult r = testsupport::run_program("/bin/bash", {c.script}, c.cwd.string(), vars);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string cache = file_text(clone / "build" / "CMakeCache.txt");
    EXPECT_NE(cache.find("\nCMAKE_HOME_DIRECTORY:INTERNAL=" + clone.string() + "\n"), std::string::npos) << cache;
    EXPECT_NE(cache.find("\nCMAKE_CACHEFILE_DIR:INTERNAL=" + (clone / "build").string() + "\n"), std::string::npos)
        << cache;
    EXPECT_EQ(cache.find(link.string()), std::string::npos) << "the link's name in the cache";
    // Configured as the demo and the test command both configure it: warnings are errors.
    EXPECT_NE(cache.find("\nNV_WERROR:UNINITIALIZED=ON\n"), std::string::npos) << cache;
  }
}

// The demo's standard output holds the report alone: what the build, the data step and the
// simulation print goes to standard error. (A project of the demo scripts, deps.sh and the
// check, with stand-ins for the build and data steps and for the programs.)
TEST(DemoScript, StandardOutputHoldsTheReportAlone) {
  const TempDir top;
  const fs::path project = fs::path(top.path()) / "project";
  make_clone(project);
  write_script(project / "scripts/build.sh",
               "#!/bin/sh\numask 022\necho '[ 50%] Building CXX object'\nmkdir -p \"$1/bin\"\n"
               "for p in simulate_obs nv_od; do cp \"$0.$p\" \"$1/bin/$p\"; done\n");
  write_script(project / "scripts/build.sh.simulate_obs", "#!/bin/sh\necho 'simulated 1 observation'\n");
  write_script(project / "scripts/build.sh.nv_od", "#!/bin/sh\necho 'Corrected Elements: the report'\n");
  write_script(project / "scripts/make-data.sh",
               "#!/bin/sh\necho 'obscode.mpc: up to date'\nmkdir -p \"$1\"\n"
               "for f in pleph.zqh sbeph.zqh eop.dat etmut.dat obscode.mpc; do echo x > \"$1/$f\"; done\n");
  for (const char* f : {"examples/nv_od/test.inp", "examples/nv_od/simulate.key"}) {
    fs::create_directories((project / f).parent_path());
    fs::permissions((project / f).parent_path(), static_cast<fs::perms>(0755));
    fs::permissions((project / f).parent_path().parent_path(), static_cast<fs::perms>(0755));
    std::ofstream(project / f) << "x\n";
    fs::permissions(project / f, static_cast<fs::perms>(0644));
  }
  const char* path = std::getenv("PATH");
  const ChildResult r = testsupport::run_program(
      "/bin/bash", {(project / "scripts/demo.sh").string()}, top.path(),
      {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "BUILD_DIR=" + (project / "build").string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Corrected Elements: the report\n") << r.err;
  for (const char* said : {"[ 50%] Building CXX object", "obscode.mpc: up to date", "simulated 1 observation"})
    EXPECT_NE(r.err.find(said), std::string::npos) << said << " not on standard error: " << r.err;
}

// The project folder is the folder above the script's real path: a script started through the
// user's own link to the clone, or to its scripts folder, or by a name holding "..", "." or
// "//", builds that clone, once the check has judged it whole. A script runs by the path it is
// given (deps.sh beside it already runs), so the name is not walked: a clone another user may
// change is refused by the check of the clone, whatever name the script was started by.
TEST_F(BuildFolders, TheProjectIsFoundFromTheScriptsRealPath) {
  const Sandbox s;
  const fs::path top = s.top.path(), clone = top / "Ana's clone";
  make_clone(clone);
  fs::create_directory_symlink(clone, top / "c");
  fs::create_directory_symlink(clone / "scripts", top / "s");
  fs::create_directory_symlink(clone / "tools", top / "t");
  const struct {
    const char* name;
    std::string script;  // as started, in top
    mode_t docs;         // the mode of the clone's docs folder
  } cases[] = {
      {"the user's link to the clone", (top / "c/scripts/build.sh").string(), 0755},
      {"the user's link to its scripts folder", (top / "s/build.sh").string(), 0755},
      {"\"..\" after the user's link to its tools folder", "./t/../scripts/build.sh", 0755},
      {"\".\" and doubled slashes", "/" + (top / "s").string() + "//./build.sh", 0755},
      {"the user's link to a clone with a folder any user may write", (top / "s/build.sh").string(), 0777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(s.log);
    fs::create_directories(clone / "docs");
    ::chmod((clone / "docs").c_str(), c.docs);
    const fs::path build = top / "b";
    const char* path = std::getenv("PATH");
    const ChildResult r =
        testsupport::run_program("/bin/bash", {c.script, build.string()}, top.string(),
                                 {"PATH=" + s.stubs.string() + ":" + (path ? path : "/usr/bin:/bin"), "NV_CMAKE_ARGS="});
    if (c.docs == 0755) {
      EXPECT_NE(s.ran().find("cmake -S " + clone.string() + "\n"), std::string::npos) << s.ran() << r.err;
      EXPECT_NE(s.ran().find("cmake -B " + build.string() + "\n"), std::string::npos) << s.ran() << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("build.sh: will not build or run anything from the project folder " + clone.string() +
                         ": inside it, " + (clone / "docs").string() + ": any user may write it (mode 777)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(s.ran(), "");
  }
}

// The clone is checked whole before anything is built or run from it: a folder or file inside
// it that another user may change is refused, naming it, with nothing run. The check itself,
// tools/own_path.py, is the first program a script runs: the shell judges it, and every folder
// it lies in, first, and runs nothing when another user could have changed it. A sticky
// folder of root's above the clone (a clone under /tmp), root's private group and a team's
// clone named trusted pass.
TEST_F(BuildFolders, TheClonesOwnFilesAndTheCheckItselfAreJudgedFirst) {
  const std::string nobody = user_name(kOther), me = user_name(geteuid());
  const std::string hint = "make the clone yours alone (chown -R, chmod -R go-w, setfacl -R -b), or, for a team's "
                           "clone you trust, name it in NV_TRUSTED_FOLDERS (see docs/folders.md)\n";
  // The check put in place of the real one: it notes that it ran, and passes everything.
  const std::string planted_check = "import sys\nopen(sys.argv[0] + '.ran', 'a').write('ran')\nprint(sys.argv[2])\n";
  const struct {
    const char* name;
    const char* script;                 // under the clone
    void (*spoil)(const fs::path& clone, const std::string& planted_check);
    const char* trusted;                // NV_TRUSTED_FOLDERS, beside the clone; nullptr: none
    std::string refused;                // the entry named and the reason; empty: built
    bool check_refused;                 // refused by the shell's judgement of the check
  } cases[] = {
      {"the user's own clone under /tmp", "scripts/build.sh", [](const fs::path&, const std::string&) {}, nullptr, "",
       false},
      {"its tools folder 0775 with group root (root's private group)", "scripts/build.sh",
       [](const fs::path& c, const std::string&) {
         ::chown((c / "tools").c_str(), 0, 0);
         ::chmod((c / "tools").c_str(), 0775);
       },
       nullptr, "", false},
      {"scripts/data any user may write, a step planted in it", "scripts/make-data.sh",
       [](const fs::path& c, const std::string&) {
         ::chmod((c / "scripts/data").c_str(), 0777);
         write_script(c / "scripts/data/05-evil.sh", "#!/bin/sh\necho ran > \"$0.ran\"\n");
       },
       nullptr, "inside it, {clone}/scripts/data: any user may write it (mode 777)", false},
      {"CMakeLists.txt any user may write", "scripts/build.sh",
       [](const fs::path& c, const std::string&) { ::chmod((c / "CMakeLists.txt").c_str(), 0666); }, nullptr,
       "inside it, {clone}/CMakeLists.txt: any user may write it (mode 666)", false},
      {"tools any user may write, the check replaced", "scripts/build.sh",
       [](const fs::path& c, const std::string& planted) {
         ::chmod((c / "tools").c_str(), 0777);
         std::ofstream(c / "tools/own_path.py", std::ios::trunc) << planted;
       },
       nullptr, "on its path, {clone}/tools: any user may write it (mode 777)", true},
      {"the check any user may write", "scripts/make-data.sh",
       [](const fs::path& c, const std::string& planted) {
         std::ofstream(c / "tools/own_path.py", std::ios::trunc) << planted;
         ::chmod((c / "tools/own_path.py").c_str(), 0666);
       },
       nullptr, "{clone}/tools/own_path.py: any user may write it (mode 666)", true},
      {"the check another user's", "scripts/build.sh",
       [](const fs::path& c, const std::string& planted) {
         std::ofstream(c / "tools/own_path.py", std::ios::trunc) << planted;
         ::chown((c / "tools/own_path.py").c_str(), kOther, kOther);
       },
       nullptr, "{clone}/tools/own_path.py: it belongs to user {nobody}, not to {me}", true},
      {"tools writable by a group that is not the user's private group", "scripts/build.sh",
       [](const fs::path& c, const std::string& planted) {
         std::ofstream(c / "tools/own_path.py", std::ios::trunc) << planted;
         ::chown((c / "tools").c_str(), 0, kOther);
         ::chmod((c / "tools").c_str(), 0775);
       },
       nullptr, "on its path, {clone}/tools: its group {nogroup} may write it and it is not your private group "
                "(mode 775)", true},
      {"tools with an ACL letting another user write", "scripts/build.sh",
       [](const fs::path& c, const std::string& planted) {
         std::ofstream(c / "tools/own_path.py", std::ios::trunc) << planted;
         set_nobody_acl(c / "tools", false);
       },
       nullptr, "on its path, {clone}/tools: it has an ACL (shown by ls -l as +)", true},
      {"the clone any user may write, not sticky", "scripts/build.sh",
       [](const fs::path& c, const std::string& planted) {
         std::ofstream(c / "tools/own_path.py", std::ios::trunc) << planted;
         ::chmod(c.c_str(), 0777);
       },
       nullptr, "on its path, {clone}: any user may write it (mode 777)", true},
      {"the clone named trusted, its tools any user may write", "scripts/build.sh",
       [](const fs::path& c, const std::string&) { ::chmod((c / "tools").c_str(), 0777); }, "clone", "", false},
      // Named through a link, trust does not spare the check from the shell's judgement: the
      // shell cannot judge whose the link is, and the link would choose the check that runs.
      {"the clone named trusted through a link, its tools any user may write", "scripts/build.sh",
       [](const fs::path& c, const std::string& planted) {
         std::ofstream(c / "tools/own_path.py", std::ios::trunc) << planted;
         ::chmod((c / "tools").c_str(), 0777);
         fs::create_directory_symlink(c, c.parent_path() / "team");
       },
       "team", "on its path, {clone}/tools: any user may write it (mode 777)", true},
  };
  for (const auto& c : cases) {
    for (const bool under_sticky : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (under_sticky ? ", under a sticky folder of root's" : ""));
      const Sandbox s;
      const fs::path top = s.top.path(), above = top / (under_sticky ? "sticky" : "mine"), clone = above / "clone";
      fs::create_directories(above);
      ::chmod(above.c_str(), under_sticky ? 01777 : 0755);
      make_clone(clone);
      c.spoil(clone, planted_check);
      const auto fill = [&](std::string t) {
        for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
                 {"{clone}", clone.string()}, {"{nobody}", nobody}, {"{nogroup}", group_name(kOther)}, {"{me}", me}})
          for (std::size_t at; (at = t.find(k)) != std::string::npos;) t.replace(at, k.size(), v);
        return t;
      };
      std::vector<std::string> vars{"PATH=" + s.stubs.string() + ":" +
                                        (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                    "NV_CMAKE_ARGS=", "NV_BIN_DIR=" + (top / "no bin").string()};
      if (c.trusted) vars.push_back("NV_TRUSTED_FOLDERS=" + (above / c.trusted).string());
      const ChildResult r = testsupport::run_program(
          "/bin/bash", {(clone / c.script).string(), (top / "built").string()}, top.string(), vars);
      if (c.refused.empty()) {
        EXPECT_NE(s.ran().find("cmake -S " + clone.string() + "\n"), std::string::npos) << s.ran() << r.err;
        continue;
      }
      const std::string name = std::string(c.script) == "scripts/build.sh" ? "build.sh" : "make-data";
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string said =
          name + ": will not build or run anything from the project folder " + clone.string() + ": " +
          (c.check_refused ? "the project's check " + (clone / "tools/own_path.py").string() + " cannot be trusted: "
                           : "") +
          fill(c.refused) + "; another user could change what is built and run from it: " + hint;
      EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
      EXPECT_EQ(s.ran(), "") << "ran before the refusal";
      EXPECT_FALSE(fs::exists(clone / "tools/own_path.py.ran")) << "the planted check ran";
      EXPECT_FALSE(fs::exists(clone / "scripts/data/05-evil.sh.ran")) << "the planted step ran";
    }
  }
}

// An ordinary user's clone made under a umask of 002: folders and files the user's private
// group may write, under a home of the user's of mode 0775, below the sticky /tmp. The
// shell's judgement of the check and the project check both take it, and the build starts.
// Once that group is another user's primary group too, it is no private group: the shell's
// judgement refuses the check before any Python runs, and nothing is built.
TEST_F(BuildFolders, AnOrdinaryUsersCloneMadeUnderUmask002) {
  const testsupport::TestUser user;
  ASSERT_TRUE(user.ok()) << user.problem();
  const TempDir top(0755);
  const fs::path home = fs::path(top.path()) / "home", clone = home / "clone", stubs = home / "stubs",
                 log = home / "ran.log";
  make_clone(clone);
  write_script(stubs / "dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n");
  write_script(stubs / "cmake", "#!/bin/sh\necho \"cmake $*\" >> " + testsupport::shell_quote(log.string()) +
                                    "\n[ \"$1\" != --build ] || exit 3\n");
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    ::lchown(e.path().c_str(), user.uid(), user.gid());
    if (e.is_directory()) ::chmod(e.path().c_str(), 0775);
    else if (e.is_regular_file()) ::chmod(e.path().c_str(), (mode_of(e.path()) & 0100) ? 0775 : 0664);
  }
  ::chown(home.c_str(), user.uid(), user.gid());
  ::chmod(home.c_str(), 0775);
  const std::string script = (clone / "scripts/build.sh").string(), build = (home / "b").string(),
                    path = "PATH=" + stubs.string() + ":/usr/bin:/bin";
  const auto run_as_user = [&] {
    return testsupport::run_in_child([&] {
      if (::chdir(home.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(user.gid()) != 0 ||
          ::setuid(user.uid()) != 0)
        std::_Exit(126);
      ::umask(002);
      const char* argv[] = {"bash", script.c_str(), build.c_str(), nullptr};
      const char* envp[] = {path.c_str(), "NV_CMAKE_ARGS=", "LC_ALL=C", nullptr};
      ::execve("/bin/bash", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      std::_Exit(127);
    });
  };
  ChildResult r = run_as_user();
  EXPECT_NE(file_text(log).find("cmake -S " + clone.string() + " -B " + build), std::string::npos)
      << file_text(log) << r.out << r.err;

  const testsupport::TestUser other;
  ASSERT_TRUE(other.ok()) << other.problem();
  fs::remove(log);
  const ChildResult moved = testsupport::detail::run_account_tool(
      "/usr/sbin/usermod", {"-g", std::to_string(user.gid()), other.name()});
  ASSERT_EQ(moved.status, 0) << testsupport::detail::tool_failure("usermod", moved);
  r = run_as_user();
  testsupport::detail::run_account_tool("/usr/sbin/usermod", {"-g", std::to_string(other.gid()), other.name()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("the project's check " + clone.string() + "/tools/own_path.py cannot be trusted: " +
                       clone.string() + "/tools/own_path.py: its group " + user.name() +
                       " may write it and it is not your private group (mode 664)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(file_text(log), "") << "built with a group another user's primary group";
}

}  // namespace
