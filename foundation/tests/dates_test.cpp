// Calendar and Julian dates against liberfa; date texts with their rounding
// and carries.
#include "dates.hpp"

#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

// Days in a month, from liberfa.
int era_days_in_month(int y, int m) {
  // Takes the Julian dates of the first of this month and of the next, December wrapping to
  // January of the following year, and returns their difference in days; 2004 February gives March
  // 1 minus February 1, 29 days. eraCal2jd gives each date as two parts, and their sum is the
  // Julian date.
  double a0 = 0, a = 0, b0 = 0, b = 0;
  eraCal2jd(y, m, 1, &a0, &a);
  eraCal2jd(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1, &b0, &b);
  return static_cast<int>((b0 + b) - (a0 + a));
}

// J2000 is 2000 January 1.5, Julian date 2451545.0; calday counts days from its fourth argument,
// so with the date itself as base it gives zero.
TEST(Dates, FixedPoints) {
  EXPECT_EQ(julian(2000, 1, 1.5), 2451545.0);
  EXPECT_EQ(calday(2000, 1, 1.5, 2451545.0), 0.0);
  const struct {
    double jd;
    int year, month;
    double day;
  } cases[] = {
      {2451545.0, 2000, 1, 1.5},   // J2000
      {2451544.5, 2000, 1, 1.0},   // midnight starts the day
      {2453006.75, 2004, 1, 2.25},
      {2451603.5, 2000, 2, 29.0},  // leap day of a century leap year
      {2415079.5, 1900, 3, 1.0},   // 1900 is no leap year
      {0.0, -4712, 1, 1.5},        // Julian day 0 (proleptic Gregorian: -4713 Nov 24)
  };
  // Every case converts both ways and compares exactly: the Julian dates and days are whole,
  // halves or quarters, which a double holds without rounding.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jd);
    int y = 0, m = 0;
    double d = 0;
    jdcal(c.jd, y, m, d);
    // The row for Julian day 0 keeps its table date but is checked against the proleptic Gregorian
    // date that jdcal gives, in both directions.
    if (c.jd == 0.0) {
      // Julian day 0 is 4714 BC November 24.5 in the proleptic Gregorian calendar.
      EXPECT_EQ(y, -4713);
      EXPECT_EQ(m, 11);
      EXPECT_EQ(d, 24.5);
      EXPECT_EQ(julian(-4713, 11, 24.5), 0.0);
      continue;
    }
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(julian(c.year, c.month, c.day), c.jd);
  }
}

// 100,000 random dates from -4000 to +3000 against eraCal2jd and eraJd2cal:
// exact for whole days, 1e-9 day with a fraction.
TEST(Dates, AgainstLiberfaRandomDates) {
  // A fixed seed repeats the same dates in every run, and the loop stops after ten failures, so a
  // broken conversion reports a few dates rather than thousands.
  std::mt19937_64 rng(20040102);
  std::uniform_int_distribution<int> year_d(-4000, 3000), month_d(1, 12);
  std::uniform_real_distribution<double> frac_d(0.0, 1.0);
  int failures = 0;
  for (int i = 0; i < 100000 && failures < 10; ++i) {
    const int y = year_d(rng), m = month_d(rng);
    // The day is drawn from 1 to the month's length as liberfa counts it, so every date drawn
    // exists; for 2004 February that is 1 to 29.
    const int id = std::uniform_int_distribution<int>(1, era_days_in_month(y, m))(rng);
    // Even draws are whole days and are compared exactly; odd draws add a fraction in [0, 1) and
    // are compared to within 1e-9 day, about 86 microseconds.
    const bool whole = (i % 2) == 0;
    const double f = whole ? 0.0 : frac_d(rng);
    double djm0 = 0, djm = 0;
    // A nonzero status from liberfa ends the test, since there is then no reference date to
    // compare against.
    ASSERT_EQ(eraCal2jd(y, m, id, &djm0, &djm), 0);

    const double jd = julian(y, m, id + f);
    if (whole) {
      if (jd != djm0 + djm) ++failures;
      EXPECT_EQ(jd, djm0 + djm) << y << "-" << m << "-" << id;
    } else {
      // The large part is subtracted before the fraction, leaving only the rounding error of
      // julian; each failure is counted beside the expectation so that the loop can stop.
      const double err = jd - djm0 - djm - f;
      if (std::abs(err) > 1e-9) ++failures;
      EXPECT_NEAR(jd - djm0 - djm, f, 1e-9) << y << "-" << m << "-" << id + f << ", day";
    }

    // Back from the Julian date: liberfa splits it as (djm0, djm + f).
    int ey = 0, em = 0, ed = 0;
    double efd = 0;
    // liberfa takes the date as two parts and keeps the fraction in the second, while jdcal gets
    // their sum as one double.
    ASSERT_EQ(eraJd2cal(djm0, djm + f, &ey, &em, &ed, &efd), 0);
    int gy = 0, gm = 0;
    double gd = 0;
    jdcal(djm0 + (djm + f), gy, gm, gd);
    // Year and month must agree exactly; the day with its fraction must match exactly for whole
    // days and to within 1e-9 day otherwise.
    const bool same = gy == ey && gm == em &&
                      (whole ? gd == ed + efd : std::abs(gd - (ed + efd)) <= 1e-9);
    if (!same) ++failures;
    EXPECT_TRUE(same) << "jd " << djm0 + djm + f << ": " << gy << "-" << gm << "-" << gd
                      << " vs " << ey << "-" << em << "-" << ed + efd;
  }
}

