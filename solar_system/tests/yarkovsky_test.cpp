// Yarkovsky acceleration: a table file made here, read and interpolated
// (values, partials against finite differences, density scaling); the
// linear model and the Bessel functions against scipy; every status of the
// file reader; tags; partial copies.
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
#include "constants_mod.hpp"
#include "dilup.hpp"
#include "errmsg.hpp"
#include "filenames.hpp"
#include "fit_params.hpp"
#include "force_model_settings.hpp"
#include "mess.hpp"
#include "temp_files.hpp"
#include "units.hpp"
#include "varlist.hpp"
#include "yarkovsky.hpp"

using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// Fixture shared by every test below. SetUp clears the state of each module involved, so no table,
// tag, message or force setting carries over from an earlier test.
class Yarko : public ::testing::Test {
 protected:
  void SetUp() override {
    varlist_reset();
    // Declares YRKFILE and YRK_TAG in the freshly reset variable list, so yarko_ini can look both
    // names up.
    vldef("YRKFILE:c YRK_TAG:c");
    filenames_reset();
    errmsg_reset();
    mess_reset();
    dilup_reset();
    yarko_reset();
    constants_mod_reset();
    // Stores cos and sin of the J2000 obliquity in the constants module. mat_axes and the
    // linear-model reference use the same angle, so the library and the expected values share one
    // ecliptic-to-equatorial tilt.
    constants_mod().cos_obliquity = std::cos(kObliquityJ2000);
    constants_mod().sin_obliquity = std::sin(kObliquityJ2000);
  }
  // Resets the constants module again, so the obliquity set in SetUp does not reach test suites
  // that run later.
  void TearDown() override { constants_mod_reset(); }

  // Writes the file, points YRKFILE at it and runs yarko_ini; returns the
  // status and keeps standard output in `out`.
  int ini(const std::string& text) {
    // Writes the file as test.yrk inside the fixture's directory.
    // ImpossibleValuesAreRefusedWithTheirLine builds the expected "YRK file <path>" line from this
    // fixed name.
    const std::string path = dir.write("test.yrk", text);
    ScopedEnv env;
    env.set("YRKFILE", path);
    // Starts at -99, which no case expects, so a status that yarko_ini never writes fails the
    // comparison.
    int status = -99;
    ::testing::internal::CaptureStdout();
    // yarko_ini prints its report and the tag-change warning to standard output. Capturing it
    // around the call lets TagFromTheFile and LinearModelReport compare that text through `out`.
    yarko_ini(status);
    out = ::testing::internal::GetCapturedStdout();
    return status;
  }

  // A temporary directory for each test instance; every file written by ini lives here.
  TempDir dir;
  std::string out;
};

// Orbit of the table file, degrees; its equatorial axes built with matrices.
constexpr double kNode = 35.0, kPeri = 120.0, kIncl = 12.5;

