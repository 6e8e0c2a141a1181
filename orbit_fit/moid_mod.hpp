// moid_mod.hpp - minimum orbit intersection distance (MOID) between two
// Keplerian ellipses, and the MOID report of the orbit fit.
//
// comp_moid finds the critical points of the distance between a point of
// orbit 1 and a point of orbit 2 (pairs of true anomalies where the distance
// is stationary in both) and keeps the smallest distance, the MOID. It scans
// the true anomaly nu1 of orbit 1 in N steps; for each nu1 the points of
// orbit 2 in the plane through r1 normal to the tangent of orbit 1 (where the
// distance is stationary in nu1) come in closed form on two branches, a and
// b; a sign change along a branch of g, which has the sign of the derivative
// of the squared distance with respect to nu2, brackets a critical point,
// refined by regula falsi (Illinois form).
//
// Orbits are cometary elements (6 reals): e, q (au), TP (days, unused), node,
// argument of perihelion, inclination (degrees), both in one ecliptic frame.
// Only ellipses (0 <= e < 1, q > 0) are scanned.
//
// The module keeps the tables of the last comp_moid call (state below) for
// get_extrema and eval_root; no routine is re-entrant.
//
// moid_rep writes the MOID table of the fitted orbit against the planets and
// the selected small bodies; moid_planet gives the MOID with one planet. Both
// take the bodies' states through MoidEphemeris, a set of callbacks shaped
// like the ephemeris readers (pstath, earth, sbsize, sbfind, sbhpv) together
// with the constants of the ephemeris set-up.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Capacity of the root tables; further roots still count and compete for
// the MOID but are not tabulated (one warning per call).
inline constexpr int kMoidMaxRoots = 20;
// MOID reported when no critical point was found, au.
inline constexpr double kMoidNone = 9.9e9;
// Scan steps when the caller gives none.
inline constexpr int kMoidDefaultSteps = 1000;

// Module state: the geometry and root tables of the last comp_moid call.
struct MoidState {
  int root_count = 0;                          // critical points found (may exceed the tables)
  std::array<double, kMoidMaxRoots> dist{};    // au
  std::array<double, kMoidMaxRoots> nu1{};     // true anomaly on orbit 1, rad
  std::array<double, kMoidMaxRoots> nu2{};     // true anomaly on orbit 2, rad
  std::array<std::string, kMoidMaxRoots> type; // "MIN", "MAX", "SAD" or "UNK"
  // geometry
  double e1 = 0, p1 = 0;                 // eccentricity, semilatus rectum (au) of orbit 1
  double e2 = 0, p2 = 0;                 // the same of orbit 2
  std::array<double, 3> pp1{}, qq1{};    // perihelion and normal-in-plane unit vectors, orbit 1
  std::array<double, 3> pp2{}, qq2{};    // the same, orbit 2 (node of orbit 1 on the x axis)
  double p2p1 = 0, p2q1 = 0, q2p1 = 0, q2q1 = 0;  // P2.P1, P2.Q1, Q2.P1, Q2.Q1
  MoidState() { type.fill("UNK"); }
};

// moid_state - read-only view of the module state (reports, tests).
const MoidState& moid_state();

// moid_reset - state back to its start (tests).
void moid_reset();

