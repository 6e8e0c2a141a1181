// force_model_settings.cpp - settings of the dynamical model and of the
// integration, filled from keywords once per run.
#include "force_model_settings.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "constants_mod.hpp"
#include "errmsg.hpp"
#include "fit_params.hpp"
#include "textfmt.hpp"
#include "varlist.hpp"

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// Floors of the close-approach limits of bodies 1..10, au.
constexpr std::array<double, 10> kPlanetFloor{0.0002, 0.0005, 0.0005, 0.0002, 0.015,
                                              0.01,   0.0004, 0.0004, 0.0002, 0.0001};
constexpr double kOtherFloor = 0.0001;  // Galilean satellites and small bodies, au

struct Settings {
  ForceSettings force;
  ImpulseSettings impulse;
  CloseApproachLimits limits;
  IntparState intpar;
};
Settings s;

std::string_view trimmed(std::string_view t) {
  const std::size_t n = t.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view() : t.substr(0, n + 1);
}

std::string upper_trimmed(std::string_view t) {
  std::string u(trimmed(t));
  cucase(u);
  return u;
}

// The block on the caller's warning channel, else through errmsg (error
// stream and report).
void warning_block(std::string_view middle, const IntparLinks& links) {
  const char* const bar = " ****************** WARNING *********************";
  for (std::string_view line : {std::string_view(bar), middle, std::string_view(bar)}) {
    if (links.warn)
      links.warn(line);
    else
      errmsg(line);
  }
}

void write_stdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// Small-body masses: the file's value for each mass parameter, keyword
// overrides, the report block, and the conversion to au^3/day^2.
void small_body_masses(const SmallBodyList& sb) {
  ForceSettings& f = s.force;
  const FitParams& fp = fit_params();
  const int n = sb.size();
  std::fill(f.sb_mass.begin(), f.sb_mass.begin() + n, kMassNotGiven);
  for (const MassParam& m : fp.sb_mass) {
    if (m.body < 1 || m.body > n) errabt("SBCON", "Invalid body index:" + put_int(10, m.body));
    f.sb_mass[std::size_t(m.body - 1)] = sb.gm[std::size_t(m.body - 1)];
  }
  const bool given = vlrdd("SB_MASS", f.sb_mass);
  if (!fp.sb_mass.empty()) {
    Rec head;
    head.a("0").a(" Small Body Mass Est.").nl().a(" ----------------------").nl().a(" Param   Object   Mass");
    for (const std::string& line : head.lines()) write_stdout(line);
    for (const MassParam& m : fp.sb_mass) {
      // The parameter name is M and the body number in two digits.
      Rec r;
      r.a(" ").x(1).a(3, "M" + put_int(2, m.body, 2)).x(4);
      r.a(6, trimmed(sb.names[std::size_t(m.body - 1)])).x(1).f(7, 4, f.sb_mass[std::size_t(m.body - 1)]);
      write_stdout(r.str());
    }
  }
  if (given || !fp.sb_mass.empty()) {
    const double c = constants_mod().gm_km_to_au;
    for (int k = 0; k < n; ++k)
      if (f.sb_mass[std::size_t(k)] > kMassGivenAbove) f.sb_mass[std::size_t(k)] *= c;
  }
}

// Planet or satellite mass overrides: keyword km^3/s^2 to au^3/day^2.
template <std::size_t N>
void mass_overrides(const char* name, std::array<double, N>& mass) {
  mass.fill(kMassNotGiven);
  if (!vlrdd(name, mass)) return;
  const double c = constants_mod().gm_km_to_au;
  for (double& m : mass)
    if (m > kMassGivenAbove) m *= c;
}

}  // namespace

CloseApproachLimits::CloseApproachLimits() {
  const IntparState defaults;
  for (int i = 1; i <= 10; ++i) limit[std::size_t(i)] = defaults.climp[std::size_t(i - 1)];
  for (int j = 1; j <= 4; ++j) limit[std::size_t(10 + j)] = defaults.climgs[std::size_t(j - 1)];
  for (int k = 1; k <= kMaxSmallBodies; ++k) limit[std::size_t(14 + k)] = defaults.climsb[std::size_t(k - 1)];
}

