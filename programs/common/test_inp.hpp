// test_inp.hpp - the keyword input file "test.inp" of the orbit-fit and
// prediction programs, and the echo of its epoch and elements.
//
// Grammar: records of 128 characters (a carriage return at the end is
// dropped; a line with text after column 128 is refused, blanks there are
// passed over); blank records are skipped. A
// record containing a keyword (upper case, anywhere in it) is followed by
// free-format reads of its values, each read starting on a new record,
// values separated by blanks or commas and continued on the next record when
// one holds too few; the rest of a record after the last value needed is
// discarded. The keywords are tested in this order on every record:
//   EPOCH     one number: the epoch, JED
//   ELEMENTS  two reads of three numbers: EC QR TP (TP a full JED) and
//             OM W IN (degrees)
//   SRC       (prediction only) five reads of three numbers and one of six:
//             the packed 6 x 6 square-root covariance
//   OBSCODE   (prediction only) one text item: the observatory code, quotes
//             optional when it holds no blank, comma or slash; at most three
//             characters, not blank
//   TIME      (prediction only) one number: the prediction time, UTC JD
// Any other record is ignored; a keyword given twice keeps its last values.
// A line holding text after column 128 is refused with the file, the line
// and the record length (read cut, a number there would change); a file
// longer than kInpMaxFileBytes (an endless stream) is refused.
// The elements read must describe an orbit (orbit_elements_check): finite,
// EC >= 0 (above 1 hyperbolic), QR beyond the Sun's radius, IN in [0, 180]
// degrees, TP a Julian date a double holds to 1e-8 day; so must the EPOCH
// (|EPOCH| <= kMaxPerihelionJd).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "lineread.hpp"

inline constexpr int kInpRecordLength = 128;
inline constexpr long long kInpMaxFileBytes = kMaxTextFileBytes;  // bytes read from one file

// Which keywords a program reads.
enum class InpKeys { fit, prediction };

struct TestInp {
  double epoch = 0;                 // JED
  std::array<double, 6> elements{}; // EC, QR (au), TP (JED), OM, W, IN (deg)
  std::array<double, 21> src{};     // packed square-root covariance
  std::string obscode;              // 3 characters, blank-padded
  double time = 0;                  // UTC JD
  bool has_epoch = false, has_elements = false, has_src = false;
  bool has_obscode = false, has_time = false;
};

// Status of read_test_inp.
enum TestInpStatus : int {
  kInpOk = 0,
  kInpOpen = 1,     // the file cannot be opened (or is a folder)
  kInpRead = 2,     // a record cannot be read, runs past column 128, or the file never ends
  kInpValue = 3,    // a value is missing or not a number, or an EPOCH too far (kMaxPerihelionJd)
  kInpMissing = 4,  // a keyword the program needs never occurs
  kInpElements = 5, // the elements describe no orbit (orbit_elements_check)
};

// read_test_inp - read a keyword file.
// Given:     path   file name
//            keys   the keywords of the program (fit: EPOCH and ELEMENTS,
//                   both needed; prediction: all five, all needed)
// Returned:  inp    the values read (untouched keywords keep their values)
//            what   on failure, one sentence saying what is wrong and where
//                   ("test.inp record 7: ...", "test.inp line 3: text after
//                   column 128, ..."); when the file cannot be
//                   opened or read, a second line follows: "\n " + path +
//                   ": " + the system's reason
//            int    TestInpStatus
int read_test_inp(const std::string& path, InpKeys keys, TestInp& inp, std::string& what);

// read_test_inp_text - the same on the text of a file (records separated by
// newlines); name is used in the messages.
int read_test_inp_text(std::string_view text, std::string_view name, InpKeys keys,
                       TestInp& inp, std::string& what);

// echo_test_inp - the echo on standard output: an empty line,
// " Input Epoch and Elements", the epoch with " (JED)" (F11.2,A) and the six
// elements as read (6E20.10).
void echo_test_inp(double epoch, const std::array<double, 6>& elements);
