// Whole-script tests of the data step's observatory-code step (scripts/data/40-obscode.sh):
// where make_obscode is compiled and run, its private folder, what it hands its programs and
// how obscode.mpc is put in place (data_step_fixture.hpp).
#include "data_step_fixture.hpp"

#include <sched.h>

#include <iostream>

namespace datastep {
namespace {

// Shell lines that set o to the argument after -o: a stand-in compiler's output.
constexpr const char* kOutputArgument = "o=\nprev=\nfor a; do [ \"$prev\" = -o ] && o=$a; prev=$a; done\n";

// What a child reports to the test on its standard output: a name, the length of the value
// and the value, whatever bytes it holds.
void report(const std::string& name, const std::string& value) {
  std::cout << name << '\n' << value.size() << '\n' << value;
}
// The values a child reported, by name.
std::map<std::string, std::string> reported(const std::string& out) {
  std::map<std::string, std::string> got;
  std::istringstream in(out);
  std::string name, size;
  while (std::getline(in, name) && std::getline(in, size)) {
    std::string value(std::stoul(size), '\0');
    in.read(value.data(), static_cast<std::streamsize>(value.size()));
    got[name] = value;
  }
  return got;
}

// The data folder may be written by other users: nothing there is compiled into or run. A
// program put in DIR/.tools, newer than make_obscode's sources, is not run, a link put
// there in place of that folder leads no file elsewhere, and the step, whose build has no
// make_obscode, compiles its own in a private folder in the project's build folder (the
// data folder is not the user's own) that it removes at its end, and makes obscode.mpc.
// DIR/.tools is left as it was.
TEST_F(DataStep, ProgramPutInTheDataFolderIsNotRun) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the data folder to another user (chown) needs root";
  const fs::path proof = dir_.path() + "/PROOF", elsewhere = dir_.path() + "/nobody's folder";
  const fs::path tmp = dir_.path() + "/tmp";
  ASSERT_TRUE(give(data_, kNobody, kNogroup, 0755));
  const std::string planted = proof_program(proof);
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? ".tools a link to another user's folder" : "a program in .tools");
    for (const fs::path& p :
         {data_ / ".tools", elsewhere, tmp, data_ / "obscode.mpc", data_ / ".obscode.source", proof})
      fs::remove_all(p);
    make_dirs(tmp);
    const fs::path tools = link ? elsewhere : data_ / ".tools";
    make_dirs(tools);
    ASSERT_TRUE(give(tools, kNobody, kNogroup, 0755));
    if (link) {
      fs::create_directory_symlink(elsewhere, data_ / ".tools");
      ASSERT_TRUE(give(data_ / ".tools", kNobody, kNogroup, 0777));
    } else {
      write_file(tools / "make_obscode", planted, true);
      fs::last_write_time(tools / "make_obscode", years_ahead());
      ASSERT_TRUE(give(tools / "make_obscode", kNobody, kNogroup, 0755));
    }
    const auto r = run_step("40-obscode.sh", {"NV_BIN_DIR=/nonexistent", "TMPDIR=" + tmp.string()});
    EXPECT_EQ(r.status, 0) << r.out + r.err;
    EXPECT_FALSE(fs::exists(proof)) << slurp(proof);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data_ / "obscode.mpc")));
    EXPECT_TRUE(slurp(data_ / "obscode.mpc") == slurp(fs::path(NV_DATA_DIR) / "obscode.mpc"));
    if (link) {
      EXPECT_EQ(fs::read_symlink(data_ / ".tools"), elsewhere);
      EXPECT_EQ(testsupport::entries(elsewhere.string()), std::vector<std::string>{});
    } else {
      EXPECT_EQ(testsupport::entries(tools.string()), std::vector<std::string>{"make_obscode"});
      EXPECT_EQ(slurp(tools / "make_obscode"), planted);
    }
    EXPECT_EQ(testsupport::entries(tmp.string()), std::vector<std::string>{});
    expect_no_private_folder(root_ / "build");
  }
}

