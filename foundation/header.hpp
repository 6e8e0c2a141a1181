// header.hpp - run header line, start time and the terminal progress display.
#pragma once

#include <string_view>

// prgclo - end an open progress line: writes a line end on the progress unit
// when a line is open; nothing otherwise. Called by syexit.
void prgclo();

// Module state, for tests and reports.
struct HeaderState {
  int progress_length = -1;   // -1 no progress line open; else characters shown
  int progress_unit = 0;      // unit of the terminal device
};

// header_state - read-only view of the module state.
const HeaderState& header_state();

// header_reset - state back to its start (tests only).
void header_reset();
