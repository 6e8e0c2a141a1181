// dilup.hpp - polynomial interpolation (and extrapolation) in tables of one
// to six dimensions, with optional derivatives and error estimate.
//
// Arrays follow the numerical routines' 1-based description: IOPT(1) is
// iopt[0], XT(j) is xt[j-1], and so on. Diagnostics are reported through the
// message processor (mess.hpp); with its default thresholds a level-88
// diagnostic stops the run ("Stopped in MESS.", exit status 2) and the
// others are printed and returned as a negative status.
//
// Points used: the point nearest X first, then repeatedly the nearer of the
// next unused point on each side (by |XT - X|), until NDEG + 1 are taken or
// the table is used up. The value is the Newton form of the polynomial
// through them; derivatives are formed alongside from the same divided
// differences. For an even NDEG above 1 without options one further point is
// considered: the result is the mean of the two polynomials of degree NDEG
// that leave out the farthest point on either side, so that the points lie
// evenly around X (still exact for polynomials of degree NDEG).
#pragma once

#include <span>

// Statuses of dilup (IOPT(1)); negative values are errors.
enum DilupStatus : int {
  kDilupOk = 0,                 // value set
  kDilupExtrapolated = 1,       // X outside the table: value set by extrapolation
  kDilupFewPoints = 2,          // fewer points than NDEG + 1: value set with those there are
  kDilupErrorNotMet = -1,       // requested error not reached: value set
  kDilupNoEstimate = -2,        // NTAB = 1 with an error estimate asked: value set, no estimate
  kDilupBadPoints = -3,         // too many bad points: value from those left (none: untouched)
  kDilupSameEnds = -4,          // XT(1) = XT(NTAB); Y untouched
  kDilupZeroSpacing = -5,       // LUP = 3 and XT(2) = 0; Y untouched
  kDilupDerivOrder = -6,        // derivative order above NDEG; Y untouched
  kDilupUnprepared = -7,        // LUP > 3 with nothing prepared; Y untouched
  kDilupBadDegree = -8,         // NDEG outside [0, 15]; Y untouched
  kDilupBadNtab = -9,           // NTAB outside [1, 9999999]; Y untouched
  kDilupBadOption = -10,        // invalid option; Y untouched
};

// Statuses of dilupm (IOPT(1)) beyond those passed up from dilup (0, 1, 2).
enum DilupmStatus : int {
  kDilupmErrorNotMet = -1,      // requested error not reached: results set
  kDilupmBadNdim = -2,          // NDIM outside [1, 6]
  kDilupmBadLup = -3,           // LUP(k) >= 4
  kDilupmRaggedBad = -4,        // ragged list misplaced, or XT/YT too short for the table
  kDilupmRaggedStart = -5,      // ragged list does not start with 0
  kDilupmRaggedMiddle = -6,     // ragged size not positive
  kDilupmRaggedEnd = -7,        // ragged list does not end with -1
  kDilupmBadOption = -8,        // invalid option
  kDilupmSameEnds = -9,         // first XT = last XT in a dimension
  kDilupmTooManyDerivs = -10,   // largest total derivative order above 101
  kDilupmDerivOrder = -11,      // a derivative order outside [0, min(L, NDEG(k))]
  kDilupmStorage = -12,         // EOPT regions overlap or do not fit (optchk)
};

inline constexpr int kDilupMaxDegree = 15;    // highest polynomial degree
inline constexpr int kDilupMaxNtab = 9999999; // most points of one dimension
inline constexpr int kDilupmMaxDim = 6;       // most dimensions
inline constexpr int kDilupmMaxOrder = 101;   // largest total derivative order

