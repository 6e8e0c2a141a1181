// Square-root information files written and read back, damaged files, and
// the labelled prints compared line by line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "matvec_util_mod.hpp"
#include "sri_util.hpp"
#include "filenames.hpp"
#include "units.hpp"

namespace {

// Each test starts with a fresh temporary directory, a file "sri" in it whose path is kept in
// path_, and an emptied unit registry.
class SriFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the registry first keeps units registered outside this test from being handed out
    // or counted as connected here.
    units_registry_reset();
    path_ = tmp_.write("sri", "");
  }
  void TearDown() override {
    // Resetting again keeps a unit that a failing test left open from reaching the next test.
    units_registry_reset();
  }
  // Opens the test file on a free unit as the fit does: through bnfopn, the
  // name given by an environment variable.
  int open_unit(const char* status) {
    // The last argument 1 overwrites the variable, so each call names the current test's file.
    setenv("NV_TEST_SRIFILE", path_.c_str(), 1);
    const int u = get_unit();
    // Callers pass "UNKNOWN" where they write and "READONLY" where they read back.
    bnfopn(u, "", "NV_TEST_SRIFILE", "", "sri", status, "FORMATTED");
    // EXPECT rather than ASSERT, since a fatal assertion cannot sit in a function returning a
    // value; a failed open is recorded and the unit number still returned.
    EXPECT_TRUE(unit_connected(u));
    return u;
  }
  std::string contents() const {
    // Reading through rdbuf keeps an embedded NUL byte in the returned string, which
    // EveryByteOfTheTextIsWritten depends on.
    std::ifstream f(path_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The temporary stream truncates the file and closes at the end of the statement, so the text is
  // complete before rdapr opens it.
  void put(const std::string& text) const { std::ofstream(path_) << text; }
  testsupport::TempDir tmp_;
  std::string path_;
};

TEST_F(SriFile, OneParameterLayout) {
  const std::vector<double> r = {2.5, -0.125, -1.0};  // R, z, corner
  const std::vector<std::string> names = {"EC "};
  const int u = open_unit("UNKNOWN");
  ASSERT_EQ(wrsri(u, r, 1, names), SriFileStatus::ok);
  EXPECT_FALSE(unit_connected(u));
  // The corner -1.0 does not appear in the file: the last value record carries 0.0.
  EXPECT_EQ(contents(),
            " 8 4 0 1401 0\n"
            " 5 OUTPUT SQRT INFORMATION MATRIX\n"
            " 6 PARAMETER NAMES ARE IN GROUP 1402\n"
            " 7 SQRT INFORMATION MATRIX IS IN GROUP 1403\n"
            " 1 0\n"
            " 2 4 0 1402 0\n"
            " 1 \"EC \"\n"
            " 1 0\n"
            " 5 2 0 1403 0\n"
            " 2 2.5 -0.125\n"
            " 1 0.0\n"
            " 0 5 0 0 0\n");
}

TEST_F(SriFile, WrittenThenReadGivesSameValuesAndNames) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"cartesian names with blanks", {" X ", " Y ", " Z ", "VX ", "VY ", "VZ "}},
      {"cometary names", {"EC ", "QR ", "TP ", "OM ", "W  ", "IN ", "A1 ", "A2 ", "A3 ", "DT "}},
      {"quote, comma and slash inside", {"A\"B", "a,b", "/ ", "'q'"}},
  };
  // A fixed seed, so every run builds the same arrays.
  std::mt19937_64 g(9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = int(c.names.size());
    std::vector<double> r(vsmat_size(n + 1));
    // g() >> 11 keeps 53 bits, and scaling by 2^-53 gives [0, 1); minus 0.5 gives a mantissa in
    // [-0.5, 0.5), spread by a power of two from 2^-100 to 2^99.
    for (double& v : r) v = std::ldexp(double(g() >> 11) * 0x1p-53 - 0.5, int(g() % 200) - 100);
    // Values that are hard to write and read back exactly.
    r[0] = 1.0 / 3.0;
    r[1] = std::numeric_limits<double>::denorm_min();
    r[2] = -1e300;
    r[vsmat_index(n, n)] = -1.0;
    int u = open_unit("UNKNOWN");
    ASSERT_EQ(wrsri(u, r, n, c.names), SriFileStatus::ok);

    // Read into a larger array whose extra entries must survive, corner too.
    std::vector<double> back(vsmat_size(n + 1) + 3, 77.0);
    int nb = 0;
    std::vector<std::string> nb_names;
    // A non-empty start, so the comparison with "" below proves that rdapr clears msg on success.
    std::string msg = "x";
    u = open_unit("READONLY");
    ASSERT_EQ(rdapr(u, back, nb, nb_names, msg), SriFileStatus::ok) << msg;
    EXPECT_EQ(msg, "");
    EXPECT_FALSE(unit_connected(u));
    EXPECT_EQ(nb, n);
    EXPECT_EQ(nb_names, c.names);
    // Columns 0..n against rows up to n-1 cover R and z but not the corner; for n = 1 that is
    // (0,0) and (0,1).
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= std::min(j, n - 1); ++i)
        EXPECT_EQ(back[vsmat_index(i, j)], r[vsmat_index(i, j)]) << i << "," << j;
    EXPECT_EQ(back[vsmat_index(n, n)], 77.0) << "corner kept";
    for (std::size_t p = vsmat_size(n + 1); p < back.size(); ++p) EXPECT_EQ(back[p], 77.0);
  }
}

