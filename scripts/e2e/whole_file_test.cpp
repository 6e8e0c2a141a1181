// The converters' whole-file writer, tools/whole_file.py, run by small Python probes: its
// three roads and the runs a signal ends, long output names, a tight umask, modes taken
// from the file replaced, markers with a second name, a marked folder that cannot be
// removed, and another user who takes a marked folder's name at any step of its life. And
// write_whole.py's read-back of a step's own file, judged as the path check judges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acl.hpp"
#include "child_process.hpp"
#include "folder_swap.hpp"
#include "temp_files.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::slurp;

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The mode bits (permissions, set-user-id, set-group-id, sticky) of p, not followed.
mode_t mode_of(const fs::path& p) {
  struct stat sb {};
  return ::lstat(p.c_str(), &sb) == 0 ? sb.st_mode & 07777 : mode_t(-1);
}

// What a folder is and holds, to see that a run left it alone: its inode, and each
// entry's name, inode, link count and text (a link's target).
std::string folder_state(const fs::path& p) {
  struct stat sb {};
  if (::lstat(p.c_str(), &sb) != 0) return "missing";
  if (!S_ISDIR(sb.st_mode)) return "not a folder";
  std::ostringstream s;
  s << "folder inode " << sb.st_ino << " mode " << std::oct << (sb.st_mode & 07777) << std::dec << "\n";
  for (const std::string& name : testsupport::entries(p.string())) {
    const fs::path e = p / name;
    ::lstat(e.c_str(), &sb);
    s << name << " inode " << sb.st_ino << " links " << sb.st_nlink << ": "
      << (S_ISLNK(sb.st_mode) ? "link to " + fs::read_symlink(e).string() : slurp(e)) << "\n";
  }
  return s.str();
}

// Writes "new text\n" to PATH with whole_file under umask UMASK (octal), on the road ROAD
// ("unnamed": an unnamed temporary where it can; "marked": through a marked folder). Each
// further argument plays a fault:
//   kill-replace           SIGKILL where the new file would be moved onto the output
//   fail-replace=N         that move fails with error number N
//   fail-rmdir=N           removing a folder fails with error number N
//   fail-fchmod=N          setting a folder's mode fails with error number N
//   fail-flock=N           locking a marked folder for the run fails with error number N
//   fail-owner=N           making "owner" fails with error number N
//   swap=NAME,KIND,V,AWAY  once "owner" of the folder NAME is removed, NAME is moved into
//                          AWAY and a link to V ("link") or V itself ("move") takes it
// A failure is reported as the converters report it, with status 1.
constexpr const char* kWriterProbe = R"PY(
import errno, fcntl, os, signal, stat, sys
tools, path, road, mask = sys.argv[1:5]
faults = dict(f.split("=", 1) if "=" in f else (f, "") for f in sys.argv[5:])
sys.path.insert(0, tools)
import whole_file
folder = os.path.dirname(path)
real = {n: getattr(os, n) for n in ("replace", "rmdir", "fchmod", "open", "unlink")}
real_flock = fcntl.flock

def failing(name, fault, guard=lambda *a, **k: True):
    number = int(faults[fault])
    def fail(*a, **k):
        if guard(*a, **k):
            raise OSError(number, os.strerror(number))
        return real[name](*a, **k)
    return fail

if "kill-replace" in faults:
    os.replace = lambda *a, **k: os.kill(os.getpid(), signal.SIGKILL)
if "fail-replace" in faults:
    os.replace = failing("replace", "fail-replace")
if "fail-rmdir" in faults:
    os.rmdir = failing("rmdir", "fail-rmdir")
if "fail-fchmod" in faults:
    os.fchmod = failing("fchmod", "fail-fchmod", lambda fd, mode: stat.S_ISDIR(os.fstat(fd).st_mode))
if "fail-owner" in faults:
    os.open = failing("open", "fail-owner", lambda p, flags, *a, **k: p == "owner" and flags & os.O_CREAT)
if "fail-flock" in faults:
    def flock(fd, op):
        if op == fcntl.LOCK_EX:
            number = int(faults["fail-flock"])
            raise OSError(number, os.strerror(number))
        return real_flock(fd, op)
    fcntl.flock = flock
if "swap" in faults:
    name, kind, v, away = faults["swap"].split(",", 3)
    swapped = []
    def unlink(p, *a, **k):
        real["unlink"](p, *a, **k)
        if p == "owner" and not swapped:
            swapped.append(name)
            os.rename(os.path.join(folder, name), os.path.join(away, name))
            if kind == "link":
                os.symlink(v, os.path.join(folder, name))
            else:
                os.rename(v, os.path.join(folder, name))
    os.unlink = unlink
os.umask(int(mask, 8))
try:
    whole_file.write_whole(path, [b"new ", b"text\n"], "probe.py", tmpfile=road == "unnamed")
except OSError as e:
    sys.stderr.write("probe: could not write %s: %s\n" % (path, e.strerror))
    sys.exit(1)
)PY";

// Runs the probe; as: the folder holding whole_file.py and, when set, the ordinary user
// (nobody) to run it as, from the folder where the output lies.
struct RunAs {
  std::string tools = std::string(NV_SOURCE_DIR) + "/tools";
  bool ordinary_user = false;
};

// As the user running the test, or as nobody, who then reads the writer from a copy in
// lib (the project's folder may be closed to other users).
RunAs run_as(bool ordinary_user, testsupport::TempDir& lib) {
  RunAs as;
  if (ordinary_user) {
    as.tools = lib.path();
    as.ordinary_user = true;
    lib.copy(std::string(NV_SOURCE_DIR) + "/tools/whole_file.py", "whole_file.py");
  }
  return as;
}

