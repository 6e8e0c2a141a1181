// Tests of the KESTO keyed files: round trips of every type through the
// writer and the readers, the byte layout on disk, the record cursor, and
// one fixture per error, run in a child process for the exact report and
// exit status. An independent Python reader and writer checks the layout.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "errmsg.hpp"
#include "kesto.hpp"
#include "mempool.hpp"
#include "units.hpp"

namespace fs = std::filesystem;
using testsupport::run_in_child;
using testsupport::run_program;

namespace {

// ---------------------------------------------------------------------------
// Raw file access, independent of the library.

std::vector<unsigned char> slurp(const std::string& path) {
  // Reads the whole file as bytes, bypassing the library, so layout checks do not depend on the
  // code under test.
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), {});
}

// Reads a native-order 32-bit word at a byte offset; the caller keeps byte + 4 within the vector.
std::int32_t word_at(const std::vector<unsigned char>& b, std::size_t byte) {
  std::int32_t v = 0;
  std::memcpy(&v, b.data() + byte, 4);
  return v;
}

// Overwrites one word in place with pwrite, leaving the rest of the file as written, to build
// damaged copies.
void patch_word(const std::string& path, std::int64_t byte, std::int32_t v) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &v, 4, static_cast<off_t>(byte)), 4);
  close(fd);
}

// File byte of stream position p in a file made here (40-byte physical
// header, 1024-byte records: the stream simply follows the header).
std::int64_t at(std::int64_t p) { return 40 + p; }

// ---------------------------------------------------------------------------
// Deterministic values of element k of record r of item i.

template <typename T>
T gen(int i, int r, int k);
template <>
double gen<double>(int i, int r, int k) {
  // The mantissa 1 + i/3 + r/7 + k/11 changes with every index. It is scaled by 2^((k % 60) - 30),
  // and odd k are negated, so values span 2^-30 to 2^29 with both signs. For example, i=2, r=1,
  // k=0 gives about 1.8095 × 2^-30.
  const double v = std::ldexp(1.0 + i / 3.0 + r / 7.0 + k / 11.0, (k % 60) - 30);
  return (k % 2) != 0 ? -v : v;
}
template <>
float gen<float>(int i, int r, int k) {
  // Narrowed from the double pattern, so float records get values of the same spread.
  return static_cast<float>(gen<double>(i, r, k));
}
template <>
std::int32_t gen<std::int32_t>(int i, int r, int k) {
  // The product wraps in unsigned 32-bit arithmetic before the cast. The index i*10007 + r*101 + k
  // + 1 differs for each element used here, so values spread over the whole range, negatives
  // included.
  const std::uint32_t u = 2654435761u * static_cast<std::uint32_t>(i * 10007 + r * 101 + k + 1);
  return static_cast<std::int32_t>(u);
}
template <>
bool gen<bool>(int i, int r, int k) {
  // True for every third element, shifted by item and record, so runs of true and false differ
  // between records.
  return (i + r * 3 + k) % 3 == 0;
}
template <>
char gen<char>(int i, int r, int k) {
  return static_cast<char>('A' + (i + r + k) % 26);
}

// The overloads pick the writer by element type so write_item and expect_record can stay generic.
void write_rec(const char* f, const double* v, int n) { writrd(f, v, n); }
void write_rec(const char* f, const float* v, int n) { writrr(f, v, n); }
void write_rec(const char* f, const std::int32_t* v, int n) { writri(f, v, n); }
void write_rec(const char* f, const bool* v, int n) { writrl(f, v, n); }
// A character record of n elements is written as one string of n characters.
void write_rec(const char* f, const char* v, int n) {
  writrc(f, std::string_view(v, static_cast<std::size_t>(n)));
}

void read_rec(const char* f, const char* g, const char* it, int r, int max, int& n, double* v,
              bool& found) {
  readrd(f, g, it, r, max, n, v, found);
}
void read_rec(const char* f, const char* g, const char* it, int r, int max, int& n, float* v,
              bool& found) {
  readrr(f, g, it, r, max, n, v, found);
}
void read_rec(const char* f, const char* g, const char* it, int r, int max, int& n,
              std::int32_t* v, bool& found) {
  readri(f, g, it, r, max, n, v, found);
}
void read_rec(const char* f, const char* g, const char* it, int r, int max, int& n, bool* v,
              bool& found) {
  readrl(f, g, it, r, max, n, v, found);
}
void read_rec(const char* f, const char* g, const char* it, int r, int max, int& n, char* v,
              bool& found) {
  // A text length of 1 makes each returned element one character, so n counts characters like the
  // other types count values.
  readrc(f, g, it, r, max, 1, n, v, found);
}

template <typename T>
void write_item(const char* f, const char* name, KestoType type, int i,
                const std::vector<int>& lengths) {
  // One record is written per entry of lengths. Record r (counting from 1) holds gen<T>(i, r, k)
  // for k from 0, which is what expect_record recomputes.
  newitm(f, name, type);
  for (std::size_t r = 0; r < lengths.size(); ++r) {
    const int n = lengths[r];
    // At least one element is allocated, so a record of length 0 still passes a valid pointer.
    std::unique_ptr<T[]> v(new T[static_cast<std::size_t>(std::max(n, 1))]);
    for (int k = 0; k < n; ++k) v[static_cast<std::size_t>(k)] = gen<T>(i, static_cast<int>(r) + 1, k);
    write_rec(f, v.get(), n);
  }
}

template <typename T>
bool same(T a, T b) {
  return a == b;
}
template <>
bool same<double>(double a, double b) {
  // Compared bit for bit so values that compare equal but differ in bits, such as 0.0 and -0.0,
  // are told apart.
  return std::memcmp(&a, &b, sizeof a) == 0;  // bit for bit
}
template <>
bool same<float>(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads record r and compares it with what write_item wrote.
template <typename T>
void expect_record(const char* f, const char* g, const char* name, int i, int r, int len) {
  SCOPED_TRACE(std::string(name) + " record " + std::to_string(r));
  // The buffer and the maximum are one larger than the record, so a reader returning too many
  // values shows up as n != len.
  std::unique_ptr<T[]> v(new T[static_cast<std::size_t>(len) + 1]);
  int n = -1;
  bool found = false;
  read_rec(f, g, name, r, len + 1, n, v.get(), found);
  ASSERT_TRUE(found);
  ASSERT_EQ(n, len);
  for (int k = 0; k < len; ++k) {
    ASSERT_TRUE(same(v[static_cast<std::size_t>(k)], gen<T>(i, r, k))) << "element " << k;
  }
}

// ---------------------------------------------------------------------------
// A sample file shaped like the planetary ephemeris, plus an item of
// varying record lengths.

constexpr int kDataRecords = 20;
constexpr int kDataLength = 50;
const std::vector<int> kVaryLengths = {3, 0, 400, 1, 7};  // 400 doubles span whole records

// Builds the file that most later tests open: five groups, ID, CONSTANTS, POINTER, COEFFICIENTS
// and VARY. The strides and counts expected from the Python and dump listings (11, 12, 22, 52, 404
// bytes) follow from the records written here.
void write_sample(const std::string& path) {
  opennf(path, "OUT", "NEW");
  newgrp("OUT", "ID");
  newitm("OUT", "FILE-NUMBER", KestoType::character);
  writrc("OUT", "DE405  ");
  newitm("OUT", "EQUINOX", KestoType::dbl);
  const double eq = 2451545.0;
  writrd("OUT", &eq, 1);
  newgrp("OUT", "CONSTANTS");
  newitm("OUT", "WQLMB-NAMES", KestoType::character);
  const std::string names[3] = {"AU", "EMRAT", "GM1"};
  // Three texts of length 6 go into one record of 18 characters, "AU    EMRAT GM1   ".
  writrc("OUT", names, 3, 6);
  newgrp("OUT", "POINTER");
  write_item<std::int32_t>("OUT", "COEFF-PTR", KestoType::integer, 1, {12});
  newgrp("OUT", "COEFFICIENTS");
  write_item<double>("OUT", "DATA-RECORD", KestoType::dbl, 2,
                     std::vector<int>(kDataRecords, kDataLength));
  newgrp("OUT", "VARY");
  write_item<double>("OUT", "LENGTHS", KestoType::dbl, 3, kVaryLengths);
  closnf("OUT");
}

// The exact report of a KESTO error: code line, text line padded to 72
// characters, context lines (each written as a free-format line), and the
// closing line holding one blank.
std::string report(int code, const std::string& text, const std::vector<std::string>& context = {},
                   const std::string& before = "") {
  char head[32];
  // The code is right-aligned in four columns after the '0' that starts the report, for example
  // "0KESTO error 103".
  std::snprintf(head, sizeof head, "0KESTO error%4d\n", code);
  std::string t = text;
  t.resize(72, ' ');
  std::string out = before + head + " " + t + "\n";
  // A context block opens with a line of one blank; each context line gets a leading blank.
  if (!context.empty()) {
    out += " \n";
    for (const auto& c : context) out += " " + c + "\n";
  }
  out += " \n";
  return out;
}

// The error-stream copy of a report: the lines with values (without their
// leading blank) in the order written, with the code line and text line
// joined into "KESTO error <code>: <text>".
std::string error_copy(const std::string& report_text) {
  // The line after a code line is its text line. The text line's first character (the blank) is
  // skipped and its trailing blanks dropped, and stoi reads the right-aligned code after its
  // leading blanks. Other lines lose their first character, and lines of one blank are left out.
  // So "0KESTO error 103" followed by " Attempt ...   " becomes "KESTO error 103: Attempt ...".
  std::string out;
  std::size_t pos = 0;
  while (pos < report_text.size()) {
    std::size_t end = report_text.find('\n', pos);
    std::string line = report_text.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("0KESTO error", 0) == 0) {
      end = report_text.find('\n', pos);
      std::string text = report_text.substr(pos + 1, end - pos - 1);
      pos = end + 1;
      text.erase(text.find_last_not_of(' ') + 1);
      out += "KESTO error " + std::to_string(std::stoi(line.substr(12))) + ": " + text + "\n";
    } else if (line != " ") {
      out += line.substr(1) + "\n";
    }
  }
  return out;
}

