// make_sbeph - write the small-body ephemeris keyed file: heliocentric
// orbits of massive asteroids, propagated from osculating elements by
// two-body motion about the Sun and fitted with Chebyshev series.
//
//   make_sbeph PLEPH ELEMENTS OUT [LAYOUT [FILE-ID]]
//
// PLEPH     the planetary ephemeris keyed file: gives the span, the equinox,
//           AU and the DE masses MA0001, MA0002, MA0004 (au^3/day^2)
// ELEMENTS  text, one asteroid a line (lines from "#" on are comments):
//           number name epoch e q i node peri M radius; epoch JED (TDB),
//           q au, angles in degrees (ecliptic and equinox J2000), M the
//           mean anomaly at the epoch, radius km
// OUT       the file to write (it must not exist)
// LAYOUT    1 or 2 (default 2): version 1 holds the per-body tables as one
//           record of N values; version 2 holds NCOEFFS, GM and RADIUS as
//           one record per body and counts the bodies in NCOMBINED
// FILE-ID   identifier of the file, at most 12 characters
//
// Every record is checked against the propagated orbit at nine instants
// per body: the position must agree to better than 1 m, else nothing is
// kept and the exit status is 1. Exit status 2: wrong arguments.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "conic.hpp"
#include "constants.hpp"
#include "ephemeris.hpp"
#include "kesto.hpp"

namespace {

constexpr const char* kOut = "OUT";
constexpr double kRecordSpan = 32.0;   // days per data record
constexpr int kCoeffs = 10;            // Chebyshev coefficients per component
constexpr int kSets = 1;               // sub-intervals per record
constexpr double kLimitKm = 1.0e-3;    // largest position error of the series, km
constexpr double kGravity = 6.67430e-20;  // km^3/(kg s^2), CODATA 2018

// Masses of further large asteroids, kg: rounded best estimates compiled by
// B. Carry, "Density of asteroids", Planet. Space Sci. 73 (2012) 98-118.
const std::map<int, double> kMassKg = {
    {3, 2.86e19}, {10, 8.63e19}, {15, 3.12e19}, {16, 2.72e19},
    {52, 2.38e19}, {87, 1.48e19}, {511, 3.84e19}, {704, 3.79e19},
};
// Masses that the planetary ephemeris carries as constants (au^3/day^2).
const std::map<int, const char*> kMassConstant = {{1, "MA0001"}, {2, "MA0002"}, {4, "MA0004"}};

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "make_sbeph: %s\n", text.c_str());
  std::exit(1);
}

struct Body {
  int number = 0;
  std::string name;
  double epoch = 0;          // JED of the elements
  double elements[6] = {};   // e, q, TP (relative to the epoch), node, peri, incl
  double period = 0;         // days
  double gm = 0;             // km^3/s^2
  double radius = 0;         // km
};

std::vector<Body> read_elements(const std::string& file) {
  std::ifstream in(file);
  if (!in) fail("cannot read " + file);
  std::vector<Body> bodies;
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    Body b;
    double e, q, incl, node, peri, m;
    if (!(ls >> b.number)) continue;
    if (!(ls >> b.name >> b.epoch >> e >> q >> incl >> node >> peri >> m >> b.radius)) {
      fail(file + " line " + std::to_string(lineno) + ": expected number name epoch e q i node peri M radius");
    }
    if (!(e >= 0 && e < 1) || !(q > 0)) fail(file + " line " + std::to_string(lineno) + ": not an ellipse");
    // Time of perihelion from the mean anomaly: n = k / a^1.5.
    const double a = q / (1.0 - e);
    const double n = kGaussK / (a * std::sqrt(a));
    double mrad = std::remainder(m * kDegToRad, kTwoPi);
    b.elements[0] = e;
    b.elements[1] = q;
    b.elements[2] = -mrad / n;
    b.elements[3] = node;
    b.elements[4] = peri;
    b.elements[5] = incl;
    b.period = kTwoPi / n;
    if (b.name.size() > static_cast<std::size_t>(kSbNameLength)) fail("name too long: " + b.name);
    bodies.push_back(b);
  }
  if (bodies.empty()) fail(file + " holds no asteroid");
  if (bodies.size() > static_cast<std::size_t>(kSbMaxBodies)) fail("more than 128 asteroids");
  return bodies;
}

