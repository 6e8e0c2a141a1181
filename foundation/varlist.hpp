// varlist.hpp - the VARLIST keyword store: declarations, input parser, readers.
//
// One process-wide text of 10000 characters holds every declared keyword
// (name, dimensions, type letter) and every value assigned to it. Modules
// declare their keywords once with vldef, keyword lines are parsed into the
// store by vladd, and modules read values back with vlrdd, vlrdi, vlrdl,
// vlrdc and vlrdt, keeping their own defaults for every element that was not
// given. The first assignment of a keyword wins unless `override` is on.
//
// Reports go to the store's message unit (standard output by default).
// Declaration and reading errors end the run with status -1 (seen as 255);
// vladd reports its error and returns the code.
//
// Error codes (text, 22 characters blank-padded):
//    1 Varlist save area full      11 Missing equal sign
//    2 Invalid variable name       12 Invalid constant
//    3 Invalid subscript           13 Invalid repeat count
//    4 Invalid type specifier      14 Missing variable name
//    5 Var already declared        15 Too many constants
//    6 Unrecognized variable       16 Unrecognized character
//    7 Var not an array            17 Too few subscripts
//    8 Too many subscripts         18 Var not declared
//    9 Subscript out of range      19 Var has wrong type
//   10 Offset too large
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

inline constexpr int kVarlistSize = 10000;  // characters in the store

// vldef - declare keywords.
// Given:     def  string_view  definition string: items NAME or NAME(d1,...)
//                              separated by blanks, tabs or one comma, each
//                              optionally followed by ":" and a type word
//                              (first letter f, i, u, l, c or t); a dimension
//                              is n or lo:hi (at most 7, bounds -16428..32767);
//                              "!" starts a comment
// Notes:     1) Names are upper-cased.
//            2) On an error the items before the failing one stay declared,
//               the input-error report is written and the run ends with
//               status -1.
void vldef(std::string_view def);

// vladd - parse one line of keyword text into the store.
// Given:     line    string_view  NAME = values, NAME(s1,...) = values; values
//                                 separated by commas or blanks, n* repeats,
//                                 empty places between commas are nulls, "!"
//                                 starts a comment; a line without a name
//                                 continues the current keyword
//            offset  int          column offset of the report: 0 writes the
//                                 header and echoes the line
// Returned:  int     0, or the error code (values committed before the
//                    failing item are kept; the current keyword is forgotten)
// Notes:     A number that its reader could not return as typed (beyond a
//            double, an integer keyword's value beyond +-2147483647, more
//            than 99 characters) is an Invalid constant (12); the report
//            then ends with a line naming the keyword, the text and why.
int vladd(std::string_view line, int offset = 0);

// Readers. Each returns the given flag: true when at least one element
// received a value. Element k of the keyword (counted from 0, first subscript
// fastest) goes to values[k]; elements that receive no value keep what the
// caller stored. Nothing is written beyond the declared size or the span.
// A name that starts before "A", a name not declared while declarations
// exist, or a value of the wrong kind writes " ERROR in VLRDx: <text>: <name>"
// and ends the run with status -1.
//
// vlrdd - reals: numbers by their decimal value, times as Julian dates.
bool vlrdd(std::string_view name, std::span<double> values);
bool vlrdd(std::string_view name, double& value);
// vlrdi - integers: the leading integer of a number (7.9 gives 7).
bool vlrdi(std::string_view name, std::span<int> values);
bool vlrdi(std::string_view name, int& value);
// vlrdl - logicals.
bool vlrdl(std::string_view name, std::span<bool> values);
bool vlrdl(std::string_view name, bool& value);
// vlrdc - texts of `length` characters, blank-padded or cut; a number gives
// its text as typed, a time its date text yyyy-Mmm-dd[_hh:mm[:ss]].
bool vlrdc(std::string_view name, std::span<std::string> values, std::size_t length);
bool vlrdc(std::string_view name, std::string& value, std::size_t length);
// vlrdt - times as days from the base epoch: calendar times, Julian dates
// (a number without sign), or relative times (a signed number plus the event
// epoch).
bool vlrdt(std::string_view name, double base, std::span<double> values);
bool vlrdt(std::string_view name, double base, double& value);

// vldmp - write the store as keyword lines on a unit (nothing when empty).
// The lines re-read through vladd into the same values.
void vldmp(int unit);

// Settings.
void vlclr();                 // empty the store and forget the current keyword
void vlmsu(int unit);         // unit of the store's reports (6)
void vlovr(bool on);          // later assignments replace earlier ones (false)
void vlign(bool on);          // vladd skips undeclared keywords (false)
void vlevt(double epoch);     // added to relative times (0)

// vl_text - the trimmed text of an error code 1..19 (empty otherwise).
std::string_view vl_text(int code);

// Module state, for tests and reports.
struct VarlistState {
  // Store: position p of the text is store[p], p = 1..10000; store[0] unused.
  std::array<unsigned char, kVarlistSize + 1> store{};
  int entry_end = 1;             // last position of the entry area
  int string_floor = kVarlistSize;  // string area is string_floor+1..10000
  int last_entry = 1;            // name position of the last declared or assigned entry
  bool declared = false;         // a vldef call left the entry area non-empty
  // Settings
  int message_unit = 6;          // unit of the reports
  bool override_values = false;  // later assignments replace earlier ones
  bool skip_undeclared = false;  // vladd drops undeclared keywords and goes on
  double event_epoch = 0;        // days, added to relative time values
  // work: parser state kept between vladd calls
  std::string current;           // name of the current keyword ("" none)
  long long pending = -1;        // -1 no current keyword; else the repeat factor
  long long element = 0;         // next element of the current keyword, from 0
  bool assigning = false;        // values now parsed are stored
};

// varlist_state - read-only view of the store.
const VarlistState& varlist_state();

// varlist_reset - store and settings back to their start (tests only).
void varlist_reset();

// vlienc, vlidec - the two-character code of a small integer -16428..32767.
std::array<unsigned char, 2> vlienc(int v);
int vlidec(unsigned char c1, unsigned char c2);