// make_obscode writes its file in the step's private folder, which the step removes however
// it ends; obscode.mpc is put in place only once the tool has made it. A tool that ends well
// without making it fails the step, saying so; a tool that fails, or a step stopped by a
// signal, keeps the earlier file. (Stand-ins for a current make_obscode of the build.)
TEST_F(DataStep, ObscodeFileIsPutInPlaceOnlyOnceMade) {
  const fs::path bin = dir_.path() + "/fakebin", tmp = dir_.path() + "/tmp";
  make_dirs(bin);
  const std::string tool = (bin / "make_obscode").string();
  const struct {
    const char* name;
    const char* ending;  // what the stand-in does with its output, $1
    int status;          // of the step; -1 stopped by a signal
    std::string said;
    std::string file;    // obscode.mpc afterwards
  } endings[] = {
      {"the tool ends well without the file", "exit 0", 1, "40-obscode: " + tool + " ended without making obscode.mpc",
       "earlier\n"},
      {"the tool fails", "printf 'part' > \"$1\"; echo 'make_obscode: refused' >&2; exit 1", 1,
       "make_obscode: refused", "earlier\n"},
      {"the step is stopped", "printf 'part' > \"$1\"; kill -TERM $PPID; exit 0", -1, "", "earlier\n"},
      {"the tool makes the file", "printf '500 Geocentric\\n' > \"$1\"", 0, "obscode.mpc: 1 codes read from ",
       "500 Geocentric\n"},
  };
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    fs::remove_all(tmp);
    make_dirs(tmp);
    write_file(data_ / "obscode.mpc", "earlier\n");
    fs::remove(data_ / ".obscode.source");
    write_file(tool, std::string("#!/bin/sh\n") + e.ending + "\n", true);
    fs::last_write_time(tool, years_ahead());
    const auto r = run_step("40-obscode.sh", {"NV_BIN_DIR=" + bin.string(), "TMPDIR=" + tmp.string()});
    EXPECT_EQ(r.status, e.status) << r.out + r.err;
    EXPECT_EQ(r.signal, e.status == -1 ? SIGTERM : 0);
    EXPECT_NE((r.out + r.err).find(e.said), std::string::npos) << r.out + r.err;
    EXPECT_EQ(slurp(data_ / "obscode.mpc"), e.file);
    EXPECT_EQ(testsupport::entries(tmp.string()), std::vector<std::string>{});
    expect_no_private_folder(data_);
  }
}

// The obscode step compiles its own make_obscode where programs may run: not in TMPDIR, which
// may be mounted noexec, but in a private folder of the user's own data folder, which it
// removes. When that folder's disk is full, the step says which folder is full.
TEST_F(DataStep, ObscodeToolCompiledWhereProgramsMayRun) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path noexec = dir_.path() + "/noexec", full = dir_.path() + "/full data";
  make_dirs(noexec);
  make_dirs(full);
  fs::remove(data_ / "obscode.mpc");
  // The mounts and the runs on them are a child's, with mounts of its own: they vanish with
  // it, however the test ends. It reports what the parent checks.
  const auto child = testsupport::run_in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return report("skip", std::string("cannot have mounts of its own: ") + std::strerror(errno));
    if (::mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=8m,mode=0755") != 0)
      return report("skip", std::string("cannot mount a file system here: ") + std::strerror(errno));
    auto r = run_step("40-obscode.sh", {"NV_BIN_DIR=/nonexistent", "TMPDIR=" + noexec.string()});
    report("status", std::to_string(r.status));
    report("said", r.out + r.err);

    // A data folder on a full disk: the built tool writes obscode.mpc in the private folder there.
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0)
      return report("full: cannot mount", std::strerror(errno));
    {
      std::ofstream fill(full / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      for (int k = 0; k < 1000 && fill; ++k) fill << block << std::flush;
    }
    r = run_step("40-obscode.sh", {}, full);
    report("full: status", std::to_string(r.status));
    report("full: out", r.out);
    report("full: err", r.err);
    report("full: obscode.mpc", fs::exists(full / "obscode.mpc") ? "made" : "none");
    std::string left;
    for (const auto& e : testsupport::entries(full.string())) left += e + "\n";
    report("full: left", left);
  });
  ASSERT_EQ(child.status, 0) << child.err;
  auto got = reported(child.out);
  if (got.count("skip")) GTEST_SKIP() << got["skip"];
  EXPECT_EQ(got["status"], "0") << got["said"];
  EXPECT_TRUE(slurp(data_ / "obscode.mpc") == slurp(fs::path(NV_DATA_DIR) / "obscode.mpc"));
  expect_no_private_folder(data_);

  ASSERT_EQ(got.count("full: cannot mount"), 0u) << got["full: cannot mount"];
  EXPECT_NE(got["full: status"], "0") << got["full: out"] + got["full: err"];
  EXPECT_TRUE(has_line(got["full: err"],
                       "40-obscode: the disk of " + full.string() + " is full: no room for the private folder " +
                           full.string() + "/.obscode-run.",
                       " where obscode.mpc is made; make room there"))
      << got["full: err"];
  EXPECT_EQ(got["full: obscode.mpc"], "none");
  EXPECT_EQ(got["full: left"], "filler\n");
}

