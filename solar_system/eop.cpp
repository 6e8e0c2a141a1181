#include "eop.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "dates.hpp"
#include "filenames.hpp"
#include "textfmt.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

EopState s;

constexpr std::size_t kMessageLength = 256;
constexpr std::size_t kLineLength = 128;      // characters of a line that are read
constexpr double kMjdUtcLeap = 41317.0;       // 1972 January 1: leap seconds from here
constexpr double kDegToRad = 0.017453292519943295;

// TAI - UTC before 1972: A + (MJD - B) C from each start (published relations).
struct UtcRelation {
  double from, a, b, c;  // MJD, s, MJD, s/day
};
constexpr UtcRelation kUtcRelations[] = {
    {37300, 1.422818, 37300, 0.001296},  {37512, 1.372818, 37300, 0.001296},
    {37665, 1.845858, 37665, 0.0011232}, {38334, 1.945858, 37665, 0.0011232},
    {38395, 3.24013, 38761, 0.001296},   {38486, 3.34013, 38761, 0.001296},
    {38639, 3.44013, 38761, 0.001296},   {38761, 3.54013, 38761, 0.001296},
    {38820, 3.64013, 38761, 0.001296},   {38942, 3.74013, 38761, 0.001296},
    {39004, 3.84013, 38761, 0.001296},   {39126, 4.31317, 39126, 0.002592},
    {39887, 4.21317, 39126, 0.002592},
};

// Short-period zonal tides of UT1: multipliers of l, l', F, D, Omega and the
// coefficient in 0.0001 s (Yoder, Williams and Parke 1981, periods to 35 days).
struct TideTerm {
  float m[5];
  float c;
};
constexpr TideTerm kTides[41] = {
    {{1, 0, 2, 2, 2}, -0.025f},  {{2, 0, 2, 0, 1}, -0.043f},  {{2, 0, 2, 0, 2}, -0.105f},
    {{0, 0, 2, 2, 1}, -0.054f},  {{0, 0, 2, 2, 2}, -0.131f},  {{1, 0, 2, 0, 0}, -0.041f},
    {{1, 0, 2, 0, 1}, -0.437f},  {{1, 0, 2, 0, 2}, -1.056f},  {{3, 0, 0, 0, 0}, -0.019f},
    {{-1, 0, 2, 2, 1}, -0.087f}, {{-1, 0, 2, 2, 2}, -0.210f}, {{1, 0, 0, 2, 0}, -0.081f},
    {{2, 0, 2, -2, 2}, 0.023f},  {{0, 1, 2, 0, 2}, 0.027f},   {{0, 0, 2, 0, 0}, -0.318f},
    {{0, 0, 2, 0, 1}, -3.413f},  {{0, 0, 2, 0, 2}, -8.252f},  {{2, 0, 0, 0, -1}, 0.023f},
    {{2, 0, 0, 0, 0}, -0.360f},  {{2, 0, 0, 0, 1}, 0.019f},   {{0, -1, 2, 0, 2}, -0.026f},
    {{0, 0, 0, 2, -1}, 0.050f},  {{0, 0, 0, 2, 0}, -0.781f},  {{0, 0, 0, 2, 1}, -0.056f},
    {{0, -1, 0, 2, 0}, -0.054f}, {{1, 0, 2, -2, 1}, 0.053f},  {{1, 0, 2, -2, 2}, 0.107f},
    {{1, 1, 0, 0, 0}, 0.042f},   {{-1, 0, 2, 0, 0}, 0.050f},  {{-1, 0, 2, 0, 1}, 0.188f},
    {{-1, 0, 2, 0, 2}, 0.463f},  {{1, 0, 0, 0, -1}, 0.568f},  {{1, 0, 0, 0, 0}, -8.788f},
    {{1, 0, 0, 0, 1}, 0.579f},   {{0, 0, 0, 1, 0}, 0.050f},   {{1, -1, 0, 0, 0}, -0.059f},
    {{-1, 0, 0, 2, -1}, 0.125f}, {{-1, 0, 0, 2, 0}, -1.940f}, {{-1, 0, 0, 2, 1}, 0.140f},
    {{1, 0, -2, 2, -1}, 0.019f}, {{-1, -1, 0, 2, 0}, -0.091f},
};

