// Minimum orbit intersection distance: against an independent brute-force
// search, against geometry known in closed form, the classification of the
// critical points against numerical curvature, the tables and warnings.
#include "moid_mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "errmsg.hpp"
#include "moid_reference.hpp"

namespace {

class Moid : public testing::Test {
 protected:
  void SetUp() override {
    moid_reset();
    errmsg_reset();
  }
};

// Deterministic uniform numbers in [0, 1), the same on every platform.
struct Uniform {
  std::uint64_t x;
  double operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<double>(x >> 11) * 0x1.0p-53;
  }
};

TEST_F(Moid, AgreesWithBruteForceOnRandomPairs) {
  Uniform u{0x9e3779b97f4a7c15ULL};
  int worst_pair = -1;
  double worst = 0;
  for (int k = 0; k < 200; ++k) {
    double el1[6] = {0.8 * u(), 0.3 + 4 * u(), 0, 360 * u(), 360 * u(), 180 * u()};
    double el2[6] = {0.8 * u(), 0.3 + 4 * u(), 0, 360 * u(), 360 * u(), 180 * u()};
    SCOPED_TRACE(testing::Message() << "pair " << k << " e " << el1[0] << " " << el2[0] << " q "
                                    << el1[1] << " " << el2[1]);
    double moid = 0;
    int roots = 0;
    comp_moid(el1, el2, &moid, nullptr, nullptr, &roots);
    const double ref = moidref::moid(el1, el2);
    EXPECT_NEAR(moid, ref, 1e-8) << "MOID, au";
    // The distance is a function on a torus: minima - saddles + maxima = 0
    // when every critical point was found (Morse theory).
    ASSERT_LE(roots, kMoidMaxRoots);
    int euler = 0;
    for (int j = 0; j < roots; ++j) {
      const std::string& t = moid_state().type[static_cast<std::size_t>(j)];
      euler += t == "SAD" ? -1 : 1;
    }
    EXPECT_EQ(euler, 0) << roots << " roots";
    if (std::fabs(moid - ref) > worst) {
      worst = std::fabs(moid - ref);
      worst_pair = k;
    }
  }
  RecordProperty("worst_difference_au", std::to_string(worst));
  RecordProperty("worst_pair", worst_pair);
}

