// nv_od_car - orbit fit of the heliocentric position and velocity at the
// fit epoch to the observations of "test.obs", starting from the epoch and
// cometary elements of "test.inp".
#include "fit_road.hpp"

int main() { return run_fit_road(FitKind::cartesian); }
