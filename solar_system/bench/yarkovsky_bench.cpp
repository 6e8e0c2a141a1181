// Yarkovsky benchmarks: one acceleration of the tabulated model (three
// two-dimensional interpolations) with and without partials, and one of the
// linear model, as the force model calls them at every derivative request.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "constants.hpp"
#include "constants_mod.hpp"
#include "varlist.hpp"
#include "yarkovsky.hpp"

namespace {

// Writes a Yarkovsky file in the temporary directory and sets it up.
void set_up(bool tabulated) {
  static bool declared = false;
  if (!declared) {
    vldef("YRKFILE:c YRK_TAG:c");
    declared = true;
  }
  constants_mod().cos_obliquity = std::cos(kObliquityJ2000);
  constants_mod().sin_obliquity = std::sin(kObliquityJ2000);
  const std::string path = (std::filesystem::temp_directory_path() / "nv_yarko_bench.yrk").string();
  std::ofstream f(path);
  if (tabulated) {
    f << "YRK_VER = 1\nFRAME = PQK\nOM_W_IN = 35 120 12.5\nA_E = 1.5 0.2\nN_ANOM = 73\nN_K = 8\n K =";
    for (int j = 0; j < 8; ++j) f << " " << -12 + 1.5 * j;
    f << "\nN_DEG = 3 3\nEND_HEADER\n";
    for (int i = 0; i < 73; ++i) {
      f << 5.0 * i;
      for (int j = 0; j < 8; ++j) {
        for (int c = 0; c < 3; ++c) f << " " << 1e-12 * std::cos(0.087 * i + c) * (1 + 0.1 * j);
      }
      f << "\n";
    }
  } else {
    f << "A_E = 1.13 0.19\nOM_W_IN = 204.4 126.4 3.3\nPOLE = 250 -70\nEND_HEADER\n";
  }
  f.close();
  setenv("YRKFILE", path.c_str(), 1);
  yarko_reset();
  int st = 0;
  yarko_ini(st);
  std::remove(path.c_str());
  if (st != 0) std::abort();
}

void BM_YarkoTabulated(benchmark::State& state) {
  set_up(true);
  const bool partials = state.range(0) != 0;
  double r[3] = {1.1, 0.6, 0.2}, v[3] = {-0.008, 0.012, 0.001}, a[3];
  int st = 0;
  double phi = 0;
  for (auto _ : state) {
    phi += 0.001;
    r[0] = 1.3 * std::cos(phi);
    r[1] = 1.3 * std::sin(phi);
    yarko_accel(r, v, -2.0, 2500.0, partials, partials, partials, a, st);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_YarkoTabulated)->Arg(0)->Arg(1);

void BM_YarkoLinear(benchmark::State& state) {
  set_up(false);
  double r[3] = {1.1, 0.6, 0.2}, v[3] = {-0.008, 0.012, 0.001}, a[3];
  int st = 0;
  for (auto _ : state) {
    r[0] += 1e-6;
    yarko_accel(r, v, -2.0, 2500.0, false, false, true, a, st);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_YarkoLinear);

}  // namespace

BENCHMARK_MAIN();
