// Galilean-satellite theory from generated coefficient files: distances and
// periods of the four satellites, velocities against central differences,
// the frame and phase caches, the J2000 rotation, phase codes, the time
// origin, the single-vector series, and every refusal of a damaged file.
#include "galsat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "circular_galsat.hpp"
#include "constants.hpp"
#include "temp_files.hpp"
#include "textfmt.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

using testsupport::run_in_child;
using testsupport::ScopedEnv;
using testsupport::TempDir;

constexpr double kAuKm = 149597870.691;  // km per au
constexpr double kTref = 2450000.5;      // JED, base epoch of the runs

// Real mean distances (km) and mean motions (deg/day) of Io, Europa,
// Ganymede and Callisto.
constexpr double kDistKm[4] = {421800.0, 671100.0, 1070400.0, 1882700.0};
constexpr double kMotionDeg[4] = {203.488955, 101.374724, 50.317609, 21.571071};

// Indices of the 68 constants of list 4 (0-based).
enum : int {
  kA = 0, kVecPhase = 4, kVecFreq = 14, kVecAmp = 24, kLibPhase = 36, kLibFreq = 38, kLibAmp = 40,
  kL0 = 42, kLambda0 = 46, kPhi0 = 47, kAngA = 48, kN = 49, kPsi0 = 53, kPsiDot = 54, kAngB = 55,
  kAngC = 56, kAngD = 57, kEpoch = 58, kR = 59
};

// A coefficient file, written in the file's own layout.
struct GstFile {
  int n1 = 0, n2 = 0;                 // counts written in list 1
  std::array<int, 24> idx{};          // 1-based first and last terms
  std::vector<int> code;              // N1 codes
  std::vector<double> amp, freq;      // N1 each
  std::vector<double> phase;          // N2
  std::array<double, 68> c{};

  std::string text() const {
    std::string t;
    auto ints = [&t](const std::vector<int>& v) { galtest::put_ints(t, v); };
    auto reals = [&t](const std::vector<double>& v) { galtest::put_reals(t, v); };
    ints({n1, n2});
    std::vector<int> l2(idx.begin(), idx.end());
    l2.insert(l2.end(), code.begin(), code.end());
    ints(l2);
    std::vector<double> l3 = amp;
    l3.insert(l3.end(), freq.begin(), freq.end());
    l3.insert(l3.end(), phase.begin(), phase.end());
    reals(l3);
    reals(std::vector<double>(c.begin(), c.end()));
    return t;
  }
};

// Amplitudes of the test theory: radius (fraction of a), longitude and
// latitude (rad).
constexpr double kRadAmp = 0.004, kLonAmp1 = 0.008, kLonAmp2 = 0.002, kLatAmp = 0.0005;

