// Whole-script tests of what the test command (scripts/test.sh) does around the tests: the
// locales it runs them under are made where they are missing, once (ensure_locales of
// scripts/deps.sh, with stand-ins for locale and locale-gen), and the tests a ctest run
// skipped are listed with their reasons (scripts/skipped-tests.py on ctest's report, run
// isolated as test.sh runs it: python3 -I).
#include <gtest/gtest.h>

#include <sys/stat.h>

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
using testsupport::ChildResult;
using testsupport::TempDir;

std::string path_with(const fs::path& dir) {
  const char* p = std::getenv("PATH");
  return "PATH=" + dir.string() + ":" + (p ? p : "/usr/bin:/bin");
}

// ensure_locales: where "locale -a" does not list one of the locales, each gets its line in
// the list (NV_LOCALE_GEN here) unless the line is on, and locale-gen runs once; run again with
// all of them there, it does nothing and says nothing. A locale-gen that fails, or that
// does not make one of them, fails the call with the reason.
TEST(TestLocales, MadeOnceWhereMissing) {
  TempDir dir;
  const fs::path client = fs::path(dir.path()) / "client", log = fs::path(dir.path()) / "client.log";
  const fs::path gen = fs::path(dir.path()) / "locale.gen", made = fs::path(dir.path()) / "made";
  fs::create_directories(client);
  // The locales made are those of made; locale-gen makes one for each line on in the list
  // (none for FAKE_UNKNOWN), as "locale -a" names them.
  write_script(client / "locale", "#!/bin/sh\nprintf 'C\\nC.utf8\\nPOSIX\\n'\ncat \"$FAKE_MADE\"\n");
  write_script(client / "locale-gen",
               "#!/bin/sh\n"
               "echo locale-gen \"$@\" >> \"$FAKE_LOG\"\n"
               "if [ -n \"$FAKE_GEN_FAILS\" ]; then echo 'cannot write the locale archive' >&2; exit 1; fi\n"
               ": > \"$FAKE_MADE\"\n"
               "grep -v '^#' \"$NV_LOCALE_GEN\" | while read -r name charset; do\n"
               "  [ -n \"$name\" ] && [ \"$name\" != \"$FAKE_UNKNOWN\" ] || continue\n"
               "  echo \"$name\" | sed 's/UTF-8$/utf8/' >> \"$FAKE_MADE\"\n"
               "done\n");
  write_script(client / "sudo", "#!/bin/sh\n[ \"$1\" != -n ] || shift\nexec \"$@\"\n");
  const std::string commented = "# de_DE.UTF-8 UTF-8\n# en_US.UTF-8 UTF-8\n";
  const std::string both = "de_DE.UTF-8 UTF-8\nen_US.UTF-8 UTF-8\n";
  const struct {
    const char* name;
    std::string list, made;  // before the call
    std::vector<std::string> vars;
    int status;
    std::string list_after, said;
  } cases[] = {
      {"none made, their lines commented", commented, "", {}, 0, commented + both,
       "Generating locales: de_DE.UTF-8 en_US.UTF-8\n"},
      {"one made", "en_US.UTF-8 UTF-8\n", "en_US.utf8\n", {}, 0, "en_US.UTF-8 UTF-8\nde_DE.UTF-8 UTF-8\n",
       "Generating locales: de_DE.UTF-8\n"},
      {"lines on, none made", both, "", {}, 0, both, "Generating locales: de_DE.UTF-8 en_US.UTF-8\n"},
      // locale-gen makes only what the list holds: one made another way (localedef) must go
      // on the list too, or the run that makes the other drops it.
      {"one made outside the list", "", "de_DE.utf8\n", {}, 0, both, "Generating locales: en_US.UTF-8\n"},
      {"an empty list", "", "", {}, 0, both, "Generating locales: de_DE.UTF-8 en_US.UTF-8\n"},
      {"locale-gen fails", commented, "", {"FAKE_GEN_FAILS=1"}, 1, commented + both,
       "Generating locales: de_DE.UTF-8 en_US.UTF-8\ncannot write the locale archive\n"
       "ensure_locales: locale-gen failed\n"},
      {"locale-gen does not make one", commented, "", {"FAKE_UNKNOWN=de_DE.UTF-8"}, 1, commented + both,
       "Generating locales: de_DE.UTF-8 en_US.UTF-8\nensure_locales: de_DE.UTF-8 is still missing after locale-gen (see " + gen.string() + ")\n"},
  };
  const std::string deps = std::string(NV_SOURCE_DIR) + "/scripts/deps.sh";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(gen, std::ios::binary) << c.list;
    std::ofstream(made, std::ios::binary) << c.made;
    fs::remove(log);
    std::vector<std::string> vars = {path_with(client), "NV_LOCALE_GEN=" + gen.string(), "FAKE_LOG=" + log.string(),
                                     "FAKE_MADE=" + made.string()};
    vars.insert(vars.end(), c.vars.begin(), c.vars.end());
    const auto call = [&] {
      return testsupport::run_program(
          "/bin/bash", {"-c", "set -euo pipefail; . \"$0\"; ensure_locales de_DE.UTF-8 en_US.UTF-8", deps}, "",
          vars);
    };
    const ChildResult r = call();
    EXPECT_EQ(r.status, c.status) << r.out + r.err;
    EXPECT_EQ(r.out + r.err, c.said);
    EXPECT_EQ(file_text(gen), c.list_after);
    EXPECT_EQ(file_text(log), "locale-gen\n");
    if (c.status != 0) continue;
    // Again: all there, nothing done.
    const ChildResult again = call();
    EXPECT_EQ(again.status, 0) << again.out + again.err;
    EXPECT_EQ(again.out + again.err, "");
    EXPECT_EQ(file_text(gen), c.list_after);
    EXPECT_EQ(file_text(log), "locale-gen\n");
  }
}

