// obs_fields.cpp - validation of observation records and the conversions
// between field texts and numbers.
#include <cmath>
#include <string>
#include <string_view>

#include "dates.hpp"
#include "errmsg.hpp"
#include "obs_impl.hpp"
#include "textfmt.hpp"

using namespace obs_detail;

namespace {

constexpr double kRadPerArcsec = 4.84813681109536e-06;
constexpr std::string_view kRejectChars = "ad D#";
constexpr std::string_view kOpticalTimeForm = "(i4, i2, f13.10)";
constexpr std::string_view kRadarTimeForm = "(i4, i2, i2, 1x, i2, i2, f6.0)";
constexpr std::string_view kRaForms = "Expecting 'HHMMSS.sssss' or 'HHMM.mmmmmm '";
constexpr std::string_view kDecForms = "Expecting 'GDDMMSS.ssss' or 'GDDMM.mmmmm '";

bool one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// The text of a number form in messages: "(f", width in two columns, ".0)".
std::string form(int w) { return "(f" + put_int(2, w) + ".0)"; }

// Columns first..last of a text, blank where the text is shorter.
std::string_view cols(std::string_view t, int first, int last) { return field(t, first, last); }

// An integer field (Iw); iostat is the read status.
bool read_integer(std::string_view text, int& v, int& iostat) {
  const ReadStatus r = read_int(text, v);
  iostat = static_cast<int>(r);
  return r == ReadStatus::ok;
}

// One number in free format from the rest of a text.
bool read_free(std::string_view text, double& v, int& iostat) {
  ListReader lr(text);
  const ReadStatus r = lr.real(v);
  iostat = static_cast<int>(r);
  return r == ReadStatus::ok;
}

// A value that reads but lies outside its field's range: read status
// "number out of range", so that it is refused as a malformed text is.
bool out_of_range(int& iostat) {
  iostat = static_cast<int>(ReadStatus::out_of_range);
  return false;
}

// Days of a month of the proleptic Gregorian calendar (month 1-12).
int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A calendar year and month as the time texts allow them: no negative year,
// month 1 to 12.
bool year_month_in_range(int year, int month) { return year >= 0 && month >= 1 && month <= 12; }

struct TimeParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double fday = 0, seconds = 0;
};

// The optical time form (i4, i2, f13.10). The day must carry its decimal
// point: without it F13.10 would read "19" as 1.9e-9 and a date would pass
// as a tiny fraction of day 0. The day with its fraction lies within its
// month: from 1.0 up to, not including, the first of the next month.
bool read_optical_time(std::string_view t, TimeParts& p, int& iostat) {
  if (!read_integer(cols(t, 1, 4), p.year, iostat)) return false;
  if (!read_integer(cols(t, 5, 6), p.month, iostat)) return false;
  const std::string_view day = cols(t, 7, 19);
  if (day.find('.') == std::string_view::npos) {
    iostat = static_cast<int>(ReadStatus::not_a_number);
    return false;
  }
  if (!read_number(day, 10, p.fday, iostat)) return false;
  if (!year_month_in_range(p.year, p.month) || !(p.fday >= 1.0) ||
      !(p.fday < days_in_month(p.year, p.month) + 1.0))
    return out_of_range(iostat);
  return true;
}

