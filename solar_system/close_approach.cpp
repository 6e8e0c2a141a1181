// close_approach.cpp - close-approach search and its refinement.
#include "close_approach.hpp"

#include <algorithm>
#include <cmath>

#include "constants_mod.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "galsat.hpp"
#include "integrator.hpp"
#include "planetary_source.hpp"

namespace {

// State shared by capini, the search, the refinement and getvel. close_approach_reset restores its
// defaults.
CloseApproachState c;

// Used as the running minimum when a body's sphere is entered from outside, so the first distance
// inside always replaces it.
constexpr double kFarInit = 9e99;     // smallest distance before entering a sphere
constexpr double kBracketTol = 5e-7;  // days
// Trial times are placed at 0.382 of the way to the far end and 0.618 of the way to the best
// point.
constexpr double kGold = 0.61803399;

// Body numbers as used below: 1 to 9 planets, 10 the Moon, 11 to 14 the Galilean satellites, 15
// and up small bodies at index b - 15.
bool is_planet(int b) { return b >= 1 && b <= 9; }
bool is_small_body(int b) { return b >= 15; }
bool is_galilean(int b) { return b >= 11 && b <= 14; }

double dist3(const double a[3], const double b[3]) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Jupiter-centred satellite states at (t, base) from the Galilean theory.
void galilean_states(double t, double base, bool velocity, double out[4][6]) {
  const GstState& g = gst_state();
  // The theory is evaluated at days counted from epoch - offset. t + (base - tref) moves the time
  // onto that count.
  const double tref = g.epoch - g.offset;
  if (gsthry(t + (base - tref), velocity ? 1 : 0, out) != GstStatus::ok)
    errabt("derivs_casrch", "Galilean-satellite theory not initialised.");
}

// Slot of the Moon in the close-approach list (the tenth entry).
constexpr int kMoonSlot = 9;

// Satellite velocities at (t, base), evaluated again only when they belong
// to another time: the satellites turn round Jupiter within days, so
// velocities of an earlier search would give wrong range rates.
void galilean_velocities(double t, double base) {
  // The cache matches only exactly equal t and base.
  if (c.gal_v_set && c.gal_v_t == t && c.gal_v_base == base) return;
  double out[4][6];
  galilean_states(t, base, true, out);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 3; ++i) c.gal_v[j][i] = out[j][3 + i];
  c.gal_v_set = true;
  c.gal_v_t = t;
  c.gal_v_base = base;
}

}  // namespace

const CloseApproachState& close_approach_state() { return c; }
void close_approach_reset() { c = CloseApproachState{}; }

// Must run before the first search. Every zone starts at 0, which the search reads as "not yet
// inside or outside".
void capini(double base_epoch, double emrat1, double emrat_inv1, bool jgsep, const double w[4]) {
  DerivsState& s = derivs_state_mut();
  c.base_epoch = base_epoch;
  c.au = constants_mod().au;
  c.emrat1 = emrat1;
  c.emrat_inv1 = emrat_inv1;
  c.jgsep = jgsep;
  for (int j = 0; j < 4; ++j) c.gal_w[j] = w[j];
  for (int b = 0; b < kDerivsBodies; ++b) {
    c.zone[b] = 0;
    c.approach[b] = 0;
    c.dmin[b] = 0;
  }
  c.gal_vel = false;
  c.gal_v_set = false;
  c.ncand = 0;
  c.searched = false;
  // Velocities asked for by an earlier integration are not wanted any more;
  // with the barycentre the Moon is watched only from inside the Earth's sphere.
  for (int k = 0; k < kMaxSmallBodies; ++k)
    if (s.sb_codes[k] > 1) s.sb_codes[k] = 1;
  // With nine planets the Moon slot stays empty (-1) until the Earth's sphere is entered.
  if (s.nplanets == 9 && s.nca > kMoonSlot) {
    s.ca_body[kMoonSlot] = -1;
    s.codes[10] = 0;
  }
}

// Every candidate of one search is given the same time t, which overwrites t_cand. cand_dnow keeps
// the current distance, so the refinement can start from whichever end is closer.
void capadd(int b, double t, double d, int& ncand) {
  if (ncand >= kDerivsBodies) return;  // one candidate per body at most
  c.cand_body[ncand] = b;
  c.cand_dist[ncand] = d;
  c.cand_dnow[ncand] = derivs_state().dist[b];
  c.t_cand = t;
  ++ncand;
}

