// Whole-program tests of tarniv's orbit lines when the orbits found are far from
// ordinary: values too wide for their fields keep them and never run together, and
// elements that describe no orbit are never written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "temp_files.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

const std::string kTarniv = NV_BIN_DIR "/tarniv";
const std::string kDe405 = NV_DATA_DIR "/de405.bin";

using std::filesystem::exists;
using testsupport::slurp;

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> v;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      if (sep == '\n' || !cur.empty()) v.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) v.push_back(cur);
  return v;
}

std::string trimmed(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// The whole text of a field as one number ("1.471674715E17" included).
bool number(const std::string& text, double& v) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

// One field of a line: columns first to last (1-based), a number or a fixed text.
struct Field {
  const char* name;
  int first, last;
  bool numeric;
};

// Orbit line: the columns of the table in docs/report-formats.md.
const std::vector<Field> kLineFields{
    {"designation", 1, 12, false}, {"COM", 13, 17, false},  {"q", 18, 32, true},     {"e", 33, 47, true},
    {"i", 48, 59, true},           {"node", 60, 71, true},  {"w", 72, 83, true},     {"T", 84, 101, true},
    {"H", 102, 107, true},         {"epoch", 108, 115, true}, {"rank", 116, 122, true}, {"elements", 123, 124, true},
    {"-1 TAR-NIV", 125, 135, false}};

// Raw solution record, up to the observed arc (the method letter and the flags
// that follow are texts of their own).
const std::vector<Field> kRawFields{
    {"designation", 1, 12, false}, {"undef COM", 13, 23, false}, {"q", 24, 38, true},      {"e", 39, 53, true},
    {"i", 54, 65, true},           {"node", 66, 77, true},       {"w", 78, 89, true},      {"T", 90, 107, true},
    {"H", 108, 114, true},         {"epoch", 115, 122, true},    {"RMS", 123, 129, true},  {"nobs", 130, 133, true},
    {"arc", 134, 142, true}};

struct Checked {
  std::string des;
  double q = 0, e = 0, i = 0, node = 0, w = 0, rms = 0;
};

// Checks one line against its fields: no '*', each number whole in its columns,
// and the words of the line (split at blanks) are exactly the fields' texts, so
// that no two fields run together.
Checked check_line(const std::string& line, const std::vector<Field>& fields) {
  SCOPED_TRACE(line);
  Checked c;
  EXPECT_EQ(line.find('*'), std::string::npos) << "a value lost to '*'";
  const std::size_t end = static_cast<std::size_t>(fields.back().last);
  EXPECT_GE(line.size(), end);
  if (line.size() < end) return c;
  std::vector<std::string> want;
  for (const Field& f : fields) {
    const std::string text = trimmed(std::string_view(line).substr(static_cast<std::size_t>(f.first - 1),
                                                                   static_cast<std::size_t>(f.last - f.first + 1)));
    if (!f.numeric) {
      for (const std::string& w : split(text, ' ')) want.push_back(w);
      if (std::string_view(f.name) == "designation") c.des = text;
      continue;
    }
    double v = 0;
    EXPECT_TRUE(number(text, v)) << f.name << " in columns " << f.first << "-" << f.last << ": \"" << text << "\"";
    want.push_back(text);
    const std::string_view n = f.name;
    if (n == "q") c.q = v;
    if (n == "e") c.e = v;
    if (n == "i") c.i = v;
    if (n == "node") c.node = v;
    if (n == "w") c.w = v;
    if (n == "RMS") c.rms = v;
  }
  EXPECT_EQ(split(std::string_view(line).substr(0, end), ' '), want) << "every field apart from the next";
  // The elements describe an orbit (the angles as written: 359.99999996 rounds to
  // 360.0000000).
  EXPECT_GT(c.q, 0.0);
  EXPECT_GE(c.e, 0.0);
  EXPECT_GE(c.i, 0.0);
  EXPECT_LE(c.i, 180.0);
  EXPECT_GE(c.node, 0.0);
  EXPECT_LE(c.node, 360.0);
  EXPECT_GE(c.w, 0.0);
  EXPECT_LE(c.w, 360.0);
  return c;
}

// Three nearly fixed or fast objects. W008: four places 10 days apart, the right
// ascension 0.00001 degree further each time; its only orbit has a q of 335093 au
// and an e of 1.5e17. W009: three places a day apart moving 0.3 degree a day; some
// of its candidates have an inclination of 253122 degrees. W010: every candidate
// has a negative q: the object has no solution.
const char* const kObs =
    "W008 W008 60316.79998566 C 63.89199918 -50.61645213 19.42 V 568 sim\n"
    "W008 W008 60326.79998566 C 63.89200918 -50.61645213 19.42 V 568 sim\n"
    "W008 W008 60336.79998566 C 63.89201918 -50.61645213 19.42 V 568 sim\n"
    "W008 W008 60346.79998566 C 63.89202918 -50.61645213 19.42 V 568 sim\n"
    "W009 W009 60316.79998566 C 63.89199918 -50.61645213 19.42 V 568 sim\n"
    "W009 W009 60317.79998566 C 64.19199918 -50.76645213 19.42 V 568 sim\n"
    "W009 W009 60318.79998566 C 64.49199918 -50.91645213 19.42 V 568 sim\n"
    "W010 W010 60316.79998566 C 63.89199918 -50.61645213 19.42 V 568 sim\n"
    "W010 W010 60317.39998566 C 66.89199918 -65.61645213 19.42 V 568 sim\n"
    "W010 W010 60317.99998566 C 69.89199918 -80.61645213 19.42 V 568 sim\n";

class TarnivOrbitLines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!exists(kTarniv)) GTEST_SKIP() << "needs " << kTarniv;
    if (!exists(kDe405)) GTEST_SKIP() << "needs " << kDe405 << " (scripts/make-data.sh)";
    config = dir.write("big rms.cfg", "MAXRMS=1000000\n");
  }
  ChildResult run(std::vector<std::string> flags) {
    flags.insert(flags.begin(), "-config=" + config);
    return testsupport::run_program(kTarniv, flags, dir.path(), {"TARNIV_DATA=" + kDe405}, kObs);
  }
  TempDir dir;
  std::string config;
};

}  // namespace

