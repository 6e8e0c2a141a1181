// Tests of the parameter list of the fit: keyword texts fed through vladd,
// then the table, counts, records, mass lists, every status with its
// sentence, and the dump read back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "constants_mod.hpp"
#include "errmsg.hpp"
#include "child_process.hpp"
#include "eop.hpp"
#include "estpar_mod.hpp"
#include "fit_params.hpp"
#include "force_model_settings.hpp"
#include "initial_state.hpp"
#include "textfmt.hpp"
#include "varlist.hpp"

namespace {

constexpr double kDeg = 0.017453292519943295;  // rad per degree
constexpr double kGm = 2.229724720949182e-15;  // km^3/s^2 to au^3/day^2 (initial constants)
constexpr double kKms = 1731.456836701389;      // km/s per au/day (initial constants)

// Fixture that gives each test empty state: the variable store, the parameter list, the constants
// and the error messages are reset, and then estpar_def declares the estpar keywords. TearDown
// resets only the store and the parameter list, so a test that reruns estpar calls TearDown then
// SetUp to start clean.
class Estpar : public ::testing::Test {
 protected:
  void SetUp() override {
    varlist_reset();
    estpar_reset();
    constants_mod_reset();
    errmsg_reset();
    estpar_def();
  }
  void TearDown() override {
    varlist_reset();
    estpar_reset();
  }
  // Feeds the keyword lines, runs estpar, returns its status; what it wrote
  // on standard output goes to `out`.
  int run(const std::vector<std::string>& lines) {
    // Each keyword line must be accepted by vladd; a rejected line is reported with its text, but
    // estpar still runs.
    for (const std::string& l : lines) EXPECT_EQ(vladd(l), 0) << l;
    testing::internal::CaptureStdout();
    // -99 is none of the statuses the tests expect, so a call that leaves status unset fails every
    // comparison.
    int status = -99;
    estpar(status);
    // Flushing the C stream before reading the capture makes sure text still buffered by printf is
    // counted in `out`.
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    return status;
  }
  std::string out;
};

// Returns a copy of the name table, six orbit positions first, so it can be compared with a whole
// vector.
std::vector<std::string> names() { return estpar_state().estpar_name; }

// --- Lists that are accepted ------------------------------------------------

struct Rec3 {
  ParCode code;
  // 0 means the case does not check this parameter's column, because S0 has none.
  int column;  // 0: no column expected (S0)
  int index;
};

struct Accepted {
  const char* name;
  std::vector<std::string> lines;
  // The first six entries are the orbit positions, blank until estpar_set_orbit_names fills them,
  // so n_par counts them too.
  std::vector<std::string> table;  // names of positions 1..n_par
  int n_est, n_est_col, n_con, n_con_col, n_col, n_solve_col;
  std::vector<Rec3> records;       // every record in the fit
};

// Worked numbers for "EST= S0 A1 A2": A1 and A2 take indexes 7 and 8 and columns 8 and 9, and S0
// moves to index 9 without a column. That gives n_est 3, n_est_col 2 and n_col 7 + 2 = 9. With no
// keyword, n_col is 7 for the six orbit parameters.
TEST_F(Estpar, AcceptedListsGiveTableCountsAndRecords) {
  const std::string b = "   ";
  const std::vector<Accepted> cases = {
      {"no keyword", {}, {b, b, b, b, b, b}, 0, 0, 0, 0, 7, 7, {}},
      {"S0 takes the last EST position",
       {"EST= S0 A1 A2"},
       {b, b, b, b, b, b, "A1 ", "A2 ", "S0 "},
       3, 2, 0, 0, 9, 9,
       {{ParCode::A1, 8, 7}, {ParCode::A2, 9, 8}, {ParCode::S0, 0, 9}}},
      {"CON columns follow the EST columns",
       {"EST= A1 S0", "CON= A2 DT", "APR_CON_SIGS= 1e-9 0.5"},
       {b, b, b, b, b, b, "A1 ", "S0 ", "A2 ", "DT "},
       2, 1, 2, 2, 10, 8,
       {{ParCode::A1, 8, 7}, {ParCode::S0, 0, 8}, {ParCode::A2, 9, 9}, {ParCode::DT, 10, 10}}},
      {"S0 in CON takes the last position of the table",
       {"EST= A3", "CON= S0 AJ1", "APR_CON_SIGS= 1 2"},
       {b, b, b, b, b, b, "A3 ", "AJ1", "S0 "},
       1, 1, 2, 1, 9, 8,
       {{ParCode::A3, 8, 7}, {ParCode::AJ1, 9, 8}, {ParCode::S0, 0, 9}}},
      {"lower-case codes are upper-cased",
       {"EST= a1 dt Lgk rho"},
       {b, b, b, b, b, b, "A1 ", "DT ", "LGK", "RHO"},
       4, 4, 0, 0, 11, 11,
       {{ParCode::A1, 8, 7}, {ParCode::DT, 9, 8}, {ParCode::LGK, 10, 9}, {ParCode::RHO, 11, 10}}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has already run SetUp once; TearDown and SetUp again give each case fresh state.
    TearDown();
    SetUp();
    ASSERT_EQ(run(c.lines), kEstparOk) << estpar_msg();
    EXPECT_EQ(estpar_msg(), "estpar: No error.");
    const FitParams& f = fit_params();
    EXPECT_EQ(names(), c.table);
    const int n_par = int(c.table.size());
    EXPECT_EQ(f.n_est, c.n_est);
    EXPECT_EQ(f.n_est_col, c.n_est_col);
    EXPECT_EQ(f.n_est_nocol, c.n_est - c.n_est_col);
    EXPECT_EQ(f.n_con, c.n_con);
    EXPECT_EQ(f.n_con_col, c.n_con_col);
    EXPECT_EQ(f.n_con_nocol, c.n_con - c.n_con_col);
    EXPECT_EQ(f.n_par, n_par);
    EXPECT_EQ(f.n_par1, n_par + 1);
    // n_solve counts the six orbit parameters plus the EST entries, and n_partial adds only the
    // entries with partial columns. The solve columns, 7 + n_est_col, stop before the CON columns.
    EXPECT_EQ(f.n_solve, 6 + c.n_est);
    EXPECT_EQ(f.n_partial, 6 + c.n_est_col + c.n_con_col);
    EXPECT_EQ(f.n_nocol, c.n_est + c.n_con - c.n_est_col - c.n_con_col);
    EXPECT_EQ(f.n_col, c.n_col);
    EXPECT_EQ(f.n_tri, n_par * (n_par + 1) / 2);
    // (n_par+1)(n_par+2)/2 is the size of a packed triangle of n_par+1 columns, the parameters
    // plus the right-hand side.
    EXPECT_EQ(f.n_sri, (n_par + 1) * (n_par + 2) / 2);
    EXPECT_EQ(f.n_solve_col, c.n_solve_col);
    // Every code is checked: those not named in the case must be out of the fit, and the column is
    // compared only when the case gives one.
    for (int k = 0; k < int(ParCode::count); ++k) {
      const ParCode code = ParCode(k);
      SCOPED_TRACE(std::string(kParCodeName[std::size_t(k)]));
      const Rec3* want = nullptr;
      for (const Rec3& r : c.records)
        if (r.code == code) want = &r;
      EXPECT_EQ(f[code].in_fit, want != nullptr);
      if (want == nullptr) continue;
      EXPECT_EQ(f[code].index, want->index);
      if (want->column != 0) {
        EXPECT_EQ(f[code].column, want->column);
      }
    }
    // No mass codes appear in these cases, and accepted lists print no warning.
    EXPECT_TRUE(f.sb_mass.empty() && f.pl_mass.empty() && f.gs_mass.empty());
    EXPECT_EQ(out, "");
  }
}

TEST_F(Estpar, FourteenParametersWithColumnsFitTheIntegratorFifteenDoNot) {
  // 14 parameters with partial columns (and S0) fill 21 columns exactly.
  ASSERT_EQ(run({"EST= A1 A2 A3 DT AJ1 AJ2 ALF DEL ET1 ET2 DTH LGK DVX S0", "CON= RHO",
                 "APR_CON_SIGS= 1"}),
            kEstparOk)
      << estpar_msg();
  EXPECT_EQ(fit_params().n_col, 21);
  EXPECT_EQ(fit_params()[ParCode::RHO].column, 21);
  EXPECT_EQ(fit_params()[ParCode::S0].index, 20);

  TearDown();
  SetUp();
  // Thirteen EST columns plus two CON columns give 7 + 15 = 22, one more than the integrator
  // holds.
  EXPECT_EQ(run({"EST= A1 A2 A3 DT AJ1 AJ2 ALF DEL ET1 ET2 DTH LGK RHO", "CON= DVX DVY",
                 "APR_CON_SIGS= 1 1"}),
            kEstparTooManyColumns);
  EXPECT_EQ(estpar_msg(),
            "estpar (17): The parameter list needs 22 integration columns; at most 21 fit "
            "(14 parameters with partial derivatives).");
}

TEST_F(Estpar, EntriesAfterABlankArePassedOverWithAWarning) {
  // An empty entry ends a list: "a3" after ",," and DT after a leading comma are skipped with a
  // warning, leaving only A1 (table size 6 + 1 = 7).
  ASSERT_EQ(run({"EST= A1,,a3", "CON= , DT", "APR_CON_SIGS= 1"}), kEstparOk);
  EXPECT_EQ(fit_params().n_est, 1);
  EXPECT_EQ(fit_params().n_con, 0);
  EXPECT_EQ(names().size(), 7u);
  EXPECT_EQ(out,
            " *** WARNING: Skipping a3  in EST list.\n"
            " List entries must start with 1st element and be contiguous.\n"
            " *** WARNING: Skipping DT  in CON list.\n"
            " List entries must start with 1st element and be contiguous.\n");
}

// --- A-priori values and conversions ------------------------------------------

TEST_F(Estpar, AprioriSigmasAndValuesInInternalUnits) {
  // ",," gives DEL and later entries a blank value, and APR_ELE_SIGS(2) sets only the second orbit
  // sigma. Positions 7..11 are the EST entries and 12..15 the CON entries.
  ASSERT_EQ(run({"EST= ALF DEL M04 DVX A1", "APR_EST_SIGS= 2.0 1.0 3.0 0.01 1e-10",
                 "APR_EST_VALS= 90.0 ,, 62.5 ,, ,", "CON= M07 P05 GS2 ET1",
                 "APR_CON_SIGS= 4.0 100.0 0.5 10", "APR_ELE_SIGS(2)= 0.001",
                 "APR_ELE_VALS= 0.5 1.2"}),
            kEstparOk)
      << estpar_msg();
  const EstparState& t = estpar_state();
  struct Row {
    int pos;
    const char* name;
    double conv, sig, val;
  };
  // A mass is stored in au^3/day^2: its conversion is 1/kGm, so 3.0 entered in km^3/s^2 becomes
  // 3.0/m internally.
  const double m = 1.0 / kGm;
  const std::vector<Row> rows = {
      {1, "   ", 1.0, -1.0, 0.5},
      {2, "   ", 1.0, 0.001, 1.2},
      {3, "   ", 1.0, -1.0, -9e99},
      {7, "ALF", 57.29577951308232, 2.0 * kDeg, 90.0 * kDeg},
      // A jet angle without an a-priori value keeps the marker.
      {8, "DEL", 57.29577951308232, 1.0 * kDeg, -9e99},
      {9, "M04", m, 3.0 / m, 62.5 / m},
      {10, "DVX", kKms, 0.01, -9e99},
      {11, "A1 ", 1.0, 1e-10, -9e99},
      // A mass without an a-priori value keeps the marker, undivided.
      {12, "M07", m, 4.0 / m, -9e99},
      {13, "P05", m, 100.0 / m, -9e99},
      {14, "GS2", m, 0.5 / m, -9e99},
      {15, "ET1", 57.29577951308232, 10.0 * kDeg, -9e99},
  };
  ASSERT_EQ(t.estpar_name.size(), 15u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pos);
    const std::size_t i = std::size_t(r.pos - 1);
    EXPECT_EQ(t.estpar_name[i], r.name);
    EXPECT_EQ(t.io_conversion[i], r.conv);
    EXPECT_EQ(t.apr_sigs[i], r.sig);
    EXPECT_EQ(t.apr_vals[i], r.val);
  }
  // Index 6 is table position 7 (ALF); 90 degrees becomes exactly the double pi/2.
  EXPECT_EQ(t.apr_vals[6], 1.5707963267948966) << "90 degrees, rad";
  const FitParams& f = fit_params();
  EXPECT_EQ(f[ParCode::DVX].io_conversion, kKms);
  EXPECT_EQ(f[ParCode::ALF].io_conversion, 57.29577951308232);
  // The mass lists keep their table index, column and body number: M04 sits at index 9 with column
  // 10. n_col 16 = 7 + 9 columns, since every entry here has one.
  ASSERT_EQ(f.sb_mass.size(), 2u);
  EXPECT_EQ(f.sb_mass[0].index, 9);
  EXPECT_EQ(f.sb_mass[0].column, 10);
  EXPECT_EQ(f.sb_mass[0].body, 4);
  EXPECT_EQ(f.sb_mass[1].index, 12);
  EXPECT_EQ(f.sb_mass[1].column, 13);
  EXPECT_EQ(f.sb_mass[1].body, 7);
  ASSERT_EQ(f.pl_mass.size(), 1u);
  EXPECT_EQ(f.pl_mass[0].body, 5);
  EXPECT_EQ(f.pl_mass[0].column, 14);
  ASSERT_EQ(f.gs_mass.size(), 1u);
  EXPECT_EQ(f.gs_mass[0].body, 2);
  EXPECT_EQ(f.gs_mass[0].index, 14);
  EXPECT_EQ(f.n_solve, 11);
  EXPECT_EQ(f.n_col, 16);
}

TEST_F(Estpar, ConversionFactorsComeFromTheConstantsWhenEstparRuns) {
  // The factors are taken from constants_mod when estpar runs, so values set beforehand show in
  // io_conversion; M10 gets 1/gm_km_to_au.
  constants_mod().kms_per_auday = 1000.0;
  constants_mod().gm_km_to_au = 1e-15;
  ASSERT_EQ(run({"EST= DVY M10"}), kEstparOk);
  EXPECT_EQ(estpar_state().io_conversion[6], 1000.0);
  EXPECT_EQ(estpar_state().io_conversion[7], 1.0 / 1e-15);
  EXPECT_EQ(fit_params()[ParCode::DVY].io_conversion, 1000.0);
}

// --- Every failure with its sentence -------------------------------------------

struct Refused {
  const char* name;
  std::vector<std::string> lines;
  int status;
  const char* message;
};

TEST_F(Estpar, EachFailureHasItsStatusAndSentence) {
  std::string many_masses = "EST=";
  // EST list of 51 small-body masses; the message names the 51st as the first one over the limit
  // of 50.
  for (int k = 1; k <= 51; ++k) many_masses += " M" + put_int(2, k, 2);
  const std::vector<Refused> cases = {
      {"EST sigmas without EST", {"APR_EST_SIGS= 1"}, 1,
       "estpar (1): Found a priori sigmas or values but no associated EST or CON list."},
      {"EST values without EST", {"CON= A1", "APR_CON_SIGS= 1", "APR_EST_VALS= 1"}, 1,
       "estpar (1): Found a priori sigmas or values but no associated EST or CON list."},
      {"CON sigmas without CON", {"EST= A1", "APR_CON_SIGS= 1"}, 1,
       "estpar (1): Found a priori sigmas or values but no associated EST or CON list."},
      {"CON without sigmas", {"CON= A1"}, 2, "estpar (2): Need APR_CON_SIGS to go with CON list."},
      {"twice in EST", {"EST= A1 A2 a1 A2"}, 3, "estpar (3): Found A1  twice in EST list."},
      {"twice in CON", {"CON= DT AJ1 aj1", "APR_CON_SIGS= 3*1"}, 4,
       "estpar (4): Found AJ1 twice in CON list."},
      {"in both lists", {"EST= A1 A2", "CON= A3 A2", "APR_CON_SIGS= 2*1"}, 5,
       "estpar (5): Found A2  in both EST and CON lists."},
      {"CON sigma zero", {"CON= A1 A2", "APR_CON_SIGS= 1 0"}, 51,
       "estpar (51): All CON variables must have positive APR_CON_SIGS associated with them."},
      {"CON sigma missing", {"CON= A1 A2", "APR_CON_SIGS= 1"}, 51,
       "estpar (51): All CON variables must have positive APR_CON_SIGS associated with them."},
      {"51 small-body masses", {many_masses}, 7,
       "estpar (7): Cannot estimate more than 50 small bodies. Cannot EST parameter M51"},
      {"planet mass in EST", {"EST= P05"}, 9,
       "estpar (9): Planetary mass estimation is not supported. Cannot EST parameter P05"},
      {"planet 11", {"CON= P11", "APR_CON_SIGS= 1"}, 11,
       "estpar (11): There are only 10 planets. Cannot CON parameter P11"},
      {"planet 0", {"CON= P00", "APR_CON_SIGS= 1"}, 11,
       "estpar (11): There are only 10 planets. Cannot CON parameter P00"},
      {"satellite mass in EST", {"EST= GS1"}, 12,
       "estpar (12): Galilean Sat. mass estimation is not supported. Cannot EST parameter GS1"},
      {"satellite 0", {"CON= GS0", "APR_CON_SIGS= 1"}, 14,
       "estpar (14): Galilean sat 0 does not exist. Cannot CON parameter GS0"},
      {"satellite 5", {"CON= A1 GS5", "APR_CON_SIGS= 1 1"}, 14,
       "estpar (14): Galilean sat 5 does not exist. Cannot CON parameter GS5"},
      {"GS and a blank", {"EST= GS"}, 15, "estpar (15): Cannot recognize EST parameter GS "},
      {"M and one digit", {"CON= M1", "APR_CON_SIGS= 1"}, 15,
       "estpar (15): Cannot recognize CON parameter M1 "},
      {"unknown code", {"EST= A1 XYZ"}, 15, "estpar (15): Cannot recognize EST parameter XYZ"},
      {"small body 0", {"EST= M00"}, 16,
       "estpar (16): Small body 0 does not exist. Cannot EST parameter M00"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Status and sentence are checked together; the number in parentheses in each sentence equals
    // the status.
    EXPECT_EQ(run(c.lines), c.status);
    EXPECT_EQ(estpar_msg(), c.message);
  }
}

TEST_F(Estpar, EntriesBeforeTheFailingOneStayStored) {
  // Processing stops at the unknown XYZ: A1 and M03 stay stored with their columns, while A2 after
  // it is never entered and position 9 stays blank.
  EXPECT_EQ(run({"EST= A1 M03 XYZ A2"}), kEstparUnknownCode);
  const FitParams& f = fit_params();
  EXPECT_TRUE(f[ParCode::A1].in_fit);
  EXPECT_EQ(f[ParCode::A1].column, 8);
  ASSERT_EQ(f.sb_mass.size(), 1u);
  EXPECT_EQ(f.sb_mass[0].body, 3);
  EXPECT_FALSE(f[ParCode::A2].in_fit);
  EXPECT_EQ(estpar_state().estpar_name[8], "   ");
}

TEST_F(Estpar, DeclarationsOfTheOrbitFitProgramsLiveTogether) {
  // The declarations in program order, into one store: no name is declared
  // twice and the store holds them all.
  const auto res = testsupport::run_in_child([] {
    varlist_reset();
    vldef("ETMFILE:c");
    icsdef();
    eop_def();
    intpar_def();
    estpar_def();
    int status = -1;
    estpar(status);
    std::printf("status %d\n", status);
  });
  EXPECT_EQ(res.status, 0) << res.out;
  EXPECT_EQ(res.out, "status 0\n");
}

TEST_F(Estpar, ASecondRunIsRefused) {
  ASSERT_EQ(run({"EST= A1"}), kEstparOk);
  // A second estpar without a reset is refused with the allocation status and stat=1.
  EXPECT_EQ(run({}), kEstparAllocation);
  EXPECT_EQ(estpar_msg(), "estpar (6): Memory allocation error. stat=1");
}

TEST_F(Estpar, OrbitNamesFillTheFirstSixPositions) {
  ASSERT_EQ(run({"EST= A2"}), kEstparOk);
  estpar_set_orbit_names({"EC ", "QR ", "TP ", "OM ", "W", "IN "});
  // Short names are padded with blanks to three characters ("W" becomes "W  ").
  EXPECT_EQ(names(), (std::vector<std::string>{"EC ", "QR ", "TP ", "OM ", "W  ", "IN ", "A2 "}));
}

// --- The dump -----------------------------------------------------------------

TEST_F(Estpar, DumpWritesTheListsAsKeywordText) {
  ASSERT_EQ(run({"EST= S0 A1", "CON= ALF M05 P03 GS4", "APR_CON_SIGS= 30 2.5 0.001 1e3"}), kEstparOk);
  testing::internal::CaptureStdout();
  // Unit 6 with width 80: the dump is written as keyword lines on standard output.
  linini(6, 80);
  std::string buf(132, ' ');
  int pos = 0;
  estpar_dump(buf, pos);
  std::fflush(stdout);
  const std::string dumped = testing::internal::GetCapturedStdout();
  line_reset();
  // S0 is dumped after A1 because it holds the last EST position. CON sigmas are written back in
  // input units (ALF 30 degrees), in short forms such as "30." and "1.E3".
  EXPECT_EQ(dumped,
            "  EST= A1  S0 \n"
            "  CON= ALF M05 P03 GS4\n"
            "  APR_CON_SIGS= 30. 2.5 .001 1.E3\n");
}

TEST_F(Estpar, DumpReadsBackIntoTheSameList) {
  // A long list wraps; re-read, it builds the same table.
  ASSERT_EQ(run({"EST= A1 DT AJ2", "CON= S0 ALF ET2 DTH LGK RHO M01 M02 P01 GS1",
                 "APR_CON_SIGS= 7 1.5 2.5 3.5 0.25 1000 1.5e-3 2 0.1 0.2"}),
            kEstparOk);
  const EstparState before = estpar_state();
  testing::internal::CaptureStdout();
  // At width 40 the three lists need more than three lines, which checks that wrapped lines read
  // back as one list.
  linini(6, 40);
  std::string buf(132, ' ');
  int pos = 0;
  estpar_dump(buf, pos);
  std::fflush(stdout);
  const std::string dumped = testing::internal::GetCapturedStdout();
  line_reset();

  std::vector<std::string> lines;
  for (std::size_t a = 0, e; a < dumped.size(); a = e + 1) {
    e = dumped.find('\n', a);
    lines.push_back(dumped.substr(a, e - a));
    EXPECT_LE(lines.back().size(), 40u) << lines.back();
  }
  EXPECT_GT(lines.size(), 3u) << "the lists wrap at 40 characters";
  TearDown();
  SetUp();
  // Feeding the dumped lines back through vladd must rebuild the same names and conversions.
  ASSERT_EQ(run(lines), kEstparOk) << dumped;
  const EstparState& after = estpar_state();
  EXPECT_EQ(after.estpar_name, before.estpar_name);
  EXPECT_EQ(after.io_conversion, before.io_conversion);
  ASSERT_EQ(after.apr_sigs.size(), before.apr_sigs.size());
  // Sigmas are converted to input units for the dump and back on reading, so they are compared to
  // a relative 1e-15, not exactly.
  for (std::size_t i = 0; i < after.apr_sigs.size(); ++i)
    EXPECT_NEAR(after.apr_sigs[i], before.apr_sigs[i], 1e-15 * std::abs(before.apr_sigs[i]))
        << "sigma " << i + 1 << ", internal units";
}

}  // namespace
