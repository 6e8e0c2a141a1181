// Reading of the keyword file of the orbit-fit and prediction programs.
#include "test_inp.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <functional>

#include <string>

#include "child_process.hpp"
#include "temp_files.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::run_in_child;
using testsupport::TempDir;

struct Parsed {
  int status;
  TestInp inp;
  std::string what;
};

Parsed parse(const std::string& text, InpKeys keys = InpKeys::fit) {
  Parsed p;
  p.status = read_test_inp_text(text, "test.inp", keys, p.inp, p.what);
  return p;
}

const std::array<double, 6> kEl{0.19, 0.75, 2453000.5, 204.4, 126.4, 3.33};

TEST(TestInp, AcceptedLayouts) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"one group per record", "EPOCH\n2453200.5\nELEMENTS\n0.19 0.75 2453000.5\n204.4 126.4 3.33\n"},
      {"keyword after other words, blank lines anywhere",
       "\n  fit EPOCH here\n\n 2453200.5\nnoise\n\nthe ELEMENTS\n\n0.19, 0.75,2453000.5\n"
       "204.4,126.4 3.33\n\n"},
      {"both keywords on one record", "EPOCH ELEMENTS\n2453200.5\n0.19 0.75 2453000.5\n"
                                      "204.4 126.4 3.33\n"},
      {"a group spread over two records; rest of a record discarded",
       "EPOCH\n2453200.5 99 junk\nELEMENTS\n0.19 0.75\n2453000.5 7 8\n204.4 126.4 3.33 x\n"},
      {"CRLF line ends, D exponents", "EPOCH\r\n2.4532005D6\r\nELEMENTS\r\n0.19 0.75 2453000.5\r\n"
                                      "204.4 126.4 3.33\r\n"},
      {"last value wins", "EPOCH\n1\nEPOCH\n2453200.5\nELEMENTS\n1 1 1\n1 1 1\nELEMENTS\n"
                          "0.19 0.75 2453000.5\n204.4 126.4 3.33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.text);
    ASSERT_EQ(p.status, kInpOk) << p.what;
    EXPECT_DOUBLE_EQ(p.inp.epoch, 2453200.5);
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(p.inp.elements[k], kEl[k]) << k;
  }
}

