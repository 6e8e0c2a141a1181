// od_ini.cpp - fit set-up: keywords, observation selection, the
// per-observation arrays, a-priori information, the fit epoch and release.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "eop.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "estpar_mod.hpp"
#include "filenames.hpp"
#include "fit_params.hpp"
#include "fk4fk5.hpp"
#include "obs_mod.hpp"
#include "obscode_mod.hpp"
#include "observables.hpp"
#include "od_impl.hpp"
#include "radar.hpp"
#include "sri_util.hpp"
#include "station.hpp"
#include "textfmt.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

// The single module state. od_filter and the other od_*.cpp files reach it through od_state_rw.
OdState s;

constexpr double kTwoPi = 6.283185307179586;

// Strips trailing blanks only; leading blanks stay.
std::string trimmed(std::string_view t) {
  std::size_t n = t.size();
  while (n > 0 && t[n - 1] == ' ') --n;
  return std::string(t.substr(0, n));
}

void out_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

// Both cases mean deleted. ACCEPT_ALL in od_ini clears only the upper-case flag.
bool deleted(char flag) { return flag == 'D' || flag == 'd'; }

// Allocate the per-observation arrays for n observations and n_par parameters.
void allocate(int n, int n_par, int n_sri) {
  const auto un = std::size_t(n);
  s.obs_index.assign(un, 0);
  s.optical.assign(un, 0);
  s.reject.assign(un, ' ');
  s.obs_type.assign(un, ' ');
  s.obs_code.assign(un, "   ");
  s.obs_code_trx.assign(un, "   ");
  s.bounce_pt.assign(un, ' ');
  s.time_ut.assign(un, 0.0);
  s.time_et.assign(un, 0.0);
  s.et_minus_ut.assign(un, 0.0);
  s.x_rec = Matrix(n, 3);
  s.x_rec_ssb = Matrix(n, 6);
  s.x_earth_ssb = Matrix(n, 6);
  s.ra.assign(un, 0.0);
  s.dec.assign(un, 0.0);
  s.cos_dec.assign(un, 0.0);
  s.ra_sig.assign(un, 0.0);
  s.dec_sig.assign(un, 0.0);
  s.ra_wgt.assign(un, 0.0);
  s.dec_wgt.assign(un, 0.0);
  s.rec_coords = Matrix(n, 3);
  s.trx_coords = Matrix(n, 3);
  s.freq.assign(un, 0.0);
  s.ert_delay.assign(un, 0.0);
  s.x_obj = Matrix(n, 6);
  s.rho.assign(un, 0.0);
  s.ra_res.assign(un, 0.0);
  s.dec_res.assign(un, 0.0);
  s.ra_partial = Matrix(n, n_par);
  s.dec_partial = Matrix(n, n_par);
  s.rss_res.assign(un, 0.0);
  s.ra_res_pred.assign(un, 0.0);
  s.dec_res_pred.assign(un, 0.0);
  s.ra_res_diff.assign(un, 0.0);
  s.dec_res_diff.assign(un, 0.0);
  s.src_matrix2.assign(std::size_t(n_sri), 0.0);
  s.rot_constr = Matrix(n_par, n_par);
}

// release - each array back to empty, its memory given back.
template <class... A>
void release(A&... a) {
  ((a = A{}), ...);
}

// Also sets n_fit_obs to 0, so loops over observations see no entries.
void release_arrays() {
  release(s.obs_index, s.optical, s.reject, s.obs_type, s.obs_code, s.obs_code_trx, s.bounce_pt,
          s.time_ut, s.time_et, s.et_minus_ut, s.x_rec, s.x_rec_ssb, s.x_earth_ssb, s.ra, s.dec,
          s.cos_dec, s.ra_sig, s.dec_sig, s.ra_wgt, s.dec_wgt, s.rec_coords, s.trx_coords,
          s.freq, s.ert_delay, s.x_obj, s.rho, s.ra_res, s.dec_res, s.ra_partial, s.dec_partial,
          s.rss_res, s.ra_res_pred, s.dec_res_pred, s.ra_res_diff, s.dec_res_diff,
          s.src_matrix2, s.rot_constr);
  s.n_fit_obs = 0;
}

