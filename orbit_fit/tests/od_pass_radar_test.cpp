// Tests of the observation pass on radar observations (fit_fixture.hpp):
// delay and Doppler observables of a known orbit, simulated with the radar
// routines against the test's own propagation of the truth, loaded into the
// store beside optical ones; residuals at the true orbit, one data row per
// radar observation, the partials against central differences of the
// residuals, and the warning for an undefined bounce point; and the
// Earth-received time of a satellite observation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fit_fixture.hpp"
#include "matvec_util_mod.hpp"
#include "sri_util.hpp"

namespace {

using namespace fit_test;

constexpr double kEpoch = 2455800.5;  // JED of the elements below (2011 Aug 27.0)
// e, q (au), TP (days from the epoch), node, peri, incl (deg): an orbit
// reaching 0.9 au, near the Earth in the months of the observations.
constexpr double kEl[6] = {0.45, 0.9, -40.0, 150.0, 60.0, 8.0};

// Transmitter frequency, given in Hz so that the solar-corona term of the
// light time (inverse square of the frequency) stays far below a nanosecond
// and the delay partials, which leave it out, describe the whole delay.
constexpr const char* kFreqText = "8560000000.0";
constexpr double kFreq = 8560000000.0;

// One radar observation to load: its time as the store writes it and the
// same time in days from kJedRef.
struct RadarSpec {
  const char* time_string;
  double t_utc;
  char type;    // 'R' delay, 'P' Doppler
  char bounce;  // 'C', 'P' or '?'
  double sigma;
};

// Optical observations around the epoch and radar ones before and after
// them, so that both passes meet radar observations.
const std::vector<RadarSpec> kRadar = {
    {"20110921 060000", 5825.25, 'P', 'C', 0.1},  // Sep 21.25
    {"20110920 120000", 5824.5, 'R', 'C', 1.0},   // Sep 20.5
    {"20110702 000000", 5744.0, 'P', 'C', 0.1},   // Jul 2.0
    {"20110701 000000", 5743.0, 'R', 'C', 1.0},   // Jul 1.0
};

class OdPassRadar : public FitFixture {
 protected:
  // Load the optical observations obs and the radar ones into slot 1, latest
  // first, run od_ini, and put the exact optical values into the fit. The
  // radar observed values are placeholders until put_radar.
  bool load(const std::vector<SimObs>& obs, const std::vector<RadarSpec>& radar) {
    struct Entry {
      double t;
      int optical;  // index into obs, or -1
      int radar;    // index into radar, or -1
    };
    std::vector<Entry> all;
    for (std::size_t k = 0; k < obs.size(); ++k) all.push_back({obs[k].plan.t_utc, int(k), -1});
    for (std::size_t k = 0; k < radar.size(); ++k) all.push_back({radar[k].t_utc, -1, int(k)});
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.t > b.t; });
    obscode_reset();
    obs_set_max_files(1);
    int st = -1;
    obs_ini("", st, 1, kJedRef);
    EXPECT_EQ(st, 0) << obs_message();
    if (st != 0) return false;
    for (const Entry& e : all) {
      if (e.optical >= 0) {
        const SimObs& o = obs[std::size_t(e.optical)];
        int no = 0;
        obs_load(o.plan.reject, 'C', o.plan.code, o.plan.t_utc, no, st, o.ra, o.plan.sigma, o.dec,
                 o.plan.sigma, 1, kJedRef);
      } else {
        const RadarSpec& r = radar[std::size_t(e.radar)];
        obs_put(num_obs(1) + 1, st, 1,
                ObsPut{.reject = ' ', .obs_type = r.type, .obs_code = "253", .field_m = "",
                       .time_string = r.time_string, .field_f = "", .obs_code_trx = "253",
                       .bounce_pt = r.bounce, .observable = "1.0", .freq = kFreqText,
                       .sigma = r.sigma, .sigma_flag = ' '});
      }
      EXPECT_EQ(st, 0) << obs_message();
      if (st != 0) return false;
    }
    double radb = -1;
    testing::internal::CaptureStdout();
    od_ini(true, eph_start_, eph_stop_, kJedRef, false, radb, st);
    ini_out_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, 0) << od_msg();
    if (st != 0) return false;
    const OdState& s = od_state();
    EXPECT_EQ(s.n_fit_obs, int(all.size()));
    if (s.n_fit_obs != int(all.size())) return false;
    std::vector<double> ra(s.ra), dec(s.dec), cd(s.cos_dec), w(s.ra_wgt);
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_NEAR(s.time_ut[i], all[i].t, 1e-8) << "fit order, obs " << i;
      if (all[i].optical < 0) continue;
      const SimObs& o = obs[std::size_t(all[i].optical)];
      ra[i] = o.ra;
      dec[i] = o.dec;
      cd[i] = std::cos(o.dec) * kArcsecPerRad;
      w[i] = cd[i] / s.ra_sig[i];
    }
    OdPut p;
    p.ra = ra;
    p.dec = dec;
    p.cos_dec = cd;
    p.ra_wgt = w;
    od_put(p);
    return true;
  }

  // The delay (s) or Doppler of every radar observation of the fit, from
  // the truth propagated by the test's driver: the down leg solved against
  // its dense output, the up leg and the observable by rdrobs.
  std::vector<double> observables(const double x0[6]) {
    const OdState& s = od_state();
    std::vector<double> out(std::size_t(s.n_fit_obs), 0.0);
    const double c = constants_mod().clight;
    for (int i = 0; i < s.n_fit_obs; ++i) {
      const auto u = std::size_t(i);
      if (s.optical[u]) continue;
      double rec_ssb[6], earth_ssb[6], rec[3], trx[3];
      for (int k = 0; k < 6; ++k) {
        rec_ssb[k] = s.x_rec_ssb(i, k);
        earth_ssb[k] = s.x_earth_ssb(i, k);
      }
      for (int k = 0; k < 3; ++k) {
        rec[k] = s.x_rec(i, k);
        trx[k] = s.trx_coords(i, k);
      }
      Truth truth(kEpoch - kJedRef, x0);
      const double t_r = s.time_et[u];
      double x[6];
      truth.state_at(t_r, x);
      const double tau = std::hypot(x[0] - rec[0], x[1] - rec[1], x[2] - rec[2]) / c;
      // The step in progress now covers the reflection time.
      truth.state_at(t_r - tau, x);
      double t_b = 0, xb[6], rho = 0;
      int ready = 0, st = -1;
      rdrdwn(1, t_r, 9.9e9, x, rec_ssb, earth_ssb, rec, s.freq[u], s.bounce_pt[u] == 'P', t_b,
             xb, rho, ready, st);
      EXPECT_EQ(st, 0) << radar_state().message;
      EXPECT_EQ(ready, 1);
      double delay = 0, doppler = 0, dd[3], df[6];
      rdrobs(rec_ssb, s.et_minus_ut[u], trx, 0, delay, doppler, dd, df, st);
      EXPECT_EQ(st, 0) << radar_state().message;
      out[u] = s.obs_type[u] == 'R' ? delay : doppler;
    }
    return out;
  }

  // The observed radar values := v (optical ones kept).
  static void put_radar(const std::vector<double>& v) {
    const OdState& s = od_state();
    std::vector<double> ra(s.ra);
    for (std::size_t i = 0; i < ra.size(); ++i)
      if (!s.optical[i]) ra[i] = v[i];
    OdPut p;
    p.ra = ra;
    od_put(p);
  }

  // od_pass at elements el; returns its status.
  static int pass(const double el[6], std::vector<double>& sri) {
    const FitParams& fp = fit_params();
    std::vector<double> x(std::size_t(6 * fp.n_col), 0.0);
    const ConstantsMod& cm = constants_mod();
    EXPECT_EQ(cetpv(el, kGm, cm.cos_obliquity, cm.sin_obliquity, true, x.data()), 0);
    sri.assign(std::size_t(fp.n_sri), -1.0);
    int st = -1;
    od_pass(kEpoch, x, 0.05, sri, st);
    return st;
  }

  void true_state(double x0[6]) {
    const ConstantsMod& cm = constants_mod();
    ASSERT_EQ(cetpv(kEl, kGm, cm.cos_obliquity, cm.sin_obliquity, false, x0), 0);
  }
};

