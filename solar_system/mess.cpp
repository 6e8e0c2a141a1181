// mess.cpp - message processor of the numerical routines.
#include "mess.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "amach.hpp"
#include "outfile.hpp"

namespace {

// The one message state every function here reads and writes: the parameters, the pending output
// line, the open, error, fatal and suppressed flags, and the scratch file. Only one message is
// built at a time, and it can stay open across calls.
MessState s;

constexpr std::string_view kUsageError = "Actions in MESS terminated due to error in usage of MESS. ";
constexpr std::string_view kFatalText = " Fatal error -- Program stopped. ";
constexpr std::string_view kHeadingStop = "Stopped in MESS -- Column width too small in a heading.";
constexpr std::string_view kScratchStop = "Could not assign scratch unit in MESS.";

// Parameters 10..32: bounds applied when an action sets them.
struct Bound {
  long lo, hi;
};
constexpr long kUnbounded = 2147483647L;
// A positive action k from 1 to 32 has its value clamped into this range. Example: action 14 with
// 20 stores 39. Parameters with no case here, such as 1 to 9 and 27 to 31, take any int.
Bound bound_of(int k) {
  switch (k) {
    case 10: return {0, 99};
    case 11: return {0, 1};
    case 12: case 22: return {-50, 50};
    case 13: case 14: return {39, 500};
    case 15: case 16: return {-99, 99};
    case 17: return {0, 100000000L};
    case 18: case 19: return {0, 1000000000L};
    case 20: case 21: return {0, 8};
    case 23: return {1, 10000000L};
    case 24: case 25: return {1, 1000000000L};
    case 26: return {1, 5};
    case 32: return {1, 100};
    default: return {-kUnbounded, kUnbounded};
  }
}

// Runs on the first use by engine or dmess. Parameter 13 is the normal line length and 14 the
// error line length (see max_content), and 32 is the tab spacing of $T. Parameters 23 to 25 are
// the 1-based cursors into the text, the integers and the reals, and 26 is the $M counter.
void set_defaults() {
  for (long& p : s.param) p = 0;
  s.param[10] = -1;
  s.param[11] = 1;
  s.param[12] = 16;
  s.param[13] = 128;
  s.param[14] = 79;
  s.param[20] = 3;
  s.param[21] = 3;
  s.param[22] = 16;
  s.param[23] = 1;
  s.param[24] = 1;
  s.param[25] = 1;
  s.param[26] = 1;
  s.param[32] = 6;
  s.ready = true;
}

// One call's inputs.
struct Ctx {
  // Writable because a negative action stores a parameter's value back into the entry after it.
  std::span<int> mact;
  std::string_view text;
  std::span<const int> idat;
  std::span<const double> fdat;
  // True only when the call comes from dmess; without it every real escape and real action finds
  // no data.
  bool reals = false;
};

// Longest line content (the leading blank takes one column of the length).
size_t max_content() {
  // Example: while an error is open, param[14] = 79 allows 78 characters of content. A length of 1
  // or less still allows one character.
  const long len = s.error ? s.param[14] : s.param[13];
  return static_cast<size_t>(std::max(len - 1, 1L));
}

// Parameter 15 (normal) or 16 (error) turns the copy on. The temporary file is made on the first
// copy and kept until mess_reset, and parameter 10 is set to 30 at that point. If it cannot be
// made, the run stops.
void scratch_copy(std::string_view out) {
  const long copy = s.error ? s.param[16] : s.param[15];
  if (copy == 0) return;
  if (s.scratch == nullptr) {
    s.scratch = std::tmpfile();
    if (s.scratch == nullptr) mess_stop(kScratchStop);
    s.param[10] = 30;
  }
  std::fwrite(out.data(), 1, out.size(), s.scratch);
  std::fputc('\n', s.scratch);
}

std::FILE* out_stream() { return s.stream != nullptr ? s.stream : stdout; }

// Writes one line: a blank, the content without trailing blanks.
void emit(std::string_view content) {
  size_t n = content.size();
  while (n > 0 && content[n - 1] == ' ') --n;
  std::string out;
  out.reserve(n + 1);
  out.push_back(' ');
  out.append(content.substr(0, n));
  std::fwrite(out.data(), 1, out.size(), out_stream());
  std::fputc('\n', out_stream());
  scratch_copy(out);
  if (s.param[17] > 0 && ++s.page_lines >= s.param[17]) {
    s.page_lines = 0;
    std::fputs(" Type \"Enter\" to continue\n", out_stream());
    stdout_flush();
    char buf[256];
    if (std::fgets(buf, sizeof buf, stdin) == nullptr) std::clearerr(stdin);
  }
}

void emit_line() {
  emit(s.line);
  s.line.clear();
}

void flush_pending() {
  if (!s.line.empty()) emit_line();
}

// Appends text to the pending line, breaking it when it grows too long.
void put(std::string_view str) {
  s.line.append(str);
  const size_t maxc = max_content();
  while (s.line.size() > maxc) {
    const size_t pos = s.line.rfind(' ', maxc);
    if (pos != std::string::npos && pos > maxc / 3) {
      emit(std::string_view(s.line).substr(0, pos));
      s.line.erase(0, pos + 1);
    } else {
      emit(std::string_view(s.line).substr(0, maxc));
      s.line.erase(0, maxc);
    }
  }
}

// Right-justifies in w columns. Text longer than w becomes w asterisks, so "1234" in 3 gives
// "***". A w of 0 or less leaves the text as is.
std::string fit(const std::string& str, int w) {
  if (w <= 0) return str;
  if (static_cast<int>(str.size()) > w) return std::string(static_cast<size_t>(w), '*');
  return std::string(static_cast<size_t>(w) - str.size(), ' ') + str;
}

std::string fmt_int(long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld", v);
  return buf;
}

// Real layouts: 'F' fixed with d decimals, 'E' exponent form with one digit
// before the point and d decimals, 'G' general with d significant digits.
struct RealFmt {
  char kind = 'F';
  int d = 1;
};

// The digits for reals: |param[22]|, clamped to 1..40.
int digits_param() {
  long p = s.param[22];
  if (p < 0) p = -p;
  return static_cast<int>(std::clamp(p, 1L, 40L));
}

// Chooses one layout for reals of the given largest and smallest nonzero
// magnitudes: fixed while the integer digits of the largest and the leading
// zeros of the smallest leave room for the digits, else the exponent form.
RealFmt choose_real(double maxabs, double minabs, int p) {
  if (!(maxabs > 0) || !std::isfinite(maxabs)) return {'F', 1};
  const int kmax = static_cast<int>(std::floor(std::log10(maxabs) + 1e-6));
  const int kmin = (minabs > 0 && std::isfinite(minabs))
                       ? static_cast<int>(std::floor(std::log10(minabs) + 1e-6))
                       : kmax;
  if (kmax >= 10 || kmin <= -10 || kmax - kmin >= p) return {'E', p - 1};
  return {'F', std::max(p - 1 - kmax, 0)};
}

std::string fmt_real(double x, RealFmt f) {
  char buf[128];
  switch (f.kind) {
    case 'E': std::snprintf(buf, sizeof buf, "%.*E", f.d, x); break;
    case 'G': std::snprintf(buf, sizeof buf, "%.*G", std::max(f.d, 1), x); break;
    default: std::snprintf(buf, sizeof buf, "%.*f", f.d, x); break;
  }
  return buf;
}

// A real layout set earlier by $( in this message wins, fitted to its width. Otherwise the layout
// is chosen from this value alone.
std::string fmt_real_single(double x) {
  if (s.real_kind != 0) {
    RealFmt f{s.real_kind, s.real_d};
    return fit(fmt_real(x, f), s.real_w);
  }
  const double a = std::fabs(x);
  return fmt_real(x, choose_real(a, a, digits_param()));
}

// param[24] is the 1-based cursor into idat and advances only on success. Past the end it returns
// false, and the escape then prints nothing.
bool next_int(const Ctx& c, long& v) {
  const long k = s.param[24];
  if (k < 1 || k > static_cast<long>(c.idat.size())) return false;
  v = c.idat[static_cast<size_t>(k - 1)];
  s.param[24] = k + 1;
  return true;
}

// The same scheme as next_int, with param[25] over fdat.
bool next_real(const Ctx& c, double& v) {
  if (!c.reals) return false;
  const long k = s.param[25];
  if (k < 1 || k > static_cast<long>(c.fdat.size())) return false;
  v = c.fdat[static_cast<size_t>(k - 1)];
  s.param[25] = k + 1;
  return true;
}

void reset_m() {
  s.param[26] = 1;
  s.m_extra = 0;
}

// The first four calls return param[27] to param[30] in turn. After that they return param[31],
// param[31]+1, and so on. Example: with param[31] = 10, the fifth call gives 10 and the sixth
// gives 11.
long next_m() {
  if (s.param[26] < 5) {
    const long v = s.param[26 + s.param[26]];
    ++s.param[26];
    return v;
  }
  const long v = s.param[31] + s.m_extra;
  ++s.m_extra;
  return v;
}

// Reads a layout "(Xw.d)" at text index i (just after "$("); returns false
// when it is malformed. Moves i past the ")".
bool parse_layout(std::string_view t, size_t& i, char& kind, int& w, int& d) {
  if (i >= t.size()) return false;
  kind = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
  ++i;
  if (kind == 'E' && i < t.size() && (t[i] == 'S' || t[i] == 's')) ++i;
  if (kind != 'I' && kind != 'E' && kind != 'F' && kind != 'G') return false;
  w = 0;
  d = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) w = w * 10 + (t[i++] - '0');
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) d = d * 10 + (t[i++] - '0');
  }
  if (i >= t.size() || t[i] != ')') return false;
  ++i;
  w = std::min(w, 200);
  d = std::min(d, 60);
  return true;
}

