// The one check of who may change what the scripts run, build or write into: is_users_own of
// scripts/deps.sh (tools/own_path.py), run as the scripts run it, on folder trees made for
// each case. Every folder from / down is owned by root or the user and writable by no other
// user, mode bits and ACL entries (through their mask) alike; a sticky folder may lie above;
// links on the way are the user's or root's and are followed; a last "." or ".." ends on the
// folder checked; the real path checked is what the check hands back (OWN_PATH); a group's
// write counts as the user's own only where the group can be shown to hold no other user;
// programs are regular files no other user may write; a data folder may be shared, but not
// reached through another user's link or under a folder others may write; folders it makes
// are no other user's to write, and the owner's whatever the umask; NV_TRUSTED_FOLDERS names
// trusted folders, for data and the project's folder only. Run as root, with "nobody" as the
// other user, and as an ordinary user (nobody, with a private group) in a home of its own.
// Every folder and file handed to nobody is made with an explicit mode: the test holds under
// any umask of the test command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

#include "child_process.hpp"
#include "script_files.hpp"
#include "temp_files.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;  // holds nobody and other system users
// A group id without a group entry: who is in it cannot be shown.
constexpr gid_t kNoEntry = 4343;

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

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void own(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  ::lchown(p.c_str(), uid, gid);
  if (!fs::is_symlink(fs::symlink_status(p))) ::chmod(p.c_str(), mode);
}
// Makes each missing folder of p root's, of mode 0755 whatever the umask.
void make_dirs(const fs::path& p) {
  fs::path at;
  for (const auto& part : p) {
    at /= part;
    if (::mkdir(at.c_str(), 0755) == 0) ::chmod(at.c_str(), 0755);
  }
}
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

