// Tests of the station positions: the rotation chain against liberfa
// (eraPom00, eraGmst82 with the IAU 1980 equation of the equinoxes, eraNumat,
// eraPmat76), velocities against differences, statuses and their texts.
#include "station.hpp"

#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "constants_mod.hpp"
#include "de405_source.hpp"
#include "earth_frame.hpp"
#include "eop.hpp"
#include "planetary_source.hpp"
#include "temp_files.hpp"
#include "time_scales.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

constexpr double kT0 = 2451545.0;                 // base epoch of these tests, JED
constexpr double kMjdT0 = kT0 - 2400000.5;         // its MJD
constexpr double kMasToRad = 4.84813681109536e-09;

// Planetary states all zero: the station's barycentric position is then its
// geocentric one, and ET - TAI is exactly 32.184 s.
void zero_pstatb(double, double, const int codes[11], double states[11][6]) {
  for (int i = 0; i < 11; ++i)
    if (codes[i] > 0)
      for (int k = 0; k < 6; ++k) states[i][k] = 0;
}
double span_pecon(std::string_view name) {
  if (name == "PESTRT") return 2451000.5;
  if (name == "PESTOP") return 2460000.5;
  return 1.0;
}

// EOP rows MJD 58000..58010: constant pole and corrections, UT1 drifting.
constexpr double kXp = 50.0, kYp = 30.0;        // mas
constexpr double kDpsi = -50.0, kDeps = -5.0;   // mas
std::string eop_fixture() {
  std::ostringstream out;
  out.precision(17);
  out << "EOPLBL = 'station test'\nEOPUT1 = 'UT1R'\nEOP=\n";
  for (int d = 0; d <= 10; ++d)
    out << 58000 + d << " " << kXp << " " << kYp << " " << 37.0 - (0.2 - 0.001 * d) << " 37 "
        << kDpsi << " " << kDeps << "\n";
  return out.str();
}

class Station : public ::testing::Test {
 protected:
  void SetUp() override {
    station_reset();
    eop_reset();
    time_scales_reset();
    earth_frame_reset();
    constants_mod_reset();
    planetary_source_reset();
    varlist_reset();
    units_registry_reset();
    vldef("ETMFILE:c");  // declared by the main programs
    eop_def();
    set_planetary_source({zero_pstatb, span_pecon});
  }
  int init(const std::string& eop_text, bool j2000 = true) {
    ScopedEnv env;
    env.set("EOPFILE", dir_.write("eop.dat", eop_text))
        .set("ETMFILE", dir_.write("etmut.dat", "1972 1 1 42.23\n2017 1 1 69.00\n2018 1 1 ?????\n"));
    int status = -1;
    stn_pos_ini(j2000, kT0, status);
    return status;
  }
  TempDir dir_;
};

struct Result {
  int status = -99;
  double t_et = 0, et_minus_ut = 0;
  double ssb[6] = {}, earth[6] = {}, helio[3] = {};
};
Result call(double t_utc, const double r[3], bool vel, bool use_eop, bool want_et = true,
            double t_et = 0) {
  Result out;
  out.t_et = t_et;
  stn_pos(t_utc, r, vel, use_eop, want_et, out.t_et, out.et_minus_ut, out.ssb, out.earth,
          out.helio, out.status);
  return out;
}

// v := M^T v for an r-matrix of liberfa.
void transpose_apply(double m[3][3], double v[3]) {
  double w[3];
  eraTrxp(m, v, w);
  eraCp(w, v);
}

