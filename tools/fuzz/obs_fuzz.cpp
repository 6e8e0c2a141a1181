// obs_fuzz - an observation file through obs_ini; on success every record is
// decoded and formatted, the epoch found, and the slot written and read back.
// The observatory table is a fixed small one. obs_ini returns statuses: any
// exit is a finding.
#include <string>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "obs_mod.hpp"
#include "obscode_mod.hpp"

namespace {

const std::string& setup() {
  static const std::string dir = [] {
    const std::string d = fuzz::scratch_dir();
    //                 code lon(10)     rcos(8)   rsin(9)    name
    fuzz::write_file(d + "/obscode.mpc",
                     "500" "   0.00000" "0.000000" " 0.000000" "Geocentric\n"
                     "123" "  90.00000" "1.000000" " 0.000000" "Test Observatory\n"
                     "568 204.527800.941714+0.337236Mauna Kea\n"
                     "245                           Spitzer Space Telescope\n");
    fuzz::write_file(d + "/obscode.kvr", "251  10.0000 1.0E-5 2.0E-5 Test Radar\n");
    fuzz::set_env("QIRD_DATA", d.c_str());
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = setup();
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
        obs_write(out, status, 1, "replace", false);
        if (status != 0) return;
        obs_ini(out, status, 2, kJedRef);
      },
      {});
  obs_reset();
  return 0;
}
