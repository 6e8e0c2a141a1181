// derived_elements.hpp - derived elements, the element block of the fit
// report and the orbit-uncertainty parameter.
//
// Used at the end of an orbit fit: astelt derives the semimajor axis, the
// period, the longitude of perihelion and the mean anomaly (with one-sigma
// uncertainties) from the fitted cometary elements and their square-root
// covariance; prtels writes the "Corrected Elements" block; orbunc gives the
// uncertainty parameter U (0 to 9) and the runoff along the orbit.
//
// Square-root covariance S: the upper triangle of an n x n matrix packed by
// columns, element (i, j) with i <= j at position j (j - 1)/2 + i counted
// from 1; the covariance is S S^T. Parameters 1 to 6 are the cometary
// elements EC, QR, TP, OM, W, IN; angle entries of S are in radians.
#pragma once

#include <span>
#include <string>
#include <string_view>

// astelt - semimajor axis, period, longitude of perihelion and mean anomaly
// with their one-sigma uncertainties.
// Given:     elements  span<double>  e, q (au), TP (days from the epoch),
//                                    node, peri (deg), ... (n values)
//            s         span<double>  S packed, n (n + 1)/2 values
//            n         int           parameter count (at least 5)
// Returned:  derived   double[4]  A (au), P (days), W~ (deg), MA (deg)
//            sigmas    double[4]  their sigmas in the same units
// Notes:     1) Gaussian constant k = 0.01720209895: mean motion k / A^1.5
//               rad/day, P = 2 pi / mean motion, W~ = peri + node, MA = -mean
//               motion TP in degrees.
//            2) W~ above 360 is reduced by 360 once; MA is reduced into
//               [0, 360) whatever the perihelion time.
//            3) Meant for e < 1. With n < 5 or spans shorter than n and
//               n (n + 1)/2 every output is NaN.
void astelt(std::span<const double> elements, std::span<const double> s, int n, double derived[4],
            double sigmas[4]);

// prtels - the "Corrected Elements" block on standard output.
// Given:     system         string_view  reference system name ("J2000")
//            ref_solution   string_view  reference solution (blank: none)
//            epoch          double       JED of the elements
//            values         span<double> parameter values as output (n)
//            sigmas         span<double> their sigmas (n)
//            names          span<string> parameter names, 3 characters (n)
//            n              int          parameters written
//            sigma_heading  string_view  heading over the sigma column
//            m              int          derived elements written: 0 none;
//                                        1 to 3 A, P, W~; 4 also MA
//            derived        double[4]    A, P, W~, MA (as astelt)
//            derived_sig    double[4]    their sigmas
//            gm_km_to_au    double       km^3/s^2 to au^3/day^2 (GM_KM_TO_AU
//                                        of the ephemeris set-up)
// Notes:     1) A parameter's line is chosen by its name: "EC ", "QR ",
//               "TP ", the angles "OM ", "W  ", "IN " (sigma in radians,
//               written in degrees), a mass parameter (first letter "M":
//               value in km^3/s^2, sigma in au^3/day^2), any other name the
//               value in 17 columns and the sigma in exponent form.
//            2) A value too wide for its field fills the field with "*".
//            3) Lines are written for the first min(n, sizes of the spans)
//               parameters.
void prtels(std::string_view system, std::string_view ref_solution, double epoch,
            std::span<const double> values, std::span<const double> sigmas,
            std::span<const std::string> names, int n, std::string_view sigma_heading, int m,
            const double derived[4], const double derived_sig[4], double gm_km_to_au);

// Outcome of orbunc.
enum OrbuncStatus : int {
  kOrbuncOk = 0,           // runoff and U set
  kOrbuncBadPeriod = 1,    // period not positive or not finite: runoff NaN, U 9
  kOrbuncNotFinite = 2,    // runoff not finite (a sigma not finite): U 9
};

// orbunc - orbit-uncertainty parameter U and the in-orbit runoff.
// Given:     period  double  P, days
//            e       double  eccentricity
//            sig_p   double  sigma of P, days
//            sig_tp  double  sigma of the perihelion time, days
// Returned:  runoff  double  (3652.5 sig_p / P + sig_tp e) 3887926.5703320415
//                            / P, arcseconds per decade along the orbit
//            u       int     INT(ln(runoff) / (ln(648000)/9) + 1) limited to
//                            0..9; 0 for a runoff of zero (or below)
//            (function) int  OrbuncStatus
// Notes:     U changes class at runoff = 648000^(k/9), k = 0..8: below 1
//            arcsecond per decade U is 0, from 648000^(8/9) on it is 9.
int orbunc(double period, double e, double sig_p, double sig_tp, double& runoff, int& u);
