// Tests of the field texts: angle texts against liberfa, numbers into
// fields, and every validation rule of a record with a one-line file.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dates.hpp"
#include "obs_test_support.hpp"
#include "textfmt.hpp"

using obs_test::Line;
using obs_test::ObsTest;

namespace {

// Tolerance in radians for every angle compared with liberfa; it is about one unit in the last
// place of an angle near 2 rad, so parser and reference must agree almost bit for bit.
constexpr double kRadTol = 1e-15;  // rad: one rounding of the arcsecond sum

// Each text is read by read_ra and compared with eraTf2a on the same hours, minutes and seconds;
// the resolution is one unit of the last digit given, in seconds of time, e.g. "1234.5" has tenths
// of a minute, so 0.1 min = 6 s.
TEST(ObsFields, ReadRaFormsAgainstLiberfa) {
  struct Case {
    const char* text;
    int h, m;
    double s;
    double resolution;  // seconds of time
  } cases[] = {
      {"123456.78", 12, 34, 56.78, 0.01},  // point in column 7: form one
      {"123456", 12, 34, 56.0, 1.0},       // no point, six characters: form one
      {"000000.00001", 0, 0, 0.00001, 1e-5},
      {"235959.99999", 23, 59, 59.99999, 1e-5},
      {"1234.5", 12, 34, 30.0, 6.0},       // point in column 5: form two, 34.5 minutes
      {"1234", 12, 34, 0.0, 60.0},         // four characters: form two
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double want = 0;
    // eraTf2a returns 0 when hours, minutes and seconds are within range; a nonzero return would
    // mean the table itself is wrong, so the case stops here.
    ASSERT_EQ(eraTf2a('+', c.h, c.m, c.s, &want), 0);
    // The -1 starting values show whether read_ra actually wrote the angle and the resolution.
    double ra = -1, res = -1;
    int status = 0;
    read_ra(c.text, ra, status, &res);
    EXPECT_EQ(status, 0) << obs_message();
    EXPECT_NEAR(ra, want, kRadTol) << "ra, rad";
    // Relative tolerance: 1e-15 of the resolution, so 1e-5 s and 60 s are both held to the same
    // number of significant digits.
    EXPECT_NEAR(res, c.resolution, 1e-15 * c.resolution) << "resolution, s";
  }
}

// Same check for declinations against eraAf2a, with the sign passed as a character; resolution is
// in arcseconds, e.g. "+1234.5" has tenths of an arcminute, so 6 arcsec.
TEST(ObsFields, ReadDecFormsAgainstLiberfa) {
  struct Case {
    const char* text;
    char sign;
    int d, m;
    double s;
    // Blank sign reads as '+', as the third case shows.
    double resolution;  // arcsec
  } cases[] = {
      {"-001530.5", '-', 0, 15, 30.5, 0.1},   // minus sign in column 1: form one
      {"+895959.999", '+', 89, 59, 59.999, 0.001},
      {" 123456", '+', 12, 34, 56.0, 1.0},    // blank sign, no point, seven characters
      {"+1234.5", '+', 12, 34, 30.0, 6.0},     // point in column 6: form two
      {"-1234", '-', 12, 34, 0.0, 60.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double want = 0;
    ASSERT_EQ(eraAf2a(c.sign, c.d, c.m, c.s, &want), 0);
    double dec = 0, res = -1;
    int status = 0;
    read_dec(c.text, dec, status, &res);
    EXPECT_EQ(status, 0) << obs_message();
    EXPECT_NEAR(dec, want, kRadTol) << "dec, rad";
    EXPECT_NEAR(res, c.resolution, 1e-15 * c.resolution) << "resolution, arcsec";
  }
}

// Malformed texts and the code each must give: 1 too long, 2 too short, 3 and 4 the first parts
// and the seconds in the six-digit form, 6 and 7 the same for the four-digit form, 9 a point in
// neither allowed column, 41 and 71 a bad sign in each form.
TEST(ObsFields, AngleTextFailures) {
  struct Case {
    bool dec;
    const char* text;
    int code;
  } cases[] = {
      {false, "1234567890123", 1}, {false, "12", 2},       {false, "12x456.78", 3},
      {false, "123456.7x", 4},     {false, "1x34.5", 6},   {false, "1234.x", 7},
      {false, "12.3456", 9},       {true, "-12345678.901", 1}, {true, "+123", 2},
      {true, "+1x3456.7", 3},      {true, "+123456.x", 4}, {true, "+1x34.5", 6},
      {true, "+1234.x", 7},        {true, "+12345", 9},    {true, "*001530.5", 41},
      {true, "*1234.5", 71},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // 123.0 is a marker: a failed read must not overwrite the output.
    double v = 123.0;
    int status = 0;
    if (c.dec)
      read_dec(c.text, v, status);
    else
      read_ra(c.text, v, status);
    EXPECT_EQ(status, c.code) << obs_message();
    EXPECT_EQ(v, 123.0) << "untouched on failure";
    const std::string prefix = std::string(c.dec ? "read_dec(" : "read_ra(") + std::to_string(c.code) + ")";
    // rfind(prefix, 0) == 0 is a starts-with test: the message opens with the routine name and the
    // code in parentheses.
    EXPECT_EQ(std::string(obs_message()).rfind(prefix, 0), 0u) << obs_message();
  }
}

// Angles outside their ranges are refused with the code of the part that
// holds the value, as malformed text is, with read status 2 ("number out of
// range"); the limits themselves still read.
TEST(ObsFields, AnglesOutOfRangeAreRefusedAsMalformed) {
  // A code of 0 marks a limit that must still read, e.g. RA "235959.99999" or declination
  // "+900000".
  struct Case {
    bool dec;
    const char* text;
    // The limits are 24 h and 60 min or s for RA and ±90° for declination; an exponent in the
    // seconds or minutes (e.g. "d8") gives a value far beyond 60 and is refused the same way.
    int code;  // 0: accepted
  } cases[] = {
      {false, "240000.00", 3},   {false, "250000", 3},      {false, "126000.0", 3},
      {false, "-10000.00", 3},   {false, "125960.0", 4},    {false, "1230-5.0", 4},
      {false, "2400.0", 6},      {false, "1260.0", 7},      {false, "235959.99999", 0},
      {false, "0000.0", 0},      {false, "2359.99", 0},
      // Seconds or minutes with an exponent (found by fuzzing): 8e8 s.
      {false, "040608.d8", 4},   {false, "0406.1d2", 7},    {true, "+165504.6d2", 4},
      {true, "+1655.0e1", 7},
      {true, "+952154.782", 3},  {true, "-910000", 3},      {true, "+896000.0", 3},
      {true, "+900100", 3},      {true, "+895960.0", 4},    {true, "+900000.1", 4},
      {true, "+9100.0", 6},      {true, "+8960.0", 7},      {true, "-9000.1", 7},
      {true, "+900000", 0},      {true, "-9000", 0},        {true, "+895959.999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double v = 123.0;
    int status = 0;
    if (c.dec)
      read_dec(c.text, v, status);
    else
      read_ra(c.text, v, status);
    EXPECT_EQ(status, c.code) << obs_message();
    // Accepted limits overwrite v, so only the status is checked for them.
    if (c.code == 0) continue;
    EXPECT_EQ(v, 123.0) << "untouched on failure";
    const std::string msg(obs_message());
    const std::string prefix =
        std::string(c.dec ? "read_dec(" : "read_ra(") + std::to_string(c.code) + "): iostat=2";
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    // The message quotes the whole text, so the refused value can be found in it.
    EXPECT_NE(msg.find(std::string("string '") + c.text + "'"), std::string::npos) << msg;
  }
}

TEST(ObsFields, AngleMessagesShowTheWholeText) {
  double v = 0;
  int status = 0;
  // The trailing blank is quoted but not counted: 14 characters give "13 > 12".
  read_ra("1234567890123 ", v, status);
  EXPECT_EQ(obs_message(), "read_ra(1): RA string '1234567890123 ' is too long:13 > 12");
  status = 0;
  // The sign check reports iostat=0 and runs straight into the sentence with no space; the
  // expected string keeps the spacing as written.
  read_dec("*001530.5   ", v, status);
  EXPECT_EQ(obs_message(),
            "read_dec(41): iostat=0DEC string '*001530.5   ' is improperly formatted:"
            "Expecting '+', ' ', or '-' in column one.");
  // A successful read leaves status and message alone.
  status = 7;
  // Status 7 comes in and stays 7: success never resets a status set earlier.
  read_ra("123456.78", v, status);
  EXPECT_EQ(status, 7);
}

TEST(ObsFields, NumbersIntoFields) {
  // wide has hp_flag set and narrow does not; the flag decides whether sigmas and residuals get
  // one more decimal in the same width.
  ObsOptical narrow, wide;
  wide.hp_flag = true;
  struct Case {
    const char* name;
    double v;
    bool sign;
    int width;
    const ObsOptical* opt;
    const char* want;
  } cases[] = {
      // ruler:                                      "1234567"
      {"angle sigma, wide", 0.5, false, 5, &wide, "0.500"},
      {"angle sigma, narrow", 0.5, false, 5, &narrow, "0.50 "},
      {"angle residual, wide", -1.23456, true, 7, &wide, "-1.2346"},
      {"angle residual, narrow", -1.23456, true, 7, &narrow, "-1.235 "},
      {"rss residual", 2.25, true, 6, nullptr, " 2.250"},
      {"magnitude sigma", 0.3, false, 3, nullptr, "0.3"},
      {"magnitude residual", -0.456, true, 5, nullptr, "-0.46"},
      {"radar residual rounds once", 0.00005, true, 7, nullptr, " 0.0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f;
    // With no options pointer (nullptr) the width alone sets the layout, as the rss, magnitude and
    // radar cases show.
    get_str(c.v, c.sign, f, c.width, c.opt);
    EXPECT_EQ(f, c.want);
  }
  // Too wide for F6.3: the significant digits that fit, never asterisks.
  std::string f;
  // 1234.5 with a sign does not fit F6.3; get_str must agree with fmtdp and keep exactly six
  // characters.
  get_str(1234.5, true, f, 6);
  EXPECT_EQ(f, fmtdp(1234.5, true, 6));
  EXPECT_EQ(f.size(), 6u);
  double back = 0;
  // Reading the field back with xtrdbl and a tolerance of 0.5 shows it still holds a number with
  // the integer part intact, whatever decimals were dropped.
  ASSERT_EQ(xtrdbl(f, 6, back), ReadStatus::ok) << f;
  EXPECT_NEAR(back, 1234.5, 0.5);
}

// One record line (and a location line for "S") read from a file: the
// validation rule that fails, or 0.
class ObsCheck : public ObsTest {};

// Each case starts from a valid optical or radar template, writes a bad text at a column, reads it
// as a one-line file and expects that rule's code and routine.
TEST_F(ObsCheck, EveryRuleWithAOneLineFile) {
  const Line opt = obs_test::optical_narrow();
  const Line rad = obs_test::radar_narrow();
  // A wide record whose texts are short enough to be standard precision.
  Line std_wide = obs_test::optical_wide();
  // Shorter time, RA and declination texts make the record standard precision while ra_sigma keeps
  // its fifth-column digit, which must give code 14.
  std_wide.at(3, "20040315.10789     ").at(67, "040608.08   ").at(79, "+165504.6   ");
  // Location line of a satellite observer: system, code, three coordinates,
  // the delay in columns 59-68, the name.
  const std::string sat_loc = Line().at(1, "c").at(3, "SKM").at(7, "500").at(11, "6378.137")
                                  .at(27, "0.0").at(43, "0.0").at(59, "0.0000000").at(70, "Sat")
                                  .str();
  struct Case {
    const char* name;
    Line line;
    int code;
    const char* routine;  // message prefix
    // Empty means a one-line file; only cases of type "S" add the location line.
    std::string second = "";  // location line for "S"
  };
  // Each lambda copies a template before writing, so every case changes one field of an otherwise
  // valid record.
  auto o = [&](int col, const char* text) { return Line(opt).at(col, text); };
  auto r = [&](int col, const char* text) { return Line(rad).at(col, text); };
  std::vector<Case> cases = {
      {"valid optical", opt, 0, "obs_ini"},
      {"valid radar", rad, 0, "obs_ini"},
      {"reject", o(1, "x"), 1, "obs_check"},
      {"rss_resid", o(26, "1.2.3"), 2, "obs_check"},
      {"radar time: ninth character", r(3, "198011130215400"), 3, "obs_check"},
      {"radar time: not a number", r(3, "19801113 21x400"), 3, "obs_check"},
      {"optical time: not a number", o(3, "2004x315.10789"), 4, "obs_check"},
      {"optical time without a point", o(3, "20040619      "), 4, "obs_check"},
      {"bounce_pt", r(62, "X"), 5, "obs_check"},
      {"observable", r(48, "11441x0.0"), 6, "obs_check"},
      {"delay not positive", r(48, "-1144100.0"), 7, "obs_check"},
      {"Doppler may be negative", Line(rad).at(2, "P").at(48, "-1144100.0"), 0, "obs_ini"},
      {"freq not positive", r(64, "0.0   "), 8, "obs_check"},
      {"sigma empty", r(41, "   "), 9, "obs_check"},
      {"sigma empty, ignored record", Line(rad).at(1, "#").at(41, "   "), 0, "obs_ini"},
      {"sigma not positive", r(41, "-2.0"), 10, "obs_check"},
      {"resid", r(33, "1..5"), 11, "obs_check"},
      {"frame", o(58, "X"), 12, "obs_check"},
      {"ERT delay", Line(opt).at(2, "S").at(19, "500"), 121, "obs_check",
       Line().at(1, sat_loc).at(59, "0.00x0000 ").str()},
      {"ERT delay valid", Line(opt).at(2, "S").at(19, "500"), 0, "obs_ini", sat_loc},
      {"ra_text form", o(59, "12.3456   "), 9, "read_ra"},
      {"dec_text sign", o(69, "*165504.6"), 41, "read_dec"},
      {"ra_sigma empty", o(47, "    "), 13, "obs_check"},
      {"ra_sigma empty, ignored record", Line(opt).at(1, "#").at(47, "    "), 0, "obs_ini"},
      {"ra_sigma not positive", o(47, "0.00"), 14, "obs_check"},
      {"ra_sigma fifth column, standard precision", std_wide, 14, "obs_check"},
      {"ra_sigma fifth column, high precision", obs_test::optical_wide(), 0, "obs_ini"},
      {"dec_sigma empty", o(52, "    "), 15, "obs_check"},
      {"dec_sigma not a number", o(52, "x.50"), 16, "obs_check"},
      {"dec_sigma fifth column", Line(std_wide).at(53, "0.50 ").at(59, "0.500"), 16, "obs_check"},
      {"ra_resid", o(33, "1-2"), 17, "obs_check"},
      {"dec_resid", o(40, "++1"), 18, "obs_check"},
      {"magnitude", o(80, " 18x5 V"), 19, "obs_check"},
      {"mag_reject", o(79, "x"), 20, "obs_check"},
      {"mag_sigma empty", o(87, "   "), 21, "obs_check"},
      {"mag_sigma empty, ignored magnitude", Line(opt).at(79, "#").at(87, "   "), 0, "obs_ini"},
      {"mag_sigma not positive", o(87, "0.0"), 22, "obs_check"},
      {"mag_resid", o(91, "x"), 23, "obs_check"},
      {"mag_reject without magnitude", Line(opt).at(80, "          ").at(79, "a"), 24, "obs_check"},
      {"mag_sigma without magnitude", Line(opt).at(80, "       "), 25, "obs_check"},
      {"mag_sigma_flag without magnitude", Line(opt).at(80, "          ").at(90, "f"), 26,
       "obs_check"},
      {"mag_resid without magnitude", Line(opt).at(80, "          ").at(91, "0.1"), 27, "obs_check"},
      {"discovery", o(103, "+"), 1, "obs_check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both resets run before every case so no record or observer code from an earlier case affects
    // the next read.
    obs_reset();
    obscode_reset();
    std::vector<std::string> lines{c.line.str()};
    if (!c.second.empty()) lines.push_back(c.second);
    const int status = read_lines(lines);
    EXPECT_EQ(status, c.code) << obs_message();
    const std::string msg(obs_message());
    const std::string prefix =
        std::string(c.routine) + (c.code == 0 ? ": No error." : "(" + std::to_string(c.code) + ")");
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    if (c.code != 0) {
      EXPECT_NE(msg.find(" Line 1 of file '" + path("in.obs") + "'."), std::string::npos) << msg;
      EXPECT_FALSE(obs_state().slot[0].ini);
      EXPECT_EQ(num_obs(1), 0);
    } else {
      EXPECT_EQ(num_obs(1), 1);
    }
  }
}

// Times and angles of a record outside their ranges are refused as a
// malformed field is: the field's code, read status 2, the text, the line
// and the file. Calendar limits, leap years included, still read.
TEST_F(ObsCheck, FieldsOutOfRangeAreRefusedAsMalformed) {
  // Calendar and clock limits: optical times are a date with a fraction of the day, radar times a
  // date and hhmmss; each bad part gives the field's code (4 optical, 3 radar).
  const Line opt = obs_test::optical_narrow();
  const Line rad = obs_test::radar_narrow();
  struct Case {
    const char* name;
    Line line;
    int code;  // 0: accepted
    const char* routine;
  };
  auto o = [&](int col, const char* text) { return Line(opt).at(col, text); };
  // Blanking 15 columns first keeps template characters from trailing a shorter time, e.g. writing
  // "20040132.5" over a 14-character time would leave its last four characters behind.
  auto ot = [&](const char* time) { return Line(opt).at(3, "               ").at(3, time); };
  // Radar times here are all 15 characters, so they cover the template time fully and need no
  // blanking.
  auto r = [&](const char* time) { return Line(rad).at(3, time); };
  // Leap rules are probed both ways: 2004 and 2000 have February 29, 2003 and 1900 do not.
  const std::vector<Case> cases = {
      {"optical day 32", ot("20040132.5"), 4, "obs_check"},
      {"optical day 00", ot("20040100.5"), 4, "obs_check"},
      {"optical day 0.5", ot("200401 0.5"), 4, "obs_check"},
      {"optical month 13", ot("20041315.5"), 4, "obs_check"},
      {"optical month 00", ot("20040015.5"), 4, "obs_check"},
      {"optical February 31", ot("20040231.1"), 4, "obs_check"},
      {"optical February 29 of 2003", ot("20030229.1"), 4, "obs_check"},
      {"optical February 29 of 1900", ot("19000229.1"), 4, "obs_check"},
      {"optical negative year", ot("-0010315.5"), 4, "obs_check"},
      {"optical day 4.0e5", ot("2004034.0e5"), 4, "obs_check"},
      {"optical day 31.99 of January", ot("20040131.99"), 0, "obs_ini"},
      {"optical February 29 of 2004", ot("20040229.1"), 0, "obs_ini"},
      {"optical February 29 of 2000", ot("20000229.9"), 0, "obs_ini"},
      {"optical day 1.0", ot("20040101.0"), 0, "obs_ini"},
      {"radar hour 24", r("19801113 245400"), 3, "obs_check"},
      {"radar minute 60", r("19801113 216000"), 3, "obs_check"},
      {"radar second 60", r("19801113 215460"), 3, "obs_check"},
      {"radar day 32", r("19801232 215400"), 3, "obs_check"},
      {"radar day 00", r("19801200 215400"), 3, "obs_check"},
      {"radar month 13", r("19801313 215400"), 3, "obs_check"},
      {"radar month 00", r("19800013 215400"), 3, "obs_check"},
      {"radar February 30", r("19800230 215400"), 3, "obs_check"},
      {"radar negative year", r("-0011113 215400"), 3, "obs_check"},
      {"radar last second of a leap year", r("19801231 235959"), 0, "obs_ini"},
      {"declination +95 degrees", o(69, "+952154.78"), 3, "read_dec"},
      {"declination seconds 60", o(69, "+165560.0"), 4, "read_dec"},
      {"right ascension 24h", o(59, "240608.08"), 3, "read_ra"},
      {"right ascension 25h", o(59, "250608.08"), 3, "read_ra"},
      {"right ascension minutes 60", o(59, "046008.08"), 3, "read_ra"},
      {"right ascension seconds 60", o(59, "040660.00"), 4, "read_ra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_reset();
    obscode_reset();
    const int status = read_lines({c.line.str()});
    EXPECT_EQ(status, c.code) << obs_message();
    const std::string msg(obs_message());
    // Accepted times are checked by status only.
    if (c.code == 0) continue;
    // The routine differs by field: times report from obs_check, angles from read_ra or read_dec.
    const std::string prefix = std::string(c.routine) + "(" + std::to_string(c.code) + "): iostat=2";
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    EXPECT_NE(msg.find(" Line 1 of file '" + path("in.obs") + "'."), std::string::npos) << msg;
    EXPECT_EQ(num_obs(1), 0);
  }
}

// Whole messages compared character for character, double spaces and missing spaces included, with
// the line and file appended.
TEST_F(ObsCheck, SentencesAsWritten) {
  struct Case {
    Line line;
    std::string sentence;
  } cases[] = {
      {Line(obs_test::optical_narrow()).at(1, "x"),
       "obs_check(1):  Illegal character for reject. Expecting one of 'ad D#', but found 'x'."},
      {Line(obs_test::optical_narrow()).at(26, "abc"),
       "obs_check(2): iostat=1 Illegal format on rss_resid. Expecting '(f 6.0)', but found "
       "'abc   '."},
      {Line(obs_test::radar_narrow()).at(64, "-1           "),
       "obs_check(8): iostat=0 Illegal format on freq. Expecting positive'(f13.0)', but found "
       "'-1           '."},
      {Line(obs_test::optical_wide()).at(3, "20040315.10789     ").at(67, "040608.08   ")
           .at(79, "+165504.6   "),
       "obs_check(14): Column 5 of ra_sigma must be blank for std. prec.  observation. ra_sigma "
       "= '0.500'."},
  };
  for (const auto& c : cases) {
    obs_reset();
    obscode_reset();
    // Any nonzero status will do here; the sentence carries the code.
    EXPECT_NE(read_lines({c.line.str()}), 0);
    EXPECT_EQ(obs_message(), c.sentence + " Line 1 of file '" + path("in.obs") + "'.");
  }
}

// The time stored for a record is compared with eraCal2jd plus the fraction of the day, e.g.
// 2004-03-15 is MJD 53079, so want = 3079.10789 days.
TEST_F(ObsCheck, TimeOfARecordAgainstLiberfa) {
  struct Case {
    const char* time;
    char type;
    int y, m, d;
    // Radar fractions come from hhmmss: 21:54 is 1314 min / 1440 = 0.9125 of a day.
    double fraction;  // of the day
  } cases[] = {
      {"20040315.10789", 'C', 2004, 3, 15, 0.10789},
      {"20040315.1078912345", 'C', 2004, 3, 15, 0.1078912345},
      {"19801113 215400", 'R', 1980, 11, 13, (21 * 60 + 54) / 1440.0},
      {"19801113 215400.125", 'R', 1980, 11, 13, ((21 * 60 + 54) * 60 + 0.125) / 86400.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    obs_reset();
    obscode_reset();
    Line l = c.type == 'R' ? obs_test::radar_narrow() : obs_test::optical_narrow();
    // The 15 columns are blanked before the time is written, as in the range cases.
    l.at(3, std::string(15, ' ')).at(3, c.time);
    // Times longer than 15 characters do not fit the narrow layout; the optical one goes into the
    // wide template.
    if (std::string(c.time).size() > 15 && c.type == 'C') l = obs_test::optical_wide().at(3, c.time);
    // The radar record is built field by field, since it is not a copy of the narrow radar
    // template.
    if (std::string(c.time).size() > 15 && c.type == 'R') {
      // The long radar time needs the wide layout.
      l = Line().at(1, " R").at(3, c.time).at(23, "251").at(26, "251").at(45, "2.0");
      l.at(52, "1144100.0").at(66, "C").at(68, "2380.0").at(116, "X");
    }
    ASSERT_EQ(read_lines({l.str()}), 0) << obs_message();
    double d1 = 0, d2 = 0;
    ASSERT_EQ(eraCal2jd(c.y, c.m, c.d, &d1, &d2), 0);
    // eraCal2jd splits the date into 2400000.5 and the MJD; subtracting 2450000.5 gives days from
    // MJD 50000.
    const double want = (d1 - 2450000.5) + d2 + c.fraction;  // days from the epoch given to obs_ini
    double t = 0;
    int status = 0;
    // Observation 1 is the only one read; time_utc names the one value requested, and 1e-9 days is
    // under 0.1 ms.
    obs_get(1, status, {.time_utc = &t});
    EXPECT_NEAR(t, want, 1e-9) << "days";
  }
}

}  // namespace
