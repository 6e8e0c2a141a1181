#include "obscode_mod.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "constants_mod.hpp"
#include "filenames.hpp"
#include "lineread.hpp"
#include "textfmt.hpp"

namespace {

ObscodeState s;

constexpr std::size_t kMessageLength = 180;
constexpr double kEarthRadiusKm = 6378.137;          // equatorial radius, km
constexpr double kEllipsoidE2 = 0.0066943800251639245;  // squared eccentricity
constexpr double kOneMinusE2 = 0.9933056199748361;
constexpr double kDegToRad = 0.017453292519943295;
constexpr int kConversionError = 5010;               // read status of a bad number

void set_message(std::string text) {
  if (text.size() > kMessageLength) text.resize(kMessageLength);
  s.message = std::move(text);
}

std::string fixed(std::string_view t, std::size_t n) {
  std::string out(t.substr(0, std::min(n, t.size())));
  out.resize(n, ' ');
  return out;
}

// The second line of a message about one line of a file.
std::string line_detail(const std::string& name, int k, std::string_view text) {
  // Only the columns of a record: a damaged line can be long.
  constexpr std::size_t kShown = 90;
  std::string shown(text.substr(0, std::min(text.size(), kShown)));
  return "\n " + name + " line " + std::to_string(k) + ": \"" + shown + "\"";
}

// A record of the second file from its columns (1-based, inclusive).
ObservatoryRecord record_of_kvr(std::string_view line) {
  ObservatoryRecord r;
  r.code = fixed(field(line, 1, 3), 3);
  r.system = "KVR";
  r.coord_text = {fixed(field(line, 5, 12), 15), fixed(field(line, 13, 19), 15), fixed(field(line, 20, 26), 15)};
  r.name = fixed(line.size() > 27 ? line.substr(27) : std::string_view(), 60);
  return r;
}

// The body-fixed position of east longitude (degrees), rho cos phi' and
// rho sin phi' (Earth radii).
void mpc_position(const double c[3], ObservatoryRecord& rec) {
  const double au = constants_mod().au;
  const double lon = c[0] * kDegToRad;
  rec.x = kEarthRadiusKm * c[1] * std::cos(lon) / au;
  rec.y = kEarthRadiusKm * c[1] * std::sin(lon) / au;
  rec.z = kEarthRadiusKm * c[2] / au;
}

// A bad coordinate: observatory_ini's text, which shows the first coordinate.
void bad_coordinate(const ObservatoryRecord& rec, int& status) {
  status = kObscodeBadCoordinate;
  set_message(free_line("obs_ini(", status, "): iostat=", kConversionError,
                        "Bad format for SAT/ROV coordinates. Expecting numeric, found '" +
                            fixed(rec.coord_text[0], 15)));
}

// A control byte (find_control) in line k of either file: the line is
// refused with the file's read-failure code (read_failure); the message
// names the line, the column and the byte (the line itself is not shown: a
// NUL would cut the message). false when the line has none.
bool control_refused(std::string_view line, const std::string& name, int k, int read_failure, int& status) {
  const std::size_t i = obscode_line::find_control(line);
  if (i == std::string_view::npos) return false;
  status = read_failure;
  set_message(free_line("obscode_ini(", status, "): iostat=", kConversionError, "Parsing error at record", k,
                        "in file '" + name + "'."));
  s.message += "\n " + name + " line " + std::to_string(k) + ": control byte " +
               obscode_line::control_text(static_cast<unsigned char>(line[i])) + " in column " +
               std::to_string(i + 1) + ", which no code line holds";
  return true;
}

// A record of the first file (line k of name), a line without control bytes
// (control_refused): the line read as make_obscode reads it
// (parse_code_line), so that every line the converter writes loads.
ObservatoryRecord record_of_mpc(std::string_view line, const std::string& name, int k, int& status) {
  obscode_line::CodeLine cl;
  const obscode_line::LineStatus ls = obscode_line::parse_code_line(line, cl);
  ObservatoryRecord r;
  status = kObscodeOk;
  r.code = fixed(cl.code, 3);
  r.system = "MPC";
  r.coord_text = {fixed(cl.text[0], 15), fixed(cl.text[1], 15), fixed(cl.text[2], 15)};
  r.name = fixed(cl.name, 60);
  if (ls != obscode_line::LineStatus::ok) {
    bad_coordinate(r, status);
    s.message += line_detail(name, k, line);
    return r;
  }
  r.has_position = cl.has_position;
  mpc_position(cl.value.data(), r);
  return r;
}

// A coordinate text under (f15.0), or with kvr_scale under (10Pf15.0): a
// number without an exponent is taken times 1e-10.
bool read_coordinate(const std::string& text, bool kvr_scale, double& v) {
  if (read_real(text, 0, v) != ReadStatus::ok) return false;
  if (kvr_scale && text.find_first_of("EeDd") == std::string::npos) v *= 1e-10;
  return true;
}

bool load_records(std::FILE* f, const std::string& name, bool kvr, int& at, int& status);

// Loads one file from the folder dir; false with status and message set on
// a failure (a memory failure included).
bool load(const std::string& dir, const std::string& name, bool kvr, int& status) {
  int open_err = 0;
  std::FILE* f = open_for_reading(name, "r", open_err);
  if (f == nullptr) {
    status = kvr ? kObscodeSecond : kObscodeOpenFirst;
    set_message(free_line("obscode_ini(", status, "): iostat=", open_err,
                          "Could not open file '" + name + "'."));
    // The reason, then where the file was looked for.
    s.message += io_reason_line(name, open_err) + data_folder_line(dir);
    return false;
  }
  int at = 1;
  try {
    return load_records(f, name, kvr, at, status);
  } catch (const std::bad_alloc&) {
    // The file's own failure code, with the record that could not be held.
    std::fclose(f);
    status = kvr ? kObscodeSecond : kObscodeReadFirst;
    set_message(free_line("obscode_ini(", status, "): stat=", ENOMEM,
                          "Memory allocation failure at record", at, "in file '" + name + "'."));
    return false;
  }
}

// The records of an open file; at is the record being read or stored.
// Closes the file, except when memory runs out: std::bad_alloc is passed on
// with the file open.
bool load_records(std::FILE* f, const std::string& name, bool kvr, int& at, int& status) {
  // A line keeps the columns of a record; the rest of a long one is read
  // past, and an endless stream stops at the file bound.
  auto reader = std::make_unique<LineReader>(f, std::size_t(kObscodeRecordLength), kObscodeMaxFileBytes);
  std::string line;
  int k = 0;
  LineRead got;
  while ((at = k + 1, got = reader->next(line)) == LineRead::line) {
    ++k;
    // Text after the record's last column would be lost unseen.
    if (reader->cut()) {
      status = kvr ? kObscodeSecond : kObscodeReadFirst;
      set_message(free_line("obscode_ini(", status, "): iostat=", kConversionError,
                            "Parsing error at record", k, "in file '" + name + "'."));
      s.message += "\n " + name + " line " + std::to_string(k) + ": text after column " +
                   std::to_string(kObscodeRecordLength) + ", beyond the record length of " +
                   std::to_string(kObscodeRecordLength) + " characters";
      std::fclose(f);
      return false;
    }
    if (control_refused(line, name, k, kvr ? kObscodeSecond : kObscodeReadFirst, status)) {
      std::fclose(f);
      return false;
    }
    ObservatoryRecord r;
    if (kvr) {
      r = record_of_kvr(line);
      observatory_ini(r, status);
      if (status != kObscodeOk) s.message += line_detail(name, k, line);
    } else {
      r = record_of_mpc(line, name, k, status);
    }
    if (status != kObscodeOk) {
      std::fclose(f);
      return false;
    }
    if (!kvr) {
      s.table.push_back(std::move(r));
      s.count = static_cast<int>(s.table.size());
      continue;
    }
    int i = obscode_index(r.code);
    if (i == 0) {
      s.table.push_back(std::move(r));
      s.count = static_cast<int>(s.table.size());
    } else {
      s.table[static_cast<std::size_t>(i - 1)] = std::move(r);
    }
  }
  if (got != LineRead::end) {
    status = kvr ? kObscodeSecond : kObscodeReadFirst;
    const int err = got == LineRead::failed ? reader->error() : EFBIG;
    set_message(free_line("obscode_ini(", status, "): iostat=", err,
                          "Parsing error at record", k + 1, "in file '" + name + "'."));
    if (got == LineRead::too_long)
      s.message += "\n " + name + ": more than " + std::to_string(kObscodeMaxFileBytes) +
                   " bytes read by line " + std::to_string(k + 1) +
                   ": not an observatory-code file";
    else
      s.message += io_reason_line(name, err);
    std::fclose(f);
    return false;
  }
  std::fclose(f);
  return true;
}

// The folder of the two files: QIRD_DATA, else OBSDIR, else the current one.
std::string obscode_dir() {
  const char* env = std::getenv("QIRD_DATA");
  std::string dir = env ? trim(env) : std::string();
  if (dir.empty()) {
    env = std::getenv("OBSDIR");
    dir = env ? trim(env) : std::string();
  }
  return dir;
}

}  // namespace

