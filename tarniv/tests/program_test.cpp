// Tests of tarniv's start and input: flags, configuration file, line decoding, the
// choice of three observations and the Sun seen from the site (against liberfa);
// the order in which the run's files are made and put in place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calculate.hpp"
#include "objloop.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"
#include "child_process.hpp"
#include "program.hpp"
#include "runfiles.hpp"
#include "simulate.hpp"
#include "temp_files.hpp"

namespace {

using namespace tarniv;

class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    obs_details_reset();
    orb_buffer_reset();
  }
};

TEST_F(Start, FlagValuesAndLimits) {
  struct Case {
    std::vector<std::string> args;
    int startpass, quitpass, quitafter;
    std::string statfiles;
    int format;
  } cases[] = {
      {{}, 1, 9, 2000000000, "  ", 2},
      {{"-startpass=7"}, 4, 9, 2000000000, "  ", 2},
      {{"-startpass=0"}, 1, 9, 2000000000, "  ", 2},
      {{"-startpass=x"}, 1, 9, 2000000000, "  ", 2},
      {{"-quitpass=5"}, 1, 9, 2000000000, "  ", 2},
      {{"-quitpass=0"}, 1, 9, 2000000000, "  ", 2},
      {{"-quitpass=2"}, 1, 2, 2000000000, "  ", 2},
      {{"-quitnum=0"}, 1, 9, 1, "  ", 2},
      {{"-quitnum=abc"}, 1, 9, 2000000000, "  ", 2},
      {{"-quitnum=12"}, 1, 9, 12, "  ", 2},
      {{"-oformat=raw"}, 1, 9, 2000000000, "  ", 1},
      {{"-oformat=RAW"}, 1, 9, 2000000000, "  ", 1},
      {{"-oformat=Raw"}, 1, 9, 2000000000, "  ", 2},
      {{"-debug"}, 1, 9, 2000000000, "zm", 2},
      {{"-debug", "-all"}, 1, 9, 2000000000, "z ", 2},
      {{"-statfiles=zero"}, 1, 9, 2000000000, "z ", 2},
      {{"-statfiles=multzero"}, 1, 9, 2000000000, "zm", 2},
      {{"-statfiles"}, 1, 9, 2000000000, "zm", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : c.args[0]);
    obs_details_reset();
    orb_buffer_reset();
    StartOptions opts;
    ASSERT_TRUE(parse_flags(c.args, opts));
    EXPECT_EQ(obs_details().startpass, c.startpass);
    EXPECT_EQ(obs_details().quitafterpass, c.quitpass);
    EXPECT_EQ(obs_details().quitafter, c.quitafter);
    EXPECT_EQ(obs_details().statfiles, c.statfiles);
    EXPECT_EQ(orb_buffer().output_format, c.format);
  }
}

