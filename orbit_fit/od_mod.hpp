// od_mod.hpp - the orbit fit in progress: which observations take part,
// their times, directions, weights and station positions, the residuals
// and partials of the current iteration, the a-priori square-root
// information, the solution step's filter and the residual statistics.
//
// Life cycle: od_def declares the keywords; od_ini (once per run, after the
// parameter list and the ephemerides exist and the observations sit in a
// store slot) selects the observations and builds the per-observation
// arrays; od_epoch gives the fit epoch; each iteration fills the residuals
// and partials, od_filter solves, od_statistics measures; od_clear releases
// the arrays.
//
// Indexing: observations are numbered in fit order, which is the store's
// order (latest first); array element i (from 0) is fit observation i + 1.
// Parameters follow the table of estpar_mod (position p at index p - 1).
// Packed arrays use the layout of matvec_util_mod.hpp and sri_util.hpp.
//
// Status protocol: every public routine sets its status to 0 and blanks the
// module message on entry; on failure it sets a routine-specific code and
// the message "name error (code): sentence" (od_msg()).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "matvec_util_mod.hpp"

inline constexpr int kOdMaxSimObs = 1000;        // simulated observations per run
inline constexpr double kArcsecPerRad = 206264.80624709636;

// Statistics of one optical class (ground or satellite): right ascension,
// declination and total, in that order.
struct OdClassStats {
  std::array<double, 3> mean_norm{};  // mean normalised residual
  std::array<double, 3> rms{};        // arcsec
  std::array<double, 3> wrms{};       // weighted RMS, arcsec
  std::array<double, 3> nrms{};       // normalised RMS
};

// Counts of one observation class, used and deleted.
struct OdCount {
  int used = 0;
  int deleted = 0;
};

struct OdState {
  // Settings: arguments of od_ini and keyword values.
  double jed_ref = 0;            // JED: base of every time below
  bool j2000_flag = true;        // ephemeris system J2000 (else B1950)
  int slot = 1;                  // observation store slot of the fit
  bool print = false;            // print flag of od_ini
  double s0 = 0, cln = 2.0;      // radial-parameter model (S0, CLN)
  double tcl = -9.9e9;           // days from jed_ref (TCL)
  double obs_start = -9e9;       // days from jed_ref (OBS_START)
  double obs_stop = 9e9;         // days from jed_ref (OBS_STOP)
  double eph_start = -9.9e9;     // days from jed_ref: first time of the ephemerides (od_ini)
  double eph_stop = 9.9e9;       // days from jed_ref: last time of the ephemerides (od_ini)
  bool opt_use_eop = true;       // OPT_USE_EOP
  bool accept_all = false;       // ACCEPT_ALL
  bool apr_sri = false;          // APR_SRI
  bool apr_template = false;     // APR_TEMPLATE
  bool sav_sri = false;          // SAV_SRI
  bool use_sim_obs = false;      // USE_SIM_OBS (true once simulated times are in use)
  double radb = 0;               // km: radius of the body for radar

  // Simulated observations, sorted by decreasing time.
  int n_sim = 0;

  // Optical records passed over because their observatory code has no
  // position in the observatory-code table (space-based, roving).
  int n_no_position = 0;
  // Records passed over because their time lies outside the ephemeris span.
  int n_off_ephemeris = 0;
  std::vector<double> sim_time;       // days from jed_ref, UTC
  std::vector<std::string> sim_code;  // 3 characters
  std::vector<double> sim_sig;        // arcsec

  // State flags.
  bool od_init_flag = false;     // od_ini has succeeded
  bool od_solve_flag = false;    // a solution of the current iteration exists
  bool od_stat_flag = false;     // statistics of the current iteration exist
  bool pred_flag = false;        // predicted residuals from the previous statistics exist
  bool change_flag = false;      // the last statistics compared with predictions
  bool apriori_flag = false;     // a-priori information is used
  bool apriori_first = true;     // the first filter step has not run yet
  bool bounce_warn = true;       // the undefined-bounce-point warning is still due
  int n_constr = 0;              // constraint rows (od_constraint)
  int n_rot_solved = 0;          // rotated parameters solved by the last constrained step

