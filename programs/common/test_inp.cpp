// test_inp.cpp - reading and echo of the keyword file "test.inp".
#include "test_inp.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "conic.hpp"
#include "filenames.hpp"
#include "lineread.hpp"
#include "textfmt.hpp"
#include "units.hpp"

namespace {

// Where records come from, one at a time, each cut to 128 characters and
// without its line end. Nothing but the current record is kept.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // next - the next record; false at the end of the records or on a failure.
  virtual bool next(std::string& rec) = 0;
  // failure - why the last next() returned false; empty at a normal end.
  const std::string& failure() const { return failure_; }

 protected:
  static void cut(std::string& rec) {
    if (!rec.empty() && rec.back() == '\r') rec.pop_back();
    if (rec.size() > std::size_t(kInpRecordLength)) rec.resize(std::size_t(kInpRecordLength));
  }
  // A line with text after the record's last column is refused: read cut,
  // a number there would silently change.
  void refuse_long(std::string_view name, long long line) {
    failure_ = std::string(name) + " line " + std::to_string(line) + ": text after column " +
               std::to_string(kInpRecordLength) + ", beyond the record length of " +
               std::to_string(kInpRecordLength) + " characters";
  }
  std::string failure_;
};

// The records of a text already in memory.
class TextSource : public RecordSource {
 public:
  TextSource(std::string_view text, std::string_view name) : text_(text), name_(name) {}
  bool next(std::string& rec) override {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    ++line_;
    const std::string_view whole = text_.substr(pos_, end - pos_);
    if (whole.size() > std::size_t(kInpRecordLength) &&
        whole.find_first_not_of(" \r", std::size_t(kInpRecordLength)) != std::string_view::npos) {
      refuse_long(name_, line_);
      return false;
    }
    // One character beyond the record keeps a final "\r" in reach of cut().
    rec.assign(whole.substr(0, std::size_t(kInpRecordLength) + 1));
    cut(rec);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::string_view name_;
  std::size_t pos_ = 0;
  long long line_ = 0;
};

// The records of an open file: the rest of a long line is read past without
// being stored, and reading stops after kInpMaxFileBytes.
class FileSource : public RecordSource {
 public:
  FileSource(std::FILE* f, std::string_view name)
      : reader_(f, std::size_t(kInpRecordLength), kInpMaxFileBytes), name_(name) {}
  bool next(std::string& rec) override {
    switch (reader_.next(rec)) {
      case LineRead::line:
        ++records_;
        if (reader_.cut()) {
          refuse_long(name_, records_);
          return false;
        }
        return true;
      case LineRead::end:
        return false;
      case LineRead::failed:
        failure_ = name_ + ": read error" + io_reason_line(name_, reader_.error());
        return false;
      case LineRead::too_long:
        break;
    }
    failure_ = name_ + ": more than " + std::to_string(kInpMaxFileBytes) + " bytes read by record " +
               std::to_string(records_ + 1) + ": not a keyword file";
    return false;
  }

 private:
  LineReader reader_;
  std::string name_;
  long long records_ = 0;
};

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

constexpr std::string_view kKeywords[] = {"EPOCH", "ELEMENTS", "SRC", "OBSCODE", "TIME"};

// Free-format reads over the records, each read starting on the next
// unread record. Every read returns kInpOk, kInpValue or kInpRead.
class Reader {
 public:
  Reader(RecordSource& src, std::string_view name) : src_(src), name_(name) {}

  // record - the next record into rec; false at the end or on a failure.
  bool record(std::string& rec) {
    if (!src_.next(rec)) return false;
    ++count_;
    return true;
  }
  std::size_t count() const { return count_; }
  const std::string& failure() const { return src_.failure(); }

