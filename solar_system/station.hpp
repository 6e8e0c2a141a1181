// station.hpp - an observing station in the ephemeris frame at a UTC time.
//
// Given the station's Earth-fixed position, stn_pos returns the ephemeris
// time of the observation, ET - UT, the barycentric position (and velocity)
// of the station, the barycentric state of the Earth and the heliocentric
// position of the station, all in the mean equator and equinox of the
// ephemeris system (J2000 or B1950). With Earth-orientation data it applies
// polar motion, apparent sidereal time and nutation and takes ET - UTC from
// TAI - UTC and the ET - TAI model; without them it takes ET - UT from the
// ET-UT table and uses mean sidereal time only.
//
// Times are days from the base epoch T0 given to stn_pos_ini; positions au,
// velocities au/day.
#pragma once

#include <string>

struct StationState {
  bool ready = false;    // stn_pos_ini succeeded
  double t0 = 0;         // base epoch, JED
  std::string message;   // text of the last stn_pos_ini or stn_pos
};

// station_state - read-only view (tests, reports).
const StationState& station_state();

// station_reset - back to uninitialised (tests).
void station_reset();

// Status of stn_pos and stn_pos_ini. stn_pos_ini also returns any nonzero
// status of eop_ini.
enum StnPosStatus : int {
  kStnPosNoEop = -1,            // success without Earth-orientation data
  kStnPosOk = 0,                // success with Earth-orientation data
  kStnPosNotInitialised = 1,    // stn_pos before a successful stn_pos_ini
  kStnPosNoVelocity = 2,        // velocity wanted, no Earth-orientation data
  kStnPosEtmut = 3,             // etmut failed
  kStnPosComponent = 4,         // eop_get (other than no data) or et_minus_tai failed
};

// stn_pos_ini - set up the station machinery once per run.
// Given:     j2000   bool    the run's system: true J2000, false B1950
//            t0      double  base epoch, JED
// Returned:  status  int     0, or the nonzero status of eop_ini (nothing
//                            else set up; stn_pos then returns 1)
// Notes:     Reads the EOP file, sets up the ET - TAI model (after the
//            ephemeris set-up), reads the ET-UT file, and chooses the
//            sidereal-time, obliquity and precession formulas.
void stn_pos_ini(bool j2000, double t0, int& status);

// stn_pos - station state in the ephemeris frame.
// Given:     t_utc          double     UTC, days from T0
//            station        double[3]  Earth-fixed position, au
//            want_velocity  bool       also the station velocity
//            use_eop        bool       use the Earth-orientation data
//            want_et        bool       compute t_et from t_utc (false: t_et
//                                      is given)
// Given and returned:
//            t_et           double     ET, days from T0
// Returned:  et_minus_ut    double     s: ET - UTC with Earth-orientation
//                                      data, the ET-UT table value otherwise
//            station_ssb    double[6]  barycentric station position and
//                                      velocity (velocity only when wanted)
//            earth_ssb      double[6]  barycentric Earth position, velocity
//            station_helio  double[3]  heliocentric station position
//            status         int        StnPosStatus; text in the state
void stn_pos(double t_utc, const double station[3], bool want_velocity, bool use_eop,
             bool want_et, double& t_et, double& et_minus_ut, double station_ssb[6],
             double earth_ssb[6], double station_helio[3], int& status);