  int n_fit_obs = 0;             // observations in the fit
  double obs_time_first = 0;     // JED: first (latest) not deleted observation, UTC
  double obs_time_last = 0;      // JED: last (earliest) not deleted observation, UTC

  std::vector<double> apriori_sri;  // packed [R|z] of n_par + 1 columns (apriori_flag only)

  // Per-observation arrays (n_fit_obs entries, or n_fit_obs rows).
  std::vector<int> obs_index;       // store record (> 0) or minus the simulated number (< 0)
  std::vector<char> optical;        // 1 optical or simulated, 0 radar
  std::vector<char> reject;         // reject flag (blank for simulated)
  std::vector<char> obs_type;       // record type; "+" simulated
  std::vector<std::string> obs_code;      // observatory (radar receiver), 3 characters
  std::vector<std::string> obs_code_trx;  // radar transmitter, 3 characters
  std::vector<char> bounce_pt;      // radar bounce point
  std::vector<double> time_ut;      // days from jed_ref, UTC
  std::vector<double> time_et;      // days from jed_ref, ET
  std::vector<double> et_minus_ut;  // s
  Matrix x_rec;                     // n x 3: heliocentric observer position, au
  Matrix x_rec_ssb;                 // n x 6: barycentric observer state, au, au/day
  Matrix x_earth_ssb;               // n x 6: barycentric Earth state
  std::vector<double> ra, dec;      // rad, ephemeris system (radar: ra is the observable)
  std::vector<double> cos_dec;      // optical cos(dec) x arcsec/rad; delay 8.64e10; Doppler 1
  std::vector<double> ra_sig, dec_sig;  // arcsec (radar: sigma of the observable)
  std::vector<double> ra_wgt;       // cos_dec / ra_sig
  std::vector<double> dec_wgt;      // arcsec/rad / dec_sig
  Matrix rec_coords, trx_coords;    // n x 3: Earth-fixed coordinates, au
  std::vector<double> freq;         // radar frequency
  std::vector<double> ert_delay;    // days: satellite observation to Earth-received time
  Matrix x_obj;                     // n x 6: heliocentric object state at emission
  std::vector<double> rho;          // au: observer-object distance
  std::vector<double> ra_res, dec_res;  // arcsec, observed - computed (ra times cos dec)
  Matrix ra_partial, dec_partial;   // n x n_par: rad per parameter unit
  std::vector<double> rss_res;      // combined normalised residual
  std::vector<double> ra_res_pred, dec_res_pred;  // arcsec: expected after the correction
  std::vector<double> ra_res_diff, dec_res_diff;  // arcsec: predicted - obtained
  std::vector<double> src_matrix2;  // n_sri: square-root covariance of the constrained solution
  Matrix rot_constr;                // n_par x n_par: rotated basis of the constraints
  Matrix constraint;                // n_solve x n_constr: constraint directions
  Matrix alt_jacobian;              // n_solve x n_solve, or empty

  // Residual statistics (od_statistics).
  OdCount n_ground, n_sat, n_delay, n_doppler, n_roving;
  OdClassStats ground, sat;
  double nrms_optical = 0, nrms_delay = 0, nrms_doppler = 0, nrms_all = 0;
  double chi2_total = 0;
  double max_change = 0;            // arcsec: largest predicted change of the last call

  std::string msg = std::string(256, ' ');  // message of the last call
};

// od_state - read-only view (reports, tests).
const OdState& od_state();

// od_reset - back to the start of a run (tests).
void od_reset();

// od_msg - the message of the last call, trimmed.
std::string_view od_msg();

// od_def - declare the keywords of the fit set-up:
//   OBS_START:t OBS_STOP:t ACCEPT_ALL:l   time window, clearing of "D" flags
//   OPT_USE_EOP:l S0:f CLN:f TCL:t RADB:f station model, radial model, radius
//   APR_SRI:l APR_SRIFILE:c SAV_SRI:l SRIFILE:c APR_TEMPLATE:l
//   USE_SIM_OBS:l
//   SIM_OBS_TIME(1000):t SIM_OBS_SIGS(1000):f SIM_OBS_CODE(1000):c
//   H:f                                   absolute magnitude (radius for radar)
void od_def();

