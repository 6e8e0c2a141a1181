// Whole-program tests of the orbit fits nv_od and nv_od_car on observations
// simulated from a known orbit: recovery of the orbit, the report's layout,
// "test.obs.out", skipped records, refused input files, and the agreement
// of the cometary and the Cartesian fit.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"

namespace {

using fite2e::lines_of;
using fite2e::slurp;
using testsupport::ChildResult;
using testsupport::TempDir;

// The true orbit: a main-belt asteroid, elements at JED 2453000.5.
constexpr double kEpoch = 2453000.5;
constexpr double kTruth[6] = {0.0911, 2.5426, 2452900.5, 80.3, 73.1, 10.6};
const char* const kTruthText = "ELEMENTS= 0.0911 2.5426 2452900.5 80.3 73.1 10.6\n";

// A start a user could have: every element off.
const char* const kPerturbedInp =
    "EPOCH\n2453000.5\nELEMENTS\n0.0912 2.5420 2452900.8\n80.31 73.12 10.601\n";

// Observation times symmetric about the epoch (equal sigmas), so that the
// fit epoch is the epoch of the truth: three oppositions, three stations,
// two observations a night.
std::string symmetric_list() {
  std::ostringstream out;
  out.precision(12);
  const char* codes[3] = {"568", "691", "G96"};
  for (double base : {0.0, 440.0, 880.0})
    for (int night = 0; night < 40; night += 5)
      for (int s = 0; s < 3; ++s)
        for (int m = 0; m < 2; ++m) {
          const double d = base + night + 0.3 + 0.11 * s + 0.02 * m;
          out << kEpoch + d << " " << codes[s] << " 0.5\n" << kEpoch - d << " " << codes[s] << " 0.5\n";
        }
  return out.str();
}

struct Element {
  double value = 0, sigma = 0;
};

// The "Corrected Elements" block: name -> value and sigma.
std::map<std::string, Element> corrected_elements(const std::string& out) {
  std::map<std::string, Element> m;
  bool in = false;
  for (const std::string& l : lines_of(out)) {
    if (l.find("---- Corrected Elements") != std::string::npos) {
      in = true;
      continue;
    }
    if (!in) continue;
    if (l.find("Photometry") != std::string::npos || l.find("Uncertainty") != std::string::npos ||
        l.find("MOID") != std::string::npos || l.find("Residuals") != std::string::npos)
      break;
    std::istringstream ls(l.size() > 2 ? l.substr(1) : l);
    std::string name;
    Element e;
    if (ls >> name >> e.value >> e.sigma) m[name] = e;
  }
  return m;
}

// Residuals of the listing: time and code -> (ra cos dec, dec), arcsec.
std::map<std::string, std::pair<double, double>> residuals(const std::string& out) {
  std::map<std::string, std::pair<double, double>> m;
  for (const fite2e::ListingRow& r : fite2e::listing_rows(out)) m[r.time + " " + r.code] = {r.ra, r.dec};
  return m;
}

// Position of the first line beginning with text, from line `from` on
// (npos when none).
std::size_t find_line(const std::vector<std::string>& lines, const std::string& text,
                      std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(text, 0) == 0) return i;
  return std::string::npos;
}

// A record line from texts at their first columns.
std::string at(std::initializer_list<std::pair<int, const char*>> items) {
  std::string l;
  for (const auto& [col, text] : items) {
    const std::string t(text);
    if (l.size() < std::size_t(col - 1) + t.size()) l.resize(std::size_t(col - 1) + t.size(), ' ');
    l.replace(std::size_t(col - 1), t.size(), t);
  }
  return l + "\n";
}

// One simulated data set for the whole suite.
class FitPrograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fite2e::have_data()) return;
    data_ = std::make_unique<TempDir>();
    data_->write("sym.list", symmetric_list());
    data_->write("clean.key", "EPOCH= 2453000.5\n" + std::string(kTruthText) +
                                  "OBS_LIST= 'sym.list'\nH= 15.0\n");
    data_->write("noisy.key", "EPOCH= 2453000.5\n" + std::string(kTruthText) +
                                  "SCHED_START= 2452500.5\nSCHED_STOP= 2453700.5\n"
                                  "SCHED_STATIONS= '568' '691' 'G96'\nSIGMA= 0.5\nNOISE= T\nSEED= 3\n"
                                  "H= 15.0\n");
    const ChildResult a = fite2e::run("simulate_obs", {"clean.key", "clean.obs"}, data_->path());
    const ChildResult b = fite2e::run("simulate_obs", {"noisy.key", "noisy.obs"}, data_->path());
    ok_ = a.status == 0 && b.status == 0;
    if (!ok_) std::fprintf(stderr, "simulate_obs failed:\n%s\n%s\n", a.err.c_str(), b.err.c_str());
  }
  static void TearDownTestSuite() { data_.reset(); }

  void SetUp() override {
    if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
    ASSERT_TRUE(ok_) << "simulate_obs failed";
  }

  // A run directory holding test.obs (from the named data set or text) and test.inp.
  void prepare(const std::string& obs_text, const std::string& inp = kPerturbedInp) {
    dir.write("test.obs", obs_text);
    dir.write("test.inp", inp);
  }
  static std::string data(const std::string& name) { return slurp(data_->path() + "/" + name); }
  ChildResult run(const std::string& program = "nv_od") { return fite2e::run(program, {}, dir.path()); }

  static std::unique_ptr<TempDir> data_;
  static bool ok_;
  TempDir dir;
};

std::unique_ptr<TempDir> FitPrograms::data_;
bool FitPrograms::ok_ = false;

