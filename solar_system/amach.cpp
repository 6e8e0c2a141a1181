// amach.cpp - machine constants and the rounding self-test.
#include "amach.hpp"

#include <cfloat>
#include <cstdio>
#include <cstdlib>

namespace {

// The single table set shared by every look-up. It starts zeroed with ready false and is filled by
// ensure on first use.
AmachState s;

// Ends the run with a stop text, on standard output and on standard error.
[[noreturn]] void stop_with(const char* text) {
  std::fprintf(stdout, "%s\n", text);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  std::exit(2);
}

void fill() {
  // Element k holds i1mach(k + 1). For example, element 8 is the largest integer.
  static constexpr int kInt[16] = {5, 6, 7, 6, 32, 4, 2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  for (int k = 0; k < 16; ++k) s.imach[k] = kInt[k];
  double x = 0;
  // Tests with e = 2^-53. On any failure amtest leaves x at 0.
  amtest(x, 0x1p-53);
  if (x == 0) {
    std::fprintf(stdout, " AMACH has bad parameters for current environment.\n");
    stop_with("AMACH error");
  }
  s.rmach[0] = FLT_MIN;           // 2^-126
  s.rmach[1] = FLT_MAX;           // (2 - 2^-23) 2^127
  s.rmach[2] = 0x1p-24f;
  s.rmach[3] = 0x1p-23f;
  s.rmach[4] = static_cast<float>(0.30102999566398120);  // log10(2), nearest single
  s.dmach[0] = DBL_MIN;           // 2^-1022
  s.dmach[1] = DBL_MAX;           // 2^1024 - 2^971
  s.dmach[2] = 0x1p-53;
  s.dmach[3] = 0x1p-52;
  s.dmach[4] = 0.30102999566398120;  // log10(2) rounded to double
  s.ready = true;
}

void ensure() {
  // The tables and self-test run only until ready is set. amach_reset clears ready, so the next
  // look-up runs them again.
  if (!s.ready) fill();
}

}  // namespace

void amach_reset() { s = AmachState{}; }

const AmachState& amach_state() { return s; }

[[gnu::noinline]] double amsub1(double x) {
  // The volatile store makes the argument go through memory as a double before the subtraction.
  volatile double v = x;
  return v - 1.0;
}

void amtest(double& x, double e) {
  volatile double t = 1.0 + e;  // stored: rounded to double
  const double r = amsub1(t);
  // Under double rounding, 1 + 2^-53 lies halfway between 1 and 1 + 2^-52 and ties to even, giving
  // 1, so r is 0. If wider precision survived, r would be 2^-53, which is at most 1.875e, so the
  // test fails.
  if (r != 0 && r <= 1.875 * e) {
    x = 0;  // the sum kept more precision than a double
    return;
  }
  // 1 + 2^-52 is exactly representable, so two minus 1 should be 2^-52, not 0.
  volatile double two = 2.0 * e + 1.0;
  x = two;
  if (amsub1(two) == 0) x = 0;
}

void amach(int kind, int i, int& ires, float& rres, double& dres) {
  switch (kind) {
    case 0:
      // The index is checked before ensure, so a bad index stops the run without filling the
      // tables.
      if (i < 1 || i > 16) {
        std::fprintf(stdout, " I1MACH.. Bad argument: I = %d\n", i);
        stop_with("I1MACH error");
      }
      ensure();
      ires = s.imach[i - 1];
      return;
    case 1:
      if (i < 1 || i > 5) {
        std::fprintf(stdout, " R1MACH.. Bad argument: I =  %d\n", i);
        stop_with("R1MACH error");
      }
      ensure();
      rres = s.rmach[i - 1];
      return;
    // Any kind other than 0 and 1 reads the double table.
    default:
      if (i < 1 || i > 5) {
        std::fprintf(stdout, " D1MACH.. Bad argument: I =  %d\n", i);
        stop_with("D1MACH error");
      }
      ensure();
      dres = s.dmach[i - 1];
      return;
  }
}

int i1mach(int i) {
  // Only the result of the matching kind is written by amach, so the other two keep these zero
  // starts.
  int ir = 0;
  float rr = 0;
  double dr = 0;
  amach(0, i, ir, rr, dr);
  return ir;
}

float r1mach(int i) {
  int ir = 0;
  float rr = 0;
  double dr = 0;
  amach(1, i, ir, rr, dr);
  return rr;
}

double d1mach(int i) {
  int ir = 0;
  float rr = 0;
  double dr = 0;
  amach(2, i, ir, rr, dr);
  return dr;
}
