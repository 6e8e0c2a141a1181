// force_model.cpp - equations of motion and variational equations.
#include "force_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "constants.hpp"
#include "close_approach.hpp"
#include "constants_mod.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "fit_params.hpp"
#include "galsat.hpp"
#include "nongrav.hpp"
#include "planetary_source.hpp"
#include "yarkovsky.hpp"

namespace {

// Galilean satellites from the theory set up by the ephemeris set-up; its
// times count from the epoch given to gstini.
void galilean_theory(double t, double base, double rho[4][3]) {
  // The theory counts time from epoch - offset, so the integration time is shifted from days after
  // base to days after that reference. For example, with base 2451545, tref 2451000 and t = 10,
  // gsthry gets 555. Any status other than ok ends the run. Only the first three of the six values
  // per satellite, the positions, are copied into rho.
  const GstState& g = gst_state();
  const double tref = g.epoch - g.offset;
  double out[4][6];
  if (gsthry(t + (base - tref), 0, out) != GstStatus::ok)
    errabt("derivs_f", "Galilean-satellite theory not initialised.");
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 3; ++i) rho[j][i] = out[j][i];
}

// Nongravitational law and jets with the settings of this integration.
int nongrav_model(const double r[3], const double v[3], const ForceSettings& fs, bool law_on,
                  bool jet1_on, bool jet2_on, bool want_partials, unsigned wanted, NongravTerms& out) {
  // Every law, jet and angle setting is copied field by field into the model's own parameter
  // record, and the three switches come from the caller rather than from fs.
  NongravParams p;
  p.law = NongravLaw{fs.r0, fs.aln, fs.nm, fs.nn, fs.nk};
  p.a1 = fs.a1;
  p.a2 = fs.a2;
  p.a3 = fs.a3;
  p.dt = fs.dt;
  p.aj1 = fs.aj1;
  p.aj2 = fs.aj2;
  p.alf = fs.alf;
  p.del = fs.del;
  p.et1 = fs.et1;
  p.et2 = fs.et2;
  p.dth = fs.dth;
  p.law_on = law_on;
  p.jet1_on = jet1_on;
  p.jet2_on = jet2_on;
  NongravPartials part;
  // A partials record is passed only when partials are wanted. On a nonzero status, or when no
  // partials are wanted, out keeps its default zero matrices and only acc is filled.
  const int st = nongrav_accel(r, v, p, out.acc, want_partials ? &part : nullptr, wanted);
  if (st != 0 || !want_partials) return st;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      out.pos[i][j] = part.pos[i][j];
      out.vel[i][j] = part.vel[i][j];
    }
  out.vel_on = part.vel_on;
  // The copy loop below relies on both sides having the same number of parameter rows, so the
  // build fails if the two counts ever differ.
  static_assert(kNgCount == kDerivsNgParams);
  for (int k = 0; k < kNgCount; ++k)
    for (int i = 0; i < 3; ++i) out.param[k][i] = part.param[k][i];
  return 0;
}

// Yarkovsky acceleration and its LGK and RHO partials.
int yarkovsky_model(const double r[3], const double v[3], double lgk, double rho, bool want_lgk,
                    bool want_rho, double a[3], double part_lgk[3], double part_rho[3],
                    std::string& message) {
  // On failure the model's message is fetched and the status is returned with no partials. On
  // success, yarko_part is called only when a partial is asked for, and null is passed for each
  // partial not wanted.
  int st = 0;
  yarko_accel(r, v, lgk, rho, false, want_lgk, want_rho, a, st);
  if (st != 0) {
    message = yarko_message();
    return st;
  }
  if (want_lgk || want_rho) yarko_part(nullptr, want_lgk ? part_lgk : nullptr, want_rho ? part_rho : nullptr, nullptr);
  return 0;
}

// The three model entries are filled first, then the set is passed to close_approach_hooks before
// it is returned.
ForceHooks default_hooks() {
  ForceHooks h;
  h.galilean = galilean_theory;
  h.nongrav = nongrav_model;
  h.yarko = yarkovsky_model;
  close_approach_hooks(h);
  return h;
}

