// Tests of the radar observables: delay and Doppler of a synthetic target
// against a round-trip light-time solution written here (stations placed by
// stn_pos on a synthetic ephemeris), their partials against central
// differences, the leg delay of ltcorr and the aborts of a Sun-grazing path.
#include "radar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>

#include "child_process.hpp"
#include "constants.hpp"
#include "constants_mod.hpp"
#include "earth_frame.hpp"
#include "eop.hpp"
#include "errmsg.hpp"
#include "observables.hpp"
#include "planetary_source.hpp"
#include "station.hpp"
#include "temp_files.hpp"
#include "time_scales.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

constexpr double kT0 = 2451545.0;           // base epoch, JED
constexpr double kAu = 149597870.691;       // km
constexpr double kClightKms = 299792.458;   // km/s
constexpr double kC = 173.1446326846569;    // au/day
constexpr double kFreq = 8560.0e6;          // Hz, X band

double g_gamma = -1.0;  // PPN gamma of the test ephemeris; -1 switches the relativistic delay off

// Synthetic ephemeris: the Sun drifts slowly from the barycentre; the
// Earth-Moon barycentre (the Earth: no Moon) circles the Sun at 1 au in the
// ecliptic; Jupiter and Saturn stand still far away.
constexpr double kSun0[3] = {500000.0, -300000.0, 100000.0};  // km
constexpr double kSunV[3] = {0.010, 0.012, -0.003};           // km/s
constexpr double kYear = 365.25;                              // days
void sun_at(double days, double pv[6]) {
  for (int i = 0; i < 3; ++i) {
    pv[i] = kSun0[i] + kSunV[i] * days * 86400.0;
    pv[3 + i] = kSunV[i];
  }
}
void synth_pstatb(double t1, double t2, const int codes[11], double states[11][6]) {
  const double days = (t1 - (kT0 - t2));
  double sun[6];
  sun_at(days, sun);
  const double w = kTwoPi / kYear, a = w * days;
  const double ce = std::cos(kObliquityJ2000), se = std::sin(kObliquityJ2000);
  for (int slot = 0; slot < 11; ++slot) {
    if (codes[slot] <= 0) continue;
    double pv[6] = {0, 0, 0, 0, 0, 0};
    if (slot == 0) {
      for (int i = 0; i < 6; ++i) pv[i] = sun[i];
    } else if (slot == 3) {
      const double v = kAu * w / 86400.0;  // km/s
      const double e[6] = {kAu * std::cos(a), kAu * std::sin(a) * ce, kAu * std::sin(a) * se,
                           -v * std::sin(a), v * std::cos(a) * ce, v * std::cos(a) * se};
      for (int i = 0; i < 6; ++i) pv[i] = sun[i] + e[i];
    } else if (slot == 5 || slot == 6) {
      pv[0] = slot == 5 ? 5.2 * kAu : -9.5 * kAu;
    }
    for (int i = 0; i < 6; ++i) states[slot][i] = pv[i];
  }
}
double synth_pecon(std::string_view name) {
  if (name == "AU") return kAu;
  if (name == "CLIGHT") return kClightKms;
  if (name == "GAMMA") return g_gamma;
  if (name == "EMRAT") return 81.30056;
  if (name == "PESTRT") return 2451000.5;
  if (name == "PESTOP") return 2460000.5;
  return 0;
}

// Target: heliocentric straight-line motion x0 + v (t - tref).
struct Target {
  double x0[3] = {}, v[3] = {}, tref = 0;
};
Target g_target;
void target_at(double t, double x[6]) {
  for (int i = 0; i < 3; ++i) {
    x[i] = g_target.x0[i] + g_target.v[i] * (t - g_target.tref);
    x[3 + i] = g_target.v[i];
  }
}

// Stations, Earth-fixed, au.
constexpr double kGoldstone[3] = {-2353.6 / kAu, -4641.3 / kAu, 3676.7 / kAu};
constexpr double kArecibo[3] = {2390.4 / kAu, -5564.8 / kAu, 1994.7 / kAu};

