// ephemeris_sb.cpp - small-body ephemeris: opening and checking the file,
// heliocentric states through a three-record ring, masses, radii and the
// perturber selection by name.
#include <cmath>
#include <cstring>
#include <string>

#include "ephemeris.hpp"
#include "ephemeris_impl.hpp"
#include "errmsg.hpp"
#include "kesto.hpp"
#include "textfmt.hpp"

void sbeph_clear();

namespace {

constexpr const char* kSbf = "SBF";
constexpr int kMessageLength = 80;

// The module's single state, handed out read-only by sbeph_state; sbopen fills it and sets open
// only after every check has passed, so the other routines see either a fully checked file or
// none.
SmallBodyEphState s;

// Cuts text to n characters, then blank-pads it to exactly n; for example "GM" with n = 4 gives
// "GM  ".
std::string padded(std::string_view text, std::size_t n) {
  std::string out(text.substr(0, std::min(text.size(), n)));
  out.resize(n, ' ');
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  cucase(out);
  return out;
}

// Every public routine except sbopen calls this first, because the tables and the cache mean
// nothing until sbopen has completed.
void need_open(const char* tag) {
  if (!s.open) errabt(tag, "Small Body ephemeris not opened before use");
}

// One value of record recno.
void read_int(const char* group, const char* item, int recno, int& v) {
  std::int32_t x = 0;
  int nread = 0;
  bool found = false;
  readri(kSbf, group, item, recno, 1, nread, &x, found);
  if (!found || nread < 1) nnfnd(kSbf, group, item, recno);
  v = x;
}

void read_double(const char* group, const char* item, int recno, double& v) {
  int nread = 0;
  bool found = false;
  readrd(kSbf, group, item, recno, 1, nread, &v, found);
  if (!found || nread < 1) nnfnd(kSbf, group, item, recno);
}

// A per-body table: one record of N values (layout version 1 and the pointer
// tables) or one record per body.
void table_short(const char* item, int nread, int want) {
  errabt("SBOPEN", "Small body file table " + std::string(item) + " holds " + std::to_string(nread) +
                       " values, " + std::to_string(want) + " expected");
}

// per_body reads record k for body k; otherwise one record of N values goes into a 128-entry
// buffer, which is enough because sbopen has already refused N above kSbMaxBodies.
void read_int_table(const char* group, const char* item, bool per_body, int* out) {
  if (per_body) {
    for (int k = 1; k <= s.n; ++k) read_int(group, item, k, out[k - 1]);
    return;
  }
  std::int32_t v[kSbMaxBodies] = {};
  int nread = 0;
  bool found = false;
  readri(kSbf, group, item, 1, s.n, nread, v, found);
  if (!found) nnfnd(kSbf, group, item, 1);
  if (nread < s.n) table_short(item, nread, s.n);
  for (int k = 0; k < s.n; ++k) out[k] = v[k];
}

// The single-record form reads straight into out, so out must have room for N values.
void read_double_table(const char* group, const char* item, bool per_body, double* out) {
  if (per_body) {
    for (int k = 1; k <= s.n; ++k) read_double(group, item, k, out[k - 1]);
    return;
  }
  int nread = 0;
  bool found = false;
  readrd(kSbf, group, item, 1, s.n, nread, out, found);
  if (!found) nnfnd(kSbf, group, item, 1);
  if (nread < s.n) table_short(item, nread, s.n);
}

// The pointer tables as a whole (check_coefficient_layout), over the
// BUFFER-SIZE values of a record.
void check_pointers() {
  // A record must hold at least its two dates, and this is tested before the layout check. Room
  // and length are both BUFFER-SIZE, so the last body must end exactly on the record's last value.
  if (s.buffer_size < 2) {
    errabt("SBOPEN", "Data records too short in small body file:" + put_int(10, s.buffer_size));
  }
  const auto n = static_cast<std::size_t>(s.n);
  check_coefficient_layout("SBOPEN", "Small body ephemeris " + s.file, std::span(s.coeff_ptr).first(n),
                           std::span(s.ncoeffs).first(n), std::span(s.nsets).first(n), 3, s.buffer_size,
                           s.buffer_size, ", BUFFER-SIZE " + std::to_string(s.buffer_size));
}

// Range message: text, T, text, limit, each number at 14 significant digits.
[[noreturn]] void range_abort(const char* what, double t, const char* limit_text, double limit) {
  // The 80-character buffer is reset first so that the text of an earlier message cannot show
  // through.
  s.message.assign(kMessageLength, ' ');
  int pos = 0;
  fmtstr(what, s.message, pos);
  fmtdps(t, 14, s.message, pos);
  fmtstr(limit_text, s.message, pos);
  fmtdps(limit, 14, s.message, pos);
  errabt("SBHPV", s.message);
}

double* slot_ptr(int slot) {
  // Slot 1..3 begins (slot - 1) x BUFFER-SIZE values into the cache; with BUFFER-SIZE 500, slot 3
  // begins at value 1000.
  return s.cache.data() + static_cast<std::size_t>(slot - 1) * static_cast<std::size_t>(s.buffer_size);
}

}  // namespace

