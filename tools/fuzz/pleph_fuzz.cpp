// pleph_fuzz - a planetary ephemeris keyed file: peopen, then states, the
// Earth and Moon, constants and nutations at the start, middle and stop of
// its span. Allowed ends: abort (255), keyed-file failure (1).
// Value oracle: a file that opened has a finite span start < stop; every
// state and nutation returned is finite and the constants AU, EMRAT, CLIGHT
// and the masses GMS, GM1 to GM9 and GMB are finite and positive.
#include <cmath>
#include <string>

#include "errmsg.hpp"
#include "ephemeris.hpp"
#include "fuzz_support.hpp"
#include "kesto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_dir() + "/pleph.zqh";
  ephemeris_reset();
  kesto_reset();
  errmsg_reset();
  fuzz::write_file(path, data, size);
  fuzz::run_guarded(
      [&] {
        std::string id;
        double equinox = 0, start = 0, stop = 0;
        peopen(path, id, equinox, start, stop);
        fuzz::expect_finite(start, "start");
        fuzz::expect_finite(stop, "stop");
        if (!(start < stop)) fuzz::oracle_fail("span %.17g to %.17g", start, stop);
        int codes[11];
        for (int& c : codes) c = 2;
        double states[11][6];
        double pv[6], nut[4];
        for (double t : {start, 0.5 * (start + stop), stop}) {
          pstatb(t, 0.0, codes, states);
          for (const auto& s : states)
            for (double v : s) fuzz::expect_finite(v, "pstatb state");
          earth(t, 0.0, pv);
          for (double v : pv) fuzz::expect_finite(v, "Earth state");
          moon(pv);
          for (double v : pv) fuzz::expect_finite(v, "Moon state");
        }
        penut(start, 0.0, 2, nut);
        for (double v : nut) fuzz::expect_finite(v, "nutation");
        for (const char* name : {"AU", "EMRAT", "CLIGHT", "GMS", "GM1", "GM2", "GMB", "GM4", "GM5", "GM6", "GM7",
                                 "GM8", "GM9"}) {
          const double v = pecon(name);
          if (!(std::isfinite(v) && v > 0)) fuzz::oracle_fail("constant %s is %.17g", name, v);
        }
        pecon("ZZZZZZ");
      },
      {255, 1});
  ephemeris_reset();
  kesto_reset();
  return 0;
}