void set_message(std::string text) {
  if (text.size() > kMessageLength) text.resize(kMessageLength);
  s.message = std::move(text);
}

// Bounds past which the file is taken as damaged rather than read on: a line
// of more than kMaxLine characters (a device that never ends a line), more
// than kMaxLines lines (a daily series over 2,700 years).
constexpr long kMaxLine = 65536;
constexpr int kMaxLines = 1000000;
constexpr int kIostatTooLong = 5006;   // read status given for an over-long line or file

constexpr int kIostatCut = 5010;       // read status given for text beyond the record

// One line, cut to the record length; the rest of the line is not kept, only
// looked at: cut tells whether it held text other than blanks. false at end
// of file, with err set on a read error or a line past kMaxLine characters
// (too_long then set too).
bool read_line(std::FILE* f, std::string& line, int& err, bool& too_long, bool& cut) {
  line.clear();
  err = 0;
  too_long = false;
  cut = false;
  int c;
  bool any = false;
  long count = 0;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (++count > kMaxLine) {
      err = kIostatTooLong;
      too_long = true;
      return false;
    }
    if (line.size() < kLineLength)
      line += static_cast<char>(c);
    else if (c != ' ' && c != '\r')
      cut = true;
  }
  if (std::ferror(f)) {
    err = errno ? errno : 1;
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// Whether a line lost text to the record length that is not comment: a
// number or a header value cut there would be read changed, unseen.
bool cut_short(std::string_view line, bool cut) { return cut && line.find('$') == std::string_view::npos; }

// The line after a read error's status line that says which bound was passed.
std::string overlong(const std::string& name, int record, bool too_long, bool cut = false) {
  if (cut)
    return "\n EOP file " + name + " line " + std::to_string(record) + ": text after column " +
           std::to_string(kLineLength) + ", beyond the record length of " + std::to_string(kLineLength) +
           " characters";
  if (too_long)
    return "\n EOP file " + name + " line " + std::to_string(record + 1) + ": longer than " +
           std::to_string(kMaxLine) + " characters";
  if (record > kMaxLines)
    return "\n EOP file " + name + ": more than " + std::to_string(kMaxLines) + " lines";
  return "";
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// A header line: the first key found takes the text between the first and
// the last apostrophes, cut or padded to the field's length.
void header_line(std::string_view line) {
  struct Key {
    const char* name;
    std::string* field;
  };
  const Key keys[] = {{"EOPLBL", &s.eoplbl}, {"EOPFNG", &s.eopfng}, {"EOPUT1", &s.eoput1},
                      {"EOPTYP", &s.eoptyp}, {"EOPTIM", &s.eoptim}, {"EOPTRF", &s.eoptrf},
                      {"EOPCRF", &s.eopcrf}};
  for (const Key& k : keys) {
    if (line.find(k.name) == std::string_view::npos) continue;
    std::size_t length = k.field->size();
    std::string value;
    std::size_t a = line.find('\''), b = line.rfind('\'');
    if (a != std::string_view::npos && b > a) value = std::string(line.substr(a + 1, b - a - 1));
    value.resize(length, ' ');
    *k.field = value;
    return;
  }
}

bool is_comment(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  return i != std::string_view::npos && line[i] == '$' && (i + 1 == line.size() || line[i + 1] == ' ');
}

// The 7 numbers of a data row; false when there are fewer or one is not a number.
bool decode_row(std::string_view line, double row[7], int& iostat) {
  std::string text(line.substr(0, line.find('$')));
  for (char& c : text)
    if (c == ',') c = ' ';
  ListReader r(text);
  for (int i = 0; i < 7; ++i) {
    ReadStatus st = r.real(row[i]);
    if (st != ReadStatus::ok) {
      // End of record for too few values, else a conversion error.
      iostat = st == ReadStatus::no_value ? -1 : 5010;
      return false;
    }
  }
  return true;
}

// Row k (from 1), column c (from 1).
double& at(double* table, int k, int c) { return table[7 * (k - 1) + (c - 1)]; }

double tidal_ut1(double mjd) {
  double args[5], rates[5], dut1 = 0, rate = 0;
  // Fundamental arguments at an approximate ephemeris time.
  lelts(mjd + ((mjd - kMjdUtcLeap) * 0.00235354049168 + 10.3003847536 + 32.184) / 86400.0, false,
        args, rates);
  ut1cor(args, rates, false, dut1, rate);
  return dut1;
}

// Row bracketing t from the spacing of the first two rows, limited to 2..n-2.
int guess_row(double t, const double* table, int n) {
  double g = std::floor((t - table[0]) / s.h0) + 1.0;
  if (!(g >= 2.0)) g = 2.0;
  if (g > n - 2) g = n - 2;
  return static_cast<int>(g);
}

// The last date a label of the data step's form ("EOP measured A to B, extrapolated to
// C") states the rows cover, as an MJD; false for any other label.
bool label_end(const std::string& label, double& mjd) {
  if (label.rfind("EOP measured ", 0) != 0) return false;
  for (std::size_t i = label.size(); i >= 10; --i) {
    const std::string d = label.substr(i - 10, 10);
    int y = 0, m = 0, day = 0;
    char rest = 0;
    if (d[4] == '-' && d[7] == '-' &&
        std::sscanf(d.c_str(), "%4d-%2d-%2d%c", &y, &m, &day, &rest) == 3 && m >= 1 && m <= 12 &&
        day >= 1 && day <= 31) {
      mjd = julian(y, m, day) - 2400000.5;
      return true;
    }
  }
  return false;
}

std::string mjd_date(double mjd) { return trim(jdtfmt(mjd + 2400000.5, 1, false, ' ', 0, 10)); }

}  // namespace

const EopState& eop_state() { return s; }

void eop_reset() { s = EopState{}; }

void eop_def() { vldef("EOPFILE:c"); }

std::string eop_file_name() {
  const char* dir = std::getenv("QIRD_DATA");
  return getfn("EOPFILE", "EOPFILE", dir ? dir : "", "eop", "dat");
}

// The reading of eop_ini; std::bad_alloc is passed on, the file closed.
static void eop_read(double t0, int& status);

void eop_ini(double t0, int& status) {
  try {
    eop_read(t0, status);
  } catch (const std::bad_alloc&) {
    status = kEopIniNoMemory;
    set_message(free_line("eop_ini(", status, "): Memory allocation error. stat=", 1));
  }
}

static void eop_read(double t0, int& status) {
  status = kEopIniOk;
  set_message("eop_ini: No error.");
  s.offset = 2400000.5 - t0;
  std::string name = eop_file_name();
  fcheck(name, "EOP", "eop_ini");
  name = trim(name);
  note_input(name);
  int unit = get_unit();
  std::FILE* f = std::fopen(name.c_str(), "r");
  if (f == nullptr) {
    const int err = errno;
    status = kEopIniReadError;
    set_message(free_line("eop_ini(", status, "): iostat=", err,
                          "Read error on EOP file '" + name + "' at record", 0));
    s.message += io_reason_line(name, err);
    return;
  }
  // Closed once, also when memory runs out on the way.
  struct Closer {
    int unit;
    std::FILE* f;
    void operator()() {
      if (f == nullptr) return;
      if (unit > 0) unit_disconnect(unit);
      std::fclose(f);
      f = nullptr;
    }
    ~Closer() { (*this)(); }
  } close{unit, f};
  if (unit > 0) unit_connect(unit, name, f);

  // First pass: header fields and the number of rows.
  std::string line;
  int err = 0, record = 0, rows = 0;
  bool marker = false, too_long = false, cut = false;
  while (read_line(f, line, err, too_long, cut)) {
    if (++record > kMaxLines) {
      err = kIostatTooLong;
      break;
    }
    if (cut_short(line, cut)) {
      err = kIostatCut;
      break;
    }
    if (!marker) {
      if (blank(line)) continue;
      if (line.find("EOP=") != std::string::npos) {
        marker = true;
      } else if (!is_comment(line)) {
        header_line(line);
      }
    } else if (!blank(line)) {
      ++rows;
    }
  }
  if (err != 0) {
    status = kEopIniReadError;
    set_message(free_line("eop_ini(", status, "): iostat=", err,
                          "Read error on EOP file '" + name + "' at record", err == kIostatCut ? record : record + 1) +
                overlong(name, record, too_long, err == kIostatCut));
    s.message += io_reason_line(name, err);
    close();
    return;
  }
  if (!marker) {
    status = kEopIniNoMarker;
    set_message(free_line("eop_ini(", status, "): EOF before EOP data on file '" + name));
    close();
    return;
  }
  std::vector<double> table;
  try {
    table.assign(7 * static_cast<std::size_t>(rows), 0.0);
  } catch (const std::bad_alloc&) {
    status = kEopIniNoMemory;
    set_message(free_line("eop_ini(", status, "): Memory allocation error. stat=", 1));
    close();
    return;
  }

  // Second pass: the rows.
  std::rewind(f);
  record = 0;
  marker = false;
  int k = 0;
  std::vector<int> row_line(static_cast<std::size_t>(rows), 0);  // line of each row, for messages
  while (read_line(f, line, err, too_long, cut)) {
    if (++record > kMaxLines) {
      err = kIostatTooLong;
      break;
    }
    if (cut_short(line, cut)) {
      err = kIostatCut;
      break;
    }
    if (!marker) {
      if (!blank(line) && line.find("EOP=") != std::string::npos) marker = true;
      continue;
    }
    if (blank(line)) continue;
    int iostat = 0;
    if (k >= rows || !decode_row(line, &table[7 * static_cast<std::size_t>(k)], iostat)) {
      status = kEopIniBadRow;
      set_message(free_line("eop_ini(", status, "): iostat=", iostat,
                            "Read error on internal file. EOP record reads '" + trim(line) +
                                "' at record",
                            record));
      close();
      return;
    }
    row_line[static_cast<std::size_t>(k)] = record;
    ++k;
  }
  if (err != 0) {
    status = kEopIniReadError2;
    set_message(free_line("eop_ini(", status, "): iostat=", err,
                          "Read error on EOP file '" + name + "' at record", err == kIostatCut ? record : record + 1) +
                overlong(name, record, too_long, err == kIostatCut));
    s.message += io_reason_line(name, err);
    close();
    return;
  }
  close();
  // Fewer than 4 rows load: utpm refuses them on every call, and the station
  // routine then falls back to the ET-UT table. Rows must rise in time.
  for (int i = 1; i < rows; ++i) {
    if (!(table[7 * static_cast<std::size_t>(i)] > table[7 * static_cast<std::size_t>(i - 1)])) {
      status = kEopIniUnordered;
      set_message(free_line("eop_ini(", status, "): EOP file '" + name + "': data row", i + 1,
                            "is not later than the row before it."));
      return;
    }
  }
  // TAI - UTC is not interpolated: a time takes the value of the row at or before it, so
  // a step must lie on the later row. Leap seconds start at 0h UTC; where the value
  // changes between rows more than a day apart, or at a row not at 0h, the times from the
  // step to the later row would take the old value (1 s wrong in ET - UTC and UT1 - UTC).
  for (int i = 1; i < rows; ++i) {
    const double* a = &table[7 * static_cast<std::size_t>(i - 1)];
    const double* b = &table[7 * static_cast<std::size_t>(i)];
    if (!(b[0] > kMjdUtcLeap) || b[4] == a[4]) continue;
    const bool apart = b[0] - a[0] > 1.0;
    if (!apart && b[0] == std::floor(b[0])) continue;
    status = kEopIniLeapUnplaced;
    set_message(free_line("eop_ini(", status,
                          "): TAI-UTC steps where no row marks its day."));
    s.message += "\n EOP file " + name + " lines " + std::to_string(row_line[static_cast<std::size_t>(i - 1)]) +
                 " and " + std::to_string(row_line[static_cast<std::size_t>(i)]) + ": MJD " + free_real(a[0]) +
                 " TAI-UTC " + free_real(a[4]) + " s, MJD " + free_real(b[0]) + " TAI-UTC " + free_real(b[4]) +
                 " s, " + (apart ? "more than a day apart" : "the later not at 0h UTC");
    return;
  }
  // A file that ends before the span its label states (a cut file) is refused: the
  // times after its last rows would silently fall back to the ET-UT table. Times up to
  // the label's last date interpolate when the next-to-last row reaches it.
  double end = 0;
  if (label_end(trim(s.eoplbl), end) &&
      (rows < 2 || table[7 * static_cast<std::size_t>(rows - 2)] < end)) {
    std::string found = "it has " + std::to_string(rows) + " rows";
    if (rows >= 2) {
      const double last = table[7 * static_cast<std::size_t>(rows - 1)];
      found = "its last rows are MJD " + free_real(table[7 * static_cast<std::size_t>(rows - 2)]) +
              " and " + free_real(last) + " (" + mjd_date(last) + ")";
    }
    status = kEopIniEndsEarly;
    set_message(free_line("eop_ini(", status, "): EOP file '" + name + "' ends early: " + found +
                                                  "; its label states data to " + mjd_date(end) +
                                                  ", which the next-to-last row must reach."));
    return;
  }
  s.table = std::move(table);
  s.n = rows;
  s.loaded = true;
}

void eop_get(double t, bool rates, double& tai_utc, double& tai_ut1, double pole[2],
             double nut[4], int& status) {
  status = kEopGetOk;
  set_message("eop_get: No error.");
  if (!s.loaded) {
    status = kEopGetNotLoaded;
    set_message(free_line("eop_get(", status, "): ERR=", s.last_utpm_status,
                          "Cannot call eop_get before eop_ini."));
    return;
  }
  double out[11];
  int st = 0;
  utpm(t - s.offset, s.eoput1, s.table.data(), s.n, rates, out, st);
  s.last_utpm_status = st;
  if (st != kUtpmOk) {
    status = kEopGetFailed;
    set_message(free_line("eop_get(", status, "): ERR=", st, "UTPM failed."));
    return;
  }
  tai_utc = out[0];
  tai_ut1 = out[1];
  pole[0] = out[2];
  pole[1] = out[3];
  nut[0] = out[4];
  nut[1] = out[5];
  if (rates) {
    nut[2] = out[9];
    nut[3] = out[10];
  }
}

void utpm(double t, std::string& type, double* table, int n, bool rates, double out[11],
          int& status) {
  status = kUtpmOk;
  if (s.first_call) {
    s.first_call = false;
    s.table_ok = n >= 4;
    for (int k = 2; s.table_ok && k <= n; ++k)
      if (!(at(table, k, 1) > at(table, k - 1, 1))) s.table_ok = false;
    if (s.table_ok) {
      s.h0 = at(table, 2, 1) - at(table, 1, 1);
      s.ell = guess_row(t, table, n);
      if (trim(type) == "UT1") {
        // Column 4 becomes TAI - UT1R: the tides are added back after interpolating.
        for (int k = 1; k <= n; ++k) at(table, k, 4) += tidal_ut1(at(table, k, 1));
        type = "UT1R";
        type.resize(6, ' ');
      }
    }
  }
  // Refused on every call, not only the first.
  if (!s.table_ok || n < 4) {
    status = kUtpmBadTable;
    return;
  }
  if (!(t >= at(table, 2, 1) && t <= at(table, n - 1, 1))) {
    status = kUtpmOutside;
    return;
  }
  int l = s.ell;
  if (l < 2 || l > n - 2 || !(at(table, l, 1) <= t && t <= at(table, l + 1, 1))) {
    l = guess_row(t, table, n);
    if (!(at(table, l, 1) <= t && t <= at(table, l + 1, 1))) {
      int lo = 2, hi = n - 1;
      while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (at(table, mid, 1) <= t)
          lo = mid;
        else
          hi = mid;
      }
      l = lo;
    }
    s.ell = l;
  }

  // TAI - UTC is not interpolated: it steps at leap seconds.
  if (t >= kMjdUtcLeap) {
    out[0] = at(table, t >= at(table, l + 1, 1) ? l + 1 : l, 5);
  } else {
    const UtcRelation* rel = nullptr;
    for (const UtcRelation& r : kUtcRelations)
      if (r.from <= t) rel = &r;
    if (rel == nullptr) {
      status = kUtpmBeforeUtc;
      return;
    }
    out[0] = rel->a + (t - rel->b) * rel->c;
  }

  // Four-point cubic on rows l-1 .. l+2 (Catmull-Rom for equal spacing).
  double tl = at(table, l, 1);
  double h = at(table, l + 1, 1) - tl;
  double p = (t - tl) / h;
  double a = (at(table, l - 1, 1) - tl) / h;
  double b = (at(table, l + 2, 1) - tl) / h;
  double cm = -(p - 1) * (p - 1) * p / (a * (a - 1));
  double c1 = (((b - a) * p + 1 + a - 2 * b) * p + a * (b - 1)) * p / ((a - 1) * (b - 1));
  double c2 = p * p * (p - 1) / ((b - 1) * b);
  double dm = ((4 - 3 * p) * p - 1) / (a * (a - 1));
  double d1 = ((2 * a + 3 * p * (b - a) + 2 - 4 * b) * p + a * (b - 1)) / ((a - 1) * (b - 1));
  double d2 = (3 * p - 2) * p / ((b - 1) * b);
  static constexpr int kColumns[5] = {4, 2, 3, 6, 7};
  double value[5], rate[5];
  for (int i = 0; i < 5; ++i) {
    int c = kColumns[i];
    double y = at(table, l, c);
    double ym = at(table, l - 1, c) - y, y1 = at(table, l + 1, c) - y, y2 = at(table, l + 2, c) - y;
    value[i] = y + cm * ym + c1 * y1 + c2 * y2;
    if (rates) rate[i] = dm * ym + d1 * y1 + d2 * y2;
  }
  double args[5], arg_rates[5], dut1 = 0, dut1_rate = 0;
  lelts(t + ((t - kMjdUtcLeap) * 0.00235354049168 + 10.3003847536 + 32.184) / 86400.0, rates,
        args, arg_rates);
  ut1cor(args, arg_rates, rates, dut1, dut1_rate);
  out[1] = value[0] - dut1;
  for (int i = 1; i < 5; ++i) out[1 + i] = 0.001 * value[i];
  if (rates) {
    out[6] = rate[0] / h - dut1_rate;
    for (int i = 1; i < 5; ++i) out[6 + i] = 0.001 * rate[i] / h;
  }
}

