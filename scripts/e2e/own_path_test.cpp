// The one check of who may change what the scripts run, build or write into: is_users_own of
// scripts/deps.sh (tools/own_path.py), run as the scripts run it, on folder trees made for
// each case. Every folder from / down is owned by root or the user and writable by no other
// user, mode bits and ACL entries (through their mask) alike; a sticky folder may lie above;
// links on the way are followed only when they are the user's or root's, below a trusted
// folder too; a last "." or ".." ends on the folder checked; the real path checked is what the
// check hands back (OWN_PATH); a group's write counts as the user's own only for the user's
// private group; programs are regular files no other user may write; a data folder may be
// shared, named directly, but not reached through another user's link nor under a folder
// others may write;
// folders it makes are no other user's to write, and the owner's whatever the umask; the
// project's folder is judged whole, what lies inside it too, and a link in it leads inside it;
// a file a step reads is read by its real path; NV_TRUSTED_FOLDERS names a team's clone. Run
// as root, with "nobody" as the other user, and as ordinary users with a private group made
// for the test (testsupport::TestUser). Every folder and file handed to another user is made
// with an explicit mode: the test holds under any umask of the test command.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "acl.hpp"
#include "child_process.hpp"
#include "script_files.hpp"
#include "temp_files.hpp"
#include "test_folders.hpp"
#include "test_user.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::AclEntry;
using testsupport::ChildResult;
using testsupport::kGroup;
using testsupport::kUser;
using testsupport::TempDir;
using testsupport::TestGroup;
using testsupport::TestUser;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;  // holds nobody and other system users
// A group id without a group entry: who is in it cannot be shown.
constexpr gid_t kNoEntry = 4343;

using testsupport::acl_with;
using testsupport::has_acl;
using testsupport::set_acl;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void own(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  ::lchown(p.c_str(), uid, gid);
  if (!fs::is_symlink(fs::symlink_status(p))) ::chmod(p.c_str(), mode);
}
// Makes each missing folder of p root's, of mode 0755 whatever the umask.
using e2e::make_dirs;
fs::path folder(const fs::path& p, mode_t mode = 0755, uid_t uid = 0, gid_t gid = 0) {
  make_dirs(p);
  own(p, uid, gid, mode);
  return p;
}
fs::path program(const fs::path& p, mode_t mode = 0755, uid_t uid = 0, gid_t gid = 0) {
  make_dirs(p.parent_path());
  testsupport::write_script(p, "#!/bin/sh\nexit 0\n");
  own(p, uid, gid, mode);
  return p;
}
fs::path link(const fs::path& at, const fs::path& to, uid_t uid = 0) {
  make_dirs(at.parent_path());
  fs::create_directory_symlink(to, at);
  ::lchown(at.c_str(), uid, uid == 0 ? 0 : kNogroup);
  return at;
}

// Who runs the check: root (uid 0) or an ordinary user with the group given and, besides,
// the supplementary groups given; under the umask given.
struct As {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t umask = 0;
  std::vector<gid_t> groups = {};
};
// nobody, as an ordinary user under umask 002.
As as_nobody(gid_t gid = kNogroup, mode_t umask = 002) { return As{kNobody, gid, umask}; }
// A user made for the test, with its private group, under umask 002.
As as_user(const TestUser& u, std::vector<gid_t> groups = {}) { return As{u.uid(), u.gid(), 002, groups}; }

// deps.sh and the check's tool, copied where any user may read them: the check runs as the
// scripts run it, by the user the case names.
struct Checker {
  TempDir lib{0755};
  Checker() {
    for (const char* f : {"scripts/deps.sh", "tools/own_path.py"}) {
      const fs::path to = fs::path(lib.path()) / f;
      make_dirs(to.parent_path());
      fs::copy_file(fs::path(NV_SOURCE_DIR) / f, to);
      ::chmod(to.c_str(), 0644);
    }
  }
  // is_users_own KIND PATH in folder cwd, as the user as says; prints OWN_PATH when it
  // succeeds, else OWN_WHY, and ends with its status.
  ChildResult check(const std::string& kind, const std::string& path, const As& as,
                    const std::vector<std::string>& vars = {}, const std::string& cwd = "/") const {
    const std::string deps = lib.path() + "/scripts/deps.sh";
    return testsupport::run_in_child([&] {
      if (::chdir(cwd.c_str()) != 0) std::_Exit(125);
      for (const auto& v : vars) ::putenv(const_cast<char*>(v.c_str()));
      if (as.uid != 0) {
        if (::setgroups(as.groups.size(), as.groups.data()) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0)
          std::_Exit(126);
      }
      ::umask(as.umask);
      const char* argv[] = {"bash", "-c",
                            ". \"$0\"; if is_users_own \"$1\" \"$2\"; then printf '%s\\n' \"$OWN_PATH\";"
                            " else st=$?; printf '%s\\n' \"$OWN_WHY\"; exit \"$st\"; fi",
                            deps.c_str(), kind.c_str(), path.c_str(), nullptr};
      ::execv("/bin/bash", const_cast<char* const*>(argv));
      std::_Exit(127);
    });
  }
};

class OwnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: folders of user " << kNobody << " are made";
    if (getpwuid(kNobody) == nullptr || getgrgid(kNogroup) == nullptr) GTEST_SKIP() << "needs nobody and nogroup";
    if (getgrgid(kNoEntry) != nullptr) GTEST_SKIP() << "group " << kNoEntry << " is in use";
    // Whether the file system takes ACLs (a case needing them would otherwise fail falsely).
    const fs::path probe = folder(top() / "probe");
    acls_ = set_acl(probe, acl_with({}, 5));
    fs::remove(probe);
  }
  // The test's folder, by its real path: the check hands back real paths.
  fs::path top() const { return fs::canonical(top_.path()); }
  TempDir top_{0755};
  bool acls_ = false;
  Checker checker_;
};

// One case: a tree made under T (the test's folder, root's, 0755), the path checked, as whom
// (root, or the ordinary user run_cases is given), and the reason it is refused for ("": the
// user's own, and then the check hands back real, by default the path itself); after: what
// must hold of the tree once checked. "T" in a path or reason stands for the test's folder.
struct Case {
  std::string name;
  std::function<void(const fs::path& t)> make;
  const char* kind;
  std::string path;
  std::string refused;  // the whole reason, or its start when it ends with "..."
  bool as_user = false;
  bool needs_acl = false;
  std::vector<std::string> vars = {};
  std::string real = "";
  std::function<void(const fs::path& t)> after = {};
};

// s with each "T" that starts a path (at the start, or after a blank, "=" or ":", and
// followed by "/", "," or the end) replaced by t.
std::string with_t(std::string s, const std::string& t) {
  for (std::size_t at = 0; (at = s.find('T', at)) != std::string::npos;) {
    const bool starts = at == 0 || s[at - 1] == ' ' || s[at - 1] == '=' || s[at - 1] == ':';
    const bool ends = at + 1 == s.size() || s[at + 1] == '/' || s[at + 1] == ',';
    if (starts && ends) {
      s.replace(at, 1, t);
      at += t.size();
    } else {
      ++at;
    }
  }
  return s;
}

