// make_sbeph - write the small-body ephemeris keyed file: heliocentric
// orbits of massive asteroids, integrated from osculating elements under the
// Sun, the planets and the Moon of the planetary ephemeris, and fitted with
// Chebyshev series.
//
//   make_sbeph PLEPH ELEMENTS OUT [LAYOUT [FILE-ID]]
//   make_sbeph --help
//
// PLEPH     the planetary ephemeris keyed file: gives the span, the equinox
//           (J2000), AU and the DE masses MA0001, MA0002, MA0004
//           (au^3/day^2; the planetary reader refuses one that is no mass,
//           such as a subnormal one, and a converted mass that the
//           small-body reader would refuse is refused), and the bodies of
//           the force model
// ELEMENTS  text, one asteroid a line (lines from "#" on are comments):
//           number name epoch e q i node peri M radius; epoch JED (TDB),
//           q au, angles in degrees (ecliptic and equinox J2000), M the
//           mean anomaly at the epoch, radius km; the epoch must lie within
//           the planetary span, the number a whole number (digits,
//           1 to 2147483647), e in [0, 1), q outside the Sun, i in
//           [0, 180], radius not negative, every number finite; each
//           asteroid number once
// OUT       the file to write (it must not exist)
// LAYOUT    1 or 2 (default 2): version 1 holds the per-body tables as one
//           record of N values; version 2 holds NCOEFFS, GM and RADIUS as
//           one record per body and counts the bodies in NCOMBINED
// FILE-ID   identifier of the file, at most 12 characters (default "SB" and
//           the DE number of PLEPH, then "-INTEG": SB405-INTEG)
//
// Each asteroid is integrated with the project's propagator from its
// elements at their epoch, forward and backward to the ends of the span,
// under the force model's defaults: the Sun with the relativistic term, the
// planets, the Earth and the Moon apart. The asteroids do not attract one
// another: no small-body perturbers while the small-body file itself is made.
// Every record is checked against the integrated orbit at nine instants per
// body: the position must agree to better than 1 m, else nothing is written
// and the exit status is 1. OUT is written under a temporary name beside it
// and takes its name only when complete. Exit status 1 also for an unknown
// option and a failed write; 2 wrong arguments. A failure of the ephemeris
// or the propagator ends the run with its own message and status.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "conic.hpp"
#include "constants.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "integrator.hpp"
#include "kesto.hpp"
#include "mess.hpp"
#include "outfile.hpp"
#include "planetary_source.hpp"
#include "sbeph_elements.hpp"
#include "textfmt.hpp"

using sbeph::Body;
using sbeph::fail;
using sbeph::read_elements;