// Action 53: the text from the current position to "$B" or "$E".
void do_text(const Ctx& c) {
  const std::string_view t = c.text;
  // The 1-based text cursor turned 0-based; values below 1 act as 1. The start is saved so $R can
  // rewind to it.
  size_t i = static_cast<size_t>(std::max(s.param[23], 1L) - 1);
  s.text_start = static_cast<int>(i + 1);
  std::string run;  // plain characters gathered before the next escape
  // Plain text goes to put in runs, so line breaking applies to it and not to each character.
  auto flush_run = [&] {
    if (!run.empty()) {
      put(run);
      run.clear();
    }
  };
  while (i < t.size()) {
    const char ch = t[i];
    if (ch != '$') {
      run.push_back(ch);
      ++i;
      continue;
    }
    // A lone "$" at the very end of the text is dropped.
    if (i + 1 >= t.size()) {
      ++i;
      break;
    }
    const char e = t[i + 1];
    i += 2;
    switch (e) {
      case 'B':
        flush_run();
        reset_m();
        // The cursor is stored 1-based, pointing just past "$B", so the next text action continues
        // there with the $M counter restarted.
        s.param[23] = static_cast<long>(i + 1);
        return;
      case 'E':
        flush_run();
        // $E also ends the pending line; $B leaves it for the next action to extend.
        flush_pending();
        s.param[23] = static_cast<long>(i + 1);
        return;
      case 'N':
        flush_run();
        emit_line();
        break;
      case 'I': {
        long v;
        if (next_int(c, v)) run += fmt_int(v);
        break;
      }
      case 'J': {
        long v;
        // The width comes from the last "$(Iw)"; while it is 0, fit leaves the number unpadded.
        if (next_int(c, v)) run += fit(fmt_int(v), s.int_width);
        break;
      }
      case 'M':
        run += fmt_int(next_m());
        break;
      case 'F': {
        double v;
        if (next_real(c, v)) run += fmt_real_single(v);
        break;
      }
      case 'G': {
        double v;
        if (next_real(c, v)) run += fmt_real(v, RealFmt{'G', digits_param()});
        break;
      }
      case '(': {
        char kind;
        int w, d;
        size_t j = i;
        if (!parse_layout(t, j, kind, w, d)) {
          // On a malformed layout the "(" is printed and the characters after it are read again as
          // plain text.
          run.push_back('(');
          break;
        }
        i = j;
        // The layout stays in force for later $J or $F escapes until the message closes, since
        // only engine and start_error reset it.
        if (kind == 'I') {
          s.int_width = w;
          long v;
          if (next_int(c, v)) run += fit(fmt_int(v), w);
        } else {
          s.real_kind = kind;
          s.real_w = w;
          s.real_d = d;
          double v;
          if (next_real(c, v)) run += fit(fmt_real(v, RealFmt{kind, d}), w);
        }
        break;
      }
      case 'T': {
        flush_run();
        // Moves to the next multiple of the tab spacing, always by at least one column. Example
        // with spacing 6: a line of 14 gets 4 blanks, and a line of 12 gets 6.
        const size_t tab = static_cast<size_t>(s.param[32]);
        const size_t target = (s.line.size() / tab + 1) * tab;
        put(std::string(target - s.line.size(), ' '));
        break;
      }
      case 'R':
        flush_run();
        // The next text action starts again where this one began, so the same text can be printed
        // again with further data.
        s.param[23] = s.text_start;
        return;
      case 'H':
        break;
      // "$" followed by any other character prints that character, so "$$" gives "$".
      default:
        run.push_back(e);
        break;
    }
  }
  flush_run();
  // The text ran out without $B or $E, so the cursor is left past its end and later text actions
  // print nothing.
  s.param[23] = static_cast<long>(i + 1);
}

