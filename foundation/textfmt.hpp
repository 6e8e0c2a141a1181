// textfmt.hpp - text of numbers: fixed-column fields, free format, the
// number formatters and readers of the reports, and the line builder.
//
// Fixed-column fields follow one notation: Iw an integer right-aligned in w
// columns; Fw.d fixed point with d decimals; Ew.d (Ew.dEe) exponent form with
// d digits after the point (e exponent digits); kP in front of an E field puts
// k digits before the point; Aw a text in w columns; nX blanks; Tc go to
// column c; "/" ends the line. Every number is rounded once, from its exact
// binary value, halves away from zero. A value too wide for its field fills
// the field with "*": a line is never widened. A negative value keeps its
// "-" even when it rounds to zero ("-0.00"); negative zero (-0.0) is written
// as zero, without a sign.
//
// Texts are blank-padded fixed-length strings as in the record layouts; a
// text buffer is a std::string whose size is its length L, and a running
// position P counts the characters already used: appending writes at
// buffer[P] onward (column P + 1) and never past L.
//
// Reading: field(line, first, last) takes 1-based inclusive columns as the
// record layouts write them; read_int and read_real read one field (blanks
// ignored, an all-blank field is zero); ListReader reads blank- or
// comma-separated values (free format) with E or D exponents.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Reading numbers: statuses
// ---------------------------------------------------------------------------

// Outcome of every number reader; the value is untouched unless ok.
enum class ReadStatus : int {
  ok = 0,            // value set
  not_a_number = 1,  // the text is not a number of the expected kind
  out_of_range = 2,  // a number, but beyond the range of the result type
  no_value = 3,      // free format: no value left in the text
  count
};

inline constexpr std::array<std::string_view, 4> kReadText{
    "ok", "not a number", "number out of range", "no value left"};
static_assert(kReadText.size() == std::size_t(ReadStatus::count));

// read_status_text - the sentence of a read status ("not a number", ...).
std::string_view read_status_text(ReadStatus s);

// ---------------------------------------------------------------------------
// Fixed-column fields: reading
// ---------------------------------------------------------------------------

// field - columns first..last (1-based, inclusive) of a line.
// Given:     line         string_view  one record
//            first, last  int          columns as the layout writes them
// Returned:  string_view  the part of the line inside the columns; columns
//                         past the end of the line are absent (read them as
//                         blank); empty when last < first or first > length
std::string_view field(std::string_view line, int first, int last);

// read_int - an integer field (Iw input).
// Given:     text   string_view  the field
// Returned:  v      int          the value (untouched unless ok)
// Status:    ok; not_a_number (anything but blanks, one sign and digits);
//            out_of_range (beyond the 32-bit range)
// Notes:     Blanks anywhere are ignored; an all-blank field is 0.
[[nodiscard]] ReadStatus read_int(std::string_view text, int& v);

// read_real - a real field (Fw.d input).
// Given:     text   string_view  the field
//            d      int          implied decimals, used only when the text
//                                has no decimal point (Fw.0: none)
//            keep_subnormal  bool  accept a value that rounds to a
//                                subnormal number (a file the system
//                                wrote itself, read back exactly)
// Returned:  v      double       the value (untouched unless ok)
// Status:    ok; not_a_number; out_of_range (overflow or underflow of a
//            double: a nonzero text whose value rounds to a subnormal
//            number, unless keep_subnormal, or to zero underflows;
//            exactly zero is ok)
// Notes:     1) Accepted: blanks (ignored anywhere), an optional sign,
//               digits with at most one point, and an optional exponent:
//               letter E or D (either case), optional sign, digits. At least
//               one mantissa digit is needed. An all-blank field is 0.
//            2) Infinity and NaN texts are not numbers.
//            3) The decimal text is converted in one correctly rounded step.
[[nodiscard]] ReadStatus read_real(std::string_view text, int d, double& v, bool keep_subnormal = false);

// ---------------------------------------------------------------------------
// Free format: reading
// ---------------------------------------------------------------------------

// ListReader - values of a free-format text, one after another.
// Values are separated by blanks, tabs or commas; a "/" ends the list. A real
// is written as read_real accepts it with no implied decimals (E or D
// exponent); an integer is a sign and digits only.
class ListReader {
 public:
  explicit ListReader(std::string_view text) : text_(text) {}

  // real - the next value as a real.
  // Status: ok; not_a_number; out_of_range; no_value (end of the list:
  //         nothing consumed).
  [[nodiscard]] ReadStatus real(double& v);

  // integer - the next value as an integer (32-bit).
  // Status: as real.
  [[nodiscard]] ReadStatus integer(int& v);

