// script_files.hpp - test support for the tests of the shell scripts: a file's
// text, and an executable script (a stand-in for a program) written whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// file_text - the bytes of file p ("" when it cannot be read).
inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// write_script - writes text to p (its folder made when missing), mode 0755.
inline void write_script(const std::filesystem::path& p, const std::string& text) {
  namespace fs = std::filesystem;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace testsupport