// Runs the cases; as_user ones as user (by default nobody under umask 002).
void run_cases(const Checker& checker, const fs::path& top, bool acls, const std::vector<Case>& cases,
               const As& user = as_nobody()) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_acl && !acls) {
      ADD_FAILURE() << "the test folder's file system takes no ACLs";
      continue;
    }
    const fs::path t = folder(top / "t");
    c.make(t);
    std::vector<std::string> vars;
    for (const auto& v : c.vars) vars.push_back(with_t(v, t.string()));
    const ChildResult r = checker.check(c.kind, with_t(c.path, t.string()),
                                        c.as_user ? user : As{}, vars);
    std::string want = with_t(c.refused, t.string());
    if (want.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out, with_t(c.real.empty() ? c.path : c.real, t.string()) + "\n");
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
        EXPECT_EQ(r.out.substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << r.out;
      else
        EXPECT_EQ(r.out, want + "\n");
    }
    EXPECT_EQ(r.err, "");
    if (c.after) c.after(t);
    fs::remove_all(t);
  }
}

// Folders, and the folders above them, as root sees them.
TEST_F(OwnPath, FoldersAndTheFoldersAboveThem) {
  const std::vector<Case> cases = {
      {"root's tree", [](const fs::path& t) { folder(t / "a/b", 0700); }, "folder", "T/a/b", ""},
      {"a folder any user may write", [](const fs::path& t) { folder(t / "a/b", 0777); }, "folder", "T/a/b",
       "any user may write it (mode 777)"},
      {"a folder above any user may write", [](const fs::path& t) { folder(t / "a/b"); folder(t / "a", 0777); },
       "folder", "T/a/b", "on its path, T/a: any user may write it (mode 777)"},
      {"a folder of another user", [](const fs::path& t) { folder(t / "a", 0755, kNobody, kNogroup); }, "folder",
       "T/a", "it belongs to user nobody, not to root"},
      {"a folder above of another user",
       [](const fs::path& t) {
         folder(t / "a/b");
         own(t / "a", kNobody, kNogroup, 0755);
       },
       "folder", "T/a/b", "on its path, T/a: it belongs to user nobody, not to root"},
      {"a set-group-id team folder above, its group holding other users",
       [](const fs::path& t) {
         folder(t / "team/mine");
         own(t / "team", 0, kNogroup, 02775);
       },
       "folder", "T/team/mine",
       "on its path, T/team: its group nogroup may write it and it is not your private group (not named as you)"},
      {"group-writable, the group root's private group", [](const fs::path& t) { folder(t / "a", 0775); }, "folder",
       "T/a", ""},
      {"a sticky folder above, the next step root's",
       [](const fs::path& t) {
         folder(t / "tmp/mine");
         own(t / "tmp", 0, 0, 01777);
       },
       "folder", "T/tmp/mine", ""},
      {"a sticky folder above, the next step another user's",
       [](const fs::path& t) {
         folder(t / "tmp/theirs/mine");
         own(t / "tmp", 0, 0, 01777);
         own(t / "tmp/theirs", kNobody, kNogroup, 0755);
       },
       "folder", "T/tmp/theirs/mine", "on its path, T/tmp/theirs: it belongs to user nobody, not to root"},
      {"a sticky folder itself", [](const fs::path& t) { folder(t / "tmp", 01777); }, "folder", "T/tmp",
       "any user may write it (mode 1777)"},
      {"a sticky folder as a place for temporaries", [](const fs::path& t) { folder(t / "tmp", 01777); }, "tmp",
       "T/tmp", ""},
      {"a place for temporaries any user may write, not sticky", [](const fs::path& t) { folder(t / "tmp", 0777); },
       "tmp", "T/tmp", "any user may write it (mode 777)"},
      {"a place for temporaries under a folder any user may write",
       [](const fs::path& t) {
         folder(t / "a/tmp", 01777);
         own(t / "a", 0, 0, 0777);
       },
       "tmp", "T/a/tmp", "on its path, T/a: any user may write it (mode 777)"},
      {"a folder that is not there", [](const fs::path&) {}, "folder", "T/none", "it does not exist"},
      {"a file", [](const fs::path& t) { program(t / "f"); }, "folder", "T/f", "it is not a folder"},
      {"a path through a file", [](const fs::path& t) { program(t / "f"); }, "folder", "T/f/a",
       "on its path, T/f: it is not a folder"},
  };
  run_cases(checker_, top(), acls_, cases);
}

// A last "." or ".." ends on a folder, which is checked as the final one; ".." goes up from
// where the walk really is (after a link), and the real path checked is handed back.
TEST_F(OwnPath, DotsAndDotDotsEndOnTheFolderChecked) {
  // T/tmp: a sticky folder any user may write, holding a folder of root's.
  const auto sticky = [](const fs::path& t) {
    folder(t / "tmp/x");
    own(t / "tmp", 0, 0, 01777);
  };
  const std::vector<Case> cases = {
      {.name = "a last \".\" on a folder of root's", .make = [](const fs::path& t) { folder(t / "a"); },
       .kind = "folder", .path = "T/a/.", .refused = "", .real = "T/a"},
      {.name = "a last \"..\" on a folder of root's", .make = [](const fs::path& t) { folder(t / "a/b"); },
       .kind = "folder", .path = "T/a/b/..", .refused = "", .real = "T/a"},
      {.name = "\".\" and \"..\" on the way", .make = [](const fs::path& t) { folder(t / "a/b"); },
       .kind = "folder", .path = "T/./a/../a/b", .refused = "", .real = "T/a/b"},
      {"a trailing \"/.\" on a sticky folder", sticky, "folder", "T/tmp/.", "any user may write it (mode 1777)"},
      {"a trailing \"/./\" on a sticky folder", sticky, "folder", "T/tmp/./", "any user may write it (mode 1777)"},
      {"a last \"..\" from the user's folder to a sticky one", sticky, "folder", "T/tmp/x/..",
       "any user may write it (mode 1777)"},
      {"make, a trailing \"/.\" on a sticky folder", sticky, "make", "T/tmp/.", "any user may write it (mode 1777)"},
      {"make, a last \"..\" on a sticky folder", sticky, "make", "T/tmp/new/..", "any user may write it (mode 1777)"},
      {"program, a trailing \"/.\"", [](const fs::path& t) { program(t / "bin/tool"); }, "program", "T/bin/tool/.",
       "on its path, T/bin/tool: it is not a folder"},
      {"root's link to a sticky folder's \".\"",
       [](const fs::path& t) {
         folder(t / "tmp", 01777);
         link(t / "l", t / "tmp/.");
       },
       "folder", "T/l", "any user may write it (mode 1777)"},
      {"root's relative link ending in \"..\" to a sticky folder",
       [](const fs::path& t) {
         folder(t / "tmp/x");
         own(t / "tmp", 0, 0, 01777);
         link(t / "l", "tmp/x/..");
       },
       "folder", "T/l", "any user may write it (mode 1777)"},
      // S/build is another user's; ".." after root's link S/vlink goes up from where the
      // link leads, and that folder's build is the one checked and handed back.
      {.name = "\"..\" after a link",
       .make =
           [](const fs::path& t) {
             folder(t / "s/build", 0755, kNobody, kNogroup);
             own(t / "s", 0, 0, 01777);
             folder(t / "else/v");
             folder(t / "else/build");
             link(t / "s/vlink", t / "else/v");
           },
       .kind = "folder", .path = "T/s/vlink/../build", .refused = "", .real = "T/else/build"},
      {.name = "\"..\" after a link, the folder made there",
       .make =
           [](const fs::path& t) {
             folder(t / "s/build", 0755, kNobody, kNogroup);
             own(t / "s", 0, 0, 01777);
             folder(t / "else/v");
             link(t / "s/vlink", t / "else/v");
           },
       .kind = "make", .path = "T/s/vlink/../build", .refused = "", .real = "T/else/build"},
      {.name = "a team's data folder named with a last \"/.\"",
       .make = [](const fs::path& t) { folder(t / "share/data", 0777, kNobody, kNogroup); }, .kind = "data",
       .path = "T/share/data/.", .refused = "", .real = "T/share/data"},
      {.name = "a data folder of the user's named with a last \"/.\", as the user",
       .make = [](const fs::path& t) { folder(t / "home/data", 0755, kNobody, kNogroup); }, .kind = "data",
       .path = "T/home/data/.", .refused = "", .as_user = true, .real = "T/home/data"},
      {.name = "the root folder's \"..\"", .make = [](const fs::path&) {}, .kind = "folder", .path = "/..",
       .refused = "", .real = "/"},
  };
  run_cases(checker_, top(), acls_, cases);
}

