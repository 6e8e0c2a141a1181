// propagation_support.hpp - test support for propagations: every module of
// the propagation back to its start, the real planetary and small-body
// ephemerides opened as the ephemeris set-up opens them, and a synthetic
// planetary system whose bodies stand still far away with masses of the
// test's choosing.
#pragma once

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <string_view>

#include "child_process.hpp"
#include "constants_mod.hpp"
#include "ephemeris.hpp"
#include "errmsg.hpp"
#include "fit_params.hpp"
#include "force_model.hpp"
#include "force_model_settings.hpp"
#include "integrator.hpp"
#include "kesto.hpp"
#include "planetary_source.hpp"

namespace proptest {

inline const std::string kPleph = NV_DATA_DIR "/pleph.zqh";
inline const std::string kSbeph = NV_DATA_DIR "/sbeph.zqh";
inline const std::string kDe405 = NV_DATA_DIR "/de405.bin";

using testsupport::exists;

inline void reset_all() {
  derivs_reset();
  integrator_reset();
  force_settings_reset();
  fit_params_reset();
  constants_mod_reset();
  planetary_source_reset();
  ephemeris_reset();
  kesto_reset();
  errmsg_reset();
  intdin(0);
}

// Opens pleph.zqh (and sbeph.zqh when small bodies are wanted), registers
// the reader as the planetary source and fills constants_mod from it.
inline bool open_real(bool small_bodies) {
  if (!exists(kPleph) || (small_bodies && !exists(kSbeph))) return false;
  std::string id;
  double equinox = 0, start = 0, stop = 0;
  peopen(kPleph, id, equinox, start, stop);
  set_planetary_source({pstatb, [](std::string_view n) { return pecon(n); }, pstath, penut});
  ConstantsMod& c = constants_mod();
  c.au = pecon("AU");
  c.kms_per_auday = c.au / 86400.0;
  c.gm_km_to_au = 1.0 / (c.kms_per_auday * c.au * c.kms_per_auday);
  c.clight = pecon("CLIGHT") / c.kms_per_auday;
  c.emrat = pecon("EMRAT");
  c.emrat1 = c.emrat + 1.0;
  if (small_bodies) {
    int n = 0;
    sbopen(kSbeph, id, equinox, start, stop, n);
    for (int k = 0; k < n; ++k) force_settings().sb_flags[static_cast<std::size_t>(k)] = 1;
  }
  return true;
}

// Synthetic planets: body b (1..10) at (100 + b, 0, 0) au from the Sun at the
// barycentre, standing still; masses gm[b] (au^3/day^2); BETA = GAMMA = 1.
struct Synthetic {
  static double* gm() {
    static double g[11] = {};
    return g;
  }
  static void pstatb(double, double, const int codes[11], double states[11][6]) {
    const double au = constants_mod().au;
    for (int b = 0; b <= 10; ++b) {
      if (codes[b] <= 0) continue;
      for (int i = 0; i < 6; ++i) states[b][i] = 0;
      if (b == 10) {
        states[b][1] = 0.00257 * au;  // geocentric Moon
      } else if (b > 0) {
        states[b][0] = (100.0 + b) * au;
      }
    }
  }
  static double pecon(std::string_view name) {
    const double to_au = constants_mod().gm_km_to_au;
    static const char* names[9] = {"GM1", "GM2", "GMB", "GM4", "GM5", "GM6", "GM7", "GM8", "GM9"};
    for (int b = 1; b <= 9; ++b)
      if (name == names[b - 1]) return gm()[b];
    if (name == "BETA" || name == "GAMMA") return 1.0;
    if (name == "AU") return constants_mod().au;
    (void)to_au;
    return 0.0;
  }
};

inline void use_synthetic() {
  set_planetary_source({Synthetic::pstatb, Synthetic::pecon, nullptr, nullptr});
}

// Propagates the state (6 n values) from t0 to t with the driver; returns
// the first m columns at t through intint.
inline void propagate(double epoch, double t0, double t, const double* state, int n, double* out,
                      int m = -1) {
  if (m < 0) m = n;
  const double tend = t > t0 ? 9.9e9 : -9.9e9;
  intini(t0, tend, epoch, std::span<const double>(state, static_cast<std::size_t>(6 * n)), n, false,
         false, false);
  double tt = 0, st[6];
  int found = 0;
  intgrt(t, false, tt, st, found);
  intint(t, m, std::span<double>(out, static_cast<std::size_t>(6 * m)));
}

}  // namespace proptest
