// kvrde_fuzz - tarniv's DE405 reader on a damaged file: kvrde_init, then every
// body relative to the origin and to the Sun at the first, middle and last date.
// The reader returns statuses and never ends the run: any exit is a finding.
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
        double state[6];
        for (double jd : {first, 0.5 * (first + last), last, last + 1.0}) {
          const double jd2[2] = {jd, 0.0};
          for (int target = 1; target <= 15; ++target) {
            tarniv::kvrde_pleph_2(jd2, target, 12, state);
            tarniv::kvrde_pleph_2(jd2, target, 11, state);
          }
          tarniv::kvrde_pleph_2(jd2, 10, 3, state);
        }
      },
      {});
  tarniv::kvrde_reset();
  return 0;
}
