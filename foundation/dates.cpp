// dates.cpp - calendar and Julian-date conversion, date and time texts.
#include "dates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textfmt.hpp"

namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Integer division and remainder rounded toward minus infinity; equal to the
// plain ones for the non-negative operands of the valid date range.
long long fdiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
long long fmod_floor(long long a, long long b) { return a - b * fdiv(a, b); }

// Whole-day part of julian: the Julian date at 0h of day 0 of the month, plus 0.5.
long long day_number(long long year, int month) {
  const long long y = (month < 3) ? year + 4800LL - 1 : year + 4800LL;
  return fdiv(fdiv(y, 100) * 146097, 4) + fdiv(fmod_floor(y, 100) * 1461, 4) +
         fdiv(153LL * month + (month < 3 ? 1836 : 0) - 457, 5);
}

int days_in_month(long long year, int month) {
  const int next_m = month == 12 ? 1 : month + 1;
  const long long next_y = month == 12 ? year + 1 : year;
  return static_cast<int>(day_number(next_y, next_m) - day_number(year, month));
}

template <typename Year>
void next_day(Year& year, int& month, int& day) {
  if (++day <= days_in_month(year, month)) return;
  day = 1;
  if (++month > 12) {
    month = 1;
    ++year;
  }
}

// Integer right-aligned in w columns (zero-padded to w digits when zero_pad);
// "*" fill when it does not fit.
std::string int_text(long long v, int w, bool zero_pad = false) {
  std::string t = std::to_string(v);
  const std::size_t width = static_cast<std::size_t>(std::max(w, 0));
  if (t.size() > width) return std::string(width, '*');
  t.insert(0, width - t.size(), zero_pad && v >= 0 ? '0' : ' ');
  return t;
}

// Real in fixed-point form: w columns (0: its own width), q decimals, the
// point always written; integer part zero-padded to two digits when
// two_digits. "*" fill when it does not fit w. Rounded as every other text
// of the system: once, from the binary value, halves away from zero.
std::string fixed_text(double v, int w, int q, bool two_digits = false) {
  // Wide enough for any double's integer digits, the sign, point and decimals.
  const int room = q + 320;
  std::string s = put_fixed(room, q, v);
  if (s[0] == '*') return std::string(static_cast<std::size_t>(w > 0 ? w : 1), '*');
  s.erase(0, s.find_first_not_of(' '));
  if (two_digits) {
    const std::size_t lead = s[0] == '-' ? 1 : 0;
    const std::size_t point = s.find('.');
    if (point != std::string::npos && point - lead < 2) s.insert(lead, 2 - (point - lead), '0');
  }
  const int n = static_cast<int>(s.size());
  if (w > 0) {
    if (n > w) return std::string(static_cast<std::size_t>(w), '*');
    s.insert(0, static_cast<std::size_t>(w - n), ' ');
  }
  return s;
}

std::string month_text(int month, bool names) {
  if (month < 1 || month > 12) return names ? "***" : "**";
  return names ? kMonthNames[month - 1] : int_text(month, 2, true);
}

// Four-digit year, zero-padded; "*" fill outside -999..9999.
std::string year_text(int year) { return int_text(year, 4, true); }

