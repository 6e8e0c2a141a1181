// tarniv_obs_fuzz - tarniv's observation stream through the object loop: lines
// grouped into objects, decoded in either layout, sorted, and (when the DE405
// file is at hand) reduced and run through every orbit pass and the output.
//
// Input: the first byte chooses the options (bit 0 one object, bit 1 compute
// orbits, bit 2 diagnostics, bit 3 bad-H test, bit 4 every candidate, bit 5 raw
// records); the rest is the stream. Orbits are computed only when TARNIV_DATA
// names a DE405 file that opens, and then on the first 16 lines of the stream
// and for at most 3 objects. The diagnostics (standard output) of one input are
// counted: past 64 KiB they are turned off for the rest of the input, since
// with every candidate they run to gigabytes and take the slower road of the
// differential correction. So one input stays well under the fuzzer's time
// limit, and the diagnostics' code stays under the fuzzer. The loop returns
// statuses and never ends the run: any exit is a finding.
//
// Value oracle: a line that decodes in either layout has a finite date and
// magnitude, a right ascension in [0, 360) degrees and a declination within
// 90 degrees.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <sys/types.h>

#include "fuzz_support.hpp"
#include "gauss.hpp"
#include "kvrde.hpp"
#include "objloop.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"

namespace {

constexpr std::size_t kOrbitLines = 16;                  // lines of the stream when orbits are computed
constexpr std::size_t kDiagnosticBytes = 64 * 1024;      // diagnostics of one input

std::size_t diagnostic_bytes = 0;  // written by the current input

// Standard output of the readers: counted and dropped; past the cap the
// diagnostics are off.
ssize_t count_output(void*, const char*, std::size_t n) {
  diagnostic_bytes += n;
  if (diagnostic_bytes > kDiagnosticBytes) tarniv::obs_details().debug = false;
  return static_cast<ssize_t>(n);
}

struct Setup {
  bool ephemeris = false;      // the DE405 file opened
  std::FILE* sink = nullptr;   // every output file of the run
};

const Setup& setup() {
  static const Setup s = [] {
    Setup r;
    r.sink = std::fopen("/dev/null", "w");
    std::FILE* counted = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, count_output, nullptr, nullptr});
    if (r.sink == nullptr || counted == nullptr) {
      std::perror("fuzz: the output sinks");
      std::abort();
    }
    std::fflush(stdout);
    stdout = counted;
    const char* de = std::getenv("TARNIV_DATA");
    if (de != nullptr && *de != '\0') {
      int record_size = tarniv::kKvrdeRecordBytes;
      r.ephemeris = tarniv::kvrde_init(de, record_size) == tarniv::KvrdeOpen::ok;
    }
    std::fprintf(stderr, "tarniv_obs_fuzz: orbits %s\n",
                 r.ephemeris ? "computed" : "not computed (TARNIV_DATA not set or not a DE405 file)");
    return r;
  }();
  return s;
}

void check_lines(std::string_view text) {
  for (std::string_view piece : fuzz::split(text, "\n")) {
    std::string line(piece);
    for (char& c : line)
      if (c == '\t' || c == '\r') c = ' ';
    for (int layout : {0, 1}) {
      tarniv::ObsLine o;
      if (!tarniv::decode_line(line, layout, false, o)) continue;
      const std::string what = std::string("layout ") + (layout == 0 ? "A" : "B") + " line '" + line + "'";
      fuzz::expect_finite(o.mjd, (what + " date").c_str());
      fuzz::expect_finite(o.mag, (what + " magnitude").c_str());
      if (!(o.ra >= 0 && o.ra < 360)) fuzz::oracle_fail("%s: right ascension %.17g degrees", what.c_str(), o.ra);
      fuzz::expect_in(o.dec, -90, 90, (what + " declination, degrees").c_str());
    }
  }
}

}  // namespace

// The output sinks and the DE405 file are the process's, opened once before
// the first input: what they hold open is no input's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Setup& s = setup();
  const unsigned flags = data[0];
  tarniv::obs_details_reset();
  tarniv::orb_buffer_reset();
  tarniv::gauss_reset();
  tarniv::ObsDetails& od = tarniv::obs_details();
  tarniv::OrbBuffer& ob = tarniv::orb_buffer();
  od.nocalc = !(s.ephemeris && (flags & 2u) != 0);
  if (!od.nocalc) od.quitafter = 3;
  od.debug = (flags & 4u) != 0;
  ob.bad_h = (flags & 8u) != 0;
  ob.out_all = (flags & 16u) != 0;
  ob.output_format = (flags & 32u) != 0 ? 1 : 2;
  ob.out = s.sink;
  ob.badh_file = ob.bad_h ? s.sink : nullptr;
  if (!ob.out_all) od.statfiles = "zm";
  std::fflush(stdout);
  diagnostic_bytes = 0;
  tarniv::LoopFiles lf;
  lf.oneobject = (flags & 1u) != 0;
  lf.msolution = s.sink;
  lf.zerosol = s.sink;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_lines(text);
  std::size_t end = 0;
  for (std::size_t n = 0; !od.nocalc && n < kOrbitLines && end < text.size(); ++n) {
    const std::size_t nl = text.find('\n', end);
    end = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  std::istringstream in{std::string(od.nocalc ? text : text.substr(0, end))};
  fuzz::run_guarded(
      [&] {
        std::string message;
        const tarniv::LoopStatus st = tarniv::object_loop(in, lf, message);
        if (st != tarniv::LoopStatus::ok && message.empty()) {
          std::fprintf(stderr, "fuzz: loop stopped (%d) without a message\n", static_cast<int>(st));
          std::abort();
        }
      },
      {});
  return 0;
}
