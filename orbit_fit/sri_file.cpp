// sri_file.cpp - square-root information files (wrsri, rdapr) and the
// labelled vector and triangle prints (prtrow, prtutm).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "matvec_util_mod.hpp"
#include "sri_util.hpp"
#include "textfmt.hpp"
#include "filenames.hpp"
#include "units.hpp"

namespace {

std::string quoted(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

// Free-format records of a file, read the way a free-format read statement
// reads them: each read starts at a new record and takes values from as
// many records as it needs; what is left on its last record is dropped.
class RecordReader {
 public:
  explicit RecordReader(std::FILE* f) : f_(f) {}

  // Starts a read at the next record. False at the end of the file.
  bool start() {
    items_.clear();
    next_ = 0;
    return load();
  }

  // Next value of the current read (continuing on later records). False at
  // the end of the file.
  bool take(std::string& item) {
    while (next_ >= items_.size()) {
      if (!load()) return false;
    }
    item = items_[next_++];
    return true;
  }

  int line() const { return line_; }
  int value_no() const { return int(next_); }

 private:
  bool load() {
    std::string text;
    int c;
    bool any = false;
    while ((c = std::fgetc(f_)) != EOF) {
      any = true;
      if (c == '\n') break;
      text += char(c);
    }
    if (!any) return false;
    ++line_;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    split(text);
    return true;
  }

  // Values are separated by blanks, tabs or commas; a value that begins
  // with a quote runs to the matching quote (a doubled quote stands for one).
  void split(std::string_view t) {
    items_.clear();
    next_ = 0;
    std::size_t p = 0;
    while (p < t.size()) {
      const char c = t[p];
      if (c == ' ' || c == '\t' || c == ',') {
        ++p;
        continue;
      }
      std::string item;
      if (c == '"' || c == '\'') {
        ++p;
        while (p < t.size()) {
          if (t[p] == c) {
            if (p + 1 < t.size() && t[p + 1] == c) {
              item += c;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          item += t[p++];
        }
      } else {
        while (p < t.size() && t[p] != ' ' && t[p] != '\t' && t[p] != ',') item += t[p++];
      }
      items_.push_back(std::move(item));
    }
  }

  std::FILE* f_;
  std::vector<std::string> items_;  // values of the current record
  std::size_t next_ = 0;            // next value of the current record
  int line_ = 0;                    // number of the current record, from 1
};

std::string at(const RecordReader& rd) {
  return "SRI file line " + std::to_string(rd.line()) + ", value " + std::to_string(rd.value_no());
}

void emit(const Rec& rec) {
  for (const std::string& l : rec.lines()) {
    std::fputs(l.c_str(), stdout);
    std::fputc('\n', stdout);
  }
}

}  // namespace

SriFileStatus wrsri(int unit, std::span<const double> r, int n,
                    std::span<const std::string> names) {
  std::FILE* f = unit_stream(unit);
  if (!f) return SriFileStatus::no_stream;
  std::string text;
  auto rec = [&](const std::string& l) { (text += l) += '\n'; };
  rec(free_line(8, 4, 0, 1401, 0));
  rec(free_line(5, "OUTPUT SQRT INFORMATION MATRIX"));
  rec(free_line(6, "PARAMETER NAMES ARE IN GROUP 1402"));
  rec(free_line(7, "SQRT INFORMATION MATRIX IS IN GROUP 1403"));
  rec(free_line(1, "0"));
  rec(free_line(n + 1, 4, 0, 1402, 0));
  FreeLine nl;
  nl.add(n);
  for (int k = 0; k < n; ++k) nl.add(quoted(names[k]));
  rec(nl.str());
  rec(free_line(1, "0"));
  rec(free_line(2 * n + 3, 2, 0, 1403, 0));
  for (int i = 0; i < n; ++i) {
    FreeLine row;
    row.add(n + 1 - i);
    for (int j = i; j <= n; ++j) row.add(r[vsmat_index(i, j)]);
    rec(row.str());
  }
  rec(free_line(1, "0.0"));
  rec(free_line(0, 5, 0, 0, 0));
  // Written by size, not as a C string: every byte of the text reaches the
  // file or the write is reported as failed.
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
                       std::fflush(f) == 0 && !std::ferror(f);
  unit_close(unit);
  return written ? SriFileStatus::ok : SriFileStatus::write_failed;
}

SriFileStatus rdapr(int unit, std::span<double> r, int& n, std::vector<std::string>& names,
                    std::string& msg) {
  msg.clear();
  std::FILE* f = unit_stream(unit);
  if (!f) {
    msg = "unit " + std::to_string(unit) + " is not connected to an open file";
    return SriFileStatus::no_stream;
  }
  RecordReader rd(f);
  std::string item;
  auto fail = [&](SriFileStatus s, const std::string& text) {
    msg = text;
    unit_close(unit);
    return s;
  };
  auto ends = [&](const char* what) {
    return fail(SriFileStatus::short_file,
                "SRI file ends after line " + std::to_string(rd.line()) + ", before " + what);
  };
  auto bad = [&](const char* kind, const char* what) {
    return fail(SriFileStatus::bad_value,
                at(rd) + ": \"" + item + "\" is not " + kind + " (" + what + ")");
  };
  // Records whose first integer is all that is needed.
  int v = 0;
  static const char* const kHeads[] = {"the description header",  "description 5",
                                       "description 6",           "description 7",
                                       "the end of the descriptions", "the names header"};
  for (const char* what : kHeads) {
    if (!rd.start() || !rd.take(item)) return ends(what);
    if (read_int(item, v) != ReadStatus::ok) return bad("an integer", what);
  }
  // Parameter count and names.
  int nf = 0;
  if (!rd.start() || !rd.take(item)) return ends("the parameter count");
  if (read_int(item, nf) != ReadStatus::ok) return bad("an integer", "the parameter count");
  if (nf < 1 || vsmat_size(nf + 1) > r.size()) {
    const int cap = [&] {
      int k = 0;
      while (vsmat_size(k + 2) <= r.size()) ++k;
      return k;
    }();
    return fail(SriFileStatus::bad_count,
                "SRI file line " + std::to_string(rd.line()) + ": " + std::to_string(nf) +
                    " parameters, the array holds 1 to " + std::to_string(cap));
  }
  std::vector<std::string> nm(static_cast<std::size_t>(nf));
  for (std::string& s : nm) {
    if (!rd.take(s)) return ends("the last parameter name");
    // A name is printable text: a control byte (a NUL above all) would not
    // survive being written back as a text record.
    const bool printable = std::none_of(s.begin(), s.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b < 0x20 || b == 0x7f;
    });
    if (!printable)
      return fail(SriFileStatus::bad_value, at(rd) + ": parameter name \"" + shown_text(s) +
                                                "\" holds a control byte, expected printable text");
  }
  for (const char* what : {"the end of the names", "the array header"}) {
    if (!rd.start() || !rd.take(item)) return ends(what);
    if (read_int(item, v) != ReadStatus::ok) return bad("an integer", what);
  }
  // Rows of [R z], read completely before anything is stored.
  std::vector<double> rows(vsmat_size(nf + 1));
  for (int i = 0; i < nf; ++i) {
    const std::string what = "row " + std::to_string(i + 1) + " of the array";
    int cnt = 0;
    if (!rd.start() || !rd.take(item)) return ends(what.c_str());
    if (read_int(item, cnt) != ReadStatus::ok) return bad("an integer", what.c_str());
    if (cnt != nf + 1 - i)
      return fail(SriFileStatus::bad_row, at(rd) + ": " + what + " announces " + std::to_string(cnt) +
                                              " values, expected " + std::to_string(nf + 1 - i));
    for (int j = i; j <= nf; ++j) {
      if (!rd.take(item)) return ends(what.c_str());
      // wrsri writes every double exactly, subnormal ones too: they read back.
      if (read_real(item, 0, rows[vsmat_index(i, j)], true) != ReadStatus::ok)
        return bad("a number", what.c_str());
    }
  }
  for (int i = 0; i < nf; ++i)
    for (int j = i; j <= nf; ++j) r[vsmat_index(i, j)] = rows[vsmat_index(i, j)];
  n = nf;
  names = std::move(nm);
  unit_close(unit);
  return SriFileStatus::ok;
}

bool sri_name_equal(std::string_view a, std::string_view b) {
  auto trim = [](std::string_view s) {
    const auto b0 = s.find_first_not_of(' ');
    if (b0 == std::string_view::npos) return std::string_view{};
    return s.substr(b0, s.find_last_not_of(' ') - b0 + 1);
  };
  return trim(a) == trim(b);
}

void prtrow(std::span<const double> v, int n, std::span<const std::string> names,
            std::string_view title) {
  Rec head;
  head.nl().a("0").a(title);
  emit(head);
  for (int k0 = 0; k0 < n; k0 += 9) {
    const int k1 = std::min(k0 + 9, n);
    Rec labels, values;
    labels.a("0");
    values.x(6).p(1);
    for (int k = k0; k < k1; ++k) {
      labels.x(11).a(3, names[k]);
      values.e(14, 6, v[k]);
    }
    emit(labels);
    emit(values);
  }
}

void prtutm(std::span<const double> r, int n, std::span<const std::string> names,
            std::string_view title) {
  Rec head;
  head.nl().a("0").a(title);
  emit(head);
  for (int j0 = 0; j0 < n; j0 += 9) {
    const int j1 = std::min(j0 + 9, n);  // one past the block's last column
    Rec labels;
    labels.a("0");
    for (int j = j0; j < j1; ++j) labels.x(11).a(3, names[j]);
    emit(labels);
    for (int i = 0; i < j1; ++i) {
      // Rows above the block show all of it; rows inside begin at the diagonal.
      const int c = 7 + 14 * std::max(i - j0, 0);
      Rec row;
      row.x(3).a(3, names[i]).t(c).p(1);
      for (int j = std::max(i, j0); j < j1; ++j) row.e(14, 6, r[vsmat_index(i, j)]);
      emit(row);
    }
  }
}
