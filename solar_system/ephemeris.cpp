// ephemeris.cpp - planetary ephemeris: opening, record cache, body states,
// Earth and Moon, constants, and the Chebyshev evaluation shared with the
// small-body ephemeris.
#include "ephemeris.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "constants.hpp"
#include "ephemeris_impl.hpp"
#include "errmsg.hpp"
#include "kesto.hpp"
#include "textfmt.hpp"

// Small-body and set-up parts of the reset (ephemeris_sb.cpp, ephemeris_setup.cpp).
void sbeph_clear();
void open_eph_clear();

namespace {

constexpr const char* kPe = "PE";

// Saved polynomial values of intchb: P(k) at p[k-1], V(k) at v[k-1].
struct ChebyState {
  double p[kChebyMax] = {1.0, 2.0};  // P(2) holds the last Chebyshev time; 2.0 never occurs
  double v[kChebyMax] = {0.0, 1.0};
  int np = 2, nv = 3;                // values already computed
  double twox = 4.0;                 // 2 x
};

PlanetaryEphState s;
EarthMoonState em;
ChebyState cb;

// Text cut or blank-padded to n characters.
std::string padded(std::string_view text, std::size_t n) {
  std::string out(text.substr(0, std::min(text.size(), n)));
  out.resize(n, ' ');
  return out;
}

std::string_view trimmed_view(std::string_view text) {
  return text.substr(0, static_cast<std::size_t>(lentrm(text)));
}

// A Julian date in a field of 24 characters with 16 decimals (1P E24.16).
std::string jd_field(double jd) { return put_exp(24, 16, jd, 0, 1); }

double* slot_ptr(int slot) { return s.cache.data() + static_cast<std::size_t>(slot - 1) * kPeSlotValues; }

void mark_empty(int slot) {
  double* r = slot_ptr(slot);
  r[0] = kEmptyStart;
  r[1] = kEmptyEnd;
}

void read_double(const char* group, const char* item, double& v) {
  int nread = 0;
  bool found = false;
  readrd(kPe, group, item, 1, 1, nread, &v, found);
  if (!found || nread < 1) nnfnd(kPe, group, item, 1);
}

void read_pointers(const char* item, std::array<int, kPeBodies>& table) {
  int nread = 0;
  bool found = false;
  std::int32_t v[kPeBodies] = {};
  readri(kPe, "POINTER", item, 1, kPeBodies, nread, v, found);
  if (!found) nnfnd(kPe, "POINTER", item, 1);
  if (nread < kPeBodies) {
    errabt("PEOPEN", "Planetary ephemeris pointer table " + std::string(item) + " holds " +
                         std::to_string(nread) + " values, 12 expected");
  }
  for (int b = 0; b < kPeBodies; ++b) table[b] = v[b];
}

// The constants as read: a value no real ephemeris holds (pe_constant_fault)
// ends the run, naming the file, the constant and its value.
void check_constants() {
  for (int i = 0; i < s.ncon; ++i) {
    const std::string_view name = trimmed_view(std::string_view(s.con_names[i].data(), 6));
    const double v = s.con_values[i];
    const std::string fault = pe_constant_fault(name, v);
    if (fault.empty()) continue;
    errabt("PECON", "Planetary ephemeris " + s.file + ": constant " + std::string(name) + " is " + free_real(v) +
                        ", " + fault);
  }
}

// The pointer tables as a whole (check_coefficient_layout); the body of
// the nutations has two components.
// record_need := values every data record must hold.
void check_pointers(int record_length) {
  check_coefficient_layout("PEOPEN", "Planetary ephemeris " + s.file, s.coeff_ptr, s.ncoeffs, s.nsets, 2,
                           std::min(record_length, kPeSlotValues), record_length,
                           ", records hold " + std::to_string(record_length) + " values");
  s.record_need = record_length;
}

// Find the cached record holding t1 + t2, reading it when needed; returns the
// record and sets the normalised time.
const double* lookup(double t1, double t2, const char* tag) {
  if (!s.open) errabt(tag, "Planetary ephemeris not opened before use");
  // Pre-filled run of consecutive records.
  const double u = (t1 - (slot_ptr(s.low)[0] - t2)) / s.record_span;
  if (u >= 0 && t1 <= slot_ptr(s.high)[1] - t2) {
    // The end date of the run belongs to its last record.
    const int slot = std::min(s.low + static_cast<int>(u), s.high);
    const double* r = slot_ptr(slot);
    s.tau = (t1 - (r[0] - t2)) / s.record_span;
    return r;
  }
  // The two working slots, current one first.
  for (int slot : {s.current, 3 - s.current}) {
    const double* r = slot_ptr(slot);
    const double tau = (t1 - (r[0] - t2)) / s.record_span;
    if (tau >= 0 && t1 <= r[1] - t2) {
      s.current = slot;
      s.tau = tau;
      return r;
    }
  }
  // Read into the slot loaded longest ago.
  const int slot = s.next;
  pegetr(t1, t2, tag, slot_ptr(slot));
  s.current = slot;
  s.next = 3 - slot;
  const double* r = slot_ptr(slot);
  s.tau = (t1 - (r[0] - t2)) / s.record_span;
  return r;
}

// Evaluate body b (1..12) of a record into out.
inline void body(const double* rec, int b, int code, double* out) {
  intchb(rec + s.coeff_ptr[b - 1] - 1, s.tau, s.span_seconds, s.ncoeffs[b - 1], b == 12 ? 2 : 3,
         s.nsets[b - 1], code, out);
}

}  // namespace

