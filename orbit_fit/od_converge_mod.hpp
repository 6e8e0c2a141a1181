// od_converge_mod.hpp - convergence control of the differential correction:
// repeated solution steps (od_solve) and residual statistics
// (od_statistics), the convergence tests on the correction norm and on the
// change of the residual RMS, partial steps that keep the cometary elements
// valid, the corrections applied to the solve-for vector and to the
// force-model settings, and one table row per iteration.
//
// Stopping tests of one iteration k (dq the correction norm of od_solve,
// RMS the normalised RMS of all data, RMS_prev that of the iteration
// before, dR = |RMS - RMS_prev|), in this order:
//   converged (DQ)    dq < DQ_CONV1, or dq < DQ_CONV2 without full convergence
//   converged (RMS)   from the second statistics call on: dR < RMS_CONV1,
//                     or dR < RMS_CONV2 without full convergence
//   out of bounds     RMS > MAX_RMS                            status -2
//   diverging         RMS > DIV_RATE RMS_prev; more than MAX_NONCONV
//                     such iterations in a row                 status -1
//   paralysed         RMS > CONV_RATE RMS_prev; more than MAX_NONCONV
//                     such iterations in a row                 status 1
//   progress          otherwise (both counts back to 0)
// RMS_prev is 0 at the start of a run, so the first iteration of a run
// counts as diverging.
#pragma once

#include <span>
#include <string>
#include <string_view>

// Working values of the stopping tests (the keywords' defaults).
struct OdConvergeSettings {
  double dq_conv1 = 0.0001;              // full convergence: dq below it
  double dq_conv2 = 0.01;                // partial convergence by dq
  double rms_conv1 = 1e-05;              // full convergence: RMS change below it
  double rms_conv2 = 0.001;              // partial convergence by the RMS change
  double div_rate = 1.100000023841858;   // RMS growth factor counted as divergence
  double conv_rate = 0.8999999761581421; // RMS decrease factor counted as progress
  double max_rms = 100000.0;             // RMS above which the fit is abandoned
  int max_iter = 10;                     // iterations allowed per call
  int max_nonconv = 4;                   // paralysed or diverging iterations in a row
  int max_part_step = 3;                 // partial steps in a row
};

struct OdConvergeState {
  OdConvergeSettings set;               // keyword values (od_converge_par)
  bool verbose = false;                 // VERBOSE (od_converge_par)
  double rms_prev = 0;                  // normalised RMS of the previous iteration of the run
  int n_part_step = 0;                  // partial steps in a row, carried between calls
  int iterations = 0;                   // iterations of the last call
  bool rank_deficient = false;          // the last solution left parameters undetermined
  std::string msg = std::string(256, ' ');  // message and remark of the last iteration
};

// Convergence status.
enum OdConvergeStatus : int {
  kOdConvOk = 0,              // converged (also after a partial step)
  kOdConvParalysed = 1,       // "RMS of residuals paralyzed." too often
  kOdConvNotIterated = 2,     // not converged, no further iteration asked for
  kOdConvRankDeficient = 3,   // converged, but the data leave parameters
                              // undetermined (held at their values; the
                              // message names them); the solution is usable
  kOdConvDiverging = -1,      // "RMS diverging." too often
  kOdConvRmsBounds = -2,      // RMS above MAX_RMS
  kOdConvNegativeE = -3,      // too many partial steps: negative eccentricity
  kOdConvNegativeQ = -4,      // too many partial steps: negative perihelion distance
  kOdConvHyperbolic = -5,     // too many partial steps: hyperbolic asteroid
  kOdConvIterLimit = -6,      // "Exceeded MAX_ITER iteration steps."
  kOdConvFailure = -7,        // od_solve, od_statistics or od_prt_sum failed
};

// Optional arguments of od_converge.
struct OdConvergeOptions {
  bool iterate = true;                 // false: one correction, then status 2 unless converged
  bool full_conv = true;               // false: the partial-convergence thresholds count
  bool quiet = false;                  // no iteration table
  bool one_step = false;               // one solution and its tests, no correction applied
  std::string_view element_type = "CEL";  // "CEL" or "CAR"
  bool* dq_small = nullptr;            // out (when given): dq < DQ_CONV1 in the last iteration
  double* rms = nullptr;               // out (when given): RMS of the last iteration
};

// od_converge_def - declare the keywords of the stopping tests:
//   DQ_CONV1:f DQ_CONV2:f RMS_CONV1:f RMS_CONV2:f
//   DIV_RATE:f CONV_RATE:f MAX_RMS:f
//   MAX_ITER:i MAX_NONCONV:i MAX_PART_STEP:i
void od_converge_def();

// od_converge_par - set VERBOSE and read the ten keywords into the
// working values (a keyword not given keeps its value).
void od_converge_par(bool verbose);

