// test_inp.cpp - reading and echo of the keyword file "test.inp".
#include "test_inp.hpp"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "textfmt.hpp"
#include "units.hpp"

namespace {

// One record as the file holds it: at most 128 characters, no line end.
std::string_view record_of(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > std::size_t(kInpRecordLength)) line = line.substr(0, kInpRecordLength);
  return line;
}

std::vector<std::string_view> split_records(std::string_view text) {
  std::vector<std::string_view> recs;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    recs.push_back(record_of(text.substr(start, end - start)));
    start = end + 1;
  }
  return recs;
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// Free-format reads over the records, each read starting on the next
// unread record.
class Reader {
 public:
  Reader(std::span<const std::string_view> recs, std::string_view name)
      : recs_(recs), name_(name) {}

  std::size_t next() const { return next_; }
  void skip_to(std::size_t r) { next_ = r; }

  // reals - n numbers after keyword key.
  bool reals(std::string_view key, std::span<double> out, std::string& what) {
    std::size_t got = 0;
    while (got < out.size()) {
      if (next_ >= recs_.size()) {
        what = where(recs_.size()) + std::string(key) + ": " + std::to_string(out.size()) +
               " values expected, " + std::to_string(got) + " found before the end of the file";
        return false;
      }
      const std::string_view rec = recs_[next_];
      ListReader lr(rec);
      while (got < out.size()) {
        const ReadStatus s = lr.real(out[got]);
        if (s == ReadStatus::no_value) break;
        if (s != ReadStatus::ok) {
          what = where(next_ + 1) + std::string(key) + ": " +
                 std::string(read_status_text(s)) + ": \"" + std::string(lr.item()) + "\"";
          return false;
        }
        ++got;
      }
      if (got < out.size() && rec.find('/') != std::string_view::npos) {
        what = where(next_ + 1) + std::string(key) + ": the list ends (\"/\") before " +
               std::to_string(out.size()) + " values";
        return false;
      }
      ++next_;
    }
    return true;
  }

  // text - one text item after keyword key, quoted or bare.
  bool text(std::string_view key, std::string& out, std::string& what) {
    while (next_ < recs_.size()) {
      const std::string_view rec = recs_[next_++];
      std::size_t p = rec.find_first_not_of(" \t,");
      if (p == std::string_view::npos) continue;
      if (rec[p] == '/') break;
      std::string_view item;
      if (rec[p] == '\'' || rec[p] == '"') {
        const std::size_t q = rec.find(rec[p], p + 1);
        if (q == std::string_view::npos) {
          what = where(next_) + std::string(key) + ": unterminated quoted text";
          return false;
        }
        item = rec.substr(p + 1, q - p - 1);
      } else {
        const std::size_t q = rec.find_first_of(" \t,/", p);
        item = rec.substr(p, q == std::string_view::npos ? rec.size() - p : q - p);
      }
      out = std::string(item.substr(0, 3));
      out.resize(3, ' ');
      return true;
    }
    what = where(next_) + std::string(key) + ": no value found";
    return false;
  }

  std::string where(std::size_t rec_no) const {
    return std::string(name_) + " record " + std::to_string(rec_no) + ": ";
  }

 private:
  std::span<const std::string_view> recs_;
  std::string_view name_;
  std::size_t next_ = 0;
};

}  // namespace

int read_test_inp_text(std::string_view text, std::string_view name, InpKeys keys,
                       TestInp& inp, std::string& what) {
  what.clear();
  const std::vector<std::string_view> recs = split_records(text);
  Reader rd(recs, name);
  const bool pred = keys == InpKeys::prediction;
  while (rd.next() < recs.size()) {
    const std::string_view rec = recs[rd.next()];
    rd.skip_to(rd.next() + 1);
    if (is_blank(rec)) continue;
    const auto has = [&](std::string_view k) { return rec.find(k) != std::string_view::npos; };
    if (has("EPOCH")) {
      double v[1];
      if (!rd.reals("EPOCH", v, what)) return kInpValue;
      inp.epoch = v[0];
      inp.has_epoch = true;
    }
    if (has("ELEMENTS")) {
      if (!rd.reals("ELEMENTS", std::span(inp.elements).first(3), what) ||
          !rd.reals("ELEMENTS", std::span(inp.elements).last(3), what))
        return kInpValue;
      inp.has_elements = true;
    }
    if (!pred) continue;
    if (has("SRC")) {
      for (int k = 0; k < 5; ++k)
        if (!rd.reals("SRC", std::span(inp.src).subspan(3 * k, 3), what)) return kInpValue;
      if (!rd.reals("SRC", std::span(inp.src).subspan(15, 6), what)) return kInpValue;
      inp.has_src = true;
    }
    if (has("OBSCODE")) {
      if (!rd.text("OBSCODE", inp.obscode, what)) return kInpValue;
      inp.has_obscode = true;
    }
    if (has("TIME")) {
      double v[1];
      if (!rd.reals("TIME", v, what)) return kInpValue;
      inp.time = v[0];
      inp.has_time = true;
    }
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
  return kInpOk;
}

int read_test_inp(const std::string& path, InpKeys keys, TestInp& inp, std::string& what) {
  const int unit = get_unit();
  if (unit < 0) {
    what = path + ": no free unit number to open it on";
    return kInpOpen;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    what = path + ": cannot be opened";
    return kInpOpen;
  }
  unit_connect(unit, path, f);
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  unit_disconnect(unit);
  std::fclose(f);
  if (failed) {
    what = path + ": read error";
    return kInpRead;
  }
  return read_test_inp_text(text, path, keys, inp, what);
}

void echo_test_inp(double epoch, const std::array<double, 6>& elements) {
  Rec ep;
  ep.f(11, 2, epoch).a(" (JED)");
  Rec el;
  for (double v : elements) el.e(20, 10, v);
  std::printf("\n Input Epoch and Elements\n%s\n%s\n", ep.str().c_str(), el.str().c_str());
}
