// od_pass.cpp - the observation pass: one sweep of the orbit through every
// observation of the fit, giving residuals, partials and the data rows of
// the square-root information array.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "constants_mod.hpp"
#include "dates.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "fit_params.hpp"
#include "integrator.hpp"
#include "observables.hpp"
#include "od_impl.hpp"
#include "radar.hpp"
#include "sri_util.hpp"
#include "textfmt.hpp"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Rows are gathered in the buffer and folded into the square-root information array in blocks; run
// folds once more than kBufferRows - 2 rows are waiting, so the two rows of an optical observation
// always fit.
constexpr int kBufferRows = 100;           // rows folded together by thhc
// Shared iteration limit for two fixed-point light-time loops: arrival at the Earth of light
// leaving the object at the epoch, and the Earth-received time of an "S" observation.
constexpr int kArrivalMaxIterations = 50;  // light time from the epoch, received time of "S"

// Deleted observations still get residuals and partials; only their data rows are left out.
bool deleted(char f) { return f == 'D' || f == 'd'; }

std::string rtrim(std::string_view t) {
  std::size_t n = t.size();
  while (n > 0 && t[n - 1] == ' ') --n;
  return std::string(t.substr(0, n));
}

// Wrap an angle difference into [-pi, pi].
double wrap_pi(double a) {
  // One correction is enough only when the difference lies within (-3 pi, 3 pi); e.g. 6.2 - 0.1 =
  // 6.1 becomes 6.1 - 2 pi, about -0.183.
  if (a > kPi) a -= kTwoPi;
  if (a < -kPi) a += kTwoPi;
  return a;
}

double dist3(const double a[3], const double b[3]) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Integration column (from 1) of each parameter-table entry; 0: none.
std::vector<int> column_map(const FitParams& fp) {
  std::vector<int> col(std::size_t(fp.n_par), 0);
  if (fp.n_est_nocol == 0 || fp.n_con_col == 0) {
    for (int j = 1; j <= fp.n_partial && j <= fp.n_par; ++j) col[std::size_t(j - 1)] = j + 1;
  } else {
    // S0 sits between the estimated and the consider columns.
    for (int j = 1; j <= fp.n_solve - fp.n_est_nocol; ++j) col[std::size_t(j - 1)] = j + 1;
    for (int m = 0; m < fp.n_con_col; ++m) col[std::size_t(fp.n_solve + m)] = fp.n_solve_col + 1 + m;
  }
  return col;
}

// Time at which the light of observation i was received on the integration's axis.
double obs_time(const OdState& s, std::size_t i) {
  return s.time_et[i] + (s.obs_type[i] == 'S' ? s.ert_delay[i] : 0.0);
}

// Working data of one call.
struct Pass {
  OdState& s;
  const FitParams& fp;
  std::span<const double> x;  // state and partial columns at the epoch
  std::span<double> sri;
  double t0 = 0;              // epoch, days from jed_ref
  double lt_bound = 0;
  std::vector<int> col;       // column map
  int s0_index = 0;           // table position of S0 when in the fit (from 1), else 0
  std::vector<double> arr;    // integration array (6 x n_col)
  std::vector<double> buf;    // data rows, kBufferRows x (n_par + 1), by columns
  int rows = 0;
  double sos = 0;

  void fold() {
    if (rows == 0) return;
    // thhc folds the waiting rows into sri; rows restarts at 0, so the buffer can be reused.
    thhc(sri, fp.n_par, buf, kBufferRows, rows, sos);
    rows = 0;
  }
  // weight (ra_wgt or dec_wgt) carries the radians-to-arcsec factor and the sigma, so a partial in
  // radians per unit lands in the units of residual / sigma. E.g. ra_sig 1 arcsec and cos_dec =
  // cos(dec) x 206264.8 turn 1e-6 rad into about 0.206 cos(dec).
  void add_row(std::size_t i, const Matrix& partial, double weight, double residual) {
    for (int j = 0; j < fp.n_par; ++j)
      buf[std::size_t(j) * kBufferRows + std::size_t(rows)] = weight * partial(int(i), j);
    buf[std::size_t(fp.n_par) * kBufferRows + std::size_t(rows)] = residual;
    ++rows;
  }
  bool run(bool forward, int first, int last, int step, int& status);
  void off_ephemeris(std::size_t i, double t, int& status) const;
  bool observe(bool forward, std::size_t i, double shift, double& t_step, double x_step[6],
               int& status);
};

