// Tests of the converter from 80-column astrometry and of reading what it
// writes: hand-made lines, then every real file beside the project.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "obs_test_support.hpp"

using obs_test::Line;
using obs_test::ObsTest;

namespace {

constexpr double kJedRef = 2450000.5;
const std::string kTool = std::string(NV_BIN_DIR) + "/obs80_to_obs";

// An 80-column optical line (made up for the tests).
Line obs80(char type, const char* date, const char* ra, const char* dec, const char* code) {
  Line l(80);
  l.at(1, "     K99Z99Z").at(15, std::string(1, type)).at(16, date).at(33, ra).at(45, dec);
  l.at(78, code);
  return l;
}

// Independent values of an 80-column line: days from kJedRef, radians.
struct Truth {
  double t, ra, dec;
};
Truth truth_of(const std::string& l) {
  const int y = std::stoi(l.substr(15, 4)), m = std::stoi(l.substr(20, 2));
  const double day = std::stod(l.substr(23, 9));
  double d1 = 0, d2 = 0;
  eraCal2jd(y, m, int(day), &d1, &d2);
  Truth tr{};
  tr.t = (d1 - kJedRef) + d2 + (day - int(day));
  const std::string ra = l.substr(32, 12), dec = l.substr(44, 12);
  // "HH MM SS.ddd" (or "HH MM.mmm") and "sDD MM SS.dd".
  auto parts = [](const std::string& t, int first) {
    std::vector<double> v;
    std::size_t p = std::size_t(first);
    while (p < t.size()) {
      while (p < t.size() && t[p] == ' ') ++p;
      if (p >= t.size()) break;
      std::size_t q = p;
      while (q < t.size() && t[q] != ' ') ++q;
      v.push_back(std::stod(t.substr(p, q - p)));
      p = q;
    }
    while (v.size() < 3) v.push_back(0);
    return v;
  };
  const auto r = parts(ra, 0), d = parts(dec, 1);
  eraTf2a('+', int(r[0]), int(r[1]), r[2] + 60.0 * (r[1] - int(r[1])), &tr.ra);
  eraAf2a(dec[0], int(d[0]), int(d[1]), d[2] + 60.0 * (d[1] - int(d[1])), &tr.dec);
  return tr;
}

// The ranges a refused sigma is given with.
constexpr const char* kAngleRange = ": expecting a sigma from 0.001 to 9999 arcsec\n";
constexpr const char* kMagRange = ": expecting a sigma from 0.01 to 999 mag\n";

class Obs80 : public ObsTest {
 protected:
  testsupport::ChildResult convert(const std::string& in, const std::string& out,
                                   std::vector<std::string> opts = {"--sigma=0.5",
                                                                    "--mag-sigma=0.3"}) {
    opts.push_back(in);
    opts.push_back(out);
    return testsupport::run_program(kTool, opts);
  }
  // in.obs80: one optical record with a magnitude, for the sigma flags.
  void write_one_record() {
    const std::string line = Line(obs80('C', "2004 03 15.10789 ", "04 06 08.08 ", "+16 55 04.6 ", "123"))
                                 .at(66, "18.5 ").at(71, "V").raw();
    obs_test::write_file(path("in.obs80"), line + "\n");
  }
  // The options of a run with one sigma flag given: the others keep 0.5 and 0.3.
  static std::vector<std::string> sigma_options(const std::string& flag) {
    std::vector<std::string> opts{"--sigma=0.5", "--mag-sigma=0.3"};
    if (flag.rfind("--sigma=", 0) == 0) {
      opts[0] = flag;
    } else if (flag.rfind("--mag-sigma=", 0) == 0) {
      opts[1] = flag;
    } else {
      opts.push_back(flag);
    }
    return opts;
  }
  // A refused flag: status 1, err on standard error and nothing on standard
  // output; no output made, and an older one unchanged.
  void expect_refused(const std::vector<std::string>& opts, const std::string& err) {
    std::filesystem::remove(path("out.obs"));
    const auto r = convert(path("in.obs80"), path("out.obs"), opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(path("out.obs")));
    obs_test::write_file(path("old.obs"), "older output\n");
    EXPECT_EQ(convert(path("in.obs80"), path("old.obs"), opts).status, 1);
    EXPECT_EQ(obs_test::slurp(path("old.obs")), "older output\n");
  }
};

TEST_F(Obs80, HandMadeLines) {
  const Line c = Line(obs80('C', "2004 03 15.10789 ", "04 06 08.08 ", "+16 55 04.6 ", "123"))
                     .at(13, "*").at(66, "18.5 ").at(71, "V");
  const Line x = obs80('X', "2004 03 14.5     ", "04 06 00.00 ", "+16 50 00.0 ", "123");
  const Line v = obs80('V', "2004 03 16.0     ", "04 07.5     ", "-01 02 03   ", "247");
  const Line v2 = Line(80).at(15, "v").at(16, "2004 03 16.0").at(35, " 10.50000").at(46, "-20.25000")
                      .at(57, " 1200").at(78, "247");
  const Line r = Line(80).at(15, "R").at(16, "1980 11 13.9").at(78, "251");
  obs_test::write_file(path("in.obs80"), c.raw() + "\n" + x.raw() + "\n" + r.raw() + "\n" +
                                             v.raw() + "\r\n" + v2.raw() + "\n\n");
  const auto res = convert(path("in.obs80"), path("out.obs"));
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, "3 observations written to " + path("out.obs") + ", 1 radar lines dropped\n");
  int status = -1;
  obs_ini(path("out.obs"), status, 1, kJedRef);
  ASSERT_EQ(status, 0) << obs_message();
  ASSERT_EQ(num_obs(1), 3);
  const auto& obs = obs_state().slot[0].obs;
  // Latest first: V (day 16), C (15), X (14).
  const ObsFields& fv = obs[0]->f;
  const ObsFields& fc = obs[1]->f;
  const ObsFields& fx = obs[2]->f;
  EXPECT_EQ(fc.obs_type, 'C');
  EXPECT_EQ(fc.opt.frame, 'J');
  EXPECT_EQ(fc.opt.ra_sigma.view(), "0.50 ");
  EXPECT_EQ(fc.opt.magnitude.view(), " 18.5 V");
  EXPECT_EQ(fc.opt.mag_sigma.view(), "0.3");
  EXPECT_EQ(fc.opt.discovery, '*');
  EXPECT_EQ(fc.field_m.view(), "     K99Z99Z");
  EXPECT_EQ(fx.reject, 'd') << "deleted at the source";
  EXPECT_TRUE(fx.opt.magnitude.blank());
  ASSERT_TRUE(obs[0]->observatory);
  EXPECT_EQ(obs[0]->observatory->system, "ROV");
  EXPECT_EQ(fv.obs_code.view(), "247");
  for (std::size_t i = 0; i < 3; ++i) {
    const Line& src = i == 0 ? v : (i == 1 ? c : x);
    const Truth tr = truth_of(src.raw());
    double t = 0, ra = 0, dec = 0;
    obs_get(int(i + 1), status, 1, {.time_utc = &t, .ra = &ra, .dec = &dec});
    ASSERT_EQ(status, 0) << obs_message();
    EXPECT_NEAR(t, tr.t, 1e-9) << "days";
    EXPECT_NEAR(ra, tr.ra, 1e-14) << "rad";
    EXPECT_NEAR(dec, tr.dec, 1e-14) << "rad";
  }
}

