// textfmt.hpp - tarniv's own fixed-column text helpers.
#pragma once

#include <string>

namespace tarniv {

// fmt_f - x in fixed-point form, right-aligned in w columns with d decimals (Fw.d);
// a value too wide for the field, or not finite, fills the field with '*'.
std::string fmt_f(double x, int w, int d);

}  // namespace tarniv
