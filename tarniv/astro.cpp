// astro.cpp - small astronomical routines of tarniv.
#include "astro.hpp"

#include <cmath>

#include "constants.hpp"

namespace tarniv {

namespace {

// One term of the IAU 1980 nutation series: multipliers of l, l', F, D, Omega;
// longitude coefficient a + a1 T and obliquity coefficient b + b1 T, in 0.0001 arcsec
// (a1, b1 per Julian century).
struct NutationTerm {
  // nutation_values builds each term's argument as the sum of n[k] times its arg[k], so these five
  // must keep the order of that function's five fundamental arguments.
  int n[5];
  // a and a1 multiply the sine of the argument (longitude) and b and b1 its cosine (obliquity);
  // the sums stay in 0.0001 arcsec until nutation_values scales them by 0.0001 at the end.
  double a, a1, b, b1;
};

// The 106 terms of the IAU 1980 nutation theory, in the order of the published table
// (Explanatory Supplement to the Astronomical Almanac, 1992, table 3.222.1).
constexpr NutationTerm kNutation[] = {
    {{ 0,  0,  0,  0,  1},  -171996.0,  -174.2,   92025.0,   8.9},
    {{ 0,  0,  0,  0,  2},     2062.0,     0.2,    -895.0,   0.5},
    {{-2,  0,  2,  0,  1},       46.0,     0.0,     -24.0,   0.0},
    {{ 2,  0, -2,  0,  0},       11.0,     0.0,       0.0,   0.0},
    {{-2,  0,  2,  0,  2},       -3.0,     0.0,       1.0,   0.0},
    {{ 1, -1,  0, -1,  0},       -3.0,     0.0,       0.0,   0.0},
    {{ 0, -2,  2, -2,  1},       -2.0,     0.0,       1.0,   0.0},
    {{ 2,  0, -2,  0,  1},        1.0,     0.0,       0.0,   0.0},
    {{ 0,  0,  2, -2,  2},   -13187.0,    -1.6,    5736.0,  -3.1},
    {{ 0,  1,  0,  0,  0},     1426.0,    -3.4,      54.0,  -0.1},
    {{ 0,  1,  2, -2,  2},     -517.0,     1.2,     224.0,  -0.6},
    {{ 0, -1,  2, -2,  2},      217.0,    -0.5,     -95.0,   0.3},
    {{ 0,  0,  2, -2,  1},      129.0,     0.1,     -70.0,   0.0},
    {{ 2,  0,  0, -2,  0},       48.0,     0.0,       1.0,   0.0},
    {{ 0,  0,  2, -2,  0},      -22.0,     0.0,       0.0,   0.0},
    {{ 0,  2,  0,  0,  0},       17.0,    -0.1,       0.0,   0.0},
    {{ 0,  1,  0,  0,  1},      -15.0,     0.0,       9.0,   0.0},
    {{ 0,  2,  2, -2,  2},      -16.0,     0.1,       7.0,   0.0},
    {{ 0, -1,  0,  0,  1},      -12.0,     0.0,       6.0,   0.0},
    {{-2,  0,  0,  2,  1},       -6.0,     0.0,       3.0,   0.0},
    {{ 0, -1,  2, -2,  1},       -5.0,     0.0,       3.0,   0.0},
    {{ 2,  0,  0, -2,  1},        4.0,     0.0,      -2.0,   0.0},
    {{ 0,  1,  2, -2,  1},        4.0,     0.0,      -2.0,   0.0},
    {{ 1,  0,  0, -1,  0},       -4.0,     0.0,       0.0,   0.0},
    {{ 2,  1,  0, -2,  0},        1.0,     0.0,       0.0,   0.0},
    {{ 0,  0, -2,  2,  1},        1.0,     0.0,       0.0,   0.0},
    {{ 0,  1, -2,  2,  0},       -1.0,     0.0,       0.0,   0.0},
    {{ 0,  1,  0,  0,  2},        1.0,     0.0,       0.0,   0.0},
    {{-1,  0,  0,  1,  1},        1.0,     0.0,       0.0,   0.0},
    {{ 0,  1,  2, -2,  0},       -1.0,     0.0,       0.0,   0.0},
    {{ 0,  0,  2,  0,  2},    -2274.0,    -0.2,     977.0,  -0.5},
    {{ 1,  0,  0,  0,  0},      712.0,     0.1,      -7.0,   0.0},
    {{ 0,  0,  2,  0,  1},     -386.0,    -0.4,     200.0,   0.0},
    {{ 1,  0,  2,  0,  2},     -301.0,     0.0,     129.0,  -0.1},
    {{ 1,  0,  0, -2,  0},     -158.0,     0.0,      -1.0,   0.0},
    {{-1,  0,  2,  0,  2},      123.0,     0.0,     -53.0,   0.0},
    {{ 0,  0,  0,  2,  0},       63.0,     0.0,      -2.0,   0.0},
    {{ 1,  0,  0,  0,  1},       63.0,     0.1,     -33.0,   0.0},
    {{-1,  0,  0,  0,  1},      -58.0,    -0.1,      32.0,   0.0},
    {{-1,  0,  2,  2,  2},      -59.0,     0.0,      26.0,   0.0},
    {{ 1,  0,  2,  0,  1},      -51.0,     0.0,      27.0,   0.0},
    {{ 0,  0,  2,  2,  2},      -38.0,     0.0,      16.0,   0.0},
    {{ 2,  0,  0,  0,  0},       29.0,     0.0,      -1.0,   0.0},
    {{ 1,  0,  2, -2,  2},       29.0,     0.0,     -12.0,   0.0},
    {{ 2,  0,  2,  0,  2},      -31.0,     0.0,      13.0,   0.0},
    {{ 0,  0,  2,  0,  0},       26.0,     0.0,      -1.0,   0.0},
    {{-1,  0,  2,  0,  1},       21.0,     0.0,     -10.0,   0.0},
    {{-1,  0,  0,  2,  1},       16.0,     0.0,      -8.0,   0.0},
    {{ 1,  0,  0, -2,  1},      -13.0,     0.0,       7.0,   0.0},
    {{-1,  0,  2,  2,  1},      -10.0,     0.0,       5.0,   0.0},
    {{ 1,  1,  0, -2,  0},       -7.0,     0.0,       0.0,   0.0},
    {{ 0,  1,  2,  0,  2},        7.0,     0.0,      -3.0,   0.0},
    {{ 0, -1,  2,  0,  2},       -7.0,     0.0,       3.0,   0.0},
    {{ 1,  0,  2,  2,  2},       -8.0,     0.0,       3.0,   0.0},
    {{ 1,  0,  0,  2,  0},        6.0,     0.0,       0.0,   0.0},
    {{ 2,  0,  2, -2,  2},        6.0,     0.0,      -3.0,   0.0},
    {{ 0,  0,  0,  2,  1},       -6.0,     0.0,       3.0,   0.0},
    {{ 0,  0,  2,  2,  1},       -7.0,     0.0,       3.0,   0.0},
    {{ 1,  0,  2, -2,  1},        6.0,     0.0,      -3.0,   0.0},
    {{ 0,  0,  0, -2,  1},       -5.0,     0.0,       3.0,   0.0},
    {{ 1, -1,  0,  0,  0},        5.0,     0.0,       0.0,   0.0},
    {{ 2,  0,  2,  0,  1},       -5.0,     0.0,       3.0,   0.0},
    {{ 0,  1,  0, -2,  0},       -4.0,     0.0,       0.0,   0.0},
    {{ 1,  0, -2,  0,  0},        4.0,     0.0,       0.0,   0.0},
    {{ 0,  0,  0,  1,  0},       -4.0,     0.0,       0.0,   0.0},
    {{ 1,  1,  0,  0,  0},       -3.0,     0.0,       0.0,   0.0},
    {{ 1,  0,  2,  0,  0},        3.0,     0.0,       0.0,   0.0},
    {{ 1, -1,  2,  0,  2},       -3.0,     0.0,       1.0,   0.0},
    {{-1, -1,  2,  2,  2},       -3.0,     0.0,       1.0,   0.0},
    {{-2,  0,  0,  0,  1},       -2.0,     0.0,       1.0,   0.0},
    {{ 3,  0,  2,  0,  2},       -3.0,     0.0,       1.0,   0.0},
    {{ 0, -1,  2,  2,  2},       -3.0,     0.0,       1.0,   0.0},
    {{ 1,  1,  2,  0,  2},        2.0,     0.0,      -1.0,   0.0},
    {{-1,  0,  2, -2,  1},       -2.0,     0.0,       1.0,   0.0},
    {{ 2,  0,  0,  0,  1},        2.0,     0.0,      -1.0,   0.0},
    {{ 1,  0,  0,  0,  2},       -2.0,     0.0,       1.0,   0.0},
    {{ 3,  0,  0,  0,  0},        2.0,     0.0,       0.0,   0.0},
    {{ 0,  0,  2,  1,  2},        2.0,     0.0,      -1.0,   0.0},
    {{-1,  0,  0,  0,  2},        1.0,     0.0,      -1.0,   0.0},
    {{ 1,  0,  0, -4,  0},       -1.0,     0.0,       0.0,   0.0},
    {{-2,  0,  2,  2,  2},        1.0,     0.0,      -1.0,   0.0},
    {{-1,  0,  2,  4,  2},       -2.0,     0.0,       1.0,   0.0},
    {{ 2,  0,  0, -4,  0},       -1.0,     0.0,       0.0,   0.0},
    {{ 1,  1,  2, -2,  2},        1.0,     0.0,      -1.0,   0.0},
    {{ 1,  0,  2,  2,  1},       -1.0,     0.0,       1.0,   0.0},
    {{-2,  0,  2,  4,  2},       -1.0,     0.0,       1.0,   0.0},
    {{-1,  0,  4,  0,  2},        1.0,     0.0,       0.0,   0.0},
    {{ 1, -1,  0, -2,  0},        1.0,     0.0,       0.0,   0.0},
    {{ 2,  0,  2, -2,  1},        1.0,     0.0,      -1.0,   0.0},
    {{ 2,  0,  2,  2,  2},       -1.0,     0.0,       0.0,   0.0},
    {{ 1,  0,  0,  2,  1},       -1.0,     0.0,       0.0,   0.0},
    {{ 0,  0,  4, -2,  2},        1.0,     0.0,       0.0,   0.0},
    {{ 3,  0,  2, -2,  2},        1.0,     0.0,       0.0,   0.0},
    {{ 1,  0,  2, -2,  0},       -1.0,     0.0,       0.0,   0.0},
    {{ 0,  1,  2,  0,  1},        1.0,     0.0,       0.0,   0.0},
    {{-1, -1,  0,  2,  1},        1.0,     0.0,       0.0,   0.0},
    {{ 0,  0, -2,  0,  1},       -1.0,     0.0,       0.0,   0.0},
    {{ 0,  0,  2, -1,  2},       -1.0,     0.0,       0.0,   0.0},
    {{ 0,  1,  0,  2,  0},       -1.0,     0.0,       0.0,   0.0},
    {{ 1,  0, -2, -2,  0},       -1.0,     0.0,       0.0,   0.0},
    {{ 0, -1,  2,  0,  1},       -1.0,     0.0,       0.0,   0.0},
    {{ 1,  1,  0, -2,  1},       -1.0,     0.0,       0.0,   0.0},
    {{ 1,  0, -2,  2,  0},       -1.0,     0.0,       0.0,   0.0},
    {{ 2,  0,  0,  2,  0},        1.0,     0.0,       0.0,   0.0},
    {{ 0,  0,  2,  4,  2},       -1.0,     0.0,       0.0,   0.0},
    {{ 0,  1,  0,  1,  0},        1.0,     0.0,       0.0,   0.0},
};
// A row dropped from or added to the table fails the build here instead of silently changing the
// series.
static_assert(sizeof(kNutation) / sizeof(kNutation[0]) == 106, "IAU 1980 nutation has 106 terms");

// |x| mod 360 with the sign of x kept: exact, unlike frac(x/360)*360.
double reduce_signed(double x) { return std::fmod(x, 360.0); }

}  // namespace

// Every trigonometric call in this file goes through rad, so every angle stored or passed in here
// is in degrees.
double rad(double x) { return x * kPi / 180.0; }

double deg(double x) { return x * 180.0 / kPi; }

// fmod leaves a value in (-360, 360) with the sign of x, so one shift of 360 is enough: -30 gives
// 330 and 725 gives 5.
double anglerange(double x) {
  double r = reduce_signed(x);
  if (r < 0.0) r += 360.0;
  // A tiny negative value plus 360 rounds to 360, which is 0 in range.
  if (r >= 360.0) r = 0.0;
  return r;
}

// One shift each way is enough after fmod: 270 gives -90 and -190 gives 170, while exactly 180 and
// -180 are returned unchanged, so both ends of the range occur.
double anglerange180(double x) {
  double r = reduce_signed(x);
  if (r < -180.0) r += 360.0;
  if (r > 180.0) r -= 360.0;
  return r;
}

// atan2 lies in [-180, 180] degrees, and negatives get 360 added: y = -1, x = 0 gives -90, then
// 270. A tiny negative angle plus 360 can round to 360, which is why the range is closed at the
// top.
double quadrant(double y, double x) {
  double a = deg(std::atan2(y, x));
  if (a < 0.0) a += 360.0;
  return a;
}

// Spherical law of cosines: for equal directions on the equator, c = 0 + 1 * 1 * cos 0 = 1, and
// acos gives 0.
double separation(double ra1, double dec1, double ra2, double dec2) {
  double c = std::sin(rad(dec1)) * std::sin(rad(dec2)) +
             std::cos(rad(dec1)) * std::cos(rad(dec2)) * std::cos(rad(ra1 - ra2));
  // Rounding can push the cosine of equal directions past 1.
  if (c > 1.0) c = 1.0;
  // Without these limits, acos of a value just outside [-1, 1] would return NaN.
  if (c < -1.0) c = -1.0;
  return deg(std::acos(c));
}

// For positive Julian dates, trunc acts as floor, so t0 is the 0 h UT date at or before t. For
// example, t = 2451545.25 gives t0 = 2451544.5, which is 0.75 day (18 h) earlier.
double gmst(double t) {
  // Sidereal time at the preceding 0 h, then the sidereal rate over the hours since.
  const double t0 = std::trunc(t - 0.5) + 0.5;
  // The IAU expression is evaluated at t0 only, in Julian centuries from kJ2000, so its polynomial
  // is never fed the fraction of the day.
  const double tc = (t0 - kJ2000) / kDaysPerCentury;
  // s is the sidereal time at t0 in days (seconds / 86400). Only its fraction of a day is used,
  // which removes whole days before the scaling to degrees.
  const double s = (24110.54841 + 8640184.812866 * tc + 0.093104 * tc * tc - 6.2e-06 * tc * tc * tc) / 86400.0;
  // The elapsed solar time is turned into sidereal degrees by the rate 1.00273790935, so 0.75 day
  // adds about 270.74 degrees before anglerange.
  return anglerange(360.0 * 1.00273790935 * (t - t0) + 360.0 * (s - std::trunc(s)));
}

// Adding 0.5 moves the day start from noon to midnight. For t = 2451545.0: z = 2451545, f = 0.5,
// alpha = 15, a = 2451558, b = 2453082, c = 6715, d = 2452653, e = 14, which gives 2000 January
// 1.5.
void calendar(double t, int& year, int& month, double& day) {
  const double z = std::trunc(t + 0.5);
  const double f = t + 0.5 - z;
  double a = z;
  // Only days from the first Gregorian date on get the correction. alpha counts centuries since
  // 1600 and subtracts the leap days those centuries skip, except every fourth.
  if (z >= 2299161.0) {
    const double alpha = std::trunc((z - 1867216.25) / 36524.25);
    a = z + 1.0 + alpha - std::trunc(alpha / 4.0);
  }
  const double b = a + 1524.0;
  const double c = std::trunc((b - 122.1) / 365.25);
  const double d = std::trunc(365.25 * c);
  const double e = std::trunc((b - d) / 30.6001);
  day = b - d - std::trunc(30.6001 * e) + f;
  // e is 14 or 15 for January and February, which belong to the following year of the March-based
  // count; hence c - 4715 on the next line.
  month = static_cast<int>(e <= 13.0 ? e - 1.0 : e - 13.0);
  year = static_cast<int>(month >= 3 ? c - 4716.0 : c - 4715.0);
}

// With w = om = incl = 0, pe = (1, 0, 0) and qe = (0, 1, 0). The turn about x then gives p = (1,
// 0, 0) and q = (0, cos eps, sin eps), Q lying in the ecliptic as seen from the equator.
void vector(double w, double om, double incl, Vec3& p, Vec3& q) {
  const double cw = std::cos(rad(w)), sw = std::sin(rad(w));
  const double co = std::cos(rad(om)), so = std::sin(rad(om));
  const double ci = std::cos(rad(incl)), si = std::sin(rad(incl));
  const double ce = std::cos(rad(kObliquityJ2000)), se = std::sin(rad(kObliquityJ2000));
  // Ecliptic components first, then turned to the equator about x.
  const Vec3 pe{cw * co - sw * so * ci, cw * so + sw * co * ci, sw * si};
  const Vec3 qe{-sw * co - cw * so * ci, -sw * so + cw * co * ci, cw * si};
  // Each vector is rotated about x by the J2000 obliquity: x is kept, and y and z mix by ce and
  // se.
  p = {pe[0], pe[1] * ce - pe[2] * se, pe[1] * se + pe[2] * ce};
  q = {qe[0], qe[1] * ce - qe[2] * se, qe[1] * se + qe[2] * ce};
}

void nutation_values(double t, double& dpsi, double& deps) {
  const double t2 = t * t, t3 = t2 * t;
  // Fundamental arguments in arcseconds; whole revolutions reduced in degrees first.
  double arg[5] = {
      485866.733 + anglerange(477000.0 * t) * 3600.0 + 715922.633 * t + 31.31 * t2 + 0.064 * t3,
      1287099.804 + anglerange(35640.0 * t) * 3600.0 + 1292581.224 * t - 0.577 * t2 - 0.012 * t3,
      335778.877 + anglerange(483120.0 * t) * 3600.0 + 295263.137 * t - 13.257 * t2 + 0.011 * t3,
      1072261.307 + anglerange(444960.0 * t) * 3600.0 + 1105601.328 * t - 6.891 * t2 + 0.019 * t3,
      450160.28 - anglerange(1800.0 * t) * 3600.0 - 482890.539 * t + 7.455 * t2 + 0.008 * t3};
  // Each argument in arcseconds is reduced to [0, 360) degrees and then converted to radians, so
  // the sums with multipliers up to 4 stay small.
  for (double& a : arg) a = rad(anglerange(a / 3600.0));
  double sp = 0.0, se = 0.0;
  // The longitude and obliquity coefficients grow linearly in t. For the first term at t = 0 with
  // Omega = 90 degrees, sp = -171996, and dpsi becomes -17.1996 arcsec.
  for (const NutationTerm& term : kNutation) {
    double x = 0.0;
    for (int k = 0; k < 5; ++k) x += term.n[k] * arg[k];
    sp += (term.a + term.a1 * t) * std::sin(x);
    se += (term.b + term.b1 * t) * std::cos(x);
  }
  dpsi = 0.0001 * sp;
  deps = 0.0001 * se;
}

// The unit is checked before anything is computed or written, so a call with 'r' returns false and
// leaves v as given.
bool rotatematrix1d3(Vec3& v, char axis, double angle, char unit) {
  if (unit != 'D' && unit != 'd') return false;
  const double c = std::cos(rad(angle)), s = std::sin(rad(angle));
  // Reading from the copy u ensures that every new component is computed from the old vector.
  // Rotating (1, 0, 0) by 90 about 'Z' gives (0, 1, 0).
  const Vec3 u = v;
  switch (axis) {
    case 'X': case 'x':
      v = {u[0], u[1] * c - u[2] * s, u[1] * s + u[2] * c};
      return true;
    case 'Y': case 'y':
      v = {u[0] * c + u[2] * s, u[1], -u[0] * s + u[2] * c};
      return true;
    case 'Z': case 'z':
      v = {u[0] * c - u[1] * s, u[0] * s + u[1] * c, u[2]};
      return true;
    default:
      return false;
  }
}

// r1 has the same angle as rotatematrix1d3's X case but the opposite sense: it rotates the frame,
// not the vector. r1(90) takes (0, 1, 0) to (0, 0, -1).
Mat3 r1(double a) {
  const double c = std::cos(rad(a)), s = std::sin(rad(a));
  return Mat3{Vec3{1.0, 0.0, 0.0}, Vec3{0.0, c, s}, Vec3{0.0, -s, c}};
}

Mat3 r3(double a) {
  const double c = std::cos(rad(a)), s = std::sin(rad(a));
  return Mat3{Vec3{c, s, 0.0}, Vec3{-s, c, 0.0}, Vec3{0.0, 0.0, 1.0}};
}

// At t = 0, psi and chi are 0 and omega equals kObliquityJ2000, so the product reduces to
// R1(-eps0) R1(eps0), the identity. The polynomials are in arcseconds, so the division by 3600
// gives the degrees that r1 and r3 expect.
Mat3 precession_matrix(double t) {
  // Single-precision coefficients, as the program has always held them.
  const double c_psi2 = static_cast<double>(1.07259f);
  const double c_om2 = static_cast<double>(0.05127f);
  const double t2 = t * t, t3 = t2 * t;
  const double psi = (5038.47875 * t - c_psi2 * t2 - 0.001147 * t3) / 3600.0;
  const double omega = kObliquityJ2000 + (-0.02524 * t + c_om2 * t2 - 0.007726 * t3) / 3600.0;
  const double chi = (10.5526 * t - 2.38064 * t2 - 0.001125 * t3) / 3600.0;
  return mul(mul(r3(chi), r1(-omega)), mul(r3(-psi), r1(kObliquityJ2000)));
}

// dpsi and deps arrive in arcseconds and are divided by 3600 into degrees. With both 0, the matrix
// is R1(-eps_mean) R1(eps_mean), the identity.
Mat3 nutation_matrix(double eps_mean, double dpsi, double deps) {
  const double eps_true = eps_mean + deps / 3600.0;
  return mul(mul(r1(-eps_true), r3(-dpsi / 3600.0)), r1(eps_mean));
}

}  // namespace tarniv
