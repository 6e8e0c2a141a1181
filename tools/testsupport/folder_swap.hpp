// folder_swap.hpp - test support: another user's move against a run, played
// out. A thread watches a folder (inotify) and swaps each new folder whose
// name matches, the moment it appears: the folder is renamed into a side
// folder (kept there, so that a test sees what the run did to it) and a
// symbolic link to another folder, or a real folder of another owner, takes
// its name. A run must then touch nothing but what it made.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FolderSwapper {
 public:
  // dir: the folder watched; match: the new folder names to swap; link_to:
  // the folder the link names; moved_to: a folder on the same file system
  // where the swapped folders go, as "N.NAME"; foreign: instead of a link, a
  // real empty folder of mode 0777 owned by that user (root only) takes the
  // name.
  FolderSwapper(std::string dir, std::function<bool(const std::string&)> match, std::string link_to,
                std::string moved_to, std::optional<uid_t> foreign = std::nullopt)
      : dir_(std::move(dir)),
        match_(std::move(match)),
        link_to_(std::move(link_to)),
        moved_to_(std::move(moved_to)),
        foreign_(foreign) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Watching starts before the caller starts its run: no folder is missed.
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir_.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) thread_ = std::thread([this] { watch(); });
  }
  ~FolderSwapper() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;

  // Whether the watch is set up.
  bool watching() const { return fd_ >= 0; }
  // The names swapped so far, in order.
  std::vector<std::string> swapped() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return swapped_;
  }

 private:
  void swap(const std::string& name) {
    const std::string at = dir_ + "/" + name;
    struct stat sb {};
    if (::lstat(at.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return;
    const std::string away = moved_to_ + "/" + std::to_string(count_++) + "." + name;
    if (::rename(at.c_str(), away.c_str()) != 0) return;
    if (foreign_) {
      if (::mkdir(at.c_str(), 0777) != 0) return;
      // A folder that keeps the run's owner is no other user's: not swapped then.
      if (::chown(at.c_str(), *foreign_, static_cast<gid_t>(-1)) != 0) return;
      ::chmod(at.c_str(), 0777);
    } else if (::symlink(link_to_.c_str(), at.c_str()) != 0) {
      return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    swapped_.push_back(name);
  }

  void watch() {
    alignas(inotify_event) char buf[16384];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if ((e->mask & IN_ISDIR) != 0 && e->len > 0) {
          const std::string name = e->name;
          if (match_(name)) swap(name);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  std::string dir_;
  std::function<bool(const std::string&)> match_;
  std::string link_to_;
  std::string moved_to_;
  std::optional<uid_t> foreign_;
  int fd_ = -1;
  int count_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> swapped_;
};

}  // namespace testsupport
