// filenames.cpp - data-file names, existence checks and opening on units.
#include "filenames.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errmsg.hpp"
#include "units.hpp"
#include "varlist.hpp"

namespace {

// Holds the bnfini base name and the existence found by the last bnfopn; filenames_reset puts both
// back to their defaults.
FilenamesState s;

// Only trailing blanks go and leading ones stay: "  ab  " gives "  ab", and an empty or all-blank
// text gives an empty view.
std::string_view trimmed(std::string_view t) {
  const std::size_t n = t.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view() : t.substr(0, n + 1);
}

bool blank(std::string_view t) { return trimmed(t).empty(); }

// Upper-cases ASCII letters only, after trimming, so that "old  " compares equal to "OLD".
std::string upper(std::string_view t) {
  std::string u(trimmed(t));
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return u;
}

// True for any existing path, folders included; read or write permission is not checked here.
bool exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

// A resolved name must fit the name buffer: cutting it would name another file.
std::string checked(std::string name, const std::string& source) {
  // A resolved name of 257 characters aborts, and the message says whether it came from the
  // keyword, the variable or the default name.
  if (name.size() > kFileNameLength) {
    errabt("GETFN", source + " gives a file name of " + std::to_string(name.size()) +
                        " characters; at most " + std::to_string(kFileNameLength) + " are allowed: \"" +
                        name + "\"");
  }
  return name;
}

// Opens a file on a unit as a Fortran OPEN would; 0 or the system's error number.
int open_unit(int unit, const std::string& name, std::string_view status, std::string_view form) {
  // Status and form are compared upper-cased, so the open takes "old" even though bnfopn's own
  // checks do not. The form, the unit and the connection are all checked before the status picks a
  // mode.
  const std::string st = upper(status);
  const std::string fm = upper(form);
  if (!fm.empty() && fm != "FORMATTED" && fm != "UNFORMATTED") return EINVAL;
  if (unit < 0) return EBADF;
  if (unit_connected(unit)) return EBUSY;
  std::FILE* f = nullptr;
  if (st == "OLD") {
    if (!exists(name)) return ENOENT;
    // Read-write is tried first; a file without write permission still opens, for reading only.
    f = std::fopen(name.c_str(), "r+");
    if (f == nullptr) f = std::fopen(name.c_str(), "r");
  } else if (st == "NEW") {
    // Existence is tested before "w+" so that an existing file is refused with EEXIST rather than
    // emptied.
    if (exists(name)) return EEXIST;
    f = std::fopen(name.c_str(), "w+");
  } else if (st == "UNKNOWN" || st == "REPLACE" || st.empty()) {
    f = std::fopen(name.c_str(), "w+");
  } else if (st == "SCRATCH") {
    // The name is ignored here: the stream is an anonymous temporary file, though the unit is
    // still recorded under the name.
    f = std::tmpfile();
  } else {
    return EINVAL;
  }
  // errno can be 0 after a failed fopen; EIO keeps the result nonzero on every failure.
  if (f == nullptr) return errno != 0 ? errno : EIO;
  unit_connect(unit, name, f);
  return 0;
}

}  // namespace

// ("data", "base", "yrk") and ("data/", "base", ".yrk") both give "data/base.yrk"; a blank
// directory gives just "base.yrk".
std::string makefn(std::string_view dir, std::string_view base, std::string_view ext) {
  std::string name;
  const std::string_view d = trimmed(dir);
  if (!d.empty()) {
    name = d;
    if (name.back() != '/') name += '/';
  }
  name += trimmed(base);
  const std::string_view e = trimmed(ext);
  if (!e.empty()) {
    if (e[0] != '.') name += '.';
    name += e;
  }
  return name;
}

