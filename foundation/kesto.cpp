// kesto.cpp - KESTO keyed binary files: tables, physical layer, error
// report, header block and directories, reading, writing and closing.
#include "kesto.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "errmsg.hpp"
#include "filenames.hpp"
#include "header.hpp"
#include "mempool.hpp"
#include "textfmt.hpp"
#include "units.hpp"

namespace {

using i64 = std::int64_t;

constexpr int kNameLen = kKestoNameLength;
constexpr int kTypeSize[6] = {0, 1, 8, 4, 4, 4};  // bytes per element, by type code
constexpr i64 kMaxPosition = std::numeric_limits<std::int32_t>::max();  // positions are 32-bit

int type_size(int type) { return type >= 1 && type <= 5 ? kTypeSize[type] : 0; }

// ---------------------------------------------------------------------------
// Typed memory pool, as raw storage for buffers.

// Storage of a pool block as raw bytes; nullptr when the pool fails.
void* pool_block(char type, int n, int& index) {
  if (getmem(type, n, index) != 0) return nullptr;
  return type == 'C' ? static_cast<void*>(ccore(index)) : static_cast<void*>(icore(index));
}

void pool_release(char type, int n, int index) { rtnmem(type, n, index); }

// ---------------------------------------------------------------------------
// State.

// A directory buffer: names of 12 characters and `per` integers per entry.
struct DirBuf {
  int per = 1;                      // integers per entry
  int cap = 0;                      // entries the buffer holds
  int names_idx = 0;                // pool index of the names (type C)
  int ints_idx = 0;                 // pool index of the integers (type I)
  char* names = nullptr;
  std::int32_t* ints = nullptr;

