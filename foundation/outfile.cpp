// outfile.cpp - output files written safely.
#include "outfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Removes the listed temporaries with async-signal-safe calls only: files
// before their folders (the list is in creation order).
void unlink_pending() {
  for (auto it = s.pending.rbegin(); it != s.pending.rend(); ++it) {
    const char* name = it->c_str();
    if (::unlink(name) != 0) ::rmdir(name);
  }
}

// Temporaries of an aborted run go with it.
void remove_pending() {
  const SignalsHeld held;
  unlink_pending();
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

// Lists a temporary; the caller holds the signals from its creation on.
void add_pending(const std::string& path) {
  if (!s.cleanup_registered) {
    install_cleanup();
    s.cleanup_registered = true;
  }
  s.pending.push_back(path);
}

// Releases the lock of a temporary that has taken its name or is gone.
void unlock_temp(const std::string& path) {
  for (auto it = s.locks.begin(); it != s.locks.end(); ++it) {
    if (it->path != path) continue;
    ::close(it->fd);
    s.locks.erase(it);
    return;
  }
}

void drop_pending(const std::string& path) {
  {
    const SignalsHeld held;
    s.pending.erase(std::remove(s.pending.begin(), s.pending.end(), path), s.pending.end());
  }
  unlock_temp(path);
}

// ---------------------------------------------------------------------------
// Temporaries left by runs that were killed. Each temporary (file or
// out_reserve's folder) is locked (flock) for the life of the run that made
// it; the kernel drops the lock when that process ends, however it ends
// (SIGKILL, the out-of-memory killer). A later run writing the same output
// in the same folder removes the ones it can lock: their run is gone. One
// whose lock is held belongs to a live run and is kept.
// ---------------------------------------------------------------------------

// Whether name is ".BASE." and six letters or digits: a temporary of this
// module for BASE (the shape mkstemp and mkdtemp give), nothing else.
bool is_temp_name(std::string_view name, const std::string& base) {
  const std::size_t n = base.size() + 2;
  if (name.size() != n + 6 || name[0] != '.' || name.substr(1, base.size()) != base || name[n - 1] != '.')
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(n), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

void say_leftover(const std::string& what) {
  if (!s.tool.empty()) std::fprintf(stderr, "%s: ", s.tool.c_str());
  std::fprintf(stderr, "%s\n", what.c_str());
}

// The folder of an out_reserve output whose run is gone: its partial file
// (named base) goes with it; a folder holding anything else is kept.
void remove_leftover_folder(const std::string& path, const std::string& base) {
  std::vector<std::string> held;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") held.push_back(n);
    }
    ::closedir(d);
  }
  const std::string part = path + "/" + base;
  struct stat sb;
  const bool only_part = held.empty() || (held.size() == 1 && held[0] == base &&
                                          ::lstat(part.c_str(), &sb) == 0 && S_ISREG(sb.st_mode));
  const std::string left = ", left by an earlier run that stopped";
  if (!only_part) {
    say_leftover("kept the temporary folder '" + path + "'" + left + ": it holds something other than its partial '" +
                 base + "'");
    return;
  }
  if (!held.empty()) ::unlink(part.c_str());
  if (::rmdir(path.c_str()) != 0) {
    say_leftover("could not remove the temporary folder '" + path + "'" + left + ": " + reason(errno));
    return;
  }
  say_leftover("removed the temporary folder '" + path + "'" + (held.empty() ? "" : " and its partial '" + base + "'") +
               left);
}

// Removes the temporaries of earlier runs for dir/base whose runs are gone,
// saying so on standard error (one line each).
void remove_leftovers(const std::string& dir, const std::string& base) {
  std::vector<std::string> found;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (is_temp_name(e->d_name, base)) found.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(found.begin(), found.end());
  for (const std::string& name : found) {
    const std::string path = dir + "/" + name;
    // Not through a link, and without waiting on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat sb;
    struct stat now;
    // Only the user's own regular files and folders, still under that name,
    // and only when no run holds them.
    const bool dead = ::fstat(fd, &sb) == 0 && (S_ISREG(sb.st_mode) || S_ISDIR(sb.st_mode)) &&
                      sb.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                      ::lstat(path.c_str(), &now) == 0 && now.st_dev == sb.st_dev && now.st_ino == sb.st_ino;
    if (dead && S_ISREG(sb.st_mode)) {
      if (::unlink(path.c_str()) == 0)
        say_leftover("removed the temporary file '" + path + "', left by an earlier run that stopped");
      else
        say_leftover("could not remove the temporary file '" + path + "', left by an earlier run that stopped: " +
                     reason(errno));
    } else if (dead) {
      remove_leftover_folder(path, base);
    }
    ::close(fd);
  }
}

// Locks a new temporary for the life of the run (a descriptor of its own,
// so that closing the output's stream keeps the lock). Returns false when
// another run holds it, or it no longer has its name: a run sweeping
// leftovers took it in the instant between its creation and the lock.
// A file system without locks leaves it unlocked: no sweep removes it then.
bool lock_temp(const std::string& path, int fd) {
  const int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock_fd < 0) return true;
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    ::close(lock_fd);
    return !taken;
  }
  struct stat sb;
  struct stat now;
  if (::fstat(lock_fd, &sb) != 0 || ::lstat(path.c_str(), &now) != 0 || now.st_dev != sb.st_dev ||
      now.st_ino != sb.st_ino) {
    ::close(lock_fd);
    return false;
  }
  s.locks.push_back({path, lock_fd});
  return true;
}

// Attempts at a new temporary name when sweeping runs keep taking them.
constexpr int kTempAttempts = 100;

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