// comp_moid - critical points of the distance between two ellipses and the
// smallest of their distances.
// Given:     el1, el2  double[6]  cometary elements of orbits 1 and 2
//            nsteps    int        scan steps N over the circle of nu1
// Returned:  moid      double*    MOID, au (kMoidNone when no root)   [optional]
//            nu1_deg   double*    true anomaly on orbit 1 at the MOID, deg [optional]
//            nu2_deg   double*    true anomaly on orbit 2 at the MOID, deg [optional]
//            nroots    int*       critical points found               [optional]
// Notes:     1) The scan visits nu1 = -h, 0, h, ..., (N-1) h with h = 2 pi/N;
//               the anomalies returned lie near [-h, 2 pi) for orbit 1 and in
//               (-180, 180] degrees for orbit 2.
//            2) Roots closer together than one step on the same branch are
//               missed. Two further kinds of root are caught: one on the
//               turn where branches a and b meet (the matching points appear
//               or vanish inside a step: g_a and g_b differ in sign next to
//               it) and one exactly on a scan point (g = 0 there: the bracket
//               reaches back to the last point where g was not zero).
//            3) Coplanar and nearly coplanar orbits (sine of the mutual
//               inclination below 1e-3, prograde or retrograde) are not
//               scanned for sign changes of g: g vanishes there all along
//               the curve of matching points (everywhere for two circles)
//               and its sign changes would come from rounding. Instead the
//               distance is minimised along both branches of that curve,
//               where the nearest pair of points lies; the result is one
//               root, the closest approach, of type "MIN".
//            4) The state is replaced: the first kMoidMaxRoots roots go to the
//               tables with their distance and type; beyond that the warning
//               "WARNING: more than 20 critical points in comp_moid; the
//               tables keep the first 20." is written once.
//            5) Orbits that are not ellipses (e < 0, e >= 1, q <= 0 or any
//               element not finite), or N < 1, are not scanned: "WARNING:
//               comp_moid needs two ellipses (0 <= e < 1, q > 0) and at least
//               one scan step." and no root, MOID kMoidNone.
void comp_moid(const double el1[6], const double el2[6], double* moid = nullptr,
               double* nu1_deg = nullptr, double* nu2_deg = nullptr, int* nroots = nullptr,
               int nsteps = kMoidDefaultSteps);

// get_extrema - the root tables of the last comp_moid call.
// Returned:  types, dist, nu1_deg, nu2_deg  spans filled from entry 1 with as
//            many entries as each holds: type texts, distances (au), true
//            anomalies on orbits 1 and 2 (deg)
// Notes:     1) When any span's length differs from the root count:
//               "**** WARNING ****: Arguments to get_extrema are improperly
//               dimensioned. Results may be unreliable."
//            2) Entries past the root count, and past the 20 tabulated, hold
//               0 and "UNK".
void get_extrema(std::span<std::string> types, std::span<double> dist, std::span<double> nu1_deg,
                 std::span<double> nu2_deg);

// solve_v2 - the points of orbit 2 where the distance to r1(nu1) is
// stationary with respect to nu1, with g at each.
// Given:     nu1     double   true anomaly on orbit 1, rad
// Returned:  (function) int   0 found; 1 no such point (outputs untouched)
//            nu2a, ga  double*  branch a: nu2 (rad, (-pi, pi]) and g   [optional]
//            nu2b, gb  double*  branch b                               [optional]
// Notes:     Uses the geometry of the last comp_moid call.
int solve_v2(double nu1, double* nu2a = nullptr, double* ga = nullptr, double* nu2b = nullptr,
             double* gb = nullptr);

// falsi - refine a sign change of g on one branch by regula falsi.
// Given:     branch  char    'a' or 'b'
//            x0, g0  double  one end of the bracket: nu1 (rad) and g
//            x1, g1  double  the other end (g0 g1 < 0)
// Returned:  nu1     double  the root, rad
//            nu2     double  the matching point of orbit 2, rad
//            (function) bool  true converged; false after the warning
//                       "WARNING: falsi failed in comp_moid": after 31
//                       estimates without convergence nu1 and nu2 hold the
//                       last estimate; when an estimate falls where the
//                       branch does not exist they hold the bracket end with
//                       the smaller |g|
// Notes:     Stops when two successive estimates differ by less than
//            1e-10 / rho1(x0) rad (about 1e-10 au along orbit 1).
bool falsi(char branch, double x0, double g0, double x1, double g1, double& nu1, double& nu2);

