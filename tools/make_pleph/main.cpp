// make_pleph - write the planetary ephemeris keyed file from a JPL binary
// ephemeris file.
//
//   make_pleph JPLFILE OUT
//   make_pleph --help
//
// JPLFILE is a JPL binary ephemeris (either byte order): record 1 holds the
// titles, the constant names, start, stop and step, the constant count, AU,
// EMRAT, the pointer table, the DE number; record 2 the constant values;
// then one data record per step. OUT (which must not exist) receives:
//
//   ID           FILE-NUMBER "DEnnn", EQUINOX 2451545.0
//   CONSTANTS    START-JED, STOP-JED, DAY-SPAN, RECORD-SPAN, WQLMB-NAMES,
//                WQLMB-VALUES
//   POINTER      COEFF-PTR, NCOEFFS, NCOEFF-SETS of bodies 1 to 12
//   COEFFICIENTS DATA-RECORD: the two dates and the coefficients of bodies
//                1 to 12 of each JPL record (the librations are left out)
//
// OUT is written under a temporary name beside it and takes its name only
// when complete; a failed run leaves no OUT.
//
// Exit status: 0 written; 1 a file that is not what it should be, an
// unknown option or a failed write (message on standard error); 2 wrong
// arguments.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesto.hpp"
#include "outfile.hpp"

namespace {

constexpr const char* kOut = "OUT";
constexpr const char* kUsage = "usage: make_pleph JPLFILE OUT\n";
constexpr double kEquinoxJ2000 = 2451545.0;   // JED: the DE400 series is on the J2000 frame
constexpr int kMaxNames = 250;                // constants the keyed file holds
constexpr int kMaxRecordValues = 900;         // values of a keyed data record

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "make_pleph: %s\n", text.c_str());
  std::exit(1);
}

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
  if (!(j.au > 1.49e8 && j.au < 1.50e8)) fail("AU out of range: not a JPL file");
  if (!(j.emrat > 0)) fail("EMRAT not positive");
  // Doubles per record: the end of the last coefficient block.
  j.ncoeff = 2;
  for (int b = 0; b < 13; ++b) {
    const int ncm = b == 11 ? 2 : 3;
    if (j.ipt[b][1] == 0) continue;
    if (j.ipt[b][0] < 3 || j.ipt[b][1] < 1 || j.ipt[b][2] < 1 || j.ipt[b][1] > 32)
      fail("pointer table invalid at body " + std::to_string(b + 1));
    j.ncoeff = std::max(j.ncoeff, j.ipt[b][0] - 1 + j.ipt[b][1] * ncm * j.ipt[b][2]);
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

}  // namespace

int main(int argc, char** argv) {
  if (const int st = tool_options(argc, argv, "make_pleph", kUsage); st >= 0) return st;
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  struct stat out_st {};
  if (::lstat(argv[2], &out_st) == 0) fail(std::string("output '") + argv[2] + "' already exists");
  const std::string inputs[] = {argv[1]};
  OutFile out;
  if (out_reserve(argv[2], inputs, out) != OutStatus::ok) fail(out.message);
  JplFile j = open_jpl(argv[1]);
  if (j.ncon > kMaxNames) fail(std::to_string(j.ncon) + " constants, at most 250 fit");

  // Bodies 1 to 12 only: values per written record.
  int keep = 2;
  for (int b = 0; b < 12; ++b)
    keep = std::max(keep, j.ipt[b][0] - 1 + j.ipt[b][1] * (b == 11 ? 2 : 3) * j.ipt[b][2]);
  if (keep > kMaxRecordValues) fail("records of " + std::to_string(keep) + " values, at most 900 fit");

  const long long recsize = 8LL * j.ncoeff;
  std::vector<std::string> names(j.ncon);
  for (int i = 0; i < j.ncon; ++i) names[i].assign(reinterpret_cast<const char*>(j.head.data()) + 252 + 6 * i, 6);
  std::vector<unsigned char> raw(recsize);
  read_at(j.f, recsize, raw.data(), raw.size(), "the constant values");
  std::vector<double> values(j.ncon);
  for (int i = 0; i < j.ncon; ++i) values[i] = get_f64(raw.data() + 8 * i, j.swap);

  opennf(out.temp, kOut, "NEW");
  newgrp(kOut, "ID");
  const std::string id = "DE" + std::to_string(j.denum);
  newitm(kOut, "FILE-NUMBER", KestoType::character);
  writrc(kOut, &id, 1, 7);
  newitm(kOut, "EQUINOX", KestoType::dbl);
  writrd(kOut, &kEquinoxJ2000, 1);

  newgrp(kOut, "CONSTANTS");
  newitm(kOut, "START-JED", KestoType::dbl);
  writrd(kOut, &j.start, 1);
  newitm(kOut, "STOP-JED", KestoType::dbl);
  writrd(kOut, &j.stop, 1);
  newitm(kOut, "DAY-SPAN", KestoType::dbl);
  writrd(kOut, &j.step, 1);
  newitm(kOut, "RECORD-SPAN", KestoType::dbl);
  writrd(kOut, &j.step, 1);
  newitm(kOut, "WQLMB-NAMES", KestoType::character);
  writrc(kOut, names.data(), j.ncon, 6);
  newitm(kOut, "WQLMB-VALUES", KestoType::dbl);
  writrd(kOut, values.data(), j.ncon);

  newgrp(kOut, "POINTER");
  const char* items[3] = {"COEFF-PTR", "NCOEFFS", "NCOEFF-SETS"};
  for (int c = 0; c < 3; ++c) {
    std::int32_t col[12];
    for (int b = 0; b < 12; ++b) col[b] = j.ipt[b][c];
    newitm(kOut, items[c], KestoType::integer);
    writri(kOut, col, 12);
  }

  newgrp(kOut, "COEFFICIENTS");
  newitm(kOut, "DATA-RECORD", KestoType::dbl);
  std::vector<double> rec(keep);
  for (long long n = 0; n < j.nrec; ++n) {
    read_at(j.f, (n + 2) * recsize, raw.data(), raw.size(), "a data record");
    for (int i = 0; i < keep; ++i) rec[i] = get_f64(raw.data() + 8 * i, j.swap);
    // Records follow each other without gaps from the start of the file.
    const double first = j.start + static_cast<double>(n) * j.step;
    if (std::fabs(rec[0] - first) > 1e-6 || std::fabs(rec[1] - (first + j.step)) > 1e-6)
      fail("data record " + std::to_string(n + 1) + " covers " + std::to_string(rec[0]) + " to " +
           std::to_string(rec[1]) + ", expected " + std::to_string(first) + " to " +
           std::to_string(first + j.step));
    writrd(kOut, rec.data(), keep);
  }
  closnf(kOut);
  std::fclose(j.f);
  if (out_commit(out, false) != OutStatus::ok) fail(out.message);
  std::printf("make_pleph: DE%d, %lld records of %d values, JED %.1f to %.1f\n", j.denum, j.nrec, keep,
              j.start, j.stop);
  std::string why;
  if (!stdout_check(why)) fail(why);
  return 0;
}
