// obscode_fuzz - the two observatory-code files: the input is cut at its first
// line "%%" into "obscode.mpc" and "obscode.kvr"; obscode_ini loads both and
// every code is looked up. obscode_ini returns statuses: any exit is a finding.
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
      },
      {});
  return 0;
}
