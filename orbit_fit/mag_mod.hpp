// mag_mod.hpp - absolute magnitude H of an asteroid in the H-G system from
// the magnitudes of the observations of the current orbit fit.
//
// Each magnitude is reduced to the V band (comp_mag); with the fit's
// heliocentric positions of the object and of the observer every
// observation gives one value H_k. H is the mean of the accepted H_k; up to
// five passes flag faint outliers ("D") and take flagged ones back. The
// photometric flags and the residuals H_k - H can be written back into the
// observation store.
//
// Photometric flags: blank accepted, "a" always accepted, "D" rejected by
// this routine, "d" rejected (also set for bands that cannot be reduced),
// "#" kept out of the mean (its sigma may be missing).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "matvec_util_mod.hpp"
#include "obs_mod.hpp"

// Module state.
struct MagState {
  std::string msg = std::string(256, ' ');  // message of the last mag_est or comp_mag call
};

const MagState& mag_state();
// mag_message - the module message without trailing blanks.
std::string_view mag_message();
// mag_reset - state back to its start (tests).
void mag_reset();

// comp_mag - V-band magnitude and the geometric and phase term of the H-G
// law for each of m observations.
// Given:     g           slope parameter G
//            magnitude   m magnitude texts (value in columns 2-6, band in 7)
//            sigma       m magnitude sigmas
//            obj, obs    3 x m heliocentric positions of object and observer, au
// Changed:   mag_reject  m flags; "d" for a band that cannot be reduced
// Returned:  v_o         m magnitudes in V (NaN where the band was refused)
//            v_o_h       m values of V_o - H
//            status      0; -1 no observation flagged blank or "a" (v_o_h not set)
void comp_mag(double g, std::span<const ObsText<7>> magnitude, std::span<char> mag_reject,
              std::span<const double> sigma, const Matrix& obj, const Matrix& obs,
              std::span<double> v_o, std::span<double> v_o_h, int& status);

// mag_est - H and the RMS of the normalised magnitude residuals of the fit.
// Given:     g           slope parameter G (the programs use 0.15)
//            write_back  flags and residuals into store slot file_no
//            verbose     the iteration table on standard output
//            reset       flags "D" read from the store start blank
// Returned:  h, h_rms
//            status      0; -1 warning (no magnitudes, none accepted);
//                        2 od_get failed; 3, 6 obs_get failed; 7 comp_mag;
//                        8 put_resid failed (see mag_message)
void mag_est(double g, double& h, double& h_rms, int& status, bool write_back = true,
             int file_no = 1, bool verbose = false, bool reset = false);
