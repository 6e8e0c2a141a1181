// Tests of the observation store: slots, field access, changes and their
// roll-back, loading from numbers, observer positions, clearing.
#include <erfa.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "child_process.hpp"
#include "obs_test_support.hpp"

// Counts heap allocations, to show that obs_get allocates nothing.
namespace {
// Incremented by the replaced global operator new, and read before and after the loop in
// GetAllocatesNothing; the difference is the number of allocations made in between.
std::atomic<long> g_allocations{0};
}
// The address sanitizer owns operator new: no counting under it.
#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t n) {
  // Counts every allocation made through plain operator new in the process, including those made
  // by gtest and the store.
  ++g_allocations;
  // A zero-byte request asks malloc for one byte, because malloc(0) may return null, which here
  // would be taken for a failure.
  if (void* p = std::malloc(n ? n : 1)) return p;
  // A null from malloc becomes std::bad_alloc, as the throwing operator new must never return
  // null.
  throw std::bad_alloc();
}
// The pair above and below is matched (malloc, free); the compiler, seeing only
// the free inlined where a fixture's constructor may throw, warns otherwise.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form also frees, so memory from the counting operator new always goes back through
// free, whichever delete the compiler picks.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

using obs_test::Line;
using obs_test::ObsTest;

namespace {

// Reference Julian date for obs_ini and obs_load; times given to obs_load are days after it, as
// LoadWritesTheTextsOfTheNumbers builds with (d1 - kJedRef) + d2.
constexpr double kJedRef = 2450000.5;

// Every field of a new optical observation, as texts and numbers.
ObsPut new_optical(std::string_view time = "20040315.10789", char type = 'C',
                   std::string_view code = "123") {
  // Every field is set so that obs_put accepts it as an addition; AddingNeedsEveryField drops one
  // field at a time. The default 14-character time keeps the record narrow, whereas a 19-character
  // time makes it high precision.
  return ObsPut{.reject = ' ', .obs_type = type, .obs_code = code, .field_m = "K04M04N",
                .time_string = time, .field_f = "", .field_n = ' ', .field_c = ' ', .frame = 'J',
                .ra_text = "040608.08", .dec_text = "+165504.6", .ra_sigma = 0.5,
                .ra_sigma_flag = ' ', .dec_sigma = 0.5, .dec_sigma_flag = ' ', .mag_reject = ' ',
                .magnitude = " 18.5 V", .mag_sigma = 0.3, .mag_sigma_flag = ' ', .discovery = ' '};
}

// A full radar record with receiver and transmitter both "251" and no optical field; adding an
// optical field such as a magnitude makes obs_put refuse it.
ObsPut new_radar() {
  return ObsPut{.reject = ' ', .obs_type = 'R', .obs_code = "251", .field_m = "",
                .time_string = "19801113 215400", .field_f = "", .obs_code_trx = "251",
                .bounce_pt = 'C', .observable = "1144100.0", .freq = "2380.0", .sigma = 2.0,
                .sigma_flag = ' '};
}

// Helpers shared by the store tests: an initialised empty slot, appending, and direct read access
// to stored records.
class ObsStore : public ObsTest {
 protected:
  // An empty slot 1 in a store of n slots.
  void empty_store(int n = 1) {
    // Must come before obs_ini: the slot count is fixed when the store is created, and later calls
    // change nothing.
    obs_set_max_files(n);
    int status = -1;
    obs_ini("", status, 1, kJedRef);
    ASSERT_EQ(status, 0) << obs_message();
  }
  // Appends at num_obs + 1, the only new index obs_put accepts. An ASSERT inside this void helper
  // returns only from the helper, so the calling test goes on after a failure.
  void add(const ObsPut& p, int file_no = 1) {
    int status = -1;
    obs_put(num_obs(file_no) + 1, status, file_no, p);
    ASSERT_EQ(status, 0) << obs_message();
  }
  // File and observation numbers are 1-based and turned into vector indices here. The reference
  // follows later changes, so tests copy a record when they need the state before a call.
  const ObsFields& rec(int i, int file_no = 1) {
    return obs_state().slot[std::size_t(file_no - 1)].obs[std::size_t(i - 1)]->f;
  }
};

TEST_F(ObsStore, SlotCountIsFixedWhenTheStoreIsCreated) {
  obs_set_max_files(2);
  int status = -1;
  obs_ini("", status, 2, kJedRef);
  ASSERT_EQ(status, 0) << obs_message();
  obs_set_max_files(5);  // too late: no effect
  EXPECT_EQ(obs_state().allocated, 2);
  // Slot 3 lies beyond the two allocated, so check_index gives code 1 and names both numbers in
  // the message.
  check_index(3, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(obs_message(), "check_index(1): Cannot access file no. 3 of 2 allocated files.");
}

// Codes seen in the table: 1 for a slot number outside 1..allocated, 2 for a slot never
// initialised, 3 for any n on an empty slot, 4 for n outside 1..count.
TEST_F(ObsStore, CheckIndexCodes) {
  empty_store(2);
  struct Case {
    int file_no, n, code;
  } cases[] = {
      {0, 0, 1}, {3, 0, 1}, {2, 0, 2},  // slot 2 never initialised
      {1, 0, 0},                        // n absent: the slot alone
      {1, 1, 3},                        // n = 1 on an empty slot
      {1, -1, 4}, {1, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.file_no) + "/" + std::to_string(c.n));
    int status = -1;
    check_index(c.file_no, status, c.n);
    EXPECT_EQ(status, c.code) << obs_message();
  }
  // With one record, n = 1 is valid, and n = 2 gives code 4 with the message below.
  add(new_optical());
  int status = -1;
  check_index(1, status, 1);
  EXPECT_EQ(status, 0);
  check_index(1, status, 2);
  EXPECT_EQ(obs_message(), "check_index(4): File no. 1: Requested obs = 2 of 1 does not exist.");
}

// Each case is refused with its code and adds nothing, so num_obs stays 0 after every call.
TEST_F(ObsStore, AddingNeedsEveryField) {
  empty_store();
  struct Case {
    const char* name;
    ObsPut put;
    int code;
  };
  ObsPut no_time = new_optical();
  no_time.time_string.reset();
  ObsPut no_frame = new_optical();
  no_frame.frame.reset();
  ObsPut radar_with_optical = new_radar();
  radar_with_optical.magnitude = " 18.5 V";
  // An S record may carry a delay, but not as part of an addition; this case expects code 21.
  ObsPut with_delay = new_optical("20040315.10789", 'S');
  with_delay.ert_delay = 0.5;
  ObsPut no_sigma_flag = new_radar();
  no_sigma_flag.sigma_flag.reset();
  const Case cases[] = {{"no time string", no_time, 1},
                        {"no frame", no_frame, 2},
                        {"radar with an optical field", radar_with_optical, 2},
                        {"radar without sigma flag", no_sigma_flag, 2},
                        {"delay when adding", with_delay, 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    obs_put(1, status, 1, c.put);
    EXPECT_EQ(status, c.code) << obs_message();
    EXPECT_EQ(num_obs(1), 0);
  }
  int status = -1;
  // On an empty slot, index 2 is neither an existing record (none) nor the next one (1), so code
  // 4.
  obs_put(2, status, 1, new_optical());  // neither an existing one nor the next
  EXPECT_EQ(status, 4);
}

// One 19-character time string makes the slot high precision, but widths are chosen per record:
// -1.23456 is written "-1.235 " in the narrow record and "-1.2346" in the high-precision one.
TEST_F(ObsStore, NumbersTakeTheWidthOfTheRecord) {
  empty_store();
  add(new_optical());                            // narrow texts
  add(new_optical("20040315.1078912345"));       // 19-character time: high precision
  EXPECT_TRUE(obs_state().slot[0].hp);
  for (int i : {1, 2}) {
    int status = -1;
    obs_put(i, status, 1, {.ra_resid = -1.23456, .dec_resid = 0.25});
    ASSERT_EQ(status, 0) << obs_message();
  }
  EXPECT_FALSE(rec(1).opt.hp_flag);
  EXPECT_EQ(rec(1).opt.ra_sigma.view(), "0.50 ");
  EXPECT_EQ(rec(1).opt.ra_resid.view(), "-1.235 ");
  EXPECT_EQ(rec(1).opt.dec_resid.view(), " 0.250 ");
  EXPECT_TRUE(rec(2).opt.hp_flag);
  EXPECT_EQ(rec(2).opt.ra_sigma.view(), "0.500");
  EXPECT_EQ(rec(2).opt.ra_resid.view(), "-1.2346");
  // The text form of a field is stored as given; for the angle sigmas the
  // number, written last, wins over the text.
  int status = -1;
  obs_put(1, status, 1, {.rss_resid = 1.0, .rss_resid_text = "  9.99"});
  EXPECT_EQ(rec(1).rss_resid.view(), "  9.99");
  // In the narrow record the number 0.25 is written "0.25 ", so the text "0.75" given in the same
  // call is lost.
  obs_put(1, status, 1, {.ra_sigma = 0.25, .ra_sigma_text = "0.75"});
  EXPECT_EQ(rec(1).opt.ra_sigma.view(), "0.25 ");
}

// At addition, a sigma and flag without a magnitude are blanked. Once a magnitude is put, the same
// kind of call stores the sigma, here "0.4".
TEST_F(ObsStore, MagnitudeSigmaOnlyBesideAMagnitude) {
  empty_store();
  ObsPut p = new_optical();
  p.magnitude = "";
  p.mag_sigma = 0.3;
  p.mag_sigma_flag = 'x';
  add(p);
  EXPECT_TRUE(rec(1).opt.mag_sigma.blank());
  EXPECT_EQ(rec(1).opt.mag_sigma_flag, ' ');
  int status = -1;
  obs_put(1, status, 1, {.magnitude = " 17.2 R", .mag_sigma = 0.4});
  ASSERT_EQ(status, 0) << obs_message();
  EXPECT_EQ(rec(1).opt.mag_sigma.view(), "0.4");
}

// A type may not change to or from S, V, R or P (code 3), and a field of the other kind of record
// is refused with code 4; C to 0 is the only change accepted here.
TEST_F(ObsStore, TypeChangesAndForeignFields) {
  empty_store();
  add(new_optical());
  add(new_radar());
  struct Case {
    const char* name;
    int obs_no;
    ObsPut put;
    int code;
  } cases[] = {
      {"C to V", 1, {.obs_type = 'V'}, 3},
      {"C to S", 1, {.obs_type = 'S'}, 3},
      {"R to C", 2, {.obs_type = 'C'}, 3},
      {"R to P", 2, {.obs_type = 'P'}, 3},
      {"radar field of an optical record", 1, {.freq = "1.0"}, 4},
      {"optical field of a radar record", 2, {.magnitude = " 18.0 V"}, 4},
      {"delay of a C record", 1, {.ert_delay = 0.1}, 4},
      {"C to 0", 1, {.obs_type = '0'}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    obs_put(c.obs_no, status, 1, c.put);
    EXPECT_EQ(status, c.code) << obs_message();
  }
  EXPECT_EQ(rec(1).obs_type, '0');
  EXPECT_EQ(rec(2).obs_type, 'R');
  // Repeats a refused change so that the message can be checked; the record stays R.
  int status = -1;
  obs_put(2, status, 1, {.obs_type = 'C'});
  EXPECT_EQ(obs_message(),
            "obs_put(3): It is not permitted to change the type of an existing obs to or from "
            "type S, V, R, or P. Current: R Requested: C");
}

// Each refused call must leave both records and the slot's high-precision mark exactly as before,
// even when other parts of the same call were valid.
TEST_F(ObsStore, RefusedChangeLeavesTheRecordAsItWas) {
  empty_store();
  add(new_optical());
  add(new_radar());
  // Copies taken before any change, compared by value with operator== after each refused call.
  const ObsFields before1 = rec(1), before2 = rec(2);
  ASSERT_FALSE(obs_state().slot[0].hp);
  struct Case {
    const char* name;
    int obs_no;
    ObsPut put;
    int code;
  } cases[] = {
      // A long time string would make the record and the slot high
      // precision; the bad declination refuses the whole call.
      {"high precision and a bad declination", 1,
       {.time_string = "20040316.1234567891", .dec_text = "*165504.6"}, -41},
      {"a good residual and a bad frame", 1, {.rss_resid = 1.5, .frame = 'Q'}, -12},
      {"mag_resid without magnitude", 1, {.magnitude = "", .mag_sigma = 0.3, .mag_resid = 0.2}, -27},
      {"negative delay", 2, {.observable = "-5.0"}, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    obs_put(c.obs_no, status, 1, c.put);
    EXPECT_EQ(status, c.code) << obs_message();
    // Every refusal message names the observation and its slot, in the form checked here.
    EXPECT_NE(std::string(obs_message()).find(" Observation " + std::to_string(c.obs_no) +
                                              " of internal file number 1"),
              std::string::npos)
        << obs_message();
    EXPECT_TRUE(rec(1) == before1);
    EXPECT_TRUE(rec(2) == before2);
    EXPECT_FALSE(obs_state().slot[0].hp);
  }
  // A refused addition adds nothing.
  ObsPut bad = new_optical();
  bad.ra_text = "12.3456";
  int status = -1;
  obs_put(3, status, 1, bad);
  EXPECT_EQ(status, -9);
  EXPECT_EQ(num_obs(1), 2);
}

// Field texts outside their ranges are refused as malformed ones: the
// field's code, negated, read status 2, the text; the record unchanged and
// an addition not made.
TEST_F(ObsStore, TextsOutOfRangeAreRefused) {
  empty_store();
  add(new_optical());
  add(new_radar());
  const ObsFields before1 = rec(1), before2 = rec(2);
  struct Case {
    const char* name;
    int obs_no;  // 3: an addition
    ObsPut put;
    int code;
    const char* text;  // quoted in the message
  };
  // Builds a full optical record with only the time changed, for the addition case numbered 3.
  auto added = [](std::string_view time) { return new_optical(time); };
  const Case cases[] = {
      {"optical day 32", 1, {.time_string = "20040332.5"}, -4, "20040332.5"},
      {"optical February 30", 1, {.time_string = "20040230.5"}, -4, "20040230.5"},
      {"optical month 00", 1, {.time_string = "20040015.5"}, -4, "20040015.5"},
      {"radar minute 60", 2, {.time_string = "19801113 216000"}, -3, "19801113 216000"},
      {"right ascension 24h", 1, {.ra_text = "240608.08"}, -3, "240608.08"},
      {"right ascension seconds 60", 1, {.ra_text = "040660.0"}, -4, "040660.0"},
      {"declination -91", 1, {.dec_text = "-910000"}, -3, "-910000"},
      {"declination minutes 60", 1, {.dec_text = "+1660.0"}, -7, "+1660.0"},
      {"addition on day 00", 3, added("20040300.5"), -4, "20040300.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    obs_put(c.obs_no, status, 1, c.put);
    EXPECT_EQ(status, c.code) << obs_message();
    const std::string msg(obs_message());
    // The message has to carry the read status and the quoted text that failed.
    EXPECT_NE(msg.find("iostat=2"), std::string::npos) << msg;
    EXPECT_NE(msg.find(std::string("'") + c.text), std::string::npos) << msg;
    EXPECT_NE(msg.find(" Observation " + std::to_string(c.obs_no) + " of internal file number 1"),
              std::string::npos)
        << msg;
    EXPECT_EQ(num_obs(1), 2);
    EXPECT_TRUE(rec(1) == before1);
    EXPECT_TRUE(rec(2) == before2);
  }
}

// obs_get fills only the fields whose pointers are given. Asking for a field that the record's
// type lacks gives code 1.
TEST_F(ObsStore, GetDecodesOnRequestAndRefusesForeignFields) {
  empty_store();
  add(new_optical());
  add(new_radar());
  double ra = 0, dec = 0, sig = 0, t = 0;
  ObsText<7> mag;
  char type = 0;
  int status = -1;
  obs_get(1, status, 1, {.obs_type = &type, .time_utc = &t, .ra = &ra, .dec = &dec,
                         .ra_sigma = &sig, .magnitude = &mag});
  ASSERT_EQ(status, 0) << obs_message();
  double want_ra = 0, want_dec = 0;
  // ERFA turns 04h 06m 08.08s and +16 55' 04.6" into radians, the same values as the stored texts,
  // so the decoded angles must agree to 1e-15.
  eraTf2a('+', 4, 6, 8.08, &want_ra);
  eraAf2a('+', 16, 55, 4.6, &want_dec);
  EXPECT_NEAR(ra, want_ra, 1e-15) << "rad";
  EXPECT_NEAR(dec, want_dec, 1e-15) << "rad";
  EXPECT_EQ(sig, 0.5);
  EXPECT_EQ(mag.view(), " 18.5 V");
  EXPECT_EQ(type, 'C');
  double freq = 0;
  obs_get(2, status, 1, {.freq = &freq});
  EXPECT_EQ(freq, 2380.0);
  // A magnitude is optical, so asking for it on the radar record gives code 1 with this message.
  obs_get(2, status, 1, {.magnitude = &mag});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(obs_message(), "obs_get(1): Request is inconsistent with obs_type 'R'.");
  double delay = 0;
  // Delay and frequency are both refused for the C record.
  obs_get(1, status, 1, {.ert_delay = &delay});
  EXPECT_EQ(status, 1);
  obs_get(1, status, 1, {.freq = &freq});
  EXPECT_EQ(status, 1);
}

// All output buffers are fixed-size texts declared before counting starts, so only the calls to
// obs_get are measured.
TEST_F(ObsStore, GetAllocatesNothing) {
  empty_store();
  add(new_optical("20040315.1078912345"));
  char reject = 0, type = 0, frame = 0;
  ObsText<3> code;
  ObsText<19> time;
  ObsText<12> ra_text, dec_text;
  ObsText<7> mag;
  double t = 0, ra = 0, dec = 0, ra_sig = 0, dec_sig = 0, mag_sig = 0;
  int status = -1;
#if defined(__SANITIZE_ADDRESS__)
  // Under the address sanitizer operator new is not replaced, so the counter would stay at zero
  // whatever obs_get does.
  GTEST_SKIP() << "allocations are not counted under the address sanitizer";
#endif
  // The baseline is read after every local object exists; 100 calls with every optical output must
  // leave the count unchanged.
  const long before = g_allocations.load();
  for (int i = 0; i < 100; ++i)
    obs_get(1, status, 1,
            {.reject = &reject, .obs_type = &type, .obs_code = &code, .time_utc = &t,
             .time_string = &time, .frame = &frame, .ra = &ra, .ra_text = &ra_text, .dec = &dec,
             .dec_text = &dec_text, .ra_sigma = &ra_sig, .dec_sigma = &dec_sig, .magnitude = &mag,
             .mag_sigma = &mag_sig});
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_EQ(status, 0);
}

// obs_load takes numbers and must write the texts of the record from them.
TEST_F(ObsStore, LoadWritesTheTextsOfTheNumbers) {
  // Right ascension 4h 06m 08.0812s, declination -16 55' 04.612", at
  // 2004-03-15 02:35:21.696 UTC (day fraction 0.10789).
  double ra = 0, dec = 0, d1 = 0, d2 = 0;
  eraTf2a('+', 4, 6, 8.0812, &ra);
  eraAf2a('-', 16, 55, 4.612, &dec);
  eraCal2jd(2004, 3, 15, &d1, &d2);
  // eraCal2jd gives the Julian date of 0h of the day as two parts; adding the day fraction and
  // subtracting the reference gives days after kJedRef.
  const double time = (d1 - kJedRef) + d2 + 0.10789;
  int obs_no = 0, status = -1;
  // The new record gets number 1, its texts are written high precision (sigmas to three decimals,
  // frame blank), and the slot is marked high precision and complete.
  obs_load(' ', 'C', "123", time, obs_no, status, ra, 0.5, dec, 1.25, 1, kJedRef);
  ASSERT_EQ(status, 0) << obs_message();
  EXPECT_EQ(obs_no, 1);
  const ObsFields& f = rec(1);
  // The last digit is below the resolution of a Julian date in a double.
  EXPECT_EQ(f.time_string.view().substr(0, 17), "20040315.10789000");
  EXPECT_EQ(f.opt.ra_text.view(), "040608.0812 ");
  EXPECT_EQ(f.opt.dec_text.view(), "-165504.612 ");
  EXPECT_EQ(f.opt.ra_sigma.view(), "0.500");
  EXPECT_EQ(f.opt.dec_sigma.view(), "1.250");
  EXPECT_EQ(f.opt.frame, ' ');
  EXPECT_TRUE(f.opt.hp_flag);
  EXPECT_TRUE(obs_state().slot[0].hp);
  EXPECT_TRUE(obs_state().slot[0].complete);
  EXPECT_EQ(f.code_index, obscode_index("123"));
  // The texts decode back to the numbers within their last digit.
  double ra_back = 0, dec_back = 0;
  obs_get(1, status, 1, {.ra = &ra_back, .dec = &dec_back});
  EXPECT_NEAR(ra_back, ra, 1e-14) << "rad";
  EXPECT_NEAR(dec_back, dec, 1e-14) << "rad";
  // A radar type is refused by obs_load with code 10, and nothing is added.
  obs_load(' ', 'R', "251", time, obs_no, status, ra, 0.5, dec, 0.5);
  EXPECT_EQ(status, 10);
  EXPECT_EQ(num_obs(1), 1);
}

TEST_F(ObsStore, LoadStopsAtTheSlotLimit) {
  int obs_no = 0, status = 0;
  // Loads until the slot holds kObsMaxPerSlot records or a call fails; times 1e-3 days apart.
  for (int i = 0; i < kObsMaxPerSlot && status == 0; ++i)
    obs_load(' ', 'C', "500", 100.0 + i * 1e-3, obs_no, status, 1.0, 0.5, 0.1, 0.5, 1, kJedRef);
  ASSERT_EQ(status, 0) << obs_message();
  // One more load gives code 7, and obs_put at the next index gives the same code; neither adds a
  // record.
  obs_load(' ', 'C', "500", 0.0, obs_no, status, 1.0, 0.5, 0.1, 0.5, 1, kJedRef);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(obs_message(), "obs_load(7): Cannot load more than 20000 observations.");
  EXPECT_EQ(num_obs(1), kObsMaxPerSlot);
  obs_put(kObsMaxPerSlot + 1, status, 1, new_optical());
  EXPECT_EQ(status, 7);
  EXPECT_EQ(num_obs(1), kObsMaxPerSlot);
}

TEST_F(ObsStore, UnknownCodesAreWarnedOnly) {
  // Runs in a child process whose standard output is captured in r.out. Unknown codes give
  // warnings with status 0; only one OBS_LOAD warning line is expected, although both loads use
  // XYZ.
  const auto r = testsupport::run_in_child([] {
    int obs_no = 0, status = -1;
    obs_load(' ', 'C', "XYZ", 1.0, obs_no, status, 1.0, 0.5, 0.1, 0.5, 1, kJedRef);
    obs_load(' ', 'V', "XYZ", 1.0, obs_no, status, 1.0, 0.5, 0.1, 0.5, 1, kJedRef);
    obs_put(1, status, 1, {.obs_code = "QQQ"});
    std::printf("status %d\n", status);
  });
  EXPECT_EQ(r.out,
            " OBS_LOAD WARNING: Observatory code 'XYZ' unknown at array index 1\n"
            " OBS_PUT WARNING: Observatory code 'QQQ' unknown.\n"
            "status 0\n");
}

// Positions come from the code table for fixed codes, while a V record uses only its own stored
// location.
TEST_F(ObsStore, ObserverPositions) {
  empty_store();
  add(new_optical());                                  // 1: code 123 from the table
  add(new_radar());                                    // 2: receiver and transmitter 251
  add(new_optical("20040315.2", 'V', "247"));          // 3: roving, with a location
  add(new_optical("20040315.3", 'V', "247"));          // 4: roving, without one
  add(new_optical("20040315.4", 'C', "XYZ"));          // 5: unknown code
  ObservatoryRecord loc;
  loc.code = "247";
  loc.system = "ROV";
  loc.x = 1e-5, loc.y = 2e-5, loc.z = 3e-5;
  int status = -1;
  obs_put_observatory(3, loc, status);
  ASSERT_EQ(status, 0) << obs_message();
  // obscode_index is 1-based, so 1 is subtracted to index the table.
  const ObservatoryRecord& t123 = obscode_state().table[std::size_t(obscode_index("123") - 1)];
  const ObservatoryRecord& t251 = obscode_state().table[std::size_t(obscode_index("251") - 1)];
  double xyz[3] = {}, trx[3] = {};
  obs_get_coords(1, xyz, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(xyz[0], t123.x);
  EXPECT_EQ(xyz[1], t123.y);
  // A radar record gives the receiver in xyz and the transmitter in trx, both 251 here.
  obs_get_coords(2, xyz, status, 1, trx);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trx[2], t251.z);
  EXPECT_EQ(xyz[2], t251.z);
  obs_get_coords(3, xyz, status);  // its own location, never the table's 247
  EXPECT_EQ(status, 0);
  EXPECT_EQ(xyz[0], 1e-5);
  EXPECT_EQ(xyz[2], 3e-5);
  // The second V record has no stored location, giving code 3; the unknown code XYZ gives 4, and
  // asking an optical record for a transmitter gives 2.
  obs_get_coords(4, xyz, status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(obs_message(), "obs_get_coords (3): Observatory not allocated for obs_type 'V'.");
  obs_get_coords(5, xyz, status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(obs_message(), "obs_get_coords: Observatory code 'XYZ' unknown.");
  obs_get_coords(1, xyz, status, 1, trx);
  EXPECT_EQ(status, 2);
  ObservatoryRecord got;
  obs_get_observatory(3, got, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got.name.substr(0, 18), "Roving Observatory");  // blank name, not in the table
  // Code 7 when no location is stored; code 1 for a C record, which takes its position from the
  // table.
  obs_get_observatory(4, got, status);
  EXPECT_EQ(status, 7);
  obs_get_observatory(1, got, status);
  EXPECT_EQ(status, 1);
}

// The name of a stored location comes from the code table; a code that is not in the table is
// refused unless it is "S/C", which gets a blank name.
TEST_F(ObsStore, LocationNameFromTheCode) {
  empty_store();
  add(new_optical("20040315.2", 'S', "500"));  // code in the table
  add(new_optical("20040315.3", 'S', "XYZ"));  // not in the table
  ObservatoryRecord loc;
  loc.system = "SAU";
  int status = -1;
  loc.code = "500";
  obs_put_observatory(1, loc, status);
  ASSERT_EQ(status, 0) << obs_message();
  ObservatoryRecord got;
  obs_get_observatory(1, got, status);
  EXPECT_EQ(got.name.substr(0, 10), "Geocentric");
  loc.code = "XYZ";
  obs_put_observatory(2, loc, status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(obs_message(), "obs_put_observatory(4): Observatory code 'XYZ' unknown.");
  obs_get_observatory(2, got, status);
  EXPECT_EQ(status, 7) << "the refused location is not stored";
  loc.code = "S/C";
  obs_put_observatory(2, loc, status);
  EXPECT_EQ(status, 0);
  obs_get_observatory(2, got, status);
  EXPECT_EQ(lentrm(got.name), 0) << "spacecraft: a blank name";
  obs_put_observatory(3, loc, status);
  EXPECT_EQ(status, 4) << "no observation 3";
}

// An empty slot stays initialised. A V record without a location makes obs_clear refuse with code
// 2 before anything is freed; once it has one, the slot is emptied and uninitialised, so
// check_index reports 2.
TEST_F(ObsStore, ClearFreesAndUninitialises) {
  empty_store();
  int status = -1;
  obs_clear(status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(obs_state().slot[0].ini) << "an empty slot is left as it is";
  add(new_optical());
  add(new_optical("20040315.3", 'V', "247"));  // no location stored
  obs_clear(status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(num_obs(1), 2) << "refused before anything is freed";
  ObservatoryRecord loc;
  loc.code = "247";
  loc.system = "ROV";
  obs_put_observatory(2, loc, status);
  obs_clear(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(num_obs(1), 0);
  EXPECT_FALSE(obs_state().slot[0].ini);
  check_index(1, status);
  EXPECT_EQ(status, 2);
}

}  // namespace