testsupport::ChildResult write_whole(const fs::path& out, const char* road, const char* umask,
                                     const std::vector<std::string>& faults = {}, const RunAs& as = {}) {
  std::vector<std::string> args = {"-B", "-c", kWriterProbe, as.tools, out.string(), road, umask};
  args.insert(args.end(), faults.begin(), faults.end());
  return testsupport::run_program("/usr/bin/python3", args, as.ordinary_user ? out.parent_path().string() : "", {},
                                  "", as.ordinary_user);
}

bool is_suffix_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The entries of dir other than keep.
std::vector<std::string> others(const fs::path& dir, const std::string& keep) {
  std::vector<std::string> left = testsupport::entries(dir.string());
  left.erase(std::remove(left.begin(), left.end(), keep), left.end());
  return left;
}

// Output names near the limit of 255 bytes: a marked folder's name holds the whole name
// up to 247 bytes, else its first 247 bytes (here splitting a two-byte letter at 255
// bytes), so that it fits. A new output and one replaced are written on both roads, and a
// run killed before its file is in place leaves a folder of that name, which the next
// run removes, saying so.
TEST(WholeFileLongNames, WrittenReplacedAndSweptNearTheNameLimit) {
  std::string split_letter;
  for (int i = 0; i < 127; ++i) split_letter += "\xc3\xa9";
  split_letter += "a";
  const struct {
    const char* what;
    std::string base;
  } names[] = {{"247 bytes", std::string(247, 'n')},
               {"248 bytes", std::string(248, 'n')},
               {"255 bytes", std::string(251, 'n') + ".dat"},
               {"255 bytes, a letter split at 247", split_letter}};
  for (const auto& n : names) {
    ASSERT_LE(n.base.size(), 255u);
    const std::string prefix = n.base.substr(0, std::min<std::size_t>(n.base.size(), 247));
    for (const char* road : {"unnamed", "marked"}) {
      for (const bool earlier : {false, true}) {
        SCOPED_TRACE(std::string(n.what) + ", " + road + (earlier ? ", replacing a file" : ", a new file"));
        testsupport::TempDir dir;
        const fs::path out = fs::path(dir.path()) / n.base;
        if (earlier) write_file(out, "earlier\n");
        auto r = write_whole(out, road, "022");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(out), "new text\n");
        EXPECT_EQ(testsupport::entries(dir.path()), std::vector<std::string>{n.base});

        // An unnamed temporary without an earlier file is linked in place: no folder.
        if (std::string(road) == "unnamed" && !earlier) continue;
        write_file(out, "earlier\n");
        r = write_whole(out, road, "022", {"kill-replace"});
        EXPECT_EQ(r.signal, SIGKILL) << r.err;
        EXPECT_EQ(slurp(out), "earlier\n");
        const std::vector<std::string> left = others(dir.path(), n.base);
        ASSERT_EQ(left.size(), 1u);
        const std::string& name = left[0];
        EXPECT_EQ(name.size(), prefix.size() + 8) << name;
        EXPECT_EQ(name.substr(0, prefix.size() + 2), "." + prefix + ".") << name;
        EXPECT_TRUE(std::all_of(name.end() - 6, name.end(), is_suffix_char)) << name;
        std::smatch m;
        const std::string owner = slurp(fs::path(dir.path()) / name / "owner");
        ASSERT_TRUE(std::regex_match(owner, m, std::regex("probe\\.py process ([1-9][0-9]*)\n"))) << owner;

        r = write_whole(out, road, "022");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, n.base + ": removed the temporary folder '" + dir.path() + "/" + name +
                             "' of probe.py process " + m[1].str() + ", left by an earlier run that stopped\n");
        EXPECT_EQ(slurp(out), "new text\n");
        EXPECT_EQ(testsupport::entries(dir.path()), std::vector<std::string>{n.base});
      }
    }
  }
}

// mkdir applies the umask: under a tight one the marked folder would be made with fewer
// bits than 0700 (0600, 0400, and for 0477, 0577 or 0777 none that let an ordinary user
// open it), and is still the run's own: the output is written and nothing is left. Its mode is set to 0700 (keeping a set-group-id bit inherited from a shared
// group folder) before it is used, as an ordinary user's run (whom permissions bind) and
// a run killed before its file is in place show.
TEST(WholeFileUmask, TightUmaskWritesAndLeavesNothing) {
  const struct {
    const char* umask;
    bool shared_group;   // the output's folder has the set-group-id bit
    bool ordinary_user;  // run as nobody (root only)
    mode_t new_mode;     // of a new output
  } cases[] = {{"0177", false, false, 0600},
               {"0377", false, false, 0400},
               {"0177", true, false, 0600},
               {"0377", false, true, 0400},
               {"0477", false, true, 0200},
               {"0577", false, true, 0200},
               {"0777", false, true, 0}};
  for (const auto& c : cases) {
    if (c.ordinary_user && ::geteuid() != 0) continue;  // already one: the other cases are its runs
    for (const char* road : {"unnamed", "marked"}) {
      for (const bool earlier : {false, true}) {
        SCOPED_TRACE(std::string("umask ") + c.umask + (c.shared_group ? " in a shared group folder, " : ", ") +
                     (c.ordinary_user ? "as nobody, " : "") + road +
                     (earlier ? ", replacing a file" : ", a new file"));
        testsupport::TempDir top(0755), lib(0755);
        const RunAs as = run_as(c.ordinary_user, lib);
        const fs::path dir = fs::path(top.path()) / "out", out = dir / "out.dat";
        fs::create_directory(dir);
        ASSERT_EQ(::chmod(dir.c_str(), (c.shared_group ? 02000 : 0) | (c.ordinary_user ? 0777 : 0755)), 0);
        if (earlier) {
          write_file(out, "earlier\n");
          ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
        }
        auto r = write_whole(out, road, c.umask, {}, as);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(slurp(out), "new text\n");
        EXPECT_EQ(mode_of(out), earlier ? mode_t(0640) : c.new_mode);
        EXPECT_EQ(testsupport::entries(dir.string()), std::vector<std::string>{"out.dat"});

        if (std::string(road) == "unnamed" && !earlier) continue;
        r = write_whole(out, road, c.umask, {"kill-replace"}, as);
        EXPECT_EQ(r.signal, SIGKILL) << r.err;
        const std::vector<std::string> left = others(dir, "out.dat");
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(mode_of(dir / left[0]), c.shared_group ? mode_t(02700) : mode_t(0700));
        r = write_whole(out, road, c.umask, {}, as);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("removed the temporary folder"), std::string::npos) << r.out;
        EXPECT_EQ(testsupport::entries(dir.string()), std::vector<std::string>{"out.dat"});
      }
    }
  }
}