namespace {

constexpr const char* kOut = "OUT";
constexpr double kRecordSpan = 32.0;   // days per data record
constexpr int kCoeffs = 10;            // Chebyshev coefficients per component
constexpr int kSets = 1;               // sub-intervals per record
static_assert(kSets == 1, "the samples and the fit cover one sub-interval per record");
constexpr int kChecks = 9;             // instants per record where the series is checked
// Largest position error of the series, km. The heliocentric orbits carry
// the Sun's reflex motion about the barycentre; that of Mercury near its
// perihelion is the sharpest feature and leaves about 0.25 m in the series.
constexpr double kLimitKm = 1.0e-3;
constexpr double kGravity = 6.67430e-20;  // km^3/(kg s^2), CODATA 2018

// Masses of further large asteroids, kg: rounded best estimates compiled by
// B. Carry, "Density of asteroids", Planet. Space Sci. 73 (2012) 98-118.
const std::map<int, double> kMassKg = {
    {3, 2.86e19}, {10, 8.63e19}, {15, 3.12e19}, {16, 2.72e19},
    {52, 2.38e19}, {87, 1.48e19}, {511, 3.84e19}, {704, 3.79e19},
};
// Masses that the planetary ephemeris carries as constants (au^3/day^2).
const std::map<int, const char*> kMassConstant = {{1, "MA0001"}, {2, "MA0002"}, {4, "MA0004"}};

// Default identifier: "SB", the DE number of the planetary file without
// leading zeros ("DE-0405" gives 405), "-INTEG" for an integrated file.
std::string default_file_id(const std::string& pe_id) {
  std::string digits;
  for (char ch : pe_id)
    if (std::isdigit(static_cast<unsigned char>(ch))) digits += ch;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  std::string id = "SB" + digits + "-INTEG";
  return id.size() <= 12 ? id : "SB-INTEG";
}

// Times where one body's orbit is needed, days from its epoch: the
// Chebyshev nodes of every record, then the check instants. The difference
// (record start - epoch) is exact for half-day dates, so adding the small
// offset keeps full precision.
struct Samples {
  std::vector<double> t;                    // days from the epoch
  std::vector<std::array<double, 6>> pv;    // km, km/s, heliocentric
};

double node_offset(int j) { return 0.5 * kRecordSpan * (1.0 + std::cos(kPi * (j + 0.5) / kCoeffs)); }
double check_tau(int j) { return j / 8.0 - (j == 3 ? 0.01 : 0.0); }
constexpr int kPerRecord = kCoeffs + kChecks;

Samples sample_times(const Body& b, double start, int nrec) {
  Samples s;
  s.t.reserve(static_cast<std::size_t>(nrec) * kPerRecord);
  for (int r = 0; r < nrec; ++r) {
    const double t0 = (start + r * kRecordSpan) - b.epoch;
    for (int j = 0; j < kCoeffs; ++j) s.t.push_back(t0 + node_offset(j));
    for (int j = 0; j < kChecks; ++j) s.t.push_back(t0 + check_tau(j) * kRecordSpan);
  }
  s.pv.resize(s.t.size());
  return s;
}

// Integrates the body from its elements at the epoch to every sample time:
// forward through the later ones, backward through the earlier ones. The
// last sample of each direction is the end time of the integration, which
// no step passes, so the planets are never asked for outside the span.
void integrate(const Body& b, double au, Samples& s) {
  double s0[6];
  const int st = cetpv(b.elements, kGmSun, std::cos(kObliquityJ2000), std::sin(kObliquityJ2000), false, s0);
  if (st != 0) fail(b.name + ": " + std::string(cetmsg(st)));
  // A fatal stop of the integrator names the body it was integrating.
  mess_context("make_sbeph: stopped while integrating asteroid " + std::to_string(b.number) + " " + b.name + " (" +
               b.where + ")");
  const double kms = au / 86400.0;
  auto store = [&](std::size_t i, const double* x) {
    for (int j = 0; j < 3; ++j) {
      s.pv[i][static_cast<std::size_t>(j)] = x[j] * au;
      s.pv[i][static_cast<std::size_t>(j + 3)] = x[j + 3] * kms;
    }
  };
  std::vector<std::size_t> order(s.t.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return s.t[i] < s.t[j]; });
  const auto first_later =
      std::lower_bound(order.begin(), order.end(), 0.0, [&](std::size_t i, double v) { return s.t[i] < v; });
  std::vector<std::size_t> later(first_later, order.end());
  std::vector<std::size_t> earlier(order.begin(), first_later);
  std::reverse(earlier.begin(), earlier.end());
  for (const std::vector<std::size_t>* run : {&later, &earlier}) {
    // Samples at the epoch itself take the initial state.
    std::size_t k = 0;
    while (k < run->size() && s.t[(*run)[k]] == 0.0) store((*run)[k++], s0);
    if (k == run->size()) continue;
    const double tend = s.t[run->back()];
    intini(0.0, tend, b.epoch, std::span<const double>(s0, 6), 1, false, false, false);
    double step_end = 0, x[6];
    bool stepped = false;
    int found = 0;
    for (; k < run->size(); ++k) {
      const double t = s.t[(*run)[k]];
      if (!stepped || (t - step_end) * tend > 0) {
        intgrt(t, false, step_end, x, found);
        stepped = true;
      }
      intint(t, 1, std::span<double>(x, 6));
      store((*run)[k], x);
    }
    intfin();
  }
}

