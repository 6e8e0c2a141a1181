// Propagation benchmarks: a near-Earth asteroid over ten years under the
// planets, the Moon, relativity and the small-body perturbers, with the
// state alone and with the six element partials; and one force evaluation.
// Data from QIRD_DATA (default build/data): pleph.zqh and sbeph.zqh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "conic.hpp"
#include "constants.hpp"
#include "constants_mod.hpp"
#include "ephemeris.hpp"
#include "force_model.hpp"
#include "force_model_settings.hpp"
#include "integrator.hpp"
#include "planetary_source.hpp"

namespace {

const double kNea[6] = {0.35, 0.82, -40.0, 120.0, 60.0, 12.0};
constexpr double kEpoch = 2451545.0;

bool open_once() {
  // The result of the first call is kept. A missing planet file is never looked for again, and a
  // successful open is not repeated.
  static int state = 0;  // 0 not tried, 1 open, -1 missing
  if (state != 0) return state > 0;
  const char* dir = std::getenv("QIRD_DATA");
  const std::string d = dir != nullptr ? dir : "build/data";
  std::string id;
  double eq = 0, start = 0, stop = 0;
  // The file is opened only to test that it exists, so peopen is reached only when it can be read.
  if (std::FILE* f = std::fopen((d + "/pleph.zqh").c_str(), "rb")) {
    std::fclose(f);
  } else {
    state = -1;
    return false;
  }
  peopen(d + "/pleph.zqh", id, eq, start, stop);
  // Points the force model's planetary look-ups at the ephemeris just opened.
  set_planetary_source({pstatb, [](std::string_view n) { return pecon(n); }, pstath, penut});
  ConstantsMod& c = constants_mod();
  c.au = pecon("AU");
  // Derived constants: if AU is about 1.496e8, kms_per_auday is about 1731. gm_km_to_au is 1 /
  // (1731 × 1.496e8 × 1731), and the speed of light is divided by the same 1731.
  c.kms_per_auday = c.au / 86400.0;
  c.gm_km_to_au = 1.0 / (c.kms_per_auday * c.au * c.kms_per_auday);
  c.clight = pecon("CLIGHT") / c.kms_per_auday;
  c.emrat = pecon("EMRAT");
  c.emrat1 = c.emrat + 1.0;
  int n = 0;
  sbopen(d + "/sbeph.zqh", id, eq, start, stop, n);
  // Switches on every small body that sbopen reports as present in the file.
  for (int k = 0; k < n; ++k) force_settings().sb_flags[static_cast<std::size_t>(k)] = 1;
  intdin(0);
  state = 1;
  return true;
}

void BM_TenYears(benchmark::State& st) {
  if (!open_once()) {
    st.SkipWithError("needs pleph.zqh and sbeph.zqh in QIRD_DATA");
    return;
  }
  // Arg 1 integrates the state alone. Arg 7 adds six partial columns, and cetpv then fills all 42
  // entries of s0.
  const int ncol = static_cast<int>(st.range(0));
  const double ce = std::cos(kObliquityJ2000), se = std::sin(kObliquityJ2000);
  std::vector<double> s0(42, 0.0);
  cetpv(kNea, kGmSun, ce, se, ncol > 1, s0.data());
  long steps = 0, derivs = 0, bodies = 0;
  for (auto _ : st) {
    // body_evals keeps counting across iterations, so it is sampled first and each run's own count
    // is the difference.
    const long b0 = derivs_state().body_evals;
    // Each iteration restarts from the same s0, so every timed run covers the same span.
    intini(0.0, 9.9e9, kEpoch, s0, ncol, false, false, false);
    double tt = 0, out[6];
    int found = 0;
    // 3652.5 days is ten years of 365.25 days.
    intgrt(3652.5, false, tt, out, found);
    benchmark::DoNotOptimize(out);
    int s = 0, r = 0;
    intsta(s, r);
    steps = s;
    derivs = integrator_state().derivs;
    bodies = derivs_state().body_evals - b0;
  }
  // The counters hold the values of the last iteration only, since each iteration overwrites them.
  st.counters["steps"] = static_cast<double>(steps);
  st.counters["derivs"] = static_cast<double>(derivs);
  st.counters["body_evals"] = static_cast<double>(bodies);
  st.counters["perturbers"] = derivs_state().nbody;
}
BENCHMARK(BM_TenYears)->Arg(1)->Arg(7)->Unit(benchmark::kMillisecond);

// One full force evaluation with partials at a new time (ephemerides read).
void BM_ForceNewTime(benchmark::State& st) {
  if (!open_once()) {
    st.SkipWithError("needs pleph.zqh and sbeph.zqh in QIRD_DATA");
    return;
  }
  // Seven columns: y holds 6 × 7 = 42 state entries and f holds 3 × 7 = 21 accelerations.
  derivs_ini(kEpoch, 7, true);
  std::vector<double> y(42, 0.1), f(21);
  y[0] = 0.9;
  double ts[5] = {0, 1, 0, 0, 0};
  const int kord[4] = {3, 0, 0, 0};
  for (auto _ : st) {
    // The time advances by 0.01 day before every call, so each evaluation is at a time not seen
    // before.
    ts[0] += 0.01;
    derivs_f(ts, y, f, kord);
    benchmark::DoNotOptimize(f.data());
  }
}
BENCHMARK(BM_ForceNewTime);

// The same at a time already evaluated (corrector and final requests).
void BM_ForceCachedTime(benchmark::State& st) {
  if (!open_once()) {
    st.SkipWithError("needs pleph.zqh and sbeph.zqh in QIRD_DATA");
    return;
  }
  derivs_ini(kEpoch, 7, true);
  std::vector<double> y(42, 0.1), f(21);
  y[0] = 0.9;
  // The time is fixed at 1.0, so every call after the first repeats an evaluated time.
  const double ts[5] = {1.0, 1, 0, 0, 0};
  const int kord[4] = {3, 0, 0, 0};
  for (auto _ : st) {
    derivs_f(ts, y, f, kord);
    benchmark::DoNotOptimize(f.data());
  }
}
BENCHMARK(BM_ForceCachedTime);

}  // namespace

BENCHMARK_MAIN();
