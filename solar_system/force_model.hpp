// force_model.hpp - equations of motion of an asteroid or comet and its
// variational equations, as the integrator driver asks for them.
//
// The object moves around the Sun under the point-mass attraction of the
// Sun, the planets, the Moon, the Galilean satellites (JGSEP) and the
// selected small bodies, with the indirect terms of a heliocentric frame, the
// relativistic term of the Sun, solar radiation pressure folded into the
// Sun's attraction, and the nongravitational, jet and Yarkovsky
// accelerations of their own models (reached through ForceHooks).
//
// Units: au, au/day, au/day^2, masses as GM in au^3/day^2, times in days from
// the base epoch of the integration. Frame: mean equator and equinox of the
// ephemeris system; the object's state is heliocentric.
//
// Integration array: for column c = 1..n the six values x, vx, y, vy, z, vz
// at Y(6(c-1)+1 .. 6c); column 1 the state, columns 2..n the partials with
// respect to the initial elements and the parameters of the list
// (fit_params). F receives the three second derivatives of each column at
// F(3(c-1)+1 .. 3c).
//
// Body index: 0 the Sun, 1..9 Mercury..Pluto (3 the Earth-Moon barycentre,
// or the Earth when EMSEP), 10 the Moon, 11..14 Io, Europa, Ganymede,
// Callisto, 14 + k body k of the small-body file.
//
// Planet states come through the planetary source (planetary_source.hpp),
// small bodies from the open small-body file (sbhpv). The bodies are
// evaluated once per (time, base epoch): repeated requests at one time reuse
// them. derivs_f allocates nothing.
#pragma once

#include <span>
#include <string>

#include "force_model_settings.hpp"

inline constexpr int kDerivsBodies = 15 + kMaxSmallBodies;  // body indices 0..142
inline constexpr int kDerivsMaxParamColumns = 100;           // n_col limit of the list
inline constexpr int kDerivsNgParams = 11;  // A1 A2 A3 DT AJ1 AJ2 ALF DEL ET1 ET2 DTH

// What the nongravitational model returns to the force model.
struct NongravTerms {
  double acc[3] = {};                       // au/day^2
  double pos[3][3] = {};                    // d acc_i / d r_k, per day^2
  double vel[3][3] = {};                    // d acc_i / d v_k, per day
  bool vel_on = false;                      // vel applies to the velocity part of the columns
  double param[kDerivsNgParams][3] = {};    // d acc / d p in the order of the comment above
};

// Seams to the models of other components: by default the Galilean theory
// (galsat.hpp), the nongravitational law and jets (nongrav.hpp) and the
// Yarkovsky model (yarkovsky.hpp); tests put their own. An empty entry means
// the model is not available: switching it on ends the run at the next
// derivs_ini (an empty search: intini with the close-approach flag).
struct ForceHooks {
  // Jupiter-centred positions (au) of the four Galilean satellites at t days
  // from the JED base.
  void (*galilean)(double t, double base, double rho[4][3]) = nullptr;
  // Nongravitational law and jets at the heliocentric state (r, v) under the
  // settings fs (law_on, jet1_on, jet2_on as derivs_ini found them);
  // partials when want_partials (param rows asked for in the bit mask
  // wanted, bit i for row i). Returns the status of the delayed-distance
  // computation (0 ok).
  int (*nongrav)(const double r[3], const double v[3], const ForceSettings& fs, bool law_on,
                 bool jet1_on, bool jet2_on, bool want_partials, unsigned wanted,
                 NongravTerms& out) = nullptr;
  // Yarkovsky acceleration a (au/day^2) and, when asked, its partials with
  // respect to LGK and RHO. Returns 0 or a failure status with its message.
  int (*yarko)(const double r[3], const double v[3], double lgk, double rho, bool want_lgk,
               bool want_rho, double a[3], double part_lgk[3], double part_rho[3],
               std::string& message) = nullptr;
  // Close-approach search: context at every start, and the search after a
  // step (found: candidates queued).
  void (*capini)(double base_epoch, double emrat1, double emrat_inv1, bool jgsep,
                 const double w[4]) = nullptr;
  void (*casrch)(int& found) = nullptr;
};

// derivs_set_hooks - models used from now on (kept by derivs_reset).
void derivs_set_hooks(const ForceHooks& hooks);
// derivs_default_hooks - the models of the system.
ForceHooks derivs_default_hooks();
const ForceHooks& derivs_hooks();

