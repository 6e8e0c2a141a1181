// od_filter.cpp - the solution step's square-root information filter:
// a-priori information, consider parameters, inversion, corrections and
// linear constraints.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "estpar_mod.hpp"
#include "filenames.hpp"
#include "fit_params.hpp"
#include "od_impl.hpp"
#include "sri_util.hpp"
#include "textfmt.hpp"
#include "units.hpp"

namespace {

void out_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

// Names of the n parameters (blank when the table has none yet).
std::vector<std::string> param_names(int n) {
  // Takes the parameter-name table as it stands. It is cut to n entries, or padded with
  // three-blank names when the table is shorter.
  std::vector<std::string> names = estpar_state().estpar_name;
  names.resize(std::size_t(n), "   ");
  return names;
}

// Right-hand side (column n) of a packed [R|z] of n parameters.
std::vector<double> rhs_of(std::span<const double> r, int n) {
  std::vector<double> z(static_cast<std::size_t>(n));
  // Column n of the packed upper triangle holds the right-hand side z, so entry (j, n) is z_j.
  for (int j = 0; j < n; ++j) z[std::size_t(j)] = r[vsmat_index(j, n)];
  return z;
}

// Parameters that the combined information does not determine: a zero
// diagonal, or a column that lies in the span of the columns before it
// (its diagonal is the distance of the column from that span). Their rows
// and columns are cleared, so that the others are solved with them held.
std::vector<int> undetermined(std::span<double> r, int n) {
  std::vector<int> cols;
  for (int j = 0; j < n; ++j) {
    // len2 is the squared length of column j from row 0 through the diagonal, which sets the scale
    // for the relative test below.
    double len2 = 0;
    for (int i = 0; i <= j; ++i) len2 += r[vsmat_index(i, j)] * r[vsmat_index(i, j)];
    const double d = std::fabs(r[vsmat_index(j, j)]);
    // The tolerance grows with the column's length. For n = 6 and a column of length 1 it is 64 *
    // 6 * DBL_EPSILON, about 8.5e-14. Either the absolute or the relative test marks the column.
    if (d <= kSriTiny || d <= 64.0 * n * DBL_EPSILON * std::sqrt(len2)) cols.push_back(j);
  }
  // Clearing starts only after every column has been tested. Clearing row j also zeroes entries of
  // later columns, which would change their len2 if the two steps were mixed.
  for (int j : cols) {
    for (int i = 0; i <= j; ++i) r[vsmat_index(i, j)] = 0;
    // The row is cleared through column n, so the right-hand side of an undetermined parameter is
    // zero as well.
    for (int k = j; k <= n; ++k) r[vsmat_index(j, k)] = 0;
  }
  return cols;
}

}  // namespace

