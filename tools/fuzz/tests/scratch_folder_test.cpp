// scratch_folder_test - a fuzz harness's scratch folder is gone however the
// harness ends: a normal end, an exit, an abort (a value out of its range, a
// reader's exit with a status it may not end with), a crash, and the signals
// that end a process run from a terminal or by timeout; where an end leaves
// it (KILL, SIGUSR1), the next harness in the same TMPDIR removes it. The
// harness is the replay of tests/scratch_probe_fuzz.cpp, with TMPDIR a
// folder of the test's own; what the scratch folder links to outside it
// stays. An ended harness's scratch folder goes at every start, and folders
// of TMPDIR that only look like one stay. Many files and nested folders go
// too, and the name of a scratch folder renamed away is left to the new
// folder that took it. In a build with the sanitizers, their reports too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_files.hpp"

extern char** environ;

namespace {

struct Ended {
  int status = -1;  // exit status, -1 when a signal ended it
  int signal = 0;   // the signal that ended it
  std::string err;  // its standard error
};

// Runs the probe's replay on the input file in, in the folder cwd, with
// TMPDIR set to tmpdir; with send != 0, sends that signal once the probe
// says it is waiting.
Ended run_probe(const std::string& in, const std::string& tmpdir, const std::string& cwd, int send) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.emplace_back(*e);
  env_text.push_back("TMPDIR=" + tmpdir);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = NV_SCRATCH_PROBE, input = in;
  char* argv[] = {program.data(), input.data(), nullptr};
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // The ends under test, as a terminal or timeout would send them: the
    // dispositions this test may have inherited (ignored, blocked) do not pass on.
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGABRT, SIGSEGV}) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (::dup2(pipe_fds[1], STDERR_FILENO) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Ended r;
  bool sent = send == 0;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.err.append(buf, static_cast<std::size_t>(n));
    if (!sent && r.err.find("probe: waiting\n") != std::string::npos) {
      ::kill(pid, send);
      sent = true;
    }
  }
  ::close(pipe_fds[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

TEST(FuzzScratchFolder, RemovedWhateverEndsTheHarness) {
  // How the harness is expected to end.
  enum class End {
    exits,        // with the exit status given
    signalled,    // by the signal given
    report,       // with a sanitizer's exit status: not 0, no signal
    report_or_0,  // so, or at a normal end where the sanitizer goes on after its report
  };
  struct Case {
    const char* name;
    const char* input;
    int send;   // signal sent while the input runs, or 0
    End end;
    int value;  // the exit status or the signal expected
    bool sanitizers_only;
    bool moved = false;  // the probe renamed the scratch folder away and took its name
    bool left = false;   // the end leaves the scratch folder: the next harness removes it
  };
  const Case cases[] = {
      {"normal end", "end", 0, End::exits, 0, false},
      {"exit outside a reader", "exit", 0, End::exits, 3, false},
      {"a value out of its range", "oracle", 0, End::signalled, SIGABRT, false},
      {"a reader's exit with a status it may not end with", "status", 0, End::signalled, SIGABRT, false},
      // Under AddressSanitizer its report of the crash ends the harness instead.
      {"a crash", "segv", 0, testsupport::kAddressSanitizer ? End::report : End::signalled, SIGSEGV, false},
      {"SIGTERM", "wait", SIGTERM, End::signalled, SIGTERM, false},
      {"SIGINT (timeout -s INT, ^C)", "wait", SIGINT, End::signalled, SIGINT, false},
      {"SIGHUP", "wait", SIGHUP, End::signalled, SIGHUP, false},
      {"SIGQUIT", "wait", SIGQUIT, End::signalled, SIGQUIT, false},
      // libFuzzer's graceful stop ends through _Exit (status 0), as its
      // timeout and memory limits do; here the signal's default action.
      {"SIGUSR1", "wait", SIGUSR1, End::signalled, SIGUSR1, false, false, true},
      {"SIGKILL", "wait", SIGKILL, End::signalled, SIGKILL, false, false, true},
      // More names than one read of a listing holds, in nested folders.
      {"many files and folders, a normal end", "many end", 0, End::exits, 0, false},
      {"many files and folders, SIGTERM", "many wait", SIGTERM, End::signalled, SIGTERM, false},
      {"renamed away, a new folder under its name, an exit", "moved exit", 0, End::exits, 3, false, true},
      {"renamed away, a new folder under its name, SIGTERM", "moved wait", SIGTERM, End::signalled, SIGTERM, false,
       true},
      // The build with the sanitizers (NV_SANITIZE) has both or neither. An
      // UndefinedBehaviorSanitizer report ends the harness under
      // UBSAN_OPTIONS=halt_on_error=1 (the test command's), else it goes on.
      {"an AddressSanitizer report", "heap", 0, End::report, 0, true},
      {"an UndefinedBehaviorSanitizer report", "overflow", 0, End::report_or_0, 0, true},
  };
  for (const Case& c : cases) {
    if (c.sanitizers_only && !testsupport::kAddressSanitizer) continue;
    SCOPED_TRACE(c.name);
    const testsupport::TempDir top;
    const std::string tmp = top.path() + "/tmp", keep = top.path() + "/keep";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(keep.c_str(), 0700), 0);
    const std::string kept = top.write("keep/file", "not the harness's");
    // An ended harness's scratch folder, with a file, a folder and a link out.
    const std::string dead = "nvfuzz" + std::to_string(testsupport::ended_pid()) + "-";
    const std::string ended = tmp + "/" + dead + "Ab12Cd";
    ASSERT_EQ(::mkdir(ended.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((ended + "/folder").c_str(), 0700), 0);
    top.write("tmp/" + dead + "Ab12Cd/folder/file", "left");
    ASSERT_EQ(::symlink("../../keep", (ended + "/link").c_str()), 0);
    // Named as a scratch folder is, but not an ended harness's own: another
    // shape, a running process's (pid 1), a leading zero, a file, a link,
    // and (as root) another user's folder.
    std::vector<std::string> look_alikes = {"nvfuzzAAAAAA", "nvfuzz1-AAAAAA", "nvfuzz0" + dead.substr(6) + "AAAAAA",
                                            dead + "BBBBBB", dead + "CCCCCC"};
    for (const std::string& name : {look_alikes[0], look_alikes[1], look_alikes[2]})
      ASSERT_EQ(::mkdir((tmp + "/" + name).c_str(), 0700), 0);
    const std::string theirs = top.write("tmp/" + look_alikes[0] + "/file", "someone's");
    top.write("tmp/" + look_alikes[3], "someone's");
    ASSERT_EQ(::symlink("../keep", (tmp + "/" + look_alikes[4]).c_str()), 0);
    if (::geteuid() == 0) {
      look_alikes.push_back(dead + "DDDDDD");
      ASSERT_EQ(::mkdir((tmp + "/" + look_alikes.back()).c_str(), 0700), 0);
      ASSERT_EQ(::chown((tmp + "/" + look_alikes.back()).c_str(), 65534, static_cast<gid_t>(-1)), 0);
    }
    const std::string input = top.write("input", c.input);
    const Ended r = run_probe(input, tmp, top.path(), c.send);
    SCOPED_TRACE(r.err);
    switch (c.end) {
      case End::exits:
        EXPECT_EQ(r.status, c.value);
        break;
      case End::signalled:
        EXPECT_EQ(r.signal, c.value) << strsignal(r.signal);
        break;
      case End::report:
        EXPECT_GT(r.status, 0);
        break;
      case End::report_or_0:
        EXPECT_GE(r.status, 0);
        break;
    }
    std::vector<std::string> left = testsupport::entries(tmp);
    for (const std::string& name : look_alikes) {
      EXPECT_NE(std::erase(left, name), 0u) << "a look-alike removed: " << name;
    }
    if (c.left) {
      // Its own scratch folder stays, and goes with the next harness there.
      ASSERT_EQ(left.size(), 1u) << "left in TMPDIR";
      EXPECT_EQ(left[0].rfind("nvfuzz", 0), 0u) << left[0];
      const Ended next = run_probe(top.write("next", "end"), tmp, top.path(), 0);
      EXPECT_EQ(next.status, 0) << next.err;
      left = testsupport::entries(tmp);
      for (const std::string& name : look_alikes) std::erase(left, name);
    }
    if (c.moved) {
      // The new folder keeps the name and its file; the scratch folder
      // itself, renamed away, was emptied through its descriptor.
      ASSERT_EQ(left.size(), 1u) << "left in TMPDIR";
      EXPECT_EQ(testsupport::entries(tmp + "/" + left[0]), std::vector<std::string>{"new"}) << left[0];
      EXPECT_EQ(testsupport::entries(top.path() + "/moved"), std::vector<std::string>{});
    } else {
      EXPECT_EQ(left, std::vector<std::string>{}) << "left in TMPDIR";
    }
    EXPECT_EQ(testsupport::slurp(theirs), "someone's") << "a look-alike folder";
    EXPECT_EQ(testsupport::slurp(kept), "not the harness's") << "what the scratch folder linked to";
  }
}

}  // namespace