// Heliocentric state at JED t0 + dt, km and km/s, mean equator and equinox
// J2000. The time from the epoch is formed as (t0 - epoch) + dt, exact for
// record boundaries t0: a full Julian date would carry 4e-10 day, 0.7 m.
void state(const Body& b, double t0, double dt, double au, double pv[6]) {
  double el[6];
  for (int i = 0; i < 6; ++i) el[i] = b.elements[i];
  // Time of the perihelion nearest to t: the orbit repeats every period, and
  // a small mean anomaly keeps Kepler's equation at full precision.
  const double tp = b.elements[2] - ((t0 - b.epoch) + dt);
  el[2] = tp - b.period * std::nearbyint(tp / b.period);
  double out[6];
  const int st = cetpv(el, kGmSun, std::cos(kObliquityJ2000), std::sin(kObliquityJ2000), false, out);
  if (st != 0) fail(b.name + ": " + std::string(cetmsg(st)));
  for (int j = 0; j < 3; ++j) {
    pv[j] = out[j] * au;
    pv[j + 3] = out[j + 3] * au / 86400.0;
  }
}

// Chebyshev coefficients of the positions over one sub-interval from values
// at the Chebyshev nodes (interpolation, close to the best approximation).
void fit(const Body& b, double t0, double h, double au, double* coef) {
  double f[3][kCoeffs];
  for (int j = 0; j < kCoeffs; ++j) {
    const double x = std::cos(kPi * (j + 0.5) / kCoeffs);
    double pv[6];
    state(b, t0, 0.5 * h * (1.0 + x), au, pv);
    for (int i = 0; i < 3; ++i) f[i][j] = pv[i];
  }
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < kCoeffs; ++k) {
      double sum = 0;
      for (int j = 0; j < kCoeffs; ++j) sum += f[i][j] * std::cos(kPi * k * (j + 0.5) / kCoeffs);
      coef[i * kCoeffs + k] = (k == 0 ? 1.0 : 2.0) * sum / kCoeffs;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fputs("usage: make_sbeph PLEPH ELEMENTS OUT [LAYOUT [FILE-ID]]\n", stderr);
    return 2;
  }
  const int layout = argc >= 5 ? std::atoi(argv[4]) : 2;
  if (layout != 1 && layout != 2) {
    std::fputs("make_sbeph: LAYOUT is 1 or 2\n", stderr);
    return 2;
  }
  const std::string file_id = argc >= 6 ? argv[5] : "SB405-2BODY";
  if (file_id.size() > 12) {
    std::fputs("make_sbeph: FILE-ID has at most 12 characters\n", stderr);
    return 2;
  }

  std::string pe_id;
  double equinox, start, stop;
  peopen(argv[1], pe_id, equinox, start, stop);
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
  }
  const int n = static_cast<int>(bodies.size());
  const int per_body = kCoeffs * 3 * kSets;
  const int buffer = 2 + n * per_body;
  const double span_days = stop - start;
  const int nrec = static_cast<int>(std::ceil(span_days / kRecordSpan - 1e-9));

  opennf(argv[3], kOut, "NEW");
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
  const double stop_written = start + nrec * kRecordSpan;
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
  std::vector<std::int32_t> ptr(n), sets(n, kSets), ncoef(n, kCoeffs);
  for (int k = 0; k < n; ++k) ptr[k] = 3 + k * per_body;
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
  std::vector<double> rec(buffer);
  double worst_p = 0, worst_v = 0;
  const double h = kRecordSpan / kSets;
  for (int r = 0; r < nrec; ++r) {
    const double t0 = start + r * kRecordSpan;
    rec[0] = t0;
    rec[1] = t0 + kRecordSpan;
    for (int k = 0; k < n; ++k) {
      double* c = rec.data() + ptr[k] - 1;
      for (int l = 0; l < kSets; ++l) fit(bodies[k], t0 + l * h, h, au, c + l * 3 * kCoeffs);
      // The series against the orbit at both ends and inside the record.
      for (int j = 0; j <= 8; ++j) {
        const double tau = j / 8.0 - (j == 3 ? 0.01 : 0.0);
        double got[6], want[6];
        intchb(c, tau, kRecordSpan * 86400.0, kCoeffs, 3, kSets, 2, got);
        state(bodies[k], t0, tau * kRecordSpan, au, want);
        for (int i = 0; i < 3; ++i) {
          worst_p = std::max(worst_p, std::fabs(got[i] - want[i]));
          worst_v = std::max(worst_v, std::fabs(got[i + 3] - want[i + 3]));
        }
      }
    }
    writrd(kOut, rec.data(), buffer);
  }
  if (!(worst_p < kLimitKm)) {
    std::remove(argv[3]);
    fail("series differ from the orbits by " + std::to_string(worst_p * 1000.0) + " m");
  }
  closnf(kOut);
  std::printf("make_sbeph: %d bodies, layout %d, %d records of %d values, JED %.1f to %.1f; "
              "series within %.2g m and %.2g m/s of the orbits\n",
              n, layout, nrec, buffer, start, stop_written, worst_p * 1000.0, worst_v * 1000.0);
  return 0;
}
