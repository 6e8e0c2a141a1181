// diffcorr.cpp - observation model and differential correction of element subsets.
#include "diffcorr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "astro.hpp"
#include "constants.hpp"
#include "obs_details.hpp"
#include "textfmt.hpp"

namespace tarniv {

namespace {

// When the emission time still moves by more than kLightTol after six passes, the sixth position
// is used as it stands.
constexpr int kLightPasses = 6;         // light-time passes of rer, at most
constexpr double kLightTol = 1e-06;     // day

bool finite3(const Vec3& v) { return all_finite(v); }

// Orbital-plane vectors of one element set, computed once per set.
struct Plane {
  // p points towards perihelion and q 90 degrees ahead in the orbit plane; one pair serves every
  // observation of an element set.
  Vec3 p{}, q{};
};

Plane plane_of(const Elements& el) {
  Plane pl;
  vector(el.w, el.node, el.incl, pl.p, pl.q);
  return pl;
}

// State in the orbital plane at t - T = dt: the solver chosen by e.
ConicStatus plane_state(double q, double e, double dt, PlaneState& ps) {
  // A non-finite value would fall through every branch below.
  if (!std::isfinite(q) || !std::isfinite(e) || !std::isfinite(dt)) return ConicStatus::not_finite;
  // a and n stay 0 for e exactly 1, which always falls in the near-parabolic branch; that branch
  // is given q and dt itself.
  double a = 0.0, n = 0.0;
  if (e != 1.0) {
    // A hyperbola (e > 1) gives a negative a, hence fabs in the mean motion; q = 1, e = 0.5 gives
    // a = 2 au and n = kGauss / 2^1.5 ≈ 0.00608 rad/day.
    a = q / (1.0 - e);
    n = kGauss / std::pow(std::fabs(a), 1.5);
  }
  const double m = n * dt;
  if (obs_details().debug) std::fputs(free_line({"In PV M, n, T = ", m, n, dt}).c_str(), stdout);
  double anomaly = 0.0;
  // Eccentricities from 0.97 to 1.05 inclusive take the near-parabolic series, all others the
  // elliptic/hyperbolic solver; the anomaly is not passed back.
  return (e < 0.97 || e > 1.05) ? orvane_elliphyp(a, n, m, e, anomaly, ps)
                                : orvane_nearpar(kGauss, q, dt, e, m, anomaly, ps);
}

void plane_to_space(const PlaneState& ps, const Vec3& p, const Vec3& q_vec, Vec3& pos, Vec3& vel) {
  for (std::size_t k = 0; k < 3; ++k) {
    // x runs along p and y along q_vec, for position and velocity alike.
    pos[k] = ps.x * p[k] + ps.y * q_vec[k];
    vel[k] = ps.xdot * p[k] + ps.ydot * q_vec[k];
  }
}

// rer_plane - the observation model with the orbital-plane vectors given. first,
// when given, is the plane state at t - T (the first light-time pass), shared by
// element sets that differ only in their angles.
ConicStatus rer_plane(double t, const Elements& el, const Plane& pl, const Vec3& sun, double ra_obs, double dec_obs,
                      Residual& out, const PlaneState* first = nullptr) {
  const bool debug = obs_details().debug;
  // tau is the emission time, starting at the observation time; change keeps the last step for the
  // debug line.
  double tau = t, change = 0.0;
  int pass = 0;
  Vec3 r{}, rho{}, vel{};
  double delta = 0.0;
  while (pass < kLightPasses) {
    ++pass;
    // The shared state was computed at dt = t - T, exactly what pv would compute for tau = t, so
    // the first pass gives the same numbers.
    if (pass == 1 && first) {
      plane_to_space(*first, pl.p, pl.q, r, vel);
    } else {
      const ConicStatus st = pv(pl.p, pl.q, el.q, el.e, tau - el.t_peri, r, vel);
      if (st != ConicStatus::ok) return st;
    }
    // r is heliocentric and sun is the Sun seen from the site, so their sum is the object seen
    // from the site.
    rho = {r[0] + sun[0], r[1] + sun[1], r[2] + sun[2]};
    delta = norm(rho);
    // At delta = 2 au the light left 2 * 0.0057786 = 0.0115572 day before t.
    const double next = t - kLightTime * delta;
    change = std::fabs(next - tau);
    tau = next;
    if (change <= kLightTol) break;
  }
  if (debug) {
    std::fputs(("Iter Pos = " + fmt_f(change, 15, 10) + fmt_i(pass, 7) + "\n").c_str(), stdout);
    std::fputs(("Pos = " + fmt_f(r[0], 15, 10) + fmt_f(r[1], 15, 10) + fmt_f(r[2], 15, 10) + "\n").c_str(), stdout);
  }
  double ra = std::atan2(rho[1], rho[0]);
  // atan2 returns (-pi, pi]; adding 2 pi puts right ascension in [0, 2 pi).
  if (ra < 0.0) ra += 2.0 * kPi;
  const double dec = std::atan2(rho[2], std::sqrt(rho[0] * rho[0] + rho[1] * rho[1]));
  const double rr = norm(r);
  const double s2 = dot(sun, sun);
  // Law of cosines in the Sun-object-site triangle, s2 being the squared Sun-site distance; fabs
  // keeps a cb just above 1 by rounding from giving a NaN root.
  const double cb = (rr * rr + delta * delta - s2) / (2.0 * delta * rr);
  out.beta = std::atan2(std::sqrt(std::fabs(1.0 - cb * cb)), cb);
  // Right-ascension difference the short way round, then on the sky.
  double dra = 3600.0 * deg(ra_obs - ra);
  // 648000 arcsec is 180 degrees: observed 359.9 and computed 0.1 degrees give 1295280 arcsec,
  // brought to -720.
  if (dra > 648000.0) dra -= 1296000.0;
  if (dra < -648000.0) dra += 1296000.0;
  // Scaling by cos(dec) makes the right-ascension difference an arc on the sky, so both residuals
  // weigh alike in the fit.
  out.dra = dra * std::cos(dec);
  out.ddec = 3600.0 * deg(dec_obs - dec);
  out.ra = ra;
  out.decl = dec;
  out.delta = delta;
  out.r = rr;
  return ConicStatus::ok;
}

// A state that became infinite or NaN is a failed correction like any other; a
// solver that gave up is reported, and the candidate is dropped.
DcStatus conic_outcome(ConicStatus st) {
  // A non-finite state is returned without a report; only a solver that gave up reaches standard
  // error and the counter.
  if (st == ConicStatus::not_finite) return DcStatus::not_finite;
  report_conic_failure(st);
  return DcStatus::conic_failed;
}

Vec3 sun_of(const ObsDetails& od, std::size_t j) { return {od.obs_sx[j], od.obs_sy[j], od.obs_sz[j]}; }

// RMS over all observations, mean H and the spread of H with the elements as given.
ConicStatus statistics(const Elements& el, bool calcres, double& rms, double& h, double& spread) {
  const ObsDetails& od = obs_details();
  // Computed once and reused for every observation.
  const Plane pl = plane_of(el);
  const int n = od.nobs;
  double ss = 0.0, sh = 0.0, sh2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    const Vec3 sun = sun_of(od, j);
    Residual res;
    const ConicStatus st = rer_plane(od.obs_jd[j], el, pl, sun, rad(od.obs_ra[j]), rad(od.obs_decl[j]), res);
    // One failing observation ends the statistic; rms, h and spread are then left as they were.
    if (st != ConicStatus::ok) return st;
    if (calcres && od.debug) {
      std::fputs(free_line({"CALCRES ", i + 1, res.dra, res.ddec}).c_str(), stdout);
      std::fputs(free_line({od.obs_ra[j], od.obs_decl[j], deg(res.ra), deg(res.decl)}).c_str(), stdout);
      std::fputs(free_line({sun[0], sun[1], sun[2]}).c_str(), stdout);
    }
    ss += res.dra * res.dra + res.ddec * res.ddec;
    // The sums of H and of its square feed the mean and h_spread.
    const double hj = abs_magnitude(od.obs_mag[j], od.obs_filter[j], res.r, res.delta, res.beta);
    sh += hj;
    sh2 += hj * hj;
  }
  // Two residuals per observation, hence 2n: one observation with 3 and 4 arcsec gives sqrt(25 /
  // 2) ≈ 3.54.
  rms = std::sqrt(ss / (2.0 * n));
  h = sh / n;
  spread = h_spread(n, sh, sh2);
  return ConicStatus::ok;
}

}  // namespace

