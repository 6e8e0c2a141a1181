// Tests of the pass controller on simulated observations of known orbits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "astro.hpp"
#include "calculate.hpp"
#include "child_process.hpp"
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
// A Mars-crosser seen over 30 days: the near scan of pass 4 finds two orbits, both
// above pref_rms.
const Elements kMarsCrosser{2460100.0, 300.0, 200.0, 10.0, 1.3, 0.2};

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
      {"pass 4 finds several orbits, every one suspicious: no near scan again, no distant one (too fast)",
       &kNearEarth, &ten_days,
       [](ObsDetails& od, OrbBuffer&) {
         od.startpass = 4;
         od.pref_rms = 1e-12;
         od.max_rms = 1.0;
         od.max_mv_res = 1.0;
       },
       {kPass4}, false, false, false, true, 0, {1, 1, 1, 0}, true},
      {"pass 2 finds orbits, every one suspicious: triples again, the near scan but no distant one", &kTno, &month,
       [](ObsDetails& od, OrbBuffer&) {
         od.startpass = 2;
         od.pref_rms = 1e-12;
       },
       {kPass2, kOa1, kOa4, kOa2, kOa3, kSuspNear}, false, true, false, false, 0, {1, 0, 0, 0}, true},
      {"pass 4 finds two orbits, both suspicious: the near extra scan (fewer than three)", &kMarsCrosser, &month,
       [](ObsDetails& od, OrbBuffer&) { od.startpass = 4; }, {kPass4, kExtraFast}, false, false, false, true, 0,
       {1, 1, 1, 0}, true},
      {"-quitpass=1 and one orbit flagged U from pass 1: finished, no extra scan", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer&) {
         od.des_rms = 1e-12;
         od.quitafterpass = 1;
       },
       {}, true, false, false, false, 0, {0, 0, 0, 0}, true},
      {"-quitpass=2 and every orbit of pass 1 suspicious: finished, no triples again", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer&) {
         od.pref_rms = 1e-12;
         od.quitafterpass = 2;
       },
       {}, true, false, false, false, 0, {0, 0, 0, 0}, true},
      {"-quitpass=3 and one orbit flagged U from pass 3: finished, no extra scan", &kMainBelt, &mb_times,
       [](ObsDetails& od, OrbBuffer&) {
         od.startpass = 3;
         od.des_rms = 1e-12;
         od.quitafterpass = 3;
       },
       {kOa4}, false, false, true, false, 0, {1, 1, 0, 0}, true},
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

// ---- Diagnostic lines of -debug ----

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

bool starts(const std::string& line, const std::string& prefix) { return line.compare(0, prefix.size(), prefix) == 0; }

// The numbers of a line after its leading text (free format or fixed columns).
std::vector<double> numbers(const std::string& line, const std::string& prefix) {
  std::vector<double> v;
  const char* p = line.c_str() + prefix.size();
  for (;;) {
    char* end = nullptr;
    const double x = std::strtod(p, &end);
    if (end == p) break;
    v.push_back(x);
    p = end;
  }
  return v;
}

// Truth seen from the site at TT t: heliocentric position at the emission time
// and the topocentric distance.
struct Seen {
  Vec3 helio{};
  double delta = 0.0;
};
Seen seen(const Elements& el, double t) {
  const Vec3 sun = tarniv_test::sun_from_site(t);
  Seen s;
  for (int it = 0; it < 50; ++it) {
    s.helio = tarniv_test::helio(el, t - kLightTime * s.delta);
    s.delta = norm(Vec3{s.helio[0] + sun[0], s.helio[1] + sun[1], s.helio[2] + sun[2]});
  }
  return s;
}

