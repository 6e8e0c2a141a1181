// dates.hpp - calendar and Julian-date conversion, date and time texts.
//
// Calendar dates are proleptic Gregorian: year, month 1-12 and a day of the
// month with fraction (day 1.5 is noon of the first). Julian dates count days
// from noon; julian(2000, 1, 1.5) is 2451545.0. Every text rounds the whole
// value once, at the precision of its last field, and then splits it, so a
// day or a minute that rounds up carries into the next month or hour.
#pragma once

#include <string>

// julian - Julian date of a calendar date.
// Given:     year, month  int     proleptic Gregorian; month 1-12
//            day          double  day of the month with fraction
// Returned:  double       Julian date
double julian(int year, int month, double day);

// calday - Julian date of a calendar date minus a base.
// Given:     year, month, day  as julian
//            base              double  Julian date subtracted
// Returned:  double            days from the base
// Notes:     The whole days are reduced by the base before the day is added,
//            so the fraction keeps its precision.
double calday(int year, int month, double day, double base);

// jdcal - calendar date of a Julian date.
// Given:     jd     double  Julian date
// Returned:  year   int
//            month  int     1-12
//            day    double  day of the month with fraction (midnight: whole)
void jdcal(double jd, int& year, int& month, double& day);

// jdcds - calendar text "yyyy Mon dd[.ddd]" of a Julian date.
// Given:     jd   double  Julian date
//            len  int     length L of the text
// Returned:  std::string  L characters: L <= 10 all "*"; L = 11 the day
//                         truncated to a whole number in 3 columns; L > 11
//                         the day with L - 12 decimals in L - 8 columns
// Notes:     1) The year takes four columns, right-aligned ("  -1"). A year
//               that needs k > 4 columns ("12345", "-1000") is written in
//               full and the day gives up k - 4 columns: the rest of the
//               text is that of a date L - (k - 4) long ("12345 Jan  2.2500"
//               for L = 17), so the text keeps its length.
//            2) When that leaves fewer than 11 columns, the text is the
//               year alone, right-aligned (in exponent form beyond 15
//               digits, and for |jd| >= 1e17, where the year is the
//               Julian date's span in Gregorian years).
//            3) A Julian date that is not finite is "NaN", "Inf" or "-Inf",
//               right-aligned.
std::string jdcds(double jd, int len);

// A date and time of day (calendar as above; hour 0-23, minute 0-59).
struct DateTime {
  int year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  double seconds = 0;  // seconds of the minute with fraction
};

// timfmt - date and time text.
// Given:     t            DateTime
//            layout       int   1 year-mm-dd (year-Mon-dd), 2 mm/dd/year
//                               (Mon dd, year), 3 dd-mm-year (dd-Mon-year),
//                               4 as 1 with blanks for the hyphens, 0 or any
//                               other value no date part
//            month_names  bool  three-letter English month names
//            sep          char  separator in front of the time part (not in
//                               layout 0)
//            nt           int   time fields: 1 hours, 2 hours and minutes,
//                               3 or more (or negative) hh:mm:ss; 0 none;
//                               0 or negative in layouts 1 and 4 gives a
//                               fractional day when the text has room
//            len          int   length L of the text
// Returned:  std::string  L characters; the last field carries the
//                         remaining columns as decimals; unused columns are
//                         blank; a date part longer than L gives all "*"
std::string timfmt(const DateTime& t, int layout, bool month_names, char sep, int nt, int len);

// jdtfmt - timfmt of a Julian date.
// Given:     jd   double  Julian date; other arguments as timfmt
// Returned:  std::string  L characters
std::string jdtfmt(double jd, int layout, bool month_names, char sep, int nt, int len);

// fmtjds - append a two-part Julian date with d decimals at a running position.
// Given:     t1, t2  double       Julian date t1 + t2 (either part may hold
//                                 the whole days)
//            d       int          decimals, >= 0
// Given and returned:
//            buffer  std::string  text; its size is the room, never exceeded
//            pos     int          characters already used; advanced by d + 8
// Returned:  int     0 written; 1 fewer than d + 8 columns remain after pos
//                    (the remaining columns are filled with "*", pos
//                    unchanged); 2 d < 0 or pos outside the buffer
//                    (nothing written)
// Notes:     1) The field is seven integer columns, a point and d
//               decimals. The whole days are split off before the parts are
//               added, so the fraction keeps the precision of the smaller
//               part.
//            2) Whole days that need more than seven columns (a sign
//               included) are written in full, right-aligned, with as many
//               decimals as the d + 8 columns leave (12345678.500000000 for
//               d = 10), and in exponent form when not even the whole days
//               fit; a date that is not finite is "NaN", "Inf" or "-Inf".
int fmtjds(double t1, double t2, int d, std::string& buffer, int& pos);