void intpar_def(std::string* flags) {
  const std::string n = put_int(3, kMaxSmallBodies);
  vldef("CLIMSB(" + n + "):f");
  vldef("SB_MASS(" + n + "):f");
  vldef("CLIMP(10):f CLIMGS(4):f");
  vldef("PL_MASS(10):f GS_MASS(4):f");
  vldef("EMSEP:l JGSEP:l JUPOBL:l JUPJ4:l TWO_BODY:l RELATIVITY:l");
  vldef("A1:f A2:f A3:f R0:f ALN:f NM:f NN:f NK:f DT:f AMRAT:f");
  vldef("AJ1:f AJ2:f ALF:f DEL:f ET1:f ET2:f DTH:f");
  vldef("YARKO:l YRKFILE:c YRK_TAG:c LGK:f RHO:f");
  vldef("DVT:t DVX:f DVY:f DVZ:f");
  vldef("QUIET:l NSTEP:u TOL(3):f CSTEP:f TSPAN(2):t");
  if (flags != nullptr) {
    const std::size_t len = std::max<std::size_t>(flags->size(), 2);
    *flags = "-q";
    flags->resize(len, ' ');
  }
}

void intpar_flags(std::string_view text) {
  const std::string_view t = trimmed(text);
  std::size_t p = 0;
  while (true) {
    while (p < t.size() && t[p] == ' ') ++p;
    if (p >= t.size() || t[p] != '-') return;
    std::size_t end = t.find(' ', p);
    if (end == std::string_view::npos) end = t.size();
    if (t.substr(p, end - p) == "-q") s.intpar.quiet = true;
    p = end;
  }
}

void derivs_calim(std::span<const double, 10> climp, std::span<const double, 4> climgs,
                  std::span<const double, kMaxSmallBodies> climsb) {
  auto& L = s.limits.limit;
  for (int i = 1; i <= 10; ++i)
    L[std::size_t(i)] = std::max(kPlanetFloor[std::size_t(i - 1)], climp[std::size_t(i - 1)]);
  // The Earth's sphere holds the Moon's (mean distance 0.00257 au).
  L[3] = std::max(L[3], L[10] + 0.00272);
  if (s.force.jgsep) {
    for (int j = 1; j <= 4; ++j) L[std::size_t(10 + j)] = std::max(climgs[std::size_t(j - 1)], kOtherFloor);
    // Jupiter's sphere holds the satellites' spheres around their orbits.
    L[5] = std::max({L[5], 0.0029 + L[11], 0.0046 + L[12], 0.0072 + L[13], 0.0128 + L[14]});
  }
  for (int k = 1; k <= kMaxSmallBodies; ++k)
    L[std::size_t(14 + k)] = std::max(climsb[std::size_t(k - 1)], kOtherFloor);
}

