// Tests of the ET-UT table (etmini, etmut) and the ET - TAI model.
#include "time_scales.hpp"

#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "constants_mod.hpp"
#include "de405_source.hpp"
#include "earth_frame.hpp"
#include "errmsg.hpp"
#include "planetary_source.hpp"
#include "temp_files.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

using testsupport::run_in_child;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class TimeScales : public ::testing::Test {
 protected:
  void SetUp() override {
    time_scales_reset();
    constants_mod_reset();
    planetary_source_reset();
    earth_frame_reset();
    varlist_reset();
    units_registry_reset();
    vldef("ETMFILE:c");  // declared by the main programs
  }
  // Reads an ET-UT file of the given text with ndot.
  void load(const std::string& text, float ndot = -26.0f) {
    path_ = dir_.write("etmut.dat", text);
    ScopedEnv env;
    env.set("ETMFILE", path_).set("QIRD_DATA", std::nullopt);
    etmini(get_unit(), ndot);
  }
  TempDir dir_;
  std::string path_;
};

// JD of 0h on a calendar date (liberfa).
double jd_of(int y, int m, int d) {
  double d1 = 0, d2 = 0;
  eraCal2jd(y, m, d, &d1, &d2);
  return d1 + d2;
}

TEST_F(TimeScales, TableIntervalsAndEnds) {
  struct Query {
    double jd;
    double det;
    int status;
  };
  struct Case {
    const char* name;
    std::string file;
    std::vector<Query> queries;
  };
  const double j72 = jd_of(1972, 1, 1), j73 = jd_of(1973, 1, 1), j737 = jd_of(1973, 7, 1);
  const std::vector<Case> cases = {
      // Each row holds from its date to the next row's; the last one 181 days at end of file.
      {"end of file",
       "1972 1 1 42.00\n1973 1 1 43.25\n",
       {{j72, 42.0, 0}, {j73 - 0.001, 42.0, 0}, {j73, 43.25, 0}, {j73 + 180.999, 43.25, 0},
        {j73 + 181.0, 43.25, 1}, {j73 + 5000.0, 43.25, 1}}},
      {"stopping row ?????",
       "1972 1 1 42.00\n1973 1 1 43.25\n1973 7 1 ?????\n1999 1 1 99.00\n",
       {{j737 - 0.001, 43.25, 0}, {j737, 43.25, 1}}},
      {"stopping row blank", "1972 1 1 42.00\n1973 1 1 43.25\n1973 7 1      \n",
       {{j737 - 0.001, 43.25, 0}, {j737, 43.25, 1}}},
      {"stopping row short", "1972 1 1 42.00\n1973 7 1\n", {{j737 - 0.001, 42.0, 0}, {j737, 42.0, 1}}},
      // Equal dates are accepted: the first row's interval is empty.
      {"equal dates", "1972 1 1 42.00\n1972 1 1 42.50\n1973 1 1 43.00\n",
       {{j72, 42.5, 0}, {j73, 43.0, 0}}},
      {"value without point", "1972 1 1    42\n", {{j72, 42.0, 0}}},
      // Blanks and a carriage return after the row's 14 columns lose nothing.
      {"blanks after the row", "1972 1 1 42.00" + std::string(60000, ' ') + "\r\n1973 1 1 43.25\n",
       {{j72, 42.0, 0}, {j73, 43.25, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    time_scales_reset();
    load(c.file);
    for (const auto& q : c.queries) {
      double det = -999;
      int status = -1;
      etmut(q.jd, det, status);
      EXPECT_EQ(status, q.status) << "jd " << q.jd;
      EXPECT_NEAR(det, q.det, 1e-5) << "jd " << q.jd << ", s";
    }
  }
}

// The generated table: ET - UT = 32.184 s + (TAI - UTC) - (UT1 - UTC), and UTC keeps
// |UT1 - UTC| below 0.9 s, so every value from 1972 on lies within 0.9 s of
// 32.184 s + TAI - UTC (liberfa); the table reaches past the end of the Earth-
// orientation series (2022 Nov 29) to the expiry of the leap-second list.
TEST_F(TimeScales, GeneratedTableAgainstLeapSeconds) {
  const std::string path = NV_DATA_DIR "/etmut.dat";
  if (!std::ifstream(path)) GTEST_SKIP() << "needs " << path << " (scripts/make-data.sh)";
  {
    ScopedEnv env;
    env.set("ETMFILE", path).set("QIRD_DATA", std::nullopt);
    etmini(get_unit(), -26.0f);
  }
  for (int y = 1972; y <= 2026; ++y) {
    for (int m : {1, 4, 7, 10}) {
      if (y == 2026 && m > 4) break;
      double det = 0, tai_utc = 0;
      int status = -1;
      etmut(jd_of(y, m, 2), det, status);
      ASSERT_EQ(eraDat(y, m, 2, 0.0, &tai_utc), 0);
      EXPECT_EQ(status, 0) << y << "-" << m;
      EXPECT_LT(std::fabs(det - (32.184 + tai_utc)), 0.9) << y << "-" << m << ": " << det << " s";
    }
  }
}

TEST_F(TimeScales, FortyValuesAccepted) {
  std::string file;
  for (int i = 0; i < 40; ++i) file += std::to_string(1972 + i) + " 1 1" + " 42.00\n";
  load(file);
  EXPECT_EQ(time_scales_state().n, 40);
  double det = 0;
  int status = -1;
  etmut(jd_of(2011, 6, 1), det, status);
  EXPECT_EQ(status, 0);
}

// The last day of a month and the leap days of 1972 and 2000 are dates.
TEST_F(TimeScales, LeapDaysAndMonthEndsAccepted) {
  load("1972 229 42.00\n19721231 43.00\n2000 229 64.00\n");
  ASSERT_EQ(time_scales_state().n, 3);
  EXPECT_EQ(time_scales_state().jd[0], jd_of(1972, 2, 29));
  EXPECT_EQ(time_scales_state().jd[1], jd_of(1972, 12, 31));
  EXPECT_EQ(time_scales_state().jd[2], jd_of(2000, 2, 29));
}

// An empty file is refused at use: no value is returned from an empty table.
TEST_F(TimeScales, EmptyTableRefused) {
  load("");
  EXPECT_EQ(time_scales_state().n, 0);
  double det = -999;
  int status = -1;
  etmut(jd_of(1990, 1, 1), det, status);
  EXPECT_EQ(status, kEtmutEmptyTable);
  EXPECT_EQ(det, -999) << "untouched";
  // Before 1972 the built-in table still answers.
  etmut(jd_of(1960, 1, 1), det, status);
  EXPECT_EQ(status, 0);
}

// Aborts of the reader: exact lines and exit status 255.
TEST_F(TimeScales, ReaderAborts) {
  std::string forty_one;
  for (int i = 0; i < 41; ++i) forty_one += std::to_string(1972 + i) + " 1 1 42.00\n";
  struct Case {
    const char* name;
    std::string file;  // empty name: no file at all
    std::string text;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {"decreasing date", "1973 1 1 42.00\n1972 1 1 43.00\n", "Sequence error in ET-UT file",
       "ETMINI"},
      {"41 values", forty_one, "No. lines in ET-UT file exceeds 40", "ETMINI"},
      {"first date too recent", "1981 1 2 51.00\n", "First date in ET-UT file too recent",
       "ETMINI"},
      {"year not a number", "19x2 1 1 42.00\n",
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 1: columns 1-8 \"19x2 1 "
       "1\" are not a date (I4,2I2)",
       "ETMINI"},
      {"value not a number", "1972 1 1 42.00\n1972 7 1 4x.00\n",
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 2: columns 9-14 \" "
       "4x.00\" are not a number (F6.0)",
       "ETMINI"},
      {"month 13", "1971 1 1 41.18\n197113 1 42.18\n",
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 2: columns 1-8 \"197113 "
       "1\" are not a calendar date: month 13",
       "ETMINI"},
      {"month 0", "1972 0 1 42.00\n",
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 1: columns 1-8 \"1972 0 "
       "1\" are not a calendar date: month 0",
       "ETMINI"},
      {"September 31", "1971 1 1 41.18\n1971 931 43.66\n",
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 2: columns 1-8 \"1971 "
       "931\" are not a calendar date: day 31 of month 9, which has 30 days",
       "ETMINI"},
      {"year before year 0", "-972 9 7 42.00\n",
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 1: columns 1-8 \"-972 9 "
       "7\" are not a calendar date: year -972",
       "ETMINI"},
      {"day 0", "1972 1 0 42.00\n",
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 1: columns 1-8 \"1972 1 "
       "0\" are not a calendar date: day 0 of month 1, which has 31 days",
       "ETMINI"},
      {"February 29 of a common year", "1972 1 1 42.00\n1973 229 43.00\n",
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 2: columns 1-8 \"1973 "
       "229\" are not a calendar date: day 29 of month 2, which has 28 days",
       "ETMINI"},
      // Blanks inside the field are passed over: 6E191 seconds, beyond the table's numbers.
      {"value beyond the table's numbers", "1972 1 1 42.00\n1972 7 16E1 91\n",
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 2: columns 9-14 \"6E1 "
       "91\" are not a number of seconds the table holds",
       "ETMINI"},
      // Text after the row would be lost: 42.005 read as 42.00.
      {"value running past column 14", "1972 1 1 42.00\n1972 7 1 42.005\n",
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 2: text after column 14, "
       "beyond the row length of 14 characters (I4,2I2,A6)",
       "ETMINI"},
      {"text far after the row", "1972 1 1 42.00" + std::string(60000, 'x') + "\n",
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 1: text after column 14, "
       "beyond the row length of 14 characters (I4,2I2,A6)",
       "ETMINI"},
      {"a line without end", "1972 1 1 42.00" + std::string(70000, ' '),
       "Error reading ET-UT file: IOSTAT=     5010\n ET-UT file %F line 1: longer than 65536 "
       "characters; a row has 14",
       "ETMINI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_in_child([&] { load(c.file); });
    std::string want = c.text;
    if (auto p = want.find("%F"); p != std::string::npos) want.replace(p, 2, dir_.path() + "/etmut.dat");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, " " + want + "\n *** ABORT ***  Called by: " + c.tag + "\n");
  }
  // A device that never ends a line stops at the bound.
  {
    auto r = run_in_child([&] {
      ScopedEnv env;
      env.set("ETMFILE", "/dev/zero");
      etmini(get_unit(), -26.0f);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out,
              " Error reading ET-UT file: IOSTAT=     5010\n ET-UT file /dev/zero line 1: longer "
              "than 65536 characters; a row has 14\n *** ABORT ***  Called by: ETMINI\n");
  }
  // A missing file ends the run in the name check.
  std::string missing = dir_.path() + "/none.dat";
  auto r = run_in_child([&] {
    ScopedEnv env;
    env.set("ETMFILE", missing);
    etmini(get_unit(), -26.0f);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, " ET-UT file \"" + missing + "\" does not exist\n *** ABORT ***  Called by: OPNETM\n");
}

// Times far outside every table: the far past takes the formula's value
// with status 2 (the year of JD -1e12 does not fit an int and must not be
// used as a table index), the far future the last value with status 1 and a
// detail line that names the time, which no calendar date can show.
TEST_F(TimeScales, FarTimesAnswerWithoutOverflow) {
  load("1972 1 1 42.23\n1973 1 1 43.50\n");
  const double far_past = 31.0 * 48.2 * 48.2;
  struct Case {
    double jd;
    int status;
    double det;  // NaN: not a number either
    const char* when;  // the time in etmut_detail, nullptr: no detail
  };
  const Case cases[] = {
      {-1e300, 2, far_past, nullptr}, {-1e20, 2, far_past, nullptr},
      {-1e12, 2, far_past, nullptr},  {-7.9e11, 2, far_past, nullptr},
      {-7.8e11, 2, far_past, nullptr}, {std::nan(""), 2, std::nan(""), nullptr},
      {1e20, 1, 43.5, "not JD 1.0E+20 UTC"}, {1e300, 1, 43.5, "not JD 1.0E+300 UTC"},
      {9e6, 1, 43.5, "not JD 9000000.0 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jd);
    double det = -999;
    int status = -1;
    etmut(c.jd, det, status);
    EXPECT_EQ(status, c.status);
    if (std::isnan(c.det))
      EXPECT_TRUE(std::isnan(det)) << det;
    else
      EXPECT_NEAR(det, c.det, 1e-4) << "s";
    const std::string detail = etmut_detail(c.jd, status);
    if (c.when == nullptr)
      EXPECT_EQ(detail, "");
    else
      EXPECT_NE(detail.find(c.when), std::string::npos) << detail;
  }
}

// The built-in yearly table and the early formulas.
TEST_F(TimeScales, BuiltInTableAndFormulas) {
  load("1972 1 1 42.23\n");
  // Julian date at a fractional year y of 365.242198781 days from 1900.
  auto jd_year = [](double y) { return (y - 1900.0) / 0.0027379092649685915 + 2415020.31352; };
  struct Case {
    const char* name;
    double year;
    double det;
    int status;
  };
  const double early_u = (jd_year(900.0) - 2385801.0) * 2.7378507871321012e-05;
  const double mid_u = (jd_year(1500.0) - 2451545.0) * 2.7378507871321012e-05;
  const std::vector<Case> cases = {
      {"1621 row", 1621.0, 119.30, 0},
      {"1621.5 between rows", 1621.5, 0.5 * (119.30 + 114.74), 0},
      {"1700 row", 1700.0, 8.78, 0},
      {"1800 row", 1800.0, 13.72, 0},
      {"1900 row", 1900.0, -2.73, 0},
      {"1950 row", 1950.0, 29.15, 0},
      {"1970 row", 1970.0, 40.17, 0},
      {"1971.5", 1971.5, 0.5 * (41.17 + 42.24), 0},
      {"before 1621", 1500.0, 50.6 + 67.5 * mid_u + 22.5 * mid_u * mid_u, 0},
      {"before 948", 900.0, 31.0 * early_u * early_u, 0},
      {"before JD 624565", -3500.0, 31.0 * 48.2 * 48.2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double det = -999;
    int status = -1;
    etmut(jd_year(c.year), det, status);
    EXPECT_EQ(status, c.status);
    EXPECT_NEAR(det, c.det, 2e-5) << "s";
  }
  // 1650.5 interpolates between the 1650 and 1651 rows; with ndot -26 no tidal term.
  double d1650 = 0, d1651 = 0, d = 0;
  int status = 0;
  etmut(jd_year(1650.0), d1650, status);
  etmut(jd_year(1651.0), d1651, status);
  etmut(jd_year(1650.5), d, status);
  EXPECT_NEAR(d, 0.5 * (d1650 + d1651), 1e-6) << "s";
  // Another lunar acceleration adds (y - 1955.5)^2 (ndot + 26) 9.11e-5 s.
  time_scales_reset();
  load("1972 1 1 42.23\n", -23.9f);
  double dn = 0;
  etmut(jd_year(1650.5), dn, status);
  double tidal = (1650.5 - 1955.5) * (1650.5 - 1955.5) * (-23.9f + 26.0) * 9.11e-05;
  EXPECT_NEAR(dn, d - tidal, 1e-4) << "s";
}

// The yearly table is continuous through its fixed rows: no year steps by more
// than 5 s (Delta T falls 4.6 s a year in the 1620s, its fastest change in the
// span), and each interior fixed row lies within 0.5 s of its neighbours' mean.
TEST_F(TimeScales, BuiltInTableContinuous) {
  load("1972 1 1 42.23\n");
  auto jd_year = [](double y) { return (y - 1900.0) / 0.0027379092649685915 + 2415020.31352; };
  auto at = [&](int year) {
    double det = 0;
    int status = -1;
    etmut(jd_year(year), det, status);
    EXPECT_EQ(status, 0) << year;
    return det;
  };
  for (int year = 1621; year < 1971; ++year)
    EXPECT_LE(std::fabs(at(year + 1) - at(year)), 5.0) << year << " to " << year + 1 << ", s";
  for (int year : {1700, 1800, 1900, 1950, 1970}) {
    SCOPED_TRACE(year);
    EXPECT_LT(std::fabs(at(year) - 0.5 * (at(year - 1) + at(year + 1))), 0.5) << "s";
  }
}

// A source whose states are all zero: ET - TAI is then exactly 32.184 s.
void zero_pstatb(double, double, const int codes[11], double states[11][6]) {
  for (int i = 0; i < 11; ++i)
    for (int k = 0; k < 6; ++k)
      if (codes[i] > 0) states[i][k] = 0;
}
double span_pecon(std::string_view name) {
  if (name == "PESTRT") return 2451000.5;
  if (name == "PESTOP") return 2452000.5;
  return 1.0;
}

TEST_F(TimeScales, EtMinusTaiStatuses) {
  const double station[3] = {0, 0, 0};
  double det = -999;
  int status = -1;
  et_minus_tai(0.0, 0.0, station, det, status);
  EXPECT_EQ(status, kEtMinusTaiNotInitialised);
  EXPECT_EQ(det, -999);
  EXPECT_EQ(time_scales_state().message, " et_minus_tai( 1 ): et_minus_tai_mod not initialized yet.");

  set_planetary_source({zero_pstatb, span_pecon});
  sdtsys(true, 2451545.0);
  presys(true, 2451545.0);
  et_minus_tai_ini(2451545.0);
  EXPECT_DOUBLE_EQ(time_scales_state().pe_start, -544.5);
  EXPECT_DOUBLE_EQ(time_scales_state().pe_stop, 455.5);
  et_minus_tai(0.0, 0.0, station, det, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(time_scales_state().message, "et_minus_tai: No error.");
  EXPECT_DOUBLE_EQ(det, 32.184);
  // One day beyond the ephemeris: status 2, ET untouched.
  det = -999;
  et_minus_tai(456.5, 456.5, station, det, status);
  EXPECT_EQ(status, kEtMinusTaiOffEphemeris);
  EXPECT_EQ(det, -999);
  EXPECT_EQ(time_scales_state().message,
            " et_minus_tai( 2 ): ET= 456.50037251917087 while (PESTRT,PESTOP)= ( -544.5 , 455.5 )");
}

// At the geocentre ET - TAI is 32.184 s plus TDB - TT (liberfa eraDtdb), to 2e-5 s.
TEST_F(TimeScales, EtMinusTaiAgainstErfaDtdb) {
  if (!testsupport::use_de405()) GTEST_SKIP() << "needs " << testsupport::de405_path();
  const double t0 = 2450000.5;
  sdtsys(true, t0);
  presys(true, t0);
  et_minus_tai_ini(t0);
  const double station[3] = {0, 0, 0};
  double worst = 0;
  for (double jd = 2437000.5; jd < 2470000.0; jd += 97.37) {
    double tai = jd - t0;
    double det = 0;
    int status = -1;
    et_minus_tai(tai, tai, station, det, status);
    ASSERT_EQ(status, 0);
    double tt = jd + 32.184 / 86400.0;
    double want = 32.184 + eraDtdb(tt, 0.0, std::fmod(jd + 0.5, 1.0), 0, 0, 0);
    worst = std::max(worst, std::fabs(det - want));
    EXPECT_NEAR(det, want, 2e-5) << "jd " << jd << ", s";
  }
  RecordProperty("worst_seconds", std::to_string(worst));
}

// A station 6378 km from the axis adds its diurnal term (about 2 microseconds).
TEST_F(TimeScales, EtMinusTaiStationTermAgainstErfa) {
  if (!testsupport::use_de405()) GTEST_SKIP() << "needs " << testsupport::de405_path();
  const double t0 = 2451545.0;
  sdtsys(true, t0);
  presys(true, t0);
  et_minus_tai_ini(t0);
  const double au = constants_mod().au;
  const double station[3] = {6378.137 / au, 0, 0};
  const double geocentre[3] = {0, 0, 0};
  for (double t = -3000.0; t < 3000.0; t += 123.456) {
    double with = 0, without = 0;
    int status = -1;
    et_minus_tai(t, t, station, with, status);
    et_minus_tai(t, t, geocentre, without, status);
    double ut = std::fmod(t0 + t + 0.5, 1.0);
    double want = eraDtdb(t0 + t, 32.184 / 86400.0, ut, 0.0, 6378.137, 0) -
                  eraDtdb(t0 + t, 32.184 / 86400.0, ut, 0.0, 0, 0);
    EXPECT_NEAR(with - without, want, 2e-8) << "t " << t << ", s";
  }
}

}  // namespace
