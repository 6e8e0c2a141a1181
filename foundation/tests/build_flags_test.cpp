// The build must never contract a*b+c into a fused multiply-add: orbits would
// then depend on the compiler and the processor.
#include <gtest/gtest.h>

namespace {
[[gnu::noinline]] double mul_add(double a, double b, double c) { return a * b + c; }
}  // namespace

TEST(BuildFlags, NoFusedMultiplyAdd) {
  const double e = 0x1p-30;
  // Exact product 1 - 2^-60 rounds to 1 before the add; a fused form keeps -2^-60.
  EXPECT_EQ(mul_add(1 + e, 1 - e, -1.0), 0.0);
}
