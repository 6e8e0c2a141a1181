// Benchmarks of the per-observation store routines of the fit: reading the
// fields of an observation, writing its residuals back, sorting a slot.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "obs_mod.hpp"
#include "obscode_mod.hpp"

namespace {

constexpr double kJedRef = 2450000.5;

// A store of n loaded observations, with a one-code observatory table in a
// temporary directory.
void make_store(int n) {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/obs_benchXXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir + "/obscode.mpc") << "123" "  90.00000" "1.000000" " 0.000000" "Bench\n";
    std::ofstream(dir + "/obscode.kvr") << "";
    setenv("QIRD_DATA", dir.c_str(), 1);
  }
  obs_reset();
  obscode_reset();
  int obs_no = 0, status = 0;
  for (int i = 0; i < n; ++i)
    obs_load(' ', 'C', "123", 1000.0 + 0.37 * ((i * 7919) % n), obs_no, status, 1.0 + 1e-4 * i, 0.5,
             0.2 - 1e-5 * i, 0.5, 1, kJedRef);
}

// What the fit set-up fetches of each optical observation.
void BM_obs_get_fit_fields(benchmark::State& state) {
  make_store(1000);
  char reject = 0, type = 0, frame = 0;
  ObsText<3> code;
  double t = 0, ra = 0, dec = 0, ra_sig = 0, dec_sig = 0;
  int status = 0, i = 0;
  for (auto _ : state) {
    obs_get(i + 1, status, 1,
            {.reject = &reject, .obs_type = &type, .obs_code = &code, .time_utc = &t,
             .frame = &frame, .ra = &ra, .dec = &dec, .ra_sigma = &ra_sig, .dec_sigma = &dec_sig});
    benchmark::DoNotOptimize(ra + dec + t);
    i = (i + 1) % 1000;
  }
}
BENCHMARK(BM_obs_get_fit_fields);

// One residual write-back (two numbers, validated).
void BM_put_resid(benchmark::State& state) {
  make_store(1000);
  int status = 0, i = 0;
  for (auto _ : state) {
    put_resid(i + 1, status, 1, {.ra_resid = 0.123, .dec_resid = -0.456});
    i = (i + 1) % 1000;
  }
}
BENCHMARK(BM_put_resid);

void BM_obs_sort(benchmark::State& state) {
  make_store(int(state.range(0)));
  int status = 0;
  for (auto _ : state) obs_sort(status);
}
BENCHMARK(BM_obs_sort)->Arg(1000)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