// A step that fails once the marked folder is shown to be the run's own (setting its
// mode, locking it, marking it) stops the run naming the error, with the earlier output
// whole, and removes the folder: also where the umask left it closed to an ordinary user.
TEST(WholeFileUmask, FailureAfterTheFolderIsShownOwnRemovesIt) {
  const std::string eio = "=" + std::to_string(EIO);
  const struct {
    std::string fault;
    const char* umask;
    bool ordinary_user;  // run as nobody (root only)
  } cases[] = {{"fail-fchmod" + eio, "022", false},
               {"fail-flock" + eio, "022", false},
               {"fail-owner" + eio, "022", false},
               {"fail-fchmod" + eio, "0377", true},
               {"fail-owner" + eio, "0777", true}};
  for (const auto& c : cases) {
    if (c.ordinary_user && ::geteuid() != 0) continue;
    for (const char* road : {"unnamed", "marked"}) {
      SCOPED_TRACE(c.fault + ", umask " + c.umask + (c.ordinary_user ? ", as nobody, " : ", ") + road);
      testsupport::TempDir top(0755), lib(0755);
      const RunAs as = run_as(c.ordinary_user, lib);
      const fs::path dir = fs::path(top.path()) / "out", out = dir / "out.dat";
      fs::create_directory(dir);
      ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
      write_file(out, "earlier\n");
      const auto r = write_whole(out, road, c.umask, {c.fault}, as);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, "probe: could not write " + out.string() + ": " + std::strerror(EIO) + "\n");
      EXPECT_EQ(slurp(out), "earlier\n");
      EXPECT_EQ(testsupport::entries(dir.string()), std::vector<std::string>{"out.dat"});
    }
  }
}

// A replaced regular file of the user's own or root's gives the new output its permission
// bits only: never set-user-id, set-group-id or sticky. A link under the output's name (another
// user's, in a shared data folder, to a file of theirs any user may write) is replaced itself
// and gives nothing, nor does another user's file: the new output gets what a plain creation
// gives under the umask, as where nothing was there. The file a link leads to stays as it was.
TEST(WholeFileModes, OnlyPermissionBitsOfTheUsersOwnFileAreKept) {
  enum Kind { own_file, link, nobodys_file };
  const struct {
    const char* what;
    mode_t mode;       // of the earlier file
    Kind kind;         // link: the output's name is a link to it, in another folder
    const char* umask;
    mode_t after;      // of the new output
  } cases[] = {{"set-user-id", 04755, own_file, "022", 0755},
               {"set-group-id", 02750, own_file, "022", 0750},
               {"sticky", 01644, own_file, "022", 0644},
               {"all three", 07711, own_file, "022", 0711},
               {"mode 0640 under umask 077", 0640, own_file, "077", 0640},
               {"mode 0666 under umask 077", 0666, own_file, "077", 0666},
               {"a link to a set-user-id program", 04755, link, "022", 0644},
               {"a link to a file any user may write", 0666, link, "022", 0644},
               {"a link to a file any user may write, umask 077", 0666, link, "077", 0600},
               {"a link to a set-user-id file any user may write", 04777, link, "077", 0600},
               {"another user's file any user may write", 0666, nobodys_file, "022", 0644},
               {"another user's file of mode 0640", 0640, nobodys_file, "077", 0600}};
  bool skipped = false;
  for (const auto& c : cases) {
    if (c.kind == nobodys_file && ::geteuid() != 0) {
      skipped = true;
      continue;
    }
    for (const char* road : {"unnamed", "marked"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + road);
      testsupport::TempDir top;
      const fs::path dir = fs::path(top.path()) / "out", out = dir / "de405.bin";
      const fs::path theirs = fs::path(top.path()) / "theirs", program = theirs / "prog";
      fs::create_directory(dir);
      fs::create_directory(theirs);
      const fs::path earlier = c.kind == link ? program : out;
      write_file(earlier, "#!/bin/sh\n");
      if (c.kind == link) fs::create_symlink(program, out);
      // The other user's, where the test may give them away (chown takes set-id bits: the
      // mode comes after it); the user's own otherwise, which the link is not followed for
      // either.
      if (c.kind != own_file && ::geteuid() == 0) {
        ASSERT_EQ(::lchown(earlier.c_str(), 65534, 65534), 0);
        if (c.kind == link) {
          ASSERT_EQ(::lchown(out.c_str(), 65534, 65534), 0);
        }
      }
      ASSERT_EQ(::chmod(earlier.c_str(), c.mode), 0);
      const auto r = write_whole(out, road, c.umask);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(slurp(out), "new text\n");
      EXPECT_EQ(mode_of(out), c.after);
      EXPECT_EQ(testsupport::entries(dir.string()), std::vector<std::string>{"de405.bin"});
      if (c.kind == link) {
        EXPECT_EQ(slurp(program), "#!/bin/sh\n");
        EXPECT_EQ(mode_of(program), c.mode);
      }
    }
  }
  if (skipped) GTEST_SKIP() << "needs root: another user's file (chown); the other cases ran";
}

