// conic.cpp - cometary elements to a heliocentric state and back.
#include "conic.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "constants.hpp"

namespace {

// Half-width of the band of 1 - e treated as a parabola.
constexpr double kParabolaBand = 1e-12;
// Passes allowed to Kepler's equation.
constexpr int kKeplerPasses = 100;
// Eccentric or hyperbolic anomaly below which the differences in the e
// partials are summed as series.
constexpr double kSeriesAnomaly = 0.5;
// |tan E| (or |tanh H|) below which pvtce sums S - E as a series.
constexpr double kSeriesTan = 0.25;

// E - sin E = E^3/6 S(E) (sgn -1) and sinh H - H = H^3/6 S(H) (sgn +1):
// the series S, nested as written, for anomalies near zero.
double kepler_series(double x, double sgn) {
  const double x2 = sgn * x * x;
  return 1 + x2 / 20 * (1 + x2 / 42 * (1 + x2 / 72 * (1 + x2 / 110 * (1 + x2 / 156 *
         (1 + x2 / 210 * (1 + x2 / 272 * (1 + x2 / 342)))))));
}

// Sum over k >= k0 of sgn^k (c1 + c2 2^(2k+1) + c3 3^(2k+1)) x^(2k+1)/(2k+1)!:
// the odd series of c1 sin x + c2 sin 2x + c3 sin 3x (sgn -1) or of the
// hyperbolic sines (sgn +1), without its first k0 terms, which the caller's
// linear term cancels exactly.
double odd_series(double x, double c1, double c2, double c3, int k0, double sgn) {
  double p1 = 1, p2 = 1, p3 = 1, fact = 1;
  for (int j = 1; j <= 2 * k0 + 1; ++j) {
    p1 *= x;
    p2 *= 2 * x;
    p3 *= 3 * x;
    fact *= j;
  }
  p1 /= fact;
  p2 /= fact;
  p3 /= fact;
  double sign = (k0 % 2 == 1) ? sgn : 1.0;
  double sum = 0;
  const double x2 = x * x;
  for (int k = k0; k < k0 + 40; ++k) {
    const double term = sign * (c1 * p1 + c2 * p2 + c3 * p3);
    sum += term;
    if (std::fabs(term) <= 1e-17 * std::fabs(sum)) break;
    const double f = 1.0 / ((2.0 * k + 2) * (2.0 * k + 3));
    p1 *= x2 * f;
    p2 *= 4 * x2 * f;
    p3 *= 9 * x2 * f;
    sign *= sgn;
  }
  return sum;
}

// x - atan x (sgn -1) or atanh x - x (sgn +1) for small |x|.
double arc_series(double x, double sgn) {
  const double x2 = x * x;
  double p = x * x2, sum = 0, sign = 1.0;
  for (int k = 1; k < 60; ++k) {
    const double term = sign * p / (2 * k + 1);
    sum += term;
    if (std::fabs(term) <= 1e-17 * std::fabs(sum)) break;
    p *= x2;
    sign *= sgn;
  }
  return sum;
}

bool all_finite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Perifocal motion of one conic: position, velocity, radius and the four
// coefficients of the e partials.
struct Perifocal {
  double X, Y, VX, VY, r;
  double C1, C2, C3, C4;
};

void parabola(double q, double mu, double dt, bool partials, Perifocal& p) {
  const double w = 1.5 * std::sqrt(0.5 * mu / q) * dt / q;
  // D = tan(nu/2), the root of D^3 + 3D = 2w without cancellation.
  const double sq = std::pow(std::sqrt(w * w + 1) + std::fabs(w), 2.0 / 3.0);
  const double D = 2 * sq * w / (sq * sq + sq + 1);
  const double D2 = D * D;
  p.X = (1 - D2) * q;
  p.Y = 2 * q * D;
  p.VY = std::sqrt(2 * mu / q) / (D2 + 1);
  p.VX = -p.VY * D;
  p.r = q * (1 + D2);
  if (partials) {
    const double g = std::sqrt(0.5 * q / mu) * q * D;
    p.C1 = D2 / 2;
    p.C2 = (5 - (4 * D2 + 5) * D2) * g * 0.1;
    p.C3 = ((14 * D2 + 25) * D2 + 5) * g * 0.1;
    p.C4 = 0.25 - p.C1;
  }
}

// The e-partial coefficients C2, C3 of an ellipse (sgn -1, anomaly E) or a
// hyperbola (sgn +1, anomaly H), from
//   C2 = (F'/(1-e^2) + 1) s a/n' - k,  C3 = k - (e F' c/(1-e^2) + 1) s a/n',
// k = 1.5 dt/(1-e), with dt = (E - e s) a/n' + whole periods. Written with
// d = 1 - e the brackets become
//   N2 = g0 - d g1 + d^2 s/2,  N3 = h0 - d h1 - d^2 s (1/2 - c^2),
// whose leading terms cancel exactly near the vertex; there g0, g1, h0, h1
// are summed as series, so the partials keep their accuracy as e -> 1.
void e_partial_coefficients(double E, double s, double c, double e, double a_over_n,
                            double turns, double sgn, Perifocal& p) {
  const double d = 1 - e;
  double g0, g1, h0, h1;
  if (std::fabs(E) < kSeriesAnomaly) {
    g0 = odd_series(E, 4, -0.5, 0, 2, sgn);        // s (4 - c) - 3E
    g1 = odd_series(E, 2.5, -0.5, 0, 1, sgn);      // s (2.5 - c) - 1.5E
    h0 = odd_series(E, -2.75, -0.5, 0.25, 2, sgn); // 3E - s (3 + c - c^2)
    h1 = odd_series(E, -2, -0.5, 0.5, 1, sgn);     // 1.5E - s (2.5 + c - 2c^2)
  } else {
    g0 = s * (4 - c) - 3 * E;
    g1 = s * (2.5 - c) - 1.5 * E;
    h0 = 3 * E - s * (3 + c - c * c);
    h1 = 1.5 * E - s * (2.5 + c - 2 * c * c);
  }
  const double n2 = g0 - d * g1 + 0.5 * d * d * s;
  const double n3 = h0 - d * h1 - d * d * s * (0.5 - c * c);
  const double one_m_e2 = d * (1 + e);
  // Whole periods removed from the mean anomaly still count in k.
  const double k_turns = 1.5 * turns * a_over_n / d;
  p.C2 = a_over_n * n2 / one_m_e2 - k_turns;
  p.C3 = a_over_n * n3 / one_m_e2 + k_turns;
}

// Returns false when Kepler's equation is not solved.
bool ellipse(double e, double q, double mu, double dt, bool partials, Perifocal& p) {
  const double d = 1 - e;
  const double a = q / d;
  const double np = std::sqrt(mu / a);
  const double M_full = np * dt / a;
  // Reduce the mean anomaly to [-pi, pi], counting the whole turns removed.
  double turns = kTwoPi * std::trunc(M_full / kTwoPi);
  double M = M_full - turns;
  if (M < -kPi) {
    M += kTwoPi;
    turns -= kTwoPi;
  }
  if (M > kPi) {
    M -= kTwoPi;
    turns += kTwoPi;
  }
  const double m = std::fabs(M);
  const double tol = 1e-13 * m;
  double Es;
  if (m >= 1.0 / 6.0) {
    Es = kPi - (kPi - m) * 1.2043347651023169 / (4.647889696269182 - (kPi - m));
  } else {
    Es = std::cbrt(6 * m);
  }
  double E = (Es - m) * e + m;
  double f = 0;
  bool done = false;
  for (int pass = 0; pass < kKeplerPasses; ++pass) {
    const double sE = std::sin(E);
    if (e < 0.6 || E > 1.17) {
      f = m - (E - e * sE);
    } else {
      // Near perihelion of a nearly parabolic orbit E - e sin E cancels.
      f = m - (d * E + e * (E * E * E / 6) * kepler_series(E, -1));
    }
    done = std::fabs(f) <= tol;
    const double h = std::sin(0.5 * E);
    const double fp = d + 2 * e * h * h;  // 1 - e cos E
    E += 3 * f / (fp * (1 + std::sqrt(6 * f * e * sE / (fp * fp) + 4)));
    if (done) break;
  }
  if (!done) return false;
  if (M < 0) E = -E;
  const double sE = std::sin(E), cE = std::cos(E);
  const double h = std::sin(0.5 * E);
  const double one_m_cos = 2 * h * h;     // 1 - cos E
  const double fp = d + e * one_m_cos;    // 1 - e cos E
  p.X = (d - one_m_cos) * a;              // (cos E - e) a
  p.Y = std::sqrt((1 + e) / d) * q * sE;
  p.VX = -sE * np / fp;
  p.VY = std::sqrt(d * (1 + e)) * np * cE / fp;
  p.r = a * fp;
  if (partials) {
    p.C1 = one_m_cos / (d * (1 + e));
    p.C4 = 0.5 / (1 + e) - p.C1;
    e_partial_coefficients(E, sE, cE, e, a / np, turns, -1, p);
  }
  return true;
}

bool hyperbola(double e, double q, double mu, double dt, bool partials, Perifocal& p) {
  const double d = 1 - e;  // negative
  const double a = q / d;  // negative
  const double np = std::sqrt(-mu / a);
  const double M = -np * dt / a;
  const double m = std::fabs(M);
  const double tol = 1e-13 * m;
  const double x = m / e;
  const double A = (x <= 0.001) ? x * (1 - (1.0 / 6.0 - 0.075 * x * x) * x * x)
                                : std::log(std::sqrt(x * x + 1) + x);
  const double b = 2 - 2 / e;
  const double c = std::cbrt(std::sqrt(b * b * b + 9 * x * x) + 3 * x);
  double H = (m * A + 6 * x / ((b / c) * (b / c) + c * c + b)) / (m + 1);
  double f = 0;
  bool done = false;
  for (int pass = 0; pass < kKeplerPasses; ++pass) {
    const double sH = std::sinh(H);
    if (H > 1.25) {
      f = H - e * sH + m;
    } else {
      f = (d - (H * H * e / 6) * kepler_series(H, 1)) * H + m;
    }
    done = std::fabs(f) <= tol;
    const double h = std::sinh(0.5 * H);
    const double G = -d + 2 * e * h * h;  // e cosh H - 1
    H += G * f / (0.5 * e * sH * f + G * G);
    if (done) break;
  }
  if (!done) return false;
  if (M < 0) H = -H;
  const double sH = std::sinh(H), cH = std::cosh(H);
  const double h = std::sinh(0.5 * H);
  const double cosh_m1 = 2 * h * h;       // cosh H - 1
  const double fp = d - e * cosh_m1;      // 1 - e cosh H
  p.X = (d + cosh_m1) * a;                // (cosh H - e) a
  p.Y = std::sqrt((e + 1) / -d) * q * sH;
  p.VX = np * sH / fp;
  p.VY = -std::sqrt(-d * (e + 1)) * np * cH / fp;
  p.r = a * fp;
  if (partials) {
    p.C1 = -cosh_m1 / (d * (1 + e));
    p.C4 = 0.5 / (e + 1) - p.C1;
    e_partial_coefficients(H, sH, cH, e, a / np, 0.0, 1, p);
  }
  return true;
}

}  // namespace

