// od_readout.cpp - read-out of the fit in progress, write-back of observed
// values and of residuals, and the sky geometry of an attributable.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "ephemeris.hpp"
#include "fit_params.hpp"
#include "obs_mod.hpp"
#include "od_impl.hpp"
#include "sri_util.hpp"

namespace {

// Copies element by element, converting each value to T, and stops at the shorter of the two
// lengths. An output span shorter than the state array receives only the leading entries, and an
// empty span receives nothing.
template <typename T, typename U>
void copy_out(std::span<T> out, const std::vector<U>& in) {
  const std::size_t n = std::min(out.size(), in.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = T(in[i]);
}

// A null output matrix is skipped. Otherwise only the top-left block that fits both matrices is
// copied, so a 3x3 output taking from a 6x3 state receives the first three rows.
void copy_out(Matrix* out, const Matrix& in) {
  if (!out) return;
  const int r = std::min(out->rows(), in.rows()), c = std::min(out->cols(), in.cols());
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < r; ++i) (*out)(i, j) = in(i, j);
}

// Copies at most n values, and a negative n counts as zero. dst is indexed, not resized, so it
// must already hold that many elements.
template <typename T, typename U>
void copy_in(std::vector<T>& dst, std::span<const U> src, int n) {
  const std::size_t k = std::min(src.size(), std::size_t(std::max(n, 0)));
  for (std::size_t i = 0; i < k; ++i) dst[i] = T(src[i]);
}

// Only trailing blanks are removed; leading blanks stay.
std::string trimmed(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return std::string(t);
}

}  // namespace

// Requires statistics to be current, otherwise it sets status 1 and returns before copying
// anything. Each requested array is copied as far as both lengths allow. The constrained SRC
// matrix is computed only when its output span is non-empty, and it needs constraints (status 2)
// and room for n_tri values in both the output and the state (status 3).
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
  // The count of values that vsmat_size reports for an n_par parameter set. Both the output and
  // the stored matrix are measured against it.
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
  // The zeroing above writes into the shared state, and calling od_get again zeroes the same
  // range. The stored matrix is multiplied by rot_constr in "PRE" mode into the square matrix a. A
  // nonzero status from vsmat_mat_mul is passed on unchanged.
  Matrix a(n_par, n_par);
  const int st = vsmat_mat_mul(std::span<const double>(s.src_matrix2).first(n_tri), s.rot_constr,
                               "PRE", a);
  if (st != 0) {
    od_fail(status, st, "od_get", "Error in call to vsmat_mat_mul.");
    return;
  }
  trhhp(n_par, 1, n_par, a.data(), out.src_constrained.first(n_tri));
}

// Clearing all four flags means od_get and od_to_obs fail until the statistics are recomputed. At
// most n_fit_obs entries of each array are replaced; a shorter input leaves the remaining entries
// as they were.
void od_put(const OdPut& in) {
  OdState& s = od_state_rw();
  s.od_solve_flag = s.od_stat_flag = s.pred_flag = s.change_flag = false;
  copy_in(s.reject, in.reject, s.n_fit_obs);
  copy_in(s.ra, in.ra, s.n_fit_obs);
  copy_in(s.dec, in.dec, s.n_fit_obs);
  copy_in(s.cos_dec, in.cos_dec, s.n_fit_obs);
  copy_in(s.ra_wgt, in.ra_wgt, s.n_fit_obs);
}

// Returns with status 0 and writes nothing when simulated observations are in use. Residuals are
// written back in fit order through obs_index. The first put_resid failure ends the loop with
// status 2 and the observation module's message without its trailing blanks.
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
    // Types 'R' and 'P' carry one residual, held in the RA slot. Every other type stores the RA
    // and Dec residuals separately.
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

// u is the unit vector of (ra, dec). w is the time derivative of u when a is the RA rate times cos
// dec and b is the Dec rate. For example, ra=0, dec=0, a=0.01, b=0 gives u=(1,0,0), w=(0,0.01,0),
// omega=0.01 and w_hat=(0,1,0).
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

