// oa.hpp - the Gauss method on reordered triples: the classical iteration, which
// solves for the middle topocentric distance at every pass, on the chosen triple
// taken in one of four orders, followed by differential correction and storing.
#pragma once

#include "diffcorr.hpp"
#include "gauss.hpp"

namespace tarniv {

struct OaResult {
  GaussStatus status = GaussStatus::not_finite;  // ok when an orbit was formed
  Elements el{};         // elements after the corrections (as formed when e >= 9)
  double h = 0.0;        // mean absolute magnitude of the last correction
  double rms = 0.0;      // its RMS, arcsec (0: no correction, or a failed one)
  double spread = 0.0;   // its spread of H
  int passes = 0;        // passes of the ratio iteration
  bool converged = false;  // the ratios settled within 1e-9
  bool stored = false;     // storeels kept the orbit
};

// oa - one reordered-triple orbit.
// Given:     variant  1 (first, middle, last), 2 (middle, last, first),
//                     3 (last, first, middle), 4 (first, last, middle) of
//                     obs_details().ptr
// Returned:  the outcome; the triple arrays of obs_details hold the variant's order.
// Notes:     starts from distances of 1 au and unit ratios; at most 101 passes, the
//            last values used when not converged. e >= 9 is not corrected (RMS 0,
//            spread 0); otherwise subset "PNQIE " (3 iterations), and when its RMS
//            exceeds max_rms the elements go back and "PNQI  " (2 iterations) runs,
//            going back again when that RMS also exceeds max_rms. An RMS below
//            max_rms is stored with method "O", epoch from entries 0 and 2.
OaResult oa(int variant);

}  // namespace tarniv