// Far from the present, where liberfa does not reach: the calendar repeats
// every 400 years (146097 days), so a date shifted by whole cycles has the
// same month and day and a year shifted by 400 per cycle; and julian and
// jdcal agree both ways.
TEST(Dates, CalendarRepeatsEvery400Years) {
  std::mt19937_64 rng(12345);
  // The base dates span one 400-year cycle from Julian date 2400000.5.
  std::uniform_real_distribution<double> jd_d(2400000.5, 2400000.5 + 146097.0);
  std::uniform_int_distribution<long long> cycles_d(-50000, 50000);
  for (int i = 0; i < 2000; ++i) {
    // Each date lies at midnight plus 0, 0.25, 0.5 or 0.75 of a day. A shift of at most 50000
    // cycles is about 7.3e9 days, and quarter days that large still fit a double exactly, so the
    // shifted dates and their calendar days can be compared with equality.
    const double jd = std::floor(jd_d(rng)) + 0.5 + 0.25 * (i % 4);
    const long long k = cycles_d(rng);
    int y0 = 0, m0 = 0, y1 = 0, m1 = 0;
    double d0 = 0, d1 = 0;
    jdcal(jd, y0, m0, d0);
    jdcal(jd + 146097.0 * static_cast<double>(k), y1, m1, d1);
    SCOPED_TRACE(std::to_string(jd) + " shifted by " + std::to_string(k) + " cycles");
    // A shift of k cycles moves the year by 400 k, up to 20 million years either way, far past the
    // range that liberfa checks above.
    EXPECT_EQ(y1, y0 + 400 * k);
    EXPECT_EQ(m1, m0);
    EXPECT_EQ(d1, d0);
    EXPECT_EQ(julian(y1, m1, d1), jd + 146097.0 * static_cast<double>(k));
  }
}

// calday keeps the precision of the day when the base is near the date.
TEST(Dates, CaldayKeepsPrecision) {
  // 2004 Jan 2.123456789012345 is 3006.123456789012345 days from base 2450000.5. As a full Julian
  // date near 2453006, a double's step is about 4.7e-10 day, so only a result counted from a near
  // base can meet the 1e-12 tolerance. The reference subtracts the base from liberfa's first part
  // before adding the rest, for the same reason.
  const double day = 2.123456789012345;
  double djm0 = 0, djm = 0;
  eraCal2jd(2004, 1, 2, &djm0, &djm);
  const double want = (djm0 - 2450000.5) + djm + (day - 2);
  EXPECT_NEAR(calday(2004, 1, day, 2450000.5), want, 1e-12) << "days from base";
}

