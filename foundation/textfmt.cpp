// textfmt.cpp - text of numbers: fixed-column fields, free format, number
// formatters and readers, line builder.
#include "textfmt.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "errmsg.hpp"
#include "fortran_real.hpp"
#include "units.hpp"

namespace {

// ---------------------------------------------------------------------------
// Decimal rounding. Every number is rounded once from its exact binary value,
// halves away from zero. The C library converts exactly but breaks exact ties
// to even, so ties are found from the binary value and rounded up by hand.
// ---------------------------------------------------------------------------

// A positive finite a as M * 2^k with M odd.
void odd_split(double a, std::uint64_t& m, int& k) {
  int ex = 0;
  const double f = std::frexp(a, &ex);  // a = f * 2^ex, 0.5 <= f < 1
  m = static_cast<std::uint64_t>(std::ldexp(f, 53));
  k = ex - 53;
  while ((m & 1U) == 0) {
    m >>= 1;
    ++k;
  }
}

// Whether a lies exactly halfway between two multiples of 10^q. Then
// a = M * 2^(q-1) with M odd, and for q > 0 also 5^q divides M.
bool is_tie(double a, int q) {
  std::uint64_t m = 0;
  int k = 0;
  odd_split(a, m, k);
  if (k != q - 1) return false;
  if (q <= 0) return true;
  if (q > 22) return false;  // 5^23 exceeds every 53-bit M
  std::uint64_t p5 = 1;
  for (int i = 0; i < q; ++i) p5 *= 5;
  return m % p5 == 0;
}

// One unit more in the last digit of a digit string (a point is skipped).
// Returns true when the carry made a new leading digit.
bool bump(std::string& s) {
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] == '.') continue;
    if (s[i] == '9') {
      s[i] = '0';
    } else {
      ++s[i];
      return false;
    }
  }
  s.insert(s.begin(), '1');
  return true;
}

// Significant digits of a positive finite a: value = d1.d2...dn * 10^exp.
struct SigDigits {
  std::string d;  // n digits
  int exp = 0;    // decimal exponent of d1
};

SigDigits to_sig(double a, int n, bool one_more) {
  const int prec = n - 1 + (one_more ? 1 : 0);
  char buf[128];
  std::string big;
  char* p = buf;
  if (prec + 16 > static_cast<int>(sizeof buf)) {
    big.resize(static_cast<std::size_t>(prec) + 16);
    p = big.data();
  }
  const int len = std::snprintf(p, static_cast<std::size_t>(prec) + 16, "%.*e", prec, a);
  SigDigits r;
  r.d.reserve(static_cast<std::size_t>(prec) + 1);
  int i = 0;
  for (; i < len && p[i] != 'e'; ++i)
    if (p[i] != '.') r.d.push_back(p[i]);
  r.exp = std::atoi(p + i + 1);
  return r;
}

SigDigits round_sig(double a, int n) {
  SigDigits r = to_sig(a, n, false);
  // A tie at the last digit: the C library may have rounded it down (to
  // even). With one more digit the text is exact and ends in 5.
  if (is_tie(a, r.exp - (n - 1))) {
    SigDigits t = to_sig(a, n, true);
    if (!t.d.empty() && t.d.back() == '5') {
      t.d.pop_back();
      if (bump(t.d)) {
        t.d.pop_back();
        ++t.exp;
      }
      return t;
    }
  }
  return r;
}

// a >= 0 rounded to d decimals: "123.456", or "123" when d = 0.
std::string round_fixed(double a, int d) {
  const bool tie = a > 0 && is_tie(a, -d);
  const int prec = d + (tie ? 1 : 0);
  // At most 309 integer digits, the point and the decimals.
  std::string s(static_cast<std::size_t>(prec) + 320, '\0');
  const int need = std::snprintf(s.data(), s.size(), "%.*f", prec, a);
  s.resize(static_cast<std::size_t>(need));
  if (tie && s.back() == '5') {
    s.pop_back();
    if (s.back() == '.') s.pop_back();
    bump(s);
  }
  return s;
}

std::string stars(int w) { return std::string(static_cast<std::size_t>(std::max(w, 0)), '*'); }

std::string right(int w, std::string_view s) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  std::string out(static_cast<std::size_t>(w) - s.size(), ' ');
  out.append(s);
  return out;
}

std::string nonfinite(int w, double v, bool plus) {
  if (std::isnan(v)) return right(w, "NaN");
  if (v < 0) return right(w, "-Inf");
  return right(w, plus ? "+Inf" : "Inf");
}

std::string_view sign_text(double v, bool plus) {
  if (v < 0) return "-";
  return plus ? "+" : "";
}

