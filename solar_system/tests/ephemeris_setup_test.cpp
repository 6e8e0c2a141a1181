// Ephemeris set-up: open_eph on the generated DE405 files as the programs
// call it (span, identifiers, constants, perturbers chosen by keyword text,
// the object excluded from its own perturbers, the printed lines), the
// warnings, the B1950 path and every abort on hand-made files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "constants.hpp"
#include "constants_mod.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "fake_ephemeris.hpp"
#include "fit_params.hpp"
#include "force_model_settings.hpp"
#include "initial_state.hpp"
#include "kesto.hpp"
#include "planetary_source.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

using namespace testsupport;

// Drives open_eph through its full set-up and checks every output it fills, the module state it
// leaves behind and the text it prints. Each test starts from module state emptied by reset() and
// a controlled environment, declares a program's keywords, then calls open_eph with output
// pointers gathered into a Results record while stdout is captured. Tests on the generated data
// skip when those files are absent, while hand-made files from write_fake_pleph and
// write_fake_sbeph cover spans, equinoxes and failures. Aborting cases run in a child process and
// compare its exit status and printed lines.
const std::string kData = NV_DATA_DIR;
const std::string kPleph = kData + "/pleph.zqh";
const std::string kSbeph = kData + "/sbeph.zqh";

// True whenever stat succeeds, so any existing path counts; this only decides whether the
// data-dependent tests skip.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

class EphemerisSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Module state is emptied before the environment is set, so nothing from an earlier test in
    // this process carries over; PEFILE and SBFILE are cleared so only the tests that set them
    // pick their own files.
    reset();
    setenv("QIRD_DATA", kData.c_str(), 1);
    unsetenv("PEFILE");
    unsetenv("SBFILE");
  }
  void TearDown() override {
    // Reset again on the way out so later tests in the same process start from empty state even if
    // a test aborted midway through.
    reset();
    unsetenv("QIRD_DATA");
    unsetenv("PEFILE");
    unsetenv("SBFILE");
  }
  static void reset() {
    ephemeris_reset();
    kesto_reset();
    varlist_reset();
    constants_mod_reset();
    force_settings_reset();
    fit_params_reset();
    planetary_source_reset();
    units_reset();
    errmsg_reset();
  }
  // The declarations of a program, then its keyword lines.
  static void keywords(const std::vector<std::string>& lines) {
    // The three definition calls must come before vladd, which accepts a line only for a declared
    // keyword and returns 0 when it does; an ASSERT failure here returns only from this helper,
    // not from the calling test.
    open_eph_def();
    intpar_def();
    icsdef();
    for (const auto& l : lines) ASSERT_EQ(vladd(l), 0) << l;
  }
};

// The defaults are chosen so an output open_eph never writes stays visible: jgsep and tspan start
// true, count and number start at -1, and the tests expect other values.
struct Results {
  double start = 0, stop = 0;
  std::string pe_file_id, pe_id, sb_file_id, equinox_name, designation, part;
  double equinox = 0;
  bool j2000 = false, jgsep = true, tspan = true, asteroid = false;
  int count = -1, number = -1;
  std::vector<std::string> bodies;
  std::string out;  // standard output
};

