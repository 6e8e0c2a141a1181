// fake_ephemeris.hpp - test support: small hand-made planetary and
// small-body ephemeris files whose coefficients tell which record and which
// instant served a request, with switches that damage them; a scratch
// directory; and the lines of captured output.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "kesto.hpp"

namespace testsupport {

// A scratch directory for hand-made files (a TempDir: removed with its files,
// also when the test is stopped by a signal).
class ScratchDir {
 public:
  const std::string& path() const { return dir_.path(); }
  // file - the path of a file of the folder, which holds nothing by that name.
  std::string file(const std::string& name) {
    const std::string p = dir_.path() + "/" + name;
    std::remove(p.c_str());
    return p;
  }

 private:
  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Planetary ephemeris: DAY-SPAN = RECORD-SPAN, two coefficients per component
// and one sub-interval for every body unless changed.

struct FakePleph {
  std::string id = "DE405";
  bool with_equinox = true;
  double equinox = 2451545.0;
  double start = 2451536.5;   // JED
  double span = 8.0;          // DAY-SPAN and RECORD-SPAN, days
  int nrec = 4;
  double stop = 0;            // 0: start + nrec * span
  std::array<int, 12> ptr{}, ncf{}, nsets{};
  int length = 0;             // values written per record; 0: what the tables need
  bool with_record_span = true;
  double au = 149597870.691;  // km
  std::function<void(int recno, std::vector<double>& rec)> damage;  // change a record
  FakePleph() {
    // Two coefficients per component, one sub-interval; body 12 has two components.
    for (int b = 0; b < 12; ++b) {
      ptr[b] = 3 + 6 * b;
      ncf[b] = 2;
      nsets[b] = 1;
    }
  }
};

// Coefficient k (0 or 1) of component i of body b (1..12) in record n (from 1).
inline double fake_coef(int n, int b, int i, int k) { return k == 0 ? 1000.0 * n + 10.0 * b + i : 0.25; }

inline void write_fake_pleph(const std::string& path, const FakePleph& f) {
  opennf(path, "FAKE", "NEW");
  newgrp("FAKE", "ID");
  newitm("FAKE", "FILE-NUMBER", KestoType::character);
  writrc("FAKE", &f.id, 1, 7);
  if (f.with_equinox) {
    newitm("FAKE", "EQUINOX", KestoType::dbl);
    writrd("FAKE", &f.equinox, 1);
  }
  newgrp("FAKE", "CONSTANTS");
  const double stop = f.stop != 0 ? f.stop : f.start + f.nrec * f.span;
  const std::pair<const char*, double> dbl[] = {
      {"START-JED", f.start}, {"STOP-JED", stop}, {"DAY-SPAN", f.span}, {"RECORD-SPAN", f.span}};
  for (const auto& [name, v] : dbl) {
    if (std::string(name) == "RECORD-SPAN" && !f.with_record_span) continue;
    newitm("FAKE", name, KestoType::dbl);
    writrd("FAKE", &v, 1);
  }
  const std::string names[] = {"AU", "EMRAT", "CLIGHT", "GM1"};
  const double values[] = {f.au, 81.30056, 299792.458, 4.9e-11};
  newitm("FAKE", "WQLMB-NAMES", KestoType::character);
  writrc("FAKE", names, 4, 6);
  newitm("FAKE", "WQLMB-VALUES", KestoType::dbl);
  writrd("FAKE", values, 4);
  newgrp("FAKE", "POINTER");
  for (const auto& [name, table] : {std::pair{"COEFF-PTR", &f.ptr}, std::pair{"NCOEFFS", &f.ncf},
                                    std::pair{"NCOEFF-SETS", &f.nsets}}) {
    std::int32_t v[12];
    for (int b = 0; b < 12; ++b) v[b] = (*table)[b];
    newitm("FAKE", name, KestoType::integer);
    writri("FAKE", v, 12);
  }
  int need = 2;
  for (int b = 0; b < 12; ++b) need = std::max(need, f.ptr[b] - 1 + f.ncf[b] * (b == 11 ? 2 : 3) * f.nsets[b]);
  newgrp("FAKE", "COEFFICIENTS");
  newitm("FAKE", "DATA-RECORD", KestoType::dbl);
  for (int n = 1; n <= f.nrec; ++n) {
    std::vector<double> rec(std::max(need, 2), 0.0);
    rec[0] = f.start + (n - 1) * f.span;
    rec[1] = rec[0] + f.span;
    for (int b = 1; b <= 12; ++b) {
      const int ncm = b == 12 ? 2 : 3;
      if (f.ncf[b - 1] < 2 || f.ptr[b - 1] - 1 + f.ncf[b - 1] * ncm * f.nsets[b - 1] > need) continue;
      for (int l = 0; l < f.nsets[b - 1]; ++l)
        for (int i = 0; i < ncm; ++i)
          for (int k = 0; k < 2; ++k)
            rec[f.ptr[b - 1] - 1 + (l * ncm + i) * f.ncf[b - 1] + k] = fake_coef(n, b, i, k);
    }
    if (f.damage) f.damage(n, rec);
    const int length = f.length > 0 ? f.length : static_cast<int>(rec.size());
    rec.resize(length, 0.0);
    writrd("FAKE", rec.data(), length);
  }
  closnf("FAKE");
}

// x of body b (1..11) from record n at normalised time tau.
inline double fake_x(int n, int b, double tau) { return fake_coef(n, b, 0, 0) + 0.25 * (2 * tau - 1); }

// ---------------------------------------------------------------------------
// Small-body ephemeris: four bodies, two coefficients, one sub-interval.

constexpr int kNames = -1000;  // body count: the number of names

struct FakeSb {
  int version = 2;            // 0: no VERSION item (read as 1)
  std::string file_name = "SMALL BODY EPHEMERIS FILE";
  std::string id = "TEST-SB";
  int count = kNames;         // NBODIES / NCOMBINED written
  std::vector<std::string> names{"A/Alpha", "Beta", "C/Gamma", "Delta"};
  std::vector<double> gm{1.5, 2.5, 3.5, 4.5};
  std::vector<double> radius{10, 20, 30, 40};
  double equinox = 2451545.0;  // JED
  double start = 2451536.5, span = 8.0;
  int nrec = 4;
  int buffer = -1;            // BUFFER-SIZE; -1: what the bodies need
  // Pointer tables: two coefficients per component, one sub-interval each.
  std::vector<int> ptr{3, 9, 15, 21}, ncf{2, 2, 2, 2}, nsets{1, 1, 1, 1};
  std::function<void(int n, std::vector<double>& rec)> damage;
  // Coefficient c (0 or 1) of component i of body k (from 1) in record r
  // (from 1); empty: sb_coef.
  std::function<double(int r, int k, int i, int c)> coef;
};

inline double sb_coef(int n, int k, int i, int c) { return c == 0 ? 1000.0 * n + 10.0 * k + i : 0.25; }
inline double sb_x(int n, int k, double tau) { return sb_coef(n, k, 0, 0) + 0.25 * (2 * tau - 1); }

inline void write_fake_sbeph(const std::string& path, FakeSb f) {
  const int n = static_cast<int>(f.names.size());
  const int need = 2 + 6 * n;
  const int buffer = f.buffer >= 0 ? f.buffer : need;
  const bool per_body = f.version >= 2;
  opennf(path, "FSB", "NEW");
  newgrp("FSB", "ID");
  newitm("FSB", "FILE-NAME", KestoType::character);
  writrc("FSB", &f.file_name, 1, 80);
  if (f.version > 0) {
    newitm("FSB", "VERSION", KestoType::integer);
    const std::int32_t v = f.version;
    writri("FSB", &v, 1);
  }
  newitm("FSB", "FILE-ID", KestoType::character);
  writrc("FSB", &f.id, 1, 12);
  newitm("FSB", "EQUINOX", KestoType::dbl);
  writrd("FSB", &f.equinox, 1);
  newgrp("FSB", "CONSTANTS");
  newitm("FSB", per_body ? "NCOMBINED" : "NBODIES", KestoType::integer);
  const std::int32_t cnt = f.count != kNames ? f.count : n;
  writri("FSB", &cnt, 1);
  const double stop = f.start + f.nrec * f.span;
  for (const auto& [name, v] : {std::pair{"START-JED", f.start}, std::pair{"STOP-JED", stop},
                                std::pair{"RECORD-SPAN", f.span}}) {
    newitm("FSB", name, KestoType::dbl);
    writrd("FSB", &v, 1);
  }
  newitm("FSB", "BUFFER-SIZE", KestoType::integer);
  const std::int32_t b = buffer;
  writri("FSB", &b, 1);
  newgrp("FSB", "POINTER");
  auto ints = [](const std::vector<int>& v) { return std::vector<std::int32_t>(v.begin(), v.end()); };
  newitm("FSB", "COEFF-PTR", KestoType::integer);
  writri("FSB", ints(f.ptr).data(), n);
  newitm("FSB", "NCOEFF-SETS", KestoType::integer);
  writri("FSB", ints(f.nsets).data(), n);
  newitm("FSB", "NCOEFFS", KestoType::integer);
  if (per_body) {
    for (int k = 0; k < n; ++k) writri("FSB", &ints(f.ncf)[k], 1);
  } else {
    writri("FSB", ints(f.ncf).data(), n);
  }
  newgrp("FSB", "SMALL_BODY");
  newitm("FSB", "OBJ-NAME", KestoType::character);
  for (const auto& name : f.names) writrc("FSB", &name, 1, 56);
  for (const auto& [item, table] : {std::pair{"GM", &f.gm}, std::pair{"RADIUS", &f.radius}}) {
    newitm("FSB", item, KestoType::dbl);
    if (per_body) {
      for (int k = 0; k < n; ++k) writrd("FSB", &(*table)[k], 1);
    } else {
      writrd("FSB", table->data(), n);
    }
  }
  newgrp("FSB", "COEFFICIENTS");
  newitm("FSB", "DATA-RECORD", KestoType::dbl);
  for (int r = 1; r <= f.nrec; ++r) {
    std::vector<double> rec(std::max(need, buffer), 0.0);
    rec[0] = f.start + (r - 1) * f.span;
    rec[1] = rec[0] + f.span;
    for (int k = 1; k <= n; ++k)
      for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 2; ++c) rec[3 + 6 * (k - 1) + 2 * i + c - 1] = f.coef ? f.coef(r, k, i, c) : sb_coef(r, k, i, c);
    rec.resize(buffer);
    if (f.damage) f.damage(r, rec);
    writrd("FSB", rec.data(), static_cast<int>(rec.size()));
  }
  closnf("FSB");
}

// ---------------------------------------------------------------------------

// patch_int - set value index (from 0) of record recno of an integer item of
// a keyed file, in place (a one-value damage of a copy of a real file);
// returns the value it held.
inline std::int32_t patch_int(const std::string& path, const std::string& group, const std::string& item,
                              int recno, int index, std::int32_t value) {
  opennf(path, "PATCH", "READONLY");
  const int header = kesto_phys_info("PATCH").header_len;
  std::int64_t at = -1;
  for (const KestoGroupInfo& g : kesto_list("PATCH"))
    for (const KestoItemInfo& i : g.items)
      if (g.name == group && i.name == item && i.stride > 0 && recno <= i.records)
        at = header + i.first + static_cast<std::int64_t>(i.stride) * (recno - 1) + 4 + 4 * index;
  closnf("PATCH");
  if (at < 0) return INT32_MIN;
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  std::int32_t old = INT32_MIN;
  if (f == nullptr) return old;
  if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(&old, 4, 1, f) != 1 ||
      std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fwrite(&value, 4, 1, f) != 1)
    old = INT32_MIN;
  std::fclose(f);
  return old;
}

}  // namespace testsupport