// A group made for the test (groupadd) and removed at its end; admin: a user who
// administers it (gpasswd -A). One named as an existing group is used as it is, and kept.
// A name not of this process's own (shared_name) is held under a lock that every run of the
// test takes for it, so that runs of several builds at once neither make it twice nor remove
// it under each other.
class TestGroup {
 public:
  explicit TestGroup(const std::string& name, const std::string& admin = "", bool shared_name = false)
      : name_(name) {
    if (shared_name) {
      lock_ = ::open(kLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
        problem_ = std::string("cannot lock ") + kLock + ": " + std::strerror(errno);
        return;
      }
    }
    if (const group* g = ::getgrnam(name.c_str())) {
      gid_ = g->gr_gid;
      if (!admin.empty()) problem_ = "group " + name + " is in use";
      return;
    }
    ChildResult r = testsupport::run_program("/usr/sbin/groupadd", {name});
    if (r.status != 0) {
      problem_ = "groupadd " + name + ": " + r.out + r.err;
      return;
    }
    made_ = true;
    const group* g = ::getgrnam(name.c_str());
    if (g == nullptr) {
      problem_ = "groupadd made no group " + name;
      return;
    }
    gid_ = g->gr_gid;
    if (!admin.empty()) {
      r = testsupport::run_program("/usr/bin/gpasswd", {"-A", admin, name});
      if (r.status != 0) problem_ = "gpasswd -A " + admin + " " + name + ": " + r.out + r.err;
    }
  }
  ~TestGroup() {
    if (made_) testsupport::run_program("/usr/sbin/groupdel", {name_});
    if (lock_ >= 0) ::close(lock_);
  }
  TestGroup(const TestGroup&) = delete;
  TestGroup& operator=(const TestGroup&) = delete;
  ::testing::AssertionResult ready() const {
    if (problem_.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problem_;
  }
  const std::string& name() const { return name_; }
  gid_t gid() const { return gid_; }

 private:
  static constexpr const char* kLock = "/run/nv_own_path_test.lock";
  std::string name_;
  gid_t gid_ = 0;
  bool made_ = false;
  int lock_ = -1;
  std::string problem_;
};

// A name for a group of this test process's own.
std::string group_name_of_own(const char* what) { return std::string("nvown") + what + std::to_string(::getpid()); }

// Who runs the check: root under umask 0, or nobody with the group given (by default under
// umask 002, as an ordinary user with a private group).
struct As {
  bool nobody = false;
  gid_t gid = kNogroup;
  mode_t umask = 0;
};
As as_nobody(gid_t gid, mode_t umask = 002) { return As{true, gid, umask}; }

// deps.sh and the check's tool, copied where any user may read them: the check runs as the
// scripts run it, by the user the case names. With them, the library that makes the listing
// of users fail (preloaded through LD_PRELOAD).
struct Checker {
  TempDir lib{0755};
  std::string shim;
  Checker() {
    for (const char* f : {"scripts/deps.sh", "tools/own_path.py"}) {
      const fs::path to = fs::path(lib.path()) / f;
      make_dirs(to.parent_path());
      fs::copy_file(fs::path(NV_SOURCE_DIR) / f, to);
      ::chmod(to.c_str(), 0644);
    }
#ifdef NV_NO_USER_LIST_SHIM
    shim = lib.copy(NV_NO_USER_LIST_SHIM, "no_user_list_shim.so");
#endif
  }
  // is_users_own KIND PATH in folder cwd, as the user as says; prints OWN_PATH when it
  // succeeds, else OWN_WHY, and ends with its status.
  ChildResult check(const std::string& kind, const std::string& path, const As& as,
                    const std::vector<std::string>& vars = {}, const std::string& cwd = "/") const {
    const std::string deps = lib.path() + "/scripts/deps.sh";
    return testsupport::run_in_child([&] {
      if (::chdir(cwd.c_str()) != 0) std::_Exit(125);
      for (const auto& v : vars) ::putenv(const_cast<char*>(v.c_str()));
      if (as.nobody) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(as.gid) != 0 || ::setuid(kNobody) != 0) std::_Exit(126);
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

// One case: a tree made under T (the test's folder, root's, 0755), the path checked, as whom,
// and the reason it is refused for ("": the user's own, and then the check hands back real,
// by default the path itself). "T" in a path or reason stands for the test's folder.
struct Case {
  std::string name;
  std::function<void(const fs::path& t)> make;
  const char* kind;
  std::string path;
  std::string refused;  // the whole reason, or its start when it ends with "..."
  bool as_nobody = false;
  bool needs_acl = false;
  std::vector<std::string> vars = {};
  std::string real = "";
};

// s with each "T" that starts a path (at the start, or after a blank, "=" or ":", and
// followed by "/" or the end) replaced by t.
std::string with_t(std::string s, const std::string& t) {
  for (std::size_t at = 0; (at = s.find('T', at)) != std::string::npos;) {
    const bool starts = at == 0 || s[at - 1] == ' ' || s[at - 1] == '=' || s[at - 1] == ':';
    const bool ends = at + 1 == s.size() || s[at + 1] == '/';
    if (starts && ends) {
      s.replace(at, 1, t);
      at += t.size();
    } else {
      ++at;
    }
  }
  return s;
}

// Runs the cases; as_nobody ones as nobody in group nobodys_group under umask 002.
void run_cases(const Checker& checker, const fs::path& top, bool acls, const std::vector<Case>& cases,
               gid_t nobodys_group = kNogroup) {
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
                                        c.as_nobody ? as_nobody(nobodys_group) : As{}, vars);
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
       .path = "T/home/data/.", .refused = "", .as_nobody = true, .real = "T/home/data"},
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
       "folder", "T/a", "its ACL lets group nogroup write it (group:nogroup:rwx), which holds other users (...", false,
       true},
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
       "folder", "T/a", "its group nogroup may write it and holds other users (...", false, true},
      {"a program with a named entry of another user with write",
       [](const fs::path& t) {
         ASSERT_TRUE(set_acl(program(t / "bin/tool"), acl_with({{kUser, 7, kNobody}}, 7)));
       },
       "program", "T/bin/tool", "its ACL lets user nobody write it (user:nobody:rwx)", false, true},
  };
  run_cases(checker_, top(), acls_, cases);
}

// A group's write counts as the user's own only where the group can be shown to hold no
// other user than root and the user: a group without an entry, one another user administers
// and one whose users cannot be listed count as another user. Root checks here; root's
// private group (named root) needs no listing of users.
TEST_F(OwnPath, GroupsThatMayWrite) {
  const TestGroup plain(group_name_of_own("p"));
  const TestGroup administered(group_name_of_own("a"), "nobody");
  ASSERT_TRUE(plain.ready());
  ASSERT_TRUE(administered.ready());
  const gid_t p = plain.gid(), a = administered.gid();
  const std::string pn = plain.name(), an = administered.name();
  const std::vector<Case> cases = {
      {"a group without an entry, by its mode bits", [](const fs::path& t) { folder(t / "a", 0770, 0, kNoEntry); },
       "folder", "T/a", "its group 4343 may write it and has no group entry"},
      {"a group without an entry, on a folder above",
       [](const fs::path& t) {
         folder(t / "a/b");
         own(t / "a", 0, kNoEntry, 0775);
       },
       "folder", "T/a/b", "on its path, T/a: its group 4343 may write it and has no group entry"},
      {"a group without an entry, by a named ACL entry",
       [](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kGroup, 7, kNoEntry}}, 7))); },
       "folder", "T/a", "its ACL lets group 4343 write it (group:4343:rwx), which has no group entry", false, true},
      {"a group without an entry, by the owning group's ACL entry",
       [](const fs::path& t) {
         ASSERT_TRUE(set_acl(folder(t / "a", 0755, 0, kNoEntry), acl_with({{kUser, 5, kNobody}}, 7, 7)));
       },
       "folder", "T/a", "its group 4343 may write it and has no group entry", false, true},
      {"a program a group without an entry may write",
       [](const fs::path& t) { program(t / "tool", 0775, 0, kNoEntry); }, "program", "T/tool",
       "its group 4343 may write it and has no group entry"},
      {"a group of no other user, listed in full", [p](const fs::path& t) { folder(t / "a", 0775, 0, p); }, "folder",
       "T/a", ""},
      {"a group another user administers", [a](const fs::path& t) { folder(t / "a", 0775, 0, a); }, "folder", "T/a",
       "its group " + an + " may write it and user nobody administers it (/etc/gshadow)"},
      {"a group another user administers, by a named ACL entry",
       [a](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kGroup, 7, a}}, 7))); }, "folder",
       "T/a", "its ACL lets group " + an + " write it (group:" + an + ":rwx), which user nobody administers" +
                  " (/etc/gshadow)",
       false, true},
  };
  run_cases(checker_, top(), acls_, cases);

  // Where the listing of users fails (a directory service may turn it off), only the user's
  // private group is known to hold no other user.
