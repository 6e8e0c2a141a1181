// force_model_settings.hpp - settings of the dynamical model and of the
// integration, filled from keywords once per run.
//
// Three records are read by the propagation modules:
//   ForceSettings    the force model: switches, nongravitational, jet and
//                    Yarkovsky parameters, small-body perturber flags and
//                    mass overrides (read by the equations of motion);
//   ImpulseSettings  the impulsive velocity change (read by the integrator
//                    driver);
//   CloseApproachLimits  the radius of the sphere watched around each body
//                    (read by the close-approach search).
// intpar_def declares the keywords; intpar_ini reads and converts them (it is
// called once per run by the ephemeris set-up, after the ephemerides are open
// and the run's constants are filled). After each solution step the orbit
// fit adds the corrections of estimated force parameters into these records
// in place.
//
// Units inside: au, days, radians, gravitational parameters in au^3/day^2.
// Keywords give angles in degrees, masses in km^3/s^2 and velocity changes
// in km/s. A mass entry counts as given when it is above -1e99; -9e99 marks
// an entry that is not given (the ephemeris value is used).
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "small_body_list.hpp"

inline constexpr double kMassNotGiven = -9e99;  // marker of a mass entry not given
inline constexpr double kMassGivenAbove = -1e99;  // an entry above this is given

struct ForceSettings {
  bool two_body = false;        // Sun-only Keplerian dynamics
  bool emsep = true;            // Earth and Moon separate (else the barycentre)
  bool jgsep = false;           // Galilean satellites as separate perturbers
  bool relativity = true;       // relativistic term of the Sun
  bool jupobl = false;          // declared and reported only
  bool jupj4 = false;           // declared and reported only
  double amrat = 0;             // area-to-mass ratio, m^2/kg
  double a1 = 0, a2 = 0, a3 = 0;  // radial, transverse, normal nongravitational parameters, au/day^2
  double dt = 0;                // time delay of the nongravitational law, days
  double r0 = 2.808;            // scale distance of g(r), au
  double aln = 0.1112620426;    // normalisation of g(r)
  double nm = 2.15;             // exponent m of g(r)
  double nn = 5.093;            // exponent n of g(r)
  double nk = 4.6142;           // exponent k of g(r)
  double aj1 = 0, aj2 = 0;      // strengths of jets 1 and 2, au/day^2
  double alf = 0, del = 0;      // right ascension, declination of the spin pole, rad
  double et1 = 0, et2 = 0;      // co-latitudes of jets 1 and 2, rad
  double dth = 0;               // lag angle of the jets, rad
  bool yarko = false;           // Yarkovsky acceleration on
  std::string yrk_tag = std::string(128, ' ');  // tag of the Yarkovsky parameter file
  double lgk = -2.0;            // log10 of the thermal conductivity
  double rho = 2500;            // bulk density, kg/m^3
  std::array<int, kMaxSmallBodies> sb_flags{};  // 1: body k of the small-body file perturbs
  std::array<double, 10> pl_mass;   // planet-mass overrides, au^3/day^2 (bodies 1..10)
  std::array<double, 4> gs_mass;    // Io, Europa, Ganymede, Callisto, au^3/day^2
  std::array<double, kMaxSmallBodies> sb_mass;  // small-body masses, au^3/day^2
  ForceSettings() {
    pl_mass.fill(kMassNotGiven);
    gs_mass.fill(kMassNotGiven);
    sb_mass.fill(kMassNotGiven);
  }
};

struct ImpulseSettings {
  double dvx = 0, dvy = 0, dvz = 0;  // velocity change, au/day
  double dvt = 0;                    // its time, days from the base epoch of the run
};

// Close-approach limits, au, by body index: 1..9 the planets, 10 the Moon,
// 11..14 the Galilean satellites, 14 + k body k of the small-body file
// (index 0 unused). Before derivs_calim they hold the keyword defaults.
struct CloseApproachLimits {
  std::array<double, 15 + kMaxSmallBodies> limit{};
  CloseApproachLimits();
};

// Saved keyword values of the integration settings.
struct IntparState {
  std::array<double, 3> tol{1e-13, 1e-8, 1e-6};  // absolute tolerances: state, element partials, others
  double cstep = 1.0;                  // trajectory-file spacing, days
  std::array<double, 2> tspan{0, 0};   // trajectory-file span, JED
  bool quiet = true;                   // no progress display
  int nstep = 0;                       // progress interval, steps
  std::array<double, 10> climp{0.1, 0.5, 0.5, 0.5, 2.0, 2.0, 2.0, 2.0, 1.0, 0.003};  // au
  std::array<double, 4> climgs{0.003, 0.005, 0.007, 0.014};                          // au
  std::array<double, kMaxSmallBodies> climsb;                                         // au
  double mps = 86.4 / 149597870.691;   // 1 m/s in au/day: 86.4 / AU
  double base_epoch = 0;               // JED of the last intpar_ini
  int num_small_bodies = 0;            // selected small bodies, kept for the dump
  SmallBodyList small_bodies;          // bodies of the small-body file at intpar_ini
  IntparState() { climsb.fill(0.05); }
};