// The package tools run as root; another user's go through "sudo -n", which never waits on a
// password. Where there is no sudo, or sudo refuses (wants a password, or the user may not),
// apt_run says so, naming the real cause, and sets APT_NOROOT; a sudo that lets the user in
// runs the tool. Run as an ordinary user, with stand-ins for sudo and apt-get, on a PATH that
// holds only what apt_run needs besides.
TEST(PackageTools, AnotherUserGoesThroughSudoWithoutAPrompt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: runs as the user nobody";
  TempDir lib(0755);
  const fs::path deps = fs::path(lib.path()) / "deps.sh";
  fs::copy_file(fs::path(NV_SOURCE_DIR) / "scripts/deps.sh", deps);
  ::chmod(deps.c_str(), 0644);
  // Handed to nobody: every folder and file with an explicit mode, whatever the umask.
  const fs::path tools = fs::path(lib.path()) / "tools";
  fs::create_directories(tools);
  fs::permissions(tools, static_cast<fs::perms>(0755));
  for (const char* t : {"env", "id", "grep", "head", "sh"}) {
    for (const char* d : {"/usr/bin/", "/bin/"}) {
      if (fs::exists(std::string(d) + t)) {
        fs::create_symlink(std::string(d) + t, tools / t);
        break;
      }
    }
  }
  write_script(tools / "apt-get", "#!/bin/sh\necho \"apt-get ran as $(id -u)\"\n");
  const struct {
    const char* name;
    const char* sudo;  // the stand-in's text; nullptr: no sudo
    std::string said;  // apt_run's status, APT_NOROOT and APT_OUT
  } cases[] = {
      {"no sudo", nullptr,
       "1|1|apt-get needs root, and sudo is not installed: run this as root, or install sudo and allow nobody to use it"},
      {"sudo wants a password", "#!/bin/sh\n"
                                "if [ \"$1\" = -n ]; then echo 'sudo: a password is required' >&2; exit 1; fi\n"
                                "echo '[sudo] password for nobody: ' >&2; exit 1\n",
       "1|1|apt-get needs root, and sudo refused (sudo: a password is required): run this as root, or allow nobody "
       "to run it with sudo without a password"},
      {"sudo lets the user in", "#!/bin/sh\n[ \"$1\" = -n ] || { echo 'sudo: asked without -n' >&2; exit 1; }\n"
                                "shift\nexec \"$@\"\n",
       "0|0|apt-get ran as 65534"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tools / "sudo");
    if (c.sudo) write_script(tools / "sudo", c.sudo);
    const ChildResult r = testsupport::run_program(
        "/bin/bash",
        {"-c", ". \"$0\"; st=0; apt_run apt-get update -qq || st=$?; printf '%s|%s|%s\\n' \"$st\" \"$APT_NOROOT\" \"$APT_OUT\"",
         deps.string()},
        lib.path(), {"PATH=" + tools.string(), "NV_APT_LOCK_WAIT=0"}, "", true);
    EXPECT_EQ(r.out, c.said + "\n") << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A ctest run of tests that print what GoogleTest prints for a skipped test
// (GTEST_SKIP() << REASON), registered as gtest_discover_tests registers them: each
// skipped test is listed with its reason, as written (XML's special characters,
// letters outside ASCII, lines joined), in the report's order; passed and failed
// tests are not; a run that skipped none says so.
TEST(SkippedTests, ListedWithTheirReasons) {
  TempDir dir;
  const fs::path project = fs::path(dir.path()) / "Ana's \xc3\x98rbits (v2)";
  fs::create_directories(project / "t");
  const auto gtest_output = [](const std::string& test, const std::string& said) {
    return "Running main() from gmock_main.cc\n[==========] Running 1 test from 1 test suite.\n"
           "[ RUN      ] " + test + "\n/src/Ana's \xc3\x98rbits (v2)/a: b_test.cpp:42: Skipped\n" + said +
           "\n[  SKIPPED ] " + test + " (0 ms)\n[==========] 1 test from 1 test suite ran. (0 ms total)\n"
           "[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] " + test + "\n";
  };
  const struct {
    const char* name;   // of the ctest test
    std::string output;
    int status;
  } tests[] = {
      {"e2e.A.NeedsRoot", gtest_output("A.NeedsRoot", "needs root: dropping from root to the user nobody"), 0},
      {"e2e.A.Passes", "[ RUN      ] A.Passes\n[       OK ] A.Passes (0 ms)\n", 0},
      {"e2e.A.Fails", "[ RUN      ] A.Fails\nx.cpp:1: Failure\n[  FAILED  ] A.Fails (0 ms)\n", 1},
      {"e2e.B.Marks", gtest_output("B.Marks", "needs \"it's <b> & \xc3\xb6\""), 0},
      {"e2e.B.TwoLines", gtest_output("B.TwoLines", "needs the data\nin build/data"), 0},
      {"e2e.B.NoReason", gtest_output("B.NoReason", ""), 0},
  };
  std::string cmake = "cmake_minimum_required(VERSION 3.25)\nproject(skips NONE)\nenable_testing()\n";
  int k = 0;
  for (const auto& t : tests) {
    const std::string out = "t/" + std::to_string(k) + ".txt";
    std::ofstream(project / out, std::ios::binary) << t.output;
    cmake += "add_test(NAME " + std::string(t.name) + " COMMAND sh -c \"cat " + out + "; exit " +
             std::to_string(t.status) + "\" WORKING_DIRECTORY \"${CMAKE_SOURCE_DIR}\")\nset_tests_properties(" + t.name +
             " PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n";
    ++k;
  }
  std::ofstream(project / "CMakeLists.txt", std::ios::binary) << cmake;
  const ChildResult conf = testsupport::run_program("/usr/bin/env", {"cmake", "-S", ".", "-B", "b"}, project.string());
  ASSERT_EQ(conf.status, 0) << conf.out + conf.err;
  const std::string junit = (project / "b" / "junit.xml").string();
  const std::string lister = std::string(NV_SOURCE_DIR) + "/scripts/skipped-tests.py";
  const struct {
    const char* name;
    std::vector<std::string> select;
    int ctest_status;
    std::string said;
  } runs[] = {
      {"all", {}, 8,
       "skipped: e2e.A.NeedsRoot: needs root: dropping from root to the user nobody\n"
       "skipped: e2e.B.Marks: needs \"it's <b> & \xc3\xb6\"\n"
       "skipped: e2e.B.TwoLines: needs the data in build/data\n"
       "skipped: e2e.B.NoReason: no reason given\n"},
      {"none skipped", {"-R", "Passes"}, 0, "skipped: none\n"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    std::vector<std::string> args = {"ctest", "--output-junit", junit};
    args.insert(args.end(), run.select.begin(), run.select.end());
    const ChildResult ct = testsupport::run_program("/usr/bin/env", args, (project / "b").string());
    EXPECT_EQ(ct.status, run.ctest_status) << ct.out + ct.err;
    const ChildResult listed = testsupport::run_program("/usr/bin/python3", {"-I", lister, junit});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, run.said);
    EXPECT_EQ(listed.err, "");
  }
  // A report that is not there: said, status 1.
  const ChildResult missing = testsupport::run_program("/usr/bin/python3", {"-I", lister, junit + ".none"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("cannot read the test report " + junit + ".none"), std::string::npos) << missing.err;
}

}  // namespace