TEST_F(Start, SwitchesAndNames) {
  StartOptions opts;
  ASSERT_TRUE(parse_flags({"-oneobj", "-badh=0.3", "-running", "-done", "-runname=", "-defile=/x/de",
                           "-helpfile=/x/h", "-nocalc", "-config=  "},
                          opts));
  EXPECT_TRUE(opts.oneobject);
  EXPECT_TRUE(opts.running);
  EXPECT_TRUE(opts.done);
  EXPECT_FALSE(opts.config) << "a blank configuration name";
  EXPECT_EQ(opts.defile, "/x/de");
  EXPECT_EQ(opts.helpfile, "/x/h");
  EXPECT_TRUE(orb_buffer().bad_h);
  EXPECT_DOUBLE_EQ(obs_details().max_dh_v, 0.3);
  EXPECT_EQ(obs_details().runname_len, 0);
  EXPECT_TRUE(obs_details().nocalc);
  EXPECT_TRUE(obs_details().logfiles);

  obs_details_reset();
  StartOptions o2;
  ASSERT_TRUE(parse_flags({"-badh=-1", "-oneobject"}, o2));
  EXPECT_DOUBLE_EQ(obs_details().max_dh_v, 0.6) << "not greater than 0: the default";
  EXPECT_TRUE(o2.oneobject);

  // The run name names every per-run file: 32 characters are kept whole, a longer
  // name is refused rather than cut to another run's name.
  const std::string n32 = "survey_2026_12_14_field_north_A1";
  ASSERT_EQ(n32.size(), 32u);
  struct RunName {
    std::string value;
    bool ok;
    int len;
    std::string refused;
  } names[] = {
      {n32, true, 32, ""},
      {n32 + "   ", true, 32, ""},
      {n32 + "_retry", false, 3,
       "Run name too long: -runname=" + n32 + "_retry has 38 characters, at most 32 are allowed (it names the "
       "per-run files)"},
      {n32 + "x  ", false, 3,
       "Run name too long: -runname=" + n32 + "x has 33 characters, at most 32 are allowed (it names the per-run "
       "files)"},
  };
  for (const RunName& c : names) {
    SCOPED_TRACE(c.value);
    obs_details_reset();
    StartOptions o;
    EXPECT_EQ(parse_flags({"-runname=" + c.value, "-logfile"}, o), c.ok);
    EXPECT_EQ(o.refused, c.refused);
    EXPECT_EQ(obs_details().runname_len, c.len);
    EXPECT_EQ(obs_details().logfiles, c.ok) << "no argument after a refused one acts";
    if (c.ok) {
      EXPECT_EQ(obs_details().runname.substr(0, 32), n32);
    }
  }

  // "-badh" and "-badh=" are different flags; "-oformat" needs its "=".
  for (const char* bad : {"-oformat", "-badhx", "-quitnum", "-help=1"}) {
    SCOPED_TRACE(bad);
    StartOptions o;
    EXPECT_FALSE(parse_flags({"-logfile", bad}, o));
    EXPECT_FALSE(o.version);
  }
  StartOptions ov;
  EXPECT_FALSE(parse_flags({"-version"}, ov));
  EXPECT_TRUE(ov.version);
  StartOptions ou;
  EXPECT_FALSE(parse_flags({"-colour=red"}, ou));
  EXPECT_EQ(ou.unrecognized, "-colour=");
}

// The help file that ships names every flag parse_flags accepts and every key of
// the configuration file, each at the head of a line of its own (so that a new
// flag or key without help fails here), and its lines fit the 80 characters a
// help line holds.
TEST_F(Start, HelpFileNamesEveryFlagAndKey) {
  const std::string path = NV_SOURCE_DIR "/tarniv/tarniv-help.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::vector<std::string> heads;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    EXPECT_LE(line.size(), 80u) << "line " << number;
    std::istringstream words(line);
    std::string head;
    if (words >> head) heads.push_back(head);
  }
  const auto named = [&](std::string_view key) {
    return std::find(heads.begin(), heads.end(), std::string(key)) != heads.end();
  };
  for (const FlagKey& f : kFlagKeys) EXPECT_TRUE(named(f.key)) << f.key << ": flag without help";
  testsupport::TempDir dir;
  for (const ConfigKeyName& c : kConfigKeys) {
    const std::string_view key = c.key;
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(named(key)) << "configuration key without help";
    // The table is the one the file is read by: each of its keys sets something.
    obs_details_reset();
    StartOptions opts;
    opts.configfile = dir.write("c.cfg", std::string(key) + "=0.5\n");
    std::string message;
    std::vector<std::string> notes;
    EXPECT_TRUE(read_config(opts, message, notes)) << message;
    EXPECT_EQ(notes, std::vector<std::string>{}) << "not used";
  }
  EXPECT_TRUE(named("TARNIV_DATA"));
  EXPECT_TRUE(named("TARNIV_HELP"));
}

