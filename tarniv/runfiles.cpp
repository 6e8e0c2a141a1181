// runfiles.cpp - the per-run files and the running marker of tarniv.
#include "runfiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tarniv {

namespace {

RunFilesState s;

std::string reason(int err) { return std::strerror(err != 0 ? err : EIO); }

// Permissions of the new file: the read, write and execute bits of the file it
// replaces (never its set-user-id, set-group-id or sticky bit), else those of a
// plain creation (0666 less the umask).
mode_t new_mode(const std::string& target) {
  struct stat sb {};
  if (::stat(target.c_str(), &sb) == 0) return sb.st_mode & 0777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666) & ~mask;
}

// "LogFile.k", or "LogFile.k (the file /x/log it names)" for a link.
std::string named(const RunFile& o) { return o.target == o.name ? o.name : o.name + " (the file " + o.target + " it names)"; }

// The text of a running marker: whose it is.
constexpr const char* kMarkerText = "tarniv process ";

// An advisory lock on the open file fd, retried when a signal interrupts the wait.
int lock_file(int fd, int how) {
  int r = 0;
  do {
    r = ::flock(fd, how);
  } while (r != 0 && errno == EINTR);
  return r;
}

// The digits of text from position at to stop, as a process id; 0 when there are
// none, too many, or a leading zero (a run never writes one: such a text is not a
// run's).
long pid_at(const std::string& text, std::size_t at, std::size_t stop) {
  if (stop <= at || stop - at > 9 || text[at] == '0') return 0;
  long pid = 0;
  for (std::size_t i = at; i < stop; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    pid = pid * 10 + (text[i] - '0');
  }
  return pid;
}

// The process id a marker's text names: the text is exactly "tarniv process PID"
// and a newline; 0 for any other text (an empty marker being made, another file).
long marker_pid(int fd) {
  char buf[64];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return 0;
  const std::string text(buf, static_cast<std::size_t>(n));
  const std::size_t head = std::strlen(kMarkerText);
  if (text.compare(0, head, kMarkerText) != 0 || text.back() != '\n') return 0;
  return pid_at(text, head, text.size() - 1);
}

