// Planetary ephemeris: the converted DE405 against an independent reader of
// the JPL file (pluto-jpl-eph) and against liberfa (Earth, nutations); the
// record cache, the two-part time tests, the identifier, the constants and
// every abort on small hand-made files.
#include "ephemeris.hpp"

#include <erfa.h>
#include <gtest/gtest.h>
#include <pluto/jpleph.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_files.hpp"
#include "fake_ephemeris.hpp"
#include "errmsg.hpp"
#include "kesto.hpp"

namespace {

using namespace testsupport;

const std::string kPleph = NV_DATA_DIR "/pleph.zqh";
const std::string kDe405 = NV_DATA_DIR "/de405.bin";

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

class Ephemeris : public ::testing::Test {
 protected:
  void SetUp() override {
    ephemeris_reset();
    kesto_reset();
    errmsg_reset();
  }
  void TearDown() override {
    ephemeris_reset();
    kesto_reset();
  }
};

// ---------------------------------------------------------------------------
// Real DE405

// Opens the converted file, or skips the test.
#define OPEN_PLEPH_OR_SKIP(id, equinox, start, stop)                                      \
  if (!exists(kPleph)) GTEST_SKIP() << "needs " << kPleph << " (scripts/make-data.sh)"; \
  peopen(kPleph, id, equinox, start, stop)

struct Pluto {
  void* eph = nullptr;
  explicit Pluto(const std::string& file) { eph = jpl_init_ephemeris(file.c_str(), nullptr, nullptr); }
  ~Pluto() {
    if (eph != nullptr) jpl_close_ephemeris(eph);
  }
  // Target relative to centre (JPL numbering), km and km/s.
  void state(double jd, int target, int centre, double pv[6]) const {
    double r[6];
    ASSERT_EQ(jpl_pleph(eph, jd, target, centre, r, 1), 0) << "jd " << jd;
    const double au = jpl_get_double(eph, JPL_EPHEM_AU_IN_KM);
    for (int j = 0; j < 3; ++j) {
      pv[j] = r[j] * au;
      pv[j + 3] = r[j + 3] * au / 86400.0;
    }
  }
};

// Times across the whole span: both ends, record boundaries and both sides
// of them, random instants. Each is base + offset with both parts exact, so
// the reference reader gets the same instant as one double.
std::vector<std::pair<double, double>> span_times(double start, double stop) {
  std::vector<std::pair<double, double>> t;
  const double base = 2451545.0;
  auto add = [&](double jd) { t.emplace_back(jd - base, base); };
  add(start);
  add(stop);
  add(start + 1.0 / 1024);
  add(stop - 1.0 / 1024);
  for (int k : {1, 2, 100, 570, 571, 1000, 1142}) {
    const double edge = start + 32.0 * k;
    add(edge);
    add(edge - 1.0 / 4096);
    add(edge + 1.0 / 4096);
  }
  std::mt19937_64 rng(405);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < 300; ++i) {
    const double jd = start + std::floor(u(rng) * (stop - start) * 4096.0) / 4096.0;
    add(jd);
  }
  return t;
}

TEST_F(Ephemeris, BarycentricStatesMatchIndependentReader) {
  std::string id;
  double equinox, start, stop;
  OPEN_PLEPH_OR_SKIP(id, equinox, start, stop);
  ASSERT_TRUE(exists(kDe405));
  Pluto ref(kDe405);
  ASSERT_NE(ref.eph, nullptr);
  // pstatb slot -> JPL target and centre: Sun, planets (3 = barycentre), Moon.
  const int target[11] = {11, 1, 2, 13, 4, 5, 6, 7, 8, 9, 10};
  const int centre[11] = {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 3};
  const int codes[11] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  double worst_p = 0, worst_v = 0;
  for (const auto& [t1, t2] : span_times(start, stop)) {
    double st[11][6];
    pstatb(t1, t2, codes, st);
    for (int i = 0; i < 11; ++i) {
      double want[6];
      ref.state(t1 + t2, target[i], centre[i], want);
      SCOPED_TRACE(testing::Message() << "jd " << t1 + t2 << " slot " << i);
      for (int j = 0; j < 3; ++j) {
        // Agreement to rounding: 1e-6 km, or a few units of the last place
        // for the outer planets (7e9 km has a unit of 1e-6 km).
        const double tol = std::max(1e-6, 4e-16 * std::fabs(want[j]));
        EXPECT_NEAR(st[i][j], want[j], tol) << "km";
        EXPECT_NEAR(st[i][j + 3], want[j + 3], 1e-12) << "km/s";
        worst_p = std::max(worst_p, std::fabs(st[i][j] - want[j]));
        worst_v = std::max(worst_v, std::fabs(st[i][j + 3] - want[j + 3]));
      }
    }
  }
  std::printf("largest differences: %.3g km, %.3g km/s\n", worst_p, worst_v);
}

TEST_F(Ephemeris, HeliocentricStatesAreBarycentricMinusSun) {
  std::string id;
  double equinox, start, stop;
  OPEN_PLEPH_OR_SKIP(id, equinox, start, stop);
  ASSERT_TRUE(exists(kDe405));
  Pluto ref(kDe405);
  const int target[10] = {1, 2, 13, 4, 5, 6, 7, 8, 9, 10};
  const int centre[10] = {11, 11, 11, 11, 11, 11, 11, 11, 11, 3};
  // Code 3 acts as 2 for a planet and is passed on to the Moon.
  const int codes[10] = {2, 3, 2, 2, 2, 2, 2, 2, 2, 3};
  for (double jd : {start, 2444239.5, 2451545.0, 2455197.75, stop}) {
    double st[10][6];
    pstath(jd - 2450000.5, 2450000.5, codes, st);
    for (int i = 0; i < 10; ++i) {
      double want[6];
      ref.state(jd, target[i], centre[i], want);
      SCOPED_TRACE(testing::Message() << "jd " << jd << " slot " << i);
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(st[i][j], want[j], std::max(1e-6, 4e-16 * std::fabs(want[j]))) << "km";
        EXPECT_NEAR(st[i][j + 3], want[j + 3], 1e-12) << "km/s";
      }
    }
  }
}

