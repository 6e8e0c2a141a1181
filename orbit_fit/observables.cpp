// observables.cpp - light time (objsta, objsdt), right ascension and
// declination with partials (radec) and the radial offset model.
#include "observables.hpp"

#include <cmath>
#include <cstdio>
#include <span>

#include "integrator.hpp"
#include "observables_impl.hpp"
#include "planetary_source.hpp"

namespace {

LightState s;

double norm3(const double a[3]) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

double distance3(const double a[3], const double b[3]) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return norm3(d);
}

// t lies beyond the step end in the direction of integration.
bool beyond(int forward, double t, double t_step) {
  return forward != 0 ? t > t_step : t < t_step;
}

void fail(int& status, int code, const char* text, double value) {
  status = code;
  char line[256];
  std::snprintf(line, sizeof line, "objsta(%d): %s %.17g", code, text, value);
  s.message = line;
}

}  // namespace

void dense_state_at(double t, double x[6]) {
  if (s.dense_state == nullptr) {
    // Column 1 of the active integration, interpolated inside its last step.
    intint(t, 1, std::span<double>(x, 6));
    return;
  }
  s.dense_state(t, x);
}

void objsta(int forward, double t_rec, double t_step, const double x_step[6],
            const double x_obs[3], double& t_emit, double x_emit[6], double& range, int& ready,
            int& status) {
  status = kLightOk;
  s.message.clear();
  s.iterations = 0;
  if (!s.c_ready) {
    s.c = pl_pecon("CLIGHT") * 86400.0 / pl_pecon("AU");
    s.c_ready = true;
  }
  ready = 1;
  if (!std::isfinite(t_rec) || !std::isfinite(t_step) || !std::isfinite(s.last_light_time)) {
    fail(status, kLightNotFinite, "time not finite: reception, step end or light time",
         t_rec + t_step + s.last_light_time);
    return;
  }
  // The caller passes the same array for x_step and x_emit: keep the step-end
  // state, which interpolation would otherwise overwrite.
  double step_state[6];
  for (int i = 0; i < 6; ++i) step_state[i] = x_step[i];

  double t = t_rec - s.last_light_time;  // current estimate of the emission time
  double compare = 0;                    // previous estimate
  bool estimated = false;
  for (int iter = 0; iter < kLightMaxIterations; ++iter) {
    bool from_step = false;
    if (beyond(forward, t, t_step)) {
      // Not yet covered: estimate from the step-end state.
      const double r = distance3(step_state, x_obs);
      if (!std::isfinite(r)) {
        fail(status, kLightNotFinite, "range to the step-end state not finite:", r);
        return;
      }
      range = r;
      s.last_light_time = r / s.c;
      t = t_rec - s.last_light_time;
      ++s.iterations;
      if (beyond(forward, t, t_step)) {
        t_emit = t;
        ready = 0;
        return;
      }
      compare = t_step;
      estimated = true;
      from_step = true;
    }
    if (estimated && std::fabs(t - compare) <= kLightTolerance) {
      if (from_step)
        for (int i = 0; i < 6; ++i) x_emit[i] = step_state[i];
      t_emit = t;
      return;
    }
    compare = t;
    double xi[6];
    dense_state_at(t, xi);
    const double r = distance3(xi, x_obs);
    if (!std::isfinite(r)) {
      fail(status, kLightNotFinite, "range to the interpolated state not finite at", t);
      return;
    }
    for (int i = 0; i < 6; ++i) x_emit[i] = xi[i];
    range = r;
    s.last_light_time = r / s.c;
    t = t_rec - s.last_light_time;
    ++s.iterations;
    estimated = true;
  }
  // Cap reached: the last estimate stands, flagged.
  t_emit = t;
  fail(status, kLightNoConvergence, "light time not converged in 50 estimates; last change",
       t - compare);
}

void objsdt(double light_time) { s.last_light_time = light_time; }

void radec(const double x[3], const double x_obs[3], double t, int partials, double& ra,
           double& dec, double dra[4], double ddec[4]) {
  const bool radial = s.radial_active && t >= s.tcl;
  double f = 1.0, r = 0, rk = 1.0;
  if (radial) {
    r = norm3(x);
    rk = std::pow(r, s.k);
    f = 1.0 - s.s / rk;
  }
  const double rho[3] = {f * x[0] - x_obs[0], f * x[1] - x_obs[1], f * x[2] - x_obs[2]};
  ra = std::atan2(rho[1], rho[0]);
  const double p2 = rho[0] * rho[0] + rho[1] * rho[1];
  const double p = std::sqrt(p2);
  dec = std::atan2(rho[2], p);
  if (partials == 0) return;

  const double d2 = p2 + rho[2] * rho[2];
  const double gra[3] = {-rho[1] / p2, rho[0] / p2, 0.0};
  const double gdec[3] = {-rho[0] * rho[2] / (d2 * p), -rho[1] * rho[2] / (d2 * p), p / d2};
  if (!radial) {
    for (int i = 0; i < 3; ++i) {
      dra[i] = gra[i];
      ddec[i] = gdec[i];
    }
    dra[3] = 0;
    ddec[3] = 0;
    return;
  }
  // Jacobian of f x with respect to x: f I + g x x^T (symmetric).
  const double g = s.k * s.s / (rk * r * r);
  const double x_gra = x[0] * gra[0] + x[1] * gra[1] + x[2] * gra[2];
  const double x_gdec = x[0] * gdec[0] + x[1] * gdec[1] + x[2] * gdec[2];
  for (int i = 0; i < 3; ++i) {
    dra[i] = f * gra[i] + g * x[i] * x_gra;
    ddec[i] = f * gdec[i] + g * x[i] * x_gdec;
  }
  // d(f x)/d S0 = -x / (AU r^k), S0 in km.
  dra[3] = -x_gra / (s.au * rk);
  ddec[3] = -x_gdec / (s.au * rk);
}

void radclm(double s0, double cln, double tcl, bool estimated) {
  s.radial_active = estimated || s0 != 0.0;
  if (!s.radial_active) {
    s.s = 0;
    return;
  }
  s.au = pl_pecon("AU");
  s.s = s0 / s.au;
  s.tcl = tcl;
  s.k = cln + 1.0;
}

void radclu(double ds0, double& s0_new) {
  s.s = s.s + ds0 / s.au;
  s0_new = s.au * s.s;
}

void radcls(double s_au) { s.s = s_au; }

void radgcp(double& s0, double& cln, double& tcl) {
  if (s.s == 0) {
    s0 = 0;
    return;
  }
  s0 = s.s * s.au;
  cln = s.k - 1.0;
  tcl = s.tcl;
}

void set_dense_state(DenseStateFn fn) { s.dense_state = fn; }

const LightState& light_state() { return s; }

void light_reset() { s = LightState{}; }