// Reads "$H"-separated items of the text from the current position up to
// "$E" or "$B" (headings and labels).
std::vector<std::string> read_items(const Ctx& c) {
  std::vector<std::string> items;
  const std::string_view t = c.text;
  size_t i = static_cast<size_t>(std::max(s.param[23], 1L) - 1);
  std::string cur;
  bool any = false;
  while (i < t.size()) {
    const char ch = t[i];
    if (ch != '$' || i + 1 >= t.size()) {
      cur.push_back(ch);
      any = true;
      ++i;
      continue;
    }
    const char e = t[i + 1];
    i += 2;
    if (e == 'E' || e == 'B') break;
    if (e == 'H') {
      items.push_back(cur);
      cur.clear();
      any = true;
      continue;
    }
    cur.push_back(e);
    any = true;
  }
  if (any) items.push_back(cur);
  s.param[23] = static_cast<long>(i + 1);
  return items;
}

struct Group {
  int w, d, kind, count;
};

// Layout codes of a table, starting at mact[j]; returns the index after them.
size_t read_groups(std::span<const int> mact, size_t j, long ncols, std::vector<Group>& g) {
  long sum = 0;
  while (sum < ncols && j < mact.size()) {
    const int code = mact[j++];
    Group gr{code / 100000, (code / 1000) % 100, (code / 100) % 10, code % 100};
    if (gr.count <= 0) break;
    sum += gr.count;
    g.push_back(gr);
  }
  return j;
}