// Integer part of a fixed-point text.
long long int_part(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

std::string zero_field(int value, int q) {
  return int_text(value, 2, true) + "." + std::string(static_cast<std::size_t>(q), '0');
}

// jdcal with the year in 64 bits: the calendar of the dates a year of five
// or more digits stands for (a time of perihelion of a runaway fit). The
// arithmetic holds for |jd| < kWideJd.
constexpr double kWideJd = 1e17;
void jdcal_wide(double jd, long long& year, int& month, double& day) {
  const double x = jd + 32044.5;
  const double af = std::floor(x);
  const long long a = static_cast<long long>(af);
  const long long b = fdiv(4 * a + 3, 146097);
  long long c = a - fdiv(146097 * b, 4);
  const long long e = fdiv(4 * c + 3, 1461);
  c -= fdiv(1461 * e, 4);
  const long long f = fdiv(5 * c + 2, 153);
  day = (x - af) + static_cast<double>(c - fdiv(153 * f + 2, 5) + 1);
  year = e + 100 * b - 4800;
  if (f < 10) {
    month = static_cast<int>(f + 3);
  } else {
    month = static_cast<int>(f - 9);
    year += 1;
  }
}

// Columns of a year written in full ("-12345": 6).
int year_width(long long year) { return static_cast<int>(std::to_string(year).size()); }

// A year alone, right-aligned in len columns: the date of a year too wide
// for the month and day beside it. A year beyond 15 digits (from a Julian
// date past the 64-bit calendar, or one that does not fit) is written in
// exponent form.
std::string year_alone(double year, int len) {
  std::string t;
  if (std::fabs(year) < 1e15) t = std::to_string(static_cast<long long>(year));
  if (t.empty() || static_cast<int>(t.size()) > len) {
    t = fmtdp(year, false, len);
    t.erase(t.find_last_not_of(' ') + 1);
  }
  return std::string(static_cast<std::size_t>(std::max(len - static_cast<int>(t.size()), 0)), ' ') + t;
}

// A Julian date t1 + t2 (both parts >= 0 in sum; negative: written with a
// "-") whose whole days need more than seven columns, in w columns: the
// whole days in full and as many of the d decimals as the width leaves,
// rounded once; the exponent form when not even the whole days fit. The
// whole days of both parts are split off first, so that the fraction keeps
// the precision of the smaller part.
std::string jd_kept(double t1, double t2, bool negative, int d, int w) {
  const double sum = negative ? -(t1 + t2) : t1 + t2;
  double g = std::trunc(t1) + std::trunc(t2);
  double f = (t1 - std::trunc(t1)) + (t2 - std::trunc(t2));
  while (f < 0) {
    f += 1;
    g -= 1;
  }
  if (std::fabs(g) < 0x1p53) {
    for (int q = d; q >= 0; --q) {
      const std::string r = fixed_text(f, 0, q);  // "0.25", "1.00" after a carry
      const std::size_t point = r.find('.');
      std::string t = std::to_string(static_cast<long long>(g) + int_part(r)) + r.substr(point);
      if (negative) t.insert(0, 1, '-');
      if (static_cast<int>(t.size()) <= w) return std::string(static_cast<std::size_t>(w) - t.size(), ' ') + t;
    }
  }
  std::string t = fmtdp(sum, false, w);
  if (t[0] == '*') return t;
  t.erase(t.find_last_not_of(' ') + 1);
  return std::string(static_cast<std::size_t>(w) - t.size(), ' ') + t;
}

// How the time of day is written after the date part.
enum class TimeForm { none, hh, hours_frac, hh_mm, minutes_frac, hh_mm_ss, seconds_frac };

}  // namespace

double julian(int year, int month, double day) {
  return (static_cast<double>(day_number(year, month)) - 32045.5) + day;
}

double calday(int year, int month, double day, double base) {
  // Subtract the base from the whole days before adding the day: keeps precision.
  return ((static_cast<double>(day_number(year, month)) - 32045.5) - base) + day;
}

void jdcal(double jd, int& year, int& month, double& day) {
  long long y = 0;
  jdcal_wide(jd, y, month, day);
  year = static_cast<int>(y);
}