  // reals - n numbers after keyword key.
  int reals(std::string_view key, std::span<double> out, std::string& what) {
    std::size_t got = 0;
    std::string rec;
    while (got < out.size()) {
      if (!record(rec)) {
        if (!failure().empty()) return read_failure(what);
        what = where(count_) + std::string(key) + ": " + std::to_string(out.size()) +
               " values expected, " + std::to_string(got) + " found before the end of the file";
        return kInpValue;
      }
      ListReader lr(rec);
      while (got < out.size()) {
        const ReadStatus s = lr.real(out[got]);
        if (s == ReadStatus::no_value) break;
        if (s != ReadStatus::ok) {
          what = where(count_) + std::string(key) + ": " + std::string(read_status_text(s)) +
                 ": \"" + std::string(lr.item()) + "\"";
          return kInpValue;
        }
        ++got;
      }
      if (got < out.size() && rec.find('/') != std::string::npos) {
        what = where(count_) + std::string(key) + ": the list ends (\"/\") before " +
               std::to_string(out.size()) + " values";
        return kInpValue;
      }
    }
    return kInpOk;
  }

  // code - the observatory code after keyword key, quoted or bare: one to
  // three characters, not blank. A longer text is refused rather than cut:
  // "56899" is no code, and neither is the next keyword.
  int code(std::string_view key, std::string& out, std::string& what) {
    std::string rec;
    while (record(rec)) {
      std::size_t p = rec.find_first_not_of(" \t,");
      if (p == std::string::npos) continue;
      if (rec[p] == '/') break;
      std::string item;
      bool quoted = rec[p] == '\'' || rec[p] == '"';
      if (quoted) {
        const std::size_t q = rec.find(rec[p], p + 1);
        if (q == std::string::npos) {
          what = where(count_) + std::string(key) + ": unterminated quoted text";
          return kInpValue;
        }
        item = rec.substr(p + 1, q - p - 1);
      } else {
        const std::size_t q = rec.find_first_of(" \t,/", p);
        item = rec.substr(p, q == std::string::npos ? std::string::npos : q - p);
      }
      if (!quoted) {
        for (std::string_view k : kKeywords)
          if (rec.find(k) != std::string::npos) {
            what = where(count_) + std::string(key) + ": no observatory code before this " +
                   std::string(k) + " record";
            return kInpValue;
          }
      }
      if (item.size() > 3) {
        what = where(count_) + std::string(key) + ": \"" + item +
               "\" is not an observatory code (at most three characters)";
        return kInpValue;
      }
      if (is_blank(item)) {
        what = where(count_) + std::string(key) + ": the observatory code is blank";
        return kInpValue;
      }
      item.resize(3, ' ');
      out = item;
      return kInpOk;
    }
    if (!failure().empty()) return read_failure(what);
    what = where(count_) + std::string(key) + ": no value found";
    return kInpValue;
  }

  std::string where(std::size_t rec_no) const {
    return std::string(name_) + " record " + std::to_string(rec_no) + ": ";
  }

