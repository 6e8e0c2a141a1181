// Safe output files: a target replaced only when complete, temporaries gone
// after every failure, outputs that are inputs refused, standard output
// checked.
#include "outfile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "filenames.hpp"
#include "temp_files.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::run_in_child;
using testsupport::TempDir;

using testsupport::entries;

// Every case runs twice: with unnamed temporaries (where the file system
// has them) and through private folders, as where it has none.
class Outfile : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    outfile_reset();
    filenames_reset();
    outfile_use_unnamed(GetParam());
  }
  void TearDown() override {
    outfile_reset();
    filenames_reset();
  }
  TempDir dir;
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
};

// The same in a shared group folder, whose set-group-id bit the private
// folder made in it inherits.
TEST_P(Outfile, CommitReplacesTargetKeepsModeAndLeavesNoTemporary) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "set-group-id folder" : "plain folder");
    ASSERT_EQ(::chmod(dir.path().c_str(), shared ? 02775 : 0700), 0);
    const std::string out = dir.write("out.txt", "old\n");
    ::chmod(out.c_str(), 0640);
    OutFile f;
    ASSERT_EQ(out_open(out, {}, f), OutStatus::ok) << f.message;
    std::fputs("new\n", f.stream);
    // Nothing reaches the target before the commit.
    EXPECT_EQ(testsupport::slurp(out), "old\n");
    ASSERT_EQ(out_commit(f), OutStatus::ok) << f.message;
    EXPECT_EQ(testsupport::slurp(out), "new\n");
    struct stat sb;
    ASSERT_EQ(::stat(out.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});
    EXPECT_TRUE(outfile_state().pending.empty());
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
}

