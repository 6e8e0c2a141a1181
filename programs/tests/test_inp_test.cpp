// Reading of the keyword file of the orbit-fit and prediction programs.
#include "test_inp.hpp"

#include <gtest/gtest.h>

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

TEST(TestInp, RecordIsCutAt128Characters) {
  // The keyword beyond column 128 is not seen.
  const std::string text = std::string(128, ' ') + "EPOCH\n1\nELEMENTS\n1 2 3\n4 5 6\n";
  EXPECT_EQ(parse(text).status, kInpMissing);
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

  // The fit programs ignore the prediction keywords.
  const Parsed f = parse(text, InpKeys::fit);
  ASSERT_EQ(f.status, kInpOk);
  EXPECT_FALSE(f.inp.has_src);
}

TEST(TestInp, FileErrors) {
  TempDir dir;
  TestInp inp;
  std::string what;
  EXPECT_EQ(read_test_inp(dir.path() + "/none.inp", InpKeys::fit, inp, what), kInpOpen);
  EXPECT_EQ(what, dir.path() + "/none.inp: cannot be opened");
  EXPECT_EQ(read_test_inp(dir.path(), InpKeys::fit, inp, what), kInpRead);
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
