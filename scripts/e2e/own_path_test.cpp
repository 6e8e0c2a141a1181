// The one check of who may change what the scripts run, build or write into: is_users_own of
// scripts/deps.sh (tools/own_path.py), run as the scripts run it, on folder trees made for
// each case. Every folder from / down is owned by root or the user and writable by no other
// user, mode bits and ACL entries (through their mask) alike; a sticky folder may lie above;
// links on the way are the user's or root's and are followed; programs are regular files no
// other user may write; a data folder may be shared, but not reached through another user's
// link or under a folder others may write; folders it makes are no other user's to write;
// NV_TRUSTED_FOLDERS names trusted folders. Run as root, with "nobody" as the other user, and
// as an ordinary user (nobody, with a group of its own) in a home of its own.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "script_files.hpp"
#include "temp_files.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;  // holds nobody and other system users
// A group no user is in, nor named: as nobody's private group.
constexpr gid_t kPrivate = 54321;

// ACL entry tags and the "no id" of the kernel's extended-attribute layout.
enum : std::uint16_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20 };
constexpr std::uint32_t kNoId = 0xffffffffu;
struct AclEntry {
  std::uint16_t tag, perm;
  std::uint32_t id;
};

// Sets an ACL (access, or default for a folder) as setfacl would.
::testing::AssertionResult set_acl(const fs::path& p, const std::vector<AclEntry>& entries, bool default_acl = false) {
  std::string raw(4, '\0');
  const std::uint32_t version = 2;
  std::memcpy(raw.data(), &version, 4);
  for (const auto& e : entries) {
    char b[8];
    std::memcpy(b, &e.tag, 2);
    std::memcpy(b + 2, &e.perm, 2);
    std::memcpy(b + 4, &e.id, 4);
    raw.append(b, 8);
  }
  const char* name = default_acl ? "system.posix_acl_default" : "system.posix_acl_access";
  if (::setxattr(p.c_str(), name, raw.data(), raw.size(), 0) != 0)
    return ::testing::AssertionFailure() << "setxattr " << p << ": " << std::strerror(errno);
  return ::testing::AssertionSuccess();
}
// An ACL of mode 0755 (or 0775) plus the named entries and a mask.
std::vector<AclEntry> acl_with(std::vector<AclEntry> named, std::uint16_t mask, std::uint16_t group = 5) {
  std::vector<AclEntry> e{{kUserObj, 7, kNoId}};
  for (const auto& n : named)
    if (n.tag == kUser) e.push_back(n);
  e.push_back({kGroupObj, group, kNoId});
  for (const auto& n : named)
    if (n.tag == kGroup) e.push_back(n);
  e.push_back({kMask, mask, kNoId});
  e.push_back({kOther, 5, kNoId});
  return e;
}

bool has_acl(const fs::path& p, const char* name) { return ::getxattr(p.c_str(), name, nullptr, 0) >= 0; }

void own(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  ::lchown(p.c_str(), uid, gid);
  if (!fs::is_symlink(fs::symlink_status(p))) ::chmod(p.c_str(), mode);
}
fs::path folder(const fs::path& p, mode_t mode = 0755, uid_t uid = 0, gid_t gid = 0) {
  fs::create_directories(p);
  own(p, uid, gid, mode);
  return p;
}
fs::path program(const fs::path& p, mode_t mode = 0755, uid_t uid = 0, gid_t gid = 0) {
  testsupport::write_script(p, "#!/bin/sh\nexit 0\n");
  own(p, uid, gid, mode);
  return p;
}
fs::path link(const fs::path& at, const fs::path& to, uid_t uid = 0) {
  fs::create_directories(at.parent_path());
  fs::create_directory_symlink(to, at);
  ::lchown(at.c_str(), uid, uid == 0 ? 0 : kNogroup);
  return at;
}