void intpar_ini(double base_epoch, std::span<std::string> names, int& count, bool& tspan_given,
                const IntparLinks& links) {
  IntparState& st = s.intpar;
  ForceSettings& f = s.force;
  ImpulseSettings& dv = s.impulse;
  const FitParams& fp = fit_params();
  st.base_epoch = base_epoch;

  // 1-3. Integration control, handed to the driver.
  if (vlrdd("TOL", st.tol) && links.inttol) links.inttol(st.tol);
  vlrdd("CSTEP", st.cstep);
  tspan_given = vlrdd("TSPAN", st.tspan);
  if (tspan_given && links.intf10) links.intf10(st.cstep, st.tspan);
  vlrdl("QUIET", st.quiet);
  if (st.quiet) {
    if (links.intdin) links.intdin(0);
  } else {
    bool nstep_given = vlrdi("NSTEP", st.nstep);
    if (!nstep_given) {
      // The environment gives the interval when it begins with a digit.
      const char* env = std::getenv("NSTEP");
      std::string value = env != nullptr ? std::string(env).substr(0, 80) : std::string();
      if (!value.empty() && value[0] >= '0' && value[0] <= '9') {
        st.nstep = xtrint(value, 80);
        nstep_given = true;
      }
    }
    if (nstep_given && links.intdin) links.intdin(st.nstep);
  }

  // 4. Close-approach limits.
  vlrdd("CLIMP", st.climp);
  vlrdd("CLIMGS", st.climgs);
  vlrdd("CLIMSB", st.climsb);

  // 5. Two-body dynamics: nothing else of the model is read.
  vlrdl("TWO_BODY", f.two_body);
  if (f.two_body) {
    derivs_calim(st.climp, st.climgs, st.climsb);
    warning_block(" **** Propagator is using two-body dynamics. ****", links);
    return;
  }

  // 6. Relativity.
  vlrdl("RELATIVITY", f.relativity);
  if (!f.relativity) warning_block(" ****** Propagator is not using relativity. *****", links);

  // 7. The model keywords; jet angles come in degrees.
  vlrdd("AMRAT", f.amrat);
  vlrdl("EMSEP", f.emsep);
  vlrdl("JGSEP", f.jgsep);
  vlrdl("JUPOBL", f.jupobl);
  vlrdl("JUPJ4", f.jupj4);
  vlrdd("A1", f.a1);
  vlrdd("A2", f.a2);
  vlrdd("A3", f.a3);
  vlrdd("DT", f.dt);
  vlrdd("R0", f.r0);
  vlrdd("ALN", f.aln);
  vlrdd("NM", f.nm);
  vlrdd("NN", f.nn);
  vlrdd("NK", f.nk);
  vlrdd("AJ1", f.aj1);
  vlrdd("AJ2", f.aj2);
  for (auto [name, value] : {std::pair<const char*, double*>{"ALF", &f.alf}, {"DEL", &f.del},
                             {"ET1", &f.et1}, {"ET2", &f.et2}, {"DTH", &f.dth}})
    if (vlrdd(name, *value)) *value *= kDegToRad;
  derivs_calim(st.climp, st.climgs, st.climsb);

  // 8. One metre per second in au/day.
  st.mps = 86.4 / constants_mod().au;

  // 9. Impulsive velocity change: km/s to au/day with the factor of the
  // parameter list when the component is a parameter.
  vlrdt("DVT", base_epoch, dv.dvt);
  for (auto [name, code, value] : {std::tuple<const char*, ParCode, double*>{"DVX", ParCode::DVX, &dv.dvx},
                                   {"DVY", ParCode::DVY, &dv.dvy},
                                   {"DVZ", ParCode::DVZ, &dv.dvz}}) {
    if (!vlrdd(name, *value)) continue;
    const ParRecord& r = fp[code];
    *value /= r.in_fit ? r.io_conversion : constants_mod().kms_per_auday;
  }

  // 10. Yarkovsky effect: a tag switches it on, YARKO given decides.
  f.yarko = vlrdc("YRK_TAG", f.yrk_tag, 128);
  vlrdl("YARKO", f.yarko);
  if (f.yarko) {
    if (!links.yarko_ini) errabt("intpar_ini", "Yarkovsky model not available.");
    std::string message;
    if (links.yarko_ini(message) != 0) errabt("intpar_ini", trimmed(message));
    vlrdd("LGK", f.lgk);
    vlrdd("RHO", f.rho);
  }

  // 11. Perturber selection. Only the single letters F and T are switches:
  // a list that begins with a body name selects that body.
  const std::string first = names.empty() ? std::string() : upper_trimmed(names[0]);
  if (first == "F") {
    f.sb_flags.fill(0);
    count = 0;
  } else {
    if (links.small_bodies == nullptr) errabt("SBSIZE", "Small Body ephemeris not opened before use");
    const SmallBodyList& sb = *links.small_bodies;
    const int n = sb.size();
    if (n > kMaxSmallBodies) errabt("intpar_ini", "Too many small bodies in SB ephemeris.");
    st.small_bodies = sb;
    const std::span<int> flags(f.sb_flags.data(), std::size_t(n));
    if (first == "T")
      std::fill(flags.begin(), flags.end(), 1);
    else
      sblist_find(sb, names, flags);
    sblist_get(sb, flags, count, names);

    // 12. Small-body masses.
    if (count > 0) small_body_masses(sb);
  }

  // 13. Planet and satellite mass overrides.
  mass_overrides("PL_MASS", f.pl_mass);
  mass_overrides("GS_MASS", f.gs_mass);

  // 14. Kept for the dump.
  st.num_small_bodies = count;
}

