// diva_interp.cpp - interpolation of the integrator's solution inside (or
// near) the last step, from the difference tables.
//
// With s = T - TN and XI(k) the sum of the last k steps, the derivative is
// the Newton polynomial sum_k b_k(s) D(k), b_1 = 1,
// b_{k+1}(s) = b_k(s) (s + XI(k-1)) / XI(k) (XI(0) = 0). Its q-fold
// integrals from TN follow from
//   I_q[b_{k+1}] = (s + XI(k-1))/XI(k) I_q[b_k] - q/XI(k) I_{q+1}[b_k],
//   I_q[b_1] = s^q / q!,
// so that y'(T) = y'(TN) + sum_k I_1[b_k] D(k) and
// y(T) = y(TN) + s y'(TN) + sum_k I_2[b_k] D(k) for a second-order equation.
#include <algorithm>
#include <cmath>
#include <vector>

#include "diva.hpp"
#include "diva_internal.hpp"
#include "mess.hpp"

namespace {

inline double* table(const DivaState& st, std::span<double> f, int i) {
  return f.data() + st.dstart + static_cast<ptrdiff_t>(i) * st.numdt;
}

}  // namespace

void diva_fold(DivaState& st, std::span<double> f, std::span<const int> kord) {
  for (int i = 0; i < st.nte_full; ++i) {
    const int r = std::max(kord[static_cast<size_t>(i) + 3], 2);
    double* const d = table(st, f, i);
    const double c = f[static_cast<size_t>(i)] - d[0];
    for (int k = 0; k <= r; ++k) d[k] += c;
  }
}

void diva_interp_at(DivaState& st, double t, std::span<double> y, std::span<double> f,
                    std::span<const int> kord, int neq) {
  constexpr int kLevels = 3;                     // derivative, one and two integrations
  constexpr int kMaxM = kDivaMaxCols + 1;        // differences at most
  const double s = t - st.tn;
  // Differences used: every one the table holds, within the points of the history.
  const int mmax = std::min({std::max(st.kqmax, 2) + 1, st.npts, st.numdt});
  double w[kMaxM + kLevels + 1] = {};
  double coef[kLevels][kMaxM + 1] = {};
  const int top = kLevels - 1 + mmax;            // highest integration level needed
  w[0] = 1;
  for (int q = 1; q <= top; ++q) w[q] = w[q - 1] * s / q;
  for (int lev = 0; lev < kLevels; ++lev) coef[lev][1] = w[lev];
  for (int k = 1; k < mmax; ++k) {
    const double xk = st.xi[k - 1];
    const double a = (s + (k >= 2 ? st.xi[k - 2] : 0.0)) / xk;
    for (int q = 0; q <= top - k; ++q) w[q] = a * w[q] - (q / xk) * w[q + 1];
    for (int lev = 0; lev < kLevels; ++lev) coef[lev][k + 1] = w[lev];
  }
  double* const Y = y.data();
  double* const F = f.data();
  const int nyny = st.nyny;
  const int n = std::min(neq, st.nte_full);
  for (int i = 0; i < n; ++i) {
    const int q = kord[static_cast<size_t>(i) + 3];
    if (q <= 0) continue;
    const int m = std::min(std::max(q, 2) + 1, mmax);
    const double* const d = table(st, f, i);
    double s0 = 0, s1 = 0, s2 = 0;
    for (int k = m; k >= 1; --k) {
      s0 += coef[0][k] * d[k - 1];
      s1 += coef[1][k] * d[k - 1];
      s2 += coef[2][k] * d[k - 1];
    }
    F[i] = s0;
    const int yo = diva_yoff(st, i);
    const double* const ys = Y + nyny + yo;
    const bool order2 = st.uniform_order != 0 ? st.uniform_order == 2
                                              : st.yoff[static_cast<size_t>(i) + 1] - yo == 2;
    if (order2) {
      Y[yo + 1] = ys[1] + s1;
      Y[yo] = ys[0] + s * ys[1] + s2;
    } else {
      Y[yo] = ys[0] + s1;
    }
  }
}

void divain(std::span<double> tspecs, std::span<double> y, std::span<double> f,
            std::span<const int> kord) {
  divain(tspecs, y, f, kord, diva_mut().nte);
}

void divain(std::span<double> tspecs, std::span<double> y, std::span<double> f,
            std::span<const int> kord, int neq) {
  DivaState& st = diva_mut();
  if (st.ldt <= -3) {
    const int ints[] = {st.ldt};
    diva_message("DIVAIN$Binternal variable LDT = $I.  Interpolation not allowed now.$E", ints, {}, 68, 2, false);
    return;
  }
  if (st.ldt == 0 || st.ldt == -2) {
    diva_fold(st, f, kord);
    const bool only_fold = st.ldt == -2;
    st.ldt = 1;
    if (only_fold) return;
  }
  if (tspecs.size() < 2) return;
  const double t = tspecs[0];
  const double xi1 = st.xi[0];
  const double xi = t == st.tn ? 0.0 : (xi1 != 0 ? (t - st.tn) / xi1 : HUGE_VAL);
  const bool inside = (xi >= -1 && xi <= 2) || (xi < -1 && std::fabs(t - st.tn) <= std::fabs(tspecs[1]));
  if (!inside) {
    double lo = st.tn - tspecs[1], hi = st.tn + 2 * xi1;
    if (lo > hi) std::swap(lo, hi);
    const double reals[] = {t, st.tn, tspecs[1], st.h, lo, hi};
    diva_message("DIVAIN$BInterpolating at T(1)=$F with $BTN=$F, T(2)=$F and H=$F.  T(1) must be in [$F, $F].$E",
                 {}, reals, 28, 1, false);
  }
  diva_interp_at(st, t, y, f, kord, neq);
  st.y_dirty = true;
}