// Status of od_ini.
enum OdIniStatus : int {
  kOdIniOk = 0,
  kOdIniAlready = 1,       // "The od_mod has already been initialized."
  kOdIniSelect = 3,        // store fetch during selection
  kOdIniAlloc = 4,         // per-observation arrays
  kOdIniType = 5,          // store fetch of the type
  kOdIniRadar = 6,         // store fetch of radar fields
  kOdIniRadarCoords = 7,   // radar coordinates
  kOdIniRadarStation = 8,  // stn_pos of a radar observation
  kOdIniOptical = 10,      // store fetch of optical fields
  kOdIniOpticalCoords = 11,  // observer coordinates
  kOdIniStation = 12,      // stn_pos of an optical or simulated observation (> 0)
  kOdIniSimCode = 13,      // simulated observation with a code not in the table or without a position
  kOdIniAprAlloc = 14,     // a-priori array
  kOdIniAprNames = 15,     // a-priori file for another parameter set
  kOdIniAprRead = 16,      // a-priori file unreadable
  kOdIniStationIni = 21,   // stn_pos_ini or the store during the RADB search
  kOdIniNoRadb = 22,       // RADB needed, neither RADB nor H given
};

// od_ini - select the observations of the fit and build the module data.
// Given:     j2000_flag           ephemeris system J2000 (else B1950)
//            eph_start, eph_stop  JED: span of the ephemerides
//            jed_ref              JED: base of the store's and the fit's times
//            print                print the a-priori arrays and filter steps
//            slot                 store slot of the observations (default 1)
// Returned:  radb                 km: RADB, given or derived from H (0 when
//                                 no radar observation needs it)
//            status               OdIniStatus
// Notes:     1) Observations flagged "#" or outside [OBS_START, OBS_STOP]
//               are not selected; those outside the ephemeris span are
//               refused with "Ignoring observation not on ephemeris.", a
//               line giving the span and the time, and a warning naming the
//               observation (its time text, code, and the line of the file
//               it was read from), and counted (n_off_ephemeris). Deleted
//               ones ("D", "d") are selected (listed, not fitted).
//            2) The station machinery is set up here when nobody did it
//               before (stn_pos_ini).
//            3) Optical directions are converted to the ephemeris system
//               (B1950 <-> J2000 by the frame letter of each record).
void od_ini(bool j2000_flag, double eph_start, double eph_stop, double jed_ref, bool print,
            double& radb, int& status, int slot = 1);

// od_epoch - the fit epoch: the weighted mean UTC time of the optical
// observations (deleted and simulated ones included), weight
// 1 / (ra_sig^2 + dec_sig^2), to the nearest whole day from jed_ref.
// Returned:  epoch   JED (untouched on failure)
//            status  0; 1 not initialised; 2 no optical observation with a
//                    finite positive weight
void od_epoch(double& epoch, int& status);

// od_clear - release the per-observation arrays; od_ini may run again.
// Returned:  status  0; 1 not initialised
void od_clear(int& status);

// od_used_counts - the observations that give data rows (reject flag blank
// or "a"): optical ones give two rows, radar ones ("R", "P") one each.
// Returned:  optical, radar  counts (0 when not initialised)
void od_used_counts(int& optical, int& radar);

// Status of od_pass.
enum OdPassStatus : int {
  kOdPassOk = 0,
  kOdPassNotInit = 1,      // "od_mod has not been initialized."
  kOdPassTooFew = 2,       // 2 n_optical + n_radar accepted < n_solve
  kOdPassRadar = 4,        // rdrobs failed for a radar observation
  kOdPassLightTime = 5,    // a light-time solution failed (no convergence or not finite)
  kOdPassStepping = 6,     // the integration did not reach an emission time
  kOdPassOffEphemeris = 7, // an emission time lies outside the ephemerides
};

// Single steps allowed while the integration is brought over the emission
// time of one observation (after the first, unrestricted advance).
inline constexpr int kOdPassMaxSingleSteps = 100000;

