// earth_frame.cpp - sidereal time, mean obliquity, IAU 1980 nutation and
// precession between the standard epoch and the mean equator of date.
#include "earth_frame.hpp"

#include <cmath>

#include "constants.hpp"

namespace {

// Computes Earth-frame quantities from coefficient sets held in this one shared state: Greenwich
// sidereal angle, mean obliquity, IAU 1980 nutation and precession. Each setup call (sdtsys,
// oblsys, presys) chooses either the J2000 constants or an older epoch's, together with a base
// date t0; later times t are then days counted from t0. The position calls nutamd and precin cache
// the sines, cosines and partial rotations they use. The velocity calls nutvmd and previn must
// follow them with that position output, because they differentiate the same rotation chain. In
// the same way, sdtime records its century count for sdtimd.
EarthFrameState s;

// Integer part toward zero, as the angle and day reductions count it.
inline double trunc_part(double x) { return std::trunc(x); }

// x - INT(x): keeps the sign of x.
inline double frac_part(double x) { return x - std::trunc(x); }

// Reduce an angle or rate by whole turns, truncating toward zero.
inline double reduce_turns(double a) { return a - kTwoPi * trunc_part(a / kTwoPi); }

// Marks all three outputs with the unset value; the precession calls use this when presys has not
// run yet.
inline void set_nan3(double v[3]) { v[0] = v[1] = v[2] = kEarthFrameUnset; }

// One term of the IAU 1980 nutation series: multipliers of l, l', F, D,
// Omega; longitude coefficient A and its rate A'; obliquity coefficient B and
// its rate B'. A, B in 0.0001 arcsec; A', B' in 0.0001 arcsec per thousand
// Julian years (ten times the per-century rates of the published table).
struct NutTerm {
  // Integer multipliers of the five fundamental arguments; across the table they stay between -2
  // and 4, so a signed char holds them.
  signed char nl, nlp, nf, nd, nom;
  // a and b scale sin and cos of the combined argument; a1 and b1 are multiplied by the time in
  // thousands of Julian years.
  double a, a1, b, b1;
};

// IAU 1980 nutation theory (Wahr): the 106 terms of the series, Explanatory
// Supplement to the Astronomical Almanac (1992), table 3.222.1.
constexpr NutTerm kNut80[106] = {
    { 0,  0,  0,  0,  1, -171996.0, -1742.0,  92025.0,  89.0},
    { 0,  0,  0,  0,  2,    2062.0,    2.0,   -895.0,   5.0},
    {-2,  0,  2,  0,  1,      46.0,    0.0,    -24.0,   0.0},
    { 2,  0, -2,  0,  0,      11.0,    0.0,      0.0,   0.0},
    {-2,  0,  2,  0,  2,      -3.0,    0.0,      1.0,   0.0},
    { 1, -1,  0, -1,  0,      -3.0,    0.0,      0.0,   0.0},
    { 0, -2,  2, -2,  1,      -2.0,    0.0,      1.0,   0.0},
    { 2,  0, -2,  0,  1,       1.0,    0.0,      0.0,   0.0},
    { 0,  0,  2, -2,  2,  -13187.0,  -16.0,   5736.0, -31.0},
    { 0,  1,  0,  0,  0,    1426.0,  -34.0,     54.0,  -1.0},
    { 0,  1,  2, -2,  2,    -517.0,   12.0,    224.0,  -6.0},
    { 0, -1,  2, -2,  2,     217.0,   -5.0,    -95.0,   3.0},
    { 0,  0,  2, -2,  1,     129.0,    1.0,    -70.0,   0.0},
    { 2,  0,  0, -2,  0,      48.0,    0.0,      1.0,   0.0},
    { 0,  0,  2, -2,  0,     -22.0,    0.0,      0.0,   0.0},
    { 0,  2,  0,  0,  0,      17.0,   -1.0,      0.0,   0.0},
    { 0,  1,  0,  0,  1,     -15.0,    0.0,      9.0,   0.0},
    { 0,  2,  2, -2,  2,     -16.0,    1.0,      7.0,   0.0},
    { 0, -1,  0,  0,  1,     -12.0,    0.0,      6.0,   0.0},
    {-2,  0,  0,  2,  1,      -6.0,    0.0,      3.0,   0.0},
    { 0, -1,  2, -2,  1,      -5.0,    0.0,      3.0,   0.0},
    { 2,  0,  0, -2,  1,       4.0,    0.0,     -2.0,   0.0},
    { 0,  1,  2, -2,  1,       4.0,    0.0,     -2.0,   0.0},
    { 1,  0,  0, -1,  0,      -4.0,    0.0,      0.0,   0.0},
    { 2,  1,  0, -2,  0,       1.0,    0.0,      0.0,   0.0},
    { 0,  0, -2,  2,  1,       1.0,    0.0,      0.0,   0.0},
    { 0,  1, -2,  2,  0,      -1.0,    0.0,      0.0,   0.0},
    { 0,  1,  0,  0,  2,       1.0,    0.0,      0.0,   0.0},
    {-1,  0,  0,  1,  1,       1.0,    0.0,      0.0,   0.0},
    { 0,  1,  2, -2,  0,      -1.0,    0.0,      0.0,   0.0},
    { 0,  0,  2,  0,  2,   -2274.0,   -2.0,    977.0,  -5.0},
    { 1,  0,  0,  0,  0,     712.0,    1.0,     -7.0,   0.0},
    { 0,  0,  2,  0,  1,    -386.0,   -4.0,    200.0,   0.0},
    { 1,  0,  2,  0,  2,    -301.0,    0.0,    129.0,  -1.0},
    { 1,  0,  0, -2,  0,    -158.0,    0.0,     -1.0,   0.0},
    {-1,  0,  2,  0,  2,     123.0,    0.0,    -53.0,   0.0},
    { 0,  0,  0,  2,  0,      63.0,    0.0,     -2.0,   0.0},
    { 1,  0,  0,  0,  1,      63.0,    1.0,    -33.0,   0.0},
    {-1,  0,  0,  0,  1,     -58.0,   -1.0,     32.0,   0.0},
    {-1,  0,  2,  2,  2,     -59.0,    0.0,     26.0,   0.0},
    { 1,  0,  2,  0,  1,     -51.0,    0.0,     27.0,   0.0},
    { 0,  0,  2,  2,  2,     -38.0,    0.0,     16.0,   0.0},
    { 2,  0,  0,  0,  0,      29.0,    0.0,     -1.0,   0.0},
    { 1,  0,  2, -2,  2,      29.0,    0.0,    -12.0,   0.0},
    { 2,  0,  2,  0,  2,     -31.0,    0.0,     13.0,   0.0},
    { 0,  0,  2,  0,  0,      26.0,    0.0,     -1.0,   0.0},
    {-1,  0,  2,  0,  1,      21.0,    0.0,    -10.0,   0.0},
    {-1,  0,  0,  2,  1,      16.0,    0.0,     -8.0,   0.0},
    { 1,  0,  0, -2,  1,     -13.0,    0.0,      7.0,   0.0},
    {-1,  0,  2,  2,  1,     -10.0,    0.0,      5.0,   0.0},
    { 1,  1,  0, -2,  0,      -7.0,    0.0,      0.0,   0.0},
    { 0,  1,  2,  0,  2,       7.0,    0.0,     -3.0,   0.0},
    { 0, -1,  2,  0,  2,      -7.0,    0.0,      3.0,   0.0},
    { 1,  0,  2,  2,  2,      -8.0,    0.0,      3.0,   0.0},
    { 1,  0,  0,  2,  0,       6.0,    0.0,      0.0,   0.0},
    { 2,  0,  2, -2,  2,       6.0,    0.0,     -3.0,   0.0},
    { 0,  0,  0,  2,  1,      -6.0,    0.0,      3.0,   0.0},
    { 0,  0,  2,  2,  1,      -7.0,    0.0,      3.0,   0.0},
    { 1,  0,  2, -2,  1,       6.0,    0.0,     -3.0,   0.0},
    { 0,  0,  0, -2,  1,      -5.0,    0.0,      3.0,   0.0},
    { 1, -1,  0,  0,  0,       5.0,    0.0,      0.0,   0.0},
    { 2,  0,  2,  0,  1,      -5.0,    0.0,      3.0,   0.0},
    { 0,  1,  0, -2,  0,      -4.0,    0.0,      0.0,   0.0},
    { 1,  0, -2,  0,  0,       4.0,    0.0,      0.0,   0.0},
    { 0,  0,  0,  1,  0,      -4.0,    0.0,      0.0,   0.0},
    { 1,  1,  0,  0,  0,      -3.0,    0.0,      0.0,   0.0},
    { 1,  0,  2,  0,  0,       3.0,    0.0,      0.0,   0.0},
    { 1, -1,  2,  0,  2,      -3.0,    0.0,      1.0,   0.0},
    {-1, -1,  2,  2,  2,      -3.0,    0.0,      1.0,   0.0},
    {-2,  0,  0,  0,  1,      -2.0,    0.0,      1.0,   0.0},
    { 3,  0,  2,  0,  2,      -3.0,    0.0,      1.0,   0.0},
    { 0, -1,  2,  2,  2,      -3.0,    0.0,      1.0,   0.0},
    { 1,  1,  2,  0,  2,       2.0,    0.0,     -1.0,   0.0},
    {-1,  0,  2, -2,  1,      -2.0,    0.0,      1.0,   0.0},
    { 2,  0,  0,  0,  1,       2.0,    0.0,     -1.0,   0.0},
    { 1,  0,  0,  0,  2,      -2.0,    0.0,      1.0,   0.0},
    { 3,  0,  0,  0,  0,       2.0,    0.0,      0.0,   0.0},
    { 0,  0,  2,  1,  2,       2.0,    0.0,     -1.0,   0.0},
    {-1,  0,  0,  0,  2,       1.0,    0.0,     -1.0,   0.0},
    { 1,  0,  0, -4,  0,      -1.0,    0.0,      0.0,   0.0},
    {-2,  0,  2,  2,  2,       1.0,    0.0,     -1.0,   0.0},
    {-1,  0,  2,  4,  2,      -2.0,    0.0,      1.0,   0.0},
    { 2,  0,  0, -4,  0,      -1.0,    0.0,      0.0,   0.0},
    { 1,  1,  2, -2,  2,       1.0,    0.0,     -1.0,   0.0},
    { 1,  0,  2,  2,  1,      -1.0,    0.0,      1.0,   0.0},
    {-2,  0,  2,  4,  2,      -1.0,    0.0,      1.0,   0.0},
    {-1,  0,  4,  0,  2,       1.0,    0.0,      0.0,   0.0},
    { 1, -1,  0, -2,  0,       1.0,    0.0,      0.0,   0.0},
    { 2,  0,  2, -2,  1,       1.0,    0.0,     -1.0,   0.0},
    { 2,  0,  2,  2,  2,      -1.0,    0.0,      0.0,   0.0},
    { 1,  0,  0,  2,  1,      -1.0,    0.0,      0.0,   0.0},
    { 0,  0,  4, -2,  2,       1.0,    0.0,      0.0,   0.0},
    { 3,  0,  2, -2,  2,       1.0,    0.0,      0.0,   0.0},
    { 1,  0,  2, -2,  0,      -1.0,    0.0,      0.0,   0.0},
    { 0,  1,  2,  0,  1,       1.0,    0.0,      0.0,   0.0},
    {-1, -1,  0,  2,  1,       1.0,    0.0,      0.0,   0.0},
    { 0,  0, -2,  0,  1,      -1.0,    0.0,      0.0,   0.0},
    { 0,  0,  2, -1,  2,      -1.0,    0.0,      0.0,   0.0},
    { 0,  1,  0,  2,  0,      -1.0,    0.0,      0.0,   0.0},
    { 1,  0, -2, -2,  0,      -1.0,    0.0,      0.0,   0.0},
    { 0, -1,  2,  0,  1,      -1.0,    0.0,      0.0,   0.0},
    { 1,  1,  0, -2,  1,      -1.0,    0.0,      0.0,   0.0},
    { 1,  0, -2,  2,  0,      -1.0,    0.0,      0.0,   0.0},
    { 2,  0,  0,  2,  0,       1.0,    0.0,      0.0,   0.0},
    { 0,  0,  2,  4,  2,      -1.0,    0.0,      0.0,   0.0},
    { 0,  1,  0,  1,  0,       1.0,    0.0,      0.0,   0.0},
};

// Fundamental arguments of the nutation series, radians with d in days from
// J2000.0 (TDB): constant, d, d^2, d^3 for l, l', F, D, Omega.
constexpr double kFundArg[5][4] = {
    {2.3555483935439407, 0.22802714367923052, 1.1378302752169367e-13, 6.367723057682123e-21},
    {6.240035939326023, 0.017201970048574516, -2.0968638415847096e-15, -1.1939480733153982e-21},
    {1.627901933971961, 0.2308957195980412, -4.817699124417417e-14, 1.094452400539115e-21},
    {5.198469513579923, 0.21276871036743714, -2.5042441477227443e-14, 1.89041778274938e-21},
    {2.1824386243609943, -0.0009242175478098155, 2.7092062285986153e-14, 7.959653822102654e-22},
};

// Rotation of a vector about x by p: (x, c y + s z, c z - s y).
inline void rot_x(double c, double sn, double& y, double& z) {
  // y is overwritten first, so its old value is kept for the z update; without the copy z would
  // mix in the rotated y. The same holds for x in rot_z and rot_y.
  const double y0 = y;
  y = c * y0 + sn * z;
  z = c * z - sn * y0;
}

// Rotation about z by p: (c x + s y, c y - s x, z).
inline void rot_z(double c, double sn, double& x, double& y) {
  const double x0 = x;
  x = c * x0 + sn * y;
  y = c * y - sn * x0;
}

// Rotation about y by p: (c x - s z, y, c z + s x).
inline void rot_y(double c, double sn, double& x, double& z) {
  const double x0 = x;
  x = c * x0 - sn * z;
  z = c * z + sn * x0;
}

// Precession angles zeta, z, theta at T (centuries from the reference epoch).
struct PrecAngles {
  double zeta, z, theta;
};

// Evaluates each angle as c0 T + c1 T^2 + c2 T^3 by Horner's rule, so all three angles are exactly
// zero at the reference epoch. It reads the coefficients presys stored.
PrecAngles prec_angles(double T) {
  PrecAngles p;
  p.zeta = ((s.pre_zeta[2] * T + s.pre_zeta[1]) * T + s.pre_zeta[0]) * T;
  p.z = ((s.pre_z[2] * T + s.pre_z[1]) * T + s.pre_z[0]) * T;
  p.theta = ((s.pre_theta[2] * T + s.pre_theta[1]) * T + s.pre_theta[0]) * T;
  return p;
}

}  // namespace

