// matvec_util_mod.cpp - packed triangular matrices, vector utilities,
// LU inverse, heap index sort and Gram-Schmidt basis.
#include "matvec_util_mod.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "errmsg.hpp"

namespace {

enum class Order { bad, pre, post };

// Order codes are compared exactly, upper case, trailing blanks ignored.
Order parse_order(std::string_view order) {
  const auto n = order.find_last_not_of(' ');
  const std::string_view t = n == std::string_view::npos ? std::string_view{} : order.substr(0, n + 1);
  if (t == "PRE") return Order::pre;
  if (t == "POST") return Order::post;
  return Order::bad;
}

std::string trimmed(std::string_view s) {
  const auto n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string{} : std::string(s.substr(0, n + 1));
}

// Every packed operation names vsmat_vec_mul in its order message: they all
// share its order check.
void bad_order_message(std::string_view order) {
  errmsg("Unknown argument for order in vsmat_vec_mul: " + trimmed(order));
}

std::string num(std::size_t v) { return std::to_string(v); }

// Product of packed R (n columns) with a strided vector: out = R v ("POST")
// or out = v^T R ("PRE"); symmetric reads mirror the upper triangle. The
// output is zeroed over its whole length nout first.
void packed_times(const double* r, const double* v, std::ptrdiff_t vs, int n, double* out,
                  std::ptrdiff_t os, int nout, bool post, bool symmetric) {
  for (int k = 0; k < nout; ++k) out[k * os] = 0.0;
  std::size_t p = 0;
  for (int j = 0; j < n; ++j) {
    const double vj = v[j * vs];
    double acc = out[j * os];
    for (int i = 0; i < j; ++i, ++p) {
      const double rij = r[p];
      if (post) {
        out[i * os] += rij * vj;
        if (symmetric) acc += rij * v[i * vs];
      } else {
        acc += rij * v[i * vs];
        if (symmetric) out[i * os] += rij * vj;
      }
    }
    // Diagonal element (j, j).
    acc += r[p] * vj;
    ++p;
    out[j * os] = acc;
  }
}

struct GramSchmidtState {
  std::string msg;                                // message of the last call; empty when ok
  std::uint64_t rng = 0x6a09e667f3bcc909ULL;      // generator state (fixed start)
};
GramSchmidtState gs;

// Uniform pseudo-random number in [0, 1) (splitmix64, top 53 bits): the
// same sequence on every platform and library.
double next_uniform() {
  std::uint64_t z = (gs.rng += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return double(z >> 11) * 0x1p-53;
}

}  // namespace

Matrix vsmat2mat(std::span<const double> vsmat, int n, bool symmetric) {
  Matrix m(n, n);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i <= j; ++i) {
      m(i, j) = vsmat[vsmat_index(i, j)];
      if (symmetric) m(j, i) = m(i, j);
    }
  }
  return m;
}

int vsmat_vec_mul(std::span<const double> vsmat, std::span<const double> vec,
                  std::string_view order, std::span<double> vec_out, bool triangular) {
  const Order o = parse_order(order);
  if (o == Order::bad) {
    bad_order_message(order);
    return 1;
  }
  const int n = int(vec.size());
  if (vec_out.size() < vec.size() || vsmat.size() < vsmat_size(n)) {
    errmsg("Illegal dimensions in vsmat_vec_mul args: size(vec)= " + num(vec.size()) +
           ", size(vsmat)= " + num(vsmat.size()) + ", size(vec_out)= " + num(vec_out.size()) +
           ", order= " + trimmed(order));
    return 2;
  }
  packed_times(vsmat.data(), vec.data(), 1, n, vec_out.data(), 1, int(vec_out.size()),
               o == Order::post, !triangular);
  return 0;
}