// s is the one state record shared by derivs_ini, derivs_f and the accessors below. hooks holds
// the default models from static initialisation until derivs_set_hooks replaces them.
DerivsState s;
ForceHooks hooks = default_hooks();

// 2 GM_SUN, au^3/day^2, as the relativity coefficient K1 uses it.
constexpr double kTwoGmSun = 0.0005918244165711823;
// 1/GM_SUN, day^2/au^3.
constexpr double kInvGmSun = 3379.3806811609434;
// Radiation pressure at 1 au per unit area-to-mass ratio, au/day^2 per m^2/kg.
constexpr double kRadPressure = 2.3e-7;

// Galilean masses used with JGSEP: Jupiter alone, Io, Europa, Ganymede,
// Callisto, km^3/s^2.
constexpr double kGmJupiterAlone = 126686534.0;
constexpr double kGmGalilean[4] = {5959.91, 3202.74, 9887.83, 7179.29};

// Only trailing spaces are removed. An empty or all-space string gives an empty string.
std::string trimmed(const std::string& t) {
  std::size_t e = t.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : t.substr(0, e + 1);
}

// Positions of every perturber at (t, base): heliocentric au, and the
// indirect term per unit mass.
void evaluate_bodies(double t, double base) {
  // The cache key is stored before the look-ups, and derivs_f compares it to skip a repeat
  // evaluation at the same time and base.
  s.t_body = t;
  s.base_body = base;
  ++s.body_evals;
  pl_pstatb(t, base, s.codes, s.pv);
  const double* sun = s.pv[0];
  if (s.nplanets == 10) {
    // Earth from the barycentre and the geocentric Moon; the Moon barycentric.
    for (int i = 0; i < 3; ++i) {
      s.pv[3][i] -= s.pv[10][i] / s.emrat1;
      s.pv[10][i] += s.pv[3][i];
    }
  }
  // The Sun's state is subtracted and the result divided by s.au (km per au), giving heliocentric
  // au for bodies 1..nplanets.
  for (int b = 1; b <= s.nplanets; ++b)
    for (int i = 0; i < 3; ++i) s.pos[b][i] = (s.pv[b][i] - sun[i]) / s.au;
  if (s.sb_used) {
    // sbhpv states are already heliocentric, so they are only scaled. Each body has six values,
    // and only the first three, the position, are kept, and only for bodies with a request code.
    sbhpv(t, base, s.sb_codes, s.sb_pv);
    for (int k = 0; k < kMaxSmallBodies; ++k) {
      if (s.sb_codes[k] <= 0) continue;
      for (int i = 0; i < 3; ++i) s.pos[15 + k][i] = s.sb_pv[6 * k + i] / s.au;
    }
  }
  // This must follow the planet conversion. Slot 5 then holds the Jupiter-system barycentre, and
  // subtracting the mass-weighted satellite offsets moves it to Jupiter itself before the
  // satellites are placed relative to Jupiter.
  if (s.jgsep) {
    hooks.galilean(t, base, s.rho);
    // From the Jupiter-system barycentre to the planet, then the satellites.
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 3; ++i) s.pos[5][i] -= s.gal_w[j] * s.rho[j][i];
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 3; ++i) s.pos[11 + j][i] = s.pos[5][i] + s.rho[j][i];
  }
  // Indirect terms are computed only for bodies in the perturber list, each as p/|p|^3 of its
  // heliocentric position.
  for (int k = 0; k < s.nbody; ++k) {
    const int b = s.body[k];
    const double* p = s.pos[b];
    const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    const double r3 = r2 * std::sqrt(r2);
    for (int i = 0; i < 3; ++i) s.ind[b][i] = p[i] / r3;
  }
}

