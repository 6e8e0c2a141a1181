// Equations of motion: the Sun term against its formula, the request codes,
// the body cache, mass overrides and partials, the aborts; relativity
// against the perihelion advance of a Mercury-like orbit.
#include "force_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "child_process.hpp"
#include "circular_galsat.hpp"
#include "conic.hpp"
#include "constants.hpp"
#include "propagation_support.hpp"

namespace {

using proptest::Synthetic;

class ForceModel : public ::testing::Test {
 protected:
  void SetUp() override {
    proptest::reset_all();
    for (int b = 0; b <= 10; ++b) Synthetic::gm()[b] = 0;
    proptest::use_synthetic();
  }
  void TearDown() override { proptest::reset_all(); }
};

// Y of n columns from a state and partial columns given as x, y, z, vx, vy, vz.
std::vector<double> to_y(const std::vector<double>& cols, int n) {
  std::vector<double> y(static_cast<std::size_t>(6 * n), 0.0);
  for (int c = 0; c < n; ++c)
    for (int j = 0; j < 3; ++j) {
      y[static_cast<std::size_t>(6 * c + 2 * j)] = cols[static_cast<std::size_t>(6 * c + j)];
      y[static_cast<std::size_t>(6 * c + 2 * j + 1)] = cols[static_cast<std::size_t>(6 * c + 3 + j)];
    }
  return y;
}

void call(double t, const std::vector<double>& y, std::vector<double>& f, int q) {
  double ts[5] = {t, 1, 0, 0, 0};
  int kord[4] = {q, 0, 0, 0};
  derivs_f(ts, y, f, kord);
}

const std::vector<double> kState{0.9, -0.4, 0.1, 0.004, 0.015, 0.002};

TEST_F(ForceModel, SunTermsAgainstTheirFormula) {
  struct Case {
    const char* name;
    bool two_body, relativity;
    double amrat;
  };
  const Case cases[] = {{"two-body", true, true, 0.0},
                        {"Newtonian Sun", false, false, 0.0},
                        {"relativity", false, true, 0.0},
                        {"radiation pressure", false, false, 1.0}};
  const double x = kState[0], y = kState[1], z = kState[2];
  const double vx = kState[3], vy = kState[4], vz = kState[5];
  const double r2 = x * x + y * y + z * z, r = std::sqrt(r2);
  const double v2 = vx * vx + vy * vy + vz * vz, rv = x * vx + y * vy + z * vz;
  const double c = constants_mod().clight;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    derivs_reset();
    force_settings() = ForceSettings{};
    force_settings().two_body = k.two_body;
    force_settings().relativity = k.relativity;
    force_settings().amrat = k.amrat;
    derivs_ini(0.0, 1, true);
    std::vector<double> f(3, 0.0);
    call(0.0, to_y(kState, 1), f, 1);
    // Zero-mass planets: only the Sun acts.
    const double s = k.amrat == 0 ? 1.0 : 1.0 - 2.3e-7 / 0.00029591220828559115;
    double want[3];
    const double mu = kGmSun;
    const double p[3] = {x, y, z}, v[3] = {vx, vy, vz};
    for (int i = 0; i < 3; ++i) {
      want[i] = -s * mu * p[i] / (r2 * r);
      if (k.relativity && !k.two_body)
        want[i] += mu / (c * c * r2 * r) * ((4 * mu / r - v2) * p[i] + 4 * rv * v[i]);
      EXPECT_NEAR(f[static_cast<std::size_t>(i)], want[i], 1e-17) << "au/day^2, component " << i;
    }
    EXPECT_EQ(derivs_state().body_evals, k.two_body ? 0 : 1) << "two-body reads no ephemeris";
    EXPECT_EQ(derivs_state().s, s) << "Sun factor";
  }
}

