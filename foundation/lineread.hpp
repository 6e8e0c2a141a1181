// lineread.hpp - lines of a text file read with two bounds: a line keeps at
// most a given number of characters (the rest of a longer one is read past
// without being stored), and the reading of one file stops after
// kMaxTextFileBytes, so that neither a huge line nor an endless stream such
// as /dev/zero can exhaust memory or run for ever.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

inline constexpr long long kMaxTextFileBytes = 1LL << 30;  // bytes read from one file, 1 GiB

enum class LineRead : int {
  line = 0,      // a line was read
  end = 1,       // end of the file, nothing read
  failed = 2,    // the read failed: error() gives the system's error number
  too_long = 3,  // max_bytes read before the end of the file
};

// LineReader - the lines of an open file, read in blocks.
// Given:     f          FILE*      open for reading; owned by the caller
//            keep       size_t     characters kept of a line
//            max_bytes  long long  bytes after which the reading stops
class LineReader {
 public:
  LineReader(std::FILE* f, std::size_t keep, long long max_bytes = kMaxTextFileBytes)
      : f_(f), keep_(keep), max_bytes_(max_bytes) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // next - the next line without its line end and the carriage returns
  // before it, cut to keep characters.
  // Returned:  rec  string  the line (cleared on every call)
  // Status:    line; end; failed; too_long
  LineRead next(std::string& rec);

  // cut - whether the last line had text other than blanks and carriage
  // returns after its first keep characters.
  bool cut() const { return cut_; }
  int error() const { return err_; }         // error number of a failed read
  long long bytes() const { return total_; }  // bytes read so far

 private:
  std::FILE* f_;
  std::size_t keep_;
  long long max_bytes_;
  // work
  char buf_[65536];
  std::size_t pos_ = 0, len_ = 0;  // unread part of buf_
  long long total_ = 0;            // bytes read so far
  bool cut_ = false;
  int err_ = 0;
};
