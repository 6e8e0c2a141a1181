// Tests of the test support's scratch folders: a folder that cannot be made
// fails the test that asked for it, and nothing in its place is used, changed
// or removed (a fallback to /tmp itself once emptied the shared folder).
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
