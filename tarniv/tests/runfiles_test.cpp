// Tests of tarniv's per-run files: the checks before a run writes, links followed,
// files put in place only when complete, the earlier done marker removed, and the
// running marker made new and removed only when it is this process's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "runfiles.hpp"
#include "temp_files.hpp"

namespace {

using namespace tarniv;
using testsupport::ChildResult;
using testsupport::slurp;

using testsupport::entries;

class RunFiles : public ::testing::Test {
 protected:
  void SetUp() override { runfiles_reset(); }
  void TearDown() override {
    running_marker_remove();
    runfiles_reset();
  }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  testsupport::TempDir dir;
};

// What the check before the run finds: the file written, whether it exists and is
// written in place, and the refusals.
TEST_F(RunFiles, PrepareFindsTheFileWrittenAndRefusesInputs) {
  const std::string real = dir.write("real.txt", "old\n");
  const std::string input = dir.write("obs.txt", "observations\n");
  ASSERT_EQ(::symlink("real.txt", path("LogFile.link").c_str()), 0);
  ASSERT_EQ(::symlink("none.txt", path("LogFile.dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("LogFile.fifo").c_str(), 0666), 0);
  ASSERT_EQ(::link(input.c_str(), path("BadH.hard").c_str()), 0);
  ASSERT_EQ(::symlink("obs.txt", path("done.soft").c_str()), 0);
  struct stat st {};
  ASSERT_EQ(::stat(input.c_str(), &st), 0);
  runfiles_note_input("standard input", st);
  const struct {
    std::string name;
    RunFileStatus want;
    std::string target;
    bool in_place;
  } cases[] = {
      {path("LogFile.new"), RunFileStatus::ok, path("LogFile.new"), false},
      {real, RunFileStatus::ok, real, false},
      {path("LogFile.link"), RunFileStatus::ok, std::filesystem::canonical(real).string(), false},
      {path("LogFile.dangling"), RunFileStatus::ok, path("LogFile.dangling"), false},
      {path("LogFile.fifo"), RunFileStatus::ok, path("LogFile.fifo"), true},
      {path("BadH.hard"), RunFileStatus::same_as_input, "", false},
      {path("done.soft"), RunFileStatus::same_as_input, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFile o;
    std::string message;
    ASSERT_EQ(runfile_prepare(o, c.name, message), c.want) << message;
    if (c.want != RunFileStatus::ok) {
      EXPECT_EQ(message, "Output file " + c.name +
                             " is the input standard input (the same file): an input is never overwritten");
      continue;
    }
    EXPECT_EQ(o.target, c.target);
    EXPECT_EQ(o.in_place, c.in_place);
  }
  EXPECT_EQ(slurp(real), "old\n");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"BadH.hard", "LogFile.dangling", "LogFile.fifo",
                                                           "LogFile.link", "done.soft", "obs.txt", "real.txt"}))
      << "nothing made";
}

// A folder (or a link to one) and a socket can never be written: refused when the
// run's files are checked, before any is written, with the reason an open gives.
TEST_F(RunFiles, PrepareRefusesAFolderOrASocket) {
  ASSERT_TRUE(std::filesystem::create_directory(path("sub")));
  ASSERT_TRUE(std::filesystem::create_directory(path("done.dir")));
  ASSERT_EQ(::symlink("sub", path("done.link").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = path("done.sock");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  const auto before = entries(dir.path());
  const std::string sub = std::filesystem::canonical(path("sub")).string();
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {path("done.dir"), "Cannot create the file " + path("done.dir") + ": Is a directory"},
      {path("done.link"), "Cannot create the file " + path("done.link") + " (the file " + sub + " it names): Is a directory"},
      {sock_path, "Cannot create the file " + sock_path + ": No such device or address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFile o;
    std::string message;
    EXPECT_EQ(runfile_prepare(o, c.name, message), RunFileStatus::cannot_create);
    EXPECT_EQ(message, c.message);
  }
  EXPECT_EQ(entries(dir.path()), before);
}

// Another user's mode-444 file in a folder anyone may write (where a rename alone
// would succeed) is refused, directly or through a link; a file the user may write
// is not. The checks run as an ordinary user in a child process.
TEST_F(RunFiles, FileTheUserMayNotWriteIsRefused) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string locked = dir.write("locked.txt", "locked\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  ASSERT_EQ(::symlink("locked.txt", path("LogFile.r").c_str()), 0);
  const std::string open = dir.write("open.txt", "open\n");
  ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
  const struct {
    std::string name;
    RunFileStatus want;
    std::string message;
  } cases[] = {
      {locked, RunFileStatus::not_writable,
       "Output file " + locked + " cannot be written: Permission denied; it is kept as it was"},
      {path("LogFile.r"), RunFileStatus::not_writable,
       "Output file " + path("LogFile.r") + " (the file " + std::filesystem::canonical(locked).string() +
           " it names) cannot be written: Permission denied; it is kept as it was"},
      {open, RunFileStatus::ok, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = testsupport::run_in_child([&] {
      if (!testsupport::become_ordinary_user()) std::_Exit(99);
      RunFile o;
      std::string message;
      const RunFileStatus st = runfile_prepare(o, c.name, message);
      std::fputs(message.c_str(), stdout);
      std::fflush(stdout);
      std::_Exit(static_cast<int>(st));
    });
    EXPECT_EQ(r.status, static_cast<int>(c.want));
    EXPECT_EQ(r.out, c.message);
  }
  EXPECT_EQ(slurp(locked), "locked\n");
}

// Root may replace a mode-444 file.
TEST_F(RunFiles, RootMayReplaceAFileOfMode444) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: replacing a file of mode 444";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string locked = dir.write("locked.txt", "locked\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  RunFile o;
  std::string message;
  EXPECT_EQ(runfile_prepare(o, locked, message), RunFileStatus::ok) << message;
}

// Where a run file is being written: the file /proc gives its unnamed temporary
// ("" when it has none), and the marked folders in folder dir.
std::string unnamed_at(const RunFile& o) {
  if (o.fd < 0) return "";
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(o.fd), ec).string();
}

std::vector<std::string> marked_folders(const std::string& dir) {
  std::vector<std::string> v;
  for (const std::string& n : entries(dir))
    if (n.find(".tarniv-") != std::string::npos) v.push_back(n);
  return v;
}

// A file is written as an unnamed temporary in its target's folder (or, where the
// file system has none, in a marked folder beside it) and takes its place only at
// the commit, new or replacing the file, with the permissions of the file it
// replaces; a link stays a link; a discarded file leaves the target as it was and
// nothing behind. The same in a shared group folder, whose set-group-id bit a
// marked folder made in it inherits.
TEST_F(RunFiles, WrittenBesideItsTargetAndPutInPlaceAtTheEnd) {
  ASSERT_TRUE(std::filesystem::create_directory(path("keep")));
  const std::string keep = std::filesystem::canonical(path("keep")).string();
  const std::string real = keep + "/log.txt";
  ASSERT_EQ(::symlink("keep/log.txt", path("LogFile.k").c_str()), 0);
  for (const bool shared : {false, true}) {
    ASSERT_EQ(::chmod(keep.c_str(), shared ? 02775 : 0755), 0);
    for (const bool folder : {false, true}) {
      for (const bool exists : {false, true}) {
        for (const bool commit : {false, true}) {
          SCOPED_TRACE(std::string(shared ? "set-group-id folder, " : "") +
                       (folder ? "marked folder" : "unnamed temporary") + (exists ? ", replacing" : ", new") +
                       (commit ? ", committed" : ", discarded"));
          if (exists) {
            dir.write("keep/log.txt", "old\n");
            ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
          } else {
            ::unlink(real.c_str());
          }
          runfiles_reset();
          if (folder) const_cast<RunFilesState&>(runfiles_state()).force_folder = true;
          RunFile o;
          std::string message;
          // Through the link while it names a file, else the file itself.
          const std::string name = exists ? path("LogFile.k") : real;
          ASSERT_EQ(runfile_prepare(o, name, message), RunFileStatus::ok) << message;
          ASSERT_EQ(runfile_open(o, message), RunFileStatus::ok) << message;
          std::fputs("new\n", o.f);
          std::fflush(o.f);
          if (folder) {
            EXPECT_EQ(o.fd, -1);
            const auto made = marked_folders(keep);
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(made[0].rfind(".log.txt.tarniv-", 0), 0u) << made[0];
            EXPECT_EQ(made[0].size(), std::string(".log.txt.tarniv-").size() + 6);
            const std::string in = keep + "/" + made[0];
            EXPECT_EQ(std::string(o.folder), in);
            EXPECT_EQ(slurp(in + "/owner"), "tarniv process " + std::to_string(::getpid()) + "\n");
            EXPECT_EQ(slurp(in + "/partial"), "new\n");
            const int fd = ::open((in + "/owner").c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "held while written";
            ::close(fd);
          } else {
            EXPECT_EQ(o.folder[0], '\0');
            const std::string at = unnamed_at(o);
            EXPECT_EQ(at.rfind(keep + "/#", 0), 0u) << at;
            EXPECT_EQ(at.substr(at.size() - 10), " (deleted)") << at;
            EXPECT_EQ(entries(keep), exists ? std::vector<std::string>{"log.txt"} : std::vector<std::string>{})
                << "no name while written";
          }
          if (exists) {
            EXPECT_EQ(slurp(real), "old\n") << "untouched while written";
          }
          if (commit) {
            ASSERT_EQ(runfile_close(o, message), RunFileStatus::ok) << message;
            ASSERT_EQ(runfile_commit(o, message), RunFileStatus::ok) << message;
          } else {
            runfile_discard(o);
          }
          EXPECT_EQ(o.fd, -1);
          EXPECT_EQ(o.folder_fd, -1);
          EXPECT_EQ(o.dir_fd, -1);
          EXPECT_EQ(o.folder[0], '\0');
          EXPECT_EQ(slurp(real), commit ? "new\n" : exists ? "old\n" : "");
          EXPECT_EQ(entries(keep),
                    commit || exists ? std::vector<std::string>{"log.txt"} : std::vector<std::string>{});
          struct stat st {};
          ASSERT_EQ(::lstat(path("LogFile.k").c_str(), &st), 0);
          EXPECT_TRUE(S_ISLNK(st.st_mode));
          if (exists) {
            ASSERT_EQ(::stat(real.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
          }
        }
      }
    }
  }
  ASSERT_EQ(::chmod(keep.c_str(), 0755), 0);
  runfiles_reset();

  // A file that is not a regular one is written in place (a link to /dev/null here).
  ASSERT_EQ(::symlink("/dev/null", path("ZeroSol.k").c_str()), 0);
  RunFile z;
  std::string message;
  ASSERT_EQ(runfile_prepare(z, path("ZeroSol.k"), message), RunFileStatus::ok) << message;
  ASSERT_TRUE(z.in_place);
  ASSERT_EQ(z.target, "/dev/null");
  ASSERT_EQ(runfile_open(z, message), RunFileStatus::ok) << message;
  EXPECT_EQ(z.folder[0], '\0');
  std::fputs("gone\n", z.f);
  EXPECT_EQ(runfile_close(z, message), RunFileStatus::ok) << message;
  EXPECT_EQ(runfile_commit(z, message), RunFileStatus::ok) << message;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A write that fails is reported at the close, and the target is kept.
  RunFile full;
  ASSERT_EQ(runfile_prepare(full, path("LogFile.k"), message), RunFileStatus::ok);
  ASSERT_EQ(runfile_open(full, message), RunFileStatus::ok);
  std::fclose(full.f);
  full.f = std::fopen("/dev/full", "w");
  ASSERT_NE(full.f, nullptr);
  std::fputs("x\n", full.f);
  EXPECT_EQ(runfile_close(full, message), RunFileStatus::write_failed);
  EXPECT_EQ(message, "Cannot write " + path("LogFile.k") + ": No space left on device");
  runfile_discard(full);
  EXPECT_EQ(slurp(real), "new\n");
  EXPECT_EQ(entries(path("keep")), std::vector<std::string>{"log.txt"});
}

// A new file takes the read, write and execute bits of the file it replaces (here
// through a link), never its set-user-id, set-group-id or sticky bit: a run file
// linked to a set-user-id program does not make a set-user-id file. Both ways of
// writing.
TEST_F(RunFiles, NewFileTakesOnlyThePermissionBitsOfTheFileItReplaces) {
  for (const bool folder : {false, true}) {
    for (const mode_t mode : {mode_t(04755), mode_t(02750), mode_t(01640), mode_t(06711), mode_t(0604)}) {
      SCOPED_TRACE(std::string(folder ? "marked folder, mode " : "unnamed temporary, mode ") +
                   std::to_string(mode));
      const std::string prog = dir.write("prog", "old\n");
      ASSERT_EQ(::chmod(prog.c_str(), mode), 0);
      ::unlink(path("LogFile.k").c_str());
      ASSERT_EQ(::symlink("prog", path("LogFile.k").c_str()), 0);
      runfiles_reset();
      const_cast<RunFilesState&>(runfiles_state()).force_folder = folder;
      RunFile o;
      std::string message;
      ASSERT_EQ(runfile_prepare(o, path("LogFile.k"), message), RunFileStatus::ok) << message;
      ASSERT_EQ(runfile_open(o, message), RunFileStatus::ok) << message;
      std::fputs("new\n", o.f);
      ASSERT_EQ(runfile_close(o, message), RunFileStatus::ok) << message;
      ASSERT_EQ(runfile_commit(o, message), RunFileStatus::ok) << message;
      EXPECT_EQ(slurp(prog), "new\n");
      struct stat st {};
      ASSERT_EQ(::stat(prog.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode & 0777);
    }
  }
}

// The mode of the marked folder being written, noted at its "partial" step.
std::string folder_mode_seen;
void note_folder_mode(const char* step, const char* folder) {
  struct stat st {};
  if (std::string(step) == "partial" && ::stat(folder, &st) == 0)
    folder_mode_seen = std::to_string(st.st_mode & 07777);
}

// Under a umask that takes bits of the owner's own (0177, 0377), the marked folder
// just made is still the run's: it is given mode 0700 through its descriptor, the
// file takes its place and no folder is left. Run as an ordinary user, whom a
// folder of mode 0600 or 0400 would keep out; the umask is set in the child only.
TEST_F(RunFiles, MarkedFolderOfAnyUmaskIsTheRunsOwn) {
  for (const mode_t mask : {mode_t(0177), mode_t(0377), mode_t(0477), mode_t(0577), mode_t(0777)}) {
    for (const bool folder : {false, true}) {
      SCOPED_TRACE(std::string("umask ") + std::to_string(mask) + (folder ? ", marked folder" : ", unnamed temporary"));
      testsupport::TempDir run(0777);
      const std::string log = run.write("LogFile.k", "earlier\n");
      ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
      const ChildResult r = testsupport::run_in_child([&] {
        ::umask(mask);
        if (!testsupport::become_ordinary_user()) std::_Exit(99);
        runfiles_reset();
        auto& state = const_cast<RunFilesState&>(runfiles_state());
        state.force_folder = folder;
        state.folder_hook = note_folder_mode;
        RunFile o;
        std::string message;
        RunFileStatus st = runfile_prepare(o, log, message);
        if (st == RunFileStatus::ok) st = runfile_open(o, message);
        if (st == RunFileStatus::ok) {
          std::fputs("new\n", o.f);
          st = runfile_close(o, message);
        }
        if (st == RunFileStatus::ok) st = runfile_commit(o, message);
        std::printf("%s\n%s", folder_mode_seen.c_str(), message.c_str());
        std::fflush(stdout);
        std::_Exit(static_cast<int>(st));
      });
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, std::to_string(0700) + "\n") << "mode 0700 while it is written";
      EXPECT_EQ(slurp(log), "new\n");
      EXPECT_EQ(entries(run.path()), std::vector<std::string>{"LogFile.k"}) << "no folder left";
    }
  }
}

// The folders a test closes (mode 0555) while a run puts its files in place, from
// within the run (the run's folder hook): the second file's folder at its rename
// when asked, and the first's too when asked; the second's opened again when the
// run removes its marked folder there, so that only the first file's put back fails.
struct Closing {
  std::string first, second;
  bool at_rename = false;
  bool both = false;
};
Closing* closing = nullptr;
void close_folders(const char* step, const char* folder) {
  if (closing == nullptr) return;
  const bool second = std::string(folder).rfind(closing->second + "/", 0) == 0;
  if (second && closing->at_rename && std::string(step) == "rename") {
    ::chmod(closing->second.c_str(), 0555);
    if (closing->both) ::chmod(closing->first.c_str(), 0555);
  }
  if (second && std::string(step) == "remove") ::chmod(closing->second.c_str(), 0777);
}

// A run's files go in place all or none (runfiles_put_in_place, the loop the
// program runs). Every file is made ready before any is put in place (linked into
// its marked folder, the file it replaces given a second name there); when one
// cannot be put in place, those already in place are put back: the earlier log
// from its second name, a log that had no earlier file removed. Each target then
// holds its earlier text, as the same file, with one name, and nothing of the run
// is left. A put back that fails says so, and where the earlier file is kept.
// Both ways of writing: an unnamed temporary, and a marked folder from the start.
TEST_F(RunFiles, StagedFilesGoInPlaceAllOrNone) {
  enum class Close { none, before_staging, at_rename, both_at_rename };
  const struct {
    const char* name;
    bool log_exists;
    Close close;
  } cases[] = {
      {"both folders writable", true, Close::none},
      {"the second file's folder closed before staging", true, Close::before_staging},
      {"the second file's folder closed at its rename", true, Close::at_rename},
      {"the log new, the second file's folder closed at its rename", false, Close::at_rename},
      {"both folders closed at the second file's rename", true, Close::both_at_rename},
  };
  for (const bool folder : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (folder ? ", marked folder" : ", unnamed temporary"));
      testsupport::TempDir a(0777), b(0777);
      const std::string log = a.path() + "/LogFile.k";
      const std::string stats = b.write("MSolution.k", "earlier\n");
      if (c.log_exists) a.write("LogFile.k", "earlier\n");
      struct stat log_before {};
      struct stat stats_before {};
      ASSERT_EQ(::stat(stats.c_str(), &stats_before), 0);
      if (c.log_exists) {
        ASSERT_EQ(::stat(log.c_str(), &log_before), 0);
        ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
      }
      ASSERT_EQ(::chmod(stats.c_str(), 0666), 0);
      // The folders the user's own, so that the run itself can close them.
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(a.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(b.path().c_str(), 65534, 65534), 0);
      }
      Closing closes{a.path(), b.path(), c.close == Close::at_rename || c.close == Close::both_at_rename,
                     c.close == Close::both_at_rename};
      const ChildResult r = testsupport::run_in_child([&] {
        if (!testsupport::become_ordinary_user()) std::_Exit(99);
        runfiles_reset();
        auto& state = const_cast<RunFilesState&>(runfiles_state());
        state.force_folder = folder;
        closing = &closes;
        state.folder_hook = close_folders;
        RunFile files[2];
        const std::string names[2] = {log, stats};
        std::string message;
        for (int i = 0; i < 2; ++i) {
          if (runfile_prepare(files[i], names[i], message) != RunFileStatus::ok ||
              runfile_open(files[i], message) != RunFileStatus::ok)
            std::_Exit(98);
          std::fputs("new\n", files[i].f);
          if (runfile_close(files[i], message) != RunFileStatus::ok) std::_Exit(97);
        }
        if (c.close == Close::before_staging) ::chmod(b.path().c_str(), 0555);
        RunFile* const order[] = {&files[0], &files[1]};
        const RunFileStatus st = runfiles_put_in_place(order, message);
        for (RunFile& o : files) runfile_discard(o);
        std::printf("%s", message.c_str());
        std::fflush(stdout);
        std::_Exit(static_cast<int>(st));
      });
      ::chmod(a.path().c_str(), 0777);
      ::chmod(b.path().c_str(), 0777);
      const bool fail = c.close != Close::none;
      EXPECT_EQ(r.status, static_cast<int>(fail ? RunFileStatus::cannot_rename : RunFileStatus::ok)) << r.out << r.err;
      EXPECT_EQ(slurp(stats), fail ? "earlier\n" : "new\n");
      EXPECT_EQ(entries(b.path()), std::vector<std::string>{"MSolution.k"}) << "nothing of the run left";
      struct stat st {};
      ASSERT_EQ(::stat(stats.c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 1u) << "no second name left";
      if (fail) {
        EXPECT_EQ(st.st_ino, stats_before.st_ino) << "the earlier file itself";
      }
      std::string want = fail ? "Cannot put " + stats + " in place: Permission denied" : "";
      // The log was in place when the second file failed, except where staging
      // failed (a marked folder from the start is staged without writing the folder).
      const bool log_placed = c.close != Close::none && (c.close != Close::before_staging || folder);
      if (c.close == Close::both_at_rename) {
        // Its put back fails: it holds the new file, and the earlier one is kept.
        const std::vector<std::string> kept = marked_folders(a.path());
        ASSERT_EQ(kept.size(), 1u);
        const std::string in = a.path() + "/" + kept[0];
        want += "\nCannot put back " + log + " as it was before the run: Permission denied; it holds this run's "
                "file, and the earlier one is kept as " + in + "/earlier"
                "\nThe run's files are now partly this run's and partly the earlier run's";
        EXPECT_EQ(slurp(log), "new\n");
        EXPECT_EQ(entries(in), (std::vector<std::string>{"earlier", "owner"}));
        EXPECT_EQ(slurp(in + "/earlier"), "earlier\n");
        ASSERT_EQ(::stat((in + "/earlier").c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, log_before.st_ino) << "the earlier file itself";
      } else {
        if (log_placed)
          want += c.log_exists ? "\nPut back " + log + " as it was before the run"
                               : "\nRemoved " + log + ", which did not exist before the run";
        EXPECT_EQ(slurp(log), !fail ? "new\n" : c.log_exists ? "earlier\n" : "");
        EXPECT_EQ(entries(a.path()), fail && !c.log_exists ? std::vector<std::string>{}
                                                           : std::vector<std::string>{"LogFile.k"})
            << "nothing of the run left";
        if (fail && c.log_exists) {
          ASSERT_EQ(::stat(log.c_str(), &st), 0);
          EXPECT_EQ(st.st_ino, log_before.st_ino) << "the earlier file itself";
          EXPECT_EQ(st.st_nlink, 1u) << "no second name left";
        }
      }
      EXPECT_EQ(r.out, want);
    }
  }
}

// The run file's name, made a folder holding a user's file by the run's folder
// hook at the rename (after the run made its files ready).
std::string turned_into_folder;
void turn_into_folder(const char* step, const char*) {
  if (std::string(step) != "rename" || turned_into_folder.empty()) return;
  ::unlink(turned_into_folder.c_str());
  ::mkdir(turned_into_folder.c_str(), 0755);
  const int fd = ::open((turned_into_folder + "/notes.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd >= 0 && ::write(fd, "mine\n", 5) == 5) ::close(fd);
  turned_into_folder.clear();
}

// An earlier file that can have no second name (root's, which the user, nobody,
// may not read, where the kernel protects hard links) is traded with the run's
// file as that takes its name. A folder put under the name just before (holding
// a user's file) is traded back at once: the run's file is not put in place, the
// folder and its file stay where they were, and nothing of the run is left. Both
// ways of writing: an unnamed temporary, and a marked folder from the start.
TEST_F(RunFiles, FolderPutUnderTheNameIsNeverMovedAside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a file of root's beside a run of nobody's";
  if (slurp("/proc/sys/fs/protected_hardlinks") != "1\n")
    GTEST_SKIP() << "needs fs.protected_hardlinks 1: a file that can have no second name";
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "marked folder" : "unnamed temporary");
    testsupport::TempDir run(0777);
    const std::string log = run.write("LogFile.k", "earlier\n");
    ASSERT_EQ(::chmod(log.c_str(), 0622), 0);
    const ChildResult r = testsupport::run_in_child([&] {
      if (!testsupport::become_ordinary_user()) std::_Exit(99);
      runfiles_reset();
      auto& state = const_cast<RunFilesState&>(runfiles_state());
      state.force_folder = folder;
      turned_into_folder = log;
      state.folder_hook = turn_into_folder;
      RunFile o;
      std::string message;
      if (runfile_prepare(o, log, message) != RunFileStatus::ok || runfile_open(o, message) != RunFileStatus::ok)
        std::_Exit(98);
      std::fputs("new\n", o.f);
      if (runfile_close(o, message) != RunFileStatus::ok) std::_Exit(97);
      RunFile* const order[] = {&o};
      const RunFileStatus st = runfiles_put_in_place(order, message);
      runfile_discard(o);
      std::printf("%s", message.c_str());
      std::fflush(stdout);
      std::_Exit(static_cast<int>(st));
    });
    EXPECT_EQ(r.status, static_cast<int>(RunFileStatus::cannot_rename)) << r.out << r.err;
    EXPECT_EQ(r.out, "Cannot put " + log + " in place: Is a directory");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(run.path()), std::vector<std::string>{"LogFile.k"}) << "nothing of the run left";
    ASSERT_TRUE(std::filesystem::is_directory(log));
    EXPECT_EQ(entries(log), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(slurp(log + "/notes.txt"), "mine\n");
  }
}

// The earlier run's done marker goes: its name, never the file a link of that
// name names (the link goes, the file stays, and this run's marker is a new file
// of the name). A marker that is not a regular file, or a link to one that is not
// (or to nothing), is kept.
TEST_F(RunFiles, EarlierDoneMarkerRemoved) {
  ASSERT_TRUE(std::filesystem::create_directory(path("other")));
  const std::string user = dir.write("other/userfile", "the user's\n");
  ASSERT_EQ(::symlink("other/userfile", path("done.link").c_str()), 0);
  dir.write("done.plain", "");
  ASSERT_EQ(::mkfifo(path("done.fifo").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("/dev/null", path("done.null").c_str()), 0);
  ASSERT_EQ(::symlink("none", path("done.dangling").c_str()), 0);
  const struct {
    const char* name;
    bool kept;           // the name still there after the removal
    std::string target;  // the file this run's marker then writes
  } cases[] = {
      {"done.plain", false, path("done.plain")},      {"done.link", false, path("done.link")},
      {"done.fifo", true, path("done.fifo")},         {"done.null", true, "/dev/null"},
      {"done.dangling", true, path("done.dangling")}, {"done.none", false, path("done.none")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFile o;
    std::string message;
    ASSERT_EQ(runfile_prepare(o, path(c.name), message), RunFileStatus::ok) << message;
    EXPECT_EQ(runfile_remove_earlier(o, message), RunFileStatus::ok) << message;
    EXPECT_EQ(o.target, c.target);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path(c.name))), c.kept);
  }
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"done.dangling", "done.fifo", "done.null", "other"}));
  EXPECT_EQ(slurp(user), "the user's\n") << "the file the link named stays";

  // This run's marker is then a new file of the name; the user's file is untouched.
  RunFile o;
  std::string message;
  ASSERT_EQ(::symlink("other/userfile", path("done.k").c_str()), 0);
  ASSERT_EQ(runfile_prepare(o, path("done.k"), message), RunFileStatus::ok) << message;
  ASSERT_EQ(runfile_remove_earlier(o, message), RunFileStatus::ok) << message;
  ASSERT_EQ(runfile_open(o, message), RunFileStatus::ok) << message;
  ASSERT_EQ(runfile_close(o, message), RunFileStatus::ok) << message;
  ASSERT_EQ(runfile_commit(o, message), RunFileStatus::ok) << message;
  struct stat st {};
  ASSERT_EQ(::lstat(path("done.k").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(slurp(path("done.k")), "");
  EXPECT_EQ(slurp(user), "the user's\n");
}

// The running marker is made new: not over an existing file, not through a link
// (to a file or to nothing); it is removed only while it is the file this process
// made.
TEST_F(RunFiles, RunningMarkerMadeNewAndRemovedOnlyWhenOwn) {
  const std::string other = dir.write("other.txt", "keep\n");
  ASSERT_EQ(::symlink("other.txt", path("running.link").c_str()), 0);
  ASSERT_EQ(::symlink("new.txt", path("running.dangling").c_str()), 0);
  dir.write("running.old", "");
  for (const char* name : {"running.link", "running.dangling", "running.old"}) {
    SCOPED_TRACE(name);
    std::string message, note;
    EXPECT_EQ(running_marker_create(path(name), message, note), RunFileStatus::marker_exists);
    EXPECT_EQ(note, "");
    EXPECT_EQ(message, marker_exists_message(path(name)));
    EXPECT_EQ(runfiles_state().running_path[0], '\0');
  }
  EXPECT_EQ(marker_exists_message("running.k"),
            "The running marker running.k exists: another run of this name is going, or one ended without removing "
            "it. If no run of this name is going, remove running.k");
  EXPECT_EQ(slurp(other), "keep\n");
  std::string message, note;
  EXPECT_EQ(running_marker_create(path("missing/running.k"), message, note), RunFileStatus::cannot_create);
  EXPECT_EQ(message, "Cannot create the file " + path("missing/running.k") + ": No such file or directory");

  // Own marker: it names this process, its lock is held (another run cannot take it
  // for a leftover), and it is removed.
  ASSERT_EQ(running_marker_create(path("running.k"), message, note), RunFileStatus::ok) << message;
  EXPECT_EQ(slurp(path("running.k")), "tarniv process " + std::to_string(::getpid()) + "\n");
  EXPECT_EQ(running_marker_create(path("running.k"), message, note), RunFileStatus::marker_exists) << "a second run";
  EXPECT_EQ(note, "");
  EXPECT_EQ(running_marker_clear(path("running.k"), note), MarkerFound::kept);
  running_marker_remove();
  EXPECT_FALSE(std::filesystem::exists(path("running.k")));

  // Removed by hand and made again by another run: that run's marker stays.
  ASSERT_EQ(running_marker_create(path("running.k"), message, note), RunFileStatus::ok) << message;
  ASSERT_EQ(::unlink(path("running.k").c_str()), 0);
  dir.write("running.k", "another run\n");
  running_marker_remove();
  EXPECT_EQ(slurp(path("running.k")), "another run\n");
  running_marker_remove();
  EXPECT_EQ(slurp(path("running.k")), "another run\n");
}

// The id of a process that has ended (a child, waited for).
long ended_pid() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return static_cast<long>(p);
}

// A file held open with its lock taken, as a live run holds its marker and its
// temporaries: a lock of another open file, of this process too, is refused.
struct HeldLock {
  explicit HeldLock(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd >= 0) ::flock(fd, LOCK_EX);
  }
  ~HeldLock() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// A running marker is removed only when its run has ended: it names a tarniv
// process and its lock is free, whatever process now has that id; one held by a
// live run, one being made (still empty), a link, another file or an input of the
// run is kept. A run with -running then makes its own, and says what it removed.
TEST_F(RunFiles, RunningMarkerOfAnEndedRunIsRemoved) {
  const long dead = ended_pid();
  const std::string text = "tarniv process " + std::to_string(dead) + "\n";
  dir.write("marker.txt", text);
  const std::string input = dir.write("running.input", text);
  struct stat st {};
  ASSERT_EQ(::stat(input.c_str(), &st), 0);
  runfiles_note_input("standard input", st);
  const struct {
    const char* name;
    std::string text;  // of the file running.NAME; "" with link: none written
    const char* link;  // running.NAME a symbolic link to this, or nullptr
    bool held;         // its lock held as by a live run
    MarkerFound want;
    long pid;          // named by the note of a removed marker
  } cases[] = {
      {"ended", text, nullptr, false, MarkerFound::removed, dead},
      {"process id reused", "tarniv process 1\n", nullptr, false, MarkerFound::removed, 1},
      {"live", text, nullptr, true, MarkerFound::kept, 0},
      {"being made", "", nullptr, false, MarkerFound::kept, 0},
      {"other text", "made by hand\n", nullptr, false, MarkerFound::kept, 0},
      {"text and more", text + "x\n", nullptr, false, MarkerFound::kept, 0},
      // A run writes no leading zero: such a text is not a run's.
      {"leading zero", "tarniv process 0" + std::to_string(dead) + "\n", nullptr, false, MarkerFound::kept, 0},
      {"leading zeros", "tarniv process 00123\n", nullptr, false, MarkerFound::kept, 0},
      {"link", "", "marker.txt", false, MarkerFound::kept, 0},
      // A second name of marker.txt: a run makes its marker with one.
      {"hard link", "", nullptr, false, MarkerFound::kept, 0},
      {"input", "", nullptr, false, MarkerFound::kept, 0},
      {"none", "", nullptr, false, MarkerFound::none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = path(std::string("running.") + c.name);
    if (c.link != nullptr) {
      ASSERT_EQ(::symlink(c.link, name.c_str()), 0);
    } else if (std::string(c.name) == "hard link") {
      ASSERT_EQ(::link(path("marker.txt").c_str(), name.c_str()), 0);
    } else if (c.want != MarkerFound::none && std::string(c.name) != "input") {
      dir.write(std::string("running.") + c.name, c.text);
    }
    const HeldLock hold(c.held ? name : std::string());
    std::string note;
    EXPECT_EQ(running_marker_clear(name, note), c.want);
    if (c.want == MarkerFound::removed) {
      EXPECT_EQ(note, "Removed " + name + ": the running marker of tarniv process " + std::to_string(c.pid) +
                          ", which ended without removing it");
      EXPECT_FALSE(std::filesystem::exists(name));
    } else {
      EXPECT_EQ(note, "");
      EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(name)), c.want == MarkerFound::kept);
    }
  }
  EXPECT_EQ(slurp(input), text);
  EXPECT_EQ(slurp(path("marker.txt")), text);

  // A run with -running: the leftover goes and its own marker takes the name; a
  // live run's marker refuses it.
  dir.write("running.again", text);
  std::string message, note;
  ASSERT_EQ(running_marker_create(path("running.again"), message, note), RunFileStatus::ok) << message;
  EXPECT_EQ(note, "Removed " + path("running.again") + ": the running marker of tarniv process " +
                      std::to_string(dead) + ", which ended without removing it");
  EXPECT_EQ(slurp(path("running.again")), "tarniv process " + std::to_string(::getpid()) + "\n");
  running_marker_remove();
  dir.write("running.live", text);
  const HeldLock hold(path("running.live"));
  EXPECT_EQ(running_marker_create(path("running.live"), message, note), RunFileStatus::marker_exists);
  EXPECT_EQ(message, marker_exists_message(path("running.live")));
  EXPECT_EQ(note, "");
  EXPECT_EQ(slurp(path("running.live")), text);
}

// A later run removes a marked folder (.TARGET.tarniv-XXXXXX) only when it holds
// the owner file of a tarniv run that has ended (its text, its lock free) and
// nothing but the partial file besides; beside the file a link names too. Every
// other thing is kept: a live run's folder, one without its owner file or holding
// a user's file, a link, a file of that name, a user's file of a temporary's
// shape, another run name's folder.
TEST_F(RunFiles, MarkedFoldersOfEndedRunsAreRemoved) {
  const std::string dead = std::to_string(ended_pid());
  const std::string owner = "tarniv process " + dead + "\n";
  ASSERT_TRUE(std::filesystem::create_directory(path("keep")));
  dir.write("keep/done.txt", "");
  ASSERT_EQ(::symlink("keep/done.txt", path("done.k").c_str()), 0);
  const std::string keep = std::filesystem::canonical(path("keep")).string();
  const struct {
    std::string name;                                      // a folder unless noted
    std::vector<std::pair<std::string, std::string>> in;   // its files and their text
    bool removed;
  } cases[] = {
      {".LogFile.k.tarniv-Ab12Cd", {{"owner", owner}, {"partial", "partial\n"}}, true},
      {".ZeroSol.k.tarniv-000000", {{"owner", owner}}, true},  // killed before or after its partial file
      {"keep/.done.txt.tarniv-Qq11qq", {{"owner", owner}, {"partial", ""}}, true},
      {".BadH.k.tarniv-Held00", {{"owner", owner}, {"partial", "partial\n"}}, false},  // locked below: live
      {".BadH.k.tarniv-empty0", {}, false},                                              // no owner file
      {".BadH.k.tarniv-empty1", {{"owner", ""}}, false},                                 // owner being made
      {".BadH.k.tarniv-other0", {{"owner", "made by hand\n"}, {"partial", "x\n"}}, false},
      {".BadH.k.tarniv-zero00", {{"owner", "tarniv process 0" + dead + "\n"}, {"partial", "x\n"}}, false},
      {".LogFile.k.tarniv-users0", {{"owner", owner}, {"partial", "x\n"}, {"notes.txt", "mine\n"}}, false},
      {".LogFile.k.tarniv-users1", {{"notes.txt", "mine\n"}}, false},
      {".LogFile.k.tarniv-Ab12C", {{"owner", owner}}, false},     // five characters: no such name
      {".LogFile.kk.tarniv-Ab12Cd", {{"owner", owner}}, false},   // another run name
      {"LogFile.k.tarniv-Ab12Cd", {{"owner", owner}}, false},     // no leading dot
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(std::filesystem::create_directory(path(c.name)));
    for (const auto& [file, text] : c.in) dir.write(c.name + "/" + file, text);
  }
  // Not folders, or not what a run makes in one: a file, a link to a marked folder,
  // an owner file that is a link, a partial file that is a folder; a user's files
  // of the shape an older tarniv gave its temporaries.
  dir.write(".MSolution.k.tarniv-file00", owner);
  ASSERT_EQ(::symlink(".LogFile.k.tarniv-Ab12Cd", path(".MSolution.k.tarniv-link00").c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(path(".MSolution.k.tarniv-link01")));
  ASSERT_EQ(::symlink("../.BadH.k.tarniv-Held00/owner", path(".MSolution.k.tarniv-link01/owner").c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directories(path(".MSolution.k.tarniv-dir000/partial")));
  dir.write(".MSolution.k.tarniv-dir000/owner", owner);
  // An owner or partial file of a second name (a hard link to elsewhere.txt, as
  // another user's file with the exact text may be linked in): a run makes them
  // with one.
  const std::string elsewhere = dir.write("elsewhere.txt", owner);
  for (const char* f : {".MSolution.k.tarniv-hard00/owner", ".MSolution.k.tarniv-hard01/partial"}) {
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(path(f)).parent_path()));
    ASSERT_EQ(::link(elsewhere.c_str(), path(f).c_str()), 0) << f;
  }
  dir.write(".MSolution.k.tarniv-hard01/owner", owner);
  dir.write("LogFile.k.tmp" + dead + "-Ab12Cd", "partial\n");
  ASSERT_TRUE(std::filesystem::create_directory(path("ZeroSol.k.tmp" + dead + "-Dir000")));
  const HeldLock hold(path(".BadH.k.tarniv-Held00/owner"));
  const auto before = entries(dir.path());

  std::vector<std::string> notes;
  runfiles_clear_leftovers({path("LogFile.k"), path("MSolution.k"), path("ZeroSol.k"), path("BadH.k"), path("done.k")},
                           notes);
  const std::string whose = ": the temporary folder of tarniv process " + dead + ", which has ended";
  EXPECT_EQ(notes, (std::vector<std::string>{"Removed " + path(".LogFile.k.tarniv-Ab12Cd") + whose,
                                             "Removed " + path(".ZeroSol.k.tarniv-000000") + whose,
                                             "Removed " + keep + "/.done.txt.tarniv-Qq11qq" + whose}));
  std::vector<std::string> want = before;
  want.erase(std::find(want.begin(), want.end(), ".LogFile.k.tarniv-Ab12Cd"));
  want.erase(std::find(want.begin(), want.end(), ".ZeroSol.k.tarniv-000000"));
  EXPECT_EQ(entries(dir.path()), want);
  EXPECT_EQ(entries(keep), std::vector<std::string>{"done.txt"});
  for (const auto& c : cases) {
    if (c.removed) continue;
    SCOPED_TRACE(c.name);
    for (const auto& [file, text] : c.in) EXPECT_EQ(slurp(path(c.name + "/" + file)), text);
  }
  EXPECT_EQ(slurp(path("LogFile.k.tmp" + dead + "-Ab12Cd")), "partial\n");
  EXPECT_EQ(entries(path(".MSolution.k.tarniv-hard00")), std::vector<std::string>{"owner"});
  EXPECT_EQ(entries(path(".MSolution.k.tarniv-hard01")), (std::vector<std::string>{"owner", "partial"}));
  EXPECT_EQ(slurp(elsewhere), owner);
}

// A run killed (SIGKILL) while it writes a run file leaves nothing of an unnamed
// temporary; where it writes in a marked folder, the folder stays, marked, and the
// next run removes it. This process's own folder, held while it writes, is kept.
TEST_F(RunFiles, RunKilledWhileWritingLeavesNothingOrWhatTheNextRunRemoves) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "marked folder" : "unnamed temporary");
    testsupport::TempDir run;
    const std::string log = run.path() + "/LogFile.k";
    run.write("LogFile.k", "earlier\n");
    const ChildResult r = testsupport::run_in_child([&] {
      runfiles_reset();
      const_cast<RunFilesState&>(runfiles_state()).force_folder = folder;
      RunFile o;
      std::string message;
      if (runfile_prepare(o, log, message) != RunFileStatus::ok || runfile_open(o, message) != RunFileStatus::ok)
        std::_Exit(1);
      std::fputs("partial\n", o.f);
      std::fflush(o.f);
      std::printf("%ld\n", static_cast<long>(::getpid()));
      std::fflush(stdout);
      ::raise(SIGKILL);
    });
    ASSERT_EQ(r.signal, SIGKILL) << r.err;
    const std::string pid = r.out.substr(0, r.out.find('\n'));
    const auto left = entries(run.path());
    EXPECT_EQ(slurp(log), "earlier\n");
    std::vector<std::string> notes;
    if (!folder) {
      EXPECT_EQ(left, std::vector<std::string>{"LogFile.k"}) << "nothing left";
      runfiles_clear_leftovers({log}, notes);
      EXPECT_EQ(notes, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(left.size(), 2u);
    const std::string in = run.path() + "/" + left[0];
    EXPECT_EQ(left[0].rfind(".LogFile.k.tarniv-", 0), 0u) << left[0];
    EXPECT_EQ(entries(in), (std::vector<std::string>{"owner", "partial"}));
    EXPECT_EQ(slurp(in + "/owner"), "tarniv process " + pid + "\n");

    // This process's own folder, being written: kept.
    runfiles_reset();
    const_cast<RunFilesState&>(runfiles_state()).force_folder = true;
    RunFile own;
    std::string message;
    ASSERT_EQ(runfile_prepare(own, log, message), RunFileStatus::ok) << message;
    ASSERT_EQ(runfile_open(own, message), RunFileStatus::ok) << message;
    runfiles_clear_leftovers({log}, notes);
    EXPECT_EQ(notes, std::vector<std::string>{"Removed " + in + ": the temporary folder of tarniv process " + pid +
                                              ", which has ended"});
    EXPECT_EQ(marked_folders(run.path()), std::vector<std::string>{std::filesystem::path(own.folder).filename()});
    runfile_discard(own);
    EXPECT_EQ(entries(run.path()), std::vector<std::string>{"LogFile.k"});
    EXPECT_EQ(slurp(log), "earlier\n");
  }
}

