// obs_file.cpp - observation files: reading a file into a slot, writing a
// slot back, one record as a line.
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "errmsg.hpp"
#include "filenames.hpp"
#include "lineread.hpp"
#include "obs_impl.hpp"
#include "obscode_mod.hpp"
#include "outfile.hpp"
#include "units.hpp"

using namespace obs_detail;

namespace {

// The system's reason for a failure given as an error number, on a line of
// its own after the message (which alone is cut to the message length).
void add_reason(std::string_view name, int err) { st().msg += io_reason_line(name, err); }

constexpr std::size_t kLineLength = 150;    // a line is read as 150 characters
constexpr int kNarrow = 115;                // columns of the narrow layout
constexpr int kWide = 127;                  // columns of the wide layout
constexpr int kReadErrorCode = 30;          // obs_ini: read error after the first record

// The fields of a record line.
enum class Fld {
  reject, type, time, code, code_trx, field_c, field_n, rss, ra_resid, dec_resid, ra_sigma,
  ra_sigma_flag, dec_sigma, dec_sigma_flag, frame, ra, dec, mag_reject, magnitude, mag_sigma,
  mag_sigma_flag, mag_resid, field_f, discovery, field_m, resid, sigma, sigma_flag, observable,
  bounce, freq
};

struct Col {
  Fld f;
  int first;  // column
  int width;
};

// Record layouts; columns not listed are blank.
constexpr Col kOpticalNarrow[] = {
    {Fld::reject, 1, 1},         {Fld::type, 2, 1},          {Fld::time, 3, 15},
    {Fld::code, 19, 3},          {Fld::field_c, 23, 1},      {Fld::field_n, 24, 1},
    {Fld::rss, 26, 6},           {Fld::ra_resid, 33, 6},     {Fld::dec_resid, 40, 6},
    {Fld::ra_sigma, 47, 4},      {Fld::ra_sigma_flag, 51, 1}, {Fld::dec_sigma, 52, 4},
    {Fld::dec_sigma_flag, 56, 1}, {Fld::frame, 58, 1},       {Fld::ra, 59, 10},
    {Fld::dec, 69, 10},          {Fld::mag_reject, 79, 1},   {Fld::magnitude, 80, 7},
    {Fld::mag_sigma, 87, 3},     {Fld::mag_sigma_flag, 90, 1}, {Fld::mag_resid, 91, 5},
    {Fld::field_f, 97, 6},       {Fld::discovery, 103, 1},   {Fld::field_m, 104, 12}};
constexpr Col kOpticalWide[] = {
    {Fld::reject, 1, 1},         {Fld::type, 2, 1},          {Fld::time, 3, 19},
    {Fld::code, 23, 3},          {Fld::field_c, 27, 1},      {Fld::field_n, 28, 1},
    {Fld::rss, 30, 6},           {Fld::ra_resid, 37, 7},     {Fld::dec_resid, 45, 7},
    {Fld::ra_sigma, 53, 5},      {Fld::ra_sigma_flag, 58, 1}, {Fld::dec_sigma, 59, 5},
    {Fld::dec_sigma_flag, 64, 1}, {Fld::frame, 66, 1},       {Fld::ra, 67, 12},
    {Fld::dec, 79, 12},          {Fld::mag_reject, 91, 1},   {Fld::magnitude, 92, 7},
    {Fld::mag_sigma, 99, 3},     {Fld::mag_sigma_flag, 102, 1}, {Fld::mag_resid, 103, 5},
    {Fld::field_f, 109, 6},      {Fld::discovery, 115, 1},   {Fld::field_m, 116, 12}};
constexpr Col kRadarNarrow[] = {
    {Fld::reject, 1, 1},     {Fld::type, 2, 1},        {Fld::time, 3, 15},
    {Fld::code, 19, 3},      {Fld::code_trx, 22, 3},   {Fld::rss, 26, 6},
    {Fld::resid, 33, 7},     {Fld::sigma, 41, 5},      {Fld::sigma_flag, 46, 1},
    {Fld::observable, 48, 13}, {Fld::bounce, 62, 1},   {Fld::freq, 64, 13},
    {Fld::field_f, 97, 6},   {Fld::field_m, 104, 12}};
constexpr Col kRadarWide[] = {
    {Fld::reject, 1, 1},     {Fld::type, 2, 1},        {Fld::time, 3, 19},
    {Fld::code, 23, 3},      {Fld::code_trx, 26, 3},   {Fld::rss, 30, 6},
    {Fld::resid, 37, 7},     {Fld::sigma, 45, 5},      {Fld::sigma_flag, 50, 1},
    {Fld::observable, 52, 13}, {Fld::bounce, 66, 1},   {Fld::freq, 68, 13},
    {Fld::field_f, 109, 6},  {Fld::field_m, 116, 12}};

template <std::size_t N>
std::span<const Col> cols_of(const Col (&a)[N]) {
  return {a, N};
}

std::span<const Col> layout(bool radar, bool wide) {
  if (radar) return wide ? cols_of(kRadarWide) : cols_of(kRadarNarrow);
  return wide ? cols_of(kOpticalWide) : cols_of(kOpticalNarrow);
}

std::string_view one(const char& c) { return {&c, 1}; }

// The text of a field of a record.
std::string_view get_field(const ObsFields& r, Fld f) {
  const ObsOptical& o = r.opt;
  const ObsRadar& d = r.rad;
  switch (f) {
    case Fld::reject: return one(r.reject);
    case Fld::type: return one(r.obs_type);
    case Fld::time: return r.time_string.view();
    case Fld::code: return r.obs_code.view();
    case Fld::code_trx: return d.obs_code_trx.view();
    case Fld::field_c: return one(o.field_c);
    case Fld::field_n: return one(o.field_n);
    case Fld::rss: return r.rss_resid.view();
    case Fld::ra_resid: return o.ra_resid.view();
    case Fld::dec_resid: return o.dec_resid.view();
    case Fld::ra_sigma: return o.ra_sigma.view();
    case Fld::ra_sigma_flag: return one(o.ra_sigma_flag);
    case Fld::dec_sigma: return o.dec_sigma.view();
    case Fld::dec_sigma_flag: return one(o.dec_sigma_flag);
    case Fld::frame: return one(o.frame);
    case Fld::ra: return o.ra_text.view();
    case Fld::dec: return o.dec_text.view();
    case Fld::mag_reject: return one(o.mag_reject);
    case Fld::magnitude: return o.magnitude.view();
    case Fld::mag_sigma: return o.mag_sigma.view();
    case Fld::mag_sigma_flag: return one(o.mag_sigma_flag);
    case Fld::mag_resid: return o.mag_resid.view();
    case Fld::field_f: return r.field_f.view();
    case Fld::discovery: return one(o.discovery);
    case Fld::field_m: return r.field_m.view();
    case Fld::resid: return d.resid.view();
    case Fld::sigma: return d.sigma.view();
    case Fld::sigma_flag: return one(d.sigma_flag);
    case Fld::observable: return d.observable.view();
    case Fld::bounce: return one(d.bounce_pt);
    case Fld::freq: return d.freq.view();
  }
  return {};
}

void set_char(char& c, std::string_view t) { c = t.empty() ? ' ' : t[0]; }

// Store the text of columns into a field: left-aligned, blank-filled.
void set_field(ObsFields& r, Fld f, std::string_view t) {
  ObsOptical& o = r.opt;
  ObsRadar& d = r.rad;
  switch (f) {
    case Fld::reject: set_char(r.reject, t); break;
    case Fld::type: set_char(r.obs_type, t); break;
    case Fld::time: r.time_string.assign(t); break;
    case Fld::code: r.obs_code.assign(t); break;
    case Fld::code_trx: d.obs_code_trx.assign(t); break;
    case Fld::field_c: set_char(o.field_c, t); break;
    case Fld::field_n: set_char(o.field_n, t); break;
    case Fld::rss: r.rss_resid.assign(t); break;
    case Fld::ra_resid: o.ra_resid.assign(t); break;
    case Fld::dec_resid: o.dec_resid.assign(t); break;
    case Fld::ra_sigma: o.ra_sigma.assign(t); break;
    case Fld::ra_sigma_flag: set_char(o.ra_sigma_flag, t); break;
    case Fld::dec_sigma: o.dec_sigma.assign(t); break;
    case Fld::dec_sigma_flag: set_char(o.dec_sigma_flag, t); break;
    case Fld::frame: set_char(o.frame, t); break;
    case Fld::ra: o.ra_text.assign(t); break;
    case Fld::dec: o.dec_text.assign(t); break;
    case Fld::mag_reject: set_char(o.mag_reject, t); break;
    case Fld::magnitude: o.magnitude.assign(t); break;
    case Fld::mag_sigma: o.mag_sigma.assign(t); break;
    case Fld::mag_sigma_flag: set_char(o.mag_sigma_flag, t); break;
    case Fld::mag_resid: o.mag_resid.assign(t); break;
    case Fld::field_f: r.field_f.assign(t); break;
    case Fld::discovery: set_char(o.discovery, t); break;
    case Fld::field_m: r.field_m.assign(t); break;
    case Fld::resid: d.resid.assign(t); break;
    case Fld::sigma: d.sigma.assign(t); break;
    case Fld::sigma_flag: set_char(d.sigma_flag, t); break;
    case Fld::observable: d.observable.assign(t); break;
    case Fld::bounce: set_char(d.bounce_pt, t); break;
    case Fld::freq: d.freq.assign(t); break;
  }
}

bool is_residual(Fld f) {
  return f == Fld::rss || f == Fld::ra_resid || f == Fld::dec_resid || f == Fld::mag_resid ||
         f == Fld::resid;
}

// A record needs the wide layout when the text of a field is longer than
// its narrow columns (a radar time with decimals of seconds, a residual of
// seven characters): the narrow layout would cut it.
bool needs_wide(const ObsFields& f) {
  for (const Col& c : layout(f.radar, false))
    if (lentrm(get_field(f, c.f)) > c.width) return true;
  return false;
}

// The layout of a record: wide for the file's (or the caller's) high
// precision, for an optical record of high precision, and wherever narrow
// columns would cut a text.
bool write_wide(const ObsFields& f, bool hp) {
  return hp || (!f.radar && f.opt.hp_flag) || needs_wide(f);
}

// The record as a line: every fixed column of the layout, then the inline
// comment without trailing blanks.
std::string format_record(const ObsRecord& rec, bool wide, bool no_resid) {
  const int width = wide ? kWide : kNarrow;
  std::string line(std::size_t(width), ' ');
  for (const Col& c : layout(rec.f.radar, wide)) {
    if (no_resid && is_residual(c.f)) continue;
    const std::string_view t = get_field(rec.f, c.f);
    line.replace(std::size_t(c.first - 1), std::min(t.size(), std::size_t(c.width)),
                 t.substr(0, std::size_t(c.width)));
  }
  line.append(rec.first_comment.trimmed());
  return line;
}

// A record line is wide when the text before an inline comment (a "!" in
// column 116 or later), without trailing blanks, is longer than 115
// columns. The writer keeps a wide record at its 127 columns, so that one
// whose last columns are blank does not come back narrow; a narrow record
// may be padded with blanks, or remarked, as far. A text that ends by column
// 115 but reaches column 127 is therefore told by the columns of the
// observatory code: a narrow record has column 18 blank and its code in
// columns 19-21, where a wide record has the end of its time text or
// blanks.
bool wide_record(std::string_view line) {
  const std::size_t bang = line.find('!');
  const std::string_view m =
      bang != std::string_view::npos && bang + 1 >= std::size_t(kNarrow + 1) ? line.substr(0, bang)
                                                                               : line;
  if (lentrm(m) > kNarrow) return true;
  if (m.size() < std::size_t(kWide)) return false;
  const bool narrow_code = m[17] == ' ' && lentrm(field(m, 19, 21)) > 0;
  return !narrow_code;
}

// The lines of an observation file: a line is read as its first 150
// characters and the rest is read past without being stored, and the
// reading stops after kMaxTextFileBytes, so that neither a huge line nor an
// endless stream can exhaust memory or run for ever. The first line with
// text after column 150 is reported at once, the count of them at the end
// of the file.
struct ObsLines {
  explicit ObsLines(std::FILE* in) : reader(in, kLineLength) {}
  LineReader reader;
  int count = 0;  // lines with text after column 150
  int first = 0;  // number of the first of them
};

// read_line - the next line, cut to 150 characters, without its line end
// and the carriage returns before it; number is the line's number in the
// file named name. Returns 0, -1 at the end of the file, or the system's
// error number of a failed read (EFBIG, with a message, past the bound).
int read_line(ObsLines& in, std::string& line, std::string_view name, int number) {
  switch (in.reader.next(line)) {
    case LineRead::end:
      return -1;
    case LineRead::failed:
      return in.reader.error();
    case LineRead::too_long:
      errmsg(cat("OBS_INI ERROR: more than ", std::to_string(kMaxTextFileBytes), " bytes of file '", name,
                 "' read by line ", number, ": not an observation file."));
      return EFBIG;
    case LineRead::line:
      break;
  }
  // Blanks after column 150 lose nothing; other text is reported.
  if (in.reader.cut() && in.count++ == 0) {
    in.first = number;
    errmsg(cat("OBS_INI WARNING: Line ", number, " of file '", name, "' is longer than ", int(kLineLength),
               " characters: the text after column ", int(kLineLength), " is ignored."));
  }
  return 0;
}

std::string trimmed(std::string_view s) { return std::string(s.substr(0, std::size_t(lentrm(s)))); }

// Value of a header line: the text after the first "=", from its first
// non-blank character (the whole line when there is no "="), 50 characters.
std::string_view header_value(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return line.substr(0, 50);
  std::string_view v = line.substr(eq + 1);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return v.substr(0, 50);
}

bool keyword(std::string_view line, std::string_view word) {
  return field(line, 3, 2 + int(word.size())) == word;
}

// One "$" header line. Returns false with status set on failure.
bool header_line(std::string_view line, ObsSlot& sl, std::string_view name, int& status) {
  if (keyword(line, "VERSION")) {
    sl.version.assign(header_value(line));
    const std::string_view v = sl.version.trimmed();
    if (v == "1.0") {
      errmsg("*** WARNING: Parsing old obs file format version 1.0. Current version is 1.1.");
    } else if (!v.empty() && v != "1.1") {
      fail(status, 5, "obs_ini(", 5, "): ",
           " The obs_manager does not support obs file format version ", sl.version.view(),
           ". Current version is ", "1.1");
      return false;
    }
  } else if (keyword(line, "CMOD")) {
    sl.cmod_str.assign(header_value(line));
  } else if (keyword(line, "SOLN")) {
    sl.cmod_soln.assign(header_value(line));
  } else if (keyword(line, "OBSGEN")) {
    sl.obsgen_str.assign(header_value(line));
  } else {
    if (sl.num_header >= kObsMaxHeader) {
      fail(status, 6, "obs_ini(", 6, "): More than ", kObsMaxHeader,
           "free form header comments in '", name, "'.");
      return false;
    }
    std::string_view t = line.substr(1);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    sl.header_comment[std::size_t(sl.num_header++)].assign(t);
  }
  return true;
}

// The location line after a "V" or "S" record.
bool location_line(std::string_view line, ObsRecord& rec, bool old_version, int& status) {
  if (line.empty() || line[0] != 'c') {
    fail(status, 15, "obs_ini(", 15, "): iostat=", 0, " Bad format for SAT/ROV coordinates.");
    return false;
  }
  ObservatoryRecord& o = *rec.observatory;
  auto pad = [](std::string_view t, std::size_t n) {
    std::string s(t.substr(0, std::min(n, t.size())));
    s.resize(n, ' ');
    return s;
  };
  o.system = pad(field(line, 3, 5), 3);
  o.code = pad(field(line, 7, 9), 3);
  const int w = old_version ? 11 : 15;
  for (int k = 0; k < 3; ++k) {
    const int first = 11 + k * (w + 1);
    o.coord_text[std::size_t(k)] = pad(field(line, first, first + w - 1), 15);
  }
  int name_col = old_version ? 47 : 59;
  if (!old_version && rec.f.obs_type == 'S') {
    rec.f.opt.ert_delay.assign(field(line, 59, 68));
    name_col = 70;
  }
  o.name = pad(field(line, name_col, int(kLineLength)), 60);
  return true;
}

}  // namespace

