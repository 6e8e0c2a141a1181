// kesto.hpp - KESTO keyed binary files: opening, reading, writing, closing.
//
// A KESTO file holds named groups of named items; each item is a sequence
// of counted records of one data type. The file is made of fixed-length
// direct-access records (1024 bytes when this library creates it); record 1
// starts with a 40-byte physical header:
//
//   word 1  signature 5955106      word 4  highest record written
//   word 2  1 (format version)     word 5  physical header length (40)
//   word 3  record length (bytes)  words 6-10  zero
//
// All further bytes form one data stream, position p (from 0) lying in
// record (hlen + p) / rlen + 1 at byte (hlen + p) % rlen. In the stream:
//
//   position 0      header block: 15, then 15 integers (1-2 creation date
//                   yymmdd and time hhmmss, 3-4 last update, 5 position of
//                   the group directory, 6 number of groups, 7 largest item
//                   count of a group, 8 the value 1, 9-15 zero)
//   per group       the records of its items, then its item directory:
//                   12*I, I names of 12 characters, 5*I, then per item 5
//                   integers (first record position, type code, record
//                   count, position after the last record, record stride
//                   in bytes when every record has one length, else 0)
//   group directory 12*G, G names of 12 characters, G, then G positions of
//                   the item directories
//   record          N (element count), then N elements of the item's type
//
// Values are in the machine's native layout: integer, logical (0 false,
// anything else true) and real 4 bytes, double 8 bytes, character 1 byte.
//
// Files are named by a short internal name ("PE", "SBF") given to opennf.
// Every failure ends the run with the KESTO error report on standard output
// and exit status 1; nothing is returned to the caller. The error stream
// (standard error, or the terminal once connected) gets the reason too: the
// lines naming the file, "KESTO error <code>: <text>" and the context lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Item data types and their codes in the file.
enum class KestoType : int {
  character = 1,  // 1 byte per character
  dbl = 2,        // double, 8 bytes
  integer = 3,    // 4 bytes
  logical = 4,    // 4 bytes
  real = 5,       // float, 4 bytes
};

inline constexpr int kKestoSignature = 5955106;   // physical header word 1
inline constexpr int kKestoRecordLength = 1024;   // bytes, files created here
inline constexpr int kKestoHeaderLength = 40;     // bytes, files created here
inline constexpr int kKestoMaxFiles = 15;         // open files at one time
inline constexpr int kKestoNameLength = 12;       // group and item names

// ---------------------------------------------------------------------------
// Error codes and their texts (code = 100 * class + number).

// kesto_error_text - the 72-character text of an error code (blank-padded);
// an unknown code gives blanks.
std::string kesto_error_text(int code);

// ---------------------------------------------------------------------------
// Opening and closing.

// opennf - open a KESTO file under an internal name.
// Given:     ename   string_view  external file name; an environment variable
//                                 named like it replaces it when not blank
//            iname   string_view  internal name, used by every later call
//            status  string_view  "NEW", "SCRATCH", "OLD" or "READONLY",
//                                 compared over 8 characters, blank-padded
// Notes:     1) NEW creates the file (it must not exist) and starts writing:
//               groups, items and records follow with newgrp, newitm and
//               writr*, and closnf finishes the file. SCRATCH is the same
//               on a nameless file that disappears when closed.
//            2) OLD opens an existing file for update and stamps its
//               last-update date; READONLY opens it for reading only.
//            3) Errors (report, exit status 1): 202 no free entry, 205
//               unknown status, 210 blank name, 211 name in use, 102 no
//               unit, 103 not a KESTO file, 104 not closed after creation,
//               105 buffer, 108 file shorter than its header says or a
//               directory past its end, 109 a count in the header block or
//               group directory that does not fit the file.
//            4) A system failure (a missing file for OLD or READONLY, an
//               existing one for NEW, a failing read or write) writes
//               "KESTO I/O error: cannot ..." with the name and the reason
//               through errmsg, and on the error stream even before
//               errini, and ends the run with status 1.
void opennf(std::string_view ename, std::string_view iname, std::string_view status);

