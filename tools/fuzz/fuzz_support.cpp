// fuzz_support.cpp - the exit hook and file helpers of the fuzz targets.
#include "fuzz_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" [[noreturn]] void __real_exit(int status);

namespace {
bool armed = false;  // a reader runs under run_guarded

// The scratch folder: made once, removed at exit through what was opened
// when it was made.
struct Scratch {
  int parent = -1;      // the folder it was made in
  int fd = -1;          // the scratch folder itself
  std::string name;     // its name in parent
  std::string path;     // parent's path and name, as the targets use it
  dev_t dev = 0;        // its device and inode, to know its name still leads to it
  ino_t ino = 0;
};
Scratch scratch;

[[noreturn]] void scratch_fail(const std::string& parent, const char* step, int err) {
  std::fprintf(stderr, "fuzz: cannot make a scratch folder in '%s' (%s): %s\n", parent.c_str(), step,
               std::strerror(err));
  std::fflush(stderr);
  __real_exit(1);
}

// Removes everything inside the folder dir (a descriptor this process
// opened), going down through descriptors, never through paths.
void empty_folder(int dir) {
  const int list = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (list < 0) return;
  DIR* d = ::fdopendir(list);
  if (d == nullptr) {
    ::close(list);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  for (const std::string& n : names) {
    if (::unlinkat(dir, n.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    const int sub = ::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    empty_folder(sub);
    ::close(sub);
    ::unlinkat(dir, n.c_str(), AT_REMOVEDIR);
  }
}

// At exit: the scratch folder emptied, then its name removed while it still
// leads to the folder made.
void remove_scratch() {
  if (scratch.fd < 0) return;
  empty_folder(scratch.fd);
  struct stat sb{};
  if (::fstatat(scratch.parent, scratch.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sb.st_mode) &&
      sb.st_dev == scratch.dev && sb.st_ino == scratch.ino)
    ::unlinkat(scratch.parent, scratch.name.c_str(), AT_REMOVEDIR);
  ::close(scratch.fd);
  ::close(scratch.parent);
  scratch.fd = scratch.parent = -1;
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

// Makes the scratch folder in parent, or ends the process saying why.
void make_scratch(const std::string& parent) {
  scratch.parent = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scratch.parent < 0) scratch_fail(parent, "open", errno);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "nvfuzz" + random_suffix();
    // The owner's bits whatever the umask: a folder its owner cannot open
    // could be neither used nor emptied.
    const mode_t mask = ::umask(0077);
    const int made = ::mkdirat(scratch.parent, name.c_str(), 0700);
    const int err = errno;
    ::umask(mask);
    if (made != 0 && err == EEXIST) continue;
    if (made != 0) scratch_fail(parent, "mkdir", err);
    const int fd = ::openat(scratch.parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat sb{};
    if (fd < 0 || ::fstat(fd, &sb) != 0 || sb.st_uid != ::geteuid()) {
      // Not the folder just made (replaced in between): left where it lies.
      std::fprintf(stderr, "fuzz: the scratch folder '%s/%s' is no longer this process's own\n", parent.c_str(),
                   name.c_str());
      std::fflush(stderr);
      __real_exit(1);
    }
    scratch.fd = fd;
    scratch.name = name;
    scratch.path = parent + "/" + name;
    scratch.dev = sb.st_dev;
    scratch.ino = sb.st_ino;
    // Its mode through its descriptor, whatever the umask took.
    const int err_chmod = ::fchmod(fd, 0700) == 0 ? 0 : errno;
    if (err_chmod != 0 || std::atexit(remove_scratch) != 0) {
      remove_scratch();
      scratch_fail(parent, err_chmod != 0 ? "chmod" : "atexit", err_chmod != 0 ? err_chmod : ENOMEM);
    }
    return;
  }
  scratch_fail(parent, "mkdir", EEXIST);
}
}  // namespace

// Every call to exit from the linked objects comes here (-Wl,--wrap=exit).
extern "C" void __wrap_exit(int status) {
  if (armed) {
    armed = false;
    throw fuzz::FuzzExit{status & 0xff};
  }
  __real_exit(status);
}

namespace fuzz {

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
  if (scratch.fd < 0) {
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
