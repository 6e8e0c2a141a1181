// tarniv_config_fuzz - tarniv's command-line flags and configuration file.
//
// Input: the text before the first line "%%" gives the arguments, one a line,
// read by parse_flags; the text after it is the configuration file, read by
// read_config when the flags were accepted. Both return statuses and never end
// the run: any exit is a finding. A refused file has a message and no notes;
// no note is empty.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"
#include "program.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_dir() + "/tarniv.cfg";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The arguments end at the first line "%%"; the configuration follows it.
  std::size_t args_end = text.size(), config_at = text.size();
  bool has_config = false;
  if (text.substr(0, 3) == "%%\n") {
    args_end = 0;
    config_at = 3;
    has_config = true;
  } else if (const std::size_t at = text.find("\n%%\n"); at != std::string_view::npos) {
    args_end = at;
    config_at = at + 4;
    has_config = true;
  }
  std::vector<std::string> args;
  if (args_end > 0)
    for (std::string_view a : fuzz::split(text.substr(0, args_end), "\n")) args.emplace_back(a);
  fuzz::write_file(path, has_config ? text.substr(config_at) : std::string_view());
  tarniv::obs_details_reset();
  tarniv::orb_buffer_reset();
  fuzz::run_guarded(
      [&] {
        tarniv::StartOptions opts;
        if (!tarniv::parse_flags(args, opts)) return;
        opts.configfile = path;
        std::string message;
        std::vector<std::string> notes;
        const bool read = tarniv::read_config(opts, message, notes);
        if (!read && message.empty()) {
          std::fprintf(stderr, "fuzz: configuration refused without a message\n");
          std::abort();
        }
        // A refused file sets nothing, so it has no notes; every note says something.
        if (!read && !notes.empty()) {
          std::fprintf(stderr, "fuzz: configuration refused with %zu notes\n", notes.size());
          std::abort();
        }
        for (const std::string& n : notes)
          if (n.empty()) {
            std::fprintf(stderr, "fuzz: an empty note on the configuration\n");
            std::abort();
          }
        // Every threshold stays a usable positive number.
        const tarniv::ObsDetails& od = tarniv::obs_details();
        for (double v : {od.max_dh_v, od.max_rms, od.max_mv_res, od.pref_rms, od.des_rms, od.max_tno_motion}) {
          if (!(std::isfinite(v) && v > 0.0)) {
            std::fprintf(stderr, "fuzz: threshold %g after the configuration\n", v);
            std::abort();
          }
        }
      },
      {});
  return 0;
}