// The station vector in the mean equator and equinox of J2000 by liberfa.
void reference(double t_utc, const double station[3], bool with_eop, double et_minus_ut1,
               double t_et, double out[3]) {
  double v[3] = {station[0], station[1], station[2]};
  double ut1 = t_et - et_minus_ut1 / 86400.0;
  double gst = eraGmst82(kT0, ut1);
  if (with_eop) {
    double rpom[3][3];
    eraPom00(kXp * kMasToRad, kYp * kMasToRad, 0.0, rpom);
    transpose_apply(rpom, v);
    double dpsi, deps;
    eraNut80(kT0, t_et, &dpsi, &deps);
    dpsi += kDpsi * kMasToRad;
    deps += kDeps * kMasToRad;
    double epsa = eraObl80(kT0, t_et);
    gst += dpsi * std::cos(epsa + deps);
    double rz[3][3];
    eraIr(rz);
    eraRz(gst, rz);
    transpose_apply(rz, v);
    double rnut[3][3];
    eraNumat(epsa, dpsi, deps, rnut);
    transpose_apply(rnut, v);
  } else {
    double rz[3][3];
    eraIr(rz);
    eraRz(gst, rz);
    transpose_apply(rz, v);
  }
  (void)t_utc;
  double rp[3][3];
  eraPmat76(kT0, t_et, rp);
  transpose_apply(rp, v);
  eraCp(v, out);
}

// A few observatories (au), from geodetic coordinates by liberfa eraGd2gc.
std::vector<std::array<double, 3>> stations() {
  const double sites[][3] = {{-155.4689, 19.8253, 4204}, {-0.0015, 51.4778, 46},
                             {149.0644, -31.2733, 1165}, {0, 89.9, 0}};
  std::vector<std::array<double, 3>> out;
  for (const auto& s : sites) {
    double xyz[3];
    eraGd2gc(1, s[0] * ERFA_DD2R, s[1] * ERFA_DD2R, s[2], xyz);
    out.push_back({xyz[0] / 1000 / constants_mod().au, xyz[1] / 1000 / constants_mod().au,
                   xyz[2] / 1000 / constants_mod().au});
  }
  return out;
}

TEST_F(Station, WithEopAgainstLiberfaChain) {
  ASSERT_EQ(init(eop_fixture()), 0) << station_state().message;
  for (const auto& st : stations()) {
    for (double mjd : {58001.0, 58003.37, 58008.91}) {
      SCOPED_TRACE(mjd);
      double t_utc = mjd - kMjdT0;
      Result r = call(t_utc, st.data(), false, true);
      ASSERT_EQ(r.status, 0) << station_state().message;
      double tai_utc, tai_ut1, pole[2], nut[4];
      int es = -1;
      eop_get(t_utc, false, tai_utc, tai_ut1, pole, nut, es);
      ASSERT_EQ(es, 0);
      EXPECT_NEAR(r.et_minus_ut, tai_utc + 32.184, 1e-12) << "s";
      EXPECT_NEAR(r.t_et, t_utc + (tai_utc + 32.184) / 86400.0, 1e-15) << "day";
      double want[3];
      reference(t_utc, st.data(), true, 32.184 + tai_ut1, r.t_et, want);
      double norm = eraPm(want);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.ssb[i], want[i], 1e-12 * norm) << "component " << i;
        EXPECT_EQ(r.helio[i], r.ssb[i]) << "the Sun is at zero here";
      }
    }
  }
}

// Without Earth-orientation data: mean sidereal time, no polar motion, no nutation.
TEST_F(Station, WithoutEopAgainstLiberfaChain) {
  ASSERT_EQ(init(eop_fixture()), 0);
  for (const auto& st : stations()) {
    double t_utc = 58003.37 - kMjdT0;
    Result r = call(t_utc, st.data(), false, false);
    ASSERT_EQ(r.status, -1) << station_state().message;
    EXPECT_EQ(station_state().message, "stn_pos: No error.");
    EXPECT_NEAR(r.et_minus_ut, 69.0, 1e-5) << "s from the ET-UT table";
    double want[3];
    reference(t_utc, st.data(), false, r.et_minus_ut, r.t_et, want);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.ssb[i], want[i], 1e-12 * eraPm(want));
  }
  // A given ET is used for sidereal time and precession, and ET - UT is still returned.
  const auto all = stations();  // kept: st points into it
  const double* st = all[0].data();
  double t_utc = 58003.37 - kMjdT0;
  Result r = call(t_utc, st, false, false, false, t_utc + 0.25);
  ASSERT_EQ(r.status, -1);
  EXPECT_EQ(r.t_et, t_utc + 0.25);
  EXPECT_NEAR(r.et_minus_ut, 69.0, 1e-5);
  double want[3];
  reference(t_utc, st, false, r.et_minus_ut, t_utc + 0.25, want);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.ssb[i], want[i], 1e-12 * eraPm(want));
}

