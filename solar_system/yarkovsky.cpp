// yarkovsky.cpp - Yarkovsky acceleration: parameter file, tabulated model,
// linear model of the diurnal and seasonal effect, partials.
#include "yarkovsky.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "conic.hpp"
#include "constants.hpp"
#include "constants_mod.hpp"
#include "dilup.hpp"
#include "errmsg.hpp"
#include "filenames.hpp"
#include "textfmt.hpp"
#include "units.hpp"

namespace {

// Header values, table and working state of the tabulated model, shared by yarko_ini, read_table,
// yarko_accel and yarko_part; yarko_reset and each yarko_ini start it afresh.
YarkoState ys;
// State of the linear model: yarko_lin_ini fills it, and yarkdi, yarkse and lin_report read it;
// yarko_lin_ini resets it first, so ls.ready stays false after any failure there.
YarkoLinState ls;

// Physical constants of the linear model.
constexpr double kSolarFlux = 1371.0;               // W/m^2 at 1 au
// Used with the Stefan-Boltzmann constant to get the equilibrium temperature, (absorp * flux /
// (emissivity * sigma))^(1/4).
constexpr double kEmissivity = 0.9;                 // thermal emissivity
constexpr double kStefanBoltzmann = 5.66962e-8;     // W/(m^2 K^4)
constexpr double kHeatCapacity = 680.0;             // J/(kg K)
// ls.n scales this by a^-1.5; for a = 4 au the mean motion is one eighth of it.
constexpr double kMeanMotion1au = 1.9909836747685187e-07;  // rad/s: k/86400
// read_record keeps this many characters of a line; text other than blanks after them sets cut,
// which each reader turns into a failure with iostat kIostatCut.
constexpr std::size_t kRecordLength = 1024;         // characters of a file record
constexpr int kIostatCut = 5010;                    // read status of a line longer than a record
// set_message clips to this length; fail appends its location line after clipping, so that line is
// never cut.
constexpr std::size_t kMessageLength = 256;         // characters of the message

// m/s^2 to au/day^2 (AU in km).
double ms2_to_auday2() { return 0.001 * 86400.0 * 86400.0 / constants_mod().au; }

// Speed of light, m/s, from the run's constants.
double clight_ms() { return constants_mod().clight * constants_mod().au * 1000.0 / 86400.0; }

// Replaces the message rather than appending, so each call starts a new one.
void set_message(std::string& msg, std::string text) {
  if (text.size() > kMessageLength) text.resize(kMessageLength);
  msg = std::move(text);
}

// " <name> ( <status> ): <text>" as a free-format line, then `where` (the
// line naming the file, record and value; kept whole).
void fail(std::string& msg, const char* name, int& status, int code, const std::string& text,
          const std::string& where = {}) {
  // The caller's status changes here, before the message is built, so every early return after
  // fail carries the code.
  status = code;
  set_message(msg, free_line(std::string(name) + " (", code, "): " + text));
  msg += where;
}

// The line after a failure that names the file, the record and what it held.
std::string at_line(const std::string& file, long line, const std::string& what) {
  // Starts with a newline, so the location sits on its own line under the status line.
  return "\n YRK file " + file + " line " + std::to_string(line) + ": " + what;
}

// The line after a failure for a line longer than a record: read cut, its
// values would change unseen.
std::string cut_line(const std::string& file, long line) {
  return at_line(file, line,
                 "text after column " + std::to_string(kRecordLength) + ", beyond the record length of " +
                     std::to_string(kRecordLength) + " characters");
}

// A record as quoted in a message: trimmed, at most 80 characters.
std::string quoted(std::string_view rec) {
  // For example a 100-character record shows its first 80 characters followed by "...".
  std::string t = trim(rec);
  if (t.size() > 80) t = t.substr(0, 80) + "...";
  return "\"" + t + "\"";
}

// The values of a grid as a message lists them.
std::string grid_text(const double* v, long n) {
  std::string t;
  // Fifteen values print as the first twelve and then " ...".
  for (long i = 0; i < n && i < 12; ++i) t += (i > 0 ? " " : "") + free_real(v[i]);
  if (n > 12) t += " ...";
  return t;
}

// The first parameter of the linear model outside its range: the header key
// that gives it (nullptr when all are usable) and the sentence saying so.
const char* lin_param_fault(const YarkoLinParams& p, std::string& text) {
  // Each of these divides or sits under a root or a fourth root.
  const struct {
    // Key name returned on failure; yarko_ini passes it to key_of to find the record that gave the
    // value, so each name must map back to its own Key.
    const char* key;
    double value;
  } positive[] = {{"K_0", p.k0}, {"RHO_S", p.rho_s}, {"RHO_B", p.rho_b}, {"RADB", p.radb}, {"OMEGA", p.omega}};
  // The order of the checks decides which fault is reported when several values are wrong: pole,
  // then the positive list in order, then ABSORP, then K_1.
  if (!std::isfinite(p.pole_ra)) {
    text = "Right ascension of the pole is not finite: RA=" + free_real(p.pole_ra);
    return "POLE";
  }
  // Written as a negated comparison so that a NaN declination also fails.
  if (!(std::abs(p.pole_dec) <= 90.0)) {
    text = "Declination of the pole must lie in [-90, 90] deg: DEC=" + free_real(p.pole_dec);
    return "POLE";
  }
  for (const auto& [key, value] : positive) {
    // The negated test catches zero, negatives and NaN; isfinite adds infinity.
    if (!(value > 0) || !std::isfinite(value)) {
      text = std::string(key) + " must be positive: " + key + "=" + free_real(value);
      return key;
    }
  }
  // NaN fails here too, since both comparisons are false for it.
  if (!(p.absorp > 0 && p.absorp <= 1)) {
    text = "ABSORP must lie in (0, 1]: ABSORP=" + free_real(p.absorp);
    return "ABSORP";
  }
  if (!std::isfinite(p.k1)) {
    text = "K_1 is not finite: K_1=" + free_real(p.k1);
    return "K_1";
  }
  // Only K_1 may be zero or negative; it just has to be finite.
  return nullptr;
}

// Three-component scalar product used for projections onto the orbit axes and the spin.
double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Unit vectors P, Q, K of an orbit from node, argument of perihelion and
// inclination (rad), in the frame the angles refer to.
void orbit_axes(double om, double w, double inc, double p[3], double q[3], double k[3]) {
  // The angles are in radians; both callers convert from degrees first.
  const double co = std::cos(om), so = std::sin(om), cw = std::cos(w), sw = std::sin(w);
  const double ci = std::cos(inc), si = std::sin(inc);
  // P points to perihelion, Q lies in the orbit plane 90 degrees ahead of it, K is the orbit
  // normal; with all three angles zero they are the x, y and z axes.
  p[0] = cw * co - sw * so * ci;
  p[1] = cw * so + sw * co * ci;
  p[2] = sw * si;
  q[0] = -sw * co - cw * so * ci;
  q[1] = -sw * so + cw * co * ci;
  q[2] = cw * si;
  k[0] = so * si;
  k[1] = -co * si;
  k[2] = ci;
}

// One record of the file, at most 1024 characters, without its line end;
// cut tells whether the line held text other than blanks after them.
// Returns 0, -1 at the end of the file, or errno of a read error.
int read_record(std::FILE* f, std::string& rec, bool& cut) {
  // The buffer is cleared even when the call ends at end of file.
  rec.clear();
  cut = false;
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    // Characters past the record length are dropped; only a non-blank one (carriage returns
    // excepted) marks the line as cut.
    if (rec.size() < kRecordLength)
      rec.push_back(static_cast<char>(c));
    else if (c != ' ' && c != '\r')
      cut = true;
  }
  // A read error takes precedence over end of file; an errno of zero is reported as 5 so the code
  // is never taken for success or end of file.
  if (c == EOF && std::ferror(f)) return errno != 0 ? errno : 5;
  // End of file is reported only when no character was read, so a last line without a newline
  // still counts as a record.
  if (!any) return -1;
  // Removes the carriage return of a CRLF line so values read from it end cleanly.
  if (!rec.empty() && rec.back() == '\r') rec.pop_back();
  return 0;
}

