// Table interpolation: exactness on polynomial tables (values and
// derivatives), regular and ragged, the search modes, error estimate and
// control, bad points, and every error status with its message.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "dilup.hpp"
#include "mess.hpp"

using testsupport::run_in_child;

namespace {

// Fixture for every test below: SetUp calls mess_reset and dilup_reset, the same pair the
// child-process cases call before their run. Each test therefore starts from reset message and
// interpolation state, whatever ran before it in this process.
class Dilup : public ::testing::Test {
 protected:
  void SetUp() override {
    mess_reset();
    dilup_reset();
  }
};

// A cubic and its derivative.
double cubic(double x) { return 0.7 - 1.3 * x + 0.45 * x * x - 0.125 * x * x * x; }
// Term by term from cubic: d/dx of 0.45 x^2 is 0.9 x and of -0.125 x^3 is -0.375 x^2. Tables built
// from cubic are matched against this derivative.
double dcubic(double x) { return -1.3 + 0.9 * x - 0.375 * x * x; }

// Bicubic f(x, y) = sum c_ij x^i y^j (i, j <= 3) and its first partials.
constexpr double kC[4][4] = {{0.3, -1.1, 0.25, 0.07},
                             {1.7, 0.5, -0.35, 0.02},
                             {-0.6, 0.15, 0.09, -0.04},
                             {0.11, -0.08, 0.03, 0.013}};
// dx and dy are each 0 or 1 and select the value or a first partial. Term (i, j) contributes c_ij
// times either x^i or i x^(i-1), times the same choice for y.
double bicubic(double x, double y, int dx, int dy) {
  double s = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // A term constant in the variable being differentiated contributes nothing, so it is
      // skipped. Without the skip, i = 0 with dx = 1 would compute 0 * pow(x, -1). At x = 0 or y =
      // 0, both of which occur among the tables and points below, that is 0 * inf, which is NaN.
      if (i < dx || j < dy) continue;
      const double fx = dx == 1 ? i * std::pow(x, i - 1) : std::pow(x, i);
      const double fy = dy == 1 ? j * std::pow(y, j - 1) : std::pow(y, j);
      s += kC[i][j] * fx * fy;
    }
  }
  return s;
}

// A table whose dimensions after the first may be ragged, laid out as
// dilupm reads it: NTAB with its working entries and size lists, XT, YT.
// A dimension is given by its rows of abscissas: one row for a regular
// dimension, one per point of the dimensions before it for a ragged one
// (pairs first, spacing when equally spaced).
struct RaggedTable {
  std::vector<int> ntab;
  std::vector<double> xt, yt;
};

// Builds NTAB, XT and YT for dilupm from a list of dimensions. NTAB begins with 2 * nd + 2 zeros:
// nd sizes, then the working entries that dilupm fills. Ragged size lists are appended after them.
// When equal_last is set, the rows of the last dimension are given as first, spacing, count and
// are expanded into points.
RaggedTable make_table(const std::vector<std::vector<std::vector<double>>>& dims, bool equal_last,
                       const std::function<double(const std::vector<double>&)>& f) {
  const size_t nd = dims.size();
  RaggedTable t;
  t.ntab.assign(2 * nd + 2, 0);
  // Points of the sub-table in the order YT keeps them.
  std::vector<std::vector<double>> pts{{}};
  for (size_t k = 0; k < nd; ++k) {
    const auto& rows = dims[k];
    const bool eq = equal_last && k == nd - 1;
    // Expands an equally spaced row. For example, {-1.0, 0.8, 4} gives -1.0, -0.2, 0.6 and 1.4.
    // The count is truncated to int.
    auto row_points = [&](const std::vector<double>& r) {
      if (!eq) return r;
      std::vector<double> v;
      for (int i = 0; i < static_cast<int>(r[2]); ++i) v.push_back(r[0] + i * r[1]);
      return v;
    };
    std::vector<std::vector<double>> next;
    // A single row means the dimension is regular. This assumes a ragged dimension has more than
    // one earlier point to hang rows on.
    if (rows.size() == 1) {
      // Regular: this dimension's index varies slower than those before.
      const std::vector<double> a = row_points(rows[0]);
      t.ntab[k] = static_cast<int>(a.size());
      // New abscissa outer and earlier points inner: the earlier dimensions' indices vary fastest
      // in pts and so in YT. This is the order the bicubic test writes by hand (y outer, x inner).
      for (double v : a)
        for (auto p : pts) {
          p.push_back(v);
          next.push_back(p);
        }
      // An equally spaced row puts only its first abscissa and spacing into XT; its count lives in
      // NTAB.
      if (eq) t.xt.insert(t.xt.end(), rows[0].begin(), rows[0].begin() + 2);
      else t.xt.insert(t.xt.end(), a.begin(), a.end());
    } else {
      // Ragged: the row of each point before, one after another.
      EXPECT_EQ(rows.size(), pts.size()) << "rows of dimension " << k + 1;
      // Stores the negated 1-based position of the list about to be appended. For nd = 2, NTAB has
      // 6 entries, so this is -7, and the 0 pushed next is NTAB(7), the required start of the
      // ragged list.
      t.ntab[k] = -static_cast<int>(t.ntab.size() + 1);
      t.ntab.push_back(0);
      // Row c belongs to earlier point c. Its points are appended together, so YT groups this
      // dimension's values by the point they extend, in the order pts already has.
      for (size_t c = 0; c < rows.size(); ++c) {
        const std::vector<double> a = row_points(rows[c]);
        t.ntab.push_back(static_cast<int>(a.size()));
        for (double v : a) {
          auto p = pts[c];
          p.push_back(v);
          next.push_back(p);
        }
        if (eq) t.xt.insert(t.xt.end(), rows[c].begin(), rows[c].begin() + 2);
        else t.xt.insert(t.xt.end(), a.begin(), a.end());
      }
      // The -1 closes the size list; the error cases below show that dilupm checks both this end
      // marker and the leading 0.
      t.ntab.push_back(-1);
    }
    pts = std::move(next);
  }
  // YT is filled in the final point order, so entry k of YT is f at pts[k].
  for (const auto& p : pts) t.yt.push_back(f(p));
  return t;
}

