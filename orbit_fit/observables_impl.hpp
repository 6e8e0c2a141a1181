// observables_impl.hpp - shared by the light-time and radar routines only.
#pragma once

// dense_state_at - object state at t inside the integrator's last step, from
// the dense-state source of observables.hpp (intint by default).
void dense_state_at(double t, double x[6]);
