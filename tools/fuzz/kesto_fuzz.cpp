// kesto_fuzz - a keyed binary file opened READONLY, listed, and the first
// records of every item read with the reader of its type.
// Allowed end: the keyed-file failure exit (1).
// Value oracle: the stored values are raw data, but the counts are not: a
// record's count is not negative, a read delivers min(max, count) values (0
// when the record is not found), and listed items have a known type.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "errmsg.hpp"
#include "fuzz_support.hpp"
#include "kesto.hpp"

namespace {

constexpr int kMax = 4096;      // values asked per read
constexpr int kRecords = 3;     // records read per item

void read_item(const std::string& group, const KestoItemInfo& item) {
  std::vector<double> d(kMax);
  std::vector<std::int32_t> i(kMax);
  std::vector<float> r(kMax);
  std::vector<char> c(std::size_t(kMax) * 8);
  bool l[kMax] = {};
  int nread = 0;
  bool found = false;
  auto read = [&](int rec) {
    switch (item.type) {
      case 1:
        readrc("FZ", group, item.name, rec, kMax, 8, nread, c.data(), found);
        break;
      case 2:
        readrd("FZ", group, item.name, rec, kMax, nread, d.data(), found);
        break;
      case 3:
        readri("FZ", group, item.name, rec, kMax, nread, i.data(), found);
        break;
      case 4:
        readrl("FZ", group, item.name, rec, kMax, nread, l, found);
        break;
      default:
        readrr("FZ", group, item.name, rec, kMax, nread, r.data(), found);
        break;
    }
  };
  for (int rec = 1; rec <= kRecords + 1; ++rec) {
    int count = 0;
    readrn("FZ", group, item.name, rec, count, found);
    const bool counted = found;
    if (counted && count < 0) fuzz::oracle_fail("item %s record %d counts %d values", item.name.c_str(), rec, count);
    read(rec);
    if (!found && nread != 0) fuzz::oracle_fail("item %s record %d not found, %d values read", item.name.c_str(), rec, nread);
    if (found && !counted) fuzz::oracle_fail("item %s record %d read but not counted", item.name.c_str(), rec);
    if (found && item.type != 1 && nread != std::min(kMax, count))
      fuzz::oracle_fail("item %s record %d: %d values read of %d counted (max %d)", item.name.c_str(), rec, nread,
                        count, kMax);
  }
  // Going back walks varying-length records from the start again.
  read(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_dir() + "/in.zqh";
  kesto_reset();
  errmsg_reset();
  fuzz::write_file(path, data, size);
  fuzz::run_guarded(
      [&] {
        opennf(path, "FZ", "READONLY");
        const std::vector<KestoGroupInfo> groups = kesto_list("FZ");
        for (const KestoGroupInfo& g : groups) {
          for (const KestoItemInfo& it : g.items) {
            if (it.type < 1 || it.type > 5)
              fuzz::oracle_fail("item %s of group %s has type %d", it.name.c_str(), g.name.c_str(), it.type);
            read_item(g.name, it);
          }
        }
        closnf("FZ");
      },
      {1});
  kesto_reset();
  return 0;
}