TEST_F(Start, ConfigurationFile) {
  testsupport::TempDir dir;
  StartOptions opts;
  opts.defile = "/from/flag";
  opts.configfile = dir.write("c.cfg",
                              "! a comment\n"
                              "maxrms=0.3\n"
                              "MAXDHV = -1\n"
                              "MaxMvRms=0.25\n"
                              "SUPPRMS=\n"
                              "UNUSUALRMS=" + std::string(240, ' ') + "0.0512345\n"
                              "HELPFILE=/" + std::string(300, 'h') + "\n"
                              "DEFILE=/from/config\n"
                              " MAXTNOMOTION=0.5\n"
                              "no equals sign ends the reading\n"
                              "MAXTNOMOTION=0.9\n");
  obs_details().max_dh_v = 0.9;
  std::string message;
  std::vector<std::string> notes;
  ASSERT_TRUE(read_config(opts, message, notes)) << message;
  const ObsDetails& od = obs_details();
  EXPECT_DOUBLE_EQ(od.max_rms, 0.3) << "lower-case key";
  EXPECT_DOUBLE_EQ(od.max_dh_v, 0.6) << "not greater than 0: the default";
  EXPECT_DOUBLE_EQ(od.max_mv_res, 0.25);
  EXPECT_DOUBLE_EQ(od.pref_rms, 0.1) << "empty value skipped";
  EXPECT_DOUBLE_EQ(od.des_rms, 0.0512345) << "a line is read whole, beyond 255 characters";
  EXPECT_EQ(opts.helpfile, "/" + std::string(300, 'h'));
  EXPECT_DOUBLE_EQ(od.max_tno_motion, 0.12) << "leading blank: unknown key; later lines not read";
  EXPECT_EQ(opts.defile, "/from/config");
  const std::string at = "Configuration file " + opts.configfile + " line ";
  EXPECT_EQ(notes, (std::vector<std::string>{
                       at + "5: \"SUPPRMS=\" not used: no value after \"=\"",
                       at + "9: \" MAXTNOMOTION=0.5\" not used: unknown key \" MAXTNOMOTION\" (known: MAXDHV, MAXRMS, "
                            "MAXMVRMS, SUPPRMS, UNUSUALRMS, MAXTNOMOTION, DEFILE, HELPFILE; a blank before a key is part "
                            "of it)",
                       at + "10: \"no equals sign ends the reading\" has no \"=\": it ends the reading of the file, the "
                            "lines after it are not read",
                       at + "11: \"MAXTNOMOTION=0.9\" not read: the reading ended at line 10"}));

  opts.configfile = dir.path() + "/none";
  EXPECT_FALSE(read_config(opts, message, notes));
  EXPECT_EQ(message, "Specified configuration does not exist!");
}

// A line without "=" (a blank one too) still ends the reading, but no line that sets
// nothing passes without a word: every one is named with its file, number, text
// and reason, in the order of the file. Blank lines and comments after the end lose
// nothing and are not named.
TEST_F(Start, ConfigurationLinesNotUsedAreNamed) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    double max_rms;                  // arcsec, after the reading
    std::vector<std::string> notes;  // after "Configuration file NAME line "
  } cases[] = {
      {"blank line before a setting", "MAXDHV=1\n\nMAXRMS=0.0001\n", 0.2,
       {"2: \"\" has no \"=\": it ends the reading of the file, the lines after it are not read",
        "3: \"MAXRMS=0.0001\" not read: the reading ended at line 2"}},
      {"blank lines and comments at the end", "MAXRMS=0.1\n\n   \n! the end\n", 0.1, {}},
      {"misspelt key", "MAXRSM=0.1\r\n", 0.2,
       {"1: \"MAXRSM=0.1\" not used: unknown key \"MAXRSM\" (known: MAXDHV, MAXRMS, MAXMVRMS, SUPPRMS, UNUSUALRMS, "
        "MAXTNOMOTION, DEFILE, HELPFILE)"}},
      {"key set twice", "maxrms=0.1\nDEFILE=/a\nMAXRMS =0.3\nDEFILE=/b\n", 0.3,
       {"1: \"maxrms=0.1\" not used: line 3 sets MAXRMS again", "2: \"DEFILE=/a\" not used: line 4 sets DEFILE again"}},
      {"text without \"=\" at the end", "MAXRMS=0.1\nMAXDHV 1\n", 0.1,
       {"2: \"MAXDHV 1\" has no \"=\": it ends the reading of the file, the lines after it are not read"}},
      {"control characters shown", "MAX\x01RMS=0.1\n", 0.2,
       {"1: \"MAX\\x01RMS=0.1\" not used: unknown key \"MAX\\x01RMS\" (known: MAXDHV, MAXRMS, MAXMVRMS, SUPPRMS, "
        "UNUSUALRMS, MAXTNOMOTION, DEFILE, HELPFILE)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    obs_details_reset();
    StartOptions opts;
    opts.configfile = dir.write("c.cfg", c.text);
    std::string message;
    std::vector<std::string> notes;
    ASSERT_TRUE(read_config(opts, message, notes)) << message;
    EXPECT_DOUBLE_EQ(obs_details().max_rms, c.max_rms) << "arcsec";
    std::vector<std::string> want;
    for (const std::string& n : c.notes) want.push_back("Configuration file " + opts.configfile + " line " + n);
    EXPECT_EQ(notes, want);
  }
}

// A value that is not a number stops the run with the first such line; the reading
// goes on to the end of what is read, so that the files the configuration names
// are known (the run checks standard output against them before its first byte).
// No note is given then.
TEST_F(Start, ConfigurationValueNotANumber) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    int line;           // the first value that is not a number
    std::string value;  // its text
    std::string defile, helpfile;
  } cases[] = {
      {"files after the value", "MAXRMS=abc\nDEFILE=de405.bin\nHELPFILE=h.txt\n", 1, "abc", "de405.bin", "h.txt"},
      {"two values, the reading ended by a line without \"=\"",
       "DEFILE=/d\nMAXDHV=1x\nMaxRms = zz\nHELPFILE=/h\nno equals\nDEFILE=/late\n", 2, "1x", "/d", "/h"},
      {"a file named twice", "SUPPRMS=,\nDEFILE=/a\nUNKNOWN=1\nDEFILE=/b\n", 1, ",", "/b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    obs_details_reset();
    StartOptions opts;
    opts.configfile = dir.write("c.cfg", c.text);
    std::string message;
    std::vector<std::string> notes{"stale"};
    EXPECT_FALSE(read_config(opts, message, notes));
    EXPECT_EQ(message, "Configuration file " + opts.configfile + " line " + std::to_string(c.line) + ": \"" +
                           c.value + "\" is not a number");
    EXPECT_EQ(notes, std::vector<std::string>{});
    EXPECT_EQ(opts.defile, c.defile);
    EXPECT_EQ(opts.helpfile, c.helpfile);
  }
}

