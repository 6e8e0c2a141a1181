// Tests of tarniv's text helpers: numbers in fixed fields, free-format lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "textfmt.hpp"

namespace {

using namespace tarniv;

// A value that fills or overflows its field drops decimals before taking exponent form. For
// example, 388440.580 in F7.3 after a number gets one blank and then six columns. In those six,
// 388440.58, 388440.6 and 388441. are all too wide, so exponent form with two decimals, 3.88E5, is
// the first that fits. Likewise, 99.996 in F6.2 prints as 100.00, which fills the field, so it
// becomes a blank followed by 100.0.
TEST(TarnivTextfmt, NumbersKeepTheirValueAndNeverRunTogether) {
  // Each case joins its fields to a text before them as the orbit lines do: a
  // number after a text ("COM ") is fmt_f, one after a number ("X" stands for
  // its last digit) fmt_f_apart. Whole orbit lines are in orb_buffer_test.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Each case carries the formatted text and the expected one, so a failure shows both along with
  // its name.
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"fits: Fw.d as it stands", "COM " + fmt_f(2.1, 15, 9) + fmt_f_apart(0.15, 15, 9),
       "COM     2.100000000    0.150000000"},
      {"fits with its first column blank", "X" + fmt_f_apart(150.0, 12, 7), "X 150.0000000"},
      {"negative that fits", "X" + fmt_f_apart(-2.5, 6, 2), "X -2.50"},
      {"fills its field: after a blank, fewer decimals", "X" + fmt_f_apart(4010.84232851, 12, 7), "X 4010.842329"},
      {"negative that fills its field", "X" + fmt_f_apart(-25.27, 6, 2), "X -25.3"},
      {"sigma of TP of 23586.7836957392 in 16 columns", "X" + fmt_f_apart(23586.7836957392, 16, 10),
       "X 23586.783695739"},
      {"too wide after a number", "X" + fmt_f_apart(339639.423, 10, 3), "X 339639.42"},
      {"too wide after a text", "COM " + fmt_f(339639.423, 9, 3), "COM 339639.42"},
      {"too wide for any decimal: the whole number and its point", "COM " + fmt_f(1234567.8, 8, 1),
       "COM 1234568."},
      {"rounding carries into a new digit", "X" + fmt_f_apart(99.996, 6, 2), "X 100.0"},
      {"huge after a text: exponent form", "COM " + fmt_f(1.471674715e17, 15, 9), "COM 1.4716747150E17"},
      {"huge after a number: exponent form", "X" + fmt_f_apart(1.471674715e17, 15, 9), "X 1.471674715E17"},
      {"huge negative", "X" + fmt_f_apart(-1.5e20, 9, 1), "X -1.50E20"},
      {"tiny: Fw.d as it stands", "X" + fmt_f_apart(-2.5e-12, 9, 1), "X     -0.0"},
      {"RMS of 388440.580 in F7.3", "X" + fmt_f_apart(388440.580487395, 7, 3), "X 3.88E5"},
      {"H of -159.13 in F6.2", "X" + fmt_f_apart(-159.13, 6, 2), "X -159."},
      {"not a number", "X" + fmt_f(nan, 7, 2) + fmt_f_apart(nan, 6, 2), "X    NaN   NaN"},
      {"infinite", "X" + fmt_f_apart(-inf, 7, 2) + fmt_f_apart(inf, 5, 2), "X   -Inf  Inf"},
      {"no room even for the exponent form", "X" + fmt_f(1e300, 3, 1), "X***"},
  };
  // SCOPED_TRACE tags any failure with the case name, and every case runs even after one fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// Five columns is the narrowest width tried because 1E300 needs exactly five. fmt_f_apart gives
// the same value only four columns, so it comes out as a blank and four stars, still five wide.
TEST(TarnivTextfmt, FixedFieldsKeepTheirWidth) {
  // Whatever the value, the field has the width it was given.
  for (double x : {0.0, -0.001, 1.0, 99.995, 1e5, -1e5, 3.5e10, -7e-30, 1e300, -1e300}) {
    for (int w : {5, 6, 7, 12, 15, 18}) {
      SCOPED_TRACE(std::to_string(x) + " in " + std::to_string(w));
      EXPECT_EQ(fmt_f(x, w, 2).size(), static_cast<std::size_t>(w));
      const std::string a = fmt_f_apart(x, w, 2);
      EXPECT_EQ(a.size(), static_cast<std::size_t>(w));
      EXPECT_EQ(a[0], ' ') << "apart from the field before";
    }
  }
}

// Only a trailing blank on the text before an item suppresses the separator, not a leading blank
// on the item itself: "F" followed by " [" gives two blanks. An empty list still yields one blank
// and a newline.
TEST(TarnivTextfmt, FreeLineSeparatesItemsByOneBlank) {
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"text ending in a blank, then a text", free_line({"Unrecognized flag ", "-oformat"}),
       " Unrecognized flag -oformat\n"},
      {"text ending in a blank, then a number", free_line({"SELECT_ORBIT: NSOL = ", 2}), " SELECT_ORBIT: NSOL = 2\n"},
      {"texts without blanks", free_line({"Diffs:", "e"}), " Diffs: e\n"},
      {"numbers and logicals", free_line({1, 0.5, true, false}), " 1 0.5 T F\n"},
      {"text beginning with a blank keeps it", free_line({"F", " [", "txt", "]"}), " F  [ txt ]\n"},
      {"nothing", free_line({}), " \n"},
  };
  // Reals go through %.15G, so 0.5 prints as 0.5 with no trailing zeros.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