TEST_F(OdPassRadar, DelayAndDopplerOfTheTrueOrbitWithRowsAndPartials) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({"TOL= 1e-14, 1e-13, 1e-10"}));
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, clusters({5800.0}, 3, 4.0, {"568", "G96"}));
  ASSERT_TRUE(load(obs, kRadar));
  double x0[6];
  true_state(x0);
  const std::vector<double> truth = observables(x0);
  put_radar(truth);

  std::vector<double> sri;
  ASSERT_EQ(pass(kEl, sri), 0) << od_msg();
  const OdState& s = od_state();
  const FitParams& fp = fit_params();
  int n_radar = 0;
  for (int i = 0; i < s.n_fit_obs; ++i) {
    const auto u = std::size_t(i);
    if (s.optical[u]) {
      EXPECT_LT(std::fabs(s.ra_res[u]), 1e-3) << "arcsec, obs " << i;
      EXPECT_LT(std::fabs(s.dec_res[u]), 1e-3) << "arcsec, obs " << i;
      continue;
    }
    ++n_radar;
    SCOPED_TRACE(std::string("radar obs ") + std::to_string(i) + " type " + s.obs_type[u]);
    // The observables themselves are plausible: a delay near twice the
    // down-leg range over c (the legs differ by the motion during the light
    // time, well under a second here); a Doppler shift below 2 v/c of the
    // frequency for v under 60 km/s.
    if (s.obs_type[u] == 'R') {
      EXPECT_NEAR(truth[u], 2 * s.rho[u] / constants_mod().clight * 86400.0, 1.0) << "s";
      EXPECT_LT(std::fabs(s.ra_res[u]), 0.05) << "microseconds";
    } else {
      EXPECT_NE(truth[u], 0.0);
      EXPECT_LT(std::fabs(truth[u]), kFreq * 4e-4);
      EXPECT_LT(std::fabs(s.ra_res[u]), 1e-6) << "Hz";
    }
    EXPECT_TRUE(std::isfinite(s.rho[u]) && s.rho[u] > 0);
  }
  EXPECT_EQ(n_radar, 4);

  // The data array: two rows per optical observation, one per radar one.
  const int n = fp.n_par;
  std::vector<double> info(std::size_t(n * n), 0.0), rhs(std::size_t(n), 0.0);
  for (int i = 0; i < s.n_fit_obs; ++i) {
    const auto u = std::size_t(i);
    const int nr = s.optical[u] ? 2 : 1;
    const double wr[2] = {s.ra_wgt[u], s.dec_wgt[u]};
    const double res[2] = {s.ra_res[u] / s.ra_sig[u], s.optical[u] ? s.dec_res[u] / s.dec_sig[u] : 0};
    const Matrix* p[2] = {&s.ra_partial, &s.dec_partial};
    for (int r = 0; r < nr; ++r)
      for (int a = 0; a < n; ++a) {
        rhs[std::size_t(a)] += wr[r] * (*p[r])(i, a) * res[r];
        for (int b = 0; b < n; ++b)
          info[std::size_t(a * n + b)] += wr[r] * (*p[r])(i, a) * wr[r] * (*p[r])(i, b);
      }
  }
  for (int a = 0; a < n; ++a) {
    double rz = 0;
    for (int k = 0; k <= a; ++k) rz += sri[vsmat_index(k, a)] * sri[vsmat_index(k, n)];
    EXPECT_NEAR(rz, rhs[std::size_t(a)], 1e-9 * std::fabs(rhs[std::size_t(a)]) + 1e-6) << "R^T z, " << a;
    for (int b = a; b < n; ++b) {
      double rr = 0;
      for (int k = 0; k <= a; ++k) rr += sri[vsmat_index(k, a)] * sri[vsmat_index(k, b)];
      const double want = info[std::size_t(a * n + b)];
      const double scale = std::sqrt(info[std::size_t(a * n + a)] * info[std::size_t(b * n + b)]);
      EXPECT_NEAR(rr, want, 1e-10 * scale) << "R^T R (" << a << ", " << b << ")";
    }
  }

  // Partials against central differences of the residuals: for a delay the
  // residual is in microseconds and the partial in days, so
  // d res / d p = -86400e6 x partial; for a Doppler d res / d p = -partial.
  // A sign error, a wrong column or a wrong scale is off by far more.
  const Matrix partial = s.ra_partial;
  const double h[6] = {1e-6, 1e-6, 1e-4, 1e-6, 1e-6, 1e-6};
  for (int j = 0; j < 6; ++j) {
    SCOPED_TRACE("parameter " + std::to_string(j + 1));
    std::vector<double> res[2];
    for (int side = 0; side < 2; ++side) {
      double e[6];
      for (int k = 0; k < 6; ++k) e[k] = kEl[k];
      const double step = side == 0 ? h[j] : -h[j];
      e[j] += j < 3 ? step : step / kRadPerDeg;  // angle partials per radian
      ASSERT_EQ(pass(e, sri), 0) << od_msg();
      res[side] = s.ra_res;
    }
    // Largest difference quotient of the Doppler observations.
    double max_p = 0;
    for (int i = 0; i < s.n_fit_obs; ++i)
      if (s.obs_type[std::size_t(i)] == 'P')
        max_p = std::max(max_p, std::fabs(res[0][std::size_t(i)] - res[1][std::size_t(i)]) / (2 * h[j]));
    for (int i = 0; i < s.n_fit_obs; ++i) {
      const auto u = std::size_t(i);
      if (s.optical[u]) continue;
      const double fd = (res[0][u] - res[1][u]) / (2 * h[j]);
      // The delay partials leave out the change of the light time with the
      // orbit, a relative effect of order v/c (1e-4); the Doppler partials
      // are first-order in the geometry, good to about one percent.
      if (s.obs_type[u] == 'R') {
        EXPECT_NEAR(-86400e6 * partial(i, j), fd, 5e-4 * std::fabs(fd) + 1e-3)
            << "microseconds per unit, obs " << i;
      } else {
        EXPECT_NEAR(-partial(i, j), fd, 2e-2 * std::fabs(fd) + 1e-2 * max_p) << "Hz per unit, obs " << i;
      }
    }
  }
}