// The marked folder last seen at its "partial" step.
std::string folder_seen;
void note_folder(const char* step, const char* folder) {
  if (std::string(step) == "partial") folder_seen = folder;
}

// A target of a 255-byte name: its marked folder is "." and the first 240 bytes
// of it, ".tarniv-" and six letters or digits (255 bytes), so that the file is made
// new and replaced both ways of writing, and a later run removes an ended run's
// folder of that name.
TEST_F(RunFiles, TargetOfTheLongestNameHasItsMarkedFolder) {
  const std::string base = "LogFile." + std::string(247, 'n');
  ASSERT_EQ(base.size(), 255u);
  const std::string head = "." + base.substr(0, 240) + ".tarniv-";
  const std::string target = path(base);
  for (const bool folder : {false, true}) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(std::string(folder ? "marked folder" : "unnamed temporary") + (exists ? ", replacing" : ", new"));
      if (exists) {
        dir.write(base, "old\n");
      } else {
        ::unlink(target.c_str());
      }
      runfiles_reset();
      auto& state = const_cast<RunFilesState&>(runfiles_state());
      state.force_folder = folder;
      state.folder_hook = note_folder;
      folder_seen.clear();
      RunFile o;
      std::string message;
      ASSERT_EQ(runfile_prepare(o, target, message), RunFileStatus::ok) << message;
      ASSERT_EQ(runfile_open(o, message), RunFileStatus::ok) << message;
      std::fputs("new\n", o.f);
      ASSERT_EQ(runfile_close(o, message), RunFileStatus::ok) << message;
      ASSERT_EQ(runfile_commit(o, message), RunFileStatus::ok) << message;
      if (folder || exists) {
        const std::string name = std::filesystem::path(folder_seen).filename().string();
        EXPECT_EQ(name.size(), 255u) << name;
        EXPECT_EQ(name.rfind(head, 0), 0u) << name;
      }
      EXPECT_EQ(slurp(target), "new\n");
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{base});
    }
  }
  runfiles_reset();
  const std::string dead = std::to_string(ended_pid());
  const std::string planted = head + "Ab12Cd";
  ASSERT_TRUE(std::filesystem::create_directory(path(planted)));
  dir.write(planted + "/owner", "tarniv process " + dead + "\n");
  dir.write(planted + "/partial", "partial\n");
  std::vector<std::string> notes;
  runfiles_clear_leftovers({target}, notes);
  EXPECT_EQ(notes, std::vector<std::string>{"Removed " + path(planted) + ": the temporary folder of tarniv process " +
                                            dead + ", which has ended"});
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{base});
}

