// jpl_file.hpp - the reader of make_pleph: the header of a JPL binary
// ephemeris file (either byte order) and its records.
//
// Every failure ends the run through fail: "make_pleph: " and the text on
// standard error, exit status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace jpl {

// fail - write "make_pleph: " and the text on standard error and exit with 1.
[[noreturn]] void fail(const std::string& text);

struct JplFile {
  std::FILE* f = nullptr;
  bool swap = false;             // file byte order differs from the machine's
  std::vector<unsigned char> head;
  double start = 0, stop = 0, step = 0, au = 0, emrat = 0;
  int ncon = 0, denum = 0;
  int ipt[13][3] = {};           // bodies 1..12, then the librations
  int ncoeff = 0;                // doubles per record
  long long nrec = 0;            // data records
};

// get_u32 - the 4-byte integer at a byte offset of the header, in the
// machine's order.
std::uint32_t get_u32(const JplFile& j, std::size_t at);

// get_f64 - the double at p, swapped when swap is set.
double get_f64(const unsigned char* p, bool swap);

// read_at - n bytes from a byte offset of the file; fails naming what.
void read_at(std::FILE* f, long long offset, void* buf, std::size_t n, const char* what);

// open_jpl - open the file and read and check its header: start before
// stop, a positive step, the header's AU and EMRAT within the bands of the
// ephemeris readers and tarniv (pe_constant_fault; a refusal names the file,
// the value and the band), the pointer table, and whole records covering the
// span.
JplFile open_jpl(const char* name);

}  // namespace jpl