const ObscodeState& obscode_state() { return s; }

void obscode_reset() { s = ObscodeState{}; }

std::array<std::string, 2> obscode_file_names() {
  const std::string dir = obscode_dir();
  return {trim(makefn(dir, "obscode", "mpc")), trim(makefn(dir, "obscode", "kvr"))};
}

void obscode_ini(int& status) {
  status = kObscodeOk;
  set_message("obscode_ini: No error.");
  // A second load replaces the table rather than adding to it.
  s.table.clear();
  s.count = 0;
  const std::string dir = obscode_dir();
  const std::array<std::string, 2> names = obscode_file_names();
  if (!load(dir, names[0], false, status)) return;
  if (!load(dir, names[1], true, status)) return;
  set_message("obscode_ini: No error.");
}

int obscode_index(std::string_view code) {
  std::string c = fixed(code, 3);
  for (int i = 1; i <= s.count; ++i)
    if (s.table[static_cast<std::size_t>(i - 1)].code == c) return i;
  return 0;
}

void observatory_ini(ObservatoryRecord& rec, int& status) {
  status = kObscodeOk;
  set_message("observatory_ini: No error.");
  const std::string& sys = rec.system;
  if (sys != "SAU" && sys != "SKM" && sys != "ROV" && sys != "MPC" && sys != "KVR") {
    status = kObscodeUnknownSystem;
    set_message(free_line("obs_ini(", status, "): Unknown format field '" + sys +
                                                         "' for SAT/ROV coordinates."));
    return;
  }
  // Blank coordinate columns: the file gives no place for this code.
  rec.has_position = false;
  for (const std::string& c : rec.coord_text)
    rec.has_position = rec.has_position || c.find_first_not_of(' ') != std::string::npos;
  bool kvr = sys == "KVR";
  double* dest[3] = {&rec.x, &rec.y, &rec.z};
  double c[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (!read_coordinate(rec.coord_text[static_cast<std::size_t>(i)], kvr && i > 0, c[i])) {
      bad_coordinate(rec, status);
      return;
    }
    *dest[i] = c[i];
  }
  const double au = constants_mod().au;
  if (sys == "SAU") return;
  if (sys == "SKM") {
    rec.x = c[0] / au;
    rec.y = c[1] / au;
    rec.z = c[2] / au;
  } else if (sys == "ROV") {
    // A number that gives no place on the Earth is refused like one that
    // does not read, with a second line naming the value.
    std::string wrong;
    if (!std::isfinite(c[0]))
      wrong = "longitude '" + trim(rec.coord_text[0]) + "' is not finite";
    else if (!(std::fabs(c[1]) <= 90.0))
      wrong = "latitude '" + trim(rec.coord_text[1]) + "' is outside [-90, 90] degrees";
    if (!wrong.empty()) {
      status = kObscodeBadCoordinate;
      set_message(free_line("obs_ini(", status, "): iostat=", kConversionError,
                            "Bad format for SAT/ROV coordinates. Expecting numeric, found '" +
                                fixed(rec.coord_text[0], 15)) +
                  "\n " + wrong + ".");
      return;
    }
    double lon = c[0] * kDegToRad, lat = c[1] * kDegToRad, h = 0.001 * c[2];
    double sl = std::sin(lat);
    double n = kEarthRadiusKm / std::sqrt(1.0 - kEllipsoidE2 * sl * sl);
    rec.x = (n + h) * std::cos(lat) * std::cos(lon) / au;
    rec.y = (n + h) * std::cos(lat) * std::sin(lon) / au;
    rec.z = (kOneMinusE2 * n + h) * sl / au;
  } else if (sys == "MPC") {
    mpc_position(c, rec);
  } else {
    double lon = c[0] * kDegToRad;
    rec.x = -c[1] * std::cos(lon);
    rec.y = -c[1] * std::sin(lon);
    rec.z = -c[2];
  }
}