  // column - 1-based column where the last value read began (0: none yet).
  int column() const { return column_; }

  // item - text of the last value read or rejected (for messages).
  std::string_view item() const { return item_; }

  // at_end - no value is left.
  bool at_end();

 private:
  bool next_item();  // item_ := next item; false at the end of the list
  std::string_view text_;
  std::size_t pos_ = 0;  // index of the next character to look at
  bool ended_ = false;   // a "/" was met
  int column_ = 0;
  std::string_view item_;
};

// ---------------------------------------------------------------------------
// Fixed-column fields: writing
// ---------------------------------------------------------------------------
// Each returns exactly w characters (w <= 0: empty). A value that does not
// fit gives w asterisks; overflowed() tells. Non-finite values are written
// "NaN", "Inf" or "-Inf", right-aligned (asterisks when w is too small).

// put_int - Iw (or Iw.m: at least m digits, leading zeros).
// Given:     w     int        width
//            v     long long  value
//            m     int        minimum digit count (0: none)
//            plus  bool       "+" before a value >= 0
std::string put_int(int w, long long v, int m = 0, bool plus = false);
template <std::floating_point T>
std::string put_int(int w, T v, int m = 0, bool plus = false) = delete;  // no silent truncation

// put_fixed - Fw.d.
// Given:     w, d  int     width, decimals (d < 0 counts as 0)
//            v     double  value
//            plus  bool    "+" before a value >= 0
// Notes:     The integer "0" before the point is written only when it fits
//            (F4.3 of 0.5 is ".500"); d = 0 keeps the point ("2.").
std::string put_fixed(int w, int d, double v, bool plus = false);

// put_fixed_apart - Fw.d that never touches the field before it: a blank,
// then fmtdpf(v, d, w - 1).
// Given:     w, d  int     width (w < 2: Fw.d as it is), decimals (>= 1)
//            v     double  value
// Notes:     1) A value that Fw.d writes from the first column on (it fills
//               the field exactly, or does not fit) gets fewer decimals, or
//               the exponent form, in the last w - 1 columns; a whole
//               number as wide as those columns is written without its
//               point rather than in exponent form (" 3600" for 3600 in
//               F5.1, not " 4.E3"). Note 4 gives the exponent form.
//            2) Other values are Fw.d unchanged (non-finite ones "NaN",
//               "Inf", "-Inf" right-aligned).
//            3) Asterisks only when w - 1 columns cannot hold even the
//               exponent form; the first column stays blank.
//            4) The exponent form shows the nearest value its columns hold.
//               Where fmtdp's form shows one significant digit (its point
//               leaves no room for a second: " 1.E4"), the form without a
//               point with the most digits that fit is written when it is
//               nearer the value: " 12E3" for 12345 in F5.1 (12000, not
//               10000), " 15E3" for 15000; of two texts as near the one with
//               the point stays (" 1.E5" for 99999, not " 10E4"; " 1.E4" for
//               9999.96). An exponent form that shows two digits or more
//               keeps its point (" 1.2346E10"), and values that Fw.d or
//               fewer decimals hold never take the exponent form.
std::string put_fixed_apart(int w, int d, double v);

// put_fixed_kept - Fw.d that keeps its value: one that Fw.d cannot hold is
// written in the same w columns with fewer decimals or in exponent form
// (fmtdp), right-aligned, rather than as asterisks.
// Given:     w, d  int     width, decimals
//            v     double  value
// Notes:     1) Values that fit are Fw.d unchanged (non-finite ones "NaN",
//               "Inf", "-Inf" right-aligned). A whole number as wide as
//               the field is written without its point rather than in
//               exponent form ("99999" in F5.1, not "1.0E5").
//            2) For a field led by blanks or a label; a field that follows
//               another number is put_fixed_apart.
//            3) Asterisks only when w columns cannot hold even the exponent
//               form (1E300 needs 5, -1E300 6).
//            4) The exponent form is that of put_fixed_apart, note 4, in
//               the w columns ("12E3" for 12345 in F4.1, "1.2E5" for
//               123456 in F5.1).
std::string put_fixed_kept(int w, int d, double v);

// put_exp - Ew.d, Ew.dEe, with scale factor kP.
// Given:     w, d  int     width, digits after the point
//            v     double  value
//            e     int     exponent digits; 0: "E+dd", or "+ddd" (no
//                          letter) for exponents of three digits
//            k     int     scale: k <= 0 gives "0." and -k zeros before
//                          d + k significant digits; 0 < k < d + 2 gives k
//                          digits before the point and d - k + 1 after;
//                          other k: asterisks
//            plus  bool    "+" before a value >= 0
// Notes:     The "0" before the point (k <= 0) is written only when it fits.
std::string put_exp(int w, int d, double v, int e = 0, int k = 0, bool plus = false);