[[noreturn]] void heading_stop() {
  flush_pending();
  mess_stop(kHeadingStop);
}

// Action 55.
void do_table(const Ctx& c, long kind, long nrows, const std::vector<Group>& groups) {
  flush_pending();
  if (kind == 0) {
    const std::vector<std::string> titles = read_items(c);
    std::string out;
    size_t t = 0;
    int col = 0;
    for (const Group& g : groups) {
      for (int k = 0; k < g.count; ++k) {
        ++col;
        std::string title;
        if (titles.empty() || t >= titles.size()) {
          title = "Col " + std::to_string(col);
        } else {
          title = titles[t];
        }
        ++t;
        for (size_t p = title.find('#'); p != std::string::npos; p = title.find('#', p)) {
          const std::string num = std::to_string(col);
          title.replace(p, 1, num);
          p += num.size();
        }
        if (static_cast<int>(title.size()) > g.w) heading_stop();
        out += fit(title, g.w);
      }
    }
    emit(out);
    return;
  }
  for (long r = 0; r < nrows; ++r) {
    std::string out;
    for (const Group& g : groups) {
      for (int k = 0; k < g.count; ++k) {
        std::string cell;
        // Group kinds 2 and 3 take integers; 4 gives F, 5 gives E, and higher kinds give G, all
        // with the group's decimals. Kinds 0 and 1, or missing data, leave blank cells.
        if (g.kind == 2 || g.kind == 3) {
          long v;
          if (next_int(c, v)) cell = fmt_int(v);
        } else if (g.kind >= 4) {
          double v;
          if (next_real(c, v)) {
            const char rk = g.kind == 4 ? 'F' : (g.kind == 5 ? 'E' : 'G');
            cell = fmt_real(v, RealFmt{rk, g.d});
          }
        }
        out += fit(cell, g.w);
      }
    }
    emit(out);
  }
}

