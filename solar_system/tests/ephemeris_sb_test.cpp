// Small-body ephemeris: the generated file against a propagation of each body
// from the elements it was made from, both layouts alike; the record ring,
// masses, names and the perturber selection, and every abort, on small
// hand-made files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_files.hpp"
#include "fake_ephemeris.hpp"
#include "conic.hpp"
#include "constants.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "integrator.hpp"
#include "kesto.hpp"
#include "propagation_support.hpp"

namespace {

using namespace testsupport;

const std::string kSbeph = NV_DATA_DIR "/sbeph.zqh";
const std::string kSbephV1 = NV_DATA_DIR "/sbeph-v1.zqh";
const std::string kPleph = NV_DATA_DIR "/pleph.zqh";
const std::string kElements = NV_DATA_DIR "/sbeph_elements.txt";

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

class SmallBodies : public ::testing::Test {
 protected:
  // The propagation modules too: the generated file is checked against the
  // integrator driver.
  void SetUp() override { proptest::reset_all(); }
  void TearDown() override { proptest::reset_all(); }
};

struct Opened {
  std::string id;
  double equinox = 0, start = 0, stop = 0;
  int n = 0;
};

Opened open_sb(const std::string& path) {
  Opened o;
  sbopen(path, o.id, o.equinox, o.start, o.stop, o.n);
  return o;
}

// ---------------------------------------------------------------------------
// The generated file

struct Orbit {
  int number = 0;
  std::string name;
  double epoch = 0, e = 0, q = 0, incl = 0, node = 0, peri = 0, m = 0, radius = 0;
};

std::vector<Orbit> read_orbits() {
  std::vector<Orbit> out;
  std::ifstream in(kElements);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    Orbit o;
    ls >> o.number >> o.name >> o.epoch >> o.e >> o.q >> o.incl >> o.node >> o.peri >> o.m >> o.radius;
    out.push_back(o);
  }
  return out;
}

// Heliocentric state from the elements, au and au/day, at the epoch plus dt
// days, on the conic alone.
void conic_state(const Orbit& o, double dt, double pv[6]) {
  const double a = o.q / (1 - o.e);
  const double n = kGaussK / std::pow(a, 1.5);
  const double el[6] = {o.e, o.q, -o.m * kDegToRad / n - dt, o.node, o.peri, o.incl};
  ASSERT_EQ(cetpv(el, kGmSun, std::cos(kObliquityJ2000), std::sin(kObliquityJ2000), false, pv), 0);
}