// Another user's running marker or marked folder, with an ended run's text, is not
// this run's to judge: kept (the marker then refuses a run with -running). Files
// of user 65534 are made by root only.
TEST_F(RunFiles, AnotherUsersMarkerAndFolderAreKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of another user";
  const std::string dead = std::to_string(ended_pid());
  const std::string text = "tarniv process " + dead + "\n";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> in;  // a folder's files, none for a marker
    std::vector<std::string> foreign;                     // the paths chowned to 65534
  } cases[] = {
      {"running.k", {}, {"running.k"}},
      {".LogFile.k.tarniv-AAAAA1", {{"owner", text}, {"partial", "x\n"}},
       {".LogFile.k.tarniv-AAAAA1", ".LogFile.k.tarniv-AAAAA1/owner", ".LogFile.k.tarniv-AAAAA1/partial"}},
      {".LogFile.k.tarniv-AAAAA2", {{"owner", text}, {"partial", "x\n"}}, {".LogFile.k.tarniv-AAAAA2"}},
      {".LogFile.k.tarniv-AAAAA3", {{"owner", text}}, {".LogFile.k.tarniv-AAAAA3/owner"}},
      {".LogFile.k.tarniv-AAAAA4", {{"owner", text}, {"partial", "x\n"}}, {".LogFile.k.tarniv-AAAAA4/partial"}},
  };
  for (const auto& c : cases) {
    if (c.in.empty()) {
      dir.write(c.name, text);
    } else {
      ASSERT_TRUE(std::filesystem::create_directory(path(c.name)));
      for (const auto& [file, t] : c.in) dir.write(std::string(c.name) + "/" + file, t);
    }
    for (const std::string& f : c.foreign) ASSERT_EQ(::chown(path(f).c_str(), 65534, 65534), 0) << f;
  }
  const auto before = entries(dir.path());
  std::string note, message;
  EXPECT_EQ(running_marker_clear(path("running.k"), note), MarkerFound::kept);
  EXPECT_EQ(note, "");
  EXPECT_EQ(running_marker_create(path("running.k"), message, note), RunFileStatus::marker_exists);
  EXPECT_EQ(message, marker_exists_message(path("running.k")));
  std::vector<std::string> notes;
  runfiles_clear_leftovers({path("LogFile.k")}, notes);
  EXPECT_EQ(notes, std::vector<std::string>{});
  EXPECT_EQ(entries(dir.path()), before);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.in.empty()) {
      EXPECT_EQ(slurp(path(c.name)), text);
    }
    for (const auto& [file, t] : c.in) EXPECT_EQ(slurp(path(std::string(c.name) + "/" + file)), t);
  }
}

