// units.hpp - file unit numbers: which unit is connected to which file, the
// free-unit search of the modules and the unit pool of the KESTO library.
//
// A unit number names an open file. Units 0, 5 and 6 are standard error,
// standard input and standard output and start out connected to them.
// The registry records connections only; it opens and closes nothing, and
// the layer that opened a stream closes it and then disconnects the unit.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>


inline constexpr int kUnitStderr = 0;  // standard error (the error stream)
inline constexpr int kUnitStdin = 5;   // standard input
inline constexpr int kUnitStdout = 6;  // standard output (the report stream)

// unit_connect - record that a unit is connected to a file.
// Given:     unit    int          unit number, >= 0
//            name    string_view  file name as opened (may be empty for the
//                                 standard streams)
//            stream  FILE*        the open stream, or nullptr when the
//                                 opening layer keeps its own handle
// Returned:  bool    true when recorded; false when unit < 0 or the unit is
//                    already connected (the earlier connection is kept)
bool unit_connect(int unit, std::string_view name, std::FILE* stream = nullptr);

// unit_disconnect - forget the connection of a unit (closes nothing).
// A unit that is not connected is ignored.
void unit_disconnect(int unit);

// unit_connected - whether a file is connected to the unit.
bool unit_connected(int unit);

// unit_name - name of the file connected to the unit; empty when none.
std::string unit_name(int unit);

// unit_stream - stream of the unit; nullptr when not connected or when the
// opening layer keeps its own handle.
std::FILE* unit_stream(int unit);

// unit_of_file - lowest unit connected to a file of exactly this name, or -1.
int unit_of_file(std::string_view name);

// units_registry_reset - registry back to its start: only units 0, 5 and 6 connected.
// Streams are not closed.
void units_registry_reset();

// get_unit - lowest unit from 50 to 100 that no file is connected to, or -1
// when all 51 are connected. The unit is not reserved: two calls without a
// connection in between return the same unit.
int get_unit();

// KESTO unit pool: the units 1-4 and 7-22, in this order (5 and 6 are the
// standard streams). Each entry is free or in use, and may be reserved.

// gunitn - take the first pool unit that is free and not reserved.
// Returned:  int  the unit
// Notes:     When none is left: " ERROR: CAN NOT GET UNIT NUMBER." on
//            standard output, then halt (exit status 1).
int gunitn();

// funitn - give a pool unit back. A unit that is not in the pool, or that is
// reserved, is ignored.
void funitn(int unit);

// runitn - reserve a pool unit: it is never given out and never freed.
void runitn(int unit);

// popun - take a unit for a KESTO file.
// Returned:  unit  int  the unit (untouched on failure)
//            int   status: 0 taken; -1 the 18 units of the stack are taken
//                  (the KESTO library reports error 102)
// Notes:     Takes the unit with gunitn, so an exhausted pool ends the run.
int popun(int& unit);

// pushun - give back a unit taken by popun.
// Returned:  int  status: 0 given back (funitn); -1 nothing had been taken
//                 (the KESTO library reports error 106)
int pushun(int unit);

// units_reset - pool, stack and registry back to their start (tests only).
void units_reset();