const PlanetaryEphState& pleph_state() { return s; }
const EarthMoonState& earth_moon_state() { return em; }

void pecach(double t1, double t2) {
  s.prefill_t1 = t1;
  s.prefill_t2 = t2;
}

void pegeti(double& start, double& stop) {
  read_double("CONSTANTS", "START-JED", s.start);
  read_double("CONSTANTS", "STOP-JED", s.stop);
  read_double("CONSTANTS", "DAY-SPAN", s.day_span);
  start = s.start;
  stop = s.stop;
}

void peopen(std::string_view file, std::string& id, double& equinox, double& start, double& stop) {
  if (s.open) errabt("PEOPEN", "Planetary ephemeris already open");
  opennf(file, kPe, "READONLY");
  s.file = std::string(file);

  // Identifier, rewritten to DE-0nnn.
  char text[7];
  std::memset(text, ' ', sizeof text);
  int nread = 0;
  bool found = false;
  readrc(kPe, "ID", "FILE-NUMBER", 1, 1, 7, nread, text, found);
  if (!found) nnfnd(kPe, "ID", "FILE-NUMBER", 1);
  int k = text[2] == '-' ? 4 : 3;
  if (text[k - 1] == '0') ++k;
  if (k < 5) {
    text[6] = text[k + 1];
    text[5] = text[k];
    text[4] = text[k - 1];
    text[2] = '-';
    text[3] = '0';
  }
  id.assign(text, 7);

  double eq = kDefaultEquinox;
  readrd(kPe, "ID", "EQUINOX", 1, 1, nread, &eq, found);
  if (!found || nread < 1) eq = kDefaultEquinox;
  if (!equinox_known(eq))
    errabt("PEOPEN", "Planetary ephemeris " + s.file + ": EQUINOX " + free_real(eq) + " " + equinox_expected());
  equinox = eq;

  pegeti(start, stop);
  read_double("CONSTANTS", "RECORD-SPAN", s.record_span);
  if (!(s.day_span > 0) || !(s.record_span > 0) || !std::isfinite(s.day_span) ||
      !std::isfinite(s.record_span) || !(s.stop >= s.start)) {
    errabt("PEOPEN", "Planetary ephemeris spans invalid: DAY-SPAN " + free_real(s.day_span) +
                         ", RECORD-SPAN " + free_real(s.record_span) + ", START-JED " +
                         free_real(s.start) + ", STOP-JED " + free_real(s.stop));
  }
  s.span_seconds = s.record_span * 86400.0;
  // The record holding STOP-JED: the last one of the file.
  const double q = (s.stop - s.start) / s.day_span;
  if (!(q < 2.0e9)) errabt("PEOPEN", "Planetary ephemeris span too long: " + free_real(q) + " records");
  s.last_record = std::max(1, static_cast<int>(std::ceil(q)));

  read_pointers("COEFF-PTR", s.coeff_ptr);
  read_pointers("NCOEFFS", s.ncoeffs);
  read_pointers("NCOEFF-SETS", s.nsets);
  int length = 0;
  readrn(kPe, "COEFFICIENTS", "DATA-RECORD", 1, length, found);
  if (!found) nnfnd(kPe, "COEFFICIENTS", "DATA-RECORD", 1);
  check_pointers(length);

  // Record cache: slots 1 and 2 work, slot 3 onward hold the pre-filled run.
  const bool prefill = s.start <= s.prefill_t1 && s.prefill_t1 <= s.stop;
  s.cache.assign(static_cast<std::size_t>(prefill ? kPeSlots : 3) * kPeSlotValues, 0.0);
  mark_empty(1);
  mark_empty(2);
  mark_empty(3);
  s.current = 1;
  s.next = 1;
  s.low = s.high = 3;
  s.open = true;

  if (!prefill) return;
  double t = s.prefill_t1;
  if (s.prefill_t2 >= s.prefill_t1) {
    for (;;) {
      pegetr(t, 0.0, "PEOPEN", slot_ptr(s.high));
      t += s.record_span;
      if (!(slot_ptr(s.high)[1] < s.prefill_t2) || s.high >= kPeSlots) break;
      ++s.high;
    }
  } else {
    s.low = s.high = kPeSlots;
    for (;;) {
      pegetr(t, 0.0, "PEOPEN", slot_ptr(s.low));
      t -= s.record_span;
      if (!(slot_ptr(s.low)[0] > s.prefill_t2) || s.low <= 3) break;
      --s.low;
    }
  }
}

