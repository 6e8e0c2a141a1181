// od_converge_mod.cpp - convergence control of the differential correction.
#include "od_converge_mod.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "errmsg.hpp"
#include "estpar_mod.hpp"
#include "fit_params.hpp"
#include "force_model_settings.hpp"
#include "observables.hpp"
#include "od_mod.hpp"
#include "sri_util.hpp"
#include "textfmt.hpp"
#include "varlist.hpp"

namespace {

// Module state shared by every routine here. Its rms_prev and n_part_step outlive a call of
// od_converge, so the first test of a later call compares against the last RMS of the earlier one
// until od_converge_reset clears them.
OdConvergeState s;

// Degrees per radian. The angular corrections from the solution are per radian, while the cometary
// angles in the solve-for vector are in degrees.
constexpr double kDegPerRad = 57.29577951308232;

void out_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// Only trailing blanks are dropped; leading and embedded blanks stay.
std::string rtrim(std::string_view t) {
  std::size_t n = t.size();
  while (n > 0 && t[n - 1] == ' ') --n;
  return std::string(t.substr(0, n));
}

// The message is kept at exactly 256 characters: longer text is cut, shorter text is padded with
// blanks. For example, "ab" is stored as "ab" followed by 254 blanks; od_converge_msg strips them
// again.
void set_msg(std::string_view text) {
  std::string m(text.substr(0, std::min<std::size_t>(text.size(), 256)));
  m.resize(256, ' ');
  s.msg = m;
}

// Message of a failure of a called routine: status -7 and its text.
void fail_called(int& status, std::string_view called) {
  status = kOdConvFailure;
  set_msg("od_converge error (-7): " + rtrim(called));
}

// Names come from the estimated-parameter list, cut or padded with three-blank names to exactly n
// entries, so the printing routines always get one name per parameter.
std::vector<std::string> param_names(int n) {
  std::vector<std::string> names = estpar_state().estpar_name;
  names.resize(std::size_t(n), "   ");
  return names;
}

// The setting a force-parameter record corrects (nullptr: none here).
double* setting_of(ParCode c) {
  // S0 has no entry here: apply_force_corrections sends it through radclu instead, so it gets the
  // radial model's km-to-au handling.
  ForceSettings& f = force_settings();
  ImpulseSettings& imp = impulse_settings();
  switch (c) {
    case ParCode::A1: return &f.a1;
    case ParCode::A2: return &f.a2;
    case ParCode::A3: return &f.a3;
    case ParCode::DT: return &f.dt;
    case ParCode::AJ1: return &f.aj1;
    case ParCode::AJ2: return &f.aj2;
    case ParCode::ALF: return &f.alf;
    case ParCode::DEL: return &f.del;
    case ParCode::ET1: return &f.et1;
    case ParCode::ET2: return &f.et2;
    case ParCode::DTH: return &f.dth;
    case ParCode::LGK: return &f.lgk;
    case ParCode::RHO: return &f.rho;
    case ParCode::DVX: return &imp.dvx;
    case ParCode::DVY: return &imp.dvy;
    case ParCode::DVZ: return &imp.dvz;
    default: return nullptr;
  }
}

// Add the corrections of estimated force parameters into the force-model
// settings; the solve-for vector takes the new values.
void apply_force_corrections(std::span<double> elements, std::span<const double> corr) {
  // A record is skipped unless it is in the fit and its 1-based index lies in 1..n_solve. Each
  // skipped record leaves both the settings and the vector slot untouched.
  const FitParams& fp = fit_params();
  for (int c = 0; c < int(ParCode::count); ++c) {
    const ParRecord& r = fp.rec[std::size_t(c)];
    if (!r.in_fit || r.index < 1 || r.index > fp.n_solve) continue;
    const auto j = std::size_t(r.index - 1);
    if (ParCode(c) == ParCode::S0) {
      double s0 = 0;
      radclu(corr[j], s0);
      elements[j] = s0;
      continue;
    }
    double* v = setting_of(ParCode(c));
    if (!v) continue;
    *v += corr[j];
    elements[j] = *v;
  }
  // Small-body masses; planet and satellite masses are consider parameters only.
  ForceSettings& f = force_settings();
  for (const MassParam& m : fp.sb_mass) {
    // Mass records use 1-based body and index numbers; a body below 1 or an index outside the
    // solve-for range is skipped.
    if (m.index < 1 || m.index > fp.n_solve || m.body < 1) continue;
    const auto j = std::size_t(m.index - 1);
    double& gm = f.sb_mass[std::size_t(m.body - 1)];
    gm += corr[j];
    elements[j] = gm;
  }
}

// Step 3 of an iteration with VERBOSE: the solution as it stands.
bool verbose_block(std::span<const double> elements, std::span<const double> src_matrix,
                   std::span<const double> corrections, int k, int& status) {
  const FitParams& fp = fit_params();
  const int n = fp.n_par;
  const std::vector<std::string> names = param_names(n);
  out_line("0*************************************************");
  out_line(" ***** BEGIN VERBOSE OUTPUT FROM OD_CONVERGE *****");
  out_line(" *****        (ALL ANGLES IN RADIANS)        *****");
  out_line(" *************************************************");
  Rec r;
  r.a("0Iteration ").i(3, k);
  out_line(r.str());
  std::vector<double> sigma(static_cast<std::size_t>(n)), cov(static_cast<std::size_t>(fp.n_tri)),
      corr(static_cast<std::size_t>(fp.n_tri));
  // Converts the square-root information array into sigmas and packed triangular covariance and
  // correlation matrices, each n_tri long.
  ri2cov(src_matrix, n, sigma, cov, n, n);
  prtutm(cov, n, names, "Covariance Matrix");
  covtcr(cov, sigma, n, corr);
  prtutm(corr, n, names, "Correlation Matrix");
  int st = 0;
  // When the summary print fails, the caller gets status -7 and returns at once. Unlike a solve
  // failure, no undo is attempted.
  od_prt_sum(st, std::nullopt, "");
  if (st != 0) {
    fail_called(status, od_msg());
    return false;
  }
  prtrow(elements, fp.n_solve, names, "Orig. Elems");
  prtrow(corrections, fp.n_solve, names, "Corrections");
  out_line("0*************************************************");
  out_line(" *****  END VERBOSE OUTPUT FROM OD_CONVERGE  *****");
  out_line(" *************************************************");
  return true;
}

// What the correction of the last iteration changed. When the next
// iteration cannot pass the observations (a state that has run away), the
// correction is taken back, so that the call ends on a state whose
// residuals and solution exist.
struct Undo {
  // valid stays false until keep is first called, so nothing is restored when the first iteration
  // of a call fails.
  bool valid = false;
  int iteration = 0;                     // iteration that applied the correction
  std::vector<double> elements, final_corr;
  ForceSettings force;
  ImpulseSettings impulse;
  double radial_s = 0;                   // au
  // Called before the correction is added, so the snapshot is the state the next iteration's
  // failure must return to. The radial offset is saved in au, the form radcls takes back.
  void keep(int k, std::span<const double> el, std::span<const double> fc) {
    valid = true;
    iteration = k;
    elements.assign(el.begin(), el.end());
    final_corr.assign(fc.begin(), fc.end());
    force = force_settings();
    impulse = impulse_settings();
    radial_s = light_state().s;
  }
  // Put the state back and pass the observations again with it: the
  // residuals, statistics and solution are then those of that state.
  void restore(double epoch, std::span<double> el, std::span<double> src_matrix,
               std::span<double> fc, std::string_view element_type) const {
    // Settings and the radial offset are restored before the pass, because od_solve uses them to
    // compute the residuals.
    std::copy(elements.begin(), elements.end(), el.begin());
    std::copy(final_corr.begin(), final_corr.end(), fc.begin());
    force_settings() = force;
    impulse_settings() = impulse;
    radcls(radial_s);
    std::vector<double> corr(el.size(), 0.0);
    double dq = 0, rms = 0, max_change = 0;
    bool change = false;
    int st = 0;
    // A zero correction vector is passed so that only the residuals, statistics and src_matrix are
    // rebuilt for the restored state. A rank-deficient result is accepted as it is in the main
    // loop.
    od_solve(epoch, el, corr, src_matrix, dq, st, false, element_type);
    // If this pass fails as well, the restored values remain but no errmsg line is written.
    if (st != 0 && st != kOdSolveRankDeficient) return;
    od_statistics(corr, rms, max_change, change, st);
    if (st != 0) return;
    errmsg("The correction of iteration " + std::to_string(iteration) +
           " is undone: the observations cannot be computed from the state it gave. The "
           "results are those of the state that iteration started from.");
  }
};

}  // namespace

