// Tests of the solution step's filter and of the residual statistics.
//
// The filter is checked on a hand-checkable six-parameter least-squares
// problem (unit weights), H x = b with
//
//        | 1  1  0  0  0  0 |        | 1 |
//        | 0  1  1  0  0  0 |        | 2 |
//        | 0  0  1  1  0  0 |        | 3 |
//   H =  | 0  0  0  1  1  0 |   b =  | 4 |
//        | 0  0  0  0  1  1 |        | 5 |
//        | 1  0  0  0  0  1 |        | 6 |
//        | 1  0  1  0  1  0 |        | 7 |
//        | 0  2  0  1  0 -1 |        | 8 |
//
// against an independent normal-equations solve in long double:
// covariance (H^T H + D)^-1, correction (H^T H + D)^-1 H^T b, with D the
// a-priori information; and the consider covariance
// Jxx^-1 + (Jxx^-1 Jxc) sigma_c^2 (Jxx^-1 Jxc)^T.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <cmath>
#include <string>
#include <vector>

#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "kesto.hpp"
#include "estpar_mod.hpp"
#include "fit_params.hpp"
#include "matvec_util_mod.hpp"
#include "od_impl.hpp"
#include "od_mod.hpp"
#include "sri_util.hpp"

namespace {

using LMat = std::vector<std::vector<long double>>;

// Eight equations in six unknowns: overdetermined by two.
constexpr int kRows = 8;
const double kH[kRows][6] = {{1, 1, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0}, {0, 0, 1, 1, 0, 0},
                             {0, 0, 0, 1, 1, 0}, {0, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 0, 1},
                             {1, 0, 1, 0, 1, 0}, {0, 2, 0, 1, 0, -1}};
const double kB[kRows] = {1, 2, 3, 4, 5, 6, 7, 8};

// Inverse of a symmetric positive definite matrix by Gauss-Jordan, long double.
LMat inverse(LMat a) {
  const std::size_t n = a.size();
  LMat inv(n, std::vector<long double>(n, 0));
  for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1;
  // Partial pivoting picks the largest entry of column c from row c down, and swaps rows of both
  // matrices so inv stays consistent; the pivot row is divided by its pivot and eliminated from
  // every other row, leaving a as the identity and inv as the inverse. Row pivoting also copes
  // with the zero last diagonal of the bordered matrix in the constraint test. a is taken by
  // value, so the caller's matrix is unchanged.
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(inv[c], inv[p]);
    const long double d = a[c][c];
    for (std::size_t k = 0; k < n; ++k) {
      a[c][k] /= d;
      inv[c][k] /= d;
    }
    for (std::size_t r = 0; r < n; ++r)
      if (r != c) {
        const long double f = a[r][c];
        for (std::size_t k = 0; k < n; ++k) {
          a[r][k] -= f * a[c][k];
          inv[r][k] -= f * inv[c][k];
        }
      }
  }
  return inv;
}

// An angle difference brought into [-pi, pi].
double wrap_angle(double d) {
  // One shift of 2 pi only, so the input must lie within 3 pi of zero.
  const double pi = 3.141592653589793;
  return d > pi ? d - 2 * pi : d < -pi ? d + 2 * pi : d;
}

// Set the parameter counts for n_solve estimated and n_con consider parameters.
void set_counts(int n_solve, int n_con) {
  fit_params_reset();
  FitParams& fp = fit_params();
  fp.n_est = n_solve - 6;
  fp.n_con = n_con;
  fp.n_solve = n_solve;
  fp.n_par = n_solve + n_con;
  fp.n_par1 = fp.n_par + 1;
  fp.n_tri = fp.n_par * (fp.n_par + 1) / 2;
  fp.n_sri = fp.n_tri + fp.n_par + 1;
}

// Data array [R|z] of rows [h | b] for n parameters (columns of h beyond the
// given ones are taken from extra).
std::vector<double> data_array(int n, const std::vector<std::vector<double>>& rows) {
  const int m = int(rows.size());
  // The m rows are stored column by column: entry (i, j) at j·m + i.
  std::vector<double> a(std::size_t(m * (n + 1)));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= n; ++j) a[std::size_t(j * m + i)] = rows[std::size_t(i)][std::size_t(j)];
  // thhc folds the rows into a zeroed packed upper triangle of order n + 1, whose last column is
  // the right-hand side; the value returned through sos is not used.
  std::vector<double> r(vsmat_size(n + 1), 0.0);
  double sos = 0;
  thhc(r, n, a, m, m, sos);
  return r;
}

// Rows of H and b for n parameters: each row is the six entries of H, then extra[i] when n > 6,
// then b[i]; extra then needs one entry per row of H.
std::vector<std::vector<double>> base_rows(int n, const std::vector<double>& extra = {}) {
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < kRows; ++i) {
    std::vector<double> r(kH[i], kH[i] + 6);
    if (n > 6) r.push_back(extra[std::size_t(i)]);
    r.push_back(kB[i]);
    rows.push_back(r);
  }
  return rows;
}

