// kvrde.hpp - the DE405 planetary ephemeris reader of tarniv (module veskmod_kvrde).
//
// Reads a JPL binary ephemeris file of 1018 big-endian doubles (8144 bytes) per
// record: record 1 the header, record 2 the constant values, then data records of
// Chebyshev coefficients. Returns the position and velocity of a body relative to
// another, interpolated from the record that covers the date; one record is cached.
//
// Body numbers: 1 Mercury, 2 Venus, 3 Earth, 4 Mars, 5 Jupiter, 6 Saturn, 7 Uranus,
// 8 Neptune, 9 Pluto, 10 Moon, 11 Sun, 12 the reference origin (zero state), 13
// Earth-Moon barycentre, 14 nutations, 15 librations. With the barycentric switch off
// (as tarniv opens the file) bodies 1 to 9 and 13 are relative to the Sun, so
// target 3 with centre 12 is the heliocentric Earth; body 11 with body 12 is the Sun
// relative to the solar-system barycentre. A pair of two bodies (1 to 11, 13) is
// their true relative state whatever the switch: Earth minus Sun is the
// heliocentric Earth.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace tarniv {

// Status of the state routines; the text of each is in kKvrdeText.
enum class KvrdeStatus : int {
  ok = 0,             // state set
  no_nutations = 1,   // nutations asked, not on the file: state zero
  no_librations = 2,  // librations asked, not on the file: state zero
  before_start = 3,   // date before the first date of the file: state zero
  after_end = 4,      // date after the last date of the file: state zero
  read_failed = 5,    // data record unreadable or damaged: state zero
  not_open = 6,       // kvrde_init has not succeeded: state zero
  count
};

// Status of kvrde_init; kvrde_message() names the file and what was found.
enum class KvrdeOpen : int {
  ok = 0,
  already_open,      // a second kvrde_init without kvrde_reset
  bad_record_size,   // record size other than 8144 bytes asked
  cannot_open,       // file missing or unreadable
  bad_header,        // header inconsistent with a DE405 file of 8144-byte records
  short_file,        // fewer records than the header's span needs
  count
};

inline constexpr int kKvrdeCoeffs = 1018;              // doubles per record
inline constexpr int kKvrdeRecordBytes = 8 * kKvrdeCoeffs;
inline constexpr int kKvrdeMaxTerms = 18;              // Chebyshev terms per component, at most

// Module state (one process-wide instance; kvrde_state_data() reads it).
struct KvrdeState {
  bool open = false;
  std::string file;                        // file name as opened
  int kvr_unit = 990;                      // unit number of the file (0 asked = 990)
  bool kvr_km = false;                     // km and km/s instead of au and au/day
  bool kvr_barycentric = false;            // bodies 1-9 relative to the barycentre, not the Sun
  int kvr_ncoeffs = kKvrdeCoeffs;          // doubles per record
  int kvr_ksize = kKvrdeCoeffs * 2;        // record length, 4-byte words
  // Header (record 1) and constants (record 2).
  std::array<std::string, 3> title;        // 84 characters each
  std::vector<std::string> cnam;           // 400 constant names of 6 characters
  std::array<double, 3> ss{};              // first and last Julian date (TDB), days per record
  int ncon = 0;                            // number of constants
  double au = 0.0;                         // km per au
  double emrat = 0.0;                      // Earth-Moon mass ratio
  int ipt[12][3] = {};                     // first coefficient (from 1), terms, sub-intervals
  int numde = 0;                           // ephemeris number
  int lpt[3] = {};                         // the same for the librations
  std::array<double, 400> cval{};          // constant values
  long nrecords = 0;                       // data records the header's span needs
  // work
  std::FILE* fp = nullptr;                 // the open file
  int kvr_nrl = 0;                         // record in the buffer (file record number), 0 none
  long reads = 0;                          // data records read since opening
  std::vector<double> buf;                 // coefficients of record kvr_nrl
  double kvr_pc[kKvrdeMaxTerms] = {};      // Chebyshev position values T_j
  double kvr_vc[kKvrdeMaxTerms] = {};      // Chebyshev velocity values U_j
  int kvr_np = 2;                          // position values valid
  int kvr_nv = 3;                          // velocity values valid
  double kvr_twot = 0.0;                   // twice the Chebyshev argument
  int kvr_list[12] = {};                   // bodies 1-10, nutations, librations: 0 none, 1 pos, 2 pos+vel
  double kvr_pv[13][6] = {};               // states of bodies 1-13 (au, au/day)
  double pvsun[6] = {};                    // Sun relative to the barycentre
  double nut[4] = {};                      // nutations in longitude, obliquity and rates (rad, rad/day)
  double lib[6] = {};                      // librations and rates (rad, rad/day)
};

