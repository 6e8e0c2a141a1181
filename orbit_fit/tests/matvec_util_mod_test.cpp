// Packed matrices against dense products, the LU inverse, the heap index
// sort's order on ties (traced by hand) and the Gram-Schmidt basis.
#include "matvec_util_mod.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

// Seeded generator giving the same values on every run: the top 53 bits of each draw, scaled by
// 2^-52, give a number in [0, 2), and subtracting 1 moves it to [-1, 1). For example, a shifted
// draw of 2^52 gives 1.0 - 1 = 0.
struct Rand {
  std::mt19937_64 g;
  explicit Rand(std::uint64_t seed) : g(seed) {}
  double operator()() { return double(g() >> 11) * 0x1p-52 - 1.0; }
};

// The values are taken in order from rnd, so each vector depends on the seed and on every earlier
// draw in the same test.
std::vector<double> random_vec(std::size_t n, Rand& rnd) {
  std::vector<double> v(n);
  for (double& x : v) x = rnd();
  return v;
}

// Dense element (i, j) of a packed matrix, found by walking the columns in
// storage order (independent of vsmat_index).
double walk(const std::vector<double>& p, int i, int j, bool symmetric) {
  // The lower triangle is zero when triangular; when symmetric, it mirrors to (j, i).
  if (i > j) {
    if (!symmetric) return 0.0;
    std::swap(i, j);
  }
  std::size_t pos = 0;
  // Column c holds c + 1 elements, so column j starts at j(j+1)/2. For example, (1, 2) gives pos =
  // 1 + 2 = 3, and the element sits at 3 + 1 = 4.
  for (int c = 0; c < j; ++c) pos += std::size_t(c) + 1;
  return p[pos + std::size_t(i)];
}

TEST(Vsmat, PackedIndexEveryElementUpTo12) {
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    // Packed length is n(n+1)/2, so n = 4 gives 10.
    ASSERT_EQ(vsmat_size(n), std::size_t(n * (n + 1) / 2));
    // Storage order is column by column, rows 0..j, diagonal last.
    std::size_t expect = 0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) {
        ASSERT_EQ(vsmat_index(i, j), expect++) << i << "," << j;
        // Along a row, the next column is j+1 further on.
        if (j + 1 < n) {
          // Moving one column right skips the j + 1 elements of column j. For example, (0, 2) is
          // at 3 and (0, 3) is at 6, a step of 3.
          ASSERT_EQ(vsmat_index(i, j + 1) - vsmat_index(i, j), std::size_t(j) + 1);
        }
      }
    std::vector<double> p(vsmat_size(n));
    // Values k + 1 are distinct and nonzero, so a misplaced element or a wrongly zeroed triangle
    // shows up against walk.
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = double(k + 1);
    for (const bool sym : {false, true}) {
      const Matrix m = vsmat2mat(p, n, sym);
      ASSERT_EQ(m.rows(), n);
      ASSERT_EQ(m.cols(), n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) ASSERT_EQ(m(i, j), walk(p, i, j, sym)) << i << "," << j;
    }
  }
}

// Products of packed matrices with vectors are checked against the dense form from vsmat2mat. tri
// = true reads the packed array as upper triangular, so the dense copy is built with symmetric =
// !tri.
TEST(Vsmat, VectorProductsAgainstDense) {
  Rand rnd(1);
  for (const int n : {1, 2, 5, 12}) {
    const std::vector<double> p = random_vec(vsmat_size(n), rnd);
    const std::vector<double> v = random_vec(std::size_t(n), rnd);
    for (const bool tri : {true, false}) {
      const Matrix d = vsmat2mat(p, n, !tri);
      // "POST  " checks that trailing blanks are accepted.
      for (const char* order : {"POST", "PRE", "POST  "}) {
        SCOPED_TRACE(std::to_string(n) + (tri ? " triangular " : " symmetric ") + order);
        // The second character tells the orders apart: 'O' in POST, 'R' in PRE.
        const bool post = order[1] == 'O';
        // A longer output: the extra elements end up zero.
        std::vector<double> out(std::size_t(n) + 2, 99.0);
        ASSERT_EQ(vsmat_vec_mul(p, v, order, out, tri), 0);
        for (int k = 0; k < n; ++k) {
          double want = 0;
          // POST is the dense product d v, and PRE is the row product v^T d.
          for (int l = 0; l < n; ++l) want += post ? d(k, l) * v[l] : v[l] * d(l, k);
          EXPECT_NEAR(out[k], want, 1e-14) << k;
        }
        EXPECT_EQ(out[n], 0.0);
        EXPECT_EQ(out[n + 1], 0.0);
      }
    }
    // Read as symmetric, R v = v^T R.
    std::vector<double> a(n), b(n);
    // Both calls pass false, the symmetric reading, so both orders must give the same vector.
    vsmat_vec_mul(p, v, "POST", a, false);
    vsmat_vec_mul(p, v, "PRE", b, false);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(a[k], b[k], 1e-14);
  }
}