// Trimmed length: the text without its trailing blanks.
int trimmed(std::string_view s) { return lentrm(s); }

}  // namespace

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

std::string_view read_status_text(ReadStatus s) {
  const auto i = static_cast<std::size_t>(s);
  return i < kReadText.size() ? kReadText[i] : std::string_view("unknown read status");
}

std::string_view field(std::string_view line, int first, int last) {
  if (first < 1) first = 1;
  if (last < first || static_cast<std::size_t>(first) > line.size()) return {};
  const std::size_t b = static_cast<std::size_t>(first) - 1;
  const std::size_t e = std::min(line.size(), static_cast<std::size_t>(last));
  return line.substr(b, e - b);
}

ReadStatus read_int(std::string_view text, int& v) {
  bool neg = false, sign_seen = false, digit_seen = false;
  long long acc = 0;
  for (const char c : text) {
    if (c == ' ') continue;
    if ((c == '+' || c == '-') && !sign_seen && !digit_seen) {
      sign_seen = true;
      neg = c == '-';
    } else if (c >= '0' && c <= '9') {
      digit_seen = true;
      sign_seen = true;
      if (acc <= 2147483648LL) acc = acc * 10 + (c - '0');
    } else {
      return ReadStatus::not_a_number;
    }
  }
  if (sign_seen && !digit_seen) return ReadStatus::not_a_number;
  if (neg) acc = -acc;
  if (acc > 2147483647LL || acc < -2147483648LL) return ReadStatus::out_of_range;
  v = static_cast<int>(acc);
  return ReadStatus::ok;
}

ReadStatus read_real(std::string_view text, int d, double& v, bool keep_subnormal) {
  switch (fortran_real::read(text, d, v, keep_subnormal)) {
    case fortran_real::Status::ok:
    case fortran_real::Status::blank:
      return ReadStatus::ok;
    case fortran_real::Status::not_a_number:
      return ReadStatus::not_a_number;
    case fortran_real::Status::out_of_range:
      break;
  }
  return ReadStatus::out_of_range;
}

namespace {
bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }
}  // namespace

