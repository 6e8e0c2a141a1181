// Another user who may write an output's folder renames a run's private
// folder between two of its steps and puts in its place a symbolic link to
// a folder V of the run's user (holding files named like a private
// folder's), or a folder of their own: the run touches nothing but what it
// made, the output ends up whole (the new one, or the earlier one when the
// run is refused), and the folder it can no longer reach is named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "filenames.hpp"
#include "outfile.hpp"
#include "temp_files.hpp"

namespace {

using testsupport::ChildResult;
using testsupport::entries;
using testsupport::run_in_child;
using testsupport::TempDir;
using testsupport::slurp;

constexpr uid_t kOtherUser = 65534;  // the owner of a foreign folder
const std::string kEarlier = "the earlier output\n";
const std::string kNew = "the new output, complete\n";
// V's files: a marker an ended run could have written, and a file of data.
const std::string kVictimOwner = "nv_od process 4194305\n";
const std::string kVictimPartial = "V's own data\n";
const std::string kLeftover = ".out.txt.Ended1";  // an ended run's folder (op "leftover swept")

// How the other user's move ends the run.
enum class End { none, exit, signal };

// The other user: set in the test before each child starts (the hook is a
// plain function); it acts in the child at the first time of its step.
struct OtherUser {
  std::string step;        // swap after this step ("": only list the steps)
  std::string victim;      // V, named by the link
  std::string aside;       // where the run's folder is moved
  bool foreign = false;    // a folder of kOtherUser instead of a link
  End end = End::none;     // what happens to the run right after the swap
  bool swapped = false;
};
OtherUser other;

void play_other_user(const char* step, const std::string& folder) {
  std::printf("step %s\n", step);
  if (other.swapped || other.step != step) return;
  other.swapped = true;
  if (::rename(folder.c_str(), (other.aside + "/moved").c_str()) != 0) std::_Exit(90);
  if (other.foreign) {
    if (::mkdir(folder.c_str(), 0777) != 0 || ::chown(folder.c_str(), kOtherUser, kOtherUser) != 0 ||
        ::chmod(folder.c_str(), 0777) != 0)
      std::_Exit(91);
  } else if (::symlink(other.victim.c_str(), folder.c_str()) != 0) {
    std::_Exit(92);
  }
  std::printf("swapped %s\n", folder.c_str());
  std::fflush(stdout);
  if (other.end == End::exit) std::exit(3);  // the exit handlers run
  if (other.end == End::signal) std::raise(SIGTERM);
}

// One use of the module on the output out.txt: its status and message.
struct Outcome {
  OutStatus status = OutStatus::ok;
  std::string message;
};

Outcome write_and_commit(const std::string& target) {
  OutFile f;
  if (const OutStatus st = out_open(target, {}, f); st != OutStatus::ok) return {st, f.message};
  std::fputs(kNew.c_str(), f.stream);
  const OutStatus st = out_commit(f);
  return {st, f.message};
}

// The writer of a reserved name creates its file through the folder's
// descriptor, as the keyed-file writer does.
Outcome reserve_and_commit(const std::string& target) {
  OutFile f;
  if (const OutStatus st = out_reserve(target, {}, f); st != OutStatus::ok) return {st, f.message};
  const int fd = ::openat(f.folder_fd, kReservedName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, kNew.data(), kNew.size()) != ssize_t(kNew.size()) || ::close(fd) != 0) std::_Exit(93);
  const OutStatus st = out_commit(f, false);
  return {st, f.message};
}

Outcome hold_and_release(const std::string& target) {
  out_hold();
  if (const Outcome o = write_and_commit(target); o.status != OutStatus::ok) return o;
  Outcome o;
  o.status = out_release(o.message);
  return o;
}

Outcome open_and_discard(const std::string& target) {
  OutFile f;
  if (const OutStatus st = out_open(target, {}, f); st != OutStatus::ok) return {st, f.message};
  std::fputs(kNew.c_str(), f.stream);
  out_discard(f);
  return {};
}

struct Operation {
  const char* name;
  Outcome (*run)(const std::string& target);
  bool existing;  // out.txt holds kEarlier before the run
  bool leftover;  // an ended run's private folder of out.txt lies beside it
  bool commits;   // a run that goes through leaves kNew
};

const Operation kNewOutput{"new output", write_and_commit, false, false, true};
const Operation kReplacedOutput{"replaced output", write_and_commit, true, false, true};
const Operation kReservedOutput{"reserved name", reserve_and_commit, false, false, true};
const Operation kHeldOutput{"held and released", hold_and_release, true, false, true};
const Operation kDiscardedOutput{"discarded", open_and_discard, true, false, false};
const Operation kSweptOutput{"leftover swept", write_and_commit, true, true, true};