// The obscode step compiles its make_obscode, and runs it, only in a folder of the user's own:
// in the data folder when that is so, by its real path; a team's shared data folder, named
// directly, takes the step's files, but the private folder is made in the project's build
// folder, not in it, and, where the project has no build folder (a build
// elsewhere), in the bin folder the step takes its tools from (NV_BIN_DIR), whose stale
// make_obscode is not run. With none of the three the user's own, the step stops, naming
// each, and makes nothing. Below a team folder, trusted or not, nothing is made at all. (A
// stand-in g++ notes where it compiles to, then compiles.)
TEST_F(DataStep, ObscodeToolCompiledOnlyInAFolderOfTheUsersOwnWithoutTrust) {
  write_file(client_ / "g++",
             std::string("#!/bin/sh\n") + kOutputArgument +
                 "echo \"compiled in $(readlink -f \"$(dirname \"$o\")\")\" >> \"$FAKE_LOG\"\n"
                 "exec " + real_program("g++") + " \"$@\"\n",
             true);
  const fs::path open = dir_.path() + "/team", team = dir_.path() + "/team data", link = dir_.path() + "/my link";
  const fs::path theirs = dir_.path() + "/another user's team folder";
  const fs::path qbuild = dir_.path() + "/my qbuild", bin = qbuild / "bin", proof = dir_.path() + "/PROOF";
  make_dirs(team);
  fs::permissions(team, static_cast<fs::perms>(0777));
  make_dirs(open / "data");
  fs::permissions(open, static_cast<fs::perms>(0777));
  fs::create_directory_symlink(data_, link);
  make_dirs(bin);
  // The bin folder's make_obscode is older than its sources: the step compiles its own.
  const std::string stale = proof_program(proof);
  write_file(bin / "make_obscode", stale, true);
  fs::last_write_time(bin / "make_obscode", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 25));
  const bool root = geteuid() == 0;
  if (root) {
    make_dirs(theirs);
    ASSERT_TRUE(give(theirs, kNobody, kNogroup, 0777));
  }
  const std::string trust = "NV_TRUSTED_FOLDERS=" + open.string();
  const struct {
    const char* name;
    fs::path dir;                  // handed to the step
    fs::path real;                 // the data folder it leads to
    std::vector<std::string> vars;
    bool build;                    // whether the project has its build folder
    fs::path compiled_in;          // where the private folder lies; empty: the step stops
    bool needs_root;
  } cases[] = {
      {"the user's own data folder", data_, data_, {}, true, data_, false},
      {"the user's own link to the user's own data folder", link, data_, {}, true, data_, false},
      {"a team's shared data folder", team, team, {}, true, root_ / "build", false},
      {"a team's shared data folder, the build elsewhere", team, team, {"NV_BIN_DIR=" + bin.string()}, false, bin,
       false},
      {"another user's team folder of mode 777, the build elsewhere", theirs, theirs,
       {"NV_BIN_DIR=" + bin.string()}, false, bin, true},
      {"a team's shared data folder, no build at all", team, team, {"NV_BIN_DIR=/nonexistent"}, false, {}, false},
      {"a data folder below a team folder named trusted", open / "data", open / "data", {trust}, true, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    fs::remove(c.real / "obscode.mpc");
    fs::remove(c.real / ".obscode.source");
    fs::remove(proof);
    if (!c.build) fs::rename(root_ / "build", root_ / "build.away");
    std::vector<std::string> vars = c.vars;
    if (c.build) vars.push_back("NV_BIN_DIR=/nonexistent");
    const auto r = run_step("40-obscode.sh", vars, c.dir);
    if (!c.build) fs::rename(root_ / "build.away", root_ / "build");
    if (c.compiled_in.empty() && c.real == open / "data") {
      EXPECT_EQ(r.status, 1) << r.out + r.err;
      EXPECT_EQ(r.err, "40-obscode: will not use the data folder " + c.dir.string() + ": on its path, " +
                           open.string() + ": any user may write it (mode 777); use a data folder in a folder of "
                           "your own (a team's shared data folder may be named directly) (see docs/folders.md)\n");
      EXPECT_EQ(client_log(), "");
      EXPECT_EQ(testsupport::entries(c.real.string()), std::vector<std::string>{});
    } else if (c.compiled_in.empty()) {
      EXPECT_EQ(r.status, 1) << r.out + r.err;
      EXPECT_EQ(r.err, "40-obscode: no folder of the user's own to make obscode.mpc in: the data folder " +
                           team.string() + " is not (any user may write it (mode 777)), nor is the build folder " +
                           (root_ / "build").string() + " (it does not exist), nor is the bin folder /nonexistent (it does not exist); build the "
                           "project (scripts/build.sh), or use a data folder of your own (see docs/folders.md)\n");
      EXPECT_EQ(client_log(), "");
      EXPECT_FALSE(fs::exists(c.real / "obscode.mpc"));
    } else {
      EXPECT_EQ(r.status, 0) << r.out + r.err;
      // Compiled once, there: nothing in the team's folder.
      const std::string compiled = client_log();
      EXPECT_TRUE(has_line(compiled, "compiled in " + c.compiled_in.string() + "/.obscode-run.", "")) << compiled;
      EXPECT_EQ(std::count(compiled.begin(), compiled.end(), '\n'), 1) << compiled;
      EXPECT_TRUE(slurp(c.real / "obscode.mpc") == slurp(fs::path(NV_DATA_DIR) / "obscode.mpc"));
    }
    EXPECT_FALSE(fs::exists(proof)) << "the stale make_obscode ran";
    EXPECT_EQ(slurp(bin / "make_obscode"), stale);
    for (const fs::path& d : {c.real, root_ / "build", bin}) expect_no_private_folder(d);
  }
}

