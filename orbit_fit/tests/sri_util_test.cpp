// Square-root information algebra: Householder folding against an outside
// least-squares solution (LAPACK through numpy), merging, inversion,
// covariance, correlation and the triangular square root against dense
// products computed here.
#include "sri_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "matvec_util_mod.hpp"

namespace {

// Uniform numbers in [-1, 1) from a generator whose sequence the language
// fixes, so every platform sees the same test matrices.
struct Rand {
  std::mt19937_64 g;
  explicit Rand(std::uint64_t seed) : g(seed) {}
  double operator()() { return double(g() >> 11) * 0x1p-52 - 1.0; }
};

// Dense upper-triangular matrix of a packed array of n columns.
Matrix dense(const std::vector<double>& p, int n) { return vsmat2mat(p, n); }

Matrix mul(const Matrix& a, const Matrix& b, bool ta = false, bool tb = false) {
  const int n = ta ? a.cols() : a.rows(), k = ta ? a.rows() : a.cols();
  const int m = tb ? b.rows() : b.cols();
  Matrix c(n, m);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      long double s = 0;
      for (int l = 0; l < k; ++l) s += (long double)(ta ? a(l, i) : a(i, l)) * (tb ? b(j, l) : b(l, j));
      c(i, j) = double(s);
    }
  return c;
}

double max_abs(const Matrix& m) {
  double v = 0;
  for (double x : m.data()) v = std::max(v, std::fabs(x));
  return v;
}

