// units.hpp - file unit numbers: which unit is connected to which file.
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