// Covariance element (i, j) of a packed square-root covariance of order n.
double cov(const std::vector<double>& src, int n, int i, int j) {
  double c = 0;
  // The square-root covariance S is upper triangular, so (S Sᵀ)ij sums over k from max(i, j) to n
  // − 1; for i = j = n − 1 it is just that diagonal entry squared.
  for (int k = std::max(i, j); k < n; ++k) c += src[vsmat_index(i, k)] * src[vsmat_index(j, k)];
  return c;
}

class OdFilter : public ::testing::Test {
 protected:
  // Each test starts from cleared module state with six solve-for and no consider parameters.
  void SetUp() override {
    od_reset();
    estpar_reset();
    errmsg_reset();
    set_counts(6, 0);
  }
  void TearDown() override {
    od_reset();
    fit_params_reset();
  }
  // What one filter call returns: corrections, packed square-root covariance, the correction norm
  // and the status, which starts at -1 so an unset status is seen.
  struct Out {
    std::vector<double> corr, src;
    double dq = 0;
    int status = -1;
  };
  // Buffers are sized from the counts in force, so set_counts must precede run; elements defaults
  // to empty, which the a-priori test shows is refused while apriori_sri is in use.
  Out run(const std::vector<double>& data, std::span<const double> elements = {}) {
    const FitParams& fp = fit_params();
    Out o;
    o.corr.assign(std::size_t(fp.n_solve), 0.0);
    o.src.assign(std::size_t(fp.n_sri), 0.0);
    od_filter(data, o.corr, o.src, o.dq, o.status, false, elements);
    return o;
  }
};

// Reference: normal matrix H^T H (+ diagonal a-priori information d).
LMat normal(int n, const std::vector<long double>& d = {}) {
  LMat a(std::size_t(n), std::vector<long double>(std::size_t(n), 0));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      for (int r = 0; r < kRows; ++r) a[std::size_t(i)][std::size_t(j)] += (long double)kH[r][i] * kH[r][j];
      if (i == j && !d.empty()) a[std::size_t(i)][std::size_t(i)] += d[std::size_t(i)];
    }
  return a;
}
// Hᵀ b in long double, the right side of the reference normal equations.
std::vector<long double> htb(int n) {
  std::vector<long double> v(std::size_t(n), 0);
  for (int i = 0; i < n; ++i)
    for (int r = 0; r < kRows; ++r) v[std::size_t(i)] += (long double)kH[r][i] * kB[r];
  return v;
}

TEST_F(OdFilter, PlainLeastSquaresMatchesNormalEquations) {
  const Out o = run(data_array(6, base_rows(6)));
  ASSERT_EQ(o.status, 0) << od_msg();
  const LMat c = inverse(normal(6));
  const std::vector<long double> g = htb(6);
  double dq2 = 0;
  for (int i = 0; i < 6; ++i) {
    long double x = 0;
    for (int j = 0; j < 6; ++j) x += c[std::size_t(i)][std::size_t(j)] * g[std::size_t(j)];
    // 1e-13 absolute: the square-root solution must agree with the long double normal equations to
    // near double rounding.
    EXPECT_NEAR(o.corr[std::size_t(i)], double(x), 1e-13) << "correction " << i;
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(cov(o.src, 6, i, j), double(c[std::size_t(i)][std::size_t(j)]), 1e-13)
          << "covariance " << i << "," << j;
  }
  // dq = |R dx| / sqrt(6) and |R dx|^2 = dx^T H^T H dx.
  const LMat n = normal(6);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      dq2 += o.corr[std::size_t(i)] * double(n[std::size_t(i)][std::size_t(j)]) * o.corr[std::size_t(j)];
  // dq is the root mean square of R dx over the six parameters.
  EXPECT_NEAR(o.dq, std::sqrt(dq2 / 6), 1e-12);
}

TEST_F(OdFilter, ReportPrintsTheFilterSummary) {
  std::vector<double> corr(6), src(28);
  double dq = 0;
  int st = -1;
  testing::internal::CaptureStdout();
  od_filter(data_array(6, base_rows(6)), corr, src, dq, st, true);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(st, 0);
  // The summary banner must be the very first output.
  EXPECT_EQ(out.rfind("0*******  FILTER SUMMARY  *******\n", 0), 0u) << out;
  for (const char* title : {"0Sqrt Information Matrix", "0Right Hand Side", "0Sqrt Covariance Matrix",
                            "0Corrections"})
    EXPECT_NE(out.find(title), std::string::npos) << title;
  const auto at = out.find("0Condition Number: ");
  ASSERT_NE(at, std::string::npos);
  // "0Condition Number: " is 19 characters, followed by a 25-character number field.
  EXPECT_EQ(out.find('\n', at) - at, 19u + 25u) << "(A,E25.15)";
}

