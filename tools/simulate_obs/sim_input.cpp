// sim_input.cpp - the keyword file and the observation list of simulate_obs.
#include "sim_input.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "conic.hpp"
#include "model_setup.hpp"
#include "obs_mod.hpp"
#include "od_mod.hpp"
#include "textfmt.hpp"
#include "varlist.hpp"

namespace sim {

namespace {
std::string expecting_sigma() {
  char text[80];
  std::snprintf(text, sizeof text, "expecting a sigma from %g to %g arcsec", kSigmaMin, kSigmaMax);
  return text;
}
}  // namespace

std::string sigma_range(const std::string& name, double sigma) {
  if (sigma >= kSigmaMin && sigma <= kSigmaMax) return {};
  char text[48];
  std::snprintf(text, sizeof text, " %.10g: ", sigma);
  return name + text + expecting_sigma();
}

double written_sigma(double sigma) {
  double v = sigma;
  if (read_real(fmtdpf(sigma, 3, 5), 0, v) != ReadStatus::ok) return sigma;
  return v;
}

namespace {

// A listed sigma: the whole word one finite decimal number (a leading "+"
// allowed); false for anything else ("inf", "nan", "1e400", "0.5x").
bool listed_number(const std::string& word, double& v) {
  std::string_view t = word;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size() && std::isfinite(v);
}

// The line that sets the epoch, the elements, the sigma or a keyword of the
// schedule ("NAME=" or "NAME =" standing alone), so that a message can name
// it: the first one, whose value the store keeps.
void note_key_lines(const std::string& line, int n_line, std::map<std::string, int>& lines) {
  for (const char* name :
       {"EPOCH", "ELEMENTS", "SCHED_START", "SCHED_STOP", "SCHED_NIGHTS", "SCHED_PER_NIGHT", "SIGMA"}) {
    const std::string key = name;
    for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
      const char before = at == 0 ? ' ' : line[at - 1];
      if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') continue;
      const std::size_t eq = line.find_first_not_of(' ', at + key.size());
      if (eq == std::string::npos || line[eq] != '=') continue;
      lines.emplace(name, n_line);
    }
  }
}

}  // namespace

std::string SimKeys::line_of(const std::string& keyword) const {
  const auto it = lines.find(keyword);
  return it == lines.end() ? path : path + " line " + std::to_string(it->second);
}

std::string SimKeys::where(const std::string& keyword) const { return line_of(keyword) + ": "; }

SimKeys read_keys(const std::string& path, LineNote on_line) {
  declare_model_keywords();
  od_def();
  vldef("EPOCH:f ELEMENTS(6):f TITLE:c OBS_LIST:c SCHED_START:f SCHED_STOP:f");
  vldef("SCHED_STATIONS(20):c SCHED_NIGHTS:i SCHED_PER_NIGHT:i SCHED_ELONG:f");
  vldef("SIGMA:f NOISE:l SEED:i");
  vladd("SBPERT= T", 1);
  std::ifstream keys(path);
  if (!keys) fail("cannot open " + path);
  // Memory that runs out inside getline is passed on, not taken for the
  // file's end.
  keys.exceptions(std::ios::badbit);
  std::string line;
  int n_line = 0;
  std::map<std::string, int> key_lines;
  for (;;) {
    if (on_line != nullptr) on_line(path, n_line + 1);
    if (!std::getline(keys, line)) break;
    ++n_line;
    // The store's report points under the line's column: the line itself
    // goes with the message.
    if (vladd(line, 1) != 0)
      fail(path + " line " + std::to_string(n_line) + ": bad keyword line: " + shown_text(line));
    note_key_lines(line, n_line, key_lines);
  }
  SimKeys k;
  k.path = path;
  k.lines = std::move(key_lines);
  if (!vlrdd("EPOCH", k.epoch)) fail("EPOCH not given");
  if (!vlrdd("ELEMENTS", k.el)) fail("ELEMENTS not given");
  // TP is a full Julian date here.
  std::string why;
  if (orbit_elements_check(k.el, 0.0, why) != kOrbitOk) fail(k.where("ELEMENTS") + "ELEMENTS: " + why);
  vlrdc("TITLE", k.title, 64);
  vlrdd("SIGMA", k.sigma);
  vlrdl("NOISE", k.noise);
  vlrdi("SEED", k.seed);
  k.with_mag = vlrdd("H", k.h);
  if (const std::string range = sigma_range("SIGMA=", k.sigma); !range.empty()) fail(k.where("SIGMA") + range);
  k.sigma = written_sigma(k.sigma);
  // The magnitude field of the fit programs holds -9.99 to 99.99.
  if (k.with_mag && !(k.h >= -9.99 && k.h <= 99.99)) {
    char text[96];
    std::snprintf(text, sizeof text, ": H= %g: expecting an absolute magnitude from -9.99 to 99.99", k.h);
    fail(path + text);
  }
  return k;
}

std::vector<Planned> read_list(const std::string& name, double sigma, LineNote on_line) {
  std::ifstream in(name);
  if (!in) fail("cannot open OBS_LIST file " + name);
  in.exceptions(std::ios::badbit);
  std::vector<Planned> out;
  std::string line;
  int n = 0;
  for (;;) {
    if (on_line != nullptr) on_line(name, n + 1);
    if (!std::getline(in, line)) break;
    ++n;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '!') continue;
    std::istringstream ls(line);
    Planned p;
    p.sigma = sigma;
    p.line = n;
    std::string sigma_word, type;
    if (!(ls >> p.jd_utc >> p.code))
      fail(name + " line " + std::to_string(n) + ": expected \"JD_UTC CODE [SIGMA [TYPE]]\"");
    // A sigma that is given is read whole, or refused: never replaced by SIGMA.
    if (ls >> sigma_word) {
      if (!listed_number(sigma_word, p.sigma))
        fail(name + " line " + std::to_string(n) + ": sigma \"" + shown_text(sigma_word) +
             "\": " + expecting_sigma());
      if (ls >> type) p.type = type[0];
    }
    if (p.code.size() != 3 || !std::isfinite(p.jd_utc))
      fail(name + " line " + std::to_string(n) + ": bad code or time");
    if (const std::string why = sigma_range("sigma", p.sigma); !why.empty())
      fail(name + " line " + std::to_string(n) + ": " + why);
    p.sigma = written_sigma(p.sigma);
    if (out.size() >= std::size_t(kObsMaxPerSlot))
      fail(name + " line " + std::to_string(n) + ": more than " + std::to_string(kObsMaxPerSlot) +
           " observations, the most the fit programs take");
    out.push_back(p);
  }
  if (out.empty()) fail("OBS_LIST file " + name + " holds no observation");
  return out;
}

}  // namespace sim
