// Whole-program tests of tarniv's markers: the running marker that guards a run
// name, signals, the marked folders, and what a run removes (only what a run of
// its own left) or leaves and says.
#include <gtest/gtest.h>

#include "folder_swap.hpp"
#include "tarniv_e2e.hpp"

namespace {

using namespace tarniv_e2e;

// While a run goes on (it waits for its observations on a pipe), another run of
// its name that would write files of that name is refused and the earlier run's
// done marker is already gone; a run that writes no file of the name goes on. A
// signal ends the run with its temporary files and its own running marker removed,
// never another run's marker of the same name, and the earlier files kept.
TEST_F(TarnivWithData, RunningMarkerGuardsTheRunName) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  const std::string t = shell_quote(kTarniv);
  // Starts a run of the name s reading the pipe "in", and waits until it has made
  // its marker and opened its run files (or has ended).
  const std::string start =
      "mkfifo in; " + t + " " + kAllRunFiles + " -runname=s < in > a.out 2> a.err & a=$!; exec 3> in; " +
      run_files_open("s") + "while kill -0 $a 2> /dev/null && ! ready; do sleep 0.01; done; ";
  TempDir dir;
  dir.write("obs.txt", obs);
  dir.write("done.s", "");
  const ChildResult r = shell(
      start +
          "[ -e done.s ] && echo 'earlier done marker kept'; "
          "for f in '-logfile' '-running' '-done' '-statfiles' '-badh'; do " + t +
          " $f -runname=s < obs.txt > b.out 2> b.err; echo \"$f: $?\"; cat b.out b.err; done; " + t +
          " -runname=s < obs.txt > /dev/null; echo \"no run file: $?\"; "
          "cat obs.txt >&3; exec 3>&-; wait $a; echo \"first run: $?\"; rm in",
      dir.path());
  const std::string refused = "The running marker running.s exists: another run of this name is going, or one ended "
                              "without removing it. If no run of this name is going, remove running.s\n";
  EXPECT_EQ(r.out, "-logfile: 1\n" + refused + "-running: 1\n" + refused + "-done: 1\n" + refused +
                       "-statfiles: 1\n" + refused + "-badh: 1\n" + refused + "no run file: 0\nfirst run: 0\n")
      << r.err;
  // (Listed here, in byte order: a shell's listing follows the language setting.)
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"BadH.s", "LogFile.s", "MSolution.s", "ZeroSol.s", "a.err",
                                                           "a.out", "b.err", "b.out", "done.s", "obs.txt"}));
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.s")).at(0), "Number of objects examined  =         1");

  // (An interrupt is not sent: a job the shell starts in the background ignores it,
  // and the run keeps it ignored; SignalsEndTheRunCleanly sends it.)
  for (const char* sig : {"TERM"}) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(std::string(sig) + (replaced ? ", marker replaced by another run's" : ""));
      const auto kept = snapshot(dir.path());
      const ChildResult k =
          shell(start + (replaced ? "rm running.s; echo other > running.s; " : "") + "kill -" + sig +
                    " $a; wait $a; echo \"status $?\"; exec 3>&-; rm in",
                dir.path());
      EXPECT_EQ(k.out, std::string("status ") + (sig == std::string("TERM") ? "143" : "130") + "\n") << k.err;
      auto want = kept;
      want.erase("done.s");
      want.erase("a.err");
      want.erase("a.out");
      auto got = snapshot(dir.path());
      EXPECT_EQ(got.count("a.out"), 1u);
      got.erase("a.err");
      got.erase("a.out");
      if (replaced) {
        ASSERT_EQ(got.count("running.s"), 1u) << "another run's marker stays";
        EXPECT_EQ(got.at("running.s").substr(got.at("running.s").find(':')), ": other\n");
        got.erase("running.s");
        ::unlink((dir.path() + "/running.s").c_str());
      }
      EXPECT_EQ(got, want) << "no temporary file, no marker; the earlier files kept";
    }
  }
}

