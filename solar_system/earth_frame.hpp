// earth_frame.hpp - sidereal time, mean obliquity, nutation and precession:
// the rotations that carry an Earth-fixed station vector into the mean
// equator and equinox of the ephemeris system (J2000 or B1950).
//
// Set-up: sdtsys, oblsys and presys choose between the J2000 forms (IAU 1982
// sidereal time, IAU 1976 obliquity and precession) and the B1950 forms (the
// older sidereal time from 1900 January 0.5; obliquity and precession
// referred to B1950.0 in tropical centuries), and store the base epoch T0. Afterwards every time argument is counted in days
// from T0; nutang alone takes a full Julian ephemeris date.
//
// Pairs sharing saved state, to be called in this order with the same time:
//   sdtime, then sdtimd       (the time of the last sdtime)
//   nutamd, then nutvmd       (the angles and intermediates of the last nutamd)
//   precin, then previn       (the angles and intermediates of the last precin)
//
// A routine called before its set-up, or a rate routine before its partner,
// returns quiet NaNs: never a value computed from zeros.
//
// Rotations: Rx(p) takes (x, y, z) to (x, cos p y + sin p z, cos p z - sin p y),
// Ry(p) to (cos p x - sin p z, y, cos p z + sin p x), Rz(p) to
// (cos p x + sin p y, cos p y - sin p x, z). Input and output vectors may be
// the same array. No routine allocates.
#pragma once

#include <limits>

// Marks a saved value that has not been computed yet.
inline constexpr double kEarthFrameUnset = std::numeric_limits<double>::quiet_NaN();

// Saved state of the Earth-frame rotations. Angles in radians, times in days
// unless stated; T is the time in centuries from the reference epoch.
struct EarthFrameState {
  // Sidereal time (sdtsys).
  bool sdt_ready = false;
  bool sdt_j2000 = true;        // which formula was chosen
  double sdt_ref_minus_t0 = 0;  // days: reference epoch minus T0
  double sdt_c[4] = {};         // revolutions: GMST polynomial in T
  double sdt_r[3] = {};         // rad/day: its rate polynomial in T (without 2 pi)
  double sdt_t0_frac = 0;       // days: T0 - INT(T0)
  // Obliquity (oblsys).
  bool obl_ready = false;
  bool obl_j2000 = true;
  double obl_ref_minus_t0 = 0;  // days
  double obl_century = 0;       // days
  double obl_e[4] = {};         // rad: mean obliquity polynomial in T
  double obl_r[3] = {};         // rad/day: its rate polynomial in T
  // Precession (presys).
  bool pre_ready = false;
  bool pre_j2000 = true;
  double pre_ref_minus_t0 = 0;  // days
  double pre_century = 0;       // days
  double pre_zeta[3] = {};      // rad: coefficients of T, T^2, T^3
  double pre_z[3] = {};         // rad
  double pre_theta[3] = {};     // rad
  double pre_zeta_rate[3] = {};   // rad/day: derivative, coefficients of 1, T, T^2
  double pre_z_rate[3] = {};      // rad/day
  double pre_theta_rate[3] = {};  // rad/day
  // work (NaN until the routine that saves them has run)
  double sdt_last_T = kEarthFrameUnset;  // centuries: T of the last sdtime
  double pre_last_T = kEarthFrameUnset;  // centuries: T of the last precin
  double pre_cz = kEarthFrameUnset, pre_sz = kEarthFrameUnset;    // cos, sin of z
  double pre_cth = kEarthFrameUnset, pre_sth = kEarthFrameUnset;  // of theta
  double pre_cze = kEarthFrameUnset, pre_sze = kEarthFrameUnset;  // of zeta
  double pre_x1 = kEarthFrameUnset, pre_y1 = kEarthFrameUnset;    // after Rz(z)
  double pre_x2 = kEarthFrameUnset;                               // x after Ry(-theta)
  double nut_ce = kEarthFrameUnset, nut_se = kEarthFrameUnset;    // of eps (mean)
  double nut_cet = kEarthFrameUnset, nut_set = kEarthFrameUnset;  // of eps + deps
  double nut_cp = kEarthFrameUnset, nut_sp = kEarthFrameUnset;    // of dpsi
  double nut_y1 = kEarthFrameUnset, nut_z1 = kEarthFrameUnset;    // after Rx(eps + deps)
  double nut_x2 = kEarthFrameUnset, nut_y2 = kEarthFrameUnset;    // after Rz(dpsi)
};

// earth_frame_reset - forget every set-up and every saved intermediate.
void earth_frame_reset();

// earth_frame_state - read-only view of the saved state (reports, tests).
const EarthFrameState& earth_frame_state();