// Value text of a header record: after the first "="; up to the next "!"
// when `to_comment`.
std::string_view value_of(std::string_view rec, bool to_comment) {
  // A record with no "=" yields an empty view.
  const size_t eq = rec.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view v = rec.substr(eq + 1);
  // Keys from POLE on use this form, so they may carry a trailing "!" comment; the earlier keys
  // read the whole rest of the record.
  if (to_comment) {
    const size_t bang = v.find('!');
    if (bang != std::string_view::npos) v = v.substr(0, bang);
  }
  return v;
}

// Reads n reals (or ints) of a value; returns the ReadStatus code, 0 ok.
int read_reals(std::string_view text, double* out, int n) {
  // Stops at the first value that fails and returns its status; values after the n-th are not
  // read.
  ListReader r(text);
  for (int i = 0; i < n; ++i) {
    const ReadStatus s = r.real(out[i]);
    if (s != ReadStatus::ok) return static_cast<int>(s);
  }
  return 0;
}

int read_ints(std::string_view text, int* out, int n) {
  ListReader r(text);
  for (int i = 0; i < n; ++i) {
    const ReadStatus s = r.integer(out[i]);
    if (s != ReadStatus::ok) return static_cast<int>(s);
  }
  return 0;
}

void write_line(const std::string& s) {
  // Writes to standard output with a newline added, not to the message.
  std::fputs(s.c_str(), stdout);
  std::fputc('\n', stdout);
}

// Parameter report of the linear model.
void lin_report(const YarkoLinParams& p, const double ce[6]) {
  write_line("0-------------------------------------");
  write_line(" Linearized Yarkovsky input parameters");
  write_line(" -------------------------------------");
  write_line(" K = " + put_exp(8, 2, p.k0, 0, 1) + " + " + put_exp(8, 2, p.k1, 0, 1) + " * (T_avg/1000)^3");
  write_line(" RA/DEC of pole (deg):     " + Rec().x(1).f(7, 3, p.pole_ra).x(1).f(7, 3, p.pole_dec).str());
  write_line(" Obliquity of pole (deg):  " + put_fixed(6, 1, ls.obliquity));
  write_line(" Surface Density (kg/m^3): " + put_fixed(7, 1, p.rho_s));
  write_line(" Bulk Density (kg/m^3):    " + put_fixed(7, 1, p.rho_b) + "(*)");
  write_line(" Radius of body (m):       " + put_fixed(6, 1, p.radb));
  write_line(" Spin frequency (rad/s):   " + put_exp(12, 5, p.omega, 0, 1));
  // Spin period in hours from the frequency: omega = 1.745e-4 rad/s gives about 10.0 h.
  write_line(" Spin period (h):         " + put_fixed(8, 4, kTwoPi / p.omega / 3600.0));
  write_line(" Absorptivity :            " + std::string(" ") + put_fixed(4, 2, p.absorp) + " (= 1 - Bond albedo)");
  write_line(" Series truncation (k_max):" + put_int(3, ls.k_max));
  write_line(" Orbital Elements:");
  write_line("   Semimajor axis (AU):    " + put_fixed(9, 6, ls.a));
  write_line("   Eccentricity:           " + put_fixed(9, 6, ls.e));
  write_line("   Long. Asc. Node (deg):  " + put_fixed(7, 3, ce[3]));
  write_line("   Arg. of perih. (deg):   " + put_fixed(7, 3, ce[4]));
  write_line("   Inclination (deg):      " + put_fixed(7, 3, ce[5]));
  write_line(" (*) - NOTE: This bulk density is not necessarily the one used in DERIVS.");
  write_line("       VARLIST variable RHO is the operative parameter.");
  write_line(" -------------------------------------");
  stdout_flush();
}

// Header keys, tested as substrings in this order; the first found decides.
enum class Key { end_header, yrk_ver, yrk_tag, frame, om_w_in, a_e, rho, n_anom, n_k, k, n_deg, pole,
                 // none comes last, so its value plus one sizes the per-key array in yarko_ini.
                 k_0, k_1, rho_s, rho_b, radb, omega, absorp, k_max, none };

Key key_of(std::string_view rec) {
  // Order matters: "RHO " and " K " carry blanks so that RHO_S, RHO_B, K_0, K_1, K_MAX and N_K do
  // not match them; a K record is found only when the K has a blank on each side.
  static constexpr std::pair<std::string_view, Key> keys[] = {
      {"END_HEADER", Key::end_header}, {"YRK_VER", Key::yrk_ver}, {"YRK_TAG", Key::yrk_tag},
      {"FRAME", Key::frame},           {"OM_W_IN", Key::om_w_in}, {"A_E", Key::a_e},
      {"RHO ", Key::rho},              {"N_ANOM", Key::n_anom},   {"N_K", Key::n_k},
      {" K ", Key::k},                 {"N_DEG", Key::n_deg},     {"POLE", Key::pole},
      {"K_0", Key::k_0},               {"K_1", Key::k_1},         {"RHO_S", Key::rho_s},
      {"RHO_B", Key::rho_b},           {"RADB", Key::radb},       {"OMEGA", Key::omega},
      {"ABSORP", Key::absorp},         {"K_MAX", Key::k_max}};
  for (const auto& [name, key] : keys) {
    // The first name found anywhere in the record wins, comment text included, e.g. "RHO_B = 2000"
    // matches no earlier entry and becomes Key::rho_b.
    if (rec.find(name) != std::string_view::npos) return key;
  }
  return Key::none;
}