// A signal that ends a run takes the running marker and the temporary run files
// with it, the run ends by that signal, and the next run of the name goes. An
// ignored signal stays ignored and the run completes: a hangup under nohup, an
// interrupt to a job the shell started in the background. A marker the signal's
// clean-up cannot remove (its unlink failing, through the preloaded library) is
// said in one line, and the next run removes it. The run waits for its
// observations on a pipe once it has made its marker and opened its four run
// files.
TEST_F(TarnivWithData, SignalsEndTheRunCleanly) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  TempDir lib;
  const std::string shim = lib.copy(NV_FAIL_CALLS_LIB, "fail_calls.so");
  // The library is preloaded into the run only (its launcher), not the shell's
  // own commands.
  std::vector<std::string> env = fail_calls_env(shim, "unlink", "0", "", {"PROG=" + kTarniv, "SHIM=" + shim});
  env.erase(std::remove_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("LD_PRELOAD=", 0) == 0; }),
            env.end());
  const std::string unlink_fails = "LD_PRELOAD=\"$SHIM\" NV_FAIL_CALLS=unlink NV_FAIL_AT=1 ";
  const auto start = [](const std::string& launcher) {
    return "ulimit -c 0; mkfifo in; " + launcher + "\"$PROG\" " + kAllRunFiles +
           " -runname=r < in > a.out 2> a.err & a=$!; exec 3> in; " + run_files_open("r") +
           "while kill -0 $a 2> /dev/null && ! ready; do sleep 0.01; done; ";
  };
  const std::string goes_on = "cat obs.txt >&3; exec 3>&-; wait $a; echo \"status $?\"; rm in; ";
  const std::string ended = "wait $a; echo \"status $?\"; exec 3>&-; rm in; ";
  struct Case {
    const char* name;
    std::string command;
    const char* status;  // of the run
    bool completes;      // its orbit line and its files made
    bool marker_left;    // its running marker left, and said
  } cases[] = {
      {"hangup ignored (nohup)", "trap '' HUP; " + start("") + "kill -HUP $a; " + goes_on, "status 0", true, false},
      {"interrupt ignored (a background job)", start("") + "kill -INT $a; " + goes_on, "status 0", true, false},
      {"interrupt", start("env --default-signal=INT ") + "kill -INT $a; " + ended, "status 130", false, false},
      {"CPU-time limit", start("") + "kill -XCPU $a; " + ended, "status 152", false, false},
      {"file-size limit", "ulimit -c 0; (ulimit -f 1; exec \"$PROG\" -debug -running -runname=r < obs.txt > a.out "
                          "2> a.err); echo \"status $?\"; ",
       "status 153", false, false},
      {"terminate, the marker's unlink failing", start(unlink_fails) + "kill -TERM $a; " + ended, "status 143", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("obs.txt", obs);
    const ChildResult r = shell(c.command, dir.path(), "", env);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out << r.err;
    EXPECT_EQ(out[0], c.status) << r.err << slurp(dir.path() + "/a.err");
    // (Listed here, in byte order: a shell's listing follows the language setting.)
    const std::vector<std::string> files = entries(dir.path());
    if (c.completes) {
      EXPECT_EQ(files, (std::vector<std::string>{"BadH.r", "LogFile.r", "MSolution.r", "ZeroSol.r", "a.err", "a.out",
                                                 "done.r", "obs.txt"}));
      EXPECT_EQ(lines_of(slurp(dir.path() + "/a.out")).size(), 1u) << "the orbit line";
    } else if (c.marker_left) {
      EXPECT_EQ(files, (std::vector<std::string>{"a.err", "a.out", "obs.txt", "running.r"})) << "no temporary";
      EXPECT_EQ(slurp(dir.path() + "/a.err"),
                "Left the running marker running.r: cannot remove it: Input/output error; the next run of this name "
                "with -running or a run file removes it\n");
    } else {
      EXPECT_EQ(files, (std::vector<std::string>{"a.err", "a.out", "obs.txt"})) << "no marker, no temporary";
    }
    const ChildResult next = prog_shell("exec \"$PROG\" " + kAllRunFiles + " -runname=r < obs.txt", dir.path());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(lines_of(next.out).size(), 1u) << "the next run of the name goes";
    if (c.marker_left) {
      EXPECT_EQ(next.err.rfind("Removed running.r: the running marker of tarniv process ", 0), 0u) << next.err;
      EXPECT_EQ(lines_of(next.err).size(), 1u) << next.err;
    }
  }
}

