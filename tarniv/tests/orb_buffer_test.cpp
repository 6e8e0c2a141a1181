// Tests of the solution buffer: the fixed-column records and orbit lines, the flags,
// the ranking and its two sorts, the RMS histogram and bad-H diversion, the run
// summary, the help-file copy and the upper-case conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "child_process.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"

using namespace tarniv;

namespace {

// A stream whose text can be read back.
class Capture {
 public:
  // Takes an anonymous temporary file from std::tmpfile, which is deleted when the destructor
  // closes it; code under test writes to it through file().
  Capture() : f_(std::tmpfile()) {}
  ~Capture() { std::fclose(f_); }
  // Copying is deleted so that exactly one object owns the handle and it is closed exactly once.
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* file() { return f_; }
  // Returns everything written so far, not just the text since the last call, because each call
  // rereads from the start; badh.lines() is called twice further down and gives the same lines
  // both times.
  std::string text() {
    // Flushing first makes output still held in the stdio buffer visible to the read that follows
    // on the same stream.
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
    // C stdio requires a positioning call between reading and writing on an update stream, and
    // seeking to the end makes later writes append instead of overwriting earlier text.
    std::fseek(f_, 0, SEEK_END);
    return s;
  }
  // Splits on newline and keeps only completed lines: "a\nb" gives {"a"}, and an empty file gives
  // an empty vector, so size() counts lines that ended with a newline.
  std::vector<std::string> lines() {
    std::vector<std::string> v;
    std::string t = text(), cur;
    for (char c : t) {
      if (c == '\n') {
        v.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    return v;
  }

 private:
  std::FILE* f_;
};

// Each test starts from reset global state: 12 observations, a fixed designation, an arc and a
// triple of times, and output sent to the member capture.
class TarnivOrbBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resets come first because they would clear the fields set just after them.
    obs_details_reset();
    orb_buffer_reset();
    ObsDetails& od = obs_details();
    obs_set_count(12);
    od.pdes = "K24A00B";
    od.observed_arc = 40.123;
    // The epoch 2460220.5 appears in the records as MJD 60220.0, that is 2460220.5 minus
    // 2400000.5.
    od.jd = {2460200.5, 2460220.53, 2460240.56};  // epoch int(2460220.53) + 0.5
    od.nelements = 6;
    orb_buffer().out = out.file();
  }
  void TearDown() override { orb_buffer_reset(); }

  // Store with an RMS given (no recomputation).
  static bool store(const Elements& el, double h, double spread, double rms, char method) {
    // A nonzero rms is stored as given; an rms of 0 makes storeels recompute it (see
    // WhatIsNotStored). The arguments 0, 2 and 0.15 are the same for every store here, so records
    // differ only in the values passed in.
    return storeels(el, 0, 2, h, spread, 0.15, rms, method);
  }
  // Reads a buffer record directly; after select_orbit the records stand in ranked order, so
  // record(0) is the best one.
  static std::string record(int i) { return orb_buffer().orbits[static_cast<std::size_t>(i)]; }

  // Members are destroyed after TearDown runs, so the file stays open for the whole test body and
  // for TearDown.
  Capture out;
};

// Fields are T, w, node, i, q, e in that order; T 2460100.3 is written as MJD 60099.8000000.
const Elements kPlain{2460100.3, 150.0, 80.0, 8.0, 2.1, 0.15};
// Values at the edge of their fields: node 359.99999996 rounds to 360.0000000 at seven decimals,
// and T becomes 59999.6234568.
const Elements kOdd{2460000.123456789, 0.0000001, 359.99999996, 123.4567891, 1.5, 0.5};
// Hyperbolic, with e written as 123.4567890 in the raw record and 123.456789000 in the orbit line.
const Elements kFast{2460210.0, 20.0, 10.0, 45.0, 0.75, 123.456789};

}  // namespace

TEST_F(TarnivOrbBuffer, OrbitLinesAndRawRecordsColumnForColumn) {
  // Orbit lines (output format 2). The second candidate is stored as number 2 and
  // written with rank 1.
  ASSERT_TRUE(store(kOdd, 21.456, 0.734, 0.123, 'M'));
  // Stored second but with the lower RMS, so it ranks first; the line below is its orbit line.
  ASSERT_TRUE(store(kPlain, 15.2, 0.05, 0.047, 'C'));
  // Without out_all only the best candidate is written, hence a single line from two records.
  select_orbit();
  const std::vector<std::string> got = out.lines();
  ASSERT_EQ(got.size(), 1u);
  //                 1         2         3         4         5         6         7         8         9        10        11        12        13
  //        1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456
  EXPECT_EQ(got[0],
           "K24A00B      COM     2.100000000    0.150000000   8.0000000  80.0000000 150.0000000     60099.8000000 15.20 60220.0      1 6 -1 TAR-NIV");
  // The raw solution of each record (columns 1-165), before any rank is written.
  //                 1         2         3         4         5         6         7         8         9        10        11        12        13        14        15        16
  //        123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345
  EXPECT_EQ(record(0).substr(0, 165),
           "K24A00B      undef COM     2.100000000    0.150000000   8.0000000  80.0000000 150.0000000     60099.8000000  15.20 60220.0  0.047  12   40.123 C6     2          0.05");
  // The first candidate carries H from spread 0.73, U from q 1.5 and e 0.5, and S from RMS 0.123,
  // the same causes the Flags test shows one at a time.
  EXPECT_EQ(record(1).substr(0, 165),
           "K24A00B      undef COM     1.500000000    0.500000000 123.4567891 360.0000000   0.0000001     59999.6234568  21.46 60220.0  0.123  12   40.123 M6     1      HUS 0.73");
  // Each record holds 330 characters; the comparisons above check only the first 165, the raw
  // solution.
  EXPECT_EQ(record(0).size(), 330u);
}

