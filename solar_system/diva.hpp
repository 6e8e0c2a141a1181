// diva.hpp - variable-order, variable-step Adams integrator for ordinary
// differential equations of first and second order, driven by reverse
// communication.
//
// The caller owns every array; indices in the comments count from 1 as the
// protocol does (TSPECS(1) is tspecs[0]).
//
// TSPECS  T, H (its sign gives the direction), print increment DELT, TFINAL,
//         then further output points (option 5).
// Y       per equation its value and, for a second-order equation, its first
//         derivative; Y(1:NYNY) the solution as delivered, Y(NYNY+1:2*NYNY)
//         the values at the end of the last accepted step.
// F       F(1:NTE) the highest derivative of each equation (filled by the
//         caller on each derivative request); tolerances and step-control
//         values where options place them; the difference tables in the
//         largest remaining gap (20*NTE places wanted, 5*NTE at least).
// KORD    KORD(1), KORD(2) the protocol; KORD(3) an index with some returns;
//         KORD(3+i) the integration order of equation i; option lists after.
//
// Returns (KORD(2), KORD(1)):
//   (0, 1) evaluate F(1:NTE) at TSPECS(1) from Y: predicted values, or the
//          initial values at a start
//   (0, 2) evaluate again at the corrected values (final evaluation)
//   (0, 3) option 18: derivatives for the later group whose end entry is
//          KORD(3) in the option-18 list (a (0, 1) request then needs only
//          the first group's derivatives)
//   (1, 1) output at the initial point; (1, 2) at a print point; (1, 3) at
//          TFINAL; (1, 4) at a step end every option-4 steps; (1, 5) at an
//          extra output point, KORD(3) its index in TSPECS; (1, 6) after
//          every step (option 6); (1, 8) before a step (option 8), TSPECS(2)
//          the proposed step, which the caller may change
//   (-1, k) a diagnostic was issued (message processor, standard output);
//          calling divaa again continues as the diagnostic allows
// Before calling again after an output the caller may set KORD(1) to a
// negative value (stop), or to 0 to restart from TSPECS(1) and Y (with
// KORD(2) = 2 or 3, once the start is over, the difference tables are kept;
// with 3 the values in Y(1:NYNY) are changes at TSPECS(1)).
//
// Options (IOPT, ended by 0; a negative number restores that option's
// default; -2 restores options 3 to 20): 1 no initial output; 2 K L next
// output F(L) of type K; 3 K TFINAL is a stop point (K > 0 ends a step on
// it, K < 0 never ends a step on it); 4 K output every K steps; 5 K extra
// output points TSPECS(5:K), or triples from KORD(-K); 6 K output after every
// step; 7 K, 9 K, 11 K, 20 K stored; 8 return before every step; 10 K L
// diagnostic print for K steps; 12 K step control from F(K:K+3) (growth,
// shrink, smallest and largest step), K < 0 the caller controls the step;
// 13 return for derivatives; 14 return for output; 15 return after set-up;
// 16 K L error control (required): groups from KORD(K), tolerances from
// F(L); 17 K equation order 1 or 2, or per equation from KORD(-K); 18 K
// later groups corrected after the first (variational equations); 19 K
// order control by groups.
//
// The component keeps its state in one process-wide record: one integration
// at a time, not reentrant. No storage is obtained while stepping.
#pragma once

#include <span>
#include <vector>

// Derivative or output routine called when options 13 or 14 are not set.
using DivaRoutine = void (*)(std::span<double> tspecs, std::span<double> y, std::span<double> f,
                             std::span<int> kord);

inline constexpr int kDivaMaxCols = 20;  // difference columns per equation at most

// Where the next call of divaa resumes.
enum class DivaPhase : int {
  idle,            // no set-up yet
  stopped,         // the caller stopped the integration
  setup_error,     // next call returns KORD(1) = 24
  fatal_next,      // next call ends the run ("A previously reported error was fatal.")
  begin,           // start from TSPECS(1) and Y
  initial_eval,    // initial derivatives of a group returned
  after_output,    // an output return was answered
  serve_outputs,   // outputs due at a step end
  new_step,        // a new step begins
  try_step,        // a step is tried with the current H
  correct,         // derivatives at predicted values returned
  recorrect,       // first start step: derivatives at corrected values returned
  finalize,        // final evaluation returned (or omitted)
  after_diag,      // a diagnostic was answered
  accept,          // the step passed its error test
  restart,         // start again from TN (after a restart diagnostic)
};

// Error-control group (option 16).
struct DivaErrGroup {
  int last = 0;      // last equation of the group, 0-based
  int kind = 1;      // 0 no control, 1 F(a), 2 F(a)*F(b), 3 F(a)*scale F(b)
  int fa = 0;        // F index of the tolerance, 0-based
  int fb = 0;        // F index of the second factor or scale, 0-based
  int entry = 0;     // index of the tolerance in the list, 1-based
  double factor = 1; // scale decay for kind 3
};