// A run removes only what a run of its own made: a file whose name merely looks
// like a temporary's is the user's. A run of the name k leaves the log of the run
// named k.tmpPID-abcdef (PID a process that has ended) as it was, and every file
// and folder of a temporary-like shape beside its run files: of an older tarniv's
// temporary names, a hidden backup, folders of a marked folder's name without the
// mark or holding a user's file, a file of mode 000, a hard link.
TEST_F(TarnivWithData, RunRemovesOnlyWhatARunOfItsOwnMade) {
  const std::string dead = std::to_string(ended_pid());
  {
    SCOPED_TRACE("a run named like a temporary of k");
    TempDir dir;
    const std::string first = "k.tmp" + dead + "-abcdef";
    ASSERT_EQ(tarniv({"-logfile", "-runname=" + first}, "", dir.path()).status, 0);
    const auto made = snapshot(dir.path());
    ASSERT_EQ(made.count("LogFile." + first), 1u);
    const ChildResult r = tarniv({"-logfile", "-runname=k"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto after = snapshot(dir.path());
    EXPECT_EQ(after.erase("LogFile.k"), 1u);
    EXPECT_EQ(after, made) << "the first run's log byte-identical, the same file";
  }
  TempDir dir;
  dir.write("mine.txt", "the user's\n");
  const std::string owner = "tarniv process " + dead + "\n";
  const struct {
    std::string name;
    const char* kind;  // "file", "folder" (with the user's notes.txt), "empty folder", "link" (hard, to mine.txt)
    std::string text;  // of a file
  } cases[] = {
      {"LogFile.k.tmp" + dead + "-abcdef", "file", "the user's log\n"},
      {".LogFile.k.backup", "file", "a backup\n"},
      {".LogFile.k.tarniv-abcdef", "folder", ""},
      {".ZeroSol.k.tarniv-abc123", "empty folder", ""},
      {".done.k.tarniv-abc123", "file", owner},
      {"MSolution.k.tmp" + dead + "-abcdef", "folder", ""},
      {"ZeroSol.k.tmp" + dead + "-abcdef", "file", "mode 000\n"},
      {"BadH.k.tmp" + dead + "-abcdef", "link", ""},
      {"done.k.tmp" + dead + "-abcdef", "file", ""},
      {"running.k.tmp" + dead + "-abcdef", "file", owner},
  };
  for (const auto& c : cases) {
    const std::string p = dir.path() + "/" + c.name;
    const std::string kind = c.kind;
    if (kind == "file") dir.write(c.name, c.text);
    if (kind == "folder" || kind == "empty folder") {
      ASSERT_TRUE(fs::create_directory(p));
    }
    if (kind == "folder") dir.write(c.name + "/notes.txt", "mine\n");
    if (kind == "link") {
      ASSERT_EQ(::link((dir.path() + "/mine.txt").c_str(), p.c_str()), 0);
    }
  }
  ASSERT_EQ(::chmod((dir.path() + "/ZeroSol.k.tmp" + dead + "-abcdef").c_str(), 0), 0);
  // A folder marked as an ended run's, but holding a user's file besides.
  ASSERT_TRUE(fs::create_directory(dir.path() + "/.BadH.k.tarniv-abc123"));
  dir.write(".BadH.k.tarniv-abc123/owner", owner);
  dir.write(".BadH.k.tarniv-abc123/partial", "");
  dir.write(".BadH.k.tarniv-abc123/notes.txt", "mine\n");
  const auto before = tree(dir.path());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "replacing its files");
    const ChildResult r = prog_shell("exec \"$PROG\" " + kAllRunFiles + " -runname=k < /dev/null", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto after = tree(dir.path());
    for (const char* f : {"BadH.k", "LogFile.k", "MSolution.k", "ZeroSol.k", "done.k"})
      EXPECT_EQ(after.erase(f), 1u) << f;
    EXPECT_EQ(after, before) << "every file and folder of the user's kept as it was";
  }
}

// A run ended by SIGKILL (a hard CPU-time limit, the out-of-memory killer) removes
// nothing, and leaves nothing but its running marker: its run files were unnamed
// temporaries. The next run of the name, with the marker or without, removes the
// marker, says so, keeps every other file and goes on.
TEST_F(TarnivWithData, LeftoversOfARunEndedBySigkillAreRemoved) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  const std::string dead = std::to_string(ended_pid());
  struct Case {
    const char* name;
    std::string flags;                // of the next run
    std::vector<std::string> files;   // the run files it leaves
  } cases[] = {
      {"next run with the marker", kAllRunFiles, {"BadH.r", "LogFile.r", "MSolution.r", "ZeroSol.r", "done.r"}},
      {"next run without the marker", "-logfile", {"LogFile.r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("obs.txt", obs);
    // A user's file named as an older tarniv named its temporaries.
    const std::string user = "LogFile.r.tmp" + dead + "-abcdef";
    dir.write(user, "the user's\n");
    // The run waits for its observations on a pipe once it has made its marker and
    // opened its four run files, and is killed there.
    const ChildResult k = prog_shell(
        "ulimit -c 0; mkfifo in; \"$PROG\" " + kAllRunFiles + " -runname=r < in > a.out 2> a.err & a=$!; exec 3> in; " +
            run_files_open("r") + "while kill -0 $a 2> /dev/null && ! ready; do sleep 0.01; done; "
            "kill -KILL $a; wait $a; echo \"$? $a\"; exec 3>&-; rm in a.out a.err",
        dir.path());
    std::istringstream got(k.out);
    int status = 0;
    std::string pid;
    got >> status >> pid;
    ASSERT_EQ(status, 137) << k.out << k.err;
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{user, "obs.txt", "running.r"}))
        << "nothing but the marker left";
    EXPECT_EQ(slurp(dir.path() + "/running.r"), "tarniv process " + pid + "\n");

    const ChildResult next = prog_shell("exec \"$PROG\" " + c.flags + " -runname=r < obs.txt", dir.path());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(lines_of(next.out).size(), 1u) << "the orbit line";
    EXPECT_EQ(next.err, "Removed running.r: the running marker of tarniv process " + pid +
                            ", which ended without removing it\n");
    std::vector<std::string> want = c.files;
    want.insert(want.end(), {user, "obs.txt"});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(entries(dir.path()), want) << "no marker; the user's file kept";
    EXPECT_EQ(slurp(dir.path() + "/" + user), "the user's\n");
    EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.r")).at(0), "Number of objects examined  =         1");
  }
}

