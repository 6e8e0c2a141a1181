// amach.hpp - machine constants of the integer and floating-point arithmetic
// for the numerical routines (integrator, table interpolation, message
// processor).
//
// The values are those of IEEE 754 binary arithmetic with 32-bit integers.
// The first look-up fills the tables and runs a self-test (amtest) that
// checks that a sum stored as a double is rounded to double precision; a
// failure, or an index outside its range, writes its message on standard
// output and stops the run (the stop text also goes to standard error; exit
// status 2, the status of every stop of the numerical routines).
#pragma once

// Tables and the self-test flag. The tables are filled on the first call.
struct AmachState {
  bool ready = false;     // tables filled and self-test passed
  int imach[16] = {};     // i1mach(1..16)
  float rmach[5] = {};    // r1mach(1..5)
  double dmach[5] = {};   // d1mach(1..5)
};

// amach_reset - forget the tables, so that the next look-up fills them and
// runs the self-test again (tests).
void amach_reset();

// amach_state - read-only view of the tables (tests).
const AmachState& amach_state();

// i1mach - integer machine constant.
// Given:     i  int  1..16: 1 standard input unit (5), 2 standard output
//                    unit (6), 3 punch unit (7), 4 error unit (6), 5 bits per
//                    integer (32), 6 characters per integer (4), 7 base of
//                    integers (2), 8 digits of integers (31), 9 largest
//                    integer (2147483647), 10 floating base (2), 11 single
//                    digits (24), 12 and 13 single exponent range (-125, 128),
//                    14 double digits (53), 15 and 16 double exponent range
//                    (-1021, 1024)
// Returned:  the constant
// Notes:     An index outside 1..16 writes " I1MACH.. Bad argument: I = i"
//            and stops the run with "I1MACH error".
int i1mach(int i);

// r1mach - single-precision machine constant.
// Given:     i  int  1 smallest positive normal (2^-126), 2 largest number,
//                    3 smallest relative spacing (2^-24), 4 largest relative
//                    spacing (2^-23), 5 log10(2)
// Returned:  the constant (nearest single-precision number)
// Notes:     An index outside 1..5 stops the run with "R1MACH error".
float r1mach(int i);

// d1mach - double-precision machine constant.
// Given:     i  int  1 smallest positive normal (2^-1022), 2 largest number
//                    (2^1024 - 2^971), 3 smallest relative spacing (2^-53),
//                    4 largest relative spacing, eps (2^-52), 5 log10(2)
// Returned:  the constant (exact)
// Notes:     An index outside 1..5 stops the run with "D1MACH error".
double d1mach(int i);

// amach - the three tables behind one entry.
// Given:     kind  int  0 integer, 1 single, 2 double
//            i     int  index as for i1mach, r1mach, d1mach
// Returned:  ires, rres, dres  the constant in the argument of its kind (the
//            other two are left as they were)
void amach(int kind, int i, int& ires, float& rres, double& dres);

// amtest - self-test of double-precision rounding.
// Given:     e  double  the smallest relative spacing to test (2^-53)
// Returned:  x  double  2e + 1 when the arithmetic rounds stored sums to
//                       double precision as the tables say; 0 when it does not
// Notes:     1) 1 + e is stored and 1 subtracted through amsub1; a nonzero
//               difference of at most 1.875e means that the sum kept more
//               precision than a double has. 2) 2e + 1 stored minus 1 must
//               not be 0.
void amtest(double& x, double e);

// amsub1 - x - 1, computed in a routine of its own so that the subtraction
// works on the stored double.
double amsub1(double x);
