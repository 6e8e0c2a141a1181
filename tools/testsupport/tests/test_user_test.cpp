// Tests of the users and groups made for a test: their names and entries as
// the account files hold them, their removal at the end, the leftovers of
// ended test processes removed (and nothing else), and what happens without
// root.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "cleanup.hpp"
#include "test_user.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TestGroup;
using testsupport::TestUser;

// The line of an account file (/etc/passwd, /etc/group, /etc/gshadow) for
// name, "" when it has none.
std::string entry(const char* file, const std::string& name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return line;
  return "";
}

// The group entries of gid, by name.
std::vector<std::string> groups_of(gid_t gid) {
  std::vector<std::string> names;
  std::ifstream in("/etc/group");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ':');) f.push_back(x);
    if (f.size() >= 3 && f[2] == std::to_string(gid)) names.push_back(f[0]);
  }
  return names;
}

ChildResult tool(const std::string& program, const std::vector<std::string>& args) {
  return testsupport::detail::run_account_tool(program, args);
}

TEST(TestUser, AUserAndGroupsOfTheTestsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: makes users and groups";
  const std::string pid = std::to_string(::getpid());
  std::string user, group, second;
  gid_t private_gid = 0;
  {
    const TestUser u;
    ASSERT_TRUE(u.ok()) << u.problem();
    user = u.name();
    EXPECT_TRUE(std::regex_match(user, std::regex("nvt" + pid + "u[1-9][0-9]*"))) << user;
    EXPECT_LE(user.size(), 32u);
    EXPECT_EQ(entry("/etc/passwd", user), user + ":x:" + std::to_string(u.uid()) + ":" + std::to_string(u.gid()) +
                                              ":qird test user:/nonexistent:/usr/sbin/nologin");
    // Its private group: named as the user, its primary group, the only entry of that gid, marked.
    private_gid = u.gid();
    EXPECT_EQ(entry("/etc/group", user), user + ":x:" + std::to_string(u.gid()) + ":");
    EXPECT_EQ(entry("/etc/gshadow", user), user + ":!qird test group::");
    EXPECT_EQ(groups_of(u.gid()), std::vector<std::string>{user});

    const TestGroup g({u.name(), "nobody"}, "nobody");
    ASSERT_TRUE(g.ok()) << g.problem();
    group = g.name();
    EXPECT_TRUE(std::regex_match(group, std::regex("nvt" + pid + "g[1-9][0-9]*"))) << group;
    EXPECT_EQ(entry("/etc/group", group), group + ":x:" + std::to_string(g.gid()) + ":" + user + ",nobody");
    EXPECT_EQ(entry("/etc/gshadow", group), group + ":!qird test group:nobody:" + user + ",nobody");

    const TestGroup same_gid({"nobody"}, "", u.gid());
    ASSERT_TRUE(same_gid.ok()) << same_gid.problem();
    second = same_gid.name();
    EXPECT_EQ(same_gid.gid(), u.gid());
    EXPECT_EQ(groups_of(u.gid()), (std::vector<std::string>{user, second}));
    EXPECT_EQ(entry("/etc/group", second), second + ":x:" + std::to_string(u.gid()) + ":nobody");
    EXPECT_EQ(entry("/etc/gshadow", second), second + ":!qird test group::nobody");
  }
  for (const auto& name : {user, group, second}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entry("/etc/passwd", name), "");
    EXPECT_EQ(entry("/etc/group", name), "");
    EXPECT_EQ(entry("/etc/gshadow", name), "");
  }
  EXPECT_EQ(groups_of(private_gid), std::vector<std::string>{});
}

