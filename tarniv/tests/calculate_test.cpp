// Tests of the pass controller on simulated observations of known orbits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "astro.hpp"
#include "calculate.hpp"
#include "gauss.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"
#include "simulate.hpp"

namespace tarniv {
// Printed in a failed comparison of call lists.
void PrintTo(const MethodCall& c, std::ostream* os) {
  if (c.method == 'O')
    *os << "oa(" << c.variant << ")";
  else
    *os << "mv(" << c.centre << ", " << c.half_width << ", " << c.step << ", " << c.rate_divisor << ", " << c.rate_steps
        << ")";
}
}  // namespace tarniv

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

// The grids of the distance scans the controller runs, and its reordered triples.
const MethodCall kPass2{'M', 0, 50.0, 44.0, 0.2, 20, 20};
const MethodCall kPass4{'M', 0, 3.0, 2.95, 0.05, 20, 20};
const MethodCall kExtraFast{'M', 0, 3.05, 2.95, 0.1, 20, 10};
const MethodCall kExtraSlow{'M', 0, 50.0, 44.0, 0.2, 10, 10};
const MethodCall kSuspNear{'M', 0, 3.05, 2.95, 0.1, 10, 10};
const MethodCall kSuspFar{'M', 0, 50.0, 44.0, 0.2, 10, 10};
const MethodCall kOa1{'O', 1}, kOa2{'O', 2}, kOa3{'O', 3}, kOa4{'O', 4};

// Distant objects: a trans-Neptunian orbit (38 au from the site, 0.002 degrees a day)
// and two Centaurs just beyond and just within q = 6 au (0.11 degrees a day), each
// seen six times over 30 days; a near-Earth orbit seen over 10 days.
const Elements kTno{2470000.0, 100.0, 30.0, 5.0, 38.0, 0.12};
const Elements kCentaurBeyond6{2461000.0, 40.0, 120.0, 12.0, 6.5, 0.1};
const Elements kCentaurWithin6{2461000.0, 40.0, 120.0, 12.0, 5.5, 0.1};
const Elements kNearEarth{2460150.0, 300.0, 200.0, 25.0, 0.9, 0.45};

// Motion between the first and last observation, degrees per day, as the controller
// measures it.
double motion_rate() {
  const ObsDetails& od = obs_details();
  const std::size_t n = static_cast<std::size_t>(od.nobs - 1);
  return separation(od.obs_ra[0], od.obs_decl[0], od.obs_ra[n], od.obs_decl[n]) / (od.obs_jd[n] - od.obs_jd[0]);
}

// Magnitudes 0.4 above and below the truth in turn: a spread of H near 0.44.
void scatter_magnitudes() {
  ObsDetails& od = obs_details();
  for (std::size_t j = 0; j < od.obs_mag.size(); ++j) od.obs_mag[j] += j % 2 ? 0.4 : -0.4;
}

