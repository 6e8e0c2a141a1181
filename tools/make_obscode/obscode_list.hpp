// obscode_list.hpp - the reader of make_obscode: the code lines of the
// community's observatory-code list (an HTML page whose <pre> block holds
// one line per code). Header only: make_obscode compiles from its one source.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <string>
#include <vector>

namespace obscode_list {

inline std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

// Decodes the few character entities the list uses.
inline std::string decode_entities(const std::string& s) {
  static const struct { const char* ent; char ch; } kEnt[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == '&') {
      for (const auto& e : kEnt) {
        std::size_t n = std::strlen(e.ent);
        if (s.compare(i, n, e.ent) == 0) {
          out += e.ch;
          i += n;
          done = true;
          break;
        }
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

// A coordinate field: blank, or one number filling it without other text.
inline bool numeric_or_blank(const std::string& line, std::size_t first, std::size_t len) {
  std::string f = first < line.size() ? line.substr(first, len) : std::string();
  std::size_t a = f.find_first_not_of(' ');
  if (a == std::string::npos) return true;
  std::size_t b = f.find_last_not_of(' ');
  std::string t = f.substr(a, b - a + 1);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() && errno == 0 && std::isfinite(v);
}

// read_code_list - the code lines of a list, in its order, HTML entities
// decoded and trailing blanks dropped; the page's markup, blank lines and
// the column titles are passed over.
// Given:     in     the list
//            path   its name, for the messages
// Returned:  lines  the code lines
//            error  on failure, the line and what is wrong with it
//            bool   false for a line that is not a code line, coordinate
//                   fields that are not numbers (or blank), or no code line
inline bool read_code_list(std::istream& in, const std::string& path, std::vector<std::string>& lines,
                           std::string& error) {
  lines.clear();
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = rtrim(line);
    // The page's markup and the column titles are not code lines.
    if (line.empty() || line.rfind("<pre>", 0) == 0 || line.rfind("</pre>", 0) == 0 ||
        line.rfind("Code ", 0) == 0)
      continue;
    line = decode_entities(line);
    if (line.size() < 4 || line[0] == ' ' || line.find('<') != std::string::npos) {
      error = path + " line " + std::to_string(number) + ": not a code line: \"" + line + "\"";
      return false;
    }
    if (!numeric_or_blank(line, 3, 10) || !numeric_or_blank(line, 13, 8) ||
        !numeric_or_blank(line, 21, 9)) {
      error = path + " line " + std::to_string(number) +
              ": columns 4-30 are not longitude and parallax constants: \"" + line + "\"";
      return false;
    }
    lines.push_back(line);
  }
  if (lines.empty()) {
    error = path + ": no code lines";
    return false;
  }
  return true;
}

}  // namespace obscode_list