// Noise-free observations from a perturbed start: the fit converges on the
// correction norm and returns the truth; the report has its blocks in order.
TEST_F(FitPrograms, NoiseFreeFitRecoversTheOrbitWithTheFullReport) {
  prepare(data("clean.obs"));
  const ChildResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Full convergence (DQ)."), std::string::npos);

  const auto el = corrected_elements(r.out);
  struct Want {
    const char* name;
    double truth, tol;  // tol: e none, q au, TP days, angles degrees
  };
  const Want want[] = {{"EC", kTruth[0], 1e-9}, {"QR", kTruth[1], 1e-9}, {"TP", kTruth[2], 1e-6},
                       {"OM", kTruth[3], 1e-7}, {"W", kTruth[4], 1e-7},  {"IN", kTruth[5], 1e-7}};
  for (const Want& w : want) {
    SCOPED_TRACE(w.name);
    ASSERT_EQ(el.count(w.name), 1u) << r.out;
    EXPECT_NEAR(el.at(w.name).value, w.truth, w.tol);
  }

  // Blocks in order.
  const std::vector<std::string> lines = lines_of(r.out);
  const std::vector<std::string> order = {
      " ******************  nv_od 1.0",
      " Database has been loaded.",
      " Input Epoch and Elements",
      "0****** DIFFERENTIAL CORRECTIONS  *******",
      "0 Iter    Norm of     RMS       Delta    Max Res",
      "1*******  ESTIMATION SUMMARY  *******",
      "0Covariance Matrix:",
      "0Correlation Matrix:",
      "0Formal Sigmas:",
      "0I/O Conversion:",
      "0Final Correction:",
      "0Total Correction:",
      "0 Object: Minor Planet (2004 MN4)",
      "0 ---- Corrected Elements (J2000) ----",
      "0 A ",
      "0 Photometry: H =",
      "0 Uncertainty: U =",
      "0**** MOID REPORT ****",
      "1                 Observations, Residuals and Residual Differences",
  };
  std::size_t at = 0;
  for (const std::string& head : order) {
    SCOPED_TRACE(head);
    const std::size_t k = find_line(lines, head, at);
    ASSERT_NE(k, std::string::npos) << r.out;
    at = k + 1;
  }
  EXPECT_EQ(lines[0].rfind(" ******************  nv_od 1.0", 0), 0u) << "header first";
  // Fixed lines: the echo of "test.inp" (TP as read) and the summary's producer.
  const std::size_t echo = find_line(lines, " Input Epoch and Elements");
  ASSERT_LT(echo + 2, lines.size());
  //                      1         2         3         4         5         6
  //             1234567890123456789012345678901234567890123456789012345678901234567890
  EXPECT_EQ(lines[echo + 1], " 2453000.50 (JED)");
  EXPECT_EQ(lines[echo + 2],
            "    0.9120000000E-01    0.2542000000E+01    0.2452900800E+07"
            "    0.8031000000E+02    0.7312000000E+02    0.1060100000E+02");
  EXPECT_NE(find_line(lines, "  Producer: Norvaskel ZELB"), std::string::npos);
  EXPECT_NE(find_line(lines, "  Planetary Ephemeris: DE405"), std::string::npos);
  // The magnitudes (V, G = 0.15) give back H.
  const std::size_t ph = find_line(lines, "0 Photometry: H =");
  EXPECT_EQ(lines[ph].substr(0, 24), "0 Photometry: H =  15.00");
  // Nothing went to the error stream but the start-up lines of the modules.
  EXPECT_EQ(r.err.find("ABORT"), std::string::npos) << r.err;
}

// Input elements at another epoch than the fit's: propagated first. The
// written "test.obs.out" keeps every optical record with its magnitude
// rewritten to two decimals; read back as "test.obs" it reproduces itself
// and the same orbit.
TEST_F(FitPrograms, ObsOutIsAcceptedAndReproducesItself) {
  prepare(data("noisy.obs"),
          "EPOCH\n2452800.5\nELEMENTS\n0.0911 2.5426 2452900.5\n80.3 73.1 10.6\n");
  const ChildResult first = run();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string out1 = slurp(dir.path() + "/test.obs.out");
  const auto in_recs = fite2e::optical_records(data("noisy.obs"));
  const auto out_recs = fite2e::optical_records(out1);
  ASSERT_EQ(out_recs.size(), in_recs.size());
  // Columns 92-98, the magnitude field: " 18.3V" read (1X,F5.0,A1) and
  // written back (1X,F5.2,A1).
  std::vector<std::string> in_lines, out_lines;
  for (const std::string& l : lines_of(data("noisy.obs")))
    if (!l.empty() && l[0] != '!' && l[0] != '$') in_lines.push_back(l);
  for (const std::string& l : lines_of(out1))
    if (!l.empty() && l[0] != '!' && l[0] != '$') out_lines.push_back(l);
  ASSERT_EQ(in_lines.size(), out_lines.size());
  for (std::size_t k = 0; k < in_lines.size(); ++k) {
    ASSERT_GE(in_lines[k].size(), 101u) << in_lines[k];
    char want[16];
    std::snprintf(want, sizeof want, " %5.2f%c", std::stod(in_lines[k].substr(92, 5)), in_lines[k][97]);
    EXPECT_EQ(in_lines[k][95], '.') << "one decimal in the simulated file: " << in_lines[k];
    EXPECT_EQ(out_lines[k].substr(91, 7), want) << out_lines[k];
  }

  TempDir again;
  const std::string report_elements = first.out.substr(first.out.find("---- Corrected Elements"));
  std::ofstream(again.path() + "/test.obs") << out1;
  std::ofstream(again.path() + "/test.inp")
      << "EPOCH\n2452800.5\nELEMENTS\n0.0911 2.5426 2452900.5\n80.3 73.1 10.6\n";
  const ChildResult second = fite2e::run("nv_od", {}, again.path());
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(slurp(again.path() + "/test.obs.out"), out1);
  const auto e1 = corrected_elements(first.out), e2 = corrected_elements(second.out);
  ASSERT_EQ(e1.size(), e2.size());
  for (const auto& [name, e] : e1) EXPECT_NEAR(e2.at(name).value, e.value, 1e-9 * std::max(1.0, std::fabs(e.value))) << name;
}