const SmallBodyEphState& sbeph_state() { return s; }

void sbeph_clear() {
  // The file is closed only when it is marked open and KESTO still reports a unit for it; the
  // whole state is then rebuilt from its defaults.
  if (s.open && kesto_phys_info(kSbf).unit != 0) closnf(kSbf);
  s = SmallBodyEphState{};
}

void sbopen(std::string_view file, std::string& id, double& equinox, double& start, double& stop,
            int& n) {
  opennf(file, kSbf, "READONLY");
  s.file = std::string(file);

  char name[80];
  int nread = 0;
  bool found = false;
  readrc(kSbf, "ID", "FILE-NAME", 1, 1, 80, nread, name, found);
  if (!found) nnfnd(kSbf, "ID", "FILE-NAME", 1);
  // FILE-NAME must match exactly over all 80 characters, blank padding included.
  if (std::string_view(name, 80) != padded("SMALL BODY EPHEMERIS FILE", 80)) {
    errabt("SBOPEN", "Invalid Small Body Ephemeris File");
  }

  std::int32_t version = 1;
  readri(kSbf, "ID", "VERSION", 1, 1, nread, &version, found);
  // A file without VERSION, or one that reads no value for it, is taken as layout version 1.
  if (!found || nread < 1) version = 1;
  s.version = version;
  char fid[12];
  readrc(kSbf, "ID", "FILE-ID", 1, 1, 12, nread, fid, found);
  if (!found) nnfnd(kSbf, "ID", "FILE-ID", 1);
  id.assign(fid, 12);
  read_double("ID", "EQUINOX", 1, equinox);
  if (!equinox_known(equinox))
    errabt("SBOPEN", "Small body ephemeris " + s.file + ": EQUINOX " + free_real(equinox) + " " + equinox_expected());

  // Number of bodies: at least one in either layout.
  if (s.version < 2) {
    read_int("CONSTANTS", "NBODIES", 1, s.n);
    if (s.n < 1) errabt("SBOPEN", "No bodies in small body file");
  } else {
    read_int("CONSTANTS", "NCOMBINED", 1, s.n);
    if (s.n < 1) errabt("SBOPEN", "No \"combined record\" bodies in small body file");
  }
  // This is checked before any table is read, because every per-body array holds kSbMaxBodies
  // entries.
  if (s.n > kSbMaxBodies) errabt("SBOPEN", "Too many bodies in small body file:" + put_int(10, s.n));

  read_double("CONSTANTS", "START-JED", 1, s.start);
  read_double("CONSTANTS", "STOP-JED", 1, s.stop);
  read_double("CONSTANTS", "RECORD-SPAN", 1, s.record_span);
  // The comparisons are negated so that NaN fails as well. The limit of 2e9 records keeps the
  // record number that sbhpv forms with static_cast<int> inside int range.
  if (!(s.record_span > 0) || !std::isfinite(s.record_span) || !(s.stop >= s.start) ||
      !((s.stop - s.start) / s.record_span < 2.0e9)) {
    errabt("SBOPEN", "Small body file spans invalid: RECORD-SPAN " + free_real(s.record_span) +
                         ", START-JED " + free_real(s.start) + ", STOP-JED " + free_real(s.stop));
  }
  s.span_seconds = s.record_span * 86400.0;
  read_int_table("POINTER", "COEFF-PTR", false, s.coeff_ptr.data());
  read_int_table("POINTER", "NCOEFF-SETS", false, s.nsets.data());
  read_int("CONSTANTS", "BUFFER-SIZE", 1, s.buffer_size);
  // NCOEFFS is per body only in version 2; COEFF-PTR and NCOEFF-SETS are always one record of N
  // values.
  read_int_table("POINTER", "NCOEFFS", s.version >= 2, s.ncoeffs.data());
  // This is tested before check_pointers and before the cache is sized, because a slot holds at
  // most kSbSlotValues values.
  if (s.buffer_size > kSbSlotValues) {
    errabt("SBOPEN", "Data records too long in small body file:" + put_int(10, s.buffer_size));
  }
  check_pointers();

  char text[kSbNameLength];
  for (int k = 1; k <= s.n; ++k) {
    readrc(kSbf, "SMALL_BODY", "OBJ-NAME", k, 1, kSbNameLength, nread, text, found);
    if (!found) nnfnd(kSbf, "SMALL_BODY", "OBJ-NAME", k);
    s.names[k - 1].assign(text, kSbNameLength);
  }
  read_double_table("SMALL_BODY", "GM", s.version >= 2, s.gm.data());
  read_double_table("SMALL_BODY", "RADIUS", s.version >= 2, s.radius.data());
  // A mass no body has (sb_mass_fault), or a radius below zero, ends the
  // run naming the file, the body and the value (a zero radius stands for
  // one not known).
  for (int k = 0; k < s.n; ++k) {
    const std::string body = s.names[k].substr(0, static_cast<std::size_t>(lentrm(s.names[k])));
    // GM 0 (either sign) is the file's mark of a mass not known.
    if (s.gm[k] == 0.0) errabt("SBOPEN", "Small body ephemeris " + s.file + ": GM undefined for " + body);
    if (const std::string fault = sb_mass_fault(s.gm[k]); !fault.empty())
      errabt("SBOPEN", "Small body ephemeris " + s.file + ": GM of " + body + " is " + free_real(s.gm[k]) +
                           " km^3/s^2, " + fault);
    // Written negated so that a NaN radius is refused as well.
    if (!(std::isfinite(s.radius[k]) && s.radius[k] >= 0))
      errabt("SBOPEN", "Small body ephemeris " + s.file + ": RADIUS of " + body + " is " + free_real(s.radius[k]) +
                           " km, expected a finite radius, not negative");
  }

  // An empty slot has a start of 1e30 and an end of -1e30, so r[0] <= t <= r[1] can never hold for
  // it.
  s.cache.assign(3 * static_cast<std::size_t>(s.buffer_size), 0.0);
  for (int slot = 1; slot <= 3; ++slot) {
    slot_ptr(slot)[0] = kEmptyStart;
    slot_ptr(slot)[1] = kEmptyEnd;
  }
  s.current = 1;
  s.message.assign(kMessageLength, ' ');
  s.open = true;
  start = s.start;
  stop = s.stop;
  n = s.n;
}