// put_text - Aw: a shorter text is right-aligned, a longer one cut to its
// first w characters.
std::string put_text(int w, std::string_view s);

// overflowed - the field did not hold its value (it begins with "*").
bool overflowed(std::string_view f);

// Rec - one output record built from edit descriptors, left to right:
//   Rec r;  r.x(1).a(6, name).i(5, n).f(12, 6, x).p(1).e(15, 7, y);
//   write(r.str());
// Writing after t() to a column already written overwrites it; columns
// skipped over are blank.
class Rec {
 public:
  Rec& i(int w, long long v, int m = 0);            // Iw, Iw.m
  template <std::floating_point T>
  Rec& i(int w, T v, int m = 0) = delete;          // no silent truncation
  Rec& f(int w, int d, double v);                   // Fw.d
  Rec& fa(int w, int d, double v);                  // Fw.d kept apart (put_fixed_apart; no SP)
  Rec& fk(int w, int d, double v);                  // Fw.d keeping its value (put_fixed_kept; no SP)
  Rec& e(int w, int d, double v);                   // Ew.d (scaled by p)
  Rec& ee(int w, int d, int e, double v);           // Ew.dEe (scaled by p)
  Rec& p(int k);                                    // kP for later E fields
  Rec& sp(bool on = true);                          // "+" on later numbers
  Rec& a(std::string_view s);                       // A: the text as it stands
  Rec& a(int w, std::string_view s);                // Aw
  Rec& x(int n);                                    // nX
  Rec& t(int c);                                    // Tc
  Rec& nl();                                        // "/": start a new line

  // str - the lines built, joined by "\n" (no final line end).
  std::string str() const;
  // lines - the lines built.
  const std::vector<std::string>& lines() const { return lines_; }
  // overflows - number of fields filled with "*".
  int overflows() const { return overflows_; }

 private:
  void put(std::string_view s);
  std::vector<std::string> lines_{std::string()};
  std::size_t col_ = 0;  // 0-based position in the current line
  int scale_ = 0;        // kP
  bool plus_ = false;    // SP
  int overflows_ = 0;
};

// ---------------------------------------------------------------------------
// Free format: writing
// ---------------------------------------------------------------------------
// A free-format line begins with one blank and separates its values by one
// blank. Integers are written in minimal width; reals with the fewest
// digits that read back to the same double, always with a point or an
// exponent ("2451545.0", "0.001", "1.5E+20"); logicals as T or F; texts as
// they stand.

