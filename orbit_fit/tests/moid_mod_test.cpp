// Minimum orbit intersection distance: against an independent brute-force
// search, against geometry known in closed form, the classification of the
// critical points against numerical curvature, the tables and warnings.
#include "moid_mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "errmsg.hpp"
#include "moid_reference.hpp"

namespace {

class Moid : public testing::Test {
 protected:
  void SetUp() override {
    moid_reset();
    errmsg_reset();
  }
};

// Deterministic uniform numbers in [0, 1), the same on every platform.
struct Uniform {
  std::uint64_t x;
  double operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<double>(x >> 11) * 0x1.0p-53;
  }
};

TEST_F(Moid, AgreesWithBruteForceOnRandomPairs) {
  Uniform u{0x9e3779b97f4a7c15ULL};
  int worst_pair = -1;
  double worst = 0;
  for (int k = 0; k < 200; ++k) {
    double el1[6] = {0.8 * u(), 0.3 + 4 * u(), 0, 360 * u(), 360 * u(), 180 * u()};
    double el2[6] = {0.8 * u(), 0.3 + 4 * u(), 0, 360 * u(), 360 * u(), 180 * u()};
    SCOPED_TRACE(testing::Message() << "pair " << k << " e " << el1[0] << " " << el2[0] << " q "
                                    << el1[1] << " " << el2[1]);
    double moid = 0;
    int roots = 0;
    comp_moid(el1, el2, &moid, nullptr, nullptr, &roots);
    const double ref = moidref::moid(el1, el2);
    EXPECT_NEAR(moid, ref, 1e-8) << "MOID, au";
    // The distance is a function on a torus: minima - saddles + maxima = 0
    // when every critical point was found (Morse theory).
    ASSERT_LE(roots, kMoidMaxRoots);
    int euler = 0;
    for (int j = 0; j < roots; ++j) {
      const std::string& t = moid_state().type[static_cast<std::size_t>(j)];
      euler += t == "SAD" ? -1 : 1;
    }
    EXPECT_EQ(euler, 0) << roots << " roots";
    if (std::fabs(moid - ref) > worst) {
      worst = std::fabs(moid - ref);
      worst_pair = k;
    }
  }
  RecordProperty("worst_difference_au", std::to_string(worst));
  RecordProperty("worst_pair", worst_pair);
}

}  // namespace