std::string getfn(std::string_view keyword, std::string_view envvar, std::string_view dir,
                  std::string_view base, std::string_view ext) {
  if (!blank(keyword)) {
    // Read at the store's full size, so that an overlong value is seen whole.
    std::string value;
    // A failed read or a blank value falls through to the environment variable.
    if (vlrdc(keyword, value, kVarlistSize) && !blank(value)) {
      return checked(std::string(trimmed(value)), "Keyword " + std::string(trimmed(keyword)));
    }
  }
  if (!blank(envvar)) {
    // getenv needs a null-terminated name, hence the copy of the trimmed view.
    const char* v = std::getenv(std::string(trimmed(envvar)).c_str());
    if (v != nullptr && !blank(v)) {
      return checked(std::string(trimmed(v)), "Environment variable " + std::string(trimmed(envvar)));
    }
  }
  // The built default is checked too, so a long directory plus base name aborts as well.
  return checked(makefn(dir, base, ext), "The default name");
}

PathParts parsfn(std::string_view path) {
  PathParts p;
  const std::string_view t = trimmed(path);
  if (t.empty()) return p;
  // From the end: the first "/" or blank ends the directory; the last "."
  // met before it starts the extension.
  std::size_t dir_end = 0;  // characters of the directory
  std::size_t dot = t.size();
  // For "dir/a.b.c" the scan meets the dot at index 7, then the one at 5, then "/" at 3: directory
  // "dir/", base "a", extension ".b.c". Without a dot, dot stays at the end and the extension is
  // empty.
  for (std::size_t i = t.size(); i-- > 0;) {
    if (t[i] == '/' || t[i] == ' ') {
      dir_end = i + 1;
      break;
    }
    if (t[i] == '.') dot = i;
  }
  p.dir = std::string(t.substr(0, dir_end));
  p.base = std::string(t.substr(dir_end, dot - dir_end));
  p.ext = std::string(t.substr(dot));
  return p;
}

std::string fcheck_message(std::string_view name, std::string_view role) {
  std::string msg;
  if (blank(name)) {
    msg = std::string(trimmed(role)) + " file not specified";
  } else if (!exists(std::string(trimmed(name)))) {
    msg = std::string(trimmed(role)) + " file \"" + std::string(trimmed(name)) + "\" does not exist";
  } else {
    return msg;
  }
  // Cut before the folder line is appended, so that line is never shortened.
  if (msg.size() > 100) msg.resize(100);
  // A name without a folder was looked for in the current one, which the
  // message does not say: a line of its own does.
  if (!blank(name) && trimmed(name).find('/') == std::string_view::npos) msg += data_folder_line("");
  return msg;
}

void fcheck(std::string_view name, std::string_view role, std::string_view tag) {
  const std::string msg = fcheck_message(name, role);
  if (!msg.empty()) errabt(tag, msg);
}

void bnfini(std::string_view base) {
  // Only the trimmed length counts: a 40-character text with 8 trailing blanks is 32 characters
  // long and is accepted.
  if (base.size() > kBaseNameLength && trimmed(base).size() > kBaseNameLength) {
    errabt("BNFINI", "Base name \"" + std::string(trimmed(base)) + "\" is longer than " +
                         std::to_string(kBaseNameLength) + " characters");
  }
  s.base_name = std::string(trimmed(base));
}

void bnfopn(int unit, std::string_view keyword, std::string_view envvar, std::string_view dir,
            std::string_view ext, std::string_view status, std::string_view form) {
  const std::string name = bnfname(keyword, envvar, dir, ext);
  if (name.empty()) errabt("BNFOPN", "Blank file name");
  // Taken before the open, so bnfexs says whether the file was there even after NEW or UNKNOWN has
  // created it.
  s.last_existence = exists(name);
  // The status is compared exactly here; the open below takes any case.
  const std::string_view st = trimmed(status);
  // The input is noted for any case of "OLD" or "READONLY", although the checks below compare
  // exactly.
  if (upper(status) == "OLD" || upper(status) == "READONLY") note_input(name);
  // The extension serves as the role: ext "yrk" gives 'yrk file "name"'.
  const std::string quoted = std::string(trimmed(ext)) + " file \"" + name + "\"";
  if (!s.last_existence && (st == "OLD" || st == "READONLY")) errabt("BNFOPN", quoted + " does not exist");
  if (s.last_existence && st == "NEW") errabt("BNFOPN", quoted + " already exists");
  if (st == "READONLY") {
    // READONLY is always opened sequential with status OLD through openro, and open_unit is not
    // reached.
    openro(unit, name, "OLD", "SEQUENTIAL", form);
    return;
  }
  // An unknown status or form reaches here and comes back as EINVAL, reported in the IOS number.
  const int ios = open_unit(unit, name, status, form);
  if (ios != 0) {
    errabt("BNFOPN", "I/O error opening " + std::string(ext) + " file; IOS= " + std::to_string(ios));
  }
}