void pegetr(double t1, double t2, std::string_view tag, double slot[kPeSlotValues]) {
  if (t1 < s.start - t2) {
    errmsg("Requested time too early:" + jd_field(t1 + t2));
    errabt(tag, "Planetary ephemeris start time:" + jd_field(s.start));
  }
  if (t1 > s.stop - t2) {
    errmsg("Requested time too late:" + jd_field(t1 + t2));
    errabt(tag, "Planetary ephemeris stop time:" + jd_field(s.stop));
  }
  const double q = (t1 - (s.start - t2)) / s.day_span;
  int recno = static_cast<int>(q) + 1;
  // STOP-JED itself ends the last record; there is no record after it.
  if (recno > s.last_record) recno = s.last_record;
  int nread = 0;
  bool found = false;
  readrd(kPe, "COEFFICIENTS", "DATA-RECORD", recno, kPeSlotValues, nread, slot, found);
  if (!found) nnfnd(kPe, "COEFFICIENTS", "DATA-RECORD", recno);
  ++s.records_read;
  if (nread < s.record_need) {
    errabt(tag, "Planetary ephemeris record " + std::to_string(recno) + " holds " +
                    std::to_string(nread) + " values, " + std::to_string(s.record_need) +
                    " expected");
  }
  // The record must be the one for its number: its dates bound its interval.
  const double first = s.start + (recno - 1) * s.day_span;
  const double tol = 1e-6 * s.day_span;
  if (!(std::fabs(slot[0] - first) <= tol) || !(std::fabs(slot[1] - (first + s.record_span)) <= tol)) {
    errabt(tag, "Planetary ephemeris record " + std::to_string(recno) + " covers JED " +
                    free_real(slot[0]) + " to " + free_real(slot[1]) + ", expected " +
                    free_real(first) + " to " + free_real(first + s.record_span));
  }
  // A coefficient that is not finite, or so large that the series overflows,
  // would give non-finite states: the record is refused once, here, rather
  // than checked at every evaluation.
  const int bad = first_bad_coefficient(slot + 2, s.record_need - 2);
  if (bad >= 0) {
    const int k = bad + 3;
    errabt(tag, "Planetary ephemeris " + s.file + " record " + std::to_string(recno) + " value " +
                    std::to_string(k) + " is " + free_real(slot[k - 1]) + ", expected a coefficient below " +
                    free_real(kCoefficientLimit) + " in magnitude");
  }
}

