// fit_e2e_support.hpp - shared pieces of the whole-program tests of the
// orbit-fit programs and the observation simulator: running them in a
// scratch directory on the generated data, and reading observation records.
#pragma once

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_files.hpp"

namespace fite2e {

inline const std::string kBin = NV_BIN_DIR;
inline const std::string kData = NV_DATA_DIR;

using testsupport::exists;

// The generated files every fitting run reads.
inline bool have_data() {
  for (const char* f : {"pleph.zqh", "sbeph.zqh", "eop.dat", "etmut.dat", "obscode.mpc"})
    if (!exists(kData + "/" + f)) return false;
  return true;
}

using testsupport::slurp;

using testsupport::lines_of;

// run - a program of the build in directory cwd with the data directory.
inline testsupport::ChildResult run(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& cwd) {
  return testsupport::run_program(kBin + "/" + program, args, cwd,
                                  {"QIRD_DATA=" + kData});
}

// One optical record of an observation file, read by its blank-separated
// items (records written without magnitude or with one).
struct OptRec {
  char reject = ' ', type = ' ';
  std::string time, code, ra_text, dec_text;
  double ra_deg = 0, dec_deg = 0;  // from the texts
};

// "HHMMSS.ssss" or "GDDMMSS.sss" as degrees.
inline double sexagesimal(const std::string& t, bool hours) {
  std::size_t i = 0;
  double sign = 1;
  if (!hours) {
    sign = t[0] == '-' ? -1 : 1;
    i = 1;
  }
  const double a = std::stod(t.substr(i, 2)), b = std::stod(t.substr(i + 2, 2)),
               c = std::stod(t.substr(i + 4));
  return sign * (a + b / 60 + c / 3600) * (hours ? 15.0 : 1.0);
}

inline std::vector<OptRec> optical_records(const std::string& file_text) {
  std::vector<OptRec> out;
  for (const std::string& l : lines_of(file_text)) {
    if (l.empty() || l[0] == '!' || l[0] == '$' || l.size() < 22) continue;
    std::istringstream in(l);
    std::string first, s1, s2;
    OptRec r;
    in >> first >> r.code >> s1 >> s2 >> r.ra_text >> r.dec_text;
    r.reject = l[0];
    r.type = l[1];
    r.time = l.substr(2, 19);
    if (r.ra_text.size() < 6 || r.dec_text.size() < 7) continue;
    r.ra_deg = sexagesimal(r.ra_text, true);
    r.dec_deg = sexagesimal(r.dec_text, false);
    out.push_back(r);
  }
  return out;
}

// One optical row of the residual listing of a fit report.
struct ListingRow {
  std::string time;  // time text (flags and date, as listed)
  std::string code;  // observatory code
  double ra = 0;     // residual in right ascension times cos(dec), arcsec
  double dec = 0;    // residual in declination, arcsec
};

// listing_rows - the optical rows of the residual listing, in order.
inline std::vector<ListingRow> listing_rows(const std::string& out) {
  std::vector<ListingRow> rows;
  bool in = false;
  for (const std::string& l : lines_of(out)) {
    if (l.find("Date(UTC)") != std::string::npos) {
      in = true;
      continue;
    }
    if (!in || l.size() < 60) continue;
    std::istringstream ls(l);
    std::string ra, dec;
    ListingRow r;
    if (ls >> r.time >> ra >> dec >> r.code >> r.ra >> r.dec) rows.push_back(r);
  }
  return rows;
}

}  // namespace fite2e
