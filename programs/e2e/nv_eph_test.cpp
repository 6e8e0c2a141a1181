// Whole-program tests of nv_eph: the report, its direction against an
// independent computation, its covariance and partials, forward and backward
// predictions, and the aborts on bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "fit_e2e_support.hpp"
#include "temp_files.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

const std::string kNvEph = NV_BIN_DIR "/nv_eph";
const std::string kData = NV_DATA_DIR;
const std::string kCheck = NV_SOURCE_DIR "/programs/e2e/nv_eph_check.py";
constexpr double kPi = 3.141592653589793;
constexpr double kMas = kPi / 648000.0 / 1000.0;  // rad

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

using testsupport::lines_of;

#define NEED_DATA()                                                                            \
  do {                                                                                         \
    for (const char* f : {"pleph.zqh", "sbeph.zqh", "eop.dat", "etmut.dat", "obscode.mpc",     \
                          "obscode.kvr"})                                                      \
      if (!exists(kData + "/" + f))                                                            \
        GTEST_SKIP() << "needs " << kData << "/" << f << " (scripts/make-data.sh)";            \
    if (!exists(kNvEph)) GTEST_SKIP() << "needs " << kNvEph;                                   \
  } while (0)

// An orbit and a prediction request, written as "test.inp".
struct Request {
  double epoch = 2453200.5;                                      // JED
  double el[6] = {0.19, 0.75, 2453000.5, 204.4, 126.4, 3.33};    // EC QR TP(JED) OM W IN
  double src[21] = {};                                           // packed by columns
  std::string code = "568";
  double time = 2453442.75;                                      // UTC JD
};

std::string inp_text(const Request& r) {
  char buf[256];
  std::string t = "Orbit for a prediction\nEPOCH\n";
  std::snprintf(buf, sizeof buf, "%.6f\n", r.epoch);
  t += buf;
  std::snprintf(buf, sizeof buf, "ELEMENTS\n%.17g %.17g %.17g\n%.17g %.17g %.17g\n", r.el[0], r.el[1],
                r.el[2], r.el[3], r.el[4], r.el[5]);
  t += buf;
  t += "SRC\n";
  int k = 0;
  for (int rec = 0; rec < 6; ++rec) {
    const int n = rec < 5 ? 3 : 6;
    for (int i = 0; i < n; ++i, ++k) {
      std::snprintf(buf, sizeof buf, "%.17g ", r.src[k]);
      t += buf;
    }
    t += "\n";
  }
  t += "OBSCODE\n" + r.code + "\nTIME\n";
  std::snprintf(buf, sizeof buf, "%.8f\n", r.time);
  return t + buf;
}

ChildResult run_text(const std::string& inp, bool write_inp = true) {
  TempDir dir;
  if (write_inp) dir.write("test.inp", inp);
  return testsupport::run_program(kNvEph, {}, dir.path(), {"QIRD_DATA=" + kData});
}

ChildResult run(const Request& r) { return run_text(inp_text(r)); }

// The numbers of the report.
struct Report {
  double ra = NAN, dec = NAN;                 // deg
  double s[6][6] = {};                        // line j, value i: S(i, j)
  double p[3][2] = {};                        // d(RA, Dec)/d(x, y, z)
  double xp[3][6] = {};                       // d(x, y, z)/d(elements)
  double d[6][2] = {};                        // d(RA, Dec)/d(element)
  double c[2][2] = {};                        // lines as printed
  double sig_ra = NAN, sig_dec = NAN;         // arcsec
};

bool read_values(const std::string& line, double* out, int n) {
  std::istringstream in(line);
  for (int i = 0; i < n; ++i)
    if (!(in >> out[i])) return false;
  std::string rest;
  return !(in >> rest);
}

// parse - the numbers after each title; false when a block is missing.
bool parse(const std::string& out, Report& r) {
  const std::vector<std::string> l = lines_of(out);
  const auto find = [&](const std::string& title) -> int {
    for (std::size_t i = 0; i < l.size(); ++i)
      if (l[i] == title) return static_cast<int>(i);
    return -1;
  };
  static const std::regex radec(R"(^ \(RA,DEC\)= \((\S+), (\S+)\) \(deg\)$)");
  std::smatch m;
  bool found = false;
  for (const auto& line : l)
    if (std::regex_match(line, m, radec)) {
      r.ra = std::strtod(m[1].str().c_str(), nullptr);
      r.dec = std::strtod(m[2].str().c_str(), nullptr);
      found = true;
    }
  if (!found) return false;
  int i = find(" Elems Sqrt. Covariance");
  if (i < 0 || static_cast<std::size_t>(i + 6) >= l.size()) return false;
  for (int j = 0; j < 6; ++j)
    if (!read_values(l[static_cast<std::size_t>(i + 1 + j)], r.s[j], 6)) return false;
  i = find(" Partial Derivatives: d(RA,DEC)/d(X_t):");
  if (i < 0) return false;
  for (int j = 0; j < 3; ++j)
    if (!read_values(l[static_cast<std::size_t>(i + 1 + j)], r.p[j], 2)) return false;
  i = find(" Partial Derivatives: d(X_t)/d(E_0):");
  if (i < 0) return false;
  for (int j = 0; j < 3; ++j)
    if (!read_values(l[static_cast<std::size_t>(i + 1 + j)], r.xp[j], 6)) return false;
  i = find(" Partial Derivatives: d(RA,DEC)/d(E_0):");
  if (i < 0) return false;
  for (int j = 0; j < 6; ++j)
    if (!read_values(l[static_cast<std::size_t>(i + 1 + j)], r.d[j], 2)) return false;
  i = find(" (RA,DEC) Covariance (radians):");
  if (i < 0) return false;
  for (int j = 0; j < 2; ++j)
    if (!read_values(l[static_cast<std::size_t>(i + 1 + j)], r.c[j], 2)) return false;
  static const std::regex sig(R"(^ \(RA,DEC\) uncertainty \(arcsec\): (.{8}) (.{8})$)");
  if (l.empty() || !std::regex_match(l.back(), m, sig)) return false;
  r.sig_ra = std::strtod(m[1].str().c_str(), nullptr);
  r.sig_dec = std::strtod(m[2].str().c_str(), nullptr);
  return true;
}

