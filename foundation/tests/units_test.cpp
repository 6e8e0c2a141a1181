// Unit registry, free-unit search, KESTO unit pool and unit stack.
#include "units.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "child_process.hpp"

namespace {

// Every test starts and ends with units_reset, so the connections, pool takes and reservations
// made by one test never carry into the next.
class Units : public ::testing::Test {
 protected:
  void SetUp() override { units_reset(); }
  void TearDown() override { units_reset(); }
};

TEST_F(Units, RegistryConnections) {
  // The standard streams start out connected.
  EXPECT_EQ(unit_stream(0), stderr);
  EXPECT_EQ(unit_stream(5), stdin);
  EXPECT_EQ(unit_stream(6), stdout);
  EXPECT_FALSE(unit_connected(1));

  EXPECT_TRUE(unit_connect(60, "test.inp"));
  EXPECT_TRUE(unit_connected(60));
  EXPECT_EQ(unit_name(60), "test.inp");
  EXPECT_EQ(unit_stream(60), nullptr) << "the opening layer keeps its own handle";
  EXPECT_EQ(unit_of_file("test.inp"), 60);
  EXPECT_EQ(unit_of_file("other"), -1);
  EXPECT_EQ(unit_of_file(""), -1) << "the unnamed standard streams are not files";

  EXPECT_FALSE(unit_connect(60, "b.obs")) << "a connected unit is refused";
  EXPECT_EQ(unit_name(60), "test.inp") << "and keeps its file";
  EXPECT_FALSE(unit_connect(-1, "x"));

  unit_disconnect(60);
  EXPECT_FALSE(unit_connected(60));
  EXPECT_EQ(unit_name(60), "");
  unit_disconnect(60);  // not connected: ignored

  // Unit 0 is disconnected first, so the check below shows that units_registry_reset reconnects
  // stderr even to a standard unit that was dropped.
  unit_disconnect(0);
  units_registry_reset();
  EXPECT_EQ(unit_stream(0), stderr) << "reset restores the standard streams";
}

// get_unit returns the lowest unconnected unit from 50 to 100 and does not reserve it, so two
// calls in a row give the same number. With 50 and 52 connected, it gives 51. With all 51 units
// connected, it gives -1.
TEST_F(Units, GetUnitSearchesFiftyToHundred) {
  EXPECT_EQ(get_unit(), 50);
  EXPECT_EQ(get_unit(), 50) << "not reserved";
  ASSERT_TRUE(unit_connect(50, "a"));
  ASSERT_TRUE(unit_connect(52, "c"));
  EXPECT_EQ(get_unit(), 51);
  // The return values are ignored because 52 is already connected, so that call is refused.
  for (int u = 51; u <= 100; ++u) unit_connect(u, "f");
  EXPECT_EQ(get_unit(), -1) << "all 51 connected";
  unit_disconnect(70);
  EXPECT_EQ(get_unit(), 70);
}

// gunitn hands out pool units in pool order: 1 to 4, then 7 to 22, twenty in all. After 9 and then
// 4 are freed, 4 comes back first, so order follows the pool and not the order of freeing.
TEST_F(Units, PoolGivesOutInOrder) {
  std::vector<int> got;
  for (int i = 0; i < 20; ++i) got.push_back(gunitn());
  const std::vector<int> want = {1, 2, 3, 4, 7, 8, 9, 10, 11, 12,
                                 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  EXPECT_EQ(got, want) << "5 and 6 are the standard streams";
  funitn(3);
  EXPECT_EQ(gunitn(), 3);
  funitn(50);  // not in the pool: ignored
  funitn(9);
  funitn(4);
  EXPECT_EQ(gunitn(), 4) << "first free entry in pool order";
  EXPECT_EQ(gunitn(), 9);
}

// runitn marks a unit as reserved. gunitn skips it, and funitn has no effect on it, whether or not
// it was taken before being reserved.
TEST_F(Units, ReservedUnits) {
  runitn(1);
  EXPECT_EQ(gunitn(), 2);
  funitn(1);  // reserved: never freed
  EXPECT_EQ(gunitn(), 3);
  runitn(3);  // reserving a unit in use keeps it out after funitn too
  funitn(3);
  EXPECT_EQ(gunitn(), 4);
}

TEST_F(Units, ExhaustedPoolEndsTheRun) {
  // The pool is exhausted inside run_in_child because the 21st gunitn ends the process. The exit
  // must not take the test binary with it. It exits with status 1 and reports on stdout only.
  const testsupport::ChildResult r = testsupport::run_in_child([] {
    units_reset();
    for (int i = 0; i < 20; ++i) gunitn();
    std::printf(" twenty taken\n");
    gunitn();
    std::printf("not reached\n");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " twenty taken\n ERROR: CAN NOT GET UNIT NUMBER.\n");
  EXPECT_EQ(r.err, "");
}

// popun takes pool units one by one and gives up after 18 of them: 1 to 4, then 7 to 20. On
// failure it returns -1 and leaves its argument as it was. pushun returns -1 while nothing is
// taken. Otherwise it gives a unit back, and the next popun returns it.
TEST_F(Units, StackOfEighteen) {
  int unit = -5;
  EXPECT_EQ(pushun(1), -1) << "nothing taken yet";
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(popun(unit), 0) << "pop " << i + 1;
  }
  EXPECT_EQ(unit, 20) << "the 18th unit of the pool";
  unit = -5;
  EXPECT_EQ(popun(unit), -1) << "19th pop";
  EXPECT_EQ(unit, -5) << "untouched on failure";
  EXPECT_EQ(pushun(7), 0);
  EXPECT_EQ(popun(unit), 0);
  EXPECT_EQ(unit, 7) << "the unit given back is taken again";
}

}  // namespace
