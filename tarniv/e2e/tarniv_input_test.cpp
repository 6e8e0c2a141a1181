// Whole-program tests of tarniv's reading of the observations: grouping into
// objects, identifiers, objects too short or too long, lines that are not
// observations, the record length, and the objects left without an orbit.
#include <gtest/gtest.h>

#include "tarniv_e2e.hpp"

namespace {

using namespace tarniv_e2e;

// Grouping: a two-line object, comments and a blank line inside an object, a
// repeated designation and an object within half a day; counts and files.
TEST_F(TarnivWithData, GroupingCountsAndRunFiles) {
  const std::string stream =
      "AA1 AA1 60000.1 C 10.0 5.0 20.0 V 568 x\n"
      "AA1 AA1 60001.1 C 10.1 5.0 20.0 V 568 x\n"
      "BB2 BB2 60000.1 C 20.0 5.0 20.0 V 568 x\n"
      "! a comment inside an object\n"
      "BB2 BB2 60001.1 C 20.1 5.0 20.0 V 568 x\n"
      "\n"
      "BB2\tBB2 60002.1 C 20.2 5.0 20.0 V 568 x\n"
      "BB2 BB2 60003.1 C 20.3 5.0 20.0 V 568 x\n"
      "CC3 CC3 60000.1 C 30.0 5.0 20.0 V 568 x\n"
      "CC3 CC3 60002.1 C 30.1 5.0 20.0 V 568 x\n"
      "CC3 CC3 60004.1 C 30.2 5.0 20.0 V 568 x\n"
      "BB2 BB2 60010.1 C 21.0 5.0 20.0 V 568 x\n"
      "BB2 BB2 60011.1 C 21.1 5.0 20.0 V 568 x\n"
      "BB2 BB2 60012.1 C 21.2 5.0 20.0 V 568 x\n"
      "DD4 DD4 60000.1 C 40.0 5.0 20.0 V 568 x\n"
      "DD4 DD4 60000.2 C 40.1 5.0 20.0 V 568 x\n"
      "DD4 DD4 60000.3 C 40.2 5.0 20.0 V 568 x\n";
  TempDir dir;
  const ChildResult r = tarniv({"-nocalc", "-statfiles", "-running", "-done", "-runname=NAME"}, stream, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string dropped = "2 observation lines of 1 object with fewer than 3 lines were dropped unexamined; "
                              "the first: standard input line 1: \"AA1 AA1 60000.1 C 10.0 5.0 20.0 V 568 x\"";
  EXPECT_EQ(r.err, dropped + "\n");
  const auto log = lines_of(slurp(dir.path() + "/LogFile.NAME"));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "Number of objects examined  =         4");
  EXPECT_EQ(log[1], "Number of insuff-obs objs   =         1");
  EXPECT_EQ(log[2].substr(0, 11), "CPU time = ");
  EXPECT_EQ(log[3], dropped);
  EXPECT_FALSE(exists(dir.path() + "/running.NAME")) << "running marker removed";
  EXPECT_TRUE(exists(dir.path() + "/done.NAME"));
  EXPECT_EQ(slurp(dir.path() + "/done.NAME"), "");
  EXPECT_EQ(slurp(dir.path() + "/ZeroSol.NAME"), "");
  EXPECT_EQ(slurp(dir.path() + "/MSolution.NAME"), "");
  EXPECT_FALSE(exists(dir.path() + "/BadH.NAME"));
  EXPECT_FALSE(exists(dir.path() + "/LogFile.txt"));

  // The bad-H file stays, the running marker goes.
  const ChildResult b = tarniv({"-nocalc", "-running", "-badh"}, stream, dir.path());
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(exists(dir.path() + "/BadH.txt"));
  EXPECT_FALSE(exists(dir.path() + "/running.txt"));
}

// Objects of fewer than 3 lines are dropped, never without a word: the count of
// their lines and of the objects, and the first line, on standard error and (when a
// log is asked for) in the log, also when no object is left to examine.
TEST_F(TarnivWithData, ShortObjectsDroppedAreReported) {
  TempDir dir;
  const std::string truths = dir.write("t.txt", "105 1.950734997508 0.178173887206 21.454965575 188.221134657 "
                                                "57.193165775 2459319.57687675 8.81\n" + std::string(kOneTruth));
  const std::string stream = simulate(truths, {"--nights=0,1,15,30", "--per-night=3"});
  const auto lines = lines_of(stream);
  ASSERT_EQ(lines.size(), 24u);
  // The two objects' lines taken in turn: 24 objects of one line each.
  std::string interleaved;
  for (std::size_t i = 0; i < 12; ++i) interleaved += lines[i] + "\n" + lines[i + 12] + "\n";
  const std::string all_dropped = "24 observation lines of 24 objects with fewer than 3 lines were dropped "
                                  "unexamined; the first: standard input line 1: \"" + lines[0] + "\"";
  // One line of an object before the other's whole run of lines, two after it (a
  // comment line between the two), then one more of the other.
  std::string mixed = lines[12] + "\n";
  for (std::size_t i = 0; i < 12; ++i) mixed += lines[i] + "\n";
  mixed += lines[13] + "\n! comment\n" + lines[14] + "\n" + lines[0] + "\n";
  const std::string some_dropped = "4 observation lines of 3 objects with fewer than 3 lines were dropped "
                                   "unexamined; the first: standard input line 1: \"" + lines[12] + "\"";
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string input;
    std::string err;        // the whole of standard error
    std::size_t orbits;     // orbit lines written
    const char* examined;   // first line of the log, or "" for no log
  } cases[] = {
      {"interleaved, with a log", {"-logfile", "-runname=a"}, interleaved, all_dropped, 0,
       "Number of objects examined  =         0"},
      {"interleaved, without a log", {"-runname=b"}, interleaved, all_dropped, 0, ""},
      {"short objects around a whole one", {"-logfile", "-runname=c"}, mixed, some_dropped, 1,
       "Number of objects examined  =         1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = tarniv(c.flags, c.input, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(lines_of(r.out).size(), c.orbits) << r.out;
    const std::string log = dir.path() + "/LogFile." + c.flags.back().substr(9);
    if (*c.examined == '\0') {
      EXPECT_FALSE(exists(log));
      continue;
    }
    const auto l = lines_of(slurp(log));
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l.front(), c.examined);
    EXPECT_EQ(l.back(), c.err) << "the log's last line";
  }
}

