// observables.hpp - light time and observing geometry: the emission time of
// the light that reaches an observer, and the topocentric right ascension and
// declination of the object with their partial derivatives.
//
// Positions are heliocentric in the frame and origin of the integration
// state, au; velocities au/day; times are days from the base epoch on the
// integration's time axis (ET).
//
// objsta solves the light time against the integrator's dense output: the
// caller integrates towards the observation and calls objsta with the state
// at the end of the last step; while objsta answers ready = 0 the caller
// takes one more step and calls again. Inside the step objsta takes the
// object's state from the dense-state source (the integrator's interpolation
// by default; set_dense_state replaces it).
//
// radec can move the object's position radially towards the Sun (a centre-
// of-light offset S0 that shrinks as r^-(CLN+1)) from the time TCL on; the
// offset is set by radclm, corrected by radclu and read back by radgcp.
//
// None of these routines allocates after the first objsta call.
#pragma once

#include <string>

// Light-time loops stop after this many estimates.
inline constexpr int kLightMaxIterations = 50;
// Two successive emission times this close (days) end the light-time loop.
inline constexpr double kLightTolerance = 1.0e-7;

// Status of objsta (and of rdrdwn's light-time loop, radar.hpp).
enum LightStatus : int {
  kLightOk = 0,             // t_emit, x_emit and range set (or ready = 0)
  kLightNoConvergence = 1,  // no convergence in kLightMaxIterations estimates;
                            // outputs hold the last estimate, ready = 1
  kLightNotFinite = 2,      // a time, state or range is not finite; outputs
                            // not set, ready = 1, last light time unchanged
};

// DenseStateFn - the object state (x, y, z, vx, vy, vz) at time t inside the
// integrator's last step, written to x[0..5].
using DenseStateFn = void (*)(double t, double x[6]);

struct LightState {
  bool c_ready = false;        // c computed (first objsta call)
  double c = 0;                // speed of light, au/day: CLIGHT x 86400 / AU
  double last_light_time = 0;  // days: start of the next objsta call
  int iterations = 0;          // estimates made by the last objsta call
  // radial model
  bool radial_active = false;  // set by radclm
  double s = 0;                // S0 in au (S0 km / AU km); 0 when off
  double k = 0;                // CLN + 1
  double tcl = 0;              // days from the base epoch: offset applies from here
  double au = 0;               // km per au, fetched by radclm
  DenseStateFn dense_state = nullptr;  // nullptr: the integrator's intint, column 1
  std::string message;         // text of the last failure; empty after success
};

// objsta - emission time and state of the light received at t_rec.
// Given:     forward  int        nonzero: the integration runs forward
//            t_rec    double     reception time, days
//            t_step   double     time reached by the integrator, days
//            x_step   double[6]  object state at t_step
//            x_obs    double[3]  observer position, au
// Returned:  t_emit   double     emission time, days
//            x_emit   double[6]  object state at t_emit (column 1 only; may
//                                be the same array as x_step)
//            range    double     |object - observer| at t_emit, au
//            ready    int        1: t_emit and x_emit are final; 0: the
//                                emission time lies beyond t_step, integrate
//                                one more step and call again
//            status   int        LightStatus; text in light_state().message
// Notes:     1) The first call fetches "CLIGHT" (km/s) and "AU" (km) from the
//               planetary ephemeris.
//            2) Starts from t_rec - last light time; every range computed
//               stores range / c as the last light time. Stops when two
//               successive emission times agree within 1e-7 days; the delay
//               is purely geometric.
//            3) An emission time within 1e-7 days of t_step after the first
//               estimate gives the step-end state without interpolation.
//            4) At most kLightMaxIterations estimates; a failure sets ready = 1
//               so that no caller steps on for ever.
void objsta(int forward, double t_rec, double t_step, const double x_step[6],
            const double x_obs[3], double& t_emit, double x_emit[6], double& range, int& ready,
            int& status);

// objsdt - set the last light time (days), the start of the next objsta.
void objsdt(double light_time);

// radec - topocentric right ascension and declination.
// Given:     x         double[3]  object position, au
//            x_obs     double[3]  observer position, au
//            t         double     observation time, days (for TCL)
//            partials  int        nonzero: fill dra and ddec
// Returned:  ra        double     radians, in (-pi, pi]
//            dec       double     radians
//            dra       double[4]  d ra / d(x, y, z) (per au), d ra / d S0 (per km)
//            ddec      double[4]  the same for the declination
// Notes:     1) With the radial model active and t >= TCL the position is
//               f x with f = 1 - s / r^k; the partials with respect to x then
//               go through the Jacobian f I + k s / r^(k+2) x x^T.
//            2) dra and ddec are untouched (may be null) without partials.
void radec(const double x[3], const double x_obs[3], double t, int partials, double& ra,
           double& dec, double dra[4], double ddec[4]);

// radclm - set the radial model.
// Given:     s0         double  offset, km
//            cln        double  exponent less one
//            tcl        double  days from the base epoch
//            estimated  bool    S0 is an estimated parameter
// Notes:     Active when estimated or s0 != 0: AU is fetched from the
//            planetary ephemeris and s, k, TCL stored. Otherwise s = 0 and the
//            rest is unchanged.
void radclm(double s0, double cln, double tcl, bool estimated);

// radclu - add a correction to the offset.
// Given:     ds0     double  correction, km
// Returned:  s0_new  double  corrected offset, km
void radclu(double ds0, double& s0_new);

// radcls - put the offset back to a value read before (light_state().s,
// au), exactly; the convergence control undoes a correction with it.
void radcls(double s_au);

// radgcp - read the radial model back.
// Returned:  s0   double  km; 0 when the offset is 0 (cln and tcl then untouched)
//            cln  double
//            tcl  double  days from the base epoch
void radgcp(double& s0, double& cln, double& tcl);

// set_dense_state - take object states inside the last step from fn from
// now on; nullptr restores the integrator's interpolation.
void set_dense_state(DenseStateFn fn);

// light_state - read-only view (reports, tests).
const LightState& light_state();

// light_reset - back to the start: c not computed, last light time 0, radial
// model off, the integrator's interpolation (tests).
void light_reset();
