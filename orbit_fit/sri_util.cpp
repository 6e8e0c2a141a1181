// sri_util.cpp - square-root information algebra: Householder folding and
// merging, triangular inverse, covariance and correlation, triangular
// square root.
#include "sri_util.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "matvec_util_mod.hpp"

namespace {

// Frobenius norm of the first nn reals, scaled by the largest magnitude so
// that squares neither overflow nor underflow; 0 for a zero array.
double scaled_norm(const double* v, std::size_t nn) {
  double vmax = 0.0;
  for (std::size_t p = 0; p < nn; ++p) vmax = std::max(vmax, std::fabs(v[p]));
  if (vmax == 0.0) return 0.0;
  double t = 0.0;
  for (std::size_t p = 0; p < nn; ++p) {
    const double q = v[p] / vmax;
    t += q * q;
  }
  return vmax * std::sqrt(t);
}

}  // namespace

void thhc(std::span<double> r, int n, std::span<double> a, int lda, int m, double& sos,
          int jstrt, int jstop) {
  const int js = std::max(jstrt, 0);
  int je = jstop;
  if (je < js || je > n - 1) je = n - 1;
  // Last column updated by the reflections: the right-hand side when there is one.
  const int last = sos >= 0.0 ? n : n - 1;
  assert(r.size() >= vsmat_size(last + 1));
  assert(m <= lda && (m == 0 || a.size() >= std::size_t(last - jstrt) * std::size_t(lda) + std::size_t(m)));
  double* const a0 = a.data();
  // Column of the data rows that belongs to parameter k (k = n: residuals).
  auto acol = [&](int k) { return a0 + std::ptrdiff_t(k - jstrt) * lda; };

  for (int j = js; j <= je; ++j) {
    double* aj = acol(j);
    const double d = r[vsmat_index(j, j)];
    double amax = 0.0;
    for (int i = 0; i < m; ++i) amax = std::max(amax, std::fabs(aj[i]));
    if (amax <= kSriTiny) continue;  // no information on this parameter in these rows
    amax = std::max(amax, std::fabs(d));
    double t = (d / amax) * (d / amax);
    for (int i = 0; i < m; ++i) {
      const double q = aj[i] / amax;
      t += q * q;
    }
    // New diagonal of the sign opposite to the old one (positive from 0).
    double sigma = amax * std::sqrt(t);
    if (d > 0.0) sigma = -sigma;
    double u = d - sigma;
    r[vsmat_index(j, j)] = sigma;
    if (j == last) break;
    const double f = 1.0 / sigma;
    for (int i = 0; i < m; ++i) aj[i] *= f;
    u *= f;
    for (int k = j + 1; k <= last; ++k) {
      double* b = acol(k);
      const std::size_t pjk = vsmat_index(j, k);
      const double rjk = r[pjk];
      double s = u * rjk;
      for (int i = 0; i < m; ++i) s += aj[i] * b[i];
      if (std::fabs(s) > kSriTiny) {
        r[pjk] = rjk + s;
        s = s / u;
        for (int i = 0; i < m; ++i) b[i] += s * aj[i];
      }
    }
  }
  if (sos >= 0.0) {
    // What the parameters could not absorb adds to the residual norm.
    const double* b = acol(n);
    double t = sos * sos;
    for (int i = 0; i < m; ++i) t += b[i] * b[i];
    sos = std::sqrt(t);
  }
}

void tthh(std::span<double> r1, std::span<double> r2, int n, int rhs) {
  const int last = rhs != 0 ? n : n - 1;
  assert(r1.size() >= vsmat_size(last + 1) && r2.size() >= vsmat_size(last + 1));
  for (int j = 0; j < n; ++j) {
    const std::size_t cj = vsmat_index(0, j);  // column j of r2, rows 0..j
    double amax = 0.0;
    for (int i = 0; i <= j; ++i) amax = std::max(amax, std::fabs(r2[cj + i]));
    if (amax == 0.0) continue;
    const double d = r1[vsmat_index(j, j)];
    amax = std::max(amax, std::fabs(d));
    double t = (d / amax) * (d / amax);
    for (int i = 0; i <= j; ++i) {
      const double q = r2[cj + i] / amax;
      t += q * q;
    }
    double sigma = amax * std::sqrt(t);
    if (d > 0.0) sigma = -sigma;
    for (int i = 0; i <= j; ++i) r2[cj + i] /= sigma;
    const double u = d / sigma - 1.0;
    r1[vsmat_index(j, j)] = sigma;
    for (int k = j + 1; k <= last; ++k) {
      const std::size_t ck = vsmat_index(0, k);
      const std::size_t pjk = vsmat_index(j, k);
      double s = u * r1[pjk];
      for (int i = 0; i <= j; ++i) s += r2[cj + i] * r2[ck + i];
      if (s != 0.0) {
        r1[pjk] += s;
        s = s / u;
        for (int i = 0; i <= j; ++i) r2[ck + i] += s * r2[cj + i];
      }
    }
  }
}

