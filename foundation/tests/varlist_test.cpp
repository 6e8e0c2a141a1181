// Tests of the VARLIST keyword store: declarations, the line parser, the
// readers and the dump. Calendar times are checked against liberfa.
#include <erfa.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

constexpr double kUnset = -99.0;  // what the caller stored before a read
constexpr int kCaptureUnit = 77;  // the store's reports in tests
constexpr int kDumpUnit = 78;     // dumps

// The declarations most tests use.
constexpr const char* kDecl =
    "R(5):f I(4):i U:u L(3):logical C(3):char T(6):t M(0:2,-1:1):f S:c, X "
    "BIG(200,200):f";

// Captures what the store writes on its message unit (or a dump unit).
class Capture {
 public:
  // The capture opens an anonymous temporary file and connects it to the unit through the
  // three-argument unit_connect, so the store's writes to that unit land in the file. The EXPECT
  // catches a unit that is already connected.
  explicit Capture(int unit = kCaptureUnit) : unit_(unit), f_(std::tmpfile()) {
    EXPECT_TRUE(unit_connect(unit_, "capture", f_));
  }
  // The unit is disconnected before the file is closed, so the registry no longer refers to the
  // file when it goes away.
  ~Capture() {
    unit_disconnect(unit_);
    std::fclose(f_);
  }
  // Flushes first so buffered writes reach the file, then reads everything from the start in
  // 4096-byte chunks until fread returns 0, and rewinds again before returning.
  std::string text() {
    std::fflush(f_);
    std::rewind(f_);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) out.append(buf, n);
    std::rewind(f_);
    return out;
  }

 private:
  int unit_;
  std::FILE* f_;
};

class Varlist : public ::testing::Test {
 protected:
  // Each test starts from an empty store and the standard unit registry. This matters because
  // several tests connect capture and dump units. TearDown clears only the store.
  void SetUp() override {
    varlist_reset();
    units_registry_reset();
  }
  void TearDown() override { varlist_reset(); }
};

// Fills all n slots with kUnset before the read, so elements the store does not set stay
// recognisable. The vector is returned whether vlrdd gives the keyword or not.
std::vector<double> reals(const char* name, std::size_t n) {
  std::vector<double> v(n, kUnset);
  vlrdd(name, v);
  return v;
}

// Julian date of a calendar date and fraction of a day, by liberfa.
double erfa_jd(int y, int m, int d, double frac) {
  // eraCal2jd splits the Julian date into a fixed zero point (d1) and the modified Julian date
  // (d2), and returns 0 for a valid date. Their sum plus the day fraction is the full date.
  // Example: 2000-1-1 gives 2451544.5, and adding 0.5 gives the 2451545.0 that RealValues expects.
  double d1 = 0, d2 = 0;
  EXPECT_EQ(eraCal2jd(y, m, d, &d1, &d2), 0);
  return d1 + d2 + frac;
}

using testsupport::lines_of;

// ---------------------------------------------------------------------------
// Integer code and declarations
// ---------------------------------------------------------------------------

TEST_F(Varlist, IntegerCodeCharactersAndRoundTrip) {
  // A few values are checked against fixed code pairs. The loop after the table then covers every
  // value from -16428 to 32767 (49196 values): each must encode to two characters of at least 34
  // and decode back unchanged.
  struct Case {
    int v;
    int c1, c2;
  } cases[] = {{0, 108, 34}, {-1, 107, 255}, {32767, 255, 167}, {-16428, 34, 34}, {221, 108, 255},
               {222, 109, 34}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    const auto e = vlienc(c.v);
    EXPECT_EQ(e[0], c.c1);
    EXPECT_EQ(e[1], c.c2);
  }
  for (int v = -16428; v <= 32767; ++v) {
    const auto e = vlienc(v);
    ASSERT_GE(e[0], 34);
    ASSERT_GE(e[1], 34);
    ASSERT_EQ(vlidec(e[0], e[1]), v);
  }
}

// The entry area text between positions 2 and entry_end.
std::string entry_area() {
  // Entries start at store index 2, and entry_end - 1 characters are taken. A cleared store has
  // entry_end 1 and so gives an empty string.
  const auto& s = varlist_state();
  return std::string(reinterpret_cast<const char*>(&s.store[2]),
                     static_cast<std::size_t>(s.entry_end - 1));
}

// Gives the two encoded characters of v as a string, used to build the expected entry text.
std::string code(int v) {
  const auto e = vlienc(v);
  return std::string{static_cast<char>(e[0]), static_cast<char>(e[1])};
}

TEST_F(Varlist, DeclarationLayout) {
  vldef("A(3), B(0:2,-1:1):f c:time");
  // Each entry is NAME=, then for an array one "$" and one encoded extent per subscript, or a
  // lo:hi code pair when a lower bound is given. A type letter follows (F, T), and A, with no
  // type, has none. Entries are separated by one blank.
  EXPECT_EQ(entry_area(), "A=$" + code(3) + " B=$" + code(0) + ":" + code(2) + "$" + code(-1) + ":" +
                              code(1) + "F C=T");
  EXPECT_TRUE(varlist_state().declared);

  // 1:5 is the plain extent 5; names are upper-cased; a leading underscore
  // is a name; "!" ends the string; blank and comma separate.
  varlist_reset();
  vldef("d(1:5) _x:Integer ,sbpert(128):c ! E F");
  // d(1:5) is stored like d(5), with no lower-bound pair. E and F after "!" are never declared.
  EXPECT_EQ(entry_area(), "D=$" + code(5) + " _X=I SBPERT=$" + code(128) + "C");
}

