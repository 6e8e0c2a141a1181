// jpl_file.cpp - the header and records of a JPL binary ephemeris file.
#include "jpl_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "ephemeris.hpp"
#include "textfmt.hpp"

namespace jpl {

std::uint32_t get_u32(const JplFile& j, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, j.head.data() + at, 4);
  return j.swap ? __builtin_bswap32(v) : v;
}

double get_f64(const unsigned char* p, bool swap) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if (swap) v = __builtin_bswap64(v);
  return std::bit_cast<double>(v);
}

void read_at(std::FILE* f, long long offset, void* buf, std::size_t n, const char* what) {
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 || std::fread(buf, 1, n, f) != n) {
    fail(std::string("cannot read ") + what);
  }
}

JplFile open_jpl(const char* name) {
  JplFile j;
  j.f = std::fopen(name, "rb");
  if (j.f == nullptr) fail(std::string("cannot open ") + name + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fileno(j.f), &st) != 0) fail(std::string("cannot stat ") + name);
  j.head.resize(2856);
  if (st.st_size < 2856) fail(std::string(name) + " is too short for a JPL header");
  read_at(j.f, 0, j.head.data(), j.head.size(), "the header");

  // Byte order: the constant count is a small positive number.
  j.swap = false;
  std::uint32_t n = get_u32(j, 2676);
  if (n == 0 || n > 400) {
    j.swap = true;
    n = get_u32(j, 2676);
  }
  if (n == 0 || n > 400) fail("constant count unreadable in either byte order: not a JPL file");
  j.ncon = static_cast<int>(n);
  j.start = get_f64(j.head.data() + 2652, j.swap);
  j.stop = get_f64(j.head.data() + 2660, j.swap);
  j.step = get_f64(j.head.data() + 2668, j.swap);
  j.au = get_f64(j.head.data() + 2680, j.swap);
  j.emrat = get_f64(j.head.data() + 2688, j.swap);
  for (int b = 0; b < 12; ++b)
    for (int c = 0; c < 3; ++c) j.ipt[b][c] = static_cast<int>(get_u32(j, 2696 + 4 * (3 * b + c)));
  j.denum = static_cast<int>(get_u32(j, 2840));
  for (int c = 0; c < 3; ++c) j.ipt[12][c] = static_cast<int>(get_u32(j, 2844 + 4 * c));

  if (!(j.step > 0) || !(j.stop > j.start)) fail("start, stop or step invalid");
  // The header's AU and EMRAT are the ones tarniv takes: judged by the bands
  // of the constant record's (pe_constant_fault), which are tarniv's, so that
  // no file is written that tarniv refuses. An AU outside its band is also
  // what a file that is no JPL file gives.
  for (const auto& [what, v] : {std::pair{"AU", j.au}, std::pair{"EMRAT", j.emrat}})
    if (const std::string fault = pe_constant_fault(what, v); !fault.empty())
      fail(std::string(name) + ": header " + what + " is " + free_real(v) + ", " + fault);
  // Doubles per record: the end of the last coefficient block.
  j.ncoeff = 2;
  for (int b = 0; b < 13; ++b) {
    const int ncm = b == 11 ? 2 : 3;
    if (j.ipt[b][1] == 0) continue;
    if (j.ipt[b][0] < 3 || j.ipt[b][1] < 1 || j.ipt[b][2] < 1 || j.ipt[b][1] > 32)
      fail("pointer table invalid at body " + std::to_string(b + 1));
    // The end of the block, in 64 bits: a damaged table can point past any
    // record a file could hold.
    const long long end = j.ipt[b][0] - 1LL + static_cast<long long>(j.ipt[b][1]) * ncm * j.ipt[b][2];
    if (end > std::numeric_limits<int>::max()) fail("pointer table invalid at body " + std::to_string(b + 1));
    j.ncoeff = std::max(j.ncoeff, static_cast<int>(end));
  }
  const long long recsize = 8LL * j.ncoeff;
  if (st.st_size % recsize != 0 || st.st_size / recsize < 3)
    fail("file length " + std::to_string(st.st_size) + " is not whole records of " +
         std::to_string(recsize) + " bytes");
  j.nrec = st.st_size / recsize - 2;
  const double want = (j.stop - j.start) / j.step;
  if (std::fabs(want - static_cast<double>(j.nrec)) > 1e-9)
    fail("file holds " + std::to_string(j.nrec) + " data records, span needs " + std::to_string(want));
  return j;
}

}  // namespace jpl