// The base epoch is fixed at 2450000.5 and every output pointer aims into the returned record; a
// null quiet pointer lets open_eph print, which the perturber-list cases rely on.
Results run_open_eph(const std::string& title, const bool* quiet, const OpenEphLinks& links = {}) {
  Results r;
  const double base = 2450000.5;
  OpenEphArgs a;
  a.base_epoch = &base;
  a.quiet = quiet;
  a.pe_file_id = &r.pe_file_id;
  a.pe_id = &r.pe_id;
  a.sb_file_id = &r.sb_file_id;
  a.equinox_name = &r.equinox_name;
  a.equinox = &r.equinox;
  a.j2000_flag = &r.j2000;
  a.jgsep_flag = &r.jgsep;
  a.tspan_given = &r.tspan;
  a.num_small_bodies = &r.count;
  a.small_bodies = &r.bodies;
  a.asteroid_flag = &r.asteroid;
  a.designation = &r.designation;
  a.object_number = &r.number;
  a.designation_part = &r.part;
  // Only open_eph's own output is captured, so r.out holds exactly the lines it printed.
  testing::internal::CaptureStdout();
  open_eph(title, r.start, r.stop, a, links);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

std::string names_line(const Results& r) {
  std::string s;
  // Only the first count entries are joined, not the whole list (128 entries against 11 selected
  // on DE405), and each is cut at its first space, so a padded "Ceres" plus spaces becomes
  // "Ceres"; a name with no space is kept whole.
  for (int i = 0; i < r.count; ++i) s += (i ? "," : "") + r.bodies[i].substr(0, r.bodies[i].find(' '));
  return s;
}

// GTEST_SKIP returns from the test body, so nothing after the macro runs when either file is
// missing.
#define NEED_DATA()                                                    \
  if (!exists(kPleph) || !exists(kSbeph))                              \
  GTEST_SKIP() << "needs " << kPleph << " and " << kSbeph << " (scripts/make-data.sh)"

// OpenEphArgs takes pointers, so the quiet setting needs objects with a lasting address.
const bool kQuiet = true;
const bool kLoud = false;

TEST_F(EphemerisSetup, OrbitFitCallOnTheDe405Files) {
  NEED_DATA();
  keywords({"SBPERT= T"});
  // The padded title yields the designation from inside the parentheses, padded to 40 characters:
  // 8 for "2004 MN4" plus 32 spaces.
  const Results r = run_open_eph(std::string("Minor Planet (2004 MN4)") + std::string(41, ' '), &kQuiet);
  EXPECT_EQ(r.out, "") << "quiet: nothing printed";
  EXPECT_EQ(r.start, 2436912.5);
  EXPECT_EQ(r.stop, 2473488.5);
  EXPECT_EQ(r.pe_file_id, "DE-0405");
  EXPECT_EQ(r.pe_id, "DE405");
  EXPECT_EQ(r.sb_file_id, "SB405-INTEG ");
  EXPECT_EQ(r.equinox_name, "J2000");
  EXPECT_EQ(r.equinox, 2451545.0);
  EXPECT_TRUE(r.j2000);
  EXPECT_FALSE(r.jgsep);
  EXPECT_FALSE(r.tspan);
  EXPECT_TRUE(r.asteroid);
  EXPECT_EQ(r.designation, "2004 MN4" + std::string(32, ' '));
  EXPECT_EQ(r.number, 0);
  EXPECT_EQ(r.count, 11);
  ASSERT_EQ(r.bodies.size(), 128u);
  EXPECT_EQ(names_line(r), "Ceres,Pallas,Vesta,Hygiea,Interamnia,Davida,Europa,Eunomia,Juno,Psyche,Sylvia");
  EXPECT_EQ(r.bodies[0].size(), 40u);
  // Each of the 11 selected perturbers must be switched on in the force model.
  for (int k = 0; k < 11; ++k) EXPECT_EQ(force_settings().sb_flags[k], 1) << k;

  // The run's constants from DE405.
  const ConstantsMod& c = constants_mod();
  EXPECT_EQ(c.au, 149597870.691);
  // 299792.458 km/s times 86400 s/day is 25902068371.2 km/day; divided by the au of 149597870.691
  // km that gives about 173.1446 au/day.
  EXPECT_NEAR(c.clight, 173.1446326846569, 1e-13) << "au/day";
  EXPECT_EQ(c.emrat, 81.30056);
  EXPECT_EQ(c.emrat1, 82.30056);
  // au/86400 = 1731.4568 km/s per au/day, and the next factor is 86400^2/au^3, about 2.2297e-15,
  // which turns km^3/s^2 into au^3/day^2.
  EXPECT_NEAR(c.kms_per_auday, 1731.456836701389, 1e-12);
  EXPECT_NEAR(c.gm_km_to_au, 2.229724720949182e-15, 1e-29);
  EXPECT_EQ(c.sin_obliquity, std::sin(kObliquityJ2000));
  EXPECT_EQ(c.cos_obliquity, std::cos(kObliquityJ2000));

  // The time and station routines now read this ephemeris.
  const int codes[11] = {2};
  // Only the first code is 2 and the rest are zero; both routines must agree, showing they read
  // the ephemeris open_eph loaded.
  double a[11][6], b[11][6];
  pl_pstatb(100.0, 2451545.0, codes, a);
  pstatb(100.0, 2451545.0, codes, b);
  EXPECT_EQ(a[0][0], b[0][0]);
  EXPECT_EQ(pl_pecon("AU"), 149597870.691);
}

TEST_F(EphemerisSetup, PrintedLinesAndPerturberLists) {
  NEED_DATA();
  struct Case {
    const char* name;
    std::vector<std::string> keywords;
    std::string title;
    std::string out;   // standard output
    std::string list;  // selected perturbers
  };
  // The expected output is assembled from these pieces; the small-body line appears only when
  // perturbers are selected.
  const std::string head = "0*******  Perturbing Bodies:\n   Planetary Ephemeris: DE405\n";
  const std::string sb = "  Small-Body Ephemeris: SB405-INTEG\n";
  const std::string all = "Ceres,Pallas,Vesta,Hygiea,Interamnia,Davida,Europa,Eunomia,Juno,Psyche,Sylvia";
  const Case cases[] = {
      {"every body: no list line", {"SBPERT= T"}, "", head + sb, all},
      {"the object is a perturber", {"SBPERT= T"}, "4 Vesta",
       head + sb +
           " *** WARNING: object \"Vesta\" found on small-body ephemeris: excluded from perturber list.\n"
           " Small-Body Perturbers: Ceres, Pallas, Hygiea, Interamnia, Davida, Europa, Eunomia, Juno, Psyche, Sylvia\n",
       "Ceres,Pallas,Hygiea,Interamnia,Davida,Europa,Eunomia,Juno,Psyche,Sylvia"},
      {"names listed, in any order and case", {"SBPERT = 'vesta', 'CERES'"}, "Minor Planet (2004 MN4)",
       head + sb + " Small-Body Perturbers: Ceres, Vesta\n", "Ceres,Vesta"},
      {"none", {"SBPERT= F"}, "", head + " *** WARNING: No small-body perturbers selected for this run.\n", ""},
      {"none by default", {}, "", head + " *** WARNING: No small-body perturbers selected for this run.\n", ""},
      {"SBNAM switches them on and differs", {"SBNAM = 'SB-OTHER'"}, "",
       head + sb +
           " *** WARNING: Small-body ephemeris selected differs from that used with input solution: SB-OTHER.\n",
       all},
      {"SBNAM given, SBPERT F", {"SBNAM = 'SB-OTHER'", "SBPERT = 'F'"}, "",
       head + " *** WARNING: Small-body ephemeris (SB-OTHER) used with input solution, yet none selected for this run.\n",
       ""},
      {"SBNAM the file's own", {"SBNAM = 'SB405-INTEG'"}, "", head + sb, all},
      {"another planetary ephemeris", {"SBPERT= T", "PENAM = 'DE200'"}, "",
       head + sb + " *** WARNING: Planetary ephemeris selected differs from that used with input solution: DE200\n",
       all},
      {"the same planetary ephemeris", {"SBPERT= T", "PENAM = 'DE405'"}, "", head + sb, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's SetUp runs once per test, not once per case, so each case resets by hand.
    reset();
    keywords(c.keywords);
    const Results r = run_open_eph(c.title, nullptr);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(names_line(r), c.list);
    // Without perturbers the small-body identifier stays blank at its 12-character width.
    EXPECT_EQ(r.sb_file_id, c.list.empty() ? std::string(12, ' ') : "SB405-INTEG ");
    // The force model perturbs with exactly the bodies listed.
    int flagged = 0;
    for (int f : force_settings().sb_flags) flagged += f;
    // The force-model flags must sum to the count, so no body is switched on beyond those listed.
    EXPECT_EQ(flagged, r.count);
  }
}

TEST_F(EphemerisSetup, GalileanSatellitesTakeTheirEpochAndSystem) {
  NEED_DATA();
  struct Call {
    int unit = 0;
    bool j2000 = false;
    double tref = 0;
    int calls = 0;
  };
  // Variant 0 passes a base epoch, variant 1 passes none and no TREF so the default 2446000.5 is
  // expected, and variant 2 supplies TREF = 2440000.5.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    reset();
    keywords(variant == 2 ? std::vector<std::string>{"JGSEP = T", "TREF = 2440000.5"}
                          : std::vector<std::string>{"JGSEP = T"});
    Call got;
    OpenEphLinks links;
    // Stands in for the satellite theory, recording the arguments of the last call and counting
    // calls; without this link the Aborts case expects an abort.
    links.gstini = [&](int unit, bool j2000, double tref) {
      got = {unit, j2000, tref, got.calls + 1};
    };
    double start, stop, base = 2450000.5;
    bool jgsep = false;
    OpenEphArgs a;
    a.quiet = &kQuiet;
    a.jgsep_flag = &jgsep;
    if (variant == 0) a.base_epoch = &base;
    open_eph("", start, stop, a, links);
    EXPECT_TRUE(jgsep);
    EXPECT_EQ(got.calls, 1);
    // Only a lower bound on the unit number is checked, not its exact value.
    EXPECT_GE(got.unit, 50);
    EXPECT_TRUE(got.j2000);
    // The base epoch; without one the keyword TREF, else its default.
    EXPECT_EQ(got.tref, variant == 0 ? 2450000.5 : variant == 2 ? 2440000.5 : 2446000.5);
  }
}

TEST_F(EphemerisSetup, FileWithoutEquinoxRunsInB1950) {
  ScratchDir dir;
  FakePleph f;
  f.with_equinox = false;
  const std::string path = dir.file("b1950.zqh");
  write_fake_pleph(path, f);
  setenv("PEFILE", path.c_str(), 1);
  keywords({});
  const Results r = run_open_eph("", &kQuiet);
  EXPECT_EQ(r.equinox_name, "B1950");
  // A planetary file with no equinox is taken as B1950, epoch 2433282.5, and the obliquity
  // switches with it.
  EXPECT_EQ(r.equinox, 2433282.5);
  EXPECT_FALSE(r.j2000);
  EXPECT_EQ(constants_mod().sin_obliquity, std::sin(kObliquityB1950));
  EXPECT_EQ(constants_mod().cos_obliquity, std::cos(kObliquityB1950));
  // km/s divided by km/s per au/day gives the speed of light in au/day, so both values stay
  // consistent.
  EXPECT_EQ(constants_mod().clight, 299792.458 / constants_mod().kms_per_auday);
}

TEST_F(EphemerisSetup, SpanIsTheOneCommonToBothFiles) {
  ScratchDir dir;
  FakePleph p;      // 2451536.5 to 2451568.5
  p.nrec = 4;
  FakeSb sb;        // starts 8 days later, ends 8 days later
  // The kept span is the later start and the earlier stop: 2451544.5 from the small-body file,
  // 2451568.5 from the planetary one.
  sb.start = 2451544.5;
  const std::string pp = dir.file("pe.zqh"), sp = dir.file("sb.zqh");
  write_fake_pleph(pp, p);
  write_fake_sbeph(sp, sb);
  setenv("PEFILE", pp.c_str(), 1);
  setenv("SBFILE", sp.c_str(), 1);
  keywords({"SBPERT= T"});
  const Results r = run_open_eph("Beta", &kQuiet);
  EXPECT_EQ(r.start, 2451544.5);
  EXPECT_EQ(r.stop, 2451568.5);
  EXPECT_EQ(r.sb_file_id, "TEST-SB     ");
  // "Beta" is the object: the three other bodies perturb.
  EXPECT_EQ(names_line(r), "A/Alpha,C/Gamma,Delta");
  EXPECT_EQ(force_settings().sb_flags[1], 0);
  // A perturber's mass reaches the force model in au^3/day^2 only when asked
  // for; the file's masses are listed for the model.
  EXPECT_EQ(open_eph_state().bodies.gm, sb.gm);
}

TEST_F(EphemerisSetup, Aborts) {
  const std::string kNoSystem = "is neither J2000 (2451545.0) nor B1950 (2433282.5), the two systems the files hold";
  struct Case {
    const char* name;
    std::function<void(FakePleph&, FakeSb&)> make;
    std::vector<std::string> keywords;
    std::string pefile;  // "": the hand-made file
    std::vector<std::string> lines;
  };
  // Each case writes fresh default files, then changes one value through make; a null make leaves
  // both files as built.
  const Case cases[] = {
      // Both files and both values are named.
      {"equinoxes differ: planetary B1950, small-body J2000", [](FakePleph& p, FakeSb&) { p.equinox = 2433282.5; },
       {"SBPERT= T"}, "",
       {" Equinox of planetary/small-body ephemerides differ: planetary {dir}/pe.zqh 2433282.5, small-body "
        "{dir}/sb.zqh 2451545.0",
        " *** ABORT ***  Called by: open_eph"}},
      {"equinoxes differ: planetary without one (B1950), small-body J2000",
       [](FakePleph& p, FakeSb&) { p.with_equinox = false; }, {"SBPERT= T"}, "",
       {" Equinox of planetary/small-body ephemerides differ: planetary {dir}/pe.zqh 2433282.5, small-body "
        "{dir}/sb.zqh 2451545.0",
        " *** ABORT ***  Called by: open_eph"}},
      // The same impossible value in both files: refused with the first file
      // opened, not taken as B1950.
      {"equinox 0 in both", [](FakePleph& p, FakeSb& s) { p.equinox = s.equinox = 0.0; }, {"SBPERT= T"}, "",
       {" Planetary ephemeris {dir}/pe.zqh: EQUINOX 0.0 " + kNoSystem, " *** ABORT ***  Called by: PEOPEN"}},
      {"equinox -1 in both", [](FakePleph& p, FakeSb& s) { p.equinox = s.equinox = -1.0; }, {"SBPERT= T"}, "",
       {" Planetary ephemeris {dir}/pe.zqh: EQUINOX -1.0 " + kNoSystem, " *** ABORT ***  Called by: PEOPEN"}},
      {"equinox 1e300 in both", [](FakePleph& p, FakeSb& s) { p.equinox = s.equinox = 1e300; }, {"SBPERT= T"}, "",
       {" Planetary ephemeris {dir}/pe.zqh: EQUINOX 1.0E+300 " + kNoSystem, " *** ABORT ***  Called by: PEOPEN"}},
      {"equinox 1e300 in the small-body file", [](FakePleph&, FakeSb& s) { s.equinox = 1e300; }, {"SBPERT= T"}, "",
       {" Small body ephemeris {dir}/sb.zqh: EQUINOX 1.0E+300 " + kNoSystem, " *** ABORT ***  Called by: SBOPEN"}},
      {"no common span", [](FakePleph&, FakeSb& s) { s.start = 2451568.5; }, {"SBPERT= T"}, "",
       {" Small body and planetary ephemerides do not overlap", " *** ABORT ***  Called by: open_eph"}},
      {"missing planetary file", nullptr, {}, "/nonexistent/pleph.zqh",
       {" PEFILE file \"/nonexistent/pleph.zqh\" does not exist", " *** ABORT ***  Called by: open_eph"}},
      {"missing small-body file", nullptr, {"SBPERT= T", "SBFILE = '/nonexistent/sb.zqh'"}, "",
       {" SBFILE file \"/nonexistent/sb.zqh\" does not exist", " *** ABORT ***  Called by: open_eph"}},
      {"Galilean satellites without their theory", nullptr, {"JGSEP = T"}, "",
       {" Galilean-satellite theory not available.", " *** ABORT ***  Called by: open_eph"}},
      {"a name not on the small-body file", nullptr, {"SBPERT = 'Ceres'"}, "",
       {" Requested designation not found: CERES", " *** ABORT ***  Called by: SBFIND"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePleph p;
    FakeSb sb;
    if (c.make) c.make(p, sb);
    const std::string pp = dir.file("pe.zqh"), sp = dir.file("sb.zqh");
    write_fake_pleph(pp, p);
    write_fake_sbeph(sp, sb);
    // open_eph ends the process on abort, so each call runs in a child and only its exit status
    // and stdout return here.
    const auto r = testsupport::run_in_child([&] {
      reset();
      // An empty pefile selects the hand-made planetary file; otherwise the named path is used,
      // which for the missing-file case does not exist.
      setenv("PEFILE", c.pefile.empty() ? pp.c_str() : c.pefile.c_str(), 1);
      setenv("SBFILE", sp.c_str(), 1);
      keywords(c.keywords);
      double start, stop;
      // Only quiet is set; every other output pointer stays empty.
      const OpenEphArgs a{.quiet = &kQuiet};
      open_eph("", start, stop, a);
    });
    EXPECT_EQ(r.status, 255);
    std::vector<std::string> want = c.lines;
    // The search restarts from the front after each replacement, so every {dir} becomes the
    // scratch path.
    for (std::string& line : want)
      for (auto at = line.find("{dir}"); at != std::string::npos; at = line.find("{dir}"))
        line.replace(at, 5, dir.path());
    EXPECT_EQ(lines_of(r.out), want) << r.out;
  }
  // An unknown reference system.
  ScratchDir dir;
  FakePleph p;
  const std::string pp = dir.file("pe.zqh");
  write_fake_pleph(pp, p);
  const auto r2 = testsupport::run_in_child([&] {
    reset();
    std::string id;
    double e, a, b;
    // Opens the hand-made file directly, then asks for constants under a system name that is
    // neither J2000 nor B1950, padded to eight characters.
    peopen(pp, id, e, a, b);
    eph_const_ini("B1951   ");
  });
  EXPECT_EQ(r2.status, 255);
  EXPECT_EQ(lines_of(r2.out), (std::vector<std::string>{" System B1951 not recognized.",
                                                         " *** ABORT ***  Called by: eph_const_ini"}));
}

}  // namespace