class Kesto : public ::testing::Test {
 protected:
  // Every test starts with no open KESTO files, no registered units and an empty memory pool.
  void SetUp() override {
    kesto_reset();
    units_reset();
    mempool_reset();
    dir_ = tmp_.path();
  }
  void TearDown() override {
    // Drops any file a test left open so its buffers and units do not reach the next test.
    kesto_reset();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  testsupport::TempDir tmp_;
  std::string dir_;
};

// ---------------------------------------------------------------------------
// Round trips.

TEST_F(Kesto, RoundTripOfEveryTypeFixedAndVarying) {
  // Fixed: 4 records of 37 elements. Varying: lengths that cross physical
  // records several times (300 doubles take 2400 bytes) and empty records.
  const std::vector<int> fixed(4, 37);
  // Lengths 300 and 257 cross physical record boundaries; the zeros check empty records at the
  // start and the end.
  const std::vector<int> vary = {0, 1, 300, 5, 257, 0};
  const std::string file = path("types.zqh");
  opennf(file, "T", "NEW");
  newgrp("T", "TYPES");
  write_item<char>("T", "C-FIXED", KestoType::character, 1, fixed);
  write_item<char>("T", "C-VARY", KestoType::character, 2, vary);
  write_item<double>("T", "D-FIXED", KestoType::dbl, 3, fixed);
  write_item<double>("T", "D-VARY", KestoType::dbl, 4, vary);
  write_item<std::int32_t>("T", "I-FIXED", KestoType::integer, 5, fixed);
  write_item<std::int32_t>("T", "I-VARY", KestoType::integer, 6, vary);
  write_item<bool>("T", "L-FIXED", KestoType::logical, 7, fixed);
  write_item<bool>("T", "L-VARY", KestoType::logical, 8, vary);
  write_item<float>("T", "R-FIXED", KestoType::real, 9, fixed);
  write_item<float>("T", "R-VARY", KestoType::real, 10, vary);
  closnf("T");

  opennf(file, "T", "READONLY");
  // Forward, then backward (varying items walk again from record 1).
  std::vector<int> order;
  for (int r = 1; r <= 6; ++r) order.push_back(r);
  for (int r = 6; r >= 1; --r) order.push_back(r);
  for (int r : order) {
    // Fixed items hold only four records, so they are read only for r up to 4.
    if (r <= 4) {
      expect_record<char>("T", "TYPES", "C-FIXED", 1, r, 37);
      expect_record<double>("T", "TYPES", "D-FIXED", 3, r, 37);
      expect_record<std::int32_t>("T", "TYPES", "I-FIXED", 5, r, 37);
      expect_record<bool>("T", "TYPES", "L-FIXED", 7, r, 37);
      expect_record<float>("T", "TYPES", "R-FIXED", 9, r, 37);
    }
    const int len = vary[static_cast<std::size_t>(r - 1)];
    expect_record<char>("T", "TYPES", "C-VARY", 2, r, len);
    expect_record<double>("T", "TYPES", "D-VARY", 4, r, len);
    expect_record<std::int32_t>("T", "TYPES", "I-VARY", 6, r, len);
    expect_record<bool>("T", "TYPES", "L-VARY", 8, r, len);
    expect_record<float>("T", "TYPES", "R-VARY", 10, r, len);
  }

  // Fixed items carry their stride (count word included); varying ones 0.
  const auto groups = kesto_list("T");
  ASSERT_EQ(groups.size(), 1u);
  // Element sizes in item order, two items per type: character 1, double 8, integer 4, logical 4,
  // real 4. The type code is k / 2 + 1, and a fixed stride is 4 + 37 × size; for D-FIXED that is 4
  // + 296 = 300.
  const int sizes[] = {1, 1, 8, 8, 4, 4, 4, 4, 4, 4};
  ASSERT_EQ(groups[0].items.size(), 10u);
  for (std::size_t k = 0; k < 10; ++k) {
    const auto& it = groups[0].items[k];
    SCOPED_TRACE(it.name);
    EXPECT_EQ(it.type, static_cast<int>(k / 2) + 1);
    EXPECT_EQ(it.records, k % 2 == 0 ? 4 : 6);
    EXPECT_EQ(it.stride, k % 2 == 0 ? 4 + 37 * sizes[k] : 0);
  }
  closnf("T");
  // mempool_blocks reaching 0 shows that closing the file released every buffer taken while
  // reading.
  EXPECT_EQ(mempool_blocks(), 0) << "closing returns every buffer";
}

TEST_F(Kesto, ValuesStraddleThePhysicalRecordBoundary) {
  // Header block 0-63; item PAD: count at 64, 908 characters at 68-975;
  // item X: count at 976, three doubles at stream 980-1003, which are file
  // bytes 1020-1043: the second double lies across records 1 and 2.
  const std::string file = path("straddle.zqh");
  const double x[3] = {1.0 / 3.0, -2.5e-300, 6.02214076e23};
  opennf(file, "S", "NEW");
  newgrp("S", "G");
  newitm("S", "PAD", KestoType::character);
  writrc("S", std::string(908, '.'));
  newitm("S", "X", KestoType::dbl);
  writrd("S", x, 3);
  closnf("S");

  const auto bytes = slurp(file);
  // At least two physical records, so the raw offsets below lie inside the file.
  ASSERT_GE(bytes.size(), 2048u);
  EXPECT_EQ(word_at(bytes, at(976)), 3) << "count word of X";
  for (int k = 0; k < 3; ++k) {
    double v = 0;
    // Reads the doubles straight from file bytes 1020 + 8k, without the library, to confirm where
    // the writer put them.
    std::memcpy(&v, bytes.data() + 1020 + 8 * k, 8);
    EXPECT_EQ(v, x[k]) << "file bytes " << 1020 + 8 * k;
  }

  opennf(file, "S", "READONLY");
  double got[3] = {};
  int n = 0;
  bool found = false;
  // Reading through the library must join the parts of the value that lie in two physical records.
  readrd("S", "G", "X", 1, 3, n, got, found);
  ASSERT_TRUE(found);
  ASSERT_EQ(n, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], x[k]);
}

// Group g holds g items, so group 45 is the largest with 45 items; both header counts should
// therefore be 45.
TEST_F(Kesto, ManyGroupsAndItems) {
  // More groups and items than the directory buffers start with (20), so
  // they grow while writing; read back in a shuffled order.
  constexpr int kGroups = 45;
  const std::string file = path("many.zqh");
  opennf(file, "M", "NEW");
  char gname[16], iname[16];
  for (int g = 1; g <= kGroups; ++g) {
    std::snprintf(gname, sizeof gname, "GROUP-%02d", g);
    newgrp("M", gname);
    for (int i = 1; i <= g; ++i) {
      std::snprintf(iname, sizeof iname, "ITEM-%02d-%02d", g, i);
      newitm("M", iname, KestoType::integer);
      const std::int32_t v[2] = {g, i};
      writri("M", v, 2);
    }
  }
  closnf("M");

  const auto bytes = slurp(file);
  EXPECT_EQ(word_at(bytes, at(4 + 4 * 5)), kGroups) << "header word 6: groups";
  EXPECT_EQ(word_at(bytes, at(4 + 4 * 6)), kGroups) << "header word 7: largest item count";

  opennf(file, "M", "READONLY");
  std::vector<std::pair<int, int>> keys;
  for (int g = 1; g <= kGroups; ++g) {
    for (int i = 1; i <= g; ++i) keys.emplace_back(g, i);
  }
  // A fixed seed keeps the shuffled order the same on every run.
  std::mt19937 rng(12345);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (const auto& [g, i] : keys) {
    std::snprintf(gname, sizeof gname, "GROUP-%02d", g);
    std::snprintf(iname, sizeof iname, "ITEM-%02d-%02d", g, i);
    std::int32_t v[2] = {};
    int n = 0;
    bool found = false;
    readri("M", gname, iname, 1, 2, n, v, found);
    ASSERT_TRUE(found) << gname << " " << iname;
    ASSERT_EQ(n, 2);
    EXPECT_EQ(v[0], g);
    EXPECT_EQ(v[1], i);
  }
  const auto groups = kesto_list("M");
  ASSERT_EQ(groups.size(), static_cast<std::size_t>(kGroups));
  for (int g = 1; g <= kGroups; ++g) {
    EXPECT_EQ(groups[static_cast<std::size_t>(g - 1)].items.size(), static_cast<std::size_t>(g));
  }
}