  char* name(int k) { return names + static_cast<std::ptrdiff_t>(k - 1) * kNameLen; }
  const char* name(int k) const { return names + static_cast<std::ptrdiff_t>(k - 1) * kNameLen; }
  std::int32_t* at(int k) { return ints + static_cast<std::ptrdiff_t>(k - 1) * per; }
  const std::int32_t* at(int k) const { return ints + static_cast<std::ptrdiff_t>(k - 1) * per; }
};

// Item descriptor words (0-based).
constexpr int kDFirst = 0;   // position of record 1
constexpr int kDType = 1;    // type code
constexpr int kDCount = 2;   // record count
constexpr int kDEnd = 3;     // position after the last record
constexpr int kDStride = 4;  // bytes per record when fixed, else 0

struct PhysEntry {
  int unit = 0;                  // unit number; 0 when the entry is free
  int fd = -1;                   // descriptor of the open file
  std::string name;              // file opened (empty for a scratch file)
  int header_len = 0;            // physical header, bytes
  int rec_len = 0;               // record length, bytes
  int buf_index = 0;             // pool index of the I/O buffer (type I)
  unsigned char* buf = nullptr;  // one record
  i64 buf_rec = 0;               // record now in the buffer; 0 none
  i64 highest = 0;               // highest record written
  bool read_only = false;
  bool modified = false;         // buffer differs from the file
};

struct FileEntry {
  std::string iname;        // internal name, trimmed; empty when the entry is free
  std::string ename;        // external name as given to opennf
  int phys = -1;            // its physical entry
  bool write_mode = false;  // the file is being created
  int cur_group = 0;        // current group, from 1; 0 none
  int n_items = 0;          // items of the current group
  int cur_item = 0;         // current item, from 1; 0 none
  int cur_rec = 0;          // number of the next record to read
  i64 pos = 0;              // stream position: read cursor, or where the next write goes
  i64 last_pos = 0;         // position of the last record read
  i64 gdir_pos = 0;         // position of the group directory
  int n_groups = 0;         // number of groups
  int max_items = 0;        // largest number of items in one group
  DirBuf groups{.per = 1};  // group names and item-directory positions
  DirBuf items{.per = 5};   // item names and descriptors of the current group
};

// The last readrc call, repeated by readnr.
struct LastReadrc {
  bool set = false;
  std::string iname, group, item;
  int recno = 0, max = 0, textlen = 0;
  int* nread = nullptr;
  char* values = nullptr;
  bool* found = nullptr;
};

struct KestoState {
  std::array<FileEntry, kKestoMaxFiles> files;  // open-file table
  std::array<PhysEntry, kKestoMaxFiles> phys;   // physical-file table
  int current = -1;                             // entry last found; -1 none
  LastReadrc last_rc;
  KestoIoFailure io_report = nullptr;  // the tool's own report of a failing system call
  // work
  std::string err_copy;  // lines of the error report under way, for the error stream
};
KestoState s;

// ---------------------------------------------------------------------------
// Error report.

enum Ctx : int { kNone = 0, kFile = 1, kGroup = 2, kRecord = 3 };

struct ErrDef {
  int code;
  int ctx;     // context lines: none; file; file, group, item; and record
  int offset;  // added to the record number shown
  const char* text;
};

// Codes 109, 110 and 217 to 220 report damaged files and misuse of the
// writer; the others are the library's long-standing codes.
constexpr ErrDef kErrors[] = {
    {101, kNone, 0, "Maximum number of open KESTO files exceeded"},
    {102, kNone, 0, "Too many files open; no more TIRVOLK units available"},
    {103, kFile, 0, "Attempt to open a file which is not in KESTO format"},
    {104, kFile, 0, "Damaged file - File was not closed after creation"},
    {105, kFile, 0, "I/O buffer could not be allocated"},
    {106, kFile, 0, "TIRVOLK unit number stack overflow"},
    {107, kFile, 0, "Attempt to write a read only file"},
    {108, kFile, 0, "Attempt to read past the end of the file"},
    {109, kGroup, 0, "Damaged file - a count, position or type does not fit the file"},
    {110, kFile, 0, "Attempt to write past the largest position a file can hold"},
    {201, kFile, 0, "Directory buffer could not be allocated"},
    {202, kNone, 0, "Maximum number of open KESTO files exceeded"},
    {203, kNone, 0, "Requested KESTO file is not open"},
    {204, kRecord, 1, "Attempt to write a record to an item having a different data type"},
    {205, kNone, 0, "Unknown file status requested for opening a file"},
    {206, kRecord, -1, "Attempt to read a record from an item having a different data type"},
    {207, kRecord, -1, "Attempt to update an item with a record having a different data type"},
    {208, kGroup, 0, "Attempt to update a non-existent record"},
    {209, kRecord, -1, "Attempt to update with a record which is longer than the original record"},
    {210, kNone, 0, "Attempt to open a file with an internal name which is all blanks"},
    {211, kNone, 0, "Attempt to open a file with an internal name which is already in use"},
    {212, kFile, 0, "Attempt to write a group whose name is all blanks"},
    {213, kFile, 0, "Attempt to write an item whose name is all blanks"},
    {214, kRecord, 0, "Attempt to write a negative number of array elements"},
    {215, kGroup, 0, "Attempt to write two groups with the same name"},
    {216, kGroup, 0, "Attempt to write two items with the same name"},
    {217, kGroup, 0, "Attempt to write a group or item whose name is longer than 12 characters"},
    {218, kGroup, 0, "Attempt to write an item outside a group or a record outside an item"},
    {219, kFile, 0, "Attempt to write to a file which is not being created"},
    {220, kGroup, 0, "Attempt to write an item of an unknown data type"},
    {301, kRecord, -1, "Record found which does not contain the specified search field"},
    {302, kNone, 0, "Request to assign a utility buffer of unknown type"},
    {303, kNone, 0, "Requested utility buffer could not be allocated"},
    {304, kNone, 0, "No utility buffer has been assigned"},
    {305, kRecord, -1, "Attempt to read the wrong data type from a utility buffer"},
    {306, kNone, 0, "Attempt to write the wrong data type into a utility buffer"},
    {307, kRecord, -1, "Attempt to read more data than the utility buffer contains"},
    {308, kNone, 0, "Attempt to write a negative number of elements into a utility buffer"},
    {309, kRecord, -1, "Attempt to read a negative number of elements from a utility buffer"},
};

constexpr bool texts_fit() {
  for (const ErrDef& d : kErrors) {
    if (std::string_view(d.text).size() > 72) return false;
  }
  return true;
}
static_assert(texts_fit(), "KESTO error texts hold at most 72 characters");

const ErrDef* find_error(int code) {
  for (const ErrDef& d : kErrors) {
    if (d.code == code) return &d;
  }
  return nullptr;
}

std::string_view rtrim(std::string_view t) {
  const std::size_t n = t.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view() : t.substr(0, n + 1);
}

std::string_view name_text(const char* name12) { return rtrim(std::string_view(name12, kNameLen)); }

// One free-format line on standard output (a blank, then the values
// separated by blanks); without values, the line holding one blank. Lines
// with values are kept for the error-stream copy of the report.
template <typename... Args>
void put_free(const Args&... values) {
  std::string line = sizeof...(values) == 0 ? std::string(" ") : free_line(values...);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  if (sizeof...(values) != 0) s.err_copy.append(line, 1, std::string::npos);
}

// The error stream: standard error, or the terminal device once the progress
// display has connected unit 0 to it. The report goes there even before
// errini, so that a run whose standard output is redirected still shows why
// it stopped.
std::FILE* error_stream() {
  const int unit = errgun() == kUnitStdout ? kUnitStderr : errgun();
  std::FILE* f = unit_stream(unit);
  return f != nullptr ? f : stderr;
}

// Context lines of the report, for the current file.
void write_context(const ErrDef& d) {
  if (s.current < 0) return;
  const FileEntry& e = s.files[static_cast<std::size_t>(s.current)];
  if (e.iname.empty() || e.phys < 0) return;
  const PhysEntry& p = s.phys[static_cast<std::size_t>(e.phys)];
  put_free();
  put_free("File   = ", rtrim(unit_name(p.unit)));
  if (d.ctx < kGroup) return;
  int record = 0;
  if (e.write_mode) {
    // The last group written and the last item written of it.
    if (e.n_groups > 0 && e.groups.cap > 0) {
      put_free("Group  = ", name_text(e.groups.name(e.n_groups)));
      if (e.cur_group > 0 && e.n_items > 0) {
        put_free("Item   = ", name_text(e.items.name(e.n_items)));
        record = e.items.at(e.n_items)[kDCount];
      }
    }
  } else {
    if (e.cur_group > 0) {
      put_free("Group  = ", name_text(e.groups.name(e.cur_group)));
      if (e.cur_item > 0) put_free("Item   = ", name_text(e.items.name(e.cur_item)));
    }
    record = e.cur_rec;
  }
  if (d.ctx < kRecord) return;
  put_free("Record = ", record + d.offset);
}

// zqhers: the KESTO error report; ends the run with status 1.
[[noreturn]] void zqhers(int code) {
  const ErrDef* d = find_error(code);
  std::string text = d != nullptr ? d->text : "";
  // The error-stream copy: lines written before the report (the file
  // named), the code and trimmed text, then the context lines.
  std::string copy = std::move(s.err_copy);
  s.err_copy.clear();
  char head[32];
  std::snprintf(head, sizeof head, "KESTO error %d: ", code);
  copy += head;
  copy += rtrim(text);
  copy += '\n';
  text.resize(72, ' ');
  std::printf("0KESTO error%4d\n %s\n", code, text.c_str());
  if (d != nullptr && d->ctx != kNone) write_context(*d);
  put_free();
  copy += s.err_copy;
  s.err_copy.clear();
  stdout_flush();
  std::FILE* f = error_stream();
  std::fwrite(copy.data(), 1, copy.size(), f);
  halt();
}

// A failing system call on the file: the platform's own report, then the
// run ends with the status of KESTO failures.
[[noreturn]] void io_fail(const char* what, std::string_view name, int err) {
  if (s.io_report != nullptr) s.io_report(what, name, err);
  std::string text = "KESTO I/O error: cannot ";
  text += what;
  text += " file \"";
  text += name;
  text += "\": ";
  text += std::strerror(err);
  errmsg(text);
  // errmsg copies to the error stream only once enabled; the reason must
  // reach it in any case.
  if (!errmsg_state().enabled) {
    stdout_flush();
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), error_stream());
  }
  halt();
}

// ---------------------------------------------------------------------------
// Names.

// A 12-character stored name against an argument compared blank-padded.
bool name_eq(const char* stored, std::string_view arg) {
  arg = rtrim(arg);
  if (arg.size() > static_cast<std::size_t>(kNameLen)) return false;
  // An all-blank argument trims to an empty view without storage: no memcmp.
  if (!arg.empty() && std::memcmp(stored, arg.data(), arg.size()) != 0) return false;
  for (std::size_t k = arg.size(); k < static_cast<std::size_t>(kNameLen); ++k) {
    if (stored[k] != ' ') return false;
  }
  return true;
}