TEST_F(ForceModel, RequestCodesListsAndMassesOfBothEarthMoonModes) {
  for (int b = 1; b <= 9; ++b) Synthetic::gm()[b] = 1e-9 * b;
  for (bool emsep : {true, false}) {
    SCOPED_TRACE(emsep ? "EMSEP" : "barycentre");
    derivs_reset();
    force_settings().emsep = emsep;
    derivs_ini(0.0, 1, true);
    const DerivsState& d = derivs_state();
    EXPECT_EQ(d.nplanets, emsep ? 10 : 9);
    EXPECT_EQ(d.nbody, d.nplanets);
    EXPECT_EQ(d.codes[10], emsep ? 1 : 0) << "Moon requested only with EMSEP";
    EXPECT_EQ(d.ca_body[9], emsep ? 10 : -1);
    const double emrat = constants_mod().emrat;
    EXPECT_DOUBLE_EQ(d.gm[3], emsep ? 3e-9 / (1.0 / emrat + 1.0) : 3e-9);
    EXPECT_DOUBLE_EQ(d.gm[10], emsep ? 3e-9 / constants_mod().emrat1 : 0.0);
  }
}

TEST_F(ForceModel, BodyCacheIsKeyedOnTimeAndBaseEpoch) {
  Synthetic::gm()[5] = 1e-6;
  derivs_ini(2450000.5, 1, true);
  std::vector<double> f(3, 0.0);
  const std::vector<double> y = to_y(kState, 1);
  call(1.0, y, f, 1);
  call(1.0, y, f, 1);
  EXPECT_EQ(derivs_state().body_evals, 1) << "one evaluation per time";
  call(2.0, y, f, 1);
  EXPECT_EQ(derivs_state().body_evals, 2);
  // The same time from another base epoch is another instant.
  derivs_ini(2451000.5, 1, true);
  call(2.0, y, f, 1);
  EXPECT_EQ(derivs_state().body_evals, 3);
}

TEST_F(ForceModel, FinalRequestComputesPartialsOnlyAndLeavesTheOrbit) {
  Synthetic::gm()[5] = 1e-4;
  force_settings().relativity = false;  // the relativistic terms stay out of the matrix
  std::vector<double> cols(42, 0.0);
  for (int i = 0; i < 6; ++i) cols[static_cast<std::size_t>(i)] = kState[static_cast<std::size_t>(i)];
  for (int c = 1; c < 7; ++c) cols[static_cast<std::size_t>(6 * c + c - 1)] = 1.0;  // identity
  derivs_ini(0.0, 7, true);
  const std::vector<double> y = to_y(cols, 7);
  std::vector<double> f(21, -7.0);
  call(0.0, y, f, 1);
  EXPECT_EQ(f[3], -7.0) << "a first request fills the orbit only";
  call(0.0, y, f, 3);
  const std::vector<double> full = f;
  std::fill(f.begin(), f.end(), -7.0);
  call(0.0, y, f, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f[static_cast<std::size_t>(i)], -7.0) << "orbit untouched";
  for (int i = 3; i < 21; ++i) EXPECT_EQ(f[static_cast<std::size_t>(i)], full[static_cast<std::size_t>(i)]);
  // The position matrix against central differences of the acceleration.
  const double h = 1e-6;
  for (int k = 0; k < 3; ++k) {
    std::vector<double> yp = to_y(kState, 1), ym = yp, fp(3), fm(3);
    yp[static_cast<std::size_t>(2 * k)] += h;
    ym[static_cast<std::size_t>(2 * k)] -= h;
    derivs_ini(0.0, 1, true);
    call(0.0, yp, fp, 1);
    call(0.0, ym, fm, 1);
    for (int i = 0; i < 3; ++i) {
      const double num = (fp[static_cast<std::size_t>(i)] - fm[static_cast<std::size_t>(i)]) / (2 * h);
      // Column k+2 is d/dx_k: F of that column is M[:, k].
      EXPECT_NEAR(full[static_cast<std::size_t>(3 * (k + 1) + i)], num, 1e-9 * std::fabs(num) + 1e-15);
    }
  }
}

