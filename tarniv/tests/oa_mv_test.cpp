// Tests of the reordered-triple Gauss method and of the distance and radial-rate
// scan on noise-free observations of known orbits, and of the state-to-elements
// conversion against exact two-body states.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "astro.hpp"
#include "constants.hpp"
#include "mv.hpp"
#include "oa.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"
#include "simulate.hpp"
#include "twobody_reference.hpp"

using namespace tarniv;
using tarniv_test::load_object;
using tarniv_test::spread_times;

namespace {

double angle_diff(double a, double b) { return std::fabs(anglerange180(a - b)); }

struct Truth {
  const char* name;
  Elements el;
  double h, t0, days;
};

const Truth kMainBelt{"main belt", {2460100.3, 150.0, 80.0, 8.0, 2.1, 0.15}, 15.2, 2460200.5, 20.0};
const Truth kHyperbolic{"hyperbolic", {2460280.0, 200.0, 300.0, 60.0, 2.0, 1.3}, 12.0, 2460250.5, 20.0};
const Truth kNearEarth{"near-Earth", {2460150.0, 300.0, 200.0, 25.0, 0.9, 0.45}, 19.5, 2460120.5, 10.0};
const Truth kTno{"trans-Neptunian", {2470000.0, 100.0, 30.0, 5.0, 38.0, 0.12}, 6.5, 2460200.5, 30.0};

class TarnivOaMv : public ::testing::Test {
 protected:
  void SetUp() override {
    obs_details_reset();
    orb_buffer_reset();
    if (!tarniv_test::open_de405()) GTEST_SKIP() << "needs " << tarniv_test::kDe405 << " (scripts/make-data.sh)";
  }
  void TearDown() override {
    kvrde_reset();
    orb_buffer_reset();
  }
  // n observations; the triple is first, middle, last.
  static void load(const Truth& t, int n) {
    load_object(t.el, t.h, spread_times(t.t0, t.days, n));
    obs_details().ptr = {0, n / 2, n - 1};
  }
};

}  // namespace

TEST_F(TarnivOaMv, ReorderedTriplesRecoverTheOrbit) {
  // Every order of the triple, including those with negative intervals (variant 2
  // runs backwards in time: the perihelion time is t1 + M/n and Q is reversed).
  // Subset PNQIE leaves T as the Gauss method found it, which refers T to the
  // uncorrected time of the first observation: that costs a few hundredths of an
  // arcsecond, well inside max_rms.
  for (const Truth* t : {&kMainBelt, &kHyperbolic}) {
    for (int variant = 1; variant <= 4; ++variant) {
      SCOPED_TRACE(std::string(t->name) + ", variant " + std::to_string(variant));
      orb_buffer_reset();
      load(*t, 9);
      const OaResult r = oa(variant);
      ASSERT_EQ(r.status, GaussStatus::ok);
      EXPECT_TRUE(r.converged);
      ASSERT_TRUE(r.stored);
      ASSERT_EQ(orb_buffer().nsol, 1);
      const std::string rec = orb_buffer().orbits[0];
      EXPECT_EQ(rec[143], 'O') << "method";
      EXPECT_LT(r.rms, 0.05) << "arcsec";
      EXPECT_GT(r.rms, 0.0);
      EXPECT_NEAR(r.el.q, t->el.q, 1e-3 * t->el.q) << "q, au";
      EXPECT_NEAR(r.el.e, t->el.e, 2e-3) << "e";
      EXPECT_LT(angle_diff(r.el.incl, t->el.incl), 0.01) << "i, degrees";
      EXPECT_LT(angle_diff(r.el.node, t->el.node), 0.01) << "node, degrees";
      EXPECT_LT(angle_diff(r.el.w, t->el.w), 0.05) << "w, degrees";
      EXPECT_NEAR(r.el.t_peri, t->el.t_peri, 0.05) << "T, days";
      EXPECT_NEAR(r.h, t->h, 0.01) << "H";
      // The triple arrays hold the variant's order; its first and third set the epoch.
      const auto& od = obs_details();
      const int first[5] = {0, od.ptr[0], od.ptr[1], od.ptr[2], od.ptr[0]};
      const int third[5] = {0, od.ptr[2], od.ptr[0], od.ptr[1], od.ptr[1]};
      EXPECT_EQ(od.jd[0], od.obs_jd[static_cast<std::size_t>(first[variant])]);
      EXPECT_EQ(od.jd[2], od.obs_jd[static_cast<std::size_t>(third[variant])]);
      EXPECT_NEAR(od.ra[0], rad(od.obs_ra[static_cast<std::size_t>(first[variant])]), 1e-15) << "radians";
    }
  }
}

