// temp_files.hpp - test support: a scratch directory removed at the end of
// the test (and when the test is stopped with TERM, INT or HUP), environment
// variables restored at the end of a scope, and text quoted for a keyword
// file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cleanup.hpp"

namespace testsupport {

// entries - the names in folder dir (files, links and folders), sorted: what a
// run left behind.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// keyword_quote - text as the quoted value of a keyword file's line
// (KEY= 'value'), whatever it holds (blanks, letters outside ASCII, quotes):
// in single quotes, each single quote of it doubled.
inline std::string keyword_quote(const std::string& text) {
  std::string q = "'";
  for (const char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

class TempDir {
 public:
  // A new folder of the test's own under /tmp. When it cannot be made the
  // test fails (the exception ends it), and nothing else is touched: never
  // /tmp itself in its place. The folder is removed on TERM, INT and HUP too.
  TempDir() : path_(registered_in("/tmp")) {}
  // A directory with the given permissions, for instance 0755 for files an
  // ordinary user reads, 0777 for a run folder that user writes in. When the
  // mode cannot be set, ~TempDir removes the folder (the delegated
  // constructor has finished).
  explicit TempDir(mode_t mode) : TempDir() {
    if (::chmod(path_.c_str(), mode) != 0) {
      const int e = errno;
      throw std::runtime_error("TempDir: cannot set the mode of " + path_ + ": " + std::strerror(e));
    }
  }
  // made_in - a new folder of mode 0700 in parent (mkdtemp), or an exception
  // that says why it could not be made.
  static std::string made_in(const std::string& parent) {
    std::string tmpl = parent + "/nvtestXXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
      throw std::runtime_error("TempDir: cannot make a folder in " + parent + ": " + std::strerror(errno));
    return tmpl;
  }
  ~TempDir() {
    // No signal between the removal and the forgetting: by then the name may
    // be another's, and the handler would remove it by that name.
    const detail::CleanSignalsHeld held;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    forget_on_signal(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // write - a file of the directory with the given text; returns its path.
  // A file it makes is readable by everyone (mode 0644) whatever the umask
  // of the test command; one that exists (or a link) keeps its mode.
  std::string write(const std::string& name, const std::string& text) const {
    std::string p = path_ + "/" + name;
    struct stat sb {};
    const bool made = ::lstat(p.c_str(), &sb) != 0;
    std::ofstream(p, std::ios::binary) << text;
    if (made) ::chmod(p.c_str(), 0644);
    return p;
  }
  // copy - copies the file from into the directory as name, readable by
  // everyone; returns its path. A run as an ordinary user reads the copy
  // wherever the original lies (say, in a build under /root).
  std::string copy(const std::string& from, const std::string& name) const {
    std::string p = path_ + "/" + name;
    std::filesystem::copy_file(from, p, std::filesystem::copy_options::overwrite_existing);
    ::chmod(p.c_str(), 0644);
    return p;
  }
  // copy_program - copies the program from into the directory as name,
  // readable and runnable by everyone (mode 0755); returns its path. A run
  // as an ordinary user starts the copy wherever the build lies and
  // whatever umask the build was made under (0077 leaves its programs to
  // their owner alone).
  std::string copy_program(const std::string& from, const std::string& name) const {
    const std::string p = copy(from, name);
    ::chmod(p.c_str(), 0755);
    return p;
  }

 private:
  // made_in, registered for removal on a signal. The signals wait from
  // before the folder is made until it is registered: none leaves it behind.
  static std::string registered_in(const std::string& parent) {
    const detail::CleanSignalsHeld held;
    std::string path = made_in(parent);
    try {
      remove_on_signal(path);
    } catch (...) {
      ::rmdir(path.c_str());
      throw;
    }
    return path;
  }

  std::string path_;
};

// ScopedEnv - sets (or, with nullopt, unsets) variables; restores them on exit.
class ScopedEnv {
 public:
  ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
    return *this;
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
