// orb_buffer.cpp - solution buffer, ranking, orbit output, run summary.
#include "orb_buffer.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>

#include "objloop.hpp"
#include "obs_details.hpp"
#include "textfmt.hpp"

namespace tarniv {

namespace {

// The one buffer returned by orb_buffer: storeels appends records to it and select_orbit ranks and
// writes them.
OrbBuffer ob;

constexpr double kMjdOffset = 2400000.5;  // Julian date minus modified Julian date

// Ranking keys: not suspicious first, then RMS, then eccentricity, both by value.
constexpr SortKey kRankKeys[3] = {{160, 160}, {124, 129, true}, {39, 53, true}};

// Overwrites text.size() characters from 1-based column first_col, so a record keeps its length
// while the text ends inside it; put(rec, 166, x) starts at index 165.
void put(std::string& rec, int first_col, const std::string& text) {
  rec.replace(static_cast<std::size_t>(first_col - 1), text.size(), text);
}

// 1-based column read: at(rec, 158) is rec[157], where storeels writes 'H'.
char at(const std::string& rec, int col) { return rec[static_cast<std::size_t>(col - 1)]; }

// The finite number a key's text holds, blanks around it ignored ("100.00",
// "1.23E6"); false for any other text.
bool key_value(std::string_view text, double& v) {
  // Empty or all-blank text is no number, so vesk_sortstrswap compares such a key by character
  // codes instead.
  const std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return false;
  text = rtrim(text.substr(b));
  // The whole trimmed text must be consumed, so "1.2x" is refused as well as a non-finite value.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(v);
}

// Histogram bin (0-based) of an RMS text: hundredths of an arcsec, from the
// thousandths the text holds, so that 0.290 falls in the bin of 0.29; 0.30 and
// above, or an unreadable text, in the last bin.
int rms_bin(const std::string& text) {
  // Rounding to thousandths first keeps 0.29 in bin 29 even when v * 1000 comes out as 289.999…;
  // 0.2996 rounds to 300 and so lands in the last bin (30), like a negative or unreadable text.
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v) || v < 0.0) return kRmsBins - 1;
  const double thousandths = std::round(v * 1000.0);
  if (thousandths >= 10.0 * (kRmsBins - 1)) return kRmsBins - 1;
  return static_cast<int>(thousandths) / 10;
}

// Elements that describe an orbit: finite, q > 0, e >= 0, the inclination in
// [0, 180], the node and the argument of perihelion in [0, 360).
bool possible_orbit(const Elements& el) {
  // elements_finite is tested first, so a NaN never reaches the range comparisons.
  return elements_finite(el) && el.q > 0.0 && el.e >= 0.0 && el.incl >= 0.0 && el.incl <= 180.0 &&
         el.node >= 0.0 && el.node < 360.0 && el.w >= 0.0 && el.w < 360.0;
}

// The rank field sits at output column 317 for the raw-copy format and at 282 for the orbit line,
// six characters wide, inside the part output_text writes.
void write_rank(std::string& rec, int rank) {
  put(rec, ob.output_format == 1 ? 166 + 151 : 166 + 116, fmt_i(rank, 6));
}

// Only columns 166 onward are written, trailing blanks removed and a newline added.
std::string output_text(const std::string& rec) {
  return std::string(rtrim(std::string_view(rec).substr(kRawLength))) + "\n";
}

// Two-decimal percentage; a whole of 0 prints 0.00 instead of dividing by zero.
std::string pct(long part, long whole) { return fmt_f(whole > 0 ? 100.0 * part / whole : 0.0, 6, 2); }

}  // namespace

OrbBuffer& orb_buffer() { return ob; }

void orb_buffer_reset() { ob = OrbBuffer{}; }