// A folder of a killed run's shape whose "owner" or "partial" has a second name (a hard
// link to a file elsewhere, another user's where the test may give it one) is not the
// run's own, nor is one whose "owner" is another user's: the sweep leaves it whole and
// says nothing. With one name each, both the user's, it goes.
TEST(WholeFileSweep, MarkerWithASecondNameIsLeftAlone) {
  for (const char* linked : {"owner", "partial", "owner of another user", ""}) {
    SCOPED_TRACE(*linked ? linked : "one name each");
    testsupport::TempDir top;
    const fs::path dir = fs::path(top.path()) / "out", out = dir / "out.dat", ended = dir / ".out.dat.Ended1";
    fs::create_directories(ended);
    ASSERT_EQ(::chmod(ended.c_str(), 0700), 0);
    write_file(ended / "owner", "probe.py process 4194305\n");
    write_file(ended / "partial", "ended\n");
    if (std::string(linked) == "owner of another user") {
      if (::geteuid() != 0) continue;  // only root can give a file away
      ASSERT_EQ(::chown((ended / "owner").c_str(), 65534, 65534), 0);
    } else if (*linked) {
      const fs::path other = fs::path(top.path()) / "theirs";
      ASSERT_EQ(::link((ended / linked).c_str(), other.c_str()), 0);
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
      }
    }
    write_file(out, "earlier\n");
    const std::string before = folder_state(ended);
    const auto r = write_whole(out, "unnamed", "022");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(out), "new text\n");
    if (*linked) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(folder_state(ended), before);
    } else {
      EXPECT_EQ(r.out, "out.dat: removed the temporary folder '" + ended.string() +
                           "' of probe.py process 4194305, left by an earlier run that stopped\n");
      EXPECT_EQ(testsupport::entries(dir.string()), std::vector<std::string>{"out.dat"});
    }
  }
}

// Once the sweep has emptied an ended run's folder, another user moves it and puts a link
// to V, or V itself, in its place: the sweep leaves the name and V alone and says that it
// could not remove the folder.
TEST(WholeFileSweep, FolderReplacedAfterItWasEmptiedIsSaid) {
  for (const char* kind : {"link", "move"}) {
    SCOPED_TRACE(kind);
    testsupport::TempDir top;
    const fs::path dir = fs::path(top.path()) / "out", out = dir / "out.dat", ended = dir / ".out.dat.Ended1";
    const fs::path v = fs::path(top.path()) / "V", away = fs::path(top.path()) / "away";
    fs::create_directories(ended);
    fs::create_directories(v);
    fs::create_directories(away);
    ASSERT_EQ(::chmod(ended.c_str(), 0700), 0);
    write_file(ended / "owner", "probe.py process 4194305\n");
    write_file(ended / "partial", "ended\n");
    write_file(v / "kept", "V's file\n");
    const std::string v_before = folder_state(v);
    const auto r = write_whole(
        out, "unnamed", "022",
        {"swap=.out.dat.Ended1," + std::string(kind) + "," + v.string() + "," + away.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "out.dat: could not remove the temporary folder '" + ended.string() +
                         "' of probe.py process 4194305, left by an earlier run that stopped: it was replaced or "
                         "moved meanwhile\n");
    EXPECT_EQ(slurp(out), "new text\n");
    EXPECT_EQ(folder_state(std::string(kind) == "link" ? v : ended), v_before);
    if (std::string(kind) == "link") {
      EXPECT_EQ(fs::read_symlink(ended), v);
    }
    EXPECT_EQ(testsupport::entries((away / ".out.dat.Ended1").string()), std::vector<std::string>{});
  }
}

// The run's own marked folder, emptied, cannot be removed for a reason other than another
// user's move (busy, an input/output error): it is left and said on standard output, not
// as a folder replaced or moved. The run ends as it would have: well once the output is
// in place, with its own error when the move onto the output failed.
TEST(WholeFileRemoval, FolderThatCannotBeRemovedIsSaid) {
  for (const int error : {EBUSY, EIO}) {
    for (const bool replace_fails : {false, true}) {
      for (const char* road : {"unnamed", "marked"}) {
        SCOPED_TRACE(std::string(std::strerror(error)) + (replace_fails ? ", the move fails, " : ", ") + road);
        testsupport::TempDir dir;
        const fs::path out = fs::path(dir.path()) / "out.dat";
        write_file(out, "earlier\n");
        std::vector<std::string> faults = {"fail-rmdir=" + std::to_string(error)};
        if (replace_fails) faults.push_back("fail-replace=" + std::to_string(ENOSPC));
        const auto r = write_whole(out, road, "022", faults);
        const std::vector<std::string> left = others(dir.path(), "out.dat");
        ASSERT_EQ(left.size(), 1u);
        const fs::path folder = fs::path(dir.path()) / left[0];
        EXPECT_EQ(r.out, "out.dat: could not remove the temporary folder '" + folder.string() + "': " +
                             std::strerror(error) + "\n");
        EXPECT_EQ(testsupport::entries(folder.string()), std::vector<std::string>{});
        if (replace_fails) {
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.err, "probe: could not write " + out.string() + ": " + std::strerror(ENOSPC) + "\n");
          EXPECT_EQ(slurp(out), "earlier\n");
        } else {
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(slurp(out), "new text\n");
        }
      }
    }
  }
}