// The folders of one case: D (the output's), V and the side folder.
struct Scene {
  TempDir d{0777};  // another user may write it
  TempDir v;
  TempDir aside;
  std::string target = d.path() + "/out.txt";
  ino_t v_inodes[3] = {};  // V, its owner and partial

  explicit Scene(const Operation& op) {
    v.write("owner", kVictimOwner);
    v.write("partial", kVictimPartial);
    inodes(v_inodes);
    if (op.existing) d.write("out.txt", kEarlier);
    if (op.leftover) {
      ::mkdir((d.path() + "/" + kLeftover).c_str(), 0700);
      d.write(kLeftover + "/owner", kVictimOwner);
      d.write(kLeftover + "/partial", "the ended run's partial output\n");
    }
  }
  void inodes(ino_t (&out)[3]) const {
    const std::string names[] = {v.path(), v.path() + "/owner", v.path() + "/partial"};
    for (int i = 0; i < 3; ++i) {
      struct stat sb {};
      out[i] = ::lstat(names[i].c_str(), &sb) == 0 ? sb.st_ino : 0;
    }
  }
};

// Runs op in a child with the other user set; returns the child's result.
ChildResult run_case(const Operation& op, const Scene& scene, bool unnamed) {
  return run_in_child([&] {
    outfile_reset();
    filenames_reset();
    outfile_use_unnamed(unnamed);
    outfile_step_hook(play_other_user);
    const Outcome o = op.run(scene.target);
    std::printf("result %d %s\n", int(o.status), o.message.c_str());
  });
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& head) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(head, 0) == 0) found.push_back(l.substr(head.size()));
  return found;
}

// The steps op goes through on private folders, in order, without a swap.
std::vector<std::string> steps_of(const Operation& op, bool unnamed) {
  const Scene scene(op);
  other = OtherUser{};
  const ChildResult r = run_case(op, scene, unnamed);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_starting(r.out, "result "), std::vector<std::string>{"0 "}) << r.out;
  return lines_starting(r.out, "step ");
}

// Every case is run with unnamed temporaries and through private folders
// (as where the file system has no unnamed files, or there is no /proc:
// an unnamed temporary can then take no name), the other user's folder a
// link to V or a folder of their own.
struct SwapParam {
  bool unnamed;
  bool foreign;
};
void PrintTo(const SwapParam& p, std::ostream* os) {
  *os << (p.unnamed ? "unnamed temporaries" : "private folders") << ", "
      << (p.foreign ? "a folder of another user" : "a link to V");
}

class OutfileSwap : public ::testing::TestWithParam<SwapParam> {
 protected:
  void SetUp() override {
    if (GetParam().foreign && ::geteuid() != 0) GTEST_SKIP() << "needs root: a folder of another owner (chown)";
  }

