// yarkovsky.hpp - the Yarkovsky acceleration (thermal recoil of an asteroid)
// for the equations of motion, with its partial derivatives.
//
// The model and its parameters come from a Yarkovsky parameter file
// (keyword and environment variable "YRKFILE", default "./<base>.yrk"),
// read once by yarko_ini:
//   - a file whose "YRK_VER" is below 2 holds a table of accelerations in
//     the orbital frame (P toward perihelion, Q 90 degrees ahead, K normal)
//     against the anomaly and log10 of the thermal conductivity; it is
//     interpolated with dilupm (dilup.hpp);
//   - otherwise (or without "YRK_VER") the linear theory of the diurnal and
//     seasonal effect on a spherical body is used (yarko_lin_*).
// The acceleration is scaled from the reference density of the file to the
// bulk density RHO of the call. Units: au, days; densities kg/m^3.
//
// Messages: every public routine of the module resets the module message to
// "<name>: No error."; a failure writes " <name> ( <status> ): <text>" (a
// free-format line). yarko_lin_ini resets its own message to "No error!".
// A failure of yarko_ini caused by a value of the file adds a second line:
// " YRK file <name> line <n>: " and what was found there.
#pragma once

#include <string>
#include <vector>

// Statuses of yarko_ini (0: success).
enum YarkoIniStatus : int {
  kYarkoOk = 0,
  kYarkoHeaderEof = 1,        // "EOF in YRK header."
  kYarkoHeaderRead = 2,       // "I/O error reading yrk header; iostat=" code (also a bad header value)
  kYarkoKAlloc = 3,           // "Error allocating k: stat=" code
  kYarkoKBeforeNk = 4,        // "K cannot appear before N_K in YRK file."
  kYarkoTableAlloc = 5,       // "Error allocating v or a: stat=" code
  kYarkoTableRead = 6,        // "I/O error reading yrk accels; iostat=" code
  kYarkoTableLong = 7,        // "YRK table longer than N_ANOM."
  kYarkoRowRead = 8,          // "I/O error on internal read of yrk accels; iostat=" code
  kYarkoTableShort = 9,       // "YRK table shorter than N_ANOM: " rows read
  kYarkoTableSize = 10,       // "YRK table needs N_ANOM >= 1 and N_K >= 1: " values
  kYarkoGridOrder = 11,       // "YRK grid does not increase strictly." and the values
  kYarkoBadFrame = 21,        // "Unknown input reference frame: FRAME=" three characters
  kYarkoLinIni = 81,          // "Error in call to yarko_lin_ini:" and its message
};

// Statuses of yarko_lin_ini (0: success).
enum YarkoLinStatus : int {
  kYarkoLinOk = 0,
  kYarkoLinCetpv = 1,         // "Error in call to cetpv:" and its text
  kYarkoLinPvtce = 2,         // "Error in call to pvtce:" and its text
  kYarkoLinEcc = 3,           // eccentricity outside (0, 1)
  kYarkoLinAxis = 4,          // semimajor axis not positive
  kYarkoLinParam = 5,         // a parameter of the record out of its range: name and value
};

// Parameter record of the linear model (the order of yarko_lin_ini's p).
struct YarkoLinParams {
  double pole_ra = 0, pole_dec = 0;  // spin axis, deg, equatorial
  double k0 = 0.01;      // conductivity constant term, W/(m K)
  double k1 = 0;         // conductivity coefficient of (T_avg/1000)^3
  double rho_s = 1700;   // surface density, kg/m^3
  double rho_b = 2500;   // bulk density, kg/m^3
  double radb = 250;     // radius, m
  double omega = 0.0002; // spin frequency, rad/s
  double absorp = 0.9;   // absorptivity (1 - Bond albedo)
};

