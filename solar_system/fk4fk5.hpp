// fk4fk5.hpp - conversions between the B1950 (FK4) and J2000 (FK5) systems.
//
// obstj2 and obst50 carry an observed direction between the FK4 and FK5
// frames with a matrix that changes with the date of the observation (the
// FK5 direction is taken to have no proper motion; the E-terms of
// aberration are left in). rottj2 and rott50 rotate a vector between the
// mean equator and equinox of B1950 and of J2000 through the ecliptic, with
// fixed angles.
#pragma once

// obstj2 - B1950/FK4 direction to J2000/FK5.
// Given:     t        double  date of the observation, Julian date
//            ra, dec  double  B1950/FK4 right ascension, declination, rad
// Returned:  ra_out   double  J2000/FK5 right ascension, rad, in [-pi, pi]
//                             (not reduced to [0, 2 pi): callers reduce it)
//            dec_out  double  J2000/FK5 declination, rad
// Notes:     r' = (A + T B) r, T in Julian centuries from B1950.0
//            (JD 2433282.423); at B1950.0 only A acts.
void obstj2(double t, double ra, double dec, double& ra_out, double& dec_out);

// obst50 - J2000/FK5 direction to B1950/FK4: the inverse of obstj2.
// Given:     t        double  date of the observation, Julian date
//            ra, dec  double  J2000/FK5 right ascension, declination, rad
// Returned:  ra_out   double  B1950/FK4 right ascension, rad, in [-pi, pi]
//            dec_out  double  B1950/FK4 declination, rad
// Notes:     Solves (A + T B) r = r' by elimination (the matrix is close to
//            a rotation, so no pivoting is needed).
void obst50(double t, double ra, double dec, double& ra_out, double& dec_out);

// rottj2 - vector from the mean equator and equinox of B1950 to J2000.
// Given:     in   double[3]  B1950 mean equator and equinox
// Returned:  out  double[3]  J2000 mean equator and equinox (may be in)
// Notes:     Rx(-eps2000) Rz(Pi') Rx(-pi) Rz(-Pi) Rx(eps1950): from the B1950
//            equator to its ecliptic, along it to the node of the J2000
//            ecliptic, across the angle pi between the ecliptics, along the
//            J2000 ecliptic to its equinox, and up to its equator.
void rottj2(const double in[3], double out[3]);

// rott50 - vector from the mean equator and equinox of J2000 to B1950.
// Given:     in   double[3]  J2000 mean equator and equinox
// Returned:  out  double[3]  B1950 mean equator and equinox (may be in)
void rott50(const double in[3], double out[3]);