void intpar_dump(std::string& b, int& p) {
  const ForceSettings& f = s.force;
  const ImpulseSettings& dv = s.impulse;
  const IntparState& st = s.intpar;
  auto text = [&](std::string_view t) { fmtstr(t, b, p); };
  auto value = [&](std::string_view label, double v) {
    fmtstr(label, b, p);
    fmtdps(v, 16, b, p);
  };
  auto check = [&] { linchk(b, p); };

  if (f.two_body) {
    text("  TWO_BODY= T");
    check();
  }
  if (!f.relativity) {
    text("  RELATIVITY= F");
    check();
  }
  text(f.emsep ? "  EMSEP= T" : "  EMSEP= F");
  check();
  if (f.jgsep) {
    text("  JGSEP= T");
    if (f.jupobl) text("  JUPOBL= T");
    if (f.jupj4) text("  JUPJ4= T");
  }
  check();
  for (auto [label, v] : {std::pair<const char*, double>{"  A1= ", f.a1}, {"  A2= ", f.a2},
                          {"  A3= ", f.a3}, {"  DT= ", f.dt}}) {
    if (v == 0) continue;
    value(label, v);
    check();
  }
  if (f.aj1 != 0 || f.aj2 != 0) {
    if (f.aj1 != 0) {
      value("  AJ1= ", f.aj1);
      check();
      value("  ET1= ", f.et1 * kRadToDeg);
      check();
    }
    if (f.aj2 != 0) {
      value("  AJ2= ", f.aj2);
      check();
      value("  ET2= ", f.et2 * kRadToDeg);
      check();
    }
    value("  ALF= ", f.alf * kRadToDeg);
    check();
    value("  DEL= ", f.del * kRadToDeg);
    check();
    if (f.dth != 0) value("  DTH= ", f.dth * kRadToDeg);
  }
  if (f.amrat != 0) value("  AMRAT= ", f.amrat);
  if (f.yarko) {
    text("  YRK_TAG= ");
    text(trimmed(f.yrk_tag));
    value("  LGK= ", f.lgk);
    value("  RHO= ", f.rho);
    check();
  }
  if (dv.dvx != 0 || dv.dvy != 0 || dv.dvz != 0) {
    value("  DVX= ", dv.dvx / st.mps);
    check();
    value("  DVY= ", dv.dvy / st.mps);
    check();
    value("  DVZ= ", dv.dvz / st.mps);
    check();
    // DVT as the keyword gives it (a Julian date); the stored time when the
    // keyword was not given.
    double dvt = st.base_epoch + dv.dvt;
    vlrdd("DVT", dvt);
    value("  DVT= ", dvt);
  }

  const int n = st.small_bodies.size();
  const auto flagged = std::span<const int>(f.sb_flags.data(), std::size_t(std::min(n, kMaxSmallBodies)));
  const bool any = std::any_of(flagged.begin(), flagged.end(), [](int v) { return v > 0; });
  const bool all = n > 0 && std::all_of(flagged.begin(), flagged.end(), [](int v) { return v > 0; });
  if (st.num_small_bodies < 1 || !any) {
    text("  SBPERT= F");
  } else if (all) {
    text("  SBPERT= T");
  } else {
    std::vector<std::string> selected(std::size_t(n), std::string(32, ' '));
    int count = 0;
    sblist_get(st.small_bodies, flagged, count, selected);
    text("  SBPERT=");
    for (int k = 0; k < count; ++k) {
      // One item per name, so that a long list wraps rather than being cut.
      text(" ");
      text(trimmed(selected[std::size_t(k)]));
      check();
    }
  }
  check();
}

ForceSettings& force_settings() { return s.force; }
ImpulseSettings& impulse_settings() { return s.impulse; }
const CloseApproachLimits& close_approach_limits() { return s.limits; }
const IntparState& intpar_state() { return s.intpar; }

void force_settings_reset() { s = Settings{}; }