void store_name(char* stored, std::string_view name) {
  std::memset(stored, ' ', kNameLen);
  if (!name.empty()) std::memcpy(stored, name.data(), std::min<std::size_t>(name.size(), kNameLen));
}

// ---------------------------------------------------------------------------
// Directory buffers: replaced by a larger one when a count reaches the
// capacity (ndbget, zqhdbf, ndbrtn).

void dir_release(DirBuf& b) {
  if (b.cap > 0) {
    pool_release('C', b.cap * kNameLen, b.names_idx);
    pool_release('I', b.cap * b.per, b.ints_idx);
  }
  b.cap = 0;
  b.names = nullptr;
  b.ints = nullptr;
}

// Makes room for `need` entries, keeping the first `keep`; the new capacity
// is keep + increment when that is larger. Failure is error 201.
void dir_grow(DirBuf& b, int need, int keep, int increment) {
  if (need <= b.cap) return;
  const int ncap = std::max(need, keep + increment);
  int nidx = 0, iidx = 0;
  auto* nn = static_cast<char*>(pool_block('C', ncap * kNameLen, nidx));
  if (nn == nullptr) zqhers(201);
  auto* ni = static_cast<std::int32_t*>(pool_block('I', ncap * b.per, iidx));
  if (ni == nullptr) zqhers(201);
  if (keep > 0) {
    std::memcpy(nn, b.names, static_cast<std::size_t>(keep) * kNameLen);
    std::memcpy(ni, b.ints, static_cast<std::size_t>(keep) * static_cast<std::size_t>(b.per) * 4);
  }
  dir_release(b);
  b.names = nn;
  b.ints = ni;
  b.names_idx = nidx;
  b.ints_idx = iidx;
  b.cap = ncap;
}

// ---------------------------------------------------------------------------
// Internal-name table (nfialo, nfifnd, nfirtn).

// nfifnd: the entry of an internal name, made current; -1 when not open.
int nfifnd(std::string_view iname) {
  iname = rtrim(iname);
  if (s.current >= 0 && s.files[static_cast<std::size_t>(s.current)].iname == iname) {
    return s.current;
  }
  for (int k = 0; k < kKestoMaxFiles; ++k) {
    const FileEntry& e = s.files[static_cast<std::size_t>(k)];
    if (!e.iname.empty() && e.iname == iname) {
      s.current = k;
      return k;
    }
  }
  return -1;
}

// The entry of an open file; a name not open is error 203.
FileEntry& find_or_fail(std::string_view iname) {
  const int k = nfifnd(iname);
  if (k < 0) {
    put_free();
    put_free("Request failure for KESTO file = ", rtrim(iname));
    zqhers(203);
  }
  return s.files[static_cast<std::size_t>(k)];
}

// nfialo: a free entry for a new internal name, made current.
int nfialo(std::string_view iname) {
  iname = rtrim(iname);
  if (iname.empty()) zqhers(210);
  for (const FileEntry& e : s.files) {
    if (e.iname == iname) {
      put_free();
      put_free("KESTO file = ", iname);
      zqhers(211);
    }
  }
  for (int k = 0; k < kKestoMaxFiles; ++k) {
    FileEntry& e = s.files[static_cast<std::size_t>(k)];
    if (e.iname.empty()) {
      e = FileEntry{};
      e.iname = std::string(iname);
      s.current = k;
      return k;
    }
  }
  zqhers(202);
}

// nfirtn: frees an entry and its directory buffers.
void nfirtn(int k) {
  FileEntry& e = s.files[static_cast<std::size_t>(k)];
  dir_release(e.groups);
  dir_release(e.items);
  e = FileEntry{};
  if (s.current == k) s.current = -1;
}

PhysEntry& phys_of(const FileEntry& e) { return s.phys[static_cast<std::size_t>(e.phys)]; }

// ---------------------------------------------------------------------------
// Physical layer: the record buffer and the data stream.

void put_word(unsigned char* b, int word, std::int32_t v) { std::memcpy(b + 4 * word, &v, 4); }

std::int32_t get_word(const unsigned char* b, int word) {
  std::int32_t v = 0;
  std::memcpy(&v, b + 4 * word, 4);
  return v;
}

// Writes a whole record from buf; a failing write ends the run.
void write_record(const PhysEntry& p, i64 rec, const unsigned char* buf) {
  const i64 at = (rec - 1) * p.rec_len;
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(p.rec_len)) {
    const ssize_t w = pwrite(p.fd, buf + done, static_cast<std::size_t>(p.rec_len) - done,
                             static_cast<off_t>(at + static_cast<i64>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) io_fail("write", p.name, w < 0 ? errno : EIO);
    done += static_cast<std::size_t>(w);
  }
}

// zqhput: writes the buffer back when modified.
void zqhput(PhysEntry& p) {
  if (!p.modified || p.buf_rec == 0) return;
  write_record(p, p.buf_rec, p.buf);
  p.highest = std::max(p.highest, p.buf_rec);
  p.modified = false;
}

// zqhget: brings record rec into the buffer. A record beyond the highest
// record is error 108 when reading; when writing it starts zero-filled.
void zqhget(PhysEntry& p, i64 rec, bool for_write) {
  if (p.buf_rec == rec) return;
  if (!for_write && rec > p.highest) zqhers(108);
  if (p.modified) zqhput(p);
  p.buf_rec = 0;
  if (rec <= p.highest) {
    const i64 at = (rec - 1) * p.rec_len;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(p.rec_len)) {
      const ssize_t r = pread(p.fd, p.buf + done, static_cast<std::size_t>(p.rec_len) - done,
                              static_cast<off_t>(at + static_cast<i64>(done)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) io_fail("read", p.name, errno);
      if (r == 0) zqhers(108);  // the file ends inside a record it declares
      done += static_cast<std::size_t>(r);
    }
  } else {
    std::memset(p.buf, 0, static_cast<std::size_t>(p.rec_len));
  }
  p.buf_rec = rec;
}

// Bytes of data stream the file holds: its records after the physical header.
i64 data_end(const PhysEntry& p) {
  const i64 records = std::max(p.highest, p.modified ? p.buf_rec : 0);
  return records * p.rec_len - p.header_len;
}