TEST_F(TarnivOrbBuffer, ValuesThatDoNotFitKeepThemAndStayApart) {
  // A number too wide for its field keeps its value in that width (fewer decimals,
  // or exponent form), and one after another number never runs into it; the
  // columns of the fields that fit do not move.
  struct Case {
    const char* name;
    Elements el;
    double h, spread, rms, arc;
    std::string line;  // orbit line (output format 2)
    std::string raw;   // raw solution, columns 1-165
  };
  // Worked widths: H -159.13 becomes "-159." in the five-column orbit-line field but "-159.1" in
  // the six-column raw field, and RMS 388440.58 becomes "3.88E5".
  const Case cases[] = {
      {"nearly fixed object: huge q and e, H and RMS too wide",
       {2408850.4038306, 169.4033567, 159.1779253, 72.1971449, 335093.61562262, 1.471674715e17},
       -159.13,
       0.0,
       388440.58,
       40.123,
       //            1         2         3         4         5         6         7         8         9        10        11        12        13
       //   123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345
           "K24A00B      COM 335093.61562262 1.471674715E17  72.1971449 159.1779253 169.4033567      8849.9038306 -159. 60220.0      1 6 -1 TAR-NIV",
       //            1         2         3         4         5         6         7         8         9        10        11        12        13        14        15        16
       //   123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345
           "K24A00B      undef COM 335093.61562262 1.471674715E17  72.1971449 159.1779253 169.4033567      8849.9038306 -159.1 60220.0 3.88E5  12   40.123 M6     1        S 0.00"},
      {"H that fills its field after the time of perihelion",
       {2460100.3, 150.0, 80.0, 8.0, 2.1, 0.15},
       -25.27,
       0.1,
       0.05,
       40.123,
       //            1         2         3         4         5         6         7         8         9        10        11        12        13
       //   123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345
           "K24A00B      COM     2.100000000    0.150000000   8.0000000  80.0000000 150.0000000     60099.8000000 -25.3 60220.0      1 6 -1 TAR-NIV",
       //            1         2         3         4         5         6         7         8         9        10        11        12        13        14        15        16
       //   123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345
           "K24A00B      undef COM     2.100000000    0.150000000   8.0000000  80.0000000 150.0000000     60099.8000000 -25.27 60220.0  0.050  12   40.123 M6     1          0.10"},
      {"large e and RMS, wide arc, spread that fills its field after a flag",
       {2460100.3, 150.0, 80.0, 8.0, 2.1, 2416.746713729},
       15.2,
       12.345,
       150.0,
       123456.789,
       //            1         2         3         4         5         6         7         8         9        10        11        12        13
       //   123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345
           "K24A00B      COM     2.100000000 2416.746713729   8.0000000  80.0000000 150.0000000     60099.8000000 15.20 60220.0      1 6 -1 TAR-NIV",
       //            1         2         3         4         5         6         7         8         9        10        11        12        13        14        15        16
       //   123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345
           "K24A00B      undef COM     2.100000000   2416.7467137   8.0000000  80.0000000 150.0000000     60099.8000000  15.20 60220.0 150.00  12 123456.8 M6     1      H S 12.3"},
  };
  // max_rms is raised so that the huge RMS values here are stored instead of rejected.
  obs_details().max_rms = 1e6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting nsol makes each case overwrite record one, so record(0) is this case's record.
    orb_buffer().nsol = 0;
    obs_details().observed_arc = c.arc;
    ASSERT_TRUE(store(c.el, c.h, c.spread, c.rms, 'M'));
    EXPECT_EQ(record(0).substr(0, 165), c.raw);
    Capture cap;
    // A new capture for each case, so that lines() holds only this case's output.
    orb_buffer().out = cap.file();
    select_orbit();
    const std::vector<std::string> got = cap.lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.line);
  }
}

