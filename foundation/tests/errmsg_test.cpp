// Messages, abort and exit, run in a child process: exact standard output,
// standard error and exit status.
#include "errmsg.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "header.hpp"
#include "outfile.hpp"
#include "units.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::run_in_child;

// Runs fn in a child with every module touched here at its start state.
ChildResult run_fresh(const std::function<void()>& fn) {
  // A forked child lets exits and aborts end only that process. Resetting errmsg, header, the unit
  // registry and outfile first keeps state from earlier tests in the parent out of the case, such
  // as errini having been called.
  return run_in_child([&] {
    errmsg_reset();
    header_reset();
    units_registry_reset();
    outfile_reset();
    fn();
  });
}

// Standard output of the child on a device that refuses every write.
void to_full() {
  // Descriptor 1 now points at a device where every write fails for lack of space. The exit paths
  // must notice the failed flush and report it on standard error with the text of kFullMessage.
  const int fd = open("/dev/full", O_WRONLY);
  dup2(fd, 1);
  close(fd);
}
constexpr const char* kFullMessage = "write error on standard output: No space left on device\n";

// One child run: the action, and the exact text expected on both streams and the exit status.
struct StreamCase {
  const char* name;
  std::function<void()> fn;
  std::string out;   // expected standard output
  std::string err;   // expected standard error
  int status;        // expected exit status
};

// The cases pin down the formatting. Standard output gets a leading blank and loses trailing
// blanks. After errini, standard error gets the same text without the leading blank. errabt on
// standard error starts with an empty line, and errabt always exits with 255.
TEST(Errmsg, LinesAndExitStatuses) {
  const std::vector<StreamCase> cases = {
      {"errmsg before errini: standard output only",
       [] { errmsg("  leading kept, trailing dropped   "); },
       "   leading kept, trailing dropped\n", "", 0},
      {"errmsg after errini: both streams",
       [] { errini(); errmsg("Database has been loaded.   "); },
       " Database has been loaded.\n", "Database has been loaded.\n", 0},
      {"errmsg blank text",
       [] { errini(); errmsg("     "); },
       " \n", "\n", 0},
      {"second errini changes nothing",
       [] { errini(); errini(); errmsg("x"); },
       " x\n", "x\n", 0},
      {"errwrt before errini goes to standard output",
       [] { errwrt("note  "); },
       " note\n", "", 0},
      {"errwrt after errini goes to the error stream only",
       [] { errini(); errwrt("note  "); },
       "", "note\n", 0},
      {"errabt after errini",
       [] {
         // Only trailing blanks of the tag and the text are dropped: "open_eph  " is printed as
         // "open_eph".
         errini();
         errabt("open_eph  ", "PEFILE file not specified   ");
       },
       " PEFILE file not specified\n *** ABORT ***  Called by: open_eph\n",
       "\nPEFILE file not specified\n*** ABORT ***  Called by: open_eph\n", 255},
      {"errabt before errini: standard output only",
       [] { errabt("BNFOPN", "Blank file name"); },
       " Blank file name\n *** ABORT ***  Called by: BNFOPN\n", "", 255},
      {"errabt with blank text",
       [] { errini(); errabt("INTGRT", "   "); },
       " *** ABORT ***  Called by: INTGRT\n",
       "\n*** ABORT ***  Called by: INTGRT\n", 255},
      {"errabt with blank tag keeps the blank after the colon",
       [] { errini(); errabt("    ", "failed"); },
       " failed\n *** ABORT ***  Called by: \n",
       "\nfailed\n*** ABORT ***  Called by: \n", 255},
      {"errabt keeps leading blanks of text and tag",
       [] { errini(); errabt(" nv_od 1.0 ", "  two lead "); },
       "   two lead\n *** ABORT ***  Called by:  nv_od 1.0\n",
       "\n  two lead\n*** ABORT ***  Called by:  nv_od 1.0\n", 255},
      {"errabt_memory names the step",
       [] { errini(); errabt_memory("nv_od 1.0", "reading test.obs"); },
       " Memory allocation error while reading test.obs.\n *** ABORT ***  Called by: nv_od 1.0\n",
       "\nMemory allocation error while reading test.obs.\n*** ABORT ***  Called by: nv_od 1.0\n", 255},
      {"report lines written before an abort are not lost",
       [] {
         // The report line sits in the stdio buffer when errabt runs, so the abort must flush
         // standard output; the expected output puts it ahead of the abort lines.
         std::printf(" report line\n");
         errini();
         errabt("nv_od 1.0", "stop");
       },
       " report line\n stop\n *** ABORT ***  Called by: nv_od 1.0\n",
       "\nstop\n*** ABORT ***  Called by: nv_od 1.0\n", 255},
      {"halt: status 1, buffered output kept",
       [] { std::printf(" before halt\n"); halt(); },
       " before halt\n", "", 1},
      {"syexit 0", [] { syexit(0); }, "", "", 0},
      {"syexit 3", [] { std::printf("x\n"); syexit(3); }, "x\n", "", 3},
      {"syexit -1 is seen as 255", [] { syexit(-1); }, "", "", 255},
      // A report that cannot be written fails the run at every exit, with
      // the reason on standard error.
      {"syexit 0 with standard output full",
       [] { to_full(); std::printf("report\n"); syexit(0); },
       "", kFullMessage, 255},
      {"syexit 3 with standard output full",
       [] { to_full(); std::printf("report\n"); syexit(3); },
       "", kFullMessage, 255},
      {"errabt with standard output full",
       [] { to_full(); errini(); errabt("nv_od", "stop"); },
       "", "\nstop\n*** ABORT ***  Called by: nv_od\n" + std::string(kFullMessage), 255},
      {"halt with standard output full keeps its status",
       [] { to_full(); std::printf("report\n"); halt(); },
       "", kFullMessage, 1},
      {"errprm before errini: prompt on standard output, unit 5",
       [] {
         // errprm returns unit 5 here; the "|" separates the prompt text from the printed unit in
         // the expected output.
         const int u = errprm("Reply?  ");
         std::printf("|%d", u);
       },
       "Reply?  |5", "", 0},
      {"errprm after errini: prompt on the error stream, untrimmed",
       [] {
         // After errini the prompt goes to standard error with its trailing blanks kept, and only
         // the returned unit appears on standard output.
         errini();
         std::printf("%d", errprm("Reply?  "));
       },
       "5", "Reply?  ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run_fresh(c.fn);
    // A signal of 0 means the child ended through exit, not by a crash.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Runs in the test process itself: errgun is 6 before errini and 0 after it, and a second errini
// keeps it at 0. The final reset leaves errmsg disabled for later tests.
TEST(Errmsg, ErrorUnitFollowsErrini) {
  errmsg_reset();
  EXPECT_EQ(errgun(), 6);
  EXPECT_FALSE(errmsg_state().enabled);
  errini();
  EXPECT_EQ(errgun(), 0);
  EXPECT_TRUE(errmsg_state().enabled);
  errini();
  EXPECT_EQ(errgun(), 0);
  errmsg_reset();
}

TEST(Errmsg, TrimmedLength) {
  const struct {
    std::string_view text;
    int want;
  } cases[] = {
      {"", 0}, {"    ", 0}, {"abc", 3}, {"abc   ", 3}, {"  abc  ", 5},
      {"a b ", 3}, {"tab\t", 4},  // only blanks are trailing blanks
  };
  // lentrm counts up to the last blank-free character: "  abc  " gives 5 because leading blanks
  // count, and "tab\t" keeps 4 because a tab is not a trailing blank.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(lentrm(c.text), c.want);
  }
}

}  // namespace
