// Tests of the clean-up on a signal: a test process stopped with TERM, INT or
// HUP removes its scratch folders, the files that caught a child's streams,
// and the users and groups it made, and still dies of that signal. What it
// no longer holds, and what its parent holds, stay.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "cleanup.hpp"
#include "temp_files.hpp"
#include "test_user.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

bool exists(const std::string& p) {
  struct stat sb {};
  return ::lstat(p.c_str(), &sb) == 0;
}

// Writes all of text to fd.
void put(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// A child that is still running when the test ends early is stopped with
// TERM, so that it removes what it made.
struct Reaper {
  pid_t pid;
  bool reaped = false;
  ~Reaper() {
    if (reaped) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// The lines read from fd up to the line "end" (or to its end, when the
// writer died first).
std::vector<std::string> lines_until_end(int fd) {
  std::string text;
  char buf[4096];
  while (text.find("end\n") == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

// A child process makes a scratch folder (with a file in it), a file of the
// kind that catches a child's streams, and, as root, a user and a group that
// holds it; it also made a scratch folder and removed it again. It writes
// their names to the test and waits. The test then makes a folder of its own
// where the removed one was, and stops the child with the signal.
TEST(Cleanup, ASignalRemovesWhatTheProcessMade) {
  const bool root = ::geteuid() == 0;
  // The test's own folder: the child inherits its registration, not its ownership.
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
        std::string removed;
        {
          const TempDir earlier;
          removed = earlier.path();
        }
        const TempDir dir;
        dir.write("a-file", "made\n");
        const std::string file = testsupport::detail::temp_name(".out");
        std::optional<testsupport::TestUser> user;
        std::optional<testsupport::TestGroup> group;
        std::string user_name, group_name;
        if (root) {
          user.emplace();
          if (!user->ok()) throw std::runtime_error(user->problem());
          group.emplace(std::vector<std::string>{user->name()});
          if (!group->ok()) throw std::runtime_error(group->problem());
          user_name = user->name();
          group_name = group->name();
        }
        put(p[1], dir.path() + "\n" + file + "\n" + removed + "\n" + user_name + "\n" + group_name + "\nend\n");
        for (;;) ::pause();
      } catch (const std::exception& e) {
        put(p[1], std::string("error: ") + e.what() + "\n");
        ::_exit(1);
      }
    }
    Reaper child{pid};
    ::close(p[1]);
    const std::vector<std::string> got = lines_until_end(p[0]);
    ::close(p[0]);
    ASSERT_EQ(got.size(), 6u) << "the child said: " << (got.empty() ? std::string("nothing") : got.front());
    const std::string &dir = got[0], &file = got[1], &removed = got[2], &user = got[3], &group = got[4];
    EXPECT_TRUE(exists(dir + "/a-file")) << dir;
    EXPECT_TRUE(exists(file)) << file;
    if (root) {
      EXPECT_NE(::getpwnam(user.c_str()), nullptr) << user;
      EXPECT_NE(::getgrnam(group.c_str()), nullptr) << group;
    }
    // Someone else's folder now has the name the child once held.
    ASSERT_EQ(::mkdir(removed.c_str(), 0700), 0) << removed << ": " << std::strerror(errno);
    std::ofstream(removed + "/theirs") << "kept\n";

    ASSERT_EQ(::kill(pid, sig), 0);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    child.reaped = true;
    EXPECT_TRUE(WIFSIGNALED(st)) << "status " << st;
    if (WIFSIGNALED(st)) {
      EXPECT_EQ(WTERMSIG(st), sig);
    }

    EXPECT_FALSE(exists(dir)) << "left: " << dir;
    EXPECT_FALSE(exists(file)) << "left: " << file;
    EXPECT_EQ(testsupport::slurp(removed + "/theirs"), "kept\n") << removed;
    EXPECT_TRUE(exists(mine.path())) << "the parent's folder was removed: " << mine.path();
    if (root) {
      EXPECT_EQ(::getpwnam(user.c_str()), nullptr) << "left: user " << user;
      EXPECT_EQ(::getgrnam(user.c_str()), nullptr) << "left: group " << user;
      EXPECT_EQ(::getgrnam(group.c_str()), nullptr) << "left: group " << group;
    }
    // What the test itself made goes (and so does anything the child left).
    std::error_code ec;
    for (const auto& left : {dir, removed}) fs::remove_all(left, ec);
    ::unlink(file.c_str());
    if (root) {
      if (::getpwnam(user.c_str()) != nullptr) testsupport::detail::run_account_tool("/usr/sbin/userdel", {"-f", user});
      for (const auto& g : {user, group})
        if (::getgrnam(g.c_str()) != nullptr) testsupport::detail::run_account_tool("/usr/sbin/groupdel", {"-f", g});
    }
  }
}

// A child of run_in_child starts without its parent's handler; the first
// thing it registers puts one in place of its own: a scratch folder it makes
// goes when it is stopped with TERM.
TEST(Cleanup, AChildOfRunInChildRemovesWhatItMade) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // run_in_child waits for the child: the test stops it from a thread of its own.
  pid_t child = 0;
  std::string dir;
  std::thread stopper([&] {
    const std::vector<std::string> got = lines_until_end(p[0]);
    if (got.size() == 3) {
      child = static_cast<pid_t>(std::stol(got[0]));
      dir = got[1];
    }
    // Stopped also when it said something else, so that run_in_child returns.
    if (child > 0) ::kill(child, SIGTERM);
  });
  const testsupport::ChildResult r = testsupport::run_in_child([&] {
    ::close(p[0]);
    const TempDir made;
    put(p[1], std::to_string(::getpid()) + "\n" + made.path() + "\nend\n");
    ::close(p[1]);
    for (;;) ::pause();
  });
  ::close(p[1]);
  stopper.join();
  ::close(p[0]);
  ASSERT_FALSE(dir.empty()) << r.err;
  EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status << ": " << r.err;
  EXPECT_FALSE(exists(dir)) << "left: " << dir;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
