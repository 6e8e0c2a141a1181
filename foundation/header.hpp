// header.hpp - run header line, start time and the terminal progress display.
//
// The run header is the first line of nv_od, nv_od_car and nv_eph. The
// progress display is one line on the terminal device "/dev/tty" that the
// integrator driver rewrites in place; opening it connects unit 0 to the
// terminal device, so later error-stream copies of messages go there too.
// Where the terminal device cannot be opened (no controlling terminal, as in
// batch jobs) the display stays off and unit 0 stays standard error.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// Local date and time as the platform clock gives it.
struct LocalTime {
  int year = 0;
  int month = 0;        // 1-12
  int day = 0;          // 1-31
  int hour = 0;         // 0-23
  int minute = 0;       // 0-59
  int second = 0;       // 0-60
  int millisecond = 0;  // 0-999
};

// hdrlin - record the start time and write the run header line.
// Given:     title  string_view  banner, e.g. "nv_od 1.0" (trailing blanks
//                                dropped)
// Notes:     One line on standard output: one blank, b asterisks, two
//            blanks, the title, "-", the platform tag, two blanks, the start
//            as yyyy-Mon-dd hh:mm:ss, two blanks, b asterisks, with
//            b = max(2, (52 - title length - tag length) / 2).
void hdrlin(std::string_view title);

// sstini - record the current local date and time as the start of the run.
void sstini();

// sstget - the recorded start.
// Returned:  date     int[5]  year, month, day, hour, minute (zero before sstini)
//            seconds  double  seconds of the minute with milliseconds
void sstget(std::array<int, 5>& date, double& seconds);

// systim - current local date and time as two integers.
// Returned:  yymmdd  int  (year mod 100) * 10000 + month * 100 + day
//            hhmmss  int  hour * 10000 + minute * 100 + second
void systim(int& yymmdd, int& hhmmss);

// oscomn - the six-character platform tag, blank-padded or cut to len.
std::string oscomn(int len = 6);

// oscomp - operating-system name "Linux" and the tool chain of the build.
void oscomp(std::string& os, std::string& toolchain);

// prgini - open the progress display and show its title.
// Given:     title  string_view  written whole when not blank
// Notes:     1) Uses the unit already connected to the terminal device, or
//               connects unit 0 to it. When it cannot be opened, the display
//               stays off: nothing is written and unit 0 is unchanged.
//            2) With a progress line open, a non-blank title ends that line
//               and follows after an empty line; a blank title only ends it.
void prgini(std::string_view title);

// prgdsp - replace the text on the progress line.
// Given:     text  string_view  shown whole (untrimmed), at most 256
//                               characters
// Notes:     Backspaces over the text shown before, the new text, a flush;
//            no line end.
void prgdsp(std::string_view text);

// prgfin - end the progress display with a closing text (blank: a line end).
void prgfin(std::string_view text);

// prgclo - end an open progress line: a line end on the progress unit when a
// line is open; nothing otherwise. Called by syexit.
void prgclo();

// Module state, for tests and reports.
struct HeaderState {
  std::array<int, 5> start_date{};   // year, month, day, hour, minute of sstini
  double start_seconds = 0;          // s, seconds of the minute with milliseconds
  int progress_length = -1;          // -1 no progress line open; else characters shown
  int progress_unit = 0;             // unit of the terminal device
  bool display_off = false;          // the terminal device could not be opened
  // Settings (tests replace them).
  std::string terminal = "/dev/tty";       // the terminal device
  std::function<LocalTime()> clock;        // local clock; empty: the system clock
  // work
  std::FILE* tty = nullptr;                // terminal device opened here (owned)
};

// header_state - read-only view of the module state.
const HeaderState& header_state();

// header_set_clock - replace the local clock (tests); an empty function
// restores the system clock.
void header_set_clock(std::function<LocalTime()> clock);

// header_set_terminal - use another file as the terminal device (tests).
void header_set_terminal(std::string_view path);

// header_reset - state back to its start: the display closed, unit 0 given
// back to standard error when the display had taken it, the system clock
// and "/dev/tty" restored (tests only).
void header_reset();
