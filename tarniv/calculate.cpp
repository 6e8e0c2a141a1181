// calculate.cpp - the pass controller of tarniv.
#include "calculate.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "astro.hpp"
#include "gauss.hpp"
#include "mv.hpp"
#include "oa.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"
#include "textfmt.hpp"

namespace tarniv {

namespace {

constexpr double kMinSpread = 0.5;     // day between the chosen observations, at least
constexpr double kUndoE = 0.2;         // a correction moving e further is undone
constexpr double kUndoQ = 0.1;         // au
constexpr double kUndoI = 4.0;         // degrees
constexpr double kOaFallbackQ = 6.0;   // au: distant candidates try the reordered triple
constexpr double kSlowRate = 0.1;      // degrees/day: the distant extra scan when all suspicious

void say(const std::string& line) { std::fputs(line.c_str(), stdout); }

bool too_far(const Elements& before, const Elements& after) {
  // A NaN change counts as too far: the correction is not kept.
  return !(std::fabs(after.e - before.e) <= kUndoE) || !(std::fabs(after.q - before.q) <= kUndoQ) ||
         !(std::fabs(after.incl - before.incl) <= kUndoI);
}

// Every stored orbit has "U" or "S" (true when none is stored).
bool all_flagged() {
  const OrbBuffer& ob = orb_buffer();
  for (int j = 0; j < ob.nsol; ++j) {
    const std::string& rec = ob.orbits[static_cast<std::size_t>(j)];
    if (rec[158] == ' ' && rec[159] == ' ') return false;
  }
  return true;
}

bool all_suspicious() { return orb_buffer().nsol == orb_buffer().nsuspect; }

void load_triple(const std::array<int, 3>& ptr) {
  for (int i = 0; i < 3; ++i) load_triple_entry(i, ptr[static_cast<std::size_t>(i)]);
}

}  // namespace

bool choose_triple(std::array<int, 3>& ptr) {
  const ObsDetails& od = obs_details();
  const int n = od.nobs;
  if (n < 3) return false;
  // 1-based numbering as the rules are written; t(k) the UTC time of observation k.
  const auto t = [&](int k) { return od.obs_jd_utc[static_cast<std::size_t>(k - 1)]; };
  int mid = n / 2 + (n % 2 == 0 ? 1 : 0);
  while (t(mid) - t(1) <= kMinSpread && mid < n) ++mid;
  if (mid >= n || std::fabs(t(n) - t(mid)) < kMinSpread) {
    mid = 2;
    while (mid <= n && std::fabs(t(mid) - t(1)) <= kMinSpread) ++mid;
  }
  if (mid > n || std::fabs(t(mid) - t(1)) < kMinSpread || std::fabs(t(n) - t(mid)) < kMinSpread) return false;
  ptr = {0, mid - 1, n - 1};
  return true;
}

CascadeResult correction_cascade(const Elements& start) {
  const bool debug = obs_details().debug;
  CascadeResult res;
  Elements el = start;
  double h = 0.0, rms = 0.0, spread = 0.0;

  if (debug) say(free_line({"Here 31415"}));
  Elements before = el;
  const char* six = el.e >= 1.0 ? "TPNI  " : "TPNQIE";
  if (debug) say(free_line({"Here 314159"}));
  differentialcorrection(el, six, 4, h, rms, spread);
  if (debug) say(free_line({"Here 3141592"}));
  if (debug) {
    say(free_line({"Diffs:", "e ", el.e - before.e, "q ", el.q - before.q, "i ", el.incl - before.incl,
                   "r.m.s. ", rms}));
  }
  if (too_far(before, el)) {
    el = before;
    res.six_undone = true;
    if (debug) say(free_line({"Ignoring 6-element correction"}));
  } else if (debug) {
    say(free_line({"Accepting 6-element correction"}));
  }

  if (el.e < 0.95 || el.e > 1.05) {
    res.five_run = true;
    before = el;
    differentialcorrection(el, "PNQIE ", 3, h, rms, spread);
    if (too_far(before, el)) {
      el = before;
      res.five_undone = true;
      if (debug) say(free_line({"Ignoring 5-element correction"}));
    } else if (debug) {
      say(free_line({"Accepting 5-element correction"}));
    }
  }

  // The last correction is kept whatever it does; a failed one leaves RMS 0 and
  // the solution buffer recomputes it.
  if (debug) say(free_line({"Here 31415926"}));
  differentialcorrection(el, "PNQI  ", 2, h, rms, spread);
  if (debug) {
    say(free_line({"Here 314159265"}));
    say(free_line({"!! RES_RMS = ", rms}));
  }
  res.el = el;
  res.h = h;
  res.rms = rms;
  res.spread = spread;
  return res;
}

CalcResult calculate(std::FILE* zerosol) {
  ObsDetails& od = obs_details();
  OrbBuffer& ob = orb_buffer();
  const bool debug = od.debug;
  CalcResult res;
  od.nelements = 0;

  std::array<int, 3> ptr{};
  if (!choose_triple(ptr)) {
    ++od.ninsuffobs;
    return res;
  }
  res.sufficient = true;
  od.ptr = ptr;
  if (debug) say(free_line({"PTR=", ptr[0] + 1, ptr[1] + 1, ptr[2] + 1}));
  if (od.nocalc) return res;

  const auto give_up = [&](int pass) {
    res.given_up = true;
    res.gave_up_after = pass;
    if (od.statfiles[0] == 'z' && zerosol) std::fputs((fmt_a(od.pdes, 12) + "\n").c_str(), zerosol);
  };
  const auto spread_fails = [&] { return ob.bad_h && res.spread1 > od.max_dh_v; };
  // Every method run is recorded in order.
  int counter = 0;
  const auto run_oa = [&](int variant) {
    res.calls.push_back({'O', variant});
    oa(variant);
  };
  const auto run_mv = [&](double centre, double half_width, double step, double rate_divisor, int rate_steps) {
    res.calls.push_back({'M', 0, centre, half_width, step, rate_divisor, rate_steps});
    mv(centre, half_width, step, rate_divisor, rate_steps, counter);
  };

  // Pass 1: Gauss method over the scan of the middle distance.
  if (od.startpass == 1) {
    res.pass1 = true;
    load_triple(ptr);
    GaussTriple tri;
    for (std::size_t i = 0; i < 3; ++i) {
      tri.jd[i] = od.jd[i];
      tri.ra[i] = od.ra[i];
      tri.decl[i] = od.decl[i];
      tri.sun[i] = {od.sx[i], od.sy[i], od.sz[i]};
    }
    gauss_setup(tri);
    gauss_scan([&](GaussStatus st, const GaussOrbit& g) {
      if (debug) say(free_line({"---"}));
      if (st != GaussStatus::ok) {
        // One candidate lost to a numerical failure: the others and the object go on.
        ++res.dropped;
        std::fprintf(stderr, "%s: Gauss candidate at middle distance %.3f au dropped: %s\n", od.pdes.c_str(),
                     g.rho2, kGaussText[static_cast<std::size_t>(st)]);
        return;
      }
      // A reordered-triple fallback below reloads the triple arrays; restore them
      // so that every candidate's epoch comes from this triple.
      load_triple(ptr);
      if (debug) {
        say(free_line({"Here 3141"}));
        say(free_line({g.t_peri, g.w, g.node, g.incl, g.q, g.e}));
        say(free_line({"e = ", g.e, "  q = ", g.q}));
        // The RMS of the Gauss orbit before any correction (calcrms writes its
        // per-observation residual lines too).
        double rms0 = 0.0, h0 = 0.0;
        calcrms({g.t_peri, g.w, g.node, g.incl, g.q, g.e}, rms0, h0);
        say(free_line({rms0}));
      }
      const CascadeResult c = correction_cascade({g.t_peri, g.w, g.node, g.incl, g.q, g.e});
      res.spread1 = c.spread;
      if (c.rms < od.max_rms) {
        storeels(c.el, 0, 2, c.h, c.spread, 0.15, c.rms, 'C');
      } else if (c.el.q > kOaFallbackQ) {
        if (debug) say(free_line({"Final OA"}));
        run_oa(1);
      }
    });
  }

  if (ob.nsol == 0) {
    ++od.pass1zerosol;
    if (od.quitafterpass == 1 || spread_fails()) {
      give_up(1);
      return res;
    }
  }
  if (od.quitafterpass == 1) return res;

  // Motion between the first and last observation of the triple, terrestrial times.
  {
    const std::size_t a = static_cast<std::size_t>(ptr[0]), b = static_cast<std::size_t>(ptr[2]);
    res.rate = separation(od.obs_ra[a], od.obs_decl[a], od.obs_ra[b], od.obs_decl[b]) / (od.obs_jd[b] - od.obs_jd[a]);
  }
  if (ob.nsol == 0 && od.startpass < 3 && res.rate <= od.max_tno_motion) {
    res.pass2 = true;
    run_mv(50.0, 44.0, 0.2, 20, 20);
  }

  if (ob.nsol == 0) {
    ++od.pass2zerosol;
    if (od.quitafterpass == 2 || spread_fails()) {
      give_up(2);
      return res;
    }
    if (od.startpass < 4) {
      res.pass3 = true;
      for (int variant : {4, 1, 2, 3})
        if (ob.nsol == 0) run_oa(variant);
    }
    if (ob.nsol == 0) {
      ++od.pass3zerosol;
      if (od.quitafterpass == 3 || spread_fails()) {
        give_up(3);
        return res;
      }
    }
    if (od.quitafterpass == 3) return res;
    if (ob.nsol == 0 && od.startpass < 5) {
      res.pass4 = true;
      run_mv(3.0, 2.95, 0.05, 20, 20);
    }
    if (ob.nsol == 0) {
      ++od.pass4zerosol;
      if (od.quitafterpass == 4 || spread_fails()) {
        give_up(4);
        return res;
      }
    }
  } else {
    if (od.quitafterpass == 2) return res;
    if (all_suspicious())
      for (int variant : {1, 4, 2, 3})
        if (all_suspicious()) run_oa(variant);
  }
  if (debug) say(free_line({"XX ", ob.nsol, ob.nsuspect}));

  // Extra scans when what is stored is doubtful.
  if (ob.nsol < 3 && all_flagged()) {
    ++res.extra_scans;
    if (res.rate > od.max_tno_motion)
      run_mv(3.05, 2.95, 0.1, 20, 10);
    else
      run_mv(50.0, 44.0, 0.2, 10, 10);
  }
  if (ob.nsol >= 3 && all_suspicious()) {
    if (!res.pass4) {
      ++res.extra_scans;
      run_mv(3.05, 2.95, 0.1, 10, 10);
    }
    if (res.rate < kSlowRate && !res.pass2) {
      ++res.extra_scans;
      run_mv(50.0, 44.0, 0.2, 10, 10);
    }
  }
  if (debug) say(free_line({"!", all_suspicious(), ob.nsol, ob.nsuspect, ob.nhie}));
  return res;
}

}  // namespace tarniv
