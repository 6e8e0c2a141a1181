// conic.cpp - Kepler's equation and positions in the orbital plane.
#include "conic.hpp"

#include <cmath>
#include <cstdio>

#include "astro.hpp"
#include "obs_details.hpp"
#include "textfmt.hpp"

namespace tarniv {

namespace {

std::string detail;

// Newton passes of the hyperbolic Kepler equation, at most.
constexpr int kHyperbolicPasses = 100;

bool finite(const PlaneState& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.xdot) && std::isfinite(p.ydot);
}

void say(const std::string& line) { std::fputs(line.c_str(), stdout); }

ConicStatus fail(ConicStatus st, const std::string& text) {
  detail = text;
  return st;
}

}  // namespace

const std::string& conic_failure_detail() { return detail; }

double kepler(double m, double e) {
  if (!std::isfinite(m) || !std::isfinite(e) || e < 0.0 || e >= 1.0) return std::nan("");
  const double mr = anglerange180(m);
  double ea = mr;
  if (std::fabs(mr) < 60.0 && e >= 0.94) {
    // Cubic starter for high eccentricity near perihelion.
    const double alpha = (1.0 - e) / (4.0 * e + 0.5);
    const double beta = rad(mr) / (8.0 * e + 1.0);
    const double sg = beta < 0.0 ? -1.0 : 1.0;
    const double z = std::cbrt(beta + sg * std::sqrt(alpha * alpha * alpha + beta * beta));
    double s = z - alpha / 2.0;
    s = s - 0.078 * std::pow(s, 5) / (1.0 + e);
    ea = anglerange180(mr + deg(e * (3.0 * s - 4.0 * s * s * s)));
  }
  const double k = 180.0 / 3.141592653589793;
  for (int step = 1; step <= 80; ++step) {
    double next = anglerange180(ea + (mr - ea + k * e * std::sin(rad(ea))) / (1.0 - e * std::cos(rad(ea))));
    if (!std::isfinite(next)) return std::nan("");
    // From step 40 on, halve the step: damps a cycle between two values.
    if (step >= 40) next = (ea + next) / 2.0;
    const double change = std::fabs(next - ea);
    ea = next;
    if (change <= 1e-10) break;
    if (step >= 41 && change <= 1e-06) break;
  }
  return ea;
}

ConicStatus orvane_elliphyp(double a, double n, double m, double e, double& anomaly, PlaneState& ps) {
  double c = 0.0, s = 0.0, an = 0.0;
  if (e >= 1.0) {
    // Hyperbola: solve e sinh F - F = |M| by Newton steps from asinh(|M|/e).
    const bool debug = obs_details().debug;
    const double sg = m < 0.0 ? -1.0 : 1.0;
    const double am = std::fabs(m);
    double f = std::asinh(am / e);
    double f1 = f;
    // F lies between asinh(|M|/e) (sinh F >= F) and asinh(|M|/(e - 1)) (e sinh F - F
    // >= (e - 1) sinh F); the upper limit is infinite for e = 1.
    if (debug) say(free_line({"Limits = ", f, std::asinh(am / (e - 1.0))}));
    bool converged = false;
    for (int pass = 1; pass <= kHyperbolicPasses && !converged; ++pass) {
      f1 = f + (am - (e * std::sinh(f) - f)) / (e * std::cosh(f) - 1.0);
      if (debug) {
        say(free_line({"ABS(E-E1) = ", std::fabs(f - f1), pass}));
        say(free_line({"M,M0,E,E1", m, am, f, f1}));
      }
      if (!std::isfinite(f1)) break;
      converged = std::fabs(f - f1) < 1e-10;
      // Passes 6 to 10 take half steps. Close to e = 1 the first step can overshoot
      // far: when 10 passes have not converged, full Newton steps go on (the last
      // value of pass 10 is off by up to 1e-3 of the distance there).
      f = (pass <= 5 || pass > 10) ? f1 : (f + f1) / 2.0;
    }
    if (std::isfinite(f1) && !converged)
      return fail(ConicStatus::hyperbola_no_convergence, " M = " + fmt_f(m, 14, 10) + " e = " + fmt_f(e, 15, 9));
    an = sg * f1;
    if (debug) {
      say(free_line({"e * sinH(EA) - EA = ", e * std::sinh(f1) - f1, am}));
      say(free_line({"MA, EA, n = ", m, an, n}));
    }
    c = std::cosh(an);
    s = std::sinh(an);
  } else {
    an = rad(kepler(anglerange180(deg(m)), e));
    c = std::cos(an);
    s = std::sin(an);
  }
  if (n == 0.0)
    return fail(ConicStatus::zero_motion,
                " M = " + fmt_f(e < 1.0 ? anglerange180(deg(m)) : m, 14, 10) + " e = " + fmt_f(e, 15, 9));
  const double b = a * std::sqrt(std::fabs(1.0 - e * e));
  const double fdot = n / (1.0 - e * c);
  PlaneState out;
  out.x = a * (c - e);
  out.y = std::fabs(b) * s;
  out.ydot = b * fdot * c;
  out.xdot = -a * fdot * s;
  if (!std::isfinite(an) || !finite(out))
    return fail(ConicStatus::not_finite, " M = " + fmt_f(m, 14, 10) + " e = " + fmt_f(e, 15, 9));
  anomaly = an;
  ps = out;
  return ConicStatus::ok;
}

