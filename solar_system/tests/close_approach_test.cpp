// Close-approach search: a synthetic fly-by, of a planet and of a small body,
// found by the search and refined by golden section, against a brute-force
// minimum of the distance sampled through intint over an integration without
// the search; forward and backward; an Io fly-by with the satellites apart;
// no candidate outside the sphere or when the start is already past the
// minimum; the Moon watched with the Earth-Moon barycentre; derivs_ca with an
// empty queue.
#include "close_approach.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <vector>

#include "circular_galsat.hpp"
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

// Body index of the fly-by: kPlanet, or kSmallBody with planet 4 far away,
// or kJupiter: the Jupiter system placed so that Io passes the object.
int g_flyer = kPlanet;
constexpr int kJupiter = 5;
constexpr int kIo = 11;
constexpr double kIoMiss = 0.0005;  // au: Io passes this far out of the plane
// Weights of the satellites in the Jupiter-system barycentre (derivs_ini).
double g_gal_w[4] = {};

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

// Jupiter-centred satellite positions (au) at t days from the epoch.
void satellites(double t, double rho[4][3]) {
  for (int j = 0; j < 4; ++j) galtest::circular_position(j, t, rho[j]);
}

// Heliocentric position and velocity (au, au/day) of the Jupiter-system
// barycentre: it passes the object's orbit where the planet of the planet
// fly-by does, shifted so that Io stands kIoMiss above the orbit at kTca,
// and nearly keeps pace with the object (0.012 au/day apart), so that Io's
// own motion, 0.01 au/day, rules the range rate.
constexpr double kJupiterVel[3] = {0.005, 0.012, 0.0};  // au/day, heliocentric
void jupiter_helio(double t, double r[3], double v[3]) {
  planet_helio(kTca, r, v);
  for (int i = 0; i < 3; ++i) {
    r[i] += kJupiterVel[i] * (t - kTca);
    v[i] = kJupiterVel[i];
  }
  double rho[4][3];
  satellites(kTca, rho);
  for (int i = 0; i < 3; ++i) {
    double shift = -rho[0][i];
    for (int j = 0; j < 4; ++j) shift += g_gal_w[j] * rho[j][i];
    r[i] += shift;
  }
  r[2] += kIoMiss - kMiss;
}

// Heliocentric position (au) of Io and of Jupiter alone.
void io_helio(double t, double io[3], double jup[3]) {
  double r[3], v[3], rho[4][3];
  jupiter_helio(t, r, v);
  satellites(t, rho);
  for (int i = 0; i < 3; ++i) {
    jup[i] = r[i];
    for (int j = 0; j < 4; ++j) jup[i] -= g_gal_w[j] * rho[j][i];
    io[i] = jup[i] + rho[0][i];
  }
}

