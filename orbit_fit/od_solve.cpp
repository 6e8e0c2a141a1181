// od_solve.cpp - one least-squares iteration of the fit: the state and its
// partial columns at the epoch, the observation pass, the filter.
#include <cmath>
#include <string>
#include <vector>

#include "conic.hpp"
#include "constants_mod.hpp"
#include "fit_params.hpp"
#include "od_impl.hpp"

namespace {

constexpr double kGmSunFit = 0.00029591220828559115;  // au^3/day^2, Sun

// Strips trailing blanks only (tabs stay), so the text of od_msg can be passed on to od_fail
// without its padding.
std::string rtrim(std::string_view t) {
  std::size_t n = t.size();
  while (n > 0 && t[n - 1] == ' ') --n;
  return std::string(t.substr(0, n));
}

}  // namespace

void od_solve(double epoch, std::span<const double> elements, std::span<double> corrections,
              std::span<double> src_matrix, double& dq, int& status, bool report,
              std::string_view element_type) {
  status = 0;
  od_blank_msg();
  OdState& s = od_state_rw();
  // Both flags are cleared first, so any early return below leaves od_statistics refusing to run
  // until a pass and filter have finished here.
  s.od_solve_flag = false;
  s.od_stat_flag = false;
  const FitParams& fp = fit_params();
  const int n_col = fp.n_col;
  // x is laid out in blocks of six: block 0 is the state and block k+1 holds its partials with
  // respect to element k.
  std::vector<double> x(std::size_t(6 * n_col), 0.0);
  // Stays 1.0 for Cartesian elements and for orbits with e of 1 or more.
  double lt_bound = 1.0;

  if (element_type == "CEL") {
    const ConstantsMod& c = constants_mod();
    std::vector<double> pv(42);
    const int st = cetpv(elements.data(), kGmSunFit, c.cos_obliquity, c.sin_obliquity, true,
                         pv.data());
    if (st != 0) {
      od_fail(status, kOdSolveCetpv, "od_solve", cetmsg(st));
      return;
    }
    for (int k = 0; k < 42; ++k) x[std::size_t(k)] = pv[std::size_t(k)];
    const double e = elements[0], q = elements[1];
    // Light time across the aphelion distance plus 1 au.
    if (e < 1) lt_bound = (q * (1 + e) / (1 - e) + 1) / c.clight;
  } else if (element_type == "CAR") {
    for (int k = 0; k < 6; ++k) x[std::size_t(k)] = elements[std::size_t(k)];
    // The state's partials with respect to itself form the identity, so column k+1 gets a 1 in row
    // k; for k = 0 that is x[6].
    for (int k = 0; k < 6; ++k) x[std::size_t(6 * (k + 1) + k)] = 1.0;
  } else {
    od_fail(status, kOdSolveElementType, "od_solve",
            "Element type \"" + std::string(element_type) + "\" is neither CEL nor CAR.");
    return;
  }

  std::vector<double> sri(std::size_t(fp.n_sri), 0.0);
  int st = 0;
  od_pass(epoch, x, lt_bound, sri, st);
  if (st != 0) {
    od_fail(status, kOdSolvePass, "od_solve", rtrim(od_msg()));
    return;
  }
  // Only the first n_solve elements reach the filter.
  od_filter(sri, corrections, src_matrix, dq, st, report, elements.first(std::size_t(fp.n_solve)));
  if (st == kOdFilterRankDeficient) {
    // The outputs are set: the undetermined parameters get no correction.
    od_fail(status, kOdSolveRankDeficient, "od_solve", rtrim(od_msg()));
    // The flag is still set, so od_statistics accepts these outputs even though status reports the
    // rank deficiency.
    s.od_solve_flag = true;
    return;
  }
  if (st != 0) {
    od_fail(status, kOdSolveFilter, "od_solve", rtrim(od_msg()));
    return;
  }
  s.od_solve_flag = true;
}
