// obscode_line.hpp - one line of the observatory-code file "obscode.mpc", as
// the table (obscode_mod) loads it and as make_obscode writes it: both read a
// line through parse_code_line, so that the converter writes only lines the
// table takes. Header only, on the standard library and foundation's
// header-only number reading: make_obscode compiles from its own sources
// without the project's libraries.
//
// The layout (A3,A10,A8,A9,A): code in columns 1-3, east longitude (degrees)
// in 4-13, rho cos phi' in 14-21 and rho sin phi' in 22-30 (Earth radii), the
// name from column 31. A coordinate field is blank or one number. A line
// holds no control byte but the tab: a NUL would cut it where it is written
// as a C string, and a code or name with one is no place's.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "fortran_real.hpp"

namespace obscode_line {

// Characters of a line that the table keeps: text after them is refused.
inline constexpr std::size_t kMaxLength = 255;

// Columns (1-based, inclusive) of the three coordinates, and the name's first.
struct Columns {
  std::size_t first, last;
};
inline constexpr std::array<Columns, 3> kCoordinate{{{4, 13}, {14, 21}, {22, 30}}};
inline constexpr std::size_t kNameColumn = 31;

// What a coordinate field holds: blank (its value 0), ok, not_a_number, or
// out_of_range (beyond a double, underflowing, or an exponent too long).
using Number = fortran_real::Status;

// read_number - one coordinate field, read as the table has always read it:
// a Fortran F15.0 field with blanks ignored: foundation's one reading of a
// real field (fortran_real.hpp, read_real's), with no implied decimals.
// Given:     text  string_view  the field
// Returned:  v     double       the value; 0 unless ok
// Status:    Number
// Notes:     1) Blanks are ignored wherever they stand. What is left is an
//               optional sign, digits with at most one point (at least one
//               digit), and an optional exponent: E or D (either case), an
//               optional sign, digits. Anything else (a tab or another
//               control character, hexadecimal, infinity or NaN text) is
//               not a number.
//            2) The text is converted in one correctly rounded step,
//               whatever the language setting. A value beyond a double, or a
//               nonzero text whose value rounds to a subnormal number or to
//               zero, is out of range; so is any exponent of more than six
//               digits (leading zeros aside), except a negative one on a
//               zero mantissa, which is zero.
inline Number read_number(std::string_view text, double& v) {
  v = 0.0;
  return fortran_real::read(text, 0, v);
}

// A code line split into its fields, each coordinate read.
struct CodeLine {
  std::string_view code;                // columns 1-3 (shorter on a shorter line)
  std::array<std::string_view, 3> text;  // the coordinate fields as written (absent: empty)
  std::string_view name;                // from column 31
  std::array<double, 3> value{};        // longitude (deg), rho cos phi', rho sin phi'; 0 when blank
  bool has_position = false;            // some coordinate field is not blank
  std::size_t control_column = 0;       // control_byte: the byte's column (from 1)
  unsigned char control = 0;            // control_byte: the byte
};

// Outcome of parse_code_line.
enum class LineStatus : int {
  ok = 0,            // every field set
  control_byte = 1,  // a control byte other than the tab: only control_column and control set
  bad_number = 2,    // a coordinate field is no number: the fields before it set
};

// is_control - a byte no code line holds: 0x00-0x1f but the tab, and 0x7f.
inline bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// find_control - position (from 0) of the first control byte of a line;
// npos when it has none.
inline std::size_t find_control(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i)
    if (is_control(static_cast<unsigned char>(line[i]))) return i;
  return std::string_view::npos;
}

// parse_code_line - the fields of one line (without its line end).
// Given:     line  string_view  the line, without its line end and the
//                               carriage returns before it; its
//                               characters after kMaxLength are the
//                               caller's to refuse
// Returned:  out   CodeLine     the views point into line
//            LineStatus
// Notes:     The whole line is looked at for control bytes first, the name
//            too. A tab is no control byte here: in a coordinate field it is
//            no number (bad_number), in the code or the name it is kept.
inline LineStatus parse_code_line(std::string_view line, CodeLine& out) {
  out = CodeLine{};
  if (const std::size_t i = find_control(line); i != std::string_view::npos) {
    out.control_column = i + 1;
    out.control = static_cast<unsigned char>(line[i]);
    return LineStatus::control_byte;
  }
  auto cols = [&](std::size_t first, std::size_t last) {
    return first > line.size() ? std::string_view() : line.substr(first - 1, last - first + 1);
  };
  out.code = cols(1, 3);
  out.name = line.size() >= kNameColumn ? line.substr(kNameColumn - 1) : std::string_view();
  for (std::size_t k = 0; k < 3; ++k) {
    out.text[k] = cols(kCoordinate[k].first, kCoordinate[k].last);
    const Number n = read_number(out.text[k], out.value[k]);
    if (n == Number::not_a_number || n == Number::out_of_range) return LineStatus::bad_number;
    out.has_position = out.has_position || n == Number::ok;
  }
  return LineStatus::ok;
}

// control_text - a control byte as messages name it: "0x00".
inline std::string control_text(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 15];
}

}  // namespace obscode_line
