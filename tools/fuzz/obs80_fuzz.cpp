// obs80_fuzz - obs80_to_obs's reader of 80-column astrometry: convert on the
// input with fixed sigmas; the lines it returns are then read as an
// observation file by obs_ini, as the fit programs read the file the tool
// writes. Allowed end: the tool's failure exit (1).
//
// Value oracle: a converted file reads without failure, and every record of
// it passes the observation store's value oracle (obs_oracle.hpp): a date
// that exists, angles in range, finite numbers.
#include <sstream>
#include <string>
#include <vector>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "obs80_record.hpp"
#include "obs_mod.hpp"
#include "obs_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = fuzz::obs_setup();
  static const std::string out = dir + "/converted.obs";
  obs_reset();
  errmsg_reset();
  fuzz::run_guarded(
      [&] {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        obs80::Converter c;
        c.ra_sigma = 0.5;
        c.dec_sigma = 0.4;
        c.mag_sigma = 0.3;
        c.name = "in.txt";
        const std::vector<std::string> lines = obs80::convert(in, c);
        std::string text;
        for (const std::string& l : lines) (text += l) += '\n';
        fuzz::write_file(out, text);
        int status = -1;
        obs_ini(out, status, 1, 2450000.5);
        if (status != 0)
          fuzz::oracle_fail("the converted file does not read: %.*s", int(obs_message().size()), obs_message().data());
        fuzz::check_slot(1);
      },
      {1});
  obs_reset();
  return 0;
}
