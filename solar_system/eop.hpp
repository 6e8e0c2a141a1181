// eop.hpp - Earth-orientation data: TAI - UTC, TAI - UT1, pole coordinates
// and nutation corrections at any UTC time, with their rates on request.
//
// The EOP file ("eop.dat" in the data directory, keyword and environment
// variable EOPFILE) is read once by eop_ini. Before a line containing "EOP="
// it holds header lines: blank lines are skipped, a line whose first
// non-blank character is "$" followed by a blank is a comment, any other
// line is searched for the keys EOPLBL, EOPFNG, EOPUT1, EOPTYP, EOPTIM,
// EOPTRF, EOPCRF in that order and the first found takes the text between
// the line's first and last apostrophes. After the marker every non-blank
// line is a row of 7 numbers (commas count as blanks, a "$" starts a
// comment): MJD (UTC), pole x, y (mas), TAI - UT1 or TAI - UT1R (s, by
// EOPUT1), TAI - UTC (s), corrections to the nutation in longitude and in
// obliquity (mas). Rows are in strictly increasing time. A table of fewer than
// 4 rows loads, but utpm refuses every time with status 1.
//
// utpm interpolates UT1 in its smooth form UT1R (without the short-period
// zonal tides of ut1cor) with a four-point cubic and restores the tides.
#pragma once

#include <string>
#include <vector>

struct EopState {
  // Header fields, blank-padded to their lengths.
  std::string eoplbl = std::string(80, ' ');  // label of the data set
  std::string eopfng = std::string(80, ' ');  // descriptive text
  std::string eoput1 = std::string(6, ' ');   // "UT1": column 4 holds TAI - UT1
  std::string eoptyp = std::string(6, ' ');
  std::string eoptim = std::string(25, ' ');  // creation date of the data set
  std::string eoptrf = std::string(6, ' ');
  std::string eopcrf = std::string(6, ' ');
  // Table: row k (from 1), column c (from 1) at table[7 * (k - 1) + c - 1].
  std::vector<double> table;
  int n = 0;                   // number of rows
  bool loaded = false;         // eop_ini succeeded
  double offset = 0;           // days: 2400000.5 - T0, turns days from T0 into MJD
  std::string message;         // text of the last eop_ini or eop_get
  // work of utpm
  bool first_call = true;      // the next utpm call is the first
  bool table_ok = false;       // the first call found the table usable
  double h0 = 0;               // days: spacing of the first two rows
  int ell = 0;                 // last bracketing row
  int last_utpm_status = 0;
};

// eop_state - read-only view (reports print the label and creation date).
const EopState& eop_state();

// eop_reset - forget the table and the header (tests).
void eop_reset();

// eop_def - declare the keyword "EOPFILE:c".
void eop_def();

// eop_file_name - the EOP file eop_ini reads: keyword EOPFILE, environment
// variable EOPFILE, or "eop.dat" in the data directory (QIRD_DATA).
std::string eop_file_name();

// Status of eop_ini.
enum EopIniStatus : int {
  kEopIniOk = 0,
  kEopIniNoMarker = 1,     // end of file before the "EOP=" line
  kEopIniReadError = 2,    // read error in the first pass
  kEopIniNoMemory = 3,     // memory ran out while the file was read
  kEopIniReadError2 = 4,   // read error in the second pass
  kEopIniBadRow = 5,       // a row is not 7 numbers
  kEopIniUnordered = 7,    // a row's time is not after the previous row's
  kEopIniEndsEarly = 8,    // the rows end before the span the label states
  kEopIniLeapUnplaced = 9, // TAI - UTC changes between rows more than a day apart, or at
                           // a row not at 0h UTC: the step's day is not on a row
};

// eop_ini - read the EOP file.
// Given:     t0      double  base epoch, JED
// Returned:  status  int     EopIniStatus; the text is in the state
// Notes:     A blank or missing file name ends the run (role "EOP", tag
//            "eop_ini"). Nothing is loaded on a nonzero status. A label of the
//            data step's form ("EOP measured A to B, extrapolated to C") states
//            the span: a file whose next-to-last row is before its last date
//            ends early (status 8). Where TAI - UTC (from 1972) changes between
//            two rows more than a day apart, or at a row not at 0h UTC, the file
//            is refused (status 9): the times from the step to the later row
//            would take the earlier value.
void eop_ini(double t0, int& status);

// Status of eop_get.
enum EopGetStatus : int {
  kEopGetOk = 0,           // outputs set
  kEopGetNotLoaded = 1,    // no table: outputs untouched
  kEopGetFailed = 2,       // utpm failed (time outside the table): untouched
};

// eop_get - Earth-orientation values at a UTC time.
// Given:     t        double     UTC, days from T0
//            rates    bool       also the rates of the nutation corrections
// Returned:  tai_utc  double     TAI - UTC, s
//            tai_ut1  double     TAI - UT1, s
//            pole     double[2]  pole x, y, arcsec
//            nut      double[4]  dpsi, deps corrections (arcsec), then, when
//                                rates are wanted, their rates (arcsec/day)
//            status   int        EopGetStatus; the text is in the state
void eop_get(double t, bool rates, double& tai_utc, double& tai_ut1, double pole[2],
             double nut[4], int& status);

// Status of utpm.
enum UtpmStatus : int {
  kUtpmOk = 0,
  kUtpmBadTable = 1,       // fewer than 4 rows, or rows not in increasing time
  kUtpmOutside = 2,        // t before row 2 or after row n - 1 (or not a number)
  kUtpmBeforeUtc = 3,      // before MJD 37300: no TAI - UTC
};

// utpm - interpolate the table.
// Given:     t      double     MJD (UTC)
//            type   string&    EOPUT1; "UT1" tables are turned into UT1R in
//                              place at the first call and type set to "UT1R"
//            table  double*    7 x n values, row by row
//            n      int        rows
//            rates  bool       also the rates (outputs 7 to 11)
// Returned:  out    double[11] 1 TAI - UTC (s); 2 TAI - UT1 (s); 3, 4 pole x,
//                              y; 5, 6 dpsi, deps (arcsec); 7 rate of
//                              TAI - UT1 (s/day); 8 to 11 rates of 3 to 6
//                              (arcsec/day)
//            status int        UtpmStatus
void utpm(double t, std::string& type, double* table, int n, bool rates, double out[11],
          int& status);

// ut1cor - short-period zonal tides of UT1 (periods up to 35 days).
// Given:     args    double[5]  l, l', F, D, Omega (rad)
//            rates   double[5]  their rates (rad/day)
//            want    bool       also the rate
// Returned:  dut1    double     UT1 - UT1R, s
//            rate    double     its rate, s/day (when wanted)
void ut1cor(const double args[5], const double rates[5], bool want, double& dut1,
            double& rate);

// lelts - fundamental lunar and solar arguments.
// Given:     t       double     MJD
//            want    bool       also the rates
// Returned:  args    double[5]  l, l', F, D, Omega, rad, in (-2 pi, 2 pi)
//            rates   double[5]  rad/day (when wanted)
void lelts(double t, bool want, double args[5], double rates[5]);
