// obs_fuzz - an observation file through obs_ini; on success every record is
// decoded and formatted, the epoch found, and the slot written and read back.
// The observatory table is a fixed small one. obs_ini returns statuses: any
// exit is a finding.
//
// Value oracle: every record of a file that was accepted has a date that
// exists (and for radar a clock time that exists), its right ascension text
// below 24 h with minutes and seconds below 60, its declination text at most
// 90 degrees with minutes and seconds below 60, decoded angles in [0, 2 pi)
// and [-pi/2, pi/2], and finite times, positions and observables.
#include <cmath>
#include <cstdlib>
#include <string>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "obs_oracle.hpp"
#include "obs_mod.hpp"
#include "obscode_mod.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = fuzz::obs_setup();
  static const std::string in = dir + "/in.obs", out = dir + "/out.obs";
  obs_reset();
  errmsg_reset();
  fuzz::write_file(in, data, size);
  fuzz::run_guarded(
      [&] {
        constexpr double kJedRef = 2450000.5;
        obs_set_max_files(2);
        int status = -1;
        obs_ini(in, status, 1, kJedRef);
        if (status != 0) return;
        fuzz::check_slot(1);
        const int n = num_obs(1);
        for (int k = 1; k <= n; ++k) {
          double ra = 0, dec = 0, observable = 0, xyz[3];
          ObsGet g;
          g.ra = &ra;
          g.dec = &dec;
          obs_get(k, status, 1, g);
          ObsGet r;
          r.observable = &observable;
          obs_get(k, status, 1, r);
          obs_get_coords(k, xyz, status, 1);
          std::string line;
          obs_wrt_rec(k, 1, line, status, true);
          int nc = 0;
          obs_n_comment(k, nc, status, 1);
        }
        double epoch = 0;
        obs_epoch(epoch, status, 1, 1);
        if (status == 0) fuzz::expect_finite(epoch, "epoch");
        obs_write(out, status, 1, "replace", false);
        if (status != 0) return;
        obs_ini(out, status, 2, kJedRef);
        if (status == 0) fuzz::check_slot(2);
      },
      {});
  obs_reset();
  return 0;
}
