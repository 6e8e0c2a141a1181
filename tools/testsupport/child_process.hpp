// child_process.hpp - test support: run code or a program in a child process
// and capture its standard output, standard error and exit status.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_files.hpp"

namespace testsupport {

struct ChildResult {
  std::string out;     // everything written to standard output
  std::string err;     // everything written to standard error
  int status = -1;     // exit status 0..255, or -1 when killed by a signal
  int signal = 0;      // the signal that ended the child, 0 if it exited
};

// slurp - the whole content of a file, byte for byte ("" when it cannot be
// read).
inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// lines_of - a captured output's lines, without their newlines.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// exists - whether the path names anything (a link is followed).
inline bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// patch_double - in a copy of a file, the one place that holds the bytes of
// the double was, as this machine stores it, made to hold value (a one-value
// damage found by its bytes, wherever the file's layout puts it); returns
// how many places held those bytes: the file is changed only when one did
// (-1: it could not be written back).
inline int patch_double(const std::string& path, double was, double value) {
  std::string bytes = slurp(path);
  char from[sizeof was], to[sizeof value];
  std::memcpy(from, &was, sizeof was);
  std::memcpy(to, &value, sizeof value);
  const std::string key(from, sizeof from);
  int count = 0;
  std::size_t at = std::string::npos;
  for (std::size_t i = bytes.find(key); i != std::string::npos; i = bytes.find(key, i + 1)) {
    ++count;
    at = i;
  }
  if (count != 1) return count;
  bytes.replace(at, sizeof to, to, sizeof to);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return out.good() ? 1 : -1;
}

namespace detail {
// A new empty file of /tmp whose name ends in tag (temp_files.hpp names it):
// the file made for the name is the one used, so that removing it after the
// run leaves nothing behind.
inline std::string temp_name(const char* tag) {
  std::string name = temp_template("/tmp", tag);
  const int fd = mkstemps(name.data(), static_cast<int>(std::strlen(tag)));
  if (fd >= 0) close(fd);
  return name;
}
// Removes a file of temp_name.
inline void drop_temp(const std::string& name) { std::remove(name.c_str()); }
inline ChildResult collect(pid_t pid, const std::string& out, const std::string& err) {
  ChildResult r;
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  r.out = slurp(out);
  r.err = slurp(err);
  drop_temp(out);
  drop_temp(err);
  return r;
}
inline void redirect(const std::string& out, const std::string& err) {
  int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fo, 1);
  dup2(fe, 2);
  close(fo);
  close(fe);
  int fi = open("/dev/null", O_RDONLY);
  dup2(fi, 0);
  close(fi);
}
// In the child, after its standard error was redirected: says why the
// program could not be started and ends with status 127, as a shell does.
[[noreturn]] inline void cannot_start(const char* what, const std::string& path) {
  const int e = errno;
  std::fprintf(stderr, "run_program: %s '%s': %s\n", what, path.c_str(), std::strerror(e));
  std::fflush(stderr);
  _exit(127);
}
}  // namespace detail