bool ListReader::next_item() {
  if (ended_) return false;
  while (pos_ < text_.size() && is_separator(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return false;
  if (text_[pos_] == '/') {
    ended_ = true;
    return false;
  }
  const std::size_t b = pos_;
  while (pos_ < text_.size() && !is_separator(text_[pos_]) && text_[pos_] != '/') ++pos_;
  item_ = text_.substr(b, pos_ - b);
  column_ = static_cast<int>(b) + 1;
  return true;
}

bool ListReader::at_end() {
  if (ended_) return true;
  while (pos_ < text_.size() && is_separator(text_[pos_])) ++pos_;
  return pos_ >= text_.size() || text_[pos_] == '/';
}

ReadStatus ListReader::real(double& v) {
  if (!next_item()) return ReadStatus::no_value;
  return read_real(item_, 0, v);
}

ReadStatus ListReader::integer(int& v) {
  if (!next_item()) return ReadStatus::no_value;
  return read_int(item_, v);
}

// ---------------------------------------------------------------------------
// Fixed-column fields: writing
// ---------------------------------------------------------------------------

std::string put_int(int w, long long v, int m, bool plus) {
  if (w <= 0) return {};
  const unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                       : static_cast<unsigned long long>(v);
  std::string digits = std::to_string(mag);
  if (m > 0 && digits.size() < static_cast<std::size_t>(m))
    digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
  std::string s(v < 0 ? "-" : (plus ? "+" : ""));
  s += digits;
  return right(w, s);
}

std::string put_fixed(int w, int d, double v, bool plus) {
  if (w <= 0) return {};
  if (!std::isfinite(v)) return nonfinite(w, v, plus);
  d = std::max(d, 0);
  const double a = std::fabs(v);
  // Integer digits alone would overflow the field: skip the conversion.
  if (a >= 1e300 || a >= std::pow(10.0, w)) return stars(w);
  std::string s = round_fixed(a, d);
  if (d == 0) s.push_back('.');
  const std::string_view sg = sign_text(v, plus);
  // The "0" before the point is written only when there is room for it.
  if (sg.size() + s.size() > static_cast<std::size_t>(w) && s.size() > 1 && s[0] == '0' && s[1] == '.')
    s.erase(0, 1);
  if (sg.size() + s.size() > static_cast<std::size_t>(w)) return stars(w);
  std::string out(static_cast<std::size_t>(w) - sg.size() - s.size(), ' ');
  out.append(sg);
  out.append(s);
  return out;
}

namespace {
// The value of a text that fmtdp or this file wrote (finite).
double value_of(std::string_view t) {
  double x = 0;
  return read_real(t, 0, x) == ReadStatus::ok ? x : std::numeric_limits<double>::quiet_NaN();
}

// A value that fmtdp gives in exponent form, in w columns, as near as those
// columns hold it:
// - its nearest whole number, without a point, when that fits (it has as
//   many digits as there are columns, leaving no room for the point): it
//   keeps the value to the unit, where the exponent form keeps fewer digits
//   (3600 in 4 columns: "3600", not "4.E3");
// - else, when the exponent form shows one significant digit (its point
//   leaves no room for a second: "1.E4"), the exponent form without a point
//   with the most digits that fit, when that is nearer the value (12345 in
//   4 columns: "12E3", not "1.E4"); of two texts as near ("1.E5" and
//   "10E4" for 99999) the one with the point stays;
// - else the text as fmtdp gave it: an exponent form that already shows
//   two digits or more keeps its point ("1.2346E10").
std::string nearest_when_exponent(const std::string& t, double v, int w) {
  if (t.find('E') == std::string::npos || !std::isfinite(v)) return t;
  std::string whole = round_fixed(std::fabs(v), 0);
  if (v < 0) whole.insert(0, 1, '-');
  if (static_cast<int>(whole.size()) <= w) return right(w, whole);
  const std::size_t e = t.find('E');
  const auto digits = std::count_if(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(e),
                                    [](char c) { return c >= '0' && c <= '9'; });
  if (digits > 1) return t;
  const double shown = value_of(t);
  for (int m = std::min(w, 16); m >= 2; --m) {
    const SigDigits r = round_sig(std::fabs(v), m);
    std::string s = (v < 0 ? "-" : "") + r.d + "E" + std::to_string(r.exp - (m - 1));
    if (static_cast<int>(s.size()) > w) continue;
    // More digits are never farther from the value; equal when they end in zeros.
    return std::fabs(value_of(s) - v) < std::fabs(shown - v) ? right(w, s) : t;
  }
  return t;
}
}  // namespace

std::string put_fixed_apart(int w, int d, double v) {
  // Fw.d with a blank first column is F(w-1).d after a blank; a value that
  // would fill the field gets fmtdpf's fewer digits in w - 1 columns.
  if (w < 2) return put_fixed(w, d, v);
  return " " + nearest_when_exponent(fmtdpf(v, d, w - 1), v, w - 1);
}

std::string put_fixed_kept(int w, int d, double v) {
  std::string s = put_fixed(w, d, v);
  if (!overflowed(s)) return s;
  // Too wide for Fw.d: as many digits as w columns hold, right-aligned.
  s = fmtdp(v, false, w);
  if (overflowed(s)) return s;
  return nearest_when_exponent(right(w, s.substr(0, s.find_last_not_of(' ') + 1)), v, w);
}

std::string put_exp(int w, int d, double v, int e, int k, bool plus) {
  if (w <= 0) return {};
  if (!std::isfinite(v)) return nonfinite(w, v, plus);
  d = std::max(d, 0);
  if (k <= -d || k >= d + 2) return stars(w);
  const int nsig = k <= 0 ? d + k : d + 1;
  const double a = std::fabs(v);
  std::string digits;
  int shown_exp = 0;  // exponent written after the mantissa
  if (a == 0) {
    digits.assign(static_cast<std::size_t>(nsig), '0');
  } else {
    SigDigits r = round_sig(a, nsig);
    digits = std::move(r.d);
    // Value = 0.d1d2... * 10^(exp + 1); k digits move before the point.
    shown_exp = r.exp + 1 - k;
  }
  std::string mant;
  if (k <= 0) {
    mant = "0.";
    mant.append(static_cast<std::size_t>(-k), '0');
    mant.append(digits);
  } else {
    mant.assign(digits, 0, static_cast<std::size_t>(k));
    mant.push_back('.');
    mant.append(digits, static_cast<std::size_t>(k), std::string::npos);
  }
  const int ae = std::abs(shown_exp);
  const char es = shown_exp < 0 ? '-' : '+';
  char ebuf[24];
  if (e <= 0) {
    if (ae <= 99)
      std::snprintf(ebuf, sizeof ebuf, "E%c%02d", es, ae);
    else if (ae <= 999)
      std::snprintf(ebuf, sizeof ebuf, "%c%03d", es, ae);
    else
      return stars(w);
  } else {
    if (e < 10 && ae >= static_cast<int>(std::pow(10.0, e))) return stars(w);
    std::snprintf(ebuf, sizeof ebuf, "E%c%0*d", es, std::min(e, 15), ae);
  }
  const std::string_view sg = sign_text(v, plus);
  const std::size_t rest = sg.size() + std::char_traits<char>::length(ebuf);
  if (rest + mant.size() > static_cast<std::size_t>(w) && k <= 0) mant.erase(0, 1);
  if (rest + mant.size() > static_cast<std::size_t>(w)) return stars(w);
  std::string out(static_cast<std::size_t>(w) - rest - mant.size(), ' ');
  out.append(sg);
  out.append(mant);
  out.append(ebuf);
  return out;
}

std::string put_text(int w, std::string_view s) {
  if (w <= 0) return {};
  if (s.size() >= static_cast<std::size_t>(w)) return std::string(s.substr(0, static_cast<std::size_t>(w)));
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ').append(s);
}

bool overflowed(std::string_view f) { return !f.empty() && f[0] == '*'; }

void Rec::put(std::string_view s) {
  std::string& line = lines_.back();
  if (line.size() < col_) line.resize(col_, ' ');
  const std::size_t over = std::min(s.size(), line.size() - col_);
  line.replace(col_, over, s);
  col_ += s.size();
}

Rec& Rec::i(int w, long long v, int m) {
  const std::string s = put_int(w, v, m, plus_);
  if (overflowed(s)) ++overflows_;
  put(s);
  return *this;
}

Rec& Rec::f(int w, int d, double v) {
  const std::string s = put_fixed(w, d, v, plus_);
  if (overflowed(s)) ++overflows_;
  put(s);
  return *this;
}

Rec& Rec::fa(int w, int d, double v) {
  const std::string s = put_fixed_apart(w, d, v);
  if (s.find('*') != std::string::npos) ++overflows_;
  put(s);
  return *this;
}

Rec& Rec::fk(int w, int d, double v) {
  const std::string s = put_fixed_kept(w, d, v);
  if (overflowed(s)) ++overflows_;
  put(s);
  return *this;
}

Rec& Rec::e(int w, int d, double v) {
  const std::string s = put_exp(w, d, v, 0, scale_, plus_);
  if (overflowed(s)) ++overflows_;
  put(s);
  return *this;
}

Rec& Rec::ee(int w, int d, int e, double v) {
  const std::string s = put_exp(w, d, v, e, scale_, plus_);
  if (overflowed(s)) ++overflows_;
  put(s);
  return *this;
}

Rec& Rec::p(int k) {
  scale_ = k;
  return *this;
}

Rec& Rec::sp(bool on) {
  plus_ = on;
  return *this;
}

Rec& Rec::a(std::string_view s) {
  put(s);
  return *this;
}

Rec& Rec::a(int w, std::string_view s) {
  put(put_text(w, s));
  return *this;
}

Rec& Rec::x(int n) {
  if (n > 0) col_ += static_cast<std::size_t>(n);
  return *this;
}

Rec& Rec::t(int c) {
  col_ = static_cast<std::size_t>(std::max(c, 1) - 1);
  return *this;
}

Rec& Rec::nl() {
  lines_.emplace_back();
  col_ = 0;
  return *this;
}

std::string Rec::str() const {
  std::string s;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) s.push_back('\n');
    s += lines_[i];
  }
  return s;
}

