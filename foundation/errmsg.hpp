// errmsg.hpp - messages, abort and process exit.
//
// Two channels carry messages: standard output (unit 6, the report stream)
// and the error stream (unit 0: standard error, or the terminal device once
// the progress display has connected unit 0 to it). Until errini has run,
// messages reach standard output only. Every run ends through syexit,
// errabt (status -1, seen as 255), halt (status 1) or a normal return.
//
// Texts are blank-padded: "trimmed" means without trailing blanks; leading
// blanks are kept. Standard output is written through C stdio (stdout); C++
// code writing reports may use std::cout, which stays synchronised with it.
#pragma once

#include <string_view>

// errini - enable the error stream: later messages are copied to unit 0.
// Only the first call has an effect.
void errini();

// errmsg - one message line.
// Given:     text  string_view  message (trailing blanks dropped)
// Notes:     1) When enabled: the trimmed text as a line on the error stream.
//            2) Always: one blank and the trimmed text as a line on standard
//               output.
void errmsg(std::string_view text);

// errwrt - one line on the error stream only.
// Given:     text  string_view
// Notes:     When enabled: the trimmed text as a line on the error stream;
//            otherwise one blank and the trimmed text on standard output.
void errwrt(std::string_view text);

// errabt - abort the run.
// Given:     tag   string_view  caller: library routines their upper-case
//                               name ("BNFOPN"), module routines their
//                               lower-case name ("od_ini"), main programs
//                               their banner
//            text  string_view  reason; may be blank
// Notes:     1) When enabled, on the error stream: an empty line, the trimmed
//               text when not blank, "*** ABORT ***  Called by: " + trimmed tag.
//            2) On standard output: " " + trimmed text when not blank, then
//               " *** ABORT ***  Called by: " + trimmed tag.
//            3) Ends the run through syexit(-1): exit status 255.
[[noreturn]] void errabt(std::string_view tag, std::string_view text);

// errabt_memory - abort the run after a memory allocation failed.
// Given:     tag   string_view  caller, as for errabt
//            step  string_view  what the run was doing ("reading test.obs")
// Notes:     The text is "Memory allocation error while " + step + ".",
//            built without allocating; then as errabt (exit status 255).
[[noreturn]] void errabt_memory(std::string_view tag, std::string_view step);

// MemoryAbort - what a program does when memory has run out: say which
// step failed (errabt_memory) and end the run; it must not return.
using MemoryAbort = void (*)();

// err_memory_handler - from now on, memory that runs out where nothing can
// catch it (std::terminate with a std::bad_alloc, or with no exception when
// not even the exception could be made) ends the run through abort rather
// than the system's terminate message and a core. std::terminate for any
// other exception goes on as before.
void err_memory_handler(MemoryAbort abort);

// errprm - write a prompt and name the unit the reply comes from.
// Given:     prompt  string_view  written whole (untrimmed), no line end
// Returned:  int     5 (standard input)
// Notes:     The prompt goes to the error unit (standard output before
//            errini, the error stream after) and that unit is flushed.
int errprm(std::string_view prompt);

// errgun - the error unit: 6 before errini, 0 after.
int errgun();

// lentrm - length of the text without its trailing blanks (0 for a blank text).
int lentrm(std::string_view text);

// sysini - start-up hook called first by every main program; does nothing.
void sysini();

// syexit - end the run with a status.
// Given:     status  int  process exit status (-1 is seen as 255)
// Notes:     Closes an open progress line (prgclo), flushes every output
//            stream, then exits. When a write to standard output failed,
//            "write error on standard output: " and the reason go to
//            standard error and the status becomes -1 (255).
[[noreturn]] void syexit(int status);

// halt - end the run at once with status 1 (KESTO failures).
// Notes:     No progress line is closed; output streams are still flushed so
//            that nothing written before is lost. A failed write to standard
//            output is said on standard error; the status stays 1.
[[noreturn]] void halt();

// Module state, for tests and reports.
struct ErrState {
  int error_unit = 6;     // unit of the error stream: 6 before errini, 0 after
  bool enabled = false;   // errini has run: messages are copied to unit 0
};

// errmsg_state - read-only view of the module state.
const ErrState& errmsg_state();

// errmsg_reset - state back to its start (tests only; no program calls it).
void errmsg_reset();