// Monomial x^i and its first derivative.
double pw(double x, int i) { return std::pow(x, i); }
// The derivative of x^0 is returned as 0 directly, avoiding 0 * pow(0, -1) = NaN at a table node x
// = 0.
double dpw(double x, int i) { return i == 0 ? 0.0 : i * std::pow(x, i - 1); }

}  // namespace

// Any polynomial of degree at most NDEG is reproduced exactly. Each search mode (LUP 1 bisection,
// 0 and negative walking, 2 linear first guess) must therefore give the cubic and its derivative
// to rounding error.
TEST_F(Dilup, PolynomialTablesAreReproducedWithDerivatives) {
  // Unevenly spaced abscissas, increasing and decreasing.
  const std::vector<double> up{-2.0, -1.4, -0.5, 0.0, 0.3, 1.1, 1.6, 2.5, 3.0, 4.2};
  std::vector<double> down(up.rbegin(), up.rend());
  struct Case {
    const char* name;
    int ndeg;
    int lup;
    bool decreasing;
    double x;
  };
  const Case cases[] = {
      {"cubic, bisection", 3, 1, false, 0.77},
      {"cubic, lup 0", 3, 0, false, -1.9},
      {"cubic, linear first guess", 3, 2, false, 3.9},
      {"cubic, walk from index 9", 3, -9, false, -0.2},
      {"cubic, decreasing table", 3, 1, true, 1.23},
      {"degree 4 (mean of two around X)", 4, 1, false, 0.61},
      {"degree 6", 6, 1, false, 2.2},
      {"at a table point", 3, 1, false, 1.1},
      {"at the last point", 3, 1, false, 4.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double>& xt = c.decreasing ? down : up;
    std::vector<double> yt;
    for (double x : xt) yt.push_back(cubic(x));
    std::vector<double> y(3, 0.0);
    std::vector<int> iopt{0, 3, 1, 1, 0};  // one derivative, at Y(2)
    int lup = c.lup;
    // Y has three entries, but only the value and the one requested derivative are checked.
    dilup(c.x, y, static_cast<int>(xt.size()), xt, yt, c.ndeg, lup, iopt, {});
    EXPECT_EQ(iopt[0], 0);
    EXPECT_NEAR(y[0], cubic(c.x), 1e-13) << "value";
    EXPECT_NEAR(y[1], dcubic(c.x), 1e-12) << "derivative";
    // A walking search (LUP <= 0) returns minus the 1-based interval j. X then lies between XT(j)
    // and XT(j+1), which are xt[j-1] and xt[j] here. The test takes min and max because the table
    // may be decreasing.
    if (c.lup <= 0) {
      // The interval found comes back negated for the next call.
      ASSERT_LT(lup, 0);
      const int j = -lup;
      const double lo = std::min(xt[j - 1], xt[j]), hi = std::max(xt[j - 1], xt[j]);
      // The 1e-15 slack admits an X that falls on a table point.
      EXPECT_TRUE(c.x >= lo - 1e-15 && c.x <= hi + 1e-15) << "interval " << j;
    }
  }
  // Without options an even degree is still exact for its own degree.
  std::vector<double> yt2;
  // A quadratic with NDEG 2: an even degree has no centred choice of points, yet it must still be
  // exact for a quadratic.
  for (double x : up) yt2.push_back(x * x - 3 * x + 1);
  std::vector<double> y(1);
  std::vector<int> iopt{0, 0};
  int lup = 1;
  dilup(0.45, y, static_cast<int>(up.size()), up, yt2, 2, lup, iopt, {});
  EXPECT_NEAR(y[0], 0.45 * 0.45 - 3 * 0.45 + 1, 1e-14);
}

// With LUP 3, XT holds only the first abscissa and the spacing; NTAB gives the count. Here that is
// 20 points from -1.0 to 3.75. The X values include one near each end.
TEST_F(Dilup, EquallySpacedTableNeedsOnlyFirstAndSpacing) {
  const double x1 = -1.0, h = 0.25;
  std::vector<double> yt;
  for (int j = 0; j < 20; ++j) yt.push_back(cubic(x1 + j * h));
  const double xt[2] = {x1, h};
  for (double x : {-0.93, 0.0, 1.37, 3.7}) {
    SCOPED_TRACE(x);
    std::vector<double> y(2);
    std::vector<int> iopt{0, 3, 1, 1, 0};
    int lup = 3;
    // NTAB is 20 while xt has two entries, which is the layout LUP 3 requires.
    dilup(x, y, 20, xt, yt, 3, lup, iopt, {});
    EXPECT_EQ(iopt[0], 0);
    EXPECT_NEAR(y[0], cubic(x), 1e-13);
    EXPECT_NEAR(y[1], dcubic(x), 1e-12);
  }
}

// Both statuses still return a value. Four points of a cubic fix it exactly, so extrapolation and
// a degree 5 request on four points still reproduce cubic. A single point can only return its own
// value.
TEST_F(Dilup, ExtrapolationAndShortTables) {
  const std::vector<double> xt{0, 1, 2, 3};
  std::vector<double> yt;
  for (double x : xt) yt.push_back(cubic(x));
  struct Case {
    const char* name;
    double x;
    int ndeg;
    int ntab;
    int status;
  };
  const Case cases[] = {
      {"beyond the last point", 3.5, 3, 4, kDilupExtrapolated},
      {"before the first point", -0.2, 3, 4, kDilupExtrapolated},
      {"fewer points than the degree asks", 1.5, 5, 4, kDilupFewPoints},
      {"a single point", 1.5, 2, 1, kDilupFewPoints},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> y(1);
    std::vector<int> iopt{0, 0};
    int lup = 1;
    dilup(c.x, y, c.ntab, xt, yt, c.ndeg, lup, iopt, {});
    EXPECT_EQ(iopt[0], c.status);
    // With NTAB 1, the only possible value is the constant yt[0].
    if (c.ntab == 1) {
      EXPECT_EQ(y[0], yt[0]);
    } else {
      EXPECT_NEAR(y[0], cubic(c.x), 1e-13);
    }
  }
}

// The spacing is 0.01, so 5.005 lies between xt[500] and xt[501]. That is 1-based interval 501,
// returned as -501.
TEST_F(Dilup, WalkingSearchStartsFromTheLastIndex) {
  std::vector<double> xt, yt;
  for (int j = 0; j < 1000; ++j) {
    xt.push_back(0.01 * j);
    yt.push_back(std::sin(0.01 * j));
  }
  int lup = 0;
  std::vector<double> y(1);
  std::vector<int> iopt{0, 0};
  dilup(5.005, y, 1000, xt, yt, 5, lup, iopt, {});
  // Shows the returned interval for LUP 0.
  EXPECT_EQ(lup, -501);
  EXPECT_NEAR(y[0], std::sin(5.005), 1e-13);
  // A small move keeps the search near the last index, in either direction.
  dilup(5.0351, y, 1000, xt, yt, 5, lup, iopt, {});
  EXPECT_EQ(lup, -504);
  dilup(4.9999, y, 1000, xt, yt, 5, lup, iopt, {});
  EXPECT_EQ(lup, -500);
  EXPECT_NEAR(y[0], std::sin(4.9999), 1e-13);
}

// The table samples a damped cosine that no polynomial reproduces, so the error is real and the
// estimate can be compared with it.
TEST_F(Dilup, ErrorEstimateAndErrorControl) {
  std::vector<double> xt, yt;
  for (int j = 0; j <= 40; ++j) {
    xt.push_back(0.1 * j);
    yt.push_back(std::exp(-0.3 * 0.1 * j) * std::cos(0.1 * j));
  }
  auto f = [](double x) { return std::exp(-0.3 * x) * std::cos(x); };
  const double x = 1.234;
  // Estimate: the size of the first term not used, of the order of the error.
  for (int ndeg : {1, 3, 5}) {
    SCOPED_TRACE(ndeg);
    std::vector<double> y(2);
    std::vector<int> iopt{0, 1, 0};
    int lup = 1;
    dilup(x, y, 41, xt, yt, ndeg, lup, iopt, {});
    EXPECT_EQ(iopt[0], 0);
    const double err = std::abs(y[0] - f(x));
    EXPECT_GT(y[1], 0.2 * err);
    EXPECT_LT(y[1], 20 * err + 1e-16);
  }
  // Error control reaches the absolute error asked for.
  {
    // The 1e-10 tolerance sits in the second EOPT entry. NDEG 9 is the largest degree the
    // interpolation may use in reaching it. The value is checked only to 1e-9 because the returned
    // bound is an estimate, not a guarantee.
    const double eopt[2] = {0.0, 1e-10};
    std::vector<double> y(2);
    std::vector<int> iopt{0, 5, 1, 0};
    int lup = 1;
    dilup(x, y, 41, xt, yt, 9, lup, iopt, eopt);
    EXPECT_EQ(iopt[0], 0);
    EXPECT_NEAR(y[0], f(x), 1e-9);
    EXPECT_LE(y[1], 1e-10);
  }
  // Asking for too much within degree 3 + 1 gives status -1, a printed
  // level-25 message, and a value all the same.
  auto r = run_in_child([&] {
    mess_reset();
    const double eopt[2] = {0.0, 1e-15};
    std::vector<double> y(2);
    std::vector<int> iopt{0, 5, 1, 0};
    int lup = 1;
    dilup(x, y, 41, xt, yt, 3, lup, iopt, eopt);
    // Reports status and accuracy as text, because the parent sees only the child's output and
    // exit status.
    std::printf("status %d value ok %d\n", iopt[0], std::abs(y[0] - f(x)) < 1e-5 ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("DILUP reports error: Stop level = 2, Print level = 5, Error index = 1"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Estimated error = "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status -1 value ok 1"), std::string::npos) << r.out;
}

// yt[3] (at x = 3) carries the same flag, -999, that EOPT gives for bad points. 3.2 lies next to
// that point. The cubic is still exact because the remaining points of a cubic determine it.
TEST_F(Dilup, BadPointsAreSkipped) {
  const std::vector<double> xt{0, 1, 2, 3, 4, 5, 6};
  std::vector<double> yt;
  for (double x : xt) yt.push_back(cubic(x));
  yt[3] = -999.0;  // marked bad
  const double eopt[1] = {-999.0};
  std::vector<double> y(1);
  std::vector<int> iopt{0, 6, 1, 0};
  int lup = 1;
  dilup(3.2, y, 7, xt, yt, 3, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], 0);
  EXPECT_NEAR(y[0], cubic(3.2), 1e-13);
}

// XT is gx followed by gy, and YT has x varying fastest. The requested derivatives land in EOPT
// from the 1-based position given in IOPT(4). Here that is 2, so they land in eopt[1] and eopt[2].
// The total EOPT size is given in IOPT(2) and matches eopt's 100.
TEST_F(Dilup, MultiDimensionalBicubicValuesAndFirstDerivatives) {
  // Uneven grids in both dimensions; the table is exact for a bicubic.
  const std::vector<double> gx{0.0, 0.3, 0.55, 1.0, 1.2, 1.7, 2.0, 2.6};
  const std::vector<double> gy{-1.0, -0.6, -0.1, 0.2, 0.45, 0.9, 1.3};
  std::vector<double> xt(gx);
  xt.insert(xt.end(), gy.begin(), gy.end());
  std::vector<double> yt;
  for (double y : gy) {
    for (double x : gx) yt.push_back(bicubic(x, y, 0, 0));
  }
  const int ndeg[2] = {3, 3};
  // The points include a table node, (0.55, -0.1), and two that lie beyond the upper ends, (2.9,
  // 1.5) and (1.9, 0.0) inside. Only upper bounds are tested in the outside check because no point
  // lies below 0.0 or -1.0.
  const double points[][2] = {{0.1, -0.9}, {1.11, 0.33}, {2.5, 1.25}, {0.55, -0.1}, {1.9, 0.0}, {2.9, 1.5}};
  for (int lupv : {1, 0, 2}) {
    // NTAB is rebuilt for each search mode, so the working entries checked after the loop come
    // from that mode's calls alone.
    int ntab[6] = {8, 7, 0, 0, 0, 0};
    int lup[2] = {lupv, lupv};
    for (const auto& p : points) {
      SCOPED_TRACE(::testing::Message() << "lup " << lupv << " at " << p[0] << ", " << p[1]);
      std::vector<double> eopt(100, 0.0);
      int iopt[8] = {0, 100, 3, 2, 1, 1, 1, 0};
      double y[1];
      dilupm(2, p, y, ntab, xt, yt, ndeg, lup, iopt, eopt);
      const bool outside = p[0] > 2.6 || p[1] > 1.3;
      EXPECT_EQ(iopt[0], outside ? kDilupExtrapolated : kDilupOk);
      // Inside the table to 1e-13; extrapolation loses a little more.
      const double tol = outside ? 1e-12 : 1e-13;
      EXPECT_NEAR(y[0], bicubic(p[0], p[1], 0, 0), tol) << "value";
      EXPECT_NEAR(eopt[1], bicubic(p[0], p[1], 1, 0), tol) << "d/dx";
      EXPECT_NEAR(eopt[2], bicubic(p[0], p[1], 0, 1), tol) << "d/dy";
    }
    // Working entries: offsets of the abscissas of each dimension.
    EXPECT_EQ(ntab[2], 1000);
    EXPECT_EQ(ntab[3], 1);
    EXPECT_EQ(ntab[4], 0);
    EXPECT_EQ(ntab[5], 8);
  }
  // The mixed second derivative with total order 2.
  {
    int ntab[6] = {8, 7, 0, 0, 0, 0};
    int lup[2] = {1, 1};
    std::vector<double> eopt(100, 0.0);
    int iopt[8] = {0, 100, 3, 10, 2, 1, 1, 0};
    double y[1];
    const double p[2] = {1.11, 0.33};
    dilupm(2, p, y, ntab, xt, yt, ndeg, lup, iopt, eopt);
    EXPECT_EQ(iopt[0], 0);
    // d/dx, d/dy, then the total order 2 term d2/dxdy.
    double mixed = 0;
    for (int i = 1; i < 4; ++i) {
      for (int j = 1; j < 4; ++j) mixed += kC[i][j] * i * j * std::pow(p[0], i - 1) * std::pow(p[1], j - 1);
    }
    EXPECT_NEAR(eopt[9], bicubic(p[0], p[1], 1, 0), 1e-13);
    EXPECT_NEAR(eopt[10], bicubic(p[0], p[1], 0, 1), 1e-13);
    EXPECT_NEAR(eopt[11], mixed, 1e-12);
  }
}

TEST_F(Dilup, OneDimensionalCallOnThePointsPreparedByDilupm) {
  // After dilupm, LUP >= 4 interpolates another line of the first dimension
  // on the same points without a search (the nested-call form 254).
  const std::vector<double> gx{0.0, 0.4, 1.0, 1.5, 2.5, 3.0};
  const std::vector<double> gy{0.0, 1.0, 2.0};
  std::vector<double> xt(gx);
  xt.insert(xt.end(), gy.begin(), gy.end());
  std::vector<double> yt;
  for (double y : gy) {
    for (double x : gx) yt.push_back(cubic(x) + y);
  }
  // The working entries start at zero; dilupm fills them.
  int ntab[6] = {6, 3, 0, 0, 0, 0};
  const int ndeg[2] = {3, 1};
  int lup[2] = {1, 1};
  const double p[2] = {1.2, 0.5};
  std::vector<double> eopt(40, 0.0);
  int iopt[3] = {0, 40, 0};
  double y[1];
  dilupm(2, p, y, ntab, xt, yt, ndeg, lup, iopt, eopt);
  ASSERT_EQ(iopt[0], 0);
  EXPECT_NEAR(y[0], cubic(1.2) + 0.5, 1e-13);
  // dilupm leaves this flag set. A LUP 4 call to dilup needs it; without it, dilup stops with "LUP
  // > 3, with unprepared common block", as in ErrorStatusesAndMessages.
  EXPECT_TRUE(cdilup_state().prepared);
  std::vector<double> line;
  // Only the function values change, to 2 * cubic on the same abscissas. The result therefore
  // shows the prepared points and weights being applied to new data.
  for (double x : gx) line.push_back(2 * cubic(x));
  std::vector<double> y1(1);
  std::vector<int> iopt1{0, 254, 0};
  int lup1 = 4;
  dilup(1.2, y1, 6, gx, line, 3, lup1, iopt1, {});
  EXPECT_EQ(iopt1[0], 0);
  EXPECT_NEAR(y1[0], 2 * cubic(1.2), 1e-13);
}

// Rows have 4, 5 and 6 points over different ranges. For y = 1.5, the first row (last point 1.4)
// must extrapolate while the others interpolate, and the status reports it. The value stays exact
// because f2 is cubic in y.
TEST_F(Dilup, RaggedTablesValuesAndFirstDerivatives) {
  // f = sum c_ij x^i y^j, quadratic in x (three points), cubic in y: every
  // row of the second dimension has at least four points.
  auto f2 = [](double x, double y, int dx, int dy) {
    double s = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) {
        const double fx = dx ? dpw(x, i) : pw(x, i);
        const double fy = dy ? dpw(y, j) : pw(y, j);
        s += kC[i][j] * fx * fy;
      }
    return s;
  };
  const std::vector<std::vector<double>> dim1{{0.0, 0.7, 1.5}};
  // 4, 5 and 6 points, uneven, with different ranges.
  const std::vector<std::vector<double>> rows{
      {-1.0, -0.2, 0.5, 1.4}, {-1.3, -0.6, 0.1, 0.9, 1.6}, {-0.9, -0.5, -0.1, 0.45, 1.0, 1.8}};
  // The same sizes equally spaced: first, spacing, count.
  const std::vector<std::vector<double>> eq_rows{{-1.0, 0.8, 4}, {-1.2, 0.7, 5}, {-0.9, 0.5, 6}};
  struct Case {
    const char* name;
    bool equal;
    int lup;
    double x, y;
    int status;
  };
  const Case cases[] = {
      {"bisection", false, 1, 0.4, 0.3, kDilupOk},
      {"walking from the first index", false, -1, 1.2, -0.75, kDilupOk},
      {"linear first guess", false, 2, 0.9, 1.2, kDilupOk},
      {"at table points", false, 1, 0.7, 0.1, kDilupOk},
      {"beyond the shortest row", false, 1, 0.3, 1.5, kDilupExtrapolated},
      {"equally spaced rows", true, 3, 0.6, 0.35, kDilupOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first dimension is regular with 3 points, and the second is ragged with one row per
    // first-dimension point.
    const RaggedTable t = make_table({dim1, c.equal ? eq_rows : rows}, c.equal, [&](const std::vector<double>& p) {
      return f2(p[0], p[1], 0, 0);
    });
    // Layout written out: NTAB = 3, -7, work, 0, 4, 5, 6, -1.
    ASSERT_EQ(t.ntab, (std::vector<int>{3, -7, 0, 0, 0, 0, 0, 4, 5, 6, -1}));
    std::vector<int> ntab = t.ntab;
    const int ndeg[2] = {2, 3};
    // The equally spaced case uses LUP 3 only where the rows are equally spaced. The first
    // dimension still uses bisection (LUP 1).
    int lup[2] = {c.lup == 3 ? 1 : c.lup, c.lup};
    const double p[2] = {c.x, c.y};
    std::vector<double> eopt(60, 0.0);
    int iopt[8] = {0, 60, 3, 20, 1, 1, 1, 0};  // first derivatives at EOPT(20), EOPT(21)
    double y[1];
    dilupm(2, p, y, ntab, t.xt, t.yt, ndeg, lup, iopt, eopt);
    EXPECT_EQ(iopt[0], c.status);
    EXPECT_NEAR(y[0], f2(c.x, c.y, 0, 0), 1e-13) << "value";
    EXPECT_NEAR(eopt[19], f2(c.x, c.y, 1, 0), 1e-13) << "d/dx";
    EXPECT_NEAR(eopt[20], f2(c.x, c.y, 0, 1), 1e-13) << "d/dy";
    // Working entries: the second dimension's abscissas follow the 3 of
    // the first; the size list is left as given.
    EXPECT_EQ(std::vector<int>(ntab.begin() + 2, ntab.end()), (std::vector<int>{1000, 1, 0, 3, 0, 4, 5, 6, -1}));
    // Only the walking case (LUP -1) is expected to hand back an interval in LUP(2).
    if (c.lup <= 0) {
      EXPECT_LT(lup[1], 0) << "interval found comes back";
    }
  }
}

// f is linear in x and y and quadratic in z, so NDEG 1, 2, 2 is exact. Two x points with y rows of
// 3 and 4 give 7 (x, y) points, so a ragged z needs 7 rows. A regular y of 3 points gives 6
// points, hence z6.
TEST_F(Dilup, RaggedDimensionsInThreeDimensions) {
  // f = (1 + 2x - y) (0.5 - z + 0.3 z^2) + x y z: degree 1, 2, 2 at most.
  auto f = [](const std::vector<double>& p) {
    const double x = p[0], y = p[1], z = p[2];
    return (1 + 2 * x - y) * (0.5 - z + 0.3 * z * z) + x * y * z;
  };
  // d/dx of f: 2 times the z factor plus y z. It does not depend on x.
  auto fx = [](double, double y, double z) { return 2 * (0.5 - z + 0.3 * z * z) + y * z; };
  auto fz = [](double x, double y, double z) { return (1 + 2 * x - y) * (-1 + 0.6 * z) + x * y; };
  const std::vector<std::vector<double>> d1{{0.0, 1.0}};
  const std::vector<std::vector<double>> d2_ragged{{-1.0, 0.0, 1.2}, {-0.8, -0.1, 0.6, 1.5}};
  const std::vector<std::vector<double>> d2_regular{{-1.0, 0.2, 1.1}};
  // One row of z per point of the first two dimensions: 7, or 6.
  const std::vector<std::vector<double>> z7{{0.0, 1.0, 2.0},      {0.1, 0.6, 1.4, 2.2}, {-0.2, 0.9, 1.9},
                                            {0.0, 0.5, 1.0, 1.5, 2.0}, {0.3, 1.1, 2.4},      {-0.1, 0.8, 1.6, 2.1},
                                            {0.2, 0.7, 1.3}};
  const std::vector<std::vector<double>> z6(z7.begin(), z7.begin() + 6);
  const std::vector<std::vector<double>> z_regular{{0.0, 0.4, 1.1, 2.0}};
  struct Case {
    const char* name;
    std::vector<std::vector<double>> d2, d3;
  };
  const Case cases[] = {
      {"second and third ragged", d2_ragged, z7},
      {"second ragged, third regular", d2_ragged, z_regular},
      {"second regular, third ragged", d2_regular, z6},
  };
  // The point lies inside every y row and every z row, so the status must be OK. Otherwise the
  // check on it would fail.
  const double p[3] = {0.35, 0.4, 0.9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaggedTable t = make_table({d1, c.d2, c.d3}, false, f);
    const int ndeg[3] = {1, 2, 2};
    // The third dimension uses a walking search, while the first two use bisection.
    int lup[3] = {1, 1, 0};
    std::vector<double> eopt(60, 0.0);
    // The per-dimension orders 1, 0, 1 after IOPT(4) = 30 ask for x and z but not y. Only two
    // derivatives are therefore checked.
    int iopt[9] = {0, 60, 3, 30, 1, 1, 0, 1, 0};  // d/dx, d/dz at EOPT(30), EOPT(31)
    double y[1];
    dilupm(3, p, y, t.ntab, t.xt, t.yt, ndeg, lup, iopt, eopt);
    EXPECT_EQ(iopt[0], kDilupOk);
    EXPECT_NEAR(y[0], f({p[0], p[1], p[2]}), 1e-13) << "value";
    EXPECT_NEAR(eopt[29], fx(p[0], p[1], p[2]), 1e-13) << "d/dx";
    EXPECT_NEAR(eopt[30], fz(p[0], p[1], p[2]), 1e-13) << "d/dz";
  }
}

// XT holds gx (5 entries), then y's first value and spacing (2 entries), then gz (4 entries,
// decreasing). YT is laid out with x fastest and z slowest.
TEST_F(Dilup, ThreeDimensionsWithAnEquallySpacedDimension) {
  // f = x^2 y - 3 z x + y z^2, quadratic in each variable.
  auto f = [](double x, double y, double z) { return x * x * y - 3 * z * x + y * z * z; };
  const std::vector<double> gx{0, 0.5, 1.5, 2.0, 3.0};
  const double y1 = -1.0, hy = 0.5;  // 6 points, LUP = 3
  const std::vector<double> gz{2.0, 1.0, 0.5, 0.0};  // decreasing
  std::vector<double> xt(gx);
  xt.push_back(y1);
  xt.push_back(hy);
  xt.insert(xt.end(), gz.begin(), gz.end());
  std::vector<double> yt;
  for (double z : gz) {
    for (int j = 0; j < 6; ++j) {
      for (double x : gx) yt.push_back(f(x, y1 + j * hy, z));
    }
  }
  int ntab[8] = {5, 6, 4, 0, 0, 0, 0, 0};
  const int ndeg[3] = {2, 2, 2};
  int lup[3] = {1, 3, 1};
  const double p[3] = {1.2, 0.3, 0.8};
  std::vector<double> eopt(60, 0.0);
  int iopt[3] = {0, 60, 0};
  double y[1];
  dilupm(3, p, y, ntab, xt, yt, ndeg, lup, iopt, eopt);
  EXPECT_EQ(iopt[0], 0);
  EXPECT_NEAR(y[0], f(p[0], p[1], p[2]), 1e-13);
  // The start offsets are 0, 5 and 7: y's abscissas follow gx's 5 entries, and z's follow the 2
  // entries that describe y.
  EXPECT_EQ(ntab[5], 0);
  EXPECT_EQ(ntab[6], 5);
  EXPECT_EQ(ntab[7], 7);
}

TEST_F(Dilup, ErrorStatusesAndMessages) {
  const std::vector<double> xt{0, 1, 2, 3};
  const std::vector<double> yt{1, 2, 3, 4};
  struct Case {
    const char* name;
    std::function<int()> call;  // returns IOPT(1)
    int exit_status;            // 2: the run stops in MESS
    std::string text;           // expected in standard output
  };
  // Wraps one dilup call with copies of its arguments. The table passed in plays the role of XT
  // while YT stays {1, 2, 3, 4}. The wrapper returns IOPT(1).
  auto one = [&](double x, int ntab, std::vector<double> tab, int ndeg, int lup0, std::vector<int> iopt,
                 std::vector<double> eopt = {}) {
    return [=]() mutable {
      std::vector<double> y(4);
      int lup = lup0;
      dilup(x, y, ntab, tab, yt, ndeg, lup, iopt, eopt);
      return iopt[0];
    };
  };
  // Wraps one dilupm call at x = 0.5 in every dimension, with 64 values all equal to 1.0. EOPT is
  // sized from IOPT(2), but at least 1.
  auto multi = [&](int ndim, std::vector<int> ntab, std::vector<int> ndeg, std::vector<int> lup,
                   std::vector<int> iopt, std::vector<double> tab) {
    return [=]() mutable {
      std::vector<double> x(6, 0.5), y(1), eopt(static_cast<size_t>(iopt[1] > 0 ? iopt[1] : 1), 0.0);
      std::vector<double> values(64, 1.0);
      dilupm(ndim, x, y, ntab, tab, values, ndeg, lup, iopt, eopt);
      return iopt[0];
    };
  };
  // Two dimensions of abscissas 0 to 3 each, 8 XT entries in all.
  const std::vector<double> grid2{0, 1, 2, 3, 0, 1, 2, 3};
  const Case cases[] = {
      {"NTAB = 1 with an estimate", one(0.5, 1, xt, 0, 1, {0, 1, 0}), 0, "NTAB = 1, no error estimate computed."},
      {"first = last abscissa", one(0.5, 4, {2, 1, 3, 2}, 1, 1, {0, 0}), 2, "XT(1) = XT(NTAB=4) = 2"},
      {"zero spacing", one(0.5, 4, {0, 0}, 1, 3, {0, 0}), 2, "LUP = 3, and XT(2) = 0."},
      {"derivative above the degree", one(0.5, 4, xt, 1, 1, {0, 3, 2, 1, 0}), 2,
       "Order of requested derivative, 2, is > bound of 1."},
      {"LUP > 3 unprepared", one(0.5, 4, xt, 1, 4, {0, 0}), 2, "LUP > 3, with unprepared common block."},
      {"degree 16", one(0.5, 4, xt, 16, 1, {0, 0}), 2, "NDEG = 16 is not in the allowed interval of [0, 15]."},
      {"NTAB 0", one(0.5, 0, xt, 1, 1, {0, 0}), 2, "NTAB = 0 is not in the allowed interval of [1, 9999999]."},
      {"invalid option", one(0.5, 4, xt, 1, 1, {0, 1, 9, 0}), 2, "IOPT(3) = 9 is not a valid option."},
      {"dilupm NDIM 7", multi(7, {4, 4, 4, 4, 4, 4, 4, 0}, {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, {0, 10, 0}, grid2),
       2, "Need NDIM in interval [1, 6] but NDIM = 7."},
      {"dilupm LUP 4", multi(2, {4, 4, 0, 0, 0, 0}, {1, 1}, {1, 4}, {0, 10, 0}, grid2), 2,
       "LUP(2) = 4; it should be < 4."},
      {"dilupm invalid option", multi(2, {4, 4, 0, 0, 0, 0}, {1, 1}, {1, 1}, {0, 10, 7, 0}, grid2), 2,
       "IOPT(3) = 7 is not a valid option."},
      {"dilupm same ends", multi(2, {4, 4, 0, 0, 0, 0}, {1, 1}, {1, 1}, {0, 10, 0}, {0, 1, 2, 3, 1, 0, 2, 1}), 2,
       "In dimension 2, first XT = XT(5) = last XT = XT(8) = 1"},
      {"dilupm total order", multi(2, {4, 4, 0, 0, 0, 0}, {1, 1}, {1, 1}, {0, 10, 3, 2, 102, 1, 1, 0}, grid2), 2,
       "A total of only 101 derivatives allowed, but 102 requested."},
      {"dilupm order above degree", multi(2, {4, 4, 0, 0, 0, 0}, {1, 1}, {1, 1}, {0, 10, 3, 2, 2, 2, 1, 0}, grid2), 2,
       "Need derivative order in [0, 1], but it is = 2."},
      {"dilupm work area too small", multi(2, {4, 4, 0, 0, 0, 0}, {1, 1}, {1, 1}, {0, 5, 0}, grid2), 2,
       "DILUPM / EOPT"},
      {"dilupm nested NTAB", multi(2, {4, 0, 0, 0, 0, 0}, {1, 1}, {1, 1}, {0, 10, 0}, grid2), 2,
       "Previous error from DILUP occurred in dimension 2."},
      // Ragged second dimension of 2 rows: NTAB = 2, -7, work, 0, 3, 3, -1.
      {"ragged list not starting with 0", multi(2, {2, -7, 0, 0, 0, 0, 1, 3, 3, -1}, {1, 1}, {1, 1}, {0, 10, 0}, grid2),
       2, "\n Start of ragged table, NTAB(7) = 1; it must be 0.\n"},
      {"ragged size not positive", multi(2, {2, -7, 0, 0, 0, 0, 0, 3, 0, -1}, {1, 1}, {1, 1}, {0, 10, 0}, grid2), 2,
       "\n Middle of ragged table, NTAB(9) = 0; it must be >0.\n"},
      {"ragged list ended early", multi(2, {2, -7, 0, 0, 0, 0, 0, -1, 3, -1}, {1, 1}, {1, 1}, {0, 10, 0}, grid2), 2,
       "\n Middle of ragged table, NTAB(8) = -1; it must be >0.\n"},
      {"ragged list not ending with -1", multi(2, {2, -7, 0, 0, 0, 0, 0, 3, 3, 4}, {1, 1}, {1, 1}, {0, 10, 0}, grid2),
       2, "\n End of ragged table, NTAB(10) = 4; it must be -1.\n"},
      {"ragged list among the working entries", multi(2, {2, -6, 0, 0, 0, 0, 0, 3, 3, -1}, {1, 1}, {1, 1}, {0, 10, 0}, grid2),
       2, "\n Ragged table badly specified in dimension 2.\n"},
      {"ragged list past the end of NTAB", multi(2, {2, -7, 0, 0, 0, 0, 0, 3, 3}, {1, 1}, {1, 1}, {0, 10, 0}, grid2), 2,
       "\n Ragged table badly specified in dimension 2.\n"},
      {"ragged rows longer than XT", multi(2, {2, -7, 0, 0, 0, 0, 0, 3, 4, -1}, {1, 1}, {1, 1}, {0, 10, 0}, grid2), 2,
       "\n Ragged table badly specified in dimension 2.\n"},
      {"ragged first dimension", multi(2, {-7, 2, 0, 0, 0, 0, 0, 3, 3, -1}, {1, 1}, {1, 1}, {0, 10, 0}, grid2), 2,
       "Previous error from DILUP occurred in dimension 1."},
      {"ragged row with equal ends",
       multi(2, {2, -7, 0, 0, 0, 0, 0, 3, 3, -1}, {1, 1}, {1, 1}, {0, 10, 0}, {0, 1, 5, 6, 7, 2, 3, 2}), 2,
       "In dimension 2, first XT = XT(6) = last XT = XT(8) = 2"},
  };
  // The messages report 1-based positions. For example, NTAB(7) is ntab[6], and "-6" points into
  // NTAB(3..6), the working entries for two dimensions. Rows of 3 and 4 need 2 + 7 XT entries,
  // which exceeds grid2's 8. In {0, 1, 5, 6, 7, 2, 3, 2}, the second row runs from XT(6) to XT(8),
  // both equal to 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs in a child because a stopping message ends the process. Exit status 2 means
    // the run stopped in MESS.
    auto r = run_in_child([&] {
      mess_reset();
      dilup_reset();
      const int st = c.call();
      // Printed only when the call returns, so the stopped cases never show a status line.
      std::printf("status %d\n", st);
    });
    EXPECT_EQ(r.status, c.exit_status) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    if (c.exit_status == 2) {
      EXPECT_NE(r.out.find("Stopped in MESS."), std::string::npos) << r.out;
    }
  }
}