// eval_root - distance and type of a critical point.
// Given:     nu1, nu2  double  true anomalies on orbits 1 and 2, rad
//            mode      int     nonzero: type from the 2x2 curvature
//                              (default); 0: from the nu1 curvature alone
// Returned:  dist      double       |r1 - r2|, au
//            type      std::string  "MIN", "MAX" or "SAD"
void eval_root(double nu1, double nu2, double& dist, std::string& type, int mode = 1);

// ---------------------------------------------------------------------------
// MOID report
// ---------------------------------------------------------------------------

// Where the report takes the bodies' states: the ephemeris readers and the
// constants of the ephemeris set-up. Times are two-part (t1 + t2 = JED).
struct MoidEphemeris {
  double au_km = 0;    // AU of the ephemeris set-up, km
  double cos_eps = 0;  // cosine of the obliquity of the ephemeris system
  double sin_eps = 0;  // sine of the obliquity
  // pstath: heliocentric states of bodies 1 to 9 (slot 10 the geocentric
  // Moon) for the 10 request codes (0 none, 1 position, 2 both); states[6 i ..
  // 6 i + 5] for body i + 1, km and km/s.
  std::function<void(double t1, double t2, const int codes[10], double states[60])> pstath;
  // earth: heliocentric state of the Earth, au and au/day.
  std::function<void(double t1, double t2, double pv[6])> earth;
  // sbsize: number of bodies on the small-body file.
  std::function<int()> sbsize;
  // sbfind: flags (sbsize entries) := 1 for every body named in the list
  // (names compared as 40-character texts), 0 for the others.
  std::function<void(std::span<const std::string> names, std::vector<int>& flags)> sbfind;
  // sbhpv: heliocentric states (6 per body, sbsize bodies) of the bodies
  // whose request code is at least 1, km and km/s.
  std::function<void(double t1, double t2, const std::vector<int>& codes, std::vector<double>& states)>
      sbhpv;
};

// moid_rep - the MOID table of an orbit against the planets and the named
// small bodies, on standard output.
// Given:     epoch     double          JED (ephemeris time) of the elements
//            elements  double[6]       cometary elements of the object
//            names     span<string>    small-body names (40 characters used),
//                                      in the order of the small-body file
//            n         int             number of names used (0: no small bodies)
//            eph       MoidEphemeris   states and constants
// Notes:     1) Planets are examined in order from Mercury and the list ends
//               at the first planet whose perihelion lies beyond the
//               object's aphelion plus the margin (0.3 au Mercury to Mars,
//               1.0 au beyond); a planet whose aphelion plus margin lies
//               inside the object's perihelion is skipped.
//            2) Small bodies (margin 0.1 au) are examined in file order; one
//               out of reach is skipped and the list goes on, since the file
//               is not ordered by distance.
//            3) An object with e >= 1 gets "N/A" for its aphelion and no
//               rows (its aphelion counts as 0 in the reach tests); a body
//               whose elements are not an ellipse gets no row.
//            4) A state that pvtce cannot convert ends the run:
//               errabt("moid_rep", pvtmsg text).
void moid_rep(double epoch, const double elements[6], std::span<const std::string> names, int n,
              const MoidEphemeris& eph);

// moid_planet - MOID of an orbit with one planet.
// Given:     epoch     double     JED (ephemeris time)
//            elements  double[6]  cometary elements of the object
//            body      int        1 to 9 Mercury to Pluto (3 the Earth), 10
//                                 the Moon (its geocentric state, as pstath
//                                 gives it)
//            eph       MoidEphemeris
// Returned:  double  MOID, au (1000 scan steps)
// Notes:     A body outside 1 to 10 ends the run: errabt("moid_planet",
//            "Cannot compute MOID for planet number N"); a state that pvtce
//            cannot convert: errabt("moid_planet", "PVTCE ERROR: " + text).
double moid_planet(double epoch, const double elements[6], int body, const MoidEphemeris& eph);