// kvrde_init - open the ephemeris file and read records 1 and 2.
// Given:     name         file name
//            record_size  bytes per record: must be 8144 (Note 1)
//            unit         unit number to keep, 0 = 990
//            km, barycentric  switches (off as tarniv opens the file)
// Returned:  record_size  record length in 4-byte words (2036)
// Status:    ok; otherwise the file is not open and kvrde_message() says why.
// Notes:     1) The header is checked: the pointers must imply 1018 coefficients per
//               record with at most 18 terms per component, the first date must be
//               before the last, the step positive, AU within [1.49e8, 1.50e8] km,
//               EMRAT within [70, 90] (the bands of constants.hpp, ends taken), and
//               the file must hold every record of the span.
KvrdeOpen kvrde_init(const std::string& name, int& record_size, int unit = 0, bool km = false,
                     bool barycentric = false);

// kvrde_reset - close the file and clear the module state.
void kvrde_reset();

// kvrde_message - text of the last failure of kvrde_init or of a state routine.
const std::string& kvrde_message();

// kvrde_state_data - read-only view of the module state (reports, tests).
const KvrdeState& kvrde_state_data();

// kvrde_pleph_1 - kvrde_pleph_2 at the Julian date jd (TDB), split into its whole
// and fractional parts.
KvrdeStatus kvrde_pleph_1(double jd, int target, int centre, double state[6]);

// kvrde_pleph_2 - position and velocity of target relative to centre.
// Given:     jd2     two-part Julian date (TDB), any split
//            target, centre  body numbers (see above)
// Returned:  state   au and au/day (km and km/s with the km switch); for target 14
//                    the nutations in longitude and obliquity and their rates
//                    (rad, rad/day); for target 15 the librations (rad, rad/day)
// Status:    ok; a failure (3 before the first date, 4 after the last, 5 read
//            failure, 1 and 2 missing nutations or librations, 6 not open) leaves
//            state zero: never the state of another date.
// Notes:     target equal to centre gives zeros and ok. The last date of the file
//            is accepted (last record, normalised time 1).
KvrdeStatus kvrde_pleph_2(const double jd2[2], int target, int centre, double state[6]);

// kvrde_state - fill kvr_pv for the bodies flagged in kvr_list, and the Sun.
// Status: as kvrde_pleph_2; on failure kvr_pv and the Sun's state are zero.
KvrdeStatus kvrde_state(const double jd2[2]);

// kvrde_interpolate - Chebyshev interpolation within one record.
// Given:     coef    the body's coefficients (terms x components x sub-intervals)
//            t       normalised time in the record [0, 1]; span: the record's
//                    length in the velocity's time unit (days or seconds)
//            ncf, ncm, na  terms per component, components, sub-intervals
//            ifl     1 position, 2 position and velocity
// Returned:  pv      pv[i] positions, pv[ncm + i] rates (when ifl is 2)
void kvrde_interpolate(const double* coef, double t, double span, int ncf, int ncm, int na, int ifl,
                       double* pv);

// Texts of the state statuses.
inline constexpr std::array<const char*, 7> kKvrdeText{
    "ok",
    "nutations are not on the ephemeris file",
    "librations are not on the ephemeris file",
    "date before the first date of the ephemeris file",
    "date after the last date of the ephemeris file",
    "ephemeris record could not be read",
    "ephemeris file not open"};
static_assert(kKvrdeText.size() == static_cast<std::size_t>(KvrdeStatus::count));

}  // namespace tarniv
