// astro.hpp - small astronomical routines shared by all of tarniv: angle conversion
// and reduction, sidereal time, calendar date, orbital-plane vectors, separation,
// IAU 1980 nutation, axis rotations and the precession and nutation matrices.
// Angles are degrees unless a routine says otherwise.
#pragma once

#include "vec3.hpp"

namespace tarniv {

// rad, deg - degrees to radians and back, with pi = 3.141592653589793.
double rad(double x);
double deg(double x);

// anglerange - x (degrees) reduced to [0, 360).
// anglerange180 - x (degrees) reduced to [-180, 180].
// Notes: the reduction keeps the sign (|x| mod 360, sign restored) before the shift
// into range; exact for every finite x. A non-finite x comes back non-finite.
double anglerange(double x);
double anglerange180(double x);

// quadrant - atan2(y, x) in degrees, 360 added when negative: [0, 360].
double quadrant(double y, double x);

// separation - angle between the directions (ra1, dec1) and (ra2, dec2), all degrees.
// Note: the cosine is limited to [-1, 1], so equal directions give exactly 0.
double separation(double ra1, double dec1, double ra2, double dec2);

// gmst - Greenwich mean sidereal time, degrees in [0, 360), at Julian date t (UT1),
// from the IAU 1982 expression at the preceding 0 h plus the sidereal rate.
double gmst(double t);

// calendar - calendar date of Julian date t: Gregorian from 1582 October 15
// (JD 2299160.5), Julian before. day carries the fraction of the day.
void calendar(double t, int& year, int& month, double& day);

// vector - unit vectors P (towards perihelion) and Q (90 degrees ahead in the
// direction of motion) of an orbit with argument of perihelion w, node om and
// inclination incl (degrees, ecliptic and equinox of J2000); returned in the
// mean equator of J2000 (obliquity 23.43929111111111 degrees).
void vector(double w, double om, double incl, Vec3& p, Vec3& q);

// nutation_values - IAU 1980 nutation in longitude dpsi and obliquity deps,
// arcseconds, at t Julian centuries (TT) from 2451545.0.
void nutation_values(double t, double& dpsi, double& deps);

// rotatematrix1d3 - v replaced by its rotation by +angle about axis 'X', 'Y' or 'Z'
// (for 'Z': x' = x cos a - y sin a, y' = x sin a + y cos a). angle in degrees when
// unit is 'D' or 'd'.
// Returned: true when v was rotated; false (v untouched) for another axis or unit.
bool rotatematrix1d3(Vec3& v, char axis, double angle, char unit = 'd');

// r1, r3 - frame rotation matrices, angle a in degrees:
// R1(a) rows (1,0,0), (0,cos a,sin a), (0,-sin a,cos a);
// R3(a) rows (cos a,sin a,0), (-sin a,cos a,0), (0,0,1).
Mat3 r1(double a);
Mat3 r3(double a);

// precession_matrix - P = R3(chi) R1(-omega) R3(-psi) R1(eps0): mean equator and
// equinox of J2000 to those of date, t Julian centuries (TT) from 2451545.0;
// psi = 5038.47875 t - 1.07259 t^2 - 0.001147 t^3, omega = eps0 - 0.02524 t
// + 0.05127 t^2 - 0.007726 t^3, chi = 10.5526 t - 2.38064 t^2 - 0.001125 t^3
// (arcseconds), eps0 = 23.43929111111111 degrees. The coefficients 1.07259 and
// 0.05127 are the single-precision values the program has always used.
Mat3 precession_matrix(double t);

// nutation_matrix - N = R1(-eps_true) R3(-dpsi) R1(eps_mean): mean to true equator
// and equinox of date. eps_mean in degrees; dpsi, deps in arcseconds;
// eps_true = eps_mean + deps.
Mat3 nutation_matrix(double eps_mean, double dpsi, double deps);

}  // namespace tarniv