// ---------------------------------------------------------------------------
// Free format: writing
// ---------------------------------------------------------------------------

std::string free_real(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
  if (v == 0) return "0.0";
  // Shortest digits that read back to the same double.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t epos = t.find('e');
  std::string digits;
  for (const char c : t.substr(0, epos))
    if (c != '.') digits.push_back(c);
  int ex = 0;
  std::from_chars(t.data() + epos + 1 + (t[epos + 1] == '+' ? 1 : 0), t.data() + t.size(), ex);
  std::string s(v < 0 ? "-" : "");
  if (ex >= -4 && ex < 16) {
    if (ex < 0) {
      s += "0.";
      s.append(static_cast<std::size_t>(-ex - 1), '0');
      s += digits;
    } else {
      if (digits.size() < static_cast<std::size_t>(ex) + 1) digits.append(static_cast<std::size_t>(ex) + 1 - digits.size(), '0');
      s.append(digits, 0, static_cast<std::size_t>(ex) + 1);
      s.push_back('.');
      const std::string frac = digits.substr(static_cast<std::size_t>(ex) + 1);
      s += frac.empty() ? "0" : frac;
    }
  } else {
    s.push_back(digits[0]);
    s.push_back('.');
    s += digits.size() > 1 ? digits.substr(1) : "0";
    char eb[16];
    std::snprintf(eb, sizeof eb, "E%c%02d", ex < 0 ? '-' : '+', std::abs(ex));
    s += eb;
  }
  return s;
}

FreeLine& FreeLine::add(std::string_view s) {
  text_.push_back(' ');
  text_.append(s);
  return *this;
}

