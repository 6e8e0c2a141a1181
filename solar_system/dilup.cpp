// dilup.cpp - polynomial interpolation in tables of one to six dimensions.
#include "dilup.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "mess.hpp"

namespace {

constexpr int kMaxPts = 18;  // 16 points of degree 15, one more for error control, one for the estimate

Cdilup cd;

// Work arrays of dilupm, kept to avoid allocating at every call.
struct DilupmWork {
  std::vector<double> a, b;                          // stage input and output
  std::vector<int> chk;                              // storage-check list
  std::vector<std::array<int, kDilupmMaxDim>> derivs;  // derivative orders wanted
  std::vector<long> roff[kDilupmMaxDim];             // row offsets of a ragged dimension
  std::vector<double> child[kDilupmMaxDim];          // results of the next dimension per point
};
DilupmWork work;

// Abscissas of one dimension: a table, or an equally spaced grid (LUP = 3).
struct Abscissas {
  const double* xt = nullptr;
  int n = 0;
  bool equal = false;
  double x1 = 0, h = 0;
  double at(int j) const { return equal ? x1 + (j - 1) * h : xt[j - 1]; }
  // X - XT(j); for a grid from the spacing, so that no table is needed.
  double diff(double x, int j) const { return equal ? (x - x1) - (j - 1) * h : x - xt[j - 1]; }
};

// Ordinates along one line of a table.
struct Line {
  const double* base = nullptr;
  long stride = 1;
  double at(int j) const { return base[(j - 1) * stride]; }
};

struct Points {
  int n = 0;
  double dx[kMaxPts] = {};
  int idx[kMaxPts] = {};
  int found = 1;  // interval found
};

// Interval j of X: XT(j) <= X < XT(j+1) in the direction of the table,
// clamped to [1, NTAB-1] (1 for a single point).
int find_interval(double x, const Abscissas& a, int lup) {
  const int n = a.n;
  if (n <= 1) return 1;
  const double s = (a.at(n) > a.at(1)) ? 1.0 : -1.0;
  const double u = s * x;
  auto below = [&](int j) { return s * a.at(j) <= u; };
  auto clamp_index = [&](double v, int lo, int hi) {
    if (!(v >= lo)) return lo;  // also NaN
    if (v > hi) return hi;
    return static_cast<int>(v);
  };
  int j;
  if (lup == 3) {
    j = clamp_index(std::floor((x - a.x1) / a.h) + 1.0, 1, n - 1);
    return j;
  }
  if (lup == 0 || lup == 1 || (lup < 0 && -lup > n)) {
    if (u < s * a.at(1)) return 1;
    if (u >= s * a.at(n)) return n - 1;
    int lo = 1, hi = n;
    while (hi - lo > 1) {
      const int mid = lo + (hi - lo) / 2;
      if (below(mid)) lo = mid; else hi = mid;
    }
    return lo;
  }
  if (lup < 0) {
    j = -lup;
  } else {  // 2: first guess from the linear position
    j = clamp_index((x - a.at(1)) * (n - 1) / (a.at(n) - a.at(1)) + 1.5, 1, n);
  }
  j = std::clamp(j, 1, n - 1);
  while (j > 1 && !below(j)) --j;
  while (j < n - 1 && below(j + 1)) ++j;
  return j;
}

// Takes up to `want` points, nearest first, skipping bad points when a
// line is given. Returns 0, 1 (X outside the table), 2 (fewer than `need`
// points because the table is short) or -3 (fewer because of bad points).
int select_points(double x, const Abscissas& a, int lup, int want, int need, const Line* bad_line,
                  double bad, Points& p) {
  const int n = a.n;
  const int j = find_interval(x, a, lup);
  p.found = j;
  p.n = 0;
  int status = 0;
  if (n > 1) {
    const double s = (a.at(n) > a.at(1)) ? 1.0 : -1.0;
    if (s * x < s * a.at(1) || s * x > s * a.at(n)) status = 1;
  }
  int start = j;
  if (n > 1 && std::abs(a.diff(x, j + 1)) < std::abs(a.diff(x, j))) start = j + 1;
  int l = start - 1, r = start + 1;
  bool skipped = false;
  auto take = [&](int k) {
    if (bad_line != nullptr && bad_line->at(k) == bad) {
      skipped = true;
      return;
    }
    p.dx[p.n] = a.diff(x, k);
    p.idx[p.n] = k;
    ++p.n;
  };
  take(start);
  while (p.n < want && (l >= 1 || r <= n)) {
    if (l < 1) {
      take(r++);
    } else if (r > n) {
      take(l--);
    } else if (std::abs(a.diff(x, l)) < std::abs(a.diff(x, r))) {
      take(l--);
    } else {
      take(r++);
    }
  }
  if (p.n < need) status = skipped ? -3 : 2;
  return status;
}

// How the Newton form is evaluated.
struct EvalMode {
  int ndeg = 0;
  int nder = 0;            // derivatives wanted
  bool even_mean = false;  // even degree: mean of the two polynomials around X
  bool want_est = false;   // error estimate
  int est_deg = -1;        // option 2: estimate from the term of this degree
  bool control = false;    // option 5: adaptive degree
  double rel = 0, abs = 0; // requested error
};

// Newton form through the points (nearest first). out[0..nder] receives the
// value and derivatives; est the error estimate. Returns 0 or -1 (requested
// error not reached).
int newton(const double* dx, const double* yv, int npts, const EvalMode& m, double* out, double& est) {
  double dd[kMaxPts];
  double pr[kMaxPts];       // derivatives of the product of (X - x_i), i < k
  double pr_prev[kMaxPts];  // the same one step earlier
  const int nd = m.nder;
  for (int r = 0; r <= nd; ++r) {
    out[r] = 0;
    pr[r] = 0;
  }
  pr[0] = 1;
  est = 0;
  const int top = m.control ? std::min(m.ndeg + 1, kDilupMaxDegree) : m.ndeg;  // highest degree used
  const int nuse = std::min(npts, top + 1);
  double term[kMaxPts] = {};
  int status = 0;
  int k = 0;
  // Adds point k to the divided differences; returns its Newton coefficient.
  auto add_point = [&](int kk) {
    dd[kk] = yv[kk];
    for (int i = kk - 1; i >= 0; --i) dd[i] = (dd[i + 1] - dd[i]) / (dx[i] - dx[kk]);
    return dd[0];
  };
  for (k = 0; k < nuse; ++k) {
    const double c = add_point(k);
    for (int r = 0; r <= nd; ++r) out[r] += c * pr[r];
    term[k] = c * pr[0];
    for (int r = 0; r <= nd; ++r) pr_prev[r] = pr[r];
    for (int r = nd; r >= 1; --r) pr[r] = pr[r] * dx[k] + r * pr[r - 1];
    pr[0] *= dx[k];
    if (m.control && k >= 1) {
      est = std::abs(term[k]);
      const double tol = std::max(m.rel * std::abs(out[0]), m.abs);
      if (est <= tol) return 0;
      if (k >= 2 && std::abs(term[k]) >= std::abs(term[k - 1])) return -1;
    }
  }
  if (m.control) {
    if (nuse <= 1) return 0;
    return -1;  // largest degree reached without meeting the requested error
  }
  const bool extra = npts > nuse;
  double c_next = 0;
  if (extra) c_next = add_point(nuse);
  if (m.even_mean && extra && nuse >= 2) {
    // Mean of the two polynomials that leave out the far point on one side
    // or the other: P_n + c_{n+1} (x_{n+1} - x_n) pi_n / 2.
    const double w = 0.5 * c_next * (dx[nuse - 1] - dx[nuse]);
    for (int r = 0; r <= nd; ++r) out[r] += w * pr_prev[r];
  }
  if (m.want_est) {
    if (m.est_deg >= 0 && m.est_deg < nuse) {
      est = std::abs(term[m.est_deg]);
    } else if (extra) {
      est = std::abs(c_next * pr[0]);
    } else {
      est = std::abs(term[nuse - 1]);
    }
  }
  return status;
}

// --- messages ---------------------------------------------------------------

int dilup_level(int status, bool nested) {
  if (nested) return status == -1 ? 0 : 28;
  switch (status) {
    case -1: return 25;
    case -2: case -3: return 26;
    default: return 88;
  }
}

const char* dilup_text(int status) {
  switch (status) {
    case -1: return "Estimated error = $F, Requested error = $F.$E";
    case -2: return "NTAB = 1, no error estimate computed.$E";
    case -3: return "Too many bad points, only $M point(s) available.$E";
    case -4: return "XT(1) = XT(NTAB=$M) = $F ??$E";
    case -5: return "LUP = 3, and XT(2) = 0.$E";
    case -6: return "Order of requested derivative, $M, is > bound of $M.$E";
    case -7: return "LUP > 3, with unprepared common block.$E";
    case -8: return "NDEG = $M is not in the allowed interval of [0, $M].$E";
    case -9: return "NTAB = $M is not in the allowed interval of [1, $M].$E";
    default: return "IOPT($M) = $M is not a valid option.$NIOPT(1:$M):$B";
  }
}

// Reports a dilup status; m holds the "$M" values, f the reals, opts the
// option list for status -10.
void dilup_report(int status, bool nested, std::vector<int> mv, std::vector<double> f,
                  std::span<const int> opts = {}) {
  const int level = dilup_level(status, nested);
  if (level == 0) return;
  std::vector<int> act;
  for (size_t i = 0; i < mv.size() && i < 5; ++i) {
    act.push_back(27 + static_cast<int>(i));
    act.push_back(mv[i]);
  }
  act.insert(act.end(), {52, level, -status, 0, 53});
  if (status == -10) {
    act.push_back(57);
    act.push_back(static_cast<int>(opts.size()));
  }
  act.push_back(51);
  const std::string text = std::string("DILUP$B") + dilup_text(status);
  if (f.empty()) {
    mess(act, text, opts);
  } else {
    dmess(act, text, opts, f);
  }
}

// Options of dilup read from IOPT(2) on.
struct DilupOpts {
  bool est = false;
  int est_deg = -1;
  int nder = 0, der_at = 0;
  bool control = false;
  double rel = 0, abs = 0;
  bool bad_given = false;
  double bad = 0;
};

double eopt_at(std::span<const double> eopt, int k) {
  return (k >= 1 && static_cast<size_t>(k) <= eopt.size()) ? eopt[static_cast<size_t>(k - 1)] : 0.0;
}

void put_y(std::span<double> y, int place, double v) {
  if (place >= 1 && static_cast<size_t>(place) <= y.size()) y[static_cast<size_t>(place - 1)] = v;
}

}  // namespace