int vsmat_mat_mul(std::span<const double> vsmat, const Matrix& mat, std::string_view order,
                  Matrix& mat_out) {
  const Order o = parse_order(order);
  if (o == Order::bad) {
    bad_order_message(order);
    return 1;
  }
  const bool post = o == Order::post;
  const int n = post ? mat.rows() : mat.cols();
  const bool fits = post ? (mat_out.rows() >= n && mat_out.cols() >= mat.cols())
                         : (mat_out.cols() >= n && mat_out.rows() >= mat.rows());
  if (!fits || vsmat.size() < vsmat_size(n)) {
    errmsg("Illegal dimensions in vsmat_mat_mul args: shape(mat)= " + std::to_string(mat.rows()) +
           " " + std::to_string(mat.cols()) + ", size(vsmat)= " + num(vsmat.size()) +
           ", shape(mat_out)= " + std::to_string(mat_out.rows()) + " " +
           std::to_string(mat_out.cols()) + ", order= " + trimmed(order));
    return 2;
  }
  const double* in = mat.data().data();
  double* out = mat_out.data().data();
  const std::ptrdiff_t ldi = mat.rows(), ldo = mat_out.rows();
  if (post) {
    // Column k of R M is R times column k of M.
    for (int k = 0; k < mat.cols(); ++k)
      packed_times(vsmat.data(), in + k * ldi, 1, n, out + k * ldo, 1, mat_out.rows(), true, false);
  } else {
    // Row k of M R is row k of M times R.
    for (int k = 0; k < mat.rows(); ++k)
      packed_times(vsmat.data(), in + k, ldi, n, out + k, ldo, mat_out.cols(), false, false);
  }
  return 0;
}

int vsmat_diagmat_mul(std::span<const double> vsmat, std::span<const double> diagmat,
                      std::string_view order, std::span<double> vsmat_out) {
  const Order o = parse_order(order);
  if (o == Order::bad) {
    bad_order_message(order);
    return 1;
  }
  const int n = int(diagmat.size());
  if (vsmat.size() < vsmat_size(n) || vsmat_out.size() < vsmat_size(n)) {
    errmsg("Illegal dimensions in vsmat_diagmat_mul args: size(diagmat)= " + num(diagmat.size()) +
           ", size(vsmat)= " + num(vsmat.size()) + ", size(vsmat_out)= " + num(vsmat_out.size()) +
           ", order= " + trimmed(order));
    return 2;
  }
  std::size_t p = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i, ++p)
      vsmat_out[p] = o == Order::pre ? diagmat[i] * vsmat[p] : vsmat[p] * diagmat[j];
  return 0;
}

void ludcmp(std::span<double> a, int n, int np, std::span<int> indx, double& d) {
  auto A = [&](int i, int j) -> double& { return a[std::size_t(j) * std::size_t(np) + std::size_t(i)]; };
  // Row scale factors, sized to the matrix.
  std::vector<double> vv(std::size_t(n > 0 ? n : 0));
  d = 0.0;
  for (int i = 0; i < n; ++i) {
    double big = 0.0;
    for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(A(i, j)));
    if (big == 0.0) return;  // a zero row: singular
    vv[i] = 1.0 / big;
  }
  d = 1.0;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      double sum = A(i, j);
      for (int k = 0; k < i; ++k) sum -= A(i, k) * A(k, j);
      A(i, j) = sum;
    }
    double big = 0.0;
    int imax = j;
    for (int i = j; i < n; ++i) {
      double sum = A(i, j);
      for (int k = 0; k < j; ++k) sum -= A(i, k) * A(k, j);
      A(i, j) = sum;
      // Largest scaled candidate; a later row wins a tie.
      const double dum = vv[i] * std::fabs(sum);
      if (dum >= big) {
        big = dum;
        imax = i;
      }
    }
    if (j != imax) {
      for (int k = 0; k < n; ++k) std::swap(A(imax, k), A(j, k));
      d = -d;
      vv[imax] = vv[j];
    }
    indx[j] = imax;
    if (A(j, j) == 0.0) {
      d = 0.0;
      return;
    }
    const double dum = 1.0 / A(j, j);
    for (int i = j + 1; i < n; ++i) A(i, j) *= dum;
  }
}

void lubksb(std::span<const double> a, int n, int np, std::span<const int> indx,
            std::span<double> b) {
  auto A = [&](int i, int j) { return a[std::size_t(j) * std::size_t(np) + std::size_t(i)]; };
  // Forward substitution in pivot order, starting at the first nonzero b.
  int ii = -1;
  for (int i = 0; i < n; ++i) {
    const int ip = indx[i];
    double sum = b[ip];
    b[ip] = b[i];
    if (ii >= 0) {
      for (int j = ii; j < i; ++j) sum -= A(i, j) * b[j];
    } else if (sum != 0.0) {
      ii = i;
    }
    b[i] = sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int j = i + 1; j < n; ++j) sum -= A(i, j) * b[j];
    b[i] = sum / A(i, i);
  }
}