// od_pass - one sweep of the orbit through every observation of the fit:
// residuals, partials and the square-root information of the data.
// Given:     epoch     JED (ET): time of the state x
//            x         6 x n_col reals, column by column (x, y, z, vx, vy,
//                      vz): column 1 the heliocentric state, columns 2 ..
//                      n_col its partials (layout of integrator.hpp)
//            lt_bound  days: upper bound of any light time; the forward
//                      pass starts its first advance this much before the
//                      first observation
// Returned:  sri       n_sri reals: packed [R|z] of the accepted
//                      observations' weighted rows (corner untouched, 0)
//            status    OdPassStatus
// Notes:     1) Observations before the light's arrival from the epoch are
//               reached by a backward integration, the others by a forward
//               one; each light time is solved on the integrator's dense
//               output.
//            2) Every observation gets x_obj, rho, ra_res, dec_res and the
//               partial rows ra_partial, dec_partial (radians per parameter
//               unit); residuals are arcseconds, right ascension times
//               cos(dec), observed - computed, angles wrapped to [-pi, pi].
//            3) Only observations flagged neither "D" nor "d" give rows.
//            4) Statuses 4 to 7 leave the integration of the pass open;
//               the caller abandons the iteration.
//            5) No step of either pass goes beyond the span of the
//               ephemerides given to od_ini: an emission time outside it
//               (a state that has run far away, whose light time reaches
//               back before the ephemerides) is status 7, naming the
//               observation, the time and the span.
void od_pass(double epoch, std::span<const double> x, double lt_bound, std::span<double> sri,
             int& status);

// Status of od_solve.
enum OdSolveStatus : int {
  kOdSolveOk = 0,
  kOdSolvePass = 1,          // od_pass failed (its message)
  kOdSolveFilter = 2,        // od_filter failed (its message); no solution
  kOdSolveCetpv = 3,         // the elements give no state (cetmsg text)
  kOdSolveRankDeficient = 4, // od_filter found undetermined parameters: the
                             // outputs are set and usable (those parameters
                             // get zero corrections), od_solve_flag is set;
                             // the message is od_filter's, naming them
  kOdSolveElementType = 5,   // element type neither "CEL" nor "CAR"
};

// od_solve - one least-squares iteration: state and partial columns at the
// epoch from the solve-for vector, the observation pass, the filter.
// Given:     epoch         JED (ET) of the solve-for vector
//            elements      n_solve reals: six cometary elements (e, q au,
//                          TP days, node, peri, incl degrees) or six
//                          Cartesian values (au, au/day), then the estimated
//                          force parameters
//            report        print the filter steps (and save SRIFILE with SAV_SRI)
//            element_type  "CEL" or "CAR"
// Returned:  corrections   n_solve reals (angles per radian)
//            src_matrix    n_sri reals: square-root covariance, solution in
//                          its last column
//            dq            correction norm |R dx| / sqrt(n_solve)
//            status        OdSolveStatus
// Notes:     1) "CEL": the light-time bound is the light time across the
//               aphelion distance plus 1 au for e < 1, 1 day otherwise;
//               "CAR": 1 day.
//            2) od_solve_flag and od_stat_flag are cleared on entry;
//               od_solve_flag is set on status 0 and 4.
void od_solve(double epoch, std::span<const double> elements, std::span<double> corrections,
              std::span<double> src_matrix, double& dq, int& status, bool report = false,
              std::string_view element_type = "CEL");

// Status of od_filter.
enum OdFilterStatus : int {
  kOdFilterOk = 0,
  kOdFilterNoElements = 1,   // a-priori information without the solve-for vector
  kOdFilterVecMul2 = 2,      // vsmat_vec_mul failed (missing a-priori values)
  kOdFilterVecMul3 = 3,      // vsmat_vec_mul failed (a-priori right-hand side)
  kOdFilterVecMul4 = 4,      // vsmat_vec_mul failed (correction norm)
  kOdFilterConsiders = 5,    // constraints together with consider parameters
  kOdFilterGramSchmidt = 6,  // no basis for the constraints
  kOdFilterMatMul = 8,       // vsmat_mat_mul failed
  kOdFilterVecMul9 = 9,      // vsmat_vec_mul failed (constrained norm)
  kOdFilterRankDeficient = 10,  // some parameters are not determined (outputs set)
  kOdFilterZero = 11,        // the information array is zero (outputs untouched)
};