bool equinox_known(double jed) { return jed == kJ2000 || jed == kDefaultEquinox; }

std::string equinox_expected() {
  return "is neither J2000 (" + free_real(kJ2000) + ") nor B1950 (" + free_real(kDefaultEquinox) +
         "), the two systems the files hold";
}

namespace {

// A mass of at most max (in unit) may stand: positive, normal, and no heavier
// than the Sun. Empty when it may; else what was expected.
std::string mass_fault(double gm, double max, const char* unit) {
  if (gm >= std::numeric_limits<double>::min() && gm <= max) return {};
  return "expected a mass above the subnormal numbers and no greater than the Sun's, at most " + free_real(max) +
         " " + unit;
}

// A planetary file's mass: GMx, GMB, GMS, or an asteroid's MA and four
// digits (MA0001); MAD1 to MAD3 are densities.
bool names_a_mass(std::string_view name) {
  if (name.substr(0, 2) == "GM") return true;
  if (name.size() != 6 || name.substr(0, 2) != "MA") return false;
  return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string pe_constant_fault(std::string_view name, double v) {
  if (names_a_mass(name)) return mass_fault(v, kGmMaxAu, "au^3/day^2");
  if (name == "AU") {
    if (v >= kAuLowKm && v <= kAuHighKm) return {};
    return "expected an astronomical unit of " + free_real(kAuLowKm) + " to " + free_real(kAuHighKm) + " km";
  }
  if (name == "BETA" || name == "GAMMA") {
    if (v >= kPpnLow && v <= kPpnHigh) return {};
    return "expected " + free_real(kPpnLow) + " to " + free_real(kPpnHigh);
  }
  if (name == "EMRAT") {
    if (v >= kEmratLow && v <= kEmratHigh) return {};
    return "expected an Earth/Moon mass ratio of " + free_real(kEmratLow) + " to " + free_real(kEmratHigh);
  }
  if (name == "CLIGHT") {
    if (std::fabs(v / kSpeedOfLightKms - 1.0) <= kSpeedOfLightTolerance) return {};
    return "expected the speed of light, " + free_real(kSpeedOfLightKms) + " km/s within " +
           free_real(kSpeedOfLightTolerance) + " of it";
  }
  if (std::isfinite(v)) return {};
  return "expected a finite value";
}

std::string sb_mass_fault(double gm) { return mass_fault(gm, kGmMaxKm, "km^3/s^2"); }

int first_bad_coefficient(const double* v, int n) {
  // Bad: a magnitude of at least 2^512 (exponent field 0x5ff or more, which
  // takes in infinities and NaN), found branch-free by the carry that the
  // magnitude's bits plus 0x2010... then make into the sign bit.
  constexpr std::uint64_t kMagnitude = 0x7fffffffffffffffULL, kCarry = 0x2010000000000000ULL;
  std::uint64_t any = 0;
  for (int i = 0; i < n; ++i) {
    std::uint64_t u;
    std::memcpy(&u, v + i, sizeof u);
    any |= (u & kMagnitude) + kCarry;
  }
  if ((any >> 63) == 0) return -1;
  for (int i = 0; i < n; ++i) {
    if (!(std::fabs(v[i]) < kCoefficientLimit)) return i;
  }
  return -1;
}

void pstath(double t1, double t2, const int codes[10], double states[10][6]) {
  const double* rec = lookup(t1, t2, "PSTATH");
  int m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, codes[i]);
  double sun[6];
  if (m >= 1) body(rec, 11, m, sun);
  for (int i = 0; i < 9; ++i) {
    const int c = std::min(codes[i], 2);
    if (c < 1) continue;
    body(rec, i + 1, c, states[i]);
    for (int j = 0; j < 3 * c; ++j) states[i][j] -= sun[j];
  }
  if (codes[9] >= 1) body(rec, 10, codes[9], states[9]);
}

void pstatb(double t1, double t2, const int codes[11], double states[11][6]) {
  const double* rec = lookup(t1, t2, "PSTATB");
  if (codes[0] >= 1) body(rec, 11, codes[0], states[0]);
  for (int i = 1; i <= 10; ++i) {
    if (codes[i] >= 1) body(rec, i, codes[i], states[i]);
  }
}

void penut(double t1, double t2, int code, double nut[4]) {
  const double* rec = lookup(t1, t2, "PENUT");
  body(rec, 12, code, nut);
}

void pecon(std::span<const std::string> names, std::span<double> values) {
  if (!s.open) errabt("PECON", "Planetary ephemeris not opened before use");
  if (s.ncon < 1) {
    char text[kPeMaxConstants * 6];
    int nnames = 0, nvalues = 0;
    bool found = false;
    readrc(kPe, "CONSTANTS", "WQLMB-NAMES", 1, kPeMaxConstants, 6, nnames, text, found);
    if (!found) nnfnd(kPe, "CONSTANTS", "WQLMB-NAMES", 1);
    readrd(kPe, "CONSTANTS", "WQLMB-VALUES", 1, kPeMaxConstants, nvalues, s.con_values.data(), found);
    if (!found) nnfnd(kPe, "CONSTANTS", "WQLMB-VALUES", 1);
    s.ncon = std::min(nnames, nvalues);
    for (int i = 0; i < s.ncon; ++i) std::memcpy(s.con_names[i].data(), text + 6 * i, 6);
    check_constants();
  }
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    const std::string_view key = trimmed_view(names[i]);
    if (key == "PESTRT") {
      values[i] = s.start;
      continue;
    }
    if (key == "PESTOP") {
      values[i] = s.stop;
      continue;
    }
    int hit = -1;
    for (int k = 0; k < s.ncon && hit < 0; ++k) {
      if (trimmed_view(std::string_view(s.con_names[k].data(), 6)) == key) hit = k;
    }
    if (hit < 0) errabt("PECON", "Unrecognized name: " + padded(names[i], 12));
    values[i] = s.con_values[hit];
  }
}