TEST_F(OdFilter, AprioriSigmaHoldsTheParameterAtItsStartingValue) {
  // A-priori sigma 1e-4 on parameter 3 without an a-priori value: the
  // starting value becomes the a-priori value, so the correction is the
  // least-squares one with information 1e8 added on the diagonal.
  OdState& s = od_state_rw();
  s.apriori_flag = true;
  // Packed for order 7: the six parameters plus the right-hand side column.
  s.apriori_sri.assign(28, 0.0);
  // 1e4 is 1 / sigma for sigma = 1e-4, giving information 1e8 on that diagonal.
  s.apriori_sri[vsmat_index(2, 2)] = 1e4;
  // The filter must overwrite this entry with 1e4 × 0.3 = 3000, the diagonal times the starting
  // value of parameter 3, as checked below.
  s.apriori_sri[vsmat_index(2, 6)] = -9e99;
  const std::vector<double> x = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const Out o = run(data_array(6, base_rows(6)), x);
  ASSERT_EQ(o.status, 0) << od_msg();
  EXPECT_NEAR(s.apriori_sri[vsmat_index(2, 6)], 1e4 * 0.3, 1e-9) << "a-priori z from x";
  std::vector<long double> d(6, 0);
  d[2] = 1e8L;
  const LMat c = inverse(normal(6, d));
  const std::vector<long double> g = htb(6);
  for (int i = 0; i < 6; ++i) {
    long double xi = 0;
    for (int j = 0; j < 6; ++j) xi += c[std::size_t(i)][std::size_t(j)] * g[std::size_t(j)];
    EXPECT_NEAR(o.corr[std::size_t(i)], double(xi), 1e-10) << "correction " << i;
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(cov(o.src, 6, i, j), double(c[std::size_t(i)][std::size_t(j)]), 1e-12);
  }
  // Information 1e8 against order-one data keeps the correction tiny and the sigma at 1e-4.
  EXPECT_LT(std::fabs(o.corr[2]), 1e-6) << "held parameter barely moves";
  EXPECT_NEAR(std::sqrt(cov(o.src, 6, 2, 2)), 1e-4, 1e-7) << "its sigma is the a-priori one";

  // Without elements the filter refuses.
  const Out r = run(data_array(6, base_rows(6)));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(od_msg(), "od_filter error (1): Input elements required when apriori_sri is used.");
}

TEST_F(OdFilter, ConsiderParameterGetsNoCorrectionAndInflatesSigmas) {
  // One consider parameter: n_par 7, n_sri 36.
  set_counts(6, 1);
  // The consider parameter's partial for each row of H.
  const std::vector<double> hc = {0.5, -1, 2, 0, 1, -0.5, 1, 3};
  const double sig_c = 0.3;
  OdState& s = od_state_rw();
  s.apriori_flag = true;
  s.apriori_sri.assign(36, 0.0);
  // Information 1 / 0.3 on the consider parameter only; every other entry, its right-hand side
  // included, stays zero.
  s.apriori_sri[vsmat_index(6, 6)] = 1.0 / sig_c;
  const std::vector<double> x(6, 0.0);
  const Out o = run(data_array(7, base_rows(7, hc)), x);
  ASSERT_EQ(o.status, 0) << od_msg();
  EXPECT_EQ(o.src[vsmat_index(6, 7)], 0.0) << "consider parameter is not corrected";

  // Reference: Jxx is the normal matrix of the six solve-for parameters, Jxc their cross terms
  // with hc, and k = Jxx⁻¹ Jxc the sensitivity of the correction to the consider parameter.
  const LMat jxx_inv = inverse(normal(6));
  std::vector<long double> jxc(6, 0), k(6, 0);
  for (int i = 0; i < 6; ++i)
    for (int r = 0; r < kRows; ++r) jxc[std::size_t(i)] += (long double)kH[r][i] * hc[std::size_t(r)];
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) k[std::size_t(i)] += jxx_inv[std::size_t(i)][std::size_t(j)] * jxc[std::size_t(j)];
  const std::vector<long double> g = htb(6);
  for (int i = 0; i < 6; ++i) {
    long double xi = 0;
    for (int j = 0; j < 6; ++j) xi += jxx_inv[std::size_t(i)][std::size_t(j)] * g[std::size_t(j)];
    // The solve-for corrections equal the plain least-squares ones, the consider parameter sitting
    // at its zero a-priori value.
    EXPECT_NEAR(o.corr[std::size_t(i)], double(xi), 1e-12) << "solve-for correction " << i;
    for (int j = 0; j < 6; ++j) {
      const long double want = jxx_inv[std::size_t(i)][std::size_t(j)] +
                               k[std::size_t(i)] * sig_c * sig_c * k[std::size_t(j)];
      EXPECT_NEAR(cov(o.src, 7, i, j), double(want), 1e-12) << "consider covariance " << i << "," << j;
    }
    // Each diagonal is at least the plain variance, allowing 1e-15 for rounding.
    EXPECT_GT(cov(o.src, 7, i, i), double(jxx_inv[std::size_t(i)][std::size_t(i)]) - 1e-15);
  }
  EXPECT_NEAR(std::sqrt(cov(o.src, 7, 6, 6)), sig_c, 1e-14) << "consider sigma is its a-priori";
}

