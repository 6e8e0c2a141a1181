// varlist_add.cpp - vladd: the keyword-line parser of the VARLIST store.
#include <algorithm>
#include <string>
#include <vector>

#include "textfmt.hpp"
#include "varlist.hpp"
#include "varlist_impl.hpp"

namespace {

using vl::Head;
using vl::Item;
using vl::Tok;
using vl::Token;

// An error found while parsing: its code and the line column (0-based) of
// the failing token.
struct Fault {
  int code = 0;
  std::size_t at = 0;
};

constexpr std::array<std::string_view, 12> kMonthName{
    "JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE", "JULY",
    "AUGUST", "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

// Value of an integer token, saturated well beyond every range tested.
long long int_value(const Token& t) {
  long long x = 0;
  for (char c : t.text) {
    if (vl::is_digit(c)) x = std::min(x * 10 + (c - '0'), 1LL << 40);
  }
  return (!t.text.empty() && t.text[0] == '-') ? -x : x;
}

std::string code_bytes(char lead, int v) {
  const auto c = vlienc(v);
  std::string b(1, lead);
  b += static_cast<char>(c[0]);
  b += static_cast<char>(c[1]);
  return b;
}

// A parsed constant, before it is placed in the store.
struct Constant {
  char kind = 0;       // ',' null, 'n' number, '%' logical, '"' string, '/' time
  std::string bytes;   // item bytes (all kinds but strings)
  std::string text;    // string value
  std::size_t after = 0;  // line position after the constant
  std::string why;     // refused: what is wrong with the text (for the report)
};

// Whether a number token holds a value the readers can return as it was
// typed: a double (finite, not underflowing to zero), and for integer
// keywords an int. The readers take at most 99 characters of a number.
// Returns false with the reason in `why`.
bool number_fits(std::string_view text, char type, std::string& why) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  if (text.size() > 99) {
    why = quoted + " has more than 99 characters";
    return false;
  }
  double v = 0;
  const ReadStatus r = read_real(text, 0, v);
  if (r != ReadStatus::ok) {
    why = quoted + " does not fit a double (" + std::string(read_status_text(r)) + ")";
    return false;
  }
  // xtrint gives -2147483648 to mean "no integer": the range is symmetric.
  if ((type == 'I' || type == 'U') && !(v >= -2147483647.0 && v <= 2147483647.0)) {
    why = quoted + " does not fit an integer (-2147483647 to 2147483647)";
    return false;
  }
  return true;
}

// Time constant: year [-] month [-] day [_hh:mm[[:]ss]] or decimal minutes.
Fault parse_time(std::string_view line, const Token& t, Constant& k) {
  const std::size_t n = line.size();
  auto at = [&](std::size_t i) { return i < n ? line[i] : '\0'; };
  std::string year(vl::raw(line, t));
  if (year.size() == 2) year = "19" + year;
  if (year.size() == 3) year = "0" + year;
  std::size_t p = t.last;
  if (at(p) == '-') ++p;

  // Month: a number 1..12 or 3 to 9 letters beginning a month name.
  const std::size_t m0 = p;
  int month = 0;
  if (vl::is_digit(at(p))) {
    long long v = 0;
    while (vl::is_digit(at(p))) v = std::min(v * 10 + (at(p++) - '0'), 1000LL);
    if (v < 1 || v > 12) return {12, m0};
    month = static_cast<int>(v);
  } else if (vl::is_letter(at(p))) {
    std::string name;
    while (vl::is_name_char(at(p))) name += vl::upper(at(p++));
    const bool letters = std::all_of(name.begin(), name.end(), vl::is_letter);
    if (letters && name.size() >= 3 && name.size() <= 9) {
      for (std::size_t i = 0; i < kMonthName.size(); ++i) {
        if (kMonthName[i].substr(0, name.size()) == name) {
          month = static_cast<int>(i) + 1;
          break;
        }
      }
    }
    if (month == 0) return {12, m0};
  } else {
    return {12, m0};
  }
  if (at(p) == '-') ++p;

  // Day: digits, with a point as its second or third character if any.
  const std::size_t d0 = p;
  if (!vl::is_digit(at(p))) return {12, d0};
  while (vl::is_digit(at(p))) ++p;
  const std::size_t digits = p - d0;
  bool point = false;
  if (at(p) == '.') {
    if (digits > 2) return {12, d0};
    point = true;
    ++p;
    while (vl::is_digit(at(p))) ++p;
  }
  std::string rest;
  if (!point && digits <= 2 && at(p) == '_') {
    // Time of day: the day in two digits, hh:, then mm, mm.mmm or mm[:]ss.
    rest = std::string(line.substr(d0, digits));
    if (rest.size() == 1) rest = "0" + rest;
    ++p;
    const std::size_t h0 = p;
    if (!(vl::is_digit(at(p)) && vl::is_digit(at(p + 1)) && at(p + 2) == ':')) return {12, h0};
    rest += line.substr(p, 2);
    p += 3;
    const std::size_t n0 = p;
    if (!(vl::is_digit(at(p)) && vl::is_digit(at(p + 1)))) return {12, n0};
    if (at(p + 2) == '.') {
      p += 3;
      while (vl::is_digit(at(p))) ++p;
      rest += line.substr(n0, p - n0);
    } else if (vl::is_digit(at(p + 2))) {
      return {12, n0};
    } else {
      rest += line.substr(p, 2);
      p += 2;
      const bool colon = at(p) == ':';
      if (colon || vl::is_digit(at(p))) {
        if (colon) ++p;
        const std::size_t s0 = p;
        if (!(vl::is_digit(at(p)) && vl::is_digit(at(p + 1))) || vl::is_digit(at(p + 2))) {
          return {12, s0};
        }
        p += 2;
        if (at(p) == '.') {
          ++p;
          while (vl::is_digit(at(p))) ++p;
        }
        rest += line.substr(s0, p - s0);
      }
    }
  } else {
    // A day alone, as typed. An integer day longer than five digits could
    // not be told apart from a day with a time of day in the stored item.
    if (!point && digits > 5) return {12, d0};
    rest = std::string(line.substr(d0, p - d0));
  }
  k.kind = '/';
  k.bytes = "/" + year + static_cast<char>(64 + month) + rest + " ";
  k.after = p;
  return {};
}

// Unquoted text of a character keyword: as typed up to a blank, tab, comma or "!".
std::size_t unquoted_end(std::string_view line, std::size_t from) {
  std::size_t p = from;
  while (p < line.size() && !vl::is_blank(line[p]) && line[p] != ',' && line[p] != '!') ++p;
  return p;
}

// Logical word at the token, with a closing point directly after a name
// that did not begin with one (TRUE.).
bool logical_at(std::string_view line, const Token& t, Constant& k) {
  if (t.kind != Tok::name) return false;
  std::string text = t.text;
  std::size_t after = t.last;
  if (text[0] != '.' && t.last < line.size() && line[t.last] == '.') {
    const char l = vl::logical_word(text + ".");
    if (l != 0) {
      k.kind = '%';
      k.bytes = std::string("%") + l;
      k.after = t.last + 1;
      return true;
    }
  }
  const char l = vl::logical_word(text);
  if (l == 0) return false;
  k.kind = '%';
  k.bytes = std::string("%") + l;
  k.after = after;
  return true;
}

// A constant of the keyword's type at the token.
Fault parse_constant(std::string_view line, const Token& t, char c, char type, Constant& k) {
  if (t.unterminated) return {16, t.first};
  if (t.kind == Tok::none) {
    if (c == ',') {
      k.kind = ',';
      k.bytes = ",";
      k.after = t.first + 1;
      return {};
    }
    if (type == 'C') {
      k.kind = '"';
      k.after = unquoted_end(line, t.first);
      k.text = std::string(line.substr(t.first, k.after - t.first));
      return {};
    }
    return {16, t.first};
  }
  const bool number = t.kind == Tok::real || t.kind == Tok::sint || t.kind == Tok::uint;
  // A number is stored as typed; one that its reader could not return
  // whole is refused here rather than read as a default later.
  auto as_number = [&]() -> Fault {
    if (!number_fits(vl::raw(line, t), type, k.why)) return {12, t.first};
    k.kind = 'n';
    k.bytes = std::string(vl::raw(line, t)) + " ";
    k.after = t.last;
    return {};
  };
  auto as_string = [&](std::string text) {
    k.kind = '"';
    k.text = std::move(text);
    k.after = t.last;
  };
  switch (type) {
    case 'C':
      if (t.kind == Tok::quoted) {
        as_string(t.text);
      } else if (t.skipped || c == ',' || c == '!') {
        as_string(std::string(vl::raw(line, t)));
      } else {
        k.kind = '"';
        k.after = unquoted_end(line, t.first);
        k.text = std::string(line.substr(t.first, k.after - t.first));
      }
      return {};
    case 'F':
      if (!number) return {12, t.first};
      return as_number();
    case 'I':
      if (t.kind != Tok::sint && t.kind != Tok::uint) return {12, t.first};
      return as_number();
    case 'U':
      if (t.kind != Tok::uint) return {12, t.first};
      return as_number();
    case 'L':
      if (!logical_at(line, t, k)) return {12, t.first};
      return {};
    case 'T':
      if (t.kind == Tok::uint && t.text.size() >= 2 && t.text.size() <= 4) return parse_time(line, t, k);
      if (t.kind == Tok::real || t.kind == Tok::sint || (t.kind == Tok::uint && t.text.size() > 4)) {
        return as_number();
      }
      return {12, t.first};
    default:
      // Typeless: numbers, logical words, quoted strings, other names as typed.
      if (number) {
        return as_number();
      } else if (t.kind == Tok::quoted) {
        as_string(t.text);
      } else if (!logical_at(line, t, k)) {
        as_string(std::string(vl::raw(line, t)));
      }
      return {};
  }
}

// Subscripts after "(": the element offset, and the position after ")".
Fault parse_subscripts(std::string_view line, std::size_t p, const Head& h, bool assigning,
                       long long& offset, std::size_t& after) {
  int n = 0;
  long long mult = 1;
  offset = 0;
  for (;;) {
    const Token d = vl::gettkn(line, p);
    if (d.kind != Tok::uint && d.kind != Tok::sint) return {3, d.first};
    ++n;
    if (assigning) {
      if (h.ndim == 0) return {7, d.first};
      if (n > h.ndim) return {8, d.first};
      const std::size_t i = static_cast<std::size_t>(n - 1);
      const long long k = int_value(d) - h.lo[i];
      if (k < 0 || k >= h.ext[i]) return {9, d.first};
      offset = vl::sat_add(offset, vl::sat_mul(k, mult));
      mult = vl::sat_mul(mult, h.ext[i]);
      if (offset > 32767) return {10, d.first};
    }
    const char c = vl::follow(line, d);
    if (c == ',') {
      p = d.next + 1;
      continue;
    }
    if (c != ')') return {3, d.next};
    if (assigning && n < h.ndim) return {17, d.next};
    after = d.next + 1;
    return {};
  }
}

// Whether an entry holds a value: an offset or a repeat count alone, left by
// a line that failed on the value after it, does not count, so that a later
// assignment still sets the keyword.
bool holds_value(const Head& h) {
  Item it;
  for (int r = h.items; vl::next_item(r, it); r = it.end) {
    if (it.kind != '!' && it.kind != '*' && it.kind != '?') return true;
  }
  return false;
}

// Moves the entry at p to the end of the entry area, keeping the values
// that an assignment under `override` leaves (none for a plain assignment,
// every list but the one starting at `offset` for a subscripted one).
// Returns the new write position, or 0 when the area would reach the
// string area (a kept list can cost the blank that separated it).
int move_to_end(int p, bool subscripted, long long offset) {
  auto& s = vl::st();
  auto bytes = [&](int a, int b) {
    return std::string(reinterpret_cast<const char*>(&s.store[a]), static_cast<std::size_t>(b - a));
  };
  const Head h = vl::decode_head(p);
  std::string moved = bytes(p, h.items);
  if (s.override_values && subscripted) {
    long long list = 0;
    Item it;
    for (int r = h.items; vl::next_item(r, it); r = it.end) {
      if (it.kind == '!') list = it.value;
      if (list != offset) moved += bytes(it.pos, it.end);
    }
  }
  std::string area;
  for (int q = 2; q <= s.entry_end; q = vl::next_entry(q)) {
    if (q == p) continue;
    area += bytes(q, vl::content_end(q));
    if (area.back() != ' ') area += ' ';
  }
  area += moved;
  if (!vl::room(2, static_cast<int>(area.size()))) return 0;
  vl::put(2, area);
  s.entry_end = 1 + static_cast<int>(area.size());
  s.last_entry = s.entry_end - static_cast<int>(moved.size()) + 1;
  return s.entry_end + 1;
}

}  // namespace

