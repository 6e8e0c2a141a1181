// outfile.cpp - output files written safely.
#include "outfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "filenames.hpp"

namespace {
OutfileState s;

std::string reason(int err) { return std::strerror(err != 0 ? err : EIO); }

// Temporaries of an aborted run go with it.
void remove_pending() {
  // Files before their folders: the list is in creation order.
  for (auto it = s.pending.rbegin(); it != s.pending.rend(); ++it) ::remove(it->c_str());
  s.pending.clear();
}

void add_pending(const std::string& path) {
  if (!s.cleanup_registered) {
    std::atexit(remove_pending);
    s.cleanup_registered = true;
  }
  s.pending.push_back(path);
}

void drop_pending(const std::string& path) {
  s.pending.erase(std::remove(s.pending.begin(), s.pending.end(), path), s.pending.end());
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
  for (const std::span<const std::string> list : {inputs, std::span<const std::string>(noted_inputs())}) {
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
  std::string name = dir + "/." + base + ".XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    f.error = errno;
    f.message = "cannot create a temporary file in '" + dir + "' for '" + f.target + "': " + reason(f.error);
    return OutStatus::cannot_create;
  }
  f.temp = name;
  add_pending(f.temp);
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
  std::string folder = dir + "/." + base + ".XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    f.error = errno;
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
    const int flush_err = errno;
    const int close_rc = std::fclose(f.stream);
    const int close_err = errno;
    f.stream = nullptr;
    if (bad || flush_rc != 0 || close_rc != 0) {
      f.error = flush_rc != 0 ? flush_err : close_rc != 0 ? close_err : EIO;
      f.message = "cannot write '" + f.target + "': " + reason(f.error);
      out_discard(f);
      return OutStatus::write_failed;
    }
  }
  if (f.temp.empty()) return OutStatus::ok;  // written in place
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
  // The reason is known when a flush saw it; a write that failed while the
  // buffer filled up leaves only the stream's error flag.
  message = "write error on standard output: " +
            (s.stdout_errno != 0 ? reason(s.stdout_errno) : std::string("an earlier write failed"));
  return false;
}

const OutfileState& outfile_state() { return s; }

void outfile_reset() {
  s.pending.clear();
  s.stdout_errno = 0;
}

int tool_options(int argc, char** argv, std::string_view tool, std::string_view usage) {
  const std::string name(tool), text(usage);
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
