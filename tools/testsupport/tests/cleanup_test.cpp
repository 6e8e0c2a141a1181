// Tests of what a stopped test leaves: a test process stopped with TERM, INT
// or HUP deletes the users and groups it made and still dies of that signal;
// its scratch folders and the files that caught a child's streams go with
// the next process that makes one. What it no longer holds, and what its
// parent holds, stay. A test stopped by TERM and a second TERM to its group,
// or by KILL, leaves nothing after the next run.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "cleanup.hpp"
#include "temp_files.hpp"
#include "test_user.hpp"

namespace {

using testsupport::TempDir;

bool exists(const std::string& p) {
  struct stat sb {};
  return ::lstat(p.c_str(), &sb) == 0;
}

// Writes all of text to fd.
void put(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// A child that is still running when the test ends early is stopped with
// TERM, so that it deletes what it made.
struct Reaper {
  pid_t pid;
  bool reaped = false;
  ~Reaper() {
    if (reaped) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// The lines read from fd up to the line last, or, with last empty or when
// the writers died first, to its end.
std::vector<std::string> lines_until(int fd, const std::string& last = "end") {
  std::string text;
  char buf[4096];
  while (last.empty() || ("\n" + text).find("\n" + last + "\n") == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return testsupport::lines_of(text);
}

bool is_user(const std::string& name) { return ::getpwnam(name.c_str()) != nullptr; }
bool is_group(const std::string& name) { return ::getgrnam(name.c_str()) != nullptr; }

// A child process makes, as root, a user that it deletes again, then a
// scratch folder (with a file in it), a file of the kind that catches a
// child's streams, and, as root, a user and a group that holds it. It writes
// their names to the test and waits. The test then makes a group of its own
// under the name the child freed, and stops the child with the signal: the
// child's accounts go at once, the test's group stays, and the child's files
// go with the next process that makes a scratch folder.
TEST(Cleanup, ASignalRemovesWhatTheProcessMade) {
  const bool root = ::geteuid() == 0;
  // The test's own folder: a child's sweep leaves it, since its process runs.
  const TempDir mine;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(p[0]);
      try {
        std::string freed, user_name, group_name;
        if (root) {
          const testsupport::TestUser earlier;
          if (!earlier.ok()) throw std::runtime_error(earlier.problem());
          freed = earlier.name();
        }
        const TempDir dir;
        dir.write("a-file", "made\n");
        const std::string file = testsupport::detail::temp_name(".out");
        std::optional<testsupport::TestUser> user;
        std::optional<testsupport::TestGroup> group;
        if (root) {
          user.emplace();
          if (!user->ok()) throw std::runtime_error(user->problem());
          group.emplace(std::vector<std::string>{user->name()});
          if (!group->ok()) throw std::runtime_error(group->problem());
          user_name = user->name();
          group_name = group->name();
        }
        put(p[1], dir.path() + "\n" + file + "\n" + freed + "\n" + user_name + "\n" + group_name + "\nend\n");
        for (;;) ::pause();
      } catch (const std::exception& e) {
        put(p[1], std::string("error: ") + e.what() + "\n");
        ::_exit(1);
      }
    }
    Reaper child{pid};
    ::close(p[1]);
    const std::vector<std::string> got = lines_until(p[0]);
    ::close(p[0]);
    ASSERT_EQ(got.size(), 6u) << "the child said: " << (got.empty() ? std::string("nothing") : got.front());
    const std::string &dir = got[0], &file = got[1], &freed = got[2], &user = got[3], &group = got[4];
    EXPECT_TRUE(exists(dir + "/a-file")) << dir;
    EXPECT_TRUE(exists(file)) << file;
    if (root) {
      EXPECT_TRUE(is_user(user)) << user;
      EXPECT_TRUE(is_group(group)) << group;
      // Someone else's group now has the name the child once held; deleted
      // on a signal to the test, swept (marked) after a KILL.
      ASSERT_FALSE(is_group(freed)) << freed;
      testsupport::delete_group_on_signal(freed);
      const testsupport::ChildResult made = testsupport::detail::add_marked_group({}, freed);
      ASSERT_EQ(made.status, 0) << made.err;
    }

    ASSERT_EQ(::kill(pid, sig), 0);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    child.reaped = true;
    EXPECT_TRUE(WIFSIGNALED(st)) << "status " << st;
    if (WIFSIGNALED(st)) {
      EXPECT_EQ(WTERMSIG(st), sig);
    }
    if (root) {
      EXPECT_FALSE(is_user(user)) << "left: user " << user;
      EXPECT_FALSE(is_group(user)) << "left: group " << user;
      EXPECT_FALSE(is_group(group)) << "left: group " << group;
      EXPECT_TRUE(is_group(freed)) << "someone else's group was deleted: " << freed;
      if (testsupport::detail::run_account_tool("/usr/sbin/groupdel", {freed}).status == 0)
        testsupport::forget_group_on_signal(freed);
    }
    // The next process that makes a scratch folder removes what the child left.
    const testsupport::ChildResult next = testsupport::run_in_child([] { const TempDir first; });
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(exists(dir)) << "left: " << dir;
    EXPECT_FALSE(exists(file)) << "left: " << file;
    EXPECT_TRUE(exists(mine.path())) << "the parent's folder was removed: " << mine.path();
  }
}

// A child of run_in_child starts without its parent's handler; the first
// account it registers puts one in place of its own: a user it makes goes
// when it is stopped with TERM.
TEST(Cleanup, AChildOfRunInChildDeletesTheAccountsItMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: makes a user";
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // run_in_child waits for the child: the test stops it from a thread of its own.
  pid_t child = 0;
  std::string user;
  std::thread stopper([&] {
    const std::vector<std::string> got = lines_until(p[0]);
    if (got.size() == 3) {
      child = static_cast<pid_t>(std::stol(got[0]));
      user = got[1];
    }
    // Stopped also when it said something else, so that run_in_child returns.
    if (child > 0) ::kill(child, SIGTERM);
  });
  const testsupport::ChildResult r = testsupport::run_in_child([&] {
    ::close(p[0]);
    const testsupport::TestUser made;
    put(p[1], std::to_string(::getpid()) + "\n" + (made.ok() ? made.name() : made.problem()) + "\nend\n");
    ::close(p[1]);
    for (;;) ::pause();
  });
  ::close(p[1]);
  stopper.join();
  ::close(p[0]);
  ASSERT_FALSE(user.empty()) << r.err;
  EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status << ": " << r.err;
  EXPECT_FALSE(is_user(user)) << "left: user " << user;
  EXPECT_FALSE(is_group(user)) << "left: group " << user;
}

// What a test does, in a process of its own: a scratch folder with a file, a
// run in a child (the files that catch its streams, a scratch folder of the
// child's), a program run, and as root a user. The names of the folders and
// of the child's stream files, and the users, are written to report as they
// are made ("path ...", "user ..."). With hold, the child says "ready" and
// waits, everything held.
void one_round(int report, bool hold) {
  const auto say = [report](const std::string& line) { put(report, line + "\n"); };
  const TempDir dir;
  say("path " + dir.path());
  dir.write("a-file", "made\n");
  std::optional<testsupport::TestUser> user;
  if (::geteuid() == 0) {
    user.emplace();
    if (!user->ok()) throw std::runtime_error(user->problem());
    say("user " + user->name());
  }
  const testsupport::ChildResult r = testsupport::run_in_child([&] {
    const TempDir inner;
    say("path " + inner.path());
    for (const char* fd : {"/proc/self/fd/1", "/proc/self/fd/2"}) {
      char buf[4096];
      const ssize_t n = ::readlink(fd, buf, sizeof buf);
      if (n > 0) say("path " + std::string(buf, static_cast<std::size_t>(n)));
    }
    if (!hold) return;
    say("ready");
    for (;;) ::pause();
  });
  if (r.status != 0) throw std::runtime_error("a run in a child failed: " + r.err);
  const testsupport::ChildResult prog = testsupport::run_program("/bin/sh", {"-c", "exit 0"});
  if (prog.status != 0) throw std::runtime_error("a program run failed: " + prog.err);
}

// How a run of the test is started and stopped.
enum class Run {
  stop_twice,  // rounds without end; TERM to it, and to its group 20 ms later
  kill_held,   // one round that holds everything; KILL to its group
  ordinary,    // one round, then its end
};

// Of the processes pids: the entries of /tmp of the test support's names
// that are the user's, and the accounts, as "path ..." and "user ...".
std::vector<std::string> leftovers(const std::set<pid_t>& pids) {
  std::vector<std::string> found;
  if (DIR* d = ::opendir("/tmp")) {
    while (const dirent* e = ::readdir(d)) {
      const std::string path = std::string("/tmp/") + e->d_name;
      struct stat sb {};
      const auto pid = testsupport::detail::temp_entry_pid(e->d_name);
      if (pid && pids.count(*pid) != 0 && ::lstat(path.c_str(), &sb) == 0 && sb.st_uid == ::geteuid())
        found.push_back("path " + path);
    }
    ::closedir(d);
  }
  for (const char* file : {"/etc/passwd", "/etc/group"}) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      const std::string name = line.substr(0, line.find(':'));
      std::optional<pid_t> pid = testsupport::detail::test_name_pid(name, 'u');
      if (!pid) pid = testsupport::detail::test_name_pid(name, 'g');
      if (pid && pids.count(*pid) != 0) found.push_back("user " + name);
    }
  }
  return found;
}

// Runs the test's rounds in a child, in a process group of its own, and
// stops it as run says (after delay, for stop_twice); waits until every
// process of the run has ended, its deleting programs too (this process is
// their subreaper), adding each to pids. Returns the lines the run
// reported, and "status N" for how it ended (128 + the signal).
std::vector<std::string> run_test(Run run, std::chrono::milliseconds delay, std::set<pid_t>& pids) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return {"error: pipe"};
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // Out of its parent's group: ended with its parent all the same, never left running alone.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
    ::close(p[0]);
    try {
      if (run == Run::stop_twice) {
        put(p[1], "started\n");
        for (;;) one_round(p[1], false);
      }
      one_round(p[1], run == Run::kill_held);
    } catch (const std::exception& e) {
      put(p[1], std::string("error: ") + e.what() + "\n");
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  ::setpgid(pid, pid);
  std::vector<std::string> lines;
  if (run != Run::ordinary) {
    lines = lines_until(p[0], run == Run::stop_twice ? "started" : "ready");
    if (run == Run::stop_twice) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::kill(-pid, SIGTERM);
    } else {
      ::kill(-pid, SIGKILL);
    }
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  pids.insert(pid);
  for (;;) {
    const pid_t ended = ::waitpid(-1, nullptr, 0);
    if (ended > 0) pids.insert(ended);
    if (ended < 0 && errno != EINTR) break;
  }
  for (const std::string& line : lines_until(p[0], "")) lines.push_back(line);
  ::close(p[0]);
  lines.push_back("status " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)));
  return lines;
}

