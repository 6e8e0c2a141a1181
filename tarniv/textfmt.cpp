// textfmt.cpp - tarniv's own fixed-column text helpers.
#include "textfmt.hpp"

#include <cmath>
#include <cstdio>

namespace tarniv {

std::string fmt_f(double x, int w, int d) {
  if (!std::isfinite(x)) return std::string(static_cast<std::size_t>(w), '*');
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, "%*.*f", w, d, x);
  if (n < 0 || n > w) return std::string(static_cast<std::size_t>(w), '*');
  return buf;
}

}  // namespace tarniv
