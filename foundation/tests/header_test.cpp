// Run header line with an injected clock; start time; the progress display
// written to a file standing in for the terminal device.
#include "header.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "errmsg.hpp"
#include "units.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::run_in_child;

// Fields as the tests read them back: 2004-01-05 07:08:09 with 870 milliseconds. sstget therefore
// gives 9.87 seconds, and systim gives 40105 (year 04, month 01, day 05) and 70809.
LocalTime fixed_time() { return LocalTime{2004, 1, 5, 7, 8, 9, 870}; }

class Header : public ::testing::Test {
 protected:
  // The empty file "tty" stands in for the terminal device so the progress display can be read
  // back.
  void SetUp() override {
    header_reset();
    errmsg_reset();
    units_registry_reset();
    tty_ = tmp_.write("tty", "");
  }
  void TearDown() override { header_reset(); }
  // Runs fn in a child whose terminal device is the file tty_.
  ChildResult run(const std::function<void()>& fn) {
    // The terminal path and the clock are set only in the child, leaving the parent's header state
    // untouched.
    return run_in_child([&] {
      header_set_terminal(tty_);
      header_set_clock(fixed_time);
      fn();
    });
  }
  std::string tty_text() const {
    // Read as binary so backspaces and newlines are compared byte for byte.
    std::ifstream f(tty_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  testsupport::TempDir tmp_;
  std::string tty_;
};

TEST_F(Header, HeaderLine) {
  // The platform tag is the first six characters of oscomn(10); the assertion below makes sure no
  // blanks were cut off.
  const std::string tag = oscomn(10).substr(0, 6);
  ASSERT_EQ(lentrm(oscomn(10)), 6) << "the platform tag has six characters";
  const std::string date = "2004-Jan-05 07:08:09";  // seconds truncated, not rounded
  const struct {
    std::string title;
    int b;  // asterisks on each side: max(2, (52 - title - 6) / 2)
  } cases[] = {
      {"nv_od 1.0", 18},                 // 52 - 9 - 6 = 37, truncated to 18
      {"nv_eph 1.0   ", 18},             // trailing blanks dropped
      {"", 23},
      {std::string(40, 'T'), 3},
      {std::string(41, 'T'), 2},
      {std::string(60, 'T'), 2},
  };
  // Further worked counts: an empty title gives (52 - 6) / 2 = 23; 40 characters give 6 / 2 = 3;
  // 41 give 5 / 2 = 2; and 60 give a negative value that the floor of 2 replaces.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const ChildResult r = run([&] { hdrlin(c.title); });
    const std::string stars(static_cast<std::size_t>(c.b), '*');
    // Trims trailing blanks as hdrlin does. For an empty title, find_last_not_of returns npos, and
    // npos + 1 wraps to 0, giving "".
    const std::string title = c.title.substr(0, c.title.find_last_not_of(' ') + 1);
    EXPECT_EQ(r.out, " " + stars + "  " + title + "-" + tag + "  " + date + "  " + stars + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // The whole line of nv_od, column by column.
  const ChildResult r = run([] { hdrlin("nv_od 1.0"); });
  EXPECT_EQ(r.out, " ******************  nv_od 1.0-" + tag +
                       "  2004-Jan-05 07:08:09  ******************\n");
}

// Runs in the test process. Before sstini, sstget reports zeros for the date and 0 seconds.
TEST_F(Header, StartTimeAndClock) {
  header_set_clock(fixed_time);
  std::array<int, 5> d{};
  double sec = -1;
  sstget(d, sec);
  EXPECT_EQ(d, (std::array<int, 5>{0, 0, 0, 0, 0})) << "nothing recorded before sstini";
  EXPECT_EQ(sec, 0.0);
  sstini();
  sstget(d, sec);
  EXPECT_EQ(d, (std::array<int, 5>{2004, 1, 5, 7, 8}));
  EXPECT_DOUBLE_EQ(sec, 9.87) << "seconds with milliseconds";
  int ymd = 0, hms = 0;
  systim(ymd, hms);
  EXPECT_EQ(ymd, 40105);
  EXPECT_EQ(hms, 70809);
  // An empty function puts the system clock back in place of fixed_time.
  header_set_clock({});
  systim(ymd, hms);
  EXPECT_GT(ymd, 0) << "system clock restored";
}

// prgini writes its title and a newline. Each prgdsp after the first backspaces over the previous
// text before writing (three backspaces after "abc"), and prgclo ends the open line with a
// newline.
TEST_F(Header, ProgressDisplay) {
  const std::string bs3(3, '\b');
  const struct {
    const char* name;
    std::function<void()> fn;
    std::string tty;   // expected text on the terminal device
    std::string out;   // expected standard output
    std::string err;   // expected standard error
    int status;
  } cases[] = {
      {"title, updates, close", [] { prgini("Title  "); prgdsp("abc"); prgdsp("xy"); prgclo(); },
       "Title  \nabc" + bs3 + "xy\n", "", "", 0},
      {"blank title writes no line", [] { prgini("   "); prgdsp("a"); },
       "a", "", "", 0},
      {"blank title with a line open only ends it",
       [] { prgini("T"); prgdsp("ab"); prgini("  "); prgdsp("c"); },
       "T\nab\nc", "", "", 0},
      {"new title with a line open follows an empty line",
       [] { prgini("T"); prgdsp("ab"); prgini("U"); prgdsp("c"); },
       "T\nab\n\nU\nc", "", "", 0},
      {"long text shows its first 256 characters",
       [] { prgini(""); prgdsp(std::string(300, 'a')); prgdsp("b"); },
       std::string(256, 'a') + std::string(256, '\b') + "b", "", "", 0},
      {"closing text", [] { prgini("T"); prgdsp("ab"); prgfin("done"); prgclo(); },
       "T\nab\ndone\n", "", "", 0},
      {"blank closing text", [] { prgini("T"); prgdsp("ab"); prgfin(" "); },
       "T\nab\n", "", "", 0},
      {"prgclo with no line open writes nothing", [] { prgclo(); }, "", "", "", 0},
      {"syexit ends the open line", [] { prgini("T"); prgdsp("ab"); syexit(0); },
       "T\nab\n", "", "", 0},
      {"halt leaves the line open", [] { prgini("T"); prgdsp("ab"); halt(); },
       "T\nab", "", "", 1},
      {"messages follow unit 0 to the terminal device; errabt ends the line",
       [] {
         errini();
         prgini("T");
         prgdsp("ab");
         errmsg("note");
         errabt("INTGRT", "boom");
       },
       "T\nabnote\n\nboom\n*** ABORT ***  Called by: INTGRT\n\n",
       " note\n boom\n *** ABORT ***  Called by: INTGRT\n", "", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(tty_, std::ios::trunc).close();
    const ChildResult r = run(c.fn);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(tty_text(), c.tty);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Header, TerminalAlreadyConnectedToAUnit) {
  // The terminal file is already connected to unit 55 before the display starts. The display then
  // uses unit 55 (printed as progress_unit), and unit 0 stays standard error.
  const ChildResult r = run([&] {
    std::FILE* f = std::fopen(tty_.c_str(), "w");
    unit_connect(55, tty_, f);
    errini();
    prgini("T");
    prgdsp("ab");
    errmsg("note");  // unit 0 is still standard error
    std::printf("%d", header_state().progress_unit);
    syexit(0);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tty_text(), "T\nab\n");
  EXPECT_EQ(r.err, "note\n");
  EXPECT_EQ(r.out, " note\n55");
}

TEST_F(Header, NoTerminalDeviceLeavesTheDisplayOff) {
  // The terminal path cannot be opened. The display turns itself off, the messages still go to
  // standard error, and the run ends with status 0.
  const ChildResult r = run_in_child([] {
    header_set_terminal("/nonexistent-dir/tty");
    errini();
    prgini("T");
    prgdsp("ab");
    prgfin("done");
    errmsg("note");
    std::printf("%d", header_state().display_off ? 1 : 0);
    syexit(0);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "note\n") << "the error stream stays standard error";
  EXPECT_EQ(r.out, " note\n1");
}

TEST_F(Header, ResetGivesUnitZeroBack) {
  header_set_terminal(tty_);
  // prgini connects unit 0 to the terminal file. header_reset must give it back to standard error
  // with an empty name, or later tests in this process would write to the file.
  prgini("");
  EXPECT_EQ(unit_name(0), tty_);
  header_reset();
  EXPECT_EQ(unit_stream(0), stderr);
  EXPECT_EQ(unit_name(0), "");
}

}  // namespace