TEST_F(Ephemeris, PositionOnlyRequestsLeaveVelocitiesAndOtherSlots) {
  std::string id;
  double equinox, start, stop;
  OPEN_PLEPH_OR_SKIP(id, equinox, start, stop);
  const int all[11] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  double full[11][6];
  pstatb(1000.25, 2450000.5, all, full);
  const int some[11] = {1, 0, -1, 1, 0, 0, 0, 0, 0, 1, 0};
  double part[11][6];
  for (auto& row : part)
    for (double& v : row) v = -7.0;
  pstatb(1000.25, 2450000.5, some, part);
  for (int i = 0; i < 11; ++i) {
    for (int j = 0; j < 6; ++j) {
      if (some[i] >= 1 && j < 3) {
        EXPECT_EQ(part[i][j], full[i][j]) << "slot " << i;
      } else {
        EXPECT_EQ(part[i][j], -7.0) << "slot " << i << " value " << j << " untouched";
      }
    }
  }
  // pstath: no planet asked for, the Moon alone.
  const int moon_only[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  double h[10][6];
  for (auto& row : h)
    for (double& v : row) v = -7.0;
  pstath(1000.25, 2450000.5, moon_only, h);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(h[9][j], full[10][j]);
  EXPECT_EQ(h[0][0], -7.0);
}

TEST_F(Ephemeris, EarthMatchesErfaEpv00) {
  std::string id;
  double equinox, start, stop;
  OPEN_PLEPH_OR_SKIP(id, equinox, start, stop);
  // 1960 January 1 to 2060 January 1, every 37.3 days.
  double worst_p = 0, worst_v = 0;
  for (double jd = 2436934.5; jd <= 2473459.5; jd += 37.3) {
    double pv[6], pvh[2][3], pvb[2][3];
    earth(jd - 2450000.5, 2450000.5, pv);
    eraEpv00(2450000.5, jd - 2450000.5, pvh, pvb);
    SCOPED_TRACE(testing::Message() << "jd " << jd);
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(pv[j], pvh[0][j], 1.5e-7) << "au";
      EXPECT_NEAR(pv[j + 3], pvh[1][j], 5e-9) << "au/day";
      worst_p = std::max(worst_p, std::fabs(pv[j] - pvh[0][j]));
      worst_v = std::max(worst_v, std::fabs(pv[j + 3] - pvh[1][j]));
    }
  }
  std::printf("largest differences from eraEpv00: %.3g au, %.3g au/day\n", worst_p, worst_v);
}

TEST_F(Ephemeris, MoonIsTheLastEarthCallsMoonInAu) {
  std::string id;
  double equinox, start, stop;
  OPEN_PLEPH_OR_SKIP(id, equinox, start, stop);
  double pv[6], m[6];
  earth(123.5, 2450000.5, pv);
  moon(m);
  const int codes[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  double st[11][6];
  pstatb(123.5, 2450000.5, codes, st);
  const double au = pecon("AU");
  for (int j = 0; j < 3; ++j) {
    EXPECT_DOUBLE_EQ(m[j], st[10][j] / au);
    EXPECT_DOUBLE_EQ(m[j + 3], st[10][j + 3] / (au / 86400.0));
  }
  // Geocentric distance of the Moon: 356,000 to 407,000 km.
  const double r = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) * au;
  EXPECT_GT(r, 356000.0);
  EXPECT_LT(r, 407000.0);
}

TEST_F(Ephemeris, NutationsMatchErfaNut80) {
  std::string id;
  double equinox, start, stop;
  OPEN_PLEPH_OR_SKIP(id, equinox, start, stop);
  std::mt19937_64 rng(80);
  std::uniform_real_distribution<double> u(start, stop);
  for (int i = 0; i < 400; ++i) {
    const double jd = i == 0 ? start : i == 1 ? stop : u(rng);
    double nut[4], dpsi, deps;
    penut(jd - 2451545.0, 2451545.0, 2, nut);
    eraNut80(2451545.0, jd - 2451545.0, &dpsi, &deps);
    SCOPED_TRACE(testing::Message() << "jd " << jd);
    EXPECT_NEAR(nut[0], dpsi, 2e-10) << "rad";
    EXPECT_NEAR(nut[1], deps, 2e-10) << "rad";
    // Rates against a central difference of the series (rad/s).
    if (jd - start > 0.1 && stop - jd > 0.1) {
      const double h = 1.0 / 64;
      double a[4], b[4];
      penut(jd - 2451545.0 + h, 2451545.0, 1, a);
      penut(jd - 2451545.0 - h, 2451545.0, 1, b);
      EXPECT_NEAR(nut[2], (a[0] - b[0]) / (2 * h * 86400.0), 1e-16) << "rad/s";
      EXPECT_NEAR(nut[3], (a[1] - b[1]) / (2 * h * 86400.0), 1e-16) << "rad/s";
    }
  }
}

TEST_F(Ephemeris, IdentifierConstantsAndSpanOfRealFile) {
  std::string id;
  double equinox, start, stop;
  OPEN_PLEPH_OR_SKIP(id, equinox, start, stop);
  EXPECT_EQ(id, "DE-0405");
  EXPECT_EQ(equinox, 2451545.0);
  EXPECT_EQ(start, 2436912.5);
  EXPECT_EQ(stop, 2473488.5);
  const std::vector<std::string> names{"AU", "CLIGHT", "EMRAT", "GAMMA", "BETA", "PESTRT", "PESTOP", "GM1   "};
  std::vector<double> v(names.size());
  pecon(names, v);
  EXPECT_EQ(v[0], 149597870.691);
  EXPECT_EQ(v[1], 299792.458);
  EXPECT_NEAR(v[2], 81.30056, 1e-12);
  EXPECT_EQ(v[3], 1.0);
  EXPECT_EQ(v[4], 1.0);
  EXPECT_EQ(v[5], start);
  EXPECT_EQ(v[6], stop);
  EXPECT_NEAR(v[7], 4.91254745145081175e-11, 1e-24) << "GM1, au^3/day^2";
}