// Parameter columns of the list whose partials the model adds, in order:
// A1..DTH, LGK, RHO, small-body, planet and Galilean masses.
void build_param_columns(const FitParams& fp) {
  // add keeps columns 2..ncol_var and stops after 22 entries. It does not remove duplicates.
  s.npcol = 0;
  auto add = [](int col) {
    if (col >= 2 && col <= s.ncol_var && s.npcol < 22) s.pcol[s.npcol++] = col;
  };
  for (int i = 0; i < kDerivsNgParams; ++i) {
    const ParRecord& r = fp.rec[static_cast<std::size_t>(i)];
    // ng_col is recorded even when the law and jets are off, because derivs_f uses it to build the
    // wanted mask. The column is added only when the law or a jet is on.
    s.ng_col[i] = r.in_fit ? r.column : 0;
    if (s.ng_col[i] > 0 && (s.law_or_jets)) add(s.ng_col[i]);
  }
  // The LGK and RHO columns are always recorded but are added only while Yarkovsky is on.
  s.lgk_col = fp[ParCode::LGK].in_fit ? fp[ParCode::LGK].column : 0;
  s.rho_col = fp[ParCode::RHO].in_fit ? fp[ParCode::RHO].column : 0;
  if (force_settings().yarko) {
    if (s.lgk_col > 0) add(s.lgk_col);
    if (s.rho_col > 0) add(s.rho_col);
  }
  // Mass columns are added whether or not their body is a perturber. The range check inside add is
  // the only filter.
  for (const MassParam& m : fp.sb_mass) add(m.column);
  for (const MassParam& m : fp.pl_mass) add(m.column);
  for (const MassParam& m : fp.gs_mass) add(m.column);
}