void sbhpv(double t1, double t2, const int* codes, double* states) {
  need_open("SBHPV");
  const double t = t1 + t2;
  int slot = 0;
  // The search starts at the slot used last and goes round the ring; with current 2 the order is
  // 2, 3, 1.
  for (int i = 0, c = s.current; i < 3; ++i, c = c % 3 + 1) {
    const double* r = slot_ptr(c);
    if (r[0] <= t && t <= r[1]) {
      slot = c;
      break;
    }
  }
  // The range is tested only on a miss; a time that lies inside a cached record needs no test.
  if (slot == 0) {
    if (t < s.start) range_abort("Requested time too early: ", t, "; ephemeris start time: ", s.start);
    if (t > s.stop) range_abort("Requested time too late: ", t, "; ephemeris stop time: ", s.stop);
    // A new record replaces the slot after the current one, so the two records used most recently
    // survive.
    slot = s.current % 3 + 1;
    const double q = (t - s.start) / s.record_span;
    int recno = static_cast<int>(q) + 1;
    // STOP-JED ends the last record: there is no record after it.
    if (t == s.stop && recno > 1 && q == std::floor(q)) recno = static_cast<int>(q);
    double* r = slot_ptr(slot);
    int nread = 0;
    bool found = false;
    readrd(kSbf, "COEFFICIENTS", "DATA-RECORD", recno, s.buffer_size, nread, r, found);
    if (!found) nnfnd(kSbf, "COEFFICIENTS", "DATA-RECORD", recno);
    ++s.records_read;
    if (nread < s.buffer_size) {
      // The slot's dates are cleared before the abort so the partly read record can never match a
      // time.
      r[0] = kEmptyStart;
      r[1] = kEmptyEnd;
      errabt("SBHPV", "Small body record " + std::to_string(recno) + " holds " +
                          std::to_string(nread) + " values, " + std::to_string(s.buffer_size) +
                          " expected");
    }
    const double first = s.start + (recno - 1) * s.record_span;
    // Dates may differ from the expected ones by at most 1e-6 of the record span: 8e-6 days for an
    // 8-day span. The negated comparison also refuses a NaN date.
    const double tol = 1e-6 * s.record_span;
    if (!(std::fabs(r[0] - first) <= tol) || !(std::fabs(r[1] - (first + s.record_span)) <= tol)) {
      errabt("SBHPV", "Small body record " + std::to_string(recno) + " covers JED " +
                          free_real(r[0]) + " to " + free_real(r[1]) + ", expected " +
                          free_real(first) + " to " + free_real(first + s.record_span));
    }
    // Every body's coefficients must be finite and below kCoefficientLimit in
    // magnitude; checked once per record read, not at every evaluation.
    for (int k = 0; k < s.n; ++k) {
      const int from = s.coeff_ptr[k];
      // A body occupies 3 components x NCOEFFS x NCOEFF-SETS values, starting at its COEFF-PTR,
      // which counts from 1.
      const int bad = first_bad_coefficient(r + from - 1, 3 * s.ncoeffs[k] * s.nsets[k]);
      if (bad < 0) continue;
      // bad counts from 0 after the body's first value, so from + bad is the value's position
      // counting from 1.
      const int j = from + bad;
      const double value = r[j - 1];
      r[0] = kEmptyStart;
      r[1] = kEmptyEnd;
      errabt("SBHPV", "Small body ephemeris " + s.file + " record " + std::to_string(recno) + " value " +
                          std::to_string(j) + " (body " + std::to_string(k + 1) + ") is " + free_real(value) +
                          ", expected a coefficient below " + free_real(kCoefficientLimit) + " in magnitude");
    }
  }
  s.current = slot;
  const double* r = slot_ptr(slot);
  // tau runs from 0 to 1 across the record. Subtracting t2 from the record start before t1 keeps
  // the small part of the time from being added to the large part.
  const double tau = (t1 - (r[0] - t2)) / s.record_span;
  for (int k = 0; k < s.n; ++k) {
    // Codes below 1 leave the body's six-value slot of states untouched.
    if (codes[k] < 1) continue;
    intchb(r + s.coeff_ptr[k] - 1, tau, s.span_seconds, s.ncoeffs[k], 3, s.nsets[k], codes[k],
           states + 6 * k);
  }
}