// Four satellites, each with one radius, two longitude and one latitude
// term (16 terms), and two extra phases that codes refer to.
GstFile standard_file() {
  GstFile f;
  for (int j = 0; j < 4; ++j) {
    const double n = kMotionDeg[j] * kDegToRad;
    const int t0 = 4 * j + 1;  // first term of satellite j
    f.idx[j] = t0;             // radius
    f.idx[4 + j] = t0 + 1;     // longitude
    f.idx[8 + j] = t0 + 3;     // latitude
    f.idx[12 + j] = t0;
    f.idx[16 + j] = t0 + 2;
    f.idx[20 + j] = t0 + 3;
    const double amps[4] = {kRadAmp, kLonAmp1, kLonAmp2, kLatAmp};
    const double freqs[4] = {0.99 * n, 0.99 * n, 0.013, n};
    for (int k = 0; k < 4; ++k) {
      f.amp.push_back(amps[k]);
      f.freq.push_back(freqs[k]);
      f.phase.push_back(0.3 + 0.7 * (4 * j + k));
      f.code.push_back(0);
    }
    f.c[kA + j] = kDistKm[j] / kAuKm;
    f.c[kN + j] = n;
    f.c[kL0 + j] = 1.0 + j;
  }
  f.phase.push_back(0.25);  // extra phases 17 and 18
  f.phase.push_back(-1.1);
  // Phase codes: Europa's second longitude term -2 Phi + phase 17,
  // Ganymede's radius term Phi.
  f.code[6] = 17 * 10 + 3;
  f.code[8] = 5;
  f.n1 = static_cast<int>(f.amp.size());
  f.n2 = static_cast<int>(f.phase.size());
  for (int k = 0; k < 10; ++k) {
    f.c[kVecPhase + k] = 0.1 * k;
    f.c[kVecFreq + k] = 0.05 + 0.3 * k;
  }
  for (int k = 0; k < 12; ++k) f.c[kVecAmp + k] = 1e-5 * (k + 1);
  f.c[kLibPhase] = 0.4;
  f.c[kLibPhase + 1] = 1.3;
  f.c[kLibFreq] = kTwoPi / 2071.0;
  f.c[kLibFreq + 1] = kTwoPi / 480.0;
  f.c[kLibAmp] = 0.001;
  f.c[kLibAmp + 1] = 0.0003;
  f.c[kLambda0] = 0.1;
  f.c[kPhi0] = kPi;
  f.c[kAngA] = 0.4;
  f.c[kPsi0] = 0.8;
  f.c[kPsiDot] = -2e-4;
  f.c[kAngB] = 0.05;
  f.c[kAngC] = 0.01;
  f.c[kAngD] = 0.409;
  f.c[kEpoch] = 2443000.5;
  // R: a rotation by 0.02 rad about the axis (1, 2, 2)/3, by columns.
  const double ax[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3}, th = 0.02;
  const double ct = std::cos(th), st = std::sin(th);
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) {
      double v = ax[row] * ax[col] * (1 - ct);
      if (row == col) v += ct;
      const int k = 3 - row - col;  // the third axis, for the off-diagonal terms
      if (row != col) v += ((row + 1) % 3 == col ? -1.0 : 1.0) * ax[k] * st;
      f.c[kR + 3 * col + row] = v;
    }
  return f;
}

class Galsat : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_reset();
    varlist_reset();
    units_registry_reset();
    vldef("GSTFILE:c");  // declared by the ephemeris set-up
  }
  void TearDown() override { gst_reset(); }

  // Writes the file and reads it with gstini.
  void load(const GstFile& f, bool j2000 = false, double tref = kTref) {
    load_text(f.text(), j2000, tref);
  }
  void load_text(const std::string& text, bool j2000 = false, double tref = kTref) {
    const std::string path = dir_.write("gsthry.par", text);
    ScopedEnv env;
    env.set("GSTFILE", path);
    gstini(get_unit(), j2000, tref);
  }
  static void states(double t, double out[4][6]) { ASSERT_EQ(gsthry(t, 1, out), GstStatus::ok); }

  TempDir dir_;
};

double norm3(const double a[3]) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

TEST_F(Galsat, DistancesFollowTheMeanOrbits) {
  load(standard_file());
  double lo[4] = {1e9, 1e9, 1e9, 1e9}, hi[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4000; ++k) {
    double out[4][6];
    states(-3000.0 + 1.37 * k, out);
    for (int j = 0; j < 4; ++j) {
      const double rel = norm3(out[j]) / (kDistKm[j] / kAuKm) - 1.0;
      lo[j] = std::min(lo[j], rel);
      hi[j] = std::max(hi[j], rel);
    }
  }
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(j + 1);
    // The radius term swings the distance by its amplitude; the latitude
    // adds at most (1 + 0.004) * 0.0005^2 / 2.
    EXPECT_GE(lo[j], -kRadAmp - 1e-12);
    EXPECT_LE(hi[j], kRadAmp + 2e-7);
    EXPECT_LT(lo[j], -0.95 * kRadAmp) << "the radius series is felt";
    EXPECT_GT(hi[j], 0.95 * kRadAmp);
  }
}

