// mag_mod.cpp - absolute magnitude in the H-G system, with outlier flagging.
#include "mag_mod.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "od_mod.hpp"
#include "outfile.hpp"
#include "textfmt.hpp"

namespace {

MagState g_mag;

constexpr int kMaxPasses = 5;
constexpr double kRejectRatio = 2.5;
// The take-back threshold is 2.2 rounded to single precision.
constexpr double kAcceptRatio = static_cast<double>(2.2f);

// The message is kept as a fixed field of 256 characters padded with blanks, and longer text is
// cut at 256. mag_message removes the padding again.
void set_msg(std::string_view text) {
  g_mag.msg.assign(256, ' ');
  g_mag.msg.replace(0, std::min<std::size_t>(text.size(), 256), text.substr(0, 256));
}

// Only trailing blanks are dropped, so a padded message from another module ends cleanly inside
// the composed text.
std::string trimmed(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return std::string(t);
}

// Sets status to code and the module message to "mag_est (code): detail".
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
  // With no observation in the mean, n stays 0 and H is NaN, so every residual below is NaN as
  // well.
  double sum = 0;
  int n = 0;
  for (std::size_t k = 0; k < h_k.size(); ++k)
    if (in_mean(flag[k])) sum += h_k[k], ++n;
  const double h = n > 0 ? sum / n : std::numeric_limits<double>::quiet_NaN();
  // Residuals are formed for every k, rejected ones included, so the outlier pass can take back a
  // "D" whose residual has come down after H moved.
  for (std::size_t k = 0; k < h_k.size(); ++k) resid[k] = h_k[k] - h;
  return h;
}

// Prints one row per observation: the flag character, the 7-character magnitude text, then six
// fields of width 8 with 3 decimals.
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
  stdout_flush();
}

}  // namespace

// Read-only access to the module state; only set_msg and mag_reset change it.
const MagState& mag_state() { return g_mag; }

// The view points into g_mag.msg, so it holds only until the next call that sets the message.
std::string_view mag_message() {
  std::string_view m = g_mag.msg;
  while (!m.empty() && m.back() == ' ') m.remove_suffix(1);
  return m;
}

void mag_reset() { g_mag = MagState{}; }

// Runs in two steps. First each magnitude is reduced to V and its flag may turn "d"; then the
// accepted check is made. The geometric and phase term is computed for every observation, whatever
// its flag.
void comp_mag(double g, std::span<const ObsText<7>> magnitude, std::span<char> mag_reject,
              std::span<const double> sigma, const Matrix& obj, const Matrix& obs,
              std::span<double> v_o, std::span<double> v_o_h, int& status) {
  (void)sigma;
  status = 0;
  const std::size_t m = magnitude.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t k = 0; k < m; ++k) {
    const std::string_view text = magnitude[k].view();
    // The band letter sits in column 7 (index 6) and the value in columns 2-6 (indices 1 to 5);
    // index 0 is not read here.
    const char band = text[6];
    double value = nan;
    // sscanf needs a null-terminated copy of the five value characters. A blank or non-numeric
    // field leaves NaN. Example: " 15.3 R" reads 15.3 with band R, giving V = 15.7.
    if (std::sscanf(std::string(text.substr(1, 5)).c_str(), "%lf", &value) != 1) value = nan;
    switch (band) {
      case 'V': case 'v': v_o[k] = value; break;
      // A blank band is treated like B. Example: 16.0 in B gives V = 15.2.
      case ' ': case 'B': v_o[k] = value - 0.8; break;
      case 'R': v_o[k] = value + 0.4; break;
      case 'I': v_o[k] = value + 0.8; break;
      // J, H and K are refused silently, while any other unknown letter is also reported. Either
      // way the flag becomes "d", even if it was "a".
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
        stdout_flush();
        break;
    }
  }
  // This check runs after the reduction, so observations just set to "d" do not count. Only blank
  // or "a" count; "D" and "#" do not.
  bool any = false;
  for (std::size_t k = 0; k < m; ++k) any = any || mag_reject[k] == ' ' || mag_reject[k] == 'a';
  if (!any) {
    status = -1;
    set_msg("No magnitude observations are flagged as accepted.");
    return;
  }
  // The obj columns are heliocentric object positions. So -obj points from the object to the Sun,
  // and obs - obj points from the object to the observer. The angle between the two is the phase
  // angle alpha.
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
    // Uses the half-angle identity (1 - cos a)/(1 + cos a) = tan^2(a/2), so t = tan(alpha/2).
    const double t = std::sqrt((1 - cos_a) / (1 + cos_a));
    const double phi1 = std::exp(-3.33 * std::pow(t, 0.63));
    const double phi2 = std::exp(-1.87 * std::pow(t, 1.22));
    // At alpha 0, t = 0 and both phi are 1, so the log term is 0. Example: r = 2, delta = 1 gives
    // V_o - H = 5 log10 2 = 1.505. At alpha 90 degrees with g = 0.15, phi1 = 0.0358 and phi2 =
    // 0.154; the phase part adds about 3.18.
    v_o_h[k] = 5 * std::log10(r * delta) - 2.5 * std::log10((1 - g) * phi1 + g * phi2);
  }
}

