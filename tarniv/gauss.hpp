// gauss.hpp - Gauss's method with sector-to-triangle ratios: preliminary orbits from
// three observations of one object, scanning the topocentric distance of the middle
// observation; and its building blocks (Cunningham frame, ratio equations, orbit
// from two positions), which the reordered-triple method uses too.
//
// Units: times are Julian dates (terrestrial time), angles of observations radians,
// distances au, intervals tau = k dt (k = 0.01720209895, so GM = 1). Elements are
// T (Julian date TT), w, node, incl (degrees, ecliptic and equinox of J2000), q (au), e.
#pragma once

#include <array>
#include <functional>

#include "vec3.hpp"

namespace tarniv {

// One triple of observations, index 0, 1, 2 (first, middle, last).
struct GaussTriple {
  std::array<double, 3> jd{};     // terrestrial time, Julian date
  std::array<double, 3> ra{};     // right ascension, radians
  std::array<double, 3> decl{};   // declination, radians
  std::array<Vec3, 3> sun{};      // Sun relative to the site (sx, sy, sz), au, J2000 equator
};

// A preliminary orbit.
struct GaussOrbit {
  double t_peri = 0.0;   // time of perihelion, Julian date TT
  double w = 0.0;        // argument of perihelion, degrees [0, 360)
  double node = 0.0;     // longitude of the ascending node, degrees [0, 360)
  double incl = 0.0;     // inclination, degrees
  double q = 0.0;        // perihelion distance, au
  double e = 0.0;        // eccentricity
  double ma = 0.0;       // mean anomaly at observation 1, radians (near-parabolic: s + s^3/3)
  double n = 0.0;        // mean motion, radians per day
  double rho2 = 0.0;     // middle topocentric distance it was found with, au
  int passes = 0;        // passes of the ratio loop
  bool converged = false;  // the ratios settled within 1e-9
};

enum class GaussStatus : int {
  ok = 0,          // orbit set
  not_finite = 1,  // a distance, ratio or element became infinite or NaN: no orbit
  count
};

inline constexpr std::array<const char*, 2> kGaussText{"ok", "non-finite value in the Gauss method"};
static_assert(kGaussText.size() == static_cast<std::size_t>(GaussStatus::count));

// Working arrays of the method for the current triple (in the Cunningham frame unless noted).
struct GaussState {
  Mat3 frame{};                  // rows: frame axes in the equatorial system (cunninghamrotation)
  std::array<Vec3, 3> dcr{};     // unit directions L_i
  std::array<Vec3, 3> sunr{};    // Sun vectors S_i
  std::array<Vec3, 3> vsun{};    // Sun vectors, equatorial
  std::array<double, 3> jd{};    // times of the triple, TT
  std::array<double, 3> tau{};   // k (t3 - t2), k (t3 - t1), k (t2 - t1)
  double d0 = 0.0;               // det(L1, L2, L3)
  std::array<double, 3> d{};     // det(L1, S_j, L3)
  double a1 = 0.0, a3 = 0.0, b1 = 0.0, b3 = 0.0;
  double c = 0.0;                // (L2 . S2) / |S2|
  double s2 = 0.0;               // |S2|, au
  // work: the last root's iteration
  std::array<double, 3> rho{};   // topocentric distances
  std::array<Vec3, 3> r{};       // heliocentric positions
  std::array<double, 3> rr{};    // their lengths
  std::array<double, 3> y{};     // sector-to-triangle ratios of pairs (2,3), (3,1), (1,2)
  std::array<double, 3> ww{};    // angles of those pairs, radians
};

// gauss_reset - clear the working arrays and the frame.
void gauss_reset();
const GaussState& gauss_state();

// cunninghamrotation - the frame with x along observation 3, z along L1 x L3, y = z x x.
// mode 0: b[i] = (ra, decl, unused) of n columns; builds the frame from columns 0
//         and 2 and sets a[i] = the unit directions in the frame.
// mode 1: a[i] = frame b[i] (equatorial to frame).
// mode 2: b[i] = frame^T a[i] (frame to equatorial).
// Modes 1 and 2 use the matrix of the latest mode-0 call.
void cunninghamrotation(int mode, int n, Vec3* a, Vec3* b);

// det - determinant of the matrix with rows (a1 a2 a3), (b1 b2 b3), (c1 c2 c3).
double det(double a1, double a2, double a3, double b1, double b2, double b3, double c1, double c2, double c3);

// cubic - the roots of z^3 + a[2] z^2 + a[1] z + a[0] = 0 (re, im); with three real
// roots they come in the order of the trigonometric solution, else the real one first.
void cubic(const double a[3], double re[3], double im[3]);

// hyp - xi(x) of the ratio equations: x - 5/6 + 10/(9 X(x)).
double hyp(double x);

// xxy - sector-to-triangle ratio y from Gauss's equations for one pair.
// Returned:  x, y.
// Status:    0 converged (|dy| < 1e-10); 1 not converged in 999 passes (" Too many
//            iterations" written to standard output, last y kept); 2 a value became
//            non-finite (no ratio).
int xxy(double l, double m, double& x, double& y);

// ulca - lengths, ratios and angles of the pairs (2,3), (3,1), (1,2) (index 0, 1, 2).
// Given:     longway  per pair, the long way round (angle 2 pi - W)
//            tau      k times the pair's interval: tau[0] (2,3), tau[1] (3,1), tau[2] (1,2)
//            r        the three heliocentric positions
// Returned:  rr lengths, y ratios, w angles (radians)
// Status:    ok; not_finite (some ratio could not be formed).
GaussStatus ulca(const bool longway[3], const double tau[3], const Vec3 r[3], double rr[3], double y[3], double w[3]);

// gauss_orbit - elements from the first and third positions.
// Given:     r        positions in the Cunningham frame (r[0] and r[2] used)
//            rr       their lengths (rr[0], rr[2])
//            y2, w2   ratio and angle of the pair (3,1)
//            tau2     k (t3' - t1') of the last pass (its sign gives the direction)
//            t1       time of observation 1, TT, not corrected for light time
//            trace    write the intermediate quantities on standard output ("RSV,PP = ",
//                     "eCOSvN", "eSINvN", "e,q = ", "Ft,EA,AA,AN,MA" for a hyperbola,
//                     "MA = ", "Pos 1 = " to "Pos 3 = ")
// Returned:  orbit (elements only)
// Status:    ok; not_finite (orbit untouched).
GaussStatus gauss_orbit(const Vec3 r[3], const double rr[3], double y2, double w2, double tau2, double t1,
                        GaussOrbit& orbit, bool trace = false);

// gauss_setup - directions, frame, intervals and determinants of one triple.
void gauss_setup(const GaussTriple& triple);

// gauss_f - the Gauss distance equation f(rho) for the middle distance rho (au).
double gauss_f(double rho);

// gauss_solve_root - iterate the outer distances and the ratios with rho2 fixed
// (at most 11 passes, light time included) and derive the orbit.
// Notes:     with debug on (obs_details) the root (" p_2 = ", "  r_2 = "), the state
//            after the iteration and the orbit's intermediate quantities are written
//            on standard output.
GaussStatus gauss_solve_root(double rho2, GaussOrbit& orbit);

// gauss_scan - scan the middle distance over the grid 0 to 10,000 au (0.001 au to
// 5 au, 0.005 to 10, 0.01 to 100, 0.1 to 1000, 0.5 to 10,000); at every sign change
// of f the current grid value is a root: gauss_solve_root runs and on_root receives
// its status and orbit, in the order of the scan.
// Returned:  the number of roots.
// Notes:     call gauss_setup first. A grid point whose f is not finite has no
//            sign, and the next point has no predecessor.
int gauss_scan(const std::function<void(GaussStatus, const GaussOrbit&)>& on_root);

}  // namespace tarniv
