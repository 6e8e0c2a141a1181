// fit_road.cpp - the road of one run of nv_od and nv_od_car.
#include "fit_road.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conic.hpp"
#include "constants.hpp"
#include "constants_mod.hpp"
#include "derived_elements.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "estpar_mod.hpp"
#include "fit_params.hpp"
#include "header.hpp"
#include "integrator.hpp"
#include "mag_mod.hpp"
#include "matvec_util_mod.hpp"
#include "model_setup.hpp"
#include "moid_mod.hpp"
#include "obs_mod.hpp"
#include "od_converge_mod.hpp"
#include "od_mod.hpp"
#include "outfile.hpp"
#include "sri_util.hpp"
#include "test_inp.hpp"
#include "textfmt.hpp"
#include "varlist.hpp"

namespace {

constexpr std::string_view kBanner = "nv_od 1.0";  // header line and caller tag of the early steps
constexpr std::string_view kTag = "nv_od";         // caller tag of the fit and the report
constexpr double kSlopeG = 0.15;                   // slope parameter of the photometry
constexpr double kNoMagnitude = -99.9;             // H when none was estimated

// What the run is doing, and the caller tag of that step: named when
// memory runs out (fit_road_out_of_memory).
struct Step {
  std::string_view tag = kBanner;
  std::string_view what = "starting the run";
};
Step g_step;

void step(std::string_view tag, std::string_view what) { g_step = Step{tag, what}; }

constexpr std::array<std::string_view, 6> kCometaryNames{"EC ", "QR ", "TP ", "OM ", "W  ", "IN "};
constexpr std::array<std::string_view, 6> kCartesianNames{" X ", " Y ", " Z ", "VX ", "VY ", "VZ "};

std::string padded(std::string_view s, std::size_t n) {
  std::string t(s.substr(0, std::min(s.size(), n)));
  t.resize(n, ' ');
  return t;
}

std::string trimmed(std::string_view s) { return trim(s); }

void line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// The fit arrays, allocated together once the parameter list exists.
struct FitArrays {
  std::vector<double> initial_elements, elements, final_corr, total_corr;  // n_solve
  std::vector<double> pv, initial_pv;                                     // n_solve (Cartesian fit)
  std::vector<double> sigma;                                              // n_par
  std::vector<double> x;                                                  // 6 x n_col
  std::vector<double> src_matrix, cov_matrix, corr_matrix;               // n_sri
};

void allocate(FitKind kind, FitArrays& a) {
  const FitParams& fp = fit_params();
  const auto n_solve = std::size_t(fp.n_solve), n_par = std::size_t(fp.n_par);
  const auto n_sri = std::size_t(fp.n_par + 1) * std::size_t(fp.n_par + 2) / 2;
  try {
    a.initial_elements.assign(n_solve, 0.0);
    a.elements.assign(n_solve, 0.0);
    a.final_corr.assign(n_solve, 0.0);
    a.total_corr.assign(n_solve, 0.0);
    a.sigma.assign(n_par, 0.0);
    a.x.assign(6 * std::size_t(fp.n_col), 0.0);
    a.src_matrix.assign(n_sri, 0.0);
    a.cov_matrix.assign(n_sri, 0.0);
    a.corr_matrix.assign(n_sri, 0.0);
    if (kind == FitKind::cartesian) {
      a.pv.assign(n_solve, 0.0);
      a.initial_pv.assign(n_solve, 0.0);
    }
  } catch (const std::bad_alloc&) {
    errabt(kTag, " Memory allocation failure.");
  }
}

// Observation stage: slot 2 holds "test.obs"; the observations the fit can
// use are copied to slot 1, which is sorted and written to "test.obs.out".
void observation_stage(double jed_ref) {
  int status = 0;
  step(kBanner, "reading test.obs");
  obs_set_max_files(2);
  obs_ini("test.obs", status, 2, jed_ref);
  if (status != 0) errabt(kBanner, obs_message());
  line(" Database has been loaded.");

  int count = 0, n_radar = 0, n_located = 0;
  const int n = num_obs(2);
  for (int i = 1; i <= n; ++i) {
    char reject = ' ', type = ' ';
    ObsText<3> code;
    ObsText<19> time_text;
    double time = 0;
    ObsGet head;
    head.reject = &reject;
    head.obs_type = &type;
    head.obs_code = &code;
    head.time_utc = &time;
    head.time_string = &time_text;
    std::string file;
    int file_line = 0;
    head.file_name = &file;
    head.file_line = &file_line;
    obs_get(i, status, 2, head);
    if (status != 0) errabt(kBanner, obs_message());
    // A skipped record is named on the line after the warning (its time,
    // code and line of the file) and counted in the report.
    const auto skipped = [&] {
      std::string at;
      if (file_line > 0) at = " (line " + std::to_string(file_line) + " of file '" + file + "')";
      errmsg("Skipped observation " + std::to_string(i) + at + ": time " + std::string(time_text.trimmed()) +
             " UTC at observatory code '" + std::string(code.view()) + "'.");
    };
    if (type == 'R' || type == 'P') {
      errmsg("WARNING: Skipping radar observations for now.");
      skipped();
      ++n_radar;
      continue;
    }
    if (type == 'V' || type == 'S') {
      errmsg("WARNING: Skipping ROV/SAT observation for now.");
      skipped();
      ++n_located;
      continue;
    }
    double ra = 0, dec = 0, ra_sig = 0, dec_sig = 0;
    char frame = ' ', mag_reject = ' ';
    ObsText<5> ra_sig_text, dec_sig_text;
    ObsText<7> magnitude;
    ObsText<3> mag_sig_text;
    ObsGet opt;
    opt.frame = &frame;
    opt.ra = &ra;
    opt.dec = &dec;
    opt.ra_sigma = &ra_sig;
    opt.ra_sigma_text = &ra_sig_text;
    opt.dec_sigma = &dec_sig;
    opt.dec_sigma_text = &dec_sig_text;
    opt.mag_reject = &mag_reject;
    opt.magnitude = &magnitude;
    opt.mag_sigma_text = &mag_sig_text;
    obs_get(i, status, 2, opt);
    if (status != 0) errabt(kBanner, obs_message());

    int no = 0;
    obs_load(reject, type, code.view(), time, no, status, ra, ra_sig, dec, dec_sig, 1, jed_ref);
    if (status != 0) errabt(kBanner, obs_message());
    if (no != ++count) errabt(kBanner, "Bad observation counting somewhere.");

    // The frame and the sigma texts as the file has them: a B1950 record
    // stays B1950, and a blank sigma (legal with "#") stays blank.
    ObsPut keep;
    keep.frame = frame;
    keep.ra_sigma_text = ra_sig_text.view();
    keep.dec_sigma_text = dec_sig_text.view();
    keep.file_name = file;  // the fit names a record by its line of "test.obs"
    keep.file_line = file_line;
    std::string mag_text;
    if (!magnitude.blank()) {
      // (1X,F5.0,A1) read, (1X,F5.2,A1) written back.
      double m = 0;
      if (read_real(field(magnitude.view(), 2, 6), 0, m) != ReadStatus::ok)
        errabt(kBanner, "Bad magnitude field '" + std::string(magnitude.view()) + "'.");
      const std::string two_decimals = put_fixed(5, 2, m);
      // A value that two decimals do not fit is refused as the file has it.
      if (overflowed(two_decimals))
        errabt(kBanner, "Magnitude field '" + std::string(magnitude.view()) +
                            "' of the observation of " + std::string(time_text.trimmed()) +
                            " from " + std::string(code.view()) +
                            " in 'test.obs': expecting a value from -9.99 to 99.99.");
      mag_text = " " + two_decimals + magnitude[6];
      keep.magnitude = mag_text;
      keep.mag_reject = mag_reject;
      keep.mag_sigma_text = mag_sig_text.view();
    }
    obs_put(no, status, 1, keep);
    if (status != 0) errabt(kBanner, obs_message());
  }
  const auto count_line = [](int k, std::string_view what) {
    if (k == 0) return;
    Rec r;
    r.a("       (Skipped   ").i(6, k).a(" observations: ").a(what).a(".)");
    line(r.str());
  };
  count_line(n_radar, "radar");
  count_line(n_located, "roving or satellite observer");
  obs_sort(status, 1);
  if (status != 0) errabt(kBanner, obs_message());
  // "test.obs.out" must not be another name of an input: it is written
  // before "test.inp", the ephemerides and the EOP and ET-UT files are read
  // (all noted at the start).
  step(kBanner, "writing test.obs.out");
  const std::string inputs[] = {"test.obs", "test.inp"};
  std::string same;
  if (out_check_inputs("test.obs.out", inputs, same) != OutStatus::ok) errabt(kBanner, same);
  obs_write("test.obs.out", status, 1, "unknown", false);
  if (status != 0) errabt(kBanner, obs_message());
}

// The state of the input elements at the fit epoch: cometary elements
// converted, integrated and (for the cometary fit) converted back.
void to_fit_epoch(FitKind kind, double input_epoch, double fit_epoch, double jed_ref,
                  FitArrays& a) {
  const ConstantsMod& c = constants_mod();
  const bool differ = fit_epoch != input_epoch;
  if (kind == FitKind::cometary && !differ) return;
  const int st = cetpv(a.elements.data(), kGmSun, c.cos_obliquity, c.sin_obliquity, false, a.x.data());
  if (st != 0) errabt(kBanner, trimmed(cetmsg(st)));
  if (differ) {
    const double t0 = input_epoch - jed_ref, t1 = fit_epoch - jed_ref;
    intini(t0, t1, jed_ref, std::span<const double>(a.x.data(), 6), 1, false, false, false);
    double t_end = t0, end_state[6];
    int found = 0;
    intgrt(t1, false, t_end, end_state, found);
    intint(t1, 1, std::span<double>(a.x.data(), 6));
    // The propagation must have reached the fit epoch with a finite state.
    bool finite = std::isfinite(t_end);
    for (int k = 0; k < 6; ++k) finite = finite && std::isfinite(a.x[std::size_t(k)]);
    if (!finite || (t1 - t_end) * (t1 - t0) > 0) {
      errmsg("Propagation from JED " + free_real(input_epoch) + " stopped at JED " +
             free_real(t_end + jed_ref) + " before the fit epoch JED " + free_real(fit_epoch) + ".");
      errabt(kBanner, "Propagation to the fit epoch failed.");
    }
  }
  if (kind == FitKind::cometary) {
    const int pst = pvtce(a.x.data(), kGmSun, c.cos_obliquity, c.sin_obliquity, a.elements.data());
    if (pst != 0) errabt(kBanner, trimmed(pvtmsg(pst)));
  }
}

// The ephemeris entries of the MOID report: this run's files and constants.
MoidEphemeris moid_ephemeris() {
  const ConstantsMod& c = constants_mod();
  MoidEphemeris e;
  e.au_km = c.au;
  e.cos_eps = c.cos_obliquity;
  e.sin_eps = c.sin_obliquity;
  e.pstath = [](double t1, double t2, const int codes[10], double states[60]) {
    double s10[10][6];
    pstath(t1, t2, codes, s10);
    for (int b = 0; b < 10; ++b)
      for (int k = 0; k < 6; ++k) states[6 * b + k] = s10[b][k];
  };
  e.earth = [](double t1, double t2, double pv[6]) { earth(t1, t2, pv); };
  e.sbsize = [] { return sbsize(); };
  e.sbfind = [](std::span<const std::string> names, std::vector<int>& flags) {
    flags.assign(std::size_t(sbsize()), 0);
    sbfind(names, int(names.size()), flags.data());
  };
  e.sbhpv = [](double t1, double t2, const std::vector<int>& codes, std::vector<double>& states) {
    states.assign(6 * codes.size(), 0.0);
    sbhpv(t1, t2, codes.data(), states.data());
  };
  return e;
}

// Data rows the fit can form from the used observations (two for an
// optical observation, one for a radar one), against the parameters it
// solves for: too few is refused before the fit rather than met by every
// later step.
void require_enough_data() {
  int n_o = 0, n_r = 0;
  od_used_counts(n_o, n_r);
  const int n_data = 2 * n_o + n_r, n_solve = fit_params().n_solve;
  if (n_data >= n_solve) return;
  errmsg("Insufficient number of accepted observations for estimation.");
  errabt(kTag, std::to_string(n_o + n_r) + " used observations give " + std::to_string(n_data) +
                   " data; the fit solves for " + std::to_string(n_solve) + " parameters.");
}

std::vector<double> times(std::span<const double> v, std::span<const double> f, std::size_t n) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = v[i] * f[i];
  return out;
}

}  // namespace

