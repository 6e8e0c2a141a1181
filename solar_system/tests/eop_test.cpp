// Tests of the Earth-orientation data: reading, interpolation, statuses, and
// the real C04 series against astropy's interpolation of the same data.
#include "eop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <erfa.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "child_process.hpp"
#include "temp_files.hpp"
#include "textfmt.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

using testsupport::lines_of;

// T0 = 2400000.5 makes days from T0 equal to MJD.
constexpr double kT0Mjd = 2400000.5;

class Eop : public ::testing::Test {
 protected:
  void SetUp() override {
    eop_reset();
    varlist_reset();
    units_registry_reset();
    eop_def();
  }
  int load(const std::string& text, double t0 = kT0Mjd) {
    path_ = dir_.write("eop.dat", text);
    ScopedEnv env;
    env.set("EOPFILE", path_);
    int status = -1;
    eop_ini(t0, status);
    return status;
  }
  // Loads text afresh and checks the status, the message ("%F" stands for the file
  // name) and whether the table was loaded.
  void expect_load(const std::string& text, int status, std::string message) {
    eop_reset();
    EXPECT_EQ(load(text), status);
    for (auto p = message.find("%F"); p != std::string::npos; p = message.find("%F"))
      message.replace(p, 2, path_);
    EXPECT_EQ(eop_state().message, message);
    EXPECT_EQ(eop_state().loaded, status == 0);
  }
  TempDir dir_;
  std::string path_;
};

// Rows of a smooth synthetic table: MJD, pole x, y (mas), TAI - UT1 (s),
// TAI - UTC (s), dpsi, deps (mas), with uneven spacing.
struct Row {
  double mjd, x, y, ut1, utc, dpsi, deps;
};
double fx(double t) { return 100 + 3 * (t - 50000) + 0.01 * (t - 50000) * (t - 50000); }
double fut1(double t) { return 31.5 + 0.0021 * (t - 50000) - 1e-6 * (t - 50000) * (t - 50000); }
std::vector<Row> smooth_rows() {
  std::vector<Row> rows;
  const double times[] = {50000, 50001, 50002.5, 50003, 50005, 50006, 50007.25, 50009};
  for (double t : times)
    rows.push_back({t, fx(t), -fx(t) / 2, fut1(t), 30.0, 0.5 * fx(t), -0.25 * fx(t)});
  return rows;
}
std::string table_text(const std::vector<Row>& rows, const std::string& ut1 = "UT1R") {
  std::ostringstream out;
  out.precision(17);
  out << "$ test table\nEOPLBL = 'synthetic'\nEOPUT1 = '" << ut1 << "'\nEOP=\n";
  for (const Row& r : rows)
    out << r.mjd << ", " << r.x << ", " << r.y << ", " << r.ut1 << ", " << r.utc << ", "
        << r.dpsi << ", " << r.deps << "\n";
  return out.str();
}

TEST_F(Eop, HeaderKeysCommentsAndRowForms) {
  const std::string text =
      "\n"
      "$ EOPLBL = 'a comment is not read'\n"
      "   EOPLBL = 'the label's text'   \n"
      "EOPTIM and EOPFNG = 'fng text'\n"
      "EOPTYP = 'TOOLONGTEXT'\n"
      "EOPTRF = no apostrophes\n"
      "EOPCRF = 'one apostrophe\n"
      "some text without keys\n"
      "EOPUT1 = 'UT1'\n"
      "EOP=\n"
      "50000, 1, 2, 30.0, 29, 0.5, 0.25 $ free text after the numbers\n"
      "\n"
      "50001 1 2 30.0 29 0.5 0.25\n"
      "50002,1,2,30.0,29,0.5,0.25\n"
      "50003 1 2 30.0 29 0.5 0.25$\n";
  ASSERT_EQ(load(text), kEopIniOk) << eop_state().message;
  const EopState& s = eop_state();
  EXPECT_EQ(s.message, "eop_ini: No error.");
  // Between the first and the last apostrophe, padded to the field.
  EXPECT_EQ(s.eoplbl, "the label's text" + std::string(64, ' '));
  // A line with two keys sets the first of them in the order of the keys.
  EXPECT_EQ(s.eopfng, "fng text" + std::string(72, ' '));
  EXPECT_EQ(s.eoptim, std::string(25, ' '));
  EXPECT_EQ(s.eoptyp, "TOOLON");
  EXPECT_EQ(s.eoptrf, std::string(6, ' '));
  EXPECT_EQ(s.eopcrf, std::string(6, ' '));
  EXPECT_EQ(s.eoput1, "UT1   ");
  EXPECT_EQ(s.n, 4);
  EXPECT_DOUBLE_EQ(s.table[7 * 2], 50002.0);
  EXPECT_DOUBLE_EQ(s.table[7 * 3 + 6], 0.25);
}

