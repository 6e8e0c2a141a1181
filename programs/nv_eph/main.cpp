// nv_eph - predict the right ascension and declination of one object, seen
// from one observatory at one UTC time, with their uncertainty.
//
// Reads "test.inp" in the current directory: EPOCH (JED), ELEMENTS (EC, QR,
// TP as a JED, OM, W, IN in degrees), SRC (the packed 6 x 6 square-root
// covariance of the elements, in the units of their partials: angles per
// radian), OBSCODE and TIME (UTC JD). Integrates the orbit and its partials
// to the light-time-corrected emission time, maps the square-root covariance
// into the covariance of (RA, Dec) and writes the report on standard output.
// The epoch and the prediction time (ET) must lie in the ephemerides' span,
// and so must the time the light received then left the object.
// The data files are found through QIRD_DATA and the file variables.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "conic.hpp"
#include "constants.hpp"
#include "constants_mod.hpp"
#include "eop.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "fmtcds.hpp"
#include "header.hpp"
#include "integrator.hpp"
#include "matvec_util_mod.hpp"
#include "model_setup.hpp"
#include "observables.hpp"
#include "outfile.hpp"
#include "obscode_mod.hpp"
#include "station.hpp"
#include "test_inp.hpp"
#include "textfmt.hpp"
#include "time_scales.hpp"
#include "varlist.hpp"

namespace {

constexpr std::string_view kBanner = "nv_eph 1.0";
constexpr double kRadToArcsec = 206264.80624709636;
constexpr int kLineLength = 128;              // characters of a report line buffer

std::string trimmed(std::string_view s) {
  const std::size_t n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string() : std::string(s.substr(0, n + 1));
}

// A Julian date of the span line: F13.4, or exponent form when that does
// not fit (a TIME of 1e20 is never lost to asterisks).
std::string span_value(double jd) { return fmtdpf(jd, 4, 13); }

// The span line and the abort, when a time (days from jed_ref) lies outside
// first..last (JED): the span served for that time. key names the input
// the time comes from, EPOCH or TIME.
[[noreturn]] void span_abort(double first, double last, const char* name, double jd, const char* key) {
  errmsg(trimmed(" eph_start=" + span_value(first) + " eph_stop=" + span_value(last) + name + span_value(jd)));
  errabt("nv_eph", std::string("No ephemeris information for ") + key + ".");
}

void check_span(double first, double last, const char* name, double t, const char* key) {
  const double jd = kJedRef + t;
  if (!(jd >= first && jd <= last)) span_abort(first, last, name, jd, key);
}

void print_line(const Rec& r) { std::printf("%s\n", r.str().c_str()); }

// Memory ran out: the step is told by what the run had set up.
[[noreturn]] void out_of_memory() {
  errabt_memory(kBanner, !(pleph_state().open && sbeph_state().open) ? "opening the ephemerides"
                         : obscode_state().count == 0                ? "loading the observatory codes"
                         : !station_state().ready ? "reading the Earth-orientation and ET-UT data"
                                                  : "computing the prediction");
}

}  // namespace

