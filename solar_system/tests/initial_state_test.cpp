// Tests of the initial-state keywords: every status with its text, the
// equivalent ways of giving an orbit, units, centres, systems, and the
// mean-of-date path against liberfa.
#include "initial_state.hpp"

#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "conic.hpp"
#include "constants.hpp"
#include "earth_frame.hpp"
#include "fk4fk5.hpp"
#include "planetary_source.hpp"
#include "varlist.hpp"

namespace {

// Base epoch handed to getsta; the TPS values below count seconds from it.
constexpr double kBase = 2451545.0;
constexpr double kAuKm = 149597870.691;
// The EMRAT and GMB values that test_pecon returns, used below to split the barycentre into Earth
// and Moon.
constexpr double kEmrat = 81.30056;
constexpr double kGmb = 8.997011346712499e-10;  // au^3/day^2, DE405 GMB
// A fixed heliocentric Earth-Moon barycentre and geocentric Moon (km, km/s).
constexpr double kEmb[6] = {-2.7e7, 1.33e8, 5.77e7, -29.8, -5.0, -2.2};
constexpr double kMoon[6] = {3.0e5, 2.0e5, 1.0e5, -0.5, 0.6, 0.3};

// Answers constant lookups by name: AU, EMRAT, GMB and GM5 get fixed values, and any other name
// gets 1e-9.
double test_pecon(std::string_view name) {
  if (name == "AU") return kAuKm;
  if (name == "EMRAT") return kEmrat;
  if (name == "GMB") return kGmb;
  if (name == "GM5") return 2.825345909524226e-07;
  return 1e-9;
}
// Fills only the rows whose code is positive (row 2 from kEmb, row 9 from kMoon, row 4 from ten
// times kEmb) and leaves the other rows untouched; getsta reads them as km and km/s.
void test_pstath(double, double, const int codes[10], double states[10][6]) {
  for (int i = 0; i < 6; ++i) {
    if (codes[2] > 0) states[2][i] = kEmb[i];
    if (codes[9] > 0) states[9][i] = kMoon[i];
    if (codes[4] > 0) states[4][i] = 10 * kEmb[i];
  }
}
// Writes zeros to all four nutation values.
void test_penut(double, double, int, double nut[4]) {
  for (int i = 0; i < 4; ++i) nut[i] = 0;
}

class InitialState : public ::testing::Test {
 protected:
  // The resets come before set_planetary_source so that no state from an earlier test survives,
  // and EPOCH is declared before icsdef adds the initial-state keywords.
  void SetUp() override {
    initial_state_reset();
    varlist_reset();
    earth_frame_reset();
    planetary_source_reset();
    set_planetary_source({nullptr, test_pecon, test_pstath, test_penut});
    vldef("EPOCH:f");
    icsdef();
  }
  // Collects getsta's outputs; status stays -1 if getsta never writes it, and x holds six state
  // values followed by 36 partials.
  struct Out {
    int status = -1;
    double epoch = 0;
    std::string penam;
    double x[42] = {};
    bool partials = false;
  };
  // Rebuilds the variable list on each call so that lines from an earlier run cannot leak in;
  // every line must be accepted by vladd. The ephemeris span 2440000.5 to 2470000.5 is what puts
  // an epoch of 2480000.5 off the ephemeris.
  Out run(const std::vector<std::string>& lines, bool j2000 = true, bool want = true) {
    varlist_reset();
    vldef("EPOCH:f");
    icsdef();
    for (const auto& l : lines) EXPECT_EQ(vladd(l, 1), 0) << l;
    Out o;
    getsta(j2000, kBase, "", 2440000.5, 2470000.5, want, o.epoch, o.penam, o.x, o.partials,
           o.status);
    return o;
  }
};

const std::vector<std::string> kOrbit = {"EPOCH = 2451600.5", "EC = 0.2", "QR = 1.1",
                                         "TP = -30.0", "OM = 80", "W = 150", "IN = 12"};

// Takes base by value, so the caller's vector stays as it was.
std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}
// Matches the key followed by a space, so key W removes only "W = 150" and key EC leaves EPOCH in
// place.
std::vector<std::string> orbit_without(const std::string& key) {
  std::vector<std::string> out;
  for (const auto& l : kOrbit)
    if (l.rfind(key + " ", 0) != 0) out.push_back(l);
  return out;
}

