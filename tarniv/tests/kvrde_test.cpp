// Tests of the DE405 reader: against the independent pluto-jpl-eph reader and liberfa
// on the real file, and on small synthetic files for header checks and statuses.
#include <erfa.h>
#include <gtest/gtest.h>
#include <pluto/jpleph.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvrde.hpp"
#include "temp_files.hpp"

using namespace tarniv;

namespace {

// Path of the real DE405 file under the data folder that the build passes in as NV_DATA_DIR; the
// tests that need it skip when it is absent.
const std::string kDe405 = NV_DATA_DIR "/de405.bin";

// True only when the file opens for reading, so an unreadable file counts as absent and its tests
// skip rather than fail.
bool exists(const std::string& f) {
  std::FILE* fp = std::fopen(f.c_str(), "rb");
  if (fp) std::fclose(fp);
  return fp != nullptr;
}

// ---- A small synthetic file in the DE405 layout --------------------------------

struct Fixture {
  // Start date, end date and days per record. A 64-day span at 32 days a record gives two data
  // records when records is -1.
  double ss[3] = {2451536.5, 2451600.5, 32.0};  // two data records
  // Kilometres per au, inside the band of 1.49e8 to 1.50e8 km that the header check accepts.
  double au = 149597870.691;
  // Earth-Moon mass ratio, inside the accepted band of 70 to 90.
  double emrat = 81.30056;
  // Each row is (first coefficient, terms per component, sub-intervals), and the groups follow one
  // another. For example, row 0 takes 3 + 14 * 3 * 4 = 171, the next row's start. The tests use
  // row 0 as Mercury, 3 as Mars, 9 as the Moon, 10 as the Sun and 11 as the nutations.
  int ipt[12][3] = {{3, 14, 4},   {171, 10, 2}, {231, 13, 2}, {309, 11, 1}, {342, 8, 1},  {366, 7, 1},
                    {387, 6, 1},  {405, 6, 1},  {423, 6, 1},  {441, 13, 8}, {753, 11, 2}, {819, 10, 4}};
  // Libration group: 10 terms, 3 components and 4 sub-intervals from coefficient 899. It ends at
  // 899 + 10 * 3 * 4 - 1 = 1018, the coefficient count of a record.
  int lpt[3] = {899, 10, 4};
  // False writes every value big-endian; true keeps native little-endian order, to test the
  // refusal.
  bool little_endian = false;
  int records = -1;                // data records written; -1 = as the span needs
  int damaged_record = 0;          // data record (from 1) whose start date is wrong
  int bad_record = 0;              // data record (from 1) holding bad_value at bad_position
  int bad_position = 0;            // from 1
  double bad_value = 0.0;
};

// Coefficient j of file record r (from 3), position from 1.
double coef(int r, int j) { return std::sin(0.37 * j + 1.3 * r) * (j % 7 == 3 ? 1e6 : 1e8) / (1.0 + (j % 19)); }

// Copies the n bytes of v and reverses them unless le is set, so on the little-endian host the
// default output is big-endian. n may be at most 8, the size of tmp.
void put(std::vector<unsigned char>& b, long off, const void* v, int n, bool le) {
  unsigned char tmp[8];
  std::memcpy(tmp, v, n);
  if (!le) std::reverse(tmp, tmp + n);
  std::memcpy(&b[off], tmp, n);
}
void put_d(std::vector<unsigned char>& b, long off, double v, bool le) { put(b, off, &v, 8, le); }
void put_i(std::vector<unsigned char>& b, long off, std::int32_t v, bool le) { put(b, off, &v, 4, le); }

// The fixture files live in one scratch folder of the test process, removed when it ends.
const std::string& fixture_dir() {
  static const testsupport::TempDir dir;
  return dir.path();
}

// Writes a header record, a constants record and the data records of f, then returns the path. The
// same tag overwrites the earlier file, so tags keep cases apart.
std::string write_fixture(const Fixture& f, const std::string& tag) {
  // The reversal in put gives big-endian bytes only when native order is little-endian.
  static_assert(std::endian::native == std::endian::little, "fixture writer assumes a little-endian host");
  const std::string path = fixture_dir() + "/kvrde_" + tag + ".bin";
  const bool le = f.little_endian;
  // Both leading records are one record long; the header is zero except for the text area blanked
  // next.
  std::vector<unsigned char> h(kKvrdeRecordBytes, 0), c(kKvrdeRecordBytes, 0);
  // Blanks the title and name area so unused text reads as spaces.
  std::memset(h.data(), ' ', 252 + 2400);
  std::memcpy(h.data(), "Synthetic test ephemeris", 24);
  // Two six-character names; their values go in the same order at the start of the constants
  // record below.
  std::memcpy(&h[252], "AU    EMRAT ", 12);
  // The three date values follow the text from byte 2652, then an integer 2 at 2676, one for each
  // name.
  for (int i = 0; i < 3; ++i) put_d(h, 2652 + 8 * i, f.ss[i], le);
  put_i(h, 2676, 2, le);
  put_d(h, 2680, f.au, le);
  put_d(h, 2688, f.emrat, le);
  // The 36 pointer integers fill bytes 2696 to 2839, so the 405 after them lands at 2840 and the
  // libration triple at 2844.
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 3; ++j) put_i(h, 2696 + 4 * (3 * i + j), f.ipt[i][j], le);
  put_i(h, 2840, 405, le);
  for (int j = 0; j < 3; ++j) put_i(h, 2844 + 4 * j, f.lpt[j], le);
  // The constants record holds the values of the two names: au, then emrat.
  put_d(c, 0, f.au, le);
  put_d(c, 8, f.emrat, le);
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  std::fwrite(h.data(), 1, h.size(), fp);
  std::fwrite(c.data(), 1, c.size(), fp);
  // The explicit count, or the span over the step rounded. For example, (2451600.5 - 2451536.5) /
  // 32 = 2.
  const int n = f.records >= 0 ? f.records : static_cast<int>(std::lround((f.ss[1] - f.ss[0]) / f.ss[2]));
  for (int k = 0; k < n; ++k) {
    std::vector<unsigned char> d(kKvrdeRecordBytes, 0);
    // A damaged record's stored start date is moved on by 64 days, so it no longer matches its
    // place in the file.
    const double start = f.ss[0] + k * f.ss[2] + (k + 1 == f.damaged_record ? 64.0 : 0.0);
    put_d(d, 0, start, le);
    // Each record ends one step after its start, so consecutive records meet.
    put_d(d, 8, start + f.ss[2], le);
    // Positions 1 and 2 hold the dates, so coefficients start at 3. Data record k is file record k
    // + 3, because the header and constants records come first.
    for (int j = 3; j <= kKvrdeCoeffs; ++j) put_d(d, 8L * (j - 1), coef(k + 3, j), le);
    // Overwrites one coefficient after the fill, so the record is sound except for that value.
    if (k + 1 == f.bad_record) put_d(d, 8L * (f.bad_position - 1), f.bad_value, le);
    std::fwrite(d.data(), 1, d.size(), fp);
  }
  std::fclose(fp);
  return path;
}

