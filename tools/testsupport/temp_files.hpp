// temp_files.hpp - test support: a scratch directory removed at the end of
// the test, environment variables restored at the end of a scope, and text
// quoted for a keyword file.
//
// What a test makes in /tmp (a TempDir's folder, the files that catch a
// child's streams) is named nvtest<pid>-XXXXXX, with a suffix .out, .err or
// .in for a file: pid is the process that made it. A test stopped before it
// removed them (TERM, INT, KILL, a crash) leaves them to the next process
// that makes one: the first time a process does, it removes first what ended
// processes left (sweep_test_files).
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

namespace detail {

// Whether the process of a pid that a name of the test support carries has
// ended. At the first sweep of a process its own pid counts as ended: a name
// with it was left by an earlier process that had the same pid. A live
// process of the pid, whoever's, keeps the name.
inline bool test_process_gone(pid_t pid) { return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH); }

// The number written at name[at] as to_string writes it (digits, no
// leading zero but in 0 itself, at most ten, so that they are checked against
// INT_MAX here), end set past it; nullopt where there is none.
inline std::optional<int> number_at(const std::string& name, std::size_t at, std::size_t& end) {
  end = at;
  while (end < name.size() && end - at <= 10 && name[end] >= '0' && name[end] <= '9') ++end;
  const std::size_t n = end - at;
  if (n == 0 || n > 10 || (n > 1 && name[at] == '0')) return std::nullopt;
  const long long v = std::stoll(name.substr(at, n));
  if (v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// The pid in the name of an entry the test support makes in /tmp:
// nvtest<pid>-XXXXXX (six letters or digits), a folder, or with .out, .err or
// .in, a file; nullopt for any other name.
inline std::optional<pid_t> temp_entry_pid(const std::string& name) {
  std::size_t end = 0;
  if (name.rfind("nvtest", 0) != 0) return std::nullopt;
  const std::optional<int> pid = number_at(name, 6, end);
  if (!pid || *pid == 0 || name.size() < end + 7 || name[end] != '-') return std::nullopt;
  for (std::size_t i = end + 1; i < end + 7; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return std::nullopt;
  const std::string suffix = name.substr(end + 7);
  if (!suffix.empty() && suffix != ".out" && suffix != ".err" && suffix != ".in") return std::nullopt;
  return *pid;
}

// Removes from folder what ended test processes left: the user's entries
// of temp_entry_pid's names, of the kind the name says, whose process has
// ended. A link, another user's entry, or an entry of another kind under
// such a name is someone else's and stays; nothing is followed (remove_all
// removes a link inside, never what it leads to).
inline void sweep_folder(const std::string& folder) {
  std::vector<std::string> left;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (const auto pid = temp_entry_pid(e->d_name); pid && test_process_gone(*pid)) left.push_back(e->d_name);
    ::closedir(d);
  }
  for (const std::string& name : left) {
    const std::string path = folder + "/" + name;
    struct stat sb {};
    const bool file = name.find('.') != std::string::npos;  // a suffix
    if (::lstat(path.c_str(), &sb) != 0 || sb.st_uid != ::geteuid() ||
        !(file ? S_ISREG(sb.st_mode) : S_ISDIR(sb.st_mode)))
      continue;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

// Sweeps /tmp once per process, before the process makes anything there.
inline void sweep_test_files() {
  static std::mutex mutex;
  static pid_t swept = 0;
  const std::lock_guard<std::mutex> lock(mutex);
  if (swept == ::getpid()) return;
  swept = ::getpid();
  sweep_folder("/tmp");
}

// A template for mkdtemp or mkstemps of a new entry of parent, named as the
// sweep knows it (tag: the suffix after the Xs); /tmp is swept first.
inline std::string temp_template(const std::string& parent, const char* tag = "") {
  sweep_test_files();
  return parent + "/nvtest" + std::to_string(::getpid()) + "-XXXXXX" + tag;
}

}  // namespace detail

// ended_pid - a pid no process has: a child's, once it has ended and been
// waited for (for the tests of what ended processes leave).
inline pid_t ended_pid() {
  for (;;) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("ended_pid: cannot fork: ") + std::strerror(errno));
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    if (::kill(pid, 0) != 0 && errno == ESRCH) return pid;
  }
}

class TempDir {
 public:
  // A new folder of the test's own under /tmp. When it cannot be made the
  // test fails (the exception ends it), and nothing else is touched: never
  // /tmp itself in its place.
  TempDir() : path_(made_in("/tmp")) {}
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
    std::string tmpl = detail::temp_template(parent);
    if (::mkdtemp(tmpl.data()) == nullptr)
      throw std::runtime_error("TempDir: cannot make a folder in " + parent + ": " + std::strerror(errno));
    return tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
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
