// nv_od_car - orbit fit of the heliocentric position and velocity at the
// fit epoch to the observations of "test.obs", starting from the epoch and
// cometary elements of "test.inp".
#include "errmsg.hpp"
#include "fit_road.hpp"

// syexit checks that the report reached standard output before ending.
int main() { syexit(run_fit_road(FitKind::cartesian)); }