TEST_F(TarnivOrbitLines, ValuesKeptApartAndNoImpossibleOrbit) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    const std::vector<Field>* fields;
  };
  const Case cases[] = {
      {"best orbit", {}, &kLineFields},
      {"every orbit", {"-all"}, &kLineFields},
      {"raw record", {"-oformat=raw"}, &kRawFields},
      {"every raw record", {"-all", "-oformat=raw"}, &kRawFields},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(c.flags);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = split(r.out, '\n');
    int w008 = 0, w009 = 0;
    for (const std::string& l : lines) {
      const Checked k = check_line(l, *c.fields);
      w008 += k.des == "W008";
      w009 += k.des == "W009";
      EXPECT_NE(k.des, "W010") << "no orbit of W010 is possible";
      if (c.fields == &kRawFields) {
        EXPECT_LE(k.rms, 1000000.0);
      }
    }
    EXPECT_EQ(w008, 1);
    if (c.flags.empty() || c.flags[0] != "-all") {
      EXPECT_EQ(w009, 1);
    } else {
      EXPECT_GE(w009, 1);
    }
  }
}

TEST_F(TarnivOrbitLines, AnObjectWithoutPossibleOrbitHasNoSolution) {
  const ChildResult r = run({"-logfile", "-statfiles", "-runname=lines"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = slurp(dir.path() + "/LogFile.lines");
  EXPECT_NE(log.find("Number of objects examined  =         3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Number of no-soln objects   =         1\n"), std::string::npos) << log;
  EXPECT_EQ(slurp(dir.path() + "/ZeroSol.lines"), "W010        \n");
}