// First and last (in fit order) observations that are not deleted, as JED.
void arc_ends() {
  for (int i = 0; i < s.n_fit_obs; ++i)
    if (!deleted(s.reject[std::size_t(i)])) {
      s.obs_time_first = s.jed_ref + s.time_ut[std::size_t(i)];
      break;
    }
  for (int i = s.n_fit_obs - 1; i >= 0; --i)
    if (!deleted(s.reject[std::size_t(i)])) {
      s.obs_time_last = s.jed_ref + s.time_ut[std::size_t(i)];
      break;
    }
}

// Read the simulated-observation keywords into the tables (step 6).
void read_simulated() {
  s.n_sim = 0;
  s.sim_time.clear();
  s.sim_code.clear();
  s.sim_sig.clear();
  bool use = false;
  const bool use_given = vlrdl("USE_SIM_OBS", use);
  // Unused slots keep -9e99, and the count stops at the first slot below -8e99. A gap in the list
  // therefore ends it.
  std::vector<double> times(kOdMaxSimObs, -9e99);
  const bool times_given = vlrdt("SIM_OBS_TIME", s.jed_ref, std::span<double>(times));
  s.use_sim_obs = use;
  // Times given with an explicit USE_SIM_OBS=F leave the tables empty and simulation off.
  if (times_given && use_given && !use) {
    errmsg("*** WARNING: SIM_OBS_TIMEs found in VARLIST, but USE_SIM_OBS=F.");
    return;
  }
  if (!times_given) return;
  // Times given without USE_SIM_OBS=F turn simulation on. With no times given, use_sim_obs keeps
  // the keyword's value but n_sim stays 0.
  s.use_sim_obs = true;
  int n = 0;
  while (n < kOdMaxSimObs && times[std::size_t(n)] >= -8e99) ++n;
  if (n >= kOdMaxSimObs)
    errmsg("*** WARNING: Reached maximum number of simulated observations! Some may have been "
           "ignored!");
  // Entries not given in the keywords default to code "500" and sigma 1.0.
  std::vector<std::string> codes(kOdMaxSimObs, "500");
  std::vector<double> sigs(kOdMaxSimObs, 1.0);
  vlrdc("SIM_OBS_CODE", std::span<std::string>(codes), 3);
  vlrdd("SIM_OBS_SIGS", std::span<double>(sigs));
  // Sort the three tables together by decreasing time (ties keep their order).
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // select places each simulated entry before the first store record whose time is at or below its
  // own. The decreasing order is what place_sim_until consumes.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return times[std::size_t(a)] > times[std::size_t(b)]; });
  for (int k : order) {
    s.sim_time.push_back(times[std::size_t(k)]);
    s.sim_code.push_back(codes[std::size_t(k)]);
    s.sim_sig.push_back(sigs[std::size_t(k)]);
  }
  s.n_sim = n;
}

// Step 5: RADB given, or derived from H when a radar record reflects at the
// surface. Returns false with status set on failure.
bool find_radb(int& status) {
  double radb = 0;
  // An explicit RADB is used as given, with no check of the records.
  if (vlrdd("RADB", radb)) {
    s.radb = radb;
    return true;
  }
  s.radb = 0;
  const int n = num_obs(s.slot);
  bool needed = false;
  // The scan stops at the first record with bounce point 'P'. A status of 1 marks an optical
  // record and is skipped, while any other nonzero status fails.
  for (int k = 1; k <= n && !needed; ++k) {
    char bounce = ' ';
    int st = 0;
    ObsGet g;
    g.bounce_pt = &bounce;
    obs_get(k, st, s.slot, g);
    if (st == 1) continue;  // optical record: no bounce point
    if (st != 0) {
      od_fail(status, kOdIniStationIni, "od_ini", trimmed(obs_message()));
      return false;
    }
    needed = bounce == 'P';
  }
  if (!needed) return true;
  double h = 0;
  if (!vlrdd("H", h)) {
    od_fail(status, kOdIniNoRadb, "od_ini",
            "RADB is needed, but unavailable. Add H or RADB to VARLIST.");
    return false;
  }
  // A body of albedo 0.125.
  s.radb = 664.5 * 2.82842712474619 * std::pow(10.0, -0.2 * h);
  Rec r;
  r.a("*** WARNING: Computed RADB=").f(10, 6, s.radb).a(" km based on H=").f(5, 2, h);
  r.a(" and ALBEDO=").f(6, 4, 0.125);
  errmsg(r.str());
  return true;
}

