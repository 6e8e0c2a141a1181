// orb_buffer.hpp - the solution buffer of tarniv: every accepted orbit of the current
// object as a fixed-column record, their ranking, the orbit lines written, the RMS
// histogram and the run summary.
//
// A record has 330 characters: the raw solution in columns 1-165 and the output
// text (the orbit line, or a copy of the raw solution) in columns 166-330. Columns
// below are 1-based as the layouts give them.
#pragma once

#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "diffcorr.hpp"

namespace tarniv {

inline constexpr int kRecordLength = 330;   // characters of one solution record
inline constexpr int kRawLength = 165;      // raw solution, columns 1-165
inline constexpr int kRmsBins = 31;         // histogram bins of 0.01 arcsec, the last open

struct OrbBuffer {
  // Output options.
  bool bad_h = false;                 // test the H spread and divert bad-H orbits
  bool out_all = false;               // write every candidate, ranked
  bool out_strict = false;            // strict output option (read by diagnostics only)
  bool out_onesol = false;            // one-solution output option
  int output_format = 2;              // 2 orbit line, 1 raw solution record
  std::FILE* out = stdout;            // where orbit lines go (standard output)
  std::FILE* badh_file = nullptr;     // "BadH." + run name, open when bad_h
  // Solution buffer of the current object (no fixed limit).
  std::vector<std::string> orbits;    // records 1..nsol are orbits[0..nsol-1]
  int nsol = 0;                       // records of the current object
  int nsuspect = 0;                   // of them flagged "S"
  int nhie = 0;                       // cleared with the others before each object
  // Run counters.
  long nsuspicious = 0;               // suspicious orbits written
  long n_bad_h = 0;                   // orbits written to the bad-H file
  std::array<long, kRmsBins> rms_count{};  // selected orbits per 0.01 arcsec of RMS
  // work
  std::string count_pdes;             // designation of the latest stores
  int store_count = 0;                // stores in a row for it (diagnostics)
};

// orb_buffer - the one process-wide record; orb_buffer_reset - back to start-up.
OrbBuffer& orb_buffer();
void orb_buffer_reset();

// storeels - store one orbit of the current object in the solution buffer.
// Given:     el           elements
//            first, last  entries (0 to 2) of the triple arrays whose TT times fix
//                         the epoch int((jd[first] + jd[last]) / 2) + 0.5
//            h, spread    mean absolute magnitude and its spread
//            g            slope parameter (passed, not used)
//            rms          residual RMS, arcsec; 0 makes RMS and H be recomputed (calcrms)
//            method       'C' Gauss scan, 'O' reordered triple, 'M' distance scan
// Returned:  true when stored: only elements that describe an orbit (finite, q > 0,
//            e >= 0, inclination in [0, 180], node and argument of perihelion in
//            [0, 360)) with an RMS that is not 0 and at most max_rms are.
// Notes:     flags "S" (column 160: RMS > pref_rms, or e >= 1, or method O/C with
//            e > 0.4 and q < 0.6 au; raises nsuspect), "U" (159: 0.4 <= e < 1 and
//            q < 2 au, or method O/C with RMS > des_rms), "H" (158: spread > max_dh_v).
//            nelements 0 becomes 6. A number that does not fit its field keeps its
//            value in that width (fmt_f), and one after another number never
//            runs into it (fmt_f_apart).
bool storeels(const Elements& el, int first, int last, double h, double spread, double g, double rms,
              char method);

// select_orbit - rank the records of the current object and write the best one (or,
// with out_all, every one with its rank) without trailing blanks.
// Notes:     the best one goes to the bad-H file instead when bad_h is on and it has
//            "H"; it is counted in the RMS histogram (an RMS of 0.30 or more in the
//            last bin) and in nsuspicious when it has "S". With out_all nothing is
//            counted.
void select_orbit();

// One key of a record: columns first to last, 1-based, inclusive; a numeric key
// compares the numbers its texts hold.
struct SortKey {
  int first = 1, last = 1;
  bool numeric = false;
};

// vesk_sortstrswap - true when record a sorts before record b: the first key whose
// texts differ decides, by character codes, or for a numeric key by value (by
// character codes when either text is no number); equal on every key gives false.
// Notes:     the ranking compares RMS and eccentricity by value, so that a value
//            written with fewer decimals or in exponent form ("100.00", "1.00E6")
//            ranks by what it is.
bool vesk_sortstrswap(const std::string& a, const std::string& b, std::span<const SortKey> keys);

// sortmstr - sort records low to high (1-based record numbers; 0 and 0 mean 1 to n)
// ascending by the keys. Fewer than 15 records: exchange sort; else a quicksort
// with an explicit stack, pivot at the middle index, larger part stacked.
void sortmstr(std::vector<std::string>& records, int n, int low, int high, std::span<const SortKey> keys);

// run_summary - the run summary of counts, zero-solution passes and RMS histogram.
// Given:     log          stream to write to
//            cpu_seconds  processor time used since the start of the run
void run_summary(std::FILE* log, double cpu_seconds);

// help_file - copy the help file name (trailing blanks ignored) to out, each line
// whole and written without trailing blanks as a free-format line.
// Returned:  false when the file does not open ("Help file not found." and how to
//            name one are written instead) or cannot be read (a folder);
//            error   int*  (optional) the system's error number then (0: no name)
bool help_file(const std::string& name, std::FILE* out = stdout, int* error = nullptr);

// ucs - letters a to z of a text that is not blank replaced by capitals, in place.
void ucs(std::string& text);

}  // namespace tarniv
