// od_report_test.cpp - the estimation summary and the residual listing on a
// small hand-made fit state: golden lines (a column ruler above each), the
// blocks that appear or not, overflow fill and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <cstdio>
#include <string>
#include <vector>

#include "ephemeris.hpp"
#include "obs_test_support.hpp"
#include "od_impl.hpp"
#include "units.hpp"

namespace {

// Splits captured output into lines at each '\n', dropping the newline itself. A trailing newline
// adds no empty last element, because the loop stops once b reaches the size. For example,
// "x\ny\n" gives "x" (b=0, e=1), then "y" (b=2, e=3), then stops at b=4. Blank lines in the middle
// stay as empty strings, so the golden "0 " and blank lines line up one to one.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t b = 0;
  while (b < text.size()) {
    std::size_t e = text.find('\n', b);
    // The last line may have no newline; it runs to the end of the text.
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(b, e - b));
    // Steps past the newline. When e is the text size this makes b larger than the size, which
    // ends the loop.
    b = e + 1;
  }
  return out;
}

// Fit of three observations: 1 optical (store record 1), 2 radar delay
// (store record 2), 3 simulated. Statistics current, no differences yet.
class OdReport : public obs_test::ObsTest {
 protected:
  // Builds a fit state by hand instead of running a fit. The base SetUp runs first, then od_reset
  // clears anything a previous test or case left. Only then are the two store records read, so
  // that fit indices 1 and 2 can point at them. All the per-observation vectors below are parallel
  // and hold exactly n entries, one per fit observation.
  void SetUp() override {
    obs_test::ObsTest::SetUp();
    od_reset();
    // Store record 1 is the optical line and record 2 is the radar line. obs_index below relies on
    // this order.
    ASSERT_EQ(read_lines({obs_test::optical_narrow().str(), obs_test::radar_narrow().str()}), 0);
    OdState& s = od_state_rw();
    const std::size_t n = 3;
    // Times are kept as offsets from jed_ref. For example, 2453079.60789 - 2450000.5 = 3079.10789
    // for the optical observation.
    s.jed_ref = 2450000.5;
    s.slot = 1;
    s.n_fit_obs = int(n);
    // A store record number per fit observation. The -1 marks the simulated one, which has no
    // record, and whose listing row prints "simulated" in place of coordinates.
    s.obs_index = {1, 2, -1};
    // Optical flag: 0 only for the radar delay. The simulated observation counts with the optical
    // ones.
    s.optical = {1, 0, 1};
    // The 'd' marks the delay as deleted. The summary then reads "0 used and 1 deleted", and the
    // listing prints "d" in column 2 of that row.
    s.reject = {' ', 'd', ' '};
    s.obs_type = {'C', 'R', '+'};
    s.obs_code = {"123", "251", "500"};
    s.time_ut = {2453079.60789 - s.jed_ref, 2444557.4125 - s.jed_ref, 2453100.25 - s.jed_ref};
    // The listing's Delta column shows these to four decimals: 1.23456 becomes 1.2346.
    s.rho = {1.23456, 0.5, 2.0};
    // Row k holds the object's six-component state at observation k. The listing's r column is the
    // length of the first three components: row 0 gives sqrt(3*3+4*4)=5.000, row 1 gives 1.500,
    // and row 2 gives 2.250.
    s.x_obj = Matrix(int(n), 6);
    s.x_obj(0, 0) = 3.0;  // r = 5
    s.x_obj(0, 1) = 4.0;
    s.x_obj(1, 2) = 1.5;
    s.x_obj(2, 0) = -2.25;
    // The listing's R.A.cosD column prints 0.1234 as 0.123. The radar row shows its delay residual
    // -12.5 in the Dec. residual column.
    s.ra_res = {0.1234, -12.5, 0.5};
    s.dec_res = {-0.25, 0, 1.0};
    // These feed the WRSS column and the largest weighted residual. The largest optical one here
    // is 1.5, at observation 1, hence "1.500 at 2004-Mar-15.1".
    s.rss_res = {1.5, 2.25, 0.75};
    // For the delay, ra_sig 2.0 is the one sigma printed ("2.000"); its dec_sig of 0 does not
    // appear in the row.
    s.ra_sig = {0.5, 2.0, 1.0};
    s.dec_sig = {0.5, 0, 1.0};
    // Differences are printed only once change_flag is set. The summary shows the largest
    // magnitude: Dec -0.02 prints as 0.020, and the radar -3.5 prints as 3.500.
    s.ra_res_diff = {0.01, -3.5, 0.2};
    s.dec_res_diff = {-0.02, 0, -0.4};
    // Pairs of (used, deleted). {2, 0} and {0, 1} give the golden "2 used and 0 deleted" and "0
    // used and 1 deleted". The golden observation total equals the sum of the used counts: 2 here.
    s.n_ground = {2, 0};
    s.n_delay = {0, 1};
    // Set with the later date first. The golden arc line still reads 2004-Mar-15.1 to
    // 2004-Apr-04.8.
    s.obs_time_first = 2453100.25;
    s.obs_time_last = 2453079.60789;
    // The three entries are RA, Dec and Total. For wrms and nrms, only the Total entry appears in
    // the golden lines, so their zero RA and Dec entries never show.
    s.ground.mean_norm = {0.1, -0.2, 0.3};
    s.ground.rms = {0.11, 0.22, 0.33};
    s.ground.wrms = {0, 0, 0.44};
    s.ground.nrms = {0, 0, 0.55};
    // Printed as F12.3, i.e. "12.346".
    s.chi2_total = 12.3456;
    // Both printers refuse with status 1 and write nothing unless this is set; the Refusals test
    // checks this.
    s.od_stat_flag = true;
  }
  // The looping tests call TearDown and SetUp by hand between cases to start each one from the
  // same fit. Gtest still calls TearDown once more after the test ends.
  void TearDown() override {
    od_reset();
    obs_test::ObsTest::TearDown();
  }

