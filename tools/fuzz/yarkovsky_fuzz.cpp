// yarkovsky_fuzz - a Yarkovsky parameter file through yarko_ini; on success
// the acceleration and all its partials at a few heliocentric states.
//
// Value oracle: a file that was accepted gives finite accelerations and
// partials wherever yarko_accel returns status 0; a tabulated model has
// finite grids and table values; a linear model has its spin axis at a
// declination within 90 degrees. Allowed end: abort (255, the file cannot be
// opened); yarko_ini otherwise returns statuses.
#include <cmath>
#include <string>

#include "constants.hpp"
#include "constants_mod.hpp"
#include "dilup.hpp"
#include "errmsg.hpp"
#include "filenames.hpp"
#include "fuzz_support.hpp"
#include "mess.hpp"
#include "units.hpp"
#include "varlist.hpp"
#include "yarkovsky.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    std::string p = fuzz::scratch_dir() + "/test.yrk";
    fuzz::set_env("YRKFILE", p.c_str());
    return p;
  }();
  varlist_reset();
  filenames_reset();
  errmsg_reset();
  mess_reset();
  dilup_reset();
  yarko_reset();
  constants_mod_reset();
  constants_mod().cos_obliquity = std::cos(kObliquityJ2000);
  constants_mod().sin_obliquity = std::sin(kObliquityJ2000);
  fuzz::write_file(path, data, size);
  fuzz::run_guarded(
      [&] {
        vldef("YRKFILE:c YRK_TAG:c");
        int status = -1;
        yarko_ini(status);
        if (status != 0) return;
        const YarkoState& s = yarko_state();
        if (s.tabulated) {
          for (double v : s.grid) fuzz::expect_finite(v, "table grid value");
          for (double v : s.table) fuzz::expect_finite(v, "table acceleration");
        } else {
          fuzz::expect_in(s.pole[1], -90, 90, "declination of the spin axis, degrees");
        }
        // Heliocentric states, au and au/day: near 1 au, off the ecliptic, far out.
        static const double kStates[][6] = {{1.0, 0.0, 0.0, 0.0, 0.0172, 0.0},
                                            {-0.3, 1.9, 0.4, -0.011, -0.002, 0.001},
                                            {0.0, -4.5, -1.0, 0.008, 0.0, -0.0005}};
        for (const auto& st : kStates)
          for (double lgk : {-2.0, -0.5, -3.7}) {
            double a[3] = {0, 0, 0};
            yarko_accel(st, st + 3, lgk, 2500.0, true, true, true, a, status);
            if (status != 0) continue;
            for (double v : a) fuzz::expect_finite(v, "acceleration");
            double part_r[3][3], part_lgk[3], part_rho[3];
            int ps = 0;
            yarko_part(part_r, part_lgk, part_rho, &ps);
            for (const auto& row : part_r)
              for (double v : row) fuzz::expect_finite(v, "partial by position");
            for (double v : part_lgk) fuzz::expect_finite(v, "partial by LGK");
            for (double v : part_rho) fuzz::expect_finite(v, "partial by RHO");
          }
      },
      {255});
  // A run that ends on purpose leaves the file connected.
  for (int unit = 50; unit <= 100; ++unit)
    if (std::FILE* f = unit_stream(unit)) std::fclose(f);
  units_registry_reset();
  return 0;
}