// Indices follow the letters T P N I Q E; every k other than 0 to 4 yields e.
double& element(Elements& el, int k) {
  switch (k) {
    case 0: return el.t_peri;
    case 1: return el.w;
    case 2: return el.node;
    case 3: return el.incl;
    case 4: return el.q;
    default: return el.e;
  }
}

bool elements_finite(const Elements& el) {
  return std::isfinite(el.t_peri) && std::isfinite(el.w) && std::isfinite(el.node) && std::isfinite(el.incl) &&
         std::isfinite(el.q) && std::isfinite(el.e);
}

ConicStatus pv(const Vec3& p, const Vec3& q_vec, double q, double e, double dt, Vec3& pos, Vec3& vel) {
  if (!finite3(p) || !finite3(q_vec)) return ConicStatus::not_finite;
  PlaneState ps;
  const ConicStatus st = plane_state(q, e, dt, ps);
  if (st != ConicStatus::ok) return st;
  plane_to_space(ps, p, q_vec, pos, vel);
  return ConicStatus::ok;
}

ConicStatus rer(double t, const Elements& el, const Vec3& sun, double ra_obs, double dec_obs, Residual& out) {
  return rer_plane(t, el, plane_of(el), sun, ra_obs, dec_obs, out);
}

double abs_magnitude(double mag, char filter, double r, double delta, double beta) {
  double m = mag;
  if (filter == 'z') m += -0.7;
  if (filter == 'r') m += -0.23;
  if (filter == 'R') m += -0.4;
  const double tb = std::tan(beta / 2.0);
  // Phase functions of the H, G system with G = 0.15 (0.85 is 1 - G); tb is the tangent of half
  // the phase angle.
  const double phi1 = std::exp(-3.33 * std::pow(tb, 0.63));
  const double phi2 = std::exp(-1.87 * std::pow(tb, 1.22));
  // At r = delta = 1 au and beta = 0 both logarithms vanish, so H equals the filter-shifted
  // magnitude.
  return m - 5.0 * std::log10(r * delta) + 2.5 * std::log10(0.85 * phi1 + 0.15 * phi2);
}

