// obs80_to_obs - converts astrometry in the community's 80-column format to
// an observation file (version 1.1, narrow records, frame J2000).
//
// Usage: obs80_to_obs --sigma=ARCSEC [--dec-sigma=ARCSEC] --mag-sigma=MAG INPUT OUTPUT
//        obs80_to_obs --help
//
// Each optical line becomes one record with the sigmas given (the
// declination sigma defaults to the right-ascension sigma); a magnitude
// keeps its band and gets the magnitude sigma. A sigma is written so that
// the fit reads it back as given, to the last decimal its columns hold
// (".003", "0.50", "12.3", "2500"): the angles' sigmas from 0.001 to 9999
// arcsec in four columns, the magnitude's from 0.01 to 999 in three. A
// sigma is one number, blanks around it allowed; one outside its range, or
// a value that is not one number (a blank inside: "1 0" is not 10), is
// refused before anything is read or written, naming the flag, the value
// and the range. A satellite ("S") or roving ("V") observation takes its
// second line ("s", "v") as its location line. Radar lines ("R", "r") are
// dropped and counted. Lines deleted at the source (note "X" or "x") are
// kept with the reject flag "d". Note 2 is the record's type letter, but a
// photographic "P" is written as a blank (the format's other photographic
// note): "P" is a radar Doppler record there.
//
// Columns read: 1-12 designation, 13 discovery, 14 note 1, 15 note 2 (the
// observation type), 16-32 date "YYYY MM DD.dddddd" UTC, 33-44 right
// ascension "HH MM SS.ddd", 45-56 declination "sDD MM SS.dd", 66-70
// magnitude, 71 band, 72 catalogue code, 73-77 reference, 78-80
// observatory code; second lines of satellites: 33 unit (1 km, 2 au),
// 35-45, 47-57, 59-69 the geocentric x, y, z; of roving observers: 35-44
// east longitude, 46-55 latitude (degrees), 57-61 height (m).
//
// Record fields written: reject, type (note 2, "P" as a blank), time, code,
// field_c (the catalogue code), field_n (note 1), sigmas, frame "J", angles,
// magnitude, magnitude sigma, field_f (the reference), discovery, field_m
// (the designation).
//
// A line is refused (with its file, line and field) when it has text after
// column 80 or ends before it (before its observatory code), a note 2 that
// is neither a letter nor a blank, a date that is not a day of the
// calendar, a sign column of a satellite coordinate or of a roving latitude
// holding anything but "+", "-" or blank, a control character in a field
// copied as text (1-15, 71-80), an observatory code with a blank, or an
// angle that the observation file's reader would refuse: hours 0-23,
// degrees to 90, minutes and seconds below 60.
//
// OUTPUT must not be INPUT under any name; it is replaced only once it is
// complete. Memory running out ends the run like a refused line, naming the
// input's line or the output, and leaves no output. Exit status 0, or 1 with
// a message on standard error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "errmsg.hpp"
#include "obs80_record.hpp"
#include "obs_mod.hpp"
#include "outfile.hpp"
#include "textfmt.hpp"

using obs80::Converter;
using obs80::convert;
using obs80::die;

namespace {

constexpr const char* kUsage =
    "usage: obs80_to_obs --sigma=ARCSEC [--dec-sigma=ARCSEC] --mag-sigma=MAG INPUT OUTPUT\n";

// The sigma of a command-line option ("--sigma=" and its text): one number
// from lo to hi, the values its record's columns hold. Blanks around it are
// let pass; a blank inside is refused, since the field reader would join
// the parts into another number ("1 0" as 10).
double sigma_flag(const std::string& flag, const std::string& text, double lo, double hi, const char* unit) {
  const std::string number = trim(text);
  double v = 0;
  if (number.empty() || number.find(' ') != std::string::npos || read_real(number, 0, v) != ReadStatus::ok ||
      !(v >= lo && v <= hi)) {
    char range[96];
    std::snprintf(range, sizeof range, ": expecting a sigma from %g to %g %s", lo, hi, unit);
    die(flag + shown_text(text) + range);
  }
  return v;
}

// The input and output named by the command line, for the message of a run
// out of memory (which must take none to be written).
const char* s_input = nullptr;
const char* s_output = nullptr;

}  // namespace

int main(int argc, char** argv) try {
  Converter c;
  std::vector<std::string> files;
  bool have_sigma = false, have_dec = false, have_mag = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--sigma=", 0) == 0) {
      c.ra_sigma = sigma_flag("--sigma=", a.substr(8), obs80::kAngleSigmaMin, obs80::kAngleSigmaMax, "arcsec");
      have_sigma = true;
    } else if (a.rfind("--dec-sigma=", 0) == 0) {
      c.dec_sigma = sigma_flag("--dec-sigma=", a.substr(12), obs80::kAngleSigmaMin, obs80::kAngleSigmaMax, "arcsec");
      have_dec = true;
    } else if (a.rfind("--mag-sigma=", 0) == 0) {
      c.mag_sigma = sigma_flag("--mag-sigma=", a.substr(12), obs80::kMagSigmaMin, obs80::kMagSigmaMax, "mag");
      have_mag = true;
    } else if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::string why;
      if (!stdout_check(why)) die(why);
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "obs80_to_obs: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 1;
    } else {
      files.push_back(a);
      (s_input == nullptr ? s_input : s_output) = argv[i];
    }
  }
  if (files.size() != 2 || !have_sigma || !have_mag) die(std::string(kUsage, std::strlen(kUsage) - 1));
  if (!have_dec) c.dec_sigma = c.ra_sigma;
  c.name = files[0];
  std::string why;
  if (out_check_inputs(files[1], std::span<const std::string>(files.data(), 1), why) != OutStatus::ok)
    die(why);
  // Standard output (the count) must not be the input either.
  note_input(files[0]);
  stdout_guard_tool("obs80_to_obs");
  std::ifstream in(files[0]);
  if (!in) die("cannot open '" + files[0] + "': " + std::strerror(errno));
  // A folder opens but cannot be read: say so rather than report a read
  // error without its reason.
  std::error_code ec;
  if (std::filesystem::is_directory(files[0], ec)) die("cannot open '" + files[0] + "': " + std::strerror(EISDIR));
  const std::vector<std::string> out = convert(in, c);
  OutFile of;
  if (out_open(files[1], std::span<const std::string>(files.data(), 1), of) != OutStatus::ok)
    die(of.message);
  for (const auto& o : out) std::fprintf(of.stream, "%s\n", o.c_str());
  if (out_commit(of) != OutStatus::ok) die(of.message);
  std::printf("%ld observations written to %s", c.records, files[1].c_str());
  if (c.radar > 0) std::printf(", %ld radar lines dropped", c.radar);
  std::printf("\n");
  if (!stdout_check(why)) die(why);
  return 0;
} catch (const std::bad_alloc&) {
  // Out of memory outside the lines (those name their line): everything of
  // the run is let go by now, and a temporary output goes at exit.
  std::fprintf(stderr, "obs80_to_obs: out of memory converting '%s' to '%s'\n", s_input ? s_input : "",
               s_output ? s_output : "");
  return 1;
}
