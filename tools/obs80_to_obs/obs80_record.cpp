// obs80_record.cpp - 80-column astrometry to observation records.
#include "obs80_record.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>

#include "errmsg.hpp"
#include "obs_mod.hpp"
#include "textfmt.hpp"

namespace obs80 {

namespace {

// A line of the output built by columns (1-based).
struct Out {
  std::string s;
  void at(int col, std::string_view t) {
    const std::size_t need = std::size_t(col - 1) + t.size();
    if (s.size() < need) s.resize(need, ' ');
    s.replace(std::size_t(col - 1), t.size(), t);
  }
  std::string str() const { return s.substr(0, std::size_t(lentrm(s))); }
};

std::string no_blanks(std::string_view t) {
  std::string r;
  for (char c : t)
    if (c != ' ') r.push_back(c);
  return r;
}

// A field of exactly n digits, as an integer.
bool whole_number(std::string_view t, std::size_t n, int& v) {
  if (t.size() != n) return false;
  v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = 10 * v + (c - '0');
  }
  return true;
}

// The day of a date: digits, a point, digits ("15.10789", "15.").
bool day_number(std::string_view t, double& v) {
  const std::size_t point = t.find('.');
  if (point == std::string_view::npos || point == 0) return false;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i != point && (t[i] < '0' || t[i] > '9')) return false;
  return read_real(t, 0, v) == ReadStatus::ok;
}

// Days of a month of the Gregorian calendar (month 1-12).
int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// next_line - the next line as its 80 columns, blank-filled, without its
// line end and carriage returns; number is its line number, columns the
// columns it held (at most 80). Text after column 80 is not 80-column
// astrometry: the conversion stops at its first character, so that an
// endless line is never held in memory. Blanks after column 80 are skipped.
bool next_line(std::istream& in, std::string& l, std::size_t& columns, const std::string& name, int number) {
  l.clear();
  bool any = false;
  for (int ch = in.get(); ch != std::char_traits<char>::eof(); ch = in.get()) {
    any = true;
    if (ch == '\n') break;
    if (l.size() < 80)
      l.push_back(char(ch));
    else if (ch != ' ' && ch != '\r')
      die(name + " line " + std::to_string(number) + ": text after column 80");
  }
  if (!any) return false;
  while (!l.empty() && l.back() == '\r') l.pop_back();
  columns = l.size();
  if (l.size() < 80) l.resize(80, ' ');
  return true;
}

// The value the observation file's reader takes from a field's text.
double read_back(std::string_view t) {
  double v = 0;
  return xtrdbl(t, int(t.size()), v) == ReadStatus::ok ? v : -1.0;
}

}  // namespace

std::string sigma_text(double v, int w) {
  // The most decimals the columns hold; the "0" before the point goes where
  // it does not fit (".003").
  std::string best;
  for (int d = w - 1; d >= 0 && best.empty(); --d)
    if (const std::string f = put_fixed(w, d, v); !overflowed(f)) best = f;
  if (best.empty()) {
    // As many digits as columns: the whole number without its point.
    std::string whole = put_fixed(w + 1, 0, v);
    if (overflowed(whole)) return whole.substr(1);
    whole.pop_back();
    best = whole;
  }
  // Fw.(w-2), the form of the records written so far, where it reads back as
  // the same value ("0.50" rather than ".500").
  const std::string usual = put_fixed(w, w - 2, v);
  if (!overflowed(usual) && read_back(usual) == read_back(best)) return usual;
  return best;
}

void Converter::bad(const std::string& why) const {
  // The texts quoted come from the line: a control character there (a NUL
  // would end the message) is shown escaped.
  die(name + " line " + std::to_string(line_no) + ": " + shown_text(why));
}

char record_type(char note2) {
  // "P" (photographic) is a radar Doppler record in the observation file: a
  // photographic observation is written as the format's other photographic
  // note, a blank.
  return note2 == 'P' ? ' ' : note2;
}