// Replaces the whole shared state with a value-initialized one, discarding every coefficient set
// and every cached intermediate.
void earth_frame_reset() { s = EarthFrameState{}; }

// Read-only view of the shared state; it reflects whatever the latest setup, rotation or time call
// wrote.
const EarthFrameState& earth_frame_state() { return s; }

// Stores reference epoch minus t0, so that sdtime can turn a time t counted from t0 into days from
// the reference epoch by plain subtraction.
void sdtsys(bool j2000, double t0) {
  if (j2000) {
    // IAU 1982 GMST from J2000.0, in revolutions, with the half day folded
    // into c0 because Julian dates begin at noon.
    s.sdt_ref_minus_t0 = 2451545.0 - t0;
    // The polynomial is in revolutions and c1 excludes the whole turn per day. Check:
    // 100.00213903780093 / 36525 gives about 0.0027379 extra revolutions per day.
    const double c[4] = {0.779057273263889, 100.00213903780093, 1.0775925925925926e-06,
                         -7.175925925925926e-11};
    // Rate in radians per day, excluding the whole 2π per day. r0 = 2π × 0.0027379 ≈ 0.0172028; r1
    // and r2 are the derivatives of the c2 and c3 terms.
    const double r[3] = {0.017202791805307073, 3.707440900699978e-10, -3.703299576442452e-14};
    for (int i = 0; i < 4; ++i) s.sdt_c[i] = c[i];
    for (int i = 0; i < 3; ++i) s.sdt_r[i] = r[i];
  } else {
    // The older expression from 1900 January 0.5.
    s.sdt_ref_minus_t0 = 2415020.0 - t0;
    const double c[4] = {0.7769193981481481, 100.00213590277777, 1.0752314814814815e-06, 0.0};
    const double r[3] = {0.017202791266007104, 3.699317533887137e-10, 0.0};
    for (int i = 0; i < 4; ++i) s.sdt_c[i] = c[i];
    for (int i = 0; i < 3; ++i) s.sdt_r[i] = r[i];
  }
  s.sdt_j2000 = j2000;
  // t0 is a large Julian date, so only its day fraction is kept. Adding t0 + t in full would spend
  // significant digits on the whole days. For example, t0 = 2451545.5 stores 0.5.
  s.sdt_t0_frac = frac_part(t0);
  // Clears the century count so that sdtimd called before any sdtime sees the unset value.
  s.sdt_last_T = kEarthFrameUnset;
  s.sdt_ready = true;
}