// The decisions of the controller on small simulated objects. Thresholds steer
// which methods succeed: max_rms 1e-9 arcsec accepts no orbit at all; pref_rms and
// des_rms 1e-12 flag every stored orbit suspicious ("S") or unusual ("U").
TEST_F(Controller, Decisions) {
  const std::vector<double> month = tarniv_test::spread_times(2460200.5, 30.0, 6);
  const std::vector<double> ten_days = tarniv_test::spread_times(2460120.5, 10.0, 6);
  const std::vector<double> mb_times{2460400.85, 2460400.87, 2460401.85, 2460401.87, 2460415.85, 2460430.85};
  struct Case {
    const char* name;
    const Elements* el;
    const std::vector<double>* times;
    std::function<void(ObsDetails&, OrbBuffer&)> options;
    std::vector<MethodCall> calls;  // reordered triples and scans, in order
    bool pass1, pass2, pass3, pass4;
    int gave_up_after;              // 0: not given up
    std::array<long, 4> zerosol;    // pass1zerosol to pass4zerosol
    bool stored;                    // orbits in the buffer at the end
  };
  const auto none = [](ObsDetails&, OrbBuffer&) {};
  const Case cases[] = {
      {"one plain orbit from pass 1: nothing more", &kMainBelt, &mb_times, none, {}, true, false, false, false, 0,
       {0, 0, 0, 0}, true},
      {"one orbit flagged U, moving faster than max_tno_motion: the near extra scan", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer&) { od.des_rms = 1e-12; }, {kExtraFast}, true, false, false, false, 0,
       {0, 0, 0, 0}, true},
      {"one orbit flagged U, moving at max_tno_motion exactly: the distant extra scan", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer&) {
         od.des_rms = 1e-12;
         od.max_tno_motion = motion_rate();
       },
       {kExtraSlow}, true, false, false, false, 0, {0, 0, 0, 0}, true},
      {"every orbit suspicious: triples 1, 4, 2, 3, then the near scan only (faster than 0.1 degree a day)",
       &kMainBelt, &mb_times, [](ObsDetails& od, OrbBuffer&) { od.pref_rms = 1e-12; },
       {kOa1, kOa4, kOa2, kOa3, kSuspNear}, true, false, false, false, 0, {0, 0, 0, 0}, true},
      {"every orbit suspicious, slow object without pass 2: near and distant scans", &kTno, &month,
       [](ObsDetails& od, OrbBuffer&) { od.pref_rms = 1e-12; }, {kOa1, kOa4, kOa2, kOa3, kSuspNear, kSuspFar}, true,
       false, false, false, 0, {0, 0, 0, 0}, true},
      {"no orbit fits, fast object: passes 3 and 4, then the near extra scan", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer&) { od.max_rms = 1e-9; }, {kOa4, kOa1, kOa2, kOa3, kPass4, kExtraFast}, true,
       false, true, true, 0, {1, 1, 1, 1}, false},
      {"no orbit fits, q within 6 au, moving at max_tno_motion exactly: pass 2 and the distant extra scan",
       &kCentaurWithin6, &month,
       [](ObsDetails& od, OrbBuffer&) {
         od.max_rms = 1e-9;
         od.max_tno_motion = motion_rate();
       },
       {kPass2, kOa4, kOa1, kOa2, kOa3, kPass4, kExtraSlow}, true, true, true, true, 0, {1, 1, 1, 1}, false},
      {"no orbit fits, moving just above max_tno_motion: no pass 2, the near extra scan", &kCentaurWithin6, &month,
       [](ObsDetails& od, OrbBuffer&) {
         od.max_rms = 1e-9;
         od.max_tno_motion = std::nextafter(motion_rate(), 0.0);
       },
       {kOa4, kOa1, kOa2, kOa3, kPass4, kExtraFast}, true, false, true, true, 0, {1, 1, 1, 1}, false},
      {"no orbit fits, q beyond 6 au: the reordered triple right after the failed candidate", &kCentaurBeyond6,
       &month, [](ObsDetails& od, OrbBuffer&) { od.max_rms = 1e-9; },
       {kOa1, kPass2, kOa4, kOa1, kOa2, kOa3, kPass4, kExtraSlow}, true, true, true, true, 0, {1, 1, 1, 1}, false},
      {"bad H: spread above max_dh_v, given up after pass 1", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer& ob) {
         od.max_rms = 1e-9;
         ob.bad_h = true;
         od.max_dh_v = 0.3;
         scatter_magnitudes();
       },
       {}, true, false, false, false, 1, {1, 0, 0, 0}, false},
      {"bad H: spread within max_dh_v, the object goes on", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer& ob) {
         od.max_rms = 1e-9;
         ob.bad_h = true;
         od.max_dh_v = 0.6;
         scatter_magnitudes();
       },
       {kOa4, kOa1, kOa2, kOa3, kPass4, kExtraFast}, true, false, true, true, 0, {1, 1, 1, 1}, false},
      {"spread above max_dh_v but the bad-H test off: the object goes on", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer&) {
         od.max_rms = 1e-9;
         od.max_dh_v = 0.3;
         scatter_magnitudes();
       },
       {kOa4, kOa1, kOa2, kOa3, kPass4, kExtraFast}, true, false, true, true, 0, {1, 1, 1, 1}, false},
      {"bad H from pass 2 on: pass 1 made no correction, its spread is 0", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer& ob) {
         od.startpass = 2;
         od.max_rms = 1e-9;
         ob.bad_h = true;
         od.max_dh_v = 0.3;
         scatter_magnitudes();
       },
       {kOa4, kOa1, kOa2, kOa3, kPass4, kExtraFast}, false, false, true, true, 0, {1, 1, 1, 1}, false},
      {"no orbit fits, -quitpass=2", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer&) {
         od.max_rms = 1e-9;
         od.quitafterpass = 2;
       },
       {}, true, false, false, false, 2, {1, 1, 0, 0}, false},
      {"no orbit fits, -quitpass=3", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer&) {
         od.max_rms = 1e-9;
         od.quitafterpass = 3;
       },
       {kOa4, kOa1, kOa2, kOa3}, true, false, true, false, 3, {1, 1, 1, 0}, false},
      {"no orbit fits, -quitpass=4", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer&) {
         od.max_rms = 1e-9;
         od.quitafterpass = 4;
       },
       {kOa4, kOa1, kOa2, kOa3, kPass4}, true, false, true, true, 4, {1, 1, 1, 1}, false},
      {"pass 4 finds a near-Earth object (U and S): no triples again, the near extra scan", &kNearEarth, &ten_days,
       [](ObsDetails& od, OrbBuffer&) { od.startpass = 4; }, {kPass4, kExtraFast}, false, false, false, true, 0,
       {1, 1, 1, 0}, true},
      {"pass 2 finds a distant object: no later pass, no extra scan", &kTno, &month,
       [](ObsDetails& od, OrbBuffer&) { od.startpass = 2; }, {kPass2}, false, true, false, false, 0, {1, 0, 0, 0},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    obs_details_reset();
    orb_buffer_reset();
    gauss_reset();
    orb_buffer().out = out_;
    std::fclose(zero_);
    zero_ = std::tmpfile();
    tarniv_test::load_object(*c.el, 10.0, *c.times, "K24X00Z");
    ObsDetails& od = obs_details();
    od.statfiles = "z ";
    c.options(od, orb_buffer());
    const CalcResult r = calculate(zero_);
    ASSERT_TRUE(r.sufficient);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.pass1, c.pass1);
    EXPECT_EQ(r.pass2, c.pass2);
    EXPECT_EQ(r.pass3, c.pass3);
    EXPECT_EQ(r.pass4, c.pass4);
    EXPECT_EQ(r.gave_up_after, c.gave_up_after);
    EXPECT_EQ(r.given_up, c.gave_up_after != 0);
    const std::array<long, 4> zs{od.pass1zerosol, od.pass2zerosol, od.pass3zerosol, od.pass4zerosol};
    EXPECT_EQ(zs, c.zerosol);
    EXPECT_EQ(orb_buffer().nsol > 0, c.stored);
    EXPECT_EQ(text(zero_), c.gave_up_after ? "K24X00Z     \n" : "");
  }
}