bool storeels(const Elements& el, int first, int last, double h, double spread, double /*g*/, double rms,
              char method) {
  ObsDetails& od = obs_details();
  if (!possible_orbit(el)) {
    if (od.debug) std::fputs(free_line({"In STOREELS: no orbit:", el.q, el.e, el.incl, el.node, el.w}).c_str(), stdout);
    return false;
  }
  // When calcrms fails, rms stays 0 and the test below rejects the elements.
  if (rms == 0.0) {
    // A failed correction, or none: the RMS and H of the elements as they stand.
    double r = 0.0, hh = h;
    if (calcrms(el, r, hh) == DcStatus::ok) {
      rms = r;
      h = hh;
    }
  }
  if (od.debug) std::fputs(free_line({"In STOREELS: RES_RMS = ", rms, od.pref_rms}).c_str(), stdout);
  // Written as !(rms <= max_rms) so that a NaN RMS is rejected too.
  if (rms == 0.0 || !(rms <= od.max_rms)) return false;

  // first and last index the triple arrays, not the observations; e.g. jd 2451545.3 and 2451547.9
  // average 2451546.6, truncate to 2451546 and give epoch 2451546.5.
  const double epoch = std::trunc((od.jd[static_cast<std::size_t>(first)] + od.jd[static_cast<std::size_t>(last)]) / 2.0) + 0.5;
  if (od.nelements == 0) od.nelements = 6;
  const std::string des = fmt_a(od.pdes, 12);
  const double tp_mjd = el.t_peri - kMjdOffset, ep_mjd = epoch - kMjdOffset;

  // A number after a text keeps its value in its width; one after another number is
  // also kept apart from it by a blank.
  std::string rec(kRecordLength, ' ');
  // ob.nsol + 1 is this record's 1-based number within the object; designation, elements and RMS
  // fill the raw columns the ranking keys read (RMS at 124-129, eccentricity at 39-53).
  std::string raw = des + " undef COM " + fmt_f(el.q, 15, 9) + fmt_f_apart(el.e, 15, el.e >= 100.0 ? 7 : 9) +
                    fmt_f_apart(el.incl, 12, 7) + fmt_f_apart(el.node, 12, 7) + fmt_f_apart(el.w, 12, 7) +
                    fmt_f_apart(tp_mjd, 18, 7) + fmt_f_apart(h, 7, 2) + fmt_f_apart(ep_mjd, 8, 1) +
                    fmt_f_apart(rms, 7, 3) + fmt_i(od.nobs, 4) + fmt_f_apart(od.observed_arc, 9, 3) + " " +
                    std::string(1, method) + fmt_i(od.nelements, 1) + fmt_i(ob.nsol + 1, 6) + std::string(6, ' ') +
                    "   " + fmt_f_apart(spread, 5, 2);
  put(rec, 1, raw);

  const bool gauss = method == 'O' || method == 'C';
  const bool suspicious = rms > od.pref_rms || el.e >= 1.0 || (gauss && el.e > 0.4 && el.q < 0.6);
  const bool unusual = (el.e < 1.0 && el.e >= 0.4 && el.q < 2.0) || (gauss && rms > od.des_rms);
  // Indices 157 to 159 are columns 158 to 160; the first ranking key compares column 160 by
  // character code, so a blank (not suspicious) sorts before 'S'.
  if (spread > od.max_dh_v) rec[157] = 'H';
  if (unusual) rec[158] = 'U';
  if (suspicious) {
    rec[159] = 'S';
    ++ob.nsuspect;
  }

  // The raw-copy format duplicates columns 1-165 into 166-330, so the raw solution itself is what
  // gets written.
  if (ob.output_format == 1) {
    put(rec, 166, rec.substr(0, kRawLength));
  } else {
    put(rec, 166, des + " COM " + fmt_f(el.q, 15, 9) + fmt_f_apart(el.e, 15, 9) + fmt_f_apart(el.incl, 12, 7) +
                      fmt_f_apart(el.node, 12, 7) + fmt_f_apart(el.w, 12, 7) + fmt_f_apart(tp_mjd, 18, 7) +
                      fmt_f_apart(h, 6, 2) + fmt_f_apart(ep_mjd, 8, 1) + fmt_i(ob.nsol + 1, 7) +
                      fmt_i(od.nelements, 2) + " -1 TAR-NIV");
  }

  // store_count counts consecutive stores for one designation and is kept only in debug runs.
  if (od.debug) {
    if (od.pdes == ob.count_pdes) {
      ++ob.store_count;
    } else {
      ob.count_pdes = od.pdes;
      ob.store_count = 1;
    }
    std::fputs(free_line({"In STOREELS: COUNT = ", ob.store_count}).c_str(), stdout);
    std::fputs(free_line({rec}).c_str(), stdout);
  }

  // orbits is not cleared between objects: an existing slot is overwritten, otherwise the vector
  // grows, so only the first nsol entries belong to the current object.
  const std::size_t slot = static_cast<std::size_t>(ob.nsol);
  if (slot < ob.orbits.size())
    ob.orbits[slot] = std::move(rec);
  else
    ob.orbits.push_back(std::move(rec));
  ++ob.nsol;
  return true;
}