bool is_input(const struct stat& st) {
  for (const InputId& in : s.inputs)
    if (in.dev == st.st_dev && in.ino == st.st_ino) return true;
  return false;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The names in a marked folder: its owner file, the partial file, and the second
// name of the file the run file replaces while the run's files are put in place.
constexpr const char* kOwnerName = "owner";
constexpr const char* kPartialName = "partial";
constexpr const char* kEarlierName = "earlier";
// The end of a marked folder's name, before its six random letters or digits.
constexpr const char* kFolderTag = ".tarniv-";
constexpr std::size_t kFolderRandom = 6;
// The longest name a folder may hold.
constexpr std::size_t kNameMax = 255;

// Copy text into a fixed buffer (read by the signal handler); false when too long.
template <std::size_t N>
bool copy_path(char (&buf)[N], const std::string& text) {
  if (text.size() >= N) return false;
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
  return true;
}

// The folder of path ("" for the working folder, else with its "/") and its last part.
void split_path(const std::string& path, std::string& folder, std::string& base) {
  const std::size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of a marked folder of base before its six letters or digits: "." base
// ".tarniv-", base cut to its first 240 bytes where the whole name would pass
// 255 bytes (a target of a long name can then be replaced too).
std::string folder_head(const std::string& base) {
  const std::size_t room = kNameMax - 1 - std::strlen(kFolderTag) - kFolderRandom;
  return "." + base.substr(0, room) + kFolderTag;
}

// Whether entry is the name of a marked folder of base: its head and six letters
// or digits (as make_folder draws them). The name only finds it; the owner file
// proves it.
bool is_folder_name(const std::string& entry, const std::string& base) {
  const std::string head = folder_head(base);
  if (entry.size() != head.size() + kFolderRandom || entry.compare(0, head.size(), head) != 0) return false;
  for (std::size_t i = head.size(); i < entry.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
  return true;
}

// The signals that end a run held for the life of an instance: no handler runs
// while a marked folder or a name is half made.
struct HeldSignals {
  HeldSignals() {
    const sigset_t ending = ending_signal_set();
    sigprocmask(SIG_BLOCK, &ending, &before);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &before, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  sigset_t before;
};

// The text of the error err, without taking memory (a signal handler uses it).
const char* error_text(int err) {
  const char* text = ::strerrordesc_np(err != 0 ? err : EIO);
  return text != nullptr ? text : "Unknown error";
}

// A line for standard error, made and written without taking memory or a lock:
// a signal handler writes one too. It holds a whole path of a marked folder or
// the running marker and room for the rest of the line; a text too long for it
// is cut.
struct ErrLine {
  char text[std::max(sizeof(RunFile::folder), sizeof(RunFilesState::running_path)) + 1024];
  std::size_t n = 0;
  ErrLine& operator<<(const char* part) {
    std::size_t k = std::strlen(part);
    if (k > sizeof text - 1 - n) k = sizeof text - 1 - n;
    std::memcpy(text + n, part, k);
    n += k;
    return *this;
  }
  void write() {
    text[n++] = '\n';
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = ::write(2, text + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
  }
};

// The test hook at a step of a marked folder's life.
void at_step(const char* step, const char* folder) {
  if (s.folder_hook != nullptr) s.folder_hook(step, folder);
}

// Six letters or digits for a marked folder's name, from the kernel's random
// source (else from the clock, the process and a count: a name taken is retried).
void random_name(char (&out)[kFolderRandom]) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kFolderRandom];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned long count = 0;
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long x = static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 20) ^
                      (++count * 0x9E3779B97F4A7C15UL);
    for (unsigned char& c : bytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<unsigned char>(x);
    }
  }
  for (std::size_t i = 0; i < kFolderRandom; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

// Forget the marked folder of o once it is gone, or left where another user put it
// (or was never made). Each descriptor is forgotten before it is closed: a signal
// handler meanwhile uses none that is closed.
void forget_folder(RunFile& o) {
  const int folder_fd = o.folder_fd;
  const int owner_fd = o.owner_fd;
  o.folder_fd = -1;
  o.owner_fd = -1;
  o.kept = false;
  o.swap = false;
  o.folder[0] = o.folder_name[0] = '\0';
  o.folder_dev = 0;
  o.folder_ino = 0;
  if (owner_fd >= 0) ::close(owner_fd);
  if (folder_fd >= 0) ::close(folder_fd);
}

// What became of a marked folder being made.
enum class FolderMade { ok, failed, replaced };

// Whether the folder open as fd is the one this process has just made in dir_fd:
// a folder of its effective user, with no permission for its group or others
// (the umask may have taken some of the owner's; a set-group-id bit inherited
// from a shared group folder is allowed), empty, on the device of the folder it
// was made in. Another user who may write that folder can have put a folder of
// their own under its name.
bool is_own_new_folder(int fd, int dir_fd, struct stat& st) {
  struct stat parent {};
  if (::fstat(fd, &st) != 0 || ::fstat(dir_fd, &parent) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_dev != parent.st_dev || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_ISUID | S_ISVTX | 077)) != 0)
    return false;
  const int lfd = ::dup(fd);
  DIR* d = lfd >= 0 ? ::fdopendir(lfd) : nullptr;
  if (d == nullptr) {
    if (lfd >= 0) ::close(lfd);
    return false;
  }
  bool empty = true;
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  ::closedir(d);
  return empty;
}

// Make the folder name in dir_fd with its owner's read, write and search bits,
// whatever the umask: a folder its owner cannot open (a umask of 0477, 0577 or
// 0777) could not have its mode set through its descriptor. Only this call sees
// the narrowed umask (the caller holds the ending signals; tarniv has one thread).
int make_owner_folder(int dir_fd, const char* name) {
  const mode_t mask = ::umask(0077);
  const int made = ::mkdirat(dir_fd, name, 0700);
  const int err = errno;
  ::umask(mask);
  errno = err;
  return made;
}

// Make the marked folder of o beside its target, in o.dir_fd: the folder, new with
// a random name, opened and checked to be the one made, given mode 0700 through
// its descriptor (whatever the umask took), then its owner file, locked before it
// names this process (so that no later run takes it for a leftover). The caller
// holds the ending signals. failed with err, whatever was made removed; replaced
// when what the name opens is not the folder made (o.folder then names it, for the
// message; nothing is touched, the folder made is left wherever it went).
FolderMade make_folder(RunFile& o, int& err) {
  std::string dir, base;
  split_path(o.target, dir, base);
  const std::string head = folder_head(base);
  if (head.size() + kFolderRandom >= sizeof o.folder_name ||
      dir.size() + head.size() + kFolderRandom >= sizeof o.folder) {
    err = ENAMETOOLONG;
    return FolderMade::failed;
  }
  std::string name;
  int made = -1;
  for (int attempt = 0; attempt < 100 && made != 0; ++attempt) {
    char random[kFolderRandom];
    random_name(random);
    name = head + std::string(random, kFolderRandom);
    made = make_owner_folder(o.dir_fd, name.c_str());
    err = errno;
    if (made != 0 && err != EEXIST) return FolderMade::failed;
  }
  if (made != 0) return FolderMade::failed;
  copy_path(o.folder, dir + name);
  at_step("made", o.folder);
  const int fd = ::openat(o.dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  err = errno;
  struct stat st {};
  if (fd < 0 || !is_own_new_folder(fd, o.dir_fd, st)) {
    if (fd >= 0) ::close(fd);
    if (fd >= 0 || err == ELOOP || err == ENOTDIR || err == ENOENT) return FolderMade::replaced;
    o.folder[0] = '\0';
    return FolderMade::failed;
  }
  copy_path(o.folder_name, name);
  o.folder_dev = st.st_dev;
  o.folder_ino = st.st_ino;
  o.folder_fd = fd;
  // The folder is the run's own from here: on any failure it is removed.
  if (::fchmod(fd, 0700 | (st.st_mode & S_ISGID)) != 0) {
    err = errno;
    runfile_remove_folder(o);
    forget_folder(o);
    return FolderMade::failed;
  }
  const std::string text = kMarkerText + std::to_string(::getpid()) + "\n";
  // The owner file gets its owner's read and write bits whatever the umask: a
  // later run reads it to tell that the folder is left over.
  const int ofd = ::openat(fd, kOwnerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  err = errno;
  bool ok = ofd >= 0 && ::fchmod(ofd, 0600) == 0 && lock_file(ofd, LOCK_EX) == 0;
  if (ofd >= 0 && !ok) err = errno;
  if (ok) {
    errno = 0;
    ok = ::write(ofd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!ok) err = errno != 0 ? errno : ENOSPC;
  }
  o.owner_fd = ofd;
  if (!ok) {
    runfile_remove_folder(o);
    forget_folder(o);
    return FolderMade::failed;
  }
  at_step("marked", o.folder);
  return FolderMade::ok;
}

// Remove name in o's marked folder: true when it is gone (or was never there),
// false with err when it stays.
bool remove_in_folder(const RunFile& o, const char* name, int& err) {
  if (::unlinkat(o.folder_fd, name, 0) == 0 || errno == ENOENT) return true;
  err = errno;
  return false;
}

// Why a run stops when its marked folder is no longer the one it made.
std::string replaced_reason(const RunFile& o) {
  return std::string("the temporary folder ") + o.folder + " was replaced or moved while the run used it";
}

// O_TMPFILE refused because the file system (or the kernel) has none.
bool tmpfile_unsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS; }

// The name /proc gives the open file fd, when it names that file; "" otherwise.
std::string proc_name(int fd) {
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  struct stat a {};
  struct stat b {};
  if (::fstat(fd, &a) != 0 || ::stat(name.c_str(), &b) != 0 || !same_file(a, b)) return "";
  return name;
}

// Whether name in the folder dir_fd is a folder (not a link to one).
bool is_folder_at(int dir_fd, const char* name) {
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Give the file o replaces (whatever its name holds: a file, a link) the second
// name "earlier" in o's marked folder, so that it can be put back while the run's
// files are put in place. true when kept, when the name holds nothing, or when the
// file can have no second name (o.swap): another user's file that the user may
// not read where the kernel protects hard links (EPERM), a file system without
// hard links (EPERM), a file of the most names it may have (EMLINK). Such a file
// is moved into the folder instead, as the run's file takes its name (swap_in).
// A folder put under the name since the run checked it (a second name for a
// folder is refused with EPERM too) is never moved: false with EISDIR, as a
// rename onto it fails.
bool keep_earlier(RunFile& o, int& err) {
  if (o.kept || o.swap) return true;
  if (::linkat(o.dir_fd, o.base.c_str(), o.folder_fd, kEarlierName, 0) == 0) {
    o.kept = true;
    return true;
  }
  err = errno;
  if (err == EPERM || err == EMLINK) {
    if (is_folder_at(o.dir_fd, o.base.c_str())) {
      err = EISDIR;
      return false;
    }
    o.swap = true;
  }
  return err == ENOENT || o.swap;
}

// A rename flag the file system does not know.
bool rename_flag_unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Rename from onto to when to names nothing; where the file system knows no
// rename flags, a plain rename (over what may have come to the name meanwhile).
int rename_noreplace(int from_fd, const char* from, int to_fd, const char* to) {
  if (::renameat2(from_fd, from, to_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (!rename_flag_unsupported(errno)) return -1;
  return ::renameat(from_fd, from, to_fd, to);
}

// Put o's partial file in place of the file it replaces when that file has no
// second name (o.swap): the two trade names in one step, the earlier file
// becoming "earlier" in the marked folder, so that the name always holds one of
// them. The run's file takes the name "earlier" first: whenever the run is
// killed, the folder's file is named "earlier", which no later run removes (it
// may be the only copy of the earlier file). Where the file system cannot trade
// two names, the earlier file is moved into the folder and then the run's file
// takes its name; the name holds no file in between, and when the second rename
// fails the earlier file is moved back. A folder put under the name meanwhile is
// traded or moved back at once: false with EISDIR. The caller holds the ending
// signals. true when in place (o.kept, unless the name held no file any more);
// false with err, the name as it was, except when the earlier file could not be
// moved back (aside set: it stays in the folder as "earlier", o.kept).
bool swap_in(RunFile& o, int& err, bool& aside) {
  aside = false;
  if (::renameat(o.folder_fd, kPartialName, o.folder_fd, kEarlierName) != 0) {
    err = errno;
    return false;
  }
  if (::renameat2(o.folder_fd, kEarlierName, o.dir_fd, o.base.c_str(), RENAME_EXCHANGE) == 0) {
    o.kept = true;
    if (!is_folder_at(o.folder_fd, kEarlierName)) return true;
    // (Were the trade back to fail, the folder stays in the marked folder, which
    // its clean-up then cannot remove, and says so.)
    err = EISDIR;
    if (::renameat2(o.folder_fd, kEarlierName, o.dir_fd, o.base.c_str(), RENAME_EXCHANGE) == 0) o.kept = false;
    return false;
  }
  err = errno;
  // The name removed meanwhile: the run's file takes it, replacing nothing.
  if (err == ENOENT) {
    if (rename_noreplace(o.folder_fd, kEarlierName, o.dir_fd, o.base.c_str()) == 0) return true;
    err = errno;
    return false;
  }
  // (Any other failure: the run's file, named "earlier", goes with the folder.)
  if (!rename_flag_unsupported(err)) return false;
  // The folder was emptied a moment ago and is the run's alone (mode 0700): the
  // earlier file moves to "earlier" with a plain rename.
  if (::renameat(o.folder_fd, kEarlierName, o.folder_fd, kPartialName) != 0 ||
      ::renameat(o.dir_fd, o.base.c_str(), o.folder_fd, kEarlierName) != 0) {
    err = errno;
    return false;
  }
  o.kept = true;
  if (is_folder_at(o.folder_fd, kEarlierName)) {
    err = EISDIR;
  } else {
    if (::renameat(o.folder_fd, kPartialName, o.dir_fd, o.base.c_str()) == 0) return true;
    err = errno;
  }
  if (rename_noreplace(o.folder_fd, kEarlierName, o.dir_fd, o.base.c_str()) == 0) {
    o.kept = false;
    return false;
  }
  aside = true;
  return false;
}

// The run's file now under o's name, to know it again when it is put back.
void note_placed(RunFile& o, const struct stat& st) {
  o.placed = true;
  o.placed_dev = st.st_dev;
  o.placed_ino = st.st_ino;
}

// A marked folder kept where it is, for the user, and no longer the run's to
// remove; the target's folder closed.
void leave_folder(RunFile& o) {
  forget_folder(o);
  o.placed = false;
  if (o.dir_fd >= 0) ::close(o.dir_fd);
  o.dir_fd = -1;
}

// The run's file o stays where it is: its marked folder removed (the earlier
// file's second name with it), its target's folder closed.
void settle(RunFile& o) {
  runfile_remove_folder(o);
  leave_folder(o);
}

// Put the closed run file o in place: its unnamed temporary linked onto a free
// name, else its partial file renamed onto the name, the file it replaces first
// given its second name. The marked folder and the target's folder stay open, for
// settle or put_back. The caller holds the ending signals. ok; cannot_rename with
// message (none of o in place, its target as it was; or, where the earlier file
// was moved aside and could not be moved back, its name holding no file and the
// folder kept, as the message says).
RunFileStatus place(RunFile& o, std::string& message) {
  int err = 0;
  bool ok = true;
  bool replaced = false;
  struct stat st {};
  if (o.fd >= 0) {
    const std::string proc = proc_name(o.fd);
    // No file of the name: the link itself puts the file in place, at once.
    ok = !proc.empty() && ::fstat(o.fd, &st) == 0 &&
         ::linkat(AT_FDCWD, proc.c_str(), o.dir_fd, o.base.c_str(), AT_SYMLINK_FOLLOW) == 0;
    err = proc.empty() ? EBADF : errno;
    if (ok) {
      note_placed(o, st);
    } else if (err == EEXIST) {
      // A file to replace: the link needs a name of its own, in a marked folder,
      // and the rename then replaces the file at once.
      const FolderMade made = make_folder(o, err);
      ok = made == FolderMade::ok;
      replaced = made == FolderMade::replaced;
      if (ok && ::linkat(AT_FDCWD, proc.c_str(), o.folder_fd, kPartialName, AT_SYMLINK_FOLLOW) != 0) {
        ok = false;
        err = errno;
      }
      if (ok) at_step("partial", o.folder);
    }
    ::close(o.fd);
    o.fd = -1;
  }
  if (ok && !o.placed && o.folder_fd >= 0) {
    // The file replaced keeps a name until every file of the run is in place.
    ok = keep_earlier(o, err);
    if (ok && ::fstatat(o.folder_fd, kPartialName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      err = errno;
    }
    if (ok) at_step("rename", o.folder);
    bool aside = false;
    if (ok && o.swap) {
      ok = swap_in(o, err, aside);
    } else if (ok && ::renameat(o.folder_fd, kPartialName, o.dir_fd, o.base.c_str()) != 0) {
      ok = false;
      err = errno;
    }
    if (ok) note_placed(o, st);
    if (aside) {
      // The name holds no file: the earlier one stays in the folder, for the user.
      message = "Cannot put " + o.name + " in place: " + reason(err) + "; " + named(o) +
                " holds no file, and the earlier one is kept as " + o.folder + "/" + kEarlierName;
      leave_folder(o);
      return RunFileStatus::cannot_rename;
    }
  }
  if (ok) return RunFileStatus::ok;
  message = "Cannot put " + o.name + " in place: " + (replaced ? replaced_reason(o) : reason(err));
  return RunFileStatus::cannot_rename;
}

// Put back the name of the run file o, which is in place: the earlier file renamed
// back from its second name; where there was none, whatever holds the name moved
// into a marked folder of the run's own and removed there when it is the file the
// run put in place (another file is moved back, over nothing). The caller holds
// the ending signals. true when the name is as it was before the run or holds no
// file of the run; line says what was done, or what could not be and where the
// file moved is kept. Its text is made last, when the folder is already removed or
// left for the user, so that no failure then removes a file kept there.
bool put_back(RunFile& o, std::string& line) {
  enum class Done { restored, not_restored, removed, gone, not_removed, other_left, other_kept };
  Done done = Done::restored;
  int err = 0;
  FolderMade made = FolderMade::ok;
  o.placed = false;
  if (o.kept) {
    if (::renameat(o.folder_fd, kEarlierName, o.dir_fd, o.base.c_str()) != 0) {
      err = errno;
      done = Done::not_restored;
    }
  } else {
    if (o.folder_fd < 0) made = make_folder(o, err);
    // Moved as "earlier", a name no later run removes: a file that is not the run's
    // and cannot be moved back stays there.
    struct stat st {};
    if (made != FolderMade::ok) {
      done = Done::not_removed;
    } else if (::renameat(o.dir_fd, o.base.c_str(), o.folder_fd, kEarlierName) != 0) {
      err = errno;
      done = err == ENOENT ? Done::gone : Done::not_removed;
    } else if (::fstatat(o.folder_fd, kEarlierName, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == o.placed_dev &&
               st.st_ino == o.placed_ino) {
      done = Done::removed;
    } else if (::renameat2(o.folder_fd, kEarlierName, o.dir_fd, o.base.c_str(), RENAME_NOREPLACE) == 0) {
      done = Done::other_left;  // another file took the name since the run put its own there
    } else {
      err = errno;
      done = Done::other_kept;
    }
  }
  char folder[sizeof o.folder];
  std::memcpy(folder, o.folder, sizeof folder);
  const bool whole = done == Done::restored || done == Done::removed || done == Done::gone || done == Done::other_left;
  if (done == Done::not_restored || done == Done::other_kept) {
    leave_folder(o);
  } else {
    settle(o);
  }
  const std::string name = named(o);
  const std::string kept = std::string(folder) + "/" + kEarlierName;
  const std::string none = name + ", which did not exist before the run";
  switch (done) {
    case Done::restored:
      line = "Put back " + name + " as it was before the run";
      break;
    case Done::not_restored:
      line = "Cannot put back " + name + " as it was before the run: " + reason(err) +
             "; it holds this run's file, and the earlier one is kept as " + kept;
      break;
    case Done::removed:
      line = "Removed " + none;
      break;
    case Done::gone:
      line = none + ", holds no file any more";
      break;
    case Done::not_removed:
      line = "Cannot remove " + none + ": " +
             (made == FolderMade::replaced ? "the temporary folder " + std::string(folder) +
                                                 " was replaced or moved while the run used it"
                                           : reason(err)) +
             "; it holds this run's file";
      break;
    case Done::other_left:
      line = "Left " + name + " as it is: it no longer holds this run's file";
      break;
    case Done::other_kept:
      line = "Cannot put back " + name + ", which another file took after this run's: " + reason(err) +
             "; that file is kept as " + kept;
      break;
  }
  return whole;
}

// Whether name in the folder dir_fd is still the file or folder st.
bool still_at(int dir_fd, const char* name, const struct stat& st) {
  struct stat now {};
  return ::fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st);
}

// Remove the marked folder name in the folder parent_fd (prefix as messages give
// that folder) when it is this user's and holds only what a run of tarniv put in
// it, and that run has ended; a line for notes when it was removed or could not be.
void clear_folder(int parent_fd, const std::string& prefix, const std::string& name,
                  std::vector<std::string>& notes) {
  const std::string path = prefix + name;
  struct stat lsb {};
  if (::fstatat(parent_fd, name.c_str(), &lsb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(lsb.st_mode) ||
      lsb.st_uid != ::geteuid())
    return;
  at_step("found", path.c_str());
  const int dfd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return;
  struct stat sb {};
  bool partial = false;
  bool ok = ::fstat(dfd, &sb) == 0 && same_file(sb, lsb) && sb.st_uid == ::geteuid();
  // Nothing but the owner file and the partial file: a folder holding anything
  // else holds what tarniv did not put there.
  if (ok) {
    const int lfd = ::dup(dfd);
    DIR* d = lfd >= 0 ? ::fdopendir(lfd) : nullptr;
    if (d == nullptr) {
      if (lfd >= 0) ::close(lfd);
      ok = false;
    } else {
      while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (n == kPartialName)
          partial = true;
        else if (n != kOwnerName)
          ok = false;
      }
      ::closedir(d);
    }
  }
  struct stat st {};
  if (ok && partial)
    ok = ::fstatat(dfd, kPartialName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_nlink == 1 && st.st_uid == ::geteuid() && !is_input(st);
  // The owner file names its process and is locked while that run lives; it is
  // held locked here while the folder is removed, so that no other run removes it
  // meanwhile. A run makes it (and the partial file) with one name: a file of a
  // second name may be another user's, linked there.
  const int ofd = ok ? ::openat(dfd, kOwnerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
  long pid = 0;
  if (ofd >= 0 && ::fstat(ofd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
      !is_input(st) && lock_file(ofd, LOCK_EX | LOCK_NB) == 0)
    pid = marker_pid(ofd);
  if (pid > 0) at_step("remove", path.c_str());
  // Its files go through its own descriptor, and the folder only while its name
  // still names it: what another user put in its place stays.
  if (pid > 0 && still_at(parent_fd, name.c_str(), sb)) {
    const std::string whose = "the temporary folder of tarniv process " + std::to_string(pid) + ", which has ended";
    bool removed = (!partial || ::unlinkat(dfd, kPartialName, 0) == 0) && ::unlinkat(dfd, kOwnerName, 0) == 0;
    int err = errno;
    if (removed && !still_at(parent_fd, name.c_str(), sb)) {
      removed = false;
      err = 0;
    }
    if (removed && ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) {
      removed = false;
      err = errno;
    }
    if (removed)
      notes.push_back("Removed " + path + ": " + whose);
    else
      notes.push_back("Cannot remove " + path + ", " + whose + ": " +
                      (err != 0 ? reason(err) : std::string("it was replaced or moved meanwhile")));
  }
  if (ofd >= 0) ::close(ofd);
  ::close(dfd);
}

}  // namespace

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

void runfiles_note_input(const std::string& name, const struct stat& st) {
  if (S_ISREG(st.st_mode)) s.inputs.push_back({st.st_dev, st.st_ino, name});
}

const InputId* runfiles_input_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  for (const InputId& in : s.inputs)
    if (in.dev == st.st_dev && in.ino == st.st_ino) return &in;
  return nullptr;
}

RunFileStatus runfile_prepare(RunFile& o, const std::string& name, std::string& message) {
  runfile_discard(o);
  o.name = name;
  o.target = name;
  o.in_place = false;
  if (const InputId* in = runfiles_input_at(name)) {
    message = same_as_input_message(name, *in);
    return RunFileStatus::same_as_input;
  }
  // A link to an existing file: that file is written and the link stays.
  struct stat lsb {};
  struct stat sb {};
  if (::lstat(name.c_str(), &lsb) == 0 && S_ISLNK(lsb.st_mode) && ::stat(name.c_str(), &sb) == 0) {
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) != nullptr) o.target = resolved;
  }
  if (::stat(o.target.c_str(), &sb) != 0) return RunFileStatus::ok;
  o.in_place = !S_ISREG(sb.st_mode);
  // A file the user may not write would refuse a write in place; a rename in a
  // folder the user may write must not get round that.
  if (::faccessat(AT_FDCWD, o.target.c_str(), W_OK, AT_EACCESS) != 0) {
    message = "Output file " + named(o) + " cannot be written: " + reason(errno) + "; it is kept as it was";
    return RunFileStatus::not_writable;
  }
  // In a folder with the sticky bit only the file's owner (or the folder's) may
  // take its name away: a rename onto another user's file would fail when the run
  // puts its files in place, so it is refused now. (Root may.)
  std::string dir, base;
  split_path(o.target, dir, base);
  struct stat db {};
  if (S_ISREG(sb.st_mode) && ::stat(dir.empty() ? "." : dir.c_str(), &db) == 0 && (db.st_mode & S_ISVTX) != 0 &&
      ::geteuid() != 0 && sb.st_uid != ::geteuid() && db.st_uid != ::geteuid()) {
    message = "Output file " + named(o) + " cannot be replaced: it is another user's, in a folder with the sticky " +
              "bit (" + reason(EPERM) + "); it is kept as it was";
    return RunFileStatus::not_writable;
  }
  // A folder or a socket is never opened for writing: refused now, before any file
  // of the run is put in place, rather than when it is opened (for the done marker,
  // after the others are in place).
  if (S_ISDIR(sb.st_mode) || S_ISSOCK(sb.st_mode)) {
    message = "Cannot create the file " + named(o) + ": " + reason(S_ISDIR(sb.st_mode) ? EISDIR : ENXIO);
    return RunFileStatus::cannot_create;
  }
  return RunFileStatus::ok;
}

RunFileStatus runfile_open(RunFile& o, std::string& message) {
  if (o.in_place) {
    errno = 0;
    o.f = std::fopen(o.target.c_str(), "w");
    if (o.f == nullptr) {
      message = "Cannot create the file " + named(o) + ": " + reason(errno);
      return RunFileStatus::cannot_create;
    }
    return RunFileStatus::ok;
  }
  const mode_t mode = new_mode(o.target);
  std::string dir;
  split_path(o.target, dir, o.base);
  // The target's folder, opened once: the file and its marked folder are made and
  // put in place relative to it.
  o.dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int err = errno;
  if (o.dir_fd < 0) {
    message = "Cannot create the file " + named(o) + ": " + reason(err);
    return RunFileStatus::cannot_create;
  }
  int fd = -1;
  // An unnamed temporary: nothing of it stays, however the run ends.
  if (!s.force_folder) {
    fd = ::openat(o.dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    err = errno;
    if (fd >= 0 && proc_name(fd).empty()) {
      // It could never be given a name.
      ::close(fd);
      fd = -1;
      err = EOPNOTSUPP;
    }
    if (fd < 0 && !tmpfile_unsupported(err)) {
      runfile_discard(o);
      message = "Cannot create the file " + named(o) + ": " + reason(err);
      return RunFileStatus::cannot_create;
    }
  }
  bool replaced = false;
  if (fd >= 0) {
    // The stream gets a descriptor of its own: closing it leaves the file open
    // for the commit.
    o.fd = fd;
    const int sfd = ::dup(fd);
    o.f = sfd >= 0 ? ::fdopen(sfd, "w") : nullptr;
    err = errno;
    if (o.f == nullptr && sfd >= 0) ::close(sfd);
  } else {
    // A partial file in a marked folder beside the target.
    const HeldSignals held;
    const FolderMade made = make_folder(o, err);
    replaced = made == FolderMade::replaced;
    if (made == FolderMade::ok) {
      fd = ::openat(o.folder_fd, kPartialName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      err = errno;
      o.f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
      if (o.f == nullptr) {
        err = errno;
        if (fd >= 0) ::close(fd);
      } else {
        at_step("partial", o.folder);
      }
    }
  }
  if (o.f == nullptr) {
    message = "Cannot create the file " + named(o) + ": " + (replaced ? replaced_reason(o) : reason(err));
    runfile_discard(o);
    return RunFileStatus::cannot_create;
  }
  ::fchmod(::fileno(o.f), mode);
  return RunFileStatus::ok;
}

RunFileStatus runfile_close(RunFile& o, std::string& message) {
  if (o.f == nullptr) return RunFileStatus::ok;
  errno = 0;
  bool ok = std::fflush(o.f) == 0 && std::ferror(o.f) == 0;
  int err = errno;
  ok = std::fclose(o.f) == 0 && ok;
  if (err == 0) err = errno;
  o.f = nullptr;
  if (ok) return RunFileStatus::ok;
  message = "Cannot write " + o.name + (err != 0 ? ": " + reason(err) : std::string());
  return RunFileStatus::write_failed;
}

RunFileStatus runfile_stage(RunFile& o, std::string& message) {
  if (o.fd < 0 && o.folder_fd < 0) return RunFileStatus::ok;
  // No file of the name: the commit's link puts the file in place at once.
  struct stat st {};
  if (::fstatat(o.dir_fd, o.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return RunFileStatus::ok;
  const HeldSignals held;
  int err = EBADF;
  FolderMade made = FolderMade::ok;
  if (o.fd >= 0) {
    const std::string proc = proc_name(o.fd);
    made = proc.empty() ? FolderMade::failed : make_folder(o, err);
    if (made == FolderMade::ok && ::linkat(AT_FDCWD, proc.c_str(), o.folder_fd, kPartialName, AT_SYMLINK_FOLLOW) != 0) {
      made = FolderMade::failed;
      err = errno;
    }
    if (made == FolderMade::ok) {
      at_step("partial", o.folder);
      ::close(o.fd);
      o.fd = -1;
    }
  }
  // The file replaced keeps a name until every file of the run is in place.
  if (made == FolderMade::ok && !keep_earlier(o, err)) made = FolderMade::failed;
  if (made != FolderMade::ok) {
    message = "Cannot put " + o.name + " in place: " + (made == FolderMade::replaced ? replaced_reason(o) : reason(err));
    runfile_discard(o);
    return RunFileStatus::cannot_rename;
  }
  return RunFileStatus::ok;
}

RunFileStatus runfile_commit(RunFile& o, std::string& message) {
  if (o.fd < 0 && o.folder_fd < 0) return RunFileStatus::ok;
  const HeldSignals held;
  const RunFileStatus st = place(o, message);
  settle(o);
  return st;
}

RunFileStatus runfiles_put_in_place(std::span<RunFile* const> files, std::string& message) {
  // What could stop the run stops it here, with no file in place.
  for (RunFile* o : files) {
    if (runfile_stage(*o, message) != RunFileStatus::ok) {
      for (RunFile* d : files) runfile_discard(*d);
      return RunFileStatus::cannot_rename;
    }
  }
  // No signal ends the run with some files in place and others not.
  const HeldSignals held;
  for (std::size_t i = 0; i < files.size(); ++i) {
    RunFile& o = *files[i];
    if ((o.fd < 0 && o.folder_fd < 0) || place(o, message) == RunFileStatus::ok) continue;
    runfile_discard(o);
    // Undone last first (right too where two run files name one file); said in
    // the order of the files.
    std::vector<std::string> lines(i);
    bool whole = true;
    for (std::size_t j = i; j-- > 0;)
      if (files[j]->placed) whole = put_back(*files[j], lines[j]) && whole;
    for (const std::string& line : lines)
      if (!line.empty()) message += "\n" + line;
    if (!whole) message += "\nThe run's files are now partly this run's and partly the earlier run's";
    for (RunFile* d : files) runfile_discard(*d);
    return RunFileStatus::cannot_rename;
  }
  for (RunFile* o : files) settle(*o);
  return RunFileStatus::ok;
}

void runfile_discard(RunFile& o) {
  const HeldSignals held;
  if (o.placed) {
    std::string line;
    put_back(o, line);
  }
  if (o.f != nullptr) std::fclose(o.f);
  o.f = nullptr;
  if (o.fd >= 0) ::close(o.fd);
  o.fd = -1;
  runfile_remove_folder(o);
  forget_folder(o);
  if (o.dir_fd >= 0) ::close(o.dir_fd);
  o.dir_fd = -1;
}

void runfile_remove_folder(const RunFile& o) {
  if (o.folder_fd < 0) return;
  at_step("remove", o.folder);
  // Its files are the run's own, reached through the folder's descriptor wherever
  // the folder now is; the folder goes only while its name still names it.
  int partial_err = 0, earlier_err = 0, owner_err = 0, folder_err = 0;
  const bool partial_gone = remove_in_folder(o, kPartialName, partial_err);
  const bool earlier_gone = remove_in_folder(o, kEarlierName, earlier_err);
  // The owner file only when nothing else stays: a folder holding it and at most
  // the partial file is one a later run can tell is left over, and removes.
  const bool owner_gone = partial_gone && earlier_gone && remove_in_folder(o, kOwnerName, owner_err);
  // (A folder another user moved meanwhile is left where it was put, unsaid: it
  // holds nothing.)
  struct stat made {};
  made.st_dev = o.folder_dev;
  made.st_ino = o.folder_ino;
  if (owner_gone && still_at(o.dir_fd, o.folder_name, made) && ::unlinkat(o.dir_fd, o.folder_name, AT_REMOVEDIR) != 0) {
    folder_err = errno;
    if (folder_err == ENOENT || !still_at(o.dir_fd, o.folder_name, made)) folder_err = 0;
  }
  if (partial_err == 0 && earlier_err == 0 && owner_err == 0 && folder_err == 0) return;
  // What stays is said, and who removes it: the run's result is whole all the same.
  ErrLine line;
  line << "Left the temporary folder " << o.folder << ": ";
  if (folder_err != 0) {
    line << "cannot remove it, now empty: " << error_text(folder_err);
  } else {
    const char* sep = "cannot remove its file ";
    if (partial_err != 0) {
      line << sep << kPartialName << " (this run's " << o.name.c_str() << ", not in place): "
           << error_text(partial_err);
      sep = "; nor its file ";
    }
    if (earlier_err != 0) {
      line << sep << kEarlierName << " (" << (o.kept ? "the file " : "this run's ") << o.name.c_str()
           << (o.kept ? " held before the run" : "") << "): " << error_text(earlier_err);
      sep = "; nor its file ";
    }
    if (owner_err != 0) line << sep << kOwnerName << ": " << error_text(owner_err);
  }
  // A later run removes a folder holding its owner file and at most the partial
  // file; an empty folder, or one holding an earlier file, is the user's to remove.
  if (folder_err == 0 && earlier_err == 0)
    line << "; the next run of this name with -running or a run file removes it";
  else
    line << "; remove it by hand";
  line.write();
}

RunFileStatus runfile_remove_earlier(RunFile& o, std::string& message) {
  // The name goes, never the file a link names: through a link to a regular file,
  // the link itself, and this run's marker is then a new file of that name.
  struct stat lsb {};
  struct stat sb {};
  if (::lstat(o.name.c_str(), &lsb) != 0) return RunFileStatus::ok;
  const bool link = S_ISLNK(lsb.st_mode);
  if (!(S_ISREG(lsb.st_mode) || (link && ::stat(o.name.c_str(), &sb) == 0 && S_ISREG(sb.st_mode))))
    return RunFileStatus::ok;
  if (::unlink(o.name.c_str()) != 0 && errno != ENOENT) {
    message = "Cannot remove " + o.name + " of an earlier run: " + reason(errno);
    return RunFileStatus::cannot_remove;
  }
  o.target = o.name;
  o.in_place = false;
  return RunFileStatus::ok;
}

std::string same_as_input_message(const std::string& name, const InputId& in) {
  return "Output file " + name + " is the input " + in.name + " (the same file): an input is never overwritten";
}

std::string marker_exists_message(const std::string& name) {
  return "The running marker " + name + " exists: another run of this name is going, or one ended without "
         "removing it. If no run of this name is going, remove " + name;
}

MarkerFound running_marker_clear(const std::string& name, std::string& note) {
  note.clear();
  struct stat lsb {};
  if (::lstat(name.c_str(), &lsb) != 0) return errno == ENOENT ? MarkerFound::none : MarkerFound::kept;
  if (!S_ISREG(lsb.st_mode)) return MarkerFound::kept;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? MarkerFound::none : MarkerFound::kept;
  MarkerFound found = MarkerFound::kept;
  struct stat sb {};
  struct stat now {};
  // Another user's marker is not this run's to judge, nor one of a second name (a
  // run makes its marker with one; another user's file may be linked there). The
  // live run that made it holds its lock; removed only while this process holds the
  // lock and the name still names the file locked, so that no other run's marker
  // goes in its place.
  if (::fstat(fd, &sb) == 0 && same_file(sb, lsb) && sb.st_nlink == 1 && sb.st_uid == ::geteuid() &&
      !is_input(sb) && lock_file(fd, LOCK_EX | LOCK_NB) == 0) {
    const long pid = marker_pid(fd);
    if (pid > 0 && ::lstat(name.c_str(), &now) == 0 && same_file(now, sb) && ::unlink(name.c_str()) == 0) {
      note = "Removed " + name + ": the running marker of tarniv process " + std::to_string(pid) +
             ", which ended without removing it";
      found = MarkerFound::removed;
    }
  }
  ::close(fd);
  return found;
}

RunFileStatus running_marker_create(const std::string& name, std::string& message, std::string& note) {
  note.clear();
  if (name.size() >= sizeof s.running_path) {
    message = "Run name too long for the running marker";
    return RunFileStatus::cannot_create;
  }
  const std::string text = kMarkerText + std::to_string(::getpid()) + "\n";
  // A marker left by a run that has ended is removed and the marker made again; a
  // run that makes its own in between wins, and this one is refused.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Made new, never through a link nor over another run's marker; locked before
    // it names its process, so that no later run takes it for a leftover; noted
    // before a signal may end the run, so that it goes with the run.
    const sigset_t ending = ending_signal_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    int err = errno;
    struct stat sb {};
    // Its owner may read and write it whatever the umask (the rest follows the
    // umask): a later run reads it to tell whether its run has ended.
    bool ok = fd >= 0 && ::fstat(fd, &sb) == 0 && ::fchmod(fd, (sb.st_mode & 0777) | 0600) == 0;
    if (!ok) err = errno;
    // Without a lock (a file system that has none) the marker stays empty: no later
    // run can tell it is left over, and none removes it.
    if (ok && lock_file(fd, LOCK_EX) == 0) {
      errno = 0;
      ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (!ok) err = errno != 0 ? errno : ENOSPC;
    }
    if (ok) {
      s.running_dev = sb.st_dev;
      s.running_ino = sb.st_ino;
      s.running_fd = fd;
      name.copy(s.running_path, name.size());
      s.running_path[name.size()] = '\0';
    } else if (fd >= 0) {
      ::unlink(name.c_str());  // made by this call a moment ago
      ::close(fd);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (ok) return RunFileStatus::ok;
    if (fd >= 0 || err != EEXIST) {
      message = "Cannot create the file " + name + ": " + reason(err);
      return RunFileStatus::cannot_create;
    }
    std::string cleared;
    if (running_marker_clear(name, cleared) == MarkerFound::kept) break;
    if (!cleared.empty()) note = cleared;
  }
  message = marker_exists_message(name);
  return RunFileStatus::marker_exists;
}

void runfiles_clear_leftovers(const std::vector<std::string>& names, std::vector<std::string>& notes) {
  std::vector<std::string> done;  // targets searched
  for (const std::string& name : names) {
    // The marked folders lie beside the file written: through a link, the file it names.
    std::string target = name;
    struct stat lsb {};
    struct stat sb {};
    if (::lstat(name.c_str(), &lsb) == 0 && S_ISLNK(lsb.st_mode) && ::stat(name.c_str(), &sb) == 0) {
      char resolved[PATH_MAX];
      if (::realpath(name.c_str(), resolved) != nullptr) target = resolved;
    }
    if (std::find(done.begin(), done.end(), target) != done.end()) continue;
    done.push_back(target);
    std::string prefix, base;
    split_path(target, prefix, base);
    // The folder is opened once; the marked folders are reached relative to it.
    const int parent_fd = ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) continue;
    const int lfd = ::dup(parent_fd);
    DIR* d = lfd >= 0 ? ::fdopendir(lfd) : nullptr;
    if (d == nullptr) {
      if (lfd >= 0) ::close(lfd);
      ::close(parent_fd);
      continue;
    }
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(d))
      if (is_folder_name(e->d_name, base)) found.push_back(e->d_name);
    ::closedir(d);
    std::sort(found.begin(), found.end());
    for (const std::string& entry : found) clear_folder(parent_fd, prefix, entry, notes);
    ::close(parent_fd);
  }
}

void running_marker_remove() {
  if (s.running_path[0] == '\0') return;
  // Another run's marker of the same name (after this one was removed by hand) stays.
  struct stat sb {};
  if (::lstat(s.running_path, &sb) == 0 && sb.st_dev == s.running_dev && sb.st_ino == s.running_ino &&
      ::unlink(s.running_path) != 0 && errno != ENOENT) {
    // The marker stays, and is said: the lock goes with the process, and the next
    // run of the name that checks it can tell it is left over.
    const int err = errno;
    ErrLine line;
    line << "Left the running marker " << s.running_path << ": cannot remove it: " << error_text(err)
         << "; the next run of this name with -running or a run file removes it";
    line.write();
  }
  s.running_path[0] = '\0';
  if (s.running_fd >= 0) ::close(s.running_fd);
  s.running_fd = -1;
}

const RunFilesState& runfiles_state() { return s; }

void runfiles_reset() {
  s.inputs.clear();
  s.running_path[0] = '\0';
  s.running_dev = 0;
  s.running_ino = 0;
  if (s.running_fd >= 0) ::close(s.running_fd);
  s.running_fd = -1;
  s.force_folder = false;
  s.folder_hook = nullptr;
}

}  // namespace tarniv
