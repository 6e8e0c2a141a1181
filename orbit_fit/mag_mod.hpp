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

// ---------------------------------------------------------------------------
// Comet magnitudes. The magnitude text is read as a letter ("N" nuclear,
// "T" total, others unused), a value in columns 2-6, used without band
// correction, and a band letter.
//   nuclear: m = H + 5 log10 r + 5 log10 delta + beta * alpha(degrees)
//   total:   m = H + 5 log10 delta + K log10 r, K scanned over 6..50
// ---------------------------------------------------------------------------

// comp_nuc_mag - geometric and phase term of the nuclear law.
// Given:     flag        n photometric flags
//            sigma       n magnitude sigmas (not used)
//            obj, obs    3 x n heliocentric positions of object and observer, au
//            beta        phase coefficient, magnitudes per degree
// Returned:  term        n values 5 log10 r + 5 log10 delta + beta alpha
//            status      0; -1 fewer than 3 flags blank or "a" (term not set)
void comp_nuc_mag(std::span<const char> flag, std::span<const double> sigma, const Matrix& obj,
                  const Matrix& obs, std::span<double> term, int& status, double beta);

// comp_tot_mag - slope scan, choice of K and outlier passes of the total law.
// Given:     sigma, obj, obs, m   sigmas, positions (3 x n, au), magnitudes
//            grid        the slopes to scan (6, 7, ..., 50)
//            verbose     the outlier tables on standard output
//            h_min       a slope is allowed when its H is above h_min
// Changed:   flag        n flags; "D" set and taken back
// Returned:  k, h, rms   slope, absolute magnitude and its RMS
//            selection   0 RMS minimum; 1 weighted towards one end; 2 default
//                        slope 10; 3 middle of the allowed range
//            resid       n residuals m - (K log10 r + H + 5 log10 delta)
//            n_acc       number of flags neither "D" nor "d"
//            status      0; -1 fewer than 3 accepted, or no slope allowed
//                        (outputs other than flag untouched)
void comp_tot_mag(double& k, std::span<char> flag, std::span<const double> sigma, const Matrix& obj,
                  const Matrix& obs, std::span<const double> m, double& h, int& status,
                  std::span<const double> grid, double& rms, int& selection, bool verbose,
                  std::span<double> resid, double h_min, int& n_acc);

// mag_est_com - nuclear and total absolute magnitudes of a comet from the
// magnitudes of the current fit.
// Given:     h_min       lower bound of the allowed total H
//            beta        nuclear phase coefficient, magnitudes per degree
//            write_back  flags and residuals into store slot file_no
//            reset       flags "D" read from the store start blank
//            verbose     the outlier tables on standard output
// Returned:  k, h_tot, rms_tot, n_tot, selection   total estimate
//            nuc_slope (5 when set), h_nuc, rms_nuc, n_nuc   nuclear estimate
//            status      total estimate and the whole call: 0; -1 warning;
//                        2 od_get, 3, 5, 6 obs_get, 7 group routine,
//                        8 put_resid failed (see mag_message)
//            nuc_status  nuclear estimate: 0; -1 warning; 4, 6, 7, 8
// Notes:     the outputs of an estimate that did not run are 0.
void mag_est_com(double& k, double& h_tot, double& nuc_slope, double& h_nuc, double& rms_tot,
                 double& rms_nuc, int& n_nuc, int& n_tot, int& status, int& nuc_status,
                 int& selection, double h_min, double beta, bool write_back = true,
                 int file_no = 1, bool reset = false, bool verbose = false);