bool is_comment(std::string_view line) {
  for (char c : line) {
    if (c == ' ') continue;
    return c == '!' || c == '$';
  }
  return true;
}

namespace obs_detail {

namespace {

// The reading of read_observation_file; line_no counts the lines read.
// std::bad_alloc is passed on.
void read_records(std::FILE* in, std::string_view name, int file_no, int& status, int& line_no) {
  ObsSlot& sl = slot_at(file_no);
  // The header values and comments are those of this file alone, also when
  // the slot was read before and cleared.
  sl.num_header = 0;
  sl.header_comment = {};
  sl.version = {}, sl.cmod_str = {}, sl.cmod_soln = {}, sl.obsgen_str = {};
  sl.obs.clear();
  auto abandon = [&sl] { sl.obs.clear(); };

  std::string line;
  // Held apart from the stack: the reader's buffer is large.
  auto held = std::make_unique<ObsLines>(in);
  ObsLines& lines = *held;
  // Header part: "$" lines; other comments and blank lines are skipped.
  for (;;) {
    const int rs = read_line(lines, line, name, line_no + 1);
    if (rs != 0) {
      fail(status, 4, "obs_ini(", 4, "): iostat=", rs, " No data found in '", name, "'.");
      if (rs != EFBIG) add_reason(name, rs);  // past the bound: said already
      return;
    }
    ++line_no;
    if (!line.empty() && line[0] == '$') {
      if (!header_line(line, sl, name, status)) return;
    } else if (!is_comment(line)) {
      break;
    }
  }
  const bool old_version = sl.version.trimmed() == "1.0";

  // Observation part: each record, its location line, its comments.
  int n = 0;
  for (;;) {
    ++n;
    if (n > kObsMaxPerSlot) {
      fail(status, 7, "obs_ini(", 7, "): Cannot load more than ", kObsMaxPerSlot, " observations.");
      return abandon();
    }
    const char type = line.size() > 1 ? line[1] : ' ';
    allocate_obs(type, n, file_no, status);
    if (status != 0) {
      set_msg(cat(obs_message(), " Line ", line_no, " of file '", name, "'."));
      return abandon();
    }
    ObsRecord& rec = rec_at(file_no, n);
    ObsFields& f = rec.f;
    const bool wide = wide_record(line);
    for (const Col& c : layout(f.radar, wide)) set_field(f, c.f, field(line, c.first, c.first + c.width - 1));
    rec.first_comment.assign(field(line, (wide ? kWide : kNarrow) + 1, int(kLineLength)));
    if (f.radar) {
      f.rad.trx_index = obscode_index(f.rad.obs_code_trx.view());
      if (f.rad.trx_index == 0)
        errmsg(cat("OBS_INI WARNING: Observatory code '", f.rad.obs_code_trx.view(), "' unknown."));
    } else {
      f.opt.hp_flag = compute_hp(f);
      if (f.opt.hp_flag) sl.hp = true;
    }
    const int rec_line = line_no;
    rec.file_name.assign(name);
    rec.file_line = rec_line;
    f.code_index = obscode_index(f.obs_code.view());
    if (f.code_index == 0 && type != 'V' && f.obs_code.view() != "S/C")
      errmsg(cat("OBS_INI WARNING: Observatory code '", f.obs_code.view(), "' unknown at line ",
                 rec_line, " of file '", name, "'."));
    if (type == 'V' && f.obs_code.view() != "247")
      errmsg(cat("OBS_INI WARNING: Observatory code '", f.obs_code.view(),
                 "' is incorrect for roving observatory at line ", rec_line, " of file '", name,
                 "'."));
    if (has_location(type)) {
      try {
        rec.observatory = std::make_unique<ObservatoryRecord>();
      } catch (const std::bad_alloc&) {
        fail(status, 13, "obs_ini(", 13, "): stat=", ENOMEM, " Memory allocation failure.", " Line ",
             rec_line, " of file '", name, "'.");
        return abandon();
      }
      const int rs = read_line(lines, line, name, line_no + 1);
      if (rs == -1) {
        fail(status, 14, "obs_ini(", 14, "): iostat=", rs, " Premature EOF in '", name,
             "'. Expecting location record.");
        return abandon();
      }
      ++line_no;
      if (rs != 0) {
        fail(status, 15, "obs_ini(", 15, "): iostat=", rs, " Bad format for SAT/ROV coordinates.",
             " Line ", line_no, " of file '", name, "'.");
        return abandon();
      }
      if (!location_line(line, rec, old_version, status)) {
        set_msg(cat(obs_message(), " Line ", line_no, " of file '", name, "'."));
        return abandon();
      }
      observatory_ini(*rec.observatory, status);
      if (status != 0) {
        // The table's sentence with the line and file; a second line of its
        // message (the value refused) follows, beyond the sentence's length.
        const std::string& m = obscode_state().message;
        const std::size_t nl = m.find('\n');
        set_msg(cat(trimmed(std::string_view(m).substr(0, nl)), " Line ", line_no, " of file '", name, "'."));
        if (nl != std::string::npos) st().msg.append(m, nl);
        return abandon();
      }
    }
    obs_check(rec, status);
    if (status != 0) {
      set_msg(cat(obs_message(), " Line ", rec_line, " of file '", name, "'."));
      return abandon();
    }
    f.time_utc = get_time_utc(f.time_string.view(), f.obs_type);

    // Comments attached to this observation, up to the next record.
    bool more = false;
    for (;;) {
      const int rs = read_line(lines, line, name, line_no + 1);
      if (rs == -1) break;
      if (rs != 0) {
        // A failed read is reported: the observations after it would be lost.
        fail(status, kReadErrorCode, "obs_ini(", kReadErrorCode, "): iostat=", rs,
             " Read error after line ", line_no, " of file '", name, "'.");
        if (rs != EFBIG) add_reason(name, rs);
        return abandon();
      }
      ++line_no;
      if (lentrm(line) == 0) continue;
      if (is_comment(line)) {
        rec.comments.emplace_back(std::string_view(line).substr(0, 130));
        continue;
      }
      more = true;
      break;
    }
    if (!more) break;
  }
  if (lines.count > 1)
    errmsg(cat("OBS_INI WARNING: ", lines.count, " lines of file '", name, "' are longer than ",
               int(kLineLength), " characters, the first at line ", lines.first,
               ": the text after column ", int(kLineLength), " is ignored."));
  sl.ini = true;
  sl.complete = true;
  obs_sort(status, file_no);
  if (status == 0) no_error("obs_ini");
}

}  // namespace

void read_observation_file(std::FILE* in, std::string_view name, int file_no, int& status) {
  int line_no = 0;
  try {
    read_records(in, name, file_no, status, line_no);
  } catch (const std::bad_alloc&) {
    // What was read goes: the message needs memory too.
    slot_at(file_no).obs.clear();
    fail(status, 16, "obs_ini(", 16, "): stat=", ENOMEM, " Memory allocation failure.", " Line ",
         std::max(line_no, 1), " of file '", name, "'.");
  }
}

}  // namespace obs_detail