// The converters' writer, tools/whole_file.py, on its three roads: an unnamed temporary
// (O_TMPFILE), a marked private folder (asked for), and the same where the file system
// refuses O_TMPFILE. A complete run puts the file in place (a replaced file keeps its
// permissions); SIGINT, SIGTERM or SIGHUP during the write leaves nothing and the earlier
// file as it was; SIGKILL leaves nothing but a marked folder ("owner" naming the program
// and process, "partial"), which the next run removes, saying so.
TEST(WholeFile, StopsLeaveNothingUnproven) {
  static const char* const kProbe = R"PY(
import os, signal, sys
tools, path, road, ending = sys.argv[1:5]
sys.path.insert(0, tools)
import whole_file
if road == "refused":
    real_open = os.open
    def refusing(name, flags, *more, **named):
        if flags & os.O_TMPFILE == os.O_TMPFILE:
            raise OSError(95, os.strerror(95))
        return real_open(name, flags, *more, **named)
    os.open = refusing
if ending == "KILL in place":
    os.replace = lambda *a, **k: os.kill(os.getpid(), signal.SIGKILL)
def chunks():
    yield b"new "
    if ending in ("INT", "TERM", "HUP", "KILL"):
        os.kill(os.getpid(), getattr(signal, "SIG" + ending))
    yield b"text\n"
os.umask(0o022)
whole_file.write_whole(path, chunks(), "probe.py", tmpfile=road != "marked")
)PY";
  const std::string tools = std::string(NV_SOURCE_DIR) + "/tools";
  const struct {
    const char* ending;
    int signal;  // that ends the run, 0 none
  } endings[] = {{"none", 0}, {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"KILL", SIGKILL},
                 {"KILL in place", SIGKILL}};
  for (const char* road : {"unnamed", "marked", "refused"}) {
    for (const bool earlier : {false, true}) {
      for (const auto& e : endings) {
        SCOPED_TRACE(std::string(road) + (earlier ? ", replacing a file, " : ", a new file, ") + e.ending);
        testsupport::TempDir dir;
        const fs::path out = dir.path() + "/out.dat";
        if (earlier) {
          write_file(out, "earlier\n");
          fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        const std::string road_arg = road;
        auto r =
            testsupport::run_program("/usr/bin/python3", {"-B", "-c", kProbe, tools, out.string(), road, e.ending});
        // An unnamed temporary without an earlier file takes its name by a link: no os.replace.
        const bool linked = road_arg == "unnamed" && !earlier;
        const int ended = std::string(e.ending) == "KILL in place" && linked ? 0 : e.signal;
        EXPECT_EQ(r.signal, ended) << r.err;
        if (ended == 0) {
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(slurp(out), "new text\n");
          EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
                    earlier ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                            : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
          EXPECT_EQ(testsupport::entries(dir.path()), std::vector<std::string>{"out.dat"});
          continue;
        }
        if (earlier) {
          EXPECT_EQ(slurp(out), "earlier\n");
        } else {
          EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
        }
        const bool folder_left = (ended == SIGKILL && road_arg != "unnamed") || std::string(e.ending) == "KILL in place";
        std::vector<std::string> left = testsupport::entries(dir.path());
        left.erase(std::remove(left.begin(), left.end(), "out.dat"), left.end());
        if (!folder_left) {
          EXPECT_EQ(left, std::vector<std::string>{}) << "left behind";
          continue;
        }
        ASSERT_EQ(left.size(), 1u);
        const fs::path folder = dir.path() + "/" + left[0];
        EXPECT_TRUE(std::regex_match(left[0], std::regex(R"(\.out\.dat\.[A-Za-z0-9]{6})"))) << left[0];
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(testsupport::entries(folder.string()), (std::vector<std::string>{"owner", "partial"}));
        const std::string owner = slurp(folder / "owner");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(owner, m, std::regex("probe\\.py process ([1-9][0-9]*)\n"))) << owner;
        EXPECT_EQ(slurp(folder / "partial"), std::string(e.ending) == "KILL" ? "new " : "new text\n");

        r = testsupport::run_program("/usr/bin/python3", {"-B", "-c", kProbe, tools, out.string(), road, "none"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "out.dat: removed the temporary folder '" + folder.string() + "' of probe.py process " +
                             m[1].str() + ", left by an earlier run that stopped\n");
        EXPECT_EQ(testsupport::entries(dir.path()), std::vector<std::string>{"out.dat"});
        EXPECT_EQ(slurp(out), "new text\n");
      }
    }
  }
}


// What a folder is and holds, to see that a run left it alone: its inode and owner, and
// each entry's name, inode and text (a link's target).
std::string folder_and_owner_state(const fs::path& p) {
  struct stat sb {};
  if (::lstat(p.c_str(), &sb) != 0) return "missing";
  if (!S_ISDIR(sb.st_mode)) return "not a folder";
  std::ostringstream s;
  s << "folder inode " << sb.st_ino << " uid " << sb.st_uid << "\n";
  for (const std::string& name : testsupport::entries(p.string())) {
    const fs::path e = p / name;
    ::lstat(e.c_str(), &sb);
    s << name << " inode " << sb.st_ino << ": "
      << (S_ISLNK(sb.st_mode) ? "link to " + fs::read_symlink(e).string() : slurp(e)) << "\n";
  }
  return s.str();
}

// Plays another user who may write the output's folder against whole_file.py: right
// after one chosen step of a marked folder's life (the folder made, opened, locked,
// marked with "owner", holding "partial", the file moved onto the output, "owner"
// removed), or of the sweep of an ended run's marked folder (looked at, opened, locked,
// emptied), the folder is renamed away and a stand-in takes its name: a link to the folder
// V ("link"), or V itself ("move"). Writes "new text\n" to the output; a failure is
// reported as the converters report it, with status 1.
constexpr const char* kSwapProbe = R"PY(
import errno, fcntl, os, re, sys
tools, path, road, step, kind, v, away = sys.argv[1:8]
sys.path.insert(0, tools)
import whole_file
folder, base = os.path.split(path)
ended = "." + base + ".Ended1"
shape = re.compile(r"\.%s\.[A-Za-z0-9]{6}" % re.escape(base))
real = {n: getattr(os, n) for n in ("mkdir", "open", "close", "stat", "lstat", "link", "replace", "unlink")}
real_flock = fcntl.flock
fds = {}      # descriptor -> name of the marked folder it is open on
made = []     # the marked folders this run made
swapped = []