double pecon(std::string_view name) {
  const std::string names[1] = {std::string(name)};
  double v = 0;
  pecon(names, std::span<double>(&v, 1));
  return v;
}

void earth(double t1, double t2, double pv[6]) {
  if (!em.ready) {
    em.au = pecon("AU");
    em.au_per_day = em.au / 86400.0;
    em.emrat1 = pecon("EMRAT") + 1.0;
    em.ready = true;
  }
  static constexpr int codes[11] = {2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 2};
  pstatb(t1, t2, codes, em.states);
  const double* sun = em.states[0];
  const double* emb = em.states[3];
  const double* mn = em.states[10];
  for (int j = 0; j < 3; ++j) {
    pv[j] = ((emb[j] - sun[j]) - mn[j] / em.emrat1) / em.au;
    pv[j + 3] = ((emb[j + 3] - sun[j + 3]) - mn[j + 3] / em.emrat1) / em.au_per_day;
  }
}

void moon(double pv[6]) {
  for (int j = 0; j < 3; ++j) {
    pv[j] = em.states[10][j] / em.au;
    pv[j + 3] = em.states[10][j + 3] / em.au_per_day;
  }
}

void intchb(const double* coef, double tau, double span_sec, int ncf, int ncm, int na, int code,
            double* out) {
  // Sub-interval l (from 1) and the Chebyshev time x in [-1, 1] inside it.
  const double sub = tau * na;
  int l = static_cast<int>(sub) + 1;
  double x = 2.0 * (sub - static_cast<int>(sub)) - 1.0;
  if (l > na) {
    l = na;
    x += 2.0;
  }
  if (x != cb.p[1]) {
    cb.np = 2;
    cb.nv = 3;
    cb.p[1] = x;
    cb.twox = x + x;
    cb.v[2] = cb.twox + cb.twox;
  }
  for (int k = cb.np; k < ncf; ++k) cb.p[k] = cb.twox * cb.p[k - 1] - cb.p[k - 2];
  if (ncf > cb.np) cb.np = ncf;
  const double* c = coef + static_cast<std::ptrdiff_t>(l - 1) * ncf * ncm;
  for (int i = 0; i < ncm; ++i) {
    const double* ci = c + i * ncf;
    double sum = 0.0;
    for (int k = ncf - 1; k >= 0; --k) sum += cb.p[k] * ci[k];
    out[i] = sum;
  }
  if (code < 2) return;
  for (int k = cb.nv; k < ncf; ++k) {
    cb.v[k] = cb.twox * cb.v[k - 1] + cb.p[k - 1] + cb.p[k - 1] - cb.v[k - 2];
  }
  if (ncf > cb.nv) cb.nv = ncf;
  const double scale = 2.0 * na / span_sec;
  for (int i = 0; i < ncm; ++i) {
    const double* ci = c + i * ncf;
    double sum = 0.0;
    for (int k = ncf - 1; k >= 1; --k) sum += cb.v[k] * ci[k];
    out[ncm + i] = sum * scale;
  }
}