// Random packed upper triangle with a dominant diagonal.
std::vector<double> random_triangle(int n, Rand& rnd) {
  std::vector<double> r(vsmat_size(n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) r[vsmat_index(i, j)] = i == j ? 2.0 + rnd() : rnd();
  return r;
}

// Folds the rows of a (m x n) and b into a fresh sri_array of n parameters
// with thhc, in batches of at most `batch` rows held in a buffer of `batch`
// rows (as the observation pass does). Returns the array; sos is set.
std::vector<double> fold_rows(const Matrix& a, const std::vector<double>& b, int batch,
                              double& sos) {
  const int m = a.rows(), n = a.cols();
  std::vector<double> r(vsmat_size(n + 1), 0.0);
  std::vector<double> buf(std::size_t(batch) * std::size_t(n + 1));
  sos = 0.0;
  for (int r0 = 0; r0 < m; r0 += batch) {
    const int rows = std::min(batch, m - r0);
    for (int i = 0; i < rows; ++i) {
      for (int k = 0; k < n; ++k) buf[std::size_t(k) * batch + i] = a(r0 + i, k);
      buf[std::size_t(n) * batch + i] = b[r0 + i];
    }
    thhc(r, n, buf, batch, rows, sos);
  }
  return r;
}

TEST(Thhc, OneRowIntoEmptyArray) {
  // A single row (a1 .. an, b) becomes row 0 of [R z] times the sign of a1,
  // the data row is zeroed and sos keeps its value.
  struct Case {
    const char* name;
    std::vector<double> row;  // n partials then the residual
  };
  const Case cases[] = {
      {"positive lead", {3.0, -1.0, 2.0, 0.5}},
      {"negative lead", {-2.0, 4.0, 0.0, -1.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = 3;
    std::vector<double> r(vsmat_size(n + 1), 0.0);
    std::vector<double> a = c.row;  // one row, lda 1
    double sos = 0.25;
    thhc(r, n, a, 1, 1, sos);
    const double sign = c.row[0] > 0 ? 1.0 : -1.0;
    for (int k = 0; k <= n; ++k) EXPECT_NEAR(r[vsmat_index(0, k)], sign * c.row[k], 1e-15) << k;
    EXPECT_NEAR(r[vsmat_index(0, 0)], std::fabs(c.row[0]), 0.0);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= j; ++i) EXPECT_EQ(r[vsmat_index(i, j)], 0.0);
    for (int k = 1; k <= n; ++k) EXPECT_NEAR(a[k], 0.0, 1e-15) << k;
    EXPECT_EQ(sos, 0.25);
  }
}

TEST(Thhc, NoRowsChangesNothing) {
  Rand rnd(7);
  const int n = 4;
  std::vector<double> r(vsmat_size(n + 1));
  for (double& v : r) v = rnd();
  const auto before = r;
  std::vector<double> a(8 * (n + 1), 1.0);
  double sos = 1.75;
  thhc(r, n, a, 8, 0, sos);
  EXPECT_EQ(r, before);
  EXPECT_EQ(sos, 1.75);
}

TEST(Thhc, NoRightHandSideFoldsTriangleOnly) {
  // With sos < 0 the array is a triangle of n columns: R^T R gains A^T A.
  Rand rnd(11);
  const int n = 5, m = 9;
  std::vector<double> r = random_triangle(n, rnd);
  Matrix a(m, n);
  for (double& v : a.data()) v = rnd();
  const Matrix want = [&] {
    Matrix rr = mul(dense(r, n), dense(r, n), true);
    const Matrix aa = mul(a, a, true);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) rr(i, j) += aa(i, j);
    return rr;
  }();
  Matrix work = a;
  double sos = -1.0;
  thhc(r, n, work.data(), m, m, sos);
  EXPECT_EQ(sos, -1.0);
  const Matrix got = mul(dense(r, n), dense(r, n), true);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(got(i, j), want(i, j), 1e-13 * max_abs(want));
}

// Runs the outside reference on a x = b and reads its results.
struct Reference {
  std::vector<double> x;
  double rss = 0;
  Matrix cov;
  double cond = 0;
};

bool run_reference(const Matrix& a, const std::vector<double>& b, Reference& ref, std::string& why) {
  const int m = a.rows(), n = a.cols();
  const testsupport::TempDir tmp;
  const std::string in = tmp.path() + "/in", out = tmp.path() + "/out";
  {
    std::ofstream f(in);
    f << m << ' ' << n << '\n';
    char buf[40];
    for (int i = 0; i < m; ++i) {
      for (int k = 0; k < n; ++k) {
        std::snprintf(buf, sizeof buf, "%.17g ", a(i, k));
        f << buf;
      }
      std::snprintf(buf, sizeof buf, "%.17g\n", b[i]);
      f << buf;
    }
  }
  const auto res = testsupport::run_program(
      "/usr/bin/python3", {"-I", NV_SOURCE_DIR "/orbit_fit/tests/lstsq_reference.py", in, out});
  if (res.status != 0) {
    why = "reference script failed: " + res.err;
    return false;
  }
  std::ifstream f(out);
  ref.x.resize(n);
  for (double& v : ref.x) f >> v;
  f >> ref.rss;
  ref.cov = Matrix(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) f >> ref.cov(i, j);
  f >> ref.cond;
  if (!f) {
    why = "reference output unreadable";
    return false;
  }
  return true;
}

TEST(Thhc, BatchesThenRinconMatchOutsideLeastSquares) {
  // Random overdetermined systems with columns of very different scales,
  // folded 100 rows at a time, solved through the augmented inverse.
  struct Case {
    const char* name;
    int m, n;
    std::uint64_t seed;
  };
  const Case cases[] = {{"237 x 9", 237, 9, 1}, {"100 x 6", 100, 6, 2}, {"401 x 12", 401, 12, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rand rnd(c.seed);
    Matrix a(c.m, c.n);
    std::vector<double> xt(c.n), b(c.m);
    for (int k = 0; k < c.n; ++k) {
      const double scale = std::pow(10.0, k % 4 - 1);
      for (int i = 0; i < c.m; ++i) a(i, k) = scale * rnd();
      xt[k] = rnd();
    }
    for (int i = 0; i < c.m; ++i) {
      b[i] = 1e-3 * rnd();
      for (int k = 0; k < c.n; ++k) b[i] += a(i, k) * xt[k];
    }
    Reference ref;
    std::string why;
    ASSERT_TRUE(run_reference(a, b, ref, why)) << why;

    double sos = 0;
    std::vector<double> r = fold_rows(a, b, 100, sos);
    const int n1 = c.n + 1;
    r[vsmat_index(c.n, c.n)] = -1.0;
    std::vector<double> s(vsmat_size(n1));
    double cond = 0.0;
    int col = 99;
    ASSERT_EQ(rincon(r, s, n1, cond, &col), RinconStatus::ok);
    EXPECT_EQ(col, -1);
    EXPECT_EQ(s[vsmat_index(c.n, c.n)], -1.0) << "corner of the inverse";
    // Solution: relative error in the norm of the column-scaled parameters
    // (each column's scale makes its parameter comparable with the others).
    double dx = 0, xx = 0;
    for (int k = 0; k < c.n; ++k) {
      const double scale = std::pow(10.0, k % 4 - 1);
      dx += std::pow(scale * (s[vsmat_index(k, c.n)] - ref.x[k]), 2);
      xx += std::pow(scale * ref.x[k], 2);
    }
    EXPECT_LE(std::sqrt(dx / xx), 1e-12) << "solution";
    // Covariance S S^T over the leading n columns.
    const Matrix sd = vsmat2mat(s, n1);
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < c.n; ++j) {
        double v = 0;
        for (int l = std::max(i, j); l < c.n; ++l) v += sd(i, l) * sd(j, l);
        const double tol = 1e-10 * std::sqrt(ref.cov(i, i) * ref.cov(j, j));
        EXPECT_NEAR(v, ref.cov(i, j), tol) << "cov " << i << "," << j;
      }
    EXPECT_NEAR(sos * sos, ref.rss, 1e-10 * ref.rss) << "residual sum of squares";
    EXPECT_NEAR(cond, ref.cond, 1e-10 * ref.cond) << "Frobenius condition";
    // The batch size changes only the last bits.
    double sos1 = 0;
    const std::vector<double> r1 = fold_rows(a, b, 1, sos1);
    // sos is what is left after removing components up to 1e3 times larger.
    EXPECT_NEAR(sos1, sos, 1e-10 * sos);
  }
}

TEST(Tthh, MergeAddsInformation) {
  // Merged R^T R and R^T z equal the sums of the two arrays' own.
  for (const int rhs : {0, 1}) {
    SCOPED_TRACE(rhs ? "with right-hand side" : "triangle only");
    Rand rnd(21 + rhs);
    const int n = 7, nc = n + rhs;
    std::vector<double> r1(vsmat_size(nc)), r2(vsmat_size(nc));
    for (double& v : r1) v = rnd();
    for (double& v : r2) v = rnd();
    // Information of [R | z] as the Gram matrix of its columns.
    auto gram = [&](const std::vector<double>& p) {
      const Matrix d = vsmat2mat(p, nc);
      Matrix g = mul(d, d, true);
      return g;
    };
    Matrix want = gram(r1);
    const Matrix g2 = gram(r2);
    for (int i = 0; i < nc; ++i)
      for (int j = 0; j < nc; ++j) want(i, j) += g2(i, j);
    tthh(r1, r2, n, rhs);
    const Matrix got = gram(r1);
    // The corner's row does not take part: compare the first n rows of every column.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < nc; ++j)
        if (j < n || i < n) {
          EXPECT_NEAR(got(i, j), want(i, j), 1e-13 * max_abs(want)) << i << "," << j;
        }
  }
}

TEST(Tthh, ZeroSecondArrayLeavesFirst) {
  Rand rnd(5);
  const int n = 5;
  std::vector<double> r1(vsmat_size(n + 1)), r2(vsmat_size(n + 1), 0.0);
  for (double& v : r1) v = rnd();
  const auto before = r1;
  tthh(r1, r2, n, 1);
  EXPECT_EQ(r1, before);
}

TEST(Rincon, AugmentedInverseGivesSolution) {
  Rand rnd(31);
  const int n = 6, n1 = n + 1;
  std::vector<double> r(vsmat_size(n1));
  const std::vector<double> rt = random_triangle(n, rnd);
  std::copy(rt.begin(), rt.end(), r.begin());
  for (int i = 0; i < n; ++i) r[vsmat_index(i, n)] = rnd();
  r[vsmat_index(n, n)] = -1.0;
  std::vector<double> inv(vsmat_size(n1));
  double cond = 0.0;
  ASSERT_EQ(rincon(r, inv, n1, cond), RinconStatus::ok);
  // R S = I and R x = z, with x the last column of the inverse.
  const Matrix rd = vsmat2mat(r, n), sd = vsmat2mat(inv, n);
  const Matrix rs = mul(rd, sd);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(rs(i, j), i == j ? 1.0 : 0.0, 1e-14);
  for (int i = 0; i < n; ++i) {
    double v = 0;
    for (int l = i; l < n; ++l) v += rd(i, l) * inv[vsmat_index(l, n)];
    EXPECT_NEAR(v, r[vsmat_index(i, n)], 1e-14);
  }
  // Condition measured on R alone.
  double fr = 0, fi = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      fr += rd(i, j) * rd(i, j);
      fi += sd(i, j) * sd(i, j);
    }
  EXPECT_NEAR(cond, std::sqrt(fr * fi), 1e-12 * cond);

  // cond < 0: the same inverse, no norm.
  std::vector<double> inv2(vsmat_size(n1));
  double c2 = -1.0;
  ASSERT_EQ(rincon(r, inv2, n1, c2), RinconStatus::ok);
  EXPECT_EQ(c2, -1.0);
  EXPECT_EQ(inv2, inv);
}