// Where the table's values came from, for messages.
struct TableSource {
  std::string file;   // name of the file
  long line = 0;      // records read so far (the header's)
  long n_anom_line = 0;  // record of the last "N_ANOM"
};

// Reads the table rows after the header; the file is left open.
void read_table(std::FILE* f, const std::vector<double>& kgrid, TableSource& src, int& status) {
  // N_ANOM and N_K come from the header; yarko_ini has already checked both are at least 1.
  const long na = ys.n_anom, nk = ys.n_k;
  // Each row is an anomaly followed by one vector per conductivity: N_K = 4 gives 13 values.
  const int per_row = 1 + 3 * ys.n_k;
  // Every value of a row takes a character and a separator at least: more
  // rows than the rest of the file can hold are refused before allocating.
  {
    // When the position or size cannot be found, size stays -1 and the check is skipped; the file
    // position is put back before any reading.
    const long here = std::ftell(f);
    long size = -1;
    if (here >= 0 && std::fseek(f, 0, SEEK_END) == 0) {
      size = std::ftell(f);
      if (std::fseek(f, here, SEEK_SET) != 0) size = -1;
    }
    // E.g. 13 values per row and 2600 characters left allow at most 100 rows, so N_ANOM = 150 is
    // refused.
    const long most = size < 0 ? 0 : (size - here) / (2L * per_row);
    if (size >= 0 && na > most) {
      fail(ys.message, "yarko_ini", status, kYarkoTableAlloc, "Error allocating v or a: stat=" + std::to_string(1),
           at_line(src.file, src.n_anom_line,
                   "N_ANOM = " + std::to_string(na) + " rows of " + std::to_string(per_row) + " values; the " +
                       std::to_string(size - here) + " characters after the header hold " + std::to_string(most) +
                       " at most"));
      return;
    }
  }
  std::vector<double> row(static_cast<size_t>(per_row));
  std::vector<double> raw;  // per row: N_K vectors in the orbital frame, m/s^2
  try {
    // grid holds the N_ANOM anomalies then the N_K conductivities; table holds three component
    // blocks of N_ANOM * N_K cells each.
    ys.grid.assign(static_cast<size_t>(na + nk), 0.0);
    ys.table.assign(static_cast<size_t>(3 * na * nk), 0.0);
    raw.assign(static_cast<size_t>(3 * na * nk), 0.0);
  } catch (const std::bad_alloc&) {
    fail(ys.message, "yarko_ini", status, kYarkoTableAlloc, "Error allocating v or a: stat=" + std::to_string(1));
    return;
  }
  std::string rec;
  long rows = 0;
  for (;;) {
    bool cut = false;
    const int io = read_record(f, rec, cut);
    // End of file ends the rows; too few rows are caught after the loop.
    if (io < 0) break;
    // Every physical line is counted, comments and blanks included, so messages name the true
    // line.
    ++src.line;
    if (io > 0) {
      fail(ys.message, "yarko_ini", status, kYarkoTableRead, "I/O error reading yrk accels; iostat=" + std::to_string(io));
      return;
    }
    if (cut) {
      fail(ys.message, "yarko_ini", status, kYarkoTableRead,
           "I/O error reading yrk accels; iostat=" + std::to_string(kIostatCut), cut_line(src.file, src.line));
      return;
    }
    // Comment and blank lines are passed over and never count as rows.
    if (!rec.empty() && rec[0] == '!') continue;
    if (rec.find_first_not_of(" \t") == std::string::npos) continue;
    // Checked before parsing, so any further non-blank, non-comment line is refused.
    if (rows >= na) {
      fail(ys.message, "yarko_ini", status, kYarkoTableLong, "YRK table longer than N_ANOM.");
      return;
    }
    const int rs = read_reals(rec, row.data(), per_row);
    if (rs != 0) {
      fail(ys.message, "yarko_ini", status, kYarkoRowRead,
           "I/O error on internal read of yrk accels; iostat=" + std::to_string(rs));
      return;
    }
    // The interpolation needs anomalies that increase strictly.
    if (rows > 0 && !(row[0] > ys.grid[static_cast<size_t>(rows - 1)])) {
      fail(ys.message, "yarko_ini", status, kYarkoGridOrder, "YRK grid does not increase strictly.",
           at_line(src.file, src.line,
                   "anomaly " + free_real(row[0]) + " deg after " + free_real(ys.grid[static_cast<size_t>(rows - 1)])));
      return;
    }
    ys.grid[static_cast<size_t>(rows)] = row[0];
    for (long j = 0; j < nk; ++j) {
      // Cell index is row + N_ANOM * j, the anomaly varying fastest; with N_ANOM = 10, row 2 of
      // conductivity 1 is cell 12, raw entries 36 to 38.
      for (int c = 0; c < 3; ++c) raw[static_cast<size_t>(3 * (rows + na * j) + c)] = row[static_cast<size_t>(1 + 3 * j + c)];
    }
    ++rows;
  }
  if (rows < na) {
    fail(ys.message, "yarko_ini", status, kYarkoTableShort,
         "YRK table shorter than N_ANOM: " + std::to_string(rows) + " rows of " + std::to_string(na) + ".");
    return;
  }
  // To au/day^2 and the equatorial frame; grids to radians and log10.
  const double conv = ms2_to_auday2();
  // Each orbital-frame vector is multiplied by rot and the unit factor; components go to separate
  // contiguous blocks so yarko_accel can hand one block to the interpolation as a subspan.
  for (long i = 0; i < na * nk; ++i) {
    const double* v = &raw[static_cast<size_t>(3 * i)];
    for (int c = 0; c < 3; ++c) {
      const double s = ys.rot[c][0] * (v[0] * conv) + ys.rot[c][1] * (v[1] * conv) + ys.rot[c][2] * (v[2] * conv);
      ys.table[static_cast<size_t>(c * na * nk + i)] = s;
    }
  }
  // Radians match phi in yarko_accel, which lies in [0, 2 pi).
  for (long i = 0; i < na; ++i) ys.grid[static_cast<size_t>(i)] *= kDegToRad;
  // Multiplying by log10(2) turns the log2 conductivities of the file into log10: a grid value of
  // 3 becomes about 0.903, the scale of lgk given to yarko_accel.
  for (long j = 0; j < nk; ++j) ys.grid[static_cast<size_t>(na + j)] = kgrid[static_cast<size_t>(j)] * 0.3010299956639812;
}

}  // namespace

