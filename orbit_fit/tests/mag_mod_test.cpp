// Tests of the absolute magnitude: band reduction and the H-G term, the
// mean and its outlier passes, the "#" magnitudes, and the write-back.
// The fit read-out is set by hand: observations of a small store slot with
// chosen object and observer positions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "errmsg.hpp"
#include "mag_mod.hpp"
#include "obs_mod.hpp"
#include "obs_test_support.hpp"
#include "od_impl.hpp"
#include "od_mod.hpp"

namespace {

struct MagObs {
  std::string mag;    // 7-character magnitude text
  std::string sigma;  // mag_sigma text ("" blank)
  char flag = ' ';    // mag_reject
  double r = 1;       // Sun-object distance, au
  double delta = 1;   // object-observer distance, au (phase angle 0)
};

class MagEst : public obs_test::ObsTest {
 protected:
  void SetUp() override {
    obs_test::ObsTest::SetUp();
    od_reset();
    mag_reset();
  }
  void TearDown() override {
    od_reset();
    obs_test::ObsTest::TearDown();
  }
  // Store the observations in slot 1 and make them the fit's. Object on the
  // x axis at r, observer between it and the Sun (phase angle 0).
  void fit(const std::vector<MagObs>& list) {
    OdState& s = od_state_rw();
    const int n = int(list.size());
    s.od_stat_flag = true;
    s.n_fit_obs = n;
    s.obs_index.assign(list.size(), 0);
    s.reject.assign(list.size(), ' ');
    s.obs_type.assign(list.size(), 'C');
    s.x_obj = Matrix(n, 6);
    s.x_rec = Matrix(n, 3);
    for (int i = 0; i < n; ++i) {
      const MagObs& o = list[std::size_t(i)];
      int no = 0, st = -1;
      obs_load(' ', 'C', "500", 100.0 - i, no, st, 1.0, 1.0, 0.2, 1.0, 1, 2450000.5);
      ASSERT_EQ(st, 0) << obs_message();
      ObsPut p;
      p.magnitude = o.mag;
      p.mag_reject = o.flag;
      p.mag_sigma_text = o.sigma;
      obs_put(no, st, p);
      ASSERT_EQ(st, 0) << obs_message();
      s.obs_index[std::size_t(i)] = no;
      s.x_obj(i, 0) = o.r;
      s.x_rec(i, 0) = o.r - o.delta;
    }
  }
  char flag(int no) {
    char c = '?';
    int st = 0;
    obs_get(no, st, ObsGet{.mag_reject = &c});
    return c;
  }
  std::string resid_text(int no) {
    ObsText<5> t;
    int st = 0;
    obs_get(no, st, ObsGet{.mag_resid_text = &t});
    return std::string(t.trimmed());
  }
};

// Worked examples of a single observation at phase angle 0: H = V_o - 5 log10(r delta).
TEST_F(MagEst, SingleObservationBandsAndDistances) {
  struct Case {
    const char* mag;
    double r, delta, g, h;
  } cases[] = {
      {" 18.00R", 2, 1, 0.15, 18.4 - 5 * std::log10(2.0)},  // 16.895
      {" 18.00R", 2, 1, 0.50, 18.4 - 5 * std::log10(2.0)},  // any G
      {" 18.00V", 1, 1, 0.15, 18.0},
      {" 18.00v", 1, 1, 0.15, 18.0},
      {" 18.00 ", 1, 1, 0.15, 17.2},
      {" 18.00B", 1, 1, 0.15, 17.2},
      {" 18.00I", 1, 1, 0.15, 18.8},
      {" 20.00V", 3, 2, 0.15, 20.0 - 5 * std::log10(6.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mag);
    obs_reset();
    od_reset();
    fit({{c.mag, "0.3", ' ', c.r, c.delta}});
    double h = 0, rms = -1;
    int st = -9;
    mag_est(c.g, h, rms, st);
    ASSERT_EQ(st, 0) << mag_message();
    EXPECT_NEAR(h, c.h, 1e-12);
    EXPECT_EQ(rms, 0.0);
  }
  EXPECT_NEAR(18.4 - 5 * std::log10(2.0), 16.895, 5e-4);
}

// The H-G phase term at a phase angle of 90 degrees (tan(alpha/2) = 1).
TEST(CompMag, PhaseTermAtRightAngle) {
  const std::vector<ObsText<7>> mag = {ObsText<7>(" 15.00V")};
  std::vector<char> flag = {' '};
  const std::vector<double> sigma = {0.3};
  Matrix obj(3, 1), obs(3, 1);
  obj(0, 0) = 1;
  obs(0, 0) = 1;
  obs(1, 0) = 1;
  std::vector<double> v_o(1), v_o_h(1);
  int st = -9;
  comp_mag(0.15, mag, flag, sigma, obj, obs, v_o, v_o_h, st);
  ASSERT_EQ(st, 0);
  EXPECT_DOUBLE_EQ(v_o[0], 15.0);
  EXPECT_NEAR(v_o_h[0], -2.5 * std::log10(0.85 * std::exp(-3.33) + 0.15 * std::exp(-1.87)), 1e-12);
  EXPECT_NEAR(v_o_h[0], 3.1783, 1e-4);
}

// Two observations: the pair 15.0/16.2 stays accepted; in 15.0/17.0 the
// faint one is flagged, H moves to 15.0 and the flag stays.
TEST_F(MagEst, OutlierPasses) {
  fit({{" 15.00V", "0.3"}, {" 16.20V", "0.3"}});
  double h = 0, rms = 0;
  int st = -9;
  mag_est(0.15, h, rms, st);
  ASSERT_EQ(st, 0);
  EXPECT_NEAR(h, 15.6, 1e-12);
  EXPECT_NEAR(rms, 2.0, 1e-12);
  EXPECT_EQ(flag(1), ' ');
  EXPECT_EQ(flag(2), ' ');

  obs_reset();
  od_reset();
  fit({{" 15.00V", "0.3"}, {" 17.00V", "0.3"}});
  mag_est(0.15, h, rms, st);
  ASSERT_EQ(st, 0);
  EXPECT_NEAR(h, 15.0, 1e-12);
  EXPECT_NEAR(rms, 0.0, 1e-12);
  EXPECT_EQ(flag(1), ' ');
  EXPECT_EQ(flag(2), 'D');
}

// Only faint residuals are flagged: with one bright outlier it is the three
// observations fainter than the mean that go, never the bright one. A
// flagged observation brighter than the mean is taken back.
TEST_F(MagEst, SignedRatioAndTakeBack) {
  fit({{" 15.00V", "0.1"}, {" 15.00V", "0.1"}, {" 15.00V", "0.1"}, {" 12.00V", "0.1"}});
  double h = 0, rms = 0;
  int st = -9;
  mag_est(0.15, h, rms, st);
  ASSERT_EQ(st, 0);
  EXPECT_NEAR(h, 12.0, 1e-12);
  for (int no = 1; no <= 3; ++no) EXPECT_EQ(flag(no), 'D') << no;
  EXPECT_EQ(flag(4), ' ');

  struct Case {
    bool reset;
    double h;
    char second;
  } cases[] = {{false, 15.0, ' '}, {true, 15.0, ' '}};
  for (const Case& c : cases) {
    obs_reset();
    od_reset();
    // The "D" one is brighter than the mean of the others: taken back either way.
    fit({{" 15.00V", "0.3"}, {" 15.00V", "0.3", 'D'}, {" 15.00V", "0.3"}});
    mag_est(0.15, h, rms, st, true, 1, false, c.reset);
    ASSERT_EQ(st, 0);
    EXPECT_NEAR(h, c.h, 1e-12);
    EXPECT_EQ(flag(2), c.second);
  }

  // Faint "D" from the file: without reset it stays out of the first mean
  // and stays flagged; the same with reset (flagged again in the first pass).
  for (bool reset : {false, true}) {
    obs_reset();
    od_reset();
    fit({{" 15.00V", "0.1"}, {" 15.00V", "0.1"}, {" 16.00V", "0.1", 'D'}});
    mag_est(0.15, h, rms, st, true, 1, false, reset);
    ASSERT_EQ(st, 0);
    EXPECT_NEAR(h, 15.0, 1e-12) << reset;
    EXPECT_EQ(flag(3), 'D') << reset;
  }
}

// Bands that cannot be reduced are flagged "d" and kept out of the mean.
TEST_F(MagEst, UnreducibleBands) {
  fit({{" 15.00V", "0.3"}, {" 10.00K", "0.3"}, {" 11.00X", "0.3"}});
  double h = 0, rms = 0;
  int st = -9;
  testing::internal::CaptureStdout();
  mag_est(0.15, h, rms, st);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(st, 0) << mag_message();
  EXPECT_NEAR(h, 15.0, 1e-12);
  EXPECT_EQ(flag(2), 'd');
  EXPECT_EQ(flag(3), 'd');
  EXPECT_EQ(out, " *** Ignoring photometry with unknown color code: X\n");
  EXPECT_EQ(resid_text(2), "");
}

TEST_F(MagEst, Warnings) {
  double h = 0, rms = 0;
  int st = -9;
  fit({{" 15.00J", "0.3"}, {" 15.00H", "0.3"}, {" 15.00V", "0.3", 'd'}});
  mag_est(0.15, h, rms, st);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(mag_message(), "No magnitude observations are flagged as accepted.");

  obs_reset();
  od_reset();
  fit({{"", ""}});
  mag_est(0.15, h, rms, st);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(mag_message(), "No magnitude observations are present.");
}

TEST_F(MagEst, Failures) {
  double h = 0, rms = 0;
  int st = -9;
  mag_est(0.15, h, rms, st);  // no fit statistics
  EXPECT_EQ(st, 2);
  EXPECT_EQ(mag_message().substr(0, 13), "mag_est (2): ");

  fit({{" 15.00V", "0.3"}});
  od_state_rw().obs_index[0] = -1;  // a simulated observation is not in the store
  mag_est(0.15, h, rms, st);
  EXPECT_EQ(st, 3);
  EXPECT_EQ(mag_message().substr(0, 13), "mag_est (3): ");
}

// "#" magnitudes may come without a sigma: they must not move H nor make
// the RMS infinite or NaN.
TEST_F(MagEst, HashMagnitudesStayOutOfMeanAndRms) {
  fit({{" 15.00V", "0.3"}, {" 15.60V", "0.3"}, {" 19.00V", "", '#'}});
  double h = 0, rms = 0;
  int st = -9;
  mag_est(0.15, h, rms, st);
  ASSERT_EQ(st, 0) << mag_message();
  EXPECT_NEAR(h, 15.3, 1e-12);
  EXPECT_NEAR(rms, 1.0, 1e-12);
  EXPECT_EQ(flag(3), '#');
}

// Flags and residuals are written back; without write-back the store keeps
// its fields.
TEST_F(MagEst, WriteBack) {
  fit({{" 15.00V", "0.3"}, {" 17.00V", "0.3"}});
  double h = 0, rms = 0;
  int st = -9;
  mag_est(0.15, h, rms, st, false);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(flag(2), ' ');
  EXPECT_EQ(resid_text(1), "");

  mag_est(0.15, h, rms, st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(flag(2), 'D');
  double r1 = 9, r2 = 9;
  obs_get(1, st, ObsGet{.mag_resid = &r1});
  obs_get(2, st, ObsGet{.mag_resid = &r2});
  EXPECT_NEAR(r1, 0.0, 1e-9);
  EXPECT_NEAR(r2, 2.0, 1e-9);
}

// The verbose table: header lines and one fixed-column row per observation.
TEST_F(MagEst, VerboseTable) {
  fit({{" 15.00V", "0.3"}, {" 16.20V", "0.3"}});
  double h = 0, rms = 0;
  int st = -9;
  testing::internal::CaptureStdout();
  mag_est(0.15, h, rms, st, false, 1, true);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string table =
      "0 Mean H=  15.600\n"
      " rej mag_str V_o    V_o-H    H       sig    resid resid/sigma\n"
      "   15.00V  15.000   0.000  15.000   0.300  -0.600  -2.000\n"
      "   16.20V  16.200   0.000  16.200   0.300   0.600   2.000\n";
  EXPECT_EQ(out, table + table);  // the first pass, then the unchanged table before stopping
}

}  // namespace
