// cleanup.hpp - test support: the users and groups a test made are deleted
// also when the test is stopped with SIGTERM, SIGINT or SIGHUP; then the
// process ends with that signal, so that its exit status still says what
// stopped it. Temporary files and folders need no handler: their names carry
// the pid of the process that made them, and the next process that makes one
// sweeps what ended processes left, after KILL too (temp_files.hpp). Accounts
// live in the system's account files, not in /tmp, and only a later test run
// as root would sweep them (test_user.hpp): they go at once.
//
// The handler keeps to async-signal-safe calls: the names are copied text in
// fixed static storage, and each deletion is a program started with fork and
// execve (/usr/sbin/userdel -f, then /usr/sbin/groupdel -f) with an empty
// environment, waited for before the next. The program runs in a process
// group of its own with these signals ignored: a second signal to the test's
// group (a second ^C, or timeout passing its signal on) does not stop it half
// done. A forked child inherits the table but deletes only what it registered
// itself: a child a test stops with TERM leaves its parent's accounts alone.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace detail {

// One registration. state: 0 free; 1 being written or cleared (by a thread
// that holds the table's mutex); 2 set; 3 taken by the handler.
struct CleanSlot {
  std::atomic<int> state{0};
  bool user = false;  // a user, deleted before the groups; else a group
  pid_t pid = 0;      // the process that registered it
  char name[64] = {};
};

struct CleanTable {
  CleanSlot slot[256];
  std::mutex edit;                   // between threads that register or forget
  std::atomic<pid_t> installed_by{0};  // the process that put the handler in place
  std::atomic<int> cleaning{0};      // a handler of this process has begun
};

// Constant-initialised static storage: nothing is allocated, and the handler
// may read it at any time.
inline CleanTable clean_table;

inline constexpr int kCleanSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Runs program -f name, out of reach of the signals sent to the test's
// group, and waits for it. Async-signal-safe.
inline void clean_run(const char* program, const char* name) {
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    for (const int s : kCleanSignals) ::sigaction(s, &ign, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
    ::close_range(3, ~0u, 0);
    const char* argv[] = {program, "-f", name, nullptr};
    char* const env[] = {nullptr};
    ::execve(program, const_cast<char* const*>(argv), env);
    ::_exit(127);
  }
  int st = 0;
  while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
}

inline void clean_on_signal(int sig) {
  CleanTable& t = clean_table;
  if (t.cleaning.exchange(1) != 0) {
    // Another thread is cleaning; it ends the process when done.
    for (;;) ::pause();
  }
  const pid_t me = ::getpid();
  // Users first: a user's private group cannot go while it is its primary group.
  for (const bool users : {true, false}) {
    for (CleanSlot& s : t.slot) {
      int set = 2;
      if (!s.state.compare_exchange_strong(set, 3)) continue;
      if (s.user != users || s.pid != me) {
        s.state.store(2);
        continue;
      }
      clean_run(users ? "/usr/sbin/userdel" : "/usr/sbin/groupdel", s.name);
    }
  }
  // End with the signal itself, as if no handler had been there.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  sigset_t one;
  ::sigemptyset(&one);
  ::sigaddset(&one, sig);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
  ::_exit(128 + sig);
}

// Puts the handler in place for each signal not ignored (a signal the
// process was started ignoring, as a background job ignores SIGINT, stays
// ignored), once per process: a forked child that reset the signals (as
// run_in_child does) puts its own in place at its first registration.
inline void clean_install() {
  if (clean_table.installed_by.exchange(::getpid()) == ::getpid()) return;
  for (const int s : kCleanSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = clean_on_signal;
    for (const int b : kCleanSignals) ::sigaddset(&sa.sa_mask, b);
    ::sigaction(s, &sa, nullptr);
  }
}

// Registers name before the account is made: a slot still being written is
// passed over by the handler, and so is an account not yet made.
inline void clean_register(bool user, const std::string& name) {
  if (name.empty() || name.size() >= sizeof(CleanSlot::name) || name.find('\0') != std::string::npos)
    throw std::invalid_argument("testsupport: cannot register '" + name + "' for deletion on a signal");
  const std::lock_guard<std::mutex> hold(clean_table.edit);
  clean_install();
  for (CleanSlot& s : clean_table.slot) {
    int free = 0;
    if (!s.state.compare_exchange_strong(free, 1)) continue;
    s.user = user;
    s.pid = ::getpid();
    std::memcpy(s.name, name.c_str(), name.size() + 1);
    s.state.store(2);
    return;
  }
  throw std::runtime_error("testsupport: too many accounts to delete on a signal; cannot register '" + name + "'");
}

// Undoes one registration of this process. A signal between an account's
// deletion and this only deletes a name again that no one else takes: it
// carries this process's pid.
inline void clean_forget(bool user, const std::string& name) {
  const std::lock_guard<std::mutex> hold(clean_table.edit);
  for (CleanSlot& s : clean_table.slot) {
    if (s.state.load() != 2 || s.user != user || s.pid != ::getpid() || name != s.name) continue;
    int set = 2;
    if (!s.state.compare_exchange_strong(set, 1)) return;  // the handler has it
    s.name[0] = '\0';
    s.state.store(0);
    return;
  }
}

}  // namespace detail

// delete_user_on_signal - the user name is deleted (userdel -f) if this
// process is stopped by SIGTERM, SIGINT or SIGHUP; forget_user_on_signal
// undoes it. The first registration puts the handler in place. Throws
// std::invalid_argument for an empty name or one longer than 63 bytes,
// std::runtime_error when 256 registrations are held at once.
inline void delete_user_on_signal(const std::string& name) { detail::clean_register(true, name); }
inline void forget_user_on_signal(const std::string& name) { detail::clean_forget(true, name); }

// delete_group_on_signal - the group name is deleted (groupdel -f) on the
// signal, after the users; forget_group_on_signal undoes it.
inline void delete_group_on_signal(const std::string& name) { detail::clean_register(false, name); }
inline void forget_group_on_signal(const std::string& name) { detail::clean_forget(false, name); }

}  // namespace testsupport