TEST_F(Obs80, RefusesWhatItCannotConvert) {
  const std::string good = obs80('C', "2004 03 15.10789 ", "04 06 08.08 ", "+16 55 04.6 ", "123").raw();
  const std::string sat = obs80('S', "2004 03 15.10789 ", "04 06 08.08 ", "+16 55 04.6 ", "C51").raw();
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> opts;
  } cases[] = {
      {"no sigma", good, {"--mag-sigma=0.3"}},
      {"sigma not positive", good, {"--sigma=0", "--mag-sigma=0.3"}},
      {"unknown option", good, {"--sigma=1", "--mag-sigma=0.3", "--frame=B"}},
      {"satellite without its second line", sat, {"--sigma=1", "--mag-sigma=0.3"}},
      {"second line alone", Line(80).at(15, "s").raw(), {"--sigma=1", "--mag-sigma=0.3"}},
      {"date without decimals", obs80('C', "2004 03 15       ", "04 06 08.08 ", "+16 55 04.6 ", "123").raw(),
       {"--sigma=1", "--mag-sigma=0.3"}},
      {"only radar", Line(80).at(15, "R").raw(), {"--sigma=1", "--mag-sigma=0.3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_test::write_file(path("bad.obs80"), c.text + "\n");
    const auto r = convert(path("bad.obs80"), path("bad.obs"), c.opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("obs80_to_obs: ", 0), 0u) << r.err;
  }
  const auto r = convert(path("absent.obs80"), path("x.obs"));
  EXPECT_EQ(r.status, 1);
  // A folder opens but cannot be read: the system's reason is given.
  std::filesystem::create_directory(path("folder.obs80"));
  const auto f = convert(path("folder.obs80"), path("x.obs"));
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.err, "obs80_to_obs: cannot open '" + path("folder.obs80") + "': Is a directory\n");
}