// The result lies strictly between -2π and 2π. Each fraction lies in (-1, 1) and keeps its sign,
// and so does the outer fraction. Example: with t0 = 2451545.0 and t = 0, T = 0, g = c0, and the
// angle is 2π × 0.779057 ≈ 4.8949 rad.
double sdtime(double t) {
  // Without sdtsys there are no coefficients, so the unset value is returned.
  if (!s.sdt_ready) return kEarthFrameUnset;
  // The sidereal century is always 36525 days.
  const double T = (t - s.sdt_ref_minus_t0) * kPerJulianCentury;
  // Kept for sdtimd, which gives the rate at the time of the most recent sdtime call.
  s.sdt_last_T = T;
  const double g = ((s.sdt_c[3] * T + s.sdt_c[2]) * T + s.sdt_c[1]) * T + s.sdt_c[0];
  // Whole revolutions and whole days drop out before the sum: the day
  // fraction of T0 + t keeps full precision.
  return kTwoPi * frac_part(frac_part(g) + frac_part(t) + s.sdt_t0_frac);
}

// Derivative of g, plus the full turn per day that frac_part(t) carries. It uses the T from the
// last sdtime call, so that call must come first.
double sdtimd() {
  const double T = s.sdt_last_T;
  return (s.sdt_r[2] * T + s.sdt_r[1]) * T + s.sdt_r[0] + kTwoPi;
}