TEST_F(Galsat, SatellitesRevolveWithTheirMeanMotions) {
  load(standard_file());
  // Angle swept over 60 days in steps short against every period.
  const double h = 0.01, span = 60.0;
  double swept[4] = {0, 0, 0, 0};
  double prev[4][6];
  states(100.0, prev);
  for (int k = 1; k <= static_cast<int>(span / h); ++k) {
    double out[4][6];
    states(100.0 + k * h, out);
    for (int j = 0; j < 4; ++j) {
      const double c = (prev[j][0] * out[j][0] + prev[j][1] * out[j][1] + prev[j][2] * out[j][2]) /
                       (norm3(prev[j]) * norm3(out[j]));
      swept[j] += std::acos(std::min(1.0, c));
      std::copy(out[j], out[j] + 6, prev[j]);
    }
  }
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(j + 1);
    const double n = kMotionDeg[j] * kDegToRad;
    // The longitude terms move the satellite by at most 0.01 rad either way.
    EXPECT_NEAR(swept[j] / span, n, 0.02 / span + 1e-9) << "mean angular rate, rad/day";
    // One period later the satellite is back within the same perturbation.
    double start[4][6], later[4][6];
    states(500.0, start);
    states(500.0 + kTwoPi / n, later);
    const double d[3] = {later[j][0] - start[j][0], later[j][1] - start[j][1], later[j][2] - start[j][2]};
    EXPECT_LT(norm3(d) / norm3(start[j]), 0.03) << "return after one period";
  }
}

TEST_F(Galsat, VelocitiesAgainstCentralDifferences) {
  for (bool j2000 : {false, true}) {
    SCOPED_TRACE(j2000 ? "J2000" : "B1950");
    gst_reset();
    load(standard_file(), j2000);
    for (double t : {-2500.3, 0.0, 17.25, 3650.9}) {
      SCOPED_TRACE(t);
      // Steps longer than the rotation cache's 0.0001 day, all within one
      // phase refresh; Richardson's combination of steps h and 2h. The
      // arguments n tau reach 4e4 rad, whose rounding (5e-12 rad) limits the
      // differences to about 1e-11 au/day.
      double mid[4][6];
      states(t, mid);
      const double h = 1e-3;
      double p1[4][6], m1[4][6], p2[4][6], m2[4][6];
      ASSERT_EQ(gsthry(t + h, 0, p1), GstStatus::ok);
      ASSERT_EQ(gsthry(t - h, 0, m1), GstStatus::ok);
      ASSERT_EQ(gsthry(t + 2 * h, 0, p2), GstStatus::ok);
      ASSERT_EQ(gsthry(t - 2 * h, 0, m2), GstStatus::ok);
      states(t, mid);
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 3; ++i) {
          const double d1 = (p1[j][i] - m1[j][i]) / (2 * h), d2 = (p2[j][i] - m2[j][i]) / (4 * h);
          EXPECT_NEAR(mid[j][3 + i], (4 * d1 - d2) / 3, 1e-10)
              << "satellite " << j + 1 << " component " << i << ", au/day";
        }
    }
  }
}

TEST_F(Galsat, CachesOfRotationAndPhases) {
  load(standard_file());
  double out[4][6], again[4][6];
  states(10.0, out);
  const GstState& s = gst_state();
  const double rot = s.rotation_time, ph = s.phase_time;
  states(10.00005, again);
  EXPECT_EQ(s.rotation_time, rot) << "rotation reused 0.00005 day later";
  states(10.0002, again);
  EXPECT_NE(s.rotation_time, rot) << "rotation recomputed 0.0002 day later";
  states(10.0 + 49.0, again);
  EXPECT_EQ(s.phase_time, ph) << "phases reused 49 days later";
  states(10.0 + 51.0, again);
  EXPECT_NE(s.phase_time, ph) << "phases recomputed 51 days later";
  // Coming back to the first time gives the first result exactly.
  gst_reset();
  load(standard_file());
  states(10.0, again);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[j][i], again[j][i]);
}

