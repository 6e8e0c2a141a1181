// diffcorr.hpp - the observation model of tarniv and the differential correction of
// subsets of the cometary elements.
//
// Elements, in this order everywhere (subset letters T P N I Q E): time of
// perihelion T (Julian date, terrestrial time), argument of perihelion w, longitude
// of the ascending node, inclination (degrees, ecliptic and equinox of J2000),
// perihelion distance q (au), eccentricity e. Observations come from the shared
// record (obs_details.hpp): times TT, angles in degrees, Sun vectors in au.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "conic.hpp"
#include "vec3.hpp"

namespace tarniv {

struct Elements {
  double t_peri = 0.0;  // T: time of perihelion, Julian date TT
  double w = 0.0;       // P: argument of perihelion, degrees
  double node = 0.0;    // N: longitude of the ascending node, degrees
  double incl = 0.0;    // I: inclination, degrees
  double q = 0.0;       // Q: perihelion distance, au
  double e = 0.0;       // E: eccentricity
};

// element - element k of el in the order T, P, N, I, Q, E (k = 0 to 5).
double& element(Elements& el, int k);
bool elements_finite(const Elements& el);

inline constexpr char kSubsetLetters[] = "TPNIQE";
// Finite-difference steps: T 0.001 day; w, node, incl 0.001 degree; q 1e-5 au; e 1e-5.
inline constexpr std::array<double, 6> kDiffStep{0.001, 0.001, 0.001, 0.001, 0.0001 * 0.1, 0.0001 * 0.1};

// Outcome of the correction and the least-squares solver; texts in kDcText.
enum class DcStatus : int {
  ok = 0,               // elements, H, RMS and spread set
  singular = 1,         // the normal matrix (or square system) is singular: elements untouched, RMS 0
  negative_variance = 2,// a formal variance came out negative: elements untouched, RMS 0
  not_finite = 3,       // elements, a state or a correction became infinite or NaN: elements untouched, RMS 0
  conic_failed = 4,     // a conic solver gave up (reported): elements untouched, RMS 0
  no_observations = 5,  // the object has no observations: elements untouched, RMS 0
  count
};

inline constexpr std::array<const char*, 6> kDcText{
    "ok", "singular normal matrix in the differential correction",
    "negative variance in the differential correction", "non-finite elements in the differential correction",
    "two-body state failed in the differential correction", "no observations to correct against"};
static_assert(kDcText.size() == static_cast<std::size_t>(DcStatus::count));

// pv - heliocentric position and velocity from the orbital-plane vectors.
// Given:     p, q_vec  unit vectors towards perihelion and 90 degrees ahead (vector())
//            q         perihelion distance, au
//            e         eccentricity
//            dt        t - T, days
// Returned:  pos (au), vel (au/day), J2000 equator.
// Status:    ok; not_finite for a non-finite input (nothing set); the
//            statuses of the conic solvers (conic_failure_detail() says more).
// Notes:     e < 0.97 and e > 1.05 take the elliptic/hyperbolic solver, the range
//            between the near-parabolic series; e = 1 has a = 0 and n = 0.
ConicStatus pv(const Vec3& p, const Vec3& q_vec, double q, double e, double dt, Vec3& pos, Vec3& vel);

// Predicted place of one observation and its residuals.
struct Residual {
  double dra = 0.0;    // (observed - computed) right ascension times cos(decl), arcsec
  double ddec = 0.0;   // observed - computed declination, arcsec
  double ra = 0.0;     // computed right ascension, radians [0, 2 pi)
  double decl = 0.0;   // computed declination, radians
  double delta = 0.0;  // object-site distance, au
  double r = 0.0;      // object-Sun distance, au
  double beta = 0.0;   // phase angle, radians
};

// rer - observation model with light time.
// Given:     t        time of the observation, Julian date TT
//            el       elements
//            sun      Sun relative to the site, au, J2000 equator
//            ra_obs, dec_obs  observed angles, radians
// Returned:  out
// Status:    as pv.
// Notes:     the emission time is iterated at most 6 times from t, stopping when it
//            changes by at most 1e-6 day; the place is that of the last position
//            computed. The right-ascension difference is taken the short way round.
ConicStatus rer(double t, const Elements& el, const Vec3& sun, double ra_obs, double dec_obs, Residual& out);

// abs_magnitude - H (slope 0.15) of an observed magnitude at distances r, delta (au)
// and phase angle beta (radians); filters 'z', 'r', 'R' are shifted by -0.7, -0.23,
// -0.4 first.
double abs_magnitude(double mag, char filter, double r, double delta, double beta);

// h_spread - spread of n values from their sum and sum of squares,
// sqrt((n sum2 - sum^2) / ((n - 1) n)); 0 when that is negative by rounding or n < 2.
double h_spread(int n, double sum, double sum2);

// mtv - solves B x = d in place by Gauss-Jordan elimination with full pivoting.
// Given:     b  n x n, row-major; d  n values
// Returned:  b  its inverse; d  the solution x
// Status:    0 ok; 1 singular (a pivot of 0 or not finite, or a column chosen
//            twice): b and d partly overwritten, not to be used.
// Notes:     only an exactly singular matrix fails: the normal equations of a short
//            arc are badly conditioned and still give the right correction.
int mtv(std::vector<double>& b, int n, std::vector<double>& d);

// ls - linear least squares for n unknowns from m rows.
// Given:     a  m x n design matrix, row-major; c  m right-hand sides
// Returned:  d  the n solution values; c  the post-fit residuals;
//            sigma  the formal sigmas sqrt(SS B_jj / (m - n)) when m > n, else 0
// Status:    ok; singular (also for m < n); negative_variance; not_finite.
// Notes:     m > n solves the normal equations; m = n the square system itself.
DcStatus ls(int m, int n, std::vector<double>& c, const std::vector<double>& a, std::vector<double>& d,
            std::vector<double>& sigma);

// differentialcorrection - iterated least-squares correction of the elements whose
// letters occur in subset, against every observation of the current object.
// Given:     el          starting elements
//            subset      letters T P N I Q E anywhere in the text; blank corrects nothing
//            iterations  0 means 4
// Returned:  el          corrected elements (untouched on failure)
//            h           mean absolute magnitude
//            rms         residual RMS, arcsec (0 on failure)
//            spread      spread of the absolute magnitudes
// Status:    ok; singular, negative_variance, not_finite, conic_failed,
//            no_observations (h and spread untouched).
// Notes:     raises obs_details().nelements to the number of letters found. Partials
//            by forward differences with the steps kDiffStep. After each step w and
//            the node are brought into [0, 360); a negative inclination is reflected
//            (i -> -i, node and w + 180), and a negative e (e -> -e, w + 180).
DcStatus differentialcorrection(Elements& el, std::string_view subset, int iterations, double& h, double& rms,
                                double& spread);

// calcrms - residual RMS (arcsec) and mean H of the elements as given.
// Status:    ok; not_finite, conic_failed, no_observations (rms 0, h untouched).
DcStatus calcrms(const Elements& el, double& rms, double& h);

// report_conic_failure - the value lines of the conic solver that gave up,
// " PDES = [designation]" and the failure's text, on standard error; counts it in
// obs_details().conic_failures.
void report_conic_failure(ConicStatus st);

}  // namespace tarniv