void select_orbit() {
  if (obs_details().debug) std::fputs(free_line({"SELECT_ORBIT: NSOL = ", ob.nsol}).c_str(), stdout);
  if (ob.nsol <= 0) return;
  // low = high = 0 sorts records 1 to nsol; a single record needs no sorting.
  if (ob.nsol > 1) sortmstr(ob.orbits, ob.nsol, 0, 0, kRankKeys);
  if (ob.out_all) {
    for (int j = 0; j < ob.nsol; ++j) {
      std::string& rec = ob.orbits[static_cast<std::size_t>(j)];
      write_rank(rec, j + 1);
      std::fputs(output_text(rec).c_str(), ob.out);
    }
    return;
  }
  std::string& rec = ob.orbits[0];
  // Columns 124-129 hold the RMS text; write_rank writes far to the right of it.
  const int bin = rms_bin(rec.substr(123, 6));
  write_rank(rec, 1);
  const std::string line = output_text(rec);
  // The record is diverted only when bad_h is on, the record has 'H' and the bad-H file is open;
  // otherwise it goes to out.
  if (ob.bad_h && at(rec, 158) == 'H' && ob.badh_file) {
    std::fputs(line.c_str(), ob.badh_file);
    ++ob.n_bad_h;
  } else {
    std::fputs(line.c_str(), ob.out);
  }
  // Histogram and suspicious count are taken whichever file received the orbit.
  ++ob.rms_count[static_cast<std::size_t>(bin)];
  if (at(rec, 160) == 'S') ++ob.nsuspicious;
}

bool vesk_sortstrswap(const std::string& a, const std::string& b, std::span<const SortKey> keys) {
  for (const SortKey& k : keys) {
    const std::size_t pos = static_cast<std::size_t>(k.first - 1), len = static_cast<std::size_t>(k.last - k.first + 1);
    const std::string_view ta = std::string_view(a).substr(pos, len), tb = std::string_view(b).substr(pos, len);
    double va = 0.0, vb = 0.0;
    // A numeric key falls back to a text comparison when either side is no number; equal values
    // move on to the next key even if their texts differ ("100.00" and "100.0").
    if (k.numeric && key_value(ta, va) && key_value(tb, vb)) {
      if (va != vb) return va < vb;
      continue;
    }
    const int c = ta.compare(tb);
    if (c != 0) return c < 0;
  }
  return false;
}

void sortmstr(std::vector<std::string>& records, int n, int low, int high, std::span<const SortKey> keys) {
  if (low == 0 && high == 0) {
    low = 1;
    high = n;
  }
  auto rec = [&](int i) -> std::string& { return records[static_cast<std::size_t>(i - 1)]; };
  auto before = [&](const std::string& a, const std::string& b) { return vesk_sortstrswap(a, b, keys); };
  // Ranges of fewer than 15 records: for each i, any later record that sorts before it is swapped
  // in, leaving the smallest at i; equal records may change order.
  if (high - low + 1 < 15) {
    for (int i = low; i < high; ++i)
      for (int j = i; j <= high; ++j)
        if (before(rec(j), rec(i))) std::swap(rec(i), rec(j));
    return;
  }
  // Quicksort without recursion: the larger part is stacked, the smaller done next,
  // so the stack never holds more than log2(n) pairs.
  std::vector<std::pair<int, int>> stack;
  stack.emplace_back(low, high);
  while (!stack.empty()) {
    auto [l, r] = stack.back();
    stack.pop_back();
    while (l < r) {
      // The pivot is copied because the swaps below can move the record at the middle index.
      const std::string pivot = rec((l + r) / 2);
      int i = l, j = r;
      while (i <= j) {
        while (before(rec(i), pivot)) ++i;
        while (before(pivot, rec(j))) --j;
        if (i <= j) {
          if (i != j) std::swap(rec(i), rec(j));
          ++i;
          --j;
        }
      }
      // The smaller part is continued in this loop and the larger pushed, which bounds the stack
      // depth.
      if (j - l < r - i) {
        stack.emplace_back(i, r);
        r = j;
      } else {
        stack.emplace_back(l, j);
        l = i;
      }
    }
  }
}

