// Message processor: action lists and their exact output, error levels and
// thresholds, the fatal stop, tables and the storage check.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "mess.hpp"

using testsupport::run_in_child;

namespace {

// Printed after each error message once it ends; setting parameter 11 to 0 leaves it out, as one
// error-level case shows.
const std::string kSep = " " + std::string(71, '$') + "\n";  // separator after an error message
// On a fatal stop this line is printed instead of kSep, followed on stdout by kStop.
const std::string kFatal = " Fatal error -- Program stopped. " + std::string(39, '$') + "\n";
const std::string kStop = "Stopped in MESS.\n";

// One table row: act is the action list, mostly parameter numbers each followed by their values,
// and ints and reals are the data that the text's $-codes take in order.
struct Case {
  const char* name;
  std::vector<int> act;
  std::string text;
  std::vector<int> ints;
  std::vector<double> reals;
  std::string out;  // exact standard output
};

// Runs one message in a fresh processor inside a child process.
testsupport::ChildResult run_case(const Case& c) {
  // Running in a child process lets a fatal stop end only the child, leaving status, stdout and
  // stderr for the checks, and mess_reset starts every case from default parameters.
  return run_in_child([&] {
    mess_reset();
    // Copied because the processor writes back into the action list
    // (ParametersAreClampedStoredAndTracked reads clamped values from it) while the case is const.
    std::vector<int> act = c.act;
    dmess(act, c.text, c.ints, c.reals);
  });
}

}  // namespace

// In "$M values" parameters 27..31 hold 10..14, so the sixth and seventh $M print 15 and 16; "$B
// restarts $M" shows $B taking the count back to parameter 27.
TEST(Mess, LayoutsOfTextNumbersAndVectors) {
  const Case cases[] = {
      {"integers", {53, 51}, "Count $I of $I.$E", {3, -42}, {}, " Count 3 of -42.\n"},
      {"new line and tab", {53, 51}, "A$NB$TC$E", {}, {}, " A\n B     C\n"},
      {"escaped characters", {53, 51}, "$$5 and$ two$E", {}, {}, " $5 and two\n"},
      //  "$M" six times: parameters 27..31, then the last one plus one, plus two.
      {"$M values", {27, 10, 28, 11, 29, 12, 30, 13, 31, 14, 53, 51}, "$M $M $M $M $M $M $M$E", {}, {},
       " 10 11 12 13 14 15 16\n"},
      {"$B restarts $M", {27, 1, 28, 2, 53, 53, 51}, "$M $M$B $M$E", {}, {}, " 1 2 1\n"},
      {"vector from parameter 24 to index 5", {24, 3, 53, 57, -5, 51}, "Elements:$B", {1, 2, 3, 4, 5, 6}, {},
       " Elements: 3 4 5\n"},
      {"vector of n values, one width", {53, 57, 4, 51}, "V=$B", {10, -200, 3, 4000}, {}, " V=   10 -200    3 4000\n"},
      {"vector with a step", {53, 65, 3, 2, 51}, "S:$B", {1, 2, 3, 4, 5}, {}, " S: 1 3 5\n"},
      //            12.5 in 16 digits; 0.001234 keeps 16 digits; 1e-13 and 1e12 need the exponent.
      {"reals chosen by magnitude", {53, 51}, "$F|$F|$F|$F|$F$E", {}, {12.5, -0.001234, 1e-13, 0.0, 1e12},
       " 12.50000000000000|-0.001234000000000000|1.000000000000000E-13|0.0|1.000000000000000E+12\n"},
      {"explicit layouts", {53, 51}, "$(I6)|$(E15.8)|$(F10.3)|$J$E", {42, 7}, {-1234.5678, 3.14159},
       "     42|-1.23456780E+03|     3.142|     7\n"},
      {"general layout", {53, 51}, "$G $G$E", {}, {0.5, 1e20}, " 0.5 1E+20\n"},
      {"digits of the next reals", {22, 4, 53, 51}, "$F $F$E", {}, {3.14159265, 0.000271828}, " 3.142 0.0002718\n"},
      {"data exhausted inserts nothing", {53, 51}, "[$I][$I]$E", {5}, {}, " [5][]\n"},
      {"$R ends the action", {53, 51}, "abc$Rdef$E", {}, {}, " abc\n"},
      {"invalid action", {53, 54, 51}, "before$B", {}, {},
       " before\n Actions in MESS terminated due to error in usage of MESS.\n"},
  };
  // Each case has its own child process, so a failing case cannot disturb the state of the next
  // one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_case(c);
    // Status 0 means no case here reaches the fatal stop, not even the usage error in "invalid
    // action".
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    // Only fatal stops write to stderr; every case here writes to stdout alone.
    EXPECT_EQ(r.err, "");
  }
}