TEST_F(ForceModel, PartialColumnsAreBoundedByTheActiveCount) {
  // A list of 9 columns integrated with 8: column 9 is never written.
  FitParams& fp = fit_params();
  fp.n_col = 9;
  fp.pl_mass = {{7, 8, 5}, {8, 9, 6}};
  Synthetic::gm()[5] = 1e-4;
  Synthetic::gm()[6] = 1e-5;
  std::vector<double> cols(48, 0.0);
  for (int i = 0; i < 6; ++i) cols[static_cast<std::size_t>(i)] = kState[static_cast<std::size_t>(i)];
  derivs_ini(0.0, 8, true);
  const std::vector<double> y = to_y(cols, 8);
  std::vector<double> f(27, -7.0);
  call(0.0, y, f, 3);
  for (int i = 24; i < 27; ++i) EXPECT_EQ(f[static_cast<std::size_t>(i)], -7.0) << "beyond n";
  // Column 8 is d(acc)/d(GM of Jupiter) from a zero partial: the unit-mass term.
  const double* pj = derivs_state().pos[5];
  const double d[3] = {kState[0] - pj[0], kState[1] - pj[1], kState[2] - pj[2]};
  const double dd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double rj = std::sqrt(pj[0] * pj[0] + pj[1] * pj[1] + pj[2] * pj[2]);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(f[static_cast<std::size_t>(21 + i)], -(d[i] / (dd * dd * dd) + pj[i] / (rj * rj * rj)), 1e-18);
  // A list of 7 columns integrated with 8: column 8 has nothing driving it.
  fit_params_reset();
  derivs_reset();
  derivs_ini(0.0, 8, true);
  std::fill(f.begin(), f.end(), -7.0);
  call(0.0, y, f, 3);
  for (int i = 21; i < 24; ++i) EXPECT_EQ(f[static_cast<std::size_t>(i)], 0.0) << "column 8";
  for (int i = 24; i < 27; ++i) EXPECT_EQ(f[static_cast<std::size_t>(i)], -7.0) << "beyond n";
}

TEST_F(ForceModel, MassOverridesTakeEffectAtTheNextStart) {
  Synthetic::gm()[5] = 1e-4;
  force_settings().pl_mass[4] = 2e-4;
  derivs_ini(0.0, 1, true);
  EXPECT_EQ(derivs_state().gm[5], 2e-4);
  force_settings().pl_mass[4] = 3e-4;  // corrected between integrations
  derivs_ini(0.0, 1, true);
  EXPECT_EQ(derivs_state().gm[5], 3e-4);
  Synthetic::gm()[5] = 5.0;  // the file's masses are fixed by the first start
  force_settings().pl_mass[4] = kMassNotGiven;
  derivs_ini(0.0, 1, true);
  EXPECT_EQ(derivs_state().gm[5], 1e-4);
}

// Overrides switch on only for a planet or satellite mass above zero; once
// on, every entry of zero or more replaces its mass.
TEST_F(ForceModel, ZeroMassEntryAloneSwitchesNoOverrideOn) {
  Synthetic::gm()[6] = 3e-5;
  // Jupiter alone and Io, as the satellite model sets them (km^3/s^2 to au^3/day^2).
  const double jup = 126686534.0 * constants_mod().gm_km_to_au;
  const double io = 5959.91 * constants_mod().gm_km_to_au;
  struct Case {
    const char* name;
    int pl5, pl6;  // 1: given as 0, 2: given as 7e-5, 0: not given
    int gs1;
    bool override_on;
    double gm5, gm6, gm11;
  };
  const Case cases[] = {
      {"Jupiter given as 0", 1, 0, 0, false, jup, 3e-5, io},
      {"Io given as 0", 0, 0, 1, false, jup, 3e-5, io},
      {"Jupiter 0 and Saturn 7e-5", 1, 2, 0, true, 0.0, 7e-5, io},
      {"Jupiter 0 and Io 7e-5", 1, 0, 2, true, 0.0, 3e-5, 7e-5},
  };
  const double given[3] = {kMassNotGiven, 0.0, 7e-5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    derivs_reset();
    force_settings_reset();
    force_settings().jgsep = true;
    force_settings().pl_mass[4] = given[c.pl5];
    force_settings().pl_mass[5] = given[c.pl6];
    force_settings().gs_mass[0] = given[c.gs1];
    derivs_ini(0.0, 1, true);
    const DerivsState& d = derivs_state();
    EXPECT_EQ(d.mass_override, c.override_on);
    EXPECT_DOUBLE_EQ(d.gm[5], c.gm5) << "au^3/day^2";
    EXPECT_EQ(d.gm[6], c.gm6) << "au^3/day^2";
    EXPECT_DOUBLE_EQ(d.gm[11], c.gm11) << "au^3/day^2";
  }
}

