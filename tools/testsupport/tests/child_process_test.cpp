// Tests of the test support that runs programs: a program started as an
// ordinary user runs as that user even where it lies under a folder only
// its owner may enter, as a build under /root or in a mktemp -d folder does.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_files.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

// Programs copied into <private>/bin, where <private> has mode 0700, like
// build/bin of a checkout under /root; they read a copy of a file of that
// folder, their standard input, and write in a run folder anyone may enter.
TEST(TestSupport, OrdinaryUserRunsAProgramUnderAPrivateFolder) {
  TempDir hidden(0700);
  const std::string bin = hidden.path() + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
  for (const char* p : {"/usr/bin/id", "/usr/bin/cat", "/bin/sh"}) {
    const std::string to = bin + "/" + std::filesystem::path(p).filename().string();
    std::filesystem::copy_file(p, to);
    ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
  }
  const std::string secret = hidden.write("data.txt", "data\n");
  TempDir data(0755);
  data.copy(secret, "data.txt");
  TempDir run(0777);

  // Who the ordinary user is: "nobody" for root, else the caller.
  std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  const bool root = ::geteuid() == 0;
  if (root) {
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    uid = std::to_string(pw->pw_uid);
    gid = std::to_string(pw->pw_gid);
  }
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string input;
    std::string out;
  };
  std::vector<Case> cases{
      {"user id", bin + "/id", {"-u"}, "", uid + "\n"},
      {"group id", bin + "/id", {"-g"}, "", gid + "\n"},
      {"standard input", bin + "/cat", {}, "in\n", "in\n"},
      {"copied data", bin + "/cat", {data.path() + "/data.txt"}, "", "data\n"},
      {"run folder", bin + "/sh", {"-c", "echo made > made.txt && cat made.txt"}, "", "made\n"},
  };
  // Dropped from root: no supplementary groups are kept.
  if (root) cases.push_back({"groups", bin + "/id", {"-G"}, "", gid + "\n"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = testsupport::run_program(c.program, c.args, run.path(), {}, c.input, true);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // Not readable to the ordinary user where it lies: the copy is what it reads.
  if (root) {
    const ChildResult r = testsupport::run_program(bin + "/cat", {secret}, run.path(), {}, "", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  }
}

}  // namespace