void ut1cor(const double args[5], const double rates[5], bool want, double& dut1, double& rate) {
  float a[5];
  for (int i = 0; i < 5; ++i) a[i] = static_cast<float>(args[i]);
  double sum = 0, sum_rate = 0;
  for (const TideTerm& term : kTides) {
    float arg = term.m[0] * a[0] + term.m[1] * a[1] + term.m[2] * a[2] + term.m[3] * a[3] +
                term.m[4] * a[4];
    sum += term.c * std::sin(arg);
    if (want) {
      double arg_rate = term.m[0] * rates[0] + term.m[1] * rates[1] + term.m[2] * rates[2] +
                        term.m[3] * rates[3] + term.m[4] * rates[4];
      sum_rate += term.c * std::cos(arg) * arg_rate;
    }
  }
  // Coefficients in 0.0001 s, scaled by 0.94.
  dut1 = 0.94e-4 * sum;
  if (want) rate = 0.94e-4 * sum_rate;
}

void lelts(double t, bool want, double args[5], double rates[5]) {
  double d = t - 51544.5;
  double T = d / 10000.0;
  double deg[5] = {
      134.962981 + 13.0649929481 * d + (0.0006519 + 3.65e-07 * T) * T * T,
      357.527723 + 0.9856002831 * d + (-1.2e-05 - 6.8e-08 * T) * T * T,
      93.27191 + 13.2293502402 * d + (-0.000276 + 6.3e-08 * T) * T * T,
      297.850363 + 12.1907491122 * d + (-0.0001435 + 1.08e-07 * T) * T * T,
      125.044522 - 0.0529537648 * d + (0.0001552 + 4.6e-08 * T) * T * T,
  };
  for (int i = 0; i < 5; ++i) args[i] = (deg[i] - 360.0 * std::trunc(deg[i] / 360.0)) * kDegToRad;
  if (!want) return;
  double dr[5] = {
      13.0649929481 + (1.3038e-07 + 1.095e-10 * T) * T,
      0.9856002831 + (-2.4e-09 - 2.04e-11 * T) * T,
      13.2293502402 + (-5.52e-08 + 1.89e-11 * T) * T,
      12.1907491122 + (-2.87e-08 + 3.24e-11 * T) * T,
      -0.0529537648 + (3.104e-08 + 1.38e-11 * T) * T,
  };
  for (int i = 0; i < 5; ++i) rates[i] = (dr[i] - 360.0 * std::trunc(dr[i] / 360.0)) * kDegToRad;
}
