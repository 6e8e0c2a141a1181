// kvrde_fuzz - tarniv's DE405 reader on a damaged file: kvrde_init, then every
// body relative to the origin and to the Sun at the first, middle and last date.
// The reader returns statuses and never ends the run: any exit is a finding.
// Value oracle: a file that opened has a finite span of positive length and
// step, and every state returned with status 0 is finite.
#include <string>

#include "fuzz_support.hpp"
#include "kvrde.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_dir() + "/de405.bin";
  tarniv::kvrde_reset();
  fuzz::write_file(path, data, size);
  fuzz::run_guarded(
      [&] {
        int record_size = tarniv::kKvrdeRecordBytes;
        if (tarniv::kvrde_init(path, record_size) != tarniv::KvrdeOpen::ok) return;
        const auto& st = tarniv::kvrde_state_data();
        const double first = st.ss[0], last = st.ss[1];
        for (int k = 0; k < 3; ++k) fuzz::expect_finite(st.ss[k], "SS value");
        if (!(last > first && st.ss[2] > 0))
          fuzz::oracle_fail("span %.17g to %.17g with step %.17g", first, last, st.ss[2]);
        double state[6];
        auto ask = [&](const double jd2[2], int target, int centre) {
          if (tarniv::kvrde_pleph_2(jd2, target, centre, state) != tarniv::KvrdeStatus::ok) return;
          for (double v : state) fuzz::expect_finite(v, "state");
        };
        for (double jd : {first, 0.5 * (first + last), last, last + 1.0}) {
          const double jd2[2] = {jd, 0.0};
          for (int target = 1; target <= 15; ++target) {
            ask(jd2, target, 12);
            ask(jd2, target, 11);
          }
          ask(jd2, 10, 3);
        }
      },
      {});
  tarniv::kvrde_reset();
  return 0;
}