  // Runs the summary printer with fixed header texts and returns its standard output as lines.
  // bodies and num are passed through unchanged, so the small-body tests can supply a perturber
  // list and a count.
  static std::vector<std::string> summary(int& status, const std::vector<std::string>* bodies = nullptr,
                                          std::optional<int> num = std::nullopt) {
    // Capture has to begin before the call. GetCapturedStdout ends it and returns everything
    // written in between.
    testing::internal::CaptureStdout();
    od_prt_sum(status, "2004 AB", "JPL#12", "nobody", "DE405", "SB-FILE", bodies, num);
    return split(testing::internal::GetCapturedStdout());
  }
  // Runs the residual listing on standard output. Leaving list_deleted unset lists deleted rows
  // too (the 'd' delay row appears); false drops them.
  static std::vector<std::string> listing(int& status, std::optional<bool> list_deleted = {}) {
    testing::internal::CaptureStdout();
    od_prt_res(kUnitStdout, status, std::nullopt, list_deleted);
    return split(testing::internal::GetCapturedStdout());
  }
};

// A fit with optical data and one deleted delay: the optical block, the
// delay count and the chi-square.
TEST_F(OdReport, SummaryOfAnOpticalFit) {
  // Status starts at -1 so that a printer which never sets it fails the check.
  int status = -1;
  const auto got = summary(status);
  EXPECT_EQ(status, 0);
  // The whole expected output in order. The first column holds a control character: '0' before
  // each block, blank on ordinary lines. The observation count is 2 because the deleted delay is
  // not counted as used.
  const std::vector<std::string> want = {
      //        1
      //2345678901234567
      "0 Object: 2004 AB",
      //        1         2
      //2345678901234567890123
      "  Ref. Solution: JPL#12",
      //        1
      //23456789012345678
      "  Producer: nobody",
      //        1         2
      //234567890123456789012345678
      "  Planetary Ephemeris: DE405",
      //2
      "0 ",
      //        1         2
      //2345678901234567890123456
      "  No. Observations:      2",
      //        1         2         3         4
      //234567890123456789012345678901234567890123456789
      "       (Including      1 simulated observations.)",
      //        1         2         3         4
      //234567890123456789012345678901234567890123456789
      "  Observation Arc: 2004-Mar-15.1 to 2004-Apr-04.8",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "0 ---- Optical Residuals ----      RA        Dec      Total",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  Mean weighted residual          0.100    -0.200     0.300",
      //        1         2         3         4         5         6         7
      //2345678901234567890123456789012345678901234567890123456789012345678901234567
      "  Maximum weighted residual                           1.500  at 2004-Mar-15.1",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  RMS, unweighted                 0.110     0.220     0.330",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  RMS, weighted                                       0.440",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  Normalized RMS                                      0.550",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456
      "  No. optical observations:     2 used and    0 deleted.",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890
      "  No. Delay observations:  0 used and   1 deleted.",
      //        1         2         3
      //23456789012345678901234567890123
      "0 Chi Squared:             12.346",
  };
  // Compares the complete vectors, so an extra or missing line fails as surely as a wrong one.
  EXPECT_EQ(got, want);
}

// Records passed over for an observatory without a position, or for a
// time off the ephemeris, are counted after the observation count.
TEST_F(OdReport, SkippedObservationsAreCounted) {
  // Two skip counters whose lines come right after the simulated-count line, in this order: no
  // position first, then off the ephemeris.
  od_state_rw().n_no_position = 3;
  od_state_rw().n_off_ephemeris = 2;
  int status = -1;
  const auto got = summary(status);
  EXPECT_EQ(status, 0);
  // Anchors on the observation-count line so the check does not depend on how many header lines
  // come before it.
  const auto at = std::find(got.begin(), got.end(), "  No. Observations:      2");
  // Ensures at[1] to at[3] lie inside the output before they are read.
  ASSERT_LE(at + 4, got.end());
  EXPECT_EQ(at[1], "       (Including      1 simulated observations.)");
  //                 1         2         3         4         5         6         7
  //        2345678901234567890123456789012345678901234567890123456789012345678901
  EXPECT_EQ(at[2], "       (Skipped        3 observations: observatory without position.)");
  EXPECT_EQ(at[3], "       (Skipped        2 observations: not on the ephemeris.)");
}

// Satellite and radar classes with residual differences.
void make_satellite_radar_fit() {
  // Changes the SetUp fit to have a satellite observation and a used delay, and turns on residual
  // differences. It indexes the three-element vectors SetUp made, so it must run after SetUp. The
  // wild-values test also calls it from one of its cases.
  OdState& s = od_state_rw();
  // The third observation becomes a satellite one. Its rss of 0.75 then heads the satellite
  // block's largest weighted residual, and its differences 0.2 and -0.4 give that block's "0.200
  // 0.400".
  s.obs_type[2] = 'S';
  // The delay is no longer deleted: "1 used and 0 deleted". Its difference -3.5 now appears as the
  // radar block's 3.500.
  s.reject[1] = ' ';
  s.n_sat = {1, 0};
  s.n_delay = {1, 0};
  s.sat.mean_norm = {1.0, 2.0, 3.0};
  s.sat.rms = {4.0, 5.0, 6.0};
  s.sat.wrms = {0, 0, 7.0};
  s.sat.nrms = {0, 0, 8.0};
  // The combined normalized RMS values. They fill the Opt+Sat column (0.777), the radar Delay
  // column (1.250) and the Radar+Opt+Sat column, which is printed to six decimals (0.987654).
  s.nrms_optical = 0.777;
  s.nrms_delay = 1.25;
  s.nrms_all = 0.987654;
  s.change_flag = true;
  // The value keeps its twelve columns by switching to exponent form: "1.0000000E12".
  s.chi2_total = 1.0e12;  // too wide for F12.3
}

