// od_stat.cpp - residual statistics of the fit: per-class counts, RMS
// values, the normalised RMS that drives convergence, and the residuals
// that the last correction predicts for the next pass.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "fit_params.hpp"
#include "od_impl.hpp"

namespace {

// Sums of one optical class over its used observations.
struct OpticalSums {
  // Number of used observations added to this class; store does nothing while it is zero.
  int n = 0;
  double sn_a = 0, sn_d = 0;      // sum of x / sigma
  double sx2_a = 0, sx2_d = 0;    // sum of x^2
  double chi_a = 0, chi_d = 0;    // sum of x^2 / sigma^2
  double sw_a = 0, sw_d = 0;      // sum of 1 / sigma^2
  void add(double xa, double sa, double xd, double sd) {
    ++n;
    sn_a += xa / sa;
    sn_d += xd / sd;
    sx2_a += xa * xa;
    sx2_d += xd * xd;
    chi_a += xa * xa / (sa * sa);
    chi_d += xd * xd / (sd * sd);
    sw_a += 1.0 / (sa * sa);
    sw_d += 1.0 / (sd * sd);
  }
  // The class statistics; a class without used observations keeps the old ones.
  void store(OdClassStats& c) const {
    if (n == 0) return;
    const double dn = n;
    c.mean_norm = {sn_a / dn, sn_d / dn, 0};
    // The third value is the length of the mean vector: means of 3 and 4 give 5.
    c.mean_norm[2] = std::sqrt(c.mean_norm[0] * c.mean_norm[0] + c.mean_norm[1] * c.mean_norm[1]);
    // The combined value pools both coordinates as 2n values.
    c.rms = {std::sqrt(sx2_a / dn), std::sqrt(sx2_d / dn), std::sqrt((sx2_a + sx2_d) / (2 * dn))};
    // Weighted by 1/sigma^2; when every sigma is equal these reduce to the plain rms values.
    c.wrms = {std::sqrt(chi_a / sw_a), std::sqrt(chi_d / sw_d),
              std::sqrt((chi_a + chi_d) / (sw_a + sw_d))};
    // With every residual at twice its sigma, each nrms comes out as 2.
    c.nrms = {std::sqrt(chi_a / dn), std::sqrt(chi_d / dn), std::sqrt((chi_a + chi_d) / (2 * dn))};
  }
};

}  // namespace

