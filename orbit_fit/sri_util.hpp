// sri_util.hpp - square-root information algebra, square-root information
// files and labelled matrix prints.
//
// The fit carries its information as a square-root information array
// (sri_array): a packed upper triangle (matvec_util_mod.hpp) of n+1 columns
// for n parameters, holding the triangular information matrix R in columns
// 0 .. n-1, the right-hand side z in rows 0 .. n-1 of column n and one corner
// element (n, n) last; (n+1)(n+2)/2 reals. It encodes R x = z. These
// routines never write the corner; before rincon the caller sets it to -1,
// so that the inverse of [R z; 0 -1], which is [R^-1 R^-1 z; 0 -1], holds
// the square-root covariance S = R^-1 (src_matrix) in its first n(n+1)/2
// reals and the solution x = R^-1 z in its last column. The covariance is
// C = S S^T; the sigma of parameter i is the length of row i of S.
//
// Rows, columns and parameters are counted from 0. Full matrices are stored
// by columns with a leading dimension (the caller's row capacity).
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Magnitude at or below which a value counts as zero in thhc, rincon and
// covtcr (a stored constant, not computed at run time).
inline constexpr double kSriTiny = 2.2251e-308;

// thhc - fold data rows into a square-root information array by Householder
// reflections.
// Given:     r      sri_array of n+1 columns, or with sos < 0 a triangle of
//                   n columns (in/out)
//            n      number of parameters
//            a      m data rows by columns, leading dimension lda: column
//                   k holds the partials of parameter jstrt+k, column
//                   n-jstrt the weighted residuals (when sos >= 0);
//                   destroyed
//            lda    leading dimension of a (>= m)
//            m      number of rows (0: nothing changes)
//            sos    residual norm carried beside r; < 0: no right-hand side
//            jstrt  first parameter folded (default 0)
//            jstop  last parameter folded; out of range (default -1): n-1
// Returned:  r      R and z with the rows folded in
//            sos    sqrt(sos^2 + the squares of the residuals left in a)
// Notes:     A parameter column of a whose largest element is at most
//            kSriTiny is skipped. No allocation: safe on the per-observation
//            path.
void thhc(std::span<double> r, int n, std::span<double> a, int lda, int m, double& sos,
          int jstrt = 0, int jstop = -1);

// tthh - merge a second square-root information array into a first.
// Given:     r1   packed triangle of n columns, plus column n when rhs != 0
//            r2   the same shape; destroyed
//            n    number of parameters
//            rhs  0: no right-hand-side column; otherwise column n is z
// Returned:  r1   the triangular factor of r1 stacked on r2
void tthh(std::span<double> r1, std::span<double> r2, int n, int rhs);

// Outcome of rincon.
enum class RinconStatus : int {
  ok = 0,        // inverse (and condition number) set
  singular = 1,  // a diagonal element is at most kSriTiny in magnitude: its
                 // inverse entry is set to 0 and the result does not
                 // determine that parameter (first such column returned)
  zero = 2,      // every element of R is zero: rinv and cond untouched
};

// rincon - inverse of a packed upper-triangular matrix and its condition.
// Given:     r     packed triangle of n columns
//            n     order
//            cond  >= 0: estimate the condition number; < 0: invert only
// Returned:  rinv  packed inverse (n(n+1)/2 reals)
//            cond  ||R||_F ||R^-1||_F (when >= 0 on entry); R is measured
//                  without its last column when its corner (n-1, n-1) is -1
//                  (an augmented [R z; 0 -1])
//            column  (when given) first column whose diagonal is at most
//                  kSriTiny, -1 when none
//            RinconStatus  as above
// Notes:     The zero check of R is made only when cond >= 0 on entry.
RinconStatus rincon(std::span<const double> r, std::span<double> rinv, int n, double& cond,
                    int* column = nullptr);

// ri2cov - sigmas and covariance from a square-root covariance.
// Given:     s      src_matrix, packed triangle of n columns
//            n      order
//            nc     0: sigmas of all n rows; < 0: sigmas of rows 0..|nc|-1
//                   only; > 0: sigmas of rows 0..nc-1 and the covariance
//            ncv    last covariance column + 1 (< 1: nc)
// Returned:  sigma  the sigmas
//            cov    packed covariance (read as symmetric), columns < ncv
// Notes:     |nc| and ncv must not exceed n.
void ri2cov(std::span<const double> s, int n, std::span<double> sigma, std::span<double> cov,
            int nc, int ncv);

// covtcr - correlation matrix from covariance and sigmas.
// Given:     cov    packed covariance of n columns (read as symmetric)
//            sigma  n sigmas
// Returned:  corr   packed correlation; the row and column of a sigma below
//                   kSriTiny are zero (its diagonal included)
void covtcr(std::span<const double> cov, std::span<const double> sigma, int n,
            std::span<double> corr);

