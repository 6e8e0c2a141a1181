// Per-observation cost of the Earth-frame rotations and the element
// conversions.
#include <benchmark/benchmark.h>

#include <cmath>

#include "conic.hpp"
#include "constants.hpp"
#include "earth_frame.hpp"
#include "fk4fk5.hpp"

namespace {

// The date moves forward by 0.001 day on each iteration, so no two calls see the same time.
void BM_nutang(benchmark::State& st) {
  double nut[4], jd = 2455000.5;
  for (auto _ : st) {
    nutang(jd, nut);
    benchmark::DoNotOptimize(nut);
    jd += 0.001;
  }
}
BENCHMARK(BM_nutang);

void BM_station_rotation(benchmark::State& st) {
  // Sidereal time, obliquity, nutation angles and the two rotation pairs
  // with velocities: the Earth-frame part of one station reduction.
  earth_frame_reset();
  // All three setups take the reference date 2450000.5. The loop's t counts days from it, as the
  // nutang argument 2450000.5 + t shows.
  sdtsys(true, 2450000.5);
  oblsys(true, 2450000.5);
  presys(true, 2450000.5);
  double t = 5000.0;
  for (auto _ : st) {
    double nut[4], eps[2], p[3] = {2.9e-5, 1.1e-5, 2.7e-5}, v[3];
    const double th = sdtime(t);
    nutang(2450000.5 + t, nut);
    obliqm(t, eps);
    // Rotates the station vector about the z axis by the sidereal angle th. p[2] is left as it is.
    const double c = std::cos(th), s = std::sin(th);
    const double x = c * p[0] - s * p[1], y = c * p[1] + s * p[0];
    p[0] = x;
    p[1] = y;
    const double thd = sdtimd();
    // The velocity is the rate thd times the z axis crossed with the rotated position, so it has
    // no z component.
    v[0] = -thd * p[1];
    v[1] = thd * p[0];
    v[2] = 0;
    nutamd(eps[0], nut, p, p);
    // nut + 2 passes the last two of the four nutation values, along with the second obliquity
    // value.
    nutvmd(eps[1], nut + 2, p, v, v);
    precin(t, p, p);
    previn(p, v, v);
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(v);
    t += 0.001;
  }
}
BENCHMARK(BM_station_rotation);

void BM_cetpv(benchmark::State& st) {
  const bool partials = st.range(0) != 0;
  // The second argument is in thousandths: 300, 999, 1000 and 1500 give eccentricities 0.3, 0.999,
  // 1.0 and 1.5.
  const double e = st.range(1) / 1000.0;
  double el[6] = {e, 1.1, -37.0, 80.3, 250.7, 12.9}, out[42];
  const double ce = std::cos(kObliquityJ2000), se = std::sin(kObliquityJ2000);
  for (auto _ : st) {
    benchmark::DoNotOptimize(cetpv(el, kGmSun, ce, se, partials, out));
    el[2] -= 0.37;
  }
}
// Two partials settings times four eccentricities give eight cases.
BENCHMARK(BM_cetpv)->ArgsProduct({{0, 1}, {300, 999, 1000, 1500}});

void BM_pvtce(benchmark::State& st) {
  double el[6] = {0.3, 1.1, -37.0, 80.3, 250.7, 12.9}, pv[6], back[6];
  const double ce = std::cos(kObliquityJ2000), se = std::sin(kObliquityJ2000);
  // The state is computed once before the loop, so every timed pvtce call converts the same input.
  cetpv(el, kGmSun, ce, se, false, pv);
  for (auto _ : st) benchmark::DoNotOptimize(pvtce(pv, kGmSun, ce, se, back));
}
BENCHMARK(BM_pvtce);

void BM_obstj2(benchmark::State& st) {
  double ra = 1.2, dec = 0.3, ra2, dec2;
  for (auto _ : st) {
    obstj2(2451545.0, ra, dec, ra2, dec2);
    benchmark::DoNotOptimize(ra2);
    ra += 1e-6;
  }
}
BENCHMARK(BM_obstj2);

}  // namespace

BENCHMARK_MAIN();
