// od_readout.cpp - read-out of the fit in progress, write-back of observed
// values and of residuals, and the sky geometry of an attributable.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fit_params.hpp"
#include "obs_mod.hpp"
#include "od_impl.hpp"
#include "sri_util.hpp"

namespace {

template <typename T, typename U>
void copy_out(std::span<T> out, const std::vector<U>& in) {
  const std::size_t n = std::min(out.size(), in.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = T(in[i]);
}

void copy_out(Matrix* out, const Matrix& in) {
  if (!out) return;
  const int r = std::min(out->rows(), in.rows()), c = std::min(out->cols(), in.cols());
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < r; ++i) (*out)(i, j) = in(i, j);
}

template <typename T, typename U>
void copy_in(std::vector<T>& dst, std::span<const U> src, int n) {
  const std::size_t k = std::min(src.size(), std::size_t(std::max(n, 0)));
  for (std::size_t i = 0; i < k; ++i) dst[i] = T(src[i]);
}

std::string trimmed(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return std::string(t);
}

}  // namespace

void od_get(int& status, const OdGet& out) {
  status = 0;
  od_blank_msg();
  OdState& s = od_state_rw();
  if (!s.od_stat_flag) {
    od_fail(status, 1, "od_get", "od_stat_flag not set.");
    return;
  }
  copy_out(out.obs_index, s.obs_index);
  copy_out(out.reject, s.reject);
  copy_out(out.obs_type, s.obs_type);
  copy_out(out.obs_code, s.obs_code);
  copy_out(out.time_ut, s.time_ut);
  copy_out(out.x_rec, s.x_rec);
  copy_out(out.ra_sig, s.ra_sig);
  copy_out(out.dec_sig, s.dec_sig);
  copy_out(out.x_obj, s.x_obj);
  copy_out(out.ra_res, s.ra_res);
  copy_out(out.dec_res, s.dec_res);
  copy_out(out.ra, s.ra);
  copy_out(out.dec, s.dec);
  copy_out(out.ra_partial, s.ra_partial);
  copy_out(out.dec_partial, s.dec_partial);
  copy_out(out.cos_dec, s.cos_dec);
  copy_out(out.ra_wgt, s.ra_wgt);
  copy_out(out.dec_wgt, s.dec_wgt);
  if (out.src_constrained.empty()) return;

  if (s.n_constr == 0) {
    od_fail(status, 2, "od_get",
            "Cannot compute constrained SRC matrix in the abscence of constraints.");
    return;
  }
  const FitParams& fp = fit_params();
  const int n_par = fp.n_par;
  const std::size_t n_tri = vsmat_size(n_par);
  if (out.src_constrained.size() < n_tri || s.src_matrix2.size() < n_tri) {
    od_fail(status, 3, "od_get",
            "The constrained SRC output holds " + std::to_string(out.src_constrained.size()) +
                " reals; it needs " + std::to_string(n_tri) + ".");
    return;
  }
  // Keep the square-root covariance of the solved rotated parameters; the
  // constrained directions carry no uncertainty.
  std::fill(s.src_matrix2.begin() + std::ptrdiff_t(vsmat_size(s.n_rot_solved)),
            s.src_matrix2.begin() + std::ptrdiff_t(n_tri), 0.0);
  Matrix a(n_par, n_par);
  const int st = vsmat_mat_mul(std::span<const double>(s.src_matrix2).first(n_tri), s.rot_constr,
                               "PRE", a);
  if (st != 0) {
    od_fail(status, st, "od_get", "Error in call to vsmat_mat_mul.");
    return;
  }
  trhhp(n_par, 1, n_par, a.data(), out.src_constrained.first(n_tri));
}

void od_put(const OdPut& in) {
  OdState& s = od_state_rw();
  s.od_solve_flag = s.od_stat_flag = s.pred_flag = s.change_flag = false;
  copy_in(s.reject, in.reject, s.n_fit_obs);
  copy_in(s.ra, in.ra, s.n_fit_obs);
  copy_in(s.dec, in.dec, s.n_fit_obs);
  copy_in(s.cos_dec, in.cos_dec, s.n_fit_obs);
  copy_in(s.ra_wgt, in.ra_wgt, s.n_fit_obs);
}

void od_to_obs(int& status) {
  status = 0;
  od_blank_msg();
  const OdState& s = od_state();
  if (s.use_sim_obs) return;
  if (!s.od_stat_flag) {
    od_fail(status, 1, "od_to_obs", "od_mod statistics not current.");
    return;
  }
  for (int i = 0; i < s.n_fit_obs; ++i) {
    const auto u = std::size_t(i);
    const int k = s.obs_index[u];
    ObsResid r;
    r.rss_resid = s.rss_res[u];
    r.reject = s.reject[u];
    if (s.obs_type[u] == 'R' || s.obs_type[u] == 'P') {
      r.resid = s.ra_res[u];
    } else {
      r.ra_resid = s.ra_res[u];
      r.dec_resid = s.dec_res[u];
    }
    int st = 0;
    put_resid(k, st, s.slot, r);
    if (st != 0) {
      od_fail(status, 2, "od_to_obs", trimmed(obs_message()));
      return;
    }
    if (s.obs_type[u] == 'S') {
      ObsPut p;
      p.ert_delay = s.ert_delay[u];
      obs_put(k, st, s.slot, p);
    }
  }
}

void ang_to_vec(double ra, double dec, double a, double b, std::array<double, 3>& u,
                std::array<double, 3>& w_hat, double& omega) {
  const double ca = std::cos(ra), sa = std::sin(ra), cd = std::cos(dec), sd = std::sin(dec);
  u = {ca * cd, sa * cd, sd};
  const std::array<double, 3> w = {-a * sa - b * ca * sd, a * ca - b * sa * sd, b * cd};
  omega = vec_mag(w);
  // No motion: no direction of motion.
  if (omega > 0)
    w_hat = {w[0] / omega, w[1] / omega, w[2] / omega};
  else
    w_hat = {0, 0, 0};
}