// State of the linear model (yarko_lin_mod).
struct YarkoLinState {
  std::string message = "No error!";
  bool ready = false;
  YarkoLinParams p;
  double spin[3] = {};    // unit spin axis, equatorial
  double a = 0, e = 0;    // semimajor axis (au) and eccentricity
  double n = 0;           // mean motion, rad/s
  double fa = 0;          // solar flux at a, W/m^2
  double ta = 0;          // temperature at a, K
  double ecc_factor = 0;  // (1 - e^2)^(3/8)
  double sp = 0, sq = 0;  // s.P and s.Q of the equatorial orbit
  double obliquity = 0;   // angle of s from the orbit normal, deg
  int k_max = 0;
  std::vector<double> alpha, beta;  // alpha_k, beta_k, k = 1..k_max
  // seasonal series, fixed by the set-up: coefficients of cos kM and sin kM
  std::vector<double> ck, dk;
  double season_scale = 0;  // ABSORP F_a / (3 c RADB RHO_B (1 + lambda)), m/s^2
};

// State of yarko_mod.
struct YarkoState {
  std::string yrk_tag = std::string(128, ' ');  // YRK_TAG keyword value, 128 characters
  std::string message;                          // last message (256 characters at most)
  bool ready = false;          // yarko_ini succeeded
  bool tabulated = false;      // version below 2: the tabulated model
  double version = 0;          // "YRK_VER" (0 when absent)
  double om = 0, w = 0, inc = 0;  // orbit angles, deg, ecliptic
  double a = 0, e = 0;         // semimajor axis (au), eccentricity
  double rho_ref = 2500;       // reference density of the file, kg/m^3
  int n_anom = 0, n_k = 0;     // table rows, conductivity columns
  int n_deg[2] = {0, 0};       // interpolation degrees (anomaly, conductivity)
  double pole[2] = {0, 0};     // spin axis RA, Dec, deg
  double k0 = 0.01, k1 = 0, rho_s = 1700, rho_b = 2500, radb = 250, omega = 0.0002, absorp = 0.9;
  int k_max = 12;
  double rot[3][3] = {};       // orbital frame to equator: columns P, Q, K
  std::vector<double> grid;    // anomalies (rad), then log10 conductivities
  std::vector<double> table;   // per component, N_ANOM x N_K, au/day^2, equatorial
  // interpolation set-up (dilupm)
  int ntab[6] = {};
  int lup[2] = {1, 1};
  // from the last yarko_accel
  bool want_r = false, want_lgk = false, want_rho = false;
  double part_r[3][3] = {};    // d a / d r, row = component of a
  double part_lgk[3] = {};     // d a / d LGK, au/day^2
  double part_rho[3] = {};     // d a / d RHO, au/day^2 per kg/m^3
  // work
  double eopt[100] = {};       // dilupm work area: derivatives from EOPT(2)
};

const YarkoState& yarko_state();
const YarkoLinState& yarko_lin_state();

// yarko_tag - the module's YRK_TAG (the keyword value read by the settings
// before yarko_ini; yarko_ini replaces it with the file's tag).
std::string& yarko_tag();

// yarko_message - the module's last message.
const std::string& yarko_message();

// yarko_reset - both models back to their start (tests).
void yarko_reset();

// yarko_ini - read the Yarkovsky parameter file and set up its model.
// Returned:  status  int  YarkoIniStatus; the message says what failed
// Notes:     1) The file is opened with bnfopn (keyword and variable
//               YRKFILE, directory ".", extension "yrk"); a missing file
//               ends the run there. It is closed before returning.
//            2) A blank YRK_TAG becomes "NULL"; a file tag that differs from
//               a non-blank YRK_TAG writes "*** WARNING: YRK_TAG has changed."
//            3) Linear model: writes the parameter report on standard output.
//            4) The rows of a table must number exactly N_ANOM, and their
//               anomalies, like the conductivities of the " K " record,
//               must increase strictly. The degrees of "N_DEG" must lie in
//               [0, kDilupMaxDegree] (status 2, iostat=2: out of range).
//            5) N_K is at most kYarkoMaxNk, the values one record can hold;
//               N_ANOM at most the rows of 1 + 3 N_K values that the rest of
//               the file can hold. Larger counts are refused before anything
//               is allocated for them (statuses 3 and 5).
//            6) The parameters of the linear model are checked by
//               yarko_lin_ini (status 81); the line of the record that gave
//               the value follows the message.
void yarko_ini(int& status);

