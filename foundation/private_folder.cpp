// private_folder.cpp - the private folders of the output module.
#include "private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace private_folder {

namespace {
std::string reason(int err) { return std::strerror(err != 0 ? err : EIO); }

sigset_t cleanup_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kCleanupSignals) sigaddset(&set, sig);
  return set;
}
}  // namespace

SignalsHeld::SignalsHeld() {
  const sigset_t set = cleanup_signals();
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalsHeld::~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

constexpr char kOwner[] = "owner";  // the marker file of a private folder
constexpr char kProcess[] = " process ";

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
  for (auto it = state().pending.rbegin(); it != state().pending.rend(); ++it) {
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
  for (const PrivateFolder& p : state().pending) close_folder(p);
  state().pending.clear();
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
  if (!state().cleanup_registered) {
    install_cleanup();
    state().cleanup_registered = true;
  }
  state().pending.push_back(std::move(p));
}

// The listed private folder open as fd (nullptr: none).
PrivateFolder* pending_folder(int fd) {
  for (PrivateFolder& p : state().pending)
    if (p.fd == fd) return &p;
  return nullptr;
}

// Forgets a listed private folder and closes its descriptors (the lock goes).
void drop_pending(int fd) {
  PrivateFolder gone;
  {
    const SignalsHeld held;
    const auto it =
        std::find_if(state().pending.begin(), state().pending.end(), [fd](const PrivateFolder& p) { return p.fd == fd; });
    if (it == state().pending.end()) return;
    gone = std::move(*it);
    state().pending.erase(it);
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
  if (state().step_hook != nullptr) state().step_hook(step, folder);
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
  if (!state().tool.empty()) return state().tool;
  const std::string_view n = program_invocation_short_name;
  return is_marker_word(n) ? std::string(n) : std::string("qird");
}

// A line about a private folder for standard error: the tool's name first.
std::string leftover_line(const std::string& what) {
  return (state().tool.empty() ? std::string() : state().tool + ": ") + what + "\n";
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

}  // namespace private_folder
