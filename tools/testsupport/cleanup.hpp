// cleanup.hpp - test support: what a test made is removed also when the test
// is stopped with SIGTERM, SIGINT or SIGHUP (a run cut short by hand, by a
// time limit or by a closed terminal). Each file, folder, user or group is
// registered while it exists; on the signal the handler removes what this
// process registered, then ends the process with that signal, so that its
// exit status still says what stopped it.
//
// The handler keeps to async-signal-safe calls: the registrations are copied
// text in fixed static storage, and each removal is a program started with
// fork and execve (/bin/rm -rf --, /usr/sbin/userdel -f, /usr/sbin/groupdel
// -f) with an empty environment, waited for before the next. A forked child
// inherits the table but removes only what it registered itself: a child a
// test stops with TERM leaves its parent's files alone.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace detail {

enum class CleanKind : int { path = 1, user = 2, group = 3 };

// One registration. state: 0 free; 1 being written or cleared (by a thread
// that holds the table's mutex); 2 set; 3 taken by the handler.
struct CleanSlot {
  std::atomic<int> state{0};
  CleanKind kind = CleanKind::path;
  pid_t pid = 0;             // the process that registered it
  char text[4096] = {};      // the path or name, NUL-terminated
};

inline constexpr std::size_t kCleanSlots = 1024;

struct CleanTable {
  CleanSlot slot[kCleanSlots];
  std::mutex edit;                     // between threads that register or forget
  pid_t installed_by = 0;              // the process that put the handler in place (under edit)
  std::atomic<int> cleaning{0};        // a handler of this process has begun
};

// Constant-initialised static storage: nothing is allocated, and the handler
// may read it at any time.
inline CleanTable clean_table;

inline constexpr int kCleanSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Starts program with the one argument list argv (empty environment, output
// to /dev/null, the signals unblocked) and waits for it. Async-signal-safe.
inline void clean_run(const char* program, const char* const* argv) {
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    // The default action before the signals are let in: a second signal ends
    // the program here rather than entering the handler, which would wait
    // for the first one forever, and its parent with it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    for (const int s : kCleanSignals) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    ::close_range(3, ~0u, 0);
    char* const env[] = {nullptr};
    ::execve(program, const_cast<char* const*>(argv), env);
    ::_exit(127);
  }
  if (pid < 0) return;
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
}

inline void clean_on_signal(int sig) {
  const int saved = errno;
  CleanTable& t = clean_table;
  if (t.cleaning.exchange(1) != 0) {
    // Another thread is cleaning; it ends the process when done.
    for (;;) ::pause();
  }
  const pid_t me = ::getpid();
  // Folders and files first, then users, then groups: a user's private group
  // goes with it, and a group cannot go while it is a user's primary group.
  for (const CleanKind kind : {CleanKind::path, CleanKind::user, CleanKind::group}) {
    for (CleanSlot& s : t.slot) {
      int set = 2;
      if (!s.state.compare_exchange_strong(set, 3)) continue;
      if (s.kind != kind || s.pid != me) {
        s.state.store(2);
        continue;
      }
      if (kind == CleanKind::path) {
        const char* argv[] = {"rm", "-rf", "--", s.text, nullptr};
        clean_run("/bin/rm", argv);
      } else if (kind == CleanKind::user) {
        const char* argv[] = {"userdel", "-f", s.text, nullptr};
        clean_run("/usr/sbin/userdel", argv);
      } else {
        const char* argv[] = {"groupdel", "-f", s.text, nullptr};
        clean_run("/usr/sbin/groupdel", argv);
      }
    }
  }
  // End with the signal itself, as if no handler had been there.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  ::sigemptyset(&one);
  ::sigaddset(&one, sig);
  ::raise(sig);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
  errno = saved;
  ::_exit(128 + sig);
}