// Another user who may write the run's folder swaps each new marked folder of the
// log for a link to the folder V (of root's, holding an owner file and a partial
// file) the moment it appears, while root runs tarniv -logfile -runname=k over an
// existing log, again and again: V keeps its files, and LogFile.k is a whole log
// every time, the earlier one or the new one. A run that finds its folder replaced
// when it opens it stops with a message naming the folder, status 1.
TEST_F(TarnivWithData, SwappedMarkedFolderSteersNothing) {
  TempDir dir;
  TempDir side;
  const std::string v = side.path() + "/V";
  ASSERT_TRUE(fs::create_directory(v));
  ASSERT_TRUE(fs::create_directory(side.path() + "/moved"));
  side.write("V/owner", "tarniv process " + std::to_string(ended_pid()) + "\n");
  side.write("V/partial", "V's partial\n");
  const auto v_before = snapshot(v);
  ASSERT_EQ(tarniv({"-logfile", "-runname=k"}, "", dir.path()).status, 0);
  // A whole log: every line of the first run's but the CPU time, then that.
  auto whole = lines_of(slurp(dir.path() + "/LogFile.k"));
  ASSERT_GE(whole.size(), 2u);
  whole.pop_back();
  const auto is_whole = [&](const std::string& text) {
    auto l = lines_of(text);
    if (l.size() != whole.size() + 1 || l.back().rfind("CPU time =", 0) != 0) return false;
    l.pop_back();
    return l == whole && text.back() == '\n';
  };
  const std::string head = ".LogFile.k.tarniv-";
  testsupport::FolderSwapper swapper(
      dir.path(), [&](const std::string& n) { return n.rfind(head, 0) == 0; }, v, side.path() + "/moved");
  ASSERT_TRUE(swapper.watching());
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const ChildResult r = tarniv({"-logfile", "-runname=k"}, "", dir.path());
    if (r.status != 0) {
      EXPECT_EQ(r.status, 1);
      const std::string start = "Cannot put LogFile.k in place: the temporary folder " + head;
      const std::string end = " was replaced or moved while the run used it\n";
      EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
      EXPECT_EQ(r.err.size(), start.size() + 6 + end.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() < end.size() ? 0 : r.err.size() - end.size()), end) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(snapshot(v), v_before) << "V untouched";
    EXPECT_TRUE(is_whole(slurp(dir.path() + "/LogFile.k"))) << slurp(dir.path() + "/LogFile.k");
  }
  // The runs' own folders, wherever the other user put them, hold nothing.
  for (const std::string& n : entries(side.path() + "/moved")) {
    SCOPED_TRACE(n);
    EXPECT_EQ(entries(side.path() + "/moved/" + n), std::vector<std::string>{});
  }
  std::printf("%zu of 40 runs' folders swapped\n", swapper.swapped().size());
}

