// Benchmarks of tarniv's hot paths: the Earth from the DE405 file at observation
// times, and the Gauss scan of one triple. Run: build/bench/tarniv_bench
// (TARNIV_DATA names the DE405 file; default build/data/de405.bin).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "astro.hpp"
#include "conic.hpp"
#include "constants.hpp"
#include "gauss.hpp"
#include "kvrde.hpp"

using namespace tarniv;

namespace {

std::string de405() {
  const char* env = std::getenv("TARNIV_DATA");
  return env ? env : "build/data/de405.bin";
}

// Earth at times a few hours apart (one record read per 32 days), as an object's
// observations are reduced.
void BM_EarthFromDe405(benchmark::State& state) {
  kvrde_reset();
  int rs = 8144;
  if (kvrde_init(de405(), rs, 50) != KvrdeOpen::ok) {
    state.SkipWithError(kvrde_message().c_str());
    return;
  }
  double jd = 2455000.5, pv[6];
  for (auto _ : state) {
    kvrde_pleph_1(jd, 3, 12, pv);
    benchmark::DoNotOptimize(pv);
    jd += 0.137;
    if (jd > 2470000.0) jd = 2455000.5;
  }
  kvrde_reset();
}
BENCHMARK(BM_EarthFromDe405);

// The Sun-vector rotations of one observation: nutation, sidereal time, matrices.
void BM_NutationAndMatrices(benchmark::State& state) {
  double t = 0.1;
  for (auto _ : state) {
    double dpsi, deps;
    nutation_values(t, dpsi, deps);
    const Mat3 n = nutation_matrix(23.43929111 - 0.01301118 * t, dpsi, deps);
    const Mat3 p = precession_matrix(t);
    benchmark::DoNotOptimize(mul(p, n));
    benchmark::DoNotOptimize(gmst(2451545.0 + 36525.0 * t));
    t += 1e-6;
  }
}
BENCHMARK(BM_NutationAndMatrices);

// Orbital-plane state of an elliptic orbit (the inner loop of every residual).
void BM_EllipticState(benchmark::State& state) {
  const double a = 2.6, n = kGauss / std::pow(a, 1.5);
  double dt = 0.0, an;
  PlaneState ps;
  for (auto _ : state) {
    orvane_elliphyp(a, n, n * dt, 0.2, an, ps);
    benchmark::DoNotOptimize(ps);
    dt += 1.37;
  }
}
BENCHMARK(BM_EllipticState);

// The whole scan of the middle distance (42,001 grid points) with its roots.
void BM_GaussScan(benchmark::State& state) {
  GaussTriple g;
  g.jd = {2460200.5, 2460210.5, 2460221.5};
  g.ra = {0.50, 0.45, 0.41};
  g.decl = {0.10, 0.09, 0.085};
  g.sun = {Vec3{-0.95, -0.28, -0.12}, Vec3{-0.90, -0.41, -0.18}, Vec3{-0.82, -0.54, -0.23}};
  for (auto _ : state) {
    gauss_setup(g);
    int roots = gauss_scan([](GaussStatus, const GaussOrbit& o) { benchmark::DoNotOptimize(o.q); });
    benchmark::DoNotOptimize(roots);
  }
}
BENCHMARK(BM_GaussScan);

}  // namespace

BENCHMARK_MAIN();