TEST_F(TarnivOrbBuffer, ImpossibleElementsAreNoSolution) {
  struct Case {
    const char* name;
    Elements el;
    bool stored;
  };
  // Replaces the element at position k (0 T, 1 w, 2 node, 3 i, 4 q, 5 e, as the case names show)
  // in a copy of kPlain.
  auto with = [](int k, double v) {
    Elements el = kPlain;
    element(el, k) = v;
    return el;
  };
  const double nan = std::nan("");
  // Accepted ranges shown by the cases: q above 0, e at least 0, i from 0 to 180 inclusive, node
  // and w from 0 up to but not including 360, and no NaN.
  const Case cases[] = {
      {"q negative", with(4, -1897.003423963), false},
      {"q zero", with(4, 0.0), false},
      {"e negative", with(5, -0.1), false},
      {"inclination above 180", with(3, 4010.8423285), false},
      {"inclination just above 180", with(3, 180.0000001), false},
      {"inclination negative", with(3, -1.0), false},
      {"node 360", with(2, 360.0), false},
      {"node negative", with(2, -0.5), false},
      {"argument of perihelion 360", with(1, 360.0), false},
      {"argument of perihelion above 360", with(1, 725.0), false},
      {"time of perihelion not a number", with(0, nan), false},
      {"q not a number", with(4, nan), false},
      {"inclination 0", with(3, 0.0), true},
      {"inclination 180", with(3, 180.0), true},
      {"node 0", with(2, 0.0), true},
      {"argument of perihelion just below 360", with(1, 359.9999999), true},
      {"e 0", with(5, 0.0), true},
      {"hyperbolic", with(5, 2416.746713729), true},
  };
  obs_details().max_rms = 1e6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both counters are cleared so that one case's stores do not carry into the next.
    orb_buffer().nsol = 0;
    orb_buffer().nsuspect = 0;
    Capture cap;
    orb_buffer().out = cap.file();
    EXPECT_EQ(store(c.el, 15.0, 0.1, 0.05, 'M'), c.stored);
    // Neither an RMS given nor one recomputed makes an impossible orbit a solution.
    EXPECT_EQ(store(c.el, 15.0, 0.1, 0.0, 'M'), c.stored);
    // Two stores of the same valid elements give two records; select_orbit still writes one line,
    // and none when nothing was stored.
    EXPECT_EQ(orb_buffer().nsol, c.stored ? 2 : 0);
    select_orbit();
    EXPECT_EQ(cap.lines().size(), c.stored ? 1u : 0u);
  }
}

TEST_F(TarnivOrbBuffer, RankingReadsRmsAndEccentricityByValue) {
  // RMS and e texts that do not fit their fields are written with fewer decimals or
  // in exponent form; the ranking still orders them by value.
  struct Case {
    const char* name;
    // e is 1.2 or more in every entry, so all are flagged S and the order rests on RMS and then e.
    std::vector<std::tuple<double, double>> stored;  // rms, e (every one suspicious)
    std::vector<int> order;  // storing numbers (1-based) in ranked order
  };
  const Case cases[] = {
      {"RMS from 99.5 to 999999.5", {{150.0, 1.2}, {999999.5, 1.2}, {99.5, 1.2}, {1234.5, 1.2}}, {3, 1, 4, 2}},
      {"equal RMS: e from 99.9 to 150", {{0.05, 150.0}, {0.05, 99.9}, {0.05, 1.5}}, {3, 2, 1}},
  };
  obs_details().max_rms = 1e6;
  // out_all writes every candidate, so all four lines must appear in ranked order.
  orb_buffer().out_all = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orb_buffer().nsol = 0;
    for (const auto& [rms, e] : c.stored) {
      Elements el = kPlain;
      el.e = e;
      ASSERT_TRUE(store(el, 15.0, 0.1, rms, 'M'));
    }
    Capture cap;
    orb_buffer().out = cap.file();
    select_orbit();
    ASSERT_EQ(cap.lines().size(), c.order.size());
    for (std::size_t j = 0; j < c.order.size(); ++j) {
      SCOPED_TRACE(j);
      // The storing number sits in columns 146-151 and travels with its record when the ranking
      // reorders the buffer.
      EXPECT_EQ(std::stoi(record(static_cast<int>(j)).substr(145, 6)), c.order[j]) << "stored number";
    }
  }
}