// The body propagated from its elements with the integrator driver under the
// default force model (Sun with relativity, planets, Moon; no small bodies):
// forward through the later instants, backward through the earlier ones,
// each run ending at an end of the planetary span [first, last] (JED), which
// no step passes. Returns km and km/s per instant.
std::vector<std::array<double, 6>> propagated(const Orbit& o, const std::vector<double>& jds, double first,
                                              double last, double au) {
  double s0[6];
  conic_state(o, 0.0, s0);
  std::vector<std::array<double, 6>> out(jds.size());
  std::vector<std::size_t> order(jds.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (const double dir : {1.0, -1.0}) {
    std::vector<std::size_t> run;
    for (std::size_t i : order)
      if ((jds[i] - o.epoch) * dir > 0 || (dir > 0 && jds[i] == o.epoch)) run.push_back(i);
    std::sort(run.begin(), run.end(), [&](std::size_t i, std::size_t j) { return (jds[i] - jds[j]) * dir < 0; });
    if (run.empty()) continue;
    const double tend = (dir > 0 ? last : first) - o.epoch;
    intini(0.0, tend, o.epoch, std::span<const double>(s0, 6), 1, false, false, false);
    bool stepped = false;
    double step_end = 0, x[6];
    int found = 0;
    for (std::size_t i : run) {
      const double t = jds[i] - o.epoch;
      if (t == 0) {
        std::copy(s0, s0 + 6, x);
      } else {
        if (!stepped || (t - step_end) * dir > 0) intgrt(t, false, step_end, x, found);
        stepped = true;
        intint(t, 1, std::span<double>(x, 6));
      }
      for (int j = 0; j < 3; ++j) {
        out[i][static_cast<std::size_t>(j)] = x[j] * au;
        out[i][static_cast<std::size_t>(j + 3)] = x[j + 3] * au / 86400.0;
      }
    }
    intfin();
  }
  return out;
}

TEST_F(SmallBodies, StatesFollowTheOrbitsIntegratedFromTheElements) {
  if (!exists(kSbeph) || !exists(kElements) || !exists(kPleph))
    GTEST_SKIP() << "needs " << kSbeph << ", " << kElements << " and " << kPleph << " (scripts/make-data.sh)";
  ASSERT_TRUE(proptest::open_real(false));
  const double au = pecon("AU");
  const double pstart = pecon("PESTRT"), pstop = pecon("PESTOP");
  const std::vector<Orbit> orbits = read_orbits();
  const Opened o = open_sb(kSbeph);
  ASSERT_EQ(o.n, static_cast<int>(orbits.size()));
  EXPECT_EQ(o.id, "SB405-INTEG ");
  EXPECT_EQ(o.equinox, 2451545.0);
  EXPECT_EQ(o.start, pstart);
  EXPECT_EQ(o.stop, pstop);
  EXPECT_EQ(sbsize(), o.n);

  // The ends of the span, record boundaries and just inside, J2000, the
  // elements' epoch, and instants spread over the span.
  std::vector<double> instants = {o.start, o.stop, o.start + 32.0, o.start + 32.0 * 571,
                                   o.start + 32.0 * 571 - 1.0 / 1024, 2451545.0, 2459800.5};
  std::mt19937_64 rng(128);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < 200; ++i) instants.push_back(o.start + std::floor(u(rng) * (o.stop - o.start) * 1024) / 1024);
  std::vector<int> codes(o.n, 2);
  std::vector<std::vector<double>> file(instants.size(), std::vector<double>(6 * o.n));
  for (std::size_t i = 0; i < instants.size(); ++i) {
    const double t2 = 2451545.0, t1 = instants[i] - t2;
    sbhpv(t1, t2, codes.data(), file[i].data());
  }
  // The series follow the integrated orbit to 1 m. Beyond that, two
  // propagations of one orbit agree only to the propagator's own accuracy:
  // the last bit of the initial state changes the sequence of steps and
  // moves the orbit by a few metres after a year and up to 8 km after 60
  // years, growing about as the square of the time. Leaving out relativity
  // moves it by 25 km after two years and 900 km after 60.
  const auto tolerance_km = [](double days) {
    const double years = days / 365.25;
    return 1e-3 + 1e-2 * years * years;
  };
  double worst_p = 0, worst_v = 0;  // relative to the tolerance
  for (int k = 0; k < o.n; ++k) {
    const Orbit& b = orbits[static_cast<std::size_t>(k)];
    SCOPED_TRACE(b.name);
    const std::vector<std::array<double, 6>> want = propagated(b, instants, pstart, pstop, au);
    for (std::size_t i = 0; i < instants.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "jd " << instants[i]);
      const double tol_p = tolerance_km(instants[i] - b.epoch);
      // Velocities: the series' derivative (5e-8 km/s), and the position
      // tolerance times a mean motion of 1e-7 per second.
      const double tol_v = 5e-8 + 1e-7 * tol_p;
      for (std::size_t j = 0; j < 3; ++j) {
        const double dp = std::fabs(file[i][6 * k + j] - want[i][j]);
        const double dv = std::fabs(file[i][6 * k + j + 3] - want[i][j + 3]);
        EXPECT_LT(dp, tol_p) << "km";
        EXPECT_LT(dv, tol_v) << "km/s";
        worst_p = std::max(worst_p, dp / tol_p);
        worst_v = std::max(worst_v, dv / tol_v);
      }
    }
    // The planets matter: decades from the epoch the orbit is far from the
    // conic of its elements.
    double conic[6];
    conic_state(b, o.start - b.epoch, conic);
    double d = 0;
    for (std::size_t j = 0; j < 3; ++j) d += std::pow(file[0][6 * k + j] / au - conic[j], 2);
    EXPECT_GT(std::sqrt(d), 1e-4) << "au from the conic at the start of the span";
  }
  std::printf("largest differences from the propagated orbits: %.2f and %.2f of the tolerances\n", worst_p,
              worst_v);

// Names, masses (Ceres, Pallas, Vesta from the DE405 constants, km^3/s^2) and radii.
  std::string name(12, '?');
  sbonam(1, name);
  EXPECT_EQ(name, "Ceres       ");
  std::vector<double> gm(o.n), rd(o.n);
  sbcon("GM", 0, gm.data());
  sbcon("RD", 0, rd.data());
  const double k3 = au * au * au / (86400.0 * 86400.0);
  EXPECT_DOUBLE_EQ(gm[0], pecon("MA0001") * k3);
  EXPECT_DOUBLE_EQ(gm[1], pecon("MA0002") * k3);
  EXPECT_DOUBLE_EQ(gm[2], pecon("MA0004") * k3);
  for (int k = 0; k < o.n; ++k) {
    EXPECT_GT(gm[k], 0.5) << orbits[k].name;
    EXPECT_LT(gm[k], 70.0) << orbits[k].name;
    EXPECT_EQ(rd[k], orbits[k].radius) << orbits[k].name;
  }
}