// -oneobject groups every line; -quitnum stops after that many objects examined.
TEST_F(TarnivWithData, OneObjectAndQuitNumber) {
  const std::string stream =
      "AA1 AA1 60000.1 C 10.0 5.0 20.0 V 568 x\n"
      "BB2 BB2 60001.1 C 10.1 5.0 20.0 V 568 x\n"
      "CC3 CC3 60002.1 C 10.2 5.0 20.0 V 568 x\n"
      "DD4 DD4 60000.1 C 10.0 5.0 20.0 V 568 x\n"
      "DD4 DD4 60001.1 C 10.1 5.0 20.0 V 568 x\n"
      "DD4 DD4 60002.1 C 10.2 5.0 20.0 V 568 x\n";
  TempDir dir;
  const std::vector<std::string> env{"TARNIV_DATA=" + kDe405};
  struct Case {
    std::vector<std::string> flags;
    const char* examined;
  } cases[] = {{{"-nocalc"}, "Number of objects examined  =         1"},
               {{"-nocalc", "-oneobj"}, "Number of objects examined  =         1"},
               {{"-nocalc", "-quitnum=0"}, "Number of objects examined  =         1"},
               {{"-nocalc", "-quitnum=x"}, "Number of objects examined  =         1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.back());
    const ChildResult r = tarniv(c.flags, stream, dir.path(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), c.examined);
  }
  // Two objects of three lines: -quitnum=1 examines only the first.
  const std::string two = stream.substr(stream.find("DD4")) + "EE5 EE5 60000.1 C 10.0 5.0 20.0 V 568 x\n"
                          "EE5 EE5 60001.1 C 10.1 5.0 20.0 V 568 x\nEE5 EE5 60002.1 C 10.2 5.0 20.0 V 568 x\n";
  ChildResult r = tarniv({"-nocalc"}, two, dir.path(), env);
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         2");
  r = tarniv({"-nocalc", "-quitnum=1"}, two, dir.path(), env);
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         1");
}

// An observation outside the ephemeris file's span: the object is skipped with a
// message, and the run goes on with the next object. Blank lines and objects of
// more than 100 lines do no harm.
TEST_F(TarnivWithData, OutsideEphemerisLongObjectsAndBlankLines) {
  TempDir dir;
  const std::string truths = dir.write("t.txt", "106 2.673500875864 0.159369638315 4.575816348 61.997053296 "
                                                "331.397785208 2459386.27350525 7.65\n");
  const std::string good = simulate(truths, {"--nights=0,1,15,30", "--per-night=3"});
  const std::string old =
      "OLD OLD 30000.1 C 10.0 5.0 20.0 V 568 x\nOLD OLD 30001.1 C 10.1 5.0 20.0 V 568 x\n"
      "OLD OLD 30002.1 C 10.2 5.0 20.0 V 568 x\n";
  const ChildResult r = tarniv({"-logfile"}, old + "\n   \n" + good, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("OLD: observation at JD 2430000.6"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("object skipped"), std::string::npos) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
  EXPECT_EQ(r.out.substr(0, 3), "106");

  // 120 lines of one object: the first 100 are kept, the rest reported.
  const std::string many = simulate(truths, {"--nights=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,"
                                             "24,25,26,27,28,29",
                                             "--per-night=4"});
  ASSERT_EQ(lines_of(many).size(), 120u);
  const ChildResult l = tarniv({"-oformat=raw"}, many, dir.path());
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.err.find("106: 20 observation lines beyond the first 100 ignored"), std::string::npos) << l.err;
  const auto got = read_raw(l.out);
  ASSERT_EQ(got.count("106"), 1u) << l.out;
  EXPECT_LE(got.at("106").rms, 0.01);
  EXPECT_EQ(lines_of(l.out).at(0).substr(129, 4), " 100") << "observations used";
}

// Lines that cannot be observations are never passed over without a word: out of
// range values stop the run like malformed ones, with the line number, the text and
// the field; a line of an object too short to examine is reported and dropped; a
// line longer than the record length stops the run; a read failure is an error.
TEST_F(TarnivWithData, InputLinesThatAreNotObservations) {
  TempDir dir;
  const std::string a = "AA1 AA1 60000.1 C 10.0 5.0 20.0 V 568 x\nAA1 AA1 60001.1 C 10.1 5.0 20.0 V 568 x\n";
  struct Case {
    const char* name;
    std::string bad;  // third line of the object AA1 (line 3 of the input)
    std::string why;
  } cases[] = {
      {"right ascension of 400", "AA1 AA1 60002.1 C 400 5.0 20.0 V 568 x",
       "layout A: field 5 (right ascension) \"400\" is outside [0, 360) degrees"},
      {"right ascension of 360", "AA1 AA1 60002.1 C 360.0 5.0 20.0 V 568 x",
       "layout A: field 5 (right ascension) \"360.0\" is outside [0, 360) degrees"},
      {"negative right ascension", "AA1 AA1 60002.1 C -0.5 5.0 20.0 V 568 x",
       "layout A: field 5 (right ascension) \"-0.5\" is outside [0, 360) degrees"},
      {"declination of 95", "AA1 AA1 60002.1 C 10.2 95 20.0 V 568 x",
       "layout A: field 6 (declination) \"95\" is outside [-90, 90] degrees"},
      {"declination of -90.5", "AA1 AA1 60002.1 C 10.2 -90.5 20.0 V 568 x",
       "layout A: field 6 (declination) \"-90.5\" is outside [-90, 90] degrees"},
      {"date before year 0", "AA1 AA1 -700000 C 10.2 5.0 20.0 V 568 x",
       "layout A: field 3 (modified Julian date) \"-700000\" is before year 0 (MJD -678941)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = tarniv({"-nocalc"}, a + c.bad + "\n", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string head = "Don't recognize observation format!\nstandard input line 3: \"" + c.bad + "\": ";
    EXPECT_EQ(r.err.substr(0, std::min(r.err.size(), head.size())), head) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }

  // The limits themselves read.
  const ChildResult edge =
      tarniv({"-nocalc", "-logfile"}, a + "AA1 AA1 -678941 C 359.999 -90 20.0 V 568 x\n", dir.path());
  EXPECT_EQ(edge.status, 0) << edge.err;
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         1");

  // Short objects with lines that are not observations (binary bytes among them):
  // the first is reported, the others counted; the run goes on.
  const std::string b = "BB2 BB2 60000.1 C 10.0 5.0 20.0 V 568 x\nBB2 BB2 60001.1 C 10.1 5.0 20.0 V 568 x\n"
                        "BB2 BB2 60002.1 C 10.2 5.0 20.0 V 568 x\n";
  const ChildResult junk = tarniv({"-nocalc", "-logfile"},
                                  std::string("\x7f" "ELF\x02\x01 x\n", 10) + std::string("q\0r 1 2\n", 8) + b +
                                      "CC3 CC3 60000.1 C 10.0 95 20.0 V 568 x\n",
                                  dir.path());
  EXPECT_EQ(junk.status, 0) << junk.err;
  EXPECT_EQ(junk.err,
            "standard input line 1: \"\\x7FELF\\x02\\x01 x\": not an observation, dropped with its object of 1 line: "
            "layout A: 2 fields where 9 are needed; layout B: 2 fields where 7 are needed\n"
            "3 input lines were not observations; each was dropped with its object of fewer than 3 lines\n"
            "3 observation lines of 3 objects with fewer than 3 lines were dropped unexamined; the first: "
            "standard input line 1: \"\\x7FELF\\x02\\x01 x\"\n");
  EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         1");

  // A 300 MB line between two objects, under a memory limit of 200 MB: the run stops
  // at it with its line number and its first 255 characters. (The sanitizers'
  // runtime needs more address space than any limit leaves: there the line is
  // shorter and unlimited.)
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "", length = "30000000";
#else
  const std::string limit = "ulimit -v 200000; ", length = "300000000";
#endif
  const ChildResult longline =
      shell(limit + "{ printf '" + b + "'; head -c " + length + " /dev/zero | tr '\\000' x; echo; printf '" + a +
                "AA1 AA1 60002.1 C 10.2 5.0 20.0 V 568 x\\n'; } | " + shell_quote(kTarniv) + " -nocalc -logfile",
            dir.path());
  EXPECT_EQ(longline.status, 1) << longline.err.substr(0, 300);
  EXPECT_EQ(longline.err, "Observation line longer than the record length of 255 characters\n"
                          "standard input line 4: \"" + std::string(255, 'x') + "\"\n");

  // A sorted line without its trailing name, and a read failure.
  const ChildResult noname =
      tarniv({"-nocalc"}, "DD4 DD4 60002.1 C 10.0 5.0 20.0 V 568\n"
                              "DD4 DD4 60001.1 C 10.1 5.0 20.0 V 568 x\nDD4 DD4 60000.1 C 10.2 5.0 20.0 V 568 x\n",
             dir.path());
  EXPECT_EQ(noname.status, 1);
  EXPECT_EQ(noname.err, "Observation line does not read in the layout of the run (layout A, with the trailing name)\n"
                        "standard input line 1: \"DD4 DD4 60002.1 C 10.0 5.0 20.0 V 568\": 9 fields where 10 are "
                        "needed\n");
  const ChildResult dirin = shell("exec " + shell_quote(kTarniv) + " -nocalc < .", dir.path());
  EXPECT_EQ(dirin.status, 1);
  EXPECT_EQ(dirin.err, "Cannot read the observations: standard input after line 0: Is a directory\n");
}

// An object's identifier is its first word, ended by a blank or a comma, and is
// compared whole: commas between the fields, and identifiers that agree in their
// first 16 characters, give the orbits of the same observations written with
// short names and blanks (the designation field aside).
TEST_F(TarnivWithData, ObjectIdentifiersEndAtBlankOrCommaAndCompareWhole) {
  TempDir dir;
  const std::string truths[2] = {
      "104 2.638147191059 0.161527300028 2.789832317 41.659590425 31.661149971 2459062.13507695 8.52\n",
      "106 2.673500875864 0.159369638315 4.575816348 61.997053296 331.397785208 2459386.27350525 7.65\n"};
  // The two objects named n1 and n2, in the layout asked for.
  const auto stream = [&](const std::string& n1, const std::string& n2, const std::string& layout) {
    const std::string one = simulate(dir.write("t1.txt", n1 + truths[0].substr(3)), {"--layout=" + layout});
    const std::string two = simulate(dir.write("t2.txt", n2 + truths[1].substr(3)), {"--layout=" + layout});
    return one + two;
  };
  const auto commas = [](std::string s) {
    std::replace(s.begin(), s.end(), ' ', ',');
    return s;
  };
  const ChildResult ref = tarniv({}, stream("A1", "A2", "A"), dir.path());
  ASSERT_EQ(ref.status, 0) << ref.err;
  const auto want = lines_of(ref.out);
  ASSERT_EQ(want.size(), 2u) << ref.out;
  const std::string long1 = "ABCDEFGHIJKLMNOP1", long2 = "ABCDEFGHIJKLMNOP2";
  struct Case {
    const char* name;
    std::string input;
    bool long_ids;  // the designation field of both orbit lines is "ABCDEFGHIJKL"
  } cases[] = {
      {"commas, layout A", commas(stream("A1", "A2", "A")), false},
      {"commas, layout B", commas(stream("A1", "A2", "B")), false},
      {"identifiers alike in 16 characters", stream(long1, long2, "A"), true},
      {"identifiers alike in 16 characters, commas", commas(stream(long1, long2, "B")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = tarniv({"-logfile"}, c.input, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         2");
    const auto got = lines_of(r.out);
    ASSERT_EQ(got.size(), 2u) << r.out;
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(got[k].substr(0, 12), c.long_ids ? "ABCDEFGHIJKL" : want[k].substr(0, 12));
      EXPECT_EQ(got[k].substr(12), want[k].substr(12)) << "the same orbit";
    }
  }
}

// Every line of an object is read for its layout, beyond the 100th too; only the
// first 100 are used, and the count of the others reaches the log.
TEST_F(TarnivWithData, LinesBeyondTheHundredthAreRead) {
  TempDir dir;
  const std::string bad = "OBJ OBJ 60049.1 C 400 5.0 20.0 V 568 x";
  struct Case {
    const char* name;
    int bad_line;  // line of the object that reads in no layout, 0 for none
  } cases[] = {{"all good", 0}, {"line 50 bad", 50}, {"line 150 bad", 150}, {"line 101 bad", 101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = lines_of(nocalc_object("OBJ", 160));
    if (c.bad_line > 0) lines[static_cast<std::size_t>(c.bad_line - 1)] = bad;
    std::string input;
    for (const std::string& l : lines) input += l + "\n";
    const ChildResult r = tarniv({"-nocalc", "-logfile"}, input, dir.path());
    if (c.bad_line > 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.substr(0, r.err.find(": layout")),
                "Don't recognize observation format!\nstandard input line " + std::to_string(c.bad_line) + ": \"" +
                    bad + "\"");
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "OBJ: 60 observation lines beyond the first 100 ignored\n");
    const auto log = lines_of(slurp(dir.path() + "/LogFile.txt"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front(), "Number of objects examined  =         1");
    EXPECT_EQ(log.back(), "60 observation lines beyond the first 100 of 1 object ignored; the first object: OBJ");
  }
}

// An observation line longer than the record length is refused with its line
// number, never cut; a line of the record length (with or without a carriage
// return) reads, and a comment may be longer.
TEST_F(TarnivWithData, ObservationLinesAtTheRecordLength) {
  TempDir dir;
  const std::string head = nocalc_object("R", 2);
  // The third line of the object, n characters: blanks before its trailing name.
  const auto third = [](std::size_t n) {
    const std::string l = "R R 60002.1 C 10.0 5.0 20.5 V 568";
    return l + std::string(n - l.size() - 4, ' ') + "name";
  };
  ASSERT_EQ(third(255).size(), 255u);
  struct Case {
    const char* name;
    std::string line;
    bool read;
  } cases[] = {
      {"255 characters", third(255), true},
      {"255 characters and a carriage return", third(255) + "\r", true},
      {"256 characters", third(256), false},
      {"a comment of 400 characters", "!" + std::string(399, 'c'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = tarniv({"-nocalc", "-logfile"}, head + c.line + "\n" + nocalc_object("R", 1), dir.path());
    if (c.read) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(0), "Number of objects examined  =         1");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Observation line longer than the record length of 255 characters\nstandard input line 3: \"" +
                         c.line.substr(0, 255) + "\"\n");
  }
}

// The zero-solution file holds every object examined that got no orbit, whether
// given up after a pass, of too short a time spread or left without an orbit by
// every pass, each once; as many as the log's count of no-solution objects.
TEST_F(TarnivWithData, ZeroSolutionFileHoldsEveryObjectWithoutOrbit) {
  TempDir dir;
  const std::string good = simulate(dir.write("t.txt", kOneTruth), {});
  // Directions that no orbit fits, and three observations within half a day.
  const std::string input = "GARB GARB 60000.10 C 10.0 5.0 20.0 V 568 x\n"
                            "GARB GARB 60001.10 C 40.0 -20.0 20.0 V 568 x\n"
                            "GARB GARB 60005.10 C 15.0 30.0 20.0 V 568 x\n"
                            "GARB GARB 60010.10 C 70.0 0.0 20.0 V 568 x\n" +
                            good +
                            "SHORT SHORT 60000.1 C 40.0 5.0 20.0 V 568 x\n"
                            "SHORT SHORT 60000.2 C 40.1 5.0 20.0 V 568 x\n"
                            "SHORT SHORT 60000.3 C 40.2 5.0 20.0 V 568 x\n";
  for (const char* flag : {"-quitpass=9", "-quitpass=1", "-quitpass=4"}) {
    SCOPED_TRACE(flag);
    const ChildResult r = tarniv({"-statfiles", "-logfile", flag}, input, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_EQ(slurp(dir.path() + "/ZeroSol.txt"), "GARB        \nSHORT       \n");
    EXPECT_EQ(lines_of(slurp(dir.path() + "/LogFile.txt")).at(2), "Number of no-soln objects   =         2");
  }
}

}  // namespace