TEST(Dates, Jdcds) {
  const double jd_jan_02_25 = 2453006.75;  // 2004 Jan 2.25
  const struct {
    const char* name;
    double jd;
    int len;
    const char* want;
  } cases[] = {
      //                                                          1234567890123456789
      {"ten columns are asterisks", jd_jan_02_25, 10, "**********"},
      {"short field cut", jd_jan_02_25, 4, "****"},
      {"11 columns: day truncated", jd_jan_02_25, 11, "2004 Jan  2"},
      {"11 columns: 31.999 stays 31", julian(2004, 1, 31.999), 11, "2004 Jan 31"},
      {"17 columns: five decimals", jd_jan_02_25, 17, "2004 Jan  2.25000"},
      {"15 columns: three decimals", julian(2004, 7, 14.1234), 15, "2004 Jul 14.123"},
      {"12 columns: no decimals, rounded", julian(2004, 7, 14.7), 12, "2004 Jul 15."},
      {"rounding carries into the next month", julian(2004, 1, 31.99999), 13, "2004 Feb  1.0"},
      {"rounding carries into the next year", julian(2003, 12, 31.97), 13, "2004 Jan  1.0"},
      {"leap day kept", julian(2004, 2, 29.5), 13, "2004 Feb 29.5"},
      {"rounding past a leap day", julian(2004, 2, 29.96), 13, "2004 Mar  1.0"},
      // A year of more than four columns is written in full; the day gives
      // up the extra columns (fewer decimals, then the truncated day), so
      // the text keeps its length. Four-column years stay as they were.
      {"year -999 in four columns", julian(-999, 1, 2.25), 17, "-999 Jan  2.25000"},
      {"year 9999", julian(9999, 12, 2.25), 17, "9999 Dec  2.25000"},
      {"year 10000: one decimal less", julian(10000, 1, 2.25), 17, "10000 Jan  2.2500"},
      {"year 12345, 13 columns: no decimals", julian(12345, 7, 14.7), 13, "12345 Jul 15."},
      {"year -1000: one decimal less", julian(-1000, 3, 1.5), 17, "-1000 Mar  1.5000"},
      {"year -12345", julian(-12345, 12, 31.25), 17, "-12345 Dec 31.250"},
      {"year 123456, 13 columns: day truncated", julian(123456, 1, 2.75), 13, "123456 Jan  2"},
      {"rounding carries into a five-digit year", julian(9999, 12, 31.999999), 17, "10000 Jan  1.0000"},
      {"year 1234567890", julian(1234567890, 5, 9.5), 17, "1234567890 May  9"},
      // No room for the month and day beside the year: the year alone.
      {"year 1234567, 13 columns", julian(1234567, 1, 2.0), 13, "      1234567"},
      {"year 12345, 11 columns", julian(12345, 1, 2.0), 11, "      12345"},
      // Past the 64-bit calendar: the span in Gregorian years from year 0.
      {"beyond the 64-bit calendar", 1e20, 17, "2.737907006988E17"},
      {"huge negative", -1e300, 13, "-2.737907E297"},
      {"not a number", std::nan(""), 13, "          NaN"},
  };
  // Each text is compared whole, so its length is checked too; 2453006.75 in 17 columns gives the
  // 11 columns of "2004 Jan  2", a point and five decimals.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jdcds(c.jd, c.len), c.want);
  }
}

