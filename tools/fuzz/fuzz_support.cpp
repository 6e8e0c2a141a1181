// fuzz_support.cpp - the exit hook and file helpers of the fuzz targets.
#include "fuzz_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" [[noreturn]] void __real_exit(int status);

namespace {
bool armed = false;  // a reader runs under run_guarded

// The scratch folder: made once, removed at exit or from a signal handler
// through what was opened when it was made. The removal reads plain values
// only (no string, no allocation): a signal handler may run it.
struct Scratch {
  int parent = -1;        // the folder it was made in
  std::atomic<int> fd{-1};  // the scratch folder itself; set once the rest is
  char name[32] = {};     // its name in parent: "nvfuzz<pid>-" and six letters
  std::string path;       // parent's path and name, as the targets use it
  dev_t dev = 0;          // its device and inode, to know its name still leads to it
  ino_t ino = 0;
};
Scratch scratch;
std::atomic<bool> removal_begun{false};  // the first removal claims it; there is no second

// The signals whose default action ends the process and that a harness may
// be sent or raise: the folder is removed, then the handler that was there
// before (libFuzzer's, a sanitizer's) runs, or the default action. Not the
// timers (ALRM, VTALRM, PROF) nor USR1/USR2: libFuzzer's handlers of those
// come back and the run goes on. KILL and STOP cannot be caught.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGSEGV, SIGPIPE, SIGTERM, SIGXCPU, SIGXFSZ, SIGSYS};
struct sigaction previous[NSIG];  // what each of them did before

[[noreturn]] void scratch_fail(const std::string& parent, const char* step, int err) {
  std::fprintf(stderr, "fuzz: cannot make a scratch folder in '%s' (%s): %s\n", parent.c_str(), step,
               std::strerror(err));
  std::fflush(stderr);
  __real_exit(1);
}

// Removes everything inside the folder dir (a descriptor this process
// opened), going down through descriptors, never through paths, and never
// following a link. Nothing is allocated, so that a signal handler may call
// it: names are read with getdents64 into one static buffer, and the folder
// is read again from its start after each pass (removing while reading may
// skip names), so that a descent may reuse the buffer. A pass removes the
// files it reads and empties and removes one folder; a folder that cannot be
// removed is passed over on later passes. The folder is done when a pass
// removes nothing; what cannot be removed, and folders deeper than
// kMaxDepth, stay. Each pass reads one chunk of the listing only (what one
// getdents64 call returns): the names past it come to the front once those
// before them are gone. That suffices because nothing the targets make is
// unremovable: only a first chunk that is all what cannot be removed would
// hide the names after it.
constexpr int kMaxDepth = 64;
alignas(8) char dents[4096];

void empty_folder(int dir, int depth) {
  int failed_folders = 0;  // folders of dir that could not be removed: passed over
  for (;;) {
    if (::lseek(dir, 0, SEEK_SET) != 0) return;
    const ssize_t n = ::getdents64(dir, dents, sizeof dents);
    if (n <= 0) return;
    bool removed = false;
    char folder[256] = {};  // the folder to empty in this pass
    int folders_seen = 0;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(dents + at);
      at += e->d_reclen;
      const char* nm = e->d_name;
      if (nm[0] == '.' && (nm[1] == '\0' || (nm[1] == '.' && nm[2] == '\0'))) continue;
      if (e->d_type != DT_DIR) {
        if (::unlinkat(dir, nm, 0) == 0) {
          removed = true;
          continue;
        }
        if (errno != EISDIR && errno != EPERM) continue;  // EPERM: a folder, where POSIX allows it
      }
      if (folders_seen++ == failed_folders && depth < kMaxDepth) {
        std::size_t k = 0;
        for (; nm[k] != '\0' && k + 1 < sizeof folder; ++k) folder[k] = nm[k];
        folder[k] = '\0';
      }
    }
    if (folder[0] != '\0') {
      const int sub = ::openat(dir, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        empty_folder(sub, depth + 1);
        ::close(sub);
      }
      if (::unlinkat(dir, folder, AT_REMOVEDIR) == 0)
        removed = true;
      else
        ++failed_folders;
    }
    if (!removed && folder[0] == '\0') return;
  }
}

// The removal, once: the scratch folder emptied, then its name removed while
// it still leads to the folder made. Async-signal-safe.
void remove_scratch_once() {
  const int fd = scratch.fd.load(std::memory_order_acquire);
  if (fd < 0 || removal_begun.exchange(true)) return;
  empty_folder(fd, 0);
  struct stat sb{};
  if (::fstatat(scratch.parent, scratch.name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sb.st_mode) &&
      sb.st_dev == scratch.dev && sb.st_ino == scratch.ino)
    ::unlinkat(scratch.parent, scratch.name, AT_REMOVEDIR);
}