FreeLine& FreeLine::add(long long v) { return add(std::string_view(std::to_string(v))); }

FreeLine& FreeLine::add(double v) { return add(std::string_view(free_real(v))); }

FreeLine& FreeLine::add(bool v) { return add(std::string_view(v ? "T" : "F")); }

// ---------------------------------------------------------------------------
// fmtdp, fmtdpf, fmtdps
// ---------------------------------------------------------------------------

namespace {

// Text of a nonzero |x| in D + 1 columns (fmtdp), given its digits rounded
// once to the count the layout for their exponent shows. Returns the count
// of digits that layout shows, so the caller can round again from x when it
// differs; an empty text means asterisks.
struct DpLayout {
  int digits = 0;    // significant digits shown
  bool stars = false;
};

DpLayout dp_layout(int e, int d_cols) {
  DpLayout l;
  const int m = std::min(d_cols, 16);
  if (e >= 0 && e < std::min(d_cols, 18)) {
    l.digits = m;
  } else if (e >= 0) {
    const int k = e < 10 ? 2 : (e < 100 ? 3 : 4);
    const int n = std::min(d_cols - k, 16);
    if (n < 0) l.stars = true;
    l.digits = std::max(n, 1);
  } else if (e >= std::max(-d_cols, -4)) {
    l.digits = std::min(d_cols + e + 1, 16);
  } else {
    const int k = e > -10 ? 3 : (e > -100 ? 4 : 5);
    const int n = std::min(d_cols - k, 16);
    if (n < 0) l.stars = true;
    l.digits = std::max(n, 1);
  }
  return l;
}

std::string dp_text(const SigDigits& r, int d_cols) {
  const int e = r.exp;
  const std::string& g = r.d;
  std::string s;
  if (e >= 0 && e < std::min(d_cols, 18)) {
    // Fixed form: E + 1 integer digits (zeros past the 16th), the point,
    // the remaining digits.
    for (int i = 0; i <= e; ++i) s.push_back(i < static_cast<int>(g.size()) ? g[static_cast<std::size_t>(i)] : '0');
    s.push_back('.');
    if (static_cast<int>(g.size()) > e + 1) s.append(g, static_cast<std::size_t>(e) + 1, std::string::npos);
  } else if (e < 0 && e >= std::max(-d_cols, -4)) {
    s.push_back('.');
    s.append(static_cast<std::size_t>(-e - 1), '0');
    s += g;
  } else {
    // Exponent form: d1 alone, or d1, the point and the next digits.
    s.push_back(g[0]);
    const int k = e >= 0 ? (e < 10 ? 2 : (e < 100 ? 3 : 4)) : (e > -10 ? 3 : (e > -100 ? 4 : 5));
    const int n = std::min(d_cols - k, 16);
    if (n >= 1) {
      s.push_back('.');
      s.append(g, 1, static_cast<std::size_t>(n - 1));
    }
    s.push_back('E');
    s += std::to_string(e);
  }
  return s;
}

}  // namespace

std::string fmtdp(double x, bool sign, int w) {
  if (w <= 0) return {};
  if (!std::isfinite(x)) return nonfinite(w, x, false);
  std::string out(static_cast<std::size_t>(w), ' ');
  int s = 1;
  if (x < 0) {
    out[0] = '-';
    s = 2;
  } else if (sign) {
    s = 2;
  }
  const int d_cols = w - s;  // columns after the first one of the number
  if (d_cols < 1) return std::string("**").substr(0, static_cast<std::size_t>(w));
  const std::size_t at = static_cast<std::size_t>(s) - 1;
  std::string text;
  if (x == 0) {
    text = "." + std::string(static_cast<std::size_t>(std::min(d_cols, 16)), '0');
  } else {
    const double a = std::fabs(x);
    // The exponent after rounding to min(D, 16) digits picks the layout; the
    // value is then rounded once, from x, to the digits that layout shows.
    // When that carries into the next power of ten, the layout of the new
    // exponent shows the power of ten ("9.999E-10" to 8 columns: "1.000E-9").
    SigDigits r = round_sig(a, std::min(d_cols, 16));
    DpLayout l = dp_layout(r.exp, d_cols);
    if (!l.stars && l.digits != static_cast<int>(r.d.size())) {
      const int e0 = r.exp;
      r = round_sig(a, l.digits);
      if (r.exp != e0) {
        l = dp_layout(r.exp, d_cols);
        r.d = "1" + std::string(static_cast<std::size_t>(l.digits) - 1, '0');
      }
    }
    if (l.stars) return stars(w);
    text = dp_text(r, d_cols);
  }
  out.replace(at, std::min(text.size(), out.size() - at), text.substr(0, out.size() - at));
  return out;
}

