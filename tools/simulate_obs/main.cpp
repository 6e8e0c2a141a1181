// simulate_obs - write an observation file of simulated optical observations
// of a known orbit, in the format the orbit-fit programs read.
//
// Usage: simulate_obs KEYFILE OUTFILE
//        simulate_obs --help
//
// KEYFILE is keyword text. Every keyword of the force model, the ephemerides
// and the station model is accepted (TWO_BODY, RELATIVITY, TOL, SBPERT,
// PEFILE, OPT_USE_EOP, ...); unset, they keep the values the fit programs
// use, and SBPERT defaults to T as in the programs. The tool's own keywords:
//   EPOCH= jed                  Julian ephemeris date of the elements
//   ELEMENTS= ec qr tp om w in  cometary elements as in "test.inp": TP a full
//                               Julian ephemeris date, QR au, angles degrees
//   TITLE= 'text'               object title (default "Minor Planet (2004
//                               MN4)"); a comet's designation ("C/...",
//                               "P/...") makes a comet
//   OBS_LIST= file              observations, one per line:
//                                 JD_UTC CODE [SIGMA [TYPE]]
//                               (SIGMA arcsec, a number, default SIGMA;
//                               TYPE the record's type letter, default C);
//                               lines that are blank or begin with "!" are
//                               skipped
//   SCHED_START= jd  SCHED_STOP= jd   or a schedule over this UTC span:
//   SCHED_STATIONS(20)= codes   observatory codes (default 500)
//   SCHED_NIGHTS= n             nights per opposition (default 4)
//   SCHED_PER_NIGHT= n          observations per night and station, 20
//                               minutes apart around local midnight (default 3)
//   SCHED_ELONG= deg            an opposition is a run of days with solar
//                               elongation at least this (default 120)
//   SIGMA= arcsec               sigma of both angles (default 0.5), from
//                               0.001 to 3600, as is a listed SIGMA; each
//                               is taken as the record writes it (three
//                               decimals in five columns: 0.0014 as 0.001)
//   NOISE= T  SEED= n           add Gaussian noise of SIGMA (default F, seed 1);
//                               a place carried past a pole lies beyond it
//   H= mag                      also write V magnitudes from this absolute
//                               magnitude (slope 0.15), one decimal, sigma 0.3;
//                               H and every magnitude from -9.99 to 99.99,
//                               the values the fit programs' field holds
//
// The orbit is integrated under the full force model from the epoch; each
// observation gets the station's heliocentric position and the ephemeris
// time from the station model, the light-time solution and the topocentric
// right ascension and declination, and is stored as an optical record of a
// J2000 (or B1950, with such ephemerides) file. An observatory code without
// a position (space-based, roving) is refused. What cannot be simulated is
// refused before any integration, naming the file, the line and the value:
// an EPOCH, SCHED_START, SCHED_STOP or listed time outside the ephemerides,
// more observations (listed, in a night or in the whole schedule) than the
// fit programs take (kObsMaxPerSlot); so is an observation whose light left
// the object outside the ephemerides. OUTFILE must not be KEYFILE or the
// OBS_LIST file under any name; it is replaced only once complete. Memory
// running out ends the run like a refusal, naming what was being read or
// built ("Memory allocation error while STEP."), and leaves the old OUTFILE
// as it was. Exit status 0, or 1 with a message on standard error.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "conic.hpp"
#include "constants.hpp"
#include "constants_mod.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "integrator.hpp"
#include "mess.hpp"
#include "model_setup.hpp"
#include "obs_mod.hpp"
#include "obscode_mod.hpp"
#include "observables.hpp"
#include "od_mod.hpp"
#include "outfile.hpp"
#include "sim_input.hpp"
#include "station.hpp"
#include "varlist.hpp"

using sim::fail;
using sim::Planned;
using sim::read_keys;
using sim::read_list;
using sim::SimKeys;

