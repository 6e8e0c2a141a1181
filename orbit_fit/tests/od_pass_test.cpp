// Tests of the observation pass and the solution step on observations
// simulated from a known orbit (fit_fixture.hpp): residuals at the true
// orbit, every partial against central differences of independently
// propagated residuals, the rows of the square-root information array,
// the split into backward and forward passes, the count test, the
// right-ascension wrap, and od_solve's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fit_fixture.hpp"
#include "matvec_util_mod.hpp"
#include "sri_util.hpp"

namespace {

using namespace fit_test;

constexpr double kEpoch = 2455800.5;  // JED of the elements below
// An outer main-belt orbit: e, q (au), TP (days from the epoch), node, peri, incl (deg).
constexpr double kEl[6] = {0.15, 1.9, -210.0, 80.0, 150.0, 12.0};

// Three oppositions' worth of observations from three stations.
std::vector<ObsSpec> three_oppositions(int per_cluster = 8) {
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
  ASSERT_TRUE(prepare({"EST= A2", "TOL= 1e-14, 1e-13, 1e-12"}));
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

}  // namespace
