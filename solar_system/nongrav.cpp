// nongrav.cpp - cometary nongravitational acceleration and comet jets.
#include "nongrav.hpp"

#include <algorithm>
#include <cmath>

#include "constants.hpp"
#include "errmsg.hpp"

namespace {

JetState js;

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross(const double a[3], const double b[3], double c[3]) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// Skew matrix [a]x: [a]x b = a x b.
void skew(const double a[3], double m[3][3]) {
  m[0][0] = 0;     m[0][1] = -a[2]; m[0][2] = a[1];
  m[1][0] = a[2];  m[1][1] = 0;     m[1][2] = -a[0];
  m[2][0] = -a[1]; m[2][1] = a[0];  m[2][2] = 0;
}

void matmul(const double a[3][3], const double b[3][3], double c[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) c[i][k] = a[i][0] * b[0][k] + a[i][1] * b[1][k] + a[i][2] * b[2][k];
}

// Projection off a unit vector, divided by the length of the vector it came from.
void unit_derivative(const double n[3], double len, double m[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m[i][k] = ((i == k ? 1.0 : 0.0) - n[i] * n[k]) / len;
}

// The jet frame of the cached pole at position r: R, U, W and the Sun's
// direction against the pole.
void build_frame(const double r[3]) {
  const double rr = std::sqrt(dot(r, r));
  const double rh[3] = {r[0] / rr, r[1] / rr, r[2] / rr};
  double u[3];
  cross(rh, js.p, u);
  double un = std::sqrt(dot(u, u));
  if (un == 0) {
    // R along the pole: any direction normal to P serves; take the axis
    // least aligned with P.
    int k = 0;
    for (int i = 1; i < 3; ++i)
      if (std::abs(js.p[i]) < std::abs(js.p[k])) k = i;
    double axis[3] = {0, 0, 0};
    axis[k] = 1.0;
    cross(axis, js.p, u);
    un = std::sqrt(dot(u, u));
  }
  for (int i = 0; i < 3; ++i) js.u[i] = u[i] / un;
  cross(js.u, js.p, js.w);
  js.cos_t = -dot(rh, js.p);
  // Rounding can push cos^2 above 1: clamp, so the sine is never NaN.
  js.sin_t = std::sqrt(std::max(0.0, 1.0 - js.cos_t * js.cos_t));
  for (int i = 0; i < 3; ++i) js.r[i] = r[i];
  ++js.frame_builds;
}

}  // namespace

double nongrav_g(double r, const NongravLaw& law, double* dg_dr) {
  const double x = r / law.r0;
  const double xn = std::pow(x, law.nn);
  const double g = law.aln / (std::pow(x, law.nm) * std::pow(1.0 + xn, law.nk));
  if (dg_dr != nullptr) *dg_dr = -(g / r) * (law.nm + law.nk * law.nn * xn / (1.0 + xn));
  return g;
}

int mradv(const double r[3], const double v[3], double mu, double dt, bool want, double& rp,
          double partials[7]) {
  double h[3];
  cross(r, v, h);
  const double h2 = dot(h, h);
  if (h2 == 0) return kMradvZeroMomentum;
  const double rr = std::sqrt(dot(r, r));
  const double v2 = dot(v, v);
  const double sig = dot(r, v);

  const double ecos0 = rr * v2 / mu - 1.0;
  const double r_over_a = 1.0 - ecos0;
  if (!(r_over_a > 0)) return kMradvNotElliptic;
  const double a = rr / r_over_a;
  const double sqmua = std::sqrt(mu * a);
  const double n = std::sqrt(mu / a) / a;
  const double esin0 = sig / sqmua;
  // Eccentricity from the components of the true anomaly.
  const double hm = std::sqrt(h2);
  const double ex = hm * sig / (rr * mu), ey = h2 / (rr * mu) - 1.0;
  const double e = std::sqrt(ex * ex + ey * ey);
  if (!(e > 0)) return kMradvNotElliptic;

  const double e0 = std::atan2(esin0, ecos0);
  const double m = e0 - esin0 + n * dt;
  double ea = m;
  bool converged = false;
  for (int k = 0; k < 99; ++k) {
    const double f = e * std::sin(ea) - ea + m;
    ea += f / (1.0 - e * std::cos(ea + f / 2.0));
    if (std::abs(f) <= 1e-9) {
      converged = true;
      break;
    }
    if (std::abs(ea) >= 1e10) break;
  }
  if (!converged || !std::isfinite(ea)) return kMradvKeplerFailed;

  rp = a * (1.0 - e * std::cos(ea));
  if (!want) return kMradvOk;

  // Derivatives through the change of eccentric anomaly dE = E - E0, which
  // obeys n dt = dE - C0 sin dE + S0 (1 - cos dE), C0 = e cos E0, S0 = e sin E0,
  // and r' = a (1 - C0 cos dE + S0 sin dE).
  const double de = ea - e0;
  const double cd = std::cos(de), sd = std::sin(de);
  const double fde = 1.0 - ecos0 * cd + esin0 * sd;     // d(Kepler)/d(dE) = r'/a
  const double k = a * (ecos0 * sd + esin0 * cd) / fde;  // a dr'/d(dE) / (d(Kepler)/d(dE))
  const double cs = a * sd - k * (1.0 - cd);             // coefficient of dS0
  const double cc = -a * cd + k * sd;                    // coefficient of dC0
  // Coefficient of da: r' depends on a directly, through S0 = (r.v)/sqrt(mu a)
  // and through the mean motion n.
  const double ca = fde - cs * esin0 / (2.0 * a) - k * dt * 1.5 * n / a;
  // da = a^2 (2 d|r| / |r|^2 + d(v^2) / mu); dC0 = (v^2 d|r| + |r| d(v^2)) / mu;
  // dS0 (at fixed a) = d(r.v) / sqrt(mu a).
  const double c_rr = ca * a * a * 2.0 / (rr * rr) + cc * v2 / mu;  // per d|r|
  const double c_v2 = ca * a * a / mu + cc * rr / mu;                // per d(v^2)
  const double c_sig = cs / sqmua;                                   // per d(r.v)
  for (int i = 0; i < 3; ++i) {
    partials[i] = c_rr * r[i] / rr + c_sig * v[i];
    partials[3 + i] = 2.0 * c_v2 * v[i] + c_sig * r[i];
  }
  partials[6] = e * a * std::sqrt(mu / a) * std::sin(ea) / rp;
  return kMradvOk;
}

const JetState& jet_state() { return js; }

void jet_reset() { js = JetState{}; }

void jet(const double r[3], double alf, double del, double et, double dth, double j[3]) {
  const bool pole = alf != js.alf || del != js.del;
  if (pole) {
    js.p[0] = std::cos(alf) * std::cos(del);
    js.p[1] = std::sin(alf) * std::cos(del);
    js.p[2] = std::sin(del);
    js.alf = alf;
    js.del = del;
  }
  const bool frame = pole || r[0] != js.r[0] || r[1] != js.r[1] || r[2] != js.r[2];
  if (frame) build_frame(r);
  const bool lag = frame || dth != js.dth;
  if (lag) {
    if (dth == 0) {
      for (int i = 0; i < 3; ++i) js.e[i] = js.w[i];
    } else {
      const double sn = std::sin(dth), c = std::cos(dth);
      for (int i = 0; i < 3; ++i) js.e[i] = sn * js.u[i] + c * js.w[i];
    }
    js.dth = dth;
  }
  if (lag || et != js.et) {
    const double ce = std::cos(et), se = std::sin(et);
    const double a = ce * js.cos_t;
    double b = se * js.sin_t;
    if (b == 0) b = 1e-16;
    const double x = -a / b;  // cosine of the hour angle of sunset at the jet
    double cp = 0, ce_coef = 0;
    if (x >= 1) {
      // The jet never sees the Sun.
    } else if (x > -1) {
      const double sx = std::sqrt(1.0 - x * x), hx = std::acos(x);
      cp = (b * sx + a * hx) * ce / kPi;
      ce_coef = se * (a * sx + b * (x * sx + hx) / 2.0) / kPi;
    } else {
      // Always lit.
      cp = a * ce;
      ce_coef = b * se / 2.0;
    }
    for (int i = 0; i < 3; ++i) js.j[i] = -(ce_coef * js.e[i] + cp * js.p[i]);
    js.et = et;
  }
  for (int i = 0; i < 3; ++i) j[i] = js.j[i];
}

void jet_part_r(const double r[3], double alf, double del, double et, double dth, double d[3][3]) {
  constexpr double h = 1e-8;  // au
  for (int k = 0; k < 3; ++k) {
    double rp[3] = {r[0], r[1], r[2]}, rm[3] = {r[0], r[1], r[2]};
    rp[k] += h;
    rm[k] -= h;
    double jp[3], jm[3];
    jet(rp, alf, del, et, dth, jp);
    jet(rm, alf, del, et, dth, jm);
    for (int i = 0; i < 3; ++i) d[i][k] = (jp[i] - jm[i]) * 5e7;
  }
}

void jet_part_p(const double r[3], double alf, double del, double et, double dth, int i, double d[3]) {
  if (i < 1 || i > 4) errabt("jet_part_p", "Illegal value of i_param.");
  constexpr double h = 1e-6;  // rad
  double pp[4] = {alf, del, et, dth}, pm[4] = {alf, del, et, dth};
  pp[i - 1] += h;
  pm[i - 1] -= h;
  double jp[3], jm[3];
  jet(r, pp[0], pp[1], pp[2], pp[3], jp);
  jet(r, pm[0], pm[1], pm[2], pm[3], jm);
  for (int k = 0; k < 3; ++k) d[k] = (jp[k] - jm[k]) * 5e5;
}

int nongrav_accel(const double r[3], const double v[3], const NongravParams& p, double acc[3],
                  NongravPartials* part, unsigned wanted) {
  const bool partials = part != nullptr;
  const double rr = std::sqrt(dot(r, r));

  // Distance at which the law is evaluated, and its derivatives.
  double rp = rr;
  double drp[7] = {0, 0, 0, 0, 0, 0, 0};
  if (p.dt != 0) {
    const int st = mradv(r, v, kGmSun, -p.dt, partials, rp, drp);
    if (st != kMradvOk) return st;
  } else if (partials) {
    for (int i = 0; i < 3; ++i) drp[i] = r[i] / rr;
    drp[6] = dot(r, v) / rr;
  }
  double dg = 0;
  const double g = nongrav_g(rp, p.law, partials ? &dg : nullptr);

  // Direction sum S.
  const double rh[3] = {r[0] / rr, r[1] / rr, r[2] / rr};
  double nh[3] = {0, 0, 0}, th[3] = {0, 0, 0}, hv[3] = {0, 0, 0}, hm = 0;
  const bool frame = p.law_on;
  if (frame) {
    cross(r, v, hv);
    hm = std::sqrt(dot(hv, hv));
    for (int i = 0; i < 3; ++i) nh[i] = hv[i] / hm;
    cross(nh, rh, th);
  }
  double j1[3] = {0, 0, 0}, j2[3] = {0, 0, 0};
  if (p.jet1_on) jet(r, p.alf, p.del, p.et1, p.dth, j1);
  if (p.jet2_on) jet(r, p.alf, p.del, p.et2, p.dth, j2);
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (p.law_on) sum[i] = p.a1 * rh[i] + p.a2 * th[i] + p.a3 * nh[i];
    if (p.jet1_on) sum[i] += p.aj1 * j1[i];
    if (p.jet2_on) sum[i] += p.aj2 * j2[i];
  }

