// model_setup.hpp - what every program that integrates orbits sets up the
// same way: the keyword declarations of the force model and the time and
// station machinery, and the entries the ephemeris set-up calls.
#pragma once

#include "ephemeris.hpp"

// Reference Julian ephemeris date of the programs: internal times are days
// from it.
inline constexpr double kJedRef = 2450000.5;

// declare_model_keywords - the declarations of the solar-system modules,
// in the programs' order: "ETMFILE:c", icsdef, open_eph_def, eop_def,
// intpar_def (no flag list).
void declare_model_keywords();

// note_model_inputs - note (note_input) the data files the model may read
// later in the run: the planetary and small-body ephemerides, the EOP and
// ET-UT files, the Galilean-satellite coefficients, the Yarkovsky table,
// the observatory-code lists and, for a fit, the a priori
// square-root-information file, each resolved as its opener resolves it.
// Called before a program writes its first output, so that no output
// (standard output included) can replace one of them. The keywords must be
// declared (declare_model_keywords, and od_def for APR_SRIFILE).
void note_model_inputs(bool fit = true);

// model_links - the entries open_eph needs: the integrator driver's
// setters, the Yarkovsky set-up and the Galilean-satellite theory.
OpenEphLinks model_links();