// Fills p, q and k with the orbital P, Q and K axes in equatorial coordinates. They are the
// columns of Rx(obliquity)·Rz(node)·Rx(incl)·Rz(peri), built by plain matrix products as an
// independent check on the library's own rotation.
void mat_axes(double p[3], double q[3], double k[3]) {
  const double d = kDegToRad;
  auto rz = [](double a, double m[3][3]) {
    const double c = std::cos(a), s = std::sin(a);
    const double r[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
  };
  auto rx = [](double a, double m[3][3]) {
    const double c = std::cos(a), s = std::sin(a);
    const double r[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
  };
  // Accumulates the product in t before copying it to c, so c may be the same array as a, as in
  // mul(m, t, m). Writing into c directly would overwrite rows of a that are still needed.
  auto mul = [](const double a[3][3], const double b[3][3], double c[3][3]) {
    double t[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) c[i][j] = t[i][j];
  };
  double m[3][3], t[3][3];
  // Each later mul multiplies on the right, so the product reads obliquity, then node, incl and
  // peri, with angles in radians through d.
  rx(kObliquityJ2000, m);
  rz(kNode * d, t);
  mul(m, t, m);
  rx(kIncl * d, t);
  mul(m, t, m);
  rz(kPeri * d, t);
  mul(m, t, m);
  // Column 0 of the product is P, column 1 is Q and column 2 is K.
  for (int i = 0; i < 3; ++i) {
    p[i] = m[i][0];
    q[i] = m[i][1];
    k[i] = m[i][2];
  }
}

// Orbital-frame acceleration of the table, m/s^2: cubic in the anomaly
// (degrees / 360) and quadratic in log2 of the conductivity, so that
// interpolation of degrees 3 and 2 reproduces it.
double table_acc(int c, double anom_deg, double log2k) {
  // u runs from 0 to 1 as the anomaly goes from 0 to 360 degrees, which keeps the polynomial near
  // 1 over the whole table.
  const double u = anom_deg / 360.0;
  const double base[3] = {2.0e-12, -1.5e-12, 0.4e-12};
  // Cubic in u, with a linear coefficient that differs per component c. For example, c = 1 and u =
  // 0.5 give 1 + 0.4·0.5 − 0.5·0.25 + 0.2·0.125 = 1.1.
  const double poly = 1 + (0.3 + c * 0.1) * u - 0.5 * u * u + 0.2 * u * u * u;
  // Quadratic in log2 of the conductivity. At log2k = −6 this gives 1 − 0.3 + 0.072 = 0.772, so
  // component 1 at u = 0.5 is −1.5e-12·1.1·0.772 ≈ −1.274e-12.
  const double kf = 1 + 0.05 * log2k + 0.002 * log2k * log2k;
  return base[c] * poly * kf;
}

// The three conductivity nodes of the table, in log2, strictly increasing and unevenly spaced. The
// grid-order tests rely on the reader demanding this order.
const double kLog2K[3] = {-10.0, -6.0, -1.0};

// Builds a table file. header_extra is inserted just before END_HEADER. rows_written may differ
// from the N_ANOM value rows_declared, which is how the long-table and short-table statuses are
// triggered. An empty version drops the YRK_VER line.
std::string table_file(const std::string& header_extra, int rows_written, int rows_declared,
                       const std::string& version = "1.0") {
  std::ostringstream f;
  // Seventeen significant digits make each written double read back exactly, so the 1e-12 relative
  // comparisons test interpolation and not rounding in the file.
  f.precision(17);
  f << "! tabulated Yarkovsky test file\n";
  if (!version.empty()) f << "YRK_VER = " << version << "\n";
  f << "YRK_TAG = test asteroid\n"
    << "FRAME = PQK\n"
    << "OM_W_IN = " << kNode << " " << kPeri << " " << kIncl << "\n"
    << "A_E = 1.5 0.2\n"
    << "N_ANOM = " << rows_declared << "\n"
    << "N_K = 3\n"
    << " K = " << kLog2K[0] << " " << kLog2K[1] << " " << kLog2K[2] << "\n"
    << "N_DEG = 3 2\n"
    << header_extra << "END_HEADER\n"
    << "! anomaly, then x y z for each conductivity\n";
  // Rows lie at anomalies 0, 30, …, 30·(rows−1) degrees. Thirteen rows close the circle at 360,
  // the 2π that the first test finds in grid[12].
  for (int i = 0; i < rows_written; ++i) {
    const double anom = 30.0 * i;
    f << anom;
    for (double lk : kLog2K) {
      for (int c = 0; c < 3; ++c) f << " " << table_acc(c, anom, lk);
    }
    f << "\n";
    if (i == 4) f << "\n! a comment between rows\n";
  }
  return f.str();
}

// Expected equatorial acceleration, au/day^2, at anomaly phi (rad) and LGK.
void expected(double phi, double lgk, double a[3]) {
  double p[3], q[3], k[3];
  mat_axes(p, q, k);
  // Turns the table's m/s^2 into au/day^2 using the factor 0.001 as written, 86400 squared and the
  // constants module's au.
  const double conv = 0.001 * 86400.0 * 86400.0 / constants_mod().au;
  // Dividing LGK by the same constant the first test multiplies log2 grid values by brings LGK
  // back to the log2 scale that table_acc takes.
  const double anom = phi * kRadToDeg, l2 = lgk / 0.3010299956639812;
  const double o[3] = {table_acc(0, anom, l2), table_acc(1, anom, l2), table_acc(2, anom, l2)};
  // Each equatorial component is P·x + Q·y + K·z of the orbital-frame vector, then scaled to
  // au/day^2.
  for (int i = 0; i < 3; ++i) a[i] = (p[i] * o[0] + q[i] * o[1] + k[i] * o[2]) * conv;
}

// A position at anomaly phi, off the orbit plane a little.
void position(double phi, double r[3]) {
  double p[3], q[3], k[3];
  mat_axes(p, q, k);
  // The point lies at radius 1.3 at angle phi in the orbit plane and is lifted 0.07 along K.
  // expected() ignores both numbers, so the tests require the tabulated acceleration to depend
  // only on phi and LGK.
  for (int i = 0; i < 3; ++i) r[i] = 1.3 * (std::cos(phi) * p[i] + std::sin(phi) * q[i]) + 0.07 * k[i];
}

}  // namespace

// Reads a full 13-row table, checks the stored grid, tag and reference density, then compares
// acceleration and partials at 15 points. All LGK values lie inside the grid, which spans from −10
// to −1 times the constant in LGK.
TEST_F(Yarko, TabulatedModelIsReadAndInterpolated) {
  ASSERT_EQ(ini(table_file("", 13, 13)), 0) << yarko_message();
  const YarkoState& s = yarko_state();
  EXPECT_TRUE(s.tabulated);
  EXPECT_EQ(s.rho_ref, 2500.0);
  EXPECT_EQ(s.n_anom, 13);
  // The anomaly nodes take grid[0..12]; the conductivity nodes follow at index n_anom, stored
  // after multiplication by the constant. For example, −10 becomes about −3.0103.
  EXPECT_NEAR(s.grid[13], -10 * 0.3010299956639812, 1e-15) << "log10 conductivity";
  EXPECT_NEAR(s.grid[12], 2 * kPi, 1e-15) << "anomaly, rad";
  EXPECT_EQ(s.yrk_tag.substr(0, 14), "test asteroid ");
  // The tag is padded with blanks to 128 characters, the length every tag comparison in this file
  // assumes.
  EXPECT_EQ(s.yrk_tag.size(), 128u);
  const double v[3] = {0.0, 0.01, 0.0};
  for (double phi : {0.2, 1.0, 2.9, 4.4, 6.1}) {
    for (double lgk : {-2.9, -2.0, -0.5}) {
      SCOPED_TRACE(::testing::Message() << "phi " << phi << " lgk " << lgk);
      double r[3], a[3], want[3];
      position(phi, r);
      expected(phi, lgk, want);
      int st = -1;
      // After r, v, LGK and density, the three flags ask for the position, LGK and density
      // partials in that order. PartialsOnlyWhenRequested depends on this order. The result goes
      // to a and the status to st.
      yarko_accel(r, v, lgk, 2500.0, true, true, true, a, st);
      ASSERT_EQ(st, 0) << yarko_message();
      // A tolerance of 1e-12 relative, plus 1e-30 so a component of exactly zero can still pass.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], want[c], 1e-12 * std::abs(want[c]) + 1e-30) << c;
      double pr[3][3], pl[3], pp[3];
      int pst = -1;
      // yarko_part hands back the partials kept from the last yarko_accel call that asked for
      // them. They are read here, before the difference calls below replace the kept state.
      yarko_part(pr, pl, pp, &pst);
      EXPECT_EQ(pst, 0);
      // LGK and position partials against central differences.
      const double h = 1e-4;
      double ap[3], am[3];
      // These calls ask for no partials; pl, pr and pp were already copied out above.
      yarko_accel(r, v, lgk + h, 2500.0, false, false, false, ap, st);
      yarko_accel(r, v, lgk - h, 2500.0, false, false, false, am, st);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(pl[c], (ap[c] - am[c]) / (2 * h), 1e-8 * std::abs(pl[c]) + 1e-22) << c;
      for (int j = 0; j < 3; ++j) {
        double rp[3] = {r[0], r[1], r[2]}, rm[3] = {r[0], r[1], r[2]};
        // The position step is 1e-5 in each axis. The tolerance is scaled by |a[c]| rather than by
        // the partial, because some position partials are near zero.
        const double hr = 1e-5;
        rp[j] += hr;
        rm[j] -= hr;
        yarko_accel(rp, v, lgk, 2500.0, false, false, false, ap, st);
        yarko_accel(rm, v, lgk, 2500.0, false, false, false, am, st);
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(pr[c][j], (ap[c] - am[c]) / (2 * hr), 1e-7 * std::abs(a[c]) + 1e-24) << c << "," << j;
        }
      }
      // The acceleration varies as 1/RHO, so d a/d RHO is −a/RHO exactly. This is why
      // EXPECT_DOUBLE_EQ is used here.
      for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(pp[c], -a[c] / 2500.0);
    }
  }
}

