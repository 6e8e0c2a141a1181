// nv_od - orbit fit of the six cometary elements to the observations of
// "test.obs", starting from the epoch and elements of "test.inp".
#include "fit_road.hpp"

int main() { return run_fit_road(FitKind::cometary); }