// A square-root covariance with every packed position distinct.
Request with_src(Request r) {
  for (int k = 0; k < 21; ++k) r.src[k] = 1e-6 * (k + 1) * (k % 2 ? -1 : 1);
  return r;
}

// Isolated (-I): no module comes from the current folder, PYTHONPATH or the user's site folder.
ChildResult python(std::vector<std::string> args) {
  args.insert(args.begin(), "-I");
  return testsupport::run_program("/usr/bin/python3", args);
}

// The direction of a report against the independent computation of
// nv_eph_check.py for the same request, within 1 mas in RA cos(Dec) and Dec.
void expect_reference_direction(const char* name, const Request& q, const Report& r) {
  std::vector<std::string> args = {kCheck, kData, NV_BIN_DIR};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10f", q.epoch);
  args.push_back(buf);
  for (double v : q.el) {
    std::snprintf(buf, sizeof buf, "%.17g", v);
    args.push_back(buf);
  }
  args.push_back(q.code);
  std::snprintf(buf, sizeof buf, "%.10f", q.time);
  args.push_back(buf);
  const ChildResult py = python(args);
  ASSERT_EQ(py.status, 0) << py.out << py.err;
  double ref[4];
  ASSERT_TRUE(read_values(py.out, ref, 4)) << py.out;
  const double dra = std::remainder(r.ra - ref[0], 360.0) * kPi / 180.0 * std::cos(ref[1] * kPi / 180.0);
  const double ddec = (r.dec - ref[1]) * kPi / 180.0;
  std::printf("%-34s RA cos(Dec) %+.4f mas, Dec %+.4f mas\n", name, dra / kMas, ddec / kMas);
  EXPECT_LT(std::fabs(dra), 1.0 * kMas) << "RA cos(Dec): nv_eph " << r.ra << ", reference " << ref[0];
  EXPECT_LT(std::fabs(ddec), 1.0 * kMas) << "Dec: nv_eph " << r.dec << ", reference " << ref[1];
}

// ---------------------------------------------------------------------------

TEST(NvEph, ReportLayout) {
  NEED_DATA();
  Request q;
  // S(i, j) = 1e-8 times its packed position j(j-1)/2 + i.
  for (int k = 0; k < 21; ++k) q.src[k] = 1e-8 * (k + 1);
  const ChildResult res = run(q);
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  const std::vector<std::string> l = lines_of(res.out);
  ASSERT_GT(l.size(), 40u) << res.out;
  EXPECT_TRUE(std::regex_match(
      l[0], std::regex(R"(^ \*+  nv_eph 1\.0-.{6}  \d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}  \*+$)")))
      << l[0];

  // From the Earth-orientation lines on, line by line.
  std::size_t i = 0;
  while (i < l.size() && l[i].rfind("0EOP File Label: ", 0) != 0) ++i;
  ASSERT_LT(i + 1, l.size()) << res.out;
  EXPECT_TRUE(l[i].size() > 17 && l[i].back() != ' ') << l[i];
  EXPECT_EQ(l[i + 1].rfind(" EOP Creation Date: ", 0), 0u) << l[i + 1];
  const std::string e = R"([ -]\d\.\d{10}E[+-]\d{2})";  // one E20.10 field: 4 leading columns
  const auto fields = [&](int n) { return "^(   " + e + "){" + std::to_string(n) + "}$"; };
  std::vector<std::string> want = {
      //        1         2         3         4         5         6
      // 3456789012345678901234567890123456789012345678901234567890
      "",
      " Input Epoch and Elements",
      " 2453200.50 (JED)",
      "=    0.1900000000E+00    0.7500000000E+00    0.2453000500E+07"
      "    0.2044000000E+03    0.1264000000E+03    0.3330000000E+01",
      "0Prediction Time (UTC)= 2005-Mar-13.25",
      R"(~^ \(RA,DEC\)= \(\d{1,3}\.\d+, -?\d{1,2}\.\d+\) \(deg\)$)",
      "",
      " Elems Sqrt. Covariance",
  };
  // Line j of the block holds column j of S: S(1, j) .. S(j, j), then zeros.
  for (int j = 1; j <= 6; ++j) {
    std::string s;
    for (int r = 1; r <= 6; ++r) {
      char f[32];
      const int k = r <= j ? j * (j - 1) / 2 + r : 0;
      if (k == 0)
        std::snprintf(f, sizeof f, "    0.0000000000E+00");
      else if (k < 10)
        std::snprintf(f, sizeof f, "    0.%d000000000E-07", k);
      else
        std::snprintf(f, sizeof f, "    0.%d00000000E-06", k);
      s += f;
    }
    want.push_back("=" + s);
  }
  const std::vector<std::string> rest = {
      "",
      " Partial Derivatives: d(RA,DEC)/d(X_t):",
      "~" + fields(2), "~" + fields(2), "~" + fields(2),
      "",
      " Partial Derivatives: d(X_t)/d(E_0):",
      "~" + fields(6), "~" + fields(6), "~" + fields(6),
      "",
      " Partial Derivatives: d(RA,DEC)/d(E_0):",
      "~" + fields(2), "~" + fields(2), "~" + fields(2), "~" + fields(2), "~" + fields(2),
      "~" + fields(2),
      "",
      " (RA,DEC) Covariance (radians):",
      "~" + fields(2), "~" + fields(2),
      "",
      R"(~^ \(RA,DEC\) uncertainty \(arcsec\): [ \d]{4}\.\d{3} [ \d]{4}\.\d{3}$)",
  };
  want.insert(want.end(), rest.begin(), rest.end());
  ASSERT_EQ(l.size(), i + 2 + want.size()) << res.out;
  for (std::size_t k = 0; k < want.size(); ++k) {
    const std::string& got = l[i + 2 + k];
    const std::string& w = want[k];
    SCOPED_TRACE("report line " + std::to_string(i + 3 + k));
    if (!w.empty() && w[0] == '~')
      EXPECT_TRUE(std::regex_match(got, std::regex(w.substr(1)))) << got;
    else if (!w.empty() && w[0] == '=')
      EXPECT_EQ(got, w.substr(1));
    else
      EXPECT_EQ(got, w);
  }
  EXPECT_EQ(res.err, "") << "nothing on standard error at a normal end";
}

