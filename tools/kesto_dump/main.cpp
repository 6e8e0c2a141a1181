// kesto_dump - look into a KESTO keyed file.
//
//   kesto_dump FILE                          groups and items: type, record
//                                            count, fixed or varying length
//   kesto_dump FILE GROUP ITEM [FIRST [LAST]]  the values of records FIRST to
//                                            LAST of one item (all records
//                                            when FIRST is not given)
//   kesto_dump --help                        this usage
//
// Exit status: 0 done; 1 a missing item, a damaged file (the library's
// KESTO error report), an unknown option or standard output not written;
// 2 wrong arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kesto.hpp"
#include "outfile.hpp"

namespace {

// The handle under which opennf opens the file in main; list, values and the item search all reach
// the file through it.
constexpr const char* kName = "DUMP";

// Maps the KESTO type codes 1 to 5 to names; any other code gives "?". For example, 3 gives
// "integer", while 0 or 6 give "?".
const char* type_name(int type) {
  static const char* names[] = {"?", "character", "double", "integer", "logical", "real"};
  return type >= 1 && type <= 5 ? names[type] : names[0];
}

constexpr const char* kUsage = "usage: kesto_dump FILE [GROUP ITEM [FIRST [LAST]]]\n";

// Status 2 marks wrong arguments, apart from the status 1 of the other failures.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The end of a run: 0 when everything reached standard output.
int finish() {
  // stdout_check fills why when standard output was not written in full, and the run then ends
  // with 1.
  std::string why;
  if (stdout_check(why)) return 0;
  std::fprintf(stderr, "kesto_dump: %s\n", why.c_str());
  return 1;
}

// Accepts only a decimal number that fills the whole text and lies in 1 to 2147483647, so "0",
// "-3", "12x" and "" fail. A record number that passes is positive and fits an int.
bool to_int(const char* text, int& v) {
  char* end = nullptr;
  const long x = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || x < 1 || x > 2147483647L) return false;
  v = static_cast<int>(x);
  return true;
}

// The first line gives the group count and the highest record and record length of the file. Each
// item then shows "fixed" with its stride when the stride is positive, and "varying" otherwise.
void list(const std::string& file) {
  const auto groups = kesto_list(kName);
  const KestoPhysInfo p = kesto_phys_info(kName);
  std::printf("KESTO file %s: %zu groups, %lld records of %d bytes\n", file.c_str(), groups.size(),
              static_cast<long long>(p.highest), p.rec_len);
  for (const auto& g : groups) {
    std::printf("group %s\n", g.name.c_str());
    for (const auto& it : g.items) {
      std::printf("  %-14s%-10s%7d %-9s", it.name.c_str(), type_name(it.type), it.records,
                  it.records == 1 ? "record" : "records");
      if (it.stride > 0) {
        std::printf("fixed %6d bytes\n", it.stride);
      } else {
        std::printf("varying\n");
      }
    }
  }
}

// readrn gives the value count of the record first, and each buffer is sized from it. Type 1 is
// text and types 2 to 4 are double, integer and logical; any other type is read as real.
void values(const std::string& group, const std::string& item, int type, int recno) {
  int count = 0, n = 0;
  bool found = false;
  readrn(kName, group, item, recno, count, found);
  const char* head = "%s / %s record %d: %d %s\n";
  if (type == 1) {
    std::string text(static_cast<std::size_t>(count), ' ');
    if (count > 0) readrc(kName, group, item, recno, 1, count, n, text.data(), found);
    std::printf(head, group.c_str(), item.c_str(), recno, count, "characters");
    std::printf("  \"%s\"\n", text.c_str());
    return;
  }
  std::printf(head, group.c_str(), item.c_str(), recno, count, "values");
  const auto size = static_cast<std::size_t>(count);
  if (type == 2) {
    std::vector<double> v(size);
    readrd(kName, group, item, recno, count, n, v.data(), found);
    for (double x : v) std::printf("  %.17g\n", x);
  } else if (type == 3) {
    std::vector<std::int32_t> v(size);
    readri(kName, group, item, recno, count, n, v.data(), found);
    for (std::int32_t x : v) std::printf("  %d\n", x);
  } else if (type == 4) {
    // The one extra element keeps the array non-empty when count is 0.
    std::unique_ptr<bool[]> v(new bool[size + 1]);
    readrl(kName, group, item, recno, count, n, v.get(), found);
    for (std::size_t k = 0; k < size; ++k) std::printf("  %s\n", v[k] ? "T" : "F");
  } else {
    std::vector<float> v(size);
    readrr(kName, group, item, recno, count, n, v.data(), found);
    for (float x : v) std::printf("  %.9g\n", static_cast<double>(x));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const int st = tool_options(argc, argv, "kesto_dump", kUsage); st >= 0) return st;
  // Two arguments list the file, and four to six dump one item. For "FILE G I 5", argc is 5, so
  // last becomes first and only record 5 is shown.
  if (argc != 2 && (argc < 4 || argc > 6)) return usage();
  const std::string file = argv[1];
  int first = 0, last = 0;
  if (argc >= 5 && !to_int(argv[4], first)) return usage();
  if (argc == 6 && !to_int(argv[5], last)) return usage();
  if (argc == 5) last = first;
  note_input(file);
  stdout_guard_tool("kesto_dump");

  opennf(file, kName, "READONLY");
  if (argc == 2) {
    list(file);
    return finish();
  }
  const std::string group = argv[2], item = argv[3];
  int type = 0, records = 0;
  // Type codes start at 1, so a type still 0 after the scan means no such group and item. If names
  // repeat, the last match wins.
  for (const auto& g : kesto_list(kName)) {
    if (g.name != group) continue;
    for (const auto& it : g.items) {
      if (it.name == item) {
        type = it.type;
        records = it.records;
      }
    }
  }
  if (type == 0) {
    std::fprintf(stderr, "kesto_dump: no item %s / %s in %s\n", group.c_str(), item.c_str(),
                 file.c_str());
    return 1;
  }
  // to_int never yields 0, so first is still 0 only when FIRST was not given; then every record is
  // shown.
  if (first == 0) {
    first = 1;
    last = records;
  }
  // Records past the item's count are skipped. With 10 records, "3 50" prints records 3 to 10, and
  // a FIRST above LAST prints nothing.
  for (int r = first; r <= last && r <= records; ++r) values(group, item, type, r);
  return finish();
}