TEST(Dates, Timfmt) {
  // t is 2004 Jan 5, 07:08:09.87. As hours that is 7 + 8/60 + 9.87/3600 = 7.136, shown as 07.14
  // with two decimals; as minutes it is 8 + 9.87/60 = 8.16, shown as 08.2. late lies 0.004 s
  // before the year ends, so two decimals of seconds carry it into 2005.
  const DateTime t{2004, 1, 5, 7, 8, 9.87};
  const DateTime late{2004, 12, 31, 23, 59, 59.996};
  const struct {
    const char* name;
    DateTime dt;
    int layout;
    bool names;
    char sep;
    int nt;
    int len;
    const char* want;
  } cases[] = {
      //                                                           123456789012345678901234
      {"header date", t, 1, true, ' ', 3, 20, "2004-Jan-05 07:08:09"},
      {"header date, seconds truncated", {2004, 1, 5, 7, 8, 59.999}, 1, true, ' ', 3, 20,
       "2004-Jan-05 07:08:59"},
      {"two decimals of seconds", t, 1, true, ' ', 3, 23, "2004-Jan-05 07:08:09.87"},
      {"no decimals of seconds still rounds", t, 1, true, ' ', 3, 21, "2004-Jan-05 07:08:10."},
      {"seconds carry to the next year", late, 1, false, ' ', 3, 22, "2005-01-01 00:00:00.00"},
      {"minutes carry to the next day", {2004, 2, 29, 23, 59, 59.7}, 1, false, 'T', 2, 18,
       "2004-03-01T00:00.0"},
      {"hours with fraction", t, 1, false, ' ', 1, 16, "2004-01-05 07.14"},
      {"hours", t, 1, false, ' ', 1, 13, "2004-01-05 07"},
      {"hours for fewer than five columns", t, 1, false, ' ', 3, 15, "2004-01-05 07.1"},
      {"hours and minutes", t, 1, false, ' ', 2, 16, "2004-01-05 07:08"},
      {"minutes with fraction", t, 1, false, ' ', 2, 18, "2004-01-05 07:08.2"},
      {"minutes for fewer than eight columns", t, 1, false, ' ', 3, 18, "2004-01-05 07:08.2"},
      {"negative nt: hh:mm:ss in layout 2", t, 2, false, ' ', -1, 19, "01/05/2004 07:08:09"},
      {"layout 2 with names", t, 2, true, ' ', 3, 21, "Jan 05, 2004 07:08:09"},
      {"layout 3", t, 3, false, '/', 3, 19, "05-01-2004/07:08:09"},
      {"layout 3 with names", t, 3, true, ' ', 0, 11, "05-Jan-2004"},
      {"layout 4 uses blanks", t, 4, false, ' ', 3, 19, "2004 01 05 07:08:09"},
      {"layout 0: time only, no separator", t, 0, false, '_', 3, 8, "07:08:09"},
      {"other layouts: separator and time", t, 7, false, '_', 3, 9, "_07:08:09"},
      {"layout 0 without time fields is blank", t, 0, false, ' ', 0, 5, "     "},
      {"no time fields: blanks after the date", t, 2, false, ' ', 0, 12, "01/05/2004  "},
      {"fewer than three columns left: blanks", t, 2, false, ' ', 3, 12, "01/05/2004  "},
      {"fractional day, observation-store form", {2004, 1, 5, 6, 0, 0}, 1, false, '_', 0, 21,
       "2004-01-05.2500000000"},
      {"fractional day with names", {2004, 1, 5, 7, 0, 0}, 1, true, ' ', 0, 13, "2004-Jan-05.3"},
      {"fractional day, no decimals", {2004, 1, 5, 6, 0, 0}, 1, false, ' ', 0, 11, "2004-01-05."},
      {"fractional day for negative nt", {2004, 1, 5, 6, 0, 0}, 4, false, ' ', -3, 13,
       "2004 01 05.25"},
      {"fractional day carries into the next month", {2004, 1, 31, 23, 59, 0}, 1, true, ' ', 0,
       13, "2004-Feb-01.0"},
      {"date part does not fit", t, 1, true, ' ', 3, 9, "*********"},
  };
  // Each case passes the date, layout, month names or numbers, separator, nt and width len, and
  // compares the whole text, so the blanks and asterisks that fill the width are checked as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(timfmt(c.dt, c.layout, c.names, c.sep, c.nt, c.len), c.want);
  }
}

TEST(Dates, Jdtfmt) {
  const struct {
    const char* name;
    double jd;
    bool names;
    char sep;
    int nt;
    int len;
    const char* want;
  } cases[] = {
      //                                                          123456789012345678901
      {"report date, 5 decimals", 2453006.75, true, ' ', 0, 17, "2004-Jan-02.25000"},
      {"report date rounds into the next month", julian(2004, 1, 31.99999), true, ' ', 0, 13,
       "2004-Feb-01.0"},
      {"observation-store form", julian(2004, 3, 7.25), false, '_', 0, 21,
       "2004-03-07.2500000000"},
      {"time of day", 2453006.75, false, ' ', 3, 19, "2004-01-02 06:00:00"},
      {"seconds round into the next day", julian(2004, 1, 2) - 0.001 / 86400, false, ' ', 3, 22,
       "2004-01-02 00:00:00.00"},
  };
  // jdtfmt is always called with layout 1 here. The last case lies one millisecond before 2004 Jan
  // 2.0, and two decimals of seconds round it up to midnight of Jan 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jdtfmt(c.jd, 1, c.names, c.sep, c.nt, c.len), c.want);
  }
}