// The private folder of an out_reserve output, once its file is gone.
void remove_temp_dir(OutFile& f) {
  if (f.temp_dir.empty()) return;
  ::rmdir(f.temp_dir.c_str());
  drop_pending(f.temp_dir);
  f.temp_dir.clear();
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

// Permissions of the new file: those of the file it replaces, else what a
// plain creation would give (0666 less the umask).
mode_t new_mode(const std::string& target) {
  struct stat sb;
  if (::stat(target.c_str(), &sb) == 0) return sb.st_mode & 07777;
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
  remove_leftovers(dir, base);
  std::string name;
  int fd = -1;
  int err = 0;
  for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
    const SignalsHeld held;
    name = dir + "/." + base + ".XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    err = errno;
    if (fd < 0) break;
    if (lock_temp(name, fd)) {
      add_pending(name);
    } else {
      ::close(fd);
      fd = -1;
      err = EAGAIN;
    }
  }
  if (fd < 0) {
    f.error = err;
    f.message = "cannot create a temporary file in '" + dir + "' for '" + f.target + "': " + reason(f.error);
    return OutStatus::cannot_create;
  }
  f.temp = name;
  ::fchmod(fd, new_mode(f.target));
  f.stream = ::fdopen(fd, "w");
  if (f.stream == nullptr) {
    f.error = errno;
    f.message = "cannot open '" + f.temp + "' for writing: " + reason(f.error);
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
  remove_leftovers(dir, base);
  std::string folder;
  const SignalsHeld held;
  int err = EAGAIN;
  bool made = false;
  for (int attempt = 0; attempt < kTempAttempts && !made; ++attempt) {
    folder = dir + "/." + base + ".XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
      err = errno;
      break;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      err = errno;
      ::rmdir(folder.c_str());
      break;
    }
    made = lock_temp(folder, fd);
    ::close(fd);  // the lock has a descriptor of its own
  }
  if (!made) {
    f.error = err;
    f.message = "cannot create a temporary folder in '" + dir + "' for '" + f.target + "': " + reason(f.error);
    return OutStatus::cannot_create;
  }
  f.temp_dir = folder;
  add_pending(f.temp_dir);
  f.temp = folder + "/" + base;
  add_pending(f.temp);
  return OutStatus::ok;
}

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
    if (bad && flush_rc == 0) {
      errno = 0;
      const int fd = ::fileno(f.stream);
      if ((f.temp.empty() ? ::write(fd, "", 0) : ::write(fd, "\n", 1)) < 0) flush_err = errno;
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
  if (f.temp.empty()) return OutStatus::ok;  // written in place
  if (s.holding) {
    // Complete, and put in place by out_release; the temporary stays listed.
    s.held.push_back({f.target, f.temp, f.temp_dir, replace});
    f.temp.clear();
    f.temp_dir.clear();
    return OutStatus::ok;
  }
  struct stat sb;
  if (!replace && ::lstat(f.target.c_str(), &sb) == 0) {
    f.error = EEXIST;
    f.message = "output '" + f.target + "' already exists";
    out_discard(f);
    return OutStatus::exists;
  }
  if (::rename(f.temp.c_str(), f.target.c_str()) != 0) {
    f.error = errno;
    f.message = "cannot rename '" + f.temp + "' to '" + f.target + "': " + reason(f.error);
    out_discard(f);
    return OutStatus::cannot_rename;
  }
  drop_pending(f.temp);
  f.temp.clear();
  remove_temp_dir(f);
  return OutStatus::ok;
}

void out_discard(OutFile& f) {
  if (f.stream != nullptr) std::fclose(f.stream);
  f.stream = nullptr;
  if (!f.temp.empty()) {
    ::remove(f.temp.c_str());
    drop_pending(f.temp);
    f.temp.clear();
  }
  remove_temp_dir(f);
}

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
  // buffer filled up leaves only the stream's error flag: a write of no
  // bytes asks the device again (a full device says so; a regular file
  // answers nothing).
  if (s.stdout_errno == 0) {
    errno = 0;
    if (::write(STDOUT_FILENO, "", 0) < 0 && errno != 0) s.stdout_errno = errno;
  }
  message = "write error on standard output: " +
            (s.stdout_errno != 0 ? reason(s.stdout_errno) : std::string("an earlier write failed"));
  return false;
}

const OutfileState& outfile_state() { return s; }

void outfile_reset() {
  {
    const SignalsHeld held;
    s.pending.clear();
  }
  for (const TempLock& l : s.locks) ::close(l.fd);
  s.locks.clear();
  s.held.clear();
  s.holding = false;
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
    struct stat sb;
    if (status == OutStatus::ok && !h.replace && ::lstat(h.target.c_str(), &sb) == 0) {
      message = "output '" + h.target + "' already exists";
      status = OutStatus::exists;
    } else if (status == OutStatus::ok && ::rename(h.temp.c_str(), h.target.c_str()) != 0) {
      message = "cannot rename '" + h.temp + "' to '" + h.target + "': " + reason(errno);
      status = OutStatus::cannot_rename;
    } else if (status == OutStatus::ok) {
      drop_pending(h.temp);
      if (!h.temp_dir.empty()) {
        ::rmdir(h.temp_dir.c_str());
        drop_pending(h.temp_dir);
      }
      continue;
    }
    // After a failure no later output takes its name either.
    ::remove(h.temp.c_str());
    drop_pending(h.temp);
    if (!h.temp_dir.empty()) {
      ::rmdir(h.temp_dir.c_str());
      drop_pending(h.temp_dir);
    }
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
