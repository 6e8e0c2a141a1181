// sbeph_elements_fuzz - make_sbeph's reader of the osculating elements of
// the asteroids: read_elements on the input. Allowed end: the tool's failure
// exit (1).
//
// Value oracle: every body of a file that was accepted has a name of 1 to
// kSbNameLength characters, a finite epoch, e in [0, 1), q finite and
// positive, a finite time of perihelion, node and argument of perihelion,
// an inclination in [0, 180] degrees and a finite radius not negative; there
// are 1 to kSbMaxBodies bodies.
#include <cmath>
#include <string>
#include <vector>

#include "ephemeris.hpp"
#include "fuzz_support.hpp"
#include "sbeph_elements.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_dir() + "/elements.txt";
  fuzz::write_file(path, data, size);
  fuzz::run_guarded(
      [&] {
        const std::vector<sbeph::Body> bodies = sbeph::read_elements(path);
        if (bodies.empty() || bodies.size() > std::size_t(kSbMaxBodies))
          fuzz::oracle_fail("%zu bodies", bodies.size());
        for (const sbeph::Body& b : bodies) {
          const std::string what = "body " + std::to_string(b.number) + " '" + b.name + "'";
          if (b.name.empty() || b.name.size() > std::size_t(kSbNameLength))
            fuzz::oracle_fail("%s: name of %zu characters", what.c_str(), b.name.size());
          fuzz::expect_finite(b.epoch, (what + " epoch").c_str());
          const double e = b.elements[0], q = b.elements[1];
          if (!(e >= 0 && e < 1)) fuzz::oracle_fail("%s: e %.17g", what.c_str(), e);
          if (!(std::isfinite(q) && q > 0)) fuzz::oracle_fail("%s: q %.17g", what.c_str(), q);
          fuzz::expect_finite(b.elements[2], (what + " time of perihelion").c_str());
          fuzz::expect_finite(b.elements[3], (what + " node").c_str());
          fuzz::expect_finite(b.elements[4], (what + " argument of perihelion").c_str());
          fuzz::expect_in(b.elements[5], 0, 180, (what + " inclination, degrees").c_str());
          if (!(std::isfinite(b.radius) && b.radius >= 0)) fuzz::oracle_fail("%s: radius %.17g", what.c_str(), b.radius);
        }
      },
      {1});
  return 0;
}
