// eop_fuzz - an Earth-orientation file through eop_ini, then values with rates
// at the first, middle and last rows and just outside the table.
// Allowed end: abort (255). Value oracle: a table that loaded has finite
// values in rows of increasing time, and every value eop_get returns with
// status 0 is finite.
#include <cstdio>
#include <string>

#include "eop.hpp"
#include "errmsg.hpp"
#include "fuzz_support.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    std::string p = fuzz::scratch_dir() + "/eop.dat";
    fuzz::set_env("EOPFILE", p.c_str());
    return p;
  }();
  eop_reset();
  varlist_reset();
  errmsg_reset();
  fuzz::write_file(path, data, size);
  fuzz::run_guarded(
      [&] {
        eop_def();
        int status = -1;
        eop_ini(2400000.5, status);  // days from T0 are MJD
        if (status != 0) return;
        const EopState& s = eop_state();
        for (std::size_t k = 0; k < s.table.size(); ++k) fuzz::expect_finite(s.table[k], "table value");
        for (int k = 1; k < s.n; ++k)
          if (!(s.table[std::size_t(7 * k)] > s.table[std::size_t(7 * (k - 1))]))
            fuzz::oracle_fail("row %d at MJD %.17g does not follow row %d at %.17g", k + 1,
                              s.table[std::size_t(7 * k)], k, s.table[std::size_t(7 * (k - 1))]);
        // A file without rows is read; its times are then any.
        const double first = s.n > 0 ? s.table[0] : 51544.5;
        const double last = s.n > 0 ? s.table[std::size_t(7 * (s.n - 1))] : first;
        double tai_utc = 0, tai_ut1 = 0, pole[2], nut[4];
        for (double t : {first, 0.5 * (first + last), last, first - 1.0, last + 1.0}) {
          for (bool rates : {true, false}) {
            eop_get(t, rates, tai_utc, tai_ut1, pole, nut, status);
            if (status != 0) continue;
            for (double v : {tai_utc, tai_ut1, pole[0], pole[1], nut[0], nut[1], nut[2], nut[3]})
              fuzz::expect_finite(v, "eop_get value");
          }
        }
      },
      {255});
  close_units();
  return 0;
}