const Cdilup& cdilup_state() { return cd; }

void dilup_reset() { cd = Cdilup{}; }

void dilup(double x, std::span<double> y, int ntab, std::span<const double> xt, std::span<const double> yt,
           int ndeg, int& lup, std::span<int> iopt, std::span<const double> eopt) {
  if (iopt.empty()) return;
  auto fail = [&](int status) { iopt[0] = status; };
  const bool nested = iopt.size() > 1 && (iopt[1] == 254 || iopt[1] == 255);
  DilupOpts o;
  if (nested) {
    o.est = cd.want_est;
    o.nder = cd.nder;
    o.der_at = cd.der_at;
    o.control = cd.err_rel > 0 || cd.err_abs > 0;
    o.rel = cd.err_rel;
    o.abs = cd.err_abs;
    o.bad_given = iopt[1] == 255 && cd.bad_given;
    o.bad = cd.bad;
  } else {
    size_t i = 1;
    for (;;) {
      if (i >= iopt.size()) break;
      const int code = iopt[i];
      auto need = [&](size_t entries) { return i + entries <= iopt.size(); };
      bool ok = true;
      switch (code) {
        case 0: break;
        case 1: o.est = true; i += 1; break;
        case 2: ok = need(2); if (ok) { o.est_deg = std::min(iopt[i + 1], ndeg); i += 2; } break;
        case 3: ok = need(3); if (ok) { o.nder = iopt[i + 1]; o.der_at = iopt[i + 2] + 1; i += 3; } break;
        case 4: ok = need(2); if (ok) { cd.caller_index = iopt[i + 1]; i += 2; } break;
        case 5:
          ok = need(2);
          if (ok) {
            o.control = true;
            o.rel = std::max(eopt_at(eopt, iopt[i + 1]), 0.0);
            o.abs = std::max(eopt_at(eopt, iopt[i + 1] + 1), 0.0);
            i += 2;
          }
          break;
        case 6: ok = need(2); if (ok) { o.bad_given = true; o.bad = eopt_at(eopt, iopt[i + 1]); i += 2; } break;
        case 7: ok = need(2); if (ok) { cd.store_at = iopt[i + 1]; i += 2; } break;
        default: ok = false; break;
      }
      if (!ok) {
        const int pos = static_cast<int>(i) + 1;
        const int shown = static_cast<int>(std::min(iopt.size(), i + 1));
        fail(-10);
        dilup_report(-10, false, {pos, code, shown}, {}, iopt.first(static_cast<size_t>(shown)));
        return;
      }
      if (code == 0) break;
    }
  }
  if (ntab < 1 || ntab > kDilupMaxNtab) {
    fail(-9);
    dilup_report(-9, nested, {ntab, kDilupMaxNtab}, {});
    return;
  }
  if (ndeg < 0 || ndeg > kDilupMaxDegree) {
    fail(-8);
    dilup_report(-8, nested, {ndeg, kDilupMaxDegree}, {});
    return;
  }
  if (o.nder < 0 || o.nder > ndeg) {
    fail(-6);
    dilup_report(-6, nested, {o.nder, ndeg}, {});
    return;
  }
  Points p;
  int status = 0;
  if (lup >= 4) {
    if (!cd.prepared) {
      fail(-7);
      dilup_report(-7, nested, {}, {});
      return;
    }
    p.n = cd.npts;
    std::copy(cd.dx, cd.dx + cd.npts, p.dx);
    std::copy(cd.idx, cd.idx + cd.npts, p.idx);
    status = cd.status;
  } else {
    Abscissas a;
    a.n = ntab;
    if (lup == 3) {
      a.equal = true;
      a.x1 = xt[0];
      a.h = xt.size() > 1 ? xt[1] : 0.0;
      if (a.h == 0) {
        fail(-5);
        dilup_report(-5, nested, {}, {});
        return;
      }
    } else {
      a.xt = xt.data();
      if (ntab > 1 && xt[0] == xt[static_cast<size_t>(ntab - 1)]) {
        fail(-4);
        dilup_report(-4, nested, {ntab}, {xt[0]});
        return;
      }
    }
    const bool even = !o.est && !o.control && o.nder >= 0 && ndeg > 1 && ndeg % 2 == 0 && !nested &&
                      iopt.size() > 1 && iopt[1] == 0;
    int want = ndeg + 1;
    if (o.control) want = std::min(ndeg + 1, kDilupMaxDegree) + 1;
    if (o.est || even) want += 1;
    const Line line{yt.data(), 1};
    status = select_points(x, a, lup, want, ndeg + 1, o.bad_given ? &line : nullptr, o.bad, p);
    if (lup <= 0) lup = -p.found;
  }
  if (p.n == 0) {
    fail(-3);
    dilup_report(-3, nested, {0}, {});
    return;
  }
  double yv[kMaxPts];
  for (int k = 0; k < p.n; ++k) yv[k] = yt[static_cast<size_t>(p.idx[k] - 1)];
  EvalMode m;
  m.ndeg = ndeg;
  m.nder = o.nder;
  m.even_mean = !o.est && !o.control && ndeg > 1 && ndeg % 2 == 0 && !nested && iopt.size() > 1 &&
                iopt[1] == 0;
  m.want_est = o.est;
  m.est_deg = o.est_deg;
  m.control = o.control;
  m.rel = o.rel;
  m.abs = o.abs;
  double out[kMaxPts];
  double est = 0;
  const int st = newton(p.dx, yv, p.n, m, out, est);
  put_y(y, 1, out[0]);
  if (o.est || o.control) put_y(y, 2, est);
  for (int r = 1; r <= o.nder; ++r) put_y(y, o.der_at + r - 1, out[r]);
  if (status == -3) {
    fail(-3);
    dilup_report(-3, nested, {p.n}, {});
    return;
  }
  if (st == -1) {
    fail(-1);
    dilup_report(-1, nested, {}, {est, std::max(o.rel * std::abs(out[0]), o.abs)});
    return;
  }
  if (o.est && ntab == 1) {
    fail(-2);
    dilup_report(-2, nested, {}, {});
    return;
  }
  iopt[0] = status;
}

