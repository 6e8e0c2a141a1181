// Tests of the pass controller on simulated observations of known orbits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "calculate.hpp"
#include "gauss.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"
#include "simulate.hpp"

namespace {

using namespace tarniv;

// A main-belt orbit (perihelion 2.64 au, e 0.16, i 2.8 degrees).
const Elements kMainBelt{2459062.13507695, 31.661149971, 41.659590425, 2.789832317, 2.638147191059, 0.161527300028};

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    obs_details_reset();
    orb_buffer_reset();
    gauss_reset();
    if (!tarniv_test::open_de405()) GTEST_SKIP() << "needs " << tarniv_test::kDe405 << " (scripts/make-data.sh)";
    out_ = std::tmpfile();
    zero_ = std::tmpfile();
    orb_buffer().out = out_;
  }
  void TearDown() override {
    if (out_) std::fclose(out_);
    if (zero_) std::fclose(zero_);
    kvrde_reset();
    orb_buffer_reset();
  }
  static std::string text(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) s += buf;
    return s;
  }
  void load_main_belt() {
    const std::vector<double> times{2460400.85, 2460400.87, 2460401.85, 2460401.87, 2460415.85, 2460430.85};
    tarniv_test::load_object(kMainBelt, 8.52, times, "MB1");
  }
  std::FILE* out_ = nullptr;
  std::FILE* zero_ = nullptr;
};

TEST_F(Controller, PassOneFindsTheOrbit) {
  load_main_belt();
  obs_details().statfiles = "zm";
  const CalcResult r = calculate(zero_);
  EXPECT_TRUE(r.sufficient);
  EXPECT_TRUE(r.pass1);
  EXPECT_FALSE(r.pass2 || r.pass3 || r.pass4);
  EXPECT_EQ(r.dropped, 0);
  ASSERT_GE(orb_buffer().nsol, 1);
  const std::string& rec = orb_buffer().orbits[0];
  EXPECT_EQ(rec[143], 'C') << "method letter";
  EXPECT_NEAR(std::atof(rec.substr(23, 15).c_str()), kMainBelt.q, 1e-6) << "q, au";
  EXPECT_EQ(obs_details().pass1zerosol, 0);
  EXPECT_EQ(text(zero_), "");
}

// Starting at pass 3: passes 1 and 2 still count the object as without orbit.
TEST_F(Controller, StartAtPassThree) {
  load_main_belt();
  obs_details().startpass = 3;
  obs_details().quitafterpass = 9;
  const CalcResult r = calculate(zero_);
  EXPECT_FALSE(r.pass1);
  EXPECT_FALSE(r.pass2);
  EXPECT_TRUE(r.pass3);
  EXPECT_EQ(obs_details().pass1zerosol, 1);
  EXPECT_EQ(obs_details().pass2zerosol, 1);
  ASSERT_GE(orb_buffer().nsol, 1) << "the reordered triples find it";
  EXPECT_EQ(orb_buffer().orbits[0][143], 'O');
}

// Directions that no orbit fits: given up after pass 1 with -quitpass=1, and the
// designation goes to the zero-solution file.
TEST_F(Controller, GivenUpAfterPassOne) {
  load_main_belt();
  ObsDetails& od = obs_details();
  const double ra[] = {10.0, 40.0, 15.0, 70.0, 25.0, 5.0}, dec[] = {5.0, -20.0, 30.0, 0.0, 45.0, -10.0};
  for (int j = 0; j < od.nobs; ++j) {
    od.obs_ra[static_cast<std::size_t>(j)] = ra[j];
    od.obs_decl[static_cast<std::size_t>(j)] = dec[j];
  }
  od.pdes = "GARBAGE";
  od.statfiles = "z ";
  od.quitafterpass = 1;
  const CalcResult r = calculate(zero_);
  EXPECT_EQ(orb_buffer().nsol, 0);
  EXPECT_TRUE(r.given_up);
  EXPECT_EQ(r.gave_up_after, 1);
  EXPECT_EQ(od.pass1zerosol, 1);
  EXPECT_EQ(od.pass2zerosol, 0);
  EXPECT_EQ(text(zero_), "GARBAGE     \n");
}

// Observations within half a day: counted once as insufficient, nothing else.
TEST_F(Controller, InsufficientSpread) {
  tarniv_test::load_object(kMainBelt, 8.52, {2460400.80, 2460400.90, 2460401.20}, "SHORT");
  obs_details().statfiles = "zm";
  const CalcResult r = calculate(zero_);
  EXPECT_FALSE(r.sufficient);
  EXPECT_EQ(obs_details().ninsuffobs, 1);
  EXPECT_EQ(obs_details().pass1zerosol, 0);
  EXPECT_EQ(orb_buffer().nsol, 0);
  EXPECT_EQ(text(zero_), "");
}

// The cascade keeps a correction that converges on the truth and undoes none of it.
TEST_F(Controller, CascadeFromANearbyOrbit) {
  load_main_belt();
  Elements start = kMainBelt;
  start.q += 0.01;
  start.e += 0.01;
  start.incl += 0.2;
  start.t_peri += 2.0;
  const CascadeResult c = correction_cascade(start);
  EXPECT_FALSE(c.six_undone);
  EXPECT_TRUE(c.five_run);
  EXPECT_FALSE(c.five_undone);
  EXPECT_LT(c.rms, 0.01) << "arcsec";
  EXPECT_NEAR(c.el.q, kMainBelt.q, 0.01) << "au: six observations over a month fix q to a few thousandths";
  EXPECT_NEAR(c.h, 8.52, 0.01) << "H";

}

}  // namespace