// ACL entries count as mode bits do: a named user's or a group's write, through the mask.
TEST_F(OwnPath, AclEntries) {
  const std::vector<Case> cases = {
      {"a named entry of another user with write",
       [](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kUser, 7, kNobody}}, 7))); }, "folder",
       "T/a", "its ACL lets user nobody write it (user:nobody:rwx)", false, true},
      {"the same on a folder above",
       [](const fs::path& t) {
         folder(t / "a/b");
         ASSERT_TRUE(set_acl(t / "a", acl_with({{kUser, 7, kNobody}}, 7)));
       },
       "folder", "T/a/b", "on its path, T/a: its ACL lets user nobody write it (user:nobody:rwx)", false, true},
      {"a named entry with write that the mask takes away",
       [](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kUser, 7, kNobody}}, 5))); }, "folder",
       "T/a", "", false, true},
      {"a named entry of another user without write",
       [](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kUser, 5, kNobody}}, 7))); }, "folder",
       "T/a", "", false, true},
      {"a named group entry with write, the group holding other users",
       [](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kGroup, 7, kNogroup}}, 7))); },
       "folder", "T/a",
       "its ACL lets group nogroup write it (group:nogroup:rwx), which is not your private group (not named as you)",
       false, true},
      {"a named group entry with write, root's private group",
       [](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kGroup, 7, 0}}, 7))); }, "folder",
       "T/a", "", false, true},
      {"the owning group's entry with write behind a mask without",
       [](const fs::path& t) {
         ASSERT_TRUE(set_acl(folder(t / "a", 0755, 0, kNogroup), acl_with({{kUser, 5, kNobody}}, 5, 7)));
       },
       "folder", "T/a", "", false, true},
      {"the owning group's entry with write, the group holding other users",
       [](const fs::path& t) {
         ASSERT_TRUE(set_acl(folder(t / "a", 0755, 0, kNogroup), acl_with({{kUser, 5, kNobody}}, 7, 7)));
       },
       "folder", "T/a", "its group nogroup may write it and it is not your private group (not named as you)", false,
       true},
      {"a program with a named entry of another user with write",
       [](const fs::path& t) {
         ASSERT_TRUE(set_acl(program(t / "bin/tool"), acl_with({{kUser, 7, kNobody}}, 7)));
       },
       "program", "T/bin/tool", "its ACL lets user nobody write it (user:nobody:rwx)", false, true},
  };
  run_cases(checker_, top(), acls_, cases);
}

// Runs an administration program (gpasswd, usermod) as root, as the test users' tools run
// (none of the test's settings reach it); fails the case with what it said.
::testing::AssertionResult administer(const std::string& program, const std::vector<std::string>& args) {
  const ChildResult r = testsupport::detail::run_account_tool(program, args);
  if (r.status == 0) return ::testing::AssertionSuccess();
  std::string call = program;
  for (const auto& a : args) call += " " + a;
  return ::testing::AssertionFailure() << testsupport::detail::tool_failure(call, r);
}

// " and it is not your private group (WHY)", as a refusal of a group's write ends.
std::string not_private(const std::string& why) { return " and it is not your private group (" + why + ")"; }

// A group's write counts as the user's own only for the user's private group. Root checks
// here: root's private group is "root"; a group without an entry, a group of no member and
// one another user administers are other users'.
TEST_F(OwnPath, GroupsThatMayWrite) {
  const TestGroup plain;
  const TestGroup administered({}, "nobody");
  ASSERT_TRUE(plain.ok()) << plain.problem();
  ASSERT_TRUE(administered.ok()) << administered.problem();
  const gid_t p = plain.gid(), a = administered.gid();
  const std::string pn = plain.name(), an = administered.name();
  const std::string no_entry = not_private("no group entry"), not_named = not_private("not named as you");
  const std::vector<Case> cases = {
      {"a group without an entry, by its mode bits", [](const fs::path& t) { folder(t / "a", 0770, 0, kNoEntry); },
       "folder", "T/a", "its group 4343 may write it" + no_entry},
      {"a group without an entry, on a folder above",
       [](const fs::path& t) {
         folder(t / "a/b");
         own(t / "a", 0, kNoEntry, 0775);
       },
       "folder", "T/a/b", "on its path, T/a: its group 4343 may write it" + no_entry},
      {"a group without an entry, by a named ACL entry",
       [](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kGroup, 7, kNoEntry}}, 7))); },
       "folder", "T/a", "its ACL lets group 4343 write it (group:4343:rwx), which is not your private group (no group "
       "entry)", false, true},
      {"a group without an entry, by the owning group's ACL entry",
       [](const fs::path& t) {
         ASSERT_TRUE(set_acl(folder(t / "a", 0755, 0, kNoEntry), acl_with({{kUser, 5, kNobody}}, 7, 7)));
       },
       "folder", "T/a", "its group 4343 may write it" + no_entry, false, true},
      {"a program a group without an entry may write",
       [](const fs::path& t) { program(t / "tool", 0775, 0, kNoEntry); }, "program", "T/tool",
       "its group 4343 may write it" + no_entry},
      {"a group of no member, not root's private group", [p](const fs::path& t) { folder(t / "a", 0775, 0, p); },
       "folder", "T/a", "its group " + pn + " may write it" + not_named},
      {"a group of no member by a named ACL entry",
       [p](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kGroup, 7, p}}, 7))); }, "folder",
       "T/a", "its ACL lets group " + pn + " write it (group:" + pn + ":rwx), which is not your private group (not "
       "named as you)", false, true},
      {"a group another user administers", [a](const fs::path& t) { folder(t / "a", 0775, 0, a); }, "folder", "T/a",
       "its group " + an + " may write it" + not_named},
      {"root's private group, by its mode bits", [](const fs::path& t) { folder(t / "a", 02775); }, "folder", "T/a",
       ""},
      {"root's private group, by a named ACL entry",
       [](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kGroup, 7, 0}}, 7))); }, "folder",
       "T/a", "", false, true},
      {"a named group entry whose write the mask takes away",
       [p](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kGroup, 7, p}}, 5))); }, "folder",
       "T/a", "", false, true},
  };
  run_cases(checker_, top(), acls_, cases);
}

