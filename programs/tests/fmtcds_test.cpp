// Calendar-date text of nv_eph's report.
#include "fmtcds.hpp"

#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Out {
  std::string text;  // the whole buffer
  int pos;
};

Out run(double jd, int ndec, int size, int pos = 0, char fill = ' ') {
  Out o{std::string(static_cast<std::size_t>(size), fill), pos};
  fmtcds(jd, ndec, o.text, o.pos);
  return o;
}

TEST(Fmtcds, Table) {
  // 2451556.5 is 2000 January 13.0 (2451545.0 is January 1.5).
  struct Case {
    const char* name;
    double jd;
    int ndec, size, pos;
    const char* want;  // the buffer afterwards
    int want_pos;
  };
  const Case cases[] = {
      //                                                               12345678901234567890
      {"half day, 5 decimals", 2451557.0, 5, 20, 0,                   "2000-Jan-13.5       ", 13},
      {"whole day: no point", 2451556.5, 5, 20, 0,                    "2000-Jan-13         ", 11},
      {"one-digit day gets a zero", 2451549.0, 5, 20, 0,              "2000-Jan-05.5       ", 13},
      {"no decimals asked: day truncated", 2451549.3, -1, 20, 0,     "2000-Jan-05         ", 11},
      {"ndec 0 rounds the day", 2451549.3, 0, 20, 0,                 "2000-Jan-06         ", 11},
      {"every decimal kept", 2451549.0 + 0.12345, 5, 20, 0,           "2000-Jan-05.62345   ", 17},
      {"rounding carries into the next month", 2451575.4999999, 5, 20, 0, "2000-Feb-01         ", 11},
      {"last day of a leap February", 2451604.0, 3, 20, 0,           "2000-Feb-29.5       ", 13},
      // 2^-20 day is exact: 5.50000095367431640625 shows the twelfth decimal.
      {"twelve decimals at most", 2451549.0 + 0x1p-20, 20, 30, 0,
       "2000-Jan-05.500000953674      ", 24},
      {"room limits the decimals", 2451549.0 + 0.12345, 5, 14, 0,     "2000-Jan-05.62", 14},
      {"room for the point only", 2451549.0 + 0.12345, 5, 12, 0,     "2000-Jan-06 ", 11},
      {"after earlier text", 2451557.0, 5, 20, 4,                     "    2000-Jan-13.5   ", 17},
      {"exactly 11 columns, whole day", 2451557.0, -1, 11, 0,         "2000-Jan-13", 11},
      // Year 12000 (2000 Jan 2.25 + 25 cycles of 146097 days): the month
      // moves one column right, the day keeps its separators.
      {"five-digit year", 2451545.75 + 25 * 146097.0, 5, 20, 0,       "12000-Jan-02.25     ", 15},
      // In 11 columns a five-digit year leaves no room for the month and day.
      {"five-digit year, whole day", 2451545.75 + 25 * 146097.0, -1, 20, 0, "      12000         ", 11},
      // Overflow: the remaining columns become "*", pos stays.
      {"10 columns for a whole day", 2451557.0, -1, 10, 0,            "**********", 0},
      {"11 columns with decimals asked", 2451557.0, 5, 11, 0,         "***********", 0},
      {"overflow after earlier text", 2451557.0, 2, 16, 5,            "     ***********", 5},
      {"no room at all", 2451557.0, 2, 6, 6,                          "      ", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Out o = run(c.jd, c.ndec, c.size, c.pos);
    EXPECT_EQ(o.text, c.want);
    EXPECT_EQ(o.pos, c.want_pos);
  }
}

// Dropped zeros leave blanks behind, whatever the buffer held.
TEST(Fmtcds, DroppedZerosAreBlanked) {
  const Out o = run(2451556.5, 5, 20, 0, 'x');
  EXPECT_EQ(o.text, "2000-Jan-13      xxx");
  EXPECT_EQ(o.pos, 11);
}

// The calendar date read back from the text agrees with liberfa's
// eraJd2cal across the years the programs meet.
TEST(Fmtcds, AgreesWithErfa) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (double jd = 2415020.3; jd < 2488070.0; jd += 397.123456) {
    SCOPED_TRACE(jd);
    const Out o = run(jd, 5, 40);
    int iy = 0, im = 0, id = 0;
    double fd = 0;
    ASSERT_EQ(eraJd2cal(jd, 0.0, &iy, &im, &id, &fd), 0);
    const std::string t = o.text.substr(0, static_cast<std::size_t>(o.pos));
    ASSERT_GE(t.size(), 11u) << t;
    EXPECT_EQ(std::atoi(t.substr(0, 4).c_str()), iy) << t;
    EXPECT_EQ(t.substr(5, 3), kMonths[im - 1]) << t;
    EXPECT_EQ(t[4], '-');
    EXPECT_EQ(t[8], '-');
    const double day = std::strtod(t.substr(9).c_str(), nullptr);
    EXPECT_NEAR(day, id + fd, 0.5e-5 + 1e-9) << t << ", day";
  }
}

}  // namespace