// shell_quote - text as one word of a shell command line, whatever it holds
// (blanks, letters outside ASCII, quotes, $, backquotes): in single quotes,
// each single quote of it written as '\''.
inline std::string shell_quote(const std::string& text) {
  std::string q = "'";
  for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs fn in a forked child. If fn returns, the child exits with status 0
// after flushing the C and C++ streams.
inline ChildResult run_in_child(const std::function<void()>& fn) {
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  const std::string out = detail::temp_name(".out"), err = detail::temp_name(".err");
  pid_t pid = fork();
  if (pid == 0) {
    // The child starts as a fresh process would: the test's clean-up on TERM, INT and HUP
    // is its parent's, and code under test installs its own only where none is set. What
    // the child registers itself (an account of its own) puts a handler of the child's in place.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
    detail::redirect(out, err);
    fn();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(0);
  }
  return detail::collect(pid, out, err);
}

// Whether this build runs under AddressSanitizer. Its allocator reserves
// terabytes of address space and ends the process on an allocation that
// fails instead of throwing std::bad_alloc: a test of how a run handles
// memory running out under an address-space limit tests nothing there.
inline constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif
inline constexpr const char* kNoMemoryLimitUnderSanitizer =
    "address-space limits do not apply under the address sanitizer";

// Runs fn in a child whose address space may grow by at most extra bytes,
// so that code buffering a whole huge line fails there (std::bad_alloc,
// SIGABRT) instead of taking the machine's memory. Exit status 99 when the
// limit could not be set.
inline ChildResult run_with_memory_limit(std::size_t extra, const std::function<void()>& fn) {
  return run_in_child([&] {
    std::FILE* st = std::fopen("/proc/self/status", "r");
    char line[256];
    unsigned long kb = 0;
    while (st && std::fgets(line, sizeof line, st))
      if (std::sscanf(line, "VmSize: %lu kB", &kb) == 1) break;
    if (st) std::fclose(st);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = kb * 1024 + extra;
    if (kb == 0 || setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(99);
    fn();
  });
}

// become_ordinary_user - in a child process run by root, drop to the user
// "nobody" (its group, no supplementary groups), so that permissions apply
// as they do to an ordinary user; any other user already is one. false when
// the ids could not be changed.
inline bool become_ordinary_user() {
  if (geteuid() != 0) return true;
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return false;
  return setgroups(0, nullptr) == 0 && setgid(pw->pw_gid) == 0 && setuid(pw->pw_uid) == 0 &&
         geteuid() != 0;
}

// Runs a program with arguments in directory cwd (empty: the current one),
// with extra environment settings "NAME=value" and optional standard input
// text; with ordinary_user, as an ordinary user (become_ordinary_user; exit
// status 126 when that fails). Exit status 127, with the reason on standard
// error, when the program cannot be started.
// For an ordinary user the program (a binary, not a script) is opened before
// the identity is dropped and started from that descriptor, so that it runs
// even where it lies under a folder only its owner may enter (a build under
// /root or in a mktemp -d folder); a program that others may not read and
// run (a build made under umask 0077) is first copied, readable and
// runnable by all, into a folder of the run's own, removed after it. The
// run folder and the files the run reads must be where that user may reach
// them: TempDir(0777) as the run folder, TempDir(0755) and TempDir::copy for
// the data.
inline ChildResult run_program(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd = "",
                               const std::vector<std::string>& env = {},
                               const std::string& stdin_text = "", bool ordinary_user = false) {
  std::fflush(nullptr);
  std::optional<TempDir> own;
  std::string exe_path = program;
  struct stat sb {};
  if (ordinary_user && geteuid() == 0 && ::stat(program.c_str(), &sb) == 0 && (sb.st_mode & 05) != 05) {
    own.emplace(0755);
    exe_path = own->copy_program(program, "program");
  }
  const std::string out = detail::temp_name(".out"), err = detail::temp_name(".err");
  std::string in;
  if (!stdin_text.empty()) {
    in = detail::temp_name(".in");
    std::ofstream(in, std::ios::binary) << stdin_text;
  }
  pid_t pid = fork();
  if (pid == 0) {
    detail::redirect(out, err);
    if (!in.empty()) {
      int fi = open(in.c_str(), O_RDONLY);
      dup2(fi, 0);
      close(fi);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) detail::cannot_start("cannot enter", cwd);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (ordinary_user) {
      const int exe = open(exe_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (exe < 0) detail::cannot_start("cannot open", program);
      if (!become_ordinary_user()) _exit(126);
      fexecve(exe, argv.data(), environ);
    } else {
      execv(program.c_str(), argv.data());
    }
    detail::cannot_start("cannot start", program);
  }
  ChildResult r = detail::collect(pid, out, err);
  if (!in.empty()) detail::drop_temp(in);
  return r;
}

}  // namespace testsupport
