// Tests of the force-model and integration settings: keyword texts fed
// through vladd, then the switches, conversions, warning blocks, the
// two-body early return, perturber selection, mass overrides, the
// close-approach limits and the dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "constants_mod.hpp"
#include "errmsg.hpp"
#include "fit_params.hpp"
#include "force_model_settings.hpp"
#include "textfmt.hpp"
#include "varlist.hpp"

namespace {

constexpr double kBase = 2450000.5;             // JED, base epoch of the runs
constexpr double kDeg = 0.017453292519943295;   // rad per degree
constexpr double kGm = 2.229724720949182e-15;   // km^3/s^2 to au^3/day^2 (initial constants)
constexpr double kKms = 1731.456836701389;      // km/s per au/day (initial constants)

std::string pad(std::string_view t, std::size_t n) {
  std::string r(t.substr(0, std::min(t.size(), n)));
  r.resize(n, ' ');
  return r;
}

// A small-body file of five bodies (names 56 characters as on the file).
SmallBodyList five_bodies() {
  SmallBodyList sb;
  for (const char* n : {"Ceres", "Pallas", "A/Vesta", "Flora", "Themis"}) sb.names.push_back(pad(n, 56));
  sb.gm = {62.6284, 13.665, 17.288, 0.5, 1.3};
  return sb;
}

// The SBPERT list as the ephemeris set-up passes it: 128 names of 40.
std::vector<std::string> pert(std::vector<const char*> first) {
  std::vector<std::string> v(128, std::string(40, ' '));
  std::size_t k = 0;
  for (const char* n : first) v[k++] = pad(n, 40);
  return v;
}

// What intpar_ini handed to the integrator driver and the Yarkovsky set-up.
struct Calls {
  std::optional<std::array<double, 3>> tol;
  std::optional<std::pair<double, std::array<double, 2>>> file10;
  std::vector<int> nstep;
  int yarko = 0;
};

// Each test starts from freshly reset settings, variable list, parameter list, constants, error
// state and line buffer, then registers the keyword defaults with intpar_def. The case-loop tests
// call TearDown and then SetUp between cases, so keywords from one case never reach the next.
class Intpar : public ::testing::Test {
 protected:
  void SetUp() override {
    varlist_reset();
    force_settings_reset();
    fit_params_reset();
    constants_mod_reset();
    errmsg_reset();
    line_reset();
    // NSTEP is saved and unset so that the environment of the test process cannot change the
    // progress interval. Only the cases that call setenv after SetUp see a value.
    const char* env = std::getenv("NSTEP");
    saved_env = env ? std::optional<std::string>(env) : std::nullopt;
    unsetenv("NSTEP");
    intpar_def();
    calls = {};
  }
  // Puts NSTEP back as it was before the test, or leaves it unset if it had no value.
  void TearDown() override {
    if (saved_env)
      setenv("NSTEP", saved_env->c_str(), 1);
    else
      unsetenv("NSTEP");
    varlist_reset();
    force_settings_reset();
    fit_params_reset();
  }
  void feed(const std::vector<std::string>& lines) {
    // ASSERT_EQ in a void helper only leaves feed, so a rejected line still lets the test go on;
    // the streamed line names the text that vladd refused.
    for (const std::string& l : lines) ASSERT_EQ(vladd(l), 0) << l;
  }
  // Runs intpar_ini on the names; what it wrote on standard output goes to out.
  void ini(std::vector<std::string>& names, const SmallBodyList* sb = nullptr, int yarko_status = 0) {
    // Each link records into calls instead of acting. The Yarkovsky stub writes a status message
    // and returns yarko_status, with zero meaning success.
    IntparLinks links;
    links.small_bodies = sb;
    links.inttol = [this](const std::array<double, 3>& t) { calls.tol = t; };
    links.intf10 = [this](double c, const std::array<double, 2>& t) { calls.file10 = {c, t}; };
    links.intdin = [this](int n) { calls.nstep.push_back(n); };
    links.yarko_ini = [this, yarko_status](std::string& msg) {
      ++calls.yarko;
      msg = yarko_status == 0 ? "yarko_ini: No error." : "yarko_ini (3): Error allocating k: stat=1   ";
      return yarko_status;
    };
    // stdout is flushed before the capture is read so that buffered C stdio output from intpar_ini
    // ends up in out.
    testing::internal::CaptureStdout();
    intpar_ini(kBase, names, count, tspan_given, links);
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
  }
  void ini_none() {
    // A list whose first entry is "F" selects no small-body perturbers, so no small-body file is
    // needed.
    auto names = pert({"F"});
    ini(names);
  }
  std::optional<std::string> saved_env;
  Calls calls;
  // count starts at -1 so that a test can see intpar_ini overwrite it; with no perturbers it
  // becomes 0.
  int count = -1;
  bool tspan_given = false;
  std::string out;
};

const ForceSettings& fs() { return force_settings(); }

// --- Defaults and keyword values ----------------------------------------------

TEST_F(Intpar, WithoutKeywordsTheDefaultsStand) {
  ini_none();
  // A default-constructed ForceSettings is the reference for the mass arrays, so the comparisons
  // show that no mass was marked as given.
  const ForceSettings d;
  EXPECT_FALSE(fs().two_body);
  EXPECT_TRUE(fs().emsep);
  EXPECT_FALSE(fs().jgsep);
  EXPECT_TRUE(fs().relativity);
  EXPECT_FALSE(fs().yarko);
  EXPECT_EQ(fs().r0, 2.808);
  EXPECT_EQ(fs().aln, 0.1112620426);
  EXPECT_EQ(fs().nm, 2.15);
  EXPECT_EQ(fs().nn, 5.093);
  EXPECT_EQ(fs().nk, 4.6142);
  EXPECT_EQ(fs().lgk, -2.0);
  EXPECT_EQ(fs().rho, 2500.0);
  EXPECT_EQ(fs().pl_mass, d.pl_mass);
  EXPECT_EQ(fs().gs_mass, d.gs_mass);
  EXPECT_EQ(fs().sb_mass, d.sb_mass);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(tspan_given);
  EXPECT_FALSE(calls.tol);
  EXPECT_FALSE(calls.file10);
  // When quiet, intdin is called exactly once, with 0.
  EXPECT_EQ(calls.nstep, std::vector<int>{0}) << "QUIET: no progress display";
  EXPECT_EQ(calls.yarko, 0);
  EXPECT_EQ(intpar_state().mps, 86.4 / 149597870.691);
  EXPECT_EQ(out, "");
}

// The lines are fed through vladd before intpar_ini runs, and check then inspects the resulting
// settings.
struct KeywordCase {
  const char* name;
  std::vector<std::string> lines;
  std::function<void()> check;
};

TEST_F(Intpar, KeywordsReachTheSettingsInInternalUnits) {
  const std::vector<KeywordCase> cases = {
      {"switches",
       {"EMSEP= F JGSEP= T JUPOBL= T JUPJ4= T RELATIVITY= T"},
       [] {
         EXPECT_FALSE(fs().emsep);
         EXPECT_TRUE(fs().jgsep);
         EXPECT_TRUE(fs().jupobl);
         EXPECT_TRUE(fs().jupj4);
       }},
      {"nongravitational law and jets, as given",
       {"A1= 1e-9 A2= -2e-10 A3= 3e-11 DT= 20 R0= 1 ALN= 1 NM= 2 NN= 5.1 NK= 4.5",
        "AMRAT= 0.01 AJ1= 1e-8 AJ2= 2e-8"},
       [] {
         EXPECT_EQ(fs().a1, 1e-9);
         EXPECT_EQ(fs().a2, -2e-10);
         EXPECT_EQ(fs().a3, 3e-11);
         EXPECT_EQ(fs().dt, 20.0);
         EXPECT_EQ(fs().r0, 1.0);
         EXPECT_EQ(fs().aln, 1.0);
         EXPECT_EQ(fs().nm, 2.0);
         EXPECT_EQ(fs().nn, 5.1);
         EXPECT_EQ(fs().nk, 4.5);
         EXPECT_EQ(fs().amrat, 0.01);
         EXPECT_EQ(fs().aj1, 1e-8);
         EXPECT_EQ(fs().aj2, 2e-8);
       }},
      {"jet angles in degrees become radians",
       {"ALF= 90 DEL= -30 ET1= 45 ET2= 10 DTH= 5"},
       [] {
         EXPECT_EQ(fs().alf, 1.5707963267948966);
         EXPECT_EQ(fs().del, -30 * kDeg);
         EXPECT_EQ(fs().et1, 45 * kDeg);
         EXPECT_EQ(fs().et2, 10 * kDeg);
         EXPECT_EQ(fs().dth, 5 * kDeg);
       }},
      {"planet and satellite masses in km^3/s^2 become au^3/day^2",
       {"PL_MASS(5)= 126686534.0", "GS_MASS= 5959.91 3202.74"},
       [] {
         // PL_MASS takes 1-based indices: PL_MASS(5) lands in pl_mass[4], and every other slot
         // keeps kMassNotGiven.
         for (int i = 0; i < 10; ++i)
           EXPECT_EQ(fs().pl_mass[std::size_t(i)], i == 4 ? 126686534.0 * kGm : kMassNotGiven) << i;
         EXPECT_EQ(fs().gs_mass[0], 5959.91 * kGm);
         EXPECT_EQ(fs().gs_mass[1], 3202.74 * kGm);
         EXPECT_EQ(fs().gs_mass[2], kMassNotGiven);
         EXPECT_EQ(fs().gs_mass[3], kMassNotGiven);
       }},
      {"velocity change in km/s, time relative to the base epoch",
       {"DVX= 0.001 DVZ= -0.002 DVT= +3.5"},
       [] {
         // Dividing by kKms turns km/s into au/day, so 0.001 km/s becomes about 5.8e-7 au/day.
         // DVY, which is not given, stays at 0.
         EXPECT_EQ(impulse_settings().dvx, 0.001 / kKms);
         EXPECT_EQ(impulse_settings().dvy, 0.0);
         EXPECT_EQ(impulse_settings().dvz, -0.002 / kKms);
         // A small DVT counts as days from the base epoch. The next case gives a Julian date,
         // 2450010.75, which is stored as 2450010.75 - 2450000.5 = 10.25.
         EXPECT_EQ(impulse_settings().dvt, 3.5);
       }},
      {"velocity-change time as a Julian date", {"DVT= 2450010.75"},
       [] { EXPECT_EQ(impulse_settings().dvt, 10.25); }},
      {"LGK and RHO are read only with the Yarkovsky effect", {"LGK= -1 RHO= 3000"},
       [] {
         // Without YARKO or YRK_TAG, the LGK and RHO keywords are not read, and the defaults -2
         // and 2500 remain.
         EXPECT_EQ(fs().lgk, -2.0);
         EXPECT_EQ(fs().rho, 2500.0);
       }},
  };
  for (const KeywordCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    feed(c.lines);
    ini_none();
    c.check();
    EXPECT_EQ(out, "");
  }
}

TEST_F(Intpar, VelocityChangeOfAParameterUsesTheListsFactor) {
  // The list was built with other constants than those of the run.
  ParRecord& r = fit_params()[ParCode::DVX];
  // An active DVX record makes its last field the conversion factor, so DVX= 2 becomes 2/1000 =
  // 0.002. DVY has no record and still uses kKms.
  r = {true, 8, 7, 1000.0};
  feed({"DVX= 2 DVY= 1"});
  ini_none();
  EXPECT_EQ(impulse_settings().dvx, 2.0 / 1000.0);
  EXPECT_EQ(impulse_settings().dvy, 1.0 / kKms);
}

TEST_F(Intpar, IntegrationControlIsHandedToTheDriver) {
  // The three TOL values go to inttol. CSTEP and the two TSPAN epochs go together to intf10, and
  // TSPAN also sets tspan_given.
  feed({"TOL= 1e-14 1e-9 1e-7 CSTEP= 0.5 TSPAN= 2450000.5 2451000.5"});
  ini_none();
  ASSERT_TRUE(calls.tol);
  EXPECT_EQ(*calls.tol, (std::array<double, 3>{1e-14, 1e-9, 1e-7}));
  ASSERT_TRUE(calls.file10);
  EXPECT_EQ(calls.file10->first, 0.5);
  EXPECT_EQ(calls.file10->second, (std::array<double, 2>{2450000.5, 2451000.5}));
  EXPECT_TRUE(tspan_given);
}

TEST_F(Intpar, ProgressIntervalFromQuietNstepOrTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* env;  // null: unset
    std::vector<int> intdin;
  };
  const std::vector<Case> cases = {
      {"quiet by default", {}, "25", {0}},
      {"environment", {"QUIET= F"}, "25", {25}},
      {"environment, leading integer", {"QUIET= F"}, "7steps", {7}},
      {"environment beginning with a letter", {"QUIET= F"}, "x5", {}},
      {"environment unset", {"QUIET= F"}, nullptr, {}},
      {"keyword before environment", {"QUIET= F NSTEP= 40"}, "25", {40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // setenv must come after SetUp, since SetUp unsets NSTEP. A QUIET default ignores the
    // variable, an unparsable or unset value means intdin is never called, and an NSTEP keyword
    // wins over the environment.
    if (c.env) setenv("NSTEP", c.env, 1);
    feed(c.lines);
    ini_none();
    EXPECT_EQ(calls.nstep, c.intdin);
  }
}

// --- Warning blocks and the two-body early return ------------------------------

TEST_F(Intpar, TwoBodyWarnsAndReadsNothingFurther) {
  // Every keyword after TWO_BODY is given a non-default value so that the assertions can show none
  // of them was read.
  feed({"TWO_BODY= T DVX= 1 YARKO= T RELATIVITY= F A1= 1e-8 PL_MASS(1)= 1 CLIMP(1)= 0"});
  auto names = pert({"T"});
  // count is set to 7 beforehand to show that the early return leaves it alone.
  count = 7;
  ini(names, nullptr);
  // Column ruler of the standard-output copies:
  //          1         2         3         4         5
  // 123456789012345678901234567890123456789012345678901
  EXPECT_EQ(out,
            "  ****************** WARNING *********************\n"
            "  **** Propagator is using two-body dynamics. ****\n"
            "  ****************** WARNING *********************\n");
  EXPECT_TRUE(fs().two_body);
  EXPECT_EQ(count, 7) << "count left as it was";
  EXPECT_EQ(impulse_settings().dvx, 0.0);
  EXPECT_FALSE(fs().yarko);
  EXPECT_EQ(calls.yarko, 0);
  // RELATIVITY= F was not read, so relativity keeps its default of true.
  EXPECT_TRUE(fs().relativity);
  EXPECT_EQ(fs().a1, 0.0);
  EXPECT_EQ(fs().pl_mass[0], kMassNotGiven);
  // CLIMP(1)= 0 was still read and raised to that body's floor of 0.0002, the same floor as in the
  // floors case, while the keywords after the return were not.
  EXPECT_EQ(close_approach_limits().limit[1], 0.0002) << "limits built before the return";
}

TEST_F(Intpar, WithoutRelativityWarnsAndReadsTheRest) {
  // Unlike TWO_BODY, switching relativity off warns but goes on reading, so A1 takes effect.
  feed({"RELATIVITY= F A1= 1e-8"});
  ini_none();
  EXPECT_EQ(out,
            "  ****************** WARNING *********************\n"
            "  ****** Propagator is not using relativity. *****\n"
            "  ****************** WARNING *********************\n");
  EXPECT_FALSE(fs().relativity);
  EXPECT_EQ(fs().a1, 1e-8);
}

TEST_F(Intpar, WarningBlocksAlsoGoToTheErrorStream) {
  feed({"RELATIVITY= F"});
  // The error-stream copy is checked in a child process after errini. Its lines carry one leading
  // blank, where the standard-output copy above carries two.
  const auto res = testsupport::run_in_child([] {
    errini();
    auto names = pert({"F"});
    int n = 0;
    bool t = false;
    intpar_ini(kBase, names, n, t);
  });
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err,
            " ****************** WARNING *********************\n"
            " ****** Propagator is not using relativity. *****\n"
            " ****************** WARNING *********************\n");
}

// A caller's warning channel takes each block whole, and neither the error
// stream nor standard output gets a line of it.
TEST_F(Intpar, WarningBlocksGoToTheCallersChannel) {
  const struct {
    const char* keys;
    const char* middle;
  } cases[] = {
      {"TWO_BODY= T", " **** Propagator is using two-body dynamics. ****"},
      {"RELATIVITY= F", " ****** Propagator is not using relativity. *****"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    TearDown();
    SetUp();
    feed({c.keys});
    const auto res = testsupport::run_in_child([] {
      errini();
      IntparLinks links;
      // The "warn|" prefix marks each line that came through the channel. The expected error text
      // holds only such lines, and standard output stays empty.
      links.warn = [](std::string_view l) { std::fprintf(stderr, "warn|%.*s\n", int(l.size()), l.data()); };
      auto names = pert({"F"});
      int n = 0;
      bool t = false;
      intpar_ini(kBase, names, n, t, links);
    });
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, "");
    const std::string bar = "warn| ****************** WARNING *********************\n";
    EXPECT_EQ(res.err, bar + "warn|" + c.middle + "\n" + bar);
  }
}

// --- Yarkovsky switch ---------------------------------------------------------

TEST_F(Intpar, YarkovskySwitchFromTagAndKeyword) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool on;
    const char* tag;
    double lgk;  // LGK is read only with the effect on
  };
  const std::vector<Case> cases = {
      {"nothing given", {"LGK= -1"}, false, "", -2.0},
      {"a tag switches it on", {"YRK_TAG= 'tag A' LGK= -1 RHO= 3000"}, true, "tag A", -1.0},
      {"YARKO alone", {"YARKO= T LGK= -1.5"}, true, "", -1.5},
      {"YARKO false overrides the tag", {"YRK_TAG= t2 YARKO= F LGK= -1"}, false, "t2", -2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    calls = {};
    feed(c.lines);
    ini_none();
    EXPECT_EQ(fs().yarko, c.on);
    // yarko_ini is called exactly once when the effect ends up on, and never when it is off.
    EXPECT_EQ(calls.yarko, c.on ? 1 : 0);
    // The tag is kept blank-padded to 128 characters, even when YARKO= F switches the effect off.
    EXPECT_EQ(fs().yrk_tag, pad(c.tag, 128));
    EXPECT_EQ(fs().lgk, c.lgk);
  }
}