ConicStatus orvane_nearpar(double k, double q, double dt, double e, double m, double& sigma, PlaneState& ps) {
  const double n0 = k * std::sqrt(0.5 / (q * q * q));
  const double g = 9.0 * e + 1.0;
  const double lambda = 5.0 * (1.0 - e) / g;
  double c = 1.0, s = 0.0, w = 0.0;
  bool converged = false;
  for (int pass = 1; pass <= 20 && !converged; ++pass) {
    const double big_a = std::sqrt(g / 10.0) * dt * n0 * c;
    // s + s^3/3 = A: Newton steps from the exact root of the cubic, s = 2 sinh(asinh(1.5 A)/3),
    // which leaves only rounding to remove (Newton from s = A needs more than 20 steps far out).
    s = 2.0 * std::sinh(std::asinh(1.5 * big_a) / 3.0);
    for (int it = 1; it <= 20; ++it) {
      const double s1 = s + (big_a - s * s * s / 3.0 - s) / (s * s + 1.0);
      const double change = std::fabs(s1 - s);
      s = s1;
      if (!(change >= 1e-10)) break;
    }
    w = lambda * s * s;
    if (std::fabs(w) > 0.2) {
      const double a = q / (1.0 - e);
      return orvane_elliphyp(a, k / std::pow(std::fabs(a), 1.5), m, e, sigma, ps);
    }
    const double w2 = w * w, w3 = w2 * w, w4 = w3 * w, w5 = w4 * w, w6 = w5 * w, w7 = w6 * w;
    const double w8 = w7 * w, w9 = w8 * w, w10 = w9 * w, w11 = w10 * w;
    const double c1 = 1.0 - 0.017142857142857144 * w2 - 0.0038095238095238095 * w3 - 0.0011042671614100185 * w4 -
                      0.0003673583559297845 * w5 - 0.0001316749463688239 * w6 - 4.957686826978544e-05 * w7 -
                      1.932818959065063e-05 * w8 - 7.734454141163412e-06 * w9 - 3.158438366314071e-06 * w10 -
                      1.310873532730006e-06 * w11;
    if (!std::isfinite(c1)) break;
    converged = std::fabs(c - c1) <= 1e-10;
    if (!converged) c = c1;
  }
  if (!converged) {
    if (!std::isfinite(s) || !std::isfinite(w))
      return fail(ConicStatus::not_finite, " q = " + fmt_f(q, 11, 9) + "   e = " + fmt_f(e, 11, 9) +
                                               "   t-T = \n" + fmt_f(dt, 20, 8));
    return fail(ConicStatus::no_convergence,
                " q = " + fmt_f(q, 11, 9) + "   e = " + fmt_f(e, 11, 9) + "   t-T = \n" + fmt_f(dt, 20, 8));
  }
  const double w2 = w * w, w3 = w2 * w, w4 = w3 * w, w5 = w4 * w, w6 = w5 * w, w7 = w6 * w;
  const double w8 = w7 * w, w9 = w8 * w, w10 = w9 * w, w11 = w10 * w;
  const double sig =
      std::sqrt(5.0 * (1.0 + e) / g) *
      (1.0 + 0.4 * w + 0.21714285714285714 * w2 + 0.12495238095238095 * w3 + 0.07339814471243043 * w4 +
       0.043516102944674374 * w5 + 0.025922891910810278 * w6 + 0.015483675199870157 * w7 + 0.0092629867613704 * w8 +
       0.005546934532808591 * w9 + 0.00332373934218372 * w10 + 0.001992413105115635 * w11) *
      s;
  const double d = 1.0 / (1.0 + sig * sig * (1.0 - e) / (1.0 + e));
  const double p = q * (1.0 + e);
  const double sinv = 2.0 * sig / (1.0 + sig * sig);
  const double cosv = (1.0 - sig * sig) / (1.0 + sig * sig);
  PlaneState out;
  out.x = q * (1.0 - sig * sig) * d;
  out.y = 2.0 * q * sig * d;
  out.xdot = -k * sinv / std::sqrt(p);
  out.ydot = k * (e + cosv) / std::sqrt(p);
  if (!std::isfinite(sig) || !finite(out))
    return fail(ConicStatus::not_finite,
                " q = " + fmt_f(q, 11, 9) + "   e = " + fmt_f(e, 11, 9) + "   t-T = \n" + fmt_f(dt, 20, 8));
  sigma = sig;
  ps = out;
  return ConicStatus::ok;
}

}  // namespace tarniv
