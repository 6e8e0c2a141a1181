// obscode_list_fuzz - make_obscode's reader of the community's observatory-
// code list: read_code_list on the input; the lines it returns are then
// loaded as "obscode.mpc" by obscode_ini, as the programs load the file
// make_obscode writes. The reader returns a status: any exit stops the target.
//
// Value oracle: every line of a list that was accepted begins with a code of
// three characters, its longitude (columns 4-13), when given, is in
// [0, 360] degrees, and the file of those lines loads with every code found
// again at a finite position.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "obscode_list.hpp"
#include "obscode_mod.hpp"

// The list's reader refuses what the table's reader would.
static_assert(obscode_list::kMaxLineLength == std::size_t(kObscodeRecordLength));

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string& dir = []() -> const std::string& {
    fuzz::set_env("QIRD_DATA", fuzz::scratch_dir().c_str());
    fuzz::write_file(fuzz::scratch_dir() + "/obscode.kvr", std::string_view());
    return fuzz::scratch_dir();
  }();
  obscode_reset();
  errmsg_reset();
  fuzz::run_guarded(
      [&] {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        std::vector<std::string> lines;
        std::string error;
        if (!obscode_list::read_code_list(in, "ObsCodes.htm", lines, error)) {
          if (error.empty()) fuzz::oracle_fail("a list refused without a message");
          return;
        }
        std::string file;
        for (const std::string& l : lines) {
          const std::string what = "line '" + l + "'";
          if (l.size() < 3 || l.compare(0, 3, "   ") == 0) fuzz::oracle_fail("%s: no code", what.c_str());
          const std::string lon = l.size() > 3 ? l.substr(3, 10) : std::string();
          char* end = nullptr;
          const double v = std::strtod(lon.c_str(), &end);
          if (end != lon.c_str()) fuzz::expect_in(v, 0, 360, (what + " longitude, degrees").c_str());
          (file += l) += '\n';
        }
        fuzz::write_file(dir + "/obscode.mpc", file);
        int status = -1;
        obscode_ini(status);
        if (status != 0) fuzz::oracle_fail("the written list does not load: %s", obscode_state().message.c_str());
        for (const std::string& l : lines) {
          const int k = obscode_index(l.substr(0, 3));
          if (k < 1) fuzz::oracle_fail("code '%s' is not found after loading", l.substr(0, 3).c_str());
          const ObservatoryRecord& r = obscode_state().table[std::size_t(k - 1)];
          for (double x : {r.x, r.y, r.z}) fuzz::expect_finite(x, ("position of code '" + r.code + "'").c_str());
        }
      },
      {});
  return 0;
}