// Same t0 convention as sdtsys. Here T is formed by dividing by obl_century, which is Julian for
// J2000 and tropical for B1950.
void oblsys(bool j2000, double t0) {
  if (j2000) {
    // IAU 1976: 84381.448 arcsec at J2000.0, Julian centuries.
    s.obl_ref_minus_t0 = 2451545.0 - t0;
    s.obl_century = 36525.0;
    // Radians, with no rate terms mixed in. e0 = 0.40909280422 rad is the 84381.448 arcsec epoch
    // value.
    const double e[4] = {0.40909280422232897, -0.00022696552481142927, -2.8604007185462624e-09,
                         8.789672038515888e-09};
    // Rates per day, derived from e: r0 = e1 / 36525, r1 = 2 e2 / 36525, r2 = 3 e3 / 36525.
    const double r[3] = {-6.213977407568221e-09, -1.5662700717570224e-13, 7.219443152785123e-13};
    for (int i = 0; i < 4; ++i) s.obl_e[i] = e[i];
    for (int i = 0; i < 3; ++i) s.obl_r[i] = r[i];
  } else {
    // From B1950.0 in tropical centuries.
    s.obl_ref_minus_t0 = 2433282.42345905 - t0;
    s.obl_century = 36524.21987817306;
    const double e[4] = {0.40920619341569414, -0.00022713399756561483, -1.6483665157724225e-08,
                         8.726646259971647e-09};
    const double r[3] = {-6.218722763230064e-09, -9.026155911176568e-13, 7.167829694169627e-13};
    for (int i = 0; i < 4; ++i) s.obl_e[i] = e[i];
    for (int i = 0; i < 3; ++i) s.obl_r[i] = r[i];
  }
  s.obl_j2000 = j2000;
  s.obl_ready = true;
}