// Step 7: the fit order of store records (> 0) and simulated ones (< 0).
bool select(double eph_start, double eph_stop, std::vector<int>& sel, int& status) {
  const int n = num_obs(s.slot);
  const double start = eph_start - s.jed_ref, stop = eph_stop - s.jed_ref;
  int next_sim = 0;
  // Simulated entries outside OBS_START..OBS_STOP are consumed but not placed. They are not tested
  // against the ephemeris span. With sims at 10 and 4 and records at 8 and 2, the order is sim 10,
  // record 8, sim 4, record 2.
  auto place_sim_until = [&](double t, bool all) {
    while (next_sim < s.n_sim && (all || s.sim_time[std::size_t(next_sim)] >= t)) {
      const double ts = s.sim_time[std::size_t(next_sim)];
      if (ts >= s.obs_start && ts <= s.obs_stop) sel.push_back(-(next_sim + 1));
      ++next_sim;
    }
  };
  s.n_no_position = 0;
  s.n_off_ephemeris = 0;
  for (int k = 1; k <= n; ++k) {
    char reject = ' ', type = ' ';
    double t = 0;
    ObsText<3> code;
    ObsText<19> time_text;
    std::string file;
    int line = 0;
    int st = 0;
    ObsGet g;
    g.reject = &reject;
    g.obs_type = &type;
    g.time_utc = &t;
    g.obs_code = &code;
    g.time_string = &time_text;
    g.file_name = &file;
    g.file_line = &line;
    obs_get(k, st, s.slot, g);
    if (st != 0) {
      od_fail(status, kOdIniSelect, "od_ini", trimmed(obs_message()));
      return false;
    }
    // Records flagged '#' or outside the observation window are dropped silently and counted
    // nowhere.
    if (reject == '#' || t < s.obs_start || t > s.obs_stop) continue;
    if (t < start || t > stop) {
      errmsg("Ignoring observation not on ephemeris.");
      out_line(free_line("eph_start = ", eph_start, "eph_stop = ", eph_stop,
                         "obs_epoch = ", s.jed_ref + t));
      // Which observation: its own time text, its code and where it was read.
      std::string at;
      if (line > 0) at = " (line " + std::to_string(line) + " of file '" + file + "')";
      errmsg("*** WARNING: Skipping observation " + std::to_string(k) + at + ": time " +
             std::string(time_text.trimmed()) + " UTC at observatory code '" + std::string(code.view()) +
             "' is not on the ephemeris.");
      ++s.n_off_ephemeris;
      continue;
    }
    // An ordinary optical record is placed by its code; a code whose table
    // entry has blank coordinates (a space telescope) gives no place to
    // observe from. Radar, roving and satellite records carry their own.
    const bool own_place = type == 'R' || type == 'P' || type == 'V' || type == 'S';
    // Only a known code (index > 0) without a position is skipped here. An unknown code passes on
    // to the fill step.
    const int idx = own_place ? 0 : obscode_index(code.view());
    if (idx > 0 && !obscode_state().table[std::size_t(idx - 1)].has_position) {
      errmsg("*** WARNING: Skipping observation " + std::to_string(k) + ": observatory code '" +
             std::string(code.view()) + "' has no position in the observatory-code table.");
      ++s.n_no_position;
      continue;
    }
    if (s.use_sim_obs) place_sim_until(t, false);
    sel.push_back(k);
  }
  // Simulated entries left after the last store record are appended at the end.
  if (s.use_sim_obs) place_sim_until(0, true);
  return true;
}

