// fit_fixture.hpp - a whole fit set up as the orbit-fit programs set it up,
// on observations simulated from a known orbit by a path of the test's own:
// the orbit propagated with the integrator driver under the run's force
// model, the station from stn_pos, the light time solved by a fixed-point
// iteration on the dense output, right ascension and declination taken from
// the topocentric vector. The observations are loaded into slot 1 of the
// store; then the parameter list, the ephemerides (real DE405 in
// NV_DATA_DIR), od_ini and od_epoch run as in the programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "conic.hpp"
#include "child_process.hpp"
#include "constants_mod.hpp"
#include "earth_frame.hpp"
#include "eop.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "estpar_mod.hpp"
#include "fit_params.hpp"
#include "force_model.hpp"
#include "force_model_settings.hpp"
#include "initial_state.hpp"
#include "integrator.hpp"
#include "kesto.hpp"
#include "obs_mod.hpp"
#include "obscode_mod.hpp"
#include "observables.hpp"
#include "od_converge_mod.hpp"
#include "od_impl.hpp"
#include "od_mod.hpp"
#include "planetary_source.hpp"
#include "radar.hpp"
#include "station.hpp"
#include "time_scales.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace fit_test {

inline const std::string kData = NV_DATA_DIR;
constexpr double kJedRef = 2450000.5;
constexpr double kGm = 0.00029591220828559115;  // au^3/day^2, the fit's Sun
constexpr double kRadPerDeg = 0.017453292519943295;

using testsupport::exists;

// Data files the whole fit needs.
inline bool have_data() {
  for (const char* f : {"/pleph.zqh", "/eop.dat", "/etmut.dat", "/obscode.mpc", "/obscode.kvr"})
    if (!exists(kData + f)) return false;
  return true;
}

#define FIT_NEED_DATA()                                                                 \
  if (!fit_test::have_data())                                                           \
  GTEST_SKIP() << "needs pleph.zqh, eop.dat, etmut.dat, obscode.mpc, obscode.kvr in " \
               << fit_test::kData << " (scripts/make-data.sh)"

// One observation to simulate.
struct ObsPlan {
  double t_utc;          // days from kJedRef
  std::string code;      // observatory code
  double sigma = 0.5;    // arcsec
  char reject = ' ';
};

// One simulated observation.
struct SimObs {
  ObsPlan plan;
  double t_et = 0;       // days from kJedRef
  double t_emit = 0;     // days from kJedRef, ET
  double x_rec[3] = {};  // heliocentric station position, au
  double ra = 0, dec = 0;  // radians, noise free
};

// Propagation of the truth with the integrator driver: states at any time,
// integrating on from the last step when it can and starting again from the
// epoch when the time lies behind it.
class Truth {
 public:
  Truth(double epoch_days, const double state[6]) : t0_(epoch_days) {
    for (int k = 0; k < 6; ++k) x0_[k] = state[k];
  }
  void state_at(double t, double out[6]) {
    const double dir = t >= t0_ ? 1.0 : -1.0;
    bool restart = !active_ || dir != dir_;
    if (!restart) {
      double h = 0;
      intssz(h);
      const double start = t_end_ - dir * std::fabs(h);
      // Behind the last step's start: begin again.
      if ((t - start) * dir < 0) restart = true;
    }
    if (restart) {
      if (active_) intfin();
      intini(t0_, dir * 9.9e9, kJedRef, std::span<const double>(x0_, 6), 1, false, false, false);
      active_ = true;
      dir_ = dir;
      t_end_ = t0_;
      if (t == t0_) {
        for (int k = 0; k < 6; ++k) out[k] = x0_[k];
        return;
      }
    }
    if ((t - t_end_) * dir > 0 || restart) {
      double st[6];
      int found = 0;
      intgrt(t, false, t_end_, st, found);
    }
    intint(t, 1, std::span<double>(out, 6));
  }
  ~Truth() {
    if (active_) intfin();
  }

 private:
  double t0_;
  double x0_[6];
  bool active_ = false;
  double dir_ = 0;
  double t_end_ = 0;
};

