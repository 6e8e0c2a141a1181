// Whole-program tests of runs that run out of memory (ulimit -v, set in the
// child only): wherever an allocation fails, the run ends with the abort
// status and a message naming what was being read or built, never in
// std::terminate or on a signal, and leaves no temporary output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"
#include "output_e2e_support.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;
using testsupport::entries;

// A prediction nv_eph can make.
const char* const kPredictionInp =
    "EPOCH\n2453200.5\nELEMENTS\n0.19 0.75 2453000.5\n204.4 126.4 3.33\nSRC\n0 0 0\n0 0 0\n0 0 0\n"
    "0 0 0\n0 0 0\n0 0 0 0 0 0\nOBSCODE\n568\nTIME\n2453442.75\n";

// Address-space limits of the sweep, KB: finely where the programs start
// and read their data files, coarsely up to where every run completes.
std::vector<int> limits_kb() {
  std::vector<int> v;
  for (int kb = 6000; kb < 16000; kb += 250) v.push_back(kb);
  for (int kb = 16000; kb <= 40000; kb += 4000) v.push_back(kb);
  return v;
}

// Below what the dynamic loader and the C++ run-time need the program never
// reaches its own code: the loader refuses it (status 127), or the run-time
// cannot make even the exception that reports the failed allocation of a
// static object before main (SIGABRT, nothing written to standard output).
bool never_started(const ChildResult& r) {
  return (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos) ||
         (r.signal == SIGABRT && r.out.empty() && r.err == "terminate called without an active exception\n");
}

// The bundled example (nv_od, nv_od_car) and a prediction (nv_eph) under a
// sweep of limits: status 0, or 255 with the memory failure named on
// standard error; the folder afterwards holds what it held before, plus
// "test.obs.out" after a fit that ended well.
TEST(MemoryLimit, RunThatRunsOutOfMemoryEndsWithItsMessage) {
  if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  TempDir fit;
  ASSERT_NO_FATAL_FAILURE(outpute2e::prepare_example(fit));
  TempDir eph;
  eph.write("test.inp", kPredictionInp);
  const struct {
    const char* program;
    const TempDir& dir;
    const char* output;  // written by a run that ends well (nullptr: none)
  } cases[] = {
      {"nv_od", fit, "test.obs.out"},
      {"nv_od_car", fit, "test.obs.out"},
      {"nv_eph", eph, nullptr},
  };
  for (const auto& c : cases) {
    int out_of_memory = 0, completed = 0;
    for (const int kb : limits_kb()) {
      SCOPED_TRACE(std::string(c.program) + " under ulimit -v " + std::to_string(kb));
      if (c.output != nullptr) std::filesystem::remove(c.dir.path() + "/" + c.output);
      const std::vector<std::string> before = entries(c.dir.path());
      const ChildResult r = outpute2e::run_redirected(c.program, {}, c.dir.path(), "", {},
                                                      "ulimit -v " + std::to_string(kb) + ";");
      if (never_started(r)) continue;
      EXPECT_EQ(r.signal, 0) << r.err;
      std::vector<std::string> want = before;
      if (r.status == 0) {
        ++completed;
        if (c.output != nullptr) want.push_back(c.output);
        std::sort(want.begin(), want.end());
      } else {
        ++out_of_memory;
        EXPECT_EQ(r.status, 255) << r.err;
        const bool named = r.err.find("Memory allocation") != std::string::npos ||
                           r.err.find("Cannot allocate memory") != std::string::npos;
        EXPECT_TRUE(named) << r.err;
        EXPECT_NE(r.err.find("*** ABORT ***  Called by: "), std::string::npos) << r.err;
      }
      EXPECT_EQ(entries(c.dir.path()), want);
    }
    // The sweep reaches both ends: runs that fail for memory, and runs that
    // complete.
    EXPECT_GT(out_of_memory, 0) << c.program;
    EXPECT_GT(completed, 0) << c.program;
  }
}

}  // namespace