// --- dilupm -------------------------------------------------------------------

namespace {

// Reports a dilupm status: the main text with its integers, then for
// statuses -3 and below the vectors of the call.
void dilupm_report(int status, const std::string& main_text, std::vector<int> ints, std::vector<double> reals,
                   int ndim, std::span<const int> lup, std::span<const int> ndeg, std::span<const double> x,
                   std::span<const int> ntab, std::span<const int> opts) {
  const int level = status == -1 ? 25 : 88;
  std::vector<int> act{24, 1, 25, 1, 27, ndim, 52, level, -status, 0, 53};
  std::string text = "DILUPM$B" + main_text + "$E";
  if (status <= -3 && ndim >= 1) {
    const int n = std::min(ndim, kDilupmMaxDim);
    auto add_ints = [&](std::span<const int> v, int count, const char* label) {
      act.insert(act.end(), {24, static_cast<int>(ints.size()) + 1, 53, 57, count});
      for (int i = 0; i < count; ++i) ints.push_back(i < static_cast<int>(v.size()) ? v[static_cast<size_t>(i)] : 0);
      text += label;
    };
    add_ints(lup, n, "LUP(1:$M):$B");
    add_ints(ndeg, n, "NDEG(1:$M):$B");
    act.insert(act.end(), {25, static_cast<int>(reals.size()) + 1, 53, 61, n});
    for (int i = 0; i < n; ++i) reals.push_back(i < static_cast<int>(x.size()) ? x[static_cast<size_t>(i)] : 0.0);
    text += "X((1:$M):$B";
    add_ints(ntab, n, "NTAB(1:$M):$B");
    if (!opts.empty()) {
      act.insert(act.end(), {27, static_cast<int>(opts.size())});
      add_ints(opts, static_cast<int>(opts.size()), "IOPT(1:$M):$B");
    }
  }
  act.push_back(51);
  dmess(act, text, ints, reals);
}

struct DimPlan {
  Abscissas a;
  Points p;
  int ord = 0;     // derivative order wanted in this dimension
  long stride = 1; // distance in YT between neighbours of this dimension
  int est_deg = -1;
  bool ragged = false;  // sizes vary with the points of the dimensions before
  size_t xoff = 0;      // start of this dimension's abscissas in XT
};

// Points wanted for degree dg: one more under error control, one more for
// an estimate.
int points_wanted(int dg, bool control, bool want_est) {
  int want = dg + 1;
  if (control) want = std::min(dg + 1, kDilupMaxDegree) + 1;
  if (want_est) want += 1;
  return want;
}

// Interpolation in a table with ragged dimensions, from the first dimension
// to the last: every point taken in dimension k names the row of dimension
// k + 1 (its own row when that dimension is ragged), and the results of the
// rows are interpolated in dimension k. The result of dimension k holds the
// value and derivatives in dimensions k..NDIM, dimension k's order fastest.
struct RaggedEval {
  size_t nd = 0;
  const DimPlan* plan = nullptr;
  const std::vector<long>* roff = nullptr;  // row offsets of the ragged dimensions
  const long* npts = nullptr;               // points of the sub-table of dimensions 1..k
  std::vector<double>* child = nullptr;     // per dimension: results of the next, per point
  const double* x = nullptr;
  const double* xt = nullptr;
  const double* yt = nullptr;
  const int* ndeg = nullptr;
  const int* lup = nullptr;                 // a ragged dimension's as given: every row is searched from it
  bool bad_given = false;
  double bad = 0;
  bool want_est = false, control = false;
  double req = 0;
  long dsize[kDilupmMaxDim + 1] = {};       // derivative components of dimensions k..NDIM
  // Results.
  int status = 0;
  double est_max = 0;
  bool missed = false;
  int found[kDilupmMaxDim] = {};            // interval found in the row nearest X (0 none yet)
  int empty_dim = -1;                       // dimension whose row had no point left (bad points)