void getvel(int b) {
  DerivsState& s = derivs_state_mut();
  const double t = s.t_body, base = s.base_body;
  if (is_planet(b)) {
    int codes[11] = {};
    codes[0] = 2;
    codes[b] = 2;
    const bool moon = b == 3;
    // A Moon code of 0 or less means no Moon position is held, so the position is copied as well
    // as the velocity.
    const bool moon_new = moon && s.codes[10] <= 0;
    if (moon) codes[10] = 2;
    double st[11][6];
    pl_pstatb(t, base, codes, st);
    // The Sun's velocity is fetched too, because the search subtracts it from the barycentric
    // velocities.
    s.codes[0] = 2;
    s.codes[b] = 2;
    for (int i = 3; i < 6; ++i) {
      s.pv[0][i] = st[0][i];
      s.pv[b][i] = st[b][i];
    }
    if (moon) {
      // The Moon's position is kept unless it was not evaluated at all.
      for (int i = moon_new ? 0 : 3; i < 6; ++i) s.pv[10][i] = st[10][i];
      s.codes[10] = 2;
    }
    if (b == 5 && c.jgsep) {
      galilean_velocities(t, base);
      c.gal_vel = true;
    }
  } else if (is_small_body(b)) {
    // Only slot k is copied back, leaving the other small bodies' stored states unchanged.
    const int k = b - 15;
    int codes[kMaxSmallBodies] = {};
    codes[k] = 2;
    double st[6 * kMaxSmallBodies];
    sbhpv(t, base, codes, st);
    s.sb_codes[k] = 2;
    for (int i = 3; i < 6; ++i) s.sb_pv[6 * k + i] = st[6 * k + i];
  }
}

