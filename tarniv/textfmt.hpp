// textfmt.hpp - tarniv's own fixed-column text helpers.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarniv {

// fmt_f - x in fixed-point form, right-aligned in w columns with d decimals (Fw.d).
// A value that Fw.d cannot hold keeps its value in the same w columns, right-
// aligned: with fewer decimals ("339639.42" for 339639.423 in F9.3), else in
// exponent form with as many digits as fit ("1.4716747150E17" in 15 columns); not
// finite, as "NaN", "Inf", "-Inf".
// Notes:     1) Values that fit are Fw.d unchanged.
//            2) For a field after a text or blanks; a field that follows another
//               number is fmt_f_apart.
//            3) '*' only when w columns cannot hold even one digit and its
//               exponent (1E300 needs 5).
std::string fmt_f(double x, int w, int d);

// fmt_f_apart - Fw.d for a field that follows another number, so that the two never
// run together: a value that Fw.d writes from the first column on (it fills the
// field, or does not fit) is written after one blank in the last w - 1 columns as
// fmt_f writes it there ("-25.27" in F6.2 becomes " -25.3"). Other values are Fw.d
// unchanged.
std::string fmt_f_apart(double x, int w, int d);

// fmt_i - v right-aligned in w columns (Iw); a value too wide fills the field with '*'.
std::string fmt_i(long long v, int w);

// fmt_a - text s in w columns (Aw): cut at w, or padded with blanks on the right.
std::string fmt_a(std::string_view s, int w);

// rtrim - s without its trailing blanks.
std::string_view rtrim(std::string_view s);

// One value of a free-format line: a text as it stands, a number, or a logical (T/F).
class FreeItem {
 public:
  FreeItem(const char* s) : text_(s) {}                 // NOLINT: implicit on purpose
  FreeItem(std::string_view s) : text_(s) {}            // NOLINT
  FreeItem(const std::string& s) : text_(s) {}          // NOLINT
  FreeItem(double x);                                   // NOLINT
  FreeItem(int v);                                      // NOLINT
  FreeItem(long v);                                     // NOLINT
  FreeItem(bool b) : text_(b ? "T" : "F") {}            // NOLINT
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// free_line - a free-format line: one blank, then the items separated by blanks,
// ended by a newline. No blank is added after an item whose text ends in a blank
// ("Unrecognized flag " followed by "-x" gives " Unrecognized flag -x"). Reals
// carry 15 significant digits.
std::string free_line(std::initializer_list<FreeItem> items);

}  // namespace tarniv