// ---------------------------------------------------------------------------
// Hand-made files: a few short records whose coefficients tell which record
// and which instant served a request.

struct Opened {
  std::string id;
  double equinox = 0, start = 0, stop = 0;
};

Opened open_fake(const std::string& path) {
  Opened o;
  peopen(path, o.id, o.equinox, o.start, o.stop);
  return o;
}

TEST_F(Ephemeris, IdentifierIsNormalised) {
  ScratchDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"DE405", "DE-0405"}, {"DE-405", "DE-0405"}, {"DE0405", "DE-0405"},
      {"DE-0405", "DE-0405"}, {"DE200", "DE-0200"}, {"DE-0102", "DE-0102"}};
  for (const auto& [stored, want] : cases) {
    SCOPED_TRACE(stored);
    ephemeris_reset();
    FakePleph f;
    f.id = stored;
    const std::string path = dir.file("id.zqh");
    write_fake_pleph(path, f);
    EXPECT_EQ(open_fake(path).id, want);
  }
}

TEST_F(Ephemeris, FileWithoutEquinoxIsOnTheB1950Equinox) {
  ScratchDir dir;
  FakePleph f;
  f.with_equinox = false;
  const std::string path = dir.file("b1950.zqh");
  write_fake_pleph(path, f);
  const Opened o = open_fake(path);
  EXPECT_EQ(o.equinox, 2433282.5);
  EXPECT_EQ(o.start, f.start);
  EXPECT_EQ(o.stop, f.start + 4 * f.span);
}

