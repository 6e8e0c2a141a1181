// nv_od - orbit fit of the six cometary elements to the observations of
// "test.obs", starting from the epoch and elements of "test.inp".
#include "errmsg.hpp"
#include "fit_road.hpp"

// syexit checks that the report reached standard output before ending.
int main() { syexit(run_fit_road(FitKind::cometary)); }
