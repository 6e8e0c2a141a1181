// tarniv stands alone: none of its sources includes a header of the other libraries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

// Scans each .cpp, .hpp and .h file under tarniv and reports any include line that names a shared
// directory, with its path and line number.
TEST(TarnivStandalone, IncludesNothingOfTheSharedLibraries) {
  const fs::path root = fs::path(NV_SOURCE_DIR) / "tarniv";
  ASSERT_TRUE(fs::exists(root));
  const char* const forbidden[] = {"foundation/", "solar_system/", "orbit_fit/"};
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      // Only #include lines are checked, so these names elsewhere in a file do not fail the test.
      if (line.find("#include") == std::string::npos) continue;
      for (const char* f : forbidden)
        EXPECT_EQ(line.find(f), std::string::npos) << entry.path() << ":" << n << ": " << line;
    }
  }
  // Zero files would mean a wrong root or extension filter.
  EXPECT_GT(files, 0);
}
