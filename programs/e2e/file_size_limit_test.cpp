// Whole-program tests of a run whose output outgrows the file-size limit
// (ulimit -f): the system ends it with SIGXFSZ, and its temporary output
// goes with it, as on SIGINT or SIGTERM. The limit is set in the child only.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

constexpr std::size_t kRecord = 8144;  // bytes per record of DE405

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Runs a tool of the build in dir with the file-size limit of the child set
// to limit bytes.
ChildResult run_limited(const std::string& tool, const std::vector<std::string>& args, const std::string& dir,
                        rlim_t limit) {
  return testsupport::run_in_child([&] {
    if (::chdir(dir.c_str()) != 0) std::_Exit(98);
    ::setenv("QIRD_DATA", fite2e::kData.c_str(), 1);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = limit;
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) std::_Exit(99);
    const std::string path = fite2e::kBin + "/" + tool;
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    std::_Exit(127);
  });
}

// A temporary file (make_obscode) and a temporary folder with the file a
// writer creates in it (make_pleph through the keyed-file writer): neither
// stays, and no output takes the name.
TEST(FileSizeLimit, OutputBeyondTheLimitLeavesNoTemporary) {
  const std::string codes = std::string(NV_SOURCE_DIR) + "/data/obscodes/ObsCodes.htm";
  const std::string de405 = fite2e::kData + "/de405.bin";
  if (!fite2e::exists(codes) || !fite2e::exists(de405)) GTEST_SKIP() << "needs " << codes << " and " << de405;
  const struct {
    const char* tool;
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {"make_obscode", {"obscode.mpc", codes}, "obscode.mpc"},
      {"make_pleph", {"de.bin", "pl.zqh"}, "pl.zqh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    TempDir d;
    // The header, the constants and the first two data records of DE405,
    // its stop date the end of the second: more than the limit converted.
    std::string de = fite2e::slurp(de405).substr(0, 4 * kRecord);
    de.replace(2660, 8, de.substr(3 * kRecord + 8, 8));
    d.write("de.bin", de);
    const std::set<std::string> before = entries(d.path());
    const ChildResult r = run_limited(c.tool, c.args, d.path(), 4096);
    EXPECT_EQ(r.signal, SIGXFSZ) << "status " << r.status << ": " << r.err;
    EXPECT_EQ(entries(d.path()), before);
  }
}

}  // namespace
