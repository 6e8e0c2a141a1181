// simulate_tarniv - observation streams of known orbits, in tarniv's input layouts.
//
// Usage: simulate_tarniv DE405FILE TRUTHS [--nights=D1,D2,...] [--per-night=K]
//          [--gap=DAYS] [--noise=ARCSEC] [--seed=N] [--layout=A|B] [--filter=C]
//          [--lead=DAYS] [--window=DAYS]
//
// TRUTHS holds one orbit a line: designation q e i node w T H [reference JD]
// (q au; i, node, w degrees, ecliptic and equinox of J2000; T time of perihelion,
// Julian date TT; H absolute magnitude); "#" starts a comment line. An orbit that
// the orbit programs' check of elements refuses (q not beyond the Sun's radius,
// e < 0, i outside [0, 180], T beyond what a Julian date holds) stops the run
// with its line named. For each orbit
// the date of largest solar elongation within +-window/2 days of the reference
// (default JD 2460400.5) is found, and observations are made on the nights at the
// given day offsets from (that date - lead), K a night spaced by gap days. The
// object moves on an exact two-body orbit (universal variable), light time uses
// 0.0057786 day per au, the site is the program's fixed one turned into the J2000
// equator by liberfa, the Earth comes from the DE405 file, magnitudes follow the
// H-G law with G = 0.15. Noise: Gaussian, the given sigma in each coordinate (on
// the sky), from a fixed seed, at most 3600 arcsec; a place carried past a pole
// lies beyond it. Output lines go to standard output, UTC times, once every line
// has been made.
//
// Refused before anything is written, with the flag (or the truth's line) and
// the value: a flag value that is not one decimal number (no blank around it,
// no hexadecimal, inf or nan; or not a whole one where one is needed; in
// --nights any item, an empty one after a trailing comma too), a
// --filter that is not one letter, a negative --gap or --window, a --noise
// outside 0 to 3600 arcsec (larger noise would turn the place round the sky), a
// layout other than A or B, more observations of one object than the orbit-fit
// programs take, and a search window or an observation time outside the DE405
// file's span. An unknown option is refused with the usage on standard error.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/outfile.hpp"
#include "foundation/textfmt.hpp"  // read_real: decimal numbers as the other tools read them
#include "orbit_fit/obs_mod.hpp"  // kObsMaxPerSlot: the most observations the fit programs take
#include "simulate.hpp"
#include "solar_system/conic.hpp"  // by its folder: tarniv has a conic.hpp of its own

using tarniv::Vec3;

namespace {

// The largest noise (arcsec): noise of at most about 8.6 sigma (the normal
// deviates drawn in practice) stays a displacement of the place on the sky.
constexpr double kNoiseMax = 3600;

struct Truth {
  std::string des;
  tarniv::Elements el;
  double h = 0.0;
  double ref = 2460400.5;
  std::string where;  // file and line of the orbit, for messages
};

const char* const kUsage =
    "Usage: simulate_tarniv DE405FILE TRUTHS [--nights=D1,D2,...] [--per-night=K]\n"
    "         [--gap=DAYS] [--noise=ARCSEC] [--seed=N] [--layout=A|B] [--filter=C]\n"
    "         [--lead=DAYS] [--window=DAYS]\n"
    "Observation lines of the orbits of TRUTHS (one a line: designation q e i node w T H\n"
    "[reference JD]) in tarniv's input layouts, on standard output.\n";

[[noreturn]] void fail(const std::string& m) {
  std::fflush(stdout);
  std::fprintf(stderr, "simulate_tarniv: %s\n", m.c_str());
  std::exit(1);
}

// Standard output flushed and its errors checked: a failed write is a failed run.
void finish_output() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int err = errno;
    std::fprintf(stderr, "simulate_tarniv: cannot write standard output%s%s\n", err != 0 ? ": " : "",
                 err != 0 ? std::strerror(err) : "");
    std::exit(1);
  }
}

// One decimal number, the whole text, as the project's other tools read one:
// an optional sign, digits with at most one point, an optional exponent (E or
// D, optional sign, digits). No blank anywhere, no hexadecimal, no inf or
// nan, nothing beyond a double's range. false when the text is not one.
bool decimal_of(const std::string& text, double& x) {
  return !text.empty() && text.find(' ') == std::string::npos && read_real(text, 0, x) == ReadStatus::ok;
}

// The value of a flag as a finite number: the whole text, or the run stops
// naming the flag and the text.
double number_of(const std::string& flag, const std::string& text, const char* expecting = "a finite number") {
  double x = 0;
  if (!decimal_of(text, x)) fail(flag + "=" + text + ": expecting " + expecting);
  return x;
}