TEST_F(OdPassRadar, UndefinedBouncePointIsReportedOnce) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}));
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, clusters({5800.0}, 3, 4.0, {"568", "G96"}));
  std::vector<RadarSpec> radar = kRadar;
  radar[0].bounce = '?';
  radar[1].bounce = '?';
  ASSERT_TRUE(load(obs, radar));
  double x0[6];
  true_state(x0);
  put_radar(observables(x0));
  std::vector<double> sri;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int st1 = pass(kEl, sri);
  const int st2 = pass(kEl, sri);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(st1, 0) << od_msg();
  ASSERT_EQ(st2, 0) << od_msg();
  const std::string want = "There are radar observations with undefined bounce point: ?";
  std::size_t count = 0;
  for (std::size_t p = out.find(want); p != std::string::npos; p = out.find(want, p + 1)) ++count;
  EXPECT_EQ(count, 1u) << out;
  // Reflected at the centre: the residuals at the true orbit are those of
  // the simulation with bounce point "C".
  const OdState& s = od_state();
  for (int i = 0; i < s.n_fit_obs; ++i) {
    if (s.obs_type[std::size_t(i)] == 'R') {
      EXPECT_LT(std::fabs(s.ra_res[std::size_t(i)]), 0.05) << "microseconds, obs " << i;
    }
  }
}