// The direction against the independent computation of nv_eph_check.py,
// forward and backward from the epoch, for an elliptic and a hyperbolic orbit.
TEST(NvEph, DirectionAgainstIndependentComputation) {
  NEED_DATA();
  if (!exists(NV_BIN_DIR "/propagate")) GTEST_SKIP() << "needs the propagate tool";
  struct Case {
    const char* name;
    Request q;
  };
  Request back;
  back.code = "691";
  back.time = 2452805.125;  // before the epoch
  Request geo;
  geo.code = "500";
  geo.time = 2454466.6;     // 3.5 years after the epoch
  Request hyper;
  hyper.el[0] = 1.2;
  hyper.el[1] = 1.4;
  hyper.el[2] = 2453150.5;
  hyper.el[5] = 40.0;
  hyper.time = 2453290.3;
  Request main_belt;  // slow, distant: RA beyond 180 degrees
  main_belt.epoch = 2451545.0;
  const double mb[6] = {0.12, 2.4, 2451400.5, 260.0, 30.0, 12.0};
  std::copy(mb, mb + 6, main_belt.el);
  main_belt.time = 2451300.75;
  main_belt.code = "568";
  const Case cases[] = {{"forward, Mauna Kea", Request{}},
                        {"backward, Kitt Peak", back},
                        {"forward 3.5 years, geocentre", geo},
                        {"hyperbolic forward, 1-day bound", hyper},
                        {"main belt backward", main_belt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult res = run(with_src(c.q));
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    Report r;
    ASSERT_TRUE(parse(res.out, r)) << res.out;
    EXPECT_GE(r.ra, 0.0);
    EXPECT_LT(r.ra, 360.0);
    if (c.q.el[3] == 260.0) {
      EXPECT_GT(r.ra, 180.0) << "a negative atan2 angle reported past 180 deg";
    }
    expect_reference_direction(c.name, c.q, r);
  }
}

// Orbits with e just below 1 are predicted as the parabola is: a near-
// parabolic orbit's aphelion (2e6 au for e = 0.999999, q = 1: 31 years of
// light) has no bearing on when its light left it. Seven days after
// perihelion near the Earth and 50 years later far out, for q = 1 and 5 au,
// each against the independent computation; e = 0.999999 stays within
// 1 arcsec of the parabola (the two orbits part by 0.7 arcsec in 50 years,
// e = 0.99999 by 7 arcsec).
TEST(NvEph, NearParabolicOrbits) {
  NEED_DATA();
  if (!exists(NV_BIN_DIR "/propagate")) GTEST_SKIP() << "needs the propagate tool";
  const double times[] = {2442420.5, 2461000.5};
  for (double q : {1.0, 5.0})
    for (double t : times) {
      Report parabola;
      for (double e : {1.0, 0.99999, 0.999999}) {
        char name[64];
        std::snprintf(name, sizeof name, "e %.6f, q %.0f au, TIME %.1f", e, q, t);
        SCOPED_TRACE(name);
        Request r;
        r.epoch = 2442400.5;
        const double el[6] = {e, q, 2442413.5, 138.64, 239.74, 14.73};
        std::copy(el, el + 6, r.el);
        r.time = t;
        const ChildResult res = run(with_src(r));
        ASSERT_EQ(res.status, 0) << res.out << res.err;
        Report rep;
        ASSERT_TRUE(parse(res.out, rep)) << res.out;
        expect_reference_direction(name, r, rep);
        if (e == 1.0) {
          parabola = rep;
        } else if (e == 0.999999) {
          const double dra = std::remainder(rep.ra - parabola.ra, 360.0) * std::cos(rep.dec * kPi / 180);
          EXPECT_LT(std::hypot(dra, rep.dec - parabola.dec) * 3600, 1.0) << "arcsec from the parabola";
        }
      }
    }
}

// The covariance and the partial blocks recomputed with numpy from the
// printed blocks: C = D S S^T D^T, D = P X, and the uncertainty line.
TEST(NvEph, CovarianceFromPrintedBlocks) {
  NEED_DATA();
  const ChildResult res = run(with_src(Request{}));
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  TempDir dir;
  const std::string report = dir.write("report.txt", res.out);
  const ChildResult py = python({kCheck, "blocks", report});
  ASSERT_EQ(py.status, 0) << py.out << py.err;
  double v[4];
  ASSERT_TRUE(read_values(py.out, v, 4)) << py.out;
  EXPECT_LT(v[0], 1e-9) << "C against D S S^T D^T, relative to |D| |S| (|D| |S|)^T";
  EXPECT_LT(v[1], 1e-9) << "C symmetric, relative";
  EXPECT_LT(v[2], 1e-9) << "D against P X, relative to |D|";
  EXPECT_LT(v[3], 0.0015) << "uncertainties against sqrt(diag C), arcsec";
}

// A zero square-root covariance gives zero uncertainties.
TEST(NvEph, ZeroCovariance) {
  NEED_DATA();
  const ChildResult res = run(Request{});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  const std::vector<std::string> l = lines_of(res.out);
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.back(), " (RA,DEC) uncertainty (arcsec):    0.000    0.000");
}