// A name some user or group already has is never taken: a group made after
// the leftovers were removed, of the shape of this process's next user name
// (someone's), is skipped and left as it was.
TEST(TestUser, ANameTakenIsSkipped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: makes users and groups";
  const ChildResult r = testsupport::run_in_child([] {
    const TestGroup first;
    if (!first.ok()) _exit(4);
    const std::string next =
        "nvt" + std::to_string(::getpid()) + "u" + std::to_string(testsupport::detail::account_state.n + 1);
    testsupport::delete_group_on_signal(next);
    if (tool("/usr/sbin/groupadd", {next}).status != 0) _exit(3);
    {
      const TestUser u;
      std::printf("%s %d %s\n", u.name().c_str(), u.ok() ? 1 : 0, u.problem().c_str());
    }
    std::printf("%s\n", entry("/etc/group", next).empty() ? "gone" : "kept");
    if (tool("/usr/sbin/groupdel", {next}).status == 0) testsupport::forget_group_on_signal(next);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream out(r.out);
  std::string name, kept;
  int ok = 0;
  out >> name >> ok >> kept;
  EXPECT_EQ(ok, 1) << r.out;
  EXPECT_TRUE(std::regex_match(name, std::regex("nvt[0-9]+u[0-9]+"))) << r.out;
  EXPECT_EQ(kept, "kept") << r.out;
}

// Users and groups of the shape of the test's own: those of an ended process
// go at the first TestUser of a later process, a user and a group only with
// their marks, a user's private group also when its user is gone; those of a
// running process (pid 1), a user or group without the mark, and a group
// that is some user's primary group, stay.
TEST(TestUser, LeftoversOfEndedProcessesGo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: makes users and groups";
  const pid_t dead = testsupport::ended_pid();
  const std::string d = std::to_string(dead);
  const std::string mark = "!qird test group";
  struct Case {
    const char* what;
    std::string name;
    bool user;             // a user (with a private group), else a group
    const char* comment;   // the user's
    std::string password;  // the group's in /etc/gshadow ("": groupadd's own)
    bool stays;
    std::string primary = "";  // the user's primary group, else a private group of its name
  };
  const std::vector<Case> cases{
      {"a marked user of an ended process", "nvt" + d + "u1", true, "qird test user", mark, false},
      {"a user of an ended process, not marked", "nvt" + d + "u2", true, "qird test user, or not", "", true},
      {"a marked user of a running process", "nvt1u" + d, true, "qird test user", mark, true},
      {"a marked user, a pid with a leading zero", "nvt0" + d + "u3", true, "qird test user", mark, true},
      {"a group of an ended process", "nvt" + d + "g1", false, "", mark, false},
      {"a group of an ended process, not marked", "nvt" + d + "g3", false, "", "", true},
      {"a group of an ended process, marked otherwise", "nvt" + d + "g4", false, "", mark + " too", true},
      {"a group of a running process", "nvt1g" + d, false, "", mark, true},
      {"a group of another shape", "nvt" + d + "g1x", false, "", mark, true},
      {"a user's private group left alone, its process ended", "nvt" + d + "u4", false, "", mark, false},
      {"a user's private group left alone, not marked", "nvt" + d + "u6", false, "", "", true},
      {"a user's private group left alone, its process running", "nvt1u" + d + "0", false, "", mark, true},
      {"a group of an ended process that is a user's primary group", "nvt" + d + "g2", false, "", mark, true},
      {"a user of that primary group, not marked", "nvt" + d + "u5", true, "someone", "", true, "nvt" + d + "g2"},
  };
  // Made here, removed here at the end, and on a signal.
  struct Made {
    std::vector<Case> cases;
    ~Made() {
      for (const auto& c : cases) {
        if (c.user && ::getpwnam(c.name.c_str()) != nullptr) tool("/usr/sbin/userdel", {"-f", c.name});
        if (::getgrnam(c.name.c_str()) != nullptr) tool("/usr/sbin/groupdel", {"-f", c.name});
        testsupport::forget_user_on_signal(c.name);
        testsupport::forget_group_on_signal(c.name);
      }
    }
  } made;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::getpwnam(c.name.c_str()), nullptr) << c.name << " is a user of this machine";
    ASSERT_EQ(::getgrnam(c.name.c_str()), nullptr) << c.name << " is a group of this machine";
    if (c.user) testsupport::delete_user_on_signal(c.name);
    testsupport::delete_group_on_signal(c.name);
    made.cases.push_back(c);
    // A user's private group first, as TestUser makes it. A group that a later case's user
    // takes as primary group gets its mark once that user is there: until then, another
    // test process's sweep may take it for a leftover.
    const bool primary_of_later =
        std::any_of(cases.begin(), cases.end(), [&](const Case& o) { return o.primary == c.name; });
    if (c.primary.empty()) {
      const ChildResult r =
          tool("/usr/sbin/groupadd", c.password.empty() || primary_of_later
                                         ? std::vector<std::string>{c.name}
                                         : std::vector<std::string>{"--password", c.password, c.name});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    if (c.user) {
      const ChildResult r = tool("/usr/sbin/useradd", {"--gid", c.primary.empty() ? c.name : c.primary,
                                                       "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                                       "/usr/sbin/nologin", "--comment", c.comment, "--no-log-init",
                                                       c.name});
      ASSERT_EQ(r.status, 0) << r.err;
      if (!c.primary.empty()) {
        const auto of = std::find_if(cases.begin(), cases.end(), [&](const Case& o) { return o.name == c.primary; });
        const ChildResult m = tool("/usr/sbin/groupmod", {"--password", of->password, c.primary});
        ASSERT_EQ(m.status, 0) << m.err;
      }
    }
  }
  // A new process: its first TestUser removes the leftovers.
  const ChildResult r = testsupport::run_in_child([] {
    const TestUser u;
    if (!u.ok()) std::printf("%s\n", u.problem().c_str());
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.user) {
      EXPECT_EQ(entry("/etc/passwd", c.name) != "", c.stays) << c.name;
    }
    if (!c.primary.empty()) continue;  // the user has no group of its name
    // A user's private group goes with it.
    EXPECT_EQ(entry("/etc/group", c.name) != "", c.stays) << c.name;
    EXPECT_EQ(entry("/etc/gshadow", c.name) != "", c.stays) << c.name;
  }
}

// Without root, nothing is made and the problem says so; as root, that is
// checked in a child that has become the ordinary user nobody.
TEST(TestUser, WithoutRootNothingIsMade) {
  const ChildResult r = testsupport::run_in_child([] {
    if (!testsupport::become_ordinary_user()) _exit(3);
    const TestUser u;
    const TestGroup g;
    std::printf("%d %d %s|%s|%s|%s\n", u.ok() ? 1 : 0, g.ok() ? 1 : 0, u.name().c_str(), g.name().c_str(),
                u.problem().c_str(), g.problem().c_str());
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("0 0 \\|\\|needs root: [^|]+\\|needs root: [^|]+\n"))) << r.out;
}

}  // namespace
