// Whole-script tests of scripts/fuzz.sh's arguments: a whole number of seconds that
// libFuzzer can hold (an int) reaches the fuzzer as written, anything else is refused
// before anything is installed or built (libFuzzer itself would read "1e3" as one
// second, "abc" as no limit at all, and a larger number wrapped round); a first word
// that names a target is the first target; an unknown target is refused. The seed step
// runs with none of the modules of the current folder or of PYTHONPATH, and runs the
// build's tools only from a folder of the user's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "script_files.hpp"
#include "temp_files.hpp"

namespace fs = std::filesystem;

namespace {

using testsupport::file_text;
using testsupport::write_script;

const std::string kScript = std::string(NV_SOURCE_DIR) + "/scripts/fuzz.sh";

// A private folder (mkdtemp's 0700) with stand-ins found first on PATH: dpkg-query says
// every package is installed, apt-get and cmake note that they ran; and the run's folder
// (NV_FUZZ_DIR) with a fuzzer already "built" that notes its arguments. A run that goes on
// past the time argument ends quickly, with nothing built or installed.
struct FuzzRun {
  testsupport::TempDir top;
  fs::path dir = top.path(), log = dir / "ran.log", out = dir / "fuzz out", here = dir / "here";
  FuzzRun() {
    const std::string to_log = " >> " + testsupport::shell_quote(log.string()) + "\n";
    write_script(dir / "stubs" / "dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n");
    write_script(dir / "stubs" / "apt-get", "#!/bin/sh\necho \"apt-get $*\"" + to_log + "exit 1\n");
    write_script(dir / "stubs" / "cmake", "#!/bin/sh\necho cmake" + to_log);
    write_script(out / "fuzz" / "vladd_fuzz", "#!/bin/sh\necho \"fuzzer $* \"" + to_log);
    ::chmod(out.c_str(), 0755);
    fs::create_directories(here);
  }
  testsupport::ChildResult run(const std::vector<std::string>& args, std::vector<std::string> vars = {}) const {
    const char* path = std::getenv("PATH");
    vars.push_back("PATH=" + (dir / "stubs").string() + ":" + (path ? path : "/usr/bin:/bin"));
    vars.push_back("NV_FUZZ_DIR=" + out.string());
    vars.push_back("QIRD_DATA=" + (dir / "no data").string());
    vars.push_back("NV_FUZZ_KEEP_GOING=0");
    std::vector<std::string> argv{kScript};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_program("/bin/bash", argv, here.string(), vars);
  }
  std::string ran() const { return file_text(log); }
};

TEST(FuzzScript, SecondsThatAreNoWholeNumberAreRefused) {
  for (const std::string seconds : {"", "1e3", "1 0", "abc", "0", "-5", "10s", " 60", "060", "2147483648",
                                    "4294967297", "9999999999", "99999999999999999999999"}) {
    SCOPED_TRACE("SECONDS=" + seconds);
    const FuzzRun f;
    const testsupport::ChildResult r = f.run({seconds, "vladd"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "fuzz.sh: SECONDS=" + seconds + ": expecting a whole number of seconds from 1 to 2147483647\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(f.ran(), "");
  }
}

TEST(FuzzScript, UnknownTargetsAreRefusedByName) {
  const struct {
    std::vector<std::string> args;
  } cases[] = {{{"600", "nosuch"}}, {{"vladd", "nosuch"}}, {{"5", "vladd", "Vladd"}}, {{"60", ""}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const FuzzRun f;
    const testsupport::ChildResult r = f.run(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("fuzz.sh: unknown target '" + c.args.back() + "': expecting one of vladd kesto ", 0), 0u)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(f.ran(), "");
  }
}

// A first word that names a target is a target: the fuzzer runs for the default time.
TEST(FuzzScript, TargetAsFirstWordRunsForTheDefaultTime) {
  const FuzzRun f;
  const testsupport::ChildResult r = f.run({"vladd"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(f.ran().find("fuzzer -max_total_time=600 "), std::string::npos) << f.ran();
  EXPECT_NE(r.out.find("== vladd: "), std::string::npos) << r.out;
}

// The seed step would run make_pleph, make_sbeph and simulate_tarniv from the bin folder:
// a tool in a folder another user may write, or one another user may write itself, stops
// the run before any seed is made or fuzzer run.
TEST(FuzzScript, ToolOthersMayChangeIsRefused) {
  const struct {
    const char* name;
    mode_t folder, tool;
    const char* why;  // after "fuzz.sh: not running BIN/make_pleph: "
  } cases[] = {
      {"bin folder any user may write", 0777, 0755, "on its path, @: any user may write it (mode 777)"},
      {"tool any user may write", 0755, 0777, "any user may write it (mode 777)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FuzzRun f;
    const fs::path bin = f.dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "make_pleph") << "#!/bin/sh\nexit 0\n";
    ::chmod((bin / "make_pleph").c_str(), c.tool);
    ::chmod(bin.c_str(), c.folder);
    const testsupport::ChildResult r = f.run({"1", "vladd"}, {"NV_BIN_DIR=" + bin.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    std::string why = c.why;
    if (const auto at = why.find('@'); at != std::string::npos) why.replace(at, 1, bin.string());
    EXPECT_NE(r.err.find("fuzz.sh: not running " + (bin / "make_pleph").string() + ": " + why), std::string::npos)
        << r.err;
    EXPECT_EQ(f.ran().find("fuzzer"), std::string::npos) << f.ran();
    EXPECT_FALSE(fs::exists(f.out / "seeds" / "vladd"));
  }
}

// Accepted seconds go on, through the build and the seeds, to the fuzzer, as written. The
// run starts in a folder, also on PYTHONPATH, whose tempfile.py (a module the seed step
// imports) would stop it.
TEST(FuzzScript, AcceptedSecondsReachTheFuzzerAsWritten) {
  for (const std::string seconds : {"1", "600", "2147483647"}) {
    SCOPED_TRACE("SECONDS=" + seconds);
    const FuzzRun f;
    std::ofstream(f.here / "tempfile.py") << "open(" << testsupport::shell_quote(f.log.string())
                                          << ", 'a').write('planted module\\n')\nraise SystemExit(9)\n";
    const testsupport::ChildResult r = f.run({seconds, "vladd"}, {"PYTHONPATH=" + f.here.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string ran = f.ran();
    EXPECT_NE(ran.find("cmake\n"), std::string::npos) << ran;
    EXPECT_NE(ran.find("fuzzer -max_total_time=" + seconds + " "), std::string::npos) << ran;
    EXPECT_EQ(ran.find("planted module"), std::string::npos) << ran;
    EXPECT_EQ(ran.find("apt-get"), std::string::npos) << ran;
    const fs::path seeds = f.out / "seeds" / "vladd";
    EXPECT_TRUE(fs::is_directory(seeds) && !fs::is_empty(seeds)) << r.err;
    EXPECT_NE(r.out.find("== vladd: "), std::string::npos) << r.out;
  }
}

}  // namespace
