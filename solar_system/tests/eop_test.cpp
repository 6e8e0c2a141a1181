// Tests of the Earth-orientation data: reading, interpolation, statuses, and
// the real C04 series against astropy's interpolation of the same data.
#include "eop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_files.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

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
      {"three rows", "EOP=\n" + four, 6,
       " eop_ini( 6 ): EOP file '%F' has 3 data rows; at least 4 are needed."},
      {"no rows", "EOP=\n", 6, " eop_ini( 6 ): EOP file '%F' has 0 data rows; at least 4 are needed."},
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
    if (auto p = want.find("%F"); p != std::string::npos) want.replace(p, 2, path_);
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
    // Between rows, away from leap seconds.
    if (row(k + 1, 5) == row(k, 5) && row(k - 1, 5) == row(k, 5) && row(k, 1) >= 41317)
      between.push_back(row(k, 1) + 0.37);
  }
  std::vector<std::string> args = {std::string(NV_SOURCE_DIR) + "/tools/astropy_ut1_utc.py"};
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

}  // namespace