// Blocks the signals of the handler in this thread for its life.
class CleanSignalsHeld {
 public:
  CleanSignalsHeld() {
    sigset_t block;
    ::sigemptyset(&block);
    for (const int s : kCleanSignals) ::sigaddset(&block, s);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~CleanSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  CleanSignalsHeld(const CleanSignalsHeld&) = delete;
  CleanSignalsHeld& operator=(const CleanSignalsHeld&) = delete;

 private:
  sigset_t old_{};
};

// Blocks the signals of the handler in this thread while the table is
// edited, and holds the table against other threads.
class CleanEdit {
 public:
  CleanEdit() { clean_table.edit.lock(); }
  ~CleanEdit() { clean_table.edit.unlock(); }
  CleanEdit(const CleanEdit&) = delete;
  CleanEdit& operator=(const CleanEdit&) = delete;

 private:
  const CleanSignalsHeld held_;
};

// Puts the handler in place for each signal not ignored (a signal the
// process was started ignoring, as a background job ignores SIGINT, stays
// ignored), once per process: a forked child that reset the signals (as
// run_in_child does) puts its own in place at its first registration. Called
// with the table held.
inline void clean_install() {
  if (clean_table.installed_by == ::getpid()) return;
  for (const int s : kCleanSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = clean_on_signal;
    ::sigemptyset(&sa.sa_mask);
    for (const int b : kCleanSignals) ::sigaddset(&sa.sa_mask, b);
    ::sigaction(s, &sa, nullptr);
  }
  clean_table.installed_by = ::getpid();
}

inline void clean_register(CleanKind kind, const std::string& text) {
  if (text.empty() || text.size() >= sizeof(CleanSlot::text) || text.find('\0') != std::string::npos)
    throw std::invalid_argument("testsupport: cannot register '" + text + "' for removal on a signal");
  const CleanEdit hold;
  clean_install();
  for (CleanSlot& s : clean_table.slot) {
    int free = 0;
    if (!s.state.compare_exchange_strong(free, 1)) continue;
    s.kind = kind;
    s.pid = ::getpid();
    std::memcpy(s.text, text.c_str(), text.size() + 1);
    s.state.store(2);
    return;
  }
  throw std::runtime_error("testsupport: more than " + std::to_string(kCleanSlots) +
                           " things to remove on a signal at once; cannot register '" + text + "'");
}

inline void clean_forget(CleanKind kind, const std::string& text) {
  const CleanEdit hold;
  const pid_t me = ::getpid();
  for (CleanSlot& s : clean_table.slot) {
    if (s.state.load() != 2 || s.kind != kind || s.pid != me || text != s.text) continue;
    int set = 2;
    if (!s.state.compare_exchange_strong(set, 1)) return;  // the handler has it
    s.text[0] = '\0';
    s.pid = 0;
    s.state.store(0);
    return;
  }
}

}  // namespace detail

// remove_on_signal - path (a file or a folder, with all it holds) is removed
// if this process is stopped by SIGTERM, SIGINT or SIGHUP. The first
// registration puts the handler in place. Throws std::invalid_argument for an
// empty path or one longer than 4095 bytes, std::runtime_error when 1024
// registrations are held at once.
inline void remove_on_signal(const std::string& path) { detail::clean_register(detail::CleanKind::path, path); }
// forget_on_signal - undoes one remove_on_signal(path) of this process
// (nothing when there is none).
inline void forget_on_signal(const std::string& path) { detail::clean_forget(detail::CleanKind::path, path); }

// delete_user_on_signal - the user name is deleted (userdel -f) on the
// signal; forget_user_on_signal undoes it.
inline void delete_user_on_signal(const std::string& name) { detail::clean_register(detail::CleanKind::user, name); }
inline void forget_user_on_signal(const std::string& name) { detail::clean_forget(detail::CleanKind::user, name); }

// delete_group_on_signal - the group name is deleted (groupdel -f) on the
// signal, after the users; forget_group_on_signal undoes it.
inline void delete_group_on_signal(const std::string& name) {
  detail::clean_register(detail::CleanKind::group, name);
}
inline void forget_group_on_signal(const std::string& name) { detail::clean_forget(detail::CleanKind::group, name); }

}  // namespace testsupport