// The uncertainties of a poorly known orbit (a short arc's): 1e4 arcsec
// and more keep their value in the 8 columns, with fewer decimals or in
// exponent form, never asterisks; each is the square root of the printed
// covariance. Only the sigma of TP is set, scaled from a first run to give
// the RA uncertainty wanted.
TEST(NvEph, WideUncertaintiesKeepTheirValue) {
  NEED_DATA();
  Request unit;
  unit.src[5] = 1.0;  // S(3, 3): one day in TP
  const ChildResult first = run(unit);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  Report r1;
  ASSERT_TRUE(parse(first.out, r1)) << first.out;
  ASSERT_GT(r1.sig_ra, 0.1) << first.out;
  const struct {
    double ra;               // arcsec
    const char* ra_field;    // its form
  } cases[] = {
      {2e4, R"(\d{5}\.\d{2})"},
      {3e6, R"(\d{7}\.)"},
      // Far beyond any orbit, while the covariance block keeps two-digit
      // exponents that read back.
      {3e40, R"(\d\.\d{3}E40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ra);
    Request q;
    q.src[5] = c.ra / r1.sig_ra;
    const ChildResult res = run(q);
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    const std::vector<std::string> l = lines_of(res.out);
    ASSERT_FALSE(l.empty());
    const std::string& last = l.back();
    EXPECT_TRUE(std::regex_match(
        last, std::regex(R"(^ \(RA,DEC\) uncertainty \(arcsec\): )" + std::string(c.ra_field) + R"( [ \d.E]{8}$)")))
        << last;
    EXPECT_EQ(last.find('*'), std::string::npos) << last;
    Report r;
    ASSERT_TRUE(parse(res.out, r)) << res.out;
    EXPECT_NEAR(r.sig_ra, c.ra, 0.01 * c.ra) << "arcsec";
    // Against the printed covariance: 8 columns keep 3 significant digits.
    const double arcsec = 206264.80624709636;
    EXPECT_NEAR(r.sig_ra, std::sqrt(r.c[0][0]) * arcsec, 5e-3 * r.sig_ra) << last;
    EXPECT_NEAR(r.sig_dec, std::sqrt(r.c[1][1]) * arcsec, 5e-3 * r.sig_dec) << last;
  }
}

// d(RA, Dec)/d(elements) against central differences of whole runs with one
// element changed. The printed partials hold the emission time fixed, so they
// differ from the differences by about v/c (1e-4) of the column.
TEST(NvEph, PartialsAgainstDifferences) {
  NEED_DATA();
  const Request base = with_src(Request{});
  const ChildResult r0 = run(base);
  ASSERT_EQ(r0.status, 0) << r0.out << r0.err;
  Report rep;
  ASSERT_TRUE(parse(r0.out, rep)) << r0.out;
  const double step[6] = {1e-5, 1e-5, 1e-3, 1e-3, 1e-3, 1e-3};  // EC, au, days, degrees
  const double scale[6] = {1, 1, 1, 180 / kPi, 180 / kPi, 180 / kPi};  // to per radian
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE("element " + std::to_string(k + 1));
    double ra[2], dec[2];
    for (int sgn = 0; sgn < 2; ++sgn) {
      Request q = base;
      q.el[k] += sgn ? -step[k] : step[k];
      const ChildResult res = run(q);
      ASSERT_EQ(res.status, 0) << res.out << res.err;
      Report r;
      ASSERT_TRUE(parse(res.out, r)) << res.out;
      ra[sgn] = r.ra;
      dec[sgn] = r.dec;
    }
    const double dra = std::remainder(ra[0] - ra[1], 360.0) * kPi / 180.0 / (2 * step[k]) * scale[k];
    const double ddec = (dec[0] - dec[1]) * kPi / 180.0 / (2 * step[k]) * scale[k];
    const double size = std::hypot(rep.d[k][0], rep.d[k][1]);
    EXPECT_NEAR(rep.d[k][0], dra, 1e-3 * size) << "dRA/dE, per unit (angles per radian)";
    EXPECT_NEAR(rep.d[k][1], ddec, 1e-3 * size) << "dDec/dE";
  }
}

