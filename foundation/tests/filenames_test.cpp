// Tests of data-file name resolution, existence checks and opening on units.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "errmsg.hpp"
#include "filenames.hpp"
#include "temp_files.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

namespace fs = std::filesystem;

// One name serves both as a varlist keyword and as an environment variable, so getfn can be tested
// along both paths.
constexpr const char* kVar = "NV_TEST_DATAFILE";  // keyword and environment variable

class Filenames : public ::testing::Test {
 protected:
  // Each test starts with no keywords, no registered units, no filename state and the variable
  // unset. A file present.dat holding "data\n" sits in a fresh temporary folder.
  void SetUp() override {
    varlist_reset();
    units_registry_reset();
    filenames_reset();
    unsetenv(kVar);
    dir_ = tmp_.path();
    existing_ = dir_ + "/present.dat";
    std::ofstream(existing_) << "data\n";
  }
  void TearDown() override {
    unsetenv(kVar);
    // Units from 50 to 100 cover what these tests open (60 to 63, and what get_unit hands out,
    // asserted to be at least 50). Closing them keeps a connection from carrying into the next
    // test.
    for (int u = 50; u <= 100; ++u) unit_close(u);
    units_registry_reset();
    varlist_reset();
    filenames_reset();
  }
  testsupport::TempDir tmp_;
  std::string dir_;
  std::string existing_;
};