TEST(Rincon, ReportsWhatCannotBeInverted) {
  const int n = 3;
  // Zero array: nothing computed, outputs untouched.
  {
    std::vector<double> r(vsmat_size(n), 0.0), inv(vsmat_size(n), 7.0);
    double cond = 0.0;
    int col = 5;
    EXPECT_EQ(rincon(r, inv, n, cond, &col), RinconStatus::zero);
    EXPECT_EQ(inv, std::vector<double>(vsmat_size(n), 7.0));
    EXPECT_EQ(cond, 0.0);
  }
  // A diagonal below the threshold: the parameter cannot be determined.
  // The inverse keeps 0 there as before, but the caller is told which.
  struct Case {
    const char* name;
    double d1;
  };
  for (const Case c : {Case{"zero", 0.0}, Case{"below threshold", 1e-308}}) {
    SCOPED_TRACE(c.name);
    std::vector<double> r = {2.0, 1.0, c.d1, 0.5, 0.25, 4.0};
    std::vector<double> inv(vsmat_size(n));
    double cond = 0.0;
    int col = -7;
    EXPECT_EQ(rincon(r, inv, n, cond, &col), RinconStatus::singular);
    EXPECT_EQ(col, 1);
    EXPECT_EQ(inv[vsmat_index(1, 1)], 0.0);
    EXPECT_EQ(inv[vsmat_index(0, 0)], 0.5);
    EXPECT_EQ(inv[vsmat_index(2, 2)], 0.25);
    EXPECT_TRUE(std::isfinite(cond));
  }
  // Only off-diagonal elements: every inverse entry is 0, the condition unbounded.
  {
    std::vector<double> r = {0.0, 1.0, 0.0};
    std::vector<double> inv(3);
    double cond = 0.0;
    int col = -7;
    EXPECT_EQ(rincon(r, inv, 2, cond, &col), RinconStatus::singular);
    EXPECT_EQ(col, 0);
    EXPECT_TRUE(std::isinf(cond));
  }
}