std::string eop_fixture() {
  std::ostringstream out;
  out.precision(17);
  out << "EOPLBL = 'radar test'\nEOPUT1 = 'UT1R'\nEOP=\n";
  for (int d = 0; d <= 10; ++d)
    out << 58000 + d << " 50 30 " << 37.0 - (0.2 - 0.001 * d) << " 37 -50 -5\n";
  return out.str();
}

struct StationAt {
  double t_et = 0, etut = 0, ssb[6] = {}, earth[6] = {}, helio[3] = {};
  int status = -99;
};
StationAt station_utc(double t_utc, const double coords[3]) {
  StationAt s;
  stn_pos(t_utc, coords, true, true, true, s.t_et, s.etut, s.ssb, s.earth, s.helio, s.status);
  return s;
}
StationAt station_et(double t_et, double etut_guess, const double coords[3]) {
  StationAt s;
  s.t_et = t_et;
  stn_pos(t_et - etut_guess / 86400.0, coords, true, true, false, s.t_et, s.etut, s.ssb, s.earth,
          s.helio, s.status);
  return s;
}

double dist(const double a[3], const double b[3]) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

void target_ssb(double t, double out[3]) {
  double x[6], sun[6];
  target_at(t, x);
  sun_at(t, sun);
  for (int i = 0; i < 3; ++i) out[i] = x[i] + sun[i] / kAu;
}

// Round-trip light time of a centre reflection, solved here by fixed-point
// iteration to convergence: reception at ET t_r at the receiver, reflection
// tau_d earlier, transmission tau_u before that. The legs are iterated as
// light times, not as absolute dates, to keep their full precision.
struct RoundTrip {
  double tau_d = 0, tau_u = 0, etut_t = 0;
  StationAt trx;
};
RoundTrip round_trip(double t_r, const double rec_ssb[3], double etut_r, const double trx[3]) {
  RoundTrip rt;
  double xb[3];
  for (int i = 0; i < 100; ++i) {
    target_ssb(t_r - rt.tau_d, xb);
    rt.tau_d = dist(xb, rec_ssb) / kC;
  }
  target_ssb(t_r - rt.tau_d, xb);
  double etut = etut_r;
  for (int i = 0; i < 100; ++i) {
    rt.trx = station_et(t_r - rt.tau_d - rt.tau_u, etut, trx);
    etut = rt.trx.etut;
    rt.tau_u = dist(xb, rt.trx.ssb) / kC;
  }
  rt.trx = station_et(t_r - rt.tau_d - rt.tau_u, etut, trx);
  rt.etut_t = rt.trx.etut;
  return rt;
}

class Radar : public ::testing::Test {
 protected:
  void SetUp() override {
    station_reset();
    eop_reset();
    time_scales_reset();
    earth_frame_reset();
    constants_mod_reset();
    planetary_source_reset();
    varlist_reset();
    units_registry_reset();
    light_reset();
    radar_reset();
    g_gamma = -1.0;
    vldef("ETMFILE:c");
    eop_def();
    set_planetary_source({synth_pstatb, synth_pecon});
    set_dense_state(target_at);
  }
  void TearDown() override {
    light_reset();
    radar_reset();
  }
  void init_stations() {
    ScopedEnv env;
    env.set("EOPFILE", dir_.write("eop.dat", eop_fixture()))
        .set("ETMFILE", dir_.write("etmut.dat", "1972 1 1 42.23\n2017 1 1 69.00\n"));
    int status = -1;
    stn_pos_ini(true, kT0, status);
    ASSERT_EQ(status, 0) << station_state().message;
  }
  TempDir dir_;
};

struct Observed {
  double delay = 0, doppler = 0, ddelay[3] = {}, ddoppler[6] = {};
  double t_b = 0, rho_d = 0;
  int status = -1;
};
// The observation pass's calls for one radar observation received at UTC
// t_utc at the receiver, transmitted from trx.
Observed observe(double t_utc, const double rec[3], const double trx[3], double freq,
                 int surface, double radius_km = 0.0) {
  Observed o;
  rdrini(kT0, radius_km);
  StationAt r = station_utc(t_utc, rec);
  EXPECT_EQ(r.status, 0);
  // The integrator has stepped past the reception time.
  const double t_step = r.t_et + 0.3;
  double x[6];
  target_at(t_step, x);
  int ready = -1;
  rdrdwn(1, r.t_et, t_step, x, r.ssb, r.earth, r.helio, freq, surface, o.t_b, x, o.rho_d, ready,
         o.status);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(o.status, 0) << radar_state().message;
  rdrobs(r.ssb, r.etut, trx, 1, o.delay, o.doppler, o.ddelay, o.ddoppler, o.status);
  return o;
}