// TERM to a test and to its group 20 ms later (a second ^C, timeout), at
// different moments of its work, then KILL to the group of a run that holds
// everything: after the next ordinary run of the test nothing of theirs is
// left, neither what they said they made nor any entry or account of the
// support's names with the pid of one of their processes. Those are
// children of a process that reaps them all, so that each has ended before
// the next run.
TEST(Cleanup, StoppedRunsLeaveNothingAfterTheNextRun) {
  const testsupport::ChildResult r = testsupport::run_in_child([] {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) _exit(3);
    std::set<pid_t> pids;
    std::vector<std::string> theirs;
    for (const int ms : {0, 1, 3, 8, 15, 30, 60})
      for (const std::string& line : run_test(Run::stop_twice, std::chrono::milliseconds(ms), pids))
        theirs.push_back(line);
    for (const std::string& line : run_test(Run::kill_held, {}, pids)) theirs.push_back(line);
    for (const std::string& left : leftovers(pids)) theirs.push_back(left);
    for (const std::string& line : theirs) std::printf("%s\n", line.c_str());
    std::set<pid_t> next_pids;
    for (const std::string& line : run_test(Run::ordinary, {}, next_pids))
      if (line.rfind("error: ", 0) == 0 || line.rfind("status ", 0) == 0) std::printf("next %s\n", line.c_str());
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = testsupport::lines_of(r.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "next status 0"), lines.end()) << r.out;
  int paths = 0, kills = 0;
  for (const std::string& line : lines) {
    if (line.rfind("error: ", 0) == 0 || line.rfind("next error: ", 0) == 0) ADD_FAILURE() << line;
    if (line == "status " + std::to_string(128 + SIGKILL)) ++kills;
    if (line.rfind("path ", 0) == 0) {
      ++paths;
      EXPECT_FALSE(exists(line.substr(5))) << "left: " << line;
    }
    if (line.rfind("user ", 0) == 0) {
      EXPECT_FALSE(is_user(line.substr(5))) << "left: " << line;
      EXPECT_FALSE(is_group(line.substr(5))) << "left: group " << line;
    }
  }
  EXPECT_EQ(kills, 1) << r.out;
  EXPECT_GT(paths, 0) << r.out;
}

}  // namespace