// The conditions of a private group, each failing alone, as ordinary users made for the test
// (their private group named as each, under umask 002): a folder of the user's that its group
// may write passes only while the group is named as the user, is the user's primary group, is
// the only entry with its gid, has no member but the user and is no other user's primary group,
// and /etc/gshadow (where the user may read it) names no other administrator or member and no
// password another user could join it with.
TEST_F(OwnPath, OnlyTheUsersPrivateGroup) {
  TestUser plain, doubled, member, admin, shared, other, joinable;
  for (const TestUser* u : {&plain, &doubled, &member, &admin, &shared, &other, &joinable})
    ASSERT_TRUE(u->ok()) << u->problem();
  // A second group entry with doubled's gid; a group whose entry names plain alone, which
  // nobody administers; nobody a member of member's group and the administrator of admin's;
  // other's primary group the group of shared.
  const TestGroup second({}, "", doubled.gid());
  const TestGroup named_only_me({plain.name()}, "nobody");
  ASSERT_TRUE(second.ok()) << second.problem();
  ASSERT_TRUE(named_only_me.ok()) << named_only_me.problem();
  ASSERT_TRUE(administer("/usr/bin/gpasswd", {"-a", "nobody", member.name()}));
  ASSERT_TRUE(administer("/usr/bin/gpasswd", {"-A", "nobody", admin.name()}));
  ASSERT_TRUE(administer("/usr/sbin/usermod", {"-g", std::to_string(shared.gid()), other.name()}));
  // A password (a hash of "secret") with which another user may join joinable's group.
  ASSERT_TRUE(administer("/usr/sbin/groupmod",
                         {"-p", "$6$nvtest$Hp5s1I0n1Y0qxq0uQm0pS0S1aBq0O6c3mJpQ2V6x7s5a0p5f3Y1k2Zr7b9U5h1QWm3j8o4L2c6Z0e1n5q3t7y1",
                          joinable.name()}));
  const group* shadow = ::getgrnam("shadow");
  ASSERT_NE(shadow, nullptr) << "needs the group shadow, which may read /etc/gshadow";
  const gid_t shadow_gid = shadow->gr_gid;

  // A folder of the user's that the group g may write, by mode bits or by a named ACL entry.
  const auto group_writes = [](const TestUser& u, gid_t g, bool acl) {
    return [&u, g, acl](const fs::path& t) {
      if (acl)
        ASSERT_TRUE(set_acl(folder(t / "a", 0755, u.uid(), u.gid()), acl_with({{kGroup, 7, g}}, 7)));
      else
        folder(t / "a", 02775, u.uid(), g);
    };
  };
  const auto by_mode = [](const std::string& g, const std::string& why) {
    return "its group " + g + " may write it" + not_private(why);
  };
  const auto by_acl = [](const std::string& g, const std::string& why) {
    return "its ACL lets group " + g + " write it (group:" + g + ":rwx), which is not your private group (" + why +
           ")";
  };
  const struct {
    std::string name;
    const TestUser& user;
    std::vector<gid_t> groups;  // supplementary groups of the check
    gid_t group;                // the group that may write
    bool acl;
    std::string refused;
  } cases[] = {
      {"the private group", plain, {}, plain.gid(), false, ""},
      {"the private group, by a named ACL entry", plain, {}, plain.gid(), true, ""},
      {"the private group, /etc/gshadow readable", plain, {shadow_gid}, plain.gid(), false, ""},
      {"a second entry with its gid", doubled, {}, doubled.gid(), false,
       by_mode(doubled.name(), "another entry with its gid: " + second.name())},
      {"a second entry with its gid, by a named ACL entry", doubled, {}, doubled.gid(), true,
       by_acl(doubled.name(), "another entry with its gid: " + second.name())},
      {"a group whose entry names the user alone, /etc/gshadow unreadable", plain, {}, named_only_me.gid(), false,
       by_mode(named_only_me.name(), "not named as you")},
      {"the same by a named ACL entry", plain, {}, named_only_me.gid(), true,
       by_acl(named_only_me.name(), "not named as you")},
      {"a group of other users", plain, {}, kNogroup, false, by_mode("nogroup", "not named as you")},
      {"a group without an entry", plain, {}, kNoEntry, false, by_mode("4343", "no group entry")},
      {"another member", member, {}, member.gid(), false, by_mode(member.name(), "member nobody")},
      {"another administrator in /etc/gshadow", admin, {shadow_gid}, admin.gid(), false,
       by_mode(admin.name(), "user nobody administers it in /etc/gshadow")},
      // The rule itself: what the user cannot read is not judged.
      {"another administrator, /etc/gshadow unreadable", admin, {}, admin.gid(), false, ""},
      {"another user's primary group too", shared, {}, shared.gid(), false,
       by_mode(shared.name(), "the primary group of user " + other.name())},
      {"named as the user, not its primary group", other, {}, other.gid(), false,
       by_mode(other.name(), "not your primary group")},
      {"a password in /etc/gshadow", joinable, {shadow_gid}, joinable.gid(), false,
       by_mode(joinable.name(), "a password in /etc/gshadow lets others join it")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_cases(checker_, top(), acls_,
              {{.name = c.name, .make = group_writes(c.user, c.group, c.acl), .kind = "folder", .path = "T/a",
                .refused = c.refused, .as_user = true, .needs_acl = c.acl}},
              as_user(c.user, c.groups));
  }
  // other's own group its primary group again: removed with it, as a private group is.
  EXPECT_TRUE(administer("/usr/sbin/usermod", {"-g", std::to_string(other.gid()), other.name()}));
}

// Links on the way: another user's is refused; the user's or root's is followed, and where it
// leads is checked as any path is, and handed back.
TEST_F(OwnPath, LinksOnTheWay) {
  const std::vector<Case> cases = {
      {"another user's link as the folder",
       [](const fs::path& t) { link(t / "l", folder(t / "real"), kNobody); }, "folder", "T/l",
       "it is a link of user nobody"},
      {"another user's link above",
       [](const fs::path& t) { link(t / "l", folder(t / "real/b").parent_path(), kNobody); }, "folder", "T/l/b",
       "on its path, T/l: it is a link of user nobody"},
      {.name = "root's link to a folder of root's",
       .make = [](const fs::path& t) { link(t / "l", folder(t / "x/real")); }, .kind = "folder", .path = "T/l",
       .refused = "", .real = "T/x/real"},
      {.name = "root's relative link, with .. on the way",
       .make =
           [](const fs::path& t) {
             folder(t / "x/real");
             folder(t / "y");
             link(t / "y/l", "../x/real");
           },
       .kind = "folder", .path = "T/y/l/../real", .refused = "", .real = "T/x/real"},
      {"root's link to a folder under one any user may write",
       [](const fs::path& t) {
         link(t / "l", folder(t / "open/real"));
         own(t / "open", 0, 0, 0777);
       },
       "folder", "T/l", "on its path, T/open: any user may write it (mode 777)"},
      {"a link that leads nowhere", [](const fs::path& t) { link(t / "l", t / "none"); }, "folder", "T/l",
       "it does not exist"},
      {"links in a ring",
       [](const fs::path& t) {
         link(t / "l1", t / "l2");
         link(t / "l2", t / "l1");
       },
       "folder", "T/l1", "too many links on the way"},
      {"a data folder reached through another user's link",
       [](const fs::path& t) { link(t / "share/dlink", folder(t / "mine/data"), kNobody); }, "data",
       "T/share/dlink", "it is a link of user nobody"},
      {"a program through another user's link",
       [](const fs::path& t) { link(t / "bin", program(t / "real/tool").parent_path(), kNobody); }, "program",
       "T/bin/tool", "on its path, T/bin: it is a link of user nobody"},
  };
  run_cases(checker_, top(), acls_, cases);
}

// Programs: a regular file of the user's or root's that no other user may write, on a path of
// the user's own. A data folder: shared, but under folders of the user's own.
TEST_F(OwnPath, ProgramsAndDataFolders) {
  const std::vector<Case> cases = {
      {"root's program, 0755", [](const fs::path& t) { program(t / "bin/tool"); }, "program", "T/bin/tool", ""},
      {"a program any user may write", [](const fs::path& t) { program(t / "bin/tool", 0777); }, "program",
       "T/bin/tool", "any user may write it (mode 777)"},
      {"a program of another user", [](const fs::path& t) { program(t / "bin/tool", 0755, kNobody, kNogroup); },
       "program", "T/bin/tool", "it belongs to user nobody, not to root"},
      {"a program its group holding other users may write",
       [](const fs::path& t) { program(t / "bin/tool", 0775, 0, kNogroup); }, "program", "T/bin/tool",
       "its group nogroup may write it" + not_private("not named as you")},
      {"a program in a folder any user may write",
       [](const fs::path& t) {
         program(t / "bin/tool");
         own(t / "bin", 0, 0, 0777);
       },
       "program", "T/bin/tool", "on its path, T/bin: any user may write it (mode 777)"},
      {"a folder under a program's name", [](const fs::path& t) { folder(t / "bin/tool"); }, "program", "T/bin/tool",
       "it is not a regular file"},
      {.name = "root's link to root's program",
       .make = [](const fs::path& t) { link(t / "bin/tool", program(t / "real/tool")); }, .kind = "program",
       .path = "T/bin/tool", .refused = "", .real = "T/real/tool"},
      {"a team's data folder, another user's, any user may write",
       [](const fs::path& t) { folder(t / "share/data", 0777, kNobody, kNogroup); }, "data", "T/share/data", ""},
      {"another user's data folder in a sticky folder, where its owner may rename it",
       [](const fs::path& t) {
         folder(t / "sticky/theirs", 0777, kNobody, kNogroup);
         own(t / "sticky", 0, 0, 01777);
       },
       "data", "T/sticky/theirs", "it belongs to user nobody, not to root, in T/sticky, which others may write"},
      {"a data folder of root's in a sticky folder",
       [](const fs::path& t) {
         folder(t / "sticky/mine", 0777);
         own(t / "sticky", 0, 0, 01777);
       },
       "data", "T/sticky/mine", ""},
      {"a data folder under a folder any user may write",
       [](const fs::path& t) {
         folder(t / "share/data");
         own(t / "share", 0, 0, 0777);
       },
       "data", "T/share/data", "on its path, T/share: any user may write it (mode 777)"},
  };
  run_cases(checker_, top(), acls_, cases);
}

// NV_TRUSTED_FOLDERS names a team's clone the user accepts, and nothing else: every other kind
// heeds no trust, so that nothing is made below a folder another user may write, trusted or
// not (a team member could exchange folders on the way). A team's shared data folder is named
// directly. Each entry is resolved as a path is, and one reached through another user's link
// fails the check.
TEST_F(OwnPath, TrustedFolders) {
  // T/team: a team's folder, another user's, its group holding other users.
  const auto team = [](const fs::path& t) {
    folder(t / "team/mine", 0775, 0, kNogroup);
    program(t / "team/mine/tool");
    own(t / "team", kNobody, kNogroup, 02775);
  };
  const std::string trust_team = "NV_TRUSTED_FOLDERS=/nonexistent:T/team";
  const std::string refused_team = "on its path, T/team: it belongs to user nobody, not to root";
  // T/theirs: another user's folder, and T/tl their link to it.
  const auto theirs = [](const fs::path& t) {
    folder(t / "theirs/clone");
    own(t / "theirs", kNobody, kNogroup, 0755);
    link(t / "tl", t / "theirs", kNobody);
  };
  // Another user's link in the team folder to a folder of the user's, and nothing made there.
  const auto victim = [team](const fs::path& t) {
    team(t);
    folder(t / "victim/important", 0700);
    link(t / "team/data", t / "victim/important", kNobody);
  };
  const auto nothing_made = [](const fs::path& t) {
    EXPECT_EQ(testsupport::entries((t / "victim/important").string()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(t / "team/mine/new"));
  };
  std::vector<Case> cases = {
      {"a team's clone named trusted, as the project", team, "project", "T/team/mine", "", false, false, {trust_team}},
      {"the team's clone, not trusted", team, "project", "T/team/mine", refused_team},
      {"a folder below a folder named trusted", team, "project", "T/team/mine", refused_team, false, false,
       {"NV_TRUSTED_FOLDERS=T/team/mine"}},
      {"a trusted folder not named by its absolute path", [](const fs::path& t) { folder(t / "a"); }, "project",
       "T/a", "NV_TRUSTED_FOLDERS=team: team is not an absolute path", false, false, {"NV_TRUSTED_FOLDERS=team"}},
      {"an entry not absolute, for a kind that does not heed trust", [](const fs::path& t) { folder(t / "a"); },
       "folder", "T/a", "", false, false, {"NV_TRUSTED_FOLDERS=team"}},
      {"an entry through another user's link", theirs, "project", "T/theirs/clone",
       "NV_TRUSTED_FOLDERS: T/tl: it is a link of user nobody", false, false, {"NV_TRUSTED_FOLDERS=T/tl"}},
      {"an entry with another user's link on its path", theirs, "project", "T/theirs/clone",
       "NV_TRUSTED_FOLDERS: T/tl/clone: on its path, T/tl: it is a link of user nobody", false, false,
       {"NV_TRUSTED_FOLDERS=T/tl/clone"}},
      {"an entry through root's link",
       [team](const fs::path& t) {
         team(t);
         link(t / "mine/l", t / "team");
       },
       "project", "T/team/mine", "", false, false, {"NV_TRUSTED_FOLDERS=T/mine/l"}},
      {"an entry through a folder any user may write, by \"..\"",
       [team](const fs::path& t) {
         team(t);
         folder(t / "open", 0777);
       },
       "project", "T/team/mine", "", false, false, {"NV_TRUSTED_FOLDERS=T/open/../team"}},
      {.name = "another user's link below a trusted folder, as the project", .make = victim, .kind = "project",
       .path = "T/team/data", .refused = "it is a link of user nobody", .vars = {trust_team}},
      // A team's shared data folder, named directly, under folders of the user's own.
      {"a team's shared data folder named directly", team, "data", "T/team", ""},
      {"a team's shared data folder named directly, to make", team, "data-make", "T/team", ""},
      {.name = "another user's link in a shared data folder, as a data folder", .make = victim, .kind = "data",
       .path = "T/team/data", .refused = refused_team, .after = nothing_made},
  };
  // Nothing is made or written below the team's folder, trusted or not, whatever the kind.
  for (const char* kind : {"folder", "make", "tmp", "data", "data-make"}) {
    cases.push_back({.name = std::string("below a trusted team folder, as ") + kind, .make = victim, .kind = kind,
                     .path = "T/team/mine/new", .refused = refused_team, .vars = {trust_team}, .after = nothing_made});
    cases.push_back({.name = std::string("through another user's link below a trusted team folder, as ") + kind,
                     .make = victim, .kind = kind, .path = "T/team/data/new", .refused = refused_team,
                     .vars = {trust_team}, .after = nothing_made});
  }
  cases.push_back({"a program in a trusted team folder", team, "program", "T/team/mine/tool", refused_team, false,
                   false, {trust_team}});
  run_cases(checker_, top(), acls_, cases);
}

// As an ordinary user with a private group (named as the user, made for the test), under
// umask 002: a clone in its home, whatever the home's usual mode, and in a folder of its own
// inside the sticky /tmp, is its own; it cannot read /etc/gshadow, and its private group is
// its own all the same. A home another group may write, or a group without an entry, is not.
TEST_F(OwnPath, AnOrdinaryUsersHomeAndTemporaryFolder) {
  const TestUser user;
  ASSERT_TRUE(user.ok()) << user.problem();
  const uid_t u = user.uid();
  const gid_t g = user.gid();
  std::vector<Case> cases;
  for (const mode_t m : {0700, 0750, 0755, 0775}) {
    cases.push_back({"a clone in a home of mode " + std::to_string(m >> 6) + std::to_string((m >> 3) & 7) +
                         std::to_string(m & 7),
                     [m, u, g](const fs::path& t) {
                       folder(t / "home/user/clone/build", 0775, u, g);
                       own(t / "home/user/clone", u, g, 0775);
                       own(t / "home/user", u, g, m);
                     },
                     "folder", "T/home/user/clone/build", "", true});
  }
  cases.push_back({"a clone of mode 775 in a home of mode 775, as the project",
                   [u, g](const fs::path& t) {
                     folder(t / "home/user/clone/scripts", 0775, u, g);
                     program(t / "home/user/clone/scripts/build.sh", 0775, u, g);
                     own(t / "home/user/clone", u, g, 0775);
                     own(t / "home/user", u, g, 0775);
                   },
                   "project", "T/home/user/clone", "", true});
  cases.push_back({"a home a group of other users may write",
                   [u, g](const fs::path& t) {
                     folder(t / "home/user/clone", 0755, u, g);
                     own(t / "home/user", u, kNogroup, 0775);
                   },
                   "folder", "T/home/user/clone",
                   "on its path, T/home/user: its group nogroup may write it" + not_private("not named as you"),
                   true});
  cases.push_back({"a home a group without an entry may write",
                   [u, g](const fs::path& t) {
                     folder(t / "home/user/clone", 0755, u, g);
                     own(t / "home/user", u, kNoEntry, 0775);
                   },
                   "folder", "T/home/user/clone",
                   "on its path, T/home/user: its group 4343 may write it" + not_private("no group entry"), true});
  cases.push_back({"a folder of root's", [](const fs::path& t) { folder(t / "a"); }, "folder", "T/a", "", true});
  run_cases(checker_, top(), acls_, cases, as_user(user));

  // In the system's shared temporary folder, a folder of the user's own.
  TempDir tmp;
  own(tmp.path(), u, g, 0700);
  const fs::path build = folder(fs::canonical(tmp.path()) / "clone/build", 0775, u, g);
  for (const char* kind : {"folder", "make", "project"}) {
    const ChildResult r = checker_.check(kind, tmp.path() + "/clone/build", as_user(user));
    EXPECT_EQ(r.status, 0) << kind << ": " << r.out << r.err;
    EXPECT_EQ(r.out, build.string() + "\n") << kind;
  }
}

// The folders the scripts make are writable by no other user whatever the umask (0 here),
// with no ACL inherited from their parent's default ACL; a folder whose default ACL would
// let another user write what is made in it is refused, but as a team's data folder.
TEST_F(OwnPath, FoldersMadeAreNoOtherUsersToWrite) {
  const fs::path t = folder(top() / "made");
  ASSERT_TRUE(acls_) << "the test folder's file system takes no ACLs";
  ASSERT_TRUE(set_acl(t, acl_with({{kUser, 7, kNobody}}, 7), true));
  ChildResult r = checker_.check("make", (t / "new build/b").string(), As{});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, (t / "new build/b").string() + "\n");
  for (const fs::path& d : {t / "new build", t / "new build/b"}) {
    EXPECT_EQ(mode_of(d), 0755u) << d;
    EXPECT_FALSE(has_acl(d, "system.posix_acl_access")) << d;
    EXPECT_FALSE(has_acl(d, "system.posix_acl_default")) << d;
  }
  r = checker_.check("make", t.string(), As{});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "its default ACL gives what is made in it: its ACL lets user nobody write it (user:nobody:rwx)\n");
  // So for every kind but a data folder (a team's, whose files are written whole), and for
  // a folder inside a tree judged whole.
  for (const char* kind : {"folder", "tmp", "build"}) {
    r = checker_.check(kind, t.string(), As{});
    EXPECT_EQ(r.status, 1) << kind;
    EXPECT_EQ(r.out, "its default ACL gives what is made in it: its ACL lets user nobody write it (user:nobody:rwx)\n")
        << kind;
  }
  r = checker_.check("data", t.string(), As{});
  EXPECT_EQ(r.status, 0) << r.out;
  r = checker_.check("build", top().string(), As{});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "inside it, " + t.string() + ": its default ACL gives what is made in it: its ACL lets user nobody "
                   "write it (user:nobody:rwx)\n");
  // A data folder made under a path of the user's own.
  r = checker_.check("data-make", (t / "new data").string(), As{});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_directory(t / "new data"));
  // Nothing is made under a folder another user may write.
  const fs::path open = folder(top() / "open", 0777);
  r = checker_.check("make", (open / "b").string(), As{});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "on its path, " + open.string() + ": any user may write it (mode 777)\n");
  EXPECT_FALSE(fs::exists(open / "b"));
}