namespace {

constexpr double kDeg = 0.017453292519943295;    // radians per degree
constexpr double kTwoPiRad = 6.283185307179586;
constexpr double kArcsec = 4.84813681109536e-6;  // radians per arcsecond
constexpr int kMaxStepsPerObs = 1000000;         // integration steps to reach one observation
constexpr const char* kUsage = "usage: simulate_obs KEYFILE OUTFILE\n";

// The span of the ephemerides (JED): no integration steps beyond it.
struct Span {
  double start = 0, stop = 0;
  double edge(int dir) const { return (dir < 0 ? start : stop) - kJedRef; }  // days from kJedRef
};

// A Julian date as messages give it (six decimals while that is short).
std::string jd_text(double jd) {
  char b[48];
  std::snprintf(b, sizeof b, std::fabs(jd) < 1e9 ? "%.6f" : "%.10g", jd);
  return b;
}

// " (JED first to last)": the span, for messages.
std::string span_text(const Span& span) {
  return " (JED " + jd_text(span.start) + " to " + jd_text(span.stop) + ")";
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Gaussian deviates from a fixed generator, so that a seed gives the same
// file everywhere.
class Gauss {
 public:
  explicit Gauss(std::uint64_t seed) : gen_(seed) {}
  double next() {
    if (have_) {
      have_ = false;
      return spare_;
    }
    double u = 0, v = 0;
    do u = uniform(); while (u <= 0);
    v = uniform();
    const double r = std::sqrt(-2.0 * std::log(u));
    spare_ = r * std::sin(kTwoPiRad * v);
    have_ = true;
    return r * std::cos(kTwoPiRad * v);
  }

 private:
  double uniform() { return double(gen_() >> 11) * 0x1.0p-53; }
  std::mt19937_64 gen_;
  bool have_ = false;
  double spare_ = 0;
};

// The observatory of a code; where names the code's source ("SCHED_STATIONS: ",
// "list line 3: ").
const ObservatoryRecord& observatory(const std::string& code, const std::string& where) {
  const int idx = obscode_index(code);
  if (idx <= 0) fail(where + "observatory code \"" + code + "\" is not in the observatory table");
  const ObservatoryRecord& o = obscode_state().table[std::size_t(idx - 1)];
  // Space-based and roving codes have blank coordinates: no place to observe
  // from (their station would be the geocentre).
  if (!o.has_position)
    fail(where + "observatory code \"" + code + "\" (" + trimmed(o.name) +
         ") has no position in the observatory table");
  return o;
}

// One integration from the epoch state through the given times in order
// (all on one side of the epoch); at each, fn(index, state at that time).
template <class Fn>
void integrate_through(const std::vector<double>& x0, double t0, const std::vector<double>& times,
                       int dir, const Span& span, Fn fn) {
  if (times.empty()) return;
  intini(t0, span.edge(dir), kJedRef, x0, 1, false, false, false);
  double t_step = t0, xs[6];
  int found = 0;
  std::vector<double> st(6);
  for (std::size_t k = 0; k < times.size(); ++k) {
    int steps = 0;
    while ((times[k] - t_step) * dir > 0) {
      intgrt(times[k], true, t_step, xs, found);
      if (++steps > kMaxStepsPerObs) fail("the integration does not reach the requested times");
    }
    if (times[k] == t0 && t_step == t0)
      std::copy(x0.begin(), x0.end(), st.begin());
    else
      intint(times[k], 1, st);
    fn(k, st.data());
  }
}

// Solar elongation (degrees) of the object seen from the geocentre.
double elongation(const double obj[3], const double earth_h[3]) {
  double d[3], sun[3];
  for (int i = 0; i < 3; ++i) {
    d[i] = obj[i] - earth_h[i];
    sun[i] = -earth_h[i];
  }
  const double c = (d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2]) /
                   (std::hypot(d[0], d[1], d[2]) * std::hypot(sun[0], sun[1], sun[2]));
  return std::acos(std::clamp(c, -1.0, 1.0)) / kDeg;
}

// The schedule: nights spread over each run of days of high elongation.
std::vector<Planned> schedule(const std::vector<double>& x0, double t0, double sigma, const SimKeys& keys,
                              const Span& span) {
  double start = 0, stop = 0;
  if (!vlrdd("SCHED_START", start) || !vlrdd("SCHED_STOP", stop) || !(stop > start))
    fail("give OBS_LIST, or SCHED_START and SCHED_STOP with SCHED_STOP after SCHED_START");
  // Every day of the span is looked at: it must lie within the ephemerides.
  for (const auto& [key, value] : {std::pair<const char*, double>{"SCHED_START", start}, {"SCHED_STOP", stop}})
    if (!(value >= span.start && value <= span.stop))
      fail(keys.where(key) + key + "= " + jd_text(value) + ": outside the ephemeris span" + span_text(span));
  std::vector<std::string> stations(20, std::string(3, ' '));
  stations[0] = "500";
  vlrdc("SCHED_STATIONS", stations, 3);
  // Every station is looked up before the integration.
  for (const std::string& code : stations)
    if (!trimmed(code).empty()) observatory(code, "SCHED_STATIONS: ");
  int nights = 4, per_night = 3;
  double min_elong = 120;
  vlrdi("SCHED_NIGHTS", nights);
  vlrdi("SCHED_PER_NIGHT", per_night);
  vlrdd("SCHED_ELONG", min_elong);
  if (nights < 1 || per_night < 1) fail("SCHED_NIGHTS and SCHED_PER_NIGHT must be positive");
  if (per_night > kObsMaxPerSlot)
    fail(keys.where("SCHED_PER_NIGHT") + "SCHED_PER_NIGHT= " + std::to_string(per_night) +
         ": more observations than the fit programs take (" + std::to_string(kObsMaxPerSlot) + ")");

  // Elongation at 0h UTC of every day (ET - UTC is irrelevant at this scale).
  double first = std::floor(start - 0.5) + 0.5;
  if (first < span.start) first += 1.0;
  std::vector<double> days;
  for (double d = first; d <= stop; d += 1.0) days.push_back(d);
  std::vector<double> elong(days.size());
  std::vector<double> back, fwd;
  std::vector<std::size_t> back_i, fwd_i;
  for (std::size_t k = 0; k < days.size(); ++k) {
    const double t = days[k] - kJedRef;
    if (t < t0) {
      back.insert(back.begin(), t);
      back_i.insert(back_i.begin(), k);
    } else {
      fwd.push_back(t);
      fwd_i.push_back(k);
    }
  }
  auto store = [&](const std::vector<double>& ts, const std::vector<std::size_t>& idx) {
    return [&, ts, idx](std::size_t k, const double* st) {
      double e[6];
      earth(ts[k], kJedRef, e);
      elong[idx[k]] = elongation(st, e);
    };
  };
  integrate_through(x0, t0, back, -1, span, store(back, back_i));
  integrate_through(x0, t0, fwd, 1, span, store(fwd, fwd_i));

  std::vector<Planned> out;
  std::size_t k = 0;
  while (k < days.size()) {
    if (elong[k] < min_elong) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end + 1 < days.size() && elong[end + 1] >= min_elong) ++end;
    const std::size_t len = end - k + 1;
    std::vector<std::size_t> picked;
    // More nights than the run has days pick every day.
    const int n_nights = int(std::min(std::size_t(nights), len));
    for (int n = 0; n < n_nights; ++n) {
      const std::size_t off =
          n_nights == 1 ? len / 2 : std::size_t(std::lround(double(n) * double(len - 1) / (n_nights - 1)));
      if (picked.empty() || picked.back() != k + off) picked.push_back(k + off);
    }
    for (std::size_t d : picked) {
      for (const std::string& code : stations) {
        if (trimmed(code).empty()) continue;
        const ObservatoryRecord& o = observatory(code, "SCHED_STATIONS: ");
        const double lon = std::atan2(o.y, o.x) / kDeg;  // east, degrees
        double midnight = days[d] + (1.0 - lon / 360.0);
        midnight -= std::floor((midnight - days[d]));
        for (int m = 0; m < per_night; ++m) {
          Planned p;
          p.jd_utc = midnight + (m - 0.5 * (per_night - 1)) * (20.0 / 1440.0);
          if (p.jd_utc < start || p.jd_utc > stop) continue;
          p.code = code;
          p.sigma = sigma;
          if (out.size() >= std::size_t(kObsMaxPerSlot))
            fail(keys.path + ": the schedule gives more than " + std::to_string(kObsMaxPerSlot) +
                 " observations, the most the fit programs take: a shorter span (SCHED_START, "
                 "SCHED_STOP), or fewer SCHED_NIGHTS, SCHED_PER_NIGHT or SCHED_STATIONS");
          out.push_back(p);
        }
      }
    }
    k = end + 1;
  }
  if (out.empty()) fail("the schedule finds no night of high elongation in the span");
  return out;
}

