// designation.hpp - designation, catalogue number and name of an object title.
#pragma once

#include <string>
#include <string_view>

// parsob - split the title of the object being fitted.
// Given:     title        string_view  e.g. "Minor Planet (2004 MN4)", blank
//            desig_len    int          length a of the designation text
//            name_len     int          length b of the name text
// Returned:  designation  std::string  a characters, "C/" or "P/" first for
//                                      a comet ("C/2004 Q2", "P/Halley")
//            number       int          catalogue number, 0 when none
//            name         std::string  b characters, blank when none
// Notes:     1) Prefixes "Comet ", "Minor Planet ", "Asteroid " and
//               "Periodic Comet " are matched without regard to case; the
//               rest of the title keeps its case.
//            2) Four digits that look like the year of a provisional
//               designation ("2004 MN4", "2004MN4") are no catalogue number.
//            3) A comet is told by the "/" in position 2 of the designation.
void parsob(std::string_view title, int desig_len, int name_len,
            std::string& designation, int& number, std::string& name);
