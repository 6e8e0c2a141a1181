// jpl_fail.cpp - the reader's failure exit. In a file of its own: where the
// compiler sees that it only ends the process, it takes its callers for
// functions that cannot throw and keeps no cleanup on them, and the fuzz
// target, which turns the exit into an exception, would lose what they hold.
#include <cstdio>
#include <cstdlib>

#include "jpl_file.hpp"

namespace jpl {

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "make_pleph: %s\n", text.c_str());
  std::exit(1);
}

}  // namespace jpl
