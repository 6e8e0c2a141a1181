// tarniv_obs_fuzz - tarniv's observation stream through the object loop: lines
// grouped into objects, decoded in either layout, sorted, and (when the DE405
// file is at hand) reduced and run through every orbit pass and the output.
//
// Input: the first byte chooses the options (bit 0 one object, bit 1 compute
// orbits, bit 2 diagnostics, bit 3 bad-H test, bit 4 every candidate, bit 5 raw
// records); the rest is the stream. Orbits are computed only when TARNIV_DATA
// names a DE405 file that opens, and then for at most 3 objects an input, so
// that one input stays well under the fuzzer's time limit. The loop returns
// statuses and never ends the run: any exit is a finding.
//
// Value oracle: a line that decodes in either layout has a finite date and
// magnitude, a right ascension in [0, 360) degrees and a declination within
// 90 degrees.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz_support.hpp"
#include "gauss.hpp"
#include "kvrde.hpp"
#include "objloop.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"

namespace {

struct Setup {
  bool ephemeris = false;      // the DE405 file opened
  std::FILE* sink = nullptr;   // every output file of the run
};

const Setup& setup() {
  static const Setup s = [] {
    Setup r;
    r.sink = std::fopen("/dev/null", "w");
    if (r.sink == nullptr) {
      std::perror("fuzz: /dev/null");
      std::abort();
    }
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
  tarniv::LoopFiles lf;
  lf.oneobject = (flags & 1u) != 0;
  lf.msolution = s.sink;
  lf.zerosol = s.sink;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_lines(text);
  std::istringstream in{std::string(text)};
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