void obs_ini(std::string_view name_in, int& status, int file_no, double epoch) {
  status = 0;
  no_error("obs_ini");
  create_store(status);
  if (status != 0) return;
  ObsState& s = st();
  s.ref_epoch = epoch;
  if (file_no < 1 || file_no > s.allocated) {
    fail(status, 1, "obs_ini(", 1, "): Cannot access file no. ", file_no, " of ", s.allocated,
         " allocated files.");
    return;
  }
  ObsSlot& sl = slot_at(file_no);
  if (sl.ini) {
    fail(status, 2, "obs_ini(", 2, "): File no. ", file_no, " of ", s.allocated,
         " is already initialized.");
    return;
  }
  const std::string name = trimmed(name_in);
  if (name.empty()) {
    sl.ini = true;
    sl.complete = true;
    return;
  }
  const int unit = get_unit();
  int err = -1;
  std::FILE* in = unit < 0 ? nullptr : open_for_reading(name, "r", err);
  if (!in) {
    fail(status, 3, "obs_ini(", 3, "): iostat=", err, " Could not open file '", name, "'.");
    add_reason(name, err);
    return;
  }
  unit_connect(unit, name, in);
  read_observation_file(in, name, file_no, status);
  std::fclose(in);
  unit_disconnect(unit);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

namespace {

bool file_exists(const std::string& name) {
  struct stat sb;
  return ::stat(name.c_str(), &sb) == 0;
}

// The unit and the check of a Fortran-like open status: "new" refuses an
// existing file, "old" a missing one; otherwise it is created or replaced.
// Returns 0, or the error number that refuses the open (unit then unused).
int claim_unit(const std::string& name, std::string_view open_status, int& unit) {
  std::string st_up(open_status.substr(0, std::size_t(lentrm(open_status))));
  cucase(st_up);
  const bool exists = file_exists(name);
  unit = get_unit();
  if (unit < 0) return EMFILE;
  if (st_up == "NEW" && exists) return EEXIST;
  if (st_up == "OLD" && !exists) return ENOENT;
  return 0;
}

// Open a file as a unit with a Fortran-like open status (claim_unit).
// Returns the stream or nullptr with err set.
std::FILE* open_unit(const std::string& name, std::string_view open_status, bool for_reading,
                     int& unit, int& err) {
  err = claim_unit(name, open_status, unit);
  if (err != 0) return nullptr;
  errno = 0;
  std::FILE* f = std::fopen(name.c_str(), for_reading ? "r" : "w");
  if (!f) {
    err = errno != 0 ? errno : EIO;
    return nullptr;
  }
  unit_connect(unit, name, f);
  return f;
}

// Close a unit; returns 0 or the error number of a failed flush.
int close_unit(std::FILE* f, int unit) {
  errno = 0;
  const bool bad = std::ferror(f) != 0;
  const int rc = std::fclose(f);
  unit_disconnect(unit);
  if (bad || rc != 0) return errno != 0 ? errno : EIO;
  return 0;
}

// Open the output of obs_write: the open status is honoured as by
// open_unit; the lines go to a temporary file that takes the name only when
// complete (out_commit), so a failed write leaves the old file as it was.
std::FILE* open_output(const std::string& name, std::string_view open_status, OutFile& of, int& unit,
                       int& err) {
  err = claim_unit(name, open_status, unit);
  if (err != 0) return nullptr;
  if (out_open(name, {}, of) == OutStatus::ok) {
    unit_connect(unit, name, of.stream);
    return of.stream;
  }
  err = of.error != 0 ? of.error : EIO;
  return nullptr;
}

// Abandon the output after a failure: the temporary file goes.
void discard_output(OutFile& of, int unit) {
  out_discard(of);
  unit_disconnect(unit);
}

// Finish the output; returns 0 or the error number of the failed write,
// flush, close or rename.
int commit_output(OutFile& of, int unit) {
  const OutStatus st = out_commit(of);
  unit_disconnect(unit);
  if (st != OutStatus::ok) return of.error != 0 ? of.error : EIO;
  return 0;
}

bool put_line(std::FILE* f, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fputc('\n', f) != EOF;
}

// The backup copy of the file, replacing name.bak. The lines are copied as
// they are: trimming them would turn a wide record with blank last columns
// into one that reads back narrow.
bool write_backup(const std::string& name, std::string_view open_status, int& status) {
  int in_unit = 0, err = 0;
  std::FILE* in = open_unit(name, open_status, true, in_unit, err);
  if (!in) {
    fail(status, 2, "obs_write (", 2, "): iostat=", err, " Could not open file '", name, "'.");
    add_reason(name, err);
    return false;
  }
  const std::string bak = name + ".bak";
  errno = 0;
  std::FILE* out = std::fopen(bak.c_str(), "w");
  if (!out) {
    const int err_bak = errno;
    fail(status, 3, "obs_write (", 3, "): iostat=", err_bak, " Could not open file '", name, ".bak'.");
    add_reason(bak, err_bak);
    close_unit(in, in_unit);
    return false;
  }
  char buf[8192];
  bool ok = true;
  std::size_t n = 0;
  while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = std::fwrite(buf, 1, n, out) == n;
  const bool read_error = std::ferror(in) != 0;
  close_unit(in, in_unit);
  errno = 0;
  const bool bad = std::ferror(out) != 0;
  const int rc = std::fclose(out);
  if (!ok || bad || rc != 0 || read_error) {
    const int err_bak = errno != 0 ? errno : EIO;
    fail(status, 4, "obs_write (", 4, "): iostat=", err_bak, " Could not write to backup file '", name,
         ".bak'.");
    add_reason(bak, err_bak);
    return false;
  }
  return true;
}

}  // namespace

void obs_wrt_rec(int obs_no, int file_no, std::string& line, int& status, bool hp, bool no_resid) {
  status = 0;
  no_error("obs_wrt_rec");
  check_index(file_no, status, obs_no);
  if (status != 0) return;
  if (obs_no < 1) {
    fail(status, 4, "check_index(", 4, "): File no. ", file_no, ": Requested obs = ", obs_no, " of ",
         num_obs(file_no), " does not exist.");
    return;
  }
  no_error("obs_wrt_rec");
  const ObsRecord& rec = rec_at(file_no, obs_no);
  const bool wide = write_wide(rec.f, hp);
  line = format_record(rec, wide, no_resid);
  line.resize(std::size_t(lentrm(line)));
}

void obs_write(std::string_view name_in, int& status, int file_no, std::string_view open_status,
               bool backup, std::optional<bool> hp_arg) {
  status = 0;
  no_error("obs_write");
  check_index(file_no, status, 1);
  if (status != 0) return;
  no_error("obs_write");
  ObsSlot& sl = slot_at(file_no);
  const bool hp = sl.hp && hp_arg.value_or(true);
  const std::string name = trimmed(name_in);
  if (file_exists(name) && backup && !write_backup(name, open_status, status)) return;
  int unit = 0, err = 0;
  OutFile of;
  std::FILE* out = open_output(name, open_status, of, unit, err);
  if (!out) {
    fail(status, 5, "obs_write (", 5, "): iostat=", err, " Could not open file '", name, "'.");
    // The safe-output routine's own words: a refused output names the input
    // it would replace.
    if (!of.message.empty()) st().msg += "\n " + of.message;
    else add_reason(name, err);
    return;
  }
  auto write_failed = [&](int code) {
    const int err_write = errno != 0 ? errno : EIO;
    fail(status, code, "obs_write (", code, "): iostat=", err_write, " Could not write on file '", name, "'.");
    add_reason(name, err_write);
    discard_output(of, unit);
  };
  obs_sort(status, file_no);
  if (status != 0) {
    discard_output(of, unit);
    return;
  }
  no_error("obs_write");
  errno = 0;
  bool ok = put_line(out, "$ VERSION = 1.1");
  const std::pair<const char*, const ObsText<50>*> head[] = {
      {"$ OBSGEN = ", &sl.obsgen_str}, {"$ CMOD = ", &sl.cmod_str}, {"$ SOLN = ", &sl.cmod_soln}};
  for (const auto& [key, value] : head)
    if (!value->blank()) ok = ok && put_line(out, cat(key, value->trimmed()));
  for (int i = 0; i < sl.num_header; ++i)
    ok = ok && put_line(out, cat("$ ", sl.header_comment[std::size_t(i)].trimmed()));
  if (hp) {
    ok = ok && put_line(out,
                        "!PYYYYMMDD HHMMSS.SSS LLLTTT rrrrrr RRRRRRR SSSSSW DDDDDDDDDDDDD C "
                        "FFFFFFFFFFFFF                            ffffff MMMMMMMMMMMM");
    ok = ok && put_line(out,
                        "!oYYYYMMDD.DDDDDDDDDD LLL cn rrrrrr RRRRRRR RRRRRRR SSSSSWSSSSSW "
                        "FHHMMSS.SSSSSGddmmss.ssssATMMMMMOSSSWrrrrr ffffff*MMMMMMMMMMMM");
  } else {
    ok = ok && put_line(out,
                        "!PYYYYMMDD HHMMSS LLLTTT rrrrrr RRRRRRR SSSSSW DDDDDDDDDDDDD C "
                        "FFFFFFFFFFFFF                    ffffff MMMMMMMMMMMM");
    ok = ok && put_line(out,
                        "!oYYYYMMDD.DDDDDD LLL cn rrrrrr RRRRRR RRRRRR SSSSWSSSSW "
                        "FHHMMSS.SSSGddmmss.ssATMMMMMOSSSWrrrrr ffffff*MMMMMMMMMMMM");
  }
  if (!ok) return write_failed(6);
  const int count = int(sl.obs.size());
  for (int i = 1; i <= count; ++i) {
    const ObsRecord& rec = rec_at(file_no, i);
    const bool wide = write_wide(rec.f, hp);
    std::string line = format_record(rec, wide, false);
    // A wide record keeps its 127 columns, so that it reads back wide.
    line.resize(std::max(std::size_t(lentrm(line)), wide ? std::size_t(kWide) : std::size_t(0)));
    if (!put_line(out, line)) return write_failed(6);
    if (has_location(rec.f.obs_type)) {
      if (!rec.observatory) {
        fail(status, 7, "obs_write (", 7, "): ", " Observatory not allocated for obs_type '",
             rec.f.obs_type, "'. Observation number ", i);
        discard_output(of, unit);
        return;
      }
      const ObservatoryRecord& o = *rec.observatory;
      // "c", system, code, three coordinates, for "S" the delay, the name;
      // every text left-aligned in its columns.
      std::string text = cat("c ", ObsText<3>(o.system).view(), " ", ObsText<3>(o.code).view());
      for (const std::string& c : o.coord_text) text += cat(" ", ObsText<15>(c).view());
      if (rec.f.obs_type == 'S') text += cat(" ", rec.f.opt.ert_delay.view());
      text += cat(" ", o.name);
      if (!put_line(out, std::string_view(text).substr(0, std::size_t(lentrm(text)))))
        return write_failed(8);
    }
    for (const auto& c : rec.comments)
      if (!put_line(out, c.trimmed())) return write_failed(6);
  }
  const int rc = commit_output(of, unit);
  if (rc != 0) {
    fail(status, 6, "obs_write (", 6, "): iostat=", rc, " Could not write on file '", name, "'.");
    // A refusal that is no system error (a private folder that is no longer
    // the run's own) says why in its own words.
    if (of.error == 0 && !of.message.empty())
      st().msg += "\n " + of.message;
    else
      add_reason(name, rc);
    return;
  }
  sl.complete = true;
}