void first_call() {
  const ForceSettings& fs = force_settings();
  const FitParams& fp = fit_params();
  const ConstantsMod& cm = constants_mod();
  static const char* const kGmNames[9] = {"GM1", "GM2", "GMB", "GM4", "GM5",
                                          "GM6", "GM7", "GM8", "GM9"};
  for (double& g : s.gm_base) g = 0;
  for (int& c : s.mass_col) c = 0;
  // Slots 1..9 take the ephemeris constants in planet order. Slot 3 is the Earth-Moon barycentre
  // value GMB.
  for (int b = 1; b <= 9; ++b) s.gm_base[b] = pl_pecon(kGmNames[b - 1]);
  // EMSEP splits GMB into the Moon's share GMB/emrat1 and the Earth's share GMB/(1/emrat + 1). For
  // emrat = 81 these are GMB/82 and 81·GMB/82, which add up to GMB.
  if (!fs.emsep) {
    s.nplanets = 9;
  } else {
    s.nplanets = 10;
    s.gm_base[10] = s.gm_base[3] / cm.emrat1;
    s.gm_base[3] = s.gm_base[3] / (1.0 / cm.emrat + 1.0);
  }
  s.nbody = 0;
  // The close-approach list always begins with bodies 1..10. Without EMSEP, entry 10 is set to -1
  // so that the search skips it.
  s.nca = 10;
  for (int b = 1; b <= s.nplanets; ++b) s.body[s.nbody++] = b;
  for (int b = 1; b <= 10; ++b) s.ca_body[b - 1] = b;
  if (s.nplanets == 9) s.ca_body[9] = -1;
  // Planet mass parameters outside 1..nplanets get no column.
  for (const MassParam& m : fp.pl_mass)
    if (m.body >= 1 && m.body <= s.nplanets) s.mass_col[m.body] = m.column;
  s.jgsep = fs.jgsep;
  if (fs.jgsep) {
    if (hooks.galilean == nullptr)
      errabt("derivs_ini", "Galilean-satellite theory not available.");
    // Jupiter's value is replaced by the planet alone, and the satellites get their own values.
    // Each weight is a satellite's share of the system total, and evaluate_bodies uses these
    // weights to move from the barycentre to Jupiter.
    s.gm_base[5] = kGmJupiterAlone * cm.gm_km_to_au;
    double sum = s.gm_base[5];
    for (int j = 0; j < 4; ++j) {
      s.gm_base[11 + j] = kGmGalilean[j] * cm.gm_km_to_au;
      sum += s.gm_base[11 + j];
    }
    for (int j = 0; j < 4; ++j) s.gal_w[j] = s.gm_base[11 + j] / sum;
    for (int j = 0; j < 4; ++j) {
      s.body[s.nbody++] = 11 + j;
      s.ca_body[s.nca++] = 11 + j;
    }
    for (const MassParam& m : fp.gs_mass)
      if (m.body >= 1 && m.body <= 4) s.mass_col[10 + m.body] = m.column;
  }
  s.sb_used = false;
  for (int k = 0; k < kMaxSmallBodies; ++k) s.sb_codes[k] = 0;
  bool any_flag = false;
  for (int f : fs.sb_flags) any_flag = any_flag || f != 0;
  // GM is taken from the file for every body in it, but only flagged bodies become perturbers and
  // close-approach bodies.
  if (any_flag) {
    const int nsb = sbsize();
    if (nsb > kMaxSmallBodies) errabt("derivs_ini", "Too many small bodies in SB ephemeris.");
    double gm_file[kMaxSmallBodies] = {};
    sbcon("GM", 0, gm_file);
    for (int k = 0; k < nsb; ++k) {
      s.gm_base[15 + k] = gm_file[k] * cm.gm_km_to_au;
      if (fs.sb_flags[static_cast<std::size_t>(k)] == 0) continue;
      s.sb_codes[k] = 1;
      s.body[s.nbody++] = 15 + k;
      s.ca_body[s.nca++] = 15 + k;
      s.sb_used = true;
    }
    for (const MassParam& m : fp.sb_mass)
      if (m.body >= 1 && m.body <= nsb) s.mass_col[14 + m.body] = m.column;
  }
  // This runs even when no flag is set, so any estimated small-body mass without a matching
  // selected body ends the run.
  for (const MassParam& m : fp.sb_mass) {
    if (m.body < 1 || m.body > kMaxSmallBodies || s.sb_codes[m.body - 1] == 0)
      errabt("derivs_ini", "Estimated SB masses must be included in force model.");
  }
  // Planet and satellite overrides count when positive. Small-body values count only above
  // kMassGivenAbove.
  s.mass_override = false;
  for (double g : fs.pl_mass) s.mass_override = s.mass_override || g > 0;
  for (double g : fs.gs_mass) s.mass_override = s.mass_override || g > 0;
  for (double g : fs.sb_mass) s.mass_override = s.mass_override || g > kMassGivenAbove;
  // The coefficients feed the Sun term in derivs_f. With beta = gamma = 1, k1 = 4·GM_SUN/c² and k3
  // = 4/c².
  if (fs.relativity) {
    const double beta = pl_pecon("BETA");
    const double gamma = pl_pecon("GAMMA");
    const double c2 = cm.clight * cm.clight;
    s.k1 = (beta + gamma) * kTwoGmSun / c2;
    s.k2 = gamma / c2;
    s.k3 = (2.0 + 2.0 * gamma) / c2;
  } else {
    s.k1 = s.k2 = s.k3 = 0;
  }
  // Later calls to derivs_ini skip this set-up until derivs_reset sets first again.
  s.first = false;
}

}  // namespace

void derivs_set_hooks(const ForceHooks& h) { hooks = h; }
ForceHooks derivs_default_hooks() { return default_hooks(); }
const ForceHooks& derivs_hooks() { return hooks; }
const DerivsState& derivs_state() { return s; }
DerivsState& derivs_state_mut() { return s; }
// Only the state is reset. The installed hooks stay.
void derivs_reset() { s = DerivsState{}; }