TEST_F(Galsat, J2000RunAppliesTheFileRotation) {
  const GstFile f = standard_file();
  double b[4][6], jj[4][6], bar_b[6], bar_j[6];
  load(f, false);
  states(321.5, b);
  ASSERT_EQ(gstbar(321.5, 1, bar_b), GstStatus::ok);
  gst_reset();
  load(f, true);
  states(321.5, jj);
  ASSERT_EQ(gstbar(321.5, 1, bar_j), GstStatus::ok);
  auto rotate = [&f](const double* x, int i) {
    return f.c[kR + i] * x[0] + f.c[kR + 3 + i] * x[1] + f.c[kR + 6 + i] * x[2];
  };
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(jj[j][i], rotate(b[j], i), 1e-17) << "position, au";
      EXPECT_NEAR(jj[j][3 + i], rotate(b[j] + 3, i), 1e-16) << "velocity, au/day";
    }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(bar_j[i], rotate(bar_b, i), 1e-19);
  // A B1950 run differs from the J2000 one: R is not applied there.
  EXPECT_GT(std::abs(jj[0][0] - b[0][0]), 1e-6 * norm3(b[0]));
}

// Positions of the theory computed here, term by term, from the definition:
// the orbital-frame position a (1 + rho) (cos lambda, sin lambda, beta) turned
// into the ephemeris frame by M Rz(psi) Rx(C), with M := R M in a J2000 run.
// Only phases read from the file (every code 0).
void reference_positions(const GstFile& f, bool j2000, double tref, double t, double out[4][3]) {
  const auto& c = f.c;
  const double tau = t - (c[kEpoch] - tref);
  const double ca = std::cos(c[kAngA]), sa = std::sin(c[kAngA]);
  const double cb = std::cos(c[kAngB]), sb = std::sin(c[kAngB]);
  const double cd = std::cos(c[kAngD]), sd = std::sin(c[kAngD]);
  double m[3][3] = {{ca, -sa * cb, sa * sb},
                    {cd * sa, cd * ca * cb - sd * sb, -sd * cb - cd * ca * sb},
                    {sd * sa, cd * sb + sd * ca * cb, cd * cb - sd * ca * sb}};
  if (j2000) {
    double rm[3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) rm[i][k] += c[kR + 3 * l + i] * m[l][k];  // R by columns
    std::copy(&rm[0][0], &rm[0][0] + 9, &m[0][0]);
  }
  const double psi = c[kPsi0] + c[kPsiDot] * tau;
  const double cp = std::cos(psi), sp = std::sin(psi);
  const double cc = std::cos(c[kAngC]), sc = std::sin(c[kAngC]);
  const double rz[3][3] = {{cp, -sp, 0}, {sp, cp, 0}, {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, cc, -sc}, {0, sc, cc}};
  double mz[3][3] = {}, tm[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l) mz[i][k] += m[i][l] * rz[l][k];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l) tm[i][k] += mz[i][l] * rx[l][k];
  auto term = [&](int i) { return std::make_pair(f.amp[std::size_t(i - 1)], f.freq[std::size_t(i - 1)]); };
  for (int j = 0; j < 4; ++j) {
    double rho = 0, dl = 0, beta = 0;
    for (int i = f.idx[j]; i <= f.idx[12 + j]; ++i) {
      const auto [a, w] = term(i);
      rho += a * std::cos(w * tau + f.phase[std::size_t(i - 1)]);
    }
    for (int i = f.idx[4 + j]; i <= f.idx[16 + j]; ++i) {
      const auto [a, w] = term(i);
      dl += a * std::sin(w * tau + f.phase[std::size_t(i - 1)]);
    }
    const double n = c[kN + j];
    const double tau2 = tau + dl / n;
    for (int i = f.idx[8 + j]; i <= f.idx[20 + j]; ++i) {
      const auto [a, w] = term(i);
      beta += a * std::sin(w * tau2 + f.phase[std::size_t(i - 1)]);
    }
    const double lambda = std::fmod((n - c[kPsiDot]) * tau + (c[kL0 + j] - c[kLambda0]), kTwoPi) + dl;
    const double r = c[kA + j] * (1 + rho);
    const double p[3] = {r * std::cos(lambda), r * std::sin(lambda), r * beta};
    for (int i = 0; i < 3; ++i) out[j][i] = tm[i][0] * p[0] + tm[i][1] * p[1] + tm[i][2] * p[2];
  }
}