// Direct Chebyshev sum of one component, from cos(n theta), and its rate per day:
// independent of the recurrences of the reader.
void direct(const Fixture& f, const int p[3], int ncm, double jd, int comp, double& pos, double& rate) {
  // Record index by whole steps. The last date would give one past the last record, so it is
  // stepped back and read with t = 1. For example, jd = ss[0] + 64 gives nr 2, then 1.
  long nr = static_cast<long>((jd - f.ss[0]) / f.ss[2]);
  if (jd == f.ss[1]) --nr;
  const double t = (jd - (f.ss[0] + nr * f.ss[2])) / f.ss[2];
  // A t of 1 would give p[2], one past the last sub-interval, so it falls back to the last. For
  // example, p[2] = 4 and t = 0.3 give sub 1 and x = 2 * (1.2 - 1) - 1 = -0.6.
  int sub = static_cast<int>(t * p[2]);
  if (sub == p[2]) --sub;
  const double x = 2.0 * (t * p[2] - sub) - 1.0;
  // The clamp keeps acos defined when rounding puts x just outside [-1, 1].
  const double th = std::acos(std::max(-1.0, std::min(1.0, x)));
  pos = rate = 0.0;
  for (int n = 0; n < p[1]; ++n) {
    // Each sub-interval stores ncm components of p[1] terms in turn, which gives this index for
    // term n of component comp.
    const double a = coef(static_cast<int>(nr) + 3, p[0] + (sub * ncm + comp) * p[1] + n);
    // T_n(x) = cos(n theta) with x = cos(theta), a sum that shares nothing with a recurrence.
    pos += a * std::cos(n * th);
    // dT_n/dx = n sin(n theta)/sin(theta); n^2 (+-1)^(n+1) at the ends.
    const double dt = std::fabs(std::sin(th)) < 1e-12 ? n * n * (x > 0 ? 1.0 : (n % 2 ? 1.0 : -1.0))
                                                      : n * std::sin(n * th) / std::sin(th);
    rate += a * dt;
  }
  // Chain rule: x rises by 2 over a sub-interval of ss[2] / p[2] days, so dx per day is 2 p[2] /
  // ss[2].
  rate *= 2.0 * p[2] / f.ss[2];
}

class KvrdeTest : public ::testing::Test {
 protected:
  // The reader keeps one global open file, so each test starts and ends with it closed.
  void SetUp() override { kvrde_reset(); }
  void TearDown() override { kvrde_reset(); }
  // Passes a record size of 8144 bytes, which the reader rewrites on success as 2036 four-byte
  // words. km and bary pass the reader's unit and barycentre switches.
  KvrdeOpen open(const std::string& path, bool km = false, bool bary = false) {
    int rs = 8144;
    KvrdeOpen st = kvrde_init(path, rs, 50, km, bary);
    if (st == KvrdeOpen::ok) {
      EXPECT_EQ(rs, 2036) << "record length in 4-byte words";
    }
    return st;
  }
};

}  // namespace

// ---- Synthetic files -------------------------------------------------------------

