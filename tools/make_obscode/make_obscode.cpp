// make_obscode - writes the observatory-code file "obscode.mpc".
//
//   make_obscode OUT LIST
//   make_obscode --help
//
// LIST is the minor-planet community's observatory-code list, an HTML page
// whose <pre> block holds one line per code: code in columns 1-3, east
// longitude in 4-13, rho cos phi' in 14-21, rho sin phi' in 22-30, name from
// 31); every code line is copied in that layout, HTML entities decoded. Lines
// whose coordinate fields are not numbers (or blank, for space-based codes)
// are refused with their line number, as are a code line holding a control
// byte other than the tab (a NUL included) and a list whose code lines are
// not followed by the "</pre>" that ends the block (a list cut short). A code
// line is read by the parse the programs' table reads "obscode.mpc" with
// (orbit_fit/obscode_line.hpp, header only): what is written loads, and it
// is written byte for byte as it was read.
//
// The output is written through the project's safe-output routine
// (foundation/outfile): a new or regular OUT is written to a temporary file
// beside it and renamed only when complete, so a failed run never leaves a
// partial file; an existing OUT that is not a regular file (a device, a
// FIFO) is written in place; an OUT the user may not write is refused; OUT
// must not be LIST under any name. It needs only the standard library, the
// system's file calls and foundation/outfile.cpp with its private folders
// (foundation/private_folder.cpp), so the data scripts can compile it on
// the spot. Memory running out ends the run like a refused
// line, naming the list's line being read or the output being written, and
// leaves the old OUT as it was. Exit status 0; 1 with a message on standard
// error.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "obscode_list.hpp"
#include "outfile.hpp"

namespace {

constexpr const char* kUsage = "usage: make_obscode OUT LIST\n";

// std::terminate with a std::bad_alloc, or with no exception at all (not
// even the exception could be made), is memory that ran out.
[[noreturn]] void on_terminate() {
  if (const std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
    } catch (...) {
      std::abort();
    }
  }
  tool_out_of_memory();
}

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "make_obscode: %s\n", text.c_str());
  std::exit(1);
}

// Writes the lines to out; it takes its name only when complete.
void write_output(const std::string& out, const std::string& list, const std::vector<std::string>& lines) {
  tool_step("writing ", out);
  OutFile f;
  const std::string inputs[] = {list};
  if (out_open(out, inputs, f) != OutStatus::ok) fail(f.message);
  // Every byte of a line as it was parsed, not the C string up to a NUL.
  for (const auto& l : lines) {
    std::fwrite(l.data(), 1, l.size(), f.stream);
    std::fputc('\n', f.stream);
  }
  if (out_commit(f) != OutStatus::ok) fail(f.message);
}

std::vector<std::string> from_list(const char* path) {
  errno = 0;
  std::ifstream in(path);
  int why = in ? 0 : (errno != 0 ? errno : EIO);
  // A folder opens but reads as nothing: refused with the reason a read gives.
  struct stat st {};
  if (why == 0 && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) why = EISDIR;
  if (why != 0) fail(std::string("cannot open ") + path + ": " + std::strerror(why));
  // Memory that runs out inside getline is passed on, not taken for the
  // list's end.
  in.exceptions(std::ios::badbit);
  std::vector<std::string> out;
  std::string error;
  if (!obscode_list::read_code_list(in, path, out, error, tool_reading)) fail(error);
  return out;
}

}  // namespace

int main(int argc, char** argv) try {
  std::set_terminate(on_terminate);
  if (const int st = tool_options(argc, argv, "make_obscode", kUsage); st >= 0) return st;
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  std::string same;
  const std::string inputs[] = {argv[2]};
  if (out_check_inputs(argv[1], inputs, same) != OutStatus::ok) fail(same);
  std::vector<std::string> lines = from_list(argv[2]);
  std::string out = argv[1];
  write_output(out, argv[2], lines);
  std::fprintf(stderr, "%s: %zu codes (%s)\n", out.c_str(), lines.size(), argv[2]);
  return 0;
} catch (const std::bad_alloc&) {
  tool_out_of_memory();
}