struct Geometry {
  const char* name;
  double dx[3];  // target offset from the Earth at tref, au
  double v[3];   // target heliocentric velocity, au/day
  bool bistatic;
};
const Geometry kGeometries[] = {
    {"near-Earth asteroid, monostatic", {0.03, -0.02, 0.01}, {0.004, 0.018, -0.002}, false},
    {"close approach, bistatic", {-0.004, 0.006, 0.002}, {-0.008, 0.012, 0.006}, true},
    {"distant, receding, bistatic", {0.15, 0.1, -0.05}, {0.02, -0.005, 0.004}, true},
};
constexpr double kTutc = 6460.3;  // days from kT0, inside the EOP fixture

void place_target(const Geometry& g) {
  // Earth's heliocentric position at the reception time, from the synthetic ephemeris.
  const int codes[11] = {2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  double st[11][6];
  synth_pstatb(kTutc, kT0, codes, st);
  g_target.tref = kTutc;
  for (int i = 0; i < 3; ++i) {
    g_target.x0[i] = (st[3][i] - st[0][i]) / kAu + g.dx[i];
    g_target.v[i] = g.v[i];
  }
}

TEST_F(Radar, DelayAndDopplerMatchRoundTripLightTime) {
  init_stations();
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.name);
    place_target(g);
    const double* trx = g.bistatic ? kArecibo : kGoldstone;
    // A high frequency makes the corona term negligible; gamma = -1 has no
    // relativistic delay: the round trip is purely geometric.
    const double freq = 1.0e15;
    Observed o = observe(kTutc, kGoldstone, trx, freq, 0);
    ASSERT_EQ(o.status, 0) << radar_state().message;

    StationAt r = station_utc(kTutc, kGoldstone);
    RoundTrip rt = round_trip(r.t_et, r.ssb, r.etut, trx);
    const double delay_ref = (rt.tau_d + rt.tau_u) * 86400.0 + (rt.etut_t - r.etut);
    EXPECT_NEAR(r.t_et - o.t_b, rt.tau_d, 1e-12) << "down-leg light time, days";
    EXPECT_NEAR(o.delay, delay_ref, 1e-9) << "round-trip delay, s";

    // Doppler: the rate of the round trip in coordinate time, and the
    // station clocks' rates 1 - v^2 / 2c^2 - GM / rc^2.
    const double h = 1e-4;  // days
    auto tau_at = [&](double t_r) {
      StationAt rr = station_et(t_r, r.etut, kGoldstone);
      RoundTrip x = round_trip(t_r, rr.ssb, rr.etut, trx);
      return x.tau_d + x.tau_u;
    };
    const double tp = r.t_et + h, tm = r.t_et - h;
    const double rate = (tau_at(tp) - tau_at(tm)) / (tp - tm);
    auto clock = [](const StationAt& s) {
      const double v2 = s.ssb[3] * s.ssb[3] + s.ssb[4] * s.ssb[4] + s.ssb[5] * s.ssb[5];
      const double rh = std::sqrt(s.helio[0] * s.helio[0] + s.helio[1] * s.helio[1] +
                                  s.helio[2] * s.helio[2]);
      return 1.0 - v2 / (2 * kC * kC) - kGmSun / (rh * kC * kC);
    };
    const double doppler_ref = freq * ((1.0 - rate) * clock(rt.trx) / clock(r) - 1.0);
    // The formula is complete to second order in v/c: third-order terms (v/c)^3 ~ 2e-12 remain.
    EXPECT_NEAR(o.doppler / freq, doppler_ref / freq, 2e-11) << "Doppler / frequency";
    EXPECT_GT(std::fabs(o.doppler / freq), 1e-6) << "a real shift was measured";
  }
}

