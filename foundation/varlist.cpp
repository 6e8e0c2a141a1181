// varlist.cpp - the VARLIST store: state, integer codes, tokens, entry
// decoding, the input-error report and the declarations (vldef).
#include "varlist.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "errmsg.hpp"
#include "units.hpp"
#include "varlist_impl.hpp"

namespace {

// Error texts by code; the store writes them trimmed.
constexpr std::array<std::string_view, 20> kText{
    "",
    "Varlist save area full",
    "Invalid variable name",
    "Invalid subscript",
    "Invalid type specifier",
    "Var already declared",
    "Unrecognized variable",
    "Var not an array",
    "Too many subscripts",
    "Subscript out of range",
    "Offset too large",
    "Missing equal sign",
    "Invalid constant",
    "Invalid repeat count",
    "Missing variable name",
    "Too many constants",
    "Unrecognized character",
    "Too few subscripts",
    "Var not declared",
    "Var has wrong type"};

// Sets position 1 to a blank and leaves the entry area empty (entry_end 1), so the first entry is
// written at position 2 and its name is preceded by the blank that find_entry requires. vlclr sets
// the same bytes.
VarlistState start_state() {
  VarlistState s;
  s.store[1] = ' ';
  s.store[2] = 'X';
  return s;
}

// The single process-wide store. The other files reach it through vl::st, and readers outside
// reach it only through varlist_state.
VarlistState s = start_state();

constexpr std::array<std::string_view, 12> kMonth{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Drops trailing blanks only. An all-blank or empty text gives an empty view.
std::string_view trimmed(std::string_view t) {
  const std::size_t n = t.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view() : t.substr(0, n + 1);
}

// Copies into a std::string because a string_view need not be NUL-terminated. strtod gives 0 when
// no number starts the text.
double decimal(std::string_view t) {
  std::string buf(t);
  return std::strtod(buf.c_str(), nullptr);
}

// Value of a dimension token: an optionally signed integer, saturated far
// beyond the code range so that range tests stay exact.
bool small_int(const vl::Token& t, int& v) {
  // Only integer tokens qualify. Digits saturate at 2^40 and the sign is applied afterwards, so
  // "-5" gives -5. The final range is exactly what vlienc can encode.
  if (t.kind != vl::Tok::uint && t.kind != vl::Tok::sint) return false;
  long long x = 0;
  for (char c : t.text) {
    if (vl::is_digit(c)) x = std::min(x * 10 + (c - '0'), 1LL << 40);
  }
  if (!t.text.empty() && t.text[0] == '-') x = -x;
  if (x < -16428 || x > 32767) return false;
  v = static_cast<int>(x);
  return true;
}

}  // namespace

namespace vl {

VarlistState& st() { return s; }

// An overflow or a result above kCountCap gives kCountCap. Negative results pass through
// unchanged.
long long sat_mul(long long a, long long b) {
  long long r = 0;
  if (__builtin_mul_overflow(a, b, &r) || r > kCountCap) return kCountCap;
  return r;
}

long long sat_add(long long a, long long b) {
  long long r = 0;
  if (__builtin_add_overflow(a, b, &r) || r > kCountCap) return kCountCap;
  return r;
}

// Returns first (the token start after blanks), last (one past its text) and next (after the
// following blanks). On "AB = 3" this gives the name "AB", last 2, next 3 and skipped true. Kind
// none means end of line or a character that starts no token.
Token gettkn(std::string_view line, std::size_t pos) {
  Token t;
  const std::size_t n = line.size();
  while (pos < n && is_blank(line[pos])) ++pos;
  t.first = t.last = t.next = pos;
  if (pos >= n) return t;
  // Reads '\0' past the end, so every lookahead below stays inside the line.
  auto at = [&](std::size_t i) { return i < n ? line[i] : '\0'; };
  const char c = line[pos];
  std::size_t j = pos;
  if (c == '\'' || c == '"') {
    // Quoted string; a doubled delimiter stands for one.
    std::string text;
    bool closed = false;
    j = pos + 1;
    while (j < n) {
      if (line[j] == c) {
        if (at(j + 1) == c) {
          text += c;
          j += 2;
          continue;
        }
        closed = true;
        ++j;
        break;
      }
      text += line[j++];
    }
    // An unclosed quote leaves kind none with first, last and next at the quote. Callers see only
    // the unterminated flag.
    if (!closed) {
      t.unterminated = true;
      return t;
    }
    t.kind = Tok::quoted;
    t.text = std::move(text);
  } else if (is_digit(c) || ((c == '+' || c == '-') && (is_digit(at(pos + 1)) ||
                                                          (at(pos + 1) == '.' && is_digit(at(pos + 2))))) ||
             (c == '.' && is_digit(at(pos + 1)))) {
    // Number: [sign] digits [. digits] [exponent letter [sign] digits].
    const bool sign = (c == '+' || c == '-');
    j = pos + (sign ? 1 : 0);
    bool point = false, expo = false;
    while (is_digit(at(j))) ++j;
    if (at(j) == '.') {
      point = true;
      ++j;
      while (is_digit(at(j))) ++j;
    }
    // An exponent letter without digits after it is not consumed. "12E" thus falls to the letter
    // test below and becomes the name "12E", while "3D0" is real and "+7" is sint.
    const char e = at(j);
    if (e == 'D' || e == 'E' || e == 'd' || e == 'e') {
      std::size_t k = j + 1;
      if (at(k) == '+' || at(k) == '-') ++k;
      if (is_digit(at(k))) {
        expo = true;
        j = k;
        while (is_digit(at(j))) ++j;
      }
    }
    if (point || expo) {
      t.kind = Tok::real;
    } else if (sign) {
      t.kind = Tok::sint;
    } else if (is_letter(at(j))) {
      // A digit string followed directly by a letter is a name.
      while (is_name_char(at(j))) ++j;
      t.kind = Tok::name;
    } else {
      t.kind = Tok::uint;
    }
    t.text = std::string(line.substr(pos, j - pos));
  } else if (is_letter(c) || c == '_' || (c == '.' && is_name_char(at(pos + 1)))) {
    // Name; one that begins with a point keeps its closing point (.TRUE.).
    j = pos + (c == '.' ? 1 : 0);
    while (is_name_char(at(j))) ++j;
    // ".TRUE." keeps both points, so logical_word can match the closed form.
    if (c == '.' && at(j) == '.') ++j;
    t.kind = Tok::name;
    t.text = std::string(line.substr(pos, j - pos));
  } else {
    return t;  // a character that starts no token
  }
  if (t.kind == Tok::name) {
    // Only names are upper-cased. Quoted text keeps its case.
    for (char& ch : t.text) ch = upper(ch);
  }
  t.last = j;
  while (j < n && is_blank(line[j])) ++j;
  t.next = j;
  t.skipped = j > t.last;
  return t;
}

// Gives '!' past the end of the line, so callers treat end of line like the start of a comment.
char follow(std::string_view line, const Token& t) {
  return t.next < line.size() ? line[t.next] : '!';
}

// The token's text as typed: not upper-cased, and quotes are included.
std::string_view raw(std::string_view line, const Token& t) {
  return line.substr(t.first, t.last - t.first);
}

// Matches a blank, the name, then '='. For " AB=" with q = 1, store[4] is '=' and the result is 2,
// the first name character. An empty name gives 0.
int find_entry(std::string_view name) {
  const int len = static_cast<int>(name.size());
  if (len == 0) return 0;
  for (int q = 1; q + len + 1 <= s.entry_end; ++q) {
    if (s.store[q] == ' ' && s.store[q + len + 1] == '=' &&
        std::memcmp(&s.store[q + 1], name.data(), name.size()) == 0) {
      return q + 1;
    }
  }
  return 0;
}

// Each dimension is "$" plus a code (bounds 1..n), or "$lo:hi" with two codes. X(0:4) decodes to
// lo 0 and extent 5, and X(3) to lo 1 and extent 3. The count is the saturated product of the
// extents.
Head decode_head(int p) {
  Head h;
  int r = p;
  while (r <= s.entry_end && s.store[r] != '=') ++r;
  ++r;  // "="
  while (r <= s.entry_end && s.store[r] == '$' && h.ndim < 7) {
    const int a = vlidec(s.store[r + 1], s.store[r + 2]);
    r += 3;
    if (s.store[r] == ':') {
      const int b = vlidec(s.store[r + 1], s.store[r + 2]);
      r += 3;
      h.lo[h.ndim] = a;
      h.ext[h.ndim] = b - a + 1;
    } else {
      h.lo[h.ndim] = 1;
      h.ext[h.ndim] = a;
    }
    h.count = sat_mul(h.count, h.ext[h.ndim]);
    ++h.ndim;
  }
  // The extra zero test is needed because strchr also finds the terminator when given a zero byte.
  if (r <= s.entry_end && std::strchr("FIULCT", s.store[r]) != nullptr && s.store[r] != 0) {
    h.type = static_cast<char>(s.store[r]);
    ++r;
  }
  h.items = r;
  return h;
}

bool next_item(int r, Item& it) {
  if (r > s.entry_end) return false;
  const unsigned char c = s.store[r];
  // A blank ends the entry, and a byte of 65 or above starts the next name, so the scan stops at
  // either.
  if (c == ' ' || c >= 65) return false;
  it = Item{};
  it.pos = r;
  auto code_at = [&](int q) { return vlidec(s.store[q], s.store[q + 1]); };
  switch (c) {
    case '!':
    case '*':
      it.kind = static_cast<char>(c);
      if (r + 2 > s.entry_end) {
        // A code cut off by the end of the entry becomes '?' and advances one byte, so every scan
        // still moves forward.
        it.kind = '?';
        it.end = r + 1;
        return true;
      }
      it.value = code_at(r + 1);
      it.end = r + 3;
      return true;
    case ',':
      it.kind = ',';
      it.end = r + 1;
      return true;
    case '%':
      it.kind = '%';
      it.value = s.store[r + 1];
      it.end = r + 2;
      return true;
    // A string item is '"' plus a length code, and for a non-empty string a start code in the
    // string area: 5 bytes, or 3 when empty.
    case '"':
      it.kind = '"';
      it.value = code_at(r + 1);
      if (it.value == 0) {
        it.end = r + 3;
      } else {
        it.start = code_at(r + 3);
        it.end = r + 5;
      }
      return true;
    default:
      break;
  }
  if (c == '/' || is_digit(static_cast<char>(c)) || c == '+' || c == '-' || c == '.') {
    // Number or time text: up to a blank, "%", '"', "," or "/".
    it.kind = (c == '/') ? '/' : 'n';
    int q = r + 1;
    // Limits the scan to the store. A blank that ends the text is consumed as the separator.
    const int stop = std::min(s.entry_end + 1, kVarlistSize);
    while (q <= stop && std::strchr(" %\",/", s.store[q]) == nullptr) ++q;
    it.text_end = q;
    it.end = (q <= s.entry_end && s.store[q] == ' ') ? q + 1 : q;
    return true;
  }
  it.kind = '?';
  it.end = r + 1;
  return true;
}

// Position after the entry's last item: its separating blank, or the next name.
int content_end(int p) {
  const Head h = decode_head(p);
  int r = h.items;
  Item it;
  while (next_item(r, it)) r = it.end;
  return r;
}

int next_entry(int p) {
  const int r = content_end(p);
  if (r <= s.entry_end && s.store[r] == ' ') return r + 1;
  return r;
}

std::string item_text(const Item& it) {
  // Time items drop their leading '/'.
  const int from = it.kind == '/' ? it.pos + 1 : it.pos;
  return std::string(reinterpret_cast<const char*>(&s.store[from]),
                     static_cast<std::size_t>(std::max(0, it.text_end - from)));
}

std::string string_value(const Item& it) {
  if (it.value <= 0) return std::string();
  // A start at or below the string floor, or a text running past position 10000, gives an empty
  // string.
  if (it.start <= s.string_floor || it.start + it.value - 1 > kVarlistSize) return std::string();
  return std::string(reinterpret_cast<const char*>(&s.store[it.start]),
                     static_cast<std::size_t>(it.value));
}

namespace {
// Parts of a time item's text after the year and month letter.
struct TimeParts {
  bool valid = false;
  std::string day;      // day as typed, or two digits with a time of day
  std::string hour;     // two digits, empty without a time of day
  std::string minute;   // two digits, or decimal minutes as typed
  std::string second;   // seconds as typed, empty without
};

TimeParts split_time(const std::string& text) {
  TimeParts t;
  // The text is a 4-character year, a month letter (64 + month, 'A'..'L'), then the rest. "15" or
  // "07.5" is a day alone. "151230" is day 15 at 12:30. "15123045" adds second "45", and "1512"
  // followed by "30.5" keeps decimal minutes "30.5".
  if (text.size() < 6 || !is_digit(text[0])) return t;
  const int month = static_cast<unsigned char>(text[4]) - 64;
  if (month < 1 || month > 12) return t;
  const std::string r = text.substr(5);
  const std::size_t pt = r.find('.');
  if (pt == 1 || pt == 2 || (pt == std::string::npos && r.size() <= 5)) {
    t.day = r;
  } else if (r.size() >= 6) {
    t.day = r.substr(0, 2);
    t.hour = r.substr(2, 2);
    const std::string m = r.substr(4);
    if (m.size() <= 2 || m[2] == '.') {
      t.minute = m;
    } else {
      t.minute = m.substr(0, 2);
      t.second = m.substr(2);
    }
  } else {
    return t;
  }
  t.valid = !t.day.empty();
  return t;
}
}  // namespace

TimeFields time_fields(const Item& it) {
  TimeFields f;
  const std::string text = item_text(it);
  const TimeParts t = split_time(text);
  if (!t.valid) return f;
  f.year = std::stoi(text.substr(0, 4));
  f.month = static_cast<unsigned char>(text[4]) - 64;
  const double day = decimal(t.day);
  if (t.hour.empty()) {
    f.day = day;
  } else if (t.second.empty()) {
    // Day 15 at 12:30 gives 15 + 750/1440 = 15.5208. With seconds 45 the fraction is 45045/86400 =
    // 0.521354.
    f.day = day + (decimal(t.hour) * 60 + decimal(t.minute)) / 1440;
  } else {
    f.day = day + ((decimal(t.hour) * 60 + decimal(t.minute)) * 60 + decimal(t.second)) / 86400;
  }
  return f;
}

std::string date_text(const Item& it) {
  const std::string text = item_text(it);
  const TimeParts t = split_time(text);
  if (!t.valid) return std::string();
  // Month letter 'C' gives "Mar", so "yyyyC151230" becomes "yyyy-Mar-15_12:30".
  std::string d = text.substr(0, 4) + "-" +
                  std::string(kMonth[static_cast<std::size_t>(static_cast<unsigned char>(text[4]) - 65)]) +
                  "-" + t.day;
  if (!t.hour.empty()) {
    d += "_" + t.hour + ":" + t.minute;
    if (!t.second.empty()) d += ":" + t.second;
  }
  return d;
}

std::FILE* unit_file(int unit) {
  // Falls back to standard output when the unit has no recorded stream, including units whose
  // opening layer keeps its own handle.
  std::FILE* f = unit_stream(unit);
  return f != nullptr ? f : stdout;
}

void vlierr(std::string_view routine, std::string_view line, int offset, int column, int code,
            std::string_view detail) {
  std::FILE* f = unit_file(s.message_unit);
  std::string out;
  int n = offset;
  // A zero or negative offset writes the header and echoes the line after one blank. Setting n to
  // 1 makes the marker columns line up with that echo.
  if (n <= 0) {
    out += "\n INPUT ERROR in ";
    out += routine;
    out += "  in following line:\n ";
    out += trimmed(line);
    out += '\n';
    n = 1;
  }
  if (code >= 1 && code <= 19) {
    const std::string_view m = kText[static_cast<std::size_t>(code)];
    // The caret always lands at position n+column. When the message fits on the left it precedes
    // the caret; otherwise it follows. For column 5, n 1 and an 18-character message, k is -15, so
    // 5 blanks, the caret, then the text are written.
    const int k = n + column - static_cast<int>(m.size()) - 3;
    if (k > 1) {
      out.append(static_cast<std::size_t>(k), ' ');
      out += m;
      out += "  ^";
    } else {
      out.append(static_cast<std::size_t>(std::max(0, n + column - 1)), ' ');
      out += "^  ";
      out += m;
    }
    out += '\n';
  }
  if (!detail.empty()) {
    out += ' ';
    out += detail;
    out += '\n';
  }
  // The whole report is written with one fwrite.
  std::fwrite(out.data(), 1, out.size(), f);
}

// Requires w+n to stay strictly below the floor, leaving position w+n free for the blank that ends
// the entry.
bool room(int w, int n) { return w + n < s.string_floor; }

// No bounds check here; callers test room first.
void put(int w, std::string_view bytes) {
  std::memcpy(&s.store[w], bytes.data(), bytes.size());
}

void put_code(int w, int v) {
  const auto c = vlienc(v);
  s.store[w] = c[0];
  s.store[w + 1] = c[1];
}

char logical_word(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '.') t.remove_prefix(1);
  // Accepts, with or without a leading point, any prefix of "TRUE." or "FALSE.": "T", ".TR" and
  // "FALSE." all qualify. An empty text after the point gives 0.
  if (t.empty() || t.size() > 6) return 0;
  if (std::string_view("TRUE.").substr(0, t.size()) == t) return 'T';
  if (std::string_view("FALSE.").substr(0, t.size()) == t) return 'F';
  return 0;
}

}  // namespace vl

