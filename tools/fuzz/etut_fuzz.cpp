// etut_fuzz - an ET-UT file through etmini, then ET - UT across its dates.
// Allowed end: abort (255).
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
        double det = 0;
        int status = 0;
        for (int k = 0; k <= s.n; ++k) {
          etmut(s.jd[std::size_t(k)], det, status);
          etmut(s.jd[std::size_t(k)] + 0.5, det, status);
        }
        for (double jd : {2441317.5, 2451545.0, 2470000.5, 2300000.5}) etmut(jd, det, status);
      },
      {255});
  return 0;
}
