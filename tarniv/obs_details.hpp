// obs_details.hpp - the shared record of tarniv: options and thresholds, the
// observations of the current object, the chosen triple and the run counters.
//
// The object loop fills the observations; the methods (Gauss scan, reordered
// triples, distance scan, differential correction, solution buffer) read them and
// load the triple arrays. Indices are 0-based: observation j of the object is
// element j of every per-observation vector, which holds nobs values (no fixed
// limit on the number of observations).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tarniv {

struct ObsDetails {
  // Options and thresholds (start-up defaults).
  double max_dh_v = 0.6;          // largest accepted spread of H, magnitudes (with bad_h)
  double max_rms = 0.2;           // largest residual RMS of a stored orbit, arcsec
  double max_mv_res = 0.2;        // RMS limit of the distance and radial-rate scan, arcsec
  double pref_rms = 0.1;          // RMS above which a stored orbit is suspicious, arcsec
  double des_rms = 0.08;          // RMS above which a Gauss orbit is unusual, arcsec
  double max_tno_motion = 0.12;   // motion limit of the distant-object scan, degrees/day
  int startpass = 1;              // first pass run, 1 to 4
  int quitafterpass = 9;          // last pass before giving up, 1 to 4, or 9
  int quitafter = 2000000000;     // objects after which reading stops
  bool debug = false;             // diagnostic lines on standard output
  bool logfiles = false;          // log file and run summary
  bool nocalc = false;            // read and group only
  std::string statfiles = "  ";   // [0] 'z' zero-solution file, [1] 'm' multiple-solution file
  std::string runname = "txt";    // appended to every per-run file name
  int runname_len = 3;            // its length without trailing blanks

  // Observations of the current object, in time order.
  int nobs = 0;                        // number of observations
  std::vector<std::string> lines;      // input lines as read
  std::vector<double> obs_jd_utc;      // Julian date, UTC
  std::vector<double> obs_jd;          // Julian date, terrestrial time
  std::vector<double> obs_ra;          // right ascension, degrees
  std::vector<double> obs_decl;        // declination, degrees
  std::vector<double> obs_mag;         // magnitude as read
  std::vector<char> obs_filter;        // filter letter as read
  std::vector<double> obs_sx, obs_sy, obs_sz;  // Sun relative to the site, au, J2000 equator
  std::string pdes;                    // designation written with the orbits, 12 characters at most
  double observed_arc = 0.0;           // last minus first observation time, days
  int obsformat = 0;                   // input layout of the run: 0 A, 1 B

  // The chosen triple (observation indices) and the triple arrays the methods work on.
  std::array<int, 3> ptr{};                    // first, middle, last observation index
  std::array<double, 3> jd_utc{};              // Julian date, UTC
  std::array<double, 3> jd{};                  // Julian date, terrestrial time
  std::array<double, 3> ra{}, decl{};          // radians
  std::array<double, 3> mag{};                 // magnitude
  std::array<char, 3> filter{' ', ' ', ' '};   // filter letter
  std::array<double, 3> sx{}, sy{}, sz{};      // Sun relative to the site, au
  int nelements = 0;                           // most elements corrected so far for the object

  // Run counters.
  long objects_examined = 0;
  long objects_no_solution = 0;
  long orbits_generated = 0;
  long objects_multi_solution = 0;
  long ninsuffobs = 0;                         // objects with too short a time spread
  long pass1zerosol = 0, pass2zerosol = 0, pass3zerosol = 0, pass4zerosol = 0;
  long conic_failures = 0;                     // candidates dropped because a conic solver gave up
  long lines_not_observations = 0;             // lines of dropped short objects that read in no layout
  long short_objects_dropped = 0;              // objects of fewer than 3 lines, dropped unexamined
  long short_lines_dropped = 0;                // their observation lines
  std::string first_short_line;                // the first of those lines: where it was read, its text
  long objects_beyond_limit = 0;               // objects of more than 100 lines
  long lines_beyond_limit = 0;                 // their lines beyond the first 100, read and not used
  std::string first_beyond_limit;              // the designation of the first such object
};

// obs_details - the one process-wide record.
ObsDetails& obs_details();

// obs_details_reset - every field back to its start-up value.
void obs_details_reset();

// obs_set_count - size every per-observation vector for n observations (contents
// of new entries zero or blank) and set nobs.
void obs_set_count(int n);

// load_triple_entry - copy observation obs (0-based) into entry slot (0 to 2) of the
// triple arrays: times, angles turned to radians, magnitude, filter, Sun vector.
void load_triple_entry(int slot, int obs);

}  // namespace tarniv