 private:
  int read_failure(std::string& what) const {
    what = failure();
    return kInpRead;
  }
  RecordSource& src_;
  std::string_view name_;
  std::size_t count_ = 0;
};


// The whole file: keywords, values, and the checks of what was read.
int read_records(RecordSource& src, std::string_view name, InpKeys keys, TestInp& inp,
                 std::string& what) {
  what.clear();
  Reader rd(src, name);
  const bool pred = keys == InpKeys::prediction;
  std::string rec;
  std::size_t elements_record = 0, epoch_record = 0;
  while (rd.record(rec)) {
    if (is_blank(rec)) continue;
    const std::size_t here = rd.count();
    const auto has = [&](std::string_view k) { return rec.find(k) != std::string::npos; };
    // The record is overwritten by the reads below: test every keyword first.
    const bool epoch = has("EPOCH"), elements = has("ELEMENTS");
    const bool src_key = pred && has("SRC"), obscode = pred && has("OBSCODE");
    const bool time = pred && has("TIME");
    int st = kInpOk;
    if (epoch) {
      double v[1];
      if ((st = rd.reals("EPOCH", v, what)) != kInpOk) return st;
      inp.epoch = v[0];
      inp.has_epoch = true;
      epoch_record = here;
    }
    if (elements) {
      if ((st = rd.reals("ELEMENTS", std::span(inp.elements).first(3), what)) != kInpOk ||
          (st = rd.reals("ELEMENTS", std::span(inp.elements).last(3), what)) != kInpOk)
        return st;
      inp.has_elements = true;
      elements_record = here;
    }
    if (src_key) {
      for (int k = 0; k < 5; ++k)
        if ((st = rd.reals("SRC", std::span(inp.src).subspan(3 * std::size_t(k), 3), what)) !=
            kInpOk)
          return st;
      if ((st = rd.reals("SRC", std::span(inp.src).subspan(15, 6), what)) != kInpOk) return st;
      inp.has_src = true;
    }
    if (obscode) {
      if ((st = rd.code("OBSCODE", inp.obscode, what)) != kInpOk) return st;
      inp.has_obscode = true;
    }
    if (time) {
      double v[1];
      if ((st = rd.reals("TIME", v, what)) != kInpOk) return st;
      inp.time = v[0];
      inp.has_time = true;
    }
  }
  if (!rd.failure().empty()) {
    what = rd.failure();
    return kInpRead;
  }
  std::string missing;
  const auto need = [&](bool present, std::string_view key) {
    if (!present) missing += (missing.empty() ? "" : ", ") + std::string(key);
  };
  need(inp.has_epoch, "EPOCH");
  need(inp.has_elements, "ELEMENTS");
  if (pred) {
    need(inp.has_src, "SRC");
    need(inp.has_obscode, "OBSCODE");
    need(inp.has_time, "TIME");
  }
  if (!missing.empty()) {
    what = std::string(name) + ": no " + missing + " record";
    return kInpMissing;
  }
  // The numbers are finite (the free-format read takes no infinity or NaN
  // and refuses overflow); they must still describe an orbit. TP is read as
  // a full Julian date.
  std::string why;
  if (orbit_elements_check(inp.elements.data(), 0.0, why) != kOrbitOk) {
    what = rd.where(elements_record) + "ELEMENTS: " + why;
    return kInpElements;
  }
  // The epoch is held as finely as the time of perihelion, which is
  // counted from it: a far date (JED -1e12) is refused before any
  // arithmetic with it.
  if (!(std::fabs(inp.epoch) <= kMaxPerihelionJd)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "EPOCH: JED %.10g is not within +-%.10g days: a Julian date that large is not held to 1e-8 day",
                  inp.epoch, kMaxPerihelionJd);
    what = rd.where(epoch_record) + text;
    return kInpValue;
  }
  return kInpOk;
}

}  // namespace

int read_test_inp_text(std::string_view text, std::string_view name, InpKeys keys,
                       TestInp& inp, std::string& what) {
  TextSource src(text, name);
  return read_records(src, name, keys, inp, what);
}

int read_test_inp(const std::string& path, InpKeys keys, TestInp& inp, std::string& what) {
  const int unit = get_unit();
  if (unit < 0) {
    what = path + ": no free unit number to open it on";
    return kInpOpen;
  }
  // A folder opens but holds no records: it is refused as a file that
  // cannot be opened, and either way the system's reason follows.
  int err = 0;
  std::FILE* f = open_for_reading(path, "rb", err);
  if (!f) {
    what = path + ": cannot be opened" + io_reason_line(path, err);
    return kInpOpen;
  }
  unit_connect(unit, path, f);
  auto src = std::make_unique<FileSource>(f, path);
  const int status = read_records(*src, path, keys, inp, what);
  unit_disconnect(unit);
  std::fclose(f);
  return status;
}

void echo_test_inp(double epoch, const std::array<double, 6>& elements) {
  Rec ep;
  ep.f(11, 2, epoch).a(" (JED)");
  Rec el;
  for (double v : elements) el.e(20, 10, v);
  std::printf("\n Input Epoch and Elements\n%s\n%s\n", ep.str().c_str(), el.str().c_str());
}
