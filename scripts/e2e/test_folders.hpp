// test_folders.hpp - what the whole-script tests share for the folders they make: each of
// an explicit mode, so that a test holds under any umask of the test command.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace e2e {

// make_dirs - makes each missing folder of p, of mode 0755 whatever the umask; folders
// that exist keep theirs.
inline void make_dirs(const std::filesystem::path& p) {
  std::filesystem::path at;
  for (const auto& part : p) {
    at /= part;
    if (::mkdir(at.c_str(), 0755) == 0) ::chmod(at.c_str(), 0755);
  }
}

}  // namespace e2e