// Read-only views of the two states for reports and callers.
const YarkoState& yarko_state() { return ys; }
const YarkoLinState& yarko_lin_state() { return ls; }
// Returns a mutable reference, so a caller can set the tag that yarko_ini then compares with the
// file's.
std::string& yarko_tag() { return ys.yrk_tag; }
const std::string& yarko_message() { return ys.message; }

void yarko_reset() {
  // Unlike yarko_ini, this also forgets the tag.
  ys = YarkoState{};
  ls = YarkoLinState{};
}

namespace {

// Closes the file's unit on every way out of yarko_ini.
struct UnitGuard {
  int unit;
  // A negative unit means none was taken; otherwise the unit is closed on every return of
  // yarko_ini, including read_table's, which leaves the file open.
  ~UnitGuard() {
    if (unit >= 0) unit_close(unit);
  }
};

}  // namespace

void yarko_ini(int& status) {
  status = 0;
  set_message(ys.message, "yarko_ini: No error.");
  // Start from the defaults of every header value; the tag is kept.
  {
    // The tag survives so a changed YRK_TAG can be warned about and yarko_ini_tag's value is kept.
    std::string tag = ys.yrk_tag;
    ys = YarkoState{};
    ys.yrk_tag = tag;
    ys.message = "yarko_ini: No error.";
  }
  const int unit = get_unit();
  // Failing to get a unit or a stream is reported as a header read error with iostat -1.
  if (unit < 0) {
    fail(ys.message, "yarko_ini", status, kYarkoHeaderRead, "I/O error reading yrk header; iostat=-1");
    return;
  }
  bnfopn(unit, "YRKFILE", "YRKFILE", ".", "yrk", "old", "FORMATTED");
  const UnitGuard guard{unit};
  std::FILE* f = unit_stream(unit);
  if (f == nullptr) {
    fail(ys.message, "yarko_ini", status, kYarkoHeaderRead, "I/O error reading yrk header; iostat=-1");
    return;
  }
  bool version_given = false, have_nk = false;
  std::vector<double> kgrid;
  std::string rec;
  // src.line counts every record read so far, comments included.
  TableSource src{trim(unit_name(unit)), 0, 0};
  long kgrid_line = 0;  // record that last set the conductivity grid
  // Record of the last value of each key, for messages: line and text.
  std::pair<long, std::string> seen[static_cast<int>(Key::none) + 1];
  auto header_error = [&](int code) {
    fail(ys.message, "yarko_ini", status, kYarkoHeaderRead, "I/O error reading yrk header; iostat=" + std::to_string(code));
  };
  for (;;) {
    bool cut = false;
    const int io = read_record(f, rec, cut);
    if (io < 0) {
      // The header must end with END_HEADER; reaching end of file first is a failure.
      fail(ys.message, "yarko_ini", status, kYarkoHeaderEof, "EOF in YRK header.");
      return;
    }
    ++src.line;
    if (io > 0) {
      header_error(io);
      return;
    }
    if (cut) {
      header_error(kIostatCut);
      ys.message += cut_line(src.file, src.line);
      return;
    }
    // Only "!" in column 1 marks a comment; blank records fall through as Key::none and are
    // ignored.
    if (!rec.empty() && rec[0] == '!') continue;
    const Key key = key_of(rec);
    // What follows END_HEADER is the table, read only for the tabulated model.
    if (key == Key::end_header) break;
    seen[static_cast<int>(key)] = {src.line, rec};
    int rs = 0;
    const std::string_view whole = value_of(rec, false), upto = value_of(rec, true);
    switch (key) {
      // version_given is set only by a value that parses, so the model choice below rests on a
      // real number.
      case Key::yrk_ver: rs = read_reals(whole, &ys.version, 1); version_given = rs == 0; break;
      case Key::yrk_tag: {
        // The tag is trimmed, cut to 128 characters and padded back to 128; a different earlier
        // non-blank tag gives only a warning.
        std::string tag = trim(whole);
        if (tag.size() > 128) tag.resize(128);
        const std::string old = trim(ys.yrk_tag);
        if (!old.empty() && old != tag) errmsg("*** WARNING: YRK_TAG has changed.");
        ys.yrk_tag = tag + std::string(128 - tag.size(), ' ');
        break;
      }
      case Key::frame: {
        const size_t b = whole.find_first_not_of(' ');
        // Only the first three non-blank characters are compared, so "FRAME = PQK" passes and so
        // would any value starting with PQK.
        const std::string fr = b == std::string_view::npos ? std::string() : std::string(whole.substr(b, 3));
        if (fr != "PQK") {
          fail(ys.message, "yarko_ini", status, kYarkoBadFrame, "Unknown input reference frame: FRAME=" + fr);
          return;
        }
        break;
      }
      case Key::om_w_in: {
        double v[3];
        rs = read_reals(whole, v, 3);
        if (rs == 0) {
          ys.om = v[0];
          ys.w = v[1];
          ys.inc = v[2];
        }
        break;
      }
      case Key::a_e: {
        double v[2];
        rs = read_reals(whole, v, 2);
        if (rs == 0) {
          ys.a = v[0];
          ys.e = v[1];
        }
        break;
      }
      case Key::rho: rs = read_reals(whole, &ys.rho_ref, 1); break;
      case Key::n_anom:
        rs = read_ints(whole, &ys.n_anom, 1);
        // Recorded even when the value fails, which then ends the header anyway.
        src.n_anom_line = src.line;
        break;
      case Key::n_k:
        rs = read_ints(whole, &ys.n_k, 1);
        if (rs == 0) {
          // Range checked before allocating the conductivity grid.
          if (ys.n_k < 0 || ys.n_k > kYarkoMaxNk) {
            fail(ys.message, "yarko_ini", status, kYarkoKAlloc, "Error allocating k: stat=1",
                 at_line(src.file, src.line,
                         "N_K = " + std::to_string(ys.n_k) + " is not in [0, " + std::to_string(kYarkoMaxNk) +
                             "], the values one record can hold"));
            return;
          }
          // A new N_K replaces the grid with zeros, so K values read under an earlier N_K are
          // lost.
          kgrid_line = src.line;
          try {
            kgrid.assign(static_cast<size_t>(ys.n_k), 0.0);
          } catch (const std::bad_alloc&) {
            fail(ys.message, "yarko_ini", status, kYarkoKAlloc, "Error allocating k: stat=1");
            return;
          }
          have_nk = true;
        }
        break;
      case Key::k:
        // K reads exactly N_K values into the grid, so its size must be known first.
        if (!have_nk) {
          fail(ys.message, "yarko_ini", status, kYarkoKBeforeNk, "K cannot appear before N_K in YRK file.");
          return;
        }
        // With N_K = 0 this reads nothing.
        rs = read_reals(whole, kgrid.data(), ys.n_k);
        kgrid_line = src.line;
        break;
      case Key::n_deg: rs = read_ints(whole, ys.n_deg, 2); break;
      case Key::pole: rs = read_reals(upto, ys.pole, 2); break;
      case Key::k_0: rs = read_reals(upto, &ys.k0, 1); break;
      case Key::k_1: rs = read_reals(upto, &ys.k1, 1); break;
      case Key::rho_s: rs = read_reals(upto, &ys.rho_s, 1); break;
      case Key::rho_b:
        rs = read_reals(upto, &ys.rho_b, 1);
        // RHO_B also sets the reference density, so whichever of RHO and RHO_B comes last decides
        // it.
        if (rs == 0) ys.rho_ref = ys.rho_b;
        break;
      case Key::radb: rs = read_reals(upto, &ys.radb, 1); break;
      case Key::omega: rs = read_reals(upto, &ys.omega, 1); break;
      case Key::absorp: rs = read_reals(upto, &ys.absorp, 1); break;
      case Key::k_max: rs = read_ints(upto, &ys.k_max, 1); break;
      default: break;
    }
    // A value that fails to parse ends the header with its ReadStatus code as iostat.
    if (rs != 0) {
      header_error(rs);
      return;
    }
  }
  // A blank tag becomes "NULL" padded to 128 characters.
  if (trim(ys.yrk_tag).empty()) ys.yrk_tag = "NULL" + std::string(124, ' ');
  // Tabulated only with a parsed YRK_VER below 2.0; a missing version or 2.0 and above gives the
  // linear model.
  ys.tabulated = version_given && ys.version < 2.0;
  if (!ys.tabulated) {
    YarkoLinParams p;
    p.pole_ra = ys.pole[0];
    p.pole_dec = ys.pole[1];
    p.k0 = ys.k0;
    p.k1 = ys.k1;
    p.rho_s = ys.rho_s;
    p.rho_b = ys.rho_b;
    p.radb = ys.radb;
    p.omega = ys.omega;
    p.absorp = ys.absorp;
    // Eccentricity, perihelion distance and angles in degrees: a = 2, e = 0.25 give q = 1.5, and
    // yarko_lin_ini recovers a = 1.5 / 0.75 = 2.
    const double ce[6] = {ys.e, ys.a * (1.0 - ys.e), 0.0, ys.om, ys.w, ys.inc};
    int st = 0;
    yarko_lin_ini(p, ce, ys.k_max, st);
    if (st != 0) {
      // A parameter out of range: the record that gave it, if one did.
      std::string where, text;
      // Only a parameter fault is traced back: the returned key is mapped with key_of to its last
      // record; eccentricity and axis faults get no location line.
      if (const char* bad = st == kYarkoLinParam ? lin_param_fault(p, text) : nullptr) {
        const auto& [line, record] = seen[static_cast<int>(key_of(bad))];
        if (line > 0) where = at_line(src.file, line, quoted(record));
      }
      // The linear model's own message follows the colon.
      fail(ys.message, "yarko_ini", status, kYarkoLinIni, "Error in call to yarko_lin_ini:" + ls.message, where);
      return;
    }
    ys.ready = true;
    return;
  }
  // The tabulated path needs at least one anomaly and one conductivity.
  if (ys.n_anom < 1 || ys.n_k < 1) {
    fail(ys.message, "yarko_ini", status, kYarkoTableSize,
         "YRK table needs N_ANOM >= 1 and N_K >= 1: N_ANOM=" + std::to_string(ys.n_anom) +
             " N_K=" + std::to_string(ys.n_k) + ".");
    return;
  }
  // Orbital frame to the ecliptic, then to the equator of the ephemeris system.
  double p[3], q[3], k[3];
  // Header angles are degrees; P, Q and K come out in the ecliptic frame.
  orbit_axes(ys.om * kDegToRad, ys.w * kDegToRad, ys.inc * kDegToRad, p, q, k);
  const double ce = constants_mod().cos_obliquity, se = constants_mod().sin_obliquity;
  const double* cols[3] = {p, q, k};
  for (int c = 0; c < 3; ++c) {
    const double* v = cols[c];
    ys.rot[0][c] = v[0];
    // Rotation about x by the obliquity, ecliptic to equator: columns of rot are P, Q and K on the
    // equator, so rot times an orbital-frame vector gives its equatorial form.
    ys.rot[1][c] = ce * v[1] - se * v[2];
    ys.rot[2][c] = se * v[1] + ce * v[2];
  }
  // Degrees beyond what the interpolation takes would stop the run at the
  // first acceleration: refused here as a value out of range.
  for (const int deg : ys.n_deg) {
    // Checked here so a bad degree is reported at load with the N_DEG record, not at the first
    // acceleration.
    if (deg < 0 || deg > kDilupMaxDegree) {
      const auto& [line, record] = seen[static_cast<int>(Key::n_deg)];
      fail(ys.message, "yarko_ini", status, kYarkoHeaderRead,
           "I/O error reading yrk header; iostat=" + std::to_string(static_cast<int>(ReadStatus::out_of_range)),
           at_line(src.file, line,
                   quoted(record) + ": interpolation degrees must lie in [0, " + std::to_string(kDilupMaxDegree) + "]"));
      return;
    }
  }
  // The interpolation needs conductivities that increase strictly.
  for (long j = 1; j < ys.n_k; ++j) {
    // NaN conductivities fail here as well.
    if (!(kgrid[static_cast<size_t>(j)] > kgrid[static_cast<size_t>(j - 1)])) {
      fail(ys.message, "yarko_ini", status, kYarkoGridOrder, "YRK grid does not increase strictly.",
           at_line(src.file, kgrid_line, "conductivities (log2) " + grid_text(kgrid.data(), ys.n_k)));
      return;
    }
  }
  // read_table sets status on failure, leaving ys.ready false.
  read_table(f, kgrid, src, status);
  if (status != 0) return;
  // Interpolation: two dimensions, bisection; dilupm fills the working entries.
  ys.ntab[0] = ys.n_anom;
  ys.ntab[1] = ys.n_k;
  for (int i = 2; i < 6; ++i) ys.ntab[i] = 0;
  ys.lup[0] = ys.lup[1] = 1;
  for (double& e : ys.eopt) e = 0;
  ys.ready = true;
}

