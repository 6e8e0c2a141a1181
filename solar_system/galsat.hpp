// galsat.hpp - analytic theory of Jupiter's Galilean satellites: the
// Jupiter-centred states of Io, Europa, Ganymede and Callisto, read from a
// coefficient file and evaluated at any time.
//
// Coefficient file ("gsthry.par" in the data directory, keyword and
// environment variable GSTFILE): four lists, each starting on a new line and
// wrapping over as many lines as it needs.
//   1 (12I6)   N1 terms (at most 425), N2 phases (at most 453)
//   2 (12I6)   24 term indices: first term of the radius, longitude and
//              latitude series of satellites 1..4 (three groups of four),
//              then the last terms in the same arrangement; then N1 phase
//              codes
//   3 (3F24.0) N1 amplitudes, N1 frequencies (rad/day), N2 phases (rad)
//   4 (3F24.0) 68 constants: a(1..4) radii of the mean orbits; 10 phases,
//              10 frequencies and 12 amplitudes of the single-vector series;
//              libration phases (2), frequencies (2), amplitudes (2); mean
//              longitudes L0(1..4) at the theory epoch; longitude offset
//              lambda0; libration constant Phi0; orientation angle A; mean
//              motions n(1..4) (rad/day); node phase psi0 and rate psidot;
//              orientation angles B, C, D; the theory epoch (JED); a 3x3
//              rotation R, by columns, applied in J2000 runs.
// A blank field reads as zero. Term indices count from 1; a series whose
// last term is its first minus one is empty.
//
// Phase codes: 0 keeps the phase read from the file; c = 1..7 sets the
// term's phase to base(c); c >= 10 to base(c mod 10) + phase(c div 10),
// where base(1..7) = -4, -3, -2, -1, 1, 2, 3 times the libration angle Phi.
//
// Times are days from TREF, the epoch given to gstini (the caller's base
// epoch). Positions are in the units of a(j) (au in the shipped file),
// velocities in the same unit per day, in the mean equator and equinox of
// the ephemeris system.
#pragma once

#include <array>
#include <string>

inline constexpr int kGstMaxTerms = 425;    // N1 limit
inline constexpr int kGstMaxPhases = 453;   // N2 limit
inline constexpr int kGstConstants = 68;    // values of list 4

// Status of the evaluations.
enum class GstStatus : int {
  ok = 0,               // output set
  not_initialised = 1,  // gstini has not run: output untouched
};

struct GstState {
  bool ready = false;        // gstini has run
  std::string file;          // name of the file read
  int n1 = 0, n2 = 0;        // numbers of terms and of phases
  // Term indices, 0-based: first[j][s], last[j][s] for satellite j = 0..3
  // and series s = 0 radius, 1 longitude, 2 latitude (empty: last < first).
  std::array<std::array<int, 3>, 4> first{}, last{};
  int last_term = -1;        // last latitude term of satellite 4, 0-based
  std::array<int, kGstMaxTerms> code{};        // phase codes
  std::array<double, kGstMaxTerms> amp{};      // amplitudes (radius: fraction of a;
                                               // longitude, latitude: rad)
  std::array<double, kGstMaxTerms> freq{};     // rad/day
  std::array<double, kGstMaxTerms> amp_freq{}; // amp * freq
  std::array<double, kGstMaxPhases> phase{};   // rad; coded terms rewritten per refresh
  // Constants of list 4.
  std::array<double, 4> a{};                   // radii of the mean orbits
  std::array<double, 10> vec_phase{}, vec_freq{};  // single-vector series: rad, rad/day
  std::array<double, 12> vec_amp{};
  std::array<double, 12> vec_amp_freq{};       // amp(k)*freq(k), k = 1..10; amp11*freq3, amp12*freq4
  std::array<double, 2> lib_phase{}, lib_freq{}, lib_amp{};  // rad, rad/day, rad
  std::array<double, 4> l0{};                  // mean longitudes at the theory epoch, rad
  double lambda0 = 0;                          // longitude offset, rad
  double phi0 = 0;                             // libration constant, rad
  std::array<double, 4> n{};                   // mean motions, rad/day
  double psi0 = 0, psidot = 0;                 // node phase rad, rate rad/day
  double cos_c = 1, sin_c = 0;                 // inclination C of the orbital frame
  double epoch = 0;                            // theory epoch, JED
  std::array<std::array<double, 3>, 3> m{};    // orientation M (R*M in J2000 runs)
  double offset = 0;                           // theory epoch - TREF, days
  // work
  double rotation_time = -9.0e20;              // tau of the cached rotation, days
  std::array<std::array<double, 3>, 3> t{};    // orbital frame to ephemeris frame
  std::array<std::array<double, 3>, 3> tdot{}; // its rate, per day
  double phase_time = -9.0e20;                 // tau of the derived phases, days
};

// gst_state - read-only view (tests, reports).
const GstState& gst_state();

// gst_reset - forget the theory.
void gst_reset();

// opngst - resolve, check and open the coefficient file on a unit.
// Given:     unit  int  unit number to connect
// Notes:     Name from keyword GSTFILE (it must be declared), environment
//            variable GSTFILE, or the data directory (QIRD_DATA) with
//            "gsthry.par". A blank or missing name ends the run (role "GST",
//            tag "OPNGST"), and so does a file that cannot be opened.
void opngst(int unit);

// gst_file_name - the coefficient file opngst opens: keyword GSTFILE,
// environment variable GSTFILE, or "gsthry.par" in the data directory.
std::string gst_file_name();

// gstini - read the coefficient file and prepare the theory.
// Given:     unit   int     a free unit (opngst connects it; closed on return)
//            j2000  bool    J2000 run: the file's matrix R turns the theory's
//                           frame into the ephemeris frame
//            tref   double  JED from which evaluation times are counted
// Notes:     1) Ends the run with tag "GSTINI": N1 > 425 or N2 > 453
//               ("GSTHRY arrays too small"); a negative count; a field that
//               is not a number; the end of the file inside a list; a series
//               whose terms lie outside 1..N1 or whose phases lie outside
//               1..N2; a phase code that is negative, whose last digit is not
//               1 to 7, or that names a phase outside 1..N2. The message
//               names the file and what was found.
//            2) A second call reads the file again and replaces the theory.
void gstini(int unit, bool j2000, double tref);

// gsthry - Jupiter-centred states of the four satellites.
// Given:     t         double  days from TREF
//            velocity  int     nonzero: velocities too
// Returned:  out       double[4][6]  out[j] satellite j+1 (Io, Europa,
//                                    Ganymede, Callisto): x, y, z, then
//                                    vx, vy, vz when asked (else untouched)
// Status:    ok; not_initialised (out untouched)
// Notes:     1) The frame rotation is recomputed only when t has moved more
//               than 0.0001 day from its last evaluation, the libration
//               phases only when it has moved more than 50 days.
//            2) The velocities hold the libration phases fixed.
GstStatus gsthry(double t, int velocity, double out[4][6]);

// gstbar - the single-vector series of the file's constant block.
// Given:     t         double  days from TREF
//            velocity  int     nonzero: rate too
// Returned:  out       double[6]  x, y, z; vx, vy, vz when asked (else untouched)
// Status:    ok; not_initialised (out untouched)
// Notes:     Uses and updates the frame rotation that gsthry caches.
GstStatus gstbar(double t, int velocity, double out[6]);
