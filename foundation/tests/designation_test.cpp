// Designation, catalogue number and name of object titles.
#include "designation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

TEST(Parsob, Titles) {
  struct Case {
    const char* title;
    const char* designation;
    int number;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"Minor Planet (2004 MN4)", "2004 MN4", 0, "2004 MN4"},
      {"MINOR PLANET (2004 MN4)", "2004 MN4", 0, "2004 MN4"},
      {"minor planet (2004 MN4)", "2004 MN4", 0, "2004 MN4"},
      {"C/2004 Q2", "C/2004 Q2", 0, "2004 Q2"},
      {"1P/Halley", "P/Halley", 1, "1P"},
      {"29P/Schwassmann-Wachmann", "P/Schwassmann-Wachm", 29, "29P"},
      {"433 Eros", "Eros", 433, ""},
      {"Asteroid 433 Eros", "Eros", 433, ""},
      {"99942 Apophis", "Apophis", 99942, ""},
      {"Comet Hale-Bopp (C/1995 O1)", "C/Hale-Bopp", 0, "C/1995 O1"},
      {"Comet Halley", "C/Halley", 0, ""},
      {"Periodic Comet Halley", "P/Halley", 0, ""},
      {"C/2004 Q2 (Machholz)", "C/2004 Q2", 0, "C/Machholz"},
      {"", "", 0, ""},
      // Four digits as the year of a provisional designation.
      {"2004 MN4", "2004 MN4", 0, "2004 MN4"},
      {"2004 M-12", "2004 M-12", 0, "2004 M-12"},
      {"2004MN4", "2004MN4", 0, "2004MN4"},
      {"1999 AB more", "1999 AB more", 0, "1999 AB more"},
      // ... and as a catalogue number.
      {"2004", "", 2004, ""},
      {"1999 AB", "AB", 1999, ""},       // two letters that end the title
      {"2004 Mars", "Mars", 2004, ""},   // a name, not a provisional designation
      {"12345678901 X", "X", 999999999, ""},
  };
  for (const auto& c : cases) {
    // Titles come blank-padded to their declared length; a bare text must
    // give the same result.
    for (const bool padded : {true, false}) {
      SCOPED_TRACE(std::string(c.title) + (padded ? " (padded)" : ""));
      const std::string title = padded ? pad(c.title, 64) : std::string(c.title);
      std::string desig = "x", name = "x";
      int number = -1;
      parsob(title, 19, 20, desig, number, name);
      EXPECT_EQ(desig, pad(c.designation, 19));
      EXPECT_EQ(number, c.number);
      EXPECT_EQ(name, pad(c.name, 20));
    }
  }
}

TEST(Parsob, ShortOutputsAreCut) {
  std::string desig, name;
  int number = 0;
  parsob("Comet Hale-Bopp (C/1995 O1)", 2, 1, desig, number, name);
  EXPECT_EQ(desig, "C/");
  EXPECT_EQ(name, "C");
  parsob("Minor Planet (2004 MN4)", 0, 0, desig, number, name);
  EXPECT_EQ(desig, "");
  EXPECT_EQ(name, "");
}

}  // namespace