std::string jdcds(double jd, int len) {
  if (len <= 10) return std::string(static_cast<std::size_t>(len > 0 ? len : 0), '*');
  if (!std::isfinite(jd)) return put_fixed(len, 0, jd);  // "NaN", "Inf", "-Inf"
  if (!(std::fabs(jd) < kWideJd)) return year_alone((jd - 1721059.5) / 365.2425, len);
  long long year = 0;
  int month = 0;
  double day = 0;
  jdcal_wide(jd, year, month, day);
  // A year of more than four columns is written in full and takes its
  // extra columns from the day: the rest is the text of a date len - extra
  // long (fewer decimals, then the whole day). Rounding the day may carry
  // into a year one column wider: then once more with one decimal less,
  // which carries as well.
  int yw = std::max(4, year_width(year));
  for (;;) {
    const int n = len - (yw - 4);  // length of the date with a four-column year
    if (n < 11) return year_alone(static_cast<double>(year), len);
    long long y = year;
    int m = month;
    std::string d;
    if (n == 11) {
      // The day is truncated, never rounded: no carry is possible.
      d = int_text(static_cast<long long>(day), 3);
    } else {
      // Round the day once with its decimals; a day rounding past the
      // month's end is the first of the next month.
      const int q = n - 12;
      d = fixed_text(day, 0, q);
      if (int_part(d) > days_in_month(y, m)) {
        int dd = days_in_month(y, m);
        next_day(y, m, dd);
        d = "1." + std::string(static_cast<std::size_t>(q), '0');
      }
      if (static_cast<int>(d.size()) > n - 8) {
        d = std::string(static_cast<std::size_t>(n - 8), '*');
      } else {
        d.insert(0, static_cast<std::size_t>(n - 8) - d.size(), ' ');
      }
    }
    if (year_width(y) > yw) {
      yw = year_width(y);
      continue;
    }
    return int_text(y, yw) + " " + month_text(m, true) + d;
  }
}

std::string timfmt(const DateTime& t, int layout, bool month_names, char sep, int nt, int len) {
  if (len <= 0) return {};
  const std::size_t L = static_cast<std::size_t>(len);
  const bool dated = layout >= 1 && layout <= 4;
  int date_w = 0;
  if (dated) date_w = month_names ? (layout == 2 ? 12 : 11) : 10;
  if (len < date_w) return std::string(L, '*');

  // Layouts 1 and 4 without time fields give a fractional day when there is room.
  const bool frac_day = (layout == 1 || layout == 4) && nt <= 0 &&
                        (month_names ? len > 11 : len >= 11);
  const int day_q = frac_day ? len - (month_names ? 12 : 11) : 0;

  TimeForm form = TimeForm::none;
  int r = 0;  // columns of the time part after the separator
  int q = 0;  // decimals of its last field
  if (!frac_day && nt != 0 && len - date_w >= 3) {
    r = len - date_w - (layout == 0 ? 0 : 1);
    if (nt == 1 || r < 5) {
      form = r == 2 ? TimeForm::hh : TimeForm::hours_frac;
      q = r - 3;
    } else if (nt == 2 || r < 8) {
      form = r == 5 ? TimeForm::hh_mm : TimeForm::minutes_frac;
      q = r - 6;
    } else {
      form = r == 8 ? TimeForm::hh_mm_ss : TimeForm::seconds_frac;
      q = r - 9;
    }
  }

  // Round the last field once; a field rounding up to its modulus carries
  // into the next larger unit, up to the calendar date.
  int year = t.year, month = t.month, day = t.day, hour = t.hour, minute = t.minute;
  std::string last;  // text of the fractional last field
  auto carry_hour = [&] {
    if (++hour >= 24) {
      hour = 0;
      next_day(year, month, day);
    }
  };
  auto carry_minute = [&] {
    if (++minute >= 60) {
      minute = 0;
      carry_hour();
    }
  };
  switch (form) {
    case TimeForm::hours_frac:
      last = fixed_text(hour + (minute * 60 + t.seconds) / 3600.0, 0, q, true);
      if (int_part(last) >= 24) {
        hour = 23;
        carry_hour();
        last = zero_field(0, q);
      }
      break;
    case TimeForm::minutes_frac:
      last = fixed_text(minute + t.seconds / 60.0, 0, q, true);
      if (int_part(last) >= 60) {
        minute = 59;
        carry_minute();
        last = zero_field(0, q);
      }
      break;
    case TimeForm::seconds_frac:
      last = fixed_text(t.seconds, 0, q, true);
      if (int_part(last) >= 60) {
        carry_minute();
        last = zero_field(0, q);
      }
      break;
    default:
      break;
  }
  if (frac_day) {
    const double v = day + ((hour * 60.0 + minute) * 60.0 + t.seconds) / 86400.0;
    last = fixed_text(v, 0, day_q, true);
    if (month >= 1 && month <= 12 && int_part(last) > days_in_month(year, month)) {
      day = days_in_month(year, month);
      next_day(year, month, day);
      last = zero_field(day, day_q);
    }
  }

  // Date part.
  std::string text;
  const std::string y = year_text(year), m = month_text(month, month_names);
  const std::string d = frac_day ? last : int_text(day, 2, true);
  switch (dated ? layout : 0) {
    case 1: text = y + "-" + m + "-" + d; break;
    case 4: text = y + " " + m + " " + d; break;
    case 2: text = month_names ? m + " " + d + ", " + y : m + "/" + d + "/" + y; break;
    case 3: text = d + "-" + m + "-" + y; break;
    default: break;
  }
  if (frac_day && text.size() != L) return std::string(L, '*');

  // Time part.
  if (form != TimeForm::none) {
    if (layout != 0) text += sep;
    const std::string hh = int_text(hour, 2, true), mm = int_text(minute, 2, true);
    std::string part;
    switch (form) {
      case TimeForm::hh: part = hh; break;
      case TimeForm::hours_frac: part = last; break;
      case TimeForm::hh_mm: part = hh + ":" + mm; break;
      case TimeForm::minutes_frac: part = hh + ":" + last; break;
      case TimeForm::hh_mm_ss:
        part = hh + ":" + mm + ":" + int_text(static_cast<long long>(t.seconds), 2, true);
        break;
      case TimeForm::seconds_frac: part = hh + ":" + mm + ":" + last; break;
      default: break;
    }
    // A field too wide for its columns (time values out of range) is "*".
    if (part.size() != static_cast<std::size_t>(r)) part = std::string(static_cast<std::size_t>(r), '*');
    text += part;
  }
  text.resize(L, ' ');
  return text;
}