// Satellite and radar blocks, residual differences, Doppler without data
// ("N/A"), the "+Sat" heading and a chi-square too wide for F12.3.
TEST_F(OdReport, SummaryWithSatelliteAndRadarBlocks) {
  // The golden lines skip the five header lines, which the first summary test already checks.
  make_satellite_radar_fit();
  int status = -1;
  const auto got = summary(status);
  EXPECT_EQ(status, 0);
  // Doppler has no data in this fit, so its columns read "N/A". The observation total is 2 optical
  // + 1 satellite + 1 delay used = 4.
  const std::vector<std::string> want = {
      //        1         2
      //2345678901234567890123456
      "  No. Observations:      4",
      //        1         2         3         4
      //234567890123456789012345678901234567890123456789
      "       (Including      1 simulated observations.)",
      //        1         2         3         4
      //234567890123456789012345678901234567890123456789
      "  Observation Arc: 2004-Mar-15.1 to 2004-Apr-04.8",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "0 ---- Optical Residuals ----      RA        Dec      Total",
      //        1         2         3         4
      //234567890123456789012345678901234567890123456789
      "  Maximum Residual Difference     0.010     0.020",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  Mean weighted residual          0.100    -0.200     0.300",
      //        1         2         3         4         5         6         7
      //2345678901234567890123456789012345678901234567890123456789012345678901234567
      "  Maximum weighted residual                           1.500  at 2004-Mar-15.1",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  RMS, unweighted                 0.110     0.220     0.330",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  RMS, weighted                                       0.440",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  Normalized RMS                                      0.550",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456
      "  No. optical observations:     2 used and    0 deleted.",
      //        1         2         3         4         5         6
      //23456789012345678901234567890123456789012345678901234567890123456789
      "0 --- Satellite Residuals ---      RA        Dec      Total   Opt+Sat",
      //        1         2         3         4
      //234567890123456789012345678901234567890123456789
      "  Maximum Residual Difference     0.200     0.400",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  Mean weighted residual          1.000     2.000     3.000",
      //        1         2         3         4         5         6         7
      //2345678901234567890123456789012345678901234567890123456789012345678901234567
      "  Maximum weighted residual                           0.750  at 2004 Apr  4.8",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  RMS, unweighted                 4.000     5.000     6.000",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  RMS, weighted                                       7.000",
      //        1         2         3         4         5         6         7
      //23456789012345678901234567890123456789012345678901234567890123456789012
      "  Normalized RMS                                      8.000        0.777",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456
      "  No. satellite observations:    1 used and   0 deleted.",
      //        1         2         3         4         5         6
      //2345678901234567890123456789012345678901234567890123456789012345
      "0 ----- Radar Residuals -----     Delay   Doppler   Radar+Opt+Sat",
      //        1         2         3         4
      //234567890123456789012345678901234567890123456789
      "  Maximum Residual Difference     3.500      N/A ",
      //        1         2         3         4         5         6
      //2345678901234567890123456789012345678901234567890123456789012
      "  Normalized RMS                  1.250      N/A      0.987654",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890
      "  No. Delay observations:  1 used and   0 deleted.",
      //        1         2         3
      //23456789012345678901234567890123
      "0 Chi Squared:       1.0000000E12",
  };
  // Fixes the total length first so the loop below can index got without running past its end.
  ASSERT_EQ(got.size(), want.size() + 5);
  // k + 6 is the 1-based line number in the output, for the failure message.
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k + 5], want[k]) << "line " << k + 6;
}