// Station state of observation i (optical or simulated): returns the stn_pos status.
int station(std::size_t i, const double coords[3], bool velocity, bool use_eop) {
  double ssb[6] = {}, esb[6] = {}, helio[3] = {};
  int st = 0;
  // The station's barycentric state, the Earth's barycentric state and the heliocentric receiver
  // position are stored in row i. Callers differ on failure: the optical and simulated paths fail
  // on a positive status, the radar path on any nonzero one.
  stn_pos(s.time_ut[i], coords, velocity, use_eop, true, s.time_et[i], s.et_minus_ut[i], ssb,
          esb, helio, st);
  const int ii = int(i);
  for (int k = 0; k < 6; ++k) {
    s.x_rec_ssb(ii, k) = ssb[k];
    s.x_earth_ssb(ii, k) = esb[k];
  }
  for (int k = 0; k < 3; ++k) s.x_rec(ii, k) = helio[k];
  return st;
}

void set_weights_optical(std::size_t i) {
  // cos_dec holds cos(dec) scaled to arcseconds, and the sigmas divide it. At dec = 0 with sigma
  // 0.5, ra_wgt is 2 * kArcsecPerRad.
  s.cos_dec[i] = std::cos(s.dec[i]) * kArcsecPerRad;
  s.ra_wgt[i] = s.cos_dec[i] / s.ra_sig[i];
  s.dec_wgt[i] = kArcsecPerRad / s.dec_sig[i];
}

// Step 9 for a simulated observation.
bool fill_simulated(std::size_t i, int& status) {
  // Simulated entries are stored in sel as -(m+1), so -1 is table entry 0.
  const auto m = std::size_t(-s.obs_index[i] - 1);
  s.obs_type[i] = '+';
  s.optical[i] = 1;
  s.reject[i] = ' ';
  s.obs_code[i] = s.sim_code[m];
  s.time_ut[i] = s.sim_time[m];
  s.ra_sig[i] = s.dec_sig[i] = s.sim_sig[m];
  // Right ascension and declination are zero placeholders for a simulated observation.
  s.ra[i] = s.dec[i] = 0;
  set_weights_optical(i);
  const int idx = obscode_index(s.sim_code[m]);
  if (idx <= 0) {
    od_fail(status, kOdIniSimCode, "od_ini",
            "Simulated observation " + std::to_string(m + 1) + " has observatory code \"" +
                s.sim_code[m] + "\", which is not in the observatory table.");
    return false;
  }
  const ObservatoryRecord& o = obscode_state().table[std::size_t(idx - 1)];
  if (!o.has_position) {
    od_fail(status, kOdIniSimCode, "od_ini",
            "Simulated observation " + std::to_string(m + 1) + " has observatory code \"" +
                s.sim_code[m] + "\", which has no position in the observatory table.");
    return false;
  }
  const double coords[3] = {o.x, o.y, o.z};
  for (int k = 0; k < 3; ++k) s.rec_coords(int(i), k) = coords[k];
  if (station(i, coords, false, s.opt_use_eop) > 0) {
    od_fail(status, kOdIniStation, "od_ini", trimmed(station_state().message));
    return false;
  }
  return true;
}

