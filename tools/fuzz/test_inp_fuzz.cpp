// test_inp_fuzz - the keyword file "test.inp" of the fit and prediction
// programs through read_test_inp_text, with the keywords of either program.
//
// Input: the first byte chooses the program (bit 0: prediction); the rest is
// the file's text. The reader returns statuses: any exit is a finding, and so
// is a failure without its message. Value oracle: every value of a file that
// was read is finite.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "test_inp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const InpKeys keys = (data[0] & 1u) != 0 ? InpKeys::prediction : InpKeys::fit;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz::run_guarded(
      [&] {
        TestInp inp;
        std::string what;
        const int st = read_test_inp_text(text, "test.inp", keys, inp, what);
        if (st != kInpOk && what.empty()) {
          std::fprintf(stderr, "fuzz: status %d without a message\n", st);
          std::abort();
        }
        if (st == kInpOk) {
          if (inp.has_epoch) fuzz::expect_finite(inp.epoch, "EPOCH");
          if (inp.has_time) fuzz::expect_finite(inp.time, "TIME");
          if (inp.has_elements)
            for (double v : inp.elements) fuzz::expect_finite(v, "ELEMENTS value");
          if (inp.has_src)
            for (double v : inp.src) fuzz::expect_finite(v, "SRC value");
        }
        if (st == kInpOk && inp.has_obscode && inp.obscode.size() != 3) {
          std::fprintf(stderr, "fuzz: observatory code of %zu characters\n", inp.obscode.size());
          std::abort();
        }
      },
      {});
  return 0;
}