int mat_inv(const Matrix& a, Matrix& inv) {
  if (a.rows() != a.cols()) {
    errmsg("mat_inv needs a square matrix.");
    return 1;
  }
  const int n = a.rows();
  Matrix lu = a;
  std::vector<int> indx(std::size_t(n > 0 ? n : 0));
  double d = 0.0;
  ludcmp(lu.data(), n, n, indx, d);
  if (d == 0.0) {
    errmsg("mat_inv cannot invert singular matrix.");
    return 2;
  }
  Matrix y(n, n);
  for (int j = 0; j < n; ++j) {
    y(j, j) = 1.0;
    lubksb(lu.data(), n, n, indx, y.col(j));
  }
  inv = std::move(y);
  return 0;
}

double vec_mag(std::span<const double> v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

std::array<double, 3> vec_cross(std::span<const double, 3> a, std::span<const double, 3> b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

std::vector<double> vec_unit(std::span<const double> v) {
  const double mag = vec_mag(v);
  std::vector<double> u(v.size(), 0.0);
  if (mag == 0.0) return u;
  const double f = 1.0 / mag;
  for (std::size_t i = 0; i < v.size(); ++i) u[i] = v[i] * f;
  return u;
}

std::vector<int> indexx(std::span<const double> key) {
  const int n = int(key.size());
  // Heap sort on 1-based positions; ix[k] holds a 0-based key index.
  std::vector<int> ix(std::size_t(n) + 1);
  for (int j = 1; j <= n; ++j) ix[j] = j - 1;
  if (n > 1) {
    int l = n / 2 + 1, ir = n;
    for (;;) {
      int held;
      if (l > 1) {
        held = ix[--l];
      } else {
        held = ix[ir];
        ix[ir] = ix[1];
        if (--ir == 1) {
          ix[1] = held;
          break;
        }
      }
      const double q = key[held];
      int i = l, j = l + l;
      while (j <= ir) {
        if (j < ir && key[ix[j]] < key[ix[j + 1]]) ++j;
        if (q < key[ix[j]]) {
          ix[i] = ix[j];
          i = j;
          j += j;
        } else {
          break;
        }
      }
      ix[i] = held;
    }
  }
  return std::vector<int>(ix.begin() + 1, ix.end());
}

int gram_schmidt(const Matrix& a, Matrix& q) {
  gs.msg.clear();
  const int n = a.rows(), m = a.cols();
  auto fail = [](int status, const std::string& text) {
    gs.msg = "gram_schmidt error (" + std::to_string(status) + "): " + text;
    return status;
  };
  if (n < 1 || m < 1)
    return fail(1, "Illegal array size: " + std::to_string(n) + " by " + std::to_string(m));
  if (q.rows() != n || q.cols() != n)
    return fail(2, "Basis matrix must be square, and must match the size of vector.");
  if (n < m) return fail(3, "Subspace is larger than operating space. Too many constraints.");

  const int nf = n - m;  // filler columns before the columns of a
  q = Matrix(n, n);
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < n; ++i) q(i, nf + k) = a(i, k);

  if (m == 1) {
    // Dominant row of a's single column; on ties the lowest row wins.
    int rmax = n - 1;
    double big = -std::numeric_limits<double>::max();
    for (int r = n - 1; r >= 0; --r) {
      if (std::fabs(a(r, 0)) >= big) {
        big = std::fabs(a(r, 0));
        rmax = r;
      }
    }
    // Unit vectors of every other row, in ascending order.
    int c = 0;
    for (int r = 0; r < n; ++r)
      if (r != rmax) q(r, c++) = 1.0;
  } else {
    for (int c = 0; c < nf; ++c) q(c, c) = 1.0;
  }

  // Orthonormalise from the last column to the first.
  for (int j = n - 1; j >= 0; --j) {
    std::span<double> cj = q.col(j);
    for (;;) {
      for (int l = j + 1; l < n; ++l) {
        std::span<const double> cl = q.col(l);
        double dot = 0.0;
        for (int i = 0; i < n; ++i) dot += cj[i] * cl[i];
        for (int i = 0; i < n; ++i) cj[i] -= dot * cl[i];
      }
      const double norm = vec_mag(cj);
      if (j < nf && norm < 0.001) {
        // The filler fell into the span of the later columns: try a
        // pseudo-random direction instead.
        for (int i = 0; i < n; ++i) cj[i] = next_uniform();
        continue;
      }
      if (j >= nf && norm < 1e-8) return fail(5, "Non-independent basis on constraint columns.");
      const double f = 1.0 / norm;
      for (int i = 0; i < n; ++i) cj[i] *= f;
      break;
    }
  }
  return 0;
}

const std::string& gram_schmidt_msg() { return gs.msg; }

void gram_schmidt_reset() { gs = GramSchmidtState{}; }