double h_spread(int n, double sum, double sum2) {
  if (n < 2) return 0.0;
  const double dn = n;
  // Sample variance: values 1 and 3 give sum 4, sum2 10, v = (20 - 16) / 2 = 2 and a spread of
  // about 1.414.
  const double v = (dn * sum2 - sum * sum) / ((dn - 1.0) * dn);
  // Equal values can leave a tiny negative number by rounding.
  return v > 0.0 ? std::sqrt(v) : 0.0;
}

int mtv(std::vector<double>& b, int n, std::vector<double>& d) {
  const auto at = [&](int i, int j) -> double& { return b[static_cast<std::size_t>(i * n + j)]; };
  // ipiv counts each column's use as pivot; indxr and indxc record every step's pivot row and
  // column for the final unscrambling.
  std::vector<int> ipiv(static_cast<std::size_t>(n), 0), indxr(static_cast<std::size_t>(n), 0),
      indxc(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    double big = -1.0;
    int irow = -1, icol = -1;
    // Full pivoting: the largest magnitude among the rows and columns not yet pivoted.
    for (int j = 0; j < n; ++j) {
      if (ipiv[static_cast<std::size_t>(j)] == 1) continue;
      for (int k = 0; k < n; ++k) {
        const int used = ipiv[static_cast<std::size_t>(k)];
        if (used > 1) return 1;
        if (used == 0 && std::fabs(at(j, k)) > big) {
          big = std::fabs(at(j, k));
          irow = j;
          icol = k;
        }
      }
    }
    // icol stays -1 only when every remaining entry is NaN, since fabs of any other value exceeds
    // -1; treated as singular.
    if (icol < 0) return 1;
    if (++ipiv[static_cast<std::size_t>(icol)] > 1) return 1;
    // Swapping whole rows of b and the matching entries of d moves the pivot onto the diagonal.
    if (irow != icol) {
      for (int l = 0; l < n; ++l) std::swap(at(irow, l), at(icol, l));
      std::swap(d[static_cast<std::size_t>(irow)], d[static_cast<std::size_t>(icol)]);
    }
    indxr[static_cast<std::size_t>(i)] = irow;
    indxc[static_cast<std::size_t>(i)] = icol;
    const double piv = at(icol, icol);
    // A zero pivot is a singular matrix: the elimination stops and nothing of it is used.
    if (piv == 0.0 || !std::isfinite(piv)) {
      if (obs_details().debug) std::fputs(free_line({"DEBUG: PIVOT(I) = 0, I = ", i + 1}).c_str(), stdout);
      return 1;
    }
    const double pivinv = 1.0 / piv;
    // Setting the diagonal to 1 before scaling leaves pivinv there, building the inverse in the
    // same array.
    at(icol, icol) = 1.0;
    for (int l = 0; l < n; ++l) at(icol, l) *= pivinv;
    d[static_cast<std::size_t>(icol)] *= pivinv;
    for (int ll = 0; ll < n; ++ll) {
      if (ll == icol) continue;
      // Zeroing first leaves -dum * pivinv in column icol after the row update, the inverse's
      // entry.
      const double dum = at(ll, icol);
      at(ll, icol) = 0.0;
      for (int l = 0; l < n; ++l) at(ll, l) -= at(icol, l) * dum;
      d[static_cast<std::size_t>(ll)] -= d[static_cast<std::size_t>(icol)] * dum;
    }
  }
  // Undo the column exchanges in reverse order.
  for (int l = n - 1; l >= 0; --l) {
    const int r = indxr[static_cast<std::size_t>(l)], c = indxc[static_cast<std::size_t>(l)];
    if (r == c) continue;
    for (int k = 0; k < n; ++k) std::swap(at(k, r), at(k, c));
  }
  return 0;
}