// deps.sh and the check's tool, copied where any user may read them: the check runs as the
// scripts run it, by the user the case names.
struct Checker {
  TempDir lib{0755};
  Checker() {
    for (const char* f : {"scripts/deps.sh", "tools/own_path.py"}) {
      const fs::path to = fs::path(lib.path()) / f;
      fs::create_directories(to.parent_path());
      fs::copy_file(fs::path(NV_SOURCE_DIR) / f, to);
      ::chmod(to.c_str(), 0644);
    }
  }
  // is_users_own KIND PATH in folder cwd, as root or as nobody with its private group under
  // umask 002.
  ChildResult check(const std::string& kind, const std::string& path, bool as_nobody,
                    const std::vector<std::string>& vars = {}, const std::string& cwd = "/") const {
    const std::string deps = lib.path() + "/scripts/deps.sh";
    return testsupport::run_in_child([&] {
      if (::chdir(cwd.c_str()) != 0) std::_Exit(125);
      for (const auto& v : vars) ::putenv(const_cast<char*>(v.c_str()));
      if (as_nobody) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kPrivate) != 0 || ::setuid(kNobody) != 0) std::_Exit(126);
        ::umask(002);
      } else {
        ::umask(0);
      }
      const char* argv[] = {"bash", "-c", ". \"$0\"; is_users_own \"$1\" \"$2\"", deps.c_str(), kind.c_str(),
                            path.c_str(), nullptr};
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
    if (getgrgid(kPrivate) != nullptr) GTEST_SKIP() << "group " << kPrivate << " is in use";
    // Whether the file system takes ACLs (a case needing them would otherwise fail falsely).
    const fs::path probe = folder(fs::path(top_.path()) / "probe");
    acls_ = set_acl(probe, acl_with({}, 5));
    fs::remove(probe);
  }
  TempDir top_{0755};
  bool acls_ = false;
  Checker checker_;
};

// One case: a tree made under T (the test's folder, root's, 0755), the path checked, as whom,
// and the reason it is refused for ("": the user's own). "T" in a path or reason stands for
// the test's folder.
struct Case {
  std::string name;
  std::function<void(const fs::path& t)> make;
  const char* kind;
  std::string path;
  std::string refused;  // the whole reason, or its start when it ends with "..."
  bool as_nobody = false;
  bool needs_acl = false;
  std::vector<std::string> vars = {};
};

std::string with_t(std::string s, const std::string& t) {
  for (std::size_t at = 0; (at = s.find("T/", at)) != std::string::npos;) {
    if (at == 0 || s[at - 1] == ' ' || s[at - 1] == '=' || s[at - 1] == ':') {
      s.replace(at, 1, t);
      at += t.size();
    } else {
      at += 2;
    }
  }
  return s;
}

void run_cases(const Checker& checker, const fs::path& top, bool acls, const std::vector<Case>& cases) {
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
    const ChildResult r = checker.check(c.kind, with_t(c.path, t.string()), c.as_nobody, vars);
    std::string want = with_t(c.refused, t.string());
    if (want.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
        EXPECT_EQ(r.out.substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << r.out;
      else
        EXPECT_EQ(r.out, want + "\n");
    }
    EXPECT_EQ(r.err, "");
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
       "folder", "T/team/mine", "on its path, T/team: its group nogroup may write it and holds other users (..."},
      {"the team folder named trusted",
       [](const fs::path& t) {
         folder(t / "team/mine", 0775, 0, kNogroup);
         own(t / "team", kNobody, kNogroup, 02775);
       },
       "folder", "T/team/mine", "", false, false, {"NV_TRUSTED_FOLDERS=/nonexistent:T/team"}},
      {"another folder named trusted",
       [](const fs::path& t) {
         folder(t / "team/mine");
         own(t / "team", 0, kNogroup, 02775);
       },
       "folder", "T/team/mine", "on its path, T/team: its group nogroup may write it and holds other users (...",
       false, false, {"NV_TRUSTED_FOLDERS=T/team/mine"}},
      {"a trusted folder not named by its absolute path", [](const fs::path& t) { folder(t / "a"); }, "folder", "T/a",
       "NV_TRUSTED_FOLDERS=team: team is not an absolute path", false, false, {"NV_TRUSTED_FOLDERS=team"}},
      {"group-writable, the group holding no other user", [](const fs::path& t) { folder(t / "a", 0775); }, "folder",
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
  run_cases(checker_, top_.path(), acls_, cases);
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
       "folder", "T/a", "its ACL lets group nogroup write it (group:nogroup:rwx), which holds other users (...", false,
       true},
      {"a named group entry with write, the group holding no other user",
       [](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kGroup, 7, kPrivate}}, 7))); },
       "folder", "T/a", "", false, true},
      {"the owning group's entry with write behind a mask without",
       [](const fs::path& t) {
         ASSERT_TRUE(set_acl(folder(t / "a", 0755, 0, kNogroup), acl_with({{kUser, 5, kNobody}}, 5, 7)));
       },
       "folder", "T/a", "", false, true},
      {"the owning group's entry with write, the group holding other users",
       [](const fs::path& t) {
         ASSERT_TRUE(set_acl(folder(t / "a", 0755, 0, kNogroup), acl_with({{kUser, 5, kNobody}}, 7, 7)));
       },
       "folder", "T/a", "its group nogroup may write it and holds other users (...", false, true},
      {"a program with a named entry of another user with write",
       [](const fs::path& t) {
         ASSERT_TRUE(set_acl(program(t / "bin/tool"), acl_with({{kUser, 7, kNobody}}, 7)));
       },
       "program", "T/bin/tool", "its ACL lets user nobody write it (user:nobody:rwx)", false, true},
  };
  run_cases(checker_, top_.path(), acls_, cases);
}