// A group with no items still appears in the listing. Asking it for an item gives not found and n
// = 0 rather than an error report.
TEST_F(Kesto, EmptyGroupReadsBackWithoutItems) {
  const std::string file = path("empty.zqh");
  opennf(file, "E", "NEW");
  newgrp("E", "EMPTY");
  newgrp("E", "FULL");
  newitm("E", "ONE", KestoType::integer);
  const std::int32_t one = 1;
  writri("E", &one, 1);
  newgrp("E", "LAST-EMPTY");
  closnf("E");

  opennf(file, "E", "READONLY");
  std::int32_t v = 0;
  int n = -1;
  bool found = true;
  readri("E", "EMPTY", "ONE", 1, 1, n, &v, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(n, 0);
  readri("E", "FULL", "ONE", 1, 1, n, &v, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(v, 1);
  readri("E", "LAST-EMPTY", "ONE", 1, 1, n, &v, found);
  EXPECT_FALSE(found);
  const auto groups = kesto_list("E");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_TRUE(groups[0].items.empty());
  EXPECT_EQ(groups[1].items.size(), 1u);
  EXPECT_TRUE(groups[2].items.empty());
}

// ---------------------------------------------------------------------------
// Layout of a file on disk.

TEST_F(Kesto, NewFileHeaderBeforeAndAfterClosing) {
  const std::string file = path("header.zqh");
  opennf(file, "H", "NEW");
  {
    // Only record 1 with the physical header is on disk; word 4 is 0 and
    // the header block waits in the buffer.
    const auto b = slurp(file);
    ASSERT_EQ(b.size(), 1024u);
    // Words 3 to 5 are the record length 1024, the highest record, still 0 until closing, and 40,
    // the length of the physical header that at() skips.
    const std::int32_t want[10] = {5955106, 1, 1024, 0, 40, 0, 0, 0, 0, 0};
    for (int w = 0; w < 10; ++w) EXPECT_EQ(word_at(b, 4 * w), want[w]) << "word " << w + 1;
    EXPECT_TRUE(std::all_of(b.begin() + 40, b.end(), [](unsigned char c) { return c == 0; }));
    // Record 1 is the one in the buffer and is marked modified, so closing must write it.
    const KestoPhysInfo p = kesto_phys_info("H");
    EXPECT_EQ(p.buf_rec, 1);
    EXPECT_TRUE(p.modified);
    EXPECT_EQ(p.highest, 1);
  }
  newgrp("H", "G");
  newitm("H", "BIG", KestoType::dbl);
  // Each record of 300 doubles takes 4 + 2400 = 2404 bytes. The records start at 64 and 2468, the
  // item directory starts at 2468 + 2404 = 4872, and its 40 bytes (4 + 12 + 4 + 20) put the group
  // directory at 4912.
  std::vector<double> v(300, 0.5);
  writrd("H", v.data(), 300);
  writrd("H", v.data(), 300);
  closnf("H");

  const auto b = slurp(file);
  ASSERT_EQ(b.size() % 1024, 0u);
  // Word 4 of the physical header ends up as the number of records in the file.
  EXPECT_EQ(word_at(b, 12), static_cast<std::int32_t>(b.size() / 1024)) << "highest record";
  // Header block: count 15, creation stamp, words 5-7, word 8 = 1.
  EXPECT_EQ(word_at(b, at(0)), 15);
  const std::int32_t date = word_at(b, at(4)), time = word_at(b, at(8));
  // The creation stamp comes from the real clock, so only its ranges are checked.
  EXPECT_TRUE(date % 100 >= 1 && date % 100 <= 31 && date / 100 % 100 >= 1 &&
              date / 100 % 100 <= 12)
      << "yymmdd " << date;
  EXPECT_TRUE(time >= 0 && time < 240000 && time / 100 % 100 < 60 && time % 100 < 61)
      << "hhmmss " << time;
  EXPECT_EQ(word_at(b, at(12)), 0) << "last-update date";
  EXPECT_EQ(word_at(b, at(16)), 0) << "last-update time";
  const std::int32_t gdir = word_at(b, at(20));
  EXPECT_EQ(word_at(b, at(24)), 1) << "groups";
  EXPECT_EQ(word_at(b, at(28)), 1) << "largest item count";
  EXPECT_EQ(word_at(b, at(32)), 1) << "word 8";
  for (int w = 9; w <= 15; ++w) EXPECT_EQ(word_at(b, at(4 * w)), 0) << "word " << w;

  // Records: count 300 at 64, then 2400 bytes; the second at 2468. Item
  // directory at 4872: 12, the name, 5, the descriptor.
  EXPECT_EQ(word_at(b, at(64)), 300);
  EXPECT_EQ(word_at(b, at(2468)), 300);
  EXPECT_EQ(word_at(b, at(4872)), 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + at(4876)), 12), "BIG         ");
  EXPECT_EQ(word_at(b, at(4888)), 5);
  const std::int32_t desc[5] = {64, 2, 2, 4872, 2404};
  for (int w = 0; w < 5; ++w) EXPECT_EQ(word_at(b, at(4892 + 4 * w)), desc[w]) << "descriptor " << w;
  // Group directory: 12, the name, 1, the item-directory position.
  ASSERT_EQ(gdir, 4912);
  EXPECT_EQ(word_at(b, at(4912)), 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + at(4916)), 12), "G           ");
  EXPECT_EQ(word_at(b, at(4928)), 1);
  EXPECT_EQ(word_at(b, at(4932)), 4872);
  // The rest of the last record was never written: zero, not stale bytes
  // of the record buffered before it.
  EXPECT_TRUE(std::all_of(b.begin() + at(4936), b.end(), [](unsigned char c) { return c == 0; }));
}

TEST_F(Kesto, OldFileStampsLastUpdateOnly) {
  const std::string file = path("old.zqh");
  write_sample(file);
  const auto before = slurp(file);
  opennf(file, "O", "OLD");
  double eq = 0;
  int n = 0;
  bool found = false;
  readrd("O", "ID", "EQUINOX", 1, 1, n, &eq, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(eq, 2451545.0);
  closnf("O");
  const auto after = slurp(file);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t k = 0; k < before.size(); ++k) {
    // Only the last-update date and time words (stream bytes 12 to 19) may change. Any other
    // changed byte means an OLD open rewrote data.
    if (k >= static_cast<std::size_t>(at(12)) && k < static_cast<std::size_t>(at(20))) continue;
    ASSERT_EQ(after[k], before[k]) << "byte " << k;
  }
  EXPECT_GT(word_at(after, at(12)), 0) << "last-update date set";
}

TEST_F(Kesto, ScratchFileIsReadInTheSameRun) {
  opennf("", "S", "SCRATCH");
  newgrp("S", "G");
  newitm("S", "V", KestoType::dbl);
  // Records of 20r doubles: the long ones cover whole physical records.
  for (int r = 1; r <= 50; ++r) {
    std::vector<double> v(static_cast<std::size_t>(20 * r));
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = r + 0.25 * static_cast<double>(k);
    writrd("S", v.data(), 20 * r);
  }
  // The first read finishes writing; the last record written is still in
  // the buffer, newer than the file.
  for (int r = 50; r >= 1; r -= 7) {
    std::vector<double> v(1000, 0.0);
    int n = 0;
    bool found = false;
    readrd("S", "G", "V", r, 1000, n, v.data(), found);
    ASSERT_TRUE(found);
    ASSERT_EQ(n, 20 * r);
    for (int k = 0; k < n; ++k) ASSERT_EQ(v[static_cast<std::size_t>(k)], r + 0.25 * k) << r;
  }
  closnf("S");
  EXPECT_EQ(kesto_open_count(), 0);
}

