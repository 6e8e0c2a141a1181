// filenames.hpp - data-file names and checked opening.
//
// Every data file is named the same way: a VARLIST character keyword may
// name it, else an environment variable of the same name, else a default
// built from a directory (for most data files the value of QIRD_DATA), a
// base name and an extension. Files opened here are connected to a unit
// number in the unit registry (units.hpp); unit_close closes them.
//
// Texts may arrive blank-padded: "trimmed" means without trailing blanks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "outfile.hpp"

inline constexpr std::size_t kFileNameLength = 256;  // characters of a resolved name
inline constexpr std::size_t kBaseNameLength = 32;   // characters of the bnfopn base name

// getfn - resolve a data-file name.
// Given:     keyword  string_view  VARLIST character keyword, or blank
//            envvar   string_view  environment variable, or blank
//            dir      string_view  directory of the default name
//            base     string_view  base name of the default name
//            ext      string_view  extension of the default name
// Returned:  std::string  the trimmed name: the keyword's value when given
//                         and not blank, else the variable's value when not
//                         blank, else makefn(dir, base, ext)
// Notes:     1) The keyword is read with vlrdc: it must be declared.
//            2) A name longer than kFileNameLength characters is refused
//               (errabt "GETFN"), never cut to another file's name.
std::string getfn(std::string_view keyword, std::string_view envvar, std::string_view dir,
                  std::string_view base, std::string_view ext);

// makefn - directory + "/" + base + "." + extension.
// Notes:     "/" only when the directory is not blank and does not end in
//            "/"; "." only when the extension is not blank and does not
//            begin with "."; nothing for a blank extension. ("." , "",
//            "yrk") gives "./.yrk".
std::string makefn(std::string_view dir, std::string_view base, std::string_view ext);

// parsfn - the directory (with its last "/"), base name and extension (from
// the first "." after the directory) of a path; each blank when absent.
// Notes:     The directory ends at the last "/" or blank of the trimmed path.
struct PathParts {
  std::string dir;
  std::string base;
  std::string ext;
};
PathParts parsfn(std::string_view path);

// fcheck - the file must exist.
// Given:     name  string_view  file name
//            role  string_view  what the file is ("EOP", "PEFILE", ...)
//            tag   string_view  caller tag for errabt
// Notes:     A blank name aborts with role + " file not specified", a missing
//            file with role + ' file "' + name + '" does not exist' (the
//            message cut at 100 characters). A missing file named without
//            a folder gets a further line: data_folder_line of the current
//            folder.
void fcheck(std::string_view name, std::string_view role, std::string_view tag);

// fcheck_message - fcheck's test without the abort, for callers that stop
// in their own way.
// Returned:  string  empty when the file exists, else fcheck's message
std::string fcheck_message(std::string_view name, std::string_view role);

// bnfini - set the base name of the default names built by bnfopn.
// Notes:     A base name longer than kBaseNameLength is refused (errabt "BNFINI").
void bnfini(std::string_view base);

// bnfopn - resolve, check and open a text file on a unit.
// Given:     unit     int          unit to connect
//            keyword, envvar, dir, ext  as getfn, with the bnfini base name
//            status   string_view  "OLD", "NEW", "READONLY", "UNKNOWN",
//                                  "REPLACE" or "SCRATCH"
//            form     string_view  "FORMATTED" or "UNFORMATTED"
// Notes:     1) Aborts (tag "BNFOPN"): a blank name ("Blank file name"); a
//               missing file with status exactly "OLD" or "READONLY"
//               (ext + ' file "' + name + '" does not exist'); an existing
//               file with status exactly "NEW" (" already exists"); a failed
//               open ("I/O error opening " + ext + " file; IOS= " + errno).
//            2) The checks compare the status exactly (a lower-case "old"
//               passes them); the open itself takes any case.
//            3) "READONLY" opens through openro; OLD opens for reading and
//               writing when allowed, else for reading; NEW, UNKNOWN and
//               REPLACE open for writing from the start of the file.
//            4) A unit that is already connected is an I/O error (EBUSY).
void bnfopn(int unit, std::string_view keyword, std::string_view envvar, std::string_view dir,
            std::string_view ext, std::string_view status, std::string_view form);

// bnfname - the name bnfopn resolves: getfn with the bnfini base name.
std::string bnfname(std::string_view keyword, std::string_view envvar, std::string_view dir,
                    std::string_view ext);

// bnfexs - whether the file of the last bnfopn existed before it was opened.
bool bnfexs();

// openro - open an existing file for reading only on a unit.
// Given:     unit, name; status, access ("SEQUENTIAL" or "DIRECT"), form;
//            recl  int  record length in bytes (DIRECT only)
// Notes:     A failure ends the run (errabt "OPENRO") with the name and the
//            system's reason.
void openro(int unit, std::string_view name, std::string_view status, std::string_view access,
            std::string_view form, int recl = 0);

// open_for_reading - open a file for reading, noting it as an input; a
// folder, which opens but holds nothing to read, is refused (EISDIR).
// Given:     name  string_view  file name (trimmed)
//            mode  const char*  fopen mode ("r" or "rb")
// Returned:  FILE*  open stream, or nullptr with err the system's error number
std::FILE* open_for_reading(std::string_view name, const char* mode, int& err);

// efname - the value of the environment variable named like the file name
// when that value is not blank, else the (trimmed) file name.
std::string efname(std::string_view name);

// ufrecl - a record length in bytes in the unit of the open (bytes).
int ufrecl(int bytes);

// unit_close - close the file opened on a unit and disconnect the unit.
// The standard streams are never closed; a unit not connected is ignored.
void unit_close(int unit);

// note_input, noted_inputs: outfile.hpp (every output is compared with the
// files the run reads).

// io_reason_line - the line that follows a message giving a system error
// number: "\n " + name + ": " + the system's reason in words.
// Returned:  string  empty when err is no system error number (0, negative,
//                    or one of the read statuses of the project's own)
std::string io_reason_line(std::string_view name, int err);

// data_folder_line - the line that follows a message about a data file that
// could not be opened: the folder it was looked for in and, when QIRD_DATA
// is not set, that it should name the folder scripts/make-data.sh fills.
// Given:     dir  string_view  the folder searched (blank: the current one)
std::string data_folder_line(std::string_view dir);

// Module state, for tests.
struct FilenamesState {
  std::string base_name;        // bnfopn default base name (blank until bnfini)
  bool last_existence = false;  // existence found by the last bnfopn
};
const FilenamesState& filenames_state();
void filenames_reset();