bool fill_radar(std::size_t i, int k, int& status) {
  s.optical[i] = 0;
  ObsText<3> code, trx;
  double observable = 0, freq = 0, sigma = 0;
  int st = 0;
  ObsGet g;
  g.reject = &s.reject[i];
  g.obs_type = &s.obs_type[i];
  g.obs_code = &code;
  g.time_utc = &s.time_ut[i];
  g.obs_code_trx = &trx;
  g.bounce_pt = &s.bounce_pt[i];
  g.observable = &observable;
  g.freq = &freq;
  g.sigma = &sigma;
  obs_get(k, st, s.slot, g);
  if (st != 0) {
    od_fail(status, kOdIniRadar, "od_ini", trimmed(obs_message()));
    return false;
  }
  s.obs_code[i] = std::string(code.view());
  s.obs_code_trx[i] = std::string(trx.view());
  s.ra[i] = observable;
  s.freq[i] = freq;
  s.ra_sig[i] = sigma;
  // For radar records cos_dec holds a scale for the observable rather than a cosine: the constant
  // for type 'R', 1 otherwise. ra_wgt is derived from it as for optical records.
  s.cos_dec[i] = s.obs_type[i] == 'R' ? 86400000000.0 : 1.0;
  s.ra_wgt[i] = s.cos_dec[i] / s.ra_sig[i];
  double rec[3] = {}, tx[3] = {};
  obs_get_coords(k, rec, st, s.slot, tx);
  if (st != 0) {
    od_fail(status, kOdIniRadarCoords, "od_ini", trimmed(obs_message()));
    return false;
  }
  for (int c = 0; c < 3; ++c) {
    s.rec_coords(int(i), c) = rec[c];
    s.trx_coords(int(i), c) = tx[c];
  }
  // Radar stations always take velocity and EOP, and any nonzero status fails.
  if (station(i, rec, true, true) != 0) {
    od_fail(status, kOdIniRadarStation, "od_ini", trimmed(station_state().message));
    return false;
  }
  return true;
}

bool fill_optical(std::size_t i, int k, int& status) {
  s.optical[i] = 1;
  ObsText<3> code;
  char frame = ' ';
  int st = 0;
  ObsGet g;
  g.reject = &s.reject[i];
  g.obs_type = &s.obs_type[i];
  g.obs_code = &code;
  g.time_utc = &s.time_ut[i];
  g.frame = &frame;
  g.ra = &s.ra[i];
  g.dec = &s.dec[i];
  g.ra_sigma = &s.ra_sig[i];
  g.dec_sigma = &s.dec_sig[i];
  const bool satellite = s.obs_type[i] == 'S';
  // ert_delay is requested only for satellite records.
  if (satellite) g.ert_delay = &s.ert_delay[i];
  obs_get(k, st, s.slot, g);
  if (st != 0) {
    od_fail(status, kOdIniOptical, "od_ini", trimmed(obs_message()));
    return false;
  }
  s.obs_code[i] = std::string(code.view());
  // Weights from the declination as read, before any frame conversion.
  set_weights_optical(i);
  double coords[3] = {};
  obs_get_coords(k, coords, st, s.slot);
  if (st != 0) {
    od_fail(status, kOdIniOpticalCoords, "od_ini", trimmed(obs_message()));
    return false;
  }
  for (int c = 0; c < 3; ++c) s.rec_coords(int(i), c) = coords[c];
  if (station(i, coords, false, s.opt_use_eop) > 0) {
    od_fail(status, kOdIniStation, "od_ini", trimmed(station_state().message));
    return false;
  }
  if (satellite) {
    // The satellite's coordinates are geocentric: add the heliocentric Earth.
    double e[6] = {};
    earth(s.time_et[i], s.jed_ref, e);
    // Overwrites the heliocentric position that station stored for this row.
    for (int c = 0; c < 3; ++c) s.x_rec(int(i), c) = e[c] + coords[c];
  }
  if (frame == 'b') errabt("od_ini", "found observation with frame 'b'.");
  const double t = s.jed_ref + s.time_et[i];
  // A J2000 fit converts 'B' records. A B1950 fit converts blank and 'J' records. Right ascension
  // is brought back into [0, 2pi) when negative.
  if (s.j2000_flag && frame == 'B') {
    obstj2(t, s.ra[i], s.dec[i], s.ra[i], s.dec[i]);
    if (s.ra[i] < 0) s.ra[i] += kTwoPi;
  } else if (!s.j2000_flag && (frame == ' ' || frame == 'J')) {
    obst50(t, s.ra[i], s.dec[i], s.ra[i], s.dec[i]);
    if (s.ra[i] < 0) s.ra[i] += kTwoPi;
  }
  return true;
}