TEST_F(SmallBodies, BothLayoutsReadAlike) {
  if (!exists(kSbeph) || !exists(kSbephV1)) GTEST_SKIP() << "needs " << kSbeph << " and " << kSbephV1;
  const Opened o2 = open_sb(kSbeph);
  const SmallBodyEphState v2 = sbeph_state();
  std::vector<int> codes(o2.n, 2);
  std::vector<double> a(6 * o2.n), b(6 * o2.n);
  const double times[] = {o2.start, 1234.5678, 9000.25, o2.stop};
  std::vector<std::vector<double>> first;
  for (double t : times) {
    sbhpv(t == o2.start || t == o2.stop ? 0.0 : t, t == o2.start || t == o2.stop ? t : 2440000.5,
          codes.data(), a.data());
    first.push_back(a);
  }
  ephemeris_reset();
  kesto_reset();
  const Opened o1 = open_sb(kSbephV1);
  const SmallBodyEphState& v1 = sbeph_state();
  EXPECT_EQ(v2.version, 2);
  EXPECT_EQ(v1.version, 1) << "no VERSION item";
  EXPECT_EQ(o1.id, o2.id);
  EXPECT_EQ(o1.n, o2.n);
  EXPECT_EQ(v1.ncoeffs, v2.ncoeffs);
  EXPECT_EQ(v1.gm, v2.gm);
  EXPECT_EQ(v1.radius, v2.radius);
  EXPECT_EQ(v1.names, v2.names);
  for (std::size_t i = 0; i < std::size(times); ++i) {
    const double t = times[i];
    sbhpv(t == o2.start || t == o2.stop ? 0.0 : t, t == o2.start || t == o2.stop ? t : 2440000.5,
          codes.data(), b.data());
    EXPECT_EQ(b, first[i]) << "time " << t;
  }
}