bool Pass::run(bool forward, int first, int last, int step, int& status) {
  const int n_col = fp.n_col;
  // Each pass restarts from the epoch state, so the backward and forward passes are independent
  // integrations.
  arr.assign(x.begin(), x.begin() + 6 * n_col);
  // The pass ends at the edge of the ephemerides: no step needs the planets
  // beyond them (a state that has run away asks for emission times there).
  const double edge = forward ? s.eph_stop : s.eph_start;
  // An epoch already at or past the ephemeris edge in the pass direction fails at once, reported
  // against the first observation of the pass with time t0.
  if ((edge - t0) * (forward ? 1 : -1) <= 0) {
    off_ephemeris(std::size_t(first), t0, status);
    return false;
  }
  intdhd(forward ? "Integrating forward in time:" : "Integrating back in time:");
  intini(t0, edge, s.jed_ref, arr, n_col, false, s.print, false);
  // Going forward, emission precedes reception by up to lt_bound, so the first advance stops that
  // much earlier. Going backward, an earlier emission lies further along the integration, so no
  // shift is needed.
  const double shift = forward ? lt_bound : 0.0;
  double t_step = 0, x_step[6] = {};
  int found = 0;
  intgrt(s.time_et[std::size_t(first)] - shift, false, t_step, x_step, found);
  if (!forward) {
    const double tb = s.time_et[std::size_t(first)];
    // A backward observation can be received after the epoch because the backward pass takes every
    // observation before the light's arrival; only then is the gap handed to objsdt.
    if (t0 < tb) objsdt(tb - t0);
  } else {
    objsdt(0.0);
  }
  // Fit order runs latest first: step +1 walks back in time (backward pass), step -1 walks
  // forward.
  for (int i = first;; i += step) {
    if (rows > kBufferRows - 2) fold();
    if (!observe(forward, std::size_t(i), shift, t_step, x_step, status)) return false;
    if (i == last) break;
  }
  // Reached only on success; a failing observe returns before intfin, leaving the integration
  // open.
  intfin();
  return true;
}

// Observation i needs the object at time t, outside the ephemerides.
void Pass::off_ephemeris(std::size_t i, double t, int& status) const {
  od_fail(status, kOdPassOffEphemeris, "od_pass",
          "The light of observation " + std::to_string(i + 1) + " (" +
              rtrim(jdcds(s.jed_ref + s.time_ut[i], 17)) + " from " + s.obs_code[i] +
              ") left the object at JED " + free_real(s.jed_ref + t) +
              ", outside the ephemerides (JED " + free_real(s.jed_ref + s.eph_start) + " to " +
              free_real(s.jed_ref + s.eph_stop) + ").");
}