// The radar time form (i4, i2, i2, 1x, i2, i2, f6.0): a calendar day, hour
// 0-23, minute 0-59 and seconds from 0 up to, not including, 60.
bool read_radar_time(std::string_view t, TimeParts& p, int& iostat) {
  if (!(read_integer(cols(t, 1, 4), p.year, iostat) &&
        read_integer(cols(t, 5, 6), p.month, iostat) &&
        read_integer(cols(t, 7, 8), p.day, iostat) &&
        read_integer(cols(t, 10, 11), p.hour, iostat) &&
        read_integer(cols(t, 12, 13), p.minute, iostat) &&
        read_number(cols(t, 14, 19), 0, p.seconds, iostat)))
    return false;
  if (!year_month_in_range(p.year, p.month) || p.day < 1 ||
      p.day > days_in_month(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 ||
      p.minute > 59 || !(p.seconds >= 0.0) || !(p.seconds < 60.0))
    return out_of_range(iostat);
  return true;
}

// Checks of one field; each sets status and message on failure.
bool check_char(char c, std::string_view set, std::string_view what, int code, int& status) {
  if (one_of(c, set)) return true;
  fail(status, code, "obs_check(", code, "): ", " Illegal character for ", what,
       ". Expecting one of '", set, "', but found '", c, "'.");
  return false;
}

bool check_numeric(std::string_view text, std::string_view what, int code, int& status,
                   double* value = nullptr) {
  double v = 0;
  int ios = 0;
  if (read_number(text, 0, v, ios)) {
    if (value) *value = v;
    return true;
  }
  fail(status, code, "obs_check(", code, "): iostat=", ios, " Illegal format on ", what,
       ". Expecting '", form(int(text.size())), "', but found '", text, "'.");
  return false;
}

bool check_positive(std::string_view text, std::string_view what, int code, int& status) {
  double v = 0;
  int ios = 0;
  if (read_number(text, 0, v, ios) && v > 0) return true;
  // The freq sentence has no blank before its quote.
  fail(status, code, "obs_check(", code, "): iostat=", ios, " Illegal format on ", what,
       what == "freq" ? ". Expecting positive'" : ". Expecting positive '", form(int(text.size())),
       "', but found '", text, "'.");
  return false;
}

// A sigma field: present unless the record is ignored ("#"), positive, and
// (for angles of a narrow record) with its fifth column blank.
bool check_sigma(std::string_view text, char reject, std::string_view what, int empty_code,
                 int bad_code, int& status, bool narrow) {
  if (lentrm(text) == 0) {
    if (reject == '#') return true;
    fail(status, empty_code, "obs_check(", empty_code, "):", " ", what, " field is empty.");
    return false;
  }
  if (!check_positive(text, what, bad_code, status)) return false;
  if (narrow && text.size() >= 5 && text[4] != ' ') {
    fail(status, bad_code, "obs_check(", bad_code, "): ", "Column ", 5, " of ", what,
         " must be blank for std. prec. ", " observation. ", what, " = '", text, "'.");
    return false;
  }
  return true;
}

void check_radar(const ObsRecord& rec, int& status) {
  const ObsFields& f = rec.f;
  const ObsRadar& r = f.rad;
  if (!check_char(r.bounce_pt, "CP?", "bounce_pt", 5, status)) return;
  double delay = 0;
  if (!check_numeric(r.observable.view(), "observable", 6, status, &delay)) return;
  if (f.obs_type == 'R' && !(delay > 0)) {
    fail(status, 7, "obs_check(", 7, "):", " Delay time for range observation must be positive.",
         " observable='", r.observable.view(), "', delay=", delay);
    return;
  }
  if (!check_positive(r.freq.view(), "freq", 8, status)) return;
  if (r.sigma.blank()) {
    if (f.reject != '#') fail(status, 9, "obs_check(", 9, "):", " sigma field is empty.");
    if (status != 0) return;
  } else if (!check_positive(r.sigma.view(), "sigma", 10, status)) {
    return;
  }
  check_numeric(r.resid.view(), "resid", 11, status);
}

void check_optical(const ObsRecord& rec, int& status) {
  const ObsFields& f = rec.f;
  const ObsOptical& o = f.opt;
  if (!check_char(o.frame, "J Bb", "frame", 12, status)) return;
  if (f.obs_type == 'S') {
    double d = 0;
    int ios = 0;
    if (!read_number(o.ert_delay.view(), 7, d, ios)) {
      fail(status, 121, "obs_check(", 121, "): iostat=", ios,
           " Illegal format on ERT delay string. Expecting '", "(f10.7)", "', but found '",
           o.ert_delay.view(), "'.");
      return;
    }
  }
  double angle = 0;
  read_ra(o.ra_text.view(), angle, status);
  if (status != 0) return;
  read_dec(o.dec_text.view(), angle, status);
  if (status != 0) return;
  if (!check_sigma(o.ra_sigma.view(), f.reject, "ra_sigma", 13, 14, status, !o.hp_flag)) return;
  if (!check_sigma(o.dec_sigma.view(), f.reject, "dec_sigma", 15, 16, status, !o.hp_flag)) return;
  if (!check_numeric(o.ra_resid.view(), "ra_resid", 17, status)) return;
  if (!check_numeric(o.dec_resid.view(), "dec_resid", 18, status)) return;
  if (o.magnitude.blank()) {
    const char* present = nullptr;
    int code = 0;
    if (o.mag_reject != ' ') {
      present = " mag_reject", code = 24;
    } else if (!o.mag_sigma.blank()) {
      present = " mag_sigma", code = 25;
    } else if (o.mag_sigma_flag != ' ') {
      present = " mag_sigma_flag", code = 26;
    } else if (!o.mag_resid.blank()) {
      present = " mag_resid", code = 27;
    }
    if (present) {
      fail(status, code, "obs_check(", code, "):", present, " cannot be present without magnitude.");
      return;
    }
  } else {
    double m = 0;
    int ios = 0;
    if (!read_number(cols(o.magnitude.view(), 2, 6), 0, m, ios)) {
      fail(status, 19, "obs_check(", 19, "): iostat=", ios,
           " Illegal format on magnitude. Expecting '", "(1x,f 5.0,1x)", "', but found '",
           o.magnitude.view(), "'.");
      return;
    }
    if (!check_char(o.mag_reject, kRejectChars, "mag_reject", 20, status)) return;
    if (o.mag_sigma.blank()) {
      if (o.mag_reject != '#') {
        fail(status, 21, "obs_check(", 21, "):", " mag_sigma field is empty.");
        return;
      }
    } else if (!check_positive(o.mag_sigma.view(), "mag_sigma", 22, status)) {
      return;
    }
    if (!check_numeric(o.mag_resid.view(), "mag_resid", 23, status)) return;
  }
  check_char(o.discovery, " *", "discovery", 1, status);
}

}  // namespace

