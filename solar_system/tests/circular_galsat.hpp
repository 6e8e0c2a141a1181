// circular_galsat.hpp - test support: a Galilean-satellite coefficient file
// whose satellites move on circular orbits in the ephemeris frame's xy
// plane (every series term of zero amplitude, every orientation angle zero),
// read by gstini as the ephemeris set-up reads it.
#pragma once

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "galsat.hpp"
#include "temp_files.hpp"
#include "textfmt.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace galtest {

// Real mean distances (au) and mean motions (rad/day) of Io, Europa,
// Ganymede and Callisto.
inline constexpr double kRadius[4] = {421800.0 / 149597870.691, 671100.0 / 149597870.691,
                                      1070400.0 / 149597870.691, 1882700.0 / 149597870.691};
inline constexpr double kMotion[4] = {3.551552286, 1.769322711, 0.878207923, 0.376486233};
// Mean longitudes (rad) at the theory epoch.
inline constexpr double kL0[4] = {0.5, 1.7, 2.9, 4.1};

// Jupiter-centred position (au) of satellite j = 0..3 at t days from the
// theory epoch, by the circular motion the file describes.
inline void circular_position(int j, double t, double out[3]) {
  const double lam = std::fmod(kMotion[j] * t + kL0[j], 2 * std::numbers::pi);
  out[0] = kRadius[j] * std::cos(lam);
  out[1] = kRadius[j] * std::sin(lam);
  out[2] = 0;
}

// The coefficient file's lists: integers twelve to a line (I6), reals three
// to a line (E24.16).
inline void put_ints(std::string& t, const std::vector<int>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    t += put_int(6, v[i]);
    if (i % 12 == 11 || i + 1 == v.size()) t += '\n';
  }
}
inline void put_reals(std::string& t, const std::vector<double>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    t += put_exp(24, 16, v[i], 0, 1);
    if (i % 3 == 2 || i + 1 == v.size()) t += '\n';
  }
}

// The file's text: one radius, one longitude and one latitude term of zero
// amplitude per satellite.
inline std::string circular_text(double epoch) {
  std::string t;
  auto ints = [&t](const std::vector<int>& v) { put_ints(t, v); };
  auto reals = [&t](const std::vector<double>& v) { put_reals(t, v); };
  ints({12, 12});
  std::vector<int> l2(24 + 12, 0);
  for (int j = 0; j < 4; ++j)
    for (int s = 0; s < 3; ++s) {
      l2[std::size_t(4 * s + j)] = 3 * j + s + 1;       // first term
      l2[std::size_t(12 + 4 * s + j)] = 3 * j + s + 1;  // last term
    }
  ints(l2);
  std::vector<double> l3(36, 0.0);
  for (int i = 0; i < 12; ++i) l3[std::size_t(12 + i)] = 0.1 * (i + 1);  // frequencies
  reals(l3);
  std::vector<double> c(68, 0.0);
  for (int j = 0; j < 4; ++j) {
    c[std::size_t(j)] = kRadius[j];
    c[std::size_t(42 + j)] = kL0[j];
    c[std::size_t(49 + j)] = kMotion[j];
  }
  c[58] = epoch;
  c[59] = c[63] = c[67] = 1.0;  // R = identity
  reals(c);
  return t;
}

// Writes the file in dir and reads it with gstini (TREF = epoch, B1950 run).
// The keyword store is emptied: it declares only GSTFILE, as the ephemeris
// set-up does.
inline void load_circular(const testsupport::TempDir& dir, double epoch) {
  gst_reset();
  varlist_reset();
  vldef("GSTFILE:c");
  const std::string path = dir.write("gsthry.par", circular_text(epoch));
  testsupport::ScopedEnv env;
  env.set("GSTFILE", path);
  gstini(get_unit(), false, epoch);
}

}  // namespace galtest