namespace {

// The fit's observations as the photometry reads them: store index, reject
// flag, type, and object and observer positions.
struct FitGeometry {
  // x_obj and x_rec hold one row per fit observation (n x 3). The photometry routines want 3 x m
  // columns, so the callers transpose them.
  int n = 0;
  std::vector<int> index;
  std::vector<char> reject, type;
  Matrix x_obj, x_rec;
};

// All buffers are sized from od_state().n_fit_obs before od_get fills them through the OdGet
// request. The return value is od_get's status, 0 on success.
int read_fit_geometry(FitGeometry& fit) {
  fit.n = od_state().n_fit_obs;
  const std::size_t n = std::size_t(std::max(fit.n, 0));
  fit.index.assign(n, 0);
  fit.reject.assign(n, ' ');
  fit.type.assign(n, ' ');
  fit.x_obj = Matrix(fit.n, 3);
  fit.x_rec = Matrix(fit.n, 3);
  int st = 0;
  OdGet want;
  want.obs_index = fit.index;
  want.reject = fit.reject;
  want.obs_type = fit.type;
  want.x_rec = &fit.x_rec;
  want.x_obj = &fit.x_obj;
  od_get(st, want);
  return st;
}

}  // namespace

void mag_est(double g, double& h, double& h_rms, int& status, bool write_back, int file_no,
             bool verbose, bool reset) {
  status = 0;
  // The message is cleared first, so after a call that succeeds mag_message gives empty text once
  // the blank padding is trimmed.
  set_msg("");

  // The fit's observations.
  FitGeometry fit;
  int st = read_fit_geometry(fit);
  const int n_fit = fit.n;
  const std::vector<int>& index = fit.index;
  const std::vector<char>& type = fit.type;
  const Matrix& x_obj = fit.x_obj;
  const Matrix& x_rec = fit.x_rec;
  if (st != 0) {
    // Code 2 carries the od module's own message as the detail.
    fail(status, 2, od_state().msg);
    return;
  }

  // Count pass: observations of the fit with a magnitude.
  std::vector<int> used;
  for (int i = 0; i < n_fit; ++i) {
    // Observations of type R or P are skipped without reading the store.
    if (type[std::size_t(i)] == 'R' || type[std::size_t(i)] == 'P') continue;
    ObsText<7> mag;
    obs_get(index[std::size_t(i)], st, file_no, ObsGet{.magnitude = &mag});
    if (st != 0) {
      fail(status, 3, obs_message());
      return;
    }
    // used keeps the fit row of each observation whose magnitude text is not blank. Its length m
    // sizes every later array.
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
  // obj and obs are 3 x m, one column per observation, built by transposing the fit's n x 3 rows.
  Matrix obj(3, int(m)), obs(3, int(m));
  for (std::size_t k = 0; k < m; ++k) {
    const int i = used[k];
    store_no[k] = index[std::size_t(i)];
    for (int c = 0; c < 3; ++c) {
      obj(c, int(k)) = x_obj(i, c);
      obs(c, int(k)) = x_rec(i, c);
    }
    // Each magnitude is read a second time, now together with its flag and sigma.
    obs_get(store_no[k], st, file_no,
            ObsGet{.mag_reject = &flag[k], .magnitude = &mag[k], .mag_sigma = &sigma[k]});
    if (st != 0) {
      fail(status, 6, obs_message());
      return;
    }
    // With reset, only "D" flags are cleared. "d", "a" and "#" from the store stay as they are.
    if (reset && flag[k] == 'D') flag[k] = ' ';
  }

  std::vector<double> v_o(m), v_o_h(m), h_k(m), resid(m);
  // comp_mag may set more flags to "d". flag is passed as a span, so those changes carry into the
  // outlier passes and the write-back.
  comp_mag(g, mag, flag, sigma, obj, obs, v_o, v_o_h, st);
  if (st != 0) {
    status = st;  // -1 with comp_mag's message; a positive code is passed on as 7
    if (st > 0) status = 7;
    return;
  }
  // H_k = V_o - (V_o - H). It is NaN where the band was refused, and those observations are
  // flagged "d" and stay out of the mean.
  for (std::size_t k = 0; k < m; ++k) h_k[k] = v_o[k] - v_o_h[k];
  h = mean_h(h_k, flag, resid);

  // Outlier passes: only faint outliers are flagged (signed ratio).
  bool changed = true;
  // At most five flagging passes. Each loop prints first (when verbose) and only then stops if the
  // previous pass changed nothing, so a run with no changes prints two tables.
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (verbose) print_table(h, mag, flag, v_o, v_o_h, h_k, sigma, resid);
    if (!changed) break;
    changed = false;
    for (std::size_t k = 0; k < m; ++k) {
      // An observation with zero, negative or NaN sigma is never flagged or taken back; its flag
      // stays as read.
      if (!(sigma[k] > 0)) continue;
      // The ratio keeps its sign: only a positive residual (H_k above H, so fainter) can reject.
      // Example: sigma 0.3 and residual 0.9 give ratio 3 > 2.5, so "D"; a residual of -0.9 stays
      // accepted. Since rejection needs more than 2.5 and take-back less than the accept ratio, a
      // ratio of 2.3 keeps whatever flag it has.
      const double ratio = resid[k] / sigma[k];
      if (flag[k] == ' ' && ratio > kRejectRatio) {
        flag[k] = 'D';
        changed = true;
      } else if (flag[k] == 'D' && ratio < kAcceptRatio) {
        flag[k] = ' ';
        changed = true;
      }
    }
    // Every observation in a pass is tested against the same H. Mean and residuals are then
    // recomputed once, so the next pass judges against the new H.
    h = mean_h(h_k, flag, resid);
  }

  // RMS of the normalised residuals of the observations in the mean.
  double sum = 0;
  int n = 0;
  for (std::size_t k = 0; k < m; ++k) {
    // Example: two observations in the mean with resid/sigma 1 and -1 give h_rms = sqrt(2/2) = 1.
    // With none, h_rms is 0.
    if (!in_mean(flag[k]) || !(sigma[k] > 0)) continue;
    const double q = resid[k] / sigma[k];
    sum += q * q;
    ++n;
  }
  h_rms = n > 0 ? std::sqrt(sum / n) : 0.0;

  // Without write_back, the flags changed here exist only in the local vector and are lost.
  if (!write_back) return;
  for (std::size_t k = 0; k < m; ++k) {
    ObsResid r{.mag_reject = flag[k]};
    // A magnitude that could not be reduced keeps a blank residual.
    if (std::isfinite(resid[k])) r.mag_resid = resid[k];
    // Writes stop at the first failure; observations already written stay written.
    put_resid(store_no[k], st, file_no, r);
    if (st != 0) {
      fail(status, 8, obs_message());
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Comet magnitudes
// ---------------------------------------------------------------------------

namespace {

// Thresholds held in single precision.
constexpr double kNucReject = static_cast<double>(2.8f);
// Each comet group pairs a reject ratio with a lower accept ratio, so an observation between the
// two keeps its flag from pass to pass.
constexpr double kNucAccept = 2.5;
constexpr double kTotReject = 3.0;
constexpr double kTotAccept = static_cast<double>(2.8f);
// If the observations' heliocentric distances span less than this, the slope scan is not trusted,
// and the default or middle slope is used.
constexpr double kMinRange = static_cast<double>(0.1f);    // au, heliocentric range
// The smallest spread between the highest and lowest scan RMS for which the scan's shape is used.
constexpr double kMinRmsDiff = static_cast<double>(0.01f);
// Tolerance for finding the grid entry equal to the default slope 10.
constexpr double kSlopeTol = static_cast<double>(0.001f);
constexpr double kDefaultSlope = 10;
// Converts the phase angle from radians to degrees, since beta is given in magnitudes per degree.
constexpr double kDegPerRad = static_cast<double>(57.29578f);

// The caller picks the prefix. Example: the nuclear prefix with code 6 gives "mag_est_com
// (nucleus) (6): detail".
void fail_com(int& status, int code, std::string_view prefix, std::string_view detail) {
  status = code;
  set_msg(std::string(prefix) + "(" + std::to_string(code) + "): " + trimmed(detail));
}

void say(const std::string& line) { std::printf("%s\n", line.c_str()); }

// Heliocentric distance, observer distance and phase angle (rad) of column j.
void geometry(const Matrix& obj, const Matrix& obs, int j, double& r, double& delta,
              double& alpha) {
  double u[3], w[3];
  for (int i = 0; i < 3; ++i) {
    u[i] = -obj(i, j);
    w[i] = obs(i, j) - obj(i, j);
  }
  r = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  delta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  const double c = (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / (r * delta);
  // Rounding may carry |cos a| just past 1.
  alpha = std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

// accepted admits only blank and "a". not_rejected admits everything but "D" and "d", so "#"
// enters the comet means and sums but does not count toward the minimum of three.
bool accepted(char f) { return f == ' ' || f == 'a'; }
bool not_rejected(char f) { return f != 'D' && f != 'd'; }

// The value of a comet magnitude text (columns 2-6); NaN when not a number.
double mag_value(const ObsText<7>& t) {
  double v = std::numeric_limits<double>::quiet_NaN();
  if (std::sscanf(std::string(t.view().substr(1, 5)).c_str(), "%lf", &v) != 1)
    v = std::numeric_limits<double>::quiet_NaN();
  return v;
}

// Symmetric outlier flagging on |residual|/sigma; true when a flag changed.
// A pass that would flag every observation is undone: the mean would have
// nothing left to stand on.
bool flag_pass(std::span<char> flag, std::span<const double> sigma,
               const std::vector<double>& resid, double reject, double accept) {
  // The flags are copied first so that a pass leaving nothing unrejected can be restored. The undo
  // returns false, which ends the caller's loop.
  const std::vector<char> before(flag.begin(), flag.end());
  bool changed = false;
  for (std::size_t k = 0; k < flag.size(); ++k) {
    if (!(sigma[k] > 0)) continue;
    // Uses the absolute ratio, so bright outliers are rejected too. Example: reject 3.0, sigma
    // 0.2, residual -0.7 give ratio 3.5, so "D".
    const double ratio = std::fabs(resid[k]) / sigma[k];
    if (flag[k] == ' ' && ratio > reject) {
      flag[k] = 'D';
      changed = true;
    } else if (flag[k] == 'D' && ratio < accept) {
      flag[k] = ' ';
      changed = true;
    }
  }
  bool any = false;
  for (char f : flag) any = any || not_rejected(f);
  if (!any) {
    std::copy(before.begin(), before.end(), flag.begin());
    return false;
  }
  return changed;
}

// Sum of (residual/sigma)^2 and the count over flags neither "D" nor "d".
double chi_sum(std::span<const char> flag, std::span<const double> sigma,
               const std::vector<double>& resid, int& n) {
  double sum = 0;
  n = 0;
  for (std::size_t k = 0; k < flag.size(); ++k) {
    if (!not_rejected(flag[k])) continue;
    // n counts every unrejected observation, including those whose non-positive sigma adds nothing
    // to the sum, so they still enter any division by n.
    ++n;
    if (!(sigma[k] > 0)) continue;
    const double q = resid[k] / sigma[k];
    sum += q * q;
  }
  return sum;
}

// One group of comet magnitudes collected from the store.
struct ComGroup {
  std::vector<int> store_no;
  std::vector<char> flag;
  std::vector<ObsText<7>> mag;
  std::vector<double> sigma;
  std::vector<int> fit_row;  // row of the fit's position arrays
};

}  // namespace

void comp_nuc_mag(std::span<const char> flag, std::span<const double> sigma, const Matrix& obj,
                  const Matrix& obs, std::span<double> term, int& status, double beta) {
  (void)sigma;
  status = 0;
  int n_acc = 0;
  for (char f : flag) n_acc += accepted(f) ? 1 : 0;
  // At least three flags must be blank or "a". "#" does not count here, although it enters the
  // nuclear mean later.
  if (n_acc < 3) {
    status = -1;
    set_msg("Fewer than 3 nuclear magnitude observations are flaggedas accepted.");
    return;
  }
  for (std::size_t k = 0; k < flag.size(); ++k) {
    double r, delta, alpha;
    geometry(obj, obs, int(k), r, delta, alpha);
    // The term is computed for every observation, flagged or not. Example: r = 1.5, delta = 0.8,
    // alpha = 0.2 rad, beta = 0.035 give 0.880 - 0.485 + 0.401 = 0.796.
    term[k] = 5 * std::log10(r) + 5 * std::log10(delta) + beta * alpha * kDegPerRad;
  }
}

void comp_tot_mag(double& k, std::span<char> flag, std::span<const double> sigma, const Matrix& obj,
                  const Matrix& obs, std::span<const double> m, double& h, int& status,
                  std::span<const double> grid, double& rms, int& selection, bool verbose,
                  std::span<double> resid, double h_min, int& n_acc) {
  status = 0;
  const std::size_t n = flag.size();
  int n_ok = 0;
  for (char f : flag) n_ok += accepted(f) ? 1 : 0;
  if (n_ok < 3) {
    status = -1;
    set_msg("Fewer than 3 total magnitude observations are flagged as accepted.");
    return;
  }
  // log10 r and 5 log10 delta are computed once, because the scan recomputes H for every grid
  // slope. The r range covers all observations, flagged or not.
  std::vector<double> log_r(n), l(n);
  double r_min = 0, r_max = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double r, delta, alpha;
    geometry(obj, obs, int(i), r, delta, alpha);
    log_r[i] = std::log10(r);
    l[i] = 5 * std::log10(delta);
    r_min = i == 0 ? r : std::fmin(r_min, r);
    r_max = i == 0 ? r : std::fmax(r_max, r);
  }
  const double d_r = r_max - r_min;

  // The set A of observations in the fit; nu is fixed from here on.
  int n_a = 0;
  double s2 = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (not_rejected(flag[i])) ++n_a, s2 += sigma[i] * sigma[i];
  s2 /= n_a;
  const double nu = n_a - 1;
  say(free_line("Initial # of Total Magnitude observations = ", n_a));
  say(free_line("Slope Param.   Abs. Mag.   Abs. mag RMS    Reduced Chi Square"));

  // H of slope K over the observations in the fit.
  auto mean_h_tot = [&](double kk) {
    // The flags are read at call time, so after the outlier passes H is averaged over the new set.
    double sum = 0;
    int cnt = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (not_rejected(flag[i])) sum += m[i] - l[i] - kk * log_r[i], ++cnt;
    return sum / cnt;
  };

  // Slope scan, 1-based j as the selection rules count.
  const int nj = int(grid.size());
  // Both arrays have nj + 1 entries, so index 0 is unused and j runs from 1 to nj.
  std::vector<double> h_j(std::size_t(nj) + 1), rms_j(std::size_t(nj) + 1);
  int j_min = 0, j_max = 0, j_def = 0;
  for (int j = 1; j <= nj; ++j) {
    const double kj = grid[std::size_t(j - 1)];
    h_j[std::size_t(j)] = mean_h_tot(kj);
    double chi = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!not_rejected(flag[i]) || !(sigma[i] > 0)) continue;
      const double q = (m[i] - (kj * log_r[i] + h_j[std::size_t(j)] + l[i])) / sigma[i];
      chi += q * q;
    }
    chi /= nu;
    // The scan RMS is sqrt(chi2 / nu / s2). Only observations in A with positive sigma add to
    // chi2.
    rms_j[std::size_t(j)] = std::sqrt(chi / s2);
    // A slope whose H is not above h_min is left out of the table and out of the min, max and
    // default search. Its h_j and rms_j are kept for the range search below.
    if (!(h_j[std::size_t(j)] > h_min)) continue;
    say("  " + put_fixed(8, 2, kj) + put_fixed(14, 4, h_j[std::size_t(j)]) +
        put_fixed(14, 4, rms_j[std::size_t(j)]) + put_fixed(15, 4, chi));
    // On equal values the later slope wins.
    if (j_min == 0 || rms_j[std::size_t(j)] <= rms_j[std::size_t(j_min)]) j_min = j;
    if (j_max == 0 || rms_j[std::size_t(j)] >= rms_j[std::size_t(j_max)]) j_max = j;
    // With the grid 6..50, slope 10 is j = 5, but j_def stays 0 if that slope's H is not above
    // h_min.
    if (std::fabs(kj - kDefaultSlope) <= kSlopeTol) j_def = j;
  }
  if (j_min == 0) {
    // Every slope gives H at or below the bound: no slope to choose from.
    status = -1;
    set_msg("No slope gives a total absolute magnitude above the minimum.");
    return;
  }

  // Range of allowed slopes.
  int j_beg = 1, j_end = nj;
  // j_beg is the last place where H rises above h_min, and j_end is the last point before H falls
  // back to or below it. Example: h_j = 6, 7, 5 with h_min 5.5 gives j_end = 2; h_j = 4, 5, 6
  // gives j_beg = 3. With no crossing they stay 1 and nj.
  for (int j = 2; j <= nj; ++j) {
    const double hj = h_j[std::size_t(j)], hp = h_j[std::size_t(j - 1)];
    if (hj > h_min && h_min >= hp) j_beg = j;
    if (hj <= h_min && h_min < hp) j_end = j - 1;
  }
  const auto K = [&](int j) { return grid[std::size_t(j - 1)]; };
  say(" ");
  say("Minimum RMS = " + put_fixed(7, 4, rms_j[std::size_t(j_min)]) + " at slope = " +
      put_fixed(5, 2, K(j_min)));
  say("beggining slope =" + put_fixed(5, 1, K(j_beg)) + ", RMS = " +
      put_fixed(7, 4, rms_j[std::size_t(j_beg)]));
  say("ending slope =" + put_fixed(5, 1, K(j_end)) + ", RMS = " +
      put_fixed(7, 4, rms_j[std::size_t(j_end)]));
  say(" ");

  // 100 marks "not chosen yet". Case 0 needs the RMS minimum strictly inside the allowed range.
  selection = 100;
  int j_take = 0;
  if (j_beg < j_min && j_min < j_end) selection = 0, j_take = j_min;
  const double d_rms = std::fabs(rms_j[std::size_t(j_max)] - rms_j[std::size_t(j_min)]);
  say(free_line("Difference between Max. and Min. RMS =", d_rms));
  say(free_line("Difference between Max. and Min. Heliocentric range =", d_r));
  say(free_line("  "));
  const int j_mid = (j_beg + j_end) / 2;
  // Case 1 applies when the minimum lies at one end and both the r range and the RMS spread are
  // large enough. It takes a 1/rms-weighted mean of j over the half of the range next to that end.
  if (selection == 100 && d_r >= kMinRange && d_rms >= kMinRmsDiff &&
      (j_min == j_beg || j_min == j_end)) {
    const int lo = j_min == j_beg ? j_beg : j_mid;
    const int hi = j_min == j_beg ? j_mid : j_end;
    double sw = 0, sjw = 0;
    for (int j = lo; j <= hi; ++j) {
      sw += 1 / rms_j[std::size_t(j)];
      sjw += j / rms_j[std::size_t(j)];
    }
    // Example: lo = 1, hi = 3 with rms 1, 2, 4 gives sw = 1.75 and sjw = 2.75. The mean is 1.571,
    // floor gives 1, plus one gives j_take 2.
    const double jw = std::floor(sjw / sw) + 1;
    // The index stays inside the allowed slopes (and the grid) whatever the weights.
    if (std::isfinite(jw)) {
      selection = 1;
      j_take = int(std::clamp(jw, double(j_beg), double(j_end)));
    }
  }
  // This fallback also overrides case 0 when the r range or RMS spread is too small. Example: d_r
  // = 0.05 gives selection 2 if slope 10 was allowed, otherwise 3 with the middle index.
  if (selection == 100 || d_r < kMinRange || d_rms < kMinRmsDiff) {
    if (j_def == 0)
      selection = 3, j_take = j_mid;
    else
      selection = 2, j_take = j_def;
  }
  // With selection 2 the slope is exactly 10. H and RMS always come from the scan at j_take.
  k = selection == 2 ? kDefaultSlope : K(j_take);
  h = h_j[std::size_t(j_take)];
  rms = rms_j[std::size_t(j_take)];

  say(free_line("Preliminary Results:"));
  switch (selection) {
    case 0: say(free_line("Minimum Chi Square ")); break;
    case 1:
      say(free_line("No minimum Chi Square; approximate slope towards"));
      say(free_line("one end of the slope distribution"));
      break;
    case 2:
      say(free_line("Either no monotonic slope, sufficient heliocentric range"));
      say(free_line("or sufficient RMS difference among different slopes"));
      say(free_line("Use default slope 10"));
      break;
    default:
      say(free_line("Default slope out of allowed range"));
      say(free_line("Use slope in minimum of allowed range"));
      break;
  }
  say(free_line("Absolute Magnitude = ", h));
  say(free_line("Slope = ", k));
  say(free_line("RMS of Abs. Magnitude =", rms));

  // Outlier passes with the slope held.
  std::vector<double> res(n);
  auto residuals = [&] {
    // The slope stays fixed; only H moves, and residuals are formed for every observation,
    // rejected ones included.
    for (std::size_t i = 0; i < n; ++i) res[i] = m[i] - (k * log_r[i] + h + l[i]);
  };
  residuals();
  bool changed = true;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (verbose) {
      std::printf("0 Mean H=%s\n", put_fixed(8, 3, h).c_str());
      say(" rej  mag_obs     sig     resid     resid/sigma");
      for (std::size_t i = 0; i < n; ++i)
        say(std::string(" ") + flag[i] + put_fixed(10, 3, m[i]) + put_fixed(10, 3, sigma[i]) +
            put_fixed(10, 3, res[i]) + put_fixed(10, 3, res[i] / sigma[i]));
    }
    if (!changed) break;
    // A pass that flagged everything is undone and returns false, so the loop stops after it.
    changed = flag_pass(flag, sigma, res, kTotReject, kTotAccept);
    h = mean_h_tot(k);
    residuals();
  }
  int cnt = 0;
  const double chi = chi_sum(flag, sigma, res, cnt);
  double ss = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (not_rejected(flag[i])) ss += sigma[i] * sigma[i];
  n_acc = cnt;
  // nu comes from the initial set A, while the chi2 sum, the sigma sum and cnt use the final
  // flags.
  rms = std::sqrt((chi / nu) / (ss / cnt));
  // resid receives residuals for every observation, including rejected ones.
  std::copy(res.begin(), res.end(), resid.begin());

  say(free_line("Final Results:"));
  say("Absolute Magnitude = " + put_fixed(7, 4, h));
  say(free_line("Slope = ", k));
  say(free_line("RMS of Abs. Magnitude =", rms));
  say("Number of acceptable Total magnitude observations = " + put_int(5, static_cast<long long>(cnt)));
  say(" ");
  stdout_flush();
}

void mag_est_com(double& k, double& h_tot, double& nuc_slope, double& h_nuc, double& rms_tot,
                 double& rms_nuc, int& n_nuc, int& n_tot, int& status, int& nuc_status,
                 int& selection, double h_min, double beta, bool write_back, int file_no,
                 bool reset, bool verbose) {
  status = 0;
  nuc_status = 0;
  set_msg("");
  // All outputs are zeroed first, so an estimate that never runs leaves 0 behind, whatever the
  // return point.
  k = h_tot = nuc_slope = h_nuc = rms_tot = rms_nuc = 0;
  n_nuc = n_tot = 0;
  selection = 0;
  const std::string_view who = "mag_est_com ";

  // The fit's observations.
  FitGeometry fit;
  int st = read_fit_geometry(fit);
  const int n_fit = fit.n;
  const std::vector<int>& index = fit.index;
  const std::vector<char>& type = fit.type;
  const Matrix& x_obj = fit.x_obj;
  const Matrix& x_rec = fit.x_rec;
  if (st != 0) {
    fail_com(status, 2, who, od_state().msg);
    return;
  }

  // Count pass.
  std::vector<int> rows;
  int count_n = 0, count_t = 0;
  for (int i = 0; i < n_fit; ++i) {
    if (type[std::size_t(i)] == 'R' || type[std::size_t(i)] == 'P') continue;
    ObsText<7> mag;
    obs_get(index[std::size_t(i)], st, file_no, ObsGet{.magnitude = &mag});
    if (st != 0) {
      fail_com(status, 3, who, obs_message());
      return;
    }
    // The first character picks the group; any letter other than N or T leaves the observation
    // out. rows keeps fit order, with nuclear and total observations mixed.
    const char c = mag.view()[0];
    if (c == 'N') ++count_n, rows.push_back(i);
    if (c == 'T') ++count_t, rows.push_back(i);
  }
  // A comet with only nuclear magnitudes ends here, before any nuclear estimate is made.
  if (count_t == 0) {
    status = -1;
    set_msg("No magnitude observations are present.");
    return;
  }

  // Collect pass.
  ComGroup nuc, tot;
  for (int i : rows) {
    const int no = index[std::size_t(i)];
    ObsText<7> mag;
    // Reads the text again to choose the group, then once more with flag and sigma.
    obs_get(no, st, file_no, ObsGet{.magnitude = &mag});
    if (st != 0) {
      fail_com(status, 5, who, obs_message());
      return;
    }
    ComGroup& g = mag.view()[0] == 'N' ? nuc : tot;
    char f = ' ';
    double sig = 0;
    obs_get(no, st, file_no, ObsGet{.mag_reject = &f, .magnitude = &mag, .mag_sigma = &sig});
    if (st != 0) {
      // A failed read on a total observation ends the call. On a nuclear observation it sets
      // nuc_status 6 once and skips it; the non-zero nuc_status then prevents the nuclear estimate
      // from running.
      if (&g == &tot) {
        fail_com(status, 6, who, obs_message());
        return;
      }
      // The nuclear group is given up; the total group is still collected.
      if (nuc_status == 0) fail_com(nuc_status, 6, "mag_est_com (nucleus) ", obs_message());
      continue;
    }
    g.store_no.push_back(no);
    g.flag.push_back(f);
    g.mag.push_back(mag);
    g.sigma.push_back(sig);
    g.fit_row.push_back(i);
  }
  // Builds 3 x n matrices for one group by transposing the fit rows listed in fit_row.
  auto positions = [&](const ComGroup& g, Matrix& obj, Matrix& obs) {
    const int n = int(g.fit_row.size());
    obj = Matrix(3, n);
    obs = Matrix(3, n);
    for (int j = 0; j < n; ++j)
      for (int c = 0; c < 3; ++c) {
        obj(c, j) = x_obj(g.fit_row[std::size_t(j)], c);
        obs(c, j) = x_rec(g.fit_row[std::size_t(j)], c);
      }
  };

  std::printf("0******* COMETARY MAGNITUDE SUMMARY ************\n");
  say(free_line("  "));
  say(free_line("------------------- Nuclear Magnitude -------------------"));
  say(free_line("Initial # of nuclear magnitude observations = ", count_n));

  if (reset) {
    // The nuclear flags are cleared only while the nuclear group is still usable.
    if (nuc_status == 0)
      for (char& f : nuc.flag)
        if (f == 'D') f = ' ';
    for (char& f : tot.flag)
      if (f == 'D') f = ' ';
  }

  // Nuclear estimate.
  const std::size_t nn = nuc.flag.size();
  // Fewer than three collected nuclear observations give a warning before comp_nuc_mag, which
  // itself also needs three accepted.
  if (nuc_status == 0 && nn < 3) {
    nuc_status = -1;
    say(free_line("There are fewer than 3 nuclear magnitude observations"));
  }
  std::vector<double> m_n(nn), term(nn), h_k(nn), res_n(nn);
  if (nuc_status == 0) {
    for (std::size_t i = 0; i < nn; ++i) m_n[i] = mag_value(nuc.mag[i]);
    Matrix obj, obs;
    positions(nuc, obj, obs);
    comp_nuc_mag(nuc.flag, nuc.sigma, obj, obs, term, st, beta);
    // comp_nuc_mag's status is kept when 0 or negative; a positive status is recorded as 7.
    nuc_status = st > 0 ? 7 : st;
  }
  if (nuc_status == 0) {
    for (std::size_t i = 0; i < nn; ++i) h_k[i] = m_n[i] - term[i];
    auto mean_nuc = [&] {
      double sum = 0;
      int cnt = 0;
      for (std::size_t i = 0; i < nn; ++i)
        if (not_rejected(nuc.flag[i])) sum += h_k[i], ++cnt;
      // Unlike mag_est, the mean includes "#" observations.
      const double hh = sum / cnt;
      for (std::size_t i = 0; i < nn; ++i) res_n[i] = h_k[i] - hh;
      return hh;
    };
    h_nuc = mean_nuc();
    int cnt = 0;
    double chi = chi_sum(nuc.flag, nuc.sigma, res_n, cnt);
    say(free_line("Initial value of Nuclear absolute magnitude = ", h_nuc));
    // The nuclear RMS is sqrt(chi2 / cnt), with no scaling by the mean sigma, unlike the total
    // estimate.
    say(free_line("Initial value of RMS of Nuclear abs. magnitude = ", std::sqrt(chi / cnt)));
    bool changed = true;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      if (verbose) {
        std::vector<double> v_o(m_n);
        // In this table the V_o column shows the raw nuclear magnitude and the V_o-H column shows
        // the geometric term.
        print_table(h_nuc, nuc.mag, nuc.flag, v_o, term, h_k, nuc.sigma, res_n);
      }
      if (!changed) break;
      changed = flag_pass(nuc.flag, nuc.sigma, res_n, kNucReject, kNucAccept);
      // mean_nuc also refreshes res_n, so the next flag_pass judges against the new H.
      h_nuc = mean_nuc();
    }
    chi = chi_sum(nuc.flag, nuc.sigma, res_n, cnt);
    n_nuc = cnt;
    rms_nuc = std::sqrt(chi / cnt);
    if (write_back) {
      for (std::size_t i = 0; i < nn; ++i) {
        put_resid(nuc.store_no[i], st, file_no,
                  ObsResid{.mag_reject = nuc.flag[i], .mag_resid = res_n[i]});
        // A failed write does not stop the loop: the first failure sets nuc_status 8, and the
        // remaining writes are still tried.
        if (st != 0 && nuc_status == 0)
          fail_com(nuc_status, 8, "mag_est_com (nucleus) ", obs_message());
      }
    }
    // nuc_slope is set to 5 once the nuclear estimate has run, even if a write-back failed.
    nuc_slope = 5;
  }
  say(free_line(" "));
  say(free_line("Final Nucleus Absolute Magnitude = ", h_nuc));
  say(free_line("Nucleus Slope Parameter = ", nuc_slope));
  say(free_line("Final Nucleus RMS of Absolute Magnitude = ", rms_nuc));
  say(free_line("Final # of acceptable nucleus observations =", n_nuc));
  say(free_line("--------------------------------------------------------"));
  say(free_line(" "));
  say(free_line("----------------- Total Magnitude ---------------------"));
  stdout_flush();

  // Total estimate.
  const std::size_t nt = tot.flag.size();
  // The nuclear results are already printed at this point, so only the total estimate is
  // abandoned.
  if (nt < 3) {
    status = -1;
    set_msg("There are fewer than 3 total magnitude observations");
    return;
  }
  std::vector<double> m(nt), res(nt);
  for (std::size_t i = 0; i < nt; ++i) m[i] = mag_value(tot.mag[i]);
  Matrix obj, obs;
  positions(tot, obj, obs);
  std::vector<double> grid;
  // 45 integer slopes from 6 to 50.
  for (int s = 6; s <= 50; ++s) grid.push_back(s);
  comp_tot_mag(k, tot.flag, tot.sigma, obj, obs, m, h_tot, st, grid, rms_tot, selection, verbose,
               res, h_min, n_tot);
  // On a negative status, comp_tot_mag left its outputs untouched, so k, h_tot and rms_tot keep
  // the zeros set at entry.
  if (st < 0) {
    status = st;
    return;
  }
  if (st > 0) status = 7;

  // The nuclear H must be fainter than the total H by more than three nuclear RMS. Example: h_nuc
  // 15.0 with rms 0.3 gives 14.1, which is below h_tot 14.5, so the warning is set. The nuclear
  // outputs are kept.
  if (nuc_status == 0 && h_nuc - 3 * rms_nuc < h_tot) {
    nuc_status = -1;
    set_msg("mag_est_com (-1): nuclear abs magnitude within 3 sigma from tot abs magnitude");
  }
  if (!write_back) return;
  // The total write-back stops at the first failure, with status 8.
  for (std::size_t i = 0; i < nt; ++i) {
    put_resid(tot.store_no[i], st, file_no, ObsResid{.mag_reject = tot.flag[i], .mag_resid = res[i]});
    if (st != 0) {
      fail_com(status, 8, "mag_est_com (total) ", obs_message());
      return;
    }
  }
}