TEST_F(Intpar, FailingYarkovskySetUpEndsTheRun) {
  feed({"YARKO= T"});
  const auto failing = testsupport::run_in_child([] {
    IntparLinks links;
    links.yarko_ini = [](std::string& msg) {
      msg = "yarko_ini (3): Error allocating k: stat=1   ";
      return 3;
    };
    auto names = pert({"F"});
    int n = 0;
    bool t = false;
    intpar_ini(kBase, names, n, t, links);
  });
  // An abort ends the child with status 255. The trailing blanks of the hook's message are dropped
  // in the printed line.
  EXPECT_EQ(failing.status, 255);
  EXPECT_EQ(failing.out,
            " yarko_ini (3): Error allocating k: stat=1\n"
            " *** ABORT ***  Called by: intpar_ini\n");
  // Without a yarko_ini link the effect cannot be set up, and the run aborts with its own message.
  const auto missing = testsupport::run_in_child([] {
    auto names = pert({"F"});
    int n = 0;
    bool t = false;
    intpar_ini(kBase, names, n, t);
  });
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.out,
            " Yarkovsky model not available.\n"
            " *** ABORT ***  Called by: intpar_ini\n");
}

// --- Perturber selection ------------------------------------------------------

TEST_F(Intpar, PerturberSelectionFromTheNamesList) {
  struct Case {
    const char* name;
    std::vector<const char*> list;
    std::vector<int> flags;              // of the five bodies
    std::vector<std::string> selected;   // first entries of the list on return
  };
  const std::vector<Case> cases = {
      {"F: none", {"F", "Ceres"}, {0, 0, 0, 0, 0}, {"F", "Ceres"}},
      {"f in lower case", {"f"}, {0, 0, 0, 0, 0}, {"f"}},
      {"T: every body", {"T"}, {1, 1, 1, 1, 1}, {"Ceres", "Pallas", "A/Vesta", "Flora", "Themis"}},
      {"names, returned in file order", {"vesta", "CERES"}, {1, 0, 1, 0, 0}, {"Ceres", "A/Vesta"}},
      {"a body name beginning with F", {"Flora"}, {0, 0, 0, 1, 0}, {"Flora"}},
      {"a body name beginning with T", {"Themis", "Pallas"}, {0, 1, 0, 0, 1}, {"Pallas", "Themis"}},
      {"prefixed name given whole", {"a/vesta"}, {0, 0, 1, 0, 0}, {"A/Vesta"}},
      {"blank entries are passed over", {" ", "Pallas", " ", "Ceres"}, {1, 1, 0, 0, 0},
       {"Ceres", "Pallas", " ", "Ceres"}},  // entries after the count untouched
  };
  const SmallBodyList sb = five_bodies();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto names = pert(c.list);
    ini(names, &sb);
    // Only the first five flags matter, one per body of the file, in file order.
    const std::vector<int> flags(fs().sb_flags.begin(), fs().sb_flags.begin() + 5);
    EXPECT_EQ(flags, c.flags);
    int n = 0;
    for (int f : c.flags) n += f;
    // count and num_small_bodies both equal the number of selected bodies.
    EXPECT_EQ(count, n);
    EXPECT_EQ(intpar_state().num_small_bodies, n);
    // Selected names are written back with the file's spelling, in file order, over the first
    // entries. Entries past the count keep what the caller gave, as the blank-entries case shows.
    for (std::size_t k = 0; k < c.selected.size(); ++k) EXPECT_EQ(names[k], pad(c.selected[k], 40)) << k;
    EXPECT_EQ(out, "");
  }
}

