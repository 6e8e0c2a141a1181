// diva_harness.hpp - test support: drives the integrator by reverse
// communication the way the integrator driver does, and gives exact
// solutions to compare with.
#pragma once

#include <cmath>
#include <functional>
#include <span>
#include <vector>

#include "diva.hpp"

namespace divatest {

inline constexpr double kGm = 0.00029591220828559115;  // au^3/day^2, the Sun (k^2)

// The driver's option list and its KORD(67..74) for n columns (NTE = 3n).
inline std::vector<int> driver_options() {
  return {3, 1, 4, 1, 5, 5, 16, 67, 1009, 17, 2, 18, 70, 19, 72, 14, 13, 0, 0};
}

struct Integration {
  std::vector<double> ts = std::vector<double>(5, 0.0);
  std::vector<double> y = std::vector<double>(252, 0.0);
  std::vector<double> f = std::vector<double>(1011, 0.0);
  std::vector<int> kord = std::vector<int>(74, 0);
  std::vector<int> iopt;
  int nte = 0;
  // Derivatives: t, Y, F (to fill), KORD(1) of the request.
  std::function<void(double, const double*, double*, int)> rhs;
  long derivs = 0;      // derivative requests answered
  long steps = 0;       // step-end outputs (KORD(1) = 3 or 4)
  long diags = 0;       // diagnostic returns
  std::vector<int> diag_codes;

  // Sets up the driver's integration of n columns (Y in the order x, vx, y,
  // vy, z, vz per column), tolerances tol, from t0 toward tfinal.
  void driver_setup(int ncol, const double* state6n, double t0, double tfinal, const double tol[3]) {
    nte = 3 * ncol;
    iopt = driver_options();
    const int k67[8] = {3, 21, nte, 3, nte, -1, 3, nte};
    for (int i = 0; i < 8; ++i) kord[static_cast<size_t>(66 + i)] = k67[i];
    for (int c = 0; c < ncol; ++c)
      for (int j = 0; j < 3; ++j) {
        y[static_cast<size_t>(6 * c + 2 * j)] = state6n[6 * c + j];
        y[static_cast<size_t>(6 * c + 2 * j + 1)] = state6n[6 * c + 3 + j];
      }
    f[1008] = tol[0];
    f[1009] = tol[1];
    f[1010] = tol[2];
    const double h = tfinal - t0 < 0 ? -1.0 : 1.0;
    ts[0] = t0;
    ts[1] = h;
    ts[2] = h * 1e10;
    ts[3] = tfinal;
    ts[4] = h * 1e10;
    kord[0] = 0;
    diva(ts, y, f, kord, nte, nullptr, nullptr, iopt);
  }

  // One answer to the integrator: returns after an output or a diagnostic.
  void advance() {
    for (;;) {
      divaa(ts, y, f, kord, nullptr, nullptr);
      if (kord[1] == 0) {
        rhs(ts[0], y.data(), f.data(), kord[0]);
        ++derivs;
        continue;
      }
      if (kord[1] < 0) {
        ++diags;
        diag_codes.push_back(kord[0]);
      }
      return;
    }
  }

  // Steps until a step end reaches tout (in the direction of integration).
  void run_to(double tout) {
    const double dir = ts[1] < 0 ? -1.0 : 1.0;
    for (;;) {
      advance();
      if (kord[1] == 1 && (kord[0] == 3 || kord[0] == 4)) {
        ++steps;
        if ((tout - ts[0]) * dir <= 0) return;
      }
      if (kord[1] < 0 && kord[0] == 24) return;
    }
  }

  // Column c of the state in the order x, y, z, vx, vy, vz.
  void state(int c, double out[6]) const {
    for (int j = 0; j < 3; ++j) {
      out[j] = y[static_cast<size_t>(6 * c + 2 * j)];
      out[3 + j] = y[static_cast<size_t>(6 * c + 2 * j + 1)];
    }
  }
};

// Two-body accelerations of column 1 and, for later columns, the variational
// equations (the gradient of the acceleration times the position partials).
// Like the force model, a first request (KORD(1) = 1) fills only the orbit
// when partial columns exist, and a final one (2) only the partials; the
// unfilled places get NaN so that any use of them is caught.
inline void two_body(int ncol, const double* y, double* f, int kind, double gm = kGm) {
  const double x = y[0], yy = y[2], z = y[4];
  const double r2 = x * x + yy * yy + z * z, r = std::sqrt(r2), r3 = r2 * r;
  if (kind != 2 || ncol == 1) {
    f[0] = -gm * x / r3;
    f[1] = -gm * yy / r3;
    f[2] = -gm * z / r3;
  }
  if (ncol == 1) return;
  if (kind == 1) {
    for (int i = 3; i < 3 * ncol; ++i) f[i] = std::nan("");
    return;
  }
  const double p[3] = {x, yy, z};
  double m[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) m[a][b] = gm * (3 * p[a] * p[b] / (r2 * r3) - (a == b ? 1.0 / r3 : 0.0));
  for (int c = 1; c < ncol; ++c) {
    const double q[3] = {y[6 * c], y[6 * c + 2], y[6 * c + 4]};
    for (int a = 0; a < 3; ++a) f[3 * c + a] = m[a][0] * q[0] + m[a][1] * q[1] + m[a][2] * q[2];
  }
}

// Keplerian ellipse in the x-y plane, perihelion on +x at t = 0.
inline void kepler(double a, double e, double t, double out[6], double gm = kGm) {
  const double n = std::sqrt(gm / (a * a * a));
  const double m = n * t;
  double ea = m;
  for (int i = 0; i < 100; ++i) {
    const double d = (ea - e * std::sin(ea) - m) / (1 - e * std::cos(ea));
    ea -= d;
    if (std::fabs(d) < 1e-16) break;
  }
  const double ce = std::cos(ea), se = std::sin(ea), b = a * std::sqrt(1 - e * e);
  const double edot = n / (1 - e * ce);
  out[0] = a * (ce - e);
  out[1] = b * se;
  out[2] = 0;
  out[3] = -a * se * edot;
  out[4] = b * ce * edot;
  out[5] = 0;
}

inline double dist3(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace divatest
