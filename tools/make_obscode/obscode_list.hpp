// obscode_list.hpp - the reader of make_obscode: the code lines of the
// community's observatory-code list (an HTML page whose <pre> block holds
// one line per code). Header only, as is the line's parse it shares with the
// table's reader (orbit_fit/obscode_line.hpp, reached from here by its
// relative path): make_obscode compiles from its one source.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <string>
#include <vector>

#include "../../orbit_fit/obscode_line.hpp"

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

// The text of a coordinate field without its surrounding blanks.
inline std::string field_text(std::string_view f) {
  const std::size_t a = f.find_first_not_of(' ');
  if (a == std::string_view::npos) return std::string();
  return std::string(f.substr(a, f.find_last_not_of(' ') - a + 1));
}

// Characters of a line that the table's reader (obscode_ini) keeps: text
// after them would be refused there.
constexpr std::size_t kMaxLineLength = obscode_line::kMaxLength;

// Largest distance from the Earth's centre a code may give, equatorial
// radii: about 64 km above the equator. The list's highest site lies at
// 1.0013; the geocentre (0, 0) stands for codes placed at the centre.
constexpr double kMaxParallaxRadius = 1.01;

// read_code_list - the code lines of a list, in its order, HTML entities
// decoded and trailing blanks dropped; the page's markup, blank lines and
// the column titles are passed over.
// Given:     in       the list
//            path     its name, for the messages
//            on_line  called with path and the number of each line before
//                     it is read (nullptr: none), so that a caller can name
//                     the line when memory runs out
// Returned:  lines  the code lines
//            error  on failure, the line and what is wrong with it
//            bool   false for a line that is not a code line, a code line
//                   longer than kMaxLineLength (entities decoded), coordinate
//                   fields that are not numbers (or blank) as the table's
//                   reader reads them (obscode_line::parse_code_line), a
//                   control byte other than the tab (in any column), a longitude
//                   outside [0, 360) degrees, parallax constants that give
//                   no place on or near the Earth, no code line, or code
//                   lines without the "</pre>" that closes the block
// Notes:     The block's closing "</pre>" is the list's end: a list cut short
//            (its last name cut, codes missing) lacks it.
inline bool read_code_list(std::istream& in, const std::string& path, std::vector<std::string>& lines,
                           std::string& error, void (*on_line)(const std::string&, int) = nullptr) {
  lines.clear();
  std::string line;
  int number = 0;
  bool closed = false;  // a "</pre>" follows the last code line
  for (;;) {
    if (on_line != nullptr) on_line(path, number + 1);
    if (!std::getline(in, line)) break;
    ++number;
    line = rtrim(line);
    if (line.rfind("</pre>", 0) == 0) closed = true;
    // The page's markup and the column titles are not code lines.
    if (line.empty() || line.rfind("<pre>", 0) == 0 || line.rfind("</pre>", 0) == 0 ||
        line.rfind("Code ", 0) == 0)
      continue;
    line = decode_entities(line);
    const std::string where = path + " line " + std::to_string(number) + ": ";
    // Looked for before anything shows the line: a NUL would cut the message.
    if (const std::size_t at = obscode_line::find_control(line); at != std::string::npos) {
      error = where + "control byte " + obscode_line::control_text(static_cast<unsigned char>(line[at])) +
              " in column " + std::to_string(at + 1) + ", which no code line holds";
      return false;
    }
    if (line.size() < 4 || line[0] == ' ' || line.find('<') != std::string::npos) {
      error = path + " line " + std::to_string(number) + ": not a code line: \"" + line + "\"";
      return false;
    }
    if (line.size() > kMaxLineLength) {
      error = where + "the code line has " + std::to_string(line.size()) + " characters, more than the " +
              std::to_string(kMaxLineLength) + " of a line of the table: \"" + line.substr(0, 40) + "...\"";
      return false;
    }
    // The line as the table's reader reads it.
    obscode_line::CodeLine cl;
    if (obscode_line::parse_code_line(line, cl) != obscode_line::LineStatus::ok) {
      error = where + "columns 4-30 are not longitude and parallax constants: \"" + line + "\"";
      return false;
    }
    const double lon = cl.value[0], rho_cos = cl.value[1], rho_sin = cl.value[2];
    if (!(lon >= 0 && lon < 360)) {
      error = where + "longitude " + field_text(cl.text[0]) + " degrees east is not in [0, 360): \"" + line + "\"";
      return false;
    }
    if (!(rho_cos >= 0)) {
      error = where + "rho cos phi' " + field_text(cl.text[1]) + " is negative: \"" + line + "\"";
      return false;
    }
    const double rho = std::hypot(rho_cos, rho_sin);
    if (!(rho <= kMaxParallaxRadius)) {
      char text[96];
      std::snprintf(text, sizeof text, " put the site %.4g Earth radii from the centre, beyond %g: \"",
                    rho, kMaxParallaxRadius);
      error = where + "parallax constants " + field_text(cl.text[1]) + " " + field_text(cl.text[2]) + text +
              line + "\"";
      return false;
    }
    lines.push_back(line);
    closed = false;
  }
  if (lines.empty()) {
    error = path + ": no code lines";
    return false;
  }
  if (!closed) {
    error = path + " line " + std::to_string(number) + ": the list ends without the \"</pre>\" that closes it" +
            " (cut short?), after " + std::to_string(lines.size()) + " codes, the last \"" + lines.back() + "\"";
    return false;
  }
  return true;
}

}  // namespace obscode_list
