// varlist_read.cpp - the readers of the VARLIST store and its dump.
#include <algorithm>
#include <cstdio>
#include <string>

#include "dates.hpp"
#include "errmsg.hpp"
#include "textfmt.hpp"
#include "varlist.hpp"
#include "varlist_impl.hpp"

namespace {

using vl::Head;
using vl::Item;

constexpr int kWrongType = 19;

std::string_view trimmed(std::string_view t) {
  const std::size_t n = t.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view() : t.substr(0, n + 1);
}

// Reader error: report on the message unit and end the run.
[[noreturn]] void vlrerr(std::string_view routine, int code, std::string_view name) {
  std::FILE* f = vl::unit_file(vl::st().message_unit);
  const std::string line = "\n ERROR in " + std::string(routine) + ": " + std::string(vl_text(code)) +
                           ": " + std::string(trimmed(name)) + "\n";
  std::fwrite(line.data(), 1, line.size(), f);
  syexit(-1);
}

// vlfnam - locate a keyword: 0 found (h set), -1 absent while nothing is
// declared, else an error code.
int vlfnam(std::string_view name, Head& h) {
  const std::string_view n = trimmed(name);
  if (n.empty() || static_cast<unsigned char>(n[0]) < 'A') return 2;
  const int p = vl::find_entry(n);
  if (p == 0) return vl::st().declared ? 18 : -1;
  h = vl::decode_head(p);
  return 0;
}

// Walks the value items of a keyword: `put(item, k, n)` receives each value
// item with its first element k and its repeat count n and returns 0 or an
// error code. Returns 0 when a value was met, -1 when none, else the error.
template <class Put>
int walk(const Head& h, Put&& put) {
  int status = -1;
  long long k = 0, count = 1;
  Item it;
  for (int r = h.items; vl::next_item(r, it); r = it.end) {
    switch (it.kind) {
      case '!':
        k = it.value;
        count = 1;
        break;
      case '*':
        count = vl::sat_mul(count, it.value);
        break;
      case ',':
        k = vl::sat_add(k, count);
        count = 1;
        break;
      case '?':
        break;  // damaged store: nothing to read here
      default: {
        const int code = put(it, k, count);
        if (code != 0) return code;
        status = 0;
        k = vl::sat_add(k, count);
        count = 1;
      }
    }
  }
  return status;
}

// Common frame of the readers: locate, walk, report. `convert(item, value)`
// turns an item into one element value, returning 0 or 19; elements k to
// k + n - 1 receive it, never beyond the declared size or the caller's array.
template <class T, class Convert>
bool read_keyword(std::string_view routine, std::string_view name, std::span<T> values,
                  Convert&& convert) {
  Head h;
  int status = vlfnam(name, h);
  if (status > 0) vlrerr(routine, status, name);
  if (status < 0) return false;
  const long long limit = std::min<long long>(h.count, static_cast<long long>(values.size()));
  status = walk(h, [&](const Item& it, long long k, long long n) {
    T v{};
    bool set = true;
    const int code = convert(it, v, set);
    if (code != 0) return code;
    if (!set) return 0;
    const long long end = std::min(vl::sat_add(k, n), limit);
    for (long long e = k; e < end; ++e) values[static_cast<std::size_t>(e)] = v;
    return 0;
  });
  if (status > 0) vlrerr(routine, status, name);
  return status == 0;
}

// Decimal value of a number item; `set` false when the text does not convert.
double number_value(const Item& it, bool& set) {
  const std::string t = vl::item_text(it);
  double v = 0;
  set = xtrdbl(t, static_cast<int>(std::min<std::size_t>(t.size(), 99)), v) == ReadStatus::ok;
  return v;
}

std::string fit(std::string t, std::size_t length) {
  t.resize(length, ' ');
  return t;
}

}  // namespace

