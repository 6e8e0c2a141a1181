// Tests of the test support that runs programs: a program started as an
// ordinary user runs as that user even where it lies under a folder only
// its owner may enter, as a build under /root or in a mktemp -d folder does;
// texts quoted for the shell; runs that leave nothing behind.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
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
class TestSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
    for (const char* p : {"/usr/bin/id", "/usr/bin/cat", "/bin/sh"}) {
      const std::string to = bin + "/" + std::filesystem::path(p).filename().string();
      std::filesystem::copy_file(p, to);
      ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
    }
    data.copy(secret, "data.txt");
  }
  TempDir hidden{0700};
  const std::string bin = hidden.path() + "/bin";
  const std::string secret = hidden.write("data.txt", "data\n");
  TempDir data{0755};
  TempDir run{0777};
};

TEST_F(TestSupport, OrdinaryUserRunsAProgramUnderAPrivateFolder) {
  // Who the ordinary user is: "nobody" for root, else the caller.
  std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  if (::geteuid() == 0) {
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
  const std::vector<Case> cases{
      {"user id", bin + "/id", {"-u"}, "", uid + "\n"},
      {"group id", bin + "/id", {"-g"}, "", gid + "\n"},
      {"standard input", bin + "/cat", {}, "in\n", "in\n"},
      {"copied data", bin + "/cat", {data.path() + "/data.txt"}, "", "data\n"},
      {"run folder", bin + "/sh", {"-c", "echo made > made.txt && cat made.txt"}, "", "made\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = testsupport::run_program(c.program, c.args, run.path(), {}, c.input, true);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// Dropped from root: no supplementary groups are kept, and a file only root
// may read (not the copy) is refused: nothing of it is printed, the program
// fails and says why (in the language of the caller's setting, so not
// compared), where root itself reads it.
TEST_F(TestSupport, RootDropsToAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: dropping from root to the user nobody";
  const passwd* pw = ::getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  const ChildResult groups = testsupport::run_program(bin + "/id", {"-G"}, run.path(), {}, "", true);
  EXPECT_EQ(groups.status, 0) << groups.err;
  EXPECT_EQ(groups.out, std::to_string(pw->pw_gid) + "\n");
  const ChildResult r = testsupport::run_program(bin + "/cat", {secret}, run.path(), {}, "", true);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
  const ChildResult as_root = testsupport::run_program(bin + "/cat", {secret}, run.path());
  EXPECT_EQ(as_root.status, 0) << as_root.err;
  EXPECT_EQ(as_root.out, "data\n");
}

// A text quoted for the shell comes back as it was, through sh and bash, as a
// word and as the name of a file.
TEST_F(TestSupport, ShellQuoteKeepsEveryText) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {"blank and accents", "/tmp/My Projects/\xc3\xb6rbits"},
      {"single quotes", "it's 'quoted'"},
      {"lone single quote", "'"},
      {"dollar", "$HOME ${PATH} $(id)"},
      {"backquotes", "`id`"},
      {"double quote and backslash", "a\"b\\c"},
      {"glob and separators", "*; ?|& [x] > y"},
      {"newline and tab", "a\nb\tc"},
      {"leading dash", "-n"},
      {"empty", ""},
  };
  TempDir dir;
  for (const char* sh : {"/bin/sh", "/bin/bash"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(sh) + ": " + c.name);
      const std::string q = testsupport::shell_quote(c.text);
      const ChildResult word = testsupport::run_program(sh, {"-c", "printf '%s' " + q}, dir.path());
      EXPECT_EQ(word.status, 0) << word.err;
      EXPECT_EQ(word.out, c.text);
      if (c.text.empty() || c.text.find('/') != std::string::npos) continue;
      const std::string name = dir.write(c.text, "in " + c.text);
      const ChildResult file = testsupport::run_program(sh, {"-c", "cat -- " + testsupport::shell_quote(name)});
      EXPECT_EQ(file.status, 0) << file.err;
      EXPECT_EQ(file.out, "in " + c.text);
      ::unlink(name.c_str());
    }
  }
}

// A run leaves none of the files that caught its streams: nothing in their
// folder begins with their names' part before the first dot.
TEST_F(TestSupport, ChildRunsLeaveNoFiles) {
  const auto streams_left = [](const std::string& paths) {
    std::vector<std::string> left;
    std::istringstream in(paths);
    std::string p;
    while (std::getline(in, p)) {
      const std::filesystem::path path(p);
      const std::string stem = path.filename().string().substr(0, path.filename().string().find('.'));
      if (stem.empty()) continue;
      for (const auto& e : std::filesystem::directory_iterator(path.parent_path()))
        if (e.path().filename().string().rfind(stem, 0) == 0) left.push_back(e.path().string());
    }
    return left;
  };
  // The program prints where its standard input, output and error are.
  const ChildResult prog = testsupport::run_program(
      "/usr/bin/readlink", {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}, "", {}, "input\n");
  ASSERT_EQ(prog.status, 0) << prog.err;
  ASSERT_EQ(std::count(prog.out.begin(), prog.out.end(), '\n'), 3) << prog.out;
  EXPECT_EQ(streams_left(prog.out), std::vector<std::string>{}) << prog.out;

  const ChildResult fn = testsupport::run_in_child([] {
    for (const char* fd : {"/proc/self/fd/1", "/proc/self/fd/2"}) {
      char buf[4096];
      const ssize_t n = ::readlink(fd, buf, sizeof buf);
      if (n > 0) std::printf("%.*s\n", static_cast<int>(n), buf);
    }
  });
  ASSERT_EQ(std::count(fn.out.begin(), fn.out.end(), '\n'), 2) << fn.out;
  EXPECT_EQ(streams_left(fn.out), std::vector<std::string>{}) << fn.out;
}

}  // namespace