int cetpv(const double elements[6], double mu, double cos_eps, double sin_eps,
          bool want_partials, double* out) {
  const double e = elements[0], q = elements[1];
  if (!(mu > 0)) return kCetpvMuNotPositive;
  if (!(e >= 0)) return kCetpvENegative;
  if (!(q > 0)) return kCetpvQNotPositive;
  if (!all_finite(elements, 6) || !std::isfinite(mu) || !std::isfinite(cos_eps) ||
      !std::isfinite(sin_eps))
    return kCetpvNotFinite;

  const double dt = -elements[2];
  Perifocal p{};
  const double d = 1 - e;
  if (std::fabs(d) <= kParabolaBand) {
    parabola(q, mu, dt, want_partials, p);
  } else if (d > 0) {
    if (!ellipse(e, q, mu, dt, want_partials, p)) return kCetpvKeplerFailed;
  } else {
    if (!hyperbola(e, q, mu, dt, want_partials, p)) return kCetpvKeplerFailed;
  }

  const double node = elements[3] * kDegToRad;
  const double peri = elements[4] * kDegToRad;
  const double incl = elements[5] * kDegToRad;
  const double cn = std::cos(node), sn = std::sin(node);
  const double cw = std::cos(peri), sw = std::sin(peri);
  const double ci = std::cos(incl), si = std::sin(incl);
  // Unit vectors towards perihelion (P) and 90 degrees ahead (Q), ecliptic.
  const double Pe[3] = {cw * cn - sw * sn * ci, cn * sw * ci + sn * cw, sw * si};
  const double Qe[3] = {-sw * cn - cw * sn * ci, cw * cn * ci - sw * sn, cw * si};
  // The same in the equator.
  const double P[3] = {Pe[0], Pe[1] * cos_eps - Pe[2] * sin_eps, Pe[2] * cos_eps + Pe[1] * sin_eps};
  const double Q[3] = {Qe[0], Qe[1] * cos_eps - Qe[2] * sin_eps, Qe[2] * cos_eps + Qe[1] * sin_eps};

  double res[42];
  for (int k = 0; k < 3; ++k) {
    res[k] = p.X * P[k] + p.Y * Q[k];
    res[3 + k] = p.VX * P[k] + p.VY * Q[k];
  }
  int n = 6;
  if (want_partials) {
    n = 42;
    const double* pos = res;
    const double* vel = res + 3;
    const double k1 = mu / (p.r * p.r * p.r);
    double* ce = res + 6;    // d/de
    double* cq = res + 12;   // d/dq
    double* ct = res + 18;   // d/dTP
    double* cn_ = res + 24;  // d/dnode
    double* cw_ = res + 30;  // d/dperi
    double* ci_ = res + 36;  // d/dincl
    const double Nv[3] = {sn * si, -ci * sin_eps - cn * cos_eps * si,
                          ci * cos_eps - cn * sin_eps * si};
    const double pos_i = p.X * sw + p.Y * cw;
    const double vel_i = p.VX * sw + p.VY * cw;
    // The node turns the ecliptic x, y: d/dnode of (x, y, 0) is (-y, x, 0).
    const double ye_pos = p.X * Pe[1] + p.Y * Qe[1];
    const double ye_vel = p.VX * Pe[1] + p.VY * Qe[1];
    for (int k = 0; k < 3; ++k) {
      ce[k] = pos[k] * p.C1 + vel[k] * p.C2;
      ce[3 + k] = k1 * pos[k] * p.C3 + vel[k] * p.C4;
      cq[k] = (pos[k] - 1.5 * dt * vel[k]) / q;
      cq[3 + k] = (1.5 * dt * k1 * pos[k] - 0.5 * vel[k]) / q;
      ct[k] = -vel[k];
      ct[3 + k] = k1 * pos[k];
      cw_[k] = p.X * Q[k] - p.Y * P[k];
      cw_[3 + k] = p.VX * Q[k] - p.VY * P[k];
      ci_[k] = pos_i * Nv[k];
      ci_[3 + k] = vel_i * Nv[k];
    }
    cn_[0] = -ye_pos;
    cn_[1] = cos_eps * pos[0];
    cn_[2] = sin_eps * pos[0];
    cn_[3] = -ye_vel;
    cn_[4] = cos_eps * vel[0];
    cn_[5] = sin_eps * vel[0];
  }
  if (!all_finite(res, n)) return kCetpvNotFinite;
  for (int k = 0; k < n; ++k) out[k] = res[k];
  return kCetpvOk;
}