// The ending signals blocked in this thread for the holder's life, then as
// they were before. Async-signal-safe.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndingSignals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// At exit.
void remove_scratch() {
  const EndingSignalsHeld held;
  remove_scratch_once();
  const int fd = scratch.fd.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (scratch.parent >= 0) ::close(scratch.parent);
  scratch.parent = -1;
}

// An ending signal: the folder removed, then what the signal did before.
void on_ending_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  remove_scratch_once();
  const struct sigaction& before = previous[sig];
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(sig, info, context);
  } else if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
  } else {
    // The default action: back in place, and the signal again, which arrives
    // when this handler returns (a fault's instruction faults again anyway).
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
  }
  errno = saved_errno;
}

// The handlers of the ending signals, each after the one there now; a signal
// that is ignored stays ignored (a background job's INT, nohup's HUP).
void catch_ending_signals() {
  struct sigaction sa{};
  sa.sa_sigaction = on_ending_signal;
  // On the alternate stack where one is set (a sanitizer's, for a stack overflow).
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int s : kEndingSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kEndingSignals) {
    if (::sigaction(s, nullptr, &previous[s]) != 0) continue;
    if ((previous[s].sa_flags & SA_SIGINFO) == 0 && previous[s].sa_handler == SIG_IGN) continue;
    ::sigaction(s, &sa, nullptr);
  }
}

// The pid in a scratch folder's name, "nvfuzz<pid>-" and six letters or
// digits (the pid without a leading zero), or 0 for any other name.
pid_t scratch_pid(const char* name) {
  if (std::strncmp(name, "nvfuzz", 6) != 0 || name[6] < '1' || name[6] > '9') return 0;
  long long pid = 0;
  const char* c = name + 6;
  for (; *c >= '0' && *c <= '9' && c - name < 16; ++c) pid = pid * 10 + (*c - '0');
  if (*c != '-' || pid > INT_MAX) return 0;
  int letters = 0;
  for (++c; (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'); ++c) ++letters;
  return *c == '\0' && letters == 6 ? static_cast<pid_t>(pid) : 0;
}

// Removes from parent the scratch folders of harnesses that ended without
// removing them (KILL, libFuzzer's stops through _Exit: SIGUSR1, a slow
// input, the memory limits): the user's folders whose process no longer
// runs. This process's own pid counts as ended: nothing of it is made yet.
// A live process of the pid, whoever's, keeps its folder; a link, a file
// or another user's folder of that name stays. Each is emptied through
// descriptors, its name removed while it still leads to the folder opened.
void sweep_scratch_leftovers(int parent) {
  const int listing = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
  if (d == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
  std::vector<std::string> left;
  while (const dirent* e = ::readdir(d)) {
    const pid_t pid = scratch_pid(e->d_name);
    if (pid != 0 && (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH))) left.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : left) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat sb{}, now{};
    if (::fstat(fd, &sb) == 0 && sb.st_uid == ::geteuid()) {
      empty_folder(fd, 0);
      if (::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == sb.st_dev &&
          now.st_ino == sb.st_ino)
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
  }
}

// Six letters or digits for a new name.
std::string random_suffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char r[6] = {};
  std::size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = ::getrandom(r + got, sizeof r - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string s;
  for (unsigned char c : r) s += kChars[c % (sizeof kChars - 1)];
  return s;
}

// Makes the scratch folder in parent, or ends the process saying why. The
// removal is in place (at exit, and for the ending signals) before the folder
// is made, and those signals wait while it is made: from the moment it exists
// each end of the process that scratch_dir names removes it.
void make_scratch(const std::string& parent) {
  if (std::atexit(remove_scratch) != 0) scratch_fail(parent, "atexit", ENOMEM);
  catch_ending_signals();
  scratch.parent = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scratch.parent < 0) scratch_fail(parent, "open", errno);
  sweep_scratch_leftovers(scratch.parent);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "nvfuzz" + std::to_string(::getpid()) + "-" + random_suffix();
    int fd = -1, made = 0, err = 0;
    struct stat sb{};
    {
      const EndingSignalsHeld held;
      // The owner's bits whatever the umask: a folder its owner cannot open
      // could be neither used nor emptied.
      const mode_t mask = ::umask(0077);
      made = ::mkdirat(scratch.parent, name.c_str(), 0700);
      err = errno;
      ::umask(mask);
      if (made == 0) fd = ::openat(scratch.parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0 && ::fstat(fd, &sb) == 0 && sb.st_uid == ::geteuid()) {
        std::snprintf(scratch.name, sizeof scratch.name, "%s", name.c_str());
        scratch.path = parent + "/" + name;
        scratch.dev = sb.st_dev;
        scratch.ino = sb.st_ino;
        scratch.fd.store(fd, std::memory_order_release);
      }
    }
    if (made != 0) {
      if (err == EEXIST) continue;
      scratch_fail(parent, "mkdir", err);
    }
    if (scratch.fd.load(std::memory_order_acquire) < 0) {
      // Not the folder just made (replaced in between): left where it lies.
      std::fprintf(stderr, "fuzz: the scratch folder '%s/%s' is no longer this process's own\n", parent.c_str(),
                   name.c_str());
      std::fflush(stderr);
      __real_exit(1);
    }
    // Its mode through its descriptor, whatever the umask took.
    if (::fchmod(fd, 0700) != 0) {
      const int err_chmod = errno;
      remove_scratch();
      scratch_fail(parent, "chmod", err_chmod);
    }
    return;
  }
  scratch_fail(parent, "mkdir", EEXIST);
}
}  // namespace

