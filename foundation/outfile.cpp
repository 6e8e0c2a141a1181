// outfile.cpp - output files written safely.
#include "outfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace {
OutfileState s;

std::string reason(int err) { return std::strerror(err != 0 ? err : EIO); }

std::string trimmed(std::string_view t) {
  const std::size_t n = t.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string() : std::string(t.substr(0, n + 1));
}

// The signals that end a run whose temporaries must not stay behind:
// SIGXFSZ is an output grown past the file-size limit, SIGXCPU a run past
// its processor-time limit.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGXCPU};

sigset_t cleanup_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kCleanupSignals) sigaddset(&set, sig);
  return set;
}

// While the list of temporaries changes (and between creating a temporary
// and listing it) those signals wait, so that the handler always finds a
// whole list and every temporary in it.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = cleanup_signals();
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// ---------------------------------------------------------------------------
// Temporaries. An output is written to an unnamed temporary file (O_TMPFILE)
// in its folder wherever the file system allows it: it has no name until it
// is complete, and the kernel frees it with the process however the process
// ends, so a killed run leaves nothing behind. Where a name cannot be
// avoided (a file system without unnamed files, a writer that creates its
// file itself, the instant in which a complete output replaces an existing
// one) the temporary lies in a private folder ".BASE.XXXXXX" beside the
// output (BASE cut to 247 bytes when longer), marked as this module's: it
// holds the file "owner" ("PROGRAM process PID") and at most the partial
// file "partial", each with that one name, and it is locked (flock) for the
// life of its run. A later run writing the same output removes such a
// folder only when all of that holds and it can take the lock: its run is
// gone. Nothing else is ever removed, whatever its name.
//
// Another user who may write the output's folder can rename a private
// folder and put a link or a folder of their own under its name between
// any two calls. So the output's folder is opened once, a private folder is
// opened once right after it is made (and refused unless it is what was
// made), and every later step works relative to those descriptors; the
// folder's name is removed only while it still shows the folder's device
// and inode.
// ---------------------------------------------------------------------------

constexpr char kOwner[] = "owner";      // the marker file of a private folder
constexpr char kPartial[] = "partial";  // the partial output in it
constexpr char kProcess[] = " process ";
static_assert(std::string_view(kPartial) == kReservedName);

// Attempts at a new private folder when names are taken.
constexpr int kTempAttempts = 100;

