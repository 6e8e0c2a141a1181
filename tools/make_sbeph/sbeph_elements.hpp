// sbeph_elements.hpp - the reader of make_sbeph: the osculating elements
// of the asteroids, one a line (see main.cpp for the layout).
//
// Every failure ends the run through fail: "make_sbeph: " and the text on
// standard error, exit status 1.
#pragma once

#include <string>
#include <vector>

namespace sbeph {

// fail - write "make_sbeph: " and the text on standard error and exit with 1.
[[noreturn]] void fail(const std::string& text);

struct Body {
  int number = 0;
  std::string name;
  double epoch = 0;          // JED of the elements
  double elements[6] = {};   // e, q, TP (relative to the epoch), node, peri, incl
  double gm = 0;             // km^3/s^2
  double radius = 0;         // km
  std::string where;         // file and line of the elements, for messages
};

// read_elements - the asteroids of an elements file, in its order: each
// non-blank line begins with an asteroid number of digits only, 1 to
// 2147483647; e in
// [0, 1), elements that orbit_elements_check accepts (q beyond the Sun's
// radius, the inclination in [0, 180] degrees), the radius not negative,
// every number finite; at most 128 bodies, names of at most kSbNameLength
// characters, each number once.
std::vector<Body> read_elements(const std::string& file);

}  // namespace sbeph
