// Tests of the light time and observing geometry: radec against liberfa's
// eraC2s and its partials against central differences; objsta against the
// closed-form light time of straight-line and two-body motion, driven through
// the step-by-step protocol of the integration; the radial offset model; the
// light-time loop's cap and its non-finite guard.
#include "observables.hpp"

#include <erfa.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "conic.hpp"
#include "constants.hpp"
#include "constants_mod.hpp"
#include "errmsg.hpp"
#include "fit_params.hpp"
#include "force_model.hpp"
#include "force_model_settings.hpp"
#include "integrator.hpp"
#include "planetary_source.hpp"

// Counts heap allocations, to show that the per-observation routines allocate nothing.
namespace {
// Incremented by the replacement operator new below; the allocation test compares two reads of it
// around a loop, so any heap use in between shows up as a nonzero difference.
std::atomic<long> g_allocations{0};
}
// The address sanitizer owns operator new: no counting under it.
#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t n) {
  // Every allocation through the global operator new is counted, including those made by the
  // library and gtest. A zero-size request asks malloc for one byte, so a null return means only
  // that memory ran out.
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both the plain and the sized delete must hand the block back to free, because the replaced new
// takes it from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

constexpr double kAu = 149597870.691;        // km, DE405
constexpr double kClightKms = 299792.458;    // km/s, DE405
// Derived as CLIGHT * 86400 / AU: 299792.458 * 86400 / 149597870.691 ≈ 173.1446 au/day. The
// constants test checks for exact equality, so this has to be the same arithmetic.
constexpr double kC = 173.1446326846569;     // au/day, the two above

// Constant lookup installed as the planetary source's constant function. Names other than AU and
// CLIGHT read as 0.
double test_pecon(std::string_view name) {
  if (name == "AU") return kAu;
  if (name == "CLIGHT") return kClightKms;
  return 0;
}

// Object motion served as the dense output of the integration.
struct Motion {
  // kLine and kStill share one formula, so kStill is still only because v stays zero. kNaN returns
  // a non-finite state, and kRunaway returns an object outrunning light.
  enum Kind { kLine, kKepler, kStill, kNaN, kRunaway } kind = kLine;
  double x0[3] = {}, v[3] = {};   // line: x0 + v t
  double el[6] = {};              // Kepler: elements at t = 0 (TP from t = 0)
  // Raised by every motion_at call. drive takes back its own step-end calls, so in the tests this
  // counts the states objsta asks for.
  int calls = 0;                  // interpolations asked for
};
Motion g_motion;

// Installed through set_dense_state as the dense output that objsta interpolates from. Tests also
// call it directly to get reference states.
void motion_at(double t, double x[6]) {
  const Motion& m = g_motion;
  ++g_motion.calls;
  switch (m.kind) {
    case Motion::kLine:
    case Motion::kStill:
      for (int i = 0; i < 3; ++i) {
        x[i] = m.x0[i] + m.v[i] * t;
        x[3 + i] = m.v[i];
      }
      return;
    case Motion::kKepler: {
      double el[6];
      for (int i = 0; i < 6; ++i) el[i] = m.el[i];
      el[2] = m.el[2] - t;  // perihelion time counted from t
      // Inside a void function, ASSERT_EQ returns on failure, leaving x unset, and the test
      // records the failure.
      ASSERT_EQ(cetpv(el, kGmSun, std::cos(kObliquityJ2000), std::sin(kObliquityJ2000), false, x),
                0);
      return;
    }
    case Motion::kNaN:
      for (int i = 0; i < 6; ++i) x[i] = std::nan("");
      return;
    case Motion::kRunaway:
      // Moves at twice the speed of light: the light-time iteration diverges.
      x[0] = 1.0 + 2.0 * kC * t;
      x[1] = x[2] = x[3] = x[4] = x[5] = 0;
      return;
  }
}

class Observables : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a fresh light state and planetary source, so the speed of light is
    // read again through test_pecon. g_motion is reset so a kind set by an earlier test does not
    // carry over.
    light_reset();
    planetary_source_reset();
    // No planetary state function, only the constant lookup; that is enough for objsta to build c.
    set_planetary_source({nullptr, test_pecon});
    set_dense_state(motion_at);
    g_motion = Motion{};
  }
  void TearDown() override { light_reset(); }
};