int yarko_ini_tag(std::string& tag, std::string& message) {
  // The caller's tag is padded or cut to 128 characters before yarko_ini compares it with the
  // file's.
  ys.yrk_tag = tag;
  ys.yrk_tag.resize(128, ' ');
  int status = 0;
  yarko_ini(status);
  // The caller gets back the tag now in force (the file's, or "NULL") and the message.
  tag = ys.yrk_tag;
  message = ys.message;
  return status;
}

void yarko_accel(const double r[3], const double v[3], double lgk, double rho, bool want_r, bool want_lgk,
                 bool want_rho, double a[3], int& status) {
  status = 0;
  set_message(ys.message, "yarko_accel: No error.");
  // The flags are recorded before any check, so yarko_part answers by the requests of the last
  // call even when it failed.
  ys.want_r = want_r;
  ys.want_lgk = want_lgk;
  ys.want_rho = want_rho;
  // Only a yarko_ini that succeeded sets ready.
  if (!ys.ready) {
    fail(ys.message, "yarko_accel", status, 1, "Yarkovsky model not set up (yarko_ini has not succeeded).");
    return;
  }
  // rho divides below, in the scale factor and the density partial.
  if (!(rho > 0) || !std::isfinite(rho)) {
    fail(ys.message, "yarko_accel", status, 1, "RHO must be positive: RHO=" + free_real(rho));
    return;
  }
  double acc[3], dphi[3] = {0, 0, 0}, dlgk[3] = {0, 0, 0};
  double dphidr[3] = {0, 0, 0};
  if (!ys.tabulated) {
    yarko_lin_acc(r, v, acc);
  } else {
    // The first two columns of rot are P and Q on the equator.
    const double pe[3] = {ys.rot[0][0], ys.rot[1][0], ys.rot[2][0]};
    const double qe[3] = {ys.rot[0][1], ys.rot[1][1], ys.rot[2][1]};
    // phi is the position angle in the orbit plane from perihelion; r along Q gives pi/2. Wrapping
    // keeps it in [0, 2 pi) like the grid.
    const double x = dot(r, pe), y = dot(r, qe);
    double phi = std::atan2(y, x);
    if (phi < 0) phi += kTwoPi;
    const bool der = want_r || want_lgk;
    // A first derivative needs degree 1 or more in both directions; the
    // interpolation would stop the run.
    if (der && (ys.n_deg[0] < 1 || ys.n_deg[1] < 1)) {
      fail(ys.message, "yarko_accel", status, 1,
           "Partials need interpolation degrees of at least 1: N_DEG=" + std::to_string(ys.n_deg[0]) + " " +
               std::to_string(ys.n_deg[1]) + ".");
      return;
    }
    // Each component's block in the table holds this many cells.
    const long cells = static_cast<long>(ys.n_anom) * ys.n_k;
    const std::span<const double> grid(ys.grid);
    const int ndeg[2] = {ys.n_deg[0], ys.n_deg[1]};
    for (int c = 0; c < 3; ++c) {
      int iopt_der[8] = {0, 100, 3, 2, 1, 1, 1, 0};
      int iopt_val[3] = {0, 100, 0};
      // Requesting partials selects the longer option array; the interpolation writes a negative
      // first entry on a fatal error.
      const std::span<int> iopt = der ? std::span<int>(iopt_der) : std::span<int>(iopt_val);
      const double xy[2] = {phi, lgk};
      double yv[1] = {0};
      dilupm(2, xy, yv, ys.ntab, grid,
             std::span<const double>(ys.table).subspan(static_cast<size_t>(c * cells), static_cast<size_t>(cells)),
             ndeg, ys.lup, iopt, ys.eopt);
      if (iopt[0] < 0) {
        fail(ys.message, "yarko_accel", status, 1, "DILUPM returned fatal error code: " + std::to_string(iopt[0]));
        return;
      }
      acc[c] = yv[0];
      if (der) {
        // With partials, eopt[1] and eopt[2] hold the derivatives with respect to phi and lgk.
        dphi[c] = ys.eopt[1];
        dlgk[c] = ys.eopt[2];
      }
    }
    // d phi / d r = (X Q - Y P) / (X^2 + Y^2): the same as
    // (Q - (Y/X) P) / (X (1 + (Y/X)^2)), and finite where X = 0.
    const double rho2 = x * x + y * y;
    // On the orbit normal (x = y = 0) phi has no gradient and d phi / d r stays zero.
    if (rho2 > 0) {
      for (int j = 0; j < 3; ++j) dphidr[j] = (x * qe[j] - y * pe[j]) / rho2;
    }
  }
  double s = 1;
  // Acceleration scales inversely with density: reference 2000 and rho 2500 give s = 0.8.
  if (ys.rho_ref != rho) {
    s = ys.rho_ref / rho;
    for (double& c : acc) c *= s;
  }
  double pr[3][3] = {}, pl[3] = {}, pp[3] = {};
  bool finite = true;
  for (int c = 0; c < 3; ++c) {
    finite = finite && std::isfinite(acc[c]);
    for (int j = 0; j < 3 && want_r; ++j) {
      // Chain rule through phi; the linear model gives zero position and conductivity partials.
      pr[c][j] = ys.tabulated ? s * dphi[c] * dphidr[j] : 0.0;
      finite = finite && std::isfinite(pr[c][j]);
    }
    if (want_lgk) pl[c] = ys.tabulated ? s * dlgk[c] : 0.0;
    // Since the acceleration is proportional to 1/rho, its derivative is -acc/rho.
    if (want_rho) pp[c] = -acc[c] / rho;
    finite = finite && std::isfinite(pl[c]) && std::isfinite(pp[c]);
  }
  // A position the model cannot serve (the Sun's centre, beyond the range
  // of a double) is a failure, never an acceleration.
  if (!finite) {
    fail(ys.message, "yarko_accel", status, 1,
         "Acceleration or partials not finite at r=" + free_real(r[0]) + " " + free_real(r[1]) + " " +
             free_real(r[2]) + ": a=" + free_real(acc[0]) + " " + free_real(acc[1]) + " " + free_real(acc[2]));
    return;
  }
  // Partials and the acceleration are stored only when everything is finite; on failure a and the
  // stored partials keep their earlier values.
  if (want_r) std::copy(&pr[0][0], &pr[0][0] + 9, &ys.part_r[0][0]);
  if (want_lgk) std::copy(pl, pl + 3, ys.part_lgk);
  if (want_rho) std::copy(pp, pp + 3, ys.part_rho);
  for (int c = 0; c < 3; ++c) a[c] = acc[c];
}

