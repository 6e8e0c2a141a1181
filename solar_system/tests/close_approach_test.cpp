// Close-approach search: a synthetic fly-by, of a planet and of a small body,
// found by the search and refined by golden section, against a brute-force
// minimum of the distance sampled through intint over an integration without
// the search; forward and backward; no candidate outside the sphere or when
// the start is already past the minimum; derivs_ca with an empty queue.
#include "close_approach.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "constants_mod.hpp"
#include "fake_ephemeris.hpp"
#include "force_model_settings.hpp"
#include "propagation_support.hpp"

namespace {

constexpr double kEpoch = 2451545.0;
constexpr double kGauss = 0.01720209895;
constexpr double kTca = 20.0;     // days: the planet passes the circular orbit then
constexpr double kMiss = 0.01;    // au: out of the orbital plane by this much
constexpr int kPlanet = 4;
constexpr int kSmallBody = 15;    // body 1 of the small-body file
constexpr int kFarPlanet = 9;     // its sphere holds the object throughout (small-body fly-by)

// Body index of the fly-by: kPlanet, or kSmallBody with planet 4 far away.
int g_flyer = kPlanet;

// The Sun drifts through the barycentric frame so that a range rate which
// mixes barycentric and heliocentric velocities is caught.
constexpr double kSunVel[3] = {0.03, -0.02, 0.01};  // au/day, faster than the fly-by
constexpr double kPlanetVel[3] = {0.01, 0.0, 0.0};   // au/day, heliocentric

// Heliocentric position and velocity (au, au/day) of the moving planet.
void planet_helio(double t, double r[3], double v[3]) {
  const double th = kGauss * kTca;
  const double c[3] = {std::cos(th), std::sin(th), kMiss};
  for (int i = 0; i < 3; ++i) {
    r[i] = c[i] + kPlanetVel[i] * (t - kTca);
    v[i] = kPlanetVel[i];
  }
}

// Heliocentric position (au) of body b = 1..10, the Moon geocentric.
void body_helio(int b, double t, double r[3], double v[3]) {
  for (int i = 0; i < 3; ++i) r[i] = v[i] = 0;
  if (b == g_flyer) {
    planet_helio(t, r, v);
  } else if (b == 10) {
    r[1] = 0.00257;
  } else {
    r[0] = 100.0 + b;
  }
}

double days(double t1, double t2) { return (t1 + t2) - kEpoch; }

void flyby_pstatb(double t1, double t2, const int codes[11], double states[11][6]) {
  const double au = constants_mod().au, kms = constants_mod().kms_per_auday;
  const double t = days(t1, t2);
  double sun[3];
  for (int i = 0; i < 3; ++i) sun[i] = kSunVel[i] * t;
  for (int b = 0; b <= 10; ++b) {
    if (codes[b] <= 0) continue;
    double r[3] = {0, 0, 0}, v[3] = {0, 0, 0};
    if (b > 0) body_helio(b, t, r, v);
    const bool bary = b != 10;
    // Code 1 asks for the position only: the velocity half stays as it was.
    for (int i = 0; i < 3; ++i) {
      states[b][i] = (r[i] + (bary ? sun[i] : 0)) * au;
      if (codes[b] >= 2) states[b][3 + i] = (v[i] + (bary ? kSunVel[i] : 0)) * kms;
    }
  }
}

void flyby_pstath(double t1, double t2, const int codes[10], double states[10][6]) {
  const double au = constants_mod().au, kms = constants_mod().kms_per_auday;
  const double t = days(t1, t2);
  for (int s = 0; s < 10; ++s) {
    if (codes[s] <= 0) continue;
    double r[3], v[3];
    body_helio(s + 1, t, r, v);
    for (int i = 0; i < 3; ++i) {
      states[s][i] = r[i] * au;
      states[s][3 + i] = v[i] * kms;
    }
  }
}

double flyby_pecon(std::string_view name) {
  if (name == "GM4") return 1e-10;
  if (name == "BETA" || name == "GAMMA") return 1.0;
  return 0.0;
}

// Circular heliocentric orbit of 1 au in the xy plane, at angle 0 at t = 0.
void start_state(double y[6]) {
  y[0] = 1;
  y[1] = y[2] = 0;
  y[3] = 0;
  y[4] = kGauss;
  y[5] = 0;
}

double planet_distance(double t, const double y[6]) {
  double r[3], v[3];
  planet_helio(t, r, v);
  const double d[3] = {y[0] - r[0], y[1] - r[1], y[2] - r[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Small-body file whose body 1 moves as planet_helio: two Chebyshev
// coefficients per component (a straight line) in records of 8 days from 16
// days before the epoch; km, heliocentric.
void write_flyby_sbeph(const std::string& path) {
  testsupport::FakeSb f;
  f.names = {"Flyby"};
  f.gm = {1e-10 / constants_mod().gm_km_to_au};  // km^3/s^2: 1e-10 au^3/day^2
  f.radius = {1.0};
  f.ptr = {3};
  f.ncf = {2};
  f.nsets = {1};
  f.start = kEpoch - 16.0;
  f.span = 8.0;
  f.nrec = 10;
  f.coef = [span = f.span, start = f.start](int rec, int, int i, int c) {
    const double au = constants_mod().au;
    const double mid = (start - kEpoch) + (rec - 0.5) * span;  // days from the epoch
    double r[3], v[3];
    planet_helio(mid, r, v);
    return c == 0 ? r[i] * au : v[i] * au * span / 2;
  };
  testsupport::write_fake_sbeph(path, f);
}

class CloseApproach : public ::testing::Test {
 protected:
  void SetUp() override { start(kPlanet); }
  void TearDown() override {
    proptest::reset_all();
    close_approach_reset();
    g_flyer = kPlanet;
  }

  // Every module back to its start with the fly-by of body `flyer`.
  void start(int flyer) {
    proptest::reset_all();
    close_approach_reset();
    g_flyer = flyer;
    set_planetary_source({flyby_pstatb, flyby_pecon, flyby_pstath, nullptr});
    if (flyer == kSmallBody) {
      const std::string path = dir_.file("flyby.zqh");
      write_flyby_sbeph(path);
      std::string id;
      double equinox = 0, first = 0, last = 0;
      int n = 0;
      sbopen(path, id, equinox, first, last, n);
      ASSERT_EQ(n, 1);
      force_settings().sb_flags[0] = 1;
    }
  }

  // Limit of the fly-by's sphere (au). With a small body the far planet's
  // sphere holds the object all the time, so that the Sun's velocity is in
  // the body states while the small body is watched; the others keep their
  // defaults.
  static void set_limit(double l) {
    IntparState st;
    if (g_flyer == kSmallBody) {
      st.climsb[0] = l;
      st.climp[kFarPlanet - 1] = 1000.0;
    } else {
      st.climp[kPlanet - 1] = l;
    }
    derivs_calim(st.climp, st.climgs, st.climsb);
  }

  // Brute force: the smallest planet distance over [0, tmax] sampled
  // through intint inside every step of an integration without the search.
  struct Min {
    double t = 0, d = 1e99;
  };
  static Min brute_force(double tmax, double out_end[6]) {
    double y0[6];
    start_state(y0);
    intini(0, tmax, kEpoch, std::span<const double>(y0, 6), 1, false, false, false);
    Min best;
    double t_last = 0, t = 0, st[6];
    int found = 0;
    while (t < tmax) {
      intgrt(tmax, true, t, st, found);
      const int n = 400;
      // The step start was the last sample of the step before.
      for (int k = t_last == 0 ? 0 : 1; k <= n; ++k) {
        const double tt = t_last + (t - t_last) * k / n;
        double y[6];
        intint(tt, 1, y);
        const double d = planet_distance(tt, y);
        if (d < best.d) best = {tt, d};
      }
      t_last = t;
    }
    intint(tmax, 1, std::span<double>(out_end, 6));
    return best;
  }

  // Runs the search from t0 towards t1; returns the refined approaches.
  struct Found {
    int count = 0;
    int b = 0;
    double t = 0, d = 0;
  };
  static Found search(double t0, double t1, const double y0[6]) {
    intini(t0, t1, kEpoch, std::span<const double>(y0, 6), 1, false, false, true);
    Found f;
    double t = t0, st[6];
    while ((t1 - t) * (t1 - t0) > 0) {
      int found = 0;
      intgrt(t1, false, t, st, found);
      if (found == 0) continue;
      EXPECT_EQ(found, 1);
      int b = 0;
      double tc = 0, dc = 0;
      derivs_ca(b, tc, dc);
      ++f.count;
      f.b = b;
      f.t = tc;
      f.d = dc;
      derivs_ca(b, tc, dc);  // queue now empty
      EXPECT_EQ(b, 0);
    }
    return f;
  }

  testsupport::ScratchDir dir_;
};

TEST_F(CloseApproach, FlybyAgreesWithBruteForceMinimumBothWays) {
  // A small body's velocity is heliocentric already: the Sun's velocity,
  // which is faster than the fly-by, must not be taken off it.
  struct Flyer {
    const char* name;
    int body;
  } flyers[] = {{"planet", kPlanet}, {"small body", kSmallBody}};
  for (const Flyer& fl : flyers) {
    SCOPED_TRACE(fl.name);
    start(fl.body);
    set_limit(0.1);
    double y_end[6];
    const Min ref = brute_force(40.0, y_end);
    ASSERT_LT(ref.d, 0.02);
    ASSERT_GT(ref.t, 15.0);
    ASSERT_LT(ref.t, 25.0);

    double y0[6];
    start_state(y0);
    struct Case {
      const char* name;
      double t0, t1;
      const double* y;
    } cases[] = {{"forward", 0.0, 40.0, y0}, {"backward", 40.0, 0.0, y_end}};
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      const Found f = search(k.t0, k.t1, k.y);
      ASSERT_EQ(f.count, 1);
      EXPECT_EQ(f.b, fl.body);
      // Sampling every 1/400 of a step bounds the brute-force time; the
      // distance is flat at the minimum, so it agrees far more closely.
      EXPECT_NEAR(f.t, ref.t, 2e-3);
      EXPECT_NEAR(f.d, ref.d, 1e-9);
      EXPECT_LE(f.d, ref.d + 1e-12);
    }
  }
}

TEST_F(CloseApproach, NoCandidateOutsideTheSphereOrPastTheMinimum) {
  struct Case {
    const char* name;
    double limit;  // au
    double t0, t1;
  } cases[] = {
      {"sphere smaller than the miss distance", 0.005, 0.0, 40.0},
      {"start inside the sphere while receding", 0.5, 25.0, 40.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    set_limit(k.limit);
    double y0[6];
    if (k.t0 == 0) {
      start_state(y0);
    } else {
      double ys[6];
      start_state(ys);
      intini(0, k.t0, kEpoch, std::span<const double>(ys, 6), 1, false, false, false);
      double t = 0, st[6];
      int found = 0;
      intgrt(k.t0, false, t, st, found);
      intint(k.t0, 1, std::span<double>(y0, 6));
    }
    EXPECT_EQ(search(k.t0, k.t1, y0).count, 0);
  }
}

TEST_F(CloseApproach, EmptyQueueGivesBodyZero) {
  int b = -1;
  double t = 1, d = 1;
  derivs_ca(b, t, d);
  EXPECT_EQ(b, 0);
}

}  // namespace