void derivs_ini(double base_epoch, int n, bool forward) {
  ForceSettings& fs = force_settings();
  const FitParams& fp = fit_params();
  const ConstantsMod& cm = constants_mod();
  s.n = n;
  s.base_epoch = base_epoch;
  s.forward = forward;
  s.ncol_list = fp.n_col;
  // A lone orbit (n = 1) has one column. Otherwise the lower of the two counts is used: n_col 9
  // with n 7 gives 7.
  s.ncol_var = n > 1 ? std::min(fp.n_col, n) : 1;
  s.two_body = fs.two_body;
  s.au = cm.au;
  s.emrat1 = cm.emrat1;
  s.emrat_inv1 = 1.0 / cm.emrat + 1.0;
  // Two-body runs leave before first_call and before any body list or mass set-up. derivs_f then
  // skips every perturbation because it tests two_body.
  if (fs.two_body) {
    s.law_on = s.jet1_on = s.jet2_on = s.jets_on = s.law_and_jets = s.law_or_jets = false;
    fs.jupobl = false;
    s.s = 1;
    s.k1 = s.k2 = s.k3 = 0;
    s.npcol = 0;
    return;
  }
  if (fp.n_col > kDerivsMaxParamColumns) errabt("derivs_ini", "n_col > max_n_col.");
  // Slots 0..9 are always requested. The Moon's slot 10 is requested only with EMSEP.
  for (int b = 0; b <= 10; ++b) s.codes[b] = 1;
  if (!fs.emsep) s.codes[10] = 0;
  if (s.first) first_call();
  // Radiation pressure scales the Sun's attraction by s. AMRAT 0 keeps the exact value 1.
  s.s = fs.amrat == 0 ? 1.0 : 1.0 - fs.amrat * kRadPressure * kInvGmSun;
  // Masses: the values of the first call, then the overrides.
  for (int b = 0; b < kDerivsBodies; ++b) s.gm[b] = s.gm_base[b];
  // Planet overrides apply from 0 upward. Satellite overrides apply only with JGSEP, and
  // small-body overrides only when small bodies perturb.
  if (s.mass_override) {
    for (int i = 0; i < 10; ++i)
      if (fs.pl_mass[static_cast<std::size_t>(i)] >= 0) s.gm[i + 1] = fs.pl_mass[static_cast<std::size_t>(i)];
    if (s.jgsep)
      for (int i = 0; i < 4; ++i)
        if (fs.gs_mass[static_cast<std::size_t>(i)] >= 0) s.gm[11 + i] = fs.gs_mass[static_cast<std::size_t>(i)];
    if (s.sb_used)
      for (int k = 0; k < kMaxSmallBodies; ++k)
        if (fs.sb_mass[static_cast<std::size_t>(k)] > kMassGivenAbove) s.gm[15 + k] = fs.sb_mass[static_cast<std::size_t>(k)];
  }
  for (const MassParam& m : fp.sb_mass)
    if (m.body >= 1 && m.body <= kMaxSmallBodies && s.gm[14 + m.body] == 0)
      errabt("derivs_ini",
             "Cannot estimate mass of small body with zero mass. (Mass appears in denominator.)");
  // The law is on when any coefficient is nonzero or any of A1..A3 is in the fit. Each jet follows
  // the same rule.
  auto listed = [&](ParCode c) { return fp[c].in_fit; };
  s.law_on = fs.a1 != 0 || fs.a2 != 0 || fs.a3 != 0 || listed(ParCode::A1) ||
             listed(ParCode::A2) || listed(ParCode::A3);
  s.jet1_on = fs.aj1 != 0 || listed(ParCode::AJ1);
  s.jet2_on = fs.aj2 != 0 || listed(ParCode::AJ2);
  s.jets_on = s.jet1_on || s.jet2_on;
  s.law_and_jets = s.law_on && s.jets_on;
  s.law_or_jets = s.law_on || s.jets_on;
  if (s.law_or_jets) {
    s.nknn = fs.nk * fs.nn;
    if (hooks.nongrav == nullptr)
      errabt("derivs_ini", "Nongravitational and jet model not available.");
  }
  // Columns are rebuilt on every start because ncol_var and the switches can change between
  // integrations.
  build_param_columns(fp);
  // The close-approach context is optional: an empty capini is skipped.
  if (hooks.capini != nullptr) hooks.capini(base_epoch, s.emrat1, s.emrat_inv1, s.jgsep, s.gal_w);
}

