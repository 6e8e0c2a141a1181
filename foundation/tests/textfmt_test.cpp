// Text of numbers: fixed-column fields, free format, the number formatters
// and readers, and the line builder.
#include "textfmt.hpp"

#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "errmsg.hpp"
#include "units.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kRadPerArcsec = 4.84813681109536e-06;
constexpr double kPi = 3.141592653589793;

// ---------------------------------------------------------------------------
// The fixed-column helper: whole lines, one table. Rows cover rounding (once,
// from the exact binary value, halves away from zero), carry-over, negative
// zero, overflow and the descriptors themselves.
// ---------------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::function<void(Rec&)> build;
  std::string want;
  int overflows = 0;
};

TEST(FixedFields, WholeLines) {
  const std::vector<LineCase> cases = {
      // Rounding: an exact tie goes away from zero; 0.35 is below its tie.
      {"F5.2 tie 0.125, F4.1 tie 0.25, F5.1 of 0.35",
       [](Rec& r) { r.f(5, 2, 0.125).f(4, 1, 0.25).f(5, 1, 0.35); },
      //12345678901234
       " 0.13 0.3  0.3"},
      {"E8.1 tie 0.25, 1P E7.1 tie 0.125, E9.2 tie 125",
       [](Rec& r) { r.e(8, 1, 0.25).p(1).e(7, 1, 0.125).p(0).e(9, 2, 125.0); },
      //123456789012345678901234
       " 0.3E+001.3E-01 0.13E+03"},
      {"F3.0 ties 2.5 and -2.5, F2.0 of 0.4",
       [](Rec& r) { r.f(3, 0, 2.5).f(3, 0, -2.5).f(2, 0, 0.4); },
      //12345678
       " 3.-3.0."},
      // Carry-over into a new integer digit, and into overflow.
      {"F5.2 and F4.2 of 9.999, E10.3 and 1P E10.3 of 9.9996",
       [](Rec& r) { r.f(5, 2, 9.999).f(4, 2, 9.999).e(10, 3, 9.9996).p(1).e(10, 3, 9.9996); },
      //12345678901234567890123456789
       "10.00**** 0.100E+02 1.000E+01", 1},
      // Negative zero is zero; a negative value rounding to zero keeps "-".
      {"F6.2 of -0.0 and -0.001, E10.3 of -0.0, I2 of 0",
       [](Rec& r) { r.f(6, 2, -0.0).f(6, 2, -0.001).e(10, 3, -0.0).i(2, 0); },
      //123456789012345678901234
       "  0.00 -0.00 0.000E+00 0"},
      // Overflow fills the field, never widens the line.
      {"I3 of 1000 and -100, F5.2 of 123.456, F4.3 of -0.5",
       [](Rec& r) { r.i(3, 1000).i(3, -100).f(5, 2, 123.456).f(4, 3, -0.5); },
      //123456789012345
       "***************", 4},
      // The "0" before the point only when there is room.
      {"F5.3 and F4.3 of 0.5, F5.3 of -0.5",
       [](Rec& r) { r.f(5, 3, 0.5).f(4, 3, 0.5).f(5, 3, -0.5); },
      //12345678901234
       "0.500.500-.500"},
      // Exponent forms.
      {"E15.8 of 123.456, 1P E14.6 of -1.5e-5",
       [](Rec& r) { r.e(15, 8, 123.456).p(1).e(14, 6, -1.5e-5); },
      //12345678901234567890123456789
       " 0.12345600E+03 -1.500000E-05"},
      {"E9.3E2 of 1.234e-5, SP E9.2E2 of 123 and -123",
       [](Rec& r) { r.ee(9, 3, 2, 1.234e-5).sp().ee(9, 2, 2, 123.0).ee(9, 2, 2, -123.0); },
      //123456789012345678901234567
       "0.123E-04+0.12E+03-0.12E+03"},
      // A three-digit exponent drops the letter; Ee that is too small overflows.
      {"E8.2 and E9.3E2 of 1e100",
       [](Rec& r) { r.e(8, 2, 1e100).ee(9, 3, 2, 1e100); },
      //12345678901234567
       "0.10+101*********", 1},
      // Scale factors: 2P puts two digits before the point, -1P a zero after.
      {"2P E12.4 and -1P E12.4 of 1234.5",
       [](Rec& r) { r.p(2).e(12, 4, 1234.5).p(-1).e(12, 4, 1234.5); },
      //123456789012345678901234
       "  12.345E+02  0.0123E+05"},
      // Texts, blanks and tabs.
      {"(1X,A6,I5): short text right-aligned",
       [](Rec& r) { r.x(1).a(6, "ABC").i(5, 42); },
      //123456789012
       "    ABC   42"},
      {"A3 cuts, A writes as it stands",
       [](Rec& r) { r.a(3, "ABCDEF").a(" tail"); },
      //12345678
       "ABC tail"},
      {"T3 overwrites, T goes past the end with blanks",
       [](Rec& r) { r.a("abcdef").t(3).a("X").t(9).a("Z"); },
      //123456789
       "abXdef  Z"},
      {"a trailing X adds nothing, X before a field adds blanks",
       [](Rec& r) { r.a("ab").x(2).a("c").x(3); },
      //12345
       "ab  c"},
      {"I4.3 of 5 and -5",
       [](Rec& r) { r.i(4, 5, 3).i(5, -5, 3); },
      //123456789
       " 005 -005"},
      {"\"/\" starts a new line",
       [](Rec& r) { r.i(2, 1).nl().x(1).a("KESTO"); },
       " 1\n KESTO"},
      {"non-finite values",
       [](Rec& r) { r.f(6, 2, kNaN).e(10, 3, -kInf).f(2, 0, kInf); },
      //123456789012345678
       "   NaN      -Inf**", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rec r;
    c.build(r);
    EXPECT_EQ(r.str(), c.want);
    EXPECT_EQ(r.overflows(), c.overflows);
  }
}

TEST(FixedFields, StandaloneFieldsHaveTheirWidth) {
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases = {
      {put_int(5, -42), "  -42"},
      {put_int(3, 7, 0, true), " +7"},
      {put_fixed(7, 4, -1.23456), "-1.2346"},
      {put_fixed(8, 3, 2.0, true), "  +2.000"},
      {put_exp(12, 5, 0.0, 0, 1), " 0.00000E+00"},  // 1P zero
      {put_text(4, "AB"), "  AB"},
      {put_int(0, 5), ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].got, cases[i].want);
  }
  EXPECT_TRUE(overflowed(put_fixed(3, 2, 10.0)));
  EXPECT_FALSE(overflowed(put_fixed(5, 2, 10.0)));
}

