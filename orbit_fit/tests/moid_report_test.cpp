// MOID report: the exact lines against synthetic planets and small bodies
// served through the ephemeris callbacks, the reach tests, the aborts, and
// moid_planet. Every MOID printed is checked against the brute-force search.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "conic.hpp"
#include "constants.hpp"
#include "errmsg.hpp"
#include "moid_mod.hpp"
#include "moid_reference.hpp"

namespace {

constexpr double kAuKm = 149597870.691;

using Elements = std::array<double, 6>;

// Osculating elements of the synthetic bodies (e, q, TP, node, peri, incl),
// near those of the real planets.
const std::array<Elements, 10> kPlanets = {{
    {0.2056, 0.3075, 20.0, 48.3, 29.1, 7.0},       // Mercury
    {0.0068, 0.7184, -50.0, 76.7, 54.9, 3.39},     // Venus
    {0.0167, 0.9833, 100.0, 0.0, 102.9, 0.0},      // Earth
    {0.0934, 1.3814, -200.0, 49.6, 286.5, 1.85},   // Mars
    {0.0484, 4.9501, 1000.0, 100.5, 273.9, 1.30},  // Jupiter
    {0.0539, 9.0412, -3000.0, 113.7, 339.4, 2.49}, // Saturn
    {0.0473, 18.33, 5000.0, 74.0, 96.9, 0.77},     // Uranus
    {0.0086, 29.81, -9000.0, 131.8, 273.2, 1.77},  // Neptune
    {0.2488, 29.66, 20000.0, 110.3, 113.8, 17.14}, // Pluto
    {0.0549, 0.0024, 3.0, 125.0, 318.0, 5.1},      // Moon slot (unused)
}};

// A small-body file of four bodies, in file order.
const std::vector<std::string> kFileNames = {"Ceres", "Pallas", "Eros", "Vesta"};
const std::vector<Elements> kFileBodies = {
    {0.0758, 2.5468, 300.0, 80.3, 73.6, 10.59},   // out of reach of a near-Earth orbit
    {0.2305, 2.1300, -100.0, 173.1, 310.0, 34.8},
    {0.2229, 1.1334, 150.0, 304.3, 178.9, 10.83},  // crosses the near-Earth orbit's reach
    {0.0887, 2.1513, 40.0, 103.8, 151.2, 7.14},
};

std::string pad40(const std::string& s) {
  std::string t = s.substr(0, 40);
  t.resize(40, ' ');
  return t;
}

// Heliocentric equatorial state of an orbit at its epoch: au and au/day.
std::array<double, 6> state_au(const Elements& el) {
  std::array<double, 6> pv{};
  const int st = cetpv(el.data(), kGmSun, std::cos(kObliquityJ2000), std::sin(kObliquityJ2000), false, pv.data());
  EXPECT_EQ(st, 0);
  return pv;
}

void to_km(const std::array<double, 6>& au, double* km) {
  for (int i = 0; i < 3; ++i) {
    km[i] = au[static_cast<std::size_t>(i)] * kAuKm;
    km[i + 3] = au[static_cast<std::size_t>(i) + 3] * kAuKm / 86400.0;
  }
}

// The ephemeris callbacks over the synthetic bodies. Like the readers they
// write only the slots requested; the others are left NaN so that a state
// taken from an unrequested slot shows.
struct Synthetic {
  std::array<Elements, 10> planets = kPlanets;
  bool rectilinear_venus = false;
  std::vector<int> sbhpv_codes;  // request codes of the last sbhpv call