// Links on the way: another user's is refused; the user's or root's is followed, and where it
// leads is checked as any path is.
TEST_F(OwnPath, LinksOnTheWay) {
  const std::vector<Case> cases = {
      {"another user's link as the folder",
       [](const fs::path& t) { link(t / "l", folder(t / "real"), kNobody); }, "folder", "T/l",
       "it is a link of user nobody"},
      {"another user's link above",
       [](const fs::path& t) { link(t / "l", folder(t / "real/b").parent_path(), kNobody); }, "folder", "T/l/b",
       "on its path, T/l: it is a link of user nobody"},
      {"root's link to a folder of root's", [](const fs::path& t) { link(t / "l", folder(t / "x/real")); }, "folder",
       "T/l", ""},
      {"root's relative link, with .. on the way",
       [](const fs::path& t) {
         folder(t / "x/real");
         folder(t / "y");
         link(t / "y/l", "../x/real");
       },
       "folder", "T/y/l/../real", ""},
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
  run_cases(checker_, top_.path(), acls_, cases);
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
       "its group nogroup may write it and holds other users (..."},
      {"a program in a folder any user may write",
       [](const fs::path& t) {
         program(t / "bin/tool");
         own(t / "bin", 0, 0, 0777);
       },
       "program", "T/bin/tool", "on its path, T/bin: any user may write it (mode 777)"},
      {"a folder under a program's name", [](const fs::path& t) { folder(t / "bin/tool"); }, "program", "T/bin/tool",
       "it is not a regular file"},
      {"root's link to root's program", [](const fs::path& t) { link(t / "bin/tool", program(t / "real/tool")); },
       "program", "T/bin/tool", ""},
      {"a team's data folder, another user's, any user may write",
       [](const fs::path& t) { folder(t / "share/data", 0777, kNobody, kNogroup); }, "data", "T/share/data", ""},
      {"a data folder under a folder any user may write",
       [](const fs::path& t) {
         folder(t / "share/data");
         own(t / "share", 0, 0, 0777);
       },
       "data", "T/share/data", "on its path, T/share: any user may write it (mode 777)"},
      {"a data folder under a trusted team folder",
       [](const fs::path& t) {
         folder(t / "share/data", 02775, kNobody, kNogroup);
         own(t / "share", kNobody, kNogroup, 02775);
       },
       "data", "T/share/data", "", false, false, {"NV_TRUSTED_FOLDERS=T/share"}},
  };
  run_cases(checker_, top_.path(), acls_, cases);
}