TEST_F(TarnivOrbBuffer, RawOutputFormatCarriesTheRankInColumns152To157) {
  // Format 1 writes the raw 165-column record instead of the orbit line, with the rank filled in
  // columns 152-157.
  orb_buffer().output_format = 1;
  ObsDetails& od = obs_details();
  // Only the first 12 characters reach column 1-12 of the output.
  od.pdes = "ABCDEFGHIJKLMNOP";  // cut to 12
  ASSERT_TRUE(store(kOdd, 21.456, 0.734, 0.123, 'M'));
  // kFast is hyperbolic, which flags it S even though its RMS of 0.015 is the lowest.
  ASSERT_TRUE(store(kFast, 14.0, 0.0, 0.015, 'O'));
  orb_buffer().out_all = true;
  select_orbit();
  const std::vector<std::string> got = out.lines();
  ASSERT_EQ(got.size(), 2u);
  // Both are suspicious, so the lower RMS ranks first: stored number 2, rank 1.
  //                 1         2         3         4         5         6         7         8         9        10        11        12        13        14        15        16
  //        123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345
  EXPECT_EQ(got[0],
           "ABCDEFGHIJKL undef COM     0.750000000    123.4567890  45.0000000  10.0000000  20.0000000     60209.5000000  14.00 60220.0  0.015  12   40.123 O6     2     1  S 0.00");
  EXPECT_EQ(got[1],
           "ABCDEFGHIJKL undef COM     1.500000000    0.500000000 123.4567891 360.0000000   0.0000001     59999.6234568  21.46 60220.0  0.123  12   40.123 M6     1     2HUS 0.73");
}

// Checks the orbit line of a hyperbolic e of 123.456789 printed with nine decimals, and the cut
// designation.
TEST_F(TarnivOrbBuffer, OrbitLineOfALargeEccentricity) {
  obs_details().pdes = "ABCDEFGHIJKLMNOP";
  ASSERT_TRUE(store(kFast, 14.0, 0.0, 0.015, 'O'));
  select_orbit();
  //                 1         2         3         4         5         6         7         8         9        10        11        12        13
  //        1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456
  EXPECT_EQ(out.text(),
           "ABCDEFGHIJKL COM     0.750000000  123.456789000  45.0000000  10.0000000  20.0000000     60209.5000000 14.00 60220.0      1 6 -1 TAR-NIV\n");
}

TEST_F(TarnivOrbBuffer, Flags) {
  struct Case {
    const char* name;
    double q, e, rms, spread;
    char method;
    const char* flags;  // columns 158-160
  };
  // The method letter changes the flags: q 0.5 and e 0.5 give S for 'C' but not for 'M', and RMS
  // 0.09 gives U for 'O' but nothing for 'M'.
  const Case cases[] = {
      {"plain", 2.1, 0.15, 0.05, 0.1, 'C', "   "},
      {"hyperbolic", 2.0, 1.2, 0.05, 0.1, 'M', "  S"},
      {"e 0.5, q 1.5: unusual", 1.5, 0.5, 0.05, 0.1, 'M', " U "},
      {"Gauss, e 0.5, q 0.5", 0.5, 0.5, 0.05, 0.1, 'C', " US"},
      {"scan, e 0.5, q 0.5", 0.5, 0.5, 0.05, 0.1, 'M', " U "},
      {"RMS above pref_rms", 2.1, 0.15, 0.11, 0.1, 'M', "  S"},
      {"Gauss RMS above des_rms", 2.1, 0.15, 0.09, 0.1, 'O', " U "},
      {"scan RMS above des_rms", 2.1, 0.15, 0.09, 0.1, 'M', "   "},
      {"spread above max_dh_v", 2.1, 0.15, 0.05, 0.61, 'C', "H  "},
      {"e exactly 1", 2.1, 1.0, 0.05, 0.1, 'M', "  S"},
      {"e exactly 0.4, q below 2", 1.9, 0.4, 0.05, 0.1, 'M', " U "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orb_buffer().nsol = 0;
    orb_buffer().nsuspect = 0;
    Elements el = kPlain;
    el.q = c.q;
    el.e = c.e;
    ASSERT_TRUE(store(el, 15.0, c.spread, c.rms, c.method));
    EXPECT_EQ(record(0).substr(157, 3), c.flags);
    // nsuspect counts stores whose third flag column is S, and nothing else.
    EXPECT_EQ(orb_buffer().nsuspect, c.flags[2] == 'S' ? 1 : 0);
  }
}

TEST_F(TarnivOrbBuffer, WhatIsNotStored) {
  ObsDetails& od = obs_details();
  od.nelements = 0;
  // 0.21 is rejected and 0.2 accepted, so an RMS equal to max_rms is stored.
  EXPECT_FALSE(store(kPlain, 15.0, 0.1, 0.21, 'C')) << "above max_rms";
  EXPECT_TRUE(store(kPlain, 15.0, 0.1, 0.2, 'C')) << "at max_rms";
  EXPECT_EQ(od.nelements, 6) << "nelements 0 becomes 6";
  // RMS 0 is recomputed; without observations it cannot be, and nothing is stored.
  obs_set_count(0);
  EXPECT_FALSE(store(kPlain, 15.0, 0.1, 0.0, 'C'));
  EXPECT_EQ(orb_buffer().nsol, 1);
}

TEST_F(TarnivOrbBuffer, SelectedOrbit) {
  struct Case {
    const char* name;
    std::vector<std::tuple<double, double>> stored;  // rms, e
    int written;  // number (1-based, storing order) of the one written
  };
  const Case cases[] = {
      {"lower RMS wins", {{0.05, 0.15}, {0.03, 0.15}}, 2},
      {"unsuspicious beats a better suspicious one", {{0.01, 1.2}, {0.15, 0.15}}, 2},
      {"equal RMS: smaller e", {{0.03, 0.25}, {0.03, 0.2}, {0.03, 0.3}}, 2},
      {"one record", {{0.07, 0.1}}, 1},
  };
  // With pref_rms 0.18, RMS 0.15 is not suspicious, so the e 0.15 record beats the e 1.2 one
  // despite its RMS being higher than 0.01.
  obs_details().pref_rms = 0.18;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap;
    orb_buffer().out = cap.file();
    orb_buffer().nsol = 0;
    for (const auto& [rms, e] : c.stored) {
      Elements el = kPlain;
      el.e = e;
      ASSERT_TRUE(store(el, 15.0, 0.1, rms, 'M'));
    }
    select_orbit();
    const std::vector<std::string> got = cap.lines();
    ASSERT_EQ(got.size(), 1u);
    const auto& [rms, e] = c.stored[static_cast<std::size_t>(c.written - 1)];
    char want[64];
    // The expected eccentricity text is built with the same "%15.9f" layout the orbit line uses in
    // columns 33-47.
    std::snprintf(want, sizeof want, "%15.9f", e);
    EXPECT_EQ(got[0].substr(32, 15), want) << "eccentricity, columns 33-47";
    EXPECT_EQ(got[0].substr(115, 7), "      1") << "rank, columns 117-122";
    // After ranking, record(0) is the written candidate, and its RMS in columns 123-129 reads back
    // as the stored value.
    EXPECT_EQ(std::stod(record(0).substr(122, 7)), rms);
  }
}

