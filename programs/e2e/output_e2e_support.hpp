// output_e2e_support.hpp - test support shared by the whole-program tests of
// outputs: a program of the build started through the shell (redirections,
// limits), the bundled example's run folder, and a fixture holding
// simulated observations of a main-belt asteroid with the fit inputs that
// go with them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"

namespace outpute2e {

// The truth of the simulated observations, and fit inputs near it.
inline const char* const kTruthKeys = "EPOCH= 2453000.5\nELEMENTS= 0.0911 2.5426 2452900.5 80.3 73.1 10.6\n";
inline const char* const kGoodInp = "EPOCH\n2453000.5\nELEMENTS\n0.0912 2.5420 2452900.8\n80.31 73.12 10.601\n";
// Too far off: the iterations stop without convergence (exit status 3).
inline const char* const kFarInp = "EPOCH\n2453000.5\nELEMENTS\n0.35 2.0 2452700.5\n100.0 40.0 25.0\n";

// Observation times and codes over two oppositions, as simulate_obs's
// OBS_LIST reads them.
inline std::string obs_list() {
  std::ostringstream out;
  out.precision(12);
  for (double d : {-420.0, -400.0, -380.0, -20.0, -10.0, 0.0, 10.0, 20.0, 380.0, 400.0, 420.0})
    for (const char* code : {"568", "691"}) out << 2453000.8 + d << " " << code << " 0.5\n";
  return out.str();
}

// A program of the build started by the shell in cwd, with QIRD_DATA and
// further environment settings: setup runs first (limits, traps, e.g.
// "trap '' XFSZ; ulimit -f 1;"), redirect applies to the program's streams
// (e.g. "> /dev/full", ">> eop.dat").
inline testsupport::ChildResult run_redirected(const std::string& program, const std::vector<std::string>& args,
                                               const std::string& cwd, const std::string& redirect,
                                               const std::vector<std::string>& env = {},
                                               const std::string& setup = "") {
  std::vector<std::string> sh{"-c", setup + " exec \"$0\" \"$@\" " + redirect, fite2e::kBin + "/" + program};
  sh.insert(sh.end(), args.begin(), args.end());
  std::vector<std::string> all_env{"QIRD_DATA=" + fite2e::kData};
  all_env.insert(all_env.end(), env.begin(), env.end());
  return testsupport::run_program("/bin/sh", sh, cwd, all_env);
}

// The bundled example in folder d: its observations simulated, its test.inp.
inline void prepare_example(const testsupport::TempDir& d) {
  const std::string example = std::string(NV_SOURCE_DIR) + "/examples/nv_od";
  const testsupport::ChildResult sim =
      fite2e::run("simulate_obs", {example + "/simulate.key", "test.obs"}, d.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  d.write("test.inp", fite2e::slurp(example + "/test.inp"));
}

// Fixture: the observations simulated once per test suite from kTruthKeys
// and obs_list(); tests skip without the generated data directory.
class SimulatedObservations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fite2e::have_data()) return;
    data_ = std::make_unique<testsupport::TempDir>();
    data_->write("sim.list", obs_list());
    data_->write("sim.key", std::string(kTruthKeys) + "OBS_LIST= 'sim.list'\n");
    const testsupport::ChildResult r = fite2e::run("simulate_obs", {"sim.key", "sim.obs"}, data_->path());
    ok_ = r.status == 0;
    if (!ok_) std::fprintf(stderr, "simulate_obs failed:\n%s\n", r.err.c_str());
  }
  static void TearDownTestSuite() { data_.reset(); }
  void SetUp() override {
    if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
    ASSERT_TRUE(ok_) << "simulate_obs failed";
  }
  static std::string observations() { return fite2e::slurp(data_->path() + "/sim.obs"); }

  inline static std::unique_ptr<testsupport::TempDir> data_;
  inline static bool ok_ = false;
};

}  // namespace outpute2e