// AddressSanitizer calls this when it has found an error, before its report
// ends the process without exit handlers (under libFuzzer too, whose own
// death callback keeps its place).
extern "C" void __asan_on_error() { remove_scratch_once(); }

// Every call to exit from the linked objects comes here (-Wl,--wrap=exit).
extern "C" void __wrap_exit(int status) {
  if (armed) {
    armed = false;
    throw fuzz::FuzzExit{status & 0xff};
  }
  __real_exit(status);
}

namespace fuzz {

void scratch_remove_now() { remove_scratch_once(); }

int run_guarded(const std::function<void()>& fn, std::initializer_list<int> allowed) {
  armed = true;
  int status = -1;
  try {
    fn();
  } catch (const FuzzExit& e) {
    status = e.status;
  }
  armed = false;
  std::fflush(stdout);
  if (status >= 0) {
    bool ok = false;
    for (int a : allowed) ok = ok || (a & 0xff) == status;
    if (!ok) {
      std::fprintf(stderr, "fuzz: unexpected exit status %d\n", status);
      std::abort();
    }
  }
  return status;
}

const std::string& scratch_dir() {
  if (scratch.path.empty()) {
    const char* t = std::getenv("TMPDIR");
    make_scratch(t != nullptr && *t != '\0' ? t : "/tmp");
  }
  return scratch.path;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    std::perror("fuzz: open");
    std::abort();
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w <= 0) {
      std::perror("fuzz: write");
      std::abort();
    }
    done += static_cast<std::size_t>(w);
  }
  close(fd);
}

void write_file(const std::string& path, std::string_view text) {
  write_file(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(sep, from);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(from));
      return out;
    }
    out.push_back(text.substr(from, at - from));
    from = at + sep.size();
  }
}

void set_env(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

void close_files_of(const std::string& path) {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return;
  std::vector<int> fds;
  while (const dirent* e = readdir(d)) {
    char link[4096];
    const std::string entry = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(entry.c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (path == link) fds.push_back(std::atoi(e->d_name));
  }
  closedir(d);
  for (int fd : fds) close(fd);
}

void oracle_fail(const char* fmt, ...) {
  std::fflush(stdout);
  std::fputs("fuzz: value oracle: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  std::abort();
}

void expect_finite(double v, const char* what) {
  if (!std::isfinite(v)) oracle_fail("%s is %g, not a finite number", what, v);
}

void expect_in(double v, double lo, double hi, const char* what) {
  if (!(v >= lo && v <= hi)) oracle_fail("%s is %.17g, outside [%.17g, %.17g]", what, v, lo, hi);
}

int days_in_month(long year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

void expect_date(long year, int month, double day, const char* what) {
  if (year < 0 || year > 9999) oracle_fail("%s: year %ld does not exist in the calendar of the files", what, year);
  if (month < 1 || month > 12) oracle_fail("%s: month %d of year %ld does not exist", what, month, year);
  if (!std::isfinite(day) || day < 1.0 || day >= days_in_month(year, month) + 1.0)
    oracle_fail("%s: day %.17g of %ld-%02d does not exist (1 to %d)", what, day, year, month,
                days_in_month(year, month));
}

void expect_clock(int hour, int minute, double seconds, const char* what) {
  const bool leap = hour == 23 && minute == 59;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || !std::isfinite(seconds) || seconds < 0.0 ||
      seconds >= (leap ? 61.0 : 60.0))
    oracle_fail("%s: time %d:%d:%.17g does not exist", what, hour, minute, seconds);
}

}  // namespace fuzz