// The observation record of an optical line.
std::string Converter::record(std::string_view l) const {
  const char note2 = l[14];
  Out o;
  o.at(1, note2 == 'X' || note2 == 'x' ? "d" : " ");
  o.at(2, std::string(1, record_type(note2)));
  // Time: "YYYYMMDD.dddddd" from "YYYY MM DD.dddddd", a day of the
  // calendar.
  const std::string day = trim(field(l, 24, 32));
  const std::string time = no_blanks(field(l, 16, 19)) + no_blanks(field(l, 21, 22)) + day;
  const std::string date_text(field(l, 16, 32));
  int year = 0, month = 0;
  double day_value = 0;
  if (!whole_number(field(l, 16, 19), 4, year) || !whole_number(field(l, 21, 22), 2, month) ||
      !day_number(day, day_value) || time.size() > 15)
    bad("date '" + date_text + "' is not \"YYYY MM DD.dddddd\"");
  if (month < 1 || month > 12)
    bad("date '" + date_text + "': month " + std::to_string(month) + " is not 1 to 12");
  if (!(day_value >= 1.0 && day_value < days_in_month(year, month) + 1.0))
    bad("date '" + date_text + "': day " + day + " is not a day of month " + std::to_string(month) +
        " of " + std::to_string(year));
  o.at(3, time);
  o.at(19, field(l, 78, 80));
  o.at(23, field(l, 72, 72));  // catalogue code
  o.at(24, field(l, 14, 14));  // note 1
  o.at(47, sigma_text(ra_sigma, kAngleSigmaColumns));
  o.at(52, sigma_text(dec_sigma, kAngleSigmaColumns));
  o.at(58, "J");
  const std::string ra = no_blanks(field(l, 33, 44));
  const std::string dec = no_blanks(field(l, 45, 56));
  if (ra.empty() || ra.size() > 10) bad("right ascension '" + std::string(field(l, 33, 44)) + "'");
  if (dec.empty() || dec.size() > 10) bad("declination '" + std::string(field(l, 45, 56)) + "'");
  // The angles as the observation file's reader takes them: its forms and
  // ranges (hours 0-23, degrees to 90, minutes and seconds below 60).
  double angle = 0;
  int status = 0;
  read_ra(ra, angle, status);
  if (status != 0)
    bad("right ascension '" + std::string(field(l, 33, 44)) + "': " + std::string(obs_message()));
  read_dec(dec, angle, status);
  if (status != 0)
    bad("declination '" + std::string(field(l, 45, 56)) + "': " + std::string(obs_message()));
  o.at(59, ra);
  o.at(69, dec);
  const std::string_view mag = field(l, 66, 70);
  if (lentrm(mag) > 0) {
    // The magnitude as the observation file's reader takes it: a number.
    double m = 0;
    if (read_real(mag, 0, m) != ReadStatus::ok) bad("magnitude '" + std::string(mag) + "' is not a number");
    o.at(80, " ");
    o.at(81, mag);
    o.at(86, field(l, 71, 71));
    o.at(87, sigma_text(mag_sigma, kMagSigmaColumns));
  }
  o.at(97, field(l, 73, 77));  // reference
  o.at(103, l[12] == '*' ? "*" : " ");
  o.at(104, field(l, 1, 12));  // designation
  return o.str();
}

// A coordinate of a second line as the observation file's reader takes it
// (blanks ignored); the line is refused when it is not a number.
double Converter::number(std::string_view text, const std::string& what) const {
  double v = 0;
  if (read_real(no_blanks(text), 0, v) != ReadStatus::ok)
    bad(what + " '" + std::string(text) + "' is not a number");
  return v;
}

// A sign column (1-based) of a field: "+", "-" or blank. A digit there
// would be read into the number: the line is refused, naming the field.
void Converter::sign(std::string_view l, int col, std::string_view text, const std::string& what) const {
  const char c = l[std::size_t(col - 1)];
  if (c != '+' && c != '-' && c != ' ')
    bad(what + " '" + std::string(text) + "': sign column " + std::to_string(col) + " holds '" +
        std::string(1, c) + "', expecting '+', '-' or blank");
}

// Fields copied as text into the record or the location line. A control
// character there would end the written line early (a NUL) or leave a code
// that is no code (a tab), so the line is refused, naming the field.
void Converter::text_fields(std::string_view l, bool second) const {
  struct Field {
    int first, last;
    const char* what;
  };
  static constexpr Field kFirst[] = {{1, 12, "designation"}, {13, 13, "discovery"},   {14, 14, "note 1"},
                                     {15, 15, "note 2"},     {71, 71, "band"},        {72, 72, "catalogue code"},
                                     {73, 77, "reference"},  {78, 80, "observatory code"}};
  static constexpr Field kSecond[] = {{78, 80, "observatory code"}};
  const std::span<const Field> fields = second ? std::span<const Field>(kSecond) : std::span<const Field>(kFirst);
  for (const Field& f : fields) {
    for (int col = f.first; col <= f.last; ++col) {
      const auto u = static_cast<unsigned char>(l[std::size_t(col - 1)]);
      if (u < 0x20 || u == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", unsigned(u));
        const std::string text = std::string(f.what) + " '" + shown_text(field(l, f.first, f.last)) + "' ";
        if (f.first == f.last)
          bad(text + "(column " + std::to_string(col) + ") holds the control character " + hex);
        bad(text + "(columns " + std::to_string(f.first) + "-" + std::to_string(f.last) + "): column " +
            std::to_string(col) + " holds the control character " + hex);
      }
    }
  }
  // Note 2 is a letter of the format or a blank (photographic): anything
  // else is no note, and "!" or "$" there would turn the record into a
  // comment line of the observation file.
  const char note2 = l[14];
  if (!second && note2 != ' ' && !(note2 >= 'A' && note2 <= 'Z') && !(note2 >= 'a' && note2 <= 'z'))
    bad(std::string("note 2 '") + note2 + "' (column 15): expecting a letter or a blank");
  // An observatory code has three characters: a blank one would be taken
  // as a code of its own.
  const std::string_view code = field(l, 78, 80);
  if (code.find(' ') != std::string_view::npos)
    bad("observatory code '" + std::string(code) + "' (columns 78-80): expecting three characters without blanks");
}

