// objloop.cpp - the object loop of tarniv.
#include "objloop.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "astro.hpp"
#include "calculate.hpp"
#include "constants.hpp"
#include "kvrde.hpp"
#include "obs_details.hpp"
#include "orb_buffer.hpp"
#include "program.hpp"
#include "textfmt.hpp"

namespace tarniv {

namespace {

// Fixed observing site: east longitude, geodetic latitude (degrees), height (m) on
// the reference ellipsoid.
constexpr double kSiteLon = 204.52779166666667;
constexpr double kSiteLat = 19.82611111111111;
constexpr double kSiteHeight = 4205.0;
constexpr double kEllipsoidA = 6378140.0;          // m
constexpr double kEllipsoidE2 = 0.006694384999587948;
constexpr double kAuMetres = 149597870691.0;

void say(const std::string& line) { std::fputs(line.c_str(), stdout); }

// Words of a line separated by blanks or commas.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == ',') {
      if (!cur.empty()) w.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) w.push_back(std::move(cur));
  return w;
}

bool read_real(std::string text, double& v) {
  for (char& c : text)
    if (c == 'd' || c == 'D') c = 'e';
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double x = std::strtod(s, &end);
  // The whole word is the number: a NUL byte inside it does not end it.
  if (end == s || end != s + text.size() || errno == ERANGE || !std::isfinite(x)) return false;
  v = x;
  return true;
}

// Year 0, January 1.0 (proleptic Gregorian) as a modified Julian date.
constexpr double kMjdYearZero = -678941.0;

const char* const kLayoutName[2] = {"A", "B"};

// The object identifier of a line: its first word, as decode_line reads it (blanks
// and commas separate). Compared whole: identifiers that differ anywhere are
// different objects.
std::string designation_of(const std::string& line) {
  const std::size_t b = line.find_first_not_of(" ,");
  if (b == std::string::npos) return "";
  const std::size_t e = line.find_first_of(" ,", b);
  return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

const char* const kStopFormat = "Don't recognize observation format!";

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  return out;
}

bool decode_line(const std::string& line, int layout, bool with_name, ObsLine& out, DecodeError* why) {
  static const char* const kFieldsA[10] = {"object identifier", "second identifier", "modified Julian date",
                                           "observation type", "right ascension", "declination", "magnitude",
                                           "filter", "observatory code", "name"};
  static const char* const kFieldsB[8] = {"object identifier", "modified Julian date", "right ascension",
                                          "declination", "magnitude", "filter", "observatory code", "name"};
  const char* const* names = layout == 0 ? kFieldsA : kFieldsB;
  const std::vector<std::string> w = words(line);
  const std::size_t need = (layout == 0 ? 10u : 8u) - (with_name ? 0u : 1u);
  const auto fail = [&](std::size_t k, const std::string& what) {
    if (why) {
      why->field = static_cast<int>(k + 1);
      why->text = "field " + std::to_string(k + 1) + " (" + names[k] + ") \"" + printable(w[k]) + "\" " + what;
    }
    return false;
  };
  if (w.size() < need) {
    if (why) {
      why->field = 0;
      why->text = std::to_string(w.size()) + (w.size() == 1 ? " field" : " fields") + " where " +
                  std::to_string(need) + " are needed";
    }
    return false;
  }
  ObsLine o;
  std::size_t k = 0;
  o.id = w[k++];
  if (layout == 0) o.id2 = w[k++];
  if (!read_real(w[k], o.mjd)) return fail(k, "is not a number");
  if (o.mjd < kMjdYearZero) return fail(k, "is before year 0 (MJD -678941)");
  ++k;
  if (layout == 0) o.type = w[k++][0];
  if (!read_real(w[k], o.ra)) return fail(k, "is not a number");
  if (!(o.ra >= 0.0 && o.ra < 360.0)) return fail(k, "is outside [0, 360) degrees");
  ++k;
  if (!read_real(w[k], o.dec)) return fail(k, "is not a number");
  if (!(o.dec >= -90.0 && o.dec <= 90.0)) return fail(k, "is outside [-90, 90] degrees");
  ++k;
  if (!read_real(w[k], o.mag)) return fail(k, "is not a number");
  ++k;
  o.filter = w[k++][0];
  o.obscode = w[k++];
  if (with_name) o.name = w[k++];
  out = std::move(o);
  return true;
}