namespace {

constexpr double kPi = 3.141592653589793;

// An angle difference brought into [-pi, pi].
double wrap(double d) {
  if (d > kPi) return d - 2 * kPi;
  if (d < -kPi) return d + 2 * kPi;
  return d;
}

// Direction predicted at time dt from the epoch by great-circle motion.
void predict(const std::array<double, 3>& u, const std::array<double, 3>& w, double omega,
             double dt, double& ra, double& dec) {
  // Rotates u toward the unit direction w by omega*dt. The result stays a unit vector as long as u
  // and w are orthonormal, and the clamp keeps rounding from pushing asin out of its domain.
  const double th = dt * omega, c = std::cos(th), sn = std::sin(th);
  const double q[3] = {c * u[0] + sn * w[0], c * u[1] + sn * w[1], c * u[2] + sn * w[2]};
  ra = std::atan2(q[1], q[0]);
  dec = std::asin(std::clamp(q[2], -1.0, 1.0));
}

// An observer nearer the geocentre than this is at the geocentre: the
// difference of two heliocentric positions carries rounding of about
// 1e-16 au, and no station or satellite lies within 15 cm of it. au.
constexpr double kGeocentreAu = 1e-12;

// Angle between the direction u and the observer's geocentric direction
// d_hat; 0 for an observer at the geocentre, who has no zenith (d_hat empty).
double zenith_of(const std::array<double, 3>& u, const std::vector<double>& d_hat) {
  if (d_hat.empty()) return 0.0;
  const double c = u[0] * d_hat[0] + u[1] * d_hat[1] + u[2] * d_hat[2];
  return std::acos(std::clamp(c, -1.0, 1.0));
}

}  // namespace