bool vlrdd(std::string_view name, std::span<double> values) {
  return read_keyword<double>("VLRDD", name, values, [](const Item& it, double& v, bool& set) {
    if (it.kind == 'n') {
      v = number_value(it, set);
      return 0;
    }
    if (it.kind == '/') {
      const vl::TimeFields f = vl::time_fields(it);
      v = calday(f.year, f.month, f.day, 0.0);
      return 0;
    }
    return kWrongType;
  });
}

bool vlrdi(std::string_view name, std::span<int> values) {
  return read_keyword<int>("VLRDI", name, values, [](const Item& it, int& v, bool&) {
    if (it.kind != 'n') return kWrongType;
    const std::string t = vl::item_text(it);
    v = xtrint(t, static_cast<int>(t.size()));
    return 0;
  });
}

bool vlrdl(std::string_view name, std::span<bool> values) {
  return read_keyword<bool>("VLRDL", name, values, [](const Item& it, bool& v, bool&) {
    if (it.kind != '%') return kWrongType;
    v = it.value == 'T';
    return 0;
  });
}

bool vlrdc(std::string_view name, std::span<std::string> values, std::size_t length) {
  return read_keyword<std::string>("VLRDC", name, values,
                                   [length](const Item& it, std::string& v, bool&) {
                                     switch (it.kind) {
                                       case 'n':
                                         v = fit(vl::item_text(it), length);
                                         return 0;
                                       case '/':
                                         v = fit(vl::date_text(it), length);
                                         return 0;
                                       case '"':
                                         v = fit(vl::string_value(it), length);
                                         return 0;
                                       default:
                                         return kWrongType;
                                     }
                                   });
}

bool vlrdt(std::string_view name, double base, std::span<double> values) {
  return read_keyword<double>("VLRDT", name, values, [base](const Item& it, double& v, bool& set) {
    if (it.kind == '/') {
      const vl::TimeFields f = vl::time_fields(it);
      v = calday(f.year, f.month, f.day, base);
      return 0;
    }
    if (it.kind != 'n') return kWrongType;
    const std::string t = vl::item_text(it);
    if (t[0] == '+' || t[0] == '-') {
      // Relative time: days after the event epoch.
      v = number_value(it, set) + vl::st().event_epoch;
      return 0;
    }
    if (t.find_first_not_of("0123456789.") == std::string::npos) {
      // Plain decimal Julian date: whole days and fraction apart, so that
      // the fraction keeps its digits.
      const std::size_t pt = t.find('.');
      const std::string whole = t.substr(0, pt);
      const std::string frac = pt == std::string::npos ? std::string() : "0" + t.substr(pt);
      const double w = whole.empty() ? 0.0 : std::strtod(whole.c_str(), nullptr);
      const double f = frac.empty() ? 0.0 : std::strtod(frac.c_str(), nullptr);
      v = (w - base) + f;
      return 0;
    }
    v = number_value(it, set) - base;
    return 0;
  });
}

bool vlrdd(std::string_view name, double& value) { return vlrdd(name, std::span<double>(&value, 1)); }
bool vlrdi(std::string_view name, int& value) { return vlrdi(name, std::span<int>(&value, 1)); }
bool vlrdl(std::string_view name, bool& value) { return vlrdl(name, std::span<bool>(&value, 1)); }
bool vlrdc(std::string_view name, std::string& value, std::size_t length) {
  return vlrdc(name, std::span<std::string>(&value, 1), length);
}
bool vlrdt(std::string_view name, double base, double& value) {
  return vlrdt(name, base, std::span<double>(&value, 1));
}

// ---------------------------------------------------------------------------
// Dump
// ---------------------------------------------------------------------------

namespace {

// The dump's line being built; text columns count after the leading blank.
struct DumpLine {
  std::FILE* f = nullptr;
  std::string text;
  bool has_value = false;