bool Pass::observe(bool forward, std::size_t i, double shift, double& t_step, double x_step[6],
                   int& status) {
  const int n_col = fp.n_col, n_par = fp.n_par;
  const bool optical = s.optical[i] != 0;
  const double t_rec = s.time_et[i];
  double x_rec[3], rec_ssb[6], earth_ssb[6];
  for (int k = 0; k < 3; ++k) x_rec[k] = s.x_rec(int(i), k);
  for (int k = 0; k < 6; ++k) {
    rec_ssb[k] = s.x_rec_ssb(int(i), k);
    earth_ssb[k] = s.x_earth_ssb(int(i), k);
  }
  int surface = 0;
  if (!optical) {
    // "P" selects surface = 1 and "C" surface = 0; any other letter warns once per run
    // (bounce_warn stays cleared) and keeps 0.
    const char b = s.bounce_pt[i];
    if (b == 'P') {
      surface = 1;
    } else if (b != 'C') {
      if (s.bounce_warn) {
        errmsg(std::string("There are radar observations with undefined bounce point: ") + b);
        s.bounce_warn = false;
      }
    }
  }

  // Light time against the dense output; step on until the emission time is covered.
  double t_emit = 0, x_emit[6] = {}, range = 0;
  int ready = 0, st = 0, found = 0;
  bool single = false;
  // objsta or rdrdwn tries to solve the light time on the current step's dense output; ready means
  // the emission time is covered. Otherwise the emission time is checked against the ephemerides
  // and the step limit, then the integration advances: unrestricted on the first pass through the
  // loop, single steps after it.
  for (int steps = 0;; ++steps) {
    if (optical) {
      objsta(forward ? 1 : 0, t_rec, t_step, x_step, x_rec, t_emit, x_emit, range, ready, st);
    } else {
      rdrdwn(forward ? 1 : 0, t_rec, t_step, x_step, rec_ssb, earth_ssb, x_rec, s.freq[i],
             surface, t_emit, x_emit, range, ready, st);
    }
    if (st != 0) {
      const std::string why = optical ? light_state().message : radar_state().message;
      od_fail(status, kOdPassLightTime, "od_pass",
              "Light time of observation " + std::to_string(i + 1) + " not solved: " + rtrim(why));
      return false;
    }
    if (ready) break;
    if (t_emit < s.eph_start || t_emit > s.eph_stop) {
      off_ephemeris(i, t_emit, status);
      return false;
    }
    if (steps >= kOdPassMaxSingleSteps || !std::isfinite(t_step)) {
      od_fail(status, kOdPassStepping, "od_pass",
              "The integration did not reach the emission time of observation " +
                  std::to_string(i + 1) + " in " + std::to_string(kOdPassMaxSingleSteps) +
                  " steps.");
      return false;
    }
    intgrt(t_rec - shift, single, t_step, x_step, found);
    single = true;
  }
  // Interpolates the state and every partial column at the emission time into arr; the chain rule
  // below reads them.
  intint(t_emit, n_col, arr);
  s.rho[i] = range;
  for (int k = 0; k < 6; ++k) s.x_obj(int(i), k) = arr[std::size_t(k)];

  // Fixed-point iteration tr = t_emit + |object - Earth(tr)| / c from the stored guess, converged
  // when the change is below 1e-12 days. Leaving the ephemerides or a non-finite value ends in
  // failure. The new ert_delay changes obs_time for later calls.
  if (s.obs_type[i] == 'S') {
    // Earth-received time of a satellite observation.
    const double c = constants_mod().clight;
    double tr = s.time_et[i] + s.ert_delay[i];
    bool done = false;
    for (int it = 0; it < kArrivalMaxIterations; ++it) {
      if (tr < s.eph_start || tr > s.eph_stop) break;
      double e[6];
      earth(tr, s.jed_ref, e);
      const double next = t_emit + dist3(arr.data(), e) / c;
      if (!std::isfinite(next)) break;
      const bool close = std::fabs(next - tr) < 1e-12;
      tr = next;
      if (close) {
        done = true;
        break;
      }
    }
    if (!done) {
      od_fail(status, kOdPassLightTime, "od_pass",
              "Earth-received time of satellite observation " + std::to_string(i + 1) +
                  " not solved.");
      return false;
    }
    s.ert_delay[i] = tr - s.time_et[i];
  }

  double p_ra[6] = {}, p_dec[6] = {};
  // Number of state components the observable depends on: 3 positions for optical and delay, 6 for
  // Doppler.
  int np = 3;
  if (!optical) {
    double delay = 0, doppler = 0, dd[3] = {}, df[6] = {};
    double trx[3];
    for (int k = 0; k < 3; ++k) trx[k] = s.trx_coords(int(i), k);
    int rs = 0;
    rdrobs(rec_ssb, s.et_minus_ut[i], trx, 1, delay, doppler, dd, df, rs);
    if (rs > 0) {
      od_fail(status, kOdPassRadar, "od_pass",
              "Radar observation dated " + rtrim(jdcds(s.jed_ref + s.time_ut[i], 17)) +
                  " from obs_code " + s.obs_code[i] +
                  " is off the ephemeris or Earth orientation file. rdrobs error (" +
                  std::to_string(rs) + ")");
      return false;
    }
    const char type = s.obs_type[i];
    double res = 0;
    if (type == 'R') {
      res = (s.ra[i] - delay) * 1000000.0;
      for (int k = 0; k < 3; ++k) p_ra[k] = dd[k];
    } else if (type == 'P') {
      res = s.ra[i] - doppler;
      np = 6;
      for (int k = 0; k < 6; ++k) p_ra[k] = df[k];
    } else {
      errabt("od_pass", std::string("Radar obs of type ") + type + " is impossible.");
    }
    // With simulated observations radar residuals are zero; the partials are still formed.
    s.ra_res[i] = s.use_sim_obs ? 0.0 : res;
  } else {
    double ra = 0, dec = 0, dra[4] = {}, ddec[4] = {};
    radec(arr.data(), x_rec, t_rec, 1, ra, dec, dra, ddec);
    // Computed ra is moved into [0, 2 pi) before the difference is wrapped.
    if (ra < 0) ra += kTwoPi;
    if (s.obs_type[i] == '+') {
      s.ra_res[i] = s.dec_res[i] = 0;
    } else {
      // cos_dec already holds cos(dec) x arcsec/rad, so the result is arcsec.
      s.ra_res[i] = wrap_pi(s.ra[i] - ra) * s.cos_dec[i];
      s.dec_res[i] = wrap_pi(s.dec[i] - dec) * kArcsecPerRad;
    }
    for (int k = 0; k < 3; ++k) {
      p_ra[k] = dra[k];
      p_dec[k] = ddec[k];
    }
    // S0 has no integration column; its partial comes straight from the fourth derivative radec
    // returns.
    if (s0_index > 0) {
      s.ra_partial(int(i), s0_index - 1) = dra[3];
      s.dec_partial(int(i), s0_index - 1) = ddec[3];
    }
  }

  // Chain rule through the partial columns at emission.
  for (int j = 0; j < n_par; ++j) {
    const int c = col[std::size_t(j)];
    if (c < 2) continue;
    const double* v = arr.data() + 6 * (c - 1);
    double a = 0, d = 0;
    for (int k = 0; k < np; ++k) {
      a += p_ra[k] * v[k];
      d += p_dec[k] * v[k];
    }
    s.ra_partial(int(i), j) = a;
    if (optical) s.dec_partial(int(i), j) = d;
  }
  // Radar rows carry no S0 dependence.
  if (!optical && s0_index > 0) s.ra_partial(int(i), s0_index - 1) = 0;

  if (!deleted(s.reject[i])) {
    add_row(i, s.ra_partial, s.ra_wgt[i], s.ra_res[i] / s.ra_sig[i]);
    if (optical) add_row(i, s.dec_partial, s.dec_wgt[i], s.dec_res[i] / s.dec_sig[i]);
  }
  return true;
}

}  // namespace