TEST_F(Galsat, PositionsFollowTheOrbitPlaneOrientation) {
  GstFile f = standard_file();
  std::fill(f.code.begin(), f.code.end(), 0);
  // Latitudes large enough that the third column of the rotation shows.
  for (int j = 0; j < 4; ++j) f.amp[std::size_t(4 * j + 3)] = 0.05;
  for (bool j2000 : {false, true}) {
    SCOPED_TRACE(j2000 ? "J2000" : "B1950");
    gst_reset();
    load(f, j2000);
    for (double t : {-2500.3, 0.0, 17.25, 3650.9}) {
      SCOPED_TRACE(t);
      double got[4][6], want[4][3];
      states(t, got);
      reference_positions(f, j2000, kTref, t, want);
      // Arguments n tau of up to 4e4 rad round to about 5e-12 rad.
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(got[j][i], want[j][i], 1e-13) << "satellite " << j + 1 << " component " << i << ", au";
    }
  }
}

TEST_F(Galsat, TimesCountFromTheGivenEpoch) {
  const GstFile f = standard_file();
  double a[4][6], b[4][6];
  load(f, false, kTref);
  states(250.0, a);
  gst_reset();
  load(f, false, kTref + 100.0);
  states(150.0, b);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[j][i], b[j][i], 1e-15 * (1 + std::abs(a[j][i])));
}

TEST_F(Galsat, PhaseCodesDeriveFromTheLibrationAngle) {
  // The same theory written with explicit phases (code 0) must give the
  // same states as the coded one, at a time where the coded phases are
  // refreshed: base(c) for c < 10, base(c mod 10) + phase(c div 10) else.
  GstFile coded = standard_file();
  const double t = 40.0;
  const double tau = t - (coded.c[kEpoch] - kTref);
  double phi = coded.c[kPhi0];
  for (int k = 0; k < 2; ++k)
    phi += coded.c[kLibAmp + k] * std::sin(coded.c[kLibFreq + k] * tau + coded.c[kLibPhase + k]);
  GstFile plain = coded;
  plain.code[6] = 0;
  plain.phase[6] = -2 * phi + coded.phase[16];
  plain.code[8] = 0;
  plain.phase[8] = phi;
  double a[4][6], b[4][6];
  load(coded);
  states(t, a);
  gst_reset();
  load(plain);
  states(t, b);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[j][i], b[j][i], 1e-17) << j << " " << i;
  // And the codes matter: a theory without them differs.
  GstFile none = coded;
  none.code[6] = 0;
  gst_reset();
  load(none);
  states(t, b);
  EXPECT_GT(std::abs(a[1][0] - b[1][0]), 1e-8);
}