// od_filter - combine the data information with the a-priori information,
// invert it and return the corrections.
// Given:     data        packed [R|z] of the observations, n_sri reals
//            report      print the filter steps and, with SAV_SRI, save the
//                        combined array to SRIFILE
//            elements    the solve-for vector (n_solve); needed with a-priori
//                        information (empty: not given)
// Returned:  corrections n_solve reals
//            src_matrix  n_sri reals: the square-root covariance in its first
//                        n_tri reals, the solution in its last column
//            dq          |R dx| / sqrt(n_solve)
//            status      OdFilterStatus
// Notes:     1) Consider parameters keep only their a-priori information
//               and get no correction; their uncertainty enters the
//               square-root covariance of the others.
//            2) A parameter whose column of the combined information is
//               zero, or lies in the span of the columns before it (its
//               diagonal at most 64 n eps times its column's length), is not
//               determined: status 10 names those parameters and the rank;
//               the outputs are set, the undetermined directions with zero
//               corrections.
void od_filter(std::span<const double> data, std::span<double> corrections,
               std::span<double> src_matrix, double& dq, int& status, bool report = false,
               std::span<const double> elements = {});

// od_constraint - linear constraints applied by later filter steps.
// Given:     m             number of constraints (0 removes them)
//            d             leading dimension (rows given) of the matrix
//            matrix        d x m: constraint directions over the solve-for
//                          parameters (rows after n_solve ignored, missing
//                          rows zero)
//            alt_jacobian  n_solve x n_solve transformation of the basis, or
//                          null (a stored one is removed)
// Returned:  status        0; 1 alt_jacobian not n_solve x n_solve
void od_constraint(int m, int d, const Matrix& matrix, int& status,
                   const Matrix* alt_jacobian = nullptr);

// od_statistics - residual statistics of the current iteration.
// Given:     corrections  n_solve reals: the corrections of the last filter step
// Returned:  rms          normalised RMS of all data
//            max_change   arcsec: largest change between the residuals
//                         predicted by the previous call and the present
//                         ones (set only when change is true)
//            change       predictions of a previous call were compared
//            status       0; 1 no current solution; 3 no used optical
//                         observation
void od_statistics(std::span<const double> corrections, double& rms, double& max_change,
                   bool& change, int& status);

// od_stat_summ - counts and summary statistics, computed first (with zero
// corrections) when the current iteration has none.
// Returned:  n_optical  used ground and satellite optical observations
//            n_delay, n_doppler  used radar delays and Doppler values
//            stats      RMS in right ascension, in declination, total RMS and
//                       total weighted RMS of the ground optical class
//                       (arcsec); normalised RMS of all optical data, of
//                       delays, of Doppler values, of all data
//            status     0; 1 od_statistics failed
void od_stat_summ(int& n_optical, int& n_delay, int& n_doppler, std::array<double, 8>& stats,
                  int& status);

// Outputs of od_get; an empty span (or a null matrix) is not wanted. Each
// output receives as many elements as its extent allows, from the first
// observation (and the first column) on, never more than the fit holds.
struct OdGet {
  std::span<int> obs_index;
  std::span<char> reject;
  std::span<char> obs_type;
  std::span<std::string> obs_code;
  std::span<double> time_ut;
  Matrix* x_rec = nullptr;
  std::span<double> ra_sig;
  std::span<double> dec_sig;
  Matrix* x_obj = nullptr;
  std::span<double> ra_res;
  std::span<double> dec_res;
  std::span<double> ra;
  std::span<double> dec;
  Matrix* ra_partial = nullptr;
  Matrix* dec_partial = nullptr;
  std::span<double> cos_dec;
  std::span<double> ra_wgt;
  std::span<double> dec_wgt;
  std::span<double> src_constrained;  // packed, at least n_tri reals
};

// od_get - copy arrays of the fit, and form the square-root covariance of
// the constrained solution in the fit's parameters.
// Returned:  status  0; 1 no current statistics (nothing copied); 2 the
//                    constrained output without constraints (the other
//                    outputs copied); a vsmat_mat_mul status
// Notes:     The constrained output clears the entries of the module's
//            src_matrix2 after the solved rotated block.
void od_get(int& status, const OdGet& out);

