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
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "script_files.hpp"
#include "temp_files.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::file_text;
using testsupport::write_script;
using testsupport::ChildResult;
using testsupport::TempDir;

constexpr uid_t kOther = 65534;  // nobody, nogroup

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
                 "#!/bin/sh\nb=\nbuild=\n"
                 "while [ $# -gt 0 ]; do\n"
                 "  case $1 in -B) b=$2; shift;; --build) b=$2; build=1; shift;; esac\n"
                 "  shift\n"
                 "done\n"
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

// Sets an ACL as setfacl would: user::rwx, user:nobody:rwx, group::r-x, mask::rwx, other::r-x
// (the access ACL, or the default ACL that what is made in the folder inherits).
bool set_nobody_acl(const fs::path& p, bool default_acl) {
  const std::uint32_t version = 2, none = 0xffffffffu;
  const std::uint16_t tags[] = {1, 2, 4, 0x10, 0x20}, perms[] = {7, 7, 5, 7, 5};
  const std::uint32_t ids[] = {none, kOther, none, none, none};
  std::string raw(reinterpret_cast<const char*>(&version), 4);
  for (int k = 0; k < 5; ++k) {
    raw.append(reinterpret_cast<const char*>(&tags[k]), 2);
    raw.append(reinterpret_cast<const char*>(&perms[k]), 2);
    raw.append(reinterpret_cast<const char*>(&ids[k]), 4);
  }
  return ::setxattr(p.c_str(), default_acl ? "system.posix_acl_default" : "system.posix_acl_access", raw.data(),
                    raw.size(), 0) == 0;
}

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
      return "its group " + group_name(kOther) + " may write it and holds other users (";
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
             " may write it and holds other users (";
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
          EXPECT_LT(::getxattr(d.c_str(), acl, nullptr, 0), 0) << acl << ": inherited by the folder made";
      }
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
// its two links, clone (to the project) and build/data: only a link of the user's own is
// replaced; a planted folder in a link's place is refused and not entered (ln would have put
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
    const char* refused_path;  // "top", "odd", "asan", "clone", "data"; empty: accepted
    std::string reason;
  } cases[] = {
      {"all missing", [](const Paths&, const fs::path&) {}, "", ""},
      {"all own, 0775 with group root, old links of the user's own",
       [](const Paths& p, const fs::path& elsewhere) {
         fs::create_directories(p.asan);
         for (const fs::path& d : {p.top, p.odd, p.asan}) ::chmod(d.c_str(), 0775);
         fs::create_directory_symlink(elsewhere, p.odd / "clone");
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
      {"a folder named data in the build",
       [](const Paths& p, const fs::path&) { fs::create_directories(p.asan / "data"); }, "data",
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
       "asan", "its group " + group_name(kOther) + " may write it and holds other users ("},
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
                                                  : p.asan / "data";
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find(named.string() + ": " + c.reason), std::string::npos) << r.err;
      EXPECT_EQ(s.ran(), "");
      // Refused before any link was made.
      if (refused == "data") {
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
    EXPECT_EQ(fs::read_symlink(p.asan / "data", ec), build / "data");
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
  // A copy of the scripts and the tools they run, every mode set explicitly.
  const fs::path src = NV_SOURCE_DIR;
  for (const auto& e : fs::recursive_directory_iterator(src / "scripts")) {
    const fs::path to = clone / "scripts" / e.path().lexically_relative(src / "scripts");
    if (e.is_directory()) {
      fs::create_directories(to);
      fs::permissions(to, static_cast<fs::perms>(0755));
    } else if (e.is_regular_file()) {
      fs::create_directories(to.parent_path());
      fs::copy_file(e.path(), to);
      fs::permissions(to, static_cast<fs::perms>(to.extension() == ".sh" ? 0755 : 0644));
    }
  }
  for (const char* f : {"tools/own_path.py", "tools/write_whole.py", "tools/whole_file.py", "tools/fuzz/build.sh"}) {
    fs::create_directories((clone / f).parent_path());
    fs::copy_file(src / f, clone / f);
    fs::permissions(clone / f, static_cast<fs::perms>(0755));
  }
  for (const fs::path& d : {clone / "tools", clone / "tools" / "fuzz"}) fs::permissions(d, static_cast<fs::perms>(0755));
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
      const std::string refusal =
          std::string(c.name) + ": will not build or run anything from the project folder " + clone.string() + ": ";
      if (!trusted) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(refusal + "any user may write it (mode 777); another user could change what is built "
                                       "and run from it: make it yours alone (chown, chmod go-w, setfacl -b), or, "
                                       "for a team's clone you trust, name it in NV_TRUSTED_FOLDERS (see "
                                       "docs/folders.md)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(s.ran(), "");
        continue;
      }
      EXPECT_EQ(r.err.find(refusal), std::string::npos) << r.err;
      EXPECT_NE((s.ran() + r.err).find(c.next), std::string::npos) << s.ran() << r.err;
      EXPECT_EQ(s.ran().find("apt-get"), std::string::npos) << s.ran();
    }
  }
}

}  // namespace
