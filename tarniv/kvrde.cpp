// kvrde.cpp - the DE405 planetary ephemeris reader of tarniv.
#include "kvrde.hpp"

#include <algorithm>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "constants.hpp"

namespace tarniv {

namespace {

KvrdeState s;
std::string message;

// Header field offsets in record 1, bytes.
constexpr long kOffTitles = 0;       // 3 x 84 characters
constexpr long kOffNames = 252;      // 400 x 6 characters
constexpr long kOffSpan = 2652;      // 3 doubles
constexpr long kOffNcon = 2676;      // int32
constexpr long kOffAu = 2680;        // double
constexpr long kOffEmrat = 2688;     // double
constexpr long kOffIpt = 2696;       // 36 int32
constexpr long kOffNumde = 2840;     // int32
constexpr long kOffLpt = 2844;       // 3 int32

// The file is big-endian whatever the host.
double get_double(const unsigned char* p) {
  std::uint64_t u = 0;
  std::memcpy(&u, p, 8);
  if constexpr (std::endian::native == std::endian::little) u = __builtin_bswap64(u);
  double d = 0.0;
  std::memcpy(&d, &u, 8);
  return d;
}

std::int32_t get_int(const unsigned char* p) {
  std::uint32_t u = 0;
  std::memcpy(&u, p, 4);
  if constexpr (std::endian::native == std::endian::little) u = __builtin_bswap32(u);
  std::int32_t i = 0;
  std::memcpy(&i, &u, 4);
  return i;
}

// Reads file record n (from 1) into bytes; false when it is not all there.
bool read_record(std::FILE* fp, long n, std::vector<unsigned char>& bytes) {
  bytes.resize(kKvrdeRecordBytes);
  if (std::fseek(fp, (n - 1) * kKvrdeRecordBytes, SEEK_SET) != 0) return false;
  return std::fread(bytes.data(), 1, bytes.size(), fp) == bytes.size();
}

// The shortest text that reads back as x: a value just outside a band never
// prints as the band's end.
std::string num(double x) {
  char b[40];
  const auto r = std::to_chars(b, b + sizeof b, x);
  return std::string(b, r.ptr);
}

KvrdeOpen refuse(KvrdeOpen why, const std::string& name, const std::string& text) {
  message = "DE405 file " + name + ": " + text;
  if (s.fp) std::fclose(s.fp);
  s = KvrdeState{};
  return why;
}

// Checks one pointer triple; ncm components. Returns "" or what is wrong.
std::string check_group(const char* what, const int p[3], int ncm, bool required, long& last) {
  if (p[1] == 0 || p[2] == 0) {
    if (required) return std::string(what) + " has no coefficients";
    return "";
  }
  if (p[0] < 3 || p[1] < 1 || p[1] > kKvrdeMaxTerms || p[2] < 1 || p[2] > kKvrdeCoeffs)
    return std::string(what) + " pointers (" + std::to_string(p[0]) + ", " + std::to_string(p[1]) +
           ", " + std::to_string(p[2]) + ") are out of range (first at least 3, 1 to " +
           std::to_string(kKvrdeMaxTerms) + " terms)";
  const long end = p[0] + static_cast<long>(ncm) * p[1] * p[2] - 1;
  if (end > last) last = end;
  return "";
}

// Magnitude (2^512) from which a coefficient is refused: no position in km or
// angle in radians comes near it, and the Chebyshev sums of larger values overflow.
constexpr double kCoefficientLimit = 0x1p512;

// True when every value is below kCoefficientLimit in magnitude (so finite): an
// exponent field of 0x5ff or more makes the magnitude's bits plus 0x2010...
// carry into the sign bit. Branch-free, so that a whole record costs little.
bool all_coefficients(const double* v, int n) {
  constexpr std::uint64_t kMagnitude = 0x7fffffffffffffffULL, kCarry = 0x2010000000000000ULL;
  std::uint64_t any = 0;
  for (int i = 0; i < n; ++i) {
    std::uint64_t u;
    std::memcpy(&u, v + i, sizeof u);
    any |= (u & kMagnitude) + kCarry;
  }
  return (any >> 63) == 0;
}

// A group is on the file when it has both coefficients and sub-intervals, as
// the header check has it; only such a group was checked.
bool present(const int p[3]) { return p[1] != 0 && p[2] != 0; }

void clear_states() {
  std::memset(s.kvr_pv, 0, sizeof s.kvr_pv);
  std::memset(s.pvsun, 0, sizeof s.pvsun);
  std::memset(s.nut, 0, sizeof s.nut);
  std::memset(s.lib, 0, sizeof s.lib);
}

// Splits x into a whole part and a fraction in [0, 1).
void split(double x, double& whole, double& frac) {
  whole = std::trunc(x);
  frac = x - whole;
  if (x >= 0.0 || frac == 0.0) return;
  whole -= 1.0;
  frac += 1.0;
}

}  // namespace

KvrdeOpen kvrde_init(const std::string& name, int& record_size, int unit, bool km, bool barycentric) {
  if (s.open) {
    message = "DE405 file " + name + ": the reader is already open on " + s.file;
    return KvrdeOpen::already_open;
  }
  if (record_size != kKvrdeRecordBytes)
    return refuse(KvrdeOpen::bad_record_size, name,
                  "record size " + std::to_string(record_size) + " bytes asked, the file has " +
                      std::to_string(kKvrdeRecordBytes) + "-byte records");
  s = KvrdeState{};
  s.fp = std::fopen(name.c_str(), "rb");
  if (!s.fp) return refuse(KvrdeOpen::cannot_open, name, "cannot be opened");
  std::vector<unsigned char> h, c;
  if (!read_record(s.fp, 1, h) || !read_record(s.fp, 2, c))
    return refuse(KvrdeOpen::short_file, name, "shorter than its two header records");

  for (int i = 0; i < 3; ++i) s.title[i].assign(reinterpret_cast<const char*>(&h[kOffTitles + 84 * i]), 84);
  s.cnam.resize(400);
  for (int i = 0; i < 400; ++i) s.cnam[i].assign(reinterpret_cast<const char*>(&h[kOffNames + 6 * i]), 6);
  for (int i = 0; i < 3; ++i) s.ss[i] = get_double(&h[kOffSpan + 8 * i]);
  s.ncon = get_int(&h[kOffNcon]);
  s.au = get_double(&h[kOffAu]);
  s.emrat = get_double(&h[kOffEmrat]);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 3; ++j) s.ipt[i][j] = get_int(&h[kOffIpt + 4 * (3 * i + j)]);
  s.numde = get_int(&h[kOffNumde]);
  for (int j = 0; j < 3; ++j) s.lpt[j] = get_int(&h[kOffLpt + 4 * j]);
  for (int i = 0; i < 400; ++i) s.cval[i] = get_double(&c[8 * i]);