// A run removes nothing it cannot tell is its own: another user's marked folder or
// running marker (holding an ended run's text), or one whose process id has a
// leading zero (a run writes none). A marker kept refuses the run; a folder kept
// lets it go on. (Files of user 65534 are made by root only.)
TEST_F(TarnivWithData, MarkersItCannotTellAreItsOwnAreKept) {
  const std::string dead = std::to_string(ended_pid());
  const std::string refused = "The running marker running.k exists: another run of this name is going, or one ended "
                              "without removing it. If no run of this name is going, remove running.k\n";
  const struct {
    const char* name;
    bool root;               // needs root (chown)
    bool marker;             // running.k, else the folder .LogFile.k.tarniv-AAAAA1 with a partial file
    std::string text;        // of the marker or the owner file
    const char* flags;
    int status;
    std::string err;
  } cases[] = {
      {"another user's marked folder", true, false, "tarniv process " + dead + "\n", "-logfile", 0, ""},
      {"another user's running marker, -running", true, true, "tarniv process " + dead + "\n", "-running", 1, refused},
      {"another user's running marker, -logfile", true, true, "tarniv process " + dead + "\n", "-logfile", 1, refused},
      {"owner file with a leading zero", false, false, "tarniv process 0" + dead + "\n", "-logfile", 0, ""},
      {"running marker with a leading zero", false, true, "tarniv process 0" + dead + "\n", "-running", 1, refused},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    if (c.root && !root) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    std::vector<std::string> planted;
    if (c.marker) {
      planted = {"running.k"};
      dir.write("running.k", c.text);
    } else {
      planted = {".LogFile.k.tarniv-AAAAA1", ".LogFile.k.tarniv-AAAAA1/owner", ".LogFile.k.tarniv-AAAAA1/partial"};
      ASSERT_TRUE(fs::create_directory(dir.path() + "/" + planted[0]));
      dir.write(planted[1], c.text);
      dir.write(planted[2], "partial\n");
    }
    if (c.root) {
      for (const std::string& p : planted) ASSERT_EQ(::chown((dir.path() + "/" + p).c_str(), 65534, 65534), 0);
    }
    const auto before = tree(dir.path());
    const ChildResult r = prog_shell(std::string("exec \"$PROG\" ") + c.flags + " -runname=k < /dev/null", dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    auto after = tree(dir.path());
    EXPECT_EQ(after.erase("LogFile.k"), c.status == 0 ? 1u : 0u);
    EXPECT_EQ(after, before) << "what the run cannot tell is its own kept as it was";
  }
  if (!root) GTEST_SKIP() << "the rows of another user's files need root; the others passed";
}

}  // namespace