void od_filter(std::span<const double> data, std::span<double> corrections,
               std::span<double> src_matrix, double& dq, int& status, bool report,
               std::span<const double> elements) {
  // Status and message are reset on entry, so a later failure in this call is the one reported.
  status = 0;
  od_blank_msg();
  OdState& s = od_state_rw();
  const FitParams& fp = fit_params();
  const int n_par = fp.n_par, n_solve = fp.n_solve, n_sri = fp.n_sri;
  const bool prt = report || s.print;
  const std::vector<std::string> names = param_names(n_par);
  // S is a working copy of the first n_sri values of data; data itself is not written.
  std::vector<double> S(data.begin(), data.begin() + n_sri);
  if (prt) out_line("0*******  FILTER SUMMARY  *******");

  if (s.apriori_flag) {
    // The a-priori z refers to absolute values, so the current elements are needed to turn it into
    // information about the correction.
    if (elements.size() < std::size_t(n_solve)) {
      od_fail(status, kOdFilterNoElements, "od_filter",
              "Input elements required when apriori_sri is used.");
      return;
    }
    const auto x = elements.first(static_cast<std::size_t>(n_solve));
    const auto r_apr = std::span<const double>(s.apriori_sri).first(vsmat_size(n_solve));
    std::vector<double> v(static_cast<std::size_t>(n_solve));
    // apriori_first is set by od_ini. Markers are resolved once, and the resolved values stay in
    // s.apriori_sri for later calls.
    if (s.apriori_first) {
      // A missing a-priori value takes the starting value: z := R x.
      bool missing = false;
      // Missing a-priori values arrive as large negative markers (-9e99 from od_ini's a-priori
      // step). Anything below -8e90 counts as missing.
      for (int j = 0; j < n_solve; ++j) missing = missing || s.apriori_sri[vsmat_index(j, n_par)] < -8e90;
      if (missing) {
        // Only the marked entries take the product. The other rows keep their a-priori z.
        if (vsmat_vec_mul(r_apr, x, "POST", v) != 0) {
          od_fail(status, kOdFilterVecMul2, "od_filter", "Error in call to vsmat_vec_mul.");
          return;
        }
        for (int j = 0; j < n_solve; ++j)
          if (s.apriori_sri[vsmat_index(j, n_par)] < -8e90)
            s.apriori_sri[vsmat_index(j, n_par)] = v[std::size_t(j)];
        if (prt) prtrow(rhs_of(s.apriori_sri, n_par), n_par, names, "A priori RHS_0");
      }
      s.apriori_first = false;
    }
    // The a-priori information about the correction: z - R x.
    std::vector<double> A = s.apriori_sri;
    if (vsmat_vec_mul(r_apr, x, "POST", v) != 0) {
      od_fail(status, kOdFilterVecMul3, "od_filter", "Error in call to vsmat_vec_mul.");
      return;
    }
    for (int j = 0; j < n_solve; ++j) A[vsmat_index(j, n_par)] -= v[std::size_t(j)];
    if (fp.n_con > 0) {
      // Consider parameters keep only their a-priori information and are not corrected.
      for (int j = n_solve; j < n_par; ++j) A[vsmat_index(j, n_par)] = 0;
      // The data rows of consider parameters are cleared, including their right-hand side. All of
      // their information in the combined matrix then comes from the a-priori rows.
      for (int i = n_solve; i < n_par; ++i)
        for (int j = i; j <= n_par; ++j) S[vsmat_index(i, j)] = 0;
    }
    if (prt) {
      prtutm(A, n_par, names, "SRI Matrix - APRIORI");
      prtrow(rhs_of(A, n_par), n_par, names, "RHS - APRIORI");
      prtutm(S, n_par, names, "SRI Matrix - DATA");
      prtrow(rhs_of(S, n_par), n_par, names, "RHS - DATA");
    }
    tthh(S, A, n_par, 1);
    if (prt) {
      prtutm(S, n_par, names, "SRI Matrix - COMBINED");
      prtrow(rhs_of(S, n_par), n_par, names, "RHS - COMBINED");
    }
  }

  // The test runs after the a-priori information is combined, so an a-priori sigma can determine a
  // parameter that the data alone leave free.
  const std::vector<int> bad = undetermined(S, n_par);

  // The -1 completes an (n_par+1) triangle [R z; 0 -1]. Its inverse is [R^-1 R^-1 z; 0 -1], so
  // src_matrix gets the square-root covariance and, in column n_par, the corrections. For n_par =
  // 1 with R = 2 and z = 4, the inverse has 0.5 and 2.
  S[vsmat_index(n_par, n_par)] = -1.0;
  double cond = 0.0;
  const RinconStatus rs = rincon(S, src_matrix, n_par + 1, cond);
  // Only the zero status ends the call here. Other statuses go on, with the condition number
  // printed.
  if (rs == RinconStatus::zero) {
    od_fail(status, kOdFilterZero, "od_filter",
            "The information matrix is zero: the data determine no parameter.");
    return;
  }

  if (prt) {
    if (!s.apriori_flag) {
      prtutm(S, n_par, names, "Sqrt Information Matrix");
      prtrow(rhs_of(S, n_par), n_par, names, "Right Hand Side");
    }
    prtutm(src_matrix, n_par, names, "Sqrt Covariance Matrix");
    prtrow(rhs_of(src_matrix, n_par), n_par, names, "Corrections");
    Rec r;
    r.a("0Condition Number: ").e(25, 15, cond);
    out_line(r.str());
  }
  if (report && s.sav_sri) {
    const int unit = get_unit();
    bnfopn(unit, "SRIFILE", "SRIFILE", "", "sri", "UNKNOWN", "FORMATTED");
    wrsri(unit, S, n_par, names);
  }

  const auto r_solve = std::span<const double>(S).first(vsmat_size(n_solve));
  if (s.n_constr == 0) {
    std::vector<double> dx(static_cast<std::size_t>(n_solve)), v(static_cast<std::size_t>(n_solve));
    // dx is column n_par of the inverse, R^-1 z, over the solved parameters.
    for (int j = 0; j < n_solve; ++j) dx[std::size_t(j)] = src_matrix[vsmat_index(j, n_par)];
    if (vsmat_vec_mul(r_solve, dx, "POST", v) != 0) {
      od_fail(status, kOdFilterVecMul4, "od_filter", "Error in call to vsmat_vec_mul.");
      return;
    }
    for (int j = 0; j < n_solve; ++j) corrections[std::size_t(j)] = dx[std::size_t(j)];
    // dq is the RMS over n_solve components of R dx.
    dq = vec_mag(v) / std::sqrt(double(n_solve));
  } else {
    if (fp.n_con >= 1) {
      od_fail(status, kOdFilterConsiders, "od_filter",
              "Cannot cope with constraints and considers simultaneously.");
      return;
    }
    // Rotate the parameters so that the last m span the constrained
    // directions, and solve for the leading n_par - m only.
    const int m = s.n_constr;
    // gram_schmidt fills q from the constraint columns. Its failure message is trimmed and
    // appended to this one.
    Matrix q(n_par, n_par);
    if (gram_schmidt(s.constraint, q) != 0) {
      od_fail(status, kOdFilterGramSchmidt, "od_filter",
              "No basis for the constraints: " + trim(gram_schmidt_msg()));
      return;
    }
    // When an alternate Jacobian of size n_solve was registered by od_constraint, the basis is
    // mapped through it: q becomes alt_jacobian * q.
    if (s.alt_jacobian.rows() == n_solve && s.alt_jacobian.cols() == n_solve) {
      Matrix p(n_par, n_par);
      for (int i = 0; i < n_par; ++i)
        for (int j = 0; j < n_par; ++j) {
          double sum = 0;
          for (int k = 0; k < n_par; ++k) sum += s.alt_jacobian(i, k) * q(k, j);
          p(i, j) = sum;
        }
      q = p;
    }
    s.rot_constr = q;
    // t holds R q in its first n_par columns and the unchanged z in column n_par. S is zeroed and
    // re-triangularised from t by thhc; sos is not used.
    Matrix t(n_par, n_par + 1);
    const auto r_full = std::span<const double>(S).first(vsmat_size(n_par));
    if (vsmat_mat_mul(r_full, q, "POST", t) != 0) {
      od_fail(status, kOdFilterMatMul, "od_filter", "Error in call to vsmat_mat_mul.");
      return;
    }
    for (int i = 0; i < n_par; ++i) t(i, n_par) = S[vsmat_index(i, n_par)];
    std::fill(S.begin(), S.end(), 0.0);
    double sos = 0;
    thhc(S, n_par, t.data(), n_par, n_par, sos);
    // Only the leading k rotated parameters are solved for. For n_par = 7 and m = 1, k = 6 and tri
    // is the packed size for 7.
    const int k = n_par - m;
    std::vector<double> tri(vsmat_size(k + 1), 0.0);
    for (int j = 0; j < k; ++j)
      for (int i = 0; i <= j; ++i) tri[vsmat_index(i, j)] = S[vsmat_index(i, j)];
    for (int i = 0; i < k; ++i) tri[vsmat_index(i, k)] = S[vsmat_index(i, n_par)];
    tri[vsmat_index(k, k)] = -1.0;
    s.src_matrix2.assign(std::size_t(n_sri), 0.0);
    double cond2 = -1.0;
    // The same -1 device as above, on the k+1 triangle. Its status and cond2 are not checked.
    rincon(tri, s.src_matrix2, k + 1, cond2);
    s.n_rot_solved = k;
    std::vector<double> y(static_cast<std::size_t>(n_par), 0.0), v(static_cast<std::size_t>(n_par));
    // The trailing m rotated components of y stay zero, so the constrained directions get no
    // correction.
    for (int j = 0; j < k; ++j) y[std::size_t(j)] = s.src_matrix2[vsmat_index(j, k)];
    if (vsmat_vec_mul(r_full, y, "POST", v) != 0) {
      od_fail(status, kOdFilterVecMul9, "od_filter", "Error in call to vsmat_vec_mul.");
      return;
    }
    dq = vec_mag(std::span<const double>(v).first(std::size_t(n_par - 1))) /
         std::sqrt(double(n_par - 1));
    // corrections = q y takes the rotated solution back to the original parameters, for the first
    // n_solve rows.
    for (int i = 0; i < n_solve; ++i) {
      double sum = 0;
      for (int j = 0; j < n_par; ++j) sum += q(i, j) * y[std::size_t(j)];
      corrections[std::size_t(i)] = sum;
    }
  }

  // The corrections are already written when this is reported, so a caller sees both the solution
  // and a nonzero status. For n_par = 6 with column 2 undetermined, the message says "rank 5 of 6
  // columns" and lists the name with index 3.
  if (!bad.empty()) {
    std::string m = "Information matrix is rank deficient (rank " +
                    std::to_string(n_par - int(bad.size())) + " of " + std::to_string(n_par) +
                    " columns); not determined:";
    for (std::size_t b = 0; b < bad.size(); ++b)
      m += (b ? ", " : " ") + trim(names[std::size_t(bad[b])]) + " (" +
           std::to_string(bad[b] + 1) + ")";
    m += ".";
    od_fail(status, kOdFilterRankDeficient, "od_filter", m);
  }
}

