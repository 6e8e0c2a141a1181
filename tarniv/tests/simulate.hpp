// simulate.hpp - test support: noise-free observations of a known orbit from the
// fixed observing site, loaded into the shared record as the object loop would.
//
// The Earth comes from the DE405 file through the reader (kvrde), the site is
// turned into the J2000 equator by liberfa (IAU 1982 sidereal time with the
// UTC date for UT1, IAU 1980 nutation, IAU 1976 precession), the object moves on
// an exact two-body orbit (universal variable, twobody_reference.hpp) and light
// time is solved exactly with 0.0057786 day per au. Magnitudes follow the H-G law
// with G = 0.15.
#pragma once

#include <erfa.h>
#include <erfam.h>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "astro.hpp"
#include "constants.hpp"
#include "diffcorr.hpp"
#include "kvrde.hpp"
#include "obs_details.hpp"
#include "twobody_reference.hpp"

namespace tarniv_test {

using tarniv::Elements;
using tarniv::Vec3;

inline const std::string kDe405 = NV_DATA_DIR "/de405.bin";

// open_de405 - open the generated DE405 file; false when it is absent.
inline bool open_de405() {
  struct stat st {};
  if (::stat(kDe405.c_str(), &st) != 0) return false;
  tarniv::kvrde_reset();
  int rs = 8144;
  return tarniv::kvrde_init(kDe405, rs, 50) == tarniv::KvrdeOpen::ok;
}

// Site of the program: east longitude 204.52779166666667, geodetic latitude
// 19.82611111111111 degrees, 4205 m, ellipsoid 6378140 m, e^2 0.006694384999587948;
// returned in the J2000 equator, au, at TT tt.
inline Vec3 site_j2000(double tt) {
  const double lon = 204.52779166666667 * ERFA_DD2R, lat = 19.82611111111111 * ERFA_DD2R, h = 4205.0;
  const double a = 6378140.0, e2 = 0.006694384999587948;
  const double nn = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
  double site[3] = {(nn + h) * std::cos(lat) * std::cos(lon), (nn + h) * std::cos(lat) * std::sin(lon),
                    (nn * (1.0 - e2) + h) * std::sin(lat)};
  const double utc = tt - 65.184 / 86400.0;
  double rot[3][3], rn[3][3], rp[3][3], dpsi, deps;
  eraNut80(tt, 0.0, &dpsi, &deps);
  eraNumat(eraObl80(tt, 0.0), dpsi, deps, rn);
  eraPmat76(tt, 0.0, rp);
  eraIr(rot);
  eraRz(-(eraGmst82(utc, 0.0) + eraEqeq94(tt, 0.0)), rot);
  double t1[3], t2[3], t3[3];
  eraRxp(rot, site, t1);
  eraTrxp(rn, t1, t2);
  eraTrxp(rp, t2, t3);
  const double au_m = 149597870691.0;
  return {t3[0] / au_m, t3[1] / au_m, t3[2] / au_m};
}

// The Sun seen from the site at TT tt: -(heliocentric Earth + site).
inline Vec3 sun_from_site(double tt) {
  double e[6];
  tarniv::kvrde_pleph_1(tt, 3, 12, e);
  const Vec3 s = site_j2000(tt);
  return {-(e[0] + s[0]), -(e[1] + s[1]), -(e[2] + s[2])};
}

// Heliocentric position of the truth at TT t, J2000 equator, au.
inline Vec3 helio(const Elements& el, double t) {
  const tarniv::PlaneState ps = universal(el.q, el.e, t - el.t_peri);
  Vec3 p{}, q{};
  tarniv::vector(el.w, el.node, el.incl, p, q);
  return {ps.x * p[0] + ps.y * q[0], ps.x * p[1] + ps.y * q[1], ps.x * p[2] + ps.y * q[2]};
}

struct Observation {
  double tt = 0.0;       // Julian date TT
  double ra = 0.0;       // degrees
  double dec = 0.0;      // degrees
  double mag = 0.0;      // magnitude in the filter
  Vec3 sun{};            // Sun relative to the site, au
};

// observe - exact place at TT t with light time, and the magnitude of absolute
// magnitude h (G = 0.15) seen through filter (the program's band shifts undone).
inline Observation observe(const Elements& el, double h, double t, char filter = 'V') {
  Observation o;
  o.tt = t;
  o.sun = sun_from_site(t);
  double delta = 0.0;
  Vec3 r{}, v{};
  for (int it = 0; it < 60; ++it) {
    r = helio(el, t - tarniv::kLightTime * delta);
    v = {r[0] + o.sun[0], r[1] + o.sun[1], r[2] + o.sun[2]};
    const double next = tarniv::norm(v);
    const bool done = std::fabs(next - delta) < 1e-15;
    delta = next;
    if (done) break;
  }
  double ra = std::atan2(v[1], v[0]);
  if (ra < 0) ra += 2.0 * ERFA_DPI;
  o.ra = ra * ERFA_DR2D;
  o.dec = std::asin(v[2] / tarniv::norm(v)) * ERFA_DR2D;
  const double rr = tarniv::norm(r), s = tarniv::norm(o.sun);
  const double beta = std::acos((rr * rr + delta * delta - s * s) / (2.0 * rr * delta));
  const double tb = std::tan(beta / 2.0);
  const double phi1 = std::exp(-3.33 * std::pow(tb, 0.63)), phi2 = std::exp(-1.87 * std::pow(tb, 1.22));
  double shift = 0.0;
  if (filter == 'z') shift = -0.7;
  if (filter == 'r') shift = -0.23;
  if (filter == 'R') shift = -0.4;
  o.mag = h + 5.0 * std::log10(rr * delta) - 2.5 * std::log10(0.85 * phi1 + 0.15 * phi2) - shift;
  return o;
}

// load_object - the observations of the truth at the TT times given, in the shared
// record (designation, arc, per-observation arrays), as the object loop leaves them.
inline std::vector<Observation> load_object(const Elements& el, double h, const std::vector<double>& times,
                                            const std::string& pdes = "K24A00B", char filter = 'V') {
  std::vector<Observation> obs;
  for (double t : times) obs.push_back(observe(el, h, t, filter));
  tarniv::ObsDetails& od = tarniv::obs_details();
  tarniv::obs_set_count(static_cast<int>(obs.size()));
  for (std::size_t j = 0; j < obs.size(); ++j) {
    od.obs_jd[j] = obs[j].tt;
    od.obs_jd_utc[j] = obs[j].tt - 65.184 / 86400.0;
    od.obs_ra[j] = obs[j].ra;
    od.obs_decl[j] = obs[j].dec;
    od.obs_mag[j] = obs[j].mag;
    od.obs_filter[j] = filter;
    od.obs_sx[j] = obs[j].sun[0];
    od.obs_sy[j] = obs[j].sun[1];
    od.obs_sz[j] = obs[j].sun[2];
  }
  od.pdes = pdes.substr(0, 12);
  od.observed_arc = times.back() - times.front();
  return obs;
}

// Times: n observations spread over days, starting at t0, a few hours apart in each night.
inline std::vector<double> spread_times(double t0, double days, int n) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) t.push_back(t0 + days * i / (n - 1) + 0.03 * (i % 3));
  return t;
}

}  // namespace tarniv_test