// Order-control group (option 19).
struct DivaOrdGroup {
  int last = 0;  // last equation, 0-based
  int code = 1;  // 1 individual orders; 0 held; -1, -2 one joint order; < -2 rise up to -code
};

// Option values; they persist from one set-up to the next.
struct DivaOptions {
  bool no_initial_output = false;  // 1
  bool next_out_given = false;     // 2
  int next_out_type = 0, next_out_index = 0;
  int stop_final = 0;              // 3
  int out_every = 500000;          // 4
  int extra_out = 0;               // 5
  int out_each_step = 0;           // 6
  int opt7 = 0;                    // 7
  bool before_step = false;        // 8
  int opt9 = 0;                    // 9
  int diag_steps = 0;              // 10
  int diag_list = 0;
  int opt11 = 0;                   // 11
  int step_ctl = 0;                // 12: 0 defaults, > 0 F index, < 0 caller controls
  bool deriv_return = false;       // 13
  bool output_return = false;      // 14
  bool setup_only = false;         // 15
  int err_list = 0, err_tol = 0;   // 16: KORD and F indices, 0 not given
  int eq_order = 1;                // 17
  int var_groups = 0;              // 18
  int ord_groups = 0;              // 19
  int opt20 = 0;                   // 20
};

struct DivaState {
  DivaOptions opt;
  // Step-control values (option 12).
  double grow = 2.0;         // largest growth factor of H after the start
  double shrink = 0.5;       // shrink factor
  double hmin = 0;           // smallest step, days or the caller's unit
  double hmax = 0;           // largest step
  double hmax09 = 0;         // 0.9 of the largest step
  // Machine constants: 2 eps, eps^0.75, 2 eps huge, huge^-0.75, 0.1 huge,
  // 10 eps, 16 eps, 10/huge.
  double ev[8] = {};
  double eps = 0;            // d1mach(4)
  // Problem.
  int nte = 0;               // equations interpolated by divain
  int nte_full = 0;          // equations of the integration
  int nyny = 0;              // values per area of Y
  int maxdif = 0;            // largest equation order
  int uniform_order = 0;     // 1 or 2 when every equation has it, else 0
  int dstart = 0;            // difference tables: first place in F, 0-based
  int numdt = 0;             // difference columns per equation
  int kqmax = 1;             // largest integration order in use
  int ldt = 1;               // 1 tables up to date; 0 last F not folded; -3 step in progress
  int iopt_count = 0;        // IOPT entries read
  std::vector<DivaErrGroup> err_groups;
  std::vector<DivaOrdGroup> ord_groups;
  std::vector<int> var_ends;   // last equation of each correction group, 0-based
  std::vector<int> diag_ends;  // equation groups of the diagnostic print (sign: printed)
  std::vector<int> yoff;       // Y offset of each equation when orders are mixed
  // Time and step.
  int dir = 1;               // direction of integration
  double tn = 0;             // end of the last accepted step
  double t = 0;              // end of the step being tried
  double h = 0;              // current step
  double hold = 0;           // last accepted step
  double xi[kDivaMaxCols + 2] = {};   // xi[k-1]: sum of the last k steps ending at TN
  double xin[kDivaMaxCols + 2] = {};  // the same for the step being tried
  int npts = 1;              // points in the history (1 at a start)
  int n_equal = 0;           // recent accepted steps equal to hold
  bool coef_from_accepted = false;  // coefficients belong to the last accepted step
  // Coefficients, index k for order k (index 0 unused unless stated).
  double alpha[kDivaMaxCols + 2] = {};
  double beta[kDivaMaxCols + 2] = {};
  double sigma[kDivaMaxCols + 2] = {};
  double sigma_prev[kDivaMaxCols + 2] = {};
  double g1[kDivaMaxCols + 2] = {};   // g1[k] = H c(k+1, 1)
  double g2[kDivaMaxCols + 2] = {};   // g2[k] = H^2 c(k+1, 2)
  double gs[kDivaMaxCols + 2] = {};   // g1[k] - g1[k-1]
  double ctab[kDivaMaxCols + 3][kDivaMaxCols + 4] = {};  // c(q, k)
  double tnoise[kDivaMaxCols + 2] = {};
  double noise_scale = 1;    // product of the tolerance raises since the caller's start:
                             // scales the round-off floor of tnoise
  int ksc = 1;               // leading BETA equal to 1 (coefficients kept)
  double gfac_coef = 0;      // growth factor used for sigma
  // Step control.
  double emax = 0;           // largest error ratio (negative: round-off limited)
  double emax_trunc = 0, emax_noise = 0;
  int kemax = 0;             // equation of emax, 1-based
  double eimax = 0, eave = 10, eimin = 0.3, rq = 1.3;
  double erlim = 0.3;        // error limit for acceptance
  long kstep = 0;            // steps begun
  long next_out4 = 0;        // step count of the next option-4 output
  int lsc = 8;               // start phase: 8 down to 1, then 0 down to -kqmax
  int lsc_reset2 = 0;        // order choice asked to prolong the start
  int start_steps = 0;       // accepted steps of this start
  bool first_accept = true;  // the first accepted step of a start is corrected twice
  bool grow_switched = false;
  long kstep_start_end = 0;
  int ngrow = 0;             // growth count
  int nlim = 6, nscale = 12;
  double gfac = 1.125;       // current growth factor
  bool nonfinite = false;    // a non-finite value met in this step
  int nonfinite_eq = 0;
  bool suspend_test = false; // error test suspended for this step
  bool restart_keep = false; // a table-keeping restart is in progress
  double h_restart = 0;
  int diag_left = 0;         // steps of diagnostic print left (option 10)
  // Output schedule.
  double t_out = 0;          // next output point
  int out_type = 0;          // its type: 1 initial, 2 print, 3 TFINAL, k TSPECS(k)
  int out_index = 0;         // its TSPECS index (4 for TFINAL, 3 for a print point)
  double t_stop = 0;         // next stop point
  int stop_flag = 0;         // its flag, 0 none
  double t_print = 0;        // next print point
  double t_prev_out = 0;     // previous output point
  int prev_out_type = 0;
  int misordered = 0;        // consecutive misordered-point diagnostics
  bool out4_done = false, out6_done = false, final_at_tn = false;
  bool y_dirty = false;      // Y(1:NYNY) holds interpolated values
  bool at_step_end = false;  // outputs are being served at the end of a step
  bool initial_output = false;  // the initial point is served at this start
  bool stop_interp = false;  // the stop point is served by interpolation
  // Reverse communication.
  DivaPhase phase = DivaPhase::idle;
  DivaPhase resume = DivaPhase::idle;  // where to go after a diagnostic
  int last_out = 0;          // kind of the last output return (KORD(1))
  int group = 0;             // correction group being processed
  int diag_code = 0;         // last diagnostic (KORD(1))
  bool setup_failed = false;
  // work (sized at set-up)
  std::vector<int> kq_step;     // order used in the step being tried
  std::vector<double> c_step;   // correction of the step being tried
};