  // Row c of ragged dimension k.
  Abscissas row(size_t k, long c) const {
    Abscissas a;
    const long o = roff[k][static_cast<size_t>(c)];
    a.n = static_cast<int>(roff[k][static_cast<size_t>(c) + 1] - o);
    if (lup[k] == 3) {
      a.equal = true;
      a.x1 = xt[plan[k].xoff + 2 * static_cast<size_t>(c)];
      a.h = xt[plan[k].xoff + 2 * static_cast<size_t>(c) + 1];
    } else {
      a.xt = xt + plan[k].xoff + o;
    }
    return a;
  }

  // Dimension k for the point numbered j of the dimensions before it;
  // res receives dsize[k] values. False when a row had no point left.
  bool eval(size_t k, long j, double* res) {
    const DimPlan& d = plan[k];
    const int dg = ndeg[k];
    const int want = points_wanted(dg, control, want_est);
    Points rp;
    const Points* pp = &d.p;
    Abscissas ra;
    const Abscissas* a = &d.a;
    // Number in the sub-table of dimensions 1..k of this dimension's point i.
    auto number = [&](int i) {
      return d.ragged ? roff[k][static_cast<size_t>(j)] + (i - 1) : j + npts[k] * (i - 1);
    };
    if (d.ragged) {
      ra = row(k, j);
      a = &ra;
      status = std::max(status, select_points(x[k], ra, lup[k], want, dg + 1, nullptr, 0, rp));
      if (found[k] == 0) found[k] = rp.found;
      pp = &rp;
    }
    EvalMode m;
    m.ndeg = dg;
    m.nder = d.ord;
    m.want_est = want_est;
    m.est_deg = d.est_deg;
    m.control = control;
    m.abs = req;
    double line[kMaxPts], out[kMaxPts];
    double est = 0;
    if (k == nd - 1) {
      const Line ln{yt + number(1), d.ragged ? 1 : npts[k]};
      Points lp;
      if (bad_given) {
        const int st = select_points(x[k], *a, lup[k], want, dg + 1, &ln, bad, lp);
        if (lp.n == 0) {
          empty_dim = static_cast<int>(k);
          return false;
        }
        if (st == 2 || st == -3) status = std::max(status, 2);
        pp = &lp;
      }
      for (int q = 0; q < pp->n; ++q) line[q] = ln.at(pp->idx[q]);
      if (newton(pp->dx, line, pp->n, m, out, est) == -1) missed = true;
      est_max = std::max(est_max, est);
      for (int r = 0; r <= d.ord; ++r) res[r] = out[r];
      return true;
    }
    const long dn = dsize[k + 1];
    std::vector<double>& c = child[k];
    for (int q = 0; q < pp->n; ++q)
      if (!eval(k + 1, number(pp->idx[q]), c.data() + q * dn)) return false;
    const long nout = d.ord + 1;
    for (long dd = 0; dd < dn; ++dd) {
      for (int q = 0; q < pp->n; ++q) line[q] = c[static_cast<size_t>(q * dn + dd)];
      if (newton(pp->dx, line, pp->n, m, out, est) == -1) missed = true;
      est_max = std::max(est_max, est);
      for (long r = 0; r < nout; ++r) res[r + nout * dd] = out[r];
    }
    return true;
  }
};

}  // namespace