// Every sigma written reads back, through the observation file's reader, as
// the value given to the last decimal its columns hold: 2500 was written
// "3.E3" (weighed as 3000), 12345 "1.E4", and 0.003 "0.00", on which the
// fit aborted. A sigma the columns cannot hold is refused before anything
// is written: status 1, the flag, the value and the range on standard
// error, no output made and an older one unchanged.
TEST_F(Obs80, SigmasReadBackAsGiven) {
  write_one_record();
  struct Case {
    const char* flag;  // --sigma= sets both angles' sigmas
    const char* value;
    const char* text;  // the record's columns; nullptr: refused with this range
    const char* range;
  } cases[] = {
      {"--sigma=", "0.001", ".001", nullptr},
      {"--sigma=", "0.003", ".003", nullptr},
      {"--sigma=", "0.004", ".004", nullptr},
      {"--sigma=", "0.005", ".005", nullptr},
      {"--sigma=", "0.0014", ".001", nullptr},  // rounded to the three decimals held
      {"--sigma=", "0.123", ".123", nullptr},
      {"--sigma=", "0.5", "0.50", nullptr},     // as written so far
      {"--sigma=", "1", "1.00", nullptr},
      {"--sigma=", "1.234", "1.23", nullptr},
      {"--sigma=", "12.34", "12.3", nullptr},
      {"--sigma=", "123.4", "123.", nullptr},
      {"--sigma=", "1e3", "1000", nullptr},
      {"--sigma=", "9999", "9999", nullptr},
      {"--dec-sigma=", "2500", "2500", nullptr},
      {"--dec-sigma=", "3600", "3600", nullptr},
      {"--dec-sigma=", "0.003", ".003", nullptr},
      {"--mag-sigma=", "0.01", ".01", nullptr},
      {"--mag-sigma=", "0.05", ".05", nullptr},
      {"--mag-sigma=", "0.3", "0.3", nullptr},
      {"--mag-sigma=", "12.4", "12.", nullptr},
      {"--mag-sigma=", "999", "999", nullptr},
      {"--sigma=", "0.0009", nullptr, kAngleRange},
      {"--sigma=", "0.0004", nullptr, kAngleRange},
      {"--sigma=", "0", nullptr, kAngleRange},
      {"--sigma=", "-1", nullptr, kAngleRange},
      {"--sigma=", "9999.5", nullptr, kAngleRange},
      {"--sigma=", "12345", nullptr, kAngleRange},
      {"--sigma=", "abc", nullptr, kAngleRange},
      {"--sigma=", "", nullptr, kAngleRange},
      {"--dec-sigma=", "10000", nullptr, kAngleRange},
      {"--dec-sigma=", "0.0001", nullptr, kAngleRange},
      {"--mag-sigma=", "0.005", nullptr, kMagRange},
      {"--mag-sigma=", "1000", nullptr, kMagRange},
  };
  for (const auto& c : cases) {
    const std::string name = c.flag, flag = name + c.value;
    const bool angles = name == "--sigma=", magnitude = name == "--mag-sigma=";
    SCOPED_TRACE(flag);
    const std::vector<std::string> opts = sigma_options(flag);
    if (c.text == nullptr) {
      expect_refused(opts, "obs80_to_obs: " + flag + c.range);
      continue;
    }
    std::filesystem::remove(path("out.obs"));
    const auto r = convert(path("in.obs80"), path("out.obs"), opts);
    EXPECT_EQ(r.status, 0) << r.err;
    obs_reset();
    int status = -1;
    obs_ini(path("out.obs"), status, 1, kJedRef);
    if (status != 0) {
      ADD_FAILURE() << obs_message();
      continue;
    }
    double ra = 0, dec = 0, mag = 0;
    ObsText<5> ra_text, dec_text;
    ObsText<3> mag_text;
    obs_get(1, status, 1,
            {.ra_sigma = &ra, .ra_sigma_text = &ra_text, .dec_sigma = &dec, .dec_sigma_text = &dec_text,
             .mag_sigma = &mag, .mag_sigma_text = &mag_text});
    ASSERT_EQ(status, 0) << obs_message();
    const std::string text = c.text;
    const double got = magnitude ? mag : (angles ? ra : dec);
    EXPECT_EQ(magnitude ? mag_text.trimmed() : (angles ? ra_text.trimmed() : dec_text.trimmed()), text);
    // The value given, to the decimals its text holds.
    const std::size_t point = text.find('.');
    const int decimals = point == std::string::npos ? 0 : int(text.size() - point - 1);
    EXPECT_LE(std::fabs(got - std::stod(c.value)), 0.5 * std::pow(10.0, -decimals) * (1 + 1e-12))
        << "read back " << got;
    EXPECT_EQ(got, std::stod(text)) << "read back";
    // The other sigmas keep theirs.
    EXPECT_EQ(dec, angles ? ra : (magnitude ? 0.5 : dec));
    EXPECT_EQ(ra, angles ? ra : 0.5);
    EXPECT_EQ(mag, magnitude ? mag : 0.3);
  }
}