TEST(Vsmat, MatrixAndDiagonalProductsAgainstDense) {
  Rand rnd(2);
  const int n = 7, other = 4;
  const std::vector<double> p = random_vec(vsmat_size(n), rnd);
  const Matrix d = vsmat2mat(p, n);
  // POST: R M with M n x other; PRE: M R with M other x n. Outputs larger
  // than needed: the computed columns or rows are zeroed beyond n, the
  // others are left alone.
  for (const bool post : {true, false}) {
    SCOPED_TRACE(post ? "POST" : "PRE");
    Matrix m = post ? Matrix(n, other) : Matrix(other, n);
    for (double& x : m.data()) x = rnd();
    // Outputs are prefilled with 5.0 so that untouched elements can be told from written ones.
    Matrix out = post ? Matrix(n + 1, other + 1, 5.0) : Matrix(other + 1, n + 1, 5.0);
    ASSERT_EQ(vsmat_mat_mul(p, m, post ? "POST" : "PRE", out), 0);
    for (int i = 0; i < out.rows(); ++i)
      for (int j = 0; j < out.cols(); ++j) {
        double want;
        if (post) {
          // In POST, columns beyond other stay 5.0 and rows beyond n must be 0. PRE is the same
          // with rows and columns swapped.
          if (j >= other) want = 5.0;
          else if (i >= n) want = 0.0;
          else {
            want = 0;
            for (int l = 0; l < n; ++l) want += d(i, l) * m(l, j);
          }
        } else {
          if (i >= other) want = 5.0;
          else if (j >= n) want = 0.0;
          else {
            want = 0;
            for (int l = 0; l < n; ++l) want += m(i, l) * d(l, j);
          }
        }
        EXPECT_NEAR(out(i, j), want, 1e-14) << i << "," << j;
      }
  }
  // D R and R D, also in place.
  const std::vector<double> diag = random_vec(n, rnd);
  for (const bool pre : {true, false}) {
    SCOPED_TRACE(pre ? "diag PRE" : "diag POST");
    std::vector<double> out = p;
    // out is both input and output, so the product must be correct when done in place.
    ASSERT_EQ(vsmat_diagmat_mul(out, diag, pre ? "PRE" : "POST", out), 0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i)
        EXPECT_EQ(out[vsmat_index(i, j)], (pre ? diag[i] : diag[j]) * d(i, j)) << i << "," << j;
  }
}

