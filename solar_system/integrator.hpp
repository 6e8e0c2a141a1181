// integrator.hpp - the integrator driver: every orbit propagation runs
// through it.
//
// It owns the integration array, drives the variable-order integrator
// (diva.hpp) by reverse communication, answers its derivative requests with
// the equations of motion (force_model.hpp), applies the impulsive velocity
// change at the start, shows progress on the terminal, watches for close
// approaches, and can write a trajectory file on unit 10 and an integration
// summary on standard output. One integration is active at a time.
//
// Times are days from the base epoch of the integration unless said
// otherwise. The caller's array is state(6, n) as x, y, z, vx, vy, vz per
// column (au, au/day): column 1 the heliocentric state, columns 2..n its
// partials (2..7 with respect to the six initial elements, or the identity
// for a Cartesian set; then one per parameter of the list with a partial
// column, starting at zero). n is 1 or 7 to 21.
//
// Protocol: fill the state; optionally intdhd; intini(t0, tend, ...);
// intgrt(tout, ...) as often as needed (it returns at a step end); intint
// for any time inside the last step; intfin when done.
#pragma once

#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "force_model_settings.hpp"

inline constexpr int kIntMaxColumns = 21;  // columns the integrator's arrays hold
inline constexpr int kIntY = 252;          // values of Y: two areas of 6n
inline constexpr int kIntF = 1011;         // places of F: derivatives, tables, tolerances
inline constexpr int kIntKord = 74;

struct IntegratorState {
  // Settings kept across integrations.
  std::array<double, 3> tol{1e-13, 1e-8, 1e-6};  // absolute tolerances: state, element partials, others
  double cstep = 1.0;                   // trajectory-file spacing, days
  std::array<double, 2> tspan{0, 0};    // trajectory-file span, JED
  int nstep = 100;                      // progress interval, steps (0 none)
  std::string heading;                  // progress title, at most 80 characters
  // The active integration.
  long steps = -1;                      // -1 no integration; else steps taken
  long records = 0;                     // trajectory records written
  int n = 0, nte = 0;                   // columns and equations (3n)
  double base = 0;                      // JED of the integration times
  bool file10 = false, print = false, closeapp = false;
  int countdown = 0;                    // steps to the next progress line
  double hmax = -1e30, tmax = 0;        // largest |H| after step 15, days; its time
  double hmin = 1e30, tmin = 0;         // smallest |H| after step 15, days; its time
  double cstep_run = 0;                 // signed trajectory spacing of this integration
  double tspan_end = 0;                 // end of the trajectory span, days from base
  long derivs = 0;                      // derivative requests answered
  // Integrator arrays.
  double tspecs[5] = {};
  double y[kIntY] = {};
  double f[kIntF] = {};
  int kord[kIntKord] = {};
  // work
  std::FILE* f10 = nullptr;             // trajectory file
};

const IntegratorState& integrator_state();

// integrator_reset - settings to their defaults, no integration active, the
// trajectory file closed (tests).
void integrator_reset();

// intdhd - progress title: up to 80 characters of text.
void intdhd(std::string_view text);

// inttol - absolute error tolerances: column 1 positions, columns 2..7,
// columns 8 on.
void inttol(const std::array<double, 3>& tol);

// intf10 - trajectory-file spacing (days) and span (JED).
void intf10(double cstep, const std::array<double, 2>& tspan);

// intdin - progress interval in steps (0: no progress display).
void intdin(int nstep);

// intpar_driver_links - the driver's setters as the force-model settings
// call them (inttol, intf10, intdin of IntparLinks).
void intpar_driver_links(IntparLinks& links);

// intini - start an integration.
// Given:     t0, tend  double  start and end time (days from epoch); tend
//                              gives the direction and is a stop point no
//                              step passes
//            epoch     double  JED, base of the times
//            state     double[6 n]  x, y, z, vx, vy, vz per column
//            n         int     1 or 7 to 21
//            file10, print, closeapp  bool  trajectory file, summary lines,
//                              close-approach search
// Notes:     1) Ends the run (tag "INTINI"): a column count other than 1 or
//               7 to 21; tend = t0 ("T=TEND"); a trajectory file asked for
//               with spacing 0 ("File 10 step size = 0") or a span end at 0
//               ("Invalid file 10 time span").
//            2) DVX, DVY, DVZ that stand in the parameter list are added to
//               the velocity when t0 is exactly DVT and t0 < tend; their
//               partial columns get 1 in that velocity component.
//            3) The saved span and spacing are not changed.
void intini(double t0, double tend, double epoch, std::span<const double> state, int n, bool file10,
            bool print, bool closeapp);

// intgrt - advance the integration by whole steps.
// Given:     tout    double  target time
//            single  bool    one step only
// Returned:  t_out      double     end of the last step (not tout)
//            state_out  double[6]  column 1 there: x, y, z, vx, vy, vz
//            found      int        close-approach candidates of the last step
// Notes:     At least one step is taken; returns at the first step end that
//            has reached tout, after one step when single, or when a close
//            approach was found. Idle: errabt("INTGRT", "INTINI not called first").
void intgrt(double tout, bool single, double& t_out, double state_out[6], int& found);

// intint - the first m columns at a time inside the last step, without
// disturbing the integration.
// Given:     t  double  time; m  int  1 <= m <= n
// Returned:  state  double[6 m]  x, y, z, vx, vy, vz per column
// Notes:     Idle: errabt("INTINT", "INTINI not called first"); m outside
//            1..n ends the run under the same tag.
void intint(double t, int m, std::span<double> state);

// intfin - end the integration: close the trajectory file, write the
// summary lines when asked. Idle: errabt("INTFIN", "INTINI not called first").
void intfin();

// intssz - the current step H, days.
void intssz(double& h);

// intsta - steps taken (-1 when idle) and trajectory records written.
void intsta(int& steps, int& records);