// Every status and its text.
TEST_F(InitialState, StatusesAndTexts) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int status;
    const char* text;
  };
  // Three different gaps (nothing given, W missing, TP missing) all give status 14.
  const std::vector<Case> cases = {
      {"no epoch", {"EC = 0.2"}, 1, "EPOCH not specified"},
      {"epoch off the ephemeris", with(orbit_without("EPOCH"), {"EPOCH = 2480000.5"}), 2,
       "Initial epoch off ephemeris"},
      {"bad SYSIN", with(kOrbit, {"SYSIN = 'B2000'"}), 3, "Invalid SYSIN"},
      {"bad UNITIN", with(kOrbit, {"UNITIN = 'MI'"}), 4, "Invalid UNITIN"},
      {"bad BODYIN", with(kOrbit, {"BODYIN = 'CERES'"}), 5, "Invalid BODYIN"},
      {"MUIN not positive", with(kOrbit, {"MUIN = 0"}), 6, "MU <= 0"},
      {"negative EC", with(orbit_without("EC"), {"EC = -0.1"}), 7, "EC < 0"},
      {"QR and A", with(kOrbit, {"A = 1.5"}), 8, "Only one of QR, A or N may be specified"},
      {"QR zero", with(orbit_without("QR"), {"QR = 0"}), 9, "QR <= 0"},
      {"N negative", with(orbit_without("QR"), {"N = -0.5"}), 10, "N <= 0"},
      {"TP and MA", with(kOrbit, {"MA = 10"}), 11,
       "Only one of TP, MA, TPS or TFP may be specified"},
      {"TPS of date", with(orbit_without("TP"), {"TPS = 100", "SYSIN = 'MDATE'"}), 12,
       "TPS cannot be used with this SYSIN"},
      {"elements and X", with(kOrbit, {"X = 1, 0, 0, 0, 0.017, 0"}), 13,
       "Elements and X both specified"},
      {"nothing", {"EPOCH = 2451600.5"}, 14, "Initial elements not specified"},
      {"incomplete elements", orbit_without("W"), 14, "Initial elements not specified"},
      {"no perihelion time", orbit_without("TP"), 14, "Initial elements not specified"},
      {"bad REFPLN", with(kOrbit, {"REFPLN = 'HORIZON'"}), 15, "Invalid REFPLN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Out o = run(c.lines);
    EXPECT_EQ(o.status, c.status);
    std::string text;
    gtsmsg(o.status, text);
    EXPECT_EQ(text, c.text);
  }
  // An empty string receives the whole text, and codes 0 and 99 both map to "Unknown error".
  std::string text;
  gtsmsg(99, text);
  EXPECT_EQ(text, "Unknown error");
  gtsmsg(0, text);
  EXPECT_EQ(text, "Unknown error");
  // A non-empty string keeps its length: the text is cut to 10 characters here, or padded with
  // blanks to 22 below.
  text = std::string(10, '#');
  gtsmsg(1, text);
  EXPECT_EQ(text, "EPOCH not ") << "cut to the text's length";
  text = std::string(22, '#');
  gtsmsg(1, text);
  EXPECT_EQ(text, "EPOCH not specified   ") << "padded";
}