TEST(Mess, RealVectorSharesOneLayout) {
  const auto r = run_in_child([] {
    mess_reset();
    // Parameter 22 sets 6 digits, and action 61 with count 3 prints three reals side by side at
    // one width.
    std::vector<int> act{22, 6, 53, 61, 3, 51};
    const double v[] = {1.5, -20.25, 300.0};
    dmess(act, "R=$B", {}, v);
  });
  // Largest 300 has 3 integer digits: 6 digits leave 3 decimals for all.
  EXPECT_EQ(r.out, " R=   1.500 -20.250 300.000\n");
}

TEST(Mess, LongLinesBreakAtTheLastBlankBeyondAThird) {
  const auto r = run_in_child([] {
    mess_reset();
    // Parameter 13 sets the line length to 40, counting the leading blank printed on every line.
    std::vector<int> act{13, 40, 53, 51};
    dmess(act, "The quick brown fox jumps over the lazy dog and keeps on running far away.$E", {}, {});
  });
  //        ruler: 1234567890123456789012345678901234567890
  EXPECT_EQ(r.out,
            " The quick brown fox jumps over the lazy\n"
            " dog and keeps on running far away.\n");
  // This text has no blank in its first 40 columns, so the word is cut at the edge: the leading
  // blank plus 39 letters.
  const auto r2 = run_in_child([] {
    mess_reset();
    std::vector<int> act{13, 40, 53, 51};
    dmess(act, "Nobreakinthiswordatallforaverylongwhileyesindeed ok$E", {}, {});
  });
  EXPECT_EQ(r2.out,
            " Nobreakinthiswordatallforaverylongwhile\n"
            " yesindeed ok\n");
}

