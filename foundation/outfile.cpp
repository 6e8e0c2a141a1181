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
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "private_folder.hpp"

using private_folder::close_folder;
using private_folder::kPartial;
using private_folder::make_private_folder;
using private_folder::NewFolder;
using private_folder::remove_leftovers;
using private_folder::remove_private_folder;
using private_folder::set_holds;
using private_folder::SignalsHeld;
using private_folder::step_done;

namespace {
OutfileState s;

std::string reason(int err) { return std::strerror(err != 0 ? err : EIO); }

std::string trimmed(std::string_view t) {
  const std::size_t n = t.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string() : std::string(t.substr(0, n + 1));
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

// Whether uid's links and files are taken as the user's word: the user's
// own and root's. Another user could re-point a link of theirs, or plant a
// file, at will.
bool own_or_roots(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// Links followed one after another before the chain counts as a loop (the
// kernel's limit).
constexpr int kMaxLinks = 40;

// The name that the symbolic links at name lead to, followed only while
// each is the user's or root's; false when one on the way is another
// user's, cannot be read, or the chain loops. Each link is opened without
// following it, so that the owner judged and the text read are one link's.
// A chain that ends on a name that is not there (a /proc descriptor link of
// a pipe) leaves name itself, which the kernel resolves. The folder of the
// end is given as the real path, as it is opened.
bool follow_own_links(const std::string& name, std::string& end) {
  std::string t = name;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    const int fd = ::open(t.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      end = name;
      return true;
    }
    struct stat lsb;
    if (::fstat(fd, &lsb) != 0 || !S_ISLNK(lsb.st_mode)) {
      ::close(fd);
      std::string dir, base;
      split(t, dir, base);
      char real[PATH_MAX];
      end = ::realpath(dir.c_str(), real) != nullptr ? (std::string(real) == "/" ? "" : real) + ("/" + base) : t;
      return true;
    }
    if (!own_or_roots(lsb.st_uid)) {
      ::close(fd);
      return false;
    }
    char text[PATH_MAX];
    const ssize_t n = ::readlinkat(fd, "", text, sizeof text);
    ::close(fd);
    if (n <= 0 || std::size_t(n) >= sizeof text) return false;
    const std::string to(text, std::size_t(n));
    std::string dir, base;
    split(t, dir, base);
    t = to[0] == '/' ? to : dir + "/" + to;
  }
  return false;
}

// The name the output gets: a symbolic link of the user's own or root's to
// an existing file (through links of theirs only) is followed, so that the
// file it names is replaced and the link stays. Any other link (another
// user's, or one to nothing) is not followed: the output replaces the link
// itself (replaced set), and nothing it leads to is looked at.
std::string resolve_target(std::string_view target, bool& replaced) {
  std::string t(target);
  replaced = false;
  struct stat lsb;
  struct stat sb;
  if (::lstat(t.c_str(), &lsb) != 0 || !S_ISLNK(lsb.st_mode)) return t;
  std::string end;
  if (::stat(t.c_str(), &sb) == 0 && follow_own_links(t, end)) return end;
  replaced = true;
  return t;
}

// Permissions of the new file: those of the regular file of the user's own
// or root's that it replaces (its permission bits only: never set-user-id,
// set-group-id or sticky), else what a plain creation would give (0666 less
// the umask). A link under the name (the output replaces it) or another
// user's file decides nothing: another user could set its mode at will.
mode_t new_mode(int dir_fd, const std::string& base) {
  struct stat sb;
  if (::fstatat(dir_fd, base.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(sb.st_mode) &&
      own_or_roots(sb.st_uid))
    return sb.st_mode & 0777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Starts an output: checks the inputs and the name; in_place set when the
// output is an existing file that is not regular (a device, a pipe),
// reached through links of the user's own or root's only: it is written in
// place. A link that is not followed is replaced itself, as where nothing
// is, so that what it leads to is neither judged nor written.
OutStatus start(std::string_view target, std::span<const std::string> inputs, OutFile& f, bool& in_place) {
  f = OutFile{};
  in_place = false;
  if (out_check_inputs(target, inputs, f.message) != OutStatus::ok) return OutStatus::same_as_input;
  bool replaced = false;
  f.target = resolve_target(target, replaced);
  struct stat sb;
  if (replaced || ::stat(f.target.c_str(), &sb) != 0) return OutStatus::ok;
  // An existing output the user may not write would refuse a write in
  // place; the rename must not get round that. The effective ids decide,
  // as they do for an open.
  if (::faccessat(AT_FDCWD, f.target.c_str(), W_OK, AT_EACCESS) != 0) {
    f.error = errno;
    f.message = "cannot open '" + f.target + "' for writing: " + reason(f.error);
    return OutStatus::not_writable;
  }
  in_place = !S_ISREG(sb.st_mode);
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
  bool in_place = false;
  if (const OutStatus st = start(target, inputs, f, in_place); st != OutStatus::ok) return st;
  if (in_place) {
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
  const mode_t mode = new_mode(f.dir_fd, base);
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
  bool in_place = false;  // the writer creates a new file: never in place
  if (const OutStatus st = start(target, inputs, f, in_place); st != OutStatus::ok) return st;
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

OutfileState& private_folder::state() { return s; }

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
