// Whole-program tests of obs80_to_obs: every note of column 15 gives a
// record the fit reads as what it is, and memory running out ends the run
// cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"
#include "output_e2e_support.hpp"

namespace {

using fite2e::lines_of;
using fite2e::slurp;
using testsupport::ChildResult;
using testsupport::TempDir;

const std::string kApophis = NV_TEST_DATA_DIR "/observations/99942_apophis.obs80";
// Rough elements of Apophis from which the fit of its first months converges.
const char* const kApophisInp = "EPOCH\n2453300.5\nELEMENTS\n0.191 0.746 2453280.5\n204.46 126.40 3.33\n";

ChildResult convert(const TempDir& d, const std::string& obs80) {
  d.write("in.obs80", obs80);
  return fite2e::run("obs80_to_obs", {"--sigma=1.0", "--mag-sigma=0.5", "in.obs80", "test.obs"}, d.path());
}

// Record lines of an observation file (no header, legend or location line).
std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(text))
    if (!l.empty() && l[0] != '!' && l[0] != '$' && l[0] != 'c') out.push_back(l);
  return out;
}

// An 80-column line with the given note in column 15, as text: a satellite
// ("S") or roving ("V", code 247) observation with its second line.
std::string with_note(std::string l, char note) {
  l[14] = note;
  if (note != 'S' && note != 'V') return l + "\n";
  if (note == 'V') l.replace(77, 3, "247");
  std::string second(80, ' ');
  second.replace(0, 12, l.substr(0, 12));
  second[14] = note == 'S' ? 's' : 'v';
  second.replace(15, 17, l.substr(15, 17));
  if (note == 'S')
    second.replace(32, 37, "1 - 6490.4555 + 2183.2275 +  914.7962");  // km
  else
    second.replace(34, 27, "248.400000 +31.960000  2000");  // east longitude, latitude, height (m)
  second.replace(77, 3, l.substr(77, 3));
  return l + "\n" + second + "\n";
}

class Obs80ToObs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fite2e::exists(kApophis)) << kApophis << " (unpacked from data/observations.tar.xz by CMake)";
    if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  }
};

// Every character of column 15. A photographic "P" became a radar Doppler
// record ("P" in the record), on which nv_od aborted; it is written as the
// format's blank. Letters and the blank give an optical record of that
// letter, "X" and "x" deleted; "R" and "r" are radar, dropped and counted;
// "S" and "V" take their second lines; anything else is no note ("!" and
// "$" made the record a comment) and is refused naming the line.
TEST_F(Obs80ToObs, EveryNoteGivesTheRecordOfItsKind) {
  const std::string line = lines_of(slurp(kApophis)).at(0);
  ASSERT_EQ(line.size(), 80u);
  TempDir d;
  for (int ch = 0x20; ch < 0x7f; ++ch) {
    const char note = char(ch);
    SCOPED_TRACE(std::string("note '") + note + "'");
    std::string text = with_note(line, note);
    // A radar line alone leaves no optical observation: one ordinary line
    // goes with it.
    if (note == 'R' || note == 'r') text += line + "\n";
    std::remove((d.path() + "/test.obs").c_str());
    const ChildResult r = convert(d, text);
    const bool letter = (note >= 'A' && note <= 'Z') || (note >= 'a' && note <= 'z') || note == ' ';
    if (note == 's' || note == 'v') {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("obs80_to_obs: in.obs80 line 1: second line '") + note +
                           "' without its first line\n");
      continue;
    }
    if (!letter) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("obs80_to_obs: in.obs80 line 1: note 2 '") + note +
                           "' (column 15): expecting a letter or a blank\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fite2e::exists(d.path() + "/test.obs"));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> recs = records(slurp(d.path() + "/test.obs"));
    ASSERT_EQ(recs.size(), 1u);
    if (note == 'R' || note == 'r') {
      EXPECT_EQ(r.out, "1 observations written to test.obs, 1 radar lines dropped\n");
      EXPECT_EQ(recs[0].substr(0, 2), " C");
      continue;
    }
    const char reject = note == 'X' || note == 'x' ? 'd' : ' ';
    const char type = note == 'P' ? ' ' : note;
    EXPECT_EQ(recs[0].substr(0, 2), (std::string{reject, type})) << recs[0];
  }
}

