// Whole-program tests of runs that run out of memory (ulimit -v, set in the
// child only): wherever an allocation fails, the run ends with the abort
// status (the data tools: their failure status) and a message naming what
// was being read or built, never in std::terminate or on a signal, and
// leaves no temporary output behind.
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
// reaches its own code: the loader refuses it (status 127: a library or the
// first thread's data that cannot be mapped), or the run-time cannot make
// even the exception that reports the failed allocation of a static object
// before main (SIGABRT, nothing written to standard output).
bool never_started(const ChildResult& r) {
  return (r.status == 127 && (r.err.find("error while loading shared libraries") != std::string::npos ||
                              r.err.find("cannot allocate TLS data structures") != std::string::npos)) ||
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

// One run of a data tool under limits from the table.
struct ToolSweep {
  const char* name;
  const char* tool;
  std::vector<std::string> args;
  const char* output;             // the file it writes; nullptr: standard output only
  std::vector<int> limits;        // KB
  const char* own_step;           // a step the tool itself names in some failed run
};

// limits_kb - from first to last by step, KB, and the extra ones.
std::vector<int> limits_kb(int first, int last, int step, std::vector<int> extra = {}) {
  for (int kb = first; kb <= last; kb += step) extra.push_back(kb);
  return extra;
}

// Each data tool under a sweep of limits in folder dir: a run that completes
// writes what a run without a limit writes (no input cut short); a run that
// fails exits 1 with "TOOL: " and the memory failure named (by the module,
// or by the tool with its step), leaves an earlier output byte for byte and
// no temporary file; none ends in std::terminate (status 134).
void sweep_tool(const ToolSweep& c, const TempDir& dir) {
  const std::string earlier = "an earlier output\n";
  const auto put_earlier = [&] {
    if (c.output != nullptr) dir.write(c.output, earlier);
  };
  // What the tool writes with memory enough.
  put_earlier();
  const ChildResult full = outpute2e::run_redirected(c.tool, c.args, dir.path(), "");
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string want = c.output != nullptr ? fite2e::slurp(dir.path() + "/" + c.output) : full.out;
  ASSERT_NE(want, earlier);
  int out_of_memory = 0, completed = 0, own_step = 0;
  for (const int kb : c.limits) {
    SCOPED_TRACE(std::string(c.tool) + " under ulimit -v " + std::to_string(kb));
    put_earlier();
    const std::vector<std::string> before = entries(dir.path());
    const ChildResult r =
        outpute2e::run_redirected(c.tool, c.args, dir.path(), "", {}, "ulimit -v " + std::to_string(kb) + ";");
    if (never_started(r)) continue;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_NE(r.status, 134) << r.err;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    const std::string got = c.output != nullptr ? fite2e::slurp(dir.path() + "/" + c.output) : r.out;
    if (r.status == 0) {
      ++completed;
      EXPECT_EQ(got, want) << "a completed run writes all of its input";
    } else {
      ++out_of_memory;
      EXPECT_EQ(r.status, 1) << r.err;
      const std::string head = std::string(c.tool) + ": ";
      EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
      const bool named = r.err.find("Memory allocation") != std::string::npos ||
                         r.err.find("Cannot allocate memory") != std::string::npos;
      EXPECT_TRUE(named) << r.err;
      own_step += r.err.find(head + "Memory allocation error while " + c.own_step) != std::string::npos;
      if (c.output != nullptr) {
        EXPECT_EQ(got, earlier) << "the earlier output is kept";
      }
    }
    EXPECT_EQ(entries(dir.path()), before) << "no temporary file left";
  }
  EXPECT_GT(out_of_memory, 0) << c.name;
  EXPECT_GT(completed, 0) << c.name;
  EXPECT_GT(own_step, 0) << c.name << ": no run failed while " << c.own_step;
}

// The data tools ended in "terminate called after throwing an instance of
// 'std::bad_alloc'" (status 134) in a band of limits, and a line too long for
// the memory left ended their reading as if the file ended there: propagate
// lost the keywords after it, simulate_obs the observations listed after it
// (status 0). Large inputs: the bundled simulation with 200 observations a
// night (14,400), a list of 54,240 observatory codes, and inputs holding a
// 6 MB blank line.
TEST(MemoryLimit, DataToolThatRunsOutOfMemoryEndsWithItsMessage) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoMemoryLimitUnderSanitizer;
  if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  const std::string source = NV_SOURCE_DIR;
  TempDir d;
  // The bundled simulation, 200 observations a night.
  std::string key = fite2e::slurp(source + "/examples/nv_od/simulate.key");
  const std::size_t at = key.find("SCHED_PER_NIGHT= 3\n");
  ASSERT_NE(at, std::string::npos) << key;
  d.write("many.key", key.replace(at, 19, "SCHED_PER_NIGHT= 200\n"));
  // Listed observations around a long blank line, which the list passes over.
  const std::string blank(6000000, ' ');
  d.write("long.list", "2453010.75 568\n2453011.75 691 0.4\n" + blank + "\n2453012.75 568 0.7\n");
  d.write("long.key", "EPOCH= 2453000.5\nELEMENTS= 0.2 1.3 2452950.5 80.3 73.1 10.6\nOBS_LIST= 'long.list'\n");
  // propagate: the keywords after the long line; and one with every output
  // (100 times, the partials, the small bodies).
  d.write("long.prop", "EPOCH= 2453000.5\nSTATE= 1 0 0 0 0.0172 0\n" + blank + "\nTIMES= 2453010.5 2452990.5\n");
  std::string times = "TIMES=";
  for (int k = 1; k <= 100; ++k) times += " " + std::to_string(2453000 + 3 * k) + ".5";
  d.write("all.prop", "EPOCH= 2453000.5\nELEMENTS= 0.2 1.3 -50 80.3 73.1 10.6\n" + times +
                          "\nPARTIALS= T\nSBPERT= T\n");
  // The observatory-code list twenty times over.
  std::string head, codes;
  for (const std::string& l : fite2e::lines_of(fite2e::slurp(source + "/data/obscodes/ObsCodes.htm"))) {
    if (l.rfind("</pre>", 0) == 0) continue;
    ((l.empty() || l[0] == '<' || l.rfind("Code ", 0) == 0) ? head : codes) += l + "\n";
  }
  std::string list = head;
  for (int k = 0; k < 20; ++k) list += codes;
  d.write("codes.htm", list + "</pre>\n");

  const ToolSweep cases[] = {
      {"schedule of 14,400 observations", "simulate_obs", {"many.key", "sim.obs"}, "sim.obs",
       limits_kb(7000, 19000, 1000, {25000}), "planning the schedule of many.key"},
      {"list with a long line", "simulate_obs", {"long.key", "sim.obs"}, "sim.obs",
       limits_kb(7000, 22000, 1000, {30000}), "reading long.list line 3"},
      {"keywords after a long line", "propagate", {"long.prop"}, nullptr, limits_kb(7000, 22000, 1000, {30000}),
       "reading long.prop line 3"},
      {"ephemerides and the integration", "propagate", {"all.prop"}, nullptr, limits_kb(6300, 7000, 50, {9000}),
       "opening the"},
      {"54,240 observatory codes", "make_obscode", {"obscode.mpc", "codes.htm"}, "obscode.mpc",
       limits_kb(5600, 12000, 400, {16000}), "reading codes.htm line "},
  };
  for (const ToolSweep& c : cases) {
    SCOPED_TRACE(c.name);
    sweep_tool(c, d);
  }
}

}  // namespace
