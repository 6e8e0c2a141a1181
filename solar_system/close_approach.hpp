// close_approach.hpp - close-approach search of an integration.
//
// After every step of an integration started with the close-approach flag
// the driver calls derivs_casrch. It follows the distance between the object
// and every body of the force model's close-approach list, detects a minimum
// of that distance inside the body's limit sphere and queues it; the caller
// may then refine the last candidate with derivs_ca (golden section over the
// last step, the object's position from intint).
//
// Body velocities are requested from the ephemerides only while the object is
// inside a body's sphere; they serve the range-rate test alone and never
// change the positions of the current force evaluation.
#pragma once

#include "force_model.hpp"

struct CloseApproachState {
  // Refinement context (capini).
  double base_epoch = 0;         // JED
  double au = 0;                 // km per au
  double emrat1 = 0;             // EMRAT + 1
  double emrat_inv1 = 0;         // 1/EMRAT + 1
  bool jgsep = false;
  double gal_w[4] = {};
  // Per body index: zone (0 not seen, 1 inside, -1 outside), approach flag
  // (1 approaching), smallest distance of the current approach.
  int zone[kDerivsBodies] = {};
  int approach[kDerivsBodies] = {};
  double dmin[kDerivsBodies] = {};
  // Galilean velocities (au/day, Jupiter-centred): requested while Jupiter
  // is inside; evaluated at (gal_v_t, gal_v_base) when gal_v_set.
  bool gal_vel = false;
  double gal_v[4][3] = {};
  bool gal_v_set = false;
  double gal_v_t = 0;            // days from gal_v_base
  double gal_v_base = 0;         // JED
  // Candidate queue of the last step.
  int ncand = 0;
  int cand_body[kDerivsBodies] = {};
  double cand_dist[kDerivsBodies] = {};   // smallest distance before the step
  double cand_dnow[kDerivsBodies] = {};   // distance at the step end
  double t_cand = 0;             // start of the bracket (previous search)
  double t_prev = 0;             // time of the last search
  bool searched = false;         // a search ran since capini
};

const CloseApproachState& close_approach_state();
// close_approach_reset - everything back to its start (tests).
void close_approach_reset();

// capini - context of the search at the start of an integration; every
// watched body goes back to "not yet seen".
void capini(double base_epoch, double emrat1, double emrat_inv1, bool jgsep, const double w[4]);

// derivs_casrch - search after a step; found: candidates queued (0 none).
void derivs_casrch(int& found);

// capadd - queue body b with distance d; t the start of the bracket.
void capadd(int b, double t, double d, int& ncand);

// derivs_ca - refine the last candidate. b = 0 when none is queued;
// otherwise the body, the time of the minimum (days from the base epoch) and
// the distance (au). The candidate leaves the queue.
void derivs_ca(int& b, double& t, double& d);

// getvel - request body b's velocity from now on and fill it in the body
// states of the current evaluation, positions untouched.
void getvel(int b);

// ForceHooks entries of the search.
void close_approach_hooks(ForceHooks& h);