TEST(Dates, Fmtjds) {
  const struct {
    const char* name;
    double t1, t2;
    int d;
    const char* want;
  } cases[] = {
      //                                                       123456789012
      {"negative second part", 2450000.5, -10.25, 2, "2449990.25"},
      {"whole days, rounded", 2450000.5, 1234.25, 0, "2451235."},
      {"rounded fraction carries a day", 2450000.5, 0.49999, 2, "2450001.00"},
      {"fraction from the small part", 2450000.5, 0.123456789012, 12, "2450000.623456789012"},
      {"whole days in the first part", 2450000.0, 0.0, 3, "2450000.000"},
      {"before Julian day 0 keeps its sign", -0.5, 0.25, 2, "     -0.25"},
      // Whole days wider than seven columns take the columns of decimals;
      // asterisks never, the exponent form when not even the days fit.
      {"eight-digit whole days: one decimal less", 9999999.0, 1.25, 2, "10000000.3"},
      {"no decimal left", 9999999.0, 1.0, 1, "10000000."},
      {"whole days from both parts", 2450000.5, 1e7 + 0.25, 10, "12450000.750000000"},
      {"a large first part, a negative second", 1e9, -0.25, 3, "999999999.8"},
      {"the fraction carries into the whole days", 9999999.5, 0.4999, 2, "10000000.0"},
      {"before day 0, eight columns", -999999.0, -1.25, 2, "-1000000.3"},
      {"before day 0, exponent form", -999999.0, -1.0, 0, "-1.000E6"},
      {"exponent form", 1e30, 0.5, 2, "1.00000E30"},
      {"not a number", std::nan(""), 0.5, 2, "       NaN"},
  };
  // The field is d + 8 columns (seven for whole days, a point and d decimals) between the markers
  // ab and yz. The markers show that fmtjds writes only its field, and pos must move past it. For
  // d = 2, 2450000.5 + 0.49999 = 2450000.99999 rounds to 2450001.00.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buf = "ab" + std::string(c.d + 8, '.') + "yz";
    int pos = 2;
    EXPECT_EQ(fmtjds(c.t1, c.t2, c.d, buf, pos), 0);
    EXPECT_EQ(pos, 2 + c.d + 8);
    EXPECT_EQ(buf, "ab" + std::string(c.want) + "yz");
  }
}

// Exact binary halves round away from zero in every date text, as in every
// other text of the system (2.25 gives 2.3, not the even 2.2).
TEST(Dates, ExactHalvesRoundAwayFromZero) {
  std::string buf(10, '.');
  int pos = 0;
  // 2450000.5 + 0.125 is 2450000.625, an exact binary value whose fraction lies halfway between
  // .62 and .63.
  ASSERT_EQ(fmtjds(2450000.5, 0.125, 2, buf, pos), 0);  // fraction 0.625
  const std::string frac_625 = buf;
  buf.assign(8, '.');
  pos = 0;
  // 2450000.0 + 0.5 is exactly half a day past 2450000, which no decimals round up to 2450001.
  ASSERT_EQ(fmtjds(2450000.0, 0.5, 0, buf, pos), 0);
  const std::string whole_half = buf;
  const struct {
    const char* name;
    std::string got;
    const char* want;
  } cases[] = {
      //                                                                       12345678901234567
      {"jdcds: day 2.25 to one decimal", jdcds(2453006.75, 13), "2004 Jan  2.3"},
      {"jdcds: day 2.125 to two decimals", jdcds(2453006.625, 14), "2004 Jan  2.13"},
      {"jdcds: day 2.5 to no decimals", jdcds(2453007.0, 12), "2004 Jan  3."},
      {"fractional day 5.25", timfmt({2004, 1, 5, 6, 0, 0}, 1, false, ' ', 0, 12), "2004-01-05.3"},
      {"hours 7.625", timfmt({2004, 1, 5, 7, 37, 30}, 1, false, ' ', 1, 16), "2004-01-05 07.63"},
      {"minutes 8.25", timfmt({2004, 1, 5, 7, 8, 15}, 1, false, ' ', 2, 18), "2004-01-05 07:08.3"},
      {"seconds 8.5", timfmt({2004, 1, 5, 7, 8, 8.5}, 1, true, ' ', 3, 21), "2004-Jan-05 07:08:09."},
      {"fmtjds fraction 0.625", frac_625, "2450000.63"},
      {"fmtjds half a day", whole_half, "2450001."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Dates, FmtjdsNeverWritesPastTheBuffer) {
  std::string buf = "abcdefghij";  // 10 columns
  int pos = 4;                      // 6 left, 10 needed for d = 2
  // With too few columns left, fmtjds returns 1, fills the columns from pos to the end with
  // asterisks, and leaves pos and the buffer's size alone.
  EXPECT_EQ(fmtjds(2450000.5, 0.25, 2, buf, pos), 1);
  EXPECT_EQ(buf, "abcd******");
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(buf.size(), 10u);

  // A start past the end and a negative count of decimals both return 2 and leave the buffer as it
  // was.
  pos = 11;
  EXPECT_EQ(fmtjds(2450000.5, 0.25, 2, buf, pos), 2);
  pos = 0;
  EXPECT_EQ(fmtjds(2450000.5, 0.25, -1, buf, pos), 2);
  EXPECT_EQ(buf, "abcd******");
}

}  // namespace