  // Runs op once with a swap after each step it goes through, ended as
  // given, and checks what the run left.
  void expect_only_own_touched(const Operation& op, End end) {
    const std::vector<std::string> steps = steps_of(op, GetParam().unnamed);
    // A private folder where a name cannot be avoided: without unnamed
    // files, for a reserved name, and to replace an existing output.
    const bool needs_folder = !GetParam().unnamed || &op == &kReservedOutput || (op.existing && op.commits);
    EXPECT_EQ(!steps.empty(), needs_folder) << op.name;
    for (const std::string& step : steps) {
      SCOPED_TRACE(std::string(op.name) + ", swap after \"" + step + "\"" +
                   (end == End::exit ? ", then exit" : end == End::signal ? ", then SIGTERM" : ""));
      const Scene scene(op);
      other = OtherUser{step, scene.v.path(), scene.aside.path(), GetParam().foreign, end};
      const ChildResult r = run_case(op, scene, GetParam().unnamed);
      const std::vector<std::string> swapped = lines_starting(r.out, "swapped ");
      ASSERT_EQ(swapped.size(), 1u) << r.out << r.err;
      const std::string folder = swapped[0];
      const std::string name = folder.substr(scene.d.path().size() + 1);

      // V and its files stay as they were: names, inodes, text.
      EXPECT_EQ(entries(scene.v.path()), (std::vector<std::string>{"owner", "partial"}));
      ino_t now[3];
      scene.inodes(now);
      EXPECT_TRUE(std::equal(now, now + 3, scene.v_inodes)) << "V's files replaced";
      EXPECT_EQ(slurp(scene.v.path() + "/owner"), kVictimOwner);
      EXPECT_EQ(slurp(scene.v.path() + "/partial"), kVictimPartial);
      // What the other user put in the folder's place stays, untouched.
      struct stat sb {};
      ASSERT_EQ(::lstat(folder.c_str(), &sb), 0) << "the other user's " << folder << " removed";
      if (GetParam().foreign) {
        EXPECT_TRUE(S_ISDIR(sb.st_mode) && sb.st_uid == kOtherUser);
        EXPECT_EQ(entries(folder), std::vector<std::string>{}) << "written in the other user's folder";
      } else {
        char link[4096];
        const ssize_t n = ::readlink(folder.c_str(), link, sizeof link);
        EXPECT_EQ(std::string(link, n > 0 ? std::size_t(n) : 0), scene.v.path());
      }
      // The run's own folder, wherever it went, holds nothing of the run;
      // an ended run's folder moved before it was swept keeps its files.
      const std::vector<std::string> kept = {"owner", "partial"};
      EXPECT_EQ(entries(scene.aside.path() + "/moved"), step == "leftover opened" ? kept : std::vector<std::string>{});

      // The output is whole: the new one, or the earlier one (none) where
      // the run is refused or ends before it is in place. Beside it only
      // the other user's folder.
      const std::string before = op.existing ? kEarlier : "";
      const std::string target = slurp(scene.target);
      const bool refused = end == End::none && step == "made";
      if (end == End::none) {
        EXPECT_EQ(target, op.commits && !refused ? kNew : before);
      } else {
        EXPECT_TRUE(target == before || (op.commits && target == kNew)) << target;
      }
      std::vector<std::string> want = {name};
      if (!target.empty()) want.push_back("out.txt");
      std::sort(want.begin(), want.end());
      EXPECT_EQ(entries(scene.d.path()), want);

      // How the run ends, and what it says: a folder refused when it is
      // opened (cannot_create where the output is started, cannot_rename
      // where it is put in place), one left when it was to be removed.
      const std::string named = "the temporary folder '" + folder + "' for '" + scene.target + "'";
      std::string said;
      if (op.leftover) {
        const std::string swept = "the temporary folder '" + scene.d.path() + "/" + kLeftover + "' of " +
                                  kVictimOwner.substr(0, kVictimOwner.size() - 1) +
                                  ", left by an earlier run that stopped";
        if (step == "leftover emptied")
          said = "could not remove " + swept + ": it was replaced or moved meanwhile\n";
        else if (step != "leftover opened")
          said = "removed " + swept + "\n";
      }
      if (step != "made" && step.rfind("leftover", 0) != 0)
        said += named + " was replaced or moved while the run used it: not removed\n";
      EXPECT_EQ(r.err, said);
      const std::vector<std::string> result = lines_starting(r.out, "result ");
      if (end == End::exit) {
        EXPECT_EQ(r.status, 3) << r.err;
      } else if (end == End::signal) {
        EXPECT_EQ(r.signal, SIGTERM) << r.status << r.err;
      } else if (refused) {
        const bool at_start = !GetParam().unnamed || &op == &kReservedOutput;
        const OutStatus want_status = at_start ? OutStatus::cannot_create : OutStatus::cannot_rename;
        EXPECT_EQ(result, std::vector<std::string>{std::to_string(int(want_status)) + " " + named +
                                                   " is no longer this run's own (replaced or moved while the "
                                                   "run used it): nothing was written there"});
      } else {
        EXPECT_EQ(result, std::vector<std::string>{"0 "});
      }
    }
  }
};

TEST_P(OutfileSwap, OutputsTouchNothingButTheirOwn) {
  for (const Operation* op : {&kNewOutput, &kReplacedOutput, &kReservedOutput, &kHeldOutput, &kDiscardedOutput})
    expect_only_own_touched(*op, End::none);
}

// The clean-up at exit and on a signal, the other user's move just before.
TEST_P(OutfileSwap, CleanUpAtExitAndOnSignalTouchesNothingButItsOwn) {
  for (const End end : {End::exit, End::signal})
    for (const Operation* op : {&kReplacedOutput, &kReservedOutput, &kHeldOutput})
      expect_only_own_touched(*op, end);
}

TEST_P(OutfileSwap, SweepOfEarlierRunsTouchesNothingButTheirFolders) {
  expect_only_own_touched(kSweptOutput, End::none);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutfileSwap,
                         ::testing::Values(SwapParam{true, false}, SwapParam{false, false}, SwapParam{true, true},
                                           SwapParam{false, true}),
                         [](const ::testing::TestParamInfo<SwapParam>& p) {
                           return std::string(p.param.unnamed ? "Unnamed" : "PrivateFolder") +
                                  (p.param.foreign ? "ForeignFolder" : "LinkToV");
                         });

}  // namespace