RinconStatus rincon(std::span<const double> r, std::span<double> rinv, int n, double& cond,
                    int* column) {
  if (column) *column = -1;
  if (n < 1) return RinconStatus::ok;
  assert(r.size() >= vsmat_size(n) && rinv.size() >= vsmat_size(n));
  std::size_t nn = vsmat_size(n);
  const bool measure = cond >= 0.0;
  if (measure) {
    // An augmented [R z; 0 -1] is measured without its last column.
    if (r[nn - 1] == -1.0) nn -= std::size_t(n);
    const double rnorm = scaled_norm(r.data(), nn);
    if (rnorm == 0.0) return RinconStatus::zero;
    cond = rnorm;
  }
  int first_bad = -1;
  auto inv_diag = [&](int j) {
    const double d = r[vsmat_index(j, j)];
    if (std::fabs(d) > kSriTiny) return 1.0 / d;
    // The data cannot determine this parameter: report it.
    if (first_bad < 0) first_bad = j;
    return 0.0;
  };
  rinv[0] = inv_diag(0);
  for (int j = 1; j < n; ++j) {
    const std::size_t cj = vsmat_index(0, j);
    const double djj = inv_diag(j);
    rinv[cj + std::size_t(j)] = djj;
    for (int i = 0; i < j; ++i) {
      double s = 0.0;
      for (int l = i; l < j; ++l) s += rinv[vsmat_index(i, l)] * r[cj + std::size_t(l)];
      rinv[cj + std::size_t(i)] = -s * djj;
    }
  }
  if (measure) {
    const double inorm = scaled_norm(rinv.data(), nn);
    // A zero inverse belongs to a singular R: its condition is unbounded.
    cond = inorm == 0.0 ? std::numeric_limits<double>::infinity() : cond * inorm;
  }
  if (column) *column = first_bad;
  return first_bad < 0 ? RinconStatus::ok : RinconStatus::singular;
}

void ri2cov(std::span<const double> s, int n, std::span<double> sigma, std::span<double> cov,
            int nc, int ncv) {
  const int m = nc != 0 ? std::abs(nc) : n;
  assert(m <= n && s.size() >= vsmat_size(n) && sigma.size() >= std::size_t(m));
  for (int i = 0; i < m; ++i) {
    double t = 0.0;
    for (int j = i; j < n; ++j) {
      const double v = s[vsmat_index(i, j)];
      t += v * v;
    }
    sigma[i] = std::sqrt(t);
  }
  if (nc <= 0) return;
  const int ncvp = ncv < 1 ? nc : ncv;
  assert(ncvp <= n && cov.size() >= vsmat_size(nc == n ? n : std::max(ncvp, nc)));
  const int rows = nc == n ? n - 1 : nc;
  for (int i = 0; i < rows; ++i) {
    cov[vsmat_index(i, i)] = sigma[i] * sigma[i];
    for (int j = i + 1; j < ncvp; ++j) {
      double t = 0.0;
      for (int l = j; l < n; ++l) t += s[vsmat_index(i, l)] * s[vsmat_index(j, l)];
      cov[vsmat_index(i, j)] = t;
    }
  }
  if (nc == n) cov[vsmat_index(n - 1, n - 1)] = sigma[n - 1] * sigma[n - 1];
}

void covtcr(std::span<const double> cov, std::span<const double> sigma, int n,
            std::span<double> corr) {
  assert(cov.size() >= vsmat_size(n) && corr.size() >= vsmat_size(n) &&
         sigma.size() >= std::size_t(n));
  auto inv = [](double sg) { return sg < kSriTiny ? 0.0 : 1.0 / sg; };
  std::size_t p = 0;
  for (int j = 0; j < n; ++j) {
    const double f = inv(sigma[j]);
    for (int i = 0; i <= j; ++i, ++p) corr[p] = cov[p] * f * inv(sigma[i]);
  }
}

void trhhp(int lda, int nb, int n, std::span<double> a, std::span<double> r) {
  assert(n <= lda && a.size() >= std::size_t(lda) * std::size_t(n) && r.size() >= vsmat_size(n));
  auto A = [&](int i, int c) -> double& {
    return a[std::size_t(c) * std::size_t(lda) + std::size_t(i)];
  };
  // Columns before the trailing block are upper triangular already.
  const int cfirst = std::max(nb, 1) - 1;
  for (int j = n - 1; j >= 0; --j) {
    const std::size_t cj = vsmat_index(0, j);
    // Elements of row j left of the diagonal that must be removed.
    int c0 = -1;
    double amax = 0.0;
    for (int c = cfirst; c < j; ++c) {
      const double v = A(j, c);
      if (v != 0.0 && c0 < 0) c0 = c;
      amax = std::max(amax, std::fabs(v));
    }
    if (amax <= 0.0) {
      for (int i = 0; i <= j; ++i) r[cj + std::size_t(i)] = A(i, j);
      continue;
    }
    amax = std::max(amax, std::fabs(A(j, j)));
    double t = 0.0;
    for (int c = c0; c <= j; ++c) {
      const double q = A(j, c) / amax;
      t += q * q;
    }
    double sigma = amax * std::sqrt(t);
    if (A(j, j) > 0.0) sigma = -sigma;
    r[cj + std::size_t(j)] = sigma;
    // Row j is not needed again: it holds the reflection vector v.
    for (int c = c0; c <= j; ++c) A(j, c) /= sigma;
    A(j, j) -= 1.0;
    const double vj = A(j, j);
    for (int i = j - 1; i >= 0; --i) {
      double s = 0.0;
      for (int c = c0; c <= j; ++c) s += A(i, c) * A(j, c);
      r[cj + std::size_t(i)] = A(i, j) + s;
      const double q = s / vj;
      for (int c = c0; c < j; ++c) A(i, c) += q * A(j, c);
    }
  }
}