TEST(Ri2cov, SigmasAndCovarianceFromSquareRoot) {
  Rand rnd(41);
  const int n = 6;
  std::vector<double> s(vsmat_size(n));
  for (double& v : s) v = rnd();
  const Matrix sd = vsmat2mat(s, n);
  const Matrix c = mul(sd, sd, false, true);
  std::vector<double> sigma(n), cov(vsmat_size(n), 9.0);
  ri2cov(s, n, sigma, cov, n, n);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(sigma[i], std::sqrt(c(i, i)), 1e-15) << i;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) EXPECT_NEAR(cov[vsmat_index(i, j)], c(i, j), 1e-15) << i << "," << j;

  // nc < 0: sigmas of the leading rows only, covariance untouched.
  std::vector<double> sg2(n, -1.0), cov2(vsmat_size(n), 9.0);
  ri2cov(s, n, sg2, cov2, -2, n);
  EXPECT_NEAR(sg2[1], sigma[1], 0.0);
  EXPECT_EQ(sg2[2], -1.0);
  EXPECT_EQ(cov2, std::vector<double>(vsmat_size(n), 9.0));

  // n = 1.
  std::vector<double> s1 = {-3.0}, sg1(1), cv1(1);
  ri2cov(s1, 1, sg1, cv1, 1, 1);
  EXPECT_EQ(sg1[0], 3.0);
  EXPECT_EQ(cv1[0], 9.0);
}

TEST(Covtcr, CorrelationAndZeroSigma) {
  // cov of three parameters, the middle one without information.
  const int n = 3;
  const std::vector<double> cov = {4.0, 0.0, 0.0, 1.2, 0.0, 9.0};
  const std::vector<double> sigma = {2.0, 0.0, 3.0};
  std::vector<double> corr(vsmat_size(n), 5.0);
  covtcr(cov, sigma, n, corr);
  const std::vector<double> want = {1.0, 0.0, 0.0, 0.2, 0.0, 1.0};
  for (std::size_t p = 0; p < want.size(); ++p) EXPECT_NEAR(corr[p], want[p], 1e-15) << p;
}

TEST(Trhhp, TriangularSquareRootKeepsProduct) {
  struct Case {
    const char* name;
    int n, lda;
    bool upper;  // A already upper triangular: R = A
  };
  const Case cases[] = {{"full 6", 6, 6, false},  {"full 9, lda 12", 9, 12, false},
                        {"1 x 1", 1, 1, false},   {"upper 5", 5, 5, true},
                        {"full 2", 2, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rand rnd(50 + c.n);
    std::vector<double> a(std::size_t(c.lda) * c.n, 0.0);
    Matrix ad(c.n, c.n);
    for (int j = 0; j < c.n; ++j)
      for (int i = 0; i < c.n; ++i) {
        const double v = c.upper && i > j ? 0.0 : rnd();
        a[std::size_t(j) * c.lda + i] = v;
        ad(i, j) = v;
      }
    const Matrix want = mul(ad, ad, false, true);
    std::vector<double> r(vsmat_size(c.n));
    trhhp(c.lda, 1, c.n, a, r);
    const Matrix rd = vsmat2mat(r, c.n);
    const Matrix got = mul(rd, rd, false, true);
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < c.n; ++j) EXPECT_NEAR(got(i, j), want(i, j), 1e-14 * max_abs(want));
    if (c.upper) {
      for (int j = 0; j < c.n; ++j)
        for (int i = 0; i <= j; ++i) EXPECT_EQ(rd(i, j), ad(i, j));
    }
  }
}

}  // namespace
