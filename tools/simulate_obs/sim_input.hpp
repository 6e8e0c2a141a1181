// sim_input.hpp - the readers of simulate_obs: its keyword file and the
// OBS_LIST file of planned observations (see main.cpp for both).
//
// Every failure ends the run through fail: "simulate_obs: " and the text on
// standard error, exit status 1.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sim {

// fail - flush standard output, write "simulate_obs: " and the text on
// standard error and exit with 1.
[[noreturn]] void fail(const std::string& text);

// The sigmas of the angles (arcsec) a simulation takes: the records hold a
// sigma with three decimals (a smaller one would be written as 0.000, which
// the fit programs refuse), and a noise of at most about 8.6 sigma (the
// largest deviate drawn) stays a displacement of the place on the sky, not
// a turn round it.
inline constexpr double kSigmaMin = 0.001;
inline constexpr double kSigmaMax = 3600;

// sigma_range - "" when sigma lies from kSigmaMin to kSigmaMax, else the
// message text after its source ("SIGMA= 1000000: expecting a sigma from
// 0.001 to 3600 arcsec"); name is "SIGMA=" or "sigma".
std::string sigma_range(const std::string& name, double sigma);

// written_sigma - a sigma as the records hold it (fmtdpf with three
// decimals in five columns: 0.0014 is written 0.001, 1000.4 is 1000.), the
// value the noise is drawn with and the fit reads back.
double written_sigma(double sigma);

struct Planned {
  double jd_utc = 0;        // UTC Julian date
  std::string code;         // 3 characters
  double sigma = 0;         // arcsec
  char type = 'C';
  int line = 0;             // line of the OBS_LIST file; 0 from the schedule
  // computed
  double t_et = 0;          // days from the reference epoch, ET
  double x_rec[3] = {};     // heliocentric observer, au
  double ra = 0, dec = 0;   // radians
  double r_sun = 0, delta = 0, phase = 0;  // au, au, radians
};

// The tool's own keywords, as read.
struct SimKeys {
  double epoch = 0;        // JED of the elements
  double el[6] = {};       // EC, QR (au), TP (JED), OM, W, IN (deg)
  std::string title = "Minor Planet (2004 MN4)";
  double sigma = 0.5;      // arcsec, positive
  double h = -99;          // absolute magnitude when with_mag
  bool with_mag = false;   // H was given
  bool noise = false;
  int seed = 1;
  std::string path;                    // the keyword file, for messages
  std::map<std::string, int> lines;    // keyword -> line of the file that set it
  // line_of - "FILE line N" for a keyword set in the file (the first line
  // that sets it, whose value the store keeps; "FILE" when its line is not
  // known); where - the same followed by ": ".
  std::string line_of(const std::string& keyword) const;
  std::string where(const std::string& keyword) const;
};

// LineNote - called with a file's name and the number of each line before
// it is read, so that a caller can name the line when memory runs out.
using LineNote = void (*)(const std::string& path, int line);

// read_keys - declare every keyword of the models and of the tool (SBPERT
// set to T), add the lines of the keyword file and read the tool's keywords.
// Notes:     Fails on a line the store refuses, without EPOCH or ELEMENTS,
//            for elements that orbit_elements_check refuses (naming the
//            line of ELEMENTS), for a SIGMA outside kSigmaMin to kSigmaMax
//            and an H outside -9.99 to 99.99; a line the store refuses is
//            named with its text. SIGMA is returned as written_sigma
//            gives it. The other keywords stay in the store for the models
//            and the schedule. Memory that runs out while a line is read
//            throws std::bad_alloc (never an early end of the file);
//            on_line (when given) is told each line first.
SimKeys read_keys(const std::string& path, LineNote on_line = nullptr);

// read_list - the planned observations of an OBS_LIST file, in its order;
// sigma is the default of a line without one.
// Notes:     More lines than the fit programs take (kObsMaxPerSlot) are
//            refused at the first line beyond them, and so is a listed
//            sigma that is no finite number (the whole word: "inf", "nan",
//            "1e400", "0.5x") or lies outside kSigmaMin to kSigmaMax,
//            naming the file, the line and the text. A listed sigma is
//            returned as written_sigma gives it. Memory runs out as for
//            read_keys.
std::vector<Planned> read_list(const std::string& name, double sigma, LineNote on_line = nullptr);

}  // namespace sim
