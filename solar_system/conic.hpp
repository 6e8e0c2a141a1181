// conic.hpp - cometary elements to a heliocentric state and back, for
// ellipses, parabolas and hyperbolas.
//
// Cometary elements (6 reals, in this order): e (eccentricity), q
// (perihelion distance, au), TP (time of perihelion passage minus the epoch
// of the state, days: the time since perihelion is -TP), node, argument of
// perihelion, inclination (degrees), referred to the ecliptic of the
// ephemeris system. The state is x, y, z (au), vx, vy, vz (au/day) in the
// mean equator of the same system; the obliquity enters as its cosine and
// sine. Callers pass the Sun's gravitational parameter kGmSun (au^3/day^2).
//
// The conic is chosen by 1 - e: within [-1e-12, 1e-12] a parabola, above it
// an ellipse, below it a hyperbola.
#pragma once

#include <string>
#include <string_view>

// Status of cetpv; on any nonzero status the output array is untouched.
enum CetpvStatus : int {
  kCetpvOk = 0,               // state (and partials) set
  kCetpvMuNotPositive = 1,    // mu <= 0 (or not a number)
  kCetpvENegative = 2,        // e < 0 (or not a number)
  kCetpvQNotPositive = 3,     // q <= 0 (or not a number)
  kCetpvKeplerFailed = 4,     // Kepler's equation not solved in 100 passes
  kCetpvNotFinite = 5,        // an argument or the resulting state is not finite
};

// Status of pvtce; on any nonzero status the elements are untouched.
enum PvtceStatus : int {
  kPvtceOk = 0,               // elements set
  kPvtceMuNotPositive = 1,    // mu <= 0 (or not a number)
  kPvtceRectilinear = 2,      // zero angular momentum
  kPvtceNotFinite = 3,        // an argument or the resulting elements are not finite
};

// cetpv - heliocentric state, and on request its partials, from cometary
// elements.
// Given:     elements       double[6]  e, q (au), TP (days), node, argument
//                                      of perihelion, inclination (degrees)
//            mu             double     gravitational parameter, au^3/day^2
//            cos_eps        double     cosine of the obliquity
//            sin_eps        double     sine of the obliquity
//            want_partials  bool       also the six partial columns
// Returned:  out            double[6] or double[42]: x, y, z (au), vx, vy,
//                           vz (au/day); with partials then six columns of
//                           six, d(state)/d(e, q, TP, node, peri, incl),
//                           angle partials per radian
//            (function)     CetpvStatus
// Notes:     1) Checks in this order: mu, e, q, finiteness.
//            2) Kepler's equation is solved to 1e-13 of the mean anomaly
//               (at most 100 passes); at perihelion it converges at once.
//            3) Near e = 1 the ellipse and hyperbola use forms free of
//               cancellation (1 - cos E as 2 sin^2(E/2), and series for the
//               differences of nearly equal terms in the e partials), so the
//               state stays accurate to rounding however close e is to 1.
int cetpv(const double elements[6], double mu, double cos_eps, double sin_eps,
          bool want_partials, double* out);

// cetmsg - text of a cetpv status.
// Returned:  "MU not positive", "e negative", "q negative",
//            "Cannot solve Kepler's equation", "Elements or state not
//            finite"; any other value "Unknown error"
std::string_view cetmsg(int status);

// pvtce - cometary elements from a heliocentric state.
// Given:     state     double[6]  x, y, z (au), vx, vy, vz (au/day)
//            mu        double     gravitational parameter, au^3/day^2
//            cos_eps   double     cosine of the obliquity
//            sin_eps   double     sine of the obliquity
// Returned:  elements  double[6]  e, q, TP, node, peri, incl as cetpv takes
//                                 them; node and peri in [0, 360)
//            (function)  PvtceStatus
// Notes:     1) For an ellipse TP is the nearest perihelion passage, within
//               half a period of the epoch.
//            2) A circular orbit (e exactly 0) gives TP = 0 and the
//               argument of perihelion at the current position; an orbit in
//               the ecliptic gives node 0.
int pvtce(const double state[6], double mu, double cos_eps, double sin_eps, double elements[6]);

// pvtmsg - text of a pvtce status.
// Returned:  "MU not positive", "Rectilinear orbit", "State or elements not
//            finite"; any other value "Unknown error"
std::string_view pvtmsg(int status);

// Largest magnitude of the Julian date of a perihelion passage that
// orbit_elements_check accepts, days. The times of the system are given to
// 1e-6 day at best (observation records, the tools' outputs); a perihelion
// time must be held a hundred times finer, to 1e-8 day (under a
// millisecond), so that the state the integrator starts from does not move
// with its rounding. A double holds a date J to J * 2^-52 days: J must stay
// below 1e-8 * 2^52 = 4.5e7 days (the year 118,000). Real perihelia lie
// within some thousands of years of their epoch; a date of 1e15 is held
// only to the nearest 0.125 day.
inline constexpr double kMaxPerihelionJd = 1e-8 * 4503599627370496.0;  // days, 1e-8 * 2^52

// Status of orbit_elements_check and orbit_state_check; what names the value.
enum OrbitCheckStatus : int {
  kOrbitOk = 0,
  kOrbitNotFinite = 1,       // an element, the perihelion time or a state value is not finite
  kOrbitENegative = 2,       // e < 0
  kOrbitInsideSun = 3,       // q, or the distance of a state, not beyond the Sun's radius
  kOrbitInclination = 4,     // inclination outside [0, 180] degrees
  kOrbitPerihelionTime = 5,  // perihelion time beyond kMaxPerihelionJd
  kOrbitTooFar = 6,          // the cube of a state's distance overflows
};

// orbit_elements_check - cometary elements that describe an orbit about
// the Sun which the propagator can carry; every reader of elements calls it
// before converting them.
// Given:     elements  double[6]  e, q (au), TP (days from epoch), node,
//                                 argument of perihelion, inclination (deg)
//            epoch     double     JED that TP counts from; 0 when TP is
//                                 itself a full Julian date
// Returned:  what      string     on failure: the element, its value and the
//                                 reason ("q 1e-12 au is not beyond the
//                                 Sun's radius 0.00465 au"); the caller adds
//                                 the file and line
//            (function)  OrbitCheckStatus
// Notes:     1) Checks in this order: every value finite (the perihelion
//               time epoch + TP too), e >= 0, q > kSunRadiusAu, inclination
//               in [0, 180], |epoch + TP| <= kMaxPerihelionJd.
//            2) A perihelion inside the Sun is a collision, not an orbit: a
//               point-mass Sun would carry the body through q ~ 0 at a speed
//               near k sqrt(2/q), and the integrator's steps shrink without
//               end. The smallest real perihelia, of sungrazing comets, are
//               about 0.005 au.
int orbit_elements_check(const double elements[6], double epoch, std::string& what);

// orbit_state_check - a heliocentric state the propagator can start from.
// Given:     state  double[6]  x, y, z (au), vx, vy, vz (au/day)
// Returned:  what   string     on failure: the value and the reason
//            (function)  OrbitCheckStatus
// Notes:     Every value finite; the distance from the Sun beyond its radius
//            and with a cube that is finite (the equations of motion divide
//            by it).
int orbit_state_check(const double state[6], std::string& what);
