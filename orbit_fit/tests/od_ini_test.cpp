// Tests of the fit set-up: observation selection (reject flags, time
// window, ephemeris span, simulated observations), the fit epoch and the
// initialisation protocol. The station machinery runs on a small
// Earth-orientation fixture and zero planetary states.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "constants_mod.hpp"
#include "earth_frame.hpp"
#include "eop.hpp"
#include "errmsg.hpp"
#include "estpar_mod.hpp"
#include "fit_params.hpp"
#include "fk4fk5.hpp"
#include "obs_mod.hpp"
#include "obs_test_support.hpp"
#include "obscode_mod.hpp"
#include "od_impl.hpp"
#include "od_mod.hpp"
#include "planetary_source.hpp"
#include "station.hpp"
#include "temp_files.hpp"
#include "time_scales.hpp"
#include "units.hpp"
#include "sri_util.hpp"
#include "varlist.hpp"

#include <unistd.h>
#include <cstdio>

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Reference Julian date for every record time: day 8000 from here is JED 2458000.5, that is MJD
// 58000, the first row of the EOP fixture.
constexpr double kJedRef = 2450000.5;
// Ephemeris span reported through span_pecon; it covers every record time the tests load.
constexpr double kEphStart = 2440000.5, kEphStop = 2470000.5;

// Planetary-state callback that writes all six components as zero for each body whose code is
// positive and leaves the other rows untouched.
void zero_pstatb(double, double, const int codes[11], double states[11][6]) {
  for (int i = 0; i < 11; ++i)
    if (codes[i] > 0)
      for (int k = 0; k < 6; ++k) states[i][k] = 0;
}
// Constant lookup for the planetary source: the two span names give the ephemeris limits, and any
// other name gets 1.0.
double span_pecon(std::string_view name) {
  if (name == "PESTRT") return kEphStart;
  if (name == "PESTOP") return kEphStop;
  return 1.0;
}

// Earth-orientation rows MJD 58000..58010 (days 8000..8010 from kJedRef).
std::string eop_fixture() {
  std::ostringstream out;
  out << "EOPLBL = 'od test'\nEOPUT1 = 'UT1R'\nEOP=\n";
  // Eleven rows for d = 0..10; only the fourth value changes, by 0.001 per day.
  for (int d = 0; d <= 10; ++d) out << 58000 + d << " 50 30 " << 36.8 + 0.001 * d << " 37 -50 -5\n";
  return out.str();
}

// One optical record for load(); sig is passed as both the RA and the declination sigma.
struct Rec {
  char reject;
  double t;  // days from kJedRef, UTC
  double sig = 1.0;
};