// The caller's side of the protocol: integrate in steps of h from t0 to the
// first step end at or past t_first, then one step at a time while objsta
// asks for more.
struct Driven {
  // Outputs of one driven light-time solution, plus the number of integration steps the caller
  // took to reach it.
  double t_emit = 0, range = 0, x[6] = {};
  int status = -1, steps = 0;
};
// The do-while always takes at least one step, even when t_first is at or behind t0. For example,
// with t0 0, h 3 and t_first 39, it stops at t_step 39 after 13 steps.
Driven drive(int forward, double t_rec, const double xo[3], double t0, double h, double t_first) {
  Driven out;
  const double dir = forward ? 1.0 : -1.0;
  double t_step = t0;
  do {
    t_step += dir * h;
    ++out.steps;
  } while ((t_first - t_step) * dir > 0);
  for (;;) {
    double x[6];
    motion_at(t_step, x);
    // motion_at counted this call; taking it back leaves calls counting only the interpolations
    // objsta requests.
    --g_motion.calls;  // the step-end state is not an interpolation
    int ready = -1;
    // The same array is both the step-end state passed in and the emission state passed out, so
    // after ready is 1 the emission state is in x.
    objsta(forward, t_rec, t_step, x, xo, out.t_emit, x, out.range, ready, out.status);
    if (ready == 1) {
      for (int i = 0; i < 6; ++i) out.x[i] = x[i];
      return out;
    }
    // Caps the loop at 10000 steps, so a protocol that never reports ready fails the test instead
    // of hanging.
    EXPECT_LT(out.steps, 10000) << "stepping did not end";
    if (out.steps >= 10000) return out;
    t_step += dir * h;
    ++out.steps;
  }
}

// Closed-form emission time of straight-line motion: the earlier root of
// |x0 + v te - xo|^2 = c^2 (t_rec - te)^2.
double line_emission(const Motion& m, const double xo[3], double t_rec) {
  // Expanding |d + v te|^2 = c^2 (t_rec - te)^2 gives a = v·v - c^2, b = 2 d·v + 2 c^2 t_rec and
  // cc = d·d - c^2 t_rec^2, where d = x0 - xo.
  double a = -kC * kC, b = 2.0 * kC * kC * t_rec, cc = -kC * kC * t_rec * t_rec;
  for (int i = 0; i < 3; ++i) {
    const double d = m.x0[i] - xo[i];
    a += m.v[i] * m.v[i];
    b += 2.0 * d * m.v[i];
    cc += d * d;
  }
  // a < 0 for sub-light motion; the root with te < t_rec.
  const double disc = std::sqrt(b * b - 4.0 * a * cc);
  // Stable form of the quadratic formula: the roots q/a and cc/q avoid subtracting nearly equal
  // numbers when b^2 is much larger than 4 a cc.
  const double q = -0.5 * (b + std::copysign(disc, b));
  const double r1 = q / a, r2 = cc / q;
  // Keeps a root lying before t_rec; if both do, the later of the two is returned.
  return r1 < t_rec ? (r2 < t_rec ? std::max(r1, r2) : r1) : r2;
}