TEST_F(Radar, PartialsMatchCentralDifferences) {
  init_stations();
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.name);
    place_target(g);
    const double* trx = g.bistatic ? kArecibo : kGoldstone;
    Observed o = observe(kTutc, kGoldstone, trx, kFreq, 0);
    ASSERT_EQ(o.status, 0);
    // Hold the target's position at the reflection time while its velocity changes.
    const Target base = g_target;
    auto shifted = [&](int k, double d) {
      g_target = base;
      if (k < 3) {
        g_target.x0[k] += d;
      } else {
        g_target.tref = o.t_b;
        for (int i = 0; i < 3; ++i) g_target.x0[i] = base.x0[i] + base.v[i] * (o.t_b - base.tref);
        g_target.v[k - 3] += d;
      }
      radar_reset();
      Observed s = observe(kTutc, kGoldstone, trx, kFreq, 0);
      g_target = base;
      return s;
    };
    for (int k = 0; k < 3; ++k) {
      const double d = 1e-7;  // au
      Observed p = shifted(k, d), m = shifted(k, -d);
      const double ddelay = (p.delay - m.delay) / (2 * d) / 86400.0;  // days per au
      EXPECT_NEAR(o.ddelay[k], ddelay, 2e-4 * std::fabs(ddelay) + 1e-9) << "delay, x" << k;
      const double ddop = (p.doppler - m.doppler) / (2 * d);
      EXPECT_NEAR(o.ddoppler[k], ddop, 2e-3 * std::fabs(ddop) + 1e-3 * kFreq / kC)
          << "Doppler, x" << k;
    }
    for (int k = 3; k < 6; ++k) {
      const double d = 1e-6;  // au/day
      Observed p = shifted(k, d), m = shifted(k, -d);
      const double ddop = (p.doppler - m.doppler) / (2 * d);
      EXPECT_NEAR(o.ddoppler[k], ddop, 2e-3 * std::fabs(ddop)) << "Doppler, v" << k - 3;
    }
  }
}

TEST_F(Radar, SurfaceReflection) {
  init_stations();
  place_target(kGeometries[0]);
  Observed centre = observe(kTutc, kGoldstone, kGoldstone, kFreq, 0, 2.0);
  radar_reset();
  Observed zero = observe(kTutc, kGoldstone, kGoldstone, kFreq, 1, 0.0);
  EXPECT_EQ(zero.delay, centre.delay) << "radius 0 is the centre";
  EXPECT_EQ(zero.doppler, centre.doppler);
  radar_reset();
  Observed surface = observe(kTutc, kGoldstone, kGoldstone, kFreq, 1, 2.0);
  // Both legs are shorter by the radius.
  EXPECT_NEAR(centre.delay - surface.delay, 2 * 2.0 / kClightKms, 1e-3 * 2 * 2.0 / kClightKms)
      << "s";
}