// Heliocentric position (au) of body b = 1..10, the Moon geocentric.
void body_helio(int b, double t, double r[3], double v[3]) {
  for (int i = 0; i < 3; ++i) r[i] = v[i] = 0;
  if (b == g_flyer && b == kJupiter) {
    jupiter_helio(t, r, v);
  } else if (b == g_flyer) {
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

double distance(const double y[6], const double r[3]) {
  const double d[3] = {y[0] - r[0], y[1] - r[1], y[2] - r[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

double planet_distance(double t, const double y[6]) {
  double r[3], v[3];
  planet_helio(t, r, v);
  return distance(y, r);
}

double io_distance(double t, const double y[6]) {
  double io[3], jup[3];
  io_helio(t, io, jup);
  return distance(y, io);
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
    gst_reset();
    g_flyer = kPlanet;
  }

  // Every module back to its start with the fly-by of body `flyer`.
  void start(int flyer) {
    proptest::reset_all();
    close_approach_reset();
    g_flyer = flyer;
    set_planetary_source({flyby_pstatb, flyby_pecon, flyby_pstath, nullptr});
    if (flyer == kJupiter) {
      // Satellites apart, on circular orbits; the masses made small so that
      // the orbit stays the circle of the other fly-bys.
      galtest::load_circular(gal_dir_, kEpoch);
      force_settings().jgsep = true;
      force_settings().pl_mass[kJupiter - 1] = 1e-14;
      for (double& m : force_settings().gs_mass) m = 1e-16;
      // Weights of the satellite masses the force model takes (km^3/s^2).
      const double gm[5] = {126686534.0, 5959.91, 3202.74, 9887.83, 7179.29};
      const double total = gm[0] + gm[1] + gm[2] + gm[3] + gm[4];
      for (int j = 0; j < 4; ++j) g_gal_w[j] = gm[j + 1] / total;
    }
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
    if (g_flyer == kJupiter) {
      st.climgs = {l, 0.0001, 0.0001, 0.0001};
    } else if (g_flyer == kSmallBody) {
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
  using DistanceAt = std::function<double(double, const double*)>;
  static Min brute_force(double tmax, double out_end[6], const DistanceAt& dist = planet_distance) {
    double y0[6];
    start_state(y0);
    intini(0, tmax, kEpoch, std::span<const double>(y0, 6), 1, false, false, false);
    Min best;
    double t_last = 0, t = 0, st[6];
    int found = 0;
    auto at = [&](double tt) {
      double y[6];
      intint(tt, 1, y);
      return dist(tt, y);
    };
    while (t < tmax) {
      intgrt(tmax, true, t, st, found);
      const int n = 400;
      // The step start was the last sample of the step before.
      Min step;
      for (int k = t_last == 0 ? 0 : 1; k <= n; ++k) {
        const double tt = t_last + (t - t_last) * k / n;
        const double d = at(tt);
        if (d < step.d) step = {tt, d};
      }
      // Finer samples around the step's best, within the step.
      double h = (t - t_last) / n;
      for (int pass = 0; pass < 4; ++pass) {
        const double mid = step.t;
        for (int k = -20; k <= 20; ++k) {
          const double tt = std::clamp(mid + h * k / 20, t_last, t);
          const double d = at(tt);
          if (d < step.d) step = {tt, d};
        }
        h /= 20;
      }
      if (step.d < best.d) best = step;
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

  // Every refined approach of a search from t0 towards t1, the queue
  // drained after each step that reports candidates.
  struct Approach {
    int b = 0;
    double t = 0, d = 0;
  };
  static std::vector<Approach> search_all(double t0, double t1, const double y0[6]) {
    intini(t0, t1, kEpoch, std::span<const double>(y0, 6), 1, false, false, true);
    std::vector<Approach> all;
    double t = t0, st[6];
    while ((t1 - t) * (t1 - t0) > 0) {
      int found = 0;
      intgrt(t1, false, t, st, found);
      for (int k = 0; k < found; ++k) {
        Approach a;
        derivs_ca(a.b, a.t, a.d);
        EXPECT_NE(a.b, 0);
        all.push_back(a);
      }
    }
    return all;
  }

  testsupport::ScratchDir dir_;
  testsupport::TempDir gal_dir_;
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

// Io turns round Jupiter in 1.8 days: the range rate to it needs the
// satellites' velocities of every search, not those of the search where the
// object entered Jupiter's sphere.
TEST_F(CloseApproach, IoFlybyAgreesWithBruteForceMinimum) {
  start(kJupiter);
  set_limit(0.002);
  double y_end[6];
  const Min ref = brute_force(40.0, y_end, io_distance);
  ASSERT_LT(ref.d, 0.002);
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
    int io_count = 0;
    for (const Approach& a : search_all(k.t0, k.t1, k.y)) {
      if (a.b != kIo) continue;
      ++io_count;
      EXPECT_NEAR(a.t, ref.t, 1e-5) << "days";
      EXPECT_NEAR(a.d, ref.d, 1e-9) << "au";
    }
    EXPECT_EQ(io_count, 1);
  }
}

// With the Earth-Moon barycentre integrated the Moon is watched only while
// the barycentre is inside its sphere; with the Earth and Moon apart it is
// always watched and its velocity is asked for only inside.
TEST_F(CloseApproach, MoonIsWatchedWhileTheEarthIsInsideItsSphere) {
  constexpr int kEarth = 3, kMoon = 10;
  for (bool emsep : {false, true}) {
    SCOPED_TRACE(emsep ? "Earth and Moon apart" : "barycentre");
    start(kEarth);
    force_settings().emsep = emsep;
    IntparState st;
    st.climp[kEarth - 1] = 0.1;
    derivs_calim(st.climp, st.climgs, st.climsb);
    const double limit = close_approach_limits().limit[kEarth];
    double y0[6];
    start_state(y0);
    intini(0, 40.0, kEpoch, std::span<const double>(y0, 6), 1, false, false, true);
    double t = 0, out[6];
    int inside_steps = 0, outside_after = 0;
    bool was_inside = false;
    while (t < 40.0) {
      int found = 0;
      intgrt(40.0, true, t, out, found);
      for (int k = 0; k < found; ++k) {
        int b = 0;
        double tc = 0, dc = 0;
        derivs_ca(b, tc, dc);
      }
      const DerivsState& d = derivs_state();
      // The Earth is the barycentre, or apart from it by the geocentric Moon.
      double y[6], r[3], v[3];
      intint(t, 1, y);
      planet_helio(t, r, v);
      if (emsep) r[1] -= 0.00257 / constants_mod().emrat1;
      const bool inside = distance(y, r) <= limit;
      SCOPED_TRACE(t);
      if (inside) {
        ++inside_steps;
        EXPECT_EQ(d.ca_body[9], kMoon);
        EXPECT_EQ(d.codes[kMoon], 2) << "Moon's velocity asked for";
      } else if (was_inside) {
        ++outside_after;
        EXPECT_EQ(d.ca_body[9], emsep ? kMoon : -1);
        EXPECT_EQ(d.codes[kMoon], emsep ? 1 : 0);
        EXPECT_EQ(d.codes[kEarth], 1) << "position only again";
      } else {
        EXPECT_EQ(d.ca_body[9], emsep ? kMoon : -1);
      }
      was_inside = was_inside || inside;
    }
    EXPECT_GT(inside_steps, 1);
    EXPECT_GT(outside_after, 1);
  }
}

TEST_F(CloseApproach, EmptyQueueGivesBodyZero) {
  int b = -1;
  double t = 1, d = 1;
  derivs_ca(b, t, d);
  EXPECT_EQ(b, 0);
}

}  // namespace
