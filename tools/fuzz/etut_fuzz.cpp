// etut_fuzz - an ET-UT file through etmini, then ET - UT across its dates.
// Allowed end: abort (255). Value oracle: a table that was read has finite
// dates in increasing order and finite values, and ET - UT is finite wherever
// etmut gives status 0; every row read has a date that exists.
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <string>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "time_scales.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

// A run that ends on purpose leaves its file connected (the end of the
// process would close it): each input frees the units when it is done, so
// that it leaves no descriptor open and the next input finds them free.
void close_units() {
  for (int unit = 50; unit <= 100; ++unit) {
    if (std::FILE* f = unit_stream(unit)) std::fclose(f);
  }
  units_registry_reset();
}

// An integer field (columns first..last, blanks ignored); -1 when it is not one.
long int_field(std::string_view line, std::size_t first, std::size_t last) {
  std::string t;
  for (std::size_t c = first; c <= last && c <= line.size(); ++c)
    if (line[c - 1] != ' ') t += line[c - 1];
  if (t.empty()) return 0;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  return *end == '\0' ? v : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    std::string p = fuzz::scratch_dir() + "/etmut.dat";
    fuzz::set_env("ETMFILE", p.c_str());
    fuzz::set_env("QIRD_DATA", nullptr);
    return p;
  }();
  time_scales_reset();
  varlist_reset();
  errmsg_reset();
  fuzz::write_file(path, data, size);
  fuzz::run_guarded(
      [&] {
        vldef("ETMFILE:c");
        etmini(get_unit(), -26.0f);
        const TimeScalesState& s = time_scales_state();
        for (int k = 0; k <= s.n; ++k) fuzz::expect_finite(s.jd[std::size_t(k)], "table date");
        for (int k = 1; k <= s.n; ++k) fuzz::expect_finite(s.etut[std::size_t(k)], "table ET - UT");
        // Equal dates on two rows are allowed; a date before the one above is not.
        for (int k = 1; k <= s.n; ++k)
          if (!(s.jd[std::size_t(k)] >= s.jd[std::size_t(k - 1)]))
            fuzz::oracle_fail("table date %d (JD %.17g) is before JD %.17g", k, s.jd[std::size_t(k)],
                              s.jd[std::size_t(k - 1)]);
        // Every row read (and the row that stopped the reading) has a date
        // that exists: year, month and day in (I4,2I2).
        const std::vector<std::string_view> lines =
            fuzz::split(std::string_view(reinterpret_cast<const char*>(data), size), "\n");
        for (std::size_t k = 0; k < lines.size() && k <= std::size_t(s.n); ++k) {
          if (lines[k].find_first_not_of(" \t\r") == std::string_view::npos) break;  // a blank line ends the data
          std::string_view row = lines[k];
          if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
          const std::string what = "row " + std::to_string(k + 1) + " '" + std::string(row) + "'";
          fuzz::expect_date(int_field(row, 1, 4), int_field(row, 5, 6), int_field(row, 7, 8), what.c_str());
        }
        double det = 0;
        int status = 0;
        auto ask = [&](double jd) {
          etmut(jd, det, status);
          if (status == 0) fuzz::expect_finite(det, "ET - UT");
        };
        for (int k = 0; k <= s.n; ++k) {
          ask(s.jd[std::size_t(k)]);
          ask(s.jd[std::size_t(k)] + 0.5);
        }
        for (double jd : {2441317.5, 2451545.0, 2470000.5, 2300000.5}) ask(jd);
      },
      {255});
  close_units();
  return 0;
}