// The correction cascade of a pass-1 candidate, started at a known distance from
// the truth: a step that moves e by more than 0.2, q by more than 0.1 au or i by
// more than 4 degrees is undone; e >= 1 corrects T, P, N, I only; e within
// [0.95, 1.05] skips the five-element step.
TEST_F(Controller, CascadeUndoAndSubsets) {
  // The undo rule on an orbit at 4 au, whose correction from each start below goes
  // straight back to the truth; the subsets on orbits of e 0.98, 1 and 1.2.
  const Elements kOuterBelt{2460215.0, 60.0, 150.0, 40.0, 4.0, 0.3};
  const Elements kParabola{2460215.0, 60.0, 150.0, 40.0, 2.0, 1.0};
  const Elements kHyperbola{2460215.0, 60.0, 150.0, 40.0, 2.0, 1.2};
  const Elements kNearParabola{2460215.0, 60.0, 150.0, 40.0, 1.5, 0.98};
  struct Case {
    const char* name;
    const Elements* truth;
    Elements delta;  // start minus truth
    bool six_undone, five_run, five_undone;
    int nelements;   // most elements corrected at once
  };
  const Case cases[] = {
      {"e off by 0.15: kept", &kOuterBelt, {0, 0, 0, 0, 0, 0.15}, false, true, false, 6},
      {"e off by 0.25: undone, and the five-element step too", &kOuterBelt, {0, 0, 0, 0, 0, 0.25}, true, true, true, 6},
      {"q off by 0.09 au: kept", &kOuterBelt, {0, 0, 0, 0, 0.09, 0}, false, true, false, 6},
      {"q off by 0.11 au: undone", &kOuterBelt, {0, 0, 0, 0, 0.11, 0}, true, true, true, 6},
      {"i off by 3 degrees: kept", &kOuterBelt, {0, 0, 0, 3.0, 0, 0}, false, true, false, 6},
      {"i off by 5 degrees: undone", &kOuterBelt, {0, 0, 0, 5.0, 0, 0}, true, true, true, 6},
      {"e 0.98: no five-element step", &kNearParabola, {0, 0, 0, 0.5, 0, 0}, false, false, false, 6},
      {"e 1 exactly: T, P, N, I; no five-element step", &kParabola, {0, 0, 0, 0.5, 0, 0}, false, false, false, 4},
      {"e 1.2: T, P, N, I, then P, N, Q, I, E", &kHyperbola, {0, 0, 0, 0.5, 0, 0}, false, true, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarniv_test::load_object(*c.truth, 10.0, tarniv_test::spread_times(2460200.5, 30.0, 10), "CASCADE");
    obs_details().nelements = 0;
    const Elements& t = *c.truth;
    const Elements start{t.t_peri + c.delta.t_peri, t.w, t.node,         t.incl + c.delta.incl,
                         t.q + c.delta.q,           t.e + c.delta.e};
    const CascadeResult r = correction_cascade(start);
    EXPECT_EQ(r.six_undone, c.six_undone);
    EXPECT_EQ(r.five_run, c.five_run);
    EXPECT_EQ(r.five_undone, c.five_undone);
    EXPECT_EQ(obs_details().nelements, c.nelements);
    if (start.e >= 1.0 && start.e <= 1.05) {
      // Neither T, P, N, I nor P, N, Q, I touches e.
      EXPECT_EQ(r.el.e, start.e);
    }
    if (!c.six_undone) {
      EXPECT_LT(r.rms, 0.05) << "arcsec: the kept corrections reach the truth";
    }
  }
}

}  // namespace