// opennf_at - create a new KESTO file in a folder open as a descriptor, and
// start writing it, as opennf with "NEW" does; the folder is not reached
// by its name again.
// Given:     dir_fd  int          descriptor of the folder
//            name    string_view  the file's name in it
//            shown   string_view  the name messages give the file (its path)
//            iname   string_view  internal name, used by every later call
// Notes:     1) The file must not exist, nor be a symbolic link; no
//               environment variable replaces its name.
//            2) Errors as opennf with "NEW"; a system failure names shown
//               ("KESTO I/O error: cannot create file "SHOWN": File exists").
void opennf_at(int dir_fd, std::string_view name, std::string_view shown, std::string_view iname);

// KestoIoFailure - a tool's own report of a failing system call on a KESTO
// file, made instead of the KESTO I/O error report: what failed ("write",
// "create", ...), the name the file was shown as and the error number. It
// ends the run and does not return.
using KestoIoFailure = void (*)(const char* what, std::string_view name, int err);

// kesto_io_failure - set (nullptr: clear) the tool's own report of a
// failing system call (a tool that writes its output through a temporary
// names the output, not the temporary).
void kesto_io_failure(KestoIoFailure report);

// closnf - close a file and free its internal name.
// Given:     iname   string_view  internal name
// Notes:     1) A file being created is finished first: the open item and
//               group directories, the group directory and the header
//               block are written, the last record buffer is written back
//               and word 4 of record 1 is set to the highest record.
//            2) An OLD file gets its buffer written back; a READONLY file
//               is just closed, a SCRATCH file disappears.
//            3) Errors: 203 not open, 106 unit stack overflow.
void closnf(std::string_view iname);

// ---------------------------------------------------------------------------
// Reading. Names are compared as 12-character blank-padded texts.

// readrd - read record recno of an item of doubles.
// Given:     iname   string_view  internal file name
//            group   string_view  group name
//            item    string_view  item name
//            recno   int          record number, from 1
//            max     int          largest number of values wanted
// Returned:  nread   int          values delivered: min(max, record's count)
//            values  double[max]  the first nread values of the record
//            found   bool         false (nread 0) when the group, the item
//                                 or the record does not exist
// Notes:     1) Reading record n+1 after n, or n again, needs no search:
//               the file keeps a cursor on its current group, item and
//               record. Fixed-length records are reached directly; records
//               of varying length are walked from the cursor (or from
//               record 1 when going back).
//            2) The first read from a file being created finishes writing.
//            3) Errors: 203 not open, 206 the item holds another type, 108
//               a read past the end of the file, 109 a count, position or
//               descriptor that does not fit the file.
void readrd(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int max, int& nread, double* values, bool& found);

// readri, readrl, readrr - the same for items of integers, logicals, reals.
void readri(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int max, int& nread, std::int32_t* values, bool& found);
void readrl(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int max, int& nread, bool* values, bool& found);
void readrr(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int max, int& nread, float* values, bool& found);

// readrc - read record recno of a character item into fixed-length texts.
// Given:     ...      as readrd
//            max      int     number of texts available
//            textlen  int     characters per text (>= 1)
// Returned:  nread    int     texts touched: the characters delivered
//                             (at most max * textlen) divided by textlen,
//                             rounded up; the last text touched is blank
//                             filled first, so a partial text ends in blanks
//            values   char[max * textlen]  the texts, one after another
//            found    bool    as readrd
// Notes:     The call is remembered for readnr.
void readrc(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int max, int textlen, int& nread, char* values, bool& found);

// readnr - repeat the last readrc, into the same outputs.
// Given:     recno  int  the record number to read now (without it, the
//                        record number of that readrc is read again)
// Notes:     The outputs given to that readrc must still exist. Nothing is
//            done when readrc was never called.
void readnr();
void readnr(int recno);