// makefn trims trailing blanks from each part. It adds a slash only when the folder is not blank
// and does not already end in one, and a dot only when the extension does not start with one. So
// "/d  ", "pleph   ", "zqh  " gives "/d/pleph.zqh", and a blank folder gives the bare name.
TEST_F(Filenames, MakefnPlacesSeparatorsOnlyWhereNeeded) {
  struct Case {
    const char *dir, *base, *ext, *want;
  } cases[] = {
      {"/d", "obscode", "mpc", "/d/obscode.mpc"},
      {"/d/", "eop", ".dat", "/d/eop.dat"},
      {"", "obscode", "mpc", "obscode.mpc"},
      {"   ", "obscode", "mpc", "obscode.mpc"},
      {"/d", "x", "", "/d/x"},
      {"/d  ", "pleph   ", "zqh  ", "/d/pleph.zqh"},
      {".", "", "yrk", "./.yrk"},
      {"", "", "sri", ".sri"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(makefn(c.dir, c.base, c.ext), c.want);
  }
}

// parsfn keeps the slash on the folder part and drops trailing blanks. The extension starts at the
// first dot of the last component, so "a.b.c" splits into "a" and ".b.c", while the dot in
// "/a.d/name" belongs to the folder and gives no extension.
TEST_F(Filenames, ParsfnSplitsPaths) {
  struct Case {
    const char *path, *dir, *base, *ext;
  } cases[] = {
      {"/a/b/name.ext", "/a/b/", "name", ".ext"},
      {"name", "", "name", ""},
      {"a.b.c", "", "a", ".b.c"},
      {"/a.d/name", "/a.d/", "name", ""},
      {"dir/.yrk   ", "dir/", "", ".yrk"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const PathParts p = parsfn(c.path);
    EXPECT_EQ(p.dir, c.dir);
    EXPECT_EQ(p.base, c.base);
    EXPECT_EQ(p.ext, c.ext);
  }
}

TEST_F(Filenames, GetfnResolutionOrder) {
  // Both keywords are declared as character; neither has a value yet.
  vldef(std::string(kVar) + ":c OTHER:c");
  // Keyword declared but not given, variable unset: the default.
  EXPECT_EQ(getfn(kVar, kVar, "/data", "eop", "dat"), "/data/eop.dat");
  // A variable of blanks falls through to the default.
  setenv(kVar, "   ", 1);
  // A value of three blanks counts as unset, so the default "/data/eop.dat" built by makefn is
  // returned.
  EXPECT_EQ(getfn(kVar, kVar, "/data", "eop", "dat"), "/data/eop.dat");
  // The variable.
  setenv(kVar, "/env/eop.dat  ", 1);
  // Trailing blanks of the variable's value are dropped.
  EXPECT_EQ(getfn(kVar, kVar, "/data", "eop", "dat"), "/env/eop.dat");
  // Blank keyword and variable names skip both.
  EXPECT_EQ(getfn("", " ", "/data", "eop", "dat"), "/data/eop.dat");
  // A keyword given as blanks falls through to the variable.
  ASSERT_EQ(vladd(std::string(kVar) + " = ' '"), 0);
  // A keyword whose value is a blank falls through to the variable, which still holds
  // "/env/eop.dat".
  EXPECT_EQ(getfn(kVar, kVar, "/data", "eop", "dat"), "/env/eop.dat");
  // A keyword with a value comes first.
  ASSERT_EQ(vladd("OTHER = /kw/Eop.dat"), 0);
  // The keyword value is returned as given, including its upper-case letter, ahead of the variable
  // and the default.
  EXPECT_EQ(getfn("OTHER", kVar, "/data", "eop", "dat"), "/kw/Eop.dat");
}

// Worked lengths: longdir is 261 characters, so keyword and variable give 261 + 2 = 263, and the
// default adds "/eop.dat" for 269. Each is above 256, and each aborts with the full name quoted
// rather than a shortened one.
TEST_F(Filenames, OverlongNamesAreRefusedNotCut) {
  const std::string longdir = "/" + std::string(260, 'd');
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string line;
  } cases[] = {
      {"keyword",
       [&] {
         vldef("F:c");
         vladd("F = " + longdir + "/x");
         getfn("F", "", "/data", "eop", "dat");
       },
       " Keyword F gives a file name of 263 characters; at most 256 are allowed: \"" + longdir + "/x\"\n"},
      {"variable",
       [&] {
         setenv(kVar, (longdir + "/x").c_str(), 1);
         getfn("", kVar, "/data", "eop", "dat");
       },
       " Environment variable NV_TEST_DATAFILE gives a file name of 263 characters; at most 256 are "
       "allowed: \"" + longdir + "/x\"\n"},
      {"default",
       [&] { getfn("", "", longdir, "eop", "dat"); },
       " The default name gives a file name of 269 characters; at most 256 are allowed: \"" + longdir +
           "/eop.dat\"\n"},
      {"base name", [&] { bnfini(std::string(33, 'b')); },
       " Base name \"" + std::string(33, 'b') + "\" is longer than 32 characters\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case aborts with status 255, so it runs in a child. The keyword list is cleared there
    // before the case makes its own definitions.
    const auto r = testsupport::run_in_child([&] {
      varlist_reset();
      c.run();
    });
    EXPECT_EQ(r.status, 255);
    // Only the base-name case aborts from BNFINI; the other three abort from GETFN.
    const std::string tag = std::string(c.name) == "base name" ? "BNFINI" : "GETFN";
    EXPECT_EQ(r.out, c.line + " *** ABORT ***  Called by: " + tag + "\n");
  }
  // 256 characters exactly are a name.
  const std::string exact = "/" + std::string(251, 'e') + "/x.d";
  // The name is 1 + 251 + 4 = 256 characters and comes back unchanged. With a blank folder and
  // extension, makefn returns the base alone.
  EXPECT_EQ(getfn("", "", "", exact, ""), exact);
}

TEST_F(Filenames, FcheckAbortLines) {
  // QIRD_DATA is set to the temporary folder, so the bare-name case's folder line carries no
  // remedy sentence.
  testsupport::ScopedEnv env;
  env.set("QIRD_DATA", dir_);
  // An existing file passes the check and the call returns instead of aborting.
  fcheck(existing_, "EOP", "eop_ini");  // returns
  // In the 120-character case the message is cut to 100 characters ("PEFILE file \"" is 13, "/" is
  // 1, then 86 of the 'm's), so no closing quote or "does not exist" appears.
  struct Case {
    std::string name, role, tag, out, err;
  } cases[] = {
      {"   ", "EOP  ", "eop_ini", " EOP file not specified\n *** ABORT ***  Called by: eop_ini\n",
       "\nEOP file not specified\n*** ABORT ***  Called by: eop_ini\n"},
      {dir_ + "/missing.dat", "ET-UT", "OPNETM",
       " ET-UT file \"" + dir_ + "/missing.dat\" does not exist\n *** ABORT ***  Called by: OPNETM\n",
       "\nET-UT file \"" + dir_ + "/missing.dat\" does not exist\n*** ABORT ***  Called by: OPNETM\n"},
      {"/" + std::string(120, 'm'), "PEFILE", "open_eph",
       " PEFILE file \"/" + std::string(86, 'm') + "\n *** ABORT ***  Called by: open_eph\n",
       "\nPEFILE file \"/" + std::string(86, 'm') + "\n*** ABORT ***  Called by: open_eph\n"},
      // A bare name: looked for in the current folder.
      {"nv-missing.dat", "EOP", "eop_ini",
       " EOP file \"nv-missing.dat\" does not exist\n Looked for in the current folder " + dir_ +
           ".\n *** ABORT ***  Called by: eop_ini\n",
       "\nEOP file \"nv-missing.dat\" does not exist\n Looked for in the current folder " + dir_ +
           ".\n*** ABORT ***  Called by: eop_ini\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = testsupport::run_in_child([&] {
      // Working in the temporary folder makes the bare name be looked for there and makes the
      // folder named in the message equal dir_. Exit 99 turns a failed chdir into a status
      // mismatch.
      if (::chdir(dir_.c_str()) != 0) std::_Exit(99);
      errini();
      fcheck(c.name, c.role, c.tag);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// "OLD" and "READONLY" need the file to exist, while "NEW" needs it absent. The lower-case "old"
// passes those checks but fails in the open itself. An unknown status also fails there, and an
// unset variable with a blank folder and extension leaves a blank name.
TEST_F(Filenames, BnfopnChecksAndOpens) {
  setenv(kVar, existing_.c_str(), 1);
  struct Case {
    const char* name;
    std::string env;  // value of the variable ("" unset)
    const char* ext;
    const char* status;
    std::string line;
  } cases[] = {
      {"missing OLD", dir_ + "/gone.sri", "sri", "OLD", " sri file \"" + dir_ + "/gone.sri\" does not exist"},
      {"missing READONLY", dir_ + "/gone.sri", "sri", "READONLY",
       " sri file \"" + dir_ + "/gone.sri\" does not exist"},
      {"existing NEW", existing_, "sri", "NEW", " sri file \"" + existing_ + "\" already exists"},
      {"lower-case old passes the checks", dir_ + "/gone.yrk", "yrk", "old",
       " I/O error opening yrk file; IOS= 2"},
      {"unknown status", existing_, "yrk", "SIDEWAYS", " I/O error opening yrk file; IOS= 22"},
      {"blank name", "", "", "OLD", " Blank file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = testsupport::run_in_child([&] {
      // An empty env entry means unset, so getfn falls to its default. For the blank-name case,
      // that default built from "" and "" is blank.
      if (c.env.empty()) {
        unsetenv(kVar);
      } else {
        setenv(kVar, c.env.c_str(), 1);
      }
      bnfopn(60, "", kVar, "", c.ext, c.status, "FORMATTED");
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.line + "\n *** ABORT ***  Called by: BNFOPN\n");
  }

  // READONLY: the existing file on the unit, for reading.
  bnfopn(60, "", kVar, "", "sri", "READONLY", "FORMATTED");
  // bnfexs tells whether the file existed before the open: true here for the existing file, false
  // below where UNKNOWN creates one.
  EXPECT_TRUE(bnfexs());
  ASSERT_TRUE(unit_connected(60));
  EXPECT_EQ(unit_name(60), existing_);
  EXPECT_EQ(unit_of_file(existing_), 60);
  char buf[16] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, unit_stream(60)), nullptr);
  EXPECT_STREQ(buf, "data\n");
  // The stream is open for reading only, so fputs fails with EOF.
  EXPECT_EQ(std::fputs("x", unit_stream(60)), EOF) << "read-only";
  unit_close(60);
  EXPECT_FALSE(unit_connected(60));

  // UNKNOWN creates the file; what is written reaches it once closed.
  const std::string fresh = dir_ + "/made.sri";
  setenv(kVar, fresh.c_str(), 1);
  bnfopn(61, "", kVar, "", "sri", "UNKNOWN", "FORMATTED");
  EXPECT_FALSE(bnfexs());
  std::fputs("written\n", unit_stream(61));
  // The closing flushes the stream, so only after unit_close can the text be read back from the
  // file.
  unit_close(61);
  std::ifstream in(fresh);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "written");
}

// With no base name the default is made of the folder and extension alone, "./.yrk". After
// bnfini("present"), the same call with dir_ and "dat" resolves to present.dat.
TEST_F(Filenames, BnfopnDefaultNameUsesTheBaseName) {
  // No base name: the default is the directory and the extension alone.
  const auto r = testsupport::run_in_child([&] { bnfopn(60, "", "", ".", "yrk", "OLD", "FORMATTED"); });
  EXPECT_EQ(r.out, " yrk file \"./.yrk\" does not exist\n *** ABORT ***  Called by: BNFOPN\n");
  bnfini("present");
  bnfopn(62, "", "", dir_, "dat", "OLD", "FORMATTED");
  EXPECT_EQ(unit_name(62), existing_);
}

// get_unit returns the lowest free unit from 50 up without reserving it. Only a connected file
// makes the unit busy, so the next call moves past it, and closing frees it again.
TEST_F(Filenames, OpenedUnitsAreNotFree) {
  const int u = get_unit();
  ASSERT_GE(u, 50);
  EXPECT_EQ(get_unit(), u) << "not reserved until a file is connected";
  openro(u, existing_, "OLD", "SEQUENTIAL", "FORMATTED");
  EXPECT_TRUE(unit_connected(u));
  EXPECT_GT(get_unit(), u);
  unit_close(u);
  EXPECT_EQ(get_unit(), u);
}

// The lines added after a message about a data file: where it was looked
// for (with the remedy when QIRD_DATA is not set), and the system's reason
// for an error number (none for the readers' own read statuses).
TEST_F(Filenames, FolderAndReasonLines) {
  char cwd[4096];
  // When the folder is blank, data_folder_line names the current folder, which this test reads to
  // build the expected text.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string remedy =
      " QIRD_DATA is not set: set it to the data folder that scripts/make-data.sh fills (build/data by default).";
  // A trailing slash on the folder is not repeated in the line. A QIRD_DATA of blanks counts as
  // not set, so the remedy sentence is appended, just as when it is absent.
  const struct {
    const char* name;
    const char* qird;  // nullptr: not set
    std::string dir, want;
  } cases[] = {
      {"QIRD_DATA set", "/data", "/data", "\n Looked for in the folder /data."},
      {"folder with its slash", "/data", "/data/", "\n Looked for in the folder /data."},
      {"QIRD_DATA blank, OBSDIR", "  ", "/obs", "\n Looked for in the folder /obs." + remedy},
      {"QIRD_DATA not set, current folder", nullptr, "", "\n Looked for in the current folder " + std::string(cwd) + "." + remedy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnv env;
    env.set("QIRD_DATA", c.qird ? std::optional<std::string>(c.qird) : std::nullopt);
    EXPECT_EQ(data_folder_line(c.dir), c.want);
  }
  EXPECT_EQ(io_reason_line("eop.dat", EACCES), "\n eop.dat: Permission denied");
  EXPECT_EQ(io_reason_line("eop.dat", EISDIR), "\n eop.dat: Is a directory");
  EXPECT_EQ(io_reason_line("out", ENOSPC), "\n out: No space left on device");
  // A status of 0 or -1, or either of the readers' codes 5006 and 5010, yields an empty string,
  // whereas real error numbers give the file name and the system's text.
  for (const int status : {0, -1, 5006, 5010}) EXPECT_EQ(io_reason_line("eop.dat", status), "") << status;
}

// Files opened for reading are noted as inputs of the run, once each; a
// folder is refused with the system's reason.
TEST_F(Filenames, OpenedForReadingIsNoted) {
  openro(63, existing_, "OLD", "SEQUENTIAL", "FORMATTED");
  unit_close(63);
  // The trailing blanks are dropped before the name is noted, so the second open of the same file
  // adds no second entry.
  openro(63, existing_ + "  ", "OLD", "SEQUENTIAL", "FORMATTED");
  unit_close(63);
  EXPECT_EQ(noted_inputs(), std::vector<std::string>{existing_});
  // Opening a folder read-only aborts with status 255, so it runs in a child.
  const auto r = testsupport::run_in_child([&] { openro(63, dir_, "OLD", "SEQUENTIAL", "FORMATTED"); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, " Cannot open \"" + dir_ + "\" read-only: Is a directory\n *** ABORT ***  Called by: OPENRO\n");
}

TEST_F(Filenames, OpenroAndEfname) {
  // A direct, unformatted open with a record length from ufrecl, which the end of the test shows
  // returns 1024 unchanged.
  openro(63, existing_, "OLD", "DIRECT", "UNFORMATTED", ufrecl(1024));
  EXPECT_EQ(unit_name(63), existing_);
  unit_close(63);

  const auto r = testsupport::run_in_child([&] { openro(63, dir_ + "/gone", "OLD", "SEQUENTIAL", "FORMATTED"); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, " Cannot open \"" + dir_ + "/gone\" read-only: No such file or directory\n"
                   " *** ABORT ***  Called by: OPENRO\n");

  // efname returns the variable's value when it is set and not blank, otherwise the name it was
  // given. Trailing blanks of the name are dropped before the lookup.
  EXPECT_EQ(efname(kVar), kVar);
  setenv(kVar, "  ", 1);
  EXPECT_EQ(efname(kVar), kVar);
  setenv(kVar, "/elsewhere/pleph.zqh", 1);
  EXPECT_EQ(efname(std::string(kVar) + "   "), "/elsewhere/pleph.zqh");
  EXPECT_EQ(ufrecl(1024), 1024);
}

}  // namespace