// Chebyshev coefficients of the positions over one record from the values
// at the Chebyshev nodes (interpolation, close to the best approximation).
void fit(const std::array<double, 6>* nodes, double* coef) {
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < kCoeffs; ++k) {
      double sum = 0;
      for (int j = 0; j < kCoeffs; ++j)
        sum += nodes[j][static_cast<std::size_t>(i)] * std::cos(kPi * k * (j + 0.5) / kCoeffs);
      coef[i * kCoeffs + k] = (k == 0 ? 1.0 : 2.0) * sum / kCoeffs;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: make_sbeph PLEPH ELEMENTS OUT [LAYOUT [FILE-ID]]\n"
      "  integrates each asteroid from its elements under the Sun (with relativity),\n"
      "  the planets and the Moon of PLEPH over its span; the asteroids do not\n"
      "  perturb one another (no small-body perturbers while making this file)\n";
  // The library's messages and aborts reach standard error too.
  errini();
  if (const int st = tool_options(argc, argv, "make_sbeph", kUsage); st >= 0) return st;
  if (argc < 4 || argc > 6) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The layout as written: "2x", "1.9" or " 1" is no layout.
  const std::string layout_text = argc >= 5 ? argv[4] : "2";
  const int layout = layout_text == "1" ? 1 : layout_text == "2" ? 2 : 0;
  if (layout == 0) {
    std::fputs("make_sbeph: LAYOUT is 1 or 2\n", stderr);
    return 2;
  }
  if (argc >= 6 && std::string(argv[5]).size() > 12) {
    std::fputs("make_sbeph: FILE-ID has at most 12 characters\n", stderr);
    return 2;
  }

  struct stat out_st {};
  if (::lstat(argv[3], &out_st) == 0) fail(std::string("output '") + argv[3] + "' already exists");
  const std::string inputs[] = {argv[1], argv[2]};
  for (const std::string& in : inputs) note_input(in);
  stdout_guard_tool("make_sbeph");
  std::string why;
  if (out_check_inputs(argv[3], inputs, why) != OutStatus::ok) fail(why);

  std::string pe_id;
  double equinox, start, stop;
  peopen(argv[1], pe_id, equinox, start, stop);
  const std::string file_id = argc >= 6 ? argv[5] : default_file_id(pe_id);
  // The elements are referred to the ecliptic and equinox of J2000.
  if (equinox != kJ2000) fail(std::string(argv[1]) + ": equinox is not J2000");
  const double au = pecon("AU");
  std::vector<Body> bodies = read_elements(argv[2]);
  for (Body& b : bodies) {
    if (auto c = kMassConstant.find(b.number); c != kMassConstant.end()) {
      b.gm = pecon(c->second) * au * au * au / (86400.0 * 86400.0);
    } else if (auto m = kMassKg.find(b.number); m != kMassKg.end()) {
      b.gm = m->second * kGravity;
    } else {
      fail("no published mass for asteroid " + std::to_string(b.number) + " " + b.name);
    }
    // The small-body reader's judge of a mass: no file is written that it refuses.
    if (const std::string fault = sb_mass_fault(b.gm); !fault.empty())
      fail(b.where + ": GM of " + b.name + " is " + free_real(b.gm) + " km^3/s^2, " + fault);
  }
  const int n = static_cast<int>(bodies.size());
  const int per_body = kCoeffs * 3 * kSets;
  const int buffer = 2 + n * per_body;
  const double span_days = stop - start;
  const int nrec = static_cast<int>(std::ceil(span_days / kRecordSpan - 1e-9));
  const double stop_written = start + nrec * kRecordSpan;
  // The orbits are integrated over the records: the planets must cover them
  // all, and the elements' epoch must lie where the planets are known.
  if (nrec < 1 || stop_written > stop) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: span JED %.1f to %.1f is not a whole number of %g-day records",
                  argv[1], start, stop, kRecordSpan);
    fail(text);
  }
  for (const Body& b : bodies) {
    if (!(b.epoch >= start && b.epoch <= stop)) {
      char text[160];
      std::snprintf(text, sizeof text, "%s: epoch JED %.5f of the elements lies outside the planetary span JED %.1f to %.1f",
                    b.name.c_str(), b.epoch, start, stop);
      fail(text);
    }
  }

  // The force model: planets, Moon and constants from PLEPH; no small
  // bodies, no nongravitational terms; no progress display.
  set_planetary_source({pstatb, [](std::string_view name) { return pecon(name); }, pstath, penut});
  eph_const_ini("J2000");
  intdin(0);

  // Every record of every body, before anything is written.
  std::vector<std::int32_t> ptr(n), sets(n, kSets), ncoef(n, kCoeffs);
  for (int k = 0; k < n; ++k) ptr[k] = 3 + k * per_body;
  std::vector<double> recs(static_cast<std::size_t>(nrec) * buffer);
  double worst_p = 0, worst_v = 0;
  for (int k = 0; k < n; ++k) {
    Samples smp = sample_times(bodies[k], start, nrec);
    integrate(bodies[k], au, smp);
    for (int r = 0; r < nrec; ++r) {
      double* rec = recs.data() + static_cast<std::size_t>(r) * buffer;
      const double t0 = start + r * kRecordSpan;
      rec[0] = t0;
      rec[1] = t0 + kRecordSpan;
      double* c = rec + ptr[k] - 1;
      const std::array<double, 6>* at = smp.pv.data() + static_cast<std::size_t>(r) * kPerRecord;
      fit(at, c);
      // The series against the orbit at both ends and inside the record.
      for (int j = 0; j < kChecks; ++j) {
        double got[6];
        intchb(c, check_tau(j), kRecordSpan * 86400.0, kCoeffs, 3, kSets, 2, got);
        const std::array<double, 6>& want = at[kCoeffs + j];
        for (int i = 0; i < 3; ++i) {
          worst_p = std::max(worst_p, std::fabs(got[i] - want[static_cast<std::size_t>(i)]));
          worst_v = std::max(worst_v, std::fabs(got[i + 3] - want[static_cast<std::size_t>(i + 3)]));
        }
      }
    }
  }
  if (!(worst_p < kLimitKm)) fail("series differ from the orbits by " + std::to_string(worst_p * 1000.0) + " m");

  OutFile out;
  if (out_reserve(argv[3], inputs, out) != OutStatus::ok) fail(out.message);
  opennf_at(out.folder_fd, kReservedName, out.temp, kOut);
  newgrp(kOut, "ID");
  newitm(kOut, "FILE-NAME", KestoType::character);
  const std::string title = "SMALL BODY EPHEMERIS FILE";
  writrc(kOut, &title, 1, 80);
  if (layout >= 2) {
    newitm(kOut, "VERSION", KestoType::integer);
    const std::int32_t v = layout;
    writri(kOut, &v, 1);
  }
  newitm(kOut, "FILE-ID", KestoType::character);
  writrc(kOut, &file_id, 1, 12);
  newitm(kOut, "EQUINOX", KestoType::dbl);
  writrd(kOut, &equinox, 1);

  newgrp(kOut, "CONSTANTS");
  newitm(kOut, layout >= 2 ? "NCOMBINED" : "NBODIES", KestoType::integer);
  const std::int32_t count = n;
  writri(kOut, &count, 1);
  newitm(kOut, "START-JED", KestoType::dbl);
  writrd(kOut, &start, 1);
  newitm(kOut, "STOP-JED", KestoType::dbl);
  writrd(kOut, &stop_written, 1);
  newitm(kOut, "RECORD-SPAN", KestoType::dbl);
  writrd(kOut, &kRecordSpan, 1);
  newitm(kOut, "BUFFER-SIZE", KestoType::integer);
  const std::int32_t bsize = buffer;
  writri(kOut, &bsize, 1);

  newgrp(kOut, "POINTER");
  newitm(kOut, "COEFF-PTR", KestoType::integer);
  writri(kOut, ptr.data(), n);
  newitm(kOut, "NCOEFF-SETS", KestoType::integer);
  writri(kOut, sets.data(), n);
  newitm(kOut, "NCOEFFS", KestoType::integer);
  if (layout >= 2) {
    for (int k = 0; k < n; ++k) writri(kOut, &ncoef[k], 1);
  } else {
    writri(kOut, ncoef.data(), n);
  }

  newgrp(kOut, "SMALL_BODY");
  newitm(kOut, "OBJ-NAME", KestoType::character);
  for (const Body& b : bodies) writrc(kOut, &b.name, 1, kSbNameLength);
  for (const char* item : {"GM", "RADIUS"}) {
    newitm(kOut, item, KestoType::dbl);
    std::vector<double> v(n);
    for (int k = 0; k < n; ++k) v[k] = std::string(item) == "GM" ? bodies[k].gm : bodies[k].radius;
    if (layout >= 2) {
      for (int k = 0; k < n; ++k) writrd(kOut, &v[k], 1);
    } else {
      writrd(kOut, v.data(), n);
    }
  }

  newgrp(kOut, "COEFFICIENTS");
  newitm(kOut, "DATA-RECORD", KestoType::dbl);
  for (int r = 0; r < nrec; ++r) writrd(kOut, recs.data() + static_cast<std::size_t>(r) * buffer, buffer);
  closnf(kOut);
  if (out_commit(out, false) != OutStatus::ok) fail(out.message);
  std::printf("make_sbeph: %d bodies integrated, layout %d, file ID %s, %d records of %d values, "
              "JED %.1f to %.1f; series within %.2g m and %.2g m/s of the orbits\n",
              n, layout, file_id.c_str(), nrec, buffer, start, stop_written, worst_p * 1000.0, worst_v * 1000.0);
  if (!stdout_check(why)) fail(why);
  return 0;
}