TEST(TestInp, RejectedFiles) {
  struct Case {
    const char* name;
    const char* text;
    int status;
    const char* what;
  };
  const Case cases[] = {
      {"empty file", "", kInpMissing, "test.inp: no EPOCH, ELEMENTS record"},
      {"no elements", "EPOCH\n2453200.5\n", kInpMissing, "test.inp: no ELEMENTS record"},
      {"lower-case keyword is not a keyword", "epoch\n2453200.5\nELEMENTS\n1 2 3\n4 5 6\n",
       kInpMissing, "test.inp: no EPOCH record"},
      {"non-numeric value", "EPOCH\nsoon\n", kInpValue,
       "test.inp record 2: EPOCH: not a number: \"soon\""},
      {"too few values before the end", "EPOCH\n1\nELEMENTS\n1 2 3\n4 5\n", kInpValue,
       "test.inp record 5: ELEMENTS: 3 values expected, 2 found before the end of the file"},
      {"slash ends the list early", "EPOCH\n1 /\nELEMENTS\n1 2 /\n", kInpValue,
       "test.inp record 4: ELEMENTS: the list ends (\"/\") before 3 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.what, c.what);
  }
}

// The elements must describe an orbit: EC >= 0 (hyperbolic allowed), a
// perihelion outside the Sun, an inclination in [0, 180] degrees and a
// perihelion time that a double holds to 1e-8 day.
TEST(TestInp, ElementsMustDescribeAnOrbit) {
  struct Case {
    const char* name;
    const char* elements;  // the two records after ELEMENTS
    int status;
    const char* what;
  };
  const Case cases[] = {
      {"circle", "0 1 2453000.5\n0 0 0", kInpOk, ""},
      {"parabola", "1 0.5 2453000.5\n10 20 30", kInpOk, ""},
      {"hyperbola", "3.5 2 2453000.5\n10 20 30", kInpOk, ""},
      {"perihelion at the Sun's radius", "0.999 0.0046504673 2453000.5\n0 0 0", kInpOk, ""},
      {"negative eccentricity", "-0.1 0.75 2453000.5\n0 0 0", kInpElements,
       "test.inp record 3: ELEMENTS: e -0.1 is negative: an eccentricity is 0 or more"},
      {"perihelion of 1e-12 au", "0.5 1e-12 2453000.5\n0 0 0", kInpElements,
       "test.inp record 3: ELEMENTS: q 1e-12 au is not beyond the Sun's radius 0.00465 au"},
      {"zero perihelion", "0.5 0 2453000.5\n0 0 0", kInpElements,
       "test.inp record 3: ELEMENTS: q 0 au is not beyond the Sun's radius 0.00465 au"},
      {"negative perihelion", "1.5 -2 2453000.5\n0 0 0", kInpElements,
       "test.inp record 3: ELEMENTS: q -2 au is not beyond the Sun's radius 0.00465 au"},
      {"inclination 0 and 180", "0.5 1 2453000.5\n0 0 180", kInpOk, ""},
      {"inclination above 180", "0.5 1 2453000.5\n0 0 180.5", kInpElements,
       "test.inp record 3: ELEMENTS: inclination 180.5 degrees is not in [0, 180]"},
      {"negative inclination", "0.5 1 2453000.5\n0 0 -10", kInpElements,
       "test.inp record 3: ELEMENTS: inclination -10 degrees is not in [0, 180]"},
      {"perihelion in the year 100000", "1.2 1 38245000.5\n0 0 10", kInpOk, ""},
      {"perihelion at JED 1e15", "0.5 1 1e15\n0 0 10", kInpElements,
       "test.inp record 3: ELEMENTS: time of perihelion JED 1e+15 is not within +-45035996.27 "
       "days: a Julian date that large is not held to 1e-8 day"},
      {"perihelion at JED -1e9", "0.5 1 -1e9\n0 0 10", kInpElements,
       "test.inp record 3: ELEMENTS: time of perihelion JED -1000000000 is not within "
       "+-45035996.27 days: a Julian date that large is not held to 1e-8 day"},
      {"infinite angle is not a number", "0.5 1 2453000.5\n0 Inf 0", kInpValue,
       "test.inp record 5: ELEMENTS: not a number: \"Inf\""},
      {"overflowing angle", "0.5 1 2453000.5\n0 1e400 0", kInpValue,
       "test.inp record 5: ELEMENTS: number out of range: \"1e400\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "EPOCH\n2453200.5\nELEMENTS\n" + std::string(c.elements) + "\n";
    const Parsed p = parse(text);
    EXPECT_EQ(p.status, c.status) << p.what;
    EXPECT_EQ(p.what, c.what);
  }
}

// Times the programs cannot use are refused before any arithmetic with
// them, naming the value: an EPOCH beyond the dates a double holds to
// 1e-8 day (as the time of perihelion counted from it), and for every time
// (EPOCH, TIME) texts that are no finite number. A far TIME is the
// prediction program's to refuse against the span it serves.
TEST(TestInp, TimesThatCannotBeUsedAreRefused) {
  const std::string far = " is not within +-45035996.27 days: a Julian date that large is not held to 1e-8 day";
  const std::string el = "ELEMENTS\n0.19 0.75 2453000.5\n204.4 126.4 3.33\n";
  struct Case {
    const char* epoch;
    const char* what;  // nullptr: accepted
  };
  const Case epochs[] = {
      {"-1e300", "test.inp record 1: EPOCH: JED -1e+300"},
      {"-1e20", "test.inp record 1: EPOCH: JED -1e+20"},
      {"-1e12", "test.inp record 1: EPOCH: JED -1e+12"},
      {"-7.9e11", "test.inp record 1: EPOCH: JED -7.9e+11"},
      {"1e20", "test.inp record 1: EPOCH: JED 1e+20"},
      {"1e300", "test.inp record 1: EPOCH: JED 1e+300"},
      {"45035996.27", nullptr},
      {"-45035996.27", nullptr},
  };
  for (const Case& c : epochs) {
    SCOPED_TRACE(c.epoch);
    for (InpKeys keys : {InpKeys::fit, InpKeys::prediction}) {
      std::string text = "EPOCH\n" + std::string(c.epoch) + "\n" + el;
      if (keys == InpKeys::prediction)
        text += "SRC\n1 0 0\n1 0 0\n1 0 0\n1 0 0\n1 0 0\n1 0 0 0 0 0\nOBSCODE\n568\nTIME\n1e300\n";
      const Parsed p = parse(text, keys);
      if (c.what == nullptr) {
        EXPECT_EQ(p.status, kInpOk) << p.what;
      } else {
        EXPECT_EQ(p.status, kInpValue);
        EXPECT_EQ(p.what, c.what + far);
      }
    }
  }
  // Texts that are no finite number, for EPOCH and TIME alike.
  const struct {
    const char* text;
    const char* why;
  } texts[] = {
      {"NaN", "not a number: \"NaN\""},      {"nan", "not a number: \"nan\""},
      {"-inf", "not a number: \"-inf\""},    {"Infinity", "not a number: \"Infinity\""},
      {"1e400", "number out of range: \"1e400\""}, {"-1D999", "number out of range: \"-1D999\""},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text);
    const Parsed e = parse("EPOCH\n" + std::string(t.text) + "\n" + el);
    EXPECT_EQ(e.status, kInpValue);
    EXPECT_EQ(e.what, "test.inp record 2: EPOCH: " + std::string(t.why));
    const Parsed m = parse("TIME\n" + std::string(t.text) + "\n", InpKeys::prediction);
    EXPECT_EQ(m.status, kInpValue);
    EXPECT_EQ(m.what, "test.inp record 2: TIME: " + std::string(t.why));
  }
}

// A record holds 128 characters. A line with text after column 128 would be
// read cut (a TIME of 2459801.23 read as 2459801.), so it is refused with
// the file, the line and the record length, whether the text is a value, a
// keyword or anything else; blanks and a carriage return there lose nothing.
TEST(TestInp, LineLongerThanARecordIsRefused) {
  const std::string pred_head =
      "EPOCH\n2459600.5\nELEMENTS\n0.19 0.75 2459640.0\n204.4 126.4 3.33\nSRC\n"
      "1 0 0\n1 0 0\n1 0 0\n1 0 0\n1 0 0\n1 0 0 0 0 0\nOBSCODE\n568\nTIME\n";
  const std::string refused = ": text after column 128, beyond the record length of 128 characters";
  struct Case {
    const char* name;
    std::string text;
    InpKeys keys;
    const char* what;  // nullptr: accepted
  };
  const Case cases[] = {
      {"TIME value after 120 blanks", pred_head + std::string(120, ' ') + "2459801.23\n",
       InpKeys::prediction, "test.inp line 16"},
      {"time of perihelion beyond column 128",
       "EPOCH\n2459600.5\nELEMENTS\n0.19 0.75" + std::string(120, ' ') + "2459640.0\n204.4 126.4 3.33\n",
       InpKeys::fit, "test.inp line 4"},
      {"keyword beyond column 128",
       std::string(128, ' ') + "EPOCH\n1\nELEMENTS\n1 2 3\n4 5 6\n", InpKeys::fit, "test.inp line 1"},
      {"a comment line that is too long",
       "EPOCH\n2459600.5\n" + std::string(130, '#') + "\nELEMENTS\n0.19 0.75 2459640.0\n1 2 3\n",
       InpKeys::fit, "test.inp line 3"},
      {"value ending in column 128, blanks and CR after",
       pred_head + std::string(118, ' ') + "2459801.23" + std::string(40, ' ') + "\r\n",
       InpKeys::prediction, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.text, c.keys);
    if (c.what == nullptr) {
      EXPECT_EQ(p.status, kInpOk) << p.what;
      EXPECT_EQ(p.inp.time, 2459801.23);
      continue;
    }
    EXPECT_EQ(p.status, kInpRead);
    EXPECT_EQ(p.what, c.what + refused);
    // The file reader refuses the same line.
    TempDir dir;
    const std::string path = dir.path() + "/test.inp";
    dir.write("test.inp", c.text);
    TestInp inp;
    std::string what;
    EXPECT_EQ(read_test_inp(path, c.keys, inp, what), kInpRead);
    EXPECT_EQ(what, path + std::string(c.what).substr(8) + refused);
  }
}

TEST(TestInp, PredictionKeywords) {
  std::string text =
      "EPOCH\n2453200.5\nELEMENTS\n0.19 0.75 2453000.5\n204.4 126.4 3.33\nSRC\n";
  for (int k = 0; k < 5; ++k)
    text += std::to_string(3 * k + 1) + " " + std::to_string(3 * k + 2) + " " +
            std::to_string(3 * k + 3) + "\n";
  text += "16 17 18 19 20 21\nOBSCODE\n'G96'\nTIME\n2453300.25\n";
  const Parsed p = parse(text, InpKeys::prediction);
  ASSERT_EQ(p.status, kInpOk) << p.what;
  for (int k = 0; k < 21; ++k) EXPECT_EQ(p.inp.src[k], k + 1.0);
  EXPECT_EQ(p.inp.obscode, "G96");
  EXPECT_DOUBLE_EQ(p.inp.time, 2453300.25);

  // Bare code, shorter than three characters: blank-padded.
  Parsed q = parse("OBSCODE\n 50, extra\n", InpKeys::prediction);
  EXPECT_EQ(q.inp.obscode, "50 ");
  EXPECT_EQ(q.status, kInpMissing);
  EXPECT_EQ(q.what, "test.inp: no EPOCH, ELEMENTS, SRC, TIME record");

  // The observatory code: one to three characters, never the next keyword.
  struct CodeCase {
    const char* name;
    const char* records;  // what follows the OBSCODE record
    const char* code;     // the code read, or nullptr when refused
    const char* what;
  };
  const std::string head = text.substr(0, text.find("OBSCODE\n"));  // 12 records
  const CodeCase codes[] = {
      {"quoted", "'G96'\nTIME\n1\n", "G96", ""},
      {"quoted, with a blank", "' 50'\nTIME\n1\n", " 50", ""},
      {"five characters", "56899\nTIME\n1\n", nullptr,
       "test.inp record 14: OBSCODE: \"56899\" is not an observatory code (at most three "
       "characters)"},
      {"quoted five characters", "'56899'\nTIME\n1\n", nullptr,
       "test.inp record 14: OBSCODE: \"56899\" is not an observatory code (at most three "
       "characters)"},
      {"blank record, then the next keyword", "\nTIME\n1\n", nullptr,
       "test.inp record 15: OBSCODE: no observatory code before this TIME record"},
      {"the next keyword at once", "TIME\n1\n", nullptr,
       "test.inp record 14: OBSCODE: no observatory code before this TIME record"},
      {"quoted blanks", "'   '\nTIME\n1\n", nullptr,
       "test.inp record 14: OBSCODE: the observatory code is blank"},
  };
  for (const CodeCase& c : codes) {
    SCOPED_TRACE(c.name);
    const Parsed r = parse(head + "OBSCODE\n" + c.records, InpKeys::prediction);
    if (c.code) {
      EXPECT_EQ(r.status, kInpOk) << r.what;
      EXPECT_EQ(r.inp.obscode, c.code);
    } else {
      EXPECT_EQ(r.status, kInpValue);
      EXPECT_EQ(r.what, c.what);
    }
  }

  // The fit programs ignore the prediction keywords.
  const Parsed f = parse(text, InpKeys::fit);
  ASSERT_EQ(f.status, kInpOk);
  EXPECT_FALSE(f.inp.has_src);
}

TEST(TestInp, FileErrors) {
  TempDir dir;
  TestInp inp;
  std::string what;
  // The message, then the system's reason on a line of its own.
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.path() + "/none.inp", "No such file or directory"},
      {dir.path(), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(read_test_inp(c.path, InpKeys::fit, inp, what), kInpOpen);
    EXPECT_EQ(what, c.path + ": cannot be opened\n " + c.path + ": " + c.reason);
  }
}