void od_statistics(std::span<const double> corrections, double& rms, double& max_change,
                   bool& change, int& status) {
  status = 0;
  od_blank_msg();
  OdState& s = od_state_rw();
  // od_solve sets this flag after a pass and filter that succeed or end rank-deficient; otherwise
  // the residuals are not from a finished solve.
  if (!s.od_solve_flag) {
    od_fail(status, 1, "od_statistics", "od_mod residuals not consistent.");
    return;
  }
  // Counts start from zero on each call, so repeated calls do not add up.
  s.n_ground = s.n_sat = s.n_delay = s.n_doppler = s.n_roving = OdCount{};
  OpticalSums ground, sat;
  double chi_delay = 0, chi_doppler = 0;
  for (int i = 0; i < s.n_fit_obs; ++i) {
    const auto u = std::size_t(i);
    const char type = s.obs_type[u];
    // 'D' or 'd' marks a deleted observation; deleted ones still get rss_res, so they can be
    // judged for reinstatement.
    const bool del = std::toupper(static_cast<unsigned char>(s.reject[u])) == 'D';
    // Delay ('R') and Doppler ('P') keep their single residual and sigma in the RA arrays.
    if (type == 'R' || type == 'P') {
      const double x = s.ra_res[u] / s.ra_sig[u];
      s.rss_res[u] = std::fabs(x);
      OdCount& c = type == 'R' ? s.n_delay : s.n_doppler;
      if (del) {
        ++c.deleted;
      } else {
        ++c.used;
        (type == 'R' ? chi_delay : chi_doppler) += x * x;
      }
      continue;
    }
    const double xa = s.ra_res[u], xd = s.dec_res[u];
    const double sa = s.ra_sig[u], sd = s.dec_sig[u];
    s.rss_res[u] = std::sqrt((xa / sa) * (xa / sa) + (xd / sd) * (xd / sd));
    // Every type other than 'S' counts as ground-based, and 'V' is counted in the roving counts as
    // well.
    OdCount& c = type == 'S' ? s.n_sat : s.n_ground;
    if (del) {
      ++c.deleted;
      if (type == 'V') ++s.n_roving.deleted;
      continue;
    }
    ++c.used;
    if (type == 'V') ++s.n_roving.used;
    (type == 'S' ? sat : ground).add(xa, sa, xd, sd);
  }
  // Radar observations alone cannot give the optical statistics, so at least one used optical
  // observation is required.
  if (ground.n == 0 && sat.n == 0) {
    od_fail(status, 3, "od_statistics", "There are no ground-based optical observations.");
    return;
  }
  ground.store(s.ground);
  sat.store(s.sat);
  const double chi_opt = ground.chi_a + ground.chi_d + sat.chi_a + sat.chi_d;
  const int n_opt = ground.n + sat.n;
  // n_opt is positive after the check above; the 2 counts both coordinates of each optical
  // observation.
  s.nrms_optical = std::sqrt(chi_opt / (2.0 * n_opt));
  // With no used delays the previous nrms_delay is kept.
  if (s.n_delay.used > 0) s.nrms_delay = std::sqrt(chi_delay / s.n_delay.used);
  if (s.n_doppler.used > 0) s.nrms_doppler = std::sqrt(chi_doppler / s.n_doppler.used);
  s.chi2_total = chi_opt + chi_delay + chi_doppler;
  // Optical observations count twice and radar ones once: 10 optical, 4 delays and no Doppler give
  // 24.
  s.nrms_all =
      std::sqrt(s.chi2_total / (2.0 * n_opt + s.n_delay.used + s.n_doppler.used));
  rms = s.nrms_all;

  // Arc ends from the flags as they now stand.
  for (int i = 0; i < s.n_fit_obs; ++i)
    if (std::toupper(static_cast<unsigned char>(s.reject[std::size_t(i)])) != 'D') {
      s.obs_time_first = s.jed_ref + s.time_ut[std::size_t(i)];
      break;
    }
  for (int i = s.n_fit_obs - 1; i >= 0; --i)
    if (std::toupper(static_cast<unsigned char>(s.reject[std::size_t(i)])) != 'D') {
      s.obs_time_last = s.jed_ref + s.time_ut[std::size_t(i)];
      break;
    }

  // How far the residuals of this pass are from what the last correction predicted.
  if (s.pred_flag) {
    s.change_flag = true;
    // Stays at -DBL_MAX if no observation is marked optical.
    double biggest = -DBL_MAX;
    for (int i = 0; i < s.n_fit_obs; ++i) {
      const auto u = std::size_t(i);
      s.ra_res_diff[u] = s.ra_res_pred[u] - s.ra_res[u];
      s.dec_res_diff[u] = s.dec_res_pred[u] - s.dec_res[u];
      if (s.optical[u])
        biggest = std::max(biggest, std::max(std::fabs(s.ra_res_diff[u]), std::fabs(s.dec_res_diff[u])));
    }
    s.max_change = biggest;
    max_change = biggest;
  }
  change = s.change_flag;

  // Residuals expected after this correction, for the next call.
  const int n_solve = std::min<int>(fit_params().n_solve, int(corrections.size()));
  for (int i = 0; i < s.n_fit_obs; ++i) {
    double pa = 0, pd = 0;
    for (int j = 0; j < n_solve; ++j) {
      pa += s.ra_partial(i, j) * corrections[std::size_t(j)];
      pd += s.dec_partial(i, j) * corrections[std::size_t(j)];
    }
    const auto u = std::size_t(i);
    // Predicted residual = current residual minus the linear change from the partials; RA is
    // scaled by cos_dec and Dec is converted from radians to arcseconds.
    s.ra_res_pred[u] = s.ra_res[u] - s.cos_dec[u] * pa;
    s.dec_res_pred[u] = s.dec_res[u] - kArcsecPerRad * pd;
  }
  s.pred_flag = true;
  s.od_stat_flag = true;
}

void od_stat_summ(int& n_optical, int& n_delay, int& n_doppler, std::array<double, 8>& stats,
                  int& status) {
  status = 0;
  od_blank_msg();
  OdState& s = od_state_rw();
  if (!s.od_stat_flag) {
    // Zero corrections make the predicted residuals equal to the current ones and mark the
    // statistics done.
    const std::vector<double> zero(std::size_t(fit_params().n_solve), 0.0);
    double rms = 0, change = 0;
    bool flag = false;
    int st = 0;
    od_statistics(zero, rms, change, flag, st);
    if (st != 0) {
      const std::string m(od_msg());
      od_fail(status, 1, "od_stat_summ", m);
      return;
    }
    od_blank_msg();
  }
  n_optical = s.n_ground.used + s.n_sat.used;
  n_delay = s.n_delay.used;
  n_doppler = s.n_doppler.used;
  // Order: ground RMS in RA, Dec and combined, ground combined weighted RMS, then normalised RMS
  // for optical, delay, Doppler and all; satellite statistics are not included.
  stats = {s.ground.rms[0], s.ground.rms[1], s.ground.rms[2], s.ground.wrms[2],
           s.nrms_optical,  s.nrms_delay,    s.nrms_doppler,  s.nrms_all};
}