std::string fmtdpf(double x, int n, int w) {
  if (w <= 0) return {};
  const int d = std::min(n, w - 1);
  if (d < 1) {
    // Nearest whole number, its digits without the point, right-aligned.
    std::string f = put_fixed(20, 0, x);
    if (!overflowed(f) && std::isfinite(x)) {
      const std::size_t b = f.find_first_not_of(' ');
      std::string t = f.substr(b);
      if (!t.empty() && t.back() == '.') t.pop_back();
      if (static_cast<int>(t.size()) <= w) return right(w, t);
    }
    return fmtdp(x, false, w);
  }
  std::string f = put_fixed(w, d, x);
  if (overflowed(f) || !std::isfinite(x)) return fmtdp(x, false, w);
  return f;
}

namespace {
// Append a whole text, or fill the room left with "*" when it does not fit.
void append_whole(std::string_view t, std::string& buffer, int& pos) {
  const int len = static_cast<int>(buffer.size());
  if (pos < 0 || pos >= len) return;
  if (pos + static_cast<int>(t.size()) > len) {
    std::fill(buffer.begin() + pos, buffer.end(), '*');
    pos = len;
    return;
  }
  buffer.replace(static_cast<std::size_t>(pos), t.size(), t);
  pos += static_cast<int>(t.size());
}
}  // namespace

void fmtdps(double x, int s, std::string& buffer, int& pos) {
  std::string t;
  if (!std::isfinite(x)) {
    t = std::isnan(x) ? "NaN" : (x < 0 ? "-Inf" : "Inf");
  } else if (x == 0) {
    t = "0.";
  } else {
    const int n = std::clamp(s - 1, 0, 17);
    SigDigits r = round_sig(std::fabs(x), n + 1);
    while (r.d.size() > 1 && r.d.back() == '0') r.d.pop_back();
    const std::string& g = r.d;
    const int k = static_cast<int>(g.size());
    const int e = r.exp;
    if (x < 0) t.push_back('-');
    auto mantissa = [&] {
      t.push_back(g[0]);
      t.push_back('.');
      t.append(g, 1, std::string::npos);
    };
    char eb[16];
    if (e < -4) {
      mantissa();
      if (e < -99)
        std::snprintf(eb, sizeof eb, "E-%03d", -e);
      else if (e < -9)
        std::snprintf(eb, sizeof eb, "D-%02d", -e);
      else
        std::snprintf(eb, sizeof eb, "E-%d", -e);
      t += eb;
    } else if (e < 0) {
      t.push_back('.');
      t.append(static_cast<std::size_t>(-e - 1), '0');
      t += g;
    } else if (e == 0) {
      mantissa();
    } else if (e <= k + 1) {
      std::string ds = g;
      if (static_cast<int>(ds.size()) < e + 1) ds.append(static_cast<std::size_t>(e + 1 - k), '0');
      t.append(ds, 0, static_cast<std::size_t>(e) + 1);
      t.push_back('.');
      t.append(ds, static_cast<std::size_t>(e) + 1, std::string::npos);
    } else {
      mantissa();
      std::snprintf(eb, sizeof eb, "E%d", e);
      t += eb;
    }
  }
  append_whole(t, buffer, pos);
}

void fmtint(long long v, std::string& buffer, int& pos) {
  fmtstr(std::to_string(v), buffer, pos);
}

void fmtstr(std::string_view text, std::string& buffer, int& pos) {
  const int len = static_cast<int>(buffer.size());
  if (pos < 0 || pos >= len) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(len - pos));
  buffer.replace(static_cast<std::size_t>(pos), n, text.substr(0, n));
  pos += static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// fmtrad
// ---------------------------------------------------------------------------

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kHoursPerRad = 12.0 / std::numbers::pi;
constexpr double kTimeMinPerRad = 720.0 / std::numbers::pi;
constexpr double kDegPerRad = 180.0 / std::numbers::pi;
constexpr double kArcminPerRad = 10800.0 / std::numbers::pi;

// A count of units of the last decimal, rounded half away from zero; false
// when it cannot be counted in 64 bits.
bool nearest(double v, long long& n) {
  if (!std::isfinite(v) || std::fabs(v) >= 9.0e18) return false;
  n = std::llround(v);
  return true;
}

// The last component: at least two integer digits, then d decimals.
std::string two(long long v);

std::string last_part(long long v, int d, long long p10) {
  std::string s = two(v / p10);
  if (d > 0) {
    s.push_back('.');
    s += put_int(d, v % p10, d);
  }
  return s;
}

std::string two(long long v) {
  char b[24];
  std::snprintf(b, sizeof b, "%02lld", v);
  return b;
}
}  // namespace