// A fit gone far astray: values that would fill their fields, or not fit
// them, keep one blank before them; the values that fit keep their columns.
TEST_F(OdReport, WideValuesStayApartFromTheFieldBefore) {
  // Values near or past a field's width. Each keeps at least one blank before it, even when that
  // means dropping decimals. For example, -39639.4234 fills all ten columns as "-39639.423";
  // 12345.6789 gets "12345.679" plus a blank; 123456.789 shrinks to "123456.79" so the blank
  // stays.
  OdState& s = od_state_rw();
  s.change_flag = true;
  s.ground.mean_norm = {-39639.4234, 12345.6789, 123456.789};
  s.ground.rms = {30485.137, 339639.423, 341000.5};
  // 1234567.0 prints as "1234567.0" with one blank before it. The Dec value beside it, 0.400,
  // comes from the simulated observation's -0.4, which is a larger magnitude than this -0.02.
  s.ra_res_diff[0] = 1234567.0;
  s.dec_res_diff[0] = -0.02;
  int status = -1;
  const auto got = summary(status);
  EXPECT_EQ(status, 0);
  const std::vector<std::string> want = {
      //        1         2         3         4
      //234567890123456789012345678901234567890123456789
      "  Maximum Residual Difference 1234567.0     0.400",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  Mean weighted residual     -39639.423 12345.679 123456.79",
      //        1         2         3         4         5         6         7
      //2345678901234567890123456789012345678901234567890123456789012345678901234567
      "  Maximum weighted residual                           1.500  at 2004-Mar-15.1",
      //        1         2         3         4         5
      //2345678901234567890123456789012345678901234567890123456789
      "  RMS, unweighted             30485.137 339639.42 341000.50",
  };
  ASSERT_GE(got.size(), 13u);
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k + 9], want[k]) << "line " << k + 10;

  // The listing: a residual next to the observatory code, a distance of
  // thousands of au, a sigma of 100 arcseconds.
  s.change_flag = false;
  // change_flag was cleared just above, so the listing uses the pass-1 layout with its Delta and r
  // columns. Delta 1234.5678 drops to two decimals ("1234.57").
  s.rho[0] = 1234.5678;
  // With x_obj(0, 1) still 4, r = sqrt(90000 + 16) = 300.0267, printed as "300.03".
  s.x_obj(0, 0) = 300.0;  // r = 300.027
  // Residuals this large lose decimals to keep their value: 339639.423 prints as "339639.42", and
  // -99999.9999 rounds to "-100000.0".
  s.ra_res[0] = 339639.423;
  s.dec_res[0] = -99999.9999;
  // The Dec sigma of 100 keeps its value as "100." in the last field.
  s.dec_sig[0] = 100.0;
  const auto lines = listing(status);
  // Three heading lines come before the first observation row, which is lines[3].
  ASSERT_GE(lines.size(), 4u);
  const std::string line =
      //        1         2         3         4         5         6         7         8         9         0
      //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
      "  C20040315.10789  040608.08 +165504.6    123 1234.57 300.03 339639.42 -100000.0     1.500    0.5 100.";
  EXPECT_EQ(lines[3], line);
}