std::string bnfname(std::string_view keyword, std::string_view envvar, std::string_view dir,
                    std::string_view ext) {
  return getfn(keyword, envvar, dir, s.base_name, ext);
}

bool bnfexs() { return s.last_existence; }

void openro(int unit, std::string_view name, std::string_view status, std::string_view access,
            std::string_view form, int recl) {
  // Sequential or direct access read the same bytes here; the record length
  // matters only to the caller's reads.
  (void)status;
  (void)access;
  (void)form;
  (void)recl;
  const std::string n(trimmed(name));
  // An already connected unit is refused rather than rebound to the new file.
  if (unit_connected(unit)) {
    errabt("OPENRO", "Cannot open \"" + n + "\" read-only: unit " + std::to_string(unit) +
                         " is already connected");
  }
  int err = 0;
  // open_for_reading also notes the file as an input and turns a folder into EISDIR.
  std::FILE* f = open_for_reading(n, "rb", err);
  if (f == nullptr) errabt("OPENRO", "Cannot open \"" + n + "\" read-only: " + std::strerror(err));
  unit_connect(unit, n, f);
}

std::string efname(std::string_view name) {
  const std::string n(trimmed(name));
  // The environment variable consulted is the one named by the file name itself.
  const char* v = std::getenv(n.c_str());
  if (v != nullptr && !blank(v)) return std::string(trimmed(v));
  return n;
}

int ufrecl(int bytes) { return bytes; }

void unit_close(int unit) {
  if (!unit_connected(unit)) return;
  std::FILE* f = unit_stream(unit);
  // The standard streams are only disconnected, never closed, so later writes to them still work.
  if (f != nullptr && f != stdin && f != stdout && f != stderr) std::fclose(f);
  unit_disconnect(unit);
}

std::FILE* open_for_reading(std::string_view name, const char* mode, int& err) {
  const std::string n(trimmed(name));
  note_input(n);
  // Cleared so that a stale errno cannot be reported; EIO stands in when fopen leaves it 0.
  errno = 0;
  std::FILE* f = std::fopen(n.c_str(), mode);
  if (f == nullptr) {
    err = errno != 0 ? errno : EIO;
    return nullptr;
  }
  struct stat sb;
  // fopen can succeed on a folder, so fstat is what refuses it.
  if (::fstat(::fileno(f), &sb) == 0 && S_ISDIR(sb.st_mode)) {
    std::fclose(f);
    err = EISDIR;
    return nullptr;
  }
  err = 0;
  return f;
}

std::string io_reason_line(std::string_view name, int err) {
  // The kernel's error numbers lie below 4096; the read statuses the
  // readers make up for a bad number or an over-long line lie above 5000.
  if (err <= 0 || err >= 4096) return "";
  // Begins with a newline and a blank so that it continues the caller's message as a line of its
  // own.
  return "\n " + std::string(trimmed(name)) + ": " + std::strerror(err);
}

std::string data_folder_line(std::string_view dir) {
  std::string folder(trimmed(dir));
  // The trailing "/" goes, except from "/" itself, which would otherwise become empty and read as
  // the current folder.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) {
    char cwd[4096];
    // If getcwd fails, the folder is named without its path.
    folder = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string("the current folder ") + cwd
                                                   : std::string("the current folder");
  } else {
    folder = "the folder " + folder;
  }
  std::string text = "\n Looked for in " + folder + ".";
  const char* data = std::getenv("QIRD_DATA");
  // The hint is added only when QIRD_DATA is unset or blank.
  if (data == nullptr || blank(data))
    text += " QIRD_DATA is not set: set it to the data folder that scripts/make-data.sh fills"
            " (build/data by default).";
  return text;
}

const FilenamesState& filenames_state() { return s; }

void filenames_reset() {
  s = FilenamesState{};
  // The inputs noted for the output comparison are cleared too.
  noted_inputs_reset();
}
