// radar.cpp - radar delay and Doppler: down leg (rdrdwn), up leg and the
// observables (rdrobs), leg delay (ltcorr).
#include "radar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "constants.hpp"
#include "errmsg.hpp"
#include "observables.hpp"
#include "observables_impl.hpp"
#include "planetary_source.hpp"
#include "station.hpp"
#include "textfmt.hpp"

namespace {

// Module state: rdrini sets the constants, rdrdwn stores the down leg, and rdrobs reads it, so
// calls must come in that order.
RadarState s;

constexpr int kMaxIterations = kLightMaxIterations;
constexpr double kSolarRadiiPerAu = 214.94;
constexpr double kCoronaA = 5.0e5;
constexpr double kCoronaB = 1.3e8;
constexpr double kCoronaUnit = 1083.0;

double dot3(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double norm3(const double a[3]) { return std::sqrt(dot3(a, a)); }
bool finite3(const double a[3]) {
  return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}

// Forward: a time later than the step end is beyond it; backward: an earlier time is.
bool beyond(int forward, double t, double t_step) {
  return forward != 0 ? t > t_step : t < t_step;
}

// The run ends on a leg that grazes the Sun; leg is "down" or "  up".
[[noreturn]] void leg_abort(const char* leg, int status) {
  // The four characters at index 19 are replaced by the leg name, which is why both names are four
  // characters long; the status is written from column 29 of the 40-character text.
  std::string text = "Error in LTCORR in xxxx-leg:";
  text.replace(19, 4, leg);
  text.resize(40, ' ');
  int pos = 29;
  fmtint(status, text, pos);
  errabt("RDRDWN", text);
}

void fail(int& status, int code, const char* routine, const char* text, double value) {
  status = code;
  char line[256];
  // %.17g prints the double with enough digits to read it back exactly.
  std::snprintf(line, sizeof line, "%s(%d): %s %.17g", routine, code, text, value);
  s.message = line;
}

}  // namespace

void rdrini(double base_epoch, double radius_km) {
  s.au = pl_pecon("AU");
  // s.au is km per au, so au/86400 is the km/s in one au/day, and dividing CLIGHT by it gives c in
  // au/day.
  s.kms_per_auday = s.au / 86400.0;
  s.c = pl_pecon("CLIGHT") / s.kms_per_auday;
  s.base_epoch = base_epoch;
  s.radius = radius_km / s.au;
  s.ready = true;
}

void ltcorr(const double x_a[3], double r_a, const double x_b[3], double r_b, double freq,
            double& delay, int& status) {
  // ltcorr fetches its own constants on first use and does not depend on rdrini.
  if (!s.lt_ready) {
    const double gamma = pl_pecon("GAMMA");
    s.lt_c = pl_pecon("CLIGHT") * 86400.0 / pl_pecon("AU");
    s.lt_k = (gamma + 1.0) * kGmSun / (s.lt_c * s.lt_c * s.lt_c);
    s.lt_ready = true;
  }
  const double rv[3] = {x_b[0] - x_a[0], x_b[1] - x_a[1], x_b[2] - x_a[2]};
  const double rho = norm3(rv);
  // Shapiro delay: it grows as rho approaches r_a + r_b, which happens when the path runs close to
  // the Sun.
  const double d_rel = s.lt_k * std::log((r_a + r_b + rho) / (r_a + r_b - rho));

  // Angle at x_a between the Sun and the other end; rounding can push the
  // cosines just past 1 for nearly collinear points.
  const double theta = std::acos(std::clamp(-dot3(x_a, rv) / (r_a * rho), -1.0, 1.0));
  // r_a sin(theta) is the Sun's distance from the line of the leg; multiplying by solar radii per
  // au puts it in solar radii, so p < 1 means the path meets the solar disk.
  const double p = kSolarRadiiPerAu * r_a * std::sin(theta);
  if (p < 1.0) {
    status = kLtcorrNearSun;
    return;
  }
  // beta is the angle at the Sun between the two ends; together with theta, p and p^5 it forms the
  // corona term.
  const double beta = std::acos(std::clamp(dot3(x_a, x_b) / (r_a * r_b), -1.0, 1.0));
  const double t = 0.375 * beta - 0.25 * (std::sin(2.0 * (beta + theta)) - std::sin(2.0 * theta)) +
                   0.03125 * (std::sin(4.0 * (beta + theta)) - std::sin(4.0 * theta));
  const double p5 = p * p * p * p * p;
  // The corona part falls as 1/freq^2: doubling the frequency quarters it.
  delay = kCoronaUnit * (kCoronaA * beta / p + kCoronaB * t / p5) / (freq * freq) + d_rel;
  status = kLtcorrOk;
}

void rdrdwn(int forward, double t_r, double t_step, const double x_step[6],
            const double rec_ssb[3], const double ref_state[6], const double rec_helio[3],
            double freq, int surface, double& t_b, double x_b[6], double& rho_d, int& ready,
            int& status) {
  status = kRadarOk;
  s.message.clear();
  s.down_ready = false;
  ready = 1;
  const double* v_ref = ref_state + 3;
  const double r_r = norm3(rec_helio);
  // With surface 0 the radius is zero, and the reflection point below falls on the centre.
  const double radius = surface != 0 ? s.radius : 0.0;

  // First estimate from the step-end state, with the range rate.
  double rv[3] = {x_step[0] - rec_helio[0], x_step[1] - rec_helio[1], x_step[2] - rec_helio[2]};
  double rho = norm3(rv);
  // Solves rho - radius = tau (c + range rate) for tau, using the step-end state only.
  double tau = (rho - radius) / (dot3(rv, x_step + 3) / rho + s.c);
  if (!std::isfinite(tau) || !std::isfinite(t_r) || !std::isfinite(t_step)) {
    fail(status, kRadarNotFinite, "rdrdwn", "first light-time estimate not finite:", tau);
    return;
  }
  t_b = t_r - tau;
  // t_b is still returned, so the caller can tell how far to integrate.
  if (beyond(forward, t_b, t_step)) {
    ready = 0;
    return;
  }

  // Only row 0 of the returned states, the Sun's, is read below.
  static constexpr int kSunCodes[11] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  double sun[11][6];
  double xb[6], obj_ssb[3], h[3], b[3], r_h = 0;
  bool converged = false;
  for (int iter = 0; iter < kMaxIterations && !converged; ++iter) {
    dense_state_at(t_b, xb);
    pl_pstatb(t_b, s.base_epoch, kSunCodes, sun);
    // The Sun's position is divided by s.au (km per au) to turn it into au before the heliocentric
    // state is shifted to barycentric.
    for (int i = 0; i < 3; ++i) obj_ssb[i] = xb[i] + sun[0][i] / s.au;
    // Reflection point: moved from the centre by the radius towards the
    // receiver (as it stood tau earlier along the reference velocity).
    double u[3];
    for (int i = 0; i < 3; ++i) u[i] = tau * v_ref[i] + (obj_ssb[i] - rec_ssb[i]);
    // sf is radius/|u|, which moves the point exactly the radius along u; with a zero radius sf is
    // 0.
    const double sf = radius / norm3(u);
    for (int i = 0; i < 3; ++i) {
      h[i] = xb[i] - sf * u[i];
      b[i] = obj_ssb[i] - sf * u[i];
      rv[i] = b[i] - rec_ssb[i];
    }
    r_h = norm3(h);
    double d = 0;
    int lt_status = 0;
    ltcorr(rec_helio, r_r, h, r_h, freq, d, lt_status);
    // leg_abort does not return, so the delay d is used only when ltcorr succeeds.
    if (lt_status != 0) leg_abort("down", lt_status);
    rho = norm3(rv);
    const double tau_new = rho / s.c + d;
    if (!std::isfinite(tau_new)) {
      fail(status, kRadarNotFinite, "rdrdwn", "down-leg light time not finite at", t_b);
      return;
    }
    t_b = t_r - tau_new;
    converged = std::fabs(tau_new - tau) <= kRadarTolerance;
    tau = tau_new;
  }
  // x_b and rho_d are written even when the loop did not converge.
  for (int i = 0; i < 6; ++i) x_b[i] = xb[i];
  rho_d = rho;
  if (!converged) {
    fail(status, kRadarNoConvergence, "rdrdwn", "down-leg light time not converged; last",
         tau);
    return;
  }

  s.freq = freq;
  s.t_r = t_r;
  s.t_b = t_b;
  s.tau_d = tau;
  s.r_h = r_h;
  s.r_r = r_r;
  s.rho_d = rho;
  for (int i = 0; i < 3; ++i) {
    s.h[i] = h[i];
    s.b[i] = b[i];
    s.rho_vec[i] = rv[i];
    // The Sun's velocity is converted from km/s to au/day and added to the heliocentric velocity.
    s.v_b[i] = sun[0][3 + i] / s.kms_per_auday + xb[3 + i];
  }
  // rdrobs uses this projection for its first up-leg estimate.
  s.v_rho = dot3(rv, v_ref) / rho;
  s.down_ready = true;
}

void rdrobs(const double rec_ssb[6], double etut_rec, const double trx_coords[3], int partials,
            double& delay, double& doppler, double ddelay[3], double ddoppler[6], int& status) {
  status = kRadarOk;
  s.message.clear();
  if (!s.down_ready) {
    fail(status, kRadarNoDownLeg, "rdrobs", "no down leg computed; reception time", s.t_r);
    return;
  }
  const double c = s.c;
  // First up-leg estimate from the down-leg geometry, with the reference velocity along the line
  // of sight.
  double tau_u = (s.tau_d * s.v_rho + s.rho_d) / (c - s.v_rho);
  double etut = etut_rec;
  double trx_ssb[6], earth_ssb[6], trx_helio[3], rho_u[3], r_t = 0, rho_u_len = 0;
  bool converged = false;
  for (int iter = 0; iter < kMaxIterations && !converged; ++iter) {
    double t_t = s.t_b - tau_u;
    double etut_new = 0;
    int st = 0;
    // Each iterate converts the transmit time with the latest ET-UT difference (seconds to days)
    // and takes the updated difference back from stn_pos.
    stn_pos(t_t - etut / 86400.0, trx_coords, true, true, false, t_t, etut_new, trx_ssb,
            earth_ssb, trx_helio, st);
    // Only a positive status ends the call; the outputs are left unset.
    if (st > 0) {
      status = st;
      return;
    }
    etut = etut_new;
    for (int i = 0; i < 3; ++i) rho_u[i] = s.b[i] - trx_ssb[i];
    r_t = norm3(trx_helio);
    double d = 0;
    int lt_status = 0;
    ltcorr(trx_helio, r_t, s.h, s.r_h, s.freq, d, lt_status);
    if (lt_status != 0) leg_abort("  up", lt_status);
    rho_u_len = norm3(rho_u);
    const double tau_new = rho_u_len / c + d;
    if (!std::isfinite(tau_new) || !finite3(trx_ssb + 3)) {
      fail(status, kRadarNotFinite, "rdrobs", "up-leg light time not finite at", t_t);
      return;
    }
    converged = std::fabs(tau_new - tau_u) <= kRadarTolerance;
    tau_u = tau_new;
  }
  if (!converged) {
    fail(status, kRadarNoConvergence, "rdrobs", "up-leg light time not converged; last", tau_u);
    return;
  }

  // The light times are in ET days; adding the change in ET-UT between transmission and reception
  // turns the round trip into UTC seconds. With equal ET-UT at both ends it is (tau_u + tau_d) *
  // 86400.
  delay = (etut - etut_rec) + (tau_u + s.tau_d) * 86400.0;

  const double* v_t = trx_ssb + 3;
  const double* v_r = rec_ssb + 3;
  const double* v_b = s.v_b;
  const double* rho_d_vec = s.rho_vec;
  const double rho_d = s.rho_d;
  double dvt[3], dvr[3];
  for (int i = 0; i < 3; ++i) {
    dvt[i] = v_b[i] - v_t[i];
    dvr[i] = v_b[i] - v_r[i];
  }
  const double rdot_u = dot3(dvt, rho_u) / rho_u_len;
  const double rdot_d = dot3(dvr, rho_d_vec) / rho_d;
  // Second-order terms: the velocity and solar-potential differences between transmitter and
  // receiver and the cross terms of the two range rates, added to the first-order range rates
  // through division by c.
  const double second = 0.5 * (dot3(v_t, v_t) - dot3(v_r, v_r)) + (kGmSun / r_t - kGmSun / s.r_r) +
                        dot3(v_t, rho_u) * rdot_u / rho_u_len -
                        dot3(v_b, rho_d_vec) * rdot_d / rho_d - rdot_d * rdot_u;
  // Approaching legs have negative range rates, which give a positive shift.
  doppler = -s.freq / c * (rdot_d + rdot_u + second / c);

  if (partials == 0) return;
  double e_d[3], e_u[3];
  for (int i = 0; i < 3; ++i) {
    e_d[i] = rho_d_vec[i] / rho_d;
    e_u[i] = rho_u[i] / rho_u_len;
  }
  for (int i = 0; i < 3; ++i) {
    // Each leg adds its unit vector divided by c.
    ddelay[i] = (e_d[i] + e_u[i]) / c;
    ddoppler[i] = -s.freq / c *
                  ((dvr[i] - rdot_d * e_d[i]) / rho_d + (dvt[i] - rdot_u * e_u[i]) / rho_u_len);
    // The velocity partials are the delay partials scaled by -freq.
    ddoppler[3 + i] = -s.freq * ddelay[i];
  }
}

const RadarState& radar_state() { return s; }

// This also clears lt_ready, so the next ltcorr call fetches its constants again.
void radar_reset() { s = RadarState{}; }
