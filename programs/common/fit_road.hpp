// fit_road.hpp - one run of the orbit-fit programs, from "test.obs" and
// "test.inp" in the current directory to "test.obs.out" and the fit report
// on standard output.
//
// The two programs differ only in what they solve for: nv_od the six
// cometary elements, nv_od_car the heliocentric position and velocity at the
// fit epoch. Both identify themselves as "nv_od 1.0".
#pragma once

// What the six orbital values of the fit are.
enum class FitKind {
  cometary,   // EC QR TP OM W IN, element type "CEL"
  cartesian,  // X Y Z VX VY VZ, element type "CAR"
};

// Exit status of a run whose report is complete but whose fit did not
// converge (the convergence status and its remark are written through
// errmsg before the report's end).
inline constexpr int kExitNotConverged = 3;

// Exit status of a run whose fit converged while the data left some
// parameters undetermined (held at their starting values; the message names
// them).
inline constexpr int kExitUndetermined = 4;

// run_fit_road - the whole run.
// Given:     kind  FitKind
// Returned:  int   exit status: 0 when the fit converged, kExitNotConverged
//                  when it did not, kExitUndetermined when it converged with
//                  undetermined parameters; aborts end the process with status -1
//                  (255) through errabt.
int run_fit_road(FitKind kind);

// fit_road_out_of_memory - end a run in which memory ran out (a
// std::bad_alloc that reached the main program): "Memory allocation error
// while STEP." with the step of the run and its caller tag, through errabt
// (status 255; the held output goes).
[[noreturn]] void fit_road_out_of_memory();