// Any pointer may be null to skip that output.
void yarko_part(double (*part_r)[3], double* part_lgk, double* part_rho, int* status) {
  set_message(ys.message, "yarko_part: No error.");
  if (status != nullptr) *status = 0;
  int st = 0;
  // Without a status pointer a refused output is just left untouched and the message keeps "No
  // error".
  auto refuse = [&](int code, const char* text) {
    if (status == nullptr) return;
    // A later refusal overwrites an earlier one: part_r and part_rho both unrequested leave status
    // 3.
    fail(ys.message, "yarko_part", st, code, text);
    *status = st;
  };
  if (part_r != nullptr) {
    if (!ys.want_r) {
      refuse(1, "part_r not requested at last call to yarko_accel.");
    } else {
      for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < 3; ++j) part_r[c][j] = ys.part_r[c][j];
      }
    }
  }
  if (part_lgk != nullptr) {
    if (!ys.want_lgk) {
      refuse(2, "part_log_k not requested at last call to yarko_accel.");
    } else {
      for (int c = 0; c < 3; ++c) part_lgk[c] = ys.part_lgk[c];
    }
  }
  if (part_rho != nullptr) {
    if (!ys.want_rho) {
      refuse(3, "part_rho not requested at last call to yarko_accel.");
    } else {
      for (int c = 0; c < 3; ++c) part_rho[c] = ys.part_rho[c];
    }
  }
}