  if (partials) {
    NongravPartials& q = *part;
    q = NongravPartials{};
    // Exact derivatives of the unit vectors: R by r; N by r and v through
    // h = r x v (dh = dr x v + r x dv); T = N x R.
    double dr_r[3][3], dn_r[3][3], dn_v[3][3], dt_r[3][3], dt_v[3][3];
    unit_derivative(rh, rr, dr_r);
    if (frame) {
      double pn[3][3], sk[3][3], tmp[3][3];
      unit_derivative(nh, hm, pn);
      const double mv[3] = {-v[0], -v[1], -v[2]};
      skew(mv, sk);
      matmul(pn, sk, dn_r);
      skew(r, sk);
      matmul(pn, sk, dn_v);
      double sr[3][3], sn[3][3];
      skew(rh, sr);
      skew(nh, sn);
      matmul(sr, dn_r, tmp);
      matmul(sn, dr_r, dt_r);
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) dt_r[i][k] -= tmp[i][k];
      matmul(sr, dn_v, dt_v);
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) dt_v[i][k] = -dt_v[i][k];
    }
    double dj1[3][3] = {}, dj2[3][3] = {};
    if (p.jet1_on) jet_part_r(r, p.alf, p.del, p.et1, p.dth, dj1);
    if (p.jet2_on) jet_part_r(r, p.alf, p.del, p.et2, p.dth, dj2);

    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        double m = 0;
        if (p.law_on) {
          m += g * p.a1 * dr_r[i][k] + g * p.a2 * dt_r[i][k];
          if (p.a3 != 0) m += g * p.a3 * dn_r[i][k];
        }
        if (p.jet1_on) m += g * p.aj1 * dj1[i][k];
        if (p.jet2_on) m += g * p.aj2 * dj2[i][k];
        m += sum[i] * dg * drp[k];
        q.pos[i][k] = m;
      }
    }
    // The delayed distance depends on the velocity whether the law or only
    // the jets are on.
    const bool jets_on = p.jet1_on || p.jet2_on;
    q.vel_on = p.law_on || (jets_on && p.dt != 0);
    if (q.vel_on) {
      for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
          double m = 0;
          if (p.law_on) {
            m += g * p.a2 * dt_v[i][k];
            if (p.a3 != 0) m += g * p.a3 * dn_v[i][k];
          }
          if (p.dt != 0) m += sum[i] * dg * drp[3 + k];
          q.vel[i][k] = m;
        }
      }
    }

    auto want = [wanted](NongravParam k) { return (wanted & (1u << k)) != 0; };
    for (int i = 0; i < 3; ++i) {
      if (want(kNgA1)) q.param[kNgA1][i] = g * rh[i];
      if (want(kNgA2)) q.param[kNgA2][i] = g * th[i];
      if (want(kNgA3)) q.param[kNgA3][i] = g * nh[i];
      if (want(kNgDT)) q.param[kNgDT][i] = -dg * sum[i] * drp[6];
      if (want(kNgAJ1)) q.param[kNgAJ1][i] = g * j1[i];
      if (want(kNgAJ2)) q.param[kNgAJ2][i] = g * j2[i];
    }
    double d[3];
    if (want(kNgET1) && p.jet1_on) {
      jet_part_p(r, p.alf, p.del, p.et1, p.dth, 3, d);
      for (int i = 0; i < 3; ++i) q.param[kNgET1][i] = g * p.aj1 * d[i];
    }
    if (want(kNgET2) && p.jet2_on) {
      jet_part_p(r, p.alf, p.del, p.et2, p.dth, 3, d);
      for (int i = 0; i < 3; ++i) q.param[kNgET2][i] = g * p.aj2 * d[i];
    }
    // Pole and lag angles are shared by both jets.
    const NongravParam angle[3] = {kNgALF, kNgDEL, kNgDTH};
    const int selector[3] = {1, 2, 4};
    for (int a = 0; a < 3; ++a) {
      if (!want(angle[a])) continue;
      double* out = q.param[angle[a]];
      if (p.jet1_on) {
        jet_part_p(r, p.alf, p.del, p.et1, p.dth, selector[a], d);
        for (int i = 0; i < 3; ++i) out[i] += g * p.aj1 * d[i];
      }
      if (p.jet2_on) {
        jet_part_p(r, p.alf, p.del, p.et2, p.dth, selector[a], d);
        for (int i = 0; i < 3; ++i) out[i] += g * p.aj2 * d[i];
      }
    }
  }

  for (int i = 0; i < 3; ++i) acc[i] = g * sum[i];
  return kMradvOk;
}