void od_used_counts(int& optical, int& radar) {
  const OdState& st = od_state();
  optical = radar = 0;
  for (int i = 0; i < st.n_fit_obs; ++i) {
    const auto u = std::size_t(i);
    // Simulated observations have a blank flag, so they count as optical here.
    if (st.reject[u] != ' ' && st.reject[u] != 'a') continue;
    if (st.obs_type[u] == 'R' || st.obs_type[u] == 'P')
      ++radar;
    else
      ++optical;
  }
}

void od_pass(double epoch, std::span<const double> x, double lt_bound, std::span<double> sri,
             int& status) {
  status = 0;
  od_blank_msg();
  OdState& s = od_state_rw();
  if (!s.od_init_flag) {
    od_fail(status, kOdPassNotInit, "od_pass", "od_mod has not been initialized.");
    return;
  }
  const FitParams& fp = fit_params();
  const int n = s.n_fit_obs;

  int n_o = 0, n_r = 0;
  od_used_counts(n_o, n_r);
  // Each optical observation gives two rows, so e.g. n_solve = 6 needs three optical, or two
  // optical and two radar.
  if (2 * n_o + n_r < fp.n_solve) {
    od_fail(status, kOdPassTooFew, "od_pass",
            "Insufficient number of accepted observations for estimation.");
    return;
  }

  // Arrival time at the Earth of light leaving the object at the epoch.
  const double t0 = epoch - s.jed_ref;
  const double c = constants_mod().clight;
  double e[6];
  earth(t0, s.jed_ref, e);
  // Starting guess: the distance from the object's epoch position (first three values of x) to the
  // Earth at the epoch.
  double d = dist3(x.data(), e) / c;
  bool converged = false;
  for (int it = 0; it < kArrivalMaxIterations && std::isfinite(d); ++it) {
    // Light that arrives after the end of the ephemerides: every observation
    // (all lie inside them) comes before it.
    if (t0 + d > s.eph_stop) {
      converged = true;
      d = std::numeric_limits<double>::infinity();
      break;
    }
    earth(t0 + d, s.jed_ref, e);
    const double next = dist3(x.data(), e) / c;
    const bool close = std::fabs(next - d) < 1e-12;
    d = next;
    if (close) {
      converged = std::isfinite(d);
      break;
    }
  }
  if (!converged) {
    od_fail(status, kOdPassLightTime, "od_pass",
            "Light time from the epoch to the Earth not solved (state not finite or no "
            "convergence).");
    return;
  }
  const double t_a = t0 + d;

  // Observations before the arrival go to the backward pass.
  int b = n;
  for (int i = 0; i < n; ++i) {
    const double t = obs_time(s, std::size_t(i));
    if (std::fabs(t - t_a) < 1e-6)
      errmsg("**** WARNING: In od_pass, the epoch is very close to an observation. This might "
             "cause a problem for the integrator. If the solution does fail try a slightly "
             "different epoch.");
    if (t < t_a) {
      b = i;
      break;
    }
  }

  // Only the first n_sri entries are cleared; thhc accumulates the data rows on top of them.
  std::fill(sri.begin(), sri.begin() + fp.n_sri, 0.0);
  Pass p{s, fp, x, sri, 0.0, 0.0, {}, 0, {}, {}, 0, 0.0};
  p.t0 = t0;
  p.lt_bound = lt_bound;
  p.col = column_map(fp);
  const ParRecord& s0 = fp[ParCode::S0];
  p.s0_index = s0.in_fit ? s0.index : 0;
  p.buf.assign(std::size_t(kBufferRows) * std::size_t(fp.n_par + 1), 0.0);

  // Backward runs before forward; both add rows to the same buffer, and the closing fold flushes
  // the remainder.
  if (b < n && !p.run(false, b, n - 1, 1, status)) return;
  if (b > 0 && !p.run(true, b - 1, 0, -1, status)) return;
  p.fold();
}