// The location line of a satellite ("s") or roving ("v") second line.
std::string Converter::location(std::string_view l, char type) const {
  Out o;
  o.at(1, "c");
  o.at(7, field(l, 78, 80));
  if (type == 'S') {
    const char unit = l[32];
    if (unit != '1' && unit != '2') bad("satellite position unit '" + std::string(1, unit) + "' is not 1 (km) or 2 (au)");
    o.at(3, unit == '1' ? "SKM" : "SAU");
    for (int k = 0; k < 3; ++k) {
      const std::string_view text = field(l, 35 + 12 * k, 45 + 12 * k);
      const std::string what = "satellite coordinate " + std::to_string(k + 1);
      number(text, what);
      sign(l, 35 + 12 * k, text, what);
      o.at(11 + 16 * k, no_blanks(text));
    }
    o.at(59, put_fixed(10, 7, 0.0));  // no delay
  } else {
    o.at(3, "ROV");
    const std::string_view lon = field(l, 35, 44), lat = field(l, 46, 55), height = field(l, 57, 61);
    number(lon, "roving longitude");
    const double latitude = number(lat, "roving latitude");
    sign(l, 46, lat, "roving latitude");
    if (!(std::fabs(latitude) <= 90.0))
      bad("roving latitude '" + std::string(lat) + "' is outside [-90, 90] degrees");
    number(height, "roving height");
    o.at(11, trim(lon));
    o.at(27, trim(lat));
    o.at(43, trim(height));
  }
  return o.str();
}

// Out of memory, the records held so far are already let go when the
// handler runs; its message takes no memory and names the line being read.
std::vector<std::string> convert(std::istream& in, Converter& c) try {
  std::vector<std::string> out{
      "$ VERSION = 1.1", "$ OBSGEN = obs80_to_obs",
      "!PYYYYMMDD HHMMSS LLLTTT rrrrrr RRRRRRR SSSSSW DDDDDDDDDDDDD C FFFFFFFFFFFFF                    "
      "ffffff MMMMMMMMMMMM",
      "!oYYYYMMDD.DDDDDD LLL cn rrrrrr RRRRRR RRRRRR SSSSWSSSSW FHHMMSS.SSSGddmmss.ssATMMMMMOSSSWrrrrr "
      "ffffff*MMMMMMMMMMMM"};
  std::string l;
  std::size_t columns = 0;
  // Every line holds its observatory code in columns 78-80: a shorter one
  // was cut and would be converted with a blank or partial code.
  const auto whole = [&c, &l, &columns] {
    if (columns < 80)
      c.bad("observatory code '" + trim(field(l, 78, 80)) + "' (columns 78-80): the line ends at column " +
            std::to_string(columns));
  };
  while (next_line(in, l, columns, c.name, c.line_no + 1)) {
    ++c.line_no;
    if (lentrm(l) == 0) continue;
    whole();
    const char type = l[14];
    if (type == 'R' || type == 'r') {
      ++c.radar;
      continue;
    }
    if (type == 's' || type == 'v') c.bad(std::string("second line '") + type + "' without its first line");
    c.text_fields(l, false);
    out.push_back(c.record(l));
    ++c.records;
    if (type == 'S' || type == 'V') {
      const char want = type == 'S' ? 's' : 'v';
      if (!next_line(in, l, columns, c.name, c.line_no + 1))
        c.bad(std::string("end of file: expecting the '") + want + "' line");
      ++c.line_no;
      if (l[14] != want) c.bad(std::string("expecting the '") + want + "' line of the observation before");
      whole();
      c.text_fields(l, true);
      out.push_back(c.location(l, type));
    }
  }
  if (in.bad()) die("read error in '" + c.name + "'");
  if (c.records == 0) die("no optical observation in '" + c.name + "'");
  return out;
} catch (const std::bad_alloc&) {
  std::fprintf(stderr, "obs80_to_obs: %s line %d: out of memory holding the %ld records converted so far\n",
               c.name.c_str(), c.line_no, c.records);
  std::exit(1);
}

}  // namespace obs80
