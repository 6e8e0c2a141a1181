// gauss.cpp - Gauss's method with sector-to-triangle ratios.
#include "gauss.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "astro.hpp"
#include "constants.hpp"
#include "obs_details.hpp"
#include "textfmt.hpp"

namespace tarniv {

namespace {

// File-wide working state shared by every function here: gauss_setup fills the triple's frame,
// directions, intervals and determinants; gauss_f reads them; gauss_solve_root overwrites rho, r,
// rr, y and ww on each root; cunninghamrotation mode 0 rewrites the frame that modes 1 and 2 read.
GaussState s;

void say(const std::string& line) { std::fputs(line.c_str(), stdout); }

bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Grid of the middle distance in counts of 0.001 au: (first, last, step).
constexpr long kGrid[5][3] = {{0, 4999, 1},
                              {5000, 9995, 5},
                              {10000, 99990, 10},
                              {100000, 999900, 100},
                              {1000000, 10000000, 500}};

constexpr int kRatioPasses = 11;      // passes of the ratio loop for one root
constexpr double kRatioTol = 1e-09;   // length of the change of (y1, y2, y3)

}  // namespace

// Value-initialising also zeroes the frame and every determinant, so gauss_setup must run again
// before gauss_f, gauss_scan or modes 1 and 2 of cunninghamrotation give meaningful results.
void gauss_reset() { s = GaussState{}; }

const GaussState& gauss_state() { return s; }

// Mode 0 must come first: it is the only mode that writes s.frame, and any mode other than 0, 1 or
// 2 does nothing.
void cunninghamrotation(int mode, int n, Vec3* a, Vec3* b) {
  if (mode == 0) {
    std::array<Vec3, 3> l{};
    for (int i : {0, 2}) {
      const double ra = b[i][0], de = b[i][1];
      l[i] = {std::cos(ra) * std::cos(de), std::sin(ra) * std::cos(de), std::sin(de)};
    }
    const Vec3 x = l[2];
    // If the first and last directions are parallel or opposite, nz is zero and the frame becomes
    // non-finite.
    Vec3 z = cross(l[0], l[2]);
    const double nz = norm(z);
    z = {z[0] / nz, z[1] / nz, z[2] / nz};
    // z is perpendicular to x and both are unit vectors, so y completes a right-handed orthonormal
    // frame; that is why mode 2 can invert with the transpose.
    const Vec3 y = cross(z, x);
    s.frame = {x, y, z};
    for (int i = 0; i < n; ++i) {
      const double ra = b[i][0], de = b[i][1];
      // In this frame the third direction is (1, 0, 0) and the first has a zero z component, which
      // gauss_solve_root relies on.
      a[i] = mul(s.frame, Vec3{std::cos(ra) * std::cos(de), std::sin(ra) * std::cos(de), std::sin(de)});
    }
  } else if (mode == 1) {
    for (int i = 0; i < n; ++i) a[i] = mul(s.frame, b[i]);
  } else if (mode == 2) {
    for (int i = 0; i < n; ++i) b[i] = mul_t(s.frame, a[i]);
  }
}

double det(double a1, double a2, double a3, double b1, double b2, double b3, double c1, double c2, double c3) {
  // Cofactor expansion along the first row.
  return a1 * (b2 * c3 - b3 * c2) - a2 * (b1 * c3 - b3 * c1) + a3 * (b1 * c2 - b2 * c1);
}

void cubic(const double a[3], double re[3], double im[3]) {
  // q and r are the coefficients after the substitution z = t - a[2]/3, which removes the square
  // term; shift undoes it on every root.
  const double q = a[1] / 3.0 - a[2] * a[2] / 9.0;
  const double r = a[1] * a[2] / 6.0 - a[0] / 2.0 - a[2] * a[2] * a[2] / 27.0;
  const double delta = q * q * q + r * r;
  const double shift = a[2] / 3.0;
  if (delta < 0.0) {
    // Three real roots, trigonometric form. Rounding can push rho^2 past 1.
    const double rho = r / std::pow(std::fabs(q), 1.5);
    const double th = std::atan2(std::sqrt(std::fmax(0.0, 1.0 - rho * rho)), rho) / 3.0;
    const double amp = 2.0 * std::sqrt(std::fabs(q));
    re[0] = amp * std::cos(th) - shift;
    re[1] = amp * std::cos(th + 2.0943951023931953) - shift;
    re[2] = amp * std::cos(th + 4.1887902047863905) - shift;
    im[0] = im[1] = im[2] = 0.0;
    return;
  }
  // One real root, or a repeated one when delta is zero. Example: z^3 - 1 (a = {-1, 0, 0}) gives r
  // = 0.5, sd = 0.5, s1 = 1, s2 = 0, re[0] = 1, re[1] = re[2] = -0.5.
  const double sd = std::sqrt(std::fabs(delta));
  const double s1 = std::cbrt(r + sd), s2 = std::cbrt(r - sd);
  re[0] = s1 + s2 - shift;
  im[0] = 0.0;
  re[1] = re[2] = -(s1 + s2) / 2.0 - shift;
  im[1] = 1.7320508075688772 * (s1 - s2) / 2.0;
  im[2] = -im[1];
}

double hyp(double x) {
  // At x = 1, u would be 1 and c and den zero, so the limit is returned directly.
  if (x == 1.0) return 1.0 / 6.0;
  const double u = x > 1.0 ? 1.0 / x : x;
  double big_x = 0.0;
  // Near u = 0 the closed form subtracts nearly equal terms and divides by about 2|u|^1.5, so a
  // series is used instead. At u = 0: t = 1, big_x = 4/3, and hyp(0) = 0 - 5/6 + 10/12 = 0.
  if (std::fabs(u) < 0.001) {
    // Nested series with the factors 2j/(2j - 1), j = 3 to 10.
    double t = 1.0 + (20.0 / 19.0) * u;
    // Builds the nested product from the innermost factor (j = 10) outwards to j = 3.
    for (int j = 9; j >= 3; --j) t = 1.0 + (2.0 * j / (2.0 * j - 1.0)) * u * t;
    big_x = 4.0 / 3.0 * t;
  } else {
    const double sq = std::sqrt(std::fabs(u)), c = std::sqrt(1.0 - u);
    const double den = 2.0 * c * std::fabs(u) * sq * (1.0 - u);
    // Negative u takes the logarithmic form; u in (0, 1), including inverted x > 1, takes the
    // arctangent form.
    if (x <= 0.0)
      big_x = ((1.0 - 2.0 * u) * sq * c - std::log(sq + c)) / den;
    else
      big_x = (std::atan2(sq, c) - (1.0 - 2.0 * u) * sq * c) / den;
  }
  return x - 5.0 / 6.0 + 10.0 / (9.0 * big_x);
}

// Starts from y = 1 and xi = 0, which equals hyp(0). Each pass solves y^3 - y^2 - h y - h/9 = 0
// for y, then derives x and xi for the next pass's h.
int xxy(double l, double m, double& x, double& y) {
  x = 0.0;
  y = 1.0;
  double xi = 0.0;
  for (int pass = 1; pass <= 999; ++pass) {
    const double h = m / (5.0 / 6.0 + l + xi);
    const double a[3] = {-h / 9.0, -h, -1.0};
    double re[3], im[3];
    cubic(a, re, im);
    // For negative m the second root is taken unless it is complex; otherwise the first root,
    // which cubic always returns real.
    int k = m < 0.0 ? 1 : 0;
    if (im[k] != 0.0) k = 0;
    const double y1 = re[k];
    // On this path y keeps the previous pass's value.
    if (!std::isfinite(y1)) return 2;
    if (std::fabs(y1 - y) < 1e-10) {
      y = y1;
      return 0;
    }
    y = y1;
    x = m / (y * y) - l;
    xi = hyp(x);
  }
  std::printf(" Too many iterations\n");
  return 1;
}

GaussStatus ulca(const bool longway[3], const double tau[3], const Vec3 r[3], double rr[3], double y[3],
                 double w[3]) {
  static constexpr int kPair[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  for (int i = 0; i < 3; ++i) rr[i] = norm(r[i]);
  for (int i = 0; i < 3; ++i) {
    const int a = kPair[i][0], b = kPair[i][1];
    // atan2 of |a x b| and a . b gives the angle in [0, pi] without the loss of precision acos has
    // near 0 and pi.
    double ang = std::atan2(norm(cross(r[a], r[b])), dot(r[a], r[b]));
    if (longway[i]) ang = 2.0 * kPi - ang;
    w[i] = ang;
    const double ch = std::cos(ang / 2.0);
    // Example: equal lengths and a zero angle give kappa = 1 and l = 0. An angle near pi makes ch
    // near zero, so l and m blow up.
    const double kappa = (std::sqrt(rr[a] / rr[b]) + std::sqrt(rr[b] / rr[a])) / (2.0 * ch);
    const double l = (kappa - 1.0) / 2.0;
    const double m = tau[i] * tau[i] / (8.0 * std::pow(rr[a] * rr[b], 1.5) * ch * ch * ch);
    double x = 0.0;
    // Status 1 from xxy (not converged) is accepted with its last y; only status 2 fails.
    if (!std::isfinite(l) || !std::isfinite(m) || xxy(l, m, x, y[i]) == 2) return GaussStatus::not_finite;
  }
  return GaussStatus::ok;
}

GaussStatus gauss_orbit(const Vec3 r[3], const double rr[3], double y2, double w2, double tau2, double t1,
                        GaussOrbit& orbit, bool trace) {
  const double r1 = rr[0], r3 = rr[2];
  const double sin2f = std::sin(w2), cos2f = std::cos(w2);
  // The ratio times the triangle r1 r3 sin(w2)/2 gives the sector, which equals sqrt(p) tau/2, so
  // pp is sqrt(p) (negative when tau2 is). Squaring removes the sign.
  const double pp = y2 * r1 * r3 * sin2f / tau2;
  const double p = pp * pp;
  // From the conic r = p/(1 + e cos v) at both positions.
  const double ecv1 = p / r1 - 1.0, ecv3 = p / r3 - 1.0;
  // Uses v3 = v1 + w2 to solve for e sin v at both positions; a w2 of 0 or pi divides by zero
  // here.
  const double esv1 = (ecv1 * cos2f - ecv3) / sin2f;
  const double esv3 = (ecv1 - ecv3 * cos2f) / sin2f;
  const double v1 = std::atan2(esv1, ecv1), v3 = std::atan2(esv3, ecv3);
  const double e = std::sqrt(ecv1 * ecv1 + esv1 * esv1);
  const double q = p / (1.0 + e);
  if (trace) {
    say(free_line({"RSV,PP = ", r1 * r3 * sin2f, p}));
    say(free_line({"eCOSvN", ecv1, ecv3}));
    say(free_line({"eSINvN", esv1, esv3}));
    say(free_line({"e,q = ", e, q}));
  }

  // Mean anomaly and mean motion at observation 1.
  double ma = 0.0, n = 0.0;
  // The band 0.995 < e < 1.005 goes to the near-parabolic branch.
  if (e <= 0.995) {
    const double ea = 2.0 * std::atan(std::sqrt((1.0 - e) / (1.0 + e)) * std::tan(v1 / 2.0));
    n = kGauss * std::pow(q / (1.0 - e), -1.5);
    ma = ea - e * std::sin(ea);
  } else if (e >= 1.005) {
    const double u = std::sqrt((e - 1.0) / (e + 1.0)) * std::tan(v1 / 2.0);
    // This is 2 artanh(u); |u| >= 1 produces a non-finite value that the element check below
    // rejects.
    const double ha = std::log((1.0 + u) / (1.0 - u));
    n = kGauss * std::pow(q / (e - 1.0), -1.5);
    ma = e * std::sinh(ha) - ha;
    if (trace) {
      say("Ft,EA,AA,AN,MA" + fmt_f(u, 15, 10) + fmt_f(ha, 15, 10) + fmt_f(q / (e - 1.0), 15, 10) + fmt_f(n, 15, 10) +
          fmt_f(ma, 15, 10) + "\n");
    }
  } else {
    // Near-parabolic: Barker's variable with the series correction.
    const double g = 9.0 * e + 1.0;
    double c = 1.0, sig = 0.0, w = 0.0;
    // Fixed-point iteration on the series factor c, at most 20 passes, ending on a change below
    // 1e-9 or a non-finite value.
    for (int pass = 1; pass <= 20; ++pass) {
      sig = std::tan(v1 / 2.0) / (c * std::sqrt(5.0 * (1.0 + e) / g));
      w = (5.0 * (1.0 - e) / g) * sig * sig;
      const double c1 = 1.0 + 0.4 * w + 0.21714285714285714 * w * w + 0.12495238095238095 * std::pow(w, 3) +
                        0.07339814471243043 * std::pow(w, 4) + 0.043516102944674374 * std::pow(w, 5) +
                        0.025922891910810278 * std::pow(w, 6) + 0.015483675199870157 * std::pow(w, 7);
      const bool done = std::fabs(c1 - c) < 1e-09;
      c = c1;
      if (done || !std::isfinite(c1)) break;
    }
    // t - T = (s + s^3/3) / (n0 sqrt(g/10) c(w)), as in orvane_nearpar: the mean motion
    // takes sqrt(g/10) and the series c(w) as factors (dividing by them puts T off by
    // up to 0.5 per cent of t - T).
    n = kGauss * std::sqrt(0.5 / (q * q * q)) * std::sqrt(g / 10.0) *
        (1.0 - 0.017142857142857144 * w * w - 0.0038095238095238095 * std::pow(w, 3) -
         0.0011042671614100185 * std::pow(w, 4) - 0.0003673583559297845 * std::pow(w, 5) -
         0.0001316749463688239 * std::pow(w, 6) - 4.957686826978544e-05 * std::pow(w, 7));
    ma = sig + sig * sig * sig / 3.0;
  }
  if (trace) say(free_line({"MA = ", ma, "  n = ", n}));
  // Example: ma = 0.1, n = 0.01 per day and tau2 > 0 give t_peri = t1 - 10 days. A negative tau2
  // reverses the sense of time, so the sign flips.
  const double t_peri = tau2 < 0.0 ? t1 + ma / n : t1 - ma / n;

  // Orientation from the two positions, equatorial.
  Vec3 fr[3] = {r[0], r[1], r[2]}, eq[3];
  // Uses the frame from the latest mode-0 call, which is gauss_setup's for this triple.
  cunninghamrotation(2, 3, fr, eq);
  if (trace) {
    for (int i = 0; i < 3; ++i)
      say("Pos " + std::to_string(i + 1) + " = " + fmt_f(eq[i][0], 15, 10) + fmt_f(eq[i][1], 15, 10) +
          fmt_f(eq[i][2], 15, 10) + "\n");
  }
  const double rho = r1 * r3 * sin2f;
  Vec3 pv{}, qv{};
  for (int k = 0; k < 3; ++k) {
    // Cramer's rule on R = r cos v P + r sin v Q at positions 1 and 3. The determinant is r1 r3
    // sin(v3 - v1), which is rho.
    pv[k] = (r3 * std::sin(v3) * eq[0][k] - r1 * std::sin(v1) * eq[2][k]) / rho;
    qv[k] = (r1 * std::cos(v1) * eq[2][k] - r3 * std::cos(v3) * eq[0][k]) / rho;
    if (tau2 < 0.0) qv[k] = -qv[k];
  }
  const double se = std::sin(rad(kObliquityJ2000)), ce = std::cos(rad(kObliquityJ2000));
  // z components of P and Q after rotating from the equator to the ecliptic. They equal sin w sin
  // i and cos w sin i, so atan2 gives w.
  const double pz = -pv[1] * se + pv[2] * ce, qz = -qv[1] * se + qv[2] * ce;
  const double om = std::atan2(pz, qz);
  const double sin_node = (pv[1] * std::cos(om) - qv[1] * std::sin(om)) / ce;
  const double cos_node = pv[0] * std::cos(om) - qv[0] * std::sin(om);
  const double node = std::atan2(sin_node, cos_node);
  // The first argument is nonnegative, so incl lies in [0, 180] degrees and needs no range
  // reduction.
  const double incl = std::atan2(std::sqrt(pz * pz + qz * qz), -(pv[0] * std::sin(om) + qv[0] * std::cos(om)) / sin_node);

  const double el[6] = {t_peri, om, node, incl, q, e};
  // All elements are checked before any is written, so on failure the caller's orbit is untouched.
  for (double v : el)
    if (!std::isfinite(v)) return GaussStatus::not_finite;
  orbit.t_peri = t_peri;
  orbit.w = anglerange(deg(om));
  orbit.node = anglerange(deg(node));
  orbit.incl = deg(incl);
  orbit.q = q;
  orbit.e = e;
  orbit.ma = ma;
  orbit.n = n;
  return GaussStatus::ok;
}

void gauss_setup(const GaussTriple& t) {
  s.jd = t.jd;
  s.vsun = t.sun;
  Vec3 b[3];
  // The third component is unused by mode 0.
  for (int i = 0; i < 3; ++i) b[i] = {t.ra[i], t.decl[i], 0.0};
  cunninghamrotation(0, 3, s.dcr.data(), b);
  Vec3 sun[3] = {t.sun[0], t.sun[1], t.sun[2]};
  // Must follow the mode-0 call, which builds the frame the Sun vectors are rotated with.
  cunninghamrotation(1, 3, s.sunr.data(), sun);
  s.tau = {kGauss * (t.jd[2] - t.jd[1]), kGauss * (t.jd[2] - t.jd[0]), kGauss * (t.jd[1] - t.jd[0])};
  const auto& l = s.dcr;
  s.d0 = det(l[0][0], l[0][1], l[0][2], l[1][0], l[1][1], l[1][2], l[2][0], l[2][1], l[2][2]);
  for (int j = 0; j < 3; ++j) {
    const Vec3& sj = s.sunr[j];
    s.d[j] = det(l[0][0], l[0][1], l[0][2], sj[0], sj[1], sj[2], l[2][0], l[2][1], l[2][2]);
  }
  // Example: observations 10 days apart give tau[0] = tau[2] of about 0.172 and tau[1] of about
  // 0.344, so a1 = a3 = 0.5 and b1 = b3 of about 0.0074.
  s.a1 = s.tau[0] / s.tau[1];
  s.a3 = s.tau[2] / s.tau[1];
  s.b1 = (1.0 + s.a1) * s.tau[0] * s.tau[2] / 6.0;
  s.b3 = (1.0 + s.a3) * s.tau[0] * s.tau[2] / 6.0;
  s.s2 = norm(s.sunr[1]);
  s.c = dot(l[1], s.sunr[1]) / s.s2;
}

double gauss_f(double rho) {
  // Squared heliocentric distance |rho L2 - S2|^2 by the law of cosines, with c as the cosine
  // between L2 and S2. At rho = 0 it is s2^2.
  const double r2 = rho * rho - 2.0 * rho * s.s2 * s.c + s.s2 * s.s2;
  const double r3 = r2 * std::sqrt(r2);
  // Coplanar directions make d0 zero and f non-finite; gauss_scan skips such points.
  return rho + ((s.a1 + s.b1 / r3) * s.d[0] - s.d[1] + (s.a3 + s.b3 / r3) * s.d[2]) / s.d0;
}

GaussStatus gauss_solve_root(double rho2, GaussOrbit& orbit) {
  const auto& l = s.dcr;
  const auto& sv = s.sunr;
  const bool debug = obs_details().debug;
  if (debug) {
    const double r2 = std::sqrt(rho2 * rho2 - 2.0 * rho2 * s.s2 * s.c + s.s2 * s.s2);
    say(" p_2 = " + fmt_f(rho2, 10, 6) + "  r_2 = " + fmt_f(r2, 10, 6) + "\n");
  }
  s.rho = {rho2, rho2, rho2};
  s.y = {1.0, 1.0, 1.0};
  const bool longway[3] = {false, false, false};
  double tau[3] = {0.0, 0.0, 0.0};
  orbit.converged = false;
  orbit.passes = 0;
  // Each pass corrects the times for light time using the previous pass's distances (pass 1 uses
  // rho2 for all three).
  for (int pass = 1; pass <= kRatioPasses; ++pass) {
    // Light-time corrected times.
    double tp[3];
    for (int i = 0; i < 3; ++i) tp[i] = s.jd[i] - kLightTime * s.rho[i];
    tau[0] = kGauss * (tp[2] - tp[1]);
    tau[1] = kGauss * (tp[2] - tp[0]);
    tau[2] = kGauss * (tp[1] - tp[0]);
    double c1 = 0.0, c3 = 0.0;
    if (pass == 1) {
      c3 = tau[2] / tau[1];
      // Equals tau[0]/tau[1], because the two short intervals add up to the long one.
      c1 = 1.0 - c3;
    } else {
      c1 = tau[0] * s.y[1] / (s.y[0] * tau[1]);
      c3 = tau[2] * s.y[1] / (s.y[2] * tau[1]);
    }
    // Outer distances from the second and first components in the frame.
    s.rho[0] = std::fabs((l[1][1] * rho2 + c3 * sv[2][1] + c1 * sv[0][1] - sv[1][1]) / (c1 * l[0][1]));
    s.rho[2] = std::fabs((c3 * sv[2][0] + c1 * sv[0][0] - sv[1][0] + l[1][0] * rho2 - c1 * s.rho[0] * l[0][0]) / c3);
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) s.r[i][k] = s.rho[i] * l[i][k] - sv[i][k];
    double y[3], rr[3], w[3];
    // On this early return orbit.passes holds the last completed pass and rho2 is not set.
    if (!finite3(s.rho.data()) || ulca(longway, tau, s.r.data(), rr, y, w) != GaussStatus::ok)
      return GaussStatus::not_finite;
    // Euclidean change of the three ratios; pass 1 compares against the starting ones.
    const double dy = std::sqrt((y[0] - s.y[0]) * (y[0] - s.y[0]) + (y[1] - s.y[1]) * (y[1] - s.y[1]) +
                                (y[2] - s.y[2]) * (y[2] - s.y[2]));
    for (int i = 0; i < 3; ++i) {
      s.y[i] = y[i];
      s.rr[i] = rr[i];
      s.ww[i] = w[i];
    }
    // After 11 passes without settling, the orbit is still derived with converged false.
    orbit.passes = pass;
    if (dy <= kRatioTol) {
      orbit.converged = true;
      break;
    }
  }
  orbit.rho2 = rho2;
  if (debug) {
    say(free_line({"Converged p2, r2 = ", s.rho[1], s.rr[1]}));
    say(free_line({"W(2),Y(2),TAU(2) = ", s.ww[1], s.y[1], tau[1]}));
    say(free_line({"R = ", s.rr[0], s.rr[1], s.rr[2]}));
  }
  // Uses pair (3,1), the last pass's light-time-corrected tau[1], and the uncorrected first time.
  return gauss_orbit(s.r.data(), s.rr.data(), s.y[1], s.ww[1], tau[1], s.jd[0], orbit, debug);
}

int gauss_scan(const std::function<void(GaussStatus, const GaussOrbit&)>& on_root) {
  int roots = 0;
  bool have_prev = false, prev_neg = false;
  // The grid has 5000, 1000, 9000, 9000 and 18001 points per row. have_prev carries over row
  // boundaries, so 4.999 and 5.000 au are compared too.
  for (const auto& g : kGrid) {
    for (long count = g[0]; count <= g[1]; count += g[2]) {
      // Scaling the integer count avoids drift from adding 0.001 repeatedly.
      const double rho = static_cast<double>(count) * 0.001;
      const double f = gauss_f(rho);
      if (!std::isfinite(f)) {
        have_prev = false;
        continue;
      }
      const bool neg = f < 0.0;
      // The root is reported at the later grid value, not interpolated. Example: f(1.234) < 0 and
      // f(1.235) >= 0 solve at 1.235. A zero f counts as non-negative.
      if (have_prev && neg != prev_neg) {
        ++roots;
        GaussOrbit orbit;
        const GaussStatus st = gauss_solve_root(rho, orbit);
        // Needed because gauss_solve_root skips setting rho2 on its early not_finite return.
        orbit.rho2 = rho;
        on_root(st, orbit);
      }
      prev_neg = neg;
      have_prev = true;
    }
  }
  return roots;
}

}  // namespace tarniv