// Sun-centred J2000 elements in a J2000 run: the state of cetpv with the
// J2000 obliquity, with partials; QR, A, N and TP, MA, TFP, TPS agree.
TEST_F(InitialState, EquivalentOrbitsAndPartials) {
  // Exact equality with cetpv called directly: the run uses the Sun's GM in au^3/day^2 and the
  // J2000 ecliptic, with partials.
  Out ref = run(kOrbit);
  ASSERT_EQ(ref.status, 0);
  EXPECT_TRUE(ref.partials);
  double ce[6];
  getels(ce);
  const double want_el[6] = {0.2, 1.1, -30.0, 80, 150, 12};
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(ce[i], want_el[i]);
  double direct[42];
  ASSERT_EQ(cetpv(want_el, 0.00029591220828559115, std::cos(kObliquityJ2000),
                  std::sin(kObliquityJ2000), true, direct),
            0);
  for (int i = 0; i < 42; ++i) EXPECT_EQ(ref.x[i], direct[i]) << i;

  const double mu = 0.00029591220828559115;
  // a = q / (1 - e) = 1.1 / 0.8 = 1.375 au, and n follows from mu / a^3 in degrees per day.
  const double a = 1.1 / 0.8;
  const double n = std::sqrt(mu / (a * a * a)) * 180.0 / kPi;  // deg/day
  char buf[5][64];
  std::snprintf(buf[0], 64, "A = %.17g", a);
  std::snprintf(buf[1], 64, "N = %.17g", n);
  // Perihelion is 30 days before the epoch, so MA = 30 n degrees and TFP = 30 days in seconds; TPS
  // = (2451570.5 - 2451545.0) * 86400 = 2203200 s after kBase.
  std::snprintf(buf[2], 64, "MA = %.17g", 30.0 * n);
  std::snprintf(buf[3], 64, "TFP = %.17g", 30.0 * 86400.0);
  std::snprintf(buf[4], 64, "TPS = %.17g", (2451600.5 - 30.0 - kBase) * 86400.0);
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"A", with(orbit_without("QR"), {buf[0]})},
      {"N", with(orbit_without("QR"), {buf[1]})},
      {"MA", with(orbit_without("TP"), {buf[2]})},
      {"TFP", with(orbit_without("TP"), {buf[3]})},
      {"TPS", with(orbit_without("TP"), {buf[4]})},
      {"TP as a date", with(orbit_without("TP"), {"TP = 2000-Jan-27"})},
      {"TP as a Julian date", with(orbit_without("TP"), {"TP = 2451570.5"})},
      {"PENAM DE-0405 selects J2000", with(kOrbit, {"PENAM = 'DE-0405'"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Out o = run(c.lines);
    ASSERT_EQ(o.status, 0);
    EXPECT_TRUE(o.partials);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(o.x[i], ref.x[i], 1e-12 * (i < 3 ? 1.0 : 0.02)) << i;
  }
  // Partials only when wanted.
  Out nop = run(kOrbit, true, false);
  EXPECT_FALSE(nop.partials);
}

// Kilometres: converted to au first without MUIN, worked in km and seconds with it.
TEST_F(InitialState, KilometreUnits) {
  Out ref = run(kOrbit);
  char qr[64], n[64], mu[64];
  std::snprintf(qr, 64, "QR = %.17g", 1.1 * kAuKm);
  // Sun's GM converted to km^3/s^2; n then comes out in degrees per second. Only the case with
  // MUIN stays in km and seconds and so loses its partials.
  const double gm_km = 0.00029591220828559115 * kAuKm * kAuKm * kAuKm / (86400.0 * 86400.0);
  std::snprintf(mu, 64, "MUIN = %.17g", gm_km);
  const double a_km = 1.1 / 0.8 * kAuKm;
  std::snprintf(n, 64, "N = %.17g", std::sqrt(gm_km / (a_km * a_km * a_km)) * 180.0 / kPi);
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool partials;
  };
  // UNITIN is accepted in either case ('KM' and 'km').
  const std::vector<Case> cases = {
      {"QR in km", with(orbit_without("QR"), {qr, "UNITIN = 'KM'"}), true},
      {"N per second", with(orbit_without("QR"), {n, "UNITIN = 'km'"}), true},
      {"km and seconds with MUIN", with(orbit_without("QR"), {qr, mu, "UNITIN = 'KM'"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Out o = run(c.lines);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.partials, c.partials);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(o.x[i], ref.x[i], 1e-11 * (i < 3 ? 1.0 : 0.02)) << i;
  }
  // A Cartesian state in km and km/s.
  Out x = run({"EPOCH = 2451600.5", "UNITIN = 'KM'", "X = 149597870.691, 0, 0, 0, 1731.456836701389, 0"});
  ASSERT_EQ(x.status, 0);
  EXPECT_FALSE(x.partials);
  EXPECT_NEAR(x.x[0], 1.0, 1e-15);
  EXPECT_NEAR(x.x[4], 1.0, 1e-15);
}

// Other centres: the body's heliocentric state is added; no partials.
TEST_F(InitialState, CentralBodies) {
  // GMB * EMRAT / (EMRAT + 1), the Earth's share of the barycentre's GM; the Moon's share, GMB /
  // (EMRAT + 1), is used below.
  const double mu_earth = kGmb / (1.0 / kEmrat + 1.0);
  const double el[6] = {0.2, 1e-4, -3.0, 80, 150, 12};
  std::vector<std::string> lines = {"EPOCH = 2451600.5", "EC = 0.2", "QR = 1e-4", "TP = -3",
                                    "OM = 80", "W = 150", "IN = 12"};
  double st[6];
  ASSERT_EQ(cetpv(el, mu_earth, std::cos(kObliquityJ2000), std::sin(kObliquityJ2000), false, st), 0);
  Out e = run(with(lines, {"BODYIN = 'earth'"}));
  ASSERT_EQ(e.status, 0);
  EXPECT_FALSE(e.partials);
  for (int i = 0; i < 6; ++i) {
    // Earth = barycentre - geocentric Moon / (EMRAT + 1), turned from km to au and from km/s to
    // au/day.
    double earth = kEmb[i] - kMoon[i] / (kEmrat + 1.0);
    double want = st[i] + (i < 3 ? earth / kAuKm : earth * 86400.0 / kAuKm);
    EXPECT_NEAR(e.x[i], want, 1e-15) << i;
  }
  const double mu_moon = kGmb / (kEmrat + 1.0);
  ASSERT_EQ(cetpv(el, mu_moon, std::cos(kObliquityJ2000), std::sin(kObliquityJ2000), false, st), 0);
  Out m = run(with(lines, {"BODYIN = 'MOON'"}));
  ASSERT_EQ(m.status, 0);
  for (int i = 0; i < 6; ++i) {
    // The heliocentric Moon is the Earth's state plus the geocentric Moon.
    double moon = kEmb[i] - kMoon[i] / (kEmrat + 1.0) + kMoon[i];
    double want = st[i] + (i < 3 ? moon / kAuKm : moon * 86400.0 / kAuKm);
    EXPECT_NEAR(m.x[i], want, 1e-15) << i;
  }
}

// Other systems: B1950 elements through rottj2; mean of date against liberfa.
TEST_F(InitialState, ReferenceSystems) {
  const double el[6] = {0.2, 1.1, -30.0, 80, 150, 12};
  double st[6];
  ASSERT_EQ(cetpv(el, 0.00029591220828559115, std::cos(kObliquityB1950),
                  std::sin(kObliquityB1950), false, st),
            0);
  double want[6];
  // rottj2 is applied to position and velocity separately; SYSIN 'b1950' and PENAM 'DE118' both
  // have to lead to this B1950 path.
  rottj2(st, want);
  rottj2(st + 3, want + 3);
  for (const char* line : {"SYSIN = 'b1950'", "PENAM = 'DE118'"}) {
    SCOPED_TRACE(line);
    Out b = run(with(kOrbit, {line}));
    ASSERT_EQ(b.status, 0);
    EXPECT_FALSE(b.partials);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(b.x[i], want[i], 1e-15) << i;
  }
  // Equatorial elements: cetpv without the obliquity.
  ASSERT_EQ(cetpv(el, 0.00029591220828559115, 1.0, 0.0, false, st), 0);
  Out q = run(with(kOrbit, {"REFPLN = 'EQUATOR'"}));
  ASSERT_EQ(q.status, 0);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(q.x[i], st[i], 1e-15) << i;

  // Mean ecliptic of date: rotated by the obliquity of date and precessed (liberfa).
  Out md = run(with(kOrbit, {"SYSIN = 'MDATE'"}));
  ASSERT_EQ(md.status, 0);
  EXPECT_FALSE(md.partials);
  double v[3] = {st[0], st[1], st[2]}, r1[3][3], rp[3][3], w[3];
  eraIr(r1);
  eraRx(-eraObl80(2451600.5, 0.0), r1);
  eraRxp(r1, v, w);
  eraPmat76(2451600.5, 0.0, rp);
  eraTrxp(rp, w, v);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(md.x[i], v[i], 2e-15) << i;
  // True of date adds the nutation (liberfa eraNumat with eraNut80).
  Out td = run(with(kOrbit, {"SYSIN = 'TDATE'"}));
  ASSERT_EQ(td.status, 0);
  double dpsi, deps, rn[3][3], tr[3];
  eraNut80(2451600.5, 0.0, &dpsi, &deps);
  double eps = eraObl80(2451600.5, 0.0);
  eraIr(r1);
  eraRx(-(eps + deps), r1);
  eraRxp(r1, st, w);
  eraNumat(eps, dpsi, deps, rn);
  eraTrxp(rn, w, tr);
  eraTrxp(rp, tr, v);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(td.x[i], v[i], 2e-15) << i;
}

}  // namespace
