// propagate - integrate an orbit under the force model and print the state
// (and the partials with respect to the initial values) at given times.
//
// Usage: propagate FILE     (FILE "-" or absent: standard input)
//        propagate --help
//
// FILE is keyword text. Besides every keyword of the force model and the
// integration (TWO_BODY, RELATIVITY, EMSEP, AMRAT, TOL, PL_MASS, ...):
//   EPOCH= jed                       Julian ephemeris date of the initial values
//   ELEMENTS= e q tp node peri incl  cometary elements (tp days from EPOCH,
//                                    angles in degrees, ecliptic), or
//   STATE= x y z vx vy vz            heliocentric state, au and au/day
//   TIMES= jed ...                   output times (at most 100)
//   PARTIALS= T                      also the six partial columns
//   SBPERT= T | F | names            small-body perturbers (default F)
//   PEFILE= name, SBFILE= name       ephemerides (default: the data directory
//                                    QIRD_DATA, pleph.zqh and sbeph.zqh)
// Output: per time one line "JED x y z vx vy vz" and, with PARTIALS, six
// lines "  d/dp_k x y z vx vy vz" (angle partials per radian). Standard
// output carries these lines only: the integrator's messages and the
// warnings of the force model (TWO_BODY= T, RELATIVITY= F) go to standard
// error.
// Exit status 0; 1 with a message on standard error when the input is bad
// (elements or a state that orbit_elements_check or orbit_state_check
// refuses, EPOCH or a time outside the ephemerides), the integration gives
// a state that is not finite or does not reach a time, or standard output
// cannot be written. A fatal stop of the integrator ("Stopped in MESS.",
// status 2) ends with a line naming the initial values and their line. The
// keyword store's reports (a line it refuses) go to standard error too.
// Memory running out ends the run with status 1 and "Memory allocation
// error while STEP." naming what was being read or built (the input's line,
// an ephemeris, the integration).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "conic.hpp"
#include "constants.hpp"
#include "constants_mod.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "filenames.hpp"
#include "force_model_settings.hpp"
#include "integrator.hpp"
#include "mess.hpp"
#include "outfile.hpp"
#include "planetary_source.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

constexpr const char* kUsage = "usage: propagate [FILE]   (keyword text; FILE \"-\" or absent: standard input)\n";

[[noreturn]] void fail(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "propagate: %s\n", text.c_str());
  std::exit(1);
}

bool all_finite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The initial values as given, for messages: "STATE= x y z vx vy vz".
std::string given(const char* key, const double* v) {
  std::string t = std::string(key) + "=";
  char buf[32];
  for (int i = 0; i < 6; ++i) {
    std::snprintf(buf, sizeof buf, " %.16g", v[i]);
    t += buf;
  }
  return t;
}

// An ephemeris file as the programs find it (keyword, environment variable,
// data directory); a missing one is named with where it was looked for.
std::string data_file(const std::string& name, const char* role) {
  const std::string missing = fcheck_message(name, role);
  if (!missing.empty()) fail(missing);
  return name;
}

// A Julian date for messages: six decimals, or exponent form when that
// would be a long run of digits (EPOCH= -1e300).
std::string jd_text(double t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, std::fabs(t) < 1e10 ? "%.6f" : "%.6e", t);
  return buf;
}

