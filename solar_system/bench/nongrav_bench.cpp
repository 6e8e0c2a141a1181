// Cost of one nongravitational evaluation, as the equations of motion ask
// for it at every derivative request: the law alone, with a delay, and with
// jets, each with and without partials.
#include <benchmark/benchmark.h>

#include "nongrav.hpp"

namespace {

NongravParams params(bool delay, bool jets) {
  NongravParams p;
  p.a1 = 2e-8;
  p.a2 = -4e-9;
  p.a3 = 1.5e-9;
  p.law_on = true;
  p.dt = delay ? 25.0 : 0.0;
  if (jets) {
    p.aj1 = 3e-9;
    p.aj2 = 2e-9;
    p.alf = 0.7;
    p.del = 0.3;
    p.et1 = 0.9;
    p.et2 = 2.0;
    p.dth = 0.2;
    p.jet1_on = p.jet2_on = true;
  }
  return p;
}

void run(benchmark::State& st, bool delay, bool jets, bool partials) {
  jet_reset();
  const NongravParams p = params(delay, jets);
  double r[3] = {1.2, -0.7, 0.4};
  const double v[3] = {0.004, 0.012, -0.003};
  double acc[3];
  NongravPartials q;
  for (auto _ : st) {
    // A new position each time, as along an integration.
    r[0] += 1e-9;
    benchmark::DoNotOptimize(nongrav_accel(r, v, p, acc, partials ? &q : nullptr));
    benchmark::DoNotOptimize(acc);
    benchmark::DoNotOptimize(q);
  }
}

void BM_law(benchmark::State& st) { run(st, false, false, false); }
void BM_law_partials(benchmark::State& st) { run(st, false, false, true); }
void BM_law_delay(benchmark::State& st) { run(st, true, false, false); }
void BM_law_delay_partials(benchmark::State& st) { run(st, true, false, true); }
void BM_law_jets_delay(benchmark::State& st) { run(st, true, true, false); }
void BM_law_jets_delay_partials(benchmark::State& st) { run(st, true, true, true); }
BENCHMARK(BM_law);
BENCHMARK(BM_law_partials);
BENCHMARK(BM_law_delay);
BENCHMARK(BM_law_delay_partials);
BENCHMARK(BM_law_jets_delay);
BENCHMARK(BM_law_jets_delay_partials);

}  // namespace

BENCHMARK_MAIN();
