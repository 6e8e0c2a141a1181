// Whole-program tests of tarniv's run files: checked before anything is written,
// never an input nor standard output, links, files the user may not write, the
// done marker, the umask, and putting the files in place all or none.
#include <gtest/gtest.h>

#include <pwd.h>

#include "tarniv_e2e.hpp"

namespace {

using namespace tarniv_e2e;

// A failed write ends the run with a message and status 1; the done marker is made
// only when everything else was written, and no output file replaces an older one
// with a part of itself.
TEST_F(TarnivWithData, FailedWritesEndTheRun) {
  TempDir dir;
  const std::string obs = dir.write("obs.txt", simulate(dir.write("t.txt", kOneTruth), {}));
  const std::string help = dir.write("help.txt", "tarniv help\n");
  const std::string t = shell_quote(kTarniv);
  struct Case {
    const char* name;
    std::string command;
    std::string err;   // the message
    const char* kept;  // file that must keep its old text, or ""
  } cases[] = {
      {"orbit lines to a full device", "exec " + t + " -done < obs.txt > /dev/full",
       "Cannot write standard output: No space left on device\n", ""},
      // A file may not grow past 512 bytes: the log is written in part.
      {"log on a full disk", "trap '' XFSZ; ulimit -f 1; exec " + t + " -logfile -done < obs.txt",
       "Cannot write LogFile.txt: File too large\n", "LogFile.txt"},
      {"help to a full device", "exec " + t + " -help -helpfile=help.txt > /dev/full",
       "Quitting...\nCannot write standard output: No space left on device\n", ""},
      {"version to a full device", "exec " + t + " -version 2> /dev/full", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.kept) dir.write(c.kept, "old text\n");
    const auto before = entries(dir.path());
    const ChildResult r = shell(c.command, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(entries(dir.path()), before) << "no done marker, no file left behind";
    if (*c.kept) {
      EXPECT_EQ(slurp(dir.path() + "/" + c.kept), "old text\n");
    }
  }
}

// An output of the run that is one of its inputs (by another name too) is refused
// before anything is written.
TEST_F(TarnivWithData, OutputsNeverOverwriteAnInput) {
  TempDir dir;
  const std::string text = simulate(dir.write("t.txt", kOneTruth), {});
  const std::string t = shell_quote(kTarniv);
  struct Case {
    const char* name;
    std::string setup;    // shell commands before the run
    std::string command;
    const char* input;    // the input file, unchanged afterwards
    std::string err;
  } cases[] = {
      {"log is the observations", "cp obs.txt LogFile.txt", t + " -logfile < LogFile.txt", "LogFile.txt",
       "Output file LogFile.txt is the input standard input (the same file): an input is never overwritten\n"},
      {"bad-H file is a link to the observations", "ln obs.txt BadH.w", t + " -badh -runname=w < obs.txt",
       "obs.txt",
       "Output file BadH.w is the input standard input (the same file): an input is never overwritten\n"},
      {"running marker is the observations", "cp obs.txt running.txt", t + " -running < running.txt",
       "running.txt",
       "Output file running.txt is the input standard input (the same file): an input is never overwritten\n"},
      // (The ephemeris is a stand-in of the run's folder: the outputs are refused before it is read.)
      {"done marker is a link to the ephemeris", "echo x > de.bin; ln -s de.bin done.txt",
       t + " -done -defile=de.bin < obs.txt", "de.bin",
       "Output file done.txt is the input de.bin (the same file): an input is never overwritten\n"},
      {"orbit lines appended to the observations", "", t + " < obs.txt >> obs.txt", "obs.txt",
       "Standard output is the input standard input (the same file): an input is never overwritten\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run;
    run.write("obs.txt", text);
    ASSERT_EQ(shell(c.setup, run.path()).status, 0);
    const ChildResult r = shell(c.command, run.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(slurp(run.path() + "/" + c.input), c.input == std::string("de.bin") ? "x\n" : text)
        << "the input is untouched";
  }
}

// A run that stops leaves the files of the earlier run of its name as they were,
// except the earlier run's done marker, which goes when the new run starts; the
// next good run makes it again.
TEST_F(TarnivWithData, StoppedRunLeavesTheEarlierRunsFiles) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  const std::string unknown = "X1 abc 10 5 20 V 568 n\nX1 abc 10 5 20 V 568 n\nX1 abc 10 5 20 V 568 n\n";
  const std::string t = "exec " + shell_quote(kTarniv) + " " + kAllRunFiles + " -runname=k";
  struct Case {
    const char* name;
    std::string command;
    std::string err_start;
  } cases[] = {
      {"observation that reads in no layout", t + " < bad.txt", "Don't recognize observation format!\n"},
      {"unreadable observations", t + " < .", "Cannot read the observations: standard input after line 0"},
      {"damaged ephemeris", t + " -defile=de.bin < obs.txt", "DE405 file de.bin: shorter than its two header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("obs.txt", obs);
    dir.write("bad.txt", obs + unknown);
    dir.write("de.bin", "x");
    const ChildResult good = shell(t + " < obs.txt", dir.path());
    ASSERT_EQ(good.status, 0) << good.err;
    auto before = snapshot(dir.path());
    ASSERT_EQ(before.count("done.k"), 1u);
    ASSERT_NE(before.at("LogFile.k").find("Number of objects examined  =         1"), std::string::npos);

    const ChildResult r = shell(c.command, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
    before.erase("done.k");
    EXPECT_EQ(snapshot(dir.path()), before) << "the earlier run's files kept, its done marker gone";

    const ChildResult again = shell(t + " < obs.txt", dir.path());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(slurp(dir.path() + "/done.k"), "");
    EXPECT_FALSE(exists(dir.path() + "/running.k"));
  }
}

// An existing run file that the user may not write (another user's, mode 444, in a
// folder anyone may write), or the file a link as run file names, is refused
// before anything is written and kept; without one the same run succeeds.
TEST_F(TarnivWithData, RunFilesTheUserMayNotWriteAreKept) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  // The ordinary user reads a copy of the DE405 file: the build's may lie where it cannot
  // reach (a checkout under /root).
  TempDir data(0755);
  const std::string de405 = data.copy(kDe405, "de405.bin");
  const struct {
    const char* name;
    const char* file;    // nullptr: no protected file
    const char* link;    // the link to it as run file, or nullptr
    bool ordinary_user;
    int status;
  } cases[] = {
      {"no protected file", nullptr, nullptr, true, 0},
      {"log", "LogFile.r", nullptr, true, 1},
      {"zero-solution file", "ZeroSol.r", nullptr, true, 1},
      {"multiple-solution file", "MSolution.r", nullptr, true, 1},
      {"bad-H file", "BadH.r", nullptr, true, 1},
      {"done marker", "done.r", nullptr, true, 1},
      {"log a link to a protected file", "kept.txt", "LogFile.r", true, 1},
      {"done marker a link to a protected file", "kept.txt", "done.r", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    std::string locked;
    if (c.file) {
      locked = dir.write(c.file, "old\n");
      ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    }
    if (c.link) {
      ASSERT_EQ(::symlink(c.file, (dir.path() + "/" + c.link).c_str()), 0);
    }
    const auto before = entries(dir.path());
    const ChildResult r = testsupport::run_program(
        kTarniv, {"-logfile", "-statfiles", "-badh", "-done", "-running", "-runname=r"}, dir.path(),
        {"TARNIV_DATA=" + de405}, obs, c.ordinary_user);
    ASSERT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.r")).at(0), "Number of objects examined  =         1");
      EXPECT_TRUE(exists(dir.path() + "/done.r"));
      continue;
    }
    const std::string named = c.link ? std::string(c.link) + " (the file " + locked + " it names)" : c.file;
    EXPECT_EQ(r.err, "Output file " + named + " cannot be written: Permission denied; it is kept as it was\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(dir.path()), before) << "nothing made, nothing removed";
    EXPECT_EQ(slurp(locked), "old\n");
    struct stat st {};
    ASSERT_EQ(::stat(locked.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
}

// Root may replace a run file of mode 444.
TEST_F(TarnivWithData, RootMayReplaceARunFileOfMode444) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: replacing a run file of mode 444";
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  TempDir dir;
  ASSERT_EQ(::chmod(dir.write("LogFile.r", "old\n").c_str(), 0444), 0);
  const ChildResult r = tarniv({"-logfile", "-statfiles", "-badh", "-done", "-running", "-runname=r"}, obs,
                               dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.r")).at(0), "Number of objects examined  =         1");
  EXPECT_TRUE(exists(dir.path() + "/done.r"));
}

// A run file that is a symbolic link to a file writes that file and stays a link,
// except the done marker: the earlier run's goes by its name (the link), and the
// file it named stays. A running marker that exists, a link among others, is never
// written through.
TEST_F(TarnivWithData, RunFileLinksWriteTheFilesTheyName) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  TempDir dir;
  dir.write("obs.txt", obs);
  ASSERT_TRUE(fs::create_directory(dir.path() + "/keep"));
  const char* const links[][2] = {{"LogFile.k", "keep/log.txt"},
                                  {"ZeroSol.k", "keep/zero.txt"},
                                  {"MSolution.k", "keep/mult.txt"},
                                  {"BadH.k", "keep/badh.txt"},
                                  {"done.k", "keep/done.txt"}};
  for (const auto& l : links) {
    dir.write(l[1], "old\n");
    ASSERT_EQ(::symlink(l[1], (dir.path() + "/" + l[0]).c_str()), 0);
  }
  const ChildResult r = shell("exec " + shell_quote(kTarniv) + " " + kAllRunFiles + " -runname=k < obs.txt", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& l : links) {
    SCOPED_TRACE(l[0]);
    const bool done = std::string(l[0]) == "done.k";
    struct stat st {};
    ASSERT_EQ(::lstat((dir.path() + "/" + l[0]).c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), !done) << "still a link, but the done marker";
    if (done) {
      EXPECT_EQ(slurp(dir.path() + "/" + l[1]), "old\n") << "the file the done marker named kept";
    } else {
      EXPECT_NE(slurp(dir.path() + "/" + l[1]), "old\n") << "the file it names written";
    }
  }
  EXPECT_EQ(lines_of(slurp(dir.path() + "/keep/log.txt")).at(0), "Number of objects examined  =         1");
  EXPECT_EQ(entries(dir.path() + "/keep"),
            (std::vector<std::string>{"badh.txt", "done.txt", "log.txt", "mult.txt", "zero.txt"}));

  // The running marker a link to a file, or a link to nothing: the run is refused,
  // the file untouched and nothing made through the link.
  for (const char* to : {"keep/log.txt", "keep/new.txt"}) {
    SCOPED_TRACE(to);
    ASSERT_EQ(::symlink(to, (dir.path() + "/running.v").c_str()), 0);
    const std::string log = slurp(dir.path() + "/keep/log.txt");
    const ChildResult v = shell("exec " + shell_quote(kTarniv) + " -running -runname=v < obs.txt", dir.path());
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err, "The running marker running.v exists: another run of this name is going, or one ended without "
                     "removing it. If no run of this name is going, remove running.v\n");
    EXPECT_EQ(slurp(dir.path() + "/keep/log.txt"), log);
    EXPECT_FALSE(exists(dir.path() + "/keep/new.txt"));
    ::unlink((dir.path() + "/running.v").c_str());
  }
}

// Standard output that is one of the files the run writes (by its name, a symbolic
// or a hard link) is refused before anything is written; a run file the run does
// not write may take the orbit lines.
TEST_F(TarnivWithData, StandardOutputIsNeverARunFile) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  struct Case {
    const char* name;
    std::string setup;    // shell commands before the run
    std::string command;  // the run, its standard output included
    std::string file;     // the run file named in the refusal, "" when the run goes on
  } cases[] = {
      {"log", "", "\"$PROG\" -logfile -runname=so < obs.txt > LogFile.so", "LogFile.so"},
      {"done marker", "", "\"$PROG\" -done -runname=so2 < obs.txt > done.so2", "done.so2"},
      {"running marker", "", "\"$PROG\" -running -runname=r < obs.txt > running.r", "running.r"},
      {"multiple-solution file", "", "\"$PROG\" -statfiles=mult < obs.txt > MSolution.txt", "MSolution.txt"},
      {"bad-H file", "", "\"$PROG\" -badh < obs.txt > BadH.txt", "BadH.txt"},
      {"zero-solution file by a symbolic link", "ln -s out.txt ZeroSol.z; ",
       "\"$PROG\" -statfiles=zero -runname=z < obs.txt > out.txt", "ZeroSol.z"},
      {"log by a hard link", ": > out.txt; ln out.txt LogFile.h; ", "\"$PROG\" -logfile -runname=h < obs.txt > out.txt",
       "LogFile.h"},
      {"log not written by the run", "", "\"$PROG\" -runname=so < obs.txt > LogFile.so", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("obs.txt", obs);
    // (The folder is listed here, in byte order: a shell's listing follows the
    // language setting.)
    ASSERT_EQ(prog_shell(c.setup + ":", dir.path()).status, 0);
    const std::vector<std::string> before = entries(dir.path());
    const ChildResult r = prog_shell(c.command + "; echo \"status $?\"", dir.path());
    const std::vector<std::string> after = entries(dir.path());
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out << r.err;
    const auto status = lines.begin();
    const std::string out_file = c.command.substr(c.command.rfind("> ") + 2);
    if (c.file.empty()) {
      EXPECT_EQ(*status, "status 0") << r.err;
      EXPECT_EQ(lines_of(slurp(dir.path() + "/" + out_file)).size(), 1u) << "the orbit line";
      continue;
    }
    EXPECT_EQ(*status, "status 1");
    EXPECT_EQ(r.err, "Standard output is the run file " + c.file +
                         " (the same file): the run would write over its own output\n");
    auto want = before;
    if (std::find(want.begin(), want.end(), out_file) == want.end()) want.push_back(out_file);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(after, want) << "no file made, none removed";
    EXPECT_EQ(slurp(dir.path() + "/" + out_file), "");
  }
}

// Nothing reaches standard output before it is checked: a refused run (standard
// output one of the run files the command line names, or one of its inputs:
// the observations, the configuration file, the DE405 file, the help file, by
// the command line, the environment or the configuration file, whatever else it
// holds) leaves that file as it was, whatever it would have written first: the
// -debug line, the unrecognized-flag line (the arguments after it and the
// configuration count too), the help, the orbit lines.
TEST_F(TarnivWithData, StandardOutputIsCheckedBeforeItsFirstByte) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  const std::string run_file = "Standard output is the run file LogFile.so (the same file): the run would write over "
                               "its own output\n";
  const auto input = [](const std::string& name) {
    return "Standard output is the input " + name + " (the same file): an input is never overwritten\n";
  };
  struct Case {
    const char* name;
    std::string command;
    const char* file;  // standard output, unchanged by the run
    std::string err;
  } cases[] = {
      {"-debug onto the log", "\"$PROG\" -debug -logfile -runname=so < obs.txt >> LogFile.so", "LogFile.so", run_file},
      {"-debug onto the observations", "\"$PROG\" -debug < obs.txt >> obs.txt", "obs.txt", input("standard input")},
      {"-debug onto the configuration file", "\"$PROG\" -debug -config=c.cfg < obs.txt >> c.cfg", "c.cfg",
       input("c.cfg")},
      {"-debug onto the DE405 file", "\"$PROG\" -debug -defile=de.bin < obs.txt >> de.bin", "de.bin", input("de.bin")},
      {"-debug onto the DE405 file of TARNIV_DATA", "TARNIV_DATA=de.bin \"$PROG\" -debug < obs.txt >> de.bin",
       "de.bin", input("de.bin")},
      {"unrecognized flag onto the log", "\"$PROG\" -logfile -colour=red -runname=so < obs.txt >> LogFile.so",
       "LogFile.so", run_file},
      {"help onto the log", "\"$PROG\" -help -helpfile=h.txt -logfile -runname=so >> LogFile.so", "LogFile.so",
       run_file},
      {"help onto the help file", "\"$PROG\" -help -helpfile=h.txt >> h.txt", "h.txt", input("h.txt")},
      // The configuration names inputs too: it is read before the unrecognized-flag
      // line, wherever -config= stands.
      {"unrecognized flag onto the DEFILE of the configuration",
       "TARNIV_DATA= \"$PROG\" -config=cd.cfg -bogus < obs.txt >> de.bin", "de.bin", input("de.bin")},
      {"unrecognized flag onto the HELPFILE of the configuration", "\"$PROG\" -help -config=ch.cfg -bogus >> h.txt",
       "h.txt", input("h.txt")},
      {"unrecognized flag onto the DEFILE the configuration names by a link",
       "\"$PROG\" -bogus -config=cl.cfg < obs.txt >> de.bin", "de.bin", input("de.lnk")},
      // A value that is not a number before DEFILE: the quiet reading goes on to
      // the end; without the unrecognized flag the run stops at the value.
      {"unrecognized flag onto the DEFILE after a value that is not a number",
       "\"$PROG\" -config=cb.cfg -bogus < obs.txt >> de.bin", "de.bin", input("de.bin")},
      {"unrecognized flag over the first bytes of that DEFILE", "\"$PROG\" -config=cb.cfg -bogus < obs.txt 1<> de.bin",
       "de.bin", input("de.bin")},
      {"a value that is not a number stops the run", "\"$PROG\" -config=cb.cfg < obs.txt >> de.bin", "de.bin",
       "Configuration file cb.cfg line 1: \"abc\" is not a number\n"},
      // A named help file is an input without -help too.
      {"orbit lines onto the HELPFILE of the configuration", "\"$PROG\" -config=ch.cfg < obs.txt >> h.txt", "h.txt",
       input("h.txt")},
      {"orbit lines onto the help file of -helpfile=", "\"$PROG\" -helpfile=h.txt < obs.txt >> h.txt", "h.txt",
       input("h.txt")},
      {"orbit lines onto the help file of TARNIV_HELP", "TARNIV_HELP=h.txt \"$PROG\" < obs.txt >> h.txt", "h.txt",
       input("h.txt")},
      {"-debug onto the help file", "\"$PROG\" -debug -helpfile=h.txt < obs.txt >> h.txt", "h.txt", input("h.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("obs.txt", obs);
    dir.write("LogFile.so", "an earlier run's log\n");
    dir.write("c.cfg", "MAXRMS=0.1\n");
    dir.write("de.bin", "x\n");
    dir.write("h.txt", "help\n");
    dir.write("cd.cfg", "DEFILE=de.bin\n");
    dir.write("ch.cfg", "HELPFILE=h.txt\n");
    dir.write("cl.cfg", "DEFILE=de.lnk\n");
    dir.write("cb.cfg", "MAXRMS=abc\nDEFILE=de.bin\n");
    ASSERT_EQ(::symlink("de.bin", (dir.path() + "/de.lnk").c_str()), 0);
    const std::string before = slurp(dir.path() + "/" + c.file);
    const ChildResult r = prog_shell(c.command, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(slurp(dir.path() + "/" + c.file), before) << "not a byte written";
  }
  // Without standard output among them the same lines are written.
  TempDir dir;
  const ChildResult r = prog_shell("\"$PROG\" -logfile -colour=red -runname=so > out.txt", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(slurp(dir.path() + "/out.txt"), " Unrecognized flag -colour=\n");
}

// Only the files a run writes are its outputs: a run file the run does not write
// may be its input.
TEST_F(TarnivWithData, RunFileNotWrittenMayBeTheInput) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  TempDir dir;
  dir.write("LogFile.w", obs);
  const ChildResult r = prog_shell("exec \"$PROG\" -runname=w < LogFile.w", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(r.out).size(), 1u) << "the orbit line";
  EXPECT_EQ(slurp(dir.path() + "/LogFile.w"), obs);
}

// A run with -done removes the earlier run's marker by its name: a link done.k to
// a user's file goes, never that file, also when the run then stops (an
// observation line longer than the record length, status 1); the next run makes
// its marker as a new file of the name. A link to a device stays and is written
// in place.
TEST_F(TarnivWithData, DoneMarkerLinkNeverRemovesTheFileItNames) {
  const struct {
    const char* name;
    const char* to;  // what done.k links to
    bool link_kept;
  } cases[] = {
      {"a link to a user's file", "other/userfile", false},
      {"a link to a device", "/dev/null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(fs::create_directory(dir.path() + "/other"));
    dir.write("other/userfile", "the user's\n");
    dir.write("long.txt", std::string(300, '0') + "\n");
    ASSERT_EQ(::symlink(c.to, (dir.path() + "/done.k").c_str()), 0);
    const auto is_link = [&] {
      struct stat st {};
      return ::lstat((dir.path() + "/done.k").c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    const ChildResult stopped = prog_shell("exec \"$PROG\" -done -runname=k < long.txt", dir.path());
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err.substr(0, stopped.err.find('\n')),
              "Observation line longer than the record length of 255 characters");
    EXPECT_EQ(slurp(dir.path() + "/other/userfile"), "the user's\n");
    EXPECT_EQ(is_link(), c.link_kept);
    if (!c.link_kept) {
      EXPECT_FALSE(exists(dir.path() + "/done.k"));
    }
    const ChildResult next = prog_shell("exec \"$PROG\" -done -runname=k < /dev/null", dir.path());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(is_link(), c.link_kept);
    EXPECT_TRUE(exists(dir.path() + "/done.k"));
    EXPECT_EQ(slurp(dir.path() + "/other/userfile"), "the user's\n");
    EXPECT_EQ(entries(dir.path() + "/other"), std::vector<std::string>{"userfile"});
  }
}

// A done marker that is a folder, or a link to one, cannot be made: the run stops
// with status 1 before it computes anything or puts any file in place, and the
// earlier run's files stay as they were.
TEST_F(TarnivWithData, DoneMarkerThatIsAFolderStopsTheRunBeforeAnyFileIsReplaced) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  const std::string run = "exec \"$PROG\" -done -logfile -statfiles -badh -runname=k < obs.txt";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to a folder" : "a folder");
    TempDir dir;
    dir.write("obs.txt", obs);
    ASSERT_TRUE(fs::create_directory(dir.path() + "/sub"));
    const ChildResult good = prog_shell(run, dir.path());
    ASSERT_EQ(good.status, 0) << good.err;
    ASSERT_EQ(::unlink((dir.path() + "/done.k").c_str()), 0);
    if (link) {
      ASSERT_EQ(::symlink("sub", (dir.path() + "/done.k").c_str()), 0);
    } else {
      ASSERT_TRUE(fs::create_directory(dir.path() + "/done.k"));
    }
    const auto before = tree(dir.path());
    const ChildResult r = prog_shell(run, dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string named = link ? "done.k (the file " + fs::canonical(dir.path() + "/sub").string() + " it names)"
                                   : "done.k";
    EXPECT_EQ(r.err, "Cannot create the file " + named + ": Is a directory\n");
    EXPECT_EQ(r.out, "") << "stopped before the first object";
    EXPECT_EQ(tree(dir.path()), before) << "the earlier run's files kept as they were";
  }
}

// A run file whose name becomes a folder holding a user's file after the run
// checked it (while the run waits for its observations on a pipe) is never
// replaced nor moved: the run stops with status 1 when it puts its files in
// place, says why, and the folder and its file stay where they were; the earlier
// run's other files are kept and nothing of the run is left.
TEST_F(TarnivWithData, RunFileThatBecomesAFolderStaysWhereItIs) {
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  TempDir dir;
  dir.write("obs.txt", obs);
  const std::string run = "\"$PROG\" " + kAllRunFiles + " -runname=r";
  ASSERT_EQ(prog_shell("exec " + run + " < obs.txt", dir.path()).status, 0);
  auto before = snapshot(dir.path());
  const ChildResult r = prog_shell(
      "ulimit -c 0; mkfifo in; " + run + " < in > a.out 2> a.err & a=$!; exec 3> in; " + run_files_open("r") +
          "while kill -0 $a 2> /dev/null && ! ready; do sleep 0.01; done; "
          "rm LogFile.r; mkdir LogFile.r; echo mine > LogFile.r/notes.txt; "
          "cat obs.txt >&3; exec 3>&-; wait $a; echo \"status $?\"; rm in",
      dir.path());
  EXPECT_EQ(r.out, "status 1\n") << r.err;
  EXPECT_EQ(slurp(dir.path() + "/a.err"), "Cannot put LogFile.r in place: Is a directory\n");
  ASSERT_TRUE(fs::is_directory(dir.path() + "/LogFile.r"));
  EXPECT_EQ(entries(dir.path() + "/LogFile.r"), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(slurp(dir.path() + "/LogFile.r/notes.txt"), "mine\n");
  auto after = snapshot(dir.path());
  for (const char* n : {"LogFile.r", "a.out", "a.err"}) after.erase(n);
  before.erase("LogFile.r");
  before.erase("done.r");
  EXPECT_EQ(after, before) << "the earlier files kept, no marker, no marked folder";
}

// Under a umask that takes bits of the owner's own (0177, 0377, and even the
// owner's read and search bits: 0477, 0577, 0777; set in the run's shell), an
// ordinary user's run replaces its log and statistics (through marked folders,
// given mode 0700 whatever the umask) with status 0, all of them, and leaves no
// folder behind; a running marker left by a run killed under that umask has its
// owner's read and write bits, so that the next run (umask 022) removes it and
// goes on.
TEST_F(TarnivWithData, RunFilesReplacedUnderAUmaskThatTakesTheOwnersBits) {
  // The ordinary user runs copies: the build's may lie where it cannot reach.
  TempDir bin(0755);
  const std::string de405 = bin.copy(kDe405, "de405.bin");
  const std::string prog = bin.copy(kTarniv, "tarniv");
  ASSERT_EQ(::chmod(prog.c_str(), 0755), 0);
  const std::vector<std::string> files = {"LogFile.k", "MSolution.k", "ZeroSol.k"};
  for (const char* mask : {"0177", "0377", "0477", "0577", "0777"}) {
    SCOPED_TRACE(std::string("umask ") + mask);
    TempDir dir(0777);
    const auto run = [&](const std::string& umask, const std::string& command) {
      return testsupport::run_program("/bin/sh", {"-c", "umask " + umask + "; " + command}, dir.path(),
                                      {"TARNIV_DATA=" + de405, "PROG=" + prog}, "", true);
    };
    const std::string flags = "\"$PROG\" -logfile -statfiles -runname=k";
    const ChildResult first = run("022", "exec " + flags);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(entries(dir.path()), files);
    for (const std::string& f : files) std::ofstream(dir.path() + "/" + f, std::ios::app) << "earlier\n";
    const ChildResult r = run(mask, "exec " + flags);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(dir.path()), files) << "no folder left";
    for (const std::string& f : files)
      EXPECT_EQ(slurp(dir.path() + "/" + f).find("earlier"), std::string::npos) << f << " replaced";
    EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.k")).at(0), "Number of objects examined  =         0");

    // Killed while it waits for its observations on a pipe, once its marker names it.
    const ChildResult k =
        run(mask, "ulimit -c 0; mkfifo -m 600 in; " + flags + " -running < in > /dev/null 2>&1 & a=$!; exec 3> in; "
                  "while kill -0 $a 2> /dev/null && ! [ -s running.k ]; do sleep 0.01; done; "
                  "kill -KILL $a; wait $a; echo \"$? $a\"; exec 3>&-; rm in");
    std::istringstream got(k.out);
    int status = 0;
    std::string pid;
    got >> status >> pid;
    ASSERT_EQ(status, 137) << k.out << k.err;
    struct stat sb {};
    ASSERT_EQ(::stat((dir.path() + "/running.k").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0600, 0600u) << "the marker's owner may read and write it";
    const ChildResult next = run("022", "exec " + flags + " -running");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "Removed running.k: the running marker of tarniv process " + pid +
                            ", which ended without removing it\n");
    EXPECT_EQ(entries(dir.path()), files) << "no marker left";
  }
}

// The observations of the put-back tests: an earlier run's (one truth simulated),
// and the new run's, the same with one more object without an orbit, so that the
// new log and ZeroSol.u differ from the earlier ones.
void put_back_observations(std::string& earlier_obs, std::string& new_obs) {
  TempDir src;
  earlier_obs = simulate(src.write("t.txt", kOneTruth), {});
  const std::vector<std::string> obs_lines = lines_of(earlier_obs);
  ASSERT_GE(obs_lines.size(), 3u);
  new_obs = earlier_obs;
  for (std::size_t i = 0; i < 3; ++i) new_obs += "ZZ9" + obs_lines[i].substr(3) + "\n";
}

// Copies the files of one folder (an earlier run's) into another.
void copy_files(const TempDir& from, const TempDir& to) {
  for (const std::string& n : entries(from.path())) fs::copy_file(from.path() + "/" + n, to.path() + "/" + n);
}

// A rename, then a rename or a link, that fails while the run puts its files in
// place (the Nth of the run, each N in turn, through a library preloaded into the
// real program that makes it fail with EIO): the run stops with status 1, says
// which file it could not put in place and what it put back, and the run's files
// are the earlier run's whole, the same files byte for byte, with no second name or
// marked folder left; its done marker is gone, as after any stop. Without a failure
// they are the new run's whole. In one earlier run no log was written: the new log,
// in place before the failure, is then removed.
TEST_F(TarnivWithData, FailureWhilePuttingTheFilesInPlaceLeavesOneRunsWholeSet) {
  std::string earlier_obs, new_obs;
  ASSERT_NO_FATAL_FAILURE(put_back_observations(earlier_obs, new_obs));
  // The library is loaded from a folder of the test's own: a build folder whose
  // name holds blanks or colons cannot be named in LD_PRELOAD.
  TempDir lib;
  const std::string shim = lib.copy(NV_FAIL_CALLS_LIB, "fail_calls.so");
  const std::vector<std::string> files = {"-logfile", "-statfiles", "-badh", "-done", "-runname=u"};
  struct Case {
    const char* name;
    std::vector<std::string> earlier;  // the earlier run's flags
    const char* calls;                 // the calls that count
    std::vector<std::string> errs;     // for each N, what the run says (renames only)
  } cases[] = {
      {"every rename",
       files,
       "rename",
       {"Cannot put LogFile.u in place: Input/output error\n",
        "Cannot put MSolution.u in place: Input/output error\n"
        "Put back LogFile.u as it was before the run\n",
        "Cannot put ZeroSol.u in place: Input/output error\n"
        "Put back LogFile.u as it was before the run\nPut back MSolution.u as it was before the run\n",
        "Cannot put BadH.u in place: Input/output error\n"
        "Put back LogFile.u as it was before the run\nPut back MSolution.u as it was before the run\n"
        "Put back ZeroSol.u as it was before the run\n"}},
      {"every rename, the log new",
       {"-statfiles", "-badh", "-done", "-runname=u"},
       "rename",
       {"Cannot put MSolution.u in place: Input/output error\n"
        "Removed LogFile.u, which did not exist before the run\n",
        "Cannot put ZeroSol.u in place: Input/output error\n"
        "Removed LogFile.u, which did not exist before the run\nPut back MSolution.u as it was before the run\n",
        "Cannot put BadH.u in place: Input/output error\n"
        "Removed LogFile.u, which did not exist before the run\nPut back MSolution.u as it was before the run\n"
        "Put back ZeroSol.u as it was before the run\n"}},
      {"every rename and link", files, "rename,link", {}},
      {"every rename and link, the log new", {"-statfiles", "-badh", "-done", "-runname=u"}, "rename,link", {}},
  };
  // The new run with the library, the Nth counted call failing (0: none).
  const auto new_run = [&](const TempDir& dir, const char* calls, long n) {
    return tarniv(files, new_obs, dir.path(), fail_calls_env(shim, calls, std::to_string(n), dir.path() + "/calls"));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir earlier;
    const ChildResult e = tarniv(c.earlier, earlier_obs, earlier.path());
    ASSERT_EQ(e.status, 0) << e.err;
    // The new run's whole, as a run without the library writes it.
    TempDir ref;
    copy_files(earlier, ref);
    const std::string earlier_zerosol = slurp(ref.path() + "/ZeroSol.u");
    const ChildResult good = tarniv(files, new_obs, ref.path());
    ASSERT_EQ(good.status, 0) << good.err;
    std::map<std::string, std::string> new_texts;
    for (const std::string& n : entries(ref.path())) new_texts[n] = without_cpu_time(slurp(ref.path() + "/" + n));
    ASSERT_EQ(new_texts.size(), 5u) << "log, statistics, bad-H file, done marker";
    ASSERT_NE(new_texts.at("ZeroSol.u"), earlier_zerosol) << "the new run's differs from the earlier run's";

    // The new run with the library and no failure: how many calls count, and the
    // new run's whole.
    long count = 0;
    {
      TempDir dir;
      copy_files(earlier, dir);
      const auto before = run_set(dir.path());
      const ChildResult r = new_run(dir, c.calls, 0);
      ASSERT_EQ(r.status, 0) << r.err;
      count = static_cast<long>(lines_of(slurp(dir.path() + "/calls")).size());
      const auto after = run_set(dir.path());
      ASSERT_EQ(after.size(), new_texts.size()) << "nothing else left";
      for (const auto& [n, text] : new_texts) {
        SCOPED_TRACE(n);
        ASSERT_EQ(after.count(n), 1u);
        EXPECT_EQ(without_cpu_time(slurp(dir.path() + "/" + n)), text);
        EXPECT_EQ(after.at(n).substr(0, 2), "1 ") << "one name";
        // (The done marker is new whatever its inode: the earlier one went first.)
        if (n != "done.u") {
          EXPECT_TRUE(before.count(n) == 0 || before.at(n) != after.at(n)) << "a new file";
        }
      }
    }
    ASSERT_GE(count, 3) << "the calls that put the files in place were counted";
    if (!c.errs.empty()) {
      EXPECT_EQ(count, static_cast<long>(c.errs.size()));
    }

    // Each of them failing in turn.
    for (long n = 1; n <= count; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(count) + " fails");
      TempDir dir;
      copy_files(earlier, dir);
      auto before = run_set(dir.path());
      ASSERT_EQ(before.count("done.u"), 1u);
      const ChildResult r = new_run(dir, c.calls, n);
      EXPECT_EQ(r.status, 1);
      const auto said = lines_of(r.err);
      ASSERT_FALSE(said.empty());
      if (static_cast<std::size_t>(n) <= c.errs.size()) {
        EXPECT_EQ(r.err, c.errs[static_cast<std::size_t>(n - 1)]);
      } else {
        EXPECT_EQ(said[0].rfind("Cannot put ", 0), 0u) << r.err;
        EXPECT_NE(said[0].find(" in place: Input/output error"), std::string::npos) << r.err;
        for (std::size_t i = 1; i < said.size(); ++i)
          EXPECT_TRUE(said[i] == "Removed LogFile.u, which did not exist before the run" ||
                      (said[i].rfind("Put back ", 0) == 0 && said[i].find(" as it was before the run") != std::string::npos))
              << r.err;
      }
      before.erase("done.u");
      EXPECT_EQ(run_set(dir.path()), before) << "the earlier run's files, each one the same file, nothing else";
    }
  }
}

}  // namespace

namespace {

using namespace tarniv_e2e;

// The run files of a folder (run_set without the marked folders a run left).
std::map<std::string, std::string> files_of(const std::string& dir) {
  auto m = run_set(dir);
  for (const std::string& h : hidden_entries(dir)) m.erase(h);
  return m;
}

// Whether a line of text names the folder (a marked folder left, and said).
bool said(const std::string& text, const std::string& folder) {
  for (const std::string& l : lines_of(text))
    if (l.find(folder) != std::string::npos) return true;
  return false;
}

// An earlier run file that can have no second name (another user's that the user
// may not read, where the kernel protects hard links: here the preloaded library
// refuses every link named "earlier" with EPERM) is moved into the run's marked
// folder as the new file takes its name, the two names traded in one step (or,
// on a file system that cannot trade them or knows no rename flags at all, one
// after the other), and is put back
// from there. A rename, link or unlink failing with EIO, ENOSPC or EACCES (each N
// in turn) leaves the earlier run's whole set (the same files) or the new run's,
// never a mix; a marked folder left behind is named on standard error.
TEST_F(TarnivWithData, EarlierFileWithoutASecondNameIsPutBackAllTheSame) {
  std::string earlier_obs, new_obs;
  ASSERT_NO_FATAL_FAILURE(put_back_observations(earlier_obs, new_obs));
  TempDir lib;
  const std::string shim = lib.copy(NV_FAIL_CALLS_LIB, "fail_calls.so");
  const std::vector<std::string> files = {"-logfile", "-statfiles", "-badh", "-runname=u"};
  const struct {
    const char* name;
    std::vector<std::string> earlier;   // the earlier run's flags
    std::vector<std::string> settings;  // of the library, besides the failures
  } cases[] = {
      {"no second name", files, {"NV_REFUSE_LINKS_TO=earlier"}},
      {"no second name, the log new", {"-statfiles", "-badh", "-runname=u"}, {"NV_REFUSE_LINKS_TO=earlier"}},
      {"no second name, no exchange of names", files, {"NV_REFUSE_LINKS_TO=earlier", "NV_NO_EXCHANGE=1"}},
      {"no second name, no rename flags", files, {"NV_REFUSE_LINKS_TO=earlier", "NV_NO_RENAME_FLAGS=1"}},
      {"second names (as before)", files, {}},
  };
  const std::string calls = "rename,link,unlink";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir earlier;
    ASSERT_EQ(tarniv(c.earlier, earlier_obs, earlier.path()).status, 0);
    TempDir ref;
    copy_files(earlier, ref);
    ASSERT_EQ(tarniv(files, new_obs, ref.path()).status, 0);
    std::map<std::string, std::string> new_texts;
    for (const std::string& n : entries(ref.path())) new_texts[n] = without_cpu_time(slurp(ref.path() + "/" + n));
    ASSERT_EQ(new_texts.size(), 4u);

    // No failure: the new run's whole set, one name each, nothing left.
    long count = 0;
    {
      TempDir dir;
      copy_files(earlier, dir);
      const ChildResult r =
          tarniv(files, new_obs, dir.path(), fail_calls_env(shim, calls, "0", dir.path() + "/calls", c.settings));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      count = static_cast<long>(lines_of(slurp(dir.path() + "/calls")).size());
      const auto after = run_set(dir.path());
      ASSERT_EQ(after.size(), new_texts.size()) << "nothing else left";
      for (const auto& [n, text] : new_texts) {
        SCOPED_TRACE(n);
        EXPECT_EQ(without_cpu_time(slurp(dir.path() + "/" + n)), text);
        EXPECT_EQ(after.at(n).substr(0, 2), "1 ") << "one name";
      }
    }
    ASSERT_GE(count, 4);

    for (const char* error : {"EIO", "ENOSPC", "EACCES"}) {
      for (long n = 1; n <= count; ++n) {
        SCOPED_TRACE(std::string(error) + " at call " + std::to_string(n) + " of " + std::to_string(count));
        TempDir dir;
        copy_files(earlier, dir);
        auto before = run_set(dir.path());
        const ChildResult r = tarniv(files, new_obs, dir.path(),
                                     fail_calls_env(shim, calls, std::to_string(n) + ":" + error,
                                                    dir.path() + "/calls", c.settings));
        const auto got = files_of(dir.path());
        if (r.status == 0) {
          ASSERT_EQ(got.size(), new_texts.size()) << r.err;
          for (const auto& [name, text] : new_texts) {
            EXPECT_EQ(without_cpu_time(slurp(dir.path() + "/" + name)), text) << name;
            EXPECT_EQ(got.at(name).substr(0, 2), "1 ") << name << ": one name";
          }
        } else {
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.err.rfind("Cannot put ", 0), 0u) << r.err;
          EXPECT_EQ(got, before) << "the earlier run's files, each one the same file\n" << r.err;
        }
        // A marked folder left behind is said; none is left unsaid.
        for (const std::string& h : hidden_entries(dir.path())) EXPECT_TRUE(said(r.err, h)) << h << "\n" << r.err;
      }
    }
  }

  // Without an exchange of names, the earlier log moved aside, the rename of the
  // new one onto its name failing and the rename back too (renames 5 and 6: the
  // new log named "earlier", the exchange refused, named "partial" again, the
  // earlier log moved aside): the name holds no file, and the message says where
  // the earlier log is kept, whole.
  TempDir earlier;
  ASSERT_EQ(tarniv(files, earlier_obs, earlier.path()).status, 0);
  TempDir dir;
  copy_files(earlier, dir);
  const auto before = run_set(dir.path());
  const ChildResult r = tarniv(files, new_obs, dir.path(),
                               fail_calls_env(shim, "rename", "5,6", dir.path() + "/calls",
                                              {"NV_REFUSE_LINKS_TO=earlier", "NV_NO_EXCHANGE=1"}));
  EXPECT_EQ(r.status, 1);
  const auto left = hidden_entries(dir.path());
  ASSERT_EQ(left.size(), 1u) << r.err;
  EXPECT_EQ(r.err, "Cannot put LogFile.u in place: Input/output error; LogFile.u holds no file, and the earlier one "
                   "is kept as " + left[0] + "/earlier\n");
  EXPECT_FALSE(exists(dir.path() + "/LogFile.u"));
  const auto kept = run_set(dir.path() + "/" + left[0]);
  ASSERT_EQ(kept.count("earlier"), 1u);
  EXPECT_EQ(kept.at("earlier"), before.at("LogFile.u")) << "the earlier log, the same file";
  auto rest = files_of(dir.path());
  auto want = before;
  want.erase("LogFile.u");
  EXPECT_EQ(rest, want) << "the other files as they were";
}

// As an ordinary user (nobody), in a run folder anyone may write: an earlier log
// of root's that the user may write but not read (0622, 0222) cannot be given a
// second name where the kernel protects hard links, and is replaced all the same,
// keeping its permissions; when putting a later file in place fails, it is put
// back, the same file. In a folder with the sticky bit the user may take a name
// away only from a file of their own or in a folder of their own: another user's
// file in another user's folder is refused before anything is written.
TEST_F(TarnivWithData, RunFileOfAnotherUserTheUserMayNotReadIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of another user, and runs as nobody";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Without protected hard links the user may give root's file a second name,
  // and the rows of a file that can have none show nothing of their own.
  const bool protected_links = slurp("/proc/sys/fs/protected_hardlinks") == "1\n";
  TempDir src;
  const std::string obs = simulate(src.write("t.txt", kOneTruth), {});
  TempDir data(0755);
  const std::string de405 = data.copy(kDe405, "de405.bin");
  const std::string shim = data.copy(NV_FAIL_CALLS_LIB, "fail_calls.so");
  const std::vector<std::string> one = {"-logfile", "-runname=u"};
  const std::vector<std::string> four = {"-logfile", "-statfiles", "-badh", "-runname=u"};
  const struct {
    const char* name;
    mode_t folder, log;
    bool folder_nobodys;  // the run folder is the user's (else root's)
    bool log_nobodys;     // the earlier log is the user's (else root's)
    bool no_second_name;  // the point of the row: the log can have no second name
    bool others;          // ZeroSol.u, MSolution.u and BadH.u of root's too (0666)
    const char* fail;     // the library's failures ("" none)
    int status;
    std::string err;
  } cases[] = {
      {"0622 in a folder of 0777", 0777, 0622, false, false, true, false, "", 0, ""},
      {"0222 in a folder of 0777", 0777, 0222, false, false, true, false, "", 0, ""},
      {"0666 in a folder of 0777 (a second name)", 0777, 0666, false, false, false, false, "", 0, ""},
      {"0622 with three more, the last rename failing", 0777, 0622, false, false, true, true, "last", 1, ""},
      {"0622 in a folder of 1777", 01777, 0622, false, false, false, false, "", 1,
       "Output file LogFile.u cannot be replaced: it is another user's, in a folder with the sticky bit (Operation "
       "not permitted); it is kept as it was\n"},
      {"0622 in a folder of 1777 of the user's", 01777, 0622, true, false, false, false, "", 0, ""},
      {"the user's 0644 in a folder of 1777", 01777, 0644, false, true, false, false, "", 0, ""},
  };
  std::vector<std::string> passed_over;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.no_second_name && !protected_links) {
      passed_over.push_back(c.name);
      continue;
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folder), 0);
    if (c.folder_nobodys) {
      ASSERT_EQ(::chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(::chmod(dir.write("LogFile.u", "old log\n").c_str(), c.log), 0);
    if (c.log_nobodys) {
      ASSERT_EQ(::chown((dir.path() + "/LogFile.u").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    if (c.others) {
      for (const char* f : {"ZeroSol.u", "MSolution.u", "BadH.u"}) {
        ASSERT_EQ(::chmod(dir.write(f, std::string("old ") + f + "\n").c_str(), 0666), 0);
      }
    }
    const auto before = run_set(dir.path());
    const std::vector<std::string>& flags = c.others ? four : one;
    std::vector<std::string> env = {"TARNIV_DATA=" + de405};
    if (*c.fail != '\0') {
      // The count of renames, then the last one failing.
      TempDir probe(0777);
      for (const auto& [n, text] : before) {
        (void)text;
        ASSERT_EQ(::chmod(probe.write(n, "old\n").c_str(), n == "LogFile.u" ? c.log : 0666), 0);
      }
      const std::string log = probe.path() + "/calls";
      const ChildResult p = testsupport::run_program(kTarniv, flags, probe.path(),
                                                     fail_calls_env(shim, "rename", "0", log, {"TARNIV_DATA=" + de405}),
                                                     obs, true);
      ASSERT_EQ(p.status, 0) << p.err;
      const std::size_t renames = lines_of(slurp(log)).size();
      ASSERT_GE(renames, 4u);
      env = fail_calls_env(shim, "rename", std::to_string(renames), probe.path() + "/calls2", {"TARNIV_DATA=" + de405});
    }
    const ChildResult r = testsupport::run_program(kTarniv, flags, dir.path(), env, obs, true);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(hidden_entries(dir.path()), std::vector<std::string>{}) << "no marked folder left";
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/LogFile.u").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.log) << "the permissions of the file replaced";
    if (c.status == 0) {
      EXPECT_EQ(st.st_uid, nobody->pw_uid) << "the new log is the user's";
      EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.u")).at(0), "Number of objects examined  =         1");
    } else {
      EXPECT_EQ(run_set(dir.path()), before) << "the earlier files, each one the same file\n" << r.err;
    }
  }
  if (!passed_over.empty()) {
    std::string rows;
    for (const std::string& n : passed_over) rows += "; " + n;
    GTEST_SKIP() << "fs.protected_hardlinks is not 1: passed over" << rows << "; the others passed";
  }
}

}  // namespace