int run_fit_road(FitKind kind) {
  const bool cartesian = kind == FitKind::cartesian;
  const double jed_ref = kJedRef;
  const std::string ref_solution(20, ' ');
  const std::string producer = padded("Norvaskel ZELB", 80);

  // Start: every keyword declaration, the inputs, then the header line.
  // Standard output must not be one of the inputs: they are all named before
  // the report's first line is written, so that nothing is appended to one.
  // Nor may it be "test.obs.out", which would take the report's place.
  sysini();
  errini();
  err_memory_handler(fit_road_out_of_memory);
  declare_model_keywords();
  estpar_def();
  od_def();
  od_converge_def();
  note_input("test.obs");
  note_input("test.inp");
  note_model_inputs();
  note_output("test.obs.out");
  stdout_guard([](const std::string& message) { errabt(kBanner, message); });
  hdrlin(kBanner);
  // "test.obs.out" takes its name only when the run has ended well.
  out_hold();

  observation_stage(jed_ref);

  // Parameter list and the names of the six orbital values.
  step(kTag, "setting up the parameter list");
  int status = 0;
  estpar(status);
  if (status != 0) {
    errmsg(trimmed(estpar_msg()));
    errabt(kTag, "Could not initialize estpar_mod.");
  }
  estpar_set_orbit_names(cartesian ? kCartesianNames : kCometaryNames);
  FitArrays a;
  allocate(kind, a);

  // "test.inp": a missing file, a missing keyword or a bad value is as bad
  // as an unreadable record.
  step(kBanner, "reading test.inp");
  TestInp inp;
  std::string what;
  if (read_test_inp("test.inp", InpKeys::fit, inp, what) != kInpOk) {
    errmsg(what);
    errabt(kBanner, "Bogus input file.");
  }
  const double input_epoch = inp.epoch;
  echo_test_inp(input_epoch, inp.elements);
  for (std::size_t k = 0; k < 6; ++k) a.elements[k] = inp.elements[k];
  a.elements[2] -= input_epoch;

  // Ephemerides.
  step(kTag, "opening the ephemerides");
  const std::string object_title = padded("Minor Planet (2004 MN4)", 64);
  vladd("SBPERT= T", 0);
  double eph_start = 0, eph_stop = 0;
  bool quiet = true, j2000_flag = true, asteroid_flag = true;
  std::string pe_id, sb_file_id, equinox_name;
  std::vector<std::string> small_bodies;
  int num_small_bodies = 0;
  OpenEphArgs args;
  args.base_epoch = &jed_ref;
  args.quiet = &quiet;
  args.pe_id = &pe_id;
  args.sb_file_id = &sb_file_id;
  args.equinox_name = &equinox_name;
  args.j2000_flag = &j2000_flag;
  args.num_small_bodies = &num_small_bodies;
  args.small_bodies = &small_bodies;
  args.asteroid_flag = &asteroid_flag;
  open_eph(object_title, eph_start, eph_stop, args, model_links());

  // Fit set-up and epoch.
  step(kTag, "setting up the fit");
  double radb = 0;
  od_ini(j2000_flag, eph_start, eph_stop, jed_ref, false, radb, status);
  if (status != 0) errabt(kTag, od_msg());
  require_enough_data();
  double fit_epoch = 0;
  od_epoch(fit_epoch, status);
  if (status != 0) {
    errmsg(od_msg());
    errabt(kTag, "Could not compute epoch.");
  }
  step(kBanner, "propagating the input elements to the fit epoch");
  to_fit_epoch(kind, input_epoch, fit_epoch, jed_ref, a);

  // Differential corrections.
  step(kTag, "computing the differential corrections");
  line("0****** DIFFERENTIAL CORRECTIONS  *******");
  std::vector<double>& solved = cartesian ? a.pv : a.elements;
  if (cartesian) {
    for (std::size_t k = 0; k < 6; ++k) a.pv[k] = a.x[k];
    Rec r;
    for (std::size_t k = 0; k < 6; ++k) r.e(20, 10, a.pv[k]);
    line("");
    line(" Input Position and Velocity");
    line(r.str());
    a.initial_pv = a.pv;
  } else {
    a.initial_elements = a.elements;
  }
  int conv_status = 0;
  OdConvergeOptions copt;
  if (cartesian) copt.element_type = "CAR";
  od_converge(asteroid_flag, fit_epoch, solved, a.src_matrix, a.final_corr, conv_status, copt);
  if (conv_status == kOdConvRankDeficient) {
    errmsg("*** WARNING: The fit converged, but the data do not determine every parameter: "
           "od_converge status " + std::to_string(conv_status) + ": " +
           trimmed(od_converge_msg()));
  } else if (conv_status != 0) {
    errmsg("*** WARNING: The fit did not converge: od_converge status " +
           std::to_string(conv_status) + ": " + trimmed(od_converge_msg()));
  }
  // A failure in the first iteration leaves no residuals: nothing to report.
  if (!od_state().od_stat_flag)
    errabt(kTag, "The observations cannot be computed from the starting orbit: no residuals to report.");

  // Photometry.
  step(kTag, "estimating the magnitude");
  double h = kNoMagnitude, h_rms = 0;
  if (asteroid_flag) {
    mag_est(kSlopeG, h, h_rms, status);
    if (status > 0) errabt(kTag, mag_message());
    if (status < 0) {
      errmsg(mag_message());
      h = kNoMagnitude;
    }
  } else {
    errmsg("Cannot EST_MAG for comets.");
  }

  // Summary statistics, covariance and correlation.
  step(kTag, "writing the report");
  const FitParams& fp = fit_params();
  const int n_par = fp.n_par, n_solve = fp.n_solve;
  const auto un_par = std::size_t(n_par), un_solve = std::size_t(n_solve);
  int n_o = 0, n_r = 0, n_p = 0;
  std::array<double, 8> stats{};
  od_stat_summ(n_o, n_r, n_p, stats, status);
  if (status != 0) errabt(kTag, od_msg());
  line("1*******  ESTIMATION SUMMARY  *******");
  const EstparState& ep = estpar_state();
  const std::vector<std::string>& names = ep.estpar_name;
  const std::vector<double>& io = ep.io_conversion;
  ri2cov(a.src_matrix, n_par, a.sigma, a.cov_matrix, n_par, 0);
  covtcr(a.cov_matrix, a.sigma, n_par, a.corr_matrix);
  if (vsmat_diagmat_mul(a.cov_matrix, io, "PRE", a.cov_matrix) != 0 ||
      vsmat_diagmat_mul(a.cov_matrix, io, "POST", a.cov_matrix) != 0)
    errabt(kTag, "Failure in vsmat_diagmat_mul.");
  prtutm(a.cov_matrix, n_par, names, "Covariance Matrix:");
  prtutm(a.corr_matrix, n_par, names, "Correlation Matrix:");
  prtrow(times(a.sigma, io, un_par), n_par, names, "Formal Sigmas:");
  prtrow(io, n_par, names, "I/O Conversion:");
  prtrow(times(a.final_corr, io, un_solve), n_solve, names, "Final Correction:");
  const std::vector<double>& start = cartesian ? a.initial_pv : a.initial_elements;
  for (std::size_t k = 0; k < un_solve; ++k) a.total_corr[k] = solved[k] - start[k];
  prtrow(times(a.total_corr, io, un_solve), n_solve, names, "Total Correction:");

  od_prt_sum(status, object_title, ref_solution, producer, pe_id, sb_file_id, &small_bodies,
             num_small_bodies);
  if (status != 0) errabt(kTag, od_msg());

  // Element block: derived elements of an ellipse, sigmas scaled by the fit.
  double ast[4] = {0, 0, 0, 0}, ast_sig[4] = {0, 0, 0, 0};
  int option = 0;
  if (!cartesian) {
    if (a.elements[0] < 1.0) {
      astelt(a.elements, a.src_matrix, n_solve, ast, ast_sig);
    } else {
      ast[0] = 9.9e9;
    }
    option = asteroid_flag && a.elements[0] < 1.0 ? 4 : (ast[0] < 100.0 ? 3 : 0);
  }
  const int n_data = 2 * n_o + n_p + n_r;
  double scale = 1.0;
  if (n_data - n_solve > 0) {
    scale = stats[7] * std::sqrt(double(n_data) / double(n_data - n_solve));
  } else {
    errmsg("*** WARNING: There are no excess observations for LS solution.");
    errmsg("Using scale factor 1.0.");
  }
  for (double& s : a.sigma) s *= scale;
  if (!cartesian)
    for (double& s : ast_sig) s *= scale;
  prtels(equinox_name, ref_solution, fit_epoch, times(solved, io, un_solve), a.sigma, names,
         n_solve, "Post-Fit Std.Dev.", option, ast, ast_sig, constants_mod().gm_km_to_au);

  if (h > -99.0) {
    Rec r;
    r.a("0 Photometry: H =").fk(7, 2, h).a(", H_RMS =").fk(7, 2, h_rms);
    line(r.str());
  }
  if (!cartesian) {
    if (asteroid_flag) {
      double runoff = 0;
      int u = 0;
      const int ust = orbunc(ast[1], a.elements[0], ast_sig[1], a.sigma[2], runoff, u);
      Rec r;
      r.a("0 Uncertainty: U =").i(3, u).a(", Runoff=");
      // No period (an open orbit) or a sigma that is not finite: no runoff.
      // A runoff too wide for F14.2 keeps its value in the same width.
      if (ust == kOrbuncOk)
        r.fk(14, 2, runoff);
      else
        r.a(14, "N/A");
      line(r.str());
    }
    line("0**** MOID REPORT ****");
    moid_rep(fit_epoch, a.elements.data(), small_bodies, num_small_bodies, moid_ephemeris());
  }
  od_prt_res(6, status, equinox_name, true);
  // The run has ended well when the whole report reached standard output:
  // only then does "test.obs.out" replace the file of an earlier run
  // (otherwise syexit says why and the held file goes at exit).
  step(kBanner, "putting test.obs.out in place");
  std::string why;
  if (stdout_check(why) && out_release(why) != OutStatus::ok) errabt(kBanner, why);
  if (conv_status == 0) return 0;
  return conv_status == kOdConvRankDeficient ? kExitUndetermined : kExitNotConverged;
}

void fit_road_out_of_memory() { errabt_memory(g_step.tag, g_step.what); }