// The level's tens digit is the stop level and its units digit the print level, so 38 gives 3 and
// 8. Level 7 has stop level 0 and gets the short header. A nonzero fourth value is the text
// position where the message resumes; 13 lands on "kept".
TEST(Mess, ErrorMessagesFollowTheirLevels) {
  const Case cases[] = {
      {"printed at level 38", {52, 38, 7, 0, 53, 51}, "ROUT$BSomething went wrong: $I.$E", {5}, {},
       " ROUT reports error: Stop level = 3, Print level = 8, Error index = 7\n Something went wrong: 5.\n" + kSep},
      {"suppressed when the print threshold is 8", {21, 8, 52, 38, 7, 0, 53, 51}, "ROUT$Bnot seen$E", {}, {}, ""},
      {"stop level 0", {52, 7, 12, 0, 53, 51}, "ROUT$Bnote$E", {}, {},
       " ROUT: Print level = 7, Index = 12\n note\n" + kSep},
      {"no separator with parameter 11 = 0", {11, 0, 52, 25, 2, 0, 53, 51}, "R$Bx$E", {}, {},
       " R reports error: Stop level = 2, Print level = 5, Error index = 2\n x\n"},
      {"level 88 is not fatal at threshold 8", {20, 8, 52, 88, 1, 0, 53, 51}, "R$Bsurvives$E", {}, {},
       " R reports error: Stop level = 8, Print level = 8, Error index = 1\n survives\n" + kSep},
      {"text position given", {52, 38, 3, 13, 53, 51}, "R$Bskipped  kept$E", {}, {},
       " R reports error: Stop level = 3, Print level = 8, Error index = 3\n kept\n" + kSep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_case(c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

// A message stops the run when its stop level is above the stop threshold in parameter 20. Level
// 88 therefore stops at the default threshold but not at 8, while 99 still stops at 8.
TEST(Mess, FatalMessagesStopWithStatus2) {
  const Case cases[] = {
      {"level 88 at the default thresholds", {52, 88, 4, 0, 53, 51}, "R$Bbad$E", {}, {},
       " R reports error: Stop level = 8, Print level = 8, Error index = 4\n bad\n" + kFatal + kStop},
      {"threshold 0 makes stop level 1 fatal", {20, 0, 52, 17, 4, 0, 53, 51}, "R$Bbad$E", {}, {},
       " R reports error: Stop level = 1, Print level = 7, Error index = 4\n bad\n" + kFatal + kStop},
      {"threshold 8 still stops at level 9", {20, 8, 52, 99, 4, 0, 53, 51}, "R$Bbad$E", {}, {},
       " R reports error: Stop level = 9, Print level = 9, Error index = 4\n bad\n" + kFatal + kStop},
      {"print threshold does not hide a fatal message", {21, 8, 52, 98, 4, 0, 53, 51}, "R$Bbad$E", {}, {},
       " R reports error: Stop level = 9, Print level = 8, Error index = 4\n bad\n" + kFatal + kStop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_case(c);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.out);
    // The stop text is the only thing written to stderr, even though the whole message went to
    // stdout.
    EXPECT_EQ(r.err, kStop);
  }
}

// A caller's context line follows the stop text on both streams, so that the
// last words of a stopped tool name the input it was integrating.
TEST(Mess, FatalStopEndsWithTheCallersContext) {
  const auto r = run_in_child([] {
    mess_reset();
    // The registered line is printed after the stop text on both streams, and only on a fatal
    // stop.
    mess_context("tool: stopped while integrating f.txt line 3");
    std::vector<int> act{52, 88, 4, 0, 53, 51};
    mess(act, "R$Bbad$E", {});
  });
  const std::string context = "tool: stopped while integrating f.txt line 3\n";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, " R reports error: Stop level = 8, Print level = 8, Error index = 4\n bad\n" + kFatal + kStop +
                       context);
  EXPECT_EQ(r.err, kStop + context);
  // Runs in the parent, which never set a context; the check covers only what mess_reset leaves
  // behind.
  mess_reset();
  EXPECT_EQ(mess_state().stop_context, "") << "reset forgets the context";
}

TEST(Mess, ParametersAreClampedStoredAndTracked) {
  mess_reset();
  // A negative parameter number writes that parameter's current value into the slot that follows
  // it. So act[3] holds the line length after 20 is raised to 39, act[7] holds 900 cut to 500, and
  // act[11] holds 12 cut to 8.
  std::vector<int> act{13, 20, -13, 0, 14, 900, -14, 0, 20, 12, -20, 0, 50};
  mess(act, "", {});
  EXPECT_EQ(act[3], 39) << "line length clamped to [39, 500]";
  EXPECT_EQ(act[7], 500);
  EXPECT_EQ(act[11], 8) << "stop threshold clamped to [0, 8]";
  // Action 50 ended the first call without closing, and action 51 closes it here.
  std::vector<int> close{51};
  mess(close, "", {});
  // A suppressed message still records its level and index in parameter 19.
  const auto r = run_in_child([] {
    mess_reset();
    std::vector<int> a{21, 8, 52, 38, 7, 0, 53, 51};
    mess(a, "R$Bx$E", {});
    // Reading parameter 19 gives level times 1000 plus index: 38 * 1000 + 7 = 38007.
    std::vector<int> b{-19, 0, 50};
    mess(b, "", {});
    std::printf("%d\n", b[1]);
  });
  EXPECT_EQ(r.out, "38007\n");
  mess_reset();
}

TEST(Mess, MessageContinuesAcrossCalls) {
  const auto r = run_in_child([] {
    mess_reset();
    // Ending with 50 keeps the error message open, so the next call's text goes on in the same
    // message.
    std::vector<int> a{52, 38, 5, 0, 53, 50};
    const int one[] = {1};
    mess(a, "R$Bfirst $I$E", one);
    // Parameter 24 set to 1 starts the integers again at the first element of the new array, which
    // is how "second" prints 2.
    std::vector<int> b{23, 1, 24, 1, 53, 51};
    const int two[] = {2};
    mess(b, "second $I$E", two);
  });
  // The header appears once, and the separator only after action 51 closes the message.
  EXPECT_EQ(r.out, " R reports error: Stop level = 3, Print level = 8, Error index = 5\n first 1\n second 2\n" + kSep);
}

TEST(Mess, TablesWithHeadings) {
  const auto r = run_in_child([] {
    mess_reset();
    // The integers fill their columns row by row (7 and 12, then 8 and -3), and the reals fill the
    // middle column in the same order.
    std::vector<int> act{55, 0, 1, 3, 400201, 1205501, 600201, 55, 1, 2, 3, 400201, 1205501, 600201, 51};
    const int ints[] = {7, 12, 8, -3};
    const double reals[] = {3.5, -0.000125};
    dmess(act, "I$HValue$HCount$E", ints, reals);
  });
  //             ruler: 1234567890123456789012
  EXPECT_EQ(r.out,
            "    I       Value Count\n"
            "    7 3.50000E+00    12\n"
            "    8-1.25000E-04    -3\n");
  const auto numbered = run_in_child([] {
    mess_reset();
    std::vector<int> act{55, 0, 1, 3, 600203, 51};
    mess(act, "Col #$H$E", {});
  });
  EXPECT_EQ(numbered.out, "  Col 1       Col 3\n") << "\"#\" is the column number; an empty title stays blank";
  const auto untitled = run_in_child([] {
    mess_reset();
    std::vector<int> act{55, 0, 1, 2, 600202, 51};
    mess(act, "$E", {});
  });
  EXPECT_EQ(untitled.out, "  Col 1 Col 2\n");
  const auto narrow = run_in_child([] {
    mess_reset();
    // The title "Wide" does not fit its column, and this error stops the run with status 2 and the
    // same text on both streams.
    std::vector<int> act{55, 0, 1, 1, 300201, 51};
    mess(act, "Wide$E", {});
  });
  EXPECT_EQ(narrow.status, 2);
  EXPECT_EQ(narrow.out, "Stopped in MESS -- Column width too small in a heading.\n");
  EXPECT_EQ(narrow.err, "Stopped in MESS -- Column width too small in a heading.\n");
}

TEST(Mess, StorageCheck) {
  // Region of option 16 at 10..13 inside 100 places with 5 leading ones: no problem.
  {
    mess_reset();
    std::vector<int> chk{10, 7, 100, 5, 16, 10, 4};
    // The child shows that the check prints nothing. The parent then runs it again, because values
    // the child writes into chk are lost when the child ends.
    const auto r = run_in_child([&] { optchk(chk, {}, "T / A"); });
    EXPECT_EQ(r.out, "");
    optchk(chk, {}, "T / A");
    EXPECT_EQ(chk[1], 7);
    EXPECT_EQ(chk[2], 14) << "first place + length of the last region";
  }
  // The flexible region takes the largest gap: 53..100 rather than 6..49.
  {
    mess_reset();
    // The gaps are 6..49 (44 places) and 53..100 (48 places). The flexible region takes the larger
    // gap at 53 with length 40, and chk[2] becomes 53 + 40 = 93.
    std::vector<int> chk{10, 10, 100, 5, 16, 50, 3, 0, -40, -10};
    optchk(chk, {}, "T / A");
    EXPECT_EQ(chk[1], 10);
    EXPECT_EQ(chk[8], 53);
    EXPECT_EQ(chk[9], 40);
    EXPECT_EQ(chk[2], 93);
  }
  // Overlapping regions, reported at level 17 (printed, not fatal).
  {
    const auto r = run_in_child([] {
      mess_reset();
      // Option 16 covers 10..13 and option 12 covers 12..15, so they share 12..13. The report
      // negates 16's last place (-13) to mark it as needing attention.
      std::vector<int> chk{241, 10, 100, 5, 16, 10, 4, 12, 12, 4};
      optchk(chk, {}, "T / A");
      // chk[2] comes back as 16, the last region's first place 12 plus its length 4, matching the
      // rule in the first block.
      std::printf("%d %d\n", chk[1], chk[2]);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              " OPTCHK reports error: Stop level = 1, Print level = 7, Error index = 24\n"
              " \"Option 0\" is for space not associated with a specific option.\n"
              " \"First Loc.\" is negated if user did not set value.\n"
              " \"Last Loc.\" is negated if option needs attention.\n"
              " Space avail. = 100; all options must have first loc. > 5\n"
              "  Option 1 First Loc. Last Loc.\n"
              "        16         10       -13\n"
              "        12         12        15\n"
              " From subprogram/argument: T / A\n" +
                  kSep + "-10 16\n");
  }
  // A flexible region that cannot get its least length; kind 0 is fatal.
  {
    const auto r = run_in_child([] {
      mess_reset();
      std::vector<int> chk{240, 7, 20, 5, 0, -40, -30};
      optchk(chk, {}, "T / F");
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(" Space avail. = 20; all options must have first loc. > 5\n"), std::string::npos);
    EXPECT_NE(r.out.find("         0          6       -20\n"), std::string::npos);
    EXPECT_NE(r.out.find(kFatal + kStop), std::string::npos);
  }
  // Kinds 4..7 leave the message open for the caller.
  {
    mess_reset();
    const auto r = run_in_child([] {
      std::vector<int> chk{247, 4, 10, 3};
      optchk(chk, {}, "T / K");
      // Prints whether the child's message is still open once optchk returns.
      std::printf("%s", mess_message_open() ? "open\n" : "closed\n");
    });
    EXPECT_NE(r.out.find(" OPTCHK: Print level = 7, Index = 24\n"), std::string::npos);
    EXPECT_NE(r.out.find("open\n"), std::string::npos);
  }
}

TEST(Mess, Matrices) {
  const auto r = run_in_child([] {
    mess_reset();
    // Leading dimension 2, 2 rows, 3 columns, labels from 1; then, from the first
    // value again, row labels from the text.
    std::vector<int> act{53, 58, 2, 2, 3, 1, 1, 24, 1, 53, 60, 2, 2, 2, 1, 1, 51};
    const int v[] = {1, 2, 3, 4, 5, -6};
    mess(act, "M:$BN:$Bfirst$Hsecond$E", v);
  });
  EXPECT_EQ(r.out,
            " M:\n"
            "       Col 1 Col 2 Col 3\n"
            " Row 1     1     3     5\n"
            " Row 2     2     4    -6\n"
            " N:\n"
            "        Col 1 Col 2\n"
            " first      1     3\n"
            " second     2     4\n");
}

TEST(Mess, ScratchCopyAndPages) {
  const auto r = run_in_child([] {
    mess_reset();
    // With these settings the pause prompt is printed after two lines, before the third is
    // written.
    std::vector<int> act{15, 1, 17, 2, 53, 51};
    mess(act, "one$Ntwo$Nthree$E", {});
    std::printf("unit %ld\n", mess_state().param[10]);
  });
  EXPECT_EQ(r.out, " one\n two\n Type \"Enter\" to continue\n three\nunit 30\n");
}