// A fit run wild: every statistic, the chi-square, the radar normalized
// RMS and the RA sigma of the listing keep their value where it does not fit
// its field (same width, fewer decimals or exponent form, never asterisks);
// the other fields of the line stay where they were.
TEST_F(OdReport, WildValuesKeepTheirValue) {
  // A table of single-value changes. Each one names the line to check by the prefix it starts
  // with, and says whether that line is in the summary or the listing. When a prefix occurs in
  // several blocks, `after` names a line to search after.
  struct Case {
    const char* name;
    std::function<void(OdState&)> set;
    const char* prefix;  // the line checked: the first that begins so
    const char* want;
    bool listing = false;      // the line is in the residual listing
    const char* after = "";    // the summary line is looked for after this one
  };
  // Each line keeps its width. It drops decimals first, then uses exponent form. For example,
  // -123456.789 becomes "-123456.79", 1e6 becomes "1000000.00", and 1e300 becomes "1.0000E300". A
  // tiny negative value still shows its sign: "-0.000".
  const Case cases[] = {
      // Mean weighted residual: fits, just does not fit, 1e6, huge, negative
      // and tiny.
      {"mean, fits", [](OdState& s) { s.ground.mean_norm[0] = -12345.678; }, "  Mean",
       //        1         2         3         4         5
       //2345678901234567890123456789012345678901234567890123456789
       "  Mean weighted residual     -12345.678    -0.200     0.300"},
      {"mean, just does not fit", [](OdState& s) { s.ground.mean_norm[0] = -123456.789; }, "  Mean",
       //        1         2         3         4         5
       //2345678901234567890123456789012345678901234567890123456789
       "  Mean weighted residual     -123456.79    -0.200     0.300"},
      {"mean, 1e6", [](OdState& s) { s.ground.mean_norm[0] = 1e6; }, "  Mean",
       //        1         2         3         4         5
       //2345678901234567890123456789012345678901234567890123456789
       "  Mean weighted residual     1000000.00    -0.200     0.300"},
      {"mean, huge", [](OdState& s) { s.ground.mean_norm[0] = 1e300; }, "  Mean",
       //        1         2         3         4         5
       //2345678901234567890123456789012345678901234567890123456789
       "  Mean weighted residual     1.0000E300    -0.200     0.300"},
      {"mean, huge negative", [](OdState& s) { s.ground.mean_norm[0] = -1e300; }, "  Mean",
       //        1         2         3         4         5
       //2345678901234567890123456789012345678901234567890123456789
       "  Mean weighted residual     -1.000E300    -0.200     0.300"},
      {"mean, tiny negative", [](OdState& s) { s.ground.mean_norm[0] = -1e-300; }, "  Mean",
       //        1         2         3         4         5
       //2345678901234567890123456789012345678901234567890123456789
       "  Mean weighted residual         -0.000    -0.200     0.300"},
      // Largest weighted residual at 1e4 (fits), 1e6 and 1e300 arcsec.
      {"largest, 1e4", [](OdState& s) { s.rss_res[0] = 1e4; }, "  Maximum",
       //        1         2         3         4         5         6         7
       //2345678901234567890123456789012345678901234567890123456789012345678901234567
       "  Maximum weighted residual                       10000.000  at 2004-Mar-15.1"},
      {"largest, 1e6", [](OdState& s) { s.rss_res[0] = 1e6; }, "  Maximum",
       //        1         2         3         4         5         6         7
       //2345678901234567890123456789012345678901234567890123456789012345678901234567
       "  Maximum weighted residual                      1000000.00  at 2004-Mar-15.1"},
      {"largest, huge", [](OdState& s) { s.rss_res[0] = 1e300; }, "  Maximum",
       //        1         2         3         4         5         6         7
       //2345678901234567890123456789012345678901234567890123456789012345678901234567
       "  Maximum weighted residual                      1.0000E300  at 2004-Mar-15.1"},
      {"RMS, 1e6", [](OdState& s) { s.ground.rms[0] = 1e6; }, "  RMS, unweighted",
       //        1         2         3         4         5
       //2345678901234567890123456789012345678901234567890123456789
       "  RMS, unweighted            1000000.00     0.220     0.330"},
      {"weighted RMS, 1e6", [](OdState& s) { s.ground.wrms[2] = 1e6; }, "  RMS, weighted",
       //        1         2         3         4         5
       //2345678901234567890123456789012345678901234567890123456789
       "  RMS, weighted                                  1000000.00"},
      {"normalized RMS, 1e4", [](OdState& s) { s.ground.nrms[2] = 1e4; }, "  Normalized",
       //        1         2         3         4         5
       //2345678901234567890123456789012345678901234567890123456789
       "  Normalized RMS                                  10000.000"},
      {"normalized RMS, 1e6", [](OdState& s) { s.ground.nrms[2] = 1e6; }, "  Normalized",
       //        1         2         3         4         5
       //2345678901234567890123456789012345678901234567890123456789
       "  Normalized RMS                                 1000000.00"},
      {"normalized RMS, huge", [](OdState& s) { s.ground.nrms[2] = 1e300; }, "  Normalized",
       //        1         2         3         4         5
       //2345678901234567890123456789012345678901234567890123456789
       "  Normalized RMS                                 1.0000E300"},
      {"chi-square, fits", [](OdState& s) { s.chi2_total = 1e6; }, "0 Chi",
       //        1         2         3
       //23456789012345678901234567890123
       "0 Chi Squared:        1000000.000"},
      {"chi-square, just does not fit", [](OdState& s) { s.chi2_total = 123456789.1234; }, "0 Chi",
       //        1         2         3
       //23456789012345678901234567890123
       "0 Chi Squared:       123456789.12"},
      {"chi-square, a wild fit's", [](OdState& s) { s.chi2_total = 3.7484134e13; }, "0 Chi",
       //        1         2         3
       //23456789012345678901234567890123
       "0 Chi Squared:       3.7484134E13"},
      {"chi-square, huge", [](OdState& s) { s.chi2_total = 1e300; }, "0 Chi",
       //        1         2         3
       //23456789012345678901234567890123
       "0 Chi Squared:       1.000000E300"},
      {"radar normalized RMS, 1e6",
       [](OdState& s) {
         // Adds the radar block, since "  Normalized" would otherwise match the optical block's
         // line first.
         make_satellite_radar_fit();
         // Shown as "1000000.00" in the Delay column, while N/A and 0.987654 keep their places.
         s.nrms_delay = 1e6;
       },
       "  Normalized",
       //        1         2         3         4         5         6
       //2345678901234567890123456789012345678901234567890123456789012
       "  Normalized RMS             1000000.00      N/A      0.987654", false, "0 ----- Radar"},
      // The listing: the RA sigma keeps its value; the Dec sigma after it
      // stays apart from it.
      {"sigmas of thousands, pass 1",
       [](OdState& s) { s.ra_sig[0] = s.dec_sig[0] = 5000.0; }, "  C",
       //        1         2         3         4         5         6         7         8         9         0
       //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
       "  C20040315.10789  040608.08 +165504.6    123  1.2346  5.000     0.123    -0.250     1.500  5000. 5000",
       true},
      // 3600 arcsec each (a runaway fit's simulated sigmas): the Dec sigma
      // is the whole number, not 4.E3 (4000).
      {"sigmas of 3600, pass 1",
       [](OdState& s) { s.ra_sig[0] = s.dec_sig[0] = 3600.0; }, "  C",
       //        1         2         3         4         5         6         7         8         9         0
       //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
       "  C20040315.10789  040608.08 +165504.6    123  1.2346  5.000     0.123    -0.250     1.500  3600. 3600",
       true},
      {"Dec sigma of 9999.96, pass 1", [](OdState& s) { s.dec_sig[0] = 9999.96; }, "  C",
       //        1         2         3         4         5         6         7         8         9         0
       //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
       "  C20040315.10789  040608.08 +165504.6    123  1.2346  5.000     0.123    -0.250     1.500    0.5 1.E4",
       true},
      // A record's sigma of 12345: the RA sigma is the whole number, the
      // Dec sigma's four columns hold 12000 ("12E3"), not 10000 ("1.E4").
      {"sigmas of 12345, pass 1", [](OdState& s) { s.ra_sig[0] = s.dec_sig[0] = 12345.0; }, "  C",
       //        1         2         3         4         5         6         7         8         9         0
       //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
       "  C20040315.10789  040608.08 +165504.6    123  1.2346  5.000     0.123    -0.250     1.500  12345 12E3",
       true},
      // 99999 is 100000 both as "1.E5" and as "10E4": the form with the point stays.
      {"Dec sigma of 99999, pass 1", [](OdState& s) { s.dec_sig[0] = 99999.0; }, "  C",
       //        1         2         3         4         5         6         7         8         9         0
       //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
       "  C20040315.10789  040608.08 +165504.6    123  1.2346  5.000     0.123    -0.250     1.500    0.5 1.E5",
       true},
      {"sigmas of 1e6, pass 1", [](OdState& s) { s.ra_sig[0] = s.dec_sig[0] = 1e6; }, "  C",
       //        1         2         3         4         5         6         7         8         9         0
       //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
       "  C20040315.10789  040608.08 +165504.6    123  1.2346  5.000     0.123    -0.250     1.500  1.0E6 1.E6",
       true},
      {"huge RA sigma, pass 1", [](OdState& s) { s.ra_sig[0] = 1e300; }, "  C",
       //        1         2         3         4         5         6         7         8         9         0
       //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
       "  C20040315.10789  040608.08 +165504.6    123  1.2346  5.000     0.123    -0.250     1.500  1E300  0.5",
       true},
      {"sigmas of thousands, pass 2",
       [](OdState& s) {
         // Pass 2 drops the Delta and r columns, so the sigmas move left and the differences 0.010
         // and -0.020 follow them. The RA sigma 12345 fits whole; the Dec sigma 5000 fills its
         // four columns.
         s.change_flag = true;
         s.ra_sig[0] = 12345.0;
         s.dec_sig[0] = 5000.0;
       },
       "  C",
       //        1         2         3         4         5         6         7         8         9         0
       //2345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567
       "  C20040315.10789  040608.08 +165504.6    123     0.123    -0.250     1.500  12345 5000     0.010    -0.020",
       true},
      {"sigmas of 123456 and 15000, pass 2",
       [](OdState& s) {
         // 123456 cannot fit whole, so it prints as "1.2E5". The Dec sigma 15000 prints as "15E3"
         // in four columns.
         s.change_flag = true;
         s.ra_sig[0] = 123456.0;
         s.dec_sig[0] = 15000.0;
       },
       "  C",
       //        1         2         3         4         5         6         7         8         9         0
       //2345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567
       "  C20040315.10789  040608.08 +165504.6    123     0.123    -0.250     1.500  1.2E5 15E3     0.010    -0.020",
       true},
  };
  // Each case starts from a fresh copy of the SetUp fit, so changes from the previous case do not
  // carry over. SCOPED_TRACE adds the case name to any failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.set(od_state_rw());
    int status = -1;
    const auto got = c.listing ? listing(status) : summary(status);
    EXPECT_EQ(status, 0);
    auto from = got.begin();
    // An empty `after` means the search starts at the first line. If the named line is not found,
    // the search starts at the end and the assertion below fails.
    if (*c.after != '\0')
      from = std::find_if(got.begin(), got.end(), [&](const std::string& l) { return l.rfind(c.after, 0) == 0; });
    const auto line =
        std::find_if(from, got.end(), [&](const std::string& l) { return l.rfind(c.prefix, 0) == 0; });
    ASSERT_NE(line, got.end());
    EXPECT_EQ(*line, c.want);
  }
}