DcStatus ls(int m, int n, std::vector<double>& c, const std::vector<double>& a, std::vector<double>& d,
            std::vector<double>& sigma) {
  const std::size_t un = static_cast<std::size_t>(n);
  // Sized and zeroed first, so every return leaves d and sigma n values long.
  d.assign(un, 0.0);
  sigma.assign(un, 0.0);
  if (m < n) return DcStatus::singular;
  std::vector<double> b(un * un, 0.0);
  const auto aa = [&](int i, int j) { return a[static_cast<std::size_t>(i * n + j)]; };
  // More rows than unknowns reduce to the n x n normal equations A^T A d = A^T c; with m = n the
  // rows are copied as they are.
  if (m > n) {
    // Normal equations: upper triangle, then mirrored.
    for (int j = 0; j < n; ++j)
      for (int k = j; k < n; ++k) {
        double s = 0.0;
        for (int i = 0; i < m; ++i) s += aa(i, j) * aa(i, k);
        b[static_cast<std::size_t>(j * n + k)] = s;
        b[static_cast<std::size_t>(k * n + j)] = s;
      }
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int i = 0; i < m; ++i) s += aa(i, j) * c[static_cast<std::size_t>(i)];
      d[static_cast<std::size_t>(j)] = s;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) b[static_cast<std::size_t>(i * n + j)] = aa(i, j);
      d[static_cast<std::size_t>(i)] = c[static_cast<std::size_t>(i)];
    }
  }
  if (mtv(b, n, d) != 0) return DcStatus::singular;
  for (double x : d)
    if (!std::isfinite(x)) return DcStatus::not_finite;
  // Post-fit residuals and their sum of squares.
  double ss = 0.0;
  for (int i = 0; i < m; ++i) {
    double fit = 0.0;
    for (int j = 0; j < n; ++j) fit += aa(i, j) * d[static_cast<std::size_t>(j)];
    double& ci = c[static_cast<std::size_t>(i)];
    // c becomes c - A d, the residual left after the correction.
    ci -= fit;
    ss += ci * ci;
  }
  if (m != n) {
    for (int j = 0; j < n; ++j) {
      // After mtv b holds the inverse normal matrix, whose diagonal scales the variances; with m =
      // n no degrees of freedom remain and sigma stays 0.
      const double v = ss * b[static_cast<std::size_t>(j * n + j)] / (m - n);
      // Written as !(v >= 0) so a NaN is caught too.
      if (!(v >= 0.0)) return DcStatus::negative_variance;
      sigma[static_cast<std::size_t>(j)] = std::sqrt(v);
    }
  }
  return DcStatus::ok;
}

