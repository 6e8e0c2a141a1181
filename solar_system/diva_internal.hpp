// diva_internal.hpp - routines shared by the integrator's source files.
#pragma once

#include <span>
#include <string_view>

#include "diva.hpp"

// The process-wide state (defined in diva_setup.cpp).
DivaState& diva_mut();

// Y offset of equation i (0-based).
inline int diva_yoff(const DivaState& st, int i) {
  return st.uniform_order != 0 ? st.uniform_order * i : st.yoff[static_cast<size_t>(i)];
}

// Folds the derivatives of the last step into the tables (LDT = 0 -> 1) for
// every equation of the integration.
void diva_fold(DivaState& st, std::span<double> f, std::span<const int> kord);

// Interpolates the first neq equations at T (Part of divain without the
// range check and LDT handling).
void diva_interp_at(DivaState& st, double t, std::span<double> y, std::span<double> f,
                    std::span<const int> kord, int neq);

// Writes a diagnostic of the integrator through the message processor.
// text starts with the routine name and "$B"; ints and reals feed its
// escapes; level = 10*stop + print; index is the error index; leave_open
// ends with action 50 instead of 51.
void diva_message(std::string_view text, std::span<const int> ints, std::span<const double> reals,
                  int level, int index, bool leave_open);
