// planetary_source.hpp - the planetary ephemeris as the time-scale and
// station routines use it: barycentric states of the Sun, planets and Moon,
// and named constants.
//
// The routines reach the ephemeris reader through this pair of entries, set
// once by the ephemeris set-up (or by a test with a reader of its own).
// Before one is set, a request ends the run as a request to an unopened
// ephemeris does.
#pragma once

#include <string_view>

struct PlanetarySource {
  // pstatb - barycentric states at the two-part time t1 + t2 (Julian
  // ephemeris date). codes[i] for slot i: <= 0 nothing, 1 position, >= 2
  // position and velocity. Slot 0 the Sun, slot i body i for i = 1..10:
  // 1..9 Mercury..Pluto (3 the Earth-Moon barycentre), 10 the geocentric
  // Moon; the others barycentric. km, km/s, mean equator and equinox of the
  // ephemeris system.
  void (*pstatb)(double t1, double t2, const int codes[11], double states[11][6]) = nullptr;
  // pecon - value of a named constant ("AU", "EMRAT", "PESTRT", "PESTOP", ...).
  double (*pecon)(std::string_view name) = nullptr;
  // pstath - heliocentric states at t1 + t2: slot i - 1 body i for i = 1..9,
  // slot 9 the geocentric Moon; codes as for pstatb. km, km/s.
  void (*pstath)(double t1, double t2, const int codes[10], double states[10][6]) = nullptr;
  // penut - nutation in longitude and obliquity (rad) at t1 + t2, with
  // code >= 2 also their rates (rad/s).
  void (*penut)(double t1, double t2, int code, double nut[4]) = nullptr;
};

// set_planetary_source - entries used from now on.
void set_planetary_source(const PlanetarySource& source);

// planetary_source_reset - forget the entries (tests).
void planetary_source_reset();

// pl_pstatb, pl_pecon, pl_pstath, pl_penut - call the entries; abort with
// tag "PSTATB", "PECON", "PSTATH" or "PENUT" and "Planetary ephemeris not
// opened before use" when none is set.
void pl_pstatb(double t1, double t2, const int codes[11], double states[11][6]);
double pl_pecon(std::string_view name);
void pl_pstath(double t1, double t2, const int codes[10], double states[10][6]);
void pl_penut(double t1, double t2, int code, double nut[4]);