// Vectors and matrices (actions 57 to 68).
void do_array(const Ctx& c, int a, std::span<const int> args) {
  // Actions 65 to 68 act as 57, 59, 61 and 63, with their last argument as the stride.
  int base = a;
  long stride = 1;
  if (a >= 65) {
    static constexpr int kBase[4] = {57, 59, 61, 63};
    base = kBase[a - 65];
    stride = std::max(static_cast<long>(args.back()), 1L);
  }
  // Odd bases are vectors and even bases are matrices. 59, 60, 63 and 64 read labels from the
  // text, and 61 on read reals.
  const bool reals = base >= 61;
  const bool matrix = (base % 2) == 0;       // 58, 60, 62, 64
  const bool labels = base == 59 || base == 60 || base == 63 || base == 64;
  const long pidx = reals ? 25 : 24;
  const long first = s.param[pidx];
  const long avail = reals ? static_cast<long>(c.fdat.size()) : static_cast<long>(c.idat.size());
  auto value_at = [&](long k, double* r, long* iv) -> bool {
    if (k < 1 || k > avail) return false;
    if (reals) *r = c.fdat[static_cast<size_t>(k - 1)];
    else *iv = c.idat[static_cast<size_t>(k - 1)];
    return true;
  };
  std::vector<long> idx;  // data indices to print, in order
  long nrow = 1, ncol = 0, rlab = 1, clab = 1;
  if (!matrix) {
    const long n = args[0];
    // Positive n prints n values. Otherwise the values run from the cursor up to index -n.
    // Example: cursor 3, n = -10 and stride 2 give (10-3)/2+1 = 4 values at 3, 5, 7 and 9, and the
    // cursor moves to 11.
    const long count = n > 0 ? n : (-n >= first ? (-n - first) / stride + 1 : 0);
    for (long k = 0; k < count; ++k) idx.push_back(first + k * stride);
    ncol = count;
    s.param[pidx] = first + count * stride;
  } else {
    const long ld = args[0];
    nrow = args[1];
    ncol = args[2];
    rlab = args[3];
    clab = args[4];
    // The data are taken column by column with leading dimension ld but listed row by row.
    // Example: cursor 1, ld 5, 3 rows and 2 columns give 1, 6, 2, 7, 3, 8, and the cursor moves by
    // ld*ncol to 11.
    for (long i = 0; i < nrow; ++i)
      for (long j = 0; j < ncol; ++j) idx.push_back(first + j * ld + i);
    s.param[pidx] = first + ld * ncol;
  }
  // Texts of the values and their common layout.
  std::vector<std::string> cells;
  cells.reserve(idx.size());
  if (reals) {
    // One layout serves all the reals, chosen from the largest and the smallest nonzero finite
    // magnitude. An index outside the data gives an empty cell.
    double maxabs = 0, minabs = 0;
    for (long k : idx) {
      double r;
      long iv;
      if (!value_at(k, &r, &iv) || !std::isfinite(r)) continue;
      const double a2 = std::fabs(r);
      maxabs = std::max(maxabs, a2);
      if (a2 > 0 && (minabs == 0 || a2 < minabs)) minabs = a2;
    }
    const RealFmt f = choose_real(maxabs, minabs, digits_param());
    for (long k : idx) {
      double r;
      long iv;
      cells.push_back(value_at(k, &r, &iv) ? fmt_real(r, f) : std::string());
    }
  } else {
    for (long k : idx) {
      double r;
      long iv;
      cells.push_back(value_at(k, &r, &iv) ? fmt_int(iv) : std::string());
    }
  }
  // Every cell is right-justified in w+1 columns, so at least one blank separates neighbours.
  size_t w = 1;
  for (const std::string& cell : cells) w = std::max(w, cell.size());
  std::vector<std::string> lab;
  if (labels) lab = read_items(c);
  const size_t maxc = max_content();
  if (!matrix) {
    if (labels) {
      for (const std::string& l : lab) w = std::max(w, l.size());
      flush_pending();
      std::string head, vals;
      for (size_t k = 0; k < cells.size(); ++k) {
        const std::string l = k < lab.size() ? lab[k] : std::string();
        // A label line is printed over a value line. Both lines go out together before the next
        // cell would pass the line length.
        if (head.size() + w + 1 > maxc) {
          emit(head);
          emit(vals);
          head.clear();
          vals.clear();
        }
        head += fit(l, static_cast<int>(w + 1));
        vals += fit(cells[k], static_cast<int>(w + 1));
      }
      if (!cells.empty()) {
        emit(head);
        emit(vals);
      }
      return;
    }
    // The values follow the text on its line; the vector ends the line.
    for (const std::string& cell : cells) {
      // Unlabelled vectors continue the pending text line and wrap between whole cells.
      if (s.line.size() + w + 1 > maxc && !s.line.empty()) emit_line();
      s.line += fit(cell, static_cast<int>(w + 1));
    }
    flush_pending();
    return;
  }
  // Matrix: blocks of columns that fit the line, each with a heading.
  flush_pending();
  std::vector<std::string> rowlab;
  size_t lw = 0;
  for (long i = 0; i < nrow; ++i) {
    std::string l = (labels && static_cast<size_t>(i) < lab.size()) ? lab[static_cast<size_t>(i)]
                                                                    : "Row " + std::to_string(rlab + i);
    lw = std::max(lw, l.size());
    rowlab.push_back(l);
  }
  for (long j = 0; j < ncol; ++j) w = std::max(w, ("Col " + std::to_string(clab + j)).size());
  // Columns per block after the row labels. Example: line length 78, label width 5 and cell width
  // 9 give 73 / 10 = 7 columns.
  const size_t per = std::max<size_t>(1, (maxc > lw ? maxc - lw : 1) / (w + 1));
  for (long j0 = 0; j0 < ncol; j0 += static_cast<long>(per)) {
    const long j1 = std::min(ncol, j0 + static_cast<long>(per));
    std::string head(lw, ' ');
    for (long j = j0; j < j1; ++j) head += fit("Col " + std::to_string(clab + j), static_cast<int>(w + 1));
    emit(head);
    for (long i = 0; i < nrow; ++i) {
      std::string row = rowlab[static_cast<size_t>(i)];
      row.resize(lw, ' ');
      for (long j = j0; j < j1; ++j)
        row += fit(cells[static_cast<size_t>(i * ncol + j)], static_cast<int>(w + 1));
      emit(row);
    }
  }
}

