// obs80_fuzz - obs80_to_obs's reader of 80-column astrometry: convert on the
// input with fixed sigmas; the lines it returns are then read as an
// observation file by obs_ini, as the fit programs read the file the tool
// writes. Allowed end: the tool's failure exit (1).
//
// Value oracle: a converted file reads without failure, and every record of
// it passes the observation store's value oracle (obs_oracle.hpp): a date
// that exists, angles in range, finite numbers.
//
// Leaks: the reader ends a refused input through exit, which the compilers
// take for a call that never throws; the exception the harness turns it into
// then skips the destructors of the message strings on its way (the
// converter's message and the texts its callers built), which nothing can
// reach and free. The leak checker leaves out what the conversion allocates
// (__lsan_disable, where the sanitizers are linked), so that a clean run ends
// clean; what the file reader allocates after it is still checked.
#include <sstream>
#include <string>
#include <vector>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "obs80_record.hpp"
#include "obs_mod.hpp"
#include "obs_oracle.hpp"

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

// The leak checker leaves out the allocations made while one lives.
struct LeaksIgnored {
  LeaksIgnored() {
    if (__lsan_disable != nullptr) __lsan_disable();
  }
  ~LeaksIgnored() {
    if (__lsan_enable != nullptr) __lsan_enable();
  }
  LeaksIgnored(const LeaksIgnored&) = delete;
  LeaksIgnored& operator=(const LeaksIgnored&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = fuzz::obs_setup();
  static const std::string out = dir + "/converted.obs";
  obs_reset();
  errmsg_reset();
  fuzz::run_guarded(
      [&] {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        obs80::Converter c;
        c.ra_sigma = 0.5;
        c.dec_sigma = 0.4;
        c.mag_sigma = 0.3;
        c.name = "in.txt";
        std::vector<std::string> lines;
        {
          const LeaksIgnored ignored;
          lines = obs80::convert(in, c);
        }
        std::string text;
        for (const std::string& l : lines) (text += l) += '\n';
        fuzz::write_file(out, text);
        int status = -1;
        obs_ini(out, status, 1, 2450000.5);
        if (status != 0)
          fuzz::oracle_fail("the converted file does not read: %.*s", int(obs_message().size()), obs_message().data());
        fuzz::check_slot(1);
      },
      {1});
  obs_reset();
  return 0;
}
