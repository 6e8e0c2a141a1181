// matvec_util_mod.hpp - packed triangular matrices and small vector and
// matrix utilities of the fit.
//
// Every triangular or symmetric matrix of the fit (square-root information
// arrays, square-root covariances, covariances, correlations) is kept in one
// packed form, the vsmat: the upper triangle of an n x n matrix stored by
// columns in n(n+1)/2 reals. Counting rows and columns from 0, element
// (i, j) with i <= j stands at index j(j+1)/2 + i (vsmat_index); column j
// occupies indices j(j+1)/2 .. j(j+1)/2 + j, its diagonal element last.
// A vsmat is read either as triangular (lower triangle zero) or as symmetric
// (lower triangle mirrors the upper); each operation says which.
//
// Full matrices (Matrix) are stored by columns and indexed (row, column)
// from 0. Order codes are the texts "PRE" (the full or diagonal operand on
// the left of the packed matrix) and "POST" (on the right), upper case,
// trailing blanks ignored.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Full matrix of doubles stored by columns, indexed (row, column) from 0.
class Matrix {
 public:
  Matrix() = default;
  Matrix(int rows, int cols, double value = 0.0)
      : rows_(rows), cols_(cols), a_(std::size_t(rows) * std::size_t(cols), value) {}
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  double& operator()(int i, int j) { return a_[std::size_t(j) * std::size_t(rows_) + std::size_t(i)]; }
  double operator()(int i, int j) const {
    return a_[std::size_t(j) * std::size_t(rows_) + std::size_t(i)];
  }
  // Column j as a contiguous vector of rows() values.
  std::span<double> col(int j) { return {a_.data() + std::size_t(j) * std::size_t(rows_), std::size_t(rows_)}; }
  std::span<const double> col(int j) const {
    return {a_.data() + std::size_t(j) * std::size_t(rows_), std::size_t(rows_)};
  }
  // All elements by columns; leading dimension rows().
  std::span<double> data() { return a_; }
  std::span<const double> data() const { return a_; }

 private:
  int rows_ = 0;             // number of rows
  int cols_ = 0;             // number of columns
  std::vector<double> a_;    // elements by columns
};

// vsmat_index - index of element (i, j), 0 <= i <= j, of a packed upper
// triangle (from 0; the position counted from 1 is one more).
constexpr std::size_t vsmat_index(int i, int j) {
  return std::size_t(j) * std::size_t(j + 1) / 2 + std::size_t(i);
}

// vsmat_size - number of reals of a packed n x n upper triangle, n(n+1)/2.
constexpr std::size_t vsmat_size(int n) { return std::size_t(n) * std::size_t(n + 1) / 2; }

// vsmat2mat - full matrix from a packed upper triangle.
// Given:     vsmat      packed upper triangle, at least n(n+1)/2 reals
//            n          order
//            symmetric  true: the lower triangle mirrors the upper;
//                       false: the lower triangle is zero
// Returned:  Matrix     n x n
Matrix vsmat2mat(std::span<const double> vsmat, int n, bool symmetric = false);

// vsmat_vec_mul - product of a packed matrix R and a vector v.
// Given:     vsmat       R, at least n(n+1)/2 reals, n = size of vec
//            vec         v
//            order       "POST": R v;  "PRE": v^T R
//            triangular  true: R is triangular; false: R is symmetric
// Returned:  vec_out     the product in its first n elements, the rest zero;
//                        at least n elements
//            int         0 ok; 1 unknown order code; 2 arrays too small
//                        (1 and 2: vec_out untouched, one error line written
//                        through errmsg)
int vsmat_vec_mul(std::span<const double> vsmat, std::span<const double> vec,
                  std::string_view order, std::span<double> vec_out, bool triangular = true);

// vsmat_mat_mul - product of a packed triangular matrix R and a full matrix M.
// Given:     vsmat    R, at least n(n+1)/2 reals
//            mat      M
//            order    "POST": R M (n = rows of M), column by column;
//                     "PRE": M R (n = columns of M), row by row
// Returned:  mat_out  the product; its extent along the multiplied dimension
//                     at least n, the other at least that of M
//            int      0 ok; 1 unknown order code; 2 arrays too small
//                     (1 and 2: mat_out untouched, one error line written)
// Notes:     Each computed column ("POST") or row ("PRE") of mat_out is
//            zeroed over its whole extent before the product is stored.
int vsmat_mat_mul(std::span<const double> vsmat, const Matrix& mat, std::string_view order,
                  Matrix& mat_out);