// The maker refuses what it cannot integrate or write, and writes nothing then.
TEST_F(SmallBodies, MakerRefusesBadInputAndWritesNothing) {
  const std::string tool = NV_BIN_DIR "/make_sbeph";
  if (!exists(tool) || !exists(kPleph)) GTEST_SKIP() << "needs " << tool << " and " << kPleph;
  ScratchDir dir;
  const std::string ceres =
      "1 Ceres %s 0.0786 2.549 10.59 80.27 73.53 334.33 469.7  # number name epoch e q i node peri M radius\n";
  struct Case {
    const char* name;
    std::string elements;            // text of the elements file
    std::vector<std::string> extra;  // LAYOUT, FILE-ID
    int status;
    std::string message;             // in standard error
  };
  auto with_epoch = [&](const char* epoch) {
    char line[160];
    std::snprintf(line, sizeof line, ceres.c_str(), epoch);
    return std::string(line);
  };
  const Case cases[] = {
      {"epoch after the planetary span", with_epoch("2500000.5"), {}, 1,
       "make_sbeph: Ceres: epoch JED 2500000.50000 of the elements lies outside the planetary span "
       "JED 2436912.5 to 2473488.5\n"},
      {"epoch before it", with_epoch("2436912.25"), {}, 1, "epoch JED 2436912.25000 of the elements lies outside"},
      {"a short line", "1 Ceres 2459800.5 0.0786 2.549\n", {}, 1,
       "line 1: expected number name epoch e q i node peri M radius"},
      {"a hyperbola", "1 Ceres 2459800.5 1.0786 2.549 10.59 80.27 73.53 334.33 469.7\n", {}, 1,
       "line 1: not an ellipse"},
      {"no asteroid", "# nothing\n", {}, 1, "holds no asteroid"},
      {"one number twice, other elements",
       with_epoch("2459800.5") + "1 Ceres_b 2459800.5 0.0790 2.550 10.59 80.27 73.53 334.33 469.7\n", {}, 1,
       "els.txt line 2: asteroid 1 (Ceres_b) is given already on line 1\n"},
      {"one line twice", "\n" + with_epoch("2459800.5") + "# again\n" + with_epoch("2459800.5"), {}, 1,
       "els.txt line 4: asteroid 1 (Ceres) is given already on line 2\n"},
      // Lines whose first word is no asteroid number were skipped without a word.
      {"number with a letter", "x4 Vesta 2459800.5 0.0894 2.151 7.14 103.8 151.2 205.5 262.7\n" +
           with_epoch("2459800.5"), {}, 1,
       "els.txt line 1: asteroid number 'x4' is not a whole number from 1 to 2147483647\n"},
      {"number beyond an int", with_epoch("2459800.5") +
           "99999999999 Vesta 2459800.5 0.0894 2.151 7.14 103.8 151.2 205.5 262.7\n", {}, 1,
       "els.txt line 2: asteroid number '99999999999' is not a whole number from 1 to 2147483647\n"},
      {"number with a fraction", "4.5 Vesta 2459800.5 0.0894 2.151 7.14 103.8 151.2 205.5 262.7\n", {}, 1,
       "els.txt line 1: asteroid number '4.5' is not a whole number"},
      {"number 0", "0 Vesta 2459800.5 0.0894 2.151 7.14 103.8 151.2 205.5 262.7\n", {}, 1,
       "els.txt line 1: asteroid number '0' is not a whole number"},
      {"layout 3", with_epoch("2459800.5"), {"3"}, 2, "LAYOUT is 1 or 2"},
      // A layout is taken as written, or refused.
      {"layout 2x", with_epoch("2459800.5"), {"2x"}, 2, "LAYOUT is 1 or 2"},
      {"layout 1.9", with_epoch("2459800.5"), {"1.9"}, 2, "LAYOUT is 1 or 2"},
      {"layout with a blank", with_epoch("2459800.5"), {" 1"}, 2, "LAYOUT is 1 or 2"},
      {"layout +2", with_epoch("2459800.5"), {"+2"}, 2, "LAYOUT is 1 or 2"},
      {"identifier of 13 characters", with_epoch("2459800.5"), {"2", "SB405-INTEG-X"}, 2,
       "FILE-ID has at most 12 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string els = dir.file("els.txt");
    std::ofstream(els) << c.elements;
    const std::string out = dir.file("out.zqh");
    std::vector<std::string> args = {kPleph, els, out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = testsupport::run_program(tool, args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
  }
  // One body with an identifier of its own: written, and read back.
  const std::string els = dir.file("one.txt");
  std::ofstream(els) << with_epoch("2451545.0");
  const std::string out = dir.file("one.zqh");
  const auto r = testsupport::run_program(tool, {kPleph, els, out, "1", "MY-FILE"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("1 bodies integrated, layout 1, file ID MY-FILE,"), std::string::npos) << r.out;
  const Opened o = open_sb(out);
  EXPECT_EQ(o.id, "MY-FILE     ");
  EXPECT_EQ(o.n, 1);
  EXPECT_EQ(sbeph_state().version, 1);
}

// ---------------------------------------------------------------------------
// Hand-made files: coefficients tell which record served a request.

TEST_F(SmallBodies, LayoutsAndTablesOfHandMadeFiles) {
  ScratchDir dir;
  for (int version : {0, 1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    ephemeris_reset();
    kesto_reset();
    FakeSb f;
    f.version = version;
    const std::string path = dir.file("layout.zqh");
    write_fake_sbeph(path, f);
    const Opened o = open_sb(path);
    EXPECT_EQ(sbeph_state().version, version == 0 ? 1 : version);
    EXPECT_EQ(o.id, "TEST-SB     ");
    EXPECT_EQ(o.n, 4);
    EXPECT_EQ(o.start, f.start);
    EXPECT_EQ(o.stop, f.start + 32.0);
    double gm[4], one;
    sbcon("GM", 0, gm);
    EXPECT_EQ(std::vector<double>(gm, gm + 4), f.gm);
    sbcon("RD  ", 3, &one);
    EXPECT_EQ(one, 30.0);
    sbcon("GM", 4, &one);
    EXPECT_EQ(one, 4.5);
    std::string name(5, '?');
    sbonam(3, name);
    EXPECT_EQ(name, "C/Gam");
    name.assign(12, '?');
    sbonam(0, name);
    EXPECT_EQ(name, std::string(12, ' '));
    name.assign(12, '?');
    sbonam(5, name);
    EXPECT_EQ(name, std::string(12, ' '));
  }
}

TEST_F(SmallBodies, RingOfThreeRecordsAndTheStopTime) {
  ScratchDir dir;
  FakeSb f;
  f.nrec = 5;
  const std::string path = dir.file("ring.zqh");
  write_fake_sbeph(path, f);
  const Opened o = open_sb(path);
  const int codes[4] = {1, 0, 2, 1};
  double st[24];
  struct Case {
    const char* name;
    double t1, t2;
    int record;
    double tau;
    int reads;  // records read so far
  };
  const double s = o.start;
  const Case cases[] = {
      {"stop: the last record", 0.0, o.stop, 5, 1.0, 1},
      {"start", 0.0, s, 1, 0.0, 2},
      {"record 2", 10.0, s, 2, 0.25, 3},
      {"back in record 1", 4.0, s, 1, 0.5, 3},
      {"record 5 again", 36.0, s, 5, 0.5, 3},
      {"record 3 replaces the slot after the current one (record 1's)", 20.0, s, 3, 0.5, 4},
      {"record 2 was kept", 12.0, s, 2, 0.5, 4},
      {"record 1 is read again", 2.0, s, 1, 0.25, 5},
      {"as (offset, base)", s + 12.0 - 2450000.5, 2450000.5, 2, 0.5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (double& v : st) v = -7.0;
    sbhpv(c.t1, c.t2, codes, st);
    EXPECT_DOUBLE_EQ(st[0], sb_x(c.record, 1, c.tau));
    EXPECT_EQ(st[3], -7.0) << "position only";
    EXPECT_EQ(st[6], -7.0) << "code 0";
    EXPECT_DOUBLE_EQ(st[12], sb_x(c.record, 3, c.tau));
    EXPECT_DOUBLE_EQ(st[15], 0.25 * 2.0 / (8.0 * 86400.0)) << "km/s";
    EXPECT_EQ(sbeph_state().records_read, c.reads);
  }
}

TEST_F(SmallBodies, PerturberSelectionByName) {
  ScratchDir dir;
  FakeSb f;
  const std::string path = dir.file("names.zqh");
  write_fake_sbeph(path, f);
  open_sb(path);
  struct Case {
    const char* name;
    std::vector<std::string> names;
    int count;
    std::vector<int> flags;
  };
  const Case cases[] = {
      {"plain names, any case", {"beta", "DELTA"}, 2, {0, 1, 0, 1}},
      {"a plain name finds a prefixed one", {"Alpha", "gamma"}, 2, {1, 0, 1, 0}},
      {"a prefixed key is compared whole", {"A/ALPHA", "c/gamma"}, 2, {1, 0, 1, 0}},
      {"blank entries and those past the count are passed over", {"", "Beta", "Nobody"}, 2, {0, 1, 0, 0}},
      {"none", {}, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int flags[4] = {9, 9, 9, 9};
    sbfind(c.names, c.count, flags);
    EXPECT_EQ(std::vector<int>(flags, flags + 4), c.flags);
  }
  // sbget: the flagged bodies in file order, cut or padded to each entry.
  const int flags[4] = {1, 0, 2, -1};
  std::vector<std::string> names{std::string(10, 'x'), std::string(3, 'x'), "keep"};
  int count = -1;
  sbget(flags, count, names);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(names[0], "A/Alpha   ");
  EXPECT_EQ(names[1], "C/G");
  EXPECT_EQ(names[2], "keep");
  const int none[4] = {0, 0, -2, 0};
  sbget(none, count, names);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(names[0], "A/Alpha   ") << "untouched";
}

// ---------------------------------------------------------------------------
// Aborts

void states_at(double t1, double t2) {
  int codes[4] = {2, 2, 2, 2};
  double st[24];
  sbhpv(t1, t2, codes, st);
}

TEST_F(SmallBodies, AbortsWithTheirTagsAndTexts) {
  const std::string kMass =
      "km^3/s^2, expected a mass above the subnormal numbers and no greater than the Sun's, at most 132712572730.44 "
      "km^3/s^2";
  struct Case {
    const char* name;
    std::function<void(FakeSb&)> make;
    std::function<void(const std::string&)> run;
    std::vector<std::string> lines;
  };
  const auto open_only = [](const std::string& p) { open_sb(p); };
  const Case cases[] = {
      {"not a small-body file", [](FakeSb& f) { f.file_name = "SMALL BODY EPHEMERIS"; }, open_only,
       {" Invalid Small Body Ephemeris File", " *** ABORT ***  Called by: SBOPEN"}},
      {"no combined-record body", [](FakeSb& f) { f.count = 0; }, open_only,
       {" No \"combined record\" bodies in small body file", " *** ABORT ***  Called by: SBOPEN"}},
      {"no body, version 1",
       [](FakeSb& f) {
         f.version = 1;
         f.count = 0;
       },
       open_only, {" No bodies in small body file", " *** ABORT ***  Called by: SBOPEN"}},
      {"no body, no version item",
       [](FakeSb& f) {
         f.version = 0;
         f.count = -3;
       },
       open_only, {" No bodies in small body file", " *** ABORT ***  Called by: SBOPEN"}},
      {"too many bodies", [](FakeSb& f) { f.count = 129; }, open_only,
       {" Too many bodies in small body file:       129", " *** ABORT ***  Called by: SBOPEN"}},
      {"records too long", [](FakeSb& f) { f.buffer = 13773; }, open_only,
       {" Data records too long in small body file:     13773", " *** ABORT ***  Called by: SBOPEN"}},
      // J2000 or B1950 only, as in the planetary file (equinox_known).
      {"EQUINOX not a number", [](FakeSb& f) { f.equinox = std::nan(""); }, open_only,
       {" Small body ephemeris {file}: EQUINOX NaN is neither J2000 (2451545.0) nor B1950 (2433282.5), the two "
        "systems the files hold",
        " *** ABORT ***  Called by: SBOPEN"}},
      {"GM zero", [](FakeSb& f) { f.gm[1] = 0.0; }, open_only,
       {" Small body ephemeris {file}: GM undefined for Beta", " *** ABORT ***  Called by: SBOPEN"}},
      {"GM negative zero", [](FakeSb& f) { f.gm[0] = -0.0; }, open_only,
       {" Small body ephemeris {file}: GM undefined for A/Alpha", " *** ABORT ***  Called by: SBOPEN"}},
      // A mass that is not positive, a radius below zero: no body has them.
      {"GM negative", [](FakeSb& f) { f.gm[2] = -3.5; }, open_only,
       {" Small body ephemeris {file}: GM of C/Gamma is -3.5 " + kMass, " *** ABORT ***  Called by: SBOPEN"}},
      {"GM not a number, version 1",
       [](FakeSb& f) {
         f.version = 1;
         f.gm[0] = std::nan("");
       },
       open_only,
       {" Small body ephemeris {file}: GM of A/Alpha is NaN " + kMass, " *** ABORT ***  Called by: SBOPEN"}},
      {"GM infinite", [](FakeSb& f) { f.gm[3] = HUGE_VAL; }, open_only,
       {" Small body ephemeris {file}: GM of Delta is Inf " + kMass, " *** ABORT ***  Called by: SBOPEN"}},
      {"radius negative", [](FakeSb& f) { f.radius[3] = -40.0; }, open_only,
       {" Small body ephemeris {file}: RADIUS of Delta is -40.0 km, expected a finite radius, not negative",
        " *** ABORT ***  Called by: SBOPEN"}},
      {"radius infinite, version 1",
       [](FakeSb& f) {
         f.version = 1;
         f.radius[1] = HUGE_VAL;
       },
       open_only,
       {" Small body ephemeris {file}: RADIUS of Beta is Inf km, expected a finite radius, not negative",
        " *** ABORT ***  Called by: SBOPEN"}},
      {"pointers beyond the records", [](FakeSb& f) { f.ptr[3] = 22; }, open_only,
       {" Small body ephemeris {file} body 4: coefficients 22-27 do not fit records of 26 values",
        " *** ABORT ***  Called by: SBOPEN"}},
      {"too many coefficients", [](FakeSb& f) { f.ncf[0] = 33; f.buffer = 200; }, open_only,
       {" Small body ephemeris {file} body 1: 33 coefficients, at most 32 allowed", " *** ABORT ***  Called by: SBOPEN"}},
      // The bodies lie one after the other in file order and fill BUFFER-SIZE.
      {"a pointer into the body before", [](FakeSb& f) { f.ptr[2] = 14; }, open_only,
       {" Small body ephemeris {file} body 3: COEFF-PTR 14, expected 15 from body 2 (COEFF-PTR 9, NCOEFFS 2, "
        "NCOEFF-SETS 1)",
        " *** ABORT ***  Called by: SBOPEN"}},
      {"a second sub-interval that overlaps the next body", [](FakeSb& f) { f.nsets[1] = 2; }, open_only,
       {" Small body ephemeris {file} body 3: COEFF-PTR 15, expected 21 from body 2 (COEFF-PTR 9, NCOEFFS 2, "
        "NCOEFF-SETS 2)",
        " *** ABORT ***  Called by: SBOPEN"}},
      {"records longer than the bodies fill", [](FakeSb& f) { f.buffer = 30; }, open_only,
       {" Small body ephemeris {file}: bodies 1 to 4 end at value 26, BUFFER-SIZE 30",
        " *** ABORT ***  Called by: SBOPEN"}},
      {"a short data record",
       [](FakeSb& f) {
         f.damage = [](int n, std::vector<double>& rec) {
           if (n == 2) rec.resize(20);
         };
       },
       [](const std::string& p) {
         open_sb(p);
         states_at(9.0, 2451536.5);
       },
       {" Small body record 2 holds 20 values, 26 expected", " *** ABORT ***  Called by: SBHPV"}},
      {"a data record out of place",
       [](FakeSb& f) {
         f.damage = [](int n, std::vector<double>& rec) {
           if (n == 3) rec[0] -= 1.0;
         };
       },
       [](const std::string& p) {
         open_sb(p);
         states_at(17.0, 2451536.5);
       },
       {" Small body record 3 covers JED 2451551.5 to 2451560.5, expected 2451552.5 to 2451560.5",
        " *** ABORT ***  Called by: SBHPV"}},
      {"too early", nullptr,
       [](const std::string& p) {
         open_sb(p);
         states_at(-0.25, 2451536.5);
       },
       {" Requested time too early: 2451536.25; ephemeris start time: 2451536.5", " *** ABORT ***  Called by: SBHPV"}},
      {"too late", nullptr,
       [](const std::string& p) {
         open_sb(p);
         states_at(32.125, 2451536.5);
       },
       {" Requested time too late: 2451568.625; ephemeris stop time: 2451568.5", " *** ABORT ***  Called by: SBHPV"}},
      {"states before sbopen", nullptr, [](const std::string&) { states_at(0, 2451540.0); },
       {" Small Body ephemeris not opened before use", " *** ABORT ***  Called by: SBHPV"}},
      {"constants before sbopen", nullptr,
       [](const std::string&) {
         double v;
         sbcon("GM", 1, &v);
       },
       {" Small Body ephemeris not opened before use", " *** ABORT ***  Called by: SBCON"}},
      {"names before sbopen", nullptr,
       [](const std::string&) {
         std::string n(8, ' ');
         sbonam(1, n);
       },
       {" Small Body ephemeris not opened before use", " *** ABORT ***  Called by: SBSIZE"}},
      {"body index past the last", nullptr,
       [](const std::string& p) {
         open_sb(p);
         double v;
         sbcon("GM", 5, &v);
       },
       {" Invalid body index:         5", " *** ABORT ***  Called by: SBCON"}},
      {"negative body index", nullptr,
       [](const std::string& p) {
         open_sb(p);
         double v;
         sbcon("RD", -1, &v);
       },
       {" Invalid body index:        -1", " *** ABORT ***  Called by: SBCON"}},
      {"unknown constant", nullptr,
       [](const std::string& p) {
         open_sb(p);
         double v;
         sbcon("MASS", 1, &v);
       },
       {" Unrecognized name: MASS", " *** ABORT ***  Called by: SBCON"}},
      {"name not on the file", nullptr,
       [](const std::string& p) {
         open_sb(p);
         int flags[4];
         const std::vector<std::string> names{"Beta", "B/Alpha"};
         sbfind(names, 2, flags);
       },
       {" Requested designation not found: B/Alpha", " *** ABORT ***  Called by: SBFIND"}},
      {"second sbopen", nullptr,
       [](const std::string& p) {
         open_sb(p);
         open_sb(p);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakeSb f;
    if (c.make) c.make(f);
    const std::string path = dir.file("abort.zqh");
    write_fake_sbeph(path, f);
    const auto r = testsupport::run_in_child([&] {
      ephemeris_reset();
      kesto_reset();
      c.run(path);
    });
    if (std::string(c.name) == "second sbopen") {
      // The keyed-file library refuses the internal name in use: its report, status 1.
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find("KESTO error 211"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 255);
    std::vector<std::string> want = c.lines;
    for (std::string& line : want)
      if (const auto at = line.find("{file}"); at != std::string::npos) line.replace(at, 6, path);
    EXPECT_EQ(lines_of(r.out), want) << r.out;
  }
}

// One value changed in the pointer tables of a copy of a real file (both
// layouts): each is refused when the file is opened, naming the file, the
// body and the values. Unrefused, each gave a body another's coefficients
// with exit status 0. The real files: 11 bodies, COEFF-PTR 3 33 63 .. 303,
// NCOEFFS 10 and NCOEFF-SETS 1 each, BUFFER-SIZE 332.
TEST_F(SmallBodies, DamagedPointerTablesOfTheRealFilesAreRefused) {
  struct Case {
    const char* name;
    const std::string* file;
    const char* item;
    int recno, index;  // the value changed: record, position in it (from 0)
    int was, value;
    std::string text;  // the message after "Small body ephemeris FILE"
  };
  const std::string from3 = " from body 3 (COEFF-PTR 63, NCOEFFS ";
  const Case cases[] = {
      {"pointer 63 -> 47", &kSbeph, "COEFF-PTR", 1, 2, 63, 47,
       " body 3: COEFF-PTR 47, expected 63 from body 2 (COEFF-PTR 33, NCOEFFS 10, NCOEFF-SETS 1)"},
      {"pointer + 1", &kSbeph, "COEFF-PTR", 1, 2, 63, 64,
       " body 3: COEFF-PTR 64, expected 63 from body 2 (COEFF-PTR 33, NCOEFFS 10, NCOEFF-SETS 1)"},
      {"count - 1", &kSbeph, "NCOEFFS", 3, 0, 10, 9, " body 4: COEFF-PTR 93, expected 90" + from3 + "9, NCOEFF-SETS 1)"},
      {"count + 1", &kSbeph, "NCOEFFS", 3, 0, 10, 11, " body 4: COEFF-PTR 93, expected 96" + from3 + "11, NCOEFF-SETS 1)"},
      {"sets - 1", &kSbeph, "NCOEFF-SETS", 1, 2, 1, 0, " body 3: invalid pointers 63 10 0"},
      {"sets + 1", &kSbeph, "NCOEFF-SETS", 1, 2, 1, 2, " body 4: COEFF-PTR 93, expected 123" + from3 + "10, NCOEFF-SETS 2)"},
      {"last body's count - 1 leaves the record's end unused", &kSbeph, "NCOEFFS", 11, 0, 10, 9,
       ": bodies 1 to 11 end at value 329, BUFFER-SIZE 332"},
      {"layout 1: pointer 63 -> 47", &kSbephV1, "COEFF-PTR", 1, 2, 63, 47,
       " body 3: COEFF-PTR 47, expected 63 from body 2 (COEFF-PTR 33, NCOEFFS 10, NCOEFF-SETS 1)"},
      {"layout 1: count - 1", &kSbephV1, "NCOEFFS", 1, 2, 10, 9,
       " body 4: COEFF-PTR 93, expected 90" + from3 + "9, NCOEFF-SETS 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!exists(*c.file)) GTEST_SKIP() << "needs " << *c.file << " (scripts/make-data.sh)";
    TempDir dir;
    const std::string path = dir.copy(*c.file, "sbeph.zqh");
    ASSERT_EQ(patch_int(path, "POINTER", c.item, c.recno, c.index, c.value), c.was);
    const auto r = testsupport::run_in_child([&] {
      ephemeris_reset();
      kesto_reset();
      open_sb(path);
      std::printf("opened\n");
    });
    EXPECT_EQ(r.status, 255) << r.out;
    const std::vector<std::string> want = {" Small body ephemeris " + path + c.text, " *** ABORT ***  Called by: SBOPEN"};
    EXPECT_EQ(lines_of(r.out), want) << r.out;
  }
}

// A mass or radius changed in a copy of a real file (both layouts), found
// by its bytes: a GM that is not a normal positive number no greater than
// the Sun's, or a radius below zero or not finite, is refused when the file
// is opened, naming the file, the body and the value. Unrefused, Ceres' GM
// made negative, or a subnormal GM, gave nv_od's fit of the bundled example
// other numbers with exit status 0. A radius of zero (one not known) opens,
// and so do masses at the band's edges.
TEST_F(SmallBodies, ImpossibleMassOrRadiusOfTheRealFilesIsRefused) {
  struct Case {
    const char* name;
    const std::string* file;
    const char* what;  // "GM" or "RD"
    int body;          // from 1
    double value;      // the damaged value
    std::string text;  // the message after "Small body ephemeris FILE: "; empty: opens
  };
  const std::string mass =
      " km^3/s^2, expected a mass above the subnormal numbers and no greater than the Sun's, at most "
      "132712572730.44 km^3/s^2";
  const Case cases[] = {
      {"Ceres' GM negative", &kSbeph, "GM", 1, -62.374846808453874, "GM of Ceres is -62.374846808453874" + mass},
      {"layout 1: Ceres' GM negative", &kSbephV1, "GM", 1, -62.374846808453874,
       "GM of Ceres is -62.374846808453874" + mass},
      {"Vesta's GM not a number", &kSbeph, "GM", 3, std::nan(""), "GM of Vesta is NaN" + mass},
      {"Ceres' GM subnormal", &kSbeph, "GM", 1, 5e-324, "GM of Ceres is 5.0E-324" + mass},
      {"layout 1: Vesta's GM subnormal", &kSbephV1, "GM", 3, 5e-324, "GM of Vesta is 5.0E-324" + mass},
      {"Vesta's GM 1e300", &kSbeph, "GM", 3, 1e300, "GM of Vesta is 1.0E+300" + mass},
      {"Pallas heavier than the Sun", &kSbeph, "GM", 2, 1.33e11, "GM of Pallas is 133000000000.0" + mass},
      {"Pallas as heavy as the Sun", &kSbeph, "GM", 2, 1.32712440018e11, ""},
      {"layout 1: Ceres' GM the least normal number", &kSbephV1, "GM", 1, 2.2250738585072014e-308, ""},
      {"Pallas' radius negative", &kSbeph, "RD", 2, -256.5,
       "RADIUS of Pallas is -256.5 km, expected a finite radius, not negative"},
      {"layout 1: Pallas' radius infinite", &kSbephV1, "RD", 2, HUGE_VAL,
       "RADIUS of Pallas is Inf km, expected a finite radius, not negative"},
      {"Pallas' radius zero", &kSbeph, "RD", 2, 0.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!exists(*c.file)) GTEST_SKIP() << "needs " << *c.file << " (scripts/make-data.sh)";
    // The value the real file holds.
    double was = 0;
    open_sb(*c.file);
    sbcon(c.what, c.body, &was);
    ephemeris_reset();
    kesto_reset();
    TempDir dir;
    const std::string path = dir.copy(*c.file, "sbeph.zqh");
    ASSERT_EQ(patch_double(path, was, c.value), 1) << "the bytes of " << was << " at one place of the file";
    const auto r = testsupport::run_in_child([&] {
      ephemeris_reset();
      kesto_reset();
      open_sb(path);
      double v = 0;
      sbcon(c.what, c.body, &v);
      std::printf("opened, %s %.17g\n", c.what, v);
    });
    if (c.text.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      char want[80];
      std::snprintf(want, sizeof want, "opened, %s %.17g\n", c.what, c.value);
      EXPECT_EQ(r.out, want);
      continue;
    }
    EXPECT_EQ(r.status, 255) << r.out;
    const std::vector<std::string> want = {" Small body ephemeris " + path + ": " + c.text,
                                           " *** ABORT ***  Called by: SBOPEN"};
    EXPECT_EQ(lines_of(r.out), want) << r.out;
  }
}

// A coefficient that is not finite, or beyond 2^512 in magnitude, refuses its
// record when the record is read, naming the file, the record, the value and
// the body; values past BUFFER-SIZE (the tail of a longer record) are not
// read.
TEST_F(SmallBodies, RecordWithImpossibleCoefficientIsRefused) {
  struct Case {
    const char* name;
    int value;  // position in record 2, from 1
    double bad;
    std::string line;  // the abort text; empty: the record serves
  };
  const Case cases[] = {
      {"NaN in body 1's first coefficient", 3, std::nan(""), "value 3 (body 1) is NaN"},
      {"infinity in body 4's last coefficient", 26, HUGE_VAL, "value 26 (body 4) is Inf"},
      {"minus infinity in body 2", 12, -HUGE_VAL, "value 12 (body 2) is -Inf"},
      {"finite but beyond the limit in body 3", 16, 1e300, "value 16 (body 3) is 1.0E+300"},
      {"just below the limit", 16, 0x1p512 * (1 - 0x1p-53), ""},
      {"NaN past BUFFER-SIZE", 29, std::nan(""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakeSb f;
    f.damage = [&c](int n, std::vector<double>& rec) {
      if (n != 2) return;
      if (c.value > static_cast<int>(rec.size())) rec.resize(static_cast<std::size_t>(c.value), 0.0);
      rec[static_cast<std::size_t>(c.value - 1)] = c.bad;
    };
    const std::string path = dir.file("nonfinite.zqh");
    write_fake_sbeph(path, f);
    const auto r = testsupport::run_in_child([&] {
      ephemeris_reset();
      kesto_reset();
      open_sb(path);
      states_at(1.0, 2451536.5);
      std::printf("record 1 served\n");
      states_at(9.0, 2451536.5);
      std::printf("record 2 served\n");
    });
    std::vector<std::string> want = {"record 1 served"};
    if (c.line.empty()) {
      EXPECT_EQ(r.status, 0);
      want.push_back("record 2 served");
    } else {
      EXPECT_EQ(r.status, 255);
      want.push_back(" Small body ephemeris " + path + " record 2 " + c.line +
                     ", expected a coefficient below 1.3407807929942597E+154 in magnitude");
      want.push_back(" *** ABORT ***  Called by: SBHPV");
    }
    EXPECT_EQ(lines_of(r.out), want) << r.out;
  }
}

}  // namespace