// What intpar_ini calls besides the keyword store. The integrator driver and
// the Yarkovsky model are reached through these, so that the settings can be
// read, and tested, without them.
struct IntparLinks {
  // Bodies of the open small-body file; null when none is open.
  const SmallBodyList* small_bodies = nullptr;
  // Integrator driver: tolerances (TOL given), trajectory-file spacing and
  // span (TSPAN given), progress interval. An empty function is not called.
  std::function<void(const std::array<double, 3>& tol)> inttol;
  std::function<void(double cstep, const std::array<double, 2>& tspan)> intf10;
  std::function<void(int nstep)> intdin;
  // Yarkovsky set-up, called when YARKO is on: returns its status (0 ok)
  // and sets its message. Empty: the model is not available and YARKO on
  // ends the run.
  std::function<int(std::string& message)> yarko_ini;
  // Lines of the warning blocks (two-body dynamics, no relativity). Empty:
  // errmsg, on the error stream and in the report on standard output; a
  // program whose standard output holds data only sends them elsewhere.
  std::function<void(std::string_view line)> warn;
};

// intpar_def - declare the keywords of the force model and the integration:
//   CLIMSB(128):f  SB_MASS(128):f  CLIMP(10):f CLIMGS(4):f
//   PL_MASS(10):f GS_MASS(4):f
//   EMSEP:l JGSEP:l JUPOBL:l JUPJ4:l TWO_BODY:l RELATIVITY:l
//   A1:f A2:f A3:f R0:f ALN:f NM:f NN:f NK:f DT:f AMRAT:f
//   AJ1:f AJ2:f ALF:f DEL:f ET1:f ET2:f DTH:f
//   YARKO:l YRKFILE:c YRK_TAG:c LGK:f RHO:f
//   DVT:t DVX:f DVY:f DVZ:f
//   QUIET:l NSTEP:u TOL(3):f CSTEP:f TSPAN(2):t
// Given:     flags  std::string*  optional: receives "-q", the flag list
//                                 that intpar_flags understands (blank-padded
//                                 to the text's length when longer)
void intpar_def(std::string* flags = nullptr);

// intpar_flags - read blank-separated flags from the start of a text.
// Given:     text  string_view
// Notes:     Stops at the first item that does not begin with "-" or at the
//            end of the text; "-q" sets the QUIET default to true; other
//            flags are passed over.
void intpar_flags(std::string_view text);

// intpar_ini - read the keywords into the settings, select the small-body
// perturbers and convert the masses.
// Given:     base_epoch   double   JED, base epoch of the run (DVT is relative to it)
//            links        IntparLinks  small-body list, driver and Yarkovsky set-up
// Given and returned:
//            names        texts    perturber list (SBPERT, 40 characters):
//                                  first entry "F" none, "T" every body of
//                                  the file, else body names; on return the
//                                  selected bodies in file order
// Returned:  count        int      number of selected small bodies (left as
//                                  it was when TWO_BODY is on)
//            tspan_given  bool     keyword TSPAN was given
// Notes:     1) Order: TOL, CSTEP/TSPAN, QUIET/NSTEP, close-approach limits,
//               TWO_BODY (on: warning block, limits built, and return), RELATIVITY
//               (off: warning block; either block through links.warn when
//               set), the model keywords (jet angles given in
//               degrees become radians), the limits, the velocity change
//               (km/s to au/day through the parameter list's factor, else
//               KMS_PER_AUDAY), the Yarkovsky switch, perturber selection,
//               small-body masses, planet and satellite mass overrides.
//            2) The first entry of names selects "F" or "T" only when it is
//               exactly that letter (blank-padded, either case); a body name
//               such as "Flora" or "Themis" is a name.
//            3) Ends the run: a small-body file of more than 128 bodies
//               ("Too many small bodies in SB ephemeris.", tag intpar_ini);
//               a perturber list without an open small-body file (tag
//               SBSIZE); a name not on the file (tag SBFIND); a small-body
//               mass parameter for a body not on the file (tag SBCON); a
//               failing Yarkovsky set-up (tag intpar_ini, its message).
//            4) When the parameter list holds small-body masses, the block
//               " Small Body Mass Est." with one line per mass is written
//               on standard output.
void intpar_ini(double base_epoch, std::span<std::string> names, int& count, bool& tspan_given,
                const IntparLinks& links = {});

// intpar_dump - append the settings that differ from the defaults as
// keyword text, through the line builder (linchk after each item; the
// caller writes what is left with linwrt).
// Given and returned:
//            buffer  std::string  text buffer (its size is its room)
//            pos     int          running position
void intpar_dump(std::string& buffer, int& pos);

// derivs_calim - build the close-approach limits.
// Given:     climp   double[10]   planets and Moon, au
//            climgs  double[4]    Galilean satellites, au (used with JGSEP)
//            climsb  double[128]  small bodies, au
// Notes:     Each limit is at least a floor (planets 0.0002 ... 0.015, the
//            others 0.0001); the Earth's sphere holds the Moon's, and with
//            JGSEP Jupiter's holds the satellites'.
void derivs_calim(std::span<const double, 10> climp, std::span<const double, 4> climgs,
                  std::span<const double, kMaxSmallBodies> climsb);

// The records (mutable: the fit corrects them in place, the force model
// switches the Yarkovsky effect off after a failure).
ForceSettings& force_settings();
ImpulseSettings& impulse_settings();
const CloseApproachLimits& close_approach_limits();
const IntparState& intpar_state();

// force_settings_reset - every record back to its defaults (tests).
void force_settings_reset();