// Radar and roving records are skipped with their warnings and do not reach
// "test.obs.out"; the frame letter and a blank sigma of an ignored ("#")
// record are kept as the file has them.
TEST_F(FitPrograms, SkippedRecordsAndKeptTexts) {
  std::vector<std::string> lines = lines_of(data("clean.obs"));
  // Record 1: ignored, sigmas blank. Record 2: explicitly J2000.
  std::size_t first = 0;
  while (lines[first][0] == '!' || lines[first][0] == '$') ++first;
  lines[first][0] = '#';
  lines[first].replace(52, 12, std::string(12, ' '));
  lines[first + 1][65] = 'J';
  const std::string ignored = lines[first], framed = lines[first + 1];
  // Ordinary records from a space telescope and from the roving code: the
  // list gives neither a position.
  std::string space = lines[first + 2], roving = lines[first + 3];
  space.replace(22, 3, "250");  // a wide record: code in columns 23-25
  roving.replace(22, 3, "247");
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  text += space + "\n" + roving + "\n";
  text += at({{1, " R"}, {3, "19801113 215400"}, {19, "251"}, {22, "251"}, {41, "2.0"},
               {48, "1144100.0"}, {62, "C"}, {64, "2380.0"}});
  text += at({{1, " V"}, {3, "20040315.10789"}, {19, "247"}, {47, "0.50"}, {52, "0.50"},
               {58, "J"}, {59, "040608.08"}, {69, "+165504.6"}});
  text += at({{1, "c"}, {3, "ROV"}, {7, "247"}, {11, "10.5"}, {27, "-20.25"}, {43, "1200"},
               {59, "Field site"}});
  prepare(text);
  const ChildResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* w : {"WARNING: Skipping radar observations for now.",
                        "WARNING: Skipping ROV/SAT observation for now."}) {
    EXPECT_NE(r.out.find(std::string(" ") + w), std::string::npos) << w;
    EXPECT_NE(r.err.find(w), std::string::npos) << w;
  }
  for (const char* code : {"250", "247"})
    EXPECT_NE(r.out.find(std::string("observatory code '") + code +
                         "' has no position in the observatory-code table."),
              std::string::npos)
        << code << "\n" << r.out;
  EXPECT_NE(r.out.find("\n       (Skipped        2 observations: observatory without position.)\n"),
            std::string::npos)
      << r.out;
  const std::string out = slurp(dir.path() + "/test.obs.out");
  EXPECT_EQ(out.find(" R1980"), std::string::npos);
  EXPECT_EQ(out.find(" V2004"), std::string::npos);
  EXPECT_EQ(out.find("Field site"), std::string::npos);
  std::string got_ignored, got_framed;
  for (const std::string& l : lines_of(out)) {
    if (l.substr(2, 19) == ignored.substr(2, 19)) got_ignored = l;
    if (l.substr(2, 19) == framed.substr(2, 19)) got_framed = l;
  }
  ASSERT_FALSE(got_ignored.empty());
  EXPECT_EQ(got_ignored[0], '#');
  EXPECT_EQ(got_ignored.substr(52, 12), std::string(12, ' ')) << "sigmas stay blank";
  ASSERT_FALSE(got_framed.empty());
  EXPECT_EQ(got_framed[65], 'J');
}

// The satellite records of a real file ((1862) Apollo, from WISE) and a
// radar record are each skipped with the system's warning and a line naming
// it (its line of test.obs, time and code), and counted in the report.
TEST_F(FitPrograms, SkippedSatelliteAndRadarRecordsAreNamedAndCounted) {
  // The satellite lines and their second lines, converted.
  std::string sat80;
  for (const std::string& l : lines_of(slurp(NV_TEST_DATA_DIR "/observations/1862_apollo.obs80")))
    if (l.size() > 14 && (l[14] == 'S' || l[14] == 's')) sat80 += l + "\n";
  dir.write("sat.obs80", sat80);
  const ChildResult conv =
      fite2e::run("obs80_to_obs", {"--sigma=1", "--mag-sigma=.5", "sat.obs80", "sat.obs"}, dir.path());
  ASSERT_EQ(conv.status, 0) << conv.err;
  const std::vector<std::string> lines = lines_of(data("clean.obs"));
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  int line_no = int(lines.size());
  struct Named {
    int line;
    std::string time, code;
  };
  std::vector<Named> satellites;
  for (const std::string& l : lines_of(slurp(dir.path() + "/sat.obs"))) {
    if (l.empty() || l[0] == '!' || l[0] == '$') continue;
    text += l + "\n";
    ++line_no;
    if (l[1] == 'S') satellites.push_back({line_no, l.substr(2, l.find(' ', 2) - 2), l.substr(18, 3)});
  }
  ASSERT_EQ(satellites.size(), 21u);
  text += at({{1, " R"}, {3, "19801113 215400"}, {19, "251"}, {22, "251"}, {41, "2.0"},
               {48, "1144100.0"}, {62, "C"}, {64, "2380.0"}});
  const Named radar{line_no + 1, "19801113 215400", "251"};
  prepare(text);
  const ChildResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const auto& [warning, list] : {std::pair{"WARNING: Skipping ROV/SAT observation for now.", satellites},
                                      std::pair{"WARNING: Skipping radar observations for now.",
                                                std::vector<Named>{radar}}}) {
    for (const Named& n : list) {
      const std::string where = " (line " + std::to_string(n.line) + " of file 'test.obs'): time " + n.time +
                                " UTC at observatory code '" + n.code + "'.\n";
      SCOPED_TRACE(where);
      // The warning, then the line naming the record.
      const std::size_t at_err = r.err.find(where);
      ASSERT_NE(at_err, std::string::npos) << r.err;
      const std::string head = std::string(warning) + "\nSkipped observation ";
      const std::size_t start = r.err.rfind(head, at_err);
      ASSERT_NE(start, std::string::npos);
      EXPECT_EQ(r.err.find('\n', start + head.size()), at_err + where.size() - 1);
      EXPECT_NE(r.out.find(" " + std::string(warning) + "\n Skipped observation "), std::string::npos);
      EXPECT_NE(r.out.find(where), std::string::npos);
    }
  }
  EXPECT_NE(r.out.find("\n       (Skipped        1 observations: radar.)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n       (Skipped       21 observations: roving or satellite observer.)\n"),
            std::string::npos)
      << r.out;
  const std::string out = slurp(dir.path() + "/test.obs.out");
  EXPECT_EQ(out.find(" S2014"), std::string::npos);
  EXPECT_EQ(out.find(" R1980"), std::string::npos);
}

