// nv_od - orbit fit of the six cometary elements to the observations of
// "test.obs", starting from the epoch and elements of "test.inp".
#include <new>

#include "errmsg.hpp"
#include "fit_road.hpp"

// syexit checks that the report reached standard output before ending. Memory
// that runs out anywhere ends the run with the step named, never in
// std::terminate.
int main() try {
  syexit(run_fit_road(FitKind::cometary));
} catch (const std::bad_alloc&) {
  fit_road_out_of_memory();
}
