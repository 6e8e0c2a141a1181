// calculate.hpp - the pass controller of tarniv: the choice of three observations
// and the passes of initial-orbit methods run on one object.
//
// Pass 1 the Gauss method over a scan of the middle distance, each root corrected
// by element subsets; pass 2 the distance and radial-rate scan for distant, slow
// objects; pass 3 the Gauss method on reordered triples; pass 4 the scan for near
// objects; then extra scans when every stored orbit is flagged. Orbits go to the
// solution buffer (orb_buffer.hpp); select_orbit writes them afterwards.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "diffcorr.hpp"

namespace tarniv {

// choose_triple - first, middle and last observation (0-based) of the current object.
// Returned:  ptr, when the time spread suffices.
// Status:    true when the middle observation lies at least 0.5 day (UTC times)
//            from both the first and the last; false: insufficient observations.
// Notes:     the middle starts at n/2 (+1 when n is even, 1-based) and advances while
//            within 0.5 day of the first; when that leaves it at the end or within
//            0.5 day of the last, it restarts from observation 2. Never reads past
//            the last observation.
bool choose_triple(std::array<int, 3>& ptr);

// What one run of the correction cascade of a pass-1 candidate did.
struct CascadeResult {
  Elements el{};            // elements after the cascade
  double h = 0.0;           // mean absolute magnitude of the last correction
  double rms = 0.0;         // its RMS, arcsec (0 when it failed)
  double spread = 0.0;      // its spread of H
  bool six_undone = false;  // the first correction moved e, q or i too far
  bool five_run = false;    // the "PNQIE " step ran
  bool five_undone = false; // and was undone
};

// correction_cascade - the corrections applied to every root of pass 1.
// Given:     el  the Gauss orbit
// Returned:  the outcome; nothing is stored here.
// Notes:     "TPNI  " (e >= 1) or "TPNQIE" with 4 iterations, undone when it changes
//            e by more than 0.2, q by more than 0.1 au or i by more than 4 degrees;
//            when e < 0.95 or e > 1.05, "PNQIE " with 3 iterations and the same undo
//            test; then "PNQI  " with 2 iterations, always kept.
CascadeResult correction_cascade(const Elements& el);

// One method run by calculate: a reordered triple ('O', its variant) or a distance
// and radial-rate scan ('M', its grid).
struct MethodCall {
  char method = ' ';          // 'O' or 'M'
  int variant = 0;            // oa variant, 1 to 4
  double centre = 0.0;        // mv: centre of the distance grid, au
  double half_width = 0.0;    // mv: its half-width, au
  double step = 0.0;          // mv: its step, au
  double rate_divisor = 0.0;  // mv: rate divisor
  int rate_steps = 0;         // mv: rate half-count
  bool operator==(const MethodCall&) const = default;
};

// What calculate did with one object.
struct CalcResult {
  bool sufficient = false;   // the triple could be chosen
  bool given_up = false;     // given up after a pass (zero-solution line written)
  int gave_up_after = 0;     // that pass, 1 to 4
  bool pass1 = false, pass2 = false, pass3 = false, pass4 = false;  // passes run
  int extra_scans = 0;       // extra distance scans run
  int dropped = 0;           // pass-1 candidates dropped by a numerical failure
  double rate = 0.0;         // motion between first and last of the triple, degrees/day
  double spread1 = 0.0;      // H spread of the last correction of pass 1
  std::vector<MethodCall> calls;  // reordered triples and scans run, in order
};

// calculate - run the passes on the current object (obs_details, already reduced).
// Given:     zerosol  the zero-solution file, or nullptr when it is not kept
// Returned:  what was done; the solution buffer holds the stored orbits.
// Notes:     counts ninsuffobs and pass1zerosol to pass4zerosol; with nocalc only
//            the triple is chosen. The caller clears nsol, nsuspect and nhie first.
CalcResult calculate(std::FILE* zerosol);

}  // namespace tarniv
