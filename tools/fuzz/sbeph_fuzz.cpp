// sbeph_fuzz - a small-body ephemeris keyed file: sbopen, then every body's
// state at the start, middle and stop of its span, masses, radii and names.
// Allowed ends: abort (255), keyed-file failure (1).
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
        const int m = sbsize();
        std::vector<int> codes(static_cast<std::size_t>(m), 2);
        std::vector<double> states(6 * static_cast<std::size_t>(m));
        for (double t : {start, 0.5 * (start + stop), stop}) sbhpv(t, 0.0, codes.data(), states.data());
        std::vector<double> values(static_cast<std::size_t>(m));
        sbcon("GM", 0, values.data());
        sbcon("RD", 0, values.data());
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
