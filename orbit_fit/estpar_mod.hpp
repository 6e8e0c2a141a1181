// estpar_mod.hpp - the list of estimated and consider parameters of the fit.
//
// Two keyword lists name the model parameters of a run: EST the parameters
// estimated together with the six orbital values, CON the consider
// parameters, whose a-priori uncertainty enters the covariance but which are
// not corrected. estpar turns them into
//   - the parameter table of n_par entries (names, input/output conversion
//     factors, a-priori sigmas and values), held here;
//   - the counts that size every array of the fit, one record per parameter
//     code and the three mass lists, held in the solar-system view of the
//     list (fit_params.hpp), which the force model and the integrator read.
//
// Table order: positions 1 to 6 the orbital values (named by the main
// program), 7 to n_solve the EST parameters, n_solve+1 to n_par the CON
// parameters; each list keeps its order, except S0, which takes the last
// position of its section. The first parameter with a partial column owns
// integration-array column 8; EST columns run without gaps and the CON
// columns follow them.
//
// Parameter codes (3 characters, upper-cased before any comparison;
// two-character codes carry a trailing blank), with the conversion of their
// a-priori input to internal units:
//   A1, A2, A3, DT, AJ1, AJ2, LGK, RHO  factor 1, input unchanged
//   ALF, DEL, ET1, ET2, DTH             factor 57.29577951308232 (radians to
//                                       degrees); input degrees to radians
//   S0                                  no partial column; factor 1, unchanged
//   DVX, DVY, DVZ                       factor KMS_PER_AUDAY; input unchanged
//                                       (internal units, au/day)
//   Mnn (small body nn, 01..99)         factor 1/GM_KM_TO_AU; input divided
//   Pnn (planet nn, 01..10), CON only   by the factor (a value only when it is
//   GSn (satellite n, 1..4), CON only   above -1e99)
// The velocity and mass factors are taken from constants_mod when estpar
// runs.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Length of the EST and CON lists and of their a-priori arrays.
inline constexpr int kEstparListLength = 68;

// Status of estpar; the message (estpar_msg) reads "estpar (N): " and the
// sentence. On failure estpar returns at once: what the steps before the
// failing one stored stays, nothing after it is done.
enum EstparStatus : int {
  kEstparOk = 0,
  kEstparAprioriWithoutList = 1,   // a-priori sigmas or values without their list
  kEstparConWithoutSigmas = 2,     // CON list without APR_CON_SIGS
  kEstparTwiceInEst = 3,           // a code twice in EST
  kEstparTwiceInCon = 4,           // a code twice in CON
  kEstparInBothLists = 5,          // a code in both lists
  kEstparAllocation = 6,           // table not allocated (or already built)
  kEstparTooManySbMasses = 7,      // more than 50 small-body masses
  kEstparSbIndexRead = 8,          // body number of Mnn unreadable
  kEstparPlanetInEst = 9,          // planet mass in EST
  kEstparPlIndexRead = 10,         // planet number of Pnn unreadable
  kEstparNoSuchPlanet = 11,        // planet number outside 1..10
  kEstparGsInEst = 12,             // Galilean-satellite mass in EST
  kEstparGsIndexRead = 13,         // satellite number of GSn unreadable
  kEstparNoSuchSatellite = 14,     // satellite number outside 1..4
  kEstparUnknownCode = 15,         // code not recognised
  kEstparNoSuchSmallBody = 16,     // small-body number 0 (M00)
  kEstparTooManyColumns = 17,      // more than 21 integration-array columns
  kEstparConSigmaNotPositive = 51, // a CON a-priori sigma <= 0
};

// The parameter table (n_par entries each; entry i - 1 holds position i).
struct EstparState {
  bool built = false;                      // estpar has allocated the table
  std::vector<std::string> estpar_name;    // codes, 3 characters; 1 to 6 blank until named
  std::vector<double> io_conversion;       // output value = internal value x factor
  std::vector<double> apr_sigs;            // a-priori sigma, internal units; -1.0 none
  std::vector<double> apr_vals;            // a-priori value, internal units; -9e99 none
  std::string message = "estpar: No error.";  // text of the last estpar (at most 256)
};

// estpar_def - declare the keywords of the parameter lists:
//   EST(68):c CON(68):c             the lists (codes)
//   APR_EST_SIGS(68):f APR_CON_SIGS(68):f
//                                   a-priori sigmas per list entry, input units
//   APR_EST_VALS(68):f              a-priori values of the EST entries
//   APR_ELE_SIGS(6):f APR_ELE_VALS(6):f
//                                   a-priori sigmas and values of the six
//                                   orbital values, units of the elements
void estpar_def();

// estpar - build the parameter table, counts, records and mass lists.
// Returned:  status  int  EstparStatus
// Notes:     1) Reads the keywords of estpar_def. Entries of a list after its
//               first blank entry are passed over with two warning lines
//               through errmsg.
//            2) A-priori sigmas default to -1.0 (none), values to -9e99
//               (none); consider parameters have no a-priori value.
//            3) Runs once per run: a second call without estpar_reset
//               returns kEstparAllocation.
//            4) Refuses lists that need more integration-array columns
//               than the integrator holds (21: at most 14 parameters with a
//               partial column).
void estpar(int& status);

// estpar_msg - text of the last estpar: "estpar: No error." or
// "estpar (N): " followed by the sentence of the failure.
const std::string& estpar_msg();

// estpar_set_orbit_names - names of table positions 1 to 6 (cut or
// blank-padded to 3 characters), given by the main program after estpar.
void estpar_set_orbit_names(const std::array<std::string_view, 6>& names);

// estpar_dump - the lists as keyword text, through the line builder.
// Given and returned:
//            buffer  std::string  text buffer (its size is its room)
//            pos     int          running position
// Notes:     "  EST=" and the EST names; "  CON=" and the CON names;
//            "  APR_CON_SIGS=" and each CON sigma times its factor with 16
//            significant digits. Each list ends with linwrt, each item with
//            linchk. Nothing for an empty list.
void estpar_dump(std::string& buffer, int& pos);

// estpar_state - read-only view of the table (reports, tests).
const EstparState& estpar_state();

// estpar_reset - table, message and the parameter-list view back to their
// start (tests).
void estpar_reset();
