// mess.hpp - message processor of the numerical routines (integrator, table
// interpolation, machine constants).
//
// A message is an action list (integers), a text with "$" escapes, and data
// arrays of integers and reals. The processor writes to standard output (or
// the stream set by mess_stream),
// keeps its settings between calls, and stops the run on a fatal error
// message: the closing line begins " Fatal error -- Program stopped. ", then
// "Stopped in MESS." is written on standard output and on standard error and
// the process exits with status 2.
//
// Output lines: every line is written with one leading blank; a line is at
// most parameter 13 (ordinary output) or parameter 14 (error messages)
// characters long, the blank included. A longer line is broken at its last
// blank beyond the first third of the line, or at the line length when there
// is none.
//
// Action list (entries, action code included):
//   k, 1<=k<=32  2  set parameter k to the next entry, clamped to its bounds
//   -k           2  store parameter k into the next entry of the list
//   50           1  return; the next call continues the same message
//   51           1  end of the message: write the pending line; error rules
//   52           4  start an error message: level L = 10*stop + print, error
//                   index, text position (0: just after the routine name)
//   53           1  process the text from the current position to "$B"/"$E"
//   55        4+g   table: 55, row kind (0 heading from the text, titles
//                   separated by "$H"; 1 data rows), number of rows, number
//                   of columns, then g layout codes whose counts add up to
//                   the number of columns; code = width*100000 +
//                   decimals*1000 + kind*100 + count, kind 1 text, 2 and 3
//                   integer Iw, 4 fixed Fw.d, 5 exponent ESw.d, 6 general
//   57           2  integer vector: n>0 prints n values from parameter 24 on;
//                   n<=0 from parameter 24 up to index -n; the values follow
//                   the pending text in one common width and end the line
//   58           6  integer matrix: leading dimension, rows, columns, first
//                   row label, first column label; values by columns
//   59, 60    2, 6  as 57, 58 with labels taken from the text ("$H"-separated,
//                   ended by "$E"): column labels of a vector, row labels of
//                   a matrix
//   61 to 64        as 57 to 60 for reals (dmess only; parameter 25)
//   65 to 68     +1 as 57, 59, 61, 63 with one more entry: the step between
//                   elements
// Anything else: the line "Actions in MESS terminated due to error in usage
// of MESS. " is written and the message ends.
//
// Text escapes: $B end of this text action; $E end of the text action, the
// line is written; $N write the line, start a new one; $I next integer in
// its smallest width; $J next integer in the width of the last $(Iw); $M the
// values of parameters 27..31 in turn, then the last one plus one each time;
// $F, $G next real (F: fixed or exponent form chosen by magnitude with the
// current digits; G: general, trailing zeros dropped); $(Iw) $(Ew.d)
// $(Fw.d) $(Gw.d) next integer or real in that layout (E is ESw.d), which
// also becomes the layout of later $J or $F; $T blanks to the next multiple
// of parameter 32; $R back to where this text action began, and end it;
// $H column separator of a heading; "$" with any other character gives that
// character ("$ " a blank, "$$" a dollar). A $I/$F without data left inserts
// nothing.
//
// Error messages (action 52): parameter 19 := max(parameter 19,
// 1000*L + index). Stop level s above min(parameter 20, 8): fatal; else,
// print level p at most parameter 21: suppressed (actions skipped up to the
// next 50 or 51); else printed. A printed message begins with the line
// "NAME reports error: Stop level = s, Print level = p, Error index = n"
// (s = 0: "NAME: Print level = p, Index = n"), NAME the text up to the first
// "$B". At 51, with parameter 11 = 1, a line of 72 characters, a blank and
// 71 "$", follows; a fatal message always ends with that line, its first 33
// characters replaced by " Fatal error -- Program stopped. ", and stops.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// Settings and working state of the message processor.
struct MessState {
  bool ready = false;       // defaults set (first call)
  long param[33] = {};      // parameters 1..32 (index = parameter number)
  // current message
  bool open = false;        // a message is in progress (left open by 50)
  bool error = false;       // the message is an error message
  bool fatal = false;       // ... above the stop threshold
  bool suppressed = false;  // ... at or below the print threshold
  int m_extra = 0;          // "$M" uses past the fifth
  int text_start = 1;       // text position where the current text action began
  int int_width = 0;        // width of the last $(Iw), 0 none
  char real_kind = 0;       // letter of the last real $( ) layout, 0 none
  int real_w = 0, real_d = 0;
  std::string line;         // pending output line, without its leading blank
  std::string stop_context; // line written after a fatal stop's text (empty: none)
  std::FILE* stream = nullptr;  // where the lines go; nullptr: standard output
  // work
  std::FILE* scratch = nullptr;  // scratch file of parameters 10, 15, 16
  long page_lines = 0;           // lines written since the last page prompt
};

