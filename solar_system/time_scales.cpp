#include "time_scales.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "constants_mod.hpp"
#include "dates.hpp"
#include "earth_frame.hpp"
#include "errmsg.hpp"
#include "filenames.hpp"
#include "planetary_source.hpp"
#include "textfmt.hpp"
#include "units.hpp"

namespace {

#include "etut_yearly.inc"

TimeScalesState s;

constexpr double kTableStart = 2444605.5;   // JD of 1981 January 1: latest first row
constexpr double kTableFrom = 2441317.5;    // JD of 1972 January 1: the table's use starts
constexpr double kEarliest = 624565.0;      // JD before which status 2 is set
constexpr double kRowSpan = 181.0;          // days a last row holds at end of file
constexpr int kReadError = 5010;            // read status of a field that is not a number
constexpr std::size_t kMessageLength = 256;

void set_message(std::string text) {
  if (text.size() > kMessageLength) text.resize(kMessageLength);
  s.message = std::move(text);
}

constexpr std::size_t kRecordLength = 14;  // columns of a row, (I4,2I2,A6)
constexpr long kMaxLine = 65536;            // characters beyond which a line is damage

// One row of the file, cut to the record length; the rest of the line is
// not kept, only looked at: cut tells whether it held text other than
// blanks. false at end of file; too_long when the line runs past kMaxLine
// characters (for example a device that never ends a line).
bool read_line(std::FILE* f, std::string& line, bool& too_long, bool& cut) {
  line.clear();
  too_long = false;
  cut = false;
  int c;
  bool any = false;
  long count = 0;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (++count > kMaxLine) {
      too_long = true;
      return true;
    }
    if (line.size() < kRecordLength)
      line += static_cast<char>(c);
    else if (c != ' ' && c != '\r')
      cut = true;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// The reader's failure: the fixed line, then the file, line and what was found.
[[noreturn]] void read_error(const std::string& name, int record, const std::string& what) {
  errabt("ETMINI", "Error reading ET-UT file: IOSTAT=" + put_int(9, kReadError) + "\n ET-UT file " +
                       name + " line " + std::to_string(record) + ": " + what);
}

// Days of a month of the Gregorian calendar.
int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Calendar date (and time to the nearest second) of a Julian date; a date
// outside the years 1 to 9999 is written as the Julian date itself.
std::string date_text(double jd, bool with_time) {
  if (!(jd >= 1721425.5 && jd < 5373484.5)) return "JD " + free_real(jd);
  // The whole-second form truncates: half a second added rounds it.
  if (with_time) return trim(jdtfmt(jd + 0.5 / 86400.0, 1, false, ' ', 3, 19));
  return trim(jdtfmt(jd, 1, false, ' ', 0, 10));
}

}  // namespace

const TimeScalesState& time_scales_state() { return s; }

void time_scales_reset() { s = TimeScalesState{}; }

std::string etm_file_name() {
  const char* dir = std::getenv("QIRD_DATA");
  return getfn("ETMFILE", "ETMFILE", dir ? dir : "", "etmut", "dat");
}

void opnetm(int unit) {
  std::string name = etm_file_name();
  fcheck(name, "ET-UT", "OPNETM");
  note_input(name);
  std::FILE* f = std::fopen(name.c_str(), "r");
  if (f == nullptr) errabt("OPNETM", "Cannot open ET-UT file \"" + name + "\"" + io_reason_line(name, errno));
  unit_connect(unit, name, f);
}

void etmini(int unit, float ndot) {
  opnetm(unit);
  std::FILE* f = unit_stream(unit);
  const std::string name = trim(unit_name(unit));
  int n = 0;
  int record = 0;
  s.jd[0] = kTableStart;
  std::string line;
  bool too_long = false, cut = false;
  while (read_line(f, line, too_long, cut)) {
    ++record;
    if (too_long)
      read_error(name, record, "longer than " + std::to_string(kMaxLine) +
                                   " characters; a row has " + std::to_string(kRecordLength));
    // Text after the row's columns would be lost unseen: the row is damaged.
    if (cut)
      read_error(name, record, "text after column " + std::to_string(kRecordLength) +
                                   ", beyond the row length of " + std::to_string(kRecordLength) +
                                   " characters (I4,2I2,A6)");
    // A wholly blank line ends the data like the end of the file.
    if (line.find_first_not_of(" \t") == std::string::npos) break;
    int year = 0, month = 0, day = 0;
    if (read_int(field(line, 1, 4), year) != ReadStatus::ok ||
        read_int(field(line, 5, 6), month) != ReadStatus::ok ||
        read_int(field(line, 7, 8), day) != ReadStatus::ok)
      read_error(name, record, "columns 1-8 \"" + std::string(field(line, 1, 8)) +
                                   "\" are not a date (I4,2I2)");
    if (year < 0)
      read_error(name, record, "columns 1-8 \"" + std::string(field(line, 1, 8)) +
                                   "\" are not a calendar date: year " + std::to_string(year));
    if (month < 1 || month > 12)
      read_error(name, record, "columns 1-8 \"" + std::string(field(line, 1, 8)) +
                                   "\" are not a calendar date: month " + std::to_string(month));
    if (day < 1 || day > days_in_month(year, month))
      read_error(name, record, "columns 1-8 \"" + std::string(field(line, 1, 8)) +
                                   "\" are not a calendar date: day " + std::to_string(day) + " of month " +
                                   std::to_string(month) + ", which has " +
                                   std::to_string(days_in_month(year, month)) + " days");
    s.jd[n] = julian(year, month, day);
    if (n > 0 && s.jd[n] < s.jd[n - 1]) errabt("ETMINI", "Sequence error in ET-UT file");
    std::string value(field(line, 9, 14));
    value.resize(6, ' ');
    if (value == "      " || value == " ?????") break;
    if (n == kEtutMaxRows) errabt("ETMINI", "No. lines in ET-UT file exceeds 40");
    double v = 0;
    if (read_real(value, 0, v) != ReadStatus::ok)
      read_error(name, record, "columns 9-14 \"" + value + "\" are not a number (F6.0)");
    // The table holds single precision: a value beyond it would be infinite.
    if (!std::isfinite(static_cast<float>(v)))
      read_error(name, record, "columns 9-14 \"" + value + "\" are not a number of seconds the table holds");
    ++n;
    s.etut[n] = static_cast<float>(v);
    s.jd[n] = s.jd[n - 1] + kRowSpan;
  }
  // A read that failed (a folder opens, but cannot be read) is no end of file.
  if (std::ferror(f)) {
    const int err = errno;
    errabt("ETMINI", "Error reading ET-UT file: IOSTAT=" + put_int(9, err) + io_reason_line(name, err));
  }
  if (s.jd[0] > kTableStart) errabt("ETMINI", "First date in ET-UT file too recent");
  std::fclose(f);
  unit_disconnect(unit);
  s.n = n;
  s.ndot = ndot;
  s.file = name;
  s.table_read = true;
}

std::string etmut_detail(double jd, int status) {
  const std::string when = date_text(jd, true) + " UTC";
  if (status == kEtmutEmptyTable)
    return "ET-UT file " + s.file + " holds no values: no ET - UT for " + when +
           " (the file answers from " + date_text(kTableFrom, false) + " on)";
  if (status == kEtmutAfterTable)
    return "ET-UT file " + s.file + " covers " + date_text(kTableFrom, false) + " to " +
           date_text(s.jd[static_cast<std::size_t>(s.n)], false) + ", not " + when +
           "; to extend it remake the data (scripts/make-data.sh, README)";
  return "";
}

void etmut(double jd, double& det, int& status) {
  status = jd >= kEarliest ? kEtmutOk : kEtmutTooEarly;
  if (jd >= kTableFrom) {
    if (s.n == 0) {
      // Nothing to return: the table is empty (or was never read).
      status = kEtmutEmptyTable;
      return;
    }
    for (int k = 1; k <= s.n; ++k) {
      if (jd < s.jd[k]) {
        det = s.etut[k];
        return;
      }
    }
    status = kEtmutAfterTable;
    det = s.etut[s.n];
    return;
  }
  // Years of 365.242198781 days from 1900.
  double y = (jd - 2415020.31352) * 0.0027379092649685915 + 1900.0;
  double iy = std::trunc(y);
  // The year becomes a table index only inside the table (1621 on): a far
  // past year (JD -1e12) does not fit an int, and NaN has no index.
  if (iy >= 1621.0) {
    const int k = static_cast<int>(iy) - 1620;
    double a = kEtutYearly[k - 1], b = kEtutYearly[k];
    det = a + (b - a) * (y - iy);
    // Tidal correction for a lunar acceleration other than the table's -26"/cy^2.
    if (y < 1955.5) det -= (y - 1955.5) * (y - 1955.5) * (double(s.ndot) + 26.0) * 9.11e-05;
  } else if (jd < 2067309.5) {
    double u = status == kEtmutTooEarly ? -48.2 : (jd - 2385801.0) * 2.7378507871321012e-05;
    det = 31.0 * u * u;
  } else {
    double u = (jd - 2451545.0) * 2.7378507871321012e-05;
    det = 50.6 + 67.5 * u + 22.5 * u * u;
  }
}

void et_minus_tai_ini(double t0) {
  s.t0 = t0;
  s.t0_minus_j2000 = t0 - 2451545.0;
  s.pe_start = pl_pecon("PESTRT") - t0;
  s.pe_stop = pl_pecon("PESTOP") - t0;
  const ConstantsMod& c = constants_mod();
  s.inv_c2 = 1.0 / (c.kms_per_auday * c.clight * c.kms_per_auday * c.clight);
  s.tai_ready = true;
}

void et_minus_tai(double tai, double ut1, const double station[3], double& det, int& status) {
  status = kEtMinusTaiOk;
  set_message("et_minus_tai: No error.");
  if (!s.tai_ready) {
    status = kEtMinusTaiNotInitialised;
    set_message(free_line("et_minus_tai(", status, "): et_minus_tai_mod not initialized yet."));
    return;
  }
  // Mean anomaly of the Earth and the ET of the observation, days from t0.
  double g = (s.t0_minus_j2000 + tai) * 86400.0 * 1.99096871e-07 + 6.239996;
  double e = g + 0.01671 * std::sin(g);
  double t_et = tai + (32.184 + 0.001657 * std::sin(e)) / 86400.0;
  if (!(t_et >= s.pe_start && t_et <= s.pe_stop)) {
    status = kEtMinusTaiOffEphemeris;
    set_message(free_line("et_minus_tai(", status, "): ET=", t_et,
                          "while (PESTRT,PESTOP)= (", s.pe_start, ",", s.pe_stop, ")"));
    return;
  }
  // Sun, Earth-Moon barycentre, Jupiter, Saturn, Moon (geocentric): km, km/s.
  static constexpr int kCodes[11] = {2, 0, 0, 2, 0, 2, 2, 0, 0, 0, 2};
  double pv[11][6];
  pl_pstatb(t_et, s.t0, kCodes, pv);
  const double* sun = pv[0];
  const double* emb = pv[3];
  const double* jup = pv[5];
  const double* sat = pv[6];
  const double* moon = pv[10];
  const ConstantsMod& c = constants_mod();

  // Station in the ephemeris frame, km: Greenwich sidereal rotation, then
  // precession from the mean equator of date.
  double th = sdtime(ut1);
  double ct = std::cos(th), st = std::sin(th);
  double r[3] = {ct * station[0] - st * station[1], ct * station[1] + st * station[0],
                 station[2]};
  precin(t_et, r, r);
  for (double& x : r) x *= c.au;

  auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  double v_earth[3], dv_js[3], dr_js[3], dv_as[3], dr_as[3], dv_bs[3], dr_bs[3];
  for (int i = 0; i < 3; ++i) {
    v_earth[i] = emb[3 + i] - moon[3 + i] / c.emrat1;
    dv_js[i] = jup[3 + i] - sun[3 + i];
    dr_js[i] = jup[i] - sun[i];
    dv_as[i] = sat[3 + i] - sun[3 + i];
    dr_as[i] = sat[i] - sun[i];
    dv_bs[i] = emb[3 + i] - sun[3 + i];
    dr_bs[i] = emb[i] - sun[i];
  }
  double sum = dot(v_earth, r) + dot(moon, emb + 3) / c.emrat1 + dot(dv_as, dr_as) / 3499.0 +
               dot(dv_js, dr_js) / 1048.35 + 2.0 * dot(dv_bs, dr_bs) + dot(dr_bs, sun + 3);
  det = 32.184 + s.inv_c2 * sum;
}
