// test_user.hpp - test support: a user and groups made for one test, with
// names of their own, removed at the end of the test and when it is stopped
// with TERM, INT or HUP (cleanup.hpp).
//
// A user is nvt<pid>u<n> and a group nvt<pid>g<n>: pid is the test process's,
// n counts in the process, and a name some user or group already has is
// skipped, so two test processes never meet and no lock is needed. The user
// is marked by its comment field, "qird test user", and has a private group
// of its name, no home (/nonexistent, never made) and no login shell. Each
// group, the private one too, is marked by its password in /etc/gshadow,
// "!qird test group" (locked: no password opens it).
//
// Leftovers of a test process that ended without removing them (killed with
// SIGKILL, say) are removed by the first TestUser or TestGroup a later
// process makes, when their process no longer runs: users of that shape whose
// comment is exactly the mark, and groups nvt<pid>g<n> and nvt<pid>u<n> (the
// latter left without a user of their name) whose password is exactly the
// mark and that are no user's primary group. A user or group of that shape
// without the mark is someone's own and is left alone.
//
// Making users and groups needs root: for anyone else ok() is false and
// problem() says "needs root"; the test decides to skip or fail.
#pragma once

#include <grp.h>
#include <gshadow.h>
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "cleanup.hpp"

namespace testsupport {

inline constexpr const char* kTestUserMark = "qird test user";
inline constexpr const char* kTestGroupMark = "!qird test group";

namespace detail {

// Runs one of the account tools (a full path) with args, in a fixed small
// environment, so that a test's own settings (LD_PRELOAD, a language) do
// not reach it, and in a process group of its own, so that a signal to the
// test's group (^C, timeout) does not stop it with an account file half
// written. The result holds its exit status and messages.
inline ChildResult run_account_tool(const std::string& program, const std::vector<std::string>& args) {
  std::fflush(nullptr);
  const std::string out = temp_name(".out"), err = temp_name(".err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    redirect(out, err);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char lang[] = "LC_ALL=C";
    char* env[] = {path, lang, nullptr};
    ::execve(program.c_str(), argv.data(), env);
    cannot_start("cannot start", program);
  }
  if (pid < 0) {
    drop_temp(out);
    drop_temp(err);
    ChildResult r;
    r.err = "cannot fork";
    return r;
  }
  return collect(pid, out, err);
}

inline std::string tool_failure(const std::string& what, const ChildResult& r) {
  std::string why = what + " failed (";
  why += r.signal != 0 ? "signal " + std::to_string(r.signal) : "status " + std::to_string(r.status);
  why += ")";
  std::string err = r.err;
  while (!err.empty() && err.back() == '\n') err.pop_back();
  if (!err.empty()) why += ": " + err;
  return why;
}

// The pid of a name made here, nvt<pid><kind><n> (both numbers written as
// to_string writes them), or nullopt for any other name.
inline std::optional<pid_t> test_name_pid(const std::string& name, char kind) {
  std::size_t end = 0, last = 0;
  if (name.rfind("nvt", 0) != 0) return std::nullopt;
  const std::optional<int> pid = number_at(name, 3, end);
  if (!pid || *pid == 0 || end >= name.size() || name[end] != kind || !number_at(name, end + 1, last) ||
      last != name.size())
    return std::nullopt;
  return *pid;
}

struct AccountState {
  std::mutex mutex;
  pid_t swept = 0;             // the process that removed the leftovers
  std::atomic<unsigned> n{0};  // the last number given in this process
};
inline AccountState account_state;

// Whether the group name has the mark of a group made here.
inline bool group_marked(const std::string& name) {
  const sgrp* sg = ::getsgnam(name.c_str());
  return sg != nullptr && sg->sg_passwd != nullptr && std::string(sg->sg_passwd) == kTestGroupMark;
}

// Makes the group name, marked, with groupadd and the arguments before it.
inline ChildResult add_marked_group(std::vector<std::string> args, const std::string& name) {
  args.insert(args.end(), {"--password", kTestGroupMark, name});
  return run_account_tool("/usr/sbin/groupadd", args);
}

// Removes the leftovers of ended test processes, once per process.
inline void sweep_test_accounts() {
  const std::lock_guard<std::mutex> lock(account_state.mutex);
  if (account_state.swept == ::getpid()) return;
  account_state.swept = ::getpid();
  std::vector<std::pair<std::string, gid_t>> users;  // name, primary group
  if (std::FILE* f = std::fopen("/etc/passwd", "re")) {
    while (const passwd* pw = ::fgetpwent(f)) {
      const auto pid = test_name_pid(pw->pw_name, 'u');
      if (pid && pw->pw_gecos != nullptr && std::string(pw->pw_gecos) == kTestUserMark && test_process_gone(*pid))
        users.emplace_back(pw->pw_name, pw->pw_gid);
    }
    std::fclose(f);
  }
  // Groups by their entries in /etc/gshadow, where the mark is.
  std::vector<std::string> groups, private_groups;
  if (std::FILE* f = std::fopen("/etc/gshadow", "re")) {
    while (const sgrp* sg = ::fgetsgent(f)) {
      if (sg->sg_passwd == nullptr || std::string(sg->sg_passwd) != kTestGroupMark) continue;
      if (const auto pid = test_name_pid(sg->sg_namp, 'g'); pid && test_process_gone(*pid))
        groups.emplace_back(sg->sg_namp);
      if (const auto pid = test_name_pid(sg->sg_namp, 'u'); pid && test_process_gone(*pid))
        private_groups.emplace_back(sg->sg_namp);
    }
    std::fclose(f);
  }
  for (const auto& [name, gid] : users) {
    run_account_tool("/usr/sbin/userdel", {"-f", name});
    // Its private group, where userdel kept it.
    const group* gr = ::getgrnam(name.c_str());
    if (gr != nullptr && gr->gr_gid == gid && group_marked(name))
      run_account_tool("/usr/sbin/groupdel", {"-f", name});
  }
  // Without -f: a group that is some user's primary group is not one a
  // TestGroup made, and stays.
  for (const auto& name : groups) run_account_tool("/usr/sbin/groupdel", {name});
  // A test user's private group left without its user (its process stopped
  // between the two). While a user of that name remains the group is that
  // user's; groupdel without -f keeps a group that is some user's primary one.
  for (const auto& name : private_groups)
    if (::getpwnam(name.c_str()) == nullptr) run_account_tool("/usr/sbin/groupdel", {name});
}

// A name of this process's own that no user or group has.
inline std::string new_test_name(char kind) {
  for (;;) {
    const std::string name = "nvt" + std::to_string(::getpid()) + kind + std::to_string(++account_state.n);
    if (::getpwnam(name.c_str()) == nullptr && ::getgrnam(name.c_str()) == nullptr) return name;
  }
}

inline std::string needs_root(const char* what) {
  return std::string("needs root: only root may make ") + what + " (running as uid " + std::to_string(::geteuid()) +
         ")";
}

// What TestUser and TestGroup share: the name, what went wrong, and the
// removal at the end. The group of the name goes, and first the user of the
// name where there is one (with_user); what could not be removed stays
// registered, so that a signal later tries again.
class TestAccount {
 public:
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }
  gid_t gid() const { return gid_; }
  const std::string& name() const { return name_; }