// The acceleration scales as rho_ref/RHO. rho_ref is 2500 with no density lines, 3000 from an RHO
// line, and comes from RHO_B when RHO_B follows RHO, giving 1000/2000 = 0.5 in the last case. In
// every case the table's own values are the acceleration at rho_ref.
TEST_F(Yarko, DensityScalesAccelerationAndPartials) {
  struct Case {
    const char* name;
    std::string header;
    double rho;
    double factor;  // acceleration relative to the table's
  };
  const Case cases[] = {
      {"no density lines, RHO 2500", "", 2500.0, 1.0},
      {"no density lines, RHO 5000", "", 5000.0, 0.5},
      {"RHO line 3000, RHO 1500", "RHO = 3000\n", 1500.0, 2.0},
      {"RHO_B line last", "RHO = 3000\nRHO_B = 1000 ! bulk\n", 2000.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the model left by the previous case before the next file is read.
    yarko_reset();
    ASSERT_EQ(ini(table_file(c.header, 13, 13)), 0) << yarko_message();
    double r[3], v[3] = {0, 0.01, 0}, a[3], a0[3], want[3];
    position(2.0, r);
    expected(2.0, -1.7, want);
    int st = -1;
    yarko_accel(r, v, -1.7, c.rho, true, true, true, a, st);
    ASSERT_EQ(st, 0);
    double pr[3][3], pl[3], pp[3];
    // A null status pointer is accepted; the status is not needed here.
    yarko_part(pr, pl, pp, nullptr);
    // The same at the reference density, for the partials.
    double pr0[3][3], pl0[3];
    // The same point at the file's reference density gives the unscaled partials. The position and
    // LGK partials must scale by the same factor as the acceleration.
    yarko_accel(r, v, -1.7, yarko_state().rho_ref, true, true, false, a0, st);
    yarko_part(pr0, pl0, nullptr, nullptr);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(a[k], c.factor * want[k], 1e-12 * std::abs(want[k]));
      EXPECT_NEAR(pl[k], c.factor * pl0[k], 1e-14 * std::abs(pl0[k]));
      // Only column 1 of the position partials is compared, as a sample of the scaling.
      EXPECT_NEAR(pr[k][1], c.factor * pr0[k][1], 1e-14 * std::abs(pr0[k][1]));
      EXPECT_DOUBLE_EQ(pp[k], -a[k] / c.rho) << "d a / d RHO = -a / RHO";
    }
  }
}

// Runs each malformed file and checks several things. The status and message must match, and the
// message must begin with " yarko_ini ( status ): ". The unit must be closed and the model must
// not be ready. yarko_accel must then refuse with status 1.
TEST_F(Yarko, FileStatusesAndTheFileIsClosed) {
  struct Case {
    const char* name;
    std::string text;
    int status;
    std::string message;
  };
  // A linear-model header whose eccentricity of 0.0 yarko_lin_ini refuses. The last case instead
  // fails on a semimajor axis of 0.
  const std::string lin_header = "A_E = 1.5 0.0\nOM_W_IN = 10 20 5\nPOLE = 0 90\n";
  // kYarkoKAlloc is reached both by a negative N_K and by an N_K too large for a record, as the
  // next test shows.
  const Case cases[] = {
      {"end of file in the header", "YRK_VER = 1\nN_ANOM = 2\n", kYarkoHeaderEof, "EOF in YRK header."},
      {"bad number in the header", "YRK_VER = 1\nN_ANOM = two\nEND_HEADER\n", kYarkoHeaderRead,
       "I/O error reading yrk header; iostat=1"},
      {"K before N_K", "YRK_VER = 1\n K = 1 2\nN_K = 2\nEND_HEADER\n", kYarkoKBeforeNk,
       "K cannot appear before N_K in YRK file."},
      {"negative N_K", "YRK_VER = 1\nN_K = -2\nEND_HEADER\n", kYarkoKAlloc, "Error allocating k: stat="},
      {"frame", "YRK_VER = 1\nFRAME =   XYZ\nEND_HEADER\n", kYarkoBadFrame, "Unknown input reference frame: FRAME=XYZ"},
      {"one row too many", table_file("", 13, 12), kYarkoTableLong, "YRK table longer than N_ANOM."},
      {"one row too few", table_file("", 12, 13), kYarkoTableShort, "YRK table shorter than N_ANOM: 12 rows of 13."},
      {"bad row", table_file("", 13, 13) + "", 0, ""},  // replaced below
      {"empty table sizes", "YRK_VER = 1\nN_ANOM = 0\nN_K = 0\nEND_HEADER\n", kYarkoTableSize,
       "YRK table needs N_ANOM >= 1 and N_K >= 1"},
      {"linear model with e = 0", lin_header + "END_HEADER\n", kYarkoLinIni,
       "Error in call to yarko_lin_ini: yarko_lin_ini ( 3 ): Eccentricity must lie in (0, 1)"},
      {"linear model with a = 0", "A_E = 0 0.3\nEND_HEADER\n", kYarkoLinIni,
       "Error in call to yarko_lin_ini: yarko_lin_ini ( 4 ): Semimajor axis must be positive"},
  };
  // Each case is a copy, so the bad-row case can be rewritten here without changing the const
  // array.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "bad row") {
      c.text = table_file("", 13, 13);
      const size_t pos = c.text.find("\n60 ");
      // pos + 1 skips the newline, and the two characters "60" that open the anomaly 60 row become
      // "6x". The internal read of that row then fails.
      c.text.replace(pos + 1, 2, "6x");
      c.status = kYarkoRowRead;
      c.message = "I/O error on internal read of yrk accels; iostat=1";
    }
    yarko_reset();
    // Takes the unit number get_unit gives before the call. After ini returns, that unit must not
    // be connected, whichever status was returned.
    const int unit = get_unit();
    const int st = ini(c.text);
    EXPECT_EQ(st, c.status) << yarko_message();
    EXPECT_NE(yarko_message().find(c.message), std::string::npos) << yarko_message();
    // rfind with a start position of 0 matches only at index 0, so this checks the prefix of the
    // message.
    EXPECT_EQ(yarko_message().rfind(" yarko_ini ( " + std::to_string(c.status) + " ): ", 0), 0u) << yarko_message();
    EXPECT_FALSE(unit_connected(unit)) << "the file is closed";
    EXPECT_FALSE(yarko_state().ready);
    // A model that failed to set up refuses to compute.
    double r[3] = {1, 0, 0}, v[3] = {0, 0.017, 0}, a[3];
    // Starts at 0 so only a refusal that sets status 1 passes.
    int ast = 0;
    yarko_accel(r, v, -2, 2500, false, false, false, a, ast);
    EXPECT_EQ(ast, 1);
  }
  // A directory in place of the file: the first read fails.
  {
    // Opening a directory as YRKFILE gets as far as the first header read, which then fails. Only
    // the start of the message is checked, since the iostat value is not fixed.
    yarko_reset();
    ScopedEnv env;
    env.set("YRKFILE", dir.path());
    int st = 0;
    yarko_ini(st);
    EXPECT_EQ(st, kYarkoHeaderRead);
    EXPECT_NE(yarko_message().find("I/O error reading yrk header; iostat="), std::string::npos) << yarko_message();
  }
  // Success closes the file too.
  {
    // A successful read must also close its unit and set the no-error message.
    yarko_reset();
    const int unit = get_unit();
    EXPECT_EQ(ini(table_file("", 13, 13)), 0);
    EXPECT_FALSE(unit_connected(unit));
    EXPECT_EQ(yarko_message(), "yarko_ini: No error.");
  }
}