std::array<unsigned char, 2> vlienc(int v) {
  // Floor division keeps both characters within 34..255 for -16428..32767.
  int q = v / 222;
  if (v % 222 < 0) --q;
  // For -1, q becomes -1 and the characters are 107 and 255. Both bytes are at least 34, so never
  // a blank.
  return {static_cast<unsigned char>(q + 108), static_cast<unsigned char>(v - 222 * q + 34)};
}

// Equals 222*(c1-108) + (c2-34). Decoding 107 and 255 gives 23754+255-24010 = -1.
int vlidec(unsigned char c1, unsigned char c2) { return 222 * c1 + c2 - 24010; }

std::string_view vl_text(int code) {
  return (code >= 1 && code <= 19) ? kText[static_cast<std::size_t>(code)] : std::string_view();
}

namespace {

// A declaration error: report, then end the run (items before stay declared).
[[noreturn]] void def_fail(std::string_view def, int code, std::size_t at) {
  // Column is made 1-based, and offset 0 produces the header and echo. syexit does not return, as
  // the noreturn attribute requires.
  vl::vlierr("VLDEF", def, 0, static_cast<int>(at) + 1, code);
  syexit(-1);
}

}  // namespace

void vldef(std::string_view def) {
  using vl::Tok;
  std::size_t pos = 0;
  for (;;) {
    const vl::Token t = vl::gettkn(def, pos);
    if (t.kind == Tok::none) {
      // Stops only at the end of the text or at a '!' comment. Any other character that starts no
      // token is error 16.
      if (t.first >= def.size() || def[t.first] == '!') break;
      def_fail(def, 16, t.first);
    }
    // The new entry follows the last one after one blank.
    const int w = s.entry_end + 1 + (s.store[s.entry_end] != ' ' ? 1 : 0);
    if (w >= s.string_floor) def_fail(def, 1, t.first);
    // A name starting below 'A' is refused because next_item reads such bytes as values of the
    // entry before, so the name could never be found.
    if (t.kind != Tok::name || t.text[0] < 'A') def_fail(def, 2, t.first);
    if (!vl::room(w, static_cast<int>(t.text.size()) + 1)) def_fail(def, 1, t.first);
    // Items of the same call are already committed, so a name repeated within one definition is
    // also error 5.
    if (vl::find_entry(t.text) != 0) def_fail(def, 5, t.first);
    std::string entry = t.text + "=";

    std::size_t q = t.next;
    if (vl::follow(def, t) == '(') {
      // Dimensions: n (bounds 1..n) or lo:hi, at most 7.
      std::size_t p = t.next + 1;
      int nd = 0;
      for (;;) {
        const vl::Token d = vl::gettkn(def, p);
        if (nd == 7) def_fail(def, 8, d.first);
        int lo = 1, hi = 0;
        // The first bound is read as hi, and becomes lo when ':' follows.
        if (!small_int(d, hi)) def_fail(def, 3, d.first);
        char c = vl::follow(def, d);
        std::size_t after = d.next;
        bool range = false;
        if (c == ':') {
          const vl::Token h = vl::gettkn(def, d.next + 1);
          lo = hi;
          if (!small_int(h, hi)) def_fail(def, 3, h.first);
          range = true;
          c = vl::follow(def, h);
          after = h.next;
        }
        // n must be at least 1, and a range needs hi ≥ lo. A range with lo 1 is stored like plain
        // n.
        if ((!range && hi < 1) || (range && hi < lo)) def_fail(def, 3, d.first);
        entry += '$';
        if (range && lo != 1) {
          const auto a = vlienc(lo);
          entry += static_cast<char>(a[0]);
          entry += static_cast<char>(a[1]);
          entry += ':';
        }
        const auto b = vlienc(hi);
        entry += static_cast<char>(b[0]);
        entry += static_cast<char>(b[1]);
        ++nd;
        if (c == ',') {
          p = after + 1;
          continue;
        }
        // Anything but ',' or ')' after a bound is error 3, marked at that character.
        if (c != ')') def_fail(def, 3, after);
        q = after + 1;
        break;
      }
      while (q < def.size() && vl::is_blank(def[q])) ++q;
    }
    // Only the first letter of the upper-cased type word counts, so "int" and "integer" both give
    // I.
    if (q < def.size() && def[q] == ':') {
      // Type word: its first letter selects the type.
      const vl::Token tw = vl::gettkn(def, q + 1);
      const char l = tw.kind == Tok::name ? tw.text[0] : '\0';
      if (l == '\0' || std::strchr("FIULCT", l) == nullptr) def_fail(def, 4, tw.first);
      entry += l;
      q = tw.next;
    }
    // One comma separates items; blanks are skipped by the next gettkn.
    if (q < def.size() && def[q] == ',') ++q;
    if (!vl::room(w, static_cast<int>(entry.size()))) def_fail(def, 1, t.first);
    vl::put(w, entry);
    // The blank ends the entry for next_item and precedes the next name for find_entry.
    s.store[w + static_cast<int>(entry.size())] = ' ';
    s.last_entry = w;
    s.entry_end = w + static_cast<int>(entry.size()) - 1;
    pos = q;
  }
  // True only while the entry area holds at least one entry.
  s.declared = s.entry_end > 1;
}

// Settings (message unit, override, skip, epoch) are kept. Old bytes stay in place but lie outside
// entry_end and string_floor, so no scan reads them.
void vlclr() {
  s.store[1] = ' ';
  s.store[2] = 'X';
  s.entry_end = 1;
  s.string_floor = kVarlistSize;
  s.last_entry = 1;
  s.declared = false;
  s.current.clear();
  s.pending = -1;
  s.element = 0;
  s.assigning = false;
}

void vlmsu(int unit) { s.message_unit = unit; }
void vlovr(bool on) { s.override_values = on; }
void vlign(bool on) { s.skip_undeclared = on; }
void vlevt(double epoch) { s.event_epoch = epoch; }

const VarlistState& varlist_state() { return s; }

// Unlike vlclr, this also returns the settings to their start values.
void varlist_reset() { s = start_state(); }