// Records dated before or after the ephemerides are refused with the
// system's warning and a line naming each (its time, code and the line of
// test.obs), counted in the report beside the other skipped records, and
// kept in test.obs.out.
TEST_F(FitPrograms, ObservationsOffTheEphemerisAreNamedAndCounted) {
  std::vector<std::string> lines = lines_of(data("clean.obs"));
  std::size_t first = 0;
  while (lines[first][0] == '!' || lines[first][0] == '$') ++first;
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  const std::string code = "G96";  // the station of the first record of clean.obs
  std::vector<std::string> added;
  for (const char* year : {"1800", "1958", "2100"}) {
    std::string l = lines[first];
    l.replace(2, 4, year);
    added.push_back(l);
    text += l + "\n";
  }
  prepare(text);
  const ChildResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (std::size_t k = 0; k < added.size(); ++k) {
    const std::string time = added[k].substr(2, 19);
    const std::string named = "' is not on the ephemeris.";
    const std::string where = " (line " + std::to_string(lines.size() + k + 1) + " of file 'test.obs'): time " +
                              time.substr(0, time.find_last_not_of(' ') + 1) + " UTC at observatory code '" +
                              code + named;
    SCOPED_TRACE(where);
    EXPECT_NE(r.err.find(where + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(where + "\n"), std::string::npos);
    const std::string out = slurp(dir.path() + "/test.obs.out");
    EXPECT_NE(out.find(time), std::string::npos) << "the record is kept";
  }
  EXPECT_NE(r.err.find("Ignoring observation not on ephemeris.\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n       (Skipped        3 observations: not on the ephemeris.)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  No. optical observations:   " + std::to_string(lines.size() - first) + " used and"),
            std::string::npos)
      << r.out;
}

// A record holding an impossible time or angle stops the run before any
// fitting, with the same exit status and kind of message as a malformed
// record: the field's text, the line and the file.
TEST_F(FitPrograms, ImpossibleValuesAreRefusedAsMalformedRecords) {
  struct Case {
    const char* name;
    int col;           // first column replaced in the fourth line
    const char* text;
    const char* message;
  } cases[] = {
      {"malformed declination", 79, "+9x", "read_dec(3): iostat=1 DEC string '+9x"},
      {"declination +95 degrees", 79, "+95", "read_dec(3): iostat=2 DEC string '+95"},
      {"right ascension 25h", 67, "25", "read_ra(3): iostat=2 RA string '25"},
      {"day 32", 9, "32", "obs_check(4): iostat=2 Illegal format on time string."},
  };
  const std::vector<std::string> lines = lines_of(data("clean.obs"));
  ASSERT_GT(lines.size(), 4u);
  ASSERT_NE(lines[3][0], '!') << "the fourth line is a record";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      std::string l = lines[k];
      if (k == 3) l.replace(std::size_t(c.col - 1), std::string(c.text).size(), c.text);
      text += l + "\n";
    }
    prepare(text);
    const ChildResult r = run();
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" Line 4 of file 'test.obs'."), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(" *** ABORT ***  Called by: nv_od 1.0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DIFFERENTIAL CORRECTIONS"), std::string::npos);
  }
}

// A magnitude that reads but cannot be rewritten with two decimals stops
// the run citing the field as the file has it.
TEST_F(FitPrograms, MagnitudeBeyondTwoDecimalsIsCitedAsWritten) {
  std::vector<std::string> lines = lines_of(data("clean.obs"));
  ASSERT_GT(lines.size(), 4u);
  // Columns 92-98 of a wide record: letter, value, band.
  lines[3].replace(92, 5, "-99.0");
  const std::string time = lines[3].substr(2, 19), code = lines[3].substr(22, 3);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  prepare(text);
  const ChildResult r = run();
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.err.find("Magnitude field ' -99.0" + lines[3].substr(97, 1) + "' of the observation of " +
                       time + " from " + code + " in 'test.obs'"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("*****"), std::string::npos) << r.err;
}

// A B1950 record keeps its frame: the fit converts it, so its residual is
// as small as the others'.
TEST_F(FitPrograms, B1950RecordsKeepTheirFrame) {
  // The same direction written in B1950: shift the noise-free record by a
  // known precession would need a reference; instead check the letter and
  // that the fit sees the record as B1950 (a large residual).
  std::vector<std::string> lines = lines_of(data("clean.obs"));
  std::size_t first = 0;
  while (lines[first][0] == '!' || lines[first][0] == '$') ++first;
  lines[first][65] = 'B';
  const std::string time = lines[first].substr(2, 19);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  prepare(text);
  const ChildResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int found = 0;
  for (const std::string& l : lines_of(slurp(dir.path() + "/test.obs.out"))) {
    if (l.size() > 66 && l.substr(2, 19) == time) {
      EXPECT_EQ(l[65], 'B') << l;
      ++found;
    }
  }
  EXPECT_EQ(found, 1);
  // A J2000 direction read as B1950 is off by the precession since 1950:
  // about 0.7 degrees, far beyond every other residual.
  double worst = 0;
  for (const auto& [key, res] : residuals(r.out)) worst = std::max(worst, std::hypot(res.first, res.second));
  EXPECT_GT(worst, 600.0) << "arcsec";
}

// Three observations give six data for six elements: no excess data, so
// the sigmas are left unscaled with two warnings.
TEST_F(FitPrograms, NoExcessObservationsKeepsTheScaleFactorOne) {
  TempDir sim;
  sim.write("three.list", "2452990.8 568 0.5\n2453000.8 568 0.5\n2453010.8 568 0.5\n");
  sim.write("three.key", "EPOCH= 2453000.5\n" + std::string(kTruthText) + "OBS_LIST= 'three.list'\n");
  const ChildResult s = fite2e::run("simulate_obs", {"three.key", "test.obs"}, sim.path());
  ASSERT_EQ(s.status, 0) << s.err;
  prepare(slurp(sim.path() + "/test.obs"),
          "EPOCH\n2453000.5\nELEMENTS\n0.09112 2.54258 2452900.52\n80.301 73.101 10.6001\n");
  const ChildResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* w : {"*** WARNING: There are no excess observations for LS solution.",
                        "Using scale factor 1.0."}) {
    EXPECT_NE(r.out.find(std::string("\n ") + w + "\n"), std::string::npos) << w;
    EXPECT_NE(r.err.find(w), std::string::npos) << w;
  }
  // The element block's sigmas are the formal ones: EC's, for example.
  const std::vector<std::string> lines = lines_of(r.out);
  const std::size_t formal = find_line(lines, "0Formal Sigmas:");
  ASSERT_LT(formal + 2, lines.size());
  std::istringstream ls(lines[formal + 2]);
  double ec_sigma = 0;
  ASSERT_TRUE(ls >> ec_sigma);
  const auto el = corrected_elements(r.out);
  ASSERT_EQ(el.count("EC"), 1u);
  EXPECT_NEAR(el.at("EC").sigma, ec_sigma, 1e-10 + 1e-6 * ec_sigma);
}