void derivs_f(std::span<const double> tspecs, std::span<const double> y, std::span<double> f,
              std::span<const int> kord) {
  ++s.evals;
  // With q == 2 and n > 1, the orbit block is skipped and the partial columns reuse m, v, v_on and
  // dadp from the last full evaluation.
  const int q = kord[0];
  const int n = s.n;
  const bool partials = q > 1 && n > 1;
  ForceSettings& fs = force_settings();
  if (!(q == 2 && n > 1)) {
    const double t = tspecs[0];
    // y interleaves the components of each column as x, vx, y, vy, z, vz.
    const double r[3] = {y[0], y[2], y[4]};
    const double v[3] = {y[1], y[3], y[5]};
    const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    const double rr = std::sqrt(r2);
    const double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const double rv = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
    double p[3] = {0, 0, 0};
    // Only the dadp rows of listed columns are cleared. s.v is not cleared, since it is read only
    // when v_on is set.
    if (partials) {
      for (auto& row : s.m)
        for (double& e : row) e = 0;
      s.v_on = false;
      for (int k = 0; k < s.npcol; ++k)
        for (double& e : s.dadp[s.pcol[k]]) e = 0;
    }
    if (s.nbody > 0 && !s.two_body) {
      // The bodies are evaluated again only when the time or the base differs from the cached key.
      if (t != s.t_body || s.base_epoch != s.base_body) evaluate_bodies(t, s.base_epoch);
      // Perturbers in list order: direct and indirect attraction.
      for (int k = 0; k < s.nbody; ++k) {
        const int b = s.body[k];
        const double gm = s.gm[b];
        // u is the direct pull toward b minus the indirect term. It is both the acceleration per
        // unit GM and the partial of the acceleration with respect to b's mass.
        const double d[3] = {r[0] - s.pos[b][0], r[1] - s.pos[b][1], r[2] - s.pos[b][2]};
        const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const double dd = std::sqrt(d2);
        s.dist[b] = dd;
        const double d3 = d2 * dd;
        double u[3];  // acceleration per unit mass of b
        for (int i = 0; i < 3; ++i) {
          u[i] = -(d[i] / d3 + s.ind[b][i]);
          p[i] += gm * u[i];
        }
        if (partials) {
          // This is the gradient of -gm·d/|d|³: gm(3·d·dᵀ/|d|⁵ - I/|d|³), summed into m.
          const double g3 = gm / d3;
          const double g5 = 3.0 * g3 / d2;
          for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) s.m[i][j] += g5 * d[i] * d[j];
            s.m[i][i] -= g3;
          }
          const int col = s.mass_col[b];
          if (col >= 2 && col <= s.ncol_var)
            for (int i = 0; i < 3; ++i) s.dadp[col][i] = u[i];
        }
      }
    }
    if (fs.yarko && !s.two_body) {
      const bool want_lgk = partials && s.lgk_col > 0;
      const bool want_rho = partials && s.rho_col > 0;
      double a[3] = {0, 0, 0}, plgk[3] = {0, 0, 0}, prho[3] = {0, 0, 0};
      std::string message;
      // A missing hook is treated as failure status 1 with its own message.
      const int st = hooks.yarko == nullptr
                         ? 1
                         : hooks.yarko(r, v, fs.lgk, fs.rho, want_lgk, want_rho, a, plgk, prho, message);
      if (hooks.yarko == nullptr) message = "Yarkovsky model not available.";
      // On failure this call adds no Yarkovsky term, and clearing fs.yarko stops every later call
      // from trying again.
      if (st == 0) {
        for (int i = 0; i < 3; ++i) p[i] += a[i];
        if (want_lgk && s.lgk_col <= s.ncol_var)
          for (int i = 0; i < 3; ++i) s.dadp[s.lgk_col][i] = plgk[i];
        if (want_rho && s.rho_col <= s.ncol_var)
          for (int i = 0; i < 3; ++i) s.dadp[s.rho_col][i] = prho[i];
      } else {
        errmsg("derivs_f: Encountered error in yarko_accel:");
        errmsg(trimmed(message));
        errmsg("*** WARNING: Yarkovsky acceleration has been turned off!");
        fs.yarko = false;
      }
    }
    if (s.law_or_jets) {
      NongravTerms ng;
      unsigned wanted = 0;
      // Bit i asks for row i only when its column lies in 2..ncol_var, the same range add uses.
      if (partials)
        for (int i = 0; i < kDerivsNgParams; ++i)
          if (s.ng_col[i] >= 2 && s.ng_col[i] <= s.ncol_var) wanted |= 1u << i;
      const int st = hooks.nongrav(r, v, fs, s.law_on, s.jet1_on, s.jet2_on, partials, wanted, ng);
      if (st != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "MRADV Error  %d", st);
        errabt("derivs_mod (derivs_f)", text);
      }
      for (int i = 0; i < 3; ++i) p[i] += ng.acc[i];
      if (partials) {
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            s.m[i][j] += ng.pos[i][j];
            // s.v is assigned rather than added because only this model gives velocity partials.
            s.v[i][j] = ng.vel[i][j];
          }
        s.v_on = ng.vel_on;
        for (int i = 0; i < kDerivsNgParams; ++i)
          if (wanted & (1u << i))
            for (int j = 0; j < 3; ++j) s.dadp[s.ng_col[i]][j] = ng.param[i][j];
      }
    }
    // The Sun: point mass with radiation pressure and the relativistic term.
    const double mu_r3 = kGmSun / (r2 * rr);
    // The Sun's acceleration is mu/r³ times ((k1/r - k2·v² - s)·r + k3·(r·v)·v). With relativity
    // off it reduces to -s·mu·r/r³.
    const double cr = s.k1 / rr - s.k2 * v2 - s.s;
    const double cv = s.k3 * rv;
    for (int i = 0; i < 3; ++i) f[static_cast<std::size_t>(i)] = mu_r3 * (cr * r[i] + cv * v[i]) + p[i];
    if (partials) {
      // The Sun's position gradient is taken from the s·mu/r³ point-mass part alone.
      const double sm = s.s * mu_r3;
      const double sm3 = 3.0 * sm / r2;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) s.m[i][j] += sm3 * r[i] * r[j];
        s.m[i][i] -= sm;
      }
    }
  }
  if (!partials) return;
  // Variational equations of the partial columns.
  for (int c = 2; c <= s.ncol_var; ++c) {
    // Column c starts at 6(c-1) in y and at 3(c-1) in f. For c = 3 these are 12 and 6.
    const std::size_t yo = static_cast<std::size_t>(6 * (c - 1));
    const std::size_t fo = static_cast<std::size_t>(3 * (c - 1));
    // Each partial column's acceleration is m times its position part, plus v times its velocity
    // part when v_on is set.
    const double x0 = y[yo], x1 = y[yo + 2], x2 = y[yo + 4];
    for (int i = 0; i < 3; ++i)
      f[fo + static_cast<std::size_t>(i)] = s.m[i][0] * x0 + s.m[i][1] * x1 + s.m[i][2] * x2;
    if (s.v_on) {
      const double w0 = y[yo + 1], w1 = y[yo + 3], w2 = y[yo + 5];
      for (int i = 0; i < 3; ++i)
        f[fo + static_cast<std::size_t>(i)] += s.v[i][0] * w0 + s.v[i][1] * w1 + s.v[i][2] * w2;
    }
  }
  // Columns integrated beyond the list's count carry no parameter: zero.
  for (std::size_t i = static_cast<std::size_t>(3 * s.ncol_var); i < static_cast<std::size_t>(3 * n); ++i) f[i] = 0;
  // The parameter terms are added last. The loops above assign rather than add, so adding any
  // earlier would be overwritten.
  for (int k = 0; k < s.npcol; ++k) {
    const int c = s.pcol[k];
    const std::size_t fo = static_cast<std::size_t>(3 * (c - 1));
    for (int i = 0; i < 3; ++i) f[fo + static_cast<std::size_t>(i)] += s.dadp[c][i];
  }
}