std::string_view cetmsg(int status) {
  switch (status) {
    case kCetpvMuNotPositive: return "MU not positive";
    case kCetpvENegative: return "e negative";
    case kCetpvQNotPositive: return "q negative";
    case kCetpvKeplerFailed: return "Cannot solve Kepler's equation";
    case kCetpvNotFinite: return "Elements or state not finite";
    default: return "Unknown error";
  }
}

int pvtce(const double state[6], double mu, double cos_eps, double sin_eps, double elements[6]) {
  if (!(mu > 0)) return kPvtceMuNotPositive;
  if (!all_finite(state, 6) || !std::isfinite(mu) || !std::isfinite(cos_eps) ||
      !std::isfinite(sin_eps))
    return kPvtceNotFinite;

  // To the ecliptic.
  const double x = state[0];
  const double y = state[1] * cos_eps + state[2] * sin_eps;
  const double z = state[2] * cos_eps - state[1] * sin_eps;
  const double vx = state[3];
  const double vy = state[4] * cos_eps + state[5] * sin_eps;
  const double vz = state[5] * cos_eps - state[4] * sin_eps;

  const double hx = y * vz - z * vy;
  const double hy = z * vx - x * vz;
  const double hz = x * vy - y * vx;
  const double hxy2 = hx * hx + hy * hy;
  const double h2 = hxy2 + hz * hz;
  const double h = std::sqrt(h2);
  if (h == 0) return kPvtceRectilinear;

  const double r = std::sqrt(x * x + y * y + z * z);
  const double u = x * vx + y * vy + z * vz;
  double ecv = h2 / (mu * r) - 1;  // e cos(nu)
  const double sigma = u / (mu * r);
  double esv = sigma * h;          // e sin(nu)
  const double e = std::sqrt(esv * esv + ecv * ecv);
  const double q = h2 / ((1 + e) * mu);

  double tp;
  if (std::fabs(1 - e) <= kParabolaBand) {
    tp = -(u * u / (6 * mu) + q) * u / mu;
  } else if (e == 0) {
    // Circle: perihelion taken at the current position.
    tp = 0;
    ecv = 1;
    esv = 0;
  } else {
    const double c = sigma * u + ecv;  // e cos E (e cosh H)
    const double omc = 1 - c;          // r / a
    const double a = r / omc;
    const bool hyper = 1 - e <= 0;
    const double np = std::sqrt(hyper ? -mu / a : mu / a);
    const double S = r * np * sigma;   // e sin E (e sinh H)
    const double sgn = hyper ? 1.0 : -1.0;
    double s_minus_E;
    if (c > 0 && std::fabs(S) <= kSeriesTan * c) {
      // Near the vertex S and E nearly cancel: with x = S/c,
      // S - atan x = -S (1 - c)/c + (x - atan x) and
      // S - atanh x = -S (1 - c)/c - (atanh x - x), each part exact.
      const double xs = S / c;
      s_minus_E = -S * omc / c - sgn * arc_series(xs, sgn);
    } else if (hyper) {
      s_minus_E = S - std::log((S + c) / std::sqrt(c * c - S * S));
    } else {
      s_minus_E = S - std::atan2(S, c);
    }
    tp = s_minus_E * a / np;
  }

  const double incl = std::atan2(std::sqrt(hxy2), hz) * kRadToDeg;
  double node, peri;
  if (hxy2 == 0) {
    // Orbit in the ecliptic.
    node = 0;
    const double sg = (hz >= 0) ? 1.0 : -1.0;
    peri = std::atan2(sg * y * ecv - x * esv, sg * y * esv + x * ecv) * kRadToDeg;
  } else {
    node = std::atan2(hx, -hy) * kRadToDeg;
    if (node < 0) node += 360;
    const double w = y * hx - x * hy;
    peri = std::atan2(z * h * ecv - w * esv, z * h * esv + w * ecv) * kRadToDeg;
  }
  if (peri < 0) peri += 360;
  // A tiny negative angle plus 360 rounds to 360 itself: keep [0, 360).
  if (node >= 360) node -= 360;
  if (peri >= 360) peri -= 360;

  const double res[6] = {e, q, tp, node, peri, incl};
  if (!all_finite(res, 6)) return kPvtceNotFinite;
  for (int k = 0; k < 6; ++k) elements[k] = res[k];
  return kPvtceOk;
}