// Reads records first .. first + count - 1 whole into dst, past the buffer.
void read_records(PhysEntry& p, i64 first, i64 count, unsigned char* dst) {
  // The buffered record, when among them and modified, is newer than the file.
  if (p.modified && p.buf_rec >= first && p.buf_rec < first + count) zqhput(p);
  const i64 at = (first - 1) * p.rec_len;
  const auto bytes = static_cast<std::size_t>(count * p.rec_len);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t r = pread(p.fd, dst + done, bytes - done, static_cast<off_t>(at + static_cast<i64>(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) io_fail("read", p.name, errno);
    if (r == 0) zqhers(108);
    done += static_cast<std::size_t>(r);
  }
}

// zqhrea: copies n bytes of the stream at pos into dst. Whole records that
// are not in the buffer go straight to dst: one system call for a run of
// them instead of one per record.
void zqhrea(PhysEntry& p, i64 pos, i64 n, void* dst) {
  auto* d = static_cast<unsigned char*>(dst);
  while (n > 0) {
    const i64 a = p.header_len + pos;
    const i64 rec = a / p.rec_len + 1;
    const i64 off = a % p.rec_len;
    if (off == 0 && n >= p.rec_len && rec != p.buf_rec) {
      const i64 whole = std::min(n / p.rec_len, p.highest - rec + 1);
      if (whole > 0) {
        read_records(p, rec, whole, d);
        d += whole * p.rec_len;
        pos += whole * p.rec_len;
        n -= whole * p.rec_len;
        continue;
      }
    }
    if (rec != p.buf_rec) zqhget(p, rec, false);
    const i64 chunk = std::min(n, p.rec_len - off);
    std::memcpy(d, p.buf + off, static_cast<std::size_t>(chunk));
    d += chunk;
    pos += chunk;
    n -= chunk;
  }
}

// Writes whole records first .. first + count - 1 from src, past the buffer.
void write_records(PhysEntry& p, i64 first, i64 count, const unsigned char* src) {
  // A buffered record among them is replaced whole: drop it.
  if (p.buf_rec >= first && p.buf_rec < first + count) {
    p.buf_rec = 0;
    p.modified = false;
  }
  const i64 at = (first - 1) * p.rec_len;
  const auto bytes = static_cast<std::size_t>(count * p.rec_len);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t w = pwrite(p.fd, src + done, bytes - done, static_cast<off_t>(at + static_cast<i64>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) io_fail("write", p.name, w < 0 ? errno : EIO);
    done += static_cast<std::size_t>(w);
  }
  p.highest = std::max(p.highest, first + count - 1);
}

// zqhwri: copies n bytes from src into the stream at pos; whole records go
// straight to the file.
void zqhwri(PhysEntry& p, i64 pos, i64 n, const void* src) {
  const auto* c = static_cast<const unsigned char*>(src);
  while (n > 0) {
    const i64 a = p.header_len + pos;
    const i64 rec = a / p.rec_len + 1;
    const i64 off = a % p.rec_len;
    if (off == 0 && n >= p.rec_len) {
      const i64 whole = n / p.rec_len;
      write_records(p, rec, whole, c);
      c += whole * p.rec_len;
      pos += whole * p.rec_len;
      n -= whole * p.rec_len;
      continue;
    }
    if (rec != p.buf_rec) zqhget(p, rec, true);
    const i64 chunk = std::min(n, p.rec_len - off);
    std::memcpy(p.buf + off, c, static_cast<std::size_t>(chunk));
    p.modified = true;
    c += chunk;
    pos += chunk;
    n -= chunk;
  }
}

// Typed stream writes (zqhwk*): n values of a type at pos; returns the
// position after them. A read-only file is error 107; a position beyond the
// 32-bit range of the directories is error 110.
i64 zqhwkf(FileEntry& e, i64 pos, int type, i64 n, const void* src) {
  PhysEntry& p = phys_of(e);
  if (p.read_only) zqhers(107);
  if (n < 1) return pos;
  const i64 end = pos + n * type_size(type);
  if (end > kMaxPosition) zqhers(110);
  zqhwri(p, pos, end - pos, src);
  return end;
}

i64 put_ints(FileEntry& e, i64 pos, i64 n, const std::int32_t* v) { return zqhwkf(e, pos, 3, n, v); }

i64 put_int(FileEntry& e, i64 pos, std::int32_t v) { return put_ints(e, pos, 1, &v); }

std::int32_t get_int(FileEntry& e, i64 pos) {
  std::int32_t v = 0;
  zqhrea(phys_of(e), pos, 4, &v);
  return v;
}

// ---------------------------------------------------------------------------
// Header block and directories.

// zqhwfh: the header block at position 0 (count, then the words); the
// current position follows it.
void zqhwfh(FileEntry& e, int n, const std::int32_t* words) {
  i64 pos = put_int(e, 0, n);
  e.pos = put_ints(e, pos, n, words);
}

// zqhrfh: reads the header block into words[15]; returns its count. The
// count must leave room for words 5 to 7 and fit the 15 words.
int zqhrfh(FileEntry& e, std::int32_t* words) {
  PhysEntry& p = phys_of(e);
  if (data_end(p) < 4) zqhers(108);
  const std::int32_t n = get_int(e, 0);
  if (n < 7 || n > 15) zqhers(109);
  if (4 + 4 * static_cast<i64>(n) > data_end(p)) zqhers(108);
  zqhrea(p, 4, 4 * static_cast<i64>(n), words);
  return n;
}

// zqhrfd: reads the group directory (names and item-directory positions).
void zqhrfd(FileEntry& e) {
  PhysEntry& p = phys_of(e);
  const i64 g = e.n_groups;
  i64 pos = e.gdir_pos;
  if (get_int(e, pos) != 12 * g) zqhers(109);
  pos += 4;
  zqhrea(p, pos, 12 * g, e.groups.names);
  pos += 12 * g;
  if (get_int(e, pos) != g) zqhers(109);
  pos += 4;
  zqhrea(p, pos, 4 * g, e.groups.ints);
}

// zqhrgd: reads the item directory of group g into the item buffer and puts
// the cursor on record 1 of its first item. Counts and descriptors are
// checked against the file before anything is read or allocated.
void zqhrgd(FileEntry& e, int g) {
  PhysEntry& p = phys_of(e);
  const i64 end = data_end(p);
  i64 pos = e.groups.at(g)[0];
  e.cur_group = g;  // names the group in a report
  e.n_items = 0;
  e.cur_item = 0;
  if (pos < 0) zqhers(109);
  if (pos + 8 > end) zqhers(108);
  const std::int32_t c = get_int(e, pos);
  if (c < 0 || c % 12 != 0) zqhers(109);
  const int ni = c / 12;
  if (pos + 8 + 32 * static_cast<i64>(ni) > end) zqhers(108);
  if (ni + 1 > e.items.cap) dir_grow(e.items, ni + 1, 0, 1);
  pos += 4;
  zqhrea(p, pos, c, e.items.names);
  pos += c;
  if (get_int(e, pos) != 5 * ni) zqhers(109);
  pos += 4;
  zqhrea(p, pos, 20 * static_cast<i64>(ni), e.items.ints);
  e.n_items = ni;
  for (int k = 1; k <= ni; ++k) {
    const std::int32_t* d = e.items.at(k);
    e.cur_item = k;  // names the item in a report
    const int size = type_size(d[kDType]);
    if (size == 0 || d[kDCount] < 0 || d[kDFirst] < 0) zqhers(109);
    if (d[kDCount] == 0) continue;
    // Every record holds at least its count word; a fixed stride covers all.
    const i64 len = d[kDStride] > 0 ? d[kDStride] : 4;
    if (d[kDStride] > 0 && d[kDStride] < 4) zqhers(109);
    if (d[kDFirst] + len * d[kDCount] > end) zqhers(108);
  }
  e.cur_item = ni > 0 ? 1 : 0;
  e.cur_rec = 1;
  e.pos = ni > 0 ? e.items.at(1)[kDFirst] : 0;
}

// zqhwgd: writes the item directory of the group being written and records
// its position; the current group becomes none. A group without items gets
// an empty directory, so that it reads back as a group without items.
void zqhwgd(FileEntry& e) {
  if (e.cur_group <= 0) return;
  e.groups.at(e.cur_group)[0] = static_cast<std::int32_t>(e.pos);
  const int ni = e.n_items;
  i64 pos = put_int(e, e.pos, 12 * ni);
  pos = zqhwkf(e, pos, 1, 12 * static_cast<i64>(ni), e.items.names);
  pos = put_int(e, pos, 5 * ni);
  e.pos = put_ints(e, pos, 5 * static_cast<i64>(ni), e.items.ints);
  e.max_items = std::max(e.max_items, ni);
  e.cur_group = 0;
  e.cur_item = 0;
}

// zqhwfd: writes the group directory at the current position.
void zqhwfd(FileEntry& e) {
  const int g = e.n_groups;
  e.gdir_pos = e.pos;
  i64 pos = put_int(e, e.pos, 12 * g);
  pos = zqhwkf(e, pos, 1, 12 * static_cast<i64>(g), e.groups.names);
  pos = put_int(e, pos, g);
  e.pos = put_ints(e, pos, g, e.groups.ints);
}

// zqhirm: finishes writing: directories, then header words 5 to 7.
void zqhirm(FileEntry& e) {
  e.write_mode = false;
  zqhwgd(e);
  zqhwfd(e);
  std::int32_t words[15] = {};
  const int n = zqhrfh(e, words);
  words[4] = static_cast<std::int32_t>(e.gdir_pos);
  words[5] = e.n_groups;
  words[6] = e.max_items;
  zqhwfh(e, n, words);
}

// ---------------------------------------------------------------------------
// Search and cursor.

// zqhfrg: makes the named group current; false when there is none.
bool zqhfrg(FileEntry& e, std::string_view group) {
  if (e.write_mode) zqhirm(e);
  if (e.cur_group > 0 && name_eq(e.groups.name(e.cur_group), group)) return true;
  const int g = e.n_groups;
  for (int k = 1; k <= g; ++k) {
    const int cand = (e.cur_group + k - 1) % g + 1;  // after the current one, wrapping
    if (name_eq(e.groups.name(cand), group)) {
      zqhrgd(e, cand);
      return true;
    }
  }
  return false;
}

// zqhfri: makes the named item of the current group current.
bool zqhfri(FileEntry& e, std::string_view item) {
  if (e.cur_item > 0 && name_eq(e.items.name(e.cur_item), item)) return true;
  const int ni = e.n_items;
  for (int k = 1; k <= ni; ++k) {
    const int cand = (e.cur_item + k - 1) % ni + 1;
    if (name_eq(e.items.name(cand), item)) {
      e.cur_item = cand;
      e.cur_rec = 1;
      e.pos = e.items.at(cand)[kDFirst];
      return true;
    }
  }
  return false;
}

// Checks a record's element count against its item and the file.
void check_record(const FileEntry& e, const std::int32_t* d, i64 at, std::int32_t n) {
  const i64 bytes = 4 + static_cast<i64>(n) * type_size(d[kDType]);
  if (n < 0 || (d[kDStride] > 0 && bytes > d[kDStride])) zqhers(109);
  if (at + bytes > data_end(s.phys[static_cast<std::size_t>(e.phys)])) zqhers(108);
}

// zqhfrr: puts the cursor on record n of the current item and reads its
// element count; false when the item has no record n. On return e.pos is
// the position of the record's first element.
bool zqhfrr(FileEntry& e, int n, std::int32_t& count) {
  const std::int32_t* d = e.items.at(e.cur_item);
  if (n < 1 || n > d[kDCount]) return false;
  const int size = type_size(d[kDType]);
  if (n != e.cur_rec) {
    if (n == e.cur_rec - 1) {
      e.pos = e.last_pos;
    } else if (d[kDStride] <= 0) {
      // Varying lengths: walk from the cursor, or from record 1 when going back.
      if (n < e.cur_rec) {
        e.cur_rec = 1;
        e.pos = d[kDFirst];
      }
      while (e.cur_rec < n) {
        const std::int32_t c = get_int(e, e.pos);
        check_record(e, d, e.pos, c);
        e.pos += 4 + static_cast<i64>(c) * size;
        ++e.cur_rec;
      }
    } else {
      e.pos = d[kDFirst] + static_cast<i64>(d[kDStride]) * (n - 1);
    }
  }
  e.last_pos = e.pos;
  count = get_int(e, e.pos);
  e.cur_rec = n + 1;
  check_record(e, d, e.pos, count);
  e.pos += 4;
  return true;
}

// Common part of the readers: finds group, item and record, checks the
// type and returns the element count (negative when not found). On return
// e.pos is the first element; the caller copies and then advances e.pos.
std::int32_t locate(FileEntry& e, std::string_view group, std::string_view item, int recno,
                    int type) {
  std::int32_t count = 0;
  if (!zqhfrg(e, group) || !zqhfri(e, item) || !zqhfrr(e, recno, count)) return -1;
  if (type != 0 && e.items.at(e.cur_item)[kDType] != type) zqhers(206);
  return count;
}

// A numeric read of up to max elements into dst (bytes per element size).
void read_numeric(std::string_view iname, std::string_view group, std::string_view item,
                  int recno, int max, int type, int& nread, void* dst, bool& found) {
  FileEntry& e = find_or_fail(iname);
  const std::int32_t count = locate(e, group, item, recno, type);
  nread = 0;
  found = count >= 0;
  if (!found) return;
  const int size = type_size(type);
  const i64 first = e.pos;
  nread = std::max(0, std::min(max, count));
  zqhrea(phys_of(e), first, static_cast<i64>(nread) * size, dst);
  e.pos = first + static_cast<i64>(count) * size;
}

// ---------------------------------------------------------------------------
// Writing.

// The file being created; errors 107 and 219 otherwise.
FileEntry& writable(std::string_view iname) {
  FileEntry& e = find_or_fail(iname);
  if (phys_of(e).read_only) zqhers(107);
  if (!e.write_mode) zqhers(219);
  return e;
}

// Checks a new group or item name; blank_code for a blank one.
void check_new_name(std::string_view name, int blank_code) {
  name = rtrim(name);
  if (name.empty()) zqhers(blank_code);
  if (name.size() > static_cast<std::size_t>(kNameLen)) zqhers(217);
}

// Appends one record (count word, then n elements) to the current item.
void append_record(std::string_view iname, int type, const void* values, int n) {
  FileEntry& e = writable(iname);
  if (e.cur_group <= 0 || e.n_items <= 0) zqhers(218);
  std::int32_t* d = e.items.at(e.n_items);
  if (d[kDType] != type) zqhers(204);
  if (n < 0) zqhers(214);
  const i64 bytes = 4 + static_cast<i64>(n) * type_size(type);
  if (e.pos + bytes > kMaxPosition) zqhers(110);
  i64 pos = put_int(e, e.pos, n);
  pos = zqhwkf(e, pos, type, n, values);
  // One length for every record so far: direct access by stride.
  if (d[kDCount] == 0) {
    d[kDStride] = static_cast<std::int32_t>(bytes);
  } else if (d[kDStride] != bytes) {
    d[kDStride] = 0;
  }
  ++d[kDCount];
  d[kDEnd] = static_cast<std::int32_t>(pos);
  e.pos = pos;
}

// ---------------------------------------------------------------------------
// Opening.

enum class OpenStatus { bad, fresh, scratch, old, readonly };

OpenStatus lookup_status(std::string_view status) {
  // Compared over 8 characters, blank-padded.
  std::string st(status.substr(0, std::min<std::size_t>(status.size(), 8)));
  st.resize(8, ' ');
  if (st == "NEW     ") return OpenStatus::fresh;
  if (st == "SCRATCH ") return OpenStatus::scratch;
  if (st == "OLD     ") return OpenStatus::old;
  if (st == "READONLY") return OpenStatus::readonly;
  return OpenStatus::bad;
}

int open_scratch() {
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  tmpl += "/kestoXXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) io_fail("create scratch", tmpl, errno);
  unlink(tmpl.c_str());
  return fd;
}

// Current local date yymmdd and time hhmmss.
void stamp_now(std::int32_t& date, std::int32_t& time) {
  int d = 0, t = 0;
  systim(d, t);
  date = d;
  time = t;
}

// A new file created in a folder open as dir_fd (opennf_at).
struct CreateAt {
  int dir_fd = -1;
  std::string_view name;  // in that folder
};

// zqhokf: the physical open of the current entry; at, when given, is where
// a new file is created (e.ename is then the name shown).
void zqhokf(FileEntry& e, OpenStatus st, const CreateAt* at = nullptr) {
  int k = -1;
  for (int j = 0; j < kKestoMaxFiles; ++j) {
    if (s.phys[static_cast<std::size_t>(j)].unit == 0) {
      k = j;
      break;
    }
  }
  if (k < 0) zqhers(101);
  int unit = 0;
  if (popun(unit) != 0) zqhers(102);
  PhysEntry& p = s.phys[static_cast<std::size_t>(k)];
  p = PhysEntry{};
  p.unit = unit;
  e.phys = k;
  // An environment variable named like the file replaces its name.
  if (st != OpenStatus::scratch) p.name = at != nullptr ? e.ename : efname(e.ename);

  if (st == OpenStatus::fresh || st == OpenStatus::scratch) {
    if (st == OpenStatus::scratch)
      p.fd = open_scratch();
    else if (at != nullptr)
      p.fd = openat(at->dir_fd, std::string(at->name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    else
      p.fd = open(p.name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (p.fd < 0) io_fail("create", p.name, errno);
    unit_connect(unit, p.name);
    p.header_len = kKestoHeaderLength;
    p.rec_len = kKestoRecordLength;
    unsigned char rec1[kKestoRecordLength] = {};
    put_word(rec1, 0, kKestoSignature);
    put_word(rec1, 1, 1);
    put_word(rec1, 2, kKestoRecordLength);
    put_word(rec1, 3, 0);  // highest record: set when the file is closed
    put_word(rec1, 4, kKestoHeaderLength);
    write_record(p, 1, rec1);
    p.highest = 1;
  } else {
    p.read_only = st == OpenStatus::readonly;
    note_input(p.name);
    p.fd = open(p.name.c_str(), p.read_only ? O_RDONLY : O_RDWR);
    if (p.fd < 0) io_fail("open", p.name, errno);
    unit_connect(unit, p.name);
    unsigned char head[40] = {};
    ssize_t got = 0;
    do {
      got = pread(p.fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    // A file that cannot be read (a folder, a failing disk) is no format error.
    if (got < 0) io_fail("read", p.name, errno);
    if (got != static_cast<ssize_t>(sizeof head) || get_word(head, 0) != kKestoSignature) {
      zqhers(103);
    }
    const std::int32_t rlen = get_word(head, 2);
    const std::int32_t high = get_word(head, 3);
    const std::int32_t hlen = get_word(head, 4);
    if (high < 1) zqhers(104);
    // Lengths no KESTO file can have: not one.
    if (hlen < 40 || hlen % 4 != 0 || rlen <= hlen || rlen % 4 != 0 || rlen > (1 << 20)) {
      zqhers(103);
    }
    p.rec_len = rlen;
    p.header_len = hlen;
    p.highest = high;
    // A file shorter than the records its header declares has lost its end.
    struct stat sb {};
    if (fstat(p.fd, &sb) != 0) io_fail("inspect", p.name, errno);
    if (static_cast<i64>(sb.st_size) < p.highest * p.rec_len) zqhers(108);
  }
  p.buf = static_cast<unsigned char*>(pool_block('I', p.rec_len / 4, p.buf_index));
  if (p.buf == nullptr) zqhers(105);
  p.buf_rec = 0;
  p.modified = false;
}

}  // namespace

// ===========================================================================
// Public routines.

std::string kesto_error_text(int code) {
  const ErrDef* d = find_error(code);
  std::string t = d != nullptr ? d->text : "";
  t.resize(72, ' ');
  return t;
}

namespace {
void open_entry(std::string_view ename, std::string_view iname, std::string_view status, const CreateAt* at) {
  const int k = nfialo(iname);
  FileEntry& e = s.files[static_cast<std::size_t>(k)];
  e.ename = std::string(ename);
  const OpenStatus st = lookup_status(status);
  if (st == OpenStatus::bad) zqhers(205);
  zqhokf(e, st, at);
  PhysEntry& p = phys_of(e);

  std::int32_t words[15] = {};
  if (st == OpenStatus::fresh || st == OpenStatus::scratch) {
    // Words 3 to 7 stay 0 until writing is finished.
    stamp_now(words[0], words[1]);
    words[7] = 1;
    zqhwfh(e, 15, words);
    e.write_mode = true;
    dir_grow(e.groups, 20, 0, 20);
    dir_grow(e.items, 20, 0, 20);
    return;
  }
  const int n = zqhrfh(e, words);
  if (st == OpenStatus::old) {
    stamp_now(words[2], words[3]);
    zqhwfh(e, n, words);
  }
  e.write_mode = false;
  e.gdir_pos = words[4];
  e.n_groups = words[5];
  e.max_items = words[6];
  // Each group takes 16 bytes of the group directory and each item 32 bytes
  // of an item directory: counts the file cannot hold are refused before
  // anything is allocated.
  const i64 end = data_end(p);
  if (e.n_groups < 0 || e.max_items < 0 || e.gdir_pos < 0) zqhers(109);
  if (e.gdir_pos + 8 + 16 * static_cast<i64>(e.n_groups) > end) zqhers(108);
  if (8 + 32 * static_cast<i64>(e.max_items) > end) zqhers(109);
  dir_grow(e.groups, e.n_groups + 1, 0, 1);
  dir_grow(e.items, e.max_items + 1, 0, 1);
  zqhrfd(e);
}
}  // namespace

void opennf(std::string_view ename, std::string_view iname, std::string_view status) {
  open_entry(ename, iname, status, nullptr);
}

void opennf_at(int dir_fd, std::string_view name, std::string_view shown, std::string_view iname) {
  const CreateAt at{dir_fd, name};
  open_entry(shown, iname, "NEW", &at);
}

void closnf(std::string_view iname) {
  FileEntry& e = find_or_fail(iname);
  const int k = s.current;
  if (e.write_mode) zqhirm(e);
  PhysEntry& p = phys_of(e);
  if (!p.read_only) {
    zqhput(p);
    // Word 4 of record 1 holds the highest record: the file reads back.
    zqhget(p, 1, true);
    put_word(p.buf, 3, static_cast<std::int32_t>(p.highest));
    p.modified = true;
    zqhput(p);
  }
  if (close(p.fd) != 0) io_fail("close", p.name, errno);
  p.fd = -1;
  if (pushun(p.unit) != 0) zqhers(106);
  unit_disconnect(p.unit);
  pool_release('I', p.rec_len / 4, p.buf_index);
  p = PhysEntry{};
  nfirtn(k);
}

void readrd(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int max, int& nread, double* values, bool& found) {
  read_numeric(iname, group, item, recno, max, 2, nread, values, found);
}

void readri(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int max, int& nread, std::int32_t* values, bool& found) {
  read_numeric(iname, group, item, recno, max, 3, nread, values, found);
}

void readrr(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int max, int& nread, float* values, bool& found) {
  read_numeric(iname, group, item, recno, max, 5, nread, values, found);
}

void readrl(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int max, int& nread, bool* values, bool& found) {
  FileEntry& e = find_or_fail(iname);
  const std::int32_t count = locate(e, group, item, recno, 4);
  nread = 0;
  found = count >= 0;
  if (!found) return;
  const i64 first = e.pos;
  nread = std::max(0, std::min(max, count));
  // Converted in chunks: no allocation per read.
  std::int32_t chunk[64];
  for (int done = 0; done < nread;) {
    const int m = std::min(nread - done, 64);
    zqhrea(phys_of(e), first + 4 * static_cast<i64>(done), 4 * static_cast<i64>(m), chunk);
    for (int j = 0; j < m; ++j) values[done + j] = chunk[j] != 0;
    done += m;
  }
  e.pos = first + 4 * static_cast<i64>(count);
}

void readrc(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int max, int textlen, int& nread, char* values, bool& found) {
  LastReadrc& l = s.last_rc;
  l.set = true;
  l.iname.assign(iname);
  l.group.assign(group);
  l.item.assign(item);
  l.recno = recno;
  l.max = max;
  l.textlen = textlen;
  l.nread = &nread;
  l.values = values;
  l.found = &found;

  FileEntry& e = find_or_fail(iname);
  const std::int32_t count = locate(e, group, item, recno, 1);
  nread = 0;
  found = count >= 0;
  if (!found) return;
  const i64 first = e.pos;
  const i64 room = textlen > 0 && max > 0 ? static_cast<i64>(max) * textlen : 0;
  const i64 chars = std::min<i64>(room, count);
  if (chars > 0) {
    // Texts touched, rounded up; the last one is blank-filled first.
    const i64 texts = (chars + textlen - 1) / textlen;
    std::memset(values + (texts - 1) * textlen, ' ', static_cast<std::size_t>(textlen));
    zqhrea(phys_of(e), first, chars, values);
    nread = static_cast<int>(texts);
  }
  e.pos = first + count;
}

void readnr() {
  if (!s.last_rc.set) return;
  const LastReadrc l = s.last_rc;
  readrc(l.iname, l.group, l.item, l.recno, l.max, l.textlen, *l.nread, l.values, *l.found);
}

void readnr(int recno) {
  if (!s.last_rc.set) return;
  const LastReadrc l = s.last_rc;
  readrc(l.iname, l.group, l.item, recno, l.max, l.textlen, *l.nread, l.values, *l.found);
}

void readrn(std::string_view iname, std::string_view group, std::string_view item, int recno,
            int& count, bool& found) {
  FileEntry& e = find_or_fail(iname);
  const std::int32_t n = locate(e, group, item, recno, 0);
  found = n >= 0;
  count = found ? n : 0;
  if (found) e.pos += static_cast<i64>(n) * type_size(e.items.at(e.cur_item)[kDType]);
}

void newgrp(std::string_view iname, std::string_view group) {
  FileEntry& e = writable(iname);
  check_new_name(group, 212);
  for (int g = 1; g <= e.n_groups; ++g) {
    if (name_eq(e.groups.name(g), group)) zqhers(215);
  }
  zqhwgd(e);
  dir_grow(e.groups, e.n_groups + 1, e.n_groups, 20);
  ++e.n_groups;
  store_name(e.groups.name(e.n_groups), rtrim(group));
  e.groups.at(e.n_groups)[0] = 0;
  e.cur_group = e.n_groups;
  e.n_items = 0;
  e.cur_item = 0;
}

void newitm(std::string_view iname, std::string_view item, KestoType type) {
  FileEntry& e = writable(iname);
  if (e.cur_group <= 0) zqhers(218);
  check_new_name(item, 213);
  for (int k = 1; k <= e.n_items; ++k) {
    if (name_eq(e.items.name(k), item)) zqhers(216);
  }
  const int code = static_cast<int>(type);
  if (type_size(code) == 0) zqhers(220);
  dir_grow(e.items, e.n_items + 1, e.n_items, 20);
  ++e.n_items;
  e.cur_item = e.n_items;
  store_name(e.items.name(e.n_items), rtrim(item));
  std::int32_t* d = e.items.at(e.n_items);
  d[kDFirst] = static_cast<std::int32_t>(e.pos);
  d[kDType] = code;
  d[kDCount] = 0;
  d[kDEnd] = static_cast<std::int32_t>(e.pos);
  d[kDStride] = 0;
}

void writrd(std::string_view iname, const double* values, int n) { append_record(iname, 2, values, n); }

void writri(std::string_view iname, const std::int32_t* values, int n) {
  append_record(iname, 3, values, n);
}

void writrr(std::string_view iname, const float* values, int n) { append_record(iname, 5, values, n); }

void writrl(std::string_view iname, const bool* values, int n) {
  FileEntry& e = writable(iname);
  if (e.cur_group <= 0 || e.n_items <= 0) zqhers(218);
  if (e.items.at(e.n_items)[kDType] != 4) zqhers(204);
  if (n < 0) zqhers(214);
  std::vector<std::int32_t> words(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) words[static_cast<std::size_t>(k)] = values[k] ? 1 : 0;
  append_record(iname, 4, words.data(), n);
}

void writrc(std::string_view iname, std::string_view chars) {
  append_record(iname, 1, chars.data(), static_cast<int>(chars.size()));
}

void writrc(std::string_view iname, const std::string* texts, int n, int textlen) {
  std::string all;
  if (n > 0 && textlen > 0) {
    all.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(textlen));
    for (int k = 0; k < n; ++k) {
      std::string t = texts[k].substr(0, static_cast<std::size_t>(textlen));
      t.resize(static_cast<std::size_t>(textlen), ' ');
      all += t;
    }
  }
  writrc(iname, all);
}

std::vector<KestoGroupInfo> kesto_list(std::string_view iname) {
  FileEntry& e = find_or_fail(iname);
  if (e.write_mode) zqhirm(e);
  std::vector<KestoGroupInfo> out;
  for (int g = 1; g <= e.n_groups; ++g) {
    zqhrgd(e, g);
    KestoGroupInfo gi;
    gi.name = std::string(name_text(e.groups.name(g)));
    gi.directory = e.groups.at(g)[0];
    for (int k = 1; k <= e.n_items; ++k) {
      const std::int32_t* d = e.items.at(k);
      KestoItemInfo ii;
      ii.name = std::string(name_text(e.items.name(k)));
      ii.type = d[kDType];
      ii.records = d[kDCount];
      ii.first = d[kDFirst];
      ii.stride = d[kDStride] > 0 ? d[kDStride] : 0;
      gi.items.push_back(ii);
    }
    out.push_back(std::move(gi));
  }
  return out;
}

KestoPhysInfo kesto_phys_info(std::string_view iname) {
  KestoPhysInfo info;
  iname = rtrim(iname);
  for (const FileEntry& e : s.files) {
    if (e.iname.empty() || e.iname != iname) continue;
    const PhysEntry& p = s.phys[static_cast<std::size_t>(e.phys)];
    info.unit = p.unit;
    info.header_len = p.header_len;
    info.rec_len = p.rec_len;
    info.buf_rec = p.buf_rec;
    info.highest = p.highest;
    info.read_only = p.read_only;
    info.modified = p.modified;
  }
  return info;
}

int kesto_open_count() {
  int n = 0;
  for (const FileEntry& e : s.files) n += e.iname.empty() ? 0 : 1;
  return n;
}

void kesto_io_failure(KestoIoFailure report) { s.io_report = report; }

void kesto_reset() {
  for (int k = 0; k < kKestoMaxFiles; ++k) {
    FileEntry& e = s.files[static_cast<std::size_t>(k)];
    if (e.iname.empty()) continue;
    if (e.phys >= 0) {
      PhysEntry& p = phys_of(e);
      if (p.fd >= 0) close(p.fd);
      if (p.unit > 0) {
        pushun(p.unit);
        unit_disconnect(p.unit);
      }
      if (p.buf != nullptr) pool_release('I', p.rec_len / 4, p.buf_index);
      p = PhysEntry{};
    }
    nfirtn(k);
  }
  s.current = -1;
  s.last_rc = LastReadrc{};
  s.io_report = nullptr;
}