TEST_F(Galsat, SingleVectorSeries) {
  // Frame rotation the identity: M, C and psi all zero.
  GstFile f = standard_file();
  f.c[kAngA] = f.c[kAngB] = f.c[kAngC] = f.c[kAngD] = f.c[kPsi0] = f.c[kPsiDot] = 0;
  for (int k = 0; k < 12; ++k) f.c[kVecAmp + k] = 0;
  f.c[kVecAmp + 0] = 3e-4;   // x, y: a circle of this radius
  f.c[kVecAmp + 10] = 2e-5;  // z, on the argument of term 3
  load(f);
  const double tau0 = -(f.c[kEpoch] - kTref);
  for (double t : {0.0, 12.5, 400.0}) {
    SCOPED_TRACE(t);
    double out[6];
    ASSERT_EQ(gstbar(t, 1, out), GstStatus::ok);
    const double tau = t + tau0;
    EXPECT_NEAR(std::hypot(out[0], out[1]), 3e-4, 1e-18);
    EXPECT_NEAR(out[2], 2e-5 * std::sin(f.c[kVecFreq + 2] * tau + f.c[kVecPhase + 2]), 1e-18);
  }
  // With every term and a moving frame, the rate against central differences.
  gst_reset();
  load(standard_file(), true);
  for (double t : {-100.0, 77.7}) {
    double mid[6], p1[6], m1[6], p2[6], m2[6];
    const double h = 1e-3;
    ASSERT_EQ(gstbar(t + h, 0, p1), GstStatus::ok);
    ASSERT_EQ(gstbar(t - h, 0, m1), GstStatus::ok);
    ASSERT_EQ(gstbar(t + 2 * h, 0, p2), GstStatus::ok);
    ASSERT_EQ(gstbar(t - 2 * h, 0, m2), GstStatus::ok);
    ASSERT_EQ(gstbar(t, 1, mid), GstStatus::ok);
    for (int i = 0; i < 3; ++i) {
      const double d1 = (p1[i] - m1[i]) / (2 * h), d2 = (p2[i] - m2[i]) / (4 * h);
      EXPECT_NEAR(mid[3 + i], (4 * d1 - d2) / 3, 1e-12) << "rate, au/day";
    }
  }
}

TEST_F(Galsat, LargestTablesAreAccepted) {
  // N1 = 425 and N2 = 453: extra terms of zero amplitude and extra phases.
  GstFile f = standard_file();
  double ref[4][6];
  load(f);
  states(5.0, ref);
  while (static_cast<int>(f.amp.size()) < kGstMaxTerms) {
    f.amp.push_back(0.0);
    f.freq.push_back(0.0);
    f.code.push_back(0);
  }
  // The phases 17 and 18 that codes name stay where they are.
  while (static_cast<int>(f.phase.size()) < kGstMaxPhases) f.phase.push_back(0.5);
  f.n1 = kGstMaxTerms;
  f.n2 = kGstMaxPhases;
  gst_reset();
  load(f);
  double out[4][6];
  states(5.0, out);
  EXPECT_EQ(gst_state().n1, kGstMaxTerms);
  EXPECT_EQ(gst_state().n2, kGstMaxPhases);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[j][i], ref[j][i]);
}

TEST_F(Galsat, EvaluationBeforeInitialisationIsRefused) {
  double out[4][6] = {{7}}, bar[6] = {7};
  EXPECT_EQ(gsthry(0.0, 1, out), GstStatus::not_initialised);
  EXPECT_EQ(gstbar(0.0, 1, bar), GstStatus::not_initialised);
  EXPECT_EQ(out[0][0], 7);
  EXPECT_EQ(bar[0], 7);
}