// A sigma flag takes one number as written. The field reader behind it
// dropped blanks, so "1 0" was written as 10 and "0. 5" as 0.50 with exit
// status 0. A value that is not one number is refused like one out of range
// (status 1, the flag, the value and the range; no output made, an older one
// unchanged); blanks around one number are let pass. Every accepted
// spelling writes the very file its plain spelling writes.
TEST_F(Obs80, SigmaFlagTakesOneNumber) {
  write_one_record();
  struct Case {
    const char* flag;
    const char* value;
    const char* plain;  // the spelling whose file it writes; nullptr: refused with this range
    const char* range;
  } cases[] = {
      {"--sigma=", "1 0", nullptr, kAngleRange},
      {"--sigma=", "2 5 0 0", nullptr, kAngleRange},
      {"--sigma=", "0. 5", nullptr, kAngleRange},
      {"--sigma=", "1e 3", nullptr, kAngleRange},
      {"--sigma=", "1 e3", nullptr, kAngleRange},
      {"--sigma=", "1e- 1", nullptr, kAngleRange},
      {"--sigma=", "- 1", nullptr, kAngleRange},
      {"--sigma=", "+ 1", nullptr, kAngleRange},
      {"--sigma=", " 1 0 ", nullptr, kAngleRange},
      {"--dec-sigma=", "0 .5", nullptr, kAngleRange},
      {"--mag-sigma=", "1 0", nullptr, kMagRange},
      {"--mag-sigma=", "0. 3", nullptr, kMagRange},
      // Neighbours: a comma, extra letters, a tab, nothing.
      {"--sigma=", "1,", nullptr, kAngleRange},
      {"--sigma=", "1,0", nullptr, kAngleRange},
      {"--sigma=", "1x", nullptr, kAngleRange},
      {"--sigma=", "1e", nullptr, kAngleRange},
      {"--sigma=", "1\t", nullptr, kAngleRange},
      {"--sigma=", "   ", nullptr, kAngleRange},
      {"--mag-sigma=", "", nullptr, kMagRange},
      // One number, however written.
      {"--sigma=", "1.0", "1", nullptr},
      {"--sigma=", "+1", "1", nullptr},
      {"--sigma=", " 1", "1", nullptr},
      {"--sigma=", "1 ", "1", nullptr},
      {"--sigma=", "0.003", ".003", nullptr},
      {"--sigma=", "3e-3", ".003", nullptr},
      {"--sigma=", "2500", "2500", nullptr},
      {"--sigma=", "2.5e3", "2500", nullptr},
      {"--sigma=", "1e3", "1000", nullptr},
      {"--sigma=", "1E+3", "1000", nullptr},
      {"--sigma=", "1d3", "1000", nullptr},
      {"--dec-sigma=", "  2500  ", "2500", nullptr},
      {"--mag-sigma=", "0.50", ".5", nullptr},
      {"--mag-sigma=", "5e-1", ".5", nullptr},
  };
  for (const auto& c : cases) {
    const std::string flag = std::string(c.flag) + c.value;
    SCOPED_TRACE("'" + flag + "'");
    if (c.plain == nullptr) {
      // A tab is shown as \x09 in the message.
      std::string shown = flag;
      if (const auto tab = shown.find('\t'); tab != std::string::npos) shown.replace(tab, 1, "\\x09");
      expect_refused(sigma_options(flag), "obs80_to_obs: " + shown + c.range);
      continue;
    }
    std::filesystem::remove(path("out.obs"));
    std::filesystem::remove(path("plain.obs"));
    const auto p = convert(path("in.obs80"), path("plain.obs"), sigma_options(std::string(c.flag) + c.plain));
    ASSERT_EQ(p.status, 0) << p.err;
    const auto r = convert(path("in.obs80"), path("out.obs"), sigma_options(flag));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(obs_test::slurp(path("out.obs")), obs_test::slurp(path("plain.obs")));
  }
}