std::string fmtrad(double angle, std::string_view code, int d) {
  const char c1 = code.size() > 0 ? code[0] : ' ';
  const char c2 = code.size() > 1 ? code[1] : ' ';
  if (c1 != 'R' && c1 != 'D') errabt("FMTRAD", "Bad format string");
  d = std::clamp(d, 0, 17);
  const int dec = d > 0 ? d + 1 : 0;
  int len = 0;
  if (c1 == 'R')
    len = c2 == '1' ? 5 + dec : (c2 == '2' ? 8 + dec : (d == 0 ? 3 : d + 4));
  else
    len = c2 == '1' ? 7 + dec : (c2 == '2' ? 10 + dec : (d == 0 ? 3 : d + 4));
  if (!std::isfinite(angle)) return stars(len);
  long long p10 = 1;
  for (int i = 0; i < d; ++i) p10 *= 10;

  if (c1 == 'R') {
    // Right ascension lies in [0, 2 pi).
    angle = std::fmod(angle, kTwoPi);
    if (angle < 0) angle += kTwoPi;
    if (c2 == '1' || c2 == '2') {
      long long n = 0;
      const double units = c2 == '1' ? angle * kHoursPerRad * 60.0 * static_cast<double>(p10)
                                     : angle * kTimeMinPerRad * 60.0 * static_cast<double>(p10);
      if (!nearest(units, n)) return stars(len);
      const long long per_hour = 60 * p10 * (c2 == '2' ? 60 : 1);
      long long hours = n / per_hour;
      if (hours >= 24) hours -= 24;
      long long rest = n % per_hour;
      std::string s = two(hours) + ":";
      if (c2 == '2') {
        s += two(rest / (60 * p10)) + ":";
        rest %= 60 * p10;
      }
      return s + last_part(rest, d, p10);
    }
    const double deg = angle * kDegPerRad;
    std::string s;
    if (d == 0) {
      long long n = 0;
      if (!nearest(deg, n)) return stars(len);
      s = put_int(3, n);
    } else {
      s = put_fixed(d + 4, d, deg);
      if (s[2] == ' ') s[2] = '0';
    }
    if (s.compare(0, 2, "36") == 0) s.replace(0, 2, "  ");
    return s;
  }

  // Declination.
  if (c2 == '1' || c2 == '2') {
    long long n = 0;
    const double units = c2 == '1' ? angle * kDegPerRad * 60.0 * static_cast<double>(p10)
                                   : angle * kArcminPerRad * 60.0 * static_cast<double>(p10);
    if (!nearest(units, n)) return stars(len);
    std::string s(n < 0 ? "-" : "+");
    n = n < 0 ? -n : n;
    const long long per_deg = 60 * p10 * (c2 == '2' ? 60 : 1);
    s += two(n / per_deg) + " ";
    long long rest = n % per_deg;
    if (c2 == '2') {
      s += two(rest / (60 * p10)) + "'";
      rest %= 60 * p10;
      return s + last_part(rest, d, p10) + "\"";
    }
    return s + last_part(rest, d, p10) + "'";
  }
  const double deg = angle * kDegPerRad;
  if (d == 0) {
    long long n = 0;
    if (!nearest(deg, n)) return stars(len);
    std::string s = put_int(3, n, 2);
    if (s[0] == ' ') s[0] = '+';
    return s;
  }
  std::string s = put_fixed(d + 4, d, deg);
  const std::size_t minus = s.find('-');
  if (minus != std::string::npos) {
    // "-" to the first column, zeros after it: "-05.50", "-00.50".
    s[minus] = ' ';
    s[0] = '-';
  } else if (s[0] == ' ') {
    s[0] = '+';
  }
  for (std::size_t i = 1; i <= 2 && i < s.size(); ++i)
    if (s[i] == ' ') s[i] = '0';
  return s;
}

// ---------------------------------------------------------------------------
// xtrdbl, xtrint
// ---------------------------------------------------------------------------

ReadStatus xtrdbl(std::string_view text, int n, double& value) {
  const std::size_t w = static_cast<std::size_t>(std::clamp(n, 0, 99));
  return read_real(text.substr(0, std::min(w, text.size())), 0, value);
}