// Step 13: a-priori information from the sigmas of the parameter table or
// from APR_SRIFILE.
bool apriori(int& status) {
  vlrdl("APR_SRI", s.apr_sri);
  vlrdl("APR_TEMPLATE", s.apr_template);
  vlrdl("SAV_SRI", s.sav_sri);
  const EstparState& ep = estpar_state();
  const FitParams& fp = fit_params();
  const int n_par = fp.n_par;
  bool any_sigma = false;
  for (double sg : ep.apr_sigs) any_sigma = any_sigma || sg > 0;
  // A-priori information is on when APR_SRI is set or any parameter has a positive sigma. The
  // sigmas take precedence over the file.
  s.apriori_flag = s.apr_sri || any_sigma;
  if (!s.apriori_flag) return true;
  try {
    s.apriori_sri.assign(std::size_t(fp.n_sri), 0.0);
  } catch (const std::bad_alloc&) {
    od_fail(status, kOdIniAprAlloc, "od_ini", "Memory allocation error.");
    return false;
  }
  const std::vector<std::string>& names = ep.estpar_name;
  if (s.apr_template) {
    const int unit = get_unit();
    bnfopn(unit, "", "", "", "apr_template", "UNKNOWN", "FORMATTED");
    // The template is written from the freshly zeroed matrix, before any sigma is applied.
    wrsri(unit, s.apriori_sri, n_par, names);
    errmsg("APR_TEMPLATE file has been generated.");
  }
  auto z_at = [&](int j) -> double& { return s.apriori_sri[vsmat_index(j, n_par)]; };
  if (any_sigma) {
    for (int j = 0; j < n_par && j < int(ep.apr_sigs.size()); ++j) {
      const double sg = ep.apr_sigs[std::size_t(j)];
      // Zero, negative and NaN sigmas all skip the parameter, leaving its row zero.
      if (!(sg > 0)) continue;
      const double r = 1.0 / sg;
      const double v = ep.apr_vals[std::size_t(j)];
      s.apriori_sri[vsmat_index(j, j)] = r;
      // A missing value keeps its marker; the first filter step resolves it.
      z_at(j) = v > -8e99 ? r * v : v;
    }
    if (s.print) {
      prtutm(s.apriori_sri, n_par, names, "A priori SRI Matrix");
      std::vector<double> z(static_cast<std::size_t>(n_par));
      for (int j = 0; j < n_par; ++j) z[std::size_t(j)] = z_at(j);
      prtrow(z, n_par, names, "A priori RHS");
    }
    return true;
  }
  if (!s.apr_sri) errabt("od_ini", "This was not supposed to happen!");
  const int unit = get_unit();
  bnfopn(unit, "APR_SRIFILE", "APR_SRIFILE", "", "sri", "READONLY", "FORMATTED");
  int n = 0;
  std::vector<std::string> file_names;
  std::string why;
  const std::string file = unit_name(unit);
  const SriFileStatus rs = rdapr(unit, s.apriori_sri, n, file_names, why);
  if (rs == SriFileStatus::bad_count) {
    // A parameter count that the fit's array cannot hold is a file for
    // another parameter set, like a count that fits but differs.
    od_fail(status, kOdIniAprNames, "od_ini",
            "A priori SRI matrix uses different parameter set.\n " + file + ": " + why);
    return false;
  }
  if (rs != SriFileStatus::ok) {
    od_fail(status, kOdIniAprRead, "od_ini", "A priori SRI file could not be read: " + why);
    return false;
  }
  std::vector<double> z(static_cast<std::size_t>(n_par));
  const int nn = std::min(n, n_par);
  auto print_rhs = [&]() {
    for (int j = 0; j < nn; ++j) z[std::size_t(j)] = z_at(j);
    prtrow(z, nn, file_names, "A priori RHS");
  };
  prtutm(s.apriori_sri, nn, file_names, "A priori Sqrt Information Matrix");
  print_rhs();
  // The values of the file are not used: the first filter step puts the
  // starting values in their place.
  for (int j = 0; j <= n_par; ++j) s.apriori_sri[vsmat_index(j, n_par)] = -9e99;
  print_rhs();
  // A file with a different count or any name mismatch is refused, after its contents have been
  // printed.
  bool same = n == n_par;
  for (int j = 0; same && j < n_par; ++j)
    same = sri_name_equal(file_names[std::size_t(j)], names[std::size_t(j)]);
  if (!same) {
    od_fail(status, kOdIniAprNames, "od_ini",
            "A priori SRI matrix uses different parameter set.");
    return false;
  }
  return true;
}

}  // namespace