// Number of entries of the action at mact[i] (0 when it is invalid).
size_t action_size(std::span<const int> mact, size_t i) {
  const int a = mact[i];
  if ((a >= 1 && a <= 32) || (a <= -1 && a >= -32)) return 2;
  switch (a) {
    case 50: case 51: case 53: return 1;
    case 52: return 4;
    case 55: {
      if (i + 3 >= mact.size()) return 0;
      std::vector<Group> g;
      return read_groups(mact, i + 4, mact[i + 3], g) - i;
    }
    case 57: case 59: case 61: case 63: return 2;
    case 58: case 60: case 62: case 64: return 6;
    case 65: case 66: case 67: case 68: return 3;
    default: return 0;
  }
}

void close_message() {
  flush_pending();
  const bool print = s.error && !s.suppressed;
  // A separator is printed only for an error that was not suppressed, when it is fatal or
  // parameter 11 is 1. It has min(72, param[14]) - 1 dollar signs.
  if (print && (s.fatal || s.param[11] == 1)) {
    const size_t len = std::min<size_t>(72, static_cast<size_t>(s.param[14]));
    std::string sep(len > 0 ? len - 1 : 0, '$');
    if (s.fatal) {
      std::string full = " " + sep;
      // The fatal text overwrites the start of the separator line, and a separator shorter than
      // that text gives the text alone. This line bypasses emit, so it is neither trimmed nor
      // paged.
      full.replace(0, std::min(full.size(), kFatalText.size()), kFatalText.substr(0, std::min(full.size(), kFatalText.size())));
      if (full.size() < kFatalText.size()) full = std::string(kFatalText);
      std::fwrite(full.data(), 1, full.size(), out_stream());
      std::fputc('\n', out_stream());
      scratch_copy(full);
    } else {
      emit(sep);
    }
  }
  const bool fatal = s.error && s.fatal;
  s.open = false;
  s.error = s.fatal = s.suppressed = false;
  // The state is cleared before stopping, so the flags are reset even though the run ends.
  if (fatal) mess_stop("Stopped in MESS.");
}

void start_error(const Ctx& c, long level, long index, long pos) {
  if (s.error) {
    // A new message: the one left open ends here, and the text and the data
    // are read from their beginnings again.
    close_message();
    s.open = true;
    s.param[23] = 1;
    s.param[24] = 1;
    s.param[25] = 1;
    reset_m();
    s.int_width = 0;
    s.real_kind = 0;
  }
  flush_pending();
  // Example: level 57 is stop level 5 and print level 7, and with index 3 it raises parameter 19
  // to at least 57003.
  if (level < 0) level = 0;
  if (level > 99) level = 99;
  const long stop = level / 10, prt = level % 10;
  s.param[19] = std::max(s.param[19], std::min(1000 * level + index, 1000000000L));
  s.error = true;
  // The message is fatal when the stop level exceeds min(param[20], 8). With the default of 3, a
  // stop level of 5 is fatal and 1 is not.
  s.fatal = stop > std::min(s.param[20], 8L);
  // A non-fatal error prints nothing whose print level is at most param[21]. The default of 3
  // suppresses a print level of 3 but not 7.
  s.suppressed = !s.fatal && prt <= s.param[21];
  const size_t b = c.text.find("$B");
  // The name in the header is the text before "$B", at most 40 characters.
  const size_t namelen = std::min<size_t>(b == std::string_view::npos ? c.text.size() : b, 40);
  if (!s.suppressed) {
    char buf[160];
    const std::string name(c.text.substr(0, namelen));
    if (stop > 0)
      std::snprintf(buf, sizeof buf, "%s reports error: Stop level = %ld, Print level = %ld, Error index = %ld",
                    name.c_str(), stop, prt, index);
    else
      std::snprintf(buf, sizeof buf, "%s: Print level = %ld, Index = %ld", name.c_str(), prt, index);
    put(buf);
    emit_line();
  }
  // A positive position sets the text cursor. Otherwise a cursor still at or before the name skips
  // past its "$B". Example: "OPTCHK$B..." has "$B" at 6, so the cursor goes to 9, the first
  // character after it.
  if (pos > 0) {
    s.param[23] = pos;
  } else if (b != std::string_view::npos && s.param[23] <= static_cast<long>(b + 2)) {
    s.param[23] = static_cast<long>(b + 3);
  }
}

void usage_error() {
  flush_pending();
  emit(kUsageError);
  close_message();
}

