// Whole-program test of nv_od on real astrometry: (99942) Apophis from
// 2004-03-15 to 2015-01-03, converted from the 80-column format, fitted
// first over its first months from rough elements, then over the whole arc
// from that fit, then again with the observations whose residual exceeds
// 3 arcsec marked deleted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"

namespace {

using fite2e::lines_of;
using fite2e::slurp;
using testsupport::ChildResult;
using testsupport::TempDir;

const std::string kApophis = NV_TEST_DATA_DIR "/observations/99942_apophis.obs80";

// Date of an 80-column line as YYYYMMDD (columns 16-25).
std::string obs80_day(const std::string& l) {
  std::string d;
  for (char c : l.substr(15, 10))
    if (c != ' ') d += c;
  return d.substr(0, 8);
}

// Lines of the optical observations from first to last (YYYYMMDD, inclusive).
std::string obs80_arc(const std::string& text, const std::string& first, const std::string& last) {
  std::string out;
  for (const std::string& l : lines_of(text)) {
    if (l.size() < 80 || l[14] == 'R' || l[14] == 'r') continue;
    const std::string d = obs80_day(l);
    if (d >= first && d <= last) out += l + "\n";
  }
  return out;
}

struct Fit {
  double epoch = 0;
  std::map<std::string, double> el;  // name -> value (TP a full JED)
  double rms = -1;                   // total unweighted RMS, arcsec
};

Fit read_fit(const std::string& out) {
  Fit f;
  bool in = false;
  for (const std::string& l : lines_of(out)) {
    if (l.find("---- Corrected Elements") != std::string::npos) {
      in = true;
      continue;
    }
    if (l.rfind("  RMS, unweighted", 0) == 0) {
      std::istringstream ls(l.substr(17));
      double ra = 0, dec = 0;
      ls >> ra >> dec >> f.rms;
    }
    if (!in) continue;
    std::istringstream ls(l);
    std::string name;
    ls >> name;
    if (name == "Epoch") {
      ls >> f.epoch;
    } else if (name == "EC" || name == "QR" || name == "TP" || name == "OM" || name == "W" ||
               name == "IN") {
      ls >> f.el[name];
    } else if (name == "0") {
      break;
    }
  }
  return f;
}

std::string inp_of(const Fit& f) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "EPOCH\n%.5f\nELEMENTS\n%.15g %.15g %.10f\n%.12f %.12f %.12f\n",
                f.epoch, f.el.at("EC"), f.el.at("QR"), f.el.at("TP"), f.el.at("OM"), f.el.at("W"),
                f.el.at("IN"));
  return buf;
}

// Residual rows of the listing in order: day (UTC, as a number), code,
// total residual (arcsec).
struct Row {
  double day = 0;
  std::string code;
  double total = 0;
};

std::vector<Row> listing(const std::string& out) {
  std::vector<Row> rows;
  for (const fite2e::ListingRow& l : fite2e::listing_rows(out)) {
    Row r;
    r.day = std::stod(l.time.substr(l.time.find_first_of("0123456789")));
    r.code = l.code;
    r.total = std::hypot(l.ra, l.dec);
    rows.push_back(r);
  }
  return rows;
}

class Apophis : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fite2e::exists(kApophis)) << kApophis << " (unpacked from data/observations.tar.xz by CMake)";
    if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  }
  // Convert 80-column text to dir/test.obs.
  void convert(const TempDir& d, const std::string& obs80) {
    d.write("arc.obs80", obs80);
    const ChildResult c =
        fite2e::run("obs80_to_obs", {"--sigma=1.0", "--mag-sigma=0.5", "arc.obs80", "test.obs"}, d.path());
    ASSERT_EQ(c.status, 0) << c.err;
  }
  ChildResult fit(const TempDir& d, const std::string& inp) {
    d.write("test.inp", inp);
    return fite2e::run("nv_od", {}, d.path());
  }
};

TEST_F(Apophis, RoughStartFirstMonthsThenWholeArcThenOutliersDeleted) {
  const std::string all = slurp(kApophis);

  // 1. The first months (to 2005 January) from rough elements: q, e and the
  //    angles to two or three digits, the perihelion time to ten days.
  TempDir first;
  convert(first, obs80_arc(all, "20040315", "20050131"));
  const ChildResult r1 =
      fit(first, "EPOCH\n2453300.5\nELEMENTS\n0.191 0.746 2453280.5\n204.46 126.40 3.33\n");
  ASSERT_EQ(r1.status, 0) << r1.out << r1.err;
  const Fit f1 = read_fit(r1.out);
  ASSERT_EQ(f1.el.size(), 6u) << r1.out;

  // 2. The whole arc from that orbit.
  TempDir whole;
  convert(whole, obs80_arc(all, "20040315", "20150103"));
  const ChildResult r2 = fit(whole, inp_of(f1));
  ASSERT_EQ(r2.status, 0) << r2.out << r2.err;
  EXPECT_NE(r2.out.find("Full convergence"), std::string::npos);
  const Fit f2 = read_fit(r2.out);
  EXPECT_LT(f2.rms, 1.0) << "arcsec";

  // 3. Observations with residuals over 3 arcsec marked deleted ("D").
  const std::vector<Row> rows = listing(r2.out);
  std::vector<std::string> lines = lines_of(slurp(whole.path() + "/test.obs.out"));
  std::size_t k = 0, deleted = 0;
  for (std::string& l : lines) {
    if (l.empty() || l[0] == '!' || l[0] == '$') continue;
    ASSERT_LT(k, rows.size()) << "more records than listed residuals";
    const Row& r = rows[k++];
    ASSERT_NEAR(std::stod(l.substr(2, 19)), r.day, 2e-6) << l;
    ASSERT_EQ(l.substr(22, 3), r.code) << l;
    if (r.total > 3.0 && l[0] == ' ') {
      l[0] = 'D';
      ++deleted;
    }
  }
  ASSERT_EQ(k, rows.size());
  EXPECT_GT(deleted, 0u);
  TempDir clean;
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  clean.write("test.obs", text);
  const ChildResult r3 = fit(clean, inp_of(f2));
  ASSERT_EQ(r3.status, 0) << r3.out << r3.err;
  const Fit f3 = read_fit(r3.out);
  EXPECT_LT(f3.rms, 0.5) << "arcsec";

  // The orbit: a = 0.922 au, e = 0.191, i = 3.33 degrees; an Earth MOID
  // below 0.001 au.
  EXPECT_NEAR(f3.el.at("EC"), 0.1911, 0.0005);
  EXPECT_NEAR(f3.el.at("QR"), 0.7460, 0.0005) << "au";
  EXPECT_NEAR(f3.el.at("IN"), 3.332, 0.005) << "deg";
  double moid = -1;
  bool in_moid = false;
  for (const std::string& l : lines_of(r3.out)) {
    in_moid = in_moid || l == "0**** MOID REPORT ****";
    std::istringstream ls(l);
    std::string name;
    if (in_moid && ls >> name && name == "Earth") {
      ls >> moid;
      break;
    }
  }
  EXPECT_GE(moid, 0.0);
  EXPECT_LT(moid, 0.001) << "au";
  std::printf("Apophis: epoch %.1f EC %.10f QR %.10f TP %.8f OM %.8f W %.8f IN %.8f RMS %.3f "
              "(%zu deleted) Earth MOID %.6f au\n",
              f3.epoch, f3.el.at("EC"), f3.el.at("QR"), f3.el.at("TP"), f3.el.at("OM"), f3.el.at("W"),
              f3.el.at("IN"), f3.rms, deleted, moid);
}

}  // namespace