// Each test starts from emptied module stores, a zero-state planetary source, observatory tables
// in a temporary directory, and environment variables pointing the modules at those files.
class OdIni : public ::testing::Test {
 protected:
  void SetUp() override {
    od_reset();
    obs_reset();
    obscode_reset();
    station_reset();
    eop_reset();
    time_scales_reset();
    earth_frame_reset();
    constants_mod_reset();
    planetary_source_reset();
    varlist_reset();
    units_registry_reset();
    estpar_reset();
    fit_params_reset();
    errmsg_reset();
    // ETMFILE is declared in the variable list before the environment entry for it is set below.
    vldef("ETMFILE:c");
    eop_def();
    od_def();
    set_planetary_source({zero_pstatb, span_pecon, nullptr, nullptr});
    // Code 123 has coordinates, while code 250 has a blank coordinate field; the space-telescope
    // test relies on that gap.
    dir_.write("obscode.mpc",
               "500   0.00000 0.000000 0.000000Geocentric\n"
               "123  90.00000 1.000000 0.000000Test Observatory\n"
               "250                           Space Telescope\n");
    // Radar-station table; code 251 reappears as the transmitter code in the radar test.
    dir_.write("obscode.kvr", "251  10.0000 1.0E-5 2.0E-5 Test Radar\n");
    env_.set("QIRD_DATA", dir_.path())
        .set("EOPFILE", dir_.write("eop.dat", eop_fixture()))
        .set("ETMFILE", dir_.write("etmut.dat", "1972 1 1 42.23\n2017 1 1 69.00\n2018 1 1 ?????\n"));
  }
  // Resets only part of the stores; the case loops call TearDown() then SetUp() by hand to restart
  // each case, and SetUp resets everything anyway.
  void TearDown() override {
    od_reset();
    obs_reset();
    obscode_reset();
    station_reset();
    planetary_source_reset();
    varlist_reset();
  }
  // Load optical records into slot 1 in the order given (latest first).
  void load(const std::vector<Rec>& recs, const char* code = "123") {
    // Records are stored in call order, so the first Rec is observation 1. Every record has the
    // same direction, and the 0.2 is the declination the RA-weight check uses.
    for (const Rec& r : recs) {
      int no = 0, st = -1;
      obs_load(r.reject, 'C', code, r.t, no, st, 1.0, r.sig, 0.2, r.sig, 1, kJedRef);
      ASSERT_EQ(st, 0) << obs_message();
    }
  }
  // Runs od_ini with the given ephemeris span and returns only its status; the radius output is
  // discarded.
  int ini(double eph_start = kEphStart, double eph_stop = kEphStop) {
    double radb = -1;
    int st = -1;
    od_ini(true, eph_start, eph_stop, kJedRef, false, radb, st);
    return st;
  }
  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(OdIni, SelectionByFlagWindowAndEphemerisSpan) {
  // Records 1..8 in order: the flags ' ', '#', 'a', 'D', 'd' and three blanks, on days 8009.5 down
  // to 8000.5.
  load({{' ', 8009.5}, {'#', 8008.5}, {'a', 8007.5}, {'D', 8006.5}, {'d', 8005.5},
        {' ', 8004.5}, {' ', 8001.5}, {' ', 8000.5}});
  ASSERT_EQ(vladd("OBS_STOP= 2458009.0"), 0);   // day 8008.5: drops the first record
  ASSERT_EQ(vladd("OBS_START= 2458001.0"), 0);  // day 8000.5: drops the last one
  testing::internal::CaptureStdout();
  // The ephemeris starts on day 8004.0: the record of day 8001.5 is refused.
  const int st = ini(kJedRef + 8004.0, kEphStop);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(st, 0) << od_msg();
  // The EOP fixture's label line is echoed on stdout during set-up.
  EXPECT_NE(out.find("0EOP File Label: od test"), std::string::npos) << out;
  const OdState& s = od_state();
  // Record 2 "#" and records 1, 8 outside the window are not selected;
  // "a", "D", "d" are; record 7 lies before the ephemeris.
  EXPECT_EQ(s.obs_index, (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(std::string(s.reject.begin(), s.reject.end()), "aDd ");
  // The first time comes from the 'a' record. The last comes from record 6, the blank-flagged one
  // at day 8004.5.
  EXPECT_DOUBLE_EQ(s.obs_time_first, kJedRef + 8007.5);
  EXPECT_DOUBLE_EQ(s.obs_time_last, kJedRef + 8004.5);
  // The system's two lines, then the observation named (a record loaded
  // from numbers has no file line) and counted.
  EXPECT_NE(out.find(" Ignoring observation not on ephemeris.\n eph_start =  2458004.5 eph_stop =  "
                     "2470000.5 obs_epoch =  2458002.0\n *** WARNING: Skipping observation 7: time "
                     "20170905.5000000000 UTC at observatory code '123' is not on the ephemeris.\n"),
            std::string::npos)
      << out;
  // The off-ephemeris count is 2 although only record 7 gets the warning line checked above.
  EXPECT_EQ(s.n_off_ephemeris, 2) << "records 7 and 8 (day 8000.5, JED 2458001.0, on OBS_START)";
  // 37 + 32.184 = 69.184 s, which is about 8.0074e-4 day.
  EXPECT_NEAR(s.time_et[0] - s.time_ut[0], (37 + 32.184) / 86400.0, 1e-9) << "ET - UTC, days";
  // With sigma 1, the declination weight is just the arcsecond-per-radian factor. The RA weight
  // also carries cos(0.2) ≈ 0.980.
  EXPECT_NEAR(s.dec_wgt[0], kArcsecPerRad, 1e-9);
  EXPECT_NEAR(s.ra_wgt[0], std::cos(0.2) * kArcsecPerRad, 1e-4) << "declination as written";
}

// A record whose code has blank coordinates in the table (a space
// telescope) has no place to be observed from: it is passed over with a
// warning naming the code, and counted. A simulated one is refused.
TEST_F(OdIni, ObservatoryWithoutPositionIsSkipped) {
  // Record 1 and record 4 use code 123, and records 2 and 3 use code 250; only 1 and 4 are
  // selected.
  load({{' ', 8009.5}});
  load({{' ', 8008.5}, {'a', 8007.5}}, "250");
  load({{' ', 8006.5}});
  testing::internal::CaptureStdout();
  ASSERT_EQ(ini(), 0) << od_msg();
  const std::string out = testing::internal::GetCapturedStdout();
  const OdState& s = od_state();
  EXPECT_EQ(s.obs_index, (std::vector<int>{1, 4}));
  EXPECT_EQ(s.n_no_position, 2);
  EXPECT_NE(out.find(" *** WARNING: Skipping observation 2: observatory code '250' has no "
                     "position in the observatory-code table.\n"),
            std::string::npos)
      << out;

  int st = -1;
  // od_ini refuses a second call until od_clear, so the module is cleared before the
  // simulated-observation run.
  od_clear(st);
  ASSERT_EQ(vladd("SIM_OBS_TIME= 2458008.0"), 0);
  ASSERT_EQ(vladd("SIM_OBS_CODE= 250"), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ini(), kOdIniSimCode);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(od_msg(), "od_ini error (13): Simulated observation 1 has observatory code \"250\", "
                      "which has no position in the observatory table.");
}

TEST_F(OdIni, AcceptAllClearsUpperCaseDOnly) {
  // Only two of the three records are selected. ACCEPT_ALL turns 'D' into a blank, while 'd' and
  // '#' keep their effect.
  load({{'D', 8006.5}, {'d', 8005.5}, {'#', 8004.5}});
  ASSERT_EQ(vladd("ACCEPT_ALL= T"), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ini(), 0) << od_msg();
  testing::internal::GetCapturedStdout();
  const OdState& s = od_state();
  EXPECT_EQ(std::string(s.reject.begin(), s.reject.end()), " d");
  EXPECT_DOUBLE_EQ(s.obs_time_first, kJedRef + 8006.5);
  EXPECT_DOUBLE_EQ(s.obs_time_last, kJedRef + 8006.5) << "the d record stays deleted";
}

TEST_F(OdIni, InitialisationProtocol) {
  // Before any od_ini, both od_epoch and od_clear return status 1 with their own messages.
  double epoch = -1;
  int st = -1;
  od_epoch(epoch, st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(od_msg(), "od_epoch error (1): od_mod has not been initialized.");
  od_clear(st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(od_msg(), "od_clear error (1): The od_mod has not been initialized yet.");

  load({{' ', 8004.0}, {' ', 8001.0}});
  testing::internal::CaptureStdout();
  ASSERT_EQ(ini(), 0) << od_msg();
  EXPECT_EQ(ini(), 1);
  EXPECT_EQ(od_msg(), "od_ini error (1): The od_mod has already been initialized.");
  testing::internal::GetCapturedStdout();

  // Equal weights: mean day 8002.5, rounded away from zero to 8003.
  od_epoch(epoch, st);
  ASSERT_EQ(st, 0) << od_msg();
  // kJedRef + 8003.0 is JED 2458003.5.
  EXPECT_EQ(epoch, kJedRef + 8003.0);

  // No optical observation: a status, not a division by zero.
  od_state_rw().optical.assign(2, 0);
  epoch = -1;
  od_epoch(epoch, st);
  EXPECT_EQ(st, 2);
  EXPECT_EQ(epoch, -1) << "epoch untouched";

  // After a successful od_ini, od_clear returns 0 and zeroes the init flag and the fit count, so
  // od_ini may run again.
  od_clear(st);
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(od_state().od_init_flag);
  EXPECT_EQ(od_state().n_fit_obs, 0);
}

TEST_F(OdIni, SimulatedObservationsArePlacedByTimeAndNeedAKnownCode) {
  load({{' ', 8006.0}, {' ', 8003.0}});
  // The three given times are days 8008, 8002 and 8009. Each sigma stays with its own time through
  // the sort.
  ASSERT_EQ(vladd("SIM_OBS_TIME= 2458008.5, 2458002.5, 2458009.5"), 0);
  ASSERT_EQ(vladd("SIM_OBS_SIGS= 0.5, 0.25, 2"), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ini(), 0) << od_msg();
  testing::internal::GetCapturedStdout();
  const OdState& s = od_state();
  // Sorted by decreasing time: 8009 (3rd given) is simulated 1, 8008 is 2, 8002 is 3.
  EXPECT_EQ(s.obs_index, (std::vector<int>{-1, -2, 1, 2, -3}));
  EXPECT_EQ(std::string(s.obs_type.begin(), s.obs_type.end()), "++CC+");
  // Index 0 is the day-8009 time, the third one given, so it takes the third sigma, 2. Index 1
  // takes the first sigma, 0.5.
  EXPECT_EQ(s.ra_sig[0], 2.0);
  EXPECT_EQ(s.dec_sig[1], 0.5);
  // With no SIM_OBS_CODE, the simulated record gets code 500, the geocentric entry.
  EXPECT_EQ(s.obs_code[4], "500");
  EXPECT_TRUE(s.use_sim_obs);

  int st = -1;
  od_clear(st);
  // The second time given (day 8002) is simulated observation 3 once sorted.
  ASSERT_EQ(vladd("SIM_OBS_CODE= 500, 'XYZ'"), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ini(), kOdIniSimCode);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(od_msg(), "od_ini error (13): Simulated observation 3 has observatory code \"XYZ\", "
                      "which is not in the observatory table.");
  EXPECT_FALSE(od_state().od_init_flag);
}

TEST_F(OdIni, SimulatedTimesWithUseSimObsFalseAreIgnored) {
  load({{' ', 8006.0}});
  // The times are set, but USE_SIM_OBS= F makes od_ini warn and keep only the real record.
  ASSERT_EQ(vladd("SIM_OBS_TIME= 2458008.5 USE_SIM_OBS= F"), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ini(), 0) << od_msg();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" *** WARNING: SIM_OBS_TIMEs found in VARLIST, but USE_SIM_OBS=F.\n"),
            std::string::npos);
  EXPECT_EQ(od_state().obs_index, (std::vector<int>{1}));
}

TEST_F(OdIni, ResidualsAndFlagsGoBackToTheStore) {
  // All three records are selected, including the 'd' one, so state index k-1 is store record k.
  load({{' ', 8006.0}, {'d', 8005.0}, {' ', 8003.0}});
  testing::internal::CaptureStdout();
  ASSERT_EQ(ini(), 0) << od_msg();
  testing::internal::GetCapturedStdout();
  int st = -1;
  // Write-back is refused until od_stat_flag says the residuals are current.
  od_to_obs(st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(od_msg(), "od_to_obs error (1): od_mod statistics not current.");

  OdState& s = od_state_rw();
  s.ra_res = {0.25, -1.5, 0.0};
  s.dec_res = {-0.75, 2.0, 0.5};
  s.rss_res = {0.79, 2.5, 0.5};
  // A flag changed in the state goes back to the store too; the 'D' lands on record 1.
  s.reject[0] = 'D';
  s.od_stat_flag = true;
  od_to_obs(st);
  ASSERT_EQ(st, 0) << od_msg();
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    double ra_res = 99, dec_res = 99;
    char flag = '?';
    ObsGet g;
    g.ra_resid = &ra_res;
    g.dec_resid = &dec_res;
    g.reject = &flag;
    obs_get(k, st, 1, g);
    ASSERT_EQ(st, 0);
    // A 0.005 tolerance allows the store to keep residuals at reduced precision.
    EXPECT_NEAR(ra_res, s.ra_res[std::size_t(k - 1)], 0.005);
    EXPECT_NEAR(dec_res, s.dec_res[std::size_t(k - 1)], 0.005);
    EXPECT_EQ(flag, s.reject[std::size_t(k - 1)]);
  }
}

TEST_F(OdIni, B1950DirectionsAreConvertedInAJ2000Run) {
  load({{' ', 8006.0}, {' ', 8003.0}});
  int st = -1;
  ObsPut p;
  p.frame = 'B';
  // Only record 1 is marked B1950; record 2 stays in J2000.
  obs_put(1, st, 1, p);
  ASSERT_EQ(st, 0) << obs_message();
  double ra[2] = {}, dec[2] = {};
  // The directions are read as stored, before od_ini converts anything.
  for (int k = 1; k <= 2; ++k) {
    ObsGet g;
    g.ra = &ra[k - 1];
    g.dec = &dec[k - 1];
    obs_get(k, st, 1, g);
    ASSERT_EQ(st, 0);
  }
  testing::internal::CaptureStdout();
  ASSERT_EQ(ini(), 0) << od_msg();
  testing::internal::GetCapturedStdout();
  const OdState& s = od_state();
  double ra_j = 0, dec_j = 0;
  // time_et holds days from kJedRef, so the conversion epoch is kJedRef plus that value.
  obstj2(kJedRef + s.time_et[0], ra[0], dec[0], ra_j, dec_j);
  // A negative converted RA is wrapped by 2π before comparison.
  EXPECT_NEAR(s.ra[0], ra_j < 0 ? ra_j + 2 * 3.141592653589793 : ra_j, 1e-15);
  EXPECT_NEAR(s.dec[0], dec_j, 1e-15);
  EXPECT_GT(std::fabs(s.ra[0] - ra[0]), 1e-4) << "the conversion moved the direction";
  // The weight factor uses the declination before conversion, not after.
  EXPECT_NEAR(s.cos_dec[0], std::cos(dec[0]) * kArcsecPerRad, 1e-9) << "weight from the declination as read";
  EXPECT_EQ(s.ra[1], ra[1]) << "J2000 record unchanged";
  EXPECT_EQ(s.dec[1], dec[1]);
}

TEST_F(OdIni, RadiusForRadarFromRadbOrH) {
  struct Case {
    const char* name;
    char bounce;          // bounce point of the radar record
    const char* keywords; // keyword text
    int status;
    double radb;          // km
    bool warning;
  };
  // 664.5 × 2.828 (1/√0.125, with 0.125 the albedo the warning prints) × 10^(-0.2·20) = 0.18795
  // km, the radius shown in the warning.
  const double from_h = 664.5 * 2.82842712474619 * std::pow(10.0, -0.2 * 20.0);
  const Case cases[] = {
      {"RADB given", 'P', "RADB= 0.3", 0, 0.3, false},
      {"surface bounce, H given", 'P', "H= 20", 0, from_h, true},
      {"surface bounce, neither", 'P', "", kOdIniNoRadb, 0, false},
      {"centre bounce only", 'C', "", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    obs_test::Line radar = obs_test::radar_narrow();
    // Column 62 holds the bounce letter. 'P' needs a radius, and 'C' needs none.
    radar.at(3, "20170906 120000").at(1, " P").at(62, std::string(1, c.bounce));
    obs_test::Line optical = obs_test::optical_narrow();
    // The optical record is later than the radar one, so it sorts first and the radar record
    // becomes index 1.
    optical.at(3, "20170907.10789");
    const std::string path = dir_.write("radar.obs", optical.str() + "\n" + radar.str() + "\n");
    int st = -1;
    obs_ini(path, st, 1, kJedRef);
    ASSERT_EQ(st, 0) << obs_message();
    if (*c.keywords) {
      ASSERT_EQ(vladd(c.keywords), 0);
    }
    double radb = -1;
    testing::internal::CaptureStdout();
    od_ini(true, kEphStart, kEphStop, kJedRef, false, radb, st);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, c.status) << od_msg();
    if (c.status == kOdIniNoRadb) {
      EXPECT_EQ(od_msg(), "od_ini error (22): RADB is needed, but unavailable. Add H or RADB to VARLIST.");
    }
    // The failing case has no radius or state to check.
    if (st != 0) continue;
    EXPECT_NEAR(radb, c.radb, 1e-15);
    const bool warned = out.find(" *** WARNING: Computed RADB=  0.187949 km based on H=20.00 and "
                                 "ALBEDO=0.1250\n") != std::string::npos;
    EXPECT_EQ(warned, c.warning) << out;
    const OdState& s = od_state();
    ASSERT_EQ(s.n_fit_obs, 2);
    EXPECT_EQ(s.obs_type[1], 'P');
    EXPECT_FALSE(s.optical[1]);
    // A Doppler record has no declination, so its cos_dec slot holds 1.0 and ra holds the radar
    // measurement itself.
    EXPECT_EQ(s.cos_dec[1], 1.0) << "Doppler";
    EXPECT_EQ(s.ra[1], 1144100.0) << "the radar value";
    EXPECT_EQ(s.ra_wgt[1], 0.5);
    EXPECT_EQ(s.obs_code_trx[1], "251");
  }
}

// An abort ends the process, so od_ini runs in a child and the test checks its exit status 255 and
// its output.
TEST_F(OdIni, FrameLetterLowerCaseBEndsTheRun) {
  load({{' ', 8006.0}});
  int st = -1;
  ObsPut p;
  p.frame = 'b';
  obs_put(1, st, 1, p);
  // If the store refuses a lowercase frame letter, the abort path cannot be reached, so the test
  // is skipped.
  if (st != 0) GTEST_SKIP() << "the store refuses frame b: " << obs_message();
  const auto r = testsupport::run_in_child([&] { ini(); });
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find(" found observation with frame 'b'.\n *** ABORT ***  Called by: od_ini\n"),
            std::string::npos)
      << r.out;
}

// A-priori information from the parameter table's sigmas and from a file.
class OdApriori : public OdIni {
 protected:
  // The parameter table is defined after the base set-up, and two optical records are loaded for
  // every a-priori test.
  void SetUp() override {
    OdIni::SetUp();
    estpar_def();
    load({{' ', 8006.0}, {' ', 8003.0}});
  }
  void build_table() {
    int st = -1;
    estpar(st);
    ASSERT_EQ(st, 0) << estpar_msg();
    // The six orbit names are padded to three characters; the a-priori file's names are compared
    // against them.
    estpar_set_orbit_names({"EC ", "QR ", "TP ", "OM ", "W  ", "IN "});
  }
  // An a-priori file with one parameter per given name.
  std::string sri_file(const std::vector<std::string>& names) {
    const std::string path = dir_.path() + "/apr.sri";
    const int n = int(names.size());
    // This is a packed triangular matrix of order n+1, with column n holding the right-hand side.
    // The diagonal is 1..n, and only parameter 0 gets a right-hand value, 3.0.
    std::vector<double> r(vsmat_size(n + 1), 0.0);
    for (int j = 0; j < n; ++j) r[vsmat_index(j, j)] = 1.0 + j;
    r[vsmat_index(0, n)] = 3.0;
    const int unit = get_unit();
    unit_connect(unit, path, std::fopen(path.c_str(), "w"));
    EXPECT_EQ(wrsri(unit, r, n, names), SriFileStatus::ok);
    return path;
  }
  int ini_quiet() {
    testing::internal::CaptureStdout();
    const int st = ini();
    testing::internal::GetCapturedStdout();
    return st;
  }
};

TEST_F(OdApriori, SigmasGiveDiagonalInformation) {
  // The blanks leave parameters 2 to 5 without sigma. Only parameter 1 gets a value.
  ASSERT_EQ(vladd("APR_ELE_SIGS= 0.5, , , , , 2 APR_ELE_VALS= 0.25"), 0);
  build_table();
  ASSERT_EQ(ini_quiet(), 0) << od_msg();
  const OdState& s = od_state();
  ASSERT_TRUE(s.apriori_flag);
  // R = 1/sigma: 1/0.5 = 2 and 1/2 = 0.5. The z entry 0.5 is 2 × 0.25.
  EXPECT_EQ(s.apriori_sri[vsmat_index(0, 0)], 2.0);
  EXPECT_EQ(s.apriori_sri[vsmat_index(0, 6)], 0.5) << "z = R x for a given value";
  EXPECT_EQ(s.apriori_sri[vsmat_index(5, 5)], 0.5);
  EXPECT_EQ(s.apriori_sri[vsmat_index(5, 6)], -9e99) << "missing value keeps its marker";
  // A parameter with no sigma carries no information, so its diagonal is 0.
  EXPECT_EQ(s.apriori_sri[vsmat_index(1, 1)], 0.0);
}

TEST_F(OdApriori, FileForAnotherParameterSetIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    const char* detail;  // line after the sentence, less the file name; empty when none
  };
  const Case cases[] = {
      {"other name", {"EC ", "QR ", "TP ", "OM ", "W  ", "A1 "}, ""},
      {"fewer parameters", {"EC ", "QR ", "TP ", "OM ", "W  "}, ""},
      {"more parameters than the fit holds",
       {"EC ", "QR ", "TP ", "OM ", "W  ", "IN ", "A1 ", "A2 "},
       "\n SRI file line 7: 8 parameters, the array holds 1 to 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case restarts the modules so that the previous file's a-priori state is gone.
    TearDown();
    SetUp();
    build_table();
    env_.set("APR_SRIFILE", sri_file(c.names));
    ASSERT_EQ(vladd("APR_SRI= T"), 0);
    EXPECT_EQ(ini_quiet(), kOdIniAprNames);
    std::string detail = c.detail;
    // The file path goes after the line break and its following space.
    if (!detail.empty()) detail.insert(2, dir_.path() + "/apr.sri: ");
    EXPECT_EQ(od_msg(), "od_ini error (15): A priori SRI matrix uses different parameter set." + detail);
  }
}

TEST_F(OdApriori, FileIsReadAndItsValuesAwaitTheStartingOnes) {
  build_table();
  // The names are unpadded here, yet they match the padded table names.
  env_.set("APR_SRIFILE", sri_file({"EC", "QR", "TP", "OM", "W", "IN"}));
  ASSERT_EQ(vladd("APR_SRI= T APR_TEMPLATE= T"), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The template file is written into the current directory, so od_ini runs inside the temporary
  // directory. The old directory is restored before any assertion can end the test.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const int st = ini_quiet();
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(st, 0) << od_msg();
  const OdState& s = od_state();
  // Diagonal entry 3 is 1 + 3 from the file. The file's right-hand 3.0 is replaced by the marker.
  EXPECT_EQ(s.apriori_sri[vsmat_index(3, 3)], 4.0);
  for (int j = 0; j <= 6; ++j) EXPECT_EQ(s.apriori_sri[vsmat_index(j, 6)], -9e99);
  // The template holds the still empty array, under the table's names.
  std::FILE* f = std::fopen((dir_.path() + "/.apr_template").c_str(), "r");
  ASSERT_NE(f, nullptr) << "template written";
  const int unit = get_unit();
  unit_connect(unit, "template", f);
  // The buffer is prefilled with 7.0, so any zero read back was written by rdapr. 28 is the packed
  // size for order 7.
  std::vector<double> r(28, 7.0);
  std::vector<std::string> names;
  std::string why;
  int n = 0;
  ASSERT_EQ(rdapr(unit, r, n, names, why), SriFileStatus::ok) << why;
  EXPECT_EQ(n, 6);
  // The template carries the table's padded names, not the file's.
  EXPECT_EQ(names[4], "W  ");
  for (int k = 0; k < 27; ++k) EXPECT_EQ(r[std::size_t(k)], 0.0);
}

TEST_F(OdApriori, TemplateAloneWritesNothing) {
  build_table();
  // Without APR_SRI, the template request alone sets no a-priori information and writes no
  // template file.
  ASSERT_EQ(vladd("APR_TEMPLATE= T"), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const int st = ini_quiet();
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(st, 0) << od_msg();
  EXPECT_FALSE(od_state().apriori_flag);
  EXPECT_EQ(std::fopen((dir_.path() + "/.apr_template").c_str(), "r"), nullptr);
}

}  // namespace