// Writes that fail (file size limit: the kernel refuses with EFBIG) leave
// the target as it was and no temporary file, and the commit gives the
// system's reason, whether the failure came at the last flush or in a write
// of a block larger than the stream's buffer, with nothing left to flush.
TEST_P(Outfile, FailedWriteLeavesTargetUntouchedAndRemovesTemporary) {
  const struct {
    const char* name;
    void (*write)(std::FILE*);
  } cases[] = {
      {"lines, failing at the commit's flush",
       [](std::FILE* f) {
         for (int i = 0; i < 1000; ++i) std::fputs("a line of the new output\n", f);
       }},
      {"a block written at once, failing before the commit",
       [](std::FILE* f) {
         const std::string block(20000, 'x');
         std::fwrite(block.data(), 1, block.size(), f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.write("out.txt", "old\n");
    const ChildResult r = run_in_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{1000, 1000};
      setrlimit(RLIMIT_FSIZE, &lim);
      OutFile f;
      if (out_open(out, {}, f) != OutStatus::ok) _exit(10);
      c.write(f.stream);
      const OutStatus st = out_commit(f);
      std::printf("%d|%s", int(st), f.message.c_str());
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::to_string(int(OutStatus::write_failed)) + "|cannot write '" + out + "': File too large");
    EXPECT_EQ(testsupport::slurp(out), "old\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});
  }
}

// A run that ends between open and commit (an abort) takes its temporary
// files with it, those of out_reserve included.
TEST_P(Outfile, ExitBeforeCommitRemovesTemporaries) {
  const std::string out = dir.write("out.txt", "old\n");
  const ChildResult r = run_in_child([&] {
    OutFile f, g;
    if (out_open(out, {}, f) != OutStatus::ok) _exit(10);
    std::fputs("partial\n", f.stream);
    if (out_reserve(path("kesto.out"), {}, g) != OutStatus::ok) _exit(11);
    std::FILE* k = std::fopen(g.temp.c_str(), "w");
    std::fputs("partial\n", k);
    std::fclose(k);
    std::exit(3);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(testsupport::slurp(out), "old\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST_P(Outfile, OutputThatIsAnInputIsRefused) {
  const std::string in = dir.write("in.txt", "input\n");
  const std::string other = dir.write("other.txt", "other\n");
  ASSERT_EQ(::link(in.c_str(), path("hard.txt").c_str()), 0);
  ASSERT_EQ(::symlink("in.txt", path("soft.txt").c_str()), 0);
  const struct {
    const char* name;
    std::string out;
    OutStatus want;
  } cases[] = {
      {"same name", in, OutStatus::same_as_input},
      {"other spelling", dir.path() + "/./in.txt", OutStatus::same_as_input},
      {"hard link", path("hard.txt"), OutStatus::same_as_input},
      {"symbolic link", path("soft.txt"), OutStatus::same_as_input},
      {"another file", other, OutStatus::ok},
      {"a new file", path("new.txt"), OutStatus::ok},
  };
  const std::vector<std::string> inputs{path("absent.txt"), in};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutFile f;
    EXPECT_EQ(out_open(c.out, inputs, f), c.want);
    if (c.want == OutStatus::same_as_input) {
      EXPECT_EQ(f.message, "output '" + c.out + "' is the same file as input '" + in + "'");
      EXPECT_EQ(f.stream, nullptr);
    } else {
      std::fputs("written\n", f.stream);
      EXPECT_EQ(out_commit(f), OutStatus::ok) << f.message;
    }
    EXPECT_EQ(testsupport::slurp(in), "input\n");
  }
  EXPECT_EQ(testsupport::slurp(other), "written\n");
}

// A file the run noted as read (note_input) is refused as an output under
// any of its names, by out_open and out_reserve alike, without the caller
// naming it.
TEST_P(Outfile, OutputThatIsANotedInputIsRefused) {
  const std::string data = dir.write("data.txt", "data\n");
  ASSERT_EQ(::symlink("data.txt", path("soft.txt").c_str()), 0);
  note_input(data);
  note_input(path("later.txt"));  // not there yet: compared once it exists
  for (const bool reserve : {false, true}) {
    for (const std::string& out : {data, path("soft.txt")}) {
      SCOPED_TRACE(out + (reserve ? " reserved" : " opened"));
      OutFile f;
      EXPECT_EQ(reserve ? out_reserve(out, {}, f) : out_open(out, {}, f), OutStatus::same_as_input);
      EXPECT_EQ(f.message, "output '" + out + "' is the same file as input '" + data + "'");
      EXPECT_EQ(f.stream, nullptr);
      EXPECT_TRUE(f.temp.empty());
    }
  }
  OutFile f;
  ASSERT_EQ(out_open(path("later.txt"), {}, f), OutStatus::ok) << f.message;
  EXPECT_EQ(out_commit(f), OutStatus::ok) << f.message;
  OutFile again;
  EXPECT_EQ(out_open(path("later.txt"), {}, again), OutStatus::same_as_input);
  EXPECT_EQ(testsupport::slurp(data), "data\n");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"data.txt", "later.txt", "soft.txt"}));
}

// An existing output the user may not write (or the file a link names) is
// refused with the system's reason, as writing in place would be, and left
// as it was; one the user may write is replaced. The refusals run as an
// ordinary user (a child dropped to "nobody" when the tests run as root) in
// a folder anyone may write, where a rename alone would succeed.
TEST_P(Outfile, OutputTheUserMayNotWriteIsRefused) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string locked = dir.write("locked.txt", "locked\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  ASSERT_EQ(::symlink("locked.txt", path("link.txt").c_str()), 0);
  const std::string open = dir.write("open.txt", "open\n");
  ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
  const struct {
    const char* name;
    std::string out;
    bool reserve;
    int want;  // OutStatus in the child's exit status
  } cases[] = {
      {"mode 444", locked, false, int(OutStatus::not_writable)},
      {"link to a mode-444 file", path("link.txt"), false, int(OutStatus::not_writable)},
      {"mode 444 reserved", locked, true, int(OutStatus::not_writable)},
      {"mode 666", open, false, int(OutStatus::ok)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run_in_child([&] {
      if (!testsupport::become_ordinary_user()) std::_Exit(99);
      OutFile f;
      const OutStatus st = c.reserve ? out_reserve(c.out, {}, f) : out_open(c.out, {}, f);
      std::printf("%s|%d", f.message.c_str(), f.error);
      if (st == OutStatus::ok) {
        std::fputs("written\n", f.stream);
        if (out_commit(f) != OutStatus::ok) std::_Exit(98);
      }
      std::fflush(stdout);
      std::_Exit(int(st));
    });
    ASSERT_EQ(r.status, c.want) << r.out;
    if (c.want != int(OutStatus::ok)) {
      EXPECT_EQ(r.out, "cannot open '" + locked + "' for writing: Permission denied|" + std::to_string(EACCES));
    }
    EXPECT_EQ(testsupport::slurp(locked), "locked\n");
    struct stat sb;
    ASSERT_EQ(::stat(locked.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, ::geteuid());
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link.txt", "locked.txt", "open.txt"}));
  }
  EXPECT_EQ(testsupport::slurp(open), "written\n");
}

// Root may write a mode-444 file in place, and so may replace it.
TEST_P(Outfile, RootMayWriteAFileOfMode444) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: writing a file of mode 444";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string locked = dir.write("locked.txt", "locked\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  OutFile f;
  ASSERT_EQ(out_open(locked, {}, f), OutStatus::ok) << f.message;
  std::fputs("by root\n", f.stream);
  EXPECT_EQ(out_commit(f), OutStatus::ok) << f.message;
  EXPECT_EQ(testsupport::slurp(locked), "by root\n");
}

// A symbolic link as output stays a link; the file it names is replaced.
TEST_P(Outfile, SymbolicLinkTargetIsFollowed) {
  const std::string real = dir.write("real.txt", "old\n");
  ASSERT_EQ(::symlink("real.txt", path("link.txt").c_str()), 0);
  OutFile f;
  ASSERT_EQ(out_open(path("link.txt"), {}, f), OutStatus::ok);
  std::fputs("new\n", f.stream);
  ASSERT_EQ(out_commit(f), OutStatus::ok) << f.message;
  struct stat sb;
  ASSERT_EQ(::lstat(path("link.txt").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISLNK(sb.st_mode));
  EXPECT_EQ(testsupport::slurp(real), "new\n");
}

constexpr uid_t kNobody = 65534;  // the other user

// A link under the output's name is followed only when it, and every link
// it leads through, is the user's own or root's. Another user's link (in a
// folder that user may write) is replaced itself by the new output: the file
// it names, even one any user may write or a device, is neither written nor
// replaced, and gives the new file nothing (a plain creation's mode).
TEST_P(Outfile, SymbolicLinkIsFollowedOnlyWhenOwnOrRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: links of another user (lchown)";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const struct {
    const char* what;
    uid_t link_owner;    // of the link at the output's name
    bool through;        // it leads through "mid.txt", a link of nobody's, to the file
    bool device;         // it leads to /dev/null rather than root's "real.txt"
    mode_t real_mode;    // of root's "real.txt"
    bool as_nobody;      // the run is nobody's, not root's
    bool followed;
  } cases[] = {
      {"nobody's link, run by root", kNobody, false, false, 0644, false, false},
      {"nobody's link to a file any user may write", kNobody, false, false, 0666, false, false},
      {"nobody's link to a set-user-id file any user may write", kNobody, false, false, 04777, false, false},
      {"nobody's link to /dev/null", kNobody, false, true, 0, false, false},
      {"root's link through nobody's link", 0, true, false, 0644, false, false},
      {"root's own link", 0, false, false, 0640, false, true},
      {"root's link, run by nobody", 0, false, false, 0666, true, true},
      {"nobody's own link, run by nobody", kNobody, false, false, 0666, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : entries(dir.path())) std::filesystem::remove(path(name));
    const std::string real = dir.write("real.txt", "old\n");
    ASSERT_EQ(::chmod(real.c_str(), c.real_mode), 0);
    const std::string leads_to = c.device ? "/dev/null" : "real.txt";
    const std::string text = c.through ? "mid.txt" : leads_to;
    if (c.through) {
      ASSERT_EQ(::symlink(leads_to.c_str(), path("mid.txt").c_str()), 0);
      ASSERT_EQ(::lchown(path("mid.txt").c_str(), kNobody, kNobody), 0);
    }
    const std::string out = path("out.txt");
    ASSERT_EQ(::symlink(text.c_str(), out.c_str()), 0);
    ASSERT_EQ(::lchown(out.c_str(), c.link_owner, c.link_owner), 0);
    const ChildResult r = run_in_child([&] {
      if (c.as_nobody && !testsupport::become_ordinary_user()) _exit(99);
      ::umask(022);
      OutFile f;
      if (out_open(out, {}, f) != OutStatus::ok || std::fputs("new\n", f.stream) < 0 ||
          out_commit(f) != OutStatus::ok) {
        std::fprintf(stderr, "%s\n", f.message.c_str());
        _exit(10);
      }
    });
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat sb;
    ASSERT_EQ(::lstat(out.c_str(), &sb), 0);
    if (c.followed) {
      EXPECT_TRUE(S_ISLNK(sb.st_mode));
      EXPECT_EQ(std::filesystem::read_symlink(out).string(), text);
      EXPECT_EQ(testsupport::slurp(real), "new\n");
    } else {
      // The name holds the new file, the runner's, made as where nothing was.
      EXPECT_TRUE(S_ISREG(sb.st_mode));
      EXPECT_EQ(sb.st_uid, c.as_nobody ? kNobody : 0u);
      EXPECT_EQ(sb.st_mode & 07777, 0644u);
      EXPECT_EQ(testsupport::slurp(out), "new\n");
      EXPECT_EQ(testsupport::slurp(real), "old\n");
      if (c.through) {
        EXPECT_EQ(std::filesystem::read_symlink(path("mid.txt")).string(), leads_to);
      }
    }
    // What the link named keeps its mode (a file is replaced only through a
    // link that is followed, and a file of root's gives its bits).
    ASSERT_EQ(::stat(real.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, c.followed ? c.real_mode & 0777 : c.real_mode);
    ASSERT_EQ(::stat("/dev/null", &sb), 0);
    EXPECT_TRUE(S_ISCHR(sb.st_mode));
    std::vector<std::string> want = {"out.txt", "real.txt"};
    if (c.through) want.insert(want.begin(), "mid.txt");
    EXPECT_EQ(entries(dir.path()), want);
  }
}

// A writer that creates its file itself gets a name in a private folder;
// without replace an existing target is refused and the folder goes.
TEST_P(Outfile, ReservedNameCommitsOrIsRefused) {
  OutFile f;
  ASSERT_EQ(out_reserve(path("made.bin"), {}, f), OutStatus::ok);
  EXPECT_NE(f.temp.find(dir.path() + "/.made.bin."), std::string::npos);
  std::FILE* k = std::fopen(f.temp.c_str(), "wx");
  ASSERT_NE(k, nullptr);
  std::fputs("data\n", k);
  std::fclose(k);
  ASSERT_EQ(out_commit(f, false), OutStatus::ok) << f.message;
  EXPECT_EQ(testsupport::slurp(path("made.bin")), "data\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"made.bin"});

  OutFile g;
  ASSERT_EQ(out_reserve(path("made.bin"), {}, g), OutStatus::ok);
  k = std::fopen(g.temp.c_str(), "wx");
  std::fputs("other\n", k);
  std::fclose(k);
  EXPECT_EQ(out_commit(g, false), OutStatus::exists);
  EXPECT_EQ(testsupport::slurp(path("made.bin")), "data\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"made.bin"});
}

// Devices are written in place: /dev/null takes everything, /dev/full
// reports the failure at the commit.
TEST_P(Outfile, NonRegularOutputIsWrittenInPlace) {
  OutFile f;
  ASSERT_EQ(out_open("/dev/null", {}, f), OutStatus::ok);
  EXPECT_TRUE(f.temp.empty());
  std::fputs("x\n", f.stream);
  EXPECT_EQ(out_commit(f), OutStatus::ok);
  OutFile g;
  ASSERT_EQ(out_open("/dev/full", {}, g), OutStatus::ok);
  std::fputs("x\n", g.stream);
  EXPECT_EQ(out_commit(g), OutStatus::write_failed);
  EXPECT_EQ(g.message, "cannot write '/dev/full': No space left on device");
}

TEST_P(Outfile, OpenInMissingFolderFails) {
  OutFile f;
  EXPECT_EQ(out_open(path("no/such/out.txt"), {}, f), OutStatus::cannot_create);
  EXPECT_NE(f.message.find("cannot create a temporary file in '" + path("no/such") + "'"), std::string::npos)
      << f.message;
}

// In a folder the user may not write, the message says which temporary
// could not be made: the unnamed file, or the private folder where the
// output goes through one.
TEST_P(Outfile, TemporaryThatCannotBeMadeIsNamed) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  const std::string out = path("out.txt");
  const ChildResult r = run_in_child([&] {
    if (!testsupport::become_ordinary_user()) _exit(99);
    OutFile f;
    const OutStatus st = out_open(out, {}, f);
    std::fprintf(stderr, "%d %s", int(st), f.message.c_str());
  });
  EXPECT_EQ(r.err, std::to_string(int(OutStatus::cannot_create)) + " cannot create a temporary " +
                       (GetParam() ? "file" : "folder") + " in '" + dir.path() + "' for '" + out +
                       "': Permission denied");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
}

TEST(OutfileStdout, FailedWriteIsReported) {
  const ChildResult r = run_in_child([] {
    outfile_reset();
    std::printf("report\n");
    std::string why;
    const bool ok_before = stdout_check(why);
    const int fd = open("/dev/full", O_WRONLY);
    dup2(fd, 1);
    close(fd);
    std::printf("more report\n");
    const bool ok_after = stdout_check(why);
    std::fprintf(stderr, "%d %d %s", ok_before, ok_after, why.c_str());
  });
  EXPECT_EQ(r.out, "report\n");
  EXPECT_EQ(r.err, "1 0 write error on standard output: No space left on device");
}

// A run ended by SIGINT, SIGTERM, SIGHUP, SIGPIPE or SIGXFSZ takes its temporaries
// with it (files and the private folders of reserved names); the old output
// stays, and the signal still ends the process.
TEST_P(Outfile, SignalRemovesTemporaries) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGXCPU}) {
    for (const bool reserve : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (reserve ? ", reserved name" : ", open output"));
      const std::string out = dir.write("out.txt", "old\n");
      const ChildResult r = run_in_child([&] {
        OutFile f;
        if ((reserve ? out_reserve(out, {}, f) : out_open(out, {}, f)) != OutStatus::ok) _exit(10);
        if (reserve) {
          std::FILE* g = std::fopen(f.temp.c_str(), "w");
          if (g == nullptr) _exit(11);
          std::fputs("new\n", g);
          std::fclose(g);
        } else {
          std::fputs("new\n", f.stream);
          std::fflush(f.stream);
        }
        std::raise(sig);
        _exit(12);
      });
      EXPECT_EQ(r.signal, sig) << r.status;
      EXPECT_EQ(testsupport::slurp(out), "old\n");
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});
    }
  }
}