// The file's YRK_TAG replaces the keyword tag. A warning is printed only when both tags are set
// and differ.
TEST_F(Yarko, TagFromTheFile) {
  struct Case {
    const char* name;
    std::string keyword_tag;
    std::string file_line;
    std::string tag;
    bool warning;
  };
  // The file tag is trimmed of surrounding blanks. With no tag anywhere the result is "NULL". A
  // keyword tag with no file line is kept.
  const Case cases[] = {
      {"blank keyword, file tag", "", "YRK_TAG =   Apophis run 3  \n", "Apophis run 3", false},
      {"same tag", "Apophis run 3", "YRK_TAG = Apophis run 3\n", "Apophis run 3", false},
      {"different tag", "Bennu", "YRK_TAG = Apophis\n", "Apophis", true},
      {"no tag anywhere", "", "", "NULL", false},
      {"keyword tag kept", "Bennu", "", "Bennu", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yarko_reset();
    // Presets the keyword tag, padded to 128 characters as yarko_ini stores it.
    yarko_tag() = c.keyword_tag + std::string(128 - c.keyword_tag.size(), ' ');
    std::string text = table_file("", 13, 13);
    const size_t pos = text.find("YRK_TAG = test asteroid\n");
    // 24 is the length of "YRK_TAG = test asteroid\n", newline included. An empty file_line
    // removes the tag record entirely.
    text.replace(pos, 24, c.file_line);
    ASSERT_EQ(ini(text), 0) << yarko_message();
    EXPECT_EQ(yarko_state().yrk_tag, c.tag + std::string(128 - c.tag.size(), ' '));
    EXPECT_EQ(out.find("*** WARNING: YRK_TAG has changed.") != std::string::npos, c.warning) << out;
  }
}

// Twelve declared rows against thirteen written make yarko_ini_tag fail with kYarkoTableLong. The
// tag is still replaced, because the header was read before the table failed.
TEST_F(Yarko, SettingsKeepTheTagAndGetTheMessage) {
  // The force-model settings hand in their YRK_TAG and get back the file's.
  const std::string path = dir.write("tag.yrk", table_file("", 13, 12));
  ScopedEnv env;
  env.set("YRKFILE", path);
  std::string tag = "Bennu", message;
  ::testing::internal::CaptureStdout();
  // The tag is passed by reference; the file's tag comes back through it, and the message is
  // returned without the "yarko_ini" text in front.
  const int st = yarko_ini_tag(tag, message);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(st, kYarkoTableLong);
  // The message starts with " yarko_ini ( 7 ): ", matching kYarkoTableLong.
  EXPECT_EQ(message, " yarko_ini ( 7 ): YRK table longer than N_ANOM.");
  // "test asteroid" is 13 characters, plus 115 blanks, making 128.
  EXPECT_EQ(tag, "test asteroid" + std::string(115, ' '));
  EXPECT_NE(out.find(" *** WARNING: YRK_TAG has changed."), std::string::npos) << out;
}

// Defines the variables through intpar_def and adds the four keyword lines. intpar_ini then runs
// the model set-up through the yarko_ini link.
TEST_F(Yarko, SetUpThroughTheForceModelSettings) {
  // The keywords switch the model on through the settings' link; the tag
  // given by keyword is replaced by the file's, and LGK, RHO are read after.
  varlist_reset();
  force_settings_reset();
  fit_params_reset();
  intpar_def();
  const std::string path = dir.write("run.yrk", table_file("", 13, 13));
  for (const std::string& l : std::vector<std::string>{"YRK_TAG= Apophis", "YRKFILE= " + path, "LGK= -1.5", "RHO= 3000"}) {
    ASSERT_EQ(vladd(l), 0) << l;
  }
  IntparLinks links;
  // The lambda passes force_settings().yrk_tag itself, so the tag read from the file lands in the
  // settings, as the check below shows.
  links.yarko_ini = [](std::string& message) { return yarko_ini_tag(force_settings().yrk_tag, message); };
  std::vector<std::string> names{"F"};
  int count = 0;
  bool tspan_given = false;
  ::testing::internal::CaptureStdout();
  intpar_ini(2450000.5, names, count, tspan_given, links);
  out = ::testing::internal::GetCapturedStdout();
  const ForceSettings& f = force_settings();
  EXPECT_TRUE(f.yarko);
  EXPECT_EQ(f.yrk_tag, "test asteroid" + std::string(115, ' '));
  EXPECT_NE(out.find("*** WARNING: YRK_TAG has changed."), std::string::npos) << out;
  EXPECT_EQ(f.lgk, -1.5);
  EXPECT_EQ(f.rho, 3000.0);
  EXPECT_TRUE(yarko_state().tabulated);
  double r[3], v[3] = {0, 0.01, 0}, a[3], want[3];
  position(3.0, r);
  expected(3.0, f.lgk, want);
  int st = -1;
  yarko_accel(r, v, f.lgk, f.rho, false, false, false, a, st);
  ASSERT_EQ(st, 0);
  // With RHO 3000 and a table at the default 2500, the acceleration is the table's value times
  // 2500/3000.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], want[c] * 2500.0 / 3000.0, 1e-12 * std::abs(want[c]));
  // Resets the settings and fit parameters here, since TearDown only resets the constants module.
  force_settings_reset();
  fit_params_reset();
}

// After a call that asked only for the LGK partial, yarko_part gives that one and refuses the
// others. Refusals carry status 1 for position, 2 for LGK and 3 for density. A null pointer skips
// its output.
TEST_F(Yarko, PartialsOnlyWhenRequested) {
  ASSERT_EQ(ini(table_file("", 13, 13)), 0);
  double r[3], v[3] = {0, 0.01, 0}, a[3];
  position(1.0, r);
  int st = -1;
  // Only the LGK flag is set, so only the LGK partial is kept.
  yarko_accel(r, v, -2.0, 2500, false, true, false, a, st);
  ASSERT_EQ(st, 0);
  struct Case {
    const char* name;
    bool r, lgk, rho, with_status;
    int status;
    std::string message;
  };
  // When several refused outputs are asked for, the status and message are those of the density
  // partial, the last one checked.
  const Case cases[] = {
      {"lgk only", false, true, false, true, 0, "yarko_part: No error."},
      {"position", true, false, false, true, 1, "part_r not requested at last call to yarko_accel."},
      {"density", false, false, true, true, 3, "part_rho not requested at last call to yarko_accel."},
      {"all three: the last refusal wins", true, true, true, true, 3, "part_rho not requested"},
      {"no status argument", true, false, false, false, 0, "yarko_part: No error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value 7 marks the outputs, so the checks can tell whether yarko_part wrote them.
    double pr[3][3] = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}, pl[3] = {7, 7, 7}, pp[3] = {7, 7, 7};
    int pst = -5;
    yarko_part(c.r ? pr : nullptr, c.lgk ? pl : nullptr, c.rho ? pp : nullptr, c.with_status ? &pst : nullptr);
    // With no status pointer, pst keeps its −5.
    EXPECT_EQ(pst, c.with_status ? c.status : -5);
    EXPECT_NE(yarko_message().find(c.message), std::string::npos) << yarko_message();
    if (c.r) {
      EXPECT_EQ(pr[0][0], 7.0) << "untouched when not requested";
    }
    if (c.rho) {
      EXPECT_EQ(pp[0], 7.0);
    }
    if (c.lgk) {
      EXPECT_NE(pl[0], 7.0);
    }
  }
  // The LGK partial of a table without the LGK request refuses too.
  yarko_accel(r, v, -2.0, 2500, false, false, false, a, st);
  // The last yarko_accel asked for no partials, so even the LGK partial is refused, with status 2.
  int pst = 0;
  double pl[3];
  yarko_part(nullptr, pl, nullptr, &pst);
  EXPECT_EQ(pst, 2);
  EXPECT_NE(yarko_message().find("part_log_k not requested at last call to yarko_accel."), std::string::npos);
  // Density not positive is refused.
  yarko_accel(r, v, -2.0, 0.0, false, false, false, a, st);
  // A density of 0 makes yarko_accel fail with status 1 and an "RHO must be positive" message.
  EXPECT_EQ(st, 1);
  EXPECT_NE(yarko_message().find("RHO must be positive"), std::string::npos) << yarko_message();
}

// The first message line holds the fixed text for the status. The second line is " YRK file <path>
// " followed by the file line number, and then the record text or the offending values.
TEST_F(Yarko, ImpossibleValuesAreRefusedWithTheirLine) {
  // Each file holds one value that cannot be used; the first message line is
  // the fixed one, the second names the file, the record and the value.
  const std::string lin = "YRK_VER = 2.0\nPOLE = 250 -70\nK_0 = 0.002\nRHO_S = 1200\nRHO_B = 1900\n"
                          "RADB = 480\nOMEGA = 0.0004\nABSORP = 0.95\nA_E = 2.2 0.55\nOM_W_IN = 10 300 25\n"
                          "END_HEADER\n";
  // The linear file with the record of `key` (line `line`) replaced.
  auto lin_with = [&](const std::string& key, const std::string& record) {
    std::string t = lin;
    const size_t pos = t.find(key + " = ");
    t.replace(pos, t.find('\n', pos) - pos, record);
    return t;
  };
  // A table file whose line `i` after the column comment (line 12 + i; rows
  // 0 to 4 on lines 13 to 17, a blank and a comment, then rows 5 on) has
  // anomaly `anom`.
  auto table_with_anomaly = [&](int i, const std::string& anom) {
    // Goes forward i newlines from the column comment, then replaces the text before the first
    // space, which is the anomaly field of that row.
    std::string t = table_file("", 13, 13);
    size_t pos = t.find("! anomaly, then");
    for (int k = 0; k < i; ++k) pos = t.find('\n', pos) + 1;
    t.replace(pos, t.find(' ', pos) - pos, anom);
    return t;
  };
  struct Case {
    const char* name;
    std::string text;
    int status;
    std::string fixed;  // in the first line
    std::string where;  // the second line, after " YRK file <path> "
  };
  // These cases hit the ends of the ranges: DEC outside [−90, 90], ABSORP outside (0, 1], degrees
  // outside [0, 15], and N_K above 512. A second N_K sets the stored conductivities to zeros.
  const Case cases[] = {
      {"radius zero", lin_with("RADB", "RADB = 0"), kYarkoLinIni, "yarko_lin_ini ( 5 ): RADB must be positive: RADB=0.0",
       "line 6: \"RADB = 0\""},
      {"spin zero", lin_with("OMEGA", "OMEGA = 0 ! rad/s"), kYarkoLinIni, "OMEGA must be positive: OMEGA=0.0",
       "line 7: \"OMEGA = 0 ! rad/s\""},
      {"negative conductivity", lin_with("K_0", "K_0 = -0.002"), kYarkoLinIni, "K_0 must be positive: K_0=-0.002",
       "line 3: \"K_0 = -0.002\""},
      {"surface density zero", lin_with("RHO_S", "RHO_S = 0"), kYarkoLinIni, "RHO_S must be positive",
       "line 4: \"RHO_S = 0\""},
      {"bulk density negative", lin_with("RHO_B", "RHO_B = -1900"), kYarkoLinIni, "RHO_B must be positive",
       "line 5: \"RHO_B = -1900\""},
      {"absorptivity zero", lin_with("ABSORP", "ABSORP = 0"), kYarkoLinIni, "ABSORP must lie in (0, 1]: ABSORP=0.0",
       "line 8: \"ABSORP = 0\""},
      {"absorptivity above one", lin_with("ABSORP", "ABSORP = 1.2"), kYarkoLinIni, "ABSORP=1.2",
       "line 8: \"ABSORP = 1.2\""},
      {"pole below the south pole", lin_with("POLE", "POLE = 250 -100"), kYarkoLinIni,
       "Declination of the pole must lie in [-90, 90] deg: DEC=-100.0", "line 2: \"POLE = 250 -100\""},
      {"pole beyond the north pole", lin_with("POLE", "POLE = 0 90.5"), kYarkoLinIni, "DEC=90.5",
       "line 2: \"POLE = 0 90.5\""},
      {"anomaly repeated", table_with_anomaly(3, "30"), kYarkoGridOrder, "YRK grid does not increase strictly.",
       "line 15: anomaly 30.0 deg after 30.0"},
      {"anomaly decreasing", table_with_anomaly(9, "100"), kYarkoGridOrder, "YRK grid does not increase strictly.",
       "line 21: anomaly 100.0 deg after 150.0"},
      {"conductivities repeated", "YRK_VER = 1\nN_ANOM = 2\nN_K = 3\n K = -10 -6 -6\nEND_HEADER\n",
       kYarkoGridOrder, "YRK grid does not increase strictly.", "line 4: conductivities (log2) -10.0 -6.0 -6.0"},
      {"N_K after the K record clears the grid", "YRK_VER = 1\nN_ANOM = 2\nN_K = 3\n K = -10 -6 -1\nN_K = 2\nEND_HEADER\n",
       kYarkoGridOrder, "YRK grid does not increase strictly.", "line 5: conductivities (log2) 0.0 0.0"},
      {"degree beyond the interpolation's", table_file("", 13, 13).replace(
           table_file("", 13, 13).find("N_DEG = 3 2"), 11, "N_DEG = 3 16"),
       kYarkoHeaderRead, "I/O error reading yrk header; iostat=2",
       "line 10: \"N_DEG = 3 16\": interpolation degrees must lie in [0, 15]"},
      {"degree negative", table_file("", 13, 13).replace(table_file("", 13, 13).find("N_DEG = 3 2"), 11, "N_DEG = -1 2"),
       kYarkoHeaderRead, "I/O error reading yrk header; iostat=2",
       "line 10: \"N_DEG = -1 2\": interpolation degrees must lie in [0, 15]"},
      {"N_K beyond a record", "YRK_VER = 1.0\nN_K = 900000000\nEND_HEADER\n", kYarkoKAlloc,
       "Error allocating k: stat=1", "line 2: N_K = 900000000 is not in [0, 512], the values one record can hold"},
      {"N_K one beyond", "YRK_VER = 1.0\nN_K = 513\nEND_HEADER\n", kYarkoKAlloc, "Error allocating k: stat=1",
       "line 2: N_K = 513 is not in [0, 512], the values one record can hold"},
      // A line longer than a record (1024 characters) would be read cut.
      {"header value beyond column 1024", lin_with("RADB", "RADB =" + std::string(1020, ' ') + "480"),
       kYarkoHeaderRead, "I/O error reading yrk header; iostat=5010",
       "line 6: text after column 1024, beyond the record length of 1024 characters"},
      {"table row beyond column 1024", table_with_anomaly(2, "60" + std::string(1030, ' ') + "0"),
       kYarkoTableRead, "I/O error reading yrk accels; iostat=5010",
       "line 14: text after column 1024, beyond the record length of 1024 characters"},
      {"N_ANOM beyond the file", "YRK_VER = 1\nN_ANOM = 900000000\nN_K = 1\n K = 0\nEND_HEADER\n0 1 2 3\n",
       kYarkoTableAlloc, "Error allocating v or a: stat=1",
       "line 2: N_ANOM = 900000000 rows of 4 values; the 8 characters after the header hold 1 at most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yarko_reset();
    const int st = ini(c.text);
    const std::string& m = yarko_message();
    EXPECT_EQ(st, c.status) << m;
    // Without a newline there is no line naming the file; the case fails and the rest of its
    // checks are skipped.
    const size_t nl = m.find('\n');
    if (nl == std::string::npos) {
      ADD_FAILURE() << "no line naming the file: " << m;
      continue;
    }
    // The fixed part only needs to appear somewhere in the first line.
    EXPECT_NE(m.substr(0, nl).find(c.fixed), std::string::npos) << m;
    // The second line must match exactly, including the path ini wrote to.
    EXPECT_EQ(m.substr(nl), "\n YRK file " + dir.path() + "/test.yrk " + c.where) << m;
    EXPECT_FALSE(yarko_state().ready);
  }
  // The edges of the ranges are usable.
  for (const std::string& t : {lin_with("POLE", "POLE = 359 -90"), lin_with("ABSORP", "ABSORP = 1")}) {
    // DEC −90 and ABSORP 1 lie on the closed ends of their ranges and must be accepted.
    yarko_reset();
    EXPECT_EQ(ini(t), 0) << t << yarko_message();
  }
}

TEST_F(Yarko, AccelerationThatIsNotFiniteIsAFailure) {
  // The linear model at the Sun's centre divides by zero: a failure, with a
  // and the kept partials untouched.
  ASSERT_EQ(ini("A_E = 1.13 0.19\nOM_W_IN = 204.4 126.4 3.3\nPOLE = 250 -70\nEND_HEADER\n"), 0) << yarko_message();
  const double v[3] = {0, 0.017, 0};
  // r_sun is the origin, where the linear model divides by zero.
  const double r_ok[3] = {1, 0, 0}, r_sun[3] = {0, 0, 0};
  double a[3];
  int st = -1;
  // Asks only for the density partial, so `kept` holds the partial from a good state.
  yarko_accel(r_ok, v, -2, 2500, false, false, true, a, st);
  ASSERT_EQ(st, 0);
  double kept[3];
  // Only the density output is requested from yarko_part.
  yarko_part(nullptr, nullptr, kept, nullptr);
  double b[3] = {7, 7, 7};
  // The non-finite result gives status 1 and leaves b and the kept partials as they were.
  yarko_accel(r_sun, v, -2, 2500, false, false, true, b, st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(b[0], 7.0) << "untouched";
  EXPECT_NE(yarko_message().find("yarko_accel ( 1 ): Acceleration or partials not finite at r=0.0 0.0 0.0"),
            std::string::npos)
      << yarko_message();
  double after[3];
  yarko_part(nullptr, nullptr, after, nullptr);
  // The partial kept from the good call must survive the failed one.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(after[k], kept[k]);
}

// A table of degree 0 in either direction (N_DEG so, or left out) serves the
// acceleration, but has no first derivative: partials asked of it are a
// failure of the call, never a stop of the run.
TEST_F(Yarko, PartialsOfATableOfDegreeZeroAreAFailure) {
  // At degree 0 the acceleration is still served, and so is the density partial, which needs no
  // derivative. The position and LGK partials are refused, with status 1 from yarko_accel.
  const std::string base = table_file("", 13, 13);
  // 12 is the length of "N_DEG = 3 2\n". Replacing it with "" leaves no N_DEG line, which reads as
  // "0 0".
  const std::size_t at = base.find("N_DEG = 3 2\n");
  ASSERT_NE(at, std::string::npos);
  const struct {
    const char* degrees;  // the N_DEG line, or none
    const char* shown;
  } cases[] = {{"N_DEG = 0 0\n", "0 0"}, {"N_DEG = 3 0\n", "3 0"}, {"N_DEG = 0 2\n", "0 2"}, {"", "0 0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    // Copies base, because replace changes the string it is called on.
    ASSERT_EQ(ini(std::string(base).replace(at, 12, c.degrees)), 0) << yarko_message();
    double r[3];
    position(0.7, r);
    const double v[3] = {0, 0.017, 0};
    double a[3] = {7, 7, 7};
    int st = -1;
    yarko_accel(r, v, -2, 2500, false, false, true, a, st);
    EXPECT_EQ(st, 0) << yarko_message();
    // A zero in either degree refuses both the position and the LGK partial, as the "3 0" and "0
    // 2" cases show. The message names both degrees.
    for (const auto& [want_r, want_lgk] : {std::pair{true, false}, std::pair{false, true}}) {
      double b[3] = {7, 7, 7};
      yarko_accel(r, v, -2, 2500, want_r, want_lgk, false, b, st);
      EXPECT_EQ(st, 1);
      EXPECT_EQ(b[0], 7.0) << "untouched";
      EXPECT_NE(yarko_message().find(std::string("yarko_accel ( 1 ): Partials need interpolation degrees of at "
                                                 "least 1: N_DEG=") + c.shown + "."),
                std::string::npos)
          << yarko_message();
    }
  }
}

namespace {

// Runs the reference script with python3 in isolated mode and reads whitespace-separated numbers
// from its output, stopping at the first token that is not a number. The tests check the count, so
// a failed run, for example one without scipy, shows up with its standard error text.
std::vector<double> run_reference(const std::vector<std::string>& args, std::string* err = nullptr) {
  const std::string script = std::string(NV_SOURCE_DIR) + "/solar_system/tests/yarko_linear_reference.py";
  // Arguments go after the script path; the first one names the calculation ("bessel" or "accel").
  std::vector<std::string> a{"-I", script};
  a.insert(a.end(), args.begin(), args.end());
  const auto r = testsupport::run_program("/usr/bin/python3", a);
  if (err != nullptr) *err = r.err;
  std::vector<double> v;
  std::istringstream in(r.out);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// Seventeen significant digits let each double reach the script unchanged.
std::string num(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

}  // namespace

TEST_F(Yarko, BesselFunctionsAgainstScipy) {
  // Pairs of order n and argument x, including x = 0. Here the tolerance reduces to 1e-300, so J
  // and its derivative must be exact there.
  const std::pair<int, double> cases[] = {{0, 0.0},  {1, 0.0},  {2, 0.0},  {0, 0.3},  {1, 0.3},  {3, 0.45},
                                          {5, 1.0},  {8, 2.4},  {12, 0.6}, {12, 6.0}, {14, 13.3}, {25, 0.9}};
  std::vector<std::string> args{"bessel"};
  for (const auto& [n, x] : cases) {
    args.push_back(std::to_string(n));
    args.push_back(num(x));
  }
  std::string err;
  const std::vector<double> ref = run_reference(args, &err);
  // The script prints J_n(x) and its derivative for each pair, two numbers per case.
  ASSERT_EQ(ref.size(), 2 * std::size(cases)) << "python3 with scipy: " << err;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto [n, x] = cases[i];
    SCOPED_TRACE(::testing::Message() << "J_" << n << "(" << x << ")");
    double j, dj;
    bessel(n, x, j, dj);
    // The relative tolerances are 2e-14 for J and 5e-14 for the derivative.
    EXPECT_NEAR(j, ref[2 * i], 2e-14 * std::abs(ref[2 * i]) + 1e-300);
    EXPECT_NEAR(dj, ref[2 * i + 1], 5e-14 * std::abs(ref[2 * i + 1]) + 1e-300);
  }
  // The stable value: J_12(0.6) is about 1.1e-15.
  double j, dj;
  // J_12(0.6) is about 1.1e-15. The absolute tolerance of 1e-28 amounts to about 1e-13 relative,
  // so a value lost to cancellation would fail.
  bessel(12, 0.6, j, dj);
  EXPECT_NEAR(j, 1.10182010974568e-15, 1e-28);
}

// Writes a linear-model file with every parameter given, then compares yarko_accel at five orbit
// states against the scipy reference.
TEST_F(Yarko, LinearModelAgainstScipyReference) {
  struct Case {
    const char* name;
    double ra, dec, k0, k1, rho_s, rho_b, radb, omega, absorp, a, e, node, peri, incl;
    int kmax;
  };
  // The cases cover a zero and a nonzero K_1, spin poles at both signs of declination, K_MAX
  // values of 8, 12 and 20, and eccentricities from 0.001 to 0.55.
  const Case cases[] = {
      {"defaults, near-Earth orbit", 0, 0, 0.01, 0, 1700, 2500, 250, 0.0002, 0.9, 1.13, 0.19, 204.4, 126.4, 3.3, 12},
      {"retrograde spin, eccentric, conductivity law", 250, -70, 0.002, 0.5, 1200, 1900, 480, 0.0004, 0.95, 2.2,
       0.55, 10, 300, 25, 20},
      {"tiny eccentricity", 45, 30, 0.05, 0, 2000, 3000, 1000, 0.0001, 0.8, 0.9, 0.001, 0, 0, 0.5, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yarko_reset();
    std::ostringstream h;
    h.precision(17);
    h << "YRK_VER = 2.0\nYRK_TAG = linear\nPOLE = " << c.ra << " " << c.dec << " ! spin axis\n"
      << "K_0 = " << c.k0 << "\nK_1 = " << c.k1 << "\nRHO_S = " << c.rho_s << "\nRHO_B = " << c.rho_b
      << "\nRADB = " << c.radb << "\nOMEGA = " << c.omega << "\nABSORP = " << c.absorp << "\nK_MAX = " << c.kmax
      << "\nA_E = " << c.a << " " << c.e << "\nOM_W_IN = " << c.node << " " << c.peri << " " << c.incl
      << "\nEND_HEADER\n";
    ASSERT_EQ(ini(h.str()), 0) << yarko_message();
    EXPECT_FALSE(yarko_state().tabulated);
    // States along the orbit: from cometary elements at several times.
    std::vector<std::array<double, 6>> states;
    // Five values of the time element tp give five points along the same orbit.
    for (double tp : {0.0, -40.0, -170.0, -333.0, 120.0}) {
      // The second cometary element is the perihelion distance, a(1 − e). For example, 1.13·(1 −
      // 0.19) = 0.9153 in the first case.
      const double ce[6] = {c.e, c.a * (1 - c.e), tp, c.node, c.peri, c.incl};
      std::array<double, 6> s;
      ASSERT_EQ(cetpv(ce, kGmSun, std::cos(kObliquityJ2000), std::sin(kObliquityJ2000), false, s.data()), 0);
      states.push_back(s);
    }
    // The script receives the obliquity, au and clight from the constants module, then the
    // parameters and states in this order, so both sides use the same constants.
    std::vector<std::string> args{"accel", num(kObliquityJ2000), num(constants_mod().au), num(constants_mod().clight),
                                  num(c.ra), num(c.dec), num(c.k0), num(c.k1), num(c.rho_s), num(c.rho_b),
                                  num(c.radb), num(c.omega), num(c.absorp), num(c.a), num(c.e), num(c.node),
                                  num(c.peri), num(c.incl), std::to_string(c.kmax)};
    for (const auto& s : states)
      for (double x : s) args.push_back(num(x));
    std::string err;
    const std::vector<double> ref = run_reference(args, &err);
    // Three acceleration components per state.
    ASSERT_EQ(ref.size(), 3 * states.size()) << "python3 with scipy: " << err;
    for (size_t i = 0; i < states.size(); ++i) {
      double a[3];
      int st = -1;
      // r is the first three state entries and v the last three. RHO equals the file's RHO_B, so
      // the density scaling is 1.
      yarko_accel(states[i].data(), states[i].data() + 3, -2.0, c.rho_b, true, true, true, a, st);
      ASSERT_EQ(st, 0);
      const double size = std::sqrt(ref[3 * i] * ref[3 * i] + ref[3 * i + 1] * ref[3 * i + 1] +
                                    ref[3 * i + 2] * ref[3 * i + 2]);
      ASSERT_GT(size, 0);
      // The tolerance is 1e-10 of the vector's length, so small components are not held to their
      // own relative precision.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], ref[3 * i + k], 1e-10 * size) << "state " << i << " axis " << k;
      // The linear model has no position or LGK partials.
      double pr[3][3], pl[3], pp[3];
      // The linear model gives zero position and LGK partials. Its density partial still follows
      // −a/RHO.
      yarko_part(pr, pl, pp, nullptr);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(pl[k], 0.0);
        EXPECT_EQ(pr[k][0], 0.0);
        EXPECT_DOUBLE_EQ(pp[k], -a[k] / c.rho_b);
      }
    }
  }
}

// A file with no version line is read as the linear model. Parameters left out take the defaults
// printed in the report.
TEST_F(Yarko, LinearModelReport) {
  const std::string text =
      "! no version line: the linear model\nYRK_TAG = rep\nPOLE = 12.5 -33.25 ! deg\nK_1 = 0.25\n"
      "A_E = 1.25 0.3\nOM_W_IN = 40 50 60\nEND_HEADER\n";
  ASSERT_EQ(ini(text), 0) << yarko_message();
  const YarkoLinState& l = yarko_lin_state();
  std::ostringstream obl;
  char buf[16];
  // The obliquity is formatted from the state, since its value comes from the pole and the orbit;
  // the checks below verify it separately.
  std::snprintf(buf, sizeof buf, "%6.1f", l.obliquity);
  // clang-format off
  const std::string want =
      "0-------------------------------------\n"
      " Linearized Yarkovsky input parameters\n"
      " -------------------------------------\n"
      " K = 1.00E-02 + 2.50E-01 * (T_avg/1000)^3\n"
      " RA/DEC of pole (deg):       12.500 -33.250\n"
      " Obliquity of pole (deg):  " + std::string(buf) + "\n"
      " Surface Density (kg/m^3):  1700.0\n"
      " Bulk Density (kg/m^3):     2500.0(*)\n"
      " Radius of body (m):        250.0\n"
      " Spin frequency (rad/s):    2.00000E-04\n"
      " Spin period (h):           8.7266\n"
      " Absorptivity :             0.90 (= 1 - Bond albedo)\n"
      " Series truncation (k_max): 12\n"
      " Orbital Elements:\n"
      "   Semimajor axis (AU):     1.250000\n"
      "   Eccentricity:            0.300000\n"
      "   Long. Asc. Node (deg):   40.000\n"
      "   Arg. of perih. (deg):    50.000\n"
      "   Inclination (deg):       60.000\n"
      " (*) - NOTE: This bulk density is not necessarily the one used in DERIVS.\n"
      "       VARLIST variable RHO is the operative parameter.\n"
      " -------------------------------------\n";
  // clang-format on
  EXPECT_EQ(out, want);
  // The obliquity of the pole: the angle from the orbit normal, here from
  // the matrix-built axes of an independent rotation.
  const double d = kDegToRad;
  // Unit vector of the pole, from RA 12.5 and Dec −33.25, in equatorial coordinates.
  const double s[3] = {std::cos(12.5 * d) * std::cos(-33.25 * d), std::sin(12.5 * d) * std::cos(-33.25 * d),
                       std::sin(-33.25 * d)};
  // Orbit normal in ecliptic coordinates for node 40 and inclination 60: (sin Ω sin i, −cos Ω sin
  // i, cos i).
  const double kecl[3] = {std::sin(40 * d) * std::sin(60 * d), -std::cos(40 * d) * std::sin(60 * d), std::cos(60 * d)};
  const double ce = std::cos(kObliquityJ2000), se = std::sin(kObliquityJ2000);
  // Rotates the normal about x by the obliquity, from ecliptic to equatorial.
  const double keq[3] = {kecl[0], ce * kecl[1] - se * kecl[2], se * kecl[1] + ce * kecl[2]};
  // The obliquity is the angle between the pole and the orbit normal, acos of their dot product,
  // in degrees.
  EXPECT_NEAR(l.obliquity, std::acos(s[0] * keq[0] + s[1] * keq[1] + s[2] * keq[2]) * kRadToDeg, 1e-9);
}

// Calls yarko_lin_ini directly. Eccentricity must lie in (0, 1), perihelion distance must be
// positive, and pole, radius, spin and K_1 must be finite and in range. Each failure prints
// nothing and leaves the model not ready.
TEST_F(Yarko, LinearSetUpRefusesOrbitsAndParametersItCannotUse) {
  struct Case {
    const char* name;
    double e, q;
    int status;
    YarkoLinParams p = {};
  };
  // Copies a default YarkoLinParams and sets one member through a pointer to member, so each case
  // changes one parameter.
  auto with = [](double YarkoLinParams::*field, double v) {
    YarkoLinParams p;
    p.*field = v;
    return p;
  };
  const double nan = std::nan(""), inf = INFINITY;
  // e = 0 and e = 1 are both refused, so the allowed interval is open at both ends.
  const Case cases[] = {
      {"circular", 0.0, 1.0, kYarkoLinEcc},
      {"parabolic", 1.0, 1.0, kYarkoLinEcc},
      {"hyperbolic", 1.3, 1.0, kYarkoLinEcc},
      {"negative e", -0.1, 1.0, kYarkoLinEcc},
      {"zero perihelion", 0.3, 0.0, kYarkoLinAxis},
      {"negative perihelion", 0.3, -1.0, kYarkoLinAxis},
      {"right ascension NaN", 0.3, 1.0, kYarkoLinParam, with(&YarkoLinParams::pole_ra, nan)},
      {"declination NaN", 0.3, 1.0, kYarkoLinParam, with(&YarkoLinParams::pole_dec, nan)},
      {"declination -90.001", 0.3, 1.0, kYarkoLinParam, with(&YarkoLinParams::pole_dec, -90.001)},
      {"radius infinite", 0.3, 1.0, kYarkoLinParam, with(&YarkoLinParams::radb, inf)},
      {"spin negative", 0.3, 1.0, kYarkoLinParam, with(&YarkoLinParams::omega, -2e-4)},
      {"K_1 NaN", 0.3, 1.0, kYarkoLinParam, with(&YarkoLinParams::k1, nan)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The elements are e, q, then 0, 10, 20 and 30 for the remaining four; yarko_lin_ini is called
    // with a series truncation of 12.
    const double ce[6] = {c.e, c.q, 0, 10, 20, 30};
    int st = -1;
    ::testing::internal::CaptureStdout();
    yarko_lin_ini(c.p, ce, 12, st);
    const std::string o = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, c.status);
    // The report is printed only when set-up succeeds.
    EXPECT_TRUE(o.empty()) << "no report on failure";
    EXPECT_FALSE(yarko_lin_state().ready);
    EXPECT_EQ(yarko_lin_state().message.rfind(" yarko_lin_ini ( " + std::to_string(c.status) + " ): ", 0), 0u)
        << yarko_lin_state().message;
  }
}