TEST_F(TarnivOaMv, LargeEccentricityIsNotCorrectedAndStoredOnlyOnItsOwnRms) {
  // A near-Earth object over ten days: the classical iteration started at 1 au
  // settles on a spurious root with e far above 9. No correction runs (RMS 0), the
  // buffer recomputes the RMS of the raw orbit, which is far off: nothing stored.
  load(kNearEarth, 9);
  const OaResult r = oa(1);
  ASSERT_EQ(r.status, GaussStatus::ok);
  ASSERT_GE(r.el.e, 9.0);
  EXPECT_EQ(r.rms, 0.0);
  EXPECT_EQ(r.spread, 0.0);
  EXPECT_FALSE(r.stored);
  EXPECT_EQ(orb_buffer().nsol, 0);
  double rms = 0.0, h = 0.0;
  ASSERT_EQ(calcrms(r.el, rms, h), DcStatus::ok);
  EXPECT_GT(rms, obs_details().max_rms);
}

TEST_F(TarnivOaMv, DistanceScanFindsADistantObject) {
  // Distances 36 to 40 au around the truth (38.4 au from the site).
  load(kTno, 9);
  int counter = 3;
  const MvResult r = mv(38.0, 2.0, 0.2, 20, 20, counter);
  EXPECT_EQ(counter, 4);
  EXPECT_EQ(r.distances, 21);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.stored, orb_buffer().nsol);
  for (int j = 0; j < orb_buffer().nsol; ++j) {
    const std::string& rec = orb_buffer().orbits[static_cast<std::size_t>(j)];
    ASSERT_EQ(rec[143], 'M');
    EXPECT_LE(std::stod(rec.substr(122, 7)), obs_details().max_mv_res);
  }
  // The best ranked of them is the truth: a 30-day arc fixes the plane and the
  // distance of a distant object well, its eccentricity only roughly.
  {
    std::FILE* sink = std::tmpfile();
    orb_buffer().out = sink;
    select_orbit();
    std::fclose(sink);
    orb_buffer().out = stdout;
  }
  const std::string best = orb_buffer().orbits[0];
  EXPECT_NEAR(std::stod(best.substr(23, 15)), kTno.el.q, 0.02 * kTno.el.q) << "q, au";
  EXPECT_NEAR(std::stod(best.substr(38, 15)), kTno.el.e, 0.03) << "e";
  EXPECT_NEAR(std::stod(best.substr(53, 12)), kTno.el.incl, 0.01) << "i, degrees";
  EXPECT_LT(angle_diff(std::stod(best.substr(65, 12)), kTno.el.node), 0.05) << "node, degrees";
  EXPECT_LT(std::stod(best.substr(122, 7)), 0.001) << "RMS, arcsec";
  // Entries 0 and 1 of the triple are the first and last observation.
  EXPECT_EQ(obs_details().jd[0], obs_details().obs_jd.front());
  EXPECT_EQ(obs_details().jd[1], obs_details().obs_jd.back());
}