// --- linear model -------------------------------------------------------------

void bessel(int n, double x, double& j, double& dj) {
  // J_n(-x) = (-1)^n J_n(x).
  const double sgn = (x < 0 && n % 2 != 0) ? -1.0 : 1.0;
  // Negative orders are taken as order 0.
  const double ax = std::abs(x);
  // Works on |x| and applies the parity of J_n and of its derivative, which are opposite.
  const unsigned un = static_cast<unsigned>(n < 0 ? 0 : n);
  j = sgn * std::cyl_bessel_j(static_cast<double>(un), ax);
  // J_n' is odd in x when J_n is even and the reverse.
  const double dsgn = (x < 0 && n % 2 == 0) ? -1.0 : 1.0;
  if (un == 0) {
    dj = -dsgn * std::cyl_bessel_j(1.0, ax);
  } else {
    // Uses J_n' = (J_(n-1) - J_(n+1)) / 2, and J_0' = -J_1 above.
    dj = dsgn * 0.5 * (std::cyl_bessel_j(static_cast<double>(un - 1), ax) - std::cyl_bessel_j(static_cast<double>(un + 1), ax));
  }
}

void yarko_response(double x, double lambda, double& g1, double& g2) {
  const double s = std::sin(x), co = std::cos(x);
  // The exponential is dropped from x = 90 on.
  const double e = x >= 90.0 ? 0.0 : std::exp(-x);
  const double a = x * s - (x - 2) * co - (x + 2) * e;
  const double b = -x * e - ((x - 2) * s + x * co);
  const double c = a + lambda * (x * (x - 3) * s + 3 * (x - 2) * co + 3 * (x + 2) * e) / (1 + lambda);
  const double d = b + lambda * ((x + 3) * x * e + 3 * (x - 2) * s - x * (x - 3) * co) / (1 + lambda);
  // g1 + i g2 is the quotient (a + i b) / (c + i d): real part (ac + bd) / den, imaginary part (bc
  // - ad) / den.
  const double den = c * c + d * d;
  g1 = (d * b + c * a) / den;
  g2 = (c * b - d * a) / den;
}