TEST_F(OdFilter, UndeterminedParametersAreReportedAsRankDeficiency) {
  struct Case {
    const char* name;
    int column;            // parameter whose partials are replaced (from 0)
    std::array<double, 6> combo;  // its column := H combo (zero: all partials zero)
  };
  // Both cases make the sixth column dependent (zero, or column 1 plus column 2), so the rank is
  // 5.
  const Case cases[] = {
      {"no partials", 5, {0, 0, 0, 0, 0, 0}},
      {"sum of the first two columns", 5, {1, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = base_rows(6);
    for (int r = 0; r < kRows; ++r) {
      double v = 0;
      for (int j = 0; j < 6; ++j) v += kH[r][j] * c.combo[std::size_t(j)];
      rows[std::size_t(r)][std::size_t(c.column)] = v;
    }
    const Out o = run(data_array(6, rows));
    EXPECT_EQ(o.status, kOdFilterRankDeficient);
    // The message gives the rank and names the undetermined parameter by its 1-based number, 6.
    EXPECT_NE(od_msg().find("rank 5 of 6"), std::string_view::npos) << od_msg();
    EXPECT_NE(od_msg().find("(6)"), std::string_view::npos) << od_msg();
    EXPECT_EQ(o.corr[5], 0.0) << "undetermined parameter is not moved";
    for (double v : o.corr) EXPECT_TRUE(std::isfinite(v));
  }
  // Nothing determined at all.
  const Out z = run(std::vector<double>(28, 0.0));
  EXPECT_EQ(z.status, kOdFilterZero);
}

TEST_F(OdFilter, ConstraintsAndConsidersTogetherAreRefused) {
  // One consider parameter with its a-priori information and one constraint at once: the filter
  // must refuse with 5.
  set_counts(6, 1);
  OdState& s = od_state_rw();
  s.apriori_flag = true;
  s.apriori_sri.assign(36, 0.0);
  s.apriori_sri[vsmat_index(6, 6)] = 1.0;
  // One constraint direction, e1, over the six solve-for parameters.
  Matrix c(6, 1);
  c(0, 0) = 1;
  int st = -1;
  od_constraint(1, 6, c, st);
  ASSERT_EQ(st, 0);
  const std::vector<double> x(6, 0.0);
  const Out o = run(data_array(7, base_rows(7, std::vector<double>(8, 1.0))), x);
  EXPECT_EQ(o.status, 5);
  EXPECT_EQ(od_msg(), "od_filter error (5): Cannot cope with constraints and considers simultaneously.");

  // A 5 × 6 alt_jac is refused: it must be square of order n_par, here 7.
  Matrix bad(5, 6);
  od_constraint(1, 6, c, st, &bad);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(od_msg(), "od_constraint error (1): The alt_jac matrix has dimension 5 x 6. It must be "
                      "square, with dimension matching the number of parameters (7).");
}

TEST_F(OdFilter, ConstrainedSolutionHasNoComponentAlongTheConstraint) {
  // Constraint direction e1 + e2: the correction is the least-squares
  // solution over the orthogonal complement, i.e. with the Lagrange
  // condition (e1 + e2) . dx = 0.
  Matrix c(6, 1);
  c(0, 0) = 1;
  c(1, 0) = 1;
  int st = -1;
  od_constraint(1, 6, c, st);
  ASSERT_EQ(st, 0);
  const Out o = run(data_array(6, base_rows(6)));
  ASSERT_EQ(o.status, 0) << od_msg();
  EXPECT_NEAR(o.corr[0] + o.corr[1], 0.0, 1e-12);
  // Reference: minimise |H dx - b| with dx = P y, P the projector on the complement.
  LMat n = normal(6);
  const std::vector<long double> g = htb(6);
  // Solve the bordered system [N a; a^T 0] [dx; l] = [g; 0].
  LMat k(7, std::vector<long double>(7, 0));
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) k[std::size_t(i)][std::size_t(j)] = n[std::size_t(i)][std::size_t(j)];
  // Border row and column (1, 1, 0, 0, 0, 0) with a zero corner; the first six entries of the
  // solution are the constrained correction.
  k[0][6] = k[6][0] = k[1][6] = k[6][1] = 1;
  const LMat ki = inverse(k);
  for (int i = 0; i < 6; ++i) {
    long double xi = 0;
    for (int j = 0; j < 6; ++j) xi += ki[std::size_t(i)][std::size_t(j)] * g[std::size_t(j)];
    EXPECT_NEAR(o.corr[std::size_t(i)], double(xi), 1e-12) << "constrained correction " << i;
  }
  // Six parameters less one constraint leave five solved directions.
  EXPECT_EQ(od_state().n_rot_solved, 5);

  // The constrained square-root covariance in the fit's parameters: R R^T
  // is the upper-left block of the bordered inverse.
  od_state_rw().od_stat_flag = true;
  // 21 entries: the packed 6 × 6 triangle without a right-hand side column.
  std::vector<double> r(21, 0.0);
  OdGet get;
  get.src_constrained = r;
  od_get(st, get);
  ASSERT_EQ(st, 0) << od_msg();
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(cov(r, 6, i, j), double(ki[std::size_t(i)][std::size_t(j)]), 1e-12)
          << "constrained covariance " << i << "," << j;
}

// ---------------------------------------------------------------------------
// Residual statistics
// ---------------------------------------------------------------------------

struct Obs {
  // As loaded, types 'C' and 'S' are optical and 'R' and 'P' are not; in the statistics test
  // reject ' ' and 'a' count as used and 'D' and 'd' as deleted.
  char type, reject;
  double ra_res, dec_res, ra_sig, dec_sig;
};

// Fill the fit's arrays with a residual table (no store behind it).
void load_table(const std::vector<Obs>& t) {
  OdState& s = od_state_rw();
  const auto n = t.size();
  s.n_fit_obs = int(n);
  s.jed_ref = 2450000.5;
  s.obs_type.clear();
  s.reject.clear();
  s.optical.clear();
  s.ra_res.clear();
  s.dec_res.clear();
  s.ra_sig.clear();
  s.dec_sig.clear();
  for (const Obs& o : t) {
    s.obs_type.push_back(o.type);
    s.reject.push_back(o.reject);
    // Every type except 'R' and 'P' is marked optical.
    s.optical.push_back(o.type != 'R' && o.type != 'P');
    s.ra_res.push_back(o.ra_res);
    s.dec_res.push_back(o.dec_res);
    s.ra_sig.push_back(o.ra_sig);
    s.dec_sig.push_back(o.dec_sig);
  }
  s.time_ut.assign(n, 0.0);
  // The prediction test shows the RA partial scaled by this entry, so 0.5 × kArcsecPerRad there
  // halves the RA change.
  s.cos_dec.assign(n, kArcsecPerRad);
  for (auto* v : {&s.rss_res, &s.ra_res_pred, &s.dec_res_pred, &s.ra_res_diff, &s.dec_res_diff})
    v->assign(n, 0.0);
  // Zero partials; with a zero correction the predicted residuals equal the residuals.
  s.ra_partial = Matrix(int(n), 6);
  s.dec_partial = Matrix(int(n), 6);
  // Both flags are set so od_statistics accepts the table without a solution pass.
  s.od_init_flag = true;
  s.od_solve_flag = true;
}

class OdStatistics : public ::testing::Test {
 protected:
  void SetUp() override {
    od_reset();
    fit_params_reset();
  }
  void TearDown() override { od_reset(); }
  // dx defaults to six zeros, no correction.
  int call(double& rms, double& change, bool& flag, const std::vector<double>& dx = std::vector<double>(6, 0.0)) {
    int st = -1;
    od_statistics(dx, rms, change, flag, st);
    return st;
  }
};

TEST_F(OdStatistics, SmallResidualTableWorkedByHand) {
  // Used: (1, 0) and (0, 1) arcsec with sigmas 1, a satellite (2, 2) with
  // sigmas 2; deleted "D" (30, 40) and "d" (3, 4) with sigma 1; a delay of
  // residual 3 with sigma 1.5. By hand: ground RMS ra = dec = sqrt(1/2),
  // total sqrt(2/4); chi2 optical 1 + 1 + 1 + 1 = 4 over 2 x 3 values:
  // sqrt(4/6); delay chi2 4: nrms 2; all sqrt(8/7).
  load_table({{'C', ' ', 1, 0, 1, 1},
              {'C', 'a', 0, 1, 1, 1},
              {'S', ' ', 2, 2, 2, 2},
              {'C', 'D', 30, 40, 1, 1},
              {'C', 'd', 3, 4, 1, 1},
              {'R', ' ', 3, 0, 1.5, 0}});
  double rms = 0, change = -7;
  bool flag = true;
  ASSERT_EQ(call(rms, change, flag), 0) << od_msg();
  const OdState& s = od_state();
  EXPECT_NEAR(s.ground.rms[0], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(s.ground.rms[1], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(s.ground.rms[2], std::sqrt(0.5), 1e-15) << "total RMS 0.7071";
  EXPECT_NEAR(s.ground.nrms[2], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(s.ground.mean_norm[2], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(s.sat.wrms[2], 2.0, 1e-15);
  EXPECT_NEAR(s.nrms_optical, std::sqrt(4.0 / 6.0), 1e-15);
  EXPECT_NEAR(s.nrms_delay, 2.0, 1e-15);
  EXPECT_NEAR(rms, std::sqrt(8.0 / 7.0), 1e-15);
  EXPECT_EQ(s.n_ground.used, 2);
  EXPECT_EQ(s.n_ground.deleted, 2) << "d counts as deleted, like D";
  EXPECT_EQ(s.n_sat.used, 1);
  EXPECT_EQ(s.n_delay.used, 1);
  // Deleted rows get their combined residual, sqrt(30² + 40²) = 50 and sqrt(3² + 4²) = 5; the
  // delay's entry is its residual over sigma, 3 / 1.5 = 2.
  EXPECT_NEAR(s.rss_res[3], 50.0, 1e-13) << "deleted observation gets its combined residual";
  EXPECT_NEAR(s.rss_res[4], 5.0, 1e-13);
  EXPECT_NEAR(s.rss_res[5], 2.0, 1e-15);
  EXPECT_FALSE(flag) << "first call: no prediction to compare";
  EXPECT_EQ(change, -7) << "largest change not set on the first call";

  int n_opt = 0, n_del = 0, n_dop = 0, st = -1;
  std::array<double, 8> stats{};
  od_stat_summ(n_opt, n_del, n_dop, stats, st);
  ASSERT_EQ(st, 0);
  // Three optical observations in use (two ground-based and the satellite), one delay, and none in
  // the third count.
  EXPECT_EQ(n_opt, 3);
  EXPECT_EQ(n_del, 1);
  EXPECT_EQ(n_dop, 0);
  // stats[2] is the total ground RMS and stats[7] the RMS over everything.
  EXPECT_NEAR(stats[2], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(stats[7], std::sqrt(8.0 / 7.0), 1e-15);
}

TEST_F(OdStatistics, PredictedResidualsOfTheCorrectionAreComparedNextTime) {
  load_table({{'C', ' ', 1, 0, 1, 1}, {'C', ' ', 0, 1, 1, 1}});
  OdState& s = od_state_rw();
  // d(ra)/dp1 = 1e-6 rad, d(dec)/dp2 = 2e-6 rad; correction (0.5, 0.25).
  s.ra_partial(0, 0) = 1e-6;
  s.dec_partial(1, 1) = 2e-6;
  s.cos_dec[0] = 0.5 * kArcsecPerRad;
  const std::vector<double> dx = {0.5, 0.25, 0, 0, 0, 0};
  double rms = 0, change = 0;
  bool flag = true;
  ASSERT_EQ(call(rms, change, flag, dx), 0);
  // Worked: the RA change is 0.5·kArcsecPerRad × 1e-6 × 0.5 and the Dec change kArcsecPerRad ×
  // 2e-6 × 0.25, each subtracted from a residual of 1.
  EXPECT_NEAR(s.ra_res_pred[0], 1 - 0.5 * kArcsecPerRad * 0.5e-6, 1e-12);
  EXPECT_NEAR(s.dec_res_pred[1], 1 - kArcsecPerRad * 0.5e-6, 1e-12);
  // Next pass: the residuals came out 0.1 arcsec from the prediction.
  s.ra_res[0] = s.ra_res_pred[0] + 0.1;
  s.dec_res[1] = s.dec_res_pred[1] - 0.05;
  // This call compares with the stored prediction: differences 0.1 and -0.05, and the larger in
  // size, 0.1, is the reported change.
  ASSERT_EQ(call(rms, change, flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_NEAR(change, 0.1, 1e-12);
}

TEST_F(OdStatistics, Refusals) {
  double rms = 0, change = 0;
  bool flag = false;
  // No table loaded: status 1.
  EXPECT_EQ(call(rms, change, flag), 1);
  EXPECT_EQ(od_msg(), "od_statistics error (1): od_mod residuals not consistent.");
  load_table({{'R', ' ', 1, 0, 1, 0}, {'P', ' ', 1, 0, 1, 0}});
  // Only 'R' and 'P' rows, none ground-based optical: status 3.
  EXPECT_EQ(call(rms, change, flag), 3);
  EXPECT_EQ(od_msg(), "od_statistics error (3): There are no ground-based optical observations.");
  // With the solve flag cleared, od_stat_summ wraps od_statistics' error in its own.
  od_state_rw().od_solve_flag = false;
  int a = 0, b = 0, c = 0, st = 0;
  std::array<double, 8> stats{};
  od_stat_summ(a, b, c, stats, st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(od_msg(), "od_stat_summ error (1): od_statistics error (1): od_mod residuals not consistent.");
}

// ---------------------------------------------------------------------------
// Read-out and write-back
// ---------------------------------------------------------------------------

TEST_F(OdStatistics, GetCopiesTheCallersExtentAndPutInvalidates) {
  // 40 observations; outputs sized 5, and a 4 × 3 partials matrix, receive only their own extent.
  std::vector<Obs> table;
  for (int i = 0; i < 40; ++i) table.push_back({'C', ' ', 0.1 * i, -0.1 * i, 1, 1});
  load_table(table);
  OdState& s = od_state_rw();
  s.obs_index.resize(40);
  for (int i = 0; i < 40; ++i) s.obs_index[std::size_t(i)] = i + 1;
  s.ra_partial(3, 2) = 7.0;

  std::vector<double> ra_res(5, -1.0);
  std::vector<int> idx(5, 0);
  Matrix part(4, 3);
  OdGet g;
  g.ra_res = ra_res;
  g.obs_index = idx;
  g.ra_partial = &part;
  int st = -1;
  // Before any statistics od_get refuses with 1 and leaves every output untouched.
  od_get(st, g);
  EXPECT_EQ(st, 1) << "no statistics yet";
  EXPECT_EQ(od_msg(), "od_get error (1): od_stat_flag not set.");
  EXPECT_EQ(ra_res[0], -1.0) << "nothing copied";

  double rms = 0, change = 0;
  bool flag = false;
  ASSERT_EQ(call(rms, change, flag), 0);
  std::vector<double> src(21, 5.0);
  g.src_constrained = src;
  // Requesting the constrained covariance without constraints gives status 2, yet the other
  // outputs are still filled and src keeps its 5.0 fill.
  od_get(st, g);
  EXPECT_EQ(st, 2);
  EXPECT_EQ(od_msg(),
            "od_get error (2): Cannot compute constrained SRC matrix in the abscence of constraints.");
  // 0.1 × 3 in double is 0.30000000000000004, compared exactly.
  EXPECT_EQ(ra_res, (std::vector<double>{0.0, 0.1, 0.2, 0.30000000000000004, 0.4}));
  EXPECT_EQ(idx, (std::vector<int>{1, 2, 3, 4, 5}));
  // (3, 2) lies inside the 4 × 3 extent and receives the 7 set above.
  EXPECT_EQ(part(3, 2), 7.0);
  EXPECT_EQ(src[0], 5.0) << "constrained output untouched";

  const std::vector<char> rej(40, 'D');
  OdPut p;
  p.reject = rej;
  // Writing back reject flags clears both the statistics and solve flags, so results must be
  // recomputed before od_get.
  od_put(p);
  EXPECT_FALSE(s.od_stat_flag);
  EXPECT_FALSE(s.od_solve_flag);
  EXPECT_EQ(s.reject[39], 'D');
  // Emptying the constrained request isolates the flag check.
  g.src_constrained = {};
  od_get(st, g);
  EXPECT_EQ(st, 1) << "statistics are no longer current after od_put";
}

TEST(OdAngToVec, DirectionAndMotion) {
  struct Case {
    const char* name;
    // ra and dec in radians, a the RA rate times cos dec and b the Dec rate.
    double ra, dec, a, b;
  };
  const Case cases[] = {{"equator, eastward", 0, 0, 0.01, 0},
                        {"north, both rates", 1.2, 0.7, -0.003, 0.004},
                        {"no motion", 2.0, -0.3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<double, 3> u{}, w{};
    double omega = -1;
    ang_to_vec(c.ra, c.dec, c.a, c.b, u, w, omega);
    EXPECT_NEAR(vec_mag(u), 1.0, 1e-15);
    EXPECT_NEAR(std::atan2(u[1], u[0]), c.ra, 1e-15);
    EXPECT_NEAR(std::asin(u[2]), c.dec, 1e-15);
    // The rate of motion is that of the two angles on the sphere.
    EXPECT_NEAR(omega, std::hypot(c.a, c.b), 1e-17);
    if (omega > 0) {
      EXPECT_NEAR(vec_mag(w), 1.0, 1e-15);
      EXPECT_NEAR(u[0] * w[0] + u[1] * w[1] + u[2] * w[2], 0.0, 1e-15) << "motion across the line of sight";
      // Against a finite difference of the direction over 1e-4 day.
      const double h = 1e-4;
      // The RA rate divides a by cos dec to undo that factor.
      const double ra2 = c.ra + c.a / std::cos(c.dec) * h, dec2 = c.dec + c.b * h;
      const std::array<double, 3> u2 = {std::cos(ra2) * std::cos(dec2),
                                        std::sin(ra2) * std::cos(dec2), std::sin(dec2)};
      // Forward difference over h = 1e-4 against omega·w, to 1e-6.
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR((u2[std::size_t(k)] - u[std::size_t(k)]) / h, omega * w[std::size_t(k)], 1e-6);
    } else {
      EXPECT_EQ(w, (std::array<double, 3>{0, 0, 0})) << "no NaN direction";
    }
  }
}

// ---------------------------------------------------------------------------
// Attributable
// ---------------------------------------------------------------------------

class OdAttrib : public ::testing::Test {
 protected:
  void SetUp() override {
    od_reset();
    ephemeris_reset();
    kesto_reset();
    const std::string pleph = std::string(NV_DATA_DIR) + "/pleph.zqh";
    // Skips when the ephemeris file is missing; the identity and span peopen returns are not used.
    if (!std::filesystem::exists(pleph)) GTEST_SKIP() << "needs " << pleph << " (scripts/make-data.sh)";
    std::string id;
    double equinox = 0, start = 0, stop = 0;
    peopen(pleph, id, equinox, start, stop);
  }
  void TearDown() override {
    od_reset();
    ephemeris_reset();
    kesto_reset();
  }
  // Observations on a great circle: true attributable p at day t0 (ET),
  // observations at t0 - offsets[k], flagged as given.
  void observe(const std::array<double, 4>& p, const std::vector<double>& offsets,
               const std::string& flags, std::array<double, 3> from_geocentre = {1e-4, 0, 0}) {
    const double t0 = 6000.25;
    std::vector<Obs> table;
    // Every observation is type 'C' with zero residuals and unit sigmas; only its flag differs.
    for (char f : flags) table.push_back({'C', f, 0, 0, 1, 1});
    load_table(table);
    OdState& s = od_state_rw();
    s.time_et.clear();
    s.ra.clear();
    s.dec.clear();
    std::array<double, 3> u{}, w{};
    double omega = 0;
    ang_to_vec(p[0], p[1], p[2], p[3], u, w, omega);
    for (double off : offsets) {
      // Rotating u toward w by −off·omega moves along the great circle at rate omega, placing an
      // observation off days before t0.
      const double th = -off * omega;
      const double q[3] = {std::cos(th) * u[0] + std::sin(th) * w[0],
                           std::cos(th) * u[1] + std::sin(th) * w[1],
                           std::cos(th) * u[2] + std::sin(th) * w[2]};
      double ra = std::atan2(q[1], q[0]);
      // RA kept in [0, 2 pi).
      if (ra < 0) ra += 2 * 3.141592653589793;
      s.time_et.push_back(t0 - off);
      s.ra.push_back(ra);
      s.dec.push_back(std::asin(q[2]));
    }
    // Observer at from_geocentre (au) from the geocentre.
    double e[6];
    // Every observer position is the Earth's position at t0 plus the same offset.
    earth(t0, s.jed_ref, e);
    s.x_rec = Matrix(int(offsets.size()), 3);
    for (std::size_t k = 0; k < offsets.size(); ++k)
      for (int c = 0; c < 3; ++c) s.x_rec(int(k), c) = e[c] + from_geocentre[std::size_t(c)];
  }
  // od_attrib's outputs; epoch and zenith start at -1 so an unset value is seen.
  struct Out {
    double epoch = -1, zenith = -1;
    std::array<double, 4> a{};
    std::array<double, 3> los{};
    std::array<double, 6> obs{};
    int status = -1;
  };
  Out run() {
    Out o;
    od_attrib(o.epoch, o.a, o.los, o.obs, o.zenith, o.status);
    return o;
  }
};

TEST_F(OdAttrib, GreatCircleMotionIsRecovered) {
  struct Case {
    const char* name;
    std::array<double, 4> p;
  };
  const double pi = 3.141592653589793;
  // The second case puts RA within 1e-11 of pi, and the third moves fast at high declination.
  const Case cases[] = {
      {"ordinary", {1.0, 0.3, 0.02, -0.01}},
      {"at the +-pi cut of the predictions", {pi - 1e-11, -0.2, 0.05, 0.01}},
      {"fast and far north", {4.0, 1.2, -0.3, 0.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The deleted observation lies far off and must take no rows.
    observe(c.p, {0, 0.03, 0.07, 0.1, 0.2, 0.3}, "  D d ");
    // Moves the 'D' observation 0.1 rad off the great circle; the motion is recovered only if that
    // row is left out.
    od_state_rw().ra[2] += 0.1;
    const Out o = run();
    ASSERT_EQ(o.status, 0) << od_msg();
    // The epoch is the time of the latest observation, offset 0.
    EXPECT_EQ(o.epoch, 6000.25);
    EXPECT_NEAR(wrap_angle(o.a[0] - c.p[0]), 0.0, 1e-9) << "ra, rad";
    EXPECT_NEAR(o.a[1], c.p[1], 1e-9) << "dec, rad";
    EXPECT_NEAR(o.a[2], c.p[2], 1e-6) << "ra rate x cos dec, rad/day";
    EXPECT_NEAR(o.a[3], c.p[3], 1e-6) << "dec rate, rad/day";
    EXPECT_NEAR(std::cos(o.zenith), o.los[0], 1e-12) << "observer along +x from the geocentre";
  }
}

TEST_F(OdAttrib, ObserverAtTheGeocentreHasZenithDistanceZero) {
  struct Case {
    const char* name;
    std::vector<double> offsets;  // two observations: no iteration
    std::array<double, 3> from_geocentre;  // au
  };
  const Case cases[] = {
      {"two observations, exactly at the geocentre", {0, 0.2}, {0, 0, 0}},
      {"iterated, exactly at the geocentre", {0, 0.1, 0.2}, {0, 0, 0}},
      {"iterated, rounding away from the geocentre", {0, 0.1, 0.2}, {2e-16, -1e-16, 3e-17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    observe({1.0, 0.3, 0.02, -0.01}, c.offsets, std::string(c.offsets.size(), ' '), c.from_geocentre);
    const Out o = run();
    ASSERT_EQ(o.status, 0) << od_msg();
    // Exactly zero, also when the observer differs from the geocentre by rounding-size amounts.
    EXPECT_EQ(o.zenith, 0.0) << "rad";
  }
}

TEST_F(OdAttrib, TwoObservationsGiveDifferencesAndFewerAreRefused) {
  observe({1.0, 0.3, 0.02, -0.01}, {0, 0.2}, "  ");
  const OdState& s = od_state();
  Out o = run();
  ASSERT_EQ(o.status, 0) << od_msg();
  const double dt = s.time_et[0] - s.time_et[1];  // 0.2 day
  // Two observations give the rates by plain differences, the RA one scaled by cos of the first
  // declination.
  EXPECT_NEAR(o.a[2], (s.ra[0] - s.ra[1]) * std::cos(s.dec[0]) / dt, 1e-15);
  EXPECT_NEAR(o.a[3], (s.dec[0] - s.dec[1]) / dt, 1e-15);

  // One day apart: outside the half-day window, both rates start at zero.
  observe({1.0, 0.3, 0.02, -0.01}, {0, 1.0}, "  ");
  o = run();
  ASSERT_EQ(o.status, 0) << od_msg();
  // Exactly zero, not merely small.
  EXPECT_EQ(o.a[2], 0.0);
  EXPECT_EQ(o.a[3], 0.0);

  // With the second observation deleted only one is left: status 4, and no output is written, so
  // epoch keeps its -1.
  observe({1.0, 0.3, 0.02, -0.01}, {0, 0.2}, " D");
  o = run();
  EXPECT_EQ(o.status, 4);
  EXPECT_EQ(o.epoch, -1) << "nothing set";
}

}  // namespace
