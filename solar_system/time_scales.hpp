// time_scales.hpp - ET - UT from the ET-UT table and ET - TAI from a
// relativistic model evaluated with the planetary ephemeris.
//
// Observation times are UTC, the dynamics run on ET. With Earth-orientation
// data the station routine forms ET - UTC = (TAI - UTC) + (ET - TAI) with
// et_minus_tai; without them it takes ET - UT from etmut, which combines
// formulas for early epochs, a built-in yearly table for 1621 to 1971 and,
// from 1972 on, the ET-UT file read by etmini.
//
// ET-UT file ("etmut.dat" in the data directory, keyword and environment
// variable ETMFILE): one row per line, (I4,2I2,A6): year, month, day (0h)
// and ET - UT in seconds. Each row's value holds from its date to the next
// row's date; reading stops at end of file or at a row whose value field is
// blank or " ?????", whose date still ends the last interval; at end of file
// the last value holds for 181 days. At most 40 values.
#pragma once

#include <array>
#include <string>

// Largest number of values of the ET-UT table.
inline constexpr int kEtutMaxRows = 40;

struct TimeScalesState {
  // ET-UT table (etmini)
  bool table_read = false;           // etmini has run
  int n = 0;                         // number of values, 0..40
  std::array<double, kEtutMaxRows + 1> jd{};    // JD(0..n), Julian dates (UTC)
  std::array<float, kEtutMaxRows + 1> etut{};   // ETUT(1..n), seconds
  float ndot = -26.0f;               // lunar tidal acceleration, arcsec/century^2
  std::string file;                  // name of the ET-UT file read
  // ET - TAI model (et_minus_tai_ini)
  bool tai_ready = false;            // et_minus_tai_ini has run
  double t0 = 0;                     // base epoch, JED
  double t0_minus_j2000 = 0;         // days
  double pe_start = 0, pe_stop = 0;  // planetary ephemeris span, days from t0
  double inv_c2 = 0;                 // 1/c^2, (km/s)^-2
  std::string message;               // text of the last et_minus_tai
};

// time_scales_state - read-only view (reports, tests).
const TimeScalesState& time_scales_state();

// time_scales_reset - forget the table and the model set-up.
void time_scales_reset();

// opnetm - resolve, check and open the ET-UT file on a unit.
// Given:     unit  int  unit number to connect
// Notes:     The name comes from keyword ETMFILE, environment variable
//            ETMFILE or the data directory (QIRD_DATA) with "etmut.dat". A
//            blank or missing name ends the run (role "ET-UT", tag
//            "OPNETM"), and so does a file that cannot be opened.
void opnetm(int unit);

// etm_file_name - the ET-UT file opnetm opens: keyword ETMFILE, environment
// variable ETMFILE, or "etmut.dat" in the data directory (QIRD_DATA).
std::string etm_file_name();

// etmini - read the ET-UT file into the table and close it.
// Given:     unit  int    a free unit (opnetm connects it)
//            ndot  float  lunar tidal acceleration, arcsec/century^2 (-26)
// Notes:     Ends the run with tag "ETMINI" on a read error (a date that is
//            not a calendar date, a year before 0 too), a decreasing
//            date, a 41st value, a first date after 1981 January 1, a line
//            with text after column 14 (the row's length; blanks there are
//            passed over), or a line longer than 65536 characters. An
//            empty table is accepted here; etmut then refuses every date
//            from 1972 on with status 3.
void etmini(int unit, float ndot);

// Status of etmut.
enum EtmutStatus : int {
  kEtmutOk = 0,          // value set
  kEtmutAfterTable = 1,  // after the end of the table: the last value set
  kEtmutTooEarly = 2,    // before JD 624565.0: the formula's value set
  kEtmutEmptyTable = 3,  // from 1972 on with no value in the table: untouched
};

// etmut - ET - UT at a UTC Julian date.
// Given:     jd      double  Julian date (UTC)
// Returned:  det     double  ET - UT, seconds (see status)
//            status  int     EtmutStatus
// Notes:     From 1972 the table; 1621 to 1971 the built-in yearly table
//            interpolated linearly, with the tidal correction for ndot
//            before 1955.5; earlier, parabolic formulas.
void etmut(double jd, double& det, int& status);

// etmut_detail - what a failed etmut could not answer, for the message line
// after the status line.
// Given:     jd      double  Julian date (UTC) given to etmut
//            status  int     its status
// Returned:  std::string     for status 1 the file, the date and the span
//                            the table covers; for status 3 the file and
//                            the date; otherwise empty
std::string etmut_detail(double jd, int status);

// et_minus_tai_ini - set up the ET - TAI model.
// Given:     t0  double  base epoch, JED
// Notes:     Reads PESTRT, PESTOP from the planetary ephemeris and 1/c^2
//            from constants_mod (call after the ephemeris set-up).
void et_minus_tai_ini(double t0);

// Status of et_minus_tai.
enum EtMinusTaiStatus : int {
  kEtMinusTaiOk = 0,              // det set
  kEtMinusTaiNotInitialised = 1,  // det untouched
  kEtMinusTaiOffEphemeris = 2,    // ET outside the planetary ephemeris: untouched
};

// et_minus_tai - ET - TAI at an observing station.
// Given:     tai      double     TAI, days from t0
//            ut1      double     UT1, days from t0 (for the sidereal time)
//            station  double[3]  Earth-fixed station position, au
// Returned:  det      double     ET - TAI, seconds
//            status   int        EtMinusTaiStatus; the text is in the state
// Notes:     32.184 s plus the periodic terms of the Sun, Earth-Moon
//            barycentre, Moon, Jupiter and Saturn and the station's diurnal
//            term, from barycentric states of the planetary ephemeris.
void et_minus_tai(double tai, double ut1, const double station[3], double& det, int& status);