TEST_F(TarnivOrbBuffer, AllCandidatesInRankedOrderWithoutCounting) {
  orb_buffer().out_all = true;
  // Stored in an order that differs from the ranking in every key.
  const std::tuple<double, double> stored[] = {{0.02, 1.5}, {0.09, 0.3}, {0.04, 0.2}, {0.04, 0.1}, {0.01, 0.12}};
  for (const auto& [rms, e] : stored) {
    Elements el = kPlain;
    el.e = e;
    ASSERT_TRUE(store(el, 15.0, 0.1, rms, 'M'));
  }
  select_orbit();
  const std::vector<std::string> got = out.lines();
  ASSERT_EQ(got.size(), 5u);
  const int order[] = {5, 4, 3, 2, 1};  // storing numbers in ranked order: "S" (e 1.5) last
  for (int j = 0; j < 5; ++j) {
    SCOPED_TRACE(j);
    const auto& [rms, e] = stored[order[j] - 1];
    char want[64];
    std::snprintf(want, sizeof want, "%15.9f", e);
    EXPECT_EQ(got[static_cast<std::size_t>(j)].substr(32, 15), want);
    char rank[16];
    std::snprintf(rank, sizeof rank, "%6d", j + 1);
    EXPECT_EQ(got[static_cast<std::size_t>(j)].substr(116, 6), rank);
    EXPECT_EQ(std::stod(record(j).substr(122, 7)), rms);
  }
  // In out_all mode select_orbit leaves the histogram and the suspicious count untouched.
  for (long n : orb_buffer().rms_count) EXPECT_EQ(n, 0);
  EXPECT_EQ(orb_buffer().nsuspicious, 0);
}

