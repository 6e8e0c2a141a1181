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

std::string fmt_i(long long v, int w) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%*lld", w, v);
  if (n < 0 || n > w) return std::string(static_cast<std::size_t>(w), '*');
  return buf;
}

std::string fmt_a(std::string_view s, int w) {
  std::string out(s.substr(0, static_cast<std::size_t>(w)));
  out.resize(static_cast<std::size_t>(w), ' ');
  return out;
}

std::string_view rtrim(std::string_view s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

FreeItem::FreeItem(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", x);
  text_ = buf;
}

FreeItem::FreeItem(int v) : text_(std::to_string(v)) {}

FreeItem::FreeItem(long v) : text_(std::to_string(v)) {}

std::string free_line(std::initializer_list<FreeItem> items) {
  std::string line;
  for (const FreeItem& it : items) {
    // A text that ends in a blank already separates it from the next item.
    if (line.empty() || line.back() != ' ') line += ' ';
    line += it.text();
  }
  if (line.empty()) line = " ";
  line += '\n';
  return line;
}

}  // namespace tarniv