TEST_F(Intpar, SelectionFailuresEndTheRun) {
  struct Case {
    const char* name;
    std::vector<const char*> list;
    int bodies;  // -1: no small-body file open
    bool mass_of_body_9;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"name not on the file", {"Ceres", "Juno"}, 5, false,
       " Requested designation not found: Juno\n *** ABORT ***  Called by: SBFIND\n"},
      {"no small-body file open", {"T"}, -1, false,
       " Small Body ephemeris not opened before use\n *** ABORT ***  Called by: SBSIZE\n"},
      {"more than 128 bodies", {"T"}, 129, false,
       " Too many small bodies in SB ephemeris.\n *** ABORT ***  Called by: intpar_ini\n"},
      {"mass parameter beyond the file", {"T"}, 5, true,
       " Invalid body index:         9\n *** ABORT ***  Called by: SBCON\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = testsupport::run_in_child([&c] {
      SmallBodyList sb = five_bodies();
      // The file is grown to the requested size with generic bodies of GM 1. For -1 the loop does
      // nothing, and the links get no file at all.
      while (c.bodies > sb.size()) {
        sb.names.push_back(pad("Body " + std::to_string(sb.size() + 1), 56));
        sb.gm.push_back(1.0);
      }
      // The third field is the body index, as the report in the next test shows (M01 Ceres, M03
      // A/Vest). Body 9 lies past the end of a five-body file.
      if (c.mass_of_body_9) fit_params().sb_mass.push_back({7, 8, 9});
      auto names = pert(c.list);
      int n = 0;
      bool t = false;
      IntparLinks links;
      links.small_bodies = c.bodies < 0 ? nullptr : &sb;
      intpar_ini(kBase, names, n, t, links);
    });
    // The signal number is streamed so that a crash is told apart from a clean abort.
    EXPECT_EQ(res.status, 255) << "signal " << res.signal;
    EXPECT_EQ(res.out, c.out);
  }
}

