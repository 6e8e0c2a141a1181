// Tests of tarniv's text helpers: free-format lines.
#include <gtest/gtest.h>

#include <string>

#include "textfmt.hpp"

namespace {

using namespace tarniv;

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
