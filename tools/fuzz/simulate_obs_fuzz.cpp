// simulate_obs_fuzz - simulate_obs's readers: the keyword file through
// read_keys, then an observation list through read_list with the SIGMA read.
//
// Input: the text before the first line "%%" is the keyword file, the text
// after it the OBS_LIST file (read only when the keywords were accepted).
// Allowed ends: the tool's failure exit (1), the keyword store's (255).
//
// Value oracle: accepted keywords give a finite EPOCH and ELEMENTS, a finite
// positive SIGMA and, when given, a finite H; every planned observation of an
// accepted list has a finite date, a code of three characters and a finite
// positive sigma.
#include <cmath>
#include <string>
#include <vector>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "sim_input.hpp"
#include "varlist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string keys = fuzz::scratch_dir() + "/keys.txt", list = fuzz::scratch_dir() + "/list.txt";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = text.find("\n%%\n");
  fuzz::write_file(keys, text.substr(0, cut));
  fuzz::write_file(list, cut == std::string_view::npos ? std::string_view() : text.substr(cut + 4));
  varlist_reset();
  errmsg_reset();
  fuzz::run_guarded(
      [&] {
        const sim::SimKeys k = sim::read_keys(keys);
        fuzz::expect_finite(k.epoch, "EPOCH");
        for (double v : k.el) fuzz::expect_finite(v, "ELEMENTS value");
        if (!(std::isfinite(k.sigma) && k.sigma > 0)) fuzz::oracle_fail("SIGMA %.17g", k.sigma);
        if (k.with_mag) fuzz::expect_finite(k.h, "H");
        if (cut == std::string_view::npos) return;
        for (const sim::Planned& p : sim::read_list(list, k.sigma)) {
          fuzz::expect_finite(p.jd_utc, "planned date");
          if (p.code.size() != 3) fuzz::oracle_fail("code '%s' of %zu characters", p.code.c_str(), p.code.size());
          if (!(std::isfinite(p.sigma) && p.sigma > 0)) fuzz::oracle_fail("planned sigma %.17g", p.sigma);
        }
      },
      {1, 255});
  return 0;
}
