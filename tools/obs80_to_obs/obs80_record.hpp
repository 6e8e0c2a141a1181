// obs80_record.hpp - the reader of obs80_to_obs: 80-column astrometry
// lines turned into the records and location lines of an observation file
// (see main.cpp for the columns).
//
// Every failure ends the run through die: "obs80_to_obs: " and the text on
// standard error, exit status 1.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace obs80 {

// die - write "obs80_to_obs: " and the text on standard error and exit with 1.
[[noreturn]] void die(const std::string& text);

// The conversion: the sigmas given, the input's name and the counts.
struct Converter {
  double ra_sigma = 0, dec_sigma = 0, mag_sigma = 0;
  std::string name;
  int line_no = 0;
  long records = 0, radar = 0;

  [[noreturn]] void bad(const std::string& why) const;
  // number - the value of a field of a second line; refuses the line,
  // naming what and the text, when it is not a number.
  double number(std::string_view text, const std::string& what) const;
  // sign - refuses the line when sign column col (1-based) of the field
  // what, whose text is text, holds anything but "+", "-" or blank.
  void sign(std::string_view l, int col, std::string_view text, const std::string& what) const;
  // text_fields - refuses the line when a field copied as text holds a
  // control character, or its observatory code (columns 78-80) a blank;
  // second: a satellite's or roving observer's second line (its code only).
  void text_fields(std::string_view l, bool second) const;
  // record - the observation record of an optical line (80 columns).
  std::string record(std::string_view l) const;
  // location - the location line of a satellite ("s") or roving ("v")
  // second line.
  std::string location(std::string_view l, char type) const;
};

// record_type - the record's type letter for note 2 of an optical line:
// the note itself, but "P" (photographic) becomes a blank, its other note,
// since "P" marks a radar Doppler record in the observation file.
char record_type(char note2);

// convert - the lines of the observation file for the whole input: the
// header, then each optical line's record (and location line); radar lines
// are counted and dropped. Fails on a line it cannot convert, a read error,
// an input without an optical observation and memory running out (naming
// the line being read).
std::vector<std::string> convert(std::istream& in, Converter& c);

}  // namespace obs80