struct DerivsState {
  bool first = true;             // the next derivs_ini is the first of the run
  int n = 0;                     // columns integrated
  double base_epoch = 0;         // JED of the integration times
  bool forward = true;           // direction of the integration
  bool two_body = false;         // Sun-only dynamics in this integration
  int codes[11] = {};            // planetary request codes, slot b for body b (0..10)
  int sb_codes[kMaxSmallBodies] = {};  // small-body request codes
  bool jgsep = false;            // Galilean satellites perturb (fixed by the first call)
  int nplanets = 0;              // 9 (barycentre) or 10 (Earth and Moon)
  int nbody = 0;                 // perturber list, in evaluation order (unused in two-body runs)
  int body[kDerivsBodies] = {};
  int nca = 0;                   // close-approach list (entry -1 skipped)
  int ca_body[kDerivsBodies] = {};
  double gm[kDerivsBodies] = {};       // au^3/day^2 by body index
  double gm_base[kDerivsBodies] = {};  // the values fixed by the first call
  int mass_col[kDerivsBodies] = {};    // partial column owning the body's mass, 0 none
  double gal_w[4] = {};          // Galilean weights GM(10+i)/(GM(5)+sum GM(11..14))
  double emrat1 = 0;             // EMRAT + 1
  double emrat_inv1 = 0;         // 1/EMRAT + 1
  double au = 0;                 // km per au
  double s = 1;                  // Sun factor (radiation pressure)
  double k1 = 0, k2 = 0, k3 = 0; // relativity coefficients
  bool sb_used = false;          // small bodies perturb
  bool mass_override = false;    // some mass override given
  bool law_on = false, jet1_on = false, jet2_on = false, jets_on = false;
  bool law_and_jets = false, law_or_jets = false;
  double nknn = 0;               // NK * NN
  int ncol_list = 7;             // n_col of the parameter list at this start
  int ncol_var = 0;              // columns integrated with partials: min(ncol_list, n)
  int ng_col[kDerivsNgParams] = {};  // columns of A1..DTH (0 none)
  int lgk_col = 0, rho_col = 0;  // columns of LGK, RHO
  // Body cache: positions at (t_body, base_body).
  double t_body = -9e99;         // days
  double base_body = -9e99;      // JED
  double pv[11][6] = {};         // pstatb states, km, km/s
  double sb_pv[6 * kMaxSmallBodies] = {};  // sbhpv states, km, km/s (heliocentric)
  double rho[4][3] = {};         // Galilean satellites, Jupiter-centred, au
  double pos[kDerivsBodies][3] = {};  // heliocentric positions, au
  double ind[kDerivsBodies][3] = {};  // r_b/|r_b|^3: indirect term per unit mass, 1/au^2
  double dist[kDerivsBodies] = {};    // |r - r_b| of the last force evaluation, au
  // Variational equations of the last full evaluation.
  double m[3][3] = {};           // d a / d r
  double v[3][3] = {};           // d a / d v (nongravitational law)
  bool v_on = false;
  double dadp[22][3] = {};       // d a / d p of the parameter owning column c (c <= 21)
  int npcol = 0;                 // columns with a parameter partial, in the order added
  int pcol[22] = {};
  // Counters.
  long evals = 0;                // derivative requests answered
  long body_evals = 0;           // body evaluations (ephemeris look-ups)
};

// derivs_state - read-only view (reports, tests); derivs_state_mut - the
// same record for the close-approach routines of this component.
const DerivsState& derivs_state();
DerivsState& derivs_state_mut();

// derivs_reset - state back to its start (first call again, empty cache).
void derivs_reset();

// derivs_ini - prepare the force model at the start of an integration.
// Given:     base_epoch  double  JED, base of the integration times
//            n           int     columns integrated
//            forward     bool    direction
// Notes:     1) The first call of the run fixes the body list, the planetary
//               and Galilean masses and the relativity coefficients; every
//               call re-applies the mass overrides and the nongravitational
//               and jet switches of force_settings().
//            2) Ends the run (tag "derivs_ini"): "n_col > max_n_col.", "Too
//               many small bodies in SB ephemeris.", "Estimated SB masses
//               must be included in force model.", "Cannot estimate mass of
//               small body with zero mass. (Mass appears in denominator.)",
//               and a model switched on whose hook is empty.
void derivs_ini(double base_epoch, int n, bool forward);

// derivs_f - accelerations of the state and its partial columns.
// Given:     tspecs  TSPECS(1) the time, days from the base epoch
//            y       the integration array (6n values)
//            kord    KORD(1): 1 predicted values (orbit only when n > 1),
//                    3 orbit and partials, 2 the final request: with n > 1
//                    only the partial columns, from the last full evaluation
// Returned:  f       3n second derivatives (F(1..3) untouched by a final
//                    request with n > 1)
// Notes:     1) Partial columns 2..min(n_col, n) are written; nothing beyond.
//            2) A failing delayed-distance computation ends the run
//               (tag "derivs_mod (derivs_f)", "MRADV Error " and the
//               status); a Yarkovsky failure writes a warning and switches
//               YARKO off for the rest of the run.
void derivs_f(std::span<const double> tspecs, std::span<const double> y, std::span<double> f,
              std::span<const int> kord);