// H-G magnitude (slope 0.15).
double apparent_magnitude(double h, double r, double delta, double phase) {
  const double g = 0.15, t = std::tan(0.5 * phase);
  const double phi1 = std::exp(-3.33 * std::pow(t, 0.63));
  const double phi2 = std::exp(-1.87 * std::pow(t, 1.22));
  return h + 5.0 * std::log10(r * delta) - 2.5 * std::log10((1.0 - g) * phi1 + g * phi2);
}

}  // namespace

int main(int argc, char** argv) try {
  // The library's messages and aborts reach standard error too.
  errini();
  err_memory_handler(tool_out_of_memory);
  if (const int st = tool_options(argc, argv, "simulate_obs", kUsage); st >= 0) return st;
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  // The output must be none of the input files: checked before anything is read.
  std::vector<std::string> inputs{argv[1]};
  std::string same;
  if (out_check_inputs(argv[2], inputs, same) != OutStatus::ok) fail(same);
  // Nor is standard output: the key file and every data file are named first.
  note_input(argv[1]);
  stdout_guard_tool("simulate_obs");
  tool_step("reading ", argv[1]);
  const SimKeys keys = read_keys(argv[1], tool_reading);
  note_model_inputs();
  const double epoch = keys.epoch;
  double el[6];
  std::copy(std::begin(keys.el), std::end(keys.el), el);
  const std::string& title = keys.title;
  const double sigma = keys.sigma, h = keys.h;
  const bool noise = keys.noise, with_mag = keys.with_mag;
  const int seed = keys.seed;

  // The store (and with it the observatory table) exists before the
  // ephemerides, as in the fit programs.
  int status = 0;
  tool_step("loading the observatory codes");
  obs_ini("", status, 1, kJedRef);
  if (status != 0) fail(std::string(obs_message()));

  tool_step("opening the ephemerides");
  double eph_start = 0, eph_stop = 0;
  bool quiet = true, j2000 = true;
  OpenEphArgs args;
  args.base_epoch = &kJedRef;
  args.quiet = &quiet;
  args.j2000_flag = &j2000;
  open_eph(title, eph_start, eph_stop, args, model_links());
  const Span span{eph_start, eph_stop};
  if (!(epoch >= eph_start && epoch <= eph_stop))
    fail(keys.where("EPOCH") + "EPOCH= " + jd_text(epoch) + ": outside the ephemeris span" + span_text(span));
  bool use_eop = true;
  vlrdl("OPT_USE_EOP", use_eop);
  tool_step("reading the Earth-orientation and ET-UT data");
  stn_pos_ini(j2000, kJedRef, status);
  if (status > 0) fail(trimmed(station_state().message));

  const ConstantsMod& c = constants_mod();
  std::vector<double> x0(6);
  el[2] -= epoch;
  const int cst = cetpv(el, kGmSun, c.cos_obliquity, c.sin_obliquity, false, x0.data());
  if (cst != 0) fail("ELEMENTS: " + std::string(cetmsg(cst)));
  // A fatal stop of the integrator names the orbit it was integrating.
  mess_context("simulate_obs: stopped while integrating the ELEMENTS of " + keys.line_of("ELEMENTS"));
  const double t0 = epoch - kJedRef;

  std::string list_name(256, ' ');
  std::vector<Planned> obs;
  if (vlrdc("OBS_LIST", list_name, 256) && !trimmed(list_name).empty()) {
    inputs.push_back(trimmed(list_name));
    note_input(inputs.back());
    if (out_check_inputs(argv[2], inputs, same) != OutStatus::ok) fail(same);
    tool_step("reading ", trimmed(list_name));
    obs = read_list(trimmed(list_name), sigma, tool_reading);
  } else {
    tool_step("planning the schedule of ", argv[1]);
    obs = schedule(x0, t0, sigma, keys, span);
  }

  tool_step("computing the observations");
  // Station and ephemeris time of every observation.
  for (Planned& p : obs) {
    const std::string where =
        p.line > 0 ? trimmed(list_name) + " line " + std::to_string(p.line) + ": " : "SCHED_STATIONS: ";
    if (p.jd_utc < eph_start || p.jd_utc > eph_stop)
      fail((p.line > 0 ? where : std::string()) + "time " + std::to_string(p.jd_utc) +
           " outside the ephemerides" + span_text(span));
    const ObservatoryRecord& o = observatory(p.code, where);
    const double coords[3] = {o.x, o.y, o.z};
    double et_ut = 0, ssb[6], esb[6];
    int st = 0;
    stn_pos(p.jd_utc - kJedRef, coords, false, use_eop, true, p.t_et, et_ut, ssb, esb, p.x_rec, st);
    if (st > 0) fail("station " + p.code + " at JD " + std::to_string(p.jd_utc) + ": " + trimmed(station_state().message));
  }
  std::sort(obs.begin(), obs.end(), [](const Planned& a, const Planned& b) { return a.t_et < b.t_et; });

  // The light of an observation left the object before the epoch when the
  // light leaving the object at the epoch has not yet reached the observer:
  // those observations are reached backward (latest first), the others
  // forward, so that each emission time lies on the integration that
  // serves it, however close the observation is to the epoch.
  std::vector<std::size_t> back, fwd;
  for (std::size_t k = 0; k < obs.size(); ++k) {
    const Planned& p = obs[k];
    const double lt0 = std::hypot(x0[0] - p.x_rec[0], x0[1] - p.x_rec[1], x0[2] - p.x_rec[2]) / c.clight;
    (p.t_et - t0 < lt0 ? back : fwd).push_back(k);
  }
  std::reverse(back.begin(), back.end());

  for (int dir : {-1, 1}) {
    const std::vector<std::size_t>& order = dir < 0 ? back : fwd;
    if (order.empty()) continue;
    // The light of an observation that left the object beyond the
    // ephemerides cannot be followed: refused, naming the observation.
    auto off_span = [&](const Planned& p, double t_emit) {
      fail((p.line > 0 ? trimmed(list_name) + " line " + std::to_string(p.line) + ": " : std::string()) +
           "the light of the observation of JD " + std::to_string(p.jd_utc) + " from " + p.code +
           " left the object at JED " + jd_text(t_emit + kJedRef) + ", outside the ephemerides" +
           span_text(span));
    };
    if ((span.edge(dir) - t0) * dir <= 0) off_span(obs[order.front()], t0);
    intini(t0, span.edge(dir), kJedRef, x0, 1, false, false, false);
    objsdt(0);
    double t_step = t0, xs[6] = {x0[0], x0[1], x0[2], x0[3], x0[4], x0[5]};
    int found = 0;
    if (dir < 0 && obs[order.front()].t_et >= t0) {
      // An observation up to a light time after the epoch still looks back
      // before it: one step back first, and the first light-time estimate
      // at the epoch, inside that step.
      intgrt(t0 - 1.0, true, t_step, xs, found);
      objsdt(obs[order.front()].t_et - t0);
    }
    for (std::size_t k : order) {
      Planned& p = obs[k];
      double t_emit = 0, xe[6], range = 0;
      int ready = 0, st = 0, steps = 0;
      for (;;) {
        objsta(dir > 0, p.t_et, t_step, xs, p.x_rec, t_emit, xe, range, ready, st);
        if (st != 0) fail("light time at JD " + std::to_string(p.jd_utc) + ": " + light_state().message);
        if (ready) break;
        if ((t_emit - span.edge(dir)) * dir > 0) off_span(p, t_emit);
        intgrt(p.t_et, true, t_step, xs, found);
        if (++steps > kMaxStepsPerObs) fail("the integration does not reach JD " + std::to_string(p.jd_utc));
      }
      double ddum[4];
      radec(xe, p.x_rec, p.t_et, 0, p.ra, p.dec, ddum, ddum);
      if (p.ra < 0) p.ra += kTwoPiRad;
      p.r_sun = std::hypot(xe[0], xe[1], xe[2]);
      p.delta = range;
      const double cosp = ((xe[0]) * (xe[0] - p.x_rec[0]) + xe[1] * (xe[1] - p.x_rec[1]) +
                           xe[2] * (xe[2] - p.x_rec[2])) / (p.r_sun * range);
      p.phase = std::acos(std::clamp(cosp, -1.0, 1.0));
    }
  }

  tool_step("building the observation records");
  Gauss gauss{std::uint64_t(seed)};
  for (const Planned& p : obs) {
    double ra = p.ra, dec = p.dec;
    if (noise) {
      ra += gauss.next() * p.sigma * kArcsec / std::cos(dec);
      dec += gauss.next() * p.sigma * kArcsec;
      // Noise that carries the place past a pole puts it beyond the pole,
      // twelve hours round: the declination stays within +-90 degrees.
      if (dec > 0.5 * kPi) {
        dec = kPi - dec;
        ra += kPi;
      } else if (dec < -0.5 * kPi) {
        dec = -kPi - dec;
        ra += kPi;
      }
      // Near a pole the noise in right ascension spans many turns.
      ra = std::fmod(ra, kTwoPiRad);
      if (ra < 0) ra += kTwoPiRad;
    }
    int no = 0, st = 0;
    obs_load(' ', p.type, p.code, p.jd_utc - kJedRef, no, st, ra, p.sigma, dec, p.sigma, 1, kJedRef);
    if (st != 0) fail(std::string(obs_message()));
    ObsPut put;
    if (!j2000) put.frame = 'B';
    std::string mag;
    if (with_mag) {
      const double v = apparent_magnitude(h, p.r_sun, p.delta, p.phase);
      // The fit programs hold a magnitude from -9.99 to 99.99: one that
      // rounds outside it is refused before anything is written.
      if (!(v > -9.95 && v < 99.95)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the magnitude %.1f (H= %g) of the observation of JD %.6f from %s: expecting a value "
                      "from -9.99 to 99.99", v, h, p.jd_utc, p.code.c_str());
        fail(text);
      }
      char buf[16];
      std::snprintf(buf, sizeof buf, " %5.1fV", v);
      mag = buf;
      put.magnitude = mag;
      put.mag_sigma_text = "0.3";
    }
    if (put.frame || put.magnitude) {
      obs_put(no, st, 1, put);
      if (st != 0) fail(std::string(obs_message()));
    }
  }
  tool_step("writing ", argv[2]);
  obs_write(argv[2], status, 1, "unknown", false);
  if (status != 0) fail(std::string(obs_message()));
  std::printf("simulate_obs: %zu observations written to %s\n", obs.size(), argv[2]);
  if (!stdout_check(same)) fail(same);
  return 0;
} catch (const std::bad_alloc&) {
  tool_out_of_memory();
}
