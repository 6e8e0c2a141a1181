// Planetary ephemeris look-ups: the Sun, the eight planets, Pluto and the
// Moon with velocities in one pstatb call, at random times in one year and
// at integrator-like successive times; beside it, in the same run, the
// independent JPL reader of pluto-jpl-eph on the same DE405 (de405.bin)
// evaluating the same bodies. Small-body states for the force model too.
//
//   build/bench/ephemeris_bench    (needs scripts/make-data.sh first)
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "ephemeris.hpp"
#include "kesto.hpp"
#ifdef NV_WITH_PLUTO
#include <pluto/jpleph.h>
#endif

namespace {

const std::string kPleph = NV_DATA_DIR "/pleph.zqh";
const std::string kSbeph = NV_DATA_DIR "/sbeph.zqh";
const std::string kDe405 = NV_DATA_DIR "/de405.bin";
constexpr double kBase = 2451545.0;  // the year 2000

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Random offsets (days) in one year, the same for every benchmark.
const std::vector<double>& random_year() {
  static const std::vector<double> t = [] {
    std::mt19937_64 rng(2000);
    std::uniform_real_distribution<double> u(0.0, 365.25);
    std::vector<double> v(1 << 14);
    for (double& x : v) x = u(rng);
    return v;
  }();
  return t;
}

bool open_planets(benchmark::State& st) {
  if (!exists(kPleph)) {
    st.SkipWithError("needs pleph.zqh (scripts/make-data.sh)");
    return false;
  }
  if (!pleph_state().open) {
    std::string id;
    double eq, start, stop;
    peopen(kPleph, id, eq, start, stop);
  }
  return true;
}

void BM_pstatb_random_year(benchmark::State& st) {
  if (!open_planets(st)) return;
  const auto& t = random_year();
  const int codes[11] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  double pv[11][6];
  std::size_t i = 0;
  for (auto _ : st) {
    pstatb(t[i], kBase, codes, pv);
    benchmark::DoNotOptimize(pv);
    i = (i + 1) & (t.size() - 1);
  }
}
BENCHMARK(BM_pstatb_random_year);

void BM_pstatb_successive(benchmark::State& st) {
  if (!open_planets(st)) return;
  const int codes[11] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  double pv[11][6];
  double t = 0;
  for (auto _ : st) {
    pstatb(t, kBase, codes, pv);
    benchmark::DoNotOptimize(pv);
    t += 0.37;
    if (t > 365.25) t = 0;
  }
}
BENCHMARK(BM_pstatb_successive);

void BM_earth_successive(benchmark::State& st) {
  if (!open_planets(st)) return;
  double pv[6];
  double t = 0;
  for (auto _ : st) {
    earth(t, kBase, pv);
    benchmark::DoNotOptimize(pv);
    t += 0.37;
    if (t > 365.25) t = 0;
  }
}
BENCHMARK(BM_earth_successive);

void BM_sbhpv_successive(benchmark::State& st) {
  if (!exists(kSbeph)) {
    st.SkipWithError("needs sbeph.zqh (scripts/make-data.sh)");
    return;
  }
  if (!sbeph_state().open) {
    std::string id;
    double eq, start, stop;
    int n;
    sbopen(kSbeph, id, eq, start, stop, n);
  }
  std::vector<int> codes(sbsize(), 1);
  std::vector<double> pv(6 * codes.size());
  double t = 0;
  for (auto _ : st) {
    sbhpv(t, kBase, codes.data(), pv.data());
    benchmark::DoNotOptimize(pv.data());
    t += 0.37;
    if (t > 365.25) t = 0;
  }
  st.counters["bodies"] = static_cast<double>(codes.size());
}
BENCHMARK(BM_sbhpv_successive);

#ifdef NV_WITH_PLUTO
void* pluto() {
  static void* eph = exists(kDe405) ? jpl_init_ephemeris(kDe405.c_str(), nullptr, nullptr) : nullptr;
  return eph;
}

// The same eleven bodies: planets 1-9, the Moon (geocentric) and the Sun
// (barycentric, computed with them), positions and velocities, in one call.
void pluto_state(void* eph, double jd) {
  const int list[14] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0};
  double pv[13][6], nut[4];
  jpl_state(eph, jd, list, pv, nut, 1);
  benchmark::DoNotOptimize(pv);
  benchmark::DoNotOptimize(jpl_get_pvsun(eph));
}

void BM_pluto_random_year(benchmark::State& st) {
  void* eph = pluto();
  if (eph == nullptr) {
    st.SkipWithError("needs de405.bin (scripts/make-data.sh)");
    return;
  }
  const auto& t = random_year();
  std::size_t i = 0;
  for (auto _ : st) {
    pluto_state(eph, kBase + t[i]);
    i = (i + 1) & (t.size() - 1);
  }
}
BENCHMARK(BM_pluto_random_year);

void BM_pluto_successive(benchmark::State& st) {
  void* eph = pluto();
  if (eph == nullptr) {
    st.SkipWithError("needs de405.bin (scripts/make-data.sh)");
    return;
  }
  double t = 0;
  for (auto _ : st) {
    pluto_state(eph, kBase + t);
    t += 0.37;
    if (t > 365.25) t = 0;
  }
}
BENCHMARK(BM_pluto_successive);
#endif

}  // namespace

BENCHMARK_MAIN();
