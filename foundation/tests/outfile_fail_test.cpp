// A private folder whose marker cannot be closed, or whose mode cannot be
// set, is no folder of the run: the failure is reported as any other there
// and the folder, shown to be the run's own, goes. The failures are
// injected by standing in for close and fchmod in this test program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "filenames.hpp"
#include "outfile.hpp"
#include "temp_files.hpp"

namespace {

// The call that fails while a case runs.
enum class Fail { none, owner_close, folder_mode };
Fail failing = Fail::none;

// Whether the descriptor fd names a file called "owner".
bool is_owner_file(int fd) {
  char link[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
  const std::string name(link, n > 0 ? std::size_t(n) : 0);
  return name.size() >= 6 && name.compare(name.size() - 6, 6, "/owner") == 0;
}

}  // namespace

// The descriptor is closed either way: only the report fails, as on a file
// system that reports a lost write at the close.
extern "C" int close(int fd) {
  const bool fail = failing == Fail::owner_close && is_owner_file(fd);
  const long rc = ::syscall(SYS_close, fd);
  if (fail) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(rc);
}

// A folder's mode cannot be set (a file's still can).
extern "C" int fchmod(int fd, mode_t mode) noexcept {
  struct stat sb;
  if (failing == Fail::folder_mode && ::fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

namespace {

using testsupport::entries;
using testsupport::TempDir;
using testsupport::slurp;

TEST(OutfileFolderFailure, FolderNotMarkedOrNotSetIsReportedAndRemoved) {
  const struct {
    const char* name;
    bool unnamed;  // with unnamed temporaries: a folder only to replace
    bool reserve;  // out_reserve instead of out_open
    OutStatus want;
  } kinds[] = {
      {"output written in a private folder", false, false, OutStatus::cannot_create},
      {"existing output replaced", true, false, OutStatus::cannot_rename},
      {"reserved name", true, true, OutStatus::cannot_create},
  };
  const struct {
    Fail fail;
    const char* reason;
  } failures[] = {{Fail::owner_close, "Input/output error"}, {Fail::folder_mode, "Operation not permitted"}};
  for (const auto& failure : failures) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(k.name) + (failure.fail == Fail::owner_close ? ", owner not closed" : ", mode not set"));
      outfile_reset();
      filenames_reset();
      outfile_use_unnamed(k.unnamed);
      const TempDir dir;
      const std::string out = dir.write("out.txt", "old\n");
      OutFile f;
      failing = failure.fail;
      OutStatus st = k.reserve ? out_reserve(out, {}, f) : out_open(out, {}, f);
      if (st == OutStatus::ok && !k.reserve) {
        std::fputs("new\n", f.stream);
        st = out_commit(f);
      }
      failing = Fail::none;
      if (st == OutStatus::ok) out_discard(f);
      EXPECT_EQ(st, k.want);
      EXPECT_EQ(f.message, "cannot create a temporary folder in '" + dir.path() + "' for '" +
                               out + "': " + failure.reason);
      EXPECT_EQ(slurp(out), "old\n");
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});
      EXPECT_TRUE(outfile_state().pending.empty());
    }
  }
  outfile_reset();
}

}  // namespace