namespace {

using namespace tarniv_e2e;

// A removal that fails while a run cleans up (the preloaded library makes the
// Nth unlink fail with EIO, ENOSPC or EACCES, each N in turn) leaves the run's
// result whole (status 0, its files in place, one name each) and says on standard
// error what stays and why: the marked folder or the running marker, by name, and
// nothing else stays. What the line says a later run removes, the next run of the
// name removes (and says so); what it says to remove by hand stays.
TEST_F(TarnivWithData, WhatACleanUpCannotRemoveIsSaid) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  TempDir lib;
  const std::string shim = lib.copy(NV_FAIL_CALLS_LIB, "fail_calls.so");
  const std::vector<std::string> flags = {"-logfile", "-statfiles", "-badh", "-running", "-runname=X"};
  const std::vector<std::string> run_files = {"BadH.X", "LogFile.X", "MSolution.X", "ZeroSol.X"};
  TempDir earlier;
  ASSERT_EQ(tarniv(flags, obs, earlier.path()).status, 0);
  const auto rerun = [&](const TempDir& dir, const std::string& at) {
    for (const std::string& n : run_files) fs::copy_file(earlier.path() + "/" + n, dir.path() + "/" + n);
    return tarniv(flags, obs, dir.path(), fail_calls_env(shim, "unlink", at, lib.path() + "/calls"));
  };
  long count = 0;
  {
    TempDir dir;
    ::unlink((lib.path() + "/calls").c_str());
    const ChildResult r = rerun(dir, "0");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    count = static_cast<long>(lines_of(slurp(lib.path() + "/calls")).size());
    EXPECT_EQ(entries(dir.path()), run_files);
  }
  ASSERT_GE(count, 13) << "each replaced file's earlier, owner and folder, and the marker";
  const std::string folder_head = "Left the temporary folder ";
  const std::string marker_head = "Left the running marker ";
  for (const char* error : {"EIO", "ENOSPC", "EACCES"}) {
    for (long n = 1; n <= count; ++n) {
      SCOPED_TRACE(std::string(error) + " at unlink " + std::to_string(n) + " of " + std::to_string(count));
      TempDir dir;
      const ChildResult r = rerun(dir, std::to_string(n) + ":" + error);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(lines_of(r.out).size(), 1u) << "the orbit line";
      for (const std::string& f : run_files) {
        struct stat st {};
        ASSERT_EQ(::stat((dir.path() + "/" + f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_nlink, 1u) << f;
      }
      EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.X")).at(0), "Number of objects examined  =         1");
      // One line, naming what stays, which is all that stays.
      const auto said = lines_of(r.err);
      ASSERT_EQ(said.size(), 1u) << r.err;
      const std::string& line = said[0];
      const bool marker = line.rfind(marker_head, 0) == 0;
      ASSERT_TRUE(marker || line.rfind(folder_head, 0) == 0) << line;
      const std::size_t from = (marker ? marker_head : folder_head).size();
      const std::string left = line.substr(from, line.find(':', from) - from);
      auto want = run_files;
      want.push_back(left);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(entries(dir.path()), want) << line;
      EXPECT_NE(line.find(std::string(": ") + std::strerror(error == std::string("EIO")      ? EIO
                                                            : error == std::string("ENOSPC") ? ENOSPC
                                                                                             : EACCES)),
                std::string::npos)
          << line;
      // The next run of the name does what the line said.
      const bool later = line.find("; the next run of this name with -running or a run file removes it") !=
                         std::string::npos;
      const ChildResult next = tarniv(flags, obs, dir.path());
      EXPECT_EQ(next.status, 0) << next.err;
      if (later) {
        EXPECT_EQ(next.err.rfind("Removed " + left + ": ", 0), 0u) << line << "\n" << next.err;
        EXPECT_EQ(entries(dir.path()), run_files) << line;
      } else {
        EXPECT_NE(line.find("; remove it by hand"), std::string::npos) << line;
        EXPECT_EQ(next.err, "") << line;
        EXPECT_EQ(entries(dir.path()), want) << line;
      }
    }
  }
}

}  // namespace