// Whether another open file can take the lock a run holds on a private
// folder: true when no live run holds it.
bool lockable(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool is_free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return is_free;
}

// The marker a private folder of this process holds.
std::string own_marker() {
  return std::string(program_invocation_short_name) + " process " + std::to_string(::getpid()) + "\n";
}

// While an output is written, and while a held output waits for its
// release, it has no name at all (unnamed temporary), or it lies in a
// private folder that is marked as this process's and locked; the folder
// of a reserved name likewise. Nothing is left once all are in place.
TEST_P(Outfile, TemporariesAreUnnamedOrMarkedAndLocked) {
  out_hold();
  OutFile f;
  ASSERT_EQ(out_open(path("out.txt"), {}, f), OutStatus::ok) << f.message;
  if (GetParam()) {
    EXPECT_GE(f.temp_fd, 0);
    EXPECT_TRUE(f.temp.empty() && f.temp_dir.empty());
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{}) << "while written";
  } else {
    EXPECT_EQ(f.temp, f.temp_dir + "/partial");
    EXPECT_FALSE(lockable(f.temp_dir)) << "while written";
    EXPECT_EQ(testsupport::slurp(f.temp_dir + "/owner"), own_marker());
  }
  const std::string folder = f.temp_dir;
  std::fputs("new\n", f.stream);
  ASSERT_EQ(out_commit(f), OutStatus::ok) << f.message;
  if (!GetParam()) {
    EXPECT_FALSE(lockable(folder)) << "complete, held back";
  }
  OutFile g;
  ASSERT_EQ(out_reserve(path("made.bin"), {}, g), OutStatus::ok) << g.message;
  EXPECT_FALSE(lockable(g.temp_dir)) << "reserved name's folder";
  EXPECT_EQ(testsupport::slurp(g.temp_dir + "/owner"), own_marker());
  out_discard(g);
  std::string why;
  ASSERT_EQ(out_release(why), OutStatus::ok) << why;
  EXPECT_EQ(testsupport::slurp(path("out.txt")), "new\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});
  EXPECT_TRUE(outfile_state().pending.empty());
}