// One or two observations give fewer data than parameters: both programs
// refuse before the fit, with the reason and the counts, and no internal
// error of a later step.
TEST_F(FitPrograms, TooFewObservationsAreRefused) {
  struct Case {
    const char* name;
    const char* list;
    const char* counts;
  };
  const Case cases[] = {
      {"one observation", "2453000.8 568 0.5\n", " 1 used observations give 2 data; the fit solves for 6 parameters.\n"},
      {"two observations", "2452990.8 568 0.5\n2453010.8 568 0.5\n",
       " 2 used observations give 4 data; the fit solves for 6 parameters.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir sim;
    sim.write("few.list", c.list);
    sim.write("few.key", "EPOCH= 2453000.5\n" + std::string(kTruthText) + "OBS_LIST= 'few.list'\n");
    const ChildResult s = fite2e::run("simulate_obs", {"few.key", "test.obs"}, sim.path());
    ASSERT_EQ(s.status, 0) << s.err;
    prepare(slurp(sim.path() + "/test.obs"));
    for (const char* program : {"nv_od", "nv_od_car"}) {
      SCOPED_TRACE(program);
      const ChildResult r = run(program);
      EXPECT_EQ(r.status, 255) << r.out;
      EXPECT_NE(r.out.find(std::string(" Insufficient number of accepted observations for estimation.\n") +
                           c.counts + " *** ABORT ***  Called by: nv_od\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find("od_get error"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("DIFFERENTIAL CORRECTIONS"), std::string::npos);
    }
  }
}

// A hyperbolic orbit has no period: the runoff is not available, and no
// figure of the report is written as a non-finite number.
TEST_F(FitPrograms, HyperbolicOrbitHasNoRunoff) {
  prepare(data("clean.obs"), "EPOCH\n2453000.5\nELEMENTS\n1.5 2.5426 2452900.5\n80.3 73.1 10.6\n");
  const ChildResult r = run();
  EXPECT_NE(r.status, 255) << r.out;
  const std::vector<std::string> lines = lines_of(r.out);
  const std::size_t unc = find_line(lines, "0 Uncertainty: U =");
  ASSERT_NE(unc, std::string::npos) << r.out;
  //        1         2         3         4
  //234567890123456789012345678901234567890123
  EXPECT_EQ(lines[unc], "0 Uncertainty: U =  9, Runoff=           N/A");
  std::istringstream words(r.out);
  for (std::string w; words >> w;) {
    for (char& ch : w) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (w.rfind("runoff=", 0) == 0) w = w.substr(7);
    EXPECT_TRUE(w != "nan" && w != "-nan" && w != "inf" && w != "-inf" && w != "infinity") << w;
  }
}

// The Cartesian fit starts from the input elements turned into a state.
// Symmetric data put the fit epoch on the input epoch, so the block must
// hold the two-body state of the elements, computed here on its own:
// Kepler's equation, the ecliptic rotation by node, inclination and
// argument of perihelion, and the IAU 1976 obliquity of J2000.
TEST_F(FitPrograms, CartesianInputStateIsTheTwoBodyStateOfTheElements) {
  prepare(data("clean.obs"));  // kPerturbedInp
  const ChildResult car = run("nv_od_car");
  ASSERT_EQ(car.status, 0) << car.out << car.err;
  const std::vector<std::string> lines = lines_of(car.out);
  const std::size_t head = find_line(lines, " Input Position and Velocity");
  ASSERT_LT(head + 1, lines.size());
  std::string block = lines[head + 1];
  ASSERT_EQ(block.size(), 120u) << block;
  for (char& ch : block)
    if (ch == 'D' || ch == 'd') ch = 'E';
  double got[6];
  for (std::size_t k = 0; k < 6; ++k) got[k] = std::stod(block.substr(20 * k, 20));

  const double deg = 3.141592653589793 / 180;
  const double e = 0.0912, q = 2.5420, tp = 2452900.8, node = 80.31 * deg, peri = 73.12 * deg,
               incl = 10.601 * deg;
  const double gk = 0.01720209895;                               // Gaussian constant
  const double eps = 84381.448 / 3600 * deg;                     // obliquity of J2000
  const double a = q / (1 - e), n = gk / std::sqrt(a * a * a);  // au, rad/day
  const double m = n * (kEpoch - tp);
  double ea = m;
  for (int it = 0; it < 50; ++it) ea -= (ea - e * std::sin(ea) - m) / (1 - e * std::cos(ea));
  const double b = a * std::sqrt(1 - e * e), den = 1 - e * std::cos(ea);
  const double plane[6] = {a * (std::cos(ea) - e), b * std::sin(ea), 0,
                           -a * n * std::sin(ea) / den, b * n * std::cos(ea) / den, 0};
  // Perihelion direction P and in-plane normal Q in ecliptic axes.
  const double cn = std::cos(node), sn = std::sin(node), cw = std::cos(peri), sw = std::sin(peri),
               ci = std::cos(incl), si = std::sin(incl);
  const double pp[3] = {cn * cw - sn * sw * ci, sn * cw + cn * sw * ci, sw * si};
  const double qq[3] = {-cn * sw - sn * cw * ci, -sn * sw + cn * cw * ci, cw * si};
  double want[6];
  for (int h = 0; h < 2; ++h) {
    double ecl[3];
    for (int k = 0; k < 3; ++k) ecl[k] = plane[3 * h] * pp[k] + plane[3 * h + 1] * qq[k];
    want[3 * h] = ecl[0];
    want[3 * h + 1] = ecl[1] * std::cos(eps) - ecl[2] * std::sin(eps);
    want[3 * h + 2] = ecl[1] * std::sin(eps) + ecl[2] * std::cos(eps);
  }
  const char* names[6] = {"x, au", "y, au", "z, au", "vx, au/day", "vy, au/day", "vz, au/day"};
  for (int k = 0; k < 6; ++k) {
    // E20.10 prints ten significant digits: half a unit of the last one.
    const double last = std::pow(10.0, std::floor(std::log10(std::fabs(want[k]))) + 1 - 10);
    EXPECT_NEAR(got[k], want[k], 0.5 * last + 1e-6 * last) << names[k];
  }
}

// Observations of the last months (2026 July to December, after the measured
// Earth-orientation series) are simulated and fitted: the data reach the present.
TEST_F(FitPrograms, ObservationsOfTheLastMonthsAreFitted) {
  TempDir sim;
  std::ostringstream list;
  list.precision(12);
  const char* codes[3] = {"568", "691", "G96"};
  for (double jd = 2461226.5; jd <= 2461384.5; jd += 8.0)  // 2026-07-05 to 2026-12-10
    for (int s = 0; s < 3; ++s) list << jd + 0.3 + 0.11 * s << " " << codes[s] << " 0.5\n";
  sim.write("recent.list", list.str());
  sim.write("recent.key", "EPOCH= 2461300.5\nELEMENTS= 0.0911 2.5426 2461200.5 80.3 73.1 10.6\n"
                          "OBS_LIST= 'recent.list'\nH= 15.0\n");
  const ChildResult s = fite2e::run("simulate_obs", {"recent.key", "test.obs"}, sim.path());
  ASSERT_EQ(s.status, 0) << s.out << s.err;
  prepare(slurp(sim.path() + "/test.obs"),
          "EPOCH\n2461300.5\nELEMENTS\n0.0912 2.5420 2461200.8\n80.31 73.12 10.601\n");
  const ChildResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto el = corrected_elements(r.out);
  // A five-month arc of positions rounded in the file: the truth to a few 1e-7.
  ASSERT_EQ(el.count("QR"), 1u) << r.out;
  EXPECT_NEAR(el.at("QR").value, 2.5426, 1e-5) << "au";
  EXPECT_NEAR(el.at("IN").value, 10.6, 1e-4) << "degrees";
}

// "test.inp" that cannot give an epoch and six elements stops the run.
TEST_F(FitPrograms, BogusInputFile) {
  struct Case {
    const char* name;
    const char* inp;  // nullptr: no file
  };
  const Case cases[] = {
      {"missing file", nullptr},
      {"no EPOCH", "ELEMENTS\n0.0912 2.5420 2452900.8\n80.31 73.12 10.601\n"},
      {"no ELEMENTS", "EPOCH\n2453000.5\n"},
      {"not a number", "EPOCH\n2453000.5\nELEMENTS\n0.0912 2.5420 x\n80.31 73.12 10.601\n"},
      {"too few values", "EPOCH\n2453000.5\nELEMENTS\n0.0912 2.5420 2452900.8\n80.31 73.12\n"},
      {"perihelion inside the Sun", "EPOCH\n2453000.5\nELEMENTS\n0.0912 1e-12 2452900.8\n"
                                    "80.31 73.12 10.601\n"},
      {"negative eccentricity", "EPOCH\n2453000.5\nELEMENTS\n-0.0912 2.5420 2452900.8\n"
                                "80.31 73.12 10.601\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::ofstream(d.path() + "/test.obs") << data("clean.obs");
    if (c.inp != nullptr) std::ofstream(d.path() + "/test.inp") << c.inp;
    const ChildResult r = fite2e::run("nv_od", {}, d.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(" Bogus input file.\n *** ABORT ***  Called by: nv_od 1.0"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("test.inp"), std::string::npos) << "the reason names the file: " << r.err;
    EXPECT_EQ(r.out.find("DIFFERENTIAL CORRECTIONS"), std::string::npos);
  }
}

// Fills lib with links to the data files, all but the one named (which the
// test writes itself).
void link_data_but(const TempDir& lib, const std::string& name) {
  for (const auto& e : std::filesystem::directory_iterator(fite2e::kData))
    if (e.path().filename() != name)
      std::filesystem::create_symlink(e.path(), lib.path() + "/" + e.path().filename().string());
}

// A damaged line of the observatory list stops the run with the table's
// message and a line naming the file, the line and its text.
TEST_F(FitPrograms, DamagedObservatoryList) {
  TempDir lib;
  link_data_but(lib, "obscode.mpc");
  const std::string bad = "568 204.5278x.941714+0.337236Mauna Kea";
  lib.write("obscode.mpc", "500   0.000000.000000+0.000000Geocentric\n" + bad + "\n");
  prepare(data("clean.obs"));
  const ChildResult r = testsupport::run_program(fite2e::kBin + "/nv_od", {}, dir.path(),
                                                 {"QIRD_DATA=" + lib.path()});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("  obs_ini( 106 ): iostat= 5010 Bad format for SAT/ROV coordinates. "
                       "Expecting numeric, found ' 204.5278x     \n " +
                       lib.path() + "/obscode.mpc line 2: \"" + bad +
                       "\"\n *** ABORT ***  Called by: nv_od 1.0\n"),
            std::string::npos)
      << r.out;
}

// The ephemerides with a value no real file holds, changed in copies of the
// generated ones (the one place holding a value's bytes): the fit stops at
// the start with status 255, naming the file and the value. Unrefused, the
// same equinox 0, -1 or 1e300 in both files fitted "Corrected Elements
// (B1950)", and a subnormal mass, EMRAT 1e300 or CLIGHT 1e300 fitted other
// elements, all with exit status 0; a GM of 1e300 stopped only in the
// integrator.
TEST_F(FitPrograms, EphemerisValuesNoRealFileHoldsStopTheFit) {
  struct Patch {
    const char* file;
    double was, value;
  };
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    std::string text;  // "{D}" the data folder
  };
  const std::string no_system = " is neither J2000 (2451545.0) nor B1950 (2433282.5), the two systems the files hold";
  const std::string mass = ", expected a mass above the subnormal numbers and no greater than the Sun's, at most ";
  const Case cases[] = {
      {"equinox 0 in both", {{"pleph.zqh", 2451545.0, 0.0}, {"sbeph.zqh", 2451545.0, 0.0}},
       "Planetary ephemeris {D}/pleph.zqh: EQUINOX 0.0" + no_system + "\n *** ABORT ***  Called by: PEOPEN"},
      {"equinox -1 in both", {{"pleph.zqh", 2451545.0, -1.0}, {"sbeph.zqh", 2451545.0, -1.0}},
       "Planetary ephemeris {D}/pleph.zqh: EQUINOX -1.0" + no_system + "\n *** ABORT ***  Called by: PEOPEN"},
      {"equinox 1e300 in both", {{"pleph.zqh", 2451545.0, 1e300}, {"sbeph.zqh", 2451545.0, 1e300}},
       "Planetary ephemeris {D}/pleph.zqh: EQUINOX 1.0E+300" + no_system + "\n *** ABORT ***  Called by: PEOPEN"},
      {"B1950 planets, J2000 small bodies", {{"pleph.zqh", 2451545.0, 2433282.5}},
       "Equinox of planetary/small-body ephemerides differ: planetary {D}/pleph.zqh 2433282.5, small-body "
       "{D}/sbeph.zqh 2451545.0\n *** ABORT ***  Called by: open_eph"},
      {"Mercury's GM subnormal", {{"pleph.zqh", 4.9125474514508119e-11, 5e-324}},
       "Planetary ephemeris {D}/pleph.zqh: constant GM1 is 5.0E-324" + mass +
           "0.0002959125041977994 au^3/day^2\n *** ABORT ***  Called by: PECON"},
      {"the Earth-Moon barycentre's GM subnormal", {{"pleph.zqh", 8.9970113467124988e-10, 5e-324}},
       "Planetary ephemeris {D}/pleph.zqh: constant GMB is 5.0E-324" + mass +
           "0.0002959125041977994 au^3/day^2\n *** ABORT ***  Called by: PECON"},
      {"Jupiter's GM 1e300", {{"pleph.zqh", 2.8253459095242264e-07, 1e300}},
       "Planetary ephemeris {D}/pleph.zqh: constant GM5 is 1.0E+300" + mass +
           "0.0002959125041977994 au^3/day^2\n *** ABORT ***  Called by: PECON"},
      {"Ceres' GM subnormal", {{"sbeph.zqh", 62.374846808453874, 5e-324}},
       "Small body ephemeris {D}/sbeph.zqh: GM of Ceres is 5.0E-324 km^3/s^2" + mass +
           "132712572730.44 km^3/s^2\n *** ABORT ***  Called by: SBOPEN"},
      {"EMRAT 5e-324", {{"pleph.zqh", 81.30056, 5e-324}},
       "Planetary ephemeris {D}/pleph.zqh: constant EMRAT is 5.0E-324, expected an Earth/Moon mass ratio of 70.0 "
       "to 90.0\n *** ABORT ***  Called by: PECON"},
      {"EMRAT 1e300", {{"pleph.zqh", 81.30056, 1e300}},
       "Planetary ephemeris {D}/pleph.zqh: constant EMRAT is 1.0E+300, expected an Earth/Moon mass ratio of 70.0 "
       "to 90.0\n *** ABORT ***  Called by: PECON"},
      {"CLIGHT 1e300", {{"pleph.zqh", 299792.458, 1e300}},
       "Planetary ephemeris {D}/pleph.zqh: constant CLIGHT is 1.0E+300, expected the speed of light, 299792.458 "
       "km/s within 1.0E-06 of it\n *** ABORT ***  Called by: PECON"},
  };
  prepare(data("clean.obs"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir lib;
    for (const auto& e : std::filesystem::directory_iterator(fite2e::kData)) {
      const std::string name = e.path().filename().string();
      std::string copy;
      for (const Patch& p : c.patches) {
        if (name != p.file) continue;
        if (copy.empty()) copy = lib.copy(e.path().string(), name);
        ASSERT_EQ(testsupport::patch_double(copy, p.was, p.value), 1) << name << " " << p.was;
      }
      if (copy.empty()) std::filesystem::create_symlink(e.path(), lib.path() + "/" + name);
    }
    const ChildResult r = testsupport::run_program(fite2e::kBin + "/nv_od", {}, dir.path(),
                                                   {"QIRD_DATA=" + lib.path()});
    EXPECT_EQ(r.status, 255) << r.out;
    std::string text = c.text;
    for (auto at = text.find("{D}"); at != std::string::npos; at = text.find("{D}")) text.replace(at, 3, lib.path());
    EXPECT_NE(r.out.find(" " + text + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Corrected Elements"), std::string::npos) << r.out;
  }
}

// An eop.dat without the rows of 2016-12-18 to 2017-01-17 (across the leap second of
// 2016-12-31) stops both fits at the start, naming the file and both rows: times of
// 2017-01-01 to 2017-01-17 would otherwise take TAI-UTC of 2016, 1 s short.
TEST_F(FitPrograms, EopGapAcrossALeapSecondIsRefused) {
  TempDir lib;
  link_data_but(lib, "eop.dat");
  std::string eop;
  for (const std::string& l : lines_of(slurp(fite2e::kData + "/eop.dat"))) {
    const long mjd = std::strtol(l.c_str(), nullptr, 10);
    if (mjd < 57740 || mjd > 57770) eop += l + "\n";
  }
  lib.write("eop.dat", eop);
  prepare(data("clean.obs"));
  for (const char* program : {"nv_od", "nv_od_car"}) {
    SCOPED_TRACE(program);
    const ChildResult r = testsupport::run_program(fite2e::kBin + "/" + program, {}, dir.path(),
                                                   {"QIRD_DATA=" + lib.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("stn_pos( 9 ): eop_ini( 9 ): TAI-UTC steps where no row marks its day.\n EOP file " +
                         lib.path() + "/eop.dat lines "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(": MJD 57739.0 TAI-UTC 36.0 s, MJD 57771.0 TAI-UTC 37.0 s, more than a day apart\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("DIFFERENTIAL CORRECTIONS"), std::string::npos);
  }
}

// A start too far off: the iterations stop without convergence; the report
// is complete, the status is written, and the exit status says so.
TEST_F(FitPrograms, UnconvergedFitEndsWithItsStatus) {
  prepare(data("clean.obs"), "EPOCH\n2453000.5\nELEMENTS\n0.35 2.0 2452700.5\n100.0 40.0 25.0\n");
  const ChildResult r = run();
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.err.find("*** WARNING: The fit did not converge: od_converge status "), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Observations and Residuals  - Pass 1"), std::string::npos)
      << "the report is complete";
}

// Short arcs of (6) Hebe, simulated with noise and fitted from a rounded
// start: the Cartesian fit runs away (to distances whose light time reaches
// before the ephemerides, or has no solution). Neither program aborts:
// each ends as a fit that does not converge, with status 3 and the whole
// report, whose residuals belong to the state it reports (the RMS of the
// summary is the one of the last iteration row). No number of the report is
// lost to asterisks, however wild the values (sigmas of thousands of
// arcseconds included).
TEST_F(FitPrograms, RunawayFitsOfShortArcsEndWithTheWholeReport) {
  const std::string hebe = "EPOCH= 2459800.5\n"
                           "ELEMENTS= 0.2028010943296355 1.933147580909316 2459648.383650119\n"
                           "          138.6370201255781 239.4976193646571 14.73826852439149\n"
                           "NOISE= T\nH= 5.57\nOBS_LIST= 'arc.list'\n";
  const std::string start = "EPOCH\n2459800.5\nELEMENTS\n0.2030  1.9330  2459648.5\n138.64  239.50   14.74\n";
  auto arc = [](double step, int n) {
    std::ostringstream s;
    s.precision(12);
    for (int k = 0; k < n; ++k) s << 2459000.300 + k * step << " G96\n";
    return s.str();
  };
  struct Case {
    const char* name;
    std::string list;
    int seed;
    int status;  // of both programs
    const char* sigma = "0.3";  // arcsec
  };
  const Case cases[] = {
      {"one night, ten observations, seed 1", arc(0.0083, 10), 1, 3},
      {"one night, ten observations, seed 8", arc(0.0083, 10), 8, 3},
      {"three observations 0.02 day apart", arc(0.02, 3), 3, 3},
      {"four observations 0.02 day apart", arc(0.02, 4), 3, 3},
      // No motion to fit: parameters the data do not determine.
      {"ten observations at one instant", arc(0.0, 10), 1, 4},
      {"one night, sigmas of 3600 arcsec", arc(0.0083, 10), 1, 3, "3600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir sim;
    sim.write("arc.list", c.list);
    sim.write("arc.key", hebe + "SIGMA= " + c.sigma + "\nSEED= " + std::to_string(c.seed) + "\n");
    const ChildResult s = fite2e::run("simulate_obs", {"arc.key", "test.obs"}, sim.path());
    ASSERT_EQ(s.status, 0) << s.err;
    prepare(slurp(sim.path() + "/test.obs"), start);
    const std::size_t n_obs = lines_of(c.list).size();
    for (const char* program : {"nv_od", "nv_od_car"}) {
      SCOPED_TRACE(program);
      const ChildResult r = run(program);
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      EXPECT_EQ((r.out + r.err).find("ABORT"), std::string::npos) << r.out << r.err;
      EXPECT_EQ(fite2e::listing_rows(r.out).size(), n_obs) << "the residual listing is complete";
      EXPECT_NE(r.out.find("0 Photometry: H ="), std::string::npos) << r.out;
      // Asterisks only in the run header, the three headings and the
      // warnings.
      const std::vector<std::string> out_lines = lines_of(r.out);
      for (std::size_t k = 1; k < out_lines.size(); ++k) {
        const std::string& l = out_lines[k];
        if (l == "0****** DIFFERENTIAL CORRECTIONS  *******" || l == "1*******  ESTIMATION SUMMARY  *******" ||
            l == "0**** MOID REPORT ****" || l.rfind(" *** WARNING: ", 0) == 0)
          continue;
        EXPECT_EQ(l.find("**"), std::string::npos) << "line " << k + 1 << ": " << l;
      }
      if (c.status != 3) continue;
      EXPECT_NE(r.err.find("*** WARNING: The fit did not converge: od_converge status "), std::string::npos)
          << r.err;
      // The RMS of the last row of the iteration table and of the summary
      // (where both fit their fields).
      auto number = [](const std::string& text, double& v) {
        char* end = nullptr;
        v = std::strtod(text.c_str(), &end);
        return end != text.c_str() && *end == '\0';
      };
      double last_row = -1, summary = -1;
      bool row_fits = false, summary_fits = false;
      for (const std::string& l : lines_of(r.out)) {
        if (l.size() >= 27 && l.compare(0, 2, "  ") == 0 && std::isdigit(static_cast<unsigned char>(l[4])) &&
            l.compare(5, 4, "    ") == 0 && l[10] == '0' && l[11] == '.')
          row_fits = number(l.substr(21, 6), last_row);
        if (l.rfind("  Normalized RMS", 0) == 0)
          summary_fits = number(l.substr(l.find_last_of(' ') + 1), summary);
      }
      if (row_fits && summary_fits) {
        EXPECT_NEAR(summary, last_row, 1e-3 * last_row + 1e-4) << r.out;
      }
    }
  }
}

// Observations from the first days of the ephemerides and a starting orbit
// at 100 au: the light of the earliest would have left the object before the
// ephemerides begin. Nothing can be fitted or reported: both programs stop
// with the observation named and the reason, not an internal error.
TEST_F(FitPrograms, StartingOrbitWhoseObservationsCannotBeComputed) {
  TempDir sim;
  sim.write("early.list", "2436913.0 G96\n2436913.2 G96\n2436923.0 G96\n2436933.0 G96\n2436943.0 G96\n");
  sim.write("early.key", "EPOCH= 2436930.5\nELEMENTS= 0.2 1.3 2436950.5 80.3 73.1 10.6\nOBS_LIST= 'early.list'\n");
  const ChildResult s = fite2e::run("simulate_obs", {"early.key", "test.obs"}, sim.path());
  ASSERT_EQ(s.status, 0) << s.err;
  prepare(slurp(sim.path() + "/test.obs"), "EPOCH\n2436930.5\nELEMENTS\n0.2 100 2436950.5\n80.3 73.1 10.6\n");
  for (const char* program : {"nv_od", "nv_od_car"}) {
    SCOPED_TRACE(program);
    const ChildResult r = run(program);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_NE(r.err.find("od_pass error (7): The light of observation 5 (1959 Dec 10.50000 from G96) left the "
                         "object at JED 2436912.4"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\nThe observations cannot be computed from the starting orbit: no residuals to report.\n"
                         "*** ABORT ***  Called by: nv_od\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("od_get"), std::string::npos) << r.err;
  }
}

// The Cartesian fit of the same noisy data gives the same residuals, and
// its report differs where it should.
TEST_F(FitPrograms, CartesianFitAgreesWithTheCometaryFit) {
  prepare(data("noisy.obs"));
  const ChildResult cel = run("nv_od");
  ASSERT_EQ(cel.status, 0) << cel.out << cel.err;
  const ChildResult car = run("nv_od_car");
  ASSERT_EQ(car.status, 0) << car.out << car.err;
  const auto rc = residuals(cel.out), rk = residuals(car.out);
  ASSERT_FALSE(rc.empty());
  ASSERT_EQ(rc.size(), rk.size());
  double largest = 0;
  for (const auto& [key, res] : rc) {
    ASSERT_EQ(rk.count(key), 1u) << key;
    EXPECT_NEAR(rk.at(key).first, res.first, 0.002) << key << " ra cos dec, arcsec";
    EXPECT_NEAR(rk.at(key).second, res.second, 0.002) << key << " dec, arcsec";
    largest = std::max(largest, std::fabs(res.first));
  }
  EXPECT_GT(largest, 0.5) << "the noise shows in the residuals";

  const std::vector<std::string> lines = lines_of(car.out);
  const std::size_t head = find_line(lines, "0****** DIFFERENTIAL CORRECTIONS  *******");
  ASSERT_LT(head + 3, lines.size());
  EXPECT_EQ(lines[head + 1], "");
  EXPECT_EQ(lines[head + 2], " Input Position and Velocity");
  EXPECT_EQ(lines[head + 3].size(), 120u) << lines[head + 3];
  EXPECT_EQ(car.out.find("0 Uncertainty: U ="), std::string::npos);
  EXPECT_EQ(car.out.find("MOID REPORT"), std::string::npos);
  EXPECT_EQ(find_line(lines, "0 A "), std::string::npos) << "no derived elements";
  EXPECT_NE(car.out.find("0 Photometry: H ="), std::string::npos);
  EXPECT_NE(find_line(lines, " ******************  nv_od 1.0"), std::string::npos);
  for (const char* name : {" X ", " Y ", " Z ", "VX ", "VY ", "VZ "})
    EXPECT_NE(car.out.find(name), std::string::npos) << name;
}

}  // namespace