void od_converge_def() {
  vldef("DQ_CONV1:f DQ_CONV2:f RMS_CONV1:f RMS_CONV2:f");
  vldef("DIV_RATE:f CONV_RATE:f MAX_RMS:f");
  vldef("MAX_ITER:i MAX_NONCONV:i MAX_PART_STEP:i");
}

void od_converge_par(bool verbose) {
  s.verbose = verbose;
  OdConvergeSettings& c = s.set;
  vlrdd("DQ_CONV1", c.dq_conv1);
  vlrdd("DQ_CONV2", c.dq_conv2);
  vlrdd("RMS_CONV1", c.rms_conv1);
  vlrdd("RMS_CONV2", c.rms_conv2);
  vlrdd("DIV_RATE", c.div_rate);
  vlrdd("CONV_RATE", c.conv_rate);
  vlrdd("MAX_RMS", c.max_rms);
  vlrdi("MAX_ITER", c.max_iter);
  vlrdi("MAX_NONCONV", c.max_nonconv);
  vlrdi("MAX_PART_STEP", c.max_part_step);
}

std::string_view od_converge_msg() {
  std::string_view v = s.msg;
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

const OdConvergeState& od_converge_state() { return s; }

void od_converge_reset() { s = OdConvergeState{}; }

// The first branch that matches decides, so a converged iteration never counts as diverging. For
// example, with full_conv false and dq = 0.005 (between 0.0001 and 0.01) the result is partial
// convergence by DQ. Both counts return to 0 only in the progress branch. With rms_prev = 0 any
// positive RMS exceeds div_rate times it, so that iteration counts as diverging; its remark is
// suppressed for k = 1. With max_nonconv = 4, the fifth counted iteration gives status -1 or 1.
OdConvTest od_converge_test(const OdConvergeSettings& set, int k, double dq, double rms,
                            double rms_prev, bool change, bool full_conv, int& n_paralysed,
                            int& n_diverging) {
  OdConvTest t;
  const double d_rms = std::fabs(rms - rms_prev);
  if (dq < set.dq_conv1 || (dq < set.dq_conv2 && !full_conv)) {
    t.converged = true;
    t.remark = dq < set.dq_conv1 ? "Full convergence (DQ)." : "Partial convergence (DQ).";
  } else if (change && (d_rms < set.rms_conv1 || (d_rms < set.rms_conv2 && !full_conv))) {
    t.converged = true;
    t.remark = d_rms < set.rms_conv1 ? "Full convergence (RMS)." : "Partial convergence (RMS).";
  } else if (rms > set.max_rms) {
    t.status = kOdConvRmsBounds;
    t.remark = "RMS out of bounds.";
  } else if (rms > set.div_rate * rms_prev) {
    ++n_diverging;
    if (k >= 2) t.remark = "RMS diverging.";
    if (n_diverging > set.max_nonconv) t.status = kOdConvDiverging;
  } else if (rms > set.conv_rate * rms_prev) {
    ++n_paralysed;
    if (k >= 2) t.remark = "RMS of residuals paralyzed.";
    if (n_paralysed > set.max_nonconv) t.status = kOdConvParalysed;
  } else {
    n_paralysed = 0;
    n_diverging = 0;
    if (dq < set.dq_conv2) t.remark = "Partial convergence.";
  }
  return t;
}

OdPartialStep od_partial_step(bool asteroid, std::span<const double> elements,
                              std::span<const double> corrections) {
  OdPartialStep p;
  const double e = elements[0], q = elements[1];
  const double de = corrections[0], dq = corrections[1];
  if (e > 0 && e + de < 0) {
    p.taken = true;
    p.status = kOdConvNegativeE;
    p.remark = "Negative eccentricity. Too many consecutive partial steps.";
    p.scale = -0.5 * e / de;
  }
  if (q > 0 && q + dq < 0) {
    p.taken = true;
    p.status = kOdConvNegativeQ;
    p.remark = "Negative perihelion. Too many consecutive partial steps.";
    p.scale = std::min(p.scale, -0.5 * q / dq);
  }
  if (asteroid && e < 1 && e + de > 1) {
    p.taken = true;
    p.status = kOdConvHyperbolic;
    p.remark = "Hyperbolic asteroid. Too many consecutive partial steps.";
    p.scale = std::min(p.scale, 0.5 * (1 - e) / de);
  }
  return p;
}

// Elements 3, 4 and 5 are OM, W and IN. A reflected inclination turns both nodes by 180 degrees.
// For example, IN = -10 and OM = 100 become IN = 10 and OM = 280; IN = 190 becomes 170.
void od_normalise_angles(std::span<double> el) {
  double& om = el[3];
  double& w = el[4];
  double& in = el[5];
  auto wrap = [](double& a) {
    // Whole turns first, so that a far-off value needs no long loop.
    if (!std::isfinite(a)) return;
    // fmod keeps the sign of its argument, so a negative remainder is lifted by 360. A tiny
    // negative value can round up to exactly 360, which the next line removes.
    a = std::fmod(a, 360.0);
    if (a < 0) a += 360.0;
    if (a >= 360.0) a -= 360.0;
  };
  wrap(om);
  wrap(w);
  if (in < 0 || in > 180) {
    om = om > 180 ? om - 180 : om + 180;
    w = w > 180 ? w - 180 : w + 180;
    in = in >= 0 ? 360 - in : -in;
  }
}

const std::string& od_converge_heading() {
  // Built once on first use and returned by reference.
  static const std::string h =
      "0 Iter    Norm of     RMS       Delta    Max Res \n"
      "   #    Correction   Resids      RMS      Diff\n"
      "  ----------------------------------------------";
  return h;
}

std::string od_converge_row(int k, double dq, double rms, bool change, double delta_rms,
                            double max_change) {
  // A 256-blank buffer is used so that every field can be placed at a fixed column. place converts
  // the 1-based column to an index and overwrites in place without changing the length.
  std::string row(256, ' ');
  auto place = [&](int col, const std::string& text) { row.replace(std::size_t(col - 1), text.size(), text); };
  place(3, put_int(3, k));
  place(10, put_exp(9, 3, dq, 2));
  std::string r = put_fixed(6, 4, rms);
  // When the fixed format does not fit the value, fmtdp gives an alternative text of the same
  // width.
  if (overflowed(r)) r = fmtdp(rms, false, 6);
  place(22, r);
  if (!change) {
    place(31, "   N/A      N/A");
  } else {
    place(31, put_exp(9, 2, delta_rms, 2, 0, true));
    std::string m = put_fixed(5, 3, max_change);
    if (overflowed(m)) m = fmtdp(max_change, false, 5);
    place(42, m);
  }
  return rtrim(row);
}

void od_converge(bool asteroid_flag, double epoch, std::span<double> elements,
                 std::span<double> src_matrix, std::span<double> final_corr, int& status,
                 const OdConvergeOptions& opt) {
  const FitParams& fp = fit_params();
  const int n_solve = fp.n_solve;
  const bool cel = opt.element_type == "CEL";
  std::vector<double> corr(std::size_t(n_solve), 0.0);
  int n_paralysed = 0, n_diverging = 0;
  Undo undo;
  s.iterations = 0;
  s.rank_deficient = false;
  status = 0;
  // The loop ends only through one of the returns below.
  for (int k = 1;; ++k) {
    set_msg("");
    // The limit is tested before solving, so with MAX_ITER = 10 iterations 1 to 10 run, and the
    // start of an eleventh ends the call with -6.
    if (k > s.set.max_iter) {
      status = kOdConvIterLimit;
      set_msg("Exceeded " + std::to_string(s.set.max_iter) + " iteration steps.");
      return;
    }
    s.iterations = k;

    double dq = 0;
    int st = 0;
    od_solve(epoch, elements, corr, src_matrix, dq, st, false, opt.element_type);
    const bool rank_deficient = st == kOdSolveRankDeficient;
    std::string solve_msg;
    if (rank_deficient) {
      // The solution is usable: the undetermined parameters keep their values.
      solve_msg = std::string(od_msg());
    } else if (st != 0) {
      fail_called(status, od_msg());
      // Undo is valid only from the second iteration of a call, after keep has run in the
      // iteration before.
      if (undo.valid) undo.restore(epoch, elements, src_matrix, final_corr, opt.element_type);
      return;
    }
    s.rank_deficient = rank_deficient;
    double rms = 0, max_change = 0;
    bool change = false;
    od_statistics(corr, rms, max_change, change, st);
    if (st != 0) {
      fail_called(status, od_msg());
      if (undo.valid) undo.restore(epoch, elements, src_matrix, final_corr, opt.element_type);
      return;
    }

    if (s.verbose && !verbose_block(elements, src_matrix, corr, k, status)) return;

    // Clears anything left in status by the verbose block, so the status set below comes only from
    // the tests.
    status = 0;
    const OdConvTest t = od_converge_test(s.set, k, dq, rms, s.rms_prev, change, opt.full_conv,
                                          n_paralysed, n_diverging);
    if (opt.dq_small) *opt.dq_small = dq < s.set.dq_conv1;
    status = t.status;
    std::string remark = t.remark;

    if (!opt.quiet) {
      if (k == 1) out_line(od_converge_heading());
      // The RMS change is taken against rms_prev before it is updated below.
      out_line(od_converge_row(k, dq, rms, change, rms - s.rms_prev, max_change) + "  " + remark);
    }
    if (opt.rms) *opt.rms = rms;
    set_msg(remark);
    // A failed test ends the call before rms_prev is updated and before any correction is applied,
    // so the elements stay those that were just tested.
    if (status != 0) return;
    s.rms_prev = rms;

    auto finish_converged = [&]() {
      status = kOdConvOk;
      if (rank_deficient) {
        status = kOdConvRankDeficient;
        set_msg("od_converge error (3): " + remark + " " + solve_msg);
      }
    };

    // In one-step mode, elements and final_corr are left unchanged.
    if (opt.one_step) {
      if (t.converged)
        finish_converged();
      else
        status = kOdConvNotIterated;
      return;
    }

    double scale = 1.0;
    if (cel) {
      const OdPartialStep p = od_partial_step(asteroid_flag, elements, corr);
      if (p.taken) {
        ++s.n_part_step;
        // The count of partial steps in a row carries over between calls and returns to 0 only
        // after a CEL iteration that needs no partial step.
        if (s.n_part_step > s.set.max_part_step) {
          status = p.status;
          set_msg(p.remark);
          return;
        }
        scale = p.scale;
        errmsg(free_line("Corrections reduced by scale factor = ", scale,
                         " Residual differences for this iteration will be unreliable.")
                   .substr(1));
      } else {
        s.n_part_step = 0;
      }
    }

    // The snapshot is taken before final_corr and elements change, so a later restore gives back
    // both as they were.
    undo.keep(k, elements, final_corr);
    // Every correction scaled alike, force parameters included.
    for (int j = 0; j < n_solve; ++j) final_corr[std::size_t(j)] = scale * corr[std::size_t(j)];
    if (cel) {
      // For CEL, the first three elements are corrected directly and the three angles are
      // converted from radians to degrees. For CAR, the six state components take their
      // corrections unchanged.
      for (int j = 0; j < 3; ++j) elements[std::size_t(j)] += final_corr[std::size_t(j)];
      for (int j = 3; j < 6; ++j) elements[std::size_t(j)] += kDegPerRad * final_corr[std::size_t(j)];
    } else {
      for (int j = 0; j < 6; ++j) elements[std::size_t(j)] += final_corr[std::size_t(j)];
    }
    apply_force_corrections(elements, final_corr);
    if (cel) od_normalise_angles(elements);

    // A converged iteration still applies its correction before returning, so the vector returned
    // is one step past the solution that was tested.
    if (t.converged) {
      finish_converged();
      return;
    }
    if (!opt.iterate) {
      status = kOdConvNotIterated;
      return;
    }
  }
}