void engine(const Ctx& c) {
  if (!s.ready) set_defaults();
  // A message left open by action 50 keeps its cursors, layouts and pending line for this call.
  if (!s.open) {
    s.open = true;
    s.error = s.fatal = s.suppressed = false;
    s.param[23] = 1;
    s.param[24] = 1;
    s.param[25] = 1;
    reset_m();
    s.int_width = 0;
    s.real_kind = 0;
  }
  size_t i = 0;
  const std::span<int> m = c.mact;
  while (i < m.size()) {
    const int a = m[i];
    const size_t n = action_size(m, i);
    // An unknown code, or an action cut off by the end of mact, is a usage error. A suppressed
    // message just closes instead.
    if (n == 0 || i + n > m.size()) {
      if (s.suppressed) {
        close_message();
        return;
      }
      usage_error();
      return;
    }
    // While suppressed, only the end actions are acted on, so parameter settings and reads are
    // skipped too.
    if (s.suppressed && a != 50 && a != 51) {
      i += n;
      continue;
    }
    if (a >= 1 && a <= 32) {
      const Bound bd = bound_of(a);
      s.param[a] = std::clamp(static_cast<long>(m[i + 1]), bd.lo, bd.hi);
      i += 2;
      continue;
    }
    if (a <= -1 && a >= -32) {
      m[i + 1] = static_cast<int>(s.param[-a]);
      i += 2;
      continue;
    }
    switch (a) {
      case 50:
        return;
      case 51:
        close_message();
        return;
      case 52:
        start_error(c, m[i + 1], m[i + 2], m[i + 3]);
        break;
      case 53:
        do_text(c);
        break;
      case 55: {
        std::vector<Group> g;
        read_groups(m, i + 4, m[i + 3], g);
        do_table(c, m[i + 1], m[i + 2], g);
        break;
      }
      default:
        // Actions 61 to 64, 67 and 68 read reals, so they need dmess.
        if (a >= 61 && a != 65 && a != 66 && !c.reals) {
          usage_error();
          return;
        }
        do_array(c, a, std::span<const int>(m.data() + i + 1, n - 1));
        break;
    }
    i += n;
  }
  close_message();
}

}  // namespace

// Closes the scratch file and replaces the whole state with a default MessState.
void mess_reset() {
  if (s.scratch != nullptr) std::fclose(s.scratch);
  s = MessState{};
}

const MessState& mess_state() { return s; }

bool mess_message_open() { return s.open; }

// Earlier standard output is flushed first. The text and the context go to the message stream and
// to stderr, once when the stream is stderr, and the process exits with status 2.
void mess_stop(std::string_view text) {
  stdout_flush();
  std::FILE* const first = out_stream();
  for (std::FILE* f : {first, stderr}) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    if (!s.stop_context.empty()) {
      std::fwrite(s.stop_context.data(), 1, s.stop_context.size(), f);
      std::fputc('\n', f);
    }
    std::fflush(f);
    if (first == stderr) break;
  }
  std::exit(2);
}

// A null stream sends messages back to standard output.
void mess_stream(std::FILE* f) { s.stream = f; }

void mess_context(std::string_view text) { s.stop_context.assign(text); }

void mess(std::span<int> mact, std::string_view text, std::span<const int> idat) {
  engine(Ctx{mact, text, idat, {}, false});
}

void dmess(std::span<int> mact, std::string_view text, std::span<const int> idat,
           std::span<const double> fdat) {
  if (!s.ready) set_defaults();
  // Significant digits of a double: 1 - trunc(log10(2^-53)) = 16.
  s.param[12] = 1 - static_cast<long>(std::trunc(std::log10(d1mach(3))));
  // Reset on each dmess call, before the actions run. An action 22 in this call still takes
  // effect, but one from an earlier call is overridden.
  s.param[22] = s.param[12];
  engine(Ctx{mact, text, idat, fdat, true});
}