TEST(TarnivSort, ExchangeAndQuicksortAgreeWithAReferenceSort) {
  // Records of 30 characters with keys in columns 3 (one letter), 10-14 and 20-25;
  // below 15 records the exchange sort runs, from 15 on the quicksort.
  const SortKey keys[3] = {{3, 3}, {10, 14}, {20, 25}};
  // A fixed seed gives the same records on every run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  // 14 and 15 sit on either side of the switch between the exchange sort and the quicksort.
  for (int n : {1, 2, 3, 7, 14, 15, 16, 40, 333, 2000}) {
    SCOPED_TRACE(n);
    std::vector<std::string> recs;
    std::uniform_int_distribution<int> small(0, 4), big(0, 99999);
    for (int i = 0; i < n; ++i) {
      char buf[64];
      // A serial number in columns 27-30 makes every record distinct; keys repeat.
      std::snprintf(buf, sizeof buf, "  %c      %5d     %6d %4d", small(rng) == 0 ? 'S' : ' ', big(rng) % 50,
                    big(rng) % 7, i);
      recs.push_back(buf);
    }
    std::vector<std::string> want = recs;
    std::stable_sort(want.begin(), want.end(), [&](const std::string& a, const std::string& b) {
      return std::make_tuple(a.substr(2, 1), a.substr(9, 5), a.substr(19, 6)) <
             std::make_tuple(b.substr(2, 1), b.substr(9, 5), b.substr(19, 6));
    });
    // From and to of 0 and 0 sort all n records.
    sortmstr(recs, n, 0, 0, keys);
    ASSERT_EQ(recs.size(), want.size());
    std::vector<std::string> got_keys, want_keys;
    for (int i = 0; i < n; ++i) {
      const auto& g = recs[static_cast<std::size_t>(i)];
      const auto& w = want[static_cast<std::size_t>(i)];
      // Only the first 26 columns are compared, because records with equal keys may end up in any
      // order among themselves.
      got_keys.push_back(g.substr(0, 26));
      want_keys.push_back(w.substr(0, 26));
    }
    EXPECT_EQ(got_keys, want_keys) << "keys in order";
    std::vector<std::string> a = recs, b = want;
    // Sorting both copies whole checks that the sort permuted the records and nothing else.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "no record lost or duplicated";
  }
  // A sub-range leaves the records outside it alone.
  std::vector<std::string> part{"  e", "  d", "  c", "  b", "  a"};
  const SortKey k1[1] = {{3, 3}};
  // From 2 to 4 is 1-based and inclusive: "  d", "  c", "  b" are sorted and the first and last
  // records stay put.
  sortmstr(part, 5, 2, 4, k1);
  EXPECT_EQ(part, (std::vector<std::string>{"  e", "  b", "  c", "  d", "  a"}));
  EXPECT_FALSE(vesk_sortstrswap("  a", "  a", k1));
  // The 'Z' in column 2 is outside the key, so only 'a' against 'b' in column 3 decides the
  // result.
  EXPECT_TRUE(vesk_sortstrswap(" Za", "  b", k1)) << "only the key columns count";
}

TEST_F(TarnivOrbBuffer, HistogramBinsAndBadH) {
  struct Case {
    const char* name;
    double rms;
    int bin;  // 0-based
  };
  // The last bin takes 0.30 and everything above it, which once wrote past the
  // 31 counters.
  const Case cases[] = {{"0.047", 0.047, 4}, {"0.009", 0.009, 0}, {"0.290", 0.29, 29}, {"0.299", 0.299, 29},
                        {"0.300", 0.30, 30}, {"0.350", 0.35, 30}, {"1.234", 1.234, 30}, {"12.500", 12.5, 30}};
  // Both limits are raised so that every RMS in the cases is stored and below pref_rms.
  obs_details().max_rms = 20.0;
  obs_details().pref_rms = 20.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orb_buffer().rms_count = {};
    orb_buffer().nsol = 0;
    ASSERT_TRUE(store(kPlain, 15.0, 0.1, c.rms, 'M'));
    select_orbit();
    for (int b = 0; b < kRmsBins; ++b)
      EXPECT_EQ(orb_buffer().rms_count[static_cast<std::size_t>(b)], b == c.bin ? 1 : 0) << "bin " << b;
  }

  // A bad-H orbit goes to the bad-H file when bad_h is on, and to standard output
  // otherwise; it is counted in the histogram either way.
  Capture badh, plain;
  orb_buffer().out = plain.file();
  orb_buffer().badh_file = badh.file();
  orb_buffer().rms_count = {};
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "bad_h on" : "bad_h off");
    orb_buffer().bad_h = on;
    orb_buffer().nsol = 0;
    // Spread 0.7 is above the limit that sets the H flag (0.61 does in the Flags test), so this is
    // a bad-H orbit.
    ASSERT_TRUE(store(kPlain, 15.0, 0.7, 0.05, 'M'));
    select_orbit();
  }
  EXPECT_EQ(badh.lines().size(), 1u);
  EXPECT_EQ(plain.lines().size(), 1u);
  EXPECT_EQ(badh.lines(), plain.lines());
  // n_bad_h rises only in the pass with bad_h on, while the histogram counts both passes in bin 5.
  EXPECT_EQ(orb_buffer().n_bad_h, 1);
  EXPECT_EQ(orb_buffer().rms_count[5], 2);
}

TEST_F(TarnivOrbBuffer, SuspiciousCountAndOutputWithoutTrailingBlanks) {
  // e 1.2 gives an S flag, and select_orbit counts the written orbit in nsuspicious.
  ASSERT_TRUE(store(Elements{2460100.3, 150.0, 80.0, 8.0, 2.1, 1.2}, 15.0, 0.1, 0.05, 'M'));
  select_orbit();
  EXPECT_EQ(orb_buffer().nsuspicious, 1);
  const std::string t = out.text();
  ASSERT_FALSE(t.empty());
  EXPECT_NE(t[0], ' ') << "no leading blank";
  EXPECT_EQ(t.find(" \n"), std::string::npos) << "no trailing blanks";
}