  MoidEphemeris eph() {
    MoidEphemeris e;
    e.au_km = kAuKm;
    e.cos_eps = std::cos(kObliquityJ2000);
    e.sin_eps = std::sin(kObliquityJ2000);
    e.pstath = [this](double, double, const int codes[10], double states[60]) {
      for (int b = 0; b < 10; ++b) {
        for (int k = 0; k < 6; ++k) states[6 * b + k] = std::nan("");
        if (codes[b] < 1) continue;
        double km[6];
        to_km(state_au(planets[static_cast<std::size_t>(b)]), km);
        if (b == 1 && rectilinear_venus)
          for (int k = 0; k < 3; ++k) km[k + 3] = 0.0;
        for (int k = 0; k < (codes[b] >= 2 ? 6 : 3); ++k) states[6 * b + k] = km[k];
      }
      EXPECT_TRUE(std::isnan(states[12])) << "the Earth comes from earth, not pstath";
    };
    e.earth = [this](double, double, double pv[6]) {
      const auto s = state_au(planets[2]);
      for (int k = 0; k < 6; ++k) pv[k] = s[static_cast<std::size_t>(k)];
    };
    e.sbsize = [] { return static_cast<int>(kFileNames.size()); };
    e.sbfind = [](std::span<const std::string> names, std::vector<int>& flags) {
      flags.assign(kFileNames.size(), 0);
      for (const std::string& n : names)
        for (std::size_t k = 0; k < kFileNames.size(); ++k)
          if (pad40(n) == pad40(kFileNames[k])) flags[k] = 1;
    };
    e.sbhpv = [this](double, double, const std::vector<int>& codes, std::vector<double>& states) {
      sbhpv_codes = codes;
      states.assign(6 * kFileBodies.size(), std::nan(""));
      for (std::size_t k = 0; k < kFileBodies.size(); ++k)
        if (codes[k] >= 2) to_km(state_au(kFileBodies[k]), &states[6 * k]);
    };
    return e;
  }
};

struct Row {
  std::string name;
  double moid, nu, lon;
};

// Rows of the table (lines after the ruler line), read back by columns.
std::vector<Row> rows_of(const std::string& out) {
  std::vector<Row> rows;
  std::istringstream in(out);
  std::string line;
  bool table = false;
  while (std::getline(in, line)) {
    if (line == " ---------------------------------------") {
      table = true;
      continue;
    }
    if (!table || line.size() != 40) continue;
    rows.push_back({line.substr(1, 12), std::stod(line.substr(13, 9)), std::stod(line.substr(25, 6)),
                    std::stod(line.substr(34, 6))});
  }
  return rows;
}

// Each row's MOID and anomaly against the brute-force search (to the
// decimals printed), and its longitude against the anomaly.
void check_rows(const std::string& out, const Elements& obj, const std::vector<Elements>& bodies) {
  const std::vector<Row> rows = rows_of(out);
  ASSERT_EQ(rows.size(), bodies.size()) << out;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].name);
    double nu1 = 0, nu2 = 0;
    const double ref = moidref::moid_at(obj.data(), bodies[k].data(), 720, nu1, nu2);
    EXPECT_NEAR(rows[k].moid, ref, 0.6e-6) << "MOID, au";
    double dnu = std::fmod(rows[k].nu - nu1 * kRadToDeg, 360.0);
    if (dnu > 180) dnu -= 360;
    if (dnu < -180) dnu += 360;
    EXPECT_NEAR(dnu, 0.0, 0.006) << "true anomaly, deg";
    EXPECT_GE(rows[k].lon, 0.0);
    EXPECT_LE(rows[k].lon, 360.0);
    double dl = std::fmod(rows[k].lon - (rows[k].nu + obj[3] + obj[4]), 360.0);
    if (dl < -180) dl += 360;
    if (dl > 180) dl -= 360;
    EXPECT_NEAR(dl, 0.0, 0.011) << "longitude, deg";
  }
}

class MoidReport : public testing::Test {
 protected:
  void SetUp() override {
    moid_reset();
    errmsg_reset();
  }
  Synthetic syn;
};

const double kEpoch = 2453000.5;

TEST_F(MoidReport, NearEarthOrbitListsVenusEarthMarsAndReachableSmallBodies) {
  // q = 0.9, Q = 1.8: Mercury's aphelion + 0.3 lies inside q; Jupiter's
  // perihelion lies beyond Q + 1.0. Of the small bodies Ceres is out of
  // reach and comes first in the file; Eros, after it, is listed. The
  // longitude nu + 650 deg is reduced once (Venus, Earth) or twice (Mars).
  const Elements obj = {1.0 / 3.0, 0.9, 12.0, 300.0, 350.0, 10.0};
  const std::vector<std::string> names = {pad40("Ceres"), pad40("Eros"), pad40("Vesta")};
  const auto r = testsupport::run_in_child([&] { moid_rep(kEpoch, obj.data(), names, 3, syn.eph()); });
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string want =
      //        1         2         3         4
      // 3456789012345678901234567890123456789012
      " Perihelion distance (AU) :    0.90000\n"
      " Aphelion distance (AU)   :    1.80000\n"
      "0Planet         MOID   True_anom E_long. \n"
      "                (AU)     (deg)    (deg) \n"
      " ---------------------------------------\n"
      " Venus        0.172118    -0.04   289.96\n"
      " Earth        0.099922    33.38   323.38\n"
      " Mars         0.143674   201.87   131.87\n"
      " Eros         0.010552   259.91   189.91\n";
  EXPECT_EQ(r.out, want);
  check_rows(r.out, obj, {kPlanets[1], kPlanets[2], kPlanets[3], kFileBodies[2]});
}

TEST_F(MoidReport, MainBeltOrbitStopsAtSaturn) {
  // q = 2.5, Q = 2.5 * 1.3 / 0.7: inside Jupiter's reach, beyond Mars's
  // aphelion + 0.3, and Saturn's perihelion lies beyond Q + 1.0.
  const Elements obj = {0.3, 2.5, -400.0, 10.0, 20.0, 15.0};
  const auto r = testsupport::run_in_child([&] { moid_rep(kEpoch, obj.data(), {}, 0, syn.eph()); });
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string want =
      //        1         2         3         4
      // 3456789012345678901234567890123456789012
      " Perihelion distance (AU) :    2.50000\n"
      " Aphelion distance (AU)   :    4.64286\n"
      "0Planet         MOID   True_anom E_long. \n"
      "                (AU)     (deg)    (deg) \n"
      " ---------------------------------------\n"
      " Jupiter      0.902282   167.71   197.71\n";
  EXPECT_EQ(r.out, want);
  check_rows(r.out, obj, {kPlanets[4]});
}