// intchk[0] is 10 times the error index plus a kind. intchk[2] is the space declared and intchk[3]
// the leading places the routine keeps. Triples of option, first location and length follow, up to
// index intchk[1]. Kinds 4 and up leave the message open, and kind % 4 of 2 or 3 prints the table
// even without a problem.
void optchk(std::span<int> intchk, std::span<const int> iopt, std::string_view etext) {
  (void)iopt;
  if (intchk.size() < 4) return;
  const int code = intchk[0];
  const int kind = code % 10;
  const int eindex = code / 10;
  const bool leave_open = kind >= 4;
  const int k = kind % 4;
  const long last = std::min<long>(intchk[1], static_cast<long>(intchk.size()));
  const long declared = intchk[2];
  const long lead = intchk[3];
  struct Region {
    int opt;
    long first, len;
    size_t slot;  // index of the triple in intchk
    bool flexible = false;
    bool bad_first = false, bad_last = false;
  };
  std::vector<Region> reg;
  for (long t = 4; t + 2 < last; t += 3) {
    Region r{intchk[static_cast<size_t>(t)], intchk[static_cast<size_t>(t + 1)],
             intchk[static_cast<size_t>(t + 2)], static_cast<size_t>(t)};
    // A flexible region is option 0 with a negative first and length: -first is the length wanted
    // and -len the least it can accept.
    r.flexible = r.opt == 0 && r.first < 0 && r.len < 0;
    reg.push_back(r);
  }
  // Fixed regions sort first, by first location, so the gap search below can walk them in order.
  std::stable_sort(reg.begin(), reg.end(), [](const Region& a, const Region& b) {
    if (a.flexible != b.flexible) return !a.flexible;
    return a.first < b.first;
  });
  bool problem = false;
  // The flexible region takes the largest gap after the leading places.
  for (Region& r : reg) {
    if (!r.flexible) continue;
    const long wanted = -r.first, least = -r.len;
    // Example: lead 10, declared 100, and fixed regions 11..20 and 41..50 leave gaps 21..40 and
    // 51..100. The flexible region goes at 51 with up to 50 places. On a tie the earlier gap wins.
    long best_first = lead + 1, best_len = -1;
    long start = lead + 1;
    auto consider = [&](long gap_first, long gap_last) {
      const long glen = gap_last - gap_first + 1;
      if (glen > best_len) {
        best_len = glen;
        best_first = gap_first;
      }
    };
    for (const Region& f : reg) {
      if (f.flexible) continue;
      if (f.first > start) consider(start, f.first - 1);
      start = std::max(start, f.first + f.len);
    }
    consider(start, declared);
    r.first = best_first;
    r.len = std::min(wanted, std::max(best_len, 0L));
    if (best_len < least) {
      problem = true;
      r.bad_last = true;
    }
    intchk[r.slot + 1] = static_cast<int>(r.first);
    intchk[r.slot + 2] = static_cast<int>(r.len);
  }
  std::stable_sort(reg.begin(), reg.end(), [](const Region& a, const Region& b) { return a.first < b.first; });
  if (lead > declared) problem = true;  // not even the routine's own places fit
  for (size_t j = 0; j < reg.size(); ++j) {
    Region& r = reg[j];
    if (r.first <= 0) {
      r.bad_first = true;
      problem = true;
    }
    const long lastp = r.first + r.len - 1;
    // A region is flagged if it starts inside the leading places, ends past the declared space, or
    // reaches into the next region by first location.
    if (r.first <= lead || lastp > declared || (j + 1 < reg.size() && lastp >= reg[j + 1].first)) {
      r.bad_last = true;
      problem = true;
    }
  }
  if (problem || k >= 2) {
    long level = 7;
    // Level 57 is stop level 5 and print level 7, and 17 is stop level 1. A report without a
    // problem uses level 7 and never stops.
    if (problem) level = (k == 0 || k == 2) ? 57 : 17;
    // Layout: the two "$I" values of the text come first, then one row of option, first and last
    // per region for the table rows.
    std::vector<int> idat{static_cast<int>(declared), static_cast<int>(lead)};
    for (const Region& r : reg) {
      idat.push_back(r.opt);
      idat.push_back(static_cast<int>(r.bad_first ? -std::labs(r.first) : r.first));
      const long lastp = r.first + r.len - 1;
      idat.push_back(static_cast<int>(r.bad_last ? -std::labs(lastp) : lastp));
    }
    std::string text =
        "OPTCHK$B\"Option 0\" is for space not associated with a specific option.$N"
        "\"First Loc.\" is negated if user did not set value.$N"
        "\"Last Loc.\" is negated if option needs attention.$N"
        "Space avail. = $I; all options must have first loc. > $I$E"
        "Option #$HFirst Loc.$HLast Loc.$E"
        "From subprogram/argument: $B";
    text += etext;
    text += "$E";
    // Opens the error at the text after "OPTCHK$B" and prints the notes up to the first "$E". Then
    // come a heading row from the three "$H" items in widths 9, 11 and 10, and one row per region.
    // Two text actions print "From subprogram/argument: " and then etext.
    std::vector<int> act{52, static_cast<int>(level), eindex, 0, 53,
                         55, 0, 1, 3, 900201, 1100201, 1000201,
                         55, 1, static_cast<int>(reg.size()), 3, 900201, 1100201, 1000201,
                         53, 53, leave_open ? 50 : 51};
    mess(act, text, idat);
  }
  // A negated intchk[1] tells the routine that a problem was found.
  if (problem) intchk[1] = -intchk[1];
  // After the last sort, this is one past the region that starts last.
  if (!reg.empty()) intchk[2] = static_cast<int>(reg.back().first + reg.back().len);
}
