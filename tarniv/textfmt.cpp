// textfmt.cpp - tarniv's own fixed-column text helpers.
#include "textfmt.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarniv {

namespace {

std::string right(std::string s, int w) {
  if (static_cast<int>(s.size()) < w) s.insert(0, static_cast<std::size_t>(w) - s.size(), ' ');
  return s;
}

// Fw.d as it stands into out; false when it needs more than w columns.
bool fixed_text(double x, int w, int d, std::string& out) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, "%*.*f", w, d, x);
  if (n < 0 || n > w) return false;
  out = buf;
  return true;
}

// x in exponent form with p digits after the point and the shortest exponent
// ("1.47E17", "-2E-5").
std::string exp_text(double x, int p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", p, x);
  std::string s = buf;
  const std::size_t at = s.find('E');
  const int e = std::atoi(s.c_str() + at + 1);
  return s.substr(0, at + 1) + std::to_string(e);
}

}  // namespace

std::string fmt_f(double x, int w, int d) {
  const std::size_t width = static_cast<std::size_t>(w);
  if (!std::isfinite(x)) {
    const std::string t = std::isnan(x) ? "NaN" : (x < 0 ? "-Inf" : "Inf");
    return t.size() <= width ? right(t, w) : std::string(width, '*');
  }
  std::string s;
  if (fixed_text(x, w, d, s)) return s;
  char buf[512];
  // Fewer decimals first: each try rounds once from x itself, so a carry that
  // lengthens the text ("99.996" to "100.00") is measured as written.
  for (int dd = d - 1; dd >= 1; --dd) {
    const int n = std::snprintf(buf, sizeof buf, "%.*f", dd, x);
    if (n > 0 && n <= w) return right(buf, w);
  }
  // No decimal left: the whole number with its point ("1234568.").
  const int n = std::snprintf(buf, sizeof buf, "%.0f.", x);
  if (n > 0 && n <= w) return right(buf, w);
  // Exponent form with as many digits as fit, at most 16 significant ones.
  for (int p = 15; p >= 0; --p) {
    const std::string t = exp_text(x, p);
    if (static_cast<int>(t.size()) <= w) return right(t, w);
  }
  return std::string(width, '*');
}

std::string fmt_f_apart(double x, int w, int d) {
  std::string s;
  // Fw.d as it stands while its first column stays blank.
  if (std::isfinite(x) && fixed_text(x, w, d, s) && s[0] == ' ') return s;
  if (w < 2) return fmt_f(x, w, d);
  return " " + fmt_f(x, w - 1, d);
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
