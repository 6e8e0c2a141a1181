// Tests of the observation pass and the solution step on observations
// simulated from a known orbit (fit_fixture.hpp): residuals at the true
// orbit, every partial against central differences of independently
// propagated residuals, the rows of the square-root information array,
// the split into backward and forward passes, the count test, the
// right-ascension wrap, and od_solve's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fit_fixture.hpp"
#include "matvec_util_mod.hpp"
#include "sri_util.hpp"
#include "textfmt.hpp"

namespace {

using namespace fit_test;

constexpr double kEpoch = 2455800.5;  // JED of the elements below
// An outer main-belt orbit: e, q (au), TP (days from the epoch), node, peri, incl (deg).
constexpr double kEl[6] = {0.15, 1.9, -210.0, 80.0, 150.0, 12.0};

// Three oppositions' worth of observations from three stations.
std::vector<ObsPlan> three_oppositions(int per_cluster = 8) {
  return clusters({5800.0 - 520.0, 5800.0, 5800.0 + 520.0}, per_cluster, 6.0, {"568", "691", "G96"});
}

class OdPass : public FitFixture {
 protected:
  // od_solve at the given elements; returns its status.
  int solve(const std::vector<double>& el, std::string_view type = "CEL", double epoch = kEpoch) {
    const FitParams& fp = fit_params();
    corr_.assign(std::size_t(fp.n_solve), 0.0);
    src_.assign(std::size_t(fp.n_sri), 0.0);
    int st = -1;
    od_solve(epoch, el, corr_, src_, dq_, st, false, type);
    return st;
  }
  std::vector<double> corr_, src_;
  double dq_ = 0;
};

TEST_F(OdPass, TrueOrbitGivesZeroResidualsAndPartialsMatchCentralDifferences) {
  FIT_NEED_DATA();
  // Tighter integration tolerances than the defaults, so that the partial
  // columns carry more digits than the comparison asks for.
  ASSERT_TRUE(prepare({"EST= A2", "TOL= 1e-14, 1e-13, 1e-10"}));
  const double a2 = 3e-9;  // au/day^2
  force_settings().a2 = a2;
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, three_oppositions(4));
  ASSERT_TRUE(load_and_init(obs));
  std::vector<double> el(kEl, kEl + 6);
  el.push_back(a2);
  ASSERT_EQ(solve(el), 0) << od_msg();
  const OdState& s = od_state();
  for (int i = 0; i < s.n_fit_obs; ++i) {
    EXPECT_LT(std::fabs(s.ra_res[std::size_t(i)]), 1e-3) << "arcsec, obs " << i;
    EXPECT_LT(std::fabs(s.dec_res[std::size_t(i)]), 1e-3) << "arcsec, obs " << i;
  }

  // Central differences of the directions from the observers at the
  // emission times of the true orbit, each perturbed orbit propagated by
  // the test's own driver.
  const double h[7] = {1e-5, 1e-5, 1e-3, 1e-5, 1e-5, 1e-5, 1e-9};
  const double rel[7] = {1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6};
  const ConstantsMod& cm = constants_mod();
  for (int j = 0; j < 7; ++j) {
    SCOPED_TRACE("parameter " + std::to_string(j + 1));
    std::vector<double> ra_p[2], dec_p[2];
    for (int side = 0; side < 2; ++side) {
      const double sgn = side == 0 ? 1.0 : -1.0;
      double e[6];
      for (int k = 0; k < 6; ++k) e[k] = kEl[k];
      force_settings().a2 = a2;
      if (j < 3) e[j] += sgn * h[j];
      else if (j < 6) e[j] += sgn * h[j] / kRadPerDeg;  // angle partials per radian
      else force_settings().a2 = a2 + sgn * h[j];
      double x0[6];
      ASSERT_EQ(cetpv(e, kGm, cm.cos_obliquity, cm.sin_obliquity, false, x0), 0);
      Truth t(kEpoch - kJedRef, x0);
      for (const SimObs& o : obs) {
        double x[6], ra = 0, dec = 0;
        t.state_at(o.t_emit, x);
        direction(o, x, ra, dec);
        ra_p[side].push_back(ra);
        dec_p[side].push_back(dec);
      }
    }
    force_settings().a2 = a2;
    // Tolerance relative to the largest partial of the parameter over the arc.
    std::vector<double> fd_ra(obs.size()), fd_dec(obs.size());
    double col_max = 0;
    for (std::size_t u = 0; u < obs.size(); ++u) {
      double dra = ra_p[0][u] - ra_p[1][u];
      if (dra > M_PI) dra -= 2 * M_PI;
      if (dra < -M_PI) dra += 2 * M_PI;
      fd_ra[u] = dra / (2 * h[j]);
      fd_dec[u] = (dec_p[0][u] - dec_p[1][u]) / (2 * h[j]);
      col_max = std::max({col_max, std::fabs(fd_ra[u]), std::fabs(fd_dec[u])});
    }
    const double tol = rel[j] * col_max;
    for (int i = 0; i < s.n_fit_obs; ++i) {
      const auto u = std::size_t(i);
      EXPECT_NEAR(s.ra_partial(i, j), fd_ra[u], tol) << "d ra / d p, rad per unit, obs " << i;
      EXPECT_NEAR(s.dec_partial(i, j), fd_dec[u], tol) << "d dec / d p, rad per unit, obs " << i;
    }
  }
}