// A run ended by SIGKILL removes nothing. With unnamed temporaries it
// leaves nothing but a reserved name's folder; through private folders it
// leaves those. The next run that writes the same output in the same
// folder removes the private folders that are marked as this module's,
// hold nothing else and whose lock it can take (one line each on standard
// error), and keeps everything else whatever its name: the user's own files
// and folders of the same shape, a live run's folder, folders whose marker
// is missing, wrong or not a plain file, whose marker or partial file has a
// second name, or that hold something more.
TEST_P(Outfile, OnlyMarkedFoldersOfEndedRunsAreRemoved) {
  const std::string out = path("out.txt");
  const ChildResult killed = run_in_child([&] {
    OutFile f, g;
    if (out_open(out, {}, f) != OutStatus::ok || out_reserve(out, {}, g) != OutStatus::ok) _exit(10);
    std::FILE* k = std::fopen(g.temp.c_str(), "w");
    for (std::FILE* h : {f.stream, k}) {
      std::fputs("partial\n", h);
      std::fflush(h);
    }
    std::raise(SIGKILL);
  });
  ASSERT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(killed.err, "");
  const std::vector<std::string> dead = entries(dir.path());
  ASSERT_EQ(dead.size(), GetParam() ? 1u : 2u) << "what the killed run left";
  // The killed run's marker: this program, another process.
  std::string killed_marker = testsupport::slurp(path(dead[0]) + "/owner");
  ASSERT_EQ(killed_marker.rfind(std::string(program_invocation_short_name) + " process ", 0), 0u) << killed_marker;
  EXPECT_NE(killed_marker, own_marker());
  killed_marker.pop_back();

  // A marked folder of an ended run, planted by hand with another program's
  // marker, and one of a live run (its lock held here, and so by the child
  // that inherits it).
  const auto folder = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    EXPECT_EQ(::mkdir(path(name).c_str(), 0700), 0) << name;
    for (const auto& [file, text] : files) dir.write(name + "/" + file, text);
  };
  folder(".out.txt.Ended1", {{"owner", "nv_od process 4194305\n"}, {"partial", "partial\n"}});
  folder(".out.txt.Ended2", {{"owner", "make_pleph process 77\n"}});
  folder(".out.txt.Live01", {{"owner", "nv_od process 1\n"}, {"partial", "a live run's\n"}});
  const int live = ::open(path(".out.txt.Live01").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);

  // The user's own, of the same shape or near it.
  const std::vector<std::string> user_files = {".out.txt.backup", ".out.txt.2024ab", ".out.txt.BACKUP",
                                               ".out.txt.Mode00", ".out.txt.abc",    "out.txt.Dead01",
                                               ".out.txt.Dead012", ".out.txt.Dead01.bak"};
  for (const std::string& n : user_files) dir.write(n, "the user's " + n + "\n");
  ::chmod(path(".out.txt.Mode00").c_str(), 0);
  dir.write("notes", "linked\n");
  ASSERT_EQ(::link(path("notes").c_str(), path(".out.txt.Hard01").c_str()), 0);
  ASSERT_EQ(::symlink(".out.txt.Ended1", path(".out.txt.Link01").c_str()), 0);
  ASSERT_EQ(::mkfifo(path(".out.txt.Fifo01").c_str(), 0600), 0);
  folder(".out.txt.dirabc", {});
  folder(".out.txt.dirdef", {{"out.txt", "the user's output\n"}});
  folder(".out.txt.NoMark", {{"partial", "the user's\n"}});
  const struct {
    const char* name;
    const char* owner;
  } wrong_markers[] = {{".out.txt.Words1", "my notes\n"},
                       {".out.txt.NoEnd1", "nv_od process 42"},
                       {".out.txt.Zero01", "nv_od process 042\n"},
                       {".out.txt.Blank1", "nv od process 42\n"},
                       {".out.txt.NoPid1", "nv_od process \n"},
                       {".out.txt.TwoLn1", "nv_od process 42\n\n"}};
  for (const auto& w : wrong_markers) folder(w.name, {{"owner", w.owner}});
  folder(".out.txt.More01", {{"owner", "nv_od process 42\n"}, {"partial", "p\n"}, {"notes", "the user's\n"}});
  folder(".out.txt.SubDir", {{"owner", "nv_od process 42\n"}});
  ASSERT_EQ(::mkdir(path(".out.txt.SubDir/partial").c_str(), 0700), 0);
  folder(".out.txt.LinkOw", {});
  ASSERT_EQ(::symlink("../notes", path(".out.txt.LinkOw/owner").c_str()), 0);
  // A marker or partial file with a second name: a run makes them with one.
  dir.write("marker", "nv_od process 42\n");
  folder(".out.txt.HardOw", {});
  ASSERT_EQ(::link(path("marker").c_str(), path(".out.txt.HardOw/owner").c_str()), 0);
  folder(".out.txt.HardPa", {{"owner", "nv_od process 42\n"}});
  ASSERT_EQ(::link(path("notes").c_str(), path(".out.txt.HardPa/partial").c_str()), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    folder(".out.txt.Other1", {{"owner", "nv_od process 42\n"}});
    ASSERT_EQ(::chown(path(".out.txt.Other1").c_str(), 65534, 65534), 0);
  }
  const std::vector<std::string> before = entries(dir.path());

  const ChildResult r = run_in_child([&] {
    OutFile f;
    if (out_open(out, {}, f) != OutStatus::ok) _exit(10);
    std::fputs("new\n", f.stream);
    if (out_commit(f) != OutStatus::ok) _exit(11);
  });
  ::close(live);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string left = ", left by an earlier run that stopped";
  std::vector<std::string> said;
  std::istringstream lines(r.err);
  for (std::string l; std::getline(lines, l);) said.push_back(l);
  std::vector<std::string> want_said = {
      "removed the temporary folder '" + path(".out.txt.Ended1") + "' of nv_od process 4194305" + left,
      "removed the temporary folder '" + path(".out.txt.Ended2") + "' of make_pleph process 77" + left};
  for (const std::string& d : dead)
    want_said.push_back("removed the temporary folder '" + path(d) + "' of " + killed_marker + left);
  std::sort(said.begin(), said.end());
  std::sort(want_said.begin(), want_said.end());
  EXPECT_EQ(said, want_said) << r.err;
  EXPECT_EQ(testsupport::slurp(out), "new\n");
  std::vector<std::string> want;
  for (const std::string& n : before)
    if (n != ".out.txt.Ended1" && n != ".out.txt.Ended2" && std::find(dead.begin(), dead.end(), n) == dead.end())
      want.push_back(n);
  want.push_back("out.txt");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entries(dir.path()), want);
  ::chmod(path(".out.txt.Mode00").c_str(), 0600);
  for (const std::string& n : user_files) EXPECT_EQ(testsupport::slurp(path(n)), "the user's " + n + "\n") << n;
  EXPECT_EQ(testsupport::slurp(path(".out.txt.Hard01")), "linked\n");
  EXPECT_EQ(testsupport::slurp(path(".out.txt.dirdef/out.txt")), "the user's output\n");
  EXPECT_EQ(testsupport::slurp(path(".out.txt.Live01/partial")), "a live run's\n");
  EXPECT_EQ(testsupport::slurp(path(".out.txt.More01/notes")), "the user's\n");
  EXPECT_EQ(testsupport::slurp(path(".out.txt.HardOw/owner")), "nv_od process 42\n");
  EXPECT_EQ(testsupport::slurp(path(".out.txt.HardPa/partial")), "linked\n");
}