// Bad input ends the run through the abort, with status 255 and a message.
TEST(NvEph, Aborts) {
  NEED_DATA();
  struct Case {
    const char* name;
    std::string inp;       // test.inp text; "-" for no file
    std::string message;   // a line of standard output (regex)
    std::string tag;       // the abort line's caller
  };
  Request unknown;
  unknown.code = "Q9Z";
  Request early;  // 1957: before the ephemerides begin
  early.time = 2436000.5;
  Request late;   // 2064: after they end
  late.time = 2475000.5;
  Request old_epoch;
  old_epoch.epoch = 2436000.5;
  Request negative_e;
  negative_e.el[0] = -0.1;
  Request tiny_q;  // a perihelion of 0.15 m
  tiny_q.el[1] = 1e-12;
  Request far_tp;  // a perihelion time no double holds to the day
  far_tp.el[2] = 1e15;
  Request steep;  // an inclination beyond 180 degrees
  steep.el[5] = 200;
  Request huge_src;  // its covariance overflows
  huge_src.src[20] = 1e200;
  Request long_code;
  long_code.code = "56899";
  Request blank_code;
  blank_code.code = "";
  const std::string good = inp_text(Request{});
  const std::string span = R"(^  eph_start= *\d+\.\d{4} eph_stop= *\d+\.\d{4})";
  const Case cases[] = {
      {"observatory code not in the table", inp_text(unknown),
       R"(^ Observatory code "Q9Z" is not in the observatory-code table\.$)", "nv_eph 1.0"},
      {"prediction before the ephemerides", inp_text(early), span + R"( t_eph= *2436000\.50\d\d$)",
       "nv_eph"},
      {"prediction after the ephemerides", inp_text(late), span + R"( t_eph= *2475000\.50\d\d$)",
       "nv_eph"},
      {"epoch before the ephemerides", inp_text(old_epoch), span + R"( epoch= 2436000\.5000$)",
       "nv_eph"},
      {"negative eccentricity", inp_text(negative_e),
       R"(^ test\.inp record 4: ELEMENTS: e -0\.1 is negative: an eccentricity is 0 or more$)",
       "nv_eph 1.0"},
      {"perihelion inside the Sun", inp_text(tiny_q),
       R"(^ test\.inp record 4: ELEMENTS: q 1e-12 au is not beyond the Sun's radius 0\.00465 au$)",
       "nv_eph 1.0"},
      {"perihelion at JED 1e15", inp_text(far_tp),
       R"(^ test\.inp record 4: ELEMENTS: time of perihelion JED 1e\+15 is not within .*$)",
       "nv_eph 1.0"},
      {"inclination of 200 degrees", inp_text(steep),
       R"(^ test\.inp record 4: ELEMENTS: inclination 200 degrees is not in \[0, 180\]$)",
       "nv_eph 1.0"},
      {"covariance that overflows", inp_text(huge_src),
       R"(^ The \(RA,DEC\) covariance is not finite: SRC of .* holds 1\.0E\+200 at position 21\.$)",
       "nv_eph 1.0"},
      {"five-character observatory code", inp_text(long_code),
       R"(^ test\.inp record \d+: OBSCODE: "56899" is not an observatory code .*$)", "nv_eph 1.0"},
      {"blank observatory code", inp_text(blank_code),
       R"(^ test\.inp record \d+: OBSCODE: no observatory code before this TIME record$)",
       "nv_eph 1.0"},
      {"no test.inp", "-", R"(^ test\.inp: cannot be opened$)", "nv_eph 1.0"},
      {"a value that is not a number", std::regex_replace(good, std::regex("\n568\n"), "\n568\nTIME\n2453x42\n"),
       R"(^ test\.inp record \d+: TIME: .*2453x42.*$)", "nv_eph 1.0"},
      {"no OBSCODE record", std::regex_replace(good, std::regex("OBSCODE\n568\n"), ""),
       R"(^ test\.inp: no OBSCODE record$)", "nv_eph 1.0"},
      {"SRC cut short", good.substr(0, good.find("SRC\n") + 20), R"(^ test\.inp record \d+: SRC: .*$)",
       "nv_eph 1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult res = run_text(c.inp, c.inp != "-");
    EXPECT_EQ(res.status, 255) << res.out << res.err;
    const std::vector<std::string> l = lines_of(res.out);
    ASSERT_GE(l.size(), 2u) << res.out;
    EXPECT_EQ(l.back(), " *** ABORT ***  Called by: " + c.tag) << res.out;
    bool found = false;
    for (const auto& line : l) found = found || std::regex_match(line, std::regex(c.message));
    EXPECT_TRUE(found) << "no line matching " << c.message << " in\n" << res.out;
    const bool bogus = c.tag == "nv_eph 1.0" && c.message.find("test") != std::string::npos &&
                       c.message.find("SRC of") == std::string::npos;
    if (bogus) {
      EXPECT_EQ(l[l.size() - 2], " Bogus input file.") << res.out;
    }
    EXPECT_NE(res.err.find("*** ABORT ***  Called by: " + c.tag), std::string::npos) << res.err;
  }
}


// The prediction time (ET) is served over the whole span of the
// ephemerides, as long as the light received then left the object inside
// it (the integration ends at their edge): a main-belt orbit about 0.021 day
// of light away is predicted when that light left 0.01 day after the start,
// refused with the span line naming the emission time and the abort naming
// TIME when it left 0.0004 day before; the same with an epoch at the first
// instant of the ephemerides, where no integration can start towards an
// earlier emission time. A near-parabolic orbit is served
// there too, and refused before the start. Far times are written whole, in
// exponent form, never as asterisks; an epoch outside is refused naming
// EPOCH.
TEST(NvEph, ServedSpanAndFarTimes) {
  NEED_DATA();
  // With TIME replaced by a text as it stands.
  const auto with_time = [](const Request& r, const std::string& time) {
    const std::string t = inp_text(r);
    return t.substr(0, t.rfind("TIME\n") + 5) + time + "\n";
  };
  Request main_belt;  // 3.6 au from Mauna Kea in 1960: 0.021 day of light
  const double mb[6] = {0.1, 2.5, 2453000.5, 138.64, 239.74, 14.73};
  std::copy(mb, mb + 6, main_belt.el);
  Request at_start = main_belt;  // its epoch the first instant of the ephemerides
  at_start.epoch = 2436912.5;
  at_start.el[2] = 2436800.5;
  Request near_parabola;  // aphelion 2e6 au
  near_parabola.el[0] = 0.999999;
  near_parabola.el[1] = 1.0;
  const std::string span = "  eph_start= 2436912.5000 eph_stop= 2473488.5000";
  struct Case {
    const char* name;
    std::string inp;
    std::string span;  // the span line; empty: predicted
    const char* key;
  };
  const Case cases[] = {
      {"a day inside", with_time(main_belt, "2436913.5"), "", ""},
      {"light left just inside", with_time(main_belt, "2436912.53"), "", ""},
      {"light left just before the start", with_time(main_belt, "2436912.52"),
       span + " t_emit= 2436912.4996", "TIME"},
      {"at the start of the ephemerides", with_time(Request{}, "2436912.5"), span + " t_emit= 2436912.4923",
       "TIME"},
      {"just before the start", with_time(main_belt, "2436912.49"), span + " t_eph= 2436912.4904", "TIME"},
      {"EPOCH at the start, light left after it", with_time(at_start, "2436912.52"), "", ""},
      {"EPOCH at the start, light left before it", with_time(at_start, "2436912.5"),
       span + " t_emit= 2436912.4900", "TIME"},
      {"e 0.999999 a day inside", with_time(near_parabola, "2436913.5"), "", ""},
      {"e 0.999999 before the start", with_time(near_parabola, "2436000.5"), span + " t_eph= 2436000.5004",
       "TIME"},
      {"TIME -1e300", with_time(Request{}, "-1e300"), span + " t_eph=-1.000000E300", "TIME"},
      {"TIME -1e20", with_time(Request{}, "-1e20"), span + " t_eph=-1.0000000E20", "TIME"},
      {"TIME -1e12", with_time(Request{}, "-1e12"), span + " t_eph=-1.0000000E12", "TIME"},
      {"TIME -7.9e11", with_time(Request{}, "-7.9e11"), span + " t_eph=-7.9000000E11", "TIME"},
      {"TIME 1e20", with_time(Request{}, "1e20"), span + " t_eph=1.00000000E20", "TIME"},
      {"TIME 1e300", with_time(Request{}, "1e300"), span + " t_eph=1.0000000E300", "TIME"},
      {"EPOCH before the ephemerides", [] {
         Request r;
         r.epoch = 2436000.5;
         return inp_text(r);
       }(), span + " epoch= 2436000.5000", "EPOCH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult res = run_text(c.inp);
    const std::vector<std::string> l = lines_of(res.out);
    if (c.span.empty()) {
      EXPECT_EQ(res.status, 0) << res.out << res.err;
      Report rep;
      EXPECT_TRUE(parse(res.out, rep)) << res.out;
      continue;
    }
    EXPECT_EQ(res.status, 255) << res.out << res.err;
    ASSERT_GE(l.size(), 3u) << res.out;
    EXPECT_EQ(l[l.size() - 3], c.span) << res.out;
    EXPECT_EQ(l[l.size() - 2], std::string(" No ephemeris information for ") + c.key + ".") << res.out;
    EXPECT_EQ(l.back(), " *** ABORT ***  Called by: nv_eph") << res.out;
    EXPECT_EQ(res.out.find("(RA,DEC)="), std::string::npos) << "no prediction is written";
  }
}

// Codes that the observatory list names without coordinates (space
// telescopes, the roving observer) are refused; the geocentre, whose
// coordinates are zeros, is a place.
TEST(NvEph, ObservatoryWithoutPosition) {
  NEED_DATA();
  struct Case {
    const char* code;
    bool refused;
  };
  const Case cases[] = {{"250", true}, {"245", true}, {"247", true}, {"500", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Request q;
    q.code = c.code;
    const ChildResult res = run(q);
    if (!c.refused) {
      EXPECT_EQ(res.status, 0) << res.out << res.err;
      continue;
    }
    EXPECT_EQ(res.status, 255) << res.out << res.err;
    const std::vector<std::string> l = lines_of(res.out);
    ASSERT_GE(l.size(), 2u) << res.out;
    EXPECT_TRUE(std::regex_match(l[l.size() - 2],
                                 std::regex(std::string(R"(^ Observatory code ")") + c.code +
                                            R"(" \(.+\) has no position in the observatory-code table\.$)")))
        << l[l.size() - 2];
    EXPECT_EQ(res.out.find("(RA,DEC)="), std::string::npos) << "no prediction is written";
  }
}

// A copy of a real ephemeris file with one value of a pointer table changed:
// nv_eph refuses it when the file is opened (abort status and a message that
// names the file, the body and the values) and prints no prediction; without
// the check it printed a prediction degrees off with exit status 0. The value
// changed is found by the integers before it (the record's count word and
// the values ahead of it) in the copy's bytes.
TEST(NvEph, DamagedEphemerisPointerTableIsRefused) {
  NEED_DATA();
  struct Case {
    const char* name;
    const char* file;                  // data file damaged
    const char* variable;              // environment variable naming the copy
    std::vector<std::int32_t> before;  // integers just before the value
    std::int32_t was, value;
    std::string message;               // the line before the abort line, after the file name
    std::string tag;
  };
  const Case cases[] = {
      {"Earth-Moon barycentre's pointer 231 -> 232", "pleph.zqh", "PEFILE", {12, 3, 171}, 231, 232,
       " body 3: COEFF-PTR 232, expected 231 from body 2 (COEFF-PTR 171, NCOEFFS 10, NCOEFF-SETS 2)", "PEOPEN"},
      {"Earth-Moon barycentre's count 13 -> 12", "pleph.zqh", "PEFILE", {12, 14, 10}, 13, 12,
       " body 4: COEFF-PTR 309, expected 303 from body 3 (COEFF-PTR 231, NCOEFFS 12, NCOEFF-SETS 2)", "PEOPEN"},
      {"Earth-Moon barycentre's sets 2 -> 1", "pleph.zqh", "PEFILE", {12, 4, 2}, 2, 1,
       " body 4: COEFF-PTR 309, expected 270 from body 3 (COEFF-PTR 231, NCOEFFS 13, NCOEFF-SETS 1)", "PEOPEN"},
      {"small body 3's pointer 63 -> 47", "sbeph.zqh", "SBFILE", {11, 3, 33}, 63, 47,
       " body 3: COEFF-PTR 47, expected 63 from body 2 (COEFF-PTR 33, NCOEFFS 10, NCOEFF-SETS 1)", "SBOPEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const std::string path = data.copy(kData + "/" + c.file, c.file);
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string key;
    for (std::int32_t v : c.before) key.append(reinterpret_cast<const char*>(&v), 4);
    key.append(reinterpret_cast<const char*>(&c.was), 4);
    const std::size_t at = bytes.find(key);
    ASSERT_NE(at, std::string::npos) << "no such pointer table in " << c.file;
    ASSERT_EQ(bytes.find(key, at + 1), std::string::npos) << "two such pointer tables in " << c.file;
    std::memcpy(bytes.data() + at + key.size() - 4, &c.value, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    TempDir run;
    run.write("test.inp", inp_text(Request{}));
    const ChildResult res = testsupport::run_program(
        kNvEph, {}, run.path(), {"QIRD_DATA=" + kData, std::string(c.variable) + "=" + path});
    EXPECT_EQ(res.status, 255) << res.out << res.err;
    const std::vector<std::string> l = lines_of(res.out);
    ASSERT_GE(l.size(), 2u) << res.out;
    EXPECT_EQ(l.back(), " *** ABORT ***  Called by: " + c.tag) << res.out;
    const std::string kind = c.tag == "PEOPEN" ? " Planetary ephemeris " : " Small body ephemeris ";
    EXPECT_EQ(l[l.size() - 2], kind + path + c.message) << res.out;
    EXPECT_EQ(res.out.find("(RA,DEC)="), std::string::npos) << "no prediction is written";
  }
}

// ---------------------------------------------------------------------------
// Round trip through the orbit fit: predictions of a known orbit at 30
// times, written as observations, fitted by nv_od from a perturbed start,
// give back the orbit.

// Julian date of a record time "YYYYMMDD.DDDDDDDDDD" (UTC).
double record_jd(const std::string& t) {
  const int y = std::stoi(t.substr(0, 4)), m = std::stoi(t.substr(4, 2));
  const double d = std::stod(t.substr(6));
  // Proleptic Gregorian day number of 0h of the first of the month.
  const int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  const long jdn = 1 + (153 * mm + 2) / 5 + 365L * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
  return static_cast<double>(jdn) - 0.5 + (d - 1.0);
}

// "HHMMSS.SSSS" of a right ascension and "sDDMMSS.SSS" of a declination
// (degrees), rounded once in the last place.
std::string ra_text(double deg) {
  long long u = std::llround(deg / 15.0 * 3600.0 * 1e4) % (24LL * 3600 * 10000);
  char b[32];
  std::snprintf(b, sizeof b, "%02lld%02lld%02lld.%04lld", u / 36000000, u / 600000 % 60, u / 10000 % 60,
                u % 10000);
  return b;
}
std::string dec_text(double deg) {
  const long long u = std::llround(std::fabs(deg) * 3600.0 * 1e3);
  char b[32];
  std::snprintf(b, sizeof b, "%c%02lld%02lld%02lld.%03lld", deg < 0 ? '-' : '+', u / 3600000,
                u / 60000 % 60, u / 1000 % 60, u % 1000);
  return b;
}

TEST(NvEph, PredictionsFittedByNvOdGiveBackTheElements) {
  NEED_DATA();
  for (const char* p : {"nv_od", "simulate_obs"})
    if (!exists(std::string(NV_BIN_DIR) + "/" + p)) GTEST_SKIP() << "needs " << p;
  // A main-belt orbit; times symmetric about its epoch, so that the fit
  // keeps that epoch.
  Request truth;
  truth.epoch = 2453000.5;
  const double el[6] = {0.0911, 2.5426, 2452900.5, 80.3, 73.1, 10.6};
  std::copy(el, el + 6, truth.el);
  const char* codes[3] = {"568", "691", "G96"};
  std::string list;
  int n = 0;
  for (double base : {0.0, 430.0, 860.0})
    for (double night : {0.31, 6.32, 12.33, 18.34, 24.35}) {
      for (int sgn : {1, -1}) {
        char b[64];
        std::snprintf(b, sizeof b, "%.6f %s 0.5\n", truth.epoch + sgn * (base + night), codes[n % 3]);
        list += b;
        ++n;
      }
    }
  ASSERT_EQ(n, 30);
  TempDir dir;
  dir.write("obs.list", list);
  char key[256];
  std::snprintf(key, sizeof key, "EPOCH= %.6f\nELEMENTS= %.17g %.17g %.17g %.17g %.17g %.17g\nOBS_LIST= 'obs.list'\n",
                truth.epoch, el[0], el[1], el[2], el[3], el[4], el[5]);
  dir.write("sim.key", key);
  const ChildResult sim = testsupport::run_program(NV_BIN_DIR "/simulate_obs", {"sim.key", "sim.obs"},
                                                   dir.path(), {"QIRD_DATA=" + kData});
  ASSERT_EQ(sim.status, 0) << sim.out << sim.err;

  // Every record's direction replaced by nv_eph's prediction.
  std::string obs;
  {
    std::ifstream f(dir.path() + "/sim.obs");
    std::stringstream ss;
    ss << f.rdbuf();
    obs = ss.str();
  }
  std::string out_text;
  int replaced = 0;
  double worst = 0;  // largest change of a simulated direction, arcsec
  for (const std::string& line : lines_of(obs)) {
    const std::vector<fite2e::OptRec> r = fite2e::optical_records(line + "\n");
    if (r.empty()) {
      out_text += line + "\n";
      continue;
    }
    Request q = truth;
    q.code = r[0].code;
    q.time = record_jd(r[0].time);
    const ChildResult res = run(q);
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    Report rep;
    ASSERT_TRUE(parse(res.out, rep)) << res.out;
    const std::string ra = ra_text(rep.ra), dec = dec_text(rep.dec);
    ASSERT_EQ(ra.size(), r[0].ra_text.size()) << ra;
    ASSERT_EQ(dec.size(), r[0].dec_text.size()) << dec;
    worst = std::max({worst, std::fabs(std::remainder(rep.ra - r[0].ra_deg, 360.0)) * 3600 *
                                 std::cos(rep.dec * kPi / 180),
                      std::fabs(rep.dec - r[0].dec_deg) * 3600});
    std::string l = line;
    l.replace(l.find(r[0].ra_text), ra.size(), ra);
    l.replace(l.find(r[0].dec_text), dec.size(), dec);
    out_text += l + "\n";
    ++replaced;
  }
  ASSERT_EQ(replaced, 30);
  // The simulator runs the same model: its directions agree to the texts' last place.
  EXPECT_LT(worst, 0.003) << "nv_eph against simulate_obs, arcsec";
  dir.write("test.obs", out_text);
  dir.write("test.inp", "EPOCH\n2453000.5\nELEMENTS\n0.0912 2.5420 2452900.8\n80.31 73.12 10.601\n");
  const ChildResult fit = testsupport::run_program(NV_BIN_DIR "/nv_od", {}, dir.path(), {"QIRD_DATA=" + kData});
  ASSERT_EQ(fit.status, 0) << fit.out << fit.err;

  // The fit reproduces every prediction: residual RMS in RA cos(Dec), Dec
  // and both, arcsec, printed with three decimals.
  const std::vector<std::string> l = lines_of(fit.out);
  double rms[3] = {1, 1, 1};
  bool have_rms = false;
  for (const std::string& line : l)
    if (line.rfind("  RMS, unweighted", 0) == 0) have_rms = read_values(line.substr(17), rms, 3);
  ASSERT_TRUE(have_rms) << fit.out;
  for (double v : rms) EXPECT_LE(v, 0.002) << "residual RMS, arcsec";

  // The "Corrected Elements" block: name and value.
  std::map<std::string, double> got;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (l[i].find("---- Corrected Elements") == std::string::npos) continue;
    for (std::size_t j = i + 1; j < l.size() && got.size() < 6; ++j) {
      std::istringstream ls(l[j]);
      std::string name;
      double v = 0;
      if (!(ls >> name >> v)) continue;
      if (name == "EC" || name == "QR" || name == "TP" || name == "OM" || name == "W" || name == "IN")
        got.emplace(name, v);
    }
  }
  // The start was off by 1e-4, 6e-4 au, 0.3 d, 0.01 to 0.02 deg; the
  // directions' texts are rounded to about 1 mas, which moves the elements
  // by the equivalent of a few mas.
  struct Want {
    const char* name;
    double tol;  // EC none, QR au, TP days, angles degrees
  };
  const Want want[6] = {{"EC", 1e-8}, {"QR", 1e-8}, {"TP", 1e-5}, {"OM", 2e-6}, {"W", 2e-6}, {"IN", 2e-6}};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(want[k].name);
    ASSERT_EQ(got.count(want[k].name), 1u) << fit.out;
    EXPECT_NEAR(got[want[k].name], el[k], want[k].tol);
  }
}

}  // namespace
