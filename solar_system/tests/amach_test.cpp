// Machine constants: the IEEE 754 values, the bad-argument stops and the
// rounding self-test.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "amach.hpp"
#include "child_process.hpp"

using testsupport::run_in_child;

class Amach : public ::testing::Test {
 protected:
  // Each test starts from amach_reset, so no state carries over from the test before.
  void SetUp() override { amach_reset(); }
};

TEST_F(Amach, DoubleConstantsAreTheIeeeValues) {
  EXPECT_EQ(d1mach(4), 2.220446049250313e-16) << "eps, 2^-52";
  EXPECT_EQ(d1mach(4), std::ldexp(1.0, -52));
  EXPECT_EQ(d1mach(3), std::ldexp(1.0, -53));
  EXPECT_EQ(d1mach(1), std::ldexp(1.0, -1022));
  // The largest double, (2^53 - 1) times 2^971.
  EXPECT_EQ(d1mach(2), std::ldexp(1.0, 1024 - 53) * (std::ldexp(1.0, 53) - 1)) << "2^1024 - 2^971";
  EXPECT_EQ(d1mach(5), std::log10(2.0));
  // Under round-to-nearest, 1 + eps/2 rounds back to 1 while 1 + eps does not.
  EXPECT_EQ(1.0 + d1mach(4) / 2, 1.0) << "half of eps is lost in 1 + x";
  EXPECT_GT(1.0 + d1mach(4), 1.0);
}

TEST_F(Amach, SingleConstantsAreTheNearestFloats) {
  EXPECT_EQ(r1mach(1), FLT_MIN);
  EXPECT_EQ(r1mach(2), FLT_MAX);
  EXPECT_EQ(r1mach(3), std::ldexp(1.0f, -24));
  EXPECT_EQ(r1mach(4), FLT_EPSILON);
  EXPECT_EQ(r1mach(5), static_cast<float>(std::log10(2.0)));
}

TEST_F(Amach, IntegerConstants) {
  // Entry i - 1 holds the expected i1mach(i) for i = 1..16.
  const int want[16] = {5, 6, 7, 6, 32, 4, 2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(i1mach(i), want[i - 1]) << "i1mach(" << i << ")";
  EXPECT_EQ(i1mach(14), DBL_MANT_DIG);
  EXPECT_EQ(i1mach(11), FLT_MANT_DIG);
}

// amach writes only the output of the kind chosen by its first argument (0 int, 1 float, 2
// double); the others keep -7.
TEST_F(Amach, AmachServesEachKindInItsOwnArgument) {
  int ir = -7;
  float rr = -7;
  double dr = -7;
  amach(2, 4, ir, rr, dr);
  EXPECT_EQ(dr, d1mach(4));
  EXPECT_EQ(ir, -7);
  EXPECT_EQ(rr, -7.0f);
  amach(0, 9, ir, rr, dr);
  EXPECT_EQ(ir, 2147483647);
  amach(1, 3, ir, rr, dr);
  EXPECT_EQ(rr, r1mach(3));
}

TEST_F(Amach, SelfTestPassesHereAndFailsWhenTheSpacingIsTooSmall) {
  double x = -1;
  amtest(x, d1mach(3));
  // A passing self-test sets x to 2e + 1, and a failing one sets it to 0.
  EXPECT_EQ(x, 2 * d1mach(3) + 1);
  // With half the spacing, 2e + 1 rounds to 1: the test must fail.
  amtest(x, d1mach(3) / 2);
  EXPECT_EQ(x, 0.0);
  // amsub1 subtracts 1: 1.5 gives 0.5.
  EXPECT_EQ(amsub1(1.5), 0.5);
}

TEST_F(Amach, BadArgumentsStopTheRun) {
  // kind picks the routine: 0 i1mach, 1 r1mach, 2 d1mach.
  struct Case {
    const char* name;
    int kind, index;
    std::string line, stop;
  } cases[] = {
      {"i1mach(0)", 0, 0, " I1MACH.. Bad argument: I = 0\n", "I1MACH error\n"},
      {"i1mach(17)", 0, 17, " I1MACH.. Bad argument: I = 17\n", "I1MACH error\n"},
      {"r1mach(0)", 1, 0, " R1MACH.. Bad argument: I =  0\n", "R1MACH error\n"},
      {"r1mach(6)", 1, 6, " R1MACH.. Bad argument: I =  6\n", "R1MACH error\n"},
      {"d1mach(0)", 2, 0, " D1MACH.. Bad argument: I =  0\n", "D1MACH error\n"},
      {"d1mach(6)", 2, 6, " D1MACH.. Bad argument: I =  6\n", "D1MACH error\n"},
  };
  // Each bad index runs in a child process because it stops the run. The child must exit with
  // status 2, print the message line and the stop text on stdout, and print the stop text alone on
  // stderr.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_in_child([&] {
      if (c.kind == 0) i1mach(c.index);
      if (c.kind == 1) r1mach(c.index);
      if (c.kind == 2) d1mach(c.index);
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.line + c.stop);
    EXPECT_EQ(r.err, c.stop);
  }
}