// Whatever the umask, even one that takes the owner's own bits, a folder made is the owner's
// to read, write and search, and no other user's to write; a folder that cannot be made is
// named by its whole path.
TEST_F(OwnPath, FoldersMadeWhateverTheUmask) {
  const fs::path mine = folder(top() / "nobody's", 0755, kNobody, kNogroup);
  const fs::path roots = folder(top() / "root's");
  // The umask, and the mode of the folders made under it.
  const struct {
    mode_t umask, mode;
  } umasks[] = {{0477, 0700}, {0577, 0700}, {0777, 0700}, {0077, 0700},
                {0027, 0750}, {0022, 0755}, {0002, 0755}, {0000, 0755}};
  for (const bool nobody : {false, true}) {
    for (const auto& u : umasks) {
      char umask[8];
      std::snprintf(umask, sizeof umask, "%04o", static_cast<unsigned>(u.umask));
      const fs::path made = (nobody ? mine : roots) / (std::string("b") + umask) / "c";
      SCOPED_TRACE(std::string(nobody ? "nobody, umask " : "root, umask ") + umask);
      const As as = nobody ? as_nobody(kNogroup, u.umask) : As{0, 0, u.umask};
      const ChildResult r = checker_.check("make", made.string(), as);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out, made.string() + "\n");
      EXPECT_EQ(mode_of(made.parent_path()), u.mode);
      EXPECT_EQ(mode_of(made), u.mode);
    }
  }
  const ChildResult r = checker_.check("make", (roots / "x/y").string(), as_nobody(kNogroup, 022));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, (roots / "x").string() + ": Permission denied\n");
  EXPECT_FALSE(fs::exists(roots / "x"));
}

