// fuzz_support.hpp - shared pieces of the fuzz targets.
//
// Clean aborts: the readers end the run on purpose through exit (errabt and
// the keyword store 255, keyed-file failures 1, the numerical message
// processor 2). The fuzz executables are linked with -Wl,--wrap=exit, so every
// call to exit from the project's code lands in __wrap_exit (fuzz_support.cpp).
// While a reader runs under run_guarded, __wrap_exit throws FuzzExit instead of
// ending the process: destructors on the way run (files are closed, memory is
// freed), the target resets the modules and the fuzzer goes on. That holds
// only where the function that calls exit is defined in another source file
// than its callers: a compiler that sees it only ends the process takes the
// callers for functions that cannot throw and drops their cleanups, and what
// they hold would leak at every refused input. An exit status
// other than the documented ones, or an exit from outside run_guarded, is a
// finding. Nothing of this reaches the project's libraries or programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct FuzzExit {
  int status;  // the status given to exit
};

// run_guarded - run fn; a call to exit inside it returns here.
// Returned:  -1 when fn returned, else the exit status (0..255 as the
//            process would have seen it). Aborts on a status outside allowed.
int run_guarded(const std::function<void()>& fn, std::initializer_list<int> allowed);

// scratch_dir - a private folder of this process, made at the first call in
// $TMPDIR (or /tmp when TMPDIR is unset or empty) as "nvfuzz<pid>-XXXXXX",
// with mode 0700 whatever the umask, and removed with what the process put
// in it at exit, at a signal that ends it (HUP, INT, QUIT, TERM, PIPE, XCPU,
// XFSZ, and ABRT, SEGV, BUS, FPE, ILL, TRAP, SYS: an abort, a value oracle,
// a crash), where the handler that was there before (libFuzzer's, a
// sanitizer's) then runs, and when AddressSanitizer reports an error. Not
// removed: at KILL, and under libFuzzer at SIGUSR1, a timeout, the rss or
// malloc limit, and an UndefinedBehaviorSanitizer report, which end the
// process through _Exit without a handler; the next harness that makes its
// scratch folder in the same TMPDIR removes those first (the user's folders
// of that name whose process no longer runs). It is reached through the
// descriptor opened when it was made, its name removed only while it still
// leads to that folder. When the folder cannot be made the process ends with
// status 1 and a message naming the place and the reason: it never works in
// the shared folder itself.
const std::string& scratch_dir();

// scratch_remove_now - the removal of the scratch folder, for a driver's
// death callback (a sanitizer that ends the process); async-signal-safe, and
// only the first removal does anything.
void scratch_remove_now();

// write_file - replace a file with the bytes given.
void write_file(const std::string& path, const std::uint8_t* data, std::size_t size);
void write_file(const std::string& path, std::string_view text);

// split - the input cut at each occurrence of sep (sep itself dropped).
std::vector<std::string_view> split(std::string_view text, std::string_view sep);

// set_env - setenv, or unsetenv for a null value.
void set_env(const char* name, const char* value);

// close_files_of - close every descriptor of this process open on the file
// (a reader that ends the run on purpose leaves its file open).
void close_files_of(const std::string& path);

// Value oracles. A reader that succeeds hands out values that must be in
// their range: a date that exists, an angle inside its interval, a finite
// number. A value outside stops the target like a crash: the target
// writes what it found and aborts.

// oracle_fail - write "fuzz: value oracle: " and the text, then abort.
[[noreturn]] void oracle_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// expect_finite - what is a finite number.
void expect_finite(double v, const char* what);

// expect_in - lo <= v <= hi (v finite).
void expect_in(double v, double lo, double hi, const char* what);

// days_in_month - days of a month of the Gregorian calendar (0 for a month
// outside 1..12).
int days_in_month(long year, int month);

// expect_date - year 0..9999, month 1..12, whole day 1..days of the month and
// a fraction of a day in [0, 1); day is the day with its fraction.
void expect_date(long year, int month, double day, const char* what);

// expect_clock - hours 0..23, minutes 0..59, seconds in [0, 60) (a leap
// second 60.x only at 23:59).
void expect_clock(int hour, int minute, double seconds, const char* what);

}  // namespace fuzz