// Distances are checked once per step. A minimum is reported when the distance stops falling
// between steps. Example: with approach 1 and dmin 0.05 at the previous step, a receding step at d
// 0.06 sets approach 0, adds candidate (b, t_prev, 0.05) and sets dmin to 0.06.
void derivs_casrch(int& found) {
  DerivsState& s = derivs_state_mut();
  const CloseApproachLimits& lim = close_approach_limits();
  const ConstantsMod& cm = constants_mod();
  const double kms = cm.kms_per_auday;
  const double t_now = s.t_body;
  const bool emsep = s.nplanets == 10;
  double y[6];
  intint(t_now, 1, y);
  const double r[3] = {y[0], y[1], y[2]};
  const double v[3] = {y[3], y[4], y[5]};
  // Earth and Moon apart from the barycentre when it is integrated.
  double earth_pos[3] = {}, moon_pos[3] = {}, earth_vel[3] = {}, moon_vel[3] = {};
  double jup_vel[3] = {}, sat_vel[4][3] = {};
  c.ncand = 0;
  for (int k = 0; k < s.nca; ++k) {
    const int b = s.ca_body[k];
    if (b < 0) continue;
    bool geometry = false;
    if (s.dist[b] <= lim.limit[static_cast<std::size_t>(b)]) {
      if (c.zone[b] <= 0) {
        if (c.zone[b] == 0) {
          // A body already inside at the first search starts with approach 0 and dmin 0. Because
          // no distance is at or below 0, the receding branch only records d.
          c.approach[b] = 0;
          c.dmin[b] = 0;
        } else {
          c.approach[b] = 1;
          c.dmin[b] = kFarInit;
        }
        c.zone[b] = 1;
        if (is_planet(b) || is_small_body(b)) getvel(b);
        // Entering the Earth's sphere with the barycentre also puts the Moon (body 10) in its
        // slot, starting with a fresh zone.
        if (b == 3 && !emsep && s.nca > kMoonSlot) {
          s.ca_body[kMoonSlot] = 10;
          c.zone[10] = 0;
          c.approach[10] = 0;
          c.dmin[10] = 0;
        }
      }
      geometry = true;
    } else if (c.zone[b] == 1) {
      if (is_planet(b)) {
        s.codes[b] = 1;
        int top = 1;
        // The Sun's code is raised to the highest code among bodies 1 to 10.
        for (int p = 1; p <= 10; ++p) top = std::max(top, s.codes[p]);
        s.codes[0] = top;
      }
      // The Moon is dropped only when neither the Earth's sphere nor the Moon's sphere is still
      // occupied.
      if ((b == 3 && c.zone[10] != 1) || (b == 10 && c.zone[3] != 1)) {
        if (!emsep) {
          s.codes[10] = 0;
          if (s.nca > kMoonSlot) s.ca_body[kMoonSlot] = -1;
        } else {
          s.codes[10] = 1;
        }
      }
      if (b == 5 && c.jgsep) c.gal_vel = false;
      if (is_small_body(b)) s.sb_codes[b - 15] = 1;
      c.zone[b] = -1;
      geometry = true;  // a minimum inside the last step is still caught
    } else if (c.zone[b] == 0) {
      c.zone[b] = -1;
    }
    if (!geometry) continue;

    const double* sun = s.pv[0];
    if ((b == 3 || b == 10) && !emsep) {
      for (int i = 0; i < 3; ++i) {
        // pv holds km, so dividing by au gives heliocentric au. The Earth is the slot-3 position
        // minus the Moon's offset over emrat1, and the Moon is the Earth plus that offset.
        earth_pos[i] = (s.pv[3][i] - s.pv[10][i] / c.emrat1 - sun[i]) / s.au;
        moon_pos[i] = earth_pos[i] + s.pv[10][i] / s.au;
        earth_vel[i] = s.pv[3][3 + i] - s.pv[10][3 + i] / c.emrat1;
        moon_vel[i] = earth_vel[i] + s.pv[10][3 + i];
      }
      if (b == 3) {
        s.dist[3] = dist3(r, earth_pos);
        s.dist[10] = dist3(r, moon_pos);
      }
    }
    if ((b == 3 || b == 10) && emsep) {
      // The force model separates the positions only; the velocities here.
      for (int i = 0; i < 3; ++i) {
        earth_vel[i] = s.pv[3][3 + i] - s.pv[10][3 + i] / c.emrat1;
        moon_vel[i] = earth_vel[i] + s.pv[10][3 + i];
      }
    }
    if ((b == 5 || is_galilean(b)) && c.jgsep) {
      galilean_velocities(t_now, s.base_body);
      for (int i = 0; i < 3; ++i) {
        double sum = 0;
        for (int j = 0; j < 4; ++j) sum += c.gal_w[j] * c.gal_v[j][i];
        // kms brings the weighted satellite velocities to the units of pv before they are taken
        // off Jupiter's velocity.
        jup_vel[i] = s.pv[5][3 + i] - kms * sum;
      }
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 3; ++i) sat_vel[j][i] = kms * c.gal_v[j][i] + jup_vel[i];
    }
    // Position and velocity of the body: positions heliocentric au;
    // velocities km/s, barycentric for the major bodies, heliocentric for
    // the small bodies (no Sun velocity to take off).
    const double* rb = s.pos[b];
    double vb[3];
    bool helio = false;
    for (int i = 0; i < 3; ++i) {
      if (b == 3) {
        vb[i] = earth_vel[i];
      } else if (b == 10) {
        vb[i] = moon_vel[i];
      } else if (b == 5 && c.jgsep) {
        vb[i] = jup_vel[i];
      } else if (is_galilean(b)) {
        vb[i] = sat_vel[b - 11][i];
      } else if (is_small_body(b)) {
        vb[i] = s.sb_pv[6 * (b - 15) + 3 + i];
        helio = true;
      } else {
        vb[i] = s.pv[b][3 + i];
      }
    }
    if ((b == 3 || b == 10) && !emsep) rb = b == 3 ? earth_pos : moon_pos;
    double p = 0;
    for (int i = 0; i < 3; ++i) {
      // Dividing by kms gives au/day. p is the relative velocity dotted with the separation, so p
      // is positive while the distance grows.
      const double vrel = v[i] - (helio ? vb[i] : vb[i] - sun[3 + i]) / kms;
      p += vrel * (r[i] - rb[i]);
    }
    // When integrating backwards the sign is flipped, so p >= 0 still means receding in the
    // direction of the integration.
    if (!s.forward) p = -p;

    const double d = s.dist[b];
    bool cand = false;
    if (c.approach[b] == 0) {
      if (p >= 0 && d <= c.dmin[b]) {
        cand = true;
      } else if (p >= 0) {
        c.dmin[b] = d;
      } else {
        c.approach[b] = 1;
        c.dmin[b] = d;
      }
    } else {
      if (p <= 0 && d < c.dmin[b]) {
        c.dmin[b] = d;
      } else if (p <= 0) {
        cand = true;
      } else {
        c.approach[b] = 0;
        cand = true;
      }
    }
    if (cand) {
      capadd(b, c.t_prev, c.dmin[b], c.ncand);
      c.dmin[b] = d;
    }
  }
  // t_now is saved so the next search can date its candidates at this step.
  found = c.ncand;
  c.t_prev = t_now;
  c.searched = true;
}

