// initial_state.hpp - the heliocentric state at which an integration starts,
// built from keywords: orbital elements in any of several reference
// systems, units and central bodies, or a Cartesian state.
//
// Keywords declared by icsdef: EC, QR, A, N, TP (time, relative to the
// epoch), MA, TPS, TFP, OM, W, IN, X(6), MUIN, PENAM, SYSIN ("B1950",
// "J2000", "MDATE" mean of date, "TDATE" true of date; blank the run's
// system), UNITIN ("AU" or "KM"), BODYIN ("SUN", "MERCURY" ... "PLUTO",
// "MOON"), REFPLN ("ECLIPTIC" or "EQUATOR"; blank: the ecliptic for
// elements, and for a state X the equator in B1950 or J2000 and the
// ecliptic of date in MDATE or TDATE). getsta also reads EPOCH (real, JED),
// which its caller declares.
#pragma once

#include <string>
#include <string_view>

struct InitialStateState {
  double elements[6] = {0, 0, 0, 0, 0, 0};  // EC, QR, TP, OM, W, IN last given to cetpv
  int cetpv_status = 0;                      // status of that conversion
};

// initial_state_state - read-only view (tests).
const InitialStateState& initial_state_state();

// initial_state_reset - forget the last elements (tests).
void initial_state_reset();

// icsdef - declare the keywords of the initial state.
void icsdef();

// Status of getsta; gtsmsg gives each its text.
enum GetstaStatus : int {
  kGetstaOk = 0,
  kGetstaNoEpoch = 1,          // "EPOCH not specified"
  kGetstaOffEphemeris = 2,     // "Initial epoch off ephemeris"
  kGetstaBadSysin = 3,         // "Invalid SYSIN"
  kGetstaBadUnitin = 4,        // "Invalid UNITIN"
  kGetstaBadBodyin = 5,        // "Invalid BODYIN"
  kGetstaMuNotPositive = 6,    // "MU <= 0"
  kGetstaEcNegative = 7,       // "EC < 0"
  kGetstaSizeTwice = 8,        // "Only one of QR, A or N may be specified"
  kGetstaQrNotPositive = 9,    // "QR <= 0"
  kGetstaNNotPositive = 10,    // "N <= 0"
  kGetstaTimeTwice = 11,       // "Only one of TP, MA, TPS or TFP may be specified"
  kGetstaTpsSystem = 12,       // "TPS cannot be used with this SYSIN"
  kGetstaBoth = 13,            // "Elements and X both specified"
  kGetstaNeither = 14,         // "Initial elements not specified"
  kGetstaBadRefpln = 15,       // "Invalid REFPLN"
  kGetstaCetpv = 16,           // "CETPV: " and the conversion's text
};

// getsta - read the keywords and build the initial state.
// Given:     j2000       bool    the run's system: J2000 (true) or B1950
//            base        double  base epoch, JED
//            epoch_name  string_view  a second epoch keyword read after
//                                EPOCH (blank: none)
//            start, stop double  ephemeris span, JED
//            want        bool    partials wanted
// Returned:  epoch       double  JED
//            penam       string  PENAM as given (blank when not)
//            x           double[42]  heliocentric equatorial state of the
//                                run's system (au, au/day); with partials,
//                                then the six partial columns of cetpv
//            partials    bool    the partial columns were formed
//            status      int     GetstaStatus
// Notes:     1) Partials are formed only for Sun-centred elements in au and
//               days (or km converted to them) in the run's own system.
//            2) Mean- and true-of-date input uses the Earth-frame set-up
//               (made here for the run's system and base when not made yet).
void getsta(bool j2000, double base, std::string_view epoch_name, double start, double stop,
            bool want, double& epoch, std::string& penam, double x[42], bool& partials,
            int& status);

// gtsmsg - the text of a getsta status, blank-padded or cut to the length
// of text (its natural length when text is empty).
void gtsmsg(int status, std::string& text);

// getels - the six elements (EC, QR, TP, OM, W, IN) last used by getsta.
void getels(double ce[6]);