TEST(ObsInput, DecodeLayouts) {
  struct Case {
    const char* line;
    int layout;
    bool with_name;
    bool ok;
    double mjd, ra, dec, mag;
    char filter;
  } cases[] = {
      {"K24A00B K24A00B 60000.5 C 123.25 -12.5 20.1 r 568 name", 0, true, true, 60000.5, 123.25, -12.5, 20.1, 'r'},
      {"K24A00B,x,60000.5,C,123.25,-12.5,20.1,V,568", 0, false, true, 60000.5, 123.25, -12.5, 20.1, 'V'},
      {"K24A00B K24A00B 60000.5 C 123.25 -12.5 20.1 r 568", 0, true, false, 0, 0, 0, 0, ' '},
      {"K24A00B 60000.5 123.25 -12.5 20.1 Rx 568 name", 0, false, false, 0, 0, 0, 0, ' '},
      {"K24A00B 60000.5 123.25 -12.5 20.1 Rx 568 name", 1, true, true, 60000.5, 123.25, -12.5, 20.1, 'R'},
      {"K24A00B 6.00005d4 123.25 -12.5 20.1 R 568 name", 1, true, true, 60000.5, 123.25, -12.5, 20.1, 'R'},
      {"K24A00B 60000.5 12x3 -12.5 20.1 R 568 name", 1, true, false, 0, 0, 0, 0, ' '},
      {"K24A00B 60000.5 nan -12.5 20.1 R 568 name", 1, true, false, 0, 0, 0, 0, ' '},
      // Ranges: right ascension [0, 360), declination [-90, 90], year 0 or later.
      {"K24A00B 60000.5 359.999 90 20.1 R 568 name", 1, true, true, 60000.5, 359.999, 90.0, 20.1, 'R'},
      {"K24A00B -678941 0 -90 20.1 R 568 name", 1, true, true, -678941.0, 0.0, -90.0, 20.1, 'R'},
      {"K24A00B 60000.5 360 -12.5 20.1 R 568 name", 1, true, false, 0, 0, 0, 0, ' '},
      {"K24A00B 60000.5 -1e-9 -12.5 20.1 R 568 name", 1, true, false, 0, 0, 0, 0, ' '},
      {"K24A00B 60000.5 123.25 90.000001 20.1 R 568 name", 1, true, false, 0, 0, 0, 0, ' '},
      {"K24A00B 60000.5 123.25 -95 20.1 R 568 name", 1, true, false, 0, 0, 0, 0, ' '},
      {"K24A00B -678941.5 123.25 -12.5 20.1 R 568 name", 1, true, false, 0, 0, 0, 0, ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ObsLine o;
    ASSERT_EQ(decode_line(c.line, c.layout, c.with_name, o), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(o.id, "K24A00B");
    EXPECT_DOUBLE_EQ(o.mjd, c.mjd);
    EXPECT_DOUBLE_EQ(o.ra, c.ra);
    EXPECT_DOUBLE_EQ(o.dec, c.dec);
    EXPECT_DOUBLE_EQ(o.mag, c.mag);
    EXPECT_EQ(o.filter, c.filter);
  }
}

// What a refused line is reported with: the first wrong field, its text, the limits.
TEST(ObsInput, DecodeErrorNamesTheFieldAndTheValue) {
  struct Case {
    std::string line;
    int layout;
    int field;
    std::string text;
  } cases[] = {
      {"X X 60000.5 C 400 5 20 V 568 n", 0, 5, "field 5 (right ascension) \"400\" is outside [0, 360) degrees"},
      {"X 60000.5 10 95 20 V 568 n", 1, 4, "field 4 (declination) \"95\" is outside [-90, 90] degrees"},
      {"X 60000.5 10 5 2x V 568 n", 1, 5, "field 5 (magnitude) \"2x\" is not a number"},
      {"X -7e5 10 5 20 V 568 n", 1, 2, "field 2 (modified Julian date) \"-7e5\" is before year 0 (MJD -678941)"},
      // A NUL byte does not end a number.
      {std::string("X 60000.5\0 10 5 20 V 568 n", 26), 1, 2,
       "field 2 (modified Julian date) \"60000.5\\x00\" is not a number"},
      {"X 60000.5 10 5 20 V", 1, 0, "6 fields where 8 are needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ObsLine o;
    o.id = "untouched";
    DecodeError e;
    EXPECT_FALSE(decode_line(c.line, c.layout, true, o, &e));
    EXPECT_EQ(o.id, "untouched");
    EXPECT_EQ(e.field, c.field);
    EXPECT_EQ(e.text, c.text);
  }
}

// Lines are read up to a fixed length; the rest of a longer line is skipped, and the
// next line starts where it should. The carriage return of a line of that length
// ended by CR LF is no text cut; anything more is.
TEST(ObsInput, ReadInputLineCutsLongLines) {
  std::istringstream in("abcdef\nxy\n\n" + std::string(100000, 'z') + "\nabcd\r\nabcd\r\r\nabcd\rx\nlast");
  struct Want {
    LineRead r;
    std::string line;
    bool cut;
  } wants[] = {{LineRead::line, "abcd", true}, {LineRead::line, "xy", false},   {LineRead::line, "", false},
               {LineRead::line, "zzzz", true}, {LineRead::line, "abcd", false}, {LineRead::line, "abcd", true},
               {LineRead::line, "abcd", true}, {LineRead::line, "last", false}, {LineRead::end, "", false},
               {LineRead::end, "", false}};
  for (const Want& w : wants) {
    std::string line = "stale";
    bool cut = !w.cut;
    EXPECT_EQ(read_input_line(in, 4, line, cut), w.r);
    EXPECT_EQ(line, w.line);
    EXPECT_EQ(cut, w.cut);
  }
  std::istringstream bad("abc\n");
  bad.setstate(std::ios::badbit);
  std::string line;
  bool cut = false;
  EXPECT_EQ(read_input_line(bad, 255, line, cut), LineRead::failed);
}

TEST(ObsInput, ChoiceOfThreeObservations) {
  struct Case {
    const char* name;
    std::vector<double> t;  // UTC times, days
    bool ok;
    int middle;             // 0-based
  } cases[] = {
      {"within half a day", {0.0, 0.2, 0.4}, false, 0},
      {"middle advances", {0.0, 0.3, 2.0, 4.0}, true, 2},
      {"odd count", {0.0, 1.0, 2.0, 3.0, 4.0}, true, 1},
      {"restart from the second", {0.0, 1.0, 1.1, 1.2, 1.3, 1.4}, false, 0},
      {"restart finds one", {0.0, 0.1, 1.0, 2.9, 2.95, 3.0}, true, 2},
      {"all close but the last", {0.0, 0.1, 0.2, 3.0}, false, 0},
      {"no later observation", {0.0, 0.1, 0.2, 0.3, 0.4, 0.45, 0.5}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    obs_details_reset();
    obs_set_count(static_cast<int>(c.t.size()));
    for (std::size_t i = 0; i < c.t.size(); ++i) obs_details().obs_jd_utc[i] = 2460000.5 + c.t[i];
    std::array<int, 3> ptr{};
    ASSERT_EQ(choose_triple(ptr), c.ok);
    if (c.ok) {
      EXPECT_EQ(ptr[0], 0);
      EXPECT_EQ(ptr[1], c.middle);
      EXPECT_EQ(ptr[2], static_cast<int>(c.t.size()) - 1);
    }
  }
}

// The reduction of the program against liberfa's IAU 1976/1980 models (sidereal
// time with the UTC date for UT1 and the equation of the equinoxes).
TEST(ObsInput, SunFromSiteAgainstLiberfa) {
  if (!tarniv_test::open_de405()) GTEST_SKIP() << "needs " << tarniv_test::kDe405 << " (scripts/make-data.sh)";
  const Vec3 site = site_vector();
  const double e2 = 0.006694384999587948;
  double want_site[3];
  ASSERT_EQ(eraGd2gce(6378140.0, 1.0 - std::sqrt(1.0 - e2), 204.52779166666667 * ERFA_DD2R,
                      19.82611111111111 * ERFA_DD2R, 4205.0, want_site),
            0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(site[k], want_site[k], 1e-6) << "site, m";
  for (double utc : {2440000.25, 2451545.0, 2455197.73, 2460400.9, 2470000.1}) {
    SCOPED_TRACE(utc);
    const double tt = utc + kTtMinusUtc;
    Vec3 sun{};
    ASSERT_EQ(sun_from_site(tt, utc, site, sun), 0);
    const Vec3 want = tarniv_test::sun_from_site(tt);
    // The program's precession angles and obliquity rate differ from IAU 1976 by
    // milliarcseconds over decades: a few metres on the site.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sun[k], want[k], 5e-11) << "au";
  }
  Vec3 sun{1, 2, 3};
  EXPECT_EQ(sun_from_site(2430000.5, 2430000.5, site, sun), static_cast<int>(KvrdeStatus::before_start));
  EXPECT_EQ(sun[0], 1.0) << "untouched";
  tarniv::kvrde_reset();
}

// Another user's move against the done marker: its marked folder, the moment it is
// made, renamed to done_folder_away and a link put in its place.
std::string done_folder_away;
void swap_done_folder(const char* step, const char* folder) {
  if (std::string(step) != "made" || std::string(folder).rfind(".done.k.tarniv-", 0) != 0) return;
  if (::rename(folder, done_folder_away.c_str()) == 0) ::symlink("elsewhere", folder);
}

// Where the file system has no unnamed files, a run whose done marker cannot be
// made (its marked folder found replaced when the run opens it) stops with status
// 1 before it puts any file in place: the earlier run's log stays as it was, and
// nothing of the run is left, but what the other user put there. The whole program
// runs in a child, in a folder of its own.
TEST(RunFileOrder, DoneMarkerNotMadeStopsTheRunBeforeAnyFileIsPutInPlace) {
  struct stat st {};
  if (::stat(tarniv_test::kDe405.c_str(), &st) != 0)
    GTEST_SKIP() << "needs " << tarniv_test::kDe405 << " (scripts/make-data.sh)";
  testsupport::TempDir run;
  run.write("LogFile.k", "earlier\n");
  done_folder_away = run.path() + "/away";
  const testsupport::ChildResult r = testsupport::run_in_child([&] {
    if (::chdir(run.path().c_str()) != 0) std::_Exit(99);
    obs_details_reset();
    orb_buffer_reset();
    runfiles_reset();
    auto& state = const_cast<RunFilesState&>(runfiles_state());
    state.force_folder = true;
    state.folder_hook = swap_done_folder;
    std::vector<std::string> args{"tarniv", "-done", "-logfile", "-runname=k", "-defile=" + tarniv_test::kDe405};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::_Exit(tarniv_main(static_cast<int>(args.size()), argv.data()));
  });
  EXPECT_EQ(r.status, 1);
  const std::string lead = "Cannot create the file done.k: the temporary folder ";
  const std::string head = ".done.k.tarniv-";
  const std::string end = " was replaced or moved while the run used it\n";
  ASSERT_EQ(r.err.size(), lead.size() + head.size() + 6 + end.size()) << r.err;
  EXPECT_EQ(r.err.substr(0, lead.size() + head.size()), lead + head) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
  EXPECT_EQ(testsupport::slurp(run.path() + "/LogFile.k"), "earlier\n");
  const std::string link = r.err.substr(lead.size(), head.size() + 6);
  EXPECT_EQ(testsupport::entries(run.path()), (std::vector<std::string>{link, "LogFile.k", "away"}));
  EXPECT_EQ(testsupport::entries(done_folder_away), std::vector<std::string>{});
}

}  // namespace
