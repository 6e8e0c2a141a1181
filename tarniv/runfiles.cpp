// runfiles.cpp - the per-run files and the running marker of tarniv.
#include "runfiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tarniv {

namespace {

RunFilesState s;

std::string reason(int err) { return std::strerror(err != 0 ? err : EIO); }

// Permissions of the new file: those of the file it replaces, else those of a
// plain creation (0666 less the umask).
mode_t new_mode(const std::string& target) {
  struct stat sb {};
  if (::stat(target.c_str(), &sb) == 0) return sb.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666) & ~mask;
}

// "LogFile.k", or "LogFile.k (the file /x/log it names)" for a link.
std::string named(const RunFile& o) { return o.target == o.name ? o.name : o.name + " (the file " + o.target + " it names)"; }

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
  const std::string pattern = o.target + ".tmpXXXXXX";
  if (pattern.size() >= sizeof o.tmp) {
    message = "File name too long: " + o.target;
    return RunFileStatus::cannot_create;
  }
  const mode_t mode = new_mode(o.target);
  pattern.copy(o.tmp, pattern.size());
  o.tmp[pattern.size()] = '\0';
  const int fd = ::mkstemp(o.tmp);
  if (fd < 0) {
    const int err = errno;
    o.tmp[0] = '\0';
    message = "Cannot create the file " + named(o) + ": " + reason(err);
    return RunFileStatus::cannot_create;
  }
  ::fchmod(fd, mode);
  o.f = ::fdopen(fd, "w");
  if (o.f == nullptr) {
    const int err = errno;
    ::close(fd);
    runfile_discard(o);
    message = "Cannot create the file " + named(o) + ": " + reason(err);
    return RunFileStatus::cannot_create;
  }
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

RunFileStatus runfile_commit(RunFile& o, std::string& message) {
  if (o.tmp[0] == '\0') return RunFileStatus::ok;
  if (std::rename(o.tmp, o.target.c_str()) != 0) {
    const int err = errno;
    ::unlink(o.tmp);
    o.tmp[0] = '\0';
    message = "Cannot put " + o.name + " in place: " + reason(err);
    return RunFileStatus::cannot_rename;
  }
  o.tmp[0] = '\0';
  return RunFileStatus::ok;
}

void runfile_discard(RunFile& o) {
  if (o.f != nullptr) std::fclose(o.f);
  o.f = nullptr;
  if (o.tmp[0] != '\0') ::unlink(o.tmp);
  o.tmp[0] = '\0';
}

RunFileStatus runfile_remove_earlier(const RunFile& o, std::string& message) {
  struct stat sb {};
  if (::lstat(o.target.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return RunFileStatus::ok;
  if (::unlink(o.target.c_str()) != 0 && errno != ENOENT) {
    message = "Cannot remove " + named(o) + " of an earlier run: " + reason(errno);
    return RunFileStatus::cannot_remove;
  }
  return RunFileStatus::ok;
}

std::string same_as_input_message(const std::string& name, const InputId& in) {
  return "Output file " + name + " is the input " + in.name + " (the same file): an input is never overwritten";
}

std::string marker_exists_message(const std::string& name) {
  return "The running marker " + name + " exists: another run of this name is going, or one ended without "
         "removing it. If no run of this name is going, remove " + name;
}

RunFileStatus running_marker_create(const std::string& name, std::string& message) {
  if (name.size() >= sizeof s.running_path) {
    message = "Run name too long for the running marker";
    return RunFileStatus::cannot_create;
  }
  // Made new, never through a link nor over another run's marker; noted before a
  // signal may end the run, so that it goes with the run.
  const sigset_t ending = ending_signal_set();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ending, &before);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  int err = errno;
  struct stat sb {};
  const bool ok = fd >= 0 && ::fstat(fd, &sb) == 0;
  if (ok) {
    s.running_dev = sb.st_dev;
    s.running_ino = sb.st_ino;
    s.running_fd = fd;
    name.copy(s.running_path, name.size());
    s.running_path[name.size()] = '\0';
  } else if (fd >= 0) {
    err = errno;
    ::unlink(name.c_str());  // made by this call a moment ago
    ::close(fd);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (ok) return RunFileStatus::ok;
  if (fd < 0 && err == EEXIST) {
    message = marker_exists_message(name);
    return RunFileStatus::marker_exists;
  }
  message = "Cannot create the file " + name + ": " + reason(err);
  return RunFileStatus::cannot_create;
}

void running_marker_remove() {
  if (s.running_path[0] == '\0') return;
  // Another run's marker of the same name (after this one was removed by hand) stays.
  struct stat sb {};
  if (::lstat(s.running_path, &sb) == 0 && sb.st_dev == s.running_dev && sb.st_ino == s.running_ino)
    ::unlink(s.running_path);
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
}

}  // namespace tarniv