// The state (and partial columns) of cometary elements, as od_solve builds it.
std::vector<double> state_columns(const double el[6]) {
  const FitParams& fp = fit_params();
  std::vector<double> x(std::size_t(6 * fp.n_col), 0.0);
  const ConstantsMod& cm = constants_mod();
  EXPECT_EQ(cetpv(el, kGm, cm.cos_obliquity, cm.sin_obliquity, true, x.data()), 0);
  return x;
}

// Cartesian state columns: the state and the identity.
std::vector<double> cartesian_columns(const double st[6]) {
  const FitParams& fp = fit_params();
  std::vector<double> x(std::size_t(6 * fp.n_col), 0.0);
  for (int k = 0; k < 6; ++k) {
    x[std::size_t(k)] = st[k];
    x[std::size_t(6 * (k + 1) + k)] = 1.0;
  }
  return x;
}

TEST_F(OdPass, DataArrayHoldsTheRowsOfAcceptedObservationsOnly) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}));
  // 66 observations: the row buffer is folded more than once.
  std::vector<ObsPlan> plans = three_oppositions(22);
  plans[5].reject = 'D';
  plans[40].reject = 'd';
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, plans);
  ASSERT_TRUE(load_and_init(obs));
  // A perturbed orbit, so that residuals and right-hand side are not zero.
  double el[6];
  for (int k = 0; k < 6; ++k) el[k] = kEl[k];
  el[1] += 1e-5;
  el[4] += 0.01;
  const std::vector<double> x = state_columns(el);
  const FitParams& fp = fit_params();
  std::vector<double> sri(std::size_t(fp.n_sri), -1.0);
  int st = -1;
  od_pass(kEpoch, x, 0.05, sri, st);
  ASSERT_EQ(st, 0) << od_msg();
  const OdState& s = od_state();
  const int n = fp.n_par;
  // Information and right-hand side from the rows of the used observations.
  std::vector<double> info(std::size_t(n * n), 0.0), rhs(std::size_t(n), 0.0);
  int deleted = 0;
  for (int i = 0; i < s.n_fit_obs; ++i) {
    const auto u = std::size_t(i);
    if (s.reject[u] == 'D' || s.reject[u] == 'd') {
      ++deleted;
      EXPECT_GT(std::fabs(s.ra_res[u]) + std::fabs(s.dec_res[u]), 0.1) << "arcsec: deleted obs " << i;
      EXPECT_NE(s.ra_partial(i, 0), 0.0) << "deleted obs " << i << " has partials";
      continue;
    }
    const double wr[2] = {s.ra_wgt[u], s.dec_wgt[u]};
    const double res[2] = {s.ra_res[u] / s.ra_sig[u], s.dec_res[u] / s.dec_sig[u]};
    const Matrix* p[2] = {&s.ra_partial, &s.dec_partial};
    for (int r = 0; r < 2; ++r)
      for (int a = 0; a < n; ++a) {
        rhs[std::size_t(a)] += wr[r] * (*p[r])(i, a) * res[r];
        for (int b = 0; b < n; ++b)
          info[std::size_t(a * n + b)] += wr[r] * (*p[r])(i, a) * wr[r] * (*p[r])(i, b);
      }
  }
  EXPECT_EQ(deleted, 2);
  for (int a = 0; a < n; ++a) {
    double rz = 0;
    for (int k = 0; k <= a; ++k) rz += sri[vsmat_index(k, a)] * sri[vsmat_index(k, n)];
    EXPECT_NEAR(rz, rhs[std::size_t(a)], 1e-9 * std::fabs(rhs[std::size_t(a)]) + 1e-9) << "R^T z, " << a;
    for (int b = a; b < n; ++b) {
      double rr = 0;
      for (int k = 0; k <= a; ++k) rr += sri[vsmat_index(k, a)] * sri[vsmat_index(k, b)];
      const double want = info[std::size_t(a * n + b)];
      const double scale = std::sqrt(info[std::size_t(a * n + a)] * info[std::size_t(b * n + b)]);
      EXPECT_NEAR(rr, want, 1e-10 * scale) << "R^T R (" << a << ", " << b << ")";
    }
  }
  EXPECT_EQ(sri[vsmat_index(n, n)], 0.0) << "corner untouched";
}