// Requires initialization (status 1). It uses every observation whose reject flag is not 'D' in
// either case. The epoch is the time of the first such observation, and the returned rates are per
// unit of time_et.
void od_attrib(double& epoch, std::array<double, 4>& attrib, std::array<double, 3>& los,
               std::array<double, 6>& observer, double& zenith, int& status) {
  status = 0;
  od_blank_msg();
  const OdState& s = od_state();
  if (!s.od_init_flag) {
    od_fail(status, 1, "od_attrib", "od_mod has not been initialized.");
    return;
  }
  std::vector<std::size_t> used;
  for (int i = 0; i < s.n_fit_obs; ++i)
    if (std::toupper(static_cast<unsigned char>(s.reject[std::size_t(i)])) != 'D')
      used.push_back(std::size_t(i));
  const std::size_t n = used.size();
  if (n < 2) {
    od_fail(status, 4, "od_attrib",
            "An attributable needs at least two used observations; there are " +
                std::to_string(n) + ".");
    return;
  }
  // i2 advances through the used observations until one lies more than 0.5 before the first. With
  // times increasing it never breaks, so i2 ends at the last used observation.
  const std::size_t i1 = used[0];
  std::size_t i2 = i1;
  for (std::size_t k : used) {
    if (s.time_et[k] < s.time_et[i1] - 0.5) break;
    i2 = k;
  }
  // dt12 is zero when a single time is used, and the starting rates then stay zero.
  const double dt12 = s.time_et[i1] - s.time_et[i2];
  epoch = s.time_et[i1];

  double e[6] = {};
  earth(s.time_et[i1], s.jed_ref, e);
  // d is the observer's offset from the geocentre. The added velocity is the cross product of
  // (0,0,2pi) with d; for example, d=(1e-5,0,0) adds (0, 6.28e-5, 0).
  const double d[3] = {s.x_rec(int(i1), 0) - e[0], s.x_rec(int(i1), 1) - e[1],
                       s.x_rec(int(i1), 2) - e[2]};
  // The Earth turns once per day about the z axis of the frame.
  observer = {s.x_rec(int(i1), 0), s.x_rec(int(i1), 1), s.x_rec(int(i1), 2),
              e[3] - 2 * kPi * d[1], e[4] + 2 * kPi * d[0], e[5]};
  const std::vector<double> d_hat = vec_mag(std::span<const double>(d, 3)) < kGeocentreAu
                                        ? std::vector<double>{}
                                        : vec_unit(std::span<const double>(d, 3));

  std::array<double, 4> p = {s.ra[i1], s.dec[i1], 0, 0};
  if (dt12 != 0) {
    p[2] = (s.ra[i1] - s.ra[i2]) * std::cos(p[1]) / dt12;
    p[3] = (s.dec[i1] - s.dec[i2]) / dt12;
  }
  std::array<double, 3> u{}, w{};
  double omega = 0;
  // With two observations the difference quotient is returned as is, without any fitting.
  if (n == 2) {
    ang_to_vec(p[0], p[1], p[2], p[3], u, w, omega);
    attrib = p;
    los = u;
    zenith = zenith_of(u, d_hat);
    return;
  }

  // Gauss-Newton iteration on the four attributable values, using a forward-difference Jacobian
  // with step kStep. Rows 0..n-1 hold RA residuals scaled by cos of the predicted Dec, and rows
  // n..2n-1 hold Dec residuals.
  constexpr double kStep = 1e-10;
  Matrix jac(int(2 * n), 4);
  std::vector<double> res(2 * n);
  for (int pass = 0; pass < 10; ++pass) {
    ang_to_vec(p[0], p[1], p[2], p[3], u, w, omega);
    los = u;
    std::array<std::array<double, 3>, 4> uj{}, wj{};
    std::array<double, 4> oj{};
    for (int j = 0; j < 4; ++j) {
      std::array<double, 4> q = p;
      q[std::size_t(j)] += kStep;
      ang_to_vec(q[0], q[1], q[2], q[3], uj[std::size_t(j)], wj[std::size_t(j)], oj[std::size_t(j)]);
    }
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = used[k];
      const double dt = s.time_et[i] - epoch;
      double ra_c = 0, dec_c = 0;
      predict(u, w, omega, dt, ra_c, dec_c);
      const double cd = std::cos(dec_c);
      res[k] = cd * wrap(s.ra[i] - ra_c);
      res[n + k] = s.dec[i] - dec_c;
      for (int j = 0; j < 4; ++j) {
        double ra_j = 0, dec_j = 0;
        predict(uj[std::size_t(j)], wj[std::size_t(j)], oj[std::size_t(j)], dt, ra_j, dec_j);
        // Differences across the +-pi cut of atan2 are wrapped.
        jac(int(k), j) = cd * wrap(ra_j - ra_c) / kStep;
        jac(int(n + k), j) = (dec_j - dec_c) / kStep;
      }
    }
    // Forms the normal matrix from the Jacobian's columns and the gradient g from the Jacobian and
    // the residuals. Their solution is the step dp.
    Matrix nrm(4, 4), inv;
    std::array<double, 4> g{};
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        double sum = 0;
        for (std::size_t r = 0; r < 2 * n; ++r) sum += jac(int(r), a) * jac(int(r), b);
        nrm(a, b) = sum;
      }
      for (std::size_t r = 0; r < 2 * n; ++r) g[std::size_t(a)] += jac(int(r), a) * res[r];
    }
    // A nonzero mat_inv result ends the fit with status 2 and leaves attrib unchanged.
    const int st = mat_inv(nrm, inv);
    if (st != 0) {
      od_fail(status, 2, "od_attrib", "mat_inv returned error code " + std::to_string(st));
      return;
    }
    std::array<double, 4> dp{};
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) dp[std::size_t(a)] += inv(a, b) * g[std::size_t(b)];
    // q is dp weighted by the normal matrix, the drop in the sum of squared residuals that the
    // linear model predicts. A step with q below 1e-12 counts as converged.
    double q = 0;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) q += dp[std::size_t(a)] * nrm(a, b) * dp[std::size_t(b)];
    for (int a = 0; a < 4; ++a) p[std::size_t(a)] += dp[std::size_t(a)];
    if (q < 1e-12) {
      ang_to_vec(p[0], p[1], p[2], p[3], u, w, omega);
      los = u;
      attrib = p;
      zenith = zenith_of(u, d_hat);
      return;
    }
  }
  // After ten passes without convergence, attrib still receives the last estimate and status is 3.
  attrib = p;
  od_fail(status, 3, "od_attrib", "No convergence in 10 iterations.");
}