// A mode as ls -l's octal form shows it ("0644").
std::string octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode));
  return text;
}

// An output whose name is near the 255-byte limit: its private folders'
// names carry only its first 247 bytes, so that they fit. It is made and
// replaced, and the next run sweeps the folders of ended runs for it: one a
// killed run left, and one planted with exactly that name.
TEST_P(Outfile, OutputWithALongNameIsMadeReplacedAndSwept) {
  for (const std::size_t length : {247u, 248u, 255u}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const std::string base = std::string(length - 4, 'n') + ".txt";
    const std::string out = path(base);
    const std::string stem = "." + base.substr(0, 247) + ".";
    for (const char* text : {"made\n", "replaced\n"}) {
      OutFile f;
      ASSERT_EQ(out_open(out, {}, f), OutStatus::ok) << f.message;
      std::fputs(text, f.stream);
      ASSERT_EQ(out_commit(f), OutStatus::ok) << f.message;
      EXPECT_EQ(testsupport::slurp(out), text);
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{base});
    }

    const ChildResult killed = run_in_child([&] {
      OutFile f;
      if (out_reserve(out, {}, f) != OutStatus::ok) _exit(10);
      std::raise(SIGKILL);
    });
    ASSERT_EQ(killed.signal, SIGKILL) << killed.status;
    std::vector<std::string> left = entries(dir.path());
    std::erase(left, base);
    ASSERT_EQ(left.size(), 1u);
    const std::string dead = left[0];
    EXPECT_EQ(dead.rfind(stem, 0), 0u) << dead;
    EXPECT_EQ(dead.size(), stem.size() + 6) << dead;
    std::string dead_marker = testsupport::slurp(path(dead) + "/owner");
    dead_marker.pop_back();
    const std::string planted = stem + "Ended1";
    ASSERT_EQ(::mkdir(path(planted).c_str(), 0700), 0);
    dir.write(planted + "/owner", "nv_od process 4194305\n");
    dir.write(planted + "/partial", "partial\n");

    const ChildResult r = run_in_child([&] {
      OutFile f;
      if (out_open(out, {}, f) != OutStatus::ok) _exit(10);
      std::fputs("swept\n", f.stream);
      if (out_commit(f) != OutStatus::ok) _exit(11);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string removed = "removed the temporary folder '", left_by = ", left by an earlier run that stopped\n";
    std::string want = removed + path(planted) + "' of nv_od process 4194305" + left_by;
    const std::string also = removed + path(dead) + "' of " + dead_marker + left_by;
    want = planted < dead ? want + also : also + want;
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(testsupport::slurp(out), "swept\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{base});
    std::filesystem::remove(out);
  }
}

// Under a umask that takes some of the owner's permissions too (even the
// owner's read and search bits, which an ordinary user needs to open the
// folder just made), a private folder is still the run's own, and its mode
// is set through its descriptor: an existing output is replaced with
// nothing left beside it, by root and by an ordinary user, and a folder a
// killed run left (its marker readable by its owner) is swept by the next
// run.
TEST_P(Outfile, UmaskDoesNotStopPrivateFolders) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string out = path("out.txt");
  for (const mode_t mask : {mode_t(0177), mode_t(0377), mode_t(0077), mode_t(0477), mode_t(0577), mode_t(0777)}) {
    for (const bool ordinary : {false, true}) {
      SCOPED_TRACE("umask " + octal(mask) + (ordinary ? ", ordinary user" : ", as run"));
      dir.write("out.txt", "old\n");
      ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
      // Each run in a child of its own: the umask and the user stay there.
      const auto as_user = [&](const std::function<void()>& fn) {
        return run_in_child([&] {
          if (ordinary && !testsupport::become_ordinary_user()) _exit(99);
          ::umask(mask);
          fn();
        });
      };
      const auto replace = [&](const char* text) {
        OutFile f;
        if (out_open(out, {}, f) != OutStatus::ok || std::fputs(text, f.stream) < 0 ||
            out_commit(f) != OutStatus::ok) {
          std::fprintf(stderr, "%s\n", f.message.c_str());
          _exit(10);
        }
      };
      const ChildResult replaced = as_user([&] { replace("replaced\n"); });
      ASSERT_EQ(replaced.status, 0) << replaced.err;
      EXPECT_EQ(replaced.err, "");
      EXPECT_EQ(testsupport::slurp(out), "replaced\n");
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});

      const ChildResult killed = as_user([&] {
        OutFile f;
        if (out_reserve(out, {}, f) != OutStatus::ok) _exit(10);
        std::raise(SIGKILL);
      });
      ASSERT_EQ(killed.signal, SIGKILL) << killed.status << killed.err;
      const ChildResult swept = as_user([&] { replace("swept\n"); });
      EXPECT_EQ(swept.status, 0) << swept.err;
      EXPECT_EQ(swept.err.rfind("removed the temporary folder '" + dir.path() + "/.out.txt.", 0), 0u) << swept.err;
      EXPECT_EQ(testsupport::slurp(out), "swept\n");
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.txt"});
    }
  }
}