// sdtsys - choose the sidereal-time formula and the base epoch.
// Given:     j2000  bool    true: IAU 1982 GMST from J2000.0; false: the
//                           B1950 form from 1900 January 0.5
//            t0     double  base epoch T0, Julian date
// Notes:     Stores T0 - INT(T0), so that sdtime keeps the day fraction
//            exact for any T0.
void sdtsys(bool j2000, double t0);

// sdtime - Greenwich mean sidereal time.
// Given:     t       double  UT1, days from T0
// Returned:  double  GMST, radians, between -2 pi and 2 pi (not reduced
//                    further); NaN before sdtsys
// Notes:     Keeps t for sdtimd.
double sdtime(double t);

// sdtimd - rate of Greenwich mean sidereal time at the last sdtime call.
// Returned:  double  radians per day (about 6.3003881); NaN before sdtime
double sdtimd();

// oblsys - choose the mean-obliquity formula and the base epoch.
// Given:     j2000  bool    true: IAU 1976 at J2000.0; false: B1950.0 form
//            t0     double  base epoch T0, Julian date
void oblsys(bool j2000, double t0);

// obliqm - mean obliquity of date and its rate.
// Given:     t    double     ET, days from T0
// Returned:  eps  double[2]  obliquity (rad), rate (rad/day); NaN before oblsys
void obliqm(double t, double eps[2]);

// nutang - IAU 1980 nutation angles and their rates.
// Given:     jed  double     Julian ephemeris date (full, not from T0)
// Returned:  nut  double[4]  dpsi, deps (rad), their rates (rad/day)
// Reference: IAU 1980 nutation theory (Wahr), 106 terms, Explanatory
//            Supplement to the Astronomical Almanac (1992) table 3.222.1.
void nutang(double jed, double nut[4]);

// nutatd - mean equator and equinox of date to true of date.
// Given:     eps   double     mean obliquity of date, rad
//            dnut  double[2]  dpsi, deps, rad
//            in    double[3]  vector, mean of date
// Returned:  out   double[3]  vector, true of date (may be in)
// Notes:     Rx(-(eps + deps)) Rz(-dpsi) Rx(eps).
void nutatd(double eps, const double dnut[2], const double in[3], double out[3]);

// nutamd - true equator and equinox of date to mean of date.
// Given:     eps   double     mean obliquity of date, rad
//            dnut  double[2]  dpsi, deps, rad
//            in    double[3]  vector, true of date
// Returned:  out   double[3]  vector, mean of date (may be in)
// Notes:     Rx(-eps) Rz(dpsi) Rx(eps + deps); keeps the sines, cosines and
//            intermediate vectors for nutvmd.
void nutamd(double eps, const double dnut[2], const double in[3], double out[3]);

// nutvmd - velocity from true to mean of date, with the rotation's rate.
// Given:     eps_rate   double     rate of the mean obliquity, rad/day
//            dnut_rate  double[2]  rates of dpsi, deps, rad/day
//            pos        double[3]  the output of the last nutamd
//            vin        double[3]  velocity, true of date
// Returned:  vout       double[3]  velocity, mean of date (may be vin);
//                                  NaN before any nutamd
void nutvmd(double eps_rate, const double dnut_rate[2], const double pos[3],
            const double vin[3], double vout[3]);

// presys - choose the precession formula and the base epoch.
// Given:     j2000  bool    true: IAU 1976 from J2000.0; false: from B1950.0
//                           in tropical centuries
//            t0     double  base epoch T0, Julian date
void presys(bool j2000, double t0);

// precmd - standard epoch (J2000 or B1950) to mean equator and equinox of date.
// Given:     t    double     ET, days from T0
//            in   double[3]  vector at the standard epoch
// Returned:  out  double[3]  vector, mean of date (may be in); NaN before presys
// Notes:     Rz(-z) Ry(theta) Rz(-zeta).
void precmd(double t, const double in[3], double out[3]);

// precin - mean equator and equinox of date to the standard epoch.
// Given:     t    double     ET, days from T0
//            in   double[3]  vector, mean of date
// Returned:  out  double[3]  vector at the standard epoch (may be in); NaN
//                            before presys
// Notes:     Rz(zeta) Ry(-theta) Rz(z), the transpose of precmd; keeps the
//            time, sines, cosines and intermediates for previn.
void precin(double t, const double in[3], double out[3]);

// previn - velocity from mean of date to the standard epoch, with the
// rotation's rate, at the time of the last precin.
// Given:     pos   double[3]  the output of the last precin
//            vin   double[3]  velocity, mean of date
// Returned:  vout  double[3]  velocity at the standard epoch (may be vin);
//                             NaN before any precin
void previn(const double pos[3], const double vin[3], double vout[3]);