TEST_F(KvrdeTest, HeaderChecksRefuseDamagedFiles) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> damage;
    KvrdeOpen want;
    const char* text;  // part of the message
  };
  // Each case damages one field of a sound fixture and names the status and a piece of the
  // message. The ok cases give an empty piece, which find matches in any message.
  const Case cases[] = {
      {"sound file", [](Fixture&) {}, KvrdeOpen::ok, ""},
      {"pointers imply 1019 coefficients", [](Fixture& f) { f.lpt[0] = 900; }, KvrdeOpen::bad_header,
       "pointers imply 1019 coefficients per record, expected 1018"},
      {"pointers of a larger ephemeris", [](Fixture& f) { f.lpt[1] = 13; }, KvrdeOpen::bad_header,
       "pointers imply 1054 coefficients per record"},
      {"pointers imply 1017 coefficients", [](Fixture& f) { f.lpt[1] = 0; f.ipt[11][1] = 0; },
       KvrdeOpen::bad_header, "pointers imply 818 coefficients"},
      {"first date after last", [](Fixture& f) { f.ss[0] = f.ss[1] + 32.0; }, KvrdeOpen::bad_header,
       "is not before the last date"},
      {"first date equals last", [](Fixture& f) { f.ss[0] = f.ss[1]; }, KvrdeOpen::bad_header,
       "is not before the last date"},
      {"zero step", [](Fixture& f) { f.ss[2] = 0.0; f.records = 2; }, KvrdeOpen::bad_header,
       "days per record 0 is not positive"},
      {"negative step", [](Fixture& f) { f.ss[2] = -32.0; f.records = 2; }, KvrdeOpen::bad_header,
       "is not positive"},
      {"AU in metres", [](Fixture& f) { f.au = 149597870691.0; }, KvrdeOpen::bad_header,
       "AU 149597870691 km is not plausible (expected 1.49e+08 to 1.5e+08 km; is the file big-endian?)"},
      {"AU not a number", [](Fixture& f) { f.au = std::nan(""); }, KvrdeOpen::bad_header, "is not plausible"},
      // The band's ends are taken, as make_pleph and the project's readers take them.
      {"AU at the band's low end", [](Fixture& f) { f.au = 1.49e8; }, KvrdeOpen::ok, ""},
      {"AU at the band's high end", [](Fixture& f) { f.au = 1.50e8; }, KvrdeOpen::ok, ""},
      {"AU just below the band", [](Fixture& f) { f.au = std::nextafter(1.49e8, 0.0); }, KvrdeOpen::bad_header,
       "AU 148999999.99999997 km is not plausible"},
      {"AU just above the band", [](Fixture& f) { f.au = std::nextafter(1.50e8, 2e8); }, KvrdeOpen::bad_header,
       "AU 150000000.00000003 km is not plausible"},
      {"little-endian file", [](Fixture& f) { f.little_endian = true; }, KvrdeOpen::bad_header, "big-endian"},
      {"EMRAT zero", [](Fixture& f) { f.emrat = 0.0; }, KvrdeOpen::bad_header, "mass ratio 0 is not plausible"},
      // A finite ratio no real ephemeris has: every DE series gives about 81.3.
      {"EMRAT subnormal", [](Fixture& f) { f.emrat = 5e-324; }, KvrdeOpen::bad_header,
       "Earth-Moon mass ratio 5e-324 is not plausible (expected 70 to 90"},
      {"EMRAT 1e300", [](Fixture& f) { f.emrat = 1e300; }, KvrdeOpen::bad_header,
       "Earth-Moon mass ratio 1e+300 is not plausible"},
      {"EMRAT below the band", [](Fixture& f) { f.emrat = 69.99; }, KvrdeOpen::bad_header,
       "Earth-Moon mass ratio 69.99 is not plausible"},
      {"EMRAT above the band", [](Fixture& f) { f.emrat = 90.01; }, KvrdeOpen::bad_header, "is not plausible"},
      // A value next to the band's end is shown with the digits that tell it from the end.
      {"EMRAT just below the band", [](Fixture& f) { f.emrat = std::nextafter(70.0, 0.0); }, KvrdeOpen::bad_header,
       "Earth-Moon mass ratio 69.99999999999999 is not plausible (expected 70 to 90"},
      {"EMRAT just above the band", [](Fixture& f) { f.emrat = std::nextafter(90.0, 100.0); },
       KvrdeOpen::bad_header, "Earth-Moon mass ratio 90.00000000000001 is not plausible"},
      {"EMRAT at the band's low end", [](Fixture& f) { f.emrat = 70.0; }, KvrdeOpen::ok, ""},
      {"EMRAT at the band's high end", [](Fixture& f) { f.emrat = 90.0; }, KvrdeOpen::ok, ""},
      {"EMRAT of DE102", [](Fixture& f) { f.emrat = 81.3007; }, KvrdeOpen::ok, ""},
      {"19 terms overrun the work arrays", [](Fixture& f) { f.ipt[0][1] = 19; f.ipt[0][2] = 2; },
       KvrdeOpen::bad_header, "Mercury pointers (3, 19, 2) are out of range"},
      {"coefficients before the dates", [](Fixture& f) { f.ipt[0][0] = 1; }, KvrdeOpen::bad_header,
       "out of range"},
      {"no Sun", [](Fixture& f) { f.ipt[10][1] = 0; }, KvrdeOpen::bad_header, "Sun has no coefficients"},
      {"span not whole records", [](Fixture& f) { f.ss[1] += 5.0; f.records = 2; }, KvrdeOpen::bad_header,
       "not a whole number"},
      {"truncated file", [](Fixture& f) { f.records = 1; }, KvrdeOpen::short_file, "its span needs"},
  };
  // k gives each case its own file name.
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.damage(f);
    const std::string path = write_fixture(f, "hdr" + std::to_string(k++));
    // Resets before each open, since a second open without a reset returns already_open.
    kvrde_reset();
    EXPECT_EQ(open(path), c.want);
    EXPECT_NE(kvrde_message().find(c.text), std::string::npos) << kvrde_message();
    // After a refused open, a query reports not_open and zeroes its output, as the ones written
    // first show.
    if (c.want != KvrdeOpen::ok) {
      EXPECT_NE(kvrde_message().find(path), std::string::npos) << "the message names the file";
      double st[6] = {1, 1, 1, 1, 1, 1};
      EXPECT_EQ(kvrde_pleph_1(2451545.0, 3, 12, st), KvrdeStatus::not_open);
      for (double v : st) EXPECT_EQ(v, 0.0);
    }
  }
}

