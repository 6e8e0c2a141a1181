// header.cpp - run header line, start time and the terminal progress display.
#include "header.hpp"

#include <ctime>
#include <string>
#include <utility>

#include "dates.hpp"
#include "errmsg.hpp"
#include "units.hpp"

namespace {
// progress_length is negative while no progress line is open, 0 just after prgini, and otherwise
// the characters the next prgdsp must erase.
HeaderState s;

constexpr int kMaxDisplay = 256;  // characters of one progress text
// 256 backspaces, so that a prefix of this run can erase any displayed text, which prgdsp caps at
// the same length.
const std::string kBackspaces(kMaxDisplay, '\b');

#if defined(__x86_64__)
constexpr const char* kPlatformTag = "x86-64";
#elif defined(__aarch64__)
constexpr const char* kPlatformTag = "arm-64";
#else
constexpr const char* kPlatformTag = "unix-c";
#endif

LocalTime system_clock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt{};
  localtime_r(&ts.tv_sec, &lt);
  LocalTime t;
  t.year = lt.tm_year + 1900;
  t.month = lt.tm_mon + 1;
  t.day = lt.tm_mday;
  t.hour = lt.tm_hour;
  t.minute = lt.tm_min;
  t.second = lt.tm_sec;
  // Nanoseconds are truncated to milliseconds: 999999999 gives 999.
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

// A clock set through header_set_clock replaces the system clock for sstini and systim.
LocalTime now() { return s.clock ? s.clock() : system_clock(); }

// Standard error is used while the progress unit is not connected.
std::FILE* progress_stream() {
  std::FILE* f = unit_stream(s.progress_unit);
  return f != nullptr ? f : stderr;
}

void put(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), progress_stream());
}

bool blank(std::string_view text) { return lentrm(text) == 0; }
}  // namespace

void hdrlin(std::string_view title) {
  sstini();
  std::array<int, 5> d{};
  double sec = 0;
  sstget(d, sec);
  // The header shows the start time sstini has just saved, so a later sstget returns the same
  // instant.
  const std::string date = timfmt(DateTime{d[0], d[1], d[2], d[3], d[4], sec}, 1, true, ' ', 3, 20);
  const std::string tag = oscomn(10);
  const int lo = lentrm(tag);
  const int lt = lentrm(title);
  // A 20-character title with the 6-character tag "x86-64" gives (52-20-6)/2 = 13 stars on each
  // side; long titles still get 2.
  int b = (52 - lt - lo) / 2;
  if (b <= 2) b = 2;
  const std::string stars(static_cast<std::size_t>(b), '*');
  std::string line = " " + stars + "  ";
  line.append(title.substr(0, static_cast<std::size_t>(lt)));
  line += "-" + tag.substr(0, static_cast<std::size_t>(lo)) + "  " + date + "  " + stars + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void sstini() {
  const LocalTime t = now();
  s.start_date = {t.year, t.month, t.day, t.hour, t.minute};
  s.start_seconds = t.second + 0.001 * t.millisecond;
}

void sstget(std::array<int, 5>& date, double& seconds) {
  date = s.start_date;
  seconds = s.start_seconds;
}

void systim(int& yymmdd, int& hhmmss) {
  const LocalTime t = now();
  // Only the last two digits of the year are kept.
  yymmdd = (t.year % 100) * 10000 + t.month * 100 + t.day;
  hhmmss = t.hour * 10000 + t.minute * 100 + t.second;
}

std::string oscomn(int len) {
  std::string tag = kPlatformTag;
  // Blank-padded or cut to len characters; len of 0 or less gives an empty tag.
  tag.resize(static_cast<std::size_t>(len > 0 ? len : 0), ' ');
  return tag;
}

void oscomp(std::string& os, std::string& toolchain) {
  os = "Linux";
  toolchain = std::string("C++20, g++ ") + __VERSION__;
}

void prgini(std::string_view title) {
  if (s.display_off) return;
  const int unit = unit_of_file(s.terminal);
  // A terminal already connected on some unit is reused rather than opened again.
  if (unit >= 0) {
    s.progress_unit = unit;
  } else {
    // Connect unit 0 to the terminal device; without one the display stays
    // off and unit 0 stays standard error.
    std::FILE* f = std::fopen(s.terminal.c_str(), "w");
    if (f == nullptr) {
      s.display_off = true;
      return;
    }
    s.tty = f;
    s.progress_unit = kUnitStderr;
    // Unit 0 is rebound to the terminal, so errmsg's error stream then writes there too.
    unit_disconnect(kUnitStderr);
    unit_connect(kUnitStderr, s.terminal, f);
  }
  // With no line open, the title goes out alone; with one open, "\n\n" ends it and leaves an empty
  // line first.
  if (s.progress_length < 0) {
    if (!blank(title)) {
      put(title);
      put("\n");
    }
  } else if (!blank(title)) {
    put("\n\n");
    put(title);
    put("\n");
  } else {
    put("\n");
  }
  std::fflush(progress_stream());
  s.progress_length = 0;
}

void prgdsp(std::string_view text) {
  if (s.display_off) return;
  if (s.progress_length > 0) put(std::string_view(kBackspaces).substr(0, static_cast<std::size_t>(s.progress_length)));
  // The cap keeps the backspace run long enough to erase this text next time.
  const std::size_t n = text.size() < kMaxDisplay ? text.size() : kMaxDisplay;
  put(text.substr(0, n));
  std::fflush(progress_stream());
  s.progress_length = static_cast<int>(n);
}

void prgfin(std::string_view text) {
  if (s.display_off) return;
  put("\n");
  if (!blank(text)) {
    put(text);
    put("\n");
  }
  std::fflush(progress_stream());
  // -1 marks the display closed, so a later prgclo writes nothing.
  s.progress_length = -1;
}

void prgclo() {
  // Called from syexit: an open progress line is ended so that nothing that follows shares the
  // line.
  if (s.progress_length >= 0) {
    put("\n");
    std::fflush(progress_stream());
  }
  s.progress_length = -1;
}

const HeaderState& header_state() { return s; }

void header_set_clock(std::function<LocalTime()> clock) { s.clock = std::move(clock); }

void header_set_terminal(std::string_view path) { s.terminal = std::string(path); }

void header_reset() {
  if (s.tty != nullptr) {
    // Unit 0 goes back to standard error only while it still holds this terminal stream, which is
    // closed in either case.
    if (unit_stream(kUnitStderr) == s.tty) {
      unit_disconnect(kUnitStderr);
      unit_connect(kUnitStderr, "", stderr);
    }
    std::fclose(s.tty);
  }
  s = HeaderState{};
}
