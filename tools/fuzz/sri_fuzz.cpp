// sri_fuzz - a square-root information file through rdapr into an array of
// 40 parameters.
//
// Value oracle: a file that was read gives 1 to 40 parameters, as many names,
// finite values, and leaves the corner and the entries after the array as
// they were; written again by wrsri and read back, it gives the same count,
// names and values. rdapr returns statuses: any exit stops the target.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "matvec_util_mod.hpp"
#include "sri_util.hpp"
#include "units.hpp"

namespace {

constexpr int kMaxParams = 40;
constexpr double kUntouched = -7.25;  // caller's value of entries rdapr must leave alone

// Opens path for reading or writing on a free unit.
int open_unit(const std::string& path, const char* mode) {
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (f == nullptr) {
    std::perror("fuzz: fopen");
    std::abort();
  }
  const int unit = get_unit();
  if (unit < 0 || !unit_connect(unit, path, f)) {
    std::fprintf(stderr, "fuzz: no free unit\n");
    std::abort();
  }
  return unit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string in = fuzz::scratch_dir() + "/in.sri", out = fuzz::scratch_dir() + "/out.sri";
  units_registry_reset();
  fuzz::write_file(in, data, size);
  fuzz::run_guarded(
      [&] {
        std::vector<double> r(vsmat_size(kMaxParams + 1), kUntouched);
        int n = 0;
        std::vector<std::string> names;
        std::string msg;
        const SriFileStatus st = rdapr(open_unit(in, "r"), r, n, names, msg);
        if (st != SriFileStatus::ok) {
          if (msg.empty()) {
            std::fprintf(stderr, "fuzz: status %d without a message\n", static_cast<int>(st));
            std::abort();
          }
          for (double v : r)
            if (std::memcmp(&v, &kUntouched, sizeof v) != 0) fuzz::oracle_fail("a refused file changed the array");
          return;
        }
        if (n < 1 || n > kMaxParams) fuzz::oracle_fail("%d parameters read", n);
        if (names.size() != std::size_t(n)) fuzz::oracle_fail("%zu names for %d parameters", names.size(), n);
        // Rows 1..n of [R z]; the corner (n+1, n+1) is not in the file.
        for (int j = 0; j <= n; ++j)
          for (int i = 0; i <= j && i < n; ++i) fuzz::expect_finite(r[vsmat_index(i, j)], "array value");
        if (r[vsmat_index(n, n)] != kUntouched) fuzz::oracle_fail("the corner was changed");
        for (std::size_t k = vsmat_size(n + 1); k < r.size(); ++k)
          if (r[k] != kUntouched) fuzz::oracle_fail("entry %zu after the array was changed", k);
        // Written and read back: the same file contents in values.
        if (wrsri(open_unit(out, "w"), r, n, names) != SriFileStatus::ok) fuzz::oracle_fail("wrsri failed");
        std::vector<double> back(r.size(), kUntouched);
        int nb = 0;
        std::vector<std::string> names_back;
        if (rdapr(open_unit(out, "r"), back, nb, names_back, msg) != SriFileStatus::ok)
          fuzz::oracle_fail("the file written back does not read: %s", msg.c_str());
        if (nb != n) fuzz::oracle_fail("%d parameters read back, %d written", nb, n);
        for (int k = 0; k < n; ++k)
          if (names_back[std::size_t(k)] != names[std::size_t(k)])
            fuzz::oracle_fail("name %d '%s' read back as '%s'", k + 1, names[std::size_t(k)].c_str(),
                              names_back[std::size_t(k)].c_str());
        for (int j = 0; j <= n; ++j)
          for (int i = 0; i <= j && i < n; ++i) {
            const double a = r[vsmat_index(i, j)], b = back[vsmat_index(i, j)];
            if (a != b)
              fuzz::oracle_fail("element (%d, %d) %.17g read back as %.17g", i + 1, j + 1, a, b);
          }
      },
      {});
  units_registry_reset();
  return 0;
}
