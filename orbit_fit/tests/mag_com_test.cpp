// Tests of the comet magnitudes: nuclear and total laws fitted to magnitudes
// simulated from a known H, slope and phase coefficient, the choice of the
// slope, outlier flags, the write-back and the statuses.
// The fit read-out is set by hand, as in the asteroid tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "mag_mod.hpp"
#include "obs_mod.hpp"
#include "obs_test_support.hpp"
#include "od_impl.hpp"
#include "od_mod.hpp"

namespace {

constexpr double kPi = 3.141592653589793;

struct ComObs {
  char kind;          // 'N' nuclear, 'T' total
  double m;           // magnitude, written with two decimals
  double r = 1;       // Sun-object distance, au
  double delta = 1;   // object-observer distance, au
  double alpha = 0;   // phase angle, degrees
  char flag = ' ';
  std::string sigma = "0.10";
};

// Magnitudes of the two laws.
double nuc_law(double h, double beta, double r, double delta, double alpha_deg) {
  return h + 5 * std::log10(r) + 5 * std::log10(delta) + beta * alpha_deg;
}
double tot_law(double h, double k, double r, double delta) {
  return h + 5 * std::log10(delta) + k * std::log10(r);
}

struct Result {
  double k = -1, h_tot = -1, nuc_slope = -1, h_nuc = -1, rms_tot = -1, rms_nuc = -1;
  int n_nuc = -1, n_tot = -1, status = -9, nuc_status = -9, selection = -9;
};

class MagCom : public obs_test::ObsTest {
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
  // x axis at r; observer at distance delta seen from it at the phase angle.
  void fit(const std::vector<ComObs>& list) {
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
      const ComObs& o = list[std::size_t(i)];
      int no = 0, st = -1;
      obs_load(' ', 'C', "500", 100.0 - i, no, st, 1.0, 1.0, 0.2, 1.0, 1, 2450000.5);
      ASSERT_EQ(st, 0) << obs_message();
      char text[32];
      std::snprintf(text, sizeof text, "%c%5.2fV", o.kind, o.m);
      const std::string magnitude(text);  // outlives the put: the put holds a view of it
      ObsPut p;
      p.magnitude = magnitude;
      p.mag_reject = o.flag;
      p.mag_sigma_text = o.sigma;
      obs_put(no, st, p);
      ASSERT_EQ(st, 0) << obs_message();
      s.obs_index[std::size_t(i)] = no;
      const double a = o.alpha * kPi / 180;
      s.x_obj(i, 0) = o.r;
      s.x_rec(i, 0) = o.r - o.delta * std::cos(a);
      s.x_rec(i, 1) = o.delta * std::sin(a);
    }
  }
  Result run(double h_min = -100, double beta = 0.035, bool write_back = true,
             bool reset = false) {
    Result x;
    mag_est_com(x.k, x.h_tot, x.nuc_slope, x.h_nuc, x.rms_tot, x.rms_nuc, x.n_nuc, x.n_tot,
                x.status, x.nuc_status, x.selection, h_min, beta, write_back, 1, reset);
    return x;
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

// Total magnitudes over r = 1..3 au with a known slope.
std::vector<ComObs> total_set(double h, double k, int n = 9) {
  std::vector<ComObs> v;
  for (int i = 0; i < n; ++i) {
    const double r = 1 + 2.0 * i / (n - 1), delta = 0.5 + 0.1 * (i % 4);
    v.push_back({'T', tot_law(h, k, r, delta), r, delta});
  }
  return v;
}

// Nuclear magnitudes at several phase angles with a known phase coefficient.
std::vector<ComObs> nuclear_set(double h, double beta, int n = 6) {
  std::vector<ComObs> v;
  for (int i = 0; i < n; ++i) {
    const double r = 1.5 + 0.2 * i, delta = 0.8 + 0.05 * i, alpha = 5.0 * i;
    v.push_back({'N', nuc_law(h, beta, r, delta, alpha), r, delta, alpha});
  }
  return v;
}

// Slopes inside the grid are recovered at the RMS minimum; the magnitudes
// carry their two-decimal rounding only.
TEST_F(MagCom, TotalMagnitudeRecoversKnownSlope) {
  for (double k : {8.0, 12.0, 20.0, 35.0}) {
    SCOPED_TRACE(k);
    obs_reset();
    od_reset();
    fit(total_set(6.5, k));
    const Result x = run();
    ASSERT_EQ(x.status, 0) << mag_message();
    EXPECT_EQ(x.selection, 0);
    EXPECT_DOUBLE_EQ(x.k, k);
    EXPECT_NEAR(x.h_tot, 6.5, 0.005) << "mag";
    EXPECT_LT(x.rms_tot, 1.0);
    EXPECT_EQ(x.n_tot, 9);
  }
}

TEST_F(MagCom, NuclearMagnitudeWithPhaseTerm) {
  std::vector<ComObs> v = nuclear_set(15.0, 0.035);
  for (const ComObs& t : total_set(6.5, 10)) v.push_back(t);
  fit(v);
  const Result x = run(-100, 0.035);
  ASSERT_EQ(x.status, 0) << mag_message();
  ASSERT_EQ(x.nuc_status, 0) << mag_message();
  EXPECT_NEAR(x.h_nuc, 15.0, 0.005) << "mag";
  EXPECT_EQ(x.nuc_slope, 5.0);
  EXPECT_EQ(x.n_nuc, 6);
  EXPECT_LT(x.rms_nuc, 0.05);

  // The phase coefficient shifts H by beta times the mean phase angle.
  obs_reset();
  od_reset();
  fit(v);
  const Result y = run(-100, 0.0);
  EXPECT_NEAR(y.h_nuc, 15.0 + 0.035 * 12.5, 0.005) << "mag";
}

TEST(CompNucMag, TermAtRightAngle) {
  std::vector<char> flag = {' ', 'a', ' '};
  std::vector<double> sigma = {0.1, 0.1, 0.1}, term(3);
  Matrix obj(3, 3), obs(3, 3);
  for (int j = 0; j < 3; ++j) {
    obj(0, j) = 2;        // r = 2
    obs(0, j) = 2;
    obs(1, j) = 1 + j;    // delta = 1 + j, phase 90 degrees
  }
  int st = -9;
  comp_nuc_mag(flag, sigma, obj, obs, term, st, 0.02);
  ASSERT_EQ(st, 0);
  for (int j = 0; j < 3; ++j)
    EXPECT_NEAR(term[std::size_t(j)], 5 * std::log10(2.0 * (1 + j)) + 0.02 * 90, 1e-5) << j;

  flag = {' ', 'd', 'D'};
  comp_nuc_mag(flag, sigma, obj, obs, term, st, 0.02);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(mag_message(), "Fewer than 3 nuclear magnitude observations are flaggedas accepted.");
}

// Outliers of either sign are flagged in both groups and written back.
TEST_F(MagCom, OutliersFlaggedAndWrittenBack) {
  std::vector<ComObs> v = nuclear_set(15.0, 0.035, 8);
  v[2].m -= 1.0;  // bright nuclear outlier
  std::vector<ComObs> t = total_set(6.5, 12, 12);
  t[5].m += 1.5;  // faint total outlier
  v.insert(v.end(), t.begin(), t.end());
  fit(v);
  const Result x = run();
  ASSERT_EQ(x.status, 0) << mag_message();
  ASSERT_EQ(x.nuc_status, 0) << mag_message();
  EXPECT_NEAR(x.h_nuc, 15.0, 0.005);
  EXPECT_EQ(x.n_nuc, 7);
  EXPECT_EQ(x.n_tot, 11);
  EXPECT_NEAR(x.h_tot, 6.5, 0.02);
  EXPECT_EQ(flag(3), 'D');
  EXPECT_EQ(flag(8 + 6), 'D');
  EXPECT_EQ(flag(1), ' ');
  EXPECT_EQ(resid_text(3).substr(0, 3), "-1.");
  EXPECT_NE(resid_text(1), "");
  EXPECT_NE(resid_text(9), "");
}

// How the slope is chosen when no RMS minimum lies inside the range.
TEST_F(MagCom, SlopeSelection) {
  struct Case {
    const char* name;
    std::vector<ComObs> obs;
    double h_min;
    int selection;
    double k_lo, k_hi;
  };
  std::vector<ComObs> one_r;
  for (int i = 0; i < 5; ++i) one_r.push_back({'T', 9.0 + 0.05 * (i % 2), 2.0, 0.5});
  // H(K) = 9.025 - K log10 2 - 5 log10 0.5: slopes up to 9 are above 8.0.
  const double h_cut = 9.025 + 5 * std::log10(2.0) - 9.5 * std::log10(2.0);
  const Case cases[] = {
      {"one distance, slope 10 allowed", one_r, -100, 2, 10, 10},
      {"one distance, slope 10 not allowed", one_r, h_cut, 3, 7, 7},
      {"slope below the grid", total_set(6.5, 2.0), -100, 1, 6, 28},
      {"minimum at the last allowed slope", total_set(6.5, 55.0), -100, 1, 28, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    obs_reset();
    od_reset();
    fit(c.obs);
    const Result x = run(c.h_min);
    ASSERT_EQ(x.status, 0) << mag_message();
    EXPECT_EQ(x.selection, c.selection);
    EXPECT_GE(x.k, c.k_lo);
    EXPECT_LE(x.k, c.k_hi);
    // Even when every residual is large some observations stay in the mean.
    EXPECT_TRUE(std::isfinite(x.h_tot));
    EXPECT_GT(x.n_tot, 0);
  }
}

TEST_F(MagCom, Statuses) {
  struct Case {
    const char* name;
    std::vector<ComObs> obs;
    int status, nuc_status;
    std::string message;  // "" not checked
  };
  std::vector<ComObs> only_n = nuclear_set(15, 0.035);
  std::vector<ComObs> two_t = total_set(6.5, 10, 2);
  std::vector<ComObs> rejected_t = total_set(6.5, 10, 4);
  rejected_t[0].flag = 'd';
  rejected_t[1].flag = '#';
  std::vector<ComObs> bright_nucleus = nuclear_set(6.6, 0.0);
  for (const ComObs& t : total_set(6.5, 10)) bright_nucleus.push_back(t);
  const Case cases[] = {
      {"only total magnitudes", total_set(6.5, 10), 0, -1, ""},
      {"no total magnitude", only_n, -1, 0, "No magnitude observations are present."},
      {"two total magnitudes", two_t, -1, -1,
       "There are fewer than 3 total magnitude observations"},
      {"two accepted total magnitudes", rejected_t, -1, -1,
       "Fewer than 3 total magnitude observations are flagged as accepted."},
      {"nucleus within 3 sigma of the total", bright_nucleus, 0, -1,
       "mag_est_com (-1): nuclear abs magnitude within 3 sigma from tot abs magnitude"},
      {"no slope above the minimum", total_set(6.5, 10), -1, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    obs_reset();
    od_reset();
    mag_reset();
    fit(c.obs);
    const Result x = run(std::string(c.name) == "no slope above the minimum" ? 50 : -100);
    EXPECT_EQ(x.status, c.status) << mag_message();
    EXPECT_EQ(x.nuc_status, c.nuc_status) << mag_message();
    if (!c.message.empty()) {
      EXPECT_EQ(mag_message(), c.message);
    }
  }
}

TEST_F(MagCom, Failures) {
  Result x = run();  // no fit statistics
  EXPECT_EQ(x.status, 2);
  EXPECT_EQ(mag_message().substr(0, 17), "mag_est_com (2): ");

  fit(total_set(6.5, 10));
  od_state_rw().obs_index[0] = -1;  // a simulated observation is not in the store
  x = run();
  EXPECT_EQ(x.status, 3);
  EXPECT_EQ(mag_message().substr(0, 17), "mag_est_com (3): ");
}

// With reset, "D" flags from the file are reconsidered; without it they stay.
TEST_F(MagCom, ResetTakesBackStoredFlags) {
  // Between the thresholds: kept out when flagged, kept in when accepted.
  std::vector<ComObs> v = total_set(6.5, 12);
  v[4].flag = 'D';
  v[4].m += 0.29;
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    obs_reset();
    od_reset();
    fit(v);
    const Result x = run(-100, 0.035, true, reset);
    ASSERT_EQ(x.status, 0) << mag_message();
    EXPECT_EQ(x.n_tot, reset ? 9 : 8);
  }
}

}  // namespace
