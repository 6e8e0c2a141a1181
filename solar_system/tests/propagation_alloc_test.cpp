// A propagation obtains no storage once it runs: a counting operator new
// watches the force model and the driver over many steps of a full-model
// integration with partials, and intint inside the last step.
// The counting operator new pairs malloc with free, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "conic.hpp"
#include "constants.hpp"
#include "propagation_support.hpp"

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

TEST(PropagationAlloc, NoStorageIsObtainedWhileIntegrating) {
  proptest::reset_all();
  if (!proptest::open_real(true)) GTEST_SKIP() << "needs pleph.zqh and sbeph.zqh (scripts/make-data.sh)";
  const double el[6] = {0.35, 0.82, -40.0, 120.0, 60.0, 12.0};
  std::vector<double> s0(42, 0.0), out(42);
  ASSERT_EQ(cetpv(el, kGmSun, std::cos(kObliquityJ2000), std::sin(kObliquityJ2000), true, s0.data()), 0);
  intini(0.0, 9.9e9, 2451545.0, s0, 7, false, false, false);
  double tt = 0, st[6];
  int found = 0;
  intgrt(30.0, false, tt, st, found);  // the start may obtain work storage
  intint(30.0, 7, out);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocations are not counted under the address sanitizer";
#endif
  const long before = g_allocations.load();
  for (int k = 1; k <= 50; ++k) {
    const double t = 30.0 + 20.0 * k;
    intgrt(t, false, tt, st, found);
    intint(t, 7, out);
  }
  EXPECT_EQ(g_allocations.load() - before, 0) << "allocations while integrating";
  EXPECT_GT(tt, 1000.0);
  proptest::reset_all();
}
