// mag_mod.cpp - absolute magnitude in the H-G system, with outlier flagging.
#include "mag_mod.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "od_mod.hpp"
#include "textfmt.hpp"

namespace {

MagState g_mag;

constexpr int kMaxPasses = 5;
constexpr double kRejectRatio = 2.5;
// The take-back threshold is 2.2 rounded to single precision.
constexpr double kAcceptRatio = static_cast<double>(2.2f);

void set_msg(std::string_view text) {
  g_mag.msg.assign(256, ' ');
  g_mag.msg.replace(0, std::min<std::size_t>(text.size(), 256), text.substr(0, 256));
}

std::string trimmed(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return std::string(t);
}

void fail(int& status, int code, std::string_view detail) {
  status = code;
  set_msg("mag_est (" + std::to_string(code) + "): " + trimmed(detail));
}

// Observations that take part in the mean: not rejected, and not "#" (whose
// sigma may be missing).
bool in_mean(char flag) { return flag != 'D' && flag != 'd' && flag != '#'; }

// H := mean of the H_k in the mean; residual_k := H_k - H for every k.
double mean_h(const std::vector<double>& h_k, const std::vector<char>& flag,
              std::vector<double>& resid) {
  double sum = 0;
  int n = 0;
  for (std::size_t k = 0; k < h_k.size(); ++k)
    if (in_mean(flag[k])) sum += h_k[k], ++n;
  const double h = n > 0 ? sum / n : std::numeric_limits<double>::quiet_NaN();
  for (std::size_t k = 0; k < h_k.size(); ++k) resid[k] = h_k[k] - h;
  return h;
}

void print_table(double h, const std::vector<ObsText<7>>& mag, const std::vector<char>& flag,
                 const std::vector<double>& v_o, const std::vector<double>& v_o_h,
                 const std::vector<double>& h_k, const std::vector<double>& sigma,
                 const std::vector<double>& resid) {
  std::printf("0 Mean H=%s\n", put_fixed(8, 3, h).c_str());
  std::printf(" rej mag_str V_o    V_o-H    H       sig    resid resid/sigma\n");
  for (std::size_t k = 0; k < mag.size(); ++k) {
    std::string line = " ";
    line += flag[k];
    line += mag[k].view();
    for (double v : {v_o[k], v_o_h[k], h_k[k], sigma[k], resid[k], resid[k] / sigma[k]})
      line += put_fixed(8, 3, v);
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

const MagState& mag_state() { return g_mag; }

std::string_view mag_message() {
  std::string_view m = g_mag.msg;
  while (!m.empty() && m.back() == ' ') m.remove_suffix(1);
  return m;
}

void mag_reset() { g_mag = MagState{}; }

void comp_mag(double g, std::span<const ObsText<7>> magnitude, std::span<char> mag_reject,
              std::span<const double> sigma, const Matrix& obj, const Matrix& obs,
              std::span<double> v_o, std::span<double> v_o_h, int& status) {
  (void)sigma;
  status = 0;
  const std::size_t m = magnitude.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t k = 0; k < m; ++k) {
    const std::string_view text = magnitude[k].view();
    const char band = text[6];
    double value = nan;
    if (std::sscanf(std::string(text.substr(1, 5)).c_str(), "%lf", &value) != 1) value = nan;
    switch (band) {
      case 'V': case 'v': v_o[k] = value; break;
      case ' ': case 'B': v_o[k] = value - 0.8; break;
      case 'R': v_o[k] = value + 0.4; break;
      case 'I': v_o[k] = value + 0.8; break;
      case 'J': case 'H': case 'K':
        v_o[k] = nan;
        mag_reject[k] = 'd';
        break;
      default:
        v_o[k] = nan;
        mag_reject[k] = 'd';
        std::printf("%s\n",
                    free_line(std::string("*** Ignoring photometry with unknown color code: ") + band)
                        .c_str());
        std::fflush(stdout);
        break;
    }
  }
  bool any = false;
  for (std::size_t k = 0; k < m; ++k) any = any || mag_reject[k] == ' ' || mag_reject[k] == 'a';
  if (!any) {
    status = -1;
    set_msg("No magnitude observations are flagged as accepted.");
    return;
  }
  for (std::size_t k = 0; k < m; ++k) {
    const int j = int(k);
    double u[3], w[3];
    for (int i = 0; i < 3; ++i) {
      u[i] = -obj(i, j);
      w[i] = obs(i, j) - obj(i, j);
    }
    const double r = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double delta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double cos_a = (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / (r * delta);
    // Rounding may carry |cos a| just past 1.
    cos_a = std::fmax(-1.0, std::fmin(1.0, cos_a));
    const double t = std::sqrt((1 - cos_a) / (1 + cos_a));
    const double phi1 = std::exp(-3.33 * std::pow(t, 0.63));
    const double phi2 = std::exp(-1.87 * std::pow(t, 1.22));
    v_o_h[k] = 5 * std::log10(r * delta) - 2.5 * std::log10((1 - g) * phi1 + g * phi2);
  }
}

void mag_est(double g, double& h, double& h_rms, int& status, bool write_back, int file_no,
             bool verbose, bool reset) {
  status = 0;
  set_msg("");

  // The fit's observations.
  const int n_fit = od_state().n_fit_obs;
  std::vector<int> index(std::size_t(std::max(n_fit, 0)));
  std::vector<char> fit_reject(index.size()), type(index.size());
  Matrix x_obj(n_fit, 3), x_rec(n_fit, 3);
  int st = 0;
  OdGet want;
  want.obs_index = index;
  want.reject = fit_reject;
  want.obs_type = type;
  want.x_rec = &x_rec;
  want.x_obj = &x_obj;
  od_get(st, want);
  if (st != 0) {
    fail(status, 2, od_state().msg);
    return;
  }

  // Count pass: observations of the fit with a magnitude.
  std::vector<int> used;
  for (int i = 0; i < n_fit; ++i) {
    if (type[std::size_t(i)] == 'R' || type[std::size_t(i)] == 'P') continue;
    ObsText<7> mag;
    obs_get(index[std::size_t(i)], st, file_no, ObsGet{.magnitude = &mag});
    if (st != 0) {
      fail(status, 3, obs_message());
      return;
    }
    if (!mag.blank()) used.push_back(i);
  }
  const std::size_t m = used.size();
  if (m == 0) {
    status = -1;
    set_msg("No magnitude observations are present.");
    return;
  }

  // Collect pass.
  std::vector<int> store_no(m);
  std::vector<char> flag(m);
  std::vector<ObsText<7>> mag(m);
  std::vector<double> sigma(m);
  Matrix obj(3, int(m)), obs(3, int(m));
  for (std::size_t k = 0; k < m; ++k) {
    const int i = used[k];
    store_no[k] = index[std::size_t(i)];
    for (int c = 0; c < 3; ++c) {
      obj(c, int(k)) = x_obj(i, c);
      obs(c, int(k)) = x_rec(i, c);
    }
    obs_get(store_no[k], st, file_no,
            ObsGet{.mag_reject = &flag[k], .magnitude = &mag[k], .mag_sigma = &sigma[k]});
    if (st != 0) {
      fail(status, 6, obs_message());
      return;
    }
    if (reset && flag[k] == 'D') flag[k] = ' ';
  }

  std::vector<double> v_o(m), v_o_h(m), h_k(m), resid(m);
  comp_mag(g, mag, flag, sigma, obj, obs, v_o, v_o_h, st);
  if (st != 0) {
    status = st;  // -1 with comp_mag's message; a positive code is passed on as 7
    if (st > 0) status = 7;
    return;
  }
  for (std::size_t k = 0; k < m; ++k) h_k[k] = v_o[k] - v_o_h[k];
  h = mean_h(h_k, flag, resid);

  // Outlier passes: only faint outliers are flagged (signed ratio).
  bool changed = true;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (verbose) print_table(h, mag, flag, v_o, v_o_h, h_k, sigma, resid);
    if (!changed) break;
    changed = false;
    for (std::size_t k = 0; k < m; ++k) {
      if (!(sigma[k] > 0)) continue;
      const double ratio = resid[k] / sigma[k];
      if (flag[k] == ' ' && ratio > kRejectRatio) {
        flag[k] = 'D';
        changed = true;
      } else if (flag[k] == 'D' && ratio < kAcceptRatio) {
        flag[k] = ' ';
        changed = true;
      }
    }
    h = mean_h(h_k, flag, resid);
  }

  // RMS of the normalised residuals of the observations in the mean.
  double sum = 0;
  int n = 0;
  for (std::size_t k = 0; k < m; ++k) {
    if (!in_mean(flag[k]) || !(sigma[k] > 0)) continue;
    const double q = resid[k] / sigma[k];
    sum += q * q;
    ++n;
  }
  h_rms = n > 0 ? std::sqrt(sum / n) : 0.0;

  if (!write_back) return;
  for (std::size_t k = 0; k < m; ++k) {
    ObsResid r{.mag_reject = flag[k]};
    // A magnitude that could not be reduced keeps a blank residual.
    if (std::isfinite(resid[k])) r.mag_resid = resid[k];
    put_resid(store_no[k], st, file_no, r);
    if (st != 0) {
      fail(status, 8, obs_message());
      return;
    }
  }
}