  // The header must describe a file this reader can interpolate safely.
  if (!(s.au >= kAuMinKm && s.au <= kAuMaxKm))
    return refuse(KvrdeOpen::bad_header, name,
                  "AU " + num(s.au) + " km is not plausible (expected " + num(kAuMinKm) + " to " + num(kAuMaxKm) +
                      " km; is the file big-endian?)");
  // A ratio far from every real ephemeris's (or none) changes the Earth it gives.
  if (!(s.emrat >= kEmratMin && s.emrat <= kEmratMax))
    return refuse(KvrdeOpen::bad_header, name,
                  "Earth-Moon mass ratio " + num(s.emrat) + " is not plausible (expected " + num(kEmratMin) + " to " +
                      num(kEmratMax) + "; every DE series has about 81.3)");
  if (!(std::isfinite(s.ss[0]) && std::isfinite(s.ss[1]) && s.ss[0] < s.ss[1]))
    return refuse(KvrdeOpen::bad_header, name,
                  "first date " + num(s.ss[0]) + " is not before the last date " + num(s.ss[1]));
  if (!(std::isfinite(s.ss[2]) && s.ss[2] > 0.0))
    return refuse(KvrdeOpen::bad_header, name, "days per record " + num(s.ss[2]) + " is not positive");
  static const char* const kBody[12] = {"Mercury", "Venus", "Earth-Moon barycentre", "Mars", "Jupiter", "Saturn",
                                        "Uranus", "Neptune", "Pluto", "Moon", "Sun", "nutations"};
  long last = 2;
  for (int i = 0; i < 12; ++i) {
    std::string why = check_group(kBody[i], s.ipt[i], i == 11 ? 2 : 3, i < 11, last);
    if (!why.empty()) return refuse(KvrdeOpen::bad_header, name, why);
  }
  std::string why = check_group("librations", s.lpt, 3, false, last);
  if (!why.empty()) return refuse(KvrdeOpen::bad_header, name, why);
  if (last != kKvrdeCoeffs)
    return refuse(KvrdeOpen::bad_header, name,
                  "pointers imply " + std::to_string(last) + " coefficients per record, expected " +
                      std::to_string(kKvrdeCoeffs));
  const double span = (s.ss[1] - s.ss[0]) / s.ss[2];
  s.nrecords = std::lround(span);
  if (std::fabs(span - static_cast<double>(s.nrecords)) > 1e-6 || s.nrecords < 1)
    return refuse(KvrdeOpen::bad_header, name,
                  "span " + num(s.ss[0]) + " to " + num(s.ss[1]) + " is not a whole number of " + num(s.ss[2]) +
                      "-day records");
  if (std::fseek(s.fp, 0, SEEK_END) != 0)
    return refuse(KvrdeOpen::cannot_open, name, "cannot be positioned");
  const long bytes = std::ftell(s.fp);
  const long need = (s.nrecords + 2) * static_cast<long>(kKvrdeRecordBytes);
  if (bytes < need)
    return refuse(KvrdeOpen::short_file, name,
                  "holds " + std::to_string(bytes) + " bytes, its span needs " + std::to_string(need));

