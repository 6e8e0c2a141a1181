// derived_elements.cpp - derived elements, the element block and the
// orbit-uncertainty parameter.
#include "derived_elements.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "constants.hpp"
#include "dates.hpp"
#include "textfmt.hpp"

namespace {

// Years of 365.2564 days per day.
constexpr double kYearsPerDay = 0.0027378028146803177;
// 1 / GM_SUN, day^2/au^3: masses in units of the Sun's.
constexpr double kPerGmSun = 3379.3806811609434;
// Days per decade, and arcseconds along the orbit per revolution of the
// runoff formula.
constexpr double kDaysPerDecade = 3652.5;
constexpr double kRunoffScale = 3887926.5703320415;
// Runoffs 1 to 648000 arcsec/decade split into nine classes of equal ratio.
constexpr double kRunoffMax = 648000.0;

double nan() { return std::numeric_limits<double>::quiet_NaN(); }

// sqrt(g^T S S^T g) with g nonzero in its first entries only.
double sigma_of(std::span<const double> g, std::span<const double> s, int n) {
  double sum = 0.0;
  for (int j = 1; j <= n; ++j) {
    double col = 0.0;
    const int top = std::min<int>(j, static_cast<int>(g.size()));
    for (int i = 1; i <= top; ++i) col += g[static_cast<std::size_t>(i - 1)] * s[static_cast<std::size_t>(j * (j - 1) / 2 + i - 1)];
    sum += col * col;
  }
  return std::sqrt(sum);
}

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// A name as a 3-character text (shorter names padded with blanks).
std::string name3(std::string_view name) {
  std::string t(name.substr(0, 3));
  t.resize(3, ' ');
  return t;
}

bool is_blank(std::string_view t) { return t.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

void astelt(std::span<const double> elements, std::span<const double> s, int n, double derived[4],
            double sigmas[4]) {
  const std::size_t need = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (n < 5 || elements.size() < need || s.size() < need * (need + 1) / 2) {
    for (int k = 0; k < 4; ++k) derived[k] = sigmas[k] = nan();
    return;
  }
  const double e = elements[0], q = elements[1], tp = elements[2], node = elements[3],
               peri = elements[4];
  const double a = q / (1 - e);
  const double nm = kGaussK / std::sqrt(a) / a;  // rad/day
  const double p = kTwoPi / nm;
  double lper = peri + node;
  double ma = -nm * tp * kRadToDeg;

  // Gradients: A relative to itself, MA (rad), W~ (rad).
  const double ga[5] = {1 / (1 - e), 1 / q, 0, 0, 0};
  const double gm[5] = {1.5 * nm * tp / (1 - e), 1.5 * nm * tp / q, -nm, 0, 0};
  const double gl[5] = {0, 0, 0, 1, 1};
  const double rel_a = sigma_of(ga, s, n);

  if (lper > 360.0) lper -= 360.0;
  // Any number of revolutions from perihelion: reduce into [0, 360).
  ma = std::fmod(ma, 360.0);
  if (ma < 0) ma += 360.0;
  if (ma >= 360.0) ma = 0.0;

  derived[0] = a;
  derived[1] = p;
  derived[2] = lper;
  derived[3] = ma;
  sigmas[0] = a * rel_a;
  sigmas[1] = 1.5 * p * rel_a;
  sigmas[2] = kRadToDeg * sigma_of(gl, s, n);
  sigmas[3] = kRadToDeg * sigma_of(gm, s, n);
}

void prtels(std::string_view system, std::string_view ref_solution, double epoch,
            std::span<const double> values, std::span<const double> sigmas,
            std::span<const std::string> names, int n, std::string_view sigma_heading, int m,
            const double derived[4], const double derived_sig[4], double gm_km_to_au) {
  {
    Rec r;
    if (is_blank(ref_solution))
      r.a("0 ---- Corrected Elements (").a(system).a(") ----");
    else
      r.a("0 ---- Corrected Elements (").a(system).a("):  Solution ").a(ref_solution);
    write_line(r.str());
  }
  {
    Rec r;
    r.a("    Epoch").f(15, 5, epoch).a(" = ").a(jdcds(epoch, 17));
    write_line(r.str());
  }
  {
    Rec r;
    r.x(27).a(sigma_heading);
    write_line(r.str());
  }

  std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  count = std::min({count, values.size(), sigmas.size(), names.size()});
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = name3(names[i]);
    const double v = values[i], sg = sigmas[i];
    Rec r;
    r.x(2).a(3, name);
    // A sigma too wide for its field is kept apart from the value before
    // it (Rec::fa): the two never run together. A value too wide for its
    // own field keeps its value in the same width (Rec::fk).
    if (name == "EC ") {
      r.fk(20, 16, v).fa(16, 10, sg);
    } else if (name == "QR ") {
      r.fk(20, 16, v).fa(16, 10, sg).a(" au");
    } else if (name == "TP ") {
      // Perihelion time as a full Julian date and its calendar date.
      std::string jd(18, ' ');
      int pos = 0;
      fmtjds(epoch, v, 10, jd, pos);
      r.x(2).a(jd).fa(16, 10, sg).a(" d    ").a(jdcds(epoch + v, 17));
    } else if (name == "OM " || name == "W  " || name == "IN ") {
      r.fk(20, 14, v).fa(16, 10, sg * kRadToDeg).a(" deg");
    } else if (name[0] == 'M') {
      // Mass parameter: value in km^3/s^2, sigma in au^3/day^2; both also
      // in units of 1e-10 GM_SUN.
      r.x(3).a(fmtdp(v, true, 17)).fa(16, 10, sg / gm_km_to_au).a(" km^3/s^2  (");
      r.fk(7, 4, v * gm_km_to_au * kPerGmSun * 1e10).a(" +/- ").fk(6, 4, sg * kPerGmSun * 1e10);
      r.a(" * 10^-10 GM_SUN)");
    } else {
      r.x(3).a(fmtdp(v, true, 17)).p(1).e(16, 5, sg);
    }
    write_line(r.str());
  }

  if (m <= 0) return;
  {
    Rec r;
    r.a("0 A  ").x(2).a(fmtdp(derived[0], true, 18)).fa(16, 10, derived_sig[0]).a(" au");
    write_line(r.str());
  }
  {
    Rec r;
    r.a("  P  ").x(2).a(fmtdp(derived[1], true, 18)).fa(16, 8, derived_sig[1]).a(" d   ");
    r.a(fmtdp(derived[1] * kYearsPerDay, true, 17)).a(" yr");
    write_line(r.str());
  }
  {
    Rec r;
    r.a("  W~ ").fk(20, 14, derived[2]).fa(16, 10, derived_sig[2]).a(" deg");
    write_line(r.str());
  }
  if (m > 3) {
    Rec r;
    r.a("  MA ").fk(20, 14, derived[3]).fa(16, 10, derived_sig[3]).a(" deg");
    write_line(r.str());
  }
}

int orbunc(double period, double e, double sig_p, double sig_tp, double& runoff, int& u) {
  if (!(period > 0) || !std::isfinite(period)) {
    runoff = nan();
    u = 9;
    return kOrbuncBadPeriod;
  }
  runoff = (kDaysPerDecade * sig_p / period + sig_tp * e) * kRunoffScale / period;
  if (!std::isfinite(runoff)) {
    u = 9;
    return kOrbuncNotFinite;
  }
  if (runoff <= 0) {
    u = 0;
    return kOrbuncOk;
  }
  const double cls = std::log(runoff) / (std::log(kRunoffMax) / 9) + 1;
  u = cls <= 0 ? 0 : (cls >= 9 ? 9 : static_cast<int>(cls));
  return kOrbuncOk;
}