TEST_F(KvrdeTest, OpeningErrors) {
  int rs = 8144;
  EXPECT_EQ(kvrde_init("/nonexistent/de405.bin", rs), KvrdeOpen::cannot_open);
  EXPECT_NE(kvrde_message().find("/nonexistent/de405.bin"), std::string::npos);
  const std::string path = write_fixture(Fixture{}, "open");
  // A 4096-byte record size is refused, and the file is left unopened, since the next open with
  // 8144 succeeds.
  rs = 4096;
  EXPECT_EQ(kvrde_init(path, rs), KvrdeOpen::bad_record_size);
  rs = 8144;
  EXPECT_EQ(kvrde_init(path, rs), KvrdeOpen::ok);
  EXPECT_EQ(kvrde_state_data().kvr_unit, 990) << "unit 0 means 990";
  rs = 8144;
  EXPECT_EQ(kvrde_init(path, rs), KvrdeOpen::already_open) << "a second open needs a reset";
}

TEST_F(KvrdeTest, InterpolationMatchesDirectChebyshevSums) {
  Fixture f;
  ASSERT_EQ(open(write_fixture(f, "interp")), KvrdeOpen::ok);
  const double au = f.au;
  // Dates inside, at sub-interval and record seams, at both ends.
  const double dates[] = {f.ss[0], f.ss[0] + 0.3, f.ss[0] + 4.0, f.ss[0] + 8.0, f.ss[0] + 15.999,
                          f.ss[0] + 16.0, f.ss[0] + 31.75, f.ss[0] + 32.0, f.ss[0] + 47.123, f.ss[1]};
  // The Sun group has 2 sub-intervals (16 days), Mercury and the librations 4 (8 days) and the
  // Moon 8 (4 days). So +4, +8 and +16 are sub-interval seams and +32 is the record seam.
  for (double jd : dates) {
    SCOPED_TRACE(std::to_string(jd));
    double sun[6], mars[6];
    // The Sun as target 11 from centre 12 gives its stored series; Mars from 12 comes relative to
    // the Sun, as checked below.
    ASSERT_EQ(kvrde_pleph_1(jd, 11, 12, sun), KvrdeStatus::ok);
    ASSERT_EQ(kvrde_pleph_1(jd, 4, 12, mars), KvrdeStatus::ok);
    for (int i = 0; i < 3; ++i) {
      double sp, sv, mp, mv;
      direct(f, f.ipt[10], 3, jd, i, sp, sv);
      direct(f, f.ipt[3], 3, jd, i, mp, mv);
      // The small absolute term lets components near zero pass.
      EXPECT_NEAR(sun[i], sp / au, 1e-13 * std::fabs(sp / au) + 1e-16) << "Sun position, au";
      EXPECT_NEAR(sun[3 + i], sv / au, 1e-11 * std::fabs(sv / au) + 1e-16) << "Sun velocity, au/day";
      // Planets come out relative to the Sun.
      EXPECT_NEAR(mars[i], (mp - sp) / au, 1e-13 * std::fabs(mp / au) + 1e-16) << "Mars position, au";
      EXPECT_NEAR(mars[3 + i], (mv - sv) / au, 1e-11 * std::fabs(mv / au) + 1e-16) << "Mars velocity, au/day";
    }
    double nut[6];
    // Nutations (14) and librations (15) take centre 0 and come back unscaled. The nutation group
    // has two components, so component 1 is the angle at nut[1] with its rate at nut[3].
    ASSERT_EQ(kvrde_pleph_1(jd, 14, 0, nut), KvrdeStatus::ok);
    double np, nv;
    direct(f, f.ipt[11], 2, jd, 1, np, nv);
    EXPECT_NEAR(nut[1], np, 1e-13 * std::fabs(np)) << "nutation in obliquity, unscaled";
    EXPECT_NEAR(nut[3], nv, 1e-11 * std::fabs(nv)) << "its rate";
    double lib[6];
    ASSERT_EQ(kvrde_pleph_1(jd, 15, 0, lib), KvrdeStatus::ok);
    // The librations have three components: the third angle at lib[2] and its rate at lib[5].
    direct(f, f.lpt, 3, jd, 2, np, nv);
    EXPECT_NEAR(lib[2], np, 1e-13 * std::fabs(np)) << "third libration angle";
    EXPECT_NEAR(lib[5], nv, 1e-11 * std::fabs(nv)) << "its rate";
  }
}