void yarko_lin_ini(const YarkoLinParams& p, const double ce[6], int k_max, int& status) {
  status = 0;
  ls = YarkoLinState{};
  const double e = ce[0], q = ce[1];
  // Circular orbits are refused, since beta divides by e.
  if (!(e > 0 && e < 1)) {
    fail(ls.message, "yarko_lin_ini", status, kYarkoLinEcc, "Eccentricity must lie in (0, 1): e=" + free_real(e));
    return;
  }
  // ce[1] is the perihelion distance, so a = q / (1 - e).
  const double a = q / (1 - e);
  if (!(a > 0) || !std::isfinite(a)) {
    fail(ls.message, "yarko_lin_ini", status, kYarkoLinAxis, "Semimajor axis must be positive: a=" + free_real(a));
    return;
  }
  std::string bad_text;
  if (lin_param_fault(p, bad_text) != nullptr) {
    fail(ls.message, "yarko_lin_ini", status, kYarkoLinParam, bad_text);
    return;
  }
  ls.p = p;
  const double ra = p.pole_ra * kDegToRad, dec = p.pole_dec * kDegToRad;
  // Spin axis as a unit vector from the pole's right ascension and declination.
  ls.spin[0] = std::cos(ra) * std::cos(dec);
  ls.spin[1] = std::sin(ra) * std::cos(dec);
  ls.spin[2] = std::sin(dec);
  double state[6], el[6];
  // The elements go to a state vector and back through pvtce, giving the node, perihelion and
  // inclination in degrees used for the orbit axes.
  const int cs = cetpv(ce, kGmSun, constants_mod().cos_obliquity, constants_mod().sin_obliquity, false, state);
  if (cs != 0) {
    fail(ls.message, "yarko_lin_ini", status, kYarkoLinCetpv, "Error in call to cetpv: " + std::string(cetmsg(cs)));
    return;
  }
  const int ps = pvtce(state, kGmSun, 1.0, 0.0, el);
  if (ps != 0) {
    fail(ls.message, "yarko_lin_ini", status, kYarkoLinPvtce, "Error in call to pvtce: " + std::string(pvtmsg(ps)));
    return;
  }
  ls.a = a;
  ls.e = e;
  // Mean motion in rad/s, scaled by a^-1.5 from the 1 au value.
  ls.n = kMeanMotion1au * std::pow(a, -1.5);
  ls.fa = kSolarFlux / (a * a);
  // Equilibrium temperature at the mean distance: a = 1 au and absorp = 1 give about 405 K.
  ls.ta = std::pow(p.absorp * ls.fa / (kEmissivity * kStefanBoltzmann), 0.25);
  // (1 - e^2)^0.375: e = 0.6 gives about 0.846.
  ls.ecc_factor = std::pow(1 - e * e, 0.375);
  double pv[3], qv[3], kv[3];
  orbit_axes(el[3] * kDegToRad, el[4] * kDegToRad, el[5] * kDegToRad, pv, qv, kv);
  // Spin components along P and Q weight the alpha and beta series; the obliquity is the angle to
  // K, clamped so rounding beyond plus or minus 1 cannot make acos fail.
  ls.sp = dot(ls.spin, pv);
  ls.sq = dot(ls.spin, qv);
  ls.obliquity = std::acos(std::clamp(dot(ls.spin, kv), -1.0, 1.0)) * kRadToDeg;
  // A negative k_max is taken as 0, leaving empty series and a zero seasonal term.
  ls.k_max = std::max(k_max, 0);
  const size_t km = static_cast<size_t>(ls.k_max);
  ls.alpha.assign(km, 0.0);
  ls.beta.assign(km, 0.0);
  const double root = std::sqrt(1 - e * e);
  for (int k = 1; k <= ls.k_max; ++k) {
    double jk, djk;
    bessel(k, k * e, jk, djk);
    // Coefficients of the k-th harmonic of the mean anomaly from J_k and its derivative at k e.
    ls.alpha[static_cast<size_t>(k - 1)] = 2 * k * djk;
    ls.beta[static_cast<size_t>(k - 1)] = (root / e) * 2 * k * jk;
  }
  // Seasonal series: the response of each harmonic of the mean anomaly.
  const double x1 = std::sqrt(2.0) * p.radb / std::sqrt(p.k0 / (p.rho_s * kHeatCapacity * ls.n));
  const double theta = std::sqrt(p.k0 * p.rho_s * kHeatCapacity * ls.n) *
                       (1 / (kStefanBoltzmann * ls.ta * ls.ta * ls.ta)) * (1 / kEmissivity) * ls.ecc_factor;
  const double lambda = theta / x1;
  ls.ck.assign(km, 0.0);
  ls.dk.assign(km, 0.0);
  for (int k = 1; k <= ls.k_max; ++k) {
    double g1, g2;
    yarko_response(std::sqrt(static_cast<double>(k)) * x1, lambda, g1, g2);
    const size_t i = static_cast<size_t>(k - 1);
    ls.ck[i] = ls.sq * ls.beta[i] * g2 + ls.sp * ls.alpha[i] * g1;
    ls.dk[i] = ls.sq * ls.beta[i] * g1 - ls.sp * ls.alpha[i] * g2;
  }
  ls.season_scale = p.absorp * ls.fa / (3 * clight_ms() * p.radb * p.rho_b * (1 + lambda));
  // Printed only after all parameters pass and the state is built.
  lin_report(p, ce);
  ls.ready = true;
}

void yarkdi(const double r[3], double a[3]) {
  const YarkoLinParams& p = ls.p;
  const double rr = std::sqrt(dot(r, r));
  const double u[3] = {r[0] / rr, r[1] / rr, r[2] / rr};
  // Flux and temperature at the current distance, not the mean one; r at the Sun's centre makes
  // the result not finite, which yarko_accel refuses.
  const double f = kSolarFlux / (rr * rr);
  const double t = std::pow(p.absorp * f / (kEmissivity * kStefanBoltzmann), 0.25);
  const double tk = t / (1000.0 * std::sqrt(2.0));
  // Conductivity depends on temperature: at 1 au with absorp = 1, tk is about 0.286 and K = k0 +
  // 0.0235 k1.
  const double k = p.k0 + p.k1 * tk * tk * tk;
  const double x = std::sqrt(2.0) * p.radb / std::sqrt(k / (p.rho_s * kHeatCapacity * p.omega));
  const double theta = std::sqrt(k * p.rho_s * kHeatCapacity * p.omega) / (kEmissivity * kStefanBoltzmann * t * t * t);
  const double lambda = theta / x;
  const double fac = p.absorp * f / (3 * clight_ms() * p.radb * p.rho_b * (1 + lambda));
  double g1, g2;
  yarko_response(x, lambda, g1, g2);
  const double* s = ls.spin;
  const double su = dot(s, u);
  const double uxs[3] = {u[1] * s[2] - u[2] * s[1], u[2] * s[0] - u[0] * s[2], u[0] * s[1] - u[1] * s[0]};
  const double conv = ms2_to_auday2();
  // The g1 part lies along the sunward unit vector minus its spin component, the g2 part along u
  // cross spin.
  for (int c = 0; c < 3; ++c) a[c] = fac * (g1 * (u[c] - su * s[c]) + g2 * uxs[c]) * conv;
}

void yarkse(const double r[3], const double v[3], double a[3]) {
  const double mu = kGmSun;
  const double rr = std::sqrt(dot(r, r));
  const double v2 = dot(v, v);
  // Semimajor axis from the vis-viva relation; the absolute value keeps it positive.
  const double ap = 1 / std::abs(2 / rr - v2 / mu);
  const double esin = dot(r, v) / std::sqrt(mu * ap);
  const double ecos = rr * v2 / mu - 1;
  // Eccentric anomaly from e sin E and e cos E, then Kepler's equation gives the mean anomaly,
  // wrapped to [0, 2 pi).
  const double ea = std::atan2(esin, ecos);
  double m = ea - esin;
  m = std::fmod(m, kTwoPi);
  if (m < 0) m += kTwoPi;
  double sum = 0;
  // Summed from the highest harmonic down; with k_max 0 the sum is zero.
  for (int k = ls.k_max; k >= 1; --k) {
    const size_t i = static_cast<size_t>(k - 1);
    sum += ls.ck[i] * std::cos(k * m) + ls.dk[i] * std::sin(k * m);
  }
  const double conv = ms2_to_auday2();
  // The seasonal acceleration lies along the spin axis.
  for (int c = 0; c < 3; ++c) a[c] = ls.season_scale * sum * ls.spin[c] * conv;
}

// Does not test ls.ready; yarko_accel reaches it only after a yarko_ini that succeeded.
void yarko_lin_acc(const double r[3], const double v[3], double a[3]) {
  double ad[3], as[3];
  yarkdi(r, ad);
  yarkse(r, v, as);
  for (int c = 0; c < 3; ++c) a[c] = ad[c] + as[c];
}
