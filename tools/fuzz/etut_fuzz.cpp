// etut_fuzz - an ET-UT file through etmini, then ET - UT across its dates.
// Allowed end: abort (255). Value oracle: a table that was read has finite
// dates in increasing order and finite values, and ET - UT is finite wherever
// etmut gives status 0.
#include <cstdio>
#include <string>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "time_scales.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

// A run that ends on purpose leaves its file connected; the next input needs
// the units free again.
void close_units() {
  for (int unit = 50; unit <= 100; ++unit) {
    if (std::FILE* f = unit_stream(unit)) std::fclose(f);
  }
  units_registry_reset();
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
  close_units();
  errmsg_reset();
  fuzz::write_file(path, data, size);
  fuzz::run_guarded(
      [&] {
        vldef("ETMFILE:c");
        etmini(get_unit(), -26.0f);
        const TimeScalesState& s = time_scales_state();
        for (int k = 0; k <= s.n; ++k) fuzz::expect_finite(s.jd[std::size_t(k)], "table date");
        for (int k = 1; k <= s.n; ++k) fuzz::expect_finite(s.etut[std::size_t(k)], "table ET - UT");
        for (int k = 1; k <= s.n; ++k)
          if (!(s.jd[std::size_t(k)] > s.jd[std::size_t(k - 1)]))
            fuzz::oracle_fail("table date %d (JD %.17g) does not follow JD %.17g", k, s.jd[std::size_t(k)],
                              s.jd[std::size_t(k - 1)]);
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
  return 0;
}