  s.open = true;
  s.file = name;
  s.kvr_unit = unit == 0 ? 990 : unit;
  s.kvr_km = km;
  s.kvr_barycentric = barycentric;
  s.buf.assign(kKvrdeCoeffs, 0.0);
  // Interpolation work arrays: T_1 = 1, U_2 = 1, counts 2 and 3.
  s.kvr_pc[0] = 1.0;
  s.kvr_vc[1] = 1.0;
  s.kvr_np = 2;
  s.kvr_nv = 3;
  s.kvr_twot = 0.0;
  record_size = s.kvr_ksize;
  message.clear();
  return KvrdeOpen::ok;
}

void kvrde_reset() {
  if (s.fp) std::fclose(s.fp);
  s = KvrdeState{};
  message.clear();
}

const std::string& kvrde_message() { return message; }

const KvrdeState& kvrde_state_data() { return s; }

KvrdeStatus kvrde_pleph_1(double jd, int target, int centre, double state[6]) {
  const double whole = std::trunc(jd);
  const double jd2[2] = {whole, jd - whole};
  return kvrde_pleph_2(jd2, target, centre, state);
}

KvrdeStatus kvrde_pleph_2(const double jd2[2], int target, int centre, double state[6]) {
  for (int i = 0; i < 6; ++i) state[i] = 0.0;
  if (target == centre) return KvrdeStatus::ok;
  if (!s.open) {
    message = kKvrdeText[6];
    return KvrdeStatus::not_open;
  }
  for (int& l : s.kvr_list) l = 0;

  if (target == 14 || target == 15) {
    const bool nut = target == 14;
    if (!present(nut ? s.ipt[11] : s.lpt)) {
      message = kKvrdeText[nut ? 1 : 2];
      return nut ? KvrdeStatus::no_nutations : KvrdeStatus::no_librations;
    }
    s.kvr_list[nut ? 10 : 11] = 2;
    const KvrdeStatus st = kvrde_state(jd2);
    if (st != KvrdeStatus::ok) return st;
    if (nut)
      for (int i = 0; i < 4; ++i) state[i] = s.nut[i];
    else
      for (int i = 0; i < 6; ++i) state[i] = s.lib[i];
    return KvrdeStatus::ok;
  }

  // Flag the bodies needed: the Earth needs the Moon and the reverse.
  for (int k : {target, centre}) {
    if (k >= 1 && k <= 10) s.kvr_list[k - 1] = 2;
    if (k == 10) s.kvr_list[2] = 2;
    if (k == 3) s.kvr_list[9] = 2;
    if (k == 13) s.kvr_list[2] = 2;
  }
  const KvrdeStatus st = kvrde_state(jd2);
  if (st != KvrdeStatus::ok) return st;

  double(&pv)[13][6] = s.kvr_pv;
  // The Sun relative to the origin (body 12) is barycentric. Against another body it
  // must be in that body's frame: with the barycentric switch off the planets are
  // heliocentric, so there the Sun is at the origin.
  const bool sun_origin = !s.kvr_barycentric && target != 12 && centre != 12;
  if (target == 11 || centre == 11)
    for (int i = 0; i < 6; ++i) pv[10][i] = sun_origin ? 0.0 : s.pvsun[i];
  if (target == 12 || centre == 12)
    for (int i = 0; i < 6; ++i) pv[11][i] = 0.0;
  if (target == 13 || centre == 13)
    for (int i = 0; i < 6; ++i) pv[12][i] = pv[2][i];

  if (target * centre == 30 && target + centre == 13) {
    // Earth and Moon: the Moon's geocentric state as it stands.
    for (int i = 0; i < 6; ++i) pv[2][i] = 0.0;
  } else {
    if (s.kvr_list[2] == 2)
      for (int i = 0; i < 6; ++i) pv[2][i] -= pv[9][i] / (1.0 + s.emrat);
    if (s.kvr_list[9] == 2)
      for (int i = 0; i < 6; ++i) pv[9][i] += pv[2][i];
  }
  if (target < 1 || target > 13 || centre < 1 || centre > 13) return KvrdeStatus::ok;
  for (int i = 0; i < 6; ++i) state[i] = pv[target - 1][i] - pv[centre - 1][i];
  return KvrdeStatus::ok;
}