TEST_F(TarnivOrbBuffer, TenThousandCandidatesAndMore) {
  // The buffer once held 10,000 records; an object may give more. The best one is
  // stored last, and every one is kept.
  obs_details().max_rms = 1.0;
  obs_details().pref_rms = 1.0;
  const int n = 10050;
  // 10049 records with RMS between 0.5 and 0.50039, all worse than the one stored last.
  for (int i = 0; i < n - 1; ++i) ASSERT_TRUE(store(kPlain, 15.0, 0.1, 0.5 + 0.00001 * (i % 40), 'M'));
  ASSERT_TRUE(store(kPlain, 15.0, 0.1, 0.011, 'M'));
  EXPECT_EQ(orb_buffer().nsol, n);
  select_orbit();
  const std::vector<std::string> one = out.lines();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(record(0).substr(122, 7), "  0.011");
  // Storing number 10050 shows that the last record was kept and ranked first, not dropped at a
  // size limit.
  EXPECT_EQ(record(0).substr(145, 6), " 10050") << "the last one stored";

  Capture all;
  orb_buffer().out = all.file();
  orb_buffer().out_all = true;
  // select_orbit runs again on the same buffer, now writing every record.
  select_orbit();
  EXPECT_EQ(all.lines().size(), static_cast<std::size_t>(n));
}

TEST_F(TarnivOrbBuffer, NewObjectOverwritesFromRecordOne) {
  ASSERT_TRUE(store(kPlain, 15.0, 0.1, 0.05, 'M'));
  ASSERT_TRUE(store(kPlain, 15.0, 0.1, 0.06, 'M'));
  // Resetting nsol begins a new object, so the next store overwrites record one and the earlier
  // two are neither written nor counted.
  orb_buffer().nsol = 0;
  obs_details().pdes = "K24B99Z";
  ASSERT_TRUE(store(kPlain, 15.0, 0.1, 0.07, 'M'));
  select_orbit();
  const std::vector<std::string> got = out.lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 7), "K24B99Z");
  // Only the RMS 0.07 record of the new object lands in the histogram, in bin 7.
  EXPECT_EQ(orb_buffer().rms_count[7], 1);
}

TEST_F(TarnivOrbBuffer, RunSummary) {
  ObsDetails& od = obs_details();
  od.objects_examined = 40;
  od.objects_no_solution = 6;
  od.orbits_generated = 95;
  od.objects_multi_solution = 20;
  od.ninsuffobs = 3;
  od.pass1zerosol = 9;
  od.pass2zerosol = 8;
  od.pass3zerosol = 7;
  od.pass4zerosol = 6;
  OrbBuffer& ob = orb_buffer();
  ob.nsuspicious = 2;
  ob.n_bad_h = 4;
  for (int b = 0; b < kRmsBins; ++b) ob.rms_count[static_cast<std::size_t>(b)] = b + 1;
  Capture log;
  run_summary(log.file(), 12.3456);
  // Objects with orbits are 40 minus 6 = 34, or 85.00%; the second figure subtracts the 4 bad-H
  // orbits, 30 or 75.00%. Bins are printed six to a line, with the last bin alone, and the time is
  // rounded to three decimals.
  EXPECT_EQ(log.text(),
            "Number of objects examined  =        40\n"
            "Number of objects w/orbits  =        34 ( 85.00%) =        30 ( 75.00%)\n"
            "Number of no-soln objects   =         6\n"
            "Number of orbits generated  =        95\n"
            "Number of mul-soln objects  =        20\n"
            "Number of 'suspicious' orbs =         2\n"
            "Number of insuff-obs objs   =         3\n"
            "PASS1ZEROSOL =         9\n"
            "PASS2ZEROSOL =         8\n"
            "PASS3ZEROSOL =         7\n"
            "PASS4ZEROSOL =         6\n"
            "Bad H orbits =         4\n"
            "Distribution of rms residuals (0.01\" bins, 0.00 to 0.30):\n"
            "0.00-0.05       1       2       3       4       5       6\n"
            "0.06-0.11       7       8       9      10      11      12\n"
            "0.12-0.17      13      14      15      16      17      18\n"
            "0.18-0.23      19      20      21      22      23      24\n"
            "0.24-0.29      25      26      27      28      29      30\n"
            "0.30           31\n"
            "CPU time =       12.346 secs\n");

  // Without bad-H orbits one percentage; with -all no histogram; with -nocalc only
  // the counts of reading; with nothing examined, 0 per cent.
  struct Case {
    const char* name;
    long bad_h, examined;
    bool out_all, nocalc;
    std::vector<std::string> want_lines;  // lines that must appear
    std::vector<std::string> absent;      // texts that must not
  };
  const Case cases[] = {
      {"no bad-H", 0, 40, false, false, {"Number of objects w/orbits  =        34 ( 85.00%)"}, {"%) ="}},
      {"-all", 4, 40, true, false, {"Bad H orbits =         4"}, {"Distribution", "0.30"}},
      {"-nocalc", 0, 40, false, true,
       {"Number of objects examined  =        40", "Number of insuff-obs objs   =         3"},
       {"w/orbits", "PASS1", "Distribution", "suspicious"}},
      {"nothing examined", 0, 0, false, false, {"Number of objects w/orbits  =         0 (  0.00%)"}, {"nan", "NaN"}},
  };
  // ob and od keep the values set above; each case overrides only bad-H, out_all, nocalc and the
  // counts of objects.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ob.n_bad_h = c.bad_h;
    ob.out_all = c.out_all;
    od.nocalc = c.nocalc;
    od.objects_examined = c.examined;
    // With nothing examined, the expected text asks for 0 and 0.00%, with no nan printed.
    od.objects_no_solution = c.examined == 0 ? 0 : 6;
    Capture l2;
    run_summary(l2.file(), 0.0);
    const std::string t = l2.text();
    for (const auto& w : c.want_lines) EXPECT_NE(t.find(w + "\n"), std::string::npos) << w << "\n" << t;
    for (const auto& a : c.absent) EXPECT_EQ(t.find(a), std::string::npos) << a << "\n" << t;
    EXPECT_NE(t.find("CPU time =        0.000 secs\n"), std::string::npos);
  }
}

