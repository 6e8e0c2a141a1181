// Cost of one MOID (1000 scan steps and the refinements) for a near-Earth
// orbit against an Earth-like and a Jupiter-like orbit.
#include <benchmark/benchmark.h>

#include "moid_mod.hpp"

namespace {

void BM_CompMoid(benchmark::State& state) {
  const double obj[6] = {1.0 / 3.0, 0.9, 12.0, 300.0, 350.0, 10.0};
  const double earth[6] = {0.0167, 0.9833, 100.0, 0.0, 102.9, 0.0};
  const double jupiter[6] = {0.0484, 4.9501, 1000.0, 100.5, 273.9, 1.30};
  const double* other = state.range(0) == 0 ? earth : jupiter;
  for (auto _ : state) {
    double moid = 0;
    comp_moid(obj, other, &moid);
    benchmark::DoNotOptimize(moid);
  }
}
BENCHMARK(BM_CompMoid)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