// Shared state between dilupm and the nested one-dimensional
// interpolations: the points prepared for the dimension in hand.
struct Cdilup {
  bool prepared = false;            // points below are ready for LUP >= 4
  int npts = 0;                     // points in use
  double dx[18] = {};               // X - XT(j) of the points, nearest first
  int idx[18] = {};                 // their 1-based indices
  int found = 0;                    // index of the interval found
  int status = 0;                   // 0, 1 (outside the table) or 2 (few points)
  bool bad_given = false;           // a bad-point value is in force
  double bad = 0;                   // the bad-point value
  double err_rel = 0, err_abs = 0;  // requested error (option 5)
  bool want_est = false;            // error estimate asked
  int nder = 0;                     // derivatives asked
  int der_at = 0;                   // 1-based place in Y of the first derivative
  int caller_index = 0;             // option 4 value, kept for the caller
  int store_at = 0;                 // option 7 value
};

// cdilup_state - read-only view (tests); dilup_reset - forget prepared points.
const Cdilup& cdilup_state();
void dilup_reset();

// dilup - interpolate in a one-dimensional table.
// Given:     x     double  the abscissa
//            ntab  int     number of table points, 1..9999999
//            xt    doubles abscissas, increasing or decreasing; with LUP = 3
//                          only XT(1) (the first) and XT(2) (the spacing)
//            yt    doubles ordinates
//            ndeg  int     degree, 0..15 (NDEG + 1 points are used)
//            eopt  doubles reals referred to by options
// Given and returned:
//            lup   int     <0 start the search at index -LUP and step toward
//                          X; 0 or 1 bisection; 2 first guess from the
//                          linear position, then step; 3 equally spaced, no
//                          search; >=4 use the points prepared by dilupm.
//                          LUP <= 0 returns -(index of the interval found).
//            iopt  ints    IOPT(1) returns the status; options from IOPT(2)
//                          on, ended by 0:
//                          1       also form the error estimate, in Y(2)
//                          2 K     estimate from the term of degree K (<= NDEG)
//                          3 K L   K derivatives, stored from Y(L+1) on
//                          4 K     an index kept for the caller
//                          5 K     error control: EOPT(K) relative, EOPT(K+1)
//                                  absolute error; the degree is raised by
//                                  one (at most 15) and chosen adaptively;
//                                  the estimate goes to Y(2)
//                          6 K     EOPT(K) marks bad points (skipped)
//                          7 K     place of stored values (kept)
//                          IOPT(2) = 254 or 255: nested call of dilupm
//                          (255: with the bad-point value of dilupm)
// Returned:  y     doubles Y(1) the value; Y(2) the error estimate (options
//                          1, 5); derivatives at the place of option 3
// Status:    IOPT(1): DilupStatus
// Notes:     1) The error estimate without option 2 is the size of the
//               first term not used (one further point is taken for it),
//               or the size of the last term used when there is none.
//            2) Error control adds terms while they keep decreasing and
//               until the last term is below max(rel * |value|, abs).
void dilup(double x, std::span<double> y, int ntab, std::span<const double> xt,
           std::span<const double> yt, int ndeg, int& lup, std::span<int> iopt,
           std::span<const double> eopt);