#ifndef NV_NO_USER_LIST_SHIM
  FAIL() << "built without NV_NO_USER_LIST_SHIM, the library that makes the listing of users fail";
#else
  const std::string unlisted = "LD_PRELOAD=" + checker_.shim;
  const std::vector<Case> without_listing = {
      {"a root:nogroup folder, the users listed", [](const fs::path& t) { folder(t / "a", 0775, 0, kNogroup); },
       "folder", "T/a", "its group nogroup may write it and holds other users (..."},
      {"a root:nogroup folder, the users not listed", [](const fs::path& t) { folder(t / "a", 0775, 0, kNogroup); },
       "folder", "T/a", "its group nogroup may write it and its users cannot be listed in full", false, false,
       {unlisted}},
      {"a group of no other user, the users not listed", [p](const fs::path& t) { folder(t / "a", 0775, 0, p); },
       "folder", "T/a", "its group " + pn + " may write it and its users cannot be listed in full", false, false,
       {unlisted}},
      {"a group of no other user by a named ACL entry, the users not listed",
       [p](const fs::path& t) { ASSERT_TRUE(set_acl(folder(t / "a"), acl_with({{kGroup, 7, p}}, 7))); }, "folder",
       "T/a", "its ACL lets group " + pn + " write it (group:" + pn + ":rwx), whose users cannot be listed in full",
       false, true, {unlisted}},
      {"root's private group, the users not listed", [](const fs::path& t) { folder(t / "a", 0775); }, "folder", "T/a",
       "", false, false, {unlisted}},
  };
  run_cases(checker_, top(), acls_, without_listing);
#endif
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
       "its group nogroup may write it and holds other users (..."},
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
      {"a data folder under a folder any user may write",
       [](const fs::path& t) {
         folder(t / "share/data");
         own(t / "share", 0, 0, 0777);
       },
       "data", "T/share/data", "on its path, T/share: any user may write it (mode 777)"},
  };
  run_cases(checker_, top(), acls_, cases);
}

// NV_TRUSTED_FOLDERS widens where data may be written and which clone the project may be,
// never where a program is compiled or run; each entry is resolved as a path is, and one
// reached through another user's link fails the check.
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
    folder(t / "theirs/data", 0777, kNobody, kNogroup);
    own(t / "theirs", kNobody, kNogroup, 0755);
    link(t / "tl", t / "theirs", kNobody);
  };
  std::vector<Case> cases = {
      {"a team's clone named trusted, as the project", team, "project", "T/team/mine", "", false, false, {trust_team}},
      {"a data folder under a trusted team folder", team, "data", "T/team/mine", "", false, false, {trust_team}},
      {"a data folder to make under a trusted team folder", team, "data-make", "T/team/mine/new", "", false, false,
       {trust_team}},
      {"the team's clone, not trusted", team, "project", "T/team/mine", refused_team},
      {"a folder below a folder named trusted", team, "project", "T/team/mine",
       "on its path, T/team: it belongs to user nobody, not to root", false, false, {"NV_TRUSTED_FOLDERS=T/team/mine"}},
      {"a trusted folder not named by its absolute path", [](const fs::path& t) { folder(t / "a"); }, "project",
       "T/a", "NV_TRUSTED_FOLDERS=team: team is not an absolute path", false, false, {"NV_TRUSTED_FOLDERS=team"}},
      {"an entry not absolute, for a kind that does not heed trust", [](const fs::path& t) { folder(t / "a"); },
       "folder", "T/a", "", false, false, {"NV_TRUSTED_FOLDERS=team"}},
      {"an entry through another user's link",
       theirs, "data", "T/theirs/data", "NV_TRUSTED_FOLDERS: T/tl: it is a link of user nobody", false, false,
       {"NV_TRUSTED_FOLDERS=T/tl"}},
      {"an entry through another user's link, as the project", theirs, "project", "T/theirs/clone",
       "NV_TRUSTED_FOLDERS: T/tl: it is a link of user nobody", false, false, {"NV_TRUSTED_FOLDERS=T/tl"}},
      {"an entry with another user's link on its path", theirs, "data", "T/theirs/data",
       "NV_TRUSTED_FOLDERS: T/tl/data: on its path, T/tl: it is a link of user nobody", false, false,
       {"NV_TRUSTED_FOLDERS=T/tl/data"}},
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
       "project", "T/team/mine", "", false, false,
       {"NV_TRUSTED_FOLDERS=T/open/../team"}},
  };
  // Where a program is compiled or run, trust is not heeded.
  for (const char* kind : {"folder", "make", "tmp"})
    cases.push_back({std::string("a trusted team folder, as ") + kind, team, kind, "T/team/mine", refused_team, false,
                     false, {trust_team}});
  cases.push_back({"a program in a trusted team folder", team, "program", "T/team/mine/tool", refused_team, false,
                   false, {trust_team}});
  run_cases(checker_, top(), acls_, cases);
}