// od_converge - iterate the differential correction.
// Given:     asteroid_flag  the object is an asteroid (partial step against
//                           a hyperbolic orbit)
//            epoch          JED (ET) of the solve-for vector
//            opt            OdConvergeOptions
// Given and returned:
//            elements       n_solve reals: the solve-for vector (cometary
//                           elements in degrees, or the Cartesian state,
//                           then the estimated force parameters); corrected
// Returned:  src_matrix     n_sri reals: square-root covariance of the last
//                           solution (solution in its last column)
//            final_corr     n_solve reals: the corrections applied in the
//                           last iteration (all scaled alike by a partial
//                           step; angles per radian)
//            status         OdConvergeStatus
// Notes:     1) Each iteration writes one table row (unless quiet); the
//               first iteration of a call writes the heading first.
//            2) The corrections of estimated force parameters are added to
//               the force-model settings; the solve-for vector then holds
//               the settings' new values. They act from the next intini.
//            3) A partial step ("CEL" only) scales every correction by the
//               same factor s when e or q would turn negative or an
//               asteroid's orbit hyperbolic, and writes the factor through
//               errmsg; more than MAX_PART_STEP in a row end the call with
//               -3, -4 or -5.
//            4) When od_solve reports undetermined parameters, the
//               iteration goes on with their corrections zero; a converged
//               call then ends with status 3 and the message names them
//               (od_converge_state().rank_deficient tells the same for any
//               status).
//            5) RMS_prev and the partial-step count carry over between
//               calls; od_converge_reset clears them.
//            6) Status -7 from the second iteration of a call on (the
//               corrected state could not be passed through the
//               observations, or gave no statistics): the last correction
//               is undone (solve-for vector, final_corr and force-model
//               settings back to what they were before it) and that state
//               is passed again, so that the residuals, the statistics and
//               src_matrix of od_mod are those of the vector returned; an
//               errmsg line says so. A failure in the first iteration
//               leaves no residuals (od_state().od_stat_flag false).
void od_converge(bool asteroid_flag, double epoch, std::span<double> elements,
                 std::span<double> src_matrix, std::span<double> final_corr, int& status,
                 const OdConvergeOptions& opt = {});

// od_converge_msg - message (or remark) of the last iteration, trimmed.
std::string_view od_converge_msg();

// od_converge_state - read-only view (reports, tests).
const OdConvergeState& od_converge_state();

// od_converge_reset - settings, RMS_prev, counts and message to the start
// of a run (tests).
void od_converge_reset();

// ---------------------------------------------------------------------------
// The pieces of one iteration, as pure functions (od_converge uses them;
// tests call them directly).

// Outcome of the stopping tests of one iteration.
struct OdConvTest {
  bool converged = false;
  int status = 0;           // 0, 1, -1 or -2
  std::string remark;       // text of the table row (may be empty)
};

// od_converge_test - the stopping tests above for iteration k.
// Given:     set                 working values
//            k                   iteration number of the call (from 1)
//            dq, rms, rms_prev   correction norm, RMS and previous RMS
//            change              statistics compared predictions (second
//                                statistics call of the run on)
//            full_conv           full convergence required
// Given and returned:
//            n_paralysed, n_diverging  counts of the call
OdConvTest od_converge_test(const OdConvergeSettings& set, int k, double dq, double rms,
                            double rms_prev, bool change, bool full_conv, int& n_paralysed,
                            int& n_diverging);

// Outcome of the partial-step tests.
struct OdPartialStep {
  bool taken = false;       // some test applied
  double scale = 1.0;       // factor for every correction
  int status = 0;           // -3, -4 or -5 of the last test that applied
  std::string remark;       // its text
};

// od_partial_step - partial step of cometary elements.
// Given:     asteroid     the object is an asteroid
//            elements     e, q first (n >= 2)
//            corrections  de, dq first
// Notes:     e > 0 and e + de < 0: s = -0.5 e/de; q > 0 and q + dq < 0:
//            s = min(s, -0.5 q/dq); asteroid, e < 1 and e + de > 1:
//            s = min(s, 0.5 (1 - e)/de).
OdPartialStep od_partial_step(bool asteroid, std::span<const double> elements,
                              std::span<const double> corrections);

// od_normalise_angles - OM and W (elements 4, 5) into [0, 360); an
// inclination outside [0, 180] is reflected (IN := 360 - IN, or -IN when
// negative) with OM and W turned by 180 degrees.
void od_normalise_angles(std::span<double> elements);

// od_converge_heading - the three heading lines of the iteration table.
const std::string& od_converge_heading();

// od_converge_row - one row of the table, without its remark:
// k (I3) in columns 3-5, dq (E9.3E2) in 10-18, RMS (F6.4) in 22-27, then
// "   N/A      N/A" from column 31 when change is false, else the RMS change
// (signed, E9.2E2) in 31-39 and the largest predicted change (F5.3) in
// 42-46; trailing blanks removed.
std::string od_converge_row(int k, double dq, double rms, bool change, double delta_rms,
                            double max_change);