// Another user's move against a run, played at one step of a marked folder's life
// (RunFilesState::folder_hook): the folder is renamed away and in its place goes a
// symbolic link to the folder V (holding files named as a marked folder's), or a
// real folder of user 65534 that anyone may write.
struct OtherUser {
  std::string step;      // the step at which the move is made
  std::string away;      // where the folder goes
  std::string v;         // the folder the link names
  bool foreign = false;  // a folder of user 65534 instead of the link
  std::string moved;     // the folder moved, once done
};
OtherUser* other_user = nullptr;

void play_other_user(const char* step, const char* folder) {
  OtherUser* u = other_user;
  if (u == nullptr || !u->moved.empty() || u->step != step) return;
  if (::rename(folder, u->away.c_str()) != 0) return;
  if (u->foreign) {
    if (::mkdir(folder, 0777) != 0 || ::chown(folder, 65534, 65534) != 0 || ::chmod(folder, 0777) != 0) return;
  } else if (::symlink(u->v.c_str(), folder) != 0) {
    return;
  }
  u->moved = folder;
}

// A folder's names, each with its inode and text: a file replaced by an identical
// one is seen too.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const std::string& n : entries(dir)) {
    struct stat st {};
    ::lstat((dir + "/" + n).c_str(), &st);
    m[n] = std::to_string(st.st_ino) + ": " + slurp(dir + "/" + n);
  }
  return m;
}