// With the satellites apart, Jupiter alone and the four satellites attract
// from the positions of the satellite theory around the Jupiter-system
// barycentre; without, the barycentre attracts with the system's mass. The
// difference of the two accelerations, by the point-mass formula.
TEST_F(ForceModel, GalileanSatellitesAttractApartFromJupiter) {
  testsupport::TempDir dir;
  const double base = 2451545.0, t = 3.7;  // days from the base epoch
  galtest::load_circular(dir, base);
  Synthetic::gm()[5] = 2.8e-7;
  const std::vector<double> near_jupiter{105.01, 0.003, 0.001, 0.0, 0.01, 0.0};
  const std::vector<double> y = to_y(near_jupiter, 1);
  std::vector<double> with(3, 0.0), without(3, 0.0);
  derivs_ini(base, 1, true);
  call(t, y, without, 1);
  derivs_reset();
  force_settings().jgsep = true;
  derivs_ini(base, 1, true);
  call(t, y, with, 1);

  const double to_au = constants_mod().gm_km_to_au;
  const double gm_sat[4] = {5959.91 * to_au, 3202.74 * to_au, 9887.83 * to_au, 7179.29 * to_au};
  const double gm_jup = 126686534.0 * to_au;
  const double total = gm_jup + gm_sat[0] + gm_sat[1] + gm_sat[2] + gm_sat[3];
  // Attraction of a mass gm at heliocentric p on the object, with its
  // indirect term.
  auto pull = [&](double gm, const double p[3], double a[3], double sign) {
    const double d[3] = {near_jupiter[0] - p[0], near_jupiter[1] - p[1], near_jupiter[2] - p[2]};
    const double dd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double pp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (int i = 0; i < 3; ++i) a[i] -= sign * gm * (d[i] / (dd * dd * dd) + p[i] / (pp * pp * pp));
  };
  const double bary[3] = {105.0, 0.0, 0.0};
  double rho[4][3], jup[3] = {bary[0], bary[1], bary[2]};
  for (int j = 0; j < 4; ++j) {
    galtest::circular_position(j, t, rho[j]);
    for (int i = 0; i < 3; ++i) jup[i] -= gm_sat[j] / total * rho[j][i];
  }
  double want[3] = {0, 0, 0};
  pull(gm_jup, jup, want, 1.0);
  for (int j = 0; j < 4; ++j) {
    const double p[3] = {jup[0] + rho[j][0], jup[1] + rho[j][1], jup[2] + rho[j][2]};
    pull(gm_sat[j], p, want, 1.0);
  }
  pull(2.8e-7, bary, want, -1.0);
  for (int i = 0; i < 3; ++i) {
    // The satellites alone pull about 1e-7 au/day^2 here.
    EXPECT_NEAR(with[std::size_t(i)] - without[std::size_t(i)], want[i], 1e-16) << "component " << i << ", au/day^2";
  }
  EXPECT_EQ(derivs_state().nbody, 14) << "nine planets, the Moon and four satellites";
}

TEST_F(ForceModel, AbortsAtTheStart) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* text;
  };
  const Case cases[] = {
      {"too many columns", [] { fit_params().n_col = 101; }, "n_col > max_n_col."},
      {"small-body mass not a perturber",
       [] { fit_params().sb_mass = {{7, 8, 3}}; },
       "Estimated SB masses must be included in force model."},
      {"Galilean theory missing", [] {
         derivs_set_hooks({});
         force_settings().jgsep = true;
       },
       "Galilean-satellite theory not available."},
      {"nongravitational model missing", [] {
         derivs_set_hooks({});
         force_settings().a2 = 1e-9;
       },
       "Nongravitational and jet model not available."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testsupport::run_in_child([&] {
      c.setup();
      derivs_ini(0.0, 1, true);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Called by: derivs_ini"), std::string::npos) << r.out;
  }
}

TEST_F(ForceModel, YarkovskyFailureSwitchesItOffWithAWarning) {
  ForceHooks h;
  h.yarko = [](const double*, const double*, double, double, bool, bool, double*, double*, double*,
               std::string& message) {
    message = "yarko_accel ( 1 ): model not set up";
    return 1;
  };
  derivs_set_hooks(h);
  auto r = testsupport::run_in_child([] {
    force_settings().yarko = true;
    derivs_ini(0.0, 1, true);
    std::vector<double> f(3);
    call(0.0, to_y(kState, 1), f, 1);
    std::printf("yarko=%d\n", force_settings().yarko ? 1 : 0);
  });
  derivs_set_hooks(derivs_default_hooks());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" derivs_f: Encountered error in yarko_accel:\n yarko_accel ( 1 ): model not set up\n"
                       " *** WARNING: Yarkovsky acceleration has been turned off!\nyarko=0"),
            std::string::npos)
      << r.out;
}