// vsmat_diagmat_mul - product of a packed matrix R and a diagonal matrix D.
// Given:     vsmat     R, at least n(n+1)/2 reals
//            diagmat   the diagonal of D, n = its size
//            order     "PRE": D R (rows scaled); "POST": R D (columns scaled)
// Returned:  vsmat_out the packed product, at least n(n+1)/2 reals; may be
//                      the same array as vsmat
//            int       0 ok; 1 unknown order code; 2 arrays too small
//                      (1 and 2: vsmat_out untouched, one error line written)
int vsmat_diagmat_mul(std::span<const double> vsmat, std::span<const double> diagmat,
                      std::string_view order, std::span<double> vsmat_out);

// mat_inv - inverse of a square matrix by LU decomposition.
// Given:     a    square matrix
// Returned:  inv  its inverse (reshaped to n x n)
//            int  0 ok; 1 a not square; 2 a singular (inv untouched);
//                 1 and 2 write one error line through errmsg
int mat_inv(const Matrix& a, Matrix& inv);

// vec_mag - Euclidean length of a vector.
double vec_mag(std::span<const double> v);

// vec_cross - cross product a x b of two 3-vectors.
std::array<double, 3> vec_cross(std::span<const double, 3> a, std::span<const double, 3> b);

// vec_unit - the vector divided by its length.
// Notes:     A zero vector (length 0) gives a zero vector, not a vector of
//            NaNs: an observer at the geocentre has no zenith direction.
std::vector<double> vec_unit(std::span<const double> v);

// indexx - index list that sorts keys in ascending order (heap sort).
// Given:     key  n keys
// Returned:  the n indices (from 0) such that key[idx[0]] <= key[idx[1]] ...
// Notes:     Equal keys come out in the order this heap sort produces; the
//            observation order of the fit depends on it, so it is fixed:
//            callers may rely on it being reproducible. n = 0 gives an empty
//            list.
std::vector<int> indexx(std::span<const double> key);

// ludcmp - LU decomposition by Crout's method with implicit partial pivoting.
// Given:     a     n x n matrix by columns, leading dimension np (in/out)
//            n, np order and leading dimension, np >= n
// Returned:  a     the L (unit diagonal, below) and U (on and above the
//                  diagonal) factors of the row-permuted matrix
//            indx  n pivot rows (from 0), row j exchanged with indx[j]
//            d     +1 or -1 (parity of the row exchanges), 0 when a is
//                  singular (a zero row or a zero pivot; a partly factored)
void ludcmp(std::span<double> a, int n, int np, std::span<int> indx, double& d);

// lubksb - solve a x = b with the factors of ludcmp.
// Given:     a, n, np, indx  as returned by ludcmp (with d != 0)
//            b               right-hand side, n values (in/out)
// Returned:  b               the solution x
void lubksb(std::span<const double> a, int n, int np, std::span<const int> indx,
            std::span<double> b);

// gram_schmidt - orthonormal basis whose last m columns span the columns of a.
// Given:     a    n x m matrix, m <= n, independent columns
// Returned:  q    n x n (must be given with that shape): columns n-m .. n-1
//                 span the columns of a; the first n-m complete the basis
//            int  0 ok; 1 n < 1 or m < 1; 2 q not n x n; 3 n < m;
//                 5 the columns of a are not independent
// Notes:     1) The message of a failure is left in gram_schmidt_msg(); it
//               is blanked at every call and never written by this routine.
//            2) A filler column that falls into the span of the later ones
//               is replaced by pseudo-random numbers from a generator with a
//               fixed start state, so a run is reproducible on every platform.
int gram_schmidt(const Matrix& a, Matrix& q);

// gram_schmidt_msg - message of the last gram_schmidt call (blank when ok).
const std::string& gram_schmidt_msg();

// gram_schmidt_reset - blank the message and restart the pseudo-random
// generator at its fixed start state (as at process start).
void gram_schmidt_reset();
