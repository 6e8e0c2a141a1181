// Whole-script tests of a data step's own files: files written whole, the user's files of a
// temporary's shape left alone, marked folders of ended runs, stale keyed files, links and
// folders under the steps' file names, and the steps' own small files (.eop-series,
// .eop-inputs, .obscode.source), written and believed only as the user's alone
// (data_step_fixture.hpp).
#include "data_step_fixture.hpp"

namespace datastep {
namespace {

// A program removes only what a run of its own made and can prove so. A run in which the
// DE405 and Earth-orientation converters write keeps byte for byte the user's files and
// folders whose names merely look like temporaries: NAME.tmpPID whatever the PID, folders
// of the marked shape .NAME.XXXXXX that are no mark of an ended run (empty, holding
// something else, another text or a link in place of "owner", a link in place of the
// folder, a name of another shape), and a marked folder whose run lives (its lock held).
// A DE405 write that fails (the file-size limit standing for a full disk) leaves nothing.
TEST_F(DataStep, UsersFilesWithTemporaryNamesAreKept) {
  const std::string dead = "4194305";  // over the largest process number Linux gives (2^22)
  const std::string mark = "de405_from_casacore.py process " + dead + "\n";
  const fs::path away = dir_.path() + "/elsewhere/away";
  make_dirs(away / "marked");
  write_file(away / "owner", mark);
  write_file(away / "marked" / "owner", mark);
  write_file(away / "marked" / "partial", "away");
  const struct {
    std::string path;  // in the data folder
    char kind;         // 'f' a file, 'd' a folder, 'l' a symbolic link
    std::string text;  // a file's text, a link's target
  } items[] = {
      {"pleph.zqh.tmp5", 'f', "user's 1"},
      {"de405.bin.tmp" + dead, 'f', "user's 2"},
      {"sbeph.zqh.tmp" + dead, 'f', "user's 3"},
      {"eop.dat.tmp", 'f', "user's 4"},
      {".pleph.zqh.tmp" + dead + ".Ydt4gd/pleph.zqh.tmp" + dead, 'f', "user's 5"},
      {".pleph.zqh.Ab12Cd/notes.txt", 'f', "user's 6"},
      {".de405.bin.Ab12Cd", 'd', ""},
      {".eop.dat.Zz9Zz9/owner", 'f', "my notes\n"},
      {".eop.dat.Zz9Zz9/partial", 'f', "user's 7"},
      {".etmut.dat.Nl0Nl0/owner", 'f', "eop_from_astropy.py process " + dead},
      {".de405.bin.More01/owner", 'f', mark},
      {".de405.bin.More01/partial", 'f', "user's 8"},
      {".de405.bin.More01/notes.txt", 'f', "user's 9"},
      {".de405.bin.Fold01/owner", 'f', mark},
      {".de405.bin.Fold01/partial/notes.txt", 'f', "user's 10"},
      {".de405.bin.Lnk001/owner", 'l', (away / "owner").string()},
      {".de405.bin.Lnk002", 'l', (away / "marked").string()},
      {".de405.bin.Short/owner", 'f', mark},
      {".de405.bin.Live01/owner", 'f', "de405_from_casacore.py process " + std::to_string(getpid()) + "\n"},
      {".de405.bin.Live01/partial", 'f', "user's 11"},
  };
  std::vector<std::string> tops;
  for (const auto& item : items) {
    const fs::path p = data_ / item.path;
    make_dirs(p.parent_path());
    if (item.kind == 'f') write_file(p, item.text);
    if (item.kind == 'd') make_dirs(p);
    if (item.kind == 'l') fs::create_symlink(item.text, p);
    tops.push_back(fs::path(item.path).begin()->string());
  }
  // Every file, link and folder of the items, with what it holds.
  auto snapshot = [&] {
    std::map<std::string, std::string> got;
    auto note = [&](const fs::path& p) {
      const auto st = fs::symlink_status(p);
      std::string& what = got[p.lexically_relative(data_).string()];
      if (fs::is_symlink(st)) what = "link to " + fs::read_symlink(p).string();
      else if (fs::is_directory(st)) what = "folder";
      else if (fs::is_regular_file(st)) what = "file " + slurp(p);
      else what = fs::exists(st) ? "other" : "missing";
    };
    for (const std::string& top : tops) {
      note(data_ / top);
      if (fs::is_directory(fs::symlink_status(data_ / top)))
        for (const auto& e : fs::recursive_directory_iterator(data_ / top)) note(e.path());
    }
    return got;
  };
  const auto before = snapshot();
  // The run that made .de405.bin.Live01 lives: this process holds its lock.
  const int live = open((data_ / ".de405.bin.Live01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);

  // An older DE405 file: the converter replaces it.
  fs::last_write_time(data_ / "de405.bin", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
  auto r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(r.out.find("de405.bin: 1143 data records"), std::string::npos) << "the converter ran: " << r.out;
  EXPECT_NE(r.out.find("eop.dat, etmut.dat: written"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(data_ / "de405.bin"), slurp(fs::path(NV_DATA_DIR) / "de405.bin"));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(r.out.find("removed"), std::string::npos) << r.out;

  // The folder fills while DE405 is written: the step stops, naming the file and the
  // reason, and leaves nothing.
  fs::remove(data_ / "de405.bin");
  const auto entries_before = testsupport::entries(data_.string());
  limits_ = "ulimit -f 4096";
  r = run(kInstalled, kInstalled, 365);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("could not write " + (data_ / "de405.bin").string() + ": File too large"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(testsupport::entries(data_.string()), entries_before);
  EXPECT_EQ(snapshot(), before);
  close(live);
  EXPECT_EQ(slurp(away / "owner"), mark);
  EXPECT_EQ(slurp(away / "marked" / "partial"), "away");
}

// A marked folder that a converter killed by SIGKILL leaves (as it leaves it: "owner"
// naming the program and its process, the partial file or not yet, the lock free since
// the run has ended) is removed by the next run that writes that file, which says so.
TEST_F(DataStep, MarkedFoldersOfEndedRunsAreRemoved) {
  const struct {
    const char* folder;
    const char* file;
    const char* program;
    bool partial;
  } cases[] = {
      {".de405.bin.Ab3De5", "de405.bin", "de405_from_casacore.py", true},
      {".eop.dat.q1W2e3", "eop.dat", "eop_from_astropy.py", true},
      {".etmut.dat.000000", "etmut.dat", "eop_from_astropy.py", false},
  };
  for (const auto& c : cases) {
    fs::create_directory(data_ / c.folder);
    fs::permissions(data_ / c.folder, fs::perms::owner_all);
    write_file(data_ / c.folder / "owner", std::string(c.program) + " process 4194305\n");
    if (c.partial) write_file(data_ / c.folder / "partial", std::string(5000, 'p'));
  }
  fs::last_write_time(data_ / "de405.bin", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
  const auto r = run(kInstalled, kInstalled, 365);
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / c.folder)));
    EXPECT_NE(r.out.find(std::string(c.file) + ": removed the temporary folder '" + (data_ / c.folder).string() +
                         "' of " + c.program + " process 4194305, left by an earlier run that stopped\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(slurp(data_ / "de405.bin"), slurp(fs::path(NV_DATA_DIR) / "de405.bin"));
}

// The DE405 converter, run on the real table, killed by SIGKILL: while it writes, it leaves
// nothing in the data folder (the file it writes has no name; an earlier file stays as it
// was); while it puts the complete file in place of an earlier one, it leaves its marked
// folder, which the next run of the data step removes, saying so. A harness stops the
// converter (SIGSTOP) at that point, so that the kill does not depend on speed.
TEST_F(DataStep, KilledConverterLeavesNothingUnproven) {
  // Runs TOOL ARGS... as its own main; stops the process after its first write to a file
  // of FOLDER ("write"), or as it then calls os.replace ("replace"). The file is known by
  // its descriptor: the writer opens it relative to the folder's descriptor, or unnamed.
  static const char* const kHarness = R"PY(
import os, runpy, signal, sys
tool, folder, stop_at = sys.argv[1:4]
sys.argv = [tool] + sys.argv[4:]
sys.path.insert(0, os.path.dirname(tool))
armed = False
real_write, real_replace = os.write, os.replace
def write(fd, data):
    global armed
    done = real_write(fd, data)
    if not armed and os.readlink("/proc/self/fd/%d" % fd).startswith(folder + os.sep):
        armed = True
        if stop_at == "write":
            os.kill(os.getpid(), signal.SIGSTOP)
    return done
def replace(*args, **named):
    if armed and stop_at == "replace":
        os.kill(os.getpid(), signal.SIGSTOP)
    return real_replace(*args, **named)
os.write, os.replace = write, replace
runpy.run_path(tool, run_name="__main__")
)PY";
  const std::string tool = (root_ / "tools" / "de405_from_casacore.py").string();
  const std::string table = "/usr/share/casacore/data/ephemerides/DE405";
  const std::string made = slurp(fs::path(NV_DATA_DIR) / "de405.bin");
  const fs::path out = data_ / "de405.bin";
  const std::string log = dir_.path() + "/converter.err";
  const struct {
    const char* name;
    const char* stop_at;
    bool earlier;        // an earlier de405.bin is there
    bool leaves_folder;  // the kill leaves the converter's marked folder
  } cases[] = {
      {"killed while writing, no earlier file", "write", false, false},
      {"killed while writing over an earlier file", "write", true, false},
      {"killed while putting the file in place of an earlier one", "replace", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out);
    if (c.earlier) {
      write_file(out, "an earlier file");
      fs::last_write_time(out, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
    }
    const auto before = testsupport::entries(data_.string());
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fe = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int fo = open("/dev/null", O_WRONLY);
      dup2(fo, 1);
      dup2(fe, 2);
      execl("/usr/bin/python3", "python3", "-I", "-B", "-c", kHarness, tool.c_str(), data_.c_str(), c.stop_at, table.c_str(),
            out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, WUNTRACED), pid);
    const bool stopped = WIFSTOPPED(st);
    // Its descriptors that lead into the data folder: the file it writes, its folder.
    std::vector<std::string> into;
    if (stopped) {
      for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(data_.string() + "/", 0) == 0) into.push_back(target);
      }
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
    ASSERT_TRUE(stopped) << "the converter ended before the harness stopped it: " << slurp(log);
    EXPECT_FALSE(into.empty()) << "stopped while it writes into the data folder";

    std::vector<std::string> left = testsupport::entries(data_.string());
    if (c.earlier) {
      EXPECT_EQ(slurp(out), "an earlier file");
    }
    if (!c.leaves_folder) {
      EXPECT_EQ(left, before) << "left behind";
      continue;
    }
    std::vector<std::string> added;
    std::set_difference(left.begin(), left.end(), before.begin(), before.end(), std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u) << testing::PrintToString(left);
    const fs::path folder = data_ / added[0];
    EXPECT_TRUE(std::regex_match(added[0], std::regex(R"(\.de405\.bin\.[A-Za-z0-9]{6})"))) << added[0];
    EXPECT_EQ(testsupport::entries(folder.string()), (std::vector<std::string>{"owner", "partial"}));
    EXPECT_EQ(slurp(folder / "owner"), "de405_from_casacore.py process " + std::to_string(pid) + "\n");
    EXPECT_EQ(slurp(folder / "partial"), made) << "the complete file";

    const auto r = run(kInstalled, kInstalled, 365);
    ASSERT_EQ(r.status, 0) << r.out + r.err;
    EXPECT_NE(r.out.find("de405.bin: removed the temporary folder '" + folder.string() +
                         "' of de405_from_casacore.py process " + std::to_string(pid) +
                         ", left by an earlier run that stopped\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(slurp(out), made);
  }
}

// make_pleph and make_sbeph refuse an existing file and make theirs whole, so the step
// removes the stale file it made earlier, and only that one, and has the tool write
// straight onto its name: a tool that fails or a step stopped by a signal leaves no file,
// and the next run makes it. (Stand-in tools that refuse an existing file as the real
// ones do, then fail, stop the step or write the file.)
TEST_F(DataStep, StaleKeyedFileRemovedBeforeItIsMadeAnew) {
  const fs::path bin = dir_.path() + "/fakebin";
  make_dirs(bin);
  const struct {
    const char* step;
    const char* tool;
    const char* file;
    int argument;  // the output's place among the tool's arguments
  } steps[] = {
      {"20-pleph.sh", "make_pleph", "pleph.zqh", 2},
      {"30-sbeph.sh", "make_sbeph", "sbeph.zqh", 3},
  };
  const struct {
    const char* name;
    const char* ending;  // what the stand-in does once it has checked its output
    int status;          // of the step; -1 stopped by a signal
    bool made;
  } endings[] = {
      {"the tool fails", "exit 1", 1, false},
      {"the step is stopped", "kill -TERM $PPID; exit 1", -1, false},
      {"the next run", "echo made > \"$out\"", 0, true},
  };
  for (const auto& s : steps) {
    const fs::path file = data_ / s.file;
    for (const auto& e : endings) {
      SCOPED_TRACE(std::string(s.step) + ": " + e.name);
      write_file(bin / s.tool,
                 "#!/bin/sh\nout=$" + std::to_string(s.argument) +
                     "\nif [ -e \"$out\" ] || [ -L \"$out\" ]; then echo \"$out exists\" >&2; exit 2; fi\n" + e.ending +
                     "\n",
                 true);
      // Newer than the file: the step makes it again.
      if (fs::exists(file)) fs::last_write_time(bin / s.tool, fs::last_write_time(file) + std::chrono::seconds(60));
      std::vector<std::string> others = testsupport::entries(data_.string());
      others.erase(std::remove(others.begin(), others.end(), s.file), others.end());
      const auto r = testsupport::run_program(
          "/bin/bash", {(root_ / "scripts" / "data" / s.step).string(), data_.string(), root_.string()}, "",
          {"NV_BIN_DIR=" + bin.string()});
      EXPECT_EQ(r.status, e.status) << r.out + r.err;
      EXPECT_EQ(r.err.find("exists"), std::string::npos) << r.err;
      EXPECT_EQ(fs::exists(fs::symlink_status(file)), e.made);
      if (e.made) {
        EXPECT_EQ(slurp(file), "made\n");
      }
      std::vector<std::string> now = testsupport::entries(data_.string());
      now.erase(std::remove(now.begin(), now.end(), s.file), now.end());
      EXPECT_EQ(now, others) << "only the stale file goes";
    }
  }
}

// Links put under the names of the step's own files (.eop-inputs, .eop-series,
// .obscode.source, obscode.mpc, obscode.kvr), to a file of root's elsewhere or to a name
// that leads nowhere, are replaced by the files the step makes: nothing is written through
// them, and no file appears where they led. Two are left: .eop-series in a folder not the
// user's own, which the step neither reads nor writes there, and in a folder of the user's
// own a link obscode.kvr to a file, the user's codes.
TEST_F(DataStep, LinksUnderTheStepsFileNamesAreReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the data folder to another user (chown) needs root";
  const fs::path series = dir_.path() + "/series.txt", elsewhere = dir_.path() + "/root's only";
  write_file(series, c04_series(5));
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  const std::string list = (root_ / "data" / "obscodes" / "ObsCodes.htm").string();
  const struct {
    const char* name;
    std::string text;  // what the step writes there
  } files[] = {
      {".eop-inputs", ""},  // not compared: sizes and times
      {".eop-series", series.string() + "\n"},
      {".obscode.source", list + "\n"},
      {"obscode.mpc", slurp(fs::path(NV_DATA_DIR) / "obscode.mpc")},
      {"obscode.kvr", ""},
  };
  for (const bool own : {true, false}) {
    for (const bool to_file : {true, false}) {
      SCOPED_TRACE(std::string(own ? "the user's own folder" : "another user's folder") +
                   (to_file ? ", links to files" : ", links leading nowhere"));
      ASSERT_TRUE(give(data_, own ? 0 : kNobody, own ? 0 : kNogroup, 0755));
      for (const auto& f : files) {
        const fs::path target = elsewhere / f.name;
        fs::remove(target);
        if (to_file) {
          write_file(target, std::string("root's ") + f.name + "\n");
          fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        }
        fs::remove(data_ / f.name);
        fs::create_symlink(target, data_ / f.name);
      }
      const auto r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
      ASSERT_EQ(r.status, 0) << r.out + r.err;
      for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const fs::path at = data_ / f.name, target = elsewhere / f.name;
        const bool left = (std::string(f.name) == ".eop-series" && !own) ||
                          (std::string(f.name) == "obscode.kvr" && own && to_file);
        const auto st = fs::symlink_status(at);
        EXPECT_EQ(fs::is_symlink(st), left);
        EXPECT_EQ(fs::is_regular_file(st), !left);
        if (fs::is_symlink(st)) {
          EXPECT_EQ(fs::read_symlink(at), target);
        } else if (std::string(f.name) != ".eop-inputs") {
          EXPECT_TRUE(slurp(at) == f.text) << slurp(at).substr(0, 200);
        }
        if (to_file) {
          EXPECT_EQ(slurp(target), std::string("root's ") + f.name + "\n");
          EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        } else {
          EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        }
      }
    }
  }
}

// A folder under the name of a file a step makes is no file of the step's, and never up to
// date: the step stops, naming it, and makes nothing.
TEST_F(DataStep, FolderUnderAStepsFileNameStopsTheStep) {
  const struct {
    const char* step;
    const char* file;
  } cases[] = {{"10-de405.sh", "de405.bin"}, {"20-pleph.sh", "pleph.zqh"}, {"30-sbeph.sh", "sbeph.zqh"},
               {"30-sbeph.sh", "sbeph-v1.zqh"}, {"30-eop.sh", "eop.dat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path at = data_ / c.file, kept = dir_.path() + std::string("/kept");
    if (fs::exists(at)) fs::rename(at, kept);
    make_dirs(at / "inside");
    const auto r = run_step(c.step, {});
    EXPECT_EQ(r.status, 1) << r.out + r.err;
    EXPECT_NE(r.err.find(std::string(c.step).substr(0, std::string(c.step).size() - 3) + ": " + at.string() +
                         " is a folder, not the file the step makes: move it away, or use another data folder"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("up to date"), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::entries(at.string()), std::vector<std::string>{"inside"});
    fs::remove_all(at);
    if (fs::exists(kept)) fs::rename(kept, at);
  }
}

// The steps' own files (.eop-series, .eop-inputs, .obscode.source) are made writable by no
// other user whatever the umask (000 here) and the data folder's default ACL (one that lets
// another user write what is made in it, which makes it a team's folder: no series is
// remembered there), while the data files a team shares stay readable by all as before.
TEST_F(DataStep, StepsOwnFilesAreWritableByNoOtherUser) {
  const fs::path series = dir_.path() + "/series.txt";
  write_file(series, c04_series(5));
  const struct {
    const char* name;
    bool default_acl;
    const char* umask;
  } cases[] = {
      {"umask 000", false, "umask 000"},
      {"a default ACL letting another user write, umask 022", true, "umask 022"},
      {"both", true, "umask 000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {".eop-series", ".eop-inputs", ".obscode.source", "obscode.mpc", "eop.dat"})
      fs::remove(data_ / f);
    if (c.default_acl) {
      ASSERT_TRUE(set_nobody_acl(data_, true));
    } else {
      ::removexattr(data_.c_str(), "system.posix_acl_default");
    }
    limits_ = c.umask;
    const auto r = run(kInstalled, kInstalled, 365, {"QIRD_EOP_SERIES=" + series.string()});
    limits_ = ":";
    ASSERT_EQ(r.status, 0) << r.out + r.err;
    // A folder whose default ACL lets another user write what is made in it is a team's,
    // not the user's own: it keeps no memory of the series.
    for (const char* f : {".eop-inputs", ".obscode.source"}) EXPECT_TRUE(owners_alone(data_ / f));
    if (c.default_acl) {
      EXPECT_FALSE(fs::exists(data_ / ".eop-series"));
    } else {
      EXPECT_TRUE(owners_alone(data_ / ".eop-series"));
      EXPECT_EQ(slurp(data_ / ".eop-series"), series.string() + "\n");
    }
    for (const char* f : {"obscode.mpc", "eop.dat"})
      EXPECT_EQ(fs::status(data_ / f).permissions() & fs::perms::others_read, fs::perms::others_read) << f;
  }
}

// A step's own file is read back only while it is a regular file of the user's that no other
// user may write (mode bits or ACL alike): otherwise what it says is not believed. A stamp
// (.eop-inputs, .obscode.source) that others may write makes the step make its files anew,
// saying so once and why, and the stamp is made the user's alone; a .eop-series that others may write is not taken
// (the step says so and why, uses the bundled series, and leaves the file as it is).
TEST_F(DataStep, StepsOwnFilesOthersMayWriteAreNotBelieved) {
  const bool root = geteuid() == 0;
  const struct {
    const char* name;
    mode_t mode;
    bool acl;     // user:nobody:rwx
    bool nobody;  // the file given to nobody
    std::string why;
  } writers[] = {
      {"any user may write it", 0666, false, false, "any user may write it (mode 666)"},
      {"its ACL lets another user write it", 0644, true, false, "its ACL lets user nobody write it (user:nobody:rwx)"},
      {"another user's", 0644, false, true, "it belongs to user nobody, not to root"},
  };
  const struct {
    const char* file;
    const char* step;
    const char* kept;     // said when the stamp is believed
    const char* made;     // said when the files are made anew
    const char* remade;   // what the step says it makes anew
  } stamps[] = {
      {".eop-inputs", "30-eop.sh", "eop.dat, etmut.dat: up to date", "eop.dat, etmut.dat: written",
       "eop.dat and etmut.dat are made anew"},
      {".obscode.source", "40-obscode.sh", "obscode.mpc: up to date", "codes read from", "obscode.mpc is made anew"},
  };
  // Makes the file p writable by others as w says.
  const auto open_up = [](const fs::path& p, const auto& w) {
    ::chmod(p.c_str(), w.mode);
    if (w.acl) return set_nobody_acl(p, false);
    if (w.nobody) return give(p, kNobody, kNogroup, w.mode);
    return ::testing::AssertionSuccess();
  };
  for (const auto& w : writers) {
    if (w.nobody && !root) continue;  // giving a file to another user needs root
    for (const auto& s : stamps) {
      SCOPED_TRACE(std::string(s.file) + ", " + w.name);
      auto r = run_step(s.step, {});
      ASSERT_EQ(r.status, 0) << r.out + r.err;
      r = run_step(s.step, {});
      ASSERT_EQ(r.status, 0) << r.out + r.err;
      EXPECT_NE(r.out.find(s.kept), std::string::npos) << r.out;
      ASSERT_TRUE(open_up(data_ / s.file, w));
      r = run_step(s.step, {});
      ASSERT_EQ(r.status, 0) << r.out + r.err;
      EXPECT_NE(r.out.find(s.made), std::string::npos) << "the stamp was believed: " << r.out;
      // Said, once, as .eop-series says it.
      const std::string step = std::string(s.step).substr(0, std::string(s.step).size() - 3);
      const std::string said = step + ": " + (data_ / s.file).string() + " is not believed: " + w.why + "; " + s.remade;
      EXPECT_NE(r.err.find(said + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << "said more than once: " << r.err;
      EXPECT_TRUE(owners_alone(data_ / s.file));
      struct stat st {};
      ::lstat((data_ / s.file).c_str(), &st);
      EXPECT_EQ(st.st_uid, geteuid());
    }
    SCOPED_TRACE(std::string(".eop-series, ") + w.name);
    const fs::path planted = dir_.path() + "/planted.txt", remembered = data_ / ".eop-series";
    write_file(planted, c04_series(7));
    fs::remove(remembered);
    write_file(remembered, planted.string() + "\n");
    ASSERT_TRUE(open_up(remembered, w));
    struct stat before {};
    ::lstat(remembered.c_str(), &before);
    const auto r = run_step("30-eop.sh", {});
    ASSERT_EQ(r.status, 0) << r.out + r.err;
    EXPECT_NE(r.err.find("30-eop: " + remembered.string() + " is not believed: " + w.why +
                         "; using the bundled series (QIRD_EOP_SERIES=FILE names another, and is remembered in its "
                         "place)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("eop.dat: from the bundled series"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(data_ / "eop.dat").find("planted.txt"), std::string::npos);
    struct stat after {};
    ::lstat(remembered.c_str(), &after);
    EXPECT_EQ(slurp(remembered), planted.string() + "\n");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// write_whole.py --own, which writes the steps' own files, makes the file writable by its
// owner alone on both of the writer's roads (an unnamed file, or one in a marked private
// folder where the file system has no unnamed files), new or replacing a file others could
// write, under a umask of 000 in a folder whose default ACL lets another user write what is
// made in it; and leaves nothing else behind.
TEST(DataStepOwnFiles, WrittenWritableByTheOwnerAloneOnBothRoads) {
  static const char* const kHarness = R"PY(
import os, sys
road, out, tools = sys.argv[1:4]
sys.path.insert(0, tools)
import whole_file, write_whole
if road == "marked":
    real = whole_file.write_whole
    whole_file.write_whole = lambda path, chunks, program=None, tmpfile=True, private=False: real(
        path, chunks, program, False, private)
os.umask(0)
write_whole.write_own(out, b"own text\n")
)PY";
  const std::string tools = std::string(NV_SOURCE_DIR) + "/tools";
  for (const char* road : {"unnamed", "marked"}) {
    for (const char* earlier : {"none", "mode 666", "an ACL letting another user write"}) {
      SCOPED_TRACE(std::string(road) + ", earlier file: " + earlier);
      testsupport::TempDir top;
      const fs::path dir = top.path() + "/data", out = dir / ".eop-inputs";
      fs::create_directories(dir);
      fs::permissions(dir, static_cast<fs::perms>(0755));
      ASSERT_TRUE(set_nobody_acl(dir, true));
      if (std::string(earlier) != "none") {
        write_file(out, "earlier\n");
        ::chmod(out.c_str(), 0666);
        if (std::string(earlier) != "mode 666") {
          ASSERT_TRUE(set_nobody_acl(out, false));
        }
      }
      const auto r = testsupport::run_program("/usr/bin/python3", {"-I", "-B", "-c", kHarness, road, out.string(), tools});
      EXPECT_EQ(r.status, 0) << r.out + r.err;
      EXPECT_TRUE(owners_alone(out));
      EXPECT_EQ(slurp(out), "own text\n");
      EXPECT_EQ(testsupport::entries(dir.string()), std::vector<std::string>{".eop-inputs"});
    }
  }
}

// The asteroid elements are written whole (whole_file): a user's file named as the old
// fixed temporary, sbeph_elements.txt.tmp, a plain file or a link to a file elsewhere, is
// kept byte for byte and nothing is written through it.
TEST(DataStepSbephElements, WrittenWholeKeepingUsersTemporaryNamedFile) {
  const std::string script = std::string(NV_SOURCE_DIR) + "/tools/sbeph_elements.py";
  // The shape of kstars-data's asteroids.dat: columns by name, values as text.
  const std::string table =
      R"J({"signature":{"source":"Test SBDB","version":"1.0"},)J"
      R"J("fields":["full_name","H","diameter","epoch_mjd","e","q","i","om","w","ma"],"data":[)J"
      R"J(["     1 Ceres (A801 AA)","3.33","939.4","59800",".0785","2.55","10.5","80.25","73.5","334.25"],)J"
      R"J(["     2 Pallas (A802 FA)","4.12","","59800","0.25","2.125","34.5","173","310","150.5"]]})J";
  const std::string want =
      "# Osculating elements from Test SBDB (kstars-data)\n"
      "# number name epoch e q i node peri M radius\n"
      "2 Pallas 2459800.5 0.25 2.125 34.5 173.0 310.0 150.5 0.0\n"
      "1 Ceres 2459800.5 0.0785 2.55 10.5 80.25 73.5 334.25 469.7\n";
  for (const bool is_link : {false, true}) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(is_link ? "a link" : "a file") + (earlier ? ", replacing the elements" : ""));
      testsupport::TempDir top;
      const fs::path dir = top.path() + "/data", precious = top.path() + "/precious.txt";
      fs::create_directories(dir);
      const std::string src = top.write("asteroids.dat", table);
      const fs::path out = dir / "sbeph_elements.txt", tmp = dir / "sbeph_elements.txt.tmp";
      write_file(precious, "user's precious text\n");
      if (is_link) {
        fs::create_symlink(precious, tmp);
      } else {
        write_file(tmp, "user's notes\n");
      }
      if (earlier) write_file(out, "earlier elements\n");
      const auto r =
          testsupport::run_program("/usr/bin/python3", {"-B", script, src, out.string(), "2", "1"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
      EXPECT_EQ(slurp(out), want);
      EXPECT_EQ(testsupport::entries(dir.string()),
                (std::vector<std::string>{"sbeph_elements.txt", "sbeph_elements.txt.tmp"}));
      if (is_link) {
        ASSERT_TRUE(fs::is_symlink(tmp));
        EXPECT_EQ(fs::read_symlink(tmp), precious);
      } else {
        EXPECT_EQ(slurp(tmp), "user's notes\n");
      }
      EXPECT_EQ(slurp(precious), "user's precious text\n");
    }
  }
}

}  // namespace
}  // namespace datastep
