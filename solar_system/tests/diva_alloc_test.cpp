// The integrator obtains no storage while it steps or interpolates: a
// counting operator new watches 300 steps of the driver's 21-column
// integration (63 equations).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "diva.hpp"
#include "diva_harness.hpp"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// The address sanitizer owns operator new: no counting under it.
#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

TEST(DivaAlloc, NoStorageIsObtainedWhileStepping) {
  diva_reset();
  constexpr int kCols = 21;
  std::vector<double> s(6 * kCols, 0.0);
  divatest::kepler(1.0, 0.5, 0, s.data());
  for (int c = 1; c <= 6; ++c) s[static_cast<size_t>(6 * c + c - 1)] = 1.0;
  divatest::Integration run;
  const double tol[3] = {1e-13, 1e-8, 1e-6};
  // A plain function pointer: the harness's std::function is set before counting.
  run.rhs = [](double, const double* y, double* f, int kind) { divatest::two_body(kCols, y, f, kind); };
  run.driver_setup(kCols, s.data(), 0, 1e5, tol);
  run.run_to(1.0);  // the set-up and the first step may allocate (work arrays)
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocations are not counted under the address sanitizer";
#endif
  const long before = g_allocations.load();
  for (int k = 0; k < 300; ++k) {
    run.run_to(-1e300);
    const double tn = run.ts[0];
    run.ts[0] = tn - 0.5 * diva_state().xi[0];
    divain(run.ts, run.y, run.f, run.kord, 3);
    run.ts[0] = tn;
  }
  EXPECT_EQ(g_allocations.load() - before, 0) << "allocations during 300 steps";
  EXPECT_EQ(run.diags, 0);
}