// A whole number from least to most.
unsigned long whole_of(const std::string& flag, const std::string& text, unsigned long least, unsigned long most) {
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  errno = 0;
  const unsigned long v = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE || v < least || v > most)
    fail(flag + "=" + text + ": expecting a whole number from " + std::to_string(least) + " to " +
         std::to_string(most));
  return v;
}

// A value that must not be negative.
double not_negative(const std::string& flag, const std::string& text) {
  const double x = number_of(flag, text, "a number not below 0");
  if (x < 0) fail(flag + "=" + text + ": expecting a number not below 0");
  return x;
}

// Numbers separated by commas: every item must be a number, so a trailing
// comma (an empty last item) is refused. An empty list is empty.
std::vector<double> parse_list(const std::string& flag, const std::string& s) {
  std::vector<double> v;
  if (s.empty()) return v;
  for (std::size_t from = 0;;) {
    const std::size_t comma = s.find(',', from);
    const std::string item = s.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    double x = 0;
    if (!decimal_of(item, x))
      fail(flag + "=" + s + ": \"" + item + "\" is not a finite number (expecting numbers separated by commas)");
    v.push_back(x);
    if (comma == std::string::npos) return v;
    from = comma + 1;
  }
}

// A number as %g writes it.
std::string number_text(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// A Julian date as messages give it.
std::string jd_text(double jd) {
  char b[48];
  std::snprintf(b, sizeof b, std::fabs(jd) < 1e9 ? "%.5f" : "%.10g", jd);
  return b;
}

double elongation(const tarniv::Elements& el, double tt) {
  const Vec3 sun = tarniv_test::sun_from_site(tt);
  const Vec3 r = tarniv_test::helio(el, tt);
  const Vec3 rho{r[0] + sun[0], r[1] + sun[1], r[2] + sun[2]};
  return std::acos(tarniv::dot(rho, sun) / (tarniv::norm(rho) * tarniv::norm(sun)));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> nights{0.0, 1.0, 15.0, 30.0};
  int per_night = 3;
  double gap = 0.02, noise = 0.0, lead = 15.0, window = 365.0;
  unsigned long seed = 1;
  char layout = 'A', filter = 'V';
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      finish_output();
      return 0;
    }
    if (a.empty() || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    const std::size_t eq = a.find('=');
    const std::string k = a.substr(0, eq), v = eq == std::string::npos ? "" : a.substr(eq + 1);
    if (k == "--nights") nights = parse_list(k, v);
    else if (k == "--per-night") per_night = int(whole_of(k, v, 1, unsigned(kObsMaxPerSlot)));
    else if (k == "--gap") gap = not_negative(k, v);
    else if (k == "--noise") {
      noise = not_negative(k, v);
      if (noise > kNoiseMax) fail(a + ": expecting a noise from 0 to " + number_text(kNoiseMax) + " arcsec");
    }
    else if (k == "--seed") seed = whole_of(k, v, 0, ~0UL);
    else if (k == "--layout") {
      if (v != "A" && v != "B") fail(a + ": expecting the layout A or B");
      layout = v[0];
    }
    else if (k == "--filter") {
      // One letter, written whole as the filter field of every line: no
      // text is cut to its first character, nor an empty one taken as V.
      const bool letter = v.size() == 1 && ((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z'));
      if (!letter) fail(a + ": expecting one letter");
      filter = v[0];
    }
    else if (k == "--lead") lead = number_of(k, v);
    else if (k == "--window") window = not_negative(k, v);
    else {
      // Refused as every tool refuses one (tool_options): name, option, usage.
      std::fprintf(stderr, "simulate_tarniv: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 1;
    }
  }
  if (files.size() != 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  if (nights.empty() || per_night < 1) fail("no observation times asked");
  if (double(nights.size()) * per_night > kObsMaxPerSlot)
    fail("--nights and --per-night=" + std::to_string(per_night) + " ask " +
         std::to_string(nights.size() * std::size_t(per_night)) + " observations of each object, more than the " +
         std::to_string(kObsMaxPerSlot) + " the fit programs take");

  // Standard output must not be one of the inputs.
  for (const std::string& f : files) note_input(f);
  stdout_guard_tool("simulate_tarniv");
  tarniv::kvrde_reset();
  int rs = 8144;
  if (tarniv::kvrde_init(files[0], rs, 50) != tarniv::KvrdeOpen::ok) fail(tarniv::kvrde_message());

  std::ifstream in(files[1]);
  if (!in) fail("cannot read " + files[1]);
  std::vector<Truth> truths;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    Truth t;
    auto& e = t.el;
    if (!(ls >> t.des >> e.q >> e.e >> e.incl >> e.node >> e.w >> e.t_peri >> t.h)) fail("bad truth line: " + line);
    if (!(ls >> t.ref)) t.ref = 2460400.5;
    t.where = files[1] + " line " + std::to_string(number) + " (" + t.des + ")";
    // The one check of elements of the orbit programs: T is a full Julian date.
    const double el[6] = {e.e, e.q, e.t_peri, e.node, e.w, e.incl};
    std::string why;
    if (orbit_elements_check(el, 0.0, why) != kOrbitOk) fail(t.where + ": " + why);
    truths.push_back(t);
  }

  // Every date the run looks at lies in the DE405 file: the search window
  // around each reference date and every observation time, checked for all
  // orbits before any line is written.
  const double first_jd = tarniv::kvrde_state_data().ss[0], last_jd = tarniv::kvrde_state_data().ss[1];
  const std::string span = " outside the span of " + files[0] + ", JD " + jd_text(first_jd) + " to " + jd_text(last_jd);
  const auto within = [&](double jd) { return jd >= first_jd && jd <= last_jd; };
  const double utc_minus_tt = -65.184 / 86400.0;
  double night_min = nights.front(), night_max = nights.front();
  for (double n : nights) {
    night_min = std::min(night_min, n);
    night_max = std::max(night_max, n);
  }
  std::vector<double> first_night;  // MJD (UTC) of night 0 of each orbit
  for (const Truth& t : truths) {
    char b[160];
    if (!within(t.ref - window / 2) || !within(t.ref + window / 2)) {
      std::snprintf(b, sizeof b, ": --window=%.10g around JD %s reaches JD %s to %s,", window, jd_text(t.ref).c_str(),
                    jd_text(t.ref - window / 2).c_str(), jd_text(t.ref + window / 2).c_str());
      fail(t.where + b + span);
    }
    // Night of largest solar elongation near the reference date, whole UTC day + 0.35
    // (local night at the site).
    double best = t.ref, best_el = -1.0;
    for (double d = -window / 2; d <= window / 2; d += 1.0) {
      const double el = elongation(t.el, t.ref + d);
      if (el > best_el) {
        best_el = el;
        best = t.ref + d;
      }
    }
    const double mjd0 = std::floor(best - 2400000.5 - lead) + 0.35;
    const double jd_first = mjd0 + night_min + 2400000.5 - utc_minus_tt;
    const double jd_last = mjd0 + night_max + gap * (per_night - 1) + 2400000.5 - utc_minus_tt;
    if (!within(jd_first) || !within(jd_last)) {
      std::snprintf(b, sizeof b, ": observations from JD %s to %s (--nights, --per-night, --gap, --lead),",
                    jd_text(jd_first).c_str(), jd_text(jd_last).c_str());
      fail(t.where + b + span);
    }
    first_night.push_back(mjd0);
  }

  std::string text;  // every output line
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (std::size_t i = 0; i < truths.size(); ++i) {
    const Truth& t = truths[i];
    const double mjd0 = first_night[i];
    for (double night : nights)
      for (int k = 0; k < per_night; ++k) {
        const double mjd = mjd0 + night + gap * k;
        const double tt = mjd + 2400000.5 - utc_minus_tt;
        tarniv_test::Observation o = tarniv_test::observe(t.el, t.h, tt, filter);
        if (noise > 0.0) {
          const double cd = std::cos(o.dec * ERFA_DD2R);
          o.ra += noise * gauss(rng) / 3600.0 / cd;
          o.dec += noise * gauss(rng) / 3600.0;
          // Past a pole the place lies beyond it, twelve hours round.
          if (o.dec > 90.0) {
            o.dec = 180.0 - o.dec;
            o.ra += 180.0;
          } else if (o.dec < -90.0) {
            o.dec = -180.0 - o.dec;
            o.ra += 180.0;
          }
          // Near a pole the noise in right ascension spans many turns.
          o.ra = std::fmod(o.ra, 360.0);
          if (o.ra < 0.0) o.ra += 360.0;
        }
        // A right ascension that rounds to 360 in the written decimals is 0.
        if (o.ra >= 360.0 - 0.5e-8) o.ra = 0.0;
        if (!std::isfinite(o.ra) || !std::isfinite(o.dec) || !std::isfinite(o.mag)) {
          char b[160];
          std::snprintf(b, sizeof b, ": no finite place at MJD %.5f (q %.9g au, e %.9g)", mjd, t.el.q, t.el.e);
          fail(t.where + b);
        }
        // Lines are held until all are made: a failure writes none.
        char b[1024];  // room for any double in %.2f
        if (layout == 'B')
          std::snprintf(b, sizeof b, " %.8f %.8f %.8f %.2f %c 568 sim\n", mjd, o.ra, o.dec, o.mag, filter);
        else
          std::snprintf(b, sizeof b, " %.8f C %.8f %.8f %.2f %c 568 sim\n", mjd, o.ra, o.dec, o.mag, filter);
        text += t.des;
        if (layout != 'B') text += " " + t.des;
        text += b;
      }
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  finish_output();
  return 0;
}