TEST_F(KvrdeTest, EarthMoonAndSwitches) {
  Fixture f;
  const std::string path = write_fixture(f, "switch");
  ASSERT_EQ(open(path), KvrdeOpen::ok);
  const double jd = f.ss[0] + 40.7;
  double same[6] = {9, 9, 9, 9, 9, 9}, earth[6], emb[6], moon[6], mars[6], sun[6];
  // A target equal to its centre returns ok with all six entries zeroed, overwriting the 9s.
  EXPECT_EQ(kvrde_pleph_1(jd, 5, 5, same), KvrdeStatus::ok);
  for (double v : same) EXPECT_EQ(v, 0.0) << "target equal to centre";
  ASSERT_EQ(kvrde_pleph_1(jd, 3, 12, earth), KvrdeStatus::ok);
  ASSERT_EQ(kvrde_pleph_1(jd, 13, 12, emb), KvrdeStatus::ok);
  ASSERT_EQ(kvrde_pleph_1(jd, 10, 3, moon), KvrdeStatus::ok);
  ASSERT_EQ(kvrde_pleph_1(jd, 4, 12, mars), KvrdeStatus::ok);
  ASSERT_EQ(kvrde_pleph_1(jd, 11, 12, sun), KvrdeStatus::ok);
  for (int i = 0; i < 6; ++i) {
    // The Earth is the Earth-Moon barycentre less the geocentric Moon scaled by 1 / (1 + EMRAT).
    EXPECT_NEAR(earth[i], emb[i] - moon[i] / (1.0 + f.emrat), 1e-15 * std::fabs(emb[i])) << i;
    double mp, mv;
    // The Moon group (row 9) is stored geocentric, so the Moon from the Earth is its direct sum in
    // au; i % 3 picks the component for position and rate alike.
    direct(f, f.ipt[9], 3, jd, i % 3, mp, mv);
    EXPECT_NEAR(moon[i], (i < 3 ? mp : mv) / f.au, 1e-12 * std::fabs(moon[i])) << "geocentric Moon " << i;
  }
  kvrde_reset();
  // With the km switch, positions come as au times f.au and velocities as km per day over 86400,
  // in km/s.
  ASSERT_EQ(open(path, true, false), KvrdeOpen::ok);
  double km[6];
  ASSERT_EQ(kvrde_pleph_1(jd, 4, 12, km), KvrdeStatus::ok);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(km[i], mars[i] * f.au, 1e-13 * std::fabs(km[i])) << "km";
    EXPECT_NEAR(km[3 + i], mars[3 + i] * f.au / 86400.0, 1e-12 * std::fabs(km[3 + i])) << "km/s";
  }
  kvrde_reset();
  // With the barycentre switch, a planet from 12 is its heliocentric state plus the Sun's state
  // from 12 read without the switch.
  ASSERT_EQ(open(path, false, true), KvrdeOpen::ok);
  double bary[6];
  ASSERT_EQ(kvrde_pleph_1(jd, 4, 12, bary), KvrdeStatus::ok);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(bary[i], mars[i] + sun[i], 1e-13 * std::fabs(bary[i])) << "barycentric";
}

