// Packed square-root information algebra on the fit's per-observation path:
// folding a full buffer of 100 data rows into the array, and the augmented
// inverse of each solution step.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "matvec_util_mod.hpp"
#include "sri_util.hpp"

namespace {

std::vector<double> random_values(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<double> v(n);
  for (double& x : v) x = double(g() >> 11) * 0x1p-52 - 1.0;
  return v;
}

// One thhc call on 100 rows of n parameters plus residuals.
void BM_thhc_100_rows(benchmark::State& state) {
  const int n = int(state.range(0)), lda = 100;
  const std::vector<double> rows = random_values(std::size_t(lda) * std::size_t(n + 1), 1);
  std::vector<double> r(vsmat_size(n + 1), 0.0), a(rows.size());
  double sos = 0.0;
  for (auto _ : state) {
    a = rows;  // thhc destroys its rows
    thhc(r, n, a, lda, lda, sos);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * lda);
}
BENCHMARK(BM_thhc_100_rows)->Arg(6)->Arg(9)->Arg(21);

// Inverse of [R z; 0 -1] with the condition estimate.
void BM_rincon(benchmark::State& state) {
  const int n = int(state.range(0)), n1 = n + 1;
  std::vector<double> r = random_values(vsmat_size(n1), 2);
  for (int j = 0; j < n; ++j) r[vsmat_index(j, j)] += 4.0;
  r[vsmat_index(n, n)] = -1.0;
  std::vector<double> s(r.size());
  for (auto _ : state) {
    double cond = 0.0;
    benchmark::DoNotOptimize(rincon(r, s, n1, cond));
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_rincon)->Arg(6)->Arg(9)->Arg(21);

}  // namespace

BENCHMARK_MAIN();