KvrdeStatus kvrde_state(const double jd2[2]) {
  if (!s.open) {
    clear_states();
    message = kKvrdeText[6];
    return KvrdeStatus::not_open;
  }
  // Whole part ending in .5 and a fraction in [0, 1): the precision of the date is kept.
  double w1 = 0.0, f1 = 0.0, w2 = 0.0, f2 = 0.0;
  split(jd2[0] - 0.5, w1, f1);
  split(jd2[1], w2, f2);
  double whole = w1 + w2 + 0.5;
  double frac = 0.0;
  split(f1 + f2, w2, frac);
  whole += w2;

  const double date = whole + frac;
  if (!(date >= s.ss[0]) || !(date <= s.ss[1])) {
    clear_states();
    const bool before = date < s.ss[0];
    message = std::string(kKvrdeText[before ? 3 : 4]) + " " + s.file + ": JD " + num(date) + " outside " +
              num(s.ss[0]) + " to " + num(s.ss[1]);
    return before || std::isnan(date) ? KvrdeStatus::before_start : KvrdeStatus::after_end;
  }

  // Record of the date from the whole date, so that a first date or a step off whole
  // days still finds the record that holds it; the last date is served by the last record.
  const long k = static_cast<long>(std::floor(((whole - s.ss[0]) + frac) / s.ss[2]));
  const long nr = std::clamp(k, 0L, s.nrecords - 1) + 3;
  const double rec_start = s.ss[0] + static_cast<double>(nr - 3) * s.ss[2];
  const double t = ((whole - rec_start) + frac) / s.ss[2];

  if (nr != s.kvr_nrl) {
    std::vector<unsigned char> bytes;
    bool good = read_record(s.fp, nr, bytes);
    if (good) {
      for (int i = 0; i < kKvrdeCoeffs; ++i) s.buf[i] = get_double(&bytes[8 * i]);
      // A data record carries its own dates: a damaged or misplaced one is refused.
      good = std::fabs(s.buf[0] - rec_start) < 1e-6 && std::fabs(s.buf[1] - (rec_start + s.ss[2])) < 1e-6;
    }
    // Its coefficients must be finite and below the limit: checked once here,
    // not at every interpolation.
    int bad = 0;
    if (good && !all_coefficients(&s.buf[2], kKvrdeCoeffs - 2)) {
      for (int i = 2; bad == 0; ++i)
        if (!(std::fabs(s.buf[i]) < kCoefficientLimit)) bad = i + 1;
      good = false;
    }
    ++s.reads;
    if (!good) {
      s.kvr_nrl = 0;
      clear_states();
      message = std::string(kKvrdeText[5]) + ": " + s.file + " record " + std::to_string(nr) + " for JD " +
                num(date) +
                (bad > 0 ? " (coefficient " + std::to_string(bad) + " is " + num(s.buf[bad - 1]) +
                               ", expected below " + num(kCoefficientLimit) + " in magnitude)"
                 : std::ferror(s.fp) ? std::string(" (read error)")
                                     : std::string(" (short or damaged record)"));
      std::clearerr(s.fp);
      return KvrdeStatus::read_failed;
    }
    s.kvr_nrl = static_cast<int>(nr);
  }

  // Units: au and au/day, or km and km/s.
  const double aufac = s.kvr_km ? 1.0 : 1.0 / s.au;
  const double span = s.kvr_km ? s.ss[2] * 86400.0 : s.ss[2];

  double tmp[6];
  const int(&ipt)[12][3] = s.ipt;
  kvrde_interpolate(&s.buf[ipt[10][0] - 1], t, span, ipt[10][1], 3, ipt[10][2], 2, tmp);
  for (int i = 0; i < 6; ++i) s.pvsun[i] = tmp[i] * aufac;

  for (int b = 0; b < 10; ++b) {
    const int ifl = s.kvr_list[b];
    if (ifl == 0) continue;
    kvrde_interpolate(&s.buf[ipt[b][0] - 1], t, span, ipt[b][1], 3, ipt[b][2], ifl, tmp);
    for (int i = 0; i < (ifl == 1 ? 3 : 6); ++i) {
      // Planets relative to the Sun unless barycentric; the Moon stays geocentric.
      const double sun = (b < 9 && !s.kvr_barycentric) ? s.pvsun[i] : 0.0;
      s.kvr_pv[b][i] = tmp[i] * aufac - sun;
    }
  }
  if (s.kvr_list[10] > 0 && present(ipt[11]))
    kvrde_interpolate(&s.buf[ipt[11][0] - 1], t, span, ipt[11][1], 2, ipt[11][2], s.kvr_list[10], s.nut);
  if (s.kvr_list[11] > 0 && present(s.lpt))
    kvrde_interpolate(&s.buf[s.lpt[0] - 1], t, span, s.lpt[1], 3, s.lpt[2], s.kvr_list[11], s.lib);
  return KvrdeStatus::ok;
}

