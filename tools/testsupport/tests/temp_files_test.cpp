// Tests of the test support's scratch folders: a folder that cannot be made
// fails the test that asked for it, and nothing in its place is used, changed
// or removed (a fallback to /tmp itself once emptied the shared folder); the
// sweep removes what ended test processes left, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "acl.hpp"
#include "child_process.hpp"
#include "temp_files.hpp"

namespace {

using testsupport::TempDir;

TEST(TempFiles, AFolderThatCannotBeMadeFailsAndTouchesNothing) {
  TempDir scratch;
  const std::string file = scratch.write("a-file", "kept\n");
  const struct {
    const char* what;
    std::string parent;
  } cases[] = {
      {"a missing parent", scratch.path() + "/missing"},
      {"a parent that is a file", file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const std::string made = TempDir::made_in(c.parent);
      ADD_FAILURE() << "made " << made;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot make a folder in " + c.parent + ": "), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(testsupport::entries(scratch.path()), std::vector<std::string>{"a-file"});
    EXPECT_EQ(testsupport::slurp(file), "kept\n");
  }
}

// A scratch folder and the files that catch a child's streams carry the pid
// of the process that made them.
TEST(TempFiles, NamesCarryTheMakersPid) {
  const TempDir dir;
  const std::string file = testsupport::detail::temp_name(".out");
  testsupport::detail::drop_temp(file);
  const std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(std::regex_match(dir.path(), std::regex("/tmp/nvtest" + pid + "-[A-Za-z0-9]{6}"))) << dir.path();
  EXPECT_TRUE(std::regex_match(file, std::regex("/tmp/nvtest" + pid + "-[A-Za-z0-9]{6}\\.out"))) << file;
}

// In a folder (the sweep's own is /tmp): the user's entries of the support's
// names whose process ended go, a folder with all it holds but not what a
// link in it leads to; those of a running process, of another shape or kind,
// a link, and another user's stay.
TEST(TempFiles, TheSweepRemovesWhatEndedProcessesLeftAndNothingElse) {
  const pid_t dead = testsupport::ended_pid();
  const std::string d = "nvtest" + std::to_string(dead) + "-";
  const bool root = ::geteuid() == 0;
  const TempDir scratch;
  const std::string in = scratch.path() + "/in", out = scratch.path() + "/out";
  ASSERT_EQ(::mkdir(in.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  const std::string kept = scratch.write("out/kept", "kept\n");
  enum Kind { folder, file, link };
  const struct {
    const char* what;
    std::string name;
    Kind kind;
    bool goes;
  } cases[] = {
      {"a folder of an ended process", d + "abc123", folder, true},
      {"its stream file .out", d + "abc123.out", file, true},
      {"its stream file .err", d + "abc123.err", file, true},
      {"its stream file .in", d + "abc123.in", file, true},
      {"a folder of this process's pid (an earlier process of that pid)",
       "nvtest" + std::to_string(::getpid()) + "-abc123", folder, true},
      {"a folder of a running process", "nvtest1-abc123", folder, false},
      {"a pid with a leading zero", "nvtest0" + d.substr(6) + "abc123", folder, false},
      {"five letters", d + "abc12", folder, false},
      {"seven letters", d + "abc1234", folder, false},
      {"another suffix", d + "abc123.txt", file, false},
      {"no dash", "nvtest" + std::to_string(dead) + "abc123", folder, false},
      {"a file of a folder's name", d + "abc124", file, false},
      {"a folder of a file's name", d + "abc124.out", folder, false},
      {"a link of a folder's name", d + "abc125", link, false},
      {"a link of a file's name", d + "abc125.out", link, false},
  };
  for (const auto& c : cases) {
    const std::string p = in + "/" + c.name;
    if (c.kind == folder) {
      ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
      ASSERT_EQ(::mkdir((p + "/sub").c_str(), 0700), 0) << p;
      scratch.write("in/" + c.name + "/sub/file", "made\n");
      ASSERT_EQ(::symlink(out.c_str(), (p + "/out").c_str()), 0) << p;
    } else if (c.kind == file) {
      scratch.write("in/" + c.name, "made\n");
    } else {
      ASSERT_EQ(::symlink(out.c_str(), p.c_str()), 0) << p;
    }
  }
  // Another user's folder (root only).
  const std::string theirs = in + "/" + d + "abc126";
  if (root) {
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), testsupport::kNobodyUid, static_cast<gid_t>(-1)), 0);
  }
  testsupport::detail::sweep_folder(in);
  struct stat sb {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(::lstat((in + "/" + c.name).c_str(), &sb) == 0, !c.goes) << c.name;
  }
  if (root) {
    EXPECT_EQ(::lstat(theirs.c_str(), &sb), 0) << "another user's folder was removed";
  }
  EXPECT_EQ(testsupport::entries(out), std::vector<std::string>{"kept"});
  EXPECT_EQ(testsupport::slurp(kept), "kept\n");
}

}  // namespace