TEST_F(Kesto, EnvironmentVariableNamedLikeTheFileReplacesIt) {
  const std::string file = path("real.zqh");
  write_sample(file);
  double eq = 0;
  int n = 0;
  bool found = false;
  // Blank value: the name stands (and names no file here, so only the set
  // value is tried for reading).
  ASSERT_EQ(setenv("KESTO_TEST_ALIAS", file.c_str(), 1), 0);
  // The name given is the variable's name; opennf opens the file its value names.
  opennf("KESTO_TEST_ALIAS", "A", "READONLY");
  readrd("A", "ID", "EQUINOX", 1, 1, n, &eq, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(eq, 2451545.0);
  closnf("A");
  // A variable named like the file but holding only blanks is ignored, and the file is opened by
  // its own name.
  ASSERT_EQ(setenv(file.c_str(), "   ", 1), 0);
  opennf(file, "B", "READONLY");
  readrd("B", "ID", "EQUINOX", 1, 1, n, &eq, found);
  EXPECT_TRUE(found);
  unsetenv("KESTO_TEST_ALIAS");
  unsetenv(file.c_str());
}

// ---------------------------------------------------------------------------
// The record cursor.

TEST_F(Kesto, MissingGroupItemOrRecordIsNotFound) {
  const std::string file = path("sample.zqh");
  write_sample(file);
  opennf(file, "PE", "READONLY");
  struct Case {
    const char* name;
    const char* group;
    const char* item;
    int recno;
  } cases[] = {
      {"record 0", "COEFFICIENTS", "DATA-RECORD", 0},
      {"one past the last record", "COEFFICIENTS", "DATA-RECORD", kDataRecords + 1},
      {"negative record", "VARY", "LENGTHS", -3},
      {"unknown group", "NOGROUP", "DATA-RECORD", 1},
      {"unknown item", "COEFFICIENTS", "NOITEM", 1},
      {"item of another group", "ID", "DATA-RECORD", 1},
      {"name longer than 12", "COEFFICIENTS", "DATA-RECORDXX", 1},
      // All-blank and empty names trim to nothing; no name of the sample is blank.
      {"blank item name", "COEFFICIENTS", "   ", 1},
      {"empty group name", "", "DATA-RECORD", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double v[kDataLength];
    int n = -1;
    bool found = true;
    // None of these cases is an error. Each gives found = false and n = 0 without a report.
    readrd("PE", c.group, c.item, c.recno, kDataLength, n, v, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(n, 0);
  }
  // Shorter names compare blank-padded; trailing blanks do not matter.
  double v[kDataLength];
  int n = 0;
  bool found = false;
  // Internal file name, group and item are compared with trailing blanks ignored.
  readrd("PE   ", "COEFFICIENTS ", "DATA-RECORD", 1, kDataLength, n, v, found);
  EXPECT_TRUE(found);
}

TEST_F(Kesto, PartialReadsKeepTheCursorOnWholeRecords) {
  const std::string file = path("sample.zqh");
  write_sample(file);
  opennf(file, "PE", "READONLY");
  struct Case {
    const char* item;
    const char* group;
    int i;
    std::vector<int> lengths;
  } cases[] = {
      {"DATA-RECORD", "COEFFICIENTS", 2, std::vector<int>(kDataRecords, kDataLength)},
      {"LENGTHS", "VARY", 3, kVaryLengths},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const int nrec = static_cast<int>(c.lengths.size());
    // Each record read with a maximum of 2 values: only the first two come,
    // and the next record is still found where it starts.
    for (int r = 1; r <= nrec; ++r) {
      double v[3] = {-1, -1, -1};
      int n = -1;
      bool found = false;
      // With a maximum of 2 only two values are returned, but the whole record is still passed
      // over, so record r + 1 is found where it starts.
      readrd("PE", c.group, c.item, r, 2, n, v, found);
      ASSERT_TRUE(found);
      const int len = c.lengths[static_cast<std::size_t>(r - 1)];
      ASSERT_EQ(n, std::min(2, len));
      for (int k = 0; k < n; ++k) EXPECT_EQ(v[k], gen<double>(c.i, r, k));
      EXPECT_EQ(v[2], -1) << "nothing past the maximum";
    }
    // Jumps backwards and forwards, the record just read again, and the
    // next one after it.
    for (int r : {nrec, 3, 3, 4, 1, nrec - 1, 2, 2, 5}) {
      std::vector<double> v(500);
      int n = 0;
      bool found = false;
      readrd("PE", c.group, c.item, r, 500, n, v.data(), found);
      ASSERT_TRUE(found) << r;
      ASSERT_EQ(n, c.lengths[static_cast<std::size_t>(r - 1)]);
      for (int k = 0; k < n; ++k) ASSERT_EQ(v[static_cast<std::size_t>(k)], gen<double>(c.i, r, k));
    }
  }
}

TEST_F(Kesto, ReadingCharactersIntoFixedLengthTexts) {
  const std::string file = path("texts.zqh");
  const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  opennf(file, "C", "NEW");
  newgrp("C", "G");
  newitm("C", "T", KestoType::character);
  writrc("C", thirty);
  writrc("C", "second record");
  writrc("C", "third");
  closnf("C");

  opennf(file, "C", "READONLY");
  struct Case {
    const char* name;
    int max, textlen;
    int want_n;
    std::string want;  // the buffer after the read ('x' untouched)
  } cases[] = {
      {"3 texts of 12, last padded", 4, 12, 3, thirty + "      " + std::string(12, 'x')},
      {"cut at the maximum", 2, 12, 2, thirty.substr(0, 24)},
      {"texts of 1", 30, 1, 30, thirty},
      {"one long text", 1, 40, 1, thirty + std::string(10, ' ')},
      {"maximum 0", 0, 12, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is sized to the expected text, so positions the read must not touch stay 'x'.
    std::string buf(c.want.size(), 'x');
    int n = -1;
    bool found = false;
    readrc("C", "G", "T", 1, c.max, c.textlen, n, buf.data(), found);
    EXPECT_TRUE(found);
    EXPECT_EQ(n, c.want_n);
    EXPECT_EQ(buf, c.want);
  }

  // readnr repeats the last readrc into the same outputs: with another
  // record number, or the same one again.
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  int n = 0;
  bool found = false;
  readrc("C", "G", "T", 2, 1, 16, n, buf, found);
  EXPECT_EQ(std::string(buf, 16), "second record   ");
  // readnr repeats the last readrc into the same outputs: the same group, item, maximum and text
  // length, into the same buffer and n and found. Record 3 is "third", padded to 16.
  readnr(3);
  EXPECT_TRUE(found);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(std::string(buf, 16), "third           ");
  std::memset(buf, 'x', sizeof buf);
  // With no record number, the same record is read again, refilling the buffer that was reset to
  // 'x'.
  readnr();
  EXPECT_EQ(std::string(buf, 16), "third           ");
  // Record 4 does not exist, so found and n are cleared just as readrc would clear them.
  readnr(4);
  EXPECT_FALSE(found);
  EXPECT_EQ(n, 0);
}

TEST_F(Kesto, RecordLengthQuery) {
  const std::string file = path("sample.zqh");
  write_sample(file);
  opennf(file, "PE", "READONLY");
  for (int r = 1; r <= static_cast<int>(kVaryLengths.size()); ++r) {
    int count = -1;
    bool found = false;
    readrn("PE", "VARY", "LENGTHS", r, count, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(count, kVaryLengths[static_cast<std::size_t>(r - 1)]);
  }
  int count = -1;
  bool found = true;
  // FILE-NUMBER has only one record, "DE405  " of 7 characters, so record 2 is not found and the
  // count is 0.
  readrn("PE", "ID", "FILE-NUMBER", 2, count, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(count, 0);
  readrn("PE", "ID", "FILE-NUMBER", 1, count, found);
  EXPECT_EQ(count, 7);
}

TEST_F(Kesto, FifteenFilesOpenAtOnceAndUnitsComeBack) {
  const std::string file = path("sample.zqh");
  write_sample(file);
  // Two rounds at the full count of open files show that closing gives every unit back; otherwise
  // the second round could not open them all.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < kKestoMaxFiles; ++k) opennf(file, "F" + std::to_string(k), "READONLY");
    EXPECT_EQ(kesto_open_count(), kKestoMaxFiles);
    for (int k = 0; k < kKestoMaxFiles; ++k) {
      double eq = 0;
      int n = 0;
      bool found = false;
      readrd("F" + std::to_string(k), "ID", "EQUINOX", 1, 1, n, &eq, found);
      EXPECT_EQ(eq, 2451545.0);
    }
    for (int k = 0; k < kKestoMaxFiles; ++k) closnf("F" + std::to_string(k));
    EXPECT_EQ(kesto_open_count(), 0);
  }
}

// ---------------------------------------------------------------------------
// Error reports: each in a child process, exact standard output, status 1.

struct ErrorCase {
  const char* name;
  // Makes the fixture in dir and returns the expected standard output.
  std::function<std::string(const std::string& dir)> setup;
  // Runs the failing call (in the child).
  std::function<void(const std::string& dir)> run;
};

// State is reset in the parent before setup, and the child inherits that clean state. Every case
// must end with status 1 through the KESTO report, not with a signal.
void expect_error_cases(const std::vector<ErrorCase>& cases, const std::string& dir) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kesto_reset();
    units_reset();
    mempool_reset();
    const std::string want = c.setup(dir);
    const auto r = run_in_child([&] { c.run(dir); });
    EXPECT_EQ(r.signal, 0) << "crashed";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, want);
    // The reason reaches the error stream too, so a run whose standard
    // output goes to a file still shows it.
    EXPECT_EQ(r.err, error_copy(want));
  }
}

// Stream positions of the sample file, taken from its directories.
struct SampleLayout {
  // Stream positions, as the directories store them; at() turns them into file bytes.
  std::int64_t gdir = 0;        // group directory
  std::int64_t coeff_dir = 0;   // item directory of COEFFICIENTS
  std::int64_t data_first = 0;  // record 1 of DATA-RECORD
  std::int64_t vary_first = 0;  // record 1 of VARY/LENGTHS
  std::int64_t vary_dir = 0;    // item directory of VARY
};

SampleLayout sample_layout(const std::string& file) {
  SampleLayout l;
  const auto b = slurp(file);
  // The group directory position is read raw from stream byte 20 of the header block. The other
  // positions come from the library's listing.
  l.gdir = word_at(b, static_cast<std::size_t>(at(20)));
  opennf(file, "L", "READONLY");
  for (const auto& g : kesto_list("L")) {
    if (g.name == "COEFFICIENTS") {
      l.coeff_dir = g.directory;
      l.data_first = g.items[0].first;
    }
    if (g.name == "VARY") {
      l.vary_dir = g.directory;
      l.vary_first = g.items[0].first;
    }
  }
  closnf("L");
  return l;
}

TEST_F(Kesto, ReadErrorsReportCodeTextAndContext) {
  const std::string sample = path("sample.zqh");
  write_sample(sample);
  const SampleLayout lay = sample_layout(sample);
  const auto bytes = slurp(sample);
  // The number of 1024-byte records in the sample, which damaged copies then claim one fewer of.
  const auto records = static_cast<std::int32_t>(bytes.size() / 1024);
  const std::string fileline = "File   =  ";
  // A damaged copy of the sample: patch one word at a stream position.
  auto damaged = [&](const std::string& dir, std::int64_t byte, std::int32_t v) {
    const std::string f = dir + "/damaged.zqh";
    fs::copy_file(sample, f, fs::copy_options::overwrite_existing);
    patch_word(f, byte, v);
    return f;
  };
  auto read_data = [](const char* group, const char* item, int recno) {
    double v[500];
    int n = 0;
    bool found = false;
    readrd("PE", group, item, recno, 500, n, v, found);
  };
  const std::string coeff_ctx[] = {"Group  =  COEFFICIENTS", "Item   =  DATA-RECORD"};

  const std::vector<ErrorCase> cases = {
      {"bad signature",
       [&](const std::string& d) {
         // One more than the value a valid file has in its first word.
         const std::string f = damaged(d, 0, 5955107);
         return report(103, "Attempt to open a file which is not in KESTO format", {fileline + f});
       },
       [](const std::string& d) { opennf(d + "/damaged.zqh", "PE", "READONLY"); }},
      {"not a KESTO file at all (short text file)",
       [&](const std::string& d) {
         const std::string f = d + "/damaged.zqh";
         std::ofstream(f) << "hello\n";
         return report(103, "Attempt to open a file which is not in KESTO format", {fileline + f});
       },
       [](const std::string& d) { opennf(d + "/damaged.zqh", "PE", "READONLY"); }},
      {"impossible record length",
       [&](const std::string& d) {
         // Byte 8 holds the record length, which normally is 1024.
         const std::string f = damaged(d, 8, 7);
         return report(103, "Attempt to open a file which is not in KESTO format", {fileline + f});
       },
       [](const std::string& d) { opennf(d + "/damaged.zqh", "PE", "READONLY"); }},
      {"zero records (never closed)",
       [&](const std::string& d) {
         // A highest-record word of 0 is what a new file shows before closing, hence the report
         // that it was never closed.
         const std::string f = damaged(d, 12, 0);
         return report(104, "Damaged file - File was not closed after creation", {fileline + f});
       },
       [](const std::string& d) { opennf(d + "/damaged.zqh", "PE", "READONLY"); }},
      {"truncated file",
       [&](const std::string& d) {
         const std::string f = d + "/damaged.zqh";
         fs::copy_file(sample, f, fs::copy_options::overwrite_existing);
         // Cutting 1500 bytes off the end removes at least the directories that the header points
         // to.
         fs::resize_file(f, bytes.size() - 1500);
         return report(108, "Attempt to read past the end of the file", {fileline + f});
       },
       [](const std::string& d) { opennf(d + "/damaged.zqh", "PE", "READONLY"); }},
      {"directory past the last record",
       [&](const std::string& d) {
         // The header now claims one record fewer than the file holds, so the directories lie past
         // the claimed end.
         const std::string f = damaged(d, 12, records - 1);
         return report(108, "Attempt to read past the end of the file", {fileline + f});
       },
       [](const std::string& d) { opennf(d + "/damaged.zqh", "PE", "READONLY"); }},
      {"record past the last record",
       [&](const std::string& d) {
         // A record count that runs the last record of DATA-RECORD past the
         // end: its descriptor is refused when the group is read.
         const std::string f = damaged(d, at(lay.coeff_dir + 4 + 12 + 4 + 8), 100000);
         return report(108, "Attempt to read past the end of the file", {fileline + f});
       },
       [&](const std::string& d) {
         opennf(d + "/damaged.zqh", "PE", "READONLY");
         read_data("COEFFICIENTS", "DATA-RECORD", 1);
       }},
      {"type mismatch",
       [&](const std::string& d) {
         fs::copy_file(sample, d + "/damaged.zqh", fs::copy_options::overwrite_existing);
         // The report names record 2, the record requested, with the group and item of the double
         // item read as integers.
         return report(206, "Attempt to read a record from an item having a different data type",
                       {fileline + d + "/damaged.zqh", coeff_ctx[0], coeff_ctx[1], "Record =  2"});
       },
       [](const std::string& d) {
         opennf(d + "/damaged.zqh", "PE", "READONLY");
         std::int32_t v[50];
         int n = 0;
         bool found = false;
         readri("PE", "COEFFICIENTS", "DATA-RECORD", 2, 50, n, v, found);
       }},
      {"too many open files",
       [&](const std::string&) {
         return report(202, "Maximum number of open KESTO files exceeded");
       },
       [&](const std::string&) {
         // One more file than kKestoMaxFiles; the last opennf is refused with code 202.
         for (int k = 0; k <= kKestoMaxFiles; ++k) opennf(sample, "F" + std::to_string(k), "READONLY");
       }},
      {"file not open",
       [&](const std::string&) {
         return report(203, "Requested KESTO file is not open", {},
                       " \n Request failure for KESTO file =  SBF\n");
       },
       [&](const std::string&) {
         opennf(sample, "PE", "READONLY");
         // A successful read on PE first, so the failure concerns only the unknown name SBF,
         // reported after a request-failure line.
         read_data("ID", "EQUINOX", 1);
         double v = 0;
         int n = 0;
         bool found = false;
         readrd("SBF", "ID", "EQUINOX", 1, 1, n, &v, found);
       }},
      {"status in lower case",
       [&](const std::string&) {
         return report(205, "Unknown file status requested for opening a file");
       },
       [&](const std::string&) { opennf(sample, "PE", "readonly"); }},
      {"blank internal name",
       [&](const std::string&) {
         return report(210, "Attempt to open a file with an internal name which is all blanks");
       },
       [&](const std::string&) { opennf(sample, "   ", "READONLY"); }},
      {"internal name in use",
       [&](const std::string&) {
         return report(211, "Attempt to open a file with an internal name which is already in use",
                       {}, " \n KESTO file =  PE\n");
       },
       [&](const std::string&) {
         opennf(sample, "PE", "READONLY");
         // "PE " trims to "PE", which is already open.
         opennf(sample, "PE ", "READONLY");
       }},
      {"group count beyond the file",
       [&](const std::string& d) {
         // The header's group count becomes huge, so reading that many directory entries runs past
         // the end (108).
         const std::string f = damaged(d, at(24), 0x7fffffff);
         return report(108, "Attempt to read past the end of the file", {fileline + f});
       },
       [](const std::string& d) { opennf(d + "/damaged.zqh", "PE", "READONLY"); }},
      {"largest item count beyond the file",
       [&](const std::string& d) {
         // A largest item count that no file could hold is refused as damage (109), not as a read
         // past the end.
         const std::string f = damaged(d, at(28), 0x7fffffff);
         return report(109, "Damaged file - a count, position or type does not fit the file",
                       {fileline + f});
       },
       [](const std::string& d) { opennf(d + "/damaged.zqh", "PE", "READONLY"); }},
      {"group directory count disagrees with the header",
       [&](const std::string& d) {
         // Only the first word of the group directory is overwritten; the header still says five
         // groups.
         const std::string f = damaged(d, at(lay.gdir), 12 * 4);
         return report(109, "Damaged file - a count, position or type does not fit the file",
                       {fileline + f});
       },
       [](const std::string& d) { opennf(d + "/damaged.zqh", "PE", "READONLY"); }},
      {"item directory length not a multiple of 12",
       [&](const std::string& d) {
         // The item directory is read only when the group is first used, so the error appears on
         // the read and names the group.
         const std::string f = damaged(d, at(lay.coeff_dir), 13);
         return report(109, "Damaged file - a count, position or type does not fit the file",
                       {fileline + f, coeff_ctx[0]});
       },
       [&](const std::string& d) {
         opennf(d + "/damaged.zqh", "PE", "READONLY");
         read_data("COEFFICIENTS", "DATA-RECORD", 1);
       }},
      {"item directory beyond the file",
       [&](const std::string& d) {
         // 1.2e9 is a multiple of 12, so it passes the length check, but it reaches past the end
         // of the file (108).
         const std::string f = damaged(d, at(lay.coeff_dir), 12 * 100000000);
         return report(108, "Attempt to read past the end of the file", {fileline + f});
       },
       [&](const std::string& d) {
         opennf(d + "/damaged.zqh", "PE", "READONLY");
         read_data("COEFFICIENTS", "DATA-RECORD", 1);
       }},
      {"unknown type code",
       [&](const std::string& d) {
         // The second descriptor word, the type, is set to 9, outside the known codes 1 to 5.
         const std::string f = damaged(d, at(lay.coeff_dir + 4 + 12 + 4 + 4), 9);
         return report(109, "Damaged file - a count, position or type does not fit the file",
                       {fileline + f, coeff_ctx[0], coeff_ctx[1]});
       },
       [&](const std::string& d) {
         opennf(d + "/damaged.zqh", "PE", "READONLY");
         read_data("COEFFICIENTS", "DATA-RECORD", 1);
       }},
      {"negative element count",
       [&](const std::string& d) {
         // With a stride of 4 + 50 × 8 = 404, record 4's count word lies 3 × 404 bytes after
         // record 1.
         const std::string f = damaged(d, at(lay.data_first + 404 * 3), -5);
         return report(109, "Damaged file - a count, position or type does not fit the file",
                       {fileline + f, coeff_ctx[0], coeff_ctx[1]});
       },
       [&](const std::string& d) {
         opennf(d + "/damaged.zqh", "PE", "READONLY");
         read_data("COEFFICIENTS", "DATA-RECORD", 4);
       }},
      {"element count larger than the record stride",
       [&](const std::string& d) {
         // A count of 51 needs 4 + 51 × 8 = 412 bytes, more than the stride of 404.
         const std::string f = damaged(d, at(lay.data_first), 51);
         return report(109, "Damaged file - a count, position or type does not fit the file",
                       {fileline + f, coeff_ctx[0], coeff_ctx[1]});
       },
       [&](const std::string& d) {
         opennf(d + "/damaged.zqh", "PE", "READONLY");
         read_data("COEFFICIENTS", "DATA-RECORD", 1);
       }},
      {"huge element count in a record of varying length",
       [&](const std::string& d) {
         // Record 1 now claims 268435456 doubles, far past the end of the file. Reaching record 3
         // means stepping over it, so the report is 108.
         const std::string f = damaged(d, at(lay.vary_first), 0x10000000);
         return report(108, "Attempt to read past the end of the file", {fileline + f});
       },
       [&](const std::string& d) {
         opennf(d + "/damaged.zqh", "PE", "READONLY");
         read_data("VARY", "LENGTHS", 3);
       }},
  };
  expect_error_cases(cases, dir_);
}

TEST_F(Kesto, WriterErrorsReportCodeTextAndContext) {
  const std::string fileline = "File   =  ";
  // start leaves W being created with group G1 and item A holding one record of two doubles.
  auto start = [](const std::string& d) {
    opennf(d + "/new.zqh", "W", "NEW");
    newgrp("W", "G1");
    newitm("W", "A", KestoType::dbl);
    const double x[2] = {1, 2};
    writrd("W", x, 2);
  };
  // NEW refuses an existing file, so each case first removes what the previous one left.
  auto fresh = [](const std::string& d) { fs::remove(d + "/new.zqh"); };
  const std::string group_ctx = "Group  =  G1";
  const std::string item_ctx = "Item   =  A";
  const std::vector<ErrorCase> cases = {
      {"write to a read-only file",
       [&](const std::string& d) {
         fresh(d);
         write_sample(d + "/new.zqh");
         return report(107, "Attempt to write a read only file", {fileline + d + "/new.zqh"});
       },
       [](const std::string& d) {
         opennf(d + "/new.zqh", "W", "READONLY");
         newgrp("W", "MORE");
       }},
      {"write after a read finished the file",
       [&](const std::string& d) {
         fresh(d);
         return report(219, "Attempt to write to a file which is not being created",
                       {fileline + d + "/new.zqh"});
       },
       [&](const std::string& d) {
         start(d);
         double v[2];
         int n = 0;
         bool found = false;
         // A read finishes writing the file being created, so any later writer call is refused
         // with 219.
         readrd("W", "G1", "A", 1, 2, n, v, found);
         newitm("W", "B", KestoType::dbl);
       }},
      {"blank group name",
       [&](const std::string& d) {
         fresh(d);
         return report(212, "Attempt to write a group whose name is all blanks",
                       {fileline + d + "/new.zqh"});
       },
       [&](const std::string& d) {
         start(d);
         newgrp("W", "  ");
       }},
      {"blank item name",
       [&](const std::string& d) {
         fresh(d);
         return report(213, "Attempt to write an item whose name is all blanks",
                       {fileline + d + "/new.zqh"});
       },
       [&](const std::string& d) {
         start(d);
         newitm("W", "", KestoType::dbl);
       }},
      {"two groups of one name",
       [&](const std::string& d) {
         fresh(d);
         return report(215, "Attempt to write two groups with the same name",
                       {fileline + d + "/new.zqh", group_ctx, item_ctx});
       },
       [&](const std::string& d) {
         start(d);
         // "G1  " trims to the name already written.
         newgrp("W", "G1  ");
       }},
      {"two items of one name",
       [&](const std::string& d) {
         fresh(d);
         return report(216, "Attempt to write two items with the same name",
                       {fileline + d + "/new.zqh", group_ctx, item_ctx});
       },
       [&](const std::string& d) {
         start(d);
         newitm("W", "A", KestoType::integer);
       }},
      {"name longer than 12 characters",
       [&](const std::string& d) {
         fresh(d);
         return report(217, "Attempt to write a group or item whose name is longer than 12 characters",
                       {fileline + d + "/new.zqh", group_ctx, item_ctx});
       },
       [&](const std::string& d) {
         start(d);
         // "THIRTEEN-CHAR" has 13 characters, one over the limit.
         newitm("W", "THIRTEEN-CHAR", KestoType::integer);
       }},
      {"item before any group",
       [&](const std::string& d) {
         fresh(d);
         return report(218, "Attempt to write an item outside a group or a record outside an item",
                       {fileline + d + "/new.zqh"});
       },
       [](const std::string& d) {
         opennf(d + "/new.zqh", "W", "NEW");
         newitm("W", "A", KestoType::dbl);
       }},
      {"record before any item of the group",
       [&](const std::string& d) {
         fresh(d);
         return report(218, "Attempt to write an item outside a group or a record outside an item",
                       {fileline + d + "/new.zqh", "Group  =  G2"});
       },
       [&](const std::string& d) {
         start(d);
         newgrp("W", "G2");
         const double x = 1;
         writrd("W", &x, 1);
       }},
      {"unknown item type",
       [&](const std::string& d) {
         fresh(d);
         return report(220, "Attempt to write an item of an unknown data type",
                       {fileline + d + "/new.zqh", group_ctx, item_ctx});
       },
       [&](const std::string& d) {
         start(d);
         // Code 6 lies outside the five types the file format uses.
         newitm("W", "B", static_cast<KestoType>(6));
       }},
      {"record of another type",
       [&](const std::string& d) {
         fresh(d);
         return report(204, "Attempt to write a record to an item having a different data type",
                       {fileline + d + "/new.zqh", group_ctx, item_ctx, "Record =  2"});
       },
       [&](const std::string& d) {
         start(d);
         const std::int32_t k = 3;
         // An integer record to the double item A; it would be record 2, after the one start
         // wrote.
         writri("W", &k, 1);
       }},
      {"record beyond the 32-bit positions (refused before its values are read)",
       [&](const std::string& d) {
         fresh(d);
         return report(110, "Attempt to write past the largest position a file can hold",
                       {fileline + d + "/new.zqh"});
       },
       [&](const std::string& d) {
         start(d);
         const double x = 1;
         // 300000000 doubles take 2.4e9 bytes, beyond the largest 32-bit signed position. Only one
         // double exists behind the pointer, so the refusal has to come before any value is read.
         writrd("W", &x, 300000000);
       }},
      {"negative element count",
       [&](const std::string& d) {
         fresh(d);
         return report(214, "Attempt to write a negative number of array elements",
                       {fileline + d + "/new.zqh", group_ctx, item_ctx, "Record =  1"});
       },
       [&](const std::string& d) {
         start(d);
         const double x = 1;
         writrd("W", &x, -1);
       }},
  };
  expect_error_cases(cases, dir_);
}

// Reads every record of every item of an open file, whatever its type.
void read_everything(const char* f) {
  // For each record, readrn gives the count first, and a buffer one larger is read with the
  // matching reader. Type codes 1, 2, 4 and 5 have their own cases, and any other code, including
  // a damaged one, goes to the integer reader.
  for (const auto& g : kesto_list(f)) {
    for (const auto& it : g.items) {
      for (int r = 1; r <= it.records; ++r) {
        int count = 0, n = 0;
        bool found = false;
        readrn(f, g.name, it.name, r, count, found);
        const auto size = static_cast<std::size_t>(count) + 1;
        switch (it.type) {
          case 1: {
            std::string t(size, ' ');
            readrc(f, g.name, it.name, r, count, 1, n, t.data(), found);
            break;
          }
          case 2: {
            std::vector<double> v(size);
            readrd(f, g.name, it.name, r, count, n, v.data(), found);
            break;
          }
          case 4: {
            std::unique_ptr<bool[]> v(new bool[size]);
            readrl(f, g.name, it.name, r, count, n, v.get(), found);
            break;
          }
          case 5: {
            std::vector<float> v(size);
            readrr(f, g.name, it.name, r, count, n, v.data(), found);
            break;
          }
          default: {
            std::vector<std::int32_t> v(size);
            readri(f, g.name, it.name, r, count, n, v.data(), found);
          }
        }
      }
    }
  }
}

TEST_F(Kesto, RandomlyDamagedFilesNeverCrashTheReader) {
  // Words of a valid file overwritten at random (fixed seed), or its end cut
  // off: opening and reading everything either succeeds or ends with a
  // KESTO error report and status 1; never a signal or another status.
  const std::string sample = path("sample.zqh");
  write_sample(sample);
  const auto size = static_cast<std::int64_t>(slurp(sample).size());
  const std::int64_t dirs = sample_layout(sample).coeff_dir;
  const std::string f = path("damaged.zqh");
  std::mt19937 rng(20240611);
  // Edge values plus the value a valid file holds in word 1; both distributions draw from the
  // fixed-seed engine, so the trials repeat exactly.
  const std::int32_t values[] = {0, -1, 1, 12, 13, 0x7fffffff, std::numeric_limits<std::int32_t>::min(),
                                 0x10000, 5955106};
  int errors = 0;
  for (int trial = 0; trial < 200; ++trial) {
    fs::copy_file(sample, f, fs::copy_options::overwrite_existing);
    std::string what;
    // Every tenth trial cuts the file at a random length; the others patch one to three words.
    if (trial % 10 == 9) {
      const auto cut = std::uniform_int_distribution<std::int64_t>(1, size - 1)(rng);
      fs::resize_file(f, static_cast<std::uintmax_t>(cut));
      what = "cut to " + std::to_string(cut);
    } else {
      for (int k = 0; k < 1 + trial % 3; ++k) {
        // Anywhere, or where the headers and directories are (most of the
        // file is coefficients, whose damage no reader can tell).
        const std::int64_t lo[] = {0, 0, at(dirs) / 4};
        const std::int64_t hi[] = {size / 4 - 1, 25, size / 4 - 1};
        const int region = trial % 3;
        const auto word =
            std::uniform_int_distribution<std::int64_t>(lo[region], hi[region])(rng);
        const bool pick = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
        const std::int32_t v =
            pick ? values[std::uniform_int_distribution<std::size_t>(0, std::size(values) - 1)(rng)]
                 : static_cast<std::int32_t>(rng());
        patch_word(f, 4 * word, v);
        what += " byte " + std::to_string(4 * word) + " := " + std::to_string(v);
      }
    }
    SCOPED_TRACE(what);
    kesto_reset();
    units_reset();
    mempool_reset();
    const auto r = run_in_child([&] {
      opennf(f, "PE", "READONLY");
      read_everything("PE");
    });
    ASSERT_EQ(r.signal, 0) << r.out << r.err;
    // Any exit other than 0, or 1 with output starting with a KESTO report, fails the test, as
    // does any signal.
    ASSERT_TRUE(r.status == 0 || (r.status == 1 && r.out.rfind("0KESTO error", 0) == 0))
        << r.status << "\n" << r.out << r.err;
    errors += r.status;
  }
  // At least one nonzero status shows the damage was actually detected, not only ignored.
  EXPECT_GT(errors, 0) << "the damage reaches the directories";
}

TEST_F(Kesto, FileThatCannotBeOpenedEndsTheRunWithStatusOne) {
  struct Case {
    const char* name;
    std::string file;
    const char* status;
    std::string want;
  } cases[] = {
      {"missing file read-only", path("missing.zqh"), "READONLY",
       " KESTO I/O error: cannot open file \"" + path("missing.zqh") +
           "\": No such file or directory\n"},
      {"existing file as NEW", path("exists.zqh"), "NEW",
       " KESTO I/O error: cannot create file \"" + path("exists.zqh") + "\": File exists\n"},
  };
  // The file exists, so the NEW case fails at creation.
  std::ofstream(path("exists.zqh")) << "x";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_in_child([&] { opennf(c.file, "X", c.status); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, c.want.substr(1)) << "the reason on the error stream too";
  }
}

// A new file created in a folder open as a descriptor lands in that folder
// even after another user renamed it and put a link to a folder V of the
// run's user under its name; messages name the path shown, and an existing
// name (a file, or a link to one that does not exist) is refused.
TEST_F(Kesto, NewFileAtADescriptorStaysInItsFolder) {
  const std::string folder = path("folder"), moved = path("moved"), v = path("v");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(v.c_str(), 0700), 0);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The folder is renamed and a link to v takes its old name, so a lookup by path would now reach
  // v instead of the folder held open as fd.
  ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(v.c_str(), folder.c_str()), 0);

  // The file is created relative to fd; the third argument is the path used only in messages.
  opennf_at(fd, "partial", folder + "/partial", "NEW");
  newgrp("NEW", "ID");
  newitm("NEW", "EQUINOX", KestoType::dbl);
  const double eq = 2451545.0;
  writrd("NEW", &eq, 1);
  closnf("NEW");
  EXPECT_TRUE(fs::is_empty(v)) << "written through the link";
  ASSERT_TRUE(fs::exists(moved + "/partial")) << "not written in the folder open as fd";
  opennf(moved + "/partial", "BACK", "READONLY");
  double got = 0;
  int n = 0;
  bool found = false;
  readrd("BACK", "ID", "EQUINOX", 1, 1, n, &got, found);
  EXPECT_TRUE(found && n == 1 && got == eq) << n << " " << got;
  closnf("BACK");

  // A dangling link whose target would be created in v if the link were followed.
  ASSERT_EQ(symlink((v + "/absent").c_str(), (moved + "/link").c_str()), 0);
  for (const char* name : {"partial", "link"}) {
    SCOPED_TRACE(name);
    const std::string shown = folder + "/" + name;
    // Both names already exist in the folder, a file and a dangling link. Each child must end with
    // status 1 and the cannot-create report naming the shown path.
    const auto r = run_in_child([&] { opennf_at(fd, name, shown, "X"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "KESTO I/O error: cannot create file \"" + shown + "\": File exists\n");
  }
  EXPECT_TRUE(fs::is_empty(v)) << "the link's file created";
  close(fd);
}

// Standard output keeps the report as it is; the error stream gets the
// reason in short, with or without errini having run.
TEST_F(Kesto, ErrorReportReachesTheErrorStream) {
  const std::string bad = path("bad.zqh");
  std::ofstream(bad) << "hello\n";
  const std::string sample = path("sample.zqh");
  write_sample(sample);
  struct Case {
    const char* name;
    bool enabled;
    std::function<void()> run;
    std::string out, err;
  } cases[] = {
      {"not a KESTO file", false, [&] { opennf(bad, "PE", "READONLY"); },
       report(103, "Attempt to open a file which is not in KESTO format", {"File   =  " + bad}),
       "KESTO error 103: Attempt to open a file which is not in KESTO format\n"
       "File   =  " + bad + "\n"},
      {"internal name in use, errini run", true,
       [&] {
         opennf(sample, "SBF", "READONLY");
         opennf(sample, "SBF", "READONLY");
       },
       report(211, "Attempt to open a file with an internal name which is already in use", {},
              " \n KESTO file =  SBF\n"),
       "KESTO file =  SBF\n"
       "KESTO error 211: Attempt to open a file with an internal name which is already in use\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kesto_reset();
    const auto r = run_in_child([&] {
      // With errini, the context line "KESTO file =  SBF" reaches standard error before the error
      // line, as in the second case; without it, the copy is still written.
      if (c.enabled) errini();
      c.run();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Kesto, ErrorTextsArePaddedTo72Characters) {
  // Every known code's text is 72 characters and starts with a letter; an unknown code gives 72
  // blanks.
  for (int code : {101, 103, 206, 309}) {
    const std::string t = kesto_error_text(code);
    EXPECT_EQ(t.size(), 72u) << code;
    EXPECT_NE(t[0], ' ') << code;
  }
  EXPECT_EQ(kesto_error_text(999), std::string(72, ' '));
}

// ---------------------------------------------------------------------------
// Independent check: a Python reader and writer of the layout.

const char* kPython = "/usr/bin/python3";

std::string python_script() { return std::string(NV_SOURCE_DIR) + "/tools/kesto_py/kesto.py"; }

// Copies n bytes into a 64-bit word and prints 16 or 8 hex digits, so values are compared as bit
// patterns rather than as decimal text.
std::string hex_bits(const void* p, std::size_t n) {
  std::uint64_t u = 0;
  std::memcpy(&u, p, n);
  char buf[24];
  std::snprintf(buf, sizeof buf, n == 8 ? "%016llx" : "%08llx", static_cast<unsigned long long>(u));
  return buf;
}

TEST_F(Kesto, PythonReaderReadsWhatTheWriterWrote) {
  // Skips rather than fails on a machine without the interpreter.
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "needs " << kPython;
  const std::string file = path("py.zqh");
  write_sample(file);
  const auto r = run_program(kPython, {python_script(), "dump", file});
  ASSERT_EQ(r.status, 0) << r.err;

  // The listing the script must print, built from the values written.
  std::string want = "groups 5 maxitems 2\n";
  auto item = [&](const char* name, int type, int nrec, int stride) {
    want += std::string("item ") + name + " type " + std::to_string(type) + " records " +
            std::to_string(nrec) + " stride " + std::to_string(stride) + "\n";
  };
  auto doubles = [&](int i, const std::vector<int>& lengths) {
    for (std::size_t rec = 0; rec < lengths.size(); ++rec) {
      want += "record " + std::to_string(rec + 1) + " count " + std::to_string(lengths[rec]) + " :";
      for (int k = 0; k < lengths[rec]; ++k) {
        const double v = gen<double>(i, static_cast<int>(rec) + 1, k);
        want += " " + hex_bits(&v, 8);
      }
      want += "\n";
    }
  };
  want += "group ID\n";
  item("FILE-NUMBER", 1, 1, 11);
  want += "record 1 count 7 : 'DE405  '\n";
  item("EQUINOX", 2, 1, 12);
  const double eq = 2451545.0;
  want += "record 1 count 1 : " + hex_bits(&eq, 8) + "\n";
  want += "group CONSTANTS\n";
  item("WQLMB-NAMES", 1, 1, 22);
  want += "record 1 count 18 : 'AU    EMRAT GM1   '\n";
  want += "group POINTER\n";
  item("COEFF-PTR", 3, 1, 52);
  want += "record 1 count 12 :";
  for (int k = 0; k < 12; ++k) want += " " + std::to_string(gen<std::int32_t>(1, 1, k));
  want += "\n";
  want += "group COEFFICIENTS\n";
  item("DATA-RECORD", 2, kDataRecords, 4 + 8 * kDataLength);
  doubles(2, std::vector<int>(kDataRecords, kDataLength));
  want += "group VARY\n";
  item("LENGTHS", 2, static_cast<int>(kVaryLengths.size()), 0);
  doubles(3, kVaryLengths);
  EXPECT_EQ(r.out, want);
}

TEST_F(Kesto, ReaderReadsWhatThePythonWriterWrote) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << "needs " << kPython;
  const std::string file = path("from_python.zqh");
  const auto r = run_program(kPython, {python_script(), "write", file});
  ASSERT_EQ(r.status, 0) << r.err;

  // The script writes: group NUMBERS with SQUARES (record r: r doubles
  // k*k/7, k = 1..r, varying), INTS (30 records of 10 integers
  // 100r + k - 500), THIRDS (one record of 300 reals k/3) and FLAGS (one
  // record of 9 logicals, k even); group TEXT with NAMES (3 records of 5
  // characters); then an empty group NOTHING.
  opennf(file, "P", "READONLY");
  // Records of SQUARES hold r values, so jumping between 40, 1, 17, 16 and 39 checks that the
  // cursor walks varying lengths written by the script.
  for (int rec : {40, 1, 17, 16, 39}) {
    double v[40];
    int n = 0;
    bool found = false;
    readrd("P", "NUMBERS", "SQUARES", rec, 40, n, v, found);
    ASSERT_TRUE(found);
    ASSERT_EQ(n, rec);
    for (int k = 1; k <= rec; ++k) EXPECT_EQ(v[k - 1], k * k / 7.0);
  }
  for (int rec : {30, 1, 15}) {
    std::int32_t v[10];
    int n = 0;
    bool found = false;
    readri("P", "NUMBERS", "INTS", rec, 10, n, v, found);
    ASSERT_EQ(n, 10);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(v[k - 1], 100 * rec + k - 500);
  }
  float t[300];
  int n = 0;
  bool found = false;
  readrr("P", "NUMBERS", "THIRDS", 1, 300, n, t, found);
  ASSERT_EQ(n, 300);
  // Compared with the float rounding of the double k / 3, so the script must store that same
  // rounding.
  for (int k = 1; k <= 300; ++k) EXPECT_EQ(t[k - 1], static_cast<float>(k / 3.0));
  bool flags[9];
  readrl("P", "NUMBERS", "FLAGS", 1, 9, n, flags, found);
  ASSERT_EQ(n, 9);
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(flags[k - 1], k % 2 == 0);
  const char* names[] = {"ALPHA", "BETA ", "GAMMA"};
  for (int rec = 1; rec <= 3; ++rec) {
    char text[5];
    readrc("P", "TEXT", "NAMES", rec, 1, 5, n, text, found);
    EXPECT_EQ(std::string(text, 5), names[rec - 1]);
  }
  const auto groups = kesto_list("P");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].items[0].stride, 0) << "SQUARES varies";
  // INTS has a stride of 4 + 10 × 4 = 44.
  EXPECT_EQ(groups[0].items[1].stride, 44) << "INTS fixed";
  EXPECT_TRUE(groups[2].items.empty());
}

// ---------------------------------------------------------------------------
// The dump tool.

TEST_F(Kesto, DumpToolListsAFile) {
  const std::string tool = std::string(NV_BIN_DIR) + "/kesto_dump";
  // Skips when the dump tool was not built.
  if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << tool;
  const std::string file = path("sample.zqh");
  write_sample(file);
  const auto list = run_program(tool, {file});
  ASSERT_EQ(list.status, 0) << list.err;
  const auto records = slurp(file).size() / 1024;
  const std::string want =
      "KESTO file " + file + ": 5 groups, " + std::to_string(records) +
      " records of 1024 bytes\n"
      "group ID\n"
      "  FILE-NUMBER   character       1 record   fixed     11 bytes\n"
      "  EQUINOX       double          1 record   fixed     12 bytes\n"
      "group CONSTANTS\n"
      "  WQLMB-NAMES   character       1 record   fixed     22 bytes\n"
      "group POINTER\n"
      "  COEFF-PTR     integer         1 record   fixed     52 bytes\n"
      "group COEFFICIENTS\n"
      "  DATA-RECORD   double         20 records  fixed    404 bytes\n"
      "group VARY\n"
      "  LENGTHS       double          5 records  varying\n";
  EXPECT_EQ(list.out, want);

  // The group and item are followed by the first and last record to print; record 2 has no values.
  const auto values = run_program(tool, {file, "VARY", "LENGTHS", "1", "2"});
  ASSERT_EQ(values.status, 0) << values.err;
  char want_values[512];
  std::snprintf(want_values, sizeof want_values,
                "VARY / LENGTHS record 1: 3 values\n  %.17g\n  %.17g\n  %.17g\n"
                "VARY / LENGTHS record 2: 0 values\n",
                gen<double>(3, 1, 0), gen<double>(3, 1, 1), gen<double>(3, 1, 2));
  EXPECT_EQ(values.out, want_values);

  const auto text = run_program(tool, {file, "ID", "FILE-NUMBER"});
  EXPECT_EQ(text.out, "ID / FILE-NUMBER record 1: 7 characters\n  \"DE405  \"\n");

  const auto missing = run_program(tool, {file, "ID", "NOPE"});
  // An unknown item ends the tool with status 1, and calling it with no arguments gives status 2.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "kesto_dump: no item ID / NOPE in " + file + "\n");

  const auto usage = run_program(tool, {});
  EXPECT_EQ(usage.status, 2);
}

}  // namespace
