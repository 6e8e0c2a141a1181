// jpl_fuzz - make_pleph's reader of a JPL binary ephemeris file: open_jpl on
// the input, then the constant record and the first and last data records
// read as make_pleph reads them. Allowed end: the tool's failure exit (1).
//
// Value oracle: a header that was accepted has a finite span start < stop, a
// finite positive step, whole records that cover the span, a constant count
// of 1 to 400, AU and EMRAT finite and positive, and every pointer block of
// bodies 1 to 13 inside the record.
#include <cmath>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "jpl_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratch_dir() + "/de.bin";
  fuzz::write_file(path, data, size);
  fuzz::run_guarded(
      [&] {
        jpl::JplFile j = jpl::open_jpl(path.c_str());
        for (double v : {j.start, j.stop, j.step, j.au, j.emrat}) fuzz::expect_finite(v, "header value");
        if (!(j.start < j.stop && j.step > 0))
          fuzz::oracle_fail("span %.17g to %.17g with step %.17g", j.start, j.stop, j.step);
        if (!(j.au > 0 && j.emrat > 0)) fuzz::oracle_fail("AU %.17g, EMRAT %.17g", j.au, j.emrat);
        if (j.ncon < 1 || j.ncon > 400) fuzz::oracle_fail("%d constants", j.ncon);
        if (j.nrec < 1) fuzz::oracle_fail("%lld data records", j.nrec);
        if (std::fabs((j.stop - j.start) / j.step - double(j.nrec)) > 1e-6)
          fuzz::oracle_fail("%lld records of %.17g days for the span %.17g to %.17g", j.nrec, j.step, j.start,
                            j.stop);
        for (int b = 0; b < 13; ++b) {
          if (j.ipt[b][1] == 0) continue;
          const long long end =
              j.ipt[b][0] - 1LL + static_cast<long long>(j.ipt[b][1]) * (b == 11 ? 2 : 3) * j.ipt[b][2];
          if (j.ipt[b][0] < 3 || end > j.ncoeff)
            fuzz::oracle_fail("body %d: coefficients %d to %lld of a record of %d", b + 1, j.ipt[b][0], end,
                              j.ncoeff);
        }
        const long long recsize = 8LL * j.ncoeff;
        std::vector<unsigned char> raw(static_cast<std::size_t>(recsize));
        jpl::read_at(j.f, recsize, raw.data(), raw.size(), "the constant values");
        for (long long n : {0LL, j.nrec - 1}) {
          jpl::read_at(j.f, (n + 2) * recsize, raw.data(), raw.size(), "a data record");
          jpl::get_f64(raw.data(), j.swap);
        }
        std::fclose(j.f);
      },
      {1});
  fuzz::close_files_of(path);
  return 0;
}