// A new output takes only the permission bits of the regular file of the
// user's own or root's that it replaces, or that the user's own link at its
// name leads to: never set-user-id, set-group-id or sticky. Another user's
// link at its name, or another user's file, gives it nothing: the new file
// gets what a plain creation gives (0666 less the umask), and the file that
// link leads to stays as it was.
TEST_P(Outfile, ReplacedOutputKeepsOnlyPermissionBits) {
  const struct {
    mode_t before, after;
  } modes[] = {{04755, 0755}, {02750, 0750}, {01644, 0644}, {07777, 0777}, {0640, 0640}, {0666, 0666}};
  enum Kind { own_file, own_link, nobodys_link, nobodys_file };
  const char* const kinds[] = {"", " through a link", " through nobody's link", ", nobody's file"};
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const mode_t plain = 0666 & ~mask;
  bool skipped = false;
  for (const auto& m : modes) {
    for (const Kind kind : {own_file, own_link, nobodys_link, nobodys_file}) {
      SCOPED_TRACE("mode " + octal(m.before) + kinds[kind]);
      if ((kind == nobodys_link || kind == nobodys_file) && ::geteuid() != 0) {
        skipped = true;
        continue;
      }
      std::filesystem::remove(path("prog"));
      std::filesystem::remove(path("link"));
      const std::string real = dir.write("prog", "old\n");
      // chown takes set-id bits: the mode comes after it.
      if (kind == nobodys_file) {
        ASSERT_EQ(::chown(real.c_str(), kNobody, kNobody), 0);
      }
      ASSERT_EQ(::chmod(real.c_str(), m.before), 0);
      const bool link = kind == own_link || kind == nobodys_link;
      if (link) {
        ASSERT_EQ(::symlink("prog", path("link").c_str()), 0);
      }
      if (kind == nobodys_link) {
        ASSERT_EQ(::lchown(path("link").c_str(), kNobody, kNobody), 0);
      }
      const std::string out = link ? path("link") : real;
      OutFile f;
      ASSERT_EQ(out_open(out, {}, f), OutStatus::ok) << f.message;
      std::fputs("new\n", f.stream);
      ASSERT_EQ(out_commit(f), OutStatus::ok) << f.message;
      const bool kept = kind == own_file || kind == own_link;
      const std::string written = kind == own_link ? real : out;
      EXPECT_EQ(testsupport::slurp(written), "new\n");
      struct stat sb;
      ASSERT_EQ(::lstat(written.c_str(), &sb), 0);
      EXPECT_TRUE(S_ISREG(sb.st_mode));
      EXPECT_EQ(sb.st_mode & 07777, kept ? m.after : plain);
      EXPECT_EQ(sb.st_uid, ::geteuid());
      if (kind == nobodys_link) {
        EXPECT_EQ(testsupport::slurp(real), "old\n");
        ASSERT_EQ(::stat(real.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 07777, m.before);
      }
    }
  }
  if (skipped) GTEST_SKIP() << "needs root: another user's link and file (chown); the user's own cases ran";
}

// A signal the run ignores (as under nohup) stays ignored.
TEST_P(Outfile, IgnoredSignalStaysIgnored) {
  const std::string out = path("out.txt");
  const ChildResult r = run_in_child([&] {
    std::signal(SIGHUP, SIG_IGN);
    OutFile f;
    if (out_open(out, {}, f) != OutStatus::ok) _exit(10);
    std::raise(SIGHUP);
    std::fputs("new\n", f.stream);
    if (out_commit(f) != OutStatus::ok) _exit(11);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testsupport::slurp(out), "new\n");
}

// Held outputs keep their old files until the release, and a run that ends
// without one leaves the old files and no temporary.
TEST_P(Outfile, HeldOutputsTakeTheirNamesOnlyOnRelease) {
  const std::string a = dir.write("a.txt", "old a\n"), b = dir.write("b.txt", "old b\n");
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "never released");
    const ChildResult r = run_in_child([&] {
      out_hold();
      for (const std::string& name : {a, b}) {
        OutFile f;
        if (out_open(name, {}, f) != OutStatus::ok) _exit(10);
        std::fputs("new\n", f.stream);
        if (out_commit(f) != OutStatus::ok) _exit(11);
      }
      // Complete, and not yet in place.
      if (testsupport::slurp(a) != "old a\n" || outfile_state().held.size() != 2) _exit(12);
      std::string why;
      if (release && out_release(why) != OutStatus::ok) _exit(13);
      std::exit(0);  // the exit handlers run
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testsupport::slurp(a), release ? "new\n" : "old a\n");
    EXPECT_EQ(testsupport::slurp(b), release ? "new\n" : "old b\n");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
  }
}

// A held output that may not replace a file, when one has appeared by the
// release: refused, and no held output after it takes its name either.
TEST_P(Outfile, ReleaseStopsAtTheFirstFailure) {
  const std::string a = path("a.txt"), b = path("b.txt");
  out_hold();
  OutFile fa, fb;
  ASSERT_EQ(out_open(a, {}, fa), OutStatus::ok);
  ASSERT_EQ(out_commit(fa, false), OutStatus::ok);
  ASSERT_EQ(out_open(b, {}, fb), OutStatus::ok);
  ASSERT_EQ(out_commit(fb), OutStatus::ok);
  dir.write("a.txt", "appeared\n");
  std::string why;
  EXPECT_EQ(out_release(why), OutStatus::exists);
  EXPECT_EQ(why, "output '" + a + "' already exists");
  EXPECT_EQ(testsupport::slurp(a), "appeared\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(outfile_state().pending.empty());
}

// Standard output that is one of the inputs (the name noted before or after
// the guard, another name of it, or standard input) or one of the noted
// outputs is refused before anything reaches it: what was buffered is
// dropped. Standard output that is no regular file, or another file, is
// never refused.
TEST_P(Outfile, StandardOutputThatIsAnInputIsRefused) {
  const struct {
    const char* name;
    const char* out;    // file standard output appends to ("" : the pipe of the test)
    const char* noted;  // the name noted ("": none)
    bool before;        // noted before the guard
    bool reads_stdin;   // standard input is the data file
    bool refused;
    bool output = false;  // noted as an output of the run (note_output)
  } cases[] = {
      {"noted before the guard", "data.txt", "data.txt", true, false, true},
      {"noted after the guard", "data.txt", "data.txt", false, false, true},
      {"hard link noted", "data.txt", "link.txt", false, false, true},
      {"standard input", "data.txt", "", false, true, true},
      {"another file", "other.txt", "data.txt", false, true, false},
      {"a pipe", "", "data.txt", true, true, false},
      {"/dev/null", "/dev/null", "/dev/null", true, false, false},
      {"output noted before the guard", "data.txt", "data.txt", true, false, true, true},
      {"hard link noted as output after the guard", "data.txt", "link.txt", false, false, true, true},
      {"output another file", "other.txt", "data.txt", true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = dir.write("data.txt", "data\n");
    dir.write("other.txt", "");
    std::filesystem::remove(path("link.txt"));
    ASSERT_EQ(::link(data.c_str(), path("link.txt").c_str()), 0);
    const std::string out = c.out[0] == '/' ? std::string(c.out) : path(c.out);
    const std::string noted = c.noted[0] == '/' ? std::string(c.noted) : path(c.noted);
    const ChildResult r = run_in_child([&] {
      noted_inputs_reset();
      if (c.out[0] != '\0') {
        const int fd = ::open(out.c_str(), O_WRONLY | O_APPEND);
        ::dup2(fd, 1);
        ::close(fd);
      }
      const int in = ::open(data.c_str(), O_RDONLY);
      ::dup2(in, 0);
      ::close(in);
      std::printf("report\n");  // buffered: must not reach an input
      const auto note = c.output ? note_output : note_input;
      if (c.before && c.noted[0] != '\0') note(noted);
      stdout_guard(
          [](const std::string& message) {
            std::fprintf(stderr, "%s", message.c_str());
            std::printf("abort line\n");  // goes nowhere
            std::exit(7);
          },
          c.reads_stdin);
      if (!c.before && c.noted[0] != '\0') note(noted);
    });
    EXPECT_EQ(testsupport::slurp(data), "data\n");
    if (c.refused) {
      EXPECT_EQ(r.status, 7);
      const std::string which = c.reads_stdin ? "standard input" : noted;
      EXPECT_EQ(r.err, c.output ? "standard output is the output " + which +
                                      " (the same file): the output would replace the report"
                                : "standard output is the input " + which +
                                      " (the same file): an input is never overwritten");
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(c.out[0] == '\0' ? r.out : testsupport::slurp(out), c.out[0] == '/' ? "" : "report\n");
    }
  }
}

// A write to standard output that failed while the buffer filled, the error
// then passed over by a plain flush elsewhere: the check still finds the
// reason, on a full device (which answers a write of no bytes) and in a
// regular file that cannot grow (past the file-size limit here, as on a
// full disk; such a file answers nothing to a write of no bytes), whose
// bytes stay as they were written.
TEST(OutfileStdout, ReasonOfAnEarlierFailedWriteIsFound) {
  TempDir dir;
  const std::string file = dir.path() + "/report";
  const struct {
    const char* name;
    std::string path;
    rlim_t limit;  // file-size limit, bytes (0: none)
    int err;
  } places[] = {{"full device", "/dev/full", 0, ENOSPC}, {"file past the file-size limit", file, 8192, EFBIG}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.name);
    const ChildResult r = run_in_child([&] {
      outfile_reset();
      const int fd = open(p.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      close(fd);
      if (p.limit != 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{p.limit, p.limit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(99);
      }
      for (int i = 0; i < 2000; ++i) std::printf("a line of the report\n");
      std::fflush(stdout);
      std::string why;
      const bool ok = stdout_check(why);
      std::fprintf(stderr, "%d %s", ok, why.c_str());
    });
    EXPECT_EQ(r.err, "0 write error on standard output: " + std::string(std::strerror(p.err)));
    if (p.limit != 0) {
      const std::string got = testsupport::slurp(file);
      EXPECT_EQ(got.size(), p.limit);
      EXPECT_EQ(got.find_first_not_of("a line of the report\n"), std::string::npos) << "nothing else added";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, Outfile, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& p) {
  return std::string(p.param ? "Unnamed" : "PrivateFolder");
});

}  // namespace