// Every failure of eop_ini and eop_get, with its text.
TEST_F(Eop, StatusTexts) {
  struct Case {
    const char* name;
    std::string file;
    int status;
    std::string text;  // "%F" stands for the file name
  };
  const std::string four = "50000 1 2 3 4 5 6\n50001 1 2 3 4 5 6\n50002 1 2 3 4 5 6\n";
  const std::vector<Case> cases = {
      {"no marker", "EOPLBL = 'x'\n", 1, " eop_ini( 1 ): EOF before EOP data on file '%F"},
      {"a value that is not a number", "EOP=\n" + four + "50003 1 2 x 4 5 6\n", 5,
       " eop_ini( 5 ): iostat= 5010 Read error on internal file. EOP record reads '50003 1 2 x 4 "
       "5 6' at record 5"},
      {"fewer than seven numbers", "EOP=\n" + four + "50003 1 2 3 4 5 $ 6\n", 5,
       " eop_ini( 5 ): iostat= -1 Read error on internal file. EOP record reads '50003 1 2 3 4 5 "
       "$ 6' at record 5"},
      {"a line without end", std::string(70000, '1'), 2,
       " eop_ini( 2 ): iostat= 5006 Read error on EOP file '%F' at record 1\n EOP file %F line 1: "
       "longer than 65536 characters"},
      // The last number crosses column 128: cut there it would read 6 for 6.75.
      {"text after the record", "EOP=\n" + four + (std::string("50003 1 2 3 4 5") + std::string(111, ' ') + "6.75\n"),
       2,
       " eop_ini( 2 ): iostat= 5010 Read error on EOP file '%F' at record 5\n EOP file %F line 5: "
       "text after column 128, beyond the record length of 128 characters"},
      {"a header line longer than the record", "EOPLBL = '" + std::string(130, 'x') + "'\nEOP=\n" + four, 2,
       " eop_ini( 2 ): iostat= 5010 Read error on EOP file '%F' at record 1\n EOP file %F line 1: "
       "text after column 128, beyond the record length of 128 characters"},
      {"unordered rows", "EOP=\n" + four + "50001.5 1 2 3 4 5 6\n", 7,
       " eop_ini( 7 ): EOP file '%F': data row 4 is not later than the row before it."},
      {"equal times", "EOP=\n" + four + "50002 1 2 3 4 5 6\n", 7,
       " eop_ini( 7 ): EOP file '%F': data row 4 is not later than the row before it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eop_reset();
    EXPECT_EQ(load(c.file), c.status);
    std::string want = c.text;
    for (auto p = want.find("%F"); p != std::string::npos; p = want.find("%F"))
      want.replace(p, 2, path_);
    EXPECT_EQ(eop_state().message, want);
    EXPECT_FALSE(eop_state().loaded);
    // Nothing loaded: every eop_get is refused.
    double utc = -9, ut1 = -9, pole[2] = {-9, -9}, nut[4] = {-9, -9, -9, -9};
    int st = -1;
    eop_get(50001.5, false, utc, ut1, pole, nut, st);
    EXPECT_EQ(st, kEopGetNotLoaded);
    EXPECT_EQ(eop_state().message, " eop_get( 1 ): ERR= 0 Cannot call eop_get before eop_ini.");
    EXPECT_EQ(utc, -9);
  }
  // A missing file ends the run in the name check.
  std::string missing = dir_.path() + "/none.dat";
  auto r = testsupport::run_in_child([&] {
    ScopedEnv env;
    env.set("EOPFILE", missing);
    int status = 0;
    eop_ini(kT0Mjd, status);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, " EOP file \"" + missing + "\" does not exist\n *** ABORT ***  Called by: eop_ini\n");
}

// Comments may run past the record length, and so may blanks: nothing of a
// value is lost there.
TEST_F(Eop, CommentsAndBlanksPastTheRecordAreReadPast) {
  const std::string rows = "50000 1 2 3 4 5 6\n50001 1 2 3 4 5 6 $ " + std::string(200, 'c') +
                           "\n50002 1 2 3 4 5 6" + std::string(200, ' ') + "\r\n50003 1 2 3 4 5 6\n";
  EXPECT_EQ(load("$ " + std::string(300, 'c') + "\nEOP=\n" + rows), 0) << eop_state().message;
  EXPECT_TRUE(eop_state().loaded);
}

// A device that never ends a line is refused at the bound, not read on.
TEST_F(Eop, EndlessLineRefused) {
  ScopedEnv env;
  env.set("EOPFILE", "/dev/zero");
  int status = -1;
  eop_ini(kT0Mjd, status);
  EXPECT_EQ(status, kEopIniReadError);
  EXPECT_EQ(eop_state().message,
            " eop_ini( 2 ): iostat= 5006 Read error on EOP file '/dev/zero' at record 1\n EOP file "
            "/dev/zero line 1: longer than 65536 characters");
}

// Tables of 0 to 3 rows load; the interpolation refuses every time with
// utpm status 1, which eop_get reports as its status 2.
TEST_F(Eop, ShortTablesLoadAndAreRefusedAtUse) {
  std::string text = "EOP=\n";
  for (int rows = 0; rows < 4; ++rows) {
    SCOPED_TRACE(rows);
    eop_reset();
    ASSERT_EQ(load(text), kEopIniOk) << eop_state().message;
    EXPECT_TRUE(eop_state().loaded);
    EXPECT_EQ(eop_state().n, rows);
    for (double t : {50000.0, 50001.0, 50001.5}) {
      double utc = -9, ut1 = -9, pole[2] = {-9, -9}, nut[4] = {-9, -9, -9, -9};
      int st = -1;
      eop_get(t, false, utc, ut1, pole, nut, st);
      EXPECT_EQ(st, kEopGetFailed);
      EXPECT_EQ(eop_state().message, " eop_get( 2 ): ERR= 1 UTPM failed.");
      EXPECT_EQ(utc, -9) << "untouched";
    }
    text += std::to_string(50000 + rows) + " 1 2 3 4 5 6\n";
  }
}

// The usable span is rows 2 to n-1; TAI - UTC steps without interpolation.
TEST_F(Eop, SpanAndLeapSeconds) {
  const std::string text =
      "EOP=\n"
      "50080 0 0 31.0 30 0 0\n50081 0 0 31.0 30 0 0\n50082 0 0 31.0 30 0 0\n"
      "50083 0 0 31.0 31 0 0\n50084 0 0 31.0 31 0 0\n50085 0 0 31.0 31 0 0\n";
  ASSERT_EQ(load(text), 0);
  struct Case {
    double t;
    int status;
    double tai_utc;
  };
  const Case cases[] = {
      {50081.0, 0, 30},          {50082.999, 0, 30}, {50083.0, 0, 31}, {50083.5, 0, 31},
      {50084.0, 0, 31},          {50080.999, 2, 0},  {50084.001, 2, 0}, {NAN, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    double utc = -9, ut1 = -9, pole[2], nut[4];
    int st = -1;
    eop_get(c.t, false, utc, ut1, pole, nut, st);
    EXPECT_EQ(st, c.status);
    if (c.status == 0) {
      EXPECT_EQ(utc, c.tai_utc);
      EXPECT_EQ(eop_state().message, "eop_get: No error.");
    } else {
      EXPECT_EQ(utc, -9) << "untouched";
      EXPECT_EQ(eop_state().message, " eop_get( 2 ): ERR= 2 UTPM failed.");
    }
  }
}

// At a row the table's values come back; between rows the cubic is smooth
// and its rates are the derivatives of its values.
TEST_F(Eop, InterpolationAndRates) {
  const auto rows = smooth_rows();
  ASSERT_EQ(load(table_text(rows, "UT1")), 0);
  for (std::size_t k = 1; k + 1 < rows.size(); ++k) {
    const Row& r = rows[k];
    double utc, ut1, pole[2], nut[4];
    int st = -1;
    eop_get(r.mjd, true, utc, ut1, pole, nut, st);
    ASSERT_EQ(st, 0);
    EXPECT_NEAR(ut1, r.ut1, 1e-12) << "s at row " << k + 1;
    EXPECT_NEAR(pole[0], 0.001 * r.x, 1e-13) << "arcsec";
    EXPECT_NEAR(pole[1], 0.001 * r.y, 1e-13) << "arcsec";
    EXPECT_NEAR(nut[0], 0.001 * r.dpsi, 1e-13) << "arcsec";
    EXPECT_NEAR(nut[1], 0.001 * r.deps, 1e-13) << "arcsec";
  }
  // Rates against central differences of utpm's own values, inside brackets.
  std::string type = eop_state().eoput1;
  std::vector<double> table = eop_state().table;
  const int n = eop_state().n;
  for (double t : {50001.3, 50002.7, 50004.1, 50006.6, 50007.0}) {
    SCOPED_TRACE(t);
    double out[11], lo[11], hi[11];
    int st = -1;
    const double h = 1e-2;
    utpm(t, type, table.data(), n, true, out, st);
    ASSERT_EQ(st, 0);
    utpm(t - h, type, table.data(), n, false, lo, st);
    utpm(t + h, type, table.data(), n, false, hi, st);
    for (int i = 1; i < 6; ++i) {
      double numeric = (hi[i] - lo[i]) / (2 * h);
      EXPECT_NEAR(out[5 + i], numeric, 2e-6 * (1 + std::fabs(numeric)))
          << "output " << i + 1;
    }
  }
}

// lelts and ut1cor rates against central differences.
TEST(EopTides, RatesAgainstDifferences) {
  for (double t : {37665.0, 51544.5, 59000.25}) {
    SCOPED_TRACE(t);
    double a[5], r[5], lo[5], hi[5], unused[5];
    const double h = 1e-3;
    lelts(t, true, a, r);
    lelts(t - h, false, lo, unused);
    lelts(t + h, false, hi, unused);
    for (int i = 0; i < 5; ++i) {
      double d = hi[i] - lo[i];
      d -= 2 * M_PI * std::round(d / (2 * M_PI));
      EXPECT_NEAR(r[i], d / (2 * h), 1e-7) << "argument " << i << ", rad/day";
      EXPECT_LT(std::fabs(a[i]), 2 * M_PI);
    }
    double dut1, rate, dlo, dhi, unused_rate;
    ut1cor(a, r, true, dut1, rate);
    ut1cor(lo, r, false, dlo, unused_rate);
    ut1cor(hi, r, false, dhi, unused_rate);
    // Single-precision arguments limit the difference quotient.
    EXPECT_NEAR(rate, (dhi - dlo) / (2 * h), 2e-6) << "s/day";
    EXPECT_LT(std::fabs(dut1), 2.5e-3) << "s: the tides stay below 2.5 ms";
  }
}

// Rows of the real file and of astropy's interpolation of the same series.
TEST_F(Eop, RealSeriesAgainstRowsAndAstropy) {
  const std::string real = std::string(NV_DATA_DIR) + "/eop.dat";
  if (!std::filesystem::exists(real)) GTEST_SKIP() << "needs " << real;
  {
    ScopedEnv env;
    env.set("EOPFILE", real);
    int status = -1;
    eop_ini(kT0Mjd, status);
    ASSERT_EQ(status, 0) << eop_state().message;
  }
  // astropy has the measured series only.
  int first_extrapolated = 1 << 30;
  {
    std::ifstream in(real);
    const std::string key = "$ Extrapolated from MJD ";
    for (std::string line; std::getline(in, line) && line != "EOP=";)
      if (line.rfind(key, 0) == 0) first_extrapolated = std::stoi(line.substr(key.size()));
  }
  const std::vector<double> file_rows = eop_state().table;
  const int n = eop_state().n;
  ASSERT_GT(n, 20000);
  auto row = [&](int k, int c) { return file_rows[7 * static_cast<std::size_t>(k - 1) + c - 1]; };
  // At rows: the file's TAI - UT1 (1e-9 s).
  std::vector<double> between;
  for (int k = 2; k < n; k += 97) {
    double utc, ut1, pole[2], nut[4];
    int st = -1;
    eop_get(row(k, 1), false, utc, ut1, pole, nut, st);
    ASSERT_EQ(st, 0);
    EXPECT_NEAR(ut1, row(k, 4), 1e-9) << "MJD " << row(k, 1) << ", s";
    EXPECT_NEAR(utc, row(k, 5), 1e-9) << "s: TAI - UTC";
    // Between measured rows, away from leap seconds.
    if (row(k + 1, 5) == row(k, 5) && row(k - 1, 5) == row(k, 5) && row(k, 1) >= 41317 &&
        row(k + 2, 1) < first_extrapolated)
      between.push_back(row(k, 1) + 0.37);
  }
  std::vector<std::string> args = {"-I", std::string(NV_SOURCE_DIR) + "/tools/astropy_ut1_utc.py"};
  for (double t : between) args.push_back(std::to_string(t));
  auto r = testsupport::run_program("/usr/bin/python3", args);
  if (r.status != 0) GTEST_SKIP() << "astropy check not available: " << r.err;
  std::istringstream in(r.out);
  double mjd = 0, ut1_utc = 0;
  int compared = 0;
  double worst = 0;
  while (in >> mjd >> ut1_utc) {
    double utc, ut1, pole[2], nut[4];
    int st = -1;
    eop_get(mjd, false, utc, ut1, pole, nut, st);
    ASSERT_EQ(st, 0);
    double got = utc - ut1;  // UT1 - UTC
    worst = std::max(worst, std::fabs(got - ut1_utc));
    EXPECT_NEAR(got, ut1_utc, 1e-4) << "MJD " << mjd << ", s";
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(between.size()));
  RecordProperty("worst_seconds", std::to_string(worst));
}

// MJD of the expiry date ("#@" line, NTP seconds) of tzdata's leap-second list.
int leap_list_expiry() {
  std::ifstream in("/usr/share/zoneinfo/leap-seconds.list");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("#@", 0) == 0) return 15020 + static_cast<int>(std::stoll(line.substr(2)) / 86400);
  return 0;
}

// The generated file goes on after the measured series to the day after the
// leap-second list's expiry: those rows, and only those, are marked, the header
// says from which day, TAI - UTC is liberfa's eraDat and UT1 - UTC is held.
TEST(EopGenerated, ExtrapolatedRowsReachTheLeapListExpiry) {
  const std::string real = std::string(NV_DATA_DIR) + "/eop.dat";
  std::ifstream in(real);
  if (!in) GTEST_SKIP() << "needs " << real;
  const int expiry = leap_list_expiry();
  ASSERT_GT(expiry, 0) << "tzdata's leap-second list";
  std::string line;
  int first = 0, marked = 0, last_mjd = 0;
  bool data = false;
  double held = NAN;
  while (std::getline(in, line)) {
    if (!data) {
      const std::string key = "$ Extrapolated from MJD ";
      if (line.rfind(key, 0) == 0) first = std::stoi(line.substr(key.size()));
      data = line == "EOP=";
      continue;
    }
    std::istringstream row(line);
    double mjd, x, y, tai_ut1, tai_utc;
    ASSERT_TRUE(row >> mjd >> x >> y >> tai_ut1 >> tai_utc) << line;
    last_mjd = static_cast<int>(mjd);
    const bool is_marked = line.size() >= 15 && line.compare(line.size() - 15, 15, " $ extrapolated") == 0;
    ASSERT_GT(first, 0) << "header line '$ Extrapolated from MJD ...'";
    EXPECT_EQ(is_marked, mjd >= first) << line;
    if (!is_marked) continue;
    ++marked;
    int iy, im, id;
    double fd, dat;
    ASSERT_EQ(eraJd2cal(2400000.5, mjd, &iy, &im, &id, &fd), 0);
    // Status 1 is liberfa's warning for years past its release: the value stands.
    ASSERT_GE(eraDat(iy, im, id, 0.0, &dat), 0);
    EXPECT_EQ(tai_utc, dat) << line;
    if (std::isnan(held)) held = tai_utc - tai_ut1;
    EXPECT_EQ(tai_utc - tai_ut1, held) << "UT1 - UTC held: " << line;
  }
  EXPECT_GT(marked, 0);
  EXPECT_EQ(last_mjd, expiry + 1) << "rows to the day after the expiry";
}

// The readers of the series a user downloads from the IERS, run through the
// data tool on small files in the IERS layouts: the EOP C04 text series (the
// 14 and the 20 layout) and finals2000A. Their rows replace the bundled ones
// over their span and eop_ini reads them back; their errors name the line.
class EopSeries : public Eop {
 protected:
  // Values of day i (from MJD 59890, 2022-11-07): arcsec, arcsec, s.
  static double x_of(int i) { return 0.1 + 0.001 * i; }
  static double y_of(int i) { return 0.2 - 0.0005 * i; }
  static double dut_of(int i) { return -0.015 - 0.0002 * i; }
  static constexpr int kFirst = 59890, kDays = 40;
  static void ymd(int mjd, int& y, int& m, int& d) {
    double fd;
    eraJd2cal(2400000.5, mjd, &y, &m, &d, &fd);
  }
  static std::string c04_14(int days = kDays) {
    std::string out =
        "            FORMAT(3(I4),I7,2(F11.6),2(F12.7),2(F11.6),2(F11.6),2(F11.7),2(F12.6))\n"
        "      Date      MJD      x          y        UT1-UTC       LOD         dX        dY\n\n";
    for (int i = 0; i < days; ++i) {
      int y, m, d;
      ymd(kFirst + i, y, m, d);
      char buf[200];
      std::snprintf(buf, sizeof buf,
                    "%4d%4d%4d%7d%11.6f%11.6f%12.7f%12.7f%11.6f%11.6f%11.6f%11.6f%11.7f%11.7f%12.6f%12.6f\n",
                    y, m, d, kFirst + i, x_of(i), y_of(i), dut_of(i), 0.0003, 0.0, 0.0, 3e-5, 3e-5,
                    1e-5, 1e-5, 5e-5, 5e-5);
      out += buf;
    }
    return out;
  }
  static std::string c04_20(int days = kDays, int hour = 0) {
    std::string out =
        "# EOP 20 C04 series\n"
        "# YR  MM  DD  HH       MJD        x(\")        y(\")  UT1-UTC(s)       dX(\")      dY(\")\n";
    for (int i = 0; i < days; ++i) {
      int y, m, d;
      ymd(kFirst + i, y, m, d);
      char buf[220];
      std::snprintf(buf, sizeof buf,
                    "%4d%4.2d%4.2d%4.2d%10.2f%12.6f%12.6f%12.7f%12.6f%12.6f%12.6f%12.6f%12.7f\n", y,
                    m, d, hour, double(kFirst + i), x_of(i), y_of(i), dut_of(i), 0.0, 0.0, 0.0, 0.0,
                    0.0003);
      out += buf;
    }
    return out;
  }
  // finals2000A: columns 1-6 date, 8-15 MJD, 17 flag, 19-27 x, 38-46 y, 58 flag,
  // 59-68 UT1-UTC, then LOD, dX, dY and Bulletin B. The last `predicted` rows are P.
  static std::string finals(int days = kDays, int predicted = 0) {
    std::string out;
    for (int i = 0; i < days; ++i) {
      int y, m, d;
      ymd(kFirst + i, y, m, d);
      const char f = i < days - predicted ? 'I' : 'P';
      char buf[220];
      std::snprintf(buf, sizeof buf,
                    "%2d%2d%2d %8.2f %c %9.6f%9.6f %9.6f%9.6f  %c%10.7f%10.7f %7.4f%7.4f  %c "
                    "%9.3f%9.3f %9.3f%9.3f\n",
                    y % 100, m, d, double(kFirst + i), f, x_of(i), 9e-5, y_of(i), 9e-5, f,
                    dut_of(i), 2e-5, 0.3, 0.02, f, 0.1, 0.1, 0.1, 0.1);
      out += buf;
    }
    return out;
  }
  // finals() with the flag in `column` (17 pole, 58 UT1-UTC) of day `day` set to `flag`.
  static std::string finals_flag(int day, int column, char flag, int predicted = 0) {
    std::string text = finals(kDays, predicted);
    std::size_t at = 0;
    for (int i = 0; i < day; ++i) at = text.find('\n', at) + 1;
    text[at + static_cast<std::size_t>(column) - 1] = flag;
    return text;
  }
  // Runs the data tool on a series; the result and the files it wrote.
  testsupport::ChildResult make(const std::string& series_text,
                                 const std::vector<std::string>& more = {}) {
    const std::string series = dir_.write("series.txt", series_text);
    // Isolated, as the data step runs it: only the tool's own folder is added to the module path,
    // and no bytecode cache is written beside it.
    std::vector<std::string> args = {"-I", "-B", "-c",
                                     "import os, runpy, sys\n"
                                     "sys.argv = sys.argv[1:]\n"
                                     "sys.path.insert(0, os.path.dirname(sys.argv[0]))\n"
                                     "runpy.run_path(sys.argv[0], run_name='__main__')",
                                     std::string(NV_SOURCE_DIR) + "/tools/eop_from_astropy.py",
                                     dir_.path() + "/eop.dat", dir_.path() + "/etmut.dat",
                                     "--series", series};
    args.insert(args.end(), more.begin(), more.end());
    return testsupport::run_program("/usr/bin/python3", args);
  }
  // tzdata's leap-second list with its expiry ("#@", NTP seconds) moved to MJD expiry.
  std::string leap_list_expiring(int expiry) {
    std::ifstream in("/usr/share/zoneinfo/leap-seconds.list");
    std::string out, line;
    while (std::getline(in, line))
      out += (line.rfind("#@", 0) == 0 ? "#@\t" + std::to_string((expiry - 15020LL) * 86400) : line) + "\n";
    return dir_.write("leap-seconds.list", out);
  }
  // The measured rows of the series, read back through eop_ini.
  void expect_series_rows(int measured) {
    {
      ScopedEnv env;
      env.set("EOPFILE", dir_.path() + "/eop.dat");
      int status = -1;
      eop_ini(kT0Mjd, status);
      ASSERT_EQ(status, 0) << eop_state().message;
    }
    const EopState& s = eop_state();
    auto row = [&](int mjd) {
      for (int k = 0; k < s.n; ++k)
        if (s.table[7 * static_cast<std::size_t>(k)] == mjd) return &s.table[7 * static_cast<std::size_t>(k)];
      return static_cast<const double*>(nullptr);
    };
    for (int i = 0; i < kDays; ++i) {
      SCOPED_TRACE(i);
      const double* r = row(kFirst + i);
      ASSERT_NE(r, nullptr);
      const int held = std::min(i, measured - 1);  // predictions are not taken
      EXPECT_NEAR(r[1], 1000 * x_of(held), 1e-9) << "mas";
      EXPECT_NEAR(r[2], 1000 * y_of(held), 1e-9) << "mas";
      EXPECT_NEAR(r[3], 37.0 - dut_of(held), 1e-9) << "s";
      EXPECT_EQ(r[4], 37.0) << "s";
    }
    // The bundled row before the series is kept.
    const double* before = row(kFirst - 1);
    ASSERT_NE(before, nullptr);
    EXPECT_NE(before[3], 37.0 - dut_of(0));
  }
};

TEST_F(EopSeries, ReadersReplaceTheBundledRows) {
  struct Case {
    const char* name;
    std::string text;
    int measured;
  };
  const std::vector<Case> cases = {
      {"EOP 14 C04", c04_14(), kDays},
      {"EOP 20 C04", c04_20(), kDays},
      {"finals2000A", finals(), kDays},
      {"finals2000A with predictions", finals(kDays, 10), kDays - 10},
      // The pole measured a day longer than UT1: rows end at the first flag past I.
      {"finals2000A, pole measured longer", finals_flag(kDays - 10, 17, 'I', 10), kDays - 10},
      {"finals2000A, UT1 measured longer", finals_flag(kDays - 10, 58, 'I', 10), kDays - 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eop_reset();
    auto r = make(c.text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("replaces the bundled rows over its span"), std::string::npos) << r.out;
    expect_series_rows(c.measured);
    // The header says from which day the rows are extrapolated.
    std::ifstream in(dir_.path() + "/eop.dat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("$ Extrapolated from MJD " + std::to_string(kFirst + c.measured) + " "),
              std::string::npos);
  }
}

TEST_F(EopSeries, ReaderErrorsNameTheLine) {
  std::string bad_x = c04_14();
  bad_x.replace(bad_x.find("  0.105000"), 10, "  0.10x000");
  std::string wrong_mjd = c04_14();
  wrong_mjd.replace(wrong_mjd.find("  59892"), 7, "  59893");
  std::string gap = c04_14();
  {
    std::size_t a = gap.find("2022  11  10");
    gap.erase(a, gap.find('\n', a) + 1 - a);
  }
  std::string bad_dut = finals();
  bad_dut.replace(bad_dut.find('\n') + 1 + 58, 10, "-0.01x0000");
  std::string late;
  for (const std::string& l : lines_of(c04_14(60))) {
    // Only rows from 2022-12-08 on: a gap after the bundled series' end.
    if (l.rfind("2022  12   8", 0) == 0 || !late.empty()) late += l + "\n";
  }
  // A row cut inside a number: astropy's C04 cut after "-0.0" in UT1 - UTC.
  std::string cut = c04_14();
  cut = cut.substr(0, cut.rfind('\n', cut.size() - 2) + 1 + 47);
  // The pole in milliarcseconds: x 100 mas written as 100 arcsec.
  std::string pole_mas = c04_14();
  pole_mas.replace(pole_mas.find("   0.105000"), 11, " 105.000000");
  // TAI - UT1 changing by 20 ms in a day.
  std::string jump = c04_14();
  jump.replace(jump.find("  -0.0160000"), 12, "  -0.0360000");
  std::string dut_big = finals();
  dut_big.replace(dut_big.find('\n') + 1 + 58, 10, " 4.9900000");
  // Dates that disagree with the MJD: the second row dated as the third.
  std::string bad_date = finals();
  bad_date.replace(bad_date.find('\n') + 1, 6, "221109");
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"C04 row cut inside a number", cut,
       "series.txt line 43: UT1-UTC (columns 42-53) '-0.0' is not a complete number: the line "
       "ends at column 47"},
      {"C04 number with fewer decimals", c04_14(3).replace(c04_14(3).rfind("-0.0154000"), 10, " -0.015400"),
       "series.txt line 6: UT1-UTC (columns 42-53) '-0.015400' is not a complete number (7 "
       "decimals)"},
      {"C04 pole in mas", pole_mas,
       "series.txt line 9: pole x 105.000000 arcsec on 2022-11-12; the pole stays within 1 arcsec"},
      {"C04 TAI-UT1 jump", jump,
       "series.txt line 9: TAI-UT1 37.0360000 s on 2022-11-12, 37.0158000 s the day before: a "
       "change of 0.0202000 s"},
      {"finals UT1-UTC beyond 0.9 s", dut_big,
       "series.txt line 2: UT1-UTC 4.9900000 s on 2022-11-08; UTC is kept within 0.9 s of UT1"},
      {"finals date not the MJD", bad_date,
       "series.txt line 2: MJD 59891.00 is not the date '221109' (columns 1-6): it is 2022-11-08"},
      {"C04 value not a number", bad_x, "series.txt line 9: x (columns 20-30) '0.10x000' is not a number"},
      {"C04 MJD not the date", wrong_mjd, "series.txt line 6: MJD 59893 is not the date 2022 11 9"},
      {"C04 missing day", gap, "series.txt line 7: MJD 59894 does not follow 59892"},
      {"C04 20 not at 0h", c04_20(kDays, 12), "series.txt line 3: hour 12"},
      {"finals value not a number", bad_dut,
       "series.txt line 2: UT1-UTC (columns 59-68) '-0.01x0000' is not a number"},
      {"finals short row", finals().substr(0, 60) + "\n", "series.txt line 1: 60 characters"},
      {"finals only predictions", finals(kDays, kDays), "no measured rows in the finals series"},
      {"C04 without rows", "just a header\n", "no measured rows in the EOP C04 series"},
      {"gap after the bundled series", late, "the days between would be missing"},
      // One damaged flag among the measured rows: the later measured rows are not dropped.
      {"finals pole flag P among measured rows", finals_flag(12, 17, 'P'),
       "series.txt line 14: flag I (measured) in column 17 after line 13 flagged 'P': measured "
       "rows come before the predictions, so a flag is damaged"},
      {"finals pole flag blank among measured rows", finals_flag(12, 17, ' ', 5),
       "series.txt line 14: flag I (measured) in column 17 after line 13 flagged ' '"},
      {"finals UT1 flag P among measured rows", finals_flag(0, 58, 'P'),
       "series.txt line 2: flag I (measured) in column 58 after line 1 flagged 'P'"},
      {"finals prediction flagged I", finals_flag(kDays - 2, 17, 'I', 5),
       "series.txt line 39: flag I (measured) in column 17 after line 36 flagged 'P'"},
      {"finals flag neither I nor P", finals_flag(3, 58, 'X'),
       "series.txt line 4: flag 'X' (column 58) is not I, P or blank"},
      // The last row cut within its year: not header, a cut row.
      {"C04 last row cut in its first columns", c04_14(10) + "20",
       "series.txt line 14: '20' follows the rows but is not a row (year, month, day in columns "
       "1-12): a cut row?"},
      {"C04 20 last row cut in its first columns", c04_20(10) + "202\n",
       "series.txt line 13: '202' follows the rows but is not a row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = make(c.text);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The label and the data step's line say how far the measured rows go and what is
// extrapolated, for a leap-second list expiring on 2022-12-20 (MJD 59933): a series
// that stops before, reaches, or passes the expiry. The file reads back whole.
TEST_F(EopSeries, LabelSaysWhatIsExtrapolated) {
  const std::string leap = leap_list_expiring(59933);
  struct Case {
    const char* name;
    int days;                // from 2022-11-07
    std::string label, said;
  };
  const std::vector<Case> cases = {
      {"ends before the expiry", 30,
       "EOP measured 1962-01-01 to 2022-12-06, extrapolated to 2022-12-20",
       "eop.dat: measured to 2022-12-06, extrapolated from 2022-12-07 to 2022-12-20"},
      {"reaches the expiry", 44, "EOP measured 1962-01-01 to 2022-12-20, nothing extrapolated",
       "eop.dat: measured to 2022-12-20, the leap-second list's expiry: nothing extrapolated"},
      {"passes the expiry", 50, "EOP measured 1962-01-01 to 2022-12-20, nothing extrapolated",
       "eop.dat: measured rows after 2022-12-21 dropped: the leap-second list is valid to "
       "2022-12-20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eop_reset();
    auto r = make(c04_14(c.days), {"--leap-seconds", leap});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("extrapolated from 2022-12-21"), std::string::npos) << r.out;
    ScopedEnv env;
    env.set("EOPFILE", dir_.path() + "/eop.dat");
    int status = -1;
    eop_ini(kT0Mjd, status);
    ASSERT_EQ(status, 0) << eop_state().message;
    EXPECT_EQ(trim(eop_state().eoplbl), c.label);
    // Rows to the day after the expiry: times up to the expiry interpolate.
    EXPECT_EQ(eop_state().table[7 * static_cast<std::size_t>(eop_state().n - 1)], 59934.0);
  }
}

// A file whose rows end before the span its label states is refused: cut files
// would otherwise send the later times to the ET-UT table without a word.
TEST_F(Eop, FileEndingBeforeItsLabelRefused) {
  // Rows from MJD 59884 (2022-11-01) to `last`.
  auto file = [](const std::string& label, int last) {
    std::string text = "EOPLBL = '" + label + "'\nEOP=\n";
    for (int mjd = 59884; mjd <= last; ++mjd) text += std::to_string(mjd) + " 1 2 37.01 37 0 0\n";
    return text;
  };
  const std::string to5 = "EOP measured 2022-11-01 to 2022-11-03, extrapolated to 2022-11-05";
  struct Case {
    const char* name;
    std::string text;
    int status;
    std::string message;  // "%F" stands for the file name
  };
  const std::vector<Case> cases = {
      {"rows to the day after the label's end", file(to5, 59889), 0, "eop_ini: No error."},
      {"rows to the label's end only", file(to5, 59888), 8,
       " eop_ini( 8 ): EOP file '%F' ends early: its last rows are MJD 59887.0 and 59888.0 "
       "(2022-11-05); its label states data to 2022-11-05, which the next-to-last row must "
       "reach."},
      {"nothing extrapolated", file("EOP measured 2022-11-01 to 2022-11-05, nothing extrapolated", 59887),
       8,
       " eop_ini( 8 ): EOP file '%F' ends early: its last rows are MJD 59886.0 and 59887.0 "
       "(2022-11-04); its label states data to 2022-11-05, which the next-to-last row must "
       "reach."},
      {"no rows", file(to5, 59883), 8,
       " eop_ini( 8 ): EOP file '%F' ends early: it has 0 rows; its label states data to "
       "2022-11-05, which the next-to-last row must reach."},
      {"a label of another form states no span", file("synthetic 2030-01-01", 59886), 0,
       "eop_ini: No error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_load(c.text, c.status, c.message);
  }
}

// TAI - UTC is taken from the row at or before a time, so a step must lie on a row at 0h
// UTC that follows the earlier row by at most a day; elsewhere its day is unknown and the
// file is refused, naming both rows. Spacing is free where the value does not change.
TEST_F(Eop, LeapSecondBetweenDistantRowsRefused) {
  // Rows at the given MJDs with the given TAI - UTC.
  auto file = [](const std::vector<std::pair<double, double>>& rows) {
    std::ostringstream out;
    out << "EOPLBL = 'synthetic'\nEOP=\n";
    for (const auto& [mjd, utc] : rows) out << mjd << " 1 2 " << utc + 0.4 << " " << utc << " 0 0\n";
    return out.str();
  };
  struct Case {
    const char* name;
    std::string text;
    int status;
    std::string message;  // "%F" stands for the file name
  };
  const std::string ok = "eop_ini: No error.";
  const std::vector<Case> cases = {
      {"2016-12-18 to 2017-01-17 missing",
       file({{57737, 36}, {57738, 36}, {57739, 36}, {57771, 37}, {57772, 37}, {57773, 37}}), 9,
       " eop_ini( 9 ): TAI-UTC steps where no row marks its day.\n"
       " EOP file %F lines 5 and 6: MJD 57739.0 TAI-UTC 36.0 s, MJD 57771.0 TAI-UTC 37.0 s, more "
       "than a day apart"},
      {"step at a row at 12h UTC",
       file({{57752.5, 36}, {57753.5, 36}, {57754.5, 37}, {57755.5, 37}}), 9,
       " eop_ini( 9 ): TAI-UTC steps where no row marks its day.\n"
       " EOP file %F lines 4 and 5: MJD 57753.5 TAI-UTC 36.0 s, MJD 57754.5 TAI-UTC 37.0 s, the "
       "later not at 0h UTC"},
      {"1972 step after a row ten days earlier", file({{41297, 9.89}, {41307, 9.89}, {41327, 10}, {41337, 10}}),
       9,
       " eop_ini( 9 ): TAI-UTC steps where no row marks its day.\n"
       " EOP file %F lines 4 and 5: MJD 41307.0 TAI-UTC 9.89 s, MJD 41327.0 TAI-UTC 10.0 s, more "
       "than a day apart"},
      {"step on the day after the row before", file({{57752.5, 36}, {57753, 36}, {57754, 37}, {57760, 37}}), 0,
       ok},
      {"a gap without a step", file({{57730, 37}, {57731, 37}, {57790, 37}, {57800, 37}}), 0, ok},
      {"drifting values before 1972 at any spacing", file({{41000, 9.2}, {41010, 9.3}, {41100, 9.6}, {41317, 10}}),
       0, ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_load(c.text, c.status, c.message);
  }
}

// The real file without the rows of 2016-12-18 to 2017-01-17 is refused: times of
// 2017-01-01 to 2017-01-17 would take TAI - UTC of 2016, 1 s short.
TEST_F(Eop, RealFileWithAGapAcrossALeapSecondIsRefused) {
  const std::string real = std::string(NV_DATA_DIR) + "/eop.dat";
  std::ifstream in(real);
  if (!in) GTEST_SKIP() << "needs " << real;
  std::string text, line;
  while (std::getline(in, line)) {
    const long mjd = std::strtol(line.c_str(), nullptr, 10);
    if (mjd < 57740 || mjd > 57770) text += line + "\n";
  }
  EXPECT_EQ(load(text), kEopIniLeapUnplaced);
  EXPECT_NE(eop_state().message.find(": MJD 57739.0 TAI-UTC 36.0 s, MJD 57771.0 TAI-UTC 37.0 s, more than a day apart"),
            std::string::npos)
      << eop_state().message;
}

// The real file cut at a line in 1995 (head -c 600013) is refused.
TEST_F(Eop, RealFileCutIsRefused) {
  const std::string real = std::string(NV_DATA_DIR) + "/eop.dat";
  std::ifstream in(real, std::ios::binary);
  if (!in) GTEST_SKIP() << "needs " << real;
  std::string text(600013, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  ASSERT_EQ(text.back(), '\n') << "the cut falls at the end of a row";
  EXPECT_EQ(load(text), kEopIniEndsEarly);
  EXPECT_NE(eop_state().message.find("' ends early: its last rows are MJD "), std::string::npos)
      << eop_state().message;
  // The whole file loads.
  eop_reset();
  std::ifstream whole(real, std::ios::binary);
  EXPECT_EQ(load(std::string(std::istreambuf_iterator<char>(whole), std::istreambuf_iterator<char>())),
            kEopIniOk)
      << eop_state().message;
}

}  // namespace