// A satellite observation: the observer is the Earth's centre plus the
// geocentric position stored with the observation; od_pass solves the time
// at which the light reaches the Earth's centre and keeps it as ert_delay.
TEST_F(OdPassRadar, SatelliteObservationSolvesTheEarthReceivedTime) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({"TOL= 1e-14, 1e-13, 1e-10"}));
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, clusters({5800.0}, 3, 4.0, {"568", "G96"}));
  // A spacecraft 0.01 au from the Earth, observing after the ground stations.
  const double t_sat = 5830.25;
  obscode_reset();
  obs_set_max_files(1);
  int st = -1;
  obs_ini("", st, 1, kJedRef);
  ASSERT_EQ(st, 0) << obs_message();
  int no = 0;
  obs_load(' ', 'S', "S/C", t_sat, no, st, 1.0, 0.5, 0.1, 0.5, 1, kJedRef);
  ASSERT_EQ(st, 0) << obs_message();
  ObservatoryRecord loc;
  loc.code = "S/C";
  loc.system = "SAU";
  loc.x = 0.006, loc.y = -0.007, loc.z = 0.004;
  obs_put_observatory(no, loc, st);
  ASSERT_EQ(st, 0) << obs_message();
  for (const SimObs& o : obs) {
    obs_load(' ', 'C', o.plan.code, o.plan.t_utc, no, st, o.ra, o.plan.sigma, o.dec, o.plan.sigma,
             1, kJedRef);
    ASSERT_EQ(st, 0) << obs_message();
  }
  double radb = -1;
  testing::internal::CaptureStdout();
  od_ini(true, eph_start_, eph_stop_, kJedRef, false, radb, st);
  ini_out_ = testing::internal::GetCapturedStdout();
  ASSERT_EQ(st, 0) << od_msg();
  const OdState& s = od_state();
  ASSERT_EQ(s.n_fit_obs, int(obs.size()) + 1);
  ASSERT_EQ(s.obs_type[0], 'S');
  EXPECT_EQ(s.ert_delay[0], 0.0);

  // The satellite's direction to the truth, light time by fixed point.
  double x0[6];
  true_state(x0);
  const double c = constants_mod().clight;
  const double t_r = s.time_et[0];
  const double rec[3] = {s.x_rec(0, 0), s.x_rec(0, 1), s.x_rec(0, 2)};
  double t_emit = t_r, x[6];
  {
    Truth truth(kEpoch - kJedRef, x0);
    for (int it = 0; it < 20; ++it) {
      truth.state_at(t_emit, x);
      const double next = t_r - std::hypot(x[0] - rec[0], x[1] - rec[1], x[2] - rec[2]) / c;
      const bool done = std::fabs(next - t_emit) < 1e-13;
      t_emit = next;
      if (done) break;
    }
    truth.state_at(t_emit, x);
  }
  const double d[3] = {x[0] - rec[0], x[1] - rec[1], x[2] - rec[2]};
  std::vector<double> ra(s.ra), dec(s.dec);
  ra[0] = std::fmod(std::atan2(d[1], d[0]) + 2 * M_PI, 2 * M_PI);
  dec[0] = std::atan2(d[2], std::hypot(d[0], d[1]));
  for (std::size_t i = 1; i < ra.size(); ++i) {
    ra[i] = obs[i - 1].ra;
    dec[i] = obs[i - 1].dec;
  }
  put_exact(ra, dec);

  std::vector<double> sri;
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ASSERT_EQ(pass(kEl, sri), 0) << od_msg();
    EXPECT_LT(std::fabs(s.ra_res[0]), 1e-3) << "arcsec";
    EXPECT_LT(std::fabs(s.dec_res[0]), 1e-3) << "arcsec";
    // The received time at the Earth's centre satisfies its light-time equation.
    const double ert = s.ert_delay[0];
    double e[6];
    earth(t_r + ert, kJedRef, e);
    const double obj[3] = {s.x_obj(0, 0), s.x_obj(0, 1), s.x_obj(0, 2)};
    const double want = t_emit + std::hypot(obj[0] - e[0], obj[1] - e[1], obj[2] - e[2]) / c - t_r;
    EXPECT_NEAR(ert, want, 1e-10) << "days";
    // The spacecraft stands 0.01 au off: the delay is a sizeable part of that light time.
    EXPECT_GT(std::fabs(ert), 1e-6);
    EXPECT_LT(std::fabs(ert), 0.0101 / c);
  }
}

}  // namespace