int main() try {
  // 1-2. Start and the keyword declarations of the modules used.
  sysini();
  errini();
  err_memory_handler(out_of_memory);
  declare_model_keywords();
  // Standard output must not be one of the inputs: all are named before the
  // report's first line is written.
  note_input("test.inp");
  note_model_inputs(false);
  stdout_guard([](const std::string& message) { errabt(kBanner, message); });
  hdrlin(kBanner);

  // 3-4. Every small body of the file perturbs; the ephemerides print their block.
  vladd("SBPERT= T");
  double eph_start = 0, eph_stop = 0;
  bool j2000 = false;
  OpenEphArgs args;
  args.base_epoch = &kJedRef;
  args.j2000_flag = &j2000;
  const OpenEphLinks links = model_links();
  open_eph(std::string(64, ' '), eph_start, eph_stop, args, links);

  // 5-6. Observatory codes and the station machinery.
  int status = 0;
  obscode_ini(status);
  if (status != 0) errabt(kBanner, obscode_state().message);
  stn_pos_ini(j2000, kJedRef, status);
  if (status != 0) errabt(kBanner, trimmed(station_state().message));

  // 7. The Earth-orientation data set.
  std::printf("0EOP File Label: %s\n EOP Creation Date: %s\n", trimmed(eop_state().eoplbl).c_str(),
              trimmed(eop_state().eoptim).c_str());

  // 8-9. The input file and its echo.
  TestInp inp;
  std::string what;
  if (read_test_inp("test.inp", InpKeys::prediction, inp, what) != kInpOk) {
    errmsg(what);
    errabt(kBanner, "Bogus input file.");
  }
  echo_test_inp(inp.epoch, inp.elements);

  // 10. Times from here on in days from jed_ref; TP relative to the epoch.
  std::array<double, 6> elements = inp.elements;
  elements[2] -= inp.epoch;
  const double t_pred = inp.time - kJedRef;
  const double epoch = inp.epoch - kJedRef;

  // 11. The observatory's body-fixed position.
  const int index = obscode_index(inp.obscode);
  if (index == 0)
    errabt(kBanner, "Observatory code \"" + inp.obscode + "\" is not in the observatory-code table.");
  const ObservatoryRecord& obs = obscode_state().table[static_cast<std::size_t>(index - 1)];
  // Space-based and roving codes have blank coordinates: no place to observe from.
  if (!obs.has_position)
    errabt(kBanner, "Observatory code \"" + inp.obscode + "\" (" + trimmed(obs.name) +
                        ") has no position in the observatory-code table.");
  const double station[3] = {obs.x, obs.y, obs.z};

  // The station's place needs the planetary ephemeris at the prediction
  // time: refuse times outside the span here, with ET - UT from the ET-UT
  // table, before the ephemeris reader would end the run itself.
  double et_ut = 0;
  int et_status = 0;
  etmut(inp.time, et_ut, et_status);
  check_span(eph_start, eph_stop, " epoch=", epoch, "EPOCH");
  if (et_status != kEtmutEmptyTable)
    check_span(eph_start, eph_stop, " t_eph=", t_pred + et_ut / 86400.0, "TIME");

  // 12. The station at the prediction time; no Earth-orientation data there
  // (negative status) is accepted.
  double t_et = 0, et_minus_ut = 0, station_ssb[6] = {}, earth_ssb[6] = {}, station_helio[3] = {};
  stn_pos(t_pred, station, false, true, true, t_et, et_minus_ut, station_ssb, earth_ssb, station_helio,
          status);
  if (status > 0) errabt(kBanner, trimmed(station_state().message));

  // 13. State and partials at the epoch: x holds 7 columns of 6.
  std::array<double, 42> x{};
  const ConstantsMod& c = constants_mod();
  status = cetpv(elements.data(), kGmSun, c.cos_obliquity, c.sin_obliquity, true, x.data());
  if (status != 0) errabt(kBanner, trimmed(cetmsg(status)));

  // 14. Both times inside the ephemerides.
  check_span(eph_start, eph_stop, " epoch=", epoch, "EPOCH");
  check_span(eph_start, eph_stop, " t_eph=", t_et, "TIME");

  // 15. Direction: towards the emission time t_e, the root of
  // g(t) = t + |x(t) - station| / c - t_et. The range changes more slowly
  // than light, so g increases with t and its sign at any time tells on
  // which side of it t_e lies; at the epoch that sign is known already.
  const double range_epoch = std::sqrt((x[0] - station_helio[0]) * (x[0] - station_helio[0]) +
                                       (x[1] - station_helio[1]) * (x[1] - station_helio[1]) +
                                       (x[2] - station_helio[2]) * (x[2] - station_helio[2]));
  const bool forward = t_et - range_epoch / c.clight > epoch;

  // 16. Step from the epoch and, after every step, ask objsta whether the
  // light left the object inside it: the real range at the step's end
  // tells (sign of g), so no bound of the light time is needed and no step
  // passes the emission time unseen however far the object is. The
  // integration ends at the edge of the ephemerides (no step passes it);
  // the steps taken are those of one integration to the emission time.
  const double edge = (forward ? eph_stop : eph_start) - kJedRef;
  // An epoch at the start of the ephemerides whose light reaches the
  // observatory only at t_et: it left before them.
  if (!((edge - epoch) * (forward ? 1 : -1) > 0))
    span_abort(eph_start, eph_stop, " t_emit=", kJedRef + t_et - range_epoch / c.clight, "TIME");
  intini(epoch, edge, kJedRef, x, 7, false, false, false);
  double t_step = 0, x_step[6] = {};
  int found = 0;
  double t_emit = 0, x_emit[6] = {}, range = 0;
  for (;;) {
    intgrt(t_et, true, t_step, x_step, found);
    int ready = 0;
    objsta(forward ? 1 : 0, t_et, t_step, x_step, station_helio, t_emit, x_emit, range, ready, status);
    if (status != kLightOk) errabt(kBanner, "Light time: " + light_state().message);
    if (ready == 1) break;
    // The integration reached the edge of the ephemerides and the light
    // left the object before it: the prediction time is not served.
    if ((t_step - edge) * (forward ? 1 : -1) >= 0)
      span_abort(eph_start, eph_stop, " t_emit=", kJedRef + t_emit, "TIME");
  }

  // 17. State and partials at the emission time.
  intint(t_emit, 7, x);

  // 18. Topocentric direction and its partials with respect to x, y, z.
  double ra = 0, dec = 0, p_ra[4] = {}, p_dec[4] = {};
  radec(x.data(), station_helio, t_et, 1, ra, dec, p_ra, p_dec);
  if (ra < 0) ra += kTwoPi;

  // 19. d(RA, Dec)/d(elements) = P(1:2, 1:3) x(1:3, 2:7).
  Matrix d(2, 6);
  const double* p[2] = {p_ra, p_dec};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < 3; ++j) d(i, k) += p[i][j] * x[static_cast<std::size_t>(6 * (k + 1) + j)];

  // The square-root covariance mapped to (RA, Dec): C = (D S)(D S)^T.
  Matrix ds(2, 6);
  if (vsmat_mat_mul(inp.src, d, "PRE", ds) > 0) errabt(kBanner, "Error in vsmat_mat_mul.");
  double cov[2][2] = {};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 6; ++k) cov[i][j] += ds(i, k) * ds(j, k);

  // No result is written unless every number of it is finite; a non-finite
  // one is traced to the input it came from.
  bool finite = std::isfinite(ra) && std::isfinite(dec);
  for (int j = 0; j < 4; ++j) finite = finite && std::isfinite(p_ra[j]) && std::isfinite(p_dec[j]);
  for (double v : x) finite = finite && std::isfinite(v);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 6; ++k) finite = finite && std::isfinite(d(i, k));
  if (!finite) {
    errmsg("The direction or its partial derivatives at TIME " + free_real(inp.time) +
           " are not finite for the EPOCH and ELEMENTS of test.inp.");
    errabt(kBanner, "Prediction is not finite.");
  }
  if (!(std::isfinite(cov[0][0]) && std::isfinite(cov[0][1]) && std::isfinite(cov[1][1]))) {
    std::size_t big = 0;
    for (std::size_t k = 1; k < inp.src.size(); ++k)
      if (std::fabs(inp.src[k]) > std::fabs(inp.src[big])) big = k;
    errmsg("The (RA,DEC) covariance is not finite: SRC of test.inp holds " +
           free_real(inp.src[big]) + " at position " + std::to_string(big + 1) + ".");
    errabt(kBanner, "Covariance is not finite.");
  }

  // 20. The report.
  {
    std::string buf(kLineLength, ' ');
    int pos = 0;
    fmtstr("0Prediction Time (UTC)= ", buf, pos);
    fmtcds(kJedRef + t_pred, 5, buf, pos);
    std::printf("%s\n", buf.substr(0, static_cast<std::size_t>(pos)).c_str());
    buf.assign(kLineLength, ' ');
    pos = 0;
    fmtstr(" (RA,DEC)= (", buf, pos);
    fmtdps(ra * kRadToDeg, 12, buf, pos);
    fmtstr(", ", buf, pos);
    fmtdps(dec * kRadToDeg, 12, buf, pos);
    fmtstr(") (deg)", buf, pos);
    std::printf("%s\n", buf.substr(0, static_cast<std::size_t>(pos)).c_str());
  }
  std::printf("\n Elems Sqrt. Covariance\n");
  const Matrix s = vsmat2mat(inp.src, 6);
  for (int j = 0; j < 6; ++j) {
    Rec r;
    for (int i = 0; i < 6; ++i) r.e(20, 10, s(i, j));
    print_line(r);
  }
  std::printf("\n Partial Derivatives: d(RA,DEC)/d(X_t):\n");
  for (int j = 0; j < 3; ++j) print_line(Rec().e(20, 10, p_ra[j]).e(20, 10, p_dec[j]));
  std::printf("\n Partial Derivatives: d(X_t)/d(E_0):\n");
  for (int j = 0; j < 3; ++j) {
    Rec r;
    for (int k = 0; k < 6; ++k) r.e(20, 10, x[static_cast<std::size_t>(6 * (k + 1) + j)]);
    print_line(r);
  }
  std::printf("\n Partial Derivatives: d(RA,DEC)/d(E_0):\n");
  for (int k = 0; k < 6; ++k) print_line(Rec().e(20, 10, d(0, k)).e(20, 10, d(1, k)));

  std::printf("\n (RA,DEC) Covariance (radians):\n");
  print_line(Rec().e(20, 10, cov[0][0]).e(20, 10, cov[1][0]));
  print_line(Rec().e(20, 10, cov[0][1]).e(20, 10, cov[1][1]));
  std::printf("\n");
  // Uncertainties of a short arc (1e4 arcsec and more) keep their value in
  // the 8 columns: fewer decimals or the exponent form.
  print_line(Rec()
                 .a(" (RA,DEC) uncertainty (arcsec): ")
                 .fk(8, 3, std::sqrt(cov[0][0]) * kRadToArcsec)
                 .x(1)
                 .fk(8, 3, std::sqrt(cov[1][1]) * kRadToArcsec));

  // 21. Normal end.
  syexit(0);
} catch (const std::bad_alloc&) {
  out_of_memory();
}
