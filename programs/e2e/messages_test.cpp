// Whole-program tests of where the messages of a failed run go: the aborts
// of the library reach standard error from the data tools as from the fit
// programs, and an input that cannot be opened is reported with the
// system's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fit_e2e_support.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::TempDir;

const char* const kDataFiles[] = {"obscode.mpc", "obscode.kvr", "eop.dat", "etmut.dat", "pleph.zqh", "sbeph.zqh"};

// The data files in a folder of their own, with one of them replaced by a
// folder (its name cannot be read), made unreadable, or left out.
void copy_data(const std::string& to, const std::string& as_folder, const std::string& unreadable,
               const std::string& left_out) {
  ::chmod(to.c_str(), 0755);  // readable by an ordinary user too
  for (const std::string f : kDataFiles) {
    if (f == left_out) continue;
    if (f == as_folder) {
      ASSERT_TRUE(std::filesystem::create_directory(to + "/" + f));
      continue;
    }
    std::filesystem::copy_file(fite2e::kData + "/" + f, to + "/" + f);
    // Readable by an ordinary user whatever mode the original has, but the one
    // made unreadable.
    ASSERT_EQ(::chmod((to + "/" + f).c_str(), f == unreadable ? 0 : 0644), 0);
  }
}

// An abort inside the library (a data file missing or unreadable, an
// ephemeris without the records asked for) ends a data tool as it ends the
// fit programs: the reason and the abort line on standard error, and the
// same lines on standard output, status 255.
TEST(ToolAborts, ReachStandardErrorAndStandardOutput) {
  if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  // The ephemerides without planets in a folder whose name holds an
  // apostrophe, blanks and accents, as a user's clone may: named on the
  // command line and quoted in the keyword file.
  TempDir odd;
  const std::string sb_dir = odd.path() + "/Ana's \xc3\x98rbits (v2)";
  ASSERT_TRUE(std::filesystem::create_directory(sb_dir));
  const std::string sb = odd.copy(fite2e::kData + "/sbeph.zqh", "Ana's \xc3\x98rbits (v2)/sbeph.zqh");
  const struct {
    const char* name;
    const char* as_folder;   // data file replaced by a folder
    const char* unreadable;  // data file the (ordinary) user may not read
    const char* left_out;    // data file missing
    std::vector<std::string> program;
    std::string reason;  // "<D>": the data folder
    std::string tag;
  } cases[] = {
      {"simulate_obs, pleph.zqh missing", "", "", "pleph.zqh", {"simulate_obs", "k.key", "out.obs"},
       "PEFILE file \"<D>/pleph.zqh\" does not exist", "open_eph"},
      {"simulate_obs, etmut.dat a folder", "etmut.dat", "", "", {"simulate_obs", "k.key", "out.obs"},
       "Error reading ET-UT file: IOSTAT=       21\n <D>/etmut.dat: Is a directory", "ETMINI"},
      {"simulate_obs, etmut.dat unreadable", "", "etmut.dat", "", {"simulate_obs", "k.key", "out.obs"},
       "Cannot open ET-UT file \"<D>/etmut.dat\"\n <D>/etmut.dat: Permission denied", "OPNETM"},
      {"propagate, an ephemeris without planets", "", "", "", {"propagate", "p.key"},
       "KESTO record not found on file PE", "NNFND"},
      {"make_sbeph, an ephemeris without planets", "", "", "", {"make_sbeph", sb, "el.txt", "sb.zqh"},
       "KESTO record not found on file PE", "NNFND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    copy_data(data.path(), c.as_folder, c.unreadable, c.left_out);
    TempDir d;
    ::chmod(d.path().c_str(), 0777);
    d.write("k.key", "EPOCH= 2459800.5\nELEMENTS= 0.2 1.93 2459648.38 138.6 239.4 14.7\n"
                     "SCHED_START= 2459700.5\nSCHED_STOP= 2459710.5\n");
    d.write("p.key", "EPOCH= 2459800.5\nELEMENTS= 0.2 1.93 -150 138.6 239.4 14.7\nTIMES= 2459810.5\n"
                     "PEFILE= " + testsupport::keyword_quote(sb) + "\n");
    d.write("el.txt", "6 Hebe 2459800.5 0.2028 1.9331 14.738 138.637 239.498 20.0 93\n");
    const ChildResult r = testsupport::run_program(fite2e::kBin + "/" + c.program[0],
                                                   {c.program.begin() + 1, c.program.end()}, d.path(),
                                                   {"QIRD_DATA=" + data.path()}, "",
                                                   *c.unreadable != '\0');
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    std::string reason = c.reason;
    for (std::size_t k = 0; (k = reason.find("<D>", k)) != std::string::npos; k += data.path().size())
      reason.replace(k, 3, data.path());
    // Standard error: the reason and the abort line; standard output keeps
    // its copy, each line after one blank.
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n*** ABORT ***  Called by: " + c.tag + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(" " + reason), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n *** ABORT ***  Called by: " + c.tag + "\n"), std::string::npos) << r.out;
  }
}