// A relative path is taken from the folder the script runs in, whose own path counts too;
// "." and ".." there are the folders they name.
TEST_F(OwnPath, RelativePathsFromTheCurrentFolder) {
  const std::string base = top().string();
  folder(base + "/open/here/b");
  own(base + "/open", 0, 0, 0777);
  folder(base + "/fine/here/b");
  folder(base + "/tmp/x");
  own(base + "/tmp", 0, 0, 01777);
  const std::string open = "on its path, " + base + "/open: any user may write it (mode 777)\n";
  const std::string sticky = "any user may write it (mode 1777)\n";
  const struct {
    std::string cwd, path;
    int status;
    std::string said;
  } cases[] = {
      {base, "open/here/b", 1, open},
      {base + "/open/here", "b", 1, open},
      {base, "./open/../open/here", 1, open},
      {base + "/open/here", ".", 1, open},
      {base + "/fine/here", "b", 0, base + "/fine/here/b\n"},
      {base + "/fine/here", ".", 0, base + "/fine/here\n"},
      {base + "/fine/here/b", "..", 0, base + "/fine/here\n"},
      {base + "/tmp", ".", 1, sticky},
      {base + "/tmp/x", "..", 1, sticky},
      {base + "/tmp/x", ".", 0, base + "/tmp/x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd + " " + c.path);
    const ChildResult r = checker_.check("folder", c.path, As{}, {}, c.cwd);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, c.said);
  }
}

