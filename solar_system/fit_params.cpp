/*
 * Holds the run's single FitParams; reset restores its default-constructed values.
 */
#include "fit_params.hpp"

namespace {
FitParams s;
}

FitParams& fit_params() { return s; }

void fit_params_reset() { s = FitParams{}; }
