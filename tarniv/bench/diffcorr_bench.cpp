// Benchmarks of the observation model and the differential correction, the inner
// loops of every method: one predicted place with light time, one correction of
// all six elements, and one distance of the distance and radial-rate scan.
// Run: build/bench/diffcorr_bench. Needs no data file: the Earth moves on a circle.
#include <benchmark/benchmark.h>

#include <cmath>

#include "astro.hpp"
#include "constants.hpp"
#include "diffcorr.hpp"
#include "mv.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"

using namespace tarniv;

namespace {

const Elements kMainBelt{2460100.3, 150.0, 80.0, 8.0, 2.1, 0.15};

// n observations over days, of elements el, seen from an Earth on a circular orbit
// in the ecliptic; the observed places are the model's own, so corrections converge.
void load(const Elements& el, int n, double days) {
  obs_details_reset();
  orb_buffer_reset();
  obs_set_count(n);
  ObsDetails& od = obs_details();
  od.pdes = "BENCH";
  const double ce = std::cos(rad(kObliquityJ2000)), se = std::sin(rad(kObliquityJ2000));
  for (int i = 0; i < n; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    const double t = 2460200.5 + days * i / (n - 1);
    const double l = kGauss * (t - 2451545.0);
    const Vec3 earth{std::cos(l), std::sin(l) * ce, std::sin(l) * se};
    od.obs_jd[j] = t;
    od.obs_sx[j] = -earth[0];
    od.obs_sy[j] = -earth[1];
    od.obs_sz[j] = -earth[2];
    od.obs_mag[j] = 18.0;
    Residual r;
    rer(t, el, Vec3{-earth[0], -earth[1], -earth[2]}, 0.0, 0.0, r);
    od.obs_ra[j] = deg(r.ra);
    od.obs_decl[j] = deg(r.decl);
  }
  od.jd = {od.obs_jd.front(), od.obs_jd[static_cast<std::size_t>(n / 2)], od.obs_jd.back()};
  od.observed_arc = days;
}

void BM_Rer(benchmark::State& state) {
  load(kMainBelt, 3, 20.0);
  const ObsDetails& od = obs_details();
  const Vec3 sun{od.obs_sx[0], od.obs_sy[0], od.obs_sz[0]};
  Residual r;
  for (auto _ : state) {
    rer(od.obs_jd[0], kMainBelt, sun, rad(od.obs_ra[0]), rad(od.obs_decl[0]), r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Rer);

// One iteration of all six elements against n observations: 7 n places.
void BM_CorrectionIteration(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  load(kMainBelt, n, 20.0);
  for (auto _ : state) {
    Elements el = kMainBelt;
    el.w += 0.01;
    double h = 0.0, rms = 0.0, spread = 0.0;
    differentialcorrection(el, "TPNQIE", 1, h, rms, spread);
    benchmark::DoNotOptimize(el);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CorrectionIteration)->Arg(3)->Arg(10)->Arg(100);

// One distance of the near grid with 41 rates, 10 observations: the unit of work
// of passes 2 and 4.
void BM_ScanOneDistance(benchmark::State& state) {
  load(kMainBelt, 10, 20.0);
  for (auto _ : state) {
    orb_buffer().nsol = 0;
    int counter = 0;
    const MvResult r = mv(1.2, 0.0, 0.05, 20, 20, counter);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ScanOneDistance);

}  // namespace

BENCHMARK_MAIN();
