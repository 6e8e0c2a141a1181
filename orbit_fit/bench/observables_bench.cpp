// Per-observation cost of the light-time solution and the direction with its
// partials, against a closed-form dense state (straight-line motion).
#include <benchmark/benchmark.h>

#include <string_view>

#include "observables.hpp"
#include "planetary_source.hpp"

namespace {

// Returns 149597870.691 for the name "AU" and 299792.458 for any other name; set_planetary_source
// takes it as the constant lookup.
double bench_pecon(std::string_view name) { return name == "AU" ? 149597870.691 : 299792.458; }

// Closed-form straight-line state: position x0 + v*t goes in x[0..2] and the constant velocity v
// in x[3..5].
void line_at(double t, double x[6]) {
  const double x0[3] = {1.5, 0.3, -0.2}, v[3] = {0.01, 0.02, -0.005};
  for (int i = 0; i < 3; ++i) {
    x[i] = x0[i] + v[i] * t;
    x[3 + i] = v[i];
  }
}

void BM_ObjstaRadec(benchmark::State& state) {
  light_reset();
  set_planetary_source({nullptr, bench_pecon});
  set_dense_state(line_at);
  const double xo[3] = {0.98, 0.17, 0.02};
  double t_rec = 40.0;
  for (auto _ : state) {
    double x[6], t_emit, range, ra, dec, dra[4], ddec[4];
    int ready, status;
    // The guess state is taken on the same line half a day after t_rec, and x is passed to objsta
    // both as that state and as its output.
    line_at(t_rec + 0.5, x);
    objsta(1, t_rec, t_rec + 0.5, x, xo, t_emit, x, range, ready, status);
    radec(x, xo, t_rec, 1, ra, dec, dra, ddec);
    benchmark::DoNotOptimize(ra);
    benchmark::DoNotOptimize(dra);
    // Stepping t_rec by 0.001 each iteration keeps every call on a new receive time.
    t_rec += 0.001;
  }
}
BENCHMARK(BM_ObjstaRadec);

}  // namespace

BENCHMARK_MAIN();
