// lineread.cpp - bounded reading of text lines.
#include "lineread.hpp"

#include <cerrno>
#include <cstring>

// Builds the line across refills of the block buffer, so a line that spans two blocks is read in
// more than one pass of the loop.
LineRead LineReader::next(std::string& rec) {
  rec.clear();
  cut_ = false;
  bool any = false;
  for (;;) {
    if (pos_ == len_) {
      // The limit is checked only before a refill, so reading stops at a block boundary.
      if (total_ >= max_bytes_) return LineRead::too_long;
      errno = 0;
      len_ = std::fread(buf_, 1, sizeof buf_, f_);
      pos_ = 0;
      if (len_ == 0) {
        if (std::ferror(f_)) {
          err_ = errno != 0 ? errno : EIO;
          return LineRead::failed;
        }
        // A file that ends right after a newline returns end here. A last line with no newline
        // leaves the loop and is returned as a line.
        if (!any) return LineRead::end;
        break;
      }
      total_ += static_cast<long long>(len_);
    }
    any = true;
    const char* start = buf_ + pos_;
    const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
    const std::size_t n = nl != nullptr ? std::size_t(nl - start) : len_ - pos_;
    // Once keep characters are held, take is 0. For example, with keep 10, 8 characters held and n
    // 5, take is 2.
    const std::size_t take = rec.size() < keep_ ? std::min(n, keep_ - rec.size()) : 0;
    rec.append(start, take);
    // What lies past the kept columns is only looked at, never stored.
    for (std::size_t i = take; i < n && !cut_; ++i)
      if (start[i] != ' ' && start[i] != '\r') cut_ = true;
    pos_ += n;
    if (nl != nullptr) {
      // Steps past the newline so that the next call starts on the following line.
      ++pos_;
      break;
    }
  }
  while (!rec.empty() && rec.back() == '\r') rec.pop_back();
  return LineRead::line;
}