TEST_F(Radar, DownLegAsksForAnotherStep) {
  rdrini(kT0, 0.0);
  g_target = Target{};
  g_target.x0[0] = 1.0;
  g_target.x0[1] = 0.2;
  const double rec[3] = {1.0, 0, 0}, ref[6] = {0, 0, 0, 0, 0.017, 0};
  struct Case {
    const char* name;
    int forward;
    double t_step;
    int ready;
  };
  // Light time from 0.2 au: 0.00116 days before reception at t = 100.
  const Case cases[] = {{"forward, step end before emission", 1, 99.99, 0},
                        {"forward, covered", 1, 100.0, 1},
                        {"backward, step end after emission", 0, 100.0, 0},
                        {"backward, covered", 0, 99.99, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double x[6], t_b = 0, rho = 0;
    target_at(c.t_step, x);
    int ready = -1, status = -1;
    rdrdwn(c.forward, 100.0, c.t_step, x, rec, ref, rec, kFreq, 0, t_b, x, rho, ready, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ready, c.ready);
  }
}

TEST_F(Radar, TransmitterOffTheOrientationTableReturnsTheStationStatus) {
  init_stations();
  // Received just after the first time the Earth-orientation rows serve:
  // the signal left before it.
  double t_utc = 6455.5;
  while (station_utc(t_utc, kGoldstone).status != 0 && t_utc < 6460.0) t_utc += 1e-4;
  ASSERT_LT(t_utc, 6460.0);
  const int codes[11] = {2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  double st[11][6];
  synth_pstatb(t_utc, kT0, codes, st);
  g_target = Target{};
  g_target.tref = t_utc;
  for (int i = 0; i < 3; ++i) g_target.x0[i] = (st[3][i] - st[0][i]) / kAu + 0.2;
  rdrini(kT0, 0.0);
  StationAt r = station_utc(t_utc, kGoldstone);
  ASSERT_EQ(r.status, 0);
  double x[6], t_b = 0, rho = 0;
  target_at(r.t_et + 0.3, x);
  int ready = -1, status = -1;
  rdrdwn(1, r.t_et, r.t_et + 0.3, x, r.ssb, r.earth, r.helio, kFreq, 0, t_b, x, rho, ready, status);
  ASSERT_EQ(status, 0);
  double delay = -1, dop = -1, dd[3], ddop[6];
  rdrobs(r.ssb, r.etut, kGoldstone, 1, delay, dop, dd, ddop, status);
  EXPECT_GT(status, 0) << "stn_pos status";
  EXPECT_LT(status, kRadarNoDownLeg);
  EXPECT_EQ(delay, -1.0) << "untouched";
  EXPECT_EQ(dop, -1.0) << "untouched";
}

TEST_F(Radar, RdrobsNeedsADownLeg) {
  rdrini(kT0, 0.0);
  const double rec[6] = {1, 0, 0, 0, 0, 0}, trx[3] = {0, 0, 0};
  double delay = -1, dop = -1, dd[3], ddop[6];
  int status = 0;
  rdrobs(rec, 64.0, trx, 1, delay, dop, dd, ddop, status);
  EXPECT_EQ(status, kRadarNoDownLeg);
  EXPECT_EQ(delay, -1.0) << "untouched";
}

TEST_F(Radar, NonFiniteTargetIsAFailure) {
  rdrini(kT0, 0.0);
  const double rec[3] = {1.0, 0, 0}, ref[6] = {};
  double x[6] = {std::nan(""), 0, 0, 0, 0, 0}, t_b = 0, rho = 0;
  int ready = -1, status = -1;
  rdrdwn(1, 100.0, 101.0, x, rec, ref, rec, kFreq, 0, t_b, x, rho, ready, status);
  EXPECT_EQ(status, kRadarNotFinite);
  EXPECT_EQ(ready, 1);
}

// ---------------------------------------------------------------------------
// ltcorr

TEST_F(Radar, LegDelay) {
  g_gamma = 1.0;
  const double k = 2.0 * kGmSun / (kC * kC * kC);  // (gamma + 1) GM / c^3, days
  // Earth at 1 au, target at 1.5 au at right angles: the path passes the
  // Sun at 1 x 1.5 / sqrt(3.25) au.
  const double xa[3] = {1.0, 0, 0}, xb[3] = {0, 1.5, 0};
  const double rho = std::sqrt(3.25);
  double d_hi = 0;
  int st = -1;
  ltcorr(xa, 1.0, xb, 1.5, 1.0e15, d_hi, st);
  ASSERT_EQ(st, 0);
  // Far above the plasma frequency only the Shapiro delay remains.
  EXPECT_NEAR(d_hi, k * std::log((2.5 + rho) / (2.5 - rho)), 1e-22) << "days";
  EXPECT_NEAR(d_hi * 86400.0, 2.0e-5, 1e-5) << "tens of microseconds, s";
  // The corona term falls as 1/f^2.
  double d_f = 0, d_2f = 0;
  ltcorr(xa, 1.0, xb, 1.5, kFreq, d_f, st);
  ltcorr(xa, 1.0, xb, 1.5, 2 * kFreq, d_2f, st);
  EXPECT_NEAR((d_f - d_hi) / (d_2f - d_hi), 4.0, 1e-9);
  EXPECT_GT(d_f, d_hi);
}

TEST_F(Radar, LegNearTheSun) {
  g_gamma = 1.0;
  // x_a on the x axis at r_a with 214.94 r_a = 1 exactly; the path leaves at
  // right angles, so it passes the Sun at p = 1 solar radius.
  double ra = 1.0 / 214.94;
  while (214.94 * ra < 1.0) ra = std::nextafter(ra, 1.0);
  while (214.94 * ra > 1.0) ra = std::nextafter(ra, 0.0);
  ASSERT_EQ(214.94 * ra, 1.0);
  struct Case {
    const char* name;
    double ra;
    int status;
  };
  const Case cases[] = {{"p = 1 accepted", ra, 0},
                        {"p just below 1", std::nextafter(ra, 0.0), kLtcorrNearSun}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double xa[3] = {c.ra, 0, 0}, xb[3] = {c.ra, 2.0, 0};
    double delay = -7.0;
    int st = -1;
    ltcorr(xa, c.ra, xb, std::hypot(c.ra, 2.0), kFreq, delay, st);
    EXPECT_EQ(st, c.status);
    if (c.status == 0) {
      EXPECT_TRUE(std::isfinite(delay));
    } else {
      EXPECT_EQ(delay, -7.0) << "not set";
    }
  }
}

TEST_F(Radar, CollinearPathThroughTheSunIsFlagged) {
  // Ends on opposite sides of the Sun on one line: the cosine can round
  // past 1, which must still give status 1 (not a NaN delay with status 0).
  g_gamma = 1.0;
  int flagged = 0, tried = 0, past_one = 0;
  for (int i = 1; i <= 200; ++i) {
    const double u[3] = {0.1 * i, 0.37 + 0.013 * i, -0.21 * std::sqrt(double(i))};
    const double xa[3] = {u[0], u[1], u[2]};
    const double xb[3] = {-1.7 * u[0], -1.7 * u[1], -1.7 * u[2]};
    const double r_a = std::sqrt(xa[0] * xa[0] + xa[1] * xa[1] + xa[2] * xa[2]);
    const double r_b = std::sqrt(xb[0] * xb[0] + xb[1] * xb[1] + xb[2] * xb[2]);
    const double rv[3] = {xb[0] - xa[0], xb[1] - xa[1], xb[2] - xa[2]};
    const double rho = std::sqrt(rv[0] * rv[0] + rv[1] * rv[1] + rv[2] * rv[2]);
    if (-(xa[0] * rv[0] + xa[1] * rv[1] + xa[2] * rv[2]) / (r_a * rho) > 1.0) ++past_one;
    double delay = 0;
    int st = -1;
    ltcorr(xa, r_a, xb, r_b, kFreq, delay, st);
    ++tried;
    if (st == kLtcorrNearSun) ++flagged;
  }
  EXPECT_EQ(flagged, tried);
  EXPECT_GT(past_one, 0) << "no case rounds past 1: the table does not test the clamp";
}

TEST_F(Radar, SunGrazingLegEndsTheRun) {
  {
    auto r = testsupport::run_in_child([] {
      g_gamma = 1.0;
      rdrini(kT0, 0.0);
      // Receiver at 1 au, target behind the Sun: the path passes 5e-4 au from it.
      g_target = Target{};
      g_target.x0[0] = -1.0;
      g_target.x0[1] = 0.001;
      const double rec_h[3] = {1.0, 0, 0}, ref[6] = {};
      double sun[6];
      sun_at(100.0, sun);
      const double rec_b[3] = {1.0 + sun[0] / kAu, sun[1] / kAu, sun[2] / kAu};
      double x[6], t_b = 0, rho = 0;
      target_at(101.0, x);
      int ready = -1, status = -1;
      rdrdwn(1, 100.0, 101.0, x, rec_b, ref, rec_h, kFreq, 0, t_b, x, rho, ready, status);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, " Error in LTCORR in down-leg: 1\n *** ABORT ***  Called by: RDRDWN\n");
  }
}

}  // namespace