// --- Small-body masses --------------------------------------------------------

TEST_F(Intpar, SmallBodyMassesFromTheFileAndKeywords) {
  // Mass parameters are set for bodies 1 and 3. The keyword leaves entry 4 empty between the
  // commas and gives body 5 a mass of 1.0.
  fit_params().sb_mass = {{7, 8, 1}, {8, 9, 3}};
  feed({"SB_MASS(3)= 17.5 ,, 1.0"});
  const SmallBodyList sb = five_bodies();
  auto names = pert({"T"});
  ini(names, &sb);
  // Column ruler:
  //          1         2
  // 12345678901234567890123
  EXPECT_EQ(out,
            "0 Small Body Mass Est.\n"
            " ----------------------\n"
            " Param   Object   Mass\n"
            "  M01     Ceres 62.6284\n"
            "  M03    A/Vest 17.5000\n");
  const auto& m = fs().sb_mass;
  EXPECT_EQ(m[0], 62.6284 * kGm) << "file value";
  EXPECT_EQ(m[1], kMassNotGiven);
  EXPECT_EQ(m[2], 17.5 * kGm) << "keyword overrides the file";
  EXPECT_EQ(m[3], kMassNotGiven);
  EXPECT_EQ(m[4], 1.0 * kGm) << "keyword for a body that is no parameter";
  EXPECT_EQ(m[5], kMassNotGiven);

  // A second call reads everything again: the masses are converted once.
  ini(names, &sb);
  // The second call yields the same numbers, so values already in au^3/day^2 are not multiplied by
  // kGm again.
  EXPECT_EQ(fs().sb_mass[0], 62.6284 * kGm);
  EXPECT_EQ(fs().sb_mass[2], 17.5 * kGm);
}