// A report field kept apart from the one before: Fw.d when a blank leads,
// else the same width with one blank and as many digits as fit.
TEST(FixedFields, FieldKeptApartFromTheOneBefore) {
  const struct {
    int w, d;
    double v;
    const char* want;
  } cases[] = {
      {10, 3, 30485.137, " 30485.137"},               // fits: Fw.d
      {10, 3, -9999.999, " -9999.999"},               // fits with its sign
      {10, 3, 339639.423, " 339639.42"},              // fills the field: one decimal less
      {10, 3, -39639.4234, " -39639.42"},             // the sign fills it
      {10, 3, 12345678901.0, " 1.2346E10"},           // too wide: exponent form, not asterisks
      {16, 10, 23586.7836957392, " 23586.783695739"},  // the sigma of TP of a poor fit
      {16, 10, 1234.5, " 1234.5000000000"},
      {5, 1, 100.0, " 100."},
      // A whole number as wide as the w - 1 columns is written without its
      // point: exact to the unit, where the exponent form keeps one digit.
      {5, 1, 3600.0, " 3600"},
      {5, 1, 3599.6, " 3600"},
      {5, 1, 9999.96, " 1.E4"},  // 10000 does not fit four columns
      {5, 1, -3600.0, " -4E3"},  // nor -3600
      {10, 3, 123456789.4, " 123456789"},
      {7, 3, 123.456, " 123.46"},
      {10, 3, std::nan(""), "       NaN"},
      {4, 1, 1e300, " ***"},  // not even the exponent form fits
      // Fw.d is full only by its optional leading zero: the value still fits
      // the fixed form in w - 1 columns, rather than going to the exponent.
      {7, 4, -5.4403488e-05, " -.0001"},
      {6, 4, 3.1547006e-07, " .0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(put_fixed_apart(c.w, c.d, c.v), c.want);
  }
  // In a record the values that fit stay in the columns Fw.d gives them.
  Rec r;
  r.a("  RMS, unweighted            ").fa(10, 3, 30485.137).fa(10, 3, 339639.423).fa(10, 3, 1.5);
  //                  |123456789012345678901234567890123456789012345678901234567890|
  EXPECT_EQ(r.str(), "  RMS, unweighted             30485.137 339639.42     1.500");
  EXPECT_EQ(r.overflows(), 0);
}

// A report field that keeps its value: Fw.d when it fits, else the same
// width with fewer decimals or the exponent form, right-aligned; asterisks
// only when not even the exponent form fits.
TEST(FixedFields, FieldKeepsItsValue) {
  const struct {
    const char* name;
    int w, d;
    double v;
    const char* want;
  } cases[] = {
      {"fits exactly", 10, 3, 123456.789, "123456.789"},
      {"just does not fit", 10, 3, 1234567.891, "1234567.89"},
      {"negative, does not fit", 10, 3, -1234567.891, "-1234567.9"},
      {"huge", 10, 3, 1e300, "1.0000E300"},
      {"huge negative", 10, 3, -1e300, "-1.000E300"},
      {"tiny", 10, 3, 1e-300, "     0.000"},
      {"tiny negative keeps its sign", 10, 3, -1e-300, "    -0.000"},
      {"not finite", 10, 3, std::nan(""), "       NaN"},
      {"chi-square, fewer decimals", 12, 3, 1e9, "1000000000.0"},
      {"chi-square, exponent form", 12, 3, 1e12, "1.0000000E12"},
      {"chi-square, huge", 12, 3, 1e300, "1.000000E300"},
      {"sigma F5.1, fits", 5, 1, 999.9, "999.9"},
      {"sigma F5.1, thousands", 5, 1, 5000.0, "5000."},
      {"sigma F5.1, five digits: whole number", 5, 1, 99999.0, "99999"},
      {"sigma F5.1, five digits rounded", 5, 1, 36399.5, "36400"},
      {"sigma F5.1, rounds up into the exponent", 5, 1, 99999.5, "1.0E5"},
      {"negative, as wide as the field", 5, 1, -3600.4, "-3600"},
      {"sigma F5.1, huge", 5, 1, 1e300, "1E300"},
      {"uncertainty F8.3, fits", 8, 3, 9999.999, "9999.999"},
      {"uncertainty F8.3, 1e4", 8, 3, 1e4, "10000.00"},
      {"uncertainty F8.3, 1e6", 8, 3, 1e6, "1000000."},
      {"uncertainty F8.3, huge", 8, 3, 1e300, "1.00E300"},
      {"runoff F14.2", 14, 2, 1.710133386e15, "1.710133386E15"},
      {"element F20.16, right-aligned", 20, 16, 12345.678, "   12345.67800000000"},
      {"element F20.16, huge negative", 20, 16, -1e300, "-1.0000000000000E300"},
      {"magnitude F7.2, negative", 7, 2, -12345.678, "-12346."},
      {"F6.2, huge negative", 6, 2, -1e300, "-1E300"},
      {"no room even for the exponent form", 4, 1, -1e300, "****"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(put_fixed_kept(c.w, c.d, c.v), c.want);
  }
  // In a record: a field after a label keeps its value, the fields after
  // it stay apart, and the columns of the values that fit do not move.
  Rec r;
  r.a("  Mean weighted residual     ").fk(10, 3, -1927864.1).fa(10, 3, 178194.87).fa(10, 3, 0.5);
  //                  |123456789012345678901234567890123456789012345678901234567890|
  EXPECT_EQ(r.str(), "  Mean weighted residual     -1927864.1 178194.87     0.500");
  EXPECT_EQ(r.overflows(), 0);
  Rec u;
  u.a(" (RA,DEC) uncertainty (arcsec): ").fk(8, 3, 1e300).x(1).fk(8, 3, 2423.705);
  //                  |12345678901234567890123456789012345678901234567890|
  EXPECT_EQ(u.str(), " (RA,DEC) uncertainty (arcsec): 1.00E300 2423.705");
  Rec v;
  v.a("x").fk(4, 1, -1e300);
  EXPECT_EQ(v.str(), "x****");
  EXPECT_EQ(v.overflows(), 1);
}

// A value too large for the fixed form, in a field whose exponent form with
// a point shows one digit ("1.E4"): the exponent form without a point and
// with the most digits that fit, where that is nearer the value; of two
// texts as near, the one with the point. Exponent forms of two digits or
// more, and values the fixed form holds, are written as before.
TEST(FixedFields, ExponentFormHoldsTheNearestValue) {
  const struct {
    bool apart;  // put_fixed_apart, else put_fixed_kept
    int w, d;
    double v;
    const char* want;
  } cases[] = {
      {true, 5, 1, 12345.0, " 12E3"},  // 12000, where " 1.E4" is 10000
      {true, 5, 1, 15000.0, " 15E3"},  // exact, where " 2.E4" is 20000
      {true, 5, 1, 99499.0, " 99E3"},
      {true, 5, 1, 99999.0, " 1.E5"},  // as near as " 10E4": the point stays
      {true, 5, 1, 10400.0, " 1.E4"},  // as near as " 10E3"
      {true, 5, 1, 9999.96, " 1.E4"},
      {true, 5, 1, -12345.0, " -1E4"},  // "-12E3" does not fit four columns
      {true, 5, 1, 1.234e10, " 12E9"},   // " 1E10"
      {true, 6, 1, 1.234e10, " 123E8"},  // " 1.E10"
      {true, 6, 1, 123456.0, " 1.2E5"},  // two digits: the point stays
      {true, 10, 3, 12345678901.0, " 1.2346E10"},  // five digits: the point stays
      {true, 5, 1, 3600.0, " 3600"},               // the whole number fits
      {true, 5, 1, 99.94, " 99.9"},  // the fixed form fits
      {false, 4, 1, 12345.0, "12E3"},
      {false, 4, 1, 99999.0, "1.E5"},
      {false, 3, 1, 12345.0, "1E4"},     // "12E3" does not fit three columns
      {false, 5, 1, 123456.0, "1.2E5"},  // two digits: the point stays
      {false, 5, 1, 1e6, "1.0E6"},
      {false, 5, 1, 1234567.0, "1.2E6"},
      {false, 5, 1, 1e300, "1E300"},
      {false, 4, 1, 1e300, "****"},
      {false, 4, 1, 9999.4, "9999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.apart ? "apart " : "kept ") + std::to_string(c.w) + " " + c.want);
    EXPECT_EQ(c.apart ? put_fixed_apart(c.w, c.d, c.v) : put_fixed_kept(c.w, c.d, c.v), c.want);
  }
}

TEST(FixedFields, FixedPointMatchesExactDecimal) {
  // Away from exact ties the fixed-point edit is the correctly rounded value:
  // compare with the C library, which converts exactly.
  std::mt19937_64 gen(20260101);
  std::uniform_real_distribution<double> u(-1000.0, 1000.0);
  for (int i = 0; i < 20000; ++i) {
    const double v = u(gen);
    const int d = i % 9;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%#*.*f", 20, d, v);  // "#": "2." for d = 0
    ASSERT_EQ(put_fixed(20, d, v), std::string(buf)) << v << " d=" << d;
  }
}

// ---------------------------------------------------------------------------
// Reading fields and free format
// ---------------------------------------------------------------------------

TEST(ReadFields, FieldColumns) {
  const std::string_view line = "ABCDEFG";
  EXPECT_EQ(field(line, 2, 4), "BCD");
  EXPECT_EQ(field(line, 6, 10), "FG") << "columns past the end are absent";
  EXPECT_EQ(field(line, 9, 12), "");
  EXPECT_EQ(field(line, 4, 3), "");
}

TEST(ReadFields, Reals) {
  struct Case {
    const char* text;
    int d;
    ReadStatus st;
    double want;
  };
  const std::vector<Case> cases = {
      {"  1.5D3 ", 0, ReadStatus::ok, 1500.0},
      {"-2.5e-1", 0, ReadStatus::ok, -0.25},
      {"12345", 2, ReadStatus::ok, 123.45},      // implied decimals
      {" 1 2 3", 1, ReadStatus::ok, 12.3},       // blanks ignored
      {" 1.5", 3, ReadStatus::ok, 1.5},          // a point overrides d
      {"-5", 3, ReadStatus::ok, -0.005},
      {"12345E2", 2, ReadStatus::ok, 12345.0},
      {".5", 0, ReadStatus::ok, 0.5},
      {"5.", 0, ReadStatus::ok, 5.0},
      {"+7d+2", 0, ReadStatus::ok, 700.0},
      {"      ", 0, ReadStatus::ok, 0.0},        // all blank is zero
      {"", 0, ReadStatus::ok, 0.0},
      {"0.1", 0, ReadStatus::ok, 0.1},
      {"abc", 0, ReadStatus::not_a_number, 0},
      {"1.2.3", 0, ReadStatus::not_a_number, 0},
      {"1e", 0, ReadStatus::not_a_number, 0},
      {"E5", 0, ReadStatus::not_a_number, 0},
      {"+", 0, ReadStatus::not_a_number, 0},
      {".", 0, ReadStatus::not_a_number, 0},
      {"1-5", 0, ReadStatus::not_a_number, 0},   // no exponent without a letter
      {"1.0+-", 0, ReadStatus::not_a_number, 0},
      {"Inf", 0, ReadStatus::not_a_number, 0},
      {"NaN", 0, ReadStatus::not_a_number, 0},
      {"1e999", 0, ReadStatus::out_of_range, 0},
      {"1e99999999999", 0, ReadStatus::out_of_range, 0},
      {"0e-99999999999", 0, ReadStatus::ok, 0.0},
      // Underflow: a nonzero text whose value is subnormal, or zero after
      // rounding, is out of range; the smallest normal double and an exact
      // zero are numbers.
      {"1e-307", 0, ReadStatus::ok, 1e-307},
      {"2.2250738585072014e-308", 0, ReadStatus::ok, 2.2250738585072014e-308},
      {"-2.2250738585072014e-308", 0, ReadStatus::ok, -2.2250738585072014e-308},
      {"1e-310", 0, ReadStatus::out_of_range, 0},
      {"1e-320", 0, ReadStatus::out_of_range, 0},
      {"-4.9e-324", 0, ReadStatus::out_of_range, 0},
      {"1e-400", 0, ReadStatus::out_of_range, 0},
      {"1", 330, ReadStatus::out_of_range, 0},      // implied decimals underflow too
      {"0", 0, ReadStatus::ok, 0.0},
      {"0.0e5", 0, ReadStatus::ok, 0.0},
      {"-0.0", 0, ReadStatus::ok, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double v = 42.0;
    EXPECT_EQ(read_real(c.text, c.d, v), c.st);
    if (c.st == ReadStatus::ok)
      EXPECT_EQ(v, c.want);
    else
      EXPECT_EQ(v, 42.0) << "value untouched on failure";
  }
  // A reader of the system's own files keeps subnormal values; total
  // underflow is still out of range.
  double v = 42.0;
  EXPECT_EQ(read_real("1e-320", 0, v, true), ReadStatus::ok);
  EXPECT_EQ(v, 1e-320);
  EXPECT_EQ(read_real("-4.9406564584124654e-324", 0, v, true), ReadStatus::ok);
  EXPECT_EQ(v, -std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(read_real("1e-400", 0, v, true), ReadStatus::out_of_range);
}

TEST(ReadFields, Integers) {
  struct Case {
    const char* text;
    ReadStatus st;
    int want;
  };
  const std::vector<Case> cases = {
      {" 12 ", ReadStatus::ok, 12},
      {"-7", ReadStatus::ok, -7},
      {"1 0", ReadStatus::ok, 10},
      {"   ", ReadStatus::ok, 0},
      {"-2147483648", ReadStatus::ok, -2147483647 - 1},
      {"2147483648", ReadStatus::out_of_range, 0},
      {"99999999999999999999999", ReadStatus::out_of_range, 0},
      {"1.0", ReadStatus::not_a_number, 0},
      {"+", ReadStatus::not_a_number, 0},
      {"1-2", ReadStatus::not_a_number, 0},
      {"x", ReadStatus::not_a_number, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int v = 42;
    EXPECT_EQ(read_int(c.text, v), c.st);
    EXPECT_EQ(v, c.st == ReadStatus::ok ? c.want : 42);
  }
}

TEST(ReadFields, FreeFormat) {
  ListReader r("1.5D3, -2 ,3e-1\t4 / 5");
  double v = 0;
  const double want[] = {1500.0, -2.0, 0.3, 4.0};
  for (const double w : want) {
    ASSERT_EQ(r.real(v), ReadStatus::ok);
    EXPECT_EQ(v, w);
  }
  EXPECT_TRUE(r.at_end()) << "a slash ends the list";
  EXPECT_EQ(r.real(v), ReadStatus::no_value);

  ListReader q("  12 x7 3");
  int n = 0;
  ASSERT_EQ(q.integer(n), ReadStatus::ok);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(q.column(), 3);
  EXPECT_EQ(q.integer(n), ReadStatus::not_a_number);
  EXPECT_EQ(q.item(), "x7");
  EXPECT_EQ(q.column(), 6);
  ASSERT_EQ(q.integer(n), ReadStatus::ok);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(q.integer(n), ReadStatus::no_value);

  ListReader e("   ");
  EXPECT_TRUE(e.at_end());
  EXPECT_EQ(e.real(v), ReadStatus::no_value);
  EXPECT_EQ(read_status_text(ReadStatus::not_a_number), "not a number");
}

TEST(ReadFields, XtrdblAndXtrint) {
  struct DCase {
    const char* text;
    int n;
    ReadStatus st;
    double want;
  };
  const std::vector<DCase> dcases = {
      {"1.5D3", 5, ReadStatus::ok, 1500.0},
      {"  -2.5e-1 ", 10, ReadStatus::ok, -0.25},
      {"12", 2, ReadStatus::ok, 12.0},
      {"1.5x", 3, ReadStatus::ok, 1.5},  // only the first n characters
      {"7", 20, ReadStatus::ok, 7.0},    // columns past the text are blank
      {"abc", 3, ReadStatus::not_a_number, 0},
      {"T", 1, ReadStatus::not_a_number, 0},
      {"1e400", 5, ReadStatus::out_of_range, 0},
  };
  for (const auto& c : dcases) {
    SCOPED_TRACE(c.text);
    double v = -1.0;
    EXPECT_EQ(xtrdbl(c.text, c.n, v), c.st);
    EXPECT_EQ(v, c.st == ReadStatus::ok ? c.want : -1.0);
  }

  struct ICase {
    const char* text;
    int n;
    int want;
  };
  const std::vector<ICase> icases = {
      {"  -12a", 6, -12},
      {"abc", 3, kNoInteger},
      {"   ", 3, kNoInteger},
      {" + 5", 4, kNoInteger},
      {"99999999999", 11, 2147483647},
      {"-99999999999", 12, -2147483647},
      {"1234", 2, 12},
      {" 42", 10, 42},
      {"+7", 2, 7},
  };
  for (const auto& c : icases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(xtrint(c.text, c.n), c.want);
  }
}

// ---------------------------------------------------------------------------
// Free format: writing
// ---------------------------------------------------------------------------

TEST(FreeFormat, LinesAndReals) {
  EXPECT_EQ(free_line("stn_pos(", 3, "): ", "bad"), " stn_pos( 3 ):  bad");
  EXPECT_EQ(free_line(true, false, -7), " T F -7");
  struct Case {
    double v;
    const char* want;
  };
  const std::vector<Case> cases = {
      {2451545.0, "2451545.0"}, {0.001, "0.001"},     {1.5e20, "1.5E+20"},
      {0.1, "0.1"},             {1e-5, "1.0E-05"},    {-2.5, "-2.5"},
      {0.0, "0.0"},             {-0.0, "0.0"},        {1e16, "1.0E+16"},
      {123456789012345.6, "123456789012345.6"},     {kNaN, "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(free_real(c.v), c.want);
  }
  // The text reads back to the same double.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-30.0, 30.0);
  for (int i = 0; i < 2000; ++i) {
    const double x = std::pow(10.0, u(gen)) * (i % 2 ? -1 : 1);
    double back = 0;
    ASSERT_EQ(read_real(free_real(x), 0, back), ReadStatus::ok);
    ASSERT_EQ(back, x) << free_real(x);
  }
}

// ---------------------------------------------------------------------------
// fmtdp, fmtdpf, fmtdps
// ---------------------------------------------------------------------------

struct DpCase {
  double x;
  bool sign;
  int w;
  const char* want;
};

TEST(Fmtdp, WorkedExamplesAndEdges) {
  const std::vector<DpCase> cases = {
      // Worked examples (w = 8, no sign column) and edge cases.
      {1.5, false, 8, "1.500000"},
      {123.456, false, 8, "123.4560"},
      {1234567.0, false, 8, "1234567."},
      {12345678.0, false, 8, "1.2346E7"},
      {0.0123456, false, 8, ".0123456"},
      {0.000012345, false, 8, "1.234E-5"},
      {123456.7, false, 4, "1.E5"},
      {-1.0, false, 2, "**"},
      {0.0, false, 6, ".00000"},
      {0.0, true, 6, " .0000"},
      {9.99995, false, 5, "10.00"},  // rounding crosses to E = 1
      {1e300, false, 5, "1E300"},
      {1e300, false, 4, "****"},
      // Sign column.
      {-1.5, false, 8, "-1.50000"},
      {1.5, true, 8, " 1.50000"},
      {-123.456, true, 8, "-123.456"},
      {-0.0, false, 6, ".00000"},
      // Rounded once to the digits shown; carries pick the layout again.
      {1.23456789, false, 8, "1.234568"},
      {0.99999996, false, 8, "1.000000"},
      {0.0999996, false, 8, ".0999996"},
      {0.09999996, false, 8, ".1000000"},
      {9999999.7, false, 8, "1.0000E7"},
      {9.9996e-6, false, 8, "1.000E-5"},
      {9.99e-10, false, 8, "9.99E-10"},
      {9.999e-10, false, 8, "1.000E-9"},  // the shorter exponent gives a column back
      {0.00012, false, 4, "1E-4"},
      {0.0012, false, 4, ".001"},
      {1e-300, false, 8, "1.0E-300"},
      // Wide fields: at most 16 significant digits, blanks after 17 characters.
      {1.0 / 3.0, false, 20, ".3333333333333333   "},
      {12345678901234567890.0, false, 25, "1.234567890123457E19     "},
      {123456789012345678.0, false, 30, "123456789012345700.           "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(fmtdp(c.x, c.sign, c.w), std::string(c.want).substr(0, static_cast<std::size_t>(c.w)));
  }
}

TEST(Fmtdp, RandomValuesReadBackRoundedOnce) {
  // Whatever the layout, the field has its width and reads back as x
  // rounded once at the place of the last digit it shows (halves away from
  // zero; at most 16 significant digits).
  std::mt19937_64 gen(1071);
  std::uniform_real_distribution<double> ex(-310.0, 308.0), mant(1.0, 10.0);
  std::uniform_int_distribution<int> width(2, 26);
  int checked = 0;
  for (int i = 0; i < 50000; ++i) {
    const double x = (i % 2 ? -1.0 : 1.0) * mant(gen) * std::pow(10.0, std::floor(ex(gen) / (i % 3 ? 1.0 : 40.0)));
    const int w = width(gen);
    const bool sign = i % 5 == 0;
    const std::string f = fmtdp(x, sign, w);
    ASSERT_EQ(f.size(), static_cast<std::size_t>(w));
    if (f.find('*') != std::string::npos) {
      ASSERT_EQ(f, std::string(static_cast<std::size_t>(w), '*')) << x;
      continue;
    }
    double back = 0;
    // Subnormal values are written too: read back as a file the system wrote.
    ASSERT_EQ(read_real(f, 0, back, true), ReadStatus::ok) << f;
    // Place of the last digit shown: 10^p.
    const std::size_t epos = f.find('E');
    const std::string shown = f.substr(0, epos);
    int p = 0;
    if (epos == std::string::npos) {
      const std::size_t dot = shown.find('.');
      const int decimals = static_cast<int>(shown.find_last_of("0123456789")) - static_cast<int>(dot);
      int int_digits = 0;
      for (std::size_t k = 0; k < dot; ++k) int_digits += shown[k] >= '0' && shown[k] <= '9';
      p = int_digits > 16 ? int_digits - 16 : -std::max(decimals, 0);
    } else {
      int n = 0;
      for (const char c : shown) n += c >= '0' && c <= '9';
      p = std::atoi(f.c_str() + epos + 1) - (n - 1);
    }
    // x rounded at that place, from the C library's exact conversion.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.20e", x);
    const int ex_x = std::atoi(std::strchr(buf, 'e') + 1);
    const int prec = ex_x - p;
    ASSERT_GE(prec, -1) << f;
    double want = 0;
    if (prec == -1) {
      // Rounds up to the next power of ten.
      std::snprintf(buf, sizeof buf, "1e%d", ex_x + 1);
      want = std::copysign(std::strtod(buf, nullptr), x);
    } else {
      std::snprintf(buf, sizeof buf, "%.*e", prec, x);
      want = std::strtod(buf, nullptr);
      // An exact tie (large values have few fraction bits) goes away from
      // zero, where the C library rounds to even.
      char wide[128];
      std::snprintf(wide, sizeof wide, "%.*e", prec + 41, std::fabs(x));
      const std::string tail(wide + (prec > 0 ? prec + 2 : 1), wide + (prec > 0 ? prec + 2 : 1) + 41);
      if (tail == "5" + std::string(40, '0')) {
        // Digits kept, one unit more in the last one, as a decimal text.
        std::string digits;
        for (const char* c = wide; *c != 'e' && digits.size() < static_cast<std::size_t>(prec) + 1; ++c)
          if (*c != '.') digits.push_back(*c);
        int e10 = ex_x;
        std::size_t k = digits.size();
        while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
        if (k == 0) {
          digits.insert(0, "1");
          ++e10;
        } else {
          ++digits[k - 1];
        }
        const std::string away = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(e10);
        want = std::copysign(std::strtod(away.c_str(), nullptr), x);
      }
    }
    ASSERT_EQ(back, want) << "x=" << x << " w=" << w << " field |" << f << "|";
    ++checked;
  }
  EXPECT_GT(checked, 40000);
}

TEST(Fmtdp, FixedDecimals) {
  struct Case {
    double x;
    int n, w;
    const char* want;
  };
  const std::vector<Case> cases = {
      {2.4, 0, 3, "  2"},
      {123456.7, 0, 4, "1.E5"},    // whole number too wide: fmtdp
      {-2.5, 0, 4, "  -3"},
      {1.23456, 3, 8, "   1.235"},
      {123.456, 2, 5, "123.5"},    // F5.2 overflows: fmtdp
      {0.5, 3, 5, "0.500"},
      {0.5, 3, 4, ".500"},
      {1.0, 5, 3, "1.0"},           // d := min(n, w - 1) = 2 still overflows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(fmtdpf(c.x, c.n, c.w), c.want);
  }
}

TEST(Fmtdp, ShortestForm) {
  struct Case {
    double x;
    int s;
    const char* want;
  };
  const std::vector<Case> cases = {
      {0.0, 16, "0."},
      {1.5, 16, "1.5"},
      {-1.5, 16, "-1.5"},
      {100.0, 3, "100."},      // E = k + 1: the digits and a point
      {1000.0, 3, "1.E3"},
      {12345.678, 16, "12345.678"},
      {2451545.0, 14, "2451545."},
      {0.00123, 16, ".00123"},
      {1.2e-5, 16, "1.2E-5"},
      {1.2e-12, 16, "1.2D-12"},
      {1.2e-123, 16, "1.2E-123"},
      {1.5e20, 16, "1.5E20"},
      {1e200, 16, "1.E200"},
      {1.0 / 3.0, 16, ".3333333333333333"},
      {0.1, 30, ".100000000000000006"},  // at most 18 digits
      {2.5, 1, "3."},
      {9.96, 2, "10."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string buf(40, ' ');
    int pos = 0;
    fmtdps(c.x, c.s, buf, pos);
    EXPECT_EQ(buf.substr(0, static_cast<std::size_t>(pos)), c.want);
  }
}

TEST(Fmtdp, AppendingNeverPassesTheBuffer) {
  std::string buf(10, ' ');
  int pos = 7;
  fmtstr("ABCDE", buf, pos);
  EXPECT_EQ(buf, "       ABC");
  EXPECT_EQ(pos, 10);
  fmtstr("Z", buf, pos);
  fmtint(5, buf, pos);
  EXPECT_EQ(buf, "       ABC");

  buf.assign(10, ' ');
  pos = 8;
  fmtint(-12345, buf, pos);
  EXPECT_EQ(buf, "        -1");
  EXPECT_EQ(pos, 10);

  // fmtdps writes its whole text or marks the missing room with "*".
  buf.assign(10, ' ');
  pos = 8;
  fmtdps(1.5, 16, buf, pos);
  EXPECT_EQ(buf, "        **");
  EXPECT_EQ(pos, 10);
  buf.assign(3, ' ');
  pos = 0;
  fmtdps(1.5, 16, buf, pos);
  EXPECT_EQ(buf, "1.5");
  EXPECT_EQ(pos, 3);

  buf.assign(12, ' ');
  pos = 0;
  fmtstr("N=", buf, pos);
  fmtint(-42, buf, pos);
  fmtstr(" X= ", buf, pos);
  fmtdps(0.25, 16, buf, pos);
  EXPECT_EQ(buf, "N=-42 X= .25");
}

// ---------------------------------------------------------------------------
// fmtrad
// ---------------------------------------------------------------------------

TEST(Fmtrad, HoursAgainstErfa) {
  std::mt19937_64 gen(1107);
  std::uniform_real_distribution<double> u(0.0, 2.0 * kPi);
  for (int i = 0; i < 20000; ++i) {
    const double a = u(gen);
    const int d = i % 5;
    char sign = ' ';
    int f[4];
    eraA2tf(d, a, &sign, f);
    if (f[0] == 24) f[0] = 0;  // a time that rounds to 24h is 00h
    char want[48];
    if (d > 0)
      std::snprintf(want, sizeof want, "%02d:%02d:%02d.%0*d", f[0], f[1], f[2], d, f[3]);
    else
      std::snprintf(want, sizeof want, "%02d:%02d:%02d", f[0], f[1], f[2]);
    ASSERT_EQ(fmtrad(a, "R2", d), want) << "angle " << a << " rad";
  }
}

TEST(Fmtrad, DegreesAgainstErfa) {
  std::mt19937_64 gen(1108);
  std::uniform_real_distribution<double> u(-kPi / 2, kPi / 2);
  for (int i = 0; i < 20000; ++i) {
    const double a = u(gen);
    const int d = i % 5;
    char sign = ' ';
    int f[4];
    eraA2af(d, a, &sign, f);
    char want[48];
    if (d > 0)
      std::snprintf(want, sizeof want, "%c%02d %02d'%02d.%0*d\"", sign, f[0], f[1], f[2], d, f[3]);
    else
      std::snprintf(want, sizeof want, "%c%02d %02d'%02d\"", sign, f[0], f[1], f[2]);
    ASSERT_EQ(fmtrad(a, "D2", d), want) << "angle " << a << " rad";
  }
}

TEST(Fmtrad, Codes) {
  const double deg = kPi / 180.0;
  struct Case {
    double a;
    const char* code;
    int d;
    const char* want;
  };
  const std::vector<Case> cases = {
      {2.0 * kPi - 1e-9, "R2", 2, "00:00:00.00"},  // rounds to 24h
      {-0.5 * kRadPerArcsec, "D2", 1, "-00 00'00.5\""},
      {-0.04 * kRadPerArcsec, "D2", 1, "+00 00'00.0\""},  // sign of the rounded count
      {(59.99996 / 3600.0) * 15.0 * deg, "R2", 4, "00:01:00.0000"},  // 59.99996 s carries
      {kPi / 12.0, "R1", 1, "01:00.0"},
      {(12.0 + 30.25 / 60.0) * kPi / 12.0, "R1", 2, "12:30.25"},
      {-kPi / 12.0, "R1", 0, "23:00"},
      {5.0 * kPi, "R1", 0, "12:00"},  // reduced into one turn
      {359.7 * deg, "R0", 0, "  0"},
      {45.4 * deg, "R0", 0, " 45"},
      {359.999 * deg, "R3", 2, "  0.00"},
      {5.5 * deg, "R3", 2, "  5.50"},
      {-(10.0 + 30.0 / 60.0) * deg, "D1", 0, "-10 30'"},
      {10.25 * deg, "D1", 1, "+10 15.0'"},
      {5.5 * deg, "D0", 2, "+05.50"},
      {-5.5 * deg, "D0", 2, "-05.50"},
      {-0.5 * deg, "D0", 2, "-00.50"},
      {45.25 * deg, "D0", 2, "+45.25"},
      {-45.25 * deg, "D0", 2, "-45.25"},
      {-0.0, "D0", 2, "+00.00"},
      {5.0 * deg, "D0", 0, "+05"},
      {-5.0 * deg, "D0", 0, "-05"},
      {45.0 * deg, "D0", 0, "+45"},
      {kNaN, "R2", 2, "***********"},
      {1e300, "D2", 3, "**************"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.want);
    EXPECT_EQ(fmtrad(c.a, c.code, c.d), c.want);
  }
}

TEST(Fmtrad, BadCodeAborts) {
  const auto r = testsupport::run_in_child([] {
    errmsg_reset();
    units_registry_reset();
    errini();
    (void)fmtrad(1.0, "X1", 2);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, " Bad format string\n *** ABORT ***  Called by: FMTRAD\n");
  EXPECT_EQ(r.err, "\nBad format string\n*** ABORT ***  Called by: FMTRAD\n");
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

TEST(TextHelpers, CaseFirstNonBlankAndAbbreviations) {
  std::string t = "abc-xyz 09 Zz";
  cucase(t);
  EXPECT_EQ(t, "ABC-XYZ 09 ZZ");
  EXPECT_EQ(ifnb("   x "), 4);
  EXPECT_EQ(ifnb("x"), 1);
  EXPECT_EQ(ifnb("    "), 5);
  EXPECT_EQ(ifnb(""), 1);

  const std::vector<std::string> list = {"ABCDEF", "ABXYZ "};
  struct Case {
    const char* name;
    int minlen;
    int want;
  };
  const std::vector<Case> cases = {
      {"AB", 2, 1},       {"ABX", 2, 2},   {"ABXYZ  ", 1, 2}, {"A", 2, 0},
      {"A", 1, 1},        {"", 1, 0},      {"   ", 1, 0},     {"ab", 2, 0},
      {"ABCDEFG", 2, 1},  // compared over the entry's length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ischk(list, c.minlen, c.name), c.want);
  }
  const std::string_view views[] = {"EST", "CON"};
  EXPECT_EQ(ischk(views, 1, "C"), 2);
}

// Text for a message: control characters shown as \xNN (a NUL would cut
// the message, a tab shift it); everything else as it stands.
TEST(TextHelpers, ShownText) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"K20A00A", "K20A00A"},
      {std::string("56\0", 3), "56\\x00"},
      {"5\t6", "5\\x096"},
      {"a\x7f\x1f b", "a\\x7F\\x1F b"},
      {"\xe9t\xe9", "\xe9t\xe9"},  // bytes above 0x7F are not control characters
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(shown_text(c.text), c.want);
  }
}

// ---------------------------------------------------------------------------
// Line builder
// ---------------------------------------------------------------------------

// Appends each item, checking after each, then writes what is left.
void build_lines(int limit, int margin, const std::vector<std::string>& items) {
  linini(6, limit);
  linmrg(margin);
  std::string buf(60, ' ');
  int pos = 0;
  for (const auto& it : items) {
    fmtstr(it, buf, pos);
    linchk(buf, pos);
  }
  linwrt(buf, pos);
  linwrt(buf, pos);  // nothing pending: no line
}

TEST(LineBuilder, WrapsWithMargin) {
  struct Case {
    const char* name;
    int limit, margin;
    std::vector<std::string> items;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"break after the last item that fitted; long rest written at once", 20, 4,
       {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDDDDDDDDDDDDDD", "EE"},
       "AAAAAAAABBBBBBBB\n    CCCCCCCC\n    DDDDDDDDDDDDDDDDDDDD\n    EE\n"},
      {"no break point: the whole text is one line", 10, 0,
       {"XXXXXXXXXXXXXXX", "YY"},
       "XXXXXXXXXXXXXXX\nYY\n"},
      {"short text: one line", 80, 2, {"  A1= ", "1.5"}, "  A1= 1.5\n"},
      {"nothing appended: nothing written", 80, 0, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = testsupport::run_in_child([&] {
      units_registry_reset();
      line_reset();
      build_lines(c.limit, c.margin, c.items);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(LineBuilder, State) {
  line_reset();
  linini(6, 72);
  linmrg(-3);
  EXPECT_EQ(line_state().margin, 0);
  EXPECT_EQ(line_state().limit, 72);
  EXPECT_EQ(line_state().pending, 0);
  line_reset();
}

}  // namespace
