// designation.cpp - designation, catalogue number and name of an object title.
#include "designation.hpp"

#include <algorithm>
#include <array>

#include "errmsg.hpp"

namespace {

struct Prefix {
  std::string_view text;  // upper case, with its blank
  std::string_view type;  // designation positions 1-2, empty: unchanged
  int start;              // where the designation text begins
  int e;                  // where it goes in the designation
};

constexpr std::array<Prefix, 4> kPrefixes{{
    {"COMET ", "C/", 7, 3},
    {"MINOR PLANET ", "", 14, 1},
    {"ASTEROID ", "", 10, 1},
    {"PERIODIC COMET ", "P/", 16, 3},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Blank-padded fixed-length text with 1-based positions.
class Fixed {
 public:
  explicit Fixed(int len) : s_(static_cast<std::size_t>(std::max(len, 0)), ' ') {}
  // Positions from..len := text, blank-padded or cut.
  void set_from(int from, std::string_view text) {
    for (std::size_t i = static_cast<std::size_t>(std::max(from, 1)) - 1, j = 0; i < s_.size(); ++i, ++j)
      s_[i] = j < text.size() ? text[j] : ' ';
  }
  // Positions 1-2 := c and "/".
  void set_type(char c) {
    if (s_.size() > 0) s_[0] = c;
    if (s_.size() > 1) s_[1] = '/';
  }
  char at(int pos) const {
    return pos >= 1 && static_cast<std::size_t>(pos) <= s_.size() ? s_[static_cast<std::size_t>(pos) - 1] : ' ';
  }
  std::string take() { return std::move(s_); }

 private:
  std::string s_;
};

}  // namespace

void parsob(std::string_view title, int desig_len, int name_len,
            std::string& designation, int& number, std::string& name) {
  const int n = static_cast<int>(title.size());
  // Character at a 1-based position; blank beyond the title.
  auto at = [&](int pos) { return pos >= 1 && pos <= n ? title[static_cast<std::size_t>(pos) - 1] : ' '; };
  // title(from : to), empty when to < from.
  auto part = [&](int from, int to) {
    from = std::max(from, 1);
    to = std::min(to, n);
    return to < from ? std::string_view() : title.substr(static_cast<std::size_t>(from) - 1, static_cast<std::size_t>(to - from + 1));
  };

  Fixed desig(desig_len), nm(name_len);
  number = 0;
  int e = 1;
  int start = 1;

  // Type prefix, matched on the upper-cased first 15 characters.
  std::string head(part(1, 15));
  for (char& c : head)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Prefix& p : kPrefixes) {
    if (head.compare(0, p.text.size(), p.text) == 0) {
      if (!p.type.empty()) desig.set_type(p.type[0]);
      start = p.start;
      e = p.e;
      break;
    }
  }

  const int t = lentrm(title);

  // Leading digits: a catalogue number, unless they are the year of a
  // provisional designation ("2004 MN4", "2004 M-...", "2004MN4").
  if (is_digit(at(start))) {
    long long value = 0;
    int g = start;
    for (; g <= n && is_digit(at(g)); ++g)
      value = value > 99999998 ? 999999999 : value * 10 + (at(g) - '0');
    bool year = false;
    if (g - start == 4 && g <= t) {
      if (at(g) != ' ') {
        year = true;
      } else if (is_upper(at(g + 1))) {
        const char c2 = at(g + 2);
        if (c2 == '-' || is_digit(c2)) {
          year = true;
        } else if (is_upper(c2)) {
          const char c3 = at(g + 3);
          // Two letters that end the title are taken as a number and a name.
          year = is_digit(c3) || (c3 == ' ' && g + 3 <= t);
        }
      }
    }
    if (!year) {
      number = static_cast<int>(value);
      if (at(g) == ' ') {
        start = g + 1;
      } else {
        // "1P/Halley": the digits and the letter are the name, the letter
        // the type of the designation.
        int q = 0;
        for (int i = g; i <= n && q == 0; ++i)
          if (at(i) == '/' || at(i) == '(' || at(i) == ')') q = i;
        if (q > 0) {
          nm.set_from(1, part(start, q - 1));
          desig.set_type(at(g));
          start = q + 1;
          e = 3;
        } else {
          start = g;
        }
      }
    }
  }

  // "C/2004 Q2": a type letter and "/" at the start.
  if (at(start + 1) == '/') {
    desig.set_type(at(start));
    start += 2;
    e = 3;
  }

  int p = 0;
  for (int i = start; i <= n && p == 0; ++i)
    if (at(i) == '(' || at(i) == ')') p = i;
  if (p > 0) {
    // The text in parentheses is the name, or the designation when the
    // title begins with it.
    const int inner_end = at(t) == ')' ? t - 1 : t;
    const std::string_view inner = part(p + 1, inner_end);
    nm.set_from(1, inner);
    if (p == start) {
      desig.set_from(1, inner);
    } else {
      if (inner.size() > 1 && inner[1] == '/') {
        desig.set_type(inner[0]);
        e = 3;
      } else if (e == 3) {
        std::string typed{desig.at(1), desig.at(2)};
        typed += inner;
        nm.set_from(1, typed);
      }
      desig.set_from(e, part(start, p - 1));
    }
  } else {
    desig.set_from(e, part(start, n));
    if (is_digit(at(start + 1))) nm.set_from(1, part(start, n));
  }

  designation = desig.take();
  name = nm.take();
}
