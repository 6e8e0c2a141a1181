// sbeph_fuzz - a small-body ephemeris keyed file: sbopen, then every body's
// state at the start, middle and stop of its span, masses, radii and names.
// Allowed ends: abort (255), keyed-file failure (1).
// Value oracle: a file that opened has a finite span start < stop, finite
// states, masses GM finite and positive and radii finite and not negative.
#include <cmath>
#include <string>
#include <vector>

#include "errmsg.hpp"
#include "ephemeris.hpp"
#include "fuzz_support.hpp"
#include "kesto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_dir() + "/sbeph.zqh";
  ephemeris_reset();
  kesto_reset();
  errmsg_reset();
  fuzz::write_file(path, data, size);
  fuzz::run_guarded(
      [&] {
        std::string id;
        double equinox = 0, start = 0, stop = 0;
        int n = 0;
        sbopen(path, id, equinox, start, stop, n);
        fuzz::expect_finite(start, "start");
        fuzz::expect_finite(stop, "stop");
        if (!(start < stop)) fuzz::oracle_fail("span %.17g to %.17g", start, stop);
        const int m = sbsize();
        std::vector<int> codes(static_cast<std::size_t>(m), 2);
        std::vector<double> states(6 * static_cast<std::size_t>(m));
        for (double t : {start, 0.5 * (start + stop), stop}) {
          sbhpv(t, 0.0, codes.data(), states.data());
          for (double v : states) fuzz::expect_finite(v, "small-body state");
        }
        std::vector<double> values(static_cast<std::size_t>(m));
        sbcon("GM", 0, values.data());
        for (double v : values)
          if (!(std::isfinite(v) && v > 0)) fuzz::oracle_fail("GM %.17g", v);
        sbcon("RD", 0, values.data());
        for (double v : values)
          if (!(std::isfinite(v) && v >= 0)) fuzz::oracle_fail("radius %.17g", v);
        std::vector<std::string> names(static_cast<std::size_t>(m));
        int count = 0;
        sbget(codes.data(), count, names);
        for (int k = 0; k <= m + 1; ++k) {
          std::string name;
          sbonam(k, name);
        }
      },
      {255, 1});
  ephemeris_reset();
  kesto_reset();
  return 0;
}