void run_summary(std::FILE* log, double cpu_seconds) {
  const ObsDetails& od = obs_details();
  std::string s;
  auto line = [&](const char* label, long v) { s += std::string(label) + fmt_i(v, 9) + "\n"; };
  line("Number of objects examined  = ", od.objects_examined);
  if (!od.nocalc) {
    // Objects with orbits are examined minus unsolved; when bad-H orbits exist, a second figure
    // leaves them out.
    const long with = od.objects_examined - od.objects_no_solution;
    s += "Number of objects w/orbits  = " + fmt_i(with, 9) + " (" + pct(with, od.objects_examined) + "%)";
    if (ob.n_bad_h != 0)
      s += " = " + fmt_i(with - ob.n_bad_h, 9) + " (" + pct(with - ob.n_bad_h, od.objects_examined) + "%)";
    s += "\n";
    line("Number of no-soln objects   = ", od.objects_no_solution);
    line("Number of orbits generated  = ", od.orbits_generated);
    line("Number of mul-soln objects  = ", od.objects_multi_solution);
    line("Number of 'suspicious' orbs = ", ob.nsuspicious);
  }
  line("Number of insuff-obs objs   = ", od.ninsuffobs);
  if (!od.nocalc) {
    line("PASS1ZEROSOL = ", od.pass1zerosol);
    line("PASS2ZEROSOL = ", od.pass2zerosol);
    line("PASS3ZEROSOL = ", od.pass3zerosol);
    line("PASS4ZEROSOL = ", od.pass4zerosol);
    line("Bad H orbits = ", ob.n_bad_h);
    if (!ob.out_all) {
      s += "Distribution of rms residuals (0.01\" bins, 0.00 to 0.30):\n";
      // b = 1, 7, 13, 19, 25 gives five rows of six bins covering bins 0-29; the row for b = 7 is
      // labelled 0.06-0.11 and shows bins 6 to 11; the open last bin follows.
      for (int b = 1; b <= 25; b += 6) {
        s += fmt_f((b - 1) / 100.0, 4, 2) + "-" + fmt_f((b + 4) / 100.0, 4, 2);
        for (int k = b; k < b + 6; ++k) s += fmt_i(ob.rms_count[static_cast<std::size_t>(k - 1)], 8);
        s += "\n";
      }
      s += fmt_f(0.30, 4, 2) + "     " + fmt_i(ob.rms_count[kRmsBins - 1], 8) + "\n";
    }
  }
  s += "CPU time = " + fmt_f(cpu_seconds, 12, 3) + " secs\n";
  std::fputs(s.c_str(), log);
}

bool help_file(const std::string& name, std::FILE* out, int* error) {
  const std::string path(rtrim(name));
  // errno is cleared so that the number reported comes from this open or read; an empty name
  // reports 0.
  errno = 0;
  std::ifstream in(path);
  if (path.empty() || !in) {
    if (error != nullptr) *error = path.empty() ? 0 : errno;
    std::fputs(free_line({"Help file not found."}).c_str(), out);
    std::fputs(free_line({"Define TARNIV_HELP environment variable or use -helpfile flag"}).c_str(), out);
    return false;
  }
  std::string text;
  bool cut = false;
  // Lines are shown whole, however long.
  while (read_input_line(in, std::string::npos, text, cut) == LineRead::line) {
    std::fputs(free_line({rtrim(text)}).c_str(), out);
  }
  // A name that opens but cannot be read (a folder) gives no help either.
  if (in.bad()) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return true;
}

void ucs(std::string& text) {
  // Blank text is left as it is; only ASCII a to z change, any other byte is kept.
  if (rtrim(text).empty()) return;
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

}  // namespace tarniv