void nnfnd(std::string_view iname, std::string_view group, std::string_view item, int recno) {
  errmsg("KESTO record not found on file " + padded(iname, 9));
  errabt("NNFND", "GROUP= " + padded(group, 12) + "  ITEM= " + padded(item, 12) +
                      "  RECNO= " + std::to_string(recno));
}

void ephemeris_reset() {
  if (s.open && kesto_phys_info(kPe).unit != 0) closnf(kPe);
  s = PlanetaryEphState{};
  em = EarthMoonState{};
  cb = ChebyState{};
  sbeph_clear();
  open_eph_clear();
}

void check_coefficient_layout(const char* tag, const std::string& file, std::span<const int> ptr,
                              std::span<const int> ncf, std::span<const int> na, int last_components, int room,
                              int length, const std::string& length_text) {
  const int n = static_cast<int>(ptr.size());
  long long next = 3;  // value where the next body's coefficients must start
  for (int k = 1; k <= n; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    const int components = k == n ? last_components : 3;
    const std::string body = file + " body " + std::to_string(k);
    if (ptr[i] < 3 || ncf[i] < 1 || na[i] < 1) {
      errabt(tag, body + ": invalid pointers " + std::to_string(ptr[i]) + " " + std::to_string(ncf[i]) + " " +
                      std::to_string(na[i]));
    }
    if (ncf[i] > kChebyMax) {
      errabt(tag, body + ": " + std::to_string(ncf[i]) + " coefficients, at most " + std::to_string(kChebyMax) +
                      " allowed");
    }
    const long long last = ptr[i] - 1LL + static_cast<long long>(ncf[i]) * components * na[i];
    if (last > room) {
      errabt(tag, body + ": coefficients " + std::to_string(ptr[i]) + "-" + std::to_string(last) +
                      " do not fit records of " + std::to_string(room) + " values");
    }
    if (ptr[i] != next) {
      const std::string after =
          k == 1 ? " (the first value after the two dates)"
                 : " from body " + std::to_string(k - 1) + " (COEFF-PTR " + std::to_string(ptr[i - 1]) +
                       ", NCOEFFS " + std::to_string(ncf[i - 1]) + ", NCOEFF-SETS " + std::to_string(na[i - 1]) +
                       ")";
      errabt(tag, body + ": COEFF-PTR " + std::to_string(ptr[i]) + ", expected " + std::to_string(next) + after);
    }
    next = last + 1;
  }
  // The last body ends the record: values after it would be read by no one.
  if (next - 1 != length) {
    errabt(tag, file + ": bodies 1 to " + std::to_string(n) + " end at value " + std::to_string(next - 1) +
                    length_text);
  }
}
