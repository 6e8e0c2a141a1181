// obscode_mod.hpp - the table of observatories: for each three-character
// code its name and body-fixed geocentric position in au.
//
// Loaded once per run from two files in the data directory (QIRD_DATA, else
// OBSDIR, else the current directory): "obscode.mpc" in the layout of the
// public observatory-code list, (A3,A10,A8,A9,A): code, east longitude
// (degrees), rho cos phi' and rho sin phi' (Earth radii), name; and
// "obscode.kvr", (A3,1X,A8,A7,A7,1X,A): code, longitude (degrees), two
// coordinates read with a scale of 1e-10 unless written with an exponent,
// name. A code of the second file replaces the entry of the same code, in
// its place; a new code is appended. The table holds as many codes as the
// files do. A record whose three coordinate columns are all blank (space
// telescopes, the roving observer) has no position.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "lineread.hpp"
#include "obscode_line.hpp"

struct ObservatoryRecord {
  std::string code = "   ";                  // 3 characters
  std::string system = "   ";                // "MPC", "KVR", "SAU", "SKM" or "ROV"
  std::array<std::string, 3> coord_text{std::string(15, ' '), std::string(15, ' '),
                                        std::string(15, ' ')};  // as read, 15 characters
  double x = 0, y = 0, z = 0;                // body-fixed geocentric position, au
  bool has_position = true;                  // false: all three coordinate texts blank
  std::string name = std::string(60, ' ');   // 60 characters
};

struct ObscodeState {
  std::string message;                       // text of the last call, at most 180
  std::vector<ObservatoryRecord> table;      // entry i (from 1) is table[i - 1]
  int count = 0;                             // entries
};

// obscode_state - the table (other modules read count, x, y, z and name).
const ObscodeState& obscode_state();

// obscode_reset - empty the table (tests).
void obscode_reset();

inline constexpr int kObscodeRecordLength = int(obscode_line::kMaxLength);  // characters kept per line
inline constexpr long long kObscodeMaxFileBytes = kMaxTextFileBytes;  // bytes read from one file

// Status of obscode_ini and observatory_ini.
enum ObscodeStatus : int {
  kObscodeOk = 0,
  kObscodeOpenFirst = 1,     // "obscode.mpc" could not be opened
  kObscodeReadFirst = 3,     // read failure in "obscode.mpc"
  kObscodeSecond = 4,        // "obscode.kvr" could not be opened or read
  kObscodeUnknownSystem = 105,  // observatory_ini: system none of the five
  kObscodeBadCoordinate = 106,  // observatory_ini: a coordinate is not a number
};

// obscode_ini - load the table from both files.
// Returned:  status  int  ObscodeStatus; the text is in the state
// Notes:     1) The table is loaded afresh: a second call replaces it.
//            2) On a failure the table holds what was loaded before it.
//            3) A record keeps its first 255 characters; the rest of a longer
//               line is passed over. A file longer than kObscodeMaxFileBytes
//               (an endless stream) stops the loading with the read-failure
//               code of that file.
//            4) A failure on a record adds a second line to the message: the
//               file, the line number and the text of the line.
//            5) Memory that runs out while a file is loaded gives that
//               file's read-failure code (3 or 4) and "obscode_ini( 3 ):
//               stat= 12 Memory allocation failure at record N in file
//               'NAME'.".
//            6) A control byte other than the tab anywhere in a line of
//               either file gives that file's read-failure code
//               (kObscodeReadFirst, kObscodeSecond), "Parsing error at
//               record N in file 'NAME'." and a second line naming the
//               byte and its column (not the line's text).
//            7) A line of "obscode.mpc" is read by parse_code_line
//               (obscode_line.hpp), as make_obscode reads the lines it
//               writes: a coordinate field that is no number there gives
//               kObscodeBadCoordinate with observatory_ini's text.
void obscode_ini(int& status);

// obscode_file_names - the two files obscode_ini reads, in its order: the
// code list and the list of codes that replace or extend it, in QIRD_DATA
// (else OBSDIR, else the current folder).
std::array<std::string, 2> obscode_file_names();

// obscode_index - position (from 1) of the first entry with this code,
// compared as three-character texts; 0 when there is none.
int obscode_index(std::string_view code);

// observatory_ini - the position of a record from its system and texts.
// Given and returned:
//            rec     ObservatoryRecord  x, y, z set from system and coord_text
// Returned:  status  int  0, 105 or 106; the text is in the state
// Notes:     "SAU": x, y, z in au; "SKM": in km; "ROV": east longitude,
//            geodetic latitude (degrees), height (m) on the WGS 84
//            ellipsoid; "MPC": east longitude, rho cos phi', rho sin phi';
//            "KVR": longitude and two coordinates scaled by 1e-10 unless
//            written with an exponent, negated. Reading stops at the first
//            text that is not a number; values read before stay in x, y, z.
//            has_position is false when all three texts are blank (x, y, z
//            are then 0 and stand for no place at all).
void observatory_ini(ObservatoryRecord& rec, int& status);
