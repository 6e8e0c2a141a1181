// Tests of tarniv's per-run files: the checks before a run writes, links followed,
// files put in place only when complete, the earlier done marker removed, and the
// running marker made new and removed only when it is this process's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "runfiles.hpp"
#include "temp_files.hpp"

namespace {

using namespace tarniv;
using testsupport::ChildResult;
using testsupport::detail::slurp;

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

// A file is written beside its target and takes its place only at the commit,
// with the permissions of the file it replaces; a link stays a link; a discarded
// file leaves the target as it was and nothing behind.
TEST_F(RunFiles, WrittenBesideItsTargetAndPutInPlaceAtTheEnd) {
  ASSERT_TRUE(std::filesystem::create_directory(path("keep")));
  const std::string real = dir.write("keep/log.txt", "old\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("keep/log.txt", path("LogFile.k").c_str()), 0);
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "discarded");
    RunFile o;
    std::string message;
    ASSERT_EQ(runfile_prepare(o, path("LogFile.k"), message), RunFileStatus::ok) << message;
    ASSERT_EQ(runfile_open(o, message), RunFileStatus::ok) << message;
    std::fputs("new\n", o.f);
    const std::string tmp = o.tmp;
    EXPECT_EQ(tmp.rfind(std::filesystem::canonical(path("keep")).string() + "/log.txt.tmp", 0), 0u) << tmp;
    EXPECT_EQ(slurp(real), "old\n") << "untouched while written";
    if (commit) {
      ASSERT_EQ(runfile_close(o, message), RunFileStatus::ok) << message;
      ASSERT_EQ(runfile_commit(o, message), RunFileStatus::ok) << message;
    } else {
      runfile_discard(o);
    }
    EXPECT_EQ(o.tmp[0], '\0');
    EXPECT_EQ(slurp(real), commit ? "new\n" : "old\n");
    EXPECT_EQ(entries(path("keep")), std::vector<std::string>{"log.txt"});
    struct stat st {};
    ASSERT_EQ(::lstat(path("LogFile.k").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }

  // A file that is not a regular one is written in place (a link to /dev/null here).
  ASSERT_EQ(::symlink("/dev/null", path("ZeroSol.k").c_str()), 0);
  RunFile z;
  std::string message;
  ASSERT_EQ(runfile_prepare(z, path("ZeroSol.k"), message), RunFileStatus::ok) << message;
  ASSERT_TRUE(z.in_place);
  ASSERT_EQ(z.target, "/dev/null");
  ASSERT_EQ(runfile_open(z, message), RunFileStatus::ok) << message;
  EXPECT_EQ(z.tmp[0], '\0');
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

// The earlier run's done marker goes, through a link too (which stays); a marker
// that is not a regular file is kept.
TEST_F(RunFiles, EarlierDoneMarkerRemoved) {
  const std::string real = dir.write("done.txt", "");
  ASSERT_EQ(::symlink("done.txt", path("done.link").c_str()), 0);
  dir.write("done.plain", "");
  ASSERT_EQ(::mkfifo(path("done.fifo").c_str(), 0666), 0);
  for (const char* name : {"done.plain", "done.link", "done.fifo", "done.none"}) {
    SCOPED_TRACE(name);
    RunFile o;
    std::string message;
    ASSERT_EQ(runfile_prepare(o, path(name), message), RunFileStatus::ok) << message;
    EXPECT_EQ(runfile_remove_earlier(o, message), RunFileStatus::ok) << message;
  }
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"done.fifo", "done.link"}));
  struct stat st {};
  EXPECT_NE(::stat(real.c_str(), &st), 0) << "the file the link named is gone";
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
      {"link", "", "marker.txt", false, MarkerFound::kept, 0},
      {"input", "", nullptr, false, MarkerFound::kept, 0},
      {"none", "", nullptr, false, MarkerFound::none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = path(std::string("running.") + c.name);
    if (c.link != nullptr) {
      ASSERT_EQ(::symlink(c.link, name.c_str()), 0);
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

// A temporary run file (TARGET.tmpPID-XXXXXX) is locked while its run lives; a
// later run removes one whose lock is free and whose process has ended, beside the
// file a link names too, and keeps every other: held, of a live process (one being
// made holds no lock yet), of another run name, or not named as this program names
// them.
TEST_F(RunFiles, TemporariesOfEndedRunsAreRemoved) {
  const std::string dead = std::to_string(ended_pid());
  ASSERT_TRUE(std::filesystem::create_directory(path("keep")));
  dir.write("keep/done.txt", "");
  ASSERT_EQ(::symlink("keep/done.txt", path("done.k").c_str()), 0);
  const std::string keep = std::filesystem::canonical(path("keep")).string();
  const std::vector<std::string> removed = {"LogFile.k.tmp" + dead + "-Ab12Cd", "ZeroSol.k.tmp" + dead + "-000000"};
  const std::vector<std::string> kept = {
      "BadH.k.tmp" + dead + "-Held00",    // locked below: a live run's
      "BadH.k.tmp1-aaaaaa",               // its process is alive
      "LogFile.k.tmpAb12Cd",              // no process id
      "LogFile.k.tmp" + dead + "-Ab12C",  // five characters after the dash
      "LogFile.k.tmp" + dead + "-Ab.2Cd", // not a letter or digit
      "LogFile.kk.tmp" + dead + "-Ab12Cd",  // another run name
      "MSolution.k.tmp" + dead + "x-Ab12Cd",
  };
  for (const auto& n : removed) dir.write(n, "partial\n");
  for (const auto& n : kept) dir.write(n, "partial\n");
  ASSERT_TRUE(std::filesystem::create_directory(path("MSolution.k.tmp" + dead + "-Dir000")));
  dir.write("keep/done.txt.tmp" + dead + "-Qq11qq", "");
  const HeldLock hold(path("BadH.k.tmp" + dead + "-Held00"));

  std::vector<std::string> notes;
  runfiles_clear_leftovers({path("LogFile.k"), path("MSolution.k"), path("ZeroSol.k"), path("BadH.k"), path("done.k")},
                           notes);
  const std::string whose = ": a temporary file of tarniv process " + dead + ", which has ended";
  EXPECT_EQ(notes, (std::vector<std::string>{"Removed " + path(removed[0]) + whose, "Removed " + path(removed[1]) + whose,
                                             "Removed " + keep + "/done.txt.tmp" + dead + "-Qq11qq" + whose}));
  std::vector<std::string> left = kept;
  left.insert(left.end(), {"MSolution.k.tmp" + dead + "-Dir000", "done.k", "keep"});
  std::sort(left.begin(), left.end());
  EXPECT_EQ(entries(dir.path()), left);
  EXPECT_EQ(entries(path("keep")), std::vector<std::string>{"done.txt"});

  // This process's own temporary: named by its process id and locked until it is
  // put in place.
  RunFile o;
  std::string message;
  ASSERT_EQ(runfile_prepare(o, path("LogFile.k"), message), RunFileStatus::ok) << message;
  ASSERT_EQ(runfile_open(o, message), RunFileStatus::ok) << message;
  const std::string tmp = o.tmp;
  EXPECT_EQ(tmp.rfind(path("LogFile.k.tmp") + std::to_string(::getpid()) + "-", 0), 0u) << tmp;
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "held while written";
  ::close(fd);
  runfiles_clear_leftovers({path("LogFile.k")}, notes);
  EXPECT_TRUE(std::filesystem::exists(tmp));
  runfile_discard(o);
}

}  // namespace