  void write() {
    const std::string out = " " + std::string(trimmed(text)) + "\n";
    std::fwrite(out.data(), 1, out.size(), f);
    text.clear();
    has_value = false;
  }
  // Starts a keyword line: head, " =", values from column max(head, 6) + 4.
  void start(const std::string& head) {
    if (!text.empty()) write();
    text = head + " =";
    text.resize(std::max<std::size_t>(head.size(), 6) + 3, ' ');
  }
  // Appends a value; it starts a continuation line when the line so far,
  // the repeat prefix and its size pass its limit.
  void value(const std::string& prefix, const std::string& v, std::size_t size, std::size_t limit) {
    if (has_value) {
      if (text.size() + prefix.size() + size > limit) {
        text += ",";
        write();
        text = std::string(9, ' ');
      } else {
        text += ", ";
      }
    }
    text += prefix;
    text += v;
    has_value = true;
  }
};

// A string value as a keyword of this type re-reads it: bare when it cannot
// be taken for anything else, otherwise between apostrophes (doubled inside).
std::string dump_string(const std::string& v, char type) {
  bool bare = !v.empty() && v.size() <= 64 && v[0] != '\'' && v[0] != '"' &&
              v.find_first_of(" \t,!=(*") == std::string::npos;
  if (bare && type != 'C') {
    // A typeless keyword takes bare text only as a name that is no logical word.
    std::string up;
    for (char c : v) up += vl::upper(c);
    bare = (vl::is_letter(v[0]) || v[0] == '_') &&
           std::all_of(v.begin(), v.end(), vl::is_name_char) && vl::logical_word(up) == 0;
  }
  if (bare) return v;
  std::string q = "'";
  for (char c : v) {
    q += c;
    if (c == '\'') q += '\'';
  }
  return q + "'";
}

// Subscripts of element k, first subscript fastest.
std::string subscripts(const Head& h, long long k) {
  std::string out = "(";
  for (int i = 0; i < h.ndim; ++i) {
    const long long e = h.ext[static_cast<std::size_t>(i)];
    const long long sub = k % e + h.lo[static_cast<std::size_t>(i)];
    k /= e;
    if (i > 0) out += ",";
    out += std::to_string(sub);
  }
  return out + ")";
}

void dump_error(int n) {
  std::printf(" VLIDMP err %d\n", n);
}

}  // namespace

void vldmp(int unit) {
  auto& s = vl::st();
  if (s.entry_end <= 1) return;
  DumpLine line;
  line.f = vl::unit_file(unit);
  for (int p = 2; p <= s.entry_end; p = vl::next_entry(p)) {
    const Head h = vl::decode_head(p);
    const std::string name(reinterpret_cast<const char*>(&s.store[p]),
                           static_cast<std::size_t>(std::find(&s.store[p], &s.store[h.items], '=') -
                                                    &s.store[p]));
    line.start(name);
    std::string prefix;
    Item it;
    for (int r = h.items; vl::next_item(r, it); r = it.end) {
      switch (it.kind) {
        case '!':
          line.start(name + subscripts(h, it.value));
          prefix.clear();
          break;
        case '*':
          if (it.value != 1) prefix += std::to_string(it.value) + "*";
          break;
        case ',':
          line.value(prefix, "", 0, 74);
          prefix.clear();
          break;
        case '%':
          line.value(prefix, std::string(1, static_cast<char>(it.value)), 0, 74);
          prefix.clear();
          break;
        case 'n': {
          const std::string t = vl::item_text(it);
          line.value(prefix, t, t.size() + 1, 76);
          prefix.clear();
          break;
        }
        case '/': {
          const std::string t = vl::date_text(it);
          if (t.empty()) {
            dump_error(4);
            break;
          }
          line.value(prefix, t, t.size(), 69);
          prefix.clear();
          break;
        }
        case '"': {
          if (it.value > 0 && vl::string_value(it).empty()) {
            dump_error(2);
            break;
          }
          const std::string t = dump_string(vl::string_value(it), h.type);
          line.value(prefix, t, t.size(), 73);
          prefix.clear();
          break;
        }
        default:
          dump_error(1);
          break;
      }
    }
  }
  if (!line.text.empty()) line.write();
}