void sbcon(std::string_view name, int index, double* values) {
  need_open("SBCON");
  // Index 0 is allowed and means all N bodies.
  if (index > s.n || index < 0) errabt("SBCON", "Invalid body index:" + put_int(10, index));
  // Pads the name to at least 2 characters, used only in the refusal message.
  const std::string key = padded(name, std::max<std::size_t>(name.size(), 2));
  const double* table = nullptr;
  // Only the first two characters must match and the rest must be blank, so "GM  " is accepted and
  // "GMX" is refused.
  if (lentrm(name) == 2 && name.substr(0, 2) == "GM") {
    table = s.gm.data();
  } else if (lentrm(name) == 2 && name.substr(0, 2) == "RD") {
    table = s.radius.data();
  } else {
    errabt("SBCON", "Unrecognized name: " + key);
  }
  if (index >= 1) {
    values[0] = table[index - 1];
  } else {
    for (int k = 0; k < s.n; ++k) values[k] = table[k];
  }
}

int sbsize() {
  need_open("SBSIZE");
  return s.n;
}

void sbfind(std::span<const std::string> names, int count, int* flags) {
  need_open("SBSIZE");
  // Flags are cleared first; a name given twice sets the same flag again, and bodies not named
  // stay 0.
  for (int k = 0; k < s.n; ++k) flags[k] = 0;
  std::array<std::string, kSbMaxBodies> stored;
  // Upper-cased once per call. Every stored name is 56 characters, so st[1] always exists.
  for (int k = 0; k < s.n; ++k) stored[k] = upper(s.names[k]);
  const int m = std::min<int>(count, static_cast<int>(names.size()));
  for (int i = 0; i < m; ++i) {
    if (lentrm(names[i]) == 0) continue;
    const std::string key = padded(upper(names[i]), kSbNameLength);
    int hit = -1;
    for (int k = 0; k < s.n && hit < 0; ++k) {
      const std::string& st = stored[k];
      // A key with "/" as its second character, or a stored name without one, is compared in full;
      // otherwise the stored name is compared from its third character, so "X/NAME" matches the
      // key "NAME".
      if (key[1] != '/' && st[1] == '/') {
        // A key without a one-letter-and-slash prefix matches the name after it.
        if (key == padded(std::string_view(st).substr(2), kSbNameLength)) hit = k;
      } else if (key == st) {
        hit = k;
      }
    }
    if (hit < 0) {
      // The message shows at most 47 characters of the name as the caller gave it, not
      // upper-cased.
      errabt("SBFIND", "Requested designation not found: " +
                           std::string(std::string_view(names[i]).substr(0, std::min<std::size_t>(names[i].size(), 47))));
    }
    flags[hit] = 1;
  }
}

void sbget(const int* flags, int& count, std::span<std::string> names) {
  need_open("SBSIZE");
  count = 0;
  for (int k = 0; k < s.n; ++k) {
    if (flags[k] <= 0) continue;
    // count includes every flagged body, even when names has fewer entries than that.
    if (static_cast<std::size_t>(count) < names.size()) {
      std::string& out = names[count];
      // Each entry keeps its own length, so the caller decides the width of the names.
      out = padded(s.names[k], out.size());
    }
    ++count;
  }
}

void sbonam(int index, std::string& name) {
  need_open("SBSIZE");
  if (index < 1 || index > s.n) {
    // An index outside 1..N gives blanks at the length name already has.
    name.assign(name.size(), ' ');
    return;
  }
  name = padded(s.names[index - 1], name.size());
}