TEST_F(OdPass, ObservationsAllBeforeOrAllAfterTheEpoch) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}, true));
  double x0[6];
  ASSERT_EQ(cetpv(kEl, kGm, constants_mod().cos_obliquity, constants_mod().sin_obliquity, false, x0), 0);
  // One cluster, 520 days before the elements' epoch.
  const std::vector<SimObs> obs = simulate_state(x0, kEpoch, clusters({5280.0}, 6, 5.0, {"568", "G96"}));
  ASSERT_TRUE(load_and_init(obs));
  struct Case {
    const char* name;
    double epoch;  // JED of the state handed to od_pass
  };
  const Case cases[] = {{"all before: backward pass only", kEpoch},
                        {"all after: forward pass only", 2455200.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double st[6];
    {
      Truth t(kEpoch - kJedRef, x0);
      t.state_at(c.epoch - kJedRef, st);
    }
    const std::vector<double> x = cartesian_columns(st);
    std::vector<double> sri(std::size_t(fit_params().n_sri));
    int status = -1;
    od_pass(c.epoch, x, 1.0, sri, status);
    ASSERT_EQ(status, 0) << od_msg();
    const OdState& s = od_state();
    for (int i = 0; i < s.n_fit_obs; ++i) {
      EXPECT_LT(std::fabs(s.ra_res[std::size_t(i)]), 1e-3) << "arcsec, obs " << i;
      EXPECT_LT(std::fabs(s.dec_res[std::size_t(i)]), 1e-3) << "arcsec, obs " << i;
      // d(ra, dec)/d(position) from the Cartesian columns: nonzero in x.
      EXPECT_NE(s.ra_partial(i, 0), 0.0);
    }
  }
}

// A state that has run far away (as a diverging fit's can): its light
// times reach back to the first years of the ephemerides or before them.
// No step of the pass goes beyond the ephemerides; an emission time outside
// them ends the pass with a status naming the observation and the span.
TEST_F(OdPass, FarStatesStayInsideTheEphemerides) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}, true));
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, clusters({5280.0}, 6, 5.0, {"568", "G96"}));
  ASSERT_TRUE(load_and_init(obs));
  const OdState& s = od_state();
  const double c = constants_mod().clight;
  double first = 1e300;  // days from the base epoch: the earliest observation, ET
  for (int i = 0; i < s.n_fit_obs; ++i) first = std::min(first, s.time_et[std::size_t(i)]);
  const double start = eph_start_ - kJedRef;
  struct Case {
    const char* name;
    double epoch;     // JED of the state
    double distance;  // au, on the z axis, at rest
    int status;
  };
  const Case cases[] = {
      // Every light time ends 2 to 27 days after the first day of the
      // ephemerides: the integration stops at their edge, not beyond.
      {"emission just inside the ephemerides", 2455100.5, (first - start - 2.0) * c, 0},
      {"emission before the ephemerides", 2455100.5, 4e6, 7},
      // Light from the epoch reaches the Earth after their last day.
      {"arrival after the ephemerides", kEpoch, 4e6, 7},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    const double st[6] = {0, 0, cs.distance, 0, 0, 0};
    const std::vector<double> x = cartesian_columns(st);
    std::vector<double> sri(std::size_t(fit_params().n_sri));
    int status = -1;
    od_pass(cs.epoch, x, 1.0, sri, status);
    ASSERT_EQ(status, cs.status) << od_msg();
    if (status == 0) {
      for (int i = 0; i < s.n_fit_obs; ++i) {
        const auto u = std::size_t(i);
        SCOPED_TRACE("observation " + std::to_string(i + 1));
        // So far out the object moves with the Sun's wobble only (0.1 au in
        // fifty years): the range is the distance from the station, and the
        // light left inside the span.
        const double r = std::hypot(s.x_rec(i, 0), s.x_rec(i, 1), s.x_rec(i, 2) - cs.distance);
        EXPECT_NEAR(s.rho[u], r, 1.0) << "au";
        EXPECT_GT(s.time_et[u] - s.rho[u] / c, start);
        EXPECT_NEAR(s.x_obj(i, 2), cs.distance, 1.0) << "au";
      }
      continue;
    }
    const std::string m(od_msg());
    EXPECT_EQ(m.rfind("od_pass error (7): The light of observation ", 0), 0u) << m;
    EXPECT_NE(m.find(", outside the ephemerides (JED " + free_real(eph_start_) + " to " + free_real(eph_stop_) +
                     ")."),
              std::string::npos)
        << m;
  }
}

