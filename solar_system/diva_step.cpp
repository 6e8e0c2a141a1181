// diva_step.cpp - the integrator's stepping: coefficients, prediction,
// correction and error estimation, order and step-size control, start,
// restart, stop points and the output schedule.
//
// Difference tables: D(i, k) = f[dstart + i*numdt + k - 1]. At the end of an
// accepted step, once the last derivatives are folded in (LDT = 1), D(i, k)
// for k = 1..r+1 (r = max(KQ_i, 2)) are the modified divided differences
// phi_k at TN. Prediction replaces them by the sums of the advanced
// differences phi*_k = BETA(k) phi_k, so that D(i, 1) is the predicted
// derivative and D(i, r+1) = phi*_{r+1}; the correction c = F(i) - D(i, 1)
// is then phi_{r+1} at the new point, and folding c into D(i, 1..r+1)
// (after the order change below) gives the differences at the new point.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "diva.hpp"
#include "diva_internal.hpp"
#include "mess.hpp"

namespace {

struct Ctx {
  std::span<double> ts, y, f;
  std::span<int> kord;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// Largest growth allowed by the estimate of an equation at order k (k = 1..19).
constexpr double kGrowLimit[20] = {0,    0.1,  0.1,  0.14, 0.19, 0.26, 0.36, 0.5, 0.69, 0.94,
                                   1.0,  1.0,  1.0,  1.0,  1.0,  1.0,  1.0,  1.0, 1.0,  1.0};

inline double* table(DivaState& st, std::span<double> f, int i) {
  return f.data() + st.dstart + static_cast<ptrdiff_t>(i) * st.numdt;
}

// ---- Returns to the caller --------------------------------------------------

void request(DivaState& st, Ctx& c, int kind, int index, DivaPhase next) {
  c.ts[0] = st.t;
  c.kord[1] = 0;
  c.kord[0] = kind;
  if (kind == 3) c.kord[2] = index;
  st.phase = next;
}

void output(DivaState& st, Ctx& c, double time, int kind, int type) {
  c.ts[0] = time;
  c.ts[1] = st.h;
  c.kord[1] = 1;
  c.kord[0] = kind;
  c.kord[2] = type;
  st.last_out = kind;
  st.phase = DivaPhase::after_output;
}

void diag_return(DivaState& st, Ctx& c, int code, DivaPhase resume) {
  c.kord[1] = -1;
  c.kord[0] = code;
  st.diag_code = code;
  st.resume = resume;
  st.phase = DivaPhase::after_diag;
}

// "At: TN=..., KSTEP=..., with H=..." follows every stepping diagnostic.
constexpr std::string_view kAt = "$NAt: TN=$F, KSTEP=$I, with H=$F";

void tolerance_line(const DivaState& st, std::span<const double> f, int eq, std::string& text,
                    std::vector<int>& ints, std::vector<double>& reals) {
  for (const DivaErrGroup& g : st.err_groups) {
    if (eq > g.last) continue;
    if (g.kind == 1) {
      text += "$NTolerance $I is F($I) = $F.";
      ints.push_back(g.entry);
      ints.push_back(g.fa + 1);
      reals.push_back(f[static_cast<size_t>(g.fa)]);
    } else if (g.kind >= 2) {
      text += "$NTolerance $I is F($I) * F($I) = $F * $F = $F.";
      ints.push_back(g.entry);
      ints.push_back(g.fa + 1);
      ints.push_back(g.fb + 1);
      const double a = f[static_cast<size_t>(g.fa)], b = f[static_cast<size_t>(g.fb)];
      reals.push_back(a);
      reals.push_back(b);
      reals.push_back(a * b);
    }
    return;
  }
}

// Issues a stepping diagnostic: "DIVAA" then the text, the time line and,
// when asked, the error-ratio and tolerance lines.
void step_diag(DivaState& st, Ctx& c, int code, int level, std::string_view head,
               std::vector<int> ints, std::vector<double> reals, bool ratio, bool tol, bool leave_open,
               DivaPhase resume) {
  std::string text = "DIVAA$B";
  text += head;
  text += kAt;
  ints.push_back(static_cast<int>(st.kstep));
  reals.push_back(st.tn);
  reals.push_back(st.h);
  if (ratio) {
    text += "$N(Estimated Error) / (Requested Error) for equation $I$ is $F.  ";
    ints.push_back(st.kemax);
    reals.push_back(st.emax);
  }
  if (tol) tolerance_line(st, c.f, std::max(st.kemax - 1, 0), text, ints, reals);
  text += "$E";
  diva_message(text, ints, reals, level, code, leave_open);
  diag_return(st, c, code, resume);
}

// ---- Coefficients (divahc) --------------------------------------------------

void coefficients(DivaState& st) {
  const int kmax = st.numdt;  // orders 1..kmax
  const double h = st.h;
  int keep_rows = 0;          // rows of c(q, k) that need no recomputation
  for (int k = 0; k <= kmax + 1; ++k) st.sigma_prev[k] = st.sigma[k];
  if (st.npts <= 1) {
    // First step of a start: a history of equal steps.
    for (int k = 1; k <= kmax + 1; ++k) {
      st.xin[k - 1] = h;
      st.alpha[k] = 1;
      st.beta[k] = 1;
    }
    st.ksc = 1;
  } else {
    // m recent accepted steps equal to H: BETA(1..m+1) = 1 and the rows
    // c(1..m+1, k) are those of the last step.
    const int m = (st.coef_from_accepted && h == st.hold) ? std::min(st.n_equal, kmax) : 0;
    keep_rows = m > 0 ? m + 1 : 0;
    st.xin[0] = h;
    for (int k = 2; k <= kmax + 1; ++k) st.xin[k - 1] = h + st.xi[k - 2];
    st.beta[1] = 1;
    for (int k = 1; k <= kmax; ++k) {
      st.alpha[k] = h / st.xin[k - 1];
      st.beta[k + 1] = st.beta[k] * (st.xin[k - 1] / st.xi[k - 1]);
    }
    st.ksc = m + 1;
  }
  // c(1, k) = 1/k, c(2, k) = 1/(k(k+1)), c(q+1, k) = c(q, k) - ALPHA(q) c(q, k+1).
  const int qmax = kmax + 1;
  if (keep_rows < 2) {
    for (int k = 1; k <= qmax + 1; ++k) st.ctab[1][k] = 1.0 / k;
    for (int k = 1; k <= qmax; ++k) st.ctab[2][k] = 1.0 / (static_cast<double>(k) * (k + 1));
    keep_rows = 2;
  }
  for (int q = keep_rows; q < qmax; ++q) {
    const double a = st.alpha[q];
    for (int k = 1; k <= qmax - q + 1; ++k) st.ctab[q + 1][k] = st.ctab[q][k] - a * st.ctab[q][k + 1];
  }
  const double h2 = h * h;
  for (int k = 0; k <= kmax; ++k) {
    st.g1[k] = h * st.ctab[k + 1][1];
    st.g2[k] = h2 * st.ctab[k + 1][2];
  }
  st.gs[0] = st.g1[0];
  for (int k = 1; k <= kmax; ++k) st.gs[k] = st.g1[k] - st.g1[k - 1];
  // SIGMA(k): error growth when H grows by the current factor.
  const double g = st.gfac;
  st.sigma[1] = 1;
  double mk = g;
  for (int k = 2; k <= kmax + 1 && k <= kDivaMaxCols + 1; ++k) {
    const double ak = (k <= kmax ? st.alpha[k] : st.alpha[kmax]) * g * k;
    mk = std::max(mk, ak);
    st.sigma[k] = mk * st.sigma[k - 1];
  }
  st.gfac_coef = g;
}

// Noise thresholds T(k). Their round-off floor grows with every raise of a
// tolerance that round-off had made too small: differences at that larger
// noise level are then taken as noise, not as a reason to shrink the step.
void noise_thresholds(DivaState& st) {
  st.tnoise[1] = 1.0;
  st.tnoise[2] = 0.1;
  const double floor = 16.0 * st.eps * st.noise_scale;
  for (int k = 3; k <= kDivaMaxCols + 1; ++k) {
    st.tnoise[k] = std::max(0.421875 * std::pow(0.5625, k - 3) * st.tnoise[k - 1],
                            floor * std::pow(2.0, k - 2));
  }
}

// ---- Prediction (divapr) ----------------------------------------------------

template <bool Fold>
void predict_eqs(DivaState& st, Ctx& c) {
  double* const F = c.f.data();
  double* const Y = c.y.data();
  const int* const K = c.kord.data();
  const int nyny = st.nyny;
  const int ksc = st.ksc;
  const int npts = st.npts;
  const double h = st.h;
  const double* const beta = st.beta;
  const double* const g1 = st.g1;
  const double* const g2 = st.g2;
  for (int i = 0; i < st.nte_full; ++i) {
    const int q = K[3 + i];
    st.kq_step[static_cast<size_t>(i)] = q;
    const int r = std::max(q, 2);
    double* const d = table(st, c.f, i);
    const double cc = Fold ? F[i] - d[0] : 0.0;
    auto advanced = [&](int k) -> double {  // phi*(k)
      if (k > npts) return 0.0;             // beyond the points of the history
      const double v = Fold ? d[k - 1] + cc : d[k - 1];
      return k <= ksc ? v : beta[k] * v;
    };
    d[r] = advanced(r + 1);
    double sum = 0, s1 = 0, s2 = 0;
    for (int k = r; k >= 1; --k) {
      const double ph = advanced(k);
      if (k <= q) {
        s1 += g1[k - 1] * ph;
        s2 += g2[k - 1] * ph;
      }
      sum = (k == r) ? ph : ph + sum;
      d[k - 1] = sum;
    }
    const int yo = diva_yoff(st, i);
    const double* ys = Y + nyny + yo;
    if (st.uniform_order == 2 || (st.uniform_order == 0 && st.yoff[static_cast<size_t>(i) + 1] - yo == 2)) {
      Y[yo + 1] = ys[1] + s1;
      Y[yo] = ys[0] + h * ys[1] + s2;
    } else {
      Y[yo] = ys[0] + s1;
    }
  }
  st.ldt = -3;
}

void predict(DivaState& st, Ctx& c) {
  if (st.ldt == 0) predict_eqs<true>(st, c);
  else predict_eqs<false>(st, c);
}

// ---- Backing up after a failed step (divabu) ----------------------------------

void backup(DivaState& st, Ctx& c) {
  const double* const beta = st.beta;
  for (int i = 0; i < st.nte_full; ++i) {
    const int q = st.kq_step[static_cast<size_t>(i)];
    const int r = std::max(q, 2);
    double* const d = table(st, c.f, i);
    // D(k) = phi*(k) + D(k+1) for k < r, D(r) = phi*(r), D(r+1) = phi*(r+1).
    for (int k = 1; k <= r + 1; ++k) {
      double ph = k < r ? d[k - 1] - d[k] : d[k - 1];
      if (k > st.npts) ph = 0;
      d[k - 1] = k <= st.ksc ? ph : ph / beta[k];
    }
    // No order is raised by a failed step.
    int& kq = c.kord[static_cast<size_t>(i) + 3];
    kq = std::min(kq, q);
  }
  st.ldt = 1;
}

// ---- Correction and estimation (divacr) --------------------------------------

bool is_order2(const DivaState& st, int i) {
  if (st.uniform_order != 0) return st.uniform_order == 2;
  return st.yoff[static_cast<size_t>(i) + 1] - st.yoff[static_cast<size_t>(i)] == 2;
}

// Tolerance of an error-control group at this step; 0 or less is a fault.
double fetch_tolerance(DivaState& st, Ctx& c, const DivaErrGroup& g, int first_eq) {
  double* const F = c.f.data();
  switch (g.kind) {
    case 1: return F[g.fa];
    case 2: return F[g.fa] * F[g.fb];
    case 3: {
      // The scale follows the size of the derivatives over the group.
      double sum = 0;
      for (int i = first_eq; i <= g.last; ++i) sum += std::fabs(F[i]);
      double s = std::fabs(st.h) * sum / (g.last - first_eq + 1);
      if (st.lsc >= 1) s *= 4;
      F[g.fb] = std::max(F[g.fb], s) * g.factor;
      return F[g.fa] * F[g.fb];
    }
    default: return 0;
  }
}

// New order from the four high-order differences (magnitudes a0..a3, P1 and
// P0 as used by the order choice).
int choose_order(DivaState& st, int q, double p0, double p1, double a2, double a3, int qcap) {
  const double a0 = std::fabs(p0), a1 = std::fabs(p1);
  if (st.lsc <= 0) {
    const double A = st.rq * a0;
    const double B = st.rq * (a1 + A);
    const double C = a2 + a3;
    if (A < a1) return (B < C && q < qcap) ? q + 1 : q;
    if (B < C || A < std::fabs(p1 - p0) || p1 == p0 || q < 2) return q;
    return q - 1;
  }
  if (st.lsc >= 3) return std::min(q + 1, std::max(qcap, q));
  if (a2 < 40 * std::min(a0, a1)) st.lsc_reset2 = 1;
  if (a1 <= a0) return q;
  if (4 * a0 <= a2) return std::min(q + 1, std::max(qcap, q));
  return q;
}

void diag_print_row(DivaState& st, Ctx& c, int i, int q, int li, double e, double ei, double eps,
                    double p3, double p2, double p1, double p0, double rnoise) {
  if (i == 0) {
    // J: the highest order whose coefficients this step computed.
    const int j = std::min(st.kqmax + 1, st.numdt);
    const int ints[] = {static_cast<int>(st.kstep), st.lsc, st.ksc, j};
    const double reals[] = {st.tn, st.h, st.eimin, st.eave, st.sigma[j], st.rq};
    std::vector<int> act{53, 55, 0, 1, 11, 400201, 300202, 801503, 1507501, 4400101, 901501, 1002501,
                         1205501, 51};
    dmess(act,
          "KSTEP=$(I6) T=$(E15.8) H=$(E12.5) LSC=$(I3) EIMIN=$(E8.2) EAVE=$G KSC=$(I2) SIGMA($J)=$G "
          "RQ=$(E11.5)$G$EI$HKQ$HLI$HE$HEI$HEPS$HF$HHIGH ORDER PREDICTED$ DIFFERENCES$HRNOISE$HSTIFF$HBETA$E",
          ints, reals);
  }
  const int ints[] = {i + 1, q, li};
  const double reals[] = {e, ei, eps, c.f[static_cast<size_t>(i)], p3, p2, p1, p0, rnoise, 0.0,
                          st.beta[std::min(q, kDivaMaxCols)]};
  std::vector<int> act{55, 1, 1, 14, 400201, 300202, 801503, 1507501, 1103504, 901501, 1002501, 1205501, 51};
  dmess(act, "", ints, reals);
}

bool printed_in_diag(const DivaState& st, int i) {
  if (st.diag_ends.empty()) return true;
  for (int e : st.diag_ends) {
    if (i < std::abs(e)) return e > 0;
  }
  return true;
}

// Corrects equations i0..i1 and estimates their errors. Returns false when a
// group has a tolerance of 0 or less (diagnostic issued).
bool correct_range(DivaState& st, Ctx& c, int i0, int i1, bool recorrect) {
  double* const F = c.f.data();
  double* const Y = c.y.data();
  int* const K = c.kord.data();
  const double* const g1 = st.g1;
  const double* const g2 = st.g2;
  const double* const sigma = st.sigma;
  const double* const tnoise = st.tnoise;
  const double two_eps = st.ev[0];
  const double big = std::numeric_limits<double>::max();
  // Orders rise only as far as the table and the points of the history
  // (npts before this step, one more after it) allow.
  const int qcap_all = std::min(st.numdt - 1, st.npts + 1);
  const bool diag = st.diag_left > 0 && !recorrect;
  size_t ge = 0, go = 0;
  while (ge + 1 < st.err_groups.size() && st.err_groups[ge].last < i0) ++ge;
  while (go + 1 < st.ord_groups.size() && st.ord_groups[go].last < i0) ++go;
  int i = i0;
  while (i <= i1) {
    const DivaErrGroup& eg = st.err_groups[ge];
    const DivaOrdGroup& og = st.ord_groups[go];
    double eps = 0;
    if (eg.kind != 0) {
      eps = fetch_tolerance(st, c, eg, i);
      if (!(eps > 0)) {
        st.kemax = i + 1;
        step_diag(st, c, 22, 38, "An error tolerance of 0 requires setting special flags. ", {}, {}, false, true,
                  false, DivaPhase::fatal_next);
        return false;
      }
    }
    const int seg_start = i;
    const int seg_end = std::min({eg.last, og.last, i1});
    const bool joint = og.code == -1 || og.code == -2;
    const int qcap = og.code < -2 ? std::min(qcap_all, -og.code) : qcap_all;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (; i <= seg_end; ++i) {
      const int q = st.kq_step[static_cast<size_t>(i)];
      const int r = std::max(q, 2);
      const double* const d = table(st, c.f, i);
      const double fi = F[i];
      const double cc = fi - d[0];
      double p0 = cc - d[r];
      double p1 = cc;
      const double p2 = cc + d[r - 1];
      const double p3 = cc + d[r - 2];
      // The corrector adds the difference one above the order: c itself when
      // the table holds q + 1 differences, c + D(2) at order 1 (the table
      // always holds three). A second correction replaces the first.
      const double cq = q < r ? cc + d[q] : cc;
      const double dc = recorrect ? cq - st.c_step[static_cast<size_t>(i)] : cq;
      st.c_step[static_cast<size_t>(i)] = cq;
      const int yo = diva_yoff(st, i);
      if (is_order2(st, i)) {
        Y[yo + 1] += dc * g1[q];
        Y[yo] += dc * g2[q];
      } else {
        Y[yo] += dc * g1[q];
      }
      if (!(std::fabs(cc) <= big) && !st.nonfinite) {
        st.nonfinite = true;
        st.nonfinite_eq = i + 1;
      }
      double a0 = std::fabs(p0), a1 = std::fabs(p1);
      const double a2 = std::fabs(p2), a3 = std::fabs(p3);
      double e = 0, ei = 0, rnoise = 0;
      bool noise = false;
      bool at_floor = false;  // the estimate is the round-off floor of Y itself
      if (eps > 0) {
        const double gq = std::fabs(st.gs[q]) / eps;
        const double a01 = a0 + a1;
        e = gq * a01;
        ei = gq * (a01 + a2) * sigma[r];
        const double den = std::fabs(fi) + std::fabs(d[1]);
        if (den != 0) {
          rnoise = a01 / den;
          if (rnoise <= tnoise[r]) {
            // Limited by round-off: the error cannot fall below that of Y
            // itself, and the estimate for the next step comes from the two
            // highest differences only (the lower one says nothing of the
            // step size), halved toward EIMIN.
            const double floor_e = two_eps * std::fabs(Y[yo]) / eps;
            noise = st.lsc >= 1 ? floor_e >= e : true;
            at_floor = floor_e >= e;
            e = std::max(e, floor_e);
            ei = gq * a01 * sigma[r];
            if (st.eimin > 0.1) ei *= 10 * st.eimin;
            for (int nh = -6 - st.lsc; nh > 0 && ei > st.eimin; --nh) ei *= 0.5;
          }
          if (rnoise >= 1) {
            p0 = 1.1 * a01;
            p1 = a01;
            a0 = p0;
            a1 = p1;
          }
        }
        if (!(e <= big) || !(ei <= big)) {
          if (!st.nonfinite) {
            st.nonfinite = true;
            st.nonfinite_eq = i + 1;
          }
        } else {
          if (noise && at_floor) {
            st.emax_noise = std::max(st.emax_noise, e);
          } else {
            st.emax_trunc = std::max(st.emax_trunc, e);
          }
          if (e > std::fabs(st.emax)) {
            st.emax = noise ? -e : e;
            st.kemax = i + 1;
          }
          st.eimax = std::max(st.eimax, ei);
          if (st.ngrow > 0) {
            // Largest growth count n with EI SIGMA^(n-1) below the limit.
            const double lim = std::min(kGrowLimit[std::min(q, 19)], st.eimin);
            if (ei >= lim) {
              st.ngrow = 0;
            } else {
              double v = ei;
              int n = 1;
              const double sg = sigma[r];
              while (n < st.ngrow && v * sg < lim) {
                v *= sg;
                ++n;
              }
              st.ngrow = n;
            }
          }
        }
      }
      if (diag && printed_in_diag(st, i)) {
        diag_print_row(st, c, i, q, static_cast<int>(ge) + 1, noise ? -e : e, ei, eps, p3, p2, p1, p0, rnoise);
      }
      if (joint) {
        s0 += a0;
        s1 += a1;
        s2 += a2;
        s3 += a3;
      } else if (og.code != 0) {
        K[3 + i] = choose_order(st, q, p0, p1, a2, a3, qcap);
      }
    }
    if (joint) {
      // One order for the whole segment, from the sums over its equations.
      const int qn = choose_order(st, st.kq_step[static_cast<size_t>(seg_start)], s0, s1, s2, s3, qcap);
      for (int k = seg_start; k <= seg_end; ++k) K[3 + k] = qn;
    }
    if (seg_end == eg.last && ge + 1 < st.err_groups.size()) ++ge;
    if (seg_end == og.last && go + 1 < st.ord_groups.size()) ++go;
  }
  return true;
}

// ---- Outputs -------------------------------------------------------------------

void stop(DivaState& st, Ctx& c) {
  c.kord[1] = -1;
  st.phase = DivaPhase::stopped;
}

// Values at TN in Y(1:NYNY) and F(1:NTE) after an interpolation put others there.
void restore_tn(DivaState& st, Ctx& c) {
  if (!st.y_dirty) return;
  std::copy(c.y.begin() + st.nyny, c.y.begin() + 2 * st.nyny, c.y.begin());
  if (st.ldt == 1) {
    for (int i = 0; i < st.nte_full; ++i) c.f[static_cast<size_t>(i)] = table(st, c.f, i)[0];
  }
  st.y_dirty = false;
}

void interp_output(DivaState& st, Ctx& c, double t) {
  if (st.ldt == 0) {
    diva_fold(st, c.f, c.kord);
    st.ldt = 1;
  }
  diva_interp_at(st, t, c.y, c.f, c.kord, st.nte_full);
  st.y_dirty = true;
}

// Chooses the next output point and the next stop point after an output.
// Returns false when the chosen point is out of order.
bool choose_next(DivaState& st, Ctx& c) {
  const double dir = st.dir;
  double cand = st.t_print;
  int ctype = 2, cidx = 3;
  double stop_t = dir * kInf;
  int sflag = 0;
  auto consider = [&](double t, int idx, int flag) {
    const bool eligible = (t - st.t_prev_out) * dir > 0 ||
                          (t == st.t_prev_out && idx > st.prev_out_type && st.prev_out_type != 3) || idx == 4;
    if (!eligible) return;
    if (flag != 0 && (t - stop_t) * dir < 0) {
      stop_t = t;
      sflag = flag;
    }
    if ((t - cand) * dir < 0) {
      cand = t;
      ctype = idx;
      cidx = idx;
    }
  };
  const int nts = static_cast<int>(c.ts.size());
  const DivaOptions& o = st.opt;
  if (o.extra_out > 4) {
    for (int k = 5; k <= std::min(o.extra_out, nts); ++k) consider(c.ts[static_cast<size_t>(k - 1)], k, 0);
  } else if (o.extra_out < 0) {
    const int nk = static_cast<int>(c.kord.size());
    for (int pos = -o.extra_out; pos >= 1 && pos + 2 <= nk; pos += 3) {
      const int first = c.kord[static_cast<size_t>(pos - 1)];
      if (first == 0) break;
      if (first < 0) continue;
      const int last = c.kord[static_cast<size_t>(pos)];
      const int flag = c.kord[static_cast<size_t>(pos + 1)];
      for (int k = std::max(first, 4); k <= std::min(last, nts); ++k)
        consider(c.ts[static_cast<size_t>(k - 1)], k, flag);
    }
  }
  consider(c.ts[3], 4, o.stop_final);
  if (ctype == 4) ctype = 3;
  st.t_stop = stop_t;
  st.stop_flag = sflag;
  st.t_out = cand;
  st.out_type = ctype;
  st.out_index = cidx;
  const bool misordered = (cand - st.t_prev_out) * dir < 0 || (cand == st.t_prev_out && ctype == st.prev_out_type);
  return !misordered;
}

// The caller has taken the output at the current output point.
bool note_output(DivaState& st, Ctx& c) {
  st.t_prev_out = st.t_out;
  st.prev_out_type = st.out_type;
  if (st.out_type <= 2) st.t_print = st.t_prev_out + c.ts[2];
  return choose_next(st, c);
}

void misordered_diag(DivaState& st, Ctx& c) {
  ++st.misordered;
  const std::vector<int> ints{st.out_index};
  const std::vector<double> reals{st.t_out};
  step_diag(st, c, 13, 38, "Print points not properly ordered: TSPEC($I)=$F", ints, reals, false, false, false,
            DivaPhase::serve_outputs);
}

void fatal_diag(DivaState& st, Ctx& c) {
  step_diag(st, c, 23, 99, "A previously reported error was fatal.", {}, {}, false, false, false,
            DivaPhase::fatal_next);
}

// Serves the outputs due at TN (or the initial point); false when it returned.
bool serve_outputs(DivaState& st, Ctx& c) {
  while ((st.t_out - st.tn) * st.dir <= 0) {
    if (st.out_type == 0) {  // initial point without output (option 1)
      if (!note_output(st, c)) {
        misordered_diag(st, c);
        return false;
      }
      st.misordered = 0;
      continue;
    }
    if (st.t_out == st.tn) {
      restore_tn(st, c);
    } else {
      interp_output(st, c, st.t_out);
    }
    if (st.out_type == 3 && st.t_out == st.tn && st.at_step_end) st.final_at_tn = true;
    output(st, c, st.t_out, std::min(st.out_type, 5), st.out_type);
    return false;
  }
  if (st.at_step_end) {
    if (!st.out4_done && st.kstep >= st.next_out4) {
      st.out4_done = true;
      st.next_out4 = st.kstep + st.opt.out_every;
      // The output at TFINAL at this step end already marks the step end.
      if (!st.final_at_tn) {
        restore_tn(st, c);
        output(st, c, st.tn, 4, 4);
        return false;
      }
    }
    if (!st.out6_done && st.opt.out_each_step != 0) {
      st.out6_done = true;
      restore_tn(st, c);
      output(st, c, st.tn, 6, 6);
      return false;
    }
  }
  st.phase = DivaPhase::new_step;
  return true;
}

// ---- Start and restart -----------------------------------------------------------

void start_integration(DivaState& st, Ctx& c, bool from_caller) {
  const int nyny = st.nyny;
  if (from_caller) {
    st.noise_scale = 1;
    st.tn = c.ts[0];
    st.h = c.ts[1];
    st.dir = st.h < 0 ? -1 : 1;
    std::copy(c.y.begin(), c.y.begin() + nyny, c.y.begin() + nyny);
    st.t_out = st.tn;
    st.out_type = st.opt.no_initial_output ? 0 : 1;
    st.out_index = 1;
    st.t_prev_out = st.tn;
    st.prev_out_type = 0;
    st.t_print = st.tn;
    st.t_stop = st.dir * kInf;
    st.stop_flag = 0;
    st.misordered = 0;
    if (st.opt.next_out_given) {
      const double t2 = c.f[static_cast<size_t>(st.opt.next_out_index - 1)];
      if (st.opt.next_out_type != 3 || (t2 - st.t_out) * st.dir < 0 || st.out_type == 3) {
        st.t_out = t2;
        st.out_type = st.opt.next_out_type;
        st.out_index = st.opt.next_out_type;
      }
    }
    st.next_out4 = st.kstep + st.opt.out_every;
  } else {
    std::copy(c.y.begin() + nyny, c.y.begin() + 2 * nyny, c.y.begin());
  }
  st.initial_output = from_caller;
  for (int i = 0; i < st.nte_full; ++i) c.kord[static_cast<size_t>(i) + 3] = 1;
  st.kqmax = 1;
  st.lsc = 8;
  st.eimin = 0.3;
  st.eave = 10;
  st.rq = 1.3;
  st.npts = 1;
  st.n_equal = 0;
  st.coef_from_accepted = false;
  st.ksc = 1;
  std::fill(std::begin(st.xi), std::end(st.xi), 0.0);
  st.hold = 0;
  st.gfac = 1.125;
  st.nlim = st.grow > 0 ? 6 : -2;
  st.nscale = 12;
  st.grow_switched = false;
  st.ngrow = std::max(st.nlim, 0);
  st.first_accept = true;
  st.start_steps = 0;
  st.lsc_reset2 = 0;
  st.kstep_start_end = 0;
  st.restart_keep = false;
  st.suspend_test = false;
  st.at_step_end = false;
  st.y_dirty = false;
  st.erlim = st.opt.step_ctl < 0 ? kInf : 0.3;
  noise_thresholds(st);
  st.ldt = -4;
  st.t = st.tn;
  st.group = 0;
  request(st, c, 1, 0, DivaPhase::initial_eval);
}

bool initial_eval(DivaState& st, Ctx& c) {
  if (c.kord[0] < 0) {
    stop(st, c);
    return false;
  }
  if (static_cast<size_t>(st.group) + 1 < st.var_ends.size()) {
    ++st.group;
    request(st, c, 3, st.group + 1, DivaPhase::initial_eval);
    return false;
  }
  for (int i = 0; i < st.nte_full; ++i) {
    double* d = table(st, c.f, i);
    d[0] = c.f[static_cast<size_t>(i)];
    std::fill(d + 1, d + st.numdt, 0.0);
  }
  st.ldt = 1;
  st.phase = DivaPhase::serve_outputs;
  return true;
}

// Restart after an output that keeps the difference tables (KORD(2) = 2 or
// 3); with 3 the values in Y(1:NYNY) are changes at TSPECS(1).
void restart_keeping_tables(DivaState& st, Ctx& c, bool changes) {
  const int nyny = st.nyny;
  double* const Y = c.y.data();
  if (changes) {
    const double dt = st.tn - c.ts[0];
    for (int i = 0; i < st.nte_full; ++i) {
      const int yo = diva_yoff(st, i);
      if (is_order2(st, i)) {
        Y[nyny + yo] += Y[yo] + dt * Y[yo + 1];
        Y[nyny + yo + 1] += Y[yo + 1];
      } else {
        Y[nyny + yo] += Y[yo];
      }
    }
  }
  std::copy(c.y.begin() + nyny, c.y.begin() + 2 * nyny, c.y.begin());
  st.y_dirty = false;
  st.restart_keep = true;
  st.suspend_test = true;
  st.h_restart = st.h;
}

// ---- Acceptance, step size, failure ------------------------------------------

void reset_estimates(DivaState& st) {
  st.emax = 0;
  st.emax_trunc = 0;
  st.emax_noise = 0;
  st.eimax = 0;
  st.kemax = 0;
  st.nonfinite = false;
  st.nonfinite_eq = 0;
}

// Applies the HMIN rule to a new step hn; false when a diagnostic was issued.
bool hmin_rule(DivaState& st, Ctx& c, double& hn, DivaPhase resume) {
  if (std::fabs(hn) >= st.hmin) return true;
  if (st.hmin < 0.875 * std::fabs(st.h)) {
    hn = st.dir * st.hmin;
    return true;
  }
  const std::vector<double> reals{st.hmin};
  step_diag(st, c, 12, 38, "Error estimates require a stepsize < HMIN=$F, ", {}, reals, true, true, false, resume);
  return false;
}

// Step size for the next step; false when a diagnostic was issued.
bool next_step_size(DivaState& st, Ctx& c) {
  if (st.opt.step_ctl < 0) return true;  // the caller controls the step
  if (st.restart_keep) {
    const double rr = st.h_restart / st.h;
    const double ec = std::max(std::fabs(st.emax), 1e-300);
    st.h *= std::min({rr, rr * rr, std::pow(0.025 / ec, 0.333333333)});
    st.restart_keep = false;
    st.ngrow = 0;
    return true;
  }
  if (st.ngrow > 0) {
    double hn = st.h * std::pow(st.gfac, st.ngrow);
    if (std::fabs(hn) > st.hmax) hn = std::fabs(st.h) >= st.hmax09 ? st.h : st.dir * st.hmax;
    st.h = hn;
    st.eave = st.eimax;
    st.rq = st.gfac + 0.3;
    st.ngrow = st.nlim;
    return true;
  }
  const double em = st.emax_trunc;
  st.rq = 1.3;
  const bool rising = st.eimax > st.eave;
  if (rising) st.eave += 0.4 * (st.eimax - st.eave);
  else st.eave = st.eimax;
  const double prod = st.eimax * em;
  if (rising ? prod < 0.001 : prod < st.eimin) {
    if (st.kqmax >= 2 && st.sigma[st.kqmax - 1] > 0) st.rq = st.sigma[st.kqmax] / st.sigma[st.kqmax - 1] + 0.3;
    st.ngrow = st.nlim;
    return true;
  }
  if (st.eave * 0.1 <= prod) {
    double fac = st.shrink;
    if (st.eimin > 0.008) {
      fac = 0.875;
      st.eimin = 0.008;
    }
    double hn = st.h * fac;
    st.ngrow = 0;
    if (!hmin_rule(st, c, hn, DivaPhase::serve_outputs)) return false;
    st.h = hn;
    return true;
  }
  st.ngrow = st.nlim;
  return true;
}

// The step is accepted: tables, saved values, counters, start phase, next H.
void accept_step(DivaState& st, Ctx& c) {
  const int* const K = c.kord.data();
  int kqmax = 1;
  for (int i = 0; i < st.nte_full; ++i) {
    const int r = std::max(st.kq_step[static_cast<size_t>(i)], 2);
    const int qn = K[3 + i];
    const int rn = std::max(qn, 2);
    double* const d = table(st, c.f, i);
    // After the fold D(rn+1) must hold the difference of that order at the
    // new point: c itself when it is cleared, c - phi*(r+1) one order up.
    if (rn == r + 1) {
      d[r + 1] = -d[r];
      d[r] = 0;
    } else {
      d[r] = 0;
    }
    kqmax = std::max(kqmax, qn);
  }
  std::copy(c.y.begin(), c.y.begin() + st.nyny, c.y.begin() + st.nyny);
  st.kqmax = kqmax;
  st.ldt = 0;
  {
    const double den = (st.eave + 6 * st.eimax) * (1 + st.eimin);
    if (den > 0) st.eimin = (6 * st.eave + st.eimax) * st.eimin / den + 0.0025;
  }
  st.tn = st.t;
  for (int k = 0; k <= st.numdt; ++k) st.xi[k] = st.xin[k];
  st.n_equal = (st.h == st.hold) ? st.n_equal + 1 : 1;
  st.hold = st.h;
  st.coef_from_accepted = true;
  st.npts = std::min(st.npts + 1, st.numdt + 1);
  bool diag11 = false;
  if (st.lsc >= 1) {
    ++st.start_steps;
    if (st.lsc > 2) {
      --st.lsc;
    } else {
      // The start ends once the error estimates no longer fall quickly (or
      // after 8 + NUMDT steps, so that it cannot last).
      const int qs = std::min(st.kqmax, st.numdt);
      const double ratio = st.sigma_prev[qs] > 0 ? st.sigma[qs] / st.sigma_prev[qs] : 1.0;
      const double b = st.beta[std::min(qs + 1, kDivaMaxCols + 1)];
      const bool end = st.eimax > 0.0625 * st.eave * ratio * b * b || st.start_steps > 8 + st.numdt;
      if (end) {
        st.lsc = 0;
        st.kstep_start_end = st.kstep + 2;
        diag11 = std::fabs(st.h) < st.hmin;
      } else {
        st.lsc = st.lsc_reset2 ? 2 : 1;
      }
    }
    st.lsc_reset2 = 0;
  } else if (st.lsc > -st.kqmax) {
    --st.lsc;
  }
  // After the start, the growth factor becomes the one of the step control.
  if (st.lsc <= 0 && !st.grow_switched && st.kstep - st.kstep_start_end > 9 + st.kqmax && st.grow > 0) {
    int m = 1;
    for (double p = st.grow; p < 2.0 && m < 64; p *= st.grow) ++m;
    st.ngrow = st.ngrow * 2 * m / st.nscale;
    st.nlim = std::max(st.nlim * 2 * m / st.nscale, 1);
    st.nscale = 2 * m;
    st.gfac = st.grow;
    st.grow_switched = true;
  }
  st.out4_done = st.out6_done = st.final_at_tn = false;
  st.at_step_end = true;
  st.y_dirty = false;
  st.suspend_test = false;
  st.phase = DivaPhase::serve_outputs;
  if (!next_step_size(st, c)) return;
  if (diag11) {
    const std::vector<double> reals{st.hmin};
    st.h = st.dir * st.hmin;
    step_diag(st, c, 11, 38, "Step size at$ end of start < HMIN=$F, ", {}, reals, false, false, false,
              DivaPhase::serve_outputs);
  }
}

// The step failed its error test: back up and try a smaller step.
void failed_step(DivaState& st, Ctx& c) {
  const double rho = st.hold != 0 ? st.h / st.hold : 1.0;
  backup(st, c);
  st.coef_from_accepted = false;
  st.ngrow = 0;
  double hn;
  if (st.lsc > 3) {
    // Start: halve H while the error, falling as H^2 at order 1, is too large.
    double e = st.emax_trunc;
    hn = st.h;
    do {
      hn *= 0.5;
      e *= 0.25;
    } while (e >= 0.3 && hn != 0);
    st.lsc = 7;
  } else if (rho >= 1.125) {
    hn = st.dir * std::fabs(st.hold);
  } else if (rho <= 0.3) {
    st.h *= 0.5;
    step_diag(st, c, 3, 14, "Step size reduced too fast, doing a restart.  ", {}, {}, true, false, false,
              DivaPhase::restart);
    return;
  } else {
    hn = 0.5 * st.h;
  }
  if (!hmin_rule(st, c, hn, DivaPhase::try_step)) {
    st.h = st.dir * st.hmin;
    st.suspend_test = true;
    return;
  }
  st.h = hn;
  st.phase = DivaPhase::try_step;
}

// ---- One step -------------------------------------------------------------------

// Begins trying the step of size H from TN; false when it returned.
bool try_step(DivaState& st, Ctx& c) {
  reset_estimates(st);
  // Round H so that TN + H is exact.
  {
    const double a = std::fabs(st.h);
    const double s = 2 * std::fabs(st.tn) + 4096 * a;
    const double r = (a + s) - s;
    if (r != 0) st.h = std::copysign(r, st.h);
  }
  if (std::fabs(st.tn) >= std::min(std::fabs(st.h), st.ev[2]) / st.ev[0]) {
    step_diag(st, c, 21, 38, "H is so small that TN + H = TN.  ", {}, {}, false, false, false, DivaPhase::fatal_next);
    return false;
  }
  st.t = st.tn + st.h;
  if (st.stop_flag != 0 && (st.t - st.t_stop) * st.dir >= 0) {
    const double hs = st.t_stop - st.tn;
    if (st.stop_flag > 0) {
      st.h = hs;
      st.t = st.t_stop;
      st.ngrow = 64;
    } else if (st.lsc > 3 || std::fabs(hs) >= 0.3 * std::fabs(st.hold)) {
      st.h = 0.875 * hs;
      st.t = st.tn + st.h;
      st.ngrow = 64;
    } else {
      // No step ends on this stop point: its output comes by interpolation.
      --st.kstep;
      interp_output(st, c, st.t_out);
      output(st, c, st.t_out, std::min(st.out_type, 5), st.out_type);
      return false;
    }
    if (st.h == 0) {
      step_diag(st, c, 21, 38, "H is so small that TN + H = TN.  ", {}, {}, false, false, false, DivaPhase::fatal_next);
      return false;
    }
  }
  coefficients(st);
  predict(st, c);
  st.group = 0;
  request(st, c, 1, 0, DivaPhase::correct);
  return false;
}

// Derivatives of the step are in hand for the current group; false when it returned.
bool correct_phase(DivaState& st, Ctx& c, bool recorrect) {
  if (c.kord[0] < 0) {
    stop(st, c);
    return false;
  }
  if (recorrect && st.group == 0) reset_estimates(st);
  const int i0 = st.group == 0 ? 0 : st.var_ends[static_cast<size_t>(st.group) - 1] + 1;
  const int i1 = st.var_ends[static_cast<size_t>(st.group)];
  if (!correct_range(st, c, i0, i1, recorrect)) return false;
  if (static_cast<size_t>(st.group) + 1 < st.var_ends.size()) {
    ++st.group;
    request(st, c, 3, st.group + 1, recorrect ? DivaPhase::recorrect : DivaPhase::correct);
    return false;
  }
  if (recorrect) {
    st.phase = DivaPhase::finalize;
    return true;
  }
  if (st.diag_left > 0) --st.diag_left;
  if (st.nonfinite) {
    const std::vector<int> ints{st.nonfinite_eq};
    step_diag(st, c, 25, 88, "Error estimate is not finite (NaN or Inf) for equation $I.", ints, {}, false, false,
              false, DivaPhase::fatal_next);
    return false;
  }
  if (!st.suspend_test) {
    if (st.emax_trunc > st.erlim) {
      failed_step(st, c);
      return st.phase == DivaPhase::try_step;
    }
    if (st.emax_noise > st.erlim) {
      // Round-off limits this error: no smaller step helps. The step is kept
      // and the tolerance is raised at the next call.
      step_diag(st, c, 2, 25, "Error tolerance too small.  ", {}, {}, true, true, true, DivaPhase::accept);
      return false;
    }
  }
  st.phase = DivaPhase::accept;
  return true;
}

// Final evaluation (or the second correction of a start); false when it returned.
bool accept_request(DivaState& st, Ctx& c) {
  if (st.lsc >= 1) {
    if (st.first_accept) {
      st.first_accept = false;
      st.group = 0;
      request(st, c, 1, 0, DivaPhase::recorrect);
      return false;
    }
    st.phase = DivaPhase::finalize;
    return true;
  }
  request(st, c, 2, 0, DivaPhase::finalize);
  return false;
}

// Replaces the tolerance of the group whose error was limited by round-off.
void raise_tolerance(DivaState& st, Ctx& c) {
  const int eq = std::max(st.kemax - 1, 0);
  for (const DivaErrGroup& g : st.err_groups) {
    if (eq > g.last) continue;
    if (g.kind == 0) break;
    double& tol = c.f[static_cast<size_t>(g.fa)];
    const double factor = 32 * std::fabs(st.emax);
    tol = factor * tol;
    st.noise_scale *= factor;
    noise_thresholds(st);
    std::vector<int> act{23, 1, 24, 1, 25, 1, 53, 51};
    const int ints[] = {g.fa + 1};
    const double reals[] = {tol};
    dmess(act, "  Replacing F($I) with $F.$E", ints, reals);
    return;
  }
  std::vector<int> act{51};
  mess(act, "", {});
}

// Continues after a diagnostic; false when it returned.
bool after_diag(DivaState& st, Ctx& c) {
  switch (st.diag_code) {
    case 2:
      raise_tolerance(st, c);
      break;
    case 3:
      start_integration(st, c, false);
      return false;
    case 11:
      st.h = st.dir * st.hmin;
      break;
    case 12:
      st.h = st.dir * st.hmin;
      break;
    case 13:
      if (!choose_next(st, c)) {
        fatal_diag(st, c);
        return false;
      }
      st.misordered = 0;
      break;
    default:
      fatal_diag(st, c);
      return false;
  }
  st.phase = st.resume;
  return true;
}

// Continues after the caller answered an output; false when it returned.
bool after_output(DivaState& st, Ctx& c) {
  if (c.kord[0] < 0) {
    stop(st, c);
    return false;
  }
  if (c.kord[0] == 0) {
    const int how = c.kord[1];
    if ((how == 2 || how == 3) && st.lsc <= 0 && st.npts > 1) {
      restart_keeping_tables(st, c, how == 3);
      if (st.last_out != 4 && st.last_out != 6 && st.last_out != 8) {
        if (!note_output(st, c)) {
          misordered_diag(st, c);
          return false;
        }
      }
      st.phase = DivaPhase::new_step;
      return true;
    }
    start_integration(st, c, true);
    return false;
  }
  switch (st.last_out) {
    case 8: {
      double h = c.ts[1];
      if (h * st.dir < 0) h = -h;
      st.h = h;
      ++st.kstep;
      st.phase = DivaPhase::try_step;
      return true;
    }
    case 4:
    case 6:
      st.phase = DivaPhase::serve_outputs;
      return true;
    default:
      if (!note_output(st, c)) {
        misordered_diag(st, c);
        return false;
      }
      st.misordered = 0;
      st.phase = DivaPhase::serve_outputs;
      return true;
  }
}

bool new_step(DivaState& st, Ctx& c) {
  st.at_step_end = false;
  if (st.opt.before_step || st.opt.step_ctl < 0) {
    restore_tn(st, c);
    output(st, c, st.tn, 8, 8);
    return false;
  }
  ++st.kstep;
  st.phase = DivaPhase::try_step;
  return true;
}

// Runs the state machine until a return to the caller.
void run(DivaState& st, Ctx& c) {
  for (;;) {
    bool go_on = false;
    switch (st.phase) {
      case DivaPhase::idle:
        c.kord[1] = -1;
        c.kord[0] = 24;
        st.phase = DivaPhase::fatal_next;
        return;
      case DivaPhase::stopped:
        c.kord[1] = -1;
        return;
      case DivaPhase::setup_error:
        c.kord[1] = -1;
        c.kord[0] = 24;
        st.phase = DivaPhase::fatal_next;
        return;
      case DivaPhase::fatal_next:
        fatal_diag(st, c);
        return;
      case DivaPhase::begin:
        start_integration(st, c, true);
        return;
      case DivaPhase::restart:
        start_integration(st, c, false);
        return;
      case DivaPhase::initial_eval: go_on = initial_eval(st, c); break;
      case DivaPhase::after_output: go_on = after_output(st, c); break;
      case DivaPhase::serve_outputs: go_on = serve_outputs(st, c); break;
      case DivaPhase::new_step: go_on = new_step(st, c); break;
      case DivaPhase::try_step: go_on = try_step(st, c); break;
      case DivaPhase::correct: go_on = correct_phase(st, c, false); break;
      case DivaPhase::recorrect: go_on = correct_phase(st, c, true); break;
      case DivaPhase::accept: go_on = accept_request(st, c); break;
      case DivaPhase::finalize:
        if (c.kord[0] < 0) {
          stop(st, c);
          return;
        }
        accept_step(st, c);
        go_on = st.phase == DivaPhase::serve_outputs;
        break;
      case DivaPhase::after_diag: go_on = after_diag(st, c); break;
    }
    if (!go_on) return;
  }
}

}  // namespace

void divaa(std::span<double> tspecs, std::span<double> y, std::span<double> f, std::span<int> kord,
           DivaRoutine divaf, DivaRoutine divao) {
  DivaState& st = diva_mut();
  if (kord.size() < 3 || tspecs.size() < 4) {
    if (kord.size() >= 2) kord[1] = -1;
    return;
  }
  Ctx c{tspecs, y, f, kord};
  for (;;) {
    run(st, c);
    if (kord[1] == 0 && !st.opt.deriv_return && divaf != nullptr) {
      divaf(tspecs, y, f, kord);
      continue;
    }
    if (kord[1] == 1 && !st.opt.output_return && divao != nullptr) {
      divao(tspecs, y, f, kord);
      continue;
    }
    return;
  }
}