// mess_reset - forget every setting, the open message and the scratch file.
void mess_reset();

// mess_state - read-only view (tests).
const MessState& mess_state();

// mess - process an action list with integer data.
// Given:     mact  action list (entries -k receive parameter values)
//            text  the text, positions counted from 1
//            idat  integer data ($I, $J, integer vectors, matrices, rows)
// Notes:     Real actions and escapes are invalid here (use dmess).
void mess(std::span<int> mact, std::string_view text, std::span<const int> idat);

// dmess - process an action list with integer and real data.
// Given:     as mess, and fdat the real data ($F, $G, real vectors, rows)
// Notes:     Parameter 12 (significant digits) is set to
//            1 - trunc(log10(d1mach(3))) = 16 and parameter 22 (digits of
//            the next reals) to parameter 12 at every call.
void dmess(std::span<int> mact, std::string_view text, std::span<const int> idat,
           std::span<const double> fdat);

// optchk - storage check of an array whose regions are set by options.
// Given:     intchk  (1) action code: error index*10 + kind; kinds 0 and 2
//                        report a problem at level 57 (fatal at the default
//                        stop threshold), 1 and 3 at level 17; without a
//                        problem 0 and 1 print nothing, 2 and 3 the table
//                        at level 7; kinds 4..7 act as 0..3 but leave a
//                        printed message open (action 50)
//                    (2) index of the last used entry of intchk
//                    (3) declared length of the array
//                    (4) places the routine itself needs at the front
//                    (5..) triples (option, first place, length); option 0
//                        is the flexible region: (0, -wanted, -least)
//            iopt    option list (not read; kept for the calling form)
//            etext   name of the array in the report ("DIVA / F")
// Returned:  intchk  (2) negated when there is a problem; (3) first place
//                    plus length of the last region; the flexible region's
//                    triple holds its first place and length
void optchk(std::span<int> intchk, std::span<const int> iopt, std::string_view etext);

// mess_message_open - true while a message left open by action 50 waits for
// its continuation.
bool mess_message_open();

// mess_stop - write a stop text on standard output and standard error and
// end the process with status 2 (the fatal stop of the numerical routines).
// Notes:     When a context was set (mess_context), its line follows the
//            text on both streams: the last words name what was being
//            computed.
[[noreturn]] void mess_stop(std::string_view text);

// mess_stream - the stream the processor writes its lines to.
// Given:     f  FILE*  nullptr or stdout: standard output (the default);
//                      stderr: standard error, for a tool whose standard
//                      output carries data only
// Notes:     A fatal stop's texts go to this stream and to standard error
//            (once when they are the same). mess_reset restores the default.
void mess_stream(std::FILE* f);

// mess_context - the line that a fatal stop writes after its text.
// Given:     text  string_view  names the input being computed
//                               ("make_sbeph: stopped while integrating
//                               ..."); empty: no line
// Notes:     A tool sets it before each integration; mess_reset clears it.
void mess_context(std::string_view text);
