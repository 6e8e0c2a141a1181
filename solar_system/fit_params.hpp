// fit_params.hpp - the list of estimated and consider parameters as the
// force model, the integrator driver and the force-model settings read it.
//
// The orbit fit builds the parameter list (estpar) and writes it here; the
// solar-system modules only read it. Before the fit has built a list (and in
// a run that builds none, such as a single propagation) every record is out
// of the fit and the integration array has 7 columns.
//
// Numbering follows the parameter table of the fit: table positions
// (`index`) count from 1, the six orbital values first (1 to 6), then the
// estimated parameters, then the consider parameters; integration-array
// columns (`column`) count from 1, column 1 the state, columns 2 to 7 the
// partials with respect to the six orbital values, then one column per
// parameter with a partial derivative, in table order.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

// Parameter codes with a record of their own. Masses are kept as lists
// (below). S0 (the radial parameter of the observing geometry) has no
// partial column: its record holds `in_fit` and `index` only.
enum class ParCode : int {
  A1, A2, A3, DT,               // nongravitational law
  AJ1, AJ2,                     // jet strengths
  ALF, DEL, ET1, ET2, DTH,      // jet angles
  LGK, RHO,                     // Yarkovsky model
  DVX, DVY, DVZ,                // impulsive velocity change
  S0,                           // radial parameter of the observing geometry
  count
};

inline constexpr std::array<std::string_view, 17> kParCodeName{
    "A1 ", "A2 ", "A3 ", "DT ", "AJ1", "AJ2", "ALF", "DEL", "ET1",
    "ET2", "DTH", "LGK", "RHO", "DVX", "DVY", "DVZ", "S0 "};
static_assert(kParCodeName.size() == std::size_t(ParCode::count));

// One parameter code.
struct ParRecord {
  bool in_fit = false;         // the code stands in the estimated or consider list
  int column = 0;              // integration-array column of d(state)/d(parameter)
  int index = 0;               // position in the parameter table (estimated when <= n_solve)
  double io_conversion = 1.0;  // output units per internal unit (the table's factor)
};

// One mass parameter: small body, planet or Galilean satellite.
struct MassParam {
  int index = 0;   // position in the parameter table
  int column = 0;  // integration-array column
  int body = 0;    // small-body number on the file (1..), planet (1..10) or satellite (1..4)
};

// Largest number of entries of the three mass lists.
inline constexpr int kMaxSbMassParams = 50;
inline constexpr int kMaxPlMassParams = 10;
inline constexpr int kMaxGsMassParams = 4;

// Largest number of integration-array columns the integrator holds.
inline constexpr int kMaxIntegrationColumns = 21;

struct FitParams {
  // Counts (the values before a list is built are the defaults).
  int n_est = 0;          // entries of the estimated list
  int n_est_col = 0;      // estimated entries with a partial column
  int n_est_nocol = 0;    // estimated entries without one (0 or 1: S0)
  int n_con = 0;          // entries of the consider list
  int n_con_col = 0;
  int n_con_nocol = 0;
  int n_par = 6;          // table entries: 6 + n_est + n_con
  int n_par1 = 7;         // n_par + 1: columns of the square-root information array
  int n_partial = 6;      // partial columns: 6 + n_est_col + n_con_col
  int n_nocol = 0;        // n_est_nocol + n_con_nocol
  int n_col = 7;          // integration-array columns, state included: n_partial + 1
  int n_tri = 21;         // n_par (n_par + 1) / 2: packed triangle
  int n_sri = 28;         // n_tri + n_par + 1: packed square-root information array
  int n_solve_col = 7;    // n_est_col + 7: columns through the last estimated partial
  int n_solve = 6;        // solve-for parameters: 6 + n_est
  // Records, one per code.
  std::array<ParRecord, std::size_t(ParCode::count)> rec{};
  // Mass lists, in list order over both lists (their sizes are the counts
  // n_sb_mass, n_pl_mass, n_gs_mass).
  std::vector<MassParam> sb_mass;  // small-body masses, code Mnn
  std::vector<MassParam> pl_mass;  // planet masses, code Pnn (consider only)
  std::vector<MassParam> gs_mass;  // Galilean-satellite masses, code GSn (consider only)

  const ParRecord& operator[](ParCode c) const { return rec[std::size_t(c)]; }
  ParRecord& operator[](ParCode c) { return rec[std::size_t(c)]; }
};

// fit_params - the run's parameter list (written by the fit's estpar only).
FitParams& fit_params();

// fit_params_reset - back to the state before any list was built (tests).
void fit_params_reset();