TEST_F(OdPass, CountOfAcceptedObservationsAndRightAscensionWrap) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}));
  std::vector<ObsPlan> plans = clusters({5800.0}, 5, 3.0, {"568"});
  plans[0].reject = 'D';
  plans[1].reject = 'd';
  plans[2].reject = 'a';  // "a" counts as accepted
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, plans);
  ASSERT_TRUE(load_and_init(obs));
  const std::vector<double> x = state_columns(kEl);
  std::vector<double> sri(std::size_t(fit_params().n_sri));
  int st = -1;
  // Three accepted optical observations: 2 x 3 = 6 rows for 6 parameters.
  od_pass(kEpoch, x, 0.05, sri, st);
  EXPECT_EQ(st, 0) << od_msg();

  // Observed right ascensions a whole turn (and a bit) away from the computed ones.
  const OdState& s = od_state();
  std::vector<double> ra(s.ra), dec(s.dec);
  const double tiny = 1e-6;  // rad
  ra[3] = obs[3].ra + 2 * M_PI + tiny;
  ra[4] = obs[4].ra - 2 * M_PI - tiny;
  put_exact(ra, dec);
  od_pass(kEpoch, x, 0.05, sri, st);
  ASSERT_EQ(st, 0) << od_msg();
  EXPECT_NEAR(s.ra_res[3], tiny * s.cos_dec[3], 1e-3) << "arcsec, wrapped from +2 pi";
  EXPECT_NEAR(s.ra_res[4], -tiny * s.cos_dec[4], 1e-3) << "arcsec, wrapped from -2 pi";

  // Two accepted: refused.
  std::vector<char> flags(s.reject);
  flags[2] = 'D';
  OdPut p;
  p.reject = flags;
  od_put(p);
  od_pass(kEpoch, x, 0.05, sri, st);
  EXPECT_EQ(st, 2);
  EXPECT_EQ(od_msg(), "od_pass error (2): Insufficient number of accepted observations for estimation.");
}

TEST_F(OdPass, SolveRefusesWhatItCannotUse) {
  FIT_NEED_DATA();
  ASSERT_TRUE(prepare({}));
  std::vector<double> el(kEl, kEl + 6);
  // Before od_ini.
  EXPECT_EQ(solve(el), 1);
  EXPECT_EQ(od_msg(), "od_solve error (1): od_pass error (1): od_mod has not been initialized.");
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, three_oppositions(2));
  ASSERT_TRUE(load_and_init(obs));
  EXPECT_EQ(solve(el, "KEP"), 5);
  EXPECT_EQ(od_msg(), "od_solve error (5): Element type \"KEP\" is neither CEL nor CAR.");
  EXPECT_FALSE(od_state().od_solve_flag);
  std::vector<double> bad = el;
  bad[0] = -0.1;
  EXPECT_EQ(solve(bad), 3);
  EXPECT_EQ(od_msg(), "od_solve error (3): e negative");
  ASSERT_EQ(solve(el), 0) << od_msg();
  EXPECT_TRUE(od_state().od_solve_flag);
  EXPECT_LT(dq_, 1e-3) << "true elements: residuals far below their sigmas";

  // A state that is not finite: the light time from the epoch fails with a
  // status instead of looping or integrating garbage.
  std::vector<double> x = state_columns(kEl);
  x[0] = std::nan("");
  std::vector<double> sri(std::size_t(fit_params().n_sri));
  int st = -1;
  od_pass(kEpoch, x, 0.05, sri, st);
  EXPECT_EQ(st, 5);
  EXPECT_EQ(od_msg().substr(0, 22), "od_pass error (5): Lig") << od_msg();
}

TEST_F(OdPass, UndeterminedParameterLeavesAUsableSolution) {
  FIT_NEED_DATA();
  // S0 acts only from TCL on, after every observation: its column is zero.
  ASSERT_TRUE(prepare({"EST= S0", "TCL= 2460000.5"}));
  const std::vector<SimObs> obs = simulate(kEl, kEpoch, three_oppositions(3));
  ASSERT_TRUE(load_and_init(obs));
  std::vector<double> el(kEl, kEl + 6);
  el[1] += 1e-5;
  el.push_back(0.0);
  ASSERT_EQ(solve(el), 4) << od_msg();
  EXPECT_EQ(od_msg(),
            "od_solve error (4): od_filter error (10): Information matrix is rank deficient (rank 6 "
            "of 7 columns); not determined: S0 (7).");
  EXPECT_TRUE(od_state().od_solve_flag) << "the solution is usable";
  EXPECT_NEAR(corr_[1], -1e-5, 1e-8) << "q corrected, au";
  EXPECT_EQ(corr_[6], 0.0) << "S0 not corrected";
}

}  // namespace
