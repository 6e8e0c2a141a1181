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

// The sigmas a record holds: the angles' in four columns (arcsec), the
// magnitude's in three, each written by sigma_text so that the reader takes
// the value given to the last decimal the columns hold. Below the least
// value a field would read back as zero (which the fit programs refuse);
// above the most it would need a fifth (fourth) column or the exponent form
// ("1.E4" reads back as 10000 for 12345).
inline constexpr double kAngleSigmaMin = 0.001, kAngleSigmaMax = 9999;
inline constexpr int kAngleSigmaColumns = 4;
inline constexpr double kMagSigmaMin = 0.01, kMagSigmaMax = 999;
inline constexpr int kMagSigmaColumns = 3;

// sigma_text - a sigma as w columns of a record hold it.
// Given:     v  double  a sigma from the field's least to its most value
//                       (kAngleSigmaMin to kAngleSigmaMax in 4 columns,
//                       kMagSigmaMin to kMagSigmaMax in 3)
//            w  int     columns
// Returned:  std::string  w characters: Fw.(w-2) ("0.50", "1.00", "0.3")
//                         where that reads back as the value to the most
//                         decimals the columns hold; else those decimals
//                         (".003", ".123", ".05", "12.3", "123."), or the
//                         whole number without its point ("2500", "999")
// Notes:     Outside that range the text reads back as another value
//            (".000" as zero) or is w asterisks; the command line is checked
//            against the range first.
std::string sigma_text(double v, int w);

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
