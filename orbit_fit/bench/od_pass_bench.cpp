// Observation-pass benchmark: one od_pass (backward and forward integration
// of the orbit with its six element partials, light time, residuals,
// partials and the folded data rows) over 300 optical observations from
// three stations spanning four years, under the full model: planets, Moon,
// relativity and every small-body perturber of the file, set up as the
// orbit-fit programs set it up. Data from QIRD_DATA (default build/data).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "conic.hpp"
#include "constants_mod.hpp"
#include "eop.hpp"
#include "ephemeris.hpp"
#include "estpar_mod.hpp"
#include "fit_params.hpp"
#include "force_model_settings.hpp"
#include "initial_state.hpp"
#include "integrator.hpp"
#include "obs_mod.hpp"
#include "od_mod.hpp"
#include "varlist.hpp"

namespace {

constexpr double kJedRef = 2450000.5;
constexpr double kEpoch = 2455800.5;
constexpr double kEl[6] = {0.15, 1.9, -210.0, 80.0, 150.0, 12.0};
constexpr int kObs = 300;

// 0 not tried, 1 ready, -1 data missing or set-up failed.
int set_up() {
  static int state = 0;
  if (state != 0) return state;
  state = -1;
  const char* env = std::getenv("QIRD_DATA");
  const std::string dir = env != nullptr ? env : "build/data";
  for (const char* f : {"/pleph.zqh", "/sbeph.zqh", "/eop.dat", "/etmut.dat", "/obscode.mpc"})
    if (std::FILE* fp = std::fopen((dir + f).c_str(), "rb"))
      std::fclose(fp);
    else
      return state;
  setenv("QIRD_DATA", dir.c_str(), 1);
  vldef("ETMFILE:c");
  icsdef();
  open_eph_def();
  eop_def();
  intpar_def();
  estpar_def();
  od_def();
  // Observations every 4.9 days over four years, latest first; the values
  // themselves do not change the work.
  const char* codes[3] = {"568", "691", "G96"};
  for (int k = 0; k < kObs; ++k) {
    const double t = 5800.0 + 730.0 - 4.9 * k;
    int no = 0, st = 0;
    obs_load(' ', 'C', codes[k % 3], t, no, st, 1.0 + 0.001 * k, 0.5, 0.2, 0.5, 1, kJedRef);
    if (st != 0) return state;
  }
  int st = 0;
  estpar(st);
  if (st != 0) return state;
  estpar_set_orbit_names({"EC ", "QR ", "TP ", "OM ", "W  ", "IN "});
  vladd("SBPERT= T");
  const bool quiet = true;
  const double base = kJedRef;
  OpenEphArgs a;
  a.quiet = &quiet;
  a.base_epoch = &base;
  OpenEphLinks links;
  intpar_driver_links(links.intpar);
  double start = 0, stop = 0;
  open_eph("", start, stop, a, links);
  intdin(0);
  double radb = 0;
  od_ini(true, start, stop, kJedRef, false, radb, st);
  if (st != 0) return state;
  state = 1;
  return state;
}

void BM_OdPass(benchmark::State& st) {
  if (set_up() != 1) {
    st.SkipWithError("needs pleph.zqh, sbeph.zqh, eop.dat, etmut.dat, obscode.mpc in QIRD_DATA");
    return;
  }
  const FitParams& fp = fit_params();
  std::vector<double> x(std::size_t(6 * fp.n_col), 0.0), sri(std::size_t(fp.n_sri));
  const ConstantsMod& c = constants_mod();
  cetpv(kEl, 0.00029591220828559115, c.cos_obliquity, c.sin_obliquity, true, x.data());
  for (auto _ : st) {
    int status = 0;
    od_pass(kEpoch, x, 0.05, sri, status);
    if (status != 0) {
      st.SkipWithError(std::string(od_msg()).c_str());
      return;
    }
    benchmark::DoNotOptimize(sri.data());
  }
  st.counters["obs"] = kObs;
  st.counters["per_obs"] =
      benchmark::Counter(double(kObs), benchmark::Counter::kIsIterationInvariantRate |
                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_OdPass)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