// The largest weighted residual is searched from the last observation to
// the first: on a tie the lower-numbered one is named.
TEST_F(OdReport, LargestWeightedResidualTiesGoToTheFirst) {
  // Each case sets only the third observation's rss and leaves everything else as SetUp made it,
  // so the cases can share one fit without being reset.
  struct Case {
    double rss3;
    const char* line;
  } cases[] = {
      {1.5, "  Maximum weighted residual                           1.500  at 2004-Mar-15.1"},
      {1.6, "  Maximum weighted residual                           1.600  at 2004-Apr-04.8"},
      {1.4, "  Maximum weighted residual                           1.500  at 2004-Mar-15.1"},
  };
  for (const auto& c : cases) {
    // With type 'C', the third observation counts as optical and competes with observation 1's
    // 1.5. The tie at 1.5 and the lower 1.4 both name Mar-15.1; only 1.6 names Apr-04.8.
    od_state_rw().obs_type[2] = 'C';
    od_state_rw().rss_res[2] = c.rss3;
    int status = -1;
    const auto got = summary(status);
    ASSERT_GE(got.size(), 11u);
    EXPECT_EQ(got[10], c.line) << c.rss3;
  }
}

// Pass 1 on standard output: heading, optical, radar and simulated lines.
// The deleted delay is listed unless the deleted ones are left out.
TEST_F(OdReport, ListingPassOne) {
  // The listing on standard output is three heading lines, the first starting with '1', then one
  // row per fit observation in fit order.
  int status = -1;
  const auto got = listing(status);
  EXPECT_EQ(status, 0);
  // The radar time comes from Julian date 2444557.4125. The day starts half a day later than the
  // Julian date, so the fraction is .4125 + .5 = .9125, on 1980-11-13. The simulated 2453100.25
  // becomes 2004-04-04 .75 in the same way.
  const std::vector<std::string> want = {
      //        1         2         3         4         5         6
      //23456789012345678901234567890123456789012345678901234567890123456
      "1                             Observations and Residuals  - Pass 1",
      //        1         2         3         4         5         6         7         8         9         0
      //2345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901
      "                       Observation        Obs                        O - C Residuals           Sigmas",
      //        1         2         3         4         5         6         7         8         9         0
      //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
      "      Date(UTC)       R.A.      Dec.      Code  Delta    r     R.A.cosD     Dec.     WRSS     R.A. Dec",
      //        1         2         3         4         5         6         7         8         9         0
      //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
      "  C20040315.10789  040608.08 +165504.6    123  1.2346  5.000     0.123    -0.250     1.500    0.5  0.5",
      //        1         2         3         4         5         6         7         8         9
      //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789
      " dR19801113.912500       1144100.0        251  0.5000  1.500   Delay     -12.500     2.250    2.000",
      //        1         2         3         4         5         6         7         8         9         0
      //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
      "  +200404 4.750000 simulated simulated    500  2.0000  2.250     0.500     1.000     0.750    1.0  1.0",
  };
  EXPECT_EQ(got, want);
  // With list_deleted false, only the deleted delay row goes; the heading and the other two rows
  // are unchanged.
  const auto kept = listing(status, false);
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[3], want[3]);
  EXPECT_EQ(kept[4], want[5]);
}

