// objloop.hpp - the object loop of tarniv: observations read from a stream, grouped
// into objects by their designation, decoded, sorted in time, reduced for the fixed
// observing site and handed to the pass controller and the orbit output.
#pragma once

#include <cstdio>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "vec3.hpp"

namespace tarniv {

inline constexpr int kMaxLineChars = 255;   // record length of an observation line
inline constexpr int kMaxObjectLines = 100; // observation lines kept of one object
inline constexpr int kMinObjectLines = 3;   // fewer lines: the object is dropped
inline constexpr double kTtMinusUtc = 0.0007544444444444444;  // 65.184 s, day
inline constexpr double kMjdZero = 2400000.5;                  // Julian date of MJD 0

// One observation line, decoded.
struct ObsLine {
  std::string id;         // object identifier
  std::string id2;        // second identifier (layout A; not used)
  double mjd = 0.0;       // modified Julian date, UTC
  char type = ' ';        // observation type (layout A; not used)
  double ra = 0.0;        // right ascension, degrees
  double dec = 0.0;       // declination, degrees
  double mag = 0.0;       // magnitude
  char filter = ' ';      // filter letter
  std::string obscode;    // observatory code (not used: the site is fixed)
  std::string name;       // trailing name (not used)
};

// Why a line does not decode: the first wrong field found.
struct DecodeError {
  int field = 0;     // field number from 1; 0 when fields are missing
  std::string text;  // what was found and what was expected, e.g.
                     // field 5 (right ascension) "400" is outside [0, 360) degrees
};

// decode_line - read one line as free-format fields separated by blanks or commas.
// Given:     layout     0 (A: id, id2, mjd, type, ra, dec, mag, filter, obscode, name)
//                       or 1 (B: id, mjd, ra, dec, mag, filter, obscode, name)
//            with_name  whether the trailing name must be there
// Returned:  true and out set when every field reads; a text field takes one word,
//            a one-character field the first character of its word; numbers must be
//            finite ("d" exponents accepted). Otherwise false, out untouched and
//            why (when given) set.
// Notes:     the right ascension must lie in [0, 360) degrees, the declination in
//            [-90, 90] degrees and the date in year 0 or later (MJD -678941 or
//            more); a value outside is refused like a malformed one.
bool decode_line(const std::string& line, int layout, bool with_name, ObsLine& out, DecodeError* why = nullptr);

// One input line of an object and where it was read.
struct InputLine {
  std::string text;  // at most kMaxLineChars characters, tabs read as blanks
  long number = 0;   // line number in the input, from 1
};

// Outcome of read_input_line.
enum class LineRead : int {
  line = 0,    // a line was read (line set)
  end = 1,     // end of the input, nothing read
  failed = 2,  // the input could not be read
};

// read_input_line - the next line of in without its newline.
// Given:     max    characters kept
// Returned:  line   its first max characters; the rest of a longer line is skipped
//                   without being held
//            cut    whether characters were skipped (a carriage return ending a
//                   line of max characters is not counted)
//            stdio  when not null, the C stream beneath in: its error flag is a
//                   read failure too
// Status:    line; end; failed (in is bad or stdio has its error flag set).
LineRead read_input_line(std::istream& in, std::size_t max, std::string& line, bool& cut,
                         std::FILE* stdio = nullptr);

// site_vector - body-fixed geocentric vector of the fixed observing site, metres.
Vec3 site_vector();

// sun_from_site - the Sun seen from the site at one observation, au, mean equator
// and equinox of J2000: the site turned by the apparent sidereal time (UTC standing
// in for UT1), the transposed nutation and precession matrices, plus the
// heliocentric Earth of the DE405 file.
// Given:     jd_tt, jd_utc  Julian dates of the observation
//            site           site_vector()
// Returned:  sun
// Status:    0 ok; otherwise the ephemeris status (KvrdeStatus), sun untouched.
int sun_from_site(double jd_tt, double jd_utc, const Vec3& site, Vec3& sun);

// Outcome of the loop; message says what happened.
enum class LoopStatus : int {
  ok = 0,            // input read to its end, or quitafter objects examined
  bad_format = 1,    // a line reads in neither layout: the run stops
  bad_line = 2,      // a sorted line no longer reads in the run's layout (or lacks its name)
  read_failed = 3,   // the input could not be read
  write_failed = 4,  // an output stream failed (check_output said so)
  too_long = 5,      // an observation line longer than the record length
  count
};

struct LoopFiles {
  bool oneobject = false;          // every line belongs to one object
  std::FILE* msolution = nullptr;  // "MSolution." file, or nullptr
  std::FILE* zerosol = nullptr;    // "ZeroSol." file, or nullptr
  std::string input_name = "standard input";  // the input as messages name it
  std::FILE* input_stdio = nullptr;           // C stream beneath the input, or nullptr
  // Called after every object processed: false, with the message set, when an
  // output stream has failed. Empty: nothing checked.
  std::function<bool(std::string& message)> check_output;
};

// object_loop - read in to its end (or until quitafter objects were examined) and
// process every object of at least 3 lines.
// Returned:  status; message the text to stop with when it is not ok (the heading,
//            then on a line of its own the input line number, its text and the field).
// Notes:     comment lines ("!" first) and blank lines are skipped; tabs read as
//            blanks; a line longer than 255 characters (not a comment) stops the run
//            (too_long); a line's designation is its first word (blanks or commas
//            end it), compared whole; lines beyond the first 100 of an object must
//            read in a layout like the others (else bad_format), are not used and
//            are counted with a warning on standard error (beyond_limit_report
//            gives the run's total); an object with an
//            observation outside the ephemeris file's span is skipped with a message
//            on standard error. An object of fewer than 3 lines is dropped and
//            counted (short_objects_report tells of them); when one of its lines
//            cannot be an observation, the first such line of the run is reported on
//            standard error and every one counted in
//            obs_details().lines_not_observations.
LoopStatus object_loop(std::istream& in, const LoopFiles& files, std::string& message);

// beyond_limit_report - one line (without newline) telling how many observation lines
// beyond the first 100 of how many objects were not used, with the first such
// object; empty when there were none.
std::string beyond_limit_report();

// short_objects_report - one line (without newline) telling how many observation
// lines and objects the loop dropped for having fewer than 3 lines, with where the
// first of those lines was read and its text; empty when none was dropped.
std::string short_objects_report();

// process_object - decode, sort, reduce and run one object of lines (at least 3).
// Given:     mjd    the times of the lines already probed (the first mjd.size()
//                   lines); the others are probed here and their times appended
// Returned:  as object_loop; skipped true when the object was not processed
//            (an ephemeris failure, reported on standard error).
// Notes:     an object without orbit (calculation on) is written to the
//            zero-solution file when it is kept, whether it was given up after a
//            pass, had too short a time spread or no pass found an orbit.
LoopStatus process_object(std::vector<InputLine>& lines, std::vector<double>& mjd, const LoopFiles& files,
                          std::string& message, bool& skipped);

// printable - text with every byte outside printable ASCII written as \xNN, for messages.
std::string printable(const std::string& text);

}  // namespace tarniv
