// obs80_die.cpp - the conversion's failure exit. In a file of its own: where
// the compiler sees that it only ends the process, it takes its callers for
// functions that cannot throw and keeps no cleanup on them, and the fuzz
// target, which turns the exit into an exception, would lose what they hold.
#include <cstdio>
#include <cstdlib>

#include "obs80_record.hpp"

namespace obs80 {

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "obs80_to_obs: %s\n", text.c_str());
  std::exit(1);
}

}  // namespace obs80
