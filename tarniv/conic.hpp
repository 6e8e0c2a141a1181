// conic.hpp - Kepler's equation and positions in the orbital plane for elliptic,
// near-parabolic and hyperbolic orbits (two-body motion, Gaussian constant units).
//
// Orbital-plane coordinates: x towards perihelion, y 90 degrees ahead in the
// direction of motion (au); velocities in au/day.
#pragma once

#include <array>
#include <string>

namespace tarniv {

struct PlaneState {
  double x = 0.0, y = 0.0;        // au
  double xdot = 0.0, ydot = 0.0;  // au/day
};

// Outcome of the conic solvers; the text of each is in kConicText.
enum class ConicStatus : int {
  ok = 0,               // state set
  zero_motion = 1,      // mean motion 0 in the elliptic/hyperbolic solver: state untouched
  no_convergence = 2,   // near-parabolic series did not converge in 20 passes: state untouched
  not_finite = 3,       // a value became infinite or NaN: state untouched
  hyperbola_no_convergence = 4,  // hyperbolic Kepler equation unsolved in 100 passes: state untouched
  count
};

inline constexpr std::array<const char*, 5> kConicText{
    "ok", "Failure in ORVANE_ELLIPHYP", "Failure to converge in ORVANE_NEARPAR",
    "Non-finite value in the conic solver", "Failure to converge in ORVANE_ELLIPHYP"};
static_assert(kConicText.size() == static_cast<std::size_t>(ConicStatus::count));

// kepler - eccentric anomaly E (degrees, [-180, 180]) of mean anomaly m (degrees)
// for 0 <= e < 1.
// Returned:  E; NaN when m or e is not finite, e is outside [0, 1), or the iteration
//            produced a non-finite value.
// Notes:     Newton steps in degrees from M (or, for e >= 0.94 and |M| < 60, from a
//            cubic starter); from step 40 on the steps are halved; at most 80 steps,
//            and steps 41 to 79 stop at a change of 1e-6 degree.
double kepler(double m, double e);

// orvane_elliphyp - state in the orbital plane of an ellipse (e < 1) or hyperbola
// (e >= 1).
// Given:     a  semimajor axis q/(1-e), au (negative for a hyperbola)
//            n  mean motion k/|a|^1.5, rad/day
//            m  mean anomaly n (t - T), radians
//            e  eccentricity
// Returned:  anomaly  eccentric anomaly E or hyperbolic anomaly F, radians
//            ps       state
// Status:    ok; zero_motion (n = 0); not_finite; hyperbola_no_convergence. On
//            failure conic_failure_detail() holds the value line " M = ... e = ...".
// Notes:     The hyperbolic equation e sinh F - F = |M| takes Newton steps from
//            asinh(|M|/e), half steps in passes 6 to 10, and full steps again after
//            pass 10 until the change is below 1e-10 (at most 100 passes).
ConicStatus orvane_elliphyp(double a, double n, double m, double e, double& anomaly, PlaneState& ps);

// orvane_nearpar - state in the orbital plane for 0.97 <= e <= 1.05 by the
// near-parabolic series; hands the case to orvane_elliphyp (with a = q/(1-e),
// n = k/|a|^1.5 and the given m) when |w| = |5(1-e)/(9e+1) s^2| exceeds 0.2.
// Given:     k   Gaussian constant
//            q   perihelion distance, au
//            dt  t - T, days
//            e   eccentricity
//            m   mean anomaly, radians, used only when the case is handed over
// Returned:  sigma  tan(v/2) (the anomaly of orvane_elliphyp when handed over)
//            ps     state
// Status:    ok; no_convergence (conic_failure_detail() holds the value lines
//            " q = ...   e = ...   t-T = " and the time); the statuses of
//            orvane_elliphyp when handed over; not_finite.
ConicStatus orvane_nearpar(double k, double q, double dt, double e, double m, double& sigma, PlaneState& ps);

// conic_failure_detail - value lines of the last failure, as the program writes
// them on standard output (without the designation line).
const std::string& conic_failure_detail();

}  // namespace tarniv
