// ephemeris_impl.hpp - what the planetary and the small-body ephemeris
// readers share inside the library.
#pragma once

#include <span>
#include <string>

// check_coefficient_layout - the pointer table of a keyed ephemeris file as
// a whole, checked once at opening: every body's coefficients fit the
// series arrays (kChebyMax) and a record of room values, and the bodies
// follow one another in file order from value 3 (after the two dates) to
// the last of the length values of a record, as the writers lay them out. A
// changed pointer, count or number of sets would otherwise have bodies read
// one another's coefficients, or leave a gap, and give wrong states without
// a word.
// Given:     tag          const char*  errabt tag ("PEOPEN", "SBOPEN")
//            file         string       the file as messages name it
//            ptr, ncf, na span<int>    COEFF-PTR, NCOEFFS, NCOEFF-SETS of
//                                      each body, in file order
//            last_components int      components of the last body (2 for
//                                      the nutations, else 3)
//            room         int          values a record may hold
//            length       int          values a record holds
//            length_text  string       how messages name length (",
//                                      records hold 898 values")
// Notes:     Any failure ends the run through errabt with tag, naming the
//            file, the body and the values.
void check_coefficient_layout(const char* tag, const std::string& file, std::span<const int> ptr,
                              std::span<const int> ncf, std::span<const int> na, int last_components, int room,
                              int length, const std::string& length_text);