// eps[0] is the mean obliquity in radians and eps[1] its rate per day, both at time t counted from
// the oblsys base date. At the reference epoch T = 0, so eps[0] = e0.
void obliqm(double t, double eps[2]) {
  if (!s.obl_ready) {
    eps[0] = eps[1] = kEarthFrameUnset;
    return;
  }
  const double T = (t - s.obl_ref_minus_t0) / s.obl_century;
  eps[0] = ((s.obl_e[3] * T + s.obl_e[2]) * T + s.obl_e[1]) * T + s.obl_e[0];
  eps[1] = (s.obl_r[2] * T + s.obl_r[1]) * T + s.obl_r[0];
}

// jed is a full Julian date, unlike the t0-relative times of the other calls. Output: longitude
// nutation, obliquity nutation, then their rates per day, all in radians.
void nutang(double jed, double nut[4]) {
  const double d = jed - 2451545.0;
  // Fundamental arguments and their rates per day, each reduced by whole
  // turns toward zero.
  double arg[5], rate[5];
  for (int k = 0; k < 5; ++k) {
    const double* c = kFundArg[k];
    // reduce_turns keeps the sign: 7 rad becomes 7 - 2π ≈ 0.717, and -7 becomes -0.717. Either way
    // sin and cos are unchanged while the argument stays small.
    arg[k] = reduce_turns(((c[3] * d + c[2]) * d + c[1]) * d + c[0]);
    // Derivative of the cubic with respect to d, in radians per day.
    rate[k] = reduce_turns((3.0 * c[3] * d + 2.0 * c[2]) * d + c[1]);
  }
  // The a1 and b1 columns are per thousand Julian years, so they are scaled by this value and not
  // by centuries.
  const double tm = d / 365250.0;  // thousands of Julian years
  double dpsi = 0, deps = 0, dpsi_rate = 0, deps_rate = 0;
  // Example for the first term at d = 0: only Omega counts, alpha ≈ 2.1824 rad and sin ≈ 0.819. It
  // adds about -171996 × 0.819 ≈ -140,900 units, roughly -14.09 arcsec in longitude.
  for (const NutTerm& n : kNut80) {
    const double alpha = n.nl * arg[0] + n.nlp * arg[1] + n.nf * arg[2] + n.nd * arg[3] +
                         n.nom * arg[4];
    const double alpha_rate = n.nl * rate[0] + n.nlp * rate[1] + n.nf * rate[2] +
                              n.nd * rate[3] + n.nom * rate[4];
    const double a = n.a + n.a1 * tm;
    const double b = n.b + n.b1 * tm;
    const double sa = std::sin(alpha), ca = std::cos(alpha);
    dpsi += a * sa;
    deps += b * ca;
    // Chain rule on a sin(alpha) and b cos(alpha). The slow change of a and b with tm does not
    // enter the rates.
    dpsi_rate += a * ca * alpha_rate;
    deps_rate -= b * sa * alpha_rate;
  }
  // The table units are 0.0001 arcsec, so one conversion factor serves all four outputs.
  nut[0] = dpsi * kTenthMasToRad;
  nut[1] = deps * kTenthMasToRad;
  nut[2] = dpsi_rate * kTenthMasToRad;
  nut[3] = deps_rate * kTenthMasToRad;
}