TEST_F(SriFile, OlderUnquotedFileAndContinuedRecords) {
  // Names without quotes, and rows that continue on a following record.
  put(" 8 4 0 1401 0\n 5 OUTPUT SQRT INFORMATION MATRIX\n 6 X\n 7 X\n 1 0\n 3 4 0 1402 0\n"
      " 2 X\n Y\n 1 0\n 7 2 0 1403 0\n 3 1.0D0 2.0\n -3.5E+01\n 2 4.0 5. trailing ignored\n"
      " 1 0.0\n 0 5 0 0 0\n");
  std::vector<double> r(6, 0.0);
  int n = 0;
  std::vector<std::string> names;
  std::string msg;
  ASSERT_EQ(rdapr(open_unit("READONLY"), r, n, names, msg), SriFileStatus::ok) << msg;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(names, (std::vector<std::string>{"X", "Y"}));
  // Packed by columns: row 1's values 1.0D0, 2.0 and -3.5E+01 land at entries 0, 1 and 3 (R00,
  // R01, z0), and row 2's 4.0 and 5. at entries 2 and 4. Entry 5, the corner, keeps its 0.0. The D
  // exponent, a row continued on the next record and text after the announced count are all
  // accepted.
  EXPECT_EQ(r, (std::vector<double>{1.0, 2.0, 4.0, -35.0, 5.0, 0.0}));
  // Names match when they differ only in outer blanks; an inner blank still makes them differ.
  EXPECT_TRUE(sri_name_equal(names[0], " X "));
  EXPECT_TRUE(sri_name_equal("VX ", "VX"));
  EXPECT_FALSE(sri_name_equal("VX ", "V X"));
}