TEST_F(MoidReport, OpenOrbitHasNoAphelionAndNoRows) {
  for (double e : {1.0, 1.2}) {
    SCOPED_TRACE(e);
    const Elements obj = {e, 0.8, 0.0, 30.0, 40.0, 5.0};
    const std::vector<std::string> names = {pad40("Ceres"), pad40("Eros")};
    const auto r = testsupport::run_in_child([&] { moid_rep(kEpoch, obj.data(), names, 2, syn.eph()); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              " Perihelion distance (AU) :    0.80000\n"
              " Aphelion distance (AU)  : N/A\n"
              "0Planet         MOID   True_anom E_long. \n"
              "                (AU)     (deg)    (deg) \n"
              " ---------------------------------------\n");
  }
}

// An orbit of a fit run wild, far beyond the planets: distances too wide
// for F10.5 keep their value in the same width, never asterisks.
TEST_F(MoidReport, DistancesTooWideKeepTheirValue) {
  const struct {
    const char* name;
    double e, q;
    const char* head;  // the two distance lines
  } cases[] = {
      {"ellipse beyond the planets", 0.5, 12345.678,
       //        1         2         3
       // 34567890123456789012345678901234567
       " Perihelion distance (AU) : 12345.6780\n"
       " Aphelion distance (AU)   : 37037.0340\n"},
      {"hyperbola, huge perihelion", 1.2, 1e300,
       //        1         2         3
       // 34567890123456789012345678901234567
       " Perihelion distance (AU) : 1.0000E300\n"
       " Aphelion distance (AU)  : N/A\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Elements obj = {c.e, c.q, 0.0, 30.0, 40.0, 5.0};
    const auto r = testsupport::run_in_child([&] { moid_rep(kEpoch, obj.data(), {}, 0, syn.eph()); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::string(c.head) +
                         "0Planet         MOID   True_anom E_long. \n"
                         "                (AU)     (deg)    (deg) \n"
                         " ---------------------------------------\n");
  }
}

TEST_F(MoidReport, SmallBodiesAreRequestedByTheirMarks) {
  const Elements obj = {1.0 / 3.0, 0.9, 12.0, 300.0, 350.0, 10.0};
  const std::vector<std::string> names = {pad40("Pallas"), pad40("Vesta")};
  const auto r = testsupport::run_in_child([&] {
    moid_rep(kEpoch, obj.data(), names, 2, syn.eph());
    for (int c : syn.sbhpv_codes) std::printf("code %d\n", c);
  });
  EXPECT_NE(r.out.find("code 0\ncode 2\ncode 0\ncode 2\n"), std::string::npos) << r.out;
}

TEST_F(MoidReport, StateThatIsNoOrbitEndsTheRun) {
  syn.rectilinear_venus = true;
  const Elements obj = {1.0 / 3.0, 0.9, 12.0, 300.0, 350.0, 10.0};
  const auto r = testsupport::run_in_child([&] { moid_rep(kEpoch, obj.data(), {}, 0, syn.eph()); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out,
            " Perihelion distance (AU) :    0.90000\n"
            " Aphelion distance (AU)   :    1.80000\n"
            "0Planet         MOID   True_anom E_long. \n"
            "                (AU)     (deg)    (deg) \n"
            " ---------------------------------------\n"
            " Rectilinear orbit\n"
            " *** ABORT ***  Called by: moid_rep\n");
}

TEST_F(MoidReport, MoidPlanetAgreesWithTheSearchAndRefusesOtherBodies) {
  const Elements obj = {1.0 / 3.0, 0.9, 12.0, 300.0, 350.0, 10.0};
  for (int body : {2, 3, 4, 5}) {
    SCOPED_TRACE(body);
    const double m = moid_planet(kEpoch, obj.data(), body, syn.eph());
    EXPECT_NEAR(m, moidref::moid(obj.data(), kPlanets[static_cast<std::size_t>(body - 1)].data()), 1e-8);
  }
  for (int body : {0, 11, -3}) {
    SCOPED_TRACE(body);
    const auto r = testsupport::run_in_child([&] { moid_planet(kEpoch, obj.data(), body, syn.eph()); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, " Cannot compute MOID for planet number " + std::to_string(body) +
                         "\n *** ABORT ***  Called by: moid_planet\n");
  }
  syn.rectilinear_venus = true;
  const auto r = testsupport::run_in_child([&] { moid_planet(kEpoch, obj.data(), 2, syn.eph()); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, " PVTCE ERROR: Rectilinear orbit\n *** ABORT ***  Called by: moid_planet\n");
}

}  // namespace