// Each call runs in a child process so that its printed line and exit code are captured apart from
// this test's output.
TEST(Vsmat, RefusesBadOrderAndSizes) {
  // Each refusal writes one line (on standard output before errini) and
  // leaves the output untouched.
  struct Case {
    const char* name;
    std::function<int()> call;
    const char* line;
  };
  const std::vector<double> p6(6, 1.0), p5(5, 1.0), v3(3, 1.0);
  const Matrix m3(3, 2, 1.0);
  const Case cases[] = {
      {"lower-case order",
       [&] {
         std::vector<double> o(3, 7.0);
         const int s = vsmat_vec_mul(p6, v3, "post", o);
         // A changed output turns the status negative, so the status check in the child fails.
         return o == std::vector<double>(3, 7.0) ? s : -s;
       },
       " Unknown argument for order in vsmat_vec_mul: post\n"},
      {"order through vsmat_mat_mul",
       [&] {
         Matrix o(3, 2, 7.0);
         // The line expected for this case names vsmat_vec_mul, with the order text shown without
         // its trailing blanks.
         return vsmat_mat_mul(p6, m3, "Pre  ", o);
       },
       " Unknown argument for order in vsmat_vec_mul: Pre\n"},
      {"order through vsmat_diagmat_mul",
       [&] {
         std::vector<double> o(6, 7.0);
         const int s = vsmat_diagmat_mul(p6, v3, "", o);
         return o == std::vector<double>(6, 7.0) ? s : -s;
       },
       " Unknown argument for order in vsmat_vec_mul:\n"},
      {"short packed array",
       [&] {
         std::vector<double> o(3, 7.0);
         // Five elements is not n(n+1)/2 for a three-element vector (that would be 6).
         const int s = vsmat_vec_mul(p5, v3, "PRE", o);
         return o == std::vector<double>(3, 7.0) ? s : -s;
       },
       " Illegal dimensions in vsmat_vec_mul args: size(vec)= 3, size(vsmat)= 5, size(vec_out)= 3,"
       " order= PRE\n"},
      {"short output vector",
       [&] {
         std::vector<double> o(2, 7.0);
         return vsmat_vec_mul(p6, v3, "POST", o);
       },
       " Illegal dimensions in vsmat_vec_mul args: size(vec)= 3, size(vsmat)= 6, size(vec_out)= 2,"
       " order= POST\n"},
      {"short output matrix",
       [&] {
         Matrix o(2, 2, 7.0);
         return vsmat_mat_mul(p6, m3, "POST", o);
       },
       " Illegal dimensions in vsmat_mat_mul args: shape(mat)= 3 2, size(vsmat)= 6,"
       " shape(mat_out)= 2 2, order= POST\n"},
      {"short diagonal output",
       [&] {
         std::vector<double> o(5, 7.0);
         return vsmat_diagmat_mul(p6, v3, "POST", o);
       },
       " Illegal dimensions in vsmat_diagmat_mul args: size(diagmat)= 3, size(vsmat)= 6,"
       " size(vsmat_out)= 5, order= POST\n"},
  };
  // Status 1 for an unknown order and 2 for wrong dimensions, in the order of cases.
  const int want_status[] = {1, 1, 1, 2, 2, 2, 2};
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int expect = want_status[k++];
    // The child exits 0 only when the returned status matches; otherwise it exits 3.
    const auto res = testsupport::run_in_child([&] { std::exit(c.call() == expect ? 0 : 3); });
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, c.line);
    EXPECT_EQ(res.err, "");
  }
}

TEST(MatInv, InverseOfRandomMatrices) {
  // Sizes beyond the old fixed store of 68 rows included.
  Rand rnd(3);
  for (const int n : {1, 3, 10, 69, 100}) {
    SCOPED_TRACE(n);
    Matrix a(n, n);
    for (double& x : a.data()) x = rnd();
    // Adding 2 to each diagonal entry of a matrix drawn from [-1, 1) moves it away from the
    // singular cases.
    for (int i = 0; i < n; ++i) a(i, i) += 2.0;
    Matrix inv;
    ASSERT_EQ(mat_inv(a, inv), 0);
    ASSERT_EQ(inv.rows(), n);
    ASSERT_EQ(inv.cols(), n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int l = 0; l < n; ++l) s += a(i, l) * inv(l, j);
        // A times its inverse must equal the identity within 1e-12, element by element.
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
      }
  }
}

TEST(MatInv, RefusesNonSquareAndSingular) {
  struct Case {
    const char* name;
    Matrix a;
    int status;
    const char* line;
  };
  Matrix zero_row(3, 3, 1.0);
  for (int j = 0; j < 3; ++j) zero_row(1, j) = 0.0;
  Matrix dependent(2, 2);
  dependent(0, 0) = 1;
  dependent(0, 1) = 2;
  dependent(1, 0) = 2;
  dependent(1, 1) = 4;
  const Case cases[] = {
      {"not square", Matrix(2, 3, 1.0), 1, " mat_inv needs a square matrix.\n"},
      {"zero row", zero_row, 2, " mat_inv cannot invert singular matrix.\n"},
      {"dependent rows", dependent, 2, " mat_inv cannot invert singular matrix.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = testsupport::run_in_child([&] {
      // The 1 x 1 output holding 42 shows whether a refusal left inv untouched.
      Matrix inv(1, 1, 42.0);
      const int s = mat_inv(c.a, inv);
      const bool untouched = inv.rows() == 1 && inv(0, 0) == 42.0;
      std::exit(s == c.status && untouched ? 0 : 3);
    });
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, c.line);
  }
  // ludcmp alone: a zero row stops it at once with d = 0.
  Matrix lu = zero_row;
  std::vector<int> indx(3, -5);
  double d = 9.0;
  // ludcmp is called on the raw data with n = np = 3. The sentinel -5 in indx and the 9.0 in d
  // show what it wrote.
  ludcmp(lu.data(), 3, 3, indx, d);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(indx, std::vector<int>(3, -5));
}