// Dates and angles that do not exist are refused as malformed ones are:
// exit status 1, the file, the line, the field and its text.
TEST_F(Obs80, RefusesImpossibleDatesAndAngles) {
  struct Case {
    const char* name;
    const char* date;
    const char* ra;
    const char* dec;
    const char* quoted;  // in the message; nullptr: the line converts
  } cases[] = {
      {"day 32", "2004 01 32.5     ", "04 06 08.08 ", "+16 55 04.6 ", "date '2004 01 32.5"},
      {"day 00", "2004 01 00.5     ", "04 06 08.08 ", "+16 55 04.6 ", "date '2004 01 00.5"},
      {"month 13", "2004 13 15.5     ", "04 06 08.08 ", "+16 55 04.6 ", "date '2004 13 15.5"},
      {"month 00", "2004 00 15.5     ", "04 06 08.08 ", "+16 55 04.6 ", "date '2004 00 15.5"},
      {"February 31", "2004 02 31.5     ", "04 06 08.08 ", "+16 55 04.6 ", "date '2004 02 31.5"},
      {"February 29 of 2003", "2003 02 29.5     ", "04 06 08.08 ", "+16 55 04.6 ", "date '2003 02 29.5"},
      {"negative year", "-004 02 15.5     ", "04 06 08.08 ", "+16 55 04.6 ", "date '-004 02 15.5"},
      {"day with letters", "2004 02 1a.5     ", "04 06 08.08 ", "+16 55 04.6 ", "date '2004 02 1a.5"},
      {"day nan", "2004 02 nan.     ", "04 06 08.08 ", "+16 55 04.6 ", "date '2004 02 nan."},
      {"day 4e5", "2004 02 4.e5     ", "04 06 08.08 ", "+16 55 04.6 ", "date '2004 02 4.e5"},
      {"right ascension 24h", "2004 03 15.5     ", "24 06 08.08 ", "+16 55 04.6 ",
       "right ascension '24 06 08.08 '"},
      {"right ascension 25h", "2004 03 15.5     ", "25 06 08.08 ", "+16 55 04.6 ",
       "right ascension '25 06 08.08 '"},
      {"right ascension minutes 60", "2004 03 15.5     ", "04 60 08.08 ", "+16 55 04.6 ",
       "right ascension '04 60 08.08 '"},
      {"right ascension seconds 60", "2004 03 15.5     ", "04 06 60.00 ", "+16 55 04.6 ",
       "right ascension '04 06 60.00 '"},
      {"declination +95", "2004 03 15.5     ", "04 06 08.08 ", "+95 55 04.6 ",
       "declination '+95 55 04.6 '"},
      {"declination 90 and a second", "2004 03 15.5     ", "04 06 08.08 ", "-90 00 01   ",
       "declination '-90 00 01   '"},
      {"declination minutes 60", "2004 03 15.5     ", "04 06 08.08 ", "+16 60.0    ",
       "declination '+16 60.0    '"},
      {"declination seconds 60", "2004 03 15.5     ", "04 06 08.08 ", "+16 55 60.0 ",
       "declination '+16 55 60.0 '"},
      {"the limits", "2004 02 29.99999 ", "23 59 59.999", "-90 00 00.0 ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_test::write_file(path("bad.obs80"), obs80('C', c.date, c.ra, c.dec, "123").raw() + "\n");
    const auto r = convert(path("bad.obs80"), path("bad.obs"));
    if (c.quoted == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("obs80_to_obs: " + path("bad.obs80") + " line 1: " + c.quoted, 0), 0u)
        << r.err;
  }
}

// Magnitudes and second-line coordinates that the observation file's reader
// would refuse, or that give no place on the Earth, sign columns holding
// anything but a sign or a blank, control characters in fields copied as
// text, and lines cut before their observatory code or with a blank in it
// are refused here: exit status 1, the file, the line, the field and its
// text.
TEST_F(Obs80, RefusesImpossibleMagnitudesAndLocations) {
  const std::string optical = obs80('C', "2004 03 15.10789 ", "04 06 08.08 ", "+16 55 04.6 ", "568").raw();
  const std::string sat = obs80('S', "2004 03 14.0     ", "04 06 09.1  ", "-06 10 00.2 ", "250").raw();
  const std::string rov = obs80('V', "2004 03 18.25    ", "04 07 01.2  ", "+16 50 12.0 ", "247").raw();
  const auto s2 = [](const char* c1, const char* c2, const char* c3) {
    return Line(80).at(15, "s").at(16, "2004 03 14.0").at(33, "1").at(35, c1).at(47, c2).at(59, c3)
        .at(78, "250").raw();
  };
  const auto with_byte = [](std::string l, int col, char c) {
    l[std::size_t(col - 1)] = c;
    return l;
  };
  const auto v2 = [](const char* lon, const char* lat, const char* height) {
    return Line(80).at(15, "v").at(16, "2004 03 18.25").at(35, lon).at(46, lat).at(57, height)
        .at(78, "247").raw();
  };
  struct Case {
    const char* name;
    std::string text;
    const char* quoted;  // after "line N: "; nullptr: the lines convert
    int line;
  } cases[] = {
      {"magnitude with a letter",
       Line(obs80('C', "2004 03 15.10789 ", "04 06 08.08 ", "+16 55 04.6 ", "568")).at(66, "18.X ").at(71, "V").raw(),
       "magnitude '18.X ' is not a number", 1},
      {"magnitude nan",
       Line(obs80('C', "2004 03 15.10789 ", "04 06 08.08 ", "+16 55 04.6 ", "568")).at(66, " nan ").raw(),
       "magnitude ' nan ' is not a number", 1},
      {"satellite coordinate 1 with a letter", sat + "\n" + s2("- 64x0.4555", "+ 2183.2275", "+  914.7962"),
       "satellite coordinate 1 '- 64x0.4555' is not a number", 2},
      {"satellite coordinate 3 inf", sat + "\n" + s2("- 6490.4555", "+ 2183.2275", "+inf       "),
       "satellite coordinate 3 '+inf       ' is not a number", 2},
      {"satellite in km", sat + "\n" + s2("- 6490.4555", "+ 2183.2275", "+  914.7962"), nullptr, 0},
      {"satellite signs blank", sat + "\n" + s2("  6490.4555", "  2183.2275", "   914.7962"), nullptr, 0},
      // A digit in a sign column was read into the number: +96490.4555.
      {"satellite x sign 9", sat + "\n" + s2("9 6490.4555", "+ 2183.2275", "+  914.7962"),
       "satellite coordinate 1 '9 6490.4555': sign column 35 holds '9', expecting '+', '-' or blank", 2},
      {"satellite y sign 0", sat + "\n" + s2("- 6490.4555", "0 2183.2275", "+  914.7962"),
       "satellite coordinate 2 '0 2183.2275': sign column 47 holds '0', expecting '+', '-' or blank", 2},
      {"satellite z sign 1", sat + "\n" + s2("- 6490.4555", "+ 2183.2275", "1  914.7962"),
       "satellite coordinate 3 '1  914.7962': sign column 59 holds '1', expecting '+', '-' or blank", 2},
      // Lines cut before their observatory code (columns 78-80).
      {"line cut at 60 columns", optical.substr(0, 60),
       "observatory code '' (columns 78-80): the line ends at column 60", 1},
      {"line cut at 79 columns", optical.substr(0, 79) + "\r",
       "observatory code '56' (columns 78-80): the line ends at column 79", 1},
      {"second line cut at 60 columns",
       sat + "\n" + s2("- 6490.4555", "+ 2183.2275", "+  914.7962").substr(0, 60),
       "observatory code '' (columns 78-80): the line ends at column 60", 2},
      {"roving latitude 247", rov + "\n" + v2("10.5000000", "+247.00000", " 1200"),
       "roving latitude '+247.00000' is outside [-90, 90] degrees", 2},
      {"roving latitude below -90", rov + "\n" + v2("10.5000000", "-90.000001", " 1200"),
       "roving latitude '-90.000001' is outside [-90, 90] degrees", 2},
      {"roving longitude with a letter", rov + "\n" + v2("10.5x00000", "+20.000000", " 1200"),
       "roving longitude '10.5x00000' is not a number", 2},
      {"roving height with a letter", rov + "\n" + v2("10.5000000", "+20.000000", "12o0 "),
       "roving height '12o0 ' is not a number", 2},
      {"roving at the pole", rov + "\n" + v2("10.5000000", "-90.000000", " 1200"), nullptr, 0},
      // A digit in the latitude's sign column was read into the number: 5 9.8 as +59.8.
      {"roving latitude sign 5", rov + "\n" + v2("10.5000000", "5 9.826100", " 1200"),
       "roving latitude '5 9.826100': sign column 46 holds '5', expecting '+', '-' or blank", 2},
      {"roving latitude sign blank", rov + "\n" + v2("10.5000000", " 59.82610", " 1200"), nullptr, 0},
      // A NUL in a field copied as text ended the written record there; a
      // tab or a blank in the code left a code that is none.
      {"NUL in the designation", with_byte(optical, 5, '\0'),
       "designation '    \\x00K99Z99Z' (columns 1-12): column 5 holds the control character 0x00", 1},
      {"NUL in note 1", with_byte(optical, 14, '\0'), "note 1 '\\x00' (column 14) holds the control character 0x00",
       1},
      {"NUL in note 2", with_byte(optical, 15, '\0'), "note 2 '\\x00' (column 15) holds the control character 0x00",
       1},
      {"NUL as the catalogue code", with_byte(optical, 72, '\0'),
       "catalogue code '\\x00' (column 72) holds the control character 0x00", 1},
      {"NUL in the reference", with_byte(optical, 75, '\0'),
       "reference '  \\x00  ' (columns 73-77): column 75 holds the control character 0x00", 1},
      {"NUL in the code", with_byte(optical, 79, '\0'),
       "observatory code '5\\x008' (columns 78-80): column 79 holds the control character 0x00", 1},
      {"tab in the code", with_byte(optical, 79, '\t'),
       "observatory code '5\\x098' (columns 78-80): column 79 holds the control character 0x09", 1},
      {"blank code", with_byte(with_byte(with_byte(optical, 78, ' '), 79, ' '), 80, ' '),
       "observatory code '   ' (columns 78-80): expecting three characters without blanks", 1},
      {"code with a blank", with_byte(optical, 80, ' '),
       "observatory code '56 ' (columns 78-80): expecting three characters without blanks", 1},
      {"second line with a blank code",
       sat + "\n" + with_byte(s2("- 6490.4555", "+ 2183.2275", "+  914.7962"), 80, ' '),
       "observatory code '25 ' (columns 78-80): expecting three characters without blanks", 2},
      // A NUL in a number field ended the message at the NUL.
      {"NUL in the right ascension", with_byte(optical, 37, '\0'),
       "right ascension '04 0\\x00 08.08 ': read_ra(3): iostat=1 RA string '040\\x0008.08' is improperly "
       "formatted. Expecting 'HHMMSS.sssss' or 'HHMM.mmmmmm '", 1},
      {"NUL in the declination", with_byte(optical, 50, '\0'),
       "declination '+16 5\\x00 04.6 ': read_dec(3): iostat=1 DEC string '+165\\x0004.6' is improperly "
       "formatted:Expecting 'GDDMMSS.ssss' or 'GDDMM.mmmmm '", 1},
      {"NUL in the magnitude", with_byte(with_byte(optical, 66, '1'), 67, '\0'),
       "magnitude '1\\x00   ' is not a number", 1},
      {"NUL in the second line's code",
       sat + "\n" + with_byte(s2("- 6490.4555", "+ 2183.2275", "+  914.7962"), 78, '\0'),
       "observatory code '\\x0050' (columns 78-80): column 78 holds the control character 0x00", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_test::write_file(path("bad.obs80"), c.text + "\n");
    const auto r = convert(path("bad.obs80"), path("bad.obs"));
    if (c.quoted == nullptr) {
      ASSERT_EQ(r.status, 0) << r.err;
      int status = -1;
      obs_ini(path("bad.obs"), status, 1, kJedRef);
      EXPECT_EQ(status, 0) << obs_message();
      obs_reset();
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "obs80_to_obs: " + path("bad.obs80") + " line " + std::to_string(c.line) + ": " +
                         c.quoted + "\n");
  }
}

// Text after column 80 stops the conversion at that line, however long the
// line; blanks after column 80 are only padding.
TEST_F(Obs80, TextAfterColumn80) {
  const std::string good = obs80('C', "2004 03 15.10789 ", "04 06 08.08 ", "+16 55 04.6 ", "123").raw();
  struct Case {
    const char* name;
    std::string second;  // the second line of the file
    bool converts;
  } cases[] = {
      {"blanks after column 80", good + std::string(200, ' ') + "\r", true},
      {"a letter in column 81", good + "X", false},
      {"a line of 16 MB", good + std::string(std::size_t(16) << 20, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obs_test::write_file(path("long.obs80"), good + "\n" + c.second + "\n");
    const auto r = convert(path("long.obs80"), path("long.obs"));
    if (c.converts) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "obs80_to_obs: " + path("long.obs80") + " line 2: text after column 80\n");
  }
}

// Real files, damaged: a digit in the x sign column of the second line of
// 12893's satellite observation of 2010-06-07.032439 from C51 (line 779:
// it was read as +96490.4555 km), and the observations of Apophis cut at 60
// columns (converted with blank codes). Both are refused at the damaged
// line, and nothing is written.
TEST_F(Obs80, DamagedRealFilesAreRefused) {
  const std::string dir = std::string(NV_TEST_DATA_DIR) + "/observations/";
  const auto sat = obs_test::lines_of(dir + "12893.obs80");
  ASSERT_GT(sat.size(), 779u);
  ASSERT_EQ(sat[778].substr(0, 45), "12893         s2010 06 07.0324391 - 6490.4555");
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string (*damage)(std::string line, std::size_t index);
    std::string message;  // after "line "
  } cases[] = {
      {"x sign 9", sat, [](std::string l, std::size_t i) { return i == 778 ? l.replace(34, 1, "9") : l; },
       "779: satellite coordinate 1 '9 6490.4555': sign column 35 holds '9', expecting '+', '-' or blank"},
      {"cut at 60 columns", obs_test::lines_of(dir + "99942_apophis.obs80"),
       [](std::string l, std::size_t) { return l.substr(0, 60); },
       "1: observatory code '' (columns 78-80): the line ends at column 60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (std::size_t i = 0; i < c.lines.size(); ++i) text += c.damage(c.lines[i], i) + "\n";
    obs_test::write_file(path("damaged.obs80"), text);
    const auto r = convert(path("damaged.obs80"), path("damaged.obs"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "obs80_to_obs: " + path("damaged.obs80") + " line " + c.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(path("damaged.obs")));
  }
}

// Every real file converts and reads; the store holds each optical
// observation once, latest first, at the time and place of its line.
TEST_F(Obs80, RealFilesConvertAndRead) {
  const std::string dir = std::string(NV_TEST_DATA_DIR) + "/observations";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " (unpacked from data/observations.tar.xz by CMake)";
  // The full observatory list when the data directory has been made;
  // otherwise the small table of the fixture (unknown codes are warnings).
  const std::string data = NV_DATA_DIR;
  if (std::filesystem::exists(data + "/obscode.mpc") && std::filesystem::exists(data + "/obscode.kvr"))
    setenv("QIRD_DATA", data.c_str(), 1);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".obs80") files.push_back(e.path().string());
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    // Expected count from the lines themselves: every non-blank line but
    // radar lines and the second lines of satellites and roving observers.
    const auto lines = obs_test::lines_of(file);
    long expected = 0;
    std::vector<std::string> optical;
    for (auto l : lines) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.find_first_not_of(' ') == std::string::npos) continue;
      const char t = l.size() > 14 ? l[14] : ' ';
      if (t == 'R' || t == 'r' || t == 's' || t == 'v') continue;
      ++expected;
      optical.push_back(l);
    }
    const std::string out = path("real.obs");
    const auto conv = convert(file, out);
    ASSERT_EQ(conv.status, 0) << conv.err;
    // Read in a child: unknown codes only warn, and their lines stay out of
    // the test's output.
    const auto r = testsupport::run_in_child([&] {
      obs_reset();
      obscode_reset();
      int status = -1;
      obs_ini(out, status, 1, kJedRef);
      std::fprintf(stderr, "status %d count %d\n", status, num_obs(1));
      if (status != 0) std::fprintf(stderr, "%s\n", std::string(obs_message()).c_str());
      const auto& obs = obs_state().slot[0].obs;
      int unsorted = 0;
      for (std::size_t i = 1; i < obs.size(); ++i)
        if (obs[i]->f.time_utc > obs[i - 1]->f.time_utc) ++unsorted;
      std::fprintf(stderr, "unsorted %d\n", unsorted);
      // Each optical line is found at its time, right ascension and
      // declination (first match by time and angles).
      int missing = 0;
      for (const auto& l : optical) {
        const Truth tr = truth_of(l);
        bool found = false;
        for (const auto& o : obs) {
          if (std::fabs(o->f.time_utc - tr.t) > 1e-9) continue;
          double ra = 0, dec = 0;
          int st = 0;
          read_ra(o->f.opt.ra_text.view(), ra, st);
          read_dec(o->f.opt.dec_text.view(), dec, st);
          if (std::fabs(ra - tr.ra) < 1e-13 && std::fabs(dec - tr.dec) < 1e-13) {
            found = true;
            break;
          }
        }
        if (!found) ++missing;
      }
      std::fprintf(stderr, "missing %d\n", missing);
    });
    EXPECT_EQ(r.err, "status 0 count " + std::to_string(expected) + "\nunsorted 0\nmissing 0\n");
    if (file.find("99942_apophis.obs80") != std::string::npos) {
      // 7,819 lines (the last has no line end), no radar line.
      EXPECT_EQ(expected, 7819);
    }
  }
}

}  // namespace
