// radar.hpp - radar observables: round-trip delay (type 'R') and Doppler
// shift (type 'P') of a signal sent from a transmitting station, reflected by
// the object and received at a receiving station, with their partial
// derivatives with respect to the object's state.
//
// Order of calls for one observation: rdrdwn (down leg, from the reflection
// point to the receiver, against the integrator's dense output with the
// ready protocol of objsta), then rdrobs (up leg from the transmitter, the
// observable and its partials), which uses the down-leg results kept in the
// module state. ltcorr gives the relativistic and solar-corona delay of one
// leg. Positions au, velocities au/day, times days from the base epoch (ET)
// unless said otherwise.
#pragma once

#include <string>

// Light-time loops of both legs stop when two estimates agree this well (days).
inline constexpr double kRadarTolerance = 5.87e-13;

// Status of ltcorr.
enum LtcorrStatus : int {
  kLtcorrOk = 0,
  kLtcorrNearSun = 1,  // the path passes within one solar radius; delay not set
};

// Status of rdrdwn (the values of LightStatus, observables.hpp); rdrobs
// returns a positive stn_pos status as it stands, or one of these.
enum RadarStatus : int {
  kRadarOk = 0,
  kRadarNoConvergence = 1,  // light time not converged in 50 iterations
  kRadarNotFinite = 2,      // a time, state or light time is not finite
  kRadarNoDownLeg = 90,     // rdrobs without a completed rdrdwn
};

struct RadarState {
  bool ready = false;          // rdrini has run
  double c = 0;                // speed of light, au/day
  double au = 0;               // km per au
  double kms_per_auday = 0;    // km/s in one au/day: AU / 86400
  double base_epoch = 0;       // JED, days are counted from it
  double radius = 0;           // target radius, au
  // down-leg results (rdrdwn)
  bool down_ready = false;     // a completed down leg is held
  double freq = 0;             // frequency given to rdrdwn
  double t_r = 0;              // reception time, days
  double t_b = 0;              // reflection time, days
  double tau_d = 0;            // down-leg light time, days
  double h[3] = {};            // reflection point, heliocentric, au
  double r_h = 0;              // |h|, au
  double b[3] = {};            // reflection point, barycentric, au
  double v_b[3] = {};          // reflection point, barycentric velocity, au/day
  double rho_vec[3] = {};      // receiver -> reflection point, au
  double rho_d = 0;            // |rho_vec|, au
  double v_rho = 0;            // reference velocity along rho_vec, au/day
  double r_r = 0;              // |receiver heliocentric position|, au
  // ltcorr constants (first call)
  bool lt_ready = false;
  double lt_c = 0;             // au/day
  double lt_k = 0;             // (GAMMA + 1) GM_SUN / c^3, days
  std::string message;         // text of the last failure; empty after success
};

// rdrini - constants and target radius.
// Given:     base_epoch  double  JED from which times are counted
//            radius_km   double  target radius, km
// Notes:     Fetches "CLIGHT" (km/s) and "AU" (km) of the planetary ephemeris.
void rdrini(double base_epoch, double radius_km);

// rdrdwn - down-leg light time: reflection time and state.
// Given:     forward    int        nonzero: the integration runs forward
//            t_r        double     reception time
//            t_step     double     time reached by the integrator
//            x_step     double[6]  object heliocentric state at t_step
//            rec_ssb    double[3]  receiver barycentric position
//            ref_state  double[6]  state whose velocity (values 4-6) is the
//                                  down-leg reference velocity (the Earth's)
//            rec_helio  double[3]  receiver heliocentric position
//            freq       double     transmitter frequency, Hz
//            surface    int        nonzero: reflect at the target radius;
//                                  0 at the centre
// Returned:  t_b        double     reflection time
//            x_b        double[6]  object heliocentric state at t_b (may be
//                                  the same array as x_step)
//            rho_d      double     receiver-to-reflection distance, au
//            ready      int        0: t_b lies beyond t_step, integrate one
//                                  more step and call again
//            status     int        RadarStatus; ready = 1 on failure
// Notes:     1) The Sun's barycentric state comes from the planetary
//               ephemeris at each iterate.
//            2) A path within one solar radius ends the run:
//               errabt("RDRDWN", "Error in LTCORR in down-leg:" + status).
void rdrdwn(int forward, double t_r, double t_step, const double x_step[6],
            const double rec_ssb[3], const double ref_state[6], const double rec_helio[3],
            double freq, int surface, double& t_b, double x_b[6], double& rho_d, int& ready,
            int& status);

// rdrobs - up-leg light time, delay and Doppler with partials.
// Given:     rec_ssb      double[6]  receiver barycentric state
//            etut_rec     double     ET - UT at reception, s
//            trx_coords   double[3]  transmitter Earth-fixed position, au
//            partials     int        nonzero: fill the partials
// Returned:  delay        double     round-trip delay, UTC seconds
//            doppler      double     Doppler shift, in the unit of the frequency
//            ddelay       double[3]  d delay / d object position, days per au
//            ddoppler     double[6]  d Doppler / d object position and velocity
//            status       int        0; a positive stn_pos status (outputs
//                                    not set); or a RadarStatus
// Notes:     1) The transmitter comes from stn_pos at each iterate (velocity,
//               Earth-orientation data, ET given).
//            2) A path within one solar radius ends the run:
//               errabt("RDRDWN", "Error in LTCORR in   up-leg:" + status).
void rdrobs(const double rec_ssb[6], double etut_rec, const double trx_coords[3], int partials,
            double& delay, double& doppler, double ddelay[3], double ddoppler[6], int& status);

// ltcorr - relativistic and solar-corona delay of one leg.
// Given:     x_a   double[3]  heliocentric position of one end, au
//            r_a   double     |x_a|
//            x_b   double[3]  heliocentric position of the other end, au
//            r_b   double     |x_b|
//            freq  double     frequency, Hz (the corona coefficient 1083 gives
//                             days for a frequency in Hz: 40.3 N L / (c f^2)
//                             with N in electrons per cm^3 and L one solar
//                             radius is 1.08e3 days Hz^2 / f^2)
// Returned:  delay   double   days (set only with status 0)
//            status  int      LtcorrStatus
// Notes:     The first call fetches "GAMMA", "CLIGHT" and "AU" of the
//            planetary ephemeris. Arguments of arccos are held to [-1, 1].
void ltcorr(const double x_a[3], double r_a, const double x_b[3], double r_b, double freq,
            double& delay, int& status);

// radar_state - read-only view (tests).
const RadarState& radar_state();

// radar_reset - back to the start (tests).
void radar_reset();