// Listing times: a store text of more than six decimals is rounded into the
// 15-character field, with the carry into the next date; the radar time is
// the date and day fraction of its UTC time, rounded the same way.
TEST_F(OdReport, ListingTimesAreRounded) {
  // Each case builds a one-observation fit, either from a stored record or as a simulated
  // observation, and checks only columns 2 to 18 of its row. Times are rounded to six decimals
  // with carry. For example, 20041231.9999997 becomes 20050101.000000, and 23:59:59.990 is
  // 86399.99/86400 = 0.99999988 of a day, which rounds to the next day.
  struct Case {
    const char* name;
    obs_test::Line rec;  // empty: a simulated observation at sim_jd
    const char* want;    // columns 2-18: flags and time
    double sim_jd = 0;   // UTC Julian date
  };
  // An optical record with the given time text placed from column 3.
  auto optical = [](const char* time) { return obs_test::optical_wide().at(3, time); };
  // A radar delay record with its time, station codes and delay value placed at fixed columns. The
  // time "215400.000" is 78840 s, i.e. 0.9125 of a day.
  auto radar = [](const char* time) {
    obs_test::Line l;
    l.at(1, " R").at(3, time).at(23, "251").at(26, "251").at(45, "2.0");
    l.at(52, "1144100.0").at(66, "C").at(68, "2380.0").at(116, "X");
    return l;
  };
  const Case cases[] = {
      {"optical, ten decimals", optical("20040319.3199999998"), " C20040319.320000"},
      {"optical, ten decimals rounded down", optical("20040315.1078912345"), " C20040315.107891"},
      {"optical, carry into the next year", optical("20041231.9999997"), " C20050101.000000"},
      {"optical, six decimals as written", optical("20040319.319999"), " C20040319.319999"},
      {"radar, ordinary", radar("19801113 215400.000"), " R19801113.912500"},
      {"radar, carry into the next day", radar("19801113 235959.990"), " R19801114.000000"},
      {"simulated", obs_test::Line(), " +200404 4.750000", 2453100.25},
      {"simulated, carry into the next month", obs_test::Line(), " +200405 1.000000", 2453126.4999999},
  };
  // Each case resets the base fixture and the fit state by hand instead of calling this fixture's
  // SetUp, which would read the two SetUp records.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    obs_test::ObsTest::SetUp();
    od_reset();
    // A Line left empty marks the simulated case; its time comes from sim_jd.
    const bool simulated = c.rec.str().empty();
    // The default time for the simulated case, as an offset from the reference date used below.
    // For a stored record, obs_get replaces it through time_utc.
    double t = c.sim_jd - 2450000.5;
    if (!simulated) {
      ASSERT_EQ(read_lines({c.rec.str()}), 0) << obs_message();
      ObsGet g;
      g.time_utc = &t;
      int st = -1;
      // Reads record 1's UTC time into t. A nonzero status would leave t unreliable, hence the
      // assertion.
      obs_get(1, st, 1, g);
      ASSERT_EQ(st, 0);
    }
    OdState& s = od_state_rw();
    s.jed_ref = 2450000.5;
    s.slot = 1;
    s.n_fit_obs = 1;
    s.obs_index = {simulated ? -1 : 1};
    // Column 2 of the record text holds the type letter ('C' or 'R'). Simulated rows take '+'.
    const char type = simulated ? '+' : c.rec.str()[1];
    s.optical = {type != 'R'};
    s.reject = {' '};
    s.obs_type = {type};
    s.obs_code = {type == 'R' ? "251" : "123"};
    s.time_ut = {t};
    s.rho = {1};
    s.x_obj = Matrix(1, 6);
    // Every residual and sigma is zero, because only the time field is compared.
    s.ra_res = s.dec_res = s.rss_res = s.ra_sig = s.dec_sig = s.ra_res_diff = s.dec_res_diff = {0};
    s.od_stat_flag = true;
    int status = -1;
    const auto got = listing(status);
    // Three heading lines plus the single row.
    ASSERT_EQ(got.size(), 4u);
    //        1
    //2345678901234567
    EXPECT_EQ(got[3].substr(1, 17), c.want) << got[3];
  }
}

// Pass 2 once residual differences exist; simulated observations keep the
// pass-1 layout.
TEST_F(OdReport, ListingPassTwo) {
  // Residual differences switch the heading to "Pass 2". The optical and radar rows lose Delta and
  // r and gain difference columns; the radar row shows only its RA difference (-3.500).
  od_state_rw().change_flag = true;
  int status = -1;
  const auto got = listing(status);
  EXPECT_EQ(status, 0);
  // The simulated row is byte for byte its pass-1 form, Delta and r included.
  const std::vector<std::string> want = {
      //        1         2         3         4         5         6         7
      //2345678901234567890123456789012345678901234567890123456789012345678901234567
      "1                 Observations, Residuals and Residual Differences  -  Pass 2",
      //        1         2         3         4         5         6         7         8         9         0
      //234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456
      "                       Observation        Obs         O - C Residuals           Sigmas    Res. Differences",
      //        1         2         3         4         5         6         7         8         9         0
      //2345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567
      "      Date(UTC)       R.A.      Dec.      Code  R.A.cosD     Dec.     WRSS     R.A. Dec  Predicted-2nd Pass",
      //        1         2         3         4         5         6         7         8         9         0
      //2345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567
      "  C20040315.10789  040608.08 +165504.6    123     0.123    -0.250     1.500    0.5  0.5     0.010    -0.020",
      //        1         2         3         4         5         6         7         8         9
      //234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567
      " dR19801113.912500       1144100.0        251   Delay     -12.500     2.250    2.000       -3.500",
      //        1         2         3         4         5         6         7         8         9         0
      //23456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012
      "  +200404 4.750000 simulated simulated    500  2.0000  2.250     0.500     1.000     0.750    1.0  1.0",
  };
  EXPECT_EQ(got, want);
}