TEST_F(Galsat, DamagedFilesEndTheRun) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // after "Galilean-satellite file <path>: ", or whole when starting with "="
  };
  auto with = [](auto change) {
    GstFile f = standard_file();
    change(f);
    return f.text();
  };
  std::vector<Case> cases = {
      {"N1 one too many", with([](GstFile& f) { f.n1 = 426; }), "=GSTHRY arrays too small"},
      {"N2 one too many", with([](GstFile& f) { f.n2 = 454; }), "=GSTHRY arrays too small"},
      {"negative N1", with([](GstFile& f) { f.n1 = -1; }), "negative count: -1 terms, 18 phases"},
      {"series beyond N1", with([](GstFile& f) { f.idx[13] = 17; }),
       "radius series of satellite 2 spans terms 5 to 17, outside 1 to 16 terms and 18 phases"},
      {"series from term 0", with([](GstFile& f) { f.idx[4] = 0; }),
       "longitude series of satellite 1 spans terms 0 to 3, outside 1 to 16 terms and 18 phases"},
      {"terms without phases",
       with([](GstFile& f) {
         f.n2 = 12;
         f.phase.resize(12);
         f.code[6] = 0;
       }),
       "radius series of satellite 4 spans terms 13 to 13, outside 1 to 16 terms and 12 phases"},
      {"code ending in 0", with([](GstFile& f) { f.code[2] = 20; }),
       "term 3 has phase code 20, whose last digit is not 1 to 7"},
      {"code ending in 8", with([](GstFile& f) { f.code[2] = 8; }),
       "term 3 has phase code 8, whose last digit is not 1 to 7"},
      {"code ending in 9", with([](GstFile& f) { f.code[15] = 129; }),
       "term 16 has phase code 129, whose last digit is not 1 to 7"},
      {"negative code", with([](GstFile& f) { f.code[0] = -5; }),
       "term 1 has phase code -5, which is negative"},
      {"code naming a phase beyond N2", with([](GstFile& f) { f.code[0] = 191; }),
       "term 1 has phase code 191, naming phase 19 beyond the 18 phases"},
      {"zero mean motion", with([](GstFile& f) { f.c[kN + 2] = 0; }),
       "mean motion of satellite 3 is zero"},
  };
  // Text damage: a letter in a real field, a cut file, a bad integer.
  std::string text = standard_file().text();
  std::string bad_real = text;
  const std::size_t l3 = [&] {  // first line of list 3: line 6 (list 2 takes 40 values)
    std::size_t p = 0;
    for (int k = 0; k < 5; ++k) p = text.find('\n', p) + 1;
    return p;
  }();
  bad_real[l3 + 30] = 'x';
  cases.push_back({"letter in a real field", bad_real, "line 6 columns 25-48: \"" +
                   bad_real.substr(l3 + 24, 24) + "\" is not a number"});
  std::string bad_int = text;
  bad_int[3] = 'Q';
  cases.push_back({"letter in N1", bad_int, "line 1 columns 1-6: \"" + bad_int.substr(0, 6) +
                   "\" is not an integer"});
  const std::size_t cut = text.find('\n', l3) + 1;
  cases.push_back({"file ends in list 3", text.substr(0, cut), "the file ends inside list 3 (after line 6)"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.write("gsthry.par", c.text);
    const auto r = run_in_child([&] {
      ScopedEnv env;
      env.set("GSTFILE", path);
      gstini(get_unit(), false, kTref);
    });
    const std::string msg = c.message[0] == '=' ? c.message.substr(1)
                                                : "Galilean-satellite file " + path + ": " + c.message;
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, " " + msg + "\n *** ABORT ***  Called by: GSTINI\n");
  }

  // A missing file ends the run in the name check.
  const std::string missing = dir_.path() + "/none.par";
  const auto r = run_in_child([&] {
    ScopedEnv env;
    env.set("GSTFILE", missing);
    gstini(get_unit(), false, kTref);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, " GST file \"" + missing + "\" does not exist\n *** ABORT ***  Called by: OPNGST\n");
}

TEST_F(Galsat, DefaultNameInTheDataDirectory) {
  const std::string path = dir_.write("gsthry.par", standard_file().text());
  ScopedEnv env;
  env.set("GSTFILE", std::nullopt).set("QIRD_DATA", dir_.path());
  gstini(get_unit(), false, kTref);
  EXPECT_EQ(gst_state().file, path);
  EXPECT_FALSE(unit_connected(50)) << "the file is closed after reading";
}

}  // namespace