// A FIFO and a socket of root's, each of the mode given.
void fifo(const fs::path& p, mode_t mode) {
  ASSERT_EQ(::mkfifo(p.c_str(), mode), 0) << p;
  ::chmod(p.c_str(), mode);
}
void socket_at(const fs::path& p, mode_t mode) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.string().size(), sizeof addr.sun_path) << p;
  std::strcpy(addr.sun_path, p.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  ASSERT_EQ(bound, 0) << p << ": " << std::strerror(errno);
  ::chmod(p.c_str(), mode);
}

// Gives the folder c, and everything inside it, to uid and gid.
void give_all(const fs::path& c, uid_t uid, gid_t gid) {
  ::lchown(c.c_str(), uid, gid);
  for (const auto& e : fs::recursive_directory_iterator(c)) ::lchown(e.path().c_str(), uid, gid);
}

// A clone as the project's folder holds it, root's: its sources, scripts, tools and docs, a
// build folder and a sanitizer build folder.
void clone(const fs::path& c) {
  for (const char* d : {"scripts/data", "tools", "docs", "build/bin", "build-asan/x/clone"}) folder(c / d);
  for (const char* f : {"CMakeLists.txt", "docs/folders.md", "tools/own_path.py"}) program(c / f, 0644);
  for (const char* f : {"scripts/build.sh", "scripts/data/10-a.sh"}) program(c / f);
}