// trhhp - triangular square root: R with R R^T = A A^T.
// Given:     lda  leading dimension of a
//            nb   1 (the whole matrix is reduced); > 1: columns 0..nb-2 of
//                 a are taken as upper triangular already
//            n    order
//            a    n x n matrix by columns; destroyed
// Returned:  r    packed upper triangle of n columns
// Notes:     Turns a full square-root covariance into a src_matrix by
//            orthogonal column operations (Householder from the right).
void trhhp(int lda, int nb, int n, std::span<double> a, std::span<double> r);

// ---------------------------------------------------------------------------
// Square-root information files
// ---------------------------------------------------------------------------
// A square-root information array saved as text, to be read back as
// a-priori information by a later fit. Free-format records, each beginning
// with one blank, in groups that begin with a header of five integers:
//
//   8 4 0 1401 0                               descriptions
//   5 OUTPUT SQRT INFORMATION MATRIX
//   6 PARAMETER NAMES ARE IN GROUP 1402
//   7 SQRT INFORMATION MATRIX IS IN GROUP 1403
//   1 0                                        end of group
//   n+1 4 0 1402 0                             names
//   n "name_1" ... "name_n"
//   1 0
//   2n+3 2 0 1403 0                            the array
//   n-i  R(i,i) ... R(i,n-1) z(i)              row i = 0 .. n-1 (count n+1-i)
//   1 0.0                                      the corner, always 0.0
//   0 5 0 0 0                                  end
//
// Names are written between double quotes (a quote inside doubled), so that
// names with blanks (" X ") come back whole; unquoted names of older files
// are read up to the next blank. Reals are written with the fewest digits
// that read back to the same double.

// Outcome of the file routines; the outputs are untouched unless ok.
enum class SriFileStatus : int {
  ok = 0,
  no_stream = 1,     // the unit has no open stream
  short_file = 2,    // the file ends before a record or value it must hold
  bad_value = 3,     // a value is not a number of the expected kind, or a
                     // parameter name holds a control byte
  bad_count = 4,     // the parameter count is below 1 or too large for the
                     // caller's array
  bad_row = 5,       // a row of the array does not announce n+1-i values
  write_failed = 6,  // the file could not be written completely
  count
};

// wrsri - write a square-root information file and close the unit.
// Given:     unit   unit of a file opened for writing
//            r      sri_array of n+1 columns
//            n      number of parameters
//            names  n parameter names
// Returned:  SriFileStatus  ok; no_stream; write_failed
SriFileStatus wrsri(int unit, std::span<const double> r, int n,
                    std::span<const std::string> names);

// rdapr - read a square-root information file written by wrsri and close
// the unit.
// Given:     unit   unit of a file opened for reading
//            r      the caller's sri_array; its size limits n
// Returned:  r      elements (i, j) for j = i .. n of rows 0 .. n-1 (R and
//                   z); the corner and any entries after the array are
//                   left as they were
//            n      number of parameters
//            names  the n names as written (blanks inside quotes kept)
//            msg    what was wrong, naming the record (line) and value;
//                   empty when ok
//            SriFileStatus  ok; no_stream; short_file; bad_value;
//                   bad_count; bad_row. On failure r, n and names are
//                   untouched.
SriFileStatus rdapr(int unit, std::span<double> r, int& n, std::vector<std::string>& names,
                    std::string& msg);

// sri_name_equal - whether two parameter names are the same once blanks
// at both ends are dropped ("X" read from an older file equals " X ").
bool sri_name_equal(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Labelled prints on standard output
// ---------------------------------------------------------------------------

// prtrow - a labelled vector in blocks of nine entries.
// Given:     v      n values
//            n      count
//            names  n labels (3 characters each)
//            title  heading
// Notes:     An empty line and "0" + title; then per block a label line
//            ("0",9(11X,A3)) and a value line (6X,1P,9E14.6).
void prtrow(std::span<const double> v, int n, std::span<const std::string> names,
            std::string_view title);

// prtutm - a labelled packed upper triangle in blocks of nine columns.
// Given:     r      packed triangle of n columns
//            n      order
//            names  n labels (3 characters each)
//            title  heading
// Notes:     An empty line and "0" + title; per block of columns j0 .. j1 a
//            label line and, for every row i <= j1, the line
//            (3X,A3,Tc,1P,mE14.6) with the elements (i, max(i, j0) .. j1),
//            c = 7 + 14 max(i - j0, 0): each value under its column label.
void prtutm(std::span<const double> r, int n, std::span<const std::string> names,
            std::string_view title);