TEST_F(Varlist, DeclarationErrorsEndTheRun) {
  // Each case runs in a child because a declaration error ends the process with status 255. The
  // report is a blank line, a header, the echoed line with one leading blank, and a caret line.
  // When the caret lies far right, the message stands left of it. In the name case, the caret at
  // index 32 sits under "9" in the echo.
  struct Case {
    const char* def;
    std::string out;
  } cases[] = {
      {"A(3:2)", "\n INPUT ERROR in VLDEF  in following line:\n A(3:2)\n   ^  Invalid subscript\n"},
      {"A B(0)", "\n INPUT ERROR in VLDEF  in following line:\n A B(0)\n     ^  Invalid subscript\n"},
      {"A(-20000:5)", "\n INPUT ERROR in VLDEF  in following line:\n A(-20000:5)\n   ^  Invalid subscript\n"},
      {"A(1,2,3,4,5,6,7,8)", "\n INPUT ERROR in VLDEF  in following line:\n A(1,2,3,4,5,6,7,8)\n" +
                                 std::string(17, ' ') + "^  Too many subscripts\n"},
      {"ALPHA BETA GAMMA DELTA EPSILON 9X",
       "\n INPUT ERROR in VLDEF  in following line:\n ALPHA BETA GAMMA DELTA EPSILON 9X\n"
       "         Invalid variable name  ^\n"},  // 9 blanks
      {"A:q", "\n INPUT ERROR in VLDEF  in following line:\n A:q\n   ^  Invalid type specifier\n"},
      {"A:5", "\n INPUT ERROR in VLDEF  in following line:\n A:5\n   ^  Invalid type specifier\n"},
      {"A B a", "\n INPUT ERROR in VLDEF  in following line:\n A B a\n     ^  Var already declared\n"},
      {"A,,B", "\n INPUT ERROR in VLDEF  in following line:\n A,,B\n   ^  Unrecognized character\n"},
      {"A(2", "\n INPUT ERROR in VLDEF  in following line:\n A(2\n    ^  Invalid subscript\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.def);
    const auto r = testsupport::run_in_child([&] {
      varlist_reset();
      vldef(c.def);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
  }
  // Declaring a name again in a second call.
  const auto r = testsupport::run_in_child([] {
    varlist_reset();
    vldef("H");
    // The second call sees H from the first: declarations accumulate across vldef calls, and "h"
    // matches because names are upper-cased.
    vldef("G h");
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "\n INPUT ERROR in VLDEF  in following line:\n G h\n   ^  Var already declared\n");
}

TEST_F(Varlist, DeclarationErrorKeepsEarlierItems) {
  const auto r = testsupport::run_in_child([] {
    varlist_reset();
    // What the store holds when the run ends.
    std::atexit([] { std::printf("[%s]", entry_area().c_str()); });
    // The atexit handler prints the entry area as the process ends. The expected "[A= B=]" shows
    // that A and B, declared before the bad C(0), stay, while C and D are never entered.
    vldef("A B C(0) D");
    std::printf("unreached\n");
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "\n INPUT ERROR in VLDEF  in following line:\n A B C(0) D\n       ^  Invalid subscript\n"
                   "[A= B=]");
}

TEST_F(Varlist, ClearEmptiesTheStore) {
  // vlclr returns entry_end to 1 and string_floor to kVarlistSize and drops the declared flag.
  // Reading A then just returns false instead of ending the run, as an undeclared name does in a
  // declared store (see ReaderErrorsEndTheRun).
  vldef("A:f B:c");
  ASSERT_EQ(vladd("A = 1 B = 'x'"), 0);
  vlclr();
  EXPECT_EQ(varlist_state().entry_end, 1);
  EXPECT_EQ(varlist_state().string_floor, kVarlistSize);
  EXPECT_FALSE(varlist_state().declared);
  double a = 0;
  EXPECT_FALSE(vlrdd("A", a)) << "nothing declared: absent names are not given";
  vldef("A:f");  // may be declared again
  // A declared again starts with no value.
  EXPECT_FALSE(vlrdd("A", a));
}

// ---------------------------------------------------------------------------
// Lines through vladd and back through the readers
// ---------------------------------------------------------------------------

struct RealCase {
  const char* name;
  // Lines fed to vladd in order, each expected to return 0.
  std::vector<const char*> lines;
  // The keyword read back after the lines.
  const char* key;
  std::vector<double> want;  // kUnset: element untouched
  // What vlrdd must return for the keyword.
  bool given;
};

TEST_F(Varlist, RealValues) {
  // Worked offsets for the cases below. In ",4,,,5" the leading comma is a null element, so 4
  // lands in element 2 and two more nulls put 5 in element 5. M is declared M(0:2,-1:1), so M(1,0)
  // sits at offset (1-0) + 3*(0-(-1)) = 4, which is index 4 of the nine. Once a keyword has a
  // value, later assignments to it, even with a subscript, are ignored.
  const RealCase cases[] = {
      {"list", {"R = 1.5 2 -3 4e2 5D-1"}, "R", {1.5, 2, -3, 400, 0.5}, true},
      {"commas and blanks", {"R=1,2 , 3,4"}, "R", {1, 2, 3, 4, kUnset}, true},
      {"repeat", {"R = 3*1.5"}, "R", {1.5, 1.5, 1.5, kUnset, kUnset}, true},
      {"repeats multiply", {"R = 2*2*7"}, "R", {7, 7, 7, 7, kUnset}, true},
      {"elements 2 and 5", {"R = ,4,,,5"}, "R", {kUnset, 4, kUnset, kUnset, 5}, true},
      {"subscript and null", {"R(2) = 8, , 9"}, "R", {kUnset, 8, kUnset, 9, kUnset}, true},
      {"continuation line", {"R = 1, 2,", "3"}, "R", {1, 2, 3, kUnset, kUnset}, true},
      {"comment", {"R = 1 ! 2 3"}, "R", {1, kUnset, kUnset, kUnset, kUnset}, true},
      {"first assignment wins", {"R = 1", "R = 2 3"}, "R", {1, kUnset, kUnset, kUnset, kUnset}, true},
      {"second reference in a line", {"R(1) = 1 R(3) = 3"}, "R", {1, kUnset, kUnset, kUnset, kUnset}, true},
      {"nulls only", {"R = , ,"}, "R", {kUnset, kUnset, kUnset, kUnset, kUnset}, false},
      {"declared, no value", {}, "R", {kUnset, kUnset, kUnset, kUnset, kUnset}, false},
      {"two keywords in a line", {"I = 1 R = 6"}, "R", {6, kUnset, kUnset, kUnset, kUnset}, true},
      {"bounds lo:hi", {"M(1,0) = 5 6"}, "M", {kUnset, kUnset, kUnset, kUnset, 5, 6, kUnset, kUnset, kUnset}, true},
      {"typeless number", {"X = 7.9"}, "X", {7.9}, true},
      {"time as Julian date", {"T = 2000-1-1.5"}, "T", {2451545.0, kUnset, kUnset, kUnset, kUnset, kUnset}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    varlist_reset();
    vldef(kDecl);
    for (const char* l : c.lines) EXPECT_EQ(vladd(l), 0) << l;
    // v is sized to the expected list, so the reader is limited to that many elements. X is a
    // scalar and gets one.
    std::vector<double> v(c.want.size(), kUnset);
    EXPECT_EQ(vlrdd(c.key, v), c.given);
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], c.want[i]) << "element " << i + 1;
  }
}

TEST_F(Varlist, IntegerLogicalAndCharacterValues) {
  vldef(kDecl);
  // I(4) receives three values, so iv[3] keeps the -1 it started with. The explicit "+2" is
  // accepted.
  EXPECT_EQ(vladd("I = 7 -3 +2"), 0);
  // L takes T, .FALSE. and TRUE. alike. X has no type, yet vlrdi reads its 7.9 as the leading
  // integer 7.
  EXPECT_EQ(vladd("U = 12 L = T .FALSE. TRUE. X = 7.9"), 0);
  // A doubled quote inside quotes gives one quote. An unquoted path is one value, and an empty
  // pair of double quotes is an empty string.
  EXPECT_EQ(vladd("C = 'it''s', /data/x.dat, \"\""), 0);
  EXPECT_EQ(vladd("S = MixedCase"), 0);

  std::vector<int> iv(4, -1);
  EXPECT_TRUE(vlrdi("I", iv));
  EXPECT_EQ(iv, (std::vector<int>{7, -3, 2, -1}));
  int u = 0, x = 0;
  EXPECT_TRUE(vlrdi("U", u));
  EXPECT_EQ(u, 12);
  EXPECT_TRUE(vlrdi("X", x));
  EXPECT_EQ(x, 7) << "leading integer of 7.9";

  bool lv[3] = {false, true, false};
  EXPECT_TRUE(vlrdl("L", lv));
  EXPECT_TRUE(lv[0]);
  EXPECT_FALSE(lv[1]);
  EXPECT_TRUE(lv[2]);

  std::vector<std::string> cv(3, "default");
  // vlrdc pads each element with blanks to the given length (12 here) and, as S shows, cuts longer
  // text to it.
  EXPECT_TRUE(vlrdc("C", cv, 12));
  EXPECT_EQ(cv[0], "it's        ");
  EXPECT_EQ(cv[1], "/data/x.dat ");
  EXPECT_EQ(cv[2], std::string(12, ' ')) << "an empty string gives blanks";
  std::string sv;
  EXPECT_TRUE(vlrdc("S", sv, 4));
  EXPECT_EQ(sv, "Mixe") << "cut to the element length, case kept";
}

TEST_F(Varlist, CharacterKeywordTakesTextAsTyped) {
  // SBPERT(128):c given T stores the one-character string T in element 1.
  vldef("SBPERT(128):c Q:c Y");
  EXPECT_EQ(vladd("SBPERT= T"), 0);
  // 3C273 starts with a digit but is kept as text because Q is :c.
  EXPECT_EQ(vladd("Q = 3C273 Y = abc"), 0);
  std::vector<std::string> sb(128, "x");
  EXPECT_TRUE(vlrdc("SBPERT", sb, 1));
  EXPECT_EQ(sb[0], "T");
  EXPECT_EQ(sb[1], "x");
  std::string q, y;
  EXPECT_TRUE(vlrdc("Q", q, 5));
  EXPECT_EQ(q, "3C273");
  EXPECT_TRUE(vlrdc("Y", y, 3));
  EXPECT_EQ(y, "abc") << "a typeless name is stored as typed";
}

TEST_F(Varlist, TimeConstants) {
  // vlrdt returns days since base, vlrdd the Julian date itself, and vlrdc a normalised text. The
  // text has a four-digit year (97 becomes 1997, 999 becomes 0999) and the month as three letters.
  // Without a time the day is kept as typed ("5" or "05"); with a time it takes two digits.
  // Example: "2004-3-15_12:30" is 0.5 + 30/1440 of a day.
  const double base = 2450000.5;
  struct Case {
    const char* text;
    double jd;  // liberfa
    const char* date;  // vlrdc text
  } cases[] = {
      {"97-1-5", erfa_jd(1997, 1, 5, 0), "1997-Jan-5"},
      {"1997-JAN-05", erfa_jd(1997, 1, 5, 0), "1997-Jan-05"},
      {"2004-Mar-3.5", erfa_jd(2004, 3, 3, 0.5), "2004-Mar-3.5"},
      {"2004-Mar-3_07:05:30.25", erfa_jd(2004, 3, 3, (7 * 3600 + 5 * 60 + 30.25) / 86400),
       "2004-Mar-03_07:05:30.25"},
      {"2004-3-15_12:30", erfa_jd(2004, 3, 15, 0.5 + 30.0 / 1440), "2004-Mar-15_12:30"},
      {"2004-sept-1_06:07.5", erfa_jd(2004, 9, 1, (6 * 60 + 7.5) / 1440), "2004-Sep-01_06:07.5"},
      {"999-12-31", erfa_jd(999, 12, 31, 0), "0999-Dec-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    varlist_reset();
    vldef(kDecl);
    ASSERT_EQ(vladd(std::string("T = ") + c.text), 0);
    double t = 0, jd = 0;
    std::string d;
    EXPECT_TRUE(vlrdt("T", base, t));
    EXPECT_NEAR(t, c.jd - base, 1e-9) << "days";
    EXPECT_TRUE(vlrdd("T", jd));
    EXPECT_NEAR(jd, c.jd, 1e-9) << "days";
    EXPECT_TRUE(vlrdc("T", d, 30));
    // The expected text is padded with blanks to the 30 characters requested.
    EXPECT_EQ(d, std::string(c.date) + std::string(30 - std::string(c.date).size(), ' '));
  }

  // Julian dates and relative times.
  varlist_reset();
  vldef(kDecl);
  // 2453000.25 is a Julian date, so it gives 2453000.25 - 2450000.5 = 2999.75. Signed "+3.5" and
  // "-1" come back unchanged as relative days. "24530002.5D-1" is the same date written with an
  // exponent, so it matches only to 1e-9.
  ASSERT_EQ(vladd("T = 2453000.25 +3.5 -1 24530002.5D-1 97-1-5 1997-JAN-05"), 0);
  std::vector<double> v(6);
  EXPECT_TRUE(vlrdt("T", base, v));
  EXPECT_EQ(v[0], 2999.75);
  EXPECT_EQ(v[1], 3.5);
  EXPECT_EQ(v[2], -1.0);
  EXPECT_NEAR(v[3], 2999.75, 1e-9);
  EXPECT_EQ(v[4], v[5]) << "97-1-5 and 1997-JAN-05 are the same time";
  // After vlevt(10), the signed relative entry comes back as 10 + 3.5 = 13.5.
  vlevt(10);
  EXPECT_TRUE(vlrdt("T", base, v));
  EXPECT_EQ(v[1], 13.5) << "relative to the event epoch";

  // Far times are numbers like any other: each reader returns them without
  // overflow, for the program to refuse; texts that are no finite number are
  // refused by the store.
  varlist_reset();
  vldef(kDecl);
  ASSERT_EQ(vladd("T = -1e300 -1e20 -1e12 -7.9e11 1e20 1e300"), 0);
  const double far[6] = {-1e300, -1e20, -1e12, -7.9e11, 1e20, 1e300};
  // With base 0, vlrdt returns the stored numbers unchanged.
  EXPECT_TRUE(vlrdt("T", 0.0, v));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(v[std::size_t(k)], far[k]) << k;
  EXPECT_TRUE(vlrdd("T", v));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(v[std::size_t(k)], far[k]) << k;
  // Each text gets a positive code from vladd and leaves T with no value, so vlrdt returns false.
  // The capture text is printed only if the code check fails.
  for (const char* text : {"NaN", "inf", "-Infinity", "1e400"}) {
    SCOPED_TRACE(text);
    varlist_reset();
    vldef(kDecl);
    vlmsu(kCaptureUnit);
    Capture cap;
    EXPECT_GT(vladd(std::string("T = ") + text), 0) << cap.text();
    EXPECT_FALSE(vlrdt("T", base, v));
  }
}

// With override on, a whole-keyword assignment replaces the entire list: "R = 5" leaves only
// element 1. A subscripted assignment replaces only the elements it names, so R(4) = 7 and then
// R(4) = 8 end with 8.
TEST_F(Varlist, OverrideReplacesValues) {
  vldef(kDecl);
  vlovr(true);
  EXPECT_EQ(vladd("R = 1 2 3"), 0);
  EXPECT_EQ(vladd("R = 5"), 0);
  EXPECT_EQ(reals("R", 5), (std::vector<double>{5, kUnset, kUnset, kUnset, kUnset}));
  EXPECT_EQ(vladd("R = 1 2 3"), 0);
  EXPECT_EQ(vladd("R(4) = 7"), 0);
  EXPECT_EQ(vladd("R(2) = 9"), 0);
  EXPECT_EQ(vladd("R(4) = 8"), 0);
  EXPECT_EQ(reals("R", 5), (std::vector<double>{1, 9, 3, 8, kUnset}));
}

TEST_F(Varlist, AssignedEntryMovesToTheEnd) {
  vldef("A B:c C");
  EXPECT_EQ(vladd("A = 1.5"), 0);
  EXPECT_EQ(vladd("B = 'bee'"), 0);
  EXPECT_EQ(vladd("A = 9"), 0);  // ignored: A already has its value
  // Assigned entries move to the end of the entry area. The unassigned C is therefore first, and
  // last_entry points at B, the most recent assignment.
  EXPECT_EQ(entry_area().substr(0, 2), "C=");
  const auto& s = varlist_state();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s.store[s.last_entry]), 2), "B=");
  double a = 0;
  std::string b;
  EXPECT_TRUE(vlrdd("A", a));
  EXPECT_EQ(a, 1.5);
  EXPECT_TRUE(vlrdc("B", b, 3));
  EXPECT_EQ(b, "bee");
  EXPECT_FALSE(vlrdd("C", a));
  // C is scalar: its second value is refused, its first kept.
  vlmsu(kCaptureUnit);
  Capture cap;
  // C was declared without subscripts. The second value gets code 15 (the "Too many constants"
  // code in ReportLayouts), and the first value has already been stored.
  EXPECT_EQ(vladd("C = 2, 3"), 15);
  EXPECT_TRUE(vlrdd("C", a));
  EXPECT_EQ(a, 2.0);
}

TEST_F(Varlist, NothingDeclaredMakesTypelessScalars) {
  // With nothing declared, each new name becomes a typeless scalar, and readers of all three kinds
  // accept its value.
  EXPECT_EQ(vladd("ABC = abc NUM = 2.5 FLAG = .TRUE."), 0);
  std::string t;
  double n = 0;
  bool f = false;
  EXPECT_TRUE(vlrdc("ABC", t, 3));
  EXPECT_EQ(t, "abc");
  EXPECT_TRUE(vlrdd("NUM", n));
  EXPECT_EQ(n, 2.5);
  EXPECT_TRUE(vlrdl("FLAG", f));
  EXPECT_TRUE(f);
  // A name must begin with a letter or "_" to become a keyword.
  vlmsu(kCaptureUnit);
  Capture cap;
  // _OK is stored before ".ABC" fails with code 2. The rest of the line is dropped, and earlier
  // entries remain.
  EXPECT_EQ(vladd("_OK = 1 .ABC = 5"), 2);
  EXPECT_EQ(vladd("9X = 5"), 2);
  // The caret at index 1 stands under the "9" in line column 1.
  EXPECT_EQ(lines_of(cap.text()).back(), " ^  Invalid variable name");
  EXPECT_TRUE(vlrdd("_OK", n));
  EXPECT_EQ(n, 1.0);
  EXPECT_TRUE(vlrdd("NUM", n)) << "entries before stay readable";
  EXPECT_EQ(n, 2.5);
  // A name absent from an undeclared store is simply not given.
  EXPECT_FALSE(vlrdd("OTHER", n));
  EXPECT_FALSE(varlist_state().declared);
}

// ---------------------------------------------------------------------------
// Parser errors: code, report and caret column
// ---------------------------------------------------------------------------

struct ErrorCase {
  const char* line;
  int code;
  // The caret line is compared by index. The echo line starts with one blank, so index c.column
  // stands under line column c.column.
  int column;  // line column (1-based) under which "^" stands
};

TEST_F(Varlist, LineErrorsReportTheFailingColumn) {
  // Worked carets: "R(1 = 2" has its caret at column 5, the "=". In "T = 2004-Mar-3_7:05" the
  // caret is at column 16 under the one-digit hour, though a one-digit day passes. "R = 6*1" is
  // reported at the "1" after the count, column 7. "M(1) = 5" gives one of M's two subscripts and
  // is reported at the ")".
  const ErrorCase cases[] = {
      {"Q = 5", 6, 1},
      {"R(1 = 2", 3, 5},
      {"R() = 2", 3, 3},
      {"S(1) = 5", 7, 3},
      {"M(1,1,1) = 5", 8, 7},
      {"R(6) = 1", 9, 3},
      {"M(0,-2) = 1", 9, 5},
      {"BIG(1,200) = 1", 10, 7},
      {"R(2) 5", 11, 6},
      {"R 5", 14, 1},
      {"I = 1.5", 12, 5},
      {"U = -1", 12, 5},
      {"L = .T.", 12, 5},
      {"R = abc", 12, 5},
      {"T = 5", 12, 5},
      {"T = 2004-Mar-3_7:05", 12, 16},
      {"T = 2004-Mrz-3", 12, 10},
      {"T = 2004-13-3", 12, 10},
      {"T = 2004-Mar-123.5", 12, 14},
      {"R = 0*5", 13, 5},
      {"R = -2*5", 13, 5},
      {"= 5", 14, 1},
      {"5", 14, 1},
      {"S = a b", 15, 7},
      {"R = 1 2 3 4 5 6", 15, 15},
      {"R = 6*1", 15, 7},
      {"U = 1 2", 15, 7},
      {"R = 1 ; 2", 16, 7},
      {"R = 'open", 16, 5},
      {"M(1) = 5", 17, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    varlist_reset();
    vldef(kDecl);
    vlmsu(kCaptureUnit);
    Capture cap;
    // Each case uses a fresh store and capture, so the report below is the only output of this
    // line.
    EXPECT_EQ(vladd(c.line), c.code);
    const auto out = lines_of(cap.text());
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], "");
    EXPECT_EQ(out[1], " INPUT ERROR in VLADD  in following line:");
    EXPECT_EQ(out[2], std::string(" ") + c.line);
    EXPECT_NE(out[3].find(vl_text(c.code)), std::string::npos) << out[3];
    EXPECT_EQ(out[3].find('^'), static_cast<std::size_t>(c.column)) << out[3];
  }
}

TEST_F(Varlist, ReportLayouts) {
  vldef(kDecl);
  vlmsu(kCaptureUnit);
  {
    Capture cap;
    // The caret at index 9 stands under "x" in the echo " R = 1 2 x 4".
    EXPECT_EQ(vladd("R = 1 2 x 4"), 12);
    EXPECT_EQ(cap.text(),
              "\n INPUT ERROR in VLADD  in following line:\n R = 1 2 x 4\n"
              "         ^  Invalid constant\n");
  }
  {
    // Far enough right, the message stands left of the caret.
    Capture cap;
    // The fifth constant for I(4) gives code 15. Its caret is at index 27 under "5", so the
    // message is printed to the left of the caret.
    EXPECT_EQ(vladd("I = 1 2 3 4              5"), 15);
    EXPECT_EQ(cap.text(),
              "\n INPUT ERROR in VLADD  in following line:\n I = 1 2 3 4              5\n"
              "      Too many constants  ^\n");
  }
  {
    // A positive column offset: no header, no echo, the caret shifted.
    Capture cap;
    // A positive second argument suppresses the blank line, header and echo. The "x" is at line
    // column 5, and with offset 10 the caret lands at index 14 = 10 + 5 - 1.
    EXPECT_EQ(vladd("R = x", 10), 12);
    EXPECT_EQ(cap.text(), std::string(14, ' ') + "^  Invalid constant\n");
  }
}

// A number that its reader could not return as typed (beyond a double, or
// beyond an int for an integer keyword, or longer than the 99 characters a
// reader takes) is refused as "abc" is, with a line naming the keyword and
// the text; nothing is stored. Numbers at the limits are kept exactly.
TEST_F(Varlist, NumbersThatDoNotFitAreRefused) {
  // digits100 has 100 characters, one more than a reader takes. Its first 99 characters are 1
  // followed by 98 zeros, which reads back equal to 1e98.
  const std::string digits100 = "1" + std::string(99, '0');
  struct Case {
    std::string line;
    std::string detail;  // the report's last line; empty: accepted
    const char* name;    // the keyword read back
    double want;         // its value when accepted
  };
  // The integer range is symmetric, so -2147483648 is refused although a 32-bit int holds it. The
  // accepted extremes are the largest finite double and the smallest normal one, with a D
  // exponent.
  const Case cases[] = {
      {"R = 1e400", " R: \"1e400\" does not fit a double (number out of range)", "R", 0},
      {"R = -1D999", " R: \"-1D999\" does not fit a double (number out of range)", "R", 0},
      {"R = 1e-400", " R: \"1e-400\" does not fit a double (number out of range)", "R", 0},
      // Subnormal values have lost digits: refused like total underflow.
      {"R = 1e-310", " R: \"1e-310\" does not fit a double (number out of range)", "R", 0},
      {"R = 1e-320", " R: \"1e-320\" does not fit a double (number out of range)", "R", 0},
      {"T = -1e-320", " T: \"-1e-320\" does not fit a double (number out of range)", "T", 0},
      {"X = 1e400", " X: \"1e400\" does not fit a double (number out of range)", "X", 0},
      {"T = 1e400", " T: \"1e400\" does not fit a double (number out of range)", "T", 0},
      {"R = " + digits100, " R: \"" + digits100 + "\" has more than 99 characters", "R", 0},
      {"I = 2147483648", " I: \"2147483648\" does not fit an integer (-2147483647 to 2147483647)", "I", 0},
      {"I = -2147483648", " I: \"-2147483648\" does not fit an integer (-2147483647 to 2147483647)", "I", 0},
      {"U = 99999999999", " U: \"99999999999\" does not fit an integer (-2147483647 to 2147483647)", "U", 0},
      {"R = 1.7976931348623157e308", "", "R", 1.7976931348623157e308},
      {"R = -2.2250738585072014D-308", "", "R", -2.2250738585072014e-308},
      {"R = 1e-307", "", "R", 1e-307},
      {"R = 0.0e5", "", "R", 0.0},
      {"R = " + digits100.substr(0, 99), "", "R", 1e98},
      {"I = -2147483647", "", "I", -2147483647},
      {"U = 2147483647", "", "U", 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    varlist_reset();
    vldef(kDecl);
    vlmsu(kCaptureUnit);
    Capture cap;
    const int status = vladd(c.line);
    double got = kUnset;
    if (c.name[0] == 'I' || c.name[0] == 'U') {
      int v = -99;
      const bool given = vlrdi(c.name, v);
      EXPECT_EQ(given, c.detail.empty());
      if (given) got = v;
    } else {
      std::vector<double> v(6, kUnset);
      EXPECT_EQ(vlrdd(c.name, v), c.detail.empty());
      got = v[0];
    }
    if (c.detail.empty()) {
      EXPECT_EQ(status, 0) << cap.text();
      EXPECT_EQ(got, c.want);
      continue;
    }
    // A refused number gets code 12, as "abc" does. The report is the usual four lines with the
    // caret under line column 5, where the value starts, plus a fifth line naming the keyword, the
    // text and the reason.
    EXPECT_EQ(status, 12);
    EXPECT_EQ(got, kUnset) << "nothing stored";
    // The store's own report stays as it was; the reason follows it.
    const auto out = lines_of(cap.text());
    ASSERT_EQ(out.size(), 5u) << cap.text();
    EXPECT_EQ(out[2], " " + c.line);
    EXPECT_EQ(out[3], "     ^  Invalid constant");
    EXPECT_EQ(out[4], c.detail);
  }
}

TEST_F(Varlist, FailingLineKeepsWhatCameBefore) {
  vldef(kDecl);
  vlmsu(kCaptureUnit);
  Capture cap;
  EXPECT_EQ(vladd("R = 1 2 x 4"), 12);
  // Values parsed before the bad constant stay stored.
  EXPECT_EQ(reals("R", 5), (std::vector<double>{1, 2, kUnset, kUnset, kUnset}));
  // After an error the current keyword is forgotten.
  EXPECT_EQ(vladd("5"), 14);
  // Another keyword still parses; an unrecognized name ends only its line.
  EXPECT_EQ(vladd("I = 4 Q = 1 U = 2"), 6);
  int i = 0, u = 0;
  EXPECT_TRUE(vlrdi("I", i));
  EXPECT_EQ(i, 4);
  EXPECT_FALSE(vlrdi("U", u));
}

// A line that fails before its first value leaves an offset or a repeat
// count behind; neither counts as a value, so the next assignment sets the
// keyword and reports success truthfully.
TEST_F(Varlist, FailedLineLeavesNothingThatCountsAsAValue) {
  const struct {
    const char* name;
    const char* decl;  // nullptr: nothing declared
    const char* failing;
    int code;
    const char* next;
    const char* key;
    std::vector<double> want;
  } cases[] = {
      {"subscript, then a bad value", kDecl, "R(2) = x", 12, "R(1) = 5 6 7", "R",
       {5, 6, 7, kUnset, kUnset}},
      {"repeat count, then a bad value", kDecl, "R = 2*x", 12, "R = 1 2 3", "R",
       {1, 2, 3, kUnset, kUnset}},
      {"typeless keyword, repeat count then a bad value", nullptr, "B = 2*)", 16, "B = 7", "B",
       {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    varlist_reset();
    if (c.decl != nullptr) vldef(c.decl);
    vlmsu(kCaptureUnit);
    Capture cap;
    // The failing line leaves either a subscript offset or a repeat count pending. The next
    // assignment must still count as the first value, so it returns 0 and fills from the element
    // it names. Without declarations, B becomes typeless, and ")" after "2*" gives 16.
    EXPECT_EQ(vladd(c.failing), c.code);
    EXPECT_EQ(vladd(c.next), 0);
    EXPECT_EQ(reals(c.key, c.want.size()), c.want);
  }
}

TEST_F(Varlist, SkipUndeclaredDropsTheirValues) {
  vldef(kDecl);
  // With vlign on, the undeclared Q and its values are passed over without a report, and R later
  // in the same line is still set.
  vlign(true);
  vlmsu(kCaptureUnit);
  Capture cap;
  vladd("Q(3) = 1 2 R = 4");
  EXPECT_EQ(cap.text(), "");
  EXPECT_EQ(reals("R", 5)[0], 4);
}

TEST_F(Varlist, StoreFullIsCodeOne) {
  vldef("W(500):c");
  vlmsu(kCaptureUnit);
  Capture cap;
  // Each line after the first carries only one 60-character quoted value, which continues W into
  // its next element. The loop ends at the first nonzero code or after 1000 lines.
  const std::string v = "'" + std::string(60, 'w') + "' ";
  int status = 0, lines = 0;
  while (status == 0 && lines < 1000) {
    status = vladd(lines == 0 ? "W = " + v : v);
    ++lines;
  }
  EXPECT_EQ(status, 1);
  EXPECT_NE(cap.text().find("Varlist save area full"), std::string::npos);
  // Every value committed before is still there.
  std::vector<std::string> w(500);
  EXPECT_TRUE(vlrdc("W", w, 60));
  for (int i = 0; i < lines - 1; ++i) ASSERT_EQ(w[static_cast<std::size_t>(i)], std::string(60, 'w')) << i;
  // The value of the line that hit the full store was not stored, so that element keeps the empty
  // string it started with.
  EXPECT_EQ(w[static_cast<std::size_t>(lines - 1)], "");
}

// ---------------------------------------------------------------------------
// Large counts: 64-bit products, readers clamped to the declared size
// ---------------------------------------------------------------------------

TEST_F(Varlist, LargeRepeatsAndDimensionsDoNotOverflow) {
  // Repeat counts multiply in 64 bits: 32767^3 is about 3.5e13. SMALL(3) refuses it with code 15
  // instead of wrapping. BIG takes 2000^3 repeats but holds only its 40000 elements, and the span
  // caps the read there, so index 40000 stays unset. HUGE(1,1,3) lies 2*32767^2 = 2147352578
  // elements in and gets code 10.
  vldef("BIG(200,200):f SMALL(3):f HUGE(32767,32767,3):f");
  vlmsu(kCaptureUnit);
  Capture cap;
  // 32767^3 repeats: far beyond 32 bits, still too many for SMALL.
  EXPECT_EQ(vladd("SMALL = 32767*32767*32767*1"), 15);
  // 2000^3 elements of a 40000-element keyword: stored, read up to 40000.
  EXPECT_EQ(vladd("BIG = 2000*2000*2000*1.5"), 0);
  std::vector<double> big(40010, kUnset);
  EXPECT_TRUE(vlrdd("BIG", std::span<double>(big.data(), 40000)));
  EXPECT_EQ(big[0], 1.5);
  EXPECT_EQ(big[39999], 1.5);
  EXPECT_EQ(big[40000], kUnset) << "nothing past the declared size";
  // The third subscript of HUGE lies 2*32767^2 elements in: offset too large.
  EXPECT_EQ(vladd("HUGE(1,1,3) = 1"), 10);
  EXPECT_EQ(vladd("HUGE = 4*2"), 0);
  std::vector<double> h(6, kUnset);
  EXPECT_TRUE(vlrdd("HUGE", std::span<double>(h.data(), 2)));
  EXPECT_EQ(h, (std::vector<double>{2, 2, kUnset, kUnset, kUnset, kUnset})) << "caller's array is the limit";
}

// ---------------------------------------------------------------------------
// Reader errors end the run
// ---------------------------------------------------------------------------

TEST_F(Varlist, ReaderErrorsEndTheRun) {
  struct Case {
    const char* name;
    std::function<void()> read;
    std::string out;
  } cases[] = {
      {"undeclared", [] { double d; vlrdd("H", d); }, "\n ERROR in VLRDD: Var not declared: H\n"},
      {"lower case", [] { double d; vlrdd("r", d); }, "\n ERROR in VLRDD: Var not declared: r\n"},
      {"digit first", [] { int i; vlrdi("1A", i); }, "\n ERROR in VLRDI: Invalid variable name: 1A\n"},
      {"logical as integer", [] { int i; vlrdi("L", i); }, "\n ERROR in VLRDI: Var has wrong type: L\n"},
      {"number as logical", [] { bool b; vlrdl("R", b); }, "\n ERROR in VLRDL: Var has wrong type: R\n"},
      {"logical as text", [] { std::string s; vlrdc("L  ", s, 3); }, "\n ERROR in VLRDC: Var has wrong type: L\n"},
      {"string as time", [] { double d; vlrdt("C", 0, d); }, "\n ERROR in VLRDT: Var has wrong type: C\n"},
      {"string as real", [] { double d; vlrdd("C", d); }, "\n ERROR in VLRDD: Var has wrong type: C\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = testsupport::run_in_child([&] {
      varlist_reset();
      vldef(kDecl);
      // R, L and C all have values, so each case fails on the name or type and not on absence.
      vladd("R = 1 L = T C = abc");
      c.read();
      std::printf("unreached\n");
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
  }
}

// ---------------------------------------------------------------------------
// Dump
// ---------------------------------------------------------------------------

std::string dump() {
  // The dump unit gets its own capture, and the captured text is returned once vldmp has written
  // it.
  Capture cap(kDumpUnit);
  vldmp(kDumpUnit);
  return cap.text();
}

TEST_F(Varlist, DumpOfEmptyStoreWritesNothing) { EXPECT_EQ(dump(), ""); }

TEST_F(Varlist, DumpLayout) {
  vldef("A(4):f LONGNAME:c M(0:1,2):f L:l T:t BARE:c");
  // M(1,2) is not M's first element, so the dump writes "M =" with no values and then the
  // subscripted line. A's repeat and null are dumped in the same form they were given.
  ASSERT_EQ(vladd("A = 2*1.5, , 3 LONGNAME = 'it''s x' M(1,2) = 4 L = F T = 97-1-5_10:30:15"), 0);
  ASSERT_EQ(vladd("BARE = it's"), 0);
  // Values start in text column max(name length, 6) + 4.
  // Ruler: 1234567890123
  EXPECT_EQ(dump(),
            " A =      2*1.5, , 3\n"
            " LONGNAME = 'it''s x'\n"
            " M =\n"
            " M(1,2) = 4\n"
            " L =      F\n"
            " T =      1997-Jan-05_10:30:15\n"
            " BARE =   it's\n");
}

// Declares kDecl, feeds the lines, and returns everything the readers give.
std::string read_all() {
  // Precision 17 lets each double's printed text identify its value. Each reader's return value is
  // printed before its values, and BIG prints only changed elements with their index. Together
  // these cover every keyword in kDecl, so two equal strings mean equal stores.
  std::ostringstream o;
  o.precision(17);
  for (const char* k : {"R", "M"}) {
    std::vector<double> v(9, kUnset);
    o << k << vlrdd(k, v);
    for (double x : v) o << ' ' << x;
    o << '\n';
  }
  std::vector<double> big(40000, kUnset);
  o << "BIG" << vlrdd("BIG", big);
  for (std::size_t i = 0; i < big.size(); ++i) {
    if (big[i] != kUnset) o << ' ' << i << ':' << big[i];
  }
  o << '\n';
  std::vector<int> iv(4, -1);
  int u = -1;
  o << "I" << vlrdi("I", iv) << vlrdi("U", u);
  for (int x : iv) o << ' ' << x;
  o << ' ' << u << '\n';
  bool lv[3] = {false, false, false};
  o << "L" << vlrdl("L", lv) << lv[0] << lv[1] << lv[2] << '\n';
  std::vector<std::string> cv(3, "-");
  std::string sv = "-";
  o << "C" << vlrdc("C", cv, 80) << vlrdc("S", sv, 80);
  for (const auto& x : cv) o << '[' << x << ']';
  o << '[' << sv << "]\n";
  std::vector<double> tv(6, kUnset);
  o << "T" << vlrdt("T", 2450000.5, tv);
  for (double x : tv) o << ' ' << x;
  std::string xs = "-";
  o << "\nX" << vlrdc("X", xs, 20) << xs << '\n';
  return o.str();
}

TEST_F(Varlist, DumpReadsBackIntoTheSameValues) {
  const std::vector<std::string> inputs[] = {
      {"R = 1.5 2D0 -3 +4. .5E1", "I = 1 -2 +3", "U = 7", "L = T F .TRUE.",
       "C = 'it''s', /data/x.dat, ''", "S = 'with blank'", "T = 97-1-5 2004-Mar-3.5 2004-3-15_12:30 "
       "2004-Mar-3_07:05:30.25 2453000.25 +3.5", "X = 'T'"},
      {"R(2) = 4*2.5 M(0,1) = ,2*3", "BIG = 32767*2*7", "X = abc", "S = " + std::string(70, 's'),
       "C = ' lead', \"q\"\"uote\", '" + std::string(80, 'c') + "'"},
      {"M = 1 2 3 4 5 6 7 8 9", "X = 5", "L(2) = F", "S = 'a,b'"},
      {"R = 1.2345678901234567 2.2345678901234567 3.2345678901234567 4.2345678901234567 5.5",
       "M = 9*1.2345678901234567", "T = 6*1997-JAN-05_10:30:15.123456789"},
  };
  for (const auto& lines : inputs) {
    SCOPED_TRACE(lines[0]);
    varlist_reset();
    vldef(kDecl);
    // Every dump line must be at most 100 characters and must be accepted again by vladd. The
    // re-read store must then give the same read_all text as the original.
    for (const auto& l : lines) ASSERT_EQ(vladd(l), 0) << l;
    const std::string want = read_all();
    const std::string text = dump();
    varlist_reset();
    vldef(kDecl);
    for (const auto& l : lines_of(text)) {
      EXPECT_LE(l.size(), 100u) << l;
      ASSERT_EQ(vladd(l), 0) << l;
    }
    EXPECT_EQ(read_all(), want) << text;
  }
}

TEST_F(Varlist, DumpWrapsLongLists) {
  // Forty values of 9 characters each cannot fit on one line. Every dump line stays within 80
  // characters, each line but the last ends with a comma so the next continues the list, and
  // continuation lines start with 10 blanks.
  vldef("V(40):f");
  std::string line = "V =";
  for (int i = 0; i < 40; ++i) line += " 123456.5";
  ASSERT_EQ(vladd(line), 0);
  const auto out = lines_of(dump());
  ASSERT_GT(out.size(), 1u);
  EXPECT_EQ(out[0].substr(0, 11), " V =      1");
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_LE(out[i].size(), 80u) << out[i];
    if (i > 0) {
      EXPECT_EQ(out[i].substr(0, 11), std::string(10, ' ') + "1");
    }
    if (i + 1 < out.size()) {
      EXPECT_EQ(out[i].back(), ',');
    }
  }
  EXPECT_NE(out.back().back(), ',');
}

}  // namespace

namespace {

// Random lines, valid and not, keep the store sound: every keyword reads
// back, and the dump re-reads into the same values (every other round with
// override on, which moves entries with the lists they keep).
TEST_F(Varlist, RandomLinesKeepTheStoreSound) {
  const char* names[] = {"R", "I", "U", "L", "C", "T", "M", "S", "Q", "R(2)", "M(1,0)", "R(9)", "T(3)"};
  const char* values[] = {"1", "-2", "+3.5", "4E2", "T", ".FALSE.", "'s t'", "abc", "/d/x", "97-1-5",
                          "2004-Mar-3_07:05", "3*", "2*", ",", ", ,", "! c", "=", ";", "'open", "0*", "2453000.5"};
  // The generator is seeded with a fixed value, so a failing round repeats on every run.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    const bool override_on = round % 2 == 1;
    varlist_reset();
    vldef(kDecl);
    vlovr(override_on);
    vlmsu(kCaptureUnit);
    std::vector<std::string> lines;
    Capture reports;
    for (int n = 0; n < 6; ++n) {
      std::string line;
      // Each line has 0 to 11 pieces, one in four of them a name with "=". The value pieces
      // include broken ones, so vladd's codes are ignored here.
      const int pieces = static_cast<int>(rng() % 12);
      for (int k = 0; k < pieces; ++k) {
        if (rng() % 4 == 0) {
          line += std::string(names[rng() % std::size(names)]) + " = ";
        } else {
          line += std::string(values[rng() % std::size(values)]) + " ";
        }
      }
      lines.push_back(line);
      vladd(line);
    }
    const auto& st = varlist_state();
    // The entry area growing up and the string area growing down must still be apart after random
    // input.
    ASSERT_LT(st.entry_end + 1, st.string_floor);
    const std::string want = read_all();
    const std::string text = dump();
    varlist_reset();
    vldef(kDecl);
    vlovr(override_on);
    // The re-read uses the same override setting, because with override on, entries move along
    // with their lists.
    for (const auto& l : lines_of(text)) ASSERT_EQ(vladd(l), 0) << l << "\n" << text;
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    ASSERT_EQ(read_all(), want) << input << "--\n" << text;
  }
}

}  // namespace