TEST(Vectors, MagnitudeCrossUnit) {
  const std::array<double, 3> e1{1, 0, 0}, e2{0, 1, 0}, e3{0, 0, 1};
  struct Case {
    std::array<double, 3> a, b, want;
  };
  const Case cases[] = {
      {e1, e2, e3}, {e2, e3, e1}, {e3, e1, e2}, {e2, e1, {0, 0, -1}}, {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}}};
  for (const auto& c : cases) EXPECT_EQ(vec_cross(c.a, c.b), c.want);
  const std::vector<double> v{3, 4, 12};
  // sqrt(9 + 16 + 144) = sqrt(169) = 13, exact in doubles.
  EXPECT_EQ(vec_mag(v), 13.0);
  const std::vector<double> u = vec_unit(v);
  EXPECT_NEAR(u[0], 3.0 / 13, 1e-16);
  EXPECT_NEAR(u[2], 12.0 / 13, 1e-16);
  // The zero vector has no direction; vec_unit is expected to return zeros for it.
  EXPECT_EQ(vec_unit(std::vector<double>{0, 0, 0}), (std::vector<double>{0, 0, 0}));
}

TEST(Indexx, OrderOfTiesIsTheHeapSorts) {
  // Expected orders traced by hand through the heap sort (0-based).
  struct Case {
    const char* name;
    std::vector<double> key;
    std::vector<int> want;
  };
  // The heap sort is not stable, so equal keys come out in the order it leaves them. For example,
  // three equal keys give 1, 2, 0 rather than 0, 1, 2.
  const Case cases[] = {
      {"one key", {5.0}, {0}},
      {"none", {}, {}},
      {"three equal", {1.0, 1.0, 1.0}, {1, 2, 0}},
      {"two pairs", {2.0, 1.0, 2.0, 1.0}, {1, 3, 2, 0}},
      {"distinct", {3.0, -1.0, 2.0, 0.0}, {1, 3, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(indexx(c.key), c.want);
  }
  // Many keys with ties: a permutation in ascending key order, reproducible.
  Rand rnd(4);
  std::vector<double> key(1000);
  // floor(10 x) over [-1, 1) gives the integers -10..9, so the 1000 keys have many ties.
  for (double& k : key) k = std::floor(10 * rnd());
  const std::vector<int> idx = indexx(key);
  std::vector<int> sorted = idx;
  std::sort(sorted.begin(), sorted.end());
  // The sorted copy being exactly 0..999 proves idx is a permutation.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(sorted[i], i);
  for (int i = 1; i < 1000; ++i) ASSERT_LE(key[idx[i - 1]], key[idx[i]]);
  // A second call on the same keys must give the identical order.
  EXPECT_EQ(indexx(key), idx);
}

// Dot product of columns a and b of q.
double dot(const Matrix& q, int a, int b) {
  double s = 0;
  for (int i = 0; i < q.rows(); ++i) s += q(i, a) * q(i, b);
  return s;
}

// Q^T Q must be the identity within 1e-14.
void expect_orthonormal(const Matrix& q) {
  for (int a = 0; a < q.cols(); ++a)
    for (int b = 0; b < q.cols(); ++b) EXPECT_NEAR(dot(q, a, b), a == b ? 1.0 : 0.0, 1e-14) << a << "," << b;
}

TEST(GramSchmidt, SingleColumnChoosesLowestDominantRow) {
  gram_schmidt_reset();
  Matrix a(3, 1);
  a(0, 0) = 0;
  a(1, 0) = 3;
  a(2, 0) = -3;
  Matrix q(3, 3);
  ASSERT_EQ(gram_schmidt(a, q), 0);
  EXPECT_EQ(gram_schmidt_msg(), "");
  expect_orthonormal(q);
  // a = (0, 3, -3) has length 3 sqrt(2), so a/|a| = (0, h, -h) with h = sqrt(0.5).
  const double h = std::sqrt(0.5);
  // Last column a/|a|; fillers e1 and e3 made orthogonal to it.
  const double want[3][3] = {{1, 0, 0}, {0, h, h}, {0, h, -h}};
  // want is indexed [column][row].
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(q(i, j), want[j][i], 1e-15) << i << "," << j;
}

TEST(GramSchmidt, ConstraintColumnsSpanLastColumns) {
  gram_schmidt_reset();
  Rand rnd(6);
  const int n = 6, m = 3;
  Matrix a(n, m);
  for (double& x : a.data()) x = rnd();
  Matrix q(n, n);
  ASSERT_EQ(gram_schmidt(a, q), 0);
  expect_orthonormal(q);
  // Every column of a lies in the span of the last m columns of q.
  for (int k = 0; k < m; ++k)
    for (int c = 0; c < n - m; ++c) {
      double s = 0;
      for (int i = 0; i < n; ++i) s += q(i, c) * a(i, k);
      EXPECT_NEAR(s, 0.0, 1e-14);
    }
  // m = n: the columns of a themselves, orthonormalised.
  Matrix sq(3, 3);
  for (double& x : sq.data()) x = rnd();
  Matrix q3(3, 3);
  ASSERT_EQ(gram_schmidt(sq, q3), 0);
  expect_orthonormal(q3);
  // With as many columns as rows, the last column of q is the last column of sq normalised.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(q3(i, 2), sq(i, 2) / std::sqrt(dot(sq, 2, 2)), 1e-15);
}

TEST(GramSchmidt, FillerInSpanIsReplacedReproducibly) {
  // Constraints along e1 and e2: the filler e1 vanishes and is replaced by a
  // pseudo-random direction, which must end up along e3.
  Matrix a(3, 2);
  a(0, 0) = 1;
  a(1, 1) = 1;
  Matrix q1(3, 3), q2(3, 3);
  // The reset before each call makes the pseudo-random replacement direction repeat, so q1 and q2
  // can be compared exactly.
  gram_schmidt_reset();
  ASSERT_EQ(gram_schmidt(a, q1), 0);
  expect_orthonormal(q1);
  // The only unit direction orthogonal to e1 and e2 is plus or minus e3.
  EXPECT_NEAR(std::fabs(q1(2, 0)), 1.0, 1e-15);
  gram_schmidt_reset();
  ASSERT_EQ(gram_schmidt(a, q2), 0);
  EXPECT_EQ(q1.data()[0], q2.data()[0]);
  EXPECT_EQ(q1(2, 0), q2(2, 0));
}

TEST(GramSchmidt, Failures) {
  struct Case {
    const char* name;
    Matrix a, q;
    int status;
    const char* msg;
  };
  Matrix twins(3, 2, 1.0);
  // Statuses 1, 2, 3 and 5, each with its own message text.
  const Case cases[] = {
      {"no columns", Matrix(3, 0), Matrix(3, 3), 1, "gram_schmidt error (1): Illegal array size: 3 by 0"},
      {"basis not square", Matrix(3, 1, 1.0), Matrix(3, 2), 2,
       "gram_schmidt error (2): Basis matrix must be square, and must match the size of vector."},
      {"too many constraints", Matrix(2, 3, 1.0), Matrix(2, 2), 3,
       "gram_schmidt error (3): Subspace is larger than operating space. Too many constraints."},
      {"equal columns", twins, Matrix(3, 3), 5,
       "gram_schmidt error (5): Non-independent basis on constraint columns."},
  };
  // Each case is copied, so the call works on its own copies of a and q.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gram_schmidt(c.a, c.q), c.status);
    EXPECT_EQ(gram_schmidt_msg(), c.msg);
  }
  // The next call blanks the message.
  Matrix q(3, 3);
  // A successful call after a failure leaves the message empty.
  ASSERT_EQ(gram_schmidt(Matrix(3, 1, 1.0), q), 0);
  EXPECT_EQ(gram_schmidt_msg(), "");
}

}  // namespace
