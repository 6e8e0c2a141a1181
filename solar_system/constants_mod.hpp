// constants_mod.hpp - astronomical constants of the run, shared by the
// solar-system and orbit-fit modules.
//
// The record holds compiled initial values until the ephemeris set-up
// overwrites them from the planetary ephemeris; modules that run before that
// (the observatory-code table) use the initial values.
#pragma once

struct ConstantsMod {
  double au = 149597870.691;               // km per au
  double clight = 173.1446326846569;       // speed of light, au/day
  double emrat = 81.30056;                 // Earth/Moon mass ratio
  double emrat1 = 82.30056;                // emrat + 1
  double kms_per_auday = 1731.456836701389;  // km/s in one au/day: au / 86400
  double gm_km_to_au = 2.229724720949182e-15;  // km^3/s^2 to au^3/day^2
  double sin_obliquity = 0;                // obliquity of the ephemeris system
  double cos_obliquity = 0;
};

// constants_mod - the run's constants (written only by the ephemeris set-up).
ConstantsMod& constants_mod();

// constants_mod_reset - back to the compiled initial values (tests).
void constants_mod_reset();