TEST(TarnivHelp, HelpFileCopyAndMissingFile) {
  Capture out;
  int err = 0;
  // The trailing blanks in the name are trimmed (the path with "  " appended succeeds below), so
  // the error is the missing file itself.
  EXPECT_FALSE(help_file("/nonexistent/tarniv.help   ", out.file(), &err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(out.text(),
            " Help file not found.\n"
            " Define TARNIV_HELP environment variable or use -helpfile flag\n");
  // A folder opens but cannot be read: no help, and why.
  Capture folder;
  EXPECT_FALSE(help_file(testing::TempDir(), folder.file(), &err));
  EXPECT_EQ(err, EISDIR);

  const std::string path = testing::TempDir() + "tarniv_help.txt";
  {
    std::ofstream f(path);
    f << "tarniv - initial orbits   \n"
      << "\n"
      << std::string(79, 'a') << "bcdef" << std::string(100000, 'z') << "\n"
      << "  -all  every candidate\n";
  }
  Capture out2;
  // The error argument may be left out. Each line is written with one leading blank and its
  // trailing blanks removed, an empty line becomes " ", and a line of 100084 characters is copied
  // whole.
  EXPECT_TRUE(help_file(path + "  ", out2.file()));
  EXPECT_EQ(out2.text(), " tarniv - initial orbits\n \n " + std::string(79, 'a') + "bcdef" + std::string(100000, 'z') +
                             "\n   -all  every candidate\n")
      << "lines shown whole";
  // The help file in the temporary folder is removed so later runs start without it.
  std::remove(path.c_str());
}

TEST(TarnivUcs, UpperCase) {
  struct Case {
    std::string in, want;
  };
  // Only a to z change: '`' and '{' sit just outside that range, and blanks and the empty string
  // pass unchanged.
  const Case cases[] = {{"maxrms", "MAXRMS"}, {"MaxDhV  ", "MAXDHV  "}, {"defile_1", "DEFILE_1"}, {"   ", "   "},
                        {"", ""}, {"a{z}@`", "A{Z}@`"}};
  for (const Case& c : cases) {
    std::string s = c.in;
    ucs(s);
    EXPECT_EQ(s, c.want) << c.in;
  }
}

TEST(TarnivOrbBufferDebug, DiagnosticLinesGoToStandardOutputBesideTheOrbitLine) {
  // Debug lines go to standard output, so the work runs in a child whose standard output is
  // returned in r.out, and the lambda builds its own state from reset.
  const testsupport::ChildResult r = testsupport::run_in_child([] {
    obs_details_reset();
    orb_buffer_reset();
    obs_set_count(5);
    ObsDetails& od = obs_details();
    od.debug = true;
    od.pdes = "K24A00B";
    od.jd = {2460200.5, 2460210.5, 2460220.5};
    storeels(kPlain, 0, 2, 15.0, 0.1, 0.15, 0.05, 'C');
    storeels(kPlain, 0, 2, 15.0, 0.1, 0.15, 0.04, 'C');
    select_orbit();
  });
  ASSERT_EQ(r.status, 0);
  // RES_RMS shows the RMS and spread passed to each store, and COUNT the number of records after
  // each store.
  for (const char* want : {" In STOREELS: RES_RMS = 0.05 0.1\n", " In STOREELS: COUNT = 1\n",
                           " In STOREELS: COUNT = 2\n", " SELECT_ORBIT: NSOL = 2\n"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  EXPECT_NE(r.out.find("\nK24A00B      COM "), std::string::npos) << "the orbit line stands on its own line";
}
