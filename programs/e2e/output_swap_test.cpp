// Whole-program runs while another user who may write the output's folder
// swaps each new private folder there for a symbolic link to a folder V of
// the run's user, holding files named like a private folder's: V keeps its
// files, every output is whole (the new one, or the earlier one where the
// run is refused, naming the folder), and the links stay where they were
// put.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"
#include "folder_swap.hpp"
#include "output_e2e_support.hpp"

namespace {

using fite2e::slurp;
using testsupport::ChildResult;
using testsupport::entries;
using testsupport::FolderSwapper;
using testsupport::TempDir;

const std::string kEarlier = "the earlier output\n";

// V: a folder of the run's user with an ended run's marker and a file of
// data, and their inodes.
class Victim {
 public:
  Victim() {
    v_.write("owner", "nv_od process 4194305\n");
    v_.write("partial", "V's own data\n");
    inodes_ = inodes();
  }
  const std::string& path() const { return v_.path(); }
  void expect_unchanged() const {
    EXPECT_EQ(entries(v_.path()), (std::vector<std::string>{"owner", "partial"}));
    EXPECT_EQ(inodes(), inodes_) << "V's files replaced";
    EXPECT_EQ(slurp(v_.path() + "/owner"), "nv_od process 4194305\n");
    EXPECT_EQ(slurp(v_.path() + "/partial"), "V's own data\n");
  }

 private:
  std::vector<ino_t> inodes() const {
    std::vector<ino_t> in;
    for (const std::string& n : {v_.path(), v_.path() + "/owner", v_.path() + "/partial"}) {
      struct stat sb {};
      in.push_back(::lstat(n.c_str(), &sb) == 0 ? sb.st_ino : 0);
    }
    return in;
  }
  TempDir v_;
  std::vector<ino_t> inodes_;
};

// Runs a program runs times in d while every new private folder of output
// is swapped for a link to V. Before each run, prepare sets the output's
// earlier state; after each, whole(text) says whether the output is the
// complete new one. A run either ends well with the new output, or is
// refused with the folder named and the output as it was.
void expect_whole_outputs_under_swaps(const TempDir& d, const std::string& output, int runs,
                                      const std::function<ChildResult()>& run, const std::function<void()>& prepare,
                                      const std::function<bool(const std::string&)>& whole,
                                      const std::string& before, int refused_status) {
  const Victim v;
  const TempDir aside;
  const std::string prefix = "." + output + ".";
  FolderSwapper swapper(
      d.path(), [&](const std::string& name) { return name.rfind(prefix, 0) == 0; }, v.path(), aside.path());
  ASSERT_TRUE(swapper.watching());
  int refused = 0;
  for (int i = 0; i < runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    prepare();
    const ChildResult r = run();
    const std::string out = slurp(d.path() + "/" + output);
    if (r.status == 0) {
      EXPECT_TRUE(whole(out)) << "not the new output: " << out.substr(0, 200);
    } else {
      ++refused;
      EXPECT_EQ(r.status, refused_status) << r.err;
      EXPECT_EQ(out, before);
      EXPECT_NE(r.err.find("is no longer this run's own (replaced or moved while the run used it)"),
                std::string::npos)
          << r.err;
    }
  }
  v.expect_unchanged();
  // Beside the output only the other user's links, still naming V, and the
  // run's own folders moved away hold nothing of the runs.
  for (const std::string& n : entries(d.path())) {
    if (n.rfind(prefix, 0) != 0) continue;
    char link[4096];
    const ssize_t len = ::readlink((d.path() + "/" + n).c_str(), link, sizeof link);
    EXPECT_EQ(std::string(link, len > 0 ? std::size_t(len) : 0), v.path()) << n;
  }
  for (const std::string& n : entries(aside.path()))
    EXPECT_EQ(entries(aside.path() + "/" + n), std::vector<std::string>{}) << n;
  std::printf("%d of %d runs refused, %zu folders swapped\n", refused, runs, swapper.swapped().size());
}

// make_obscode replacing its existing list, 40 times.
TEST(OutputSwap, MakeObscodeReplacingItsListTouchesNothingButItsOwn) {
  const TempDir d(0777);
  const std::string list = std::string(NV_SOURCE_DIR) + "/data/obscodes/ObsCodes.htm";
  const auto run = [&] {
    return testsupport::run_program(fite2e::kBin + "/make_obscode", {"obscode.mpc", list}, d.path());
  };
  const ChildResult first = run();
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string complete = slurp(d.path() + "/obscode.mpc");
  ASSERT_GT(complete.size(), 100000u);
  expect_whole_outputs_under_swaps(
      d, "obscode.mpc", 40, run, [&] { d.write("obscode.mpc", kEarlier); },
      [&](const std::string& text) { return text == complete; }, kEarlier, 1);
}

// nv_od replacing its test.obs.out, which it holds back to the end of the
// run.
TEST(OutputSwap, FitReplacingItsOutputTouchesNothingButItsOwn) {
  if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  const TempDir d(0777);
  ASSERT_NO_FATAL_FAILURE(outpute2e::prepare_example(d));
  const auto run = [&] { return outpute2e::run_redirected("nv_od", {}, d.path(), "> /dev/null"); };
  const ChildResult first = run();
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string complete = slurp(d.path() + "/test.obs.out");
  expect_whole_outputs_under_swaps(
      d, "test.obs.out", 8, run, [&] { d.write("test.obs.out", kEarlier); },
      [&](const std::string& text) { return text == complete; }, kEarlier, 255);
}

// make_pleph, whose keyed-file writer creates its file itself in the
// private folder, writing a new file 20 times.
TEST(OutputSwap, MakePlephWritingItsFileTouchesNothingButItsOwn) {
  if (!fite2e::exists(fite2e::kData + "/de405.bin")) GTEST_SKIP() << "needs " << fite2e::kData << "/de405.bin";
  constexpr std::size_t kRecord = 8144;  // bytes per record of DE405
  const TempDir d(0777);
  // The header, the constants and the first two data records of DE405, its
  // stop date set to the end of the second.
  std::string de = slurp(fite2e::kData + "/de405.bin").substr(0, 4 * kRecord);
  de.replace(2660, 8, de.substr(3 * kRecord + 8, 8));
  d.write("de.bin", de);
  const auto run = [&] { return fite2e::run("make_pleph", {"de.bin", "pl.zqh"}, d.path()); };
  const ChildResult first = run();
  ASSERT_EQ(first.status, 0) << first.err;
  // Two files of the same ephemeris differ in the creation and update
  // stamps alone (words 2 to 5 of the header block, bytes 44 to 59).
  const auto unstamped = [](std::string text) { return text.size() < 60 ? text : text.replace(44, 16, 16, '\0'); };
  const std::string complete = unstamped(slurp(d.path() + "/pl.zqh"));
  ASSERT_GT(complete.size(), 2 * kRecord);
  expect_whole_outputs_under_swaps(
      d, "pl.zqh", 20, run, [&] { std::remove((d.path() + "/pl.zqh").c_str()); },
      [&](const std::string& text) { return unstamped(text) == complete; }, "", 1);
}

}  // namespace