def swap(name, event):
    if swapped or event != step:
        return
    swapped.append(name)
    at = os.path.join(folder, name)
    os.rename(at, os.path.join(away, name))
    if kind == "link":
        os.symlink(v, at)
    else:
        os.rename(v, at)
    sys.stderr.write("probe: swapped %s\n" % name)

def happened(name, event):
    swap(name, ("sweep " if name == ended else "") + event)

def shaped(p):
    if not isinstance(p, (str, bytes)):
        return None
    name = os.path.basename(os.fsdecode(p))
    return name if shape.fullmatch(name) else None

def mkdir(p, *a, **k):
    real["mkdir"](p, *a, **k)
    if shaped(p):
        made.append(shaped(p))
        happened(shaped(p), "made")

def open_(p, flags, *a, **k):
    if road == "refused" and flags & os.O_TMPFILE == os.O_TMPFILE:
        raise OSError(errno.EOPNOTSUPP, os.strerror(errno.EOPNOTSUPP))
    fd = real["open"](p, flags, *a, **k)
    if shaped(p):
        fds[fd] = shaped(p)
        happened(shaped(p), "opened")
    elif flags & os.O_CREAT and k.get("dir_fd") in fds:
        happened(fds[k["dir_fd"]], {"owner": "marked", "partial": "filled"}[os.fsdecode(p)])
    return fd

def close(fd):
    fds.pop(fd, None)
    real["close"](fd)

def looking(fn):
    def look(p, *a, **k):
        got = real[fn](p, *a, **k)
        if shaped(p):
            happened(shaped(p), "looked")
        return got
    return look

def link(src, dst, *a, **k):
    real["link"](src, dst, *a, **k)
    if os.path.basename(dst) == "partial" and k.get("dst_dir_fd") in fds:
        happened(fds[k["dst_dir_fd"]], "filled")

def replace(*a, **k):
    real["replace"](*a, **k)
    if made:
        happened(made[-1], "replaced")

def unlink(p, *a, **k):
    real["unlink"](p, *a, **k)
    if p == "owner" and k.get("dir_fd") in fds:
        happened(fds[k["dir_fd"]], "emptied")

def flock(fd, op):
    real_flock(fd, op)
    if fd in fds:
        happened(fds[fd], "locked")

os.mkdir, os.open, os.close, os.link, os.replace, os.unlink = mkdir, open_, close, link, replace, unlink
os.stat, os.lstat = looking("stat"), looking("lstat")
fcntl.flock = flock
os.umask(0o022)
try:
    whole_file.write_whole(path, [b"new text\n"], "probe.py", tmpfile=road != "marked")
except OSError as e:
    sys.stderr.write("probe: could not write %s: %s\n" % (path, e.strerror))
    sys.exit(1)
)PY";

