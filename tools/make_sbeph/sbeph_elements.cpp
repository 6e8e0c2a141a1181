// sbeph_elements.cpp - the elements file of make_sbeph.
#include "sbeph_elements.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "conic.hpp"
#include "constants.hpp"
#include "ephemeris.hpp"

namespace sbeph {

std::vector<Body> read_elements(const std::string& file) {
  std::ifstream in(file);
  if (!in) fail("cannot read " + file);
  std::vector<Body> bodies;
  std::map<int, int> line_of;  // asteroid number -> its line
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    Body b;
    double e, q, incl, node, peri, m;
    // A line without a word is blank; any other begins with the asteroid
    // number: digits only, 1 to 2147483647 (a line with another first word
    // is refused, not skipped).
    std::string number;
    if (!(ls >> number)) continue;
    const char* digits_end = number.data() + number.size();
    const auto [end, ec] = std::from_chars(number.data(), digits_end, b.number);
    if (number[0] < '0' || number[0] > '9' || ec != std::errc() || end != digits_end || b.number < 1)
      fail(file + " line " + std::to_string(lineno) + ": asteroid number '" + number +
           "' is not a whole number from 1 to 2147483647");
    if (!(ls >> b.name >> b.epoch >> e >> q >> incl >> node >> peri >> m >> b.radius)) {
      fail(file + " line " + std::to_string(lineno) + ": expected number name epoch e q i node peri M radius");
    }
    const std::string where = file + " line " + std::to_string(lineno) + ": ";
    if (!std::isfinite(b.epoch) || !std::isfinite(incl) || !std::isfinite(node) || !std::isfinite(peri) ||
        !std::isfinite(m) || !std::isfinite(b.radius))
      fail(where + "epoch, angles and radius must be finite numbers");
    if (!(e >= 0 && e < 1)) {
      char text[96];
      std::snprintf(text, sizeof text, "not an ellipse: e %g is not in [0, 1)", e);
      fail(where + text);
    }
    // Time of perihelion from the mean anomaly: n = k / a^1.5. Without a
    // positive a (q not beyond the Sun, refused below) TP stays 0.
    const double a = q / (1.0 - e);
    double tp = 0;
    if (a > 0 && std::isfinite(a)) {
      const double n = kGaussK / (a * std::sqrt(a));
      tp = -std::remainder(m * kDegToRad, kTwoPi) / n;
    }
    b.elements[0] = e;
    b.elements[1] = q;
    b.elements[2] = tp;
    b.elements[3] = node;
    b.elements[4] = peri;
    b.elements[5] = incl;
    std::string why;
    if (orbit_elements_check(b.elements, b.epoch, why) != kOrbitOk) fail(where + why);
    if (b.radius < 0) {
      char text[96];
      std::snprintf(text, sizeof text, "radius %g km is negative", b.radius);
      fail(where + text);
    }
    b.where = where.substr(0, where.size() - 2);
    if (b.name.size() > static_cast<std::size_t>(kSbNameLength)) fail("name too long: " + b.name);
    // One orbit per asteroid: a number given again (even with the same
    // elements) would put the body in the file twice, and its mass among
    // the perturbers twice.
    if (const auto [at, added] = line_of.emplace(b.number, lineno); !added)
      fail(where + "asteroid " + std::to_string(b.number) + " (" + b.name + ") is given already on line " +
           std::to_string(at->second));
    bodies.push_back(b);
  }
  if (bodies.empty()) fail(file + " holds no asteroid");
  if (bodies.size() > static_cast<std::size_t>(kSbMaxBodies)) fail("more than 128 asteroids");
  return bodies;
}

}  // namespace sbeph