// When its private folder vanishes (another of the user's own runs, or the user, removed it)
// the obscode step stops with its own message, not the shell's, keeps the earlier
// obscode.mpc and leaves nothing behind: as soon as the folder was made, while make_obscode
// is compiled there, and while it runs there. (Stand-ins for mktemp, g++ and a current
// make_obscode of the build remove it.)
TEST_F(DataStep, ObscodeStepStopsWhenItsPrivateFolderVanishes) {
  const fs::path bin = dir_.path() + "/fakebin";
  make_dirs(bin);
  write_file(bin / "make_obscode", "#!/bin/sh\nrmdir \"$(pwd -P)\"\nexit 0\n", true);
  fs::last_write_time(bin / "make_obscode", years_ahead());
  const struct {
    const char* name;
    const char* program;  // the stand-in put on PATH
    std::string text;
    std::string bin_dir;  // NV_BIN_DIR
    const char* when;
  } cases[] = {
      {"as soon as it was made", "mktemp",
       "#!/bin/sh\nmade=$(" + real_program("mktemp") + " \"$@\") || exit $?\n"
       "case $made in */.obscode-run.*) rmdir \"$made\";; esac\necho \"$made\"\n",
       "/nonexistent", "before the run could open it"},
      {"while make_obscode is compiled", "g++",
       std::string("#!/bin/sh\n") + kOutputArgument + "rmdir \"$(readlink -f \"$(dirname \"$o\")\")\"\nexec " +
           real_program("g++") + " \"$@\"\n",
       "/nonexistent", "while make_obscode was compiled"},
      {"while make_obscode runs", nullptr, "", bin.string(), "while make_obscode ran"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* p : {"mktemp", "g++"}) fs::remove(client_ / p);
    if (c.program) write_file(client_ / c.program, c.text, true);
    write_file(data_ / "obscode.mpc", "earlier\n");
    fs::remove(data_ / ".obscode.source");
    const auto r = run_step("40-obscode.sh", {"NV_BIN_DIR=" + c.bin_dir});
    EXPECT_EQ(r.status, 1) << r.out + r.err;
    EXPECT_TRUE(has_line(r.err, "40-obscode: the private folder " + data_.string() + "/.obscode-run.",
                         " where obscode.mpc is made is gone " + std::string(c.when) +
                             " (removed or moved while the run used it): stopped, leaving it alone"))
        << r.err;
    // Nothing said by the shell itself (its messages begin with the script's name).
    EXPECT_EQ(r.err.find("40-obscode.sh: "), std::string::npos) << r.err;
    EXPECT_EQ(slurp(data_ / "obscode.mpc"), "earlier\n");
    expect_no_private_folder(data_);
  }
}