// As an ordinary user with a private group (named as the user), under umask 002: a clone in
// its home, whatever the home's usual mode, and in a folder of its own inside the sticky
// /tmp, is its own; it cannot read /etc/gshadow, and its private group stands on its group
// entry alone, even where users cannot be listed. A home another user's group may write, or
// a group without an entry, is not.
TEST_F(OwnPath, AnOrdinaryUsersHomeAndTemporaryFolder) {
  const TestGroup private_group("nobody", "", true);
  ASSERT_TRUE(private_group.ready());
  const gid_t g = private_group.gid();
  std::vector<Case> cases;
  for (const mode_t m : {0700, 0750, 0755, 0775}) {
    cases.push_back({"a clone in a home of mode " + std::to_string(m >> 6) + std::to_string((m >> 3) & 7) +
                         std::to_string(m & 7),
                     [m, g](const fs::path& t) {
                       folder(t / "home/user/clone/build", 0775, kNobody, g);
                       own(t / "home/user/clone", kNobody, g, 0775);
                       own(t / "home/user", kNobody, g, m);
                     },
                     "folder", "T/home/user/clone/build", "", true});
  }
  cases.push_back({"a home its shared primary group may write",
                   [g](const fs::path& t) {
                     folder(t / "home/user/clone", 0755, kNobody, g);
                     own(t / "home/user", kNobody, kNogroup, 0775);
                   },
                   "folder", "T/home/user/clone",
                   "on its path, T/home/user: its group nogroup may write it and holds other users (...", true});
  cases.push_back({"a home a group without an entry may write",
                   [g](const fs::path& t) {
                     folder(t / "home/user/clone", 0755, kNobody, g);
                     own(t / "home/user", kNobody, kNoEntry, 0775);
                   },
                   "folder", "T/home/user/clone",
                   "on its path, T/home/user: its group 4343 may write it and has no group entry", true});
  cases.push_back({"a folder of root's", [](const fs::path& t) { folder(t / "a"); }, "folder", "T/a", "", true});
#ifdef NV_NO_USER_LIST_SHIM
  cases.push_back({"a clone in a home of mode 775, the users not listed",
                   [g](const fs::path& t) {
                     folder(t / "home/user/clone", 0775, kNobody, g);
                     own(t / "home/user", kNobody, g, 0775);
                   },
                   "folder", "T/home/user/clone", "", true, false, {"LD_PRELOAD=" + checker_.shim}});
#endif
  run_cases(checker_, top(), acls_, cases, g);

  // In the system's shared temporary folder, a folder of the user's own.
  TempDir tmp;
  own(tmp.path(), kNobody, g, 0700);
  const fs::path build = folder(fs::canonical(tmp.path()) / "clone/build", 0775, kNobody, g);
  for (const char* kind : {"folder", "make"}) {
    const ChildResult r = checker_.check(kind, tmp.path() + "/clone/build", as_nobody(g));
    EXPECT_EQ(r.status, 0) << kind << ": " << r.out << r.err;
    EXPECT_EQ(r.out, build.string() + "\n") << kind;
  }
}

// The folders the scripts make are writable by no other user whatever the umask (0 here),
// with no ACL inherited from their parent's default ACL; a folder whose default ACL would
// let another user write what is made in it is refused to build in.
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
  // The same folder is yet the user's own, as a place to read from.
  r = checker_.check("folder", t.string(), As{});
  EXPECT_EQ(r.status, 0) << r.out;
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
      const ChildResult r = checker_.check("make", made.string(), As{nobody, kNogroup, u.umask});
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

}  // namespace
