// sim_fail.cpp - the reader's failure exit. In a file of its own: where the
// compiler sees that it only ends the process, it takes its callers for
// functions that cannot throw and keeps no cleanup on them, and the fuzz
// target, which turns the exit into an exception, would lose what they hold
// (the open file too).
#include <cstdio>
#include <cstdlib>

#include "sim_input.hpp"

namespace sim {

[[noreturn]] void fail(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "simulate_obs: %s\n", text.c_str());
  std::exit(1);
}

}  // namespace sim