 protected:
  TestAccount(const char* what, bool with_user) : what_(what), with_user_(with_user) {}
  ~TestAccount() {
    if (!name_.empty()) remove();
  }

  // Removes whatever of the user and group was made.
  void remove() {
    const bool gone = (!with_user_ || ::getpwnam(name_.c_str()) == nullptr || removed_by("userdel")) &&
                      (::getgrnam(name_.c_str()) == nullptr || removed_by("groupdel"));
    if (!gone) return;
    if (with_user_) forget_user_on_signal(name_);
    forget_group_on_signal(name_);
  }

  std::string name_;
  std::string problem_;
  bool ok_ = false;
  gid_t gid_ = static_cast<gid_t>(-1);

 private:
  // Runs tool -f name_; says why on standard error when it failed.
  bool removed_by(const char* tool) const {
    const ChildResult r = run_account_tool(std::string("/usr/sbin/") + tool, {"-f", name_});
    if (r.status == 0) return true;
    std::fprintf(stderr, "%s: %s\n", what_, tool_failure(std::string(tool) + " " + name_, r).c_str());
    return false;
  }

  const char* what_;  // the class, in messages
  bool with_user_;
};

}  // namespace detail

// TestUser - a user made for the test (useradd) with a private group of its
// name (groupadd, marked). ok() false when it could not be made, problem()
// says why.
class TestUser : public detail::TestAccount {
 public:
  TestUser() : TestAccount("TestUser", true) {
    if (::geteuid() != 0) {
      problem_ = detail::needs_root("a user");
      return;
    }
    detail::sweep_test_accounts();
    name_ = detail::new_test_name('u');
    delete_user_on_signal(name_);
    delete_group_on_signal(name_);
    ChildResult r = detail::add_marked_group({}, name_);
    if (r.status != 0) {
      problem_ = detail::tool_failure("groupadd " + name_, r);
      remove();
      return;
    }
    r = detail::run_account_tool("/usr/sbin/useradd",
                                 {"--gid", name_, "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                  "/usr/sbin/nologin", "--comment", kTestUserMark, "--no-log-init", name_});
    const passwd* pw = ::getpwnam(name_.c_str());
    if (r.status != 0 || pw == nullptr) {
      problem_ = detail::tool_failure("useradd " + name_, r);
      remove();
      return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    ok_ = true;
  }

  uid_t uid() const { return uid_; }

 private:
  uid_t uid_ = static_cast<uid_t>(-1);
};

// TestGroup - a group made for the test (groupadd, marked) with the given
// members (user names) and administrator (in /etc/gshadow); with gid, a
// second group entry of that group id (groupadd -o -g). ok() false when it
// could not be made, problem() says why.
class TestGroup : public detail::TestAccount {
 public:
  explicit TestGroup(std::vector<std::string> members = {}, std::string admin = "",
                     std::optional<gid_t> gid = std::nullopt)
      : TestAccount("TestGroup", false) {
    if (::geteuid() != 0) {
      problem_ = detail::needs_root("a group");
      return;
    }
    detail::sweep_test_accounts();
    name_ = detail::new_test_name('g');
    delete_group_on_signal(name_);
    std::vector<std::string> add;
    if (gid) add = {"-o", "-g", std::to_string(*gid)};
    ChildResult r = detail::add_marked_group(add, name_);
    if (r.status != 0) {
      problem_ = detail::tool_failure("groupadd " + name_, r);
      remove();
      return;
    }
    if (!members.empty()) {
      std::string list;
      for (const auto& m : members) list += (list.empty() ? "" : ",") + m;
      r = detail::run_account_tool("/usr/bin/gpasswd", {"-M", list, name_});
      if (r.status != 0) {
        problem_ = detail::tool_failure("gpasswd -M " + list + " " + name_, r);
        remove();
        return;
      }
    }
    if (!admin.empty()) {
      r = detail::run_account_tool("/usr/bin/gpasswd", {"-A", admin, name_});
      if (r.status != 0) {
        problem_ = detail::tool_failure("gpasswd -A " + admin + " " + name_, r);
        remove();
        return;
      }
    }
    const group* gr = ::getgrnam(name_.c_str());
    if (gr == nullptr) {
      problem_ = "groupadd " + name_ + " ended well, but the group has no entry";
      remove();
      return;
    }
    gid_ = gr->gr_gid;
    ok_ = true;
  }
};

}  // namespace testsupport