int xtrint(std::string_view text, int n) {
  const std::size_t lim = std::min(text.size(), static_cast<std::size_t>(std::max(n, 0)));
  std::size_t i = 0;
  while (i < lim && text[i] == ' ') ++i;
  if (i >= lim) return kNoInteger;
  bool neg = false;
  if (text[i] == '+' || text[i] == '-') {
    neg = text[i] == '-';
    ++i;
  }
  if (i >= lim || text[i] < '0' || text[i] > '9') return kNoInteger;
  long long v = 0;
  for (; i < lim && text[i] >= '0' && text[i] <= '9'; ++i) v = std::min(v * 10 + (text[i] - '0'), 2147483647LL);
  return static_cast<int>(neg ? -v : v);
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

void cucase(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::string trim(std::string_view text) {
  const std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const std::size_t e = text.find_last_not_of(' ');
  return std::string(text.substr(b, e - b + 1));
}

std::string shown_text(std::string_view text) {
  std::string r;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(u));
      r += hex;
    } else {
      r += c;
    }
  }
  return r;
}

int ifnb(std::string_view text) {
  const std::size_t p = text.find_first_not_of(' ');
  return p == std::string_view::npos ? static_cast<int>(text.size()) + 1 : static_cast<int>(p) + 1;
}

namespace {
template <typename Entry>
int ischk_impl(std::span<const Entry> list, int minlen, std::string_view name) {
  const int l = trimmed(name);
  if (l == 0) return 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string_view entry(list[i]);
    const int k = std::min(std::max(minlen, l), static_cast<int>(entry.size()));
    bool same = true;
    for (int j = 0; j < k && same; ++j) {
      const char c = j < l ? name[static_cast<std::size_t>(j)] : ' ';
      same = entry[static_cast<std::size_t>(j)] == c;
    }
    if (same) return static_cast<int>(i) + 1;
  }
  return 0;
}
}  // namespace

int ischk(std::span<const std::string_view> list, int minlen, std::string_view name) {
  return ischk_impl(list, minlen, name);
}

int ischk(std::span<const std::string> list, int minlen, std::string_view name) {
  return ischk_impl(list, minlen, name);
}

// ---------------------------------------------------------------------------
// Line builder
// ---------------------------------------------------------------------------

namespace {
struct LineBuilder {
  LineState s;
  bool continuation = false;  // the buffer restarted after a written line
};
LineBuilder lb;

void write_line(std::string_view text) {
  std::FILE* f = unit_stream(lb.s.unit);
  if (f == nullptr) f = lb.s.unit == kUnitStderr ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
}

void blank_margin(std::string& buffer) {
  const std::size_t m = std::min(buffer.size(), static_cast<std::size_t>(lb.s.margin));
  std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(m), ' ');
}
}  // namespace

void linini(int unit, int limit) {
  lb = LineBuilder{};
  lb.s.unit = unit;
  lb.s.limit = limit;
}

void linmrg(int margin) { lb.s.margin = std::max(margin, 0); }

void linchk(std::string& buffer, int& pos) {
  const int len = static_cast<int>(buffer.size());
  pos = std::clamp(pos, 0, len);
  LineState& s = lb.s;
  if (pos > s.limit) {
    // No break point beyond the margin: the whole text is one line.
    if (s.pending <= s.margin) s.pending = pos;
    s.pending = std::min(s.pending, pos);
    write_line(std::string_view(buffer).substr(0, static_cast<std::size_t>(s.pending)));
    blank_margin(buffer);
    const int rest = pos - s.pending;
    if (rest == 0 || s.margin + rest > s.limit) {
      if (rest > 0) {
        std::string line(static_cast<std::size_t>(s.margin), ' ');
        line.append(buffer, static_cast<std::size_t>(s.pending), static_cast<std::size_t>(rest));
        write_line(line);
      }
      std::fill(buffer.begin() + std::min(s.margin, len), buffer.begin() + pos, ' ');
      pos = std::min(s.margin, len);
      s.pending = 0;
    } else {
      // Move the text after the break point to just after the margin.
      std::copy(buffer.begin() + s.pending, buffer.begin() + pos, buffer.begin() + s.margin);
      const int newpos = s.margin + rest;
      std::fill(buffer.begin() + newpos, buffer.begin() + pos, ' ');
      pos = newpos;
    }
    lb.continuation = true;
  }
  s.pending = pos;
}

void linwrt(std::string& buffer, int& pos) {
  const int len = static_cast<int>(buffer.size());
  pos = std::clamp(pos, 0, len);
  LineState& s = lb.s;
  // Text appended after the last check is written too: nothing is lost.
  const int n = std::max(s.pending, pos);
  const bool has_text = lb.continuation ? n > s.margin : n > 0;
  if (has_text) write_line(std::string_view(buffer).substr(0, static_cast<std::size_t>(n)));
  s.pending = 0;
  blank_margin(buffer);
  if (n > s.margin) std::fill(buffer.begin() + std::min(s.margin, len), buffer.begin() + n, ' ');
  pos = std::min(s.margin, len);
  lb.continuation = pos > 0;
}

const LineState& line_state() { return lb.s; }

void line_reset() { lb = LineBuilder{}; }