OdState& od_state_rw() { return s; }
const OdState& od_state() { return s; }
void od_reset() { s = OdState{}; }

void od_blank_msg() { s.msg.assign(256, ' '); }

// The message is cut or blank-padded to exactly 256 characters; od_msg strips the padding.
void od_fail(int& status, int code, std::string_view routine, std::string_view sentence) {
  status = code;
  std::string m(routine);
  m += " error (" + std::to_string(code) + "): ";
  m += sentence;
  if (m.size() > 256) m.resize(256);
  m.resize(256, ' ');
  s.msg = m;
}

std::string_view od_msg() {
  std::string_view v = s.msg;
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

void od_def() {
  vldef("OBS_START:t OBS_STOP:t ACCEPT_ALL:l");
  vldef("OPT_USE_EOP:l S0:f CLN:f TCL:t RADB:f");
  vldef("APR_SRI:l APR_SRIFILE:c SAV_SRI:l SRIFILE:c APR_TEMPLATE:l");
  vldef("USE_SIM_OBS:l");
  vldef("SIM_OBS_TIME(1000):t SIM_OBS_SIGS(1000):f SIM_OBS_CODE(1000):c");
  vldef("H:f");
}

void od_ini(bool j2000_flag, double eph_start, double eph_stop, double jed_ref, bool print,
            double& radb, int& status, int slot) {
  status = 0;
  od_blank_msg();
  // A second call without od_clear fails and leaves the existing state untouched.
  if (s.od_init_flag) {
    od_fail(status, kOdIniAlready, "od_ini", "The od_mod has already been initialized.");
    return;
  }
  s.slot = slot;
  s.jed_ref = jed_ref;
  s.j2000_flag = j2000_flag;
  s.print = print;
  s.eph_start = eph_start - jed_ref;
  s.eph_stop = eph_stop - jed_ref;

  // Radial-parameter model and the observation window.
  s.s0 = 0;
  // Defaults are set before each keyword read, so an absent keyword keeps them.
  s.cln = 2.0;
  s.tcl = -9.9e9;
  vlrdd("S0", s.s0);
  vlrdd("CLN", s.cln);
  vlrdt("TCL", jed_ref, s.tcl);
  radclm(s.s0, s.cln, s.tcl, fit_params()[ParCode::S0].in_fit);
  s.obs_start = -9e9;
  s.obs_stop = 9e9;
  s.opt_use_eop = true;
  vlrdt("OBS_START", jed_ref, s.obs_start);
  vlrdt("OBS_STOP", jed_ref, s.obs_stop);
  vlrdl("OPT_USE_EOP", s.opt_use_eop);

  // Station machinery, once per process.
  if (trimmed(eop_state().eoplbl).empty()) {
    int st = 0;
    stn_pos_ini(j2000_flag, jed_ref, st);
    if (st != 0) {
      od_fail(status, kOdIniStationIni, "od_ini", trimmed(station_state().message));
      return;
    }
    Rec r;
    r.a("0EOP File Label: ").a(trimmed(eop_state().eoplbl)).nl();
    r.a(" EOP Creation Date: ").a(trimmed(eop_state().eoptim));
    out_line(r.str());
  }

  // RADB is settled before rdrini, which takes it. The simulated tables are read before select,
  // which places their entries.
  if (!find_radb(status)) return;
  radb = s.radb;
  rdrini(jed_ref, s.radb);

  read_simulated();

  std::vector<int> sel;
  if (!select(eph_start, eph_stop, sel, status)) return;

  const FitParams& fp = fit_params();
  s.n_fit_obs = int(sel.size());
  try {
    allocate(s.n_fit_obs, fp.n_par, fp.n_sri);
  } catch (const std::bad_alloc&) {
    // Frees whatever was assigned before the failure and sets n_fit_obs to 0.
    release_arrays();
    od_fail(status, kOdIniAlloc, "od_ini", "Memory allocation error.");
    return;
  }
  for (std::size_t i = 0; i < sel.size(); ++i) {
    s.obs_index[i] = sel[i];
    bool ok = true;
    if (sel[i] < 0) {
      ok = fill_simulated(i, status);
    } else {
      int st = 0;
      ObsGet g;
      g.obs_type = &s.obs_type[i];
      // Only the type is read first, to choose the radar or optical fill for the record.
      obs_get(sel[i], st, s.slot, g);
      if (st != 0) {
        od_fail(status, kOdIniType, "od_ini", trimmed(obs_message()));
        return;
      }
      const bool radar = s.obs_type[i] == 'R' || s.obs_type[i] == 'P';
      ok = radar ? fill_radar(i, sel[i], status) : fill_optical(i, sel[i], status);
    }
    // A failed fill returns with od_init_flag still false, so od_ini may be called again.
    if (!ok) return;
  }

  // ACCEPT_ALL clears "D" only: "d" stays deleted.
  s.accept_all = false;
  vlrdl("ACCEPT_ALL", s.accept_all);
  if (s.accept_all)
    for (char& f : s.reject)
      if (f == 'D') f = ' ';

  s.obs_time_first = s.obs_time_last = 0;
  arc_ends();

  if (!apriori(status)) return;

  s.od_init_flag = true;
  s.od_solve_flag = s.od_stat_flag = s.pred_flag = s.change_flag = false;
  // Tells od_filter to resolve the a-priori markers on its first call.
  s.apriori_first = true;
}

void od_epoch(double& epoch, int& status) {
  status = 0;
  od_blank_msg();
  if (!s.od_init_flag) {
    od_fail(status, 1, "od_epoch", "od_mod has not been initialized.");
    return;
  }
  double sw = 0, swt = 0;
  for (int i = 0; i < s.n_fit_obs; ++i) {
    const auto u = std::size_t(i);
    // Every optical row counts, simulated ones included. Rejection flags are not consulted.
    if (!s.optical[u]) continue;
    // The weight is 1 / (ra_sig^2 + dec_sig^2). Infinite, NaN and non-positive weights are
    // skipped.
    const double w = 1.0 / (s.ra_sig[u] * s.ra_sig[u] + s.dec_sig[u] * s.dec_sig[u]);
    if (!std::isfinite(w) || !(w > 0)) continue;
    sw += w;
    swt += w * s.time_ut[u];
  }
  if (!(sw > 0)) {
    od_fail(status, 2, "od_epoch",
            "There is no optical observation with a usable weight to set the epoch.");
    return;
  }
  // Nearest whole day, halves away from zero.
  epoch = s.jed_ref + std::round(swt / sw);
}

void od_clear(int& status) {
  status = 0;
  od_blank_msg();
  if (!s.od_init_flag) {
    od_fail(status, 1, "od_clear", "The od_mod has not been initialized yet.");
    return;
  }
  // Only the per-observation arrays are released. The a-priori matrix and the keyword values stay
  // until od_reset.
  release_arrays();
  s.od_init_flag = false;
}