void dilupm(int ndim, std::span<const double> x, std::span<double> y, std::span<int> ntab,
            std::span<const double> xt, std::span<const double> yt, std::span<const int> ndeg,
            std::span<int> lup, std::span<int> iopt, std::span<double> eopt) {
  if (iopt.empty()) return;
  std::span<const int> no_opts;
  auto report = [&](int status, const std::string& text, std::vector<int> ints, std::vector<double> reals,
                    std::span<const int> opts) {
    iopt[0] = status;
    dilupm_report(status, text, std::move(ints), std::move(reals), ndim, lup, ndeg, x, ntab, opts);
  };
  if (ndim < 1 || ndim > kDilupmMaxDim) {
    report(-2, "Need NDIM in interval [1, $I] but NDIM = $I.", {kDilupmMaxDim, ndim}, {}, no_opts);
    return;
  }
  const size_t nd = static_cast<size_t>(ndim);
  for (size_t k = 0; k < nd; ++k) {
    if (lup[k] >= 4) {
      report(-3, "LUP($I) = $I; it should be < 4.", {static_cast<int>(k) + 1, lup[k]}, {}, no_opts);
      return;
    }
  }
  // Ragged dimensions: NTAB(k) = -p, the list 0, sizes, -1 at NTAB(p). The
  // sizes give the row offsets; npts counts the points of the sub-table of
  // dimensions 1..k (saturated: only compared with array lengths).
  constexpr long kMany = LONG_MAX / 2;
  long npts[kDilupmMaxDim + 1];
  npts[0] = 1;
  bool any_ragged = false, counts_known = true;
  int last_ragged = 0;
  bool ragged_ok[kDilupmMaxDim] = {};  // list checked, offsets in work.roff
  for (size_t k = 0; k < nd && counts_known; ++k) {
    const int dim = static_cast<int>(k) + 1;
    if (k == 0 || ntab[k] >= 0) {
      // A size out of range is reported with the dimension's plan below.
      if (ntab[k] < 1 || ntab[k] > kDilupMaxNtab) counts_known = false;
      else npts[k + 1] = npts[k] > kMany / ntab[k] ? kMany : npts[k] * ntab[k];
      continue;
    }
    any_ragged = true;
    last_ragged = dim;
    const long m = npts[k];  // rows: one per point of the dimensions before
    const long p = -static_cast<long>(ntab[k]);  // NTAB(p) is the leading 0
    const long len = static_cast<long>(ntab.size());
    if (p <= 2 * static_cast<long>(nd) + 2 || m > len || p + m + 1 > len) {
      report(-4, "Ragged table badly specified in dimension $I.", {dim}, {}, no_opts);
      return;
    }
    auto at = [&](long i) { return ntab[static_cast<size_t>(i - 1)]; };
    if (at(p) != 0) {
      report(-5, "Start$ of ragged table, NTAB($I) = $I; it must be 0.", {static_cast<int>(p), at(p)}, {}, no_opts);
      return;
    }
    std::vector<long>& off = work.roff[k];
    off.assign(static_cast<size_t>(m) + 1, 0);
    for (long c = 1; c <= m; ++c) {
      const int v = at(p + c);
      if (v <= 0) {
        report(-6, "Middle of ragged table, NTAB($I) = $I; it must be >0.", {static_cast<int>(p + c), v}, {},
               no_opts);
        return;
      }
      off[static_cast<size_t>(c)] = off[static_cast<size_t>(c) - 1] + v;
    }
    if (at(p + m + 1) != -1) {
      report(-7, "End of ragged table, NTAB($I) = $I; it must be -1.", {static_cast<int>(p + m + 1), at(p + m + 1)},
             {}, no_opts);
      return;
    }
    npts[k + 1] = off[static_cast<size_t>(m)];
    ragged_ok[k] = true;
  }
  // Working entries: offsets of each dimension's abscissas in XT.
  if (ntab.size() >= 2 * nd + 2 && ntab[nd] < 1) {
    ntab[nd] = 1000;
    ntab[nd + 1] = 1;
    long off = 0;
    for (size_t k = 0; k < nd; ++k) {
      ntab[nd + 2 + k] = static_cast<int>(std::min<long>(off, INT_MAX));
      if (ragged_ok[k]) {
        const long m = npts[k];
        off += lup[k] == 3 ? 2 * m : work.roff[k][static_cast<size_t>(m)];
      } else {
        off += lup[k] == 3 ? 2 : ntab[k];
      }
    }
  }
  // Options.
  bool want_est = false, control = false, bad_given = false;
  int est_place = 0, der_place = 0, maxord = 0;
  int ord[kDilupmMaxDim] = {}, est_deg[kDilupmMaxDim] = {-1, -1, -1, -1, -1, -1};
  double req = 0, bad = 0;
  std::vector<int>& chk = work.chk;
  chk.assign({120, 0, iopt.size() > 1 ? iopt[1] : 0, 0});
  size_t i = 2;
  int nderivs = 0;
  for (;;) {
    if (i >= iopt.size()) break;
    const int code = iopt[i];
    if (code == 0) break;
    auto need = [&](size_t entries) { return i + entries <= iopt.size(); };
    bool ok = true;
    switch (code) {
      case 1: want_est = true; i += 1; break;
      case 2:
        ok = need(1 + nd);
        if (ok) {
          for (size_t k = 0; k < nd; ++k) est_deg[k] = iopt[i + 1 + k];
          i += 1 + nd;
        }
        break;
      case 3:
        ok = need(3 + nd);
        if (ok) {
          der_place = iopt[i + 1];
          maxord = iopt[i + 2];
          if (maxord > kDilupmMaxOrder) {
            report(-10, "A total of only $I derivatives allowed, but $I requested.", {kDilupmMaxOrder, maxord}, {},
                   iopt.first(i + 3 + nd));
            return;
          }
          for (size_t k = 0; k < nd; ++k) {
            const int o = iopt[i + 3 + k];
            const int bound = std::min(maxord, ndeg[k]);
            if (o < 0 || o > bound) {
              report(-11, "Need derivative order in [0, $I], but it is = $I.", {bound, o}, {},
                     iopt.first(i + 3 + nd));
              return;
            }
            ord[k] = o;
          }
          i += 3 + nd;
        }
        break;
      case 4: ok = need(2); if (ok) { est_place = iopt[i + 1]; chk.insert(chk.end(), {4, est_place, 2}); i += 2; } break;
      case 5:
        ok = need(2);
        if (ok) {
          control = true;
          req = std::max(eopt_at(eopt, iopt[i + 1]), 0.0);
          chk.insert(chk.end(), {5, iopt[i + 1], 1});
          i += 2;
        }
        break;
      case 6:
        ok = need(2);
        if (ok) {
          bad_given = true;
          bad = eopt_at(eopt, iopt[i + 1]);
          chk.insert(chk.end(), {6, iopt[i + 1], 1});
          i += 2;
        }
        break;
      default: ok = false; break;
    }
    if (!ok) {
      const size_t shown = std::min(iopt.size(), i + 1);
      report(-8, "IOPT($I) = $I is not a valid option.", {static_cast<int>(i) + 1, code}, {}, iopt.first(shown));
      return;
    }
  }
  const size_t nopts = std::min(iopt.size(), i + 1);
  // Derivatives wanted: multi-indices with total order 1..L, each within its
  // dimension's order.
  std::vector<std::array<int, kDilupmMaxDim>>& derivs = work.derivs;
  derivs.clear();
  if (maxord > 0) {
    std::array<int, kDilupmMaxDim> m{};
    for (int t = 1; t <= maxord; ++t) {
      // Enumerate with the first dimension most significant, orders decreasing.
      auto rec = [&](auto&& self, size_t k, int left) -> void {
        if (k == nd - 1) {
          if (left <= ord[k]) {
            m[k] = left;
            derivs.push_back(m);
          }
          return;
        }
        for (int v = std::min(left, ord[k]); v >= 0; --v) {
          m[k] = v;
          self(self, k + 1, left - v);
        }
      };
      rec(rec, 0, t);
    }
  }
  nderivs = static_cast<int>(derivs.size());
  if (nderivs > 0) chk.insert(chk.end(), {3, der_place, nderivs});
  // Work area: twice the sum of the point counts, plus two.
  int npts_sum = 0;
  for (size_t k = 0; k < nd; ++k) npts_sum += std::clamp(ndeg[k], 0, kDilupMaxDegree) + 1;
  const int wanted = 2 * npts_sum + 2;
  chk.insert(chk.end(), {0, -wanted, -wanted});
  chk[1] = static_cast<int>(chk.size());
  optchk(chk, iopt, "DILUPM / EOPT");
  if (chk[1] < 0) {
    iopt[0] = -12;
    return;
  }
  // Plan each dimension: abscissas, points, orders.
  DimPlan plan[kDilupmMaxDim];
  size_t xoff = 0;
  long stride = 1;
  int status = 0;
  auto ragged_bad = [&](int dim) {
    report(-4, "Ragged table badly specified in dimension $I.", {dim}, {}, iopt.first(nopts));
  };
  for (size_t k = 0; k < nd; ++k) {
    DimPlan& d = plan[k];
    const int n = ntab[k];
    const int dg = ndeg[k];
    const int dim = static_cast<int>(k) + 1;
    if (ragged_ok[k]) {
      if (dg < 0 || dg > kDilupMaxDegree) {
        dilup_report(-8, true, {dg, kDilupMaxDegree}, {});
        report(-8, "Previous error from DILUP$ occurred in dimension $I.", {dim}, {}, iopt.first(nopts));
        return;
      }
      // Rows one after another in XT: the abscissas of each, or its first
      // abscissa and spacing (LUP = 3).
      const std::vector<long>& off = work.roff[k];
      const long m = npts[k];
      const size_t block = static_cast<size_t>(lup[k] == 3 ? 2 * m : off[static_cast<size_t>(m)]);
      if (xoff + block > xt.size()) {
        ragged_bad(dim);
        return;
      }
      for (long c = 0; c < m; ++c) {
        const long o = off[static_cast<size_t>(c)];
        const long nc = off[static_cast<size_t>(c) + 1] - o;
        if (nc > kDilupMaxNtab) {
          dilup_report(-9, true, {static_cast<int>(nc), kDilupMaxNtab}, {});
          report(-9, "Previous error from DILUP$ occurred in dimension $I.", {dim}, {}, iopt.first(nopts));
          return;
        }
        if (lup[k] == 3) {
          if (xt[xoff + 2 * static_cast<size_t>(c) + 1] == 0) {
            dilup_report(-5, true, {}, {});
            report(-5, "Previous error from DILUP$ occurred in dimension $I.", {dim}, {}, iopt.first(nopts));
            return;
          }
        } else if (nc > 1 && xt[xoff + static_cast<size_t>(o)] == xt[xoff + static_cast<size_t>(o + nc - 1)]) {
          report(-9, "In dimension $I, first XT = XT($I) = last XT = XT($I) = $F.",
                 {dim, static_cast<int>(xoff + o) + 1, static_cast<int>(xoff + o + nc)},
                 {xt[xoff + static_cast<size_t>(o)]}, iopt.first(nopts));
          return;
        }
      }
      d.ragged = true;
      d.xoff = xoff;
      d.ord = ord[k];
      d.est_deg = est_deg[k];
      xoff += block;
      continue;
    }
    if (n < 1 || n > kDilupMaxNtab || dg < 0 || dg > kDilupMaxDegree) {
      const int st = (n < 1 || n > kDilupMaxNtab) ? -9 : -8;
      if (st == -9) dilup_report(-9, true, {n, kDilupMaxNtab}, {});
      else dilup_report(-8, true, {dg, kDilupMaxDegree}, {});
      report(st, "Previous error from DILUP$ occurred in dimension $I.", {static_cast<int>(k) + 1}, {},
             iopt.first(nopts));
      return;
    }
    if (any_ragged && xoff + (lup[k] == 3 ? 2 : static_cast<size_t>(n)) > xt.size()) {
      ragged_bad(last_ragged);
      return;
    }
    d.a.n = n;
    d.xoff = xoff;
    if (lup[k] == 3) {
      d.a.equal = true;
      d.a.x1 = xt[xoff];
      d.a.h = xt[xoff + 1];
      if (d.a.h == 0) {
        dilup_report(-5, true, {}, {});
        report(-5, "Previous error from DILUP$ occurred in dimension $I.", {static_cast<int>(k) + 1}, {},
               iopt.first(nopts));
        return;
      }
      xoff += 2;
    } else {
      d.a.xt = xt.data() + xoff;
      if (n > 1 && d.a.xt[0] == d.a.xt[n - 1]) {
        report(-9, "In dimension $I, first XT = XT($I) = last XT = XT($I) = $F.",
               {static_cast<int>(k) + 1, static_cast<int>(xoff) + 1, static_cast<int>(xoff) + n}, {d.a.xt[0]},
               iopt.first(nopts));
        return;
      }
      xoff += static_cast<size_t>(n);
    }
    d.ord = ord[k];
    d.stride = stride;
    d.est_deg = est_deg[k];
    stride *= n;
    const int st = select_points(x[k], d.a, lup[k], points_wanted(dg, control, want_est), dg + 1, nullptr, 0, d.p);
    if (lup[k] <= 0) lup[k] = -d.p.found;
    status = std::max(status, st);
  }
  if (any_ragged && static_cast<unsigned long>(npts[nd]) > yt.size()) {
    ragged_bad(last_ragged);
    return;
  }
  double est_max = 0;
  bool missed = false;
  std::vector<double>& a = work.a;
  if (any_ragged) {
    RaggedEval ev;
    ev.nd = nd;
    ev.plan = plan;
    ev.roff = work.roff;
    ev.npts = npts;
    ev.child = work.child;
    ev.x = x.data();
    ev.xt = xt.data();
    ev.yt = yt.data();
    ev.ndeg = ndeg.data();
    ev.lup = lup.data();
    ev.bad_given = bad_given;
    ev.bad = bad;
    ev.want_est = want_est;
    ev.control = control;
    ev.req = req;
    ev.dsize[nd] = 1;
    for (size_t k = nd; k-- > 0;) ev.dsize[k] = (plan[k].ord + 1) * ev.dsize[k + 1];
    for (size_t k = 0; k + 1 < nd; ++k) work.child[k].resize(static_cast<size_t>(kMaxPts * ev.dsize[k + 1]));
    a.assign(static_cast<size_t>(ev.dsize[0]), 0.0);
    if (!ev.eval(0, 0, a.data())) {
      dilup_report(-3, true, {0}, {});
      report(-3, "Previous error from DILUP$ occurred in dimension $I.", {ev.empty_dim + 1}, {},
             iopt.first(nopts));
      return;
    }
    status = std::max(status, ev.status);
    est_max = ev.est_max;
    missed = ev.missed;
    for (size_t k = 0; k < nd; ++k)
      if (plan[k].ragged && lup[k] <= 0) lup[k] = -ev.found[k];
  } else {
    // Stages from the last dimension to the first. The array of a stage holds,
    // for each point combination of the dimensions not yet done (first fastest),
    // the value and derivatives in the dimensions done (the dimension done
    // last varying fastest).
    std::vector<double>& b = work.b;
    long pcount[kDilupmMaxDim + 1];  // points combinations of dimensions 1..k
    pcount[0] = 1;
    for (size_t k = 0; k < nd; ++k) pcount[k + 1] = pcount[k] * plan[k].p.n;
    long dcount = 1;  // derivative combinations of the dimensions done
    double line[kMaxPts], out[kMaxPts];
    for (size_t kk = nd; kk-- > 0;) {
      DimPlan& d = plan[kk];
      EvalMode m;
      m.ndeg = ndeg[kk];
      m.nder = d.ord;
      m.want_est = want_est;
      m.est_deg = d.est_deg;
      m.control = control;
      m.abs = req;
      const long outer = pcount[kk];
      const long nout = static_cast<long>(d.ord) + 1;
      b.assign(static_cast<size_t>(outer * nout * dcount), 0.0);
      for (long j = 0; j < outer; ++j) {
        for (long dd = 0; dd < dcount; ++dd) {
          Points lp;
          const Points* pp = &d.p;
          if (kk == nd - 1) {
            // First stage: read YT along this dimension.
            long base = 0, rest = j;
            for (size_t q = 0; q < kk; ++q) {
              const long pos = rest % plan[q].p.n;
              rest /= plan[q].p.n;
              base += (plan[q].p.idx[pos] - 1) * plan[q].stride;
            }
            const Line ln{yt.data() + base, d.stride};
            if (bad_given) {
              int want = ndeg[kk] + 1;
              if (control) want = std::min(ndeg[kk] + 1, kDilupMaxDegree) + 1;
              if (want_est) want += 1;
              const int st = select_points(x[kk], d.a, lup[kk] <= 0 ? -d.p.found : lup[kk], want,
                                           ndeg[kk] + 1, &ln, bad, lp);
              if (lp.n == 0) {
                dilup_report(-3, true, {0}, {});
                report(-3, "Previous error from DILUP$ occurred in dimension $I.", {static_cast<int>(kk) + 1}, {},
                       iopt.first(nopts));
                return;
              }
              if (st == 2 || st == -3) status = std::max(status, 2);
              pp = &lp;
            }
            for (int q = 0; q < pp->n; ++q) line[q] = ln.at(pp->idx[q]);
          } else {
            for (int q = 0; q < pp->n; ++q) line[q] = a[static_cast<size_t>(j + outer * (q + pp->n * dd))];
          }
          double est = 0;
          if (newton(pp->dx, line, pp->n, m, out, est) == -1) missed = true;
          est_max = std::max(est_max, est);
          for (long r = 0; r < nout; ++r) b[static_cast<size_t>(j + outer * (r + nout * dd))] = out[r];
        }
      }
      dcount *= nout;
      std::swap(a, b);
    }
  }
  // a now holds the value and derivatives, dimension 1's order fastest.
  put_y(y, 1, a[0]);
  for (size_t q = 0; q < derivs.size(); ++q) {
    long idx = 0, mul = 1;
    for (size_t k = 0; k < nd; ++k) {
      idx += derivs[q][k] * mul;
      mul *= plan[k].ord + 1;
    }
    const int place = der_place + static_cast<int>(q);
    if (place >= 1 && static_cast<size_t>(place) <= eopt.size()) eopt[static_cast<size_t>(place - 1)] = a[static_cast<size_t>(idx)];
  }
  if (est_place >= 1 && static_cast<size_t>(est_place + 1) <= eopt.size()) {
    eopt[static_cast<size_t>(est_place - 1)] = est_max;
    eopt[static_cast<size_t>(est_place)] = req;
  }
  // The first dimension's points stay prepared for a one-dimensional call.
  cd.prepared = true;
  cd.npts = plan[0].p.n;
  std::copy(plan[0].p.dx, plan[0].p.dx + plan[0].p.n, cd.dx);
  std::copy(plan[0].p.idx, plan[0].p.idx + plan[0].p.n, cd.idx);
  cd.found = plan[0].p.found;
  cd.status = status;
  if (control && (missed || est_max > req)) {
    report(-1, "Estimated error = $F, Requested error = $F.", {}, {est_max, req}, {});
    return;
  }
  iopt[0] = status;
}