// Most conductivities of a file: the values a record of 1024 characters can
// hold (one character and a separator each).
inline constexpr int kYarkoMaxNk = 512;

// yarko_ini_tag - yarko_ini for a caller that keeps the YRK_TAG keyword
// value itself (the force-model settings): the tag is handed in, replaced by
// the file's, and the module message is returned.
// Given and returned:
//            tag      std::string  YRK_TAG, 128 characters (blank-padded)
// Returned:  message  std::string  the module message
//            (function)  int       the status of yarko_ini
int yarko_ini_tag(std::string& tag, std::string& message);

// yarko_accel - Yarkovsky acceleration at a heliocentric state.
// Given:     r, v      double[3]  equatorial position (au) and velocity (au/day)
//            lgk       double     log10 of the thermal conductivity (tabulated model)
//            rho       double     bulk density, kg/m^3 (> 0)
//            want_r, want_lgk, want_rho  bool  partials to keep for yarko_part
// Returned:  a         double[3]  au/day^2 (untouched on failure)
//            status    int        0; 1 a dilupm error, the model not set up,
//                                 rho not positive, partials asked of a table
//                                 of degree 0 in either direction, or an acceleration or
//                                 requested partial that is not finite (a
//                                 and the kept partials untouched)
void yarko_accel(const double r[3], const double v[3], double lgk, double rho, bool want_r, bool want_lgk,
                 bool want_rho, double a[3], int& status);

// yarko_part - copy the partials kept by the last yarko_accel.
// Returned:  part_r    double[3][3] (row = component of a) or null
//            part_lgk  double[3] or null
//            part_rho  double[3] or null
//            status    int* or null: 1, 2, 3 when part_r, part_lgk, part_rho
//                      was asked for but not requested at the last call (the
//                      last such failure wins; its argument is untouched)
void yarko_part(double (*part_r)[3], double* part_lgk, double* part_rho, int* status);

// yarko_lin_ini - set up the linear model.
// Given:     p       the parameter record
//            ce      double[6]  cometary elements e, q (au), TP, node, peri,
//                               incl (deg), ecliptic of the ephemeris system
//            k_max   int        terms of the seasonal series
// Returned:  status  YarkoLinStatus (message in yarko_lin_state())
// Notes:     1) Writes the parameter report on standard output on success.
//            2) Refused (status 5): a right ascension that is not finite, a
//               declination outside [-90, 90] degrees, K_0, RHO_S, RHO_B,
//               RADB or OMEGA not positive, ABSORP outside (0, 1], K_1 not
//               finite.
void yarko_lin_ini(const YarkoLinParams& p, const double ce[6], int k_max, int& status);

// yarko_lin_acc - diurnal plus seasonal acceleration, au/day^2.
void yarko_lin_acc(const double r[3], const double v[3], double a[3]);

// yarkdi - diurnal term at heliocentric position r (au), au/day^2.
void yarkdi(const double r[3], double a[3]);

// yarkse - seasonal term at the heliocentric state (r, v), au/day^2.
void yarkse(const double r[3], const double v[3], double a[3]);

// bessel - Bessel function of the first kind J_n(x) and its derivative.
// Notes:     dJ = (J_{n-1} - J_{n+1}) / 2 (-J_1 for n = 0), which holds at
//            x = 0 as well.
void bessel(int n, double x, double& j, double& dj);

// yarko_response - the response functions G1, G2 of depth parameter x > 0
// and ratio lambda > 0 (shared by the diurnal and seasonal terms).
void yarko_response(double x, double lambda, double& g1, double& g2);