TEST_F(Intpar, SmallBodyMassesWithoutParameters) {
  const SmallBodyList sb = five_bodies();
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::array<double, 5> mass;
  };
  const std::vector<Case> cases = {
      {"nothing given", {}, {kMassNotGiven, kMassNotGiven, kMassNotGiven, kMassNotGiven, kMassNotGiven}},
      {"keyword only", {"SB_MASS(2)= 13.0"},
       {kMassNotGiven, 13.0 * kGm, kMassNotGiven, kMassNotGiven, kMassNotGiven}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    feed(c.lines);
    auto names = pert({"T"});
    ini(names, &sb);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(fs().sb_mass[k], c.mass[k]) << k;
    // The keyword mass is still converted, but without mass parameters nothing is printed.
    EXPECT_EQ(out, "") << "no report block without mass parameters";
  }
}

TEST_F(Intpar, PlanetMassesConvertedOnceOverTwoCalls) {
  feed({"PL_MASS(5)= 126686534.0"});
  ini_none();
  ini_none();
  // Two reads of the same keyword still give exactly one kGm factor.
  EXPECT_EQ(fs().pl_mass[4], 126686534.0 * kGm);
}

// --- Close-approach limits ----------------------------------------------------

TEST_F(Intpar, CloseApproachLimitsWithFloorsAndNesting) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::pair<int, double>> limits;  // body index, au
  };
  // The first value of each pair is an index into limit. Small body k sits at 14 + k, so
  // CLIMSB(127)= 0 0.2 fills 141, raised to its floor of 0.0001, and 142. Zero planet limits rise
  // to per-body floors. The Earth's limit becomes the Moon's limit plus a margin, 0.01 + 0.00272;
  // under JGSEP, Jupiter's becomes the largest satellite limit plus 0.0128.
  const std::vector<Case> cases = {
      {"defaults",
       {},
       {{1, 0.1}, {3, 0.5}, {5, 2.0}, {10, 0.003}, {11, 0.003}, {14, 0.014}, {15, 0.05}, {142, 0.05}}},
      {"floors and the Moon inside the Earth's sphere",
       {"CLIMP= 0 0 0 0 0 0 0 0 0 0.01", "CLIMSB(127)= 0 0.2"},
       {{1, 0.0002}, {2, 0.0005}, {3, 0.01 + 0.00272}, {4, 0.0002}, {5, 0.015}, {6, 0.01},
        {7, 0.0004}, {8, 0.0004}, {9, 0.0002}, {10, 0.01}, {11, 0.003}, {15, 0.05},
        {16, 0.05}, {141, 0.0001}, {142, 0.2}}},
      {"Galilean satellites inside Jupiter's sphere",
       {"JGSEP= T CLIMP(5)= 0 CLIMGS= 0 0.005 0.007 0.014"},
       {{5, 0.0128 + 0.014}, {11, 0.0001}, {12, 0.005}, {13, 0.007}, {14, 0.014}}},
      {"satellite limits unused without JGSEP", {"CLIMGS= 1 1 1 1"}, {{5, 2.0}, {11, 0.003}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    feed(c.lines);
    ini_none();
    // Indices the case does not list are not checked.
    for (const auto& [b, l] : c.limits) EXPECT_EQ(close_approach_limits().limit[std::size_t(b)], l) << "body " << b;
  }
}

// --- Flags --------------------------------------------------------------------

TEST_F(Intpar, FlagList) {
  std::string flags(8, 'x');
  varlist_reset();
  // The flag string is filled to its own length: "-q" followed by blanks.
  intpar_def(&flags);
  EXPECT_EQ(flags, "-q      ");

  feed({"QUIET= F"});
  ini_none();
  ASSERT_FALSE(intpar_state().quiet);
  // Scanning stops at the first word without a leading '-', so the "-q" after "q" is never seen.
  intpar_flags("q -q");
  EXPECT_FALSE(intpar_state().quiet) << "the list ends at a word without -";
  intpar_flags("-v -q");
  // An unknown "-v" is passed over, and the scan goes on to "-q".
  EXPECT_TRUE(intpar_state().quiet);
}

// --- The dump -----------------------------------------------------------------

std::string dump(int limit) {
  testing::internal::CaptureStdout();
  // linini sets the line width to limit. intpar_dump appends to buf from pos, and linwrt prints
  // the result. line_reset is needed so that the next dump starts from an empty line.
  linini(6, limit);
  std::string buf(400, ' ');
  int pos = 0;
  intpar_dump(buf, pos);
  linwrt(buf, pos);
  std::fflush(stdout);
  line_reset();
  return testing::internal::GetCapturedStdout();
}

TEST_F(Intpar, DumpOfTheDefaults) {
  ini_none();
  // Only EMSEP and SBPERT are written when every other setting has its default.
  EXPECT_EQ(dump(80), "  EMSEP= T  SBPERT= F\n");
}

TEST_F(Intpar, DumpShowsWhatDiffersFromTheDefaults) {
  feed({"RELATIVITY= F EMSEP= F JGSEP= T JUPOBL= T A1= 1e-9 DT= 20 AJ1= 2e-8 ET1= 30",
        "ALF= 90 DEL= -45 DTH= 10 AMRAT= 0.01 YARKO= T YRK_TAG= 'T1' LGK= -1.5 RHO= 3000",
        "DVX= 0.001 DVT= 2450010.5"});
  const SmallBodyList sb = five_bodies();
  auto names = pert({"Vesta", "Ceres"});
  ini(names, &sb);
  // Numbers appear in a compact form ("1.E-9", "20.", ".01", "3.E3"), with angles back in degrees.
  // DVX 0.001 shows as "1.", DVT as the Julian date given, and the perturbers in file order.
  EXPECT_EQ(dump(400),
            "  RELATIVITY= F  EMSEP= F  JGSEP= T  JUPOBL= T  A1= 1.E-9  DT= 20."
            "  AJ1= 2.E-8  ET1= 30.  ALF= 90.  DEL= -45.  DTH= 10.  AMRAT= .01"
            "  YRK_TAG= T1  LGK= -1.5  RHO= 3.E3  DVX= 1.  DVY= 0.  DVZ= 0."
            "  DVT= 2450010.5  SBPERT= Ceres A/Vesta\n");
}

TEST_F(Intpar, DumpOfTwoBodyAndOfEveryPerturber) {
  const SmallBodyList sb = five_bodies();
  {
    auto names = pert({"T"});
    ini(names, &sb);
    // When every body is selected, the dump writes "T" instead of listing the names.
    EXPECT_EQ(dump(80), "  EMSEP= T  SBPERT= T\n");
  }
  TearDown();
  SetUp();
  feed({"TWO_BODY= T"});
  ini_none();
  // TWO_BODY is written ahead of the other settings.
  EXPECT_EQ(dump(80), "  TWO_BODY= T  EMSEP= T  SBPERT= F\n");
}

TEST_F(Intpar, DumpWrapsALongPerturberListWithoutLosingNames) {
  const SmallBodyList sb = five_bodies();
  auto names = pert({"Pallas", "Vesta", "Flora", "Themis"});
  ini(names, &sb);
  // A limit of 30 forces a wrap after "Pallas". The continuation line starts with one blank and
  // carries the remaining names.
  const std::string text = dump(30);
  EXPECT_EQ(text,
            "  EMSEP= T  SBPERT= Pallas\n"
            " A/Vesta Flora Themis\n");
}

}  // namespace