std::string_view pvtmsg(int status) {
  switch (status) {
    case kPvtceMuNotPositive: return "MU not positive";
    case kPvtceRectilinear: return "Rectilinear orbit";
    case kPvtceNotFinite: return "State or elements not finite";
    default: return "Unknown error";
  }
}

namespace {

// A value for the messages of the checks: ten significant digits.
std::string value_text(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

const std::string& sun_radius_text() {
  static const std::string t = [] {
    char b[32];
    std::snprintf(b, sizeof b, "%.5f", kSunRadiusAu);
    return std::string(b);
  }();
  return t;
}

}  // namespace

int orbit_elements_check(const double elements[6], double epoch, std::string& what) {
  static constexpr const char* kName[6] = {"e", "q", "TP", "node", "argument of perihelion",
                                           "inclination"};
  what.clear();
  for (int k = 0; k < 6; ++k)
    if (!std::isfinite(elements[k])) {
      what = std::string(kName[k]) + " " + value_text(elements[k]) + " is not a finite number";
      return kOrbitNotFinite;
    }
  // The perihelion time as a Julian date; an epoch that is not finite makes
  // it so too.
  const double tp = epoch + elements[2];
  if (!std::isfinite(tp)) {
    what = "the time of perihelion (epoch " + value_text(epoch) + " + TP " + value_text(elements[2]) +
           ") is not a finite number";
    return kOrbitNotFinite;
  }
  const double e = elements[0], q = elements[1], incl = elements[5];
  if (e < 0) {
    what = "e " + value_text(e) + " is negative: an eccentricity is 0 or more";
    return kOrbitENegative;
  }
  if (!(q > kSunRadiusAu)) {
    what = "q " + value_text(q) + " au is not beyond the Sun's radius " + sun_radius_text() + " au";
    return kOrbitInsideSun;
  }
  if (!(incl >= 0 && incl <= 180)) {
    what = "inclination " + value_text(incl) + " degrees is not in [0, 180]";
    return kOrbitInclination;
  }
  if (!(std::fabs(tp) <= kMaxPerihelionJd)) {
    what = "time of perihelion JED " + value_text(tp) + " is not within +-" + value_text(kMaxPerihelionJd) +
           " days: a Julian date that large is not held to 1e-8 day";
    return kOrbitPerihelionTime;
  }
  return kOrbitOk;
}

int orbit_state_check(const double state[6], std::string& what) {
  static constexpr const char* kName[6] = {"x", "y", "z", "vx", "vy", "vz"};
  what.clear();
  for (int k = 0; k < 6; ++k)
    if (!std::isfinite(state[k])) {
      what = std::string(kName[k]) + " " + value_text(state[k]) + " is not a finite number";
      return kOrbitNotFinite;
    }
  const double r = std::hypot(state[0], state[1], state[2]);
  if (!(r > kSunRadiusAu)) {
    what = "the distance from the Sun " + value_text(r) + " au is not beyond the Sun's radius " +
           sun_radius_text() + " au";
    return kOrbitInsideSun;
  }
  // The equations of motion divide by r^3.
  if (!std::isfinite(r * r * r)) {
    what = "the distance from the Sun " + value_text(r) + " au is beyond " +
           value_text(std::cbrt(std::numeric_limits<double>::max())) + " au (its cube overflows)";
    return kOrbitTooFar;
  }
  return kOrbitOk;
}
