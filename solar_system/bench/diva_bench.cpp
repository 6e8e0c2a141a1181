// Integrator benchmarks: steps and derivative evaluations per orbit at the
// driver's tolerances, and the time of one step for 42 equations.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "diva.hpp"

namespace {

constexpr double kGm = 0.00029591220828559115;  // au^3/day^2

struct Integration {
  std::vector<double> ts = std::vector<double>(5, 0.0);
  std::vector<double> y = std::vector<double>(252, 0.0);
  std::vector<double> f = std::vector<double>(1011, 0.0);
  std::vector<int> kord = std::vector<int>(74, 0);
  std::vector<int> iopt{3, 1, 4, 1, 5, 5, 16, 67, 1009, 17, 2, 18, 70, 19, 72, 14, 13, 0, 0};
  int ncol = 1;
  long steps = 0, derivs = 0;
};

// Two-body acceleration of column 1 and the variational equations of the
// other columns, answering requests as the force model does.
void derivatives(Integration& run) {
  const double* y = run.y.data();
  double* f = run.f.data();
  const int kind = run.kord[0];
  const double x = y[0], yy = y[2], z = y[4];
  const double r2 = x * x + yy * yy + z * z, r = std::sqrt(r2), r3 = r2 * r;
  if (kind != 2 || run.ncol == 1) {
    f[0] = -kGm * x / r3;
    f[1] = -kGm * yy / r3;
    f[2] = -kGm * z / r3;
  }
  if (run.ncol == 1 || kind == 1) return;
  const double p[3] = {x, yy, z};
  double m[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) m[a][b] = kGm * (3 * p[a] * p[b] / (r2 * r3) - (a == b ? 1.0 / r3 : 0.0));
  for (int c = 1; c < run.ncol; ++c) {
    const double q[3] = {y[6 * c], y[6 * c + 2], y[6 * c + 4]};
    for (int a = 0; a < 3; ++a) f[3 * c + a] = m[a][0] * q[0] + m[a][1] * q[1] + m[a][2] * q[2];
  }
}

// Sets up an orbit of semi-major axis 1 au and eccentricity e from
// perihelion, with ncol columns, toward tfinal.
void setup(Integration& run, double e, int ncol, double tfinal) {
  run.ncol = ncol;
  const int nte = 3 * ncol;
  const int k67[8] = {3, 21, nte, 3, nte, -1, 3, nte};
  for (int i = 0; i < 8; ++i) run.kord[static_cast<size_t>(66 + i)] = k67[i];
  const double q = 1 - e;
  run.y[0] = q;
  run.y[3] = std::sqrt(kGm * (1 + e) / q);
  // Columns 2 to 7: the identity; later columns (parameter partials) start at 0.
  for (int c = 1; c < ncol && c <= 6; ++c) run.y[static_cast<size_t>(6 * c + 2 * ((c - 1) % 3) + (c > 3 ? 1 : 0))] = 1.0;
  run.f[1008] = 1e-13;
  run.f[1009] = 1e-8;
  run.f[1010] = 1e-6;
  run.ts[0] = 0;
  run.ts[1] = 1;
  run.ts[2] = 1e10;
  run.ts[3] = tfinal;
  run.ts[4] = 1e10;
  run.kord[0] = 0;
  diva(run.ts, run.y, run.f, run.kord, nte, nullptr, nullptr, run.iopt);
}

// Steps until a step end reaches tout, or nsteps steps have ended.
void advance(Integration& run, double tout, long nsteps) {
  for (;;) {
    divaa(run.ts, run.y, run.f, run.kord, nullptr, nullptr);
    if (run.kord[1] == 0) {
      derivatives(run);
      ++run.derivs;
      continue;
    }
    if (run.kord[1] == 1 && (run.kord[0] == 3 || run.kord[0] == 4)) {
      ++run.steps;
      if (run.ts[0] >= tout || run.steps >= nsteps) return;
    }
  }
}

void BM_OneOrbit(benchmark::State& state, double e) {
  const double period = 2 * M_PI / std::sqrt(kGm);
  long steps = 0, derivs = 0;
  for (auto _ : state) {
    diva_reset();
    Integration run;
    setup(run, e, 1, period);
    advance(run, period, 1L << 40);
    steps = run.steps;
    derivs = run.derivs;
    benchmark::DoNotOptimize(run.y.data());
  }
  state.counters["steps_per_orbit"] = static_cast<double>(steps);
  state.counters["derivs_per_orbit"] = static_cast<double>(derivs);
}

// Steps and evaluations per orbit in the steady state: orbits 2 to 11 of a
// long run (the start is paid once per integration).
void BM_TenOrbitsAfterTheFirst(benchmark::State& state, double e) {
  const double period = 2 * M_PI / std::sqrt(kGm);
  double steps = 0, derivs = 0;
  for (auto _ : state) {
    diva_reset();
    Integration run;
    setup(run, e, 1, 20 * period);
    advance(run, period, 1L << 40);
    const long s0 = run.steps, d0 = run.derivs;
    advance(run, 11 * period, 1L << 40);
    steps = static_cast<double>(run.steps - s0) / 10;
    derivs = static_cast<double>(run.derivs - d0) / 10;
  }
  state.counters["steps_per_orbit"] = steps;
  state.counters["derivs_per_orbit"] = derivs;
}

// Time of one step for 14 columns (42 equations): the first 100 steps are
// taken outside the timing, then 1000 steps are timed.
void BM_Step42(benchmark::State& state) {
  long steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    diva_reset();
    Integration run;
    setup(run, 0.3, 14, 1e7);
    advance(run, 1e300, 100);
    const long s0 = run.steps;
    state.ResumeTiming();
    advance(run, 1e300, 1100);
    steps += run.steps - s0;
  }
  state.SetItemsProcessed(steps);
  state.counters["time_per_step"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(BM_OneOrbit, circular_1au, 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneOrbit, e0_9, 0.9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TenOrbitsAfterTheFirst, circular_1au, 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TenOrbitsAfterTheFirst, e0_9, 0.9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step42)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
