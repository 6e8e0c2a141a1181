/*
 * Keeps one file-local set of ephemeris-reader entries for the whole program and forwards each pl_
 * request to its entry. Before calling, each wrapper checks that its own entry is set and
 * otherwise hands its tag and message to errabt.
 */
#include "planetary_source.hpp"

#include "errmsg.hpp"

namespace {
PlanetarySource s;
}

void set_planetary_source(const PlanetarySource& source) { s = source; }

// A value-initialised PlanetarySource has every entry null, so after a reset each pl_ call reaches
// errabt until set_planetary_source runs again.
void planetary_source_reset() { s = PlanetarySource{}; }

void pl_pstatb(double t1, double t2, const int codes[11], double states[11][6]) {
  if (s.pstatb == nullptr) errabt("PSTATB", "Planetary ephemeris not opened before use");
  s.pstatb(t1, t2, codes, states);
}

double pl_pecon(std::string_view name) {
  if (s.pecon == nullptr) errabt("PECON", "Planetary ephemeris not opened before use");
  return s.pecon(name);
}

void pl_pstath(double t1, double t2, const int codes[10], double states[10][6]) {
  if (s.pstath == nullptr) errabt("PSTATH", "Planetary ephemeris not opened before use");
  s.pstath(t1, t2, codes, states);
}

void pl_penut(double t1, double t2, int code, double nut[4]) {
  if (s.penut == nullptr) errabt("PENUT", "Planetary ephemeris not opened before use");
  s.penut(t1, t2, code, nut);
}