class FreeLine {
 public:
  FreeLine& add(std::string_view s);
  FreeLine& add(const char* s) { return add(std::string_view(s)); }
  FreeLine& add(const std::string& s) { return add(std::string_view(s)); }
  FreeLine& add(long long v);
  FreeLine& add(int v) { return add(static_cast<long long>(v)); }
  FreeLine& add(long v) { return add(static_cast<long long>(v)); }
  FreeLine& add(double v);
  FreeLine& add(bool v);
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// free_line - one free-format line of the given values.
template <typename... Args>
std::string free_line(const Args&... args) {
  FreeLine l;
  (l.add(args), ...);
  return l.str();
}

// free_real - the free-format text of one real (no leading blank).
std::string free_real(double v);

// ---------------------------------------------------------------------------
// Number formatters of the reports
// ---------------------------------------------------------------------------

// fmtdp - a real in a field of w columns with as many significant digits as
// fit.
// Given:     x      double  value
//            sign   bool    keep column 1 for the sign of a value >= 0
//            w      int     width
// Returned:  std::string  w characters: fixed form without leading zero
//                         (".0123456", "123.4560", "1234567.") or exponent
//                         form ("1.2346E7", "1.234E-5", "1E300"),
//                         left-aligned from column 1 or 2; asterisks when
//                         not even one digit fits
// Notes:     1) "-" is in column 1 for x < 0; x >= 0 with sign set has a
//               blank there; otherwise the number starts in column 1.
//            2) At most 16 significant digits; the value is rounded once to
//               the digits shown.
//            3) Zero is "." followed by zeros.
std::string fmtdp(double x, bool sign, int w);

// fmtdpf - a real with n decimals in w columns, or fmtdp when that does not
// fit.
// Given:     x  double; n  int  decimals; w  int  width
// Returned:  std::string  w characters
// Notes:     With min(n, w - 1) < 1 the value is rounded to a whole number
//            and written right-aligned without a point.
std::string fmtdpf(double x, int n, int w);

// fmtdps - append the shortest form of x with at most s significant digits.
// Given:     x  double; s  int  significant digits (1 to 18)
// Given and returned:
//            buffer  std::string  its size is the room, never exceeded
//            pos     int          characters used; advanced over the text
// Notes:     1) Forms: "0.", "-1.5", ".00123", "1.2E-5", "1.2D-12",
//               "1.2E-123", "100.", "1.5E20" (at most 25 characters).
//            2) When fewer columns remain than the text needs, the remaining
//               columns are filled with "*" and pos := L.
void fmtdps(double x, int s, std::string& buffer, int& pos);

// fmtint - append an integer in minimal width ("-" first when negative),
// cut at the end of the buffer.
void fmtint(long long v, std::string& buffer, int& pos);

// fmtstr - append a text (its full length, blanks included), cut at the end
// of the buffer; pos := min(pos + text length, L).
void fmtstr(std::string_view text, std::string& buffer, int& pos);

// fmtrad - an angle in radians as hours or degrees.
// Given:     angle  double       radians
//            code   string_view  "R1" hh:mm[.m], "R2" hh:mm:ss[.s], "R" and
//                                another digit decimal degrees 0-360;
//                                "D1" +dd mm['], "D2" +dd mm'ss["], "D" and
//                                another digit signed decimal degrees
//            d      int          decimals of the last component
// Returned:  std::string  the text; asterisks of its length when the angle
//                         is not finite or too large to count in units of
//                         its last decimal
// Notes:     1) Rounds once, to the last decimal shown, halves away from
//               zero; 59.99996 s becomes the next minute.
//            2) A first letter other than R or D aborts with
//               errabt("FMTRAD", "Bad format string").
std::string fmtrad(double angle, std::string_view code, int d);

// ---------------------------------------------------------------------------
// Number readers
// ---------------------------------------------------------------------------

// xtrdbl - the decimal value of a text.
// Given:     text  string_view; n  int  characters read (at most 99; columns
//                  past the end of the text count as blank)
// Returned:  value double  untouched unless ok
// Status:    as read_real with no implied decimals: a text that is not a
//            number is not_a_number
[[nodiscard]] ReadStatus xtrdbl(std::string_view text, int n, double& value);

// xtrint - the leading integer of the first n characters of a text.
// Returned:  int  the value; -2147483648 when there is no digit after the
//            leading blanks and sign; clamped to +-2147483647
inline constexpr int kNoInteger = INT32_MIN;
int xtrint(std::string_view text, int n);

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// cucase - letters a-z to A-Z in place; nothing else changes.
void cucase(std::string& text);

// ifnb - 1-based position of the first non-blank character; length + 1 when
// the text is blank.
int ifnb(std::string_view text);

// trim - the text without its leading and trailing blanks.
std::string trim(std::string_view text);

// shown_text - the text for a message, its control characters (below 0x20,
// and 0x7F), which would cut or shift the message, shown as \xNN.
std::string shown_text(std::string_view text);

// ischk - index (from 1) of the first list entry that the name abbreviates,
// 0 when none.
// Given:     list    entries (each compared over its own length)
//            minlen  int  minimum number of characters compared
//            name    string_view  (trailing blanks dropped; case counts)
// Notes:     k := min(max(minlen, trimmed length of name), entry length);
//            the first k characters of the entry must equal the name
//            blank-padded to k. A blank name gives 0.
int ischk(std::span<const std::string_view> list, int minlen, std::string_view name);
int ischk(std::span<const std::string> list, int minlen, std::string_view name);

// ---------------------------------------------------------------------------
// Line builder: long output lines wrapped with an indented continuation
// ---------------------------------------------------------------------------
// Callers append items to a buffer (fmtstr, fmtint, fmtdps) and call linchk
// after each; linchk writes a line when the text has grown past the limit,
// breaking it after the last item that fitted; linwrt writes what is left.

struct LineState {
  int unit = 6;      // unit the lines are written on
  int limit = 80;    // longest line, characters
  int margin = 0;    // blank columns in front of a continuation line
  int pending = 0;   // text length at the last check (break point)
};

// linini - start the line builder: lines go to unit, at most limit
// characters; margin 0, nothing pending.
void linini(int unit, int limit);

// linmrg - continuation margin (negative counts as 0).
void linmrg(int margin);

// linchk - after appending an item: write a finished line when pos has grown
// past the limit, and move the rest after the margin.
void linchk(std::string& buffer, int& pos);

// linwrt - write the pending text as a line; the buffer restarts after the
// margin (pos := margin).
void linwrt(std::string& buffer, int& pos);

// line_state - read-only view; line_reset - back to the start (tests).
const LineState& line_state();
void line_reset();