LineRead read_input_line(std::istream& in, std::size_t max, std::string& line, bool& cut, std::FILE* stdio) {
  line.clear();
  cut = false;
  errno = 0;
  const auto failed = [&] { return in.bad() || (stdio != nullptr && std::ferror(stdio) != 0); };
  if (!in.good()) return failed() ? LineRead::failed : LineRead::end;
  std::streambuf* sb = in.rdbuf();
  bool any = false;
  std::size_t skipped = 0;  // characters beyond max
  bool last_cr = false;     // the last of them is a carriage return
  try {
    for (;;) {
      const int c = sb->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        in.setstate(std::ios::eofbit);
        break;
      }
      any = true;
      if (c == '\n') break;
      if (line.size() < max) {
        line += static_cast<char>(c);
      } else {
        ++skipped;
        last_cr = c == '\r';
      }
    }
  } catch (const std::bad_alloc&) {
    // Memory, not the input, has failed: the run ends with that message.
    throw;
  } catch (...) {
    in.setstate(std::ios::badbit);
  }
  // The carriage return of a line of max characters ended by CR LF is no text lost.
  cut = skipped > 1 || (skipped == 1 && !last_cr);
  if (failed()) return LineRead::failed;
  return any ? LineRead::line : LineRead::end;
}

Vec3 site_vector() {
  const double lat = rad(kSiteLat), lon = rad(kSiteLon);
  const double n = kEllipsoidA / std::sqrt(1.0 - kEllipsoidE2 * std::sin(lat) * std::sin(lat));
  return {(n + kSiteHeight) * std::cos(lat) * std::cos(lon), (n + kSiteHeight) * std::cos(lat) * std::sin(lon),
          (n * (1.0 - kEllipsoidE2) + kSiteHeight) * std::sin(lat)};
}

int sun_from_site(double jd_tt, double jd_utc, const Vec3& site, Vec3& sun) {
  double e[6];
  const KvrdeStatus st = kvrde_pleph_1(jd_tt, 3, 12, e);
  if (st != KvrdeStatus::ok) return static_cast<int>(st);
  const double t = (jd_tt - kJ2000) / kDaysPerCentury;
  double dpsi = 0.0, deps = 0.0;
  nutation_values(t, dpsi, deps);
  const double eps_mean = 23.43929111 - 0.01301118 * t - 1.639e-07 * t * t + 5.036e-07 * t * t * t;
  const double eps_true = eps_mean + deps / 3600.0;
  // Apparent sidereal time: the UTC date stands in for UT1.
  const double theta = gmst(jd_utc) + (dpsi / 3600.0) * std::cos(rad(eps_true));
  Vec3 r = site;
  rotatematrix1d3(r, 'Z', theta, 'd');
  r = mul_t(nutation_matrix(eps_mean, dpsi, deps), r);
  r = mul_t(precession_matrix(t), r);
  for (double& x : r) x /= kAuMetres;
  sun = {-(e[0] + r[0]), -(e[1] + r[1]), -(e[2] + r[2])};
  return 0;
}

namespace {

// Why a line reads in none of the layouts tried: layout A (when the run has not left
// it) and layout B, each with its first wrong field.
std::string not_in_any_layout(const std::string& text, bool try_a) {
  std::string why;
  for (int layout = try_a ? 0 : 1; layout <= 1; ++layout) {
    ObsLine o;
    DecodeError e;
    decode_line(text, layout, false, o, &e);
    if (!why.empty()) why += "; ";
    why += std::string("layout ") + kLayoutName[layout] + ": " + e.text;
  }
  return why;
}

std::string where(const LoopFiles& files, const InputLine& line) {
  return files.input_name + " line " + std::to_string(line.number) + ": \"" + printable(line.text) + "\"";
}

// probe_lines - the probe pass over lines from the first not yet probed: each line
// read in the run's layout without its trailing name, its time appended to mjd.
// Returned:  false with message set at the first line that reads in no layout.
bool probe_lines(const std::vector<InputLine>& lines, const LoopFiles& files, std::vector<double>& mjd,
                 std::string& message) {
  ObsDetails& od = obs_details();
  // The layout of the run is chosen once, at the first line that does not read as
  // layout A, and never returns to A.
  for (std::size_t i = mjd.size(); i < lines.size(); ++i) {
    ObsLine o;
    const InputLine& line = lines[i];
    const bool tried_a = od.obsformat == 0;
    bool ok = false;
    if (od.obsformat == 0) ok = decode_line(line.text, 0, false, o);
    if (!ok) {
      od.obsformat = 1;
      ok = decode_line(line.text, 1, false, o);
    }
    if (!ok) {
      message = std::string(kStopFormat) + "\n" + where(files, line) + ": " + not_in_any_layout(line.text, tried_a);
      return false;
    }
    mjd.push_back(o.mjd);
  }
  return true;
}

}  // namespace

