// vladd_fuzz - keyword text through vladd, then every declared keyword read back.
//
// Input: the first byte chooses the store's settings (bit 0 override, bit 1
// skip undeclared keywords, bit 2 no declarations at all); the rest is keyword
// text, one line per vladd call. Allowed end: the store's failure exit (255).
// Value oracle: every number and time read back is finite, and the date text
// of a time keyword ("yyyy-Mmm-dd[_hh:mm[:ss]]") names a date that exists.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "varlist.hpp"

namespace {

// Every type and dimension form of the declarations the programs make.
constexpr const char* kDecl =
    "A B(3) C:i D(2,3):f E:l F:c G:t H(-2:2):u SBPERT(128):c ETMFILE:c "
    "OBS_START:t OBS_STOP:t ACCEPT_ALL:l X(0:1,-1:1,2):f";

// A date text yyyy-Mmm-dd[_hh:mm[:ss]] against the calendar; other texts
// (a time given as a Julian date or a relative time) are left alone.
void check_date_text(const std::string& text, const char* name) {
  static const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  long year = 0;
  char mon[4] = {};
  int day = 0, n = 0;
  if (std::sscanf(text.c_str(), "%ld-%3[A-Za-z]-%d%n", &year, mon, &day, &n) != 3) return;
  int month = 0;
  for (int k = 0; k < 12; ++k)
    if (strncasecmp(mon, kMonths[k], 3) == 0) month = k + 1;
  const std::string what = std::string(name) + " date text '" + text + "'";
  fuzz::expect_date(year, month, day, what.c_str());
  int hour = 0, minute = 0, m = 0;
  double seconds = 0;
  const char* rest = text.c_str() + n;
  if (std::sscanf(rest, "_%d:%d%n", &hour, &minute, &m) == 2) {
    if (rest[m] == ':') seconds = std::strtod(rest + m + 1, nullptr);
    fuzz::expect_clock(hour, minute, seconds, what.c_str());
  }
}

void read_back() {
  std::array<double, 128> d{};
  std::array<int, 128> i{};
  std::array<bool, 128> l{};
  std::array<std::string, 128> c;
  for (const char* name : {"A", "B", "C", "D", "H", "X", "G", "OBS_START"}) {
    d.fill(0);
    if (vlrdd(name, d))
      for (double v : d) fuzz::expect_finite(v, name);
    vlrdi(name, i);
  }
  for (const char* name : {"E", "ACCEPT_ALL"}) vlrdl(name, l);
  for (const char* name : {"F", "SBPERT", "ETMFILE", "G", "A"}) vlrdc(name, c, 24);
  for (const char* name : {"G", "OBS_START", "OBS_STOP"}) {
    c.fill(std::string());
    if (vlrdc(name, c, 24))
      for (const std::string& t : c) check_date_text(t, name);
    d.fill(0);
    if (vlrdt(name, 2450000.5, d))
      for (double v : d) fuzz::expect_finite(v, name);
  }
  vldmp(6);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  varlist_reset();
  errmsg_reset();
  const unsigned flags = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz::run_guarded(
      [&] {
        vlovr((flags & 1u) != 0);
        vlign((flags & 2u) != 0);
        if ((flags & 4u) == 0) vldef(kDecl);
        for (std::string_view line : fuzz::split(text, "\n")) vladd(line, 1);
        read_back();
      },
      {255});
  return 0;
}