// The nongravitational model reached through its seam: the A2 column of a
// comet-like orbit against central differences of propagations in A2.
TEST_F(ForceModel, TransverseNongravitationalParameterAndItsColumn) {
  force_settings().relativity = false;
  FitParams& fp = fit_params();
  fp.n_col = 8;
  fp[ParCode::A2] = ParRecord{true, 8, 7, 1.0};
  const double el[6] = {0.6, 0.9, -30.0, 70.0, 110.0, 20.0};
  const double ce = std::cos(kObliquityJ2000), se = std::sin(kObliquityJ2000);
  std::vector<double> s0(48, 0.0), out(48);
  ASSERT_EQ(cetpv(el, kGmSun, ce, se, true, s0.data()), 0);
  const double t = 200.0;
  force_settings().a2 = 1e-8;
  proptest::propagate(2451545.0, 0.0, t, s0.data(), 8, out.data());
  fit_params_reset();
  const double h = 1e-9;
  double sp[6], sm[6];
  force_settings().a2 = 1e-8 + h;
  proptest::propagate(2451545.0, 0.0, t, s0.data(), 1, sp);
  force_settings().a2 = 1e-8 - h;
  proptest::propagate(2451545.0, 0.0, t, s0.data(), 1, sm);
  double num = 0, diff = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = (sp[i] - sm[i]) / (2 * h);
    num += d * d;
    diff += (out[static_cast<std::size_t>(42 + i)] - d) * (out[static_cast<std::size_t>(42 + i)] - d);
  }
  EXPECT_LT(std::sqrt(diff / num), 1e-5) << "d(position)/dA2, relative";
}

// Mercury-like orbit, planets without mass: the relativistic term alone
// turns the perihelion by 42.98 arcsec per century.
TEST_F(ForceModel, RelativityAdvancesMercurysPerihelion) {
  const double elements[6] = {0.205630, 0.307499, 0.0, 48.331, 29.124, 7.005};
  const double ce = std::cos(kObliquityJ2000), se = std::sin(kObliquityJ2000);
  double pv[6];
  ASSERT_EQ(cetpv(elements, kGmSun, ce, se, false, pv), 0);
  // End at a perihelion of the initial orbit, so that the periodic terms of
  // the osculating perihelion are alike at both ends.
  const double a = elements[1] / (1 - elements[0]);
  const double period = kTwoPi * std::sqrt(a * a * a / kGmSun);
  const double days = std::round(36525.0 / period) * period;
  const double years = days / 365.25;
  double out[6];
  proptest::propagate(2451545.0, 0.0, days, pv, 1, out);
  // Longitude of perihelion from the eccentricity vector in the orbit plane.
  double e0[6], e1[6];
  ASSERT_EQ(pvtce(pv, kGmSun, ce, se, e0), 0);
  ASSERT_EQ(pvtce(out, kGmSun, ce, se, e1), 0);
  const double dw = (e1[3] + e1[4]) - (e0[3] + e0[4]);  // degrees, node barely moves
  {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", dw * 3600.0 / (years / 100.0));
    RecordProperty("arcsec_per_century", text);
  }
  EXPECT_NEAR(dw * 3600.0 / (years / 100.0), 42.98, 0.05) << "arcsec per century";
  EXPECT_NEAR(e1[3], e0[3], 1e-9) << "node fixed, degrees";
}

}  // namespace