// Light time and direction of one observation from the truth.
inline void observe(Truth& truth, SimObs& o) {
  const ObservatoryRecord& rec = obscode_state().table[std::size_t(obscode_index(o.plan.code) - 1)];
  const double coords[3] = {rec.x, rec.y, rec.z};
  double ssb[6], esb[6], etut = 0;
  int st = 0;
  stn_pos(o.plan.t_utc, coords, false, true, true, o.t_et, etut, ssb, esb, o.x_rec, st);
  ASSERT_LE(st, 0) << station_state().message;
  const double c = constants_mod().clight;
  double x[6];
  double te = o.t_et;
  for (int it = 0; it < 20; ++it) {
    truth.state_at(te, x);
    const double r = std::hypot(x[0] - o.x_rec[0], x[1] - o.x_rec[1], x[2] - o.x_rec[2]);
    const double next = o.t_et - r / c;
    const bool done = std::fabs(next - te) < 1e-13;
    te = next;
    if (done) break;
  }
  truth.state_at(te, x);
  o.t_emit = te;
  const double d[3] = {x[0] - o.x_rec[0], x[1] - o.x_rec[1], x[2] - o.x_rec[2]};
  o.ra = std::atan2(d[1], d[0]);
  if (o.ra < 0) o.ra += 2 * M_PI;
  o.dec = std::atan2(d[2], std::hypot(d[0], d[1]));
}

// Right ascension and declination of x (au) from the station of o.
inline void direction(const SimObs& o, const double x[3], double& ra, double& dec) {
  const double d[3] = {x[0] - o.x_rec[0], x[1] - o.x_rec[1], x[2] - o.x_rec[2]};
  ra = std::atan2(d[1], d[0]);
  if (ra < 0) ra += 2 * M_PI;
  dec = std::atan2(d[2], std::hypot(d[0], d[1]));
}

// Every module the fit touches back to its start.
inline void reset_modules() {
  od_reset();
  od_converge_reset();
  obs_reset();
  obscode_reset();
  station_reset();
  eop_reset();
  time_scales_reset();
  earth_frame_reset();
  derivs_reset();
  integrator_reset();
  force_settings_reset();
  fit_params_reset();
  estpar_reset();
  constants_mod_reset();
  planetary_source_reset();
  ephemeris_reset();
  kesto_reset();
  light_reset();
  radar_reset();
  varlist_reset();
  units_registry_reset();
  units_reset();
  errmsg_reset();
}

class FitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_modules();
    setenv("QIRD_DATA", kData.c_str(), 1);
    for (const char* v : {"PEFILE", "SBFILE", "EOPFILE", "ETMFILE", "APR_SRIFILE", "SRIFILE"})
      unsetenv(v);
    // The declarations of the orbit-fit programs.
    vldef("ETMFILE:c");
    icsdef();
    open_eph_def();
    eop_def();
    intpar_def();
    estpar_def();
    od_def();
    od_converge_def();
  }
  void TearDown() override {
    reset_modules();
    unsetenv("QIRD_DATA");
  }

  // Keywords, parameter list, ephemerides, station machinery. Returns false
  // (with a failure recorded) when a step fails.
  bool prepare(const std::vector<std::string>& keywords, bool cartesian = false) {
    for (const auto& k : keywords) {
      EXPECT_EQ(vladd(k), 0) << k;
    }
    int st = -1;
    estpar(st);
    EXPECT_EQ(st, 0) << estpar_msg();
    if (st != 0) return false;
    if (cartesian)
      estpar_set_orbit_names({" X ", " Y ", " Z ", "VX ", "VY ", "VZ "});
    else
      estpar_set_orbit_names({"EC ", "QR ", "TP ", "OM ", "W  ", "IN "});
    const bool quiet = true;
    const double base = kJedRef;
    OpenEphArgs a;
    a.quiet = &quiet;
    a.base_epoch = &base;
    OpenEphLinks links;
    intpar_driver_links(links.intpar);
    testing::internal::CaptureStdout();
    open_eph("", eph_start_, eph_stop_, a, links);
    testing::internal::GetCapturedStdout();
    intdin(0);
    stn_pos_ini(true, kJedRef, st);
    EXPECT_EQ(st, 0) << station_state().message;
    if (st != 0) return false;
    obscode_ini(st);
    EXPECT_EQ(st, 0) << obscode_state().message;
    return st == 0;
  }

  // The noise-free observations of the orbit with cometary elements el at
  // epoch (JED), under the force settings in effect.
  std::vector<SimObs> simulate(const double el[6], double epoch, std::vector<ObsPlan> plans) {
    double x[6];
    EXPECT_EQ(cetpv(el, kGm, constants_mod().cos_obliquity, constants_mod().sin_obliquity, false, x),
              0);
    return simulate_state(x, epoch, std::move(plans));
  }
  std::vector<SimObs> simulate_state(const double x[6], double epoch, std::vector<ObsPlan> plans) {
    // Latest first, as the store keeps them.
    std::sort(plans.begin(), plans.end(),
              [](const ObsPlan& a, const ObsPlan& b) { return a.t_utc > b.t_utc; });
    std::vector<SimObs> out;
    Truth truth(epoch - kJedRef, x);
    for (const ObsPlan& s : plans) {
      SimObs o;
      o.plan = s;
      observe(truth, o);
      out.push_back(o);
    }
    return out;
  }

  // Load the observations (with Gaussian noise of their sigma when rng is
  // given) into slot 1, then od_ini and od_epoch. The fit takes the exact
  // values (the store keeps them only to its text precision).
  bool load_and_init(const std::vector<SimObs>& obs, std::mt19937_64* rng = nullptr,
                     double* epoch = nullptr) {
    std::vector<double> ra, dec;
    noisy(obs, rng, ra, dec);
    obscode_reset();
    for (std::size_t i = 0; i < obs.size(); ++i) {
      int no = 0, st = -1;
      obs_load(obs[i].plan.reject, 'C', obs[i].plan.code, obs[i].plan.t_utc, no, st, ra[i],
               obs[i].plan.sigma, dec[i], obs[i].plan.sigma, 1, kJedRef);
      EXPECT_EQ(st, 0) << obs_message();
      if (st != 0) return false;
    }
    double radb = -1;
    int st = -1;
    testing::internal::CaptureStdout();
    od_ini(true, eph_start_, eph_stop_, kJedRef, false, radb, st);
    ini_out_ = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, 0) << od_msg();
    if (st != 0) return false;
    EXPECT_EQ(od_state().n_fit_obs, int(obs.size()));
    put_exact(ra, dec);
    if (epoch) {
      od_epoch(*epoch, st);
      EXPECT_EQ(st, 0) << od_msg();
    }
    return true;
  }

  // New observed values for the fit (a fresh noisy set).
  void renoise(const std::vector<SimObs>& obs, std::mt19937_64* rng) {
    std::vector<double> ra, dec;
    noisy(obs, rng, ra, dec);
    put_exact(ra, dec);
  }

  static void noisy(const std::vector<SimObs>& obs, std::mt19937_64* rng, std::vector<double>& ra,
                    std::vector<double>& dec) {
    std::normal_distribution<double> g(0.0, 1.0);
    for (const SimObs& o : obs) {
      double a = o.ra, d = o.dec;
      if (rng) {
        const double s = o.plan.sigma / 206264.80624709636;
        a += g(*rng) * s / std::cos(o.dec);
        d += g(*rng) * s;
      }
      ra.push_back(std::fmod(a + 2 * M_PI, 2 * M_PI));
      dec.push_back(d);
    }
  }

  static void put_exact(const std::vector<double>& ra, const std::vector<double>& dec) {
    const OdState& s = od_state();
    std::vector<double> cd(ra.size()), w(ra.size());
    for (std::size_t i = 0; i < ra.size(); ++i) {
      cd[i] = std::cos(dec[i]) * kArcsecPerRad;
      w[i] = cd[i] / s.ra_sig[i];
    }
    OdPut p;
    p.ra = ra;
    p.dec = dec;
    p.cos_dec = cd;
    p.ra_wgt = w;
    od_put(p);
  }

  double eph_start_ = 0, eph_stop_ = 0;
  std::string ini_out_;
};

// Observation times: n per cluster, one every `step` days, around each centre.
inline std::vector<ObsPlan> clusters(const std::vector<double>& centres, int n, double step,
                                     const std::vector<std::string>& codes, double sigma = 0.5) {
  std::vector<ObsPlan> out;
  int k = 0;
  for (double c : centres)
    for (int i = 0; i < n; ++i, ++k)
      out.push_back({c + (i - 0.5 * (n - 1)) * step + 0.1 * (k % 3),
                     codes[std::size_t(k) % codes.size()], sigma});
  return out;
}

}  // namespace fit_test