LoopStatus process_object(std::vector<InputLine>& lines, std::vector<double>& mjd, const LoopFiles& files,
                          std::string& message, bool& skipped) {
  ObsDetails& od = obs_details();
  OrbBuffer& ob = orb_buffer();
  skipped = false;
  const int n = static_cast<int>(lines.size());

  // Probe pass over the lines not yet probed.
  if (!probe_lines(lines, files, mjd, message)) return LoopStatus::bad_format;
  double lo = mjd[0], hi = mjd[0];
  for (double t : mjd) {
    lo = std::fmin(lo, t);
    hi = std::fmax(hi, t);
  }
  od.observed_arc = hi - lo;
  if (od.debug) say(free_line({lo, hi, hi - lo}));

  // Exchange sort in time: equal times keep the order the exchanges leave.
  for (int i = 0; i < n - 1; ++i)
    for (int j = i + 1; j < n; ++j) {
      const std::size_t a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(j);
      if (mjd[a] > mjd[b]) {
        std::swap(mjd[a], mjd[b]);
        std::swap(lines[a], lines[b]);
      }
    }

  obs_set_count(n);
  for (int i = 0; i < n; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    if (od.debug) say(free_line({i + 1, lines[j].text}));
    ObsLine o;
    DecodeError e;
    if (!decode_line(lines[j].text, od.obsformat, true, o, &e)) {
      message = "Observation line does not read in the layout of the run (layout " +
                std::string(kLayoutName[od.obsformat]) + ", with the trailing name)\n" + where(files, lines[j]) +
                ": " + e.text;
      return LoopStatus::bad_line;
    }
    od.lines[j] = lines[j].text;
    if (i == 0) od.pdes = o.id.substr(0, 12);
    od.obs_jd_utc[j] = o.mjd + kMjdZero;
    od.obs_jd[j] = od.obs_jd_utc[j] + kTtMinusUtc;
    od.obs_ra[j] = o.ra;
    od.obs_decl[j] = o.dec;
    od.obs_mag[j] = o.mag;
    od.obs_filter[j] = o.filter;
  }

  if (!od.nocalc) {
    static const Vec3 site = site_vector();
    for (int i = 0; i < n; ++i) {
      const std::size_t j = static_cast<std::size_t>(i);
      Vec3 sun{};
      const int st = sun_from_site(od.obs_jd[j], od.obs_jd_utc[j], site, sun);
      if (st != 0) {
        // Never reduce with the state of another date: the object is left out.
        const KvrdeState& ks = kvrde_state_data();
        std::fprintf(stderr, "%s: observation at JD %.6f (TT): %s (file covers JD %.1f to %.1f); object skipped\n",
                     od.pdes.c_str(), od.obs_jd[j], kKvrdeText[static_cast<std::size_t>(st)], ks.ss[0], ks.ss[1]);
        skipped = true;
        return LoopStatus::ok;
      }
      od.obs_sx[j] = sun[0];
      od.obs_sy[j] = sun[1];
      od.obs_sz[j] = sun[2];
    }
  }

  ++od.objects_examined;
  ob.nsol = 0;
  ob.nsuspect = 0;
  ob.nhie = 0;
  const CalcResult calc = calculate(files.zerosol);
  select_orbit();
  od.orbits_generated += ob.nsol;
  if (ob.nsol == 0) {
    ++od.objects_no_solution;
    // Every object given up goes to the zero-solution file: besides those given up
    // after a pass (written by calculate), those of too short a time spread and
    // those that no pass found an orbit for.
    if (!od.nocalc && !calc.given_up && od.statfiles[0] == 'z' && files.zerosol)
      std::fputs((fmt_a(od.pdes, 12) + "\n").c_str(), files.zerosol);
  }
  if (ob.nsol >= 2) {
    ++od.objects_multi_solution;
    if (od.statfiles[1] == 'm' && files.msolution)
      std::fputs((fmt_a(od.pdes, 12) + fmt_i(ob.nsol, 9) + "\n").c_str(), files.msolution);
  }
  return LoopStatus::ok;
}