TEST_F(Moid, GeometriesKnownInClosedForm) {
  struct Case {
    const char* name;
    double el1[6], el2[6];
    double moid;
  };
  // Circles about one centre: the nearest points lie on the line of nodes,
  // |r1 - r2| = 1.5 - 1. Orbits whose perihelia lie on the line of nodes:
  // the MOID is the nearer pair of nodal distances.
  const Case cases[] = {
      {"inclined circles", {0, 1, 0, 20, 40, 10}, {0, 1.5, 0, 70, 15, 50}, 0.5},
      {"inclined circles, node on a scan point", {0, 1, 0, 0, 0, 0}, {0, 1.5, 0, 0, 0, 30}, 0.5},
      {"circles, retrograde", {0, 1.5, 0, 300, 10, 170}, {0, 1, 0, 45, 200, 20}, 0.5},
      {"ellipses, perihelia at the node (scan point)", {0.2, 1, 0, 0, 0, 0}, {0.5, 1.1, 0, 0, 0, 30}, 0.1},
      {"ellipses, aphelia nearer", {0.2, 1, 0, 0, 0, 0}, {0.1, 1.5, 0, 0, 0, 30}, 1.5 * 1.1 / 0.9 - 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double moid = 0;
    comp_moid(c.el1, c.el2, &moid);
    EXPECT_NEAR(moid, c.moid, 1e-12) << "au";
  }
}

TEST_F(Moid, MatchingPointsAreStationaryAlongOrbitOne) {
  // For every nu1, solve_v2's points of orbit 2 make the distance stationary
  // in nu1, and g has the sign of the derivative in nu2.
  const double el1[6] = {0.4, 0.9, 0, 35, 120, 25};
  const double el2[6] = {0.15, 1.6, 0, 250, 300, 60};
  comp_moid(el1, el2);  // sets the geometry
  const moidref::Conic a = moidref::conic(el1), b = moidref::conic(el2);
  int checked = 0;
  for (int k = 0; k < 72; ++k) {
    const double nu1 = k * 5.0 * 3.141592653589793 / 180;
    double v2[2], g[2];
    if (solve_v2(nu1, &v2[0], &g[0], &v2[1], &g[1]) != 0) continue;
    for (int br = 0; br < 2; ++br) {
      SCOPED_TRACE(testing::Message() << "nu1 " << k * 5 << " deg, branch " << br);
      const double h = 1e-6;
      const double d1 = (moidref::dist2(a, b, nu1 + h, v2[br]) - moidref::dist2(a, b, nu1 - h, v2[br])) / (2 * h);
      const double d2 = (moidref::dist2(a, b, nu1, v2[br] + h) - moidref::dist2(a, b, nu1, v2[br] - h)) / (2 * h);
      EXPECT_NEAR(d1, 0.0, 1e-8) << "d(dist^2)/d(nu1)";
      if (std::fabs(d2) > 1e-6) {
        EXPECT_EQ(d2 > 0, g[br] > 0) << "sign of g";
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 60);
}

TEST_F(Moid, TypesAgreeWithNumericalCurvature) {
  Uniform u{0x243f6a8885a308d3ULL};
  int checked = 0;
  for (int k = 0; k < 30; ++k) {
    const double el1[6] = {0.7 * u(), 0.5 + 3 * u(), 0, 360 * u(), 360 * u(), 180 * u()};
    const double el2[6] = {0.7 * u(), 0.5 + 3 * u(), 0, 360 * u(), 360 * u(), 180 * u()};
    int roots = 0;
    comp_moid(el1, el2, nullptr, nullptr, nullptr, &roots);
    const moidref::Conic a = moidref::conic(el1), b = moidref::conic(el2);
    const MoidState& st = moid_state();
    for (int j = 0; j < roots && j < kMoidMaxRoots; ++j) {
      const std::size_t i = static_cast<std::size_t>(j);
      SCOPED_TRACE(testing::Message() << "pair " << k << " root " << j);
      const double x = st.nu1[i], y = st.nu2[i], h = 1e-4;
      auto f = [&](double dx, double dy) { return 0.5 * moidref::dist2(a, b, x + dx, y + dy); };
      const double fxx = (f(h, 0) - 2 * f(0, 0) + f(-h, 0)) / (h * h);
      const double fyy = (f(0, h) - 2 * f(0, 0) + f(0, -h)) / (h * h);
      const double fxy = (f(h, h) - f(h, -h) - f(-h, h) + f(-h, -h)) / (4 * h * h);
      const double det = fxx * fyy - fxy * fxy;
      if (std::fabs(det) < 1e-4 * (fxx * fxx + fyy * fyy + fxy * fxy)) continue;  // nearly degenerate
      const std::string want = det < 0 ? "SAD" : (fyy > 0 ? "MIN" : "MAX");
      EXPECT_EQ(st.type[i], want);
      ++checked;
      double d = 0;
      std::string t0;
      eval_root(x, y, d, t0, 0);
      EXPECT_NEAR(d, st.dist[i], 1e-15);
      if (std::fabs(fxx) > 1e-6) {
        EXPECT_EQ(t0, fxx > 0 ? "MIN" : "MAX") << "mode 0: nu1 curvature";
      }
    }
  }
  EXPECT_GT(checked, 150) << "roots classified";
}

TEST_F(Moid, CoarseScanMissesRootsCloserThanAStep) {
  const double el1[6] = {0.2, 1, 0, 20, 40, 10};
  const double el2[6] = {0.3, 1.3, 0, 70, 15, 50};
  int fine = 0, coarse = 0;
  double m_fine = 0, m_coarse = 0;
  comp_moid(el1, el2, &m_fine, nullptr, nullptr, &fine);
  comp_moid(el1, el2, &m_coarse, nullptr, nullptr, &coarse, 10);
  EXPECT_LT(coarse, fine);
  EXPECT_NEAR(m_fine, moidref::moid(el1, el2), 1e-10);
}

TEST_F(Moid, OrbitsThatAreNotEllipsesAreNotScanned) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    double el1[6], el2[6];
    int steps;
  };
  const Case cases[] = {
      {"parabola", {1.0, 1, 0, 0, 0, 10}, {0.1, 2, 0, 0, 0, 0}, 1000},
      {"hyperbola second", {0.1, 2, 0, 0, 0, 0}, {1.5, 1, 0, 0, 0, 10}, 1000},
      {"negative e", {-0.1, 1, 0, 0, 0, 10}, {0.1, 2, 0, 0, 0, 0}, 1000},
      {"q zero", {0.1, 0, 0, 0, 0, 10}, {0.1, 2, 0, 0, 0, 0}, 1000},
      {"angle NaN", {0.1, 1, 0, nan, 0, 10}, {0.1, 2, 0, 0, 0, 0}, 1000},
      {"no scan steps", {0.1, 1, 0, 0, 0, 10}, {0.1, 2, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double moid = 0, n1 = 1, n2 = 1;
    int roots = -1;
    const auto r = testsupport::run_in_child([&] {
      comp_moid(c.el1, c.el2, &moid, &n1, &n2, &roots, c.steps);
      std::printf("%d %g %g %g\n", roots, moid, n1, n2);
    });
    EXPECT_EQ(r.out,
              " WARNING: comp_moid needs two ellipses (0 <= e < 1, q > 0) and at least one scan step.\n"
              "0 9.9e+09 0 0\n");
  }
}

TEST_F(Moid, GetExtremaCopiesTheTablesAndWarnsOnOtherLengths) {
  const double el1[6] = {0.2, 1, 0, 20, 40, 10};
  const double el2[6] = {0.3, 1.3, 0, 70, 15, 50};
  const auto r = testsupport::run_in_child([&] {
    int roots = 0;
    comp_moid(el1, el2, nullptr, nullptr, nullptr, &roots);
    const MoidState& st = moid_state();
    // Exact lengths: no warning, every entry as tabulated.
    std::vector<std::string> t(static_cast<std::size_t>(roots));
    std::vector<double> d(t.size()), a(t.size()), b(t.size());
    get_extrema(t, d, a, b);
    bool same = true;
    for (std::size_t i = 0; i < t.size(); ++i)
      same = same && t[i] == st.type[i] && d[i] == st.dist[i] && a[i] == st.nu1[i] * 57.29577951308232 &&
             b[i] == st.nu2[i] * 57.29577951308232;
    std::printf("exact %d\n", same ? 1 : 0);
    // Two entries more: the warning, then the cleared values.
    std::vector<std::string> t2(t.size() + 2);
    std::vector<double> d2(t2.size(), -1), a2(t2.size(), -1), b2(t2.size(), -1);
    get_extrema(t2, d2, a2, b2);
    std::printf("tail %s %g %g %g\n", t2.back().c_str(), d2.back(), a2.back(), b2.back());
    // One array short: the warning; the others still filled.
    std::vector<double> d3(t.size() - 1);
    get_extrema(t, d3, a, b);
    std::printf("short %d\n", d3[0] == st.dist[0] ? 1 : 0);
  });
  EXPECT_EQ(r.out,
            "exact 1\n"
            " **** WARNING ****: Arguments to get_extrema are improperly dimensioned. Results may be unreliable.\n"
            "tail UNK 0 0 0\n"
            " **** WARNING ****: Arguments to get_extrema are improperly dimensioned. Results may be unreliable.\n"
            "short 1\n");
}

TEST_F(Moid, CoplanarAndNearlyCoplanarPairsAgreeWithBruteForce) {
  // In one plane g vanishes all along the curve of matching points (two
  // circles) or nearly so: the MOID must come without noise roots or
  // warnings, prograde and retrograde, circular and eccentric, for planes
  // that coincide or differ by a tiny angle; and just past the coplanar
  // handling the scan of g must still find it.
  struct Case {
    const char* name;
    double el1[6], el2[6];
  };
  const Case cases[] = {
      {"circles", {0, 1, 0, 33, 47, 12}, {0, 1.5, 0, 33, 111, 12}},
      {"circles in the ecliptic", {0, 1, 0, 0, 0, 0}, {0, 1.5, 0, 0, 0, 0}},
      {"circles, retrograde", {0, 1, 0, 0, 0, 0}, {0, 1.5, 0, 0, 0, 180}},
      {"circles, retrograde, inclined plane", {0, 1, 0, 40, 10, 30}, {0, 1.5, 0, 220, 70, 150}},
      {"ellipses nested", {0.1, 1, 0, 10, 20, 5}, {0.2, 1.3, 0, 10, 200, 5}},
      {"ellipses crossing", {0.3, 0.8, 0, 0, 0, 0}, {0.1, 1.0, 0, 0, 60, 0}},
      {"ellipses crossing, retrograde", {0.3, 0.8, 0, 0, 0, 0}, {0.1, 1.0, 0, 0, 60, 180}},
      {"ellipse and circle, retrograde", {0.5, 0.7, 0, 80, 30, 20}, {0, 1.2, 0, 260, 0, 160}},
      {"circles, 1e-9 deg apart", {0, 1, 0, 0, 0, 0}, {0, 1.5, 0, 0, 0, 1e-9}},
      {"circles, 1e-6 deg apart", {0, 1, 0, 33, 47, 12}, {0, 1.5, 0, 33, 111, 12 + 1e-6}},
      {"ellipses crossing, 1e-6 deg apart", {0.3, 0.8, 0, 0, 0, 0}, {0.1, 1.0, 0, 50, 60, 1e-6}},
      {"ellipses crossing, 0.01 deg apart", {0.3, 0.8, 0, 0, 0, 0}, {0.1, 1.0, 0, 50, 60, 0.01}},
      {"ellipses crossing, 0.05 deg apart", {0.3, 0.8, 0, 0, 0, 0}, {0.1, 1.0, 0, 50, 60, 0.05}},
      {"ellipses crossing, 0.1 deg apart", {0.3, 0.8, 0, 0, 0, 0}, {0.1, 1.0, 0, 50, 60, 0.1}},
      {"ellipses nested, 0.1 deg apart", {0.1, 1, 0, 10, 20, 5}, {0.2, 1.3, 0, 10, 200, 5.1}},
      {"circles, 0.1 deg apart", {0, 1, 0, 0, 0, 0}, {0, 1.5, 0, 70, 0, 0.1}},
      {"circles, retrograde, 0.1 deg apart", {0, 1, 0, 0, 0, 0}, {0, 1.5, 0, 70, 0, 179.9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = testsupport::run_in_child([&] {
      double moid = 0, n1 = 0, n2 = 0;
      int roots = 0;
      comp_moid(c.el1, c.el2, &moid, &n1, &n2, &roots);
      std::printf("%d %.17g %.17g %.17g\n", roots, moid, n1, n2);
    });
    int roots = -1;
    double moid = -1, n1 = 0, n2 = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %lg %lg %lg", &roots, &moid, &n1, &n2), 4)
        << "no message lines: " << r.out;
    EXPECT_GE(roots, 1);
    EXPECT_LE(roots, kMoidMaxRoots);
    EXPECT_NEAR(moid, moidref::moid(c.el1, c.el2), 1e-9) << "MOID, au";
    // The anomalies returned are where the MOID is.
    const double d = 3.141592653589793 / 180;
    EXPECT_NEAR(std::sqrt(moidref::dist2(moidref::conic(c.el1), moidref::conic(c.el2), n1 * d, n2 * d)),
                moid, 1e-12)
        << "distance at the returned anomalies, au";
  }
}

TEST_F(Moid, CoplanarPairIsTheSameOnEveryCall) {
  // Two coplanar circles: every point is as close as any other; the answer
  // must not depend on rounding noise and repeat exactly.
  const double el1[6] = {0, 1, 0, 33, 47, 12};
  const double el2[6] = {0, 1.5, 0, 33, 111, 12};
  double m1 = 0, a1 = 0, b1 = 0, m2 = 0, a2 = 0, b2 = 0;
  int r1 = 0, r2 = 0;
  comp_moid(el1, el2, &m1, &a1, &b1, &r1);
  comp_moid(el1, el2, &m2, &a2, &b2, &r2);
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(moid_state().type[0], "MIN");
  EXPECT_NEAR(m1, 0.5, 1e-15) << "au";
  EXPECT_EQ(m1, m2);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(b1, b2);
}

TEST_F(Moid, RefinementThatLosesItsBranchWarnsAndKeepsABracketEnd) {
  // Branches a and b exist for nu1 outside about 79..162 deg; a bracket
  // across that gap has its first estimate inside it.
  const double el1[6] = {0.687835, 1.87721, 0, 173.012, 68.022, 31.5832};
  const double el2[6] = {0.472072, 2.71912, 0, 306.093, 311.717, 100.939};
  const double d = 3.141592653589793 / 180;
  const auto r = testsupport::run_in_child([&] {
    comp_moid(el1, el2);
    double nu1 = 0, nu2 = 0;
    const bool ok = falsi('a', 70 * d, 1.0, 170 * d, -1.5, nu1, nu2);
    std::printf("%d %.6f\n", ok ? 1 : 0, nu1 / d);
  });
  EXPECT_EQ(r.out, " WARNING: falsi failed in comp_moid\n0 70.000000\n");
}

}  // namespace