// Inputs of od_put; an empty span is not given. Each given array replaces
// the fit's (n_fit_obs elements, fewer when the span is shorter).
struct OdPut {
  std::span<const char> reject;
  std::span<const double> ra;
  std::span<const double> dec;
  std::span<const double> cos_dec;
  std::span<const double> ra_wgt;
};

// od_put - replace observed values, flags and weights; the solution and the
// statistics are no longer current. No status; the message is kept.
void od_put(const OdPut& in);

// od_to_obs - residuals and reject flags of the fit into the store slot.
// Returned:  status  0 (also when simulated observations are in use:
//                    nothing written); 1 no current statistics; 2 put_resid
//                    failed (records before it written)
void od_to_obs(int& status);

// ang_to_vec - direction and sky motion from angles and rates.
// Given:     ra, dec  rad
//            a, b     rad/day: rate of ra times cos dec, rate of dec
// Returned:  u        unit vector of the direction
//            w_hat    unit vector of the motion (zero when there is none)
//            omega    rad/day: rate of motion
void ang_to_vec(double ra, double dec, double a, double b, std::array<double, 3>& u,
                std::array<double, 3>& w_hat, double& omega);

// od_attrib - attributable of the fit's observations: direction and rate of
// motion at the time of the latest used observation, fitted by motion on a
// great circle at a constant rate.
// Returned:  epoch     days from jed_ref, ET: time of the latest used observation
//            attrib    ra, dec (rad), rate of ra times cos dec, rate of dec (rad/day)
//            los       unit vector of the direction at the epoch
//            observer  heliocentric position (au) and velocity (au/day) of
//                      the observer of that observation
//            zenith    rad: angle between the direction and the observer's
//                      geocentric direction (0 for an observer at the geocentre)
//            status    0; 1 not initialised; 2 singular normal matrix (the
//                      attributable untouched); 3 no convergence in 10
//                      iterations (the last iterate returned, zenith not
//                      set); 4 fewer than two used observations (nothing set)
// Notes:     Used observations are those not flagged "D" or "d". The rates
//            start from the latest observation and the earliest one within
//            half a day before it; with two used observations they are the
//            answer.
void od_attrib(double& epoch, std::array<double, 4>& attrib, std::array<double, 3>& los,
               std::array<double, 6>& observer, double& zenith, int& status);

// ---------------------------------------------------------------------------
// Fit report (od_report.cpp)
// ---------------------------------------------------------------------------

#include <optional>

// od_prt_sum - the estimation summary on standard output: object, producer,
// ephemerides, perturbers, counts and arc, residual statistics per class,
// chi-square. Reads the fit state only.
// Given:     title             object title (nullopt: absent)
//            ref_soln          reference solution (blank: not shown)
//            producer          nullopt: absent
//            planet_ephem      planetary ephemeris name (nullopt: absent)
//            sb_file_id        small-body file identifier (nullopt: absent)
//            small_bodies      perturber names (nullptr: absent)
//            num_small_bodies  nullopt: absent
// Returned:  status  0; 1 statistics not current (nothing written);
//                    2 num_small_bodies given without small_bodies
void od_prt_sum(int& status, std::optional<std::string_view> title, std::string_view ref_soln,
                std::optional<std::string_view> producer = std::nullopt,
                std::optional<std::string_view> planet_ephem = std::nullopt,
                std::optional<std::string_view> sb_file_id = std::nullopt,
                const std::vector<std::string>* small_bodies = nullptr,
                std::optional<int> num_small_bodies = std::nullopt);

// od_prt_res - the residual listing of every fit observation.
// Given:     unit          6: standard output with a heading (pass 2 when
//                          residual differences exist); another connected
//                          unit: pass-1 lines without heading or leading blank
//            label         5 characters of the heading (default "O - C")
//            list_deleted  false: "D" and "d" observations are left out
// Returned:  status  0; 1 statistics not current (nothing written); 2 the
//                    unit is not connected to a stream (nothing written);
//                    otherwise the status of the last obs_get
void od_prt_res(int unit, int& status, std::optional<std::string_view> label = std::nullopt,
                std::optional<bool> list_deleted = std::nullopt);
