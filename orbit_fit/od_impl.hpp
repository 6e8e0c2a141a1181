// od_impl.hpp - internals shared by the od_*.cpp files of od_mod (and its
// tests): the writable module state and the message builder.
#pragma once

#include <string_view>

#include "od_mod.hpp"

// od_state_rw - the module state, writable.
OdState& od_state_rw();

// od_fail - set status and the message "routine error (status): sentence".
void od_fail(int& status, int code, std::string_view routine, std::string_view sentence);

// od_blank_msg - the message back to blanks (on entry of every routine).
void od_blank_msg();