// Whatever another user puts under a marked folder's name while a run uses it, at
// every step (made, marked, partial file created or linked, before the rename,
// before removal; a sweep's folder found, and before its removal): the run reaches
// its folder only through its descriptors. It never writes, moves or removes what
// it did not make (V keeps its names, inodes and text; the other user's folder
// stays, empty); its target holds the whole new text or the earlier one, never
// V's; a folder found replaced when the run opens it stops the run with a message
// naming it. Both ways of writing: a marked folder from the start, and an unnamed
// temporary that replaces a file through one; the end of a run by commit, discard,
// the signal handler's clean-up (in a child), and a later run's sweep of an ended
// run's folder.
class SwappedFolder : public RunFiles {
 protected:
  void check_every_step(bool foreign) {
    enum class End { commit, discard, signal, sweep };
    const std::vector<const char*> open_steps = {"made", "marked", "partial", "remove"};
    const std::vector<const char*> commit_steps = {"made", "marked", "partial", "rename", "remove"};
    const struct {
      const char* name;
      bool folder;  // written in a marked folder from the start
      bool exists;  // an earlier file to replace
      End end;
      std::vector<const char*> steps;
    } ops[] = {
        {"marked folder, new, committed", true, false, End::commit, commit_steps},
        {"marked folder, replacing, committed", true, true, End::commit, commit_steps},
        {"marked folder, replacing, discarded", true, true, End::discard, open_steps},
        {"marked folder, replacing, signal clean-up", true, true, End::signal, open_steps},
        {"unnamed temporary, replacing, committed", false, true, End::commit, commit_steps},
        {"sweep of an ended run's folder", false, false, End::sweep, {"found", "remove"}},
    };
    const std::string dead = std::to_string(ended_pid());
    const std::string owner = "tarniv process " + dead + "\n";
    for (const auto& op : ops) {
      for (const char* step : op.steps) {
        SCOPED_TRACE(std::string(op.name) + ", moved at " + step);
        testsupport::TempDir run;
        testsupport::TempDir side;
        const std::string v = side.path() + "/V";
        ASSERT_TRUE(std::filesystem::create_directory(v));
        side.write("V/owner", owner);
        side.write("V/partial", "V's partial\n");
        const auto v_before = snapshot(v);
        const std::string log = run.path() + "/LogFile.k";
        if (op.exists) run.write("LogFile.k", "earlier\n");
        // An ended run's folder for the sweep.
        const std::string planted = ".LogFile.k.tarniv-Ab12Cd";
        if (op.end == End::sweep) {
          ASSERT_TRUE(std::filesystem::create_directory(run.path() + "/" + planted));
          run.write(planted + "/owner", owner);
          run.write(planted + "/partial", "the ended run's\n");
        }
        OtherUser u{step, side.path() + "/moved", v, foreign, ""};
        runfiles_reset();
        auto& state = const_cast<RunFilesState&>(runfiles_state());
        state.force_folder = op.folder;
        state.folder_hook = play_other_user;
        other_user = &u;
        RunFileStatus got = RunFileStatus::ok;
        std::string message;
        std::vector<std::string> notes;
        if (op.end == End::sweep) {
          runfiles_clear_leftovers({log}, notes);
        } else if (op.end == End::signal) {
          // The handler's clean-up in a child; it reports what it moved.
          const ChildResult r = testsupport::run_in_child([&] {
            RunFile o;
            std::string m;
            if (runfile_prepare(o, log, m) == RunFileStatus::ok && runfile_open(o, m) == RunFileStatus::ok) {
              std::fputs("new\n", o.f);
              std::fflush(o.f);
              runfile_remove_folder(o);
            }
            std::printf("%s\n%s", u.moved.c_str(), m.c_str());
            std::fflush(stdout);
            std::_Exit(0);
          });
          ASSERT_EQ(r.status, 0) << r.err;
          u.moved = r.out.substr(0, r.out.find('\n'));
          message = r.out.substr(r.out.find('\n') + 1);
          if (!message.empty()) got = RunFileStatus::cannot_create;
        } else {
          RunFile o;
          got = runfile_prepare(o, log, message);
          ASSERT_EQ(got, RunFileStatus::ok) << message;
          got = runfile_open(o, message);
          if (got == RunFileStatus::ok) {
            std::fputs("new\n", o.f);
            ASSERT_EQ(runfile_close(o, message), RunFileStatus::ok) << message;
            if (op.end == End::commit)
              got = runfile_commit(o, message);
            else
              runfile_discard(o);
          }
          EXPECT_EQ(o.folder_fd, -1);
          EXPECT_EQ(o.dir_fd, -1);
        }
        other_user = nullptr;
        runfiles_reset();
        ASSERT_FALSE(u.moved.empty()) << "the other user's move was made";
        const std::string moved_name = std::filesystem::path(u.moved).filename().string();

        // Refused only where the run opens a folder that is no longer its own.
        const bool refused = std::string(step) == "made";
        const std::string why = "the temporary folder " + u.moved + " was replaced or moved while the run used it";
        if (!refused) {
          EXPECT_EQ(got, RunFileStatus::ok) << message;
        } else if (op.folder) {
          EXPECT_EQ(got, RunFileStatus::cannot_create);
          EXPECT_EQ(message, "Cannot create the file " + log + ": " + why);
        } else {
          EXPECT_EQ(got, RunFileStatus::cannot_rename);
          EXPECT_EQ(message, "Cannot put " + log + " in place: " + why);
        }
        EXPECT_EQ(notes, std::vector<std::string>{});
        const bool committed = op.end == End::commit && !refused;
        std::vector<std::string> want_entries{moved_name};
        if (op.exists || committed) {
          EXPECT_EQ(slurp(log), committed ? "new\n" : "earlier\n");
          want_entries.push_back("LogFile.k");
        }
        std::sort(want_entries.begin(), want_entries.end());
        EXPECT_EQ(entries(run.path()), want_entries) << "nothing of the run left, nothing of the other user's gone";

        // What the other user put in the folder's place, as they left it.
        struct stat st {};
        ASSERT_EQ(::lstat(u.moved.c_str(), &st), 0);
        if (foreign) {
          EXPECT_TRUE(S_ISDIR(st.st_mode));
          EXPECT_EQ(st.st_uid, 65534u);
          EXPECT_EQ(entries(u.moved), std::vector<std::string>{}) << "nothing written into it";
        } else {
          EXPECT_TRUE(S_ISLNK(st.st_mode));
          EXPECT_EQ(std::filesystem::read_symlink(u.moved).string(), v);
        }
        EXPECT_EQ(snapshot(v), v_before) << "V untouched";
        // The run's own folder, wherever it went, holds nothing of the run; an
        // ended run's folder moved during a sweep is left as it was.
        if (op.end == End::sweep) {
          EXPECT_EQ(slurp(u.away + "/owner"), owner);
          EXPECT_EQ(slurp(u.away + "/partial"), "the ended run's\n");
        } else {
          EXPECT_EQ(entries(u.away), std::vector<std::string>{});
        }
      }
    }
  }
};

TEST_F(SwappedFolder, ALinkInItsPlaceSteersNothing) { check_every_step(false); }

TEST_F(SwappedFolder, AnotherUsersFolderInItsPlaceSteersNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a folder of another user";
  check_every_step(true);
}

}  // namespace