// diva_reset - forget every option, the integration and the work storage.
void diva_reset();

// diva_state - read-only view of the state (tests, reports).
const DivaState& diva_state();

// diva - set-up and first call.
// Given:     tspecs, y, f, kord  the caller's arrays (their sizes are the
//                                declared lengths that set-up checks)
//            nte                 number of equations, 1 to 1000000
//            divaf, divao        derivative and output routines (may be null
//                                with options 13 and 14)
//            iopt                option list ended by 0
// Notes:     1) With KORD(1) = 0 a new integration is set up from TSPECS(1),
//               Y and the proposed step TSPECS(2); any other KORD(1) only
//               continues as divaa. 2) A set-up fault is reported and
//               KORD(1) = 24; the next divaa returns (-1, 24) and the call
//               after that ends the run. 3) With option 13, 14 or 15 diva
//               returns after the set-up; otherwise it calls divaa.
void diva(std::span<double> tspecs, std::span<double> y, std::span<double> f, std::span<int> kord,
          int nte, DivaRoutine divaf, DivaRoutine divao, std::span<const int> iopt);

// divaa - continue the integration after a request has been answered.
void divaa(std::span<double> tspecs, std::span<double> y, std::span<double> f, std::span<int> kord,
           DivaRoutine divaf, DivaRoutine divao);

// divain - the solution at TSPECS(1), inside or near the last step.
// Given:     TSPECS(1) the time; TSPECS(2) how far back beyond one step the
//            time may lie
// Returned:  Y(1:NYNY) the values (and first derivatives of second-order
//            equations) at TSPECS(1) for the first neq equations (all when
//            neq is omitted or not below the count); F(i) their highest
//            derivatives
// Notes:     1) The integration is not disturbed: a later step is the same,
//               bit for bit, whether or not divain was called. Derivatives
//               of the last step not yet folded into the tables are folded
//               for every equation, whatever neq is.
//            2) A time outside [TN - TSPECS(2), TN + 2 XI(1)] (and more than
//               one step back) is reported (level 28) and extrapolated.
//            3) Called while a step is in progress it ends the run.
//            4) The interpolant uses every difference the table holds, one
//               more than the predictor: it keeps the corrector's order
//               throughout the step and reproduces TN exactly.
void divain(std::span<double> tspecs, std::span<double> y, std::span<double> f,
            std::span<const int> kord);
void divain(std::span<double> tspecs, std::span<double> y, std::span<double> f,
            std::span<const int> kord, int neq);

// Cells of the state that a caller saving and restoring Y and F around
// divain must save and restore with them (the driver's intint): the
// equation count divain interpolates, the table state and whether Y(1:NYNY)
// holds interpolated values. divain with neq needs none of this.
struct DivaCells {
  int nte = 0;
  int ldt = 0;
  bool y_dirty = false;
};
DivaCells diva_cells();
void diva_set_cells(const DivaCells& cells);

// divaco - a few internal values.
// Returned:  id[0] the equation with the largest error ratio in the last
//            step, id[1] KSTEP, id[2] difference columns per equation;
//            rd[0] EMAX
void divaco(std::span<int> id, std::span<double> rd);