// Each note the converter accepts, on real observations (the first months
// of Apophis, every fourth line, the notes in turn): the converted file is
// read by nv_od, which fits it; before, a "P" line stopped it with a
// radar record's "Observatory code unknown" and "Illegal format on time
// string".
TEST_F(Obs80ToObs, ConvertedNotesAreReadByTheFit) {
  std::string notes = " ";
  for (char c = 'A'; c <= 'Z'; ++c)
    if (c != 'R') notes += c;
  for (char c = 'a'; c <= 'z'; ++c)
    if (c != 'r' && c != 's' && c != 'v') notes += c;
  std::string text;
  std::size_t k = 0, optical = 0, located = 0, deleted = 0;
  for (const std::string& l : lines_of(slurp(kApophis))) {
    const std::string day = l.substr(15, 4) + l.substr(20, 2) + l.substr(23, 2);
    if (day > "20050131") break;
    if (optical++ % 4 != 0) continue;
    const char note = notes[k++ % notes.size()];
    text += with_note(l, note);
    located += note == 'S' || note == 'V';
    deleted += note == 'X' || note == 'x';
  }
  ASSERT_GT(k, 2 * notes.size()) << "every note at least twice";
  TempDir d;
  const ChildResult c = convert(d, text);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, std::to_string(k) + " observations written to test.obs\n");
  d.write("test.inp", kApophisInp);
  const ChildResult r = fite2e::run("nv_od", {}, d.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("ABORT"), std::string::npos) << r.err;
  // Every record read: those at a satellite or roving observer are skipped
  // by the fit (one warning each), those deleted at the source listed.
  const std::size_t at = r.out.find("No. optical observations:");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::istringstream count(r.out.substr(at + 25));
  std::size_t used = 0, listed = 0;
  std::string word1, word2;
  count >> used >> word1 >> word2 >> listed;
  EXPECT_EQ(used, k - located - deleted) << r.out.substr(at, 60);
  EXPECT_EQ(listed, deleted) << r.out.substr(at, 60);
  std::size_t skipped = 0;
  for (const std::string& l : lines_of(r.err)) skipped += l == "WARNING: Skipping ROV/SAT observation for now.";
  EXPECT_EQ(skipped, located) << r.err;
}