void print_row(const char* head, const double* v) {
  std::printf("%s", head);
  for (int i = 0; i < 6; ++i) std::printf(" %23.16e", v[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) try {
  // The library's messages and aborts reach standard error too, and the
  // integrator's and the keyword store's messages only there: standard
  // output holds the data.
  errini();
  err_memory_handler(tool_out_of_memory);
  mess_stream(stderr);
  vlmsu(kUnitStderr);
  vldef("EPOCH:f ELEMENTS(6):f STATE(6):f TIMES(100):f PARTIALS:l PEFILE:c SBFILE:c SBPERT(128):c");
  intpar_def();
  if (const int st = tool_options(argc, argv, "propagate", kUsage); st >= 0) return st;
  if (argc > 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  std::istream* in = &std::cin;
  std::ifstream file;
  std::string input_name = "standard input";
  if (argc > 1 && std::string(argv[1]) != "-") {
    input_name = argv[1];
    file.open(argv[1]);
    if (!file) {
      std::fprintf(stderr, "propagate: cannot open %s\n", argv[1]);
      return 1;
    }
    in = &file;
    note_input(input_name);
  }
  // Memory that runs out inside getline is passed on, not taken for the
  // end of the input (the keywords after the line lost).
  in->exceptions(std::ios::badbit);
  // Standard output must be none of the inputs: the keyword text now, each
  // ephemeris when it is opened (before the first line is written).
  stdout_guard_tool("propagate", in == &std::cin);
  // The last line that gives each keyword of the orbit, for messages.
  struct KeyLine {
    const char* key;
    int line;
  } key_lines[] = {{"EPOCH", 0}, {"ELEMENTS", 0}, {"STATE", 0}, {"TIMES", 0}};
  const auto where = [&](const char* key) {
    for (const KeyLine& k : key_lines)
      if (std::string(k.key) == key && k.line > 0) return input_name + " line " + std::to_string(k.line) + ": ";
    return input_name + ": ";
  };
  std::string line;
  for (int n_line = 1;; ++n_line) {
    tool_step("reading ", input_name, n_line);
    if (!std::getline(*in, line)) break;
    if (vladd(line, 1) != 0) {
      std::fprintf(stderr, "propagate: %s line %d: bad keyword line: %s\n", input_name.c_str(), n_line, line.c_str());
      return 1;
    }
    for (KeyLine& k : key_lines)
      if (line.find(k.key) != std::string::npos) k.line = n_line;
  }
  double epoch = 0;
  if (!vlrdd("EPOCH", epoch)) {
    std::fprintf(stderr, "propagate: EPOCH not given\n");
    return 1;
  }
  if (!std::isfinite(epoch)) fail("EPOCH= " + std::to_string(epoch) + ": expecting a finite Julian date");
  std::vector<double> times(100, std::nan(""));
  vlrdd("TIMES", times);
  times.erase(std::remove_if(times.begin(), times.end(), [](double t) { return std::isnan(t); }), times.end());
  if (times.empty()) {
    std::fprintf(stderr, "propagate: TIMES not given\n");
    return 1;
  }
  for (double t : times)
    if (!std::isfinite(t)) fail("TIMES= " + std::to_string(t) + ": expecting finite Julian dates");
  bool partials = false;
  vlrdl("PARTIALS", partials);

  // Planetary ephemeris and the run's constants.
  tool_step("opening the planetary ephemeris");
  std::string id;
  double equinox = 0, start = 0, stop = 0;
  const std::string pe_name = data_file(pe_file_name(), "PEFILE");
  peopen(pe_name, id, equinox, start, stop);
  // The integration asks the ephemeris for the planets at every step
  // between the epoch and the times, and at none beyond them: all must lie
  // within its span.
  const auto within_span = [&](const char* key, double t, double first, double last, const char* which) {
    if (t >= first && t <= last) return;
    fail(where(key) + key + "= " + jd_text(t) + ": outside the " + which + " ephemeris span JED " +
         jd_text(first) + " to " + jd_text(last));
  };
  within_span("EPOCH", epoch, start, stop, "planetary");
  for (double t : times) within_span("TIMES", t, start, stop, "planetary");
  set_planetary_source({pstatb, [](std::string_view n) { return pecon(n); }, pstath, penut});
  ConstantsMod& c = constants_mod();
  // The constants through the reader's checks (pecon): each in its band.
  c.au = pecon("AU");
  c.kms_per_auday = c.au / 86400.0;
  c.gm_km_to_au = 1.0 / (c.kms_per_auday * c.au * c.kms_per_auday);
  c.clight = pecon("CLIGHT") / c.kms_per_auday;
  c.emrat = pecon("EMRAT");
  c.emrat1 = c.emrat + 1.0;
  const double eps = equinox == kJ2000 ? kObliquityJ2000 : kObliquityB1950;
  c.cos_obliquity = std::cos(eps);
  c.sin_obliquity = std::sin(eps);

  // Small bodies: opened only when some are asked for.
  std::vector<std::string> names(128, std::string(40, ' '));
  names[0] = "F" + std::string(39, ' ');
  vlrdc("SBPERT", names, 40);
  SmallBodyList list;
  IntparLinks links;
  intpar_driver_links(links);
  // The force model's warning blocks (TWO_BODY= T, RELATIVITY= F) are no data.
  links.warn = [](std::string_view l) { errwrt(l); };
  if (names[0][0] != 'F' && names[0][0] != 'f') {
    tool_step("opening the small-body ephemeris");
    int n = 0;
    double sb_eq = 0;
    double sb_start = 0, sb_stop = 0;
    const std::string sb_name = data_file(sb_file_name(), "SBFILE");
    sbopen(sb_name, id, sb_eq, sb_start, sb_stop, n);
    // Positions of two frames are never mixed.
    sb_equinox_check("propagate", pe_name, equinox, sb_name, sb_eq);
    within_span("EPOCH", epoch, sb_start, sb_stop, "small-body");
    for (double t : times) within_span("TIMES", t, sb_start, sb_stop, "small-body");
    const SmallBodyEphState& sb = sbeph_state();
    for (int k = 0; k < n; ++k) {
      list.names.push_back(sb.names[static_cast<std::size_t>(k)]);
      list.gm.push_back(sb.gm[static_cast<std::size_t>(k)]);
    }
    links.small_bodies = &list;
  }
  tool_step("setting up the force model");
  int count = 0;
  bool tspan_given = false;
  intpar_ini(epoch, names, count, tspan_given, links);

  // Initial values and their partial columns.
  const int ncol = partials ? 7 : 1;
  std::vector<double> s0(42, 0.0);
  double el[6] = {0, 0, 0, 0, 0, 0};
  std::string initial;  // the input the states come from, for messages
  if (vlrdd("ELEMENTS", el)) {
    initial = given("ELEMENTS", el);
    std::string why;
    if (orbit_elements_check(el, epoch, why) != kOrbitOk) fail(where("ELEMENTS") + initial + ": " + why);
    const int st = cetpv(el, kGmSun, c.cos_obliquity, c.sin_obliquity, partials, s0.data());
    if (st != 0) {
      std::fprintf(stderr, "propagate: ELEMENTS: %s\n", std::string(cetmsg(st)).c_str());
      return 1;
    }
  } else if (vlrdd("STATE", std::span<double>(s0.data(), 6))) {
    initial = given("STATE", s0.data());
    std::string why;
    if (orbit_state_check(s0.data(), why) != kOrbitOk) fail(where("STATE") + initial + ": " + why);
    for (int k = 1; k < 7; ++k) s0[static_cast<std::size_t>(6 * k + k - 1)] = 1.0;
  } else {
    std::fprintf(stderr, "propagate: neither ELEMENTS nor STATE given\n");
    return 1;
  }
  if (!all_finite(s0.data(), 6 * ncol)) fail(initial + ": the initial state is not finite");
  print_row("initial", s0.data());

  // A fatal stop of the integrator names what it was integrating.
  {
    char at[64];
    std::snprintf(at, sizeof at, " at EPOCH= %.6f", epoch);
    const char* key = initial.rfind("ELEMENTS", 0) == 0 ? "ELEMENTS" : "STATE";
    std::string w = where(key);
    w.resize(w.size() - 2);
    mess_context("propagate: stopped while integrating " + initial + at + " (" + w + ")");
  }

  // Forward through the later times, then backward through the earlier
  // ones. The last time of each direction is the integration's end, which
  // no step passes: the planets are not asked for beyond it.
  tool_step("integrating ", initial);
  std::vector<double> out(42);
  for (int dir : {1, -1}) {
    std::vector<double> ts;
    for (double t : times)
      if ((t - epoch) * dir > 0 || (dir > 0 && t == epoch)) ts.push_back(t - epoch);
    if (ts.empty()) continue;
    std::sort(ts.begin(), ts.end(), [dir](double a, double b) { return a * dir < b * dir; });
    // Times at the epoch itself take the initial values: nothing to integrate.
    if (ts.back() != 0) intini(0.0, ts.back(), epoch, s0, ncol, false, false, false);
    double tt = 0;  // end of the last step, days from the epoch
    for (double t : ts) {
      if (t == 0) {
        std::copy(s0.begin(), s0.begin() + 6 * ncol, out.begin());
      } else {
        // A time the last step already passed lies inside it: interpolated
        // there, without a step (each call of intgrt takes at least one).
        double st[6];
        int found = 0;
        while ((t - tt) * dir > 0) {
          const double before = tt;
          intgrt(t, false, tt, st, found);
          if (tt == before) break;
        }
        // A step end short of the time, or a state that overflowed, is no result.
        char when[64];
        std::snprintf(when, sizeof when, "JED %.6f", epoch + t);
        if ((t - tt) * dir > 0)
          fail(initial + " at EPOCH= " + std::to_string(epoch) + ": the integration stopped before " + when);
        intint(t, ncol, out);
        if (!all_finite(out.data(), 6 * ncol))
          fail(initial + " at EPOCH= " + std::to_string(epoch) + ": the state at " + when + " is not finite");
      }
      char head[32];
      std::snprintf(head, sizeof head, "%.6f", epoch + t);
      print_row(head, out.data());
      for (int k = 1; k < ncol; ++k) {
        std::snprintf(head, sizeof head, "  d/dp%d", k);
        print_row(head, out.data() + 6 * k);
      }
    }
  }
  std::string why;
  if (!stdout_check(why)) fail(why);
  return 0;
} catch (const std::bad_alloc&) {
  tool_out_of_memory();
}