// readrn - number of elements held by record recno of an item.
// Given:     iname, group, item, recno  as readrd
// Returned:  count  int   the record's element count (characters for a
//                         character item); 0 when not found
//            found  bool  as readrd
// Notes:     Moves the cursor as a read of that record does; any type.
void readrn(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int& count, bool& found);

// ---------------------------------------------------------------------------
// Writing a file opened NEW or SCRATCH. Groups are written one after the
// other, the items of a group one after the other, the records of an item
// one after the other:
//
//   opennf(name, "OUT", "NEW");
//   newgrp("OUT", "CONSTANTS");
//   newitm("OUT", "START-JED", KestoType::dbl);  writrd("OUT", &jd0, 1);
//   newgrp("OUT", "COEFFICIENTS");
//   newitm("OUT", "DATA-RECORD", KestoType::dbl);
//   for (...) writrd("OUT", rec.data(), 898);
//   closnf("OUT");
//
// An item whose records all have one length gets that record stride in its
// descriptor (direct access on reading); otherwise stride 0 (walked).
// Errors: 107 read-only file, 219 file not being created (OLD, or writing
// finished by a read), 212/213 blank group/item name, 217 name longer than
// 12 characters, 215/216 duplicate group/item name, 218 item without a group
// or record without an item, 220 unknown type, 204 record of another type
// than its item, 214 negative element count, 110 file beyond 2^31 bytes.

// newgrp - start a new group; the group written before is finished.
void newgrp(std::string_view iname, std::string_view group);

// newitm - start a new item of the current group, of the given type.
void newitm(std::string_view iname, std::string_view item, KestoType type);

// writrd - append a record of n doubles to the current item.
void writrd(std::string_view iname, const double* values, int n);
// writri, writrl, writrr - the same for integers, logicals, reals.
void writri(std::string_view iname, const std::int32_t* values, int n);
void writrl(std::string_view iname, const bool* values, int n);
void writrr(std::string_view iname, const float* values, int n);
// writrc - append a record of characters (count = number of characters).
void writrc(std::string_view iname, std::string_view chars);
// writrc - append a record of n texts, each cut or blank-padded to textlen.
void writrc(std::string_view iname, const std::string* texts, int n, int textlen);

// ---------------------------------------------------------------------------
// Listing (for tools).

struct KestoItemInfo {
  std::string name;       // trimmed
  int type = 0;           // type code 1..5
  int records = 0;        // record count
  std::int64_t first = 0; // stream position of record 1
  int stride = 0;         // bytes per record when fixed, else 0
};
struct KestoGroupInfo {
  std::string name;                 // trimmed
  std::int64_t directory = 0;       // stream position of its item directory
  std::vector<KestoItemInfo> items;
};

// kesto_list - every group of a file with its items, in file order.
// Notes:     Finishes writing of a file being created, as a read does;
//            leaves the cursor on the last group. Errors as readrd.
std::vector<KestoGroupInfo> kesto_list(std::string_view iname);

// ---------------------------------------------------------------------------
// Module state (read-only view for tests and reports) and reset.

struct KestoPhysInfo {
  int unit = 0;              // unit number; 0 when the entry is free
  int header_len = 0;        // bytes
  int rec_len = 0;           // bytes
  std::int64_t buf_rec = 0;  // record now in the buffer; 0 none
  std::int64_t highest = 0;  // highest record written
  bool read_only = false;
  bool modified = false;     // buffer differs from the file
};

// kesto_phys_info - physical state of an open file (unit 0 when not open).
KestoPhysInfo kesto_phys_info(std::string_view iname);

// kesto_open_count - number of open files.
int kesto_open_count();

// kesto_reset - close every file without finishing it and clear all state,
// returning units and buffers (tests only; no program calls it).
void kesto_reset();