TEST_F(TarnivOaMv, GridsOfThePassController) {
  struct Case {
    double c, w, s, d;
    int n, distances;
  };
  // Distances 6.0 to 94.0 (441), 0.05 to 5.95 (119), 0.1 to 6.0 (60).
  const Case cases[] = {{50.0, 44.0, 0.2, 20, 20, 441}, {3.0, 2.95, 0.05, 20, 20, 119}, {3.05, 2.95, 0.1, 20, 10, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distances);
    orb_buffer_reset();
    load(kTno, 3);
    int counter = 0;
    const MvResult r = mv(c.c, c.w, c.s, c.d, c.n, counter);
    EXPECT_EQ(r.distances, c.distances);
    EXPECT_EQ(r.states % (2 * c.n + 1), 0) << "every bound distance tries all 2N + 1 rates";
  }
}

TEST(TarnivXdot, StateToElementsAgainstTwoBody) {
  // Exact two-body states (universal variable) in an arbitrary frame, back to
  // elements. Nodes of 0 and 180 degrees and retrograde orbits included.
  struct Case {
    const char* name;
    Elements el;
    double dt;  // state time minus T, days (within half a period)
  };
  const Case cases[] = {
      {"main belt", {2460100.3, 150.0, 80.0, 8.0, 2.1, 0.15}, 300.0},
      {"before perihelion", {2460100.3, 10.0, 200.0, 30.0, 1.1, 0.5}, -150.0},
      {"node 0", {2460000.5, 45.0, 0.0, 12.0, 2.5, 0.1}, 200.0},
      {"node 180", {2460000.5, 45.0, 180.0, 12.0, 2.5, 0.1}, -200.0},
      {"retrograde", {2460000.5, 300.0, 100.0, 150.0, 5.0, 0.3}, 2000.0},
      {"near circular, distant", {2470000.0, 100.0, 30.0, 5.0, 38.0, 0.01}, 30000.0},
      {"high e", {2460000.5, 250.0, 45.0, 60.0, 0.5, 0.95}, 40.0},
  };
  // A frame turned by three arbitrary angles.
  Mat3 m = mul(r1(23.0), mul(r3(-117.0), r1(71.0)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlaneState ps = tarniv_test::universal(c.el.q, c.el.e, c.dt);
    Vec3 p{}, q{};
    vector(c.el.w, c.el.node, c.el.incl, p, q);
    Vec3 r{}, v{};
    for (std::size_t k = 0; k < 3; ++k) {
      r[k] = ps.x * p[k] + ps.y * q[k];
      v[k] = (ps.xdot * p[k] + ps.ydot * q[k]) / kGauss;  // au per unit of k t
    }
    Elements got;
    ASSERT_EQ(xdot(m, dmo(m, r), dmo(m, v), c.el.t_peri + c.dt, got), 0);
    EXPECT_NEAR(got.q, c.el.q, 1e-11 * c.el.q) << "q, au";
    EXPECT_NEAR(got.e, c.el.e, 1e-11) << "e";
    EXPECT_NEAR(got.incl, c.el.incl, 1e-9) << "i, degrees";
    EXPECT_LT(angle_diff(got.node, c.el.node), 1e-9) << "node, degrees";
    EXPECT_LT(angle_diff(got.w, c.el.w), c.el.e < 0.05 ? 1e-6 : 1e-8) << "w, degrees";
    EXPECT_NEAR(got.t_peri, c.el.t_peri, c.el.e < 0.05 ? 1e-3 : 1e-6) << "T, days";
    EXPECT_GE(got.node, 0.0);
    EXPECT_LT(got.node, 360.0);
    EXPECT_GE(got.w, 0.0);
    EXPECT_LT(got.w, 360.0);
  }
  // Not bound: a hyperbolic state, and the escape speed exactly.
  const Mat3 id = r1(0.0);
  Elements untouched{1, 2, 3, 4, 5, 6}, el = untouched;
  EXPECT_EQ(xdot(id, Vec3{1.0, 0.0, 0.0}, Vec3{0.0, 1.5, 0.0}, 2460000.5, el), 1);
  EXPECT_EQ(xdot(id, Vec3{2.0, 0.0, 0.0}, Vec3{0.0, 1.0, 0.0}, 2460000.5, el), 1);
  EXPECT_EQ(el.q, untouched.q);
}