void report_conic_failure(ConicStatus st) {
  // All on standard error: standard output carries the orbit lines, and the run
  // goes on with the next candidate.
  ++obs_details().conic_failures;
  const std::string& detail = conic_failure_detail();
  std::string text;
  if (!detail.empty()) text += detail + "\n";
  text += " PDES = [" + obs_details().pdes + "]\n";
  // kConicText is indexed by the status value.
  text += std::string(kConicText[static_cast<std::size_t>(st)]) + "; candidate dropped\n";
  std::fputs(text.c_str(), stderr);
}

DcStatus differentialcorrection(Elements& el, std::string_view subset, int iterations, double& h, double& rms,
                                double& spread) {
  ObsDetails& od = obs_details();
  rms = 0.0;
  // Selected elements, in the order T, P, N, I, Q, E.
  int sel[6];
  int ns = 0;
  // Each letter counts once however often it occurs, so ns is 0 to 6 and seven sets suffice.
  for (int k = 0; k < 6; ++k)
    if (subset.find(kSubsetLetters[k]) != std::string_view::npos) sel[ns++] = k;
  // Raised before any check, so a failing call still counts its letters.
  od.nelements = std::max(od.nelements, ns);
  if (od.nobs < 1) return DcStatus::no_observations;
  if (!elements_finite(el)) return DcStatus::not_finite;
  if (iterations == 0) iterations = 4;

  const int n = od.nobs, m = 2 * n;
  // The iterations work on a copy, so el changes only at the very end.
  Elements cur = el;
  std::vector<double> a(static_cast<std::size_t>(m * ns)), c(static_cast<std::size_t>(m)), d, sigma;
  // With ns = 0, or iterations negative, no step runs and only the starting elements' statistics
  // are computed.
  for (int it = 0; it < iterations && ns > 0; ++it) {
    Elements sets[7];
    Plane planes[7];
    sets[0] = cur;
    planes[0] = plane_of(cur);
    for (int s = 0; s < ns; ++s) {
      sets[s + 1] = cur;
      // Set s + 1 differs from cur by one step in one element, giving forward differences.
      element(sets[s + 1], sel[s]) += kDiffStep[static_cast<std::size_t>(sel[s])];
      planes[s + 1] = plane_of(sets[s + 1]);
    }
    for (int i = 0; i < n; ++i) {
      const std::size_t j = static_cast<std::size_t>(i);
      const Vec3 sun = sun_of(od, j);
      const double ra = rad(od.obs_ra[j]), dec = rad(od.obs_decl[j]);
      // The first light-time pass starts at the observation time for every set: the
      // sets that change only an angle share its plane state (the same numbers).
      PlaneState first;
      // Off in debug mode so every set prints its own plane_state line; a failing plane_state just
      // disables sharing and rer_plane meets the failure itself.
      const bool share = !od.debug && plane_state(cur.q, cur.e, od.obs_jd[j] - cur.t_peri, first) == ConicStatus::ok;
      Residual r0;
      ConicStatus st = rer_plane(od.obs_jd[j], sets[0], planes[0], sun, ra, dec, r0, share ? &first : nullptr);
      for (int s = 0; s < ns && st == ConicStatus::ok; ++s) {
        Residual rs;
        const Elements& es = sets[s + 1];
        // Only sets that changed w, node or incl keep cur's q, e and T, so only they may reuse
        // first.
        const bool same_conic = es.q == cur.q && es.e == cur.e && es.t_peri == cur.t_peri;
        st = rer_plane(od.obs_jd[j], es, planes[s + 1], sun, ra, dec, rs, share && same_conic ? &first : nullptr);
        // Rows 2i and 2i+1 are observation i's right ascension and declination; r0 minus rs is the
        // change in the computed place per step.
        a[static_cast<std::size_t>((2 * i) * ns + s)] = r0.dra - rs.dra;
        a[static_cast<std::size_t>((2 * i + 1) * ns + s)] = r0.ddec - rs.ddec;
      }
      if (st != ConicStatus::ok) return conic_outcome(st);
      // The current residuals are the right-hand side, so d counts the steps of each element that
      // cancel them.
      c[static_cast<std::size_t>(2 * i)] = r0.dra;
      c[static_cast<std::size_t>(2 * i + 1)] = r0.ddec;
    }
    const DcStatus ls_st = ls(m, ns, c, a, d, sigma);
    if (ls_st != DcStatus::ok) return ls_st;
    for (int s = 0; s < ns; ++s)
      element(cur, sel[s]) += d[static_cast<std::size_t>(s)] * kDiffStep[static_cast<std::size_t>(sel[s])];
    cur.w = anglerange(cur.w);
    cur.node = anglerange(cur.node);
    // A negative inclination becomes positive with node and w turned by 180 degrees.
    if (cur.incl < 0.0) {
      cur.incl = -cur.incl;
      cur.node = anglerange(cur.node + 180.0);
      cur.w = anglerange(cur.w + 180.0);
    }
    if (cur.e < 0.0) {
      cur.e = -cur.e;
      cur.w = anglerange(cur.w + 180.0);
    }
    if (!elements_finite(cur)) return DcStatus::not_finite;
  }

  double h_new = 0.0, rms_new = 0.0, spread_new = 0.0;
  // Outputs are written only after these final statistics succeed.
  const ConicStatus st = statistics(cur, false, rms_new, h_new, spread_new);
  if (st != ConicStatus::ok) return conic_outcome(st);
  if (!std::isfinite(rms_new)) return DcStatus::not_finite;
  el = cur;
  h = h_new;
  rms = rms_new;
  spread = spread_new;
  return DcStatus::ok;
}

DcStatus calcrms(const Elements& el, double& rms, double& h) {
  rms = 0.0;
  if (obs_details().nobs < 1) return DcStatus::no_observations;
  if (!elements_finite(el)) return DcStatus::not_finite;
  double r = 0.0, hh = 0.0, spread = 0.0;
  // calcres true prints each observation's residual lines when debug is on.
  const ConicStatus st = statistics(el, true, r, hh, spread);
  if (st != ConicStatus::ok) return conic_outcome(st);
  if (!std::isfinite(r)) return DcStatus::not_finite;
  rms = r;
  h = hh;
  return DcStatus::ok;
}

}  // namespace tarniv
