// header.cpp - run header line, start time and the terminal progress display.
#include "header.hpp"

#include <cstdio>

#include "units.hpp"

namespace {
HeaderState s;

std::FILE* progress_stream() {
  std::FILE* f = unit_stream(s.progress_unit);
  return f != nullptr ? f : stderr;
}
}  // namespace

void prgclo() {
  if (s.progress_length >= 0) {
    std::fputc('\n', progress_stream());
    std::fflush(progress_stream());
  }
  s.progress_length = -1;
}

const HeaderState& header_state() { return s; }

void header_reset() { s = HeaderState{}; }
