// de405_source.hpp - test support: the planetary ephemeris entries of the
// time-scale and station routines served by an independent JPL reader
// (Debian's pluto-jpl-eph) on the generated de405.bin, and constants_mod
// filled from that file as the ephemeris set-up fills it.
#pragma once

#include <pluto/jpleph.h>

#include <string>
#include <string_view>

#include "constants_mod.hpp"
#include "planetary_source.hpp"

namespace testsupport {

inline void*& de405_handle() {
  static void* eph = nullptr;
  return eph;
}

inline std::string de405_path() { return std::string(NV_DATA_DIR) + "/de405.bin"; }

// de405_open - open the file once; false when it is absent or unreadable.
inline bool de405_open() {
  if (de405_handle() == nullptr) {
    de405_handle() = jpl_init_ephemeris(de405_path().c_str(), nullptr, nullptr);
  }
  return de405_handle() != nullptr;
}

inline void de405_pstatb(double t1, double t2, const int codes[11], double states[11][6]) {
  void* eph = de405_handle();
  const double au = jpl_get_double(eph, JPL_EPHEM_AU_IN_KM);
  const double et = t1 + t2;
  // pluto targets: 1..9 planets, 10 Moon, 11 Sun, 12 barycentre, 13 Earth-Moon barycentre.
  for (int slot = 0; slot < 11; ++slot) {
    if (codes[slot] <= 0) continue;
    int target = slot == 0 ? 11 : slot == 3 ? 13 : slot;
    int centre = slot == 10 ? 3 : 12;
    double rrd[6];
    jpl_pleph(eph, et, target, centre, rrd, 1);
    for (int i = 0; i < 3; ++i) {
      states[slot][i] = rrd[i] * au;
      if (codes[slot] >= 2) states[slot][3 + i] = rrd[3 + i] * au / 86400.0;
    }
  }
}

inline double de405_pecon(std::string_view name) {
  void* eph = de405_handle();
  if (name == "AU") return jpl_get_double(eph, JPL_EPHEM_AU_IN_KM);
  if (name == "EMRAT") return jpl_get_double(eph, JPL_EPHEM_EARTH_MOON_RATIO);
  if (name == "PESTRT") return jpl_get_double(eph, JPL_EPHEM_START_JD);
  if (name == "PESTOP") return jpl_get_double(eph, JPL_EPHEM_END_JD);
  return 0;
}

// use_de405 - the routines take states from de405.bin; false when absent.
inline bool use_de405() {
  if (!de405_open()) return false;
  set_planetary_source({de405_pstatb, de405_pecon});
  ConstantsMod& c = constants_mod();
  c.au = de405_pecon("AU");
  c.kms_per_auday = c.au / 86400.0;
  c.gm_km_to_au = 1.0 / (c.kms_per_auday * c.au * c.kms_per_auday);
  c.clight = 299792.458 / c.kms_per_auday;
  c.emrat = de405_pecon("EMRAT");
  c.emrat1 = c.emrat + 1.0;
  return true;
}

}  // namespace testsupport