std::string jdtfmt(double jd, int layout, bool month_names, char sep, int nt, int len) {
  DateTime t;
  double day = 0;
  jdcal(jd, t.year, t.month, day);
  t.day = static_cast<int>(day);
  const double frac_min = (day - t.day) * 1440.0;
  const int minutes = static_cast<int>(frac_min);
  t.hour = minutes / 60;
  t.minute = minutes % 60;
  t.seconds = (frac_min - minutes) * 60.0;
  return timfmt(t, layout, month_names, sep, nt, len);
}

int fmtjds(double t1, double t2, int d, std::string& buffer, int& pos) {
  const int room = static_cast<int>(buffer.size()) - pos;
  if (d < 0 || pos < 0 || room < 0) return 2;
  const int w = d + 8;
  if (room < w) {
    buffer.replace(static_cast<std::size_t>(pos), static_cast<std::size_t>(room),
                   static_cast<std::size_t>(room), '*');
    return 1;
  }
  // A date before Julian day 0 is written as the negated date with a sign,
  // so that the sign is never lost in the integer columns.
  const bool negative = t1 + t2 < 0;
  if (negative) {
    t1 = -t1;
    t2 = -t2;
  }
  // Whole days g chosen so that the remainder t2 + (t1 - g) is positive.
  double g = std::trunc(t1);
  if (t2 < 0) g += std::trunc(t2) - 1;
  std::string field = fixed_text(t2 + (t1 - g), w, d);
  bool fits = field[0] != '*' && std::fabs(g) < 0x1p53;
  if (fits) {
    // The rounded remainder may have carried into the whole days: read the
    // integer columns back and add the whole days to them.
    const long long k = std::strtoll(field.substr(0, 7).c_str(), nullptr, 10);
    std::string whole = std::to_string(static_cast<long long>(g) + k);
    if (negative) whole.insert(0, 1, '-');
    fits = whole.size() <= 7;
    if (fits) field.replace(0, 7, std::string(7 - whole.size(), ' ') + whole);
  }
  if (!std::isfinite(t1 + t2)) {
    field = put_fixed(w, d, negative ? -(t1 + t2) : t1 + t2);  // "NaN", "Inf", "-Inf"
  } else if (!fits) {
    field = jd_kept(t1, t2, negative, d, w);
  }
  buffer.replace(static_cast<std::size_t>(pos), static_cast<std::size_t>(w), field);
  pos += w;
  return 0;
}