namespace obs_detail {

bool read_number(std::string_view text, int d, double& v, int& iostat) {
  const ReadStatus r = read_real(text, d, v);
  iostat = static_cast<int>(r);
  return r == ReadStatus::ok;
}

double ert_delay_days(const ObsOptical& opt) {
  double d = 0;
  int ios = 0;
  return read_number(opt.ert_delay.view(), 7, d, ios) ? d : 0.0;
}

bool compute_hp(const ObsFields& f) {
  return f.time_string.trimmed().size() > 15 || f.opt.ra_text.trimmed().size() > 10 ||
         f.opt.dec_text.trimmed().size() > 10;
}

}  // namespace obs_detail

void obs_check(const ObsRecord& rec, int& status) {
  status = 0;
  no_error("obs_check");
  const ObsFields& f = rec.f;
  if (!check_char(f.reject, kRejectChars, "reject", 1, status)) return;
  if (!check_numeric(f.rss_resid.view(), "rss_resid", 2, status)) return;
  TimeParts p;
  int ios = 0;
  if (is_radar(f.obs_type)) {
    if (!read_radar_time(f.time_string.view(), p, ios) || f.time_string[8] != ' ') {
      fail(status, 3, "obs_check(", 3, "): iostat=", ios,
           " Illegal format on time string. Expecting '", kRadarTimeForm, "', but found '",
           f.time_string.view(), "'.");
      return;
    }
    check_radar(rec, status);
  } else {
    if (!read_optical_time(f.time_string.view(), p, ios)) {
      fail(status, 4, "obs_check(", 4, "): iostat=", ios,
           " Illegal format on time string. Expecting '", kOpticalTimeForm, "', but found '",
           f.time_string.view(), "'.");
      return;
    }
    check_optical(rec, status);
  }
}