// Runs the swap probe at every step of a marked folder's life and of the sweep, on the
// three roads, for a new output and one replaced; kind: "link" (a link to V takes the
// folder's name) or "move" (V takes it; foreign: V is of another owner, empty or not).
void expect_swaps_touch_nothing_else(const char* kind, std::optional<uid_t> foreign, bool v_empty) {
  const std::string tools = std::string(NV_SOURCE_DIR) + "/tools";
  const struct {
    const char* step;
    bool sweep;     // a step of the sweep of an ended run's folder
    bool in_place;  // the new file is in place when the run stops
  } steps[] = {
      {"made", false, false},         {"opened", false, false},       {"locked", false, false},
      {"marked", false, false},       {"filled", false, false},       {"replaced", false, true},
      {"emptied", false, true},       {"sweep looked", true, true},   {"sweep opened", true, true},
      {"sweep locked", true, true},   {"sweep emptied", true, true},
  };
  for (const char* road : {"unnamed", "marked", "refused"}) {
    for (const bool earlier : {false, true}) {
      for (const auto& s : steps) {
        SCOPED_TRACE(std::string(road) + (earlier ? ", replacing a file, " : ", a new file, ") + "after " + s.step);
        testsupport::TempDir top;
        const fs::path dir = top.path() + "/out", v = top.path() + "/V", away = top.path() + "/away";
        fs::create_directories(dir);
        fs::create_directories(away);
        fs::create_directories(v);
        if (!v_empty) {
          write_file(v / "owner", "probe.py process 4194305\n");
          write_file(v / "partial", "V's partial\n");
        }
        if (foreign) {
          ASSERT_EQ(::chmod(v.c_str(), 0777), 0);
          for (const auto& e : fs::directory_iterator(v)) ASSERT_EQ(::chown(e.path().c_str(), *foreign, *foreign), 0);
          ASSERT_EQ(::chown(v.c_str(), *foreign, *foreign), 0);
        }
        const fs::path out = dir / "out.dat";
        if (earlier) write_file(out, "earlier\n");
        if (s.sweep) {
          // The marked folder of a run that has ended, as a kill leaves it.
          fs::create_directory(dir / ".out.dat.Ended1");
          fs::permissions(dir / ".out.dat.Ended1", fs::perms::owner_all);
          write_file(dir / ".out.dat.Ended1" / "owner", "probe.py process 4194305\n");
          write_file(dir / ".out.dat.Ended1" / "partial", "ended\n");
        }
        const std::string v_before = folder_and_owner_state(v);

        const auto r = testsupport::run_program(
            "/usr/bin/python3",
            {"-B", "-c", kSwapProbe, tools, out.string(), road, s.step, kind, v.string(), away.string()});
        std::smatch m;
        const bool swapped = std::regex_search(r.err, m, std::regex("probe: swapped (\\S+)\n"));
        // An unnamed temporary with no earlier file takes its name by a link: no folder.
        const bool folder_made = std::string(road) != "unnamed" || earlier;
        ASSERT_EQ(swapped, s.sweep || folder_made) << r.err;
        const std::string name = swapped ? m[1].str() : "";

        // V is left whole: where the probe left it (behind the link, or in the name).
        const fs::path v_now = swapped && std::string(kind) == "move" ? dir / name : v;
        EXPECT_EQ(folder_and_owner_state(v_now), v_before);
        if (swapped && std::string(kind) == "link") {
          EXPECT_EQ(fs::read_symlink(dir / name), v);
        }
        std::vector<std::string> want = {"out.dat"};
        if (swapped) want.push_back(name);
        std::sort(want.begin(), want.end());
        // Swapped once the new file is in place: the run ends well, says that it left
        // the folder, and the folder's name keeps what the other user put there.
        const bool left = swapped && !s.sweep && s.in_place;
        const bool stops = swapped && !s.sweep && !s.in_place;
        if (!stops) {
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(slurp(out), "new text\n");
          if (left) {
            EXPECT_NE(r.out.find("out.dat: the temporary folder '" + (dir / name).string() +
                                 "' was replaced or moved while the run used it: not removed\n"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(testsupport::entries((away / name).string()), std::vector<std::string>{});
          } else {
            EXPECT_EQ(r.out.find("removed"), std::string::npos) << "the ended run's folder was moved: " << r.out;
          }
          EXPECT_EQ(testsupport::entries(dir.string()), want);
          continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("probe: could not write " + out.string() + ": the temporary folder '" +
                             (dir / name).string() + "' is no longer the one this run made"),
                  std::string::npos)
            << r.err;
        if (earlier) {
          EXPECT_EQ(slurp(out), "earlier\n");
        } else {
          EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
          want.erase(std::find(want.begin(), want.end(), "out.dat"));
        }
        EXPECT_EQ(testsupport::entries(dir.string()), want);
        // The run's own folder, moved away, is emptied of what the run put in it.
        EXPECT_EQ(testsupport::entries((away / name).string()), std::vector<std::string>{});
      }
    }
  }
}

// Another user who may write the output's folder renames a marked folder (the run's own,
// or the ended run's that the sweep removes) at any step of its life and puts a link to
// another folder V in its place: the run reaches its folder only through the descriptor
// it opened, touches nothing of V, never puts V's "partial" in place of the output, and,
// where its own folder is no longer under its name, stops naming it (the earlier output
// whole), or, when the new output is in place already, ends well saying it left it.
TEST(WholeFile, SwappedFolderLinkTouchesNothingElse) {
  expect_swaps_touch_nothing_else("link", std::nullopt, false);
}

// The same with a real folder of another user taking the name: one holding its own
// "owner" and "partial", and an empty one, which the run must not remove either.
TEST(WholeFile, SwappedFolderOfAnotherOwnerIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user (chown) needs root";
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "an empty folder of another owner" : "a folder of another owner holding files");
    expect_swaps_touch_nothing_else("move", 65534, empty);
  }
}

// A shared group folder (set-group-id bit, which a marked folder made in it inherits) is
// written as any other, on both roads, new or replacing a file.
TEST(WholeFile, SharedGroupFolderIsWrittenAsAnyOther) {
  static const char* const kProbe = R"PY(
import sys
tools, path, road = sys.argv[1:4]
sys.path.insert(0, tools)
import whole_file
whole_file.write_whole(path, [b"new text\n"], "probe.py", tmpfile=road == "unnamed")
)PY";
  const std::string tools = std::string(NV_SOURCE_DIR) + "/tools";
  for (const char* road : {"unnamed", "marked"}) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(road) + (earlier ? ", replacing a file" : ", a new file"));
      testsupport::TempDir top;
      const fs::path dir = top.path() + "/shared";
      fs::create_directories(dir);
      ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
      const fs::path out = dir / "out.dat";
      if (earlier) write_file(out, "earlier\n");
      const auto r = testsupport::run_program("/usr/bin/python3", {"-B", "-c", kProbe, tools, out.string(), road});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(slurp(out), "new text\n");
      EXPECT_EQ(testsupport::entries(dir.string()), std::vector<std::string>{"out.dat"});
    }
  }
}

// A watcher swaps each new marked folder of the output's folder for a link to V the moment
// it appears, while the output is replaced again and again on the roads that make one:
// V stays whole, and the output always holds a complete text a run wrote; a run that
// fails names its folder.
TEST(WholeFile, WatcherSwappingEachFolderTouchesNothingElse) {
  static const char* const kProbe = R"PY(
import sys
tools, path, road, text = sys.argv[1:5]
sys.path.insert(0, tools)
import whole_file
try:
    whole_file.write_whole(path, [text.encode()], "probe.py", tmpfile=road == "unnamed")
except OSError as e:
    sys.stderr.write("probe: could not write %s: %s\n" % (path, e.strerror))
    sys.exit(1)
)PY";
  const std::string tools = std::string(NV_SOURCE_DIR) + "/tools";
  for (const char* road : {"unnamed", "marked"}) {
    SCOPED_TRACE(road);
    testsupport::TempDir top;
    const fs::path dir = top.path() + "/out", v = top.path() + "/V", away = top.path() + "/away";
    fs::create_directories(dir);
    fs::create_directories(away);
    fs::create_directories(v);
    write_file(v / "owner", "probe.py process 4194305\n");
    write_file(v / "partial", "V's partial\n");
    const std::string v_before = folder_and_owner_state(v);
    const fs::path out = dir / "out.dat";
    write_file(out, "run 0\n");
    testsupport::FolderSwapper swapper(
        dir.string(), [](const std::string& name) { return name.rfind(".out.dat.", 0) == 0; }, v.string(),
        away.string());
    ASSERT_TRUE(swapper.watching());
    std::string last = "run 0\n";
    for (int i = 1; i <= 50; ++i) {
      const std::string text = "run " + std::to_string(i) + "\n";
      const auto r =
          testsupport::run_program("/usr/bin/python3", {"-B", "-c", kProbe, tools, out.string(), road, text});
      const std::string now = slurp(out);
      if (r.status == 0) {
        EXPECT_EQ(now, text) << i;
      } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex("probe: could not write .*: the temporary folder '" +
                                                        dir.string() + "/\\.out\\.dat\\.[A-Za-z0-9]{6}' is no "
                                                                       "longer the one this run made")))
            << r.err;
        EXPECT_TRUE(now == text || now == last) << i << ": " << now;
      }
      last = now;
      EXPECT_EQ(folder_and_owner_state(v), v_before) << i;
    }
  }
}