// The sigmas given reach the fit as given: nv_od reads the converted file
// (the first months of Apophis) and lists every observation with them. A
// declination sigma of 2500 was written "3.E3" and weighed as 3000, 3600 as
// 4000, and 0.003 written "0.00" stopped nv_od ("Illegal format on
// dec_sigma"); 12345 was written "1.E4". A sigma that the record's columns
// cannot hold is refused by the converter, naming the flag, the value and
// the range, and nothing is written. (The fits with such weights need not
// converge; the listing is written either way.)
TEST_F(Obs80ToObs, SigmasReachTheFitAsGiven) {
  std::string text;
  std::size_t n = 0;
  for (const std::string& l : lines_of(slurp(kApophis))) {
    if (l.substr(15, 4) + l.substr(20, 2) + l.substr(23, 2) > "20050131") break;
    if (n++ % 4 == 0) text += l + "\n";
  }
  const std::size_t k = lines_of(text).size();
  struct Case {
    std::vector<std::string> flags;
    const char* listed;   // RA and Dec sigmas of each line of the residual listing
    const char* refused;  // the converter's message
  } cases[] = {
      {{"--sigma=1", "--dec-sigma=2500"}, "  1.0 2500", nullptr},
      {{"--sigma=1", "--dec-sigma=3600"}, "  1.0 3600", nullptr},
      {{"--sigma=9999"}, "9999. 9999", nullptr},
      {{"--sigma=0.5", "--dec-sigma=0.003"}, "  0.5  0.0", nullptr},  // one decimal in the listing
      {{"--sigma=12345"}, nullptr, "obs80_to_obs: --sigma=12345: expecting a sigma from 0.001 to 9999 arcsec\n"},
      {{"--sigma=1", "--dec-sigma=0.0004"}, nullptr,
       "obs80_to_obs: --dec-sigma=0.0004: expecting a sigma from 0.001 to 9999 arcsec\n"},
      {{"--sigma=1", "--mag-sigma=0.003"}, nullptr,
       "obs80_to_obs: --mag-sigma=0.003: expecting a sigma from 0.01 to 999 mag\n"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& f : c.flags) name += f + " ";
    SCOPED_TRACE(name);
    TempDir d;
    d.write("in.obs80", text);
    std::vector<std::string> args = c.flags;
    if (c.flags.back().rfind("--mag-sigma=", 0) != 0) args.push_back("--mag-sigma=0.5");
    args.insert(args.end(), {"in.obs80", "test.obs"});
    const ChildResult conv = fite2e::run("obs80_to_obs", args, d.path());
    if (c.refused != nullptr) {
      EXPECT_EQ(conv.status, 1);
      EXPECT_EQ(conv.err, c.refused);
      EXPECT_EQ(conv.out, "");
      EXPECT_EQ(testsupport::entries(d.path()), std::vector<std::string>{"in.obs80"});
      continue;
    }
    ASSERT_EQ(conv.status, 0) << conv.err;
    d.write("test.inp", kApophisInp);
    const ChildResult r = fite2e::run("nv_od", {}, d.path());
    EXPECT_NE(r.status, 255) << r.err;
    EXPECT_EQ(r.err.find("ABORT"), std::string::npos) << r.err;
    // Listing lines: flags, type, then the date "YYYYMMDD.".
    std::size_t listed = 0, with_sigmas = 0;
    std::string other;  // the first listing line without the sigmas
    for (const std::string& l : lines_of(r.out)) {
      if (l.size() < 12 || l[11] != '.' || l.find_first_not_of("0123456789", 3) != 11) continue;
      ++listed;
      if (l.find(c.listed, 45) != std::string::npos)
        ++with_sigmas;
      else if (other.empty())
        other = l;
    }
    EXPECT_EQ(listed, k);
    EXPECT_EQ(with_sigmas, k) << other;
  }
}

// Memory running out ended the run in "terminate called after throwing an
// instance of 'std::bad_alloc'" (status 134). Under an address-space limit
// too small to hold the records of a large input, the run ends with the
// tool's status 1 and a message naming the input and its line, and leaves
// no output and no temporary file.
TEST_F(Obs80ToObs, OutOfMemoryEndsCleanly) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoMemoryLimitUnderSanitizer;
  const std::string line = lines_of(slurp(kApophis)).at(0);
  TempDir d;
  std::string text;
  text.reserve(81u * 200000u);
  for (int i = 0; i < 200000; ++i) text += line + "\n";
  d.write("big.obs80", text);
  text.clear();
  // About 7 MB start the program; the records of 200,000 lines take 40 MB.
  const ChildResult r = outpute2e::run_redirected(
      "obs80_to_obs", {"--sigma=1", "--mag-sigma=0.5", "big.obs80", "big.obs"}, d.path(), "", {}, "ulimit -v 20000;");
  EXPECT_EQ(r.status, 1) << "signal " << r.signal << "\n" << r.err;
  const std::string head = "obs80_to_obs: big.obs80 line ";
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  EXPECT_NE(r.err.find(": out of memory holding the "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testsupport::entries(d.path()), std::vector<std::string>{"big.obs80"});
}

}  // namespace