void kvrde_interpolate(const double* coef, double t, double span, int ncf, int ncm, int na, int ifl, double* pv) {
  // Sub-interval and Chebyshev argument in [-1, 1].
  const double dna = na;
  const double dt1 = std::trunc(t);
  const double temp = dna * t;
  // From 0; a time a rounding error past the record's end stays in the last sub-interval.
  const int l = std::clamp(static_cast<int>(temp - dt1), 0, na - 1);
  const double tc = 2.0 * (std::fmod(temp, 1.0) + dt1) - 1.0;

  double* pc = s.kvr_pc;
  double* vc = s.kvr_vc;
  if (tc != pc[1]) {
    s.kvr_np = 2;
    s.kvr_nv = 3;
    pc[1] = tc;
    s.kvr_twot = tc + tc;
  }
  if (s.kvr_np < ncf) {
    for (int i = s.kvr_np; i < ncf; ++i) pc[i] = s.kvr_twot * pc[i - 1] - pc[i - 2];
    s.kvr_np = ncf;
  }
  const double* a = coef + static_cast<long>(l) * ncf * ncm;
  for (int i = 0; i < ncm; ++i) {
    double sum = 0.0;
    for (int j = ncf - 1; j >= 0; --j) sum += pc[j] * a[j + i * ncf];
    pv[i] = sum;
  }
  if (ifl <= 1) return;

  // Rates: dT_j/dt through U_j, scaled to the record's time unit.
  const double vfac = (dna + dna) / span;
  vc[2] = s.kvr_twot + s.kvr_twot;
  if (s.kvr_nv < ncf) {
    for (int i = s.kvr_nv; i < ncf; ++i) vc[i] = s.kvr_twot * vc[i - 1] + pc[i - 1] + pc[i - 1] - vc[i - 2];
    s.kvr_nv = ncf;
  }
  for (int i = 0; i < ncm; ++i) {
    double sum = 0.0;
    for (int j = ncf - 1; j >= 1; --j) sum += vc[j] * a[j + i * ncf];
    pv[ncm + i] = sum * vfac;
  }
}

}  // namespace tarniv