// A step's own file read back (write_whole.py --read-own) is judged by the path check's own
// judge (own_path.py): the same verdict and reason as the check gives the file as a program,
// mode bits and ACL entries alike, a group's write the user's own only for the user's private
// group (root's is "root").
TEST(WriteWholeReadOwn, JudgedAsThePathCheckJudges) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: files of group nogroup are made";
  const group* nogroup = ::getgrnam("nogroup");
  ASSERT_NE(nogroup, nullptr) << "needs the group nogroup";
  const gid_t ng = nogroup->gr_gid;
  const uid_t nobody = 65534;
  using testsupport::acl_with;
  using testsupport::kGroup;
  using testsupport::kUser;
  const std::string no_private = ", which is not your private group (not named as you)";
  const struct {
    const char* name;
    mode_t mode;
    gid_t group;
    std::vector<testsupport::AclEntry> acl;  // none when empty
    std::string why;                         // "": believed
  } cases[] = {
      {"the owner's alone", 0644, 0, {}, ""},
      {"root's private group may write it", 0664, 0, {}, ""},
      {"any user may write it", 0666, 0, {}, "any user may write it (mode 666)"},
      {"a group of other users may write it", 0664, ng, {},
       "its group nogroup may write it and it is not your private group (not named as you)"},
      {"a named user's entry with write", 0644, 0, acl_with({{kUser, 6, nobody}}, 6),
       "its ACL lets user nobody write it (user:nobody:rw-)"},
      {"a named user's write the mask takes away", 0644, 0, acl_with({{kUser, 6, nobody}}, 4), ""},
      {"a named entry of root's private group with write", 0644, 0, acl_with({{kGroup, 6, 0}}, 6), ""},
      {"a named group entry of other users with write", 0644, 0, acl_with({{kGroup, 6, ng}}, 6),
       "its ACL lets group nogroup write it (group:nogroup:rw-)" + no_private},
      {"the owning group's entry with write, a group of other users", 0644, ng, acl_with({{kUser, 4, nobody}}, 6, 6),
       "its group nogroup may write it and it is not your private group (not named as you)"},
  };
  const std::string tools = std::string(NV_SOURCE_DIR) + "/tools";
  testsupport::TempDir top;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path f = fs::path(top.path()) / "own";
    write_file(f, "kept\n");
    ASSERT_EQ(::chown(f.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(f.c_str(), c.mode), 0);
    if (!c.acl.empty()) {
      ASSERT_TRUE(testsupport::set_acl(f, c.acl));
    }
    const auto read =
        testsupport::run_program("/usr/bin/python3", {"-I", tools + "/write_whole.py", "--read-own", f.string()});
    const auto judged =
        testsupport::run_program("/usr/bin/python3", {"-I", tools + "/own_path.py", "program", f.string()});
    if (c.why.empty()) {
      EXPECT_EQ(read.status, 0) << read.out << read.err;
      EXPECT_EQ(read.out, "kept\n");
      EXPECT_EQ(judged.status, 0) << judged.out << judged.err;
    } else {
      EXPECT_EQ(read.status, 1) << read.out << read.err;
      EXPECT_EQ(read.out, c.why + "\n");
      EXPECT_EQ(judged.status, 1) << judged.out << judged.err;
      EXPECT_EQ(judged.out, c.why + "\n");
    }
    EXPECT_EQ(read.err, "");
    fs::remove(f);
  }
}

// write_whole.py leaves no bytecode cache beside the modules it imports: a __pycache__ folder
// made under umask 000 would be a folder of the project's that any user may write, and the
// project's check would refuse the clone from then on.
TEST(WriteWholeReadOwn, NoBytecodeCacheInTheToolsFolder) {
  testsupport::TempDir tools;
  for (const char* f : {"write_whole.py", "whole_file.py", "own_path.py"})
    tools.copy(std::string(NV_SOURCE_DIR) + "/tools/" + f, f);
  const std::string out = tools.path() + "/out";
  const auto wrote = testsupport::run_in_child([&] {
    ::umask(0);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::execl("/usr/bin/python3", "python3", "-I", (tools.path() + "/write_whole.py").c_str(), "--own", out.c_str(),
            static_cast<char*>(nullptr));
    std::_Exit(127);
  });
  EXPECT_EQ(wrote.status, 0) << wrote.out << wrote.err;
  const auto read = testsupport::run_program("/usr/bin/python3",
                                             {"-I", tools.path() + "/write_whole.py", "--read-own", out});
  EXPECT_EQ(read.status, 0) << read.out << read.err;
  EXPECT_EQ(testsupport::entries(tools.path()),
            (std::vector<std::string>{"out", "own_path.py", "whole_file.py", "write_whole.py"}));
}

}  // namespace