// As an ordinary user with a private group, under umask 002: a clone in its home, whatever
// the home's usual mode, and in a folder of its own inside the sticky /tmp, is its own; a
// home another user's group may write is not.
TEST_F(OwnPath, AnOrdinaryUsersHomeAndTemporaryFolder) {
  std::vector<Case> cases;
  for (const mode_t m : {0700, 0750, 0755, 0775}) {
    cases.push_back({"a clone in a home of mode " + std::to_string(m >> 6) + std::to_string((m >> 3) & 7) +
                         std::to_string(m & 7),
                     [m](const fs::path& t) {
                       folder(t / "home/user/clone/build", 0775, kNobody, kPrivate);
                       own(t / "home/user/clone", kNobody, kPrivate, 0775);
                       own(t / "home/user", kNobody, kPrivate, m);
                     },
                     "folder", "T/home/user/clone/build", "", true});
  }
  cases.push_back({"a home its shared primary group may write",
                   [](const fs::path& t) {
                     folder(t / "home/user/clone", 0755, kNobody, kPrivate);
                     own(t / "home/user", kNobody, kNogroup, 0775);
                   },
                   "folder", "T/home/user/clone",
                   "on its path, T/home/user: its group nogroup may write it and holds other users (...", true});
  cases.push_back({"a folder of root's", [](const fs::path& t) { folder(t / "a"); }, "folder", "T/a", "", true});
  run_cases(checker_, top_.path(), acls_, cases);

  // In the system's shared temporary folder, a folder of the user's own.
  TempDir tmp;
  own(tmp.path(), kNobody, kPrivate, 0700);
  folder(fs::path(tmp.path()) / "clone/build", 0775, kNobody, kPrivate);
  for (const char* kind : {"folder", "make"}) {
    const ChildResult r = checker_.check(kind, tmp.path() + "/clone/build", true);
    EXPECT_EQ(r.status, 0) << kind << ": " << r.out << r.err;
  }
}

// The folders the scripts make are writable by no other user whatever the umask (0 here),
// with no ACL inherited from their parent's default ACL; a folder whose default ACL would
// let another user write what is made in it is refused to build in.
TEST_F(OwnPath, FoldersMadeAreNoOtherUsersToWrite) {
  const fs::path t = folder(fs::path(top_.path()) / "made");
  ASSERT_TRUE(acls_) << "the test folder's file system takes no ACLs";
  ASSERT_TRUE(set_acl(t, acl_with({{kUser, 7, kNobody}}, 7), true));
  ChildResult r = checker_.check("make", (t / "new build/b").string(), false);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const fs::path& d : {t / "new build", t / "new build/b"}) {
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
    EXPECT_FALSE(has_acl(d, "system.posix_acl_access")) << d;
    EXPECT_FALSE(has_acl(d, "system.posix_acl_default")) << d;
  }
  r = checker_.check("make", t.string(), false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "its default ACL gives what is made in it: its ACL lets user nobody write it (user:nobody:rwx)\n");
  // The same folder is yet the user's own, as a place to read from.
  r = checker_.check("folder", t.string(), false);
  EXPECT_EQ(r.status, 0) << r.out;
  // A data folder made under a path of the user's own.
  r = checker_.check("data-make", (t / "new data").string(), false);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_directory(t / "new data"));
  // Nothing is made under a folder another user may write.
  const fs::path open = folder(fs::path(top_.path()) / "open", 0777);
  r = checker_.check("make", (open / "b").string(), false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "on its path, " + open.string() + ": any user may write it (mode 777)\n");
  EXPECT_FALSE(fs::exists(open / "b"));
}

// A relative path is taken from the folder the script runs in, whose own path counts too.
TEST_F(OwnPath, RelativePathsFromTheCurrentFolder) {
  const fs::path open = folder(fs::path(top_.path()) / "open/here/b");
  own(open.parent_path().parent_path(), 0, 0, 0777);
  const struct {
    std::string cwd, path;
    std::string said;
  } cases[] = {
      {top_.path(), "open/here/b", "on its path, " + top_.path() + "/open: any user may write it (mode 777)\n"},
      {(open.parent_path()).string(), "b", "on its path, " + top_.path() + "/open: any user may write it (mode 777)\n"},
      {top_.path(), "./open/../open/here", "on its path, " + top_.path() + "/open: any user may write it (mode 777)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd + " " + c.path);
    const ChildResult r = checker_.check("folder", c.path, false, {}, c.cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.said);
  }
  own(open.parent_path().parent_path(), 0, 0, 0755);
  const ChildResult r = checker_.check("folder", "b", false, {}, open.parent_path().string());
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