TEST_F(SriFile, DamagedFilesAreRefusedWithoutStoring) {
  // The first five records, shared by every case that gets past the header.
  const std::string head =
      " 8 4 0 1401 0\n 5 OUTPUT SQRT INFORMATION MATRIX\n 6 PARAMETER NAMES ARE IN GROUP 1402\n"
      " 7 SQRT INFORMATION MATRIX IS IN GROUP 1403\n 1 0\n";
  struct Case {
    const char* name;
    std::string text;
    SriFileStatus status;
    const char* msg;
  };
  const Case cases[] = {
      {"empty file", "", SriFileStatus::short_file,
       "SRI file ends after line 0, before the description header"},
      {"header not a number", " x 4 0 1401 0\n", SriFileStatus::bad_value,
       "SRI file line 1, value 1: \"x\" is not an integer (the description header)"},
      {"too many parameters for the array", head + " 4 4 0 1402 0\n 3 \"A\" \"B\" \"C\"\n",
       SriFileStatus::bad_count, "SRI file line 7: 3 parameters, the array holds 1 to 2"},
      {"no parameters", head + " 1 4 0 1402 0\n 0\n", SriFileStatus::bad_count,
       "SRI file line 7: 0 parameters, the array holds 1 to 2"},
      {"names missing", head + " 3 4 0 1402 0\n 2 \"A\"\n", SriFileStatus::short_file,
       "SRI file ends after line 7, before the last parameter name"},
      {"rows cut short", head + " 3 4 0 1402 0\n 2 \"A\" \"B\"\n 1 0\n 7 2 0 1403 0\n 3 1 2 3\n 2 4\n",
       SriFileStatus::short_file, "SRI file ends after line 11, before row 2 of the array"},
      {"value not a number",
       head + " 3 4 0 1402 0\n 2 \"A\" \"B\"\n 1 0\n 7 2 0 1403 0\n 3 1 2x 3\n 2 4 5\n",
       SriFileStatus::bad_value, "SRI file line 10, value 3: \"2x\" is not a number (row 1 of the array)"},
      {"name holding a NUL byte", head + std::string(" 2 4 0 1402 0\n 1 \"E\0C\"\n", 23),
       SriFileStatus::bad_value,
       "SRI file line 7, value 2: parameter name \"E\\x00C\" holds a control byte, expected printable text"},
      {"name holding a tab, unquoted", head + " 3 4 0 1402 0\n 2 A \"B\tC\"\n", SriFileStatus::bad_value,
       "SRI file line 7, value 3: parameter name \"B\\x09C\" holds a control byte, expected printable text"},
      {"name holding DEL", head + " 2 4 0 1402 0\n 1 \"\x7f\"\n", SriFileStatus::bad_value,
       "SRI file line 7, value 2: parameter name \"\\x7F\" holds a control byte, expected printable text"},
      {"row announces a wrong count",
       head + " 3 4 0 1402 0\n 2 \"A\" \"B\"\n 1 0\n 7 2 0 1403 0\n 3 1 2 3\n 3 4 5 6\n",
       SriFileStatus::bad_row, "SRI file line 11, value 1: row 2 of the array announces 3 values, expected 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.text);
    // Six entries are the packed triangle of three columns, so n + 1 may be at most 3: hence "the
    // array holds 1 to 2" in the bad_count messages.
    std::vector<double> r(6, 9.0);  // room for two parameters
    // Sentinels that no successful read would leave: after each refusal r, n and names must be
    // exactly as set here.
    int n = -3;
    std::vector<std::string> names = {"keep"};
    std::string msg;
    const int u = open_unit("READONLY");
    EXPECT_EQ(rdapr(u, r, n, names, msg), c.status);
    EXPECT_EQ(msg, c.msg);
    EXPECT_EQ(r, std::vector<double>(6, 9.0));
    EXPECT_EQ(n, -3);
    EXPECT_EQ(names, std::vector<std::string>{"keep"});
    // The unit is closed on refusal too.
    EXPECT_FALSE(unit_connected(u));
  }
}

TEST_F(SriFile, EveryByteOfTheTextIsWritten) {
  // A name holding a NUL is written whole (the file then holds the byte), not
  // cut at it with success reported; reading that file back refuses the name.
  const std::vector<double> r = {2.5, -0.125, 0.0};
  // The length 3 keeps the NUL; a string built from the pointer alone would end at it.
  const std::vector<std::string> names = {std::string("E\0C", 3)};
  ASSERT_EQ(wrsri(open_unit("UNKNOWN"), r, 1, names), SriFileStatus::ok);
  EXPECT_EQ(contents(), " 8 4 0 1401 0\n"
                        " 5 OUTPUT SQRT INFORMATION MATRIX\n"
                        " 6 PARAMETER NAMES ARE IN GROUP 1402\n"
                        " 7 SQRT INFORMATION MATRIX IS IN GROUP 1403\n"
                        " 1 0\n"
                        " 2 4 0 1402 0\n" +
                            std::string(" 1 \"E\0C\"\n", 9) +
                            " 1 0\n"
                            " 5 2 0 1403 0\n"
                            " 2 2.5 -0.125\n"
                            " 1 0.0\n"
                            " 0 5 0 0 0\n");
  std::vector<double> back(3, 9.0);
  int n = 0;
  std::vector<std::string> back_names;
  std::string msg;
  EXPECT_EQ(rdapr(open_unit("READONLY"), back, n, back_names, msg), SriFileStatus::bad_value);

  // A write that does not reach the file is reported.
  units_registry_reset();
  // Writes to /dev/full fail for lack of space, so wrsri's output cannot reach the file.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  const int u = get_unit();
  ASSERT_TRUE(unit_connect(u, "/dev/full", full));
  EXPECT_EQ(wrsri(u, r, 1, std::vector<std::string>{"EC "}), SriFileStatus::write_failed);
  // As after success, the unit is disconnected after the failed write.
  EXPECT_FALSE(unit_connected(u));
}

TEST_F(SriFile, UnitWithoutFile) {
  std::vector<double> r(3);
  int n = 0;
  std::vector<std::string> names;
  std::string msg;
  // Unit 77 is never opened, and SetUp cleared the registry, so both calls find no stream. wrsri
  // has no message argument and reports only the status.
  EXPECT_EQ(rdapr(77, r, n, names, msg), SriFileStatus::no_stream);
  EXPECT_EQ(msg, "unit 77 is not connected to an open file");
  EXPECT_EQ(wrsri(77, r, 1, std::vector<std::string>{"A"}), SriFileStatus::no_stream);
}

// Runs fn in a child process and returns what it printed, expecting the child to exit with status
// 0.
std::string printed(const std::function<void()>& fn) {
  const auto res = testsupport::run_in_child(fn);
  EXPECT_EQ(res.status, 0);
  return res.out;
}

std::string blanks(int k) { return std::string(std::size_t(k), ' '); }

TEST(Prints, RowAndTriangleLines) {
  const std::vector<std::string> names = {"EC ", "QR "};
  const std::string row = printed([&] { prtrow(std::vector<double>{1.0, -2.5}, 2, names, "Corrections"); });
  // Columns:  1 "0"; 13-15 and 27-29 the labels; 7-20 and 21-34 the values.
  const std::string want_row = "\n"
                               "0Corrections\n"
                               "0" + blanks(11) + "EC " + blanks(11) + "QR \n" +
                               blanks(6) + "  1.000000E+00" + " -2.500000E+00\n";
  EXPECT_EQ(row, want_row);

  // The third value needs a three-digit exponent, and the expected text drops the E
  // ("-3.000000-120"), keeping the 14-character width. Row QR starts with 14 blanks, the place of
  // the element below the diagonal.
  const std::string tri = printed([&] { prtutm(std::vector<double>{1.0, 2.0, -3.0e-120}, 2, names, "T"); });
  // Row names in columns 4-6; row 2 begins at column 21, under its label.
  const std::string want_tri = "\n"
                               "0T\n"
                               "0" + blanks(11) + "EC " + blanks(11) + "QR \n" +
                               "   EC " + "  1.000000E+00" + "  2.000000E+00\n" +
                               "   QR " + blanks(14) + " -3.000000-120\n";
  EXPECT_EQ(tri, want_tri);
}

TEST(Prints, TenColumnsMakeTwoBlocks) {
  std::vector<std::string> names;
  // k % 10 makes the tenth name "P0 ".
  for (int k = 1; k <= 10; ++k) names.push_back("P" + std::to_string(k % 10) + " ");
  std::vector<double> v(10), r(vsmat_size(10));
  for (int k = 0; k < 10; ++k) v[k] = k + 1;
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i <= j; ++i) r[vsmat_index(i, j)] = 10 * (i + 1) + (j + 1);

  // getline drops the newlines; the leading "\n" of each print gives an empty first element.
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
  };
  const auto row = lines(printed([&] { prtrow(v, 10, names, "Formal Sigmas:"); }));
  // A blank line and the title, then a label line and a value line for each of the two blocks.
  ASSERT_EQ(row.size(), 6u);
  // 1 + 9 * 14 = 127 characters: the first block holds nine columns, leaving column 10 for the
  // second.
  EXPECT_EQ(row[2].size(), 1u + 9 * 14);
  EXPECT_EQ(row[3].size(), 6u + 9 * 14);
  EXPECT_EQ(row[4], "0" + blanks(11) + "P0 ");
  // Six leading columns, then the 14-wide value 10 of column 10.
  EXPECT_EQ(row[5], "        1.000000E+01");

  const auto tri = lines(printed([&] { prtutm(r, 10, names, "Covariance Matrix:"); }));
  // Heading 2 lines; block 1: label + 9 rows; block 2: label + 10 rows.
  ASSERT_EQ(tri.size(), 2u + 10 + 11);
  // Row 3 of block 1 starts at its diagonal, under the label of column 3.
  // Columns 1-6 "   P3 ", blanks to column 34, values from column 35.
  EXPECT_EQ(tri[5], "   P3 " + blanks(28) +
                        "  3.300000E+01  3.400000E+01  3.500000E+01  3.600000E+01"
                        "  3.700000E+01  3.800000E+01  3.900000E+01");
  // Block 2 lists every row with its single element of column 10.
  EXPECT_EQ(tri[12], "0" + blanks(11) + "P0 ");
  // Row 1, column 10: 10 * 1 + 10 = 20. tri[22] is row 10 on the diagonal: 110.
  EXPECT_EQ(tri[13], "   P1   2.000000E+01");
  EXPECT_EQ(tri[22], "   P0   1.100000E+02");
}

}  // namespace