// Candidates are taken last first. The refinement works between the candidate's step time and the
// latest search time, and b stays 0 once none are left.
void derivs_ca(int& b, double& t, double& d) {
  b = 0;
  t = 0;
  d = 0;
  if (c.ncand <= 0) return;
  const int idx = c.ncand - 1;
  b = c.cand_body[idx];
  const double tn = c.t_prev;
  double lo = std::min(tn, c.t_cand), hi = std::max(tn, c.t_cand);
  double tb = tn, db = c.cand_dnow[idx];
  if (c.cand_dist[idx] < db) {
    tb = c.t_cand;
    db = c.cand_dist[idx];
  }
  const ForceHooks& hooks = derivs_hooks();
  const double base = c.base_epoch;
  // Heliocentric position of the body at t, km.
  auto body_at = [&](double tt, double out[3]) {
    if (is_planet(b) || b == 10) {
      int codes[10] = {};
      double st[10][6];
      // Earth and Moon take slot 2 plus the Moon offset in slot 9: the Earth is slot 2 minus it
      // over emrat1, the Moon slot 2 plus it over emrat_inv1.
      const int slot = b == 10 ? 2 : b - 1;
      codes[slot] = 1;
      if (b == 3 || b == 10) codes[9] = 1;
      pl_pstath(tt, base, codes, st);
      for (int i = 0; i < 3; ++i) out[i] = st[slot][i];
      if (b == 3)
        for (int i = 0; i < 3; ++i) out[i] -= st[9][i] / c.emrat1;
      if (b == 10)
        for (int i = 0; i < 3; ++i) out[i] += st[9][i] / c.emrat_inv1;
      if (b == 5 && c.jgsep) {
        double rho[4][3];
        hooks.galilean(tt, base, rho);
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 3; ++i) out[i] -= c.au * c.gal_w[j] * rho[j][i];
      }
    } else if (is_galilean(b)) {
      int codes[10] = {};
      double st[10][6];
      codes[4] = 1;
      pl_pstath(tt, base, codes, st);
      double rho[4][3];
      hooks.galilean(tt, base, rho);
      for (int i = 0; i < 3; ++i) {
        double jup = st[4][i];
        for (int j = 0; j < 4; ++j) jup -= c.au * c.gal_w[j] * rho[j][i];
        out[i] = jup + c.au * rho[b - 11][i];
      }
    } else {
      const int k = b - 15;
      int codes[kMaxSmallBodies] = {};
      codes[k] = 1;
      double st[6 * kMaxSmallBodies];
      sbhpv(tt, base, codes, st);
      for (int i = 0; i < 3; ++i) out[i] = st[6 * k + i];
    }
  };
  // Golden section towards the far side of the best point; after the first
  // improvement the trials alternate sides.
  int side = tb == lo ? 1 : -1;
  bool success = false;
  while (hi - lo > kBracketTol) {
    const double far = side > 0 ? hi : lo;
    const double tt = (1.0 - kGold) * far + kGold * tb;
    // Stops when rounding leaves the trial time on an end point.
    if (tt == tb || tt == far) break;  // no room left in double precision
    double rb[3], y[6];
    body_at(tt, rb);
    intint(tt, 1, y);
    const double rbau[3] = {rb[0] / c.au, rb[1] / c.au, rb[2] / c.au};
    const double dd = dist3(y, rbau);
    if (dd < db) {
      if (side > 0)
        lo = tb;
      else
        hi = tb;
      tb = tt;
      db = dd;
      success = true;
    } else {
      if (side > 0)
        hi = tt;
      else
        lo = tt;
      // Until one trial has improved, every trial stays on the same side and the interval narrows
      // toward tb.
      if (success) side = -side;
    }
  }
  c.ncand = idx;
  t = tb;
  d = db;
}

void close_approach_hooks(ForceHooks& h) {
  h.capini = capini;
  h.casrch = derivs_casrch;
}
