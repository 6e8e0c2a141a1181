// oa.cpp - the Gauss method on reordered triples.
#include "oa.hpp"

#include <cmath>
#include <cstdio>

#include "constants.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"
#include "textfmt.hpp"

namespace tarniv {

namespace {

constexpr int kPasses = 101;         // passes of the ratio iteration, at most
constexpr double kRatioTol = 1e-09;  // length of the change of (y1, y2, y3)
// Gauss orbits with e at or above this skip differential correction.
constexpr double kNoCorrectionE = 9.0;

void say(const std::string& line) { std::fputs(line.c_str(), stdout); }

}  // namespace

OaResult oa(int variant) {
  ObsDetails& od = obs_details();
  const bool debug = od.debug;
  OaResult res;
  const auto& p = od.ptr;
  int order[3] = {p[0], p[1], p[2]};
  switch (variant) {
    // Example: ptr {4, 10, 20} under variant 2 gives the order 10, 20, 4.
    case 2: order[0] = p[1]; order[1] = p[2]; order[2] = p[0]; break;
    case 3: order[0] = p[2]; order[1] = p[0]; order[2] = p[1]; break;
    case 4: order[0] = p[0]; order[1] = p[2]; order[2] = p[1]; break;
    default: break;
  }
  if (debug) {
    say(free_line({"In OA"}));
    say(free_line({"PTR = ", order[0] + 1, order[1] + 1, order[2] + 1}));
  }
  for (int i = 0; i < 3; ++i) load_triple_entry(i, order[i]);

  // Directions and Sun vectors in the Cunningham frame of this order.
  Vec3 l[3], sv[3], b[3], sun[3];
  for (std::size_t i = 0; i < 3; ++i) {
    b[i] = {od.ra[i], od.decl[i], 0.0};
    sun[i] = {od.sx[i], od.sy[i], od.sz[i]};
  }
  cunninghamrotation(0, 3, l, b);
  cunninghamrotation(1, 3, sv, sun);

  double rho[3] = {1.0, 1.0, 1.0}, y[3] = {1.0, 1.0, 1.0}, rr[3] = {0.0, 0.0, 0.0}, w[3] = {0.0, 0.0, 0.0};
  Vec3 r[3];
  for (int i = 0; i < 3; ++i)
    for (std::size_t k = 0; k < 3; ++k) r[i][k] = rho[i] * l[i][k] - sv[i][k];
  // Third components over that of the middle direction.
  const double z[3] = {sv[0][2] / l[1][2], sv[1][2] / l[1][2], sv[2][2] / l[1][2]};
  // The short way is taken between every pair of observations.
  const bool longway[3] = {false, false, false};
  double tau[3] = {0.0, 0.0, 0.0};
  for (int pass = 1; pass <= kPasses; ++pass) {
    double tp[3];
    // Light-time corrected times from the current distances; on the first pass all distances are 1
    // au.
    for (std::size_t i = 0; i < 3; ++i) tp[i] = od.jd[i] - kLightTime * rho[i];
    tau[0] = kGauss * (tp[2] - tp[1]);
    tau[1] = kGauss * (tp[2] - tp[0]);
    tau[2] = kGauss * (tp[1] - tp[0]);
    double c1 = 0.0, c3 = 0.0;
    // First pass: the time-interval ratio. Times 0, 10 and 30 days give c3 = 10/30 = 1/3 and c1 =
    // 2/3.
    if (pass == 1) {
      c3 = tau[2] / tau[1];
      c1 = 1.0 - c3;
    } else {
      // Later passes scale each interval ratio by the sector-to-triangle ratios from ulca.
      c1 = tau[0] * y[1] / (y[0] * tau[1]);
      c3 = tau[2] * y[1] / (y[2] * tau[1]);
    }
    // fabs keeps every distance positive.
    rho[1] = std::fabs(z[1] - c1 * z[0] - c3 * z[2]);
    rho[0] = std::fabs((l[1][1] * rho[1] + c3 * sv[2][1] + c1 * sv[0][1] - sv[1][1]) / (c1 * l[0][1]));
    rho[2] = std::fabs((c3 * sv[2][0] + c1 * sv[0][0] - sv[1][0] + l[1][0] * rho[1] - c1 * rho[0] * l[0][0]) / c3);
    // A zero c1, c3 or l[0][1] gives non-finite distances; the result keeps status not_finite.
    if (!std::isfinite(rho[0]) || !std::isfinite(rho[1]) || !std::isfinite(rho[2])) return res;
    for (int i = 0; i < 3; ++i)
      for (std::size_t k = 0; k < 3; ++k) r[i][k] = rho[i] * l[i][k] - sv[i][k];
    double yn[3];
    if (ulca(longway, tau, r, rr, yn, w) != GaussStatus::ok) return res;
    // Euclidean change of the three ratios, compared with kRatioTol.
    const double dy = std::sqrt((yn[0] - y[0]) * (yn[0] - y[0]) + (yn[1] - y[1]) * (yn[1] - y[1]) +
                                (yn[2] - y[2]) * (yn[2] - y[2]));
    for (int i = 0; i < 3; ++i) y[i] = yn[i];
    res.passes = pass;
    if (dy <= kRatioTol) {
      res.converged = true;
      break;
    }
  }
  if (debug) say(free_line({"Converged p2, r2 = ", rho[1], rr[1]}));

  GaussOrbit g;
  // On failure the status stays not_finite and nothing is stored.
  if (gauss_orbit(r, rr, y[1], w[1], tau[1], od.jd[0], g) != GaussStatus::ok) return res;
  res.status = GaussStatus::ok;
  Elements el{g.t_peri, g.w, g.node, g.incl, g.q, g.e};
  if (debug) {
    say(free_line({"e,q = ", g.e, g.q}));
    say(free_line({"Here ", od.pdes}));
    say(free_line({"MA = ", g.ma, "  n = ", g.n}));
    say(free_line({"Here 3141"}));
  }

  double h = 0.0, rms = 0.0, spread = 0.0;
  if (el.e < kNoCorrectionE) {
    // Saved so that the four-element subset restarts from the Gauss elements rather than from a
    // failed correction.
    const Elements before = el;
    differentialcorrection(el, "PNQIE ", 3, h, rms, spread);
    if (debug) say(free_line({"5-el RES_RMS = ", rms}));
    if (rms > od.max_rms) {
      el = before;
      differentialcorrection(el, "PNQI  ", 2, h, rms, spread);
      if (debug) say(free_line({"4-el RES_RMS = ", rms}));
      // The restored elements keep the 4-element RMS above max_rms, so the check below does not
      // store them.
      if (rms > od.max_rms) el = before;
    }
  }
  if (debug) say(free_line({"RES_RMS = ", rms}));
  res.el = el;
  res.h = h;
  res.rms = rms;
  res.spread = spread;
  // A strict test: an RMS equal to max_rms keeps the corrected elements but is not stored. An
  // uncorrected orbit with e >= 9 has RMS 0, which passes whenever max_rms is positive.
  if (rms < od.max_rms) res.stored = storeels(el, 0, 2, h, spread, 0.15, rms, 'O');
  return res;
}

}  // namespace tarniv
