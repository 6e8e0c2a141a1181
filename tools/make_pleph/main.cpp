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
// A constant that the ephemeris readers would refuse (a mass, AU, BETA,
// GAMMA, EMRAT or CLIGHT outside its band, any value not finite) is refused
// with its name and value; so are the header's own AU and EMRAT, which tarniv
// judges by the same bands. A data record whose dates do not follow on from
// the one before, or whose coefficients the ephemeris readers would refuse
// (not finite, or too large for the series), is refused with its number and
// the value.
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

#include "constants.hpp"
#include "ephemeris.hpp"
#include "jpl_file.hpp"
#include "kesto.hpp"
#include "outfile.hpp"
#include "textfmt.hpp"

using jpl::fail;
using jpl::get_f64;
using jpl::JplFile;
using jpl::open_jpl;
using jpl::read_at;

namespace {

constexpr const char* kOut = "OUT";
constexpr const char* kUsage = "usage: make_pleph JPLFILE OUT\n";
constexpr int kMaxNames = 250;                // constants the keyed file holds
constexpr int kMaxRecordValues = 900;         // values of a keyed data record

// check_constants - refuses the file when a constant is one the ephemeris
// readers refuse (pe_constant_fault: a mass, AU, BETA, GAMMA, EMRAT or
// CLIGHT outside its band, any value not finite); so no file is written
// that the readers would not open.
void check_constants(const char* file, const std::vector<std::string>& names, const std::vector<double>& values) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = trim(names[i]);
    const double v = values[i];
    if (const std::string fault = pe_constant_fault(name, v); !fault.empty())
      fail(std::string(file) + ": constant " + name + " is " + free_real(v) + ", " + fault);
  }
}

// The output's name, for the report of a failing write.
std::string output_name;

// A failing system call on the output (a full disk): the program and the
// output named, not the temporary it is written to.
[[noreturn]] void output_failed(const char* what, std::string_view, int err) {
  fail(std::string("cannot ") + what + " '" + output_name + "': " + std::strerror(err != 0 ? err : EIO));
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
  note_input(argv[1]);
  stdout_guard_tool("make_pleph");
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
  check_constants(argv[1], names, values);

  output_name = out.target;
  kesto_io_failure(output_failed);
  opennf_at(out.folder_fd, kReservedName, out.temp, kOut);
  newgrp(kOut, "ID");
  const std::string id = "DE" + std::to_string(j.denum);
  newitm(kOut, "FILE-NUMBER", KestoType::character);
  writrc(kOut, &id, 1, 7);
  newitm(kOut, "EQUINOX", KestoType::dbl);
  writrd(kOut, &kJ2000, 1);  // the DE400 series is on the J2000 frame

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
    // Records follow each other without gaps from the start of the file
    // (a date that is not a number is no such date).
    const double first = j.start + static_cast<double>(n) * j.step;
    if (!(std::fabs(rec[0] - first) <= 1e-6) || !(std::fabs(rec[1] - (first + j.step)) <= 1e-6))
      fail("data record " + std::to_string(n + 1) + " covers " + std::to_string(rec[0]) + " to " +
           std::to_string(rec[1]) + ", expected " + std::to_string(first) + " to " +
           std::to_string(first + j.step));
    // The readers' check of the coefficients: a file they would refuse is
    // not written.
    if (const int bad = first_bad_coefficient(rec.data() + 2, keep - 2); bad >= 0)
      fail(std::string(argv[1]) + ": data record " + std::to_string(n + 1) + " value " + std::to_string(bad + 3) +
           " is " + free_real(rec[static_cast<std::size_t>(bad + 2)]) + ", expected a coefficient below " +
           free_real(kCoefficientLimit) + " in magnitude");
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