// A 300 MB line between the groups is read to its end without being stored
// and refused for its text after column 128; a file that never ends
// (/dev/zero) is refused at the file bound.
TEST(TestInp, HugeLineAndEndlessStream) {
  constexpr std::size_t kLimit = 128u << 20;  // bytes of growth allowed
  TempDir dir;
  const std::string path = dir.path() + "/test.inp";
  {
    // The long line is a hole of the file: zero bytes that take no disk space.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string head = "EPOCH\n2453200.5\nnoise", tail = "\nELEMENTS\n0.19 0.75 2453000.5\n"
                                                                "204.4 126.4 3.33\n";
    std::fwrite(head.data(), 1, head.size(), f);
    std::fseek(f, 300L << 20, SEEK_CUR);
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
  }
  const auto read = [](const std::string& p) {
    return [p] {
      TestInp inp;
      std::string what;
      const int st = read_test_inp(p, InpKeys::fit, inp, what);
      std::printf("%d %.1f %.2f %s\n", st, inp.epoch, inp.elements[1], what.c_str());
    };
  };
  ChildResult r = testsupport::run_with_memory_limit(kLimit, read(path));
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.out, "2 2453200.5 0.00 " + path +
                       " line 3: text after column 128, beyond the record length of 128 characters\n")
      << r.err;

  r = testsupport::run_with_memory_limit(kLimit, read("/dev/zero"));
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.out, "2 0.0 0.00 /dev/zero: more than 1073741824 bytes read by record 1: not a "
                   "keyword file\n")
      << r.err;
}

TEST(TestInp, Echo) {
  const ChildResult r = run_in_child([] {
    echo_test_inp(2453200.5, kEl);
    std::fflush(stdout);
  });
  EXPECT_EQ(r.out,
            "\n Input Epoch and Elements\n 2453200.50 (JED)\n"
            "    0.1900000000E+00    0.7500000000E+00    0.2453000500E+07"
            "    0.2044000000E+03    0.1264000000E+03    0.3330000000E+01\n");
}

}  // namespace