// Applies three rotations: about x by eps, about z by -dnut[0], then about x by -(eps + dnut[1]).
// nutamd applies the exact inverse. The input is copied first, so in and out may be the same
// array. Nothing is cached here.
void nutatd(double eps, const double dnut[2], const double in[3], double out[3]) {
  double x = in[0], y = in[1], z = in[2];
  rot_x(std::cos(eps), std::sin(eps), y, z);
  rot_z(std::cos(-dnut[0]), std::sin(-dnut[0]), x, y);
  const double et = eps + dnut[1];
  rot_x(std::cos(-et), std::sin(-et), y, z);
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Inverse of nutatd: rotates about x by eps + dnut[1], about z by dnut[0], then about x by -eps.
// The sines, cosines and the vector after each step are stored so that nutvmd can differentiate
// this same chain.
void nutamd(double eps, const double dnut[2], const double in[3], double out[3]) {
  const double et = eps + dnut[1];
  s.nut_cet = std::cos(et);
  s.nut_set = std::sin(et);
  s.nut_cp = std::cos(dnut[0]);
  s.nut_sp = std::sin(dnut[0]);
  s.nut_ce = std::cos(eps);
  s.nut_se = std::sin(eps);
  double x = in[0], y = in[1], z = in[2];
  rot_x(s.nut_cet, s.nut_set, y, z);
  // The y and z after the first step; nutvmd needs them for the derivative term of that step.
  s.nut_y1 = y;
  s.nut_z1 = z;
  rot_z(s.nut_cp, s.nut_sp, x, y);
  s.nut_x2 = x;
  s.nut_y2 = y;
  // Passing -sin with cos gives the rotation by -eps, which closes the chain on the untouched eps.
  rot_x(s.nut_ce, -s.nut_se, y, z);
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// It must follow nutamd at the same time, and pos must be the output nutamd returned, because the
// last step's derivative uses the final y and z. Rates are per day, so vout is in input units per
// day.
void nutvmd(double eps_rate, const double dnut_rate[2], const double pos[3],
            const double vin[3], double vout[3]) {
  const double vx = vin[0], vy = vin[1], vz = vin[2];
  const double y3 = pos[1], z3 = pos[2];
  // Rate of the true obliquity eps + deps.
  const double w = dnut_rate[1] + eps_rate;
  // Each step: rotated velocity plus the angle's rate times the derivative
  // of the rotation applied to that step's position.
  const double y1d = s.nut_cet * vy + s.nut_set * vz + w * s.nut_z1;
  const double z1d = s.nut_cet * vz - s.nut_set * vy - w * s.nut_y1;
  const double x2d = s.nut_cp * vx + s.nut_sp * y1d + dnut_rate[0] * s.nut_y2;
  const double y2d = s.nut_cp * y1d - s.nut_sp * vx - dnut_rate[0] * s.nut_x2;
  vout[0] = x2d;
  // The last step turns by -eps, so its derivative term carries -eps_rate and uses the final
  // position pos.
  vout[1] = s.nut_ce * y2d - s.nut_se * z1d - eps_rate * z3;
  vout[2] = s.nut_se * y2d + s.nut_ce * z1d + eps_rate * y3;
}

// Same t0 convention as the other setup calls. The zeta, z and theta coefficients are in radians
// for T in centuries of pre_century.
void presys(bool j2000, double t0) {
  if (j2000) {
    // IAU 1976 precession angles from J2000.0, Julian centuries.
    s.pre_ref_minus_t0 = 2451545.0 - t0;
    s.pre_century = 36525.0;
    const double zeta[3] = {0.0111808608650244, 1.4635555405334672e-06, 8.725676632609429e-08};
    const double z[3] = {0.0111808608650244, 5.307158404369869e-06, 8.825063437236884e-08};
    const double th[3] = {0.00971717345516967, -2.068457570453835e-06, -2.028121072185522e-07};
    for (int i = 0; i < 3; ++i) {
      s.pre_zeta[i] = zeta[i];
      s.pre_z[i] = z[i];
      s.pre_theta[i] = th[i];
    }
  } else {
    // The same angles from B1950.0 in tropical centuries.
    s.pre_ref_minus_t0 = 2433282.42345905 - t0;
    s.pre_century = 36524.21987817306;
    const double zeta[3] = {0.011174720851257423, 1.465080279560557e-06, 8.726646259971647e-08};
    const double z[3] = {0.011174720851257423, 5.309340065934861e-06, 8.872090364304508e-08};
    const double th[3] = {0.009716913695635435, -2.0689908655030556e-06, -2.0265211870378603e-07};
    for (int i = 0; i < 3; ++i) {
      s.pre_zeta[i] = zeta[i];
      s.pre_z[i] = z[i];
      s.pre_theta[i] = th[i];
    }
  }
  // Rates per day: the derivatives of the angle polynomials in the chosen
  // century (Julian for J2000, tropical for B1950).
  for (int i = 0; i < 3; ++i) {
    // d/dT of c_i T^(i+1) is (i+1) c_i T^i; dividing by the century length gives per-day rates.
    // For example, i = 2 with Julian centuries gives k = 3 / 36525.
    const double k = (i + 1) / s.pre_century;
    s.pre_zeta_rate[i] = k * s.pre_zeta[i];
    s.pre_z_rate[i] = k * s.pre_z[i];
    s.pre_theta_rate[i] = k * s.pre_theta[i];
  }
  s.pre_j2000 = j2000;
  // Unset until precin runs, so previn without precin sees the unset value.
  s.pre_last_T = kEarthFrameUnset;
  s.pre_ready = true;
}

// Rotates about z by -zeta, about y by theta, then about z by -z. precin inverts this. It writes
// no cache, so a later previn still refers to the last precin.
void precmd(double t, const double in[3], double out[3]) {
  if (!s.pre_ready) {
    // Without presys the angles have no coefficients, so the output is marked unset.
    set_nan3(out);
    return;
  }
  const PrecAngles p = prec_angles((t - s.pre_ref_minus_t0) / s.pre_century);
  double x = in[0], y = in[1], z = in[2];
  rot_z(std::cos(p.zeta), -std::sin(p.zeta), x, y);
  rot_y(std::cos(p.theta), std::sin(p.theta), x, z);
  rot_z(std::cos(p.z), -std::sin(p.z), x, y);
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Inverse of precmd: rotates about z by z, about y by -theta, then about z by zeta. It stores T,
// the sines, cosines and intermediate vectors that previn reuses.
void precin(double t, const double in[3], double out[3]) {
  if (!s.pre_ready) {
    set_nan3(out);
    return;
  }
  const double T = (t - s.pre_ref_minus_t0) / s.pre_century;
  const PrecAngles p = prec_angles(T);
  // previn evaluates the angle rates at this T, so each velocity refers to the most recent precin.
  s.pre_last_T = T;
  s.pre_cz = std::cos(p.z);
  s.pre_sz = std::sin(p.z);
  s.pre_cth = std::cos(p.theta);
  s.pre_sth = std::sin(p.theta);
  s.pre_cze = std::cos(p.zeta);
  s.pre_sze = std::sin(p.zeta);
  double x = in[0], y = in[1], z = in[2];
  rot_z(s.pre_cz, s.pre_sz, x, y);
  s.pre_x1 = x;
  s.pre_y1 = y;
  rot_y(s.pre_cth, -s.pre_sth, x, z);
  // Only x after the y-rotation is stored: the final z-rotation leaves z alone, and y after step
  // one goes straight into it.
  s.pre_x2 = x;
  rot_z(s.pre_cze, s.pre_sze, x, y);
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// It must follow precin, and pos must be the position precin returned. The y-rotation and
// last-step terms use its final y and z, and the rest comes from precin's cache. vin and vout may
// be the same array because every input is read before any output is written.
void previn(const double pos[3], const double vin[3], double vout[3]) {
  const double T = s.pre_last_T;
  const double zd = (s.pre_z_rate[2] * T + s.pre_z_rate[1]) * T + s.pre_z_rate[0];
  const double thd = (s.pre_theta_rate[2] * T + s.pre_theta_rate[1]) * T + s.pre_theta_rate[0];
  const double zed = (s.pre_zeta_rate[2] * T + s.pre_zeta_rate[1]) * T + s.pre_zeta_rate[0];
  const double vx = vin[0], vy = vin[1], vz = vin[2];
  const double xo = pos[0], yo = pos[1], zo = pos[2];
  const double x1d = s.pre_cz * vx + s.pre_sz * vy + zd * s.pre_y1;
  const double y1d = s.pre_cz * vy - s.pre_sz * vx - zd * s.pre_x1;
  // The y-rotation is by -theta, so its derivative term is +thd times the final z.
  const double x2d = s.pre_cth * x1d + s.pre_sth * vz + thd * zo;
  // z is final after the y-rotation, because the last z-rotation does not touch it.
  vout[2] = s.pre_cth * vz - s.pre_sth * x1d - thd * s.pre_x2;
  vout[0] = s.pre_cze * x2d + s.pre_sze * y1d + zed * yo;
  vout[1] = s.pre_cze * y1d - s.pre_sze * x2d - zed * xo;
}