// Debug output of calculate on one simulated object, from a child process.
std::string debug_run(const Elements& el, const std::vector<double>& times, int quitafterpass) {
  const testsupport::ChildResult r = testsupport::run_in_child([&] {
    tarniv_test::load_object(el, 10.0, times, "K24D00G");
    obs_details().debug = true;
    obs_details().quitafterpass = quitafterpass;
    std::FILE* sink = std::tmpfile();
    orb_buffer().out = sink;
    calculate(nullptr);
    std::fflush(stdout);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

const std::vector<double> kMbTimes{2460400.85, 2460400.87, 2460401.85, 2460401.87, 2460415.85, 2460430.85};

// The Gauss iteration of the root nearest the truth: the root with the middle
// distance and heliocentric distance in fixed columns, then the state after the
// iteration and the orbit's intermediate quantities, against the truth.
TEST_F(Controller, DebugLinesOfTheGaussIteration) {
  const std::vector<std::string> out = split_lines(debug_run(kMainBelt, kMbTimes, 1));
  const ObsDetails& od = obs_details();
  tarniv_test::load_object(kMainBelt, 10.0, kMbTimes, "K24D00G");
  std::array<int, 3> ptr{};
  ASSERT_TRUE(choose_triple(ptr));
  std::array<Seen, 3> truth;
  for (std::size_t i = 0; i < 3; ++i) truth[i] = seen(kMainBelt, od.obs_jd[static_cast<std::size_t>(ptr[i])]);

  // Every root: " p_2 = " F10.6, "  r_2 = " F10.6, r_2 = |rho L2 - S2|.
  const std::size_t mid = static_cast<std::size_t>(ptr[1]);
  const double ra = rad(od.obs_ra[mid]), de = rad(od.obs_decl[mid]);
  const Vec3 l2{std::cos(ra) * std::cos(de), std::sin(ra) * std::cos(de), std::sin(de)};
  std::size_t best = out.size();
  int roots = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (!starts(out[k], " p_2 = ")) continue;
    ++roots;
    // Column ruler:   1234567890123456789012345678901234
    //                  p_2 =   1.234567  r_2 =   2.345678
    ASSERT_EQ(out[k].size(), 35u) << out[k];
    ASSERT_EQ(out[k].substr(17, 8), "  r_2 = ") << out[k];
    const double rho = std::stod(out[k].substr(7, 10)), r2 = std::stod(out[k].substr(25, 10));
    EXPECT_NEAR(rho * 1000.0, std::round(rho * 1000.0), 1e-6) << "a grid value, au";
    const Vec3 r{rho * l2[0] - od.obs_sx[mid], rho * l2[1] - od.obs_sy[mid], rho * l2[2] - od.obs_sz[mid]};
    EXPECT_NEAR(r2, norm(r), 6e-7) << "au";
    if (best == out.size() || std::fabs(rho - truth[1].delta) < std::fabs(std::stod(out[best].substr(7, 10)) - truth[1].delta))
      best = k;
  }
  ASSERT_GE(roots, 1);
  // The Gauss equation's root lies near the true distance, not on it: the values
  // below follow the truth to the method's own accuracy (about 0.5 per cent here).
  ASSERT_NEAR(std::stod(out[best].substr(7, 10)), truth[1].delta, 0.005) << "au";

  // The lines of that root, up to the controller's "---".
  std::map<std::string, std::vector<double>> got;
  std::vector<std::string> pos;
  for (std::size_t k = best + 1; k < out.size() && out[k] != " ---"; ++k) {
    for (const char* pre : {" Converged p2, r2 = ", " W(2),Y(2),TAU(2) = ", " R = ", " RSV,PP = ", " eCOSvN",
                            " eSINvN", " e,q = ", " MA = "})
      if (starts(out[k], pre)) got[pre] = numbers(out[k], pre);
    if (starts(out[k], "Pos ")) pos.push_back(out[k]);
  }
  const double rho2 = std::stod(out[best].substr(7, 10));
  ASSERT_EQ(got[" Converged p2, r2 = "].size(), 2u);
  EXPECT_NEAR(got[" Converged p2, r2 = "][0], rho2, 1e-12) << "the middle distance stays fixed, au";
  EXPECT_NEAR(got[" Converged p2, r2 = "][1], norm(truth[1].helio), 0.01) << "au";
  ASSERT_EQ(got[" W(2),Y(2),TAU(2) = "].size(), 3u);
  const double w2 = std::acos(dot(truth[0].helio, truth[2].helio) / (norm(truth[0].helio) * norm(truth[2].helio)));
  EXPECT_NEAR(got[" W(2),Y(2),TAU(2) = "][0], w2, 1e-3 * w2) << "angle from r3 to r1, rad";
  EXPECT_GT(got[" W(2),Y(2),TAU(2) = "][1], 1.0) << "sector over triangle";
  EXPECT_LT(got[" W(2),Y(2),TAU(2) = "][1], 1.01);
  const double t1 = od.obs_jd[static_cast<std::size_t>(ptr[0])], t3 = od.obs_jd[static_cast<std::size_t>(ptr[2])];
  EXPECT_NEAR(got[" W(2),Y(2),TAU(2) = "][2], kGauss * (t3 - t1), kGauss * 0.01) << "k (t3' - t1')";
  ASSERT_EQ(got[" R = "].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[" R = "][i], norm(truth[i].helio), 0.01) << "R" << i + 1 << ", au";
  const double q = kMainBelt.q, e = kMainBelt.e;
  ASSERT_EQ(got[" RSV,PP = "].size(), 2u);
  EXPECT_NEAR(got[" RSV,PP = "][0], norm(truth[0].helio) * norm(truth[2].helio) * std::sin(w2), 0.01) << "R1 R3 sin 2f";
  EXPECT_NEAR(got[" RSV,PP = "][1], q * (1.0 + e), 0.02) << "semilatus rectum, au";
  ASSERT_EQ(got[" eCOSvN"].size(), 2u);
  ASSERT_EQ(got[" eSINvN"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_NEAR(std::hypot(got[" eCOSvN"][i], got[" eSINvN"][i]), e, 0.005) << "e from v" << (i ? 3 : 1);
  ASSERT_EQ(got[" e,q = "].size(), 2u);
  EXPECT_NEAR(got[" e,q = "][0], e, 0.005);
  EXPECT_NEAR(got[" e,q = "][1], q, 0.02) << "au";
  ASSERT_EQ(got[" MA = "].size(), 1u);
  {
    std::string ma_line;
    for (std::size_t k = best; k < out.size() && out[k] != " ---"; ++k)
      if (starts(out[k], " MA = ")) ma_line = out[k];
    const std::size_t at = ma_line.find("  n = ");
    ASSERT_NE(at, std::string::npos) << ma_line;
    got[" MA = "].push_back(numbers(ma_line.substr(at), "  n = ").at(0));
  }
  const double n = kGauss * std::pow(q / (1.0 - e), -1.5);
  EXPECT_NEAR(got[" MA = "][1], n, 0.01 * n) << "rad/day";
  EXPECT_NEAR(got[" MA = "][0], anglerange180(deg(n * (t1 - kMainBelt.t_peri))) * kPi / 180.0, 0.02) << "rad";
  // Positions at the three observations, equatorial: "Pos i = " 3F15.10.
  ASSERT_EQ(pos.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(pos[i]);
    ASSERT_EQ(pos[i].size(), 8u + 45u);
    EXPECT_EQ(pos[i].substr(0, 8), "Pos " + std::to_string(i + 1) + " = ");
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(std::stod(pos[i].substr(8 + 15 * k, 15)), truth[i].helio[k], 0.01) << "au";
  }
}

// A hyperbolic orbit: "Ft,EA,AA,AN,MA" 5F15.10 with u = tanh(H/2), H, a = q/(e - 1),
// n = k a^-1.5 and M = e sinh H - H, from the e and q of the "e,q = " line before.
TEST_F(Controller, DebugLinesOfTheGaussIterationForAHyperbola) {
  const Elements hyp{2460280.0, 200.0, 300.0, 60.0, 2.0, 1.3};
  const std::vector<std::string> out = split_lines(debug_run(hyp, tarniv_test::spread_times(2460250.5, 20.0, 6), 1));
  int lines = 0, near_truth = 0;
  std::vector<double> eq;
  for (const std::string& l : out) {
    if (starts(l, " e,q = ")) eq = numbers(l, " e,q = ");
    if (!starts(l, "Ft,EA,AA,AN,MA")) continue;
    ++lines;
    SCOPED_TRACE(l);
    // Column ruler: 14 characters of text, then five fields of 15.
    ASSERT_EQ(l.size(), 14u + 75u);
    ASSERT_EQ(eq.size(), 2u);
    const double e = eq[0], q = eq[1];
    ASSERT_GE(e, 1.005);
    double v[5];
    for (std::size_t k = 0; k < 5; ++k) v[k] = std::stod(l.substr(14 + 15 * k, 15));
    EXPECT_NEAR(v[0], std::tanh(v[1] / 2.0), 1e-9);
    EXPECT_NEAR(v[2], q / (e - 1.0), 1e-9 * v[2]) << "au";
    EXPECT_NEAR(v[3], kGauss * std::pow(q / (e - 1.0), -1.5), 1e-9) << "rad/day";
    EXPECT_NEAR(v[4], e * std::sinh(v[1]) - v[1], 1e-9) << "rad";
    if (std::fabs(e - hyp.e) < 0.01 && std::fabs(q - hyp.q) < 0.01) ++near_truth;
  }
  EXPECT_GE(lines, 1);
  EXPECT_GE(near_truth, 1) << "a root near the truth";
}

// The controller's own lines around one candidate, in their order, and its
// closing lines; the Gauss orbit's elements with their RMS.
TEST_F(Controller, DebugLinesOfThePassController) {
  const std::vector<std::string> out = split_lines(debug_run(kMainBelt, kMbTimes, 9));
  ASSERT_FALSE(out.empty());
  std::size_t k = 0;
  while (k < out.size() && !starts(out[k], " PTR=")) ++k;
  ASSERT_LT(k, out.size());
  EXPECT_EQ(out[k], " PTR= 1 4 6");
  // Each candidate: these lines in this order (others in between).
  const std::vector<std::string> order{" ---",
                                       " Here 3141",
                                       "",  // the elements
                                       " e = ",
                                       "",  // the RMS of the Gauss orbit
                                       " Here 31415",
                                       " Here 314159",
                                       " Here 3141592",
                                       " Diffs: e ",
                                       "6-element correction",
                                       "5-element correction",
                                       " Here 31415926",
                                       " Here 314159265",
                                       " !! RES_RMS = "};
  int candidates = 0;
  bool truth_seen = false;
  for (; k < out.size(); ++k) {
    if (out[k] != " ---") continue;
    ++candidates;
    std::size_t j = k;
    std::vector<double> el, rms0, final_rms;
    for (const std::string& want : order) {
      if (want.empty()) {
        // The elements: the line right after "Here 3141". The RMS: the line right
        // before "Here 31415" (calcrms writes its residual lines before it).
        if (el.empty()) el = numbers(out.at(++j), "");
        continue;
      }
      // "Here" lines stand alone; "Ignoring" or "Accepting" precede the correction texts.
      const bool whole = starts(want, " Here"), anywhere = want.find("correction") != std::string::npos;
      const auto match = [&](const std::string& l) {
        return whole ? l == want : anywhere ? l.find(want) != std::string::npos : starts(l, want);
      };
      while (j < out.size() && !match(out[j])) ++j;
      ASSERT_LT(j, out.size()) << "missing " << want << " after candidate " << candidates;
      if (want == " e = ") {
        const std::vector<double> eq = numbers(out[j], " e = ");
        ASSERT_GE(eq.size(), 1u);
        EXPECT_EQ(eq[0], el.at(5)) << "e";
        EXPECT_NE(out[j].find("  q = "), std::string::npos);
      }
      if (want == " Here 31415") rms0 = numbers(out[j - 1], "");
      if (want == " !! RES_RMS = ") final_rms = numbers(out[j], want);
    }
    ASSERT_EQ(el.size(), 6u) << "T, w, node, i, q, e";
    ASSERT_EQ(rms0.size(), 1u);
    // The printed RMS is that of the printed elements.
    tarniv_test::load_object(kMainBelt, 10.0, kMbTimes, "K24D00G");
    double rms = 0.0, h = 0.0;
    ASSERT_EQ(calcrms({el[0], el[1], el[2], el[3], el[4], el[5]}, rms, h), DcStatus::ok);
    EXPECT_NEAR(rms0[0], rms, 1e-6 * (1.0 + rms)) << "arcsec";
    if (std::fabs(el[4] - kMainBelt.q) < 0.05) {
      truth_seen = true;
      ASSERT_EQ(final_rms.size(), 1u);
      EXPECT_LT(final_rms[0], 0.01) << "arcsec";
    }
  }
  EXPECT_GE(candidates, 1);
  EXPECT_TRUE(truth_seen);
  // The closing lines: one plain orbit stored, no extra scan.
  const auto at = std::find(out.begin(), out.end(), " XX 1 0");
  ASSERT_NE(at, out.end());
  EXPECT_NE(std::find(at, out.end(), " ! F 1 0 0"), out.end());
}

// The hyperbolic Kepler solver inside the corrections of a hyperbolic candidate.
TEST_F(Controller, DebugLinesOfTheHyperbolicSolver) {
  const Elements hyp{2460280.0, 200.0, 300.0, 60.0, 2.0, 1.3};
  const std::vector<std::string> out = split_lines(debug_run(hyp, tarniv_test::spread_times(2460250.5, 20.0, 6), 1));
  int solves = 0;
  double lo = 0.0, hi = 0.0, m_abs = -1.0;
  std::vector<double> last;  // last " M,M0,E,E1" values
  for (const std::string& l : out) {
    if (starts(l, " Limits = ")) {
      const std::vector<double> v = numbers(l, " Limits = ");
      ASSERT_EQ(v.size(), 2u) << l;
      lo = v[0];
      hi = v[1];
      EXPECT_LE(lo, hi) << l;
      last.clear();
    } else if (starts(l, " M,M0,E,E1")) {
      last = numbers(l, " M,M0,E,E1");
      ASSERT_EQ(last.size(), 4u) << l;
      EXPECT_EQ(last[1], std::fabs(last[0])) << "M0 = |M|";
    } else if (starts(l, " ABS(E-E1) = ")) {
      const std::vector<double> v = numbers(l, " ABS(E-E1) = ");
      ASSERT_EQ(v.size(), 2u) << "change and pass: " << l;
      EXPECT_GE(v[1], 1.0);
    } else if (starts(l, " e * sinH(EA) - EA = ")) {
      const std::vector<double> v = numbers(l, " e * sinH(EA) - EA = ");
      ASSERT_EQ(v.size(), 2u) << l;
      EXPECT_NEAR(v[0], v[1], 1e-9 * (1.0 + v[1])) << "the equation solved: " << l;
      m_abs = v[1];
      ASSERT_EQ(last.size(), 4u) << "a pass before the result";
      EXPECT_LT(std::fabs(last[2] - last[3]), 1e-10) << "converged";
    } else if (starts(l, " MA, EA, n = ")) {
      const std::vector<double> v = numbers(l, " MA, EA, n = ");
      ASSERT_EQ(v.size(), 3u) << l;
      ++solves;
      EXPECT_EQ(std::fabs(v[0]), m_abs);
      EXPECT_EQ(v[1] < 0.0, v[0] < 0.0) << "F takes the sign of M";
      EXPECT_GE(std::fabs(v[1]), lo * (1.0 - 1e-12)) << "within the limits";
      EXPECT_LE(std::fabs(v[1]), hi * (1.0 + 1e-12)) << "within the limits";
      EXPECT_GT(v[2], 0.0) << "n";
    }
  }
  EXPECT_GT(solves, 10);
}

}  // namespace