// Removes the files a private folder holds (through its descriptor) and
// the folder's name while it still is that folder, with async-signal-safe
// calls only. Returns false when the name no longer is the folder: it
// stays, and so does whatever now has its name.
bool clear_folder(const PrivateFolder& p) {
  if (p.partial) ::unlinkat(p.fd, kPartial, 0);
  if (p.owner) ::unlinkat(p.fd, kOwner, 0);
  struct stat sb;
  if (::fstatat(p.dir_fd, p.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || sb.st_dev != p.dev ||
      sb.st_ino != p.ino)
    return false;
  // Takes only an empty folder: never anything put in its place since.
  ::unlinkat(p.dir_fd, p.name.c_str(), AT_REMOVEDIR);
  return true;
}

// Removes the listed private folders, newest first, with async-signal-safe
// calls only; a folder whose name is no longer its own is said and left.
void unlink_pending() {
  for (auto it = s.pending.rbegin(); it != s.pending.rend(); ++it) {
    if (clear_folder(*it)) continue;
    const ssize_t said = ::write(STDERR_FILENO, it->left.data(), it->left.size());
    static_cast<void>(said);
  }
}

void close_folder(const PrivateFolder& p) {
  if (p.fd >= 0) ::close(p.fd);  // its lock goes with it
  if (p.dir_fd >= 0) ::close(p.dir_fd);
}

// Temporaries of an aborted run go with it.
void remove_pending() {
  const SignalsHeld held;
  unlink_pending();
  for (const PrivateFolder& p : s.pending) close_folder(p);
  s.pending.clear();
}

// A signal that ends the run: its temporaries go, then the signal ends the
// process as it would have (status and core as without the handler).
extern "C" void on_cleanup_signal(int sig) {
  const int saved = errno;
  unlink_pending();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
}

void install_cleanup() {
  std::atexit(remove_pending);
  struct sigaction sa {};
  sa.sa_handler = on_cleanup_signal;
  sa.sa_mask = cleanup_signals();
  for (const int sig : kCleanupSignals) {
    struct sigaction old {};
    // A signal the caller ignores (nohup) or handles itself stays so.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

// Lists a private folder; the caller holds the signals from its creation on.
void add_pending(PrivateFolder p) {
  if (!s.cleanup_registered) {
    install_cleanup();
    s.cleanup_registered = true;
  }
  s.pending.push_back(std::move(p));
}

// The listed private folder open as fd (nullptr: none).
PrivateFolder* pending_folder(int fd) {
  for (PrivateFolder& p : s.pending)
    if (p.fd == fd) return &p;
  return nullptr;
}

// Forgets a listed private folder and closes its descriptors (the lock goes).
void drop_pending(int fd) {
  PrivateFolder gone;
  {
    const SignalsHeld held;
    const auto it =
        std::find_if(s.pending.begin(), s.pending.end(), [fd](const PrivateFolder& p) { return p.fd == fd; });
    if (it == s.pending.end()) return;
    gone = std::move(*it);
    s.pending.erase(it);
  }
  close_folder(gone);
}

// Marks what a listed folder may hold from now on (with the signals held,
// so that the handler sees every file that may exist).
void set_holds(int fd, bool PrivateFolder::*what, bool on) {
  const SignalsHeld held;
  if (PrivateFolder* p = pending_folder(fd)) p->*what = on;
}

// Where tests play another user.
void step_done(const char* step, const std::string& folder) {
  if (s.step_hook != nullptr) s.step_hook(step, folder);
}

// The part of an output's name that its private folders' names carry: the
// whole name, or its first 247 bytes when it is longer, so that "." + that
// + "." + six characters fits in a name of 255 bytes.
constexpr std::size_t kFolderStemMax = 247;
std::string_view folder_stem(std::string_view base) { return base.substr(0, kFolderStemMax); }

// Whether name is "." + the stem of BASE + "." and six letters or digits:
// the shape of a private folder of BASE, which alone proves nothing.
bool is_temp_name(std::string_view name, const std::string& base) {
  const std::string_view stem = folder_stem(base);
  const std::size_t n = stem.size() + 2;
  if (name.size() != n + 6 || name[0] != '.' || name.substr(1, stem.size()) != stem || name[n - 1] != '.')
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(n), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Six random letters or digits for a new private folder's name.
std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned long long counter = 0;
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    // No entropy yet (early boot): the process, the clock and a count
    // still make the names differ; mkdirat refuses a name taken.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long x = (static_cast<unsigned long long>(::getpid()) << 32) ^
                           static_cast<unsigned long long>(now.tv_nsec) ^
                           (++counter * 0x9E3779B97F4A7C15ULL);
    for (unsigned char& b : bytes) {
      x ^= x >> 29;
      x *= 0xBF58476D1CE4E5B9ULL;
      b = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string suffix;
  for (const unsigned char b : bytes) suffix += kChars[b % (sizeof kChars - 1)];
  return suffix;
}

// Whether a program's name can stand in a marker: no blank, no control
// character (letters beyond ASCII are fine).
bool is_marker_word(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > ' ' && u != 0x7f;
  });
}

// Whether text is a marker: "PROGRAM process PID" and a line end, PROGRAM
// a name without blanks, PID a process number. Returns the line in who.
bool is_marker_text(const std::string& text, std::string& who) {
  if (text.size() < 2 || text.back() != '\n') return false;
  const std::string line = text.substr(0, text.size() - 1);
  const std::size_t at = line.find(kProcess);
  if (at == 0 || at == std::string::npos) return false;
  const std::string program = line.substr(0, at), pid = line.substr(at + std::strlen(kProcess));
  if (!is_marker_word(program) || pid.empty() || pid.size() > 10 || pid[0] == '0' ||
      !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  who = line;
  return true;
}

// The name the marker gives this run's program.
std::string program_name() {
  if (!s.tool.empty()) return s.tool;
  const std::string_view n = program_invocation_short_name;
  return is_marker_word(n) ? std::string(n) : std::string("qird");
}

// A line about a private folder for standard error: the tool's name first.
std::string leftover_line(const std::string& what) {
  return (s.tool.empty() ? std::string() : s.tool + ": ") + what + "\n";
}

void say_leftover(const std::string& what) { std::fputs(leftover_line(what).c_str(), stderr); }

// Whether the entry name of the folder fd still is the file of device dev
// and inode ino (not followed if a link).
bool still_named(int fd, const char* name, dev_t dev, ino_t ino) {
  struct stat sb;
  return ::fstatat(fd, name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && sb.st_dev == dev && sb.st_ino == ino;
}

// The names a folder open as fd holds ("." and ".." left out), read from
// the start through a duplicate of fd: reading needs no search permission,
// which a folder just made under a umask that takes the owner's may lack.
bool list_folder(int fd, std::vector<std::string>& names) {
  const int list_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0) return false;
  DIR* d = ::fdopendir(list_fd);
  if (d == nullptr) {
    ::close(list_fd);
    return false;
  }
  ::rewinddir(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return true;
}

// Whether sb is a regular file of the user's own with this one name: a run
// makes its marker and partial file so, and a second name (a hard link)
// may be another user's file.
bool own_single_file(const struct stat& sb) {
  return S_ISREG(sb.st_mode) && sb.st_uid == ::geteuid() && sb.st_nlink == 1;
}

// Whether the entry name of the folder fd is a regular file of the user's
// own (not a symbolic link) with no other name.
bool own_regular_in(int fd, const char* name) {
  struct stat sb;
  return ::fstatat(fd, name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && own_single_file(sb);
}

// Removes the private folder name of the output's folder dir_fd (open as
// fd, device and inode in sb, its lock taken) when it is marked as this
// module's: "owner", the user's own, with a marker's text, and nothing but
// it and "partial", both regular files with no second name. Says so;
// anything else stays, unsaid.
void remove_marked_folder(int dir_fd, const std::string& name, const std::string& path, int fd,
                          const struct stat& sb) {
  std::vector<std::string> held;
  if (!list_folder(fd, held)) return;
  const bool has_owner = std::find(held.begin(), held.end(), kOwner) != held.end();
  const bool has_partial = std::find(held.begin(), held.end(), kPartial) != held.end();
  if (!has_owner || held.size() != 1u + (has_partial ? 1u : 0u) || (has_partial && !own_regular_in(fd, kPartial)))
    return;
  const int owner_fd = ::openat(fd, kOwner, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (owner_fd < 0) return;
  struct stat ob;
  char text[512];
  const ssize_t n = ::fstat(owner_fd, &ob) == 0 && own_single_file(ob) ? ::read(owner_fd, text, sizeof text) : -1;
  ::close(owner_fd);
  std::string who;
  if (n <= 0 || std::size_t(n) == sizeof text || !is_marker_text(std::string(text, std::size_t(n)), who)) return;
  const std::string left = ", left by an earlier run that stopped";
  if ((has_partial && ::unlinkat(fd, kPartial, 0) != 0) || ::unlinkat(fd, kOwner, 0) != 0) {
    say_leftover("could not remove the temporary folder '" + path + "' of " + who + left + ": " + reason(errno));
    return;
  }
  step_done("leftover emptied", path);
  if (!still_named(dir_fd, name.c_str(), sb.st_dev, sb.st_ino)) {
    say_leftover("could not remove the temporary folder '" + path + "' of " + who + left +
                 ": it was replaced or moved meanwhile");
    return;
  }
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
    say_leftover("could not remove the temporary folder '" + path + "' of " + who + left + ": " + reason(errno));
    return;
  }
  say_leftover("removed the temporary folder '" + path + "' of " + who + left);
}

// Removes the private folders of earlier runs for base in the output's
// folder dir_fd (shown as dir) whose runs are gone, saying so on standard
// error (one line each).
void remove_leftovers(int dir_fd, const std::string& dir, const std::string& base) {
  std::vector<std::string> found;
  list_folder(dir_fd, found);
  std::erase_if(found, [&](const std::string& n) { return !is_temp_name(n, base); });
  std::sort(found.begin(), found.end());
  for (const std::string& name : found) {
    const std::string path = dir + "/" + name;
    // A real folder (not through a link), the user's own, no run holds it,
    // and still under that name.
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    step_done("leftover opened", path);
    struct stat sb;
    if (::fstat(fd, &sb) == 0 && sb.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_named(dir_fd, name.c_str(), sb.st_dev, sb.st_ino))
      remove_marked_folder(dir_fd, name, path, fd, sb);
    ::close(fd);
  }
}

// What make_private_folder gives: a folder, or why none.
struct NewFolder {
  int fd = -1;          // the folder, listed as pending; -1 when none
  std::string path;     // its path as messages show it
  int err = 0;          // the system's error number when none was made
  std::string refused;  // when the folder made is no longer the run's own: the message
};

// Whether the folder open as fd is the one just made in the output's folder
// (dir): a real folder of the user's own on the same device, empty, with no
// permission for group or others and neither set-user-id nor sticky (a
// set-group-id bit inherited from dir is fine). The umask may have taken
// some of the owner's permissions: its mode is set next.
bool is_fresh_own_folder(int fd, const struct stat& dir, struct stat& sb) {
  std::vector<std::string> names;
  return ::fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_dev == dir.st_dev && sb.st_uid == ::geteuid() &&
         (sb.st_mode & (S_ISUID | S_ISVTX | S_IRWXG | S_IRWXO)) == 0 && list_folder(fd, names) && names.empty();
}

// Removes the empty folder name of dir_fd that this run made, while the
// name still leads to it (device and inode in sb).
void remove_made_folder(int dir_fd, const std::string& name, const struct stat& sb) {
  if (still_named(dir_fd, name.c_str(), sb.st_dev, sb.st_ino)) ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
}

// Makes the folder name in dir_fd with the owner's read, write and search
// bits, whatever the umask: a umask that takes the owner's read or search
// bit would leave a folder that its owner cannot open, so its mode could
// not be set through its descriptor. Only this one call sees the narrowed
// umask (the caller holds the signals; a run makes its files in one thread).
int make_owner_folder(int dir_fd, const char* name) {
  const mode_t mask = ::umask(0077);
  const int made = ::mkdirat(dir_fd, name, 0700);
  const int err = errno;
  ::umask(mask);
  errno = err;
  return made;
}

// Makes a private folder beside base in the output's folder dir_fd (shown
// as dir) for target, locked and marked, and lists it as pending; the
// caller holds the signals.
NewFolder make_private_folder(int dir_fd, const std::string& dir, const std::string& base,
                              const std::string& target) {
  NewFolder made;
  struct stat dir_sb;
  if (::fstat(dir_fd, &dir_sb) != 0) {
    made.err = errno;
    return made;
  }
  const std::string text = program_name() + kProcess + std::to_string(::getpid()) + "\n";
  made.err = EEXIST;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::string name = "." + std::string(folder_stem(base)) + "." + random_suffix();
    made.path = dir + "/" + name;
    if (make_owner_folder(dir_fd, name.c_str()) != 0) {
      made.err = errno;
      if (made.err == EEXIST) continue;
      return made;
    }
    step_done("made", made.path);
    // From here on the folder is reached through fd alone, once it shows
    // that it is the one just made.
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat sb;
    if (fd < 0 && errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
      made.err = errno;  // the name left where it lies: it may no longer be the folder made
      return made;
    }
    if (fd < 0 || !is_fresh_own_folder(fd, dir_sb, sb)) {
      if (fd >= 0) ::close(fd);
      made.err = 0;
      made.refused = "the temporary folder '" + made.path + "' for '" + target +
                     "' is no longer this run's own (replaced or moved while the run used it): nothing was "
                     "written there";
      return made;
    }
    // Shown to be the run's own: from here on a failure removes it. Its mode
    // is set through fd, whatever the umask took (an inherited set-group-id
    // bit stays).
    if (::fchmod(fd, 0700 | (sb.st_mode & S_ISGID)) != 0) {
      made.err = errno;
      remove_made_folder(dir_fd, name, sb);
      ::close(fd);
      return made;
    }
    PrivateFolder p;
    p.path = made.path;
    p.name = name;
    p.dev = sb.st_dev;
    p.ino = sb.st_ino;
    p.fd = fd;
    p.left = leftover_line("the temporary folder '" + made.path + "' for '" + target +
                           "' was replaced or moved while the run used it: not removed");
    p.dir_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (p.dir_fd < 0) {
      made.err = errno;
      remove_made_folder(dir_fd, name, sb);
      ::close(fd);
      return made;
    }
    // Locked before it is marked: a sweeping run that sees the marker and
    // takes the lock knows that this run has ended. A file system without
    // locks leaves it unlocked: no sweep removes it then. Taken already, by
    // a run sweeping the output's folder that has not let it go yet: this
    // one goes and another is made.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      clear_folder(p);
      close_folder(p);
      continue;
    }
    p.owner = true;  // listed before it exists: the handler finds it if it does
    add_pending(p);
    // The marker counts only once it is written and closed without error.
    // The marker gets its owner's read and write bits whatever the umask:
    // a later run reads it to tell that the folder is a leftover.
    const int owner = ::openat(fd, kOwner, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = owner >= 0 && ::fchmod(owner, 0600) == 0 &&
                         ::write(owner, text.data(), text.size()) == ssize_t(text.size());
    made.err = errno;
    bool closed = false;
    if (owner >= 0) {
      closed = ::close(owner) == 0;
      if (!closed && written) made.err = errno;
    }
    if (!written || !closed) {
      clear_folder(p);
      drop_pending(fd);
      return made;
    }
    step_done("marked", made.path);
    made.fd = fd;
    made.err = 0;
    return made;
  }
  return made;
}

// Removes this run's private folder open as fd (its partial file already
// gone, or to go) and releases its lock; a folder whose name is no longer
// its own stays, said on standard error.
void remove_private_folder(int fd) {
  if (fd < 0) return;
  const SignalsHeld held;
  PrivateFolder* p = pending_folder(fd);
  if (p == nullptr) return;
  step_done("removing", p->path);
  p = pending_folder(fd);
  if (p->partial) ::unlinkat(fd, kPartial, 0);
  if (p->owner) ::unlinkat(fd, kOwner, 0);
  p->partial = p->owner = false;
  step_done("emptied", p->path);
  p = pending_folder(fd);
  if (!clear_folder(*p)) std::fputs(p->left.c_str(), stderr);
  drop_pending(fd);
}

// Whether a descriptor can be named through /proc (linkat of an unnamed
// temporary needs it; AT_EMPTY_PATH would need a privilege).
bool proc_fd_usable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// Whether open refused O_TMPFILE because the file system (or the kernel)
// has no unnamed files, rather than for a reason a named file shares.
bool no_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Standard output is an input: what it holds is dropped and it goes to
// /dev/null before the program says so and ends.
[[noreturn]] void refuse_stdout(const std::string& message) {
  __fpurge(stdout);
  const int fd = ::open("/dev/null", O_WRONLY);
  if (fd >= 0) {
    ::dup2(fd, STDOUT_FILENO);
    if (fd != STDOUT_FILENO) ::close(fd);
  } else {
    ::close(STDOUT_FILENO);
  }
  std::clearerr(stdout);
  s.stdout_refuse(message);
  std::exit(1);
}

// The refusal of stdout_guard_tool.
void refuse_for_tool(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", s.tool.c_str(), message.c_str());
  std::exit(1);
}

bool same_as_stdout(const struct stat& out, const std::string& name) {
  struct stat sb;
  return ::stat(name.c_str(), &sb) == 0 && sb.st_dev == out.st_dev && sb.st_ino == out.st_ino;
}

// Standard output as a regular file, if it is one.
bool stdout_regular(struct stat& out) { return ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode); }

std::string stdout_is_input(std::string_view name) {
  return "standard output is the input " + std::string(name) + " (the same file): an input is never overwritten";
}

std::string stdout_is_output(std::string_view name) {
  return "standard output is the output " + std::string(name) +
         " (the same file): the output would replace the report";
}

// Whether standard output is a regular file that is one of the noted
// inputs or outputs, or standard input when the run reads it (message
// set); a terminal, pipe or device is none.
bool stdout_same_input(bool reads_stdin, std::string& message) {
  struct stat out;
  if (!stdout_regular(out)) return false;
  struct stat in;
  if (reads_stdin && ::fstat(STDIN_FILENO, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    message = stdout_is_input("standard input");
    return true;
  }
  for (const std::string& name : s.inputs) {
    if (same_as_stdout(out, name)) {
      message = stdout_is_input(name);
      return true;
    }
  }
  for (const std::string& name : s.outputs) {
    if (same_as_stdout(out, name)) {
      message = stdout_is_output(name);
      return true;
    }
  }
  return false;
}

// The name the output gets: a symbolic link to an existing file is followed,
// so that the file it names is replaced and the link stays.
std::string resolve_target(std::string_view target) {
  std::string t(target);
  struct stat lsb;
  struct stat sb;
  if (::lstat(t.c_str(), &lsb) == 0 && S_ISLNK(lsb.st_mode) && ::stat(t.c_str(), &sb) == 0) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::canonical(t, ec);
    if (!ec) return p.string();
  }
  return t;
}

// Folder and base name of a path ("." for a bare name).
void split(const std::string& path, std::string& dir, std::string& base) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

// Permissions of the new file: those of the file it replaces (its
// permission bits only: never set-user-id, set-group-id or sticky), else
// what a plain creation would give (0666 less the umask).
mode_t new_mode(const std::string& target) {
  struct stat sb;
  if (::stat(target.c_str(), &sb) == 0) return sb.st_mode & 0777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool is_existing_non_regular(const std::string& target) {
  struct stat sb;
  return ::stat(target.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode);
}

OutStatus start(std::string_view target, std::span<const std::string> inputs, OutFile& f) {
  f = OutFile{};
  if (out_check_inputs(target, inputs, f.message) != OutStatus::ok) return OutStatus::same_as_input;
  f.target = resolve_target(target);
  // An existing output the user may not write would refuse a write in
  // place; the rename must not get round that. The effective ids decide,
  // as they do for an open.
  struct stat sb;
  if (::stat(f.target.c_str(), &sb) == 0 && ::faccessat(AT_FDCWD, f.target.c_str(), W_OK, AT_EACCESS) != 0) {
    f.error = errno;
    f.message = "cannot open '" + f.target + "' for writing: " + reason(f.error);
    return OutStatus::not_writable;
  }
  return OutStatus::ok;
}
}  // namespace

bool same_file(std::string_view a, std::string_view b) {
  struct stat sa;
  struct stat sb;
  if (::stat(std::string(a).c_str(), &sa) != 0 || ::stat(std::string(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

OutStatus out_check_inputs(std::string_view target, std::span<const std::string> inputs,
                           std::string& message) {
  for (const std::span<const std::string> list : {inputs, std::span<const std::string>(s.inputs)}) {
    for (const std::string& in : list) {
      if (same_file(target, in)) {
        message = "output '" + std::string(target) + "' is the same file as input '" + in + "'";
        return OutStatus::same_as_input;
      }
    }
  }
  return OutStatus::ok;
}


namespace {
// Opens the output's folder (dir) for an output; message and error on failure.
bool open_output_folder(const std::string& dir, OutFile& f, const char* what) {
  f.dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f.dir_fd >= 0) return true;
  f.error = errno;
  f.message = std::string("cannot create a temporary ") + what + " in '" + dir + "' for '" + f.target +
              "': " + reason(f.error);
  return false;
}

// Why no private folder was made for target (a temporary "what" in dir).
std::string folder_failure(const NewFolder& made, const std::string& dir, const std::string& target,
                           const char* what) {
  if (!made.refused.empty()) return made.refused;
  return std::string("cannot create a temporary ") + what + " in '" + dir + "' for '" + target +
         "': " + reason(made.err);
}

// A private folder for f, or f's message and error set.
bool make_folder_for(OutFile& f, const std::string& dir, const std::string& base, const char* what) {
  const NewFolder made = make_private_folder(f.dir_fd, dir, base, f.target);
  if (made.fd >= 0) {
    f.folder_fd = made.fd;
    f.temp_dir = made.path;
    f.temp = made.path + "/" + kPartial;
    return true;
  }
  f.error = made.err;
  f.message = folder_failure(made, dir, f.target, what);
  return false;
}
}  // namespace

OutStatus out_open(std::string_view target, std::span<const std::string> inputs, OutFile& f) {
  if (const OutStatus st = start(target, inputs, f); st != OutStatus::ok) return st;
  if (is_existing_non_regular(f.target)) {
    errno = 0;
    f.stream = std::fopen(f.target.c_str(), "w");
    if (f.stream == nullptr) {
      f.error = errno;
      f.message = "cannot open '" + f.target + "' for writing: " + reason(f.error);
      return OutStatus::cannot_create;
    }
    return OutStatus::ok;
  }
  std::string dir, base;
  split(f.target, dir, base);
  if (!open_output_folder(dir, f, "file")) return OutStatus::cannot_create;
  remove_leftovers(f.dir_fd, dir, base);
  const mode_t mode = new_mode(f.target);
  int fd = -1;
  int err = 0;
  if (s.unnamed && proc_fd_usable()) {
    fd = ::openat(f.dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    err = errno;
    if (fd >= 0) {
      f.temp_fd = fd;
      fd = ::fcntl(f.temp_fd, F_DUPFD_CLOEXEC, 0);  // the stream's own; temp_fd names the file later
      err = errno;
    } else if (!no_unnamed_files(err)) {
      f.error = err;
      f.message = "cannot create a temporary file in '" + dir + "' for '" + f.target + "': " + reason(f.error);
      out_discard(f);
      return OutStatus::cannot_create;
    }
  }
  if (f.temp_fd < 0) {
    // No unnamed files here: the partial output lies in a private folder.
    const SignalsHeld held;
    if (!make_folder_for(f, dir, base, "folder")) {
      out_discard(f);
      return OutStatus::cannot_create;
    }
    set_holds(f.folder_fd, &PrivateFolder::partial, true);
    fd = ::openat(f.folder_fd, kPartial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    err = errno;
    if (fd >= 0) step_done("partial created", f.temp_dir);
  }
  if (fd < 0) {
    f.error = err;
    f.message = "cannot create a temporary file in '" + dir + "' for '" + f.target + "': " + reason(f.error);
    out_discard(f);
    return OutStatus::cannot_create;
  }
  ::fchmod(fd, mode);
  f.stream = ::fdopen(fd, "w");
  if (f.stream == nullptr) {
    f.error = errno;
    f.message = "cannot open a temporary file for '" + f.target + "' for writing: " + reason(f.error);
    ::close(fd);
    out_discard(f);
    return OutStatus::cannot_create;
  }
  return OutStatus::ok;
}

OutStatus out_reserve(std::string_view target, std::span<const std::string> inputs, OutFile& f) {
  if (const OutStatus st = start(target, inputs, f); st != OutStatus::ok) return st;
  std::string dir, base;
  split(f.target, dir, base);
  if (!open_output_folder(dir, f, "folder")) return OutStatus::cannot_create;
  remove_leftovers(f.dir_fd, dir, base);
  const SignalsHeld held;
  if (!make_folder_for(f, dir, base, "folder")) {
    ::close(f.dir_fd);
    f.dir_fd = -1;
    return OutStatus::cannot_create;
  }
  // The writer creates the partial file itself.
  set_holds(f.folder_fd, &PrivateFolder::partial, true);
  return OutStatus::ok;
}

namespace {
// Gives a complete output its name: an unnamed temporary is linked in
// (straight onto a name that is free, else through a private folder and a
// rename); a named one is renamed. Without replace an existing target is
// refused. On failure the temporary goes and message says why.
OutStatus put_in_place(HeldOutput& h, std::string& message, int& error) {
  OutStatus status = OutStatus::ok;
  std::string dir, base;
  split(h.target, dir, base);
  struct stat sb;
  if (h.fd >= 0) {
    const std::string proc = "/proc/self/fd/" + std::to_string(h.fd);
    if (::linkat(AT_FDCWD, proc.c_str(), h.dir_fd, base.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
      if (error == EEXIST && !h.replace) {
        message = "output '" + h.target + "' already exists";
        status = OutStatus::exists;
      } else if (error != EEXIST) {
        message = "cannot give the new '" + h.target + "' its name: " + reason(error);
        status = OutStatus::cannot_rename;
      } else {
        // An existing output is replaced at once by a rename; the link it
        // needs lies in a marked folder, which the next run removes should
        // this one be killed in between.
        const SignalsHeld held;
        const NewFolder folder = make_private_folder(h.dir_fd, dir, base, h.target);
        if (folder.fd < 0) {
          error = folder.err;
          message = folder_failure(folder, dir, h.target, "folder");
          status = OutStatus::cannot_rename;
        } else {
          const std::string partial = folder.path + "/" + kPartial;
          set_holds(folder.fd, &PrivateFolder::partial, true);
          if (::linkat(AT_FDCWD, proc.c_str(), folder.fd, kPartial, AT_SYMLINK_FOLLOW) != 0) {
            error = errno;
            message = "cannot give the new '" + h.target + "' its name: " + reason(error);
            status = OutStatus::cannot_rename;
          } else {
            step_done("partial linked", folder.path);
            step_done("renaming", folder.path);
            if (::renameat(folder.fd, kPartial, h.dir_fd, base.c_str()) != 0) {
              error = errno;
              message = "cannot rename '" + partial + "' to '" + h.target + "': " + reason(error);
              status = OutStatus::cannot_rename;
            } else {
              set_holds(folder.fd, &PrivateFolder::partial, false);
            }
          }
          remove_private_folder(folder.fd);
        }
      }
    }
    ::close(h.fd);
    h.fd = -1;
  } else if (!h.replace && ::fstatat(h.dir_fd, base.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0) {
    error = EEXIST;
    message = "output '" + h.target + "' already exists";
    status = OutStatus::exists;
  } else {
    step_done("renaming", h.temp_dir);
    if (::renameat(h.folder_fd, kPartial, h.dir_fd, base.c_str()) != 0) {
      error = errno;
      message = "cannot rename '" + h.temp + "' to '" + h.target + "': " + reason(error);
      status = OutStatus::cannot_rename;
    } else {
      set_holds(h.folder_fd, &PrivateFolder::partial, false);
      h.temp.clear();
    }
  }
  remove_private_folder(h.folder_fd);
  h.folder_fd = -1;
  if (h.dir_fd >= 0) ::close(h.dir_fd);
  h.dir_fd = -1;
  return status;
}

// Abandons a complete output that will not take its name.
void drop_held(HeldOutput& h) {
  if (h.fd >= 0) ::close(h.fd);
  h.fd = -1;
  remove_private_folder(h.folder_fd);  // a named temporary lies in one
  h.folder_fd = -1;
  if (h.dir_fd >= 0) ::close(h.dir_fd);
  h.dir_fd = -1;
}

// The held form of an open output; f keeps none of it.
HeldOutput take_temporary(OutFile& f, bool replace) {
  HeldOutput h{f.target, f.temp, f.temp_dir, replace, f.temp_fd, f.dir_fd, f.folder_fd};
  f.temp.clear();
  f.temp_dir.clear();
  f.temp_fd = f.dir_fd = f.folder_fd = -1;
  return h;
}
}  // namespace

OutStatus out_commit(OutFile& f, bool replace) {
  if (f.stream != nullptr) {
    errno = 0;
    const bool bad = std::ferror(f.stream) != 0;
    const int flush_rc = std::fflush(f.stream);
    int flush_err = errno;
    // A write that failed while the buffer filled up leaves only the
    // stream's error flag: ask the file again. A byte more in a temporary
    // file that is about to go harms nothing; an output written in place
    // gets a write of no bytes (a full device still says why).
    const bool in_place = f.temp.empty() && f.temp_fd < 0;
    if (bad && flush_rc == 0) {
      errno = 0;
      const int fd = ::fileno(f.stream);
      if ((in_place ? ::write(fd, "", 0) : ::write(fd, "\n", 1)) < 0) flush_err = errno;
    }
    errno = 0;
    const int close_rc = std::fclose(f.stream);
    const int close_err = errno;
    f.stream = nullptr;
    if (bad || flush_rc != 0 || close_rc != 0) {
      f.error = flush_rc != 0 || (bad && flush_err != 0) ? flush_err : close_rc != 0 ? close_err : EIO;
      f.message = "cannot write '" + f.target + "': " + reason(f.error);
      out_discard(f);
      return OutStatus::write_failed;
    }
  }
  if (f.temp.empty() && f.temp_fd < 0) return OutStatus::ok;  // written in place
  HeldOutput h = take_temporary(f, replace);
  if (s.holding) {
    // Complete, and put in place by out_release; the temporary stays.
    s.held.push_back(h);
    return OutStatus::ok;
  }
  const OutStatus status = put_in_place(h, f.message, f.error);
  if (status != OutStatus::ok) drop_held(h);
  return status;
}

void out_discard(OutFile& f) {
  if (f.stream != nullptr) std::fclose(f.stream);
  f.stream = nullptr;
  HeldOutput h = take_temporary(f, true);
  drop_held(h);
}

namespace {
// Why writes to standard output fail, asked again when only the stream's
// error flag kept the failure (0: no answer). A device answers a write of
// no bytes (a full one says so). A regular file answers nothing to that: it
// gets one byte at its end, which a full disk, a quota or the file-size
// limit refuses with the reason, and which is taken off again at once
// should it go in (only while the file has not grown meanwhile).
int stdout_reason() {
  struct stat sb;
  errno = 0;
  if (::fstat(STDOUT_FILENO, &sb) != 0 || !S_ISREG(sb.st_mode))
    return ::write(STDOUT_FILENO, "", 0) < 0 ? errno : 0;
  if (::pwrite(STDOUT_FILENO, "\n", 1, sb.st_size) < 0) return errno;
  struct stat now;
  if (::fstat(STDOUT_FILENO, &now) == 0 && now.st_size == sb.st_size + 1) {
    const int cut = ::ftruncate(STDOUT_FILENO, sb.st_size);
    static_cast<void>(cut);
  }
  return 0;
}
}  // namespace

int stdout_flush() {
  errno = 0;
  const int rc = std::fflush(stdout);
  if (rc != 0 && s.stdout_errno == 0) s.stdout_errno = errno != 0 ? errno : EIO;
  return rc;
}

bool stdout_check(std::string& message) {
  stdout_flush();
  std::cout.flush();
  if (std::ferror(stdout) == 0 && !std::cout.fail()) return true;
  // The reason is known when a flush saw it. A write that failed while the
  // buffer filled up leaves only the stream's error flag: ask again.
  if (s.stdout_errno == 0) s.stdout_errno = stdout_reason();
  message = "write error on standard output: " +
            (s.stdout_errno != 0 ? reason(s.stdout_errno) : std::string("an earlier write failed"));
  return false;
}

const OutfileState& outfile_state() { return s; }

void outfile_use_unnamed(bool on) { s.unnamed = on; }

void outfile_step_hook(OutfileStepHook hook) { s.step_hook = hook; }

void outfile_reset() {
  std::vector<PrivateFolder> pending;
  {
    const SignalsHeld held;
    pending.swap(s.pending);
  }
  for (const PrivateFolder& p : pending) close_folder(p);
  for (const HeldOutput& h : s.held) {
    if (h.fd >= 0) ::close(h.fd);
    if (h.dir_fd >= 0) ::close(h.dir_fd);
  }
  s.held.clear();
  s.step_hook = nullptr;
  s.holding = false;
  s.unnamed = true;
  s.stdout_errno = 0;
  s.stdout_refuse = nullptr;
  s.tool.clear();
}

void note_input(std::string_view name) {
  const std::string n = trimmed(name);
  if (n.empty() || std::find(s.inputs.begin(), s.inputs.end(), n) != s.inputs.end()) return;
  s.inputs.push_back(n);
  struct stat out;
  if (s.stdout_refuse != nullptr && stdout_regular(out) && same_as_stdout(out, n)) refuse_stdout(stdout_is_input(n));
}

const std::vector<std::string>& noted_inputs() { return s.inputs; }

void note_output(std::string_view name) {
  const std::string n = trimmed(name);
  if (n.empty() || std::find(s.outputs.begin(), s.outputs.end(), n) != s.outputs.end()) return;
  s.outputs.push_back(n);
  struct stat out;
  if (s.stdout_refuse != nullptr && stdout_regular(out) && same_as_stdout(out, n))
    refuse_stdout(stdout_is_output(n));
}

void noted_inputs_reset() {
  s.inputs.clear();
  s.outputs.clear();
  s.stdout_refuse = nullptr;
}

void stdout_guard(StdoutRefusal refuse, bool reads_stdin) {
  s.stdout_refuse = refuse;
  std::string message;
  if (stdout_same_input(reads_stdin, message)) refuse_stdout(message);
}

void stdout_guard_tool(std::string_view tool, bool reads_stdin) {
  s.tool = std::string(tool);
  stdout_guard(refuse_for_tool, reads_stdin);
}

void out_hold() { s.holding = true; }

OutStatus out_release(std::string& message) {
  s.holding = false;
  OutStatus status = OutStatus::ok;
  for (HeldOutput& h : s.held) {
    int error = 0;
    if (status == OutStatus::ok) {
      status = put_in_place(h, message, error);
      if (status == OutStatus::ok) continue;
    }
    // After a failure no later output takes its name either.
    drop_held(h);
  }
  s.held.clear();
  return status;
}

void tool_step(std::string_view what, std::string_view name, int line) {
  const int n = std::snprintf(s.step, sizeof s.step, "%.*s%.*s", int(what.size()), what.data(), int(name.size()),
                              name.data());
  if (line > 0 && n > 0 && std::size_t(n) < sizeof s.step)
    std::snprintf(s.step + n, sizeof s.step - std::size_t(n), " line %d", line);
}

void tool_reading(const std::string& path, int line) { tool_step("reading ", path, line); }

void tool_out_of_memory() {
  std::fflush(stdout);
  if (!s.tool.empty()) std::fprintf(stderr, "%s: ", s.tool.c_str());
  std::fprintf(stderr, "Memory allocation error while %s.\n", s.step);
  std::exit(1);
}

int tool_options(int argc, char** argv, std::string_view tool, std::string_view usage) {
  const std::string name(tool), text(usage);
  s.tool = name;  // the tool's lines about leftovers begin with its name
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(text.c_str(), stdout);
    std::string why;
    if (stdout_check(why)) return 0;
    std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "%s: unknown option '%s'\n%s", name.c_str(), argv[i], text.c_str());
      return 1;
    }
  }
  return -1;
}