// The velocity is the time derivative of the position (pole and corrections
// constant here, so the differences see every rotation's rate).
TEST_F(Station, VelocityAgainstDifferences) {
  ASSERT_EQ(init(eop_fixture()), 0);
  const double h = 1e-4;  // day
  for (const auto& st : stations()) {
    double t = 58004.6 - kMjdT0;
    Result r = call(t, st.data(), true, true);
    ASSERT_EQ(r.status, 0) << station_state().message;
    Result lo = call(t - h, st.data(), false, true), hi = call(t + h, st.data(), false, true);
    double dt = hi.t_et - lo.t_et;
    double speed = std::hypot(r.ssb[3], r.ssb[4], r.ssb[5]);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(r.ssb[3 + i], (hi.ssb[i] - lo.ssb[i]) / dt, 1e-7 * speed + 1e-18)
          << "component " << i << ", au/day";
  }
}

// Every status of stn_pos and stn_pos_ini with its text.
TEST_F(Station, StatusTexts) {
  const double st[3] = {4e-5, 0, 1e-5};
  Result r = call(0, st, false, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(station_state().message,
            " stn_pos( 1 ): Failed to call stn_pos_ini before call to stn_pos.");

  ASSERT_EQ(init(eop_fixture()), 0);
  EXPECT_EQ(station_state().message, "stn_pos: No error.");
  const double inside = 58004.0 - kMjdT0, outside = 58012.0 - kMjdT0;
  struct Case {
    const char* name;
    double t;
    bool vel, use_eop;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"velocity without asking for data", inside, true, false, 2,
       " stn_pos( 2 ): Station velocity needs Earth-orientation data, which this call did not "
       "ask for."},
      {"velocity outside the data", outside, true, true, 2,
       " stn_pos( 2 ): eop_get( 2 ): ERR= 2 UTPM failed."},
      {"position outside the data falls back", outside, false, true, -1, "stn_pos: No error."},
      {"after the ET-UT table", 58200.0 - kMjdT0, false, false, 3,
       " stn_pos( 3 ): ETMUT error code: 1\n ET-UT file " + dir_.path() +
           "/etmut.dat covers 1972-01-01 to 2018-01-01, not 2018-03-23 00:00:00 UTC; to extend it "
           "remake the data (scripts/make-data.sh, README)"},
      // The time to the second: a second after the end is not printed as the end.
      {"a second after the ET-UT table", 58119.0 + 1.0 / 86400.0 - kMjdT0, false, false, 3,
       " stn_pos( 3 ): ETMUT error code: 1\n ET-UT file " + dir_.path() +
           "/etmut.dat covers 1972-01-01 to 2018-01-01, not 2018-01-01 00:00:01 UTC; to extend it "
           "remake the data (scripts/make-data.sh, README)"},
      {"with data", inside, true, true, 0, "stn_pos: No error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result res = call(c.t, st, c.vel, c.use_eop);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(station_state().message, c.text);
  }
  // et_minus_tai failing: ET outside the planetary ephemeris.
  station_reset();
  eop_reset();
  time_scales_reset();
  set_planetary_source({zero_pstatb, [](std::string_view name) {
                          if (name == "PESTRT") return 2451000.5;
                          if (name == "PESTOP") return 2458003.5;
                          return 1.0;
                        }});
  ASSERT_EQ(init(eop_fixture()), 0);
  Result res = call(inside, st, false, true);
  EXPECT_EQ(res.status, 4);
  EXPECT_EQ(station_state().message.rfind(" stn_pos( 4 ): et_minus_tai( 2 ): ET= ", 0), 0u)
      << station_state().message;
  // A refused EOP file leaves the machinery uninitialised.
  station_reset();
  eop_reset();
  time_scales_reset();
  EXPECT_EQ(init("EOPLBL = 'no data'\n"), 1);
  EXPECT_EQ(station_state().message.rfind(" stn_pos( 1 ): eop_ini( 1 ): EOF before EOP data", 0), 0u)
      << station_state().message;
  EXPECT_EQ(call(inside, st, false, false).status, 1);
}

// Times far outside the Earth-orientation data and the ET-UT table, with or
// without asking for the data: refused by the table (status 3) without
// overflow; a far future time is named as a Julian date, which no calendar
// date can show.
TEST_F(Station, FarTimesAreRefused) {
  const double st[3] = {4e-5, 0, 1e-5};
  ASSERT_EQ(init(eop_fixture()), 0);
  const struct {
    double t;  // days from kT0
    const char* named;  // in the message; nullptr: the status line only
  } cases[] = {
      {-1e300, nullptr}, {-1e20, nullptr}, {-1e12, nullptr}, {-7.9e11, nullptr}, {std::nan(""), nullptr},
      {1e20, "E+20 UTC; to extend it"}, {1e300, "E+300 UTC; to extend it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    for (bool use_eop : {false, true}) {
      const Result r = call(c.t, st, false, use_eop);
      EXPECT_EQ(r.status, 3);
      const std::string& m = station_state().message;
      EXPECT_EQ(m.rfind(" stn_pos( 3 ): ETMUT error code: ", 0), 0u) << m;
      if (c.named != nullptr) {
        EXPECT_NE(m.find(c.named), std::string::npos) << m;
      }
    }
  }
}

// An EOP file of fewer than 4 rows loads; positions then come from the ET-UT
// table (status -1), and a velocity is refused with the EOP message.
TEST_F(Station, ShortEopFileFallsBackToTable) {
  const double st[3] = {4e-5, 0, 1e-5};
  for (const char* rows : {"", "58000 0 0 37 37 0 0\n", "58000 0 0 37 37 0 0\n58001 0 0 37 37 0 0\n"
                           "58002 0 0 37 37 0 0\n"}) {
    SCOPED_TRACE(rows);
    station_reset();
    eop_reset();
    time_scales_reset();
    ASSERT_EQ(init(std::string("EOP=\n") + rows), 0) << station_state().message;
    Result r = call(58001.0 - kMjdT0, st, false, true);
    EXPECT_EQ(r.status, -1) << station_state().message;
    EXPECT_NEAR(r.et_minus_ut, 69.0, 1e-5) << "s from the ET-UT table";
    EXPECT_EQ(call(58001.0 - kMjdT0, st, true, true).status, 2);
    EXPECT_EQ(station_state().message, " stn_pos( 2 ): eop_get( 2 ): ERR= 1 UTPM failed.");
  }
}

// An ET-UT file without values: the status line and a line with the file and the time.
TEST_F(Station, EmptyEtutTableNamesFileAndTime) {
  const double st[3] = {4e-5, 0, 1e-5};
  {
    ScopedEnv env;
    env.set("EOPFILE", dir_.write("eop.dat", eop_fixture()))
        .set("ETMFILE", dir_.write("etmut.dat", ""));
    int status = -1;
    stn_pos_ini(true, kT0, status);
    ASSERT_EQ(status, 0);
  }
  Result r = call(58004.5 - kMjdT0, st, false, false);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(station_state().message,
            " stn_pos( 3 ): ETMUT error code: 3\n ET-UT file " + dir_.path() +
                "/etmut.dat holds no values: no ET - UT for 2017-09-08 12:00:00 UTC (the file answers "
                "from 1972-01-01 on)");
}

// With the generated data: a time in 2026 November, after the measured series,
// converts through the Earth-orientation path with TAI - UTC of liberfa's
// eraDat (37 s), and ET - UTC is 32.184 s + 37 s + the ET - TAI model's
// periodic terms.
TEST_F(Station, RecentTimeUsesLeapSecondsExactly) {
  if (!testsupport::use_de405()) GTEST_SKIP() << "needs " << testsupport::de405_path();
  const std::string eop = std::string(NV_DATA_DIR) + "/eop.dat";
  const std::string etmut = std::string(NV_DATA_DIR) + "/etmut.dat";
  {
    ScopedEnv env;
    env.set("EOPFILE", eop).set("ETMFILE", etmut);
    int status = -1;
    stn_pos_ini(true, kT0, status);
    ASSERT_EQ(status, 0) << station_state().message;
  }
  const auto all = stations();  // kept: st points into it
  const double* st = all[0].data();
  double d1 = 0, d2 = 0;
  ASSERT_EQ(eraCal2jd(2026, 11, 17, &d1, &d2), 0);
  const double t_utc = d1 + d2 + 0.4375 - kT0;  // 2026-11-17 10:30 UTC
  Result r = call(t_utc, st, false, true);
  ASSERT_EQ(r.status, 0) << station_state().message;
  double dat = 0;
  ASSERT_EQ(eraDat(2026, 11, 17, 0.4375, &dat), 0);
  ASSERT_EQ(dat, 37.0);
  double tai_utc = 0, tai_ut1 = 0, pole[2], nut[4];
  int es = -1;
  eop_get(t_utc, false, tai_utc, tai_ut1, pole, nut, es);
  ASSERT_EQ(es, 0) << eop_state().message;
  EXPECT_EQ(tai_utc, dat) << "s";
  double det = 0;
  int ts = -1;
  et_minus_tai(t_utc + dat / 86400.0, t_utc + (dat - tai_ut1) / 86400.0, st, det, ts);
  ASSERT_EQ(ts, 0);
  EXPECT_NEAR(det, 32.184, 2e-3) << "s: periodic terms below 2 ms";
  EXPECT_NEAR(r.et_minus_ut, dat + det, 1e-6) << "s";
  EXPECT_NEAR(r.et_minus_ut, 32.184 + 37.0 + (det - 32.184), 1e-6) << "s";
}

// With the real ephemeris: the Earth is the barycentre less the Moon's share,
// and the station is added to it; heliocentric position relative to the Sun.
TEST_F(Station, EarthAndSunFromDe405) {
  if (!testsupport::use_de405()) GTEST_SKIP() << "needs " << testsupport::de405_path();
  ASSERT_EQ(init(eop_fixture()), 0);
  const auto all = stations();  // kept: st points into it
  const double* st = all[1].data();
  double t = 58005.5 - kMjdT0;
  Result r = call(t, st, true, true);
  ASSERT_EQ(r.status, 0) << station_state().message;
  // Earth against pluto's Earth (target 3) relative to the barycentre (12).
  double rrd[6], sun[6];
  jpl_pleph(testsupport::de405_handle(), kT0 + r.t_et, 3, 12, rrd, 1);
  jpl_pleph(testsupport::de405_handle(), kT0 + r.t_et, 11, 12, sun, 1);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.earth[i], rrd[i], 1e-13) << "au, au/day " << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.helio[i], r.ssb[i] - sun[i], 1e-13) << "au";
  // ET - TAI near 32.184 s plus the annual term (below 2 ms).
  double tai_utc, tai_ut1, pole[2], nut[4];
  int es = -1;
  eop_get(t, false, tai_utc, tai_ut1, pole, nut, es);
  EXPECT_NEAR(r.et_minus_ut - tai_utc, 32.184, 2e-3);
}

}  // namespace