// A test.inp that cannot be opened is reported with the system's reason on
// the line after the message, in every program that reads one.
TEST(TestInpOpen, ReasonFollowsTheMessage) {
  if (!fite2e::have_data()) GTEST_SKIP() << "needs the generated data directory " << fite2e::kData;
  // A few simulated observations, so that the fit programs reach test.inp.
  TempDir sim;
  sim.write("k.key", "EPOCH= 2459800.5\nELEMENTS= 0.2 1.93 2459648.38 138.6 239.4 14.7\nOBS_LIST= 'k.list'\n");
  sim.write("k.list", "2459790.8 G96\n2459791.8 G96\n2459795.8 F51\n2459799.8 F51\n");
  ASSERT_EQ(fite2e::run("simulate_obs", {"k.key", "test.obs"}, sim.path()).status, 0);
  const std::string obs = fite2e::slurp(sim.path() + "/test.obs");
  enum class Inp { missing, folder, unreadable };
  const struct {
    const char* name;
    const char* program;
    Inp inp;
    const char* reason;
    const char* tag;
  } cases[] = {
      {"nv_od, no test.inp", "nv_od", Inp::missing, "No such file or directory", "nv_od 1.0"},
      {"nv_od, test.inp a folder", "nv_od", Inp::folder, "Is a directory", "nv_od 1.0"},
      {"nv_od, test.inp unreadable", "nv_od", Inp::unreadable, "Permission denied", "nv_od 1.0"},
      {"nv_od_car, no test.inp", "nv_od_car", Inp::missing, "No such file or directory", "nv_od 1.0"},
      {"nv_eph, test.inp unreadable", "nv_eph", Inp::unreadable, "Permission denied", "nv_eph 1.0"},
  };
  // The data in a folder the ordinary user reaches, wherever the build lies.
  TempDir data;
  copy_data(data.path(), "", "", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    ::chmod(d.path().c_str(), 0777);
    d.write("test.obs", obs);
    if (c.inp == Inp::folder) {
      ASSERT_TRUE(std::filesystem::create_directory(d.path() + "/test.inp"));
    }
    if (c.inp == Inp::unreadable) {
      d.write("test.inp", "EPOCH\n2459800.5\n");
      ASSERT_EQ(::chmod((d.path() + "/test.inp").c_str(), 0), 0);
    }
    const ChildResult r = testsupport::run_program(fite2e::kBin + "/" + c.program, {}, d.path(),
                                                   {"QIRD_DATA=" + data.path()}, "",
                                                   c.inp == Inp::unreadable);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    const std::string lines = "test.inp: cannot be opened\n test.inp: " + std::string(c.reason) + "\n";
    EXPECT_NE(r.out.find(" " + lines + " Bogus input file.\n *** ABORT ***  Called by: " + c.tag + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find(lines), std::string::npos) << r.err;
  }
}

}  // namespace