TEST_F(KvrdeTest, FailuresNeverLeaveStaleStates) {
  Fixture f;
  f.ss[1] = f.ss[0] + 96.0;  // three records, the middle one damaged
  f.damaged_record = 2;
  ASSERT_EQ(open(write_fixture(f, "stale")), KvrdeOpen::ok);
  struct Case {
    const char* name;
    double jd;
    KvrdeStatus want;
  };
  // A NaN date is reported as before_start. Days 40 and 41 both lie in the damaged second record;
  // the second query shows the failed read is not kept and reused.
  const Case cases[] = {
      {"before the first date", f.ss[0] - 1e-6, KvrdeStatus::before_start},
      {"long before", 2400000.5, KvrdeStatus::before_start},
      {"after the last date", f.ss[1] + 1e-6, KvrdeStatus::after_end},
      {"not a number", std::nan(""), KvrdeStatus::before_start},
      {"damaged record", f.ss[0] + 40.0, KvrdeStatus::read_failed},
      {"damaged record again", f.ss[0] + 41.0, KvrdeStatus::read_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double good[6];
    // Each case first loads a good state, so a failure that left it in place would show in the
    // checks below.
    ASSERT_EQ(kvrde_pleph_1(f.ss[0] + 3.0, 3, 12, good), KvrdeStatus::ok);
    double st[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(kvrde_pleph_1(c.jd, 3, 12, st), c.want);
    for (double v : st) EXPECT_EQ(v, 0.0) << "no state of another date";
    // All 13 rows of the reader's stored states must be cleared, not only the output.
    for (int b = 0; b < 13; ++b)
      for (int i = 0; i < 6; ++i) EXPECT_EQ(kvrde_state_data().kvr_pv[b][i], 0.0);
    EXPECT_FALSE(kvrde_message().empty());
  }
  // The first and last dates are inside.
  double st[6];
  // Both ends of the span are accepted.
  EXPECT_EQ(kvrde_pleph_1(f.ss[0], 3, 12, st), KvrdeStatus::ok);
  EXPECT_EQ(kvrde_pleph_1(f.ss[1], 3, 12, st), KvrdeStatus::ok);
}

// A data record with a coefficient that is not finite, or so large that the
// series would overflow, is refused when read, as a damaged record, naming the
// file, the record and the coefficient; it is not kept, and the records around
// it still serve.
TEST_F(KvrdeTest, ImpossibleCoefficientIsADamagedRecord) {
  struct Case {
    const char* name;
    int position;
    double value;
    const char* text;
  };
  // Position 3 is Mercury's first coefficient and kKvrdeCoeffs (1018) the last libration one. 760
  // lies in the Sun's group from 753, and 500 in the Moon's from 441.
  const Case cases[] = {
      {"NaN in Mercury's first coefficient", 3, std::nan(""), "coefficient 3 is nan"},
      {"infinity in the Sun", 760, HUGE_VAL, "coefficient 760 is inf"},
      {"minus infinity in the last libration coefficient", kKvrdeCoeffs, -HUGE_VAL, "coefficient 1018 is -inf"},
      {"finite but beyond the limit in the Moon", 500, 3.6873e307, "coefficient 500 is 3.6873e+307"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvrde_reset();
    Fixture f;
    f.ss[1] = f.ss[0] + 96.0;  // three records, the middle one with the bad value
    f.bad_record = 2;
    f.bad_position = c.position;
    f.bad_value = c.value;
    const std::string path = write_fixture(f, "nonfinite");
    ASSERT_EQ(open(path), KvrdeOpen::ok) << kvrde_message();
    double st[6];
    // A date in the first record, before the bad one, reads normally.
    EXPECT_EQ(kvrde_pleph_1(f.ss[0] + 3.0, 3, 12, st), KvrdeStatus::ok);
    // The second pass shows a refused record is not cached: it is read and refused again with the
    // same message.
    for (int pass = 0; pass < 2; ++pass) {
      for (double& v : st) v = 7.0;
      EXPECT_EQ(kvrde_pleph_1(f.ss[0] + 40.0, 3, 12, st), KvrdeStatus::read_failed) << "pass " << pass;
      for (double v : st) EXPECT_EQ(v, 0.0);
      const std::string& m = kvrde_message();
      // Data record 2 is file record 4, after the header and constants records.
      EXPECT_NE(m.find(path + " record 4 "), std::string::npos) << m;
      EXPECT_NE(m.find(c.text), std::string::npos) << m;
    }
    // Day 70 is in data record 3, past the refused one.
    EXPECT_EQ(kvrde_pleph_1(f.ss[0] + 70.0, 3, 12, st), KvrdeStatus::ok);
    for (double v : st) EXPECT_TRUE(std::isfinite(v));
    // Every case writes the same tag, so the file is removed before the next case.
    std::remove(path.c_str());
  }
}

// A header whose step is a hair off the span per record (found by fuzzing): the last
// date once picked the first record with a time of nearly 2 and read past the buffer.
TEST_F(KvrdeTest, StepOffTheSpanStaysInsideItsRecords) {
  struct Case {
    const char* name;
    double ss[3];
  };
  // Steps slightly longer or shorter than the span over two records, and dates half a day off the
  // usual half-day start.
  const Case cases[] = {
      {"step a hair long", {2436912.5, 2436976.5, 32.000000044790795}},
      {"step a hair short", {2436912.5, 2436976.5, 31.99999996}},
      {"first date off a half day", {2451536.7, 2451600.7, 32.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvrde_reset();
    Fixture f;
    for (int i = 0; i < 3; ++i) f.ss[i] = c.ss[i];
    // Two data records are written whatever the step, so the file holds exactly the span.
    f.records = 2;
    ASSERT_EQ(open(write_fixture(f, "step")), KvrdeOpen::ok) << kvrde_message();
    // The first date, just before the first record's end, just past the seam and the last date:
    // the places where a record or sub-interval index from the step could fall outside.
    for (double jd : {f.ss[0], f.ss[0] + 0.3, f.ss[0] + f.ss[2] - 1e-7, f.ss[0] + f.ss[2] + 0.2, f.ss[1]}) {
      SCOPED_TRACE(jd);
      double near[6], at[6];
      // The same body a moment earlier (later at the first date): the series is continuous.
      const double other = jd == f.ss[0] ? jd + 1e-6 : jd - 1e-6;
      ASSERT_EQ(kvrde_pleph_1(jd, 3, 12, at), KvrdeStatus::ok) << kvrde_message();
      ASSERT_EQ(kvrde_pleph_1(other, 3, 12, near), KvrdeStatus::ok) << kvrde_message();
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(at[i], near[i], 1e-3 * (1.0 + std::fabs(near[i]))) << "au";
    }
  }
}

// A nutation or libration group with coefficients but no sub-interval is not on
// the file (found by fuzzing: its unchecked count of 40 terms was interpolated
// past the work arrays).
TEST_F(KvrdeTest, GroupWithoutSubIntervalsIsNotOnTheFile) {
  struct Case {
    const char* name;
    int group;  // 11 nutations, 12 librations
    int target;
    KvrdeStatus want;
  };
  const Case cases[] = {
      {"nutations", 11, 14, KvrdeStatus::no_nutations},
      {"librations", 12, 15, KvrdeStatus::no_librations},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvrde_reset();
    Fixture f;
    // Nutation row with 40 terms and no sub-intervals; the librations still end at 1018, so the
    // header is accepted.
    if (c.group == 11) {
      f.ipt[11][1] = 40;
      f.ipt[11][2] = 0;
    } else {
      // With 10 sub-intervals the nutations run from 819 to 819 + 10 * 2 * 10 - 1 = 1018, so the
      // header still accounts for every coefficient while the librations get none.
      f.ipt[11][2] = 10;  // the nutations now end at 1018
      f.lpt[1] = 40;
      f.lpt[2] = 0;
    }
    const std::string path = write_fixture(f, "nosub");
    ASSERT_EQ(open(path), KvrdeOpen::ok) << kvrde_message();
    double st[6] = {7, 7, 7, 7, 7, 7};
    // The group's absence has its own status, and the output is zeroed.
    EXPECT_EQ(kvrde_pleph_1(f.ss[0] + 5.0, c.target, 0, st), c.want);
    for (double v : st) EXPECT_EQ(v, 0.0);
    // Other bodies still interpolate from the same file.
    EXPECT_EQ(kvrde_pleph_1(f.ss[0] + 5.0, 3, 12, st), KvrdeStatus::ok);
    std::remove(path.c_str());
  }
}

TEST_F(KvrdeTest, OneReadPerRecordAndMissingNutations) {
  Fixture f;
  // The librations still end at 1018, so the header passes with the nutations empty.
  f.ipt[11][1] = 0;  // no nutations; librations still end at 1018
  ASSERT_EQ(open(write_fixture(f, "reads")), KvrdeOpen::ok);
  double st[6];
  // Only the change in the read counter is checked, since the open may already have counted reads.
  const long r0 = kvrde_state_data().reads;
  // Nineteen dates from day 0.5 to 31.1, all in the first record.
  for (double d = 0.5; d < 31.9; d += 1.7) ASSERT_EQ(kvrde_pleph_1(f.ss[0] + d, 3, 12, st), KvrdeStatus::ok);
  EXPECT_EQ(kvrde_state_data().reads - r0, 1) << "dates within one record read it once";
  // Day 33 is in the second record, so one more read.
  ASSERT_EQ(kvrde_pleph_1(f.ss[0] + 33.0, 3, 12, st), KvrdeStatus::ok);
  EXPECT_EQ(kvrde_state_data().reads - r0, 2);
  EXPECT_EQ(kvrde_pleph_1(f.ss[0] + 33.0, 14, 0, st), KvrdeStatus::no_nutations);
  for (double v : st) EXPECT_EQ(v, 0.0);
  // The librations are served although the nutations are absent.
  EXPECT_EQ(kvrde_pleph_1(f.ss[0] + 33.0, 15, 0, st), KvrdeStatus::ok);
}

// ---- The real DE405 file -----------------------------------------------------------

TEST_F(KvrdeTest, RealFileAgainstPlutoReader) {
  if (!exists(kDe405)) GTEST_SKIP() << "needs " << kDe405 << " (scripts/make-data.sh)";
  ASSERT_EQ(open(kDe405), KvrdeOpen::ok) << kvrde_message();
  // The reference reader opens the same file on its own.
  void* eph = jpl_init_ephemeris(kDe405.c_str(), nullptr, nullptr);
  ASSERT_NE(eph, nullptr) << "pluto-jpl-eph cannot read " << kDe405;
  const KvrdeState& s = kvrde_state_data();
  EXPECT_EQ(s.numde, 405);
  EXPECT_DOUBLE_EQ(s.au, jpl_get_double(eph, JPL_EPHEM_AU_IN_KM));
  EXPECT_DOUBLE_EQ(s.ss[0], jpl_get_double(eph, JPL_EPHEM_START_JD));
  EXPECT_DOUBLE_EQ(s.ss[1], jpl_get_double(eph, JPL_EPHEM_END_JD));

  // 1,000 dates: record seams (start of every few records), both ends, and spread dates.
  std::vector<double> dates{s.ss[0], s.ss[1]};
  // A third of the dates are record starts, stepping 7 records at a time modulo the count; the
  // rest are fractional multiples spread over the span.
  for (int i = 0; dates.size() < 1000; ++i) {
    if (i % 3 == 0)
      dates.push_back(s.ss[0] + s.ss[2] * ((i * 7) % s.nrecords));
    else
      dates.push_back(s.ss[0] + (s.ss[1] - s.ss[0]) * std::fmod(i * 0.6180339887498949, 1.0));
  }
  for (double jd : dates) {
    SCOPED_TRACE(std::to_string(jd));
    double ours[6], ref[6];
    ASSERT_EQ(kvrde_pleph_1(jd, 3, 12, ours), KvrdeStatus::ok);
    // This reader's centre 12 for a planet is the Sun, which the reference numbers 11.
    ASSERT_EQ(jpl_pleph(eph, jd, 3, 11, ref, 1), 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(ours[i], ref[i], 1e-14) << "heliocentric Earth, au";
      EXPECT_NEAR(ours[3 + i], ref[3 + i], 1e-15) << "heliocentric Earth, au/day";
    }
  }
  // Other bodies and the nutations at a sample of the dates.
  for (std::size_t k = 0; k < dates.size(); k += 37) {
    const double jd = dates[k];
    SCOPED_TRACE(std::to_string(jd));
    double ours[6], ref[6];
    ASSERT_EQ(kvrde_pleph_1(jd, 10, 3, ours), KvrdeStatus::ok);
    ASSERT_EQ(jpl_pleph(eph, jd, 10, 3, ref, 1), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(ours[i], ref[i], 1e-15) << "geocentric Moon";
    ASSERT_EQ(kvrde_pleph_1(jd, 5, 12, ours), KvrdeStatus::ok);
    ASSERT_EQ(jpl_pleph(eph, jd, 5, 11, ref, 1), 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(ours[i], ref[i], 1e-13) << "heliocentric Jupiter";
    ASSERT_EQ(kvrde_pleph_1(jd, 14, 0, ours), KvrdeStatus::ok);
    ASSERT_EQ(jpl_pleph(eph, jd, 14, 0, ref, 1), 0);
    // Only the first four entries are compared: two nutation angles and their rates.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(ours[i], ref[i], 1e-16) << "nutations, rad and rad/day";
  }
  jpl_close_ephemeris(eph);
}

// Pairs with the Sun are true relative states in both frames; body 12 is the origin
// of the frame (the Sun's centre for the planets without the switch, the barycentre
// for the Sun and with the switch).
TEST_F(KvrdeTest, RealFileSunPairsAgainstPlutoReader) {
  if (!exists(kDe405)) GTEST_SKIP() << "needs " << kDe405 << " (scripts/make-data.sh)";
  void* eph = jpl_init_ephemeris(kDe405.c_str(), nullptr, nullptr);
  ASSERT_NE(eph, nullptr) << "pluto-jpl-eph cannot read " << kDe405;
  // pluto-jpl-eph numbers the Sun 11, the barycentre 12, the Earth-Moon barycentre 13.
  struct Case {
    bool barycentric;
    int target, centre;          // this reader
    int ref_target, ref_centre;  // pluto-jpl-eph
  };
  // In the reference numbering 11 is the Sun and 12 the barycentre. Earth from 12 maps to the
  // Sun-centred pair without the switch and to the barycentric pair with it.
  const Case cases[] = {
      {false, 3, 11, 3, 11},  {false, 11, 3, 11, 3},   {false, 10, 11, 10, 11}, {false, 11, 10, 11, 10},
      {false, 5, 11, 5, 11},  {false, 13, 11, 13, 11}, {false, 11, 13, 11, 13}, {false, 11, 12, 11, 12},
      {false, 12, 11, 12, 11}, {false, 3, 12, 3, 11},  {true, 3, 11, 3, 11},    {true, 11, 10, 11, 10},
      {true, 3, 12, 3, 12},   {true, 11, 12, 11, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + " from " + std::to_string(c.centre) +
                 (c.barycentric ? ", barycentric" : ""));
    kvrde_reset();
    // Each case reopens the file with its own switch.
    ASSERT_EQ(open(kDe405, false, c.barycentric), KvrdeOpen::ok) << kvrde_message();
    for (double jd : {2440000.5, 2451545.0, 2460400.5, 2469807.5}) {
      SCOPED_TRACE(std::to_string(jd));
      double ours[6], ref[6];
      ASSERT_EQ(kvrde_pleph_1(jd, c.target, c.centre, ours), KvrdeStatus::ok);
      ASSERT_EQ(jpl_pleph(eph, jd, c.ref_target, c.ref_centre, ref, 1), 0);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ours[i], ref[i], 1e-13) << "au";
        EXPECT_NEAR(ours[3 + i], ref[3 + i], 1e-15) << "au/day";
      }
    }
  }
  jpl_close_ephemeris(eph);
}

TEST_F(KvrdeTest, RealFileEarthAgainstLiberfa) {
  // eraEpv00 follows DE405 to a few km: this checks the dating of the converted records.
  if (!exists(kDe405)) GTEST_SKIP() << "needs " << kDe405 << " (scripts/make-data.sh)";
  ASSERT_EQ(open(kDe405), KvrdeOpen::ok) << kvrde_message();
  // A step that is not a whole number of days lands at varied times within the records across the
  // span.
  for (double jd = 2436913.0; jd < 2473488.0; jd += 411.37) {
    SCOPED_TRACE(std::to_string(jd));
    double ours[6], pvh[2][3], pvb[2][3];
    ASSERT_EQ(kvrde_pleph_1(jd, 3, 12, ours), KvrdeStatus::ok);
    eraEpv00(jd, 0.0, pvh, pvb);
    for (int i = 0; i < 3; ++i) {
      // The bounds of 1e-7 au and 5e-9 au/day leave room for eraEpv00's own departure from the
      // ephemeris.
      EXPECT_NEAR(ours[i], pvh[0][i], 1e-7) << "au";
      EXPECT_NEAR(ours[3 + i], pvh[1][i], 5e-9) << "au/day";
    }
  }
  double st[6];
  // One date before the first valid date and one after the last give the two out-of-span statuses.
  EXPECT_EQ(kvrde_pleph_1(2436912.0, 3, 12, st), KvrdeStatus::before_start);
  EXPECT_EQ(kvrde_pleph_1(2473489.0, 3, 12, st), KvrdeStatus::after_end);
}