LoopStatus object_loop(std::istream& in, const LoopFiles& files, std::string& message) {
  ObsDetails& od = obs_details();
  std::vector<InputLine> cur;
  std::vector<double> cur_mjd;  // probe times of the first lines of cur
  std::string cur_des;
  long ignored = 0;  // lines of the current object beyond the first 100

  // Finish the object read so far; false when the run must stop.
  LoopStatus status = LoopStatus::ok;
  const auto finish = [&]() {
    if (od.debug) say(free_line({"New object NOBS = ", static_cast<int>(cur.size())}));
    if (ignored > 0) {
      std::fprintf(stderr, "%s: %ld observation lines beyond the first %d ignored\n", cur_des.c_str(), ignored,
                   kMaxObjectLines);
      if (od.objects_beyond_limit++ == 0) od.first_beyond_limit = cur_des;
      od.lines_beyond_limit += ignored;
      ignored = 0;
    }
    if (static_cast<int>(cur.size()) < kMinObjectLines) {
      // Too few lines to be examined: dropped, counted for the report at the end
      // of the run, and a line that cannot be an observation reported at once.
      if (od.short_objects_dropped++ == 0) od.first_short_line = where(files, cur.front());
      od.short_lines_dropped += static_cast<long>(cur.size());
      for (const InputLine& l : cur) {
        ObsLine o;
        const bool ok = (od.obsformat == 0 && decode_line(l.text, 0, false, o)) || decode_line(l.text, 1, false, o);
        if (ok) continue;
        if (od.lines_not_observations++ == 0)
          std::fprintf(stderr, "%s: not an observation, dropped with its object of %d line%s: %s\n",
                       where(files, l).c_str(), static_cast<int>(cur.size()), cur.size() == 1 ? "" : "s",
                       not_in_any_layout(l.text, od.obsformat == 0).c_str());
      }
      return true;
    }
    bool skipped = false;
    memory_step_object(cur_des.c_str(), files.input_name.c_str(), cur.front().number, cur.back().number);
    status = process_object(cur, cur_mjd, files, message, skipped);
    if (status == LoopStatus::ok && files.check_output && !files.check_output(message))
      status = LoopStatus::write_failed;
    return status == LoopStatus::ok;
  };

  std::string line;
  long number = 0;
  bool cut = false;
  for (;;) {
    memory_step_line(files.input_name.c_str(), number + 1);
    const LineRead r = read_input_line(in, static_cast<std::size_t>(kMaxLineChars), line, cut, files.input_stdio);
    if (r == LineRead::failed) {
      const int err = errno;
      message = "Cannot read the observations: " + files.input_name + " after line " + std::to_string(number) +
                (err != 0 ? std::string(": ") + std::strerror(err) : std::string());
      return LoopStatus::read_failed;
    }
    if (r == LineRead::end) break;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line)
      if (c == '\t') c = ' ';
    if (od.debug) say(free_line({line.substr(0, 60)}));
    if (!line.empty() && line[0] == '!') continue;
    // A line cut at the record length would lose or change a field: refused.
    if (cut) {
      message = "Observation line longer than the record length of " + std::to_string(kMaxLineChars) +
                " characters\n" + where(files, {line, number});
      return LoopStatus::too_long;
    }
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    const std::string des = designation_of(line);
    if (!files.oneobject && !cur_des.empty() && des != cur_des) {
      if (!finish()) return status;
      if (od.objects_examined >= od.quitafter) return LoopStatus::ok;
      cur.clear();
      cur_mjd.clear();
    }
    cur_des = des;
    if (static_cast<int>(cur.size()) < kMaxObjectLines) {
      cur.push_back({line, number});
      continue;
    }
    // A line beyond the first 100 is not used for the orbit, but it must read in a
    // layout like any other; the lines before it are probed first, in input order.
    if (!probe_lines(cur, files, cur_mjd, message)) return LoopStatus::bad_format;
    std::vector<double> scratch;
    if (!probe_lines({{line, number}}, files, scratch, message)) return LoopStatus::bad_format;
    ++ignored;
  }
  if (!cur.empty() && !finish()) return status;
  return LoopStatus::ok;
}

std::string beyond_limit_report() {
  const ObsDetails& od = obs_details();
  if (od.lines_beyond_limit == 0) return "";
  return std::to_string(od.lines_beyond_limit) + " observation line" + (od.lines_beyond_limit == 1 ? "" : "s") +
         " beyond the first " + std::to_string(kMaxObjectLines) + " of " + std::to_string(od.objects_beyond_limit) +
         (od.objects_beyond_limit == 1 ? " object" : " objects") + " ignored; the first object: " +
         printable(od.first_beyond_limit);
}

std::string short_objects_report() {
  const ObsDetails& od = obs_details();
  if (od.short_objects_dropped == 0) return "";
  const auto count = [](long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return count(od.short_lines_dropped, "observation line", "observation lines") + " of " +
         count(od.short_objects_dropped, "object", "objects") + " with fewer than " +
         std::to_string(kMinObjectLines) + " lines " + (od.short_lines_dropped == 1 ? "was" : "were") +
         " dropped unexamined; the first: " + od.first_short_line;
}

}  // namespace tarniv