void od_constraint(int m, int d, const Matrix& matrix, int& status, const Matrix* alt_jacobian) {
  status = 0;
  od_blank_msg();
  OdState& s = od_state_rw();
  const int n_solve = fit_params().n_solve;
  if (m > 0) {
    // Copies at most min(d, n_solve) rows of each of the m columns. Rows beyond that stay zero,
    // and m <= 0 clears the constraints.
    s.constraint = Matrix(n_solve, m);
    for (int k = 0; k < m; ++k)
      for (int i = 0; i < std::min(d, n_solve) && i < matrix.rows(); ++i)
        s.constraint(i, k) = matrix(i, k);
  } else {
    s.constraint = Matrix();
  }
  s.n_constr = std::max(m, 0);
  // A null pointer drops any alternate Jacobian from an earlier call.
  if (!alt_jacobian) {
    s.alt_jacobian = Matrix();
    return;
  }
  // On a size mismatch the constraints above are already stored, but the previous alt_jacobian is
  // left in place.
  if (alt_jacobian->rows() != n_solve || alt_jacobian->cols() != n_solve) {
    od_fail(status, 1, "od_constraint",
            "The alt_jac matrix has dimension " + std::to_string(alt_jacobian->rows()) + " x " +
                std::to_string(alt_jacobian->cols()) +
                ". It must be square, with dimension matching the number of parameters (" +
                std::to_string(fit_params().n_par) + ").");
    return;
  }
  s.alt_jacobian = *alt_jacobian;
}
