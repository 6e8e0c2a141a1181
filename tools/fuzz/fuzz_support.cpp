// fuzz_support.cpp - the exit hook and file helpers of the fuzz targets.
#include "fuzz_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" [[noreturn]] void __real_exit(int status);

namespace {
bool armed = false;  // a reader runs under run_guarded
}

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
  static const std::string dir = [] {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/nvfuzzXXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("fuzz: mkdtemp");
      std::abort();
    }
    return tmpl;
  }();
  return dir;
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