// Emission time of two-body motion by bisection on the exact light-time equation.
double kepler_emission(const double xo[3], double t_rec) {
  // The bracket is valid only while the light time is under one day, i.e. for distances under
  // about 173 au. At mid = t_rec, f is -dist/c < 0, so a positive f means the root lies later and
  // lo moves up.
  double lo = t_rec - 1.0, hi = t_rec;
  // 200 halvings of a one-day bracket shrink it far below the spacing of doubles near t_rec.
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    double x[6];
    motion_at(mid, x);
    const double d[3] = {x[0] - xo[0], x[1] - xo[1], x[2] - xo[2]};
    const double f = t_rec - mid - std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / kC;
    (f > 0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Does the fixture's setup by hand. One objsta call is enough to make the light state load its
// constants; the results of that call are not checked.
TEST(ObservablesConstants, SpeedOfLightFromTheEphemerisConstants) {
  light_reset();
  planetary_source_reset();
  set_planetary_source({nullptr, test_pecon});
  set_dense_state(motion_at);
  g_motion = Motion{};
  g_motion.kind = Motion::kStill;
  g_motion.x0[0] = 2.0;
  const double xo[3] = {0, 0, 0};
  double x[6] = {2.0, 0, 0, 0, 0, 0}, t_emit = 0, range = 0;
  int ready = 0, status = 0;
  objsta(1, 10.0, 11.0, x, xo, t_emit, x, range, ready, status);
  EXPECT_EQ(light_state().c, kC) << "CLIGHT x 86400 / AU, au/day";
  light_reset();
}

TEST_F(Observables, StraightLineMatchesClosedForm) {
  struct Case {
    const char* name;
    int forward;
    double x0[3], v[3], xo[3];
    double t_rec, t0, h;
  };
  const Case cases[] = {
      {"forward, receding", 1, {1.5, 0.3, -0.2}, {0.01, 0.02, -0.005}, {0.98, 0.17, 0.02}, 40.0, 0.0, 3.0},
      {"forward, approaching fast", 1, {0.2, -0.1, 0.05}, {-0.04, 0.03, 0.01}, {-0.3, 0.9, 0.1}, 7.5, 0.0, 0.7},
      {"forward, distant", 1, {30.0, -12.0, 4.0}, {0.001, 0.002, 0.0}, {0.6, 0.8, 0.0}, 100.0, 0.0, 5.0},
      {"backward", 0, {2.5, 1.0, 0.3}, {-0.012, 0.009, 0.002}, {0.7, -0.7, 0.01}, -55.0, 0.0, 4.0},
      {"backward, long steps", 0, {5.0, -3.0, 1.0}, {0.003, 0.004, -0.001}, {-1.0, 0.0, 0.0}, -300.0, 0.0, 40.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    light_reset();
    set_dense_state(motion_at);
    g_motion = Motion{};
    for (int i = 0; i < 3; ++i) {
      g_motion.x0[i] = c.x0[i];
      g_motion.v[i] = c.v[i];
    }
    // As the observation pass does: forward passes start from zero light
    // time, integrate to the observation time less a bound; backward to the
    // observation time itself.
    const double bound = c.forward ? 1.0 : 0.0;
    Driven r = drive(c.forward, c.t_rec, c.xo, c.t0, c.h, c.t_rec - bound);
    ASSERT_EQ(r.status, kLightOk);
    const double te = line_emission(g_motion, c.xo, c.t_rec);
    // The emission time only has to agree to within the loop's own tolerance, not to rounding.
    EXPECT_NEAR(r.t_emit, te, kLightTolerance) << "emission time, days";
    double xe[6];
    motion_at(te, xe);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.x[i], xe[i], 1e-8) << "position at emission, au";
    const double d[3] = {r.x[0] - c.xo[0], r.x[1] - c.xo[1], r.x[2] - c.xo[2]};
    EXPECT_NEAR(r.range, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1e-14) << "au";
    // The stored light time has to equal t_rec minus the emission time returned, because later
    // calls start from it.
    EXPECT_NEAR(light_state().last_light_time, c.t_rec - r.t_emit, 1e-13) << "days";
  }
}

TEST_F(Observables, KeplerOrbitMatchesExactLightTime) {
  struct Case {
    const char* name;
    int forward;
    double el[6];  // e, q, TP, node, peri, incl
    double xo[3];
    double t_rec, h;
  };
  const Case cases[] = {
      {"near-Earth ellipse near perihelion", 1, {0.19, 0.75, 3.0, 204.0, 126.0, 3.3}, {0.3, 0.93, 0.0}, 20.0, 2.0},
      {"main belt, backward", 0, {0.1, 2.2, -150.0, 80.0, 73.0, 10.6}, {-0.9, -0.4, 0.0}, -80.0, 6.0},
      {"comet, hyperbolic", 1, {1.05, 0.6, 10.0, 30.0, 200.0, 120.0}, {0.5, -0.85, 0.0}, 12.0, 0.5},
      {"trans-Neptunian", 1, {0.05, 40.0, -3000.0, 10.0, 20.0, 2.0}, {1.0, 0.0, 0.0}, 200.0, 30.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    light_reset();
    set_dense_state(motion_at);
    g_motion = Motion{};
    g_motion.kind = Motion::kKepler;
    for (int i = 0; i < 6; ++i) g_motion.el[i] = c.el[i];
    // A distant object needs more than a day of light time: bound it by 1 au
    // beyond its distance, as the ephemeris program does.
    double x[6];
    motion_at(c.t_rec, x);
    // By the triangle inequality, every observer here lies within 1 au of the Sun, so |x| + 1 au
    // bounds the distance. For the trans-Neptunian case, |x| ≈ 40 au, giving a bound of about 41 /
    // 173.14 ≈ 0.237 days.
    const double bound = c.forward ? (std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) + 1.0) / kC : 0.0;
    Driven r = drive(c.forward, c.t_rec, c.xo, 0.0, c.h, c.t_rec - bound);
    ASSERT_EQ(r.status, kLightOk);
    // Bisection on the same motion_at gives the reference, so only objsta's iteration and stopping
    // are under test.
    const double te = kepler_emission(c.xo, c.t_rec);
    EXPECT_NEAR(r.t_emit, te, kLightTolerance) << "emission time, days";
  }
}

// The planets far away and massless, the Sun alone: two-body motion.
void far_pstatb(double, double, const int codes[11], double states[11][6]) {
  for (int b = 0; b <= 10; ++b) {
    if (codes[b] <= 0) continue;
    for (int i = 0; i < 6; ++i) states[b][i] = 0;
    if (b > 0) states[b][0] = (100.0 + b) * kAu;
  }
}
double far_pecon(std::string_view name) {
  // BETA and GAMMA read as 1; every other name falls back to test_pecon.
  if (name == "BETA" || name == "GAMMA") return 1.0;
  return test_pecon(name);
}

TEST_F(Observables, IntegratedKeplerOrbitMatchesExactLightTime) {
  // The protocol of the ephemeris program on the integrator itself, with the
  // integrator's interpolation as the dense output.
  derivs_reset();
  // Every module the integrator touches is reset first, so no step size, setting or error text
  // from another test carries over.
  integrator_reset();
  force_settings_reset();
  fit_params_reset();
  constants_mod_reset();
  errmsg_reset();
  intdin(0);
  planetary_source_reset();
  set_planetary_source({far_pstatb, far_pecon, nullptr, nullptr});
  force_settings().two_body = true;
  // With no dense-state function installed, objsta takes its states from the integrator.
  set_dense_state(nullptr);
  g_motion = Motion{};
  g_motion.kind = Motion::kKepler;
  const double el[6] = {0.19, 0.75, 3.0, 204.0, 126.0, 3.3};
  for (int i = 0; i < 6; ++i) g_motion.el[i] = el[i];
  const double xo[3] = {0.3, 0.93, 0.0};
  struct Case {
    const char* name;
    double t_rec, bound, tend;
  };
  // The far end times are only there so the integration never reaches its end while this loop
  // runs.
  const Case cases[] = {{"forward", 40.0, 1.0, 9e99}, {"backward", -40.0, 0.0, -9e99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double x[6];
    motion_at(0.0, x);
    // The integrator starts at 0 from the same two-body state that motion_at gives, so
    // kepler_emission is a valid reference for what is integrated.
    intini(0.0, c.tend, 2451545.0, std::span<const double>(x, 6), 1, false, false, false);
    double t_step = 0;
    int found = 0, ready = 0, status = -1, steps = 0;
    // The first intgrt call passes false and each later one passes true; between calls, objsta
    // decides whether another step is needed.
    intgrt(c.t_rec - c.bound, false, t_step, x, found);
    double t_emit = 0, range = 0;
    for (;;) {
      objsta(c.bound > 0, c.t_rec, t_step, x, xo, t_emit, x, range, ready, status);
      // Caps the loop at 1000 steps, so a protocol that never reports ready ends the loop and
      // fails the asserts below.
      if (ready == 1 || ++steps > 1000) break;
      intgrt(c.t_rec - c.bound, true, t_step, x, found);
    }
    ASSERT_EQ(ready, 1);
    ASSERT_EQ(status, kLightOk);
    const double te = kepler_emission(xo, c.t_rec);
    EXPECT_NEAR(t_emit, te, kLightTolerance) << "emission time, days";
    double want[6];
    motion_at(t_emit, want);
    // Within the distance travelled in the loop's 1e-7 days.
    const double speed = std::sqrt(want[3] * want[3] + want[4] * want[4] + want[5] * want[5]);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(x[i], want[i], speed * kLightTolerance) << "position at emission, au";
  }
  // The integrator and the two-body setting are global, so they are reset for the tests that
  // follow.
  integrator_reset();
  derivs_reset();
  force_settings_reset();
}

TEST_F(Observables, StationaryObjectInterpolatesTwice) {
  g_motion.kind = Motion::kStill;
  g_motion.x0[0] = 1.0;
  g_motion.x0[1] = 2.0;
  const double xo[3] = {0.5, 0.0, 0.0};
  double x[6] = {1.0, 2.0, 0, 0, 0, 0}, t_emit = 0, range = 0;
  int ready = 0, status = -1;
  // Forward, with t_step 10.5 past t_rec 10, the emission falls inside the step. The range is
  // sqrt(0.25 + 4) ≈ 2.06 au, a light time of about 0.0119 days. Because the object does not move,
  // the second interpolation repeats the first, and the test expects exactly two.
  objsta(1, 10.0, 10.5, x, xo, t_emit, x, range, ready, status);
  EXPECT_EQ(status, kLightOk);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(g_motion.calls, 2) << "interpolations";
  EXPECT_NEAR(t_emit, 10.0 - std::sqrt(0.25 + 4.0) / kC, 1e-15);
}

TEST_F(Observables, EmissionAtTheStepEndTakesTheStepState) {
  // Forward, the start estimate t_rec lies beyond the step end; the range of
  // the step-end state puts the emission 5e-8 days before it.
  g_motion.kind = Motion::kStill;  // would be interpolated if asked
  const double t_step = 10.0, range_au = 2.0;
  // A range of 2 au is a light time of 2 / c ≈ 0.01155 days, so the emission lands exactly 5e-8
  // days before t_step.
  const double t_rec = t_step - 5e-8 + range_au / kC;
  const double xo[3] = {0, 0, 0};
  // The nonzero velocities make a copy of all six components visible, not just the positions.
  const double x_step[6] = {range_au, 0, 0, 0.01, 0.02, 0.03};
  double x_emit[6] = {};
  double t_emit = 0, range = 0;
  int ready = 0, status = -1;
  objsta(1, t_rec, t_step, x_step, xo, t_emit, x_emit, range, ready, status);
  EXPECT_EQ(status, kLightOk);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(g_motion.calls, 0) << "no interpolation";
  for (int i = 0; i < 6; ++i) EXPECT_EQ(x_emit[i], x_step[i]) << "separate output array, " << i;
  EXPECT_NEAR(t_emit, t_step - 5e-8, 1e-12);
}

TEST_F(Observables, NotYetCoveredAsksForAnotherStep) {
  struct Case {
    const char* name;
    int forward;
    double t_rec, t_step;
  };
  // Object 1 au from the observer: light time 0.0058 days.
  const Case cases[] = {{"forward", 1, 10.0, 9.0}, {"backward", 0, -10.0, -9.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    light_reset();
    set_dense_state(motion_at);
    g_motion = Motion{};
    const double xo[3] = {0, 0, 0};
    double x[6] = {1.0, 0, 0, 0, 0, 0}, t_emit = 0, range = 0;
    int ready = -1, status = -1;
    objsta(c.forward, c.t_rec, c.t_step, x, xo, t_emit, x, range, ready, status);
    EXPECT_EQ(status, kLightOk);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(g_motion.calls, 0);
    // The first estimate uses the step-end range of 1 au, so t_emit is t_rec - 1/c.
    EXPECT_NEAR(t_emit, c.t_rec - 1.0 / kC, 1e-15);
    EXPECT_NEAR(light_state().last_light_time, 1.0 / kC, 1e-17) << "kept for the next call";
  }
}

TEST_F(Observables, FailuresEndTheLoopWithAStatus) {
  struct Case {
    const char* name;
    Motion::Kind kind;
    double t_rec;
    int status;
  };
  const Case cases[] = {
      {"non-finite interpolated state", Motion::kNaN, 10.0, kLightNotFinite},
      {"non-finite reception time", Motion::kLine, std::nan(""), kLightNotFinite},
      {"diverging iteration", Motion::kRunaway, 10.0, kLightNoConvergence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    light_reset();
    set_dense_state(motion_at);
    g_motion = Motion{};
    g_motion.kind = c.kind;
    g_motion.x0[0] = 1.0;
    // Presets the stored light time, so the non-finite cases can show that a failure leaves it
    // unchanged.
    objsdt(0.003);
    const double xo[3] = {0, 0, 0};
    double x[6] = {1.0, 0, 0, 0, 0, 0}, t_emit = 0, range = 0;
    int ready = -1, status = -1;
    // t_step 1e6 puts the emission well inside the step, so every case reaches the interpolation
    // loop.
    objsta(1, c.t_rec, 1.0e6, x, xo, t_emit, x, range, ready, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ready, 1) << "no caller steps on for ever";
    // Every case has to stop within the iteration cap, the non-finite ones as soon as the bad
    // value appears.
    EXPECT_LE(g_motion.calls, kLightMaxIterations);
    EXPECT_FALSE(light_state().message.empty());
    if (c.status == kLightNotFinite) {
      EXPECT_EQ(light_state().last_light_time, 0.003) << "kept";
    }
  }
  // A success clears the text.
  light_reset();
  set_dense_state(motion_at);
  g_motion = Motion{};
  const double xo[3] = {0, 0, 0};
  double x[6] = {1.0, 0, 0, 0, 0, 0}, t_emit = 0, range = 0;
  int ready = -1, status = -1;
  // The same light state is reused after a failure; a successful call must empty the message.
  objsta(1, 10.0, 20.0, x, xo, t_emit, x, range, ready, status);
  EXPECT_EQ(status, kLightOk);
  EXPECT_TRUE(light_state().message.empty());
}

TEST_F(Observables, PerObservationCallsAllocateNothing) {
  g_motion.x0[0] = 1.5;
  g_motion.v[1] = 0.01;
  // Turns the radial model on, so the branch of radec that handles it is inside the counted loop
  // too.
  radclm(1000.0, 1.0, 0.0, true);
  const double xo[3] = {0.2, 0.9, 0.0};
  double x[6], t_emit = 0, range = 0, ra, dec, dra[4], ddec[4];
  int ready = 0, status = 0;
  motion_at(20.0, x);
  // Warm-up before counting, since loading the constants may allocate.
  objsta(1, 10.0, 20.0, x, xo, t_emit, x, range, ready, status);  // first call: constants
#if defined(__SANITIZE_ADDRESS__)
  // The skip comes after the warm-up call, so that call still runs under the sanitizer.
  GTEST_SKIP() << "allocations are not counted under the address sanitizer";
#endif
  const long before = g_allocations.load();
  for (int i = 0; i < 100; ++i) {
    motion_at(20.0, x);
    // Varying t_rec changes the light time each pass, so the loop does not just repeat one cached
    // result.
    objsta(1, 10.0 + 0.01 * i, 20.0, x, xo, t_emit, x, range, ready, status);
    radec(x, xo, t_emit, 1, ra, dec, dra, ddec);
  }
  EXPECT_EQ(status, kLightOk);
  EXPECT_EQ(g_allocations.load() - before, 0);
}

// ---------------------------------------------------------------------------
// radec

struct Vec {
  const char* name;
  double x[3], xo[3];
};
// The cases spread RA over the quadrants and the ±pi cut, take a separation of about 5e-5 au, and
// include a near-polar direction where the x-y projection is small.
const Vec kDirections[] = {
    {"first quadrant", {1.2, 0.8, 0.3}, {0.1, -0.9, 0.05}},
    {"negative x, negative y: negative ra", {-2.0, -0.5, -0.7}, {0.6, 0.7, 0.1}},
    {"negative x, positive y", {-1.5, 0.9, 0.2}, {0.9, 0.3, -0.1}},
    {"close approach", {0.987, 0.1502, 0.0651}, {0.98695, 0.15018, 0.06507}},
    {"near the pole", {0.31, 0.21, 5.0}, {0.3, 0.2, 0.1}},
    {"distant", {-31.0, 12.0, -8.0}, {0.2, -0.95, -0.4}},
};

TEST_F(Observables, RadecMatchesLiberfa) {
  for (const Vec& c : kDirections) {
    SCOPED_TRACE(c.name);
    double rho[3] = {c.x[0] - c.xo[0], c.x[1] - c.xo[1], c.x[2] - c.xo[2]};
    double theta = 0, phi = 0;
    // eraC2s returns theta from atan2, in (-pi, pi]; radec is compared without bringing it into
    // [0, 2pi).
    eraC2s(rho, &theta, &phi);
    double ra = 0, dec = 0;
    radec(c.x, c.xo, 0.0, 0, ra, dec, nullptr, nullptr);
    EXPECT_NEAR(ra, theta, 1e-13) << "rad";
    EXPECT_NEAR(dec, phi, 1e-13) << "rad";
  }
  double ra = 0, dec = 0;
  const double x[3] = {-2.0, -0.5, 0}, xo[3] = {0, 0, 0};
  radec(x, xo, 0.0, 0, ra, dec, nullptr, nullptr);
  // atan2(-0.5, -2) ≈ -2.90 rad, so radec keeps a negative RA instead of adding 2pi.
  EXPECT_LT(ra, 0.0) << "ra in (-pi, pi]";
}

// Central differences of radec in x (and in S0 through radclm).
void expect_partials_match(const Vec& c, double t, double s0, double cln, double tcl, bool est) {
  radclm(s0, cln, tcl, est);
  double ra = 0, dec = 0, dra[4], ddec[4];
  radec(c.x, c.xo, t, 1, ra, dec, dra, ddec);
  const double rho[3] = {c.x[0] - c.xo[0], c.x[1] - c.xo[1], c.x[2] - c.xo[2]};
  const double dist = std::sqrt(rho[0] * rho[0] + rho[1] * rho[1] + rho[2] * rho[2]);
  // The step scales with the smaller of the distance and its x-y projection, keeping it small near
  // the pole, where RA changes fast.
  const double h = 1e-6 * std::min(dist, std::hypot(rho[0], rho[1]));
  for (int i = 0; i < 3; ++i) {
    double xp[3] = {c.x[0], c.x[1], c.x[2]}, xm[3] = {c.x[0], c.x[1], c.x[2]};
    xp[i] += h;
    xm[i] -= h;
    // Dividing by xp - xm as actually stored, not 2h, removes the error from rounding x ± h.
    const double step = xp[i] - xm[i];  // the step as rounded
    double rp, dp, rm, dm;
    radec(xp, c.xo, t, 0, rp, dp, nullptr, nullptr);
    radec(xm, c.xo, t, 0, rm, dm, nullptr, nullptr);
    // remainder by 2pi wraps a difference that crosses the ±pi cut, which would otherwise be near
    // 2pi.
    const double fd_ra = std::remainder(rp - rm, kTwoPi) / step;
    const double fd_dec = (dp - dm) / step;
    // Rounding of the position (|x| eps) moves the angles by up to |x| eps / p.
    const double noise = 1e-15 * (std::fabs(c.x[0]) + std::fabs(c.x[1]) + std::fabs(c.x[2])) /
                         (std::hypot(rho[0], rho[1]) * step);
    EXPECT_NEAR(dra[i], fd_ra, 1e-6 * std::fabs(fd_ra) + noise) << "dRA/dx" << i << ", rad/au";
    EXPECT_NEAR(ddec[i], fd_dec, 1e-6 * std::fabs(fd_dec) + noise)
        << "dDec/dx" << i << ", rad/au";
  }
  // The S0 step is 1e-4 of the distance, converted to km with the same au as kAu.
  const double hs = 1e-4 * dist * 149597870.691;  // km
  double rp, dp, rm, dm;
  // The estimate flag is forced on for both differences, so the model is active wherever the time
  // passes TCL.
  radclm(s0 + hs, cln, tcl, true);
  radec(c.x, c.xo, t, 0, rp, dp, nullptr, nullptr);
  radclm(s0 - hs, cln, tcl, true);
  radec(c.x, c.xo, t, 0, rm, dm, nullptr, nullptr);
  EXPECT_NEAR(dra[3], (rp - rm) / (2 * hs), 1e-6 * std::fabs(dra[3]) + 1e-18) << "dRA/dS0, rad/km";
  EXPECT_NEAR(ddec[3], (dp - dm) / (2 * hs), 1e-6 * std::fabs(ddec[3]) + 1e-18)
      << "dDec/dS0, rad/km";
  // Restores the caller's radial settings, since radclm is global state.
  radclm(s0, cln, tcl, est);
}

TEST_F(Observables, RadecPartialsMatchCentralDifferences) {
  for (const Vec& c : kDirections) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("no radial model");
      light_reset();
      set_planetary_source({nullptr, test_pecon});
      double ra, dec, dra[4], ddec[4];
      radec(c.x, c.xo, 0.0, 1, ra, dec, dra, ddec);
      // t = -1 lies before TCL = 0 with S0 = 0, so the model is off and the fourth partials should
      // be zero on both sides.
      expect_partials_match(c, -1.0, 0.0, 0.0, 0.0, true);  // before TCL = 0
    }
    {
      SCOPED_TRACE("radial model, 2000 km, CLN 1");
      light_reset();
      expect_partials_match(c, 5.0, 2000.0, 1.0, 0.0, true);
    }
    {
      SCOPED_TRACE("radial model, 500 km, CLN 2.5");
      light_reset();
      expect_partials_match(c, 5.0, 500.0, 2.5, 0.0, false);
    }
  }
}

TEST_F(Observables, RadialModelSwitches) {
  const double x[3] = {1.3, -0.4, 0.2}, xo[3] = {0.2, 0.95, 0.0};
  double ra0, dec0, dra0[4], ddec0[4];
  radec(x, xo, 0.0, 1, ra0, dec0, dra0, ddec0);
  // Heliocentric distance: sqrt(1.69 + 0.16 + 0.04) = sqrt(1.89) ≈ 1.375 au.
  const double r = std::sqrt(1.3 * 1.3 + 0.16 + 0.04);
  struct Case {
    const char* name;
    double s0, cln, tcl;
    bool est;
    double t;
    bool displaced, fourth;
  };
  const Case cases[] = {
      {"S0 = 0, not estimated: off", 0.0, 1.0, 0.0, false, 5.0, false, false},
      {"S0 = 0, estimated: on with s = 0", 0.0, 1.0, 0.0, true, 5.0, false, true},
      {"before TCL", 3000.0, 1.0, 10.0, true, 5.0, false, false},
      {"from TCL on", 3000.0, 1.0, 10.0, true, 10.0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    light_reset();
    radclm(c.s0, c.cln, c.tcl, c.est);
    double ra, dec, dra[4], ddec[4];
    radec(x, xo, c.t, 1, ra, dec, dra, ddec);
    if (c.displaced) {
      // The position shrinks by s / r^k towards the Sun.
      const double f = 1.0 - c.s0 / kAu / std::pow(r, c.cln + 1.0);
      const double xf[3] = {f * x[0], f * x[1], f * x[2]};
      double raf, decf;
      light_reset();
      radec(xf, xo, c.t, 0, raf, decf, nullptr, nullptr);
      // Exact equality holds only if radec scales x by this same f with the same arithmetic.
      EXPECT_EQ(ra, raf);
      EXPECT_EQ(dec, decf);
      EXPECT_NE(ra, ra0);
    } else {
      EXPECT_EQ(ra, ra0);
      EXPECT_EQ(dec, dec0);
    }
    if (c.fourth) {
      // Chain rule: dx/dS0 = -x / (AU r^(CLN+1)), dotted with the RA partials at the unshifted
      // position. It is checked only when there is no shift, because dra0 was taken at x.
      const double want = -(x[0] * dra0[0] + x[1] * dra0[1] + x[2] * dra0[2]) /
                          (kAu * std::pow(r, c.cln + 1.0));
      if (!c.displaced) {
        EXPECT_NEAR(dra[3], want, 1e-15 * std::fabs(want)) << "rad/km";
      }
      EXPECT_NE(dra[3], 0.0);
      EXPECT_NE(ddec[3], 0.0);
    } else {
      EXPECT_EQ(dra[3], 0.0);
      EXPECT_EQ(ddec[3], 0.0);
    }
  }
}

TEST_F(Observables, RadialModelReadBackAndCorrection) {
  double s0 = -1, cln = -1, tcl = -1;
  radgcp(s0, cln, tcl);
  EXPECT_EQ(s0, 0.0);
  // With a zero offset, radgcp writes only S0 and leaves the other two outputs as they were.
  EXPECT_EQ(cln, -1.0) << "untouched while the offset is 0";
  EXPECT_EQ(tcl, -1.0);

  radclm(1500.0, 2.0, 42.0, true);
  radgcp(s0, cln, tcl);
  EXPECT_NEAR(s0, 1500.0, 1e-12);
  EXPECT_EQ(cln, 2.0);
  EXPECT_EQ(tcl, 42.0);

  double s0_new = 0;
  // The correction adds to the current offset: 1500 - 250.5 = 1249.5 km.
  radclu(-250.5, s0_new);
  EXPECT_NEAR(s0_new, 1249.5, 1e-10) << "km";
  radgcp(s0, cln, tcl);
  EXPECT_NEAR(s0, 1249.5, 1e-10) << "km";

  // Switching the model off keeps CLN and TCL but zeroes the offset.
  radclm(0.0, 9.0, 9.0, false);
  s0 = -1;
  radgcp(s0, cln, tcl);
  EXPECT_EQ(s0, 0.0);
  // The active flag follows the offset and estimate settings, not the CLN and TCL values that are
  // kept.
  EXPECT_FALSE(light_state().radial_active);
}

}  // namespace