// The files hold one of two systems, J2000 (EQUINOX 2451545.0) and B1950
// (2433282.5, also a planetary file without one): both readers refuse any
// other EQUINOX when the file is opened (their abort tables). Unrefused,
// every finite one was taken as B1950 (nv_od fitted "Corrected Elements
// (B1950)" with exit status 0).
TEST(EphemerisChecks, EquinoxKnownIsJ2000OrB1950Exactly) {
  const struct {
    const char* name;
    double equinox;  // JED
    bool known;
  } cases[] = {
      {"J2000", 2451545.0, true},
      {"B1950", 2433282.5, true},
      {"zero", 0.0, false},
      {"minus one", -1.0, false},
      {"1e300", 1e300, false},
      {"not a number", std::nan(""), false},
      {"infinite", HUGE_VAL, false},
      {"B1950.0 as the FK4 rotation counts it", 2433282.423, false},
      {"half a day after J2000", 2451545.5, false},
      {"the next double after J2000", std::nextafter(2451545.0, 3e6), false},
      {"the double before B1950", std::nextafter(2433282.5, 0.0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(equinox_known(c.equinox), c.known) << c.name;
  EXPECT_EQ(equinox_expected(),
            "is neither J2000 (2451545.0) nor B1950 (2433282.5), the two systems the files hold");
}

TEST_F(Ephemeris, RecordBoundariesAndBothEndsOfTheSpan) {
  ScratchDir dir;
  FakePleph f;
  const std::string path = dir.file("edges.zqh");
  write_fake_pleph(path, f);
  const Opened o = open_fake(path);
  const int codes[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  double st[11][6];
  struct Case {
    const char* name;
    double t1, t2;  // two-part time
    int record;     // record that must serve it
    double tau;
  };
  const double s = o.start;
  const Case cases[] = {
      {"file start", 0.0, s, 1, 0.0},
      {"start as (offset, base)", s - 2451545.0, 2451545.0, 1, 0.0},
      {"inside record 2", 2.0, s + 8.0, 2, 0.25},
      {"end of record 2 (current slot)", 8.0, s + 8.0, 2, 1.0},
      {"end of record 2 as (0, end)", 0.0, s + 16.0, 2, 1.0},
      {"inside record 3", 16.5, s, 3, 0.0625},
      {"file stop: last record", 0.0, o.stop, 4, 1.0},
      {"file stop as (offset, base)", o.stop - 2450000.5, 2450000.5, 4, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pstatb(c.t1, c.t2, codes, st);
    EXPECT_DOUBLE_EQ(st[0][0], fake_x(c.record, 11, c.tau)) << "Sun";
    EXPECT_DOUBLE_EQ(st[3][0], fake_x(c.record, 3, c.tau)) << "Earth-Moon barycentre";
    EXPECT_DOUBLE_EQ(st[10][0], fake_x(c.record, 10, c.tau)) << "Moon";
  }
  // A fresh open: the start of record 3 is read as record 3, not as the end of 2.
  ephemeris_reset();
  kesto_reset();
  open_fake(path);
  pstatb(16.0, s, codes, st);
  EXPECT_DOUBLE_EQ(st[1][0], fake_x(3, 1, 0.0));
  // And the stop alone, with nothing cached, reads the last record.
  ephemeris_reset();
  kesto_reset();
  open_fake(path);
  pstatb(0.0, o.stop, codes, st);
  EXPECT_DOUBLE_EQ(st[1][0], fake_x(4, 1, 1.0));
  EXPECT_EQ(pleph_state().records_read, 1);
}

TEST_F(Ephemeris, WorkingSlotsAlternate) {
  ScratchDir dir;
  FakePleph f;
  const std::string path = dir.file("slots.zqh");
  write_fake_pleph(path, f);
  open_fake(path);
  const int codes[11] = {1};
  double st[11][6];
  const double base = f.start;
  // Records 1 and 2 alternately: two reads, then every request is served.
  for (int pass = 0; pass < 3; ++pass) {
    pstatb(7.5, base, codes, st);
    EXPECT_DOUBLE_EQ(st[0][0], fake_x(1, 11, 7.5 / 8));
    pstatb(8.5, base, codes, st);
    EXPECT_DOUBLE_EQ(st[0][0], fake_x(2, 11, 0.5 / 8));
  }
  EXPECT_EQ(pleph_state().records_read, 2);
  // Record 3 replaces record 1, the one loaded longest ago; record 2 stays.
  pstatb(20.0, base, codes, st);
  EXPECT_EQ(pleph_state().records_read, 3);
  pstatb(9.0, base, codes, st);
  EXPECT_EQ(pleph_state().records_read, 3);
  pstatb(1.0, base, codes, st);
  EXPECT_EQ(pleph_state().records_read, 4);
  EXPECT_DOUBLE_EQ(st[0][0], fake_x(1, 11, 1.0 / 8));
}

TEST_F(Ephemeris, PrefilledRunServesItsWholeSpanIncludingItsEnd) {
  ScratchDir dir;
  FakePleph f;
  f.nrec = 6;
  const std::string path = dir.file("prefill.zqh");
  write_fake_pleph(path, f);
  const int codes[11] = {1};
  double st[11][6];
  struct Case {
    const char* name;
    double t1, t2;   // pre-fill request
    int low, high;   // slots of the run
    int first, last; // records in it
  };
  const Case cases[] = {
      {"forward", f.start + 9.0, f.start + 30.0, 3, 5, 2, 4},
      {"backward", f.start + 30.0, f.start + 9.0, 958, 960, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ephemeris_reset();
    kesto_reset();
    pecach(c.t1, c.t2);
    open_fake(path);
    EXPECT_EQ(pleph_state().low, c.low);
    EXPECT_EQ(pleph_state().high, c.high);
    EXPECT_EQ(pleph_state().records_read, c.last - c.first + 1);
    // Every instant of the run, its end included, comes from the run.
    for (double t = (c.first - 1) * 8.0; t <= c.last * 8.0; t += 2.0) {
      pstatb(t, f.start, codes, st);
      const int rec = std::min(static_cast<int>(t / 8.0) + 1, c.last);
      EXPECT_DOUBLE_EQ(st[0][0], fake_x(rec, 11, (t - (rec - 1) * 8.0) / 8.0)) << "t " << t;
    }
    EXPECT_EQ(pleph_state().records_read, c.last - c.first + 1);
    // Outside it the working slots take over.
    pstatb(1.0, f.start, codes, st);
    EXPECT_DOUBLE_EQ(st[0][0], fake_x(1, 11, 1.0 / 8));
  }
  // A request outside the span, or none, reads nothing at opening.
  ephemeris_reset();
  kesto_reset();
  pecach(f.start - 100.0, f.start);
  open_fake(path);
  EXPECT_EQ(pleph_state().records_read, 0);
}

TEST_F(Ephemeris, ChebyshevSeriesSubIntervalsAndRates) {
  // Random coefficients against T_k(x) = cos(k acos x) and its derivative
  // k sin(k acos x) / sin(acos x).
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double span = 32.0 * 86400.0;
  for (int na : {1, 2, 4, 8}) {
    for (int ncf : {1, 2, 6, 14, kChebyMax}) {
      std::vector<double> coef(static_cast<std::size_t>(ncf) * 3 * na);
      for (double& c : coef) c = u(rng) * 1e6;
      for (double tau : {0.0, 0.1, 0.25, 0.3333, 0.5, 0.77, 0.999999, 1.0}) {
        SCOPED_TRACE(testing::Message() << "na " << na << " ncf " << ncf << " tau " << tau);
        double out[6];
        intchb(coef.data(), tau, span, ncf, 3, na, 2, out);
        int l = std::min(static_cast<int>(tau * na), na - 1);
        const double x = 2.0 * (tau * na - l) - 1.0;
        const double th = std::acos(std::max(-1.0, std::min(1.0, x)));
        for (int i = 0; i < 3; ++i) {
          double p = 0, v = 0;
          for (int k = 0; k < ncf; ++k) {
            const double c = coef[(l * 3 + i) * ncf + k];
            p += c * std::cos(k * th);
            // dT_k/dx; at x = +-1 it is k^2 (times (+-1)^(k+1)).
            const double d = std::fabs(std::sin(th)) < 1e-9
                                 ? k * k * (x > 0 ? 1.0 : (k % 2 == 0 ? -1.0 : 1.0))
                                 : k * std::sin(k * th) / std::sin(th);
            v += c * d;
          }
          EXPECT_NEAR(out[i], p, 1e-8 * (1 + ncf)) << "component " << i;
          EXPECT_NEAR(out[3 + i], v * 2.0 * na / span, 1e-8 * ncf * ncf * 2.0 * na / span) << "rate " << i;
        }
      }
    }
  }
}

TEST_F(Ephemeris, ChebyshevValuesReusedAcrossBodiesAreThoseOfAFreshCall) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(3 * 14), b(3 * 8);
  for (double& c : a) c = u(rng);
  for (double& c : b) c = u(rng);
  // Short series first, position only; then longer with rates; then short
  // with rates at the same instant: each equals a call on fresh values.
  struct Call {
    const std::vector<double>* coef;
    int ncf, code;
  };
  const Call calls[] = {{&b, 8, 1}, {&a, 14, 2}, {&b, 8, 2}, {&a, 14, 1}};
  double got[4][6] = {}, fresh[4][6] = {};
  for (int i = 0; i < 4; ++i) intchb(calls[i].coef->data(), 0.3125, 86400.0, calls[i].ncf, 3, 1, calls[i].code, got[i]);
  for (int i = 0; i < 4; ++i) {
    ephemeris_reset();
    intchb(calls[i].coef->data(), 0.3125, 86400.0, calls[i].ncf, 3, 1, calls[i].code, fresh[i]);
    for (int j = 0; j < (calls[i].code >= 2 ? 6 : 3); ++j) EXPECT_EQ(got[i][j], fresh[i][j]) << i << " " << j;
  }
  // tau = 1 is the end of the last sub-interval (x = +1), not a sub-interval past it.
  std::vector<double> c4(2 * 3 * 4);
  for (int l = 0; l < 4; ++l)
    for (int i = 0; i < 3; ++i) {
      c4[(l * 3 + i) * 2] = 10.0 * l;
      c4[(l * 3 + i) * 2 + 1] = 1.0;
    }
  double out[6];
  intchb(c4.data(), 1.0, 86400.0, 2, 3, 4, 1, out);
  EXPECT_EQ(out[0], 31.0);
  intchb(c4.data(), 0.75, 86400.0, 2, 3, 4, 1, out);
  EXPECT_EQ(out[0], 29.0);
}

TEST_F(Ephemeris, ConstantsByNameAndTheirSpan) {
  ScratchDir dir;
  FakePleph f;
  const std::string path = dir.file("con.zqh");
  write_fake_pleph(path, f);
  const Opened o = open_fake(path);
  const std::vector<std::string> names{"AU          ", "PESTRT", "PESTOP", "GM1", "EMRAT"};
  std::vector<double> v(names.size());
  pecon(names, v);
  EXPECT_EQ(v[0], 149597870.691);
  EXPECT_EQ(v[1], o.start) << "PESTRT is not in the table";
  EXPECT_EQ(v[2], o.stop);
  EXPECT_EQ(v[3], 4.9e-11);
  EXPECT_EQ(v[4], 81.30056);
  EXPECT_EQ(pecon("CLIGHT"), 299792.458);
}

// ---------------------------------------------------------------------------
// Aborts: exact lines on standard output and exit status 255.

struct AbortCase {
  const char* name;
  std::function<void(FakePleph&)> make;  // file changes (null: the plain file)
  std::function<void(const std::string& path)> run;
  std::vector<std::string> lines;        // standard output, whole lines ({file}: the file's name)
};

void open_only(const std::string& path) { open_fake(path); }

void request(double t1, double t2) {
  const int codes[11] = {2};
  double st[11][6];
  pstatb(t1, t2, codes, st);
}

TEST_F(Ephemeris, AbortsWithTheirTagsAndTexts) {
  const double start = 2451536.5;
  const AbortCase cases[] = {
      {"second peopen", nullptr,
       [](const std::string& p) {
         open_fake(p);
         open_fake(p);
       },
       {" Planetary ephemeris already open", " *** ABORT ***  Called by: PEOPEN"}},
      {"pstatb before peopen", nullptr, [](const std::string&) { request(0, 2451540.0); },
       {" Planetary ephemeris not opened before use", " *** ABORT ***  Called by: PSTATB"}},
      {"pstath before peopen", nullptr,
       [](const std::string&) {
         const int codes[10] = {2};
         double st[10][6];
         pstath(0, 2451540.0, codes, st);
       },
       {" Planetary ephemeris not opened before use", " *** ABORT ***  Called by: PSTATH"}},
      {"penut before peopen", nullptr,
       [](const std::string&) {
         double nut[4];
         penut(0, 2451540.0, 2, nut);
       },
       {" Planetary ephemeris not opened before use", " *** ABORT ***  Called by: PENUT"}},
      {"pecon before peopen", nullptr, [](const std::string&) { pecon("AU"); },
       {" Planetary ephemeris not opened before use", " *** ABORT ***  Called by: PECON"}},
      {"a millisecond before the start", nullptr,
       [start](const std::string& p) {
         open_fake(p);
         request(-0.001 / 86400.0, start);
       },
       {" Requested time too early:  2.4515364999999884E+06",
        " Planetary ephemeris start time:  2.4515365000000000E+06", " *** ABORT ***  Called by: PSTATB"}},
      {"after the stop", nullptr,
       [start](const std::string& p) {
         open_fake(p);
         request(32.25, start);
       },
       {" Requested time too late:  2.4515687500000000E+06",
        " Planetary ephemeris stop time:  2.4515685000000000E+06", " *** ABORT ***  Called by: PSTATB"}},
      {"earth after the stop", nullptr,
       [start](const std::string& p) {
         open_fake(p);
         double pv[6];
         earth(33.0, start, pv);
       },
       {" Requested time too late:  2.4515695000000000E+06",
        " Planetary ephemeris stop time:  2.4515685000000000E+06", " *** ABORT ***  Called by: PSTATB"}},
      {"unknown constant", nullptr,
       [](const std::string& p) {
         open_fake(p);
         pecon("GM12");
       },
       {" Unrecognized name: GM12", " *** ABORT ***  Called by: PECON"}},
      {"EQUINOX not a number", [](FakePleph& f) { f.equinox = std::nan(""); }, open_only,
       {" Planetary ephemeris {file}: EQUINOX NaN is neither J2000 (2451545.0) nor B1950 (2433282.5), the two "
        "systems the files hold",
        " *** ABORT ***  Called by: PEOPEN"}},
      {"missing RECORD-SPAN", [](FakePleph& f) { f.with_record_span = false; }, open_only,
       {" KESTO record not found on file PE",
        " GROUP= CONSTANTS     ITEM= RECORD-SPAN   RECNO= 1", " *** ABORT ***  Called by: NNFND"}},
      {"pointers beyond the data records", [](FakePleph& f) {
         f.ptr[4] = 80;
         f.length = 72;
       }, open_only,
       {" Planetary ephemeris {file} body 5: coefficients 80-85 do not fit records of 72 values",
        " *** ABORT ***  Called by: PEOPEN"}},
      {"more coefficients than the series arrays hold",
       [](FakePleph& f) {
         f.ncf[11] = 40;
         f.length = 900;
       },
       open_only,
       {" Planetary ephemeris {file} body 12: 40 coefficients, at most 32 allowed",
        " *** ABORT ***  Called by: PEOPEN"}},
      {"no sub-interval", [](FakePleph& f) { f.nsets[0] = 0; }, open_only,
       {" Planetary ephemeris {file} body 1: invalid pointers 3 2 0", " *** ABORT ***  Called by: PEOPEN"}},
      // The bodies lie one after the other: each pointer is the one before
      // plus components x NCOEFFS x NCOEFF-SETS of the body before.
      {"a pointer past the end of the body before", [](FakePleph& f) { f.ptr[2] = 16; }, open_only,
       {" Planetary ephemeris {file} body 3: COEFF-PTR 16, expected 15 from body 2 (COEFF-PTR 9, NCOEFFS 2, "
        "NCOEFF-SETS 1)",
        " *** ABORT ***  Called by: PEOPEN"}},
      {"a count that leaves a gap", [](FakePleph& f) { f.ncf[2] = 1; }, open_only,
       {" Planetary ephemeris {file} body 4: COEFF-PTR 21, expected 18 from body 3 (COEFF-PTR 15, NCOEFFS 1, "
        "NCOEFF-SETS 1)",
        " *** ABORT ***  Called by: PEOPEN"}},
      {"the first body not at value 3", [](FakePleph& f) { f.ptr[0] = 4; }, open_only,
       {" Planetary ephemeris {file} body 1: COEFF-PTR 4, expected 3 (the first value after the two dates)",
        " *** ABORT ***  Called by: PEOPEN"}},
      {"records longer than the bodies fill", [](FakePleph& f) { f.length = 74; }, open_only,
       {" Planetary ephemeris {file}: bodies 1 to 12 end at value 72, records hold 74 values",
        " *** ABORT ***  Called by: PEOPEN"}},
      {"short data record",
       [](FakePleph& f) {
         f.damage = [](int n, std::vector<double>& rec) {
           if (n == 3) rec.resize(50);
         };
       },
       [start](const std::string& p) {
         open_fake(p);
         request(1.0, start);
         request(17.0, start);
       },
       {" Planetary ephemeris record 3 holds 50 values, 72 expected", " *** ABORT ***  Called by: PSTATB"}},
      {"data record out of place",
       [](FakePleph& f) {
         f.damage = [](int n, std::vector<double>& rec) {
           if (n == 2) {
             rec[0] += 8.0;
             rec[1] += 8.0;
           }
         };
       },
       [start](const std::string& p) {
         open_fake(p);
         const int codes[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
         double st[10][6];
         pstath(9.0, start, codes, st);
       },
       {" Planetary ephemeris record 2 covers JED 2451552.5 to 2451560.5, expected 2451544.5 to 2451552.5",
        " *** ABORT ***  Called by: PSTATH"}},
      {"forward pre-fill past the stop",
       nullptr,
       [start](const std::string& p) {
         pecach(start + 20.0, start + 100.0);
         open_fake(p);
       },
       {" Requested time too late:  2.4515725000000000E+06",
        " Planetary ephemeris stop time:  2.4515685000000000E+06", " *** ABORT ***  Called by: PEOPEN"}},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePleph f;
    if (c.make) c.make(f);
    const std::string path = dir.file("abort.zqh");
    write_fake_pleph(path, f);
    const auto r = testsupport::run_in_child([&] {
      ephemeris_reset();
      kesto_reset();
      c.run(path);
    });
    EXPECT_EQ(r.status, 255);
    std::vector<std::string> want = c.lines;
    for (std::string& line : want)
      if (const auto at = line.find("{file}"); at != std::string::npos) line.replace(at, 6, path);
    EXPECT_EQ(lines_of(r.out), want) << r.out;
  }
}

// One value changed in the pointer tables of a copy of the real file, as a
// damaged disc or transfer leaves it: each is refused when the file is
// opened, naming the file, the body and the values. Unrefused, each gave
// states of the wrong body's coefficients (the Earth-Moon barycentre's
// pointer 231 -> 232 moved predictions by degrees) with exit status 0.
// DE405's tables: COEFF-PTR 3 171 231 309 342 366 387 405 423 441 753 819,
// NCOEFFS 14 10 13 11 8 7 6 6 6 13 11 10, NCOEFF-SETS 4 2 2 1 1 1 1 1 1 8 2 4;
// records of 898 values.
TEST_F(Ephemeris, DamagedPointerTablesOfTheRealFileAreRefused) {
  if (!exists(kPleph)) GTEST_SKIP() << "needs " << kPleph << " (scripts/make-data.sh)";
  struct Case {
    const char* name;
    const char* item;
    int body;         // 1..12
    int was, value;   // the file's value and the damaged one
    std::string text;  // the message after "Planetary ephemeris FILE"
  };
  const std::string emb = " (COEFF-PTR 231, NCOEFFS ";
  const Case cases[] = {
      {"pointer + 1", "COEFF-PTR", 3, 231, 232,
       " body 3: COEFF-PTR 232, expected 231 from body 2 (COEFF-PTR 171, NCOEFFS 10, NCOEFF-SETS 2)"},
      {"pointer - 1", "COEFF-PTR", 3, 231, 230,
       " body 3: COEFF-PTR 230, expected 231 from body 2 (COEFF-PTR 171, NCOEFFS 10, NCOEFF-SETS 2)"},
      {"count - 1", "NCOEFFS", 3, 13, 12, " body 4: COEFF-PTR 309, expected 303 from body 3" + emb + "12, NCOEFF-SETS 2)"},
      {"count + 1", "NCOEFFS", 3, 13, 14, " body 4: COEFF-PTR 309, expected 315 from body 3" + emb + "14, NCOEFF-SETS 2)"},
      {"sets - 1", "NCOEFF-SETS", 3, 2, 1, " body 4: COEFF-PTR 309, expected 270 from body 3" + emb + "13, NCOEFF-SETS 1)"},
      {"sets + 1", "NCOEFF-SETS", 3, 2, 3, " body 4: COEFF-PTR 309, expected 348 from body 3" + emb + "13, NCOEFF-SETS 3)"},
      {"first body's pointer + 1", "COEFF-PTR", 1, 3, 4,
       " body 1: COEFF-PTR 4, expected 3 (the first value after the two dates)"},
      // The nutations end the record: too few values leave its end unused,
      // too many run past it.
      {"last body's count - 1", "NCOEFFS", 12, 10, 9, ": bodies 1 to 12 end at value 890, records hold 898 values"},
      {"last body's sets + 1", "NCOEFF-SETS", 12, 4, 5,
       " body 12: coefficients 819-918 do not fit records of 898 values"},
      {"last body's pointer - 1", "COEFF-PTR", 12, 819, 818,
       " body 12: COEFF-PTR 818, expected 819 from body 11 (COEFF-PTR 753, NCOEFFS 11, NCOEFF-SETS 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.copy(kPleph, "pleph.zqh");
    ASSERT_EQ(patch_int(path, "POINTER", c.item, 1, c.body - 1, c.value), c.was);
    const auto r = testsupport::run_in_child([&] {
      ephemeris_reset();
      kesto_reset();
      std::string id;
      double eq, start, stop;
      peopen(path, id, eq, start, stop);
      const int codes[11] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
      double st[11][6];
      pstatb(0.0, 2451545.0, codes, st);
      std::printf("served %.17g\n", st[3][0]);
    });
    EXPECT_EQ(r.status, 255) << r.out;
    const std::vector<std::string> want = {" Planetary ephemeris " + path + c.text, " *** ABORT ***  Called by: PEOPEN"};
    EXPECT_EQ(lines_of(r.out), want) << r.out;
  }
}

// A record holding a coefficient that is not finite, or so large that the
// series would overflow, is refused when it is read, naming the file, the
// record and the value's position; the records before it serve as usual.
TEST_F(Ephemeris, RecordWithImpossibleCoefficientIsRefused) {
  const double start = 2451536.5;
  struct Case {
    const char* name;
    int value;  // position in record 2, from 1
    double bad;
    const char* text;
  };
  const Case cases[] = {
      {"NaN in the first coefficient (Mercury)", 3, std::nan(""), "NaN"},
      {"infinity in the Moon", 58, HUGE_VAL, "Inf"},
      {"minus infinity in the last value (nutations)", 72, -HUGE_VAL, "-Inf"},
      {"finite but beyond the limit (Mars)", 40, -0x1p512, "-1.3407807929942597E+154"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePleph f;
    f.damage = [&c](int n, std::vector<double>& rec) {
      if (n == 2) rec[c.value - 1] = c.bad;
    };
    const std::string path = dir.file("nonfinite.zqh");
    write_fake_pleph(path, f);
    const auto r = testsupport::run_in_child([&] {
      ephemeris_reset();
      kesto_reset();
      open_fake(path);
      request(1.0, start);
      std::printf("record 1 served\n");
      request(9.0, start);
    });
    EXPECT_EQ(r.status, 255);
    const std::vector<std::string> want = {
        "record 1 served",
        " Planetary ephemeris " + path + " record 2 value " + std::to_string(c.value) + " is " + c.text +
            ", expected a coefficient below 1.3407807929942597E+154 in magnitude",
        " *** ABORT ***  Called by: PSTATB"};
    EXPECT_EQ(lines_of(r.out), want) << r.out;
  }
}

// The bands of the constants, judged on plain values: a mass (GMx and the
// asteroids' MAnnnn, au^3/day^2), AU (km), the PPN parameters BETA and
// GAMMA, EMRAT, CLIGHT, and any other constant finite. MAD1 to MAD3 are
// densities, not masses. The values of DE405 all stand.
TEST(EphemerisChecks, ConstantFaultsAgainstTheBands) {
  const std::string mass =
      "expected a mass above the subnormal numbers and no greater than the Sun's, at most "
      "0.0002959125041977994 au^3/day^2";
  const std::string au = "expected an astronomical unit of 149000000.0 to 150000000.0 km";
  const std::string ppn = "expected 0.5 to 1.5";
  const struct {
    const char* name;
    double value;
    std::string fault;  // empty: the value stands
  } cases[] = {
      // The asteroids' masses of the DE series: DE405's stand.
      {"MA0001", 1.390787378942278e-13, ""},
      {"MA0002", 2.959122082855911e-14, ""},
      {"MA0004", 3.846858707712684e-14, ""},
      {"MA0001", 1e-320, mass},
      {"MA0002", -2.959122082855911e-14, mass},
      {"MA0004", std::nan(""), mass},
      {"MA0001", 1e300, mass},
      {"MA0001", 0.0, mass},
      {"MA0004", 2.9591220828559115e-4, ""},
      // Not a mass: a density, a name too short or too long for MAnnnn, letters.
      {"MAD1", 1e300, ""},
      {"MA001", 1e-320, ""},
      {"MA00001", -1.0, ""},
      {"MA00A1", -1.0, ""},
      {"MAD2", std::nan(""), "expected a finite value"},
      {"GM1", 1e-320, mass},
      {"GMS", 2.9591220828559115e-4, ""},
      {"AU", 149597870.691, ""},
      {"AU", 1.49e8, ""},
      {"AU", 1.50e8, ""},
      {"AU", std::nextafter(1.49e8, 0.0), au},
      {"AU", std::nextafter(1.50e8, 2e8), au},
      {"AU", 149597870691.0, au},
      {"AU", 1.0, au},
      {"AU", std::nan(""), au},
      {"BETA", 1.0, ""},
      {"GAMMA", 1.0, ""},
      {"BETA", 0.5, ""},
      {"GAMMA", 1.5, ""},
      {"BETA", 0.4999, ppn},
      {"GAMMA", 1.5001, ppn},
      {"GAMMA", -1.0, ppn},
      {"BETA", HUGE_VAL, ppn},
      {"GAMMA", std::nan(""), ppn},
      {"EMRAT", 81.30056, ""},
      {"CLIGHT", 299792.458, ""},
      {"ASUN", 696000.0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pe_constant_fault(c.name, c.value), c.fault) << c.name << " " << c.value;
}

// A constant changed in a copy of the real file, found by its bytes: one
// that no real ephemeris has ends the run when the constants are first
// read, naming the file, the constant and the value, before the Earth's
// state is served. A mass (GM1 to GM9, GMB, GMS, and the asteroids'
// MA0001, MA0002, MA0004) must be a normal positive number no greater than
// the Sun's, AU within [1.49E+08, 1.50E+08] km, EMRAT within [70, 90],
// CLIGHT 299792.458 km/s within 1e-6, any other constant finite.
// Unrefused, a subnormal mass, an EMRAT of 5e-324 or 1e300 and a CLIGHT of
// 1e300 were fitted with changed elements and exit status 0, a GM of 1e300
// stopped only in the integrator, and an asteroid's mass of 1e-320 was
// converted by make_sbeph into a normal one. The band edges, and the real
// file itself, open.
TEST_F(Ephemeris, ImpossibleConstantsOfTheRealFileAreRefused) {
  if (!exists(kPleph)) GTEST_SKIP() << "needs " << kPleph << " (scripts/make-data.sh)";
  struct Case {
    const char* name;
    double value;      // the damaged value
    std::string text;  // the message after "Planetary ephemeris FILE: constant "; empty: served
  };
  const std::string mass =
      ", expected a mass above the subnormal numbers and no greater than the Sun's, at most "
      "0.0002959125041977994 au^3/day^2";
  const std::string ratio = ", expected an Earth/Moon mass ratio of 70.0 to 90.0";
  const std::string light = ", expected the speed of light, 299792.458 km/s within 1.0E-06 of it";
  std::vector<Case> cases;
  // Every mass of the planets, the Earth-Moon barycentre and the Sun.
  for (const char* gm : {"GM1", "GM2", "GMB", "GM4", "GM5", "GM6", "GM7", "GM8", "GM9", "GMS"}) {
    cases.push_back({gm, 5e-324, std::string(gm) + " is 5.0E-324" + mass});
    cases.push_back({gm, 1e300, std::string(gm) + " is 1.0E+300" + mass});
  }
  const Case more[] = {
      {"GMB", 0.0, "GMB is 0.0" + mass},
      {"GMS", std::nan(""), "GMS is NaN" + mass},
      {"GM5", -2.8253459095242264e-07, "GM5 is -2.8253459095242264E-07" + mass},
      {"GM1", 2.2250738585072009e-308, "GM1 is 2.225073858507201E-308" + mass},
      {"GM5", 3.0e-4, "GM5 is 0.0003" + mass},
      {"GM5", 2.9591220828559115e-4, ""},
      {"GM9", 2.2250738585072014e-308, ""},
      {"MA0001", 1e-320, "MA0001 is 1.0E-320" + mass},
      {"MA0002", -2.959122082855911e-14, "MA0002 is -2.959122082855911E-14" + mass},
      {"MA0004", std::nan(""), "MA0004 is NaN" + mass},
      {"MA0001", 1e300, "MA0001 is 1.0E+300" + mass},
      {"MA0004", 2.2250738585072014e-308, ""},
      {"AU", 149597870691.0, "AU is 149597870691.0, expected an astronomical unit of 149000000.0 to 150000000.0 km"},
      {"AU", 1.49e8, ""},
      {"EMRAT", 5e-324, "EMRAT is 5.0E-324" + ratio},
      {"EMRAT", 1e300, "EMRAT is 1.0E+300" + ratio},
      {"EMRAT", -81.30056, "EMRAT is -81.30056" + ratio},
      {"EMRAT", 69.999, "EMRAT is 69.999" + ratio},
      {"EMRAT", 90.001, "EMRAT is 90.001" + ratio},
      {"EMRAT", 70.0, ""},
      {"EMRAT", 90.0, ""},
      {"CLIGHT", 1e300, "CLIGHT is 1.0E+300" + light},
      {"CLIGHT", -HUGE_VAL, "CLIGHT is -Inf" + light},
      {"CLIGHT", 173.1446326846569, "CLIGHT is 173.1446326846569" + light},
      {"CLIGHT", 299792458.0, "CLIGHT is 299792458.0" + light},
      {"CLIGHT", 299793.0, "CLIGHT is 299793.0" + light},
      {"CLIGHT", 299792.7, ""},
      {"ASUN", HUGE_VAL, "ASUN is Inf, expected a finite value"},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value the real file holds.
    ephemeris_reset();
    kesto_reset();
    std::string id;
    double eq, start, stop;
    peopen(kPleph, id, eq, start, stop);
    const double was = pecon(c.name);
    ephemeris_reset();
    kesto_reset();
    TempDir dir;
    const std::string path = dir.copy(kPleph, "pleph.zqh");
    ASSERT_EQ(patch_double(path, was, c.value), 1) << "the bytes of " << was << " at one place of the file";
    const auto r = testsupport::run_in_child([&] {
      ephemeris_reset();
      kesto_reset();
      std::string id2;
      double eq2, start2, stop2;
      peopen(path, id2, eq2, start2, stop2);
      double pv[6];
      earth(0.0, 2451545.0, pv);
      std::printf("served %g\n", pv[0]);
    });
    if (c.text.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out.rfind("served ", 0), 0u) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 255) << r.out;
    const std::vector<std::string> want = {" Planetary ephemeris " + path + ": constant " + c.text,
                                           " *** ABORT ***  Called by: PECON"};
    EXPECT_EQ(lines_of(r.out), want) << r.out;
  }
}

// A constant AU that is no astronomical unit ends the run, when the constants
// are first read, before any state is divided by it (a tiny one made every
// Earth state infinite).
TEST_F(Ephemeris, ImpossibleAstronomicalUnitIsRefused) {
  const double start = 2451536.5;
  struct Case {
    const char* name;
    double au;     // km
    const char* text;
  };
  const Case cases[] = {
      {"tiny", 6.8e-195, "6.8E-195"},
      {"in metres", 1.495978707e11, "149597870700.0"},
      {"zero", 0.0, "0.0"},
      {"not a number", std::nan(""), "NaN"},
      {"a hundredth too large", 1.51e8, "151000000.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePleph f;
    f.au = c.au;
    const std::string path = dir.file("au.zqh");
    write_fake_pleph(path, f);
    const auto r = testsupport::run_in_child([&] {
      ephemeris_reset();
      kesto_reset();
      open_fake(path);
      double pv[6];
      earth(1.0, start, pv);
      std::printf("served %g\n", pv[0]);
    });
    EXPECT_EQ(r.status, 255) << r.out;
    const std::vector<std::string> want = {
        " Planetary ephemeris " + path + ": constant AU is " + c.text +
            ", expected an astronomical unit of 149000000.0 to 150000000.0 km",
        " *** ABORT ***  Called by: PECON"};
    EXPECT_EQ(lines_of(r.out), want) << r.out;
  }
}

}  // namespace