// The obscode step holds descriptors on the folder it makes its private folder in and on the
// private folder; no program it starts inherits them. A stand-in compiler notes the
// descriptors it was handed and makes, as make_obscode, a stand-in that notes its own and
// runs the build's make_obscode.
TEST_F(DataStep, ObscodeStepHandsItsProgramsNoDescriptorOnItsFolders) {
  const fs::path fake = dir_.path() + "/fake", seen = dir_.path() + "/seen";
  const std::string real_tool = std::string(NV_BIN_DIR) + "/make_obscode";
  make_dirs(fake);
  write_file(fake / "g++",
             "#!/bin/sh\nls -l /proc/$$/fd > " + testsupport::shell_quote(seen.string() + ".g++") + "\n" +
                 kOutputArgument +
                 "printf '#!/bin/sh\\nls -l /proc/$$/fd > %s\\nexec %s \"$@\"\\n' " +
                 testsupport::shell_quote(testsupport::shell_quote(seen.string() + ".tool")) + " " +
                 testsupport::shell_quote(testsupport::shell_quote(real_tool)) + " > \"$o\"\nchmod 700 \"$o\"\n",
             true);
  const auto r = run_step("40-obscode.sh", {"NV_BIN_DIR=/nonexistent",
                                            "PATH=" + fake.string() + ":" + client_.string() + ":" + test_path()});
  ASSERT_EQ(r.status, 0) << r.out + r.err;
  EXPECT_NE(r.out.find("codes read from"), std::string::npos) << r.out;
  for (const char* who : {".g++", ".tool"}) {
    SCOPED_TRACE(who);
    const std::string fds = slurp(seen.string() + who);
    ASSERT_NE(fds, "") << "not run";
    std::istringstream in(fds);
    for (std::string line; std::getline(in, line);) {
      const std::size_t to = line.find(" -> ");
      if (to == std::string::npos) continue;
      const std::string target = line.substr(to + 4);
      const std::string run = data_.string() + "/.obscode-run.";
      const bool folder = target == data_.string() ||
                          (target.rfind(run, 0) == 0 && target.find('/', run.size()) == std::string::npos);
      EXPECT_FALSE(folder) << "inherited: " << line;
    }
  }
}

// A stop (TERM) that comes while the obscode step makes its private folder, before it has
// opened it, still leaves no private folder behind. (A stand-in mktemp makes the folder,
// then stops the step.)
TEST_F(DataStep, ObscodeStepStoppedWhileMakingItsPrivateFolderLeavesNone) {
  write_file(client_ / "mktemp",
             "#!/bin/sh\nmade=$(" + real_program("mktemp") + " \"$@\") || exit $?\n"
             // The step's own shell: the first of the ancestors that run the step.
             "p=$PPID\n"
             "while pp=$(cut -d' ' -f4 /proc/$p/stat) && tr '\\0' ' ' < /proc/$pp/cmdline | grep -q 40-obscode.sh; do\n"
             "  p=$pp\n"
             "done\n"
             "kill -TERM $p\necho \"$made\"\n",
             true);
  write_file(data_ / "obscode.mpc", "earlier\n");
  fs::remove(data_ / ".obscode.source");
  const auto r = run_step("40-obscode.sh", {"NV_BIN_DIR=/nonexistent"});
  fs::remove(client_ / "mktemp");
  EXPECT_EQ(r.signal, SIGTERM) << r.status << r.out + r.err;
  EXPECT_EQ(slurp(data_ / "obscode.mpc"), "earlier\n");
  expect_no_private_folder(data_);
}

}  // namespace
}  // namespace datastep
