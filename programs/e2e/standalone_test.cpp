// The project stands alone: no script, build file, test or document reads a folder beside
// the project's own. The real data the tests need ships in data/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

TEST(Standalone, NothingRefersToAFolderBesideTheProject) {
  const fs::path root = NV_SOURCE_DIR;
  ASSERT_TRUE(fs::exists(root / "CMakeLists.txt"));
  // Built up from pieces so that this file does not match itself.
  const std::string beside = std::string("..") + "/" + "shared";
  const std::set<std::string> kinds = {".sh", ".txt", ".cmake", ".cpp", ".hpp", ".h",
                                       ".inc", ".py", ".md", ".key", ".inp", ""};
  int files = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory()) {
      // Build trees and version control hold nothing of the project's own.
      if (name == ".git" || name.rfind("build", 0) == 0) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || kinds.count(it->path().extension().string()) == 0) continue;
    ++files;
    std::ifstream in(it->path());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      EXPECT_EQ(line.find(beside), std::string::npos) << it->path() << ":" << n << ": " << line;
    }
  }
  EXPECT_GT(files, 100);
}

// The real data that ships with the project is where the tests and the data step expect it.
TEST(Standalone, RealDataShipsWithTheProject) {
  const fs::path root = NV_SOURCE_DIR;
  EXPECT_TRUE(fs::is_regular_file(root / "data" / "obscodes" / "ObsCodes.htm"));
  EXPECT_TRUE(fs::is_regular_file(root / "data" / "observations.tar.xz"));
  EXPECT_TRUE(fs::is_regular_file(fs::path(NV_TEST_DATA_DIR) / "observations" / "99942_apophis.obs80"));
}