// dilupm - interpolate in a table of 1 to 6 dimensions.
// Given:     ndim  int      number of dimensions, 1..6
//            x     doubles  the point X(1:NDIM)
//            xt    doubles  abscissas of all dimensions one after another
//                           (two entries, first and spacing, for a dimension
//                           with LUP = 3); ragged dimensions: Note 3
//            yt    doubles  values, the first dimension varying fastest;
//                           ragged dimensions: Note 3
//            ndeg  ints     degree per dimension
// Given and returned:
//            ntab  ints     NTAB(1:NDIM) points per dimension (NTAB(k) < 0
//                           for k > 1: a ragged dimension, Note 3), then
//                           working entries: NTAB(NDIM+1) < 1 asks dilupm to
//                           prepare them (NTAB(NDIM+1) := 1000,
//                           NTAB(NDIM+2) := 1, NTAB(NDIM+3..2NDIM+2) the
//                           offsets of each dimension's abscissas in XT); at
//                           least 2NDIM+2 entries, then the lists of sizes of
//                           the ragged dimensions
//            lup    ints    search per dimension (as dilup, below 4);
//                           LUP(k) <= 0 returns -(index found)
//            iopt   ints    IOPT(1) status; IOPT(2) declared length of EOPT;
//                           options from IOPT(3), ended by 0:
//                           1            error estimate
//                           2 K1..Kn     per dimension, dilup's option 2
//                           3 K L o1..on derivatives from EOPT(K) on, total
//                                        order at most L (< 102), order ok
//                                        at most in dimension k
//                           4 K          EOPT(K) := error estimate,
//                                        EOPT(K+1) := requested error
//                           5 K          EOPT(K) is the requested error
//                           6 K          EOPT(K) is the bad-point value
//            eopt   doubles option values, derivative results, work area
// Returned:  y      doubles Y(1) the value
// Status:    IOPT(1): 0, 1, 2 as dilup; DilupmStatus; a negative status of
//            a nested dilup passed up
// Notes:     1) Derivatives are stored by increasing total order and, within
//               one order, with the first dimension's order decreasing: for
//               two dimensions and L = 1, d/dX(1) then d/dX(2).
//            2) The work area that EOPT must hold besides the option regions
//               is twice the sum of the per-dimension point counts plus 2;
//               the regions are checked with optchk ("DILUPM / EOPT").
//            3) Ragged tables. NTAB(k) = -p (k > 1) declares that the number
//               of points of dimension k varies with the points of
//               dimensions 1..k-1: dimension k has one row of abscissas for
//               each point of the sub-table of dimensions 1..k-1, m rows in
//               all. Their sizes are listed at NTAB(p), after the working
//               entries (p > 2NDIM+2): NTAB(p) = 0, NTAB(p+1..p+m) the sizes
//               s(1..m), each at least 1, NTAB(p+m+1) = -1. Running sums
//               give the row offsets O(1) = 0, O(c+1) = O(c) + s(c); the
//               list itself is left as it is.
//               Points are numbered from 0 in the sub-table of dimensions
//               1..k: J(1) = i1 - 1; a regular dimension gives
//               J(k) = J(k-1) + P(k-1)(ik - 1), a ragged one
//               J(k) = O(J(k-1) + 1) + ik - 1 (the point numbered J of
//               dimensions 1..k-1 owns row J + 1), where P(k) counts the
//               points of dimensions 1..k: P(1) = NTAB(1), P(k) =
//               P(k-1) NTAB(k) for a regular dimension and the sum of the
//               sizes for a ragged one. Without ragged dimensions this is the
//               order of first dimension fastest. YT(J(NDIM) + 1) is the
//               value at a point.
//               In XT the rows of a ragged dimension follow one another, row
//               c at O(c) from the start of the dimension's abscissas (with
//               LUP(k) = 3 the pair first, spacing of row c at 2(c - 1)).
//               Example, two dimensions with 3 points in the first and 4, 5
//               and 6 in the second: NTAB = 3, -7, four working entries, 0,
//               4, 5, 6, -1; XT = the 3 abscissas of dimension 1, then
//               4 + 5 + 6 of dimension 2; YT = the 4 values of the first
//               row, then 5, then 6.
//               Every row is searched from LUP(k) as given; LUP(k) <= 0
//               returns the interval found in the row nearest X.
//               Statuses: -5, -6, -7 name the first entry of the list that
//               is wrong; -4 a list that starts among the working entries or
//               runs past NTAB's end, or XT or YT shorter than the table
//               needs (naming the ragged dimension whose rows do not fit,
//               or else the last ragged dimension).
void dilupm(int ndim, std::span<const double> x, std::span<double> y, std::span<int> ntab,
            std::span<const double> xt, std::span<const double> yt, std::span<const int> ndeg,
            std::span<int> lup, std::span<int> iopt, std::span<double> eopt);