namespace {

// Shared body of read_ra and read_dec. The first form is hours (degrees)
// and minutes as integers and the seconds in free format; the second the
// hours (degrees) as an integer and the minutes in free format.
struct AngleForm {
  const char* routine;     // "read_ra" or "read_dec"
  const char* label;       // "RA" or "DEC"
  int min_len;             // shortest trimmed text
  int point1, len1;        // first form: point column, or length without point
  int point2, len2;        // second form
  int first_col;           // column of the hours (degrees)
  bool sign;               // column 1 is a sign
};

void read_angle(const AngleForm& a, std::string_view text, double& out, int& status,
                double* resolution) {
  const bool dec = a.sign;
  const std::string_view forms = dec ? kDecForms : kRaForms;
  const std::string_view improper = dec ? "' is improperly formatted:" : "' is improperly formatted. ";
  const int n = lentrm(text);
  if (n > 12) {
    fail(status, 1, a.routine, "(", 1, "): ", a.label, " string '", text, "' is too long:", n, " > ",
         12);
    return;
  }
  if (n < a.min_len) {
    fail(status, 2, a.routine, "(", 2, "): ", a.label, " string '", text, "' is too short.");
    return;
  }
  const std::size_t pt = text.find('.');
  const int p = pt == std::string_view::npos ? 0 : int(pt) + 1;
  const int c = a.first_col;  // column of the hours or degrees
  int whole = 0, minutes = 0, ios = 0;
  double rest_value = 0;
  std::string_view rest;
  int form_no = 0;
  // Ranges: hours 0-23 or degrees 0-90, minutes 0-59, the rest (seconds,
  // or minutes of the second form) from 0 up to, not including, 60, and a
  // declination of 90 degrees with nothing after it.
  const int top = dec ? 90 : 23;
  const auto whole_ok = [&] { return whole >= 0 && whole <= top; };
  const auto rest_ok = [&] {
    return rest_value >= 0.0 && rest_value < 60.0 && !(dec && whole == 90 && rest_value > 0.0);
  };
  const int range = static_cast<int>(ReadStatus::out_of_range);
  if (p == a.point1 || (p == 0 && n == a.len1)) {
    form_no = 1;
    rest = text.substr(std::size_t(c + 3));
    bool read = read_integer(cols(text, c, c + 1), whole, ios) &&
                read_integer(cols(text, c + 2, c + 3), minutes, ios);
    if (read && (!whole_ok() || minutes < 0 || minutes > 59 || (dec && whole == 90 && minutes > 0))) {
      ios = range;
      read = false;
    }
    if (!read) {
      if (dec)
        fail(status, 3, a.routine, "(", 3, "): iostat=", ios, " ", a.label, " string '", text,
             improper, forms);
      else
        fail(status, 3, a.routine, "(", 3, "): iostat=", ios, " ", a.label, " string '", text,
             "' is improperly formatted.", " ", forms);
      return;
    }
    read = read_free(rest, rest_value, ios);
    if (read && !rest_ok()) {
      ios = range;
      read = false;
    }
    if (!read) {
      fail(status, 4, a.routine, "(", 4, "): iostat=", ios, dec ? " " : "", a.label, " string '",
           text, improper, forms);
      return;
    }
  } else if (p == a.point2 || n == a.len2) {
    form_no = 2;
    rest = text.substr(std::size_t(c + 1));
    bool read = read_integer(cols(text, c, c + 1), whole, ios);
    if (read && !whole_ok()) {
      ios = range;
      read = false;
    }
    if (!read) {
      fail(status, 6, a.routine, "(", 6, "): iostat=", ios, a.label, " string '", text, improper,
           forms);
      return;
    }
    read = read_free(rest, rest_value, ios);
    if (read && !rest_ok()) {
      ios = range;
      read = false;
    }
    if (!read) {
      fail(status, 7, a.routine, "(", 7, "): iostat=", ios, a.label, " string '", text, improper,
           forms);
      return;
    }
  } else {
    fail(status, 9, a.routine, "(", 9, "): ", a.label, " string '", text, improper, forms);
    return;
  }
  double arcsec = form_no == 1 ? 3600.0 * whole + 60.0 * minutes + rest_value
                               : 60.0 * (60.0 * whole + rest_value);
  if (dec) {
    const char g = text[0];
    if (g != '+' && g != ' ' && g != '-') {
      const int code = form_no == 1 ? 41 : 71;
      fail(status, code, a.routine, "(", code, "): iostat=", 0, a.label, " string '", text,
           improper, "Expecting '+', ' ', or '-' in column one.");
      return;
    }
    if (g == '-') arcsec = -arcsec;
  } else {
    arcsec *= 15.0;
  }
  if (resolution) {
    const int m = lentrm(rest);
    if (m < 2) {
      const int code = form_no == 1 ? 5 : 8;
      fail(status, code, a.routine, "(", code, "): ", a.label, " string '", text, improper, forms);
      return;
    }
    double r = m <= 3 ? 1.0 : std::pow(10.0, 3 - m);
    if (form_no == 2) r *= 60.0;
    *resolution = r;
  }
  out = arcsec * kRadPerArcsec;
}

}  // namespace

void read_ra(std::string_view text, double& ra, int& status, double* resolution) {
  static constexpr AngleForm kRa{"read_ra", "RA", 4, 7, 6, 5, 4, 1, false};
  read_angle(kRa, text, ra, status, resolution);
}

void read_dec(std::string_view text, double& dec, int& status, double* resolution) {
  static constexpr AngleForm kDec{"read_dec", "DEC", 5, 8, 7, 6, 5, 2, true};
  read_angle(kDec, text, dec, status, resolution);
}

double get_time_utc(std::string_view time_string, char obs_type) {
  TimeParts p;
  int ios = 0;
  double day = 0;
  if (is_radar(obs_type)) {
    read_radar_time(time_string, p, ios);
    day = p.day + ((60.0 * p.hour + p.minute) * 60.0 + p.seconds) / 86400.0;
  } else {
    read_optical_time(time_string, p, ios);
    day = p.fday;
  }
  return calday(p.year, p.month, day, st().ref_epoch);
}

void get_str(double value, bool sign, std::string& field, int width, const ObsOptical* opt) {
  int w = width;
  int d = sign ? w - 3 : w - 2;
  if (opt && !opt->hp_flag) {
    --w;
    --d;
  }
  std::string f = put_fixed(w, d, value);
  if (overflowed(f)) f = fmtdp(value, sign, w);
  f.resize(std::size_t(width), ' ');
  field = f;
}
