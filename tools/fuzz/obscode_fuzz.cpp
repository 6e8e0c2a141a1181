// obscode_fuzz - the two observatory-code files: the input is cut at its first
// line "%%" into "obscode.mpc" and "obscode.kvr"; obscode_ini loads both and
// every code is looked up. obscode_ini returns statuses: any exit is a finding.
// Value oracle: a table that loaded holds three-character codes, each found
// again by its code, and finite positions (a "ROV" latitude within 90 degrees).
#include <cstdlib>
#include <string>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "obscode_mod.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string& dir = [] () -> const std::string& {
    fuzz::set_env("QIRD_DATA", fuzz::scratch_dir().c_str());
    return fuzz::scratch_dir();
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = text.find("\n%%\n");
  fuzz::write_file(dir + "/obscode.mpc", text.substr(0, cut));
  fuzz::write_file(dir + "/obscode.kvr", cut == std::string_view::npos ? std::string_view() : text.substr(cut + 4));
  obscode_reset();
  errmsg_reset();
  fuzz::run_guarded(
      [&] {
        int status = -1;
        obscode_ini(status);
        const ObscodeState& s = obscode_state();
        for (const ObservatoryRecord& r : s.table) obscode_index(r.code);
        if (status != 0) return;
        for (const ObservatoryRecord& r : s.table) {
          const std::string what = "code '" + r.code + "'";
          if (r.code.size() != 3) fuzz::oracle_fail("%s of %zu characters", what.c_str(), r.code.size());
          if (obscode_index(r.code) < 1) fuzz::oracle_fail("%s is not found again", what.c_str());
          fuzz::expect_finite(r.x, (what + " x").c_str());
          fuzz::expect_finite(r.y, (what + " y").c_str());
          fuzz::expect_finite(r.z, (what + " z").c_str());
          if (r.system == "ROV") {
            char* end = nullptr;
            const double lat = std::strtod(r.coord_text[1].c_str(), &end);
            if (end != r.coord_text[1].c_str()) fuzz::expect_in(lat, -90, 90, (what + " latitude").c_str());
          }
        }
      },
      {});
  return 0;
}