int vladd(std::string_view line, int offset) {
  auto& s = vl::st();
  std::size_t pos = 0;
  int status = 0;

  // The current keyword's dimensions and type; an undeclared keyword that is
  // being skipped counts as a typeless scalar.
  Head h;
  if (!s.current.empty()) {
    const int p = vl::find_entry(s.current);
    if (p != 0) h = vl::decode_head(p);
  }

  for (;;) {
    int w = s.entry_end + 1;
    const int floor0 = s.string_floor;
    const Token t = vl::gettkn(line, pos);
    const char c = vl::follow(line, t);

    auto fail = [&](Fault f, std::string_view detail = {}) {
      s.string_floor = floor0;
      vl::vlierr("VLADD", line, offset, static_cast<int>(f.at) + 1, f.code, detail);
      s.store[s.entry_end + 1] = ' ';
      s.current.clear();
      s.pending = -1;
      s.element = 0;
      s.assigning = false;
      return f.code;
    };
    auto commit = [&](int at) {
      s.store[at] = ' ';
      s.entry_end = at - 1;
    };

    if (t.kind == Tok::none && c == '!' && !t.unterminated) return status;

    if (t.kind == Tok::name && (c == '=' || c == '(')) {
      // Keyword reference.
      const int p = vl::find_entry(t.text);
      Head nh;
      bool assign = false;
      bool fresh = false;
      if (p == 0) {
        if (s.declared) {
          if (!s.skip_undeclared) return fail({6, t.first});
          status = 6;  // dropped: its values are parsed and not stored
        } else {
          // Nothing declared: the name becomes a typeless scalar. A name that
          // does not begin with a letter or "_" is refused: the store could
          // not tell it from the values of the entry before it.
          if (static_cast<unsigned char>(t.text[0]) < 'A') return fail({2, t.first});
          fresh = true;
          assign = true;
        }
      } else {
        nh = vl::decode_head(p);
        assign = s.override_values || !holds_value(nh);
      }
      long long elem = 0;
      std::size_t q = t.next;
      if (c == '(') {
        const Fault f = parse_subscripts(line, t.next + 1, nh, assign, elem, q);
        if (f.code != 0) return fail(f);
      }
      while (q < line.size() && vl::is_blank(line[q])) ++q;
      if (q >= line.size() || line[q] != '=') return fail({11, q});

      if (fresh) {
        if (s.store[w - 1] != ' ') ++w;  // a blank must precede the name
        const std::string b = t.text + "=";
        if (!vl::room(w, static_cast<int>(b.size()))) return fail({1, t.first});
        vl::put(w, b);
        s.last_entry = w;
        w += static_cast<int>(b.size());
      } else if (p != 0 && assign) {
        w = move_to_end(p, c == '(', elem);
        if (w == 0) return fail({1, t.first});
      }
      if (assign && c == '(') {
        if (!vl::room(w, 3)) return fail({1, t.first});
        vl::put(w, code_bytes('!', static_cast<int>(elem)));
        w += 3;
      }
      commit(w);
      s.current = t.text;
      s.pending = 1;
      s.element = elem;
      s.assigning = assign;
      h = nh;
      pos = q + 1;
      continue;
    }

    // A value or a repeat count.
    if (s.pending < 0) return fail({14, t.first});
    if (c == '*') {
      if (t.kind != Tok::uint) return fail({13, t.first});
      if (s.assigning) {
        const long long n = int_value(t);
        if (n < 1 || n > 32767) return fail({13, t.first});
        if (!vl::room(w, 3)) return fail({1, t.first});
        vl::put(w, code_bytes('*', static_cast<int>(n)));
        w += 3;
        s.pending = vl::sat_mul(s.pending, n);
      }
      pos = t.next + 1;
      commit(w);
      continue;
    }

    Constant k;
    const Fault f = parse_constant(line, t, c, h.type, k);
    if (f.code != 0) {
      // Name the keyword with the reason, as the marker line alone does not
      // echo the line when the caller gives a column offset.
      const std::string name = s.current.empty() ? std::string() : s.current + ": ";
      return fail(f, k.why.empty() ? std::string() : name + k.why);
    }
    if (s.assigning) {
      std::string item = k.bytes;
      if (k.kind == '"') {
        // The text goes to the string area, from its floor downward.
        const int len = static_cast<int>(k.text.size());
        if (len == 0) {
          item = code_bytes('"', 0);
        } else {
          const int start = s.string_floor - len + 1;
          item = code_bytes('"', len) + code_bytes('"', start).substr(1);
          if (start - 1 <= w + static_cast<int>(item.size())) return fail({1, t.first});
          vl::put(start, k.text);
          s.string_floor = start - 1;
        }
      }
      if (!vl::room(w, static_cast<int>(item.size()))) return fail({1, t.first});
      vl::put(w, item);
      w += static_cast<int>(item.size());
      s.element = std::min(vl::sat_add(s.element, s.pending), 32767LL);
      if (s.element > h.count) return fail({15, t.first});
    }
    s.pending = 1;
    pos = k.after;
    if (k.kind != ',') {
      while (pos < line.size() && vl::is_blank(line[pos])) ++pos;
      if (pos < line.size() && line[pos] == ',') ++pos;
    }
    commit(w);
  }
}