// Another unit: no heading, no leading blank, pass-1 layouts; a WRSS too
// wide for F7.3 in the compact form; "d" left out on request.
TEST_F(OdReport, ListingOnAnotherUnit) {
  // A WRSS of 1234.5 is too wide for F7.3 and prints as "1234.50" in the same field.
  OdState& s = od_state_rw();
  s.change_flag = true;
  s.rss_res[0] = 1234.5;
  // A temporary file stands in for the listing unit. It stays owned here and is closed at the end.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Unit 61 must be connected before the call, or the printer refuses with status 2.
  ASSERT_TRUE(unit_connect(61, "listing", f));
  int status = -1;
  // Passes "abc" as the third argument and false for listing deleted rows, so the deleted delay
  // row is left out. Even with change_flag set, the rows keep the pass-1 layout and carry no
  // heading or leading control column.
  od_prt_res(61, status, "abc", false);
  // Disconnects before reading the file back.
  unit_disconnect(61);
  // Writing left the position at the end, so it is rewound before reading everything back one
  // character at a time.
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(char(c));
  std::fclose(f);
  EXPECT_EQ(status, 0);
  const std::vector<std::string> want = {
      //        1         2         3         4         5         6         7         8         9         0
      //2345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901
      " C20040315.10789  040608.08 +165504.6    123  1.2346  5.000     0.123    -0.250   1234.50    0.5  0.5",
      //        1         2         3         4         5         6         7         8         9         0
      //2345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901
      " +200404 4.750000 simulated simulated    500  2.0000  2.250     0.500     1.000     0.750    1.0  1.0",
  };
  EXPECT_EQ(split(text), want);
}

// Refusals: nothing written, the status and the message set.
TEST_F(OdReport, Refusals) {
  // Every refusal must write nothing, set the status and leave the message in od_msg. The cases
  // share one fit and each sets od_stat_flag itself; the third sets it true so that the
  // unconnected unit 77 is what triggers the refusal.
  struct Case {
    const char* name;
    bool sum;
    bool stat_flag;
    int unit;
    int status;
    const char* msg;
  } cases[] = {
      {"summary, stale statistics", true, false, 6, 1, "od_prt_sum error (1): od_mod statistics not current."},
      {"listing, stale statistics", false, false, 6, 1, "od_prt_res error (1): od_mod statistics not current."},
      {"listing, unit not connected", false, true, 77, 2, "od_prt_res error (2): unit 77 is not connected."},
  };
  for (const auto& c : cases) {
    od_state_rw().od_stat_flag = c.stat_flag;
    int status = -1;
    // Capture covers both printers, so any stray output fails the empty-string check.
    testing::internal::CaptureStdout();
    if (c.sum)
      od_prt_sum(status, "x", "y");
    else
      od_prt_res(c.unit, status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(std::string(od_msg()), c.msg) << c.name;
  }
}

// num_small_bodies without the names: status 2 after the lines before it.
TEST_F(OdReport, SmallBodiesCountWithoutNames) {
  // A count of 3 with no name list. The printer writes the first five lines, through the
  // small-body ephemeris line, then stops with status 2.
  int status = -1;
  const auto got = summary(status, nullptr, 3);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(od_msg(), "od_prt_sum error (2): num_small_bodies= 3, yet small_bodies not present.");
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[4], "  Small Body Ephemeris: SB-FILE");
}

// The perturber list: left out when the count is that of the small-body
// file; a long one breaks after a comma and goes on after 24 blanks.
TEST_F(OdReport, SmallBodyPerturberList) {
  // Needs the small-body file built by the data script; the test skips when it is absent.
  const std::string file = std::string(NV_DATA_DIR) + "/sbeph.zqh";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " not made (scripts/make-data.sh)";
  std::string id;
  double equinox = 0, start = 0, stop = 0;
  int n = 0;
  // Reads the file's body count into n, which the first summary below passes as its count.
  sbopen(file, id, equinox, start, stop, n);
  std::vector<std::string> names;
  // Name k is nineteen copies of the k-th letter from 'A', then '9' and three blanks. The printed
  // list shows each name without its trailing blanks.
  for (int k = 1; k <= n; ++k) names.push_back(std::string(19, 'A' + char(k - 1)) + "9   ");
  int status = -1;
  auto got = summary(status, &names, n);
  EXPECT_EQ(status, 0);
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(got[4], "  Small Body Ephemeris: SB-FILE");
  EXPECT_EQ(got[5], "  No. Observations:      2");

  // With a count of 6, the list is printed. After three names the line breaks at a comma. The next
  // line starts with the blank control column and 24 blanks, so the names start in column 26,
  // right under the first name after "  Small Body Perturbers: ".
  got = summary(status, &names, 6);
  EXPECT_EQ(status, 0);
  const std::string a(19, 'A'), b(19, 'B'), c(19, 'C'), d(19, 'D'), e(19, 'E'), f(19, 'F');
  const std::vector<std::string> want = {
      "  Small Body Perturbers: " + a + "9, " + b + "9, " + c + "9,",
      " " + std::string(24, ' ') + d + "9, " + e + "9, " + f + "9",
      "  No. Observations:      2",
  };
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(got.begin() + 5, got.begin() + 8), want);
  // Resets the ephemeris state that sbopen set up, so it does not reach later tests.
  ephemeris_reset();
}

}  // namespace