// The project's folder is judged whole: every folder, file and link inside it is root's or the
// user's and, but for a link, no other user's to write; the first entry at fault is named.
// The top-level build folders keep their own check; a link inside is resolved by the one walk
// and leads inside the clone; a trusted clone is a team's choice.
TEST_F(OwnPath, TheProjectFolderIsJudgedWhole) {
  // The clone at T/c, and a change made to it.
  const auto clone_with = [](std::function<void(const fs::path& c)> change) {
    return [change](const fs::path& t) {
      clone(t / "c");
      change(t / "c");
    };
  };
  const auto mode = [clone_with](const char* entry, mode_t m) {
    return clone_with([entry, m](const fs::path& c) { ::chmod((c / entry).c_str(), m); });
  };
  const std::string any777 = "any user may write it (mode 777)";
  const std::vector<Case> cases = {
      {"a clone of root's", clone_with([](const fs::path&) {}), "project", "T/c", ""},
      {"scripts/data any user may write", mode("scripts/data", 0777), "project", "T/c",
       "inside it, T/c/scripts/data: " + any777},
      {"CMakeLists.txt any user may write", mode("CMakeLists.txt", 0666), "project", "T/c",
       "inside it, T/c/CMakeLists.txt: any user may write it (mode 666)"},
      {"tools any user may write", mode("tools", 0777), "project", "T/c", "inside it, T/c/tools: " + any777},
      {"a file with an ACL entry that lets nobody write it",
       clone_with([](const fs::path& c) {
         ASSERT_TRUE(set_acl(c / "tools/own_path.py", acl_with({{kUser, 6, kNobody}}, 6)));
       }),
       "project", "T/c", "inside it, T/c/tools/own_path.py: its ACL lets user nobody write it (user:nobody:rw-)",
       false, true},
      {"a link of nobody's inside",
       clone_with([](const fs::path& c) { link(c / "docs/l", c / "tools", kNobody); }), "project", "T/c",
       "inside it, T/c/docs/l: it belongs to user nobody, not to root"},
      {"a file of nobody's inside",
       clone_with([](const fs::path& c) { own(c / "scripts/build.sh", kNobody, kNogroup, 0755); }),
       "project", "T/c", "inside it, T/c/scripts/build.sh: it belongs to user nobody, not to root"},
      {"a folder a group of other users may write",
       clone_with([](const fs::path& c) { own(c / "scripts", 0, kNogroup, 0775); }), "project", "T/c",
       "inside it, T/c/scripts: its group nogroup may write it" + not_private("not named as you")},
      {"a sticky folder inside", mode("docs", 01777), "project", "T/c",
       "inside it, T/c/docs: any user may write it (mode 1777)"},
      {"a FIFO any user may write", clone_with([](const fs::path& c) { fifo(c / "tools/f", 0666); }), "project", "T/c",
       "inside it, T/c/tools/f: any user may write it (mode 666)"},
      {"a socket any user may write", clone_with([](const fs::path& c) { socket_at(c / "tools/s", 0777); }), "project",
       "T/c", "inside it, T/c/tools/s: " + any777},
      {"a folder named build below the top", clone_with([](const fs::path& c) { folder(c / "scripts/build", 0777); }),
       "project", "T/c", "inside it, T/c/scripts/build: " + any777},
      {"a top-level file whose name begins with build",
       clone_with([](const fs::path& c) { program(c / "build-notes", 0666); }), "project", "T/c",
       "inside it, T/c/build-notes: any user may write it (mode 666)"},
      {"a top-level link of nobody's whose name begins with build",
       clone_with([](const fs::path& c) { link(c / "build-l", c / "docs", kNobody); }), "project", "T/c",
       "inside it, T/c/build-l: it belongs to user nobody, not to root"},
      // Left to their own check, and not followed.
      {"the build folders any user may write",
       clone_with([](const fs::path& c) {
         for (const char* d : {"build", "build/bin", "build-asan", "build-asan/x"}) ::chmod((c / d).c_str(), 0777);
         own(c / "build-asan/x/clone", kNobody, kNogroup, 0777);
       }),
       "project", "T/c", ""},
      // A link inside is resolved by the one walk (every folder and link on the way judged,
      // no trust), and must lead to an entry inside the clone (its build folders too), which
      // is judged as well; where it leads nothing yet, the folders down to it are judged.
      {"root's link inside to a folder any user may write",
       clone_with([](const fs::path& c) { link(c / "docs/l", folder(c.parent_path() / "open", 0777)); }), "project",
       "T/c", "inside it, T/c/docs/l: it leads to T/open: " + any777},
      {"root's link inside to a file of root's out of the clone",
       clone_with([](const fs::path& c) { link(c / "foundation/planted.hpp", program(c.parent_path() / "x.hpp")); }),
       "project", "T/c", "inside it, T/c/foundation/planted.hpp: it leads to T/x.hpp, out of T/c"},
      {"root's link inside to a folder of root's out of the clone",
       clone_with([](const fs::path& c) { link(c / "foundation/lib", folder(c.parent_path() / "lib")); }),
       "project", "T/c", "inside it, T/c/foundation/lib: it leads to T/lib, out of T/c"},
      {"root's link inside to the folder above the clone",
       clone_with([](const fs::path& c) { link(c / "docs/up", c.parent_path()); }), "project", "T/c",
       "inside it, T/c/docs/up: it leads to T, out of T/c"},
      {"root's link inside through a folder any user may write",
       clone_with([](const fs::path& c) {
         program(folder(folder(c.parent_path() / "open", 0777) / "d") / "x.hpp");
         link(c / "foundation/x.hpp", c.parent_path() / "open/d/x.hpp");
       }),
       "project", "T/c", "inside it, T/c/foundation/x.hpp: it leads to T/open/d/x.hpp: on its path, T/open: " + any777},
      // root's link to nobody's link (in a folder of root's) that leads back into the clone:
      // nobody could point it elsewhere at any time.
      {"root's link inside through another user's link that leads into the clone",
       clone_with([](const fs::path& c) {
         link(folder(c.parent_path() / "nb") / "evil", c / "tools", kNobody);
         link(c / "lib", c.parent_path() / "nb/evil");
       }),
       "project", "T/c", "inside it, T/c/lib: it leads to T/nb/evil: it is a link of user nobody"},
      {"root's link inside to a folder named trusted that any user may write",
       clone_with([](const fs::path& c) { link(c / "docs/l", folder(c.parent_path() / "team", 0777)); }), "project",
       "T/c", "inside it, T/c/docs/l: it leads to T/team: " + any777, false, false, {"NV_TRUSTED_FOLDERS=T/team"}},
      {"root's link inside to a file of nobody's inside",
       clone_with([](const fs::path& c) {
         folder(c / "build/x");
         link(c / "docs/l", program(c / "build/x/f", 0644, kNobody, kNogroup));
       }),
       "project", "T/c", "inside it, T/c/docs/l: it leads to T/c/build/x/f: it belongs to user nobody, not to root"},
      {"root's links inside, to a folder and a file of the clone, relative and absolute",
       clone_with([](const fs::path& c) {
         link(c / "docs/l", c / "tools");
         link(c / "docs/m", "../CMakeLists.txt");
       }),
       "project", "T/c", ""},
      {"root's links inside to nothing yet, in the clone and its build folder",
       clone_with([](const fs::path& c) {
         link(c / "docs/l", c / "nowhere");
         link(c / "compile_commands.json", c / "build/compile_commands.json");
       }),
       "project", "T/c", ""},
      {"root's link to the build folder's compile commands before the first build",
       clone_with([](const fs::path& c) {
         fs::remove_all(c / "build");
         link(c / "compile_commands.json", "build/compile_commands.json");
       }),
       "project", "T/c", ""},
      {"root's link inside to nothing yet, in a sticky folder of the build folder",
       clone_with([](const fs::path& c) {
         folder(c / "build/st", 01777);
         link(c / "lib", c / "build/st/missing.py");
       }),
       "project", "T/c", "inside it, T/c/lib: it leads to T/c/build/st/missing.py: on its path, T/c/build/st: any user "
       "may write it (mode 1777)"},
      {"root's link inside to nothing yet, out of the clone",
       clone_with([](const fs::path& c) { link(c / "docs/m", c.parent_path() / "none/x"); }), "project", "T/c",
       "inside it, T/c/docs/m: it leads to T/none/x, out of T/c"},
      {"root's link inside to nothing yet, in a folder any user may write",
       clone_with([](const fs::path& c) {
         folder(c.parent_path() / "open", 0777);
         link(c / "docs/l", c.parent_path() / "open/none");
       }),
       "project", "T/c", "inside it, T/c/docs/l: it leads to T/open/none: on its path, T/open: " + any777},
      {"root's link inside into a build folder any user may write",
       clone_with([](const fs::path& c) {
         ::chmod((c / "build").c_str(), 0777);
         link(c / "docs/l", c / "build");
       }),
       "project", "T/c", "inside it, T/c/docs/l: it leads to T/c/build: " + any777},
      {"the inside, for a kind that judges the folder alone", mode("scripts/data", 0777), "folder", "T/c", ""},
      {"a trusted clone", mode("scripts/data", 0777), "project", "T/c", "", false, false, {"NV_TRUSTED_FOLDERS=T/c"}},
      {"a clone below a trusted folder", mode("scripts/data", 0777), "project", "T/c", "", false, false,
       {"NV_TRUSTED_FOLDERS=T"}},
      // As the user whose clone it is (nobody).
      {"the user's clone, as the user",
       clone_with([](const fs::path& c) { give_all(c, kNobody, kNogroup); }),
       "project", "T/c", "", true},
      {"the user's clone with the user's compile commands link, before the first build, as the user",
       clone_with([](const fs::path& c) {
         fs::remove_all(c / "build");
         link(c / "compile_commands.json", "build/compile_commands.json");
         give_all(c, kNobody, kNogroup);
       }),
       "project", "T/c", "", true},
      {"a folder inside that the user cannot read",
       clone_with([](const fs::path& c) {
         give_all(c, kNobody, kNogroup);
         ::chmod((c / "tools").c_str(), 0300);
       }),
       "project", "T/c", "inside it, T/c/tools: it cannot be read (permission denied)", true},
  };
  run_cases(checker_, top(), acls_, cases);
}

// A file a step reads, named by the user (an observatory-code list, an EOP series), is read by
// its real path: only the links on its way are judged; it is a regular file.
TEST_F(OwnPath, InputFilesReadByTheirRealPath) {
  const auto with_link = [](uid_t uid, const char* at, const char* to) {
    return [uid, at, to](const fs::path& t) {
      clone(t / "c");
      link(t / at, t / to, uid);
    };
  };
  const std::vector<Case> cases = {
      {"a file of root's", [](const fs::path& t) { clone(t / "c"); }, "input", "T/c/docs/folders.md", ""},
      {.name = "through root's link to its folder, and \"..\"", .make = with_link(0, "s", "c/scripts"),
       .kind = "input", .path = "T/s/../tools/own_path.py", .refused = "", .real = "T/c/tools/own_path.py"},
      {.name = "through the user's own link, as the user", .make = with_link(kNobody, "s", "c/scripts"),
       .kind = "input", .path = "T/s/build.sh", .refused = "", .as_user = true, .real = "T/c/scripts/build.sh"},
      {"through another user's link to its folder", with_link(kNobody, "s", "c/scripts"), "input", "T/s/build.sh",
       "on its path, T/s: it is a link of user nobody"},
      {"another user's link as the file", with_link(kNobody, "s", "c/scripts/build.sh"), "input", "T/s",
       "it is a link of user nobody"},
      {"in a folder any user may write: the user chose it",
       [](const fs::path& t) {
         clone(t / "c");
         ::chmod((t / "c/scripts").c_str(), 0777);
       },
       "input", "T/c/scripts/build.sh", ""},
      {"a folder", [](const fs::path& t) { clone(t / "c"); }, "input", "T/c/scripts", "it is not a regular file"},
      {"nothing there", [](const fs::path& t) { clone(t / "c"); }, "input", "T/c/scripts/none.sh",
       "it does not exist"},
  };
  run_cases(checker_, top(), acls_, cases);
}

}  // namespace
