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
std::vector<int> small_limits_kb() {
  std::vector<int> v;
  for (int kb = 6000; kb < 16000; kb += 250) v.push_back(kb);
  for (int kb = 16000; kb <= 40000; kb += 4000) v.push_back(kb);
  return v;
}

// For a file of 19440 observations: from reading it, through the fit and
// the report, to a run that completes.
std::vector<int> large_limits_kb() {
  std::vector<int> v;
  for (int kb = 12000; kb <= 48000; kb += 3000) v.push_back(kb);
  return v;
}

// The bundled example's records 90 times over in folder d, with its test.inp.
void prepare_large(const TempDir& example, const TempDir& d) {
  std::string head, records;
  for (const std::string& l : fite2e::lines_of(fite2e::slurp(example.path() + "/test.obs")))
    ((l[0] == '$' || l[0] == '!') ? head : records) += l + "\n";
  std::string text = head;
  for (int k = 0; k < 90; ++k) text += records;
  d.write("test.obs", text);
  d.write("test.inp", fite2e::slurp(example.path() + "/test.inp"));
}

// Below what the dynamic loader and the C++ run-time need the program never
// reaches its own code: the loader refuses it (status 127), or the run-time
// cannot make even the exception that reports the failed allocation of a
// static object before main (SIGABRT, nothing written to standard output).
bool never_started(const ChildResult& r) {
  return (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos) ||
         (r.signal == SIGABRT && r.out.empty() && r.err == "terminate called without an active exception\n");
}

// One program in folder dir under each limit: status 0, or 255 with the
// memory failure named on standard error; the folder afterwards holds what
// it held before, plus output (nullptr: none) after a run that ended well.
// The sweep must reach both: runs that fail for memory, and runs that
// complete.
void sweep(const std::string& program, const TempDir& dir, const char* output,
           const std::vector<int>& limits) {
  int out_of_memory = 0, completed = 0;
  for (const int kb : limits) {
    SCOPED_TRACE(program + " under ulimit -v " + std::to_string(kb));
    if (output != nullptr) std::filesystem::remove(dir.path() + "/" + output);
    const std::vector<std::string> before = entries(dir.path());
    const ChildResult r =
        outpute2e::run_redirected(program, {}, dir.path(), "", {}, "ulimit -v " + std::to_string(kb) + ";");
    if (never_started(r)) continue;
    EXPECT_EQ(r.signal, 0) << r.err;
    std::vector<std::string> want = before;
    if (r.status == 0) {
      ++completed;
      if (output != nullptr) want.push_back(output);
      std::sort(want.begin(), want.end());
    } else {
      ++out_of_memory;
      EXPECT_EQ(r.status, 255) << r.err;
      const bool named = r.err.find("Memory allocation") != std::string::npos ||
                         r.err.find("Cannot allocate memory") != std::string::npos;
      EXPECT_TRUE(named) << r.err;
      EXPECT_NE(r.err.find("*** ABORT ***  Called by: "), std::string::npos) << r.err;
    }
    EXPECT_EQ(entries(dir.path()), want);
  }
  EXPECT_GT(out_of_memory, 0) << program;
  EXPECT_GT(completed, 0) << program;
}

// The bundled example and a prediction: memory runs out while the programs
// start and read their data files.
TEST(MemoryLimit, RunThatRunsOutOfMemoryEndsWithItsMessage) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoMemoryLimitUnderSanitizer;
  if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  TempDir fit;
  ASSERT_NO_FATAL_FAILURE(outpute2e::prepare_example(fit));
  TempDir eph;
  eph.write("test.inp", kPredictionInp);
  for (const char* program : {"nv_od", "nv_od_car"}) sweep(program, fit, "test.obs.out", small_limits_kb());
  sweep("nv_eph", eph, nullptr, small_limits_kb());
}

// The example's records many times over: memory runs out in every step of
// the run, from reading test.obs to the report.
TEST(MemoryLimit, LargeFitThatRunsOutOfMemoryEndsWithItsMessage) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoMemoryLimitUnderSanitizer;
  if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  TempDir fit;
  ASSERT_NO_FATAL_FAILURE(outpute2e::prepare_example(fit));
  TempDir large;
  prepare_large(fit, large);
  sweep("nv_od", large, "test.obs.out", large_limits_kb());
}

}  // namespace
